#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/kernels/SurfaceBlurRowTable.h"
#include "image/kernels/SurfaceBlurRows.h"

#include "ImageTestUtil.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace image_test;

namespace {

// ---------------------------------------------------------------------------
// Slow references, written from the definitions.

// Half-size: b = floor(radius * 5 + 1.5) with bit 0 set, R = b / 2, at least 1.
int32_t RefHalf(float fRadius)
{
    if (!(fRadius > 0.0f))
        return 1;
    const int32_t b = static_cast<int32_t>(std::floor(static_cast<double>(fRadius * 5.0f + 1.0f) + 0.5)) | 1;
    return std::max(1, b / 2);
}

int32_t RefSteps(int32_t nHalf)
{
    float fSum = 0.0f, h = static_cast<float>(nHalf) / 100.0f;
    int32_t n = 0;
    while (static_cast<float>(nHalf) >= fSum) {
        fSum += h;
        h *= 1.25f;
        ++n;
    }
    return n;
}

struct RefOffset {
    int32_t dy, dx;
    bool bOuter;
    bool operator==(const RefOffset& o) const { return dy == o.dy && dx == o.dx && bOuter == o.bOuter; }
};

// Sixteen spiral arms at 11, 33, ..., 341 degrees; single-result: an arm
// ends when it leaves the half-size square and a position is taken once;
// two-result: arms turn a full turn, every step is kept (a centre only at
// the first step), inner entries before outer ones.
std::vector<RefOffset> RefOffsets(float fRadius, bool bTwo, float fInner = 0.0f)
{
    const float pi = 3.1415927f;
    const int32_t nHalf = RefHalf(fRadius), nInner = RefHalf(fInner), nSteps = RefSteps(nHalf);
    std::vector<RefOffset> all;
    for (int32_t i = 0; i < 16; ++i) {
        float h = static_cast<float>(nHalf) / 100.0f;
        float r = i % 2 == 1 ? 0.0f : h / 2.0f;
        float theta = static_cast<float>(11 + 22 * i) * pi / 180.0f;
        for (int32_t k = 0; k < nSteps; ++k) {
            const int32_t dy = static_cast<int32_t>(std::cos(theta) * r);
            const int32_t dx = static_cast<int32_t>(std::sin(theta) * r);
            if (!bTwo) {
                if (std::abs(dx) > nHalf || std::abs(dy) > nHalf)
                    break;
                if (std::find(all.begin(), all.end(), RefOffset { dy, dx, false }) == all.end())
                    all.push_back({ dy, dx, false });
                theta += pi / static_cast<float>(nSteps);
            } else {
                if (k == 0 || dx != 0 || dy != 0)
                    all.push_back({ dy, dx, r > static_cast<float>(nInner) });
                theta += (i % 2 == 1 ? 6.2831855f : -6.2831855f) / static_cast<float>(nSteps);
            }
            r += h;
            h *= 1.25f;
        }
    }
    std::stable_partition(all.begin(), all.end(), [](const RefOffset& o) { return !o.bOuter; });
    return all;
}

// Weight table, index d + 65536 for d = -65536..65535.
std::vector<uint8_t> RefWeights(int32_t nThreshold, bool bChroma, int32_t nMode = 0)
{
    nThreshold = std::max(nThreshold, 0);
    // The exponent is a float division: 125 gives 2^12.5, not 2^12.
    const int32_t t = static_cast<int32_t>(std::pow(2.0f, static_cast<float>(nThreshold) / 10.0f));
    const int32_t nHalf = (static_cast<int32_t>(std::floor(5.0 * t + 1.5)) | 1) / 2;
    const float s = 65536.0f / static_cast<float>(nHalf);
    std::vector<uint8_t> table(131072);
    for (int32_t d = 0; d < 65536; ++d) {
        const int32_t k = std::min(static_cast<int32_t>(static_cast<float>(d) * s), 196607);
        int32_t v;
        if (bChroma)
            v = k < 65535 ? (65536 - k) * 127 / 65536 : 0;
        else
            v = static_cast<int32_t>(127.0f * std::pow((196608.0f - static_cast<float>(k)) / 196608.0f, 5.263158f));
        if (nMode == 1 && v == 0)
            v = 1;
        table[65536 + d] = static_cast<uint8_t>(v);
        table[65536 - 1 - d] = static_cast<uint8_t>(v);
    }
    return table;
}

uint32_t Noise(uint32_t x, uint32_t y, uint32_t nSeed)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ nSeed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h;
}

// Smooth areas with noise, and edges.
int32_t Luma(uint32_t x, uint32_t y)
{
    return static_cast<int32_t>(
        15000 + ((x / 5 + y / 4) % 2) * 9000 + (x * 131 + y * 71) % 2500 + Noise(x, y, 1) % 1400);
}

Px ChromaAt(uint32_t x, uint32_t y)
{
    return { static_cast<int32_t>(Noise(x, y, 2) % 16000) - 8000 + static_cast<int32_t>((x / 4) % 2) * 12000 - 6000,
        static_cast<int32_t>(Noise(x, y, 3) % 9000) - 4500 };
}

struct SCase {
    std::string strName {};
    uint32_t nSrcKind = IMAGE_KIND_GRAY16;
    // 0 none, 1 chroma, 2 RGB16 guide.
    int nSecond = 0;
    bool bMask = false;
    bool bThird = false;
    float fRadius = 3.0f;
    int32_t nThresholdY = 80;
    int32_t nThresholdUV = 120;
    uint32_t w = 23, h = 17;
    // Two-result blur with this inner radius (0: single result).
    float fInner = 0.0f;
};

struct SImages {
    std::unique_ptr<CAImage> src, src2, src3, dst, dst2;
    std::unique_ptr<CAImageGrayScale8> mask;
};

SImages MakeImages(const SCase& c)
{
    SImages m;
    switch (c.nSrcKind) {
    case IMAGE_KIND_GRAY8:
        m.src = MakeFixture(c.nSrcKind, c.w, c.h, [](uint32_t x, uint32_t y) {
            return Px { static_cast<int32_t>(60 + ((x / 3 + y / 5) % 2) * 100 + Noise(x, y, 4) % 40) };
        });
        break;
    case IMAGE_KIND_RGB16:
        m.src = MakeFixture(c.nSrcKind, c.w, c.h, [](uint32_t x, uint32_t y) {
            return Px { Luma(x, y), Luma(x + 3, y) - 3000, Luma(x, y + 2) + 4000 };
        });
        break;
    case IMAGE_KIND_UV16:
        m.src = MakeFixture(c.nSrcKind, c.w, c.h, ChromaAt);
        break;
    default:
        m.src = MakeFixture(c.nSrcKind, c.w, c.h, [](uint32_t x, uint32_t y) { return Px { Luma(x, y) }; });
        break;
    }
    if (c.nSecond == 1)
        m.src2 = MakeFixture(IMAGE_KIND_UV16, c.w, c.h, ChromaAt);
    if (c.nSecond == 2)
        m.src2 = MakeFixture(IMAGE_KIND_RGB16, c.w, c.h, [](uint32_t x, uint32_t y) {
            return Px { Luma(y, x), static_cast<int32_t>(Noise(x, y, 5) % 3000) + 30000, Luma(x / 2, y) };
        });
    if (c.bThird)
        m.src3 = MakeFixture(IMAGE_KIND_GRAY16, c.w, c.h, [](uint32_t x, uint32_t y) {
            return Px { Luma(x, y) + static_cast<int32_t>(Noise(x, y, 6) % 900) - 450 };
        });
    if (c.bMask) {
        m.mask.reset(
            static_cast<CAImageGrayScale8*>(MakeFixture(IMAGE_KIND_GRAY8, c.w, c.h, [](uint32_t x, uint32_t y) {
                const uint32_t n = Noise(x, y, 7) % 4;
                return Px { n == 0 ? 0 : n == 1 ? 127 : n == 2 ? 128 : 255 };
            }).release()));
    }
    const uint32_t nDstKind
        = c.fInner > 0.0f || c.nSrcKind == IMAGE_KIND_RGB16 ? uint32_t(IMAGE_KIND_GRAY16) : c.nSrcKind;
    auto blank = [&] {
        return MakeFixture(nDstKind, c.w, c.h, [nDstKind](uint32_t, uint32_t) {
            return nDstKind == IMAGE_KIND_UV16 ? Px { 0, 0 } : Px { 0 };
        });
    };
    m.dst = blank();
    if (c.fInner > 0.0f)
        m.dst2 = blank();
    return m;
}

// Reference results of a case (one image, or two for the two-result blur).
std::vector<std::vector<Px>> Reference(const SCase& c, const SImages& m)
{
    const bool bTwo = c.fInner > 0.0f;
    const std::vector<RefOffset> offs = RefOffsets(c.fRadius, bTwo, c.fInner);
    const std::vector<uint8_t> wy = RefWeights(c.nThresholdY, false), wuv = RefWeights(c.nThresholdUV, true);
    auto WY = [&](int64_t d) { return static_cast<uint32_t>(wy.at(static_cast<size_t>(d + 65536))); };
    auto WUV = [&](int64_t d) { return static_cast<uint32_t>(wuv.at(static_cast<size_t>(d + 65536))); };
    const int32_t w = static_cast<int32_t>(c.w), h = static_cast<int32_t>(c.h);
    auto luma15 = [](const Px& p) { return ((3735 * p[2] + 19234 * p[1] + 9797 * p[0]) >> 15) & 0xFFFF; };
    const CAImage* pSample = c.bMask && m.src3 ? m.src3.get() : m.src.get();

    std::vector<std::vector<Px>> out(bTwo ? 2 : 1, std::vector<Px>(static_cast<size_t>(w * h)));
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
            if (c.bMask) {
                const int32_t mv = ReadPixel(*m.mask, ux, uy)[0];
                if (!(mv < 128 || (y % 2 == 1 && x % 2 == 1) || w < 2 || h < 2))
                    continue;
            }
            const Px centre = ReadPixel(*m.src, ux, uy);
            const Px centre2 = m.src2 ? ReadPixel(*m.src2, ux, uy) : Px {};
            // Per result channel: sum w * s and sum w (signed for chroma).
            int64_t ws[2] = { 0, 0 }, sw[2] = { 0, 0 }, inner[2] = { 0, 0 };
            for (size_t i = 0; i < offs.size(); ++i) {
                if (bTwo && offs[i].bOuter && (i == 0 || !offs[i - 1].bOuter)) {
                    inner[0] = ws[0];
                    inner[1] = sw[0];
                }
                const int32_t sy = y + offs[i].dy, sx = x + offs[i].dx;
                if (sy < 0 || sy >= h || sx < 0 || sx >= w)
                    continue;
                const Px s = ReadPixel(*pSample, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy));
                const Px s2 = m.src2 ? ReadPixel(*m.src2, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)) : Px {};
                switch (c.nSrcKind) {
                case IMAGE_KIND_GRAY8: {
                    const uint32_t wt = WY((s[0] - centre[0]) * 256);
                    ws[0] += wt * s[0], sw[0] += wt;
                    break;
                }
                case IMAGE_KIND_RGB16: {
                    const uint32_t wt = (WY(s[2] - centre[2]) * WY(s[1] - centre[1]) * WY(s[0] - centre[0])) >> 14;
                    ws[0] += static_cast<int64_t>(wt) * luma15(s), sw[0] += wt;
                    break;
                }
                case IMAGE_KIND_UV16:
                    for (int ch = 0; ch < 2; ++ch) {
                        const uint32_t wt = WY(s[ch] - centre[ch]);
                        ws[ch] += static_cast<int64_t>(wt) * s[ch], sw[ch] += wt;
                    }
                    break;
                default: {
                    uint32_t wt;
                    if (c.nSecond == 2 && !c.bMask) {
                        const int64_t dr = s2[0] - centre2[0], dg = s2[1] - centre2[1], db = s2[2] - centre2[2];
                        const int64_t d = ((dg * dg * 150) >> 8) + ((dr * dr * 76) >> 8) + ((db * db * 29) >> 8);
                        wt = WY(static_cast<int64_t>(std::sqrt(static_cast<double>(d))));
                    } else if (c.nSecond != 0 && c.nThresholdY == 0 && c.bMask) {
                        wt = (WUV(s2[0] - centre2[0]) * WUV(s2[1] - centre2[1])) >> 7;
                    } else if (c.nSecond != 0) {
                        wt = (WY(s[0] - centre[0]) * WUV(s2[0] - centre2[0]) * WUV(s2[1] - centre2[1])) >> 14;
                    } else {
                        wt = WY(s[0] - centre[0]);
                    }
                    ws[0] += static_cast<int64_t>(wt) * s[0], sw[0] += wt;
                    break;
                }
                }
            }
            auto mean = [&](int64_t a, int64_t b, int32_t fallback) {
                return b != 0 ? static_cast<int32_t>(a / b) : fallback;
            };
            const size_t at = static_cast<size_t>(y * w + x);
            if (c.nSrcKind == IMAGE_KIND_UV16) {
                out[0][at] = { mean(ws[0], sw[0], centre[0]), mean(ws[1], sw[1], centre[1]) };
            } else if (c.nSrcKind == IMAGE_KIND_RGB16) {
                out[0][at] = { mean(ws[0], sw[0], luma15(centre)) };
            } else if (bTwo) {
                const bool bAnyOuter = std::any_of(offs.begin(), offs.end(), [](auto& o) { return o.bOuter; });
                if (!bAnyOuter)
                    inner[0] = ws[0], inner[1] = sw[0];
                out[0][at] = { mean(inner[0], inner[1], centre[0]) };
                out[1][at] = { mean(ws[0], sw[0], centre[0]) };
            } else {
                out[0][at] = { mean(ws[0], sw[0], centre[0]) };
            }
        }
    }
    if (c.bMask && w >= 2 && h >= 2) {
        for (auto& img : out) {
            auto at = [&](int32_t x, int32_t y) -> Px& { return img[static_cast<size_t>(y * w + x)]; };
            auto masked = [&](int32_t x, int32_t y) {
                return ReadPixel(*m.mask, static_cast<uint32_t>(x), static_cast<uint32_t>(y))[0] >= 128;
            };
            auto meanOf = [&](int32_t x, int32_t y, std::initializer_list<std::pair<int, int>> nb) {
                int32_t sum = 0, n = 0;
                for (auto [ddx, ddy] : nb)
                    if (x + ddx >= 0 && x + ddx < w && y + ddy >= 0 && y + ddy < h)
                        sum += at(x + ddx, y + ddy)[0], ++n;
                return sum / n;
            };
            for (int32_t y = 0; y < h; y += 2)
                for (int32_t x = 0; x < w; x += 2)
                    if (masked(x, y))
                        at(x, y) = { meanOf(x, y, { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } }) };
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if ((x + y) % 2 == 1 && masked(x, y))
                        at(x, y) = { meanOf(x, y, { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } }) };
        }
    }
    return out;
}

