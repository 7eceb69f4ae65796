/*
 * Checks the image base class through its RGB8, RGB16 and 16-bit gray pixel types: stride and
 * padding rules, failure on sizes too large to allocate, nominal size against canvas size, canvas
 * resizing, copying with conversion, percent-to-pixel scaling, block-mean gray scaling, the
 * per-image lock across threads, and colour transforms with a stop event. Px16 and FillRamp16 give
 * every test a known 16-bit pattern to compare against. Each test builds its own images, so no
 * state is shared between tests.
 */
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"

#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// GetPixelPtr takes the row first; this helper takes (x, y) and passes them as (y, x).
uint16_t* Px16(CAImage& img, uint32_t x, uint32_t y)
{
    return reinterpret_cast<uint16_t*>(img.GetPixelPtr(y, x));
}

// B, G, R of pixel (x, y) = (x + 10 y, 2 x, 3 y) scaled into 16 bits.
void FillRamp16(CAImageRGB16& img)
{
    for (uint32_t y = 0; y < img.m_nHeight; ++y)
        for (uint32_t x = 0; x < img.m_nWidth; ++x) {
            uint16_t* p = Px16(img, x, y);
            // The casts wrap modulo 65536. For (5, 3): B = 35 * 97 = 3395, G = 10 * 131 = 1310, R
            // = 9 * 173 = 1557.
            p[0] = static_cast<uint16_t>((x + 10 * y) * 97);
            p[1] = static_cast<uint16_t>(x * 2 * 131);
            p[2] = static_cast<uint16_t>(y * 3 * 173);
        }
}

TEST(ImageBase, StrideRule)
{
    CAImageRGB16 rgb16;
    ASSERT_TRUE(rgb16.Allocate(1, 1));
    // One 6-byte pixel plus 32 bytes of padding is 38, rounded up to the next multiple of 32: 64.
    EXPECT_EQ(rgb16.m_uStride, 64u);
    CAImageRGB8 rgb8;
    ASSERT_TRUE(rgb8.Allocate(100, 10));
    // 100 RGB8 pixels take 300 bytes; 300 + 32 = 332 rounds up to 352.
    EXPECT_EQ(rgb8.m_uStride, 352u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rgb8.m_pData) % 32, 0u);
    EXPECT_EQ(rgb8.m_uStride % 32, 0u);
    // 32 bytes of padding at least, whatever the width.
    for (uint32_t w : { 1u, 5u, 31u, 32u, 33u, 1001u }) {
        EXPECT_GE(CAImage::ComputeStride(w, 6), w * 6 + 32) << w;
        EXPECT_EQ(CAImage::ComputeStride(w, 6) % 32, 0u) << w;
    }
}

