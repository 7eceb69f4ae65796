/*
 * Tests that the copy effect and the crop effect write the bytes of a plain copy, or of a source
 * rectangle, for any band count, in place and across pixel formats. They also check that images
 * that do not fit are refused with nothing written. Run returns 1 when finished, 0 when the task's
 * stop event is already set and EFFECT_BAD_IMAGES on refusal. Source images from MakePatternImage
 * record the row calls made on them, so the tests can check how rows are grouped between stop
 * checks. RowsEqualTo and RectBytes turn destinations into row sets and byte runs to compare.
 */
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectCopy.h"
#include "image/effects/CAImageEffectCrop.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageYUV16.h"
#include "platform/Event.h"

#include "EffectTestImages.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <vector>

using namespace efftest;

namespace {

class CopyCropEffectTest : public CAppStateFixture { };

// Rows of `dst` whose pixels equal those of `src` (same format and width).
std::set<uint32_t> RowsEqualTo(const CAImage& src, const CAImage& dst)
{
    std::set<uint32_t> rows;
    // Widened to size_t before the multiply so a wide row cannot overflow 32 bits; only the
    // destination's row width is compared, so the source must be at least as wide.
    const size_t nRowBytes = static_cast<size_t>(dst.m_nWidth) * dst.GetBytesPerPixel();
    for (uint32_t y = 0; y < dst.m_nHeight; ++y)
        if (std::equal(dst.GetRow(y), dst.GetRow(y) + nRowBytes, src.GetRow(y)))
            rows.insert(y);
    return rows;
}

// The pixel bytes of the rectangle (left, top, width, height) of `src`.
std::vector<uint8_t> RectBytes(const CAImage& src, uint32_t nLeft, uint32_t nTop, uint32_t nWidth, uint32_t nHeight)
{
    std::vector<uint8_t> bytes;
    const size_t nBpp = static_cast<size_t>(src.GetBytesPerPixel());
    for (uint32_t y = nTop; y < nTop + nHeight; ++y) {
        // nLeft * nBpp is the byte offset of the rectangle's first pixel in row y; left 20 at 3
        // bytes per pixel starts 60 bytes in.
        const uint8_t* p = src.GetRow(y) + nLeft * nBpp;
        bytes.insert(bytes.end(), p, p + nWidth * nBpp);
    }
    return bytes;
}

} // namespace

TEST_F(CopyCropEffectTest, CopyHandsRowsOverInGroupsOfTheStopStep)
{
    struct SCase {
        uint32_t nWidth, nHeight;
        int nThreads;
        std::vector<CopyCall> calls;
    };
    // The expected group size follows the width, not the bytes per pixel: 1000 pixels give 2 rows,
    // 500 give 4 and 3000 give 1. With 2 threads the 10 rows split into bands 0 to 4 and 5 to 9,
    // each handed over as 2, 2, 1.
    const std::vector<SCase> cases = {
        // Width 1000: groups of 2; bands of 5 rows go 2, 2, 1.
        { 1000, 10, 2,
            { { 0, 0, 2, 1000 }, { 2, 2, 2, 1000 }, { 4, 4, 1, 1000 }, { 5, 5, 2, 1000 }, { 7, 7, 2, 1000 },
                { 9, 9, 1, 1000 } } },
        { 500, 10, 1, { { 0, 0, 4, 500 }, { 4, 4, 4, 500 }, { 8, 8, 2, 500 } } },
        { 3000, 3, 1, { { 0, 0, 1, 3000 }, { 1, 1, 1, 3000 }, { 2, 2, 1, 3000 } } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nWidth);
        auto pSrc = MakePatternImage<CTestRGB16>(c.nWidth, c.nHeight);
        CTestRGB16 dst;
        ASSERT_TRUE(dst.Allocate(c.nWidth, c.nHeight));
        dst.FillBytes(0xEE);
        CAImageEffectCopy copy;
        EXPECT_EQ(1, copy.Run(pSrc.get(), nullptr, nullptr, &dst, nullptr, false, true, c.nThreads));
        // Compares the calls recorded on the source with the expected list, order included.
        EXPECT_EQ(c.calls, pSrc->TakeCalls());
        EXPECT_EQ(PixelBytes(*pSrc), PixelBytes(dst));
    }
}

