#include "platform/WorkerThread.h"

#include <chrono>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

CWorkerThread::CWorkerThread(ThreadProc proc, ThreadPriority priority)
    : m_proc(std::move(proc))
    , m_priority(priority)
{
    m_thread = std::thread([this] { Main(); });
}

CWorkerThread::~CWorkerThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bStarted) {
            m_bCancelled = true;
            m_bStarted = true;
        }
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

int CWorkerThread::NiceForPriority(ThreadPriority priority)
{
    switch (priority) {
    case ThreadPriority::Idle:
        return 19;
    case ThreadPriority::Lowest:
        return 10;
    case ThreadPriority::BelowNormal:
        return 5;
    case ThreadPriority::Normal:
        return 0;
    case ThreadPriority::AboveNormal:
        return -5;
    case ThreadPriority::Highest:
        return -10;
    }
    return 0;
}

void CWorkerThread::Main()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bStarted; });
        if (m_bCancelled) {
            m_bEnded = true;
            m_cv.notify_all();
            return;
        }
    }
    // Linux applies nice values per thread. Raising priority needs a
    // privilege the user may lack; the thread then keeps the default.
    const int nNice = NiceForPriority(m_priority);
    if (nNice != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nNice);

    uint32_t nCode = m_proc ? m_proc() : 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nExitCode = nCode;
        m_bEnded = true;
    }
    m_cv.notify_all();
}

void CWorkerThread::Resume()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStarted = true;
    }
    m_cv.notify_all();
}

bool CWorkerThread::Wait(uint32_t nTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [this] { return m_bEnded; });
}

void CWorkerThread::Join()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bEnded; });
}

bool CWorkerThread::HasEnded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bEnded;
}

uint32_t CWorkerThread::GetExitCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nExitCode;
}

void WaitForAllThreads(
    CWorkerThread* const* ppThreads, int nThreads, uint32_t nSliceMs, const std::function<void()>& onSlice)
{
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nSliceMs);
        bool bAll = true;
        for (int i = 0; i < nThreads; ++i) {
            if (ppThreads[i] == nullptr)
                continue;
            auto now = std::chrono::steady_clock::now();
            uint32_t nLeft = now >= deadline
                ? 0
                : static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            if (!ppThreads[i]->Wait(nLeft)) {
                bAll = false;
                break;
            }
        }
        if (bAll)
            return;
        if (onSlice)
            onSlice();
    }
}

int GetProcessorCount()
{
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}
