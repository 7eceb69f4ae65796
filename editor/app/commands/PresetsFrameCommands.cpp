/*
 * Describes the presets frame's commands and their layouts as plain data.
 * AppendPresetsFrameCommands adds one text entry per command id to a shared command table. The
 * Make functions return menus, view keys and toolbar buttons that refer to those same ids. Menus
 * are flat vectors in which each Popup is matched by a later End. The ids from ID_PRESET_SET_FIRST
 * to ID_PRESET_SET_LAST are contiguous, so the View menu and the toolbar can loop over them.
 */
#include "editor/app/commands/PresetsFrameCommands.h"

namespace {

using E = SMenuEntry;

// Item, Popup, Separator and End fill SMenuEntry in the order {kind, id, title}; only Item carries
// an id and only Popup carries a title.
SMenuEntry Item(int32_t nId)
{
    return { E::kCommand, nId, {} };
}
SMenuEntry Popup(const char* pszTitle)
{
    return { E::kPopup, 0, pszTitle };
}
SMenuEntry Separator()
{
    return { E::kSeparator, 0, {} };
}
SMenuEntry End()
{
    return { E::kEnd, 0, {} };
}

// Indexed by the offset from ID_PRESET_SORT_FIRST, so its nine texts match the nine ids 32777 to
// 32785; for example, index 3 gives "Creation date" for ID_PRESET_SORT_FIRST + 3.
const char* const kCriteria[] = { "Name", "Type", "Size", "Creation date", "Modification date", "F-number",
    "Exposure time", "Focal length", "ISO" };

} // namespace

void AppendPresetsFrameCommands(std::vector<SCommandInfo>& commands)
{
    // The text after a tab names the key that MakePresetsViewKeys binds (Enter, F5, Del, F2), so a
    // key change must be made in both places.
    commands.push_back({ ID_PRESET_SELECT, "Select\tEnter", "Process image with this settings", "Select" });
    commands.push_back({ ID_PRESET_THUMB_SLIDER, "Thumbnail size", "Set the size of the thumbnails", "" });
    commands.push_back({ ID_PRESET_REFRESH, "Refresh\tF5", "Refresh the contents of the presets folder", "Refresh" });
    commands.push_back({ ID_PRESET_FIT_ONE, "One image high", "Adjust thumbnail size to one image", "View" });
    commands.push_back({ ID_PRESET_FIT_TWO, "Two images high", "Adjust thumbnail size to two images", "View" });
    commands.push_back({ ID_PRESET_FIT_THREE, "Three images high", "Adjust thumbnail size to three images", "View" });
    // The sets get 33017 to 33019, the user presets get 33020 and the LUT folders get 33021 to
    // 33025, which together fill ID_PRESET_SET_FIRST to ID_PRESET_SET_LAST with no gap.
    for (int32_t n = 0; n < 3; ++n) {
        const std::string strSet = "Set " + std::to_string(n + 1);
        commands.push_back({ ID_PRESET_SET_FIRST + n, strSet, "Show the presets of " + strSet, strSet });
    }
    commands.push_back({ ID_PRESET_USER, "User Presets", "Show your own presets", "User Presets" });
    for (int32_t n = 0; n < 5; ++n) {
        const std::string strFolder = "3D LUT " + std::to_string(n + 1);
        commands.push_back({ ID_PRESET_LUT_FIRST + n, strFolder,
            "Show the 3D LUT files of folder " + std::to_string(n + 1), strFolder });
    }
    commands.push_back({ ID_PRESET_SORT_BUTTON, "Sort by", "Sort the presets", "Sort" });
    commands.push_back({ ID_PRESET_ASCENDING, "Ascending", "", "" });
    commands.push_back({ ID_PRESET_ASCENDING_MENU, "Ascending", "", "" });
    // The menus offer name, creation and modification date; the list
    // sorts by the other criteria too, but no menu leads there.
    for (int32_t n : { 0, 3, 4 })
        commands.push_back({ ID_PRESET_SORT_FIRST + n, kCriteria[n], "", "" });
    commands.push_back({ ID_PRESET_DELETE, "Delete\tDel", "Move the selected presets to the trash", "" });
    commands.push_back({ ID_PRESET_RENAME, "Rename\tF2", "Rename the selected preset", "" });
}

