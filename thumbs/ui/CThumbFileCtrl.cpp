/*
 * Shows a folder's files as thumbnails and does file work on them: copying, moving to the trash,
 * renaming, drag and drop. SetFolder stops all background work, deletes the items and starts a
 * scan thread. The scan hands items over in slices through m_scanResult under m_scanResultLock.
 * HandOverScan, on the window thread, moves them into m_fileItems and m_fileIndex, queues them and
 * appends their rows; when the read is done it applies the scan's sorted order, any watch actions
 * held back and the user's kept place. Folder changes come in through timer 30. Any change to
 * items stops the loaders and holds the four item and list locks together.
 */
#include "thumbs/ui/CThumbFileCtrl.h"
#include "common/PathStrings.h"

#include "platform/HandOver.h"
#include "thumbs/CThumbItemGroup.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/ThumbFileOps.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>

#include "thumbs/FolderScan.h"
#include "thumbs/ThumbTexts.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Strips trailing slashes but never the last character, so "/a/b//" becomes "/a/b" and "/" stays
// "/"; SetFolder then sees "/a/" and "/a" as the same folder.
std::string TrimTrailingSlashes(std::string strPath)
{
    while (strPath.size() > 1 && strPath.back() == '/')
        strPath.pop_back();
    return strPath;
}

} // namespace

CThumbFileCtrl::CThumbFileCtrl(QWidget* pParent)
    : CThumbCtrl(pParent)
{
    AcceptFileDragAndDrop();
}

// The loaders go first, as the base class requires. The watcher and the scan thread are stopped
// before the items are deleted: the scan's sink pushes into m_scanResult and posts handovers to
// this object.
CThumbFileCtrl::~CThumbFileCtrl()
{
    StopLoaders(true);
    StopWatcher();
    StopScan();
    StopPreviewLoader();
    DeleteAllThumbs();
}

std::unique_ptr<CThumbItem> CThumbFileCtrl::CreateItem()
{
    return std::make_unique<CThumbItemFile>();
}

// Runs with m_allItemsLock held. The name index is cleared first because it points at the items.
void CThumbFileCtrl::ClearOwnedItems()
{
    m_fileIndex.Clear();
    // Deleting tens of thousands of items with their pictures takes longer
    // than the window may wait; no loader or row points at them any more.
    constexpr size_t kDisposeAbove = 2000;
    if (m_fileItems.size() > kDisposeAbove)
        m_disposer.Dispose(std::move(m_fileItems));
    // A moved-from vector is valid but unspecified, so this leaves it empty whether or not it was
    // handed to the disposer.
    m_fileItems.clear();
}

// Null when the row's item is not a file item.
CThumbItemFile* CThumbFileCtrl::FileItemAt(int nRow) const
{
    return dynamic_cast<CThumbItemFile*>(GetItem(nRow));
}

// Setting the stop event and joining ensures the sink runs no more. Items read but not yet handed
// over are freed with the result list. A handover already posted still runs, but it only reads the
// results while timer 20 is set. Watch actions held back for this read are dropped with it.
void CThumbFileCtrl::StopScan()
{
    if (m_pScanThread) {
        m_scanStop.SetEvent();
        m_pScanThread->Join();
        m_pScanThread.reset();
    }
    m_scanResultLock.Lock();
    m_scanResult.clear();
    m_scanOrder.clear();
    m_bScanDone = false;
    m_scanResultLock.Unlock();
    if (m_nTimer20) {
        killTimer(m_nTimer20);
        m_nTimer20 = 0;
    }
    m_bScanPending = false;
    m_scanWatchActions.clear();
}

bool CThumbFileCtrl::IsScanRunning() const
{
    return m_pScanThread && !m_pScanThread->HasEnded();
}

