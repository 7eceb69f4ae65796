// The exposure-fusion task: its parameter record, the weight tables, the
// row passes on hand-made pixels, and whole runs on rendered brackets in the
// three HDR modes (identical pixels for every thread count, a sensible
// image, progress, cache lifetime and unprepared items).

#include "tasks/merge/CTaskFusion.h"

#include "image/core/AppServices.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/HugePageTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "samples/BracketGenerator.h"
#include "tasks/framework/CTasks.h"
#include "tasks/merge/HdrMaps.h"
#include "tasks/tests/FakeTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Parameter record

std::vector<uint8_t> Words(std::initializer_list<int32_t> words)
{
    Archive ar;
    for (int32_t w : words)
        ar << w;
    return ar.GetBytes();
}

TEST(FusionParams, CopyEqualityAndDefaults)
{
    CTaskFusion task;
    auto pParams = task.CreateParams();
    const auto& p = static_cast<const CTaskParamsFusion&>(*pParams);
    EXPECT_TRUE(p.m_bEnabled);
    EXPECT_EQ(p.m_nLevel, 0);
    EXPECT_EQ(p.m_nValue, 0);

    CTaskParamsFusion a, b;
    a.m_nLevel = -3;
    a.m_nValue = 12;
    EXPECT_FALSE(a.IsEqual(b));
    b.CopyFrom(a);
    EXPECT_TRUE(a.IsEqual(b));
    b.m_nValue = 13;
    EXPECT_FALSE(a.IsEqual(b));
    b.m_nValue = 12;
    b.m_bEnabled = false;
    EXPECT_FALSE(a.IsEqual(b));
    b.CopyFrom(a);
    EXPECT_TRUE(b.m_bEnabled);
}

TEST(FusionParams, ArchiveLayoutAndOlderSchemas)
{
    struct SCase {
        uint32_t nSchema;
        std::vector<uint8_t> bytes;
        int32_t nLevel, nValue;
        bool bRoundTrip;
    };
    const SCase cases[] = {
        { 59, Words({ 4, -7, 0, 0 }), 4, -7, true },
        { 44, Words({ -5, 3, 0, 0 }), -5, 3, true },
        // The two trailing words are read and ignored.
        { 59, Words({ 2, 9, 123, -1 }), 2, 9, false },
        // Below 44 the level is dropped.
        { 43, Words({ 6, 1, 0, 0 }), 0, 1, false },
        { 16, Words({ -2, 5, 0, 0 }), 0, 5, false },
        // Below 15 the level is shifted first (the extreme value must not
        // overflow), then dropped as well.
        { 14, Words({ INT32_MIN, 8, 0, 0 }), 0, 8, false },
        { 3, Words({ 1, INT32_MAX, 0, 0 }), 0, INT32_MAX, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "schema " << c.nSchema);
        CTaskParamsFusion loaded;
        loaded.m_bEnabled = false;
        Archive in(c.bytes);
        in.SetObjectSchema(c.nSchema);
        loaded.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_EQ(loaded.m_nLevel, c.nLevel);
        EXPECT_EQ(loaded.m_nValue, c.nValue);
        // No enabled word: the flag is not touched.
        EXPECT_FALSE(loaded.m_bEnabled);
        if (c.bRoundTrip) {
            Archive out;
            out.SetObjectSchema(c.nSchema);
            loaded.Serialize(out);
            EXPECT_EQ(out.GetBytes(), c.bytes);
        }
    }
}

TEST(FusionParams, ShortRecordLeavesTheRecordUnchanged)
{
    CTaskParamsFusion p;
    p.m_nLevel = 3;
    p.m_nValue = 4;
    CMemFile file;
    ASSERT_TRUE(p.StoreToMemFile(&file));
    EXPECT_EQ(file.m_bytes, Words({ 3, 4, 0, 0 }));
    file.m_bytes.resize(file.m_bytes.size() - 1);
    CTaskParamsFusion q;
    q.m_nLevel = -1;
    q.m_nValue = 77;
    EXPECT_FALSE(q.LoadFromMemFile(&file));
    EXPECT_EQ(q.m_nLevel, -1);
    EXPECT_EQ(q.m_nValue, 77);
}

// ---------------------------------------------------------------------------
// Weights

TEST(FusionWeights, LuminanceWeightsAtBlackMidAndWhite)
{
    struct SCase {
        uint16_t b;
        int32_t v;
        double expected;
    };
    // Worked by hand: weight = 1 - (v / 65536 - v b / 2^31 - 1e-5) / 2.
    const SCase cases[] = {
        { 32768, 0, 1.000005 }, // no exposure gap: 1 everywhere
        { 32768, 65535, 1.000005 },
        { 16384, 0, 1.000005 },
        { 16384, 32768, 0.875005 },
        { 16384, 65535, 0.7500088 }, // 1 - (1 - 1/2) / 2 at white
        { 0, 65535, 0.5000126 },
        { 8192, 65535, 0.6250107 },
    };
    std::vector<float> w(kFusionTableSize);
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "b " << c.b << " v " << c.v);
        BuildFusionWeights(c.b, w.data());
        EXPECT_NEAR(w[static_cast<size_t>(c.v)], c.expected, 2e-6);
    }
    // A brighter exposure's weight falls from black to white, never below 0.
    BuildFusionWeights(4000, w.data());
    for (int32_t v = 1; v < kFusionTableSize; ++v)
        ASSERT_LE(w[static_cast<size_t>(v)], w[static_cast<size_t>(v - 1)]) << v;
    EXPECT_GT(w[65535], 0.5f);
}

TEST(FusionWeights, ColourWeightFavoursMidTones)
{
    struct SCase {
        uint32_t nY;
        float expected;
    };
    const SCase cases[] = {
        { 0, 0.00003f },
        { 65535, 0.00003f },
        { 32767, 1.0f },
        { 32768, 1.0f },
        { 16384, 0.5f },
        { 49151, 0.5f },
        { 1, 0.00003f }, // 2^-15 is still below the floor
        { 2, 2.0f / 32768 },
    };
    for (const SCase& c : cases)
        EXPECT_NEAR(FusionColourWeight(c.nY), c.expected, 4e-5f) << c.nY;
    EXPECT_EQ(FusionColourWeight(0), FusionColourWeight(65535));
    EXPECT_GT(FusionColourWeight(3), FusionColourWeight(1));
}

// ---------------------------------------------------------------------------
// Row passes on hand-made pixels

