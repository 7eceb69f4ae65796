#include "image/core/ImageBufferPool.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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

// A freed buffer serves the next request it fits (at most an eighth larger
// than asked for); a request it does not fit returns it to the system
// first; buffers below the pooled size are never kept; the last pooled
// buffer in use given back takes every kept one along.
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

    // 24 MiB is within an eighth of 22 MiB: the same buffer, as it was left.
    uint8_t* b = TakeImageBuffer(22 * kMiB);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b[22 * kMiB - 1], 0x3C);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
    GiveImageBuffer(b);

    // Twice the size asked for: not taken, and given back to the system.
    uint8_t* c = TakeImageBuffer(12 * kMiB);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
    GiveImageBuffer(c);
    // Larger than the kept one: a new buffer, the kept one released.
    uint8_t* d = TakeImageBuffer(13 * kMiB);
    ASSERT_NE(d, nullptr);
    std::memset(d, 1, 13 * kMiB);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);
    EXPECT_EQ(ImageBufferPoolState().nBuffersInUse, 2u);

    // Small buffers come and go without the pool.
    uint8_t* pSmall = TakeImageBuffer(kMinPooledBytes - 1);
    ASSERT_NE(pSmall, nullptr);
    EXPECT_EQ(ImageBufferPoolState().nBuffersInUse, 2u);
    GiveImageBuffer(pSmall);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 0u);

    GiveImageBuffer(d);
    EXPECT_EQ(ImageBufferPoolState().nKeptBuffers, 1u);
    GiveImageBuffer(pAnchor);
    const SImageBufferPoolState idle = ImageBufferPoolState();
    EXPECT_EQ(idle.nKeptBuffers, 0u);
    EXPECT_EQ(idle.nKeptBytes, 0u);
    EXPECT_EQ(idle.nBuffersInUse, 0u);
    GiveImageBuffer(nullptr);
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

} // namespace