bool CThumbFileCtrl::SetFolder(const std::string& strFolder, const std::string* pMask)
{
    // The trimmed path is what the same-folder test below compares with m_strFolder.
    const std::string strTrimmed = TrimTrailingSlashes(strFolder);
    // The folder read again keeps the user's place once its new rows are on
    // show; a read whose rows are not all on show yet passes on the place it
    // kept, unless the user chose anew on the rows it showed.
    SViewPlace place;
    if (m_bFolderValid && strTrimmed == m_strFolder) {
        if (!m_bScanPending) {
            place = TakePlace();
        } else if (!HasChoiceOnRows()) {
            place = m_place;
        } else {
            // The new choice is kept. The scroll position of a read not yet fully shown is not:
            // nScroll -1 makes RestorePlace bring the choice into sight instead.
            place = TakePlace();
            place.nScroll = -1;
        }
    }
    // The watcher and the scan thread stop before the loaders and the items, so no thread still
    // adds items of the old folder after DeleteAllThumbs.
    StopWatcher();
    m_bFolderValid = IsFolderOrDrive(strTrimmed);
    StopScan();
    m_place = std::move(place);
    m_strFolder = strTrimmed;
    // Without a mask the previous one stays; Reload relies on this.
    if (pMask)
        m_strMask = *pMask;
    StopPreviewLoader();
    // Queues are cleared (true) because every item is about to be deleted.
    StopLoaders(true);
    SetStatusText(m_bFolderValid ? QString() : InvalidFolderText());
    DeleteAllThumbs();
    // Another folder starts at its top; the folder read again is scrolled
    // back to where it was once its rows are on show.
    if (!m_place.bTaken) {
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    }
    viewport()->update();
    if (!m_bFolderValid) {
        // Missing, or something else in its place: it is read once it is a
        // folder (again), as a folder that vanished while on show.
        if (m_bWatch && !m_strFolder.empty()) {
            m_watcher.Start(m_strFolder, true);
            // Timer 30 polls the watcher once a second through ApplyWatcherChanges.
            m_nTimer30 = startTimer(1000);
        }
        return false;
    }

    // The watch is on before the scan reads the folder, so that no change
    // falls between the two; what the scan also saw only refreshes its row.
    if (m_bWatch) {
        m_watcher.Start(m_strFolder);
        m_nTimer30 = startTimer(1000);
    }
    // StopScan left the event set; without this reset the new thread would find it set after
    // ScanFolder and return at once.
    m_scanStop.ResetEvent();
    SetStatusText(QString::fromUtf8(thumbtext::kReadingDirectory));
    const std::string strScanFolder = m_strFolder;
    const std::string strScanMask = m_strMask;
    SFolderScan scan;
    scan.strFolder = m_strFolder;
    scan.strMask = m_strMask;
    // The key is fixed when the read starts. If the user sorts by another key meanwhile,
    // HandOverScan sees that nOrderKey differs and sorts on the window thread instead.
    scan.nSortKey = GetSortKey();
    scan.pIcons = m_pIcons;
    scan.pCache = &m_cache;
    scan.factory = MakeItemFactory();
    // The items come over in slices as they are read: the first rows show
    // (and their pictures load) long before a big folder is read through.
    // The scan thread also sorts the whole by keys it reads from each item
    // before handing it over, so that the window thread only puts the rows
    // in that order.
    auto pKeys = std::make_shared<std::vector<std::pair<SThumbSortKey, CThumbItem*>>>();
    // Key 0 means no sorting, so no keys are collected. The first item whose MakeSortKey fails
    // stops the collection for the rest. In both cases the order handed over stays empty.
    auto pKeysOk = std::make_shared<bool>(scan.nSortKey != 0);
    // Each item's pointer is recorded before the item moves to m_scanResult. Moving the unique_ptr
    // does not move the item, so the pointer stays valid for the order.
    auto takeKeys = [pKeys, pKeysOk, nKey = scan.nSortKey](const std::vector<std::unique_ptr<CThumbItemFile>>& slice) {
        for (const auto& pItem : slice) {
            if (!*pKeysOk)
                return;
            pKeys->emplace_back(SThumbSortKey(), pItem.get());
            *pKeysOk = pItem->MakeSortKey(nKey, pKeys->back().first);
        }
    };
    // The hook is a copy of m_scanSliceHook taken when the read starts. The slice is left holding
    // empty pointers after its items move out.
    scan.sink = [this, takeKeys, hook = m_scanSliceHook](std::vector<std::unique_ptr<CThumbItemFile>>& slice) {
        takeKeys(slice);
        m_scanResultLock.Lock();
        for (auto& pItem : slice)
            m_scanResult.push_back(std::move(pItem));
        m_scanResultLock.Unlock();
        PostScanHandOver();
        if (hook)
            hook();
    };
    m_pScanThread = std::make_unique<CWorkerThread>(
        [this, scan, takeKeys, pKeys, pKeysOk] {
            // SBusyEnd posts the end of the busy state on every way out of the thread body,
            // including the early return below.
            PostBusy(1);
            struct SBusyEnd {
                CThumbFileCtrl* pCtrl;
                ~SBusyEnd() { pCtrl->PostBusy(0); }
            } busyEnd { this };
            std::vector<std::unique_ptr<CThumbItemFile>> items;
            // A stopped or failed read hands nothing more over and never marks the read done. The
            // items of its last part are freed with the local vector.
            const int32_t nResult = ScanFolder(scan, &m_scanStop, items);
            if (nResult == 0 || m_scanStop.IsSet())
                return 0u;
            // The last part's keys are taken before its items move out of the vector.
            takeKeys(items);
            std::vector<CThumbItem*> order;
            if (*pKeysOk) {
                const int32_t nKey = scan.nSortKey;
                // stable_sort keeps the folder's order among equal keys: two files with the same
                // key that the scan read in that order keep it.
                std::stable_sort(pKeys->begin(), pKeys->end(),
                    [nKey](const auto& a, const auto& b) { return CompareThumbSortKeys(a.first, b.first, nKey) < 0; });
                order.reserve(pKeys->size());
                for (const auto& key : *pKeys)
                    order.push_back(key.second);
            }
            // The last slice and the end of the read come over together.
            m_scanResultLock.Lock();
            for (auto& pItem : items)
                m_scanResult.push_back(std::move(pItem));
            m_scanOrder = std::move(order);
            m_nScanOrderKey = scan.nSortKey;
            m_bScanDone = true;
            m_scanResultLock.Unlock();
            PostScanHandOver();
            return 1u;
        },
        ThreadPriority::BelowNormal);
    m_pScanThread->Resume();
    // Until the handover of the finished read, ApplyWatchActions holds watch actions back.
    m_bScanPending = true;
    // Every 100 ms, timer 20 retries handovers that a posted call could not finish.
    m_nTimer20 = startTimer(100);
    // The loaders start with an empty queue; each handed-over slice is appended to it.
    StartLoaders();
    return true;
}

