#pragma once
// The thumbnail list on which every thumbnail view is built: a list view in
// icon mode over a model of items, whose delegate draws each visible item
// through the item's own Draw and asks for a load when the item lacks its
// right picture. Pictures are loaded by a pool of loader threads; what is on
// screen goes to the head of their queue. A tooltip shows a larger preview
// while the mouse rests on an item; Ctrl+Enter opens the full-screen preview.
//
// The control owns its items (the all-items list); the model's rows and the
// work lists only point at them.

#include "thumbs/CThumbItem.h"
#include "thumbs/ui/CThumbLoadLists.h"
#include "thumbs/ui/ThumbCtrlLogic.h"

#include "platform/Messages.h"
#include "platform/Sync.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class CColorProfile;
class CThumbCtrl;
class CThumbToolTipCtrl;

// The rows of a thumbnail list: item pointers in display order.
class CThumbListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CThumbListModel(CThumbCtrl* pCtrl);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int nRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

    // Inserts a row for the item (-1: at the end).
    void InsertItem(CThumbItem* pItem, int nIndex);
    // Inserts rows for the items, in their order, at nIndex (-1: at the
    // end), as one change of the model.
    void InsertItems(const std::vector<CThumbItem*>& items, int nIndex);
    void AppendItems(const std::vector<CThumbItem*>& items);
    void RemoveRow(int nRow);
    // Removes the rows of the items (items without a row are ignored) in
    // one pass, the later rows renumbered once.
    void RemoveItems(const std::vector<CThumbItem*>& items);
    void Clear();
    CThumbItem* ItemAt(int nRow) const;
    // Row of the item, -1 when it has none.
    int RowOf(const CThumbItem* pItem) const;
    // Reorders the rows with the items' Compare and the key. The view's
    // selection, current row and open label editor stay on their items.
    void Sort(int32_t nSortKey);
    // Puts the rows in the order given (a sort made elsewhere), as Sort
    // does; false, and nothing changed, unless the order holds each row's
    // item once and nothing else.
    bool ApplyOrder(const std::vector<CThumbItem*>& order);

private:
    void Reindex(int nFrom);
    void Reorder(std::vector<CThumbItem*> rows);

    CThumbCtrl* m_pCtrl;
    std::vector<CThumbItem*> m_rows;
    std::unordered_map<const CThumbItem*, int> m_rowOf;
};

// Sorts items (stable) by the key as their Compare orders them, each item's
// sort key read once.
void SortThumbItems(std::vector<CThumbItem*>& items, int32_t nSortKey);