TEST_F(CopyCropEffectTest, CopyTestsStopAfterEachGroup)
{
    // With the stop event already set, a band copies its first group only.
    const std::pair<uint32_t, std::set<uint32_t>> cases[] = {
        { 1000, { 0, 1 } },
        { 500, { 0, 1, 2, 3 } },
        { 2000, { 0 } },
        { 3000, { 0 } },
    };
    for (const auto& [nWidth, rows] : cases) {
        SCOPED_TRACE(nWidth);
        auto pSrc = MakePatternImage<CTestRGB8>(nWidth, 12);
        CTestRGB8 dst;
        ASSERT_TRUE(dst.Allocate(nWidth, 12));
        dst.FillBytes(0xEE);
        SStoppedTask stopped;
        CAImageEffectCopy copy;
        // A stopped run returns 0; with one band of 12 rows only the first group is written, so
        // width 500 leaves rows 4 to 11 at 0xEE.
        EXPECT_EQ(0, copy.Run(pSrc.get(), nullptr, nullptr, &dst, &stopped.task, true, true, 1));
        EXPECT_EQ(rows, RowsEqualTo(*pSrc, dst));
    }
}

TEST_F(CopyCropEffectTest, CopyConvertsThroughTheDestinationsRowWriter)
{
    // 16-bit RGB into 8-bit RGB: every sample is the high byte of the source's.
    const uint32_t nWidth = 37, nHeight = 9;
    CAImageRGB16 src;
    ASSERT_TRUE(src.Allocate(nWidth, nHeight));
    // Each sample is x * 1700 + y * 311 + c * 20000 cut to 16 bits, so neighbouring pixels differ
    // in their high byte; at x 1, y 0, channel 0 the sample is 1700 (0x06A4) and the 8-bit result
    // is 6.
    for (uint32_t y = 0; y < nHeight; ++y)
        for (uint32_t x = 0; x < nWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                reinterpret_cast<uint16_t*>(src.GetPixelPtr(y, x))[c]
                    = static_cast<uint16_t>(x * 1700 + y * 311 + c * 20000);
    CAImageRGB8 dst;
    ASSERT_TRUE(dst.Allocate(nWidth, nHeight));
    CAImageEffectCopy copy;
    // Source and destination differ in format, so the narrowing is done by the destination's own
    // row writer.
    ASSERT_EQ(1, copy.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, 3));
    for (uint32_t y = 0; y < nHeight; ++y)
        for (uint32_t x = 0; x < nWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                ASSERT_EQ(reinterpret_cast<const uint16_t*>(src.GetPixelPtr(y, x))[c] >> 8, dst.GetPixelPtr(y, x)[c])
                    << x << "," << y << " channel " << c;
}

TEST_F(CopyCropEffectTest, CopyIsIdenticalForAnyBandCountAndInPlace)
{
    struct SSize {
        uint32_t nWidth, nHeight;
    };
    // Sizes such as 13 x 1 and 3 x 5 have fewer rows than most of the band counts below, so bands
    // may outnumber rows.
    for (const SSize size : { SSize { 61, 101 }, SSize { 700, 33 }, SSize { 3, 5 }, SSize { 13, 1 } }) {
        SCOPED_TRACE(testing::Message() << size.nWidth << "x" << size.nHeight);
        auto pSrc = MakePatternImage<CTestRGB16>(size.nWidth, size.nHeight);
        const std::vector<uint8_t> expected = PixelBytes(*pSrc);
        for (const int nThreads : { 1, 2, 3, 7, 32 }) {
            CTestRGB16 dst;
            ASSERT_TRUE(dst.Allocate(size.nWidth, size.nHeight));
            dst.FillBytes(0xEE);
            CAImageEffectCopy copy;
            EXPECT_EQ(1, copy.Run(pSrc.get(), nullptr, nullptr, &dst, nullptr, false, true, nThreads));
            EXPECT_EQ(expected, PixelBytes(dst)) << nThreads << " bands";
            // Source and destination are the same image here, and its bytes must stay as they
            // were.
            EXPECT_EQ(1, copy.Run(pSrc.get(), nullptr, nullptr, pSrc.get(), nullptr, false, true, nThreads));
            EXPECT_EQ(expected, PixelBytes(*pSrc)) << nThreads << " bands in place";
        }
    }
}

TEST_F(CopyCropEffectTest, CopyRefusesImagesThatDoNotFit)
{
    auto pSrc = MakePatternImage<CTestRGB8>(20, 10);
    struct SCase {
        uint32_t nWidth, nHeight;
    };
    // A destination one pixel narrower, one row shorter or empty is refused; its 0xEE fill shows
    // nothing was written.
    for (const SCase c : { SCase { 19, 10 }, SCase { 20, 9 }, SCase { 0, 0 } }) {
        CTestRGB8 dst;
        ASSERT_TRUE(dst.Allocate(c.nWidth, c.nHeight));
        dst.FillBytes(0xEE);
        CAImageEffectCopy copy;
        EXPECT_EQ(EFFECT_BAD_IMAGES, copy.Run(pSrc.get(), nullptr, nullptr, &dst, nullptr, false, true, 2));
        EXPECT_EQ(std::vector<uint8_t>(dst.GetBufferSize(), 0xEE),
            std::vector<uint8_t>(dst.m_pData, dst.m_pData + dst.GetBufferSize()));
    }
    CAImageEffectCopy copy;
    // A missing destination or a missing source is refused as well.
    EXPECT_EQ(EFFECT_BAD_IMAGES, copy.Run(pSrc.get(), nullptr, nullptr, nullptr, nullptr, false, true, 2));
    EXPECT_EQ(EFFECT_BAD_IMAGES, copy.Run(nullptr, nullptr, nullptr, pSrc.get(), nullptr, false, true, 2));

    // A larger destination is fine: only the source's area is written.
    CTestRGB8 large;
    ASSERT_TRUE(large.Allocate(25, 12));
    large.FillBytes(0xEE);
    EXPECT_EQ(1, copy.Run(pSrc.get(), nullptr, nullptr, &large, nullptr, false, true, 2));
    EXPECT_EQ(PixelBytes(*pSrc), RectBytes(large, 0, 0, 20, 10));
    // Row 0's last 5 pixels (15 bytes) and all of row 11 (25 pixels, 75 bytes) lie outside the
    // source's 20 x 10 area and keep their fill.
    EXPECT_EQ(std::vector<uint8_t>(15, 0xEE), RectBytes(large, 20, 0, 5, 1));
    EXPECT_EQ(std::vector<uint8_t>(75, 0xEE), RectBytes(large, 0, 11, 25, 1));
}

TEST_F(CopyCropEffectTest, MultiThreadedCopyToMatchesTheSingleThreadedOne)
{
    // Set before either CopyTo, so both conversions run under the same app state and only the bool
    // argument differs.
    g_app.nWorkerThreads = 3;
    CAImageRGB16 src;
    ASSERT_TRUE(src.Allocate(29, 23));
    for (uint32_t y = 0; y < 23; ++y)
        for (uint32_t x = 0; x < 29 * 3; ++x)
            reinterpret_cast<uint16_t*>(src.GetRow(y))[x] = static_cast<uint16_t>(x * 733 + y * 97);
    CAImageRGB8 single, multi;
    // Neither destination is allocated beforehand; CopyTo sizes it, as the width and height checks
    // confirm.
    ASSERT_TRUE(src.CopyTo(&single, false));
    ASSERT_TRUE(src.CopyTo(&multi, true));
    EXPECT_EQ(29u, multi.m_nWidth);
    EXPECT_EQ(23u, multi.m_nHeight);
    EXPECT_EQ(PixelBytes(single), PixelBytes(multi));
}

TEST_F(CopyCropEffectTest, CropCopiesTheRectangleWithAnyBandCount)
{
    struct SCase {
        int32_t nLeft, nTop;
        uint32_t nWidth, nHeight;
    };
    // Cases cover the whole image, an inner block, the single bottom-right pixel (22, 16) of the
    // 23 x 17 source, a full-width strip and a full-height strip.
    const SCase cases[] = {
        { 0, 0, 23, 17 }, // the whole image: a plain copy
        { 3, 2, 5, 4 },
        { 22, 16, 1, 1 },
        { 0, 5, 23, 11 },
        { 7, 0, 16, 17 },
    };
    auto pSrc8 = MakePatternImage<CTestRGB8>(23, 17);
    auto pSrc16 = MakePatternImage<CTestRGB16>(23, 17);
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nLeft << "," << c.nTop << " " << c.nWidth << "x" << c.nHeight);
        for (CAImage* pSrc : { static_cast<CAImage*>(pSrc8.get()), static_cast<CAImage*>(pSrc16.get()) }) {
            const std::vector<uint8_t> expected = RectBytes(*pSrc, c.nLeft, c.nTop, c.nWidth, c.nHeight);
            for (const int nThreads : { 1, 2, 3, 7, 32 }) {
                // CreateSameType gives the destination the source's pixel format; the refusal test
                // shows that a 16-bit destination for an 8-bit source is refused.
                std::unique_ptr<CAImage> pDst = pSrc->CreateSameType();
                ASSERT_TRUE(pDst->Allocate(c.nWidth, c.nHeight));
                std::fill(pDst->m_pData, pDst->m_pData + pDst->GetBufferSize(), 0xEE);
                CAImageEffectCrop crop;
                crop.m_nLeft = c.nLeft;
                crop.m_nTop = c.nTop;
                EXPECT_EQ(1, crop.Run(pSrc, nullptr, nullptr, pDst.get(), nullptr, false, false, nThreads));
                EXPECT_EQ(expected, PixelBytes(*pDst)) << nThreads << " bands, " << pSrc->GetBytesPerPixel() << " bpp";
            }
        }
    }
    // In place (only the whole image fits): nothing changes.
    const std::vector<uint8_t> before = PixelBytes(*pSrc8);
    CAImageEffectCrop crop;
    // Source and destination are one image, so the crop from (0, 0) covers its whole area.
    EXPECT_EQ(1, crop.Run(pSrc8.get(), nullptr, nullptr, pSrc8.get(), nullptr, false, false, 3));
    EXPECT_EQ(before, PixelBytes(*pSrc8));
}

