#include "tasks/framework/CTasks.h"

#include "image/core/ImageBufferPool.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageYUV16.h"

#include <algorithm>
#include <new>

CTasks::CTasks() = default;

CTasks::~CTasks()
{
    StopProcessing();
    ReleaseColorTransform();
}

void CTasks::AddTask(CTask* pTask)
{
    if (pTask == nullptr)
        return;
    CTask* pTail = GetTail();
    pTask->m_pPrev = pTail;
    pTask->m_pNext = nullptr;
    if (pTail != nullptr)
        pTail->m_pNext = pTask;
    pTask->m_pTasks = this;
    pTask->m_pStopEvent = &m_eventStop;
    pTask->m_nViewKey = kTaskViewKey;
    m_tasks.push_back(pTask);
}

int32_t CTasks::IndexOf(const CTask* pTask) const
{
    auto it = std::find(m_tasks.begin(), m_tasks.end(), pTask);
    return it == m_tasks.end() ? -1 : static_cast<int32_t>(it - m_tasks.begin());
}

std::string CTasks::GetError() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_strError;
}

void CTasks::SetError(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_strError = strText;
}

bool CTasks::IsPassActive() const
{
    return m_bPassActive.load();
}

CWorkerThread* CTasks::GetProcessingThread() const
{
    return m_pThreadSeen.load();
}

void CTasks::Post(IMessageTarget* pTarget, uint32_t nMsg, uint64_t wParam, int64_t lParam, std::string strText)
{
    if (pTarget != nullptr)
        pTarget->PostMessage(nMsg, wParam, lParam, std::move(strText));
}

void CTasks::PostTaskStarted(CTask* pTask)
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    Post(pTask->m_pPreviewWnd, WM_TASK_STARTED, 0, reinterpret_cast<int64_t>(pTask));
}

void CTasks::PostPreviewUpdated(CTask* pTask)
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    Post(pTask->m_pView, WM_TASK_PREVIEW_UPDATED, 0, reinterpret_cast<int64_t>(pTask));
}

void CTasks::ShowNoPicture(CTask* pTask)
{
    if (m_nRunMode == RUN_MODE_INTERACTIVE && pTask->m_pPreview != nullptr) {
        pTask->UpdatePreview(true);
        PostPreviewUpdated(pTask);
    }
}

void CTasks::SetPreviewWindow(CTask* pTask, ITaskPreviewWindow* pWnd)
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    pTask->m_pPreviewWnd = pWnd;
}

void CTasks::SetTaskView(CTask* pTask, IMessageTarget* pView)
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    pTask->m_pView = pView;
}

// ---------------------------------------------------------------------------
// Starting, redirecting and stopping passes

CWorkerThread* CTasks::StartProcessing(CTask* pTask, int32_t nStage, ThreadPriority nPriority)
{
    if (pTask == nullptr)
        pTask = GetHead();
    if (pTask == nullptr)
        return nullptr;
    {
        std::unique_lock<std::mutex> pass(m_passMutex);
        // A pass that has not yet reached a task's run has not chosen its
        // start task: m_pCurrent is still only the task it was asked for, and
        // a change taken over now could be declared up to date by its start
        // search without ever being run. Wait until the pass runs a task or
        // ends; it gets there without waiting for this thread.
        m_passCond.wait(pass, [this] { return m_pThread == nullptr || !m_bPassActive || m_bInRun; });
        if (m_pThread != nullptr && m_bPassActive) {
            // The processing thread stands inside a task's run while we hold
            // the pass lock: decide what the running pass can take over.
            CTask* pCurrent = m_pCurrent.load();
            auto snapshotAfter = [&](CTask* pFrom) {
                for (CTask* p = pFrom->m_pNext; p != nullptr; p = p->m_pNext)
                    p->SnapshotParams(nullptr);
            };
            for (CTask* p : m_tasks) {
                if (p == pTask) {
                    if (pTask->IsUpToDate())
                        return m_pThread.get();
                    if (pTask == pCurrent) {
                        // The stage test and the pending snapshot are one step
                        // under the task mutex, against PassStage.
                        bool bPickedUp = false;
                        {
                            std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
                            if (static_cast<uint32_t>(pTask->m_nStage.load()) < static_cast<uint32_t>(nStage)) {
                                pTask->SnapshotParams(pTask->m_pParamsPending.get());
                                pTask->m_nPendingStage
                                    = pTask->m_bSnapshotPending ? std::min(pTask->m_nPendingStage, nStage) : nStage;
                                pTask->m_bSnapshotPending = true;
                                bPickedUp = true;
                            }
                        }
                        if (bPickedUp) {
                            snapshotAfter(pTask);
                            if (!pTask->QueryBypassed())
                                return m_pThread.get();
                            nStage = 0;
                        }
                    }
                    break;
                }
                if (p == pCurrent) {
                    snapshotAfter(pCurrent);
                    return m_pThread.get();
                }
            }
        }
    }
    StopProcessing();

    std::lock_guard<std::mutex> pass(m_passMutex);
    m_pCurrent = pTask;
    m_nStage = nStage;
    // The task the pass starts at counts as having passed that stage: a
    // later change at or below it restarts the pass.
    pTask->m_nStage = nStage;
    m_eventStop.ResetEvent();
    m_bPassActive = true;
    try {
        m_pThread = std::make_unique<CWorkerThread>([this] { return ProcessingThreadProc(this); }, nPriority);
        m_pThreadSeen = m_pThread.get();
    } catch (...) {
        m_bPassActive = false;
        m_pCurrent = nullptr;
        return nullptr;
    }
    m_pThread->Resume();
    return m_pThread.get();
}

