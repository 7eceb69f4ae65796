/*
 * Checks the edge-detection, median and isolated-pixel effects against per-pixel reference
 * functions written out here. Noise fixtures built from hashed coordinates go both to the effect
 * under test and to a reference (RefEdge or RefWindow) that reads the source with the outer rows
 * and columns repeated, and each test counts the samples that disagree. Further tests pin worked
 * values, show the same output hash for every band count, show that a preset stop leaves only row
 * 0 written, and show that unsuitable image combinations are refused with nothing written.
 */
#include "image/effects/CAImageEffectEdgeDetect.h"
#include "image/effects/CAImageEffectMedian.h"
#include "image/effects/CAImageEffectRemoveIsolatedPixels.h"
#include "image/kernels/EdgeRows.h"

#include "EffectTestSupport.h"
#include "ImageTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace image_test;

namespace {

// Deterministic pseudo-random samples.
uint32_t Mix(uint32_t x, uint32_t y, uint32_t nSeed)
{
    // Each input is multiplied by its own odd constant and the products are XORed, then
    // right-shift XORs alternate with a multiply so that neighbouring coordinates give unrelated
    // bits; unsigned arithmetic wraps, so the overflow is defined.
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ nSeed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Noisy samples with flat patches and steps, so that both the gradients and
// the median's choices vary.
int32_t Sample(uint32_t nKind, uint32_t x, uint32_t y, uint32_t nSeed)
{
    const uint32_t r = Mix(x, y, nSeed);
    // x / 3 and y / 2 stay constant over 3 columns and 2 rows, so the base is flat over 3 x 2
    // blocks and steps between neighbouring blocks.
    const int32_t nBase = ((x / 3 + y / 2 + nSeed) % 3 == 0) ? 40000 : 9000;
    // One hash in four (r % 4 == 0) gives a spike from the top 16 bits, 0..65535; the rest are the
    // base plus 0..2999, so every sample stays within 0..65535 before the kind's mapping.
    int32_t v = (r % 4 == 0) ? static_cast<int32_t>(r >> 16) : nBase + static_cast<int32_t>(r % 3000);
    if (nKind == IMAGE_KIND_GRAY8)
        return v >> 8;
    if (nKind == IMAGE_KIND_UV16)
        return v - 32768;
    return v;
}

std::unique_ptr<CAImage> MakeNoise(uint32_t nKind, uint32_t w, uint32_t h, uint32_t nSeed)
{
    // Chroma fixtures get a second channel from a seed 17 higher, so the two channels differ;
    // other kinds fill one channel.
    return MakeFixture(nKind, w, h, [=](uint32_t x, uint32_t y) {
        if (nKind == IMAGE_KIND_UV16)
            return Px { Sample(nKind, x, y, nSeed), Sample(nKind, x, y, nSeed + 17) };
        return Px { Sample(nKind, x, y, nSeed) };
    });
}

std::unique_ptr<CAImage> MakeBlank(uint32_t nKind, uint32_t w, uint32_t h)
{
    // An all-zero destination, so a sample the effect never writes reads as 0.
    return MakeFixture(nKind, w, h, [](uint32_t, uint32_t) { return Px { 0, 0, 0 }; });
}

// Channel c of the sample at (x, y), with rows and columns outside the image
// replaced by the nearest ones.
int32_t At(const CAImage& image, int64_t x, int64_t y, int c = 0)
{
    // Clamping repeats the outer row or column: x = -1 reads column 0 and x = width reads column
    // width - 1.
    x = std::clamp<int64_t>(x, 0, image.m_nWidth - 1);
    y = std::clamp<int64_t>(y, 0, image.m_nHeight - 1);
    return ReadPixel(image, static_cast<uint32_t>(x), static_cast<uint32_t>(y))[c];
}

// The four gradients of the formula, written out for one channel.
int32_t RefChannelEdge(const CAImage& im, int64_t x, int64_t y, int c)
{
    // a, m and b read the row above, the same row and the row below, at column offset dx.
    auto a = [&](int64_t dx) { return At(im, x + dx, y - 1, c); };
    auto m = [&](int64_t dx) { return At(im, x + dx, y, c); };
    auto b = [&](int64_t dx) { return At(im, x + dx, y + 1, c); };
    // K compares the right column with the left one, the middle row weighted 2; N does the same
    // for the top row against the bottom one. For a vertical step from 0 to s just right of x, K =
    // 2s + s + s = 4s and N = 0.
    const int32_t K = std::abs(2 * m(1) + a(1) + b(1) - 2 * m(-1) - a(-1) - b(-1));
    const int32_t N = std::abs(2 * a(0) + a(1) + a(-1) - 2 * b(0) - b(1) - b(-1));
    // O and P are the two diagonals, each comparing one corner's neighbourhood with the opposite
    // one; for the step above both give 2s + s + 0 = 3s.
    const int32_t O = std::abs(2 * b(1) + m(1) + b(0) - 2 * a(-1) - m(-1) - a(0));
    const int32_t P = std::abs(2 * a(1) + m(1) + a(0) - 2 * b(-1) - m(-1) - b(0));
    // The strongest of the four absolute gradients is the channel's edge value.
    return std::max({ K, N, O, P });
}

// Expected output sample at (x, y) of the edge detector.
int64_t RefEdge(const CAImage& src, const CAImage* pSrc2, const CAImage& dst, int32_t nGain, int64_t x, int64_t y)
{
    const int64_t w = src.m_nWidth;
    // With at least 3 columns, column 0 takes column 1's result and the last column takes the one
    // before it; narrower images keep x and rely on the clamped reads.
    if (w >= 3)
        x = std::clamp<int64_t>(x, 1, w - 2);
    int32_t R = 0;
    // A chroma source uses the larger of its two channels; a luma source also takes both channels
    // of the second image when there is one.
    if (src.m_nImageKind == IMAGE_KIND_UV16) {
        R = std::max(RefChannelEdge(src, x, y, 0), RefChannelEdge(src, x, y, 1));
    } else {
        R = RefChannelEdge(src, x, y, 0);
        if (pSrc2 != nullptr)
            R = std::max({ R, RefChannelEdge(*pSrc2, x, y, 0), RefChannelEdge(*pSrc2, x, y, 1) });
    }
    // A positive gain multiplies, a negative one divides by its magnitude with truncation, and 0
    // gives 0, so white. Example: R = 1000 with gain -4 gives 250; the 64-bit product keeps gain
    // 1000000 from overflowing.
    const int64_t v = nGain >= 0 ? int64_t(R) * nGain : R / -int64_t(nGain);
    // An 8-bit source inverts the value clipped at 255, so strong edges go black.
    if (src.m_nImageKind == IMAGE_KIND_GRAY8)
        return 255 - std::min<int64_t>(v, 255);
    // A 16-bit source inverts against 65535; an 8-bit destination keeps the top 8 bits, e.g. v =
    // 8000 gives 57535, then 224.
    const int64_t out = 65535 - std::min<int64_t>(v, 65535);
    return dst.m_nImageKind == IMAGE_KIND_GRAY8 ? out >> 8 : out;
}

// Expected median or isolated-pixel output at (x, y).
int32_t RefWindow(const CAImage& src, int64_t x, int64_t y, bool bIsolated, uint32_t nThreshold)
{
    const int32_t c = At(src, x, y);
    // Narrow images and the first and last columns are copied unchanged; the top and bottom rows
    // are filtered, reading the repeated outer row.
    if (src.m_nWidth < 3 || x == 0 || x == src.m_nWidth - 1)
        return c;
    std::vector<int32_t> win;
    int nDiffering = 0;
    // Collects the 3 x 3 window row by row and counts the 8 neighbours whose absolute difference
    // from the centre exceeds the threshold.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int32_t s = At(src, x + dx, y + dy);
            win.push_back(s);
            if ((dx != 0 || dy != 0) && static_cast<uint32_t>(std::abs(s - c)) > nThreshold)
                ++nDiffering;
        }
    // After sorting the nine samples, index 4 is their median.
    std::sort(win.begin(), win.end());
    if (!bIsolated)
        return win[4];
    // The isolated-pixel filter replaces the centre by the median only when at least 6 neighbours
    // (8-bit) or 7 (16-bit) differ; otherwise the centre is kept.
    const int nNeeded = src.m_nImageKind == IMAGE_KIND_GRAY8 ? 6 : 7;
    return nDiffering >= nNeeded ? win[4] : c;
}

class EdgeMedianEffectTest : public CAppStateFixture { };

// Source kinds and destination of each edge-detection variant.
struct SEdgeVariant {
    const char* pName;
    uint32_t nSrcKind;
    bool bSecond; // a chroma image (or, for a chroma source, the same image)
    // Kind of the output image; an 8-bit gray source appears only with an 8-bit destination.
    uint32_t nDstKind;
};

// Six variants: 16-bit luma into 16 or 8 bits, 8-bit gray, luma with a chroma image into 16 or 8
// bits, and chroma alone.
const SEdgeVariant kEdgeVariants[] = {
    { "gray16", IMAGE_KIND_GRAY16, false, IMAGE_KIND_GRAY16 },
    { "gray16 to 8", IMAGE_KIND_GRAY16, false, IMAGE_KIND_GRAY8 },
    { "gray8", IMAGE_KIND_GRAY8, false, IMAGE_KIND_GRAY8 },
    { "luma+chroma", IMAGE_KIND_GRAY16, true, IMAGE_KIND_GRAY16 },
    { "luma+chroma to 8", IMAGE_KIND_GRAY16, true, IMAGE_KIND_GRAY8 },
    { "chroma", IMAGE_KIND_UV16, true, IMAGE_KIND_GRAY16 },
};

// Owns the images of one run; pSrc2 borrows either chroma or src, so it is valid only while the
// run lives.
struct SEdgeRun {
    std::unique_ptr<CAImage> src, chroma, dst;
    CAImage* pSrc2 = nullptr;
};

SEdgeRun MakeEdgeRun(const SEdgeVariant& v, uint32_t w, uint32_t h, uint32_t nSeed)
{
    SEdgeRun r;
    r.src = MakeNoise(v.nSrcKind, w, h, nSeed);
    // A luma source gets its own chroma noise from another seed; a chroma source is passed as its
    // own second image.
    if (v.bSecond && v.nSrcKind == IMAGE_KIND_GRAY16) {
        r.chroma = MakeNoise(IMAGE_KIND_UV16, w, h, nSeed + 5);
        r.pSrc2 = r.chroma.get();
    } else if (v.bSecond) {
        r.pSrc2 = r.src.get();
    }
    r.dst = MakeBlank(v.nDstKind, w, h);
    return r;
}

int RunEdge(SEdgeRun& r, int32_t nGain, int nThreads, CTaskProgress* pTask = nullptr)
{
    // Gain is set before Run; the second false takes the band rows from the destination, which has
    // the source's size here.
    CAImageEffectEdgeDetect edge;
    edge.m_nGain = nGain;
    return edge.Run(r.src.get(), r.pSrc2, nullptr, r.dst.get(), pTask, false, false, nThreads);
}

// Rows wide enough for groups of 8 columns (the AVX2 rows, where the
// processor has them, take the 16-bit luma variants with gains that keep
// 32-bit products or divide by a power of two; the others stay scalar).
TEST_F(EdgeMedianEffectTest, EdgeDetectEqualsThePerPixelReference)
{
    // Sizes include widths of 1 and 2 (below the 3-column clamp), heights of 1 and 2, and widths
    // around and beyond groups of 8 columns.
    const std::pair<uint32_t, uint32_t> sizes[]
        = { { 13, 9 }, { 3, 3 }, { 4, 1 }, { 1, 5 }, { 2, 4 }, { 37, 6 }, { 9, 2 }, { 10, 3 }, { 64, 4 } };
    for (const SEdgeVariant& v : kEdgeVariants) {
        for (const auto& [w, h] : sizes) {
            // Gains cover multiplication, power-of-two and other divisors, saturation at 1000000,
            // zero, and 8192 and 8193 on either side of the largest gain the next test names for
            // the AVX2 rows.
            for (const int32_t nGain : { 2, -4, 1000000, 0, 8, -2, -3, 8192, 8193 }) {
                SCOPED_TRACE(testing::Message() << v.pName << " " << w << "x" << h << " gain " << nGain);
                // The seed depends on the size, so each size sees other noise.
                SEdgeRun r = MakeEdgeRun(v, w, h, w * 31 + h);
                ASSERT_EQ(RunEdge(r, nGain, 3), 1);
                int nWrong = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        nWrong += ReadPixel(*r.dst, x, y)[0] != RefEdge(*r.src, r.pSrc2, *r.dst, nGain, x, y);
                EXPECT_EQ(nWrong, 0);
            }
        }
    }
}

// The strongest edges (black next to white, the chroma's ends next to each
// other) at the largest gain the AVX2 rows multiply by and at the divisions
// they shift: the reference's values, with and without the AVX2 rows.
TEST_F(EdgeMedianEffectTest, EdgeDetectOfTheStrongestEdgesAtTheVectorGainLimits)
{
    if (!CpuHasAvx2())
        std::printf("note: this processor has no AVX2; only the scalar loop runs\n");
    constexpr uint32_t w = 41, h = 4;
    // Picks which pixels are extreme, giving a mixed pattern of full steps in every direction.
    auto extreme = [](uint32_t x, uint32_t y) { return ((x * 7 + y * 3) / 2 + x * y) % 3 == 0; };
    for (const SEdgeVariant& v : kEdgeVariants) {
        if (v.nSrcKind != IMAGE_KIND_GRAY16)
            continue;
        SEdgeRun r;
        r.src = MakeFixture(
            IMAGE_KIND_GRAY16, w, h, [&](uint32_t x, uint32_t y) { return Px { extreme(x, y) ? 65535 : 0 }; });
        if (v.bSecond) {
            r.chroma = MakeFixture(IMAGE_KIND_UV16, w, h, [&](uint32_t x, uint32_t y) {
                // Chroma channels at -32768 and 32767 span the same 65535, with the pattern
                // transposed for one channel and shifted for the other so they differ.
                return Px { extreme(y, x) ? 32767 : -32768, extreme(x + 1, y) ? -32768 : 32767 };
            });
            r.pSrc2 = r.chroma.get();
        }
        // 8192 is the largest gain tested; -1, -2 and -65536 divide, and 262140 / 65536 leaves at
        // most 3.
        for (const int32_t nGain : { 8192, 1, -1, -2, -65536 })
            for (bool bSimd : { true, false }) {
                SCOPED_TRACE(testing::Message() << v.pName << " gain " << nGain << (bSimd ? "" : " scalar"));
                r.dst = MakeBlank(v.nDstKind, w, h);
                CAImageEffectEdgeDetect edge;
                edge.m_nGain = nGain;
                // Each gain runs with and without the vector rows, so both paths are compared with
                // the same reference.
                edge.m_bUseSimd = bSimd;
                ASSERT_EQ(edge.Run(r.src.get(), r.pSrc2, nullptr, r.dst.get(), nullptr, false, false, 2), 1);
                int nWrong = 0, nBlack = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const int64_t e = RefEdge(*r.src, r.pSrc2, *r.dst, nGain, x, y);
                        nWrong += ReadPixel(*r.dst, x, y)[0] != e;
                        nBlack += e == 0;
                    }
                EXPECT_EQ(nWrong, 0);
                // At gain 8192 some samples must saturate to black, so the clip is exercised and
                // not just the linear range.
                if (nGain == 8192) {
                    EXPECT_GT(nBlack, 0);
                }
            }
    }
}

