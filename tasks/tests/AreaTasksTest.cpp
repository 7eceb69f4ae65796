// The area-detection base (area settings, area map, area weights) and the
// softness task built on it: records and their project-file layout, the
// weight table, the overlay pass, caches, panorama columns and changes a
// running pass takes in.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTasks.h"
#include "tasks/tone/CTaskShadowsHilights.h"
#include "tasks/tone/CTaskSoftness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Fixtures

using LumaFunc = std::function<uint16_t(uint32_t x, uint32_t y)>;

// A luma/chroma generator of W x H pixels with the given luma.
class CYuvSource : public CYuvSourceTask {
public:
    CYuvSource(uint32_t nWidth, uint32_t nHeight, LumaFunc fnLuma)
        : CYuvSourceTask(
            nWidth, nHeight, [fn = std::move(fnLuma)](uint32_t x, uint32_t y, uint16_t& l, int16_t& u, int16_t& v) {
                l = fn(x, y);
                u = static_cast<int16_t>(-1500 + 37 * static_cast<int32_t>(x));
                v = static_cast<int16_t>(900 - 23 * static_cast<int32_t>(y));
            })
    {
    }
};

// Stands at the second place of the list, where the framework reads the
// panorama mode; always bypassed, so its output is its input.
class CPanoramaFlag : public CPanoramaStubTask {
public:
    CPanoramaFlag()
        : CPanoramaStubTask(1)
    {
    }
};

// The protected area members and routines, open to the tests.
class CAreaProbe : public CTaskShadowsHilights {
public:
    using CTaskShadowsHilights::BuildAreaWeights;
    using CTaskShadowsHilights::DetectAreas;
    using CTaskShadowsHilights::m_imageAreas;
    using CTaskShadowsHilights::m_nAreaWeights;
    using CTaskShadowsHilights::m_nKeyBright;
    using CTaskShadowsHilights::m_nKeyDark;
};

class CSoftnessProbe : public CTaskSoftness {
public:
    using CTaskShadowsHilights::m_imageAreas;
    using CTaskShadowsHilights::m_nAreaWeights;
};

// Luma of most fixtures: a horizontal ramp with a bright block and a little
// texture, so that the soft image varies along both axes.
uint16_t TexturedLuma(uint32_t x, uint32_t y)
{
    const bool bBlock = x > 20 && x < 44 && y > 12 && y < 30;
    return static_cast<uint16_t>((bBlock ? 52000 : 4000 + 500 * x) + ((x * 37 + y * 91) % 29) * 40);
}

// A chain: source, optionally the panorama flag, then the task under test.
template <class TTask> struct SChain {
    SChain(uint32_t nWidth, uint32_t nHeight, LumaFunc fnLuma, bool bPanorama = false)
        : src(nWidth, nHeight, std::move(fnLuma))
    {
        std::vector<CTask*> order { &src };
        if (bPanorama)
            order.push_back(&pano);
        order.push_back(&task);
        for (CTask* t : order) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
    }
    ~SChain() { list.StopProcessing(); }
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // Runs the task under test again on the input as it stands now.
    int32_t RunTaskAgain()
    {
        task.m_nState = TASK_STATE_NOT_PROCESSED;
        return RunFrom(&task, 0);
    }
    template <class TParams> void Set(const std::function<void(TParams&)>& fn)
    {
        TParams p;
        task.SnapshotParams(&p);
        fn(p);
        task.SetParams(p);
    }
    CAImageYUV16* Output() { return static_cast<CAImageYUV16*>(task.m_pOutput.get()); }

    CYuvSource src;
    CPanoramaFlag pano;
    TTask task;
    CTasks list;
};

using SSoftChain = SChain<CSoftnessProbe>;

void SetSoftness(SSoftChain& c, int32_t nDark, int32_t nBright, int32_t nSize = 2)
{
    c.Set<CTaskParamsSoftness>([&](CTaskParamsSoftness& p) {
        p.nDarkAreas = nDark;
        p.nBrightAreas = nBright;
        p.nAreaSize = nSize;
    });
}

uint16_t& Luma(CAImageYUV16* p, uint32_t x, uint32_t y)
{
    return *reinterpret_cast<uint16_t*>(p->m_pLuma->GetPixelPtr(y, x));
}

uint16_t& Px16(CAImage& image, uint32_t x, uint32_t y)
{
    return *reinterpret_cast<uint16_t*>(image.GetPixelPtr(y, x));
}

