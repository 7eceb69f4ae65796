/*
 * Holds the editor's fixed command data: each command's texts, the menus as flat entry lists, the
 * key tables, the toolbar buttons and the split buttons' menus. Each table is built on first use
 * into a function-local static and handed out by reference, and an unknown id gets a shared empty
 * table. The command table is sorted by id so that FindCommand can search it by halves.
 * FindUnreachableCommands walks the menus, shown toolbar buttons, split menus and key tables to
 * list the commands that none of them reaches.
 */
#include "editor/app/commands/CommandTable.h"

#include "common/RecentFileList.h"
#include "editor/app/commands/PresetsFrameCommands.h"
#include "editor/app/document/TaskPresetCommands.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// In an entry's text, the part before a tab is the menu text and the part after it is the key
// shown beside it; "&" marks the mnemonic.
std::vector<SCommandInfo> MakeCommands()
{
    // The list is grouped by the window that handles each command, not by id, and the sort below
    // puts it in id order.
    std::vector<SCommandInfo> commands = {
        // Application.
        { ID_FILE_NEW, "&New\tCtrl+N", "Create a new project", "New project" },
        { ID_FILE_OPEN, "&Open...\tCtrl+O", "Open an existing project", "Open project" },
        { ID_FILE_SAVE, "Save &Project\tCtrl+S", "Save the project", "" },
        { ID_APP_ABOUT, "&About Velantrix Editor...", "Program information, version number and copyright", "" },
        { ID_APP_EXIT, "E&xit", "Quit the program", "" },
        { ID_IMAGE_TRANSFER, "Transfer to external editor", "Open saved images in the external editor", "" },
        { ID_CONFIGURATION, "Configuration", "Change the program's settings", "" },
        { ID_CHECK_FOR_UPDATES, "Check for Updates", "Look for a newer version of the program", "" },
        // Main frame.
        // The framework's other help ids (57669-57671) have no text, button
        // or key here; the main window still answers them.
        { ID_HELP_FINDER, "&Help Topic", "Open the help pages", "Help" },
        { ID_NEXT_PANE, "", "Switch to the next window pane", "" },
        { ID_PREV_PANE, "", "Switch back to the previous window pane", "" },
        { ID_SUPPORT_MAIL, "Technical Assistance", "Write to the program's support", "" },
        { ID_RUN_BROWSER, "Velantrix Diravura", "Start Velantrix Diravura", "" },
        { ID_FULL_SCREEN, "Fullscreen mode", "Show the window on the whole screen", "" },
        { ID_LOAD_FROM_BROWSER, "Transfer From Diravura", "Take the selected images of Velantrix Diravura", "" },
        { ID_BATCH_PROCESSING, "Batch Processing", "Process many image sets with one setting", "" },
        // Editing frames.
        { ID_OPEN_IMAGES, "Open Images\tCtrl+I", "Open source images", "Open Images" },
        { ID_ADD_IMAGES, "Add Images", "Add source images to the project", "" },
        { ID_PREVIEW_SIZE_800, "Preview size 800px", "", "" },
        { ID_PREVIEW_SIZE_1280, "Preview size 1280px", "", "" },
        { ID_PREVIEW_SIZE_1920, "Preview size 1920px", "", "" },
        { ID_PREVIEW_SIZE_2560, "Preview size 2560px", "", "" },
        { ID_PREVIEW_SIZE_FULL, "Full size", "Process the image at full size", "Full size" },
        { ID_HISTOGRAM_RGB, "RGB Histogram", "", "" },
        { ID_HISTOGRAM_LEVELS, "Levels and brightness", "", "" },
        { ID_HISTOGRAM_NEUTRAL_LEVELS, "Neutral Levels", "", "" },
        { ID_HISTOGRAM_NEUTRAL_BRIGHTNESS, "Neutral brightness", "", "" },
        { ID_STORE_SETTINGS, "Store settings", "Remember the current settings", "" },
        { ID_RESTORE_SETTINGS, "Restore settings", "Go back to the remembered settings", "" },
        { ID_PANE_SOURCE_IMAGES, "Source Images", "Show or hide the source images", "" },
        { ID_PANE_PROCESSING, "Processing", "Show or hide the processing pane", "" },
        // Document.
        { ID_EDIT_UNDO, "&Undo\tCtrl+Z", "Undo the last change", "Undo" },
        { ID_EDIT_REDO, "Redo\tCtrl+Y", "Redo the change undone last", "Redo" },
        { ID_REMOVE_ALL_IMAGES, "Remove All Images", "Remove every source image from the project", "" },
        { ID_LOAD_PRESET, "Load preset", "Apply the settings of a preset or project file", "" },
        { ID_SAVE_AS_PRESET, "Save As Preset", "Save the settings as a preset", "" },
        { ID_SAVE_AS_DEFAULTS, "Save As Defaults", "New projects start with these settings", "" },
        { ID_NEUTRAL_SETTINGS, "Neutral settings", "Reset every adjustment", "" },
        { ID_ALIGN_IMAGES, "Align source Images", "", "" },
        { ID_PANORAMA_MODE, "Panorama Mode", "", "" },
        { ID_NOISE_REDUCTION, "Noise Reduction", "", "" },
        { ID_CA_REDUCTION, "Remove Chromatic Aberration", "", "" },
        { ID_3DLUT_TEST_IMAGE, "3D LUT test image", "", "" },
        { ID_CREATE_3DLUT_PRESET, "Create 3D LUT preset", "", "" },
        { ID_BROWSE_3DLUT, "Browse 3D LUT file", "", "" },
        { ID_REMOVE_3DLUT, "Remove", "", "" },
        { ID_BROWSE_WATERMARK, "Browse image file", "", "" },
        { ID_REMOVE_WATERMARK, "Remove", "", "" },
        // Image view.
        { ID_VIEW_FIT, "Adjust to window", "Adjust image size to preview window", "Adjust to window" },
        { ID_VIEW_ACTUAL_PIXELS, "Actual pixels", "Show image in natural sizes", "Size 100%" },
        { ID_VIEW_CENTER, "", "Center preview", "Center preview" },
        { ID_VIEW_ZOOM_IN, "Zoom", "", "" },
        { ID_VIEW_ZOOM_OUT, "Unzoom", "", "" },
        { ID_SAVE_IMAGE, "Save", "Save current Image", "Save Image" },
        { ID_SAVE_IMAGE_AS, "Save As...", "Save current Image with new name", "Save Image as..." },
        { ID_COPY_TO_CLIPBOARD, "Copy to clipboard", "Copy the image to clipboard", "" },
        { ID_CLEAR_CLIPBOARD, "Clear clipboard", "Remove image from clipboard", "" },
        { ID_SHOW_PROCESSED, "", "Show processed Image", "Preview" },
        { ID_SOURCE_PREVIEW, "Source Preview", "Show preview of the original Image", "Preview" },
        { ID_CROP_IMAGE, "Crop Image", "Crop Image", "Crop Image" },
        { ID_CROP_RESET, "Reset", "Restore orginal size", "" },
        { ID_CROP_APPLY, "Crop", "Crop the image", "" },
        { ID_PICK_WHITE_POINT, "", "Pick white point from picture", "Pick white point" },
        // Image strip.
        { ID_EDIT_CLEAR, "Remove Selected\tDel", "", "" },
        { ID_EDIT_CLEAR_ALL, "Remove All\tCtrl+Del", "", "" },
        { ID_EDIT_COPY, "&Copy\tCtrl+C", "", "" },
        { ID_EDIT_CUT, "Cu&t\tCtrl+X", "", "" },
        { ID_EDIT_PASTE, "Paste\tCtrl+V", "", "" },
        { ID_EDIT_SELECT_ALL, "Select All\tCtrl+A", "", "" },
        // The group toolbars of the processing panel.
        { ID_WB_NEUTRAL_TINT, "Neutral tint", "", "" },
        { ID_WB_NEUTRAL_TEMPERATURE, "Neutral temperature", "", "" },
        { ID_WB_LIGHTS, "Lights", "White balance of the highlights", "" },
        { ID_ROTATE_NONE, "Without rotation", "", "" },
        { ID_ROTATE_RIGHT, "Rotate 90 right", "", "" },
        { ID_ROTATE_180, "Rotate 180", "", "" },
        { ID_ROTATE_LEFT, "Rotate 90 left", "", "" },
        { ID_ROTATE_IMAGE, "Rotate Image", "", "" },
        { ID_WATERMARK_POSITION_FIRST + 0, "Right-Bottom", "", "" },
        { ID_WATERMARK_POSITION_FIRST + 1, "Center-Bottom", "", "" },
        { ID_WATERMARK_POSITION_FIRST + 2, "Left-Bottom", "", "" },
        { ID_WATERMARK_POSITION_FIRST + 3, "Center", "", "" },
        { ID_WATERMARK_POSITION_FIRST + 4, "Right-Top", "", "" },
        { ID_WATERMARK_POSITION_FIRST + 5, "Left-Top", "", "" },
        { ID_WATERMARK_RELOAD, "Reload image file", "", "" },
        { ID_LUT_RELOAD, "Reload 3D LUT file", "", "" },
        { ID_LUT_ADD_FAVOURITE, "Add to Favourites", "", "" },
        { ID_RGB_CURVE_FIRST - 1, "Select a point on the image", "", "" },
        { ID_RGB_CURVE_FIRST, "Set neutral position of selected point", "", "" },
        { ID_RGB_CURVE_FIRST + 1, "Remove selected points", "", "" },
        { ID_RGB_CURVE_FIRST + 2, "Remove all points", "", "" },
        { ID_HSL_CURVE_FIRST - 1, "Select a point on the image", "", "" },
        { ID_HSL_CURVE_FIRST, "Move the selected point up", "", "" },
        { ID_HSL_CURVE_FIRST + 1, "Move the selected point down", "", "" },
        { ID_HSL_CURVE_FIRST + 2, "Move the selected point to neutral position", "", "" },
        { ID_HSL_CURVE_FIRST + 3, "Remove selected points", "", "" },
        { ID_HSL_CURVE_FIRST + 4, "Remove all points", "", "" },
    };
    // With n from 1 to 5, the folder ids sit just above ID_LUT_ADD_FAVOURITE, which keeps its own
    // entry.
    for (int32_t n = 1; n <= 5; ++n)
        commands.push_back({ ID_LUT_ADD_FAVOURITE + n, "Folder " + std::to_string(n), "", "" });
    // The entries of the recent-file list (the window shows each entry's
    // path instead).
    for (int32_t n = 0; n < static_cast<int32_t>(CRecentFileList::kDefaultSize); ++n)
        commands.push_back({ ID_FILE_MRU_FIRST + n, "Recent File", "Open this project", "" });
    // The presets take their texts from their rows.
    for (const STaskPreset& preset : GetTaskPresets())
        commands.push_back({ preset.nId, preset.pText, "", "" });
    // Entries are appended out of id order (the folders, the recent files, the presets, the
    // presets frame's own commands), so the sort must follow every append.
    AppendPresetsFrameCommands(commands);
    // FindCommand's binary search relies on this order. Duplicate ids are not merged, and
    // FindCommand then returns one of them.
    std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.nId < b.nId; });
    return commands;
}

