#pragma once
// The edits of a project's list of file and group rows, apart from the
// widgets: merging the selected rows into one group, grouping all rows by a
// size, splitting groups, moving the selected rows, inserting rows and
// choosing which of a list of paths to add. The rows own their items in
// display order; a selection is a list of row indices (any order; each
// edit sorts it). Items an edit takes out of the rows are handed back
// (SGroupEdit::removed) so that the caller can take them off its own lists
// before they are deleted.

#include "thumbs/CThumbItemGroup.h"

#include "platform/Archive.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using GroupRows = std::vector<std::unique_ptr<CThumbItemGroup>>;
// Makes a new row item (the control's CreateItem).
using GroupFactory = std::function<std::unique_ptr<CThumbItemGroup>()>;

struct SGroupEdit {
    // Whether the rows changed.
    bool bChanged = false;
    // Items taken out of the rows (merged away, removed, split): the caller
    // unlists them, then lets them go.
    std::vector<std::unique_ptr<CThumbItemGroup>> removed;
    // Items new to the rows, in row order.
    std::vector<CThumbItemGroup*> created;
    // The selection after the edit, ascending.
    std::vector<int> selected;
    // The row to scroll into view, -1 for none.
    int nScrollRow = -1;
};

// Merge is offered with two or more selected rows, or with none selected
// and two or more rows.
bool CanMergeRows(int nRows, int nSelected);
// Whether a selected row is a group with members.
bool CanSplitRows(const GroupRows& rows, const std::vector<int>& selected);

// One new group (from create) takes the selected rows in row order: a group
// with members hands over its members (and leaves the rows), any other item
// becomes a member itself. The group takes the place of the first selected
// row. Fewer than two selected rows change nothing.
SGroupEdit MergeSelectedRows(GroupRows& rows, const std::vector<int>& selected, const GroupFactory& create);
// Walks the rows in steps of nSize (2 or more): the rows of each step go
// into a new group as in MergeSelectedRows, except that a last step of one
// row leaves that row as it is. Nothing is selected afterwards.
SGroupEdit GroupRowsBySize(GroupRows& rows, int nSize, const GroupFactory& create);
// Every selected group with members is replaced by its members, one row
// each at its place (not selected); a member that is not already a row item
// is copied into one made by create. Selected rows without members are only
// deselected.
SGroupEdit SplitSelectedRows(GroupRows& rows, const std::vector<int>& selected, const GroupFactory& create);
// Takes the selected rows out (a row before the target lowers the target by
// one) and inserts them, in their order, at the target; they stay selected.
// A target of -1 or beyond the end moves them to the end.
SGroupEdit MoveSelectedRows(GroupRows& rows, const std::vector<int>& selected, int nTarget);
// Takes the selected rows out of the list.
SGroupEdit RemoveSelectedRows(GroupRows& rows, const std::vector<int>& selected);
// Inserts items at the index (-1 or beyond the end: at the end).
SGroupEdit InsertRows(GroupRows& rows, int nIndex, std::vector<std::unique_ptr<CThumbItemGroup>> items);

// The size of a list of rows as a list with limits counts it: its items,
// and the files they hold (a group each of its members, any other item its
// own file, as the item list stores them).
struct SRowCount {
    uint64_t nItems = 0;
    uint64_t nFiles = 0;
};
uint64_t CountItemFiles(const CThumbItemGroup& item);
// The rows without those in leaving (row indices; repeats and rows that do
// not exist ignored), then with what is added.
SRowCount CountRowsAfterAdd(const GroupRows& rows, const std::vector<int>& leaving, const SRowCount& added);
SRowCount CountItems(const std::vector<std::unique_ptr<CThumbItemGroup>>& items);
// The rows after SplitSelectedRows with this selection.
SRowCount CountRowsAfterSplit(const GroupRows& rows, const std::vector<int>& selected);

// The item list of the thumbnail-group format: a u32 item count, then each
// item's record in row order.
void WriteGroupList(Archive& ar, const GroupRows& rows);
// Reads a list into rows (items from create). The count is checked against
// the bytes left before anything is read for it. False, with rows
// unchanged, when the list cannot be read whole.
bool ReadGroupList(Archive& ar, GroupRows& rows, const GroupFactory& create);

// Which of a list of paths to add to rows showing rowPaths.
struct SPathsToAdd {
    // The paths to add, in the given order: regular files only (folders and
    // missing files are left out).
    std::vector<std::string> paths;
    // Rows whose path is among the given paths.
    int nDuplicates = 0;
    // Those paths, each once, in row order.
    std::vector<std::string> duplicates;
};
// With bReport the duplicates stay in the list (the caller reports them);
// without it they are dropped. isRegularFile decides which paths are files
// (CThumbItemFile::IsRegularFile when empty).
SPathsToAdd ChoosePathsToAdd(const std::vector<std::string>& rowPaths, const std::vector<std::string>& paths,
    bool bReport, const std::function<bool(const std::string&)>& isRegularFile = {});
// The notification about duplicates: "Duplicates (%d)\n\n%s" with the paths
// one a line ("Duplicates found (%d)..." in the browser's build).
std::string DuplicatesText(int nDuplicates, const std::vector<std::string>& paths);
