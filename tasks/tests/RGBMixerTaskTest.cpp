// The luminance mixer: its record and project-file layout, exact pixels of
// the mixing, the colour it keeps, when it is bypassed, and its runs inside a
// task list (sizes, bands, stop, a change taken in by a running pass).

#include "image/colour/ColorMath.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/colour/CTaskRGBMixer.h"
#include "tasks/framework/CTasks.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    Archive ar;
    for (int32_t v : values)
        ar << v;
    return ar.GetBytes();
}

// The stored fields of a record.
struct SValues {
    bool bEnabled;
    int32_t r, g, b, nLevel, nReserved;
};

// Sets all six stored fields, the reserved one too, so each layout case starts from a record that
// differs in every field from the defaults (enabled, 30, 59, 11, level 50, reserved 0); a field
// the reader skips then keeps a visible start value.
void Assign(CTaskParamsRGBMixer& p, const SValues& v)
{
    p.m_bEnabled = v.bEnabled;
    p.m_nRed = v.r;
    p.m_nGreen = v.g;
    p.m_nBlue = v.b;
    p.m_nLevel = v.nLevel;
    p.m_nReserved = v.nReserved;
}

// Checks the reserved field as well, because IsEqual does not compare it, as the "reserved" case
// in DefaultsCopyAndEquality shows.
void ExpectValues(const CTaskParamsRGBMixer& p, const SValues& v)
{
    EXPECT_EQ(p.m_bEnabled, v.bEnabled);
    EXPECT_EQ(p.m_nRed, v.r);
    EXPECT_EQ(p.m_nGreen, v.g);
    EXPECT_EQ(p.m_nBlue, v.b);
    EXPECT_EQ(p.m_nLevel, v.nLevel);
    EXPECT_EQ(p.m_nReserved, v.nReserved);
}

TEST(RGBMixerParams, DefaultsCopyAndEquality)
{
    const CTaskParamsRGBMixer def;
    EXPECT_TRUE(def.m_bEnabled);
    EXPECT_EQ(def.m_nReserved, 0);
    EXPECT_EQ(def.m_nLevel, 50);
    EXPECT_EQ(def.m_nRed, 30);
    EXPECT_EQ(def.m_nGreen, 59);
    EXPECT_EQ(def.m_nBlue, 11);

    struct SCase {
        const char* pName;
        std::function<void(CTaskParamsRGBMixer&)> fnChange;
        bool bCompared;
    };
    // Each case moves one field a single step from the default; bCompared says whether IsEqual
    // must notice the step.
    const SCase cases[] = {
        { "enabled", [](CTaskParamsRGBMixer& p) { p.m_bEnabled = false; }, true },
        { "level", [](CTaskParamsRGBMixer& p) { p.m_nLevel = 51; }, true },
        { "red", [](CTaskParamsRGBMixer& p) { p.m_nRed = 31; }, true },
        { "green", [](CTaskParamsRGBMixer& p) { p.m_nGreen = 58; }, true },
        { "blue", [](CTaskParamsRGBMixer& p) { p.m_nBlue = 12; }, true },
        { "reserved", [](CTaskParamsRGBMixer& p) { p.m_nReserved = 9; }, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CTaskParamsRGBMixer changed;
        c.fnChange(changed);
        // A changed record must compare unequal exactly when bCompared is set, so a reserved value
        // of 9 still compares equal to the default.
        EXPECT_EQ(!changed.IsEqual(def), c.bCompared);
        // CopyFrom carries every stored field, the reserved value too (a
        // record read from a file is taken over with it).
        CTaskParamsRGBMixer copy;
        // Starting the copy at 77 shows that CopyFrom overwrites the reserved field; for the
        // "reserved" case 9 must arrive, for the others the default 0.
        copy.m_nReserved = 77;
        copy.CopyFrom(changed);
        EXPECT_TRUE(copy.IsEqual(changed));
        // Needed beside IsEqual, which would pass even if the reserved value were left at 77.
        EXPECT_EQ(copy.m_nReserved, changed.m_nReserved);
    }
}

TEST(RGBMixerParams, ProjectFileLayout)
{
    struct SCase {
        const char* pName;
        uint32_t nSchema;
        std::vector<uint8_t> bytes;
        bool bOk;
        SValues expected;
    };
    // The record loaded into starts disabled with (1, 2, 3, 4, 5).
    const SValues start { false, 1, 2, 3, 4, 5 };
    std::vector<SCase> cases;
    // At schema 59 the flag is a whole 32-bit word (1 or 0), followed by red, green, blue, level
    // and the reserved value, six words in all.
    cases.push_back({ "current schema: flag, red, green, blue, level, reserved", 59,
        Encode({ 1, 100, -20, 7, 65, 123 }), true, SValues { true, 100, -20, 7, 65, 123 } });
    cases.push_back({ "schema 28", 28, Encode({ 0, 40, 40, 20, 50, 0 }), true, SValues { false, 40, 40, 20, 50, 0 } });
    // Five words and no flag at schema 16; the record comes out enabled even though it started
    // disabled.
    cases.push_back({ "schema 16 has no flag: enabled", 16, Encode({ 100, 0, 0, 10, 3 }), true,
        SValues { true, 100, 0, 0, 10, 3 } });
    // A read that fails part way, here after five of six words, leaves every field at its start
    // value rather than taking the words it did get.
    cases.push_back({ "truncated: unchanged", 59, Encode({ 1, 100, 0, 0, 10 }), false, start });
    cases.push_back({ "empty: unchanged", 59, {}, false, start });
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CTaskParamsRGBMixer p;
        Assign(p, start);
        Archive in(c.bytes);
        in.SetObjectSchema(c.nSchema);
        p.Serialize(in);
        EXPECT_EQ(in.IsOk(), c.bOk);
        ExpectValues(p, c.expected);
        // Failed reads have nothing to write back, and schema 16 and older are only checked as
        // read.
        if (!c.bOk || c.nSchema <= 16)
            continue;
        // Written back in the same schema, the bytes are the file's.
        Archive out;
        out.SetObjectSchema(c.nSchema);
        p.Serialize(out);
        EXPECT_EQ(out.GetBytes(), c.bytes);
    }
    // The undo form keeps the reserved value too.
    const SValues values { true, 12, 34, 56, 78, -9 };
    CTaskParamsRGBMixer a;
    Assign(a, values);
    // The undo path goes through CMemFile rather than Archive; reserved -9 must survive the round
    // trip like the other fields.
    CMemFile file;
    ASSERT_TRUE(a.StoreToMemFile(&file));
    CTaskParamsRGBMixer b;
    ASSERT_TRUE(b.LoadFromMemFile(&file));
    ExpectValues(b, values);
}

