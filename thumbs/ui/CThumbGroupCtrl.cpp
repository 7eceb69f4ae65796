/*
 * Holds the project row list's edits, filling, loading and input, all working on m_rows, which
 * owns the group items the model only points at. Each edit (remove, split, merge, move, paste)
 * goes through EditRows: stop the loaders, hold the four list locks while a GroupListOps function
 * changes m_rows, drop rows that left from the work lists, queue new ones, then rebuild the model
 * with ShowRows and restart the loaders. ReplaceRows refills from an archive or copies, restores
 * pictures from m_cache and keeps the selection on the same files. LoadItem runs for each queued
 * item, consulting and feeding the cache. m_bDragFromHere separates a drag of the rows themselves,
 * which moves them, from files dropped from elsewhere, which are added.
 */
#include "thumbs/ui/CThumbGroupCtrl.h"

#include "thumbs/ThumbTexts.h"
#include "thumbs/ui/CDlgMerge.h"
#include "thumbs/ui/ThumbFileOps.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <unordered_set>

CThumbGroupCtrl::CThumbGroupCtrl(QWidget* pParent)
    : CThumbCtrl(pParent)
    , m_pIcons(CThumbItemGroup::GetIconList())
{
    AcceptFileDragAndDrop();
}

CThumbGroupCtrl::~CThumbGroupCtrl()
{
    // The loaders and the preview loader stop before the thumbs are deleted, so no thread is still
    // loading an item that goes.
    StopLoaders(true);
    StopPreviewLoader();
    DeleteAllThumbs();
}

std::unique_ptr<CThumbItem> CThumbGroupCtrl::CreateItem()
{
    return std::make_unique<CThumbItemGroup>();
}

std::unique_ptr<CThumbItemGroup> CThumbGroupCtrl::CreateGroupItem()
{
    std::unique_ptr<CThumbItem> pItem = CreateItem();
    // CreateItem is virtual and a derived control may return another class; the cast checks it,
    // and release hands the same object to the new unique_ptr without a double delete.
    if (auto* pGroup = dynamic_cast<CThumbItemGroup*>(pItem.get())) {
        pItem.release();
        return std::unique_ptr<CThumbItemGroup>(pGroup);
    }
    // A non-group item from CreateItem is destroyed with pItem here, and a plain group takes its
    // place.
    return std::make_unique<CThumbItemGroup>();
}

CThumbItemGroup* CThumbGroupCtrl::GetRowItem(int nRow) const
{
    // Relies on every model item being a CThumbItemGroup, as all rows come from m_rows.
    return static_cast<CThumbItemGroup*>(GetItem(nRow));
}

void CThumbGroupCtrl::SetSelectedRows(const std::vector<int>& rows)
{
    QItemSelectionModel* pSelection = selectionModel();
    pSelection->clearSelection();
    // One QItemSelection is built and selected in one call; rows out of range are skipped, so {5,
    // 2, 99} on 10 rows selects 5 and 2 and makes 5 current.
    QItemSelection selection;
    for (int nRow : rows) {
        if (nRow < 0 || nRow >= GetRowCount())
            continue;
        const QModelIndex index = GetModel()->index(nRow);
        selection.select(index, index);
    }
    pSelection->select(selection, QItemSelectionModel::Select);
    if (!rows.empty() && rows.front() >= 0 && rows.front() < GetRowCount())
        pSelection->setCurrentIndex(GetModel()->index(rows.front()), QItemSelectionModel::NoUpdate);
}

std::vector<std::string> CThumbGroupCtrl::GetSelectedPaths() const
{
    std::vector<std::string> paths;
    for (int nRow : GetSelectedRows()) {
        if (CThumbItemGroup* pItem = GetRowItem(nRow)) {
            for (auto& strPath : pItem->GetFilePaths())
                paths.push_back(std::move(strPath));
        }
    }
    return paths;
}

void CThumbGroupCtrl::Notify(const QString& strText)
{
    if (m_notify)
        m_notify(*this, strText);
}

// ------------------------------------------------------------ row edits

void CThumbGroupCtrl::ShowRows(const std::vector<int>& selected, int nScrollRow)
{
    std::vector<CThumbItem*> items;
    items.reserve(m_rows.size());
    for (auto& pItem : m_rows)
        items.push_back(pItem.get());
    // The model gets raw pointers and is rebuilt from scratch; the items stay owned by m_rows.
    GetModel()->Clear();
    GetModel()->AppendItems(items);
    SetSelectedRows(selected);
    // A negative nScrollRow, as ReplaceRows passes, leaves the scroll position alone.
    if (nScrollRow >= 0 && nScrollRow < GetRowCount())
        scrollTo(GetModel()->index(nScrollRow));
}

