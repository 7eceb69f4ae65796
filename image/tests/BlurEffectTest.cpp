/*
 * Tests the Gaussian blur effect and the high pass and sharpen effects derived from it on gray 8,
 * gray 16 and RGB 16 images. It checks kernel weights and border spans, exact pixels against
 * hand-computed sums, identical results across band counts, in-place runs and line-summing paths,
 * refusal of bad images, and stop handling. Helpers build fixed pattern or flat fixtures, turn an
 * SEffectCase into a configured effect and run it. Most checks compare row hashes or single
 * pixels. SManualBands calls ProcessRows directly with hand-made jobs and a barrier, to exercise
 * the row phase and then the column phase of a band.
 */
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectHighPass.h"
#include "image/effects/CAImageEffectSharpen.h"
#include "image/kernels/GaussKernel.h"
#include "image/kernels/GaussLines.h"
#include "platform/Event.h"

#include "ImageTestUtil.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace image_test;

namespace {

// Returns the kernel that ComputeGaussTaps and BuildGaussWeights give for a sigma, and its weight
// sum through pSum when given. Sigma 1.0 yields the 7 taps {1, 12, 55, 90, 55, 12, 1} with sum
// 226.
std::vector<uint16_t> Weights(float fSigma, int32_t* pSum = nullptr)
{
    const int32_t nTaps = ComputeGaussTaps(fSigma);
    std::vector<uint16_t> w(static_cast<size_t>(nTaps));
    const int32_t nSum = BuildGaussWeights(fSigma, nTaps, w.data());
    if (pSum != nullptr)
        *pSum = nSum;
    return w;
}

// Deterministic, deliberately uneven samples: a is a modular ramp, b is 2000 or 62000 in stripes
// that change every 3 columns and 2 rows, and c grows with x squared. At (0, 0), a is 0 and b is
// 2000, so gray 16 gets 0 ^ 2000 ^ 1 = 2001. Gray 8 keeps the high byte of a ^ b, so it stays
// within 0..255.
Px PatternPixel(uint32_t nKind, uint32_t x, uint32_t y)
{
    const int32_t a = static_cast<int32_t>((x * 2311 + y * 977) % 65536);
    const int32_t b = static_cast<int32_t>(((x / 3 + y / 2) % 2) * 60000 + 2000);
    const int32_t c = static_cast<int32_t>((x * x * 13 + y * 7 + 1) % 65536);
    switch (nKind) {
    case IMAGE_KIND_GRAY8:
        return { (a ^ b) >> 8 };
    case IMAGE_KIND_GRAY16:
        return { a ^ b ^ 1 };
    default:
        return { a, b, c };
    }
}

// A pattern image of the given kind and size, so that a blur visibly changes it.
std::unique_ptr<CAImage> MakePattern(uint32_t nKind, uint32_t w, uint32_t h)
{
    return MakeFixture(nKind, w, h, [nKind](uint32_t x, uint32_t y) { return PatternPixel(nKind, x, y); });
}

// Every sample equals v. RGB kinds get the value in all three channels, other kinds get one
// channel.
std::unique_ptr<CAImage> MakeFlat(uint32_t nKind, uint32_t w, uint32_t h, int32_t v)
{
    return MakeFixture(nKind, w, h, [nKind, v](uint32_t, uint32_t) {
        return nKind == IMAGE_KIND_RGB16 || nKind == IMAGE_KIND_RGB8 ? Px { v, v, v } : Px { v };
    });
}

// A destination of the source's kind and size, every sample 0.
std::unique_ptr<CAImage> MakeBlank(const CAImage& src)
{
    return MakeFlat(src.m_nImageKind, src.m_nWidth, src.m_nHeight, 0);
}

// Which effect, and its parameters.
struct SEffectCase {
    const char* pName;
    int nEffect; // 0 blur, 1 high pass, 2 sharpen
    float fSigma;
    // Read only for sharpen. The zero defaults give blur and high pass cases their short
    // initialisers.
    int32_t nAmount = 0, nThreshold = 0;
};

// Builds the effect by nEffect: 1 for high pass, 2 for sharpen (which alone takes amount and
// threshold), anything else for blur. The sigma is set on all three.
std::unique_ptr<CAImageEffectBlur> MakeEffect(const SEffectCase& c)
{
    std::unique_ptr<CAImageEffectBlur> p;
    if (c.nEffect == 1) {
        p = std::make_unique<CAImageEffectHighPass>();
    } else if (c.nEffect == 2) {
        auto s = std::make_unique<CAImageEffectSharpen>();
        s->m_nAmount = c.nAmount;
        s->m_nThreshold = c.nThreshold;
        p = std::move(s);
    } else {
        p = std::make_unique<CAImageEffectBlur>();
    }
    p->m_fSigma = c.fSigma;
    return p;
}

// Runs a fresh effect with null secondary images and the given band count. It returns Run's code:
// 1 on success, 0 when stopped, or an EFFECT_ error for bad images or memory.
int RunEffect(const SEffectCase& c, CAImage& src, CAImage& dst, int nThreads, CTaskProgress* pTask = nullptr)
{
    auto effect = MakeEffect(c);
    return effect->Run(&src, nullptr, nullptr, &dst, pTask, false, true, nThreads);
}

class BlurEffectTest : public CAppStateFixture { };

TEST_F(BlurEffectTest, KernelWeightsOfTheWorkedExamples)
{
    struct SCase {
        float fSigma;
        std::vector<uint16_t> weights;
        int32_t nSum;
    };
    // A sigma of 0 gives a single tap of weight 1, which is a plain copy. The wider sigmas give
    // odd tap counts centred on the largest weight.
    const SCase cases[] = {
        { 0.0f, { 1 }, 1 },
        { 0.5f, { 1, 403, 2981, 403, 1 }, 3789 },
        { 1.0f, { 1, 12, 55, 90, 55, 12, 1 }, 226 },
        { 2.0f, { 1, 4, 12, 29, 55, 79, 90, 79, 55, 29, 12, 4, 1 }, 450 },
        // Centres beyond 16 bits, negative and NaN sigmas: no blur.
        { 0.1f, { 1 }, 1 },
        { 0.2f, { 1 }, 1 },
        { -3.0f, { 1 }, 1 },
    };
    for (const SCase& c : cases) {
        int32_t nSum = 0;
        EXPECT_EQ(Weights(c.fSigma, &nSum), c.weights) << c.fSigma;
        EXPECT_EQ(nSum, c.nSum) << c.fSigma;
    }
    // Sigma 1.5: 10 | 1 = 11 taps, centre e^(25 / 4.5) = 259.
    const std::vector<uint16_t> w15 = Weights(1.5f);
    ASSERT_EQ(w15.size(), 11u);
    EXPECT_EQ(w15[5], 259);
    EXPECT_EQ(w15[0], 1);
    // The smallest sigma whose three weights fit.
    EXPECT_EQ(ComputeGaussTaps(0.22f), 3);
}

// With sigma 1 (7 taps, half 3) on a line of 10, each output's span keeps only the taps whose
// source position lies inside the line. nOffset is the first kernel index used, nFirst the first
// source position, and nSum the weights kept.
TEST_F(BlurEffectTest, SpansCutTheKernelAtTheBorder)
{
    const std::vector<uint16_t> w = Weights(1.0f);
    std::vector<SBlurSpan> spans(10);
    BuildGaussSpans(w.data(), 7, 10, spans.data());
    // Position 0 uses taps 3..6 on sources 0..3, so its sum is 90 + 55 + 12 + 1 = 158.
    EXPECT_EQ(spans[0].nOffset, 3);
    EXPECT_EQ(spans[0].nFirst, 0);
    EXPECT_EQ(spans[0].nCount, 4);
    EXPECT_EQ(spans[0].nSum, 158);
    EXPECT_EQ(spans[5].nCount, 7);
    EXPECT_EQ(spans[5].nSum, 226);
    // Position 9 mirrors position 0: sources 6..9, sum 158.
    EXPECT_EQ(spans[9].nFirst, 6);
    EXPECT_EQ(spans[9].nSum, 158);
    // A line of half + 1 = 4 positions: every output uses all of them.
    BuildGaussSpans(w.data(), 7, 4, spans.data());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spans[i].nFirst, 0);
        EXPECT_EQ(spans[i].nCount, 4);
        EXPECT_EQ(spans[i].nOffset, 3 - i);
    }
    // Position 1 uses taps 2..5, so its sum is 55 + 90 + 55 + 12 = 212.
    EXPECT_EQ(spans[1].nSum, 12 + 55 + 90 + 55);
}

