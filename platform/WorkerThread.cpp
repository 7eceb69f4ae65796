/*
 * Runs a procedure on a pthread that first blocks until it is released, maps priorities to nice
 * values, and lets owners wait with timeouts; it also counts the processors this process may use.
 * The constructor creates the thread, which then waits on m_cv until Resume or the destructor sets
 * m_bStarted. If the thread was never resumed, the destructor also sets m_bCancelled, so the
 * procedure never runs. Main stores the exit code and m_bEnded under m_mutex and then notifies;
 * Wait, Join and WaitForAllThreads wait for that, and JoinFor goes on to join the pthread. The
 * processor count is the affinity mask bounded by the smallest cgroup CPU quota.
 */
#include "platform/WorkerThread.h"

#include "platform/NumberText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

// The thread receives this as its argument, so the object must stay at this address until it is
// joined; if creation fails, the exception leaves no thread and no destructor runs.
CWorkerThread::CWorkerThread(ThreadProc proc, ThreadPriority priority)
    : m_proc(std::move(proc))
    , m_priority(priority)
{
    const int nError = ::pthread_create(
        &m_thread, nullptr,
        [](void* pThis) -> void* {
            static_cast<CWorkerThread*>(pThis)->Main();
            return nullptr;
        },
        this);
    if (nError != 0)
        throw std::system_error(nError, std::generic_category(), "pthread_create");
}

// Setting m_bStarted together with m_bCancelled releases a thread still waiting in Main, so the
// join below can return.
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
    if (!m_bJoined)
        ::pthread_join(m_thread, nullptr);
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
    // Reached only for a value outside the enum, which keeps the default nice value.
    return 0;
}

void CWorkerThread::Main()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate also covers a Resume that ran before this wait began.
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

    // An empty procedure ends at once with exit code 0.
    uint32_t nCode = m_proc ? m_proc() : 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both are stored under the lock, so a waiter that sees m_bEnded also sees the exit code.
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
    // Returns the predicate's value, so a timeout of 0 just reports whether the procedure has
    // ended.
    return m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [this] { return m_bEnded; });
}