SGroupEdit CThumbGroupCtrl::EditRows(const std::function<SGroupEdit(GroupRows&)>& edit)
{
    StopPreviewLoader();
    // Stopped with false, so rows that survive the edit keep their places in the work lists; only
    // those that leave are taken off below.
    StopLoaders(false);
    // Repaints are held off until the model matches m_rows again.
    setUpdatesEnabled(false);
    SGroupEdit result;
    {
        CMultiLock lock({ &m_allItemsLock, &m_lists.queueLock, &m_lists.finishedLock, &m_lists.inProgressLock });
        lock.Lock();
        // Pointers from before the edit: an item that leaves m_rows lives on in result.removed, so
        // it can still be found and taken off the lists.
        std::vector<CThumbItem*> before;
        before.reserve(m_rows.size());
        for (auto& pItem : m_rows)
            before.push_back(pItem.get());
        result = edit(m_rows);
        if (result.bChanged) {
            // What left the rows (merged into a group, split, removed) leaves
            // the work lists too; new rows are loaded first.
            std::unordered_set<const CThumbItem*> after;
            for (auto& pItem : m_rows)
                after.insert(pItem.get());
            for (CThumbItem* pItem : before)
                if (after.count(pItem) == 0)
                    m_lists.RemoveLocked(pItem);
            // Walking created backwards and putting each at the head leaves them in their own
            // order: A, B, C end up at the head as A, B, C. Items that already have a picture are
            // not queued.
            for (auto it = result.created.rbegin(); it != result.created.rend(); ++it)
                if (!(*it)->HasThumbnail())
                    m_lists.QueueAtHeadLocked(*it);
        }
    }
    if (result.bChanged)
        ShowRows(result.selected, result.nScrollRow);
    // Items out of the rows go now, with no loader running and no row
    // pointing at them.
    result.removed.clear();
    setUpdatesEnabled(true);
    StartLoaders();
    return result;
}

void CThumbGroupCtrl::RemoveSelected()
{
    // With nothing selected, nothing is stopped or rebuilt.
    const std::vector<int> selected = GetSelectedRows();
    if (selected.empty())
        return;
    EditRows([&](GroupRows& rows) { return RemoveSelectedRows(rows, selected); });
}

void CThumbGroupCtrl::RemoveAll()
{
    StopPreviewLoader();
    StopLoaders(true);
    DeleteAllThumbs();
    StartLoaders();
}

bool CThumbGroupCtrl::AcceptRowCount(const SRowCount&)
{
    return true;
}

void CThumbGroupCtrl::SplitGroups()
{
    const std::vector<int> selected = GetSelectedRows();
    // The row count is checked before any loader stops, so a refused split leaves the rows and
    // loaders untouched.
    if (selected.empty() || !AcceptRowCount(CountRowsAfterSplit(m_rows, selected)))
        return;
    // The factory lambda makes new rows through CreateGroupItem, so a derived control's row class
    // is used for the split-off rows.
    EditRows([&](GroupRows& rows) { return SplitSelectedRows(rows, selected, [this] { return CreateGroupItem(); }); });
}

void CThumbGroupCtrl::MergeSelected()
{
    const std::vector<int> selected = GetSelectedRows();
    const int nRows = GetRowCount();
    // CanMergeRows decides both paths: merging the selection, or grouping all rows when none is
    // selected.
    if (!CanMergeRows(nRows, static_cast<int>(selected.size())))
        return;
    StopPreviewLoader();
    if (!selected.empty()) {
        EditRows(
            [&](GroupRows& rows) { return MergeSelectedRows(rows, selected, [this] { return CreateGroupItem(); }); });
        return;
    }
    int nSize = 0;
    // A set group-size function replaces the dialog; a rejected dialog leaves nSize at 0.
    if (m_askGroupSize) {
        nSize = m_askGroupSize(nRows);
    } else {
        CDlgMerge dialog(nRows, this);
        if (dialog.exec() == QDialog::Accepted)
            nSize = dialog.GetGroupSize();
    }
    // Below 2 cancels: 0 is the cancel answer, and a size of 1 would leave every row alone.
    if (nSize < 2)
        return;
    EditRows([&](GroupRows& rows) { return GroupRowsBySize(rows, nSize, [this] { return CreateGroupItem(); }); });
}