// Called from the scan thread. The exchange lets only the first caller post. Later callers return
// until the window thread clears the flag, so many slices cost one queued call. The flag is
// cleared before HandOverScan, so a slice pushed during it posts again.
void CThumbFileCtrl::PostScanHandOver()
{
    // Handed over as soon as the window thread is free, once for all that
    // came meanwhile; timer 20 stays for the case that its locks were busy.
    if (m_bHandOverPosted.exchange(true))
        return;
    auto handOver = [this] {
        m_bHandOverPosted = false;
        if (m_nTimer20)
            HandOverScan();
    };
    QMetaObject::invokeMethod(this, HandedOver(std::move(handOver)), Qt::QueuedConnection);
}

// Waits only briefly for the scan's lock and returns false if it is busy, leaving the items for
// timer 20. True only when the finished read was handled.
bool CThumbFileCtrl::HandOverScan()
{
    if (!m_scanResultLock.TryLockFor(2))
        return false;
    std::vector<std::unique_ptr<CThumbItemFile>> items = std::move(m_scanResult);
    m_scanResult.clear();
    const bool bDone = m_bScanDone;
    // Reset so that the end-of-read steps below run once per read.
    m_bScanDone = false;
    const std::vector<CThumbItem*> order = std::move(m_scanOrder);
    m_scanOrder.clear();
    const int32_t nOrderKey = m_nScanOrderKey;
    m_scanResultLock.Unlock();

    if (!items.empty()) {
        std::vector<CThumbItem*> rows;
        rows.reserve(items.size());
        // Each raw pointer is taken before its unique_ptr moves into m_fileItems. The index and
        // the owned list change together under m_allItemsLock.
        m_allItemsLock.Lock();
        for (auto& pItem : items) {
            rows.push_back(pItem.get());
            m_fileIndex.Add(pItem.get());
            m_fileItems.push_back(std::move(pItem));
        }
        m_allItemsLock.Unlock();
        // The folder goes to the queue in order; what is drawn first then
        // moves to its head.
        if (!m_bScanQueueSuppressed) {
            m_lists.queueLock.Lock();
            m_lists.AppendLocked(rows);
            m_lists.queueLock.Unlock();
        }
        // Updates are off while the rows go in, so the view repaints once afterwards.
        setUpdatesEnabled(false);
        GetModel()->AppendItems(rows);
        setUpdatesEnabled(true);
    }
    if (!bDone)
        return false;
    // The slices came in the folder's order: the whole is put in the order
    // the scan sorted it in (sorted here when the key changed meanwhile,
    // or rows went). What the user chose on the rows shown meanwhile (a
    // click, a rename) stays on its file, in sight.
    if (GetSortKey() != 0) {
        // ApplyOrder refuses an order that no longer matches the rows, for example when a delete
        // removed one of its files meanwhile; the rows are then sorted here.
        if (order.empty() || nOrderKey != GetSortKey() || !GetModel()->ApplyOrder(order))
            GetModel()->Sort(GetSortKey());
        ShowPlaceAfterReorder();
    }
    SetStatusText(QString());
    if (m_nTimer20) {
        killTimer(m_nTimer20);
        m_nTimer20 = 0;
    }
    // Cleared before the held-back actions apply, or ApplyWatchActions would hold them back again.
    m_bScanPending = false;
    if (!m_scanWatchActions.empty()) {
        const std::vector<SWatchAction> actions = std::move(m_scanWatchActions);
        m_scanWatchActions.clear();
        ApplyWatchActions(actions);
    }
    // The place kept from before a read again is taken back, unless the
    // user chose anew on the rows shown during the read.
    SViewPlace place = std::move(m_place);
    m_place = SViewPlace();
    if (HasChoiceOnRows())
        place = SViewPlace();
    RestorePlace(place);
    return true;
}