TEST_F(BlurEffectTest, FirstColumnUsesTheRenormalisedEdgeSpan)
{
    // One row: the vertical pass is the identity. Column 0 = (90 * 0 + 55 *
    // 100 + 12 * 200 + 1 * 0) / 158 = 50.
    auto src = MakeFixture(
        IMAGE_KIND_GRAY8, 9, 1, [](uint32_t x, uint32_t) { return Px { x == 1 ? 100 : (x == 2 ? 200 : 0) }; });
    auto dst = MakeBlank(*src);
    ASSERT_EQ(RunEffect({ "blur", 0, 1.0f }, *src, *dst, 1), 1);
    EXPECT_EQ(ReadPixel(*dst, 0, 0)[0], 50);
    // Column 1 uses taps 2..6 on sources 0..4, with weight sum 55 + 90 + 55 + 12 + 1 = 213. The
    // quotient is truncated: 20000 / 213 = 93.
    EXPECT_EQ(ReadPixel(*dst, 1, 0)[0], (90 * 100 + 55 * 200) / 213);
}

// Sigma 0 and 0.1 both give a one-tap kernel, so every format must come out identical to its
// source.
TEST_F(BlurEffectTest, SigmaZeroAndTinySigmasCopy)
{
    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16 }) {
        for (float fSigma : { 0.0f, 0.1f }) {
            auto src = MakePattern(nKind, 13, 9);
            auto dst = MakeBlank(*src);
            ASSERT_EQ(RunEffect({ "blur", 0, fSigma }, *src, *dst, 2), 1);
            EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*src)) << KindName(nKind) << " " << fSigma;
        }
    }
}