bool CWorkerThread::JoinFor(uint32_t nTimeoutMs)
{
    if (m_bJoined)
        return true;
    const auto start = std::chrono::steady_clock::now();
    // One budget covers both steps: first the end of the procedure, then the exit of the pthread.
    if (!Wait(nTimeoutMs))
        return false;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Clamped at 0, so a wait that used up the budget gives a deadline of now.
    const int64_t nLeftMs = std::max<int64_t>(0, static_cast<int64_t>(nTimeoutMs) - spent.count());
    // pthread_timedjoin_np takes an absolute CLOCK_REALTIME deadline. Example: 380 ms left with
    // tv_nsec at 800000000 gives 1180000000, which carries into tv_sec as +1, leaving 180000000.
    timespec deadline {};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(nLeftMs / 1000);
    deadline.tv_nsec += static_cast<long>((nLeftMs % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (::pthread_timedjoin_np(m_thread, nullptr, &deadline) != 0)
        return false;
    // Only this marks the thread joined, so after Join the destructor still calls pthread_join.
    m_bJoined = true;
    return true;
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
        // All threads share one deadline per pass, so a pass lasts about nSliceMs at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nSliceMs);
        bool bAll = true;
        for (int i = 0; i < nThreads; ++i) {
            if (ppThreads[i] == nullptr)
                continue;
            auto now = std::chrono::steady_clock::now();
            uint32_t nLeft = now >= deadline
                ? 0
                : static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            // The first thread still running ends the pass, and the next pass starts again from
            // the first thread. Threads that have ended return at once, and null entries count as
            // ended.
            if (!ppThreads[i]->Wait(nLeft)) {
                bAll = false;
                break;
            }
        }
        if (bAll)
            return;
        // With nSliceMs 0 each pass only polls, and onSlice runs after every pass that finds a
        // thread still running.
        if (onSlice)
            onSlice();
    }
}

int CpuQuotaProcessors(int64_t nQuota, int64_t nPeriod)
{
    if (nQuota <= 0 || nPeriod <= 0)
        return 0;
    // Rounds up: 150000 per 100000 gives 1 + 1 = 2 processors, and 100000 per 100000 gives 1.
    const int64_t n = nQuota / nPeriod + (nQuota % nPeriod != 0 ? 1 : 0);
    return static_cast<int>(std::min<int64_t>(n, INT32_MAX));
}

int CpuMaxProcessors(const std::string& strCpuMax)
{
    std::istringstream in(strCpuMax);
    std::string strQuota;
    int64_t nPeriod = 0;
    // Fewer than two fields, or the quota "max", mean no limit.
    if (!(in >> strQuota >> nPeriod) || strQuota == "max")
        return 0;
    int64_t nQuota = 0;
    if (!ReadNumber(strQuota, nQuota))
        return 0;
    return CpuQuotaProcessors(nQuota, nPeriod);
}

namespace {

std::string ReadSmallFile(const std::filesystem::path& path)
{
    // Reads only the first line; a missing file gives an empty string.
    std::ifstream in(path);
    std::string strText;
    std::getline(in, strText);
    return strText;
}

int64_t ReadNumber(const std::filesystem::path& path)
{
    int64_t n = 0;
    // Unreadable text gives 0, which CpuQuotaProcessors treats as no limit, as it does the quota
    // -1.
    return ::ReadNumber(ReadSmallFile(path), n) ? n : 0;
}

// The smallest CPU quota of this process's cgroups, in whole processors; 0
// when none is set or none can be read. Version 2: "cpu.max" of the
// process's cgroup and of each one above it. Version 1: the quota and
// period of the process's group in the cpu controller's hierarchy and of
// the hierarchy's root (inside a container the root is the container's).
int CgroupCpuLimit()
{
    const std::filesystem::path root = "/sys/fs/cgroup";
    int nLimit = 0;
    // Keeps the smallest positive limit and ignores results of 0.
    auto take = [&nLimit](int n) {
        if (n > 0 && (nLimit == 0 || n < nLimit))
            nLimit = n;
    };
    std::ifstream in("/proc/self/cgroup");
    std::string strLine;
    while (std::getline(in, strLine)) {
        // Each line has the form "id:controllers:path"; lines without two colons are skipped.
        const size_t nFirst = strLine.find(':');
        const size_t nSecond = nFirst == std::string::npos ? nFirst : strLine.find(':', nFirst + 1);
        if (nSecond == std::string::npos)
            continue;
        const std::string strControllers = strLine.substr(nFirst + 1, nSecond - nFirst - 1);
        // relative_path drops the leading slash, so the group can be appended to root.
        const std::filesystem::path group = std::filesystem::path(strLine.substr(nSecond + 1)).relative_path();
        // The v2 entry has id 0 and no controllers. The walk goes up to the empty path, which
        // reads a cpu.max directly under root.
        if (strLine.compare(0, nFirst, "0") == 0 && strControllers.empty()) {
            for (std::filesystem::path p = group;; p = p.parent_path()) {
                take(CpuMaxProcessors(ReadSmallFile(root / p / "cpu.max")));
                if (p.empty())
                    break;
            }
            continue;
        }
        std::istringstream controllers(strControllers);
        std::string strName;
        bool bCpu = false;
        while (std::getline(controllers, strName, ','))
            bCpu = bCpu || strName == "cpu";
        if (!bCpu)
            continue;
        // The group is tried under "cpu", then under the directory named by the full controller
        // list (such as "cpu,cpuacct"), then the hierarchy root; a missing directory gives 0.
        for (const std::filesystem::path& dir : { root / "cpu" / group, root / strControllers / group, root / "cpu" }) {
            take(CpuQuotaProcessors(ReadNumber(dir / "cpu.cfs_quota_us"), ReadNumber(dir / "cpu.cfs_period_us")));
        }
    }
    return nLimit;
}

} // namespace

int GetProcessorCount()
{
    int n = 0;
    // The mask may name more processors than a default cpu_set_t holds.
    for (int nCpus = CPU_SETSIZE; n == 0 && nCpus <= (1 << 16); nCpus *= 2) {
        cpu_set_t* pSet = CPU_ALLOC(nCpus);
        if (pSet == nullptr)
            break;
        const size_t nBytes = CPU_ALLOC_SIZE(nCpus);
        CPU_ZERO_S(nBytes, pSet);
        // EINVAL means the mask is larger than this set, so the loop retries with twice as many
        // processors, up to 65536; any other error stops it.
        if (sched_getaffinity(0, nBytes, pSet) == 0) {
            n = CPU_COUNT_S(nBytes, pSet);
        } else if (errno != EINVAL) {
            CPU_FREE(pSet);
            break;
        }
        CPU_FREE(pSet);
    }
    if (n <= 0)
        n = static_cast<int>(std::thread::hardware_concurrency());
    const int nLimit = CgroupCpuLimit();
    // Example: a mask of 8 processors and a quota of 2 give 2.
    if (nLimit > 0 && (n <= 0 || nLimit < n))
        n = nLimit;
    return n <= 0 ? 1 : n;
}