std::vector<Px> ReadAll(const CAImage& image)
{
    std::vector<Px> v;
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        for (uint32_t x = 0; x < image.m_nWidth; ++x)
            v.push_back(ReadPixel(image, x, y));
    return v;
}

// The effect for a case, set up as a caller would.
std::unique_ptr<CAImageEffectSurfaceBlur> MakeEffect(const SCase& c, SImages& m)
{
    std::unique_ptr<CAImageEffectSurfaceBlur> e;
    if (c.fInner > 0.0f) {
        auto two = std::make_unique<CAImageEffectSurfaceBlur2>();
        two->fInnerRadius = c.fInner;
        two->pImageDst = static_cast<CAImageGrayScale16*>(m.dst.get());
        two->pImageDst2 = static_cast<CAImageGrayScale16*>(m.dst2.get());
        e = std::move(two);
    } else {
        e = std::make_unique<CAImageEffectSurfaceBlur>();
    }
    e->fRadius = c.fRadius;
    e->nThresholdY = c.nThresholdY;
    e->nThresholdUV = c.nThresholdUV;
    if (c.bMask) {
        e->pEdgeMask = m.mask.get();
        e->nEdgeThreshold = 128;
    }
    return e;
}

// The row kernels' parameters of a case with the tables its effect e built
// (unpacked, edge threshold 128), for calling the row functions directly.
SSurfaceBlurParams RowParams(const SCase& c, CAImageEffectSurfaceBlur& e)
{
    const bool bTwo = c.fInner > 0.0f;
    SSurfaceBlurParams params;
    params.pWeightsY = e.pWeightsY;
    params.pWeightsUV = e.pWeightsUV;
    params.pOffsets = e.pOffsets;
    params.nEntryInts = c.nSecond == 1 ? 4 : 3;
    params.nInnerDots = bTwo ? static_cast<CAImageEffectSurfaceBlur2&>(e).nInnerDots : 0;
    params.nDots = e.nDots;
    params.nHalfSize = e.nHalfSize;
    params.nWidth = static_cast<int32_t>(c.w);
    params.nHeight = static_cast<int32_t>(c.h);
    params.nEdgeThreshold = 128;
    return params;
}

// Points an effect made by MakeEffect at another set of the case's images;
// what it built for the earlier ones (tables, offsets) stays.
void Rebind(CAImageEffectSurfaceBlur& e, const SCase& c, SImages& m)
{
    if (c.fInner > 0.0f) {
        auto& two = static_cast<CAImageEffectSurfaceBlur2&>(e);
        two.pImageDst = static_cast<CAImageGrayScale16*>(m.dst.get());
        two.pImageDst2 = static_cast<CAImageGrayScale16*>(m.dst2.get());
    }
    if (c.bMask)
        e.pEdgeMask = m.mask.get();
}

int RunCase(CAImageEffectSurfaceBlur& e, const SCase& c, SImages& m, int nThreads, CTaskProgress* pTask = nullptr)
{
    CAImage* pDst = c.fInner > 0.0f ? nullptr : m.dst.get();
    return e.Run(m.src.get(), m.src2.get(), m.src3.get(), pDst, pTask, false, true, nThreads);
}

std::vector<SCase> RowFunctionCases()
{
    std::vector<SCase> v;
    struct SSize {
        uint32_t w, h;
    };
    // Odd sizes, and sizes below twice the half-size (radius 3 gives 8).
    const SSize sizes[] = { { 23, 17 }, { 5, 19 }, { 13, 3 }, { 1, 6 } };
    // (radius, luma threshold) pairs.
    const std::pair<float, int32_t> settings[] = { { 0.1f, 80 }, { 1.0f, 110 }, { 3.0f, 80 } };
    for (const SSize& s : sizes)
        for (const auto& setting : settings) {
            const float r = setting.first;
            const int32_t t = setting.second;
            const std::string tag
                = std::to_string(s.w) + "x" + std::to_string(s.h) + " r" + std::to_string(r) + " t" + std::to_string(t);
            auto add = [&](std::string n, SCase c, int32_t nThresholdY) {
                c.strName = n + " " + tag;
                c.w = s.w, c.h = s.h, c.fRadius = r, c.nThresholdY = nThresholdY, c.nThresholdUV = t + 40;
                v.push_back(c);
            };
            add("Gray8", { .nSrcKind = IMAGE_KIND_GRAY8 }, t + 30);
            add("Gray16", {}, t);
            add("Gray16Masked", { .bMask = true }, t);
            add("Gray16MaskedThird", { .bMask = true, .bThird = true }, t);
            add("Gray16UV", { .nSecond = 1 }, t);
            add("Gray16Guide", { .nSecond = 2 }, t);
            add("Gray16UVMasked", { .nSecond = 1, .bMask = true }, t);
            add("Gray16ChromaMasked", { .nSecond = 1, .bMask = true }, 0);
            add("RGB16Luma", { .nSrcKind = IMAGE_KIND_RGB16 }, t);
            add("UV16", { .nSrcKind = IMAGE_KIND_UV16 }, t + 30);
            add("Two", { .fInner = 1.0f }, t);
            add("TwoUV", { .nSecond = 1, .fInner = 1.0f }, t);
            add("TwoMasked", { .bMask = true, .fInner = 1.0f }, t);
            add("TwoUVMasked", { .nSecond = 1, .bMask = true, .fInner = 1.0f }, t);
        }
    return v;
}

class SurfaceBlurTest : public CAppStateFixture { };

// ---------------------------------------------------------------------------

TEST_F(SurfaceBlurTest, GeometryAndBufferSize)
{
    // Radius 0.1 (and anything below it) samples with half-size 1; every
    // half-size takes 15 steps per direction.
    EXPECT_EQ(CAImageEffectSurfaceBlur::ComputeHalfSize(0.1f), 1);
    EXPECT_EQ(CAImageEffectSurfaceBlur::ComputeHalfSize(0.05f), 1);
    EXPECT_EQ(CAImageEffectSurfaceBlur::ComputeHalfSize(0.0f), 1);
    EXPECT_EQ(CAImageEffectSurfaceBlur::ComputeHalfSize(3.0f), 8);
    EXPECT_EQ(CAImageEffectSurfaceBlur::ComputeHalfSize(1.0f), 3);
    for (int32_t r = 1; r <= 20000; r += (r < 300 ? 1 : 97))
        ASSERT_EQ(CAImageEffectSurfaceBlur::ComputeSteps(r), 15) << r;

    CAImageEffectSurfaceBlur e;
    e.fRadius = 3.0f;
    auto src = MakeFixture(IMAGE_KIND_GRAY16, 9, 9, [](uint32_t, uint32_t) { return Px { 0 }; });
    auto uv = MakeFixture(IMAGE_KIND_UV16, 9, 9, [](uint32_t, uint32_t) { return Px { 0, 0 }; });
    EXPECT_EQ(e.GetBufferSize(src.get(), nullptr, src.get(), 1), 262168u + 16u * 240u);
    EXPECT_EQ(e.GetBufferSize(src.get(), uv.get(), src.get(), 1), 262168u + 24u * 240u);
    EXPECT_EQ(e.nHalfSize, 8);
    EXPECT_EQ(e.nSteps, 15);
    EXPECT_FLOAT_EQ(e.fFirstStep, 0.08f);
    CAImageEffectSurfaceBlur2 two;
    two.fRadius = 3.0f;
    EXPECT_EQ(two.GetBufferSize(src.get(), uv.get(), nullptr, 1), 262168u + 28u * 240u);
}

