// The image-kind conversion, resize and rotate/crop tasks: their records and
// project-file layouts, when each is bypassed, the sizes they produce and
// which source pixels end up in the corners of a turned and cropped output.

#include "image/core/AppServices.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTaskImageConvert.h"
#include "tasks/framework/CTasks.h"
#include "tasks/geometry/CScreenPoint.h"
#include "tasks/geometry/CTaskResize.h"
#include "tasks/geometry/CTaskRotate.h"
#include "tasks/tests/FakeTasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace image_test;

namespace {

// ---------------------------------------------------------------------------
// Helpers

// Copies the pixels of src into dst of the same kind and size.
void CopyPixels(const CAImage& src, CAImage& dst)
{
    // A YUV16 image holds two inner images, so it is copied by recursing into its luma and its
    // chroma image rather than row by row.
    if (src.m_nImageKind == IMAGE_KIND_YUV16) {
        const auto& s = static_cast<const CAImageYUV16&>(src);
        auto& d = static_cast<CAImageYUV16&>(dst);
        CopyPixels(*s.m_pLuma, *d.m_pLuma);
        CopyPixels(*s.m_pChroma, *d.m_pChroma);
        return;
    }
    // Only width times bytes per pixel is copied from each row. The caller must have allocated dst
    // with the same kind and at least src's width and height, as Refill and CPassTask::Run do just
    // before calling.
    const size_t nBytes = static_cast<size_t>(src.m_nWidth) * src.GetBytesPerPixel();
    for (uint32_t y = 0; y < src.m_nHeight; ++y)
        std::memcpy(dst.GetRow(y), src.GetRow(y), nBytes);
}

// The first task of a test chain: its output is a copy of a fixture, made
// at construction (so that tasks behind it see an input without a pass) and
// again by every run.
class CImageSource : public CTask {
public:
    // The constructor fills the output before any run, so bypass queries made on later tasks
    // before the list runs (as in BypassWalks) already see an input image.
    explicit CImageSource(std::unique_ptr<CAImage> pFixture)
        : m_pFixture(std::move(pFixture))
    {
        Init();
        CreateOutput();
        Refill();
    }
    bool IsBypassed() override { return false; }
    uint32_t GetImageKind() override { return m_pFixture->m_nImageKind; }
    // The image is created only once, so the second CreateOutput call made by SChain::Add keeps
    // the pixels the constructor copied. Only the owner pointer is set again.
    bool CreateOutput() override
    {
        if (m_pOutput == nullptr)
            m_pOutput = MakeImage(m_pFixture->m_nImageKind);
        m_pOutput->m_pTask = this;
        return true;
    }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    // The thread argument is ignored. Every run re-copies the fixture, and a failed allocation is
    // reported as no memory.
    int32_t Run(int32_t) override { return Refill() ? TASK_RESULT_DONE : TASK_RESULT_NO_MEMORY; }
    // The output is sized to the fixture and then overwritten with its pixels. m_pFixture itself
    // is never changed, so repeated runs give identical output.
    bool Refill()
    {
        if (!AllocOutput(m_pFixture->m_nWidth, m_pFixture->m_nHeight))
            return false;
        CopyPixels(*m_pFixture, *m_pOutput);
        return true;
    }
    std::unique_ptr<CAImage> m_pFixture;
};

// A task of a given kind that needs its input (never bypassed) and hands it
// on unchanged.
class CPassTask : public CTask {
public:
    explicit CPassTask(uint32_t nKind)
        : m_nImageKind(nKind)
    {
    }
    bool IsBypassed() override { return false; }
    uint32_t GetImageKind() override { return m_nImageKind; }
    bool CreateOutput() override
    {
        if (m_pOutput == nullptr)
            m_pOutput = MakeImage(m_nImageKind);
        m_pOutput->m_pTask = this;
        return true;
    }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override
    {
        // The task fails on a missing input or an input of another kind. A conversion that was
        // wrongly bypassed in front of it therefore surfaces as a failed run instead of a silent
        // copy.
        CAImage* pInput = GetInputImage();
        if (pInput == nullptr || pInput->m_nImageKind != m_nImageKind)
            return TASK_RESULT_FAILED;
        // The output takes the input's size, so the image handed on matches what it received.
        if (!AllocOutput(pInput->m_nWidth, pInput->m_nHeight))
            return TASK_RESULT_NO_MEMORY;
        CopyPixels(*pInput, *m_pOutput);
        return TASK_RESULT_DONE;
    }
    const uint32_t m_nImageKind;
};

// A conversion to nKind, as the document builds it (the target before the
// output is created).
std::unique_ptr<CTaskImageConvert> MakeConvert(uint32_t nKind)
{
    // Clearing m_bPreview before CreateOutput means no preview image is made. With the default
    // (true), CreatesAnOutputOfTheTargetKind shows an RGB8 preview being created.
    auto p = std::make_unique<CTaskImageConvert>();
    p->m_nTargetKind = nKind;
    p->m_bPreview = false;
    return p;
}

// A list of tasks owned by the test, appended in order.
struct SChain {
    // The list is stopped in the destructor body, before any member is destroyed. A worker thread
    // can therefore no longer touch the tasks when they are freed.
    ~SChain() { list.StopProcessing(); }
    // Init runs only on tasks that have no record yet, so a CImageSource, already initialised by
    // its constructor, is not initialised twice. The returned raw pointer stays valid as long as
    // the chain, which keeps ownership in tasks.
    template <class T> T* Add(std::unique_ptr<T> pTask)
    {
        T* p = pTask.get();
        if (p->m_pParams == nullptr)
            p->Init();
        p->CreateOutput();
        list.AddTask(p);
        tasks.push_back(std::move(pTask));
        return p;
    }
    int32_t Run()
    {
        // -100 is returned only when no worker thread starts, so a comparison with
        // TASK_RESULT_DONE then fails.
        CWorkerThread* pThread = list.StartProcessing(nullptr, 0, ThreadPriority::Normal);
        if (pThread == nullptr)
            return -100;
        // The thread's exit code is the list's result for the whole run, compared by the tests
        // with the task result constants.
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // tasks is declared before list, so list is destroyed first and never outlives the tasks it
    // points to.
    std::vector<std::unique_ptr<CTask>> tasks;
    CTasks list;
};

// Pixel (x, y) of the coordinate fixtures: red x, green y, blue a mix, so a
// pixel tells where it came from.
Px CoordPixel(uint32_t x, uint32_t y)
{
    // SourceOf checks that blue equals 1000 + 7 * red + 31 * green. For example, (3, 2) gives blue
    // 1000 + 21 + 62 = 1083, so a pixel copied whole from the fixture names its origin and a mixed
    // one usually fails the check.
    return { static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(1000 + 7 * x + 31 * y) };
}

// A smooth colourful fixture for the conversions (values over the whole
// 16-bit range, odd sizes that reach the row padding).
Px ColourPixel(uint32_t x, uint32_t y)
{
    // Each channel is taken modulo 65536 and stays in 0..65535. For example, (1, 0) gives red 977,
    // green 53 and blue 65535 - 411 = 65124.
    return { static_cast<int32_t>((x * 977 + y * 131) % 65536), static_cast<int32_t>((x * 53 + y * 1999) % 65536),
        static_cast<int32_t>((65535 - x * 411 - y * 97 + 65536 * 4) % 65536) };
}

class GeometryTasksTest : public CAppStateFixture {
protected:
    // Two worker threads are the default here. ExpectConversionsMatchTheRowWriters sets other
    // counts itself.
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
    }
};

// ---------------------------------------------------------------------------
// Image-kind conversion

TEST(ImageConvertParams, HoldNothingAndAreAlwaysEnabled)
{
    // Writing produces no bytes and reading consumes none. Either direction leaves m_bEnabled
    // true, whatever it held before.
    CTaskParamsImageConvert p;
    p.m_bEnabled = false;
    Archive out;
    out.SetObjectSchema(kTaskParamsSchema);
    p.Serialize(out);
    EXPECT_TRUE(out.GetBytes().empty());
    EXPECT_TRUE(p.m_bEnabled);

    const std::vector<uint8_t> bytes = { 1, 2, 3, 4 };
    Archive in(bytes);
    in.SetObjectSchema(kTaskParamsSchema);
    p.m_bEnabled = false;
    p.Serialize(in);
    EXPECT_TRUE(p.m_bEnabled);
    EXPECT_FALSE(in.IsAtEnd()); // nothing was read

    // q stays disabled while p was re-enabled, yet they compare equal, so the enabled flag takes
    // no part in IsEqual.
    CTaskParamsImageConvert q;
    q.m_bEnabled = false;
    EXPECT_TRUE(p.IsEqual(q));

    CTaskImageConvert task;
    EXPECT_EQ(task.m_nKind, TASK_KIND_IMAGE_CONVERT);
    EXPECT_EQ(task.GetImageKind(), static_cast<uint32_t>(IMAGE_KIND_NONE));
}

TEST(ImageConvertTask, CreatesAnOutputOfTheTargetKind)
{
    // Targets the conversion can produce: each one gets an output of exactly that kind, owned by
    // the task, and no preview once m_bPreview is cleared.
    const uint32_t kinds[] = { IMAGE_KIND_RGB8, IMAGE_KIND_RGB16, IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGB16_MT,
        IMAGE_KIND_YUV16, IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16 };
    for (uint32_t nKind : kinds) {
        SCOPED_TRACE(KindName(nKind));
        CTaskImageConvert task;
        task.m_nTargetKind = nKind;
        task.m_bPreview = false;
        ASSERT_TRUE(task.CreateOutput());
        ASSERT_NE(task.m_pOutput, nullptr);
        EXPECT_EQ(task.m_pOutput->m_nImageKind, nKind);
        EXPECT_EQ(task.m_pOutput->m_pTask, &task);
        EXPECT_EQ(task.m_pPreview, nullptr);
    }
    // For kinds outside that list, CreateOutput still reports success but makes no output. Only
    // the preview image (RGB8) exists, because m_bPreview is left at its default.
    for (uint32_t nKind : { static_cast<uint32_t>(IMAGE_KIND_RGBA8), static_cast<uint32_t>(IMAGE_KIND_UV16), 3u }) {
        CTaskImageConvert task;
        task.m_nTargetKind = nKind;
        EXPECT_TRUE(task.CreateOutput());
        EXPECT_EQ(task.m_pOutput, nullptr);
        ASSERT_NE(task.m_pPreview, nullptr); // m_bPreview defaults to true
        EXPECT_EQ(task.m_pPreview->m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_RGB8));
        EXPECT_EQ(task.m_pPreview->m_pTask, &task);
    }
}