// ---------------------------------------------------------------------------
// Pixels

TEST(RGBMixerPixels, ExactValues)
{
    struct SCase {
        int32_t w[3];
        uint16_t in[3];
        uint16_t out[3];
    };
    // Extreme weights check that the weight arithmetic neither wraps nor overflows; the pixels
    // still clamp into 0 to 65535.
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const SCase cases[] = {
        // Weights 76, 151 and 28 of 256: not the identity, even on white.
        { { 30, 59, 11 }, { 40000, 20000, 5000 }, { 40009, 19932, 4871 } },
        { { 30, 59, 11 }, { 65535, 65535, 65535 }, { 65280, 65279, 65280 } },
        { { 100, 0, 0 }, { 40000, 20000, 5000 }, { 55791, 35714, 20653 } },
        // Negative results clamp at 0.
        { { 100, 0, 0 }, { 1000, 30000, 60000 }, { 0, 6271, 36391 } },
        { { 0, 0, 100 }, { 50000, 10000, 200 }, { 29471, 0, 0 } },
        { { 50, 50, 50 }, { 30000, 30000, 30000 }, { 45000, 45000, 45000 } },
        // Negative weights: truncation toward zero (-20 -> -51).
        { { -20, 120, 0 }, { 12345, 23456, 34567 }, { 16578, 27734, 38886 } },
        { { 200, -50, 33 }, { 60000, 100, 32000 }, { 65535, 65535, 65535 } },
        { { 0, 0, 0 }, { 65535, 0, 0 }, { 46118, 0, 0 } },
        { { 33, 33, 33 }, { 0, 0, 0 }, { 0, 0, 0 } },
        // Weights a damaged file can hold: defined, clamped results.
        { { kMax, 0, 0 }, { 1, 0, 0 }, { 65535, 65535, 65535 } },
        { { kMin, 0, 0 }, { 1, 2, 3 }, { 0, 0, 0 } },
        { { kMax, kMax, kMax }, { 65535, 65535, 65535 }, { 65535, 65535, 65535 } },
        { { kMin, kMin, kMin }, { 65535, 65535, 65535 }, { 0, 0, 0 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w[0] << " " << c.w[1] << " " << c.w[2] << " on " << c.in[0] << " "
                                        << c.in[1] << " " << c.in[2]);
        uint16_t r = 0, g = 0, b = 0;
        // MakeMixerWeights turns percentages into parts of 256, truncated: 30, 59 and 11 give 76,
        // 151 and 28, which sum to 255, so white comes out near 65280 rather than 65535.
        MixPixel(MakeMixerWeights(c.w[0], c.w[1], c.w[2]), c.in[0], c.in[1], c.in[2], &r, &g, &b);
        EXPECT_EQ(r, c.out[0]);
        EXPECT_EQ(g, c.out[1]);
        EXPECT_EQ(b, c.out[2]);
    }
}

// ---------------------------------------------------------------------------
// Runs in a task list

constexpr uint32_t kW = 67, kH = 45;

Px SourcePixel(uint32_t x, uint32_t y)
{
    // A fixed pattern that differs from pixel to pixel: red runs from 2000 to 61999, green from 0
    // to 49999 and blue over the full 0 to 65535, so some pixels reach the clamps and many stay
    // clear of them.
    return { static_cast<int32_t>((x * 977 + y * 131) % 60000 + 2000),
        static_cast<int32_t>((x * 313 + y * 1571) % 50000), static_cast<int32_t>((x * 29 + y * 2389 + 7000) % 65536) };
}

// The first task: a 16-bit RGB image of the pattern above, optionally with
// a border of nBorder rows above and below the nominal rows (which hold
// the pattern) and extra columns on the right, as a panorama input has.
class CRgbSource : public CTask {
public:
    explicit CRgbSource(uint32_t nBorder = 0)
        : m_nBorder(nBorder)
    {
    }
    bool IsBypassed() override { return false; }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override
    {
        const uint32_t b = m_nBorder;
        // Frees the previous data so that a second pass allocates a fresh image.
        m_pOutput->FreeData();
        // With border b the image is kW+2b by kH+4b; for b = 5 that is 77 by 65.
        if (!AllocOutput(kW + 2 * b, kH + 4 * b))
            return TASK_RESULT_NO_MEMORY;
        for (uint32_t y = 0; y < kH + 4 * b; ++y)
            for (uint32_t x = 0; x < kW + 2 * b; ++x) {
                // The pattern occupies columns below kW and rows 2b to kH+2b-1, shifted so that
                // row 2b holds pattern row 0; every other pixel is 65535, 0, 65535.
                const bool bNominal = x < kW && y >= 2 * b && y < kH + 2 * b;
                WritePixel(*m_pOutput, x, y, bNominal ? SourcePixel(x, y - 2 * b) : Px { 65535, 0, 65535 });
            }
        // The nominal size is set only when a border exists, telling later tasks which part is the
        // picture.
        if (b > 0)
            m_pOutput->SetNominalSize(kW, kH);
        return TASK_RESULT_DONE;
    }
    const uint32_t m_nBorder;
};

// A mixer that calls a hook when a run starts (on the processing thread).
class CHookedMixer : public CTaskRGBMixer {
public:
    int32_t Run(int32_t nStage) override
    {
        // Counted before the base Run, so m_nRuns also counts a run that is then stopped, and it
        // stays 0 when the list bypasses the mixer.
        ++m_nRuns;
        if (m_pfnOnRun)
            m_pfnOnRun();
        return CTaskRGBMixer::Run(nStage);
    }
    std::function<void()> m_pfnOnRun;
    int m_nRuns = 0;
};

struct SChain {
    explicit SChain(const CTaskParamsRGBMixer& params, uint32_t nBorder = 0)
        : src(nBorder)
    {
        // Source then mixer, each initialised and given an output before it joins the list, in
        // pass order.
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&mixer) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        // The record is set only after both tasks are in the list.
        mixer.SetParams(params);
    }
    // Stops any pass still running before the members are destroyed (list, then mixer, then
    // source).
    ~SChain() { list.StopProcessing(); }
    // A pass from pTask (the first task when null).
    int32_t Run(CTask* pTask = nullptr)
    {
        // Passes code 0 and waits for the pass to finish; the thread's exit code is the pass's
        // task result.
        CWorkerThread* pThread = list.StartProcessing(pTask, 0, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // The mixer keeps its record as a base-class pointer; the cast gives the weights currently in
    // use.
    const CTaskParamsRGBMixer& Current() { return static_cast<const CTaskParamsRGBMixer&>(*mixer.m_pParams); }

    CRgbSource src;
    CHookedMixer mixer;
    CTasks list;
};

// Only the weights change, so the record stays enabled at level 50 and differs from the default
// only in the weights given.
std::unique_ptr<CTaskParamsRGBMixer> Weights(int32_t r, int32_t g, int32_t b)
{
    auto p = std::make_unique<CTaskParamsRGBMixer>();
    p->m_nRed = r;
    p->m_nGreen = g;
    p->m_nBlue = b;
    return p;
}

class RGBMixerTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        // Two bands by default; EveryPixelMixedWithAnyNumberOfBands sets its own counts.
        g_app.nWorkerThreads = 2;
    }
};