// The full table, the packed list and the two-result partition as built by
// the effect, against the arms walked from their definition.
TEST_F(SurfaceBlurTest, OffsetTablesMatchTheSpiralArms)
{
    const float radii[] = { 0.05f, 0.1f, 1.0f, 3.0f, 7.5f, 40.0f };
    for (float fRadius : radii) {
        for (bool bChroma : { false, true }) {
            for (bool bTwo : { false, true }) {
                const uint32_t w = 3 * 2 * 40 + 1, h = 3;
                SCase c {
                    .nSecond = bChroma ? 1 : 0, .fRadius = fRadius, .w = w, .h = h, .fInner = bTwo ? 2.0f : 0.0f
                };
                SImages m = MakeImages(c);
                auto e = MakeEffect(c, m);
                ASSERT_EQ(RunCase(*e, c, m, 1), 1);
                const std::vector<RefOffset> ref = RefOffsets(fRadius, bTwo, 2.0f);
                const int32_t nAll = (bTwo ? static_cast<CAImageEffectSurfaceBlur2&>(*e).nInnerDots : 0) + e->nDots;
                ASSERT_EQ(nAll, static_cast<int32_t>(ref.size())) << fRadius;
                const int32_t nEntry = bChroma ? 4 : 3, nPacked = bChroma ? 2 : 1;
                const int32_t nStrideY = static_cast<int32_t>(m.src->m_uStride);
                std::vector<int32_t> fromFull;
                for (int32_t i = 0; i < nAll; ++i) {
                    const int32_t* p = e->pOffsets + i * nEntry;
                    EXPECT_EQ(p[0], ref[i].dy) << fRadius << " " << i;
                    EXPECT_EQ(p[1], ref[i].dx) << fRadius << " " << i;
                    EXPECT_EQ(p[2], p[0] * nStrideY + p[1] * 2);
                    if (bChroma) {
                        EXPECT_EQ(p[3], p[0] * static_cast<int32_t>(m.src2->m_uStride) + p[1] * 4);
                    }
                    fromFull.push_back(p[2]);
                }
                // The packed list holds the same offsets, sorted (per part
                // for the two-result blur).
                const int32_t nInner = bTwo ? static_cast<CAImageEffectSurfaceBlur2&>(*e).nInnerDots : 0;
                std::vector<int32_t> packed;
                for (int32_t i = 0; i < nAll; ++i)
                    packed.push_back(e->pOffsetsPacked[i * nPacked]);
                EXPECT_TRUE(std::is_sorted(packed.begin(), packed.begin() + nInner));
                EXPECT_TRUE(std::is_sorted(packed.begin() + nInner, packed.end()));
                std::sort(fromFull.begin(), fromFull.begin() + nInner);
                std::sort(fromFull.begin() + nInner, fromFull.end());
                EXPECT_EQ(packed, fromFull);
                if (!bTwo) {
                    // The centre is taken first, and only once.
                    EXPECT_EQ(e->pOffsets[0], 0);
                    EXPECT_EQ(e->pOffsets[1], 0);
                }
            }
        }
    }
    // Radius 0.1: the arms never leave the centre pixel.
    EXPECT_EQ(RefOffsets(0.1f, false).size(), 1u);
    EXPECT_EQ(RefOffsets(0.1f, true).size(), 16u);
    EXPECT_LE(RefOffsets(400.0f, false).size(), 240u);
}

TEST_F(SurfaceBlurTest, NarrowImagesTakeEveryPositionOnce)
{
    // Width 3 has a row of 32 pixels: with half-size 25 byte offsets of
    // different positions coincide; the positions must not depend on it.
    SCase narrow { .fRadius = 10.0f, .w = 3, .h = 60 };
    SCase wide { .fRadius = 10.0f, .w = 61, .h = 3 };
    SImages a = MakeImages(narrow), b = MakeImages(wide);
    auto ea = MakeEffect(narrow, a), eb = MakeEffect(wide, b);
    ASSERT_EQ(RunCase(*ea, narrow, a, 1), 1);
    ASSERT_EQ(RunCase(*eb, wide, b, 1), 1);
    ASSERT_EQ(ea->nDots, eb->nDots);
    for (int32_t i = 0; i < ea->nDots * 3; i += 3) {
        EXPECT_EQ(ea->pOffsets[i], eb->pOffsets[i]);
        EXPECT_EQ(ea->pOffsets[i + 1], eb->pOffsets[i + 1]);
    }
    EXPECT_EQ(ReadAll(*a.dst), Reference(narrow, a)[0]);
}

TEST_F(SurfaceBlurTest, WeightTables)
{
    for (bool bChroma : { false, true }) {
        for (int32_t t : { 0, 5, 80, 95, 121, 126, 129, 140 }) {
            std::vector<uint8_t> table(131072);
            CAImageEffectSurfaceBlur::BuildWeightTable(table.data() + 65536, t, 0, bChroma);
            ASSERT_EQ(table, RefWeights(t, bChroma)) << t << " " << bChroma;
            // Symmetric about -1/2; the centre weighs 127.
            EXPECT_EQ(table[65536], 127);
            EXPECT_EQ(table[65535], 127);
            for (int32_t d = 0; d < 65536; d += 257)
                ASSERT_EQ(table[65536 + d], table[65535 - d]);
        }
    }
    // Threshold 80: T = 256, half = 640; luma weights reach 0 near 1.8 x half,
    // chroma weights just below half.
    std::vector<uint8_t> y(131072), uv(131072);
    CAImageEffectSurfaceBlur::BuildWeightTable(y.data() + 65536, 80, 0, false);
    CAImageEffectSurfaceBlur::BuildWeightTable(uv.data() + 65536, 80, 0, true);
    const auto firstZero
        = [](const std::vector<uint8_t>& v) { return std::find(v.begin() + 65536, v.end(), 0) - (v.begin() + 65536); };
    EXPECT_GT(firstZero(y), 1100);
    EXPECT_LT(firstZero(y), 1200);
    EXPECT_GT(firstZero(uv), 630);
    EXPECT_LE(firstZero(uv), 640);
    // Weight mode 1: no zero entries; a negative threshold weighs as 0.
    CAImageEffectSurfaceBlur::BuildWeightTable(y.data() + 65536, 80, 1, false);
    EXPECT_EQ(std::count(y.begin(), y.end(), 0), 0);
    CAImageEffectSurfaceBlur::BuildWeightTable(y.data() + 65536, -100, 0, false);
    EXPECT_EQ(y, RefWeights(0, false));
    // Thresholds between two multiples of 10 have tables of their own: 121
    // (T = 4390) and 129 (T = 7643) differ, and both lie between 120 and 130.
    std::vector<uint8_t> t120(131072), t121(131072), t129(131072), t130(131072);
    CAImageEffectSurfaceBlur::BuildWeightTable(t120.data() + 65536, 120, 0, false);
    CAImageEffectSurfaceBlur::BuildWeightTable(t121.data() + 65536, 121, 0, false);
    CAImageEffectSurfaceBlur::BuildWeightTable(t129.data() + 65536, 129, 0, false);
    CAImageEffectSurfaceBlur::BuildWeightTable(t130.data() + 65536, 130, 0, false);
    EXPECT_NE(t121, t129);
    EXPECT_NE(t120, t121);
    EXPECT_NE(t129, t130);
    // T = 4390: half = (21952 | 1) / 2 = 10976, so entry 10976 is v(65536).
    EXPECT_EQ(t121[65536 + 10976], static_cast<uint8_t>(127.0f * std::pow(131072.0f / 196608.0f, 5.263158f)));
}

// The span outside which a table is constant: every entry up to the low
// end equals it and the next one differs, likewise above the high end; a
// constant table gives the empty span (65535, -65536).
TEST(SurfaceBlurTableSpan, BoundsTheConstantEnds)
{
    struct SCaseTable {
        const char* pName;
        std::vector<uint8_t> table;
    };
    std::vector<SCaseTable> cases;
    for (bool bChroma : { false, true })
        for (int32_t nMode : { 0, 1 })
            for (int32_t t : { 0, 80, 95, 120, 300 }) {
                std::vector<uint8_t> v(131072);
                CAImageEffectSurfaceBlur::BuildWeightTable(v.data() + 65536, t, nMode, bChroma);
                cases.push_back({ bChroma ? "chroma" : "luma", std::move(v) });
            }
    cases.push_back({ "constant", std::vector<uint8_t>(131072, 255) });
    std::vector<uint8_t> lowOnly(131072, 7), highOnly(131072, 7), both(131072, 0), inner(131072, 0);
    lowOnly[0] = 8;
    highOnly[131071] = 8;
    both[0] = both[131071] = 1;
    inner[65536 - 3] = inner[65536 + 3] = 9;
    cases.push_back({ "first entry differs", lowOnly });
    cases.push_back({ "last entry differs", highOnly });
    cases.push_back({ "both ends differ", both });
    cases.push_back({ "two entries", inner });
    const int32_t nCases = static_cast<int32_t>(cases.size());
    for (int32_t i = 0; i < nCases; ++i) {
        const std::vector<uint8_t>& v = cases[static_cast<size_t>(i)].table;
        const std::string tag = std::string(cases[static_cast<size_t>(i)].pName) + " case " + std::to_string(i);
        auto at = [&](int32_t d) { return v[static_cast<size_t>(d + 65536)]; };
        int32_t nLow = 0, nHigh = 0;
        SurfaceBlurTableSpan(v.data() + 65536, &nLow, &nHigh);
        const bool bConstant = std::all_of(v.begin(), v.end(), [&](uint8_t b) { return b == v[0]; });
        if (bConstant) {
            EXPECT_EQ(nLow, 65535) << tag;
            EXPECT_EQ(nHigh, -65536) << tag;
            continue;
        }
        ASSERT_LT(nLow, nHigh) << tag;
        for (int32_t d = -65536; d <= nLow; ++d)
            ASSERT_EQ(at(d), at(nLow)) << tag << " d " << d;
        EXPECT_NE(at(nLow + 1), at(nLow)) << tag;
        for (int32_t d = nHigh; d <= 65535; ++d)
            ASSERT_EQ(at(d), at(nHigh)) << tag << " d " << d;
        EXPECT_NE(at(nHigh - 1), at(nHigh)) << tag;
    }
    // The exact ends of the hand-made tables.
    int32_t nLow = 0, nHigh = 0;
    SurfaceBlurTableSpan(lowOnly.data() + 65536, &nLow, &nHigh);
    EXPECT_EQ(nLow, -65536);
    EXPECT_EQ(nHigh, -65535);
    SurfaceBlurTableSpan(highOnly.data() + 65536, &nLow, &nHigh);
    EXPECT_EQ(nLow, 65534);
    EXPECT_EQ(nHigh, 65535);
    SurfaceBlurTableSpan(both.data() + 65536, &nLow, &nHigh);
    EXPECT_EQ(nLow, -65536);
    EXPECT_EQ(nHigh, 65535);
    SurfaceBlurTableSpan(inner.data() + 65536, &nLow, &nHigh);
    EXPECT_EQ(nLow, -4);
    EXPECT_EQ(nHigh, 4);
}

// The luma steps of the built tables give every weight of their span: the
// seven-step search over the thresholds (as the sixteen-lane kernels run
// it) lands on the table's entry at every difference, on both sides of 0,
// for spans within 16-bit words and past them (the tone mapping's base
// blur thresholds reach 0 only past 32767); a span past 65534 or a table
// rising again away from 0 has no steps.
TEST(SurfaceBlurLumaSteps, SearchGivesEveryWeightOfTheSpan)
{
    bool bWideSeen = false;
    for (int32_t nMode : { 0, 1 })
        for (int32_t t : { 70, 95, 129, 138 }) {
            std::vector<uint8_t> v(131072);
            uint8_t* p0 = v.data() + 65536;
            CAImageEffectSurfaceBlur::BuildWeightTable(p0, t, nMode, false);
            int32_t nLow = 0, nHigh = 0;
            SurfaceBlurTableSpan(p0, &nLow, &nHigh);
            nLow = std::min(nLow, nHigh);
            const std::string tag = "threshold " + std::to_string(t) + " mode " + std::to_string(nMode);
            SSurfaceBlurLumaSteps st;
            BuildSurfaceBlurLumaSteps(p0, nLow, nHigh, st);
            ASSERT_TRUE(st.bValid) << tag << " span " << nLow << ".." << nHigh;
            bWideSeen = bWideSeen || nHigh > 32766;
            for (int32_t d = nLow; d <= nHigh; ++d) {
                const int32_t e = d >= 0 ? d : -1 - d;
                int32_t r = 0, c = 0;
                for (int32_t k = 0; k < 7; ++k)
                    if (e >= st.search[k][r]) {
                        r |= 1 << k;
                        c += 64 >> k;
                    }
                ASSERT_EQ(st.nTop - c, p0[d]) << tag << " d " << d;
            }
        }
    EXPECT_TRUE(bWideSeen) << "no built table reaches past 32766";
    // Past 65534, and rising again: no steps.
    std::vector<uint8_t> flat(131072, 0);
    flat[65536] = flat[65535] = 1;
    SSurfaceBlurLumaSteps st;
    BuildSurfaceBlurLumaSteps(flat.data() + 65536, -65536, 65535, st);
    EXPECT_FALSE(st.bValid);
    flat[65536 + 9] = flat[65535 - 9] = 1;
    BuildSurfaceBlurLumaSteps(flat.data() + 65536, -10, 9, st);
    EXPECT_FALSE(st.bValid);
}

