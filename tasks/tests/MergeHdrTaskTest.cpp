// The merge task: its parameter record and project-file layout, the
// panorama borders, the order in which it gives memory back, what a run
// repeats after each kind of change, changes taken in by a running pass, the
// maps of the HDR modes on a rendered bracket, and ghost removal bringing a
// moving object into the darker exposures.

#include "tasks/merge/CTaskMergeHDR.h"

#include "image/core/AppServices.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Archive.h"
#include "platform/WorkerThread.h"
#include "samples/BracketGenerator.h"
#include "tasks/framework/CTasks.h"
#include "tasks/merge/GhostRemoval.h"
#include "tasks/merge/HdrMaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kW = 128, kH = 96;

const std::string kAlign = "Aligning Images";
const std::string kGhosts = "Removing ghosts";
const std::string kMaps = "Image Fusion 1/2";

using Log = std::vector<std::string>;

// Three exposures 2 EV apart, moved by (fShiftX, fShiftY) pixels each.
SBracketSpec Spec(float fShiftX = 0.0f, float fShiftY = 0.0f)
{
    SBracketSpec spec;
    spec.nWidth = kW;
    spec.nHeight = kH;
    spec.nExposures = 3;
    spec.fEvStep = 2.0f;
    spec.fShiftX = fShiftX;
    spec.fShiftY = fShiftY;
    return spec;
}

CThumbProjectList MakeItems(const SBracketSpec& spec, int32_t nCount = -1)
{
    CThumbProjectList items;
    for (int32_t i = 0; i < (nCount < 0 ? spec.nExposures : nCount); ++i) {
        auto pItem = std::make_unique<CThumbItemProject>("/m/" + std::to_string(i) + ".tif");
        pItem->m_pImage = RenderExposure(spec, i);
        items.push_back(std::move(pItem));
    }
    return items;
}

const uint16_t* Bgr(const CAImage& image, uint32_t x, uint32_t y)
{
    return reinterpret_cast<const uint16_t*>(image.GetPixelPtr(y, x));
}

// Stands in for the load task: its output is the first item's image.
class CItemSource : public CTask {
public:
    explicit CItemSource(CThumbProjectList* pItems)
        : m_pItems(pItems)
    {
        m_nKind = TASK_KIND_LOAD_IMAGES;
    }
    bool IsBypassed() override { return false; }
    bool CreateOutput() override { return true; }
    CAImage* GetOutputImage() override { return m_pItems->empty() ? nullptr : (*m_pItems)[0]->m_pImage.get(); }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override { return TASK_RESULT_DONE; }
    CThumbProjectList* m_pItems;
};

// A task of a given kind that only asks for memory.
class CRequester : public CItemSource {
public:
    explicit CRequester(int32_t nKind)
        : CItemSource(nullptr)
    {
        m_nKind = nKind;
    }
};

// The merge task with a log of its runs: the checkpoints passed ("1", "2",
// "3") and between them the steps that allocated, by their progress text.
class CMergeProbe : public CTaskMergeHDR {
public:
    CMergeProbe()
    {
        m_pfnBeforeStage = [this](int32_t nStage) {
            m_log.push_back(std::to_string(nStage));
            if (m_pfnInject)
                m_pfnInject(nStage);
        };
    }
    bool AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight) override
    {
        const std::string strStep = GetProgressText();
        if (m_log.empty() || m_log.back() != strStep)
            m_log.push_back(strStep);
        return CTaskMergeHDR::AllocImage(pImage, nWidth, nHeight);
    }
    Log m_log;
    std::function<void(int32_t)> m_pfnInject;
};

using ParamsFn = std::function<void(CTaskParamsMergeHDR&)>;

struct SChain {
    explicit SChain(CThumbProjectList list)
        : items(std::move(list))
    {
        merge.m_pImages = &items;
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&merge) }) {
            t->Init();
            t->CreateOutput();
            tasks.AddTask(t);
        }
    }
    ~SChain() { tasks.StopProcessing(); }
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        merge.m_log.clear();
        CWorkerThread* pThread = tasks.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    // Changes the current record as the document does.
    void Set(const ParamsFn& fn)
    {
        CTaskParamsMergeHDR p;
        merge.SnapshotParams(&p);
        fn(p);
        merge.SetParams(p);
    }
    // A change with its change code, run from the merge task.
    int32_t Change(const ParamsFn& fn, int32_t nCode)
    {
        Set(fn);
        return RunFrom(&merge, nCode);
    }
    const CTaskParamsMergeHDR& Current() const { return static_cast<const CTaskParamsMergeHDR&>(*merge.m_pParams); }
    std::vector<const CAImage*> WorkImages() const
    {
        std::vector<const CAImage*> v;
        for (const auto& p : items)
            v.push_back(p->m_pWorkImage.get());
        return v;
    }
    // Hashes of every item's working image and maps (0 for a missing one).
    std::vector<uint64_t> Hashes() const
    {
        std::vector<uint64_t> v;
        for (const auto& p : items)
            for (const CAImage* pImage :
                { static_cast<const CAImage*>(p->m_pWorkImage.get()), static_cast<const CAImage*>(p->m_pLumaMap.get()),
                    static_cast<const CAImage*>(p->m_pWeightMap.get()) })
                v.push_back(pImage != nullptr ? image_test::HashNominalRows(*pImage) : 0);
        return v;
    }

    CThumbProjectList items;
    CItemSource src { &items };
    CMergeProbe merge;
    CTasks tasks;
};

