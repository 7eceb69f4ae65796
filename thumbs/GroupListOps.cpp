/*
 * Carries out the edits of a list of rows that each own one item, along with the counts, the
 * serialisation and the path choices around them. Each selection-based edit first passes the
 * indices through CleanSelection, so later steps can rely on ascending, distinct, in-range rows.
 * Merging and grouping fill new groups through TakeIntoGroup, which flattens groups that already
 * have members. Edits report through an SGroupEdit: pulled-out items go to removed as owners, and
 * new rows go to created as pointers taken before ownership moves into rows. The counting
 * functions predict the totals of an add or a split without touching the rows.
 */
#include "thumbs/GroupListOps.h"

#include "thumbs/ThumbTexts.h"

#include <algorithm>
#include <typeinfo>
#include <unordered_set>

namespace {

// The selection sorted, without repeats and rows that do not exist.
std::vector<int> CleanSelection(const GroupRows& rows, std::vector<int> selected)
{
    const int nRows = static_cast<int>(rows.size());
    // Out-of-range indices go first, in their given order; for example {3, -1, 1, 3, 9} over 4
    // rows becomes {3, 1, 3}, then {1, 3, 3} after sorting and {1, 3} after unique.
    selected.erase(std::remove_if(selected.begin(), selected.end(), [nRows](int n) { return n < 0 || n >= nRows; }),
        selected.end());
    std::sort(selected.begin(), selected.end());
    // unique only drops adjacent repeats, so it relies on the sort above.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
}

// Puts an item into the group: a group with members hands them over and is
// handed back empty; anything else becomes a member.
void TakeIntoGroup(CThumbItemGroup& group, std::unique_ptr<CThumbItemGroup> pItem, SGroupEdit& edit)
{
    // Merging a group of 3 members with a single item gives one group of 4 members, and the
    // emptied group is handed back.
    if (pItem->HasMembers()) {
        for (auto& pMember : pItem->TakeMembers())
            group.AddMember(std::move(pMember));
        // The emptied group goes to removed so that the caller can unlist it before it is
        // destroyed.
        edit.removed.push_back(std::move(pItem));
    } else {
        group.AddMember(std::move(pItem));
    }
}

} // namespace

bool CanMergeRows(int nRows, int nSelected)
{
    // For example, (5, 2) and (5, 0) give true, while (5, 1) and (1, 0) give false.
    return nSelected >= 2 || (nSelected == 0 && nRows >= 2);
}

bool CanSplitRows(const GroupRows& rows, const std::vector<int>& selected)
{
    // Cleaning keeps each rows[nRow] access in range.
    for (int nRow : CleanSelection(rows, selected))
        if (rows[nRow]->HasMembers())
            return true;
    return false;
}

SGroupEdit MergeSelectedRows(GroupRows& rows, const std::vector<int>& selectedRows, const GroupFactory& create)
{
    SGroupEdit edit;
    const std::vector<int> selected = CleanSelection(rows, selectedRows);
    // With fewer than two distinct existing rows, the edit returns with bChanged false and the
    // rows untouched.
    if (selected.size() < 2)
        return edit;
    std::unique_ptr<CThumbItemGroup> pGroup = create();
    // Rows are taken in ascending order, so the members keep row order; the moved-from slots stay
    // in rows as empty pointers until they are erased below.
    for (int nRow : selected)
        TakeIntoGroup(*pGroup, std::move(rows[nRow]), edit);
    // Erasing from the highest index down keeps the lower indices valid; for example, selected {1,
    // 4} over 6 rows erases 4, then 1, leaving 4 rows.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        rows.erase(rows.begin() + *it);
    // This runs only after every member is in, so the group's information covers the whole set.
    pGroup->UpdateGroupInfo();
    // No erased row lay before the first selected one, so its index is still the right slot; in
    // the example the group goes in at 1, giving 5 rows.
    const int nAt = selected.front();
    // The raw pointer is read before the unique_ptr is moved into rows.
    edit.created.push_back(pGroup.get());
    rows.insert(rows.begin() + nAt, std::move(pGroup));
    edit.nScrollRow = nAt;
    edit.bChanged = true;
    return edit;
}

SGroupEdit GroupRowsBySize(GroupRows& rows, int nSize, const GroupFactory& create)
{
    SGroupEdit edit;
    if (rows.size() < 2)
        return edit;
    // Sizes below 2 are raised to 2, so each step makes a group of at least two.
    const size_t nStep = static_cast<size_t>(std::max(nSize, 2));
    GroupRows result;
    size_t i = 0;
    while (i < rows.size()) {
        const size_t nLeft = rows.size() - i;
        // With size 3, 7 rows give groups of rows 0-2 and 3-5, and row 6 stays a row; 8 rows would
        // end with a group of rows 6-7.
        if (nLeft == 1) {
            result.push_back(std::move(rows[i]));
            break;
        }
        const size_t nTake = std::min(nStep, nLeft);
        std::unique_ptr<CThumbItemGroup> pGroup = create();
        for (size_t k = 0; k < nTake; ++k)
            TakeIntoGroup(*pGroup, std::move(rows[i + k]), edit);
        pGroup->UpdateGroupInfo();
        edit.created.push_back(pGroup.get());
        result.push_back(std::move(pGroup));
        i += nTake;
    }
    // result replaces rows whole, and the old vector's moved-from slots go with it.
    rows = std::move(result);
    edit.nScrollRow = 0;
    edit.bChanged = true;
    return edit;
}

