// Tone-table builders, the table effects on bands of rows, and the curve
// point lists with their archive form.

#include "image/colour/CControlPointsArray.h"
#include "image/colour/CRGBArray.h"
#include "image/colour/LutBuilders.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectBias.h"
#include "image/effects/CAImageEffectContrastOverlay.h"
#include "image/effects/CAImageEffectExposure.h"
#include "image/effects/CAImageEffectGamma.h"
#include "image/effects/CAImageEffectHistogram.h"
#include "image/effects/CAImageEffectLUT.h"
#include "image/effects/CAImageEffectLevels.h"
#include "image/effects/CAImageEffectRGB.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/pixels/CAImageRGB8.h"
#include "platform/Archive.h"
#include "platform/Event.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Table = std::vector<uint16_t>;

// Runs one table builder over a fresh vector of kLutSize entries and returns it, so each case gets
// its own table and nothing carries over between cases.
Table Build(const std::function<void(uint16_t*)>& fnBuild)
{
    // Every entry starts at 0xBEEF, so an entry the builder skipped still holds the fill value;
    // HostileFloatsGiveSaturatedTables looks for exactly that.
    Table t(kLutSize, 0xBEEF);
    fnBuild(t.data());
    return t;
}

CRGBArray Curve(std::initializer_list<RGBPoint> points)
{
    return CRGBArray(points);
}

// Plots the curve with the given gamma into a new table. The BuildCurve result is checked here, so
// the curve needs at least one point; an empty one is refused.
Table CurveTable(const CRGBArray& curve, int32_t nGamma)
{
    return Build([&](uint16_t* p) { EXPECT_TRUE(curve.BuildCurve(p, nGamma)); });
}

// ---------------------------------------------------------------------------
// Builders

struct SEntryCase {
    const char* szName;
    std::function<void(uint16_t*)> fnBuild;
    // Pairs of table index and the exact entry expected there. Only these entries are checked;
    // whole-table properties are left to the later tests.
    std::vector<std::pair<uint32_t, int32_t>> entries;
};

TEST(LutBuildersTest, EdgeValuesAndWorkedExamples)
{
    // Worked examples. Exposure 10 at 65535 is floor((1 - e^-1.8) * 1.17 * 65535) = floor(64001.5)
    // = 64001. Levels 1000..2000 at 1500 is 500 / 1000 of 65535, truncated to 32767. Inverse gamma
    // 2 at 32768 is 65535 - floor((1 - x)^2 * 65535) = 65535 - 16383 = 49152. Levels
    // INT32_MIN..INT32_MAX at 0 is 2^31 / (2^32 - 1) of 65535, about 32767.5, so the span is
    // handled without 32-bit overflow.
    const SEntryCase cases[] = {
        { "exposure 10 ends", [](uint16_t* t) { BuildExposureTable(t, 10); }, { { 0, 0 }, { 65535, 64001 } } },
        { "exposure 20 ends", [](uint16_t* t) { BuildExposureTable(t, 20); }, { { 0, 0 }, { 65535, 64334 } } },
        { "exposure 30 ends", [](uint16_t* t) { BuildExposureTable(t, 30); }, { { 0, 0 }, { 65535, 65372 } } },
        { "gamma 0: 0 but the last", [](uint16_t* t) { BuildGammaTable(t, 0.0f, false); },
            { { 0, 0 }, { 1, 0 }, { 65534, 0 }, { 65535, 65535 } } },
        { "inverse gamma 2 ends", [](uint16_t* t) { BuildGammaTable(t, 2.0f, true); },
            { { 0, 0 }, { 32768, 49152 }, { 65535, 65535 } } },
        { "levels 1000..2000", [](uint16_t* t) { BuildLevelsTable(t, 1000, 2000); },
            { { 0, 0 }, { 999, 0 }, { 1000, 0 }, { 1500, 32767 }, { 2000, 65535 }, { 65535, 65535 } } },
        { "levels black = white", [](uint16_t* t) { BuildLevelsTable(t, 30000, 30000); },
            { { 0, 0 }, { 29999, 0 }, { 30000, 0 }, { 30001, 65535 }, { 65535, 65535 } } },
        { "levels from hostile ints", [](uint16_t* t) { BuildLevelsTable(t, INT32_MIN, INT32_MAX); },
            { { 0, 32767 } } },
        { "bias ends", [](uint16_t* t) { BuildBiasTable(t, 0.8f); }, { { 0, 0 }, { 65535, 65535 } } },
        { "contrast +100", [](uint16_t* t) { BuildContrastOverlayTable(t, 100); },
            { { 0, 0 }, { 16384, 8192 }, { 49152, 57344 }, { 65535, 65535 } } },
        { "contrast -100", [](uint16_t* t) { BuildContrastOverlayTable(t, -100); }, { { 16384, 24575 } } },
        { "contrast +50", [](uint16_t* t) { BuildContrastOverlayTable(t, 50); }, { { 16384, 12288 } } },
        { "contrast beyond -100 saturates", [](uint16_t* t) { BuildContrastOverlayTable(t, INT32_MIN); },
            { { 0, 0 }, { 16384, 65535 }, { 49152, 0 }, { 65535, 65535 } } },
        { "histogram curve +100", [](uint16_t* t) { BuildHistogramTable(t, 0, 65535, 100, 0); },
            { { 0, 0 }, { 16383, 16383 }, { 32767, 44426 }, { 65535, 65535 } } },
        { "histogram curve -100", [](uint16_t* t) { BuildHistogramTable(t, 0, 65535, -100, 0); },
            { { 32767, 23264 } } },
        { "histogram curve +50", [](uint16_t* t) { BuildHistogramTable(t, 0, 65535, 50, 0); }, { { 32767, 38596 } } },
        { "histogram curve then levels", [](uint16_t* t) { BuildHistogramTable(t, 10000, 50000, 100, 0); },
            { { 0, 0 }, { 32767, 56402 }, { 65535, 65535 } } },
        { "curve of one point (0.5, 0.3)",
            [](uint16_t* t) {
                // A single point gives a flat curve at its y: 0.3 * 65535 = 19660.5, truncated to
                // 19660 at both ends and the middle.
                Curve({ { 0.5f, 0.3f } }).BuildCurve(t, 100);
            },
            { { 0, 19660 }, { 32767, 19660 }, { 65535, 19660 } } },
        { "curve points outside 0..1",
            [](uint16_t* t) {
                // Points far outside 0..1 still give a table pinned to 0 and 65535 at its ends.
                Curve({ { -3.0f, 0.0f }, { 7.0f, 1.0f } }).BuildCurve(t, 100);
            },
            { { 0, 0 }, { 65535, 65535 } } },
    };
    // Each case gets a freshly built table, and a mismatch reports the case name and the index.
    for (const SEntryCase& c : cases) {
        const Table t = Build(c.fnBuild);
        for (const auto& [nIndex, nValue] : c.entries)
            EXPECT_EQ(nValue, t[nIndex]) << c.szName << " at " << nIndex;
    }
}

