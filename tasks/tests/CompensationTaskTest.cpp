// The contrast compensation task and the edge-aware base it is built on:
// the parameter record and its project-file layout, the strength curve, the
// mask and overlay arithmetic, the base's behaviour at edges and in smooth
// areas, its failure paths, and the task inside a chain (cache reuse,
// changes taken in by a running pass, cache release, stop).

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/tests/EffectTestSupport.h"
#include "platform/Archive.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"
#include "tasks/tone/CTaskCompensation.h"
#include "tasks/tone/EdgeAwareBase.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

uint16_t* Px16(const CAImage& img, uint32_t x, uint32_t y)
{
    return reinterpret_cast<uint16_t*>(img.GetPixelPtr(y, x));
}

// ---------------------------------------------------------------------------
// Parameter record

std::vector<uint8_t> Words(const std::vector<int32_t>& w)
{
    Archive ar;
    for (int32_t v : w)
        ar << v;
    return ar.GetBytes();
}

TEST(CompensationParams, DefaultsCopyAndEquality)
{
    CTaskParamsCompensation p;
    EXPECT_TRUE(p.m_bEnabled);
    EXPECT_EQ(p.m_nBrightAreas, 0);
    EXPECT_EQ(p.m_nDarkAreas, 0);
    struct SCase {
        bool bEnabled;
        int32_t nBright, nDark;
    };
    // Each differs from the default record in one compared field.
    for (const SCase& c : { SCase { false, 0, 0 }, SCase { true, 50, 0 }, SCase { true, 0, 100 } }) {
        CTaskParamsCompensation q;
        q.m_bEnabled = c.bEnabled;
        q.m_nBrightAreas = c.nBright;
        q.m_nDarkAreas = c.nDark;
        EXPECT_FALSE(p.IsEqual(q));
        EXPECT_FALSE(q.IsEqual(p));
        CTaskParamsCompensation r;
        r.CopyFrom(q);
        EXPECT_TRUE(r.IsEqual(q));
        EXPECT_EQ(r.m_bEnabled, c.bEnabled);
        EXPECT_EQ(r.m_nBrightAreas, c.nBright);
        EXPECT_EQ(r.m_nDarkAreas, c.nDark);
    }
    // A record of another class is never equal.
    CTaskParams base;
    EXPECT_FALSE(p.IsEqual(base));
}