bool CThumbFileCtrl::HasChoiceOnRows() const
{
    return selectionModel()->hasSelection() || IsEditingLabel();
}

// The place is kept by file names, not rows, because the rows are deleted and read again. With no
// rows the place stays untaken, and SetFolder then scrolls to the top.
SViewPlace CThumbFileCtrl::TakePlace() const
{
    SViewPlace place;
    if (GetRowCount() == 0)
        return place;
    place.bTaken = true;
    for (int nRow : GetSelectedRows())
        place.selected.push_back(GetItem(nRow)->GetName());
    const QModelIndex current = currentIndex();
    if (current.isValid() && GetItem(current.row()) != nullptr)
        place.strCurrent = GetItem(current.row())->GetName();
    const QModelIndex edited = GetEditedIndex();
    if (edited.isValid() && GetItem(edited.row()) != nullptr) {
        place.strEditing = GetItem(edited.row())->GetName();
        place.strEditText = PathFromQString(GetEditedText());
    }
    place.nScroll = verticalScrollBar()->value();
    return place;
}

void CThumbFileCtrl::RestorePlace(const SViewPlace& place)
{
    if (!place.bTaken || GetRowCount() == 0)
        return;
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(GetRowCount()));
    for (int nRow = 0; nRow < GetRowCount(); ++nRow)
        names.push_back(GetItem(nRow)->GetName());
    // RowsOfPlace maps the kept names to the new rows; runs of adjacent selected rows become one
    // range each in a single selection.
    const SPlaceRows rows = RowsOfPlace(names, place);
    QItemSelection selection;
    for (const auto& [nFirst, nLast] : rows.selectedRuns)
        selection.select(GetModel()->index(nFirst), GetModel()->index(nLast));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (rows.nCurrent >= 0)
        selectionModel()->setCurrentIndex(GetModel()->index(rows.nCurrent), QItemSelectionModel::NoUpdate);
    // The rows are laid out now, so that the scroll range holds them.
    executeDelayedItemsLayout();
    if (place.nScroll >= 0)
        verticalScrollBar()->setValue(place.nScroll);
    // A rename the read interrupted goes on, on its own file, with what was
    // typed (unless another one has started meanwhile).
    if (rows.nEditing >= 0)
        ResumeLabelEdit(rows.nEditing, PathToQString(place.strEditText));
    if (place.nScroll < 0)
        ShowPlaceAfterReorder();
}

// Any other timer, such as timer 10, goes to the base class.
void CThumbFileCtrl::timerEvent(QTimerEvent* pEvent)
{
    if (pEvent->timerId() == m_nTimer20 && m_nTimer20) {
        HandOverScan();
        return;
    }
    if (pEvent->timerId() == m_nTimer30 && m_nTimer30) {
        ApplyWatcherChanges();
        return;
    }
    CThumbCtrl::timerEvent(pEvent);
}

QString CThumbFileCtrl::InvalidFolderText() const
{
    return QStringLiteral("Invalid path");
}

// No mask is passed, so the mask stays; the same folder keeps the user's place.
bool CThumbFileCtrl::Reload()
{
    return SetFolder(m_strFolder);
}

bool CThumbFileCtrl::SetFilter(int32_t nCommandId)
{
    const std::string strMask = GetFilterMask(nCommandId);
    return SetFolder(m_strFolder, &strMask);
}

// The cache is emptied first, so the loaders the base class restarts decode anew instead of taking
// old pictures from it.
void CThumbFileCtrl::Refresh()
{
    m_cache.Clear();
    CThumbCtrl::Refresh();
}

// Stops every background thread before deleting the items; loaders are not restarted and the
// folder settings stay.
void CThumbFileCtrl::ResetContents()
{
    StopWatcher();
    StopScan();
    StopLoaders(true);
    DeleteAllThumbs();
}