TEST_F(RGBMixerTaskTest, KindOutputAndBypass)
{
    SChain c { CTaskParamsRGBMixer() };
    EXPECT_EQ(c.mixer.m_nKind, TASK_KIND_LUMINANCE_MIXER);
    EXPECT_EQ(c.mixer.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_RGB16));
    ASSERT_NE(c.mixer.m_pOutput, nullptr);
    EXPECT_EQ(c.mixer.m_pOutput->m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_RGB16));
    EXPECT_EQ(c.mixer.m_pPreview, nullptr);
    // The mixer keeps no cache, so there is nothing to release.
    EXPECT_FALSE(c.mixer.ReleaseCache(nullptr));

    struct SCase {
        bool bEnabled;
        int32_t r, g, b, nLevel;
        bool bBypassed;
    };
    // The default weights 30, 59, 11 mean a bypass at any level, and so does a disabled record; a
    // single step in any one weight ends the bypass.
    const SCase cases[] = {
        { true, 30, 59, 11, 50, true },
        { true, 30, 59, 11, 0, true },
        { true, 30, 59, 11, 100, true },
        { false, 100, 0, 0, 50, true },
        { true, 100, 0, 0, 50, false },
        { true, 31, 59, 11, 50, false },
        { true, 30, 58, 11, 50, false },
        { true, 30, 59, 12, 50, false },
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.bEnabled << " " << k.r << " " << k.g << " " << k.b << " " << k.nLevel);
        auto p = Weights(k.r, k.g, k.b);
        p->m_bEnabled = k.bEnabled;
        p->m_nLevel = k.nLevel;
        c.mixer.SetParams(*p);
        EXPECT_EQ(c.mixer.QueryBypassed(), k.bBypassed);
    }
    // A bypassed mixer hands its input on.
    c.mixer.SetParams(CTaskParamsRGBMixer());
    // The default record is a bypass, so the mixer's output is the source's own image and its Run
    // is never called.
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    EXPECT_EQ(c.mixer.GetOutputImage(), c.src.m_pOutput.get());
    EXPECT_EQ(c.mixer.m_nRuns, 0);
}

