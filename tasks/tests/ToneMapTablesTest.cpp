// Tone table, chroma table and the eight row passes of the tone mapping.

#include "tasks/tone/ToneMapTables.h"
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/EffectTestSupport.h"
#include "tasks/framework/RowSplitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// These helpers take (x, y), while GetPixelPtr takes (row, column). At16 is the first unsigned
// 16-bit sample of a pixel.
uint16_t& At16(CAImage& image, uint32_t x, uint32_t y)
{
    return reinterpret_cast<uint16_t*>(image.GetPixelPtr(y, x))[0];
}

// Chroma sample c of a pixel, 0 or 1, read as signed 16-bit.
int16_t& AtUV(CAImage& image, uint32_t x, uint32_t y, int c)
{
    return reinterpret_cast<int16_t*>(image.GetPixelPtr(y, x))[c];
}

// One array holds several sections. There are interleaved pairs at 2k and 2k + 1, where the odd
// entry is the gain the passes multiply by with >> 8, so 256 is a factor of 1. The curve starts at
// kToneLutCurve and the levels at kToneLutLevels, each indexed by a 16-bit value.
const uint16_t* Curve(const CToneMapTables& t)
{
    return t.GetToneLut() + kToneLutCurve;
}

const uint16_t* Levels(const CToneMapTables& t)
{
    return t.GetToneLut() + kToneLutLevels;
}

TEST(ToneMapTables, NeutralSettingsGiveIdentityCurvesAndZeroGain)
{
    CTaskProgress owner;
    // BuildToneLut takes, in order: owner, edge-detection switch, Shadows, Lights, Strength,
    // quartile bin, F, G and Overburn Protection.
    CToneMapTables t;
    // Shadows 0 and Lights 0 with a bright image: identity; Strength 0: G 0;
    // Overburn Protection 0: levels identity.
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 0, 0, 0, 200, 0, 0, 0));
    // All 65536 entries of every section are checked, 0 and 65535 included.
    for (int32_t k = 0; k < 65536; ++k) {
        ASSERT_EQ(Curve(t)[k], k);
        ASSERT_EQ(t.GetToneLut()[2 * k], k);
        ASSERT_EQ(t.GetToneLut()[2 * k + 1], 0);
        ASSERT_EQ(Levels(t)[k], k);
    }
}

TEST(ToneMapTables, EffectiveShadows)
{
    // Quartile at bin 5: m = 2.0; Shadows 100: (int)pow(70, 1.1) + 30 = 137.
    EXPECT_EQ(CToneMapTables::EffectiveShadows(30, 5), 60);
    EXPECT_EQ(CToneMapTables::EffectiveShadows(30, 30), 30);
    EXPECT_EQ(CToneMapTables::EffectiveShadows(100, 200), 137);
    // Shadows 100 is first mapped to 137, and the bin factor is applied after that mapping.
    EXPECT_EQ(CToneMapTables::EffectiveShadows(100, 0), static_cast<int32_t>(137 * 2.2f));
    EXPECT_EQ(CToneMapTables::EffectiveShadows(20, 20), static_cast<int32_t>(20 * 1.4f));
    // Zero Shadows stays zero, whatever the bin.
    EXPECT_EQ(CToneMapTables::EffectiveShadows(0, 0), 0);
}

TEST(ToneMapTables, GainAndLevelsOfTheIdentityCurve)
{
    CTaskProgress owner;
    CToneMapTables t;
    // Strength 100 at edge detection 1: F = 800, G = 2000; Overburn 50:
    // black 200, white 714, scale 65535 / 64621.
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 0, 0, 100, 200, 800, 2000, 50));
    // With Shadows and Lights 0 the curve is the identity, and its gain entry is exactly 256.
    EXPECT_EQ(t.GetToneLut()[2 * 1234 + 1], 256);
    EXPECT_EQ(Levels(t)[0], 0);
    EXPECT_EQ(Levels(t)[200], 0);
    // The levels map 200..64821 onto 0..65535 and truncate. (1000 - 200) * 65535 / 64621 = 811.3
    // gives 811, 64820 gives 65533.98 and so 65533, and values from 64821 up clamp to 65535.
    EXPECT_EQ(Levels(t)[1000], 811);
    EXPECT_EQ(Levels(t)[65535], 65535);
    EXPECT_EQ(Levels(t)[64820], 65533);
    EXPECT_EQ(Levels(t)[64821], 65535);
}