bool CThumbGroupCtrl::InsertItemsAt(int nIndex, std::vector<std::unique_ptr<CThumbItemGroup>> items)
{
    // The empty vector stands for no rows removed; the count covers what the items bring.
    if (items.empty() || !AcceptRowCount(CountRowsAfterAdd(m_rows, {}, CountItems(items))))
        return false;
    StopLoaders(false);
    setUpdatesEnabled(false);
    SGroupEdit edit;
    {
        CMultiLock lock({ &m_allItemsLock, &m_lists.queueLock, &m_lists.finishedLock, &m_lists.inProgressLock });
        lock.Lock();
        edit = InsertRows(m_rows, nIndex, std::move(items));
        // New rows go to the tail of the queue, unlike EditRows, which puts created rows at its
        // head.
        m_lists.AppendLocked(std::vector<CThumbItem*>(edit.created.begin(), edit.created.end()));
    }
    // The new rows reach the model in one change: one layout of the view,
    // however many rows came.
    const int nFirst = edit.nScrollRow - static_cast<int>(edit.created.size()) + 1;
    GetModel()->InsertItems(std::vector<CThumbItem*>(edit.created.begin(), edit.created.end()), nFirst);
    if (edit.nScrollRow >= 0) {
        const QModelIndex last = GetModel()->index(edit.nScrollRow);
        // Scrolls only when the last new row is not wholly inside the viewport.
        if (!viewport()->rect().contains(visualRect(last)))
            scrollTo(last);
    }
    setUpdatesEnabled(true);
    StartLoaders();
    return true;
}

bool CThumbGroupCtrl::AddFiles(int nIndex, const std::vector<std::string>& paths, bool bReport)
{
    // The paths already shown, which ChoosePathsToAdd compares the new ones with.
    std::vector<std::string> rowPaths;
    rowPaths.reserve(m_rows.size());
    for (int nRow = 0; nRow < GetRowCount(); ++nRow)
        rowPaths.push_back(GetRowItem(nRow)->GetPath());
    const SPathsToAdd choice = ChoosePathsToAdd(rowPaths, paths, bReport);
    std::vector<std::unique_ptr<CThumbItemGroup>> items;
    for (const auto& strPath : choice.paths) {
        std::unique_ptr<CThumbItemGroup> pItem = CreateGroupItem();
        pItem->SetFile(strPath, std::string(), m_pIcons);
        // A cached picture is restored before the row is inserted.
        RestoreFromCache(*pItem);
        items.push_back(std::move(pItem));
    }
    // Files the rows cannot hold are refused (and the refusal said) before
    // any of them is reported as a duplicate.
    const bool bAdded = !items.empty() && InsertItemsAt(nIndex < 0 ? GetRowCount() : nIndex, std::move(items));
    // The duplicates are reported only when something was added or nothing was to be added; a
    // refusal by AcceptRowCount suppresses the report.
    if (bReport && choice.nDuplicates > 0 && (bAdded || choice.paths.empty()))
        Notify(QString::fromStdString(DuplicatesText(choice.nDuplicates, choice.duplicates)));
    return bAdded;
}

void CThumbGroupCtrl::Paste()
{
    const QMimeData* pData = QGuiApplication::clipboard()->mimeData();
    const std::vector<std::string> paths = ReadDropFiles(pData, true);
    if (paths.empty())
        return;
    const std::vector<int> selected = GetSelectedRows();
    if (selected.empty()) {
        AddFiles(-1, paths, true);
        return;
    }
    // The files take the selection's place: asked first, so that a paste
    // the rows cannot hold leaves the selection in them. Only the files
    // counted are added, so the add cannot come to more.
    const std::vector<std::string> files = ChoosePathsToAdd({}, paths, true).paths;
    const SRowCount pasted { files.size(), files.size() };
    if (!AcceptRowCount(CountRowsAfterAdd(m_rows, selected, pasted)))
        return;
    // Removal comes only after the count is accepted.
    RemoveSelected();
    // GetSelectedRows is ascending, so the files go where the selection began: rows 2 and 5
    // selected, the files go in at row 2.
    AddFiles(selected.front(), files, true);
}

