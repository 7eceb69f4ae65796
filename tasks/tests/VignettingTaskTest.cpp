// The vignetting task: its record and project-file layout (older files
// without the enabled flag), when it is bypassed, the settings it hands to
// the effect, its planes, and its runs inside a task list.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/finish/CTaskVignetting.h"
#include "tasks/framework/CTasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace image_test;

namespace {

// ---------------------------------------------------------------------------
// Parameter record

std::vector<uint8_t> Encode(const std::vector<int32_t>& values)
{
    // Writes each value as one 32-bit field through Archive, in the order given, so a case can
    // spell out the stored record field by field and compare it with what Serialize writes back.
    Archive ar;
    for (int32_t v : values)
        ar << v;
    return ar.GetBytes();
}

// The five record fields in the order the current layout stores them (flag, amount, radius,
// sharpness, colour correction); one struct both sets up a record and states the expected result.
struct SValues {
    bool bEnabled;
    int32_t nAmount, nRadius, nSharpness, nColorCorrection;
};

// Sets all five fields, so a test starts from known values and not from the defaults.
void Assign(CTaskParamsVignetting& p, const SValues& v)
{
    p.m_bEnabled = v.bEnabled;
    p.m_nAmount = v.nAmount;
    p.m_nRadius = v.nRadius;
    p.m_nSharpness = v.nSharpness;
    p.m_nColorCorrection = v.nColorCorrection;
}

// Checks each field on its own, so a failure names the field that differs rather than just
// reporting the records unequal.
void ExpectValues(const CTaskParamsVignetting& p, const SValues& v)
{
    EXPECT_EQ(p.m_bEnabled, v.bEnabled);
    EXPECT_EQ(p.m_nAmount, v.nAmount);
    EXPECT_EQ(p.m_nRadius, v.nRadius);
    EXPECT_EQ(p.m_nSharpness, v.nSharpness);
    EXPECT_EQ(p.m_nColorCorrection, v.nColorCorrection);
}

TEST(VignettingParams, DefaultsCopyAndEquality)
{
    // The defaults are enabled, amount 0, radius 15, sharpness 50 and colour correction 50.
    const CTaskParamsVignetting def;
    ExpectValues(def, { true, 0, 15, 50, 50 });
    // Each change moves exactly one field off its default, by one step where it can, so IsEqual
    // must compare every field and CopyFrom must carry every field.
    const std::function<void(CTaskParamsVignetting&)> changes[] = {
        [](CTaskParamsVignetting& p) { p.m_bEnabled = false; },
        [](CTaskParamsVignetting& p) { p.m_nAmount = -1; },
        [](CTaskParamsVignetting& p) { p.m_nRadius = 16; },
        [](CTaskParamsVignetting& p) { p.m_nSharpness = 49; },
        [](CTaskParamsVignetting& p) { p.m_nColorCorrection = 0; },
    };
    for (const auto& fnChange : changes) {
        CTaskParamsVignetting changed;
        fnChange(changed);
        EXPECT_FALSE(changed.IsEqual(def));
        CTaskParamsVignetting copy;
        copy.CopyFrom(changed);
        EXPECT_TRUE(copy.IsEqual(changed));
    }
}

TEST(VignettingParams, ProjectFileLayoutAndOlderSchemas)
{
    struct SCase {
        const char* pName;
        uint32_t nSchema;
        bool bStartEnabled;
        std::vector<uint8_t> bytes;
        bool bOk;
        SValues expected;
    };
    // From schema 28 the flag is stored first; below that only four values are read and the flag
    // keeps whatever it held before loading, which is why the cases set bStartEnabled both ways.
    const SCase cases[] = {
        { "current schema: flag, amount, radius, sharpness, colour", 59, true, Encode({ 0, -40, 20, 70, 10 }), true,
            { false, -40, 20, 70, 10 } },
        { "schema 28 has the flag", 28, false, Encode({ 1, 35, 0, 100, 100 }), true, { true, 35, 0, 100, 100 } },
        // Older files hold the four values only; the flag stays as it was.
        { "schema 27 keeps a disabled flag", 27, false, Encode({ -60, 15, 50, 50 }), true, { false, -60, 15, 50, 50 } },
        { "schema 27 keeps an enabled flag", 27, true, Encode({ 80, 30, 40, 0 }), true, { true, 80, 30, 40, 0 } },
        { "schema 10 keeps a disabled flag", 10, false, Encode({ 5, 6, 7, 8 }), true, { false, 5, 6, 7, 8 } },
        { "truncated: unchanged", 59, true, Encode({ 1, -40, 20, 70 }), false, { true, 1, 2, 3, 4 } },
        { "truncated old file: unchanged", 27, false, Encode({ -40, 20, 70 }), false, { false, 1, 2, 3, 4 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CTaskParamsVignetting p;
        // The record starts at 1, 2, 3, 4 instead of the defaults, so a field a load fails to
        // touch is visible; both truncated cases expect exactly these values back.
        Assign(p, { c.bStartEnabled, 1, 2, 3, 4 });
        Archive in(c.bytes);
        in.SetObjectSchema(c.nSchema);
        p.Serialize(in);
        EXPECT_EQ(in.IsOk(), c.bOk);
        ExpectValues(p, c.expected);
        // Only loads that succeeded are written back; the equality below shows Serialize writes
        // the flag in schema 28 and later and leaves it out below 28.
        if (!c.bOk)
            continue;
        // Written back in the same schema, the bytes are the file's.
        Archive out;
        out.SetObjectSchema(c.nSchema);
        p.Serialize(out);
        EXPECT_EQ(out.GetBytes(), c.bytes);
    }
}

// ---------------------------------------------------------------------------
// Runs in a task list

constexpr uint32_t kW = 64, kH = 47;

// Luma runs from 20000 to 40000 in a pattern repeating every 41 steps of 7x + 3y, u rises with x
// and v falls with y; at (0,0) luma is 20000, leaving room for a corner to move either way.
void SourcePixel(uint32_t x, uint32_t y, uint16_t& l, int16_t& u, int16_t& v)
{
    l = static_cast<uint16_t>(20000 + 500 * ((x * 7 + y * 3) % 41));
    u = static_cast<int16_t>(-4000 + 120 * static_cast<int32_t>(x));
    v = static_cast<int16_t>(3000 - 110 * static_cast<int32_t>(y));
}

// A vignetting task that calls a hook when a run starts (processing
// thread).
class CHookedVignetting : public CTaskVignetting {
public:
    // Counts the call and runs the hook on the processing thread before the base Run, so a test
    // can stop the list or hand in a change just as the task starts work.
    int32_t Run(int32_t nStage) override
    {
        ++m_nRuns;
        if (m_pfnOnRun)
            m_pfnOnRun();
        return CTaskVignetting::Run(nStage);
    }
    std::function<void()> m_pfnOnRun;
    int m_nRuns = 0;
};

// Returns a record with the flag on; callers dereference the temporary straight into SetParams or
// the SChain constructor, and it lives until that full expression ends.
std::unique_ptr<CTaskParamsVignetting> Params(int32_t nAmount, int32_t nRadius, int32_t nSharpness, int32_t nColor)
{
    auto p = std::make_unique<CTaskParamsVignetting>();
    Assign(*p, { true, nAmount, nRadius, nSharpness, nColor });
    return p;
}

struct SChain {
    explicit SChain(const CTaskParamsVignetting& params, uint32_t nWidth = kW, uint32_t nHeight = kH)
        : src(nWidth, nHeight, SourcePixel)
    {
        // The source is added before the vignetting task, so it comes first in the list and feeds
        // it; the record is set only after both are initialised and added.
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&vignetting) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        vignetting.SetParams(params);
    }
    // Stops any pass before a member is destroyed; the list is declared last and would otherwise
    // be torn down first while a worker might still use the tasks.
    ~SChain() { list.StopProcessing(); }
    // A pass from pTask (the first task when null).
    int32_t Run(CTask* pTask = nullptr)
    {
        // Always starts at stage 0, waits for the worker and returns its exit code as a
        // TASK_RESULT value.
        CWorkerThread* pThread = list.StartProcessing(pTask, 0, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    const CTaskParamsVignetting& Current() { return static_cast<const CTaskParamsVignetting&>(*vignetting.m_pParams); }
    CAImageYUV16* Output() { return static_cast<CAImageYUV16*>(vignetting.m_pOutput.get()); }

    CYuvSourceTask src;
    CHookedVignetting vignetting;
    CTasks list;
};

// Hash of both planes of an image.
uint64_t HashYuv(const CAImageYUV16& image)
{
    // Folds both plane hashes into one number; the factor 31 keeps the two hashes from being
    // simply added together.
    return HashNominalRows(*image.m_pLuma) * 31 + HashNominalRows(*image.m_pChroma);
}

// The source vignetted by the effect itself with the given fields.
uint64_t ExpectedHash(int32_t nAmount, int32_t nRadius, int32_t nSharpness, int32_t nColor)
{
    // Builds a separate source of the fixed kW by kH size and runs it directly, outside any task
    // list, then applies the effect to its image in place; matching this hash shows the task hands
    // its four fields to the effect unchanged.
    CYuvSourceTask src { kW, kH, SourcePixel };
    src.Init();
    src.CreateOutput();
    EXPECT_EQ(src.Run(0), TASK_RESULT_DONE);
    CAImageEffectVignettingYUV effect;
    effect.nAmount = nAmount;
    effect.nRadius = nRadius;
    effect.nSharpness = nSharpness;
    effect.nColorCorrection = nColor;
    CAImageYUV16* pImage = src.Image();
    EXPECT_EQ(effect.Run(pImage, nullptr, nullptr, pImage, nullptr, false, true, 1), 1);
    return HashYuv(*pImage);
}

class VignettingTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

TEST_F(VignettingTaskTest, KindAndBypass)
{
    // Amount 0 with the flag on is one of the bypassed cases below; ReleaseCache returning false
    // shows this task keeps nothing to release.
    SChain c { *Params(0, 15, 50, 50) };
    EXPECT_EQ(c.vignetting.m_nKind, TASK_KIND_VIGNETTING);
    EXPECT_EQ(c.vignetting.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_YUV16));
    ASSERT_NE(c.Output(), nullptr);
    EXPECT_EQ(c.Output()->m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_YUV16));
    EXPECT_FALSE(c.vignetting.ReleaseCache(nullptr));
    struct SCase {
        bool bEnabled;
        int32_t nAmount;
        int32_t nRunMode;
        bool bBypassed;
    };
    // Interactively the task is bypassed when the flag is off or the amount is 0; in a preset
    // preview an amount of -50 is still applied.
    const SCase cases[] = {
        { true, 0, RUN_MODE_INTERACTIVE, true },
        { false, -50, RUN_MODE_INTERACTIVE, true },
        { true, -50, RUN_MODE_INTERACTIVE, false },
        { true, 1, RUN_MODE_INTERACTIVE, false },
        // Preset previews show the vignetting.
        { true, -50, RUN_MODE_PRESET_PREVIEW, false },
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.bEnabled << " " << k.nAmount << " " << k.nRunMode);
        auto p = Params(k.nAmount, 15, 50, 50);
        p->m_bEnabled = k.bEnabled;
        // The same task is reused across cases without a run; QueryBypassed reads only the current
        // record and m_nRunMode.
        c.vignetting.SetParams(*p);
        c.vignetting.m_nRunMode = k.nRunMode;
        EXPECT_EQ(c.vignetting.QueryBypassed(), k.bBypassed);
    }
}

TEST_F(VignettingTaskTest, SettingsReachTheEffect)
{
    struct SCase {
        int32_t nAmount, nRadius, nSharpness, nColor;
    };
    // The first row is the reference and each later row changes one field from it (the last
    // changes all four), so the final loop shows every field reaches the effect.
    const SCase cases[] = {
        { -60, 15, 50, 50 },
        { 70, 15, 50, 50 },
        { -60, 40, 50, 50 },
        { -60, 15, 90, 50 },
        { -60, 15, 50, 0 },
        { -100, 0, 0, 100 },
    };
    std::vector<uint64_t> hashes;
    for (const SCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.nAmount << " " << k.nRadius << " " << k.nSharpness << " " << k.nColor);
        SChain c { *Params(k.nAmount, k.nRadius, k.nSharpness, k.nColor) };
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        EXPECT_EQ(c.vignetting.GetProgressText(), "Vignetting");
        CAImageYUV16* pOut = c.Output();
        ASSERT_EQ(c.vignetting.GetOutputImage(), pOut);
        ASSERT_EQ(pOut->GetWidth(false), kW);
        ASSERT_EQ(pOut->GetHeight(false), kH);
        // Both planes are the output's own; the input is left as it was.
        EXPECT_EQ(pOut->m_pLuma, &pOut->m_luma);
        EXPECT_EQ(pOut->m_pChroma, &pOut->m_chroma);
        // The source pixel at (0,0) still equals SourcePixel, so the effect wrote into the
        // output's own planes and not into the input.
        uint16_t l = 0;
        int16_t u = 0, v = 0;
        SourcePixel(0, 0, l, u, v);
        EXPECT_EQ(ReadPixel(*c.src.Image(), 0, 0), (Px { l, u, v }));
        const uint64_t h = HashYuv(*pOut);
        EXPECT_EQ(h, ExpectedHash(k.nAmount, k.nRadius, k.nSharpness, k.nColor));
        hashes.push_back(h);
        // The corners move the way the amount says.
        const int32_t nCorner = ReadPixel(*pOut, 0, 0)[0];
        if (k.nAmount < 0)
            EXPECT_LT(nCorner, static_cast<int32_t>(l));
        else
            EXPECT_GT(nCorner, static_cast<int32_t>(l));
    }
    // Every setting changes the picture.
    for (size_t i = 1; i < hashes.size(); ++i)
        EXPECT_NE(hashes[i], hashes[0]) << i;
}

