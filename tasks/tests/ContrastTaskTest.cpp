// The dynamic-contrast task: its parameter record and project-file layout,
// the final pass (values, panorama coordinates, bands), the base image it
// builds and keeps, and the changes a running pass takes in.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/kernels/ResampleWeights.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTaskImageConvert.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"
#include "tasks/tone/CTaskContrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace image_test;

namespace {

// ---------------------------------------------------------------------------
// Parameter record

std::vector<uint8_t> Words(const std::vector<int32_t>& words)
{
    Archive ar;
    for (int32_t w : words)
        ar << w;
    return ar.GetBytes();
}

TEST(ContrastParams, DefaultsCopyAndEquality)
{
    CTaskParamsContrast p;
    EXPECT_TRUE(p.m_bEnabled);
    EXPECT_EQ(p.m_nOverburnProtection, 2);
    EXPECT_EQ(p.m_nStrength, 0);
    CTaskParamsContrast q;
    q.m_nStrength = 50;
    EXPECT_FALSE(p.IsEqual(q));
    q.CopyFrom(p);
    EXPECT_TRUE(p.IsEqual(q));
    q.m_nOverburnProtection = 3;
    EXPECT_FALSE(p.IsEqual(q));
    q.CopyFrom(p);
    q.m_bEnabled = false;
    EXPECT_FALSE(p.IsEqual(q));
    q.m_nStrength = 200;
    q.m_nOverburnProtection = 4;
    p.CopyFrom(q);
    EXPECT_FALSE(p.m_bEnabled);
    EXPECT_EQ(p.m_nStrength, 200);
    EXPECT_EQ(p.m_nOverburnProtection, 4);
}

TEST(ContrastParams, ProjectFileLayoutAndOlderSchemas)
{
    struct SCase {
        const char* pName;
        uint32_t nSchema;
        std::vector<int32_t> words;
        bool bEnabled;
        int32_t nStrength, nLevels;
        bool bRoundTrip;
    };
    // The record loaded into starts disabled, with strength 70 and 4 levels.
    const SCase cases[] = {
        { "current", 59, { 1, 150, 3, 0 }, true, 150, 3, true },
        { "levels from 55", 55, { 0, 300, 0, 0 }, false, 300, 0, true },
        { "54: third word is not the levels", 54, { 1, 100, 5, 0 }, true, 100, 2, false },
        { "53: words present", 53, { 1, 50, 0, 0 }, true, 50, 2, false },
        { "52: no words, defaults", 52, {}, false, 0, 2, false },
        { "fourth word ignored", 59, { 1, 10, 1, 77 }, true, 10, 1, false },
        { "damaged values limited high", 59, { 1, 5000, 9, 0 }, true, 300, 5, false },
        { "damaged values limited low", 59, { 1, -40, -3, 0 }, true, 0, 0, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        const std::vector<uint8_t> bytes = Words(c.words);
        CTaskParamsContrast loaded;
        loaded.m_bEnabled = false;
        loaded.m_nStrength = 70;
        loaded.m_nOverburnProtection = 4;
        Archive in(bytes);
        in.SetObjectSchema(c.nSchema);
        loaded.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_EQ(loaded.m_bEnabled, c.bEnabled);
        EXPECT_EQ(loaded.m_nStrength, c.nStrength);
        EXPECT_EQ(loaded.m_nOverburnProtection, c.nLevels);
        if (c.bRoundTrip) {
            Archive out;
            out.SetObjectSchema(c.nSchema);
            loaded.Serialize(out);
            EXPECT_EQ(out.GetBytes(), bytes);
        }
    }
}

TEST(ContrastParams, TruncatedRecordLeavesTheRecordUnchanged)
{
    CTaskParamsContrast p;
    p.m_nStrength = 120;
    p.m_nOverburnProtection = 1;
    CMemFile file;
    ASSERT_TRUE(p.StoreToMemFile(&file));
    EXPECT_EQ(file.m_bytes, Words({ 1, 120, 1, 0 }));
    file.m_bytes.resize(file.m_bytes.size() - 1);
    CTaskParamsContrast q;
    q.m_nStrength = 30;
    q.m_nOverburnProtection = 4;
    EXPECT_FALSE(q.LoadFromMemFile(&file));
    EXPECT_EQ(q.m_nStrength, 30);
    EXPECT_EQ(q.m_nOverburnProtection, 4);
}

// ---------------------------------------------------------------------------
// The final pass

class ContrastRowsTest : public CAppStateFixture { };

// Runs the pass over the output's rows; the pass's result.
int32_t RunContrastRows(CAImage& input, CAImage& base, CAImage& output, int32_t nStrength, CTaskProgress* pTask)
{
    return RunParallel(pTask, ContrastRows, static_cast<int32_t>(output.m_nHeight), nullptr, &input, &base, &output,
        nullptr, nStrength);
}

TEST_F(ContrastRowsTest, SamplesMoveAwayFromTheBase)
{
    struct SCase {
        int32_t nStrength;
        int32_t X, Xb, nExpected;
    };
    const SCase cases[] = {
        { 100, 40000, 30000, 50000 },
        { 300, 40000, 30000, 65535 }, // clamped high
        { 300, 30000, 40000, 0 }, // clamped low
        { 200, 30000, 31000, 28000 },
        { 100, 1234, 1234, 1234 },
        // The shift is arithmetic: -2048 >> 12 is -1, not 0.
        { 50, 100, 101, 99 },
        { 50, 101, 100, 101 },
        // f = 10 * 4096 / 100 = 409 (integer division): 7 * 409 >> 12 = 0.
        { 10, 5007, 5000, 5007 },
        { 10, 4993, 5000, 4992 },
        // Extreme samples at full range.
        { 300, 65535, 0, 65535 },
        { 300, 0, 65535, 0 },
        { 100, 65535, 65534, 65535 },
    };
    CTaskProgress task;
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "strength " << c.nStrength << " X " << c.X << " base " << c.Xb);
        // The case in the red sample; green and blue carry other values, so
        // that a pass mixing the channels shows.
        auto pIn = MakeFixture(IMAGE_KIND_RGB16, 5, 3, [&](uint32_t, uint32_t) { return Px { c.X, 20000, 100 }; });
        auto pBase = MakeFixture(IMAGE_KIND_RGB16, 5, 3, [&](uint32_t, uint32_t) { return Px { c.Xb, 20000, 60000 }; });
        auto pOut = MakeFixture(IMAGE_KIND_RGB16, 5, 3, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
        ASSERT_EQ(RunContrastRows(*pIn, *pBase, *pOut, c.nStrength, &task), 1);
        // Green sits on its base; blue, far below its base, ends at 0 for
        // every strength of the table.
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                EXPECT_EQ(ReadPixel(*pOut, x, y), (Px { c.nExpected, 20000, 0 })) << x << "," << y;
    }
}

TEST_F(ContrastRowsTest, PanoramaBordersWrapTheInputAndShiftTheBase)
{
    // Output 8 x 4; input and base 14 x 10: o = 3, v = 3. Red tells the
    // column and the row of a sample (the base's red is 470 above the
    // input's at the same place); green and blue equal the input's, so that
    // only red moves. At strength 100 the output is 2 X - Xb.
    constexpr uint32_t W = 8, H = 4, BW = 14, BH = 10;
    auto pIn = MakeFixture(IMAGE_KIND_RGB16, BW, BH, [](uint32_t x, uint32_t y) {
        return Px { static_cast<int32_t>(20000 + 1000 * x + 10 * y), 7000, 9000 };
    });
    auto pBase = MakeFixture(IMAGE_KIND_RGB16, BW, BH, [](uint32_t x, uint32_t y) {
        return Px { static_cast<int32_t>(20000 + 1000 * x + 10 * y + 470), 7000, 9000 };
    });
    pIn->SetNominalSize(W, H);
    auto pOut = MakeFixture(IMAGE_KIND_RGB16, W, H, [](uint32_t, uint32_t) { return Px { 0, 0, 0 }; });
    CTaskProgress task;
    ASSERT_EQ(RunContrastRows(*pIn, *pBase, *pOut, 100, &task), 1);
    // Output column j reads input column j and base column 3 + k, k the
    // position of j in the row that starts at column 3 and wraps at 8.
    struct SColumn {
        uint32_t j, xBase;
    };
    const SColumn columns[] = { { 3, 3 }, { 4, 4 }, { 7, 7 }, { 0, 8 }, { 1, 9 }, { 2, 10 } };
    for (uint32_t y = 0; y < H; ++y)
        for (const SColumn& c : columns) {
            SCOPED_TRACE(testing::Message() << "column " << c.j << " row " << y);
            const int32_t X = static_cast<int32_t>(20000 + 1000 * c.j + 10 * (y + 3));
            const int32_t Xb = static_cast<int32_t>(20000 + 1000 * c.xBase + 10 * (y + 3) + 470);
            EXPECT_EQ(ReadPixel(*pOut, c.j, y), (Px { 2 * X - Xb, 7000, 9000 }));
        }
}

TEST_F(ContrastRowsTest, BandsGiveTheSamePixelsAndImagesThatDoNotSuitFail)
{
    constexpr uint32_t W = 37, H = 29;
    auto pIn = MakeFixture(IMAGE_KIND_RGB16, W, H, [](uint32_t x, uint32_t y) {
        return Px { static_cast<int32_t>((x * 1777 + y * 933) % 65536),
            static_cast<int32_t>((x * 97 + y * 3001) % 65536),
            static_cast<int32_t>((65535 - x * 1500 - y * 11 + 65536 * 4) % 65536) };
    });
    auto pBase = MakeFixture(IMAGE_KIND_RGB16, W, H, [](uint32_t x, uint32_t y) {
        return Px { static_cast<int32_t>((x * 1000 + y * 900) % 65536), 30000, static_cast<int32_t>(y * 2000) };
    });
    CTaskProgress task;
    uint64_t nReference = 0;
    for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
        SCOPED_TRACE(nThreads);
        g_app.nWorkerThreads = nThreads;
        auto pOut = MakeFixture(IMAGE_KIND_RGB16, W, H, [](uint32_t, uint32_t) { return Px { 0, 0, 0 }; });
        ASSERT_EQ(RunContrastRows(*pIn, *pBase, *pOut, 170, &task), 1);
        const uint64_t h = HashNominalRows(*pOut);
        if (nThreads == 1)
            nReference = h;
        EXPECT_EQ(h, nReference);
    }
    // A base of another size, or images of another format, are refused.
    auto pSmall = MakeFixture(IMAGE_KIND_RGB16, W - 1, H, [](uint32_t, uint32_t) { return Px { 0, 0, 0 }; });
    auto pGray = MakeFixture(IMAGE_KIND_GRAY16, W, H, [](uint32_t, uint32_t) { return Px { 0 }; });
    auto pOut = MakeFixture(IMAGE_KIND_RGB16, W, H, [](uint32_t, uint32_t) { return Px { 0, 0, 0 }; });
    EXPECT_EQ(RunContrastRows(*pIn, *pSmall, *pOut, 100, &task), -1);
    EXPECT_EQ(RunContrastRows(*pIn, *pGray, *pOut, 100, &task), -1);
    // A stop set before the pass ends it with 0.
    SStoppedTask stopped;
    EXPECT_EQ(RunContrastRows(*pIn, *pBase, *pOut, 100, &stopped.task), 0);
}

