/*
 * Tests the separable resize effect at three levels: the kernel functions and the weight-table
 * builders on their own, GetBufferSize's geometry, and whole runs through Run on pattern, flat and
 * ramp images. Most whole-run tests compare pixel hashes from HashNominalRows: across band counts,
 * scalar against vector row passes, and a reused effect against a fresh one. SManualBands runs one
 * full resize so the effect's buffer holds built tables, then hands that buffer to hand-made
 * EffectJobs so ProcessRows can be driven band by band to check the barrier and the stop.
 * Prepare's refusals are checked through the codes Run returns.
 */
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/kernels/ResampleWeights.h"
#include "platform/Event.h"

#include "ImageTestUtil.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace image_test;

namespace {

// A kernel as a test parameter: the name only labels failure messages, and fRadius is copied into
// the effect's m_fRadius beside the function.
struct SKernel {
    const char* pName;
    ResampleKernel pfn;
    float fRadius;
};

const std::vector<SKernel>& AllKernels()
{
    // Several tests take AllKernels()[0] as the Lanczos 4 case, so it must stay first.
    static const std::vector<SKernel> kernels
        = { { "Lanczos4", LanczosKernel4, 4.0f }, { "Lanczos2", LanczosKernel2, 2.0f },
              { "Bicubic", BicubicKernel, 2.0f }, { "Triangle", TriangleKernel, 1.0f } };
    return kernels;
}

// A pattern with edges and gradients in every channel (RGBA alpha too).
Px PatternPixel(uint32_t nKind, uint32_t x, uint32_t y)
{
    // Three sources of variation: a wraps a diagonal ramp into 16 bits, b is a two-level checker
    // (2000 or 62000) that flips every 3 columns and 2 rows, c grows with x squared. Example at x
    // = 3, y = 0: b = ((1 + 0) % 2) * 60000 + 2000 = 62000.
    const int32_t a = static_cast<int32_t>((x * 2311 + y * 977) % 65536);
    const int32_t b = static_cast<int32_t>(((x / 3 + y / 2) % 2) * 60000 + 2000);
    const int32_t c = static_cast<int32_t>((x * x * 13 + y * 7) % 65536);
    switch (nKind) {
    case IMAGE_KIND_RGB8:
        // The 8-bit kinds keep the top byte of each 16-bit value, so b = 62000 becomes 242.
        return { a >> 8, b >> 8, c >> 8 };
    case IMAGE_KIND_RGBA8:
        // The alpha channel, (a + c) >> 9, is the mean of a and c brought down to 8 bits.
        return { a >> 8, b >> 8, c >> 8, (a + c) >> 9 };
    case IMAGE_KIND_GRAY16:
        return { a ^ b };
    case IMAGE_KIND_YUV16:
        // Both chroma channels are centred on zero: (c >> 2) - 8192 spans -8192..8191, and b gives
        // 250 - 4096 = -3846 or 7750 - 4096 = 3654.
        return { a, (c >> 2) - 8192, (b >> 3) - 4096 };
    default:
        return { a, b, c };
    }
}

std::unique_ptr<CAImage> MakePattern(uint32_t nKind, uint32_t w, uint32_t h)
{
    return MakeFixture(nKind, w, h, [nKind](uint32_t x, uint32_t y) { return PatternPixel(nKind, x, y); });
}

std::unique_ptr<CAImage> MakeFlat(uint32_t nKind, uint32_t w, uint32_t h, const Px& v)
{
    return MakeFixture(nKind, w, h, [v](uint32_t, uint32_t) { return v; });
}

std::unique_ptr<CAImage> MakeEmpty(uint32_t nKind, uint32_t w, uint32_t h)
{
    return MakeFixture(nKind, w, h, [nKind](uint32_t, uint32_t) {
        // An all-zero pixel with as many components as the kind has: four for RGBA8, one for the
        // grays, three otherwise. Destinations start this way, so a pixel no pass wrote still
        // reads 0.
        return nKind == IMAGE_KIND_RGBA8                                ? Px { 0, 0, 0, 0 }
            : (nKind == IMAGE_KIND_GRAY16 || nKind == IMAGE_KIND_GRAY8) ? Px { 0 }
                                                                        : Px { 0, 0, 0 };
    });
}

// Returns Run's result unchanged (1 on success). The true before the thread count asks for bands
// over source rows; BandsOfDestinationRowsAreRefused shows that false gets EFFECT_STOPPED.
int RunResize(const SKernel& k, CAImage& src, CAImage& dst, int nThreads, CTaskProgress* pTask = nullptr)
{
    CAImageEffectResize effect;
    effect.m_pfnKernel = k.pfn;
    effect.m_fRadius = k.fRadius;
    return effect.Run(&src, nullptr, nullptr, &dst, pTask, false, true, nThreads);
}

class ResizeEffectTest : public CAppStateFixture { };

TEST_F(ResizeEffectTest, KernelValues)
{
    struct SCase {
        ResampleKernel pfn;
        float x, fExpected;
    };
    // Lanczos is even and zero at nonzero integers and past its radius. Lanczos 4 at 0.5 is
    // sinc(0.5) * sinc(0.125) = 0.63662 * 0.97450 = 0.62039. The bicubic values fit the cubic with
    // a = -0.5: at 0.5 it gives 0.1875 - 0.625 + 1 = 0.5625, and at 1.5 it gives the negative lobe
    // -0.0625.
    const SCase cases[] = {
        { LanczosKernel4, 0.0f, 1.0f },
        { LanczosKernel4, 0.5f, 0.620383f },
        { LanczosKernel4, -0.5f, 0.620383f },
        { LanczosKernel4, 1.0f, 0.0f },
        { LanczosKernel4, 4.0f, 0.0f },
        { LanczosKernel4, 5.5f, 0.0f },
        { LanczosKernel2, 0.5f, 0.573159f },
        { LanczosKernel2, 2.0f, 0.0f },
        { TriangleKernel, 0.25f, 0.75f },
        { TriangleKernel, -1.0f, 0.0f },
        { TriangleKernel, 1.5f, 0.0f },
        { BicubicKernel, 0.0f, 1.0f },
        { BicubicKernel, 0.5f, 0.5625f },
        { BicubicKernel, 1.0f, 0.0f },
        { BicubicKernel, 1.5f, -0.0625f },
        { BicubicKernel, 2.0f, 0.0f },
    };
    for (const SCase& c : cases)
        EXPECT_NEAR(c.pfn(c.x), c.fExpected, 2e-6f) << c.x;
}

TEST_F(ResizeEffectTest, BufferGeometryOfTheWorkedExamples)
{
    struct SCase {
        ResampleKernel pfn;
        float fRadius;
        uint32_t ws, hs, wd, hd;
        float fSupport;
        uint32_t nWindow;
    };
    // A 4x shrink with Lanczos 4 widens the support to 4 / 0.25 = 16 source pixels with a window
    // of 17. A 2x enlargement with the triangle keeps a window of 3.
    const SCase cases[] = { { LanczosKernel4, 4.0f, 4000, 3000, 1000, 750, 16.0f, 17 },
        { TriangleKernel, 1.0f, 100, 100, 200, 200, 2.0f, 3 } };
    for (const SCase& c : cases) {
        // Only the canvas sizes are read: no pixels are needed.
        CAImageRGB16 src, dst;
        src.m_nWidth = c.ws, src.m_nHeight = c.hs, dst.m_nWidth = c.wd, dst.m_nHeight = c.hd;
        CAImageEffectResize effect;
        effect.m_pfnKernel = c.pfn;
        effect.m_fRadius = c.fRadius;
        const uint32_t nSize = effect.GetBufferSize(&src, nullptr, &dst, 1);
        EXPECT_FLOAT_EQ(effect.m_fSupportX, c.fSupport);
        EXPECT_FLOAT_EQ(effect.m_fSupportY, c.fSupport);
        EXPECT_EQ(effect.m_nWindowX, c.nWindow);
        EXPECT_EQ(effect.m_nWindowY, c.nWindow);
        // An entry holds 2 * window + 5 ints, so 39 for window 17. The table sizes are in bytes:
        // 39 * 1000 * 4 = 156000 for the x table of the first case.
        const uint32_t nStride = 2 * c.nWindow + 5;
        EXPECT_EQ(effect.m_uTableXSize, nStride * c.wd * 4);
        EXPECT_EQ(effect.m_uTableYSize, nStride * c.hd * 4);
        // The intermediate image is destination width by source height at 6 bytes a pixel, so the
        // horizontal pass runs first. For the first case that is 6 * 1000 * 3000 = 18000000 bytes.
        // The returned size is the sum of the three parts.
        EXPECT_EQ(effect.m_uInterSize, 6u * c.wd * c.hs);
        EXPECT_EQ(nSize, effect.m_uInterSize + effect.m_uTableXSize + effect.m_uTableYSize);
    }
    // The entry size checked on its own: 2 * 17 + 5 = 39.
    EXPECT_EQ(ResampleEntryInts(17), 39);
}

TEST_F(ResizeEffectTest, TriangleEnlargeWeightsAndPixels)
{
    // 100 -> 200: window 3, weights 256 * (1 - |d|) at source distances.
    std::vector<int32_t> table(200 * 11);
    BuildWeightsUp(table.data(), 200, 100, 2.0f, 3, TriangleKernel);
    const int32_t* e2 = &table[2 * 11]; // centre 1.25
    EXPECT_EQ(e2[0], 0);
    EXPECT_EQ(e2[1], 4);
    EXPECT_EQ(std::vector<int32_t>(e2 + 2, e2 + 8), (std::vector<int32_t> { 64, 192, 0, 0, 0, 256 }));
    // Entry 0 keeps only pixel 0's weight of 192. The stored sum is 192 rather than 256, so the
    // edge pixel is copied, not darkened.
    const int32_t* e0 = &table[0]; // centre 0.25, window cut at the left edge
    EXPECT_EQ(e0[0], 0);
    EXPECT_EQ(e0[1], 3);
    EXPECT_EQ(std::vector<int32_t>(e0 + 2, e0 + 7), (std::vector<int32_t> { 192, 0, 0, 0, 192 }));

    // A horizontal ramp of 1000 per pixel, enlarged twice: linear
    // interpolation between the source centres, flat beyond the first.
    auto src = MakeFixture(IMAGE_KIND_GRAY16, 100, 4, [](uint32_t x, uint32_t) { return Px { int32_t(x * 100) }; });
    auto dst = MakeEmpty(IMAGE_KIND_GRAY16, 200, 8);
    ASSERT_EQ(RunResize({ "Triangle", TriangleKernel, 1.0f }, *src, *dst, 1), 1);
    EXPECT_EQ(ReadPixel(*dst, 0, 3)[0], 0);
    EXPECT_EQ(ReadPixel(*dst, 1, 3)[0], 25);
    EXPECT_EQ(ReadPixel(*dst, 2, 3)[0], 75);
    EXPECT_EQ(ReadPixel(*dst, 3, 3)[0], 125);
    EXPECT_EQ(ReadPixel(*dst, 199, 0)[0], 9900);
}

TEST_F(ResizeEffectTest, ShrinkEdgeEntryIsRenormalised)
{
    // Column 0 of 40 -> 10 with Lanczos 4: centre 2, window 17: taps 0..19.
    std::vector<int32_t> table(10 * 39);
    BuildWeightsDown(table.data(), 10, 40, 0.25f, 17, LanczosKernel4);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 19);
    int32_t nSum = 0;
    for (int i = 0; i < 20; ++i)
        nSum += table[2 + i];
    EXPECT_EQ(table[22], nSum);
    // d = 1.5 at j = 0: weight trunc(255 * L4(0.375)).
    EXPECT_EQ(table[2], static_cast<int32_t>(255.0f * LanczosKernel4(1.5f * 0.25f)));
}