TEST_F(CopyCropEffectTest, CropRefusesARectangleOutsideTheSource)
{
    struct SCase {
        int32_t nLeft, nTop;
        uint32_t nWidth, nHeight;
        bool b16;
    };
    // The case with left 0x7FFFFFFF expects refusal even though left + width does not fit in an
    // int32.
    const SCase cases[] = {
        { -1, 0, 5, 5, false }, { 0, -1, 5, 5, false }, { 16, 0, 5, 5, false }, // right edge at 21 > 20
        { 0, 11, 5, 5, false }, // bottom edge at 16 > 15
        { 0, 0, 21, 1, false }, { 0x7FFFFFFF, 0, 5, 5, false }, { 0, 0, 5, 5, true }, // another pixel size
    };
    auto pSrc = MakePatternImage<CTestRGB8>(20, 15);
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nLeft << "," << c.nTop << " " << c.nWidth << "x" << c.nHeight);
        std::unique_ptr<CAImage> pDst;
        if (c.b16)
            pDst = std::make_unique<CTestRGB16>();
        else
            pDst = std::make_unique<CTestRGB8>();
        ASSERT_TRUE(pDst->Allocate(c.nWidth, c.nHeight));
        std::fill(pDst->m_pData, pDst->m_pData + pDst->GetBufferSize(), 0xEE);
        CAImageEffectCrop crop;
        crop.m_nLeft = c.nLeft;
        crop.m_nTop = c.nTop;
        EXPECT_EQ(EFFECT_BAD_IMAGES, crop.Run(pSrc.get(), nullptr, nullptr, pDst.get(), nullptr, false, false, 2));
        EXPECT_EQ(std::vector<uint8_t>(pDst->GetBufferSize(), 0xEE),
            std::vector<uint8_t>(pDst->m_pData, pDst->m_pData + pDst->GetBufferSize()));
    }
    // The rectangle that just fits.
    CTestRGB8 dst;
    ASSERT_TRUE(dst.Allocate(5, 5));
    CAImageEffectCrop crop;
    // Left 15 + width 5 = 20 and top 10 + height 5 = 15 meet the source's right and bottom edges
    // exactly, so this rectangle is accepted.
    crop.m_nLeft = 15;
    crop.m_nTop = 10;
    EXPECT_EQ(1, crop.Run(pSrc.get(), nullptr, nullptr, &dst, nullptr, false, false, 2));
    EXPECT_EQ(RectBytes(*pSrc, 15, 10, 5, 5), PixelBytes(dst));
}

