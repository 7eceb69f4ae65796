#pragma once
// The thumbnail list of a project: file and group rows that the user fills
// by pasting, dropping or adding files, orders by dragging, merges into
// groups of bracketed exposures, splits again and removes. It is bound to no
// folder: its rows come from the user and from a project archive. The
// editor's project image strip and the browser's project view derive from
// it.
//
// It derives from CThumbCtrl rather than from the folder view
// (CThumbFileCtrl): everything the folder view adds is about its folder
// (scans, the watcher, dropped files copied into the folder, Delete moving
// files to the trash, renames), and none of it applies to a project's rows.
// What the group list shares with the folder view, the per-path thumbnail
// cache and the clipboard's file lists, it uses directly (CThumbCache,
// ThumbFileOps.h).
//
// The rows own their items, in row order; the edits themselves are the
// plain functions of thumbs/GroupListOps.h. Every edit stops the loaders,
// changes rows and work lists while holding the four list locks, and starts
// the loaders again. Pictures decoded from a file go into the cache, and an
// item that is about to be loaded is restored from the cache when its
// file's size and times still match (a group by its first member).
//
// Commands come through ICommandTarget (ids below); a class deriving from
// this one overrides OnCommand/OnUpdateCommand and calls these for the rest
// (it must not list ICommandTarget as a base again).

#include "thumbs/CThumbItemGroup.h"
#include "thumbs/GroupListOps.h"
#include "thumbs/ImageListDrop.h"
#include "thumbs/ThumbCache.h"
#include "thumbs/ui/CThumbCtrl.h"

#include "platform/Archive.h"
#include "platform/CommandRouting.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMimeData;

class CThumbGroupCtrl : public CThumbCtrl, public ICommandTarget {
    Q_OBJECT
public:
    // Commands (the editor's ids; the browser's build uses its own ids for
    // activate, merge and split).
    static constexpr int32_t ID_EDIT_CLEAR = 57632;
    static constexpr int32_t ID_EDIT_CLEAR_ALL = 57633;
    static constexpr int32_t ID_EDIT_CUT = 57635;
    static constexpr int32_t ID_EDIT_PASTE = 57637;
    static constexpr int32_t ID_VIEW_REFRESH = 32776;
    static constexpr int32_t ID_GROUP_ACTIVATE = 32824;
    static constexpr int32_t ID_GROUP_MERGE = 32825;
    static constexpr int32_t ID_GROUP_SPLIT = 32826;
    static constexpr int32_t ID_BROWSER_GROUP_ACTIVATE = 32867;
    static constexpr int32_t ID_BROWSER_GROUP_MERGE = 32873;
    static constexpr int32_t ID_BROWSER_GROUP_SPLIT = 32897;

    // Shows a notification text over the control (the duplicates report).
    using NotifyFn = std::function<void(CThumbGroupCtrl& ctrl, const QString& strText)>;
    // Asks into how large groups nRows rows are to be merged; 0 cancels.
    using GroupSizeFn = std::function<int(int nRows)>;

    explicit CThumbGroupCtrl(QWidget* pParent = nullptr);
    ~CThumbGroupCtrl() override;

    // A new CThumbItemGroup (derived controls make their own row class,
    // which must derive from CThumbItemGroup).
    std::unique_ptr<CThumbItem> CreateItem() override;
    // CreateItem as a group item.
    std::unique_ptr<CThumbItemGroup> CreateGroupItem();

