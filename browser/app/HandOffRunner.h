#pragma once
// Runs the hand-offs to the editor on a thread of their own, one at a time,
// so that the browser's window goes on answering while the editor is found
// or started and while it takes the list (the send gives up after the
// hand-off's time-out). The outcome comes back to the window thread through
// the post function, which runs the given call there.

#include "browser/app/EditorHandOff.h"

#include <functional>
#include <memory>
#include <string>

class CWorkerThread;

class CHandOffRunner {
public:
    using PostFn = std::function<void(std::function<void()>)>;
    // The outcome, and for NotSendable why the list cannot travel.
    using DoneFn = std::function<void(EHandOff, const std::string& strWhy)>;

    CHandOffRunner(CEditorHandOff& handOff, PostFn post);
    CHandOffRunner(const CHandOffRunner&) = delete;
    CHandOffRunner& operator=(const CHandOffRunner&) = delete;
    // Waits for a running send (bounded by the search and the time-out).
    ~CHandOffRunner();

    // Starts sending the list; onDone runs on the window thread with the
    // outcome. False (nothing started) while a send runs.
    bool Start(STransferList list, DoneFn onDone);
    // A send has been started and its outcome not yet delivered.
    bool IsBusy() const { return m_bBusy; }
    // Waits for the running send's thread to end (its outcome is still
    // delivered through the post function).
    void Wait();

private:
    CEditorHandOff& m_handOff;
    PostFn m_post;
    std::unique_ptr<CWorkerThread> m_pThread;
    bool m_bBusy = false;
};
