/*
 * Tests the threshold, threshold-median and transform effects. MakeRamp8 and MaskOfRamp reduce a
 * threshold run to one mask per 8-bit value, checked against the expected cut-off or band. The
 * transform cases pair corner sets with a hand-worked map from destination to source pixel, and
 * ExpectTransformed checks that map against a source whose pixels encode their own coordinates.
 * Runs on several thread counts are compared through HashNominalRows, a stop uses SStoppedTask,
 * and unusable inputs must return EFFECT_BAD_IMAGES.
 */
#include "image/effects/CAImageEffectThreshold.h"
#include "image/effects/CAImageEffectThresholdMedian.h"
#include "image/effects/CAImageEffectTransform.h"

#include "EffectTestSupport.h"
#include "ImageTestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace image_test;

namespace {

class ThresholdTransformEffectTest : public CAppStateFixture { };

// Every value 0..255 once, then more: 17 x 16 pixels, value (x + 17 y) mod 256.
std::unique_ptr<CAImage> MakeRamp8()
{
    // The 272 indices x + 17 y wrap at 256, so values 0..15 occur twice and 16..255 once.
    return MakeFixture(
        IMAGE_KIND_GRAY8, 17, 16, [](uint32_t x, uint32_t y) { return Px { int32_t((x + 17 * y) % 256) }; });
}

// Runs a threshold effect on the ramp; returns (value -> mask) for the 256
// values, -1 when two pixels of one value disagree.
std::vector<int32_t> MaskOfRamp(CAImageEffectThreshold& effect, bool bInPlace, int nThreads)
{
    auto src = MakeRamp8();
    // Filled with 7, a value neither mask writes, so any pixel left unwritten shows up.
    auto dst = MakeFixture(IMAGE_KIND_GRAY8, 17, 16, [](uint32_t, uint32_t) { return Px { 7 }; });
    // When the run is in place the source is overwritten, so the values are read from the separate
    // copy made next.
    CAImage* pDst = bInPlace ? src.get() : dst.get();
    auto ramp = MakeRamp8();
    // Neither a task nor a stop is passed, and a finished run returns 1.
    EXPECT_EQ(effect.Run(src.get(), nullptr, nullptr, pDst, nullptr, false, false, nThreads), 1);
    // -2 marks a value not yet seen; every value 0..255 occurs in the ramp, so none stays -2.
    std::vector<int32_t> mask(256, -2);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 17; ++x) {
            const int32_t v = ReadPixel(*ramp, x, y)[0];
            const int32_t m = ReadPixel(*pDst, x, y)[0];
            // The first pixel of a value stores its mask; a later pixel with another mask turns it
            // into -1, which matches neither 0 nor 255.
            mask[v] = mask[v] == -2 || mask[v] == m ? m : -1;
        }
    return mask;
}

TEST_F(ThresholdTransformEffectTest, ThresholdMasksValuesBelowIt)
{
    // (threshold, first value that gives 0): 255 below it, 0 from it on.
    const std::pair<int, int> cases[] = { { 0, 0 }, { 1, 1 }, { 128, 128 }, { 255, 255 } };
    // Threshold 0 gives 0 for every value, and threshold 255 gives 0 only for value 255.
    for (const auto& [nThreshold, nFirstZero] : cases) {
        for (const bool bInPlace : { false, true }) {
            CAImageEffectThreshold effect;
            effect.nThreshold = static_cast<uint8_t>(nThreshold);
            // Out of place runs on one thread, in place on three.
            const std::vector<int32_t> mask = MaskOfRamp(effect, bInPlace, bInPlace ? 3 : 1);
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(mask[v], v < nFirstZero ? 255 : 0)
                    << nThreshold << " value " << v << " in place " << bInPlace;
        }
    }
}

TEST_F(ThresholdTransformEffectTest, ThresholdMedianMarksValuesOutsideTheBand)
{
    // centre, tolerance, lowest and highest value inside the band (mask 0).
    struct SCase {
        int nCentre, nTolerance, nLow, nHigh;
    };
    // The band is centre - tolerance .. centre + tolerance, clamped to 0..255; for example 255 +-
    // 255 covers -255..510, which clamps to 0..255, so every value gives 0.
    const SCase cases[] = {
        { 128, 0, 128, 128 }, // only the centre itself
        { 250, 10, 240, 255 }, // 251..255 inside: high is limited to 255
        { 5, 10, 0, 15 }, // low is limited to 0
        { 100, 27, 73, 127 },
        { 0, 0, 0, 0 },
        { 255, 255, 0, 255 },
    };
    for (const SCase& c : cases) {
        for (const bool bInPlace : { false, true }) {
            CAImageEffectThresholdMedian effect;
            effect.nThreshold = static_cast<uint8_t>(c.nCentre);
            effect.nTolerance = static_cast<uint8_t>(c.nTolerance);
            const std::vector<int32_t> mask = MaskOfRamp(effect, bInPlace, 2);
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(mask[v], v >= c.nLow && v <= c.nHigh ? 0 : 255)
                    << c.nCentre << "+-" << c.nTolerance << " value " << v;
        }
    }
}

