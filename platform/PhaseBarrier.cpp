/*
 * The barrier shares the stop event's listener mutex and condition variable, so setting the stop
 * event wakes the same waiters that arrivals and Abandon wake. Each completed phase advances
 * m_nGeneration, and a waiter compares it with the value it saw on arrival.
 */
#include "platform/PhaseBarrier.h"

CPhaseBarrier::CPhaseBarrier(int32_t nThreads, CEvent* pStop)
    : m_nThreads(nThreads)
    , m_pStop(pStop)
{
    if (m_pStop != nullptr)
        m_pStop->AddListener(&m_listener);
}

CPhaseBarrier::~CPhaseBarrier()
{
    if (m_pStop != nullptr)
        m_pStop->RemoveListener(&m_listener);
}

bool CPhaseBarrier::Wait()
{
    if (m_nThreads <= 1)
        return true;
    std::unique_lock<std::mutex> lock(m_listener.mutex);
    if (m_bAbandoned)
        return false;
    const uint64_t nGeneration = m_nGeneration;
    // The last arrival resets the count for the next phase before waking the others. With 3 bands,
    // the third call finds 3 and starts the next generation.
    if (++m_nWaiting >= m_nThreads) {
        m_nWaiting = 0;
        ++m_nGeneration;
        m_listener.cv.notify_all();
        return true;
    }
    m_listener.cv.wait(
        lock, [&] { return m_nGeneration != nGeneration || m_bAbandoned || (m_pStop != nullptr && m_pStop->IsSet()); });
    if (m_nGeneration != nGeneration)
        return true;
    // Released early: this band no longer counts as arrived.
    --m_nWaiting;
    return false;
}

void CPhaseBarrier::Abandon()
{
    std::lock_guard<std::mutex> lock(m_listener.mutex);
    m_bAbandoned = true;
    m_listener.cv.notify_all();
}

bool CPhaseBarrier::IsAbandoned() const
{
    std::lock_guard<std::mutex> lock(m_listener.mutex);
    return m_bAbandoned;
}