// A follower of the conversion in a bypass walk.
struct SFollower {
    // Task stands for a CFakeTask of nKind that is disabled when bBypassed is set. Conversion
    // stands for a further conversion task to nKind, which stays enabled.
    enum Type { Task, Conversion } type;
    uint32_t nKind;
    bool bBypassed;
};

// A chain is the source of nInputKind, then a conversion to nTarget, then the followers in order.
// bBypassed is the answer QueryBypassed must give for that first conversion.
struct SWalkCase {
    const char* pName;
    uint32_t nInputKind;
    uint32_t nTarget;
    std::vector<SFollower> followers;
    bool bBypassed;
};

TEST(ImageConvertTask, BypassWalks)
{
    const SFollower::Type T = SFollower::Task, C = SFollower::Conversion;
    const uint32_t RGB = IMAGE_KIND_RGB16, YUV = IMAGE_KIND_YUV16;
    // Read together, the cases say the conversion runs only if the input is not already of the
    // target kind and the first follower that is not bypassed is a task of exactly the target
    // kind. The end of the list, another kind, IMAGE_KIND_NONE or another conversion each leave it
    // bypassed.
    const SWalkCase cases[] = {
        { "end of the list", RGB, YUV, {}, true },
        { "needed by the next task", RGB, YUV, { { T, YUV, false } }, false },
        { "next task of another kind", RGB, YUV, { { T, RGB, false } }, true },
        { "a task of any kind is another kind", RGB, YUV, { { T, IMAGE_KIND_NONE, false } }, true },
        { "bypassed tasks passed over to a needing one", RGB, YUV,
            { { T, YUV, true }, { T, YUV, true }, { T, YUV, false } }, false },
        { "bypassed tasks, then another conversion", RGB, YUV,
            { { T, YUV, true }, { T, YUV, true }, { C, RGB, false }, { T, RGB, false } }, true },
        { "bypassed tasks, then another kind", RGB, YUV, { { T, YUV, true }, { T, RGB, false } }, true },
        { "only bypassed tasks", RGB, YUV, { { T, YUV, true }, { T, YUV, true } }, true },
        { "conversion right behind", RGB, YUV, { { C, YUV, false }, { T, YUV, false } }, true },
        { "back to RGB from luma/chroma, needed", YUV, RGB, { { T, RGB, true }, { T, RGB, false } }, false },
        { "input already of the target kind", RGB, RGB, { { T, RGB, false } }, true },
    };
    for (const SWalkCase& c : cases) {
        SCOPED_TRACE(c.pName);
        SChain chain;
        // The pixel content plays no part in the walk. Only the source's kind matters.
        chain.Add(std::make_unique<CImageSource>(MakeFixture(c.nInputKind, 9, 5, CoordPixel)));
        auto* pConv = chain.Add(MakeConvert(c.nTarget));
        std::vector<CFakeTask*> fakes;
        for (const SFollower& f : c.followers) {
            if (f.type == SFollower::Conversion) {
                chain.Add(MakeConvert(f.nKind));
                continue;
            }
            auto* p = chain.Add(std::make_unique<CFakeTask>(false));
            p->m_nImageKind = f.nKind;
            // A bypassed follower is modelled by disabling its record.
            p->SetEnabled(0, !f.bBypassed);
            fakes.push_back(p);
        }
        EXPECT_EQ(pConv->QueryBypassed(), c.bBypassed);
        // The walk decides by the current records of the followers.
        if (!fakes.empty() && !c.bBypassed) {
            for (CFakeTask* p : fakes)
                p->SetEnabled(0, false);
            EXPECT_TRUE(pConv->QueryBypassed());
        }
    }
}