uint8_t& Px8(CAImage& image, uint32_t x, uint32_t y)
{
    return *image.GetPixelPtr(y, x);
}

std::vector<uint8_t> Encode(const std::vector<int32_t>& values)
{
    Archive ar;
    for (int32_t v : values)
        ar << v;
    return ar.GetBytes();
}

class AreaTasksTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

// ---------------------------------------------------------------------------
// Base record and weights

TEST(AreaParams, DefaultsLayoutAndDamagedRecords)
{
    CTaskParamsShadowsHilights p;
    EXPECT_EQ(p.nDarkAreas, 100);
    EXPECT_EQ(p.nBrightAreas, 100);
    EXPECT_TRUE(p.m_bEnabled);
    CTaskParamsShadowsHilights q;
    q.nBrightAreas = 40;
    EXPECT_FALSE(p.IsEqual(q));
    q.CopyFrom(p);
    EXPECT_TRUE(p.IsEqual(q));
    q.m_bEnabled = false;
    EXPECT_FALSE(p.IsEqual(q));

    struct SCase {
        uint32_t nSchema;
        std::vector<int32_t> stored;
        bool bEnabled;
        int32_t nDark, nBright;
    };
    const SCase cases[] = {
        { 59, { 0, 35, 80 }, false, 35, 80 },
        { 17, { 1, 0, 100 }, true, 0, 100 },
        // No flag in schema 16 and older: enabled.
        { 16, { 70, 20 }, true, 70, 20 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nSchema);
        const std::vector<uint8_t> bytes = Encode(c.stored);
        CTaskParamsShadowsHilights r;
        r.m_bEnabled = !c.bEnabled;
        Archive in(bytes);
        in.SetObjectSchema(c.nSchema);
        r.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_EQ(r.m_bEnabled, c.bEnabled);
        EXPECT_EQ(r.nDarkAreas, c.nDark);
        EXPECT_EQ(r.nBrightAreas, c.nBright);
        if (c.nSchema > 16) {
            Archive out;
            out.SetObjectSchema(c.nSchema);
            r.Serialize(out);
            EXPECT_EQ(out.GetBytes(), bytes);
        }
    }
    // A truncated record leaves every field as it was.
    CTaskParamsShadowsHilights t;
    t.nDarkAreas = 12;
    const std::vector<uint8_t> shortBytes = Encode({ 0, 55 });
    Archive in(shortBytes);
    in.SetObjectSchema(59);
    t.Serialize(in);
    EXPECT_FALSE(in.IsOk());
    EXPECT_TRUE(t.m_bEnabled);
    EXPECT_EQ(t.nDarkAreas, 12);
    EXPECT_EQ(t.nBrightAreas, 100);
}

TEST(AreaParams, BaseBypassIgnoresTheEnabledFlag)
{
    struct SCase {
        bool bEnabled;
        int32_t nDark, nBright;
        bool bBypassed;
    };
    const SCase cases[] = {
        { true, 0, 0, true },
        { true, 100, 100, true },
        { false, 100, 100, true },
        { true, 0, 100, false },
        { true, 100, 0, false },
        { true, 50, 50, false },
        { false, 50, 50, false },
    };
    CAreaProbe task;
    ASSERT_TRUE(task.Init());
    EXPECT_EQ(task.m_nKind, TASK_KIND_OTHER);
    EXPECT_EQ(task.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_YUV16));
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nDark << "/" << c.nBright << " enabled " << c.bEnabled);
        CTaskParamsShadowsHilights p;
        p.m_bEnabled = c.bEnabled;
        p.nDarkAreas = c.nDark;
        p.nBrightAreas = c.nBright;
        task.SetParams(p);
        EXPECT_EQ(task.QueryBypassed(), c.bBypassed);
    }
}

struct SWeightCase {
    int32_t nDark, nBright;
    // (entry, weight) pairs worked out by hand from the formula.
    std::vector<std::pair<int, int>> expected;
    // +1 non-decreasing, -1 non-increasing, 0 neither checked.
    int nSlope;
};