TEST_F(CopyCropEffectTest, CropTestsStopEveryStepOfRowBytes)
{
    // Two bands of 8 rows; the stop event is already set, and each band tests
    // it after every row whose index is a multiple of 2000 / (bytes of a row):
    // band 0 ends after row 0, band 1 after the first multiple from row 8.
    struct SCase {
        uint32_t nWidth; // destination pixels (3 bytes each)
        std::set<uint32_t> rows;
    };
    // With a step of 3, band 1 starts at row 8 and first checks after row 9, so rows 8 and 9 are
    // written; with a step of 6 it writes rows 8 through 12.
    const SCase cases[] = {
        { 300, { 0, 8 } }, // 900 bytes: every 2 rows
        { 200, { 0, 8, 9 } }, // 600 bytes: every 3 rows
        { 100, { 0, 8, 9, 10, 11, 12 } }, // 300 bytes: every 6 rows
        { 700, { 0, 8 } }, // 2100 bytes: every row
    };
    auto pSrc = MakePatternImage<CTestRGB8>(700, 16);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nWidth);
        CTestRGB8 dst;
        ASSERT_TRUE(dst.Allocate(c.nWidth, 16));
        dst.FillBytes(0xEE);
        SStoppedTask stopped;
        CAImageEffectCrop crop;
        EXPECT_EQ(0, crop.Run(pSrc.get(), nullptr, nullptr, &dst, &stopped.task, false, false, 2));
        // RowsEqualTo compares only the destination's width, so with m_nLeft at 0 a copied row
        // equals the first bytes of the wider 700-pixel source row.
        EXPECT_EQ(c.rows, RowsEqualTo(*pSrc, dst));
    }
}