// ---------------------------------------------------------------------------
// The task in a chain: a luma/chroma source, the panorama stand-in, the
// conversion back to 16-bit RGB, then the contrast task.

constexpr uint32_t kW = 64, kH = 48;

using PixelFunc = CYuvSourceTask::PixelFunc;

// A colourful scene with a strong edge: a bright square on a dark ramp.
void EdgeScene(uint32_t x, uint32_t y, uint16_t& l, int16_t& u, int16_t& v)
{
    const bool bSquare = x > 20 && x < 44 && y > 12 && y < 36;
    l = static_cast<uint16_t>((bSquare ? 56000 : 6000 + 300 * x) + ((x * 37 + y * 91) % 29) * 40);
    u = static_cast<int16_t>(bSquare ? 2500 : -700 + 30 * static_cast<int32_t>(y));
    v = static_cast<int16_t>(bSquare ? -2000 : 500);
}

// A low-contrast scene: a gentle ramp around mid-grey, sharpened values
// never reach the extremes of the mask table.
void SoftScene(uint32_t x, uint32_t y, uint16_t& l, int16_t& u, int16_t& v)
{
    l = static_cast<uint16_t>(30000 + 60 * x + 50 * y);
    u = 200;
    v = -150;
}

struct SChain {
    explicit SChain(const CTaskParamsContrast& params, int32_t nPanorama = 0, PixelFunc fnScene = EdgeScene,
        uint32_t nWidth = kW, uint32_t nHeight = kH)
        : src(nWidth, nHeight, std::move(fnScene))
        , pano(nPanorama)
    {
        conv.m_nTargetKind = IMAGE_KIND_RGB16;
        conv.m_bPreview = false;
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&pano), static_cast<CTask*>(&conv),
                 static_cast<CTask*>(&con) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        con.SetParams(params);
    }
    ~SChain() { list.StopProcessing(); }
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // Changes the current record as the document does, with a change code.
    void Change(const std::function<void(CTaskParamsContrast&)>& fn, int32_t nCode)
    {
        CTaskParamsContrast p;
        con.SnapshotParams(&p);
        fn(p);
        ASSERT_TRUE(con.SetParams(p));
        EXPECT_EQ(RunFrom(&con, nCode), TASK_RESULT_DONE);
    }
    const CTaskParamsContrast& Current() { return static_cast<const CTaskParamsContrast&>(*con.m_pParams); }
    CAImage& Input() { return *conv.m_pOutput; }

    CYuvSourceTask src;
    CPanoramaStubTask pano;
    CTaskImageConvert conv;
    CTaskContrast con;
    CTasks list;
};

