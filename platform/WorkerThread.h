#pragma once
// Worker threads in the framework's manner: created suspended, given a
// priority, resumed, waited for in slices and deleted by their owner. Never
// detached, never suspended or killed from outside.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>

enum class ThreadPriority : int32_t {
    Idle,
    Lowest,
    BelowNormal,
    Normal,
    AboveNormal,
    Highest,
};

class CWorkerThread {
public:
    using ThreadProc = std::function<uint32_t()>;

    // The thread exists from here on but does not run pProc before Resume.
    CWorkerThread(ThreadProc proc, ThreadPriority priority = ThreadPriority::Normal);
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;
    // Joins the thread (without a limit, unless JoinFor has joined it). A
    // thread that was never resumed ends without running.
    ~CWorkerThread();

    void Resume();
    // Waits up to nTimeoutMs for the procedure to end; true when it has.
    bool Wait(uint32_t nTimeoutMs);
    void Join();
    // Joins within nTimeoutMs: waits for the procedure to end, then for the
    // thread itself to go (a thread of idle priority may need a while to be
    // scheduled for its last steps on a busy machine). True when it has been
    // joined; the destructor then has nothing left to wait for.
    bool JoinFor(uint32_t nTimeoutMs);
    bool HasEnded() const;
    // Exit code (the procedure's result); only meaningful after the end.
    uint32_t GetExitCode() const;
    ThreadPriority GetPriority() const { return m_priority; }

    // Nice value the priority maps to on Linux (idle 19 ... highest -10).
    static int NiceForPriority(ThreadPriority priority);

private:
    void Main();

    ThreadProc m_proc;
    const ThreadPriority m_priority;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bStarted = false;
    bool m_bCancelled = false;
    bool m_bEnded = false;
    uint32_t m_nExitCode = 0;
    pthread_t m_thread {};
    bool m_bJoined = false;
};

// Waits for all threads, in slices of nSliceMs, calling onSlice after each
// slice that timed out (the callers update progress there).
void WaitForAllThreads(
    CWorkerThread* const* ppThreads, int nThreads, uint32_t nSliceMs, const std::function<void()>& onSlice);

// The number of processors this process may run on: those of its affinity
// mask (taskset, a container's cpuset), bounded by a cgroup CPU quota when
// one is set; at least 1.
int GetProcessorCount();
// Whole processors granted by a cgroup CPU quota of nQuota per nPeriod
// microseconds, rounded up; 0 when the quota sets no limit (negative, zero
// or a zero period).
int CpuQuotaProcessors(int64_t nQuota, int64_t nPeriod);
// The same from the text of a cgroup v2 "cpu.max" file ("max 100000" or
// "150000 100000"); 0 when it sets no limit or cannot be read.
int CpuMaxProcessors(const std::string& strCpuMax);