using E = SMenuEntry;

SMenuEntry Popup(const char* pszTitle)
{
    // A menu is a flat list: a Popup opens a submenu that runs up to its End, and the entries
    // between them are its items.
    return { E::kPopup, 0, pszTitle };
}
SMenuEntry Item(int32_t nId)
{
    return { E::kCommand, nId, {} };
}
SMenuEntry Separator()
{
    return { E::kSeparator, 0, {} };
}
SMenuEntry End()
{
    return { E::kEnd, 0, {} };
}

// The recent-file entries and a separator, before "Exit".
void AppendRecentFiles(std::vector<SMenuEntry>& menu)
{
    // One slot for each list entry, CRecentFileList::kDefaultSize in all, matching the slots that
    // MakeCommands names.
    for (int32_t n = 0; n < static_cast<int32_t>(CRecentFileList::kDefaultSize); ++n)
        menu.push_back(Item(ID_FILE_MRU_FIRST + n));
    menu.push_back(Separator());
}

// Both frame menus end with the same Tools and Help popups, so they are built here for both.
void AppendToolsAndHelp(std::vector<SMenuEntry>& menu)
{
    menu.insert(menu.end(),
        { Popup("&Tools"), Item(ID_BATCH_PROCESSING), Separator(), Item(ID_RUN_BROWSER), Item(ID_LOAD_FROM_BROWSER),
            Separator(), Item(ID_IMAGE_TRANSFER), Item(ID_CONFIGURATION), End() });
    menu.insert(menu.end(),
        { Popup("&Help"), Item(ID_HELP_FINDER), Item(ID_SUPPORT_MAIL), Item(ID_CHECK_FOR_UPDATES), Separator(),
            Item(ID_APP_ABOUT), End() });
}

