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

// Gives a control's keys to a key table before any window shortcut, as
// the editor's views take theirs: the shortcut check only claims a key
// whose command can run now (no window shortcut then takes it), and the
// command runs on the key press. A press that comes again without a
// shortcut check of its own, or as a copy with a fresh one (an
// accessibility bridge holds each press and posts it again), runs the
// command once per press the control receives. A key whose command cannot
// run now goes on as usual.
class CKeyTableFilter {
public:
    // pfnCanRun says whether the command would take the key now; pfnRun
    // runs it.
    CKeyTableFilter(
        std::span<const SKeyBinding> table, std::function<bool(int32_t)> pfnCanRun, std::function<void(int32_t)> pfnRun)
        : m_table(table)
        , m_pfnCanRun(std::move(pfnCanRun))
        , m_pfnRun(std::move(pfnRun))
    {
    }

    // For the control's ShortcutOverride and KeyPress events; true when the
    // event was used.
    bool Filter(QEvent* pEvent);

private:
    std::span<const SKeyBinding> m_table;
    std::function<bool(int32_t)> m_pfnCanRun;
    std::function<void(int32_t)> m_pfnRun;
};