namespace {

// The table copy equals the single-threaded table row copy for any band
// count, from 16-bit RGB and from luma/chroma sources; luma/chroma images
// (which have no buffer of their own) are accepted by the plain copy too.
TEST(CopyLut8EffectTest, MatchesTheRowCopyForAnyBandCount)
{
    // One RGB triple for each of the 256 * 256 * 256 indices, filled with varied bytes so that a
    // wrong index shows in the output.
    std::vector<uint8_t> lut(256u * 256u * 256u * 3u);
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    CAImageRGB16 rgb;
    ASSERT_TRUE(rgb.Allocate(37, 23));
    for (uint32_t y = 0; y < 23; ++y) {
        auto* p = reinterpret_cast<uint16_t*>(rgb.GetRow(y));
        for (uint32_t x = 0; x < 37 * 3; ++x)
            p[x] = static_cast<uint16_t>((x * 977 + y * 4099) & 0xFFFF);
    }
    CAImageYUV16 yuv;
    ASSERT_TRUE(yuv.Allocate(37, 23));
    // The luma/chroma image gets its samples by converting all 23 RGB rows.
    rgb.CopyRowsTo(&yuv, 0, 0, 23, 0);

    for (CAImage* pSrc : std::initializer_list<CAImage*> { &rgb, &yuv }) {
        CAImageRGB8 ref;
        ASSERT_TRUE(ref.Allocate(37, 23));
        // The reference is the single-threaded table row copy over all 23 rows.
        pSrc->CopyRowsThroughLUTTo(&ref, lut.data(), 0, 0, 23, 0);
        for (int nBands : { 1, 2, 3, 7, 32 }) {
            CAImageRGB8 out;
            ASSERT_TRUE(out.Allocate(37, 23));
            CAImageEffectCopyLUT8 effect;
            ASSERT_EQ(
                effect.Run(pSrc, reinterpret_cast<CAImage*>(lut.data()), nullptr, &out, nullptr, false, true, nBands),
                1);
            for (uint32_t y = 0; y < 23; ++y)
                ASSERT_EQ(std::memcmp(out.GetRow(y), ref.GetRow(y), 37 * 3), 0) << nBands << " " << y;
        }
    }
    CAImageRGB8 out;
    ASSERT_TRUE(out.Allocate(37, 23));
    // Without a table in that argument, the table copy refuses the images.
    EXPECT_EQ(CAImageEffectCopyLUT8().Run(&rgb, nullptr, nullptr, &out, nullptr, false, true, 2), EFFECT_BAD_IMAGES);

    CAImageRGB16 back;
    ASSERT_TRUE(back.Allocate(37, 23));
    // Only success is checked for these two conversions, not their bytes.
    EXPECT_EQ(CAImageEffectCopy().Run(&yuv, nullptr, nullptr, &back, nullptr, false, true, 3), 1);
    CAImageYUV16 yuv2;
    ASSERT_TRUE(yuv2.Allocate(37, 23));
    EXPECT_TRUE(rgb.CopyTo(&yuv2, true));
}

} // namespace
