// The white balance, levels and curves task: its record and project-file
// layout, the bypass and neutral tests, curve points, the folding of table
// stages, and runs in a chain checked against the separate effects applied
// one after another.

#include "FakeTasks.h"
#include "image/colour/LutBuilders.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectContrastOverlay.h"
#include "image/effects/CAImageEffectGamma.h"
#include "image/effects/CAImageEffectHistogram.h"
#include "image/effects/CAImageEffectLUT_RGB16_LUMCOL.h"
#include "image/effects/CAImageEffectRGB.h"
#include "image/effects/CAImageEffectSaturation.h"
#include "image/effects/CAImageEffectWhiteBalance.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/colour/CTaskWhiteBalance.h"
#include "tasks/framework/CTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace image_test;

namespace {

using Params = CTaskParamsWhiteBalance;
using Mutator = std::function<void(Params&)>;

// ---------------------------------------------------------------------------
// Parameter record

// Sets every field of the record away from its default.
void SetSample(Params& p)
{
    p.m_bEnabled = true;
    p.m_nTemperature = 5200;
    p.m_nHighlightTemperature = 7100;
    p.m_nTint = -35;
    p.m_nHighlightTint = 12;
    p.m_NeutralColor[0] = 1, p.m_NeutralColor[1] = 2, p.m_NeutralColor[2] = 3;
    p.m_HighlightNeutralColor[0] = 4, p.m_HighlightNeutralColor[1] = 5, p.m_HighlightNeutralColor[2] = 6;
    p.m_nBlackPoint = 7;
    p.m_nWhitePoint = 250;
    p.m_nGamma = -30;
    p.m_nContrast = 44;
    p.m_nSaturation = -12;
    p.m_nCurveGamma[0] = 90, p.m_nCurveGamma[1] = 101, p.m_nCurveGamma[2] = 102, p.m_nCurveGamma[3] = 130;
    p.m_Curves[0] = { { 0.0f, 0.0f }, { 0.5f, 0.625f }, { 1.0f, 1.0f } };
    p.m_Curves[2] = { { 0.0f, 0.25f }, { 1.0f, 0.75f } };
    p.m_bCurves = false;
    p.m_bWhiteBalance = true;
    p.m_bLevels = false;
}

// The project-file bytes of SetSample's record written field by field.
std::vector<uint8_t> SampleBytes(uint32_t nSchema, int32_t nBlack = 7, int32_t nWhite = 250, int32_t nReserved = 0)
{
    Archive ar;
    ar << int32_t { 1 } << uint16_t { 1 } << int32_t { 5200 } << int32_t { -35 } << int32_t { 7100 } << int32_t { 12 };
    ar << uint8_t { 1 } << uint8_t { 2 } << uint8_t { 3 };
    if (nSchema >= 50)
        ar << uint8_t { 4 } << uint8_t { 5 } << uint8_t { 6 };
    else
        ar << int32_t { 0x11223344 } << int32_t { -1 };
    ar << uint16_t { 0 } << nBlack << nWhite << int32_t { -30 } << int32_t { 44 } << nReserved << int32_t { -12 };
    ar << uint16_t { 0 };
    ar << uint32_t { 3 } << 0.0f << 0.0f << 0.5f << 0.625f << 1.0f << 1.0f;
    ar << uint32_t { 2 } << 0.0f << 0.0f << 1.0f << 1.0f;
    ar << uint32_t { 2 } << 0.0f << 0.25f << 1.0f << 0.75f;
    ar << uint32_t { 2 } << 0.0f << 0.0f << 1.0f << 1.0f;
    ar << uint16_t { 90 } << uint16_t { 101 } << uint16_t { 102 } << uint16_t { 130 };
    return ar.GetBytes();
}

bool Load(Params& p, const std::vector<uint8_t>& bytes, uint32_t nSchema)
{
    Archive ar(bytes);
    ar.SetObjectSchema(nSchema);
    p.Serialize(ar);
    return ar.IsOk();
}

TEST(WhiteBalanceParams, DefaultsAndEveryFieldCopiedAndCompared)
{
    const Params d;
    EXPECT_TRUE(d.m_bEnabled && d.m_bCurves && d.m_bWhiteBalance && d.m_bLevels);
    EXPECT_EQ(d.m_nTemperature, 6500);
    EXPECT_EQ(d.m_nHighlightTemperature, 6500);
    EXPECT_EQ(d.m_nWhitePoint, 255);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.m_nCurveGamma[i], 100);
        EXPECT_TRUE(d.m_Curves[i].IsIdentity());
        EXPECT_EQ(d.m_Curves[i].size(), 2u);
    }
    EXPECT_TRUE(d.AreCurvesIdentity());

    const Mutator changes[] = {
        [](Params& p) { p.m_bEnabled = false; },
        [](Params& p) { p.m_nTemperature = 6501; },
        [](Params& p) { p.m_nHighlightTemperature = 1; },
        [](Params& p) { p.m_nTint = 1; },
        [](Params& p) { p.m_nHighlightTint = -1; },
        [](Params& p) { p.m_NeutralColor[2] = 9; },
        [](Params& p) { p.m_HighlightNeutralColor[0] = 9; },
        [](Params& p) { p.m_nBlackPoint = 1; },
        [](Params& p) { p.m_nWhitePoint = 254; },
        [](Params& p) { p.m_nGamma = 3; },
        [](Params& p) { p.m_nContrast = -3; },
        [](Params& p) { p.m_nReserved = 1; },
        [](Params& p) { p.m_nSaturation = 5; },
        [](Params& p) { p.m_nCurveGamma[3] = 99; },
        [](Params& p) { p.m_Curves[1][1].y = 0.5f; },
        [](Params& p) {
            p.m_Curves[3].push_back({ 1.0f, 1.0f });
        },
        [](Params& p) { p.m_bCurves = false; },
        [](Params& p) { p.m_bWhiteBalance = false; },
        [](Params& p) { p.m_bLevels = false; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        Params a, b;
        changes[i](b);
        EXPECT_FALSE(a.IsEqual(b));
        EXPECT_FALSE(b.IsEqual(a));
        a.CopyFrom(b);
        EXPECT_TRUE(a.IsEqual(b));
    }
    CTaskParams other;
    EXPECT_FALSE(d.IsEqual(other));
}

