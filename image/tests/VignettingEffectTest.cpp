/*
 * Tests the vignetting effect on 16-bit RGB, its MT layout and 16-bit luma/chroma images. The tone
 * curve and the per-pixel factor are checked first against hand-traced numbers. For whole runs,
 * RunVignetting copies an SSettings into the YUV effect when the source kind is IMAGE_KIND_YUV16,
 * or into the RGB16 one otherwise, and calls Run. The output is compared with worked rows, with a
 * per-pixel reference built from MakeParams, VignetteFactor, ApplyVignetteLuma and
 * ApplyVignetteChroma, and across band counts and in-place runs. The last tests cover a stop
 * request and images that do not fit together.
 */
#include "image/effects/CAImageEffectVignetting.h"
#include "image/effects/CAImageEffectVignettingRGB16.h"
#include "image/effects/CAImageEffectVignettingYUV.h"

#include "EffectTestSupport.h"
#include "ImageTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace image_test;

namespace {

// Each test here runs with CAppStateFixture's set-up and tear-down; the class adds no members of
// its own.
class VignettingEffectTest : public CAppStateFixture { };

// The brace lists in the tests fill these in declaration order: amount, radius, sharpness, colour
// correction.
struct SSettings {
    int32_t nAmount, nRadius, nSharpness, nColorCorrection;
};

// Works on either concrete effect or on a base reference. It overwrites all four fields, so one
// effect can be reused for several settings, as FactorValues does. MakeParams and Run read these
// fields, so Apply has to be called first.
template <class E> void Apply(E& effect, const SSettings& s)
{
    effect.nAmount = s.nAmount;
    effect.nRadius = s.nRadius;
    effect.nSharpness = s.nSharpness;
    effect.nColorCorrection = s.nColorCorrection;
}

int RunVignetting(const SSettings& s, CAImage& src, CAImage& dst, int nThreads, CTaskProgress* pTask = nullptr)
{
    // Both variants are built on every call, but only the one chosen below is configured and run.
    // Both are destroyed on return, so no state carries from one call to the next.
    CAImageEffectVignettingRGB16 rgb;
    CAImageEffectVignettingYUV yuv;
    // Casting one branch to the base gives both operands of ?: the same reference type. Every kind
    // other than YUV16, including RGB16_MT and GRAY16, gets the RGB16 effect, whose Run then
    // accepts or refuses the images.
    CAImageEffectVignetting& effect
        = src.m_nImageKind == IMAGE_KIND_YUV16 ? static_cast<CAImageEffectVignetting&>(yuv) : rgb;
    Apply(effect, s);
    // The result is Run's own: the tests below expect 1 on success, 0 once a stop is seen, and
    // EFFECT_BAD_IMAGES for images that do not suit.
    return effect.Run(&src, nullptr, nullptr, &dst, pTask, true, true, nThreads);
}

TEST_F(VignettingEffectTest, CurveValues)
{
    // g(t) = trunc((2h + 32766) * t / 65535) below 32768, else
    // trunc(65535 - 2 (49151 - h) (65535 - t) / 65535); the curve is g(g(x)).
    struct SCase {
        uint16_t x, F, y;
    };
    // Each F is halved, rounding down, to the h of the formula above. F 32768 gives h 16384, so 2h
    // + 32766 = 65534 and the curve stays just below the identity. F 65535 and 65534 both give h
    // 32767. F 49151 and 49152 give h 24575 and 24576, and the last cases show that this step does
    // not change the result.
    const SCase cases[] = {
        { 0, 65535, 0 }, { 65535, 65535, 65535 },
        { 1000, 32768, 998 }, // 999.98 -> 999, 998.98 -> 998: almost the identity
        { 40000, 32768, 40000 }, // 40000.39
        { 1000, 65535, 2248 }, // 1499.96 -> 1499, 2248.44
        { 1000, 65534, 2248 }, // the same h = 32767
        { 30000, 65535, 55266 }, // 44998.86 -> 44998, then the upper branch: 55266.34
        { 32767, 65535, 57341 }, // 49149.25 -> 49149, 65535 - 8193.125
        { 4000, 49151, 6248 }, // h 24575: 4999.83 -> 4999, 6248.54
        { 1000, 49151, 1561 }, // 1249.96 -> 1249, 1561.20
        { 4000, 49152, 6248 }, // h 24576: 4999.95 -> 4999, 6248.69
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CAImageEffectVignetting::ApplyVignetteCurve(c.x, c.F), c.y) << c.x << " F " << c.F;
}

TEST_F(VignettingEffectTest, FactorValues)
{
    // A 9 x 1 image: hw 4, hh 0, dmax 4 / 32767; the pixel at offset k has
    // d / dmax / 32768 = k * 32767 / 131072.
    struct SCase {
        const char* pName;
        int32_t nRadius, nSharpness;
        uint16_t F[5]; // k = 0..4
    };
    const SCase cases[] = {
        // e = trunc(k * 32767 / 4): 8191.75, 16383.5, 24575.25; v = 1.
        { "linear, radius 0", 0, 0, { 32768, 40959, 49151, 57343, 0 } },
        // u = 16384, v = 2: only k = 3 passes the radius (e = 8191).
        { "radius 50", 50, 0, { 32768, 32768, 32768, 49150, 0 } },
        // u = 3276, v = 32768 / 29492: 4915 v = 5460.96, 21299 v = 23664.91.
        { "radius 10", 10, 0, { 32768, 38228, 0, 56432, 0 } },
        // p = 2: 32768 q = 2047.88, 8191.5, 18430.88.
        { "sharpness 65: exponent 2", 0, 65, { 32768, 34815, 40959, 51198, 0 } },
        { "radius 100: unchanged centre everywhere", 100, 50, { 32768, 32768, 32768, 32768, 32768 } },
        { "radius above 100", 150, 50, { 32768, 32768, 32768, 32768, 32768 } },
    };
    for (const SCase& c : cases) {
        CAImageEffectVignettingRGB16 effect;
        // Amount and colour correction stay at 100 and 50, so only radius and sharpness change
        // from case to case.
        Apply(effect, { 100, c.nRadius, c.nSharpness, 50 });
        // VignetteFactor(params, row, offset) reads row 0 at a column offset k from the centre, in
        // the geometry given above.
        const SVignetteParams params = effect.MakeParams(9, 1);
        for (int k = 0; k <= 4; ++k) {
            // A 0 in F marks an offset left unchecked, such as k = 4 in most cases and k = 2 at
            // radius 10. It is not an expected factor of 0.
            if (c.F[k] != 0) {
                EXPECT_EQ(VignetteFactor(params, 0, k), c.F[k]) << c.pName << " k " << k;
            }
        }
    }
    // The far corner reaches the top of the range.
    CAImageEffectVignettingRGB16 effect;
    Apply(effect, { 100, 0, 0, 50 });
    // At k = 4 the distance ratio is 4 * 32767 / 131072, just under 1, so the factor may stop one
    // below 65535; hence the test checks only a lower bound.
    EXPECT_GE(VignetteFactor(effect.MakeParams(9, 1), 0, 4), 65534);

    // Sharpness 130 and above would give an infinite or negative exponent:
    // it acts as 129, every factor stays within 32768..65535.
    Apply(effect, { 100, 0, 129, 50 });
    const SVignetteParams at129 = effect.MakeParams(9, 1);
    // INT_MAX is in the list so that the largest input also lands on the 129 parameters, with a
    // finite exponent.
    for (const int32_t nSharpness : { 130, 131, 1000, INT_MAX }) {
        Apply(effect, { 100, 0, nSharpness, 50 });
        const SVignetteParams params = effect.MakeParams(9, 1);
        EXPECT_TRUE(std::isfinite(params.fExponent)) << nSharpness;
        for (int k = 0; k <= 4; ++k)
            EXPECT_EQ(VignetteFactor(params, 0, k), VignetteFactor(at129, 0, k)) << nSharpness << " k " << k;
    }
    EXPECT_EQ(VignetteFactor(at129, 0, 3), 32768); // 0.75^130 is 0
    // Even with the steep exponent, the far corner still gets a factor above the centre's 32768.
    EXPECT_GT(VignetteFactor(at129, 0, 4), 32768);
}

// 9 x 1 pixels: column 0 and 8 (k = 4, factor 65534 or 65535), 2 and 6 (k =
// 2, factor 49151) and the centre 4 (factor 32768), with radius 0 and
// sharpness 0.
Px RgbAt(uint32_t x)
{
    // Only the even columns carry set samples; the odd ones are black, and no test reads them.
    // Column 0's green 0 and blue 65535, column 2's blue 0, and column 4's green 40000 and blue
    // 65535 are points the curve keeps. The expected rows therefore hold them fixed at every
    // amount.
    switch (x) {
    case 0:
    case 8:
        return { 1000, 0, 65535 };
    case 2:
    case 6:
        return { 4000, 1000, 0 };
    case 4:
        return { 1000, 40000, 65535 };
    default:
        return { 0, 0, 0 };
    }
}

TEST_F(VignettingEffectTest, LumaRuleOnAWorkedRow)
{
    // Curve values: col 0 1000 -> 2248; col 2 4000 -> 6248, 1000 -> 1561;
    // col 4 1000 -> 998. out = x + (((y - x) * m) >> 8), m = amount * 256 / 100.
    struct SCase {
        int32_t nAmount;
        int32_t nCol0, nCol2R, nCol2G, nCol4;
    };
    // With amount -33, m = -8448 / 100 = -84, because C++ division truncates toward zero. Column 0
    // then gives 1000 + ((1248 * -84) >> 8) = 1000 + (-104832 >> 8) = 1000 - 410 = 590. At amount
    // 100000, m = 256000, and column 4 gives 1000 + ((-2 * 256000) >> 8) = -1000, which is clamped
    // to 0.
    const SCase cases[] = {
        { 100, 2248, 6248, 1561, 998 }, { -100, 0, 1752, 439, 1002 }, // 2000 - 2248 stops at 0
        { 50, 1624, 5124, 1280, 999 }, { -50, 376, 2876, 719, 1001 }, // -71808 >> 8 = -281
        { 33, 1409, 4737, 1184, 999 }, // m = 84
        { -33, 590, 3262, 815, 1000 }, // arithmetic shifts round down
        { 0, 1000, 4000, 1000, 1000 }, { 100000, 65535, 65535, 65535, 0 }, // far outside the range: clamped both ways
    };
    // RunVignetting gives both layouts the RGB16 effect, and the same expected rows must come out
    // of each.
    for (const uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT }) {
        for (const SCase& c : cases) {
            SCOPED_TRACE(testing::Message() << KindName(nKind) << " amount " << c.nAmount);
            auto src = MakeFixture(nKind, 9, 1, [](uint32_t x, uint32_t) { return RgbAt(x); });
            // Prefilling with 7s makes any destination pixel that the run skipped stand out.
            auto dst = MakeFixture(nKind, 9, 1, [](uint32_t, uint32_t) { return Px { 7, 7, 7 }; });
            ASSERT_EQ(RunVignetting({ c.nAmount, 0, 0, 50 }, *src, *dst, 1), 1);
            EXPECT_EQ(ReadPixel(*dst, 0, 0), (Px { c.nCol0, 0, 65535 }));
            // Columns 8 and 6 share both offset and input with columns 0 and 2, so their output
            // must match.
            EXPECT_EQ(ReadPixel(*dst, 8, 0), ReadPixel(*dst, 0, 0));
            EXPECT_EQ(ReadPixel(*dst, 2, 0), (Px { c.nCol2R, c.nCol2G, 0 }));
            EXPECT_EQ(ReadPixel(*dst, 6, 0), ReadPixel(*dst, 2, 0));
            EXPECT_EQ(ReadPixel(*dst, 4, 0), (Px { c.nCol4, 40000, 65535 }));
        }
    }
}