TEST(ToneMapTables, ShadowsLiftDarkTonesAndRaiseTheirGain)
{
    CTaskProgress owner;
    CToneMapTables t;
    // Shadows 60 at quartile bin 40 with Lights -40, then recomputed below with float and 64-bit
    // integer steps.
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 60, -40, 100, 40, 800, 2000, 50));
    // Independent evaluation of the curve at a few points.
    const int32_t b = CToneMapTables::EffectiveShadows(60, 40);
    // Lights -40 gives the exponent 1 / (1 - 40 / 150) ≈ 1.364. The shadows exponent 1 / (1 + b /
    // 80) lies below 1 for positive b, which lifts dark tones.
    const float pL = 1.0f / (1.0f + -40.0f / 150.0f), pS = 1.0f / (1.0f + b / 80.0f);
    // K is the S-curve strength in 1/256 steps: b * 256 / 75, halved by the * 128 >> 8.
    const int64_t K = ((static_cast<int64_t>(b) * 256 / 75) * 128) >> 8;
    for (int32_t k : { 0, 1, 700, 5000, 20000, 32767, 32768, 50000, 65535 }) {
        // Weight a, k / 2 capped at 32767, leans toward the lights curve as k rises. q, capped at
        // 16384, lets the S-curved E dominate only in the darkest tones.
        const int64_t a = std::min(k / 2, 32767);
        const int64_t P = std::min<int64_t>(static_cast<int64_t>(std::pow(k / 65535.0f, pL) * 65535.0f), 65535);
        const int64_t T1 = std::clamp<int64_t>(((32767 - a) * k + a * P) / 32767, 0, 65535);
        const int64_t D = static_cast<int64_t>(std::pow(k / 65535.0f, pS) * 65535.0f);
        // The S-curve squares D below the midpoint and mirrors that above it; D 16384 gives 8192.
        const int64_t s = D <= 32767 ? D * D / 32768 : 65535 - (65535 - D) * (65535 - D) / 32768;
        const int64_t E = D + (((s - D) * K) >> 8);
        const int64_t q = std::min(k / 2, 16384);
        const int64_t Fs = std::min<int64_t>(((16384 - q) * E + q * D) / 16384, 65535);
        const int64_t T = std::clamp<int64_t>((a * T1 + (32767 - a) * Fs) / 32767, 0, 65535);
        EXPECT_EQ(Curve(t)[k], T) << k;
        // S is the slope (T + 1024) / (k + 1024) in 2.14 fixed point, with its excess over 1 cut
        // to an eighth. The gain is S times 256 plus the lift (T - k) / 64, where a negative lift
        // counts at half. At k 0, T is 0, S is 16384 and the gain is 256.
        const int64_t S = 16384 + (((T + 1024) * 16384) / (k + 1024) - 16384) / 8;
        const int64_t x = (T - k) / 64;
        const int64_t e = x >= 0 ? x : -x / 2;
        EXPECT_EQ(t.GetToneLut()[2 * k + 1], static_cast<uint16_t>(((256 + e) * S) >> 14)) << k;
    }
    // At k 5000 the shadows lift must raise both the curve and its gain above neutral.
    EXPECT_GT(Curve(t)[5000], 5000);
    EXPECT_GT(t.GetToneLut()[2 * 5000 + 1], 256);
}

TEST(ToneMapTables, SectionsAreRebuiltOnlyWhenTheirKeysChange)
{
    CTaskProgress owner;
    CToneMapTables t;
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 30, 0, 100, 50, 800, 2000, 50));
    EXPECT_EQ(t.m_nCurveBuilds, 1);
    EXPECT_EQ(t.m_nGainBuilds, 1);
    // After a build the keys hold the arguments and the marker is 128. An identical call rebuilds
    // nothing.
    EXPECT_EQ(t.m_nToneLutMarker, 128);
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 30, 0, 100, 50, 800, 2000, 50));
    EXPECT_EQ(t.m_nCurveBuilds, 1);
    EXPECT_EQ(t.m_nGainBuilds, 1);
    // Strength: gain and levels only.
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 30, 0, 90, 50, 720, 1800, 50));
    EXPECT_EQ(t.m_nCurveBuilds, 1);
    // A new Strength with its F and G rebuilds the gain section only.
    EXPECT_EQ(t.m_nGainBuilds, 2);
    // Edge-detection switch at the same strength, and overburn.
    ASSERT_TRUE(t.BuildToneLut(&owner, true, 30, 0, 90, 50, 180, 540, 50));
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 30, 0, 90, 50, 180, 540, 60));
    EXPECT_EQ(t.m_nCurveBuilds, 1);
    // The edge-detection switch and a new Overburn each add one gain build, 2 to 4, and leave the
    // curve alone.
    EXPECT_EQ(t.m_nGainBuilds, 4);
    // Lights: everything.
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 30, 10, 90, 50, 180, 540, 60));
    EXPECT_EQ(t.m_nCurveBuilds, 2);
    // Lights changes the curve, and the gain, computed from the curve's values, is rebuilt with
    // it.
    EXPECT_EQ(t.m_nGainBuilds, 5);
    // Freeing resets the keys and the marker to -999, so the next build starts from nothing. A
    // second free finds nothing and returns false.
    EXPECT_TRUE(t.FreeToneLut());
    EXPECT_EQ(t.m_nKeyShadows, -999);
    EXPECT_EQ(t.m_nToneLutMarker, -999);
    EXPECT_FALSE(t.FreeToneLut());
    // No owner that can allocate: false, keys untouched.
    EXPECT_FALSE(t.BuildToneLut(nullptr, false, 30, 10, 90, 50, 180, 540, 60));
    // Without an owner that can allocate, the call fails before any key is stored.
    EXPECT_EQ(t.m_nKeyShadows, -999);
    EXPECT_FALSE(t.BuildChromaLut(nullptr, 100, 100));
}

