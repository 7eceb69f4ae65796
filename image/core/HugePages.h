#pragma once
// Large work buffers of the effects are written once per run right after
// they are allocated; backing them with transparent huge pages (where the
// system leaves the choice to the program) turns hundreds of thousands of
// page faults into a few hundred.

#include <cstddef>
#include <cstdint>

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

// Size and alignment of a huge page.
constexpr size_t kHugePageBytes = size_t(1) << 21;

// Maps nLength bytes (a multiple of kHugePageBytes) of private anonymous
// memory that start on a huge-page boundary, so that all of it may be backed
// by huge pages; nullptr where it cannot. Give it back with
// munmap(p, nLength).
uint8_t* MapHugePageAligned(size_t nLength);

// Seconds it took to write a huge page's worth of memory the process had
// never touched, a byte in every 4 KiB page, backed by small pages (bHuge
// false) or advised to take a huge page; negative where it could not be
// mapped. The cost of a page fault differs much between systems, most of
// all under virtual machines: this tells which page size maps fresh memory
// faster where the program runs.
double TimeFreshPageWrites(bool bHuge);

// Moves the pages of the huge page at pFrom to the huge page at pTo (both
// aligned to kHugePageBytes, inside private anonymous mappings): pTo then
// holds what pFrom held, without a page fault or a copy, and pFrom stays
// mapped without pages (it reads as zeros when touched again). What pTo
// held is gone. False where the system cannot move them: then nothing has
// changed.
bool MoveWholePage(void* pFrom, void* pTo);

// Whole huge pages [p, p + nLength) (p aligned to kHugePageBytes, nLength a
// multiple of it) inside a private anonymous mapping.
struct SHugePageRange {
    uint8_t* p = nullptr;
    size_t nLength = 0;
};

// Moves whole huge pages that are in memory from the donors (each read
// from its end, the donors in turn) into the huge pages of target that hold
// no page, in order, while donor pages last (MoveWholePage). The donors'
// pages that move are emptied; target must not overlap them. Returns the
// bytes moved.
size_t FillEmptyHugePages(const SHugePageRange& target, const SHugePageRange* pDonors, size_t nDonors);