TEST_F(VignettingEffectTest, ChromaRuleOnAWorkedRow)
{
    // Luma as the red channel above (col 2: 4000 -> 6248, col 4: 1000 ->
    // 998 at amount 100); r = out * 4096 / x, k = (((r - 4096) cc) >> 12) + 4096.
    auto src = MakeFixture(IMAGE_KIND_YUV16, 9, 1, [](uint32_t x, uint32_t) -> Px {
        switch (x) {
        case 0:
            return { 0, 1234, -567 }; // luma 0: the pair is copied
        case 2:
            return { 4000, 1000, -1000 };
        case 6:
            return { 4000, 30000, -30000 };
        case 4:
            return { 1000, 1000, -1000 };
        default:
            return { 0, -5, 5 };
        }
    });
    struct SCase {
        int32_t nColorCorrection;
        Px col2, col6, col4;
    };
    // The chroma product also ends in a right shift. At 50, column 2 gives 1000 * 5246 >> 12 =
    // 1280, but -1000 * 5246 >> 12 = -1281. Column 6's products, near ±38422, are clamped to 32767
    // and -32768. At colour correction 0, k stays 4096 and the pair is unchanged.
    const SCase cases[] = {
        // r 6397, k 4096 + (2301 * 2048 >> 12) = 5246; centre r 4087, k 4091.
        { 50, { 6248, 1280, -1281 }, { 6248, 32767, -32768 }, { 998, 998, -999 } },
        { 0, { 6248, 1000, -1000 }, { 6248, 30000, -30000 }, { 998, 1000, -1000 } },
        // k = r = 6397.
        { 100, { 6248, 1561, -1562 }, { 6248, 32767, -32768 }, { 998, 997, -998 } },
        { 1000, { 6248, 1561, -1562 }, { 6248, 32767, -32768 }, { 998, 997, -998 } }, // taken as 100
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nColorCorrection);
        // Each case gets a fresh destination. The shared source is only read, because these runs
        // are not in place.
        auto dst = MakeFixture(IMAGE_KIND_YUV16, 9, 1, [](uint32_t, uint32_t) { return Px { 7, 7, 7 }; });
        // Amount 100, radius 0 and sharpness 0 fix the luma at the values the luma test traced, so
        // only the colour correction changes.
        ASSERT_EQ(RunVignetting({ 100, 0, 0, c.nColorCorrection }, *src, *dst, 1), 1);
        EXPECT_EQ(ReadPixel(*dst, 2, 0), c.col2);
        EXPECT_EQ(ReadPixel(*dst, 6, 0), c.col6);
        EXPECT_EQ(ReadPixel(*dst, 4, 0), c.col4);
        EXPECT_EQ(ReadPixel(*dst, 0, 0), (Px { 0, 1234, -567 }));
    }
}

