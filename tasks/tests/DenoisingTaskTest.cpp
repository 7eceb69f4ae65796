// The smoothing task: its parameter record and project-file layout, when it
// is bypassed, what each operation writes (alone and weighted by the area
// settings), the reuse and release of its caches, panorama borders, and the
// changes a running pass takes in.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/EffectTestSupport.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTasks.h"
#include "tasks/tone/CTaskDenoising.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Parameter record

using FnEdit = std::function<void(CTaskParamsDenoising&)>;

// Records cannot be copied: a shared one made with the defaults and fn.
std::shared_ptr<const CTaskParamsDenoising> Make(const FnEdit& fn)
{
    // The record starts from the default constructor's values, so each edit changes only the
    // fields it names. Handing it out through a shared pointer lets callers use it without ever
    // copying a record.
    auto p = std::make_shared<CTaskParamsDenoising>();
    fn(*p);
    return p;
}

// Each value goes through the archive's own integer writer. The layout test expects nine words to
// come out as 36 bytes, which shows that each word takes four bytes.
std::vector<uint8_t> Words(const std::vector<int32_t>& words)
{
    Archive ar;
    for (int32_t w : words)
        ar << w;
    return ar.GetBytes();
}

// Every edit changes exactly one field away from its default. IsEqual must therefore notice each
// field from both sides, and CopyFrom must carry each field over, or one of the loop's checks
// fails for that index.
TEST(DenoisingParams, DefaultsCopyAndEqualityCoverEveryField)
{
    const CTaskParamsDenoising d;
    EXPECT_TRUE(d.m_bEnabled);
    EXPECT_EQ(d.nDarkAreas, 100);
    EXPECT_EQ(d.nBrightAreas, 100);
    EXPECT_EQ(d.bDustAndScratches, 0);
    EXPECT_EQ(d.nNoiseColor, 0);
    EXPECT_EQ(d.nNoise, 0);
    EXPECT_EQ(d.nSmallContrasts, 0);
    EXPECT_EQ(d.nLargeContrasts, 0);

    // The order of these edits sets the index printed by SCOPED_TRACE, so a failing index names
    // the field that IsEqual or CopyFrom ignores.
    const std::vector<FnEdit> edits = {
        [](CTaskParamsDenoising& p) { p.m_bEnabled = false; },
        [](CTaskParamsDenoising& p) { p.nDarkAreas = 40; },
        [](CTaskParamsDenoising& p) { p.nBrightAreas = 0; },
        [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1; },
        [](CTaskParamsDenoising& p) { p.nNoiseColor = 7; },
        [](CTaskParamsDenoising& p) { p.nNoise = 8; },
        [](CTaskParamsDenoising& p) { p.nSmallContrasts = 9; },
        [](CTaskParamsDenoising& p) { p.nLargeContrasts = 10; },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(i);
        const auto pChanged = Make(edits[i]);
        const CTaskParamsDenoising& changed = *pChanged;
        EXPECT_FALSE(d.IsEqual(changed));
        EXPECT_FALSE(changed.IsEqual(d));
        CTaskParamsDenoising copy;
        copy.CopyFrom(changed);
        EXPECT_TRUE(copy.IsEqual(changed));
    }
}