TEST_F(GeometryTasksTest, BypassedLumaTasksSkipBothConversionsAroundThem)
{
    // The chain is RGB16 source, conversion to YUV16, three disabled YUV16 tasks, conversion back
    // to RGB16, and one enabled RGB16 task.
    SChain c;
    auto* pSrc = c.Add(std::make_unique<CImageSource>(MakeFixture(IMAGE_KIND_RGB16, 13, 9, CoordPixel)));
    auto* pToYuv = c.Add(MakeConvert(IMAGE_KIND_YUV16));
    CFakeTask* pLuma[3];
    for (CFakeTask*& p : pLuma) {
        p = c.Add(std::make_unique<CFakeTask>(false));
        p->m_nImageKind = IMAGE_KIND_YUV16;
        p->SetEnabled(0, false);
    }
    auto* pToRgb = c.Add(MakeConvert(IMAGE_KIND_RGB16));
    auto* pColour = c.Add(std::make_unique<CFakeTask>(false));
    pColour->m_nImageKind = IMAGE_KIND_RGB16;

    ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
    // The first conversion meets only disabled tasks and then another conversion, so it is
    // bypassed. The second then sees the RGB16 source as its input, the "input already of the
    // target kind" case of BypassWalks.
    EXPECT_TRUE(pToYuv->m_bBypassed);
    EXPECT_TRUE(pToRgb->m_bBypassed);
    // Bypassed conversions leave their own outputs empty and produce no pixels.
    EXPECT_TRUE(pToYuv->m_pOutput->IsEmpty());
    EXPECT_TRUE(pToRgb->m_pOutput->IsEmpty());
    EXPECT_EQ(pColour->m_nState.load(), TASK_STATE_DONE);
    EXPECT_EQ(pColour->m_nRuns.load(), 1);
    // The colour task read the source's own image.
    EXPECT_EQ(pColour->GetInputImage(), pSrc->m_pOutput.get());
    EXPECT_EQ(FirstSample(pColour->m_pOutput.get(), 4, 3), FakeStage(FirstSample(pSrc->m_pOutput.get(), 4, 3), 1, 0));
}

// Both conversions of a kW x kH fixture in a chain, on several worker
// counts, give what the formats' own row writers give.
void ExpectConversionsMatchTheRowWriters(const uint32_t kW, const uint32_t kH)
{
    // This fixture only feeds the references. The chain gets a second, identical fixture because
    // CImageSource takes ownership of the one it is given.
    auto pFixture = MakeFixture(IMAGE_KIND_RGB16, kW, kH, ColourPixel);
    // References: the formats' own conversions of the whole image at once.
    auto pRefYuv = MakeImage(IMAGE_KIND_YUV16);
    ASSERT_TRUE(pRefYuv->Allocate(kW, kH));
    // The references are written by the image formats' own row copies over all kH rows, RGB16 to
    // YUV16 and then back, independently of the task list.
    pFixture->CopyRowsTo(pRefYuv.get(), 0, 0, kH, 0);
    auto pRefRgb = MakeImage(IMAGE_KIND_RGB16);
    ASSERT_TRUE(pRefRgb->Allocate(kW, kH));
    pRefYuv->CopyRowsTo(pRefRgb.get(), 0, 0, kH, 0);
    const uint64_t nYuvHash = HashNominalRows(*pRefYuv), nRgbHash = HashNominalRows(*pRefRgb);
    // The round trip changes the pixels, so a final output equal to nRgbHash proves both
    // conversions ran. A pass-through of the source would hash differently.
    ASSERT_NE(HashNominalRows(*pFixture), nRgbHash); // the round trip is not lossless: a real check

    // 1, 3 and 7 workers split the rows differently. The hashes must not depend on the split.
    for (int32_t nThreads : { 1, 3, 7 }) {
        SCOPED_TRACE(nThreads);
        g_app.nWorkerThreads = nThreads;
        SChain c;
        c.Add(std::make_unique<CImageSource>(MakeFixture(IMAGE_KIND_RGB16, kW, kH, ColourPixel)));
        auto* pToYuv = c.Add(MakeConvert(IMAGE_KIND_YUV16));
        // CPassTask needs YUV16 input and fails on anything else. This makes the first conversion
        // needed, and the RGB16 task after the second makes that one needed too.
        c.Add(std::make_unique<CPassTask>(IMAGE_KIND_YUV16));
        auto* pToRgb = c.Add(MakeConvert(IMAGE_KIND_RGB16));
        auto* pLast = c.Add(std::make_unique<CPassTask>(IMAGE_KIND_RGB16));
        ASSERT_EQ(c.Run(), TASK_RESULT_DONE);
        EXPECT_FALSE(pToYuv->m_bBypassed);
        EXPECT_FALSE(pToRgb->m_bBypassed);
        ASSERT_EQ(pToYuv->m_pOutput->m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_YUV16));
        EXPECT_EQ(pToYuv->m_pOutput->GetWidth(false), kW);
        EXPECT_EQ(pToYuv->m_pOutput->GetHeight(false), kH);
        EXPECT_EQ(HashNominalRows(*pToYuv->m_pOutput), nYuvHash);
        EXPECT_EQ(HashNominalRows(*pToRgb->m_pOutput), nRgbHash);
        EXPECT_EQ(HashNominalRows(*pLast->m_pOutput), nRgbHash);
        // The conversion reports no progress text, unlike the rotate task, which reports "Rotating
        // Image".
        EXPECT_EQ(pToYuv->GetProgressText(), "");
    }
}

