#include "image/core/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

void AdviseHugePages(void* p, size_t nBytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHugePage = uintptr_t(1) << 21;
    const uintptr_t nBegin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t nEnd = (reinterpret_cast<uintptr_t>(p) + nBytes) & ~(kHugePage - 1);
    if (p != nullptr && nEnd > nBegin)
        madvise(reinterpret_cast<void*>(nBegin), nEnd - nBegin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)nBytes;
#endif
}

void ReleaseWholePages(void* p, size_t nBytes)
{
#ifdef MADV_DONTNEED
    constexpr uintptr_t kPage = uintptr_t(1) << 12;
    const uintptr_t nBegin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t nEnd = (reinterpret_cast<uintptr_t>(p) + nBytes) & ~(kPage - 1);
    if (p != nullptr && nEnd > nBegin)
        madvise(reinterpret_cast<void*>(nBegin), nEnd - nBegin, MADV_DONTNEED);
#else
    (void)p;
    (void)nBytes;
#endif
}