TEST(CompensationParams, ProjectFileLayout)
{
    CTaskParamsCompensation p;
    p.m_bEnabled = false;
    p.m_nBrightAreas = 50;
    p.m_nDarkAreas = 100;
    Archive out;
    out.SetObjectSchema(kTaskParamsSchema);
    p.Serialize(out);
    // Enabled word, bright, dark, two zeros.
    EXPECT_EQ(out.GetBytes(), Words({ 0, 50, 100, 0, 0 }));

    struct SCase {
        const char* pName;
        uint32_t nSchema;
        std::vector<int32_t> words;
        bool bEnabled;
        int32_t nBright, nDark;
        size_t nConsumed;
    };
    const SCase cases[] = {
        { "current", 59, { 1, 0, 100, 7, 9, 1234 }, true, 0, 100, 20 },
        { "disabled", 59, { 0, 100, 50, 0, 0 }, false, 100, 50, 20 },
        // Before schema 59 the record has no words: the following bytes
        // belong to the next record.
        { "schema 58", 58, { 0, 100, 50, 0, 0 }, true, 0, 0, 0 },
        { "schema 40", 40, { 0, 100, 50, 0, 0 }, true, 0, 0, 0 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CTaskParamsCompensation r;
        r.m_nBrightAreas = 33;
        r.m_nDarkAreas = 44;
        Archive in(Words(c.words));
        in.SetObjectSchema(c.nSchema);
        r.Serialize(in);
        EXPECT_TRUE(in.IsOk());
        EXPECT_EQ(in.GetPosition(), c.nConsumed);
        EXPECT_EQ(r.m_bEnabled, c.bEnabled);
        EXPECT_EQ(r.m_nBrightAreas, c.nBright);
        EXPECT_EQ(r.m_nDarkAreas, c.nDark);
    }

    // Round trip through the undo form.
    CMemFile file;
    ASSERT_TRUE(p.StoreToMemFile(&file));
    CTaskParamsCompensation back;
    ASSERT_TRUE(back.LoadFromMemFile(&file));
    EXPECT_TRUE(back.IsEqual(p));
}

TEST(CompensationParams, TruncatedRecordLeavesTheRecordUnchanged)
{
    for (size_t nWords = 0; nWords < 5; ++nWords) {
        SCOPED_TRACE(nWords);
        std::vector<int32_t> w = { 0, 100, 100, 0, 0 };
        w.resize(nWords);
        CTaskParamsCompensation r;
        r.m_nBrightAreas = 33;
        r.m_nDarkAreas = 44;
        Archive in(Words(w));
        in.SetObjectSchema(59);
        r.Serialize(in);
        EXPECT_TRUE(r.m_bEnabled);
        EXPECT_EQ(r.m_nBrightAreas, 33);
        EXPECT_EQ(r.m_nDarkAreas, 44);
    }
}

// ---------------------------------------------------------------------------
// Strength curve

TEST(CompensationCurve, StrengthPerBaseBin)
{
    struct SCase {
        int32_t nBright, nDark;
        // (bin, strength) pairs.
        std::vector<std::pair<int, uint16_t>> points;
    };
    const SCase cases[] = {
        // Dark only: full up to bin 80, then falling to 0 at 176.
        { 0, 100, { { 0, 256 }, { 80, 256 }, { 81, 255 }, { 128, 129 }, { 175, 2 }, { 176, 0 }, { 255, 0 } } },
        // Bright only: 0 up to bin 80, rising to full at 175.
        { 100, 0, { { 0, 0 }, { 80, 0 }, { 81, 2 }, { 128, 129 }, { 174, 253 }, { 175, 256 }, { 255, 256 } } },
        // Both full: 256 everywhere.
        { 100, 100, { { 0, 256 }, { 81, 256 }, { 128, 256 }, { 175, 256 }, { 255, 256 } } },
        // Both half: the sum is limited to the larger strength.
        { 50, 50, { { 0, 128 }, { 80, 128 }, { 128, 128 }, { 176, 128 }, { 255, 128 } } },
        // Settings outside 0..100 act as the nearest end.
        { 250, -40, { { 0, 0 }, { 80, 0 }, { 175, 256 }, { 255, 256 } } },
        { 0, 0, { { 0, 0 }, { 128, 0 }, { 255, 0 } } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bright " << c.nBright << " dark " << c.nDark);
        uint16_t curve[256];
        BuildCompensationCurve(c.nBright, c.nDark, curve);
        for (const auto& [bin, s] : c.points)
            EXPECT_EQ(curve[bin], s) << "bin " << bin;
        for (int i = 0; i < 256; ++i)
            EXPECT_LE(curve[i], 256) << i;
    }
}

TEST(CompensationCurve, TaskRebuildsOnlyForNewSettings)
{
    CTaskCompensation t;
    EXPECT_EQ(t.m_nCurveDark, -1);
    EXPECT_EQ(t.m_nCurveBright, -1);
    t.BuildStrengthCurve(0, 100);
    EXPECT_EQ(t.m_nCurveBuilds, 1);
    EXPECT_EQ(t.m_curve[0], 256);
    t.BuildStrengthCurve(0, 100);
    EXPECT_EQ(t.m_nCurveBuilds, 1);
    // Swapped settings are another pair.
    t.BuildStrengthCurve(100, 0);
    EXPECT_EQ(t.m_nCurveBuilds, 2);
    EXPECT_EQ(t.m_curve[0], 0);
    EXPECT_EQ(t.m_curve[255], 256);
}

// ---------------------------------------------------------------------------
// Mask table and mask passes

TEST(EdgeAwareBase, MaskTable)
{
    uint8_t v[256];
    BuildEdgeMaskTable(v);
    const std::pair<int, uint8_t> points[] = { { 0, 255 }, { 13, 255 }, { 14, 252 }, { 15, 245 }, { 49, 7 }, { 50, 0 },
        { 127, 0 }, { 128, 0 }, { 205, 0 }, { 206, 7 }, { 240, 245 }, { 241, 252 }, { 242, 255 }, { 255, 255 } };
    for (const auto& [i, e] : points)
        EXPECT_EQ(v[i], e) << i;
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(v[i], v[255 - i]) << i;
}

// One pixel (s, b) per case through the gray mask pass.
TEST(EdgeAwareBase, GrayMaskPass)
{
    struct SCase {
        uint16_t s, b;
        uint8_t m;
    };
    const SCase cases[] = {
        { 40000, 30000, 234 }, // 40000 + 2 * 10000 = 60000
        { 10000, 30000, 0 }, // -30000 clamps to 0
        { 65535, 0, 255 }, // clamps to 65535
        { 32768, 32768, 128 }, // no difference: the high byte
        { 20000, 20100, 77 }, // 19800
        { 300, 200, 1 }, // 500
    };
    const auto n = static_cast<uint32_t>(std::size(cases));
    CAImageGrayScale16 s, b;
    CAImageGrayScale8 m;
    ASSERT_TRUE(s.Allocate(n, 1) && b.Allocate(n, 1) && m.Allocate(n, 1));
    for (uint32_t i = 0; i < n; ++i) {
        *Px16(s, i, 0) = cases[i].s;
        *Px16(b, i, 0) = cases[i].b;
    }
    CTaskProgress task;
    ASSERT_EQ(RunParallel(&task, EdgeMaskGrayRows, 1, nullptr, &s, &b, &m, nullptr, kEdgeMaskSharpen), 1);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(*m.GetPixelPtr(0, i), cases[i].m) << i;
    // Images that do not suit: an RGB source, a smaller blur.
    CAImageRGB16 rgb;
    ASSERT_TRUE(rgb.Allocate(n, 1));
    EXPECT_EQ(RunParallel(&task, EdgeMaskGrayRows, 1, nullptr, &rgb, &b, &m, nullptr, kEdgeMaskSharpen), -1);
    CAImageGrayScale16 small;
    ASSERT_TRUE(small.Allocate(n - 1, 1));
    EXPECT_EQ(RunParallel(&task, EdgeMaskGrayRows, 1, nullptr, &s, &small, &m, nullptr, kEdgeMaskSharpen), -1);
}

// The colour mask weighs the channels' high bytes by their colour, whatever
// the memory order of the format.
TEST(EdgeAwareBase, RgbMaskPassWeighsChannelsByColour)
{
    struct SCase {
        // Red, green, blue of the source; the blur equals the source.
        uint16_t r, g, b;
        uint8_t m;
    };
    const SCase cases[] = {
        { 65535, 0, 0, 76 }, // 9797 * 255 >> 15
        { 0, 65535, 0, 149 }, // 19234 * 255 >> 15
        { 0, 0, 65535, 29 }, // 3735 * 255 >> 15
        { 65535, 65535, 65535, 254 },
        // (19234 * 64 + 9797 * 128 + 3735 * 32) >> 15
        { 0x8000, 0x4000, 0x2000, 79 },
    };
    const auto n = static_cast<uint32_t>(std::size(cases));
    for (bool bMT : { false, true }) {
        SCOPED_TRACE(bMT ? "R, G, B in memory" : "B, G, R in memory");
        std::unique_ptr<CAImage> s, bl;
        if (bMT) {
            s = std::make_unique<CAImageRGB16_MT>();
            bl = std::make_unique<CAImageRGB16_MT>();
        } else {
            s = std::make_unique<CAImageRGB16>();
            bl = std::make_unique<CAImageRGB16>();
        }
        CAImageGrayScale8 m;
        ASSERT_TRUE(s->Allocate(n, 1) && bl->Allocate(n, 1) && m.Allocate(n, 1));
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t* p = Px16(*s, i, 0);
            p[0] = bMT ? cases[i].r : cases[i].b;
            p[1] = cases[i].g;
            p[2] = bMT ? cases[i].b : cases[i].r;
            std::memcpy(Px16(*bl, i, 0), p, 6);
        }
        CTaskProgress task;
        ASSERT_EQ(RunParallel(&task, EdgeMaskRgbRows, 1, nullptr, s.get(), bl.get(), &m, nullptr, kEdgeMaskSharpen), 1);
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(*m.GetPixelPtr(0, i), cases[i].m) << i;
    }
}

// ---------------------------------------------------------------------------
// The edge-aware base

class EdgeAwareBaseTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

std::unique_ptr<CAImageGrayScale16> MakeGray(uint32_t w, uint32_t h, const std::function<uint16_t(uint32_t)>& fnColumn)
{
    auto p = std::make_unique<CAImageGrayScale16>();
    if (!p->Allocate(w, h))
        return nullptr;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *Px16(*p, x, y) = fnColumn(x);
    return p;
}

// The plain 12 % blur the base starts from.
std::unique_ptr<CAImageGrayScale16> PlainBlur(CAImageGrayScale16& src)
{
    auto p = std::make_unique<CAImageGrayScale16>();
    CTaskProgress task;
    CAImageEffectBlur blur;
    if (!p->Allocate(src.m_nWidth, src.m_nHeight) || BlurEdgeAwareBase(&task, &blur, &src, p.get()) != 1)
        return nullptr;
    return p;
}

TEST_F(EdgeAwareBaseTest, KeepsStrongEdgesAndFollowsTheBlurInSmoothAreas)
{
    constexpr uint32_t W = 96, H = 64;
    // A step from dark to bright: next to the step the base stays on its
    // own side, where the plain blur mixes both sides.
    auto step = MakeGray(W, H, [](uint32_t x) { return static_cast<uint16_t>(x < W / 2 ? 8000 : 56000); });
    ASSERT_TRUE(step);
    auto blurred = PlainBlur(*step);
    ASSERT_TRUE(blurred);
    CTaskProgress task;
    CAImageEffectBlur blur;
    CAImageGrayScale16 base;
    ASSERT_EQ(BuildEdgeAwareBaseGray(&task, &blur, step.get(), &base), 1);
    ASSERT_EQ(base.m_nWidth, W);
    ASSERT_EQ(base.m_nHeight, H);
    for (uint32_t x : { W / 2 - 2, W / 2 - 1, W / 2, W / 2 + 1 }) {
        const int32_t v = *Px16(*step, x, H / 2);
        const int32_t dBase = std::abs(*Px16(base, x, H / 2) - v);
        const int32_t dBlur = std::abs(*Px16(*blurred, x, H / 2) - v);
        EXPECT_GT(dBlur, 10000) << x;
        EXPECT_LT(dBase, dBlur / 4) << x;
    }

    // A gentle ramp never reaches the extremes: the mask stays 0 and the
    // base is exactly the plain blur.
    auto ramp = MakeGray(W, H, [](uint32_t x) { return static_cast<uint16_t>(28000 + 100 * x); });
    ASSERT_TRUE(ramp);
    auto rampBlur = PlainBlur(*ramp);
    ASSERT_TRUE(rampBlur);
    ASSERT_EQ(BuildEdgeAwareBaseGray(&task, &blur, ramp.get(), &base), 1);
    for (uint32_t y = 0; y < H; ++y)
        ASSERT_EQ(std::memcmp(base.GetRow(y), rampBlur->GetRow(y), W * 2), 0) << y;
}

TEST_F(EdgeAwareBaseTest, ColourInputGivesTheBaseOfItsLuminanceAtTheRealSize)
{
    constexpr uint32_t W = 70, H = 50;
    // A colour image with a nominal (inner) size: the base covers all of it.
    CAImageRGB16 rgb;
    ASSERT_TRUE(rgb.Allocate(W, H));
    rgb.SetNominalSize(W - 10, H - 6);
    CAImageGrayScale16 lum;
    ASSERT_TRUE(lum.Allocate(W, H));
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            uint16_t* p = Px16(rgb, x, y);
            p[0] = static_cast<uint16_t>(x < 30 ? 5000 : 50000);
            p[1] = static_cast<uint16_t>(1000 * (y % 7) + 20000);
            p[2] = static_cast<uint16_t>(300 * x);
        }
    ASSERT_TRUE(rgb.CopyTo(&lum, false));
    lum.SetNominalSize(0, 0);
    CTaskProgress task;
    CAImageEffectBlur blur;
    CAImageGrayScale16 a, b;
    ASSERT_EQ(BuildEdgeAwareBaseGray(&task, &blur, &rgb, &a), 1);
    ASSERT_EQ(BuildEdgeAwareBaseGray(&task, &blur, &lum, &b), 1);
    ASSERT_EQ(a.m_nWidth, W);
    ASSERT_EQ(a.m_nHeight, H);
    for (uint32_t y = 0; y < H; ++y)
        ASSERT_EQ(std::memcmp(a.GetRow(y), b.GetRow(y), W * 2), 0) << y;
}

