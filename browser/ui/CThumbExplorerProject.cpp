/*
 * Adds change reporting and the project's rules to the thumbnail group control. Inherited edits
 * run through Reported, which compares the rows' item pointers before and after the edit and emits
 * ItemsChanged only when they differ. RemoveItems and RewriteRows change rows themselves and emit
 * when something changed. A path rewrite keeps every item pointer the same, so it cannot go
 * through Reported. OnEndLabelEdit renames the file on disk first and then points the row at the
 * new path through RewriteRows. AcceptRowCount refuses adds and splits past the project limits.
 */
#include "browser/ui/CThumbExplorerProject.h"

#include "common/ColorRef.h"
#include "common/PathStrings.h"
#include "thumbs/ui/CThumbLoadLists.h"
#include "thumbs/ui/CThumbPreviews.h"
#include "thumbs/ui/ThumbFileOps.h"

#include <algorithm>

CThumbExplorerProject::CThumbExplorerProject(QWidget* pParent)
    : CThumbGroupCtrl(pParent)
{
    setObjectName(QStringLiteral("ProjectCtrl14"));
    // A darker ground than the folder's thumbnails, so the two lists read apart.
    for (QWidget* pWidget : { static_cast<QWidget*>(this), viewport() }) {
        QPalette palette = pWidget->palette();
        palette.setColor(QPalette::Base, ColorFromRef(kBackColor));
        palette.setColor(QPalette::Window, ColorFromRef(kBackColor));
        pWidget->setPalette(palette);
    }
    SetStatusText(QString::fromLatin1(kEmptyText));
    // A project can hold a hundred thousand rows: they are laid out a batch
    // at a time between the window's other events.
    setLayoutMode(QListView::Batched);
    setBatchSize(kLayoutBatchRows);
    SetThumbSize(kDefaultThumbSize, true);
}

CThumbExplorerProject::~CThumbExplorerProject()
{
    // Loaders are stopped before the rows they work on are destroyed with the control.
    StopLoaders(true);
}

// Pointers only: removals, inserts, reorders and replacements change this list, but a path changed
// inside an item does not.
std::vector<const CThumbItem*> CThumbExplorerProject::RowIdentities() const
{
    std::vector<const CThumbItem*> items;
    items.reserve(m_rows.size());
    for (const auto& pItem : m_rows)
        items.push_back(pItem.get());
    return items;
}

template <typename Edit> auto CThumbExplorerProject::Reported(Edit edit)
{
    const std::vector<const CThumbItem*> before = RowIdentities();
    // The return type decides the branch. A void edit such as RemoveSelected returns nothing, and
    // AddFiles passes its bool back.
    if constexpr (std::is_void_v<decltype(edit())>) {
        edit();
        // The signal follows the rows, not the edit's claim: a removal with nothing selected
        // leaves the list equal and emits nothing.
        if (RowIdentities() != before)
            emit ItemsChanged();
    } else {
        auto result = edit();
        if (RowIdentities() != before)
            emit ItemsChanged();
        return result;
    }
}

bool CThumbExplorerProject::ActivateSelection()
{
    // Without a selection no activation is asked for.
    if (GetSelectedRows().empty())
        return false;
    emit ActivateRequested();
    return true;
}

void CThumbExplorerProject::RemoveSelected()
{
    Reported([this] { CThumbGroupCtrl::RemoveSelected(); });
}

void CThumbExplorerProject::RemoveAll()
{
    Reported([this] { CThumbGroupCtrl::RemoveAll(); });
}

void CThumbExplorerProject::SplitGroups()
{
    Reported([this] { CThumbGroupCtrl::SplitGroups(); });
}

void CThumbExplorerProject::MergeSelected()
{
    Reported([this] { CThumbGroupCtrl::MergeSelected(); });
}

bool CThumbExplorerProject::AddFiles(int nIndex, const std::vector<std::string>& paths, bool bReport)
{
    return Reported([&] { return CThumbGroupCtrl::AddFiles(nIndex, paths, bReport); });
}

bool CThumbExplorerProject::DropFiles(const QMimeData* pData, int nIndex, bool bReport)
{
    return Reported([&] { return CThumbGroupCtrl::DropFiles(pData, nIndex, bReport); });
}

bool CThumbExplorerProject::AcceptRowCount(const SRowCount& after)
{
    if (IsWithinProjectLimits(after))
        return true;
    Notify(QString::fromStdString(ProjectLimitText(after)));
    return false;
}

