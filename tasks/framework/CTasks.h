#pragma once
// The ordered list of a document's tasks, its processing thread and the
// memory-recovering allocator of its tasks. The list does not own the tasks.
//
// Locks, in the order they may be taken:
//  - the pass lock (m_passMutex): held by the processing thread while it
//    chooses the start task, changes the current task, its stage and the
//    snapshots, and released while a task runs; StartProcessing takes its
//    decisions under it, so they see the processing thread standing still
//    between two checkpoints. A pass that has not yet reached a task's run
//    is waited for first: only a pass that has chosen its start task can
//    take a change over. Nobody holding an image lock waits for it: whether
//    a pass is active and which thread runs it are read without it, since
//    the window thread asks on every idle update, which also runs inside a
//    modal dialog shown while it holds an output image's lock (the save
//    dialog), and the pass holds the pass lock while it waits for outputs'
//    locks to free them.
//  - the run lock (m_runMutex): guards which task the pass is at and the
//    input it took, and the tasks' caches. Memory recovery holds it and only
//    tries image locks. From the moment the pass's start task takes its
//    input until the pass ends, the pass is always at one task (the one
//    running, or the one that just finished until the next takes its input
//    over): recovery on any thread spares that task's caches, its output and
//    its input, and the caches of other tasks are asked with that task as
//    the reader, so that nothing the pass reads or is about to take goes.
//  - the display lock (m_lutMutex): the display transform and table; held
//    only to swap or copy the pointers.
//  - image locks, then task mutexes. The task mutex is a leaf: PassStage
//    takes it (not the pass lock) while the output lock is held.
// StartProcessing and StopProcessing must not be called with an image lock
// held (they may wait for the processing thread).

#include "platform/ColorManagement.h"
#include "platform/Event.h"
#include "platform/Messages.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTask.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Size of the display lookup table: 256 x 256 x 256 entries of 3 bytes.
constexpr size_t kDisplayLutSize = 256u * 256u * 256u * 3u;

class CTasks {
public:
    CTasks();
    CTasks(const CTasks&) = delete;
    CTasks& operator=(const CTasks&) = delete;
    // Stops and joins the processing thread, then releases the transform.
    ~CTasks();

    // Appends a task: links it to the tail, gives it this list, the stop
    // event and the view key.
    void AddTask(CTask* pTask);
    const std::vector<CTask*>& GetTasks() const { return m_tasks; }
    CTask* GetHead() const { return m_tasks.empty() ? nullptr : m_tasks.front(); }
    CTask* GetTail() const { return m_tasks.empty() ? nullptr : m_tasks.back(); }

    // Starts or redirects a pass from pTask (null: the first task) with the
    // restart stage nStage. Returns the processing thread (null for an empty
    // list). Call with no image lock held.
    CWorkerThread* StartProcessing(CTask* pTask, int32_t nStage, ThreadPriority nPriority);
    // Stops and joins the processing thread; true.
    bool StopProcessing();
    // One pass (the processing thread's body); a TaskRunResult.
    int32_t ProcessTasks();
    static uint32_t ProcessingThreadProc(CTasks* pTasks);

    // Installs the display transform (owned) and, with bBuildLut, the
    // display lookup table: 1 done, -1 no transform or the table could not
    // be transformed, -2 no memory for the table.
    int32_t SetColorTransform(HTRANSFORM hTransform, bool bBuildLut);
    void ReleaseColorTransform();