void SetPixel(CAImageRGB16& image, uint32_t x, uint32_t y, uint16_t r, uint16_t g, uint16_t b)
{
    auto* p = reinterpret_cast<uint16_t*>(image.GetPixelPtr(y, x));
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

const uint16_t* PixelOf(const CAImage& image, uint32_t x, uint32_t y)
{
    return reinterpret_cast<const uint16_t*>(image.GetPixelPtr(y, x));
}

int32_t RunBand(ParallelWorkerFunc pfn, SFusionRowContext& ctx, int32_t nRows, int32_t nValue = 0)
{
    ParallelBlock block;
    block.nIndex = 0;
    block.nBlocks = 1;
    block.pContext = &ctx;
    block.nFirstRow = 0;
    block.nEndRow = nRows;
    block.nValue = nValue;
    return pfn(&block);
}

TEST(FusionRows, IdenticalExposuresWithAnIdentityCurveGiveTheirColoursBack)
{
    // R, G, B per column.
    const uint16_t colours[][3] = { { 30000, 30000, 30000 }, { 50000, 8000, 6000 }, { 5000, 40000, 9000 },
        { 4000, 7000, 45000 }, { 900, 1200, 700 }, { 62000, 61000, 60000 }, { 20000, 26000, 33000 } };
    const uint32_t W = sizeof(colours) / sizeof(colours[0]);
    CAImageRGB16 exposure, out;
    ASSERT_TRUE(exposure.Allocate(W, 1));
    ASSERT_TRUE(out.Allocate(W, 1));
    for (uint32_t x = 0; x < W; ++x)
        SetPixel(exposure, x, 0, colours[x][0], colours[x][1], colours[x][2]);

    // Three copies with different weights: the weights cancel.
    std::vector<float> w1(kFusionTableSize, 1.0f), w2(kFusionTableSize), w3(kFusionTableSize);
    BuildFusionWeights(20000, w2.data());
    BuildFusionWeights(9000, w3.data());
    const float* tables[3] = { w1.data(), w2.data(), w3.data() };
    SFusionSource sources[3];
    for (int k = 0; k < 3; ++k) {
        sources[k].pImage = exposure.m_pData;
        sources[k].uImageStride = exposure.m_uStride;
        sources[k].pLumaWeights = tables[k];
        sources[k].fRank = static_cast<float>(3 - k);
    }
    std::vector<CHistogram> hist(kFusionMaxBands);
    std::vector<uint16_t> identity(kFusionTableSize);
    for (int32_t v = 0; v < kFusionTableSize; ++v)
        identity[static_cast<size_t>(v)] = static_cast<uint16_t>(v);
    SFusionRowContext ctx;
    ctx.pSources = sources;
    ctx.nSources = 3;
    ctx.pOutput = &out;
    ctx.nWidth = W;
    ctx.pHistograms = hist.data();
    ctx.pCurve = identity.data();

    ASSERT_EQ(RunBand(FuseLuminanceRows, ctx, 1), 1);
    uint32_t nCounted = 0;
    for (uint32_t x = 0; x < W; ++x) {
        const uint32_t Y = FusionLuminance(PixelOf(exposure, x, 0));
        EXPECT_NEAR(PixelOf(out, x, 0)[0], Y, 1) << x;
        EXPECT_GE(hist[0].m_bins[PixelOf(out, x, 0)[0] >> 8], 1u);
    }
    for (uint32_t v : hist[0].m_bins)
        nCounted += v;
    EXPECT_EQ(nCounted, W);

    ASSERT_EQ(RunBand(FuseColourRows, ctx, 1), 1);
    for (uint32_t x = 0; x < W; ++x) {
        const uint16_t* p = PixelOf(out, x, 0);
        SCOPED_TRACE(testing::Message() << "column " << x);
        // The encoding's constants are not exact inverses: about 1 %.
        EXPECT_NEAR(p[2], colours[x][0], 400);
        EXPECT_NEAR(p[1], colours[x][1], 400);
        EXPECT_NEAR(p[0], colours[x][2], 400);
    }
    // A gray pixel stays exactly gray.
    EXPECT_EQ(PixelOf(out, 0, 0)[0], PixelOf(out, 0, 0)[2]);
}

TEST(FusionRows, ToneCurveScalesTheColourWithTheLuminance)
{
    // One exposure pair of a saturated red; the curve doubles the luminance,
    // so the colour difference grows by (2 Y + 4096) / (Y + 4096).
    CAImageRGB16 exposure, out;
    ASSERT_TRUE(exposure.Allocate(1, 1));
    ASSERT_TRUE(out.Allocate(1, 1));
    SetPixel(exposure, 0, 0, 20000, 8000, 6000);
    std::vector<float> ones(kFusionTableSize, 1.0f);
    std::vector<uint16_t> doubling(kFusionTableSize);
    for (int32_t v = 0; v < kFusionTableSize; ++v)
        doubling[static_cast<size_t>(v)] = static_cast<uint16_t>(std::min(2 * v, 65535));
    SFusionSource sources[2];
    for (auto& s : sources) {
        s.pImage = exposure.m_pData;
        s.uImageStride = exposure.m_uStride;
        s.pLumaWeights = ones.data();
    }
    std::vector<CHistogram> hist(kFusionMaxBands);
    SFusionRowContext ctx;
    ctx.pSources = sources;
    ctx.nSources = 2;
    ctx.pOutput = &out;
    ctx.nWidth = 1;
    ctx.pHistograms = hist.data();
    ctx.pCurve = doubling.data();
    ASSERT_EQ(RunBand(FuseLuminanceRows, ctx, 1), 1);
    const uint32_t Y = PixelOf(out, 0, 0)[0];
    ASSERT_EQ(RunBand(FuseColourRows, ctx, 1), 1);
    const uint16_t* p = PixelOf(out, 0, 0);
    const double t = (2.0 * Y + 4096) / (Y + 4096);
    // Red minus green grows by t (within the encoding's 1 %).
    EXPECT_NEAR(static_cast<double>(p[2]) - p[1], (20000.0 - 8000.0) * t, 12000.0 * t * 0.02);
    EXPECT_NEAR((p[0] * 0.114 + p[1] * 0.587 + p[2] * 0.299), 2.0 * Y, 2.0 * Y * 0.01);
}

// The luminance and colour passes 8 pixels at a time (AVX2) give the scalar
// loop's bits: on 1 to 5 exposures holding black, white, the colour weight's
// turning point and random values, through luminance weights that are 0 for
// some values (no weight at all: 0) and curves that reach 0 and 65535
// (outputs clamped at both ends), on window widths below, at and around 8,
// wide ones (enough pixels to meet a rounding step taken otherwise) and
// windows that wrap, with phase 1's value in a plane of its own and in the
// output's first channel; the luminance pass's histogram too.
TEST(FusionRows, RowPassesEightPixelsAtATimeGiveTheScalarBits)
{
    if (!CpuHasAvx2())
        std::printf("note: this processor has no AVX2; only the scalar loop runs\n");
    constexpr uint32_t kRealW = 1000, kH = 8;
    std::mt19937 random(20261214);
    auto sample = [&] {
        static const uint16_t special[] = { 0, 1, 32767, 32768, 65534, 65535 };
        const uint32_t r = random();
        return r % 4 == 0 ? special[(r >> 8) % 6] : static_cast<uint16_t>(r >> 16);
    };
    std::vector<CAImageRGB16> exposures(5);
    for (CAImageRGB16& e : exposures) {
        ASSERT_TRUE(e.Allocate(kRealW, kH));
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kRealW; ++x)
                SetPixel(e, x, y, sample(), sample(), sample());
    }
    std::vector<uint16_t> curve(kFusionTableSize);
    for (uint16_t& v : curve)
        v = sample();
    // Weights of 0 for a quarter of the values, for the upper half of the
    // values in the first table.
    std::vector<std::vector<float>> weights(5, std::vector<float>(kFusionTableSize));
    for (size_t k = 0; k < weights.size(); ++k)
        for (size_t v = 0; v < weights[k].size(); ++v) {
            const uint32_t r = random();
            weights[k][v] = (r % 4 == 0 || (k == 0 && v >= 32768)) ? 0.0f : static_cast<float>(r >> 8) * 0x1p-24f;
        }
    CAImageGrayScale16 luma;
    ASSERT_TRUE(luma.Allocate(kRealW, kH));
    struct SWindow {
        uint32_t nWidth, nOffsetX;
    };
    const SWindow windows[]
        = { { 1, 0 }, { 7, 3 }, { 8, 0 }, { 9, 2 }, { 17, 28 }, { 43, 1 }, { 997, 3 }, { 1000, 0 } };
    uint32_t nClamped[2] = {}, nNoWeight = 0;
    for (int32_t nSources : { 1, 2, 3, 5 })
        for (const SWindow& w : windows)
            for (bool bOwnPlane : { true, false }) {
                SCOPED_TRACE(testing::Message() << nSources << " exposures, width " << w.nWidth << " at " << w.nOffsetX
                                                << (bOwnPlane ? ", own plane" : ", first channel"));
                std::vector<SFusionSource> sources(static_cast<size_t>(nSources));
                for (int32_t k = 0; k < nSources; ++k) {
                    sources[static_cast<size_t>(k)].pImage = exposures[static_cast<size_t>(k)].m_pData;
                    sources[static_cast<size_t>(k)].uImageStride = exposures[static_cast<size_t>(k)].m_uStride;
                    sources[static_cast<size_t>(k)].pLumaWeights = weights[static_cast<size_t>(k)].data();
                }
                std::vector<uint16_t> results[2], lumaResults[2];
                for (bool bVectors : { false, true }) {
                    CAImageRGB16 out;
                    ASSERT_TRUE(out.Allocate(w.nWidth, kH));
                    std::vector<CHistogram> hist(kFusionMaxBands);
                    SFusionRowContext ctx;
                    ctx.pSources = sources.data();
                    ctx.nSources = nSources;
                    ctx.pOutput = &out;
                    ctx.nWidth = w.nWidth;
                    ctx.nOffsetX = w.nOffsetX;
                    ctx.pHistograms = hist.data();
                    ctx.pCurve = curve.data();
                    ctx.bVectors = bVectors;
                    if (bOwnPlane) {
                        ctx.pLuma = luma.m_pData;
                        ctx.uLumaStride = luma.m_uStride;
                    }
                    ASSERT_EQ(RunBand(FuseLuminanceRows, ctx, static_cast<int32_t>(kH)), 1);
                    std::vector<uint16_t>& lumaOut = lumaResults[bVectors ? 1 : 0];
                    for (uint32_t y = 0; y < kH; ++y)
                        for (uint32_t x = 0; x < w.nWidth; ++x)
                            lumaOut.push_back(
                                bOwnPlane ? reinterpret_cast<uint16_t*>(luma.GetRow(y))[x] : PixelOf(out, x, y)[0]);
                    lumaOut.insert(lumaOut.end(), hist[0].m_bins, hist[0].m_bins + 256);

                    // The colour pass on luminance values of its own, the
                    // same for both runs.
                    random.seed(static_cast<uint32_t>(nSources * 1000 + w.nWidth * 2) + (bOwnPlane ? 1u : 0u));
                    for (uint32_t y = 0; y < kH; ++y)
                        for (uint32_t x = 0; x < w.nWidth; ++x) {
                            const uint16_t v = sample();
                            reinterpret_cast<uint16_t*>(luma.GetRow(y))[x] = v;
                            SetPixel(out, x, y, 0, 0, v);
                        }
                    ASSERT_EQ(RunBand(FuseColourRows, ctx, static_cast<int32_t>(kH)), 1);
                    for (uint32_t y = 0; y < kH; ++y)
                        for (uint32_t x = 0; x < w.nWidth; ++x)
                            for (int ch = 0; ch < 3; ++ch)
                                results[bVectors ? 1 : 0].push_back(PixelOf(out, x, y)[ch]);
                }
                EXPECT_EQ(lumaResults[1], lumaResults[0]);
                nNoWeight += static_cast<uint32_t>(std::count(lumaResults[0].begin(),
                    lumaResults[0].begin() + static_cast<ptrdiff_t>(kH * w.nWidth), uint16_t { 0 }));
                ASSERT_EQ(results[1].size(), results[0].size());
                const auto first = std::mismatch(results[0].begin(), results[0].end(), results[1].begin());
                EXPECT_TRUE(first.first == results[0].end())
                    << "sample " << (first.first - results[0].begin()) << ": scalar " << *first.first << ", AVX2 "
                    << *first.second;
                nClamped[0] += static_cast<uint32_t>(std::count(results[0].begin(), results[0].end(), 0));
                nClamped[1] += static_cast<uint32_t>(std::count(results[0].begin(), results[0].end(), 65535));
            }
    EXPECT_GT(nClamped[0], 0u);
    EXPECT_GT(nClamped[1], 0u);
    EXPECT_GT(nNoWeight, 0u);
}