TEST_F(GeometryTasksTest, ConversionsMatchTheFormatsOwnRowWriters)
{
    // The bands claim max(16, 2000 / width) rows at a time: 67 x 45 in
    // shares of 29, 130 pixels wide in shares of 16 (a short last share,
    // whole shares).
    struct SSize {
        uint32_t w, h;
    };
    // By that rule, 2000 / 67 = 29 splits 45 rows as 29 + 16. 2000 / 130 = 15 is raised to 16, so
    // 37 rows split as 16 + 16 + 5 and 32 rows as 16 + 16.
    for (const SSize size : { SSize { 67, 45 }, SSize { 130, 37 }, SSize { 130, 32 } }) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        ExpectConversionsMatchTheRowWriters(size.w, size.h);
    }
}

TEST_F(GeometryTasksTest, ConversionStopsAndFailsWithoutInput)
{
    SChain c;
    c.Add(std::make_unique<CImageSource>(MakeFixture(IMAGE_KIND_RGB16, 40, 30, ColourPixel)));
    auto* pConv = c.Add(MakeConvert(IMAGE_KIND_YUV16));
    // Run is called directly, without a worker thread, with the list's stop event already set, so
    // the conversion returns STOPPED. The event is reset afterwards so the chain's destructor
    // stops a list in its normal state.
    c.list.m_eventStop.SetEvent();
    EXPECT_EQ(pConv->Run(0), TASK_RESULT_STOPPED);
    c.list.m_eventStop.ResetEvent();

    // A conversion in no list has no input, so Run fails instead of stopping.
    CTaskImageConvert lone;
    lone.m_nTargetKind = IMAGE_KIND_YUV16;
    lone.Init();
    lone.CreateOutput();
    EXPECT_EQ(lone.Run(0), TASK_RESULT_FAILED);
}

// ---------------------------------------------------------------------------
// Resize

TEST(ResizeTarget, SizesOfEachIndex)
{
    struct SCase {
        uint32_t w, h;
        int32_t nIndex;
        uint32_t nWidth, nHeight;
    };
    // Indexes 0 to 3 cap the long side at 800, 1280, 1920 and 2560, and index 4 keeps full size.
    // The short side is scaled and rounded down: 3000 * 1280 / 4000 = 960, 1000 * 1280 / 3000 =
    // 426.67 becomes 426, and 1300 * 1280 / 5000 = 332.8 becomes 332. The 1200 x 900 case shows
    // GetResizeTarget also shrinks images below 1280.
    const SCase cases[] = {
        { 4000, 3000, 1, 1280, 960 },
        { 4000, 3000, 0, 800, 600 },
        { 4000, 3000, 2, 1920, 1440 },
        { 4000, 3000, 3, 2560, 1920 },
        { 4000, 3000, 4, 4000, 3000 },
        // Portrait: the height rule, with the original width.
        { 3000, 4000, 1, 960, 1280 },
        { 3000, 4000, 0, 600, 800 },
        { 1000, 3000, 1, 426, 1280 },
        // Both rules: the width rule leaves the height too large.
        { 1300, 5000, 1, 332, 1280 },
        { 2000, 2000, 1, 1280, 1280 },
        { 1280, 1280, 1, 1280, 1280 },
        { 1200, 900, 0, 800, 600 },
        // An index outside 0..4 sets no limit.
        { 4000, 3000, 7, 4000, 3000 },
        { 4000, 3000, -1, 4000, 3000 },
        // A long, thin image keeps one row.
        { 100000, 10, 1, 1280, 1 },
        // 32-bit products would overflow here.
        { 4000000, 3000000, 0, 800, 600 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " index " << c.nIndex);
        uint32_t w = 0, h = 0;
        // w and h are written only through the two reference arguments.
        GetResizeTarget(c.w, c.h, c.nIndex, w, h);
        EXPECT_EQ(w, c.nWidth);
        EXPECT_EQ(h, c.nHeight);
    }
}

// Each value goes through Archive's int32 writer, giving the byte form a record of those words is
// expected to have when stored.
std::vector<uint8_t> Words(const std::vector<int32_t>& v)
{
    Archive ar;
    for (int32_t x : v)
        ar << x;
    return ar.GetBytes();
}

TEST(ResizeParams, RecordAndOlderSchemas)
{
    CTaskParamsResize p;
    // A new resize record starts at size index 1, the 1280 limit in SizesOfEachIndex.
    EXPECT_EQ(p.m_nSizeIndex, 1);
    CTaskParamsResize q;
    q.m_bEnabled = false;
    EXPECT_TRUE(p.IsEqual(q)); // the enabled flag is not compared
    q.m_nSizeIndex = 3;
    EXPECT_FALSE(p.IsEqual(q));
    p.CopyFrom(q);
    EXPECT_EQ(p.m_nSizeIndex, 3);
    EXPECT_TRUE(p.m_bEnabled); // nor copied

    // Written as held, without the enabled flag.
    Archive out;
    out.SetObjectSchema(kTaskParamsSchema);
    q.Serialize(out);
    // The stored record is the size index alone: one word.
    EXPECT_EQ(out.GetBytes(), Words({ 3 }));

    // old3 is a four-word record. old19 is old3 followed by 16 more words, 20 words in all.
    std::vector<int32_t> old3 = { 0, 11, 12, 13 };
    std::vector<int32_t> old19 = old3;
    for (int i = 0; i < 16; ++i)
        old19.push_back(100 + i);
    struct SCase {
        uint32_t nSchema;
        std::vector<int32_t> words;
        bool bOk;
    };
    // Schemas 42 and 59 read one word, 40 and 30 read four, and 41 reads twenty. Schema 41 given
    // only four words fails. Every successful read must consume the whole buffer.
    const SCase cases[] = {
        { 59, { 0 }, true },
        { 59, { 4 }, true },
        { 42, { 2 }, true },
        { 41, old19, true },
        { 40, old3, true },
        { 30, old3, true },
        // Truncated: the record stays as it was.
        { 41, old3, false },
        { 40, { 0, 11 }, false },
        { 59, {}, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "schema " << c.nSchema << ", " << c.words.size() << " words");
        CTaskParamsResize r;
        r.m_nSizeIndex = 3;
        Archive in(Words(c.words));
        in.SetObjectSchema(c.nSchema);
        r.Serialize(in);
        EXPECT_EQ(in.IsOk(), c.bOk);
        if (c.bOk) {
            EXPECT_TRUE(in.IsAtEnd());
            // Index 1 is expected even where 0 or 4 was stored, so any successful read ends at 1.
            EXPECT_EQ(r.m_nSizeIndex, 1); // whatever was stored
        } else {
            EXPECT_EQ(r.m_nSizeIndex, 3);
        }
    }

    // Through an undo snapshot: a record saved with index 0 loads with 1.
    CTaskParamsResize saved;
    saved.m_nSizeIndex = 0;
    CMemFile file;
    // The record goes through a CMemFile round trip. Loading overwrites the 2 set beforehand, and
    // the stored 0 comes back as 1.
    ASSERT_TRUE(saved.StoreToMemFile(&file));
    CTaskParamsResize loaded;
    loaded.m_nSizeIndex = 2;
    ASSERT_TRUE(loaded.LoadFromMemFile(&file));
    EXPECT_EQ(loaded.m_nSizeIndex, 1);
}