bool CTasks::StopProcessing()
{
    std::unique_ptr<CWorkerThread> pThread;
    {
        std::lock_guard<std::mutex> pass(m_passMutex);
        pThread = std::move(m_pThread);
        m_pThreadSeen = nullptr;
    }
    if (pThread == nullptr)
        return true;
    m_eventStop.SetEvent();
    pThread->Join();
    pThread.reset();
    std::lock_guard<std::mutex> pass(m_passMutex);
    m_pCurrent = nullptr;
    return true;
}

uint32_t CTasks::ProcessingThreadProc(CTasks* pTasks)
{
    const int32_t nResult = pTasks->ProcessTasks();
    if (nResult == TASK_RESULT_DONE && pTasks->m_nRunMode == RUN_MODE_INTERACTIVE)
        pTasks->Post(pTasks->m_pMainWnd, WM_TASKS_FINISHED, 0, 0);
    return static_cast<uint32_t>(nResult);
}

// ---------------------------------------------------------------------------
// The pass

CTask* CTasks::FindStartTask(CTask* pRequested) const
{
    CTask* pFirst = GetHead();
    CTask* S = pRequested;
    auto pending = [](const CTask* p) { return p->m_bDirty || p->m_nState != TASK_STATE_DONE; };
    while (S != pFirst) {
        CAImage* pInput = S->GetInputImage();
        CTask* P = pInput != nullptr ? pInput->m_pTask : pFirst;
        // An input that no earlier task owns counts as the first task's.
        if (P == nullptr || IndexOf(P) < 0 || IndexOf(P) >= IndexOf(S))
            P = pFirst;
        if (pending(P)) {
            S = P;
            continue;
        }
        if (pInput != nullptr && S->m_nKind != TASK_KIND_IMAGE_CONVERT && pInput->m_nImageKind != S->GetImageKind()) {
            S = S->m_pPrev;
            continue;
        }
        CTask* pFound = nullptr;
        for (CTask* p = S->m_pPrev; p != nullptr && p != P; p = p->m_pPrev)
            if (pending(p)) {
                pFound = p;
                break;
            }
        if (pFound == nullptr)
            break;
        S = pFound;
    }
    return S;
}

int32_t CTasks::ProcessTasks()
{
    Post(m_pMainWnd, WM_THUMB_BUSY, 1, 0);
    std::unique_lock<std::mutex> pass(m_passMutex);
    const int32_t nResult = RunPass(pass);
    LeaveTasks();
    if (nResult == TASK_RESULT_DONE && m_bReleaseBehind) {
        // What stays is decided once: the result, and the image the step
        // that made it read (its bypass test may look at it, and the result
        // is found through that test). Bounded: a step that claims to free
        // something forever must not hang the pass.
        CTask* pTail = GetTail();
        CAImage* pResult = pTail != nullptr ? pTail->GetOutputImage() : nullptr;
        CAImage* pMadeFrom = nullptr;
        for (CTask* p = pTail; p != nullptr && pResult != nullptr; p = p->m_pPrev)
            if (p->m_pOutput.get() == pResult) {
                pMadeFrom = p->GetInputImage();
                break;
            }
        for (int i = 0; i < 1024 && ReleaseAllBut(pResult, pMadeFrom); ++i) { }
        // The buffers kept for the tasks' next images are not wanted either:
        // they would stay beside whatever the result is saved through
        // (unless a batch holds them for its next set).
        ReleaseKeptImageBuffersUnlessHeld();
    }
    // The pass ends under the pass lock: a later StartProcessing never finds
    // a finished task that it believes still running.
    m_pCurrent = nullptr;
    m_bPassActive = false;
    pass.unlock();
    m_passCond.notify_all();
    Post(m_pMainWnd, WM_THUMB_BUSY, 0, 0);
    return nResult;
}

