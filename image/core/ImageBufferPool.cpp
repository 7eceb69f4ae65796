#include "image/core/ImageBufferPool.h"

#include "image/core/HugePages.h"
#include "platform/NumberText.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VX_POISON(p, n) ((void)(p), (void)(n))
#define VX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// A kept buffer larger than a request by at least this much gives the pages
// past the request back to the system.
constexpr size_t kMinReleasedBytes = size_t(2) << 20;

// Room kept below the ceiling of ReleasePagesUnlessBelow for the pages other
// threads map meanwhile.
constexpr size_t kKeepMarginBytes = size_t(8) << 20;

struct SKept {
    uint8_t* p;
    size_t nBytes;
};

struct SPool {
    std::mutex mutex;
    // Kept buffers, the oldest first.
    std::vector<SKept> kept;
    size_t nKeptBytes = 0;
    // Pooled buffers in use and their sizes.
    std::unordered_map<uint8_t*, size_t> inUse;
    // Live CKeptImageBuffersHold objects.
    int32_t nHolds = 0;
};

// Made once and never destroyed: images may be freed during the program's
// exit, after static objects are gone.
SPool& Pool()
{
    static SPool* pPool = new SPool;
    return *pPool;
}

// Live CSmallPageBuffersScope objects of this thread.
thread_local int32_t t_nSmallPageScopes = 0;

// Pixel buffers are mostly filled once, front to back, right after they are
// made: backed by huge pages a full-size image takes a few hundred page
// faults instead of one per 4 KiB (but see CSmallPageBuffersScope).
void AdvisePixelPages(uint8_t* p, size_t nBytes)
{
    if (t_nSmallPageScopes == 0)
        AdviseHugePages(p, nBytes);
}

uint8_t* NewBuffer(size_t nBytes)
{
    auto* p = static_cast<uint8_t*>(::operator new(nBytes, std::align_val_t(32), std::nothrow));
    if (p != nullptr)
        AdvisePixelPages(p, nBytes);
    return p;
}

void DeleteBuffer(uint8_t* p)
{
    ::operator delete(p, std::align_val_t(32));
}

// Bytes a pooled buffer of nBytes maps: whole huge pages.
size_t MappedLength(size_t nBytes)
{
    return (nBytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// Pooled buffers are mapped from the system directly, not taken from
// malloc: once malloc has given back a large block, it serves every later
// block up to that size from its heaps, which keep what is freed in them
// (a long batch grew by some 20 MiB a set). They start on a huge-page
// boundary, so that all of a buffer may be backed by huge pages. The
// sanitizer build keeps malloc, whose checks then cover the buffers.
#if defined(__SANITIZE_ADDRESS__)
uint8_t* MapBuffer(size_t nBytes)
{
    return NewBuffer(nBytes);
}

void UnmapBuffer(uint8_t* p, size_t /*nBytes*/)
{
    DeleteBuffer(p);
}
#else
uint8_t* MapBuffer(size_t nBytes)
{
    const size_t nLength = MappedLength(nBytes);
    uint8_t* p = MapHugePageAligned(nLength);
    if (p != nullptr)
        AdvisePixelPages(p, nLength);
    return p;
}

void UnmapBuffer(uint8_t* p, size_t nBytes)
{
    munmap(p, MappedLength(nBytes));
}
#endif

// Fills the huge pages of the first nBytes of pooled buffer p (nMapped bytes
// mapped) that hold no page with pages of other buffers that are in memory,
// so that the system need not map and zero fresh ones: p's own pages past
// nBytes first, then those of donors (kept buffers or buffers about to be
// unmapped), the first donor first. Not under the sanitizer, whose buffers
// are not made of whole huge pages.
void FillFromDonors(uint8_t* p, size_t nBytes, size_t nMapped, const std::vector<SKept>& donors)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)p;
    (void)nBytes;
    (void)nMapped;
    (void)donors;
#else
    const size_t nUsed = MappedLength(nBytes);
    std::vector<SHugePageRange> ranges;
    ranges.reserve(donors.size() + 1);
    if (nMapped > nUsed)
        ranges.push_back({ p + nUsed, nMapped - nUsed });
    for (const SKept& k : donors)
        if (k.nBytes != 0)
            ranges.push_back({ k.p, MappedLength(k.nBytes) });
    if (!ranges.empty())
        FillEmptyHugePages({ p, nUsed }, ranges.data(), ranges.size());
#endif
}

