/*
 * Decides which project-view commands apply from a plain SProjectCommandState rather than from
 * widgets, and tells whether the selected rows share one source folder.
 */
#include "browser/app/ProjectCommands.h"

std::string SourceFolderOf(const CThumbItemGroup& item)
{
    return item.GetDisplayItem().GetFolder();
}

// A row number out of range gives false instead of being skipped. An empty selection gives false
// because bFirst stays true.
bool SelectedShareFolder(const GroupRows& rows, const std::vector<int>& selected)
{
    bool bFirst = true;
    std::string strFolder;
    for (int nRow : selected) {
        if (nRow < 0 || static_cast<size_t>(nRow) >= rows.size())
            return false;
        const std::string strItemFolder = SourceFolderOf(*rows[static_cast<size_t>(nRow)]);
        if (bFirst)
            strFolder = strItemFolder;
        else if (strItemFolder != strFolder)
            return false;
        bFirst = false;
    }
    return !bFirst;
}

bool IsProjectCommand(int32_t nId)
{
    switch (nId) {
    case ID_PROJECT_EDIT:
    case ID_PROJECT_MERGE:
    case ID_PROJECT_EDIT_AND_MOVE:
    case ID_PROJECT_OPEN_SOURCE:
    case ID_PROJECT_PREVIEW:
    case ID_PROJECT_RENAME:
    case ID_PROJECT_BATCH:
    case ID_PROJECT_SPLIT:
    case ID_PROJECT_CHANGE_DRIVE:
    case ID_PROJECT_REMOVE:
    case ID_PROJECT_REMOVE_ALL:
    case ID_PROJECT_COPY:
    case ID_PROJECT_CUT:
    case ID_PROJECT_PASTE:
    case ID_PROJECT_SELECT_ALL:
        return true;
    default:
        return false;
    }
}

bool IsProjectCommandEnabled(int32_t nId, const SProjectCommandState& state)
{
    const bool bSelection = state.nSelected > 0;
    switch (nId) {
    case ID_PROJECT_EDIT:
        // Edit, Edit and Move and Batch are all off while state.bSending is set, so a second
        // hand-off cannot start over the first.
        return bSelection && !state.bSending;
    case ID_PROJECT_EDIT_AND_MOVE:
        // One move at a time: the items leave only once the editor answered.
        return bSelection && !state.bSending;
    case ID_PROJECT_BATCH:
        // Batch takes all rows when nothing is selected, or several selected rows, but never
        // exactly one.
        return state.nRows > 0 && state.nSelected != 1 && !state.bSending;
    case ID_PROJECT_OPEN_SOURCE:
        return bSelection && state.bSameFolder;
    case ID_PROJECT_CHANGE_DRIVE:
    case ID_PROJECT_REMOVE_ALL:
        return state.nRows > 0;
    case ID_PROJECT_MERGE:
        return state.bCanMerge;
    case ID_PROJECT_SPLIT:
        return state.bCanSplit;
    case ID_PROJECT_REMOVE:
    case ID_PROJECT_CUT:
    case ID_PROJECT_COPY:
        return bSelection;
    case ID_PROJECT_PASTE:
        return state.bClipboardHasFiles;
    case ID_PROJECT_SELECT_ALL:
        return state.nRows > 0;
    case ID_PROJECT_PREVIEW:
        return bSelection;
    case ID_PROJECT_RENAME:
        // Rename needs exactly one selected row, and that row must be a file.
        return state.nSelected == 1 && state.bSelectedIsFile;
    default:
        return false;
    }
}