static void FreeOutputLocked(CTask* pTask)
{
    if (pTask->m_pOutput == nullptr)
        return;
    CImageLockGuard lock(pTask->m_pOutput->CreateLock(true));
    pTask->m_pOutput->FreeData();
}

static void RemoveBordersOfInput(CTask* pTask)
{
    CAImage* pInput = pTask->GetInputImage();
    if (pInput == nullptr)
        return;
    CImageLockGuard lock(pInput->CreateLock(true));
    if (pInput->m_bNominalSize)
        CTask::RemoveImageBorders(pInput);
}

int32_t CTasks::RunPass(std::unique_lock<std::mutex>& pass)
{
    CTask* R = m_pCurrent.load();
    if (R == nullptr)
        R = GetHead();
    if (R == nullptr)
        return TASK_RESULT_DONE;
    CTask* S = nullptr;
    for (;;) {
        S = FindStartTask(R);
        if (S == R && R->m_nState == TASK_STATE_DONE && R->IsUpToDate())
            return TASK_RESULT_DONE;

        SetError({});
        m_pCurrent = S;
        for (CTask* p = S; p != nullptr; p = p->m_pNext) {
            FreeOutputLocked(p);
            p->m_nState = TASK_STATE_NOT_PROCESSED;
            p->SetRange(0, 100);
            p->m_nPercent = 0;
        }
        // Recovery on another thread may have freed what the start task
        // depends on since it was chosen: then start again from there.
        if (TakeInput(S, true))
            break;
    }

    for (CTask* T = S; T != nullptr; T = T->m_pNext) {
        if (m_eventStop.IsSet())
            return TASK_RESULT_STOPPED;
        T->SetErrorText({});
        T->SetRange(0, 100);
        T->m_nPercent = 0;
        const int32_t nStage = T == R ? m_nStage : 0;
        T->m_nStage = nStage;
        // Before the bypass test: some tasks are bypassed in preset previews.
        T->m_nRunMode = m_nRunMode;
        T->SnapshotParams(nullptr);
        {
            std::lock_guard<std::mutex> run(m_runMutex);
            T->OnProcessingRestart(R);
        }
        m_pCurrent = T;
        // Until now the pass was at the task before, so its output could not
        // be freed on the way.
        if (T != S)
            TakeInput(T, false);
        if (m_nRunMode == RUN_MODE_INTERACTIVE)
            PostTaskStarted(T);
        bool bBypassed = false;
        {
            // The bypass test may read the input's size: nobody changes it
            // meanwhile (a view reading it is waited for).
            CAImage* pInput = T->GetInputImage();
            CImageLockGuard lock(pInput != nullptr ? pInput->CreateLock(true) : nullptr);
            bBypassed = T->QueryBypassed();
        }
        T->m_bBypassed = bBypassed;

        int32_t r;
        if (bBypassed) {
            RemoveBordersOfInput(T);
            r = TASK_RESULT_BYPASSED;
        } else {
            r = RunTask(pass, T, nStage);
        }

        if (r == TASK_RESULT_STOPPED || r == TASK_RESULT_FAILED || r == TASK_RESULT_NO_MEMORY
            || r == TASK_RESULT_GPU_ERROR) {
            const std::string strText = T->GetErrorText();
            // The device of a failed GPU run is reset by the GPU layer itself
            // when it reports -4; the pass only names the failure.
            SetError(r == TASK_RESULT_GPU_ERROR ? "GPU: " + strText : strText);
            RemoveBordersOfInput(T);
            for (CTask* p = T; p != nullptr; p = p->m_pNext) {
                p->m_nState = TASK_STATE_NOT_PROCESSED;
                p->m_nStage = 0;
            }
            // The first task (the sources) failed: the pass freed every
            // output, and the pictures the views show were made from other
            // sources; they go too, so no view keeps a picture of another
            // project under this one's name.
            if (r == TASK_RESULT_FAILED && T == GetHead())
                for (CTask* p = T; p != nullptr; p = p->m_pNext)
                    ShowNoPicture(p);
            if (m_nRunMode == RUN_MODE_INTERACTIVE && !strText.empty() && m_pNotifyWnd != nullptr)
                Post(m_pNotifyWnd, WM_TASKS_ERROR, static_cast<uint64_t>(static_cast<int64_t>(r)), 0, GetError());
            return r;
        }
        if (r == TASK_RESULT_NO_INPUT) {
            SetError(T->GetErrorText());
            RemoveBordersOfInput(T);
            for (CTask* p = T; p != nullptr; p = p->m_pNext) {
                p->m_nState = TASK_STATE_NO_INPUT;
                p->m_nStage = 0;
                FreeOutputLocked(p);
                {
                    std::lock_guard<std::mutex> run(m_runMutex);
                    // Bounded: a cache that claims to free something forever
                    // must not hang the pass.
                    for (int i = 0; i < 1024 && p->ReleaseCache(nullptr); ++i) { }
                }
                ShowNoPicture(p);
            }
            return TASK_RESULT_NO_INPUT;
        }
        T->m_bDirty = false;
        T->m_nState = TASK_STATE_DONE;
        T->SetRange(0, 100);
        T->m_nPercent = 100;
        T->m_nStage = 0;
        if (T->m_nKind == TASK_KIND_ROTATE) {
            T->UpdatePreview(true);
        } else if (m_nRunMode == RUN_MODE_INTERACTIVE && T->m_pPreview != nullptr) {
            T->UpdatePreview(true);
            PostPreviewUpdated(T);
        }
    }
    return TASK_RESULT_DONE;
}

