#pragma once
// The editor's commands as data: for each command id its menu text, status
// prompt and tooltip; the menus (128, the main window's menu while no
// project is open, and 155, the menu of the project editing frame); the
// keyboard tables (128, 155 and 1727, the image strip's own keys); the
// toolbar "Standard" (300) and the toolbars of the processing panel's
// groups. The windows make one action per command id from these tables;
// who runs a command is decided by the command route (CommandRouter.h),
// not here.
//
// Keys are written in one form: modifiers in the order "Ctrl+", "Shift+",
// "Alt+", then one key name ("A".."Z", "0".."9", "F1".."F12", "Space",
// "Del", "Ins", "Enter", "Backspace", "Plus", "Minus", "Equal"). A menu text may end
// in a tab and the key that runs it; the window shows the key of its own
// keyboard table instead.

#include <cstdint>
#include <string>
#include <vector>

// Commands of the application.
constexpr int32_t ID_FILE_NEW = 57600;
constexpr int32_t ID_FILE_OPEN = 57601;
constexpr int32_t ID_FILE_SAVE = 57603;
constexpr int32_t ID_APP_ABOUT = 57664;
constexpr int32_t ID_APP_EXIT = 57665;
constexpr int32_t ID_IMAGE_TRANSFER = 32873;
constexpr int32_t ID_CONFIGURATION = 32894;
constexpr int32_t ID_CHECK_FOR_UPDATES = 32920;

// Commands of the main frame.
constexpr int32_t ID_HELP_FINDER = 57667;
constexpr int32_t ID_CONTEXT_HELP = 57669;
constexpr int32_t ID_HELP = 57670;
constexpr int32_t ID_DEFAULT_HELP = 57671;
constexpr int32_t ID_NEXT_PANE = 57680;
constexpr int32_t ID_PREV_PANE = 57681;
constexpr int32_t ID_SUPPORT_MAIL = 32822;
constexpr int32_t ID_RUN_BROWSER = 32823;
constexpr int32_t ID_FULL_SCREEN = 32820;
constexpr int32_t ID_LOAD_FROM_BROWSER = 32843;
constexpr int32_t ID_BATCH_PROCESSING = 32963;

// Commands of the editing frames.
constexpr int32_t ID_OPEN_IMAGES = 32844;
constexpr int32_t ID_ADD_IMAGES = 32839;
constexpr int32_t ID_PREVIEW_SIZE_800 = 32901;
constexpr int32_t ID_PREVIEW_SIZE_1280 = 32902;
constexpr int32_t ID_PREVIEW_SIZE_1920 = 32903;
constexpr int32_t ID_PREVIEW_SIZE_2560 = 32904;
constexpr int32_t ID_PREVIEW_SIZE_FULL = 32905;
constexpr int32_t ID_HISTOGRAM_RGB = 32852;
constexpr int32_t ID_HISTOGRAM_REPAINT = 32853;
constexpr int32_t ID_HISTOGRAM_LEVELS = 32854;
constexpr int32_t ID_HISTOGRAM_NEUTRAL_LEVELS = 32855;
constexpr int32_t ID_HISTOGRAM_NEUTRAL_BRIGHTNESS = 32856;
constexpr int32_t ID_STORE_SETTINGS = 32907;
constexpr int32_t ID_RESTORE_SETTINGS = 32908;
// Docking panes: 181 to 199 toggle the pane of that id.
constexpr int32_t ID_PANE_FIRST = 181;
constexpr int32_t ID_PANE_LAST = 199;
constexpr int32_t ID_PANE_SOURCE_IMAGES = 183;
constexpr int32_t ID_PANE_PROCESSING = 184;

// Commands of the project document.
constexpr int32_t ID_EDIT_UNDO = 57643;
constexpr int32_t ID_EDIT_REDO = 57644;
constexpr int32_t ID_REMOVE_ALL_IMAGES = 32842;
constexpr int32_t ID_LOAD_PRESET = 32895;
constexpr int32_t ID_SAVE_AS_PRESET = 33008;
constexpr int32_t ID_SAVE_AS_DEFAULTS = 33007;
constexpr int32_t ID_NEUTRAL_SETTINGS = 32900;
constexpr int32_t ID_ALIGN_IMAGES = 32865;
constexpr int32_t ID_PANORAMA_MODE = 32967;
constexpr int32_t ID_NOISE_REDUCTION = 33009;
constexpr int32_t ID_CA_REDUCTION = 33030;
constexpr int32_t ID_3DLUT_TEST_IMAGE = 33026;
constexpr int32_t ID_CREATE_3DLUT_PRESET = 33027;
constexpr int32_t ID_BROWSE_3DLUT = 33170;
constexpr int32_t ID_REMOVE_3DLUT = 33171;
constexpr int32_t ID_BROWSE_WATERMARK = 33157;
constexpr int32_t ID_REMOVE_WATERMARK = 33158;

// Commands of the image view.
constexpr int32_t ID_VIEW_FIT = 32846;
constexpr int32_t ID_VIEW_ACTUAL_PIXELS = 32847;
constexpr int32_t ID_VIEW_CENTER = 32848;
constexpr int32_t ID_VIEW_ZOOM_IN = 32849;
constexpr int32_t ID_VIEW_ZOOM_OUT = 32850;
constexpr int32_t ID_SAVE_IMAGE = 32840;
constexpr int32_t ID_SAVE_IMAGE_AS = 32841;
constexpr int32_t ID_COPY_TO_CLIPBOARD = 32921;
constexpr int32_t ID_CLEAR_CLIPBOARD = 32922;
constexpr int32_t ID_SHOW_PROCESSED = 32953;
constexpr int32_t ID_SOURCE_PREVIEW = 32970;
constexpr int32_t ID_CROP_IMAGE = 32972;
constexpr int32_t ID_CROP_RESET = 32973;
constexpr int32_t ID_CROP_APPLY = 32980;
constexpr int32_t ID_PICK_WHITE_POINT = 32861;