// Column offset of column j in a row nWidth wide: mirrored pairs share the
// offset of their left member; the middle column of an odd width has 0.
int64_t OffsetOf(uint32_t j, uint32_t nWidth)
{
    const int64_t hw = nWidth / 2;
    // An odd width has a true middle column hw, and offsets count from it: width 9 gives 4, 3, 2,
    // 1, 0, 1, 2, 3, 4.
    if (nWidth % 2 != 0)
        return std::llabs(static_cast<int64_t>(j) - hw);
    // An even width has no middle column, so the two central columns both get 1: width 8 gives 4,
    // 3, 2, 1, 1, 2, 3, 4.
    return j < hw ? hw - j : j - hw + 1;
}

TEST_F(VignettingEffectTest, EqualsThePerPixelReference)
{
    // The sizes include single rows and columns, a 2 x 2 and a 1 x 2, so odd and even widths and
    // heights are all covered, down to one pixel across.
    const std::pair<uint32_t, uint32_t> sizes[] = { { 8, 5 }, { 9, 6 }, { 1, 7 }, { 7, 1 }, { 2, 2 }, { 1, 2 } };
    const SSettings settings[] = { { -70, 20, 80, 60 }, { 45, 0, 0, 100 }, { -100, 15, 50, 50 } };
    for (const uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_YUV16 }) {
        for (const auto& [w, h] : sizes) {
            for (const SSettings& s : settings) {
                SCOPED_TRACE(testing::Message() << KindName(nKind) << " " << w << "x" << h << " amount " << s.nAmount);
                // The samples vary with x and y. The second component, and on odd columns the
                // third, are shifted down by 32768, so YUV chroma also takes negative values.
                auto src = MakeFixture(nKind, w, h, [](uint32_t x, uint32_t y) {
                    return Px { int32_t((x * 7919 + y * 104729) % 65536), int32_t((x * 131 + y * 977) % 65536) - 32768,
                        int32_t((x * 3001 + y * 17) % 65536) - (x % 2 == 0 ? 0 : 32768) };
                });
                auto dst = MakeFixture(nKind, w, h, [](uint32_t, uint32_t) { return Px { 0, 0, 0 }; });
                // The effect runs with two threads, while the reference below is computed one
                // pixel at a time.
                ASSERT_EQ(RunVignetting(s, *src, *dst, 2), 1);
                // The reference parameters come from an RGB16 effect for both kinds. For YUV
                // images, the test therefore also requires the effect's output to match parameters
                // built that way.
                CAImageEffectVignettingRGB16 effect;
                Apply(effect, s);
                const SVignetteParams params = effect.MakeParams(w, h);
                int nWrong = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const uint16_t F = VignetteFactor(params, y, OffsetOf(x, w));
                        Px p = ReadPixel(*src, x, y);
                        if (nKind == IMAGE_KIND_YUV16) {
                            // ApplyVignetteChroma needs both the old and the new luma, so it is
                            // called after ApplyVignetteLuma.
                            const uint16_t nLuma = static_cast<uint16_t>(p[0]);
                            const uint16_t nOut = ApplyVignetteLuma(nLuma, F, params.nAmount);
                            int16_t uv[2] = { static_cast<int16_t>(p[1]), static_cast<int16_t>(p[2]) };
                            ApplyVignetteChroma(uv, nLuma, nOut, params.nColorCorrection);
                            p = { nOut, uv[0], uv[1] };
                        } else {
                            // For RGB, each of the three channels goes through the luma rule with
                            // the same factor.
                            for (int32_t& v : p)
                                v = ApplyVignetteLuma(static_cast<uint16_t>(v), F, params.nAmount);
                        }
                        // Mismatches are counted rather than reported one by one, so a wrong case
                        // produces a single failure.
                        nWrong += ReadPixel(*dst, x, y) != p;
                    }
                EXPECT_EQ(nWrong, 0);
            }
        }
    }
}

