// The tone-mapping task: its parameter record and project-file layout, the
// choice of the final pass, the reuse of its caches and the changes a
// running pass takes in.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/EffectTestSupport.h"
#include "platform/Archive.h"
#include "tasks/framework/CTasks.h"
#include "tasks/tone/CTaskToneMapping.h"

#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Parameter record

// The 19 fields of the layout in order: (bytes, value).
struct SField {
    int nBytes;
    int64_t v;
};

std::vector<uint8_t> Encode(const std::vector<SField>& fields)
{
    Archive ar;
    for (const SField& f : fields) {
        if (f.nBytes == 2)
            ar << static_cast<int16_t>(f.v);
        else
            ar << static_cast<int32_t>(f.v);
    }
    return ar.GetBytes();
}

// Stored values in layout order; fields 18 and 19 only from schema 50.
std::vector<SField> Layout(uint32_t nSchema, int32_t nEdge, int32_t nColor, int32_t nDetailsEdge, int32_t nFlags,
    int32_t nOverburn, int32_t nSmall = 75, int32_t nDetailsNoise = 40)
{
    std::vector<SField> v = { { 4, 1 }, { 2, 1 }, { 4, 45 }, { 4, 0 }, { 4, -20 }, { 4, nColor }, { 4, 120 }, { 4, 2 },
        { 4, nEdge }, { 2, 0 }, { 4, nDetailsNoise }, { 4, nSmall }, { 4, 150 }, { 4, 0 }, { 4, nDetailsEdge },
        { 4, nFlags }, { 4, 0 } };
    if (nSchema >= 50) {
        v.push_back({ 4, 33 });
        v.push_back({ 4, nOverburn });
    }
    return v;
}

std::shared_ptr<CTaskParamsMapping> Expect(int32_t nEdge, int32_t nColor, int32_t nDetailsEdge, bool bColorDet,
    bool bGreater, int32_t nReserved, int32_t nOverburn, int32_t nSmall = 75, int32_t nDetailsNoise = 40)
{
    auto pp = std::make_shared<CTaskParamsMapping>();
    CTaskParamsMapping& p = *pp;
    p.m_bEnabled = true;
    p.bMicrocontrast = true;
    p.nShadows = 45;
    p.nLights = -20;
    p.nColor = nColor;
    p.nStrength = 120;
    p.nNoiseReduction = 2;
    p.nEdgeDetection = nEdge;
    p.bDetails = false;
    p.nDetailsNoiseReduction = nDetailsNoise;
    p.nSmallContrasts = nSmall;
    p.nLargeContrasts = 150;
    p.nDetailsEdgeDetection = nDetailsEdge;
    p.bColorDetection = bColorDet;
    p.bGreaterNoiseRange = bGreater;
    p.bHighContrast = 0;
    p.nReserved = nReserved;
    p.nOverburnProtection = nOverburn;
    return pp;
}

TEST(ToneMappingParams, DefaultsCopyAndEquality)
{
    CTaskParamsMapping p;
    EXPECT_TRUE(p.bMicrocontrast && p.bDetails && p.bColorDetection && !p.bGreaterNoiseRange);
    EXPECT_EQ(p.nShadows, 30);
    EXPECT_EQ(p.nStrength, 100);
    EXPECT_EQ(p.nNoiseReduction, 1);
    EXPECT_EQ(p.nEdgeDetection, 1);
    EXPECT_EQ(p.nReserved, 50);
    EXPECT_EQ(p.nOverburnProtection, 50);
    EXPECT_EQ(p.nDetailsNoiseReduction, 100);
    EXPECT_EQ(p.bHighContrast, 1);
    EXPECT_EQ(p.nDetailsEdgeDetection, 2);
    CTaskParamsMapping q;
    q.nReserved = 51;
    EXPECT_FALSE(p.IsEqual(q));
    q.CopyFrom(p);
    EXPECT_TRUE(p.IsEqual(q));
    q.bGreaterNoiseRange = true;
    EXPECT_FALSE(p.IsEqual(q));
    // Defaults: microcontrast on, details neutral.
    EXPECT_TRUE(p.IsMicrocontrastActive());
    EXPECT_FALSE(p.IsDetailsActive());
}

