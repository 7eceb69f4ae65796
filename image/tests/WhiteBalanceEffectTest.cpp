// White balance effect: chromaticity of temperatures, multipliers from
// temperatures, tints and neutral colours, the tables, rebuilding only on
// change, band counts, in-place use, stop and refused runs.

#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectWhiteBalance.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Event.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using image_test::Px;
using Muls = std::array<float, 3>;

// Gathers the three public multipliers in R, G, B order, so a whole set can be compared with one
// EXPECT_EQ.
Muls Multipliers(const CAImageEffectWhiteBalance& effect)
{
    return { effect.fMulR, effect.fMulG, effect.fMulB };
}

TEST(WhiteBalanceEffectTest, ChromaticityInterpolatesTheTemperatureTable)
{
    struct SCase {
        const char* szName;
        int32_t nKelvin;
        float fTint;
        float x, y;
    };
    // The tint weight is |tint| / 4, so the half-magenta case at 0.5 moves 0.125 of the way from
    // the 2000 K point toward the magenta point.
    const SCase cases[] = {
        { "table row", 6500, 0.0f, 0.312779f, 0.329183f },
        { "first row", 2000, 0.0f, 0.52669f, 0.41331f },
        { "half way from 6500 to 6900", 6700, 0.0f, 0.3097585f, 0.3261285f },
        { "a tenth of the way from 4000 to 4100", 4010, 0.0f, 0.3819037f, 0.3835067f },
        // Below the table the first two rows go on: one step below 2000.
        { "1895 extends the first rows", 1895, 0.0f, 0.53797f, 0.41197f },
        // From 11000 K up the 11000 K point; from 99000 K on the table would
        // be read past its end.
        { "11000", 11000, 0.0f, 0.273748f, 0.285843f },
        { "50000", 50000, 0.0f, 0.273748f, 0.285843f },
        { "99000", 99000, 0.0f, 0.273748f, 0.285843f },
        { "INT32_MAX", INT32_MAX, 0.0f, 0.273748f, 0.285843f },
        // A tint of +-1 moves a quarter of the way to magenta or green.
        { "magenta", 6500, 1.0f, 0.75f * 0.312779f + 0.25f * 0.320938f, 0.75f * 0.329183f + 0.25f * 0.15419f },
        { "green", 6500, -1.0f, 0.75f * 0.312779f + 0.25f * 0.3f, 0.75f * 0.329183f + 0.25f * 0.6f },
        { "half magenta", 2000, 0.5f, 0.875f * 0.52669f + 0.125f * 0.320938f, 0.875f * 0.41331f + 0.125f * 0.15419f },
    };
    for (const SCase& c : cases) {
        // x and y start at 0, so a call that left them unwritten would fail most cases.
        float x = 0, y = 0;
        TemperatureToChromaticity(c.nKelvin, c.fTint, x, y);
        // EXPECT_FLOAT_EQ allows a few units in the last place, since the expected blends are
        // themselves computed in float.
        EXPECT_FLOAT_EQ(c.x, x) << c.szName;
        EXPECT_FLOAT_EQ(c.y, y) << c.szName;
    }
    // Far below the table: extrapolated, finite.
    float x = 0, y = 0;
    // No exact value is pinned for INT32_MIN; the test only requires the extrapolation to give
    // finite numbers.
    TemperatureToChromaticity(INT32_MIN, 0.0f, x, y);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

TEST(WhiteBalanceEffectTest, MultipliersFromTemperatureAndTint)
{
    // Single-precision results, exact.
    struct SCase {
        int32_t nKelvin, nTint;
        Muls muls; // R, G, B
    };
    const SCase cases[] = {
        { 6500, 0, { 0.999681771f, 1.00008905f, 1.00037718f } },
        { 2000, 0, { 0.45044747f, 1.75689793f, 54.1822624f } },
        { 3077, 0, { 0.606741965f, 1.2346704f, 3.58789945f } },
        { 5000, 0, { 0.855695248f, 1.0318979f, 1.39497697f } },
        { 11000, 0, { 1.25349283f, 0.989853263f, 0.676761687f } },
        // Beyond the table: the 11000 K point.
        { 99000, 0, { 1.25349283f, 0.989853263f, 0.676761687f } },
        { 150000, 0, { 1.25349283f, 0.989853263f, 0.676761687f } },
        // The tint is in thousandths (the user interface uses -500..500).
        { 5000, 500, { 0.787046969f, 1.12328291f, 1.16894865f } },
        { 5000, -500, { 1.02245474f, 0.918388367f, 1.66658425f } },
        { 6500, 1000, { 0.791802883f, 1.22680438f, 0.792206466f } },
        { 6500, -1000, { 1.49833858f, 0.810334146f, 1.49895346f } },
        // Below about 1906 K the illuminant has no blue left: its multiplier
        // is 0, never negative.
        { 1906, 0, { 0.437335104f, 1.85584188f, 7508.07080f } },
        { 1905, 0, { 0.437200695f, 1.85694575f, 0.0f } },
        { 1500, 0, { 0.390108347f, 2.42343593f, 0.0f } },
        // Reached by the highlight balance (2000 + 2000 - 6500).
        { -2500, 0, { 0.217269689f, 0.0f, 0.0f } },
    };
    // Each case uses a fresh effect, so no earlier multipliers or change flag carry over.
    for (const SCase& c : cases) {
        CAImageEffectWhiteBalance effect;
        effect.SetTemperature(c.nKelvin, c.nTint);
        const Muls muls = Multipliers(effect);
        // EXPECT_EQ compares the floats exactly, so even a last-bit difference in any channel
        // fails.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(c.muls[k], muls[k]) << c.nKelvin << " K, tint " << c.nTint << ", channel " << k;
    }
    // 6500 K is neutral within 0.1 %.
    CAImageEffectWhiteBalance effect;
    // None of the 6500 K values above is exactly 1, hence the tolerance.
    effect.SetTemperature(6500, 0);
    for (float fMul : Multipliers(effect))
        EXPECT_NEAR(1.0f, fMul, 0.001f);
}

TEST(WhiteBalanceEffectTest, DegenerateTintsGiveNoNegativeOrUndefinedMultipliers)
{
    // These are the multipliers that SetNeutralColor(1, 2, 3) leaves, as
    // MultipliersFromNeutralColor asserts.
    const Muls start = { 1.81500006f, 0.907500029f, 0.605000019f };
    // Tints far beyond the user interface's range: 7366 at 6036 K and 8020 at
    // 8181 K drive the chromaticity's y to exactly 0; the multipliers stay.
    for (auto [nKelvin, nTint] : { std::pair { 6036, 7366 }, std::pair { 8181, 8020 } }) {
        CAImageEffectWhiteBalance effect;
        effect.SetNeutralColor(1.0f, 2.0f, 3.0f);
        // Clearing the flag by hand makes any write by SetTemperature visible.
        effect.bChanged = false;
        effect.SetTemperature(nKelvin, nTint);
        EXPECT_EQ(start, Multipliers(effect)) << nKelvin << " K, tint " << nTint;
        // The degenerate point leaves the flag clear, so no table rebuild would follow.
        EXPECT_FALSE(effect.bChanged);
    }
    for (int32_t nTint : { 7000, 8000, 100000, -100000, INT32_MAX, INT32_MIN }) {
        CAImageEffectWhiteBalance effect;
        effect.SetTemperature(6500, nTint);
        // A NaN also fails >= 0, so this check rejects undefined multipliers as well as negative
        // ones.
        for (float fMul : Multipliers(effect))
            EXPECT_TRUE(fMul >= 0.0f) << nTint;
    }
}

TEST(WhiteBalanceEffectTest, MultipliersFromNeutralColor)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct SCase {
        const char* szName;
        float r, g, b;
        Muls muls;
    };
    // Start: 1, 2, 3 gives L = 2.178 (0.299 + 1.174 + 0.342).
    const Muls start = { 1.81500006f, 0.907500029f, 0.605000019f };
    const SCase cases[] = {
        { "grey", 255.0f, 255.0f, 255.0f, { 1.0f, 1.0f, 1.0f } },
        // L = 59.8 + 58.7 + 5.7 = 124.2.
        { "orange", 200.0f, 100.0f, 50.0f, { 0.620999992f, 1.24199998f, 2.48399997f } },
        { "red 0", 0.0f, 100.0f, 50.0f, start },
        { "green 0", 200.0f, 0.0f, 50.0f, start },
        { "blue 0", 200.0f, 100.0f, 0.0f, start },
        { "NaN", fNaN, 100.0f, 50.0f, start },
        { "infinite", std::numeric_limits<float>::infinity(), 100.0f, 50.0f, start },
        // L = -0.299 + 0.587 + 0.114 = 0.402: red gets 0, never negative.
        { "negative red", -1.0f, 1.0f, 1.0f, { 0.0f, 0.402f, 0.402f } },
        // L = 0 is taken as 1.
        { "zero luma", -11.0f, -1.0f, 34.0f, { 0.0f, 0.0f, 1.0f / 34 } },
    };
    // Each case starts from the 1, 2, 3 multipliers, so an ignored call shows up as start.
    for (const SCase& c : cases) {
        CAImageEffectWhiteBalance effect;
        effect.SetNeutralColor(1.0f, 2.0f, 3.0f);
        ASSERT_EQ(start, Multipliers(effect));
        // Most expectations fit L / c per channel, with negative results given as 0. For example,
        // orange gives 124.2 / 200 = 0.621, and zero luma taken as 1 gives blue 1 / 34.
        effect.SetNeutralColor(c.r, c.g, c.b);
        const Muls muls = Multipliers(effect);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(c.muls[k], muls[k]) << c.szName << ", channel " << k;
    }
}

