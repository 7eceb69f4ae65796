#include "image/core/ImageBufferPool.h"
#include "image/core/HugePages.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/HugePageTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using image_test::CHugeMapping;
using image_test::SystemMovesPages;

constexpr size_t kMiB = size_t(1) << 20;

bool PageReads(const uint8_t* p, uint8_t v)
{
    return p[0] == v && p[kHugePageBytes / 2] == v && p[kHugePageBytes - 1] == v;
}

// Whether the mapping that holds p is advised to be backed by huge pages
// (its flags in /proc/self/smaps hold "hg").
[[maybe_unused]] bool AdvisedHugePages(const void* p)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool bInside = false;
    std::string strLine;
    while (std::getline(smaps, strLine)) {
        uintptr_t nBegin = 0, nEnd = 0;
        if (std::sscanf(strLine.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &nBegin, &nEnd) == 2
            && strLine.find(':') > strLine.find(' ')) {
            bInside = at >= nBegin && at < nEnd;
        } else if (bInside && strLine.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(strLine.substr(8));
            std::string strFlag;
            while (flags >> strFlag)
                if (strFlag == "hg")
                    return true;
            return false;
        }
    }
    return false;
}

class ImageBufferPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReleaseKeptImageBuffers();
        ASSERT_EQ(ImageBufferPoolState().nBuffersInUse, 0u) << "pooled buffers left in use before the test";
    }
    void TearDown() override { ReleaseKeptImageBuffers(); }
};

// A freed buffer serves the next request it fits, the smallest kept one
// that does, the pages past the request given back to the system; a
// request that none fits returns kept buffers to the system first; buffers
// below the pooled size are never kept; the last pooled buffer in use
// given back takes every kept one along.
TEST_F(ImageBufferPoolTest, KeptBuffersServeTheRequestsTheyFit)
{
    uint8_t* pAnchor = TakeImageBuffer(kMinPooledBytes);
    ASSERT_NE(pAnchor, nullptr);
    uint8_t* a = TakeImageBuffer(24 * kMiB);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x3C, 24 * kMiB);
    GiveImageBuffer(a);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);
    EXPECT_EQ(ImageBufferPoolState().nKeptBytes, 24 * kMiB);

    // The same buffer, as it was left up to the request; the whole pages
    // past it read as zeros (they were given back).
    uint8_t* b = TakeImageBuffer(20 * kMiB);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b[0], 0x3C);
    EXPECT_EQ(b[20 * kMiB - 1], 0x3C);
    EXPECT_EQ(b[22 * kMiB], 0);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
    GiveImageBuffer(b);

    // Larger than the kept one: a new buffer, the kept one released.
    uint8_t* c = TakeImageBuffer(30 * kMiB);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
    EXPECT_EQ(ImageBufferPoolState().nBuffersInUse, 2u);
    uint8_t* d = TakeImageBuffer(12 * kMiB);
    ASSERT_NE(d, nullptr);
    std::memset(c, 1, 30 * kMiB);
    std::memset(d, 2, 12 * kMiB);
    GiveImageBuffer(c);
    GiveImageBuffer(d);
    // Of the two kept (both wholly in memory), the smaller one that fits.
    uint8_t* e = TakeImageBuffer(10 * kMiB);
    EXPECT_EQ(e, d);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);

    // Small buffers come and go without the pool.
    uint8_t* pSmall = TakeImageBuffer(kMinPooledBytes - 1);
    ASSERT_NE(pSmall, nullptr);
    EXPECT_EQ(ImageBufferPoolState().nBuffersInUse, 2u);
    GiveImageBuffer(pSmall);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);

    GiveImageBuffer(e);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 2u);
    GiveImageBuffer(pAnchor);
    const SImageBufferPoolState idle = ImageBufferPoolState();
    EXPECT_EQ(idle.nKeptBuffers, 0u);
    EXPECT_EQ(idle.nKeptBytes, 0u);
    EXPECT_EQ(idle.nBuffersInUse, 0u);
    GiveImageBuffer(nullptr);
}