TEST(ToneMappingParams, ProjectFileLayoutAndOlderSchemas)
{
    struct SCase {
        uint32_t nSchema;
        std::vector<uint8_t> bytes;
        std::shared_ptr<CTaskParamsMapping> pExpected;
        bool bRoundTrip;
    };
    // The record loaded into starts with nReserved 77 (kept below schema 50).
    std::vector<SCase> cases;
    auto add = [&](uint32_t s, std::vector<SField> f, std::shared_ptr<CTaskParamsMapping> e, bool bRound) {
        cases.push_back({ s, Encode(f), std::move(e), bRound });
    };
    add(59, Layout(59, 1, 37, 3, 1, 80), Expect(1, 37, 3, true, false, 33, 80), true);
    add(54, Layout(54, 0, 37, 0, 2, 0), Expect(0, 37, 0, false, true, 33, 0), true);
    // Other bits of the flags are ignored.
    add(59, Layout(59, 2, 37, 1, static_cast<int32_t>(0xFFFFFFF2u), 80), Expect(2, 37, 1, false, true, 33, 80), false);
    // Overburn Protection from schema 50 to 53 becomes 50.
    add(52, Layout(52, 2, 37, 1, 1, 80), Expect(2, 37, 1, true, false, 33, 50), false);
    // Below 50: Color 100, the reserved value kept, Overburn 50; schema 49
    // keeps the edge-detection value.
    add(49, Layout(49, 1, 37, 1, 3, 0), Expect(1, 100, 1, true, true, 77, 50), false);
    // Schema 48: 0 -> 2, 1 -> 1, 2 -> 0, 3 -> 2.
    add(48, Layout(48, 0, 37, 1, 1, 0), Expect(2, 100, 1, true, false, 77, 50), false);
    add(48, Layout(48, 1, 37, 1, 1, 0), Expect(1, 100, 1, true, false, 77, 50), false);
    add(48, Layout(48, 2, 37, 1, 1, 0), Expect(0, 100, 1, true, false, 77, 50), false);
    add(48, Layout(48, 3, 37, 1, 1, 0), Expect(2, 100, 1, true, false, 77, 50), false);
    // Schema 46: 0 -> 1, 1 -> 0, 2 -> 0.
    add(46, Layout(46, 0, 37, 1, 1, 0), Expect(1, 100, 1, true, false, 77, 50), false);
    add(46, Layout(46, 1, 37, 1, 1, 0), Expect(0, 100, 1, true, false, 77, 50), false);
    add(46, Layout(46, 2, 37, 1, 1, 0), Expect(0, 100, 1, true, false, 77, 50), false);
    // Damaged values are limited on both sides.
    add(59, Layout(59, 7, 37, 9, 1, 80, 400, 150), Expect(2, 37, 3, true, false, 33, 80, 300, 100), false);
    add(59, Layout(59, -3, 37, -1, 1, 80, -25, -5), Expect(0, 37, 0, true, false, 33, 80, 0, 0), false);
    add(47, Layout(47, -4, 37, 1, 1, 80), Expect(0, 100, 1, true, false, 77, 50), false);

    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "schema " << c.nSchema);
        CTaskParamsMapping loaded;
        loaded.nReserved = 77;
        Archive in(c.bytes);
        in.SetObjectSchema(c.nSchema);
        loaded.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_TRUE(loaded.IsEqual(*c.pExpected));
        EXPECT_EQ(loaded.nReserved, c.pExpected->nReserved);
        EXPECT_EQ(loaded.nEdgeDetection, c.pExpected->nEdgeDetection);
        if (c.bRoundTrip) {
            Archive out;
            out.SetObjectSchema(c.nSchema);
            loaded.Serialize(out);
            EXPECT_EQ(out.GetBytes(), c.bytes);
        }
    }
}

TEST(ToneMappingParams, TruncatedRecordLeavesTheRecordUnchanged)
{
    CTaskParamsMapping p;
    p.nStrength = 210;
    CMemFile file;
    ASSERT_TRUE(p.StoreToMemFile(&file));
    EXPECT_EQ(file.m_bytes.size(), 4u + 2 + 4 * 7 + 2 + 4 * 9);
    CTaskParamsMapping q;
    q.nShadows = 12;
    file.m_bytes.resize(file.m_bytes.size() - 1);
    EXPECT_FALSE(q.LoadFromMemFile(&file));
    EXPECT_EQ(q.nShadows, 12);
    EXPECT_EQ(q.nStrength, 100);
}

// ---------------------------------------------------------------------------
// The task in a chain

constexpr uint32_t kW = 48, kH = 36;