TEST_F(BlurEffectTest, HalvedGroupsOfLongGrayKernels)
{
    // Constant 1001: exact sums keep it; spans of 8 taps or more (groups of
    // 8 from 16 taps, of 16 from 32) lose the lowest bit in the groups.
    struct SCase {
        float fSigma;
        int32_t nTaps;
        uint32_t nSize;
        int32_t nExpected;
    };
    // Each case pairs a sigma with its tap count and an image size. The size decides whether any
    // span reaches the halving length, since a 7-wide line limits spans to 7 taps.
    const SCase cases[] = {
        { 2.2f, 15, 40, 1001 }, // exact
        { 2.5f, 17, 40, 1000 }, // groups of 8
        { 2.5f, 17, 7, 1001 }, // every span shorter than 8 taps
        { 5.2f, 33, 60, 1000 }, // groups of 16, 64-bit sums
        { 5.2f, 33, 15, 1001 }, // every span shorter than 16 taps
    };
    for (const SCase& c : cases) {
        // Guards that the sigma still gives the tap count the case depends on.
        ASSERT_EQ(ComputeGaussTaps(c.fSigma), c.nTaps);
        auto src = MakeFlat(IMAGE_KIND_GRAY16, c.nSize, c.nSize, 1001);
        auto dst = MakeBlank(*src);
        ASSERT_EQ(RunEffect({ "blur", 0, c.fSigma }, *src, *dst, 3), 1);
        int nWrong = 0;
        for (uint32_t y = 0; y < c.nSize; ++y)
            for (uint32_t x = 0; x < c.nSize; ++x)
                nWrong += ReadPixel(*dst, x, y)[0] != c.nExpected;
        EXPECT_EQ(nWrong, 0) << c.nTaps << " taps on " << c.nSize;
    }

    // One row of 20 with 17 taps: output x sums weight * ((v >> 1) * 2) over
    // the first floor(count / 8) * 8 taps of its span and weight * v over
    // the rest (the vertical span of one row is exact).
    auto src = MakeFixture(IMAGE_KIND_GRAY16, 20, 1, [](uint32_t x, uint32_t) { return Px { int32_t(x * 3001 + 7) }; });
    auto dst = MakeBlank(*src);
    ASSERT_EQ(RunEffect({ "blur", 0, 2.5f }, *src, *dst, 1), 1);
    const std::vector<uint16_t> w = Weights(2.5f);
    for (int32_t x = 0; x < 20; ++x) {
        // 17 taps means half 8. The span is clipped to the line's columns 0..19.
        const int32_t nFirst = std::max(0, x - 8), nLast = std::min(19, x + 8);
        // For x = 0, the span covers sources 0..8 (9 taps), so the first 8 taps use the
        // even-rounded sample and the 9th uses the exact one.
        const int32_t nCount = nLast - nFirst + 1, nHalved = nCount / 8 * 8;
        int64_t nSum = 0, nWeights = 0;
        for (int32_t k = 0; k < nCount; ++k) {
            const int32_t v = (nFirst + k) * 3001 + 7;
            // Kernel index of source nFirst + k for an output at x, shifted so that index 8 is the
            // centre.
            const int32_t wk = w[nFirst + k - x + 8];
            nSum += static_cast<int64_t>(wk) * (k < nHalved ? (v >> 1) * 2 : v);
            nWeights += wk;
        }
        // The effect divides by the span's own weight sum, truncating, which the reference
        // reproduces.
        EXPECT_EQ(ReadPixel(*dst, x, 0)[0], nSum / nWeights) << x;
    }
}