int32_t RunBandRows(
    ParallelWorkerFunc pfn, SFusionRowContext& ctx, int32_t nIndex, int32_t nFirst, int32_t nEnd, int32_t nValue = 0)
{
    ParallelBlock block;
    block.nIndex = nIndex;
    block.nBlocks = 3;
    block.pContext = &ctx;
    block.nFirstRow = nFirst;
    block.nEndRow = nEnd;
    block.nValue = nValue;
    return pfn(&block);
}

// The pass that reads the exposures for the last time (the colour pass in
// mode 2, the detail pass in the others) gives back every whole 2 MiB page of
// the window's rows once all the rows on it are done, whichever band did
// them, and nothing else: the pixels come out as they do without it (phase
// 1's value kept in a plane of its own instead of the output). Bands run out
// of order (the last before the middle one): the pages the middle band's
// rows share with its neighbours must keep their bytes until it is done;
// the rows outside the window keep theirs. The colour pass hands pages done
// to its output's rows ahead first: the output still comes out whole.
TEST(FusionRows, LastPassGivesBackTheWholePagesOfTheWindowRowsOnly)
{
    // Bands of 700 rows of about 6 KB: each spans at least one whole page.
    constexpr uint32_t kRealW = 1013, kRealH = 2104, kW = 1001, kH = 2100;
    constexpr uint32_t kOffsetX = 6, kOffsetY = 2;
    const int32_t bands[3][2] = { { 0, 700 }, { 700, 1400 }, { 1400, 2100 } };
    const int32_t order[3] = { 0, 2, 1 };
    constexpr uintptr_t kPage = uintptr_t(1) << 21;
    for (bool bDetail : { false, true }) {
        SCOPED_TRACE(bDetail ? "detail pass" : "colour pass");
        CAImageRGB16 exposures[3], work[3], reference, out;
        CAImageGrayScale16 maps[3], luma;
        std::vector<float> weights[3];
        SFusionSource plain[3], released[3];
        for (uint32_t k = 0; k < 3; ++k) {
            ASSERT_TRUE(exposures[k].Allocate(kRealW, kRealH));
            ASSERT_TRUE(maps[k].Allocate(kRealW, kRealH));
            for (uint32_t y = 0; y < kRealH; ++y)
                for (uint32_t x = 0; x < kRealW; ++x) {
                    SetPixel(exposures[k], x, y, static_cast<uint16_t>(1000 + (x * 37 + y * 11 + k * 9001) % 60000),
                        static_cast<uint16_t>(900 + (x * 13 + y * 29 + k * 7001) % 61000),
                        static_cast<uint16_t>(800 + (x * 7 + y * 41 + k * 5003) % 62000));
                    reinterpret_cast<uint16_t*>(maps[k].GetRow(y))[x] = static_cast<uint16_t>((x + y * 3 + k) % 4000);
                }
            ASSERT_TRUE(exposures[k].CopyTo(&work[k], false));
            weights[k].resize(kFusionTableSize);
            BuildFusionWeights(static_cast<uint16_t>(9000 + 12000 * k), weights[k].data());
            for (SFusionSource* s : { &plain[k], &released[k] }) {
                s->pImage = (s == &plain[k] ? exposures[k] : work[k]).m_pData;
                s->uImageStride = exposures[k].m_uStride;
                s->pWeights = maps[k].m_pData;
                s->uWeightStride = maps[k].m_uStride;
                s->pLumaWeights = weights[k].data();
                s->fRank = static_cast<float>(3 - k);
            }
        }
        ASSERT_TRUE(reference.Allocate(kW, kH));
        ASSERT_TRUE(out.Allocate(kW, kH));
        ASSERT_TRUE(luma.Allocate(kW, kH));
        std::vector<uint16_t> curve(kFusionTableSize);
        for (int32_t v = 0; v < kFusionTableSize; ++v)
            curve[static_cast<size_t>(v)] = static_cast<uint16_t>(std::min(v + v / 4, 65535));

        // Counts, per exposure, the pixel bytes of the pages expected gone
        // (those whole inside one of the runs of window rows) and how many of
        // them are not zero, and the bytes changed elsewhere.
        struct SCheck {
            size_t nGone = 0, nKeptNonZero = 0, nChanged = 0;
        };
        auto check = [&](uint32_t k, std::initializer_list<std::pair<int32_t, int32_t>> runs) {
            SCheck r;
            const uint8_t* pBase = work[k].m_pData;
            const auto nAt = [&](int32_t y) {
                return reinterpret_cast<uintptr_t>(pBase) + (static_cast<size_t>(y) + kOffsetY) * work[k].m_uStride;
            };
            auto gone = [&](uintptr_t a) {
                for (const auto& [nFirst, nEnd] : runs)
                    if (a >= ((nAt(nFirst) + kPage - 1) & ~(kPage - 1)) && a < (nAt(nEnd) & ~(kPage - 1)))
                        return true;
                return false;
            };
            for (size_t y = 0; y < kRealH; ++y)
                for (size_t i = y * work[k].m_uStride; i < y * work[k].m_uStride + 6 * size_t { kRealW }; ++i) {
                    if (gone(reinterpret_cast<uintptr_t>(pBase) + i)) {
                        ++r.nGone;
                        r.nKeptNonZero += pBase[i] != 0;
                    } else {
                        r.nChanged += pBase[i] != exposures[k].GetRow(0)[i];
                    }
                }
            return r;
        };

        // Pages the output of the releasing run took over.
        size_t nLent = 0;
        auto run = [&](SFusionSource* pSources, CAImageRGB16& output, bool bRelease) {
            std::vector<CHistogram> hist(kFusionMaxBands);
            SFusionRowContext ctx;
            ctx.pSources = pSources;
            ctx.nSources = 3;
            ctx.pOutput = &output;
            ctx.nWidth = kW;
            ctx.nOffsetX = kOffsetX;
            ctx.nOffsetY = kOffsetY;
            ctx.pHistograms = hist.data();
            ctx.pCurve = curve.data();
            CFusionPagesBehind pages(pSources, 3, kOffsetY, kH);
            if (bRelease) {
                ctx.pLuma = luma.m_pData;
                ctx.uLumaStride = luma.m_uStride;
                // The colour pass writes the output: the pages done go there
                // first.
                if (!bDetail)
                    pages.LendTo(output.m_pData, output.m_uStride, kH);
            }
            for (int32_t b = 0; b < 3; ++b)
                ASSERT_EQ(RunBandRows(FuseLuminanceRows, ctx, b, bands[b][0], bands[b][1]), 1);
            // The releasing pass, band by band in `order`: after the first
            // two, only the pages whole inside band 0's and band 2's rows
            // may have gone.
            auto lastPass = [&](ParallelWorkerFunc pfn, int32_t nValue) {
                ctx.pPagesBehind = bRelease ? &pages : nullptr;
                for (int32_t i = 0; i < 3; ++i) {
                    const int32_t b = order[i];
                    ASSERT_EQ(RunBandRows(pfn, ctx, b, bands[b][0], bands[b][1], nValue), 1);
                    if (!bRelease || i != 1)
                        continue;
                    for (uint32_t k = 0; k < 3; ++k) {
                        SCOPED_TRACE(testing::Message() << "exposure " << k << " before the middle band");
                        const SCheck c = check(k, { { bands[0][0], bands[0][1] }, { bands[2][0], bands[2][1] } });
                        EXPECT_GT(c.nGone, kPage);
                        EXPECT_EQ(c.nKeptNonZero, 0u);
                        EXPECT_EQ(c.nChanged, 0u) << "pages shared with the middle band went early";
                    }
                }
                ctx.pPagesBehind = nullptr;
                pages.GiveBackWaiting();
                nLent = pages.PagesLent();
            };
            if (!bDetail) {
                lastPass(FuseColourRows, 0);
                return;
            }
            for (int32_t b = 0; b < 3; ++b)
                ASSERT_EQ(RunBandRows(FuseColourRows, ctx, b, bands[b][0], bands[b][1]), 1);
            lastPass(BlendDetailRows, 1);
        };
        run(plain, reference, false);
        run(released, out, true);
        EXPECT_EQ(image_test::HashNominalRows(out), image_test::HashNominalRows(reference));
#if !defined(__SANITIZE_ADDRESS__)
        // The colour pass's output took over pages done (band 0's while it
        // ran, then those waiting when band 2 came), where pages can move.
        if (!bDetail && image_test::SystemMovesPages())
            EXPECT_GT(nLent, 0u);
        else
            EXPECT_EQ(nLent, 0u);
#endif

        for (uint32_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "exposure " << k);
            const SCheck all = check(k, { { 0, static_cast<int32_t>(kH) } });
            EXPECT_GT(all.nGone, 4 * kPage);
            EXPECT_EQ(all.nKeptNonZero, 0u);
            EXPECT_EQ(all.nChanged, 0u);
        }
    }
}

