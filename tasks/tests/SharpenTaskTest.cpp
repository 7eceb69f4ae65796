// The sharpen task: its record and project-file layout, when it is bypassed
// (preset previews included), the blur settings it hands to the unsharp
// mask, its planes and lock, its work buffer, and its runs inside a task
// list.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/finish/CTaskSharpen.h"
#include "tasks/framework/CTasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace image_test;

namespace {

// ---------------------------------------------------------------------------
// Parameter record

std::vector<uint8_t> Encode(const std::vector<int32_t>& values)
{
    // Each value goes through the archive's int32 writer in order, so the bytes are what Serialize
    // reads back as one int32 field per value.
    Archive ar;
    for (int32_t v : values)
        ar << v;
    return ar.GetBytes();
}

// The four settings of CTaskParamsSharpen, set and compared field by field.
struct SValues {
    bool bEnabled;
    int32_t nRadius, nThreshold, nAmount;
};

// Sets all four fields, so a read that fails can be seen to leave every one of them as it was.
void Assign(CTaskParamsSharpen& p, const SValues& v)
{
    p.m_bEnabled = v.bEnabled;
    p.m_nRadius = v.nRadius;
    p.m_nThreshold = v.nThreshold;
    p.m_nAmount = v.nAmount;
}

void ExpectValues(const CTaskParamsSharpen& p, const SValues& v)
{
    EXPECT_EQ(p.m_bEnabled, v.bEnabled);
    EXPECT_EQ(p.m_nRadius, v.nRadius);
    EXPECT_EQ(p.m_nThreshold, v.nThreshold);
    EXPECT_EQ(p.m_nAmount, v.nAmount);
}

// The defaults are enabled, radius 4, threshold 6 and amount 0. A change to any single field must
// break IsEqual, and CopyFrom must carry that field over.
TEST(SharpenParams, DefaultsCopyAndEquality)
{
    const CTaskParamsSharpen def;
    ExpectValues(def, { true, 4, 6, 0 });
    const std::function<void(CTaskParamsSharpen&)> changes[] = {
        [](CTaskParamsSharpen& p) { p.m_bEnabled = false; },
        [](CTaskParamsSharpen& p) { p.m_nRadius = 5; },
        [](CTaskParamsSharpen& p) { p.m_nThreshold = 7; },
        [](CTaskParamsSharpen& p) { p.m_nAmount = 1; },
    };
    // Each change starts from a fresh default, so only one field differs from def at a time.
    for (const auto& fnChange : changes) {
        CTaskParamsSharpen changed;
        fnChange(changed);
        EXPECT_FALSE(changed.IsEqual(def));
        CTaskParamsSharpen copy;
        copy.CopyFrom(changed);
        EXPECT_TRUE(copy.IsEqual(changed));
    }
}

TEST(SharpenParams, ProjectFileLayout)
{
    struct SCase {
        const char* pName;
        uint32_t nSchema;
        std::vector<uint8_t> bytes;
        bool bOk;
        SValues expected;
    };
    // These values differ from the defaults and from every case, so a field that a read left
    // untouched shows up as one of them.
    const SValues start { false, 1, 2, 3 };
    // Schemas 59 and 20 store flag, radius, threshold and amount. Schema 16 stores no flag, and
    // reading it leaves the task enabled. Three fields at schema 59 leave the archive not ok, and
    // all four fields keep their start values.
    const SCase cases[] = {
        { "current schema: flag, radius, threshold, amount", 59, Encode({ 1, 12, 3, 150 }), true,
            { true, 12, 3, 150 } },
        { "schema 20", 20, Encode({ 0, 0, 0, 80 }), true, { false, 0, 0, 80 } },
        { "schema 16 has no flag: enabled", 16, Encode({ 9, 8, 7 }), true, { true, 9, 8, 7 } },
        { "truncated: unchanged", 59, Encode({ 1, 12, 3 }), false, start },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CTaskParamsSharpen p;
        Assign(p, start);
        Archive in(c.bytes);
        in.SetObjectSchema(c.nSchema);
        p.Serialize(in);
        EXPECT_EQ(in.IsOk(), c.bOk);
        ExpectValues(p, c.expected);
        // Failed reads, and schemas of 16 and below whose bytes hold no flag, are not written
        // back. Every other case must write, byte for byte, the bytes it read.
        if (!c.bOk || c.nSchema <= 16)
            continue;
        Archive out;
        out.SetObjectSchema(c.nSchema);
        p.Serialize(out);
        EXPECT_EQ(out.GetBytes(), c.bytes);
    }
}

// ---------------------------------------------------------------------------
// Runs in a task list

constexpr uint32_t kW = 61, kH = 43;

// Luma is 42000 in the block x 21..41, y 13..29, and a ramp of 9000 + 300x elsewhere, plus a
// texture of up to 22 * 90 = 1980. At x = 60 that gives 27000 + 1980, well inside 16 bits. u runs
// from -3000 to 2820 and v from 2500 down to -2246.
void SourcePixel(uint32_t x, uint32_t y, uint16_t& l, int16_t& u, int16_t& v)
{
    // Steps and a fine texture for the mask to work on; chroma that varies.
    const bool bBlock = x > 20 && x < 42 && y > 12 && y < 30;
    l = static_cast<uint16_t>((bBlock ? 42000 : 9000 + 300 * x) + ((x * 37 + y * 91) % 23) * 90);
    u = static_cast<int16_t>(-3000 + 97 * static_cast<int32_t>(x));
    v = static_cast<int16_t>(2500 - 113 * static_cast<int32_t>(y));
}

// A sharpen task that calls a hook when a run starts (processing thread).
class CHookedSharpen : public CTaskSharpen {
public:
    // Counts every call and runs the hook before the real work, on the processing thread. A bypass
    // shows up as no count, and a hook can stop the pass or change settings inside it.
    int32_t Run(int32_t nStage) override
    {
        ++m_nRuns;
        if (m_pfnOnRun)
            m_pfnOnRun();
        return CTaskSharpen::Run(nStage);
    }
    std::function<void()> m_pfnOnRun;
    int m_nRuns = 0;
};

// m_bEnabled keeps its default, which the defaults test shows is true.
std::unique_ptr<CTaskParamsSharpen> Params(int32_t nRadius, int32_t nThreshold, int32_t nAmount)
{
    auto p = std::make_unique<CTaskParamsSharpen>();
    p->m_nRadius = nRadius;
    p->m_nThreshold = nThreshold;
    p->m_nAmount = nAmount;
    return p;
}

struct SChain {
    // Each task gets Init and CreateOutput before it joins the list, source first. The settings
    // are set once the sharpen task is in the list.
    explicit SChain(const CTaskParamsSharpen& params)
    {
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&sharpen) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        sharpen.SetParams(params);
    }
    // The body runs before the members are destroyed, so processing stops while the list and both
    // tasks still live.
    ~SChain() { list.StopProcessing(); }
    // A pass from pTask (the first task when null).
    int32_t Run(CTask* pTask = nullptr)
    {
        // Joining makes the pass synchronous. The thread's exit code is the task result, such as
        // TASK_RESULT_DONE or TASK_RESULT_STOPPED.
        CWorkerThread* pThread = list.StartProcessing(pTask, 0, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // Used to start a second chain with exactly the settings the first one holds.
    const CTaskParamsSharpen& Current() { return static_cast<const CTaskParamsSharpen&>(*sharpen.m_pParams); }
    CAImageYUV16* Output() { return static_cast<CAImageYUV16*>(sharpen.m_pOutput.get()); }

    CYuvSourceTask src { kW, kH, SourcePixel };
    CHookedSharpen sharpen;
    CTasks list;
};

// The source's luma sharpened by the effect itself with the given settings.
uint64_t ExpectedLumaHash(float fSigma, int32_t nThreshold, int32_t nAmount)
{
    // Runs the source outside any list and applies the effect straight to its luma. The task's
    // output luma must match this hash bit for bit, so only the settings it hands on decide the
    // result.
    CYuvSourceTask src { kW, kH, SourcePixel };
    src.Init();
    src.CreateOutput();
    EXPECT_EQ(src.Run(0), TASK_RESULT_DONE);
    CAImageGrayScale16 dst;
    EXPECT_TRUE(dst.Allocate(kW, kH));
    CAImageEffectSharpen effect;
    effect.m_fSigma = fSigma;
    effect.m_nThreshold = nThreshold;
    effect.m_nAmount = nAmount;
    EXPECT_EQ(effect.Run(src.Image()->m_pLuma, nullptr, nullptr, &dst, nullptr, false, true, 1), 1);
    return HashNominalRows(dst);
}

// Two worker threads, so a run in a chain is split into bands unless a test sets another count.
class SharpenTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

// The task is bypassed when the amount is 0, when it is disabled, or in a preset preview. A
// negative amount and batch mode still sharpen. Inside a list the list's run mode counts; alone,
// the task's own m_nRunMode counts.
TEST_F(SharpenTaskTest, KindAndBypass)
{
    SChain c { *Params(4, 6, 0) };
    EXPECT_EQ(c.sharpen.m_nKind, TASK_KIND_SHARPEN);
    EXPECT_EQ(c.sharpen.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_YUV16));
    ASSERT_NE(c.Output(), nullptr);
    EXPECT_EQ(c.Output()->m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_YUV16));