TEST(AreaWeights, TablesFromTheSettings)
{
    const SWeightCase cases[] = {
        // Bright areas only: nothing up to 80, full from 175 on.
        { 0, 100, { { 0, 0 }, { 80, 0 }, { 81, 2 }, { 128, 129 }, { 175, 256 }, { 200, 256 }, { 255, 256 } }, +1 },
        // Dark areas only: limited to 256 at the dark end, 0 from 176 on.
        { 100, 0, { { 0, 256 }, { 81, 255 }, { 128, 129 }, { 176, 0 }, { 255, 0 } }, -1 },
        // Both: the top is the larger of the two strengths.
        { 50, 30, { { 0, 128 }, { 100, 118 }, { 128, 102 }, { 255, 76 } }, 0 },
        { 0, 0, { { 0, 0 }, { 128, 0 }, { 255, 0 } }, 0 },
        // Damaged settings count as full strength, never above it (a
        // negative value compares as a large unsigned one).
        { 150, 0, { { 0, 256 }, { 128, 129 }, { 255, 0 } }, -1 },
        { -5, 0, { { 0, 256 }, { 255, 0 } }, -1 },
    };
    for (const SWeightCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nDark << "/" << c.nBright);
        CAreaProbe task;
        ASSERT_TRUE(task.Init());
        auto& p = static_cast<CTaskParamsShadowsHilights&>(*task.m_pParamsLast);
        p.nDarkAreas = c.nDark;
        p.nBrightAreas = c.nBright;
        EXPECT_EQ(task.BuildAreaWeights(), 1);
        for (auto [i, w] : c.expected)
            EXPECT_EQ(task.m_nAreaWeights[i], w) << "entry " << i;
        for (int i = 1; i < 256; ++i) {
            EXPECT_LE(task.m_nAreaWeights[i], 256);
            if (c.nSlope > 0) {
                EXPECT_GE(task.m_nAreaWeights[i], task.m_nAreaWeights[i - 1]) << i;
            }
            if (c.nSlope < 0) {
                EXPECT_LE(task.m_nAreaWeights[i], task.m_nAreaWeights[i - 1]) << i;
            }
        }
        EXPECT_EQ(task.m_nKeyDark, c.nDark);
        EXPECT_EQ(task.m_nKeyBright, c.nBright);
    }
}

TEST(AreaWeights, FullStrengthBuildsNothingAndSameSettingsKeepTheTable)
{
    CAreaProbe task;
    ASSERT_TRUE(task.Init());
    auto& p = static_cast<CTaskParamsShadowsHilights&>(*task.m_pParamsLast);
    for (auto& w : task.m_nAreaWeights)
        w = 777;
    // 100/100 and more: the table is neither built nor keyed.
    for (auto [d, b] : { std::pair { 100, 100 }, std::pair { 100, 120 } }) {
        p.nDarkAreas = d;
        p.nBrightAreas = b;
        EXPECT_EQ(task.BuildAreaWeights(), 1);
        EXPECT_EQ(task.m_nAreaWeights[0], 777);
        EXPECT_EQ(task.m_nAreaWeights[255], 777);
        EXPECT_EQ(task.m_nKeyDark, -1);
        EXPECT_EQ(task.m_nKeyBright, -1);
    }
    p.nDarkAreas = 0;
    p.nBrightAreas = 100;
    task.BuildAreaWeights();
    EXPECT_EQ(task.m_nAreaWeights[128], 129);
    // Same settings: not rebuilt.
    task.m_nAreaWeights[128] = 5;
    task.BuildAreaWeights();
    EXPECT_EQ(task.m_nAreaWeights[128], 5);
    // Either setting changed: rebuilt.
    p.nDarkAreas = 100;
    p.nBrightAreas = 0;
    task.BuildAreaWeights();
    EXPECT_EQ(task.m_nAreaWeights[128], 129);
    EXPECT_EQ(task.m_nAreaWeights[0], 256);
}

// ---------------------------------------------------------------------------
// Area map

// Dark on the left, bright on the right of column 64.
uint16_t StepLuma(uint32_t x, uint32_t /*y*/)
{
    return x < 64 ? 10000 : 50000;
}