TEST_F(ResizeEffectTest, EntryWithWeightsBelowOneStoresSumOne)
{
    // Window 2 gives 9-int entries. The all-zero and all-negative kernels make weight sums of 0 or
    // less, and each entry must store 1 in the slot after its last weight.
    std::vector<int32_t> table(4 * 9);
    const ResampleKernel zero = [](float) { return 0.0f; };
    const ResampleKernel negative = [](float) { return -0.5f; };
    BuildWeightsUp(table.data(), 4, 4, 1.0f, 2, zero);
    for (int i = 0; i < 4; ++i) {
        const int32_t* e = &table[i * 9];
        EXPECT_EQ(e[2 + e[1] - e[0] + 1], 1) << i;
    }
    BuildWeightsDown(table.data(), 4, 4, 1.0f, 2, negative);
    EXPECT_EQ(table[2 + table[1] - table[0] + 1], 1);
    // The negative weights themselves are kept; only the stored sum is raised.
    EXPECT_LT(table[2], 0);
}

// The source and destination kinds, then the source and destination sizes.
struct SPair {
    uint32_t nSrcKind, nDstKind;
    uint32_t ws, hs, wd, hd;
};

// Every supported pair in a direction it supports.
const std::vector<SPair>& SupportedPairs()
{
    // Shrinking, enlarging and mixed scales (37 x 23 -> 19 x 50 shrinks x and grows y). The
    // conversions run one way only: RGB16 and YUV16 to RGB8 shrinking, GRAY16 to GRAY8 enlarging.
    // The reversed directions are tested as refused.
    static const std::vector<SPair> pairs = {
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16, 37, 23, 19, 11 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16, 23, 17, 61, 40 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16, 37, 23, 19, 50 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB8, 37, 23, 19, 11 },
        { IMAGE_KIND_RGB8, IMAGE_KIND_RGB8, 37, 23, 19, 11 },
        { IMAGE_KIND_RGB8, IMAGE_KIND_RGB8, 23, 17, 61, 40 },
        { IMAGE_KIND_RGBA8, IMAGE_KIND_RGBA8, 37, 23, 19, 11 },
        { IMAGE_KIND_RGBA8, IMAGE_KIND_RGBA8, 23, 17, 46, 35 },
        { IMAGE_KIND_YUV16, IMAGE_KIND_RGB8, 37, 23, 19, 11 },
        { IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY16, 37, 23, 19, 11 },
        { IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY16, 23, 17, 61, 40 },
        { IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY8, 23, 17, 61, 40 },
    };
    return pairs;
}