// Of the kept buffers a request fits, it takes the one with the most pages
// still in place (fewest for the system to map and zero afresh), whatever
// their order and sizes; the smallest of those (above) when they are even.
TEST_F(ImageBufferPoolTest, RequestTakesTheKeptBufferWithTheMostPagesInPlace)
{
    uint8_t* pAnchor = TakeImageBuffer(kMinPooledBytes);
    ASSERT_NE(pAnchor, nullptr);
    struct SCase {
        size_t nReleased, nWritten, nRequest;
    };
    // Even sizes (the given-back one older), a smaller given-back one.
    for (const SCase& c : { SCase { 24, 24, 20 }, SCase { 12, 30, 10 } }) {
        SCOPED_TRACE(testing::Message() << c.nReleased << " / " << c.nWritten << " MiB");
        uint8_t* pReleased = TakeImageBuffer(c.nReleased * kMiB);
        uint8_t* pWritten = TakeImageBuffer(c.nWritten * kMiB);
        ASSERT_NE(pReleased, nullptr);
        ASSERT_NE(pWritten, nullptr);
        std::memset(pReleased, 1, c.nReleased * kMiB);
        std::memset(pWritten, 2, c.nWritten * kMiB);
        EXPECT_GE(CountResidentBytes(pWritten, c.nWritten * kMiB), c.nWritten * kMiB - 2 * 4096);
        ReleaseWholePages(pReleased, c.nReleased * kMiB);
        EXPECT_LE(CountResidentBytes(pReleased, c.nReleased * kMiB), 2 * 4096u);
        GiveImageBuffer(pReleased);
        GiveImageBuffer(pWritten);
        uint8_t* p = TakeImageBuffer(c.nRequest * kMiB);
        EXPECT_EQ(p, pWritten);
        // The other one, and where the rest of the written one is at least
        // a pooled size, that rest as a kept buffer of its own (not in the
        // sanitizer build, whose buffers cannot be split).
        size_t nKept = 1;
#if !defined(__SANITIZE_ADDRESS__)
        if ((c.nWritten - c.nRequest) * kMiB >= kMinPooledBytes)
            nKept = 2;
#endif
        EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, nKept);
        GiveImageBuffer(p);
        ReleaseKeptImageBuffers();
    }
    GiveImageBuffer(pAnchor);
}

// Images freed and made again during some work reuse their buffers: a
// 16-bit gray plane takes the buffer a freed plane of its size left, an RGB
// image of the same pixel count (three times the bytes) does not, and
// releases it.
TEST_F(ImageBufferPoolTest, ImagesReuseTheBuffersOfFreedImages)
{
    CAImageGrayScale16 source;
    ASSERT_TRUE(source.Allocate(3000, 2000));
    auto first = std::make_unique<CAImageGrayScale16>();
    ASSERT_TRUE(first->Allocate(3000, 2000));
    const uint8_t* pFirst = first->m_pData;
    first.reset();
    auto second = std::make_unique<CAImageGrayScale16>();
    ASSERT_TRUE(second->Allocate(3000, 2000));
    EXPECT_EQ(second->m_pData, pFirst);
    // Reallocating in place gives the old buffer back first.
    ASSERT_TRUE(second->Allocate(3000, 2000));
    EXPECT_EQ(second->m_pData, pFirst);
    second.reset();
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);
    CAImageRGB16 rgb;
    ASSERT_TRUE(rgb.Allocate(3000, 2000));
    EXPECT_NE(rgb.m_pData, pFirst);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
}

