#pragma once
// Writes a settings store's changes soon after they are made, so that a
// crash, a kill or a power cut loses none made a moment before: a change
// starts a single-shot timer on the thread the object lives on (the window
// thread), and its end flushes the store, so that a burst of changes is
// written once. The store reads, merges and writes the file on a thread
// of its own where it can (StartFlush), so that the window thread only
// hands the changes over and takes the result; changes made meanwhile
// start the timer again once that write has ended. The timer's flush never waits for the file's lock: when
// another copy holds it (stopped, in a debugger, on a hung network home),
// the flush is tried again kRetryMs later, and so on until it gets it. A
// flush that fails otherwise keeps its changes for the next one; the
// program says so when it writes its settings at the end.

#include <QTimer>

class IProfileStore;

class CProfileFlushTimer {
public:
    // Time from a change to the write that takes it and those after it.
    static constexpr int kDelayMs = 500;
    // Time from a flush that found the lock held to the next try.
    static constexpr int kRetryMs = 1000;

    // Watches the store's changes from now on; the store must outlive the
    // object.
    explicit CProfileFlushTimer(IProfileStore& store, int nDelayMs = kDelayMs, int nRetryMs = kRetryMs);
    // Stops watching; what is still pending stays for the store's own flush.
    ~CProfileFlushTimer();
    CProfileFlushTimer(const CProfileFlushTimer&) = delete;
    CProfileFlushTimer& operator=(const CProfileFlushTimer&) = delete;

    // A change waits for the timer or for the end of a background write.
    bool IsDue() const;

private:
    void OnChange();
    void OnTimeout();
    // A background write has ended (window thread).
    void OnFlushEnded();

    IProfileStore& m_store;
    QTimer m_timer;
    int m_nDelayMs;
    int m_nRetryMs;
    // The timer ran out while a background write ran: the next flush
    // follows its end.
    bool m_bDueAfterWrite = false;
};