std::string PairName(const SPair& p)
{
    return KindName(p.nSrcKind) + "->" + KindName(p.nDstKind) + " " + std::to_string(p.ws) + "x" + std::to_string(p.hs)
        + "->" + std::to_string(p.wd) + "x" + std::to_string(p.hd);
}

TEST_F(ResizeEffectTest, BandCountsGiveIdenticalPixels)
{
    for (const SKernel& k : AllKernels()) {
        for (const SPair& p : SupportedPairs()) {
            auto src = MakePattern(p.nSrcKind, p.ws, p.hs);
            uint64_t nReference = 0;
            // One band comes first, so its hash is the reference for the rest. 32 bands is more
            // bands than these sources have rows.
            for (int nThreads : { 1, 2, 3, 7, 32 }) {
                auto dst = MakeEmpty(p.nDstKind, p.wd, p.hd);
                ASSERT_EQ(RunResize(k, *src, *dst, nThreads), 1) << k.pName << " " << PairName(p);
                const uint64_t h = HashNominalRows(*dst);
                if (nThreads == 1)
                    nReference = h;
                else
                    EXPECT_EQ(h, nReference) << k.pName << " " << PairName(p) << " bands " << nThreads;
            }
        }
    }
}

TEST_F(ResizeEffectTest, FlatImagesStayFlatToTheEdges)
{
    // The mixed scales (one axis shrinks, the other grows) would come out
    // black on most rows if both axes were built with the shrinking builder.
    for (const SKernel& k : AllKernels()) {
        for (const SPair& p : SupportedPairs()) {
            Px v;
            Px expected;
            switch (p.nSrcKind) {
            case IMAGE_KIND_RGB8:
                v = expected = { 200, 17, 90 };
                break;
            case IMAGE_KIND_RGBA8:
                v = expected = { 200, 17, 90, 33 };
                break;
            case IMAGE_KIND_YUV16:
                v = { 32768, 0, 0 }; // luma/chroma mid-grey: 128 after both passes
                expected = { 128, 128, 128 };
                break;
            case IMAGE_KIND_GRAY16:
                v = { 51234 };
                // 51234 >> 8 = 200.
                expected = { p.nDstKind == IMAGE_KIND_GRAY8 ? 51234 >> 8 : 51234 };
                break;
            default:
                v = { 65535, 4097, 0 };
                // Into 8 bits, 65535 becomes 255 and 4097 becomes 16 (4097 >> 8).
                expected = p.nDstKind == IMAGE_KIND_RGB8 ? Px { 255, 16, 0 } : v;
                break;
            }
            auto src = MakeFlat(p.nSrcKind, p.ws, p.hs, v);
            auto dst = MakeEmpty(p.nDstKind, p.wd, p.hd);
            ASSERT_EQ(RunResize(k, *src, *dst, 3), 1);
            int nWrong = 0;
            for (uint32_t y = 0; y < p.hd; ++y)
                for (uint32_t x = 0; x < p.wd; ++x)
                    nWrong += ReadPixel(*dst, x, y) != expected;
            EXPECT_EQ(nWrong, 0) << k.pName << " " << PairName(p);
        }
    }
}

