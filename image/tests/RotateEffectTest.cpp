#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectRotate.h"

#include "ImageTestUtil.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace image_test;

namespace {

class RotateEffectTest : public CAppStateFixture { };

// Every format with a pixel buffer of its own.
const std::vector<uint32_t>& RotatableKinds()
{
    static const std::vector<uint32_t> kinds = { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT, IMAGE_KIND_RGB8,
        IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGBA8, IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY8, IMAGE_KIND_UV16 };
    return kinds;
}

// Distinct bytes in every pixel, so that a pixel from the wrong place, a
// swapped component or a partial copy shows up.
std::unique_ptr<CAImage> MakeSource(uint32_t nKind, uint32_t w, uint32_t h)
{
    auto image = MakeImage(nKind);
    if (!image || !image->Allocate(w, h))
        return nullptr;
    image->Fill(0xA5C3E1F7u);
    const int nBpp = image->GetBytesPerPixel();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int i = 0; i < nBpp; ++i)
                image->GetPixelPtr(y, x)[i] = static_cast<uint8_t>(x * 7 + y * 131 + i * 41 + (x * y >> 3));
    return image;
}

int RunRotate(int32_t nAngle, CAImage* pSrc, CAImage* pDst, int nThreads = 1, CTaskProgress* pTask = nullptr,
    bool bRowsFromSrc = true)
{
    CAImageEffectRotate rotate;
    rotate.m_nAngle = nAngle;
    return rotate.Run(pSrc, nullptr, nullptr, pDst, pTask, false, bRowsFromSrc, nThreads);
}

// The source pixel that lands on destination (x, y), straight from the
// meaning of a clockwise turn of a W x H source.
void SourceOf(int32_t nAngle, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t& sx, uint32_t& sy)
{
    switch (nAngle) {
    case 90:
        sx = y, sy = h - 1 - x;
        break;
    case 180:
        sx = w - 1 - x, sy = h - 1 - y;
        break;
    default:
        sx = w - 1 - y, sy = x;
        break;
    }
}

// Number of destination pixels that differ from the reference turn.
int CountWrongPixels(int32_t nAngle, const CAImage& src, const CAImage& dst)
{
    const size_t nBpp = static_cast<size_t>(src.GetBytesPerPixel());
    int nWrong = 0;
    for (uint32_t y = 0; y < dst.m_nHeight; ++y)
        for (uint32_t x = 0; x < dst.m_nWidth; ++x) {
            uint32_t sx = 0, sy = 0;
            SourceOf(nAngle, src.m_nWidth, src.m_nHeight, x, y, sx, sy);
            if (std::memcmp(dst.GetPixelPtr(y, x), src.GetPixelPtr(sy, sx), nBpp) != 0)
                ++nWrong;
        }
    return nWrong;
}

// Fails every allocation, as memory exhaustion would.
class CNoMemoryGray8 : public CAImageGrayScale8 {
public:
    bool Allocate(uint32_t, uint32_t) override { return false; }
};

} // namespace

TEST_F(RotateEffectTest, TurnsTheThreeByTwoExample)
{
    // Rows (a b c) and (d e f).
    auto src = MakeFixture(IMAGE_KIND_GRAY8, 3, 2,
        [](uint32_t x, uint32_t y) { return Px { static_cast<int32_t>("abcdef"[y * 3 + x]) }; });
    struct SCase {
        int32_t nAngle;
        uint32_t w, h;
        const char* pRows;
    };
    for (const SCase& c :
        std::vector<SCase> { { 90, 2, 3, "daebfc" }, { 270, 2, 3, "cfbead" }, { 180, 3, 2, "fedcba" } }) {
        SCOPED_TRACE(c.nAngle);
        auto dst = MakeImage(IMAGE_KIND_GRAY8);
        ASSERT_EQ(RunRotate(c.nAngle, src.get(), dst.get()), 1);
        ASSERT_EQ(dst->m_nWidth, c.w);
        ASSERT_EQ(dst->m_nHeight, c.h);
        std::string rows;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                rows += static_cast<char>(ReadPixel(*dst, x, y)[0]);
        EXPECT_EQ(rows, c.pRows);
    }
}

