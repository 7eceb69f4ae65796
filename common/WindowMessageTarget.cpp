/*
 * Queues each posted message as a call on a QObject the target owns, so the copied handler runs on
 * that object's thread through its event loop.
 */
#include "common/WindowMessageTarget.h"

#include "platform/HandOver.h"

#include <QMetaObject>
#include <QObject>

CWindowMessageTarget::CWindowMessageTarget(Handler handler)
    : m_handler(std::move(handler))
    , m_pContext(std::make_unique<QObject>())
{
}

CWindowMessageTarget::~CWindowMessageTarget() = default;

bool CWindowMessageTarget::PostMessage(const SPostedMessage& message)
{
    Handler handler = m_handler;
    return QMetaObject::invokeMethod(
        m_pContext.get(), HandedOver([handler, message] { handler(message); }), Qt::QueuedConnection);
}
