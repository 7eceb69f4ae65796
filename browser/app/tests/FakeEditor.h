#pragma once
// A peer listening where the editor does: it answers the probe and the
// activation, keeps every file list it gets and answers it with the given
// value, after holding it for nHoldMs (an editor that is busy, or hangs;
// kHoldUntilReleased holds it until SetAnswer changes the hold). With
// pfnAwake it answers nothing but "not me" until pfnAwake tells it is up
// (an editor that was started and is still coming up).
#include "common/ProgramLink.h"
#include "platform/LinkSocket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

class CFakeEditor {
public:
    static constexpr int kHoldUntilReleased = std::numeric_limits<int>::max();

    explicit CFakeEditor(int32_t nAnswer, int nHoldMs = 0, std::function<bool()> pfnAwake = {})
        : m_nAnswer(nAnswer)
        , m_nHoldMs(nHoldMs)
        , m_pfnAwake(std::move(pfnAwake))
    {
        if (!m_server.Listen(kEditorLinkName))
            return;
        m_thread = std::thread([this] {
            while (!m_bStop) {
                pollfd p { m_server.GetFd(), POLLIN, 0 };
                if (::poll(&p, 1, 20) > 0)
                    m_server.ServePending([this](const SLinkRequest& r) { return Answer(r); }, 500);
            }
        });
    }
    ~CFakeEditor()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool IsListening() const { return m_thread.joinable(); }
    std::vector<SLinkRequest> Transfers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_transfers;
    }
    // The answer and the hold from now on; a list held meanwhile is held
    // for the new time from its arrival.
    void SetAnswer(int32_t nAnswer, int nHoldMs = 0)
    {
        m_nAnswer = nAnswer;
        m_nHoldMs = nHoldMs;
    }
    // The file lists whose hold has ended and that have been answered.
    size_t Answered() const { return m_nAnswered; }

private:
    int32_t Answer(const SLinkRequest& r)
    {
        if (m_pfnAwake && !m_pfnAwake())
            return 0;
        if (r.nMsg == LINK_MSG_EDITOR)
            return static_cast<int32_t>(LINK_MSG_EDITOR);
        if (r.nMsg == LINK_MSG_ACTIVATE)
            return 1;
        if (r.nMsg != LINK_MSG_EDITOR_TRANSFER)
            return 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_transfers.push_back(r);
        }
        const auto received = std::chrono::steady_clock::now();
        while (!m_bStop && std::chrono::steady_clock::now() - received < std::chrono::milliseconds(m_nHoldMs.load()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++m_nAnswered;
        return m_nAnswer;
    }

    std::atomic<int32_t> m_nAnswer;
    std::atomic<int> m_nHoldMs;
    const std::function<bool()> m_pfnAwake;
    std::atomic<size_t> m_nAnswered { 0 };
    CLinkServer m_server;
    std::atomic<bool> m_bStop { false };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<SLinkRequest> m_transfers;
};