TEST(ToneMapTables, ChromaTable)
{
    CTaskProgress owner;
    CToneMapTables t;
    ASSERT_TRUE(t.BuildChromaLut(&owner, 100, 100));
    // base = (int)(409600 / 75 / 100 + 4096) = 4150, kc = 4096.
    const int32_t* c = t.GetChromaLut();
    // Entries are indexed 256 * r + i, where r is the high byte of the mapped luma and i that of
    // the input luma. The passes apply them with >> 12, so 4096 is a chroma factor of 1.
    EXPECT_EQ(c[256 * 0 + 0], 4150);
    EXPECT_EQ(c[256 * 1 + 0], 4150 + 4096);
    EXPECT_EQ(c[256 * 3 + 1], 4150 + 4096);
    EXPECT_EQ(c[256 * 255 + 0], 4150 + 4096 * 255);
    // On and below the diagonal the entry stays at the base, 4150, a gain of about 1.013. Above it
    // the entry grows, up to 4150 + 4096 * 255 at r 255, i 0.
    EXPECT_EQ(c[256 * 10 + 10], 4150);
    EXPECT_EQ(c[256 * 10 + 200], 4150);
    ASSERT_TRUE(t.BuildChromaLut(&owner, 100, 100));
    // The same arguments cause no rebuild.
    EXPECT_EQ(t.m_nChromaBuilds, 1);
    // Colour 50: kc = 2048; r = 2, i = 0: 4150 + (8192 * 2048 >> 12).
    ASSERT_TRUE(t.BuildChromaLut(&owner, 0, 50));
    EXPECT_EQ(t.m_nChromaBuilds, 2);
    EXPECT_EQ(t.GetChromaLut()[256 * 2 + 0], 4096 + 4096);
    // Entry (2, 2) lies on the diagonal, so it holds the base alone: 4096 with these arguments.
    EXPECT_EQ(t.GetChromaLut()[256 * 2 + 2], 4096);
}

// ---------------------------------------------------------------------------
// Row passes

struct SRoutineCase {
    // The microcontrast, details and high-contrast switches and the noise-reduction level that
    // pick a pass.
    bool bMicro, bDetails, bHigh;
    int32_t nNoise;
    MapRowsFunc pfn;
    const char* pName;
};

// One row per pass. Without microcontrast the noise level is ignored, and with microcontrast but
// no details the high-contrast switch is ignored.
const SRoutineCase kRoutines[] = {
    { false, true, false, 0, MapRowsDetails, "Details" },
    { false, true, true, 2, MapRowsDetailsHighContrast, "DetailsHighContrast" },
    { true, false, false, 0, MapRowsMicrocontrast, "Microcontrast" },
    { true, false, true, 1, MapRowsMicrocontrastDenoised, "MicrocontrastDenoised" },
    { true, true, false, 0, MapRowsBoth, "Both" },
    { true, true, false, 3, MapRowsBothDenoised, "BothDenoised" },
    { true, true, true, 0, MapRowsBothHighContrast, "BothHighContrast" },
    { true, true, true, 1, MapRowsBothHighContrastDenoised, "BothHighContrastDenoised" },
};

TEST(ToneMapTables, LumaHistogramsOnWorkersEqualTheImagesOwn)
{
    // The worker count is global state outside any fixture, so it is saved here and restored after
    // the cases.
    const int32_t nSaved = g_app.nWorkerThreads;
    struct SCase {
        uint32_t nWidth, nHeight, nNominalWidth, nNominalHeight;
    };
    // Odd sizes, fewer rows than bands, and a nominal area inside the canvas;
    // the bands claim 32 rows at a time: several shares with a short last
    // one, whole shares, a nominal height that ends inside a share.
    const SCase cases[] = { { 37, 29, 0, 0 }, { 5, 3, 0, 0 }, { 64, 40, 50, 31 }, { 1, 1, 0, 0 }, { 19, 97, 0, 0 },
        { 23, 64, 0, 0 }, { 30, 120, 25, 70 } };
    // For each size, the single-threaded histograms of the image itself are the reference,
    // compared bin for bin and by total.
    for (const SCase& c : cases) {
        CAImageGrayScale16 luma;
        ASSERT_TRUE(luma.Allocate(c.nWidth, c.nHeight));
        for (uint32_t y = 0; y < c.nHeight; ++y)
            for (uint32_t x = 0; x < c.nWidth; ++x)
                At16(luma, x, y) = static_cast<uint16_t>((x * 7919u + y * 104729u) ^ (x * y));
        // Cases with a nominal width of 0 keep the whole canvas as their area.
        if (c.nNominalWidth != 0)
            luma.SetNominalSize(c.nNominalWidth, c.nNominalHeight);
        luma.ComputeHistograms(false);
        CHistogram expected[4];
        std::copy(luma.m_histogram, luma.m_histogram + 4, expected);
        // 32 workers exceed the 29, 3 and 1 rows of some cases, so some workers get no rows.
        for (int32_t nThreads : { 1, 3, 7, 32 }) {
            SCOPED_TRACE(testing::Message() << c.nWidth << " x " << c.nHeight << ", " << nThreads << " threads");
            g_app.nWorkerThreads = nThreads;
            // Stale counts from before must go.
            luma.m_histogram[2].m_bins[9] = 77;
            ASSERT_TRUE(ComputeLumaHistogramsOnWorkers(luma));
            for (int h = 0; h < 4; ++h) {
                EXPECT_EQ(luma.m_histogram[h].m_nTotal, expected[h].m_nTotal) << h;
                EXPECT_TRUE(std::equal(expected[h].m_bins, expected[h].m_bins + 256, luma.m_histogram[h].m_bins)) << h;
            }
        }
    }
    g_app.nWorkerThreads = nSaved;
}