// File, View, Tools and Help only; the editing commands appear in MakeFramesMenu.
std::vector<SMenuEntry> MakeMainMenu()
{
    std::vector<SMenuEntry> menu = { Popup("&File"), Item(ID_FILE_NEW), Item(ID_FILE_OPEN), Separator() };
    AppendRecentFiles(menu);
    // Exit follows the recent files' separator, and the End closes the File popup opened at the
    // start.
    menu.insert(menu.end(), { Item(ID_APP_EXIT), End(), Popup("&View"), Item(ID_FULL_SCREEN), End() });
    AppendToolsAndHelp(menu);
    return menu;
}

// The editing frames' menu: File, Edit, Image and View, then the shared Tools and Help.
std::vector<SMenuEntry> MakeFramesMenu()
{
    std::vector<SMenuEntry> menu = {
        Popup("&File"),
        Item(ID_FILE_NEW),
        Item(ID_FILE_OPEN),
        Item(ID_FILE_SAVE),
        Separator(),
        Item(ID_OPEN_IMAGES),
        Item(ID_ADD_IMAGES),
        Item(ID_REMOVE_ALL_IMAGES),
        Separator(),
        Item(ID_SAVE_IMAGE),
        Item(ID_SAVE_IMAGE_AS),
        Separator(),
        Item(ID_LOAD_PRESET),
        Item(ID_SAVE_AS_PRESET),
        Item(ID_SAVE_AS_DEFAULTS),
        Separator(),
    };
    AppendRecentFiles(menu);
    menu.insert(menu.end(),
        {
            Item(ID_APP_EXIT),
            End(),
            Popup("&Edit"),
            Item(ID_EDIT_UNDO),
            Item(ID_EDIT_REDO),
            Separator(),
            Item(ID_COPY_TO_CLIPBOARD),
            Item(ID_CLEAR_CLIPBOARD),
            Separator(),
            Item(ID_NEUTRAL_SETTINGS),
            Item(ID_STORE_SETTINGS),
            Item(ID_RESTORE_SETTINGS),
            End(),
            Popup("&Image"),
            Item(ID_ALIGN_IMAGES),
            Item(ID_PANORAMA_MODE),
            Item(ID_NOISE_REDUCTION),
            Item(ID_CA_REDUCTION),
            Separator(),
            Item(ID_CROP_IMAGE),
            Item(ID_CROP_APPLY),
            Item(ID_CROP_RESET),
            End(),
            Popup("&View"),
            Item(ID_VIEW_FIT),
            Item(ID_VIEW_ACTUAL_PIXELS),
            Item(ID_VIEW_ZOOM_IN),
            Item(ID_VIEW_ZOOM_OUT),
            Item(ID_SOURCE_PREVIEW),
            Separator(),
            Item(ID_PREVIEW_SIZE_800),
            Item(ID_PREVIEW_SIZE_1280),
            Item(ID_PREVIEW_SIZE_1920),
            Item(ID_PREVIEW_SIZE_2560),
            Item(ID_PREVIEW_SIZE_FULL),
            Separator(),
            Item(ID_HISTOGRAM_RGB),
            Item(ID_HISTOGRAM_LEVELS),
            Item(ID_HISTOGRAM_NEUTRAL_LEVELS),
            Item(ID_HISTOGRAM_NEUTRAL_BRIGHTNESS),
            Separator(),
            Item(ID_PANE_SOURCE_IMAGES),
            Item(ID_PANE_PROCESSING),
            Separator(),
            Item(ID_FULL_SCREEN),
            End(),
        });
    AppendToolsAndHelp(menu);
    return menu;
}