ParamsFn Flags(bool bAlign, bool bGhosts, int32_t nMode)
{
    return [=](CTaskParamsMergeHDR& p) {
        p.m_bAlignImages = bAlign;
        p.m_bRemoveGhosts = bGhosts;
        p.m_nHdrMode = nMode;
        p.m_bPanorama = false;
        p.m_nPanoramaMode = 0;
    };
}

class MergeHdrTaskTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        m_savedSettings = g_app.settings;
        g_app.nWorkerThreads = 2;
    }
    void TearDown() override
    {
        g_app.settings = m_savedSettings;
        CAppStateFixture::TearDown();
    }

private:
    SLibrarySettings m_savedSettings;
};

} // namespace

// ---------------------------------------------------------------------------
// Parameter record

TEST_F(MergeHdrTaskTest, NewRecordsTakeTheSettingsAndTheEnabledFlagIsNotPartOfTheRecord)
{
    CTaskMergeHDR task;
    EXPECT_EQ(task.m_nKind, TASK_KIND_MERGE_HDR);
    EXPECT_FALSE(task.QueryBypassed());
    EXPECT_TRUE(task.CreateOutput());
    EXPECT_EQ(task.m_pOutput, nullptr);
    EXPECT_EQ(*task.GetBuiltHdrModePtr(), -1);

    for (const bool bOn : { true, false }) {
        g_app.settings.bDefaultDeghosting = bOn;
        g_app.settings.bDefaultAlignImages = !bOn;
        g_app.settings.nDefaultHDRMode = bOn ? 0 : 1;
        auto pRecord = task.CreateParams();
        const auto& p = static_cast<const CTaskParamsMergeHDR&>(*pRecord);
        EXPECT_EQ(p.m_bRemoveGhosts, bOn);
        EXPECT_EQ(p.m_bAlignImages, !bOn);
        EXPECT_EQ(p.m_nHdrMode, bOn ? 0 : 1);
        EXPECT_FALSE(p.m_bPanorama);
        EXPECT_EQ(p.m_nPanoramaMode, 0);
        EXPECT_TRUE(p.m_bEnabled);
    }

    const std::vector<ParamsFn> changes = {
        [](CTaskParamsMergeHDR& p) { p.m_bRemoveGhosts = !p.m_bRemoveGhosts; },
        [](CTaskParamsMergeHDR& p) { p.m_bAlignImages = !p.m_bAlignImages; },
        [](CTaskParamsMergeHDR& p) { p.m_bPanorama = !p.m_bPanorama; },
        [](CTaskParamsMergeHDR& p) { p.m_nHdrMode += 1; },
        [](CTaskParamsMergeHDR& p) { p.m_nPanoramaMode += 1; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        CTaskParamsMergeHDR a, b;
        changes[i](b);
        EXPECT_FALSE(a.IsEqual(b)) << i;
        a.CopyFrom(b);
        EXPECT_TRUE(a.IsEqual(b)) << i;
    }
    CTaskParamsMergeHDR a, b;
    b.m_bEnabled = false;
    EXPECT_TRUE(a.IsEqual(b));
    a.CopyFrom(b);
    EXPECT_TRUE(a.m_bEnabled);
}

TEST(MergeHdrParams, ProjectFileLayoutAndOlderSchemas)
{
    auto encode = [](const std::vector<int32_t>& words) {
        Archive ar;
        for (int32_t w : words)
            ar << w;
        return ar.GetBytes();
    };

    // Storing: align, panorama, mode, ghosts, panorama mode; no enabled word.
    CTaskParamsMergeHDR stored;
    stored.m_bAlignImages = true;
    stored.m_bPanorama = false;
    stored.m_nHdrMode = 1;
    stored.m_bRemoveGhosts = true;
    stored.m_nPanoramaMode = 1;
    stored.m_bEnabled = false;
    Archive out;
    out.SetObjectSchema(kTaskParamsSchema);
    stored.Serialize(out);
    EXPECT_EQ(out.GetBytes(), encode({ 1, 0, 1, 1, 1 }));
    CMemFile file;
    ASSERT_TRUE(stored.StoreToMemFile(&file));
    CTaskParamsMergeHDR back;
    ASSERT_TRUE(back.LoadFromMemFile(&file));
    EXPECT_TRUE(back.IsEqual(stored));

    struct SCase {
        uint32_t nSchema;
        std::vector<int32_t> words;
        bool bAlign, bPanorama;
        int32_t nMode;
        bool bGhosts;
        int32_t nPanoramaMode;
    };
    // Loaded into a record holding panorama on, mode 7, ghosts on and
    // panorama mode 2: fields without a word keep those.
    const SCase cases[] = {
        { 8, { 1 }, true, true, 0, true, 2 },
        { 12, { 1, 0 }, true, false, 0, true, 2 },
        { 13, { 0, 0, 1 }, false, false, 1, true, 2 },
        { 15, { 1, 1, 2 }, true, true, 2, true, 2 }, // 2 -> 3 -> 2
        { 18, { 1, 1, 3 }, true, true, 2, true, 2 },
        { 19, { 0, 0, 2 }, false, false, 1, true, 2 },
        { 25, { 1, 0, 3, 0 }, true, false, 2, false, 2 },
        { 30, { 0, 1, 4, 1 }, false, true, 2, true, 2 }, // 4 -> 3 -> 2
        { 30, { 0, 0, -1, 0 }, false, false, -2, false, 2 }, // a negative mode counts as large
        { 31, { 0, 0, 2, 1 }, false, false, 2, true, 2 },
        { 40, { 1, 0, 4, 1 }, true, false, 3, true, 2 },
        { 44, { 1, 1, 3, 0, 1 }, true, true, 3, false, 1 },
        { 59, { 0, 0, 0, 1, 0 }, false, false, 0, true, 0 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE("schema " + std::to_string(c.nSchema));
        CTaskParamsMergeHDR p;
        p.m_bPanorama = true;
        p.m_nHdrMode = 7;
        p.m_bRemoveGhosts = true;
        p.m_nPanoramaMode = 2;
        Archive in(encode(c.words));
        in.SetObjectSchema(c.nSchema);
        p.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_EQ(p.m_bAlignImages, c.bAlign);
        EXPECT_EQ(p.m_bPanorama, c.bPanorama);
        EXPECT_EQ(p.m_nHdrMode, c.nMode);
        EXPECT_EQ(p.m_bRemoveGhosts, c.bGhosts);
        EXPECT_EQ(p.m_nPanoramaMode, c.nPanoramaMode);
    }

    // A record cut short is left as it was.
    CTaskParamsMergeHDR p, before;
    p.m_nHdrMode = 0;
    before.CopyFrom(p);
    Archive cut(encode({ 1, 1, 2, 1 }));
    cut.SetObjectSchema(kTaskParamsSchema);
    p.Serialize(cut);
    EXPECT_FALSE(cut.IsOk());
    EXPECT_TRUE(p.IsEqual(before));
}

// ---------------------------------------------------------------------------
// Borders

TEST(MergeHdrBorders, BasesKernelLengthAndTheLargeExample)
{
    EXPECT_FLOAT_EQ(CTaskMergeHDR::BorderPercent(0), 18.411953f);
    EXPECT_FLOAT_EQ(CTaskMergeHDR::BorderPercent(1), 16.560495f);
    for (int32_t nMode : { 2, 3, -1 })
        EXPECT_EQ(CTaskMergeHDR::BorderPercent(nMode), 0.0f) << nMode;

    struct SCase {
        float fRadius;
        int32_t nBorder;
    };
    // k = (round(5 r + 1) | 1) + 1, b = k / 2; a radius of 0 gives k = 1.
    const SCase cases[] = { { 0.0f, 0 }, { 0.1f, 2 }, { 0.3f, 2 }, { 0.5f, 3 }, { 1.0f, 4 }, { 21.1974f, 54 },
        { 23.5673f, 60 }, { 490.985f, 1229 } };
    for (const SCase& c : cases)
        EXPECT_EQ(CTaskMergeHDR::BorderFromRadius(c.fRadius), c.nBorder) << c.fRadius;

    // A 3000 x 2000 image in mode 0: r = 490.985 pixels, b = 1229; modes
    // without a border give 0.
    CAImageRGB16 large;
    large.SetNominalSize(3000, 2000);
    EXPECT_NEAR(large.PercentToPixels(CTaskMergeHDR::BorderPercent(0)), 490.985f, 0.001f);
    EXPECT_EQ(CTaskMergeHDR::BorderForImage(large, 0), 1229);
    EXPECT_EQ(CTaskMergeHDR::BorderForImage(large, 2), 0);
    EXPECT_EQ(CTaskMergeHDR::BorderForImage(large, 3), 0);
}

TEST_F(MergeHdrTaskTest, PanoramaBordersFollowTheModeOfEveryRun)
{
    SChain c { MakeItems(Spec()) };
    c.Set([](CTaskParamsMergeHDR& p) {
        p.m_bAlignImages = true;
        p.m_bRemoveGhosts = false;
        p.m_bPanorama = true;
        p.m_nPanoramaMode = 1;
        p.m_nHdrMode = 0;
    });
    EXPECT_EQ(c.merge.GetPanoramaMode(), 1);
    const uint16_t nCorner = Bgr(*c.items[1]->m_pImage, 5, 7)[1];

    struct SCase {
        int32_t nMode, nPanoramaMode;
        uint32_t nWidth, nHeight;
        bool bWeightMaps;
        int32_t nBuilt;
    };
    // Short side 96: mode 0 gives b = 60, mode 1 b = 54, the others none.
    const SCase cases[] = {
        { 0, 1, kW + 120, kH, true, 0 },
        { 1, 1, kW + 108, kH, true, 1 },
        { 3, 1, kW, kH, false, 2 },
        { 0, 2, kW, kH + 240, true, 0 },
        { 1, 3, kW + 108, kH + 216, true, 1 },
        { 0, 0, kW, kH, true, 0 },
    };
    bool bFirst = true;
    for (const SCase& k : cases) {
        SCOPED_TRACE("mode " + std::to_string(k.nMode) + " panorama " + std::to_string(k.nPanoramaMode));
        const ParamsFn fn = [&](CTaskParamsMergeHDR& p) {
            p.m_nHdrMode = k.nMode;
            p.m_nPanoramaMode = k.nPanoramaMode;
            p.m_bPanorama = k.nPanoramaMode != 0;
        };
        if (bFirst) {
            c.Set(fn);
            ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        } else {
            // The panorama switch has change code 0, the mode 3.
            const int32_t nCode = k.nPanoramaMode != c.Current().m_nPanoramaMode ? 0 : 3;
            ASSERT_EQ(c.Change(fn, nCode), TASK_RESULT_DONE);
        }
        bFirst = false;
        // Panorama blocks the alignment (the images need no move here).
        bool bAligned = false;
        for (const std::string& s : c.merge.m_log)
            bAligned = bAligned || s == kAlign;
        EXPECT_EQ(bAligned, k.nPanoramaMode == 0);
        EXPECT_EQ(c.Current().m_nHdrMode, k.nMode);
        EXPECT_EQ(*c.merge.GetBuiltHdrModePtr(), k.nBuilt);
        for (const auto& p : c.items) {
            const CAImageRGB16& image = *p->m_pImage;
            EXPECT_EQ(image.GetWidth(false), k.nWidth);
            EXPECT_EQ(image.GetHeight(false), k.nHeight);
            EXPECT_EQ(image.GetWidth(true), kW);
            EXPECT_EQ(image.GetHeight(true), kH);
            EXPECT_FALSE(p->m_pWorkImage);
            ASSERT_TRUE(p->m_pLumaMap);
            EXPECT_EQ(p->m_pWeightMap != nullptr, k.bWeightMaps);
            if (p->m_pWeightMap) {
                EXPECT_EQ(p->m_pWeightMap->GetWidth(false), k.nWidth);
                EXPECT_EQ(p->m_pWeightMap->GetHeight(false), k.nHeight);
            }
        }
        // The image keeps its pixels at its place inside the border.
        const CAImageRGB16& middle = *c.items[1]->m_pImage;
        const uint32_t nTop = (k.nHeight - kH) / 2;
        EXPECT_EQ(Bgr(middle, 5, 7 + nTop)[1], nCorner);
        // Wrapped columns repeat the first ones.
        if (k.nWidth > kW) {
            for (uint32_t y : { nTop, nTop + kH / 2, nTop + kH - 1 })
                for (uint32_t x : { 0u, 17u, k.nWidth - kW - 1 }) {
                    EXPECT_EQ(Bgr(middle, kW + x, y)[2], Bgr(middle, x, y)[2]) << x << "," << y;
                }
        }
    }
}

// ---------------------------------------------------------------------------
// Caches

TEST_F(MergeHdrTaskTest, ReleaseCacheGivesBackOneLevelAtATime)
{
    auto gray = [] {
        auto p = std::make_unique<CAImageGrayScale16>();
        EXPECT_TRUE(p->Allocate(8, 6));
        return p;
    };
    CThumbProjectList items = MakeItems(Spec(), 3);
    for (size_t i = 0; i < items.size(); ++i) {
        CThumbItemProject& item = *items[i];
        item.m_pWorkImage = std::make_unique<CAImageRGB16>();
        item.m_bAligned = true;
        item.m_pLumaMap = gray();
        if (i != 0)
            item.m_pWeightMap = gray();
    }
    CTaskMergeHDR task;
    task.Init();
    task.m_pImages = &items;
    const CAImage* pSecondWeight = items[2]->m_pWeightMap.get();

    // The fusion task reads these caches and the load task replaces them:
    // while the pass is at either, nothing goes.
    CRequester fusion(TASK_KIND_FUSION), load(TASK_KIND_LOAD_IMAGES), other(TASK_KIND_TONE_MAPPING);
    EXPECT_FALSE(task.ReleaseCache(&fusion));
    EXPECT_FALSE(task.ReleaseCache(&load));
    EXPECT_FALSE(task.m_bDirty);
    EXPECT_TRUE(items[1]->m_pWeightMap);

    auto count = [&](auto member) {
        int n = 0;
        for (const auto& p : items)
            n += ((*p).*member) ? 1 : 0;
        return n;
    };
    struct SStep {
        CTask* pRequester;
        int nWeight, nLuma, nWork, nAligned;
    };
    const SStep steps[] = {
        { &other, 1, 3, 3, 3 }, // the first weight map in list order
        { nullptr, 0, 3, 3, 3 }, { &other, 0, 0, 3, 3 }, // every luminance map at once
        { nullptr, 0, 0, 0, 0 }, // every working image, no longer aligned
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        task.m_bDirty = false;
        EXPECT_TRUE(task.ReleaseCache(steps[i].pRequester));
        EXPECT_TRUE(task.m_bDirty);
        EXPECT_EQ(count(&CThumbItemProject::m_pWeightMap), steps[i].nWeight);
        EXPECT_EQ(count(&CThumbItemProject::m_pLumaMap), steps[i].nLuma);
        EXPECT_EQ(count(&CThumbItemProject::m_pWorkImage), steps[i].nWork);
        EXPECT_EQ(count(&CThumbItemProject::m_bAligned), steps[i].nAligned);
        if (i == 0) {
            EXPECT_EQ(items[2]->m_pWeightMap.get(), pSecondWeight);
        }
    }
    task.m_bDirty = false;
    EXPECT_FALSE(task.ReleaseCache(nullptr));
    EXPECT_FALSE(task.m_bDirty);
    // Aligned items without copies free nothing and stay aligned.
    for (auto& p : items)
        p->m_bAligned = true;
    EXPECT_FALSE(task.ReleaseCache(nullptr));
    EXPECT_EQ(count(&CThumbItemProject::m_bAligned), 3);
}

TEST_F(MergeHdrTaskTest, EmptyListAndSingleImage)
{
    CTaskMergeHDR empty;
    ASSERT_TRUE(empty.Init());
    EXPECT_EQ(empty.Run(0), TASK_RESULT_DONE);
    CThumbProjectList none;
    empty.m_pImages = &none;
    EXPECT_EQ(empty.Run(0), TASK_RESULT_DONE);
    EXPECT_EQ(empty.GetOutputImage(), nullptr);

    // One image: borders are still prepared; nothing else is made and the
    // image is the task's output.
    SChain c { MakeItems(Spec(), 1) };
    c.Set([](CTaskParamsMergeHDR& p) {
        p.m_bAlignImages = true;
        p.m_bRemoveGhosts = true;
        p.m_bPanorama = true;
        p.m_nPanoramaMode = 1;
        p.m_nHdrMode = 0;
    });
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_TRUE(c.merge.m_log.empty());
    const CThumbItemProject& item = *c.items[0];
    EXPECT_EQ(c.merge.GetOutputImage(), item.m_pImage.get());
    EXPECT_EQ(item.m_pImage->GetWidth(false), kW + 120);
    EXPECT_FALSE(item.m_pWorkImage || item.m_pLumaMap || item.m_pWeightMap || item.m_bAligned);
    EXPECT_EQ(*c.merge.GetBuiltHdrModePtr(), -1);

    // Two images: the task has no output.
    SChain two { MakeItems(Spec(), 2) };
    EXPECT_EQ(two.merge.GetOutputImage(), nullptr);
}

TEST_F(MergeHdrTaskTest, EachChangeRepeatsOnlyWhatItInvalidates)
{
    SChain c { MakeItems(Spec(2.0f, 1.0f)) };
    c.Set(Flags(true, true, 2));
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.merge.m_log, (Log { "1", kAlign, "2", kGhosts, "3", kMaps }));
    for (const auto& p : c.items) {
        ASSERT_TRUE(p->m_pWorkImage);
        EXPECT_TRUE(p->m_bAligned);
        EXPECT_LT(p->m_pWorkImage->m_nWidth, kW); // cut to the common area
        EXPECT_FALSE(p->m_pWeightMap);
    }
    EXPECT_EQ(*c.merge.GetBuiltHdrModePtr(), 2);

    struct SCase {
        const char* pName;
        ParamsFn fn;
        int32_t nCode;
        Log log;
        bool bKeepsWorkImages;
        bool bWeightMaps;
        // Compared with a fresh chain (where cached work is reused).
        bool bCompare;
    };
    const SCase cases[] = {
        // The mode alone: only the maps.
        { "mode 0", Flags(true, true, 0), 3, { "1", "2", "3", kMaps }, true, true, false },
        { "mode 1", Flags(true, true, 1), 3, { "1", "2", "3", kMaps }, true, true, true },
        // Ghost removal off: every cache goes, the alignment runs again.
        { "ghosts off", Flags(true, false, 1), 2, { "1", kAlign, "2", "3", kMaps }, false, true, false },
        // Ghost removal on: the aligned copies are kept and cleaned in place.
        { "ghosts on", Flags(true, true, 1), 2, { "1", "2", kGhosts, "3", kMaps }, true, true, true },
        // Align off: every cache goes; ghost-free copies of the sources.
        { "align off", Flags(false, true, 2), 1, { "1", "2", kGhosts, "3", kMaps }, false, false, true },
        { "align on", Flags(true, true, 2), 1, { "1", kAlign, "2", kGhosts, "3", kMaps }, false, false, false },
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.pName);
        const std::vector<const CAImage*> before = c.WorkImages();
        ASSERT_EQ(c.Change(k.fn, k.nCode), TASK_RESULT_DONE);
        EXPECT_EQ(c.merge.m_log, k.log);
        if (k.bKeepsWorkImages) {
            EXPECT_EQ(c.WorkImages(), before);
        }
        for (const auto& p : c.items) {
            ASSERT_TRUE(p->m_pWorkImage);
            EXPECT_EQ(p->m_pWorkImage->m_nWidth < kW, c.Current().m_bAlignImages);
            EXPECT_EQ(p->m_pWeightMap != nullptr, k.bWeightMaps);
        }
        EXPECT_EQ(*c.merge.GetBuiltHdrModePtr(), c.Current().m_nHdrMode);
        if (!k.bCompare)
            continue;
        // The result is what a fresh chain makes of the same settings.
        SChain fresh { MakeItems(Spec(2.0f, 1.0f)) };
        fresh.Set(k.fn);
        ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_EQ(c.Hashes(), fresh.Hashes());
    }
    // Memory given back invalidates the maps the fusion task would read; the
    // full run that follows makes only them again (cleaning the ghost-free
    // copies once more would change them).
    const std::vector<uint64_t> before = c.Hashes();
    EXPECT_TRUE(c.merge.ReleaseCache(nullptr));
    EXPECT_TRUE(c.merge.m_bDirty);
    EXPECT_EQ(*c.merge.GetBuiltHdrModePtr(), -1);
    c.merge.m_nState = TASK_STATE_NOT_PROCESSED;
    ASSERT_EQ(c.RunFrom(&c.merge, 0), TASK_RESULT_DONE);
    EXPECT_EQ(c.merge.m_log, (Log { "1", "2", "3", kMaps }));
    EXPECT_EQ(c.Hashes(), before);
    EXPECT_EQ(*c.merge.GetBuiltHdrModePtr(), 2);
}