// Builds one SFileRow per row in display order. A group item contributes all its files; a row
// whose item is not a file item gives an empty entry.
std::vector<std::string> CThumbFileCtrl::GetTransferPaths() const
{
    std::vector<SFileRow> rows;
    const std::vector<int> selected = GetSelectedRows();
    size_t nNextSelected = 0;
    for (int nRow = 0; nRow < GetRowCount(); ++nRow) {
        SFileRow row;
        if (CThumbItemFile* pItem = FileItemAt(nRow)) {
            const auto* pGroup = dynamic_cast<const CThumbItemGroup*>(pItem);
            row.paths = pGroup != nullptr ? pGroup->GetFilePaths() : std::vector<std::string> { pItem->GetPath() };
            row.bFolder = IsFolderOrDrive(pItem->GetPath());
        }
        // Walks the selected rows alongside the rows. With selected rows {2, 5}, only rows 2 and 5
        // are marked, provided the list is in ascending order.
        while (nNextSelected < selected.size() && selected[nNextSelected] < nRow)
            ++nNextSelected;
        row.bSelected = nNextSelected < selected.size() && selected[nNextSelected] == nRow;
        rows.push_back(std::move(row));
    }
    return PathsForTransfer(rows);
}

bool CThumbFileCtrl::CopyToClipboard()
{
    std::unique_ptr<QMimeData> pData = MakeFileListData(GetTransferPaths());
    if (!pData)
        return false;
    // The clipboard takes ownership of the released data.
    QGuiApplication::clipboard()->setMimeData(pData.release());
    return true;
}