    struct SCase {
        bool bEnabled;
        int32_t nAmount;
        int32_t nRunMode;
        bool bBypassed;
    };
    const SCase cases[] = {
        { true, 0, RUN_MODE_INTERACTIVE, true },
        { true, 50, RUN_MODE_INTERACTIVE, false },
        { true, -50, RUN_MODE_INTERACTIVE, false },
        { false, 50, RUN_MODE_INTERACTIVE, true },
        { true, 50, RUN_MODE_PRESET_PREVIEW, true },
        { true, 50, RUN_MODE_BATCH, false },
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.bEnabled << " " << k.nAmount << " " << k.nRunMode);
        auto p = Params(4, 6, k.nAmount);
        p->m_bEnabled = k.bEnabled;
        c.sharpen.SetParams(*p);
        c.list.m_nRunMode = k.nRunMode;
        EXPECT_EQ(c.sharpen.QueryBypassed(), k.bBypassed);
    }
    // Outside a list, the task's own run mode.
    CTaskSharpen alone;
    alone.Init();
    alone.SetParams(*Params(4, 6, 50));
    EXPECT_FALSE(alone.QueryBypassed());
    alone.m_nRunMode = RUN_MODE_PRESET_PREVIEW;
    EXPECT_TRUE(alone.QueryBypassed());
}