TEST_F(ThresholdTransformEffectTest, ThresholdBandsStopAndRefusals)
{
    // A 33 x 45 gray image with values (7 x + 13 y) mod 256.
    auto src = MakeFixture(
        IMAGE_KIND_GRAY8, 33, 45, [](uint32_t x, uint32_t y) { return Px { int32_t((x * 7 + y * 13) % 256) }; });
    auto run = [&](CAImageEffectThreshold& effect, int nThreads) {
        auto dst = MakeFixture(IMAGE_KIND_GRAY8, 33, 45, [](uint32_t, uint32_t) { return Px { 7 }; });
        EXPECT_EQ(effect.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, true, true, nThreads), 1);
        return HashNominalRows(*dst);
    };
    CAImageEffectThreshold threshold;
    threshold.nThreshold = 100;
    CAImageEffectThresholdMedian band;
    band.nThreshold = 90;
    band.nTolerance = 40;
    // Both effects are driven through the base type, so each one runs the same checks.
    for (CAImageEffectThreshold* pEffect : { &threshold, static_cast<CAImageEffectThreshold*>(&band) }) {
        // The single-thread hash is the reference that every larger band count must reproduce.
        const uint64_t nOne = run(*pEffect, 1);
        for (const int nThreads : { 2, 3, 7, 32 })
            EXPECT_EQ(run(*pEffect, nThreads), nOne) << nThreads;

        // Stop set before the run: one band writes row 0 and ends.
        auto dst = MakeFixture(IMAGE_KIND_GRAY8, 33, 45, [](uint32_t, uint32_t) { return Px { 7 }; });
        SStoppedTask stopped;
        // A stopped run returns 0 instead of 1.
        EXPECT_EQ(pEffect->Run(src.get(), nullptr, nullptr, dst.get(), &stopped.task, true, true, 1), 0);
        int nWrittenBelow = 0;
        for (uint32_t y = 1; y < 45; ++y)
            for (uint32_t x = 0; x < 33; ++x)
                nWrittenBelow += ReadPixel(*dst, x, y)[0] != 7;
        EXPECT_EQ(nWrittenBelow, 0);
        // Pixel (0, 0) holds 0, which is below 100 and outside 50..130, so both effects write 255
        // there.
        EXPECT_NE(ReadPixel(*dst, 0, 0)[0], 7);

        auto g16 = MakeFixture(IMAGE_KIND_GRAY16, 33, 45, [](uint32_t, uint32_t) { return Px { 0 }; });
        auto other = MakeFixture(IMAGE_KIND_GRAY8, 33, 44, [](uint32_t, uint32_t) { return Px { 0 }; });
        // Each of these is refused: a 16-bit destination, a 16-bit source, and a destination one
        // row short of the source.
        EXPECT_EQ(pEffect->Run(src.get(), nullptr, nullptr, g16.get(), nullptr, false, false, 1), EFFECT_BAD_IMAGES);
        EXPECT_EQ(pEffect->Run(g16.get(), nullptr, nullptr, g16.get(), nullptr, false, false, 1), EFFECT_BAD_IMAGES);
        EXPECT_EQ(pEffect->Run(src.get(), nullptr, nullptr, other.get(), nullptr, false, false, 1), EFFECT_BAD_IMAGES);
    }
}

// ---- Transform ----

// Source pixel (x, y) holds (x, y, 1000 + x + 100 y), so every destination
// pixel tells which source pixel it came from.
std::unique_ptr<CAImage> MakeCoordSource(uint32_t nKind, uint32_t w, uint32_t h)
{
    // Pixel (3, 2) holds (3, 2, 1203); the third channel is a checksum of the first two.
    return MakeFixture(nKind, w, h, [](uint32_t x, uint32_t y) {
        return Px { int32_t(x), int32_t(y), int32_t(1000 + x + 100 * y) };
    });
}