TEST_F(BlurEffectTest, LargeCentreWeightsDoNotOverflow)
{
    // Sigma 0.215: three taps with a centre near 50000; a 32-bit sum of
    // 65535-valued samples would overflow.
    ASSERT_EQ(ComputeGaussTaps(0.215f), 3);
    ASSERT_GT(Weights(0.215f)[1], 40000);
    for (int nEffect : { 0, 2 }) {
        auto src = MakeFlat(IMAGE_KIND_GRAY16, 11, 7, 65535);
        auto dst = MakeBlank(*src);
        // Sharpen with amount 100 and threshold 0. A constant image has a zero difference from its
        // blur, so the output equals the source.
        ASSERT_EQ(RunEffect({ "e", nEffect, 0.215f, 100, 0 }, *src, *dst, 2), 1);
        EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*src)) << nEffect;
    }
    auto src = MakeFlat(IMAGE_KIND_GRAY16, 11, 7, 65535);
    auto dst = MakeBlank(*src);
    ASSERT_EQ(RunEffect({ "hp", 1, 0.215f }, *src, *dst, 2), 1);
    // A constant minus its own blur is 0, and high pass adds 32767 to the difference.
    EXPECT_EQ(ReadPixel(*dst, 5, 3)[0], 32767);
}

// Renormalised border spans keep a constant exact everywhere, including the edges, so the high
// pass is 32767 in every pixel for short, halved and 64-bit kernels.
TEST_F(BlurEffectTest, HighPassOfAConstantImageIsMidGrey)
{
    for (float fSigma : { 1.0f, 2.5f, 5.2f }) {
        auto src = MakeFlat(IMAGE_KIND_GRAY16, 23, 17, 40000);
        auto dst = MakeBlank(*src);
        ASSERT_EQ(RunEffect({ "hp", 1, fSigma }, *src, *dst, 3), 1);
        auto expected = MakeFlat(IMAGE_KIND_GRAY16, 23, 17, 32767);
        EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*expected)) << fSigma;
    }
}

TEST_F(BlurEffectTest, HighPassAndSharpenFollowTheBlur)
{
    // The blur of the same image is the reference of both differences.
    for (uint32_t nKind : { IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY8, IMAGE_KIND_RGB16 }) {
        auto src = MakePattern(nKind, 23, 17);
        auto blur = MakeBlank(*src);
        // The blur is run with one band as the reference for the sharpen and high pass formulas
        // below.
        ASSERT_EQ(RunEffect({ "blur", 0, 1.0f }, *src, *blur, 1), 1);
        // Output clamp bound: 255 for 8-bit gray, 65535 for the 16-bit kinds.
        const int32_t nMax = nKind == IMAGE_KIND_GRAY8 ? 255 : 65535;
        struct SSharpen {
            int32_t nAmount, nThreshold;
        };
        for (const SSharpen s : { SSharpen { 100, 0 }, SSharpen { 150, 0 }, SSharpen { 80, 3000 } }) {
            auto dst = MakeBlank(*src);
            ASSERT_EQ(RunEffect({ "sharpen", 2, 1.0f, s.nAmount, s.nThreshold }, *src, *dst, 2), 1);
            // The amount as a gain in 1/4096 units: 100 gives 4096, 150 gives 6144, and 80 gives
            // 3276.
            const int64_t f = s.nAmount * 4096 / 100;
            int nWrong = 0;
            for (uint32_t y = 0; y < 17; ++y)
                for (uint32_t x = 0; x < 23; ++x) {
                    const Px v = ReadPixel(*src, x, y), b = ReadPixel(*blur, x, y), o = ReadPixel(*dst, x, y);
                    for (size_t c = 0; c < v.size(); ++c) {
                        const int64_t d = v[c] - b[c];
                        const int64_t a = d < 0 ? -d : d;
                        // Below the threshold the gain rises linearly from 0 to f. With threshold
                        // 0, a < 0 never holds, so k is f and no division by zero occurs.
                        const int64_t k = a < s.nThreshold ? a * f / s.nThreshold : f;
                        // The shift by 12 undoes the 1/4096 scale. For a negative d * k, it rounds
                        // toward minus infinity.
                        const int64_t e = std::clamp<int64_t>(v[c] + ((d * k) >> 12), 0, nMax);
                        // A gain of exactly 4096 must reduce to source plus difference, clamped.
                        if (s.nAmount == 100 && s.nThreshold == 0) {
                            EXPECT_EQ(e, std::clamp<int64_t>(v[c] + d, 0, nMax));
                        }
                        nWrong += o[c] != e;
                    }
                }
            EXPECT_EQ(nWrong, 0) << KindName(nKind) << " amount " << s.nAmount << " threshold " << s.nThreshold;
        }
        // The high pass check is done only on gray 16.
        if (nKind != IMAGE_KIND_GRAY16)
            continue;
        auto hp = MakeBlank(*src);
        ASSERT_EQ(RunEffect({ "hp", 1, 1.0f }, *src, *hp, 2), 1);
        int nWrong = 0;
        for (uint32_t y = 0; y < 17; ++y)
            for (uint32_t x = 0; x < 23; ++x)
                nWrong += ReadPixel(*hp, x, y)[0]
                    != std::clamp(ReadPixel(*src, x, y)[0] - ReadPixel(*blur, x, y)[0] + 32767, 0, 65535);
        EXPECT_EQ(nWrong, 0);
    }
}