// In a preset preview Run is never called, and the task's output image is the source's output
// passed through. The same settings in an interactive pass run once and change the luma.
TEST_F(SharpenTaskTest, PresetPreviewNeverSharpens)
{
    SChain c { *Params(10, 0, 200) };
    c.list.m_nRunMode = RUN_MODE_PRESET_PREVIEW;
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    EXPECT_EQ(c.sharpen.m_nRuns, 0);
    EXPECT_EQ(c.sharpen.GetOutputImage(), c.src.m_pOutput.get());
    // The same settings sharpen in an interactive pass.
    SChain interactive { c.Current() };
    ASSERT_EQ(interactive.Run(), TASK_RESULT_DONE);
    EXPECT_EQ(interactive.sharpen.m_nRuns, 1);
    EXPECT_EQ(interactive.sharpen.GetOutputImage(), interactive.sharpen.m_pOutput.get());
    EXPECT_NE(HashNominalRows(*interactive.Output()->m_pLuma), HashNominalRows(*c.src.Image()->m_pLuma));
}

TEST_F(SharpenTaskTest, SettingsReachTheUnsharpMask)
{
    struct SCase {
        int32_t nRadius, nThreshold, nAmount;
        // What the effect must be given.
        float fSigma;
        int32_t nEffectThreshold;
        bool bUnchanged;
    };
    // Traced from the cases: sigma is radius / 10 (4 gives 0.4, 23 gives 2.3), and radius 0 or
    // below gives 0.1. The threshold is multiplied by 256 (6 gives 1536, 60 gives 15360).
    // INT32_MAX stays INT32_MAX and does not overflow. The amount passes through unchanged.
    const SCase cases[] = {
        { 4, 6, 100, 0.4f, 1536, false },
        { 15, 0, 250, 1.5f, 0, false },
        // The threshold is in 8-bit levels: 60 levels hold back most of the
        // texture that 60 units would not.
        { 15, 60, 250, 1.5f, 15360, false },
        { 23, 3, -40, 2.3f, 768, false },
        // Radius 0 (and below) blurs by 0.1 pixel: too small to blur, so
        // the luma comes out as it went in.
        { 0, 6, 500, 0.1f, 1536, true },
        { -7, 6, 500, 0.1f, 1536, true },
        // A threshold a damaged file can hold stays defined (and no
        // difference reaches it).
        { 15, std::numeric_limits<int32_t>::max(), 250, 1.5f, std::numeric_limits<int32_t>::max(), true },
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.nRadius << " " << k.nThreshold << " " << k.nAmount);
        SChain c { *Params(k.nRadius, k.nThreshold, k.nAmount) };
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        EXPECT_EQ(c.sharpen.GetProgressText(), "Sharpening");
        EXPECT_EQ(c.sharpen.m_effect.m_fSigma, k.fSigma);
        EXPECT_EQ(c.sharpen.m_effect.m_nThreshold, k.nEffectThreshold);
        EXPECT_EQ(c.sharpen.m_effect.m_nAmount, k.nAmount);
        CAImageYUV16* pOut = c.Output();
        ASSERT_EQ(pOut->GetWidth(false), kW);
        ASSERT_EQ(pOut->GetHeight(false), kH);
        // Equality with the effect's own run shows that splitting the work into bands changes
        // nothing.
        EXPECT_EQ(HashNominalRows(*pOut->m_pLuma), ExpectedLumaHash(k.fSigma, k.nEffectThreshold, k.nAmount));
        if (k.bUnchanged)
            EXPECT_EQ(HashNominalRows(*pOut->m_pLuma), HashNominalRows(*c.src.Image()->m_pLuma));
        else
            EXPECT_NE(HashNominalRows(*pOut->m_pLuma), HashNominalRows(*c.src.Image()->m_pLuma));
    }
    // The threshold's scale matters: 60 levels and 60 units differ.
    EXPECT_NE(ExpectedLumaHash(1.5f, 15360, 250), ExpectedLumaHash(1.5f, 60, 250));
}

