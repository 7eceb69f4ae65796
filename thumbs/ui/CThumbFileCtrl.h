#pragma once
// The thumbnail list of one folder: the folder is read on a scan thread (the
// entries that match the mask, sorted by the view's key), the items are
// handed to the view and its loaders, and the view offers the commands of a
// file browser: preview, rename (F2), move to the trash after a question
// (Delete), copy the files to the clipboard (Ctrl+C), select all, drag and
// drop of files in and out, and hand-over of files to a project. Loaded
// thumbnails go into the view's cache, so that a folder shown again is not
// decoded again; with the watch flag the view follows the folder's changes.

#include "thumbs/CThumbItemFile.h"
#include "thumbs/FolderScan.h"
#include "thumbs/FolderWatcher.h"
#include "thumbs/ThumbCache.h"
#include "thumbs/ui/CThumbCtrl.h"
#include "thumbs/ui/ItemDisposer.h"

#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFilesIcons;

class CThumbFileCtrl : public CThumbCtrl, private IWatchActionTarget {
    Q_OBJECT
public:
    // Asks the user a yes/no question; true for yes.
    using QuestionFn = std::function<bool(const QString& strText)>;

    explicit CThumbFileCtrl(QWidget* pParent = nullptr);
    ~CThumbFileCtrl() override;

    // Shows a folder (trailing slashes removed); false, with an empty view
    // that says why (InvalidFolderText), when it is not a folder; with the
    // watch flag it is shown once it is one. A mask of null keeps the
    // current one. The folder on show read again keeps the selected names,
    // the current one and the scroll position.
    bool SetFolder(const std::string& strFolder, const std::string* pMask = nullptr);
    // What the empty view says while its folder is not one: "Invalid path".
    virtual QString InvalidFolderText() const;
    bool Reload() override;
    // Shows the current folder with the mask of a filter command.
    bool SetFilter(int32_t nCommandId);
    void Refresh() override;
    void ResetContents() override;
    std::unique_ptr<CThumbItem> CreateItem() override;
    std::string GetFolder() const { return m_strFolder; }
    std::string GetMask() const { return m_strMask; }
    bool IsFolderValid() const { return m_bFolderValid; }

    void SetIconList(CFilesIcons* pIcons) { m_pIcons = pIcons; }
    // Questions go to this function instead of a message box (tests).
    void SetQuestionFunction(QuestionFn question) { m_question = std::move(question); }
    // With the watch flag SetFolder also starts a watcher on the folder,
    // whose changes the view applies every second.
    void SetWatch(bool bWatch) { m_bWatch = bWatch; }
    // Whether another part of the program follows the folder's changes and
    // applies them to the view (ApplyWatchActions); without it, or the
    // view's own watcher, the view applies the results of its own commands
    // itself.
    void SetFolderWatched(bool bWatched) { m_bFolderWatched = bWatched; }
    // Applies a batch of folder changes to the view: the loaders are stopped
    // and every list is held while items are added, refreshed, renamed or
    // removed. While the folder is being read the changes wait for the
    // read's items and are applied right after them (a file the read saw
    // then has its row refreshed, never a second one).
    void ApplyWatchActions(const std::vector<SWatchAction>& actions);
    // Takes the watcher's changes and applies them (timer 30; tests call it
    // directly). A vanished folder empties the view; a folder back again, or
    // changes the system could not report one by one, read it afresh.
    void ApplyWatcherChanges();
    // Empties the thumbnail cache (the view's Refresh does too).
    void ClearCache() { m_cache.Clear(); }
    CThumbCache& GetCache() { return m_cache; }
    void SetCacheSizeLimit(uint64_t nLimit) { m_nCacheSizeLimit = nLimit; }
    // With suppression on, a folder's scan only adds the rows: nothing is
    // queued until a row is drawn.
    void SetScanQueueSuppressed(bool bSuppressed) { m_bScanQueueSuppressed = bSuppressed; }
    bool IsScanQueueSuppressed() const { return m_bScanQueueSuppressed; }

    // Called on the scan thread after each slice of a folder's items but the
    // last is handed over, before the read goes on (tests hold the read
    // there to act on the rows shown before its end). Set it before the
    // folder is shown.
    void SetScanSliceHook(std::function<void()> hook) { m_scanSliceHook = std::move(hook); }

    // Hands the scan's items read so far to the view and the load queue
    // (timer 20; tests call it directly). False when the scan has not
    // finished (the rest comes later) or a lock could not be had at once.
    bool HandOverScan();
    bool IsScanRunning() const;