int32_t CTasks::RunTask(std::unique_lock<std::mutex>& pass, CTask* T, int32_t nStage)
{
    T->m_nState = TASK_STATE_RUNNING;
    T->m_nRunMode = m_nRunMode;
    auto leavePass = [&] {
        m_bInRun = true;
        pass.unlock();
        m_passCond.notify_all();
    };
    leavePass();
    if (m_bReleaseBehind) {
        // Bounded: a step that claims to free something forever must not
        // hang the pass.
        for (int i = 0; i < 1024 && ReleaseMemory(T); ++i) { }
    }

    int32_t r;
    for (;;) {
        SImageLock* pLock = T->LockOutput();
        try {
            r = T->Run(nStage);
        } catch (const std::bad_alloc&) {
            T->SetErrorText(vxstr::kNotEnoughMemory);
            r = TASK_RESULT_NO_MEMORY;
        } catch (...) {
            r = TASK_RESULT_FAILED;
        }
        // The output lock goes before the pass lock is taken again: nobody
        // waits for the pass lock while holding an image lock.
        if (pLock != nullptr)
            ReleaseImageLock(pLock);
        pass.lock();
        m_bInRun = false;
        const bool bOk = r != TASK_RESULT_STOPPED && r != TASK_RESULT_FAILED && r != TASK_RESULT_NO_MEMORY
            && r != TASK_RESULT_GPU_ERROR && r != TASK_RESULT_NO_INPUT;
        bool bRerun = false;
        {
            std::lock_guard<std::recursive_mutex> lock(T->m_mutex);
            if (T->m_bSnapshotPending) {
                // A change the running task was promised to pick up was not
                // taken in by a checkpoint: the output was made from the old
                // snapshot. Run it again from the change's stage; when the
                // pass is stopped or the run failed, drop the change and
                // never let the run count as done, so that the task is
                // neither done nor up to date and the next pass runs it.
                if (bOk && !m_eventStop.IsSet()) {
                    bRerun = true;
                    nStage = T->m_nPendingStage;
                    T->m_pParamsLast->CopyFrom(*T->m_pParamsPending);
                    T->m_nStage = nStage;
                } else if (bOk) {
                    r = TASK_RESULT_STOPPED;
                }
                T->m_bSnapshotPending = false;
            }
        }
        if (!bRerun)
            break;
        leavePass();
    }
    return r;
}

bool CTasks::TakeInput(CTask* pTask, bool bCheckProducer)
{
    std::lock_guard<std::mutex> run(m_runMutex);
    if (bCheckProducer && FindStartTask(pTask) != pTask)
        return false;
    // Resolved once: what recovery spares is exactly what the task reads.
    CAImage* pInput = pTask->m_pPrev != nullptr ? pTask->m_pPrev->GetOutputImage() : nullptr;
    if (m_pRunning != nullptr)
        m_pRunning->m_pRunInput = nullptr;
    m_pRunning = pTask;
    pTask->m_pRunInput = pInput;
    return true;
}