// A shared static list of blur, high pass and sharpen cases used by the band, in-place, stop and
// barrier tests.
const std::vector<SEffectCase>& AllCases()
{
    static const std::vector<SEffectCase> cases = {
        { "blur 1", 0, 1.0f },
        { "blur 2.5", 0, 2.5f },
        { "blur 5.2", 0, 5.2f },
        { "high pass 2.5", 1, 2.5f },
        { "high pass 5.2", 1, 5.2f },
        { "sharpen 1", 2, 1.0f, 150, 768 },
        { "sharpen 5.2", 2, 5.2f, 300, 0 },
    };
    return cases;
}

TEST_F(BlurEffectTest, BandCountsGiveIdenticalPixels)
{
    // Several bands take the rows, then the columns, in shares of at least
    // 32 (64 for 8-bit gray): sizes of one share, of whole shares and of
    // several shares with a short last one.
    struct SSize {
        uint32_t w, h;
    };
    const SSize sizes[] = { { 37, 23 }, { 64, 128 }, { 97, 71 }, { 150, 33 } };
    for (const SEffectCase& c : AllCases()) {
        for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16 }) {
            // High pass is run only on gray 16 because other kinds leave the destination
            // unchanged, as the test further down checks.
            if (c.nEffect == 1 && nKind != IMAGE_KIND_GRAY16)
                continue;
            for (const SSize& size : sizes) {
                auto src = MakePattern(nKind, size.w, size.h);
                uint64_t nReference = 0;
                for (int nThreads : { 1, 2, 3, 7, 32 }) {
                    auto dst = MakeBlank(*src);
                    ASSERT_EQ(RunEffect(c, *src, *dst, nThreads), 1) << c.pName;
                    const uint64_t h = HashNominalRows(*dst);
                    // The first count, one band, gives the reference hash that every other band
                    // count must match.
                    if (nThreads == 1) {
                        nReference = h;
                        // Ensures the effect really changed the image, so that matching hashes are
                        // not trivially equal copies.
                        EXPECT_NE(h, HashNominalRows(*src)) << c.pName;
                    } else {
                        EXPECT_EQ(h, nReference) << c.pName << " " << KindName(nKind) << " " << size.w << " x "
                                                 << size.h << " bands " << nThreads;
                    }
                }
            }
        }
    }
}

TEST_F(BlurEffectTest, InPlaceEqualsOutOfPlace)
{
    for (const SEffectCase& c : AllCases()) {
        for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16 }) {
            if (c.nEffect == 1 && nKind != IMAGE_KIND_GRAY16)
                continue;
            auto src = MakePattern(nKind, 29, 19);
            auto dst = MakeBlank(*src);
            ASSERT_EQ(RunEffect(c, *src, *dst, 3), 1);
            // Runs in place after the out-of-place run, because this run overwrites src, the input
            // of the other run.
            ASSERT_EQ(RunEffect(c, *src, *src, 3), 1);
            EXPECT_EQ(HashNominalRows(*src), HashNominalRows(*dst)) << c.pName << " " << KindName(nKind);
        }
    }
}