// Draws the cells: the item's picture framed by its state, and its label.
class CThumbDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CThumbDelegate(CThumbCtrl* pCtrl);
    void paint(QPainter* pPainter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(
        QWidget* pEditor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    // A label editor that loses the focus because the view hid it (its row
    // went out of sight in a sort or a change of the folder) stays open with
    // what was typed; only a focus the user moves elsewhere ends the edit.
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
    CThumbCtrl* m_pCtrl;
};

// Loader threads call the virtual LoadItem of the control. Every class
// derived from it therefore calls StopLoaders first thing in its own
// destructor (a class with nothing else to do there declares one for it):
// once that destructor's body has run, the class's members are gone and the
// object's vtable is replaced under any loader still running.
class CThumbCtrl : public QListView {
    Q_OBJECT
public:
    explicit CThumbCtrl(QWidget* pParent = nullptr);
    ~CThumbCtrl() override;

    // Rebuilds the grid for a new size (nothing when the size is unchanged
    // and bForce is false), restarting the loaders.
    virtual void SetThumbSize(int nSize, bool bForce);
    int GetThumbSize() const { return m_nThumbSize.load(); }
    // Adds a row for an item already on the all-items list (-1: at the end).
    virtual void AddItem(CThumbItem* pItem, int nIndex);
    // Takes ownership of an item: onto the all-items list, a row at the end,
    // and onto the load queue.
    CThumbItem* AppendOwnedItem(std::unique_ptr<CThumbItem> pItem);
    // Loaders stopped, every item forgets its tooltip picture, loaders
    // restarted.
    virtual void Refresh();
    virtual std::unique_ptr<CThumbItem> CreateItem();
    virtual bool Reload() { return false; }
    virtual bool ActivateSelection() { return false; }
    // Loaders stopped, then every item deleted.
    virtual void ResetContents();
    // Selects the next row whose label contains the text (any case),
    // wrapping round after the last selected row.
    virtual void SelectByText(const QString& strText);
    // Type-to-select: the typed letters (collected while typing goes on)
    // select the next row whose label contains them.
    void keyboardSearch(const QString& strSearch) override;
    virtual void StartLoaders();
    void StopLoaders(bool bClearQueues);
    void DeleteAllThumbs();

    // Opens the full-screen preview on the row.
    void ShowPreview(int nIndex);
    // The preview asks for another row: 0 previous, 1 next, 2 first, 3 last.
    void OnPreviewNavigate(int32_t nCode);
    // Whether Ctrl+Enter can open the preview now.
    bool CanPreview() const;

    // Sorts the rows by the key (0: no sorting) and keeps it for the next
    // folder scan. The selection, the current row and an open rename stay
    // on their items, in sight (ShowPlaceAfterReorder).
    void SortItems(int32_t nSortKey);
    int32_t GetSortKey() const { return m_nSortKey; }

    void SetThreadCount(int nCount) { m_loaders.SetThreadCount(nCount); }
    void SetDisplayProfile(const CColorProfile* pProfile) { m_pDisplayProfile = pProfile; }
    const CColorProfile* GetDisplayProfile() const { return m_pDisplayProfile; }
    // Where WM_THUMB_BUSY goes when background work of the view starts and
    // ends (the main window). Set it before the first folder is shown: the
    // loader and scan threads read it without a lock.
    void SetBusyTarget(std::weak_ptr<IMessageTarget> pTarget)
    {
        m_pBusyTarget = pTarget;
        m_loaders.SetBusyTarget(std::move(pTarget));
    }
    void PostBusy(uint64_t nState);
    void SetInfoOverlay(int nFlag) { m_nInfoOverlay = nFlag; }
    int GetInfoOverlay() const { return m_nInfoOverlay; }
    void SetFullQuality(bool bFull) { m_bFullQuality = bFull; }
    void SetToolTipsEnabled(bool bEnabled) { m_bToolTipsEnabled = bEnabled; }
    // The text shown while the view is empty.
    void SetStatusText(const QString& strText);
    QString GetStatusText() const { return m_strStatus; }

    CThumbListModel* GetModel() const { return m_pModel; }
    CThumbItem* GetItem(int nRow) const { return m_pModel->ItemAt(nRow); }
    int GetRowCount() const { return m_pModel->rowCount(); }
    int GetHotItem() const { return m_nHotItem; }
    int GetPreviewIndex() const { return m_nPreviewIndex; }
    CThumbToolTipCtrl* GetToolTip() const { return m_pToolTip; }
    CThumbLoadLists<CThumbItem>& GetLoadLists() { return m_lists; }
    bool AreLoadersRunning() const { return m_loaders.IsRunning(); }
    // Number of items on the all-items list.
    size_t GetItemCount();
    std::vector<int> GetSelectedRows() const;

    // True when every row on screen shows its picture or is marked failed
    // (the first screen of a folder is complete).
    bool IsScreenComplete() const;
    // Whether the item has all the picture it will get (a view of folders
    // counts its folder rows as complete).
    virtual bool IsItemComplete(const CThumbItem& item) const { return item.HasThumbnail() || item.IsFailed(); }
    // Whether the cells show the items' pictures now; without them a cell
    // shows only its label and nothing is queued for loading.
    virtual bool ShouldDrawThumbnails() const { return true; }

    // Drains the finished list and redraws those rows (timer 10; tests call
    // it directly).
    void RedrawFinished();

    // Shows the preview tooltip for the row under the point (viewport
    // coordinates); false when there is no row there or no tooltip may
    // show now (see MayShowToolTip).
    bool ShowToolTipAt(const QPoint& point);
    void StopPreviewLoader();
    // Closes a shown tooltip once the pointer is off its item, or the window
    // is no longer active, or a menu or dialog is open, or a label is being
    // edited (the 250 ms timer).
    void CloseToolTipIfLeft();

    // Called by the model when a label edit ends; true accepts the text.
    virtual bool OnEndLabelEdit(int nRow, const QString& strText);
    // Whether a row's label is being edited now.
    bool IsEditingLabel() const { return state() == EditingState; }
    // The row whose label is being edited (invalid when none): it follows
    // its item through sorts, insertions and removals.
    QModelIndex GetEditedIndex() const { return IsEditingLabel() ? QModelIndex(m_editedIndex) : QModelIndex(); }
    // The text typed into the open label editor so far (empty when none).
    QString GetEditedText() const;
    // A removal of rows ends the view's editing state, though the label
    // editor of a row that stays is still open with what was typed: the
    // state follows that editor again (after the rows of a batch went).
    void KeepLabelEditOpen();
    // Edits the row's label again with the text typed before (the rows were
    // read again under it); false when it cannot be edited.
    bool ResumeLabelEdit(int nRow, const QString& strText);
    using QListView::edit;
    // Whether labels can be edited (F2).
    virtual bool CanRename() const { return false; }
    // Drag and drop of the model's rows.
    virtual QMimeData* MakeDragData(const QModelIndexList&) const { return nullptr; }

    QColor BackColor() const;

protected:
    // After the rows were put in another order: the rename under way, else
    // the current row, is scrolled into sight; the hot frame, which marks a
    // row under a mouse that has not moved, is dropped until the mouse
    // moves again, so that it never frames another item than the user
    // pointed at.
    void ShowPlaceAfterReorder();

    // Items are dragged out as files and files are dropped in, as copies
    // unless the drop asks otherwise; no indicator between the cells.
    void AcceptFileDragAndDrop();

    // The load of one item on a loader thread; frees the list picture after
    // a failure. Derived views add their own step after the load.
    virtual int32_t LoadItem(CThumbItem* pItem, CEvent* pStop);

    // Starting to edit a label closes the preview tooltip, which would
    // cover the field being typed in.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* pEvent) override;
    // Once the edit has ended, a pointer resting on an item brings its
    // tooltip again after the usual wait, as if it had just come there.
    void closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint hint) override;

    void keyPressEvent(QKeyEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    bool viewportEvent(QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;

    // The items the control owns, under its own lock (held by the callers
    // of the three operations below). Views of their own item class keep
    // their own list.
    CMutex m_allItemsLock;
    std::vector<std::unique_ptr<CThumbItem>> m_allItems;
    virtual void ClearOwnedItems() { m_allItems.clear(); }
    virtual void ForEachOwnedItem(const std::function<void(CThumbItem&)>& fn)
    {
        for (auto& pItem : m_allItems)
            fn(*pItem);
    }
    virtual size_t OwnedItemCount() const { return m_allItems.size(); }

    CThumbLoadLists<CThumbItem> m_lists;
    CThumbLoaders<CThumbItem> m_loaders;
    const CColorProfile* m_pDisplayProfile = nullptr;
    std::weak_ptr<IMessageTarget> m_pBusyTarget;

private:
    void ApplyThumbSize(int nSize);
    // Whether the preview tooltip may show, or stay shown, now: tooltips on,
    // the window active, no menu or dialog open, no label being edited.
    bool MayShowToolTip() const;
    void UpdateRow(int nRow);

    friend class CThumbDelegate;

    CThumbListModel* m_pModel;
    CThumbDelegate* m_pDelegate;
    CThumbToolTipCtrl* m_pToolTip = nullptr;
    std::atomic<int> m_nThumbSize { kDefaultThumbSize };
    int m_nGap = kDefaultThumbGap;
    int32_t m_nSortKey = 0;
    int m_nInfoOverlay = 0;
    bool m_bFullQuality = false;
    int m_nHotItem = -1;
    int m_nPreviewIndex = -1;
    bool m_bToolTipsEnabled = true;
    int m_nTimer10 = 0;
    // The tooltip shows when the mouse has rested this long on a row.
    static constexpr int kToolTipDelayMs = 400;
    QTimer* m_pToolTipTimer = nullptr;
    QString m_strStatus;
    QPersistentModelIndex m_editedIndex;
    QString m_strTyped;
    QElapsedTimer m_typedTimer;
};