TEST_F(GeometryTasksTest, ResizeBypassAndRun)
{
    struct SCase {
        uint32_t w, h;
        int32_t nIndex;
        bool bBypassed;
        uint32_t nWidth, nHeight;
    };
    // Within 1280 on both sides the task is bypassed even when the index would shrink the image,
    // as index 0 would. Otherwise, for example: 1281 x 20 at index 1 gives 20 * 1280 / 1281 =
    // 19.98, so 19 rows; 30 x 1600 gives 30 * 1280 / 1600 = 24 columns. Index 4 and an
    // out-of-range index give the input size, so the task is bypassed.
    const SCase cases[] = {
        // Within 1280 on both sides: passed through, whatever the index.
        { 1200, 20, 0, true, 1200, 20 },
        { 1280, 30, 3, true, 1280, 30 },
        { 24, 1200, 0, true, 24, 1200 },
        { 1281, 20, 1, false, 1280, 19 },
        { 1600, 40, 0, false, 800, 20 },
        { 30, 1600, 1, false, 24, 1280 },
        // Full size: nothing to resample, the input is handed on.
        { 1290, 12, 4, true, 1290, 12 },
        { 1290, 12, 9, true, 1290, 12 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " index " << c.nIndex);
        SChain chain;
        // A flat colour: the resampled pixels keep it.
        chain.Add(std::make_unique<CImageSource>(MakeFixture(IMAGE_KIND_RGB16, c.w, c.h, [](uint32_t, uint32_t) {
            // Every input pixel is the same, so any resampling weights give back the same value.
            // The check allows 1 for rounding.
            return Px { 1000, 20000, 52000 };
        })));
        auto* pResize = chain.Add(std::make_unique<CTaskResize>());
        EXPECT_EQ(pResize->m_nKind, TASK_KIND_RESIZE);
        // Resize makes no preview image.
        EXPECT_EQ(pResize->m_pPreview, nullptr);
        CTaskParamsResize p;
        p.m_nSizeIndex = c.nIndex;
        pResize->SetParams(p);
        // The bypass answer is checked before the run, from the record and the source's already
        // filled output.
        EXPECT_EQ(pResize->QueryBypassed(), c.bBypassed);
        ASSERT_EQ(chain.Run(), TASK_RESULT_DONE);
        // GetOutputImage is checked rather than m_pOutput, because a bypassed resize hands on its
        // input. The expected size then equals the source's.
        const CAImage* pOut = pResize->GetOutputImage();
        ASSERT_NE(pOut, nullptr);
        EXPECT_EQ(pOut->GetWidth(false), c.nWidth);
        EXPECT_EQ(pOut->GetHeight(false), c.nHeight);
        for (uint32_t y : { 0u, c.nHeight / 2, c.nHeight - 1 })
            for (uint32_t x : { 0u, c.nWidth / 3, c.nWidth - 1 }) {
                const Px v = ReadPixel(*pOut, x, y);
                EXPECT_NEAR(v[0], 1000, 1);
                EXPECT_NEAR(v[1], 20000, 1);
                EXPECT_NEAR(v[2], 52000, 1);
            }
    }

    CTaskResize lone;
    lone.Init();
    // A resize with no input at all reports itself bypassed.
    EXPECT_TRUE(lone.QueryBypassed()); // without input
}

// ---------------------------------------------------------------------------
// Rotate and crop: record

CScreenPoint Pt(int32_t x, int32_t y, int32_t rw, int32_t rh)
{
    return CScreenPoint(x, y, rw, rh);
}

TEST(RotateParams, RecordLayout)
{
    // An unset screen point has all four fields at -1.
    CScreenPoint unset;
    EXPECT_EQ(unset.x, -1);
    EXPECT_EQ(unset.y, -1);
    EXPECT_EQ(unset.nRefWidth, -1);
    EXPECT_EQ(unset.nRefHeight, -1);

    CTaskParamsRotate p;
    EXPECT_EQ(p.m_nAngle, 0);
    EXPECT_FALSE(p.HasCrop());
    p.m_nAngle = 270;
    p.m_nCropMode = 2;
    p.m_bEnabled = false;
    p.m_ptCrop[0] = Pt(5, 6, 70, 80);
    p.m_ptCrop[3] = Pt(50, -1, 700, -1);
    Archive out;
    out.SetObjectSchema(kTaskParamsSchema);
    p.Serialize(out);
    const std::vector<uint8_t> bytes
        = Words({ 270, 2, 0, 5, 6, 70, 80, -1, -1, -1, -1, -1, -1, -1, -1, 50, -1, 700, -1 });
    EXPECT_EQ(out.GetBytes(), bytes);

    // The same in every schema; the reserved word is skipped.
    std::vector<uint8_t> reserved = bytes;
    // Byte 8 starts the third word, the reserved one. Changing it must not change what is read.
    reserved[8] = 0x7F;
    // Schemas 16, 41 and 59 all read the same 19-word layout.
    for (uint32_t nSchema : { 16u, 41u, 59u }) {
        SCOPED_TRACE(nSchema);
        CTaskParamsRotate q;
        Archive in(reserved);
        in.SetObjectSchema(nSchema);
        q.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_TRUE(q.IsEqual(p));
        EXPECT_EQ(q.m_nCropMode, 2);
        EXPECT_TRUE(q.m_bEnabled);
    }

    // A truncated record is left unchanged.
    CTaskParamsRotate r;
    r.m_nAngle = 90;
    // With its last byte removed, the record fails to read and r keeps its angle of 90 and its
    // empty crop. A partial read changes nothing.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
    Archive in(cut);
    in.SetObjectSchema(kTaskParamsSchema);
    r.Serialize(in);
    EXPECT_FALSE(in.IsOk());
    EXPECT_EQ(r.m_nAngle, 90);
    EXPECT_FALSE(r.HasCrop());

    // Copy and equality: the crop mode is copied but not compared, the
    // enabled flag neither.
    CTaskParamsRotate s;
    s.CopyFrom(p);
    EXPECT_TRUE(s.IsEqual(p));
    EXPECT_EQ(s.m_nCropMode, 2);
    EXPECT_TRUE(s.m_bEnabled);
    s.m_nCropMode = 0;
    EXPECT_TRUE(s.IsEqual(p));
    // Bumping each of point 3's four fields in turn shows that all of them take part in IsEqual.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        CTaskParamsRotate t;
        t.CopyFrom(p);
        int32_t* fields[4]
            = { &t.m_ptCrop[3].x, &t.m_ptCrop[3].y, &t.m_ptCrop[3].nRefWidth, &t.m_ptCrop[3].nRefHeight };
        *fields[i] += 1;
        EXPECT_FALSE(t.IsEqual(p));
    }
    s.m_nAngle = 90;
    EXPECT_FALSE(s.IsEqual(p));
}