// Fails the n-th image allocation (1-based; 0 never).
class CFailingAllocTask : public CTaskProgress {
public:
    bool AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight) override
    {
        if (++m_nCalls == m_nFailAt) {
            pImage->FreeData();
            return false;
        }
        return CTaskProgress::AllocImage(pImage, nWidth, nHeight);
    }
    int32_t m_nCalls = 0;
    int32_t m_nFailAt = 0;
};

TEST_F(EdgeAwareBaseTest, FailuresLeaveNoBase)
{
    auto src = MakeGray(40, 30, [](uint32_t x) { return static_cast<uint16_t>(x < 20 ? 3000 : 60000); });
    ASSERT_TRUE(src);
    // Every work image and the base itself.
    for (int32_t nFail = 1; nFail <= 4; ++nFail) {
        SCOPED_TRACE(nFail);
        CFailingAllocTask task;
        task.m_nFailAt = nFail;
        CAImageEffectBlur blur;
        CAImageGrayScale16 base;
        EXPECT_EQ(BuildEdgeAwareBaseGray(&task, &blur, src.get(), &base), -2);
        EXPECT_TRUE(base.IsEmpty());
    }
    CFailingAllocTask ok;
    CAImageEffectBlur blur;
    CAImageGrayScale16 base;
    EXPECT_EQ(BuildEdgeAwareBaseGray(&ok, &blur, src.get(), &base), 1);
    EXPECT_EQ(ok.m_nCalls, 4);

    // A stop ends the build with 0 and no base.
    CEventReset stop;
    stop.SetEvent();
    CTaskProgress stopped;
    stopped.m_pStopEvent = &stop;
    EXPECT_EQ(BuildEdgeAwareBaseGray(&stopped, &blur, src.get(), &base), 0);
    EXPECT_TRUE(base.IsEmpty());
}

