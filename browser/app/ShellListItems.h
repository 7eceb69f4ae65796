#pragma once
// The rows of the browser's file list, apart from the widget: reading a
// folder (folders, files and hidden entries), the four columns and their
// texts, the comparisons behind each column's sort, the folder watch's
// changes applied row by row, and which paths each file command takes.

#include "thumbs/FolderWatcher.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

enum EShellColumn : int32_t {
    SHELL_COLUMN_NAME = 0,
    SHELL_COLUMN_SIZE = 1,
    SHELL_COLUMN_TYPE = 2,
    SHELL_COLUMN_MODIFIED = 3,
    SHELL_COLUMN_COUNT = 4,
};

// One row: an entry of the shown folder.
struct SShellListItem {
    std::string strName;
    // Full path; empty for an entry that has none (nothing is done with it).
    std::string strPath;
    // The desktop's name of the entry's type ("JPEG image", "Folder").
    std::string strType;
    bool bFolder = false;
    // Size and modification time (seconds since 1970); valid with bStatus.
    uint64_t nSize = 0;
    int64_t nModified = 0;
    bool bStatus = false;
};

// Reads an entry of a folder; false when it is not there.
bool ReadShellListItem(const std::string& strFolder, const std::string& strName, SShellListItem& item);
// Every entry of a folder (hidden ones too) in the order the folder lists
// them; empty when the folder cannot be read or pStop was set meanwhile.
std::vector<SShellListItem> ReadShellFolder(const std::string& strFolder, const std::atomic<bool>* pStop = nullptr);
// Whether the folder holds more than nCount entries (reads no further).
bool HasMoreEntriesThan(const std::string& strFolder, size_t nCount);

// The text of a column: the name, the size (empty for folders), the type,
// the modification time in the locale's short form.
std::string ShellColumnText(const SShellListItem& item, int32_t nColumn);

// The order of a column, as a sort compares two rows (below 0: a first):
// - Name: folders before files, then by name as people read it (without
//   regard to case, runs of digits by their value);
// - Size: a folder before anything (two folders are equal), else the
//   smaller size first;
// - Type: the type names without regard to case; equal when either is
//   unknown;
// - Modified: the earlier time first.
int CompareShellItems(const SShellListItem& a, const SShellListItem& b, int32_t nColumn);

struct SShellSort;
// The rows of a folder in the sort (each row's sort key read once): what a
// read away from the window thread hands to CShellListItems::SetRows.
std::vector<std::unique_ptr<SShellListItem>> ReadSortedShellFolder(
    const std::string& strFolder, const SShellSort& sort, const std::atomic<bool>* pStop = nullptr);

// The sort of the list as the settings keep it: magnitude - 1 is the
// column, the sign the direction (positive ascending); 0 is unsorted.
struct SShellSort {
    int32_t nColumn = -1;
    bool bAscending = true;
};
SShellSort ShellSortFromSetting(int32_t nSortList);
int32_t ShellSortToSetting(const SShellSort& sort);
// A click on a column's header: the same column flips its direction, another
// one sorts ascending.
SShellSort ShellSortAfterClick(const SShellSort& sort, int32_t nColumn);

// Whether a file command applies, and the paths it takes, from the rows.
struct SShellRow {
    std::string strPath;
    bool bSelected = false;
    bool bFolder = false;
};
// "Add to project" and "Copy": with a selection, every selected row has a
// path and none is a folder; without one, the list has rows.
bool CanAddShellRows(const std::vector<SShellRow>& rows);
// "Add to project": the selected paths (none at all when one has no path),
// or with nothing selected every file's path and no folder.
std::vector<std::string> ShellPathsToAdd(const std::vector<SShellRow>& rows);
// "Edit", "Copy" and dragging: the selected paths; none at all when one has
// no path.
std::vector<std::string> ShellSelectedPaths(const std::vector<SShellRow>& rows);
// "Delete": the selected paths, skipping rows without one.
std::vector<std::string> ShellPathsToDelete(const std::vector<SShellRow>& rows);
// "Preview": exactly one row selected and it is a file.
bool CanPreviewShellRows(const std::vector<SShellRow>& rows);

// Learns of each change of the rows as it is made, so that a view can keep
// its selection and current row.
class IShellListObserver {
public:
    virtual ~IShellListObserver() = default;
    virtual void BeginInsertRow(int nRow) = 0;
    virtual void EndInsertRow() = 0;
    virtual void BeginRemoveRow(int nRow) = 0;
    virtual void EndRemoveRow() = 0;
    virtual void RowChanged(int nRow) = 0;
};

// The rows of one folder.
class CShellListItems {
public:
    // Reads the folder afresh (the rows of a folder that cannot be read are
    // none) and sorts them by the current sort.
    void SetFolder(const std::string& strFolder);
    // The rows of a folder read elsewhere, in the sort they were read in;
    // sorted again when the current sort differs.
    void SetRows(
        const std::string& strFolder, std::vector<std::unique_ptr<SShellListItem>> rows, const SShellSort& sortOfRows);
    // Takes the rows (and their index) of a list made elsewhere, such as on
    // a thread that read the folder; sorted again when the current sort
    // differs from the other list's.
    void TakeRows(CShellListItems&& other);
    void Clear();
    const std::string& GetFolder() const { return m_strFolder; }

    int RowCount() const { return static_cast<int>(m_items.size()); }
    const SShellListItem& Item(int nRow) const { return *m_items[static_cast<size_t>(nRow)]; }
    // The row of a full path (exact comparison), or -1.
    int FindPath(const std::string& strPath) const;
    // The row of a name in the folder, or -1; constant time, whatever the
    // number of rows.
    int RowOfName(const std::string& strName) const;
    // Name lookups so far (what a change costs, for the tests).
    uint64_t Lookups() const { return m_nLookups; }

    // Sorts the rows (stable: rows that compare equal keep their order).
    // The permutation, when asked for, gives each new row's old row.
    void Sort(const SShellSort& sort, std::vector<int>* pOldRows = nullptr);
    const SShellSort& GetSort() const { return m_sort; }

    // A renamed entry: the row takes the new name, path, type and status in
    // place. False when the row does not exist or the new entry cannot be
    // read.
    bool RenameRow(int nRow, const std::string& strNewName);

    // The folder watch's changes, in order, each found by its exact path:
    // an addition reads the entry and appends it (an entry that cannot be
    // read is left out); a removal deletes the row; a change reads the
    // entry again; a rename gives the row the new name in place. Records
    // of names without a row change nothing. Nothing happens without a
    // folder. A path has one row at most: an addition of a path that has a
    // row, or a rename onto one (a file replaced through a temporary),
    // reads that row again and the renamed row goes; so a change applied
    // twice, or after the folder was read again, adds no row. Each change
    // costs the same whatever the number of rows; the removed rows go at
    // the end of the batch, from the last one up.
    void ApplyWatchActions(const std::vector<SWatchAction>& actions, IShellListObserver* pObserver = nullptr);

private:
    void Renumber(size_t nFrom);

    std::string m_strFolder;
    std::vector<std::unique_ptr<SShellListItem>> m_items;
    // The rows by name and the row of each, in step with m_items.
    std::unordered_map<std::string, SShellListItem*> m_byName;
    std::unordered_map<const SShellListItem*, int> m_rowOf;
    mutable uint64_t m_nLookups = 0;
    SShellSort m_sort;
};