SGroupEdit SplitSelectedRows(GroupRows& rows, const std::vector<int>& selectedRows, const GroupFactory& create)
{
    SGroupEdit edit;
    const std::vector<int> selected = CleanSelection(rows, selectedRows);
    if (selected.empty())
        return edit;
    // Members already of the row class become rows themselves; others are
    // copied into a new row item.
    const std::unique_ptr<CThumbItemGroup> pProbe = create();
    // A throwaway item from create gives the dynamic type of a row item; comparing each member
    // against it decides whether that member can become a row as it is.
    const std::type_info& rowType = typeid(*pProbe);
    GroupRows result;
    size_t nNext = 0;
    for (size_t nRow = 0; nRow < rows.size(); ++nRow) {
        // Because selected is ascending, nNext walks it in step with nRow and no search is needed.
        const bool bSelected = nNext < selected.size() && selected[nNext] == static_cast<int>(nRow);
        if (bSelected)
            ++nNext;
        // Unselected rows, and selected rows without members, pass through in place.
        if (!bSelected || !rows[nRow]->HasMembers()) {
            result.push_back(std::move(rows[nRow]));
            continue;
        }
        std::unique_ptr<CThumbItemGroup> pGroup = std::move(rows[nRow]);
        for (auto& pMember : pGroup->TakeMembers()) {
            std::unique_ptr<CThumbItemGroup> pRow;
            if (typeid(*pMember) == rowType) {
                // A member of the row type is released and taken over directly, with no copy.
                pRow.reset(static_cast<CThumbItemGroup*>(pMember.release()));
            } else {
                // Otherwise the member's data goes into a fresh row item, and the member itself
                // stays in the list taken from the group.
                pRow = create();
                pRow->CopyFrom(*pMember);
            }
            edit.created.push_back(pRow.get());
            result.push_back(std::move(pRow));
        }
        // For example, a group of 3 members at row 2 becomes rows 2, 3 and 4, and the emptied
        // group is handed back in removed.
        edit.removed.push_back(std::move(pGroup));
    }
    rows = std::move(result);
    // Whatever was selected, split or not, ends deselected.
    edit.bChanged = true;
    return edit;
}

SGroupEdit MoveSelectedRows(GroupRows& rows, const std::vector<int>& selectedRows, int nTarget)
{
    SGroupEdit edit;
    const std::vector<int> selected = CleanSelection(rows, selectedRows);
    if (selected.empty())
        return edit;
    // With 6 rows, a target of -1 or 9 becomes 6, the end.
    if (nTarget < 0 || nTarget > static_cast<int>(rows.size()))
        nTarget = static_cast<int>(rows.size());
    GroupRows moving;
    // Rows are pulled from the highest index down, and each pulled row before the target lowers it
    // by one. For example, with 6 rows, selection {1, 3} and target 5, taking row 3 gives target 4
    // and taking row 1 gives target 3. Rows 0, 2, 4, 5 then become 0, 2, 4, 1, 3, 5.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        moving.push_back(std::move(rows[*it]));
        rows.erase(rows.begin() + *it);
        if (*it < nTarget)
            --nTarget;
    }
    // moving was filled back to front, so reversing it restores row order.
    std::reverse(moving.begin(), moving.end());
    for (size_t i = 0; i < moving.size(); ++i) {
        rows.insert(rows.begin() + nTarget + static_cast<int>(i), std::move(moving[i]));
        // The inserted rows are consecutive, so selected comes out ascending: [3, 4] in the
        // example.
        edit.selected.push_back(nTarget + static_cast<int>(i));
    }
    edit.nScrollRow = edit.selected.back();
    edit.bChanged = true;
    return edit;
}

SGroupEdit RemoveSelectedRows(GroupRows& rows, const std::vector<int>& selectedRows)
{
    SGroupEdit edit;
    const std::vector<int> selected = CleanSelection(rows, selectedRows);
    // Erasing descends for valid indices; the reverse below puts removed back into ascending row
    // order.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        edit.removed.push_back(std::move(rows[*it]));
        rows.erase(rows.begin() + *it);
    }
    std::reverse(edit.removed.begin(), edit.removed.end());
    // An empty selection, or one with only out-of-range indices, reports no change.
    edit.bChanged = !selected.empty();
    return edit;
}

