#pragma once
// Mutexes, multi-object locks and semaphores.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// A mutex that its owner thread may lock again (as the framework's mutexes
// may), for images whose planes can be locked twice by one thread.
class CMutex {
public:
    void Lock() { m_mutex.lock(); }
    bool TryLock() { return m_mutex.try_lock(); }
    // Waits up to nTimeoutMs for the mutex; false when another thread kept it.
    bool TryLockFor(uint32_t nTimeoutMs);
    void Unlock() { m_mutex.unlock(); }
    std::recursive_timed_mutex& Native() { return m_mutex; }

private:
    std::recursive_timed_mutex m_mutex;
};

// Waits for all of its mutexes at once (deadlock-free), without time limit,
// or tries them all without waiting.
class CMultiLock {
public:
    explicit CMultiLock(std::vector<CMutex*> mutexes)
        : m_mutexes(std::move(mutexes))
    {
    }
    CMultiLock(const CMultiLock&) = delete;
    CMultiLock& operator=(const CMultiLock&) = delete;
    ~CMultiLock() { Unlock(); }

    void Lock();
    // All or nothing; true when every mutex is now held.
    bool TryLock();
    void Unlock();
    bool IsLocked() const { return m_bLocked; }
    const std::vector<CMutex*>& Mutexes() const { return m_mutexes; }

private:
    std::vector<CMutex*> m_mutexes;
    bool m_bLocked = false;
};

// Counting semaphore with a maximum, as the framework's CSemaphore. Waiters
// are served in the order they came: a thread that gives the semaphore back
// and asks again at once queues behind those already waiting, so that a
// thread taking it for many short turns cannot keep the others out.
class CSemaphore {
public:
    CSemaphore(int32_t nInitial, int32_t nMaximum)
        : m_nCount(nInitial)
        , m_nMaximum(nMaximum)
    {
    }
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    void Lock();
    // Takes the semaphore only when it is free and nobody waits for it.
    bool TryLock();
    // False when the count is already at its maximum.
    bool Unlock();
    int32_t GetCount() const;
    // The threads waiting in Lock now.
    int32_t GetWaiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int32_t m_nCount;
    const int32_t m_nMaximum;
    // Tickets of Lock: the next to give out and the next to serve.
    uint64_t m_nNextTicket = 0;
    uint64_t m_nServing = 0;
};

// Holds a semaphore for a scope and releases it on every path.
class CSemaphoreLock {
public:
    explicit CSemaphoreLock(CSemaphore& sem)
        : m_sem(sem)
    {
        m_sem.Lock();
    }
    CSemaphoreLock(const CSemaphoreLock&) = delete;
    CSemaphoreLock& operator=(const CSemaphoreLock&) = delete;
    ~CSemaphoreLock() { Unlock(); }
    void Unlock()
    {
        if (m_bHeld) {
            m_bHeld = false;
            m_sem.Unlock();
        }
    }

private:
    CSemaphore& m_sem;
    bool m_bHeld = true;
};
