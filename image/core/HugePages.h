#pragma once
// Large work buffers of the effects are written once per run right after
// they are allocated; backing them with transparent huge pages (where the
// system leaves the choice to the program) turns hundreds of thousands of
// page faults into a few hundred.

#include <cstddef>

// Asks the system to back the whole 2 MiB pages inside p .. p + nBytes with
// huge pages. A hint only: no effect where the system does not support it.
void AdviseHugePages(void* p, size_t nBytes);

// Gives the whole 4 KiB pages inside p .. p + nBytes back to the system; the
// range stays usable and reads as zeros when touched again. Only for memory
// whose contents are no longer needed.
void ReleaseWholePages(void* p, size_t nBytes);

// Bytes of the whole 4 KiB pages inside p .. p + nBytes that are resident
// (in memory now, so a write to them needs no fresh page); 0 where the
// system cannot tell.
size_t CountResidentBytes(const void* p, size_t nBytes);