SGroupEdit InsertRows(GroupRows& rows, int nIndex, std::vector<std::unique_ptr<CThumbItemGroup>> items)
{
    SGroupEdit edit;
    if (items.empty())
        return edit;
    if (nIndex < 0 || nIndex > static_cast<int>(rows.size()))
        nIndex = static_cast<int>(rows.size());
    for (size_t i = 0; i < items.size(); ++i) {
        edit.created.push_back(items[i].get());
        rows.insert(rows.begin() + nIndex + static_cast<int>(i), std::move(items[i]));
    }
    // For example, 3 rows with nIndex -1 and two items place them at 3 and 4, and row 4 is
    // scrolled into view.
    edit.nScrollRow = nIndex + static_cast<int>(items.size()) - 1;
    edit.bChanged = true;
    return edit;
}

uint64_t CountItemFiles(const CThumbItemGroup& item)
{
    // A 4-member group and a single file count as 2 items and 5 files.
    return item.HasMembers() ? item.GetMembers().size() : 1;
}

SRowCount CountItems(const std::vector<std::unique_ptr<CThumbItemGroup>>& items)
{
    SRowCount count;
    count.nItems = items.size();
    for (const auto& pItem : items)
        count.nFiles += CountItemFiles(*pItem);
    return count;
}

SRowCount CountRowsAfterAdd(const GroupRows& rows, const std::vector<int>& leaving, const SRowCount& added)
{
    SRowCount count = CountItems(rows);
    // Each cleaned leaving row subtracts one item and its files, so a row listed twice, or one out
    // of range, is not subtracted again.
    for (int nRow : CleanSelection(rows, leaving)) {
        --count.nItems;
        count.nFiles -= CountItemFiles(*rows[static_cast<size_t>(nRow)]);
    }
    count.nItems += added.nItems;
    count.nFiles += added.nFiles;
    return count;
}

SRowCount CountRowsAfterSplit(const GroupRows& rows, const std::vector<int>& selected)
{
    // A split group leaves one row and gives one row per member; the files
    // stay the same.
    SRowCount count = CountItems(rows);
    for (int nRow : CleanSelection(rows, selected)) {
        const CThumbItemGroup& item = *rows[static_cast<size_t>(nRow)];
        if (item.HasMembers())
            count.nItems += item.GetMembers().size() - 1;
    }
    return count;
}

void WriteGroupList(Archive& ar, const GroupRows& rows)
{
    // The u32 count comes first, as ReadGroupList expects.
    ar << static_cast<uint32_t>(rows.size());
    for (const auto& pItem : rows)
        pItem->Serialize(ar);
}

bool ReadGroupList(Archive& ar, GroupRows& rows, const GroupFactory& create)
{
    uint32_t nCount = 0;
    if (!ar.Read(nCount))
        return false;
    // Every record holds at least its member count and a one-byte path.
    if (!ar.CheckCount(nCount, 5))
        return false;
    // Items are built in a local list, so a failure partway returns with rows untouched and the
    // partial items freed along with read.
    GroupRows read;
    for (uint32_t i = 0; i < nCount; ++i) {
        std::unique_ptr<CThumbItemGroup> pItem = create();
        pItem->Serialize(ar);
        // The stream is checked after each record, so reading stops at the first bad one.
        if (!ar.IsOk())
            return false;
        read.push_back(std::move(pItem));
    }
    rows = std::move(read);
    return true;
}

SPathsToAdd ChoosePathsToAdd(const std::vector<std::string>& rowPaths, const std::vector<std::string>& paths,
    bool bReport, const std::function<bool(const std::string&)>& isRegularFile)
{
    // Sets of the paths, so that a large project and a long list of files
    // meet in linear time.
    SPathsToAdd result;
    const std::unordered_set<std::string> given(paths.begin(), paths.end());
    std::unordered_set<std::string> duplicates;
    // nDuplicates counts rows and duplicates lists each path once; for example, rowPaths {a, b, a}
    // and paths {a, c} give 2 and {a}.
    for (const auto& strRow : rowPaths) {
        if (given.count(strRow) == 0)
            continue;
        ++result.nDuplicates;
        if (duplicates.insert(strRow).second)
            result.duplicates.push_back(strRow);
    }
    for (const auto& strPath : paths) {
        // Without bReport, a is skipped here and c is kept only if it tests as a regular file;
        // repeats within paths are not merged.
        if (!bReport && duplicates.count(strPath) != 0)
            continue;
        // When a test is supplied, it stands in for the filesystem check.
        const bool bFile = isRegularFile ? isRegularFile(strPath) : CThumbItemFile::IsRegularFile(strPath);
        if (bFile)
            result.paths.push_back(strPath);
    }
    return result;
}

std::string DuplicatesText(int nDuplicates, const std::vector<std::string>& paths)
{
    std::string strText = IsThumbBrowserBuild() ? "Duplicates found (" : "Duplicates (";
    // For example, 2 and {x, y} give "Duplicates (2)\n\nx\ny" outside the browser's build.
    strText += std::to_string(nDuplicates) + ")\n\n";
    for (size_t i = 0; i < paths.size(); ++i) {
        // The newline goes only between paths, so there is none at the end.
        if (i > 0)
            strText += '\n';
        strText += paths[i];
    }
    return strText;
}