// Every row function (chosen by the source, second image, mask and
// threshold) against the slow reference, on odd sizes and images smaller
// than twice the half-size.
TEST_F(SurfaceBlurTest, RowFunctionsMatchTheReference)
{
    for (const SCase& c : RowFunctionCases()) {
        SImages m = MakeImages(c);
        auto e = MakeEffect(c, m);
        ASSERT_EQ(RunCase(*e, c, m, 1), 1) << c.strName;
        const auto ref = Reference(c, m);
        EXPECT_EQ(ReadAll(*m.dst), ref[0]) << c.strName;
        if (m.dst2) {
            EXPECT_EQ(ReadAll(*m.dst2), ref[1]) << c.strName;
        }
    }
}

TEST_F(SurfaceBlurTest, IdenticalForAnyBandCount)
{
    SCase base { .w = 21, .h = 140 };
    const SCase cases[] = {
        base,
        { .nSecond = 1, .w = 21, .h = 140 },
        { .bMask = true, .bThird = true, .w = 21, .h = 140 },
        { .nSecond = 1, .bMask = true, .w = 21, .h = 140 },
        { .nSecond = 1, .bMask = true, .nThresholdY = 0, .w = 21, .h = 139 },
        { .nSrcKind = IMAGE_KIND_UV16, .w = 21, .h = 133 },
        { .nSecond = 1, .bMask = true, .w = 21, .h = 137, .fInner = 1.0f },
    };
    for (const SCase& c : cases) {
        std::vector<uint64_t> hashes;
        for (int n : { 1, 2, 3, 7, 32 }) {
            SImages m = MakeImages(c);
            auto e = MakeEffect(c, m);
            ASSERT_EQ(RunCase(*e, c, m, n), 1) << n;
            hashes.push_back(HashNominalRows(*m.dst) ^ (m.dst2 ? HashNominalRows(*m.dst2) * 31 : 0));
        }
        for (uint64_t h : hashes)
            EXPECT_EQ(h, hashes[0]) << c.nSecond << " " << c.bMask << " " << c.fInner;
    }
}

TEST_F(SurfaceBlurTest, MaskVariantsFollowTheirDefinitions)
{
    // Mask 0 everywhere: the unmasked result; mask 255: only the odd
    // lattice is exact, and it matches the unmasked result there.
    for (int nSecond : { 0, 1 }) {
        SCase plain { .nSecond = nSecond, .w = 19, .h = 15 };
        SImages p = MakeImages(plain);
        auto ep = MakeEffect(plain, p);
        ASSERT_EQ(RunCase(*ep, plain, p, 1), 1);
        for (int32_t v : { 0, 255 }) {
            SCase c = plain;
            c.bMask = true;
            SImages m = MakeImages(c);
            for (uint32_t y = 0; y < c.h; ++y)
                for (uint32_t x = 0; x < c.w; ++x)
                    WritePixel(*m.mask, x, y, { v });
            auto e = MakeEffect(c, m);
            ASSERT_EQ(RunCase(*e, c, m, 3), 1);
            if (v == 0) {
                EXPECT_EQ(HashNominalRows(*m.dst), HashNominalRows(*p.dst));
                continue;
            }
            for (uint32_t y = 1; y < c.h; y += 2)
                for (uint32_t x = 1; x < c.w; x += 2)
                    EXPECT_EQ(ReadPixel(*m.dst, x, y), ReadPixel(*p.dst, x, y));
            // (2, 2): mean of its diagonal neighbours.
            const int32_t d = (ReadPixel(*p.dst, 1, 1)[0] + ReadPixel(*p.dst, 3, 1)[0] + ReadPixel(*p.dst, 1, 3)[0]
                                  + ReadPixel(*p.dst, 3, 3)[0])
                / 4;
            EXPECT_EQ(ReadPixel(*m.dst, 2, 2)[0], d);
        }
    }
}

// The two interpolation passes, row by row, against their definition on
// random pictures and masks: the diagonal pass gives each even-row, even-
// column pixel at or above the threshold the mean of its diagonal
// neighbours inside the image, the cross pass each odd-sum pixel at or above
// it the mean of its four neighbours inside the image; sizes from 2 x 2,
// thresholds from 0 to past the largest mask value.
TEST(SurfaceBlurInterpolation, RowsFollowTheDefinition)
{
    uint32_t nSeed = 12345;
    auto next = [&] {
        nSeed = nSeed * 1103515245u + 12345u;
        return nSeed >> 8;
    };
    const std::pair<int32_t, int32_t> sizes[]
        = { { 2, 2 }, { 3, 3 }, { 2, 5 }, { 5, 2 }, { 16, 9 }, { 17, 10 }, { 33, 7 } };
    for (const auto& [w, h] : sizes)
        for (int32_t nThreshold : { 0, 1, 128, 255, 256 }) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", threshold " + std::to_string(nThreshold));
            const ptrdiff_t nStride = 2 * w + 6, nMaskStride = w + 3;
            std::vector<uint8_t> image(static_cast<size_t>(nStride * h)), mask(static_cast<size_t>(nMaskStride * h));
            for (uint8_t& b : image)
                b = static_cast<uint8_t>(next());
            for (uint8_t& b : mask)
                b = static_cast<uint8_t>(next() % 3 == 0 ? 255 : next());
            auto at = [&](const std::vector<uint8_t>& v, int32_t x, int32_t y) {
                return static_cast<uint32_t>(v[static_cast<size_t>(y * nStride + 2 * x)])
                    | static_cast<uint32_t>(v[static_cast<size_t>(y * nStride + 2 * x + 1)]) << 8;
            };
            // The mean of the neighbours at the offsets given inside the image.
            auto mean = [&](const std::vector<uint8_t>& v, int32_t x, int32_t y,
                            std::initializer_list<std::pair<int32_t, int32_t>> offsets) {
                uint32_t nSum = 0, n = 0;
                for (const auto& [dx, dy] : offsets)
                    if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                        nSum += at(v, x + dx, y + dy), ++n;
                return nSum / n;
            };
            for (int nPass : { 0, 1 }) {
                std::vector<uint8_t> expected = image;
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const bool bPixel = nPass == 0 ? y % 2 == 0 && x % 2 == 0 : (x + y) % 2 == 1;
                        if (!bPixel || mask[static_cast<size_t>(y * nMaskStride + x)] < nThreshold)
                            continue;
                        const uint32_t v = nPass == 0
                            ? mean(image, x, y, { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } })
                            : mean(image, x, y, { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } });
                        expected[static_cast<size_t>(y * nStride + 2 * x)] = static_cast<uint8_t>(v);
                        expected[static_cast<size_t>(y * nStride + 2 * x + 1)] = static_cast<uint8_t>(v >> 8);
                    }
                for (int32_t y = 0; y < h; ++y) {
                    if (nPass == 0)
                        InterpolateSurfaceBlurDiagonalRow(
                            image.data(), nStride, w, h, mask.data(), nMaskStride, nThreshold, y);
                    else
                        InterpolateSurfaceBlurCrossRow(
                            image.data(), nStride, w, h, mask.data(), nMaskStride, nThreshold, y);
                }
                EXPECT_TRUE(image == expected) << "pass " << nPass;
            }
        }
}

TEST_F(SurfaceBlurTest, InterpolationPassRunsAsItsOwnRowFunction)
{
    // The exact pixels of a masked run, then the interpolation pass through
    // the dispatcher (the route a device run takes): the masked result.
    SCase c { .bMask = true, .w = 17, .h = 41 };
    SImages m = MakeImages(c);
    auto e = MakeEffect(c, m);
    ASSERT_EQ(RunCase(*e, c, m, 2), 1);
    for (int n : { 1, 3, 7 }) {
        SImages y = MakeImages(c);
        for (uint32_t yy = 0; yy < c.h; ++yy)
            for (uint32_t xx = 0; xx < c.w; ++xx)
                if (ReadPixel(*m.mask, xx, yy)[0] < 128 || (yy % 2 == 1 && xx % 2 == 1))
                    WritePixel(*y.dst, xx, yy, ReadPixel(*m.dst, xx, yy));
        CAImageEffectSurfaceBlur effect;
        EXPECT_EQ(effect.ProcessMultiThreaded(&CAImageEffectSurfaceBlur::ProcessRowsMasked, y.src.get(), m.mask.get(),
                      nullptr, y.dst.get(), nullptr, false, true, n, 128),
            1);
        EXPECT_EQ(HashNominalRows(*y.dst), HashNominalRows(*m.dst)) << n;
    }
}

TEST_F(SurfaceBlurTest, TwoResultsAreEqualWithoutOuterOffsets)
{
    // An inner radius at least the outer one: no outer entries, equal
    // results.
    SCase c { .nSecond = 1, .fRadius = 2.0f, .w = 25, .h = 21, .fInner = 2.0f };
    SImages m = MakeImages(c);
    auto e = MakeEffect(c, m);
    ASSERT_EQ(RunCase(*e, c, m, 2), 1);
    EXPECT_EQ(e->nDots, 0);
    EXPECT_EQ(HashNominalRows(*m.dst), HashNominalRows(*m.dst2));
}

TEST_F(SurfaceBlurTest, CachedTablesAreRebuiltOnlyWhenStale)
{
    struct CCounting : CAImageEffectSurfaceBlur {
        int nOffsets = 0, nY = 0, nUV = 0;
        void BuildOffsets(float r, int32_t a, int32_t b, int32_t c, int32_t d) override
        {
            ++nOffsets;
            CAImageEffectSurfaceBlur::BuildOffsets(r, a, b, c, d);
        }
        void BuildWeightsY() override { ++nY, CAImageEffectSurfaceBlur::BuildWeightsY(); }
        void BuildWeightsUV() override { ++nUV, CAImageEffectSurfaceBlur::BuildWeightsUV(); }
    };
    SCase c { .nSecond = 1, .w = 12, .h = 9 };
    SImages m = MakeImages(c);
    CCounting e;
    e.fRadius = 3.0f, e.nThresholdY = 80, e.nThresholdUV = 120;
    ASSERT_EQ(e.Run(m.src.get(), m.src2.get(), nullptr, m.dst.get(), nullptr, false, true, 1), 1);
    EXPECT_EQ(e.nOffsets + e.nY + e.nUV, 3);
    const uint64_t h1 = HashNominalRows(*m.dst);
    ASSERT_EQ(e.Run(m.src.get(), m.src2.get(), nullptr, m.dst.get(), nullptr, false, true, 2), 1);
    EXPECT_EQ(e.nOffsets + e.nY + e.nUV, 3);
    EXPECT_EQ(HashNominalRows(*m.dst), h1);
    // Another chroma stride rebuilds the offsets; so does no second image.
    auto uv2 = std::make_unique<CAImageUV16>();
    ASSERT_TRUE(uv2->Allocate(40, 9));
    uv2->m_nWidth = 12; // same size, wider rows
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 12; ++x)
            WritePixel(*uv2, x, y, ChromaAt(x, y));
    ASSERT_NE(uv2->m_uStride, m.src2->m_uStride);
    ASSERT_EQ(e.Run(m.src.get(), uv2.get(), nullptr, m.dst.get(), nullptr, false, true, 1), 1);
    EXPECT_EQ(e.nOffsets, 2);
    EXPECT_EQ(HashNominalRows(*m.dst), h1);
    ASSERT_EQ(e.Run(m.src.get(), nullptr, nullptr, m.dst.get(), nullptr, false, true, 1), 1);
    EXPECT_EQ(e.nOffsets, 3);
    EXPECT_EQ(e.nY + e.nUV, 2);
    // A new threshold rebuilds its table only; 0 keeps the table.
    e.nThresholdY = 95;
    ASSERT_EQ(e.Run(m.src.get(), nullptr, nullptr, m.dst.get(), nullptr, false, true, 1), 1);
    e.nThresholdY = 0;
    ASSERT_EQ(e.Run(m.src.get(), nullptr, nullptr, m.dst.get(), nullptr, false, true, 1), 1);
    EXPECT_EQ(e.nY, 2);
    EXPECT_EQ(e.nOffsets, 3);
}