// Each case writes the nine words, loads them under the given schema, checks that every byte was
// consumed and the expected record came out, and then writes the record back under the same
// schema.
TEST(DenoisingParams, ProjectFileLayout)
{
    struct SCase {
        const char* pName;
        uint32_t nSchema;
        std::vector<int32_t> words;
        std::shared_ptr<const CTaskParamsDenoising> pExpected;
        bool bRoundTrip;
    };
    // Words: enabled, dark, bright, dust, reserved, Noise, Small, Large,
    // Noise (Color).
    const SCase cases[] = {
        { "current schema", 59, { 1, 30, 90, 1, 0, 45, 20, 5, 60 }, Make([](CTaskParamsDenoising& p) {
             // In the current schema the words 45, 20, 5 and 60 land in Noise, Small Contrasts,
             // Large Contrasts and colour. Colour is therefore the ninth word, and the reserved
             // fifth word sits between dust and Noise.
             p.nDarkAreas = 30, p.nBrightAreas = 90, p.bDustAndScratches = 1;
             p.nNoise = 45, p.nSmallContrasts = 20, p.nLargeContrasts = 5, p.nNoiseColor = 60;
         }),
            true },
        { "same layout in an old schema", 30, { 0, 100, 0, 0, 0, 100, 0, 0, 3 }, Make([](CTaskParamsDenoising& p) {
             // Schema 30 reads the same nine words. The leading 0 clears m_bEnabled, and bright
             // areas 0 shows that an area weight of zero loads as given.
             p.m_bEnabled = false, p.nBrightAreas = 0, p.nNoise = 100, p.nNoiseColor = 3;
         }),
            true },
        { "reserved word skipped", 59, { 1, 100, 100, 0, 12345, 10, 0, 0, 0 },
            Make([](CTaskParamsDenoising& p) { p.nNoise = 10; }), false },
        { "strengths limited", 59, { 1, 100, 100, 0, 0, 700000, -3, -9, 2000000000 }, Make([](CTaskParamsDenoising& p) {
             // Loaded values: 700000 becomes Noise 100, -3 becomes Small Contrasts 0, -9 stays as
             // Large Contrasts -9, and 2000000000 becomes colour 100.
             p.nNoise = 100, p.nSmallContrasts = 0, p.nLargeContrasts = -9, p.nNoiseColor = 100;
         }),
            false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        const std::vector<uint8_t> bytes = Words(c.words);
        CTaskParamsDenoising loaded;
        // A value other than the default and other than the file's word: if the load skipped this
        // field, the 77 would survive and IsEqual would fail.
        loaded.nSmallContrasts = 77;
        Archive in(bytes);
        in.SetObjectSchema(c.nSchema);
        loaded.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        // All nine words must be consumed, including the reserved one. Otherwise the next record
        // in a real archive would start in the wrong place.
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_TRUE(loaded.IsEqual(*c.pExpected));
        Archive out;
        out.SetObjectSchema(c.nSchema);
        loaded.Serialize(out);
        // An exact round trip holds only when the reserved word was 0 and every strength was in
        // range. Otherwise the written bytes differ from the input, so only their count of nine
        // four-byte words is checked.
        if (c.bRoundTrip)
            EXPECT_EQ(out.GetBytes(), bytes);
        else
            EXPECT_EQ(out.GetBytes().size(), 36u);
    }
    // The reserved word is written as 0.
    Archive out;
    // This archive's schema is never set, yet the default record with Noise 5 is still expected to
    // produce the nine-word layout, with 0 in the reserved slot.
    CTaskParamsDenoising five;
    five.nNoise = 5;
    five.Serialize(out);
    EXPECT_EQ(out.GetBytes(), Words({ 1, 100, 100, 0, 0, 5, 0, 0, 0 }));
}

// The lengths are empty, part of the first word, three whole words, and one byte short of nine
// words. Each read must fail and leave every field as it was before the load, including fields
// whose words were complete.
TEST(DenoisingParams, TruncatedRecordLeavesTheRecordUnchanged)
{
    for (size_t nBytes : { 0u, 3u, 12u, 35u }) {
        SCOPED_TRACE(nBytes);
        // These words differ from the starting record in every field, so a field overwritten
        // before the failure would show in IsEqual.
        std::vector<uint8_t> bytes = Words({ 0, 10, 20, 1, 0, 30, 40, 50, 60 });
        bytes.resize(nBytes);
        const auto pBefore = Make([](CTaskParamsDenoising& p) { p.nNoise = 33, p.nDarkAreas = 44; });
        const CTaskParamsDenoising& before = *pBefore;
        CTaskParamsDenoising q;
        q.CopyFrom(before);
        Archive in(bytes);
        in.SetObjectSchema(59);
        q.Serialize(in);
        EXPECT_FALSE(in.IsOk());
        EXPECT_TRUE(q.IsEqual(before));
    }
}

// ---------------------------------------------------------------------------
// The task in a chain

constexpr uint32_t kW = 64, kH = 48;
// Columns left of kStep are dark, from kStep on bright.
constexpr uint32_t kStep = 32;
// An isolated speck in a flat dark area, and one touching the step.
constexpr uint32_t kSpeckX = 12, kSpeckY = 12;
// Column 31, the last dark column, so this speck touches the step at column 32.
constexpr uint32_t kEdgeSpeckX = kStep - 1, kEdgeSpeckY = 36;

// Dark columns give 4000 and bright ones 50000, plus a grain of 0 to 28 steps of 60 (at most
// 1680). For example, (1, 0) gives 37 % 29 = 8, so 4000 + 480 = 4480. The two specks replace the
// grain pattern at their single pixels.
uint16_t SourceLuma(uint32_t x, uint32_t y)
{
    if (x == kSpeckX && y == kSpeckY)
        return 30000;
    if (x == kEdgeSpeckX && y == kEdgeSpeckY)
        return 65000;
    const uint32_t nGrain = ((x * 37 + y * 91) % 29) * 60;
    return static_cast<uint16_t>((x < kStep ? 4000 : 50000) + nGrain);
}

// The luma is the pattern above. u rises by 40 per row and v falls as the same grain g rises, with
// g between 0 and 2700, so the chroma has texture for the colour smoothing to change.
class CYuvSource : public CYuvSourceTask {
public:
    CYuvSource()
        : CYuvSourceTask(kW, kH, [](uint32_t x, uint32_t y, uint16_t& l, int16_t& u, int16_t& v) {
            l = SourceLuma(x, y);
            const int32_t g = static_cast<int32_t>((x * 53 + y * 29) % 31) * 90;
            u = static_cast<int16_t>(-800 + 40 * static_cast<int32_t>(y) + g);
            v = static_cast<int16_t>(600 - g);
        })
    {
    }
};

// The chain is the source, an optional panorama stub, and then the smoothing task. Each task is
// initialised and given its output before it joins the list, and the parameters are set only once
// the whole chain is in place.
struct SChain {
    // nPanorama < 0: no task between the source and the smoothing.
    explicit SChain(const CTaskParamsDenoising& params, int32_t nPanorama = -1)
    {
        std::vector<CTask*> tasks = { &src };
        if (nPanorama >= 0) {
            pPano = std::make_unique<CPanoramaStubTask>(nPanorama);
            tasks.push_back(pPano.get());
        }
        tasks.push_back(&task);
        for (CTask* t : tasks) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        task.SetParams(params);
    }
    // Processing is stopped in the destructor body, before any member task or the list itself is
    // destroyed.
    ~SChain() { list.StopProcessing(); }
    // Blocks until the processing thread ends, and returns its exit code as the task result.
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // No start task and stage 0: the call every test uses for the first pass over the whole chain.
    int32_t Run() { return RunFrom(nullptr, 0); }
    // Changes the current record as the document does (change code 4).
    void Change(const FnEdit& fn)
    {
        CTaskParamsDenoising p;
        task.SnapshotParams(&p);
        fn(p);
        ASSERT_TRUE(task.SetParams(p));
        EXPECT_EQ(RunFrom(&task, 4), TASK_RESULT_DONE);
    }
    // Reads the record the task holds now, which after Change or a change during a run differs
    // from the constructor's argument.
    const CTaskParamsDenoising& Current() { return static_cast<const CTaskParamsDenoising&>(*task.m_pParams); }
    CAImageYUV16* In() { return static_cast<CAImageYUV16*>(src.m_pOutput.get()); }
    CAImageYUV16* Out() { return static_cast<CAImageYUV16*>(task.m_pOutput.get()); }

    CYuvSource src;
    std::unique_ptr<CPanoramaStubTask> pPano;
    CTaskDenoising task;
    CTasks list;
};

// GetPixelPtr takes the row first. The luma sample is the first 16-bit value at that pixel.
uint16_t Luma(const CAImage* p, uint32_t x, uint32_t y)
{
    return *reinterpret_cast<const uint16_t*>(p->GetPixelPtr(y, x));
}

const int16_t* Chroma(const CAImage* p, uint32_t x, uint32_t y)
{
    // Points at the pixel's two signed values, read as [0] and [1] (u and v).
    return reinterpret_cast<const int16_t*>(p->GetPixelPtr(y, x));
}

// Output luma and chroma of the nominal area as one byte string.
std::string OutputBytes(SChain& c)
{
    std::string s;
    CAImageYUV16* p = c.Out();
    if (p->IsEmpty())
        return s;
    for (uint32_t y = 0; y < kH; ++y) {
        s.append(reinterpret_cast<const char*>(p->m_pLuma->GetRow(y)), kW * 2);
        s.append(reinterpret_cast<const char*>(p->m_pChroma->GetRow(y)), kW * 4);
    }
    return s;
}

// A separate chain built and run once with the given record. Its output is the reference that
// reused caches and changed passes must match byte for byte.
std::string FreshOutput(const CTaskParamsDenoising& params, int32_t nPanorama = -1)
{
    SChain fresh { params, nPanorama };
    EXPECT_EQ(fresh.Run(), TASK_RESULT_DONE);
    return OutputBytes(fresh);
}

class DenoisingTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        // Two workers and no GPU by default. The worker-count test overrides the count for each of
        // its runs.
        g_app.nWorkerThreads = 2;
        g_app.gpu.nUseGpu = 0;
    }
};

