#pragma once
// The work lists of a thumbnail list and the pool of loader threads that
// empties them.
//
// An item is on at most one of three lists at a time: the load queue (what
// still needs a picture, what is on screen first), the in-progress list (what
// a loader thread is loading now) and the finished list (what was loaded and
// waits for the window thread to redraw its row). The lists only point at
// items; the control that shows them owns them.
//
// Lock order: queue, then in-progress. The window thread only tries the
// finished list's lock for a few milliseconds, so it never blocks on a loader.
//
// Every operation on one item takes constant time whatever the list sizes
// (the queue is a linked list with an index of its items, the finished list
// has a set of its members), so filling a list of any size is linear.
//
// Loaders sleep on the work event while the queue is empty; every insertion
// sets it. The finished hook (when set) runs on the loader thread each time
// the finished list stops being empty, so that the window can redraw at once
// instead of waiting for its next tick.

#include "platform/Event.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

template <class TItem> class CThumbLoadLists {
public:
    // Queues an item that a draw found without its right picture. Already
    // queued: moved to the head when bMoveToHead, else left where it is
    // (false). Not queued: inserted at the head or appended (true).
    bool QueueForLoading(TItem* pItem, bool bMoveToHead)
    {
        std::lock_guard<CMutexAdapter> lock(m_queueAdapter);
        return QueueLocked(pItem, bMoveToHead);
    }

    // The same, unless a loader thread is loading the item now: the test and
    // the insertion happen under the queue lock, so a loader cannot take the
    // item between them and load it twice. False when it was not queued.
    bool QueueUnlessInProgress(TItem* pItem, bool bMoveToHead)
    {
        std::lock_guard<CMutexAdapter> lock(m_queueAdapter);
        {
            std::lock_guard<CMutexAdapter> lockProgress(m_inProgressAdapter);
            if (Contains(m_inProgress, pItem))
                return false;
        }
        return QueueLocked(pItem, bMoveToHead);
    }

    // Replaces the load queue with the given items (the scan's hand-over;
    // an item given twice is queued once, at its first place); false, and
    // nothing changed, when the queue's lock could not be had within
    // nTimeoutMs.
    bool TryReplaceQueue(const std::vector<TItem*>& items, uint32_t nTimeoutMs)
    {
        if (!queueLock.TryLockFor(nTimeoutMs))
            return false;
        m_queue.clear();
        m_queuedAt.clear();
        m_queuedAt.reserve(items.size());
        for (TItem* pItem : items)
            if (m_queuedAt.count(pItem) == 0)
                m_queuedAt.emplace(pItem, m_queue.insert(m_queue.end(), pItem));
        if (!m_queue.empty())
            m_work.SetEvent();
        queueLock.Unlock();
        return true;
    }

    size_t QueueCount()
    {
        std::lock_guard<CMutexAdapter> lock(m_queueAdapter);
        return m_queue.size();
    }

    // A loader takes the head of the queue onto the in-progress list; null
    // when the queue is empty.
    TItem* TakeNext()
    {
        std::lock_guard<CMutexAdapter> lock(m_queueAdapter);
        if (m_queue.empty())
            return nullptr;
        TItem* pItem = m_queue.front();
        m_queuedAt.erase(pItem);
        m_queue.pop_front();
        // More left: a loader that went to sleep meanwhile may take it.
        if (!m_queue.empty())
            m_work.SetEvent();
        std::lock_guard<CMutexAdapter> lockProgress(m_inProgressAdapter);
        m_inProgress.push_back(pItem);
        return pItem;
    }

    // A load ended with nResult: off the in-progress list; 1 and -1 go on
    // the finished list (once), 0 (stopped) back to the head of the queue
    // unless it is queued already; anything else goes nowhere (a later draw
    // asks for it again).
    void EndLoad(TItem* pItem, int32_t nResult)
    {
        {
            std::lock_guard<CMutexAdapter> lock(m_inProgressAdapter);
            Erase(m_inProgress, pItem);
        }
        if (nResult == 1 || nResult == -1) {
            bool bFirst = false;
            {
                std::lock_guard<CMutexAdapter> lock(m_finishedAdapter);
                if (m_finishedSet.insert(pItem).second) {
                    bFirst = m_finishedSet.size() == 1;
                    m_finished.push_back(pItem);
                }
            }
            if (bFirst && m_finishedHook)
                m_finishedHook();
        } else if (nResult == 0) {
            std::lock_guard<CMutexAdapter> lock(m_queueAdapter);
            if (m_queuedAt.count(pItem) == 0) {
                m_queuedAt.emplace(pItem, m_queue.insert(m_queue.begin(), pItem));
                m_work.SetEvent();
            }
        }
    }

    // Set once, before any loader runs; called without any list lock held.
    void SetFinishedHook(std::function<void()> hook) { m_finishedHook = std::move(hook); }

    // Set when items are queued (manual reset; loaders reset it when they
    // find the queue empty).
    CEvent& WorkEvent() { return m_work; }

    bool IsInProgress(TItem* pItem)
    {
        std::lock_guard<CMutexAdapter> lock(m_inProgressAdapter);
        return Contains(m_inProgress, pItem);
    }
    bool IsQueued(TItem* pItem)
    {
        std::lock_guard<CMutexAdapter> lock(m_queueAdapter);
        return m_queuedAt.count(pItem) != 0;
    }

    // The window thread's batch of finished items, in the order they
    // finished; false when the lock could not be had within nTimeoutMs (the
    // caller tries again on its next tick).
    bool TryTakeFinished(std::vector<TItem*>& out, uint32_t nTimeoutMs)
    {
        out.clear();
        if (!finishedLock.TryLockFor(nTimeoutMs))
            return false;
        TakeFinishedLocked(out);
        finishedLock.Unlock();
        return true;
    }

    // Takes the item off the three lists. The caller holds all the list
    // locks (LockAll) or has stopped the loaders.
    void RemoveLocked(TItem* pItem)
    {
        if (auto it = m_queuedAt.find(pItem); it != m_queuedAt.end()) {
            m_queue.erase(it->second);
            m_queuedAt.erase(it);
        }
        // The finished list keeps its entry; only members of the set are
        // handed out.
        m_finishedSet.erase(pItem);
        Erase(m_inProgress, pItem);
    }
    // Puts the item at the head of the queue (the caller holds the locks).
    void QueueAtHeadLocked(TItem* pItem) { QueueLocked(pItem, true); }
    void AppendLocked(TItem* pItem) { QueueLocked(pItem, false); }
    // Appends the items not queued yet, in their order, waking the loaders
    // once (the caller holds the locks).
    void AppendLocked(const std::vector<TItem*>& items)
    {
        m_queuedAt.reserve(m_queuedAt.size() + items.size());
        bool bAdded = false;
        for (TItem* pItem : items) {
            if (m_queuedAt.count(pItem) == 0) {
                m_queuedAt.emplace(pItem, m_queue.insert(m_queue.end(), pItem));
                bAdded = true;
            }
        }
        if (bAdded)
            m_work.SetEvent();
    }

    // Empties every list; only while no loader runs.
    void Clear()
    {
        m_queue.clear();
        m_queuedAt.clear();
        m_inProgress.clear();
        m_finished.clear();
        m_finishedSet.clear();
    }

    std::vector<TItem*> QueueSnapshot()
    {
        std::lock_guard<CMutexAdapter> lock(m_queueAdapter);
        return { m_queue.begin(), m_queue.end() };
    }
    std::vector<TItem*> FinishedSnapshot()
    {
        std::lock_guard<CMutexAdapter> lock(m_finishedAdapter);
        std::vector<TItem*> items;
        std::unordered_set<TItem*> listed;
        for (TItem* pItem : m_finished)
            if (m_finishedSet.count(pItem) != 0 && listed.insert(pItem).second)
                items.push_back(pItem);
        return items;
    }
    size_t InProgressCount()
    {
        std::lock_guard<CMutexAdapter> lock(m_inProgressAdapter);
        return m_inProgress.size();
    }

    CMutex queueLock;
    CMutex finishedLock;
    CMutex inProgressLock;

private:
    // Lets std::lock_guard hold a CMutex.
    struct CMutexAdapter {
        CMutex& m;
        void lock() { m.Lock(); }
        void unlock() { m.Unlock(); }
    };

    // The in-progress list holds at most one item per loader thread.
    static bool Contains(const std::vector<TItem*>& list, TItem* pItem)
    {
        return std::find(list.begin(), list.end(), pItem) != list.end();
    }
    static void Erase(std::vector<TItem*>& list, TItem* pItem)
    {
        list.erase(std::remove(list.begin(), list.end(), pItem), list.end());
    }

    bool QueueLocked(TItem* pItem, bool bMoveToHead)
    {
        if (auto it = m_queuedAt.find(pItem); it != m_queuedAt.end()) {
            if (bMoveToHead)
                m_queue.splice(m_queue.begin(), m_queue, it->second);
            return false;
        }
        m_queuedAt.emplace(pItem, m_queue.insert(bMoveToHead ? m_queue.begin() : m_queue.end(), pItem));
        m_work.SetEvent();
        return true;
    }

    // The finished items in the order they finished, each once; entries of
    // items taken off meanwhile (RemoveLocked) are dropped.
    void TakeFinishedLocked(std::vector<TItem*>& out)
    {
        out.reserve(m_finishedSet.size());
        for (TItem* pItem : m_finished)
            if (m_finishedSet.erase(pItem) != 0)
                out.push_back(pItem);
        m_finished.clear();
        m_finishedSet.clear();
    }

    CMutexAdapter m_queueAdapter { queueLock };
    CMutexAdapter m_finishedAdapter { finishedLock };
    CMutexAdapter m_inProgressAdapter { inProgressLock };
    // The queue and where each of its items stands in it (splice keeps the
    // positions valid).
    std::list<TItem*> m_queue;
    std::unordered_map<TItem*, typename std::list<TItem*>::iterator> m_queuedAt;
    std::vector<TItem*> m_inProgress;
    // The finished items in order; an entry counts only while its item is
    // in the set (an item taken off and finished again is listed anew).
    std::deque<TItem*> m_finished;
    std::unordered_set<TItem*> m_finishedSet;
    CEvent m_work { true, false };
    std::function<void()> m_finishedHook;
};