// Threads taking and giving buffers of a few sizes at once: a buffer is
// never handed to two of them at the same time (each checks the marks it
// wrote before giving it back), and at the end nothing is in use.
TEST_F(ImageBufferPoolTest, BuffersAreNeverSharedBetweenThreads)
{
    constexpr int kThreads = 4, kRounds = 150;
    std::atomic<int> nFaults { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &nFaults] {
            for (int i = 0; i < kRounds; ++i) {
                const size_t nBytes = (9 + static_cast<size_t>((i + t) % 3)) * kMiB;
                uint8_t* p = TakeImageBuffer(nBytes);
                if (p == nullptr) {
                    ++nFaults;
                    continue;
                }
                const uint32_t nMark = static_cast<uint32_t>(t * 100000 + i);
                for (size_t at = 0; at + 4 <= nBytes; at += kMiB / 2)
                    std::memcpy(p + at, &nMark, 4);
                std::this_thread::yield();
                for (size_t at = 0; at + 4 <= nBytes; at += kMiB / 2) {
                    uint32_t v = 0;
                    std::memcpy(&v, p + at, 4);
                    if (v != nMark)
                        ++nFaults;
                }
                GiveImageBuffer(p);
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(nFaults.load(), 0);
    EXPECT_EQ(ImageBufferPoolState().nBuffersInUse, 0u);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
}

// Pooled buffers start on a huge-page boundary and are usable to their
// last byte, kept or given back alike.
TEST_F(ImageBufferPoolTest, PooledBuffersStartOnAHugePage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build takes its buffers from its own allocator";
#else
    for (size_t nBytes : { 8 * kMiB, 9 * kMiB + 123, 24 * kMiB + 4097 }) {
        uint8_t* p = TakeImageBuffer(nBytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u) << nBytes;
        p[0] = 1;
        p[nBytes - 1] = 2;
        EXPECT_EQ(p[0] + p[nBytes - 1], 3);
        GiveImageBuffer(p);
    }
#endif
}

// Buffers mapped afresh for a thread inside an active small-page scope are
// not advised to take huge pages; other threads' buffers, those taken inside
// an inactive scope and those taken after the scope are, and a kept buffer
// serves a request inside one as it is.
TEST_F(ImageBufferPoolTest, BuffersMappedInsideASmallPageScopeTakeNoHugePages)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build takes its buffers from its own allocator";
#else
    constexpr size_t nBytes = 16 * kMiB;
    uint8_t* pBefore = TakeImageBuffer(nBytes);
    ASSERT_NE(pBefore, nullptr);
    if (!AdvisedHugePages(pBefore)) {
        GiveImageBuffer(pBefore);
        GTEST_SKIP() << "this system does not back memory with huge pages";
    }
    uint8_t* pInside = nullptr;
    uint8_t* pOtherThread = nullptr;
    uint8_t* pKept = nullptr;
    uint8_t* pInactive = nullptr;
    {
        const CSmallPageBuffersScope scope(true);
        pInside = TakeImageBuffer(nBytes + kMiB);
        std::thread([&] { pOtherThread = TakeImageBuffer(nBytes + 2 * kMiB); }).join();
        // pBefore, kept, serves a request it fits.
        GiveImageBuffer(pBefore);
        pKept = TakeImageBuffer(nBytes);
    }
    {
        const CSmallPageBuffersScope inactive(false);
        pInactive = TakeImageBuffer(nBytes + 4 * kMiB);
    }
    uint8_t* pAfter = TakeImageBuffer(nBytes + 3 * kMiB);
    ASSERT_TRUE(
        pInside != nullptr && pOtherThread != nullptr && pKept != nullptr && pInactive != nullptr && pAfter != nullptr);
    EXPECT_FALSE(AdvisedHugePages(pInside));
    EXPECT_TRUE(AdvisedHugePages(pOtherThread));
    EXPECT_EQ(pKept, pBefore);
    EXPECT_TRUE(AdvisedHugePages(pKept));
    EXPECT_TRUE(AdvisedHugePages(pInactive));
    EXPECT_TRUE(AdvisedHugePages(pAfter));
    // The timing that decides whether a scope is active maps both ways.
    EXPECT_GE(TimeFreshPageWrites(false), 0.0);
    EXPECT_GE(TimeFreshPageWrites(true), 0.0);
    for (uint8_t* p : { pInside, pOtherThread, pKept, pInactive, pAfter })
        GiveImageBuffer(p);
#endif
}

// Once a large block was freed, malloc still takes the large blocks after
// it from the system instead of its heaps, which would keep their space.
TEST(ImageMemory, LargeBlocksComeFromTheSystemAfterALargerOneWasFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
    GTEST_SKIP() << "only glibc's own allocator is set up";
#else
    InitImageMemory();
    auto* volatile pLarge = static_cast<uint8_t*>(std::malloc(24 * kMiB));
    ASSERT_NE(pLarge, nullptr);
    pLarge[0] = 1;
    std::free(pLarge);
    const size_t nMappedBefore = mallinfo2().hblkhd;
    auto* volatile p = static_cast<uint8_t*>(std::malloc(16 * kMiB));
    ASSERT_NE(p, nullptr);
    p[0] = 1;
    const size_t nMapped = mallinfo2().hblkhd;
    std::free(p);
    EXPECT_GE(nMapped, nMappedBefore + 16 * kMiB);
#endif
}

// Pages in memory move into the empty huge pages of a range, in its order,
// taken from the end of the first donor, then of the next; pages of the
// range that hold something stay, the donors' moved pages are left empty
// (they read as zeros), and what cannot move (no donor page left, a page
// not on a huge-page boundary) moves nothing.
TEST(HugePages, EmptyPagesTakeOverTheDonorsPagesFromTheirEnds)
{
    if (!SystemMovesPages())
        GTEST_SKIP() << "this system does not move pages between mappings";
    CHugeMapping target(4), a(2), b(3);
    std::memset(target.Page(1), 0x11, kHugePageBytes);
    std::memset(a.Page(0), 0xA0, kHugePageBytes);
    std::memset(a.Page(1), 0xA1, kHugePageBytes);
    std::memset(b.Page(1), 0xB1, kHugePageBytes);
    const SHugePageRange donors[] = { a.Range(), b.Range() };
    EXPECT_EQ(FillEmptyHugePages(target.Range(), donors, 2), 3 * kHugePageBytes);
    EXPECT_TRUE(PageReads(target.Page(0), 0xA1));
    EXPECT_TRUE(PageReads(target.Page(1), 0x11));
    EXPECT_TRUE(PageReads(target.Page(2), 0xA0));
    EXPECT_TRUE(PageReads(target.Page(3), 0xB1));
    EXPECT_EQ(CountResidentBytes(target.Page(0), 4 * kHugePageBytes), 4 * kHugePageBytes);
    EXPECT_EQ(CountResidentBytes(a.Page(0), 2 * kHugePageBytes), 0u);
    EXPECT_EQ(CountResidentBytes(b.Page(0), 3 * kHugePageBytes), 0u);
    EXPECT_TRUE(PageReads(a.Page(1), 0));
    EXPECT_TRUE(PageReads(b.Page(1), 0));

    // Nothing left to give; a page off the boundary does not move.
    CHugeMapping fresh(2);
    EXPECT_EQ(FillEmptyHugePages(fresh.Range(), donors, 2), 0u);
    EXPECT_EQ(CountResidentBytes(fresh.Page(0), 2 * kHugePageBytes), 0u);
    std::memset(a.Page(0), 0xA2, kHugePageBytes);
    EXPECT_FALSE(MoveWholePage(a.Page(0) + 4096, fresh.Page(0)));
    EXPECT_FALSE(MoveWholePage(a.Page(0), fresh.Page(0) + 4096));
    EXPECT_TRUE(PageReads(a.Page(0), 0xA2));
}

// A request serves itself from the pages of the buffers the pool keeps: a
// kept buffer whose pages were given back takes over those of another kept
// one, and a new buffer those of the kept ones it makes go back, so that
// the system maps no fresh pages for them.
TEST_F(ImageBufferPoolTest, RequestsTakeOverThePagesOfKeptBuffers)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build takes its buffers from its own allocator";
#else
    if (!SystemMovesPages())
        GTEST_SKIP() << "this system does not move pages between mappings";
    uint8_t* pAnchor = TakeImageBuffer(kMinPooledBytes);
    ASSERT_NE(pAnchor, nullptr);
    uint8_t* pEmptied = TakeImageBuffer(24 * kMiB);
    uint8_t* pFull = TakeImageBuffer(12 * kMiB);
    ASSERT_NE(pEmptied, nullptr);
    ASSERT_NE(pFull, nullptr);
    std::memset(pEmptied, 0xE0, 24 * kMiB);
    std::memset(pFull, 0xF0, 12 * kMiB);
    ReleaseWholePages(pEmptied, 24 * kMiB);
    GiveImageBuffer(pEmptied);
    GiveImageBuffer(pFull);
    // Only the emptied one fits: it takes the other's six pages.
    uint8_t* p = TakeImageBuffer(20 * kMiB);
    EXPECT_EQ(p, pEmptied);
    EXPECT_EQ(CountResidentBytes(p, 20 * kMiB), 12 * kMiB);
    EXPECT_EQ(p[0], 0xF0);
    EXPECT_EQ(p[12 * kMiB - 1], 0xF0);
    EXPECT_EQ(CountResidentBytes(pFull, 12 * kMiB), 0u);
    std::memset(p, 0x5A, 20 * kMiB);
    GiveImageBuffer(p);

    // Larger than both kept ones: a new buffer, into which the pages of
    // those given back to the system move first.
    uint8_t* pNew = TakeImageBuffer(40 * kMiB);
    ASSERT_NE(pNew, nullptr);
    EXPECT_GE(CountResidentBytes(pNew, 40 * kMiB), 20 * kMiB);
    EXPECT_EQ(pNew[0], 0x5A);
    GiveImageBuffer(pNew);
    GiveImageBuffer(pAnchor);
#endif
}