TEST_F(EdgeAwareBaseTest, NoLevelsLeaveThePlainBlur)
{
    auto src = MakeGray(40, 30, [](uint32_t x) { return static_cast<uint16_t>(x < 20 ? 3000 : 60000); });
    ASSERT_TRUE(src);
    auto blurred = PlainBlur(*src);
    ASSERT_TRUE(blurred);
    CAImageGrayScale16 copy;
    ASSERT_TRUE(blurred->CopyTo(&copy, false));
    CTaskProgress task;
    CAImageEffectBlur blur;
    for (int32_t n : { 0, -3 }) {
        EXPECT_EQ(RefineEdgeAwareBase(&task, &blur, src.get(), blurred.get(), n, 47), 1);
        for (uint32_t y = 0; y < 30; ++y)
            ASSERT_EQ(std::memcmp(copy.GetRow(y), blurred->GetRow(y), 80), 0) << y;
    }
    // One level changes it near the step.
    EXPECT_EQ(RefineEdgeAwareBase(&task, &blur, src.get(), blurred.get(), 1, 47), 1);
    EXPECT_NE(*Px16(copy, 19, 15), *Px16(*blurred, 19, 15));
}

// ---------------------------------------------------------------------------
// The final pass

// Runs one pixel through CompensateRows with a curve that is s everywhere.
std::array<uint16_t, 3> CompensatePixel(std::array<uint16_t, 3> x, uint16_t b, uint16_t s)
{
    CAImageRGB16 in, out;
    CAImageGrayScale16 base;
    std::array<uint16_t, 3> r {};
    if (!in.Allocate(1, 1) || !out.Allocate(1, 1) || !base.Allocate(1, 1))
        return r;
    std::memcpy(Px16(in, 0, 0), x.data(), 6);
    *Px16(base, 0, 0) = b;
    std::vector<uint16_t> curve(256, s);
    CTaskProgress task;
    if (RunParallel(&task, CompensateRows, 1, nullptr, &in, &base, curve.data(), &out) != 1)
        return r;
    std::memcpy(r.data(), Px16(out, 0, 0), 6);
    return r;
}