TEST_F(ResizeEffectTest, MixedScaleBuildsEachAxisForItsOwnScale)
{
    // 40 x 10 -> 20 x 30 (x shrinks by 2, y grows by 3) with the triangle:
    // a vertical ramp must come out as a linear interpolation in y.
    auto src = MakeFixture(IMAGE_KIND_GRAY16, 40, 10, [](uint32_t, uint32_t y) { return Px { int32_t(y * 3000) }; });
    auto dst = MakeEmpty(IMAGE_KIND_GRAY16, 20, 30);
    ASSERT_EQ(RunResize({ "Triangle", TriangleKernel, 1.0f }, *src, *dst, 2), 1);
    // Row 4: centre 1.5 source rows, exactly on source row 1; row 5: centre
    // 1.8333, weights 170 and 85 on rows 1 and 2 -> 4000 (the shrinking
    // builder would give it no weight at all: black). Row 0 lies before the
    // first source centre.
    for (uint32_t x = 0; x < 20; ++x) {
        EXPECT_EQ(ReadPixel(*dst, x, 4)[0], 3000);
        EXPECT_EQ(ReadPixel(*dst, x, 5)[0], 4000);
        EXPECT_EQ(ReadPixel(*dst, x, 0)[0], 0);
        // Row 29's centre, 29.5 / 3 = 9.83, lies past the last source centre at 9.5, so it copies
        // source row 9: 27000.
        EXPECT_EQ(ReadPixel(*dst, x, 29)[0], 27000);
    }
}