TEST(LutBuildersTest, NeutralParametersGiveTheIdentity)
{
    // Each builder here must reproduce i at every index i. Exposure codes 5 and 99 return false
    // but still write the identity, while code 0 returns true.
    const std::pair<const char*, std::function<void(uint16_t*)>> cases[] = {
        { "exposure 0", [](uint16_t* t) { EXPECT_TRUE(BuildExposureTable(t, 0)); } },
        // Codes outside the list: identity instead of whatever was there.
        { "exposure 5", [](uint16_t* t) { EXPECT_FALSE(BuildExposureTable(t, 5)); } },
        { "exposure 99", [](uint16_t* t) { EXPECT_FALSE(BuildExposureTable(t, 99)); } },
        { "contrast 0", [](uint16_t* t) { BuildContrastOverlayTable(t, 0); } },
        { "levels 0 65535", [](uint16_t* t) { BuildLevelsTable(t, 0, 65535); } },
        { "histogram 0 65535 no curve", [](uint16_t* t) { BuildHistogramTable(t, 0, 65535, 0, 0); } },
    };
    for (const auto& [szName, fnBuild] : cases) {
        const Table t = Build(fnBuild);
        // ASSERT stops at the first wrong entry, so a broken table gives one failure instead of up
        // to 65536.
        for (uint32_t i = 0; i < kLutSize; ++i)
            ASSERT_EQ(i, t[i]) << szName << " at " << i;
    }
}

TEST(LutBuildersTest, AccumulatedStepsStayWithinOneUnitBelowTheDiagonal)
{
    // Both tables step along the diagonal and may lose a unit through rounding; the test pins each
    // entry to exactly i or i - 1.
    const std::pair<const char*, Table> cases[] = {
        { "curve (0,0) (1,1)", CurveTable(Curve({ { 0.0f, 0.0f }, { 1.0f, 1.0f } }), 100) },
        // A contrast curve of 0 percent is the diagonal, plotted the same way.
        { "histogram curve 0, curve2 5", Build([](uint16_t* t) { BuildHistogramTable(t, 0, 65535, 0, 5); }) },
    };
    for (const auto& [szName, t] : cases) {
        EXPECT_EQ(65535, t[65535]) << szName;
        uint32_t nBelow = 0;
        for (uint32_t i = 0; i < kLutSize; ++i) {
            // t[i] + 1u is unsigned arithmetic, so at i = 0 an entry of 65535 does not pass as one
            // below; only i itself or one less matches.
            ASSERT_TRUE(t[i] == i || t[i] + 1u == i) << szName << " at " << i << ": " << t[i];
            nBelow += t[i] + 1u == i;
        }
        // Only the plain curve must fall one below the diagonal for more than half the entries;
        // the histogram case is held only to the one-unit bound.
        if (std::string(szName).starts_with("curve")) {
            EXPECT_GT(nBelow, kLutSize / 2) << szName;
        }
    }
}

// With black equal to white, levels maps each index up to the level to 0 and each index above it
// to 65535. The histogram stretch, with a curve on top, must still give only those two values.
TEST(LutBuildersTest, EqualLevelsGiveOnlyBlackAndWhite)
{
    for (int32_t nLevel : { 0, 1, 40000, 65535 }) {
        const Table levels = Build([&](uint16_t* t) { BuildLevelsTable(t, nLevel, nLevel); });
        const Table stretch = Build([&](uint16_t* t) { BuildHistogramTable(t, nLevel, nLevel, 30, 0); });
        for (uint32_t i = 0; i < kLutSize; ++i) {
            // The cast to int64_t keeps the comparison signed, so i and nLevel compare as numbers
            // rather than through an unsigned conversion.
            ASSERT_EQ(static_cast<int64_t>(i) <= nLevel ? 0 : 65535, levels[i]) << nLevel << " at " << i;
            ASSERT_TRUE(stretch[i] == 0 || stretch[i] == 65535) << nLevel << " at " << i;
        }
    }
}

TEST(LutBuildersTest, DarkeningExposureTablesInvertTheirCurveAndNeverDecrease)
{
    struct SCase {
        int32_t nCode;
        double fSlope, fScale, fValueScale;
    };
    // Each case pairs a darkening code with the slope and scale of the brightening curve it
    // inverts, and the factor by which its output falls short of full range.
    for (const SCase& c : { SCase { -10, 1.8, 1.17, 230.0 / 255 }, SCase { -20, 3.0, 1.0, 192.0 / 255 } }) {
        const Table t = Build([&](uint16_t* p) { EXPECT_TRUE(BuildExposureTable(p, c.nCode)); });
        EXPECT_EQ(0, t[0]) << c.nCode;
        // Darkening tables must not decrease: each entry is at least the one before.
        for (uint32_t i = 1; i < kLutSize; ++i)
            ASSERT_GE(t[i], t[i - 1]) << c.nCode << " at " << i;
        // T[f(i)] is about i scaled: the forward curve is inverted.
        for (uint32_t i = 0; i < kLutSize; i += 97) {
            const double x = i / 65535.0;
            // nAt is the forward curve f(i) as a table index. The darkening table read there must
            // give back about i * fValueScale, within 8 units. For code -20 at i = 65535, f is 1 -
            // e^-3, about 0.95, and the entry must be near 65535 * 192 / 255 = 49344.
            const auto nAt = static_cast<uint32_t>((1 - std::exp(-c.fSlope * x)) * c.fScale * 65535);
            EXPECT_NEAR(i * c.fValueScale, t[nAt], 8.0) << c.nCode << " at " << i;
        }
    }
}