// The loader threads of one thumbnail list. Each takes the head of the load
// queue, loads it through the load function (which receives the pool's stop
// event and returns the item's load result) and files the item by its
// result. WM_THUMB_BUSY (1 when a batch starts, 0 when it ends or is
// stopped) goes to the busy target when there is one.
template <class TItem> class CThumbLoaders {
public:
    using LoadFn = std::function<int32_t(TItem*, CEvent*)>;
    static constexpr int kMaxThreads = 32;

    CThumbLoaders(CThumbLoadLists<TItem>& lists, LoadFn load)
        : m_lists(lists)
        , m_load(std::move(load))
    {
    }
    CThumbLoaders(const CThumbLoaders&) = delete;
    CThumbLoaders& operator=(const CThumbLoaders&) = delete;
    ~CThumbLoaders() { Stop(false); }

    // Set before Start; at most kMaxThreads.
    void SetThreadCount(int nCount) { m_nThreadCount = std::clamp(nCount, 0, kMaxThreads); }
    int GetThreadCount() const { return m_nThreadCount; }
    void SetBusyTarget(std::weak_ptr<IMessageTarget> pTarget) { m_pBusyTarget = std::move(pTarget); }

    // Starts the threads at the lowest priority, their work 50 / count ms
    // apart: each waits its share before its first item (the caller does
    // not wait).
    void Start()
    {
        if (!m_threads.empty())
            return;
        m_stop.ResetEvent();
        for (int i = 0; i < m_nThreadCount; ++i) {
            const uint32_t nDelayMs = static_cast<uint32_t>(i * (50 / m_nThreadCount));
            auto pThread = std::make_unique<CWorkerThread>(
                [this, nDelayMs] { return LoaderLoop(nDelayMs); }, ThreadPriority::Lowest);
            pThread->Resume();
            m_threads.push_back(std::move(pThread));
        }
    }

    // Sets the stop event, waits for every thread and deletes them; with
    // bClearQueues also empties the work lists (the items stay with their
    // owner). The stop event stays set until the next Start.
    void Stop(bool bClearQueues)
    {
        if (!m_threads.empty()) {
            m_stop.SetEvent();
            m_lists.WorkEvent().SetEvent();
            for (auto& pThread : m_threads)
                pThread->Join();
            m_threads.clear();
        }
        if (bClearQueues)
            m_lists.Clear();
    }

    bool IsRunning() const { return !m_threads.empty(); }
    CEvent& StopEvent() { return m_stop; }

private:
    void PostBusy(uint64_t nState)
    {
        if (auto pTarget = m_pBusyTarget.lock())
            pTarget->PostMessage(WM_THUMB_BUSY, nState, 0);
    }

    uint32_t LoaderLoop(uint32_t nDelayMs)
    {
        if (nDelayMs > 0 && m_stop.Lock(nDelayMs))
            return 0;
        CEvent& work = m_lists.WorkEvent();
        for (;;) {
            if (m_stop.IsSet())
                return 0;
            if (m_lists.QueueCount() == 0) {
                // Reset, then look again: an insertion after the reset sets
                // the event, one before it is seen here.
                work.ResetEvent();
                if (m_lists.QueueCount() == 0)
                    work.Lock(50);
                continue;
            }
            PostBusy(1);
            for (;;) {
                if (m_stop.IsSet()) {
                    PostBusy(0);
                    return 0;
                }
                TItem* pItem = m_lists.TakeNext();
                if (!pItem)
                    break;
                const int32_t nResult = m_load(pItem, &m_stop);
                m_lists.EndLoad(pItem, nResult);
            }
            PostBusy(0);
        }
    }

    CThumbLoadLists<TItem>& m_lists;
    LoadFn m_load;
    int m_nThreadCount = 0;
    std::weak_ptr<IMessageTarget> m_pBusyTarget;
    CEvent m_stop { true, false };
    std::vector<std::unique_ptr<CWorkerThread>> m_threads;
};