    // Commands.
    bool CopyToClipboard();
    // Moves the selected files to the trash after asking; the number moved.
    int DeleteSelected();
    bool StartRename();
    void SelectAllRows();
    // Files and folders dropped or pasted into the folder (CopyIntoFolder).
    bool OnDropData(const QMimeData* pData, Qt::DropAction action);
    // Copies the files and folders (folders with all they hold) into the
    // shown folder, asking before a file is replaced; a file of the drag
    // that started here is copied under a new name. False when nothing was
    // copied (every name declined, or every copy failed, which is said).
    bool CopyIntoFolder(const std::vector<std::string>& paths);
    // The paths a copy or drag carries (the selection, else every file).
    std::vector<std::string> GetTransferPaths() const;
    bool CanAddToProject() const;
    void AddToProject();
    void SendToEditor();

    bool OnEndLabelEdit(int nRow, const QString& strText) override;
    bool CanRename() const override { return true; }
    // Whether a rename keeps a file's extension (a list of files of its own
    // types, whose files would vanish from it without): a typed name that
    // lacks it gets it.
    virtual bool KeepsExtensionOnRename() const { return false; }
    QMimeData* MakeDragData(const QModelIndexList& indexes) const override;
    bool IsDragFromHere() const { return m_bDragFromHere; }
    bool IsItemComplete(const CThumbItem& item) const override;

signals:
    // The user opened a subfolder. A receiver that shows it calls SetFolder
    // before it returns; otherwise the view shows the folder itself.
    void NavigateRequested(const QString& strFolder);
    void AddToProjectRequested(const QStringList& paths);
    void SendToEditorRequested(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;
    int32_t LoadItem(CThumbItem* pItem, CEvent* pStop) override;
    void ClearOwnedItems() override;
    void ForEachOwnedItem(const std::function<void(CThumbItem&)>& fn) override
    {
        for (auto& pItem : m_fileItems)
            fn(*pItem);
    }
    size_t OwnedItemCount() const override { return m_fileItems.size(); }
    // Makes the items of a scan (on the scan thread) and of the watcher's
    // additions; null makes plain file items. Asked on the window thread
    // when a folder is shown.
    virtual ThumbItemFactory MakeItemFactory() const { return nullptr; }

private:
    void OnItemAdded(CThumbItemFile& item) override;
    void OnItemRemoving(CThumbItemFile& item) override;
    void OnItemChanged(CThumbItemFile& item) override;
    void OnItemsRemoved(const std::vector<CThumbItemFile*>& removed) override;
    void StopWatcher();
    bool IsFolderFollowed() const { return m_bFolderWatched || m_watcher.IsRunning(); }
    void StopScan();
    void PostScanHandOver();
    bool Ask(const QString& strText);
    Qt::DropAction DropActionFor(const QDropEvent& event) const;
    void AddFileItems(const std::vector<std::string>& paths);
    void RemoveRowsForPaths(const std::vector<std::string>& paths);
    CThumbItemFile* FileItemAt(int nRow) const;
    SViewPlace TakePlace() const;
    // Whether rows are chosen or a rename is open (the rows of a read in
    // progress are cleared first: what is chosen on them, the user chose).
    bool HasChoiceOnRows() const;
    void RestorePlace(const SViewPlace& place);

    std::string m_strFolder;
    std::string m_strMask = "*.*";
    bool m_bFolderValid = false;
    bool m_bFolderWatched = false;
    bool m_bDragFromHere = false;
    bool m_bWatch = false;
    bool m_bScanQueueSuppressed = false;
    CFilesIcons* m_pIcons = nullptr;
    QuestionFn m_question;
    std::vector<std::unique_ptr<CThumbItemFile>> m_fileItems;
    // The file items by name, in step with m_fileItems (under its lock).
    CFolderNameIndex m_fileIndex;
    // The rows a batch of watch records adds, shown at its end.
    std::vector<CThumbItem*> m_addedRows;
    // Deletes the items of a big folder left behind on a thread of its own.
    CItemDisposer<CThumbItemFile> m_disposer;
    CThumbCache m_cache;
    uint64_t m_nCacheSizeLimit = CThumbCache::kDefaultSizeLimit;
    CFolderWatcher m_watcher;
    int m_nTimer30 = 0;

    // The scan thread and its result, handed over by timer 20.
    CEvent m_scanStop { true, false };
    std::unique_ptr<CWorkerThread> m_pScanThread;
    CMutex m_scanResultLock;
    std::vector<std::unique_ptr<CThumbItemFile>> m_scanResult;
    bool m_bScanDone = false;
    // The scan's items in the order of the key it sorted them by (empty
    // when it could not sort them).
    std::vector<CThumbItem*> m_scanOrder;
    int32_t m_nScanOrderKey = 0;
    int m_nTimer20 = 0;
    std::function<void()> m_scanSliceHook;
    // A hand-over is posted and has not run yet.
    std::atomic<bool> m_bHandOverPosted { false };
    // A scan was started and its items are not on show yet; the folder's
    // changes that came meanwhile, in order.
    bool m_bScanPending = false;
    std::vector<SWatchAction> m_scanWatchActions;
    // Where the user was in the folder that the scan reads again.
    SViewPlace m_place;
};
