/*
 * Wraps madvise, mmap, mremap and mincore for 2 MiB huge pages and 4 KiB pages. The range helpers
 * round a byte range inward to whole pages and act only on those. FillEmptyHugePages pairs
 * CountResidentBytes, which finds empty target pages and full donor pages, with MoveWholePage,
 * which moves pages between them. Where a madvise or mremap flag is missing, the calls do nothing
 * or return false.
 */
#include "image/core/HugePages.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sys/mman.h>
#include <vector>

void AdviseHugePages(void* p, size_t nBytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHugePage = uintptr_t(1) << 21;
    // Start rounds up and end rounds down: p at 1 MiB + 4 KiB past a boundary with nBytes 5 MiB
    // advises only the two huge pages from 2 MiB to 6 MiB past it.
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

uint8_t* MapHugePageAligned(size_t nLength)
{
    // A huge page more than needed, then the ends that do not fit the
    // boundary go back.
    void* pMap = mmap(nullptr, nLength + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMap == MAP_FAILED)
        return nullptr;
    const auto nMap = reinterpret_cast<uintptr_t>(pMap);
    // A mapping 1 MiB past a boundary for nLength 4 MiB spans 6 MiB; the 1 MiB head and the 1 MiB
    // tail are unmapped, and an aligned mapping loses a 2 MiB tail.
    const uintptr_t nAt = (nMap + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
    if (nAt > nMap)
        munmap(pMap, nAt - nMap);
    const uintptr_t nEnd = nMap + nLength + kHugePageBytes;
    if (nEnd > nAt + nLength)
        munmap(reinterpret_cast<void*>(nAt + nLength), nEnd - (nAt + nLength));
    return reinterpret_cast<uint8_t*>(nAt);
}

double TimeFreshPageWrites(bool bHuge)
{
    uint8_t* pPage = MapHugePageAligned(kHugePageBytes);
    if (pPage == nullptr)
        return -1.0;
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    madvise(pPage, kHugePageBytes, bHuge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
    (void)bHuge;
#endif
    // Volatile keeps each store; one byte per 4 KiB page makes 512 first-touch faults with small
    // pages.
    volatile uint8_t* p = pPage;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < kHugePageBytes; at += size_t(1) << 12)
        p[at] = 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    munmap(pPage, kHugePageBytes);
    return took.count();
}

bool MoveWholePage(void* pFrom, void* pTo)
{
#if defined(MREMAP_DONTUNMAP) && defined(MREMAP_FIXED)
    constexpr uintptr_t kMask = kHugePageBytes - 1;
    // Both addresses must be distinct and huge-page aligned; otherwise false returns before mremap
    // runs.
    if (pFrom == nullptr || pTo == nullptr || pFrom == pTo || ((reinterpret_cast<uintptr_t>(pFrom) & kMask) != 0)
        || ((reinterpret_cast<uintptr_t>(pTo) & kMask) != 0))
        return false;
    // The page tables move (a whole huge page at once where one backs the
    // range); the old range keeps its mapping, emptied.
    return mremap(pFrom, kHugePageBytes, kHugePageBytes, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, pTo) == pTo;
#else
    (void)pFrom;
    (void)pTo;
    return false;
#endif
}

size_t CountResidentBytes(const void* p, size_t nBytes)
{
    constexpr uintptr_t kPage = uintptr_t(1) << 12;
    const uintptr_t nBegin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t nEnd = (reinterpret_cast<uintptr_t>(p) + nBytes) & ~(kPage - 1);
    if (p == nullptr || nEnd <= nBegin)
        return 0;
    // A chunk of pages at a time keeps the table small.
    constexpr size_t kChunkPages = size_t(1) << 14;
    std::vector<unsigned char> resident;
    try {
        // The table holds at most 16384 entries, 64 MiB of pages per mincore call; a failed resize
        // or mincore reports 0, as if nothing were resident.
        resident.resize(std::min<size_t>(kChunkPages, (nEnd - nBegin) / kPage));
    } catch (...) {
        return 0;
    }
    size_t nResident = 0;
    for (uintptr_t at = nBegin; at < nEnd;) {
        const size_t nPages = std::min<size_t>(kChunkPages, (nEnd - at) / kPage);
        if (mincore(reinterpret_cast<void*>(at), nPages * kPage, resident.data()) != 0)
            return 0;
        for (size_t i = 0; i < nPages; ++i)
            nResident += resident[i] & 1u;
        at += nPages * kPage;
    }
    return nResident * kPage;
}

size_t FillEmptyHugePages(const SHugePageRange& target, const SHugePageRange* pDonors, size_t nDonors)
{
    // The next donor page in memory, from the end of each donor.
    size_t d = 0;
    size_t nLeft = nDonors > 0 ? pDonors[0].nLength : 0;
    // d and nLeft outlive each call, so each donor page is tried once: donors are walked from
    // their end in 2 MiB steps, a remainder below 2 MiB is skipped, and pages not fully resident
    // are passed over.
    auto nextDonorPage = [&]() -> uint8_t* {
        while (d < nDonors) {
            while (nLeft >= kHugePageBytes) {
                nLeft -= kHugePageBytes;
                uint8_t* q = pDonors[d].p + nLeft;
                if (CountResidentBytes(q, kHugePageBytes) == kHugePageBytes)
                    return q;
            }
            if (++d < nDonors)
                nLeft = pDonors[d].nLength;
        }
        return nullptr;
    };
    size_t nMoved = 0;
    for (size_t at = 0; at + kHugePageBytes <= target.nLength; at += kHugePageBytes) {
        uint8_t* pPage = target.p + at;
        // A target page with any resident byte keeps its contents, since a move would replace
        // them.
        if (CountResidentBytes(pPage, kHugePageBytes) != 0)
            continue;
        uint8_t* q = nextDonorPage();
        // The first shortage of donors or failed move ends the fill; pages already moved stay
        // moved.
        if (q == nullptr || !MoveWholePage(q, pPage))
            break;
        nMoved += kHugePageBytes;
    }
    return nMoved;
}