TEST(FusionRows, DetailBlendWeighsByMapRankAndKeepsPixelsWithoutWeight)
{
    // Real width 6, nominal 4: the window starts at column 1 and the source
    // columns 1..4 land in the output columns 1, 2, 3, 0.
    constexpr uint32_t kRealW = 6, kW = 4;
    CAImageRGB16 dark, bright, out;
    CAImageGrayScale16 mapDark, mapBright;
    for (CAImage* p : { static_cast<CAImage*>(&dark), static_cast<CAImage*>(&bright), static_cast<CAImage*>(&mapDark),
             static_cast<CAImage*>(&mapBright) }) {
        ASSERT_TRUE(p->Allocate(kRealW, 1));
        p->Fill(0);
    }
    ASSERT_TRUE(out.Allocate(kW, 1));
    auto map
        = [](CAImageGrayScale16& m, uint32_t x) -> uint16_t& { return reinterpret_cast<uint16_t*>(m.GetRow(0))[x]; };
    for (uint32_t x = 1; x <= kW; ++x) {
        SetPixel(dark, x, 0, 3000, 2000, 1000);
        SetPixel(bright, x, 0, 7000, 6000, 5000);
    }
    // Source column 1: weights 100 x rank 2 and 300 x rank 1.
    map(mapDark, 1) = 100;
    map(mapBright, 1) = 300;
    // Source column 2: only the bright exposure.
    map(mapBright, 2) = 50;
    // Source column 3: no weight at all. Column 4: only the dark one.
    map(mapDark, 4) = 9;
    for (uint32_t x = 0; x < kW; ++x)
        SetPixel(out, x, 0, 1000, 800, 600);

    std::vector<float> ones(kFusionTableSize, 1.0f);
    SFusionSource sources[2];
    const CAImageRGB16* images[2] = { &dark, &bright };
    const CAImageGrayScale16* maps[2] = { &mapDark, &mapBright };
    for (int k = 0; k < 2; ++k) {
        sources[k].pImage = images[k]->m_pData;
        sources[k].uImageStride = images[k]->m_uStride;
        sources[k].pWeights = maps[k]->m_pData;
        sources[k].uWeightStride = maps[k]->m_uStride;
        sources[k].pLumaWeights = ones.data();
        sources[k].fRank = static_cast<float>(2 - k);
    }
    SFusionRowContext ctx;
    ctx.pSources = sources;
    ctx.nSources = 2;
    ctx.pOutput = &out;
    ctx.nWidth = kW;
    ctx.nOffsetX = 1;
    ASSERT_EQ(RunBand(BlendDetailRows, ctx, 1, 1), 1);

    struct SExpect {
        uint32_t nOut;
        uint16_t r, g, b;
    };
    const SExpect expected[] = {
        // (200 x dark + 300 x bright) / 500 = (5400, 4400, 3400), averaged
        // with (1000, 800, 600).
        { 1, 3200, 2600, 2000 },
        { 2, (7000 + 1000) / 2, (6000 + 800) / 2, (5000 + 600) / 2 },
        { 3, 1000, 800, 600 }, // no weight: the phase-2 value stays
        { 0, (3000 + 1000) / 2, (2000 + 800) / 2, (1000 + 600) / 2 },
    };
    for (const SExpect& e : expected) {
        const uint16_t* p = PixelOf(out, e.nOut, 0);
        EXPECT_EQ(p[2], e.r) << e.nOut;
        EXPECT_EQ(p[1], e.g) << e.nOut;
        EXPECT_EQ(p[0], e.b) << e.nOut;
    }
}

