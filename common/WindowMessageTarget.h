#pragma once
// A message target of the window thread: messages posted from any thread
// are handed to the handler on the thread that made the target, in the
// order they were posted, through the event loop. Destroy it on that thread
// once no worker can post to it any more.

#include "platform/Messages.h"

#include <functional>
#include <memory>

class QObject;

class CWindowMessageTarget : public IMessageTarget {
public:
    using Handler = std::function<void(const SPostedMessage&)>;

    explicit CWindowMessageTarget(Handler handler);
    ~CWindowMessageTarget() override;

    using IMessageTarget::PostMessage;
    bool PostMessage(const SPostedMessage& message) override;

private:
    Handler m_handler;
    std::unique_ptr<QObject> m_pContext;
};