TEST_F(EdgeMedianEffectTest, EdgeDetectWorkedValues)
{
    struct SCase {
        const char* pName;
        int32_t nStep; // a vertical step from 0 to nStep at column 4
        int32_t nGain;
        int32_t nLastDark; // output at column 3, the last dark column
    };
    // K = 4 * step at the last dark column (O and P 3 * step, N 0).
    const SCase cases[] = {
        { "step 1000 gain 2: v 8000", 1000, 2, 57535 },
        { "R 1000 gain -4: v 250", 250, -4, 65285 },
        { "gain 1", 1000, 1, 61535 },
        { "saturates at black", 30000, 1, 0 },
        { "gain 0 is white", 30000, 0, 65535 },
    };
    // Trace for the first case: at column 3 K = 4 x 1000 = 4000, times gain 2 is 8000, and 65535 -
    // 8000 = 57535; a 250 step with gain -4 gives 1000 / 4 = 250 and 65285.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        auto src
            = MakeFixture(IMAGE_KIND_GRAY16, 9, 5, [&](uint32_t x, uint32_t) { return Px { x >= 4 ? c.nStep : 0 }; });
        auto dst = MakeBlank(IMAGE_KIND_GRAY16, 9, 5);
        CAImageEffectEdgeDetect edge;
        edge.m_nGain = c.nGain;
        ASSERT_EQ(edge.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, false, 1), 1);
        for (uint32_t y = 0; y < 5; ++y) {
            EXPECT_EQ(ReadPixel(*dst, 3, y)[0], c.nLastDark) << y;
            EXPECT_EQ(ReadPixel(*dst, 0, y)[0], 65535) << y; // flat: white, column 0 repeats column 1
            // Column 8 takes column 7's result, whose window reads columns 6 to 8, all at nStep,
            // so it is flat and white.
            EXPECT_EQ(ReadPixel(*dst, 8, y)[0], 65535) << y;
        }
    }
    // A flat image is white in every variant.
    for (const SEdgeVariant& v : kEdgeVariants) {
        SCOPED_TRACE(v.pName);
        auto flat = [](uint32_t nKind) {
            // Every sample is 77 (and -3 in a second channel), so every gradient is 0.
            return MakeFixture(nKind, 7, 5, [](uint32_t, uint32_t) { return Px { 77, -3 }; });
        };
        SEdgeRun r;
        r.src = flat(v.nSrcKind);
        r.chroma = flat(IMAGE_KIND_UV16);
        // The second image is chosen as in MakeEdgeRun: none, the source itself for chroma, or the
        // chroma image.
        r.pSrc2 = !v.bSecond ? nullptr : v.nSrcKind == IMAGE_KIND_UV16 ? r.src.get() : r.chroma.get();
        r.dst = MakeBlank(v.nDstKind, 7, 5);
        // Gain 2 times 0 is still 0, so each output is the destination kind's white.
        ASSERT_EQ(RunEdge(r, 2, 2), 1);
        const int32_t nWhite = v.nDstKind == IMAGE_KIND_GRAY8 ? 255 : 65535;
        int nWrong = 0;
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 7; ++x)
                nWrong += ReadPixel(*r.dst, x, y)[0] != nWhite;
        EXPECT_EQ(nWrong, 0);
    }
    // Chroma samples are signed: a step from -1000 to 1000 is 2000 high.
    auto chroma = MakeFixture(IMAGE_KIND_UV16, 9, 3, [](uint32_t x, uint32_t) {
        // Only the first channel steps; the second stays 0 and contributes nothing to the maximum.
        return Px { x >= 4 ? 1000 : -1000, 0 };
    });
    auto dst = MakeBlank(IMAGE_KIND_GRAY16, 9, 3);
    CAImageEffectEdgeDetect edge;
    ASSERT_EQ(edge.Run(chroma.get(), chroma.get(), nullptr, dst.get(), nullptr, false, false, 1), 1);
    // K = 4 x 2000 = 8000 at the last column before the step; the expected value implies the
    // default gain leaves 8000 unchanged.
    EXPECT_EQ(ReadPixel(*dst, 3, 1)[0], 65535 - 8000);
}