// ---------------------------------------------------------------------------
// Whole runs

// Large enough for mode 0's reduced maps to hold contrast.
constexpr uint32_t kBracketW = 320, kBracketH = 224;

// Items of a rendered bracket in the given list order of exposure indices,
// with the maps of nMode.
CThumbProjectList MakeItems(
    std::initializer_list<int32_t> order, int32_t nMode, uint32_t w = kBracketW, uint32_t h = kBracketH)
{
    SBracketSpec spec;
    spec.nWidth = w;
    spec.nHeight = h;
    spec.nExposures = 3;
    CThumbProjectList items;
    for (int32_t i : order) {
        auto pItem = std::make_unique<CThumbItemProject>("/bracket/" + std::to_string(i) + ".tif");
        pItem->m_pImage = RenderExposure(spec, i);
        items.push_back(std::move(pItem));
    }
    EXPECT_EQ(BuildHdrMaps(nullptr, items, nMode, RUN_MODE_INTERACTIVE), 1);
    return items;
}

// The fusion task alone in a task list.
struct SFusion {
    explicit SFusion(CThumbProjectList* pItems, int32_t nMode)
        : nHdrMode(nMode)
    {
        fusion.Init();
        fusion.CreateOutput();
        list.AddTask(&fusion);
        fusion.SetImageList(pItems);
        fusion.SetHdrModeSource(&nHdrMode);
    }
    ~SFusion() { list.StopProcessing(); }
    // A pass from the task on the list's thread.
    int32_t RunPass()
    {
        fusion.m_nState = TASK_STATE_NOT_PROCESSED;
        CWorkerThread* pThread = list.StartProcessing(&fusion, 0, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    int32_t nHdrMode;
    CTaskFusion fusion;
    CTasks list;
};

class FusionTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
        g_app.gpu.nUseGpu = 0;
    }
};

// Luminance of an output pixel.
double Luma(const CAImage& image, uint32_t x, uint32_t y)
{
    const uint16_t* p = PixelOf(image, x, y);
    return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
}

TEST_F(FusionTaskTest, ModesGiveTheSamePixelsOnEveryThreadCountAndASensibleImage)
{
    for (int32_t nMode : { HDR_MODE_CONTRAST, HDR_MODE_EDGES, HDR_MODE_NATURAL }) {
        SCOPED_TRACE(testing::Message() << "mode " << nMode);
        CThumbProjectList items = MakeItems({ 0, 1, 2 }, nMode);
        SFusion f(&items, nMode);
        uint64_t nReference = 0;
        for (int32_t nThreads : { 1, 2, 3, 7 }) {
            g_app.nWorkerThreads = nThreads;
            ASSERT_EQ(f.RunPass(), TASK_RESULT_DONE) << nThreads;
            const CAImage& out = *f.fusion.m_pOutput;
            ASSERT_EQ(out.GetWidth(true), kBracketW);
            ASSERT_EQ(out.GetHeight(true), kBracketH);
            const uint64_t h = image_test::HashNominalRows(out);
            if (nThreads == 1)
                nReference = h;
            else
                EXPECT_EQ(h, nReference) << nThreads;
        }
        EXPECT_EQ(f.fusion.m_trace.nPhases, nMode == HDR_MODE_NATURAL ? 2 : 3);
        EXPECT_EQ(f.fusion.m_trace.nTableBuilds, 1);

        const CAImage& out = *f.fusion.m_pOutput;
        // The gray step chart (eleven patches, one EV apart, brightest on
        // the left) stays ordered and gray, its middle is neither black
        // nor white.
        const uint32_t y = static_cast<uint32_t>(0.895 * kBracketH);
        std::vector<double> steps;
        for (int k = 0; k < 11; ++k) {
            const uint32_t x = static_cast<uint32_t>((0.36 + (k + 0.5) * 0.6 / 11) * kBracketW);
            steps.push_back(Luma(out, x, y));
            const uint16_t* p = PixelOf(out, x, y);
            EXPECT_LE(std::abs(static_cast<int32_t>(p[0]) - p[2]), 600) << "patch " << k;
        }
        for (int k = 1; k < 11; ++k)
            EXPECT_LE(steps[static_cast<size_t>(k)], steps[static_cast<size_t>(k - 1)] + 64) << "patch " << k;
        EXPECT_GT(steps[0] - steps[5], 8000);
        EXPECT_GT(steps[5] - steps[10], 2000);
        EXPECT_GT(steps[5], 4000);
        EXPECT_LT(steps[5], 60000);
        // The colour patches keep their hues: red, green, blue.
        const uint32_t yp = static_cast<uint32_t>(0.615 * kBracketH);
        const uint16_t* red = PixelOf(out, static_cast<uint32_t>(0.44 * kBracketW), yp);
        const uint16_t* green = PixelOf(out, static_cast<uint32_t>(0.54 * kBracketW), yp);
        const uint16_t* blue = PixelOf(out, static_cast<uint32_t>(0.64 * kBracketW), yp);
        EXPECT_GT(red[2], red[1] + 5000);
        EXPECT_GT(green[1], green[2] + 5000);
        EXPECT_GT(blue[0], blue[2] + 5000);
        // The window's sky, clipped in the bright exposures, is not white.
        const uint16_t* sky
            = PixelOf(out, static_cast<uint32_t>(0.66 * kBracketW), static_cast<uint32_t>(0.4 * kBracketH));
        EXPECT_LT(sky[2], 65000);
        EXPECT_GT(sky[0], sky[2]);
    }
}

