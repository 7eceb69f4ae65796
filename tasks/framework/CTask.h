#pragma once
// Base of every processing task: turns the output image of the task before
// it into an output image of its own, keeps an 8-bit display copy of that
// output for the views, and holds its settings in two parameter records: the
// current one, changed by the document through SetParams, and the snapshot
// that Run reads.
//
// Threads: the document (window thread) changes the current record; the
// processing thread of the task list takes snapshots and runs the task. The
// task mutex (m_mutex) guards the records and is never held while waiting
// for an image lock. Run reads only the snapshot record (m_pParamsLast).
//
// Restart stages: a task whose work has several stages calls PassStage(n)
// before its work reads the parameters whose change code is n. From then on
// a change with code n or lower restarts the task; a change with a higher
// code is taken into the snapshot at the next PassStage (or the task is run
// again from that stage when it ends first; a run that ends with such a
// change not taken in while the pass is stopping is not done).

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "platform/Messages.h"
#include "tasks/framework/CTaskParams.h"
#include "tasks/framework/TaskTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CTasks;
class CHistogram;

// The small preview window of a task's panel: receives WM_TASK_STARTED and
// is asked to free its images when memory runs short. FreeImages may stop a
// render thread of its own; it is never called with a lock of the task list
// held that such a thread could need.
class ITaskPreviewWindow : public IMessageTarget {
public:
    // Frees the window's own images; true when something was freed.
    virtual bool FreeImages() = 0;
};

class CTask : public CTaskProgress {
public:
    CTask();
    ~CTask() override;

    // A buffer from the task list's recovering allocator; null without a
    // list, and null with the error text "Not enough memory" on failure.
    uint8_t* AllocBuffer(size_t nSize) override;

    // Creates the current and the snapshot record; false when that fails.
    virtual bool Init();
    // The enabled flag of the current record (read under the task mutex).
    virtual bool IsEnabled(int32_t nPart);
    // Sets the enabled flag of the current record under the task mutex.
    virtual void SetEnabled(int32_t nPart, bool bEnabled);
    // The output of the task before (null for the first task). While a
    // pass is at the task, the input the processing thread resolved for it.
    virtual CAImage* GetInputImage();
    // The input when the task is bypassed or its output is empty, else the
    // output (null when the task has none).
    virtual CAImage* GetOutputImage();
    virtual CAImage* GetPreviewImage(bool bLastTask, bool bDeferRebuild);
    // Rebuilds the display copy (window thread); with bMarkOnly only marks it
    // stale. False when memory ran out (after an error box) or the output
    // changed under it.
    virtual bool UpdatePreview(bool bMarkOnly);
    // The output's lock, taken; null without output. Free it with
    // ReleaseImageLock.
    virtual SImageLock* LockOutput();
    // A 16-bit RGB output, and a display copy when a view is attached.
    virtual bool CreateOutput();
    // True when the task would leave its input unchanged. Reads the current
    // record; callers hold the task mutex (see QueryBypassed).
    virtual bool IsBypassed() = 0;
    // The image kind the task works on (0: any).
    virtual uint32_t GetImageKind() { return IMAGE_KIND_RGB16; }
    // Frees data kept between runs on behalf of an allocation; true when
    // something was freed. pReader is the task the pass is at (it reads what
    // the tasks before it made), or, outside passes, the task that asked
    // (null for none); the request may come from any thread. Called with the
    // task list's run lock held: it must not allocate through the task list.
    virtual bool ReleaseCache(CTask* /*pReader*/) { return false; }
    // Copies the record into the current one; false when they are equal.
    virtual bool SetParams(const CTaskParams& params);
    // Copies the current record into pDest, or into the snapshot record.
    virtual void SnapshotParams(CTaskParams* pDest);
    // The newest snapshot equals the current record.
    virtual bool IsUpToDate();
    virtual std::unique_ptr<CTaskParams> CreateParams() = 0;
    // Processes the input into the output from the snapshot record; returns
    // a TaskRunResult.
    virtual int32_t Run(int32_t nStage) = 0;
    // Told before the task runs where the pass was asked to start, to drop
    // caches that depend on earlier work. Called with the run lock held.
    virtual void OnProcessingRestart(CTask* /*pStartTask*/) { }