TEST_F(EdgeMedianEffectTest, MedianAndIsolatedPixelsEqualThePerPixelReference)
{
    const std::pair<uint32_t, uint32_t> sizes[] = { { 13, 9 }, { 3, 3 }, { 3, 1 }, { 1, 5 }, { 2, 4 }, { 37, 6 } };
    for (const uint32_t nKind : { IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16 }) {
        for (const auto& [w, h] : sizes) {
            for (const int nFilter : { 0, 1, 2 }) {
                // Filter 0 is the median, 1 the isolated-pixel filter with a real threshold, 2 the
                // same filter with threshold 0, where any unequal neighbour counts as differing.
                const uint32_t nThreshold = nFilter == 1 ? (nKind == IMAGE_KIND_GRAY8 ? 10 : 2500) : 0;
                SCOPED_TRACE(testing::Message() << KindName(nKind) << " " << w << "x" << h << " filter " << nFilter);
                auto src = MakeNoise(nKind, w, h, w + 7 * h);
                auto dst = MakeBlank(nKind, w, h);
                CAImageEffectMedian median;
                CAImageEffectRemoveIsolatedPixels isolated;
                isolated.m_nThreshold = nThreshold;
                // The cast gives both branches of the conditional the base type, so either effect
                // runs through the same Run call.
                CAImageEffect& effect = nFilter == 0 ? static_cast<CAImageEffect&>(median) : isolated;
                ASSERT_EQ(effect.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, false, 3), 1);
                int nWrong = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        nWrong += ReadPixel(*dst, x, y)[0] != RefWindow(*src, x, y, nFilter != 0, nThreshold);
                EXPECT_EQ(nWrong, 0);
            }
        }
    }
}