// One effect object is reused while the sigma and image size change. The steps repeat a setting,
// change the sigma, swap width and height, and end at sigma 0. Each result must equal a freshly
// built effect's.
TEST_F(BlurEffectTest, ReusedEffectRebuildsForNewSigmaAndSize)
{
    CAImageEffectBlur effect;
    struct SStep {
        float fSigma;
        uint32_t w, h;
    };
    for (const SStep s : { SStep { 1.0f, 21, 13 }, SStep { 1.0f, 21, 13 }, SStep { 2.0f, 21, 13 },
             SStep { 2.0f, 13, 21 }, SStep { 0.0f, 13, 21 } }) {
        effect.m_fSigma = s.fSigma;
        auto src = MakePattern(IMAGE_KIND_GRAY16, s.w, s.h);
        auto dst = MakeBlank(*src);
        auto fresh = MakeBlank(*src);
        ASSERT_EQ(effect.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 2), 1);
        ASSERT_EQ(RunEffect({ "blur", 0, s.fSigma }, *src, *fresh, 1), 1);
        EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*fresh)) << s.fSigma << " " << s.w;
    }
}

TEST_F(BlurEffectTest, PrepareRefusesMismatchedImages)
{
    auto src = MakePattern(IMAGE_KIND_GRAY16, 20, 10);
    auto smaller = MakeFlat(IMAGE_KIND_GRAY16, 19, 10, 0);
    auto lower = MakeFlat(IMAGE_KIND_GRAY16, 20, 9, 0);
    auto other = MakeFlat(IMAGE_KIND_GRAY8, 20, 10, 0);
    // Default-constructed with only its dimensions set, so it has the right size and kind but no
    // pixels.
    CAImageGrayScale16 noPixels;
    noPixels.m_nWidth = 20, noPixels.m_nHeight = 10;
    for (int nEffect : { 0, 1, 2 }) {
        auto effect = MakeEffect({ "e", nEffect, 1.0f });
        for (CAImage* pDst : { smaller.get(), lower.get(), other.get(), static_cast<CAImage*>(&noPixels) })
            EXPECT_EQ(effect->Run(src.get(), nullptr, nullptr, pDst, nullptr, false, true, 2), EFFECT_BAD_IMAGES);
        // A null destination is refused the same way.
        EXPECT_EQ(effect->Run(src.get(), nullptr, nullptr, nullptr, nullptr, false, true, 2), EFFECT_BAD_IMAGES);
    }
    // A work image that would not fit 32 bits.
    CAImageRGB16 huge, hugeDst;
    huge.m_nWidth = hugeDst.m_nWidth = 100000;
    huge.m_nHeight = hugeDst.m_nHeight = 100000;
    CAImageEffectBlur blur;
    blur.m_fSigma = 1.0f;
    // The work buffer size for this image does not fit in 32 bits, so Run returns EFFECT_NO_MEMORY
    // before touching any pixels.
    EXPECT_EQ(blur.Run(&huge, nullptr, nullptr, &hugeDst, nullptr, false, true, 2), EFFECT_NO_MEMORY);
}

// Blur and sharpen skip RGB 8, and high pass skips RGB 16 and gray 8. Each run still returns 1,
// and the destination keeps its zeros.
TEST_F(BlurEffectTest, OtherFormatsAreLeftUnchanged)
{
    struct SCase {
        int nEffect;
        uint32_t nKind;
    };
    for (const SCase c : { SCase { 0, IMAGE_KIND_RGB8 }, SCase { 2, IMAGE_KIND_RGB8 }, SCase { 1, IMAGE_KIND_RGB16 },
             SCase { 1, IMAGE_KIND_GRAY8 } }) {
        auto src = MakeFixture(c.nKind, 15, 9, [](uint32_t x, uint32_t y) {
            return Px { int32_t(x * 10 % 256), int32_t(y * 20), 7 };
        });
        auto dst = MakeBlank(*src);
        const uint64_t nBefore = HashNominalRows(*dst);
        for (int nThreads : { 1, 3 })
            EXPECT_EQ(RunEffect({ "e", c.nEffect, 1.0f, 100, 0 }, *src, *dst, nThreads), 1);
        EXPECT_EQ(HashNominalRows(*dst), nBefore) << c.nEffect << " " << KindName(c.nKind);
    }
}