TEST(WhiteBalanceParams, ProjectFileLayout)
{
    Params p;
    SetSample(p);
    Archive ar;
    ar.SetObjectSchema(kTaskParamsSchema);
    p.Serialize(ar);
    ASSERT_TRUE(ar.IsOk());
    EXPECT_EQ(ar.GetBytes(), SampleBytes(59));

    Params q;
    ASSERT_TRUE(Load(q, ar.GetBytes(), 59));
    EXPECT_TRUE(q.IsEqual(p));
    // The undo form is the same layout.
    CMemFile file;
    ASSERT_TRUE(p.StoreToMemFile(&file));
    EXPECT_EQ(file.m_bytes, SampleBytes(59));
}

TEST(WhiteBalanceParams, OlderSchemasLimitsAndFlags)
{
    struct SCase {
        const char* pName;
        uint32_t nSchema;
        std::vector<uint8_t> bytes;
        Mutator fnExpect; // applied after SetSample
    };
    std::vector<uint8_t> flags = SampleBytes(59);
    // The white-balance and levels flags as 16-bit 7 and 2 (offsets 4, 28).
    flags[4] = 7;
    flags[28] = 2;
    std::vector<uint8_t> noEnabled = SampleBytes(16);
    noEnabled.erase(noEnabled.begin(), noEnabled.begin() + 4);
    const SCase cases[] = {
        { "schema 49: two skipped words, no highlight colour", 49, SampleBytes(49),
            [](Params& p) {
                p.m_HighlightNeutralColor[0] = p.m_HighlightNeutralColor[1] = 0, p.m_HighlightNeutralColor[2] = 0;
            } },
        { "black 300 white 400", 59, SampleBytes(59, 300, 400),
            [](Params& p) { p.m_nBlackPoint = 255, p.m_nWhitePoint = 255; } },
        { "black -5 white -1", 59, SampleBytes(59, -5, -1),
            [](Params& p) { p.m_nBlackPoint = 0, p.m_nWhitePoint = 0; } },
        { "reserved word skipped", 59, SampleBytes(59, 7, 250, 77), [](Params&) {} },
        { "flags other than 1", 59, flags, [](Params& p) { p.m_bLevels = true; } },
        { "schema 16: no enabled flag", 16, noEnabled,
            [](Params& p) { std::memset(p.m_HighlightNeutralColor, 0, 3); } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        Params p;
        p.m_bEnabled = false;
        p.m_nReserved = 5;
        ASSERT_TRUE(Load(p, c.bytes, c.nSchema));
        Params e;
        SetSample(e);
        c.fnExpect(e);
        EXPECT_TRUE(p.IsEqual(e));
    }
}

TEST(WhiteBalanceParams, UnreadableRecordLeftUnchanged)
{
    const std::vector<uint8_t> bytes = SampleBytes(59);
    // Every truncation, and a curve count beyond the bytes.
    std::vector<std::vector<uint8_t>> bad;
    for (size_t n = 0; n < bytes.size(); ++n)
        bad.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<uint8_t> count = bytes;
    count[59] = 0xFF; // high byte of the master curve's count
    bad.push_back(count);
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        Params p;
        p.m_nGamma = 17;
        EXPECT_FALSE(Load(p, bad[i], 59));
        Params e;
        e.m_nGamma = 17;
        EXPECT_TRUE(p.IsEqual(e));
    }
}

// ---------------------------------------------------------------------------
// Table composition

using Table = std::vector<uint16_t>;

Table MakeTable(const std::function<uint32_t(uint32_t)>& fn)
{
    Table t(kLutSize);
    for (uint32_t i = 0; i < kLutSize; ++i)
        t[i] = static_cast<uint16_t>(fn(i));
    return t;
}