TEST_F(EdgeMedianEffectTest, IsolatedPixelCases)
{
    // pixels: (x, y, value) set on a background of 0 in a 7 x 7 image.
    struct SCase {
        const char* pName;
        uint32_t nKind;
        std::vector<std::array<int32_t, 3>> pixels;
        // Expected value at (3, 3) after the median and after the isolated-pixel filter.
        int32_t nMedianAt33, nIsolatedAt33;
    };
    // A single 60000 has 8 differing neighbours, so both filters give the median, 0. In the 2 x 2
    // block (3, 3) has 3 equal neighbours and 5 differing, too few, so it stays; its window holds
    // four bright and five 0 samples, so the median is 0.
    const SCase cases[] = {
        { "single bright pixel", IMAGE_KIND_GRAY16, { { 3, 3, 60000 } }, 0, 0 },
        { "2x2 block, 16-bit", IMAGE_KIND_GRAY16,
            { { 3, 3, 60000 }, { 4, 3, 60000 }, { 3, 4, 60000 }, { 4, 4, 60000 } }, 0, 60000 },
        { "2x2 block, 8-bit", IMAGE_KIND_GRAY8, { { 3, 3, 200 }, { 4, 3, 200 }, { 3, 4, 200 }, { 4, 4, 200 } }, 0,
            200 },
        // Centre 0 with 6 neighbours of 200 (two stay 0): 6 differ.
        { "6 differing, 8-bit", IMAGE_KIND_GRAY8,
            { { 2, 2, 200 }, { 3, 2, 200 }, { 4, 2, 200 }, { 2, 3, 200 }, { 4, 3, 200 }, { 2, 4, 200 } }, 200, 200 },
        { "6 differing, 16-bit", IMAGE_KIND_GRAY16,
            { { 2, 2, 60000 }, { 3, 2, 60000 }, { 4, 2, 60000 }, { 2, 3, 60000 }, { 4, 3, 60000 }, { 2, 4, 60000 } },
            60000, 0 },
    };
    // In the 6-differing cases the window holds six bright samples and three 0 samples, so the
    // median is bright; 6 differing neighbours are enough for 8-bit but not for 16-bit, which
    // keeps its 0.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        auto src = MakeFixture(c.nKind, 7, 7, [&](uint32_t x, uint32_t y) {
            for (const auto& p : c.pixels)
                if (p[0] == static_cast<int32_t>(x) && p[1] == static_cast<int32_t>(y))
                    return Px { p[2] };
            return Px { 0 };
        });
        auto med = MakeBlank(c.nKind, 7, 7);
        auto iso = MakeBlank(c.nKind, 7, 7);
        CAImageEffectMedian median;
        CAImageEffectRemoveIsolatedPixels isolated;
        // Thresholds well below the 200 and 60000 steps, so every bright neighbour counts as
        // differing.
        isolated.m_nThreshold = c.nKind == IMAGE_KIND_GRAY8 ? 10 : 2500;
        ASSERT_EQ(median.Run(src.get(), nullptr, nullptr, med.get(), nullptr, false, false, 1), 1);
        ASSERT_EQ(isolated.Run(src.get(), nullptr, nullptr, iso.get(), nullptr, false, false, 1), 1);
        EXPECT_EQ(ReadPixel(*med, 3, 3)[0], c.nMedianAt33);
        EXPECT_EQ(ReadPixel(*iso, 3, 3)[0], c.nIsolatedAt33);
    }
    // A flat image comes back unchanged from both filters.
    for (const uint32_t nKind : { IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16 }) {
        auto src = MakeFixture(nKind, 9, 5, [](uint32_t, uint32_t) { return Px { 123 }; });
        auto dst = MakeBlank(nKind, 9, 5);
        CAImageEffectMedian median;
        ASSERT_EQ(median.Run(src.get(), nullptr, nullptr, dst.get(), nullptr, false, false, 1), 1);
        // Equal hashes of the nominal rows show a flat image passes through the median unchanged.
        EXPECT_EQ(HashNominalRows(*dst), HashNominalRows(*src));
    }
}

