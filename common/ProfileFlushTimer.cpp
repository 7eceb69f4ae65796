#include "common/ProfileFlushTimer.h"

#include "common/ProfileStore.h"

#include <QThread>

CProfileFlushTimer::CProfileFlushTimer(IProfileStore& store, int nDelayMs)
    : m_store(store)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(nDelayMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { m_store.Flush(); });
    m_store.SetChangeHandler([this] { OnChange(); });
}

CProfileFlushTimer::~CProfileFlushTimer()
{
    m_store.SetChangeHandler({});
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
        m_timer.start();
}