TEST_F(SurfaceBlurTest, FaultsAreMended)
{
    SCase c { .w = 14, .h = 11 };
    auto runWith = [&](float fRadius, int32_t nThreshold) {
        SImages m = MakeImages(c);
        CAImageEffectSurfaceBlur e;
        e.fRadius = fRadius;
        e.nThresholdY = nThreshold;
        EXPECT_EQ(e.Run(m.src.get(), nullptr, nullptr, m.dst.get(), nullptr, false, true, 1), 1);
        return HashNominalRows(*m.dst);
    };
    // A radius below 0.1 ends (half-size 1), as radius 0.1.
    EXPECT_EQ(runWith(0.05f, 80), runWith(0.1f, 80));
    EXPECT_EQ(runWith(0.0f, 80), runWith(0.1f, 80));
    // A luma table never built is built from threshold 0, not read as it
    // lies in memory; a negative threshold weighs as 0.
    EXPECT_EQ(runWith(3.0f, 0), runWith(3.0f, 5));
    EXPECT_EQ(runWith(3.0f, -100), runWith(3.0f, 5));

    // Samples from a third image far from the source: no weight at all, the
    // source pixel stays.
    SCase t { .bMask = true, .bThird = true, .w = 9, .h = 7 };
    SImages m = MakeImages(t);
    for (uint32_t y = 0; y < t.h; ++y)
        for (uint32_t x = 0; x < t.w; ++x) {
            WritePixel(*m.src, x, y, { 1000 });
            WritePixel(*m.src3, x, y, { 60000 });
            WritePixel(*m.mask, x, y, { 0 });
        }
    auto e = MakeEffect(t, m);
    ASSERT_EQ(RunCase(*e, t, m, 1), 1);
    EXPECT_EQ(ReadPixel(*m.dst, 4, 3)[0], 1000);
    EXPECT_EQ(ReadPixel(*m.dst, 0, 0)[0], 1000);

    // A third image of another stride, a destination of another size or
    // kind, or the source as destination: refused.
    auto third = std::make_unique<CAImageGrayScale16>();
    ASSERT_TRUE(third->Allocate(40, t.h));
    third->m_nWidth = t.w;
    EXPECT_EQ(e->Run(m.src.get(), nullptr, third.get(), m.dst.get(), nullptr, false, true, 1), EFFECT_BAD_IMAGES);
    EXPECT_EQ(e->Run(m.src.get(), nullptr, nullptr, m.src.get(), nullptr, false, true, 1), EFFECT_BAD_IMAGES);
    auto small = MakeFixture(IMAGE_KIND_GRAY16, t.w - 1, t.h, [](uint32_t, uint32_t) { return Px { 0 }; });
    EXPECT_EQ(e->Run(m.src.get(), nullptr, nullptr, small.get(), nullptr, false, true, 1), EFFECT_BAD_IMAGES);
    auto gray8 = MakeFixture(IMAGE_KIND_GRAY8, t.w, t.h, [](uint32_t, uint32_t) { return Px { 0 }; });
    EXPECT_EQ(e->Run(m.src.get(), nullptr, nullptr, gray8.get(), nullptr, false, true, 1), EFFECT_BAD_IMAGES);
    // A source kind that is not served: the run returns 0.
    auto rgb8 = MakeFixture(IMAGE_KIND_RGB8, t.w, t.h, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    CAImageEffectSurfaceBlur plain;
    plain.fRadius = 1.0f;
    plain.nThresholdY = 80;
    EXPECT_EQ(plain.Run(rgb8.get(), nullptr, nullptr, m.dst.get(), nullptr, false, true, 2), 0);
}

TEST_F(SurfaceBlurTest, StopEndsTheBandAfterOneRow)
{
    const SCase cases[] = {
        { .w = 15, .h = 12 },
        { .nSecond = 1, .bMask = true, .w = 15, .h = 12 },
        { .bMask = true, .w = 15, .h = 12, .fInner = 1.0f },
    };
    for (const SCase& c : cases) {
        SImages m = MakeImages(c);
        auto e = MakeEffect(c, m);
        // Build the tables with a complete run, then clear the result.
        ASSERT_EQ(RunCase(*e, c, m, 1), 1);
        for (CAImage* p : { m.dst.get(), m.dst2.get() })
            if (p != nullptr)
                for (uint32_t y = 0; y < c.h; ++y)
                    for (uint32_t x = 0; x < c.w; ++x)
                        WritePixel(*p, x, y, { 7 });
        SStoppedTask stopped;
        EffectJob job;
        job.pEffect = e.get();
        job.nThreads = 1;
        job.pBuffer = e->m_pBuffer;
        job.pImageSrc = m.src.get();
        job.pImageSrc2 = m.src2.get();
        job.pImageDst = c.fInner > 0.0f ? nullptr : m.dst.get();
        job.pTask = &stopped.task;
        job.nFirstRow = 3;
        job.nEndRow = 12;
        EXPECT_EQ(e->ProcessRows(&job), 0);
        // Row 3 was worked on, nothing after it.
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                if (y != 3) {
                    ASSERT_EQ(ReadPixel(*m.dst, x, y)[0], 7) << c.strName << " " << x << " " << y;
                }
        // Through the dispatcher, on every band count.
        for (int n : { 1, 3 })
            EXPECT_EQ(RunCase(*e, c, m, n, &stopped.task), 0);
    }
}

// The vector row kernels (eight and sixteen lanes) against the scalar
// ones, bit for bit: every variant they serve, on sizes whose interior
// holds groups and a remainder, sizes with border pixels only, rows too
// short for a group, samples at the extremes of the tables (differences of
// +-65535, chroma -32768 and 32767), tables of 255 everywhere (products
// whose sums need 64 bits), samples on both sides of 32768 and over the
// whole range with chroma over its whole range, wide tables with a floor
// of 1, and masks whose bands of rows leave odd rows only their odd
// columns to compute. Luma tables that fall in steps from the difference 0
// (the built ones, also with a floor of 1) have their weights counted in
// registers by the sixteen-lane kernels (also over spans past 32766);
// those that rise again away from 0 or fall by more than 127 are read as
// they are. One test per kind of
// tables, the kinds on every shape in two (small shapes, large ones), so
// that they run side by side in a few seconds each.
struct SVectorShape {
    uint32_t w, h;
    float fRadius;
    // Many samples a pixel or many pixels: in the second test of a kind.
    bool bLarge;
};

enum EVectorTables {
    // The effect's own tables.
    VECTOR_TABLES_BUILT,
    VECTOR_TABLES_EXTREME_SAMPLES,
    VECTOR_TABLES_OF_255,
    // Samples about 32768 with wide tables, over the whole range with
    // wider ones.
    VECTOR_TABLES_SAMPLES_ABOUT_32768,
    VECTOR_TABLES_SAMPLES_OVER_THE_RANGE,
    VECTOR_TABLES_LUMA_ENDS_DIFFER,
    VECTOR_TABLES_FLOOR_OF_1,
    VECTOR_TABLES_LUMA_RISING_AGAIN,
    VECTOR_TABLES_LUMA_FALLING_PAST_127,
    // Samples over the whole range with the tone mapping's base blur
    // threshold, whose luma steps reach past 32766.
    VECTOR_TABLES_LUMA_WIDE_STEPS,
    VECTOR_TABLES_COUNT
};

// The kinds of tables that change no geometry: on fewer shapes, all in
// one test.
constexpr bool OnFewerShapes(int nTables)
{
    return nTables == VECTOR_TABLES_EXTREME_SAMPLES || nTables == VECTOR_TABLES_OF_255
        || nTables == VECTOR_TABLES_LUMA_RISING_AGAIN || nTables == VECTOR_TABLES_LUMA_FALLING_PAST_127;
}

struct SVectorEquality {
    // EVectorTables.
    int nTables;
    // Kinds on every shape: the small shapes (0) or the large ones (1);
    // kinds on fewer shapes: all of them (-1).
    int nLarge;
};

void PrintTo(const SVectorEquality& c, std::ostream* os)
{
    *os << "tables " << c.nTables << " shapes " << c.nLarge;
}

std::vector<SVectorEquality> VectorEqualityCases()
{
    std::vector<SVectorEquality> v;
    for (int nTables = 0; nTables < VECTOR_TABLES_COUNT; ++nTables) {
        if (OnFewerShapes(nTables)) {
            v.push_back({ nTables, -1 });
        } else {
            v.push_back({ nTables, 0 });
            v.push_back({ nTables, 1 });
        }
    }
    return v;
}

// The shapes a test of kind nTables and part nLarge runs.
std::vector<SVectorShape> VectorEqualityShapes(int nTables, int nLarge)
{
    // Half-sizes 3 and 8 with interiors of 39 and 29 columns (groups and a
    // remainder), 11, none; half-size 33 (samples fetched ahead).
    // Border groups: one group wide (8, 16) and odd widths between one and
    // two groups, narrower than 2 * half-size + 8, rows all within the
    // half-size of the top or bottom edge (41x9 at half-size 33), an image
    // narrower and lower than the half-size (20x12 at 33); below a group
    // (7, 13). Sixteen lanes: interiors of 25 (31 at half-size 3) and 19
    // (85 at half-size 33) columns, and of 64 at half-size 33 (groups of
    // odd columns with the packed offsets); an interior of 84 at half-size 8
    // (two pairs of groups, one group and a remainder). Without a mask,
    // border columns in pairs of groups: one and a column on the left, one
    // and ten columns on the right (203 wide at half-size 33).
    const SVectorShape shapes[] = { { 45, 37, 1.0f, false }, { 45, 37, 3.0f, false }, { 27, 21, 3.0f, false },
        { 9, 5, 3.0f, false }, { 75, 69, 13.0f, true }, { 8, 8, 3.0f, false }, { 13, 10, 1.0f, false },
        { 17, 11, 3.0f, false }, { 41, 9, 13.0f, false }, { 7, 4, 1.0f, false }, { 16, 16, 3.0f, false },
        { 31, 24, 1.0f, false }, { 20, 12, 13.0f, false }, { 85, 70, 13.0f, true }, { 130, 36, 13.0f, true },
        { 100, 40, 3.0f, false }, { 203, 40, 13.0f, true } };
    std::vector<SVectorShape> v;
    for (const SVectorShape& sz : shapes) {
        const uint32_t w = sz.w;
        if (OnFewerShapes(nTables)) {
            if (w == 27 || w == 75 || w == 41 || w == 7 || w == 31 || w == 20 || w == 85 || w == 130)
                continue;
        } else if (sz.bLarge != (nLarge == 1)) {
            continue;
        }
        v.push_back(sz);
    }
    return v;
}

class SurfaceBlurVectorKernels : public CAppStateFixture, public ::testing::WithParamInterface<SVectorEquality> { };

TEST_P(SurfaceBlurVectorKernels, EqualTheScalarOnes)
{
    if (!SurfaceBlurHasAvx2())
        GTEST_SKIP() << "no AVX2: the vector kernels are not compared";
    // Scalar, eight lanes, and sixteen where the processor has them.
    std::vector<std::pair<bool, bool>> kernels { { false, false }, { true, false } };
    const bool bAvx512 = SurfaceBlurHasAvx512();
    if (bAvx512)
        kernels.push_back({ true, true });
    const int nTables = GetParam().nTables;
    const std::vector<SVectorShape> shapes = VectorEqualityShapes(nTables, GetParam().nLarge);
    ASSERT_FALSE(shapes.empty());
    std::vector<SCase> cases;
    for (const SVectorShape& sz : shapes) {
        const float r = sz.fRadius;
        const std::string tag = std::to_string(sz.w) + "x" + std::to_string(sz.h) + " r" + std::to_string(r);
        auto add = [&](std::string n, SCase c) {
            c.strName = n + " " + tag;
            c.w = sz.w, c.h = sz.h, c.fRadius = r;
            cases.push_back(c);
        };
        add("Gray8", { .nSrcKind = IMAGE_KIND_GRAY8, .nThresholdY = 110 });
        add("Gray16", {});
        add("Gray16Masked", { .bMask = true });
        add("Gray16MaskedThird", { .bMask = true, .bThird = true });
        add("Gray16UV", { .nSecond = 1 });
        add("Gray16UVMasked", { .nSecond = 1, .bMask = true });
        add("Gray16UVMaskedThird", { .nSecond = 1, .bMask = true, .bThird = true });
        add("Gray16ChromaMasked", { .nSecond = 1, .bMask = true, .nThresholdY = 0 });
        add("Two", { .fInner = 1.0f });
        add("TwoUV", { .nSecond = 1, .fInner = 1.0f });
        add("TwoMasked", { .bMask = true, .fInner = 1.0f });
        add("TwoUVMasked", { .nSecond = 1, .bMask = true, .fInner = 1.0f });
    }
    // Extreme samples: every third column at the top of the range, every
    // fifth row at the bottom; chroma alternating between its limits.
    auto extremes = [](const SCase& c, SImages& m) {
        const int32_t nTop = c.nSrcKind == IMAGE_KIND_GRAY8 ? 255 : 65535;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                if (x % 3 == 0)
                    WritePixel(*m.src, x, y, { nTop });
                if (y % 5 == 0)
                    WritePixel(*m.src, x, y, { 0 });
                if (c.nSecond == 1 && (x + y) % 4 == 0)
                    WritePixel(*m.src2, x, y, { (x % 8) == 0 ? 32767 : -32768, (y % 8) == 0 ? -32768 : 32767 });
            }
    };
    // Samples about 32768 or over the whole range (also with luma ends
    // that differ), chroma over the whole of its range; bands of four rows
    // masked but for a few pixels.
    auto spread = [](const SCase& c, SImages& m, bool bAbout32768) {
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                const uint32_t n = Noise(x, y, 8);
                int32_t v
                    = bAbout32768 ? 32768 + static_cast<int32_t>(n % 1537) - 768 : static_cast<int32_t>(n % 65536);
                if (c.nSrcKind == IMAGE_KIND_GRAY8)
                    v = static_cast<int32_t>(n % 256);
                if (c.nSrcKind == IMAGE_KIND_GRAY8 || c.nSrcKind == IMAGE_KIND_GRAY16)
                    WritePixel(*m.src, x, y, { v });
                if (m.src3)
                    WritePixel(*m.src3, x, y, { v ^ static_cast<int32_t>(Noise(x, y, 9) % 256) });
                if (c.nSecond == 1)
                    WritePixel(*m.src2, x, y,
                        { static_cast<int32_t>(Noise(x, y, 10) % 65536) - 32768,
                            static_cast<int32_t>(Noise(x, y, 11) % 65536) - 32768 });
                if (m.mask && (y / 4) % 2 == 0)
                    WritePixel(*m.mask, x, y, { Noise(x, y, 12) % 23 == 0 ? 0 : 255 });
            }
    };
    for (const SCase& c : cases) {
        std::vector<Px> results[3][2];
        // One effect runs every kernel, each on fresh images: the weight
        // tables (the same for all) are built once, not for each run.
        std::unique_ptr<CAImageEffectSurfaceBlur> e;
        for (size_t nVector = 0; nVector < kernels.size(); ++nVector) {
            SImages m = MakeImages(c);
            if (nTables == VECTOR_TABLES_EXTREME_SAMPLES || nTables == VECTOR_TABLES_OF_255)
                extremes(c, m);
            if ((nTables >= VECTOR_TABLES_SAMPLES_ABOUT_32768 && nTables <= VECTOR_TABLES_LUMA_ENDS_DIFFER)
                || nTables == VECTOR_TABLES_LUMA_WIDE_STEPS)
                spread(c, m, nTables == VECTOR_TABLES_SAMPLES_ABOUT_32768);
            if (e == nullptr) {
                e = MakeEffect(c, m);
                if (nTables == VECTOR_TABLES_SAMPLES_ABOUT_32768 || nTables == VECTOR_TABLES_SAMPLES_OVER_THE_RANGE) {
                    // Wide tables (every weight 126 or 127 at 300) with
                    // a floor of 1.
                    const int32_t t = nTables == VECTOR_TABLES_SAMPLES_ABOUT_32768 ? 160 : 300;
                    if (c.nThresholdY != 0)
                        e->nThresholdY = c.nSrcKind == IMAGE_KIND_GRAY8 ? t - 40 : t;
                    e->nThresholdUV = t;
                    e->nWeightMode = 1;
                }
                if (nTables == VECTOR_TABLES_OF_255) {
                    // Build the tables, fill them with 255; the kept
                    // buffer is not rebuilt by the next runs.
                    ASSERT_EQ(RunCase(*e, c, m, 1), 1) << c.strName;
                    std::fill(e->pWeightsY - 65536, e->pWeightsY + 65536, uint8_t(255));
                    if (c.nSecond == 1)
                        std::fill(e->pWeightsUV - 65536, e->pWeightsUV + 65536, uint8_t(255));
                }
                if (nTables == VECTOR_TABLES_LUMA_ENDS_DIFFER) {
                    // Luma tables whose two ends differ: 9 below -4000,
                    // 0 far above.
                    ASSERT_EQ(RunCase(*e, c, m, 1), 1) << c.strName;
                    std::fill(e->pWeightsY - 65536, e->pWeightsY - 4000, uint8_t(9));
                }
                if (nTables == VECTOR_TABLES_FLOOR_OF_1)
                    e->nWeightMode = 1;
                if (nTables == VECTOR_TABLES_LUMA_WIDE_STEPS && c.nThresholdY != 0) {
                    e->nThresholdY = 129;
                    ASSERT_EQ(RunCase(*e, c, m, 1), 1) << c.strName;
                    int32_t nLow = 0, nHigh = 0;
                    SurfaceBlurTableSpan(e->pWeightsY, &nLow, &nHigh);
                    ASSERT_GT(nHigh, 32766) << c.strName;
                }
                if (nTables == VECTOR_TABLES_LUMA_RISING_AGAIN || nTables == VECTOR_TABLES_LUMA_FALLING_PAST_127) {
                    ASSERT_EQ(RunCase(*e, c, m, 1), 1) << c.strName;
                    uint8_t* pY = e->pWeightsY;
                    for (int32_t d = 0; d < 65536; ++d) {
                        // Rising again: the built table back at its top for
                        // e in [40, 59]; falling: 200 falling by one every
                        // 4 to 0.
                        uint8_t v = nTables == VECTOR_TABLES_LUMA_RISING_AGAIN
                            ? (d >= 40 && d < 60 ? pY[0] : pY[d])
                            : static_cast<uint8_t>(std::max(0, 200 - d / 4));
                        pY[d] = pY[-1 - d] = v;
                    }
                }
            } else {
                Rebind(*e, c, m);
            }
            e->bVectorRows = kernels[nVector].first;
            e->bWideVectorRows = kernels[nVector].second;
            ASSERT_EQ(RunCase(*e, c, m, 2), 1) << c.strName;
            results[nVector][0] = ReadAll(*m.dst);
            if (m.dst2)
                results[nVector][1] = ReadAll(*m.dst2);
        }
        for (size_t nVector = 1; nVector < kernels.size(); ++nVector) {
            const char* pLanes = kernels[nVector].second ? " 16 lanes" : " 8 lanes";
            EXPECT_EQ(results[nVector][0], results[0][0]) << c.strName << pLanes << " tables " << nTables;
            EXPECT_EQ(results[nVector][1], results[0][1]) << c.strName << pLanes << " tables " << nTables;
        }
    }
    if (!bAvx512)
        GTEST_SKIP() << "no AVX-512: the eight-lane kernels were compared, the sixteen-lane ones are not";
}

