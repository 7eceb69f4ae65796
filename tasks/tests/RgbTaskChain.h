#pragma once
// A chain for the tests of tasks that work on 16-bit RGB images: a
// luma/chroma source, the conversion to 16-bit RGB and the task under test,
// which may hold a hook that runs inside its run (when it allocates its
// output) so that tests can stop the pass or change settings there.

#include "FakeTasks.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTaskImageConvert.h"
#include "tasks/framework/CTasks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace rgb_task_test {

// Colourful pixels of every hue, lightness and saturation, with a grey
// pixel (no chroma) in every eighth column.
inline void SourcePixel(uint32_t x, uint32_t y, uint16_t& l, int16_t& u, int16_t& v)
{
    l = static_cast<uint16_t>(6000 + (x * 611 + y * 1733) % 52000);
    if (x % 8 == 0) {
        u = v = 0;
        return;
    }
    u = static_cast<int16_t>(static_cast<int32_t>((x * 997 + y * 313) % 36000) - 18000);
    v = static_cast<int16_t>(static_cast<int32_t>((x * 409 + y * 1021) % 36000) - 18000);
}

// The task under test with a hook in its run.
template <class TTask> class CHooked : public TTask {
public:
    bool AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight) override
    {
        if (m_pfnInRun)
            m_pfnInRun();
        return TTask::AllocImage(pImage, nWidth, nHeight);
    }
    std::function<void()> m_pfnInRun;
};

template <class TTask, class TParams> struct SChain {
    SChain(uint32_t nWidth, uint32_t nHeight)
        : src(nWidth, nHeight, SourcePixel)
    {
        toRgb.m_nTargetKind = IMAGE_KIND_RGB16;
        toRgb.m_bPreview = false;
        for (CTask* t : { static_cast<CTask*>(&src), static_cast<CTask*>(&toRgb), static_cast<CTask*>(&task) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
    }
    ~SChain() { list.StopProcessing(); }

    int32_t RunFrom(CTask* pTask, int32_t nStage = 0)
    {
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    void Set(const std::function<void(TParams&)>& fn)
    {
        TParams p;
        task.SnapshotParams(&p);
        fn(p);
        task.SetParams(p);
    }
    // The converted source the task reads.
    const CAImage& Input() { return *toRgb.m_pOutput; }
    const CAImage& Output() { return *task.m_pOutput; }

    // Runs a pass in which, while the task runs, the settings change by
    // fnChange and a window thread asks for a restart of the task with
    // nChangeCode; returns the result of the last pass.
    int32_t RunWithChangeInside(const std::function<void(TParams&)>& fnChange, int32_t nChangeCode)
    {
        std::atomic<bool> bArmed { true }, bInside { false }, bRelease { false };
        task.m_pfnInRun = [&] {
            if (!bArmed.exchange(false))
                return;
            bInside = true;
            // A restart stops the pass and waits for it: leave on the stop.
            while (!bRelease && !list.m_eventStop.IsSet())
                std::this_thread::yield();
        };
        CWorkerThread* pThread = list.StartProcessing(nullptr, 0, ThreadPriority::Normal);
        while (!bInside)
            std::this_thread::yield();
        Set(fnChange);
        CWorkerThread* pLast = list.StartProcessing(&task, nChangeCode, ThreadPriority::Normal);
        bRelease = true;
        // A restart joined and replaced the first pass's thread.
        if (pLast == nullptr)
            pLast = pThread;
        pLast->Join();
        task.m_pfnInRun = nullptr;
        return static_cast<int32_t>(pLast->GetExitCode());
    }

    CYuvSourceTask src;
    CTaskImageConvert toRgb;
    CHooked<TTask> task;
    CTasks list;
};

} // namespace rgb_task_test