std::vector<SMenuEntry> MakePresetsFrameMenu(const std::vector<SMenuEntry>& mainMenu)
{
    std::vector<SMenuEntry> menu = {
        Popup("&File"),
        Item(ID_FILE_NEW),
        Item(ID_FILE_OPEN),
        Item(ID_FILE_SAVE),
        Separator(),
        Item(ID_OPEN_IMAGES),
        Item(ID_ADD_IMAGES),
        Separator(),
        Item(ID_LOAD_PRESET),
        Item(ID_SAVE_AS_PRESET),
        Separator(),
        Item(ID_3DLUT_TEST_IMAGE),
        Item(ID_CREATE_3DLUT_PRESET),
        Separator(),
        Item(ID_APP_EXIT),
        End(),
        Popup("&Edit"),
        Item(ID_EDIT_UNDO),
        Item(ID_EDIT_REDO),
        Separator(),
        Item(ID_PRESET_SELECT),
        Item(ID_PRESET_RENAME),
        Item(ID_PRESET_DELETE),
        End(),
        Popup("&View"),
    };
    // This adds nine items in id order: three sets, the user presets and five LUT folders.
    for (int32_t nId = ID_PRESET_SET_FIRST; nId <= ID_PRESET_SET_LAST; ++nId)
        menu.push_back(Item(nId));
    menu.insert(menu.end(),
        { Separator(), Item(ID_PRESET_REFRESH), Item(ID_PRESET_FIT_ONE), Item(ID_PRESET_FIT_TWO),
            Item(ID_PRESET_FIT_THREE), Separator(), Item(ID_FULL_SCREEN), End() });
    // The tools and help menus of the main window.
    bool bCopy = false;
    // Every entry from the first "&Tools" popup to the end of mainMenu is copied, including any
    // later popups; if there is no such popup, nothing is added.
    for (const SMenuEntry& entry : mainMenu) {
        if (entry.kind == E::kPopup && entry.strTitle == "&Tools")
            bCopy = true;
        if (bCopy)
            menu.push_back(entry);
    }
    return menu;
}

std::vector<SMenuEntry> MakePresetsSortMenu()
{
    // It has the same criteria as the context menu's Sort by submenu, but uses ID_PRESET_ASCENDING
    // instead of ID_PRESET_ASCENDING_MENU, so the two ascending entries are separate commands.
    return { Item(ID_PRESET_SORT_FIRST), Item(ID_PRESET_SORT_FIRST + 3), Item(ID_PRESET_SORT_FIRST + 4), Separator(),
        Item(ID_PRESET_ASCENDING) };
}

std::vector<SMenuEntry> MakePresetsContextMenu()
{
    // End closes the nested Sort by popup, so Refresh sits at the menu's top level again.
    return { Item(ID_PRESET_SELECT), Separator(), Item(ID_PRESET_RENAME), Item(ID_PRESET_DELETE), Separator(),
        Popup("Sort by"), Item(ID_PRESET_SORT_FIRST), Item(ID_PRESET_SORT_FIRST + 3), Item(ID_PRESET_SORT_FIRST + 4),
        Separator(), Item(ID_PRESET_ASCENDING_MENU), End(), Item(ID_PRESET_REFRESH) };
}

// Ctrl+C and Ctrl+Ins both map to the same copy command.
std::vector<SAccelerator> MakePresetsViewKeys()
{
    return {
        { "Enter", ID_PRESET_SELECT },
        { "F5", ID_PRESET_REFRESH },
        { "Del", ID_PRESET_DELETE },
        { "F2", ID_PRESET_RENAME },
        { "Ctrl+C", ID_EDIT_COPY },
        { "Ctrl+Ins", ID_EDIT_COPY },
        { "Ctrl+A", ID_EDIT_SELECT_ALL },
        { "Ctrl+Enter", ID_PRESET_PREVIEW },
        { "F11", ID_FULL_SCREEN },
    };
}

std::vector<int32_t> MakePresetsToolbar()
{
    std::vector<int32_t> buttons;
    // The nine set, user and LUT buttons come first, in id order, followed by the fixed buttons.
    for (int32_t nId = ID_PRESET_SET_FIRST; nId <= ID_PRESET_SET_LAST; ++nId)
        buttons.push_back(nId);
    buttons.insert(buttons.end(),
        { ID_SAVE_AS_PRESET, ID_PRESET_SORT_BUTTON, ID_PRESET_REFRESH, ID_PRESET_THUMB_SLIDER, ID_PRESET_FIT_ONE,
            ID_PRESET_FIT_TWO, ID_PRESET_FIT_THREE, ID_FULL_SCREEN });
    return buttons;
}