// Phase 1's bands claim at least kFusionLeastClaimRows rows at a time: the
// luminance plane and the summed histogram are the same on any thread
// count, for heights of one share, of whole shares and of several shares
// with a short last one.
TEST_F(FusionTaskTest, LuminancePassGivesTheSameLumaAndHistogramOnEveryThreadCount)
{
    constexpr uint32_t kW = 29;
    std::mt19937 random(20261215);
    std::vector<std::vector<float>> weights(3, std::vector<float>(kFusionTableSize));
    for (auto& table : weights)
        for (float& w : table)
            w = static_cast<float>(random() >> 8) * 0x1p-24f;
    for (uint32_t h : { 5u, 16u, 48u, 61u }) {
        SCOPED_TRACE(testing::Message() << h << " rows");
        std::vector<CAImageRGB16> exposures(3);
        std::vector<SFusionSource> sources(3);
        for (size_t k = 0; k < 3; ++k) {
            ASSERT_TRUE(exposures[k].Allocate(kW, h));
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    SetPixel(exposures[k], x, y, static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                        static_cast<uint16_t>(random()));
            sources[k].pImage = exposures[k].m_pData;
            sources[k].uImageStride = exposures[k].m_uStride;
            sources[k].pLumaWeights = weights[k].data();
        }
        std::vector<uint32_t> reference;
        for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
            g_app.nWorkerThreads = nThreads;
            CAImageRGB16 out;
            CAImageGrayScale16 luma;
            ASSERT_TRUE(out.Allocate(kW, h));
            ASSERT_TRUE(luma.Allocate(kW, h));
            std::vector<CHistogram> hist(kFusionMaxBands);
            SFusionRowContext ctx;
            ctx.pSources = sources.data();
            ctx.nSources = 3;
            ctx.pOutput = &out;
            ctx.nWidth = kW;
            ctx.pHistograms = hist.data();
            ctx.pLuma = luma.m_pData;
            ctx.uLumaStride = luma.m_uStride;
            ASSERT_EQ(RunParallel(nullptr, FuseLuminanceRows, static_cast<int32_t>(h), &ctx), 1) << nThreads;
            std::vector<uint32_t> result;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    result.push_back(reinterpret_cast<const uint16_t*>(luma.GetRow(y))[x]);
            for (size_t i = 0; i < 256; ++i) {
                uint32_t nBin = 0;
                for (const CHistogram& band : hist)
                    nBin += band.m_bins[i];
                result.push_back(nBin);
            }
            if (reference.empty())
                reference = result;
            else
                EXPECT_EQ(result, reference) << nThreads << " threads";
        }
    }
}

TEST_F(FusionTaskTest, ExposureTableIsSortedByBrightness)
{
    // Listed bright, dark, middle.
    CThumbProjectList items = MakeItems({ 2, 0, 1 }, HDR_MODE_NATURAL);
    SFusion f(&items, HDR_MODE_NATURAL);
    ASSERT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
    const SFusionExposureTable* t = f.fusion.GetExposureTable();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->records.size(), 3u);
    const CThumbItemProject* expected[3] = { items[1].get(), items[2].get(), items[0].get() };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t->records[i].pItem, expected[i]) << i;
        EXPECT_EQ(t->records[i].fRank, static_cast<float>(3 - i));
        if (i > 0) {
            EXPECT_LT(t->records[i - 1].nMean, t->records[i].nMean);
            ASSERT_EQ(t->records[i].curve.size(), static_cast<size_t>(kFusionTableSize));
            // Two EV darker: mid-grey of the brighter maps well below 32768.
            EXPECT_LT(t->records[i].curve[32768], 24000);
            EXPECT_LT(t->records[i].weights[65535], 0.9f);
        }
    }
    EXPECT_TRUE(t->records[0].curve.empty());
    EXPECT_EQ(t->records[0].weights[0], 1.0f);
    EXPECT_EQ(t->records[0].weights[65535], 1.0f);
}

// The table's means, summed in shares of 32 rows that the bands claim, are
// the images' own mean luminances on any thread count: whole shares, a
// short last share, more threads than rows.
TEST_F(FusionTaskTest, ExposureTableMeansAreTheImagesMeansOnEveryThreadCount)
{
    for (uint32_t h : { kBracketH, 101u, 5u }) {
        CThumbProjectList items = MakeItems({ 2, 0, 1 }, HDR_MODE_NATURAL, kBracketW, h);
        std::vector<uint64_t> means;
        for (const auto& pItem : items)
            means.push_back(pItem->m_pImage->GetMeanLuminance());
        for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
            SCOPED_TRACE(testing::Message() << h << " rows, " << nThreads << " threads");
            g_app.nWorkerThreads = nThreads;
            SFusion f(&items, HDR_MODE_NATURAL);
            ASSERT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
            const SFusionExposureTable* t = f.fusion.GetExposureTable();
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->records.size(), items.size());
            for (const SFusionExposure& r : t->records) {
                const auto it = std::find_if(
                    items.begin(), items.end(), [&](const auto& pItem) { return pItem.get() == r.pItem; });
                ASSERT_NE(it, items.end());
                EXPECT_EQ(r.nMean, means[static_cast<size_t>(it - items.begin())]);
            }
        }
    }
}

TEST_F(FusionTaskTest, TwoIdenticalExposuresWeighAboutOne)
{
    SBracketSpec spec;
    spec.nWidth = 96;
    spec.nHeight = 64;
    CThumbProjectList items;
    for (int i = 0; i < 2; ++i) {
        auto pItem = std::make_unique<CThumbItemProject>("/same/" + std::to_string(i) + ".tif");
        pItem->m_pImage = RenderExposure(spec, 1);
        items.push_back(std::move(pItem));
    }
    ASSERT_EQ(BuildHdrMaps(nullptr, items, HDR_MODE_NATURAL, RUN_MODE_INTERACTIVE), 1);
    SFusion f(&items, HDR_MODE_NATURAL);
    ASSERT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
    const SFusionExposure& brighter = f.fusion.GetExposureTable()->records[1];
    EXPECT_NEAR(brighter.curve[32768], 32768, 400);
    const auto [lo, hi] = std::minmax_element(brighter.weights.begin(), brighter.weights.end());
    EXPECT_GT(*lo, 0.99f);
    EXPECT_LT(*hi, 1.0001f);
}