// The own tables after Prepare with the given multipliers.
struct STables {
    std::vector<uint16_t> r, g, b;
};

// Sets the multipliers directly, without SetTemperature, and has BuildLUT fill the own tables by
// passing null pointers. It then copies the tables out; bChanged must be clear afterwards.
STables BuildTables(float fR, float fG, float fB)
{
    CAImageEffectWhiteBalance effect;
    effect.fMulR = fR;
    effect.fMulG = fG;
    effect.fMulB = fB;
    EXPECT_TRUE(effect.BuildLUT(nullptr, nullptr, nullptr));
    EXPECT_FALSE(effect.bChanged);
    return { { effect.m_LutR.begin(), effect.m_LutR.end() }, { effect.m_LutG.begin(), effect.m_LutG.end() },
        { effect.m_LutB.begin(), effect.m_LutB.end() } };
}

TEST(WhiteBalanceEffectTest, TablesScaleAndClamp)
{
    const float fInf = std::numeric_limits<float>::infinity();
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    // Multiplier 2: 40000 clamps, 1000 doubles; 0.5 truncates.
    STables t = BuildTables(2.0f, 0.5f, 1.0f);
    EXPECT_EQ(65535, t.r[40000]);
    EXPECT_EQ(2000, t.r[1000]);
    EXPECT_EQ(65534, t.r[32767]);
    EXPECT_EQ(65535, t.r[32768]);
    EXPECT_EQ(500, t.g[1001]);
    EXPECT_EQ(32767, t.g[65535]);
    EXPECT_EQ(12345, t.b[12345]);

    // All three exactly 1: the identity.
    t = BuildTables(1.0f, 1.0f, 1.0f);
    // Multipliers of exactly 1 must map every index to itself, with no rounding drift.
    for (uint32_t i = 0; i < kLutSize; ++i)
        ASSERT_TRUE(t.r[i] == i && t.g[i] == i && t.b[i] == i) << i;

    // Products beyond 32 bits saturate instead of wrapping; negative
    // products give 65535, NaN 0; 0 * infinity is NaN.
    t = BuildTables(1e6f, -1.0f, fInf);
    EXPECT_EQ(0, t.r[0]);
    EXPECT_EQ(65535, t.r[1]);
    EXPECT_EQ(65535, t.r[65535]);
    EXPECT_EQ(0, t.g[0]);
    EXPECT_EQ(65535, t.g[1]);
    EXPECT_EQ(65535, t.g[65535]);
    EXPECT_EQ(0, t.b[0]);
    EXPECT_EQ(65535, t.b[1]);
    t = BuildTables(fNaN, 0.0f, 1e-6f);
    EXPECT_EQ(std::vector<uint16_t>(kLutSize, 0), t.r);
    EXPECT_EQ(std::vector<uint16_t>(kLutSize, 0), t.g);
    // 1e-6 * 65535 is below 1, so even the top blue entry truncates to 0.
    EXPECT_EQ(0, t.b[65535]);
}