bool CThumbExplorerProject::RemoveItems(
    const std::vector<const CThumbItemGroup*>& items, const std::vector<std::vector<std::string>>& paths)
{
    const SGroupEdit edit = EditRows([&](GroupRows& rows) {
        std::vector<int> found;
        // Each item takes the first row holding the same pointer and, when paths are given for
        // that item, the same paths. A freed item whose address was reused by another item then
        // does not match. Items past the end of paths are matched by pointer alone.
        for (size_t i = 0; i < items.size(); ++i) {
            for (size_t nRow = 0; nRow < rows.size(); ++nRow) {
                if (rows[nRow].get() == items[i] && (i >= paths.size() || rows[nRow]->GetFilePaths() == paths[i])) {
                    found.push_back(static_cast<int>(nRow));
                    break;
                }
            }
        }
        if (found.empty())
            return SGroupEdit();
        // The selection of the rows that stay is kept.
        std::vector<int> keep;
        // Each kept selected row moves up by the number of removed rows before it. For example,
        // selected 5 with rows {1, 3} removed becomes 3, and a selected row that is itself removed
        // is dropped.
        for (int nRow : GetSelectedRows())
            if (std::find(found.begin(), found.end(), nRow) == found.end())
                keep.push_back(nRow - static_cast<int>(std::count_if(found.begin(), found.end(), [nRow](int nGone) {
                    return nGone < nRow;
                })));
        // The found rows are removed, not the view's selection, and the selection is replaced by
        // the shifted rows.
        SGroupEdit result = RemoveSelectedRows(rows, found);
        result.selected = keep;
        return result;
    });
    if (edit.bChanged)
        emit ItemsChanged();
    return edit.bChanged;
}

bool CThumbExplorerProject::RewriteRows(const std::vector<int>& rows, const PathRewrite& rewrite)
{
    if (GetToolTip() != nullptr)
        GetToolTip()->hide();
    // Loaders stop before the lists are locked, so no worker is loading an item while its paths
    // are rewritten. Painting stays off until the rewrite is done.
    StopPreviewLoader();
    StopLoaders(false);
    setUpdatesEnabled(false);
    bool bChanged = false;
    {
        // The items and the three load lists are locked together, so a row and its place in the
        // queues change at once.
        CMultiLock lock({ &m_allItemsLock, &m_lists.queueLock, &m_lists.finishedLock, &m_lists.inProgressLock });
        lock.Lock();
        for (size_t nRow = 0; nRow < m_rows.size(); ++nRow) {
            // An empty list means every row. Otherwise only listed rows are rewritten.
            if (!rows.empty() && std::find(rows.begin(), rows.end(), static_cast<int>(nRow)) == rows.end())
                continue;
            CThumbItemGroup& item = *m_rows[nRow];
            if (RewriteItemPaths(item, rewrite, CThumbItemGroup::GetIconList())) {
                bChanged = true;
                // The changed item leaves the list it was in and goes to the head of the queue, so
                // its thumbnail is loaded again before the others.
                m_lists.RemoveLocked(&item);
                m_lists.QueueAtHeadLocked(&item);
            }
        }
    }
    setUpdatesEnabled(true);
    viewport()->update();
    StartLoaders();
    // Reported would see the same pointers here, so the change is reported directly.
    if (bChanged)
        emit ItemsChanged();
    return bChanged;
}

bool CThumbExplorerProject::IsFileRow(int nRow) const
{
    const CThumbItemGroup* pItem = GetRowItem(nRow);
    // An item with members is a bracket group, not one file.
    return pItem != nullptr && !pItem->HasMembers();
}

bool CThumbExplorerProject::StartRename()
{
    const std::vector<int> selected = GetSelectedRows();
    // Only exactly one selected row that holds a single file can be renamed.
    if (selected.size() != 1 || !IsFileRow(selected[0]))
        return false;
    const QModelIndex index = GetModel()->index(selected[0]);
    setCurrentIndex(index);
    edit(index);
    // edit can fail to open an editor, so the view's state tells whether editing began.
    return state() == EditingState;
}

bool CThumbExplorerProject::OnEndLabelEdit(int nRow, const QString& strText)
{
    if (!IsFileRow(nRow))
        return false;
    const std::string strOld = GetRowItem(nRow)->GetPath();
    const std::string strNewName = PathFromQString(strText);
    // The file is renamed on disk first. On a refusal the row is untouched, and false keeps the
    // old label.
    const SRenameOutcome outcome = RenameInFolder(strOld, strNewName);
    if (outcome.result != ERenameResult::Renamed) {
        ReportRenameFailure(this, RenameFailureText(strOld, strNewName, outcome));
        return false;
    }
    const std::string strNew = outcome.strNewPath;
    // No folder watch follows the project's files: the row takes the new
    // path itself (and the project counts as changed).
    RewriteRows({ nRow }, [strOld, strNew](const std::string& strPath) -> std::optional<std::string> {
        if (strPath == strOld)
            return strNew;
        return std::nullopt;
    });
    return true;
}
