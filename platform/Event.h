#pragma once
// Manual- and auto-reset events, and waits on one or several of them.
//
// A waiter that needs to wake on several events (a phase barrier that also
// watches a stop event, a wait for any of a few events) registers an
// `SEventListener` with each event; setting an event notifies every listener.
// The signalled state is an atomic so that a listener's predicate can read it
// while holding only its own mutex (lock order: event, then listener).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

// Wait result codes, as the callers compare them.
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT_RESULT = 258;
constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

struct SEventListener {
    std::mutex mutex;
    std::condition_variable cv;
};

class CEvent {
public:
    explicit CEvent(bool bManualReset = false, bool bInitialState = false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    ~CEvent();

    void SetEvent();
    void ResetEvent();
    // Releases the threads that are waiting now; the event stays (or ends) reset.
    void PulseEvent();

    bool IsManualReset() const { return m_bManualReset; }
    // Signalled state without consuming it (also for auto-reset events).
    bool IsSet() const { return m_bSignalled.load(std::memory_order_acquire); }

    // Waits up to nTimeoutMs (INFINITE_WAIT: no limit). True when signalled;
    // an auto-reset event is consumed by the wait that sees it.
    bool Lock(uint32_t nTimeoutMs = INFINITE_WAIT);
    // Zero time-out test; consumes an auto-reset event.
    bool TryLock() { return Lock(0); }

    void AddListener(SEventListener* pListener);
    void RemoveListener(SEventListener* pListener);

    // Consumes the signal of an auto-reset event when it is set; for a
    // manual-reset event this is IsSet().
    bool TryConsume();
    uint64_t PulseGeneration() const { return m_nPulses.load(std::memory_order_acquire); }

private:
    void NotifyLocked();

    const bool m_bManualReset;
    std::atomic<bool> m_bSignalled;
    std::atomic<uint64_t> m_nPulses { 0 };
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<SEventListener*> m_listeners;
};

// The stop event of a task list, the batch, preview windows and writer
// threads: an unnamed manual-reset event, not signalled at construction.
class CEventReset : public CEvent {
public:
    CEventReset()
        : CEvent(true, false)
    {
    }
};

// Waits until any of the events is signalled or the time-out passes. Returns
// WAIT_OBJECT_0 + index of the first signalled event (consuming it when it is
// an auto-reset event), or WAIT_TIMEOUT_RESULT.
uint32_t WaitForAnyEvent(std::initializer_list<CEvent*> events, uint32_t nTimeoutMs);
uint32_t WaitForAnyEvent(const std::vector<CEvent*>& events, uint32_t nTimeoutMs);