TEST_F(VignettingEffectTest, OnePixelImageIsLeftUnchanged)
{
    for (const uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_YUV16 }) {
        for (const bool bInPlace : { false, true }) {
            SCOPED_TRACE(testing::Message() << KindName(nKind) << " in place " << bInPlace);
            auto src = MakeFixture(nKind, 1, 1, [](uint32_t, uint32_t) { return Px { 1000, 2000, 3000 }; });
            auto dst = MakeFixture(nKind, 1, 1, [](uint32_t, uint32_t) { return Px { 7, 7, 7 }; });
            // The separate destination starts as 7s, so that case passes only if the pixel is
            // actually written. In place, the pixel must be left as it was, even at amount -100
            // with colour correction 100.
            CAImage& out = bInPlace ? *src : *dst;
            ASSERT_EQ(RunVignetting({ -100, 0, 0, 100 }, *src, out, 1), 1);
            EXPECT_EQ(ReadPixel(out, 0, 0), (Px { 1000, 2000, 3000 }));
        }
    }
}

TEST_F(VignettingEffectTest, IdenticalForAnyBandCountAndInPlace)
{
    // 41 rows do not divide into 2, 3, 7 or 32 bands.
    const SSettings s { -60, 15, 50, 50 };
    for (const uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT, IMAGE_KIND_YUV16 }) {
        // Each in-place run needs a fresh copy of the same source, so building the source is
        // wrapped in a lambda.
        auto make = [nKind] {
            return MakeFixture(nKind, 37, 41, [](uint32_t x, uint32_t y) {
                return Px { int32_t((x * 1777 + y * 919) % 65536), int32_t(x * 300) - 6000, 60000 - int32_t(y * 1400) };
            });
        };
        auto src = make();
        // Every run writes into a new zeroed destination and returns the hash of that
        // destination's rows.
        auto run = [&](int nThreads) {
            auto dst = MakeFixture(nKind, 37, 41, [](uint32_t, uint32_t) { return Px { 0, 0, 0 }; });
            EXPECT_EQ(RunVignetting(s, *src, *dst, nThreads), 1);
            return HashNominalRows(*dst);
        };
        const uint64_t nOne = run(1);
        // The single-band result must differ from the source; otherwise equal hashes below would
        // show nothing.
        EXPECT_NE(nOne, HashNominalRows(*src));
        for (const int nThreads : { 2, 3, 7, 32 })
            EXPECT_EQ(run(nThreads), nOne) << KindName(nKind) << " bands " << nThreads;
        // In-place runs with one band and with seven must both match the result written to a
        // separate destination.
        for (const int nThreads : { 1, 7 }) {
            auto inPlace = make();
            ASSERT_EQ(RunVignetting(s, *inPlace, *inPlace, nThreads), 1);
            EXPECT_EQ(HashNominalRows(*inPlace), nOne) << KindName(nKind) << " in place, bands " << nThreads;
        }
    }
}