// Runs effect nFilter (0 edge gain 2, 1 edge luma+chroma, 2 median, 3
// isolated pixels) into a fresh destination and returns its hash.
uint64_t HashOfRun(int nFilter, uint32_t nKind, const CAImage& src, CAImage* pSrc2, int nThreads)
{
    // The luma+chroma run always writes 16 bits, as an 8-bit destination would be refused for a
    // 16-bit source.
    auto dst = MakeBlank(nFilter == 1 ? IMAGE_KIND_GRAY16 : nKind, src.m_nWidth, src.m_nHeight);
    CAImageEffectEdgeDetect edge;
    edge.m_nGain = 2;
    CAImageEffectMedian median;
    CAImageEffectRemoveIsolatedPixels isolated;
    // Named threshold differences are counted against the noise in each kind's range.
    isolated.m_nThreshold = nKind == IMAGE_KIND_GRAY8 ? 12 : 3000;
    CAImageEffect* pEffect = nFilter <= 1 ? static_cast<CAImageEffect*>(&edge)
        : nFilter == 2                    ? static_cast<CAImageEffect*>(&median)
                                          : &isolated;
    // Run takes non-const images; the source is only passed on as the input here.
    CAImage* pSrc = const_cast<CAImage*>(&src);
    EXPECT_EQ(
        pEffect->Run(pSrc, nFilter == 1 ? pSrc2 : nullptr, nullptr, dst.get(), nullptr, true, false, nThreads), 1);
    return HashNominalRows(*dst);
}