// Bytes the process may map before it comes within kKeepMarginBytes of
// nCeiling; 0 where the system does not tell its size. (Unused under the
// sanitizer, which keeps no pages.)
[[maybe_unused]] size_t RoomBelow(size_t nCeiling)
{
    const size_t nNow = ResidentBytesNow();
    return nNow != 0 && nCeiling >= nNow + kKeepMarginBytes ? nCeiling - nNow - kKeepMarginBytes : 0;
}

// Of kept buffer k taken for a request of nBytes, the part past the
// request: whole huge pages of at least kMinPooledBytes stay in the pool as
// a kept buffer of their own, pages and all, for the next requests to take
// over (given back to the system, they would come back zeroed, and slowly
// once the system has taken them back); a smaller part gives its pages
// back. Returns the size the taken buffer keeps. Under the sanitizer the
// buffers are malloc's and cannot be split: the pages just go back.
size_t KeepTail([[maybe_unused]] SPool& pool, const SKept& k, size_t nBytes)
{
#if !defined(__SANITIZE_ADDRESS__)
    const size_t nUsed = MappedLength(nBytes);
    const size_t nTail = MappedLength(k.nBytes) - nUsed;
    if (nTail >= kMinPooledBytes) {
        // Only as many pages as the process holds clearly below its peak so
        // far stay: keeping pages must not make it larger than it was.
        const size_t nKeep = std::min(nTail, RoomBelow(PeakResidentBytes()) & ~(kHugePageBytes - 1));
        if (nKeep < nTail)
            ReleaseWholePages(k.p + nUsed + nKeep, nTail - nKeep);
        pool.kept.push_back({ k.p + nUsed, nTail });
        pool.nKeptBytes += nTail;
        return nUsed;
    }
#endif
    // The part past the request holds no pages while this image lives (a
    // later, larger request touches them afresh).
    if (k.nBytes - nBytes >= kMinReleasedBytes)
        ReleaseWholePages(k.p + nBytes, k.nBytes - nBytes);
    return k.nBytes;
}

// Takes the kept buffers out of the pool (called under its lock); the
// caller deletes them outside it.
std::vector<SKept> TakeAllKept(SPool& pool)
{
    std::vector<SKept> v;
    v.swap(pool.kept);
    pool.nKeptBytes = 0;
    return v;
}

// Deletes buffers: pooled ones with their size, others (size 0) made by
// NewBuffer.
void DeleteKept(const std::vector<SKept>& v)
{
    for (const SKept& k : v) {
        if (k.nBytes == 0) {
            DeleteBuffer(k.p);
            continue;
        }
        VX_UNPOISON(k.p, k.nBytes);
        UnmapBuffer(k.p, k.nBytes);
    }
}

} // namespace

uint8_t* TakeImageBuffer(size_t nBytes)
{
    if (nBytes == 0)
        nBytes = 32;
    if (nBytes < kMinPooledBytes)
        return NewBuffer(nBytes);
    SPool& pool = Pool();
    std::vector<SKept> stale;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        // Of the kept buffers that fit, the one with the fewest pages to be
        // mapped afresh for the request (a kept buffer may have given pages
        // back: the system zeroes every fresh page, and pages it took back a
        // while ago come slowest), the smallest of those.
        size_t nBest = pool.kept.size();
        size_t nBestMissing = 0;
        for (size_t i = 0; i < pool.kept.size(); ++i) {
            const size_t n = pool.kept[i].nBytes;
            if (n < nBytes)
                continue;
            const size_t nMissing = nBytes - std::min(nBytes, CountResidentBytes(pool.kept[i].p, nBytes));
            if (nBest == pool.kept.size() || nMissing < nBestMissing
                || (nMissing == nBestMissing && n < pool.kept[nBest].nBytes)) {
                nBest = i;
                nBestMissing = nMissing;
            }
        }
        if (nBest < pool.kept.size()) {
            const SKept k = pool.kept[nBest];
            pool.kept.erase(pool.kept.begin() + static_cast<ptrdiff_t>(nBest));
            pool.nKeptBytes -= k.nBytes;
            VX_UNPOISON(k.p, k.nBytes);
            FillFromDonors(k.p, nBytes, MappedLength(k.nBytes), pool.kept);
            pool.inUse.emplace(k.p, KeepTail(pool, k, nBytes));
            return k.p;
        }
        // None fits: the oldest kept buffers, at least as many bytes as the
        // new one takes, go back to the system first.
        size_t nFreed = 0;
        while (!pool.kept.empty() && nFreed < nBytes) {
            stale.push_back(pool.kept.front());
            nFreed += pool.kept.front().nBytes;
            pool.nKeptBytes -= pool.kept.front().nBytes;
            pool.kept.erase(pool.kept.begin());
        }
    }
    uint8_t* p = MapBuffer(nBytes);
    // The pages of the buffers going back to the system serve the new one
    // first, then those of the buffers still kept.
    if (p != nullptr)
        FillFromDonors(p, nBytes, MappedLength(nBytes), stale);
    DeleteKept(stale);
    if (p == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(pool.mutex);
    FillFromDonors(p, nBytes, MappedLength(nBytes), pool.kept);
    pool.inUse.emplace(p, nBytes);
    return p;
}