TEST_F(ResizeEffectTest, ShrinkingFarKeepsSumsExact)
{
    // Shrinking by 150 and 1500 times: the absolute weights of an entry
    // times 65535 exceed 32 bits; a flat image must stay exact.
    struct SCase {
        uint32_t ws, wd;
    };
    for (const SCase c : { SCase { 1500, 10 }, SCase { 3000, 2 } }) {
        for (const SKernel& k : AllKernels()) {
            // Two source rows into one destination row, so the vertical pass also shrinks.
            auto src = MakeFlat(IMAGE_KIND_GRAY16, c.ws, 2, { 65535 });
            auto dst = MakeEmpty(IMAGE_KIND_GRAY16, c.wd, 1);
            ASSERT_EQ(RunResize(k, *src, *dst, 2), 1);
            for (uint32_t x = 0; x < c.wd; ++x)
                EXPECT_EQ(ReadPixel(*dst, x, 0)[0], 65535) << k.pName << " " << c.ws << " x " << x;
            // The step is checked only for the 150x shrink; 3000 -> 2 leaves no outer pixel wholly
            // on one side.
            if (c.wd < 10)
                continue;
            // A step from 0 to 65535 halfway: the outer pixels' supports
            // (at most 600 source pixels) lie wholly on one side of it.
            auto step = MakeFixture(IMAGE_KIND_RGB16, c.ws, 2, [&](uint32_t x, uint32_t) {
                return Px { x < c.ws / 2 ? 0 : 65535, 0, 0 };
            });
            auto dst2 = MakeEmpty(IMAGE_KIND_RGB16, c.wd, 1);
            ASSERT_EQ(RunResize(k, *step, *dst2, 1), 1);
            EXPECT_EQ(ReadPixel(*dst2, 0, 0)[0], 0) << k.pName;
            EXPECT_EQ(ReadPixel(*dst2, c.wd - 1, 0)[0], 65535) << k.pName;
        }
    }
}

TEST_F(ResizeEffectTest, UnsupportedDirectionsReturnZeroAndWriteNothing)
{
    // Each pair is a supported conversion in its refused direction: GRAY16 to GRAY8 shrinking,
    // RGB16 and YUV16 to RGB8 enlarging, and RGB8 up to RGB16.
    const SPair pairs[] = { { IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY8, 30, 20, 15, 10 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB8, 15, 10, 30, 20 }, { IMAGE_KIND_YUV16, IMAGE_KIND_RGB8, 15, 10, 30, 20 },
        { IMAGE_KIND_RGB8, IMAGE_KIND_RGB16, 30, 20, 15, 10 } };
    for (const SPair& p : pairs) {
        auto src = MakePattern(p.nSrcKind, p.ws, p.hs);
        auto dst = MakeEmpty(p.nDstKind, p.wd, p.hd);
        const uint64_t nBefore = HashNominalRows(*dst);
        EXPECT_EQ(RunResize(AllKernels()[0], *src, *dst, 3), 0) << PairName(p);
        EXPECT_EQ(HashNominalRows(*dst), nBefore) << PairName(p);
    }
}