TEST_F(EdgeMedianEffectTest, IdenticalOutputForAnyBandCount)
{
    // 45 and 53 rows do not divide into 2, 7 or 32 bands; bands that take
    // their rows as they go take the 161-pixel image's in several shares.
    for (const auto& [nWidth, nHeight] : { std::pair<uint32_t, uint32_t> { 29, 45 }, { 161, 53 } }) {
        auto chroma = MakeNoise(IMAGE_KIND_UV16, nWidth, nHeight, 9);
        for (const uint32_t nKind : { IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16 }) {
            auto src = MakeNoise(nKind, nWidth, nHeight, 4);
            for (int nFilter = 0; nFilter < 4; ++nFilter) {
                // Luma+chroma needs a 16-bit luma source, so the 8-bit kind skips it.
                if (nFilter == 1 && nKind == IMAGE_KIND_GRAY8)
                    continue;
                // The single-band hash is the reference that every other band count must match.
                const uint64_t nOne = HashOfRun(nFilter, nKind, *src, chroma.get(), 1);
                for (const int nThreads : { 2, 3, 7, 32 })
                    EXPECT_EQ(HashOfRun(nFilter, nKind, *src, chroma.get(), nThreads), nOne)
                        << nWidth << " x " << nHeight << " " << KindName(nKind) << " filter " << nFilter << " bands "
                        << nThreads;
            }
        }
    }
}