// Larger than any value the coordinate sources here produce, yet within 16 bits.
constexpr int32_t kUntouched = 55555;

std::unique_ptr<CAImage> MakeUntouched(uint32_t nKind, uint32_t w, uint32_t h)
{
    return MakeFixture(nKind, w, h, [](uint32_t, uint32_t) { return Px { kUntouched, kUntouched, kUntouched }; });
}

using Corners = std::array<SPointF, 4>;

// The seventh argument of Run selects splitting the bands by source rows.
int RunTransform(const Corners& corners, CAImage& src, CAImage& dst, int nThreads, bool bRowsFromSrc = false,
    CTaskProgress* pTask = nullptr)
{
    CAImageEffectTransform transform;
    for (int i = 0; i < 4; ++i)
        transform.QuadCorners[i] = corners[i];
    return transform.Run(&src, nullptr, nullptr, &dst, pTask, false, bRowsFromSrc, nThreads);
}

// Expected source pixel of a destination pixel, or (-1, -1) when untouched.
using SourceOf = std::function<std::pair<int, int>(int x, int y)>;

// The source and destination sizes, the four corners, and the hand-worked map from destination to
// source pixel.
struct STransformCase {
    const char* pName;
    uint32_t nSrcW, nSrcH, nDstW, nDstH;
    Corners corners; // top-left, top-right, bottom-left, bottom-right
    SourceOf sourceOf;
};

const std::vector<STransformCase>& TransformCases()
{
    static const std::vector<STransformCase> cases = {
        { "identity: the horizontal edges add nothing", 7, 5, 7, 5, { { { 0, 0 }, { 6, 0 }, { 0, 4 }, { 6, 4 } } },
            [](int x, int y) {
                return std::pair { x, y };
            } },
        { "shift by (2, 1) into a larger destination", 7, 5, 11, 8, { { { 2, 1 }, { 8, 1 }, { 2, 5 }, { 8, 5 } } },
            [](int x, int y) {
                // Destination columns 2..8 and rows 1..5 take source columns 0..6 and rows 0..4.
                return x >= 2 && x <= 8 && y >= 1 && y <= 5 ? std::pair { x - 2, y - 1 } : std::pair { -1, -1 };
            } },
        { "halving: source 2x, 2y", 9, 9, 6, 6, { { { 0, 0 }, { 4, 0 }, { 0, 4 }, { 4, 4 } } },
            [](int x, int y) {
                // Source 9 x 9 onto corners 0..4: destination x reads source 2 x, so x = 4 reads
                // the last column 8, and destination column 5 and row 5 stay untouched.
                return x <= 4 && y <= 4 ? std::pair { 2 * x, 2 * y } : std::pair { -1, -1 };
            } },
        { "doubling: truncated half positions", 5, 5, 9, 9, { { { 0, 0 }, { 8, 0 }, { 0, 8 }, { 8, 8 } } },
            [](int x, int y) {
                // Source 5 x 5 onto corners 0..8: destination x reads x * 4 / 8, truncated, so x =
                // 3 reads column 1.
                return std::pair { x / 2, y / 2 };
            } },
        // Left boundary x = y / 2, right x = 4 + y / 2: 5 pixels from (int)(y / 2).
        { "shear: rows start at the truncated boundary", 5, 5, 8, 5, { { { 0, 0 }, { 4, 0 }, { 2, 4 }, { 6, 4 } } },
            [](int x, int y) {
                // In row 3 the boundary lies at 1.5, which truncates to 1, so pixels 1..5 are
                // written.
                const int L = y / 2;
                return x >= L && x <= L + 4 ? std::pair { x - L, y } : std::pair { -1, -1 };
            } },
        // Clipped at row 0 with t = 1 - 2 / 4: the source starts at row 2.
        { "partly above row 0", 7, 5, 7, 5, { { { 0, -2 }, { 6, -2 }, { 0, 2 }, { 6, 2 } } },
            [](int x, int y) {
                // Rows 3 and 4 lie below the quadrilateral's bottom edge at y = 2.
                return y <= 2 ? std::pair { x, y + 2 } : std::pair { -1, -1 };
            } },
        // Clipped at column 0 with t = 1 - 3 / 6: the source starts at column 3.
        { "partly left of column 0", 7, 5, 7, 5, { { { -3, 0 }, { 3, 0 }, { -3, 4 }, { 3, 4 } } },
            [](int x, int y) {
                return x <= 3 ? std::pair { x + 3, y } : std::pair { -1, -1 };
            } },
        { "partly right of the last column", 7, 5, 7, 5, { { { 3, 0 }, { 9, 0 }, { 3, 4 }, { 9, 4 } } },
            [](int x, int y) {
                return x >= 3 ? std::pair { x - 3, y } : std::pair { -1, -1 };
            } },
        { "partly below the last row", 7, 5, 7, 5, { { { 0, 2 }, { 6, 2 }, { 0, 6 }, { 6, 6 } } },
            [](int x, int y) {
                return y >= 2 ? std::pair { x, y - 2 } : std::pair { -1, -1 };
            } },
        { "wholly below the destination", 7, 5, 7, 5, { { { 0, 5 }, { 6, 5 }, { 0, 9 }, { 6, 9 } } },
            [](int, int) {
                // The top edge at y = 5 equals the destination's height, so no row is inside.
                return std::pair { -1, -1 };
            } },
        { "wholly above the destination", 7, 5, 7, 5, { { { 0, -9 }, { 6, -9 }, { 0, -1 }, { 6, -1 } } },
            [](int, int) {
                return std::pair { -1, -1 };
            } },
        // Mirrored left to right: every row's right end lies left of its left end.
        { "mirrored corners write nothing", 7, 5, 7, 5, { { { 6, 0 }, { 0, 0 }, { 6, 4 }, { 0, 4 } } },
            [](int, int) {
                return std::pair { -1, -1 };
            } },
    };
    return cases;
}