std::unique_ptr<CTaskParamsContrast> Params(int32_t nStrength, int32_t nLevels)
{
    auto p = std::make_unique<CTaskParamsContrast>();
    p->m_nStrength = nStrength;
    p->m_nOverburnProtection = nLevels;
    return p;
}

bool SameOutput(const CAImage& a, const CAImage& b)
{
    if (a.IsEmpty() || b.IsEmpty() || a.m_nWidth != b.m_nWidth || a.m_nHeight != b.m_nHeight)
        return false;
    for (uint32_t y = 0; y < a.m_nHeight; ++y)
        if (std::memcmp(a.GetRow(y), b.GetRow(y), static_cast<size_t>(a.m_nWidth) * 6) != 0)
            return false;
    return true;
}

// Mean absolute difference of all samples of the input's nominal area and
// the base at the same place.
double MeanBaseDistance(SChain& c)
{
    const CAImage& in = c.Input();
    const uint32_t o = (in.m_nWidth - kW) / 2, v = (in.m_nHeight - kH) / 2;
    double sum = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const Px a = ReadPixel(in, x + o, y + v), b = ReadPixel(c.con.m_imgBase, x + o, y + v);
            for (int i = 0; i < 3; ++i)
                sum += std::abs(a[i] - b[i]);
        }
    return sum / (kW * kH * 3);
}

class ContrastTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

TEST_F(ContrastTaskTest, KindTextsAndBypass)
{
    SChain c { *Params(0, 2) };
    EXPECT_EQ(c.con.m_nKind, 24);
    EXPECT_EQ(c.con.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_RGB16));
    EXPECT_EQ(c.con.GetProgressText(), "Dynamic Contrast");
    struct SCase {
        bool bEnabled;
        int32_t nStrength;
        bool bBypassed;
    };
    const SCase cases[] = { { true, 0, true }, { false, 100, true }, { true, 10, false }, { true, 300, false } };
    for (const SCase& bc : cases) {
        auto p = Params(bc.nStrength, 0);
        p->m_bEnabled = bc.bEnabled;
        c.con.SetParams(*p);
        EXPECT_EQ(c.con.QueryBypassed(), bc.bBypassed) << bc.bEnabled << " " << bc.nStrength;
    }
    // Bypassed: the chain hands the input on and the task makes no base.
    c.con.SetParams(*Params(0, 2));
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.con.m_nBaseBuilds, 0);
}

TEST_F(ContrastTaskTest, StrengthChangeReusesTheBaseAndLevelsRebuildIt)
{
    SChain c { *Params(100, 2) };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.con.m_nBaseBuilds, 1);
    EXPECT_EQ(c.con.m_nBaseLevels, 2);
    EXPECT_EQ(c.con.GetProgressText(), "Dynamic Contrast 2/2");
    const CAImage& out = *c.con.m_pOutput;
    EXPECT_EQ(out.GetWidth(false), kW);
    EXPECT_EQ(out.GetHeight(false), kH);
    EXPECT_EQ(c.con.m_imgBase.m_nWidth, c.Input().m_nWidth);
    EXPECT_EQ(c.con.m_imgBase.m_nHeight, c.Input().m_nHeight);
    // The output differs from the input: contrast was added.
    EXPECT_NE(HashNominalRows(out), HashNominalRows(c.Input()));

    c.Change([](CTaskParamsContrast& p) { p.m_nStrength = 250; }, 3);
    EXPECT_EQ(c.con.m_nBaseBuilds, 1);
    {
        SChain fresh { c.Current() };
        ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(SameOutput(*c.con.m_pOutput, *fresh.con.m_pOutput));
    }
    c.Change([](CTaskParamsContrast& p) { p.m_nOverburnProtection = 4; }, 1);
    EXPECT_EQ(c.con.m_nBaseBuilds, 2);
    EXPECT_EQ(c.con.m_nBaseLevels, 4);
    {
        SChain fresh { c.Current() };
        ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(SameOutput(*c.con.m_pOutput, *fresh.con.m_pOutput));
    }
}