TEST_F(VignettingEffectTest, StopReturnsZeroAfterTheFirstStopRow)
{
    for (const uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_YUV16 }) {
        auto src = MakeFixture(nKind, 11, 9, [](uint32_t x, uint32_t y) {
            return Px { int32_t(1000 + 300 * x + 50 * y), 100, -100 };
        });
        // The 4321 fill marks every pixel the run has not written.
        auto dst = MakeFixture(nKind, 11, 9, [](uint32_t, uint32_t) { return Px { 4321, 4321, 4321 }; });
        SStoppedTask stopped;
        // Run gets stopped.task as its progress and returns 0, yet row 0 was still processed. Its
        // first pixel no longer holds the fill, while rows 1 to 8 keep it everywhere.
        EXPECT_EQ(RunVignetting({ -80, 0, 20, 50 }, *src, *dst, 1, &stopped.task), 0);
        EXPECT_NE(ReadPixel(*dst, 0, 0)[0], 4321) << KindName(nKind);
        int nWrittenBelow = 0;
        for (uint32_t y = 1; y < 9; ++y)
            for (uint32_t x = 0; x < 11; ++x)
                nWrittenBelow += ReadPixel(*dst, x, y) != Px { 4321, 4321, 4321 };
        EXPECT_EQ(nWrittenBelow, 0) << KindName(nKind);
    }
}