TEST_F(FusionTaskTest, NaturalModeRunsNoDetailPhaseAndItsProgress)
{
    struct SCase {
        int32_t nModeValue;
        bool bUseNull;
        int32_t nPhases;
        uint32_t nLumaHigh, nCurveLow, nCurveHigh;
    };
    const SCase cases[] = {
        { HDR_MODE_NATURAL, false, 2, 98, 94, 95 },
        { HDR_MODE_CONTRAST, false, 3, 74, 74, 75 },
        { HDR_MODE_EDGES, false, 3, 74, 74, 75 },
        // Unknown modes and a missing source count as the natural mode.
        { 3, false, 2, 98, 94, 95 },
        { -1, false, 2, 98, 94, 95 },
        { HDR_MODE_EDGES, true, 2, 98, 94, 95 },
    };
    // Full-size luminance maps (as mode 2 makes them) and weight maps.
    CThumbProjectList items = MakeItems({ 0, 1, 2 }, HDR_MODE_EDGES, 96, 64);
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.nModeValue << (c.bUseNull ? " (no source)" : ""));
        SFusion f(&items, c.nModeValue);
        if (c.bUseNull)
            f.fusion.SetHdrModeSource(nullptr);
        ASSERT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
        EXPECT_EQ(f.fusion.GetProgressText(), "Image Fusion 2/2");
        EXPECT_EQ(f.fusion.m_trace.nPhases, c.nPhases);
        EXPECT_EQ(f.fusion.m_trace.uLumaRange, 50u | (c.nLumaHigh << 16));
        EXPECT_EQ(f.fusion.m_trace.uCurveRange, c.nCurveLow | (c.nCurveHigh << 16));
        EXPECT_EQ(f.fusion.m_trace.uDetailRange, c.nPhases == 3 ? (75u | (95u << 16)) : 0u);
        EXPECT_EQ(f.fusion.m_nPercent.load(), 95);
        EXPECT_EQ(f.fusion.GetRangeLow(), 95u);
        EXPECT_EQ(f.fusion.GetRangeHigh(), 100u);
    }
    // The natural mode never looks at the weight maps. The detail mode
    // blends them in; where they are all 0 it keeps the natural result.
    SFusion natural(&items, HDR_MODE_NATURAL);
    ASSERT_EQ(natural.fusion.Run(0), TASK_RESULT_DONE);
    const uint64_t hNatural = image_test::HashNominalRows(*natural.fusion.m_pOutput);
    SFusion detail(&items, HDR_MODE_EDGES);
    ASSERT_EQ(detail.fusion.Run(0), TASK_RESULT_DONE);
    EXPECT_NE(image_test::HashNominalRows(*detail.fusion.m_pOutput), hNatural);
    for (auto& p : items)
        p->m_pWeightMap->Fill(0);
    ASSERT_EQ(detail.fusion.Run(0), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(*detail.fusion.m_pOutput), hNatural);
    for (auto& p : items)
        p->m_pWeightMap->Fill(0x12341234u);
    ASSERT_EQ(natural.fusion.Run(0), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(*natural.fusion.m_pOutput), hNatural);
    ASSERT_EQ(detail.fusion.Run(0), TASK_RESULT_DONE);
    EXPECT_NE(image_test::HashNominalRows(*detail.fusion.m_pOutput), hNatural);
}

TEST_F(FusionTaskTest, OneImageFreesTheOutputAndIsDone)
{
    CThumbProjectList items = MakeItems({ 1 }, HDR_MODE_NATURAL, 40, 30);
    SFusion f(&items, HDR_MODE_NATURAL);
    ASSERT_TRUE(f.fusion.m_pOutput->Allocate(40, 30));
    EXPECT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
    EXPECT_TRUE(f.fusion.m_pOutput->IsEmpty());
    EXPECT_EQ(f.RunPass(), TASK_RESULT_DONE);
    EXPECT_EQ(f.fusion.m_nState.load(), TASK_STATE_DONE);
    EXPECT_TRUE(f.fusion.m_pOutput->IsEmpty());
    EXPECT_EQ(f.fusion.GetExposureTable(), nullptr);
    EXPECT_EQ(f.fusion.m_trace.nPhases, 0);
    // An empty list too.
    CThumbProjectList none;
    f.fusion.SetImageList(&none);
    EXPECT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
}

