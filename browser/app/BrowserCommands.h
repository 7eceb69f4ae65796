#pragma once
// The browser's command ids and the states behind its sort, filter and
// size commands, decided apart from the windows that show them.

#include "browser/app/CExplorerSettings.h"

#include <cstdint>

enum : int32_t {
    ID_FAVOURITES_PANE = 181,
    ID_TREE_PANE = 182,
    ID_OPEN_CURRENT_FOLDER = 358,
    ID_FOLDER_PARENT = 32771,
    ID_SORT_FILES = 32772,
    ID_THUMB_SIZE = 32774,
    ID_SHOW_EXIF = 32775,
    ID_REFRESH = 32776,
    ID_SORT_NAME = 32777, // to ID_SORT_ISO: keys 1 to 9
    ID_SORT_ISO = 32785,
    ID_SORT_ASCENDING = 32786,
    ID_FILTER_FILES = 32787,
    ID_FAVOURITE_FIRST = 32820, // to ID_FAVOURITE_LAST: the favourites in panel order
    ID_FAVOURITE_LAST = 32850,
    ID_ADD_FAVOURITE = 32851,
    ID_REMOVE_FAVOURITE = 32852,
    ID_EDIT_FILES = 32867,
    ID_EDIT_PROJECT = 32868,
    ID_PREVIEW = 32881,
    ID_ADD_TO_PROJECT = 32882,
    ID_TECHNICAL_ASSISTANCE = 32899,
    ID_RUN_EDITOR = 32900,
    ID_DELETE_FILES = 32902,
    ID_RENAME = 32907,
    ID_FIND_BOX = 32912,
    ID_FIND = 32913,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_EDIT_COPY = 57634,
    ID_EDIT_SELECT_ALL = 57642,
    ID_HELP_FINDER = 57667, // "Help Topic"
    ID_HELP = 57670, // F1
    ID_NEXT_PANE = 57680, // F6
    ID_PREV_PANE = 57681, // Shift+F6
};

// Which of the two file views has the keyboard focus.
enum class EFileFocus { None, ThumbView, ShellList };

// What has the keyboard focus, as the file commands see it.
enum class EFocusPlace {
    ThumbView,
    ShellList,
    // The menu bar while it is worked from the keyboard (Alt, or a menu's
    // letter), or a popup (a menu, a box's drop-down list): they take the
    // focus on the way to a command and give it back.
    Passing,
    // Anything else, or nothing.
    Elsewhere,
};

// The file view the file commands go to as the focus moves: the view that
// has the focus; while a passing place has it, the view that had it before,
// so that a menu opened from the keyboard offers what that view offers,
// as one opened with the mouse does; no view otherwise.
class CFileFocus {
public:
    // The focus moved to the place.
    void OnFocusMoved(EFocusPlace place) { m_focus = Resolve(place); }
    // The file view while the focus is at the place.
    EFileFocus Resolve(EFocusPlace place) const;

private:
    EFileFocus m_focus = EFileFocus::None;
};
// Where a command goes.
enum class ECommandTarget { ThumbView, ShellList, Frame };

// Refresh always goes to the thumbnail view; the file commands (edit,
// preview, add to project, delete, rename, copy, select all) go to the file
// view that has the focus; everything else, and those without a focused
// view, go the frame's way.
ECommandTarget RouteCommand(int32_t nId, EFileFocus focus);

// The thumbnail view's sort, filter, size and EXIF commands over the
// settings they change, with the marks the menus and buttons show.
class CThumbViewCommands {
public:
    explicit CThumbViewCommands(CExplorerSettings& settings)
        : m_settings(settings)
    {
    }

    // "Sort files" and "Ascending": the direction flips.
    void OnSortFiles() { m_settings.nSortThumb = -m_settings.nSortThumb; }
    // A sort key command: the key, keeping the direction (a descending sort
    // stays descending).
    void OnSortKey(int32_t nId);
    bool IsAscending() const { return m_settings.nSortThumb >= 0; }
    bool IsSortKeyChecked(int32_t nId) const;

    // "Filter files" and "All Files": from "All Files" back to the filter
    // used before, from any other filter to "All Files".
    void OnFilterFiles();
    // One of the filters after "All Files".
    void OnFilter(int32_t nId);
    bool IsFilterButtonChecked() const { return m_settings.nFilter != ID_FILTER_ALL_FILES; }
    bool IsFilterChecked(int32_t nId) const { return m_settings.nFilter == nId; }

    // The size slider; false when the step is the current one. Steps off the
    // slider are brought onto it.
    bool OnThumbSize(int32_t nStep);
    int32_t GetThumbPixels() const { return CExplorerSettings::ThumbPixelsOf(m_settings.nThumbSize); }

    void OnShowExif() { m_settings.bShowEXIF = !m_settings.bShowEXIF; }

    // The sort, filter and size commands apply to the thumbnail view only:
    // they are disabled while the file list's tab is shown.
    static bool IsEnabledOnListTab(int32_t nId);

private:
    CExplorerSettings& m_settings;
};
