#include "FakeTasks.h"

#include "image/core/Strings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

namespace {

void SetValue(CFakeTask* pTask, int nIndex, int32_t nValue)
{
    CTaskParamsFake p;
    pTask->SnapshotParams(&p);
    p.m_nValue[nIndex] = nValue;
    pTask->SetParams(p);
}

TEST(TaskList, StartTaskSearch)
{
    CRecordingMessageTarget target;
    SFakeChain chain(4, &target);
    chain.RunFrom(chain.list.GetTail());
    for (auto& t : chain.tasks)
        ASSERT_EQ(t->m_nState.load(), TASK_STATE_DONE);
    auto resetRuns = [&] {
        for (auto& t : chain.tasks)
            t->m_nRuns = 0;
    };

    // Up to date and done: the pass returns at once.
    resetRuns();
    chain.RunFrom(chain[3]);
    for (auto& t : chain.tasks)
        EXPECT_EQ(t->m_nRuns.load(), 0);

    // A producer that is not done (its output freed by recovery): start there.
    resetRuns();
    chain[1]->m_pOutput->FreeData();
    chain[1]->m_nState = TASK_STATE_NOT_PROCESSED;
    chain.RunFrom(chain[2]);
    EXPECT_EQ(chain[0]->m_nRuns.load(), 0);
    EXPECT_EQ(chain[1]->m_nRuns.load(), 1);
    EXPECT_EQ(chain[4]->m_nRuns.load(), 1);

    // A dirty producer behind a bypassed task.
    resetRuns();
    chain[2]->SetEnabled(0, false);
    chain.RunFrom(chain[2]);
    resetRuns();
    chain[1]->m_bDirty = true;
    SetValue(chain[3], 0, 9);
    chain.RunFrom(chain[3]);
    EXPECT_EQ(chain[1]->m_nRuns.load(), 1);
    EXPECT_EQ(chain[2]->m_nRuns.load(), 0); // bypassed
    EXPECT_EQ(chain[3]->m_nRuns.load(), 1);
    EXPECT_FALSE(chain[1]->m_bDirty);

    // An input of another image kind: start at the task before.
    resetRuns();
    chain[4]->m_nImageKind = IMAGE_KIND_YUV16;
    SetValue(chain[4], 0, 3);
    chain.RunFrom(chain[4]);
    EXPECT_EQ(chain[3]->m_nRuns.load(), 1);
    EXPECT_EQ(chain[4]->m_nRuns.load(), 1);
    EXPECT_EQ(chain[1]->m_nRuns.load(), 0);
}

TEST(TaskList, MessagesOfPasses)
{
    CRecordingMessageTarget target;
    SFakeChain chain(2, &target);
    CFakePreviewWindow preview(&target);
    chain.list.SetPreviewWindow(chain[1], &preview);
    chain.RunFrom(nullptr);
    auto msgs = target.Take();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.front().nMsg, WM_THUMB_BUSY);
    EXPECT_EQ(msgs.front().wParam, 1u);
    EXPECT_EQ(msgs[msgs.size() - 2].nMsg, WM_THUMB_BUSY);
    EXPECT_EQ(msgs[msgs.size() - 2].wParam, 0u);
    EXPECT_EQ(msgs.back().nMsg, WM_TASKS_FINISHED);
    size_t nStarted = 0, nUpdated = 0;
    for (const auto& m : msgs) {
        nStarted += m.nMsg == WM_TASK_STARTED;
        nUpdated += m.nMsg == WM_TASK_PREVIEW_UPDATED;
    }
    EXPECT_EQ(nStarted, 1u);
    EXPECT_EQ(nUpdated, 3u);

