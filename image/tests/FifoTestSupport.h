#pragma once

// Readers handed a FIFO where a file should be: work run on a thread of its
// own that can never stay blocked, and a name that belongs to a regular file
// and to a FIFO in turn.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace fifo_test {

// Runs fnWork on a thread of its own; the work adds 1 to the counter it is
// given after each of its steps. When no step ends within nStallMs the work
// is blocked (a reader waiting in the open of the FIFO for a writer): the
// FIFO's write end is then opened and closed until the work ends, which lets
// such a reader go on, so the thread always ends. False when the work was
// blocked.
inline bool RunsWithoutBlocking(
    const std::function<void(std::atomic<int>&)>& fnWork, const std::filesystem::path& fifo, int nStallMs = 10000)
{
    std::atomic<int> nSteps { 0 };
    std::atomic<bool> bDone { false };
    std::thread worker([&] {
        fnWork(nSteps);
        bDone = true;
    });
    bool bBlocked = false;
    int nSeen = -1;
    auto lastStep = std::chrono::steady_clock::now();
    while (!bDone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = std::chrono::steady_clock::now();
        if (nSteps != nSeen) {
            nSeen = nSteps;
            lastStep = now;
        } else if (bBlocked || now - lastStep > std::chrono::milliseconds(nStallMs)) {
            bBlocked = true;
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }
    worker.join();
    return !bBlocked;
}

// Gives name to the regular file and to the FIFO in turn, as fast as it can,
// each time by renaming a fresh hard link over it: the name is always one of
// the two, never missing. The swaps stop when the object goes.
class CNameSwapper {
public:
    CNameSwapper(
        const std::filesystem::path& regular, const std::filesystem::path& fifo, const std::filesystem::path& name)
        : m_regular(regular)
        , m_fifo(fifo)
        , m_name(name)
        , m_link(name.string() + ".link")
    {
        m_bReady = ::link(m_regular.c_str(), m_name.c_str()) == 0;
        if (m_bReady)
            m_thread = std::thread([this] { Swap(); });
    }
    CNameSwapper(const CNameSwapper&) = delete;
    CNameSwapper& operator=(const CNameSwapper&) = delete;
    ~CNameSwapper()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // False when the name could not be made.
    bool IsReady() const { return m_bReady; }
    // How many times the name has changed hands.
    int Swaps() const { return m_nSwaps; }

private:
    void Swap()
    {
        for (bool bFifo = true; !m_bStop; bFifo = !bFifo) {
            const std::filesystem::path& target = bFifo ? m_fifo : m_regular;
            if (::link(target.c_str(), m_link.c_str()) == 0 && ::rename(m_link.c_str(), m_name.c_str()) == 0)
                ++m_nSwaps;
            else
                ::unlink(m_link.c_str());
        }
    }

    std::filesystem::path m_regular;
    std::filesystem::path m_fifo;
    std::filesystem::path m_name;
    std::filesystem::path m_link;
    bool m_bReady = false;
    std::atomic<bool> m_bStop { false };
    std::atomic<int> m_nSwaps { 0 };
    std::thread m_thread;
};

} // namespace fifo_test
