#include "image/core/ImageBufferPool.h"
#include "image/core/HugePages.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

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
    GiveImageBuffer(c);
    GiveImageBuffer(d);
    // Of the two kept, the smaller one that fits.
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
        EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);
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

// Once a large block was freed, malloc still takes the large blocks after
// it from the system instead of its heaps, which would keep their space.
TEST(ImageMemory, LargeBlocksComeFromTheSystemAfterALargerOneWasFreed)
{
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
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

} // namespace