void ExpectTransformed(const STransformCase& c, const CAImage& dst)
{
    int nWrong = 0;
    for (uint32_t y = 0; y < c.nDstH; ++y)
        for (uint32_t x = 0; x < c.nDstW; ++x) {
            const auto [sx, sy] = c.sourceOf(int(x), int(y));
            const Px expected
                = sx < 0 ? Px { kUntouched, kUntouched, kUntouched } : Px { sx, sy, 1000 + sx + 100 * sy };
            // The post-increment still counts every wrong pixel but reports only the first five.
            if (ReadPixel(dst, x, y) != expected && nWrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") = " << ReadPixel(dst, x, y)[0] << ","
                              << ReadPixel(dst, x, y)[1] << " expected from " << sx << "," << sy;
        }
    EXPECT_EQ(nWrong, 0);
}

TEST_F(ThresholdTransformEffectTest, TransformCasesComputedByHand)
{
    for (const STransformCase& c : TransformCases()) {
        // Source and destination share each kind, so both channel orders run every case.
        for (const uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT }) {
            SCOPED_TRACE(testing::Message() << c.pName << " " << KindName(nKind));
            auto src = MakeCoordSource(nKind, c.nSrcW, c.nSrcH);
            auto dst = MakeUntouched(nKind, c.nDstW, c.nDstH);
            ASSERT_EQ(RunTransform(c.corners, *src, *dst, 1), 1);
            ExpectTransformed(c, *dst);
        }
    }
}

TEST_F(ThresholdTransformEffectTest, TransformIdenticalForAnyBandCountAndRowSplit)
{
    // A rotated quadrilateral with fractional corners, partly outside a
    // destination of 41 rows.
    const Corners corners { { { 5.5f, -3.25f }, { 40.75f, 6.5f }, { -2.5f, 30.125f }, { 33.0f, 44.5f } } };
    auto src = MakeCoordSource(IMAGE_KIND_RGB16, 30, 27);
    auto run = [&](int nThreads, bool bRowsFromSrc) {
        auto dst = MakeUntouched(IMAGE_KIND_RGB16, 37, 41);
        EXPECT_EQ(RunTransform(corners, *src, *dst, nThreads, bRowsFromSrc), 1);
        return HashNominalRows(*dst);
    };
    const uint64_t nOne = run(1, false);
    // At least one destination pixel must have been written.
    EXPECT_NE(nOne, HashNominalRows(*MakeUntouched(IMAGE_KIND_RGB16, 37, 41)));
    for (const int nThreads : { 2, 3, 7, 32 })
        EXPECT_EQ(run(nThreads, false), nOne) << nThreads;

    // Bands split by the source's rows: a source taller than the destination
    // with a quadrilateral reaching below it; the rows past the destination
    // are skipped.
    const Corners tall { { { 0, 0 }, { 10, 0 }, { 0, 60 }, { 10, 60 } } };
    auto tallSrc = MakeCoordSource(IMAGE_KIND_RGB16, 11, 50);
    auto ref = MakeUntouched(IMAGE_KIND_RGB16, 11, 20);
    // The reference bands follow destination rows; the runs below split by source rows and must
    // hash the same.
    ASSERT_EQ(RunTransform(tall, *tallSrc, *ref, 1, false), 1);
    for (const int nThreads : { 1, 3, 7 }) {
        auto dst = MakeUntouched(IMAGE_KIND_RGB16, 11, 20);
        ASSERT_EQ(RunTransform(tall, *tallSrc, *dst, nThreads, true), 1);
        EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*ref)) << nThreads;
    }
}