// Test names: the kind of tables, and which shapes where they are split.
std::string VectorEqualityName(const ::testing::TestParamInfo<SVectorEquality>& info)
{
    static const char* const kNames[VECTOR_TABLES_COUNT] = { "Built", "ExtremeSamples", "Of255", "SamplesAbout32768",
        "SamplesOverTheRange", "LumaEndsDiffer", "FloorOf1", "LumaRisingAgain", "LumaFallingPast127", "LumaWideSteps" };
    const std::string strName = kNames[info.param.nTables];
    if (info.param.nLarge < 0)
        return strName;
    return strName + (info.param.nLarge == 1 ? "_LargeShapes" : "_SmallShapes");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SurfaceBlurVectorKernels, ::testing::ValuesIn(VectorEqualityCases()), VectorEqualityName);

// The chroma weights the vector kernels compute equal the table's entries at
// every difference, for thresholds across the range (negative, 0, small,
// those the tasks use, exponents at and past their limit) and both weight
// modes; the effect computes them only while its table is that tent.
TEST_F(SurfaceBlurTest, ComputedChromaWeightsEqualTheTable)
{
    if (!SurfaceBlurHasAvx2())
        GTEST_SKIP() << "no AVX2";
    std::vector<int32_t> diffs(131072);
    for (int32_t i = 0; i < 131072; ++i)
        diffs[static_cast<size_t>(i)] = i - 65536;
    for (int32_t nMode : { 0, 1 })
        for (int32_t t : { -20, 0, 1, 7, 80, 110, 114, 116, 118, 120, 126, 199, 300, 301, 1000 }) {
            std::vector<uint8_t> table(131072), computed(131072);
            CAImageEffectSurfaceBlur::BuildWeightTable(table.data() + 65536, t, nMode, true);
            SSurfaceBlurParams params;
            params.fChromaScale = CAImageEffectSurfaceBlur::WeightTableScale(t);
            params.nChromaFloor = nMode;
            SurfaceBlurChromaWeightsAvx2(params, diffs.data(), 131072, computed.data());
            ASSERT_EQ(computed, table) << "threshold " << t << " mode " << nMode;
            if (SurfaceBlurHasAvx512()) {
                std::fill(computed.begin(), computed.end(), uint8_t(0xA5));
                // A count that is not a multiple of sixteen: nothing after it
                // is written.
                SurfaceBlurChromaWeightsAvx512(params, diffs.data(), 131071, computed.data());
                EXPECT_EQ(computed.back(), 0xA5);
                computed.back() = table.back();
                ASSERT_EQ(computed, table) << "16 lanes, threshold " << t << " mode " << nMode;
            }
        }

    // Scales between and beside the thresholds' ones, against the scalar
    // function itself: the largest a threshold gives (65536 / 3); scales
    // on both sides of 32768.5, past which the products with the largest
    // differences reach 2^31; products far past the tent's end up to the
    // largest scale the sixteen lanes take and, for eight lanes, the
    // largest float.
    std::vector<uint8_t> expected(131072), computed(131072);
    for (float fScale :
        { 1.0f, 0.37f, 3.3e-5f, 0x1p-20f, 1.5f, 2.0f, 3.0000002f, 127.99999f, 21845.334f, 32767.998f, 0x1p15f,
            32768.004f, 32769.0f, 65535.0f, 0x1p16f, 0x1p24f, 0x1p40f, 0x1p100f, std::numeric_limits<float>::max() })
        for (int32_t nFloor : { 0, 1 }) {
            SSurfaceBlurParams params;
            params.fChromaScale = fScale;
            params.nChromaFloor = nFloor;
            for (size_t i = 0; i < diffs.size(); ++i)
                expected[i] = static_cast<uint8_t>(SurfaceBlurChromaWeight(diffs[i], fScale, nFloor));
            SurfaceBlurChromaWeightsAvx2(params, diffs.data(), 131072, computed.data());
            ASSERT_EQ(computed, expected) << "scale " << fScale << " floor " << nFloor;
            if (SurfaceBlurHasAvx512() && fScale <= 0x1p100f) {
                SurfaceBlurChromaWeightsAvx512(params, diffs.data(), 131072, computed.data());
                ASSERT_EQ(computed, expected) << "16 lanes, scale " << fScale << " floor " << nFloor;
            }
        }

    // A run with a chroma image computes the weights; a table changed
    // behind the effect's back is read instead (the results follow it).
    SCase c { .nSecond = 1, .fRadius = 3.0f, .w = 29, .h = 17 };
    SImages m = MakeImages(c);
    auto e = MakeEffect(c, m);
    ASSERT_EQ(RunCase(*e, c, m, 1), 1);
    const std::vector<Px> tent = ReadAll(*m.dst);
    std::fill(e->pWeightsUV - 65536, e->pWeightsUV + 65536, uint8_t(127));
    ASSERT_EQ(RunCase(*e, c, m, 1), 1);
    const std::vector<Px> flat = ReadAll(*m.dst);
    EXPECT_NE(flat, tent);
    e->bVectorRows = false;
    ASSERT_EQ(RunCase(*e, c, m, 1), 1);
    EXPECT_EQ(ReadAll(*m.dst), flat);
}