TEST_F(BlurEffectTest, StopBeforeTheRunReturnsZero)
{
    // Every case and band count must return 0 when its task is already stopped.
    for (const SEffectCase& c : AllCases()) {
        for (int nThreads : { 1, 2, 7 }) {
            SStoppedTask stopped;
            auto src = MakePattern(IMAGE_KIND_GRAY16, 37, 23);
            auto dst = MakeBlank(*src);
            EXPECT_EQ(RunEffect(c, *src, *dst, nThreads, &stopped.task), 0) << c.pName << " " << nThreads;
        }
    }
}

// An effect run once (so that its tables are in the buffer), and jobs for
// bands of it called directly.
struct SManualBands {
    // Runs the effect once with one band, so that m_pBuffer holds the prepared tables and
    // reference holds the full result for later comparison.
    explicit SManualBands(const SEffectCase& c)
        : effect(MakeEffect(c))
        , src(MakePattern(IMAGE_KIND_GRAY16, 37, 23))
        , dst(MakeBlank(*src))
        , reference(MakeBlank(*src))
    {
        EXPECT_EQ(effect->Run(src.get(), nullptr, nullptr, reference.get(), nullptr, false, true, 1), 1);
    }
    // Fills a job over rows nFirst up to nEnd, exclusive, so 0..12 and 12..23 split the 23 rows
    // between two bands. It shares the buffer from the constructor's run.
    void SetUp(EffectJob& job, int32_t nThread, int32_t nThreads, int32_t nFirst, int32_t nEnd, CTaskProgress* pTask,
        EffectBarrier* pBarrier)
    {
        job.pEffect = effect.get();
        job.nThread = nThread;
        job.nThreads = nThreads;
        job.pBuffer = effect->m_pBuffer;
        job.pImageSrc = src.get();
        job.pImageDst = dst.get();
        job.pTask = pTask;
        job.pBarrier = pBarrier;
        job.nFirstRow = nFirst;
        job.nEndRow = nEnd;
    }
    std::unique_ptr<CAImageEffectBlur> effect;
    std::unique_ptr<CAImage> src, dst, reference;
};

TEST_F(BlurEffectTest, BarrierSeparatesThePhasesAndStopReleasesIt)
{
    for (const SEffectCase& c : AllCases()) {
        SManualBands bands(c);
        const uint64_t nUntouched = HashNominalRows(*bands.dst);
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        {
            // Band 1 never arrives: band 0 waits without writing the
            // destination until the stop releases it.
            EffectBarrier barrier(2, &stop);
            EffectJob job;
            bands.SetUp(job, 0, 2, 0, 12, &task, &barrier);
            // -9 marks that the thread has not yet stored a result.
            int r = -9;
            std::thread t([&] { r = bands.effect->ProcessRows(&job); });
            // The stop may come before or after band 0 reaches the barrier. In both cases it must
            // return 0 with the destination untouched.
            stop.SetEvent();
            t.join();
            EXPECT_EQ(r, 0) << c.pName;
            EXPECT_EQ(HashNominalRows(*bands.dst), nUntouched) << c.pName;
        }
        // Clears the stop so that the second, complete run is not cut short.
        stop.ResetEvent();
        EffectBarrier barrier(2, &stop);
        EffectJob a, b;
        bands.SetUp(a, 0, 2, 0, 12, &task, &barrier);
        bands.SetUp(b, 1, 2, 12, 23, &task, &barrier);
        int ra = -9;
        std::thread t([&] { ra = bands.effect->ProcessRows(&a); });
        // Band 1 runs on this thread at the same time as band 0, so both bands reach the barrier
        // and the column phase can begin.
        const int rb = bands.effect->ProcessRows(&b);
        t.join();
        EXPECT_EQ(ra, 1);
        EXPECT_EQ(rb, 1);
        // Two manual bands must reproduce the one-band reference exactly.
        EXPECT_EQ(HashNominalRows(*bands.dst), HashNominalRows(*bands.reference)) << c.pName;
    }
}

TEST_F(BlurEffectTest, StopInTheSecondPhaseEndsAfterTheColumn)
{
    // Width 37 and height 23: stop tests on rows that are multiples of 54
    // and on columns that are multiples of 86. A band from row 1 passes the
    // first phase without a test and stops after column 0.
    for (const SEffectCase& c : AllCases()) {
        SManualBands bands(c);
        SStoppedTask stopped;
        EffectJob job;
        // One band of rows 1..22 with no barrier. Its stop is already signalled.
        bands.SetUp(job, 0, 1, 1, 23, &stopped.task, nullptr);
        EXPECT_EQ(bands.effect->ProcessRows(&job), 0) << c.pName;
        for (uint32_t y = 0; y < 23; ++y) {
            // Column 1 stays 0 while column 0 matches the reference over every row. The second
            // phase works column by column over all rows, and it stops after finishing column 0.
            EXPECT_EQ(ReadPixel(*bands.dst, 1, y)[0], 0) << c.pName;
            EXPECT_EQ(ReadPixel(*bands.dst, 0, y), ReadPixel(*bands.reference, 0, y)) << c.pName << " " << y;
        }
    }
}

