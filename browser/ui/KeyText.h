#pragma once
// A pressed key as the browser's key tables (BrowserKeys.h) write it, and
// the filter that runs a table's commands for the control that has the
// keyboard.

#include "browser/app/BrowserKeys.h"

#include <functional>
#include <span>
#include <string>

class QEvent;
class QKeyEvent;

// The key's portable text ("Ctrl+Return", "Shift+Ins", "F2"): the keypad's
// Enter reads as Return and the keypad flag is dropped; empty for a
// modifier pressed alone.
std::string KeyTextOf(const QKeyEvent& event);

// Gives a control's keys to a key table before any window shortcut: the
// command runs when the shortcut check reaches the control, and the key
// press that follows is then swallowed, so the control does not act on the
// key a second time. A key whose command is not taken goes on as usual.
class CKeyTableFilter {
public:
    // pfnRun runs the command and says whether it took the key.
    CKeyTableFilter(std::span<const SKeyBinding> table, std::function<bool(int32_t)> pfnRun)
        : m_table(table)
        , m_pfnRun(std::move(pfnRun))
    {
    }

    // For the control's ShortcutOverride and KeyPress events; true when the
    // event was used.
    bool Filter(QEvent* pEvent);

private:
    std::span<const SKeyBinding> m_table;
    std::function<bool(int32_t)> m_pfnRun;
    // The key whose command ran at the shortcut check.
    std::string m_strTaken;
};