// Every 13th entry is checked against its closed-form curve, within one unit for rounding.
TEST(LutBuildersTest, CurvesFollowTheirFormulasWithinOneUnit)
{
    // Expected entries from the formulas in double precision, x = i / 65535.
    auto down = [](double y) { return std::floor(y * 65535); };
    struct SCase {
        const char* szName;
        std::function<void(uint16_t*)> fnBuild;
        std::function<double(double)> fnEntry;
    };
    // Inverse gamma g applies the exponent 1 / ((1 - g) * 0.5 + 1) to the mirrored input: for g =
    // 1.6 that is 1 / 0.7, and for g = 3 the denominator reaches 0. Bias b raises x to log(b) /
    // log(0.5), so bias 0.5 is the identity.
    const SCase cases[] = {
        { "exposure 10", [](uint16_t* t) { BuildExposureTable(t, 10); },
            [=](double x) { return down((1 - std::exp(-1.8 * x)) * 1.17); } },
        { "exposure 30", [](uint16_t* t) { BuildExposureTable(t, 30); },
            [=](double x) { return down(1 - std::exp(-6 * x)); } },
        { "gamma 2.2", [](uint16_t* t) { BuildGammaTable(t, 2.2f, false); },
            [=](double x) { return down(std::pow(x, 1 / 2.2)); } },
        // Below 1 the inverse flag is ignored.
        { "gamma 0.5 inverse", [](uint16_t* t) { BuildGammaTable(t, 0.5f, true); },
            [=](double x) { return down(x * x); } },
        { "inverse gamma 1.6", [](uint16_t* t) { BuildGammaTable(t, 1.6f, true); },
            [=](double x) { return 65535 - down(std::pow(1 - x, 1 / ((1 - 1.6) * 0.5 + 1))); } },
        { "bias 0.5", [](uint16_t* t) { BuildBiasTable(t, 0.5f); }, [=](double x) { return down(x); } },
        { "bias 0.75", [](uint16_t* t) { BuildBiasTable(t, 0.75f); },
            [=](double x) { return down(std::pow(x, std::log(0.75) / std::log(0.5))); } },
    };
    // fnEntry gets x = i / 65535 in double precision while the table holds integers, hence the
    // tolerance of one.
    for (const SCase& c : cases) {
        const Table t = Build(c.fnBuild);
        for (uint32_t i = 0; i < kLutSize; i += 13)
            ASSERT_NEAR(c.fnEntry(i / 65535.0), t[i], 1.0) << c.szName << " at " << i;
    }
}

TEST(LutBuildersTest, HostileFloatsGiveSaturatedTables)
{
    // Each case feeds a value that makes the formula undefined or infinite: NaN, a negative gamma
    // or bias, a zero exponent denominator, or the most negative curve strength.
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    const std::pair<const char*, std::function<void(uint16_t*)>> cases[] = {
        { "gamma NaN", [&](uint16_t* t) { BuildGammaTable(t, fNaN, false); } },
        { "gamma -1", [](uint16_t* t) { BuildGammaTable(t, -1.0f, false); } },
        { "inverse gamma 3 (exponent 1/0)", [](uint16_t* t) { BuildGammaTable(t, 3.0f, true); } },
        { "bias 0", [](uint16_t* t) { BuildBiasTable(t, 0.0f); } },
        { "bias -1", [](uint16_t* t) { BuildBiasTable(t, -1.0f); } },
        { "histogram curve INT_MIN", [](uint16_t* t) { BuildHistogramTable(t, 0, 65535, INT32_MIN, 0); } },
        { "curve NaN points",
            [&](uint16_t* t) {
                Curve({ { fNaN, fNaN }, { 0.5f, fNaN } }).BuildCurve(t, 0);
            } },
    };
    // Every entry written (none left at the fill value) and nothing beyond
    // the table touched (the sanitizer watches).
    for (const auto& [szName, fnBuild] : cases) {
        // Built here instead of through Build, so the fill value is checked right after this
        // builder writes.
        Table t(kLutSize, 0xBEEF);
        fnBuild(t.data());
        for (uint32_t i = 0; i < kLutSize; ++i)
            ASSERT_NE(0xBEEF, t[i]) << szName << " at " << i;
    }
}

TEST(LutBuildersTest, EmptyCurveIsRefusedAndLeavesTheTable)
{
    // With the fill value 7, the test can see that a refused empty curve writes no entry.
    Table t(kLutSize, 7);
    // A default CRGBArray has no points, and BuildCurve returns false for it.
    EXPECT_FALSE(CRGBArray().BuildCurve(t.data(), 100));
    EXPECT_EQ(Table(kLutSize, 7), t);
}

// ---------------------------------------------------------------------------
// Effects on images

constexpr uint32_t kW = 37, kH = 23;

// Mixes position and channel into a 16-bit sample, so neighbouring samples, rows and channels get
// unrelated values and a swapped row or channel shows up in the comparisons.
uint16_t PatternSample(uint32_t x, uint32_t y, uint32_t c)
{
    return static_cast<uint16_t>((x * 1777u + y * 40503u + c * 21011u) * 2654435761u >> 16);
}