// Each task is initialised and given its record but never run, so QueryBypassed is decided from
// the record alone.
TEST_F(DenoisingTaskTest, BypassFollowsTheSwitchesAndTheAreas)
{
    struct SCase {
        const char* pName;
        FnEdit fn;
        bool bBypassed;
    };
    // Disabled always bypasses. Any one nonzero strength or dust prevents it. Colour with both
    // areas at 0 bypasses, while dust with both areas at 0, or noise with one area at 0, still
    // runs.
    const SCase cases[] = {
        { "defaults", [](CTaskParamsDenoising&) {}, true },
        { "dust", [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1; }, false },
        { "dust, areas 0/0",
            [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1, p.nDarkAreas = p.nBrightAreas = 0; }, false },
        { "dust, disabled", [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1, p.m_bEnabled = false; }, true },
        { "noise", [](CTaskParamsDenoising& p) { p.nNoise = 1; }, false },
        { "small contrasts", [](CTaskParamsDenoising& p) { p.nSmallContrasts = 1; }, false },
        { "large contrasts", [](CTaskParamsDenoising& p) { p.nLargeContrasts = 1; }, false },
        { "colour", [](CTaskParamsDenoising& p) { p.nNoiseColor = 1; }, false },
        { "colour, areas 0/0", [](CTaskParamsDenoising& p) { p.nNoiseColor = 50, p.nDarkAreas = p.nBrightAreas = 0; },
            true },
        { "noise, dark 0", [](CTaskParamsDenoising& p) { p.nNoise = 50, p.nDarkAreas = 0; }, false },
        { "noise, bright 0", [](CTaskParamsDenoising& p) { p.nNoise = 50, p.nBrightAreas = 0; }, false },
        { "noise, disabled", [](CTaskParamsDenoising& p) { p.nNoise = 50, p.m_bEnabled = false; }, true },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CTaskDenoising task;
        ASSERT_TRUE(task.Init());
        CTaskParamsDenoising p;
        c.fn(p);
        task.SetParams(p);
        EXPECT_EQ(task.QueryBypassed(), c.bBypassed);
        EXPECT_EQ(task.m_nKind, TASK_KIND_NOISE_REDUCTION);
        EXPECT_EQ(task.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_YUV16));
    }
}