void CTasks::LeaveTasks()
{
    std::lock_guard<std::mutex> run(m_runMutex);
    if (m_pRunning != nullptr)
        m_pRunning->m_pRunInput = nullptr;
    m_pRunning = nullptr;
}

void CTasks::ApplyPendingSnapshot(CTask* pTask)
{
    std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
    if (!pTask->m_bSnapshotPending)
        return;
    pTask->m_pParamsLast->CopyFrom(*pTask->m_pParamsPending);
    pTask->m_bSnapshotPending = false;
}

void CTasks::OnTaskStage(CTask* pTask, int32_t nStage)
{
    std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
    ApplyPendingSnapshot(pTask);
    pTask->m_nStage = nStage;
}

// ---------------------------------------------------------------------------
// Display transform

std::shared_ptr<const uint8_t[]> CTasks::GetDisplayLut() const
{
    std::lock_guard<std::mutex> lock(m_lutMutex);
    return m_hTransform != nullptr ? m_pDisplayLut : nullptr;
}

HTRANSFORM CTasks::GetColorTransform() const
{
    std::lock_guard<std::mutex> lock(m_lutMutex);
    return m_hTransform;
}

int32_t CTasks::SetColorTransform(HTRANSFORM hTransform, bool bBuildLut)
{
    ReleaseColorTransform();
    {
        std::lock_guard<std::mutex> lock(m_lutMutex);
        m_hTransform = hTransform;
    }
    if (hTransform == nullptr)
        return -1;
    if (!bBuildLut)
        return 1;
    // The table is built aside and installed whole: a preview copy holds
    // either no table or a finished one.
    std::shared_ptr<uint8_t[]> pLut(AllocBuffer(kDisplayLutSize, nullptr));
    if (pLut == nullptr)
        return -2;
    uint8_t* p = pLut.get();
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t j = 0; j < 256; ++j)
            for (uint32_t k = 0; k < 256; ++k) {
                *p++ = static_cast<uint8_t>(i);
                *p++ = static_cast<uint8_t>(j);
                *p++ = static_cast<uint8_t>(k);
            }
    const uint32_t uStride = 65536u * 3u;
    const bool bTranslated = TranslateBitmapBits(hTransform, pLut.get(), BM_RGBTRIPLETS, 65536, 256, uStride,
        pLut.get(), BM_RGBTRIPLETS, uStride, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_lutMutex);
        m_pDisplayLut = std::move(pLut);
    }
    return bTranslated ? 1 : -1;
}

void CTasks::ReleaseColorTransform()
{
    HTRANSFORM hTransform = nullptr;
    std::shared_ptr<const uint8_t[]> pLut;
    {
        std::lock_guard<std::mutex> lock(m_lutMutex);
        std::swap(hTransform, m_hTransform);
        pLut.swap(m_pDisplayLut);
    }
    if (hTransform != nullptr)
        DeleteColorTransform(hTransform);
}

// ---------------------------------------------------------------------------
// Memory recovery

static bool SharesPlane(const CAImage* pA, const CAImage* pB)
{
    auto* pYa = dynamic_cast<const CAImageYUV16*>(pA);
    auto* pYb = dynamic_cast<const CAImageYUV16*>(pB);
    return pYa != nullptr && pYb != nullptr && (pYa->m_pLuma == pYb->m_pLuma || pYa->m_pChroma == pYb->m_pChroma);
}

