/*
 * Implements events as an atomic signalled flag guarded by a per-event mutex, plus a pulse counter
 * that lets a pulse release waiters while leaving the event reset. Lock waits on the event's own
 * condition variable. WaitForAnyEvent registers one stack listener with every event, so that
 * SetEvent and PulseEvent, which notify all listeners under the event's mutex, wake it. An
 * auto-reset signal is claimed by an exchange under the mutex, so two waiters cannot both take one
 * signal.
 */
#include "platform/Event.h"

#include <algorithm>
#include <chrono>

CEvent::CEvent(bool bManualReset, bool bInitialState)
    : m_bManualReset(bManualReset)
    , m_bSignalled(bInitialState)
{
}

CEvent::~CEvent() = default;

// Called with m_mutex held. Each listener's mutex is taken around its notify, so a waiter that
// checked the flags under that mutex but has not yet begun to wait cannot miss the wake-up; this
// is the event-then-listener lock order.
void CEvent::NotifyLocked()
{
    m_cv.notify_all();
    for (SEventListener* pListener : m_listeners) {
        std::lock_guard<std::mutex> lock(pListener->mutex);
        pListener->cv.notify_all();
    }
}

void CEvent::SetEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled.store(true, std::memory_order_release);
    NotifyLocked();
}

void CEvent::ResetEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled.store(false, std::memory_order_release);
}

void CEvent::PulseEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nPulses.fetch_add(1, std::memory_order_acq_rel);
    // The count rises before the flag clears, so waiters that captured the old count wake and
    // succeed while later waiters find the event reset.
    m_bSignalled.store(false, std::memory_order_release);
    NotifyLocked();
}

bool CEvent::TryConsume()
{
    // A manual-reset signal is never consumed, so a plain read is enough.
    if (m_bManualReset)
        return IsSet();
    std::lock_guard<std::mutex> lock(m_mutex);
    bool bWasSet = m_bSignalled.exchange(false, std::memory_order_acq_rel);
    return bWasSet;
}

bool CEvent::Lock(uint32_t nTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Captured under the mutex: only a pulse after this point ends the wait.
    const uint64_t nPulse = m_nPulses.load(std::memory_order_acquire);
    auto ready = [&] { return m_bSignalled.load(std::memory_order_acquire) || m_nPulses.load() != nPulse; };
    bool bOk;
    if (nTimeoutMs == INFINITE_WAIT) {
        m_cv.wait(lock, ready);
        bOk = true;
    } else if (nTimeoutMs == 0) {
        bOk = m_bSignalled.load(std::memory_order_acquire);
    } else {
        bOk = m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), ready);
    }
    // This store is what consumes an auto-reset event; after a pulse the flag is already false.
    if (bOk && !m_bManualReset)
        m_bSignalled.store(false, std::memory_order_release);
    return bOk;
}

void CEvent::AddListener(SEventListener* pListener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.push_back(pListener);
}

void CEvent::RemoveListener(SEventListener* pListener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), pListener), m_listeners.end());
}

uint32_t WaitForAnyEvent(std::initializer_list<CEvent*> events, uint32_t nTimeoutMs)
{
    return WaitForAnyEvent(std::vector<CEvent*>(events), nTimeoutMs);
}

uint32_t WaitForAnyEvent(const std::vector<CEvent*>& events, uint32_t nTimeoutMs)
{
    auto poll = [&]() -> int {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] != nullptr && events[i]->TryConsume())
                return static_cast<int>(i);
        return -1;
    };
    // Events are polled in order: with an auto-reset A and a manual-reset B both set, {A, B}
    // returns WAIT_OBJECT_0 + 0 and clears only A.
    int nHit = poll();
    if (nHit >= 0)
        return WAIT_OBJECT_0 + static_cast<uint32_t>(nHit);
    if (nTimeoutMs == 0)
        return WAIT_TIMEOUT_RESULT;

    SEventListener listener;
    std::vector<uint64_t> pulses;
    for (CEvent* pEvent : events) {
        if (pEvent != nullptr)
            pEvent->AddListener(&listener);
        pulses.push_back(pEvent != nullptr ? pEvent->PulseGeneration() : 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    uint32_t nResult = WAIT_TIMEOUT_RESULT;
    {
        std::unique_lock<std::mutex> lock(listener.mutex);
        for (;;) {
            bool bPulsed = false;
            for (size_t i = 0; i < events.size(); ++i) {
                // A changed pulse count reports that event without consuming anything, since a
                // pulse leaves it reset.
                if (events[i] != nullptr && events[i]->PulseGeneration() != pulses[i]) {
                    nResult = WAIT_OBJECT_0 + static_cast<uint32_t>(i);
                    bPulsed = true;
                    break;
                }
            }
            if (bPulsed)
                break;
            // The signalled flags are atomics: reading them under the
            // listener's mutex cannot miss a SetEvent, which notifies under it.
            bool bAny = false;
            for (CEvent* pEvent : events)
                bAny = bAny || (pEvent != nullptr && pEvent->IsSet());
            if (bAny) {
                // poll takes each event's mutex through TryConsume; holding the listener mutex
                // meanwhile would invert the lock order.
                lock.unlock();
                nHit = poll();
                lock.lock();
                if (nHit >= 0) {
                    nResult = WAIT_OBJECT_0 + static_cast<uint32_t>(nHit);
                    break;
                }
                continue; // another thread consumed an auto-reset signal
            }
            if (nTimeoutMs == INFINITE_WAIT) {
                listener.cv.wait(lock);
            } else if (listener.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
                nHit = -1;
                lock.unlock();
                // One last poll at the deadline catches a signal set just before the time-out.
                nHit = poll();
                lock.lock();
                if (nHit >= 0)
                    nResult = WAIT_OBJECT_0 + static_cast<uint32_t>(nHit);
                break;
            }
        }
    }
    // Must run before the stack listener goes away, since each event keeps a pointer to it.
    for (CEvent* pEvent : events)
        if (pEvent != nullptr)
            pEvent->RemoveListener(&listener);
    return nResult;
}
