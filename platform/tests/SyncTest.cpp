#include "platform/Sync.h"
#include "platform/CodecSemaphore.h"
#include "platform/Event.h"
#include "platform/Messages.h"
#include "platform/PhaseBarrier.h"
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

TEST(Event, ManualResetStaysSignalledAutoResetIsConsumed)
{
    CEvent manual(true, false);
    EXPECT_FALSE(manual.Lock(0));
    manual.SetEvent();
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.Lock(0));
    manual.ResetEvent();
    EXPECT_FALSE(manual.Lock(0));

    CEvent automatic(false, true);
    EXPECT_TRUE(automatic.Lock(0));
    EXPECT_FALSE(automatic.Lock(0));

    CEventReset stop;
    EXPECT_TRUE(stop.IsManualReset());
    EXPECT_FALSE(stop.IsSet());
}

TEST(Event, WaitForAnyWakesOnTheEventSetFromAnotherThread)
{
    CEvent a(true, false), b(false, false);
    CWorkerThread setter(
        [&] {
            b.SetEvent();
            return 0u;
        },
        ThreadPriority::Normal);
    setter.Resume();
    EXPECT_EQ(WaitForAnyEvent({ &a, &b }, INFINITE_WAIT), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.IsSet()); // consumed
    EXPECT_EQ(WaitForAnyEvent({ &a, &b }, 10), WAIT_TIMEOUT_RESULT);
    setter.Join();
}

TEST(WorkerThread, RunsOnlyAfterResumeAndReportsExitCode)
{
    std::atomic<bool> bRan { false };
    {
        CWorkerThread never([&] {
            bRan = true;
            return 5u;
        });
    } // destroyed without Resume: joined, never ran
    EXPECT_FALSE(bRan.load());

    CEvent release(true, false);
    CWorkerThread thread(
        [&] {
            release.Lock();
            return 7u;
        },
        ThreadPriority::BelowNormal);
    EXPECT_FALSE(thread.Wait(10));
    thread.Resume();
    int nSlices = 0;
    CWorkerThread* threads[] = { &thread };
    WaitForAllThreads(threads, 1, 5, [&] {
        if (++nSlices == 3)
            release.SetEvent();
    });
    EXPECT_GE(nSlices, 3);
    EXPECT_TRUE(thread.HasEnded());
    EXPECT_EQ(thread.GetExitCode(), 7u);
}

TEST(WorkerThread, JoinForWaitsOnlyWithinItsLimit)
{
    CEvent release(true, false);
    auto pThread = std::make_unique<CWorkerThread>(
        [&] {
            release.Lock();
            return 1u;
        },
        ThreadPriority::Idle);
    pThread->Resume();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(pThread->JoinFor(0));
    EXPECT_FALSE(pThread->JoinFor(50)) << "the procedure still runs";
    // The procedure waits until released: only the limits end the joins.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    release.SetEvent();
    EXPECT_TRUE(pThread->JoinFor(10000));
    EXPECT_TRUE(pThread->JoinFor(0)) << "joined once, stays joined";
    EXPECT_EQ(pThread->GetExitCode(), 1u);
    pThread.reset(); // nothing left to wait for

    // A thread never resumed is joined within the limit too, once cancelled
    // by its destructor; JoinFor alone cannot end it.
    CWorkerThread idle([] { return 0u; });
    EXPECT_FALSE(idle.JoinFor(20));
}

TEST(PhaseBarrier, SeparatesPhasesForManyRounds)
{
    constexpr int kThreads = 6, kRounds = 50;
    CPhaseBarrier barrier(kThreads, nullptr);
    std::atomic<int> arrived[kRounds] = {};
    std::atomic<bool> bOrderBroken { false };
    std::vector<std::unique_ptr<CWorkerThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<CWorkerThread>([&] {
            for (int r = 0; r < kRounds; ++r) {
                arrived[r]++;
                if (!barrier.Wait())
                    return 0u;
                if (arrived[r].load() != kThreads)
                    bOrderBroken = true;
            }
            return 1u;
        }));
    }
    for (auto& t : threads)
        t->Resume();
    for (auto& t : threads) {
        t->Join();
        EXPECT_EQ(t->GetExitCode(), 1u);
    }
    EXPECT_FALSE(bOrderBroken.load());
}

