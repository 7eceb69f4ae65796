// Memory recovery, preview updates and output images asked for on another
// thread (as the window thread does) while a pass runs on the real steps:
// nothing the running pass reads or is about to take is freed, the display
// table is never pulled from under a preview copy, an image handed out as an
// output stays a valid object, and the resize step's bypass test never reads
// a size that is being changed.

#include "FakeTasks.h"
#include "image/core/AppServices.h"
#include "image/core/ImageBufferPool.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/tests/ImageTestUtil.h"
#include "tasks/framework/CTasks.h"
#include "tasks/geometry/CTaskResize.h"
#include "tasks/geometry/CTaskRotate.h"
#include "tasks/load/CTaskLoadImages.h"
#include "tasks/merge/CTaskFusion.h"
#include "tasks/merge/CTaskMergeHDR.h"
#include "tasks/merge/HdrMaps.h"
#include "tasks/tests/BracketFolderFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using image_test::HashNominalRows;

namespace {

using PassRecoveryTest = CBracketFolderFixture;

CThumbProjectList Items(const std::vector<fs::path>& files)
{
    CThumbProjectList list;
    for (const auto& path : files) {
        list.push_back(std::make_unique<CThumbItemProject>(path));
        list.back()->m_nExposure = 0;
    }
    return list;
}

// The first steps of the chain, linked as the document links them: load,
// merge and fusion, then resize and rotate.
struct SFusionSteps {
    SFusionSteps()
    {
        merge.m_pImages = load.GetLoadedItems();
        fusion.SetImageList(&load.GetLoaded());
        fusion.SetHdrModeSource(merge.GetBuiltHdrModePtr());
        for (CTask* p : std::initializer_list<CTask*> { &load, &merge, &fusion, &resize, &rotate }) {
            EXPECT_TRUE(p->Init() && p->CreateOutput());
            tasks.AddTask(p);
        }
    }
    void Configure(const std::vector<fs::path>& files, int32_t nMode, int32_t nAngle)
    {
        load.SetImages(Items(files));
        CTaskParamsMergeHDR m;
        merge.SnapshotParams(&m);
        m.m_bAlignImages = false;
        m.m_bRemoveGhosts = false;
        m.m_nHdrMode = nMode;
        merge.SetParams(m);
        SetAngle(nAngle);
    }
    void SetAngle(int32_t nAngle)
    {
        CTaskParamsRotate r;
        rotate.SnapshotParams(&r);
        r.m_nAngle = nAngle;
        rotate.SetParams(r);
    }
    CWorkerThread* Start(CTask* pFrom = nullptr) { return tasks.StartProcessing(pFrom, 0, ThreadPriority::Normal); }
    int32_t Run(CTask* pFrom = nullptr)
    {
        CWorkerThread* pThread = Start(pFrom);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    uint64_t ResultHash()
    {
        CAImage* p = tasks.GetTail()->GetOutputImage();
        return p != nullptr && !p->IsEmpty() ? HashNominalRows(*p) : 0;
    }

    CTaskLoadImages load;
    CTaskMergeHDR merge;
    CTaskFusion fusion;
    CTaskResize resize;
    CTaskRotate rotate;
    // Declared last: its thread stops before the steps go.
    CTasks tasks;
};

uint64_t FreshHash(const std::vector<fs::path>& files, int32_t nMode, int32_t nAngle)
{
    SFusionSteps fresh;
    fresh.Configure(files, nMode, nAngle);
    EXPECT_EQ(fresh.Run(), TASK_RESULT_DONE) << fresh.tasks.GetError();
    return fresh.ResultHash();
}

// Frees what one recovery after another gives, on a thread of its own.
void RecoverOnAnotherThread(CTasks& tasks, CTask* pRequester)
{
    std::thread([&] {
        for (int i = 0; i < 64 && tasks.ReleaseMemory(pRequester); ++i) { }
    }).join();
}

} // namespace

// A preview window sizing its image (or a display copy that could not be
// allocated) recovers memory on the window thread while the merge or the
// fusion step reads the source images and maps without locks.
TEST_F(PassRecoveryTest, RecoveryOnAnotherThreadSparesWhatTheRunningStepReads)
{
    const auto files = Bracket(480, 300, "in");
    // The detail mode: the fusion rows read source images and weight maps.
    for (int32_t nMode : { HDR_MODE_CONTRAST }) {
        const uint64_t nExpected = FreshHash(files, nMode, 0);
        ASSERT_NE(nExpected, 0u);
        for (bool bDuringFusion : { false, true }) {
            SCOPED_TRACE(testing::Message() << "mode " << nMode << (bDuringFusion ? " fusion" : " merge"));
            SFusionSteps steps;
            steps.Configure(files, nMode, 0);
            std::atomic<int> nRecoveries { 0 };
            if (!bDuringFusion) {
                // Just before the maps are built from the source images.
                steps.merge.m_pfnBeforeStage = [&](int32_t nStep) {
                    if (nStep == kMergeStageMaps) {
                        RecoverOnAnotherThread(steps.tasks, nullptr);
                        ++nRecoveries;
                    }
                };
                ASSERT_EQ(steps.Run(), TASK_RESULT_DONE) << steps.tasks.GetError();
            } else {
                CWorkerThread* pThread = steps.Start();
                // While the fusion phases run.
                std::thread window([&] {
                    while (steps.tasks.IsPassActive())
                        if (steps.tasks.GetCurrent() == &steps.fusion && steps.fusion.m_nPercent >= 50) {
                            for (int i = 0; i < 64 && steps.tasks.ReleaseMemory(&steps.rotate); ++i) { }
                            ++nRecoveries;
                        }
                });
                pThread->Join();
                window.join();
                ASSERT_EQ(static_cast<int32_t>(pThread->GetExitCode()), TASK_RESULT_DONE) << steps.tasks.GetError();
            }
            EXPECT_GT(nRecoveries.load(), 0);
            EXPECT_EQ(steps.ResultHash(), nExpected);
        }
    }
}

// A pass whose result is wanted once lets the alignment free each source as
// soon as its aligned copy exists: when the ghost step begins only the first
// exposure (the load step's output) still holds its source, where a pass
// that keeps its sources holds all three; the result is the same.
TEST_F(PassRecoveryTest, ReleaseBehindFreesEachAlignedSourceOnceItsCopyExists)
{
    SBracketSpec spec;
    spec.nWidth = 320;
    spec.nHeight = 200;
    spec.fShiftX = 4.0f;
    spec.fShiftY = -3.0f;
    const auto files = WriteBracket(spec, m_folder / "moved", EBracketFormat::Tiff16);
    ASSERT_EQ(files.size(), 3u);
    std::vector<uint64_t> hashes;
    for (bool bReleaseBehind : { false, true }) {
        SCOPED_TRACE(bReleaseBehind ? "release behind" : "keep sources");
        SFusionSteps steps;
        steps.Configure(files, HDR_MODE_NATURAL, 0);
        CTaskParamsMergeHDR m;
        steps.merge.SnapshotParams(&m);
        m.m_bAlignImages = true;
        steps.merge.SetParams(m);
        steps.tasks.m_bReleaseBehind = bReleaseBehind;
        int32_t nSources = -1, nCopies = -1;
        steps.merge.m_pfnBeforeStage = [&](int32_t nStep) {
            if (nStep != kMergeStageGhosts)
                return;
            nSources = nCopies = 0;
            for (const auto& pItem : *steps.load.GetLoadedItems()) {
                nSources += pItem->m_pImage != nullptr && !pItem->m_pImage->IsEmpty() ? 1 : 0;
                nCopies += pItem->m_pWorkImage != nullptr ? 1 : 0;
            }
        };
        ASSERT_EQ(steps.Run(), TASK_RESULT_DONE) << steps.tasks.GetError();
        EXPECT_EQ(nCopies, 3);
        EXPECT_EQ(nSources, bReleaseBehind ? 1 : 3);
        hashes.push_back(steps.ResultHash());
    }
    EXPECT_NE(hashes[0], 0u);
    EXPECT_EQ(hashes[1], hashes[0]);
}

// A pass whose result is wanted once, in every HDR mode: the natural mode
// makes no luminance maps, the fusion gives the exposures' rows back as its
// last pass over them goes (the bracket is large enough for whole pages per
// band) and lets the exposures go, and at the end only the result and the
// image it was made from are left: no source pixels, maps or other outputs,
// no buffers kept for reuse. The
// image is the one a pass that keeps everything makes, and so is the image
// of a later pass over the same steps, which loads the sources again.
TEST_F(PassRecoveryTest, ReleaseBehindKeepsOnlyTheResultAndGivesTheSameImage)
{
    const auto files = Bracket(1500, 1100, "large");
    for (int32_t nMode : { HDR_MODE_CONTRAST, HDR_MODE_EDGES, HDR_MODE_NATURAL }) {
        g_app.nWorkerThreads = 3;
        const uint64_t nExpected = FreshHash(files, nMode, 0);
        ASSERT_NE(nExpected, 0u);
        for (uint32_t nThreads : { 1u, 3u }) {
            SCOPED_TRACE(testing::Message() << "mode " << nMode << ", " << nThreads << " threads");
            g_app.nWorkerThreads = nThreads;
            SFusionSteps steps;
            steps.Configure(files, nMode, 0);
            steps.tasks.m_bReleaseBehind = true;
            ASSERT_EQ(steps.Run(), TASK_RESULT_DONE) << steps.tasks.GetError();
            EXPECT_EQ(steps.ResultHash(), nExpected);

            // The resize step made the result from the fusion's output.
            ASSERT_FALSE(steps.resize.m_bBypassed.load());
            EXPECT_EQ(steps.tasks.GetTail()->GetOutputImage(), steps.resize.m_pOutput.get());
            for (CTask* p : { static_cast<CTask*>(&steps.load), static_cast<CTask*>(&steps.merge),
                     static_cast<CTask*>(&steps.rotate) })
                EXPECT_TRUE(p->m_pOutput == nullptr || p->m_pOutput->IsEmpty()) << p->m_nKind;
            const CThumbProjectList& items = steps.load.GetLoaded();
            ASSERT_EQ(items.size(), 3u);
            for (const auto& pItem : items) {
                EXPECT_TRUE(pItem->m_pImage == nullptr || pItem->m_pImage->IsEmpty());
                EXPECT_EQ(pItem->m_pWorkImage, nullptr);
                EXPECT_EQ(pItem->m_pLumaMap, nullptr);
                EXPECT_EQ(pItem->m_pWeightMap, nullptr);
            }
            // The first exposure stays as a record: the saved file takes its
            // EXIF record and profile.
            ASSERT_NE(items.front()->m_pImage, nullptr);
            EXPECT_NE(items.front()->m_pImage->m_exif.m_pBlock, nullptr);
            EXPECT_EQ(ImageBufferPoolState().nKeptBytes, 0u);

            // Again, from the loading on.
            steps.tasks.m_bReleaseBehind = false;
            ASSERT_EQ(steps.Run(&steps.load), TASK_RESULT_DONE) << steps.tasks.GetError();
            EXPECT_EQ(steps.ResultHash(), nExpected);
        }
    }
}

// A pass whose result is wanted once, stopped while the fusion gives the
// exposures' rows back: the exposures it left incomplete are never read
// again; asking for the result afterwards loads them anew and gives the
// image of an uninterrupted pass.
TEST_F(PassRecoveryTest, ReleaseBehindStoppedInTheFusionLoadsTheSourcesAgain)
{
    const auto files = Bracket(1500, 1100, "large");
    g_app.nWorkerThreads = 2;
    const uint64_t nExpected = FreshHash(files, HDR_MODE_NATURAL, 0);
    ASSERT_NE(nExpected, 0u);
    SFusionSteps steps;
    steps.Configure(files, HDR_MODE_NATURAL, 0);
    steps.tasks.m_bReleaseBehind = true;
    CWorkerThread* pThread = steps.Start();
    // The colour pass is the fusion's last: its progress stays at 94 to 95
    // (the luminance pass only passes through there).
    std::thread window([&] {
        while (steps.tasks.IsPassActive()) {
            const int32_t nPercent = steps.fusion.m_nPercent;
            if (steps.tasks.GetCurrent() == &steps.fusion && nPercent >= 94 && nPercent <= 95) {
                steps.tasks.m_eventStop.SetEvent();
                break;
            }
        }
    });
    pThread->Join();
    window.join();
    const auto nFirst = static_cast<int32_t>(pThread->GetExitCode());
    ASSERT_TRUE(nFirst == TASK_RESULT_STOPPED || nFirst == TASK_RESULT_DONE) << nFirst;
    // Stopped in the colour pass: every exposure went (a stop elsewhere, or
    // a pass that ended before the stop was seen, proves less).
    if (nFirst == TASK_RESULT_STOPPED && steps.fusion.m_trace.nPhases == 2) {
        for (const auto& pItem : steps.load.GetLoaded())
            EXPECT_TRUE(pItem->m_pImage == nullptr || pItem->m_pImage->IsEmpty());
    } else {
        std::printf(
            "the stop did not land in the colour pass (result %d, %d phases)\n", nFirst, steps.fusion.m_trace.nPhases);
    }
    steps.tasks.m_eventStop.ResetEvent();
    steps.tasks.m_bReleaseBehind = false;
    ASSERT_EQ(steps.Run(&steps.rotate), TASK_RESULT_DONE) << steps.tasks.GetError();
    EXPECT_EQ(steps.ResultHash(), nExpected);
}

namespace {

// A preview window that, when its step starts, has memory recovered on
// another thread for a given requester.
class CRecoveringPreviewWindow : public ITaskPreviewWindow {
public:
    using IMessageTarget::PostMessage;
    bool PostMessage(const SPostedMessage& message) override
    {
        if (message.nMsg == WM_TASK_STARTED && m_pTasks != nullptr) {
            RecoverOnAnotherThread(*m_pTasks, m_pRequester);
            ++m_nRecoveries;
        }
        return true;
    }
    bool FreeImages() override { return false; }
    CTasks* m_pTasks = nullptr;
    CTask* m_pRequester = nullptr;
    int m_nRecoveries = 0;
};

} // namespace

// A step that has just finished hands its output to the next one: recovery
// on another thread before the next step has taken it must not leave the
// next step working on the image of the step before (the pass would end as
// done with a step missing).
TEST_F(PassRecoveryTest, AFinishedOutputStaysWithThePassUntilTheNextStepTakesIt)
{
    // Wider than 1280: the resize step shrinks it.
    const auto files = Bracket(1296, 40, "strip");
    const uint64_t nExpected90 = FreshHash(files, HDR_MODE_NATURAL, 90);
    const uint64_t nExpected270 = FreshHash(files, HDR_MODE_NATURAL, 270);
    ASSERT_NE(nExpected90, 0u);
    for (bool bRestartAtRotate : { false, true }) {
        SCOPED_TRACE(bRestartAtRotate ? "restart at rotate" : "whole pass");
        SFusionSteps steps;
        steps.Configure(files, HDR_MODE_NATURAL, 90);
        CRecoveringPreviewWindow window;
        steps.tasks.SetPreviewWindow(&steps.rotate, &window);
        if (bRestartAtRotate) {
            ASSERT_EQ(steps.Run(), TASK_RESULT_DONE);
            steps.SetAngle(270);
        }
        window.m_pTasks = &steps.tasks;
        // The fusion step's own output is never the one freed.
        window.m_pRequester = &steps.fusion;
        ASSERT_EQ(steps.Run(bRestartAtRotate ? &steps.rotate : nullptr), TASK_RESULT_DONE) << steps.tasks.GetError();
        EXPECT_EQ(window.m_nRecoveries, 1);
        CAImage* pResult = steps.rotate.GetOutputImage();
        ASSERT_NE(pResult, nullptr);
        // Shrunk to 1280 wide, then turned upright.
        EXPECT_EQ(pResult->GetHeight(true), 1280u);
        EXPECT_EQ(steps.ResultHash(), bRestartAtRotate ? nExpected270 : nExpected90);
        steps.tasks.StopProcessing();
        steps.tasks.SetPreviewWindow(&steps.rotate, nullptr);
    }
}

// The load step replaces the display transform and its lookup table at the
// end of every run while the window thread copies an output through the
// table into a display copy.
TEST_F(PassRecoveryTest, DisplayTableIsReplacedWhileAPreviewCopiesThroughIt)
{
    CRecordingMessageTarget view;
    CFakeTask task(true);
    task.m_pView = &view;
    ASSERT_TRUE(task.Init() && task.CreateOutput());
    CTasks tasks;
    tasks.m_bColorManaged = true;
    tasks.AddTask(&task);
    // A frame large enough that a copy takes a while.
    ASSERT_TRUE(task.m_pOutput->Allocate(800, 600));
    task.m_pOutput->Fill(0x00408020u);
    CColorProfile srgb;
    ASSERT_TRUE(srgb.LoadFromResource(350));

    ASSERT_EQ(tasks.SetColorTransform(srgb.CreateTransformTo(&g_app.displayProfile), true), 1);
    std::atomic<bool> bDone { false };
    std::atomic<int> nCopies { 0 };
    std::thread window([&] {
        while (!bDone) {
            task.UpdatePreview(true);
            if (task.UpdatePreview(false))
                ++nCopies;
        }
    });
    // As the load task does at the end of a run.
    while (nCopies == 0)
        std::this_thread::yield();
    tasks.ReleaseColorTransform();
    const int32_t nInstalled = tasks.SetColorTransform(srgb.CreateTransformTo(&g_app.displayProfile), true);
    bDone = true;
    window.join();
    ASSERT_EQ(nInstalled, 1);
    EXPECT_GT(nCopies.load(), 0);
    // The last copy went through a whole table.
    ASSERT_TRUE(task.UpdatePreview(false));
    ASSERT_FALSE(task.m_pPreview->IsEmpty());
    const auto pLut = tasks.GetDisplayLut();
    ASSERT_NE(pLut, nullptr);
    CAImageRGB8 expected;
    ASSERT_TRUE(expected.Allocate(800, 600));
    task.m_pOutput->CopyRowsThroughLUTTo(&expected, &pLut[0], 0, 0, 600, 800);
    EXPECT_EQ(HashNominalRows(*task.m_pPreview), HashNominalRows(expected));
}

// The window thread asks a step for its output and locks that image later;
// meanwhile the load step may drop, reload or give back that image.
TEST_F(PassRecoveryTest, AnImageHandedOutAsTheOutputStaysAnObjectUntilTheImagesAreCleared)
{
    const auto files = Bracket(96, 64, "small");
    enum { kDropped, kReloaded, kMovedAndGivenBack };
    for (int nCase : { kDropped, kReloaded, kMovedAndGivenBack }) {
        SCOPED_TRACE(nCase);
        SFusionSteps steps;
        steps.Configure(files, HDR_MODE_NATURAL, 0);
        ASSERT_EQ(steps.Run(), TASK_RESULT_DONE);
        CAImage* pHanded = steps.load.GetOutputImage();
        ASSERT_NE(pHanded, nullptr);
        CThumbProjectList list = Items(files);
        if (nCase == kDropped)
            list.erase(list.begin());
        else if (nCase == kReloaded)
            list.front()->m_bReload = true;
        else
            std::swap(list.front(), list.back());
        steps.load.SetImages(list);
        ASSERT_EQ(steps.Run(), TASK_RESULT_DONE) << steps.tasks.GetError();
        if (nCase == kMovedAndGivenBack) {
            // Now the last item: recovery gives it back.
            while (steps.load.ReleaseCache(nullptr)) { }
            ASSERT_EQ(steps.load.GetLoaded().back()->m_pImage, nullptr);
        }
        EXPECT_NE(steps.load.GetOutputImage(), pHanded);
        {
            CImageLockGuard lock(pHanded->CreateLock(true));
            EXPECT_TRUE(pHanded->IsEmpty());
            EXPECT_EQ(pHanded->m_pData, nullptr);
        }
        steps.tasks.StopProcessing();
        steps.load.ClearImages();
    }
}

// The resize step's bypass test reads the size of its input; the step before
// reallocates that image under its lock.
TEST_F(PassRecoveryTest, ResizeBypassTestNeverSeesASizeBeingChanged)
{
    CFakeTask source(true);
    CTaskResize resize;
    CTasks tasks;
    for (CTask* p : std::initializer_list<CTask*> { &source, &resize }) {
        ASSERT_TRUE(p->Init() && p->CreateOutput());
        tasks.AddTask(p);
    }
    // Both sizes are above the limit: never bypassed.
    ASSERT_TRUE(source.m_pOutput->Allocate(2000, 20));
    ASSERT_FALSE(resize.QueryBypassed());
    std::atomic<bool> bDone { false };
    std::atomic<int> nBypassed { 0 }, nAsked { 0 };
    std::thread window([&] {
        while (!bDone) {
            nBypassed += resize.QueryBypassed() ? 1 : 0;
            ++nAsked;
        }
    });
    for (int i = 0; i < 600 || nAsked < 100; ++i) {
        CImageLockGuard lock(source.m_pOutput->CreateLock(true));
        source.m_pOutput->FreeData();
        ASSERT_TRUE(source.m_pOutput->Allocate(i % 2 == 0 ? 3000 : 2000, 20));
    }
    bDone = true;
    window.join();
    EXPECT_EQ(nBypassed.load(), 0);
}