// Commands of the image strip.
constexpr int32_t ID_EDIT_CLEAR = 57632;
constexpr int32_t ID_EDIT_CLEAR_ALL = 57633;
constexpr int32_t ID_EDIT_COPY = 57634;
constexpr int32_t ID_EDIT_CUT = 57635;
constexpr int32_t ID_EDIT_PASTE = 57637;
constexpr int32_t ID_EDIT_SELECT_ALL = 57642;

// Menus, keyboard tables and the toolbar.
constexpr int32_t IDR_MAINFRAME = 128;
constexpr int32_t IDR_FILES_FRAME = 155;
constexpr int32_t IDR_PROJECT_STRIP_KEYS = 1727;
constexpr int32_t IDR_TOOLBAR_STANDARD = 300;
// The group toolbars of the processing panel.
constexpr int32_t IDR_TOOLBAR_NAVIGATOR = 160;
constexpr int32_t IDR_TOOLBAR_WHITE_BALANCE = 161;
constexpr int32_t IDR_TOOLBAR_HISTOGRAM = 162;
constexpr int32_t IDR_TOOLBAR_WATERMARK = 164;
constexpr int32_t IDR_TOOLBAR_MICROCONTRAST = 169;
constexpr int32_t IDR_TOOLBAR_DETAILS = 170;
constexpr int32_t IDR_TOOLBAR_SMOOTHING = 171;
constexpr int32_t IDR_TOOLBAR_SOFTNESS = 172;
constexpr int32_t IDR_TOOLBAR_VIGNETTE = 173;
constexpr int32_t IDR_TOOLBAR_LUMINANCE_MIXER = 174;
constexpr int32_t IDR_TOOLBAR_RGB_CHANNELS = 175;
constexpr int32_t IDR_TOOLBAR_COLORS = 176;
constexpr int32_t IDR_TOOLBAR_SHARPNESS = 177;
constexpr int32_t IDR_TOOLBAR_DYNAMIC_CONTRAST = 178;
constexpr int32_t IDR_TOOLBAR_3DLUT = 279;
constexpr int32_t IDR_TOOLBAR_COMPENSATION = 284;

struct SCommandInfo {
    int32_t nId = 0;
    // Menu text; "&" marks the mnemonic, a tab the key shown beside it.
    std::string strText;
    // Status-bar prompt.
    std::string strPrompt;
    // Tooltip of a toolbar button; the menu text without mnemonic and key
    // when empty.
    std::string strTooltip;
};

// Every command the windows make an action for, ordered by id.
const std::vector<SCommandInfo>& GetCommandTable();
// The command's entry; null when the id has none.
const SCommandInfo* FindCommand(int32_t nId);

// The text of a menu item or button: the menu text without its key part.
std::string CommandMenuText(const SCommandInfo& info);
// The key a menu text names after its tab; empty without one.
std::string CommandTextKey(const SCommandInfo& info);
// The tooltip: the tooltip text, else the menu text without "&" and key.
std::string CommandTooltip(const SCommandInfo& info);

// A menu as a flat list: a popup begins with kPopup and its title and ends
// with kEnd; kSeparator is a line; kCommand an item of the command id.
struct SMenuEntry {
    enum EKind { kCommand, kSeparator, kPopup, kEnd };
    EKind kind = kCommand;
    int32_t nId = 0;
    // The popup's title (commands take their text from the command table).
    std::string strTitle;
};
// The menu of the id (128 or 155); empty for any other id.
const std::vector<SMenuEntry>& GetMenu(int32_t nMenuId);

struct SAccelerator {
    std::string strKey;
    int32_t nId = 0;
};
// The keyboard table of the id (128, 155 or 1727); empty for any other id.
const std::vector<SAccelerator>& GetAcceleratorTable(int32_t nTableId);
// The keys of the table that run the command, in table order.
std::vector<std::string> GetCommandKeys(int32_t nTableId, int32_t nId);

// The buttons of the toolbar of the id (300 or a group toolbar), in order,
// 0 for a separator; empty for any other id.
const std::vector<int32_t>& GetToolbarButtons(int32_t nToolbarId);
// Whether the button of the command has a drop-down menu beside it.
bool IsSplitButton(int32_t nId);
// The items of a split button's drop-down menu, in order; empty for a
// plain button.
const std::vector<int32_t>& GetSplitMenu(int32_t nId);
// The group toolbars of the processing panel, in no particular order.
const std::vector<int32_t>& GetGroupToolbarIds();
// The buttons a toolbar shows once loaded: its buttons less those the
// frame takes off (the navigator's "Show processed Image").
std::vector<int32_t> GetShownToolbarButtons(int32_t nToolbarId);
// The commands of the table that no menu (128, 155, 151), shown toolbar
// button, split-button menu or keyboard table reaches, ordered by id.
std::vector<int32_t> FindUnreachableCommands();

// Whether a key is written in the form above.
bool IsCanonicalKey(const std::string& strKey);