TEST(RotateParams, BypassRules)
{
    struct SCase {
        const char* pName;
        int32_t nAngle;
        int nPoint;
        bool bSetX;
        int32_t nRunMode;
        bool bBypassed;
    };
    // The turn is bypassed only when the angle is 0 and no x or y of any of the four points is
    // set. Preset preview bypasses it whatever the record holds.
    const SCase cases[] = {
        { "nothing to do", 0, -1, false, RUN_MODE_INTERACTIVE, true },
        { "angle", 90, -1, false, RUN_MODE_INTERACTIVE, false },
        { "angle in batch", 180, -1, false, RUN_MODE_BATCH, false },
        { "top-left y", 0, 0, false, RUN_MODE_INTERACTIVE, false },
        { "second point x", 0, 1, true, RUN_MODE_INTERACTIVE, false },
        { "third point y", 0, 2, false, RUN_MODE_INTERACTIVE, false },
        { "bottom-right x", 0, 3, true, RUN_MODE_INTERACTIVE, false },
        { "preset preview with an angle", 90, -1, false, RUN_MODE_PRESET_PREVIEW, true },
        { "preset preview with a crop", 0, 3, true, RUN_MODE_PRESET_PREVIEW, true },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CTaskRotate task;
        task.Init();
        CTaskParamsRotate p;
        p.m_nAngle = c.nAngle;
        if (c.nPoint >= 0)
            (c.bSetX ? p.m_ptCrop[c.nPoint].x : p.m_ptCrop[c.nPoint].y) = 3;
        task.SetParams(p);
        // Here the run mode is set on the task itself. PresetPreviewPassBypassesTheTurn sets it on
        // the list and lets the run pass it on.
        task.m_nRunMode = c.nRunMode;
        EXPECT_EQ(task.QueryBypassed(), c.bBypassed);
    }
}

// ---------------------------------------------------------------------------
// Rotate and crop: runs

constexpr uint32_t kInW = 40, kInH = 32;

// A CoordPixel source of w x h followed by a rotate task. Points 0 and 3 are read as the top-left
// and bottom-right crop corners.
struct SRotateChain : SChain {
    explicit SRotateChain(uint32_t w = kInW, uint32_t h = kInH)
    {
        pSrc = Add(std::make_unique<CImageSource>(MakeFixture(IMAGE_KIND_RGB16, w, h, CoordPixel)));
        pRot = Add(std::make_unique<CTaskRotate>());
    }
    // The current record is snapshotted and only the angle is changed before it is written back.
    // Crop points set earlier are kept.
    void SetAngle(int32_t nAngle)
    {
        CTaskParamsRotate p;
        pRot->SnapshotParams(&p);
        p.m_nAngle = nAngle;
        pRot->SetParams(p);
    }
    // Only points 0 and 3 are replaced. Points 1 and 2 keep what the record held.
    void SetCorners(const CScreenPoint& a, const CScreenPoint& b)
    {
        CTaskParamsRotate p;
        pRot->SnapshotParams(&p);
        p.m_ptCrop[0] = a;
        p.m_ptCrop[3] = b;
        pRot->SetParams(p);
    }
    // Valid once Add has initialised the task. The cast relies on the rotate task's record being a
    // CTaskParamsRotate.
    const CTaskParamsRotate& Current() { return static_cast<const CTaskParamsRotate&>(*pRot->m_pParams); }
    CImageSource* pSrc;
    CTaskRotate* pRot;
};

// Input coordinates of an output pixel.
struct SAt {
    int32_t x, y;
};
SAt SourceOf(const CAImage& image, uint32_t x, uint32_t y)
{
    // A pixel that did not come whole from the coordinate fixture fails the blue check and is
    // reported with its output position.
    const Px v = ReadPixel(image, x, y);
    EXPECT_EQ(v[2], 1000 + 7 * v[0] + 31 * v[1]) << "not a fixture pixel at " << x << "," << y;
    return { v[0], v[1] };
}

void ExpectCorners(const CAImage& out, uint32_t w, uint32_t h, SAt tl, SAt tr, SAt bl, SAt br)
{
    // ASSERT_EQ in a void helper returns only from the helper. It keeps the w - 1 and h - 1 reads
    // below within the checked size.
    ASSERT_EQ(out.GetWidth(false), w);
    ASSERT_EQ(out.GetHeight(false), h);
    const SAt got[4]
        = { SourceOf(out, 0, 0), SourceOf(out, w - 1, 0), SourceOf(out, 0, h - 1), SourceOf(out, w - 1, h - 1) };
    const SAt want[4] = { tl, tr, bl, br };
    const char* names[4] = { "top-left", "top-right", "bottom-left", "bottom-right" };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << names[i];
        EXPECT_EQ(got[i].y, want[i].y) << names[i];
    }
}