// Every format, every turn, odd sizes (one tall enough for 32 bands), each
// band count: the reference turn pixel for pixel.
TEST_F(RotateEffectTest, EveryFormatAndTurnMatchesTheReferenceForEveryBandCount)
{
    struct SSize {
        uint32_t w, h;
    };
    for (uint32_t nKind : RotatableKinds()) {
        for (const SSize& s : { SSize { 37, 23 }, SSize { 23, 131 } }) {
            auto src = MakeSource(nKind, s.w, s.h);
            ASSERT_TRUE(src);
            for (int32_t nAngle : { 90, 180, 270 }) {
                for (int nThreads : { 1, 2, 3, 7, 32 }) {
                    SCOPED_TRACE(testing::Message() << KindName(nKind) << " " << s.w << "x" << s.h << " by " << nAngle
                                                    << ", " << nThreads << " bands");
                    auto dst = MakeImage(nKind);
                    ASSERT_EQ(RunRotate(nAngle, src.get(), dst.get(), nThreads), 1);
                    const bool bQuarter = nAngle != 180;
                    ASSERT_EQ(dst->m_nWidth, bQuarter ? s.h : s.w);
                    ASSERT_EQ(dst->m_nHeight, bQuarter ? s.w : s.h);
                    EXPECT_EQ(CountWrongPixels(nAngle, *src, *dst), 0);
                }
            }
        }
    }
}

TEST_F(RotateEffectTest, FourQuarterTurnsGiveTheSourceBack)
{
    auto src = MakeSource(IMAGE_KIND_RGB16, 37, 23);
    auto a = MakeImage(IMAGE_KIND_RGB16);
    auto b = MakeImage(IMAGE_KIND_RGB16);
    ASSERT_EQ(RunRotate(90, src.get(), a.get(), 3), 1);
    ASSERT_EQ(RunRotate(270, a.get(), b.get(), 3), 1);
    EXPECT_EQ(HashNominalRows(*b), HashNominalRows(*src));
    ASSERT_EQ(RunRotate(180, src.get(), a.get(), 3), 1);
    ASSERT_EQ(RunRotate(180, a.get(), b.get(), 7), 1);
    EXPECT_EQ(HashNominalRows(*b), HashNominalRows(*src));
}

TEST_F(RotateEffectTest, DestinationIsSizedOnlyWhenItsSizeDiffers)
{
    auto src = MakeSource(IMAGE_KIND_RGB8, 37, 23);
    auto dst = MakeImage(IMAGE_KIND_RGB8);
    ASSERT_TRUE(dst->Allocate(23, 37));
    const uint8_t* pPixels = dst->m_pData;
    CAImageEffectRotate rotate;
    rotate.m_nAngle = 90;
    ASSERT_EQ(rotate.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 2), 1);
    EXPECT_EQ(dst->m_pData, pPixels);
    EXPECT_EQ(rotate.m_nNewWidth, 23);
    EXPECT_EQ(rotate.m_nNewHeight, 37);

    // A destination of another size, nominal size set, is reallocated.
    rotate.m_nAngle = 180;
    ASSERT_TRUE(dst->SetNominalSize(20, 30));
    ASSERT_EQ(rotate.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 2), 1);
    EXPECT_EQ(rotate.m_nNewWidth, 37);
    EXPECT_EQ(rotate.m_nNewHeight, 23);
    EXPECT_EQ(dst->m_nWidth, 37u);
    EXPECT_EQ(dst->m_nHeight, 23u);
    EXPECT_FALSE(dst->m_bNominalSize);
    EXPECT_EQ(CountWrongPixels(180, *src, *dst), 0);
}

TEST_F(RotateEffectTest, AngleZeroLeavesTheDestinationUntouched)
{
    auto src = MakeSource(IMAGE_KIND_GRAY16, 37, 23);
    auto dst = MakeSource(IMAGE_KIND_GRAY16, 5, 3);
    const uint64_t nBefore = HashNominalRows(*dst);
    CAImageEffectRotate rotate;
    rotate.m_nAngle = 0;
    EXPECT_EQ(rotate.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 3), 1);
    EXPECT_EQ(dst->m_nWidth, 5u);
    EXPECT_EQ(HashNominalRows(*dst), nBefore);
    EXPECT_EQ(rotate.m_nNewWidth, 0);
    EXPECT_EQ(rotate.m_nNewHeight, 0);
}

TEST_F(RotateEffectTest, BandsAreSourceRowsWhateverTheCallerAsks)
{
    // 37 x 23 turned by 90 has 37 destination rows: bands over them would
    // read source rows that do not exist.
    auto src = MakeSource(IMAGE_KIND_RGBA8, 37, 23);
    for (int32_t nAngle : { 90, 270 }) {
        auto dst = MakeImage(IMAGE_KIND_RGBA8);
        ASSERT_EQ(RunRotate(nAngle, src.get(), dst.get(), 7, nullptr, false), 1);
        EXPECT_EQ(CountWrongPixels(nAngle, *src, *dst), 0) << nAngle;
    }
}