bool CTasks::ReleaseMemory(CTask* pRequester)
{
    // 1. Display copies of every task but the last.
    bool bFreed = false;
    for (size_t i = 0; i + 1 < m_tasks.size(); ++i) {
        CAImage* pCopy = m_tasks[i]->m_pPreview.get();
        if (pCopy == nullptr)
            continue;
        SImageLock* pLock = pCopy->CreateLock(false);
        if (pLock == nullptr)
            continue;
        if (pLock->pLock->TryLock() && pCopy->m_pData != nullptr) {
            pCopy->FreeData();
            m_tasks[i]->m_bPreviewStale = true;
            bFreed = true;
        }
        ReleaseImageLock(pLock);
    }
    if (bFreed)
        return true;

    // 2. Preview windows and caches, task by task. Preview windows are asked
    // without the run lock (they may stop a thread that allocates); a window
    // busy in another recovery is passed over.
    for (CTask* p : m_tasks) {
        if (p == pRequester)
            continue;
        {
            std::unique_lock<std::mutex> preview(m_previewMutex, std::try_to_lock);
            if (preview.owns_lock() && p->m_pPreviewWnd != nullptr && p->m_pPreviewWnd->FreeImages())
                return true;
        }
        std::lock_guard<std::mutex> run(m_runMutex);
        // What may go is decided by what the pass reads, not by who asks.
        CTask* pReader = m_pRunning != nullptr ? m_pRunning : pRequester;
        if (p != m_pRunning && p->ReleaseCache(pReader))
            return true;
    }

    // 3. Outputs of other tasks.
    return FreeOtherOutput(pRequester);
}

// Frees p's output when nobody holds its lock (only tried, never waited
// for) and marks p as not processed; false when the output was busy or
// already empty.
static bool TryFreeOutput(CTask& task)
{
    CAImage* pOut = task.m_pOutput.get();
    SImageLock* pLock = pOut->CreateLock(false);
    if (pLock == nullptr)
        return false;
    bool bDone = false;
    if (pLock->pLock->TryLock() && !pOut->IsEmpty()) {
        pOut->FreeData();
        task.m_nState = TASK_STATE_NOT_PROCESSED;
        bDone = true;
    }
    ReleaseImageLock(pLock);
    return bDone;
}

bool CTasks::ReleaseAllBut(CAImage* pResult, CAImage* pMadeFrom)
{
    std::lock_guard<std::mutex> run(m_runMutex);
    for (CTask* p : m_tasks)
        if (p->ReleaseCache(nullptr))
            return true;
    for (CTask* p : m_tasks) {
        CAImage* pOut = p->m_pOutput.get();
        const auto kept
            = [&](CAImage* pKeep) { return pKeep != nullptr && (pOut == pKeep || SharesPlane(pOut, pKeep)); };
        if (pOut == nullptr || kept(pResult) || kept(pMadeFrom))
            continue;
        if (TryFreeOutput(*p))
            return true;
    }
    return false;
}

bool CTasks::FreeOtherOutput(CTask* pRequester)
{
    // The requester's input is resolved before the run lock is taken.
    CAImage* Q = pRequester != nullptr ? pRequester->GetInputImage() : nullptr;
    std::lock_guard<std::mutex> run(m_runMutex);
    CAImage* pRunOut = m_pRunning != nullptr ? m_pRunning->m_pOutput.get() : nullptr;
    CAImage* pRunIn = m_pRunning != nullptr ? m_pRunning->m_pRunInput.load() : nullptr;
    for (CTask* p : m_tasks) {
        CAImage* pOut = p->m_pOutput.get();
        // A task still marked running has not yet been recorded as done:
        // freeing its output now would leave a done task without output.
        if (p == pRequester || pOut == nullptr || pOut == Q || pOut == pRunOut || pOut == pRunIn
            || p->m_nState == TASK_STATE_RUNNING)
            continue;
        if ((Q != nullptr && SharesPlane(pOut, Q)) || (pRunIn != nullptr && SharesPlane(pOut, pRunIn))
            || (pRunOut != nullptr && SharesPlane(pOut, pRunOut)))
            continue;
        if (TryFreeOutput(*p))
            return true;
    }
    return false;
}

bool CTasks::AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight, CTask* pRequester)
{
    if (pImage == nullptr)
        return false;
    for (;;) {
        if (pImage->Allocate(nWidth, nHeight))
            return true;
        if (!ReleaseMemory(pRequester))
            return false;
    }
}

bool CTasks::ResizeImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight, CTask* pRequester)
{
    if (pImage == nullptr)
        return false;
    for (;;) {
        if (pImage->ResizeCanvas(nWidth, nHeight))
            return true;
        if (!ReleaseMemory(pRequester))
            return false;
    }
}

uint8_t* CTasks::AllocBuffer(size_t nSize, CTask* pRequester)
{
    if (nSize == 0)
        return nullptr;
    for (;;) {
        uint8_t* p = nullptr;
        try {
            p = new uint8_t[nSize];
        } catch (...) {
            p = nullptr;
        }
        if (p != nullptr)
            return p;
        if (!ReleaseMemory(pRequester))
            return nullptr;
    }
}
