#include "common/ProfileFlushTimer.h"

#include "common/ProfileStore.h"

#include <QThread>

CProfileFlushTimer::CProfileFlushTimer(IProfileStore& store, int nDelayMs, int nRetryMs)
    : m_store(store)
    , m_nDelayMs(nDelayMs)
    , m_nRetryMs(nRetryMs)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(nDelayMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { OnTimeout(); });
    m_store.SetChangeHandler([this] { OnChange(); });
    // Called on the store's thread, never after the destructor cleared it;
    // an end posted but not yet delivered goes with the timer.
    m_store.SetFlushEndHandler([this] {
        QMetaObject::invokeMethod(
            &m_timer, [this] { OnFlushEnded(); }, Qt::QueuedConnection);
    });
}

CProfileFlushTimer::~CProfileFlushTimer()
{
    m_store.SetChangeHandler({});
    m_store.SetFlushEndHandler({});
}

bool CProfileFlushTimer::IsDue() const
{
    return m_timer.isActive() || m_store.IsFlushRunning();
}

void CProfileFlushTimer::OnChange()
{
    // A change made on another thread starts the timer on its own thread.
    if (QThread::currentThread() != m_timer.thread()) {
        QMetaObject::invokeMethod(
            &m_timer, [this] { OnChange(); }, Qt::QueuedConnection);
        return;
    }
    // The first change of a burst sets when the burst is written.
    if (!m_timer.isActive())
        m_timer.start(m_nDelayMs);
}

void CProfileFlushTimer::OnTimeout()
{
    if (m_store.IsFlushRunning()) {
        m_bDueAfterWrite = true;
        return;
    }
    if (m_store.StartFlush())
        return;
    if (!m_store.TryFlush() && m_store.IsLockHeld())
        m_timer.start(m_nRetryMs);
}

void CProfileFlushTimer::OnFlushEnded()
{
    // Another flush may have finished it meanwhile, and another write may
    // run by now (its own end comes after): only an ended write is taken,
    // so that the window thread never waits for one.
    if (m_store.IsFlushRunning() && !m_store.HasFlushEnded())
        return;
    if (m_store.IsFlushRunning() && !m_store.FinishFlush() && m_store.IsLockHeld())
        m_timer.start(m_nRetryMs);
    else if (m_bDueAfterWrite && !m_timer.isActive())
        m_timer.start(0); // changes made while it ran
    m_bDueAfterWrite = false;
}