class CYuvSource : public CYuvSourceTask {
public:
    CYuvSource()
        : CYuvSourceTask(kW, kH, [](uint32_t x, uint32_t y, uint16_t& l, int16_t& u, int16_t& v) {
            const bool bSquare = x > 15 && x < 33 && y > 10 && y < 25;
            l = static_cast<uint16_t>((bSquare ? 40000 : 3000 + 700 * x) + ((x * 37 + y * 91) % 29) * 60);
            u = static_cast<int16_t>(bSquare ? 3000 : -800 + 40 * static_cast<int32_t>(y));
            v = static_cast<int16_t>(bSquare ? -2500 : 600);
        })
    {
    }
};

struct SChain {
    explicit SChain(const CTaskParamsMapping& params)
    {
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&map) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        map.SetParams(params);
    }
    ~SChain() { list.StopProcessing(); }
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // Changes the current record as the document does, with a change code.
    void Change(const std::function<void(CTaskParamsMapping&)>& fn, int32_t nCode, bool bRun = true)
    {
        CTaskParamsMapping p;
        map.SnapshotParams(&p);
        fn(p);
        ASSERT_TRUE(map.SetParams(p));
        if (bRun) {
            EXPECT_EQ(RunFrom(&map, nCode), TASK_RESULT_DONE);
        }
    }
    const CTaskParamsMapping& Current() { return static_cast<const CTaskParamsMapping&>(*map.m_pParams); }

    CYuvSource src;
    CTaskMapping map;
    CTasks list;
};

bool SameOutput(CTaskMapping& a, CTaskMapping& b)
{
    auto* pa = static_cast<CAImageYUV16*>(a.m_pOutput.get());
    auto* pb = static_cast<CAImageYUV16*>(b.m_pOutput.get());
    if (pa->IsEmpty() || pb->IsEmpty())
        return false;
    for (uint32_t y = 0; y < kH; ++y)
        if (std::memcmp(pa->m_pLuma->GetRow(y), pb->m_pLuma->GetRow(y), kW * 2) != 0
            || std::memcmp(pa->m_pChroma->GetRow(y), pb->m_pChroma->GetRow(y), kW * 4) != 0)
            return false;
    return true;
}

class ToneMappingTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

TEST_F(ToneMappingTaskTest, PartsBypassAndKind)
{
    SChain c { CTaskParamsMapping() };
    EXPECT_EQ(c.map.m_nKind, TASK_KIND_TONE_MAPPING);
    EXPECT_EQ(c.map.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_YUV16));
    EXPECT_TRUE(c.map.IsEnabled(0));
    EXPECT_TRUE(c.map.IsEnabled(1));
    EXPECT_FALSE(c.map.IsEnabled(2));
    EXPECT_FALSE(c.map.QueryBypassed());
    c.map.SetEnabled(1, false);
    EXPECT_FALSE(c.map.IsEnabled(1));
    EXPECT_TRUE(c.Current().m_bEnabled);
    c.Change(
        [](CTaskParamsMapping& p) {
            p.nStrength = 0;
            p.nShadows = 0;
            p.nLights = 0;
        },
        30, false);
    EXPECT_TRUE(c.map.QueryBypassed());
    c.Change([](CTaskParamsMapping& p) { p.bDetails = true, p.nLargeContrasts = 25; }, 30, false);
    EXPECT_FALSE(c.map.QueryBypassed());
}

TEST_F(ToneMappingTaskTest, DefaultRunAndStrengthChangeReuseTheCaches)
{
    SChain c { CTaskParamsMapping() };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.map.m_pfnLastRows, MapRowsMicrocontrastDenoised);
    const SToneMapEffectRuns& runs = c.map.m_images.m_runs;
    EXPECT_EQ(runs.nSurfaceBlur, 4); // three for the base image, one denoised
    EXPECT_EQ(runs.nSurfaceBlur2, 0);
    EXPECT_NE(c.map.m_nQuartile, -1);
    EXPECT_EQ(c.map.m_tables.m_nCurveBuilds, 1);
    auto* pOut = static_cast<CAImageYUV16*>(c.map.m_pOutput.get());
    EXPECT_EQ(pOut->GetWidth(true), kW);
    EXPECT_EQ(pOut->GetHeight(true), kH);

    // Strength: no surface blur, the gain and levels and the chroma table.
    c.Change([](CTaskParamsMapping& p) { p.nStrength = 150; }, 30);
    EXPECT_EQ(runs.nSurfaceBlur, 4);
    EXPECT_EQ(runs.nEdgeDetect, 2);
    EXPECT_EQ(c.map.m_tables.m_nCurveBuilds, 1);
    EXPECT_EQ(c.map.m_tables.m_nGainBuilds, 2);
    EXPECT_EQ(c.map.m_tables.m_nChromaBuilds, 2);
    SChain fresh { c.Current() };
    ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_TRUE(SameOutput(c.map, fresh.map));

    // Details on: the detail images only.
    c.Change([](CTaskParamsMapping& p) { p.nSmallContrasts = 100, p.bHighContrast = 0; }, 30);
    EXPECT_EQ(c.map.m_pfnLastRows, MapRowsBothDenoised);
    EXPECT_EQ(runs.nSurfaceBlur, 5);
    EXPECT_EQ(runs.nSurfaceBlur2, 1);
    EXPECT_EQ(runs.nHighPass, 1);
    // Noise reduction 0: no denoised luma, the plain pass.
    c.Change([](CTaskParamsMapping& p) { p.nNoiseReduction = 0; }, 4);
    EXPECT_EQ(c.map.m_pfnLastRows, MapRowsBoth);
    EXPECT_EQ(runs.nSurfaceBlur, 5);
    EXPECT_TRUE(c.map.m_images.m_imageDenoised.IsEmpty());
}