TEST_F(ContrastTaskTest, WithoutLevelsTheBaseIsTheWideBlurOfTheThirdSizeImage)
{
    SChain c { *Params(100, 0) };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    CAImage& in = c.Input();
    const uint32_t w = in.m_nWidth / 3, h = in.m_nHeight / 3;
    CAImageRGB16 S, Bl, base;
    ASSERT_TRUE(S.Allocate(w, h) && Bl.Allocate(w, h) && base.Allocate(in.m_nWidth, in.m_nHeight));
    CAImageEffectResize resize;
    resize.m_pfnKernel = TriangleKernel;
    resize.m_fRadius = 1.0f;
    ASSERT_EQ(resize.Run(&in, nullptr, nullptr, &S, nullptr, false, true, -1), 1);
    CAImageEffectBlur blur;
    blur.m_fSigma = std::min(w, h) * 1.3333334f * 12.0f / 100.0f;
    ASSERT_EQ(blur.Run(&S, nullptr, nullptr, &Bl, nullptr, false, true, -1), 1);
    CAImageEffectResize up;
    up.m_pfnKernel = TriangleKernel;
    up.m_fRadius = 1.0f;
    ASSERT_EQ(up.Run(&Bl, nullptr, nullptr, &base, nullptr, false, true, -1), 1);
    EXPECT_EQ(HashNominalRows(c.con.m_imgBase), HashNominalRows(base));
}