// Keyed by table id. Each table lists every key it answers, so keys shared with the main frame,
// such as Ctrl+N or F1, are repeated in the files frame's table.
std::map<int32_t, std::vector<SAccelerator>> MakeAccelerators()
{
    std::map<int32_t, std::vector<SAccelerator>> tables;
    tables[IDR_MAINFRAME] = {
        { "Ctrl+N", ID_FILE_NEW },
        { "Ctrl+O", ID_FILE_OPEN },
        { "F1", ID_HELP_FINDER },
        { "F5", ID_LOAD_FROM_BROWSER },
        { "F6", ID_NEXT_PANE },
        { "Shift+F6", ID_PREV_PANE },
        { "F11", ID_FULL_SCREEN },
    };
    // Two keys may run one command: Ctrl+C and Ctrl+Ins both copy, and Shift+Del and Ctrl+X both
    // cut.
    tables[IDR_FILES_FRAME] = {
        { "Space", ID_VIEW_FIT },
        { "Ctrl+C", ID_EDIT_COPY },
        { "Ctrl+Ins", ID_EDIT_COPY },
        { "Shift+Del", ID_EDIT_CUT },
        { "Ctrl+X", ID_EDIT_CUT },
        { "Ctrl+V", ID_EDIT_PASTE },
        { "Shift+Ins", ID_EDIT_PASTE },
        { "Ctrl+I", ID_OPEN_IMAGES },
        { "Ctrl+Z", ID_EDIT_UNDO },
        { "Ctrl+Y", ID_EDIT_REDO },
        { "Ctrl+N", ID_FILE_NEW },
        { "Ctrl+O", ID_FILE_OPEN },
        { "Ctrl+S", ID_FILE_SAVE },
        { "Ctrl+Shift+S", ID_SAVE_IMAGE },
        { "F1", ID_HELP_FINDER },
        { "F5", ID_LOAD_FROM_BROWSER },
        { "F6", ID_NEXT_PANE },
        { "Shift+F6", ID_PREV_PANE },
        { "F8", ID_SOURCE_PREVIEW },
        { "F11", ID_FULL_SCREEN },
        { "F12", ID_PREVIEW_SIZE_FULL },
        // The image view's own keys. Ctrl with the "=/+" key zooms in as
        // Ctrl with "+" does, on layouts where "+" needs Shift.
        { "Ctrl+0", ID_VIEW_FIT },
        { "Ctrl+1", ID_VIEW_ACTUAL_PIXELS },
        { "Ctrl+Plus", ID_VIEW_ZOOM_IN },
        { "Ctrl+Equal", ID_VIEW_ZOOM_IN },
        { "Ctrl+Minus", ID_VIEW_ZOOM_OUT },
        { "F9", ID_SHOW_PROCESSED },
    };
    // The presets frame's keys come from its own module, and FindUnreachableCommands reads them
    // from there as well.
    tables[IDR_PRESETS_FRAME] = MakePresetsViewKeys();
    tables[IDR_PROJECT_STRIP_KEYS] = {
        { "Del", ID_EDIT_CLEAR },
        { "Ctrl+Del", ID_EDIT_CLEAR_ALL },
        { "Ctrl+C", ID_EDIT_COPY },
        { "Ctrl+Ins", ID_EDIT_COPY },
        { "Ctrl+X", ID_EDIT_CUT },
        { "Ctrl+V", ID_EDIT_PASTE },
        { "Shift+Ins", ID_EDIT_PASTE },
        { "Ctrl+A", ID_EDIT_SELECT_ALL },
        { "Ctrl+Enter", 1611 },
        { "F1", ID_HELP_FINDER },
        { "Shift+F6", ID_PREV_PANE },
        { "F5", 33013 },
    };
    return tables;
}