    // IsBypassed under the task mutex.
    bool QueryBypassed();
    // Restart-stage checkpoint of Run (see the top of this file); calls
    // m_pfnOnStage after it.
    void PassStage(int32_t nStage);
    // Frees the display copy's pixels and marks it stale.
    void DropPreviewImage();

    // Allocation through the task list's recovery (the error text becomes
    // "Not enough memory" on failure).
    bool AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight) override;
    bool AllocOutput(uint32_t nWidth, uint32_t nHeight);
    bool AllocYuvOutput(uint32_t nWidth, uint32_t nHeight, CAImage* pSource, bool bOwnLuma, bool bOwnChroma);
    // Panorama borders of area filters: nMode 1 widens by 2 b, 2 heightens
    // by 4 b, 3 both.
    bool AddImageBorders(CAImage* pImage, int32_t nBorder, int32_t nMode);
    bool AddInputBorders(int32_t nBorder);
    bool RemoveInputBorders();
    static bool RemoveImageBorders(CAImage* pImage);
    // The panorama mode the merge task's current record holds (0 in tasks
    // that have none).
    virtual int32_t GetPanoramaMode() { return 0; }
    // True when a pass starting at pStartTask starts before this task (the
    // caches made from the input are then stale).
    bool StartsBefore(const CTask* pStartTask) const;
    // CreateOutput of steps without a display copy: an empty output of
    // TImage (kept when there is one) owned by this task; false when memory
    // runs out.
    template <class TImage> bool CreateOwnedOutput()
    {
        try {
            if (m_pOutput == nullptr)
                m_pOutput = std::make_unique<TImage>();
            m_pOutput->m_pTask = this;
            return true;
        } catch (...) {
            return false;
        }
    }

    // Display histograms: bins 1..254 become (h[j-1] + 2 h[j] + h[j+1]) >> 2,
    // bins 0 and 255 stay 0; the total is their sum.
    static void SmoothHistogram(const CHistogram& src, CHistogram& dst);

    CTasks* m_pTasks = nullptr;
    std::atomic<int32_t> m_nState { TASK_STATE_NOT_PROCESSED };
    std::atomic<bool> m_bDirty { false };
    std::unique_ptr<CAImage> m_pOutput;
    std::unique_ptr<CAImage> m_pPreview;
    CTask* m_pPrev = nullptr;
    CTask* m_pNext = nullptr;
    IMessageTarget* m_pView = nullptr;
    // Set through CTasks::SetPreviewWindow.
    ITaskPreviewWindow* m_pPreviewWnd = nullptr;
    int32_t m_nViewKey = 0;
    std::atomic<int32_t> m_nStage { 0 };
    std::atomic<bool> m_bBypassed { false };
    std::atomic<bool> m_bPreviewStale { false };
    int32_t m_nRunMode = RUN_MODE_INTERACTIVE;
    std::unique_ptr<CTaskParams> m_pParams;
    std::unique_ptr<CTaskParams> m_pParamsLast;
    // Called after every checkpoint a run passes, on the processing thread
    // (tests use it to change settings or stop at a known stage).
    std::function<void(int32_t)> m_pfnOnStage;

private:
    friend class CTasks;
    // A snapshot decided by the window thread for the running task, taken
    // into m_pParamsLast at its next checkpoint (guarded by m_mutex).
    std::unique_ptr<CTaskParams> m_pParamsPending;
    bool m_bSnapshotPending = false;
    int32_t m_nPendingStage = 0;
    // The input resolved while the pass is at this task; null otherwise.
    std::atomic<CAImage*> m_pRunInput { nullptr };
};