TEST(CompensationPass, OverlayOfTheInvertedBaseWeightedByStrength)
{
    struct SCase {
        std::array<uint16_t, 3> x;
        uint16_t b, s;
        std::array<uint16_t, 3> out;
    };
    const SCase cases[] = {
        // Mid-grey base barely changes mid-grey.
        { { 32767, 32767, 32767 }, 32768, 256, { 32766, 32766, 32766 } },
        // Black base: dark samples doubled, bright ones pushed to white.
        { { 20000, 50000, 65535 }, 0, 256, { 39999, 65535, 65535 } },
        // White base: dark samples to black, bright ones lowered.
        { { 20000, 50000, 0 }, 65535, 256, { 0, 34466, 0 } },
        { { 50000, 50000, 50000 }, 10000, 256, { 60795, 60795, 60795 } },
        // Half strength: the mean of overlay and sample.
        { { 20000, 20000, 20000 }, 0, 128, { 29999, 29999, 29999 } },
        { { 40000, 40000, 40000 }, 20000, 100, { 43886, 43886, 43886 } },
        // No strength: unchanged.
        { { 12345, 54321, 1 }, 40000, 0, { 12345, 54321, 1 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "b " << c.b << " s " << c.s);
        EXPECT_EQ(CompensatePixel(c.x, c.b, c.s), c.out);
    }
}

TEST(CompensationPass, PanoramaBordersAndWrap)
{
    // Input 8 x 5 with a nominal 6 x 3: o = 1, v = 1. Output row y reads
    // input row y + 1; output column j is made from input column j and base
    // column 1 + k with j = (1 + k) mod 6, i.e. base column j for j >= 1
    // and base column 6 for j = 0.
    constexpr uint32_t BW = 8, BH = 5, W = 6, H = 3;
    CAImageRGB16 in, out;
    CAImageGrayScale16 base;
    ASSERT_TRUE(in.Allocate(BW, BH) && out.Allocate(W, H) && base.Allocate(BW, BH));
    in.SetNominalSize(W, H);
    for (uint32_t y = 0; y < BH; ++y)
        for (uint32_t x = 0; x < BW; ++x) {
            uint16_t* p = Px16(in, x, y);
            p[0] = p[1] = p[2] = static_cast<uint16_t>(1000 * y + 10 * x + 1);
            // Black base (sample becomes 2 X - 1) on the rows the pass
            // reads at odd columns and column 6, white (sample becomes 0)
            // elsewhere.
            const bool bBlack = y >= 1 && y <= 3 && (x % 2 == 1 || x == 6);
            *Px16(base, x, y) = bBlack ? 0 : 65535;
        }
    std::vector<uint16_t> curve(256, 256);
    CTaskProgress task;
    ASSERT_EQ(RunParallel(&task, CompensateRows, H, nullptr, &in, &base, curve.data(), &out), 1);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t j = 0; j < W; ++j) {
            const uint32_t X = 1000 * (y + 1) + 10 * j + 1;
            const uint32_t nBaseColumn = j == 0 ? 6 : j;
            const bool bBlack = nBaseColumn % 2 == 1 || nBaseColumn == 6;
            EXPECT_EQ(Px16(out, j, y)[1], bBlack ? 2 * X - 1 : 0) << j << "," << y;
        }
    // A base of another size than the input is refused.
    CAImageGrayScale16 small;
    ASSERT_TRUE(small.Allocate(W, H));
    EXPECT_EQ(RunParallel(&task, CompensateRows, H, nullptr, &in, &small, curve.data(), &out), -1);
}