TEST_F(VignettingEffectTest, ImagesThatDoNotSuitAreRefused)
{
    auto rgb = MakeFixture(IMAGE_KIND_RGB16, 6, 4, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    auto rgbSmall = MakeFixture(IMAGE_KIND_RGB16, 6, 3, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    auto mt = MakeFixture(IMAGE_KIND_RGB16_MT, 6, 4, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    auto yuv = MakeFixture(IMAGE_KIND_YUV16, 6, 4, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    auto gray = MakeFixture(IMAGE_KIND_GRAY16, 6, 4, [](uint32_t, uint32_t) { return Px { 1 }; });
    const SSettings s { 50, 15, 50, 50 };
    // A destination one row short, or a destination of another kind, is refused.
    EXPECT_EQ(RunVignetting(s, *rgb, *rgbSmall, 1), EFFECT_BAD_IMAGES);
    EXPECT_EQ(RunVignetting(s, *rgb, *mt, 1), EFFECT_BAD_IMAGES);
    EXPECT_EQ(RunVignetting(s, *rgb, *yuv, 1), EFFECT_BAD_IMAGES);
    // A gray image reaches the RGB16 effect through RunVignetting and is refused there as well.
    EXPECT_EQ(RunVignetting(s, *gray, *gray, 1), EFFECT_BAD_IMAGES);
    // A luma/chroma image whose borrowed luma plane is smaller than itself.
    CAImageGrayScale16 smallLuma;
    ASSERT_TRUE(smallLuma.Allocate(6, 3));
    auto& yuvImage = static_cast<CAImageYUV16&>(*yuv);
    // m_pLuma normally points at the image's own m_luma. Pointing it at a 6 x 3 plane makes the
    // run fail, although both images are 6 x 4.
    yuvImage.m_pLuma = &smallLuma;
    auto yuvDst = MakeFixture(IMAGE_KIND_YUV16, 6, 4, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    EXPECT_EQ(RunVignetting(s, *yuv, *yuvDst, 1), EFFECT_BAD_IMAGES);
    // Restoring the pointer makes the same pair succeed, so the smaller plane alone caused the
    // refusal. It also leaves yuv no longer referring to the local smallLuma.
    yuvImage.m_pLuma = &yuvImage.m_luma;
    EXPECT_EQ(RunVignetting(s, *yuv, *yuvDst, 1), 1);
}

} // namespace