TEST(ImageBase, HostileSizesFailCleanly)
{
    CAImageRGB16 img;
    ASSERT_TRUE(img.Allocate(8, 8));
    // The stride of 0xFFFFFFFF pixels of 6 bytes does not fit 32 bits; a
    // plausible stride with an absurd height cannot be allocated.
    EXPECT_EQ(CAImage::ComputeStride(0xFFFFFFFFu, 6), 0u);
    // The failed resize keeps the old 8 x 8 canvas.
    EXPECT_FALSE(img.ResizeCanvas(0xFFFFFFFFu, 2));
    EXPECT_EQ(img.m_nWidth, 8u); // unchanged
    // This failing Allocate drops the earlier 8 x 8 buffer, so the image is empty and its data
    // pointer is null.
    EXPECT_FALSE(img.Allocate(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_TRUE(img.IsEmpty());
    EXPECT_EQ(img.m_pData, nullptr);
    EXPECT_FALSE(img.Allocate(1u << 30, 1u << 30));
    EXPECT_TRUE(img.IsEmpty());
    EXPECT_EQ(img.GetBufferSize(), 0u);
}

TEST(ImageBase, NominalSizeAndEmptiness)
{
    CAImageRGB16 img;
    EXPECT_TRUE(img.IsEmpty());
    ASSERT_TRUE(img.Allocate(40, 30));
    EXPECT_EQ(img.GetWidth(true), 40u); // nominal width 0: canvas width
    EXPECT_TRUE(img.SetNominalSize(30, 20));
    EXPECT_TRUE(img.m_bNominalSize);
    EXPECT_EQ(img.GetWidth(true), 30u);
    EXPECT_EQ(img.GetHeight(true), 20u);
    EXPECT_EQ(img.GetWidth(false), 40u);
    // A nominal size equal to the canvas size returns false and clears the flag.
    EXPECT_FALSE(img.SetNominalSize(40, 30));
    EXPECT_FALSE(img.m_bNominalSize);

    img.FreeData();
    EXPECT_EQ(img.m_pData, nullptr);
    EXPECT_EQ(img.m_nNominalWidth, 0u);
    EXPECT_EQ(img.m_uStride, 0u);
    // A width of 0 makes the image empty, whatever its height.
    img.m_nHeight = 5; // width 0 and any height
    EXPECT_TRUE(img.IsEmpty());
}

TEST(ImageBase, ResizeCanvasKeepsTheTopLeftArea)
{
    CAImageRGB16 img;
    ASSERT_TRUE(img.Allocate(7, 5));
    FillRamp16(img);
    // The nominal size set here is cleared by the resize below.
    img.SetNominalSize(5, 3);
    CAImageRGB16 ref;
    ASSERT_TRUE(ref.Allocate(7, 5));
    FillRamp16(ref);

    ASSERT_TRUE(img.ResizeCanvas(20, 9));
    EXPECT_EQ(img.m_nWidth, 20u);
    EXPECT_EQ(img.m_uStride, CAImage::ComputeStride(20, 6));
    EXPECT_FALSE(img.m_bNominalSize);
    EXPECT_EQ(img.GetWidth(true), 20u);
    // Only the old 7-pixel width is compared; the columns and rows added by the resize are not
    // checked.
    for (uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(img.GetRow(y), ref.GetRow(y), 7 * 6), 0) << y;

    // Shrinking keeps the top-left 3 x 2 pixels; ref keeps the unchanged pattern to compare
    // against.
    ASSERT_TRUE(img.ResizeCanvas(3, 2));
    for (uint32_t y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(img.GetRow(y), ref.GetRow(y), 3 * 6), 0) << y;
    EXPECT_TRUE(img.ResizeCanvas(3, 2)); // same size: nothing to do
}

TEST(ImageBase, CopyToConvertsAndLeavesTheRestOfALargerDestination)
{
    CAImageRGB16 src;
    ASSERT_TRUE(src.Allocate(5, 4));
    FillRamp16(src);
    src.SetNominalSize(3, 3);

    CAImageRGB16 big;
    ASSERT_TRUE(big.Allocate(9, 6));
    // Every 16-bit channel of big now reads 0xA5A5, which marks what the copy does not touch.
    big.Fill(0xA5A5A5A5u);
    // The single-threaded and multithreaded copies must give the same result.
    for (bool bMulti : { false, true }) {
        ASSERT_TRUE(src.CopyTo(&big, bMulti));
        EXPECT_EQ(big.m_nWidth, 9u);
        EXPECT_EQ(big.m_nHeight, 6u);
        EXPECT_FALSE(big.m_bNominalSize); // the nominal size is not copied
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 9; ++x) {
                const uint16_t* d = Px16(big, x, y);
                // The whole 5 x 4 canvas is copied, not just the 3 x 3 nominal area.
                if (x < 5 && y < 4) {
                    EXPECT_EQ(std::memcmp(d, Px16(src, x, y), 6), 0);
                } else {
                    EXPECT_EQ(d[0], 0xA5A5);
                    EXPECT_EQ(d[2], 0xA5A5);
                }
            }
    }

    // A smaller destination is reallocated to the source's size; 8-bit
    // destinations take the high bytes.
    CAImageRGB8 small;
    ASSERT_TRUE(small.Allocate(2, 2));
    ASSERT_TRUE(src.CopyTo(&small, false));
    EXPECT_EQ(small.m_nWidth, 5u);
    EXPECT_EQ(small.m_nHeight, 4u);
    // Row 3, column 4 of the 8-bit copy holds the high byte of the blue channel of source pixel
    // (4, 3).
    EXPECT_EQ(small.GetPixelPtr(3, 4)[0], Px16(src, 4, 3)[0] >> 8);
}

TEST(ImageBase, PercentToPixels)
{
    CAImageRGB8 img;
    ASSERT_TRUE(img.Allocate(3000, 2000));
    EXPECT_FLOAT_EQ(img.PercentToPixels(15.0f), 400.0f);
    img.SetNominalSize(1500, 1800);
    // The result follows the nominal size once it is set.
    EXPECT_FLOAT_EQ(img.PercentToPixels(15.0f), 300.0f);
}

TEST(ImageBase, CreateScaledGrayBlockMeans)
{
    CAImageGrayScale16 src;
    ASSERT_TRUE(src.Allocate(100, 30));
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 100; ++x)
            *Px16(src, x, y) = static_cast<uint16_t>(x * 600 + y * 7 + ((x * y) % 5));

    std::unique_ptr<CAImageGrayScale16> p8(src.CreateScaledGray(8, nullptr));
    ASSERT_TRUE(p8);
    // The integer division drops the remainder: 100 / 8 = 12 columns and 30 / 8 = 3 rows.
    EXPECT_EQ(p8->m_nWidth, 12u);
    EXPECT_EQ(p8->m_nHeight, 3u);

    for (int32_t f : { 2, 4, 8 }) {
        std::unique_ptr<CAImageGrayScale16> p(src.CreateScaledGray(f, nullptr));
        ASSERT_TRUE(p);
        // nShift is log2 of the factor.
        const int nShift = f == 2 ? 1 : (f == 4 ? 2 : 3);
        for (uint32_t i = 0; i < p->m_nHeight; ++i)
            for (uint32_t j = 0; j < p->m_nWidth; ++j) {
                uint32_t expected;
                if (f == 2) {
                    uint32_t s = 0;
                    for (uint32_t r = 0; r < 2; ++r)
                        for (uint32_t k = 0; k < 2; ++k)
                            s += *Px16(src, j * 2 + k, i * 2 + r);
                    expected = s >> 2;
                } else {
                    // For factors 4 and 8, each row sum is shifted right by log2 f and then the
                    // total is shifted again, so the expected value is truncated at both steps.
                    // For f = 4, four row sums of 100 give 25 each, and 100 >> 2 = 25.
                    uint32_t rows = 0;
                    for (uint32_t r = 0; r < uint32_t(f); ++r) {
                        uint32_t s = 0;
                        for (uint32_t k = 0; k < uint32_t(f); ++k)
                            s += *Px16(src, j * f + k, i * f + r);
                        rows += s >> nShift;
                    }
                    expected = rows >> nShift;
                }
                ASSERT_EQ(*Px16(*p, j, i), expected) << f << " " << j << "," << i;
            }
    }

    // Factor 1 converts to 16-bit gray; a given destination must match the size.
    CAImageRGB16 rgb;
    ASSERT_TRUE(rgb.Allocate(6, 4));
    FillRamp16(rgb);
    CAImageGrayScale16 gray;
    ASSERT_TRUE(gray.Allocate(6, 4));
    // When a destination is given, the same pointer is returned.
    EXPECT_EQ(rgb.CreateScaledGray(1, &gray), &gray);
    CAImageGrayScale16 expectGray;
    ASSERT_TRUE(expectGray.Allocate(6, 4));
    // CopyRowsTo into a gray image gives the conversion that factor 1 must match.
    rgb.CopyRowsTo(&expectGray, 0, 0, 4, 0);
    for (uint32_t y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(gray.GetRow(y), expectGray.GetRow(y), 12), 0);
    CAImageGrayScale16 wrong;
    ASSERT_TRUE(wrong.Allocate(5, 4));
    // A destination whose size does not match makes the call fail.
    EXPECT_EQ(rgb.CreateScaledGray(2, &wrong), nullptr);
    EXPECT_EQ(rgb.CreateScaledGray(8, nullptr), nullptr); // width 6 / 8 = 0
}