void GiveImageBuffer(uint8_t* p)
{
    if (p == nullptr)
        return;
    SPool& pool = Pool();
    std::vector<SKept> stale;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        const auto it = pool.inUse.find(p);
        if (it == pool.inUse.end()) {
            stale.push_back({ p, 0 });
        } else {
            const size_t nBytes = it->second;
            pool.inUse.erase(it);
            if (pool.inUse.empty() && pool.nHolds == 0) {
                // The work that needed the buffers is over.
                stale = TakeAllKept(pool);
                stale.push_back({ p, nBytes });
            } else {
                VX_POISON(p, nBytes);
                pool.kept.push_back({ p, nBytes });
                pool.nKeptBytes += nBytes;
                while (pool.nKeptBytes > kMaxKeptBytes) {
                    stale.push_back(pool.kept.front());
                    pool.nKeptBytes -= pool.kept.front().nBytes;
                    pool.kept.erase(pool.kept.begin());
                }
            }
        }
    }
    DeleteKept(stale);
}

bool ReleasePagesUnlessBelow(void* p, size_t nBytes, size_t nCeiling)
{
#if !defined(__SANITIZE_ADDRESS__)
    if (RoomBelow(nCeiling) >= nBytes)
        return false;
#else
    (void)nCeiling;
#endif
    ReleaseWholePages(p, nBytes);
    return true;
}

void InitImageMemory()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMinPooledBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMaxHeapSlackBytes));
#endif
}

void ReleaseKeptImageBuffers()
{
    SPool& pool = Pool();
    std::vector<SKept> stale;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        stale = TakeAllKept(pool);
    }
    DeleteKept(stale);
}

size_t ResidentBytesNow()
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    // "size resident shared ...": the second field, resident pages.
    const std::string_view fields(text, static_cast<size_t>(n));
    const size_t nStart = fields.find(' ');
    const size_t nEnd = nStart == std::string_view::npos ? nStart : fields.find(' ', nStart + 1);
    uint64_t nResident = 0;
    if (nEnd == std::string_view::npos || !ReadNumber(fields.substr(nStart + 1, nEnd - nStart - 1), nResident))
        return 0;
    return static_cast<size_t>(nResident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t PeakResidentBytes()
{
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss <= 0)
        return 0;
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

void ReleaseKeptImageBuffersUnlessHeld()
{
    SPool& pool = Pool();
    std::vector<SKept> stale;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.nHolds == 0)
            stale = TakeAllKept(pool);
    }
    DeleteKept(stale);
}

CKeptImageBuffersHold::CKeptImageBuffersHold()
{
    SPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    ++pool.nHolds;
}

CKeptImageBuffersHold::~CKeptImageBuffersHold()
{
    SPool& pool = Pool();
    std::vector<SKept> stale;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (--pool.nHolds == 0)
            stale = TakeAllKept(pool);
    }
    DeleteKept(stale);
}

CSmallPageBuffersScope::CSmallPageBuffersScope()
    : CSmallPageBuffersScope(SmallPagesMapFreshMemoryFaster())
{
}

CSmallPageBuffersScope::CSmallPageBuffersScope(bool bActive)
    : m_bActive(bActive)
{
    if (m_bActive)
        ++t_nSmallPageScopes;
}

CSmallPageBuffersScope::~CSmallPageBuffersScope()
{
    if (m_bActive)
        --t_nSmallPageScopes;
}

bool SmallPagesMapFreshMemoryFaster()
{
    static const bool bSmaller = [] {
        const double fSmall = TimeFreshPageWrites(false);
        const double fHuge = TimeFreshPageWrites(true);
        return fSmall >= 0.0 && fHuge >= 0.0 && fSmall < fHuge;
    }();
    return bSmaller;
}

SImageBufferPoolState ImageBufferPoolState()
{
    SPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return { pool.kept.size(), pool.nKeptBytes, pool.inUse.size() };
}