// "&Undo\tCtrl+Z" gives "&Undo"; a text without a tab is returned whole.
std::string StripKey(const std::string& strText)
{
    const size_t nTab = strText.find('\t');
    return nTab == std::string::npos ? strText : strText.substr(0, nTab);
}

} // namespace

const std::vector<SCommandInfo>& GetCommandTable()
{
    // Built once on the first call; later calls share the same sorted vector.
    static const std::vector<SCommandInfo> commands = MakeCommands();
    return commands;
}

const SCommandInfo* FindCommand(int32_t nId)
{
    const auto& commands = GetCommandTable();
    // lower_bound gives the first entry whose id is not below nId; it is a match only when that id
    // is equal, otherwise the result is null.
    auto it = std::lower_bound(
        commands.begin(), commands.end(), nId, [](const SCommandInfo& info, int32_t n) { return info.nId < n; });
    return it != commands.end() && it->nId == nId ? &*it : nullptr;
}

std::string CommandMenuText(const SCommandInfo& info)
{
    return StripKey(info.strText);
}

// "&Undo\tCtrl+Z" gives "Ctrl+Z"; a text without a tab gives an empty string.
std::string CommandTextKey(const SCommandInfo& info)
{
    const size_t nTab = info.strText.find('\t');
    return nTab == std::string::npos ? std::string() : info.strText.substr(nTab + 1);
}