TEST_F(MergeHdrTaskTest, RunModeAndPanoramaDecideAlignmentAndGhostRemoval)
{
    struct SCase {
        const char* pName;
        int32_t nRunMode;
        bool bAlign, bPanorama, bAlignPreset, bGhosts;
        Log log;
    };
    const SCase cases[] = {
        { "panorama, interactive", RUN_MODE_INTERACTIVE, true, true, false, true, { "1", "2", kGhosts, "3", kMaps } },
        { "batch", RUN_MODE_BATCH, true, false, false, true, { "1", kAlign, "2", kGhosts, "3", kMaps } },
        { "preset, setting off", RUN_MODE_PRESET_PREVIEW, true, false, false, true, { "1", "2", "3", kMaps } },
        { "preset, setting on", RUN_MODE_PRESET_PREVIEW, false, false, true, true,
            { "1", kAlign, "2", kGhosts, "3", kMaps } },
        { "preset, no ghosts", RUN_MODE_PRESET_PREVIEW, true, false, true, false, { "1", kAlign, "2", "3", kMaps } },
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.pName);
        g_app.settings.bAlignPresetImages = k.bAlignPreset;
        SChain c { MakeItems(Spec(2.0f, 0.0f)) };
        c.tasks.m_nRunMode = k.nRunMode;
        c.Set([&](CTaskParamsMergeHDR& p) {
            p.m_bAlignImages = k.bAlign;
            p.m_bRemoveGhosts = k.bGhosts;
            p.m_bPanorama = k.bPanorama;
            p.m_nPanoramaMode = k.bPanorama ? 1 : 0;
            p.m_nHdrMode = 2;
        });
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_EQ(c.merge.m_log, k.log);
        // A preset preview aligns again on every run.
        if (k.nRunMode == RUN_MODE_PRESET_PREVIEW && k.bAlign && k.bAlignPreset) {
            c.merge.m_nState = TASK_STATE_NOT_PROCESSED;
            ASSERT_EQ(c.RunFrom(&c.merge, 0), TASK_RESULT_DONE);
            EXPECT_EQ(c.merge.m_log, k.log);
        }
    }
}