TEST(ToneMapRows, RoutineChosenForEachCombination)
{
    for (const SRoutineCase& c : kRoutines) {
        // For passes without microcontrast, flipping the noise level between 0 and nonzero must
        // pick the same pass. For microcontrast without details, flipping high contrast must.
        EXPECT_EQ(SelectMapRows(c.bMicro, c.bDetails, c.bHigh, c.nNoise), c.pfn) << c.pName;
        // The column "any" of the table.
        if (!c.bMicro) {
            EXPECT_EQ(SelectMapRows(false, true, c.bHigh, c.nNoise == 0 ? 1 : 0), c.pfn) << c.pName;
        } else if (!c.bDetails) {
            EXPECT_EQ(SelectMapRows(true, false, !c.bHigh, c.nNoise), c.pfn) << c.pName;
        }
    }
    // With neither microcontrast nor details there is no pass, whatever the other two settings.
    EXPECT_EQ(SelectMapRows(false, false, false, 0), nullptr);
    EXPECT_EQ(SelectMapRows(false, false, true, 1), nullptr);
}

// A bordered fixture: nominal W x H, input and intermediate images of
// (W + 2 b) x (H + 4 b), as the panorama borders make them.
struct SMapFixture {
    SMapFixture(uint32_t w, uint32_t h, uint32_t b)
        : W(w)
        , H(h)
    {
        // b columns border each side and 2b rows border the top and bottom, so the centred nominal
        // area starts at column b and row 2b.
        BW = W + 2 * b;
        BH = H + 4 * b;
        input.Allocate(BW, BH);
        for (auto* p : { &M, &N, &Q, &U, &Wd })
            p->Allocate(BW, BH);
        // The output has the nominal size only.
        output.Allocate(W, H);
        for (uint32_t y = 0; y < BH; ++y)
            for (uint32_t x = 0; x < BW; ++x) {
                // Each plane gets its own multiplicative hash of the position, so no two planes
                // carry the same values.
                const uint32_t i = x * 7919u + y * 104729u;
                At16(*input.m_pLuma, x, y) = static_cast<uint16_t>((i * 2654435761u) >> 16);
                AtUV(*input.m_pChroma, x, y, 0) = static_cast<int16_t>((i * 40503u) & 0xFFFF);
                AtUV(*input.m_pChroma, x, y, 1) = static_cast<int16_t>((i * 9973u + 17) & 0xFFFF);
                At16(M, x, y) = static_cast<uint16_t>((i * 2246822519u) >> 16);
                At16(N, x, y) = static_cast<uint16_t>((i * 3266489917u) >> 16);
                At16(Q, x, y) = static_cast<uint16_t>((i * 668265263u) >> 16);
                At16(U, x, y) = static_cast<uint16_t>((i * 374761393u) >> 16);
                At16(Wd, x, y) = static_cast<uint16_t>((i * 2654435769u) >> 16);
            }
    }

    MappingRowContext Context(const CToneMapTables& t)
    {
        MappingRowContext c;
        c.pOutput = &output;
        c.pInput = &input;
        c.pLuma = input.m_pLuma;
        c.pBase = &M;
        c.pDenoised = &N;
        c.pToneLut = t.GetToneLut();
        c.pChromaLut = t.GetChromaLut();
        c.pDetailBase = &Q;
        c.pDetailInner = &U;
        c.pDetailBand = &Wd;
        // The detail strengths are percentages: 240, 96 and 180 become 9830, 3932 and 7372 as
        // 4096-based factors in Expected.
        c.nSmall = 240;
        c.nFine = 96;
        c.nLarge = 180;
        return c;
    }

    uint32_t W, H, BW, BH;
    CAImageYUV16 input, output;
    CAImageGrayScale16 M, N, Q, U, Wd;
};

// An overlay with g 32768 as neutral: below the midpoint x * g >> 15, above it the mirrored screen
// form. Ov(1000, 33118) = 33118000 >> 15 = 1010.
int64_t Ov(int64_t x, int64_t g)
{
    return x < 32768 ? (x * g) >> 15 : 65535 - (((65535 - x) * (65535 - g)) >> 15);
}