TEST(WhiteBalanceEffectTest, NeutralColorRunsThroughTheTables)
{
    // Multipliers 0.621, 1.242 and 2.484 (L = 124.2); R, G, B per pixel.
    struct SCase {
        Px in, out;
    };
    // Each output channel is the input times its multiplier, truncated. 52763 * 1.242 is about
    // 65531.6, just under the cap, while 30000 * 2.484 = 74520 clamps to 65535 and 65535 * 0.621
    // gives 40697.
    const SCase cases[] = {
        { { 10000, 30000, 1000 }, { 6210, 37260, 2484 } },
        { { 1000, 10000, 10000 }, { 621, 12420, 24840 } },
        { { 30000, 52763, 30000 }, { 18630, 65531, 65535 } },
        { { 65535, 65535, 65535 }, { 40697, 65535, 65535 } },
        { { 0, 0, 0 }, { 0, 0, 0 } },
    };
    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT }) {
        // The cases sit side by side in one row, one pixel each, and x picks the case.
        auto image = image_test::MakeFixture(
            nKind, static_cast<uint32_t>(std::size(cases)), 1, [&](uint32_t x, uint32_t) { return cases[x].in; });
        CAImageEffectWhiteBalance effect;
        effect.SetNeutralColor(200.0f, 100.0f, 50.0f);
        // Source and destination are the same image, so the run is in place, with one band and no
        // progress task.
        ASSERT_EQ(1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
        for (uint32_t x = 0; x < std::size(cases); ++x)
            EXPECT_EQ(cases[x].out, image_test::ReadPixel(*image, x, 0)) << image_test::KindName(nKind) << " " << x;
    }
}