TEST_F(MergeHdrTaskTest, ChangesTakenInByTheRunningPass)
{
    struct SCase {
        const char* pName;
        ParamsFn initial;
        int32_t nAtStage;
        int32_t nCode;
        ParamsFn change;
        Log log;
        // Run first, then given new source images as the load task does
        // (their working images dropped), and run from the start again.
        bool bReloaded = false;
    };
    const SCase cases[] = {
        // The mode changes while the ghosts are removed: only the maps are
        // made, for the new mode.
        { "mode before the maps", Flags(true, true, 2), 3, 3, Flags(true, true, 0),
            { "1", kAlign, "2", kGhosts, "3", "1", "2", "3", kMaps } },
        // The mode changes before the checkpoint of the alignment: the ghost
        // removal that the new source images need is still made, once.
        { "mode before the alignment", Flags(false, true, 2), 1, 3, Flags(false, true, 0),
            { "1", "1", "2", kGhosts, "3", kMaps }, true },
        // Ghost removal switched on during the alignment: the aligned copies
        // are cleaned once.
        { "ghosts on before their step", Flags(true, false, 1), 2, 2, Flags(true, true, 1),
            { "1", kAlign, "2", "1", "2", kGhosts, "3", kMaps } },
        // Align switched off before the alignment: none runs.
        { "align off before the alignment", Flags(true, true, 1), 1, 1, Flags(false, true, 1),
            { "1", "1", "2", kGhosts, "3", kMaps } },
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.pName);
        SChain c { MakeItems(Spec(2.0f, 1.0f)) };
        c.Set(k.initial);
        if (k.bReloaded) {
            ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
            for (auto& p : c.items) {
                p->m_pWorkImage.reset();
                p->m_bAligned = false;
            }
            c.src.m_nState = TASK_STATE_NOT_PROCESSED;
        }
        bool bDone = false;
        c.merge.m_pfnInject = [&](int32_t nStage) {
            if (bDone || nStage != k.nAtStage)
                return;
            bDone = true;
            // From another thread, as from the window thread.
            bool bTakenOver = false;
            CWorkerThread window([&] {
                c.Set(k.change);
                bTakenOver = c.tasks.StartProcessing(&c.merge, k.nCode, ThreadPriority::Normal) != nullptr;
                return 0u;
            });
            window.Resume();
            window.Join();
            EXPECT_TRUE(bTakenOver);
        };
        ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_TRUE(bDone);
        EXPECT_EQ(c.merge.m_log, k.log);
        EXPECT_EQ(c.merge.m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(c.merge.IsUpToDate());
        c.merge.m_pfnInject = nullptr;

        SChain fresh { MakeItems(Spec(2.0f, 1.0f)) };
        fresh.Set(k.change);
        ASSERT_EQ(fresh.RunFrom(nullptr, 0), TASK_RESULT_DONE);
        EXPECT_EQ(c.Hashes(), fresh.Hashes());
        EXPECT_EQ(*c.merge.GetBuiltHdrModePtr(), fresh.Current().m_nHdrMode);
    }
}