TEST_F(EdgeMedianEffectTest, StopReturnsZeroAfterTheFirstStopRow)
{
    // The stop event is set before the run: one band writes row 0 (a stop
    // row for every width) and ends; the rows below keep their old values.
    for (int nFilter = 0; nFilter < 3; ++nFilter) {
        SCOPED_TRACE(nFilter);
        auto src = MakeNoise(IMAGE_KIND_GRAY16, 11, 9, 3);
        // A destination prefilled with 4321 shows which samples were written.
        auto dst = MakeFixture(IMAGE_KIND_GRAY16, 11, 9, [](uint32_t, uint32_t) { return Px { 4321 }; });
        CAImageEffectEdgeDetect edge;
        CAImageEffectMedian median;
        CAImageEffectRemoveIsolatedPixels isolated;
        CAImageEffect* pEffect = nFilter == 0 ? static_cast<CAImageEffect*>(&edge)
            : nFilter == 1                    ? static_cast<CAImageEffect*>(&median)
                                              : &isolated;
        SStoppedTask stopped;
        // A stopped run returns 0 instead of 1.
        EXPECT_EQ(pEffect->Run(src.get(), nullptr, nullptr, dst.get(), &stopped.task, true, false, 1), 0);
        int nChangedRow0 = 0, nChangedBelow = 0;
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 11; ++x)
                (y == 0 ? nChangedRow0 : nChangedBelow) += ReadPixel(*dst, x, y)[0] != 4321;
        EXPECT_GT(nChangedRow0, 0);
        EXPECT_EQ(nChangedBelow, 0);
    }
}

