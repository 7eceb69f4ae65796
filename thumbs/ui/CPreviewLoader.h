#pragma once
// The background loader of a preview (the full-screen window and the list's
// tooltip): one thread that loads the shown item's picture when the window
// finds it missing.
//
// The window thread never waits on a load: the shown item is swapped under a
// lock that is only held for the swap, and a running load is cancelled
// through its cancel event, never waited for while a lock is held. The
// loader keeps its own reference to the item it loads, so an item replaced
// during a load lives until that load has returned.

#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

template <class TItem> class CPreviewLoader {
public:
    // The load (it polls the cancel event it receives and returns 0 when it
    // saw it), and what to do after a load that did not stop (the window
    // invalidates itself; called on the loader thread).
    using LoadFn = std::function<int32_t(TItem&, CEvent*)>;
    using LoadedFn = std::function<void(int32_t)>;

    CPreviewLoader(LoadFn load, LoadedFn loaded, ThreadPriority priority)
        : m_load(std::move(load))
        , m_loaded(std::move(loaded))
        , m_priority(priority)
    {
    }
    CPreviewLoader(const CPreviewLoader&) = delete;
    CPreviewLoader& operator=(const CPreviewLoader&) = delete;
    ~CPreviewLoader() { Stop(); }

    // Starts the thread (a running one is stopped first).
    void Start()
    {
        Stop();
        m_stop.ResetEvent();
        m_pThread = std::make_unique<CWorkerThread>([this] { return Loop(); }, m_priority);
        m_pThread->Resume();
    }

    // Stops the thread: the running load is cancelled, then the thread ends.
    void Stop()
    {
        if (!m_pThread)
            return;
        m_stop.SetEvent();
        m_cancel.SetEvent();
        m_pThread->Join();
        m_pThread.reset();
    }

    bool IsRunning() const { return m_pThread && !m_pThread->HasEnded(); }

    // Replaces the shown item and cancels a load of the previous one; the
    // previous item is returned (it is deleted when the caller and the
    // loader have both let it go). Asks for a load of the new item.
    std::shared_ptr<TItem> SetItem(std::shared_ptr<TItem> pItem)
    {
        std::shared_ptr<TItem> pOld;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pOld = std::exchange(m_pItem, std::move(pItem));
            m_cancel.SetEvent();
        }
        m_redraw.SetEvent();
        return pOld;
    }

    std::shared_ptr<TItem> GetItem() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pItem;
    }

    // The window found the picture missing: load it (a request while one is
    // pending stays one request).
    void RequestLoad() { m_redraw.SetEvent(); }

    // Number of loads that returned (for tests and diagnostics).
    uint32_t LoadCount() const { return m_nLoads.load(); }

private:
    uint32_t Loop()
    {
        for (;;) {
            const uint32_t nWait = WaitForAnyEvent({ &m_stop, &m_redraw }, INFINITE_WAIT);
            if (nWait != WAIT_OBJECT_0 + 1)
                return 0;
            std::shared_ptr<TItem> pItem;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pItem = m_pItem;
                m_cancel.ResetEvent();
            }
            if (m_stop.IsSet())
                return 0;
            if (!pItem)
                continue;
            const int32_t nResult = m_load(*pItem, &m_cancel);
            ++m_nLoads;
            if (m_stop.IsSet())
                return 0;
            // A load cancelled because the item was replaced: the new item's
            // request is already pending.
            if (nResult != 0 && m_loaded)
                m_loaded(nResult);
        }
    }

    LoadFn m_load;
    LoadedFn m_loaded;
    const ThreadPriority m_priority;
    mutable std::mutex m_mutex;
    std::shared_ptr<TItem> m_pItem;
    CEvent m_stop { true, false };
    CEvent m_redraw { false, false };
    CEvent m_cancel { true, false };
    std::atomic<uint32_t> m_nLoads { 0 };
    std::unique_ptr<CWorkerThread> m_pThread;
};