TEST_F(ResizeEffectTest, SameSizeIsAPlainCopyAlsoBetweenFormats)
{
    // With equal sizes, even Lanczos 4 on 7 bands must give exactly what CopyTo's format
    // conversion gives.
    for (uint32_t nDstKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB8, IMAGE_KIND_GRAY16 }) {
        auto src = MakePattern(IMAGE_KIND_RGB16, 21, 13);
        auto dst = MakeEmpty(nDstKind, 21, 13);
        auto expected = MakeEmpty(nDstKind, 21, 13);
        ASSERT_TRUE(src->CopyTo(expected.get(), false));
        ASSERT_EQ(RunResize(AllKernels()[0], *src, *dst, 7), 1);
        EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*expected)) << KindName(nDstKind);
    }
}

TEST_F(ResizeEffectTest, PrepareRefusesWhatWouldOverrun)
{
    auto src = MakePattern(IMAGE_KIND_RGB16, 20, 10);
    auto dst = MakeEmpty(IMAGE_KIND_RGB16, 10, 5);
    const float fNaN = std::nanf("");
    struct SCase {
        const char* pName;
        ResampleKernel pfn;
        float fRadius, fTargetWidth;
        int nExpected;
    };
    const SCase cases[] = {
        { "no kernel", nullptr, 4.0f, 0.0f, EFFECT_BAD_IMAGES },
        { "NaN radius", LanczosKernel4, fNaN, 0.0f, EFFECT_BAD_IMAGES },
        { "negative radius", LanczosKernel4, -1.0f, 0.0f, EFFECT_BAD_IMAGES },
        { "NaN target", LanczosKernel4, 4.0f, fNaN, EFFECT_BAD_IMAGES },
        { "negative target", LanczosKernel4, 4.0f, -10.0f, EFFECT_BAD_IMAGES },
        { "support too large", LanczosKernel4, 4.0f, 1e-7f, EFFECT_BAD_IMAGES },
    };
    for (const SCase& c : cases) {
        CAImageEffectResize effect;
        effect.m_pfnKernel = c.pfn;
        effect.m_fRadius = c.fRadius;
        effect.m_fTargetWidth = c.fTargetWidth;
        EXPECT_EQ(effect.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 2), c.nExpected) << c.pName;
    }

    CAImageEffectResize effect;
    effect.m_pfnKernel = LanczosKernel4;
    effect.m_fRadius = 4.0f;
    // Empty canvases, missing images and images without pixels.
    CAImageRGB16 empty;
    EXPECT_EQ(effect.Run(src.get(), nullptr, nullptr, &empty, nullptr, false, true, 2), EFFECT_BAD_IMAGES);
    EXPECT_EQ(effect.Run(&empty, nullptr, nullptr, dst.get(), nullptr, false, true, 2), EFFECT_BAD_IMAGES);
    EXPECT_EQ(effect.Run(src.get(), nullptr, nullptr, nullptr, nullptr, false, true, 2), EFFECT_BAD_IMAGES);
    CAImageRGB16 noPixels;
    noPixels.m_nWidth = 10, noPixels.m_nHeight = 5;
    // A canvas with a size but no pixels is refused just like an empty one.
    EXPECT_EQ(effect.Run(src.get(), nullptr, nullptr, &noPixels, nullptr, false, true, 2), EFFECT_BAD_IMAGES);
    // A destination canvas whose intermediate image would not fit 32 bits.
    CAImageRGB16 wide, huge;
    // The intermediate would be 6 * 2000000000 * 10 bytes, far past 32 bits. Neither image has
    // pixels, yet the result is EFFECT_NO_MEMORY, not EFFECT_BAD_IMAGES: the size is refused
    // first.
    wide.m_nWidth = 1000000000u, wide.m_nHeight = 10;
    huge.m_nWidth = 2000000000u, huge.m_nHeight = 1;
    EXPECT_EQ(effect.Run(&wide, nullptr, nullptr, &huge, nullptr, false, true, 2), EFFECT_NO_MEMORY);
}

TEST_F(ResizeEffectTest, BandsOfDestinationRowsAreRefused)
{
    // Bands must split the source's rows; bands of the (taller) destination
    // rows would read and write past the source rows.
    auto src = MakePattern(IMAGE_KIND_RGB16, 20, 10);
    auto dst = MakeEmpty(IMAGE_KIND_RGB16, 30, 25);
    CAImageEffectResize effect;
    effect.m_pfnKernel = LanczosKernel2;
    effect.m_fRadius = 2.0f;
    // The false asks for bands over destination rows; the run ends with EFFECT_STOPPED.
    EXPECT_EQ(effect.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, false, 3), EFFECT_STOPPED);
}