TEST_F(EdgeMedianEffectTest, ImagesThatDoNotSuitAreRefused)
{
    auto g16 = MakeNoise(IMAGE_KIND_GRAY16, 8, 6, 1);
    auto g8 = MakeNoise(IMAGE_KIND_GRAY8, 8, 6, 1);
    auto g16b = MakeBlank(IMAGE_KIND_GRAY16, 8, 6);
    auto g8b = MakeBlank(IMAGE_KIND_GRAY8, 8, 6);
    auto small = MakeBlank(IMAGE_KIND_GRAY16, 8, 5);
    auto uv = MakeNoise(IMAGE_KIND_UV16, 8, 6, 2);
    auto uv2 = MakeNoise(IMAGE_KIND_UV16, 8, 6, 3);
    auto rgb = MakeBlank(IMAGE_KIND_RGB16, 8, 6);
    // The hash of the blank 16-bit destination, used to show refused runs wrote nothing into it.
    const uint64_t nBlank16 = HashNominalRows(*g16b);

    CAImageEffectEdgeDetect edge;
    struct SEdgeCase {
        CAImage *pSrc, *pSrc2, *pDst;
    };
    const SEdgeCase edgeCases[] = {
        { g16.get(), nullptr, g16.get() }, // into the source
        { g8.get(), nullptr, g16b.get() }, // 8-bit gray gives 8-bit output only
        { g16.get(), nullptr, small.get() }, // other size
        { g16.get(), nullptr, rgb.get() }, // destination format
        { uv.get(), uv2.get(), g16b.get() }, // chroma with another chroma image
        { g16.get(), g16.get(), g16b.get() }, // second source not chroma
        { uv.get(), nullptr, g16b.get() }, // chroma alone
    };
    // Each combination must be refused with EFFECT_BAD_IMAGES before any writing.
    for (const SEdgeCase& c : edgeCases)
        EXPECT_EQ(edge.Run(c.pSrc, c.pSrc2, nullptr, c.pDst, nullptr, false, false, 1), EFFECT_BAD_IMAGES);
    EXPECT_EQ(HashNominalRows(*g16b), nBlank16);

    CAImageEffectMedian median;
    CAImageEffectRemoveIsolatedPixels isolated;
    for (CAImageEffect* pEffect : { static_cast<CAImageEffect*>(&median), static_cast<CAImageEffect*>(&isolated) }) {
        // The median and isolated filters refuse in-place runs, an 8-bit destination for a 16-bit
        // source, another size, and chroma images.
        EXPECT_EQ(pEffect->Run(g16.get(), nullptr, nullptr, g16.get(), nullptr, false, false, 1), EFFECT_BAD_IMAGES);
        EXPECT_EQ(pEffect->Run(g16.get(), nullptr, nullptr, g8b.get(), nullptr, false, false, 1), EFFECT_BAD_IMAGES);
        EXPECT_EQ(pEffect->Run(g16.get(), nullptr, nullptr, small.get(), nullptr, false, false, 1), EFFECT_BAD_IMAGES);
        EXPECT_EQ(pEffect->Run(uv.get(), nullptr, nullptr, uv2.get(), nullptr, false, false, 1), EFFECT_BAD_IMAGES);
    }
}

} // namespace