// Column spans: a row processed in pieces equals the row processed whole,
// for the scalar and the vector kernels.
TEST_F(SurfaceBlurTest, RowKernelsProcessTheirColumnSpanOnly)
{
    SCase c { .nSecond = 1, .w = 41, .h = 19 };
    SImages m = MakeImages(c);
    auto e = MakeEffect(c, m);
    ASSERT_EQ(RunCase(*e, c, m, 1), 1);
    SSurfaceBlurParams params;
    params.pWeightsY = e->pWeightsY;
    params.pWeightsUV = e->pWeightsUV;
    params.pOffsets = e->pOffsets;
    params.nEntryInts = 4;
    params.nDots = e->nDots;
    params.nHalfSize = e->nHalfSize;
    params.nWidth = static_cast<int32_t>(c.w);
    params.nHeight = static_cast<int32_t>(c.h);
    std::vector<SurfaceBlurRowFunc> kernels { SurfaceBlurRowGray16UV };
    if (SurfaceBlurHasAvx2())
        kernels.push_back(SurfaceBlurRowGray16UVAvx2);
    if (SurfaceBlurHasAvx512())
        kernels.push_back(SurfaceBlurRowGray16UVAvx512);
    const int32_t nRow = 9;
    for (SurfaceBlurRowFunc fn : kernels) {
        auto out = MakeFixture(IMAGE_KIND_GRAY16, c.w, c.h, [](uint32_t, uint32_t) { return Px { 3 }; });
        SSurfaceBlurRow row;
        row.nRow = nRow;
        row.pSrc = row.pSample = m.src->GetRow(nRow);
        row.nSrcStride = static_cast<ptrdiff_t>(m.src->m_uStride);
        row.pSrc2 = m.src2->GetRow(nRow);
        row.nSrc2Stride = static_cast<ptrdiff_t>(m.src2->m_uStride);
        row.nSrc2Bpp = 4;
        row.pDst = out->GetRow(nRow);
        // [5, 30): the pixels outside keep their value.
        row.nColBegin = 5, row.nColEnd = 30;
        fn(params, row);
        for (uint32_t x = 0; x < c.w; ++x) {
            const Px want = x >= 5 && x < 30 ? ReadPixel(*m.dst, x, nRow) : Px { 3 };
            EXPECT_EQ(ReadPixel(*out, x, nRow), want) << x;
        }
        row.nColBegin = 30, row.nColEnd = INT32_MAX;
        fn(params, row);
        row.nColBegin = -4, row.nColEnd = 5;
        fn(params, row);
        for (uint32_t x = 0; x < c.w; ++x)
            EXPECT_EQ(ReadPixel(*out, x, nRow), ReadPixel(*m.dst, x, nRow)) << x;
    }
}

// A plane whose rows follow each other without padding, nothing before its
// first pixel or after its last: a read outside the image's rows is caught
// by the address checker.
struct SUnpaddedPlane {
    std::vector<uint8_t> bytes;
    ptrdiff_t nStride = 0;
    uint8_t* Row(int32_t y) { return bytes.data() + y * nStride; }
};

SUnpaddedPlane Unpadded(const CAImage& image)
{
    SUnpaddedPlane p;
    p.nStride = static_cast<ptrdiff_t>(image.m_nWidth) * image.GetBytesPerPixel();
    p.bytes.resize(static_cast<size_t>(p.nStride) * image.m_nHeight);
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        std::copy_n(image.GetRow(y), p.nStride, p.Row(static_cast<int32_t>(y)));
    return p;
}

// Every kernel that has vector versions, with its scalar, eight-lane and
// sixteen-lane forms and the case that feeds it.
struct SVectorKernel {
    const char* pName;
    SurfaceBlurRowFunc fnScalar, fnVector, fnWide;
    SCase c;
};

std::vector<SVectorKernel> VectorKernels()
{
    return {
        { "Gray8", SurfaceBlurRowGray8, SurfaceBlurRowGray8Avx2, SurfaceBlurRowGray8Avx512,
            { .nSrcKind = IMAGE_KIND_GRAY8 } },
        { "Gray16", SurfaceBlurRowGray16, SurfaceBlurRowGray16Avx2, SurfaceBlurRowGray16Avx512, {} },
        { "Gray16UV", SurfaceBlurRowGray16UV, SurfaceBlurRowGray16UVAvx2, SurfaceBlurRowGray16UVAvx512,
            { .nSecond = 1 } },
        { "Gray16Chroma", SurfaceBlurRowGray16Chroma, SurfaceBlurRowGray16ChromaAvx2, SurfaceBlurRowGray16ChromaAvx512,
            { .nSecond = 1 } },
        { "Two", SurfaceBlur2RowGray16, SurfaceBlur2RowGray16Avx2, SurfaceBlur2RowGray16Avx512, { .fInner = 1.0f } },
        { "TwoUV", SurfaceBlur2RowGray16UV, SurfaceBlur2RowGray16UVAvx2, SurfaceBlur2RowGray16UVAvx512,
            { .nSecond = 1, .fInner = 1.0f } },
    };
}

// A row table kept across rows serves a row only when it holds that row's
// entries: every kernel, rows visited out of order (interior rows, which
// share their entries, between rows near the top and bottom edges, which
// do not), each kernel with its own kept table and all kernels of a kind
// taking turns with one (they build their tables differently), give each
// row's result without a kept table.
TEST_F(SurfaceBlurTest, KeptRowTablesServeOnlyRowsWithTheirEntries)
{
    struct SShape {
        uint32_t w, h;
        float fRadius;
        bool bMask;
    };
    // Half-sizes 8 and 33: interiors of 34, 24 and 0 rows; a mask.
    const SShape shapes[]
        = { { 40, 50, 3.0f, false }, { 90, 90, 13.0f, false }, { 45, 30, 13.0f, false }, { 70, 43, 3.0f, true } };
    for (const SVectorKernel& k : VectorKernels())
        for (const SShape& sz : shapes) {
            SCase c = k.c;
            c.w = sz.w, c.h = sz.h, c.fRadius = sz.fRadius, c.bMask = sz.bMask;
            const std::string strName = std::string(k.pName) + " " + std::to_string(sz.w) + "x" + std::to_string(sz.h);
            SImages m = MakeImages(c);
            auto e = MakeEffect(c, m);
            ASSERT_EQ(RunCase(*e, c, m, 1), 1) << strName;
            const bool bTwo = c.fInner > 0.0f, bSecond = c.nSecond == 1;
            const SSurfaceBlurParams params = RowParams(c, *e);
            std::vector<SurfaceBlurRowFunc> fns { k.fnScalar };
            if (SurfaceBlurHasAvx2())
                fns.push_back(k.fnVector);
            if (SurfaceBlurHasAvx512())
                fns.push_back(k.fnWide);
            // Row y of out (and out2) through fn with the kept table pTable.
            auto blurRow
                = [&](SurfaceBlurRowFunc fn, int32_t y, SSurfaceBlurRowTable* pTable, CAImage& out, CAImage& out2) {
                      SSurfaceBlurRow row;
                      row.nRow = y;
                      row.pSrc = row.pSample = m.src->GetRow(static_cast<uint32_t>(y));
                      row.nSrcStride = static_cast<ptrdiff_t>(m.src->m_uStride);
                      if (bSecond) {
                          row.pSrc2 = m.src2->GetRow(static_cast<uint32_t>(y));
                          row.nSrc2Stride = static_cast<ptrdiff_t>(m.src2->m_uStride);
                          row.nSrc2Bpp = 4;
                      }
                      if (m.mask)
                          row.pMask = m.mask->GetRow(static_cast<uint32_t>(y));
                      row.pDst = out.GetRow(static_cast<uint32_t>(y));
                      if (bTwo)
                          row.pDst2 = out2.GetRow(static_cast<uint32_t>(y));
                      row.pTable = pTable;
                      fn(params, row);
                  };
            const int32_t h = params.nHeight;
            // Each row once, in an order that jumps between the edges and
            // the interior (37 is prime to every height above).
            std::vector<int32_t> order;
            for (int32_t i = 0; i < h; ++i)
                order.push_back((i * 37 + 11) % h);
            auto blank = [&] {
                return MakeFixture(m.dst->m_nImageKind, c.w, c.h, [](uint32_t, uint32_t) { return Px { 0 }; });
            };
            // Without a kept table.
            auto want = blank(), want2 = blank();
            for (int32_t y = 0; y < h; ++y)
                blurRow(k.fnScalar, y, nullptr, *want, *want2);
            for (SurfaceBlurRowFunc fn : fns) {
                auto got = blank(), got2 = blank();
                SSurfaceBlurRowTable table;
                for (int32_t y : order)
                    blurRow(fn, y, &table, *got, *got2);
                EXPECT_EQ(ReadAll(*got), ReadAll(*want)) << strName;
                EXPECT_EQ(ReadAll(*got2), ReadAll(*want2)) << strName;
            }
            auto got = blank(), got2 = blank();
            SSurfaceBlurRowTable table;
            for (size_t i = 0; i < order.size(); ++i)
                blurRow(fns[(i / 2) % fns.size()], order[i], &table, *got, *got2);
            EXPECT_EQ(ReadAll(*got), ReadAll(*want)) << strName << " kernels in turn";
            EXPECT_EQ(ReadAll(*got2), ReadAll(*want2)) << strName << " kernels in turn";
        }
}

