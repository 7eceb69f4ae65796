#pragma once
// The route a command takes through the editor's windows: the targets are
// asked in order (the active view, its frame, the document, the main frame,
// the application) and the first that handles the command runs it or
// reports its state. A target that runs a command also reports its state
// (at least "enabled"): a command that no target reports is disabled, so a
// menu item or button never offers what nobody would do.

#include "editor/app/commands/CommandRouting.h"

#include <cstdint>
#include <functional>
#include <vector>

class CCommandRouter {
public:
    // The targets in the order they are asked; null entries are skipped.
    // Asked anew for every command, so the route follows the active window.
    using Targets = std::function<std::vector<ICommandTarget*>()>;

    explicit CCommandRouter(Targets targets)
        : m_targets(std::move(targets))
    {
    }

    // Runs the command on the first target that takes it; false when none
    // did.
    bool Execute(int32_t nId) const
    {
        for (ICommandTarget* pTarget : m_targets())
            if (pTarget != nullptr && pTarget->OnCommand(nId))
                return true;
        return false;
    }

    // The state the first target that handles the command reports;
    // disabled when none does.
    CCmdUI Update(int32_t nId) const
    {
        for (ICommandTarget* pTarget : m_targets()) {
            if (pTarget == nullptr)
                continue;
            CCmdUI ui(nId);
            if (pTarget->OnUpdateCommand(ui))
                return ui;
        }
        CCmdUI ui(nId);
        ui.Enable(false);
        return ui;
    }

private:
    Targets m_targets;
};
