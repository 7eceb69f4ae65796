/*
 * Holds the two key tables as constant arrays, handed out as spans over static storage that stay
 * valid for the whole run. FindKeyCommand scans a table in order with an exact text match, so a
 * key must be spelled exactly as in the table; no key appears twice in either table, so order
 * decides nothing. IsUnhandledKeyCommand tells which found commands go on as usual, and NextPane
 * does the pane cycling that F6 leads to.
 */
#include "browser/app/BrowserKeys.h"

#include "browser/app/BrowserCommands.h"
#include "browser/app/ProjectCommands.h"

namespace {

// Framework ids that BrowserCommands.h does not define; both are among the ids
// IsUnhandledKeyCommand passes on.
constexpr int32_t ID_CONTEXT_HELP = 57669;
constexpr int32_t ID_EDIT_UNDO = 57643;

constexpr SKeyBinding kFileViewKeys[] = {
    { "Ctrl+F1", ID_CONTEXT_HELP },
    { "Ctrl+C", ID_EDIT_COPY },
    { "Ctrl+Ins", ID_EDIT_COPY },
    { "Space", ID_ADD_TO_PROJECT },
    { "Del", ID_DELETE_FILES },
    { "F2", ID_RENAME },
    { "Ctrl+A", ID_EDIT_SELECT_ALL },
    { "Ctrl+Return", ID_PREVIEW },
    { "Return", ID_ADD_TO_PROJECT },
    { "Shift+Return", ID_EDIT_FILES },
    { "F1", ID_HELP },
    { "F6", ID_NEXT_PANE },
    { "Shift+F6", ID_PREV_PANE },
    { "F5", ID_REFRESH },
    { "F3", ID_FIND },
};

constexpr SKeyBinding kProjectKeys[] = {
    { "Shift+F1", ID_CONTEXT_HELP },
    { "Del", ID_PROJECT_REMOVE },
    { "Ctrl+Del", ID_PROJECT_REMOVE_ALL },
    { "Ctrl+C", ID_PROJECT_COPY },
    { "Ctrl+Ins", ID_PROJECT_COPY },
    { "Ctrl+X", ID_PROJECT_CUT },
    { "Ctrl+V", ID_PROJECT_PASTE },
    { "Shift+Ins", ID_PROJECT_PASTE },
    { "F2", ID_PROJECT_RENAME },
    { "Ctrl+A", ID_PROJECT_SELECT_ALL },
    { "Alt+Backspace", ID_EDIT_UNDO },
    { "Ctrl+Z", ID_EDIT_UNDO },
    { "Ctrl+Return", ID_PROJECT_PREVIEW },
    { "F1", ID_HELP },
    { "F6", ID_NEXT_PANE },
    { "Return", ID_PROJECT_EDIT },
    { "Shift+Return", ID_PROJECT_EDIT_AND_MOVE },
    { "Ctrl+M", ID_PROJECT_MERGE },
    { "Shift+F6", ID_PREV_PANE },
    { "F5", ID_REFRESH },
};

} // namespace

std::span<const SKeyBinding> FileViewKeys()
{
    return kFileViewKeys;
}

std::span<const SKeyBinding> ProjectKeys()
{
    return kProjectKeys;
}

int32_t FindKeyCommand(std::span<const SKeyBinding> table, std::string_view key)
{
    for (const SKeyBinding& binding : table)
        if (binding.key == key)
            return binding.nCommand;
    // 0 stands for an unbound key, so no bound command may use id 0.
    return 0;
}

bool IsUnhandledKeyCommand(int32_t nId)
{
    switch (nId) {
    case ID_CONTEXT_HELP:
    case ID_HELP:
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
    case ID_EDIT_UNDO:
        return true;
    default:
        return false;
    }
}

int NextPane(int nPanes, const std::function<bool(int)>& pfnShown, int nCurrent, bool bNext)
{
    const bool bInPane = nCurrent >= 0 && nCurrent < nPanes;
    for (int nStep = 1; nStep <= nPanes; ++nStep) {
        int nPane;
        // Example with 4 panes from pane 1: forward tries 2, 3, 0, then 1 itself last; backward
        // tries 0, 3, 2, 1. From outside (nCurrent -1), forward tries 0 to 3 and backward 3 to 0.
        // With 0 panes nothing is tried.
        if (bInPane)
            nPane = (nCurrent + (bNext ? nStep : nPanes - nStep)) % nPanes;
        else
            nPane = bNext ? nStep - 1 : nPanes - nStep;
        if (pfnShown(nPane))
            return nPane;
    }
    return -1;
}