TEST_F(AreaTasksTest, BaseTaskSharesItsInputAndMakesASmoothAreaMap)
{
    constexpr uint32_t W = 128, H = 96;
    SChain<CAreaProbe> c(W, H, StepLuma);
    // Defaults (100/100) are bypassed.
    EXPECT_TRUE(c.task.QueryBypassed());
    c.Set<CTaskParamsShadowsHilights>([](CTaskParamsShadowsHilights& p) { p.nDarkAreas = 30; });
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    CAImageYUV16* pIn = c.src.Image();
    CAImageYUV16* pOut = c.Output();
    // The base object changes nothing: the output shows the input's planes.
    EXPECT_EQ(pOut->m_pLuma, pIn->m_pLuma);
    EXPECT_EQ(pOut->m_pChroma, pIn->m_pChroma);
    EXPECT_EQ(c.task.GetProgressText(), "Detecting areas");

    CAImageGrayScale8& A = c.task.m_imageAreas;
    ASSERT_FALSE(A.IsEmpty());
    EXPECT_EQ(A.m_nWidth, W);
    EXPECT_EQ(A.m_nHeight, H);
    // Flat parts keep the brightness (16-bit values as 8-bit); the step
    // becomes a monotonic ramp several pixels wide.
    for (uint32_t y = 0; y < H; y += 7) {
        SCOPED_TRACE(y);
        EXPECT_NEAR(Px8(A, 10, y), 10000 / 257, 2);
        EXPECT_NEAR(Px8(A, W - 10, y), 50000 / 257, 2);
        int nMaxStep = 0, nRamp = 0;
        for (uint32_t x = 1; x < W; ++x) {
            const int d = Px8(A, x, y) - Px8(A, x - 1, y);
            EXPECT_GE(d, 0) << x;
            nMaxStep = std::max(nMaxStep, d);
            nRamp += d > 0 ? 1 : 0;
        }
        EXPECT_LE(nMaxStep, 156 / 3);
        EXPECT_GE(nRamp, 4);
        // Rows of a column pattern are alike.
        EXPECT_EQ(std::memcmp(A.GetRow(y), A.GetRow(0), W), 0);
    }

    // A second detection without a restart or a release keeps the map.
    uint8_t* pData = A.m_pData;
    Px8(A, 5, 5) = 222;
    EXPECT_EQ(c.task.DetectAreas(), 1);
    EXPECT_EQ(A.m_pData, pData);
    EXPECT_EQ(Px8(A, 5, 5), 222);

    // A pass from the task itself keeps it, one from before drops it.
    c.task.OnProcessingRestart(&c.task);
    EXPECT_FALSE(A.IsEmpty());
    c.task.OnProcessingRestart(&c.src);
    EXPECT_TRUE(A.IsEmpty());
    EXPECT_EQ(c.task.DetectAreas(), 1);
    EXPECT_NE(Px8(A, 5, 5), 222);
    EXPECT_TRUE(c.task.ReleaseCache(nullptr));
    EXPECT_TRUE(A.IsEmpty());
    EXPECT_FALSE(c.task.ReleaseCache(nullptr));
}

// ---------------------------------------------------------------------------
// Softness record

TEST(SoftnessParams, DefaultsAndEquality)
{
    CTaskParamsSoftness p;
    EXPECT_TRUE(p.m_bEnabled);
    EXPECT_EQ(p.nDarkAreas, 0);
    EXPECT_EQ(p.nBrightAreas, 0);
    EXPECT_EQ(p.nAreaSize, 2);
    CTaskParamsSoftness q;
    q.nAreaSize = 3;
    EXPECT_FALSE(p.IsEqual(q));
    q.CopyFrom(p);
    EXPECT_TRUE(p.IsEqual(q));
    q.nBrightAreas = 1;
    EXPECT_FALSE(p.IsEqual(q));
}