// Dust alone writes only the luma: the chroma plane is the source's own, and the noise and colour
// caches stay empty.
TEST_F(DenoisingTaskTest, DustAloneCleansTheLumaAndSharesTheChroma)
{
    SChain c { *Make([](CTaskParamsDenoising& p) { p.bDustAndScratches = 1; }) };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    CAImageYUV16* pIn = c.In();
    CAImageYUV16* pOut = c.Out();
    const CAImageGrayScale16& D = c.task.m_imageDust;
    ASSERT_FALSE(D.IsEmpty());
    EXPECT_EQ(pOut->m_pChroma, pIn->m_pChroma);
    EXPECT_NE(pOut->m_pLuma, pIn->m_pLuma);
    EXPECT_TRUE(c.task.m_imageNoise[0].IsEmpty());
    EXPECT_TRUE(c.task.m_imageNoise[1].IsEmpty());
    EXPECT_TRUE(c.task.m_imageColor.IsEmpty());
    // Every output luma sample is the dust cache's sample, unchanged.
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            ASSERT_EQ(Luma(pOut->m_pLuma, x, y), Luma(&D, x, y)) << x << "," << y;

    // The speck in the flat area is gone: it lies within the range of its
    // neighbours (up to 1 % of the speck's height above it, the mask's white
    // being 255 / 256).
    int32_t nLo = 65535, nHi = 0;
    for (uint32_t y = kSpeckY - 1; y <= kSpeckY + 1; ++y)
        for (uint32_t x = kSpeckX - 1; x <= kSpeckX + 1; ++x)
            if (x != kSpeckX || y != kSpeckY) {
                nLo = std::min<int32_t>(nLo, SourceLuma(x, y));
                nHi = std::max<int32_t>(nHi, SourceLuma(x, y));
            }
    // The extra 300 allows for the result overshooting the neighbours' maximum, as the comment
    // above explains.
    EXPECT_GE(Luma(&D, kSpeckX, kSpeckY), nLo);
    EXPECT_LE(Luma(&D, kSpeckX, kSpeckY), nHi + 300);
    // Exactly: the median of its window, mixed back with the flat mask's
    // 255 / 256, the negative product rounded down.
    std::vector<int32_t> window;
    for (uint32_t y = kSpeckY - 1; y <= kSpeckY + 1; ++y)
        for (uint32_t x = kSpeckX - 1; x <= kSpeckX + 1; ++x)
            window.push_back(SourceLuma(x, y));
    // Median of the nine samples, the speck included; with nine values it sits at index 4.
    std::nth_element(window.begin(), window.begin() + 4, window.end());
    // The median lies far below 30000, so this product is negative. C++ division truncates toward
    // zero, and the floor is one lower whenever a remainder is left. For example, -1000 / 256
    // gives -3 with remainder -232, so the floor is -4.
    const int32_t nProduct = (window[4] - 30000) * 255;
    const int32_t nFloor = nProduct / 256 - (nProduct % 256 != 0 ? 1 : 0);
    // Guards that the case really has a remainder, so the rounding direction is tested.
    ASSERT_NE(nProduct % 256, 0);
    EXPECT_EQ(Luma(&D, kSpeckX, kSpeckY), 30000 + nFloor);
    // The speck on the step is protected by the edge mask, and so is the
    // step itself.
    EXPECT_EQ(Luma(&D, kEdgeSpeckX, kEdgeSpeckY), 65000);
    // Rows 2 to kH - 3 only: the two rows at the top and bottom are not checked on the step
    // columns.
    for (uint32_t y = 2; y + 2 < kH; ++y)
        for (uint32_t x : { kStep - 1, kStep }) {
            ASSERT_EQ(Luma(&D, x, y), Luma(pIn->m_pLuma, x, y)) << x << "," << y;
        }
    // Away from specks and edges the grain is far below the threshold:
    // nothing moves.
    for (uint32_t y = 20; y < 30; ++y)
        for (uint32_t x = 3; x < 25; ++x)
            ASSERT_EQ(Luma(&D, x, y), Luma(pIn->m_pLuma, x, y)) << x << "," << y;
}