bool CThumbGroupCtrl::DropFiles(const QMimeData* pData, int nIndex, bool bReport)
{
    const std::vector<std::string> paths = ReadDropFiles(pData, true);
    if (paths.empty())
        return false;
    // A drag from this control moves its selected rows; the dropped paths only have to be
    // non-empty.
    if (!m_bDragFromHere)
        return AddFiles(nIndex, paths, bReport);
    return MoveSelectedTo(nIndex);
}

bool CThumbGroupCtrl::MoveSelectedTo(int nIndex)
{
    // A drop below the rows (-1) moves nothing.
    if (nIndex < 0)
        return false;
    const std::vector<int> selected = GetSelectedRows();
    if (selected.empty())
        return false;
    EditRows([&](GroupRows& rows) { return MoveSelectedRows(rows, selected, nIndex); });
    return true;
}

bool CThumbGroupCtrl::CopyToClipboard()
{
    std::unique_ptr<QMimeData> pData = MakeFileListData(GetSelectedPaths());
    if (!pData)
        return false;
    // The clipboard takes the mime data over, hence the release. False here keeps Cut from
    // removing anything.
    QGuiApplication::clipboard()->setMimeData(pData.release());
    return true;
}

QMimeData* CThumbGroupCtrl::MakeDragData(const QModelIndexList&) const
{
    // The indexes are ignored: the selected rows' files are dragged; the caller takes the returned
    // object.
    return MakeFileListData(GetSelectedPaths()).release();
}

// ------------------------------------------------------------ filling

bool CThumbGroupCtrl::RestoreFromCache(CThumbItemGroup& item)
{
    // A group is looked up by its display item.
    return m_cache.RestoreItem(item.GetDisplayItem());
}

namespace {

// What identifies a row through a refill: its files, in order.
std::vector<std::string> RowKeys(const GroupRows& rows)
{
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const auto& pItem : rows) {
        std::string strKey;
        for (const std::string& strPath : pItem->GetFilePaths()) {
            // The '\0' after each path keeps keys apart: ["ab", "c"] gives "ab\0c\0", ["a", "bc"]
            // gives "a\0bc\0".
            strKey += strPath;
            strKey += '\0';
        }
        keys.push_back(std::move(strKey));
    }
    return keys;
}

} // namespace

void CThumbGroupCtrl::ReplaceRows(GroupRows rows)
{
    // The selection and the current row stay on their files (an undo puts
    // rows back in another order).
    const std::vector<std::string> keysBefore = RowKeys(m_rows);
    // Keys and selection are taken before the old rows are deleted.
    const std::vector<int> selectedBefore = GetSelectedRows();
    const int nCurrentBefore = currentIndex().row();
    StopPreviewLoader();
    StopLoaders(true);
    setUpdatesEnabled(false);
    DeleteAllThumbs();
    {
        CMultiLock lock({ &m_allItemsLock, &m_lists.queueLock, &m_lists.finishedLock, &m_lists.inProgressLock });
        lock.Lock();
        m_rows = std::move(rows);
        std::vector<CThumbItem*> toLoad;
        toLoad.reserve(m_rows.size());
        // With an empty cache no lookups are made; every row is queued.
        const bool bCached = m_cache.GetCount() > 0;
        for (auto& pItem : m_rows)
            if (!bCached || !RestoreFromCache(*pItem))
                toLoad.push_back(pItem.get());
        m_lists.AppendLocked(toLoad);
    }
    const std::vector<std::string> keysAfter = RowKeys(m_rows);
    ShowRows(FollowRows(keysBefore, selectedBefore, keysAfter), -1);
    // The current row follows its files apart from the selection, and stays unset when its files
    // are gone.
    const std::vector<int> current = FollowRows(keysBefore, { nCurrentBefore }, keysAfter);
    if (!current.empty())
        selectionModel()->setCurrentIndex(GetModel()->index(current.front()), QItemSelectionModel::NoUpdate);
    setUpdatesEnabled(true);
    StartLoaders();
}

void CThumbGroupCtrl::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        WriteGroupList(ar, m_rows);
        return;
    }
    GroupRows rows;
    // Rows are read into a separate list, so a failed read leaves m_rows as it was.
    if (ReadGroupList(ar, rows, [this] { return CreateGroupItem(); }))
        ReplaceRows(std::move(rows));
}

void CThumbGroupCtrl::SetItems(const std::vector<const CThumbItemGroup*>& items)
{
    GroupRows rows;
    rows.reserve(items.size());
    for (const CThumbItemGroup* pSource : items) {
        // Null sources are skipped; each row is a copy, so the caller keeps its items.
        if (!pSource)
            continue;
        std::unique_ptr<CThumbItemGroup> pItem = CreateGroupItem();
        pItem->CopyFrom(*pSource);
        rows.push_back(std::move(pItem));
    }
    ReplaceRows(std::move(rows));
}

