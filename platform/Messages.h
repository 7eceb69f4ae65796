#pragma once
// Private window messages and the target they are posted to. Worker threads
// never touch windows: they post messages to a target, which the user
// interface implements with queued events and tests with a recording queue.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr uint32_t WM_APP = 0x8000;

constexpr uint32_t WM_THUMB_BUSY = WM_APP + 200;
constexpr uint32_t WM_EXPLORER_NAVIGATE = WM_APP + 221;
constexpr uint32_t WM_EXPLORER_ADD_TO_PROJECT = WM_APP + 222;
constexpr uint32_t WM_EXPLORER_SEND_TO_EDITOR = WM_APP + 223;
constexpr uint32_t WM_VIEW_SHOW_PROCESSED = WM_APP + 224;
constexpr uint32_t WM_UPDATE_INFO = WM_APP + 225;
constexpr uint32_t WM_TASK_PARAM_CHANGED = WM_APP + 226;
constexpr uint32_t WM_PREVIEW_NAVIGATE = WM_APP + 250;
constexpr uint32_t WM_TASK_PREVIEW_UPDATED = WM_APP + 260;
constexpr uint32_t WM_TASKS_ERROR = WM_APP + 261;
constexpr uint32_t WM_TASK_STARTED = WM_APP + 262;
constexpr uint32_t WM_BATCH_FILES_RECEIVED = WM_APP + 400;
constexpr uint32_t WM_TASKS_FINISHED = WM_APP + 500;

// One posted message. A message that carries text (an error text) owns a
// copy of it, so the sender may change its own text right after posting.
struct SPostedMessage {
    uint32_t nMsg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    std::string strText;
};

class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    // Queues the message for the target's thread; false when the target is
    // gone. Safe to call from any thread.
    virtual bool PostMessage(const SPostedMessage& message) = 0;

    bool PostMessage(uint32_t nMsg, uint64_t wParam, int64_t lParam, std::string strText = {})
    {
        return PostMessage(SPostedMessage { nMsg, wParam, lParam, std::move(strText) });
    }
};

// Test double: records every message in order.
class CRecordingMessageTarget : public IMessageTarget {
public:
    using IMessageTarget::PostMessage;
    bool PostMessage(const SPostedMessage& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
        return true;
    }
    std::vector<SPostedMessage> Messages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::vector<SPostedMessage> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<SPostedMessage> out;
        out.swap(m_messages);
        return out;
    }
    size_t Count(uint32_t nMsg) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& m : m_messages)
            n += (m.nMsg == nMsg) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SPostedMessage> m_messages;
};