TEST_F(ThresholdTransformEffectTest, TransformRefusesUnusableCornersAndImages)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    const float fInf = std::numeric_limits<float>::infinity();
    const float fMax = CAImageEffectTransform::kMaxCornerCoord;
    auto src = MakeCoordSource(IMAGE_KIND_RGB16, 7, 5);
    const Corners good { { { 0, 0 }, { 6, 0 }, { 0, 4 }, { 6, 4 } } };
    // NaN, both infinities, values far too large, and twice the largest accepted coordinate.
    for (const float fBad : { fNaN, fInf, -fInf, 1e30f, -1e30f, 2.0f * fMax, -2.0f * fMax }) {
        for (int nCorner = 0; nCorner < 4; ++nCorner) {
            for (const bool bY : { false, true }) {
                Corners corners = good;
                (bY ? corners[nCorner].y : corners[nCorner].x) = fBad;
                auto dst = MakeUntouched(IMAGE_KIND_RGB16, 7, 5);
                EXPECT_EQ(RunTransform(corners, *src, *dst, 2), EFFECT_BAD_IMAGES) << fBad << " corner " << nCorner;
                // A refused run leaves the destination exactly as it was filled.
                EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*MakeUntouched(IMAGE_KIND_RGB16, 7, 5)));
            }
        }
    }
    // The largest accepted corners: a quadrilateral far larger than the
    // destination fills it with source pixels, all read inside the source.
    const Corners huge { { { -fMax, -fMax }, { fMax, -fMax }, { -fMax, fMax }, { fMax, fMax } } };
    auto dst = MakeUntouched(IMAGE_KIND_RGB16, 9, 7);
    ASSERT_EQ(RunTransform(huge, *src, *dst, 3), 1);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 9; ++x) {
            const Px p = ReadPixel(*dst, x, y);
            // Every pixel comes from inside the 7 x 5 source and has a consistent checksum.
            ASSERT_TRUE(p[0] >= 0 && p[0] < 7 && p[1] >= 0 && p[1] < 5 && p[2] == 1000 + p[0] + 100 * p[1])
                << x << "," << y;
        }

    auto mt = MakeUntouched(IMAGE_KIND_RGB16_MT, 7, 5);
    auto gray = MakeFixture(IMAGE_KIND_GRAY16, 7, 5, [](uint32_t, uint32_t) { return Px { 0 }; });
    EXPECT_EQ(RunTransform(good, *src, *mt, 1), EFFECT_BAD_IMAGES); // other channel order
    EXPECT_EQ(RunTransform(good, *src, *gray, 1), EFFECT_BAD_IMAGES);
    // Using the source itself as the destination is refused.
    EXPECT_EQ(RunTransform(good, *src, *src, 1), EFFECT_BAD_IMAGES);
}

TEST_F(ThresholdTransformEffectTest, TransformStopReturnsZero)
{
    // Stop set before the run: the band draws row 0 and ends.
    const STransformCase& c = TransformCases()[0];
    auto src = MakeCoordSource(IMAGE_KIND_RGB16, c.nSrcW, c.nSrcH);
    auto dst = MakeUntouched(IMAGE_KIND_RGB16, c.nDstW, c.nDstH);
    SStoppedTask stopped;
    EXPECT_EQ(RunTransform(c.corners, *src, *dst, 1, false, &stopped.task), 0);
    for (uint32_t x = 0; x < c.nDstW; ++x) {
        // Channel 0 of row 0 holds the source column, and every lower row still holds kUntouched.
        EXPECT_EQ(ReadPixel(*dst, x, 0)[0], int32_t(x));
        for (uint32_t y = 1; y < c.nDstH; ++y)
            EXPECT_EQ(ReadPixel(*dst, x, y)[0], kUntouched);
    }
}

} // namespace