void CThumbGroupCtrl::Refresh()
{
    StopPreviewLoader();
    StopLoaders(true);
    // The cache is cleared so that the reset items get no old picture back from it.
    m_cache.Clear();
    // Items are reset under m_allItemsLock with the loaders stopped and the lists emptied.
    m_allItemsLock.Lock();
    for (auto& pItem : m_rows)
        pItem->Reset();
    m_allItemsLock.Unlock();
    viewport()->update();
    StartLoaders();
}

void CThumbGroupCtrl::ResetContents()
{
    StopPreviewLoader();
    StopLoaders(true);
    DeleteAllThumbs();
}

// ------------------------------------------------------------ loading

int32_t CThumbGroupCtrl::LoadItem(CThumbItem* pItem, CEvent* pStop)
{
    // Every removal stops the loaders first: the item and its members stay
    // while this runs.
    auto* pGroup = dynamic_cast<CThumbItemGroup*>(pItem);
    if (pGroup == nullptr)
        return CThumbCtrl::LoadItem(pItem, pStop);
    CThumbItemFile& file = pGroup->GetDisplayItem();
    // Only an item with no stage yet is looked up; 1 files it as finished without loading.
    if (file.GetStage() == THUMB_STAGE_NONE && m_cache.RestoreItem(file))
        return 1;
    const int32_t nResult = CThumbCtrl::LoadItem(pItem, pStop);
    // Only a freshly decoded picture is stored, within m_nCacheSizeLimit.
    if (nResult == 1 && file.GetStage() == THUMB_STAGE_DECODED)
        m_cache.StoreItem(file, m_nCacheSizeLimit);
    return nResult;
}

// ------------------------------------------------------------ commands

bool CThumbGroupCtrl::OnCommand(int32_t nId)
{
    // The browser build uses its own ids for activate, merge and split; the other commands share
    // ids.
    const bool bBrowser = IsThumbBrowserBuild();
    if (nId == ID_EDIT_PASTE) {
        Paste();
    } else if (nId == ID_EDIT_CUT) {
        // Rows are removed only when the copy reached the clipboard.
        if (CopyToClipboard())
            RemoveSelected();
    } else if (nId == (bBrowser ? ID_BROWSER_GROUP_ACTIVATE : ID_GROUP_ACTIVATE)) {
        ActivateSelection();
    } else if (nId == ID_EDIT_CLEAR) {
        RemoveSelected();
    } else if (nId == ID_EDIT_CLEAR_ALL) {
        RemoveAll();
    } else if (nId == (bBrowser ? ID_BROWSER_GROUP_MERGE : ID_GROUP_MERGE)) {
        MergeSelected();
    } else if (nId == (bBrowser ? ID_BROWSER_GROUP_SPLIT : ID_GROUP_SPLIT)) {
        SplitGroups();
    } else if (nId == ID_VIEW_REFRESH) {
        Refresh();
    } else {
        return false;
    }
    return true;
}

bool CThumbGroupCtrl::OnUpdateCommand(CCmdUI& ui)
{
    const bool bBrowser = IsThumbBrowserBuild();
    const int32_t nId = ui.GetId();
    const int nSelected = static_cast<int>(GetSelectedRows().size());
    if (nId == ID_EDIT_PASTE) {
        // Paste is enabled when the clipboard holds files this control reads.
        ui.Enable(!ReadDropFiles(QGuiApplication::clipboard()->mimeData(), true).empty());
    } else if (nId == ID_EDIT_CUT || nId == ID_EDIT_CLEAR
        || nId == (bBrowser ? ID_BROWSER_GROUP_ACTIVATE : ID_GROUP_ACTIVATE)) {
        // The browser's project view gives these its own rules.
        ui.Enable(bBrowser || nSelected > 0);
    } else if (nId == ID_EDIT_CLEAR_ALL) {
        ui.Enable(bBrowser || GetRowCount() > 0);
    } else if (nId == (bBrowser ? ID_BROWSER_GROUP_MERGE : ID_GROUP_MERGE)) {
        ui.Enable(CanMergeRows(GetRowCount(), nSelected));
    } else if (nId == (bBrowser ? ID_BROWSER_GROUP_SPLIT : ID_GROUP_SPLIT)) {
        ui.Enable(CanSplitRows(m_rows, GetSelectedRows()));
    } else if (nId == ID_VIEW_REFRESH) {
        ui.Enable(true);
    } else {
        return false;
    }
    return true;
}