TEST_F(VignettingTaskTest, SamePixelsWithAnyNumberOfBandsAndTinyImages)
{
    const uint64_t nExpected = ExpectedHash(-45, 20, 60, 70);
    // kH is 47, which no count above 1 divides evenly, so with 3, 7 and 32 workers the band edges
    // fall in different rows each time and the hash must still match.
    for (int32_t nThreads : { 1, 3, 7, 32 }) {
        SCOPED_TRACE(nThreads);
        g_app.nWorkerThreads = nThreads;
        SChain c { *Params(-45, 20, 60, 70) };
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        EXPECT_EQ(HashYuv(*c.Output()), nExpected);
    }
    // A single pixel has no corners: it comes out as it went in.
    SChain one { *Params(-100, 0, 50, 100), 1, 1 };
    ASSERT_EQ(one.Run(), TASK_RESULT_DONE);
    EXPECT_EQ(ReadPixel(*one.Output(), 0, 0), ReadPixel(*one.src.Image(), 0, 0));
}

TEST_F(VignettingTaskTest, StopThenChangeDuringARun)
{
    SChain c { *Params(-45, 20, 60, 70) };
    // Setting the stop event as Run begins ends the pass with TASK_RESULT_STOPPED, leaving the
    // task not done.
    c.vignetting.m_pfnOnRun = [&] { c.list.m_eventStop.SetEvent(); };
    EXPECT_EQ(c.Run(), TASK_RESULT_STOPPED);
    EXPECT_NE(c.vignetting.m_nState, TASK_STATE_DONE);

    // A change handed to the running pass (from another thread, as from the
    // window thread) ends in the output of the new settings.
    bool bDone = false;
    // bDone lets only the first call hand in a change, so the restarted pass's own Run does not
    // start another one; the window thread's StartProcessing is taken over by the running pass,
    // which is why joining it here does not block.
    c.vignetting.m_pfnOnRun = [&] {
        if (bDone)
            return;
        bDone = true;
        bool bStarted = false;
        CWorkerThread window([&] {
            c.vignetting.SetParams(*Params(55, 10, 30, 20));
            bStarted = c.list.StartProcessing(&c.vignetting, 1, ThreadPriority::Normal) != nullptr;
            return 0u;
        });
        window.Resume();
        window.Join();
        EXPECT_TRUE(bStarted);
    };
    ASSERT_EQ(c.Run(&c.vignetting), TASK_RESULT_DONE);
    EXPECT_TRUE(bDone);
    EXPECT_TRUE(c.vignetting.IsUpToDate());
    EXPECT_EQ(c.vignetting.m_nState, TASK_STATE_DONE);
    // The output matches the effect run with the new fields, so the pass restarted with code 1
    // used the record set from the other thread.
    EXPECT_EQ(HashYuv(*c.Output()), ExpectedHash(55, 10, 30, 20));
}

} // namespace