    // A failure: the error message carries its own copy of the text.
    g_faults.bFailAll = true;
    SetValue(chain[2], 0, 1);
    chain.RunFrom(chain[2]);
    g_faults.bFailAll = false;
    msgs = target.Take();
    bool bError = false;
    for (const auto& m : msgs) {
        EXPECT_NE(m.nMsg, WM_TASKS_FINISHED);
        if (m.nMsg == WM_TASKS_ERROR) {
            bError = true;
            EXPECT_EQ(static_cast<int64_t>(m.wParam), TASK_RESULT_NO_MEMORY);
            EXPECT_EQ(m.strText, vxstr::kNotEnoughMemory);
        }
    }
    EXPECT_TRUE(bError);
    EXPECT_EQ(chain.list.GetError(), vxstr::kNotEnoughMemory);
    EXPECT_EQ(chain[2]->m_nState.load(), TASK_STATE_NOT_PROCESSED);

    // Silent run modes post only the busy pair.
    for (int32_t nMode : { RUN_MODE_PRESET_PREVIEW, RUN_MODE_BATCH }) {
        chain.list.m_nRunMode = nMode;
        SetValue(chain[1], 0, 10 + nMode);
        chain.RunFrom(chain[1]);
        msgs = target.Take();
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].nMsg, WM_THUMB_BUSY);
        EXPECT_EQ(msgs[1].nMsg, WM_THUMB_BUSY);
    }
    chain.list.SetPreviewWindow(chain[1], nullptr);
}

TEST(TaskList, NoInputEndsQuietly)
{
    CRecordingMessageTarget target;
    SFakeChain chain(3, &target);
    chain[0]->SetEnabled(0, false); // the generator hands on nothing
    chain.RunFrom(nullptr);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(chain[i]->m_nState.load(), TASK_STATE_NO_INPUT);
    EXPECT_EQ(chain.list.GetError(), "No input");
    EXPECT_EQ(target.Count(WM_TASKS_ERROR), 0u);
    EXPECT_EQ(target.Count(WM_TASKS_FINISHED), 0u);
}

// The sources fail (an unreadable image): no task keeps a picture made
// from the sources before, and every view is told; a later task's failure
// leaves the pictures of the tasks before it.
TEST(TaskList, AFailedSourceLeavesNoPictureOfTheSourcesBefore)
{
    CRecordingMessageTarget target;
    SFakeChain chain(2, &target);
    CFakePreviewWindow preview(&target);
    chain.list.SetPreviewWindow(chain[2], &preview);
    chain.RunFrom(nullptr);
    for (auto& t : chain.tasks) {
        ASSERT_NE(t->GetPreviewImage(false, false), nullptr);
        ASSERT_FALSE(t->GetPreviewImage(false, false)->IsEmpty());
    }
    target.Take();

    chain[2]->m_bFail = true;
    SetValue(chain[2], 0, 4);
    chain.RunFrom(chain[2]);
    EXPECT_FALSE(chain[1]->GetPreviewImage(false, false)->IsEmpty()) << "a later failure keeps what came before";
    chain[2]->m_bFail = false;
    target.Take();

    chain[0]->m_bFail = true;
    SetValue(chain[0], 0, 5);
    chain.RunFrom(chain[0]);
    chain[0]->m_bFail = false;
    for (size_t i = 0; i < chain.tasks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chain[i]->m_nState.load(), TASK_STATE_NOT_PROCESSED);
        const CAImage* pPicture = chain[i]->GetPreviewImage(false, false);
        EXPECT_TRUE(pPicture == nullptr || pPicture->IsEmpty());
    }
    const auto msgs = target.Take();
    size_t nUpdated = 0, nErrors = 0;
    for (const auto& m : msgs) {
        nUpdated += m.nMsg == WM_TASK_PREVIEW_UPDATED;
        if (m.nMsg == WM_TASKS_ERROR) {
            ++nErrors;
            EXPECT_EQ(static_cast<int64_t>(m.wParam), TASK_RESULT_FAILED);
            EXPECT_EQ(m.strText, "Cannot read the source");
        }
    }
    EXPECT_EQ(nErrors, 1u);
    EXPECT_EQ(nUpdated, chain.tasks.size());
    chain.list.SetPreviewWindow(chain[2], nullptr);
}