// Allocates a 16-bit image of either layout type and fills its rows with PatternSample. The memset
// first puts 0x5A in every byte of the buffer, so bytes the row loop does not write still hold a
// known value.
template <class I> std::unique_ptr<I> MakeRGB16(uint32_t nWidth, uint32_t nHeight)
{
    auto p = std::make_unique<I>();
    EXPECT_TRUE(p->Allocate(nWidth, nHeight));
    std::memset(p->m_pData, 0x5A, p->GetBufferSize());
    for (uint32_t y = 0; y < nHeight; ++y) {
        auto* pRow = reinterpret_cast<uint16_t*>(p->GetRow(y));
        for (uint32_t x = 0; x < nWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                pRow[3 * x + c] = PatternSample(x, y, c);
    }
    return p;
}

// Collects the 3 * width samples of each row in order and skips whatever lies between rows, so
// images can be compared sample by sample.
std::vector<uint16_t> Samples(const CAImage& image)
{
    std::vector<uint16_t> v;
    for (uint32_t y = 0; y < image.m_nHeight; ++y) {
        const auto* pRow = reinterpret_cast<const uint16_t*>(image.GetRow(y));
        v.insert(v.end(), pRow, pRow + 3 * image.m_nWidth);
    }
    return v;
}

struct SEffectCase {
    const char* szName;
    // Makes a fresh effect, so each use starts from default parameters and tables not yet built.
    std::function<std::unique_ptr<CAImageEffectLUT_RGB16>()> fnMake;
};

// Tables for the plain base effect: three different curves.
const Table& BaseTable(int c)
{
    // Static, so the tables outlive every effect that EffectCases makes; the base effect keeps
    // only raw pointers into them.
    static const Table tables[3] = {
        Build([](uint16_t* t) { BuildGammaTable(t, 1.8f, false); }),
        Build([](uint16_t* t) { BuildContrastOverlayTable(t, 70); }),
        Build([](uint16_t* t) { BuildLevelsTable(t, 5000, 60000); }),
    };
    return tables[c];
}

std::vector<SEffectCase> EffectCases()
{
    // Base effect with the three shared tables; its two cases differ only in strength. At 65535,
    // each sample goes straight through its table, as BandCountsAndInPlaceGiveIdenticalPixels
    // checks.
    auto base = [](uint16_t nStrength) {
        auto p = std::make_unique<CAImageEffectLUT_RGB16>();
        p->m_pLutR = BaseTable(0).data();
        p->m_pLutG = BaseTable(1).data();
        p->m_pLutB = BaseTable(2).data();
        p->m_nStrength = nStrength;
        return p;
    };
    return {
        { "tables", [=] { return base(65535); } },
        { "tables by luminance", [=] { return base(30000); } },
        { "exposure 10",
            [] {
                auto p = std::make_unique<CAImageEffectExposure>();
                p->m_nExposure = 10;
                return p;
            } },
        { "exposure -20",
            [] {
                auto p = std::make_unique<CAImageEffectExposure>();
                p->m_nExposure = -20;
                return p;
            } },
        { "inverse gamma",
            [] {
                auto p = std::make_unique<CAImageEffectGamma>();
                p->m_fGamma = 1.7f;
                p->m_bInverse = true;
                return p;
            } },
        { "levels",
            [] {
                auto p = std::make_unique<CAImageEffectLevels>();
                p->m_nBlack = 3000;
                p->m_nWhite = 52000;
                return p;
            } },
        { "bias",
            [] {
                auto p = std::make_unique<CAImageEffectBias>();
                p->m_fBias = 0.7f;
                return p;
            } },
        { "histogram",
            [] {
                auto p = std::make_unique<CAImageEffectHistogram>();
                p->m_nBlack = 2000;
                p->m_nWhite = 61000;
                p->m_nCurve = -60;
                return p;
            } },
        { "contrast",
            [] {
                auto p = std::make_unique<CAImageEffectContrastOverlay>();
                p->m_nContrast = 40;
                return p;
            } },
        { "rgb curves",
            [] {
                // Index 0 is the master curve and 1..3 feed the R, G and B tables, as
                // RgbCurvesApplyTheMasterCurveFirst shows; m_nGamma[2] = 150 bends the green
                // curve.
                auto p = std::make_unique<CAImageEffectRGB>();
                p->m_Curves[0] = Curve({ { 0.1f, 0.0f }, { 0.9f, 1.0f } });
                p->m_Curves[1] = Curve({ { 0.0f, 0.2f }, { 1.0f, 1.0f } });
                p->m_Curves[2] = Curve({ { 0.0f, 0.0f }, { 0.5f, 0.7f }, { 1.0f, 1.0f } });
                p->m_Curves[3] = Curve({ { 0.0f, 1.0f }, { 1.0f, 0.0f } });
                p->m_nGamma[2] = 150;
                return p;
            } },
    };
}

TEST(LutEffectsTest, BandCountsAndInPlaceGiveIdenticalPixels)
{
    // One patterned source is shared by all cases and only read.
    const auto source = MakeRGB16<CAImageRGB16>(kW, kH);
    for (const SEffectCase& c : EffectCases()) {
        auto pEffect = c.fnMake();
        auto reference = MakeRGB16<CAImageRGB16>(kW, kH);
        // The single-band run from source into a separate destination is the reference. In these
        // tests Run returns 1 on success, -1 when refused, 0 when stopped, and -2 when a lent
        // buffer is too small.
        ASSERT_EQ(1, pEffect->Run(source.get(), nullptr, nullptr, reference.get(), nullptr, false, true, 1))
            << c.szName;
        // An effect that left the pattern unchanged would make all band counts agree trivially, so
        // the change itself is required first.
        EXPECT_NE(Samples(*source), Samples(*reference)) << c.szName;

        // Full strength: each sample went through its colour's table.
        if (pEffect->m_nStrength == 65535) {
            const std::vector<uint16_t> in = Samples(*source), out = Samples(*reference);
            // CAImageRGB16 keeps samples in B, G, R order, so the sample with i % 3 == 0 is blue.
            const uint16_t* pTables[3] = { pEffect->m_pLutB, pEffect->m_pLutG, pEffect->m_pLutR };
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(pTables[i % 3][in[i]], out[i]) << c.szName << " sample " << i;
        }

        // Compares the other band counts with the reference, given a factory for fresh patterned
        // destinations and Samples to read the pixels.
        ExpectSameForEveryBandCount<std::vector<uint16_t>>(
            *pEffect, *source, *reference, [] { return std::unique_ptr<CAImage>(MakeRGB16<CAImageRGB16>(kW, kH)); },
            Samples, c.szName);
    }
}

// One pixel through the luminance blend with a table of constant value.
std::vector<uint16_t> BlendPixel(bool bMT, std::vector<uint16_t> pixel, uint16_t nTableValue)
{
    // A table of one constant value makes the blended result depend only on the pixel and its
    // luminance.
    const Table table(kLutSize, nTableValue);
    CAImageEffectLUT_RGB16 effect;
    effect.m_pLutR = effect.m_pLutG = effect.m_pLutB = table.data();
    // Below 65535 the effect blends by luminance, as the expected values in
    // LuminanceBlendKeepsDarkAndMovesBrightPixels show.
    effect.m_nStrength = 1;
    // The _MT type holds R, G, B in memory and the plain type B, G, R, so the same bytes mean
    // different colours in the two images.
    std::unique_ptr<CAImageRGB16> image = bMT ? std::make_unique<CAImageRGB16_MT>() : std::make_unique<CAImageRGB16>();
    EXPECT_TRUE(image->Allocate(1, 1));
    // The 6 bytes are one pixel of three samples, copied raw so each case states memory order
    // directly.
    std::memcpy(image->m_pData, pixel.data(), 6);
    // Source and destination are the same image, so the blend runs in place.
    EXPECT_EQ(1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
    std::memcpy(pixel.data(), image->m_pData, 6);
    return pixel;
}

TEST(LutEffectsTest, LuminanceBlendKeepsDarkAndMovesBrightPixels)
{
    struct SCase {
        bool bMT;
        std::vector<uint16_t> in; // memory order
        uint16_t nTable;
        std::vector<uint16_t> out;
    };
    // The expected values fit out = in + (table - in) * y / 65535, with y the pixel's luminance.
    // Green at 65535 gives y = 38469 and 65535 - 38469 = 27066. Red at 65535 gives y = 19594 and
    // 65535 - 19594 = 45941. Black has y = 0 and keeps its samples.
    const SCase cases[] = {
        // Black stays whatever the table says.
        { false, { 0, 0, 0 }, 65535, { 0, 0, 0 } },
        // y = trunc(0.587 * 65535) = 38469; (0 - 65535) * 38469 needs more
        // than 32 bits: 65535 - 38469 = 27066.
        { false, { 0, 65535, 0 }, 0, { 0, 27066, 0 } },
        // Red is the first sample of the R, G, B layout: y = 19594.
        { true, { 65535, 0, 0 }, 0, { 45941, 0, 0 } },
        { false, { 0, 0, 65535 }, 0, { 0, 0, 45941 } },
        // White pixel, y = 65535 or one less: it takes the table's value.
        { false, { 65535, 65535, 65535 }, 1000, { 1000, 1000, 1000 } },
    };
    for (const SCase& c : cases) {
        const std::vector<uint16_t> out = BlendPixel(c.bMT, c.in, c.nTable);
        // The tolerance of one applies only to the white pixel; the other cases must match
        // exactly.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.out[k], out[k], c.in == std::vector<uint16_t>(3, 65535) ? 1 : 0)
                << (c.bMT ? "RGB " : "BGR ") << c.in[0] << " " << c.in[1] << " " << c.in[2] << " sample " << k;
    }
}

TEST(LutEffectsTest, RedTableServesTheRedSampleInBothLayouts)
{
    // Constant tables of 1, 2 and 3 mark which table served each sample.
    const Table r(kLutSize, 1), g(kLutSize, 2), b(kLutSize, 3);
    CAImageEffectLUT_RGB16 effect;
    effect.m_pLutR = r.data();
    effect.m_pLutG = g.data();
    effect.m_pLutB = b.data();
    auto bgr = MakeRGB16<CAImageRGB16>(3, 2);
    auto rgb = MakeRGB16<CAImageRGB16_MT>(3, 2);
    // No strength is set; the expected samples show a plain lookup in each colour's table.
    ASSERT_EQ(1, effect.Run(bgr.get(), nullptr, nullptr, bgr.get(), nullptr, false, true, 1));
    ASSERT_EQ(1, effect.Run(rgb.get(), nullptr, nullptr, rgb.get(), nullptr, false, true, 1));
    std::vector<uint16_t> bgrWant, rgbWant;
    for (int i = 0; i < 6; ++i) {
        // The plain layout stores blue, green, red, so blue's 3 comes first; the _MT layout puts
        // red's 1 first.
        bgrWant.insert(bgrWant.end(), { 3, 2, 1 });
        rgbWant.insert(rgbWant.end(), { 1, 2, 3 });
    }
    EXPECT_EQ(bgrWant, Samples(*bgr));
    EXPECT_EQ(rgbWant, Samples(*rgb));
}

TEST(LutEffectsTest, UnsuitableImagesAndMissingTablesAreRefused)
{
    // A table value of 9 would change any sample it touched, so the final check catches even a
    // partial write.
    const Table t(kLutSize, 9);
    auto rgb16 = MakeRGB16<CAImageRGB16>(8, 8);
    // One pixel narrower than the source, for the case where the destination is too small.
    auto small = MakeRGB16<CAImageRGB16>(7, 8);
    auto mt = MakeRGB16<CAImageRGB16_MT>(8, 8);
    CAImageRGB8 rgb8;
    ASSERT_TRUE(rgb8.Allocate(8, 8));
    const std::vector<uint16_t> before = Samples(*rgb16);

    struct SCase {
        const char* szName;
        CAImage* pSrc;
        CAImage* pDst;
        bool bTables;
    };
    // Each case breaks one condition of Run: both images present, 16-bit samples, the same layout,
    // a destination not smaller than the source, and all three table pointers set.
    const SCase cases[] = {
        { "no source", nullptr, rgb16.get(), true },
        { "no destination", rgb16.get(), nullptr, true },
        { "8-bit source", &rgb8, &rgb8, true },
        { "layouts differ", mt.get(), rgb16.get(), true },
        { "destination too small", rgb16.get(), small.get(), true },
        { "no tables", rgb16.get(), rgb16.get(), false },
    };
    for (const SCase& c : cases) {
        CAImageEffectLUT_RGB16 effect;
        if (c.bTables)
            effect.m_pLutR = effect.m_pLutG = effect.m_pLutB = t.data();
        // -1 is the refusal result.
        EXPECT_EQ(-1, effect.Run(c.pSrc, nullptr, nullptr, c.pDst, nullptr, false, true, 1)) << c.szName;
    }
    // rgb16 served as source or destination in several refused cases, and its samples must be
    // untouched.
    EXPECT_EQ(before, Samples(*rgb16));

    // A builder refuses the same images after building its table.
    CAImageEffectGamma gamma;
    EXPECT_EQ(-1, gamma.Run(&rgb8, nullptr, nullptr, &rgb8, nullptr, false, true, 1));
}

TEST(LutEffectsTest, StopReturnsZero)
{
    // 2001 pixels wide: the stop test comes on every row.
    const uint32_t nWidth = 2001, nHeight = 12;
    auto source = MakeRGB16<CAImageRGB16>(nWidth, nHeight);
    // A stop is raised in each band in turn. With 12 rows and 3 bands, each band has 4 rows,
    // starting at row band * 4.
    for (int32_t nStopBand : { 0, 1, 2 }) {
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        CStopAtBand<CAImageEffectLevels> effect;
        effect.m_nBlack = 100;
        effect.m_nStopBand = nStopBand;
        auto out = MakeRGB16<CAImageRGB16>(nWidth, nHeight);
        // Run returns 0 when stopped, whichever band stopped.
        EXPECT_EQ(0, effect.Run(source.get(), nullptr, nullptr, out.get(), &task, true, true, 3)) << nStopBand;
        // The stopping band wrote none of its rows.
        const uint32_t nFirstRow = static_cast<uint32_t>(nStopBand) * 4;
        EXPECT_EQ(0, std::memcmp(source->GetRow(nFirstRow), out->GetRow(nFirstRow), 6u * nWidth)) << nStopBand;
    }
    // Set before the run: every band ends at its first row and the
    // destination stays as it was.
    CEventReset stop;
    stop.SetEvent();
    CTaskProgress task;
    task.m_pStopEvent = &stop;
    CAImageEffectContrastOverlay effect;
    effect.m_nContrast = 50;
    auto out = MakeRGB16<CAImageRGB16>(nWidth, nHeight);
    // Zeroed, so any written sample would show up against the all-zero expectation.
    std::memset(out->m_pData, 0, out->GetBufferSize());
    EXPECT_EQ(0, effect.Run(source.get(), nullptr, nullptr, out.get(), &task, false, true, 3));
    EXPECT_EQ(std::vector<uint16_t>(3 * nWidth * nHeight, 0), Samples(*out));
}

TEST(LutEffectsTest, ExposureTableFollowsTheCodeAndNeverReadsAStaleBuffer)
{
    auto source = MakeRGB16<CAImageRGB16>(kW, kH);
    // Expected output: each source sample looked up in a table built directly by
    // BuildExposureTable for the same code.
    auto expect = [&](int32_t nCode) {
        Table t(kLutSize);
        BuildExposureTable(t.data(), nCode);
        std::vector<uint16_t> v = Samples(*source);
        for (uint16_t& s : v)
            s = t[s];
        return v;
    };
    CAImageEffectExposure effect;
    auto out = MakeRGB16<CAImageRGB16>(kW, kH);
    // Repeated, unknown and zero codes run in sequence on one effect. Each run must match a fresh
    // table for its code, so a table kept from the previous code cannot carry into the next run.
    for (int32_t nCode : { 10, 10, -10, 30, 5, 0, 99, 20 }) {
        effect.m_nExposure = nCode;
        ASSERT_EQ(1, effect.Run(source.get(), nullptr, nullptr, out.get(), nullptr, false, true, 2)) << nCode;
        EXPECT_EQ(expect(nCode), Samples(*out)) << nCode;
    }

    // A borrowed buffer is rebuilt whatever it holds: zeros look like a
    // cached code 0 with a table of zeros.
    std::vector<uint8_t> zeros(CAImageEffectExposure::kBufferBytes, 0);
    CAImageEffectExposure fresh;
    // SetBuffer lends the effect kBufferBytes of outside memory to hold its table.
    fresh.SetBuffer(zeros.data(), static_cast<uint32_t>(zeros.size()));
    ASSERT_EQ(1, fresh.Run(source.get(), nullptr, nullptr, out.get(), nullptr, false, true, 1));
    EXPECT_EQ(Samples(*source), Samples(*out));

    // The code that marks a buffer without a table is an unknown code too.
    std::vector<uint8_t> junk(CAImageEffectExposure::kBufferBytes, 0xAB);
    CAImageEffectExposure marked;
    // The parameter itself is set to kNoTableCode while the buffer holds 0xAB throughout, and the
    // run must still give the identity.
    marked.m_nExposure = CAImageEffectExposure::kNoTableCode;
    marked.SetBuffer(junk.data(), static_cast<uint32_t>(junk.size()));
    ASSERT_EQ(1, marked.Run(source.get(), nullptr, nullptr, out.get(), nullptr, false, true, 1));
    EXPECT_EQ(Samples(*source), Samples(*out));

    // A buffer too small to borrow: -2, no processing.
    std::vector<uint8_t> tiny(16, 0);
    // fresh is reused with a buffer smaller than kBufferBytes, with source passed as destination.
    fresh.SetBuffer(tiny.data(), 16);
    EXPECT_EQ(-2, fresh.Run(source.get(), nullptr, nullptr, source.get(), nullptr, false, true, 1));
}

TEST(LutEffectsTest, BuildersRebuildOnlyWhenChanged)
{
    CAImageEffectGamma gamma;
    gamma.m_fGamma = 2.0f;
    // With no table given, BuildLUT fills the effect's own m_Lut and clears m_bChanged.
    EXPECT_TRUE(gamma.BuildLUT(nullptr, nullptr, nullptr));
    EXPECT_FALSE(gamma.m_bChanged);
    const Table built(gamma.m_Lut.begin(), gamma.m_Lut.end());

    // Filling a given table leaves the own table and the flag alone.
    gamma.m_fGamma = 0.5f;
    gamma.m_bChanged = true;
    Table given(kLutSize);
    // Given a table, BuildLUT writes only into it; m_Lut and m_bChanged stay as they were.
    EXPECT_TRUE(gamma.BuildLUT(given.data(), nullptr, nullptr));
    EXPECT_TRUE(gamma.m_bChanged);
    EXPECT_EQ(built, Table(gamma.m_Lut.begin(), gamma.m_Lut.end()));
    EXPECT_EQ(Build([](uint16_t* t) { BuildGammaTable(t, 0.5f, false); }), given);

    // A parameter changed without the flag keeps the previous table.
    auto image = MakeRGB16<CAImageRGB16>(4, 4);
    gamma.m_bChanged = false;
    // With m_bChanged false and m_fGamma now 0.5, Run uses m_Lut as built for gamma 2.0.
    ASSERT_EQ(1, gamma.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
    EXPECT_EQ(built, Table(gamma.m_Lut.begin(), gamma.m_Lut.end()));
    // After Run, the red table pointer refers to the effect's own m_Lut.
    EXPECT_EQ(gamma.m_Lut.data(), gamma.m_pLutR);

    CAImageEffectLUT_RGB16 base;
    // The plain base effect returns false from BuildLUT even when given a table.
    EXPECT_FALSE(base.BuildLUT(given.data(), nullptr, nullptr));
}

TEST(LutEffectsTest, RgbCurvesApplyTheMasterCurveFirst)
{
    CAImageEffectRGB effect;
    const CRGBArray diagonal = Curve({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });
    effect.m_Curves[0] = Curve({ { 0.5f, 0.3f } }); // master: constant 19660
    effect.m_Curves[1] = Curve({ { 0.0f, 1.0f }, { 1.0f, 0.0f } }); // R: inverted
    effect.m_Curves[2] = diagonal; // G: with gamma 200, the square root
    effect.m_nGamma[2] = 200;
    effect.m_Curves[3] = diagonal;
    // Builds the master table and the three colour tables, each colour table composed with the
    // master, for example m_LutR[i] = invert[master[i]].
    ASSERT_TRUE(effect.BuildLUT(nullptr, nullptr, nullptr));
    EXPECT_FALSE(effect.m_bChanged);

    const Table invert = CurveTable(effect.m_Curves[1], 100);
    const Table root = CurveTable(diagonal, 200);
    const Table same = CurveTable(diagonal, 100);
    // The master is constant, so each colour table is constant too, and sampling every 4099th
    // index is enough.
    for (uint32_t i = 0; i < kLutSize; i += 4099) {
        EXPECT_EQ(19660, effect.m_LutMaster[i]);
        EXPECT_EQ(invert[19660], effect.m_LutR[i]);
        EXPECT_EQ(root[19660], effect.m_LutG[i]);
        EXPECT_EQ(same[19660], effect.m_LutB[i]);
    }
    // Inverting 19660 gives about 65535 - 19660 = 45875, and gamma 200 on the diagonal gives about
    // sqrt(0.3) * 65535, near 35895.
    EXPECT_NEAR(65535 - 19660, invert[19660], 2);
    EXPECT_NEAR(std::sqrt(19660.0 / 65535) * 65535, root[19660], 2);

    // The master's gamma is index 0.
    effect.m_Curves[0] = diagonal;
    effect.m_nGamma[0] = 50;
    effect.m_Curves[1] = diagonal;
    effect.m_bChanged = true;
    ASSERT_TRUE(effect.BuildLUT(nullptr, nullptr, nullptr));
    // Master gamma 50 on the diagonal squares its input: 32768 is about half of full range, a
    // quarter of 65535 is 16384, and the diagonal R curve passes that through.
    EXPECT_NEAR(16384, effect.m_LutR[32768], 2);

    // An empty curve: no tables, Run fails, the flag stays set.
    const Table before(effect.m_LutR.begin(), effect.m_LutR.end());
    // Clearing the blue curve makes BuildLUT fail.
    effect.m_Curves[3].clear();
    effect.m_bChanged = true;
    EXPECT_FALSE(effect.BuildLUT(nullptr, nullptr, nullptr));
    EXPECT_TRUE(effect.m_bChanged);
    // The failed build leaves the earlier tables as they were.
    EXPECT_EQ(before, Table(effect.m_LutR.begin(), effect.m_LutR.end()));
    auto image = MakeRGB16<CAImageRGB16>(4, 4);
    // With the flag still set and the blue curve empty, Run returns -1.
    EXPECT_EQ(-1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
}

// ---------------------------------------------------------------------------
// Curve point lists

std::vector<uint8_t> Bytes(uint32_t nCount, std::initializer_list<float> floats)
{
    // The archive form of a point list as these tests expect it: a 4-byte count, then each float
    // in the given order as 4 bytes, in native byte order.
    std::vector<uint8_t> v(4 + 4 * floats.size());
    // The count is written as given, whatever number of floats follows, so lists whose count
    // disagrees with their floats can be built.
    std::memcpy(v.data(), &nCount, 4);
    size_t nAt = 4;
    for (float f : floats) {
        std::memcpy(v.data() + nAt, &f, 4);
        nAt += 4;
    }
    return v;
}

TEST(LutCurvePointsTest, RgbArrayArchiveRoundTripIsByteExact)
{
    const CRGBArray curve = Curve({ { 0.0f, 0.125f }, { 0.25f, 0.4f }, { 1.0f, 1.0f } });
    const std::vector<uint8_t> expected = Bytes(3, { 0.0f, 0.125f, 0.25f, 0.4f, 1.0f, 1.0f });

    Archive store;
    CRGBArray copy = curve;
    // The same Serialize call stores or loads, depending on the archive it is given.
    ASSERT_TRUE(copy.Serialize(store));
    // Count 3, then the x and y of each point in order.
    EXPECT_EQ(expected, store.GetBytes());

    Archive load(store.GetBytes());
    // Starts with a different point, so the test sees the load replace the list rather than add to
    // it.
    CRGBArray loaded = Curve({ { 0.5f, 0.5f } });
    ASSERT_TRUE(loaded.Serialize(load));
    // IsAtEnd confirms that the load consumed exactly the stored bytes.
    EXPECT_TRUE(load.IsAtEnd());
    EXPECT_TRUE(loaded.IsEqual(curve));

    Archive again;
    ASSERT_TRUE(loaded.Serialize(again));
    // Storing the loaded list gives the same bytes again.
    EXPECT_EQ(expected, again.GetBytes());

    // A count of 0 with no floats loads as an empty list.
    Archive empty(Bytes(0, {}));
    ASSERT_TRUE(loaded.Serialize(empty));
    EXPECT_TRUE(loaded.empty());
}

TEST(LutCurvePointsTest, HostileArchivesAreRefusedAndLeaveTheList)
{
    // Zero-filled bytes whose count is one above kMaxCurvePoints and which hold that many points
    // in full, so only the limit can refuse them.
    std::vector<uint8_t> over(4 + 8 * (kMaxCurvePoints + 1), 0);
    const uint32_t nOver = kMaxCurvePoints + 1;
    std::memcpy(over.data(), &nOver, 4);
    // The cases are counts far too large, a count beyond the bytes present, an odd number of
    // floats, a 2-byte count and no bytes at all. The first two counts times 8 exceed 32 bits.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        { "count 0xFFFFFFFF", Bytes(0xFFFFFFFFu, { 0.0f, 0.0f, 1.0f, 1.0f }) },
        { "count 0x80000000", Bytes(0x80000000u, { 0.0f, 0.0f }) },
        { "count above the limit", over },
        { "count beyond the bytes", Bytes(3, { 0.0f, 0.0f, 1.0f, 1.0f }) },
        { "half a point", Bytes(1, { 0.5f }) },
        { "truncated count", { 1, 0 } },
        { "nothing", {} },
    };
    const CRGBArray original = Curve({ { 0.0f, 0.5f }, { 1.0f, 0.5f } });
    for (const auto& [szName, bytes] : cases) {
        Archive ar(bytes);
        CRGBArray curve = original;
        EXPECT_FALSE(curve.Serialize(ar)) << szName;
        // A refused load also leaves the archive failed, besides returning false.
        EXPECT_FALSE(ar.IsOk()) << szName;
        EXPECT_TRUE(curve.IsEqual(original)) << szName;

        Archive ar2(bytes);
        // Under schema 40, which holds x before y, the control-point list reads the same bytes,
        // must also refuse them and must keep its one point.
        ar2.SetObjectSchema(40);
        CControlPointsArray points { { 0.2f, 0.5f } };
        EXPECT_FALSE(points.Serialize(ar2)) << szName;
        EXPECT_EQ(1u, points.size()) << szName;
    }

    // Coordinates from a file are clamped to 0..1 before they index a table.
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    // The loaded points are (2, -0.5), (NaN, 0.5) and (0.75, infinity). They are expected as (1,
    // 0), (0, 0.5) and (0.75, 1): each value clamped into 0..1, with NaN becoming 0.
    Archive ar(Bytes(3, { 2.0f, -0.5f, fNaN, 0.5f, 0.75f, std::numeric_limits<float>::infinity() }));
    CRGBArray curve;
    ASSERT_TRUE(curve.Serialize(ar));
    EXPECT_TRUE(curve.IsEqual(Curve({ { 1.0f, 0.0f }, { 0.0f, 0.5f }, { 0.75f, 1.0f } })));
    Table t(kLutSize);
    // The clamped list, though its points are out of x order, still builds a table.
    EXPECT_TRUE(curve.BuildCurve(t.data(), 100));
}

TEST(LutCurvePointsTest, ControlPointsOfOldSchemasHoldYBeforeX)
{
    struct SCase {
        uint32_t nSchema;
        std::vector<uint8_t> bytes;
    };
    // Schemas up to 28 store each point as y then x, and schemas from 29 on as x then y. Both byte
    // lists decode to (0.1, 0.9) and (0.3, 0.4).
    const SCase cases[] = {
        { 0, Bytes(2, { 0.9f, 0.1f, 0.4f, 0.3f }) },
        { 28, Bytes(2, { 0.9f, 0.1f, 0.4f, 0.3f }) },
        { 29, Bytes(2, { 0.1f, 0.9f, 0.3f, 0.4f }) },
        { 60, Bytes(2, { 0.1f, 0.9f, 0.3f, 0.4f }) },
    };
    const CControlPointsArray expected { { 0.1f, 0.9f }, { 0.3f, 0.4f } };
    for (const SCase& c : cases) {
        Archive load(c.bytes);
        load.SetObjectSchema(c.nSchema);
        CControlPointsArray points;
        ASSERT_TRUE(points.Serialize(load)) << c.nSchema;
        EXPECT_TRUE(points.IsEqual(expected)) << c.nSchema;

        Archive store;
        store.SetObjectSchema(c.nSchema);
        // Storing under the same schema must give back the original bytes, so writing keeps the
        // order too.
        ASSERT_TRUE(points.Serialize(store)) << c.nSchema;
        EXPECT_EQ(c.bytes, store.GetBytes()) << c.nSchema;
    }
}

TEST(LutCurvePointsTest, EqualityIdentityAndNeutrality)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct SCase {
        const char* szName;
        CControlPointsArray points;
        bool bIdentity, bNeutral;
    };
    // Identity needs the points on the diagonal from (0, 0) to (1, 1); a single point, or a start
    // at 0.1, is not identity. Neutral holds for an empty list and for points all at y 0.5.
    const SCase cases[] = {
        { "empty", {}, false, true },
        { "one point (0, 0)", { { 0.0f, 0.0f } }, false, false },
        { "(0,0) (1,1)", { { 0.0f, 0.0f }, { 1.0f, 1.0f } }, true, false },
        { "(0,0) (0.5,0.5) (1,1)", { { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } }, true, false },
        { "(0,0) (0.5,0.6) (1,1)", { { 0.0f, 0.0f }, { 0.5f, 0.6f }, { 1.0f, 1.0f } }, false, false },
        { "(0.1,0.1) (1,1)", { { 0.1f, 0.1f }, { 1.0f, 1.0f } }, false, false },
        { "flat at 0.5", { { 0.0f, 0.5f }, { 0.3f, 0.5f } }, false, true },
        { "NaN", { { 0.0f, 0.0f }, { fNaN, fNaN }, { 1.0f, 1.0f } }, false, false },
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(c.bIdentity, c.points.IsIdentity()) << c.szName;
        EXPECT_EQ(c.bNeutral, c.points.IsNeutral()) << c.szName;
        CRGBArray rgb;
        // The same points as an RGB list, so both list types must agree on identity and on
        // equality with themselves.
        for (const CControlPoint& p : c.points)
            rgb.push_back({ p.x, p.y });
        EXPECT_EQ(c.bIdentity, rgb.IsIdentity()) << c.szName;
        // Equal to a copy of itself unless a NaN is inside.
        const bool bHasNaN = std::string(c.szName) == "NaN";
        // NaN compares unequal to itself, so a list that holds a NaN is not equal to itself.
        EXPECT_EQ(!bHasNaN, c.points.IsEqual(c.points)) << c.szName;
        EXPECT_EQ(!bHasNaN, rgb.IsEqual(rgb)) << c.szName;
    }
    const CControlPointsArray a { { 0.0f, 0.0f }, { 1.0f, 1.0f } };
    // Lists of different length, or lists differing in one coordinate, are unequal.
    EXPECT_FALSE(a.IsEqual(CControlPointsArray { { 0.0f, 0.0f } }));
    EXPECT_FALSE(a.IsEqual(CControlPointsArray { { 0.0f, 0.0f }, { 1.0f, 0.9f } }));
}

} // namespace