std::string CommandTooltip(const SCommandInfo& info)
{
    // An empty tooltip falls back to the menu text without its key and with every "&" dropped:
    // "&Open...\tCtrl+O" becomes "Open...".
    if (!info.strTooltip.empty())
        return info.strTooltip;
    std::string strText;
    for (char c : StripKey(info.strText))
        if (c != '&')
            strText += c;
    return strText;
}

const std::vector<SMenuEntry>& GetMenu(int32_t nMenuId)
{
    // Static locals are built in the order they are declared, so mainMenu exists before
    // MakePresetsFrameMenu derives the presets menu from it.
    static const std::vector<SMenuEntry> mainMenu = MakeMainMenu();
    static const std::vector<SMenuEntry> framesMenu = MakeFramesMenu();
    static const std::vector<SMenuEntry> presetsMenu = MakePresetsFrameMenu(mainMenu);
    static const std::vector<SMenuEntry> presetsSortMenu = MakePresetsSortMenu();
    static const std::vector<SMenuEntry> presetsContextMenu = MakePresetsContextMenu();
    // Unknown menu ids get this empty list, so callers can loop over the result without a check.
    static const std::vector<SMenuEntry> none;
    switch (nMenuId) {
    case IDR_MAINFRAME:
        return mainMenu;
    case IDR_FILES_FRAME:
        return framesMenu;
    case IDR_PRESETS_FRAME:
        return presetsMenu;
    case IDR_PRESETS_SORT_MENU:
        return presetsSortMenu;
    case IDR_PRESETS_CONTEXT_MENU:
        return presetsContextMenu;
    default:
        return none;
    }
}

const std::vector<SAccelerator>& GetAcceleratorTable(int32_t nTableId)
{
    // An unknown table id yields the shared empty vector rather than a new map entry, since find
    // is used, not operator[].
    static const std::map<int32_t, std::vector<SAccelerator>> tables = MakeAccelerators();
    static const std::vector<SAccelerator> none;
    auto it = tables.find(nTableId);
    return it != tables.end() ? it->second : none;
}

// Every key bound to the command in that table, in table order: ID_EDIT_COPY in IDR_FILES_FRAME
// gives Ctrl+C, then Ctrl+Ins. An unknown table or command gives an empty list.
std::vector<std::string> GetCommandKeys(int32_t nTableId, int32_t nId)
{
    std::vector<std::string> keys;
    for (const SAccelerator& accel : GetAcceleratorTable(nTableId))
        if (accel.nId == nId)
            keys.push_back(accel.strKey);
    return keys;
}

namespace {

std::map<int32_t, std::vector<int32_t>> MakeToolbars()
{
    // Appends nFirst to nLast, both included, to ids: range({}, 33050, 33055) gives six ids.
    auto range = [](std::vector<int32_t> ids, int32_t nFirst, int32_t nLast) {
        for (int32_t n = nFirst; n <= nLast; ++n)
            ids.push_back(n);
        return ids;
    };
    std::map<int32_t, std::vector<int32_t>> bars;
    bars[IDR_TOOLBAR_STANDARD] = { ID_PREVIEW_SIZE_FULL, ID_OPEN_IMAGES, ID_SAVE_IMAGE, ID_SAVE_IMAGE_AS, ID_FILE_OPEN,
        ID_FILE_NEW, ID_NEUTRAL_SETTINGS, ID_STORE_SETTINGS, ID_RESTORE_SETTINGS, ID_SAVE_AS_PRESET, ID_EDIT_UNDO,
        ID_EDIT_REDO, ID_RUN_BROWSER, ID_LOAD_FROM_BROWSER };
    bars[IDR_TOOLBAR_NAVIGATOR] = { ID_VIEW_FIT, ID_VIEW_ACTUAL_PIXELS, ID_VIEW_CENTER, ID_SOURCE_PREVIEW,
        ID_SHOW_PROCESSED, ID_FULL_SCREEN, ID_ROTATE_IMAGE, ID_CROP_IMAGE };
    bars[IDR_TOOLBAR_WHITE_BALANCE]
        = { ID_PICK_WHITE_POINT, ID_WB_NEUTRAL_TEMPERATURE, ID_WB_NEUTRAL_TINT, ID_WB_PREDEFINED, ID_WB_LIGHTS };
    bars[IDR_TOOLBAR_HISTOGRAM]
        = { ID_HISTOGRAM_RGB, ID_HISTOGRAM_LEVELS, ID_HISTOGRAM_NEUTRAL_LEVELS, ID_HISTOGRAM_NEUTRAL_BRIGHTNESS };
    // The watermark bar holds the position buttons from first to last, then browse, remove and
    // reload.
    bars[IDR_TOOLBAR_WATERMARK] = range({}, ID_WATERMARK_POSITION_FIRST, ID_WATERMARK_POSITION_LAST);
    bars[IDR_TOOLBAR_WATERMARK].insert(
        bars[IDR_TOOLBAR_WATERMARK].end(), { ID_WATERMARK_BROWSE, ID_WATERMARK_REMOVE, ID_WATERMARK_RELOAD });
    bars[IDR_TOOLBAR_MICROCONTRAST] = range({}, 33050, 33055);
    bars[IDR_TOOLBAR_DETAILS] = { 33060, 33061, 33062, 33063, 33064, 33065, 0, 33066, 33067, 33068 };
    bars[IDR_TOOLBAR_SMOOTHING] = range({}, 33070, 33074);
    bars[IDR_TOOLBAR_SOFTNESS] = range({}, 33080, 33083);
    bars[IDR_TOOLBAR_VIGNETTE] = range({}, 33090, 33093);
    bars[IDR_TOOLBAR_LUMINANCE_MIXER] = range({}, 33100, 33104);
    bars[IDR_TOOLBAR_RGB_CHANNELS] = range({}, 33110, 33113);
    bars[IDR_TOOLBAR_COLORS] = range({}, 33120, 33125);
    bars[IDR_TOOLBAR_SHARPNESS] = range({}, 33130, 33133);
    bars[IDR_TOOLBAR_DYNAMIC_CONTRAST] = range({}, 33160, 33164);
    bars[IDR_TOOLBAR_3DLUT] = range({}, 33170, 33173);
    bars[IDR_TOOLBAR_COMPENSATION] = range({}, 33180, 33184);
    bars[IDR_PRESETS_TOOLBAR] = MakePresetsToolbar();
    return bars;
}

} // namespace