// ---------------------------------------------------------------------------
// The task in a chain

constexpr uint32_t kW = 64, kH = 48;

// Dark left part, mid part, bright right part, gray with a little texture.
uint16_t SourceValue(uint32_t x, uint32_t y)
{
    const uint32_t v = x < 22 ? 6000 : (x < 42 ? 30000 : 58000);
    return static_cast<uint16_t>(v + ((x * 37 + y * 91) % 29) * 40);
}

// First task: the pattern as a 16-bit RGB image on every run (borders a
// later task added are dropped).
class CRgbSource : public CRgbSourceTask {
public:
    CRgbSource()
        : CRgbSourceTask(kW, kH, [](uint32_t x, uint32_t y) {
            const int32_t v = SourceValue(x, y);
            return image_test::Px { v, v, v };
        })
    {
    }
};

// Stands where the merge task stands in a chain of 16-bit RGB images.
class CRgbPanoramaStub : public CPanoramaStubTask {
public:
    using CPanoramaStubTask::CPanoramaStubTask;
    uint32_t GetImageKind() override { return IMAGE_KIND_RGB16; }
};

std::unique_ptr<CTaskParamsCompensation> Params(int32_t nBright, int32_t nDark, bool bEnabled = true)
{
    auto p = std::make_unique<CTaskParamsCompensation>();
    p->m_bEnabled = bEnabled;
    p->m_nBrightAreas = nBright;
    p->m_nDarkAreas = nDark;
    return p;
}

struct SChain {
    explicit SChain(const CTaskParamsCompensation& params, int32_t nPanorama = 0)
        : stub(nPanorama)
    {
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&stub), static_cast<CTask*>(&comp) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        comp.SetParams(params);
    }
    ~SChain() { list.StopProcessing(); }
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // Changes the current record as the document does and runs from the
    // task with change code 3.
    int32_t Change(int32_t nBright, int32_t nDark)
    {
        CTaskParamsCompensation p;
        comp.SnapshotParams(&p);
        p.m_nBrightAreas = nBright;
        p.m_nDarkAreas = nDark;
        comp.SetParams(p);
        return RunFrom(&comp, 3);
    }
    const CTaskParamsCompensation& Current() { return static_cast<const CTaskParamsCompensation&>(*comp.m_pParams); }
    uint16_t Out(uint32_t x, uint32_t y) { return Px16(*comp.m_pOutput, x, y)[0]; }

    CRgbSource src;
    CRgbPanoramaStub stub;
    CTaskCompensation comp;
    CTasks list;
};