// Output pixel k of row y, straight from the table of the eight passes.
std::vector<int64_t> Expected(SMapFixture& f, const CToneMapTables& t, const MappingRowContext& c,
    const SRoutineCase& r, uint32_t k, uint32_t y, uint32_t* pColumn)
{
    // bx is b and by is 2b. Output column j is (b mod W + k) mod W, and input luma and chroma are
    // read at column j of row yb. The intermediates are read at column b + k.
    const uint32_t bx = (f.BW - f.W) / 2, by = (f.BH - f.H) / 2;
    const uint32_t j = (bx % f.W + k) % f.W, yb = y + by, xi = bx + k;
    *pColumn = j;
    const int64_t Yv = At16(*f.input.m_pLuma, j, yb);
    const int64_t Uc = AtUV(*f.input.m_pChroma, j, yb, 0), Vc = AtUV(*f.input.m_pChroma, j, yb, 1);
    const int64_t kS = 4096 * c.nSmall / 100, kF = 4096 * c.nFine / 100, kL = 4096 * c.nLarge / 100;
    const int64_t Q = At16(f.Q, xi, yb), U = At16(f.U, xi, yb);
    const int64_t Wd = static_cast<int16_t>(At16(f.Wd, xi, yb));
    // delta sums kS/4096 of Q - U, minus kF/4096 of Q - Yv, minus kL/4096 of the signed band. Each
    // product is shifted right on its own, rounding toward minus infinity, before the sum.
    const int64_t delta = -((kS * (U - Q)) >> 12) - ((kF * (Q - Yv)) >> 12) - ((kL * Wd) >> 12);
    auto c16 = [](int64_t v) { return std::clamp<int64_t>(v, 0, 65535); };
    auto s16 = [](int64_t v) { return std::clamp<int64_t>(v, -32768, 32767); };
    // Without microcontrast the chroma passes through unchanged. Luma gets delta directly with
    // high contrast, and otherwise through an overlay whose gain, 32768 + delta, is floored at 0.
    if (!r.bMicro) {
        const int64_t y16 = r.bHigh ? c16(Yv + delta) : c16(Ov(Yv, std::max<int64_t>(0, 32768 + delta)));
        return { y16, Uc, Vc };
    }
    const uint16_t* lut = t.GetToneLut();
    // T is the curve at the input luma, G its gain, and LM the levels of the base image M.
    const int64_t T = lut[kToneLutCurve + Yv], G = lut[2 * Yv + 1], LM = lut[kToneLutLevels + At16(f.M, xi, yb)];
    int64_t v, wt;
    // Denoised passes take the gap between the levelled base and N, plain ones the gap between
    // input and levelled base. The weight wt, 16384 minus the size of that change, fades the later
    // detail and is 0 from a change of 16384 up.
    if (r.nNoise != 0) {
        const int64_t d = ((LM - At16(f.N, xi, yb)) * G) >> 8;
        v = T - d;
        wt = std::max<int64_t>(0, 16384 - std::llabs(d));
    } else {
        v = T + (((Yv - LM) * G) >> 8);
        wt = std::max<int64_t>(0, 16384 - std::llabs(v - T));
    }
    const int64_t vc = c16(v);
    // The chroma gain is picked by the high bytes of the clamped result and of the input luma,
    // applied with >> 12 and saturated to int16.
    const int64_t cg = t.GetChromaLut()[256 * (vc >> 8) + (Yv >> 8)];
    int64_t y16 = vc;
    if (r.bDetails)
        y16 = r.bHigh ? c16(vc + ((wt * delta) >> 14)) : c16(vc + ((wt * (Ov(vc, 32768 + delta) - vc)) >> 14));
    return { y16, s16((Uc * cg) >> 12), s16((Vc * cg) >> 12) };
}

class ToneMapRowsTest : public CAppStateFixture { };

TEST_F(ToneMapRowsTest, EveryPassMatchesItsTableOnABorderedFixture)
{
    CTaskProgress owner;
    CToneMapTables t;
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 45, 25, 90, 12, 720, 1800, 50));
    ASSERT_TRUE(t.BuildChromaLut(&owner, 90, 70));
    // Borders 0, 2 and 9 around a 7 x 11 area, every pass, and 1 or 3 workers. Each output pixel
    // must equal the table value at its column j.
    for (uint32_t b : { 0u, 2u, 9u }) {
        SMapFixture f(7, 11, b);
        for (const SRoutineCase& r : kRoutines) {
            MappingRowContext c = f.Context(t);
            std::vector<uint16_t> first;
            for (int32_t nThreads : { 1, 3 }) {
                g_app.nWorkerThreads = nThreads;
                // Cleared before each run, so a pixel that a pass skips cannot keep an earlier
                // result.
                f.output.Clear();
                ASSERT_EQ(RunParallel(&owner, r.pfn, static_cast<int32_t>(f.H), &c), 1);
                for (uint32_t y = 0; y < f.H; ++y)
                    for (uint32_t k = 0; k < f.W; ++k) {
                        uint32_t j = 0;
                        const auto e = Expected(f, t, c, r, k, y, &j);
                        ASSERT_EQ(At16(*f.output.m_pLuma, j, y), e[0]) << r.pName << " b" << b << " " << k << "," << y;
                        ASSERT_EQ(AtUV(*f.output.m_pChroma, j, y, 0), e[1]) << r.pName << " " << k << "," << y;
                        ASSERT_EQ(AtUV(*f.output.m_pChroma, j, y, 1), e[2]) << r.pName << " " << k << "," << y;
                    }
            }
        }
    }
}