const std::vector<int32_t>& GetToolbarButtons(int32_t nToolbarId)
{
    // Built once on the first call, like the other tables.
    static const std::map<int32_t, std::vector<int32_t>> bars = MakeToolbars();
    static const std::vector<int32_t> none;
    auto it = bars.find(nToolbarId);
    return it != bars.end() ? it->second : none;
}

bool IsSplitButton(int32_t nId)
{
    // The same four ids key GetSplitMenu's table, so each split button has a menu there.
    return nId == ID_WB_PREDEFINED || nId == ID_ROTATE_IMAGE || nId == ID_CROP_IMAGE || nId == ID_LUT_ADD_FAVOURITE;
}

const std::vector<int32_t>& GetSplitMenu(int32_t nId)
{
    // Each split button's menu in the order its items are listed; the ids named by number are not
    // in the command table's named constants.
    static const std::map<int32_t, std::vector<int32_t>> menus = {
        { ID_WB_PREDEFINED, { 32875, 32876, 32877, 32878, 32879, 32880, 32881 } },
        { ID_ROTATE_IMAGE, { ID_ROTATE_NONE, ID_ROTATE_LEFT, ID_ROTATE_RIGHT, ID_ROTATE_180 } },
        { ID_CROP_IMAGE, { ID_CROP_APPLY, ID_CROP_RESET } },
        { ID_LUT_ADD_FAVOURITE, { 33174, 33175, 33176, 33177, 33178 } },
    };
    // An id without a split menu gets this empty list.
    static const std::vector<int32_t> none;
    auto it = menus.find(nId);
    return it != menus.end() ? it->second : none;
}

const std::vector<int32_t>& GetGroupToolbarIds()
{
    // The group toolbars of the processing panel in this order; the standard toolbar and the
    // presets toolbar are not among them.
    static const std::vector<int32_t> ids
        = { IDR_TOOLBAR_NAVIGATOR, IDR_TOOLBAR_WHITE_BALANCE, IDR_TOOLBAR_HISTOGRAM, IDR_TOOLBAR_WATERMARK,
              IDR_TOOLBAR_MICROCONTRAST, IDR_TOOLBAR_DETAILS, IDR_TOOLBAR_SMOOTHING, IDR_TOOLBAR_SOFTNESS,
              IDR_TOOLBAR_VIGNETTE, IDR_TOOLBAR_LUMINANCE_MIXER, IDR_TOOLBAR_RGB_CHANNELS, IDR_TOOLBAR_COLORS,
              IDR_TOOLBAR_SHARPNESS, IDR_TOOLBAR_DYNAMIC_CONTRAST, IDR_TOOLBAR_3DLUT, IDR_TOOLBAR_COMPENSATION };
    return ids;
}