TEST(SoftnessParams, ProjectFileLayout)
{
    struct SCase {
        const char* pName;
        uint32_t nSchema;
        std::vector<int32_t> stored;
        bool bEnabled;
        int32_t nDark, nBright, nSize;
        bool bRoundTrip;
    };
    const SCase cases[] = {
        { "both copies on", 59, { 1, 1, 30, 70, 4, 0, 0 }, true, 30, 70, 4, true },
        { "both copies off", 59, { 0, 0, 100, 0, 0, 0, 0 }, false, 100, 0, 0, true },
        // Differing copies: the second wins.
        { "first off, second on", 59, { 0, 1, 30, 70, 1, 0, 0 }, true, 30, 70, 1, false },
        { "first on, second off", 59, { 1, 0, 30, 70, 1, 0, 0 }, false, 30, 70, 1, false },
        // The reserved words are skipped whatever they hold.
        { "reserved words", 59, { 1, 1, 5, 6, 3, 99, -7 }, true, 5, 6, 3, false },
        // Schema 16: no flag at all, enabled.
        { "schema 16", 16, { 45, 55, 1, 0, 0 }, true, 45, 55, 1, false },
        // Area size indexes a table of five radii: limited to 0..4.
        { "area size 9", 59, { 1, 1, 30, 70, 9, 0, 0 }, true, 30, 70, 4, false },
        { "area size -3", 59, { 1, 1, 30, 70, -3, 0, 0 }, true, 30, 70, 0, false },
        { "area size max", 17, { 1, 1, 30, 70, 0x7FFFFFFF, 0, 0 }, true, 30, 70, 4, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        const std::vector<uint8_t> bytes = Encode(c.stored);
        CTaskParamsSoftness r;
        r.m_bEnabled = !c.bEnabled;
        Archive in(bytes);
        in.SetObjectSchema(c.nSchema);
        r.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_EQ(r.m_bEnabled, c.bEnabled);
        EXPECT_EQ(r.nDarkAreas, c.nDark);
        EXPECT_EQ(r.nBrightAreas, c.nBright);
        EXPECT_EQ(r.nAreaSize, c.nSize);
        if (c.bRoundTrip) {
            Archive out;
            out.SetObjectSchema(c.nSchema);
            r.Serialize(out);
            EXPECT_EQ(out.GetBytes(), bytes);
        }
    }
    // Written by this program and read back: the flag survives, both copies
    // written.
    CTaskParamsSoftness w;
    w.m_bEnabled = false;
    w.nDarkAreas = 12;
    w.nAreaSize = 3;
    CMemFile file;
    ASSERT_TRUE(w.StoreToMemFile(&file));
    EXPECT_EQ(file.m_bytes, Encode({ 0, 0, 12, 0, 3, 0, 0 }));
    CTaskParamsSoftness back;
    ASSERT_TRUE(back.LoadFromMemFile(&file));
    EXPECT_TRUE(back.IsEqual(w));
    // A truncated record is left unchanged.
    file.m_bytes.resize(file.m_bytes.size() - 2);
    CTaskParamsSoftness kept;
    kept.nBrightAreas = 66;
    EXPECT_FALSE(kept.LoadFromMemFile(&file));
    EXPECT_EQ(kept.nBrightAreas, 66);
    EXPECT_EQ(kept.nDarkAreas, 0);
    EXPECT_TRUE(kept.m_bEnabled);
}

TEST(SoftnessSigmas, QuarterImageSigmas)
{
    struct SCase {
        uint32_t W, H;
        int32_t nSize;
        float fHighPass, fBlur;
    };
    const SCase cases[] = {
        // Area size 4 on 4000 x 3000: s = 750 x 4/3 / 100 = 10, 10 x 12.
        { 4000, 3000, 4, 120.0f, 60.0f },
        { 3000, 4000, 4, 120.0f, 60.0f },
        { 4000, 3000, 0, 45.0f, 22.5f },
        // 64 x 48: s = 12 x 4/3 / 100 = 0.16.
        { 64, 48, 2, 1.12f, 0.56f },
        // Tiny images: at least 0.1.
        { 8, 8, 0, 0.12f, 0.1f },
        { 3, 3, 4, 0.1f, 0.1f },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " size " << c.nSize);
        float fHighPass = -1.0f, fBlur = -1.0f;
        GetSoftnessSigmas(c.W, c.H, kSoftnessRadii[c.nSize], &fHighPass, &fBlur);
        EXPECT_NEAR(fHighPass, c.fHighPass, 1e-4f * c.fHighPass);
        EXPECT_NEAR(fBlur, c.fBlur, 1e-4f * c.fBlur);
    }
    EXPECT_FLOAT_EQ(kSoftnessRadii[4], 12.0f);
}

// ---------------------------------------------------------------------------
// Softness task

TEST_F(AreaTasksTest, SoftnessDefaultsAreBypassed)
{
    SSoftChain c(64, 48, TexturedLuma);
    EXPECT_EQ(c.task.m_nKind, TASK_KIND_SOFTNESS);
    EXPECT_EQ(c.task.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_YUV16));
    EXPECT_TRUE(c.task.QueryBypassed());
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.task.GetOutputImage(), c.src.Image());
    EXPECT_TRUE(c.task.m_imageSoft.IsEmpty());

    struct SCase {
        bool bEnabled;
        int32_t nDark, nBright;
        bool bBypassed;
    };
    const SCase cases[] = { { true, 0, 1, false }, { true, 1, 0, false }, { true, 100, 100, false },
        { false, 50, 50, true }, { true, 0, 0, true } };
    for (const SCase& k : cases) {
        c.Set<CTaskParamsSoftness>([&](CTaskParamsSoftness& p) {
            p.m_bEnabled = k.bEnabled;
            p.nDarkAreas = k.nDark;
            p.nBrightAreas = k.nBright;
        });
        EXPECT_EQ(c.task.QueryBypassed(), k.bBypassed) << k.nDark << "/" << k.nBright << " " << k.bEnabled;
    }
}