// The output owns its luma plane (m_pLuma points at its own m_luma), while m_pChroma points at the
// source's chroma and its own m_chroma stays empty.
TEST_F(SharpenTaskTest, OwnLumaSharedChromaAndLumaLock)
{
    SChain c { *Params(8, 2, 120) };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    CAImageYUV16* pOut = c.Output();
    CAImageYUV16* pIn = c.src.Image();
    EXPECT_EQ(pOut->m_pLuma, &pOut->m_luma);
    EXPECT_EQ(pOut->m_pChroma, pIn->m_pChroma);
    EXPECT_TRUE(pOut->m_chroma.IsEmpty());
    // The chroma reads through unchanged.
    EXPECT_EQ(ReadPixel(*pOut, 30, 20)[1], ReadPixel(*pIn, 30, 20)[1]);
    // The output's lock covers its luma plane only.
    SImageLock* pLock = c.sharpen.LockOutput();
    ASSERT_NE(pLock, nullptr);
    // The first mutex is the output luma's. The second is not the source chroma's, so holding this
    // lock never blocks the source's chroma.
    EXPECT_EQ(pLock->pMutex[0], &pOut->m_pLuma->m_mutex);
    EXPECT_NE(pLock->pMutex[1], &pIn->m_pChroma->m_mutex);
    ReleaseImageLock(pLock);
    // The work buffer is freed after each run.
    EXPECT_EQ(c.sharpen.m_effect.m_pBuffer, nullptr);
}