// Hand-computed pixels with the identity curve, gain 256 and identity levels.
TEST_F(ToneMapRowsTest, HandComputedPixels)
{
    CTaskProgress owner;
    CToneMapTables t;
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 0, 0, 100, 200, 0, 0, 0));
    ASSERT_TRUE(t.BuildChromaLut(&owner, 100, 100));
    SMapFixture f(1, 1, 0);
    At16(*f.input.m_pLuma, 0, 0) = 1000;
    AtUV(*f.input.m_pChroma, 0, 0, 0) = 1000;
    AtUV(*f.input.m_pChroma, 0, 0, 1) = -1000;
    At16(f.M, 0, 0) = 800;
    At16(f.N, 0, 0) = 900;
    At16(f.Q, 0, 0) = 1200;
    At16(f.U, 0, 0) = 1000;
    At16(f.Wd, 0, 0) = static_cast<uint16_t>(-300);
    MappingRowContext c = f.Context(t);
    // kS becomes 4096, kF 0 and kL 2048, so the Q - Yv term drops out of delta.
    c.nSmall = 100, c.nFine = 0, c.nLarge = 50;
    struct SHand {
        MapRowsFunc pfn;
        int32_t y, u, v;
    };
    // Plain: v = 2 Yv - M = 1200, cg(r 4, i 3) = 4150 + 1024 = 5174.
    // Denoised: v = Yv - (M - N) = 1100, the same gain.
    // Details: delta = (Q - U) - floor(Wd / 2) = 350; overlay (1000 * 33118)
    // >> 15 = 1010; high contrast 1350.
    // Both, plain: wt = 16384 - 200; ov(1200, 33118) = 1212 -> 1200 +
    // (16184 * 12 >> 14) = 1211. High contrast: 1200 + (16184 * 350 >> 14) =
    // 1545. Denoised: wt = 16284; ov(1100, 33118) = 1111 -> 1110; 1447.
    const SHand hand[] = {
        { MapRowsMicrocontrast, 1200, 1263, -1264 },
        { MapRowsMicrocontrastDenoised, 1100, 1263, -1264 },
        { MapRowsDetails, 1010, 1000, -1000 },
        { MapRowsDetailsHighContrast, 1350, 1000, -1000 },
        { MapRowsBoth, 1211, 1263, -1264 },
        { MapRowsBothHighContrast, 1545, 1263, -1264 },
        { MapRowsBothDenoised, 1110, 1263, -1264 },
        { MapRowsBothHighContrastDenoised, 1447, 1263, -1264 },
    };
    for (const SHand& h : hand) {
        ASSERT_EQ(RunParallel(&owner, h.pfn, 1, &c), 1);
        EXPECT_EQ(At16(*f.output.m_pLuma, 0, 0), h.y);
        EXPECT_EQ(AtUV(*f.output.m_pChroma, 0, 0, 0), h.u);
        // The chroma products round toward minus infinity: 1000 * 5174 >> 12 = 1263.2 gives 1263,
        // but -1000 * 5174 >> 12 gives -1264.
        EXPECT_EQ(AtUV(*f.output.m_pChroma, 0, 0, 1), h.v);
    }
}

TEST_F(ToneMapRowsTest, FlatDetailsKeepTheLuma)
{
    CTaskProgress owner;
    CToneMapTables t;
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 0, 0, 0, 200, 0, 0, 0));
    ASSERT_TRUE(t.BuildChromaLut(&owner, 0, 100));
    SMapFixture f(9, 3, 0);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 9; ++x) {
            const uint16_t v = static_cast<uint16_t>(x * 8191 + y);
            // With input, Q and U equal and Wd 0, delta is 0 and the overlay gain is exactly
            // 32768.
            At16(*f.input.m_pLuma, x, y) = At16(f.Q, x, y) = At16(f.U, x, y) = v;
            At16(f.Wd, x, y) = 0;
        }
    MappingRowContext c = f.Context(t);
    ASSERT_EQ(RunParallel(&owner, MapRowsDetails, 3, &c), 1);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 9; ++x) {
            const int32_t v = At16(*f.input.m_pLuma, x, y);
            const int32_t out = At16(*f.output.m_pLuma, x, y);
            // Below the midpoint the overlay returns the value, and above it the mirrored form can
            // add 1. At x 5, y 0 the luma is 40955, and 65535 - (24580 * 32767 >> 15) = 40956.
            if (v < 32768)
                EXPECT_EQ(out, v);
            else
                EXPECT_EQ(out, 65535 - (((65535 - v) * 32767) >> 15));
            EXPECT_TRUE(out == v || out == v + 1);
        }
}