bool SameOutput(CTaskCompensation& a, CTaskCompensation& b)
{
    const CAImage* pa = a.m_pOutput.get();
    const CAImage* pb = b.m_pOutput.get();
    if (pa->IsEmpty() || pb->IsEmpty() || pa->m_nWidth != pb->m_nWidth || pa->m_nHeight != pb->m_nHeight)
        return false;
    for (uint32_t y = 0; y < pa->m_nHeight; ++y)
        if (std::memcmp(pa->GetRow(y), pb->GetRow(y), pa->m_nWidth * 6) != 0)
            return false;
    return true;
}

class CompensationTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

TEST_F(CompensationTaskTest, KindAndBypass)
{
    CTaskCompensation t;
    EXPECT_EQ(t.m_nKind, TASK_KIND_COMPENSATION);
    EXPECT_EQ(t.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_RGB16));
    EXPECT_EQ(t.GetProgressText(), "Contrast Compensation");
    ASSERT_TRUE(t.Init());
    struct SCase {
        bool bEnabled;
        int32_t nBright, nDark;
        bool bBypassed;
    };
    const SCase cases[] = { { true, 0, 0, true }, { false, 100, 100, true }, { true, 50, 0, false },
        { true, 0, 50, false }, { true, 100, 100, false } };
    for (const SCase& c : cases) {
        t.SetParams(*Params(c.nBright, c.nDark, c.bEnabled));
        EXPECT_EQ(t.QueryBypassed(), c.bBypassed) << c.bEnabled << " " << c.nBright << " " << c.nDark;
    }
}

TEST_F(CompensationTaskTest, DarkAreasLightenAndBrightAreasDarken)
{
    // Columns well inside each part, away from the part edges.
    const uint32_t xDark = 8, xMid = 32, xBright = 56;
    {
        SChain c { *Params(0, 100) };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_EQ(c.comp.m_pOutput->GetWidth(true), kW);
        EXPECT_EQ(c.comp.m_pOutput->GetHeight(true), kH);
        EXPECT_EQ(c.comp.m_imgBase.m_nWidth, kW);
        EXPECT_EQ(c.comp.m_imgBase.m_nHeight, kH);
        EXPECT_EQ(c.comp.GetProgressText(), "Contrast Compensation 2/2");
        for (uint32_t y : { 5u, 24u, 40u }) {
            // Dark part: a dark base at full strength nearly doubles it.
            EXPECT_GT(c.Out(xDark, y), SourceValue(xDark, y) * 3 / 2) << y;
            // Bright part: no dark strength there, unchanged.
            EXPECT_EQ(c.Out(xBright, y), SourceValue(xBright, y)) << y;
        }
    }
    {
        SChain c { *Params(100, 0) };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        for (uint32_t y : { 5u, 24u, 40u }) {
            EXPECT_LT(c.Out(xBright, y), SourceValue(xBright, y) - 4000) << y;
            EXPECT_EQ(c.Out(xDark, y), SourceValue(xDark, y)) << y;
            // A mid-grey base leaves mid-grey nearly as it was.
            EXPECT_NEAR(c.Out(xMid, y), SourceValue(xMid, y), 2500) << y;
        }
    }
}

TEST_F(CompensationTaskTest, StrengthChangeReusesTheBase)
{
    SChain c { *Params(0, 100) };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.comp.m_nBaseBuilds, 1);
    EXPECT_EQ(c.comp.m_nCurveBuilds, 1);
    ASSERT_EQ(c.Change(60, 20), TASK_RESULT_DONE);
    EXPECT_EQ(c.comp.m_nBaseBuilds, 1);
    EXPECT_EQ(c.comp.m_nCurveBuilds, 2);
    SChain fresh { c.Current() };
    ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_TRUE(SameOutput(c.comp, fresh.comp));

    // A pass from the source builds the base again, the same base.
    c.src.m_nState = TASK_STATE_NOT_PROCESSED;
    ASSERT_EQ(c.RunFrom(&c.src, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.comp.m_nBaseBuilds, 2);
    EXPECT_EQ(c.comp.m_nCurveBuilds, 2);
    EXPECT_TRUE(SameOutput(c.comp, fresh.comp));
}