// Full Noise alone gives the fine denoised luma at every pixel (with full
// Small Contrasts the coarser one), also when
// the input carries panorama borders (the caches are read from column bx
// and row by on, the image columns wrap).
TEST_F(DenoisingTaskTest, FullNoiseGivesTheFineImageEverywhere)
{
    struct SCase {
        int32_t nPanorama;
        uint32_t nExtraW, nExtraH;
        // Small Contrasts 100 adds the step from the fine to the coarser
        // image.
        int32_t nSmall;
    };
    // 48 rows: r = 0.64 pixels, border b = 2.
    const SCase cases[]
        = { { -1, 0, 0, 0 }, { 1, 4, 0, 0 }, { 2, 0, 8, 0 }, { 3, 4, 8, 0 }, { -1, 0, 0, 100 }, { 3, 4, 8, 100 } };
    // Panorama stub 1 widens the input by 4, stub 2 heightens it by 8, and stub 3 does both. With
    // the default radius the 48-row image gets a border of 2 on each side.
    for (const SCase& pc : cases) {
        SCOPED_TRACE(testing::Message() << pc.nPanorama << " " << pc.nSmall);
        const int32_t nSmall = pc.nSmall;
        SChain c { *Make([&](CTaskParamsDenoising& p) { p.nNoise = 100, p.nSmallContrasts = nSmall; }), pc.nPanorama };
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        CAImageYUV16* pIn = c.In();
        CAImageYUV16* pOut = c.Out();
        // Small Contrasts 0 selects the fine noise image and 100 the coarser one.
        const CAImageGrayScale16& expected = c.task.m_imageNoise[nSmall == 0 ? 0 : 1];
        // The other image differs: the expected one is told apart.
        const CAImageGrayScale16& other = c.task.m_imageNoise[nSmall == 0 ? 1 : 0];
        // The input and the caches have the bordered size, while the output keeps the nominal 64 x
        // 48.
        const uint32_t BW = kW + pc.nExtraW, BH = kH + pc.nExtraH;
        ASSERT_EQ(pIn->m_pLuma->m_nWidth, BW);
        ASSERT_EQ(pIn->m_pLuma->m_nHeight, BH);
        ASSERT_EQ(expected.m_nWidth, BW);
        ASSERT_EQ(expected.m_nHeight, BH);
        EXPECT_EQ(pOut->GetWidth(true), kW);
        EXPECT_EQ(pOut->GetHeight(true), kH);
        // Only the luma is written, so the output shares the source's chroma.
        EXPECT_EQ(pOut->m_pChroma, pIn->m_pChroma);
        EXPECT_TRUE(c.task.m_imageColor.IsEmpty());
        EXPECT_TRUE(c.task.m_imageDust.IsEmpty());
        // Half of the extra size lies on each side.
        const uint32_t bx = pc.nExtraW / 2, by = pc.nExtraH / 2;
        bool bChanged = false;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t j = 0; j < kW; ++j) {
                // The bordered column from bx on that shows image column j.
                const uint32_t col = bx + (j + kW - bx % kW) % kW;
                // Bordered columns bx to bx + 63 hold image columns bx to 63 and then 0 to bx - 1.
                // With bx = 2, image column 2 maps to column 2 + 0 = 2, and image column 0 maps to
                // column 2 + 62 = 64.
                ASSERT_EQ(Luma(pOut->m_pLuma, j, y), Luma(&expected, col, y + by)) << j << "," << y;
                bChanged |= Luma(pOut->m_pLuma, j, y) != Luma(&other, col, y + by);
            }
        // Proves that the two noise images differ somewhere, so the equality above really tells
        // them apart.
        EXPECT_TRUE(bChanged);
    }
}

// Noise 50 alone mixes half of the fine image into the luma and allocates no chroma of the
// output's own.
TEST_F(DenoisingTaskTest, LumaAloneLeavesTheChromaShared)
{
    SChain c { *Make([](CTaskParamsDenoising& p) { p.nNoise = 50; }) };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    EXPECT_EQ(c.Out()->m_pChroma, c.In()->m_pChroma);
    EXPECT_TRUE(c.task.m_imageColor.IsEmpty());
    EXPECT_TRUE(c.Out()->m_chroma.IsEmpty());
    // Half way between the luma and the fine image.
    const CAImageGrayScale16& N0 = c.task.m_imageNoise[0];
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const int32_t v = SourceLuma(x, y), n = Luma(&N0, x, y);
            const int32_t out = Luma(c.Out()->m_pLuma, x, y);
            ASSERT_GE(out, std::min(v, n)) << x << "," << y;
            ASSERT_LE(out, std::max(v, n)) << x << "," << y;
            // Within rounding, out is the mean of v and n: the doubled value differs from v + n by
            // at most 2.
            ASSERT_LE(std::abs(2 * out - v - n), 2) << x << "," << y;
        }
}