TEST_F(ContrastTaskTest, LevelsKeepTheBaseCloseToStrongEdgesOnly)
{
    // A scene without extremes: the masks stay 0 and every level count
    // gives the plain blur.
    uint64_t nSoftBase = 0;
    for (int32_t nLevels : { 0, 1, 3 }) {
        SCOPED_TRACE(nLevels);
        SChain c { *Params(100, nLevels), 0, SoftScene };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        if (nLevels == 0)
            nSoftBase = HashNominalRows(c.con.m_imgBase);
        EXPECT_EQ(HashNominalRows(c.con.m_imgBase), nSoftBase);
    }
    // With a strong edge the refined base follows the image more closely
    // than the plain blur, so the added contrast has less halo.
    SChain c0 { *Params(100, 0) }, c1 { *Params(100, 1) }, c2 { *Params(100, 2) };
    for (SChain* c : { &c0, &c1, &c2 })
        ASSERT_EQ(c->RunFrom(nullptr, 0), TASK_RESULT_DONE);
    const double d0 = MeanBaseDistance(c0), d1 = MeanBaseDistance(c1), d2 = MeanBaseDistance(c2);
    EXPECT_LT(d1, d0 * 0.8) << d0 << " " << d1;
    EXPECT_LT(d2, d0 * 0.8) << d0 << " " << d2;
    EXPECT_NE(HashNominalRows(c1.con.m_imgBase), HashNominalRows(c2.con.m_imgBase));
}

TEST_F(ContrastTaskTest, PanoramaBordersSizeTheBaseAndKeepTheOutputNominal)
{
    // 64 x 48: r = 48 x 1.3333334 x 12 / 100 = 7.68, k = 39 | 1 = 39, border
    // 19 (widths + 38, heights + 76).
    struct SCase {
        int32_t nMode;
        uint32_t nWidth, nHeight;
    };
    const SCase cases[] = { { 0, kW, kH }, { 1, kW + 38, kH }, { 2, kW, kH + 76 }, { 3, kW + 38, kH + 76 } };
    for (const SCase& pc : cases) {
        SCOPED_TRACE(pc.nMode);
        SChain c { *Params(150, 1), pc.nMode };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_EQ(c.Input().m_nWidth, pc.nWidth);
        EXPECT_EQ(c.Input().m_nHeight, pc.nHeight);
        EXPECT_EQ(c.con.m_imgBase.m_nWidth, pc.nWidth);
        EXPECT_EQ(c.con.m_imgBase.m_nHeight, pc.nHeight);
        EXPECT_EQ(c.con.m_pOutput->m_nWidth, kW);
        EXPECT_EQ(c.con.m_pOutput->m_nHeight, kH);
        // Another strength on the bordered input: the same base, and the
        // same output as a fresh chain.
        c.Change([](CTaskParamsContrast& p) { p.m_nStrength = 60; }, 3);
        EXPECT_EQ(c.con.m_nBaseBuilds, 1);
        SChain fresh { c.Current(), pc.nMode };
        ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(SameOutput(*c.con.m_pOutput, *fresh.con.m_pOutput));
    }
}

TEST_F(ContrastTaskTest, InputsUnderThreePixelsKeepABaseOfOnePixel)
{
    // A third of 2 is 0: the base is made from one pixel instead of from an
    // image of no pixels.
    struct SCase {
        uint32_t nWidth, nHeight;
    };
    const SCase cases[] = { { 2, 2 }, { 1, 7 }, { 9, 2 } };
    for (const SCase& sc : cases) {
        SCOPED_TRACE(testing::Message() << sc.nWidth << " x " << sc.nHeight);
        SChain c { *Params(100, 2), 0, EdgeScene, sc.nWidth, sc.nHeight };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_EQ(c.con.m_pOutput->m_nWidth, sc.nWidth);
        EXPECT_EQ(c.con.m_pOutput->m_nHeight, sc.nHeight);
        EXPECT_EQ(c.con.m_imgBase.m_nWidth, c.Input().m_nWidth);
        EXPECT_EQ(c.con.m_imgBase.m_nHeight, c.Input().m_nHeight);
    }
}