// ------------------------------------------------------------ mouse, drag and drop

void CThumbGroupCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    // A double-click on a row activates the selection; elsewhere the base handles it.
    if (indexAt(pEvent->position().toPoint()).isValid()) {
        ActivateSelection();
        pEvent->accept();
        return;
    }
    CThumbCtrl::mouseDoubleClickEvent(pEvent);
}

void CThumbGroupCtrl::startDrag(Qt::DropActions)
{
    std::unique_ptr<QMimeData> pData = MakeFileListData(GetSelectedPaths());
    if (!pData)
        return;
    auto* pDrag = new QDrag(this);
    pDrag->setMimeData(pData.release());
    // exec blocks until the drag ends, so drag and drop events on this control meanwhile see
    // m_bDragFromHere set; only a copy is offered.
    m_bDragFromHere = true;
    pDrag->exec(Qt::CopyAction, Qt::CopyAction);
    m_bDragFromHere = false;
}

void CThumbGroupCtrl::dragEnterEvent(QDragEnterEvent* pEvent)
{
    // Each drag starts with no decision; a drag of the rows themselves needs none.
    m_drag = SImageListDrop();
    // Rows dragged within the list are moved by the drop; files from
    // elsewhere are judged once here, and again at the drop.
    if (!m_bDragFromHere && pEvent->mimeData() != nullptr && pEvent->mimeData()->hasUrls())
        m_drag = CImageListDrop::Decide(pEvent->mimeData()->urls());
    AnswerDrag(*pEvent);
    // A refusal with a reason keeps the drag all the same (the main window
    // under the list never takes it): its moves are refused, which the
    // pointer shows, and its leave takes the reason away.
    if (!pEvent->isAccepted() && !m_drag.strText.empty()) {
        pEvent->setDropAction(Qt::IgnoreAction);
        pEvent->accept();
    }
}

void CThumbGroupCtrl::dragMoveEvent(QDragMoveEvent* pEvent)
{
    AnswerDrag(*pEvent);
}

void CThumbGroupCtrl::AnswerDrag(QDragMoveEvent& event)
{
    // Every drop copies: a source is never told its files moved.
    AnswerCopyDrag(event, m_bDragFromHere || m_drag.IsTaken(), m_drag.strText, *viewport(), this);
}

void CThumbGroupCtrl::dragLeaveEvent(QDragLeaveEvent* pEvent)
{
    // Clears the decision and its tooltip.
    m_drag = SImageListDrop();
    QToolTip::hideText();
    pEvent->accept();
}

void CThumbGroupCtrl::dropEvent(QDropEvent* pEvent)
{
    QToolTip::hideText();
    m_drag = SImageListDrop();
    // Row -1 when dropped below the rows.
    const int nIndex = indexAt(pEvent->position().toPoint()).row();
    bool bTaken = false;
    if (CopyDropAction(pEvent->possibleActions()) == Qt::IgnoreAction) {
        // A source that offers only a move is refused.
    } else if (m_bDragFromHere) {
        // A drag from here carries the selection's files; DropFiles turns it into a move.
        bTaken = DropFiles(pEvent->mimeData(), nIndex, true);
    } else if (pEvent->mimeData() != nullptr && pEvent->mimeData()->hasUrls()) {
        // Decided again: the files may have changed while the drag went on.
        // Only the images reach the rows; a drop that comes all the same
        // with none says why.
        const SImageListDrop drop = CImageListDrop::Decide(pEvent->mimeData()->urls());
        if (drop.IsTaken()) {
            // Only the decided images are handed on, packed as a new file list.
            const std::unique_ptr<QMimeData> pImages = MakeFileListData(drop.images);
            bTaken = pImages != nullptr && DropFiles(pImages.get(), nIndex, true);
        } else if (!drop.strText.empty()) {
            // Said once the drop has ended: the program that dragged waits
            // for its answer.
            const QString strText = QString::fromStdString(drop.strText);
            // The text is captured by value, as drop goes out of scope before the timer fires.
            QTimer::singleShot(0, this, [this, strText] { Notify(strText); });
        }
    }
    if (bTaken) {
        pEvent->setDropAction(Qt::CopyAction);
        pEvent->accept();
    } else {
        pEvent->ignore();
    }
}