// (x, luma, soft, area, expected output) of one pixel, worked out by hand.
struct SPixelCase {
    uint32_t x;
    uint16_t Y, S;
    uint8_t a;
    uint16_t out;
};

TEST_F(AreaTasksTest, SoftnessOverlayPerPixel)
{
    constexpr uint32_t W = 64, H = 48, y0 = 20;
    SSoftChain c(W, H, TexturedLuma);
    SetSoftness(c, 100, 100);
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    // Full strength everywhere: no area map.
    EXPECT_TRUE(c.task.m_imageAreas.IsEmpty());
    ASSERT_FALSE(c.task.m_imageSoft.IsEmpty());
    EXPECT_EQ(c.task.m_imageSoft.m_nWidth, W);
    EXPECT_EQ(c.task.m_imageSoft.m_nHeight, H);
    EXPECT_EQ(c.task.GetProgressText(), "Softness 2/2");

    // Full overlay: (S Y) >> 15 up to 32767, the screen-like branch above.
    const SPixelCase full[] = {
        { 0, 20000, 40000, 0, 24414 },
        { 1, 32767, 65535, 0, 65533 },
        { 2, 32767, 32767, 0, 32766 },
        { 3, 32768, 0, 0, 2 },
        { 4, 50000, 20000, 0, 43948 },
        { 5, 65535, 0, 0, 65535 },
        { 6, 0, 65535, 0, 0 },
        { 7, 40000, 32767, 0, 40000 },
    };
    CAImageYUV16* pIn = c.src.Image();
    for (const SPixelCase& k : full) {
        Luma(pIn, k.x, y0) = k.Y;
        Px16(c.task.m_imageSoft, k.x, y0) = k.S;
    }
    ASSERT_EQ(c.RunTaskAgain(), TASK_RESULT_DONE);
    for (const SPixelCase& k : full)
        EXPECT_EQ(Luma(c.Output(), k.x, y0), k.out) << "x " << k.x;

    // Bright areas only: out = Y + ((w[a] (ov - Y)) >> 8), with weights
    // w[0] = 0, w[128] = 129, w[200] = w[255] = 256; the shift floors.
    SetSoftness(c, 0, 100);
    ASSERT_EQ(c.RunFrom(&c.task, 3), TASK_RESULT_DONE);
    ASSERT_FALSE(c.task.m_imageAreas.IsEmpty());
    const SPixelCase weighted[] = {
        { 10, 20000, 40000, 128, 22224 },
        { 11, 50000, 20000, 128, 46950 },
        { 12, 20000, 40000, 0, 20000 },
        { 13, 20000, 40000, 255, 24414 },
        { 14, 50000, 20000, 200, 43948 },
    };
    for (const SPixelCase& k : weighted) {
        Luma(pIn, k.x, y0) = k.Y;
        Px16(c.task.m_imageSoft, k.x, y0) = k.S;
        Px8(c.task.m_imageAreas, k.x, y0) = k.a;
    }
    ASSERT_EQ(c.RunTaskAgain(), TASK_RESULT_DONE);
    for (const SPixelCase& k : weighted)
        EXPECT_EQ(Luma(c.Output(), k.x, y0), k.out) << "x " << k.x;
}

TEST_F(AreaTasksTest, SoftnessSharesTheInputChroma)
{
    SSoftChain c(64, 48, TexturedLuma);
    SetSoftness(c, 40, 70);
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    CAImageYUV16* pIn = c.src.Image();
    CAImageYUV16* pOut = c.Output();
    EXPECT_EQ(pOut->m_pChroma, pIn->m_pChroma);
    EXPECT_NE(pOut->m_pLuma, pIn->m_pLuma);
    EXPECT_TRUE(pOut->m_chroma.IsEmpty());
    EXPECT_EQ(pOut->GetWidth(true), 64u);
    EXPECT_EQ(pOut->GetHeight(true), 48u);
    // Changing the input's chroma changes what the output shows.
    auto* uv = reinterpret_cast<int16_t*>(pIn->m_pChroma->GetPixelPtr(7, 9));
    uv[0] = 1234;
    EXPECT_EQ(reinterpret_cast<int16_t*>(pOut->m_pChroma->GetPixelPtr(7, 9))[0], 1234);
    // The luma did change somewhere.
    int nChanged = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            nChanged += Luma(pOut, x, y) != Luma(pIn, x, y) ? 1 : 0;
    EXPECT_GT(nChanged, 64 * 48 / 2);
}