    // One recovery attempt on behalf of pRequester (may be null), from any
    // thread; true when something was freed. Never frees what the pass reads
    // or is about to take (see the run lock above), and never waits for an
    // image lock.
    bool ReleaseMemory(CTask* pRequester);
    bool AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight, CTask* pRequester);
    bool ResizeImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight, CTask* pRequester);
    // A buffer (free with delete[]) or null; null at once for a size of 0.
    uint8_t* AllocBuffer(size_t nSize, CTask* pRequester);

    // Attaches (or with null detaches) a task's preview window. A detach
    // waits until recovery no longer uses the window.
    void SetPreviewWindow(CTask* pTask, ITaskPreviewWindow* pWnd);
    // Sets the view told when a task's preview image changes; safe while a
    // pass runs.
    void SetTaskView(CTask* pTask, IMessageTarget* pView);

    // The error text of the last pass that failed or found no input.
    std::string GetError() const;
    bool IsPassActive() const;
    // The processing thread of the last start (ended or not), null after a
    // stop. Valid until the next StartProcessing or StopProcessing, which
    // only the thread that starts passes calls.
    CWorkerThread* GetProcessingThread() const;
    CTask* GetCurrent() const { return m_pCurrent.load(); }
    // The display table while a display transform is installed, else null.
    // The table stays valid for as long as the caller holds it, even when
    // the load task installs another one meanwhile.
    std::shared_ptr<const uint8_t[]> GetDisplayLut() const;
    HTRANSFORM GetColorTransform() const;

    // Set before StartProcessing (see the run modes in TaskTypes.h).
    int32_t m_nRunMode = RUN_MODE_INTERACTIVE;
    IMessageTarget* m_pNotifyWnd = nullptr;
    // The application's main window (WM_THUMB_BUSY, WM_TASKS_FINISHED).
    IMessageTarget* m_pMainWnd = nullptr;
    bool m_bColorManaged = false;
    // For a pass whose result is wanted once (command-line and batch runs):
    // before each task runs, whatever it and the tasks after it no longer
    // read is freed, as memory recovery would free it, so that the sources
    // and caches of the early tasks do not stay beside the later ones; once
    // the pass is done, everything but the result goes.
    bool m_bReleaseBehind = false;
    CEventReset m_eventStop;

private:
    friend class CTask;

    int32_t RunPass(std::unique_lock<std::mutex>& pass);
    int32_t RunTask(std::unique_lock<std::mutex>& pass, CTask* pTask, int32_t nStage);
    CTask* FindStartTask(CTask* pRequested) const;
    int32_t IndexOf(const CTask* pTask) const;
    void SetError(const std::string& strText);
    void Post(IMessageTarget* pTarget, uint32_t nMsg, uint64_t wParam, int64_t lParam, std::string strText = {});
    void PostTaskStarted(CTask* pTask);
    void PostPreviewUpdated(CTask* pTask);
    // After its output was freed: the task's picture follows it (empty) and
    // its views are told (interactive passes only).
    void ShowNoPicture(CTask* pTask);
    // Under the pass lock: takes a pending snapshot into the task.
    void ApplyPendingSnapshot(CTask* pTask);
    void OnTaskStage(CTask* pTask, int32_t nStage);
    bool FreeOtherOutput(CTask* pRequester);
    // After a pass whose result is wanted once: frees one cache, or one
    // output other than pResult and pMadeFrom (and the images sharing a
    // plane with them); false when nothing is left to free.
    bool ReleaseAllBut(CAImage* pResult, CAImage* pMadeFrom);
    // Under the run lock: the pass moves on to pTask, which takes its input
    // (the output of the task before it). With bCheckProducer (the start
    // task) false instead when recovery freed the output of a task the start
    // task depends on since the start task was chosen: the pass must start
    // earlier.
    bool TakeInput(CTask* pTask, bool bCheckProducer);
    // Under the run lock: the pass holds no task any more.
    void LeaveTasks();

    std::vector<CTask*> m_tasks;
    std::atomic<CTask*> m_pCurrent { nullptr };
    int32_t m_nStage = 0;
    mutable std::mutex m_lutMutex;
    HTRANSFORM m_hTransform = nullptr;
    std::shared_ptr<const uint8_t[]> m_pDisplayLut;
    std::unique_ptr<CWorkerThread> m_pThread;

    // What GetProcessingThread returns: m_pThread, written with it under the
    // pass lock and read without.
    std::atomic<CWorkerThread*> m_pThreadSeen { nullptr };

    mutable std::mutex m_passMutex;
    // Written under the pass lock, read by IsPassActive without it.
    std::atomic<bool> m_bPassActive { false };
    // Under the pass lock: the processing thread is inside a task's run
    // (m_pCurrent is the task being run). Changes of it and of
    // m_bPassActive are signalled through m_passCond.
    bool m_bInRun = false;
    std::condition_variable m_passCond;

    std::mutex m_runMutex;
    // The task the pass is at (see the run lock); null outside passes.
    CTask* m_pRunning = nullptr;

    std::mutex m_previewMutex;

    mutable std::mutex m_errorMutex;
    std::string m_strError;
};