std::vector<int32_t> GetShownToolbarButtons(int32_t nToolbarId)
{
    // A copy: the shared table keeps the button, and only the returned list loses it.
    std::vector<int32_t> buttons = GetToolbarButtons(nToolbarId);
    // The navigator's "Show processed Image" is taken off its toolbar once
    // loaded; F9 runs it.
    if (nToolbarId == IDR_TOOLBAR_NAVIGATOR)
        buttons.erase(std::remove(buttons.begin(), buttons.end(), ID_SHOW_PROCESSED), buttons.end());
    return buttons;
}

// Lists the command-table ids that no menu, shown toolbar button, split-menu item or key reaches,
// in ascending id order. An empty result means every command has some way in.
std::vector<int32_t> FindUnreachableCommands()
{
    std::set<int32_t> reached;
    // 151: the menu of the presets frame.
    for (int32_t nMenu : { IDR_MAINFRAME, IDR_FILES_FRAME, 151 })
        for (const SMenuEntry& entry : GetMenu(nMenu))
            if (entry.kind == SMenuEntry::kCommand)
                reached.insert(entry.nId);
    // Shown buttons count, not loaded ones. A command reached only through a removed button is
    // listed unless a key reaches it, as F9 does for ID_SHOW_PROCESSED in the files frame's table.
    std::vector<int32_t> bars = GetGroupToolbarIds();
    bars.push_back(IDR_TOOLBAR_STANDARD);
    for (int32_t nBar : bars)
        for (int32_t nId : GetShownToolbarButtons(nBar)) {
            reached.insert(nId);
            // A split menu's items are reached through its button.
            for (int32_t nItem : GetSplitMenu(nId))
                reached.insert(nItem);
        }
    // The presets frame: its toolbar, the sort button's menu, the list's
    // context menu and the list's keys.
    for (int32_t nId : MakePresetsToolbar())
        reached.insert(nId);
    for (const std::vector<SMenuEntry>& menu : { MakePresetsSortMenu(), MakePresetsContextMenu() })
        for (const SMenuEntry& entry : menu)
            if (entry.kind == SMenuEntry::kCommand)
                reached.insert(entry.nId);
    for (const SAccelerator& accel : MakePresetsViewKeys())
        reached.insert(accel.nId);
    // The presets frame's keys were added above from MakePresetsViewKeys, so only the other three
    // tables are walked here.
    for (int32_t nTable : { IDR_MAINFRAME, IDR_FILES_FRAME, IDR_PROJECT_STRIP_KEYS })
        for (const SAccelerator& accel : GetAcceleratorTable(nTable))
            reached.insert(accel.nId);
    std::vector<int32_t> unreachable;
    // The command table is sorted, so the result comes out in ascending id order.
    for (const SCommandInfo& info : GetCommandTable())
        if (reached.count(info.nId) == 0)
            unreachable.push_back(info.nId);
    return unreachable;
}

// Accepts modifiers only in the order Ctrl, Shift, Alt, each at most once, followed by one key
// name. "Ctrl+Shift+S" passes, but "Shift+Ctrl+S" fails: once Shift+ is stripped, "Ctrl+S" is
// left, which is no key name.
bool IsCanonicalKey(const std::string& strKey)
{
    std::string strRest = strKey;
    for (const char* pszModifier : { "Ctrl+", "Shift+", "Alt+" }) {
        const std::string strModifier = pszModifier;
        if (strRest.rfind(strModifier, 0) == 0)
            strRest = strRest.substr(strModifier.size());
    }
    // A single character must be an upper-case letter or a digit, so "Ctrl+s" fails.
    if (strRest.size() == 1)
        return (strRest[0] >= 'A' && strRest[0] <= 'Z') || (strRest[0] >= '0' && strRest[0] <= '9');
    // Only F1 to F12 pass; "F13" fails.
    for (int i = 1; i <= 12; ++i)
        if (strRest == "F" + std::to_string(i))
            return true;
    // Named keys pass only in exactly this spelling: "Delete" or "Return" fail.
    for (const char* pszName : { "Space", "Del", "Ins", "Enter", "Backspace", "Plus", "Minus", "Equal" })
        if (strRest == pszName)
            return true;
    return false;
}