    // Pastes the clipboard's file list: with rows selected, at the first
    // selected row after removing the selection; else at the end. A paste
    // that the rows cannot hold (AcceptRowCount) removes nothing.
    virtual void Paste();
    virtual void RemoveSelected();
    virtual void RemoveAll();
    virtual void SplitGroups();
    // Merges the selected rows into one group; with nothing selected, asks
    // for a group size and groups all rows by it.
    virtual void MergeSelected();
    // Adds the regular files among the paths as rows at nIndex (-1: the
    // end). Paths already shown are reported and added again with bReport,
    // else skipped. False when nothing was added (InsertItemsAt).
    virtual bool AddFiles(int nIndex, const std::vector<std::string>& paths, bool bReport);
    // A file list dropped at row nIndex (-1: below the rows). From outside:
    // AddFiles. From a drag of this control: the selected rows move to
    // nIndex (nothing with -1). False without a file list.
    virtual bool DropFiles(const QMimeData* pData, int nIndex, bool bReport);
    // Moves the selected rows to nIndex (the drop of a drag from this
    // control); they stay selected. False with nothing selected or -1.
    bool MoveSelectedTo(int nIndex);
    // The copy of the cut command: the selected rows' files as a file list.
    bool CopyToClipboard();
    // The item list: a u32 row count, then each row's record. A list that
    // cannot be read (the archive failed) leaves the rows as they were.
    virtual void Serialize(Archive& ar);
    // Refills the control with copies of the items.
    void SetItems(const std::vector<const CThumbItemGroup*>& items);
    // Takes the items over as rows at nIndex (-1: the end) and queues them;
    // false, with nothing inserted, when the rows cannot hold them
    // (AcceptRowCount).
    bool InsertItemsAt(int nIndex, std::vector<std::unique_ptr<CThumbItemGroup>> items);
    void Refresh() override;
    void ResetContents() override;

    // Rows: GetRowCount() and GetSelectedRows() (ascending) are the base's.
    CThumbItemGroup* GetRowItem(int nRow) const;
    void SetSelectedRows(const std::vector<int>& rows);

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    void SetIconList(IThumbIconList* pIcons) { m_pIcons = pIcons; }
    void SetNotifyFunction(NotifyFn notify) { m_notify = std::move(notify); }
    void SetGroupSizeFunction(GroupSizeFn ask) { m_askGroupSize = std::move(ask); }
    CThumbCache& GetCache() { return m_cache; }
    void SetCacheSizeLimit(uint64_t nLimit) { m_nCacheSizeLimit = nLimit; }
    bool IsDragFromHere() const { return m_bDragFromHere; }
    QMimeData* MakeDragData(const QModelIndexList& indexes) const override;

    // The paths of the selected rows' files, groups giving every member.
    std::vector<std::string> GetSelectedPaths() const;

protected:
    int32_t LoadItem(CThumbItem* pItem, CEvent* pStop) override;
    void ClearOwnedItems() override { m_rows.clear(); }
    void ForEachOwnedItem(const std::function<void(CThumbItem&)>& fn) override
    {
        for (auto& pItem : m_rows)
            fn(*pItem);
    }
    size_t OwnedItemCount() const override { return m_rows.size(); }

    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dragLeaveEvent(QDragLeaveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;

    // Whether the rows may grow to this count: asked before every edit that
    // adds rows or files (insert, paste, drop, split), which is left undone
    // when it answers false. A control with limits says why it refuses;
    // every count is taken by default.
    virtual bool AcceptRowCount(const SRowCount& after);

    // Runs an edit of the rows with the loaders stopped and the list locks
    // held, then shows the result.
    SGroupEdit EditRows(const std::function<SGroupEdit(GroupRows&)>& edit);
    // Builds the model's rows from m_rows and selects the given rows.
    void ShowRows(const std::vector<int>& selected, int nScrollRow);
    // Replaces every row with the given items (loaders and lists emptied;
    // cache lookups as a load does).
    void ReplaceRows(GroupRows rows);
    // Restores the item (a group: its first member) from the cache; false
    // when there is no matching entry.
    bool RestoreFromCache(CThumbItemGroup& item);
    void Notify(const QString& strText);

    GroupRows m_rows;

private:
    IThumbIconList* m_pIcons = nullptr;
    NotifyFn m_notify;
    GroupSizeFn m_askGroupSize;
    CThumbCache m_cache;
    uint64_t m_nCacheSizeLimit = CThumbCache::kDefaultSizeLimit;
    bool m_bDragFromHere = false;
    // What the drag over the rows would add (CImageListDrop), decided when
    // it entered.
    SImageListDrop m_drag;

    void AnswerDrag(QDragMoveEvent& event);
};