TEST_F(ToneMapRowsTest, PanoramaColumnZeroReadsAwayFromTheLeftEdge)
{
    CTaskProgress owner;
    CToneMapTables t;
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 0, 0, 0, 200, 0, 0, 0));
    ASSERT_TRUE(t.BuildChromaLut(&owner, 0, 100));
    // W = 5 bordered by 2 b = 12 columns: bx = 6, column 0 comes from
    // intermediate column 6 + ((5 - 1) mod 5) = 10.
    SMapFixture f(5, 2, 6);
    for (uint32_t y = 0; y < f.BH; ++y)
        for (uint32_t x = 0; x < f.BW; ++x) {
            At16(*f.input.m_pLuma, x, y) = 1000;
            At16(f.Q, x, y) = static_cast<uint16_t>(1000 + 10 * x);
            At16(f.U, x, y) = 1000;
            At16(f.Wd, x, y) = 0;
        }
    MappingRowContext c = f.Context(t);
    // Only the Q - U term remains, so the output luma is Q of the intermediate column read.
    c.nSmall = 100, c.nFine = 0, c.nLarge = 0;
    ASSERT_EQ(RunParallel(&owner, MapRowsDetailsHighContrast, 2, &c), 1);
    // Output column 0 comes from k 4, intermediate column 10 with Q 1100. Column 1 comes from k 0,
    // column 6 with Q 1060.
    EXPECT_EQ(At16(*f.output.m_pLuma, 0, 0), 1000 + 100);
    EXPECT_EQ(At16(*f.output.m_pLuma, 1, 1), 1060);
}

// The vector rows (where the processor has them) give the portable rows'
// pixels: widths around the 8-pixel groups, start columns moved by the
// panorama borders, samples at their extremes, tables with chroma gains far
// above 16 bits, and a table with gains of 32768 and more (which the vector
// rows leave to the portable ones).
TEST_F(ToneMapRowsTest, VectorRowsGiveThePortablePixels)
{
    CTaskProgress owner;
    CToneMapTables mild, strong;
    ASSERT_TRUE(mild.BuildToneLut(&owner, false, 45, 25, 90, 12, 720, 1800, 50));
    ASSERT_TRUE(mild.BuildChromaLut(&owner, 90, 70));
    // The strong table pushes Shadows, Lights, Strength and Overburn to large settings and gives
    // chroma gains far above 16 bits.
    ASSERT_TRUE(strong.BuildToneLut(&owner, false, 100, -100, 300, 0, 3600, 9000, 100));
    ASSERT_TRUE(strong.BuildChromaLut(&owner, 300, 100));
    // A tone table of hand-made values: gains up to 65535, a wild curve and
    // levels.
    // Both built tables stay below the gain the vector rows need.
    for (const CToneMapTables* pTable : { &mild, &strong })
        for (size_t k = 0; k < 65536; ++k)
            ASSERT_LT(pTable->GetToneLut()[2 * k + 1], 32768) << k;
    // A multiplicative hash, shifted by 15, fills every section of this table, gains included,
    // with values spread over the 16-bit range.
    std::vector<uint16_t> wild(kToneLutEntries);
    for (size_t i = 0; i < wild.size(); ++i)
        wild[i] = static_cast<uint16_t>((i * 2246822519u) >> 15);
    struct STable {
        const char* pName;
        const uint16_t* pToneLut;
        const int32_t* pChromaLut;
    };
    const STable tables[] = {
        { "mild", mild.GetToneLut(), mild.GetChromaLut() },
        { "strong", strong.GetToneLut(), strong.GetChromaLut() },
        { "wild gains", wild.data(), strong.GetChromaLut() },
    };
    // Only the two microcontrast passes without details are compared here.
    const MapRowsFunc passes[] = { MapRowsMicrocontrast, MapRowsMicrocontrastDenoised };
    g_app.nWorkerThreads = 3;
    for (uint32_t W : { 1u, 7u, 8u, 9u, 16u, 17u, 33u, 61u })
        for (uint32_t b : { 0u, 3u, 9u }) {
            SMapFixture f(W, 5, b);
            // Every third pixel at an extreme of its range.
            for (uint32_t y = 0; y < f.BH; ++y)
                for (uint32_t x = (y % 3); x < f.BW; x += 3) {
                    // The extreme pixels start at column y mod 3, so they shift from row to row,
                    // and the others keep the fixture's hash.
                    const bool bHigh = ((x + y) & 4) != 0;
                    At16(*f.input.m_pLuma, x, y) = bHigh ? 65535 : 0;
                    AtUV(*f.input.m_pChroma, x, y, 0) = bHigh ? 32767 : -32768;
                    AtUV(*f.input.m_pChroma, x, y, 1) = bHigh ? -32768 : 32767;
                    At16(f.M, x, y) = bHigh ? 0 : 65535;
                    At16(f.N, x, y) = bHigh ? 65535 : 0;
                }
            for (const STable& t : tables)
                for (MapRowsFunc pfn : passes) {
                    SCOPED_TRACE(testing::Message() << t.pName << " W " << W << " b " << b
                                                    << (pfn == MapRowsMicrocontrast ? " plain" : " denoised"));
                    // The context is built on the mild table and its table pointers are then
                    // replaced, so only the tables differ between cases.
                    MappingRowContext c = f.Context(mild);
                    c.pToneLut = t.pToneLut;
                    c.pChromaLut = t.pChromaLut;
                    // True forces the portable rows for the reference run. False, below, lets the
                    // vector rows run where the processor has them.
                    c.bPortableRows = true;
                    f.output.Clear();
                    ASSERT_EQ(RunParallel(&owner, pfn, static_cast<int32_t>(f.H), &c), 1);
                    std::vector<uint16_t> want, got;
                    for (uint32_t y = 0; y < f.H; ++y)
                        for (uint32_t x = 0; x < W; ++x)
                            want.insert(want.end(),
                                { At16(*f.output.m_pLuma, x, y),
                                    static_cast<uint16_t>(AtUV(*f.output.m_pChroma, x, y, 0)),
                                    static_cast<uint16_t>(AtUV(*f.output.m_pChroma, x, y, 1)) });
                    c.bPortableRows = false;
                    f.output.Clear();
                    ASSERT_EQ(RunParallel(&owner, pfn, static_cast<int32_t>(f.H), &c), 1);
                    for (uint32_t y = 0; y < f.H; ++y)
                        for (uint32_t x = 0; x < W; ++x)
                            got.insert(got.end(),
                                { At16(*f.output.m_pLuma, x, y),
                                    static_cast<uint16_t>(AtUV(*f.output.m_pChroma, x, y, 0)),
                                    static_cast<uint16_t>(AtUV(*f.output.m_pChroma, x, y, 1)) });
                    ASSERT_EQ(got, want);
                }
        }
}