TEST(PhaseBarrier, StopEventAndAbandonReleaseWaiters)
{
    CEventReset stop;
    CPhaseBarrier barrier(3, &stop);
    CWorkerThread waiter([&] { return barrier.Wait() ? 1u : 0u; });
    waiter.Resume();
    EXPECT_FALSE(waiter.Wait(20));
    stop.SetEvent();
    waiter.Join();
    EXPECT_EQ(waiter.GetExitCode(), 0u);

    CPhaseBarrier failed(3, nullptr);
    CWorkerThread waiter2([&] { return failed.Wait() ? 1u : 0u; });
    waiter2.Resume();
    failed.Abandon();
    waiter2.Join();
    EXPECT_EQ(waiter2.GetExitCode(), 0u);
    EXPECT_FALSE(failed.Wait()); // later arrivals do not wait either

    CPhaseBarrier single(1, nullptr);
    EXPECT_TRUE(single.Wait());
}

TEST(Sync, MultiLockTakesAllOrNothing)
{
    CMutex a, b;
    CMultiLock both({ &a, &b });
    both.Lock();
    std::atomic<int> nTry { -1 };
    CWorkerThread other([&] {
        CMultiLock again({ &b, &a });
        nTry = again.TryLock() ? 1 : 0;
        return 0u;
    });
    other.Resume();
    other.Join();
    EXPECT_EQ(nTry.load(), 0);
    EXPECT_TRUE(a.TryLock()); // recursive for the owner
    a.Unlock();
    both.Unlock();
    CWorkerThread third([&] {
        CMultiLock again({ &b, &a });
        nTry = again.TryLock() ? 1 : 0;
        return 0u;
    });
    third.Resume();
    third.Join();
    EXPECT_EQ(nTry.load(), 1);
}

// A timed wait takes the mutex as Lock does: the plain counter it guards
// is handed from holder to holder (a race checker must see each hand-over),
// it gives up once its time has passed while another thread keeps the
// mutex, it returns when the holder lets go during the wait, and the owner
// may take the mutex again.
TEST(Sync, TimedLockGuardsLikeLockAndGivesUpInTime)
{
    CMutex mutex;
    int nGuarded = 0;
    std::vector<std::unique_ptr<CWorkerThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<CWorkerThread>([&] {
            for (int k = 0; k < 300; ++k) {
                while (!mutex.TryLockFor(1)) { }
                ++nGuarded;
                mutex.Unlock();
            }
            return 0u;
        }));
    }
    for (auto& t : threads)
        t->Resume();
    for (auto& t : threads)
        t->Join();
    EXPECT_EQ(nGuarded, 1200);

    mutex.Lock();
    EXPECT_TRUE(mutex.TryLockFor(0)); // recursive for the owner
    mutex.Unlock();
    std::atomic<int> nGot { -1 };
    std::atomic<int64_t> nWaitedMs { 0 };
    CWorkerThread kept([&] {
        const auto start = std::chrono::steady_clock::now();
        nGot = mutex.TryLockFor(40) ? 1 : 0;
        nWaitedMs
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return 0u;
    });
    kept.Resume();
    kept.Join();
    EXPECT_EQ(nGot.load(), 0);
    EXPECT_GE(nWaitedMs.load(), 35);

    CWorkerThread released([&] {
        nGot = mutex.TryLockFor(20000) ? 1 : 0;
        if (nGot)
            mutex.Unlock();
        return 0u;
    });
    released.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mutex.Unlock();
    released.Join();
    EXPECT_EQ(nGot.load(), 1);
}

TEST(Sync, CodecSemaphoreAdmitsOneDecoderAtATime)
{
    std::atomic<int> nInside { 0 }, nMax { 0 };
    std::vector<std::unique_ptr<CWorkerThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<CWorkerThread>([&] {
            for (int k = 0; k < 200; ++k) {
                CSemaphoreLock lock(g_CodecSemaphore);
                int n = ++nInside;
                int m = nMax.load();
                while (n > m && !nMax.compare_exchange_weak(m, n)) { }
                --nInside;
            }
            return 0u;
        }));
    }
    for (auto& t : threads)
        t->Resume();
    for (auto& t : threads)
        t->Join();
    EXPECT_EQ(nMax.load(), 1);
    EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    EXPECT_FALSE(g_CodecSemaphore.Unlock()); // never above its maximum
}