TEST(WhiteBalanceCompose, StagesFoldedInOrder)
{
    // Per colour: halve, then add 1000, then invert; colours differ so that
    // a swapped channel shows.
    const Table half = MakeTable([](uint32_t v) { return v / 2; });
    const Table third = MakeTable([](uint32_t v) { return v / 3; });
    const Table plus = MakeTable([](uint32_t v) { return std::min<uint32_t>(65535, v + 1000); });
    const Table inv = MakeTable([](uint32_t v) { return 65535 - v; });
    const Table id = MakeTable([](uint32_t v) { return v; });
    const SChannelTables stages[3] = { { half.data(), third.data(), half.data() },
        { plus.data(), plus.data(), inv.data() }, { inv.data(), id.data(), plus.data() } };
    auto expected = [&](const std::vector<int>& used, int c, uint32_t v) {
        const Table* t[3][3] = { { &half, &third, &half }, { &plus, &plus, &inv }, { &inv, &id, &plus } };
        for (int s : used)
            v = (*t[s][c])[v];
        return v;
    };
    struct SCase {
        bool bIdentity[3];
        bool bResult;
        std::vector<int> used;
        // The target takes this stage's own tables (-1: the result tables).
        int nOwn;
    };
    const SCase cases[] = {
        { { true, true, true }, true, {}, -1 },
        { { true, false, true }, false, { 1 }, 1 },
        { { false, true, true }, false, { 0 }, 0 },
        { { false, false, true }, false, { 0, 1 }, -1 },
        { { false, true, false }, false, { 0, 2 }, -1 },
        { { true, false, false }, false, { 1, 2 }, -1 },
        { { false, false, false }, false, { 0, 1, 2 }, -1 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.used));
        CAImageEffectLUT_RGB16 target;
        target.m_nStrength = 7;
        Table r(kLutSize, 1), g(kLutSize, 2), b(kLutSize, 3);
        EXPECT_EQ(ComposeChannelLuts(3, c.bIdentity, &target, stages, r.data(), g.data(), b.data()), c.bResult);
        if (c.bResult) {
            EXPECT_EQ(target.m_pLutR, nullptr);
            EXPECT_EQ(target.m_nStrength, 7);
            EXPECT_EQ(r[5], 1);
            continue;
        }
        EXPECT_EQ(target.m_nStrength, 0xFFFF);
        if (c.nOwn >= 0) {
            EXPECT_EQ(target.m_pLutR, stages[c.nOwn].pR);
            EXPECT_EQ(target.m_pLutG, stages[c.nOwn].pG);
            EXPECT_EQ(target.m_pLutB, stages[c.nOwn].pB);
            continue;
        }
        ASSERT_EQ(target.m_pLutR, r.data());
        ASSERT_EQ(target.m_pLutG, g.data());
        ASSERT_EQ(target.m_pLutB, b.data());
        const uint16_t* tables[3] = { r.data(), g.data(), b.data() };
        int nWrong = 0;
        for (int ch = 0; ch < 3; ++ch)
            for (uint32_t v = 0; v < kLutSize; v += 7)
                nWrong += tables[ch][v] != expected(c.used, ch, v);
        EXPECT_EQ(nWrong, 0);
    }
}

// ---------------------------------------------------------------------------
// The task in a chain

constexpr uint32_t kW = 61, kH = 40;

// Colourful, every luma from dark to bright, every sample at most 60000 (so
// that table entries above it are never read).
Px SourcePixel(uint32_t x, uint32_t y)
{
    const auto cap = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, 60000)); };
    return { cap(x * 900 + y * 330 + 150), cap(x * 820 + y * 400 + (x * y * 37) % 3000),
        cap(x * 480 + y * 700 + (x * 13 + y * 7) % 900) };
}

std::unique_ptr<CAImage> SourceImage()
{
    return MakeFixture(IMAGE_KIND_RGB16, kW, kH, SourcePixel);
}

class CRgbSource : public CRgbSourceTask {
public:
    CRgbSource()
        : CRgbSourceTask(kW, kH, SourcePixel)
    {
    }
};

using Pixels = std::vector<uint16_t>;

Pixels PixelsOf(const CAImage& image)
{
    Pixels v;
    for (uint32_t y = 0; y < kH; ++y) {
        const auto* p = reinterpret_cast<const uint16_t*>(image.GetRow(y));
        v.insert(v.end(), p, p + kW * 3);
    }
    return v;
}