// The window thread asks whether a pass runs on every idle update, also
// inside a modal dialog shown while it holds an output's lock (the save
// dialog); a pass that starts meanwhile holds the pass lock while it waits
// for that lock to free the output. The questions must not wait for the
// pass lock, or both threads would stand still for good.
TEST(TaskList, PassStateIsReadWhileAPassWaitsForAnOutputLockWeHold)
{
    CRecordingMessageTarget target;
    SFakeChain chain(2, &target);
    chain.RunFrom(nullptr);
    ASSERT_FALSE(chain[2]->GetOutputImage()->IsEmpty());

    std::thread starter;
    {
        CImageLockGuard held(chain[2]->GetOutputImage()->CreateLock(true));
        starter = std::thread([&] {
            SetValue(chain[1], 0, 7);
            chain.list.StartProcessing(chain[1], 0, ThreadPriority::Normal);
        });
        // The pass frees the outputs from its start task on: chain[1]'s is
        // gone before it reaches the one held here.
        for (int i = 0; i < 500; ++i) {
            {
                CImageLockGuard first(chain[1]->GetOutputImage()->CreateLock(true));
                if (chain[1]->GetOutputImage()->IsEmpty())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto asked = std::async(std::launch::async, [&] {
            const bool bActive = chain.list.IsPassActive();
            return bActive && chain.list.GetProcessingThread() != nullptr;
        });
        const bool bAnswered = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(bAnswered) << "the pass state waited for the pass lock";
        if (bAnswered) {
            EXPECT_TRUE(asked.get());
        }
    }
    starter.join();
    if (CWorkerThread* pThread = chain.list.GetProcessingThread())
        pThread->Join();
    EXPECT_EQ(FirstSample(chain[2]->GetOutputImage(), 0, 0), FakeStage(FakeStage(FakeSource(0, 0, 0), 1, 7), 1, 0));
}

TEST(TaskList, MemoryRecoveryOrder)
{
    CRecordingMessageTarget target;
    SFakeChain chain(2, &target);
    chain.RunFrom(nullptr);
    for (auto& t : chain.tasks)
        ASSERT_NE(t->GetPreviewImage(false, false), nullptr);
    CFakePreviewWindow preview0(&target), preview2(&target);
    preview0.m_nImages = 1;
    preview2.m_nImages = 1;
    chain.list.SetPreviewWindow(chain[0], &preview0);
    chain.list.SetPreviewWindow(chain[2], &preview2);
    chain[0]->m_nCacheItems = 1;
    chain[1]->m_nCacheItems = 1;
    CTasks& list = chain.list;
    CFakeTask* pRequester = chain[2];

    // 1. Display copies, all but the last task's, in one attempt.
    ASSERT_TRUE(list.ReleaseMemory(pRequester));
    EXPECT_TRUE(chain[0]->m_pPreview->IsEmpty());
    EXPECT_TRUE(chain[1]->m_pPreview->IsEmpty());
    EXPECT_FALSE(chain[2]->m_pPreview->IsEmpty());
    // 2. Per task: preview window, then cache; the requester is skipped.
    ASSERT_TRUE(list.ReleaseMemory(pRequester));
    EXPECT_EQ(preview0.m_nFreed, 1);
    ASSERT_TRUE(list.ReleaseMemory(pRequester));
    EXPECT_EQ(chain[0]->m_nCachesReleased, 1);
    ASSERT_TRUE(list.ReleaseMemory(pRequester));
    EXPECT_EQ(chain[1]->m_nCachesReleased, 1);
    EXPECT_EQ(preview2.m_nFreed, 0);
    // 3. Outputs of other tasks, never the requester's input or own output.
    ASSERT_TRUE(list.ReleaseMemory(pRequester));
    EXPECT_TRUE(chain[0]->m_pOutput->IsEmpty());
    EXPECT_EQ(chain[0]->m_nState.load(), TASK_STATE_NOT_PROCESSED);
    EXPECT_FALSE(chain[1]->m_pOutput->IsEmpty());
    EXPECT_FALSE(list.ReleaseMemory(pRequester));
    EXPECT_FALSE(chain[2]->m_pOutput->IsEmpty());
    EXPECT_EQ(chain[2]->m_nState.load(), TASK_STATE_DONE);

    // When nothing more can be freed the task reports "Not enough memory".
    g_faults.bFailAll = true;
    EXPECT_FALSE(pRequester->AllocOutput(kFakeWidth + 1, kFakeHeight));
    g_faults.bFailAll = false;
    EXPECT_EQ(pRequester->GetErrorText(), vxstr::kNotEnoughMemory);
    EXPECT_EQ(list.AllocBuffer(0, pRequester), nullptr);
    chain.list.SetPreviewWindow(chain[0], nullptr);
    chain.list.SetPreviewWindow(chain[2], nullptr);
}

TEST(TaskList, RecoveryRetriesAfterEachFreedStep)
{
    CRecordingMessageTarget target;
    SFakeChain chain(2, &target);
    chain.RunFrom(nullptr);
    chain[0]->m_nCacheItems = 5;
    // Every allocation fails: recovery frees one step per retry until
    // nothing is left, then the allocation fails.
    CFaultImage image;
    g_faults.bFailAll = true;
    EXPECT_FALSE(chain.list.AllocImage(&image, 4, 4, chain[2]));
    g_faults.bFailAll = false;
    // Everything recoverable went, one step per retry.
    EXPECT_EQ(chain[0]->m_nCachesReleased, 5);
    EXPECT_TRUE(chain[0]->m_pOutput->IsEmpty());
    EXPECT_FALSE(chain[1]->m_pOutput->IsEmpty());
    EXPECT_TRUE(chain.list.AllocImage(&image, 4, 4, chain[2]));
}

TEST(TaskList, ParameterChangesDuringAPass)
{
    CRecordingMessageTarget target;
    SFakeChain chain(3, &target, 3);
    chain.RunFrom(nullptr);
    // Hold the middle task inside its run until the test releases it.
    std::atomic<bool> bInside { false }, bRelease { false };
    chain[2]->m_pfnDelay = [&] {
        bInside = true;
        while (!bRelease)
            std::this_thread::yield();
    };
    SetValue(chain[2], 0, 1);
    CWorkerThread* pThread = chain.list.StartProcessing(chain[2], 0, ThreadPriority::Normal);
    while (!bInside)
        std::this_thread::yield();
    // Equal value: nothing restarts.
    SetValue(chain[2], 0, 1);
    EXPECT_EQ(chain.list.StartProcessing(chain[2], 0, ThreadPriority::Normal), pThread);
    // Behind the running task: picked up by the same pass.
    SetValue(chain[3], 0, 4);
    EXPECT_EQ(chain.list.StartProcessing(chain[3], 0, ThreadPriority::Normal), pThread);
    // The running task, above the stage it has passed: same pass.
    SetValue(chain[2], 2, 6);
    EXPECT_EQ(chain.list.StartProcessing(chain[2], 3, ThreadPriority::Normal), pThread);
    bRelease = true;
    pThread->Join();
    chain[2]->m_pfnDelay = nullptr;
    EXPECT_TRUE(chain[2]->IsUpToDate());
    const auto& last = static_cast<const CTaskParamsFake&>(*chain[2]->m_pParamsLast);
    EXPECT_EQ(last.m_nValue[2], 6);
    EXPECT_EQ(static_cast<const CTaskParamsFake&>(*chain[3]->m_pParamsLast).m_nValue[0], 4);
    EXPECT_EQ(chain[3]->m_nState.load(), TASK_STATE_DONE);
}

// --- Stress: a simulated window thread against the processing thread ---

std::vector<uint16_t> ExpectedOutput(SFakeChain& chain, size_t nTask)
{
    std::vector<uint16_t> px;
    bool bHave = false;
    for (size_t i = 0; i <= nTask; ++i) {
        CTaskParamsFake p;
        chain[i]->SnapshotParams(&p);
        if (!p.m_bEnabled)
            continue;
        if (i == 0) {
            px.resize(kFakeWidth * kFakeHeight);
            for (uint32_t y = 0; y < kFakeHeight; ++y)
                for (uint32_t x = 0; x < kFakeWidth; ++x)
                    px[y * kFakeWidth + x] = FakeSource(x, y, p.m_nValue[0]);
            bHave = true;
            continue;
        }
        if (!bHave)
            return {};
        for (int s = 1; s <= chain[i]->m_nStages; ++s)
            for (auto& v : px)
                v = FakeStage(v, s, p.m_nValue[s - 1]);
    }
    return px;
}

void RunStress(int32_t nRunMode, int nOperations, uint32_t nSeed)
{
    CRecordingMessageTarget target;
    SFakeChain chain(4, &target, 3);
    chain.list.m_nRunMode = nRunMode;
    std::mt19937 rng(nSeed);
    std::atomic<uint32_t> nDelaySeed { nSeed };
    for (auto& t : chain.tasks)
        t->m_pfnDelay = [&nDelaySeed] {
            const uint32_t n = nDelaySeed.fetch_add(2654435761u) >> 28;
            if (n < 6)
                std::this_thread::yield();
            else if (n < 9)
                std::this_thread::sleep_for(std::chrono::microseconds(50 * (n - 5)));
        };
    g_faults.nCount = 0;
    g_faults.nEvery = 7;

    for (int op = 0; op < nOperations; ++op) {
        CFakeTask* pTask = chain[rng() % chain.tasks.size()];
        const int nKind = static_cast<int>(rng() % 10);
        if (nKind < 5) {
            const int nIndex = static_cast<int>(rng() % kFakeStages);
            SetValue(pTask, nIndex, static_cast<int32_t>(rng() % 4));
            chain.list.StartProcessing(pTask, nIndex + static_cast<int32_t>(rng() % 2), ThreadPriority::Normal);
        } else if (nKind == 5) {
            pTask->SetEnabled(0, rng() % 4 != 0);
            chain.list.StartProcessing(pTask, 0, ThreadPriority::Normal);
        } else if (nKind == 6) {
            chain.list.StartProcessing(pTask, 0, ThreadPriority::Normal);
        } else if (nKind == 7) {
            chain.list.StopProcessing();
        } else if (nKind == 8) {
            pTask->GetPreviewImage(false, rng() % 2 == 0);
        } else {
            chain.list.ReleaseMemory(rng() % 2 ? pTask : nullptr);
        }
        if (rng() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
    }

    // Settle without faults: a pass from the last task rebuilds whatever
    // is missing.
    g_faults.nEvery = 0;
    chain.list.StopProcessing();
    chain[0]->SetEnabled(0, true);
    chain.RunFrom(chain[0]);
    chain.RunFrom(chain.list.GetTail());
    for (size_t i = 0; i < chain.tasks.size(); ++i) {
        CFakeTask* t = chain[i];
        EXPECT_TRUE(t->IsUpToDate()) << i;
        EXPECT_EQ(t->m_nState.load(), TASK_STATE_DONE) << i;
        CAImage* pOut = t->GetOutputImage();
        const auto expected = ExpectedOutput(chain, i);
        if (expected.empty()) {
            EXPECT_EQ(pOut, nullptr) << i;
            continue;
        }
        // Nothing frees memory during the settle: a done task that is not
        // bypassed holds its own output.
        if (!t->QueryBypassed()) {
            EXPECT_FALSE(t->m_pOutput->IsEmpty()) << i;
        }
        ASSERT_NE(pOut, nullptr) << i;
        std::vector<uint16_t> actual(expected.size());
        for (uint32_t y = 0; y < kFakeHeight; ++y)
            for (uint32_t x = 0; x < kFakeWidth; ++x)
                actual[y * kFakeWidth + x] = FirstSample(pOut, x, y);
        EXPECT_EQ(actual, expected) << "task " << i;
    }
    EXPECT_FALSE(chain.list.GetTail()->m_pOutput->IsEmpty() && !chain.list.GetTail()->QueryBypassed());

    // Messages: passes are sequential, each a busy pair; silent modes post
    // nothing else; a finish follows only a pass without error.
    const auto msgs = target.Take();
    int nOpen = 0;
    bool bErrorInPass = false;
    uint32_t nPrev = 0;
    for (const auto& m : msgs) {
        if (m.nMsg == WM_THUMB_BUSY) {
            if (m.wParam == 1) {
                EXPECT_EQ(nOpen, 0);
                ++nOpen;
                bErrorInPass = false;
            } else {
                EXPECT_EQ(nOpen, 1);
                --nOpen;
            }
        } else if (nRunMode != RUN_MODE_INTERACTIVE) {
            ADD_FAILURE() << "silent run posted " << m.nMsg;
        } else if (m.nMsg == WM_TASKS_ERROR) {
            EXPECT_EQ(nOpen, 1);
            EXPECT_FALSE(m.strText.empty());
            bErrorInPass = true;
        } else if (m.nMsg == WM_TASKS_FINISHED) {
            EXPECT_EQ(nPrev, WM_THUMB_BUSY);
            EXPECT_FALSE(bErrorInPass);
        } else {
            EXPECT_EQ(nOpen, 1) << m.nMsg;
        }
        nPrev = m.nMsg;
    }
    EXPECT_EQ(nOpen, 0);
    if (nRunMode == RUN_MODE_INTERACTIVE) {
        EXPECT_EQ(msgs.back().nMsg, WM_TASKS_FINISHED);
    }
    for (auto& t : chain.tasks)
        t->m_pfnDelay = nullptr;
}

TEST(TaskListStress, InteractiveWithFaults)
{
    RunStress(RUN_MODE_INTERACTIVE, 300, 12345u);
}

TEST(TaskListStress, SilentRunModes)
{
    RunStress(RUN_MODE_PRESET_PREVIEW, 100, 777u);
    RunStress(RUN_MODE_BATCH, 100, 4242u);
}

// A filter that is bypassed in preset previews, as rotation and sharpening
// are, and remembers the run mode it saw when asked.
class CPreviewBypassedTask : public CFakeTask {
public:
    CPreviewBypassedTask()
        : CFakeTask(false)
    {
    }
    bool IsBypassed() override
    {
        nModeSeen = m_nRunMode;
        return m_nRunMode == RUN_MODE_PRESET_PREVIEW;
    }
    int32_t Run(int32_t nStage) override
    {
        ++nRuns;
        return CFakeTask::Run(nStage);
    }
    int32_t nModeSeen = -1;
    int32_t nRuns = 0;
};

TEST(TaskList, TasksKnowTheRunModeOfThePassBeforeTheBypassTest)
{
    for (int32_t nMode : { RUN_MODE_PRESET_PREVIEW, RUN_MODE_BATCH, RUN_MODE_INTERACTIVE }) {
        SCOPED_TRACE(nMode);
        SFakeChain chain(0, nullptr);
        CPreviewBypassedTask task;
        task.Init();
        task.CreateOutput();
        chain.list.AddTask(&task);
        chain.list.m_nRunMode = nMode;
        chain.RunFrom(nullptr);
        EXPECT_EQ(task.nModeSeen, nMode);
        EXPECT_EQ(task.nRuns, nMode == RUN_MODE_PRESET_PREVIEW ? 0 : 1);
        chain.list.StopProcessing();
    }
}

} // namespace