// Pages of a buffer in use that are done with go back to the system when
// the process is at its ceiling, and stay (with what they held) while it
// is clearly below; the sanitizer build always gives them back.
TEST_F(ImageBufferPoolTest, PagesDoneWithStayOnlyBelowTheCeiling)
{
    uint8_t* p = TakeImageBuffer(16 * kMiB);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x77, 16 * kMiB);
    EXPECT_GE(PeakResidentBytes(), 16 * kMiB);
    EXPECT_TRUE(ReleasePagesUnlessBelow(p, 16 * kMiB, 0));
    EXPECT_LE(CountResidentBytes(p, 16 * kMiB), 2 * 4096u);
    EXPECT_EQ(p[kMiB], 0);
    std::memset(p, 0x77, 16 * kMiB);
    const bool bReleased = ReleasePagesUnlessBelow(p, 16 * kMiB, std::numeric_limits<size_t>::max() / 2);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(bReleased);
#else
    EXPECT_FALSE(bReleased);
    EXPECT_GE(CountResidentBytes(p, 16 * kMiB), 16 * kMiB - 2 * 4096);
    EXPECT_EQ(p[kMiB], 0x77);
#endif
    GiveImageBuffer(p);
}

// Of a kept buffer taken for a smaller request, the whole pages past the
// request stay in the pool as a kept buffer of their own. At the process's
// peak their pages go back to the system; well below it they stay, with
// what they held, and serve the next request without fresh pages.
TEST_F(ImageBufferPoolTest, TheRestOfATakenBufferStaysKeptBelowThePeak)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build takes its buffers from its own allocator";
#else
    uint8_t* pAnchor = TakeImageBuffer(kMinPooledBytes);
    ASSERT_NE(pAnchor, nullptr);
    // Written in full just now, and more than the process's peak so far
    // above what it holds: the process is at its peak.
    const size_t nResident = ResidentBytesNow();
    ASSERT_NE(nResident, 0u);
    const size_t nPeak = std::max(PeakResidentBytes(), nResident);
    const size_t nLarge = (nPeak - nResident + 64 * kMiB + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    uint8_t* pLarge = TakeImageBuffer(nLarge);
    ASSERT_NE(pLarge, nullptr);
    std::memset(pLarge, 0x51, nLarge);
    GiveImageBuffer(pLarge);
    uint8_t* p = TakeImageBuffer(16 * kMiB);
    EXPECT_EQ(p, pLarge);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);
    EXPECT_EQ(ImageBufferPoolState().nKeptBytes, nLarge - 16 * kMiB);
    EXPECT_LE(CountResidentBytes(pLarge + 16 * kMiB, nLarge - 16 * kMiB), 2 * 4096u);
    GiveImageBuffer(p);
    ReleaseKeptImageBuffers();

    // At least 64 MiB below the peak now.
    uint8_t* pSmaller = TakeImageBuffer(24 * kMiB);
    ASSERT_NE(pSmaller, nullptr);
    std::memset(pSmaller, 0x52, 24 * kMiB);
    GiveImageBuffer(pSmaller);
    uint8_t* pFront = TakeImageBuffer(10 * kMiB);
    EXPECT_EQ(pFront, pSmaller);
    EXPECT_EQ(ImageBufferPoolState().nKeptBytes, 14 * kMiB);
    EXPECT_GE(CountResidentBytes(pSmaller + 10 * kMiB, 14 * kMiB), 14 * kMiB - 2 * 4096);
    uint8_t* pRest = TakeImageBuffer(12 * kMiB);
    EXPECT_EQ(pRest, pSmaller + 10 * kMiB);
    EXPECT_TRUE(PageReads(pRest, 0x52));
    EXPECT_TRUE(PageReads(pRest + 10 * kMiB, 0x52));
    EXPECT_EQ(ImageBufferPoolState().nBuffersInUse, 3u);
    // Each part goes back on its own; the last one in use takes all along.
    GiveImageBuffer(pFront);
    GiveImageBuffer(pRest);
    GiveImageBuffer(pAnchor);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
    EXPECT_EQ(ImageBufferPoolState().nBuffersInUse, 0u);
#endif
}

// While a hold lives, kept buffers outlast the last buffer in use and a
// release unless held; the end of the last hold returns them.
TEST_F(ImageBufferPoolTest, AHoldKeepsBuffersBetweenWorks)
{
    uint8_t* pFirst = nullptr;
    {
        CKeptImageBuffersHold hold;
        {
            CKeptImageBuffersHold inner;
            pFirst = TakeImageBuffer(24 * kMiB);
            ASSERT_NE(pFirst, nullptr);
            GiveImageBuffer(pFirst);
        }
        EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);
        ReleaseKeptImageBuffersUnlessHeld();
        EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);
        uint8_t* p = TakeImageBuffer(20 * kMiB);
        EXPECT_EQ(p, pFirst);
        GiveImageBuffer(p);
        EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);
    }
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
    // Without a hold the last buffer given back takes the kept ones along.
    uint8_t* p = TakeImageBuffer(24 * kMiB);
    ASSERT_NE(p, nullptr);
    GiveImageBuffer(p);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
    ReleaseKeptImageBuffersUnlessHeld();
}

} // namespace