struct SChain {
    explicit SChain(const Params& params)
        : src(std::make_unique<CRgbSource>())
        , wb(std::make_unique<CTaskWhiteBalance>())
    {
        for (CTask* t : { static_cast<CTask*>(src.get()), static_cast<CTask*>(wb.get()) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        wb->SetParams(params);
    }
    ~SChain() { list.StopProcessing(); }
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // Changes the current record as the document does and runs from the
    // task.
    int32_t Change(const Mutator& fn)
    {
        Params p;
        wb->SnapshotParams(&p);
        fn(p);
        wb->SetParams(p);
        return RunFrom(wb.get(), 1);
    }
    const Params& Current() { return static_cast<const Params&>(*wb->m_pParams); }
    Pixels Output() { return PixelsOf(*wb->m_pOutput); }

    std::unique_ptr<CRgbSource> src;
    std::unique_ptr<CTaskWhiteBalance> wb;
    CTasks list;
};

// The output of a fresh chain run with the given record.
Pixels FreshOutput(const Params& p)
{
    SChain c(p);
    EXPECT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    return c.Output();
}

// A record made from the defaults by fn (records cannot be copied).
struct SRecord {
    std::unique_ptr<Params> p = std::make_unique<Params>();
    operator const Params&() const { return *p; }
    const Params* operator->() const { return p.get(); }
};

SRecord With(const Mutator& fn)
{
    SRecord r;
    fn(*r.p);
    return r;
}

// Runs an effect over the image in place on one band.
void Apply(CAImageEffect& effect, CAImage& image)
{
    ASSERT_EQ(effect.Run(&image, nullptr, nullptr, &image, nullptr, false, true, 1), 1);
}

void ApplyTemperature(CAImage& image, int32_t nKelvin, int32_t nTint)
{
    CAImageEffectWhiteBalance e;
    e.SetTemperature(nKelvin, nTint);
    Apply(e, image);
}

void ApplyNeutral(CAImage& image, float r, float g, float b)
{
    CAImageEffectWhiteBalance e;
    e.SetNeutralColor(r, g, b);
    Apply(e, image);
}

void ApplyLevels(CAImage& image, int32_t nBlack, int32_t nWhite)
{
    CAImageEffectHistogram e;
    e.m_nBlack = nBlack;
    e.m_nWhite = nWhite;
    Apply(e, image);
}

void ApplyCurves(CAImage& image, const Params& p)
{
    CAImageEffectRGB e;
    for (int i = 0; i < 4; ++i) {
        e.m_Curves[i] = p.m_Curves[i];
        e.m_nGamma[i] = p.m_nCurveGamma[i];
    }
    Apply(e, image);
}

// The luminance curve gamma-then-contrast with colour factor 0.4.
// A stage left out is the identity.
void ApplyLuminance(CAImage& image, float fGamma, int32_t nContrast)
{
    Table g = MakeTable([](uint32_t v) { return v; }), c = g, u(kLutSize);
    if (fGamma != 1.0f)
        BuildGammaTable(g.data(), fGamma, false);
    if (nContrast != 0)
        BuildContrastOverlayTable(c.data(), nContrast);
    for (uint32_t i = 0; i < kLutSize; ++i)
        u[i] = c[g[i]];
    CAImageEffectLUT_RGB16_LUMCOL e;
    e.m_pLutR = e.m_pLutG = e.m_pLutB = u.data();
    e.m_fColorFactor = 0.4f;
    Apply(e, image);
}

void ApplySaturation(CAImage& image, int32_t nPercent)
{
    CAImageEffectSaturation e;
    e.m_nSaturation = nPercent;
    Apply(e, image);
}

// A curve that lifts the shadows, and another for one colour.
const CRGBArray kLift = { { 0.0f, 0.05f }, { 0.4f, 0.55f }, { 1.0f, 0.95f } };
const CRGBArray kRedDown = { { 0.0f, 0.0f }, { 0.5f, 0.4f }, { 1.0f, 1.0f } };

class WhiteBalanceTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

TEST_F(WhiteBalanceTaskTest, SectionsBypassAndNeutralTests)
{
    CTaskWhiteBalance t;
    ASSERT_TRUE(t.Init());
    EXPECT_EQ(t.m_nKind, TASK_KIND_WHITE_BALANCE);
    EXPECT_EQ(t.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_RGB16));
    for (int32_t s : { 0, 1, 2 }) {
        EXPECT_TRUE(t.IsEnabled(s));
        t.SetEnabled(s, false);
        EXPECT_FALSE(t.IsEnabled(s));
        t.SetEnabled(s, true);
    }
    EXPECT_FALSE(t.IsEnabled(3));
    EXPECT_FALSE(t.IsEnabled(-1));
    t.SetEnabled(3, false);
    t.SetEnabled(-1, false);
    EXPECT_TRUE(t.m_pParams->IsEqual(Params()));

    struct SCase {
        const char* pName;
        Mutator fn;
        bool bBypassed, bTemperatureNeutral, bCurvesNeutral;
    };
    const SCase cases[] = {
        { "defaults", [](Params&) {}, true, true, true },
        { "temperature", [](Params& p) { p.m_nTemperature = 5000; }, false, false, true },
        { "highlight temperature", [](Params& p) { p.m_nHighlightTemperature = 7000; }, false, false, true },
        { "tint", [](Params& p) { p.m_nTint = 10; }, false, false, true },
        { "highlight tint", [](Params& p) { p.m_nHighlightTint = -10; }, false, false, true },
        { "neutral colour", [](Params& p) { p.m_NeutralColor[1] = 1; }, false, false, true },
        { "highlight colour", [](Params& p) { p.m_HighlightNeutralColor[2] = 1; }, false, false, true },
        { "white balance off", [](Params& p) { p.m_nTemperature = 5000, p.m_bWhiteBalance = false; }, true, true,
            true },
        { "disabled", [](Params& p) { p.m_nTemperature = 5000, p.m_nCurveGamma[0] = 90, p.m_bEnabled = false; }, true,
            true, true },
        { "black point", [](Params& p) { p.m_nBlackPoint = 1; }, false, true, true },
        { "white point", [](Params& p) { p.m_nWhitePoint = 254; }, false, true, true },
        { "gamma", [](Params& p) { p.m_nGamma = -1; }, false, true, true },
        { "contrast", [](Params& p) { p.m_nContrast = 1; }, false, true, true },
        { "reserved", [](Params& p) { p.m_nReserved = 1; }, false, true, true },
        { "saturation", [](Params& p) { p.m_nSaturation = 1; }, false, true, true },
        { "levels off", [](Params& p) { p.m_nSaturation = 1, p.m_nBlackPoint = 9, p.m_bLevels = false; }, true, true,
            true },
        { "curve gamma", [](Params& p) { p.m_nCurveGamma[2] = 101; }, false, true, false },
        { "curve point", [](Params& p) { p.m_Curves[3] = kRedDown; }, false, true, false },
        { "identity points added",
            [](Params& p) {
                p.m_Curves[0] = { { 0, 0 }, { 0.5f, 0.5f }, { 1, 1 } };
            },
            true, true, true },
        { "curve ends elsewhere",
            [](Params& p) {
                p.m_Curves[1] = { { 0, 0 }, { 0.9f, 0.9f } };
            },
            false, true, false },
        { "one-point curve",
            [](Params& p) {
                p.m_Curves[0] = { { 0, 0 } };
            },
            false, true, false },
        { "curves off", [](Params& p) { p.m_Curves[3] = kRedDown, p.m_bCurves = false; }, true, true, true },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        t.SetParams(With(c.fn));
        EXPECT_EQ(t.QueryBypassed(), c.bBypassed);
        EXPECT_EQ(t.IsTemperatureNeutral(), c.bTemperatureNeutral);
        EXPECT_EQ(t.IsCurvesNeutral(), c.bCurvesNeutral);
    }
}

TEST_F(WhiteBalanceTaskTest, AddCurvePoint)
{
    CTaskWhiteBalance t;
    ASSERT_TRUE(t.Init());
    struct SStep {
        float x, y;
        int32_t nCurve;
        int32_t nResult;
        size_t nPoints; // of that curve afterwards
    };
    const SStep steps[] = {
        { 0.5f, 0.6f, 0, 1, 3 },
        { 0.5f, 0.6f, 0, -1, 3 }, // the same point
        { 0.5f, 0.2f, 0, 1, 4 }, // same x, other y: before the existing one
        { 0.25f, 0.3f, 0, 1, 5 },
        { 0.0f, 0.0f, 0, -1, 5 },
        { 0.0f, 0.1f, 0, 0, 6 },
        { 1.5f, 1.0f, 0, 6, 7 }, // beyond the last x: appended
        { 0.7f, 0.1f, 2, 1, 3 }, // another curve
        { 0.3f, 0.3f, 4, -1, 0 }, // no such curve
        { 0.3f, 0.3f, -1, -1, 0 },
        { std::nanf(""), 0.3f, 1, -1, 2 },
        { 0.3f, std::numeric_limits<float>::infinity(), 1, -1, 2 },
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const SStep& s = steps[i];
        EXPECT_EQ(t.AddCurvePoint(s.x, s.y, s.nCurve), s.nResult);
        if (s.nCurve >= 0 && s.nCurve < 4) {
            EXPECT_EQ(static_cast<const Params&>(*t.m_pParams).m_Curves[s.nCurve].size(), s.nPoints);
        }
    }
    const CRGBArray expected = { { 0.0f, 0.1f }, { 0.0f, 0.0f }, { 0.25f, 0.3f }, { 0.5f, 0.2f }, { 0.5f, 0.6f },
        { 1.0f, 1.0f }, { 1.5f, 1.0f } };
    EXPECT_TRUE(static_cast<const Params&>(*t.m_pParams).m_Curves[0].IsEqual(expected));
    EXPECT_TRUE(static_cast<const Params&>(*t.m_pParams).m_Curves[1].IsIdentity());
    EXPECT_TRUE(static_cast<const Params&>(*t.m_pParams).m_Curves[3].IsIdentity());
}

TEST_F(WhiteBalanceTaskTest, EffectSettingsFromTheRecord)
{
    struct SCase {
        const char* pName;
        Mutator fn;
        int32_t nBlack, nWhite;
        float fGamma;
        int32_t nSaturation; // -1: no saturation pass
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const SCase cases[] = {
        { "black 10 white 200", [](Params& p) { p.m_nBlackPoint = 10, p.m_nWhitePoint = 200; }, 2570, 51400, 1.0f, -1 },
        { "gamma -100", [](Params& p) { p.m_nGamma = -100; }, 0, 65535, 0.3f, -1 },
        { "gamma 100", [](Params& p) { p.m_nGamma = 100; }, 0, 65535, 2.5f, -1 },
        { "saturation -100", [](Params& p) { p.m_nSaturation = -100; }, 0, 65535, 1.0f, 0 },
        { "saturation 100", [](Params& p) { p.m_nSaturation = 100; }, 0, 65535, 1.0f, 350 },
        { "saturation -1", [](Params& p) { p.m_nSaturation = -1; }, 0, 65535, 1.0f, 99 },
        { "saturation 1", [](Params& p) { p.m_nSaturation = 1; }, 0, 65535, 1.0f, 102 },
        // Values from elsewhere than a file are limited where they would
        // overflow or turn colours over.
        { "points far out", [](Params& p) { p.m_nBlackPoint = kMax, p.m_nWhitePoint = kMin; }, 65535, 0, 1.0f, -1 },
        { "saturation -500", [](Params& p) { p.m_nSaturation = -500; }, 0, 65535, 1.0f, 0 },
        { "saturation max", [](Params& p) { p.m_nSaturation = kMax; }, 0, 65535, 1.0f, kMax },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        SChain chain(With(c.fn));
        chain.wb->m_saturation.m_nSaturation = -1;
        ASSERT_EQ(chain.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_EQ(chain.wb->m_levels.m_nBlack, c.nBlack);
        EXPECT_EQ(chain.wb->m_levels.m_nWhite, c.nWhite);
        EXPECT_EQ(chain.wb->m_levels.m_nCurve, 0);
        EXPECT_EQ(chain.wb->m_levels.m_nCurve2, 0);
        EXPECT_NEAR(chain.wb->m_gamma.m_fGamma, c.fGamma, 1e-6f);
        EXPECT_EQ(chain.wb->m_saturation.m_nSaturation, c.nSaturation);
    }
}

// Runs in a chain against the effects applied one after another to the
// source.
struct SReferenceCase {
    const char* pName;
    Mutator fn;
    std::function<void(CAImage&)> fnReference;
};

TEST_F(WhiteBalanceTaskTest, OutputMatchesTheEffectsAppliedInOrder)
{
    const SReferenceCase cases[] = {
        { "curves", [](Params& p) { p.m_Curves[0] = kLift, p.m_Curves[1] = kRedDown, p.m_nCurveGamma[3] = 80; },
            [](CAImage& im) {
                ApplyCurves(im,
                    With([](Params& p) { p.m_Curves[0] = kLift, p.m_Curves[1] = kRedDown, p.m_nCurveGamma[3] = 80; }));
            } },
        { "levels", [](Params& p) { p.m_nBlackPoint = 10, p.m_nWhitePoint = 200; },
            [](CAImage& im) { ApplyLevels(im, 2570, 51400); } },
        { "temperature and tint", [](Params& p) { p.m_nTemperature = 4200, p.m_nTint = 150; },
            [](CAImage& im) { ApplyTemperature(im, 4200, 150); } },
        { "picked colour overrides the temperature",
            [](Params& p) {
                p.m_nTemperature = 9000, p.m_nTint = 300;
                p.m_NeutralColor[0] = 200, p.m_NeutralColor[1] = 170, p.m_NeutralColor[2] = 120;
            },
            [](CAImage& im) { ApplyNeutral(im, 200, 170, 120); } },
        { "curves, levels, white balance",
            [](Params& p) {
                p.m_Curves[2] = kLift, p.m_nBlackPoint = 20, p.m_nWhitePoint = 240, p.m_nTemperature = 5000;
            },
            [](CAImage& im) {
                Params c;
                c.m_Curves[2] = kLift;
                ApplyCurves(im, c);
                ApplyLevels(im, 20 * 257, 240 * 257);
                ApplyTemperature(im, 5000, 0);
            } },
        { "gamma", [](Params& p) { p.m_nGamma = -60; },
            [](CAImage& im) { ApplyLuminance(im, 1.0f + 0.007f * -60.0f, 0); } },
        { "everything, in order",
            [](Params& p) {
                p.m_nGamma = 40, p.m_nContrast = 30, p.m_Curves[3] = kRedDown, p.m_nBlackPoint = 5;
                p.m_nWhitePoint = 250, p.m_nTemperature = 5600, p.m_nTint = -80, p.m_nSaturation = 20;
            },
            [](CAImage& im) {
                ApplyLuminance(im, 1.0f + 0.015f * 40.0f, 30);
                Params c;
                c.m_Curves[3] = kRedDown;
                ApplyCurves(im, c);
                ApplyLevels(im, 5 * 257, 250 * 257);
                ApplyTemperature(im, 5600, -80);
                ApplySaturation(im, 150);
            } },
        { "white balance section off",
            [](Params& p) { p.m_nTemperature = 3000, p.m_nContrast = -25, p.m_bWhiteBalance = false; },
            [](CAImage& im) { ApplyLuminance(im, 1.0f, -25); } },
        { "saturation alone", [](Params& p) { p.m_nSaturation = -40; }, [](CAImage& im) { ApplySaturation(im, 60); } },
    };
    for (const SReferenceCase& c : cases) {
        SCOPED_TRACE(c.pName);
        std::unique_ptr<CAImage> ref = SourceImage();
        c.fnReference(*ref);
        const Pixels out = FreshOutput(With(c.fn));
        EXPECT_EQ(out, PixelsOf(*ref));
        EXPECT_NE(out, PixelsOf(*SourceImage()));
    }
}

// The luma the split table reads, of source pixel (x, y).
uint32_t LumaAt(uint32_t x, uint32_t y)
{
    const Px p = SourcePixel(x, y);
    return static_cast<uint32_t>((19234 * p[1] + 9797 * p[0] + 3735 * p[2]) >> 15);
}

TEST_F(WhiteBalanceTaskTest, HighlightWhiteBalanceByLuma)
{
    struct SCase {
        const char* pName;
        Mutator fn;
        std::function<void(CAImage&)> fnShadows, fnHighlights;
    };
    const auto none = [](CAImage&) {};
    const SCase cases[] = {
        { "highlights 7000 K alone", [](Params& p) { p.m_nHighlightTemperature = 7000; }, none,
            [](CAImage& im) { ApplyTemperature(im, 7000, 0); } },
        { "5000 K with highlights 7000 K: 5500 K",
            [](Params& p) { p.m_nTemperature = 5000, p.m_nHighlightTemperature = 7000; },
            [](CAImage& im) { ApplyTemperature(im, 5000, 0); }, [](CAImage& im) { ApplyTemperature(im, 5500, 0); } },
        { "highlight tint adds to the tint",
            [](Params& p) { p.m_nTemperature = 6000, p.m_nTint = 100, p.m_nHighlightTint = 200; },
            [](CAImage& im) { ApplyTemperature(im, 6000, 100); },
            [](CAImage& im) { ApplyTemperature(im, 6000, 300); } },
        { "picked highlight colour overrides its temperature",
            [](Params& p) {
                p.m_nHighlightTemperature = 9000;
                p.m_HighlightNeutralColor[0] = 180, p.m_HighlightNeutralColor[1] = 200,
                p.m_HighlightNeutralColor[2] = 230;
            },
            none, [](CAImage& im) { ApplyNeutral(im, 180, 200, 230); } },
        { "with levels before both",
            [](Params& p) { p.m_nBlackPoint = 30, p.m_nTemperature = 4500, p.m_nHighlightTemperature = 8000; },
            [](CAImage& im) { ApplyLevels(im, 30 * 257, 65535), ApplyTemperature(im, 4500, 0); },
            [](CAImage& im) { ApplyLevels(im, 30 * 257, 65535), ApplyTemperature(im, 6000, 0); } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        std::unique_ptr<CAImage> shadows = SourceImage(), highlights = SourceImage();
        c.fnShadows(*shadows);
        c.fnHighlights(*highlights);
        SChain chain(With(c.fn));
        ASSERT_EQ(chain.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        int nDark = 0, nBright = 0, nMixed = 0, nWrong = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const Px out = ReadPixel(*chain.wb->m_pOutput, x, y);
                const Px s = ReadPixel(*shadows, x, y), h = ReadPixel(*highlights, x, y);
                const uint32_t Y = LumaAt(x, y);
                if (Y <= 32767) {
                    ++nDark;
                    nWrong += out != s;
                } else if (Y > 49152) {
                    ++nBright;
                    nWrong += out != h;
                } else {
                    ++nMixed;
                    for (int k = 0; k < 3; ++k)
                        nWrong += out[k] < std::min(s[k], h[k]) || out[k] > std::max(s[k], h[k]);
                }
            }
        EXPECT_EQ(nWrong, 0);
        // The source reaches all three ranges.
        EXPECT_GT(nDark, 100);
        EXPECT_GT(nBright, 100);
        EXPECT_GT(nMixed, 100);
    }
    // The same temperature for both (highlights relative 6500): no split,
    // the whole image at 5000 K.
    std::unique_ptr<CAImage> ref = SourceImage();
    ApplyTemperature(*ref, 5000, 0);
    EXPECT_EQ(FreshOutput(With([](Params& p) { p.m_nTemperature = 5000; })), PixelsOf(*ref));
}

// Settings that are not neutral on their face but change nothing, or that
// no effect can take: the output is what the meaningful settings give, never
// a stale or unwritten image.
TEST_F(WhiteBalanceTaskTest, SettingsThatCannotApplyLeaveNoStaleResult)
{
    struct SCase {
        const char* pName;
        Mutator fn;
        Mutator fnSame; // the record whose output must come out
    };
    const SCase cases[] = {
        { "picked colour without green", [](Params& p) { p.m_NeutralColor[0] = 200, p.m_NeutralColor[2] = 90; },
            [](Params&) {} },
        { "picked highlight colour without blue",
            [](Params& p) {
                p.m_nContrast = 20;
                p.m_HighlightNeutralColor[0] = 200, p.m_HighlightNeutralColor[1] = 90;
            },
            [](Params& p) { p.m_nContrast = 20; } },
        { "reserved word only", [](Params& p) { p.m_nReserved = 3; }, [](Params&) {} },
        { "empty curve", [](Params& p) { p.m_Curves[1].clear(), p.m_nBlackPoint = 12; },
            [](Params& p) { p.m_nBlackPoint = 12; } },
        { "temperature and tint unset", [](Params& p) { p.m_nTemperature = -1, p.m_nTint = -1; }, [](Params&) {} },
        { "unset temperature counts as 6500 K for the highlights",
            [](Params& p) { p.m_nTemperature = -1, p.m_nTint = -1, p.m_nHighlightTemperature = 7000; },
            [](Params& p) { p.m_nHighlightTemperature = 7000; } },
        { "saturation with the levels section off",
            [](Params& p) { p.m_nSaturation = 50, p.m_bLevels = false, p.m_Curves[0] = kLift; },
            [](Params& p) { p.m_Curves[0] = kLift; } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        // The same task ran a real white balance first: nothing of it may
        // remain.
        SChain chain(With([](Params& p) { p.m_nTemperature = 3500; }));
        ASSERT_EQ(chain.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        const SRecord p = With(c.fn);
        chain.wb->SetParams(p);
        ASSERT_FALSE(chain.wb->QueryBypassed());
        ASSERT_EQ(chain.RunFrom(chain.wb.get(), 1), TASK_RESULT_DONE);
        const SRecord same = With(c.fnSame);
        const Pixels expected = same->IsEqual(Params()) ? PixelsOf(*SourceImage()) : FreshOutput(same);
        EXPECT_EQ(chain.Output(), expected);
    }
}

TEST_F(WhiteBalanceTaskTest, ExtremeValuesRunDefined)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    for (int32_t v : { kMin, kMax, -1000000, 1000000 }) {
        SCOPED_TRACE(v);
        SChain chain(With([v](Params& p) {
            p.m_nTemperature = v, p.m_nTint = v, p.m_nHighlightTemperature = v, p.m_nHighlightTint = ~v;
            p.m_nBlackPoint = v, p.m_nWhitePoint = ~v, p.m_nGamma = v, p.m_nContrast = v, p.m_nSaturation = v;
            p.m_nCurveGamma[1] = 0;
        }));
        EXPECT_EQ(chain.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    }
}

// A table is made again only when its settings change: each case marks an
// entry the pixels never read in every kept table, changes one setting and
// finds the marks of the other tables still there.
TEST_F(WhiteBalanceTaskTest, TablesRebuiltOnlyForChangedSettings)
{
    const Mutator base = [](Params& p) {
        p.m_Curves[0] = kLift, p.m_nBlackPoint = 10, p.m_nGamma = 20, p.m_nContrast = 15, p.m_nTemperature = 5000;
    };
    enum { CURVES, LEVELS, GAMMA, CONTRAST, WB, N };
    struct SCase {
        const char* pName;
        Mutator fn;
        int nRebuilt; // -1: none
        Mutator fnThen; // a second change, or none
    };
    const SCase cases[] = {
        { "saturation", [](Params& p) { p.m_nSaturation = 30; }, -1, nullptr },
        { "curve", [](Params& p) { p.m_Curves[2] = kRedDown; }, CURVES, nullptr },
        { "curve gamma", [](Params& p) { p.m_nCurveGamma[0] = 120; }, CURVES, nullptr },
        { "black point", [](Params& p) { p.m_nBlackPoint = 20; }, LEVELS, nullptr },
        { "gamma", [](Params& p) { p.m_nGamma = 25; }, GAMMA, nullptr },
        { "contrast", [](Params& p) { p.m_nContrast = -15; }, CONTRAST, nullptr },
        { "temperature", [](Params& p) { p.m_nTemperature = 5100; }, WB, nullptr },
        { "curves off and on again", [](Params& p) { p.m_bCurves = false; }, -1,
            [](Params& p) { p.m_bCurves = true; } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        SChain chain(With(base));
        ASSERT_EQ(chain.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        CTaskWhiteBalance& t = *chain.wb;
        uint16_t* marks[N] = { &t.m_curves.m_LutR[65535], &t.m_levels.m_Lut[65535], &t.m_gamma.m_Lut[65535],
            &t.m_contrast.m_Lut[65535], &t.m_whiteBalance[0].m_LutR[65535] };
        for (uint16_t* m : marks)
            *m = 4321;
        ASSERT_EQ(chain.Change(c.fn), TASK_RESULT_DONE);
        if (c.fnThen) {
            ASSERT_EQ(chain.Change(c.fnThen), TASK_RESULT_DONE);
        }
        for (int i = 0; i < N; ++i)
            EXPECT_EQ(*marks[i] == 4321, i != c.nRebuilt) << i;
        EXPECT_EQ(chain.Output(), FreshOutput(chain.Current()));
    }
}

TEST_F(WhiteBalanceTaskTest, ChangeHandedToARunningPassEndsInTheOutput)
{
    struct SCase {
        const char* pName;
        int32_t nAtPass;
        Mutator fnChange;
    };
    const SCase cases[] = {
        { "temperature during the luminance pass", 1, [](Params& p) { p.m_nTemperature = 4000; } },
        { "highlights during the colour pass", 2, [](Params& p) { p.m_nHighlightTemperature = 8000; } },
        { "gamma off during the saturation pass", 3, [](Params& p) { p.m_nGamma = 0, p.m_nSaturation = -20; } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        SChain chain(With([](Params& p) { p.m_nGamma = 30, p.m_nBlackPoint = 8, p.m_nSaturation = 10; }));
        int nCalls = 0;
        chain.wb->m_pfnOnPass = [&](int32_t nPass) {
            if (nPass != c.nAtPass || nCalls++ > 0)
                return;
            // From another thread, as the window thread changes it.
            bool bStarted = false;
            CWorkerThread window([&] {
                Params p;
                chain.wb->SnapshotParams(&p);
                c.fnChange(p);
                chain.wb->SetParams(p);
                bStarted = chain.list.StartProcessing(chain.wb.get(), 1, ThreadPriority::Normal) != nullptr;
                return 0u;
            });
            window.Resume();
            window.Join();
            EXPECT_TRUE(bStarted);
        };
        ASSERT_EQ(chain.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        // The pass ran the task again for the change it took over.
        EXPECT_EQ(nCalls, 2);
        EXPECT_EQ(chain.wb->m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(chain.wb->IsUpToDate());
        chain.wb->m_pfnOnPass = nullptr;
        EXPECT_EQ(chain.Output(), FreshOutput(chain.Current()));
    }
}

TEST_F(WhiteBalanceTaskTest, StopBetweenPassesAndNextRun)
{
    SChain chain(With([](Params& p) { p.m_nGamma = 30, p.m_nTemperature = 5000, p.m_nSaturation = 10; }));
    chain.wb->m_pfnOnPass = [&](int32_t nPass) {
        if (nPass == 1)
            chain.list.m_eventStop.SetEvent();
    };
    EXPECT_EQ(chain.RunFrom(nullptr, 0), TASK_RESULT_STOPPED);
    EXPECT_NE(chain.wb->m_nState, TASK_STATE_DONE);
    chain.wb->m_pfnOnPass = nullptr;
    ASSERT_EQ(chain.RunFrom(chain.wb.get(), 0), TASK_RESULT_DONE);
    EXPECT_EQ(chain.wb->m_nState, TASK_STATE_DONE);
    EXPECT_EQ(chain.Output(), FreshOutput(chain.Current()));
}

} // namespace