TEST_F(CompensationTaskTest, ChangeDuringTheBaseIsTakenInByTheRunningPass)
{
    SChain c { *Params(0, 100) };
    bool bDone = false;
    int32_t nFinal = 0;
    c.comp.m_pfnOnStage = [&](int32_t nStage) {
        if (nStage == 3)
            ++nFinal;
        if (bDone || nStage != 1)
            return;
        bDone = true;
        // From another thread, as from the window thread.
        bool bStarted = false;
        CWorkerThread window([&] {
            CTaskParamsCompensation p;
            c.comp.SnapshotParams(&p);
            p.m_nBrightAreas = 80;
            p.m_nDarkAreas = 30;
            c.comp.SetParams(p);
            bStarted = c.list.StartProcessing(&c.comp, 3, ThreadPriority::Normal) != nullptr;
            return 0u;
        });
        window.Resume();
        window.Join();
        EXPECT_TRUE(bStarted);
    };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    c.comp.m_pfnOnStage = nullptr;
    EXPECT_TRUE(bDone);
    EXPECT_EQ(nFinal, 1);
    EXPECT_EQ(c.comp.m_nBaseBuilds, 1);
    // Only the final settings were ever turned into a curve.
    EXPECT_EQ(c.comp.m_nCurveBuilds, 1);
    EXPECT_EQ(c.comp.m_nCurveBright, 80);
    EXPECT_EQ(c.comp.m_nCurveDark, 30);
    EXPECT_EQ(c.comp.m_nState, TASK_STATE_DONE);
    EXPECT_TRUE(c.comp.IsUpToDate());
    SChain fresh { c.Current() };
    ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_TRUE(SameOutput(c.comp, fresh.comp));
}

TEST_F(CompensationTaskTest, ReleaseCacheAndUpstreamRestart)
{
    SChain c { *Params(50, 50) };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    // The blur's buffer first, then the base, then nothing.
    ASSERT_NE(c.comp.m_blur.m_pBuffer, nullptr);
    EXPECT_TRUE(c.comp.ReleaseCache(nullptr));
    EXPECT_EQ(c.comp.m_blur.m_pBuffer, nullptr);
    EXPECT_FALSE(c.comp.m_imgBase.IsEmpty());
    EXPECT_TRUE(c.comp.ReleaseCache(nullptr));
    EXPECT_TRUE(c.comp.m_imgBase.IsEmpty());
    EXPECT_FALSE(c.comp.ReleaseCache(nullptr));
    // The next run builds the base again.
    ASSERT_EQ(c.Change(50, 60), TASK_RESULT_DONE);
    EXPECT_EQ(c.comp.m_nBaseBuilds, 2);

    c.comp.OnProcessingRestart(&c.comp);
    EXPECT_FALSE(c.comp.m_imgBase.IsEmpty());
    c.comp.OnProcessingRestart(&c.stub);
    EXPECT_TRUE(c.comp.m_imgBase.IsEmpty());
}

TEST_F(CompensationTaskTest, StopDuringTheBaseLeavesNoBase)
{
    SChain c { *Params(0, 100) };
    bool bStopped = false;
    c.comp.m_pfnOnStage = [&](int32_t nStage) {
        if (nStage == 1 && !bStopped) {
            bStopped = true;
            c.list.m_eventStop.SetEvent();
        }
    };
    EXPECT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_STOPPED);
    EXPECT_TRUE(c.comp.m_imgBase.IsEmpty());
    EXPECT_NE(c.comp.m_nState, TASK_STATE_DONE);
    c.comp.m_pfnOnStage = nullptr;
    ASSERT_EQ(c.RunFrom(&c.comp, 0), TASK_RESULT_DONE);
    EXPECT_FALSE(c.comp.m_imgBase.IsEmpty());
    SChain fresh { c.Current() };
    ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_TRUE(SameOutput(c.comp, fresh.comp));
}

TEST_F(CompensationTaskTest, HorizontalPanoramaBordersTheBase)
{
    SChain c { *Params(0, 100), 1 };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    const CAImage* pIn = c.src.m_pOutput.get();
    // The base covers the bordered input; the output has the nominal size.
    EXPECT_GT(pIn->GetWidth(false), kW);
    EXPECT_EQ(c.comp.m_imgBase.m_nWidth, pIn->GetWidth(false));
    EXPECT_EQ(c.comp.m_imgBase.m_nHeight, kH);
    EXPECT_EQ(c.comp.m_pOutput->GetWidth(true), kW);
    EXPECT_EQ(c.comp.m_pOutput->GetHeight(true), kH);
    for (uint32_t y : { 5u, 40u }) {
        EXPECT_GT(c.Out(8, y), SourceValue(8, y) * 3 / 2) << y;
        EXPECT_EQ(c.Out(56, y), SourceValue(56, y)) << y;
    }
}

} // namespace