TEST_F(ToneMappingTaskTest, EdgeDetectionSwitchRebuildsOnlyItsBaseImage)
{
    CTaskParamsMapping params;
    params.nSmallContrasts = 50;
    SChain c { params };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    const SToneMapEffectRuns& runs = c.map.m_images.m_runs;
    const SToneMapEffectRuns before = runs;
    c.Change([](CTaskParamsMapping& p) { p.nEdgeDetection = 0; }, 0);
    // Three surface blurs and the edge blend of the new base image; the edge
    // map, the denoised luma and the detail images are kept.
    EXPECT_EQ(runs.nSurfaceBlur, before.nSurfaceBlur + 3);
    EXPECT_EQ(runs.nEdgeDetect, before.nEdgeDetect + 1);
    EXPECT_EQ(runs.nSurfaceBlur2, before.nSurfaceBlur2);
    EXPECT_EQ(runs.nHighPass, before.nHighPass);
    EXPECT_EQ(c.map.m_tables.m_nCurveBuilds, 1);
    EXPECT_FALSE(c.map.m_images.m_imageBase1.IsEmpty());
    // And back: the base image made earlier is reused.
    const SToneMapEffectRuns after = runs;
    c.Change([](CTaskParamsMapping& p) { p.nEdgeDetection = 1; }, 0);
    EXPECT_EQ(runs.nSurfaceBlur, after.nSurfaceBlur);
    EXPECT_EQ(runs.nEdgeDetect, after.nEdgeDetect);
    SChain fresh { c.Current() };
    ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_TRUE(SameOutput(c.map, fresh.map));
}

// A change made while the task stands at a given stage of its first run, as
// the document makes it: current record, then a restart with its code.
struct SAbsorbCase {
    const char* pName;
    int32_t nAtStage;
    int32_t nCode;
    std::function<void(CTaskParamsMapping&)> fnChange;
    // Expected runs of the single and two-result surface blurs and the high
    // pass in the whole pass.
    int32_t nSurfaceBlur, nSurfaceBlur2, nHighPass;
};