TEST_F(ResizeEffectTest, ReusedEffectRebuildsTablesForNewSizesAndKernels)
{
    auto src = MakePattern(IMAGE_KIND_RGB16, 37, 23);
    CAImageEffectResize effect;
    effect.m_pfnKernel = LanczosKernel4;
    effect.m_fRadius = 4.0f;
    struct SStep {
        ResampleKernel pfn;
        float fRadius;
        uint32_t w, h;
    };
    // The second step repeats the first size, the third shrinks it, and the fourth keeps that size
    // but changes the kernel. Each run must match a fresh effect on one band, so the tables are
    // rebuilt when the kernel changes, not only the size.
    for (const SStep s : { SStep { LanczosKernel4, 4.0f, 19, 11 }, SStep { LanczosKernel4, 4.0f, 19, 11 },
             SStep { LanczosKernel4, 4.0f, 15, 9 }, SStep { TriangleKernel, 1.0f, 15, 9 } }) {
        effect.m_pfnKernel = s.pfn;
        effect.m_fRadius = s.fRadius;
        auto dst = MakeEmpty(IMAGE_KIND_RGB16, s.w, s.h);
        auto fresh = MakeEmpty(IMAGE_KIND_RGB16, s.w, s.h);
        ASSERT_EQ(effect.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 2), 1);
        ASSERT_EQ(RunResize({ "", s.pfn, s.fRadius }, *src, *fresh, 1), 1);
        EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*fresh));
    }
    // Freeing the buffer sets the cached sizes back to -1.
    EXPECT_TRUE(effect.FreeBuffer());
    EXPECT_EQ(effect.m_nCachedSrcWidth, -1);
    EXPECT_EQ(effect.m_nCachedDstHeight, -1);
}

TEST_F(ResizeEffectTest, StopBeforeTheRunReturnsZero)
{
    for (int nThreads : { 1, 2, 7 }) {
        SStoppedTask stopped;
        auto src = MakePattern(IMAGE_KIND_RGB16, 37, 23);
        auto dst = MakeEmpty(IMAGE_KIND_RGB16, 19, 11);
        EXPECT_EQ(RunResize(AllKernels()[0], *src, *dst, nThreads, &stopped.task), 0) << nThreads;
    }
}

// Runs a resize once (which leaves its tables in the buffer), then returns
// a job for band nThread of nThreads over the given source rows.
struct SManualBands {
    // The constructor's run on one band makes the reference pixels and leaves the tables in
    // m_pBuffer. dst stays zeroed, so the manual bands write into clean pixels.
    SManualBands(uint32_t ws, uint32_t hs, uint32_t wd, uint32_t hd)
        : src(MakePattern(IMAGE_KIND_GRAY16, ws, hs))
        , dst(MakeEmpty(IMAGE_KIND_GRAY16, wd, hd))
    {
        effect.m_pfnKernel = LanczosKernel2;
        effect.m_fRadius = 2.0f;
        auto scratch = MakeEmpty(IMAGE_KIND_GRAY16, wd, hd);
        reference = MakeEmpty(IMAGE_KIND_GRAY16, wd, hd);
        EXPECT_EQ(effect.Run(src.get(), nullptr, nullptr, reference.get(), nullptr, false, true, 1), 1);
    }
    // nFirst and nEnd are source rows with the end exclusive (0..12 and 12..23 split 23 rows). The
    // buffer handed on is the one the constructor's run filled.
    void SetUp(EffectJob& job, int32_t nThread, int32_t nThreads, int32_t nFirst, int32_t nEnd, CTaskProgress* pTask,
        EffectBarrier* pBarrier)
    {
        job.pEffect = &effect;
        job.nThread = nThread;
        job.nThreads = nThreads;
        job.pBuffer = effect.m_pBuffer;
        job.pImageSrc = src.get();
        job.pImageDst = dst.get();
        job.pTask = pTask;
        job.pBarrier = pBarrier;
        job.nFirstRow = nFirst;
        job.nEndRow = nEnd;
    }
    CAImageEffectResize effect;
    std::unique_ptr<CAImage> src, dst, reference;
};