// ---------------------------------------------------------------------------
// Maps of the modes

TEST_F(MergeHdrTaskTest, EveryModeBuildsItsMapsAlikeOnAnyThreadCount)
{
    std::vector<uint64_t> natural;
    for (int32_t nMode : { 0, 1, 2, 3 }) {
        std::vector<uint64_t> reference;
        for (int32_t nThreads : { 1, 4 }) {
            SCOPED_TRACE("mode " + std::to_string(nMode) + ", " + std::to_string(nThreads) + " threads");
            g_app.nWorkerThreads = nThreads;
            SChain c { MakeItems(Spec()) };
            c.Set(Flags(false, true, nMode));
            ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
            EXPECT_EQ(*c.merge.GetBuiltHdrModePtr(), nMode == 3 ? 2 : nMode);
            EXPECT_EQ(c.Current().m_nHdrMode, nMode);
            for (const auto& p : c.items) {
                const CAImage& work = *p->m_pWorkImage;
                ASSERT_TRUE(p->m_pLumaMap);
                const uint32_t nDiv = nMode == 0 ? 8 : 1;
                EXPECT_EQ(p->m_pLumaMap->m_nWidth, work.m_nWidth / nDiv);
                EXPECT_EQ(p->m_pLumaMap->m_nHeight, work.m_nHeight / nDiv);
                EXPECT_EQ(p->m_pWeightMap != nullptr, nMode < 2);
                if (p->m_pWeightMap) {
                    EXPECT_EQ(p->m_pWeightMap->m_nWidth, work.m_nWidth);
                    EXPECT_EQ(p->m_pWeightMap->m_nHeight, work.m_nHeight);
                }
            }
            const std::vector<uint64_t> hashes = c.Hashes();
            if (reference.empty())
                reference = hashes;
            EXPECT_EQ(hashes, reference);
        }
        // A stored mode 3 works as mode 2.
        if (nMode == 2)
            natural = reference;
        if (nMode == 3) {
            EXPECT_EQ(reference, natural);
        }
    }
}

