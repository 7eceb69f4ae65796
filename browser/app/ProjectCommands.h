#pragma once
// The project view's commands: their ids, and when each can be used, from
// the state of the project's rows apart from the widgets.

#include "thumbs/GroupListOps.h"

#include <cstdint>
#include <string>
#include <vector>

enum : int32_t {
    ID_PROJECT_EDIT = 32867, // the selected items to the editor
    ID_PROJECT_MERGE = 32873,
    ID_PROJECT_EDIT_AND_MOVE = 32874, // as Edit; the items leave once the editor took them
    ID_PROJECT_OPEN_SOURCE = 32880,
    ID_PROJECT_PREVIEW = 32881,
    ID_PROJECT_BATCH = 32893,
    ID_PROJECT_RENAME = 32907, // the one selected file, in its folder
    ID_PROJECT_SPLIT = 32897,
    ID_PROJECT_CHANGE_DRIVE = 32920,
    ID_PROJECT_REMOVE = 57632,
    ID_PROJECT_REMOVE_ALL = 57633,
    ID_PROJECT_COPY = 57634,
    ID_PROJECT_CUT = 57635,
    ID_PROJECT_PASTE = 57637,
    ID_PROJECT_SELECT_ALL = 57642,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
};

// The folder an item's files are in: a group's first member's.
std::string SourceFolderOf(const CThumbItemGroup& item);
// Whether every selected row has the same source folder (exact comparison);
// false without a selection.
bool SelectedShareFolder(const GroupRows& rows, const std::vector<int>& selected);

struct SProjectCommandState {
    int nRows = 0;
    int nSelected = 0;
    bool bSameFolder = false;
    bool bCanMerge = false;
    bool bCanSplit = false;
    bool bClipboardHasFiles = false;
    // The one selected row is a file, not a bracket group.
    bool bSelectedIsFile = false;
    // A hand-off to the editor is under way.
    bool bSending = false;
};

// Whether the command can be used now; false for ids that are not the
// project view's.
bool IsProjectCommandEnabled(int32_t nId, const SProjectCommandState& state);
// Whether the id is one of the project view's.
bool IsProjectCommand(int32_t nId);