// Rows taken in claims from a shared counter give every pass the pixels of
// the bands, whatever the worker count, at a height of several claims that
// they do not divide.
TEST_F(ToneMapRowsTest, ClaimedRowsGiveTheBandsPixels)
{
    CTaskProgress owner;
    CToneMapTables t;
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 45, 25, 90, 12, 720, 1800, 50));
    ASSERT_TRUE(t.BuildChromaLut(&owner, 90, 70));
    // The height is three claims plus 5 rows, so the last claim is short.
    SMapFixture f(19, 3 * kMapRowsPerClaim + 5, 3);
    auto outputPixels = [&] {
        std::vector<int32_t> v;
        for (uint32_t y = 0; y < f.H; ++y)
            for (uint32_t x = 0; x < f.W; ++x)
                v.insert(v.end(),
                    { At16(*f.output.m_pLuma, x, y), AtUV(*f.output.m_pChroma, x, y, 0),
                        AtUV(*f.output.m_pChroma, x, y, 1) });
        return v;
    };
    for (const SRoutineCase& r : kRoutines) {
        MappingRowContext c = f.Context(t);
        // The reference runs without a counter, in bands over 3 workers.
        g_app.nWorkerThreads = 3;
        f.output.Clear();
        ASSERT_EQ(RunParallel(&owner, r.pfn, static_cast<int32_t>(f.H), &c), 1);
        const std::vector<int32_t> want = outputPixels();
        for (int32_t nThreads : { 1, 2, 3, 7 }) {
            g_app.nWorkerThreads = nThreads;
            // A fresh counter starting at 0 for each run. It must end at or past the height, so
            // every row was claimed.
            std::atomic<int32_t> nNextRow { 0 };
            c.pNextRow = &nNextRow;
            f.output.Clear();
            ASSERT_EQ(RunParallel(&owner, r.pfn, static_cast<int32_t>(f.H), &c), 1);
            EXPECT_EQ(outputPixels(), want) << r.pName << ", " << nThreads << " workers";
            EXPECT_GE(nNextRow.load(), static_cast<int32_t>(f.H));
        }
    }
}

TEST_F(ToneMapRowsTest, StopEventEndsEveryPass)
{
    SStoppedTask stopped;
    CTaskProgress owner;
    CToneMapTables t;
    ASSERT_TRUE(t.BuildToneLut(&owner, false, 30, 0, 100, 50, 800, 2000, 50));
    ASSERT_TRUE(t.BuildChromaLut(&owner, 100, 100));
    SMapFixture f(5, 40, 0);
    MappingRowContext c = f.Context(t);
    g_app.nWorkerThreads = 2;
    // The stopped task makes every pass return 0, both in bands and when rows are taken in claims.
    for (const SRoutineCase& r : kRoutines)
        EXPECT_EQ(RunParallel(&stopped.task, r.pfn, static_cast<int32_t>(f.H), &c), 0) << r.pName;
    // The same with rows taken in claims.
    for (const SRoutineCase& r : kRoutines) {
        std::atomic<int32_t> nNextRow { 0 };
        c.pNextRow = &nNextRow;
        EXPECT_EQ(RunParallel(&stopped.task, r.pfn, static_cast<int32_t>(f.H), &c), 0) << r.pName << " claimed";
    }
}

} // namespace