TEST_F(ToneMappingTaskTest, RestartCodesAbsorbedByARunningPass)
{
    CTaskParamsMapping params;
    params.nSmallContrasts = 75;
    params.nLargeContrasts = 50;
    const SAbsorbCase cases[] = {
        // Noise reduction during the base image: loop A makes the denoised
        // luma again for the new value (base 3, denoised 2, detail base 1).
        { "code 4 at stage 2", 2, 4, [](CTaskParamsMapping& p) { p.nNoiseReduction = 3; }, 6, 1, 1 },
        // Colour detection during the detail base: the bands are made again.
        { "code 13 at stage 11", 11, 13, [](CTaskParamsMapping& p) { p.bColorDetection = false; }, 5, 2, 1 },
        // Greater noise range during the denoised luma: the detail base is
        // made once, for the new value.
        { "code 11 at stage 4", 4, 11, [](CTaskParamsMapping& p) { p.bGreaterNoiseRange = true; }, 5, 1, 1 },
    };
    for (const SAbsorbCase& ac : cases) {
        SCOPED_TRACE(ac.pName);
        SChain c { params };
        bool bDone = false;
        int32_t nFinalPasses = 0;
        c.map.m_images.m_pfnOnStage = [&](int32_t nStage) {
            if (nStage == 30)
                ++nFinalPasses;
            if (bDone || nStage != ac.nAtStage)
                return;
            bDone = true;
            // The change comes from another thread, as from the window
            // thread: the processing thread holds the output's lock here.
            bool bStarted = false;
            CWorkerThread window([&] {
                CTaskParamsMapping p;
                c.map.SnapshotParams(&p);
                ac.fnChange(p);
                c.map.SetParams(p);
                // Taken over by the running pass (a restart would wait for
                // the pass, which waits for this change).
                bStarted = c.list.StartProcessing(&c.map, ac.nCode, ThreadPriority::Normal) != nullptr;
                return 0u;
            });
            window.Resume();
            window.Join();
            EXPECT_TRUE(bStarted);
        };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(bDone);
        EXPECT_EQ(nFinalPasses, 1);
        EXPECT_EQ(c.map.m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(c.map.IsUpToDate());
        const SToneMapEffectRuns& runs = c.map.m_images.m_runs;
        EXPECT_EQ(runs.nSurfaceBlur, ac.nSurfaceBlur);
        EXPECT_EQ(runs.nSurfaceBlur2, ac.nSurfaceBlur2);
        EXPECT_EQ(runs.nHighPass, ac.nHighPass);
        c.map.m_images.m_pfnOnStage = nullptr;
        SChain fresh { c.Current() };
        ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(SameOutput(c.map, fresh.map));
    }
}

TEST_F(ToneMappingTaskTest, ReleaseCacheOrderAndUpstreamRestart)
{
    CTaskParamsMapping params;
    params.nSmallContrasts = 50;
    SChain c { params };
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    c.Change([](CTaskParamsMapping& p) { p.nEdgeDetection = 0; }, 0);
    c.Change([](CTaskParamsMapping& p) { p.nEdgeDetection = 2; }, 0);
    CToneMapImages& im = c.map.m_images;
    std::vector<const CAImage*> order = { &im.m_imageEdges, nullptr, nullptr, &im.m_imageDenoised, &im.m_imageBase0,
        &im.m_imageBase2, &im.m_imageBase1, &im.m_imageDetail[0], &im.m_imageDetail[1] };
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(c.map.ReleaseCache(nullptr)) << i;
        if (i == 1)
            EXPECT_EQ(c.map.m_tables.GetToneLut(), nullptr);
        else if (i == 2)
            EXPECT_EQ(c.map.m_tables.GetChromaLut(), nullptr);
        else
            EXPECT_TRUE(order[i]->IsEmpty()) << i;
    }
    EXPECT_TRUE(im.m_imageDetail[2].IsEmpty());
    EXPECT_FALSE(c.map.ReleaseCache(nullptr));

    // A pass from the source drops the images and the quartile, not the
    // tables; a pass from the task itself keeps everything.
    c.map.m_nState = TASK_STATE_NOT_PROCESSED;
    ASSERT_EQ(c.RunFrom(&c.map, 0), TASK_RESULT_DONE);
    EXPECT_FALSE(im.m_imageBase2.IsEmpty());
    c.map.OnProcessingRestart(&c.map);
    EXPECT_FALSE(im.m_imageBase2.IsEmpty());
    c.map.OnProcessingRestart(&c.src);
    EXPECT_TRUE(im.m_imageBase2.IsEmpty());
    EXPECT_TRUE(im.m_imageEdges.IsEmpty());
    EXPECT_EQ(c.map.m_nQuartile, -1);
    EXPECT_EQ(c.map.m_tables.m_nKeyShadows, -999);
    EXPECT_NE(c.map.m_tables.GetToneLut(), nullptr);
}

TEST_F(ToneMappingTaskTest, StopDuringTheBaseImageIsMadeAgainNextRun)
{
    SChain c { CTaskParamsMapping() };
    bool bStopped = false;
    c.map.m_images.m_pfnOnStage = [&](int32_t nStage) {
        if (nStage == 3 && !bStopped) {
            bStopped = true;
            c.list.m_eventStop.SetEvent();
        }
    };
    EXPECT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_STOPPED);
    EXPECT_TRUE(c.map.m_images.m_imageBase1.IsEmpty());
    EXPECT_NE(c.map.m_nState, TASK_STATE_DONE);
    ASSERT_EQ(c.RunFrom(&c.map, 0), TASK_RESULT_DONE);
    EXPECT_FALSE(c.map.m_images.m_imageBase1.IsEmpty());
}

} // namespace