TEST_F(AreaTasksTest, SoftnessPanoramaReadsTheSoftImageAtWrappedColumns)
{
    constexpr uint32_t W = 64, H = 48;
    SSoftChain c(W, H, TexturedLuma, true);
    SetSoftness(c, 100, 100);
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    CAImageYUV16* pIn = c.src.Image();
    const uint32_t BW = pIn->m_pLuma->m_nWidth;
    // Area size 2: r = 48 x 4/3 x 10.5 / 100 = 6.72, b = (35 | 1) / 2 = 17,
    // 2 b wrapped columns on the right.
    ASSERT_EQ(BW, W + 34);
    ASSERT_EQ(pIn->m_pLuma->m_nHeight, H);
    ASSERT_EQ(c.task.m_imageSoft.m_nWidth, BW);
    const uint32_t bx = (BW - W) / 2;

    // A soft image that differs in every column.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < BW; ++x)
            Px16(c.task.m_imageSoft, x, y) = static_cast<uint16_t>(9000 + 450 * x + 13 * y);
    ASSERT_EQ(c.RunTaskAgain(), TASK_RESULT_DONE);
    ASSERT_EQ(c.Output()->GetWidth(true), W);
    auto overlay
        = [](int64_t Y, int64_t S) { return Y <= 32767 ? (S * Y) >> 15 : 65535 - (((65535 - S) * (65535 - Y)) >> 15); };
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t j = 0; j < W; ++j) {
            // Output column j is position k = (j - bx mod W) mod W of the
            // pass, which reads the soft image at bx + k.
            const uint32_t xs = bx + (j + W - bx % W) % W;
            const int64_t Y = Luma(pIn, j, y);
            ASSERT_EQ(Luma(c.Output(), j, y), overlay(Y, Px16(c.task.m_imageSoft, xs, y))) << j << "," << y;
        }
    // Column 0 continues the right edge: it reads soft column W, not 0.
    EXPECT_EQ(bx + (W - bx % W) % W, W);
    EXPECT_NE(Luma(c.Output(), 0, 5), overlay(Luma(pIn, 0, 5), Px16(c.task.m_imageSoft, 0, 5)));
}

TEST_F(AreaTasksTest, SoftnessSameOutputForOneAndManyWorkers)
{
    auto run = [](int32_t nThreads) {
        g_app.nWorkerThreads = nThreads;
        SSoftChain c(128, 96, TexturedLuma);
        SetSoftness(c, 35, 80, 1);
        EXPECT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_FALSE(c.task.m_imageAreas.IsEmpty());
        return image_test::HashNominalRows(*c.Output());
    };
    const uint64_t h1 = run(1);
    EXPECT_EQ(run(4), h1);
    EXPECT_EQ(run(3), h1);
}

TEST_F(AreaTasksTest, SoftnessCachesFollowTheirSettings)
{
    SSoftChain c(64, 48, TexturedLuma);
    SetSoftness(c, 0, 100, 2);
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_FLOAT_EQ(c.task.m_fKeyRadius, 7.0f);
    ASSERT_FALSE(c.task.m_imageSoft.IsEmpty());
    ASSERT_FALSE(c.task.m_imageAreas.IsEmpty());
    Px16(c.task.m_imageSoft, 3, 3) = 1;
    Px8(c.task.m_imageAreas, 3, 3) = 1;

    // Area settings only: both caches kept, only the pass runs.
    SetSoftness(c, 60, 20, 2);
    ASSERT_EQ(c.RunFrom(&c.task, 3), TASK_RESULT_DONE);
    EXPECT_EQ(Px16(c.task.m_imageSoft, 3, 3), 1);
    EXPECT_EQ(Px8(c.task.m_imageAreas, 3, 3), 1);
    // Area size: the soft image is made again for the new radius, the area
    // map is kept.
    SetSoftness(c, 60, 20, 4);
    ASSERT_EQ(c.RunFrom(&c.task, 1), TASK_RESULT_DONE);
    EXPECT_FLOAT_EQ(c.task.m_fKeyRadius, 12.0f);
    EXPECT_NE(Px16(c.task.m_imageSoft, 3, 3), 1);
    EXPECT_EQ(Px8(c.task.m_imageAreas, 3, 3), 1);
    // The output equals a fresh run's.
    SSoftChain fresh(64, 48, TexturedLuma);
    SetSoftness(fresh, 60, 20, 4);
    ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    Px8(c.task.m_imageAreas, 3, 3) = Px8(fresh.task.m_imageAreas, 3, 3);
    ASSERT_EQ(c.RunTaskAgain(), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(*c.Output()), image_test::HashNominalRows(*fresh.Output()));

    // Release: the area map first, then the soft image.
    EXPECT_TRUE(c.task.ReleaseCache(nullptr));
    EXPECT_TRUE(c.task.m_imageAreas.IsEmpty());
    EXPECT_FALSE(c.task.m_imageSoft.IsEmpty());
    EXPECT_TRUE(c.task.ReleaseCache(nullptr));
    EXPECT_TRUE(c.task.m_imageSoft.IsEmpty());
    EXPECT_FALSE(c.task.ReleaseCache(nullptr));

    // A pass from the task keeps the caches, one from the source drops both.
    ASSERT_EQ(c.RunTaskAgain(), TASK_RESULT_DONE);
    c.task.OnProcessingRestart(&c.task);
    EXPECT_FALSE(c.task.m_imageSoft.IsEmpty());
    EXPECT_FALSE(c.task.m_imageAreas.IsEmpty());
    c.task.OnProcessingRestart(&c.src);
    EXPECT_TRUE(c.task.m_imageSoft.IsEmpty());
    EXPECT_TRUE(c.task.m_imageAreas.IsEmpty());
}