TEST_F(RGBMixerTaskTest, RedWeightAloneKeepsTheColourDifferences)
{
    SChain c { *Weights(100, 0, 0) };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    EXPECT_EQ(c.mixer.GetProgressText(), "Luminance Mixer");
    const CAImage* pOut = c.mixer.GetOutputImage();
    ASSERT_EQ(pOut, c.mixer.m_pOutput.get());
    ASSERT_EQ(pOut->m_nWidth, kW);
    ASSERT_EQ(pOut->m_nHeight, kH);
    int nChecked = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const Px s = SourcePixel(x, y);
            const Px o = ReadPixel(*pOut, x, y);
            // Away from the clamps, the output's luminance is the red of the
            // input and its chroma the input's, within the rounding of the
            // conversions.
            if (std::min({ o[0], o[1], o[2] }) == 0 || std::max({ o[0], o[1], o[2] }) == 65535)
                continue;
            ++nChecked;
            // Shifting the 15-bit luma sum down to 16-bit range gives Y, which must be within 6 of
            // the input's red.
            const int32_t Y = static_cast<int32_t>(LumaSumY15(o[0], o[1], o[2]) >> kY15Shift16To16);
            EXPECT_LE(std::abs(Y - s[0]), 6) << x << "," << y;
            // The inverse and forward constants agree to about 0.4 %.
            const int32_t U = ChromaSumU15(s[0], s[1], s[2]) >> 15, V = ChromaSumV15(s[0], s[1], s[2]) >> 15;
            EXPECT_LE(std::abs((ChromaSumU15(o[0], o[1], o[2]) >> 15) - U), 2 + std::abs(U) / 200) << x << "," << y;
            EXPECT_LE(std::abs((ChromaSumV15(o[0], o[1], o[2]) >> 15) - V), 2 + std::abs(V) / 200) << x << "," << y;
        }
    // More than a third of the 3015 pixels (at least 1006) must be checked, so the test cannot
    // pass with nothing compared.
    EXPECT_GT(nChecked, static_cast<int>(kW * kH / 3));
}

