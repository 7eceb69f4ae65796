#pragma once
// Deletes what it is given on a thread of its own, in the order given, so
// that letting go of many items never holds up the thread that owned them.
// The thread starts with the first batch and is joined, after it has
// deleted every batch, by the destructor.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

template <class T> class CItemDisposer {
public:
    CItemDisposer() = default;
    CItemDisposer(const CItemDisposer&) = delete;
    CItemDisposer& operator=(const CItemDisposer&) = delete;
    ~CItemDisposer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bEnd = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Takes the items (the vector is left empty).
    void Dispose(std::vector<std::unique_ptr<T>>&& items)
    {
        if (items.empty())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_batches.push_back(std::move(items));
            if (!m_thread.joinable())
                m_thread = std::thread([this] { Run(); });
        }
        items.clear();
        m_wake.notify_one();
    }

    // Batches not deleted yet (for the tests).
    size_t Pending()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_batches.size() + (m_bBusy ? 1 : 0);
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_bEnd || !m_batches.empty(); });
            if (m_batches.empty())
                return;
            std::vector<std::unique_ptr<T>> batch = std::move(m_batches.front());
            m_batches.pop_front();
            m_bBusy = true;
            lock.unlock();
            batch.clear();
            lock.lock();
            m_bBusy = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::vector<std::unique_ptr<T>>> m_batches;
    bool m_bEnd = false;
    bool m_bBusy = false;
    std::thread m_thread;
};