// Dark areas 0 and bright areas 100, with colour on. The 12 columns on each side of the step are
// not checked: columns 0 to 19 must be untouched and columns 44 to 63 fully smoothed.
TEST_F(DenoisingTaskTest, DarkAreasZeroBrightFull)
{
    SChain c { *Make([](CTaskParamsDenoising& p) { p.nNoise = 100, p.nNoiseColor = 100, p.nDarkAreas = 0; }) };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    ASSERT_FALSE(c.task.AreaMap().IsEmpty());
    CAImageYUV16* pIn = c.In();
    CAImageYUV16* pOut = c.Out();
    // With colour on, the output holds chroma of its own.
    ASSERT_NE(pOut->m_pChroma, pIn->m_pChroma);
    const CAImageGrayScale16& N0 = c.task.m_imageNoise[0];
    const CAImageUV16& C = c.task.m_imageColor;
    int32_t nMoved = 0;
    for (uint32_t y = 0; y < kH; ++y) {
        // Dark area: untouched.
        for (uint32_t x = 0; x + 12 < kStep; ++x) {
            ASSERT_EQ(Luma(pOut->m_pLuma, x, y), Luma(pIn->m_pLuma, x, y)) << x << "," << y;
            ASSERT_EQ(Chroma(pOut->m_pChroma, x, y)[0], Chroma(pIn->m_pChroma, x, y)[0]) << x << "," << y;
            ASSERT_EQ(Chroma(pOut->m_pChroma, x, y)[1], Chroma(pIn->m_pChroma, x, y)[1]) << x << "," << y;
        }
        // Bright area: full strength.
        for (uint32_t x = kStep + 12; x < kW; ++x) {
            ASSERT_EQ(Luma(pOut->m_pLuma, x, y), Luma(&N0, x, y)) << x << "," << y;
            ASSERT_EQ(Chroma(pOut->m_pChroma, x, y)[0], Chroma(&C, x, y)[0]) << x << "," << y;
            ASSERT_EQ(Chroma(pOut->m_pChroma, x, y)[1], Chroma(&C, x, y)[1]) << x << "," << y;
            nMoved += Chroma(&C, x, y)[0] != Chroma(pIn->m_pChroma, x, y)[0];
        }
    }
    // Ensures the colour cache really moved many bright-area samples, so matching it is not the
    // same as matching the input.
    EXPECT_GT(nMoved, 100);
}

// A nonzero Large Contrasts alone keeps the task from being bypassed and makes both noise images,
// yet every output luma sample stays exactly the source value.
TEST_F(DenoisingTaskTest, LargeContrastsAloneMakesTheNoiseImagesButChangesNothing)
{
    SChain c { *Make([](CTaskParamsDenoising& p) { p.nLargeContrasts = 40; }) };
    EXPECT_FALSE(c.task.QueryBypassed());
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    EXPECT_FALSE(c.task.m_imageNoise[0].IsEmpty());
    EXPECT_FALSE(c.task.m_imageNoise[1].IsEmpty());
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            ASSERT_EQ(Luma(c.Out()->m_pLuma, x, y), SourceLuma(x, y)) << x << "," << y;
}

// The counters record how often each cache was built. Strength and area changes reuse every cache.
// Each toggle of dust rebuilds both noise images, because they are made from the luma that dust
// does or does not clean, while the dust cache is made only once.
TEST_F(DenoisingTaskTest, StrengthChangesReuseTheCachesAndDustTogglesRemakeTheNoise)
{
    SChain c { *Make([](CTaskParamsDenoising& p) {
        p.nNoise = 80, p.nSmallContrasts = 30, p.nNoiseColor = 70, p.nDarkAreas = 60;
    }) };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    const SDenoiseRuns& runs = c.task.m_runs;
    EXPECT_EQ(runs.nNoise[0], 1);
    EXPECT_EQ(runs.nNoise[1], 1);
    EXPECT_EQ(runs.nColor, 1);
    EXPECT_EQ(runs.nAreas, 1);
    EXPECT_EQ(runs.nDust, 0);

    struct SStep {
        const char* pName;
        FnEdit fn;
        // Expected counts after the step: noise images, colour, areas, dust.
        int32_t nNoise, nColor, nAreas, nDust;
    };
    const SStep steps[] = {
        { "strengths", [](CTaskParamsDenoising& p) { p.nNoise = 20, p.nSmallContrasts = 90, p.nNoiseColor = 15; }, 1, 1,
            1, 0 },
        { "areas", [](CTaskParamsDenoising& p) { p.nDarkAreas = 100, p.nBrightAreas = 35; }, 1, 1, 1, 0 },
        { "dust on", [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1; }, 2, 1, 1, 1 },
        { "noise with dust", [](CTaskParamsDenoising& p) { p.nNoise = 100; }, 2, 1, 1, 1 },
        { "dust off", [](CTaskParamsDenoising& p) { p.bDustAndScratches = 0; }, 3, 1, 1, 1 },
        { "dust on again", [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1; }, 4, 1, 1, 1 },
    };
    for (const SStep& s : steps) {
        SCOPED_TRACE(s.pName);
        c.Change(s.fn);
        EXPECT_EQ(runs.nNoise[0], s.nNoise);
        EXPECT_EQ(runs.nNoise[1], s.nNoise);
        EXPECT_EQ(runs.nColor, s.nColor);
        EXPECT_EQ(runs.nAreas, s.nAreas);
        EXPECT_EQ(runs.nDust, s.nDust);
        // The noise images are keyed by the dust switch they were made under, which must follow
        // the current record.
        EXPECT_EQ(c.task.m_bKeyDust, c.Current().bDustAndScratches != 0);
        // Whatever was reused, the output must equal that of a fresh chain with the current
        // record.
        EXPECT_TRUE(OutputBytes(c) == FreshOutput(c.Current()));
    }
}