TEST(WhiteBalanceEffectTest, TablesAreRebuiltOnlyWhenAMultiplierChanged)
{
    auto image = image_test::MakeFixture(IMAGE_KIND_RGB16, 1, 1, [](uint32_t, uint32_t) {
        return Px { 100, 100, 100 };
    });
    CAImageEffectWhiteBalance effect;
    // A new effect starts marked as changed, so its first Run builds the tables.
    EXPECT_TRUE(effect.bChanged);
    effect.SetTemperature(5000, 0);
    ASSERT_EQ(1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
    EXPECT_FALSE(effect.bChanged);
    // At 5000 K the multipliers 0.8557, 1.0319 and 1.3950 turn 100 into 85, 103 and 139.
    EXPECT_EQ((Px { 85, 103, 139 }), image_test::ReadPixel(*image, 0, 0));

    // The same temperature again: the (marked) tables stay.
    effect.m_LutR[85] = 7;
    effect.SetTemperature(5000, 0);
    EXPECT_FALSE(effect.bChanged);
    ASSERT_EQ(1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
    EXPECT_EQ(7, image_test::ReadPixel(*image, 0, 0)[0]);

    // Another temperature, or a neutral colour, rebuilds them.
    effect.SetTemperature(5400, 0);
    EXPECT_TRUE(effect.bChanged);
    ASSERT_EQ(1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
    EXPECT_FALSE(effect.bChanged);
    effect.SetNeutralColor(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(effect.bChanged);
    // No Run came between the two SetNeutralColor calls, so the flag is still set from the first
    // call, and a zero channel keeps it set.
    effect.SetNeutralColor(0.0f, 1.0f, 1.0f);
    EXPECT_TRUE(effect.bChanged);
}

TEST(WhiteBalanceEffectTest, TablesBuiltForACallerLeaveTheOwnTablesToBeRebuilt)
{
    CAImageEffectWhiteBalance effect;
    effect.SetNeutralColor(200.0f, 100.0f, 50.0f);
    std::vector<uint16_t> r(kLutSize), b(kLutSize);
    // The caller passes tables for red and blue but none for green. Green therefore goes into the
    // own table, while the own red table stays as constructed.
    ASSERT_TRUE(effect.BuildLUT(r.data(), nullptr, b.data()));
    EXPECT_EQ(6210, r[10000]);
    EXPECT_EQ(24840, b[10000]);
    // The own green table was filled, the own red one not.
    EXPECT_EQ(12420, effect.m_LutG[10000]);
    EXPECT_EQ(0, effect.m_LutR[10000]);
    // With the own tables incomplete, the flag stays set, so the Run below rebuilds all three
    // tables and gives the full neutral-colour result.
    EXPECT_TRUE(effect.bChanged);

    auto image = image_test::MakeFixture(IMAGE_KIND_RGB16, 1, 1, [](uint32_t, uint32_t) {
        return Px { 10000, 10000, 10000 };
    });
    ASSERT_EQ(1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
    EXPECT_EQ((Px { 6210, 12420, 24840 }), image_test::ReadPixel(*image, 0, 0));
}

// 37 x 23, every sample different.
std::unique_ptr<CAImage> MakeSource(uint32_t nKind = IMAGE_KIND_RGB16, uint32_t nWidth = 37, uint32_t nHeight = 23)
{
    return image_test::MakeFixture(nKind, nWidth, nHeight, [](uint32_t x, uint32_t y) {
        auto s = [&](uint32_t c) {
            // The arithmetic is unsigned and wraps modulo 2^32; shifting right by 16 keeps the top
            // 16 bits, so each sample lies in 0..65535.
            return static_cast<int32_t>((x * 1777u + y * 40503u + c * 21011u) * 2654435761u >> 16);
        };
        return Px { s(0), s(1), s(2) };
    });
}

TEST(WhiteBalanceEffectTest, BandCountsAndInPlaceGiveIdenticalPixels)
{
    const auto source = MakeSource();
    for (int32_t nKelvin : { 3077, 9000 }) {
        CAImageEffectWhiteBalance effect;
        effect.SetTemperature(nKelvin, 250);
        auto reference = MakeSource();
        // The one-band result, written into a second copy of the source, is the reference. It must
        // differ from the source for the comparisons to mean anything.
        ASSERT_EQ(1, effect.Run(source.get(), nullptr, nullptr, reference.get(), nullptr, false, true, 1));
        const uint64_t nReference = image_test::HashNominalRows(*reference);
        EXPECT_NE(image_test::HashNominalRows(*source), nReference) << nKelvin;
        // The helper gets a factory for fresh copies and the row hash, and labels its failures
        // with the temperature.
        ExpectSameForEveryBandCount<uint64_t>(
            effect, *source, *reference, [] { return MakeSource(); }, image_test::HashNominalRows,
            std::to_string(nKelvin));
    }
}

TEST(WhiteBalanceEffectTest, StopReturnsZero)
{
    // 2001 pixels wide: the stop test comes on every row.
    const uint32_t nWidth = 2001, nHeight = 12;
    const auto source = MakeSource(IMAGE_KIND_RGB16, nWidth, nHeight);
    for (int32_t nStopBand : { 0, 1, 2 }) {
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        CStopAtBand<CAImageEffectWhiteBalance> effect;
        effect.SetTemperature(3000, 0);
        effect.m_nStopBand = nStopBand;
        auto out = MakeSource(IMAGE_KIND_RGB16, nWidth, nHeight);
        // Three bands over 12 rows; Run must return 0 whichever band stops.
        EXPECT_EQ(0, effect.Run(source.get(), nullptr, nullptr, out.get(), &task, true, true, 3)) << nStopBand;
        // The stopping band wrote none of its rows (4 rows a band).
        const uint32_t nRow = static_cast<uint32_t>(nStopBand) * 4;
        for (uint32_t x = 0; x < nWidth; x += 100)
            ASSERT_EQ(image_test::ReadPixel(*source, x, nRow), image_test::ReadPixel(*out, x, nRow)) << nStopBand;
    }
}

TEST(WhiteBalanceEffectTest, UnsetMultipliersAndUnsuitableImagesAreRefused)
{
    auto rgb16 = MakeSource(IMAGE_KIND_RGB16, 8, 8);
    auto small = MakeSource(IMAGE_KIND_RGB16, 7, 8);
    auto mt = MakeSource(IMAGE_KIND_RGB16_MT, 8, 8);
    auto rgb8 = image_test::MakeFixture(IMAGE_KIND_RGB8, 8, 8, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    const uint64_t nBefore = image_test::HashNominalRows(*rgb16);
    struct SCase {
        const char* szName;
        CAImage* pSrc;
        CAImage* pDst;
        bool bSet;
    };
    const SCase cases[] = {
        { "multipliers unset", rgb16.get(), rgb16.get(), false },
        { "no source", nullptr, rgb16.get(), true },
        { "no destination", rgb16.get(), nullptr, true },
        { "8-bit image", rgb8.get(), rgb8.get(), true },
        { "layouts differ", mt.get(), rgb16.get(), true },
        { "destination too small", rgb16.get(), small.get(), true },
    };
    for (const SCase& c : cases) {
        CAImageEffectWhiteBalance effect;
        // A new effect has fMulR at -1, meaning the multipliers are unset, and m_nStrength at
        // 0xFFFF before any setter runs.
        EXPECT_EQ(-1.0f, effect.fMulR);
        EXPECT_EQ(0xFFFF, effect.m_nStrength);
        // Only the first case skips SetTemperature, so it tests the unset multipliers on their
        // own.
        if (c.bSet)
            effect.SetTemperature(4000, 0);
        EXPECT_EQ(-1, effect.Run(c.pSrc, nullptr, nullptr, c.pDst, nullptr, false, true, 1)) << c.szName;
    }
    // The hash is unchanged, so no refused run wrote into rgb16, not even the in-place case with
    // unset multipliers.
    EXPECT_EQ(nBefore, image_test::HashNominalRows(*rgb16));
}

} // namespace