// Waiters are served in the order they came, and a holder that gives the
// semaphore back and asks again at once queues behind them: a thread taking
// many short turns cannot keep the others out.
TEST(Sync, SemaphoreServesWaitersInTheOrderTheyCame)
{
    CSemaphore semaphore(1, 1);
    auto waitFor = [&](int32_t nWaiting) {
        for (int i = 0; i < 60000 && semaphore.GetWaiting() != nWaiting; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return semaphore.GetWaiting() == nWaiting;
    };
    std::mutex orderMutex;
    std::vector<int> order;
    semaphore.Lock();
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            // Two turns each: the second request comes right after the
            // first turn ends.
            for (int nTurn = 0; nTurn < 2; ++nTurn) {
                CSemaphoreLock lock(semaphore);
                std::lock_guard<std::mutex> guard(orderMutex);
                order.push_back(i);
            }
        });
        ASSERT_TRUE(waitFor(i + 1)) << "thread " << i << " does not wait";
    }
    EXPECT_FALSE(semaphore.TryLock()) << "taken, and others wait";
    semaphore.Unlock();
    for (std::thread& t : threads)
        t.join();
    // Every first turn before any second one; the second requests come in
    // whatever order the threads reach them.
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int> { 0, 1, 2 }));
    std::vector<int> seconds(order.begin() + 3, order.end());
    std::sort(seconds.begin(), seconds.end());
    EXPECT_EQ(seconds, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(semaphore.GetWaiting(), 0);
    EXPECT_TRUE(semaphore.TryLock());
    EXPECT_TRUE(semaphore.Unlock());
}

TEST(Messages, RecordingTargetKeepsOrderAndOwnsText)
{
    CRecordingMessageTarget target;
    std::string text = "Not enough memory";
    target.PostMessage(WM_TASK_STARTED, 0, 42);
    target.PostMessage(WM_TASKS_ERROR, static_cast<uint64_t>(-2), 0, text);
    text.clear();
    auto messages = target.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].nMsg, WM_APP + 262);
    EXPECT_EQ(messages[0].lParam, 42);
    EXPECT_EQ(messages[1].nMsg, WM_APP + 261);
    EXPECT_EQ(messages[1].strText, "Not enough memory");
    EXPECT_EQ(target.Count(WM_TASKS_ERROR), 1u);
}

TEST(ProcessorCount, CgroupQuotaInWholeProcessors)
{
    const struct {
        const char* pszCpuMax;
        int nProcessors;
    } cases[] = {
        { "max 100000", 0 },
        { "100000 100000", 1 },
        { "150000 100000\n", 2 },
        { "50000 100000", 1 },
        { "400000 100000", 4 },
        { "-1 100000", 0 },
        { "100000 0", 0 },
        { "", 0 },
        { "12x 100000", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpuMaxProcessors(c.pszCpuMax), c.nProcessors) << c.pszCpuMax;
    // Version 1 writes -1 for no quota.
    EXPECT_EQ(CpuQuotaProcessors(-1, 100000), 0);
    EXPECT_EQ(CpuQuotaProcessors(250000, 100000), 3);
}

// The count follows the processors the caller may run on, as taskset or a
// container's cpuset restricts them, never the machine's total.
TEST(ProcessorCount, FollowsTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int nAllowed = CPU_COUNT(&all);
    const int nCount = GetProcessorCount();
    EXPECT_GE(nCount, 1);
    EXPECT_LE(nCount, nAllowed);

    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &all))
            cpus.push_back(i);
    for (size_t nPinned : { size_t(1), size_t(2) }) {
        if (cpus.size() < nPinned)
            continue;
        // A thread of its own, so that the test's thread keeps its mask.
        int nSeen = -1;
        std::thread pinned([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (size_t i = 0; i < nPinned; ++i)
                CPU_SET(cpus[i], &few);
            if (sched_setaffinity(0, sizeof few, &few) == 0)
                nSeen = GetProcessorCount();
        });
        pinned.join();
        EXPECT_GE(nSeen, 1) << nPinned;
        EXPECT_LE(nSeen, static_cast<int>(nPinned));
        if (nPinned == 1) {
            EXPECT_EQ(nSeen, 1);
        }
    }
}

} // namespace