// Each ReleaseCache call frees the next cache in this order: the area map, dust, colour, the fine
// noise image, then the coarser one. It returns true while it freed something and false once all
// are empty.
TEST_F(DenoisingTaskTest, ReleaseCacheOrderAndUpstreamRestart)
{
    SChain c { *Make([](CTaskParamsDenoising& p) {
        p.bDustAndScratches = 1, p.nNoise = 50, p.nNoiseColor = 50, p.nBrightAreas = 50;
    }) };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    CTaskDenoising& t = c.task;
    const std::vector<const CAImage*> order
        = { &t.AreaMap(), &t.m_imageDust, &t.m_imageColor, &t.m_imageNoise[0], &t.m_imageNoise[1] };
    for (const CAImage* p : order)
        ASSERT_FALSE(p->IsEmpty());
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(t.ReleaseCache(nullptr));
        for (size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(order[k]->IsEmpty(), k <= i) << k;
    }
    EXPECT_FALSE(t.ReleaseCache(nullptr));

    // Everything is made again; a pass from the task itself keeps it, a
    // pass from the source drops it.
    t.m_nState = TASK_STATE_NOT_PROCESSED;
    // The task was marked unprocessed just before, so the pass from the task rebuilds every freed
    // cache.
    ASSERT_EQ(c.RunFrom(&t, 0), TASK_RESULT_DONE);
    // A restart from the task itself keeps the caches, while one from the source empties all five.
    t.OnProcessingRestart(&t);
    for (const CAImage* p : order)
        EXPECT_FALSE(p->IsEmpty());
    t.OnProcessingRestart(&c.src);
    for (const CAImage* p : order)
        EXPECT_TRUE(p->IsEmpty());
}