TEST_F(RotateEffectTest, PrepareRefusesWhatCannotBeTurned)
{
    auto src = MakeSource(IMAGE_KIND_RGB16, 37, 23);
    const uint64_t nSource = HashNominalRows(*src);
    // Into itself: the turn would read pixels it has already overwritten
    // (and free the source on a quarter turn).
    for (int32_t nAngle : { 90, 180, 270 }) {
        EXPECT_EQ(RunRotate(nAngle, src.get(), src.get(), 3), EFFECT_BAD_IMAGES) << nAngle;
        EXPECT_EQ(src->m_nWidth, 37u);
        EXPECT_EQ(HashNominalRows(*src), nSource);
    }
    auto gray = MakeSource(IMAGE_KIND_GRAY16, 23, 37);
    const uint64_t nGray = HashNominalRows(*gray);
    // Pixels of another size.
    EXPECT_EQ(RunRotate(90, src.get(), gray.get()), EFFECT_BAD_IMAGES);
    EXPECT_EQ(HashNominalRows(*gray), nGray);
    // A luma/chroma image has no pixel buffer to copy.
    auto yuv = MakeImage(IMAGE_KIND_YUV16);
    ASSERT_TRUE(yuv->Allocate(5, 3));
    auto yuvDst = MakeImage(IMAGE_KIND_YUV16);
    EXPECT_EQ(RunRotate(90, yuv.get(), yuvDst.get()), EFFECT_BAD_IMAGES);
    // Missing images, and angles that are not quarter turns.
    EXPECT_EQ(RunRotate(90, src.get(), nullptr), EFFECT_BAD_IMAGES);
    EXPECT_EQ(RunRotate(270, nullptr, gray.get()), EFFECT_BAD_IMAGES);
    for (int32_t nAngle : { 45, -90, 360 })
        EXPECT_EQ(RunRotate(nAngle, gray.get(), src.get()), EFFECT_BAD_IMAGES) << nAngle;
    EXPECT_EQ(HashNominalRows(*src), nSource);
}

TEST_F(RotateEffectTest, FailedAllocationReportsNotEnoughMemory)
{
    auto src = MakeSource(IMAGE_KIND_GRAY8, 37, 23);
    CNoMemoryGray8 dst;
    CTaskProgress task;
    EXPECT_EQ(RunRotate(90, src.get(), &dst, 2, &task), EFFECT_NO_MEMORY);
    EXPECT_EQ(task.GetErrorText(), "Not enough memory");
    EXPECT_EQ(RunRotate(180, src.get(), &dst, 1), EFFECT_NO_MEMORY);
}

TEST_F(RotateEffectTest, StopEndsTheRunWithZero)
{
    auto src = MakeSource(IMAGE_KIND_GRAY16, 37, 131);
    for (int32_t nAngle : { 90, 180, 270 })
        for (int nThreads : { 1, 3 }) {
            SStoppedTask stopped;
            auto dst = MakeImage(IMAGE_KIND_GRAY16);
            EXPECT_EQ(RunRotate(nAngle, src.get(), dst.get(), nThreads, &stopped.task), 0) << nAngle;
        }

    // A band from source row 1 tests the stop on row 54 (2000 / 37): for a
    // half turn, destination rows 130 - 54 .. 129 are written, the rest not.
    auto dst = MakeImage(IMAGE_KIND_GRAY16);
    ASSERT_TRUE(dst->Allocate(37, 131));
    dst->Clear();
    CAImageEffectRotate rotate;
    rotate.m_nAngle = 180;
    ASSERT_EQ(rotate.Prepare(src.get(), nullptr, nullptr, dst.get(), nullptr), 1);
    SStoppedTask stopped;
    EffectJob job;
    job.pEffect = &rotate;
    job.nThreads = 1;
    job.pImageSrc = src.get();
    job.pImageDst = dst.get();
    job.pTask = &stopped.task;
    job.nFirstRow = 1;
    job.nEndRow = 131;
    EXPECT_EQ(rotate.ProcessRows(&job), 0);
    for (uint32_t y : { 0u, 75u, 76u, 129u, 130u }) {
        const bool bWritten = y >= 76 && y <= 129;
        const uint8_t* pExpected = src->GetPixelPtr(130 - y, 36 - 10);
        EXPECT_EQ(std::memcmp(dst->GetPixelPtr(y, 10), pExpected, 2) == 0, bWritten) << y;
    }
}