TEST_F(GeometryTasksTest, TurnsAndCropsTakeTheRightSourcePixels)
{
    // Input 40 x 32; the crop [5, 25) x [3, 19) is chosen on the turned
    // picture. Expected corners as input coordinates, read off by hand.
    struct SCase {
        int32_t nAngle;
        bool bCrop;
        uint32_t w, h;
        SAt tl, tr, bl, br;
    };
    // At 90 the turned pixel (u, v) is source pixel (v, 31 - u), a clockwise turn. The crop's
    // top-left (5, 3) is therefore source (3, 26), and its last pixel (24, 18) is source (18, 7).
    const SCase cases[] = {
        { 90, false, 32, 40, { 0, 31 }, { 0, 0 }, { 39, 31 }, { 39, 0 } },
        { 180, false, 40, 32, { 39, 31 }, { 0, 31 }, { 39, 0 }, { 0, 0 } },
        { 270, false, 32, 40, { 39, 0 }, { 39, 31 }, { 0, 0 }, { 0, 31 } },
        { 0, true, 20, 16, { 5, 3 }, { 24, 3 }, { 5, 18 }, { 24, 18 } },
        { 90, true, 20, 16, { 3, 26 }, { 3, 7 }, { 18, 26 }, { 18, 7 } },
        { 180, true, 20, 16, { 34, 28 }, { 15, 28 }, { 34, 13 }, { 15, 13 } },
        { 270, true, 20, 16, { 36, 5 }, { 36, 24 }, { 21, 5 }, { 21, 24 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.nAngle << (c.bCrop ? " with crop" : ""));
        SRotateChain chain;
        chain.SetAngle(c.nAngle);
        // The size is read after the angle is set and before any crop, so it is the whole turned
        // picture: 40 x 32 or 32 x 40.
        const auto [rw, rh] = chain.pRot->GetOutputSize();
        if (c.bCrop) {
            // References of twice the turned size: the corners scale.
            chain.SetCorners(Pt(10, 6, 2 * rw, 2 * rh), Pt(50, 38, 2 * rw, 2 * rh));
        }
        ASSERT_EQ(chain.Run(), TASK_RESULT_DONE);
        EXPECT_FALSE(chain.pRot->m_bBypassed);
        EXPECT_EQ(chain.pRot->GetProgressText(), "Rotating Image");
        ExpectCorners(*chain.pRot->GetOutputImage(), c.w, c.h, c.tl, c.tr, c.bl, c.br);

        // The same rectangle chosen through SetCropRect on the turned image.
        if (c.bCrop) {
            SRotateChain viaView;
            viaView.SetAngle(c.nAngle);
            // The last argument false gives absolute corners on the turned picture. A true return
            // means the stored crop changed.
            ASSERT_TRUE(viaView.pRot->SetCropRect(Pt(5, 3, rw, rh), Pt(25, 19, rw, rh), false));
            ASSERT_EQ(viaView.Run(), TASK_RESULT_DONE);
            ExpectCorners(*viaView.pRot->GetOutputImage(), c.w, c.h, c.tl, c.tr, c.bl, c.br);
        }
    }
}

TEST_F(GeometryTasksTest, SmallCropsAreWidenedAndKeptInside)
{
    struct SCase {
        const char* pName;
        uint32_t nInW, nInH;
        CScreenPoint a, b;
        uint32_t w, h;
        SAt tl, br;
    };
    const int32_t W = kInW, H = kInH;
    const SCase cases[] = {
        { "10 x 10 inside: 16 x 16 from 8 before it", kInW, kInH, Pt(15, 10, W, H), Pt(25, 20, W, H), 16, 16, { 7, 2 },
            { 22, 17 } },
        { "10 x 10 at the top-left corner", kInW, kInH, Pt(0, 0, W, H), Pt(10, 10, W, H), 16, 16, { 0, 0 },
            { 15, 15 } },
        { "10 x 10 at the bottom-right corner", kInW, kInH, Pt(30, 22, W, H), Pt(-1, -1, -1, -1), 16, 16, { 22, 14 },
            { 37, 29 } },
        { "4 x 4 at the bottom-right corner", kInW, kInH, Pt(36, 28, W, H), Pt(W, H, W, H), 16, 16, { 24, 16 },
            { 39, 31 } },
        { "an empty crop", kInW, kInH, Pt(20, 16, W, H), Pt(20, 16, W, H), 16, 16, { 12, 8 }, { 27, 23 } },
        { "corners given the wrong way round", kInW, kInH, Pt(25, 20, W, H), Pt(15, 10, W, H), 16, 16, { 7, 2 },
            { 22, 17 } },
        { "low only", kInW, kInH, Pt(5, 10, W, H), Pt(35, 12, W, H), 30, 16, { 5, 2 }, { 34, 17 } },
        { "a source smaller than 16 pixels", 10, 6, Pt(2, 1, 10, 6), Pt(5, 3, 10, 6), 10, 6, { 0, 0 }, { 9, 5 } },
        { "only the second point set: the whole image", kInW, kInH, Pt(-1, -1, -1, -1), Pt(-1, -1, -1, -1), kInW, kInH,
            { 0, 0 }, { 39, 31 } },
        // Damaged points: a reference of 0 counts as unset, coordinates
        // outside the image stop at its edges.
        { "reference 0", kInW, kInH, Pt(10, 5, 0, H), Pt(50, 60, W, H), kInW, kInH - 5, { 0, 5 }, { 39, 31 } },
        { "negative coordinates", kInW, kInH, Pt(-7, -3, W, H), Pt(20, 20, W, H), 20, 20, { 0, 0 }, { 19, 19 } },
        { "huge coordinates", kInW, kInH, Pt(2000000000, 4, 3, H), Pt(-1, 30, -1, H), 16, 26, { 24, 4 }, { 39, 29 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        SRotateChain chain(c.nInW, c.nInH);
        chain.SetCorners(c.a, c.b);
        // With no crop left and angle 0, the turn would be bypassed and m_pOutput would stay
        // empty. Setting point 1's x makes HasCrop true, so the run really crops, and the case
        // only-the-second-point shows such a crop takes the whole image.
        if (!chain.Current().HasCrop()) {
            CTaskParamsRotate p;
            chain.pRot->SnapshotParams(&p);
            p.m_ptCrop[1].x = 3;
            chain.pRot->SetParams(p);
        }
        ASSERT_EQ(chain.Run(), TASK_RESULT_DONE);
        // The output is an axis-aligned rectangle, so the top-right and bottom-left corners follow
        // from tl and br.
        ExpectCorners(*chain.pRot->m_pOutput, c.w, c.h, c.tl, { c.br.x, c.tl.y }, { c.tl.x, c.br.y }, c.br);
    }
}

TEST_F(GeometryTasksTest, PresetPreviewPassBypassesTheTurn)
{
    for (int32_t nMode : { RUN_MODE_PRESET_PREVIEW, RUN_MODE_BATCH }) {
        SCOPED_TRACE(nMode);
        SRotateChain chain;
        chain.SetAngle(90);
        // The run mode is set on the list. The expectations show the task picks it up during the
        // run.
        chain.list.m_nRunMode = nMode;
        ASSERT_EQ(chain.Run(), TASK_RESULT_DONE);
        const bool bPreview = nMode == RUN_MODE_PRESET_PREVIEW;
        EXPECT_EQ(chain.pRot->m_bBypassed.load(), bPreview);
        const CAImage* pOut = chain.pRot->GetOutputImage();
        if (bPreview) {
            // A bypassed turn hands on the source's own image and leaves its own output empty.
            EXPECT_EQ(pOut, chain.pSrc->m_pOutput.get());
            EXPECT_TRUE(chain.pRot->m_pOutput->IsEmpty());
        } else {
            // In batch mode the 90-degree turn runs, swapping 40 x 32 to 32 x 40.
            EXPECT_EQ(pOut->GetWidth(false), kInH);
            EXPECT_EQ(pOut->GetHeight(false), kInW);
        }
    }
}

TEST_F(GeometryTasksTest, OutputSizeAndDisplayCopy)
{
    SRotateChain chain;
    EXPECT_EQ(chain.pRot->m_nKind, TASK_KIND_ROTATE);
    // The rotate task always makes an RGB8 preview, even with no view attached. Its output is
    // RGB16, like the source here.
    ASSERT_NE(chain.pRot->m_pPreview, nullptr); // without a view too
    EXPECT_EQ(chain.pRot->m_pPreview->m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_RGB8));
    EXPECT_EQ(chain.pRot->m_pOutput->m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_RGB16));
    struct SCase {
        int32_t nAngle;
        uint32_t w, h;
    };
    // Only 0, 90, 180 and 270 give a size. 45 and -90 give 0 x 0, so -90 is not read as 270.
    const SCase cases[] = { { 0, kInW, kInH }, { 90, kInH, kInW }, { 180, kInW, kInH }, { 270, kInH, kInW },
        { 45, 0, 0 }, { -90, 0, 0 } };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nAngle);
        chain.SetAngle(c.nAngle);
        const auto [w, h] = chain.pRot->GetOutputSize();
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    CTaskRotate lone;
    lone.Init();
    // With no input there is no size, and SetCropRect refuses to change anything.
    EXPECT_EQ(lone.GetOutputSize(), std::make_pair(0u, 0u));
    EXPECT_FALSE(lone.SetCropRect(Pt(1, 1, 10, 10), Pt(5, 5, 10, 10), false));

    // An angle the turn does not know fails the run.
    chain.SetAngle(45);
    // An unknown angle makes the run end with a result other than done.
    EXPECT_NE(chain.Run(), TASK_RESULT_DONE);
}