TEST_F(BlurEffectTest, FastLineSumsMatchTheReference)
{
    // The box-level sums (plain and AVX2), in 3 bands, against the span-by-span
    // sums in one: short, halved-group, 64-bit and border-only kernels, on
    // odd sizes (lines shorter and longer than the vector blocks), in every
    // format.
    std::vector<EGaussLines> paths = { EGaussLines::Portable };
    // The AVX2 path is tested only where BestGaussLines reports it. The portable path is always
    // tested.
    if (BestGaussLines() == EGaussLines::Avx2)
        paths.push_back(EGaussLines::Avx2);
    struct SSize {
        uint32_t w, h;
    };
    // Width 1 and height 3 give lines shorter than most kernels, and width 70 gives lines longer
    // than the vector blocks.
    const SSize sizes[] = { { 37, 23 }, { 1, 19 }, { 70, 3 } };
    const SEffectCase cases[] = {
        { "blur 0.3", 0, 0.3f },
        { "blur 1", 0, 1.0f },
        { "blur 2.5", 0, 2.5f },
        { "blur 11", 0, 11.0f },
        { "blur 160", 0, 160.0f },
        { "high pass 2.5", 1, 2.5f },
        { "high pass 160", 1, 160.0f },
        { "sharpen 1", 2, 1.0f, 150, 768 },
        { "sharpen 11", 2, 11.0f, 300, 3 },
    };
    for (const SEffectCase& c : cases) {
        for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16 }) {
            if (c.nEffect == 1 && nKind != IMAGE_KIND_GRAY16)
                continue;
            for (const SSize size : sizes) {
                auto src = MakePattern(nKind, size.w, size.h);
                auto reference = MakeBlank(*src);
                auto effect = MakeEffect(c);
                // The span-by-span path in one band is the reference that the other paths, run in
                // three bands, must match.
                effect->m_eLines = EGaussLines::Reference;
                ASSERT_EQ(effect->Run(src.get(), nullptr, nullptr, reference.get(), nullptr, false, true, 1), 1);
                const uint64_t nReference = HashNominalRows(*reference);
                for (EGaussLines ePath : paths) {
                    auto dst = MakeBlank(*src);
                    auto fast = MakeEffect(c);
                    fast->m_eLines = ePath;
                    ASSERT_EQ(fast->Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 3), 1);
                    EXPECT_EQ(HashNominalRows(*dst), nReference)
                        << c.pName << " " << KindName(nKind) << " " << size.w << "x" << size.h << " path "
                        << static_cast<int>(ePath);
                }
            }
        }
    }
}

TEST_F(BlurEffectTest, BoxLevelsRebuildTheKernel)
{
    // Summing the levels' boxes gives back every weight; kernels too long
    // for exact 32-bit box sums are refused.
    for (float fSigma : { 0.215f, 1.0f, 10.0f, 720.0f }) {
        const std::vector<uint16_t> w = Weights(fSigma);
        SGaussLevels levels;
        // The third argument bounds the sample value. The same long kernel below is refused with
        // 65535 and accepted with 255.
        ASSERT_TRUE(BuildGaussLevels(w.data(), static_cast<int32_t>(w.size()), 65535, levels)) << fSigma;
        const int32_t nHalf = static_cast<int32_t>(w.size()) >> 1;
        for (int32_t d = -nHalf; d <= nHalf; ++d) {
            uint32_t nWeight = 0;
            for (size_t l = 0; l < levels.radius.size(); ++l)
                nWeight += (d < 0 ? -d : d) <= levels.radius[l] ? levels.count[l] : 0;
            ASSERT_EQ(nWeight, w[static_cast<size_t>(d + nHalf)]) << fSigma << " " << d;
        }
    }
    const std::vector<uint16_t> w = Weights(11000.0f);
    SGaussLevels levels;
    EXPECT_FALSE(BuildGaussLevels(w.data(), static_cast<int32_t>(w.size()), 65535, levels));
    EXPECT_TRUE(BuildGaussLevels(w.data(), static_cast<int32_t>(w.size()), 255, levels));
}

} // namespace