// ---------------------------------------------------------------------------
// Ghost removal in the chain

TEST_F(MergeHdrTaskTest, GhostRemovalBringsAnObjectOfTheBrightestExposureIntoTheDarkerOnes)
{
    // The object is only in the brightest exposure. At a tenth of its usual
    // radiance it stays far from clipping there, so the darker exposures
    // take it over, brought to their own brightness.
    SBracketSpec spec = Spec();
    spec.bMovingObject = true;
    spec.fObjectScale = 0.1f;
    const uint32_t cx = static_cast<uint32_t>(0.45 * kW), cy = static_cast<uint32_t>(0.36 * kH);
    auto orange = [](const uint16_t* p) { return p[2] > 2 * p[0] && p[2] > p[1] + p[1] / 4; };
    // The luminance exposure i would show of the object: its radiance
    // through the camera's response at that exposure.
    auto rendered = [&](int32_t i) {
        static constexpr float kRadiance[3] = { 0.005f, 0.035f, 0.09f };
        uint16_t bgr[3];
        for (int ch = 0; ch < 3; ++ch)
            bgr[ch] = static_cast<uint16_t>(
                CameraResponse(kRadiance[ch] * std::exp2(BracketEv(spec, i))) * 65535.0f + 0.5f);
        return static_cast<float>(TransferLuminance(bgr));
    };

    SChain c { MakeItems(spec) };
    c.Set(Flags(false, true, 2));
    ASSERT_EQ(c.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    const CAImage& bright = *c.items[2]->m_pWorkImage;
    ASSERT_TRUE(orange(Bgr(bright, cx, cy)));
    uint32_t nBrighter = TransferLuminance(Bgr(bright, cx, cy));
    for (int32_t i : { 1, 0 }) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(c.items[i]->m_pWorkImage);
        const uint16_t* p = Bgr(*c.items[i]->m_pWorkImage, cx, cy);
        EXPECT_TRUE(orange(p)) << p[2] << " " << p[1] << " " << p[0];
        EXPECT_FALSE(orange(Bgr(*c.items[i]->m_pImage, cx, cy)));
        // Darker than in the next brighter exposure, near the luminance of
        // the object rendered at this exposure.
        const uint32_t nLuma = TransferLuminance(p);
        EXPECT_LT(nLuma, nBrighter);
        EXPECT_NEAR(static_cast<float>(nLuma), rendered(i), 0.15f * rendered(i));
        nBrighter = nLuma;
    }

    // Without ghost removal the darker exposures show the wall.
    SChain off { MakeItems(spec) };
    off.Set(Flags(false, false, 2));
    ASSERT_EQ(off.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    for (const auto& p : off.items)
        EXPECT_FALSE(p->m_pWorkImage);
    EXPECT_FALSE(orange(Bgr(*off.items[0]->m_pImage, cx, cy)));
    EXPECT_FALSE(orange(Bgr(*off.items[1]->m_pImage, cx, cy)));

    // At its usual radiance the object clips in the brightest exposure: the
    // darker ones keep their own pixels there.
    spec.fObjectScale = 1.0f;
    SChain clipped { MakeItems(spec) };
    clipped.Set(Flags(false, true, 2));
    ASSERT_EQ(clipped.RunFrom(nullptr, 0), TASK_RESULT_DONE);
    for (int32_t i : { 0, 1 })
        EXPECT_FALSE(orange(Bgr(*clipped.items[i]->m_pWorkImage, cx, cy))) << i;
}