TEST_F(GeometryTasksTest, SetCropRectCases)
{
    const int32_t W = kInW, H = kInH;
    const CScreenPoint U;
    struct SCase {
        const char* pName;
        int32_t nAngle;
        CScreenPoint curA, curB; // the crop before
        CScreenPoint first, second;
        bool bRelative;
        bool bChanged;
        CScreenPoint a, b; // the corners stored
    };
    // Absolute corners are scaled to the turned size and sorted, so (10, 8) at twice the size
    // becomes (5, 4). A coordinate on the image border is stored unset together with its
    // reference. Relative corners are added to the current crop's top-left, for example (10, 8) +
    // (2, 3) = (12, 11). An unset relative second corner keeps the current bottom-right. Points
    // beyond the image stop at its edge and are then stored unset.
    const SCase cases[] = {
        { "absolute, scaled from another size", 0, U, U, Pt(10, 8, 2 * W, 2 * H), Pt(30, 24, W, H), false, true,
            Pt(5, 4, W, H), Pt(30, 24, W, H) },
        { "absolute, corners the wrong way round", 0, U, U, Pt(30, 24, W, H), Pt(5, 4, W, H), false, true,
            Pt(5, 4, W, H), Pt(30, 24, W, H) },
        { "full-size corners are stored unset", 0, Pt(5, 4, W, H), Pt(30, 24, W, H), Pt(0, 0, W, H), Pt(W, H, W, H),
            false, true, U, U },
        { "two unset corners remove the crop", 0, Pt(5, 4, W, H), Pt(30, 24, W, H), U, U, false, true, U, U },
        { "two unset corners without a crop", 0, U, U, U, U, false, false, U, U },
        { "the same rectangle again", 0, Pt(5, 4, W, H), Pt(30, 24, W, H), Pt(10, 8, 2 * W, 2 * H), Pt(30, 24, W, H),
            false, false, Pt(5, 4, W, H), Pt(30, 24, W, H) },
        { "one edge on the border", 0, U, U, Pt(0, 4, W, H), Pt(30, H, W, H), false, true, Pt(-1, 4, -1, H),
            Pt(30, -1, W, -1) },
        { "relative: inside the current crop", 0, Pt(10, 8, W, H), Pt(30, 24, W, H), Pt(2, 3, W, H), Pt(12, 10, W, H),
            true, true, Pt(12, 11, W, H), Pt(22, 18, W, H) },
        { "relative: unset second corner is the crop's size", 0, Pt(10, 8, W, H), Pt(30, 24, W, H), Pt(2, 3, W, H), U,
            true, true, Pt(12, 11, W, H), Pt(30, 24, W, H) },
        { "relative: both unset changes nothing", 0, Pt(10, 8, W, H), Pt(30, 24, W, H), U, U, true, false,
            Pt(10, 8, W, H), Pt(30, 24, W, H) },
        { "relative without a crop", 0, U, U, Pt(2, 3, W, H), Pt(12, 10, W, H), true, true, Pt(2, 3, W, H),
            Pt(12, 10, W, H) },
        { "turned: references of the turned size", 90, U, U, Pt(4, 6, H, W), Pt(20, 30, H, W), false, true,
            Pt(4, 6, H, W), Pt(20, 30, H, W) },
        { "turned: full height stored unset", 270, U, U, Pt(4, 0, H, W), Pt(20, W, H, W), false, true, Pt(4, -1, H, -1),
            Pt(20, -1, H, -1) },
        { "unknown angle", 45, U, U, Pt(4, 6, W, H), Pt(20, 30, W, H), false, false, U, U },
        { "a screen point without a reference counts as unset", 0, U, U, Pt(5, 5, 0, 0), Pt(20, 20, W, H), false, true,
            U, Pt(20, 20, W, H) },
        { "a point beyond the image stops at its edge", 0, U, U, Pt(-6, 4, W, H), Pt(60, 50, W, H), false, true,
            Pt(-1, 4, -1, H), U },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        SRotateChain chain;
        chain.SetAngle(c.nAngle);
        chain.SetCorners(c.curA, c.curB);
        // The return value tells whether the stored record changed. Setting the same rectangle
        // again, or any unknown angle, returns false.
        EXPECT_EQ(chain.pRot->SetCropRect(c.first, c.second, c.bRelative), c.bChanged);
        const CTaskParamsRotate& p = chain.Current();
        const CScreenPoint* want[2] = { &c.a, &c.b };
        const CScreenPoint* got[2] = { &p.m_ptCrop[0], &p.m_ptCrop[3] };
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "top-left" : "bottom-right");
            EXPECT_EQ(got[i]->x, want[i]->x);
            EXPECT_EQ(got[i]->y, want[i]->y);
            EXPECT_EQ(got[i]->nRefWidth, want[i]->nRefWidth);
            EXPECT_EQ(got[i]->nRefHeight, want[i]->nRefHeight);
        }
        // The two other points are never touched.
        EXPECT_TRUE(p.m_ptCrop[1].IsSameAs(U));
        EXPECT_TRUE(p.m_ptCrop[2].IsSameAs(U));
    }
}

} // namespace
