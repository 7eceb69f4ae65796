#include "platform/Sync.h"

#include <algorithm>
#include <mutex>
#include <thread>

bool CMutex::TryLockFor(uint32_t nTimeoutMs)
{
#ifdef VX_TSAN_TIMED_LOCK
    // The standard library's timed lock waits in pthread_mutex_clocklock,
    // which this compiler's ThreadSanitizer does not intercept: it would miss
    // every acquisition made there and report races on whatever the mutex
    // guards. ThreadSanitizer builds try the lock, which it sees, in short
    // steps until the time has passed on the same steady clock.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        if (m_mutex.try_lock())
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::microseconds(100)));
    }
#else
    return m_mutex.try_lock_for(std::chrono::milliseconds(nTimeoutMs));
#endif
}

void CMultiLock::Lock()
{
    if (m_bLocked)
        return;
    switch (m_mutexes.size()) {
    case 0:
        break;
    case 1:
        m_mutexes[0]->Lock();
        break;
    case 2:
        std::lock(m_mutexes[0]->Native(), m_mutexes[1]->Native());
        break;
    default: {
        // Try-and-back-off over any number of mutexes.
        for (;;) {
            m_mutexes[0]->Lock();
            size_t nHeld = 1;
            while (nHeld < m_mutexes.size() && m_mutexes[nHeld]->TryLock())
                ++nHeld;
            if (nHeld == m_mutexes.size())
                break;
            while (nHeld > 0)
                m_mutexes[--nHeld]->Unlock();
            std::this_thread::yield();
        }
    }
    }
    m_bLocked = true;
}

bool CMultiLock::TryLock()
{
    if (m_bLocked)
        return true;
    size_t nHeld = 0;
    while (nHeld < m_mutexes.size() && m_mutexes[nHeld]->TryLock())
        ++nHeld;
    if (nHeld < m_mutexes.size()) {
        while (nHeld > 0)
            m_mutexes[--nHeld]->Unlock();
        return false;
    }
    m_bLocked = true;
    return true;
}

void CMultiLock::Unlock()
{
    if (!m_bLocked)
        return;
    for (size_t i = m_mutexes.size(); i > 0; --i)
        m_mutexes[i - 1]->Unlock();
    m_bLocked = false;
}

void CSemaphore::Lock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t nTicket = m_nNextTicket++;
    m_cv.wait(lock, [this, nTicket] { return m_nCount > 0 && m_nServing == nTicket; });
    --m_nCount;
    ++m_nServing;
    // The next in line may find the count above 0 too.
    if (m_nCount > 0 && m_nServing != m_nNextTicket)
        m_cv.notify_all();
}

bool CSemaphore::TryLock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nCount <= 0 || m_nServing != m_nNextTicket)
        return false;
    --m_nCount;
    return true;
}

bool CSemaphore::Unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nCount >= m_nMaximum)
            return false;
        ++m_nCount;
    }
    // Every waiter looks: only the one whose turn it is goes on.
    m_cv.notify_all();
    return true;
}

int32_t CSemaphore::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCount;
}

int32_t CSemaphore::GetWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int32_t>(m_nNextTicket - m_nServing);
}
