#pragma once
// Commands of the editor's windows. A command is a number (the menu item,
// toolbar button or key of the same id); the main window asks the active
// view, then its frame, then the document, then itself and the application
// whether they handle it, first to show its state (enabled, checked, text)
// and then to run it. Each of these is an ICommandTarget; the widgets only
// turn QActions into these calls, so the decisions are tested without them.
#include <cstdint>
#include <optional>
#include <string>

// The state of one command as its handler reports it.
class CCmdUI {
public:
    explicit CCmdUI(int32_t nId)
        : m_nId(nId)
    {
    }

    int32_t GetId() const { return m_nId; }
    void Enable(bool bEnable = true)
    {
        m_bEnabled = bEnable;
        m_bHandled = true;
    }
    // 0 unchecked, 1 checked.
    void SetCheck(int32_t nCheck = 1)
    {
        m_nCheck = nCheck;
        m_bHandled = true;
    }
    // Checked as one of a group of exclusive choices.
    void SetRadio(bool bOn = true)
    {
        m_nCheck = bOn ? 1 : 0;
        m_bRadio = true;
        m_bHandled = true;
    }
    void SetText(std::string strText)
    {
        m_strText = std::move(strText);
        m_bHandled = true;
    }

    bool IsEnabled() const { return m_bEnabled; }
    int32_t GetCheck() const { return m_nCheck; }
    bool IsRadio() const { return m_bRadio; }
    const std::optional<std::string>& GetText() const { return m_strText; }
    // Whether a handler said anything about the command.
    bool IsHandled() const { return m_bHandled; }

private:
    int32_t m_nId;
    bool m_bEnabled = true;
    int32_t m_nCheck = 0;
    bool m_bRadio = false;
    std::optional<std::string> m_strText;
    bool m_bHandled = false;
};

class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    // Runs the command; false when this target does not handle it (the
    // next target is asked).
    virtual bool OnCommand(int32_t nId) = 0;
    // Fills the command's state; false when this target does not handle it.
    virtual bool OnUpdateCommand(CCmdUI& ui) = 0;
};