// ReleaseCache reports whether it freed anything: false with no buffer, true after an effect run
// has left one, and false again once it is freed.
TEST_F(SharpenTaskTest, ReleaseCacheFreesTheWorkBuffer)
{
    CTaskSharpen task;
    task.Init();
    EXPECT_FALSE(task.ReleaseCache(nullptr));
    CAImageGrayScale16 image;
    ASSERT_TRUE(image.Allocate(20, 10));
    task.m_effect.m_fSigma = 2.0f;
    ASSERT_EQ(task.m_effect.Run(&image, nullptr, nullptr, &image, nullptr, false, true, 1), 1);
    ASSERT_NE(task.m_effect.m_pBuffer, nullptr);
    EXPECT_TRUE(task.ReleaseCache(nullptr));
    EXPECT_EQ(task.m_effect.m_pBuffer, nullptr);
    EXPECT_FALSE(task.ReleaseCache(nullptr));
}

TEST_F(SharpenTaskTest, SameLumaWithAnyNumberOfBands)
{
    // Radius 12 and threshold 2 map to sigma 1.2 and threshold 512. Worker counts of 1, 3, 7 and
    // 32 must all give this same hash.
    const uint64_t nExpected = ExpectedLumaHash(1.2f, 512, 180);
    for (int32_t nThreads : { 1, 3, 7, 32 }) {
        SCOPED_TRACE(nThreads);
        g_app.nWorkerThreads = nThreads;
        SChain c { *Params(12, 2, 180) };
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        EXPECT_EQ(HashNominalRows(*c.Output()->m_pLuma), nExpected);
    }
}

TEST_F(SharpenTaskTest, StopThenChangeDuringARun)
{
    SChain c { *Params(12, 2, 180) };
    // Setting the stop event as the run starts ends the pass as stopped, and the task is not left
    // marked done.
    c.sharpen.m_pfnOnRun = [&] { c.list.m_eventStop.SetEvent(); };
    EXPECT_EQ(c.Run(), TASK_RESULT_STOPPED);
    EXPECT_NE(c.sharpen.m_nState, TASK_STATE_DONE);

    // A change handed to the running pass (from another thread, as from the
    // window thread) ends in the output of the new settings.
    bool bDone = false;
    // bDone lets the hook act only on the first run, so the restarted run does not start yet
    // another change.
    c.sharpen.m_pfnOnRun = [&] {
        if (bDone)
            return;
        bDone = true;
        bool bStarted = false;
        // The change comes from a separate thread, as from the window thread. The hook waits for
        // that thread, so settings 25, 1, 90 and a restart with code 1 are handed in while the
        // first run is still inside Run.
        CWorkerThread window([&] {
            c.sharpen.SetParams(*Params(25, 1, 90));
            bStarted = c.list.StartProcessing(&c.sharpen, 1, ThreadPriority::Normal) != nullptr;
            return 0u;
        });
        window.Resume();
        window.Join();
        EXPECT_TRUE(bStarted);
    };
    ASSERT_EQ(c.Run(&c.sharpen), TASK_RESULT_DONE);
    EXPECT_TRUE(bDone);
    EXPECT_TRUE(c.sharpen.IsUpToDate());
    EXPECT_EQ(c.sharpen.m_nState, TASK_STATE_DONE);
    // Radius 25 and threshold 1 map to sigma 2.5 and threshold 256, so the output is that of the
    // new settings and not the old ones.
    EXPECT_EQ(HashNominalRows(*c.Output()->m_pLuma), ExpectedLumaHash(2.5f, 256, 90));
}

} // namespace