TEST_F(FusionTaskTest, UnpreparedItemsFailWithAnErrorText)
{
    struct SCase {
        const char* name;
        int32_t nMode;
        void (*spoil)(CThumbProjectList&);
    };
    const SCase cases[] = {
        { "no luminance map", HDR_MODE_NATURAL, [](CThumbProjectList& l) { l[1]->m_pLumaMap.reset(); } },
        { "no weight map", HDR_MODE_CONTRAST, [](CThumbProjectList& l) { l[2]->m_pWeightMap.reset(); } },
        { "weight map of another size", HDR_MODE_EDGES,
            [](CThumbProjectList& l) { ASSERT_TRUE(l[0]->m_pWeightMap->Allocate(10, 10)); } },
        { "no image", HDR_MODE_NATURAL, [](CThumbProjectList& l) { l[1]->m_pImage.reset(); } },
        { "first item without image", HDR_MODE_NATURAL, [](CThumbProjectList& l) { l[0]->m_pImage.reset(); } },
        { "images of different sizes", HDR_MODE_NATURAL,
            [](CThumbProjectList& l) { ASSERT_TRUE(l[2]->m_pImage->Allocate(50, 40)); } },
        { "luminance maps of different sizes", HDR_MODE_NATURAL,
            [](CThumbProjectList& l) { ASSERT_TRUE(l[2]->m_pLumaMap->Allocate(12, 8)); } },
        { "a null item", HDR_MODE_NATURAL, [](CThumbProjectList& l) { l[1].reset(); } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CThumbProjectList items
            = MakeItems({ 0, 1, 2 }, c.nMode == HDR_MODE_EDGES ? HDR_MODE_CONTRAST : c.nMode, 64, 48);
        c.spoil(items);
        SFusion f(&items, c.nMode);
        EXPECT_EQ(f.fusion.Run(0), TASK_RESULT_FAILED);
        EXPECT_EQ(f.fusion.GetErrorText(), kStrFusionNotPrepared);
        EXPECT_EQ(f.fusion.GetExposureTable(), nullptr);
    }
}

TEST_F(FusionTaskTest, StoppedTableBuildIsNotKept)
{
    CThumbProjectList items = MakeItems({ 0, 1, 2 }, HDR_MODE_NATURAL, 64, 48);
    SFusion f(&items, HDR_MODE_NATURAL);
    f.list.m_eventStop.SetEvent();
    EXPECT_EQ(f.fusion.Run(0), TASK_RESULT_STOPPED);
    EXPECT_EQ(f.fusion.GetExposureTable(), nullptr);
    f.list.m_eventStop.ResetEvent();
    ASSERT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
    const uint64_t h = image_test::HashNominalRows(*f.fusion.m_pOutput);
    // The same result as a task that was never stopped.
    SFusion fresh(&items, HDR_MODE_NATURAL);
    ASSERT_EQ(fresh.fusion.Run(0), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(*fresh.fusion.m_pOutput), h);
}

TEST_F(FusionTaskTest, TableOfAnotherItemListIsRebuilt)
{
    CThumbProjectList items = MakeItems({ 0, 1, 2 }, HDR_MODE_NATURAL, 64, 48);
    SFusion f(&items, HDR_MODE_NATURAL);
    ASSERT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
    ASSERT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
    EXPECT_EQ(f.fusion.m_trace.nTableBuilds, 1);
    // The load task replaced its items: the old records must not be used.
    CThumbProjectList replaced = MakeItems({ 0, 2 }, HDR_MODE_NATURAL, 64, 48);
    f.fusion.SetImageList(&replaced);
    items.clear();
    ASSERT_EQ(f.fusion.Run(0), TASK_RESULT_DONE);
    EXPECT_EQ(f.fusion.m_trace.nTableBuilds, 2);
    ASSERT_EQ(f.fusion.GetExposureTable()->records.size(), 2u);
    EXPECT_EQ(f.fusion.GetExposureTable()->records[1].pItem, replaced[1].get());
}

TEST_F(FusionTaskTest, TableSurvivesLaterRestartsAndIsRebuiltFromTheMergePosition)
{
    // Load position, merge position, fusion, a later task.
    CThumbProjectList items = MakeItems({ 0, 1, 2 }, HDR_MODE_NATURAL, 64, 48);
    CFakeTask load(true), merge(false), later(false);
    int32_t nMode = HDR_MODE_NATURAL;
    CTaskFusion fusion;
    fusion.SetImageList(&items);
    fusion.SetHdrModeSource(&nMode);
    CTasks list;
    for (CTask* t : { static_cast<CTask*>(&load), static_cast<CTask*>(&merge), static_cast<CTask*>(&fusion),
             static_cast<CTask*>(&later) }) {
        t->Init();
        t->CreateOutput();
        list.AddTask(t);
    }
    auto runFrom = [&](CTask* pTask) {
        if (pTask != nullptr)
            pTask->m_nState = TASK_STATE_NOT_PROCESSED;
        CWorkerThread* pThread = list.StartProcessing(pTask, 0, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    };
    ASSERT_EQ(runFrom(nullptr), TASK_RESULT_DONE);
    EXPECT_EQ(fusion.m_nState.load(), TASK_STATE_DONE);
    EXPECT_EQ(fusion.m_trace.nTableBuilds, 1);
    const uint64_t h = image_test::HashNominalRows(*fusion.m_pOutput);

    struct SCase {
        CTask* pStart;
        bool bKept;
    };
    const SCase cases[] = { { &later, true }, { &fusion, true }, { &merge, false }, { &load, false } };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "restart at task " << (&c - cases));
        ASSERT_NE(fusion.GetExposureTable(), nullptr);
        fusion.OnProcessingRestart(c.pStart);
        EXPECT_EQ(fusion.GetExposureTable() != nullptr, c.bKept);
        if (!c.bKept) {
            ASSERT_EQ(fusion.Run(0), TASK_RESULT_DONE);
        }
    }
    // Passes: from the later task the fusion does not run, from the fusion
    // task it runs on the kept table, from the merge position it rebuilds.
    const int32_t nBuilds = fusion.m_trace.nTableBuilds;
    ASSERT_EQ(runFrom(&later), TASK_RESULT_DONE);
    EXPECT_EQ(fusion.m_trace.nTableBuilds, nBuilds);
    ASSERT_EQ(runFrom(&fusion), TASK_RESULT_DONE);
    EXPECT_EQ(fusion.m_trace.nTableBuilds, nBuilds);
    EXPECT_EQ(image_test::HashNominalRows(*fusion.m_pOutput), h);
    ASSERT_EQ(runFrom(&merge), TASK_RESULT_DONE);
    EXPECT_EQ(fusion.m_trace.nTableBuilds, nBuilds + 1);
    EXPECT_EQ(image_test::HashNominalRows(*fusion.m_pOutput), h);

    // Memory recovery frees the table once.
    EXPECT_TRUE(fusion.ReleaseCache(&later));
    EXPECT_FALSE(fusion.ReleaseCache(&later));
    list.StopProcessing();
}

TEST_F(FusionTaskTest, BorderedExposuresAreReadThroughTheCentredWindow)
{
    // The same bracket with 6 extra rows above and below and 5 wrapped
    // columns on each side (as panorama borders leave them) fuses to the
    // image of the plain bracket in every mode.
    constexpr uint32_t kPad = 5, kPadY = 6;
    for (int32_t nMode : { HDR_MODE_NATURAL, HDR_MODE_CONTRAST }) {
        SCOPED_TRACE(testing::Message() << "mode " << nMode);
        CThumbProjectList plain = MakeItems({ 0, 1, 2 }, nMode, 96, 64);
        SFusion a(&plain, nMode);
        ASSERT_EQ(a.fusion.Run(0), TASK_RESULT_DONE);

        CThumbProjectList padded;
        for (const auto& p : plain) {
            auto pItem = std::make_unique<CThumbItemProject>(p->GetPath());
            auto pImage = std::make_unique<CAImageRGB16>();
            ASSERT_TRUE(pImage->Allocate(96 + 2 * kPad, 64 + 2 * kPadY));
            pImage->Fill(0);
            for (uint32_t y = 0; y < 64; ++y)
                for (uint32_t x = 0; x < 96 + 2 * kPad; ++x) {
                    // The window starts at column kPad: source column x
                    // belongs to output column x mod 96.
                    const uint32_t sx = x % 96;
                    std::copy_n(PixelOf(*p->m_pImage, sx, y), 3,
                        reinterpret_cast<uint16_t*>(pImage->GetPixelPtr(y + kPadY, x)));
                }
            pImage->SetNominalSize(96, 64);
            pItem->m_pImage = std::move(pImage);
            padded.push_back(std::move(pItem));
        }
        // The maps of the padded items are those of the plain ones, moved
        // the same way (a weight map only matters inside the window).
        for (size_t i = 0; i < plain.size(); ++i) {
            padded[i]->m_pLumaMap = std::make_unique<CAImageGrayScale16>();
            ASSERT_TRUE(
                padded[i]->m_pLumaMap->Allocate(plain[i]->m_pLumaMap->m_nWidth, plain[i]->m_pLumaMap->m_nHeight));
            for (uint32_t y = 0; y < plain[i]->m_pLumaMap->m_nHeight; ++y)
                std::copy_n(plain[i]->m_pLumaMap->GetRow(y), plain[i]->m_pLumaMap->m_nWidth * 2,
                    padded[i]->m_pLumaMap->GetRow(y));
            if (nMode == HDR_MODE_NATURAL)
                continue;
            padded[i]->m_pWeightMap = std::make_unique<CAImageGrayScale16>();
            ASSERT_TRUE(padded[i]->m_pWeightMap->Allocate(96 + 2 * kPad, 64 + 2 * kPadY));
            padded[i]->m_pWeightMap->Fill(0);
            for (uint32_t y = 0; y < 64; ++y)
                for (uint32_t x = 0; x < 96 + 2 * kPad; ++x)
                    reinterpret_cast<uint16_t*>(padded[i]->m_pWeightMap->GetRow(y + kPadY))[x]
                        = reinterpret_cast<const uint16_t*>(plain[i]->m_pWeightMap->GetRow(y))[x % 96];
        }
        SFusion b(&padded, nMode);
        ASSERT_EQ(b.fusion.Run(0), TASK_RESULT_DONE);
        ASSERT_EQ(b.fusion.m_pOutput->m_nWidth, 96u);
        ASSERT_EQ(b.fusion.m_pOutput->m_nHeight, 64u);
        EXPECT_EQ(image_test::HashNominalRows(*b.fusion.m_pOutput), image_test::HashNominalRows(*a.fusion.m_pOutput));
    }
}

} // namespace