// Every pixel through the full table (packed offsets off), on unpadded
// planes, each row whole and in short column spans: the vector kernels give
// the scalar results, write only their span and read nothing outside the
// rows.
TEST_F(SurfaceBlurTest, VectorKernelsStayInsideUnpaddedRows)
{
    if (!SurfaceBlurHasAvx2())
        GTEST_SKIP() << "no AVX2";
    std::vector<SVectorKernel> kernels = VectorKernels();
    for (SVectorKernel& k : kernels) {
        // The thresholds this test has always run these two kernels with.
        if (k.fnScalar == SurfaceBlurRowGray8)
            k.c.nThresholdY = 110;
        if (k.fnScalar == SurfaceBlurRowGray16Chroma)
            k.c.nThresholdY = 0;
    }
    struct SShape {
        uint32_t w, h;
        float fRadius;
        bool bMask;
        // Pixels whose samples all lie inside take the packed offsets.
        bool bPacked;
        // Every fourth row (an odd one) left to the interpolation but for a
        // few pixels: its odd columns are computed in groups of odd columns
        // where no even one is exact.
        bool bOddRows = false;
    };
    // Half-sizes 8, 3, 8 and 33: one group wide, narrower than two groups,
    // wider than 2 * half-size + 8 with an odd width, and every row near
    // the top or bottom edge; sixteen lanes: one group wide, and wider than
    // 2 * half-size + 16 with an odd width, every pixel through the entries
    // and with the packed offsets where they serve; masks whose odd rows
    // are computed in groups of odd columns, up to the last column (64
    // wide) and with the packed offsets ahead (130 wide).
    const SShape shapes[] = { { 8, 5, 3.0f, false, false }, { 13, 9, 1.0f, true, false },
        { 29, 12, 3.0f, false, false }, { 45, 30, 13.0f, true, false }, { 16, 7, 1.0f, false, false },
        { 37, 21, 3.0f, true, false }, { 37, 21, 3.0f, false, true }, { 90, 70, 13.0f, false, true },
        { 45, 30, 13.0f, true, false, true }, { 64, 9, 1.0f, true, true, true }, { 37, 21, 3.0f, true, true, true },
        { 130, 70, 13.0f, true, true, true } };
    for (const SVectorKernel& k : kernels)
        for (const SShape& sz : shapes) {
            SCase c = k.c;
            c.w = sz.w, c.h = sz.h, c.fRadius = sz.fRadius;
            const std::string strName = std::string(k.pName) + " " + std::to_string(sz.w) + "x" + std::to_string(sz.h);
            SImages m = MakeImages(c);
            // The tables as the effect builds them for these images.
            auto e = MakeEffect(c, m);
            ASSERT_EQ(RunCase(*e, c, m, 1), 1) << strName;
            const bool bTwo = c.fInner > 0.0f, bSecond = c.nSecond == 1;
            SSurfaceBlurParams params = RowParams(c, *e);
            params.bPacked = sz.bPacked;

            SUnpaddedPlane src = Unpadded(*m.src);
            SUnpaddedPlane src2 = bSecond ? Unpadded(*m.src2) : SUnpaddedPlane {};
            std::unique_ptr<CAImage> mask;
            if (sz.bMask)
                mask = MakeFixture(IMAGE_KIND_GRAY8, c.w, c.h, [&sz](uint32_t x, uint32_t y) {
                    if (sz.bOddRows && y % 4 == 1)
                        return Px { Noise(x, y, 9) % 29 == 0 ? 0 : 200 };
                    return Px { static_cast<int32_t>(Noise(x, y, 8) % 2) * 200 };
                });
            SUnpaddedPlane maskPlane = sz.bMask ? Unpadded(*mask) : SUnpaddedPlane {};
            // Results: scalar, then per vector kernel whole rows and the
            // spans; first and second result each. Unwritten pixels keep
            // 0x5A.
            std::vector<SurfaceBlurRowFunc> vectors { k.fnVector };
            if (SurfaceBlurHasAvx512())
                vectors.push_back(k.fnWide);
            const int nRuns = 1 + 2 * static_cast<int>(vectors.size());
            std::vector<SUnpaddedPlane> dst(static_cast<size_t>(2 * nRuns), Unpadded(*m.dst));
            for (SUnpaddedPlane& d : dst)
                std::fill(d.bytes.begin(), d.bytes.end(), uint8_t(0x5A));
            // Spans shorter than a group at either end of the row.
            const int32_t w = params.nWidth;
            const std::pair<int32_t, int32_t> spans[] = { { 1, 3 }, { w - 5, w - 2 } };
            for (int32_t y = 0; y < params.nHeight; ++y) {
                SSurfaceBlurRow row;
                row.nRow = y;
                row.pSrc = row.pSample = src.Row(y);
                row.nSrcStride = src.nStride;
                if (bSecond) {
                    row.pSrc2 = src2.Row(y);
                    row.nSrc2Stride = src2.nStride;
                    row.nSrc2Bpp = 4;
                }
                if (sz.bMask)
                    row.pMask = maskPlane.Row(y);
                for (int nRun = 0; nRun < nRuns; ++nRun) {
                    row.pDst = dst[static_cast<size_t>(2 * nRun)].Row(y);
                    row.pDst2 = bTwo ? dst[static_cast<size_t>(2 * nRun + 1)].Row(y) : nullptr;
                    if (nRun == 0) {
                        k.fnScalar(params, row);
                        continue;
                    }
                    const SurfaceBlurRowFunc fn = vectors[static_cast<size_t>((nRun - 1) / 2)];
                    if (nRun % 2 == 1) {
                        fn(params, row);
                        continue;
                    }
                    for (const auto& span : spans) {
                        row.nColBegin = span.first, row.nColEnd = span.second;
                        fn(params, row);
                    }
                    row.nColBegin = 0, row.nColEnd = INT32_MAX;
                }
            }
            // The spans hold the scalar results, the pixels outside them
            // were left alone.
            std::vector<SUnpaddedPlane> spanned { dst[0], dst[1] };
            const size_t nBpp = static_cast<size_t>(m.dst->GetBytesPerPixel());
            for (SUnpaddedPlane& d : spanned)
                for (size_t i = 0; i < d.bytes.size(); ++i) {
                    const int32_t x = static_cast<int32_t>(i / nBpp % static_cast<size_t>(w));
                    if (std::none_of(std::begin(spans), std::end(spans),
                            [x](const auto& span) { return x >= span.first && x < span.second; }))
                        d.bytes[i] = 0x5A;
                }
            for (int nRun = 1; nRun < nRuns; nRun += 2) {
                const std::string strRun = strName + (nRun == 1 ? " 8 lanes" : " 16 lanes");
                const size_t i = static_cast<size_t>(2 * nRun);
                EXPECT_EQ(dst[i].bytes, dst[0].bytes) << strRun;
                EXPECT_EQ(dst[i + 1].bytes, dst[1].bytes) << strRun;
                EXPECT_EQ(dst[i + 2].bytes, spanned[0].bytes) << strRun;
                EXPECT_EQ(dst[i + 3].bytes, spanned[1].bytes) << strRun;
            }
        }
}

// A weight table (entries -65536..65535) whose three bytes past its last
// entry are the last readable ones before an unreadable page, filled with
// bytes that differ from entry to entry.
class CGuardedWeights {
public:
    CGuardedWeights(uint32_t nSeed)
    {
        const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t nBytes = 131072 + 3;
        const size_t nPages = (nBytes + nPage - 1) / nPage * nPage;
        m_nMapped = nPages + nPage;
        void* p = mmap(nullptr, m_nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_pBase = static_cast<uint8_t*>(p);
        if (mprotect(m_pBase + nPages, nPage, PROT_NONE) != 0)
            return;
        uint8_t* pTable = m_pBase + nPages - nBytes;
        for (size_t i = 0; i < nBytes; ++i)
            pTable[i] = static_cast<uint8_t>(Noise(static_cast<uint32_t>(i), 0, nSeed) % 256);
        m_pEntry0 = pTable + 65536;
    }
    ~CGuardedWeights()
    {
        if (m_pBase != nullptr)
            munmap(m_pBase, m_nMapped);
    }
    CGuardedWeights(const CGuardedWeights&) = delete;
    CGuardedWeights& operator=(const CGuardedWeights&) = delete;
    const uint8_t* Entry0() const { return m_pEntry0; }

private:
    uint8_t* m_pBase = nullptr;
    const uint8_t* m_pEntry0 = nullptr;
    size_t m_nMapped = 0;
};

// The vector kernels read the weight tables no further than three bytes
// past their last entry: tables that end there, samples whose differences
// reach both ends of the tables (0 against 65535, chroma -32768 against
// 32767), every kernel that reads its tables; the results are the scalar
// ones.
TEST_F(SurfaceBlurTest, VectorKernelsReadTheTablesNoFurtherThanThreeBytesPastTheirEnd)
{
    if (!SurfaceBlurHasAvx2())
        GTEST_SKIP() << "no AVX2";
    const CGuardedWeights weightsY(21), weightsUV(22);
    ASSERT_NE(weightsY.Entry0(), nullptr);
    ASSERT_NE(weightsUV.Entry0(), nullptr);
    const std::vector<SVectorKernel> kernels = VectorKernels();
    for (const SVectorKernel& k : kernels) {
        SCase c = k.c;
        c.w = 53, c.h = 21, c.fRadius = 3.0f;
        SImages m = MakeImages(c);
        auto e = MakeEffect(c, m);
        ASSERT_EQ(RunCase(*e, c, m, 1), 1) << k.pName;
        const int32_t nTop = c.nSrcKind == IMAGE_KIND_GRAY8 ? 255 : 65535;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                const bool bHigh = (x + y / 2) % 2 == 0;
                WritePixel(*m.src, x, y, { bHigh ? nTop : static_cast<int32_t>(Noise(x, y, 23) % 3) });
                if (m.src2)
                    WritePixel(*m.src2, x, y, { bHigh ? 32767 : -32768, (x / 3 + y) % 2 == 0 ? -32768 : 32767 });
            }
        SSurfaceBlurParams params;
        params.pWeightsY = weightsY.Entry0();
        params.pWeightsUV = weightsUV.Entry0();
        params.pOffsets = e->pOffsets;
        params.nEntryInts = c.nSecond == 1 ? 4 : 3;
        params.nInnerDots = c.fInner > 0.0f ? static_cast<CAImageEffectSurfaceBlur2&>(*e).nInnerDots : 0;
        params.nDots = e->nDots;
        params.nHalfSize = e->nHalfSize;
        params.nWidth = static_cast<int32_t>(c.w);
        params.nHeight = static_cast<int32_t>(c.h);
        std::vector<SurfaceBlurRowFunc> fns { k.fnScalar, k.fnVector };
        if (SurfaceBlurHasAvx512())
            fns.push_back(k.fnWide);
        std::vector<std::vector<Px>> results;
        for (SurfaceBlurRowFunc fn : fns) {
            for (uint32_t y = 0; y < c.h; ++y) {
                SSurfaceBlurRow row;
                row.nRow = static_cast<int32_t>(y);
                row.pSrc = row.pSample = m.src->GetRow(y);
                row.nSrcStride = static_cast<ptrdiff_t>(m.src->m_uStride);
                if (m.src2) {
                    row.pSrc2 = m.src2->GetRow(y);
                    row.nSrc2Stride = static_cast<ptrdiff_t>(m.src2->m_uStride);
                    row.nSrc2Bpp = 4;
                }
                row.pDst = m.dst->GetRow(y);
                row.pDst2 = m.dst2 ? m.dst2->GetRow(y) : nullptr;
                fn(params, row);
            }
            std::vector<Px> r = ReadAll(*m.dst);
            if (m.dst2) {
                const std::vector<Px> r2 = ReadAll(*m.dst2);
                r.insert(r.end(), r2.begin(), r2.end());
            }
            results.push_back(r);
        }
        for (size_t i = 1; i < results.size(); ++i)
            EXPECT_EQ(results[i], results[0]) << k.pName << (i == 1 ? " 8 lanes" : " 16 lanes");
    }
}

} // namespace