TEST_F(ResizeEffectTest, BarrierSeparatesThePassesAndStopReleasesIt)
{
    SManualBands bands(37, 23, 19, 11);
    const uint64_t nUntouched = HashNominalRows(*bands.dst);
    CEventReset stop;
    CTaskProgress task;
    task.m_pStopEvent = &stop;
    // A barrier for two bands that wakes when stop is set. Only band 0 runs here.
    EffectBarrier barrier(2, &stop);
    EffectJob job0;
    bands.SetUp(job0, 0, 2, 0, 12, &task, &barrier);
    // Band 1 never arrives: band 0 must wait at the barrier without writing
    // the destination until the stop releases it.
    int r0 = -9;
    std::thread t([&] { r0 = bands.effect.ProcessRows(&job0); });
    stop.SetEvent();
    t.join();
    EXPECT_EQ(r0, 0);
    EXPECT_EQ(HashNominalRows(*bands.dst), nUntouched);

    // Both bands arriving: the result of one band.
    stop.ResetEvent();
    EffectBarrier barrier2(2, &stop);
    EffectJob a, b;
    bands.SetUp(a, 0, 2, 0, 12, &task, &barrier2);
    bands.SetUp(b, 1, 2, 12, 23, &task, &barrier2);
    int ra = -9, rb = -9;
    std::thread ta([&] { ra = bands.effect.ProcessRows(&a); });
    rb = bands.effect.ProcessRows(&b);
    ta.join();
    EXPECT_EQ(ra, 1);
    EXPECT_EQ(rb, 1);
    // Two bands meeting at the barrier must give the one-band reference.
    EXPECT_EQ(HashNominalRows(*bands.dst), HashNominalRows(*bands.reference));
}

TEST_F(ResizeEffectTest, StopInTheVerticalPassEndsAfterTheColumn)
{
    // Width 37: the stop is tested on rows that are multiples of
    // 2000 / 23 = 86 and columns that are multiples of 2000 / 37 = 54. A
    // band from row 1 passes the horizontal pass without a test and stops
    // after column 0.
    SManualBands bands(37, 23, 19, 11);
    SStoppedTask stopped;
    EffectJob job;
    // A single band over source rows 1..22, with no barrier, and a task that is already stopped.
    bands.SetUp(job, 0, 1, 1, 23, &stopped.task, nullptr);
    EXPECT_EQ(bands.effect.ProcessRows(&job), 0);
    for (uint32_t y = 0; y < 11; ++y) {
        // Column 1 is never written after the stop, so it keeps the zeros of the empty
        // destination.
        EXPECT_EQ(ReadPixel(*bands.dst, 1, y)[0], 0);
        EXPECT_EQ(ReadPixel(*bands.dst, 0, y), ReadPixel(*bands.reference, 0, y)) << y;
    }
}

TEST_F(ResizeEffectTest, VectorRowPassMatchesTheScalarSums)
{
    // Rows of 16-bit B, G, R pixels: the AVX2 horizontal pass against the
    // scalar one, for every kernel, shrinking and enlarging, into 16 and 8
    // bits, on odd widths (rows shorter than one vector load, entries that
    // reach the row's last pixel).
    const SPair pairs[] = {
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16, 37, 23, 19, 11 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16, 2, 5, 1, 3 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16, 23, 7, 61, 9 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16, 3, 4, 7, 9 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16, 301, 5, 37, 3 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB8, 37, 23, 19, 11 },
        { IMAGE_KIND_RGB16, IMAGE_KIND_RGB8, 5, 3, 2, 2 },
    };
    for (const SKernel& k : AllKernels()) {
        for (const SPair& p : pairs) {
            auto src = MakePattern(p.nSrcKind, p.ws, p.hs);
            uint64_t nHash[2] = {};
            // Path 0 sets m_bUseSimd to false and path 1 sets it to true. The two hashes must be
            // equal, so the vector pass has to match the scalar sums bit for bit, not only
            // roughly.
            for (int nPath = 0; nPath < 2; ++nPath) {
                auto dst = MakeEmpty(p.nDstKind, p.wd, p.hd);
                CAImageEffectResize effect;
                effect.m_pfnKernel = k.pfn;
                effect.m_fRadius = k.fRadius;
                effect.m_bUseSimd = nPath == 1;
                ASSERT_EQ(effect.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 3), 1);
                nHash[nPath] = HashNominalRows(*dst);
            }
            EXPECT_EQ(nHash[1], nHash[0]) << k.pName << " " << PairName(p);
        }
    }
}

} // namespace