// A change of the area settings (code 3) handed to the running pass while it
// stands at a stage of the softness task.
struct SAbsorbCase {
    const char* pName;
    int32_t nAtStage;
    int32_t nDark0, nBright0;
    int32_t nDark1, nBright1;
};

TEST_F(AreaTasksTest, SoftnessAreaChangeTakenInByTheRunningPass)
{
    const SAbsorbCase cases[] = {
        // Full strength at the start: no area map was planned; the change
        // needs one.
        { "while the soft image is made, map needed", 1, 100, 100, 0, 100 },
        { "while the soft image is made, map dropped", 1, 30, 70, 100, 100 },
        { "while the soft image is made, weights", 1, 30, 70, 80, 10 },
        { "while the area map is made", 2, 50, 50, 0, 100 },
    };
    for (const SAbsorbCase& ac : cases) {
        SCOPED_TRACE(ac.pName);
        SSoftChain c(64, 48, TexturedLuma);
        SetSoftness(c, ac.nDark0, ac.nBright0, 2);
        bool bDone = false;
        c.task.m_pfnOnStage = [&](int32_t nStage) {
            if (bDone || nStage != ac.nAtStage)
                return;
            bDone = true;
            if (nStage == 1) {
                EXPECT_EQ(c.task.GetProgressText(), "Softness 1/2");
            }
            // From another thread, as from the window thread: the processing
            // thread holds the output's lock here.
            bool bStarted = false;
            CWorkerThread window([&] {
                SetSoftness(c, ac.nDark1, ac.nBright1, 2);
                bStarted = c.list.StartProcessing(&c.task, 3, ThreadPriority::Normal) != nullptr;
                return 0u;
            });
            window.Resume();
            window.Join();
            EXPECT_TRUE(bStarted);
        };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(bDone);
        EXPECT_EQ(c.task.m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(c.task.IsUpToDate());
        c.task.m_pfnOnStage = nullptr;

        SSoftChain fresh(64, 48, TexturedLuma);
        SetSoftness(fresh, ac.nDark1, ac.nBright1, 2);
        ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_EQ(image_test::HashNominalRows(*c.Output()), image_test::HashNominalRows(*fresh.Output()));
    }
}

TEST_F(AreaTasksTest, SoftnessStoppedWhileMakingTheSoftImage)
{
    SSoftChain c(64, 48, TexturedLuma);
    SetSoftness(c, 20, 90, 3);
    bool bStopped = false;
    c.task.m_pfnOnStage = [&](int32_t nStage) {
        if (nStage == 1 && !bStopped) {
            bStopped = true;
            c.list.m_eventStop.SetEvent();
        }
    };
    EXPECT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_STOPPED);
    EXPECT_TRUE(c.task.m_imageSoft.IsEmpty());
    EXPECT_NE(c.task.m_nState, TASK_STATE_DONE);
    ASSERT_EQ(c.RunFrom(&c.task, 0), TASK_RESULT_DONE);
    EXPECT_FALSE(c.task.m_imageSoft.IsEmpty());
    EXPECT_FALSE(c.task.m_imageAreas.IsEmpty());
}

} // namespace