TEST_F(RGBMixerTaskTest, EveryPixelMixedWithAnyNumberOfBands)
{
    const SMixerWeights w = MakeMixerWeights(45, 40, 15);
    // Band counts from 1 to 32 with 45 rows, some of which do not divide the rows evenly.
    for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
        SCOPED_TRACE(nThreads);
        g_app.nWorkerThreads = nThreads;
        SChain c { *Weights(45, 40, 15) };
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        const CAImage& out = *c.mixer.m_pOutput;
        int nWrong = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const Px s = SourcePixel(x, y);
                uint16_t r = 0, g = 0, b = 0;
                MixPixel(w, static_cast<uint16_t>(s[0]), static_cast<uint16_t>(s[1]), static_cast<uint16_t>(s[2]), &r,
                    &g, &b);
                // Every pixel must equal MixPixel exactly, so a band seam that skips or repeats a
                // row makes nWrong nonzero.
                nWrong += ReadPixel(out, x, y) != Px { r, g, b };
            }
        EXPECT_EQ(nWrong, 0);
    }
}

TEST_F(RGBMixerTaskTest, BorderedInputGivesTheNominalPicture)
{
    SChain c { *Weights(100, 0, 0) };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    // A border of 5 around the same pattern must give a kW by kH output whose nominal rows hash
    // the same as the plain run's.
    SChain bordered { *Weights(100, 0, 0), 5 };
    ASSERT_EQ(bordered.Run(), TASK_RESULT_DONE);
    const CAImage& a = *c.mixer.m_pOutput;
    const CAImage& b = *bordered.mixer.m_pOutput;
    ASSERT_EQ(b.m_nWidth, kW);
    ASSERT_EQ(b.m_nHeight, kH);
    EXPECT_EQ(HashNominalRows(a), HashNominalRows(b));
}

TEST_F(RGBMixerTaskTest, StopEndsTheRunAndTheNextRunCompletes)
{
    SChain c { *Weights(100, 0, 0) };
    // Sets the stop event as the mixer's first run begins, so the pass reports TASK_RESULT_STOPPED
    // and the mixer does not reach TASK_STATE_DONE.
    c.mixer.m_pfnOnRun = [&] { c.list.m_eventStop.SetEvent(); };
    EXPECT_EQ(c.Run(), TASK_RESULT_STOPPED);
    EXPECT_NE(c.mixer.m_nState, TASK_STATE_DONE);
    c.mixer.m_pfnOnRun = nullptr;
    // A second pass starting at the mixer completes; m_nRuns then counts both starts.
    ASSERT_EQ(c.Run(&c.mixer), TASK_RESULT_DONE);
    EXPECT_EQ(c.mixer.m_nRuns, 2);
    // A fresh chain with the same record shows that the resumed pass gave the same picture as an
    // uninterrupted one.
    SChain fresh { c.Current() };
    ASSERT_EQ(fresh.Run(), TASK_RESULT_DONE);
    EXPECT_EQ(HashNominalRows(*c.mixer.m_pOutput), HashNominalRows(*fresh.mixer.m_pOutput));
}

TEST_F(RGBMixerTaskTest, ChangeDuringARunEndsInTheNewWeights)
{
    for (int32_t nCode : { 1, 30 }) {
        SCOPED_TRACE(nCode);
        SChain c { *Weights(100, 0, 0) };
        bool bDone = false;
        c.mixer.m_pfnOnRun = [&] {
            // Changes the record only once; otherwise the pass started below would call the hook
            // again and restart endlessly.
            if (bDone)
                return;
            bDone = true;
            // From another thread, as from the window thread.
            bool bStarted = false;
            CWorkerThread window([&] {
                c.mixer.SetParams(*Weights(10, 20, 90));
                // Starts a pass at the mixer while the first pass is inside the mixer's Run;
                // bStarted requires StartProcessing to return a thread and not refuse.
                bStarted = c.list.StartProcessing(&c.mixer, nCode, ThreadPriority::Normal) != nullptr;
                return 0u;
            });
            window.Resume();
            // Joining inside the hook means the change and the new start both finish before the
            // interrupted Run goes on.
            window.Join();
            EXPECT_TRUE(bStarted);
        };
        // The pass this thread waits on must end DONE with the mixer up to date and carrying blue
        // 90, and its output must match a fresh run with the new weights, so the change is taken
        // in, not lost.
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        EXPECT_TRUE(bDone);
        EXPECT_TRUE(c.mixer.IsUpToDate());
        EXPECT_EQ(c.mixer.m_nState, TASK_STATE_DONE);
        EXPECT_EQ(c.Current().m_nBlue, 90);
        SChain fresh { c.Current() };
        ASSERT_EQ(fresh.Run(), TASK_RESULT_DONE);
        EXPECT_EQ(HashNominalRows(*c.mixer.m_pOutput), HashNominalRows(*fresh.mixer.m_pOutput));
    }
}

} // namespace