// Caches of another size than the bordered input (left by an input whose
// size changed) are made again instead of being read out of bounds.
TEST_F(DenoisingTaskTest, CachesOfAnotherSizeAreMadeAgain)
{
    const auto pParams = Make([](CTaskParamsDenoising& p) {
        p.bDustAndScratches = 1, p.nNoise = 60, p.nSmallContrasts = 60, p.nNoiseColor = 60;
    });
    SChain c { *pParams };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    const std::string expected = OutputBytes(c);
    for (CAImage* p : { static_cast<CAImage*>(&c.task.m_imageColor), static_cast<CAImage*>(&c.task.m_imageNoise[1]),
             static_cast<CAImage*>(&c.task.m_imageDust) }) {
        p->FreeData();
        ASSERT_TRUE(p->Allocate(9, 7));
    }
    c.task.m_nState = TASK_STATE_NOT_PROCESSED;
    ASSERT_EQ(c.RunFrom(&c.task, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.task.m_imageColor.m_nWidth, kW);
    EXPECT_EQ(c.task.m_imageNoise[1].m_nHeight, kH);
    EXPECT_TRUE(OutputBytes(c) == expected);
}

// Worker counts of 1, 2, 3 and 7 on a bordered input must all give the bytes of the first run.
TEST_F(DenoisingTaskTest, SameOutputForEveryWorkerCount)
{
    const auto pParams = Make([](CTaskParamsDenoising& p) {
        p.bDustAndScratches = 1, p.nNoise = 70, p.nSmallContrasts = 45, p.nNoiseColor = 80, p.nDarkAreas = 30;
    });
    std::string reference;
    for (int32_t nThreads : { 1, 2, 3, 7 }) {
        SCOPED_TRACE(nThreads);
        g_app.nWorkerThreads = nThreads;
        // Borders on both axes: the bands of the final passes start at by.
        SChain c { *pParams, 3 };
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        const std::string out = OutputBytes(c);
        // 64 * 48 * 6 = 18432 bytes: the whole nominal area, luma and chroma.
        ASSERT_EQ(out.size(), static_cast<size_t>(kW) * kH * 6);
        if (reference.empty())
            reference = out;
        else
            EXPECT_TRUE(out == reference);
    }
}

// The callback records each stage entered and the progress text shown then. Stage 0 is reported
// twice in the first run.
TEST_F(DenoisingTaskTest, StagesAndProgressTexts)
{
    SChain c { *Make([](CTaskParamsDenoising& p) {
        p.bDustAndScratches = 1, p.nNoise = 10, p.nNoiseColor = 10, p.nDarkAreas = 50;
    }) };
    std::vector<int32_t> stages;
    std::map<int32_t, std::string> texts;
    c.task.m_pfnOnStage = [&](int32_t nStage) {
        stages.push_back(nStage);
        // m_nStage must already hold the new stage when the callback runs.
        EXPECT_EQ(c.task.m_nStage, nStage);
        texts[nStage] = c.task.GetProgressText();
    };
    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    // Stage 3 is entered but its text is not checked.
    EXPECT_EQ(stages, (std::vector<int32_t> { 0, 0, 1, 2, 3, 4 }));
    EXPECT_EQ(texts[0], "Smoothing 1/3");
    EXPECT_EQ(texts[1], "Smoothing 2/3");
    EXPECT_EQ(texts[2], "Smoothing 2/3");
    EXPECT_EQ(texts[4], "Smoothing 3/3");
    // A second run makes nothing: the loop and the final passes only.
    stages.clear();
    // Only the Noise strength changes, so every cache is reused and only stages 0 and 4 run.
    c.Change([](CTaskParamsDenoising& p) { p.nNoise = 90; });
    EXPECT_EQ(stages, (std::vector<int32_t> { 0, 4 }));
}

// A stop raised as the noise images are begun must leave them empty, not half made. The task must
// not count as done, and a later pass must finish with the same output as a fresh run.
TEST_F(DenoisingTaskTest, StopWhileMakingTheNoiseImagesLeavesThemEmpty)
{
    SChain c { *Make([](CTaskParamsDenoising& p) { p.nNoise = 50; }) };
    bool bStopped = false;
    c.task.m_pfnOnStage = [&](int32_t nStage) {
        if (nStage == 2 && !bStopped) {
            bStopped = true;
            // Set from the callback on the processing thread, the first time stage 2 is entered.
            c.list.m_eventStop.SetEvent();
        }
    };
    EXPECT_EQ(c.Run(), TASK_RESULT_STOPPED);
    EXPECT_TRUE(c.task.m_imageNoise[0].IsEmpty());
    EXPECT_TRUE(c.task.m_imageNoise[1].IsEmpty());
    EXPECT_NE(c.task.m_nState, TASK_STATE_DONE);
    c.task.m_pfnOnStage = nullptr;
    // The callback is removed first, so this pass runs without being stopped again.
    ASSERT_EQ(c.RunFrom(&c.task, 0), TASK_RESULT_DONE);
    EXPECT_TRUE(OutputBytes(c) == FreshOutput(c.Current()));
}

// A change made while the task stands at a given stage of its first run, as
// the document makes it (current record, then a start with code 4), is
// taken in by the running pass; the output is that of a fresh run with the
// final settings.
TEST_F(DenoisingTaskTest, ChangesTakenInByARunningPass)
{
    struct SCase {
        const char* pName;
        FnEdit fnStart;
        int32_t nAtStage;
        FnEdit fnChange;
    };
    const SCase cases[] = {
        { "colour on while checking the caches", [](CTaskParamsDenoising& p) { p.nNoise = 60; }, 0,
            [](CTaskParamsDenoising& p) { p.nNoiseColor = 70; } },
        // The noise images are made from the luma chosen before the change:
        // they must be keyed by it, not by the renewed record.
        { "dust on while blurring the chroma",
            [](CTaskParamsDenoising& p) { p.nNoise = 100, p.nSmallContrasts = 50, p.nNoiseColor = 40; }, 1,
            [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1; } },
        { "dust off while making the noise images",
            [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1, p.nNoise = 100; }, 2,
            [](CTaskParamsDenoising& p) { p.bDustAndScratches = 0; } },
        { "areas while detecting areas",
            [](CTaskParamsDenoising& p) { p.nNoise = 100, p.nNoiseColor = 100, p.nDarkAreas = 0; }, 3,
            [](CTaskParamsDenoising& p) { p.nDarkAreas = 100, p.nBrightAreas = 100; } },
        { "luma off at the start of the run",
            [](CTaskParamsDenoising& p) { p.bDustAndScratches = 1, p.nSmallContrasts = 100; }, 0,
            [](CTaskParamsDenoising& p) { p.nSmallContrasts = 0; } },
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.pName);
        SChain c { *Make(tc.fnStart) };
        bool bDone = false;
        // Runs on the processing thread. The window thread is joined inside this callback, so
        // StartProcessing must come back while this pass is still running.
        c.task.m_pfnOnStage = [&](int32_t nStage) {
            if (bDone || nStage != tc.nAtStage)
                return;
            bDone = true;
            bool bStarted = false;
            // From another thread, as from the window thread: the
            // processing thread holds the output's lock here.
            CWorkerThread window([&] {
                CTaskParamsDenoising p;
                c.task.SnapshotParams(&p);
                tc.fnChange(p);
                c.task.SetParams(p);
                // A non-null thread counts as a started pass.
                bStarted = c.list.StartProcessing(&c.task, 4, ThreadPriority::Normal) != nullptr;
                return 0u;
            });
            window.Resume();
            window.Join();
            EXPECT_TRUE(bStarted);
        };
        // The single Run covers the change: once it returns, the task must be done and up to date,
        // and its output must equal a fresh run with the final record.
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        EXPECT_TRUE(bDone);
        EXPECT_EQ(c.task.m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(c.task.IsUpToDate());
        c.task.m_pfnOnStage = nullptr;
        // The callback is cleared so that the reference run makes no change of its own.
        EXPECT_TRUE(OutputBytes(c) == FreshOutput(c.Current()));
    }
}

} // namespace
