// Exposure alignment: sample grid, score and majority filter on small hand
// cases; the search on rendered brackets with known camera motion; the
// common area and the crops; determinism over thread counts; stop and
// degenerate inputs.

#include "tasks/merge/ExposureAlignment.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kW = 320, kH = 240;

std::unique_ptr<CAImageGrayScale8> MakeGray(uint32_t w, uint32_t h, uint8_t (*f)(uint32_t, uint32_t))
{
    auto p = std::make_unique<CAImageGrayScale8>();
    EXPECT_TRUE(p->Allocate(w, h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p->GetRow(y)[x] = f(x, y);
    return p;
}

// Three exposures 2 EV apart (fEvStep 0: three equal exposures, whose
// content differs only by the camera motion).
SBracketSpec Spec(float fShiftX, float fShiftY, float fRotationDeg, float fEvStep = 2.0f)
{
    SBracketSpec spec;
    spec.nWidth = kW;
    spec.nHeight = kH;
    spec.nExposures = 3;
    spec.fEvStep = fEvStep;
    spec.fShiftX = fShiftX;
    spec.fShiftY = fShiftY;
    spec.fRotationDeg = fRotationDeg;
    return spec;
}

std::unique_ptr<CAlignBitmap> Bitmap(CTaskProgress& task, CAImage* pSource)
{
    CAImageGrayScale8 work;
    EXPECT_TRUE(work.Allocate(pSource->m_nWidth, pSource->m_nHeight));
    auto p = std::make_unique<CAlignBitmap>();
    EXPECT_TRUE(p->Allocate(pSource->m_nWidth, pSource->m_nHeight));
    EXPECT_EQ(MakeAlignBitmap(&task, pSource, work, *p), 1);
    return p;
}

// The rotation the corners of the moving frame were turned by, in 1/10000
// degree (the corners turn by minus the angle found).
double CornerAngle(const SPointF c[4])
{
    return -std::atan2(c[1].y - c[0].y, c[1].x - c[0].x) * 180.0 / M_PI * 10000.0;
}

// True when the image equals the w x h rectangle of pSource at (left, top).
bool IsCropOf(const CAImage& image, const CAImage& source, uint32_t left, uint32_t top)
{
    const size_t nBytes = static_cast<size_t>(image.m_nWidth) * 6;
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        if (std::memcmp(image.GetRow(y), source.GetRow(y + top) + static_cast<size_t>(left) * 6, nBytes) != 0)
            return false;
    return true;
}

class ExposureAlignmentTest : public CAppStateFixture { };

} // namespace

TEST(ExposureAlignmentGrid, AxisAlignedGridStopsOneStepShortOfTheFarCorners)
{
    std::vector<int32_t> grid(2 * kAlignGridPoints);
    BuildSampleGrid({ 10, 20 }, { 140, 20 }, { 10, 150 }, { 140, 150 }, 0, grid.data());
    auto at = [&](int32_t r, int32_t c) {
        const int32_t k = 2 * (r * kAlignGridSide + c);
        return std::pair<int32_t, int32_t>(grid[k], grid[k + 1]);
    };
    EXPECT_EQ(at(0, 0), std::make_pair(10, 20));
    EXPECT_EQ(at(0, 129), std::make_pair(139, 20));
    EXPECT_EQ(at(129, 0), std::make_pair(10, 149));
    EXPECT_EQ(at(129, 129), std::make_pair(139, 149));
    EXPECT_EQ(at(64, 37), std::make_pair(47, 84));
    EXPECT_EQ(kAlignGridBytes, 270400u);
}

TEST(ExposureAlignmentGrid, RotatedGridTurnsAboutTheRectangleCentre)
{
    // One degree about (75, 85): the first point is the rotated top-left
    // corner, truncated toward zero.
    std::vector<int32_t> grid(2 * kAlignGridPoints);
    BuildSampleGrid({ 10, 20 }, { 140, 20 }, { 10, 150 }, { 140, 150 }, 10000, grid.data());
    const double t = 1.0 * M_PI / 180.0;
    const double x = (10 - 75) * std::cos(t) - (20 - 85) * std::sin(t) + 75;
    const double y = (10 - 75) * std::sin(t) + (20 - 85) * std::cos(t) + 85;
    EXPECT_EQ(grid[0], static_cast<int32_t>(x));
    EXPECT_EQ(grid[1], static_cast<int32_t>(y));
}

// The search's turned grid: the unturned grid at angle 0 and for turns that
// move no point by half a pixel, and otherwise every point within half a
// pixel of its exactly turned position. Truncating turned positions instead
// moves the many points that lie on whole pixels at the slightest turn.
TEST(ExposureAlignmentGrid, TurnedGridMovesEachPointByItsRoundedDisplacement)
{
    const SPointF TL { 40, 30 }, TR { 560, 30 }, BL { 40, 370 }, BR { 560, 370 };
    std::vector<int32_t> P(2 * kAlignGridPoints), Q(2 * kAlignGridPoints), T(2 * kAlignGridPoints);
    BuildSampleGrid(TL, TR, BL, BR, 0, P.data());
    BuildTurnedGrid(TL, TR, BL, BR, 0, Q.data());
    EXPECT_EQ(Q, P);

    // 0.001 degree moves the far corners by 0.005 pixel.
    BuildTurnedGrid(TL, TR, BL, BR, 10, Q.data());
    EXPECT_EQ(Q, P);
    BuildSampleGrid(TL, TR, BL, BR, 10, T.data());
    int32_t nMoved = 0;
    for (int32_t k = 0; k < 2 * kAlignGridPoints; ++k)
        nMoved += T[static_cast<size_t>(k)] != P[static_cast<size_t>(k)];
    EXPECT_GT(nMoved, kAlignGridPoints / 4);

    // Half a degree about the middle (300, 200), either way.
    for (int32_t nAngle : { 5000, -5000 }) {
        SCOPED_TRACE(nAngle);
        BuildTurnedGrid(TL, TR, BL, BR, nAngle, Q.data());
        const double t = nAngle / 10000.0 * M_PI / 180.0;
        int32_t nChanged = 0;
        for (int32_t k = 0; k < kAlignGridPoints; ++k) {
            const double x = P[2 * static_cast<size_t>(k)] - 300.0, y = P[2 * static_cast<size_t>(k) + 1] - 200.0;
            // The unturned position lies within a pixel of P, whose turn
            // moves it by at most a further 0.01 pixel.
            EXPECT_NEAR(Q[2 * static_cast<size_t>(k)], x * std::cos(t) - y * std::sin(t) + 300.0, 0.52) << k;
            EXPECT_NEAR(Q[2 * static_cast<size_t>(k) + 1], x * std::sin(t) + y * std::cos(t) + 200.0, 0.52) << k;
            nChanged += Q[2 * static_cast<size_t>(k)] != P[2 * static_cast<size_t>(k)];
        }
        EXPECT_GT(nChanged, 0);
    }
}

TEST(ExposureAlignmentScore, CountsMatchesWeightedByTheOverlap)
{
    auto a = MakeGray(160, 160, [](uint32_t x, uint32_t y) -> uint8_t { return ((x / 3 + y / 5) & 1) ? 255 : 0; });
    std::vector<int32_t> P(2 * kAlignGridPoints);
    BuildSampleGrid({ 10, 10 }, { 140, 10 }, { 10, 140 }, { 140, 140 }, 0, P.data());
    EXPECT_EQ(ScoreOffset(a.get(), a.get(), 0, 0, P.data(), P.data(), 160, 160), 16900u);
    // Displaced by 30 columns, 10 of the 130 columns leave the image: n is
    // 120 x 130 of 16900 points.
    const uint64_t s = ScoreOffset(a.get(), a.get(), 30, 0, P.data(), P.data(), 160, 160);
    EXPECT_LT(s, 16900u * 120 / 130);

    // A grid wholly outside the image compares nothing: score 0.
    std::vector<int32_t> Q(2 * kAlignGridPoints, -5);
    EXPECT_EQ(ScoreOffset(a.get(), a.get(), 0, 0, P.data(), Q.data(), 160, 160), 0u);
}

TEST_F(ExposureAlignmentTest, MajorityFilterCountsEightNeighboursAndRepeatsEdgeRows)
{
    struct SCase {
        const char* name;
        uint8_t (*f)(uint32_t, uint32_t);
        std::vector<uint8_t> expected; // 6 x 3, row by row
    };
    const SCase cases[] = {
        { "isolated pixel vanishes", [](uint32_t x, uint32_t y) -> uint8_t { return x == 2 && y == 1 ? 255 : 0; },
            std::vector<uint8_t>(18, 0) },
        { "hole is filled", [](uint32_t x, uint32_t y) -> uint8_t { return x == 2 && y == 1 ? 0 : 255; },
            std::vector<uint8_t>(18, 255) },
        // Row 0 sees itself above (3 + 2 neighbours set), row 1 only 3.
        { "top row repeats itself", [](uint32_t, uint32_t y) -> uint8_t { return y == 0 ? 255 : 0; },
            { 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        // Edge columns are copied whatever their neighbours.
        { "edge columns copied", [](uint32_t x, uint32_t) -> uint8_t { return x == 0 || x == 5 ? 255 : 0; },
            { 255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t nThreads : { 1, 3 }) {
            g_app.nWorkerThreads = nThreads;
            auto src = MakeGray(6, 3, c.f);
            auto dst = MakeGray(6, 3, [](uint32_t, uint32_t) -> uint8_t { return 7; });
            CTaskProgress task;
            ASSERT_EQ(RunParallel(&task, MajorityFilterRows, 3, nullptr, src.get(), dst.get()), 1);
            std::vector<uint8_t> got;
            for (uint32_t y = 0; y < 3; ++y)
                got.insert(got.end(), dst->GetRow(y), dst->GetRow(y) + 6);
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST_F(ExposureAlignmentTest, PackedBitsHoldTheSetPixelsOfEveryRow)
{
    // Widths around the byte boundary; values other than 0 and 255 count as
    // set.
    for (uint32_t w : { 1u, 7u, 8u, 13u, 70u }) {
        for (int32_t nThreads : { 1, 3 }) {
            SCOPED_TRACE(::testing::Message() << "width " << w << " threads " << nThreads);
            g_app.nWorkerThreads = nThreads;
            auto gray = MakeGray(w, 19, [](uint32_t x, uint32_t y) -> uint8_t {
                return static_cast<uint8_t>((x * 7 + y * 3) % 5 == 0 ? 0 : (x + y) % 3 == 0 ? 1 : 255);
            });
            CTaskProgress task;
            CAlignBits bits;
            ASSERT_EQ(bits.Pack(&task, *gray), 1);
            EXPECT_EQ(bits.m_nWidth, w);
            EXPECT_EQ(bits.m_nHeight, 19u);
            EXPECT_EQ(bits.m_uStride, (w + 7) / 8);
            int32_t nWrong = 0;
            for (uint32_t y = 0; y < 19; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    nWrong += bits.Get(static_cast<int32_t>(x), static_cast<int32_t>(y)) != (gray->GetRow(y)[x] != 0);
            EXPECT_EQ(nWrong, 0);
        }
    }
}

TEST_F(ExposureAlignmentTest, BitmapWithOrWithoutPixelsGivesTheSameBitmap)
{
    const SBracketSpec spec = Spec(0, 0, 0);
    CTaskProgress task;
    auto img = RenderExposure(spec, 2);
    ASSERT_TRUE(img);
    auto given = Bitmap(task, img.get());
    CAImageGrayScale8 work;
    ASSERT_TRUE(work.Allocate(kW, kH));
    CAlignBitmap made;
    ASSERT_EQ(MakeAlignBitmap(&task, img.get(), work, made), 1);
    ASSERT_EQ(made.m_nWidth, kW);
    ASSERT_EQ(made.m_nHeight, kH);
    EXPECT_EQ(made.m_nKey, given->m_nKey);
    EXPECT_EQ(made.m_nThreshold, given->m_nThreshold);
    EXPECT_EQ(image_test::HashNominalRows(made), image_test::HashNominalRows(*given));
    ASSERT_FALSE(made.m_bits.IsEmpty());
    EXPECT_EQ(std::memcmp(made.m_bits.m_pBits.get(), given->m_bits.m_pBits.get(), made.m_bits.m_uStride * kH), 0);

    // The same bitmap made again from another exposure (its pixels now
    // serve the blur as work buffer) equals a fresh one of that exposure.
    auto dark = RenderExposure(spec, 0);
    ASSERT_TRUE(dark);
    auto fresh = Bitmap(task, dark.get());
    ASSERT_EQ(MakeAlignBitmap(&task, dark.get(), work, made), 1);
    EXPECT_EQ(made.m_nKey, fresh->m_nKey);
    EXPECT_EQ(made.m_nThreshold, fresh->m_nThreshold);
    EXPECT_EQ(image_test::HashNominalRows(made), image_test::HashNominalRows(*fresh));
    EXPECT_EQ(std::memcmp(made.m_bits.m_pBits.get(), fresh->m_bits.m_pBits.get(), made.m_bits.m_uStride * kH), 0);
}

// The search on packed bits must find what the search on the 8-bit bitmaps
// finds, score for score.
TEST_F(ExposureAlignmentTest, PackedSearchEqualsThePixelSearch)
{
    struct SCase {
        float fShiftX, fShiftY, fRotationDeg;
    };
    const SCase cases[] = { { 3, -2, 0 }, { 2, -3, -0.8f }, { -6, 4, 0.5f } };
    for (const SCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fShiftX << "," << c.fShiftY << " rot " << c.fRotationDeg);
        const SBracketSpec spec = Spec(c.fShiftX, c.fShiftY, c.fRotationDeg);
        CTaskProgress task;
        auto ref = RenderExposure(spec, 1);
        auto img = RenderExposure(spec, 0);
        ASSERT_TRUE(ref && img);
        auto bRef = Bitmap(task, ref.get());
        auto b = Bitmap(task, img.get());

        std::vector<int32_t> P(2 * kAlignGridPoints), Q(2 * kAlignGridPoints);
        BuildSampleGrid({ 20, 15 }, { 300, 15 }, { 20, 225 }, { 300, 225 }, 0, P.data());
        BuildSampleGrid({ 20, 15 }, { 300, 15 }, { 20, 225 }, { 300, 225 }, 3500, Q.data());
        for (int32_t dy : { -30, -3, 0, 5 })
            for (int32_t dx : { -40, -1, 0, 2, 25 })
                EXPECT_EQ(ScoreOffset(b->m_bits, bRef->m_bits, dx, dy, P.data(), Q.data(), kW, kH),
                    ScoreOffset(b.get(), bRef.get(), dx, dy, P.data(), Q.data(), kW, kH))
                    << dx << "," << dy;

        SPointI shiftBits, shiftPixels;
        SPointF cornersBits[4], cornersPixels[4];
        bool bRotatedBits = false, bRotatedPixels = false;
        ASSERT_EQ(
            FindImageOffset(&task, b.get(), bRef.get(), kW / 20, kH / 20, shiftBits, cornersBits, bRotatedBits), 1);
        ASSERT_EQ(FindImageOffset(&task, static_cast<const CAImage*>(b.get()), static_cast<const CAImage*>(bRef.get()),
                      kW / 20, kH / 20, shiftPixels, cornersPixels, bRotatedPixels),
            1);
        EXPECT_EQ(shiftBits.x, shiftPixels.x);
        EXPECT_EQ(shiftBits.y, shiftPixels.y);
        EXPECT_EQ(bRotatedBits, bRotatedPixels);
        EXPECT_EQ(std::memcmp(cornersBits, cornersPixels, sizeof(cornersBits)), 0);
    }

    // A width that is no multiple of 8 and a grid close to the edges: the
    // softened samples of the sub-pixel refinement reach past every edge,
    // where both forms count no set pixel.
    CTaskProgress task;
    auto make = [&](uint32_t nPhase) {
        auto p = std::make_unique<CAlignBitmap>();
        EXPECT_TRUE(p->Allocate(43, 29));
        for (uint32_t y = 0; y < 29; ++y)
            for (uint32_t x = 0; x < 43; ++x)
                p->GetRow(y)[x] = ((x + nPhase) * 7 + y * 3 + (x * y) % 5) % 11 < 5 ? 255 : 0;
        EXPECT_EQ(p->m_bits.Pack(&task, *p), 1);
        return p;
    };
    auto edgeRef = make(0);
    auto edgeMoving = make(1);
    SPointI shiftBits, shiftPixels;
    SPointF cornersBits[4], cornersPixels[4];
    bool bRotatedBits = false, bRotatedPixels = false;
    ASSERT_EQ(FindImageOffset(&task, edgeMoving.get(), edgeRef.get(), 2, 1, shiftBits, cornersBits, bRotatedBits), 1);
    ASSERT_EQ(FindImageOffset(&task, static_cast<const CAImage*>(edgeMoving.get()),
                  static_cast<const CAImage*>(edgeRef.get()), 2, 1, shiftPixels, cornersPixels, bRotatedPixels),
        1);
    EXPECT_EQ(shiftBits.x, shiftPixels.x);
    EXPECT_EQ(shiftBits.y, shiftPixels.y);
    EXPECT_EQ(bRotatedBits, bRotatedPixels);
    EXPECT_EQ(std::memcmp(cornersBits, cornersPixels, sizeof(cornersBits)), 0);
}

TEST_F(ExposureAlignmentTest, BitmapKeyAndThresholdFollowTheExposure)
{
    const SBracketSpec spec = Spec(0, 0, 0);
    CTaskProgress task;
    auto dark = RenderExposure(spec, 0);
    auto bright = RenderExposure(spec, 2);
    ASSERT_TRUE(dark && bright);
    auto bDark = Bitmap(task, dark.get());
    auto bBright = Bitmap(task, bright.get());
    EXPECT_LT(bDark->m_nKey, bBright->m_nKey);
    EXPECT_LT(bDark->m_nThreshold, bBright->m_nThreshold);
    EXPECT_GE(bDark->m_nThreshold, 1);
    // About half of a median threshold bitmap is set.
    uint64_t nSet = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            nSet += bBright->GetRow(y)[x] != 0;
    EXPECT_GT(nSet, kW * kH / 4);
    EXPECT_LT(nSet, kW * kH * 3 / 4);
}

// The search between the middle exposure (reference) and the darkest or the
// brightest one, 2 EV away, for known camera motion per exposure.
TEST_F(ExposureAlignmentTest, SearchRecoversKnownShiftsAndRotations)
{
    struct SCase {
        float fShiftX, fShiftY, fRotationDeg;
        std::vector<int32_t> indices;
    };
    const SCase cases[] = {
        { 0, 0, 0, { 0 } },
        { 3, -2, 0, { 0, 2 } },
        { -5, 7, 0, { 2 } },
        { 0, 0, 0.5f, { 2 } },
        { 2, -3, -0.8f, { 0, 2 } },
    };
    for (const SCase& c : cases) {
        const SBracketSpec spec = Spec(c.fShiftX, c.fShiftY, c.fRotationDeg);
        CTaskProgress task;
        auto ref = RenderExposure(spec, 1);
        ASSERT_TRUE(ref);
        auto bRef = Bitmap(task, ref.get());
        for (int32_t nIndex : c.indices) {
            SCOPED_TRACE(::testing::Message()
                << "shift " << c.fShiftX << "," << c.fShiftY << " rot " << c.fRotationDeg << " exposure " << nIndex);
            auto img = RenderExposure(spec, nIndex);
            ASSERT_TRUE(img);
            auto b = Bitmap(task, img.get());
            SPointI shift;
            SPointF corners[4];
            bool bRotated = true;
            ASSERT_EQ(FindImageOffset(&task, b.get(), bRef.get(), kW / 20, kH / 20, shift, corners, bRotated), 1);
            // The content moved by (i - 1) * motion relative to the
            // reference; the correction moves it back.
            // Bitmaps of exposures 2 EV apart differ in detail, so the
            // angle is found to about 0.1 degree (a quarter pixel at the
            // grid's edge on this small image); a rotation about the image
            // centre moves the translation by up to a pixel.
            const int32_t d = nIndex - 1;
            const double fTolerance = c.fRotationDeg == 0.0f ? 0.0 : 1.0;
            EXPECT_NEAR(shift.x, -d * c.fShiftX, fTolerance);
            EXPECT_NEAR(shift.y, -d * c.fShiftY, fTolerance);
            EXPECT_NEAR(bRotated ? CornerAngle(corners) : 0.0, d * c.fRotationDeg * 10000.0, 1000.0);
            // An unturned exposure is only cut, never resampled.
            EXPECT_EQ(bRotated, c.fRotationDeg != 0.0f);
        }
    }
}

TEST_F(ExposureAlignmentTest, IdenticalBitmapsGiveZeroShiftAndAngle)
{
    const SBracketSpec spec = Spec(0, 0, 0);
    CTaskProgress task;
    auto img = RenderExposure(spec, 1);
    ASSERT_TRUE(img);
    auto b = Bitmap(task, img.get());
    SPointI shift { 9, 9 };
    SPointF corners[4];
    bool bRotated = true;
    ASSERT_EQ(FindImageOffset(&task, b.get(), b.get(), kW / 20, kH / 20, shift, corners, bRotated), 1);
    EXPECT_EQ(shift.x, 0);
    EXPECT_EQ(shift.y, 0);
    EXPECT_FALSE(bRotated);
}

TEST_F(ExposureAlignmentTest, NoScoringCandidateKeepsTheUnshiftedPosition)
{
    // Every sample differs: every candidate and angle scores 0.
    auto black = MakeGray(200, 160, [](uint32_t, uint32_t) -> uint8_t { return 0; });
    auto white = MakeGray(200, 160, [](uint32_t, uint32_t) -> uint8_t { return 255; });
    CTaskProgress task;
    SPointI shift { 5, 5 };
    SPointF corners[4];
    bool bRotated = true;
    ASSERT_EQ(FindImageOffset(&task, black.get(), white.get(), 10, 8, shift, corners, bRotated), 1);
    EXPECT_EQ(shift.x, 0);
    EXPECT_EQ(shift.y, 0);
    EXPECT_FALSE(bRotated);
}

TEST_F(ExposureAlignmentTest, StopEndsTheSearchAndTheRun)
{
    auto gray = MakeGray(200, 160, [](uint32_t x, uint32_t y) -> uint8_t { return ((x / 4 + y / 3) & 1) * 255; });
    SStoppedTask stopped;
    SPointI shift;
    SPointF corners[4];
    bool bRotated = false;
    EXPECT_EQ(FindImageOffset(&stopped.task, gray.get(), gray.get(), 10, 8, shift, corners, bRotated), 0);

    const SBracketSpec spec = Spec(3, 1, 0);
    std::vector<std::unique_ptr<CAImageRGB16>> images;
    std::vector<SAlignItem> items(3);
    for (int32_t i = 0; i < 3; ++i) {
        images.push_back(RenderExposure(spec, i));
        items[i].m_pImage = images.back().get();
        items[i].m_strPath = "b" + std::to_string(i);
    }
    EXPECT_EQ(AlignImages(&stopped.task, items), 0);
    for (const SAlignItem& item : items) {
        EXPECT_EQ(item.m_pWorkImage, nullptr);
        EXPECT_FALSE(item.m_bAligned);
    }
}

namespace {

struct SRun {
    std::vector<std::unique_ptr<CAImageRGB16>> images;
    std::vector<SAlignItem> items;
};

// Items made of the given exposures (spec, index), each with its own path.
void AddItem(SRun& run, const SBracketSpec& spec, int32_t nIndex, const std::string& strPath)
{
    run.images.push_back(RenderExposure(spec, nIndex));
    ASSERT_TRUE(run.images.back());
    SAlignItem item;
    item.m_pImage = run.images.back().get();
    item.m_strPath = strPath;
    run.items.push_back(std::move(item));
}

} // namespace

TEST_F(ExposureAlignmentTest, CommonAreaOfShiftsAroundTheReference)
{
    // Corrections +4 (darkest) and -2 (brightest) around the middle
    // exposure: the darkest shows the scene unmoved, the middle one moved by
    // 4 columns, the brightest by 6.
    SRun run;
    AddItem(run, Spec(0, 0, 0, 0.25f), 0, "dark");
    AddItem(run, Spec(4, 0, 0, 0.25f), 1, "middle");
    AddItem(run, Spec(3, 0, 0, 0.25f), 2, "bright");
    CTaskProgress task;
    ASSERT_EQ(AlignImages(&task, run.items), 1);
    EXPECT_EQ(task.GetProgressText(), "Aligning Images");
    const uint32_t left[] = { 0, 4, 6 };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SAlignItem& item = run.items[i];
        EXPECT_TRUE(item.m_bAligned);
        ASSERT_NE(item.m_pWorkImage, nullptr);
        EXPECT_EQ(item.m_pWorkImage->m_nImageKind, IMAGE_KIND_RGB16);
        EXPECT_EQ(item.m_pWorkImage->m_nWidth, kW - 6);
        EXPECT_EQ(item.m_pWorkImage->m_nHeight, kH);
        EXPECT_TRUE(IsCropOf(*item.m_pWorkImage, *item.m_pImage, left[i], 0));
    }
}

TEST_F(ExposureAlignmentTest, VerticalAndNegativeShiftsCropRowsAndColumns)
{
    // Exposure i shows the scene moved by i * (-5, 3): scene point p of the
    // darkest exposure is p + i * (-5, 3) in exposure i, so the common area
    // starts at column 10 of the darkest exposure and row 6 of the brightest.
    SRun run;
    const SBracketSpec spec = Spec(-5, 3, 0, 0.25f);
    for (int32_t i = 0; i < 3; ++i)
        AddItem(run, spec, i, "e" + std::to_string(i));
    CTaskProgress task;
    ASSERT_EQ(AlignImages(&task, run.items), 1);
    const uint32_t left[] = { 10, 5, 0 };
    const uint32_t top[] = { 0, 3, 6 };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SAlignItem& item = run.items[i];
        ASSERT_NE(item.m_pWorkImage, nullptr);
        EXPECT_EQ(item.m_pWorkImage->m_nWidth, kW - 10);
        EXPECT_EQ(item.m_pWorkImage->m_nHeight, kH - 6);
        EXPECT_TRUE(IsCropOf(*item.m_pWorkImage, *item.m_pImage, left[i], top[i]));
    }
}

TEST_F(ExposureAlignmentTest, EstimateAloneLeavesTheItemsAndPlansTheCopies)
{
    SRun run;
    const SBracketSpec spec = Spec(-5, 3, 0, 0.25f);
    for (int32_t i = 0; i < 3; ++i)
        AddItem(run, spec, i, "e" + std::to_string(i));
    CTaskProgress task;
    SAlignPlan plan;
    ASSERT_EQ(EstimateAlignment(&task, run.items, plan), 1);
    EXPECT_EQ(task.GetProgressText(), "Aligning Images");
    for (const SAlignItem& item : run.items) {
        EXPECT_EQ(item.m_pWorkImage, nullptr);
        EXPECT_FALSE(item.m_bAligned);
    }
    ASSERT_TRUE(plan.bMoved);
    EXPECT_EQ(plan.nWidth, static_cast<int32_t>(kW) - 10);
    EXPECT_EQ(plan.nHeight, static_cast<int32_t>(kH) - 6);
    ASSERT_EQ(plan.moves.size(), 3u);
    // Ascending brightness: the darkest exposure is cut at (10, 0), the
    // brightest at (0, 6).
    EXPECT_EQ(plan.moves[0].pItem, &run.items[0]);
    EXPECT_EQ(plan.moves[0].ptShift.x, -10);
    EXPECT_EQ(plan.moves[0].ptShift.y, 0);
    EXPECT_EQ(plan.moves[2].pItem, &run.items[2]);
    EXPECT_EQ(plan.moves[2].ptShift.x, 0);
    EXPECT_EQ(plan.moves[2].ptShift.y, -6);

    ASSERT_EQ(ApplyAlignment(&task, run.items, plan), 1);
    const uint32_t left[] = { 10, 5, 0 };
    const uint32_t top[] = { 0, 3, 6 };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SAlignItem& item = run.items[i];
        EXPECT_TRUE(item.m_bAligned);
        ASSERT_NE(item.m_pWorkImage, nullptr);
        EXPECT_TRUE(IsCropOf(*item.m_pWorkImage, *item.m_pImage, left[i], top[i]));
    }
}

TEST_F(ExposureAlignmentTest, SourcesFreedAsTheirCopiesAreMadeLeaveTheCopiesAlike)
{
    // Turned and shifted exposures: the turned ones are resampled, so a
    // source read after its copy was made would show in the copies.
    const SBracketSpec spec = Spec(3, -2, 0.4f);
    std::vector<uint64_t> expected;
    {
        SRun run;
        for (int32_t i = 0; i < 3; ++i)
            AddItem(run, spec, i, "e" + std::to_string(i));
        CTaskProgress task;
        ASSERT_EQ(AlignImages(&task, run.items), 1);
        for (const SAlignItem& item : run.items) {
            ASSERT_NE(item.m_pWorkImage, nullptr);
            expected.push_back(image_test::HashNominalRows(*item.m_pWorkImage));
        }
    }
    SRun run;
    for (int32_t i = 0; i < 3; ++i)
        AddItem(run, spec, i, "e" + std::to_string(i));
    std::vector<const SAlignItem*> copied;
    CTaskProgress task;
    ASSERT_EQ(AlignImages(&task, run.items,
                  [&](SAlignItem& item) {
                      copied.push_back(&item);
                      item.m_pImage->FreeData();
                      item.m_pImage = nullptr;
                  }),
        1);
    ASSERT_EQ(copied.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::count(copied.begin(), copied.end(), &run.items[i]), 1);
        ASSERT_NE(run.items[i].m_pWorkImage, nullptr);
        EXPECT_TRUE(run.items[i].m_bAligned);
        EXPECT_EQ(image_test::HashNominalRows(*run.items[i].m_pWorkImage), expected[i]);
    }
}

TEST_F(ExposureAlignmentTest, NothingToMoveMakesNoCopiesButMarksEveryItem)
{
    struct SCase {
        const char* name;
        SBracketSpec spec;
        std::vector<std::string> paths;
    };
    // Identical exposures; and moved exposures that all come from the
    // reference's own file.
    const SCase cases[] = {
        { "identical", Spec(0, 0, 0, 0.0f), { "a", "b", "c" } },
        { "same file", Spec(4, 2, 0), { "same", "same", "same" } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SRun run;
        for (int32_t i = 0; i < 3; ++i)
            AddItem(run, c.spec, i, c.paths[i]);
        CTaskProgress task;
        ASSERT_EQ(AlignImages(&task, run.items), 1);
        for (const SAlignItem& item : run.items) {
            EXPECT_TRUE(item.m_bAligned);
            EXPECT_EQ(item.m_pWorkImage, nullptr);
        }
    }
}

TEST_F(ExposureAlignmentTest, TwoExposuresAlignOnTheBrighterOne)
{
    // The darker exposure turns; the brighter one, the reference, is only
    // cut, never resampled.
    SRun run;
    const SBracketSpec spec = Spec(0, 0, -0.6f);
    AddItem(run, spec, 2, "bright");
    AddItem(run, spec, 1, "dark");
    CTaskProgress task;
    ASSERT_EQ(AlignImages(&task, run.items), 1);
    const CAImage* pBright = run.items[0].m_pWorkImage.get();
    const CAImage* pDark = run.items[1].m_pWorkImage.get();
    ASSERT_TRUE(pBright && pDark);
    // The turned frame narrows the common area by about (h / 2) sin 0.6
    // degree on each side (1.3 px horizontally, 1.7 px vertically).
    EXPECT_LT(pBright->m_nWidth, kW);
    EXPECT_GE(pBright->m_nWidth, kW - 6);
    EXPECT_LT(pBright->m_nHeight, kH);
    EXPECT_GE(pBright->m_nHeight, kH - 6);
    EXPECT_EQ(pDark->m_nWidth, pBright->m_nWidth);
    EXPECT_EQ(pDark->m_nHeight, pBright->m_nHeight);
    const uint32_t nLeft = (kW - pBright->m_nWidth) / 2;
    const uint32_t nTop = (kH - pBright->m_nHeight) / 2;
    bool bCropAnywhere = false;
    for (uint32_t dy = 0; dy + pBright->m_nHeight <= kH && dy <= nTop + 2; ++dy)
        for (uint32_t dx = 0; dx + pBright->m_nWidth <= kW && dx <= nLeft + 2; ++dx)
            bCropAnywhere = bCropAnywhere || IsCropOf(*pBright, *run.items[0].m_pImage, dx, dy);
    EXPECT_TRUE(bCropAnywhere);
}

TEST_F(ExposureAlignmentTest, SameResultOnEveryThreadCount)
{
    SRun run;
    const SBracketSpec spec = Spec(3, -2, 0.4f);
    for (int32_t i = 0; i < 3; ++i)
        AddItem(run, spec, i, "e" + std::to_string(i));
    std::vector<uint64_t> reference;
    for (int32_t nThreads : { 1, 3, 7 }) {
        SCOPED_TRACE(nThreads);
        g_app.nWorkerThreads = nThreads;
        for (SAlignItem& item : run.items) {
            item.m_pWorkImage.reset();
            item.m_bAligned = false;
        }
        CTaskProgress task;
        ASSERT_EQ(AlignImages(&task, run.items), 1);
        std::vector<uint64_t> hashes;
        for (const SAlignItem& item : run.items) {
            ASSERT_NE(item.m_pWorkImage, nullptr);
            hashes.push_back(item.m_pWorkImage->m_nWidth * 100000ull + item.m_pWorkImage->m_nHeight);
            hashes.push_back(image_test::HashNominalRows(*item.m_pWorkImage));
        }
        if (reference.empty())
            reference = hashes;
        EXPECT_EQ(hashes, reference);
    }
}

TEST_F(ExposureAlignmentTest, SkippedItemsAndMismatchedSizes)
{
    // An item that already has a working image takes no part; an exposure of
    // another size is refused and nothing is marked.
    SRun run;
    AddItem(run, Spec(0, 0, 0), 0, "a");
    AddItem(run, Spec(0, 0, 0), 1, "b");
    SBracketSpec small = Spec(0, 0, 0);
    small.nWidth = kW / 2;
    AddItem(run, small, 2, "c");
    CTaskProgress task;
    EXPECT_EQ(AlignImages(&task, run.items), EFFECT_BAD_IMAGES);
    for (const SAlignItem& item : run.items)
        EXPECT_FALSE(item.m_bAligned);

    run.items[2].m_bHasWorkImage = true;
    ASSERT_EQ(AlignImages(&task, run.items), 1);
    EXPECT_TRUE(run.items[0].m_bAligned && run.items[1].m_bAligned);
    EXPECT_EQ(run.items[2].m_pWorkImage, nullptr);
}

// Small turns with shifts on brackets of two sizes, against the middle
// exposure: every estimate lies within 0.05 degree and one pixel of the
// camera motion. A search that fixes the translation at angle 0 before it
// tries angles, or that samples turned grids by truncation (so that angle 0
// alone samples both bitmaps at the same pixels), finds almost nothing of
// some of these turns (0.3 degree as 0.002, with the shift a pixel off).
TEST_F(ExposureAlignmentTest, SmallTurnsWithShiftsAreFoundWithinAPixel)
{
    struct SCase {
        uint32_t nWidth, nHeight;
        float fShiftX, fShiftY, fRotationDeg;
    };
    const SCase cases[] = {
        { 600, 400, 7, -5, 0.3f },
        { 600, 400, 7, -5, -0.3f },
        { 600, 400, 2.5f, -3.5f, -0.5f },
        { 600, 400, 7, -5, 1.0f },
    };
    for (const SCase& c : cases) {
        SBracketSpec spec = Spec(c.fShiftX, c.fShiftY, c.fRotationDeg);
        spec.nWidth = c.nWidth;
        spec.nHeight = c.nHeight;
        CTaskProgress task;
        auto ref = RenderExposure(spec, 1);
        ASSERT_TRUE(ref);
        auto bRef = Bitmap(task, ref.get());
        for (int32_t nIndex : { 0, 2 }) {
            SCOPED_TRACE(::testing::Message() << c.nWidth << "x" << c.nHeight << " shift " << c.fShiftX << ","
                                              << c.fShiftY << " rot " << c.fRotationDeg << " exposure " << nIndex);
            auto img = RenderExposure(spec, nIndex);
            ASSERT_TRUE(img);
            auto b = Bitmap(task, img.get());
            SPointI shift;
            SPointF corners[4];
            bool bRotated = false;
            ASSERT_EQ(FindImageOffset(&task, b.get(), bRef.get(), static_cast<int32_t>(c.nWidth / 20),
                          static_cast<int32_t>(c.nHeight / 20), shift, corners, bRotated),
                1);
            // Against the middle exposure the content turned by T = d rot
            // about the centre and moved by t = (d + 1) s - R(T) s; the
            // correction turns it back and moves it by -R(-T) t.
            const int32_t d = nIndex - 1;
            const double T = d * c.fRotationDeg * M_PI / 180.0;
            const double sx = c.fShiftX, sy = c.fShiftY;
            const double tx = (d + 1) * sx - (std::cos(T) * sx - std::sin(T) * sy);
            const double ty = (d + 1) * sy - (std::sin(T) * sx + std::cos(T) * sy);
            EXPECT_TRUE(bRotated);
            EXPECT_NEAR(CornerAngle(corners), d * c.fRotationDeg * 10000.0, 500.0);
            EXPECT_NEAR(shift.x, -(std::cos(T) * tx + std::sin(T) * ty), 1.0);
            EXPECT_NEAR(shift.y, -(-std::sin(T) * tx + std::cos(T) * ty), 1.0);
        }
    }
}