TEST(ImageBase, LockExcludesOtherThreads)
{
    CAImageRGB16 img;
    // The lock made with true is held until it is released below, so the other thread's TryLock
    // fails until then.
    SImageLock* pLock = img.CreateLock(true);
    ASSERT_NE(pLock, nullptr);
    EXPECT_EQ(pLock->pMutex[0], &img.m_mutex);
    std::atomic<int> nGot { -1 };
    auto tryFromOtherThread = [&] {
        CWorkerThread t([&] {
            SImageLock* p = img.CreateLock(false);
            nGot = p->pLock->TryLock() ? 1 : 0;
            ReleaseImageLock(p);
            return 0u;
        });
        // Resume starts the worker; Join waits for it, so nGot is set before it is read.
        t.Resume();
        t.Join();
        return nGot.load();
    };
    EXPECT_EQ(tryFromOtherThread(), 0);
    ReleaseImageLock(pLock);
    EXPECT_EQ(tryFromOtherThread(), 1);
}

TEST(ImageBase, TransformColorsInPlaceMatchesOutOfPlaceAndHonoursStop)
{
    CColorProfile adobe;
    ASSERT_TRUE(adobe.LoadFromResource(351));
    HTRANSFORM hTransform = adobe.CreateTransformToSRGB();
    ASSERT_NE(hTransform, nullptr);

    CAImageRGB16 src, out;
    ASSERT_TRUE(src.Allocate(33, 70));
    FillRamp16(src);
    ASSERT_TRUE(out.Allocate(33, 70));
    CTaskProgress task;
    // The first call writes into out; the second transforms src in place.
    ASSERT_TRUE(src.TransformColors(&task, hTransform, &out, false));
    ASSERT_TRUE(src.TransformColors(&task, hTransform, nullptr, false));
    bool bChanged = false;
    for (uint32_t y = 0; y < 70; ++y)
        EXPECT_EQ(std::memcmp(src.GetRow(y), out.GetRow(y), 33 * 6), 0) << y;
    CAImageRGB16 orig;
    ASSERT_TRUE(orig.Allocate(33, 70));
    FillRamp16(orig);
    // out must differ somewhere from the untransformed pattern.
    for (uint32_t y = 0; y < 70 && !bChanged; ++y)
        bChanged = std::memcmp(orig.GetRow(y), out.GetRow(y), 33 * 6) != 0;
    EXPECT_TRUE(bChanged);

    CEventReset stop;
    // With the stop event set before the call, TransformColors returns false.
    stop.SetEvent();
    task.m_pStopEvent = &stop;
    EXPECT_FALSE(orig.TransformColors(&task, hTransform, nullptr, false));
    // With the stop event still set, a null transform also returns false.
    EXPECT_FALSE(orig.TransformColors(&task, nullptr, nullptr, false));
    DeleteColorTransform(hTransform);
}

} // namespace