TEST_F(ContrastTaskTest, ChangesTakenInByARunningPass)
{
    struct SCase {
        const char* pName;
        std::function<void(CTaskParamsContrast&)> fnChange;
        int32_t nCode;
        int32_t nBaseBuilds;
    };
    const SCase cases[] = {
        // Strength while the base is made: read at the final pass.
        { "strength", [](CTaskParamsContrast& p) { p.m_nStrength = 275; }, 3, 1 },
        // A record that also carries other levels, handed over with the
        // final pass's code: the base is made again before the pass.
        { "strength and levels", [](CTaskParamsContrast& p) { p.m_nStrength = 40, p.m_nOverburnProtection = 0; }, 3,
            2 },
    };
    for (const SCase& ac : cases) {
        SCOPED_TRACE(ac.pName);
        SChain c { *Params(100, 2) };
        bool bDone = false;
        c.con.m_pfnOnStage = [&](int32_t nStage) {
            if (bDone || nStage != 1)
                return;
            bDone = true;
            // From another thread, as from the window thread.
            bool bStarted = false;
            CWorkerThread window([&] {
                CTaskParamsContrast p;
                c.con.SnapshotParams(&p);
                ac.fnChange(p);
                c.con.SetParams(p);
                bStarted = c.list.StartProcessing(&c.con, ac.nCode, ThreadPriority::Normal) != nullptr;
                return 0u;
            });
            window.Resume();
            window.Join();
            EXPECT_TRUE(bStarted);
        };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(bDone);
        EXPECT_EQ(c.con.m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(c.con.IsUpToDate());
        EXPECT_EQ(c.con.m_nBaseBuilds, ac.nBaseBuilds);
        c.con.m_pfnOnStage = nullptr;
        SChain fresh { c.Current() };
        ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(SameOutput(*c.con.m_pOutput, *fresh.con.m_pOutput));
    }
}

TEST_F(ContrastTaskTest, ReleaseCacheOrderAndUpstreamRestart)
{
    SChain c { *Params(100, 1) };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    // The blur's work buffer first, then the base, then nothing.
    ASSERT_NE(c.con.m_blur.m_pBuffer, nullptr);
    EXPECT_TRUE(c.con.ReleaseCache(nullptr));
    EXPECT_EQ(c.con.m_blur.m_pBuffer, nullptr);
    EXPECT_FALSE(c.con.m_imgBase.IsEmpty());
    EXPECT_TRUE(c.con.ReleaseCache(nullptr));
    EXPECT_TRUE(c.con.m_imgBase.IsEmpty());
    EXPECT_FALSE(c.con.ReleaseCache(nullptr));
    // The next run makes the base again.
    c.Change([](CTaskParamsContrast& p) { p.m_nStrength = 120; }, 3);
    EXPECT_EQ(c.con.m_nBaseBuilds, 2);

    // A pass from the task itself keeps the base; one from before drops it.
    c.con.OnProcessingRestart(&c.con);
    EXPECT_FALSE(c.con.m_imgBase.IsEmpty());
    c.src.m_nState = TASK_STATE_NOT_PROCESSED;
    ASSERT_EQ(c.RunFrom(&c.src, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.con.m_nBaseBuilds, 3);
    c.con.OnProcessingRestart(&c.conv);
    EXPECT_TRUE(c.con.m_imgBase.IsEmpty());
}

TEST_F(ContrastTaskTest, StopWhileTheBaseIsMadeKeepsNoPartialBase)
{
    SChain c { *Params(100, 2) };
    bool bStopped = false;
    c.con.m_pfnOnStage = [&](int32_t nStage) {
        if (nStage == 1 && !bStopped) {
            bStopped = true;
            c.list.m_eventStop.SetEvent();
        }
    };
    EXPECT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_STOPPED);
    EXPECT_TRUE(c.con.m_imgBase.IsEmpty());
    EXPECT_NE(c.con.m_nState, TASK_STATE_DONE);
    ASSERT_EQ(c.RunFrom(&c.con, 0), TASK_RESULT_DONE);
    EXPECT_FALSE(c.con.m_imgBase.IsEmpty());
    c.con.m_pfnOnStage = nullptr;
    SChain fresh { c.Current() };
    ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_TRUE(SameOutput(*c.con.m_pOutput, *fresh.con.m_pOutput));
}

} // namespace