// A question handler set in m_question replaces the dialog; with it set, DeleteSelected and
// CopyIntoFolder show no warnings either. The dialog defaults to No.
bool CThumbFileCtrl::Ask(const QString& strText)
{
    if (m_question)
        return m_question(strText);
    return QMessageBox::question(this, QString::fromUtf8(thumbtext::kProgramTitle), strText,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

int CThumbFileCtrl::DeleteSelected()
{
    std::vector<std::string> paths;
    for (int nRow : GetSelectedRows()) {
        if (CThumbItemFile* pItem = FileItemAt(nRow))
            paths.push_back(pItem->GetPath());
    }
    if (paths.empty())
        return 0;
    if (!Ask(TrashQuestion(paths)))
        return 0;
    // MoveToTrash returns the paths it could not move; the rest count as moved, and their number
    // is the result.
    const std::vector<std::string> left = MoveToTrash(paths);
    std::vector<std::string> moved;
    for (const auto& strPath : paths) {
        if (std::find(left.begin(), left.end(), strPath) == left.end())
            moved.push_back(strPath);
    }
    // Rows are removed here only when IsFolderFollowed is false.
    if (!IsFolderFollowed())
        RemoveRowsForPaths(moved);
    if (!left.empty() && !m_question) {
        QMessageBox::warning(this, QString::fromUtf8(thumbtext::kProgramTitle), LeftInPlaceWarning(left));
    }
    return static_cast<int>(moved.size());
}

// Exactly one row must be selected. It becomes the current row before the edit, and the result
// tells whether the view actually entered the editing state.
bool CThumbFileCtrl::StartRename()
{
    const std::vector<int> selected = GetSelectedRows();
    if (selected.size() != 1)
        return false;
    const QModelIndex index = GetModel()->index(selected[0]);
    setCurrentIndex(index);
    edit(index);
    return state() == EditingState;
}

bool CThumbFileCtrl::OnEndLabelEdit(int nRow, const QString& strText)
{
    CThumbItemFile* pItem = FileItemAt(nRow);
    if (!pItem)
        return false;
    const std::string strNewName = PathFromQString(strText);
    // A failure is reported, and false rejects the typed text, so the label stays as it was.
    const SRenameOutcome outcome = RenameInFolder(pItem->GetPath(), strNewName, KeepsExtensionOnRename());
    if (outcome.result != ERenameResult::Renamed) {
        ReportRenameFailure(this, RenameFailureText(pItem->GetPath(), strNewName, outcome));
        return false;
    }
    const std::string& strNewPath = outcome.strNewPath;
    if (!IsFolderFollowed()) {
        // The queues are kept (false); only this item moves within them.
        StopLoaders(false);
        {
            CMultiLock lock({ &m_allItemsLock, &m_lists.queueLock, &m_lists.finishedLock, &m_lists.inProgressLock });
            lock.Lock();
            m_lists.RemoveLocked(pItem);
            // The item leaves the index under its old file name before Rename changes it, then
            // goes in under the new one. It is queued at the head, so its picture loads first.
            m_fileIndex.Remove(pItem->GetFileName(), pItem);
            pItem->Rename(strNewPath);
            m_fileIndex.Add(pItem);
            m_lists.QueueAtHeadLocked(pItem);
        }
        StartLoaders();
    }
    return true;
}

void CThumbFileCtrl::SelectAllRows()
{
    selectAll();
}

// With nothing selected, true whenever the view has rows; a selection with any folder in it gives
// false.
bool CThumbFileCtrl::CanAddToProject() const
{
    const std::vector<int> selected = GetSelectedRows();
    if (selected.empty())
        return GetRowCount() > 0;
    for (int nRow : selected) {
        CThumbItemFile* pItem = FileItemAt(nRow);
        if (pItem && IsFolderOrDrive(pItem->GetPath()))
            return false;
    }
    return true;
}

void CThumbFileCtrl::AddToProject()
{
    const std::vector<std::string> paths = GetTransferPaths();
    if (!paths.empty())
        emit AddToProjectRequested(PathsToQStrings(paths));
}

// Unlike AddToProject, this takes only each selected item's own path; group members are not
// expanded.
void CThumbFileCtrl::SendToEditor()
{
    std::vector<std::string> paths;
    for (int nRow : GetSelectedRows()) {
        if (CThumbItemFile* pItem = FileItemAt(nRow))
            paths.push_back(pItem->GetPath());
    }
    if (!paths.empty())
        emit SendToEditorRequested(PathsToQStrings(paths));
}

// Each item goes onto the owned list and the index under the lock, then gets a row at the end and
// a place in the load queue.
void CThumbFileCtrl::AddFileItems(const std::vector<std::string>& paths)
{
    for (const auto& strPath : paths) {
        auto pItem = std::make_unique<CThumbItemFile>();
        pItem->SetFile(strPath, std::string(), m_pIcons);
        CThumbItemFile* pRaw = pItem.get();
        m_allItemsLock.Lock();
        m_fileItems.push_back(std::move(pItem));
        m_fileIndex.Add(pRaw);
        m_allItemsLock.Unlock();
        AddItem(pRaw, -1);
        m_lists.QueueForLoading(pRaw, false);
    }
}

// For each path, only the first row with that path is removed. The preview loader and the loaders
// stop first, since any of them may hold the item. The row and the work lists let go of the item
// before its unique_ptr is erased, so nothing is left pointing at a freed item.
void CThumbFileCtrl::RemoveRowsForPaths(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    StopPreviewLoader();
    StopLoaders(false);
    {
        CMultiLock lock({ &m_allItemsLock, &m_lists.queueLock, &m_lists.finishedLock, &m_lists.inProgressLock });
        lock.Lock();
        for (const auto& strPath : paths) {
            for (int nRow = 0; nRow < GetRowCount(); ++nRow) {
                CThumbItemFile* pItem = FileItemAt(nRow);
                if (!pItem || pItem->GetPath() != strPath)
                    continue;
                m_lists.RemoveLocked(pItem);
                m_fileIndex.Remove(pItem->GetFileName(), pItem);
                GetModel()->RemoveRow(nRow);
                auto it = std::find_if(m_fileItems.begin(), m_fileItems.end(),
                    [pItem](const std::unique_ptr<CThumbItemFile>& p) { return p.get() == pItem; });
                if (it != m_fileItems.end())
                    m_fileItems.erase(it);
                break;
            }
        }
    }
    StartLoaders();
}

// Only URL data dropped on a valid folder is taken; CopyDropAction picks the action from those the
// source offers.
Qt::DropAction CThumbFileCtrl::DropActionFor(const QDropEvent& event) const
{
    if (!m_bFolderValid || !event.mimeData() || !event.mimeData()->hasUrls())
        return Qt::IgnoreAction;
    return CopyDropAction(event.possibleActions());
}

bool CThumbFileCtrl::OnDropData(const QMimeData* pData, Qt::DropAction action)
{
    if (action == Qt::IgnoreAction || !m_bFolderValid)
        return false;
    return CopyIntoFolder(ReadDropFiles(pData, true));
}

// m_bDragFromHere tells CopyFilesInto that the files come from this view; replacing a file is
// asked through Ask. When the folder is not followed, rows are added only for created paths not
// already shown, so a replaced file keeps its single row. True when anything was created.
bool CThumbFileCtrl::CopyIntoFolder(const std::vector<std::string>& paths)
{
    if (paths.empty() || !m_bFolderValid)
        return false;
    const SCopyResult result = CopyFilesInto(paths, m_strFolder, m_bDragFromHere,
        [this](const std::string& strName) { return Ask(ReplaceQuestion(strName)); });
    if (!IsFolderFollowed()) {
        std::vector<std::string> added;
        for (const auto& strPath : result.created) {
            bool bShown = false;
            for (int nRow = 0; nRow < GetRowCount() && !bShown; ++nRow) {
                CThumbItemFile* pItem = FileItemAt(nRow);
                bShown = pItem && pItem->GetPath() == strPath;
            }
            if (!bShown)
                added.push_back(strPath);
        }
        AddFileItems(added);
    }
    if (!result.failed.empty() && !m_question) {
        QMessageBox::warning(this, QString::fromUtf8(thumbtext::kProgramTitle), NotCopiedWarning(result));
    }
    return !result.created.empty();
}

// The indexes are ignored: the data comes from the selection through GetTransferPaths. The caller
// takes ownership.
QMimeData* CThumbFileCtrl::MakeDragData(const QModelIndexList&) const
{
    return MakeFileListData(GetTransferPaths()).release();
}

void CThumbFileCtrl::startDrag(Qt::DropActions supportedActions)
{
    std::unique_ptr<QMimeData> pData = MakeFileListData(GetTransferPaths());
    if (!pData)
        return;
    auto* pDrag = new QDrag(this);
    pDrag->setMimeData(pData.release());
    // exec runs a nested event loop, so a drop back onto this view sees the flag set; Copy is the
    // default action.
    m_bDragFromHere = true;
    pDrag->exec(supportedActions, Qt::CopyAction);
    m_bDragFromHere = false;
}

void CThumbFileCtrl::dragEnterEvent(QDragEnterEvent* pEvent)
{
    dragMoveEvent(pEvent);
}

void CThumbFileCtrl::dragMoveEvent(QDragMoveEvent* pEvent)
{
    const Qt::DropAction action = DropActionFor(*pEvent);
    if (action == Qt::IgnoreAction) {
        pEvent->ignore();
        return;
    }
    pEvent->setDropAction(action);
    pEvent->accept();
}

void CThumbFileCtrl::dropEvent(QDropEvent* pEvent)
{
    const Qt::DropAction action = DropActionFor(*pEvent);
    if (OnDropData(pEvent->mimeData(), action)) {
        pEvent->setDropAction(action);
        pEvent->accept();
    } else {
        pEvent->ignore();
    }
}

// A row that holds no file item, or empty space, goes to the base class.
void CThumbFileCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    const QModelIndex index = indexAt(pEvent->position().toPoint());
    CThumbItemFile* pItem = FileItemAt(index.row());
    if (!pItem) {
        CThumbCtrl::mouseDoubleClickEvent(pEvent);
        return;
    }
    const std::string strPath = pItem->GetPath();
    if (IsFolderOrDrive(strPath)) {
        // Whoever navigates points the view at the folder itself, after it
        // set its watch on the folder; without one the view opens it here.
        emit NavigateRequested(PathToQString(strPath));
        // If the receiver of the signal already pointed the view at the folder, it is not read a
        // second time.
        if (m_strFolder != strPath || !m_bFolderValid)
            SetFolder(strPath);
    } else {
        emit AddToProjectRequested({ PathToQString(strPath) });
    }
    pEvent->accept();
}

void CThumbFileCtrl::keyPressEvent(QKeyEvent* pEvent)
{
    // Copy and Delete apply only outside label editing, so while a name is edited those keys go to
    // the editor.
    if (state() != EditingState) {
        if (pEvent->matches(QKeySequence::Copy)) {
            CopyToClipboard();
            pEvent->accept();
            return;
        }
        if (pEvent->key() == Qt::Key_Delete && pEvent->modifiers() == Qt::NoModifier) {
            DeleteSelected();
            pEvent->accept();
            return;
        }
    }
    CThumbCtrl::keyPressEvent(pEvent);
}

// Runs on a loader thread, in addition to the base class's load.
int32_t CThumbFileCtrl::LoadItem(CThumbItem* pItem, CEvent* pStop)
{
    const int32_t nResult = CThumbCtrl::LoadItem(pItem, pStop);
    // A picture decoded from the file itself goes into the cache (the
    // quick embedded thumbnail does not). The item cannot go away while a
    // loader holds it: every removal stops the loaders first.
    auto* pFile = dynamic_cast<CThumbItemFile*>(pItem);
    if (nResult == 1 && pFile && pFile->GetStage() == THUMB_STAGE_DECODED)
        m_cache.StoreItem(*pFile, m_nCacheSizeLimit);
    return nResult;
}

// Pending actions are dropped so none from the old folder apply to the next.
void CThumbFileCtrl::StopWatcher()
{
    m_watcher.Stop();
    m_watcher.ClearActions();
    if (m_nTimer30) {
        killTimer(m_nTimer30);
        m_nTimer30 = 0;
    }
}

void CThumbFileCtrl::ApplyWatcherChanges()
{
    SWatchBatch batch;
    // Gives up quickly if the watcher is busy; the next tick of timer 30 tries again.
    if (!m_watcher.TryTake(batch, 2))
        return;

    if (batch.bRestored || batch.bReread) {
        // A reread of the same folder keeps the user's place (see SetFolder).
        SetFolder(m_strFolder);
        return;
    }
    if (batch.bVanished) {
        // The folder is gone: nothing of it stays on show; the watcher waits
        // for it to come back.
        m_bFolderValid = false;
        StopScan();
        StopPreviewLoader();
        StopLoaders(true);
        DeleteAllThumbs();
        SetStatusText(InvalidFolderText());
        // The loaders restart with nothing to load. Timer 30 keeps running, so the watcher can
        // report the folder's return. Actions in the same batch then apply to an empty view.
        StartLoaders();
    }
    if (!batch.actions.empty())
        ApplyWatchActions(batch.actions);
}

void CThumbFileCtrl::ApplyWatchActions(const std::vector<SWatchAction>& actions)
{
    // Applied before the scan's items, an addition the scan also saw would
    // give its name a second row.
    if (m_bScanPending) {
        // Held until HandOverScan has added the read's rows.
        m_scanWatchActions.insert(m_scanWatchActions.end(), actions.begin(), actions.end());
        return;
    }
    StopPreviewLoader();
    StopLoaders(false);
    setUpdatesEnabled(false);
    {
        // OnItemAdded, OnItemRemoving and OnItemChanged below use the lists' locked operations, so
        // they rely on the locks taken here. m_addedRows collects the additions made during this
        // batch.
        CMultiLock lock({ &m_allItemsLock, &m_lists.queueLock, &m_lists.finishedLock, &m_lists.inProgressLock });
        lock.Lock();
        m_addedRows.clear();
        ::ApplyWatchActions(
            m_fileItems, m_fileIndex, actions, m_strFolder, m_strMask, m_pIcons, this, MakeItemFactory());
        // The new rows go in as one change of the model.
        GetModel()->AppendItems(m_addedRows);
        m_addedRows.clear();
    }
    setUpdatesEnabled(true);
    // Removals end the view's editing state; this reattaches it to an editor still open.
    KeepLabelEditOpen();
    StartLoaders();
}

// Runs with the queue lock held. The item joins the end of the queue, and its row waits for the
// single append after the batch.
void CThumbFileCtrl::OnItemAdded(CThumbItemFile& item)
{
    m_lists.AppendLocked(&item);
    m_addedRows.push_back(&item);
}

// The item leaves the work lists before it is freed.
void CThumbFileCtrl::OnItemRemoving(CThumbItemFile& item)
{
    m_lists.RemoveLocked(&item);
}

// An item added and removed in the same batch is dropped from m_addedRows so it never gets a row.
// RemoveItems ignores items that have no row.
void CThumbFileCtrl::OnItemsRemoved(const std::vector<CThumbItemFile*>& removed)
{
    const std::unordered_set<const CThumbItem*> gone(removed.begin(), removed.end());
    m_addedRows.erase(std::remove_if(m_addedRows.begin(), m_addedRows.end(),
                          [&gone](const CThumbItem* pItem) { return gone.count(pItem) != 0; }),
        m_addedRows.end());
    GetModel()->RemoveItems(std::vector<CThumbItem*>(removed.begin(), removed.end()));
}

// A changed file is queued at the head for a new picture, and its row, if it has one, is redrawn.
void CThumbFileCtrl::OnItemChanged(CThumbItemFile& item)
{
    m_lists.RemoveLocked(&item);
    m_lists.QueueAtHeadLocked(&item);
    const int nRow = GetModel()->RowOf(&item);
    if (nRow >= 0)
        update(GetModel()->index(nRow));
}

// Folder rows count as complete, so IsScreenComplete does not wait on them.
bool CThumbFileCtrl::IsItemComplete(const CThumbItem& item) const
{
    auto* pFile = dynamic_cast<const CThumbItemFile*>(&item);
    if (pFile && pFile->IsFolder())
        return true;
    return CThumbCtrl::IsItemComplete(item);
}
