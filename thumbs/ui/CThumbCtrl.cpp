/*
 * Implements the thumbnail list as a QListView in icon mode. CThumbListModel holds CThumbItem
 * pointers in row order plus an item-to-row map, and CThumbDelegate draws each cell's picture and
 * label. CThumbCtrl owns the items in m_allItems under m_allItemsLock, queues them in m_lists for
 * the loader threads in m_loaders, and redraws the rows the loaders finished, either from a queued
 * hook or from a 250 ms timer. It also runs hover tooltips, the full-screen preview,
 * type-to-select and label editing; an open editor follows its item through reorders by a
 * persistent index. Loaders are stopped before the size changes, before previews are freed and
 * before items are deleted, then restarted.
 */
#include "thumbs/ui/CThumbCtrl.h"

#include "common/PathStrings.h"
#include "platform/HandOver.h"
#include "thumbs/ui/CThumbPreviews.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

QRect ToQRect(const SCellRect& r)
{
    // QRect's corner form takes an inclusive bottom-right, so SCellRect's exclusive right and
    // bottom lose one: {0,0,10,10} gives a 10-by-10 QRect.
    return QRect(QPoint(r.nLeft, r.nTop), QPoint(r.nRight - 1, r.nBottom - 1));
}

// Rows as the cells lay them out: the picture square with a margin above
// and the label below it.
constexpr int kCellMargin = 4;

} // namespace

// ---------------------------------------------------------------- model

CThumbListModel::CThumbListModel(CThumbCtrl* pCtrl)
    : QAbstractListModel(pCtrl)
    , m_pCtrl(pCtrl)
{
}

int CThumbListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant CThumbListModel::data(const QModelIndex& index, int nRole) const
{
    CThumbItem* pItem = ItemAt(index.row());
    if (!pItem)
        return QVariant();
    if (nRole == Qt::DisplayRole)
        return QString::fromStdString(pItem->GetName());
    // The label editor holds the name's own bytes (PathToQString), so that
    // the name given back is the file's unless the user changed it.
    if (nRole == Qt::EditRole)
        return PathToQString(pItem->GetName());
    return QVariant();
}

Qt::ItemFlags CThumbListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags nFlags = QAbstractListModel::flags(index);
    if (!index.isValid())
        return nFlags | Qt::ItemIsDropEnabled;
    nFlags |= Qt::ItemIsDragEnabled;
    // Renaming is offered per call, from the control's current CanRename.
    if (m_pCtrl->CanRename())
        nFlags |= Qt::ItemIsEditable;
    return nFlags;
}

bool CThumbListModel::setData(const QModelIndex& index, const QVariant& value, int nRole)
{
    if (nRole != Qt::EditRole || !ItemAt(index.row()))
        return false;
    // The control decides on the rename. When it refuses, no change is signalled and the label
    // keeps its old text.
    if (!m_pCtrl->OnEndLabelEdit(index.row(), value.toString()))
        return false;
    emit dataChanged(index, index);
    return true;
}

QStringList CThumbListModel::mimeTypes() const
{
    return { QStringLiteral("text/uri-list") };
}

QMimeData* CThumbListModel::mimeData(const QModelIndexList& indexes) const
{
    return m_pCtrl->MakeDragData(indexes);
}

Qt::DropActions CThumbListModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions CThumbListModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

void CThumbListModel::InsertItem(CThumbItem* pItem, int nIndex)
{
    // A negative index or one past the end appends.
    const int nRow
        = (nIndex < 0 || nIndex > static_cast<int>(m_rows.size())) ? static_cast<int>(m_rows.size()) : nIndex;
    beginInsertRows(QModelIndex(), nRow, nRow);
    m_rows.insert(m_rows.begin() + nRow, pItem);
    // Every row from nRow on moves down one, so their m_rowOf entries are rewritten from there.
    Reindex(nRow);
    endInsertRows();
}

void CThumbListModel::InsertItems(const std::vector<CThumbItem*>& items, int nIndex)
{
    if (items.empty())
        return;
    const int nFirst
        = (nIndex < 0 || nIndex > static_cast<int>(m_rows.size())) ? static_cast<int>(m_rows.size()) : nIndex;
    // The inserted rows run from nFirst to nFirst + count - 1: three items at 5 take rows 5 to 7.
    beginInsertRows(QModelIndex(), nFirst, nFirst + static_cast<int>(items.size()) - 1);
    m_rows.insert(m_rows.begin() + nFirst, items.begin(), items.end());
    Reindex(nFirst);
    endInsertRows();
}

void CThumbListModel::AppendItems(const std::vector<CThumbItem*>& items)
{
    InsertItems(items, -1);
}

void CThumbListModel::RemoveRow(int nRow)
{
    if (nRow < 0 || nRow >= static_cast<int>(m_rows.size()))
        return;
    beginRemoveRows(QModelIndex(), nRow, nRow);
    // The map entry goes while m_rows[nRow] still names the item.
    m_rowOf.erase(m_rows[nRow]);
    m_rows.erase(m_rows.begin() + nRow);
    Reindex(nRow);
    endRemoveRows();
}

void CThumbListModel::RemoveItems(const std::vector<CThumbItem*>& items)
{
    std::vector<int> rows;
    rows.reserve(items.size());
    for (const CThumbItem* pItem : items) {
        const int nRow = RowOf(pItem);
        if (nRow >= 0)
            rows.push_back(nRow);
    }
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());
    // Items not in the model were skipped above, and duplicates go here, so each row is removed
    // once.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Runs of neighbouring rows from the last one up, so that the rows
    // still to go keep their numbers; the index is mended once at the end.
    size_t nEnd = rows.size();
    // For rows {2,3,4,7}, the first pass removes 7 alone and the second removes 2 to 4: two remove
    // signals instead of four.
    while (nEnd > 0) {
        size_t nStart = nEnd - 1;
        while (nStart > 0 && rows[nStart - 1] == rows[nStart] - 1)
            --nStart;
        const int nFirst = rows[nStart];
        const int nLast = rows[nEnd - 1];
        beginRemoveRows(QModelIndex(), nFirst, nLast);
        for (int nRow = nFirst; nRow <= nLast; ++nRow)
            m_rowOf.erase(m_rows[static_cast<size_t>(nRow)]);
        m_rows.erase(m_rows.begin() + nFirst, m_rows.begin() + nLast + 1);
        endRemoveRows();
        nEnd = nStart;
    }
    // Rows below the smallest removed one kept their numbers, so reindexing starts there.
    Reindex(rows.front());
}

void CThumbListModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    endResetModel();
}

CThumbItem* CThumbListModel::ItemAt(int nRow) const
{
    return (nRow >= 0 && nRow < static_cast<int>(m_rows.size())) ? m_rows[nRow] : nullptr;
}

int CThumbListModel::RowOf(const CThumbItem* pItem) const
{
    auto it = m_rowOf.find(pItem);
    return it == m_rowOf.end() ? -1 : it->second;
}

void CThumbListModel::Sort(int32_t nSortKey)
{
    // Key 0 leaves the current order as it is.
    if (nSortKey == 0)
        return;
    std::vector<CThumbItem*> rows = m_rows;
    SortThumbItems(rows, nSortKey);
    Reorder(std::move(rows));
}

bool CThumbListModel::ApplyOrder(const std::vector<CThumbItem*>& order)
{
    // Only a permutation of the present rows is taken: same count, every item in the model, none
    // twice. Otherwise nothing changes.
    if (order.size() != m_rows.size())
        return false;
    std::unordered_set<const CThumbItem*> seen;
    seen.reserve(order.size());
    for (const CThumbItem* pItem : order) {
        if (RowOf(pItem) < 0 || !seen.insert(pItem).second)
            return false;
    }
    Reorder(order);
    return true;
}

void CThumbListModel::Reorder(std::vector<CThumbItem*> rows)
{
    // The view's selection, its current row and an open label editor hold
    // persistent indexes: each moves with its item, so that a rename typed
    // before the sort names the file it was typed for.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The items behind the persistent indexes are read before m_rows is replaced, then looked up
    // again in the new order.
    const QModelIndexList before = persistentIndexList();
    std::vector<CThumbItem*> itemsBefore;
    itemsBefore.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before)
        itemsBefore.push_back(ItemAt(index.row()));
    m_rows = std::move(rows);
    Reindex(0);
    QModelIndexList after;
    after.reserve(before.size());
    for (size_t i = 0; i < itemsBefore.size(); ++i) {
        const int nRow = RowOf(itemsBefore[i]);
        // An item with no row left maps to an invalid index, which closes whatever was bound to
        // it; the column is kept.
        after.append(nRow >= 0 ? index(nRow, before[static_cast<qsizetype>(i)].column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

namespace {

// What a sort by a number orders a row by: kept small, its texts in one
// shared buffer, so that the keys of a big folder are few pages to fill.
struct SNumberRow {
    // The number of the key: the size, a time moved so that its unsigned
    // order is its signed one, or the shooting value in fValue.
    uint64_t nValue = 0;
    double fValue = 0.0;
    // Where the name and, right after it, the extension are in the buffer.
    uint32_t nText = 0;
    uint32_t nNameLength = 0;
    uint32_t nExtensionLength = 0;
    // The item's position before sorting, used to pick the items out again in sorted order.
    uint32_t nIndex = 0;
    bool bFolder = false;
};

// CompareThumbSortKeys for two rows of a sort by a number: folders first in
// either direction, then the number by the direction, then name and
// extension.
int32_t CompareNumberRows(
    const SNumberRow& a, const SNumberRow& b, const std::string& strTexts, int32_t nKey, bool bDown)
{
    if (a.bFolder != b.bFolder)
        return a.bFolder ? -1 : 1;
    int32_t n = 0;
    // Keys 6 and up compare fValue, keys 3 to 5 compare nValue. Both rows are folders or both are
    // files here, so in a size sort (key 3) two folders skip the number and go by name.
    if (nKey >= 6)
        n = a.fValue < b.fValue ? -1 : (a.fValue > b.fValue ? 1 : 0);
    else if (!(nKey == 3 && a.bFolder))
        n = a.nValue < b.nValue ? -1 : (a.nValue > b.nValue ? 1 : 0);
    if (n != 0)
        return bDown ? -n : n;
    const std::string_view texts(strTexts);
    n = CompareNoCase(texts.substr(a.nText, a.nNameLength), texts.substr(b.nText, b.nNameLength));
    if (n != 0)
        return n;
    return CompareNoCase(texts.substr(a.nText + a.nNameLength, a.nExtensionLength),
        texts.substr(b.nText + b.nNameLength, b.nExtensionLength));
}

// SortThumbItems for the keys by a number (sizes, times, shooting values),
// with small keys. False (the items untouched) when an item has no sort key
// or the texts outgrow the row's offsets.
bool SortThumbItemsByNumber(std::vector<CThumbItem*>& items, int32_t nSortKey)
{
    // The sign carries the direction: -5 is key 5 going down.
    const int32_t nKey = nSortKey < 0 ? -nSortKey : nSortKey;
    const bool bDown = nSortKey < 0;
    std::vector<SNumberRow> rows(items.size());
    std::string strTexts;
    strTexts.reserve(items.size() * 16);
    SThumbSortKey key;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->MakeSortKey(nSortKey, key))
            return false;
        // The offsets are uint32_t, so the sort gives up before the texts would pass UINT32_MAX.
        if (strTexts.size() + key.strName.size() + key.strExtension.size() > UINT32_MAX)
            return false;
        SNumberRow& row = rows[i];
        row.nIndex = static_cast<uint32_t>(i);
        row.bFolder = key.bFolder;
        if (nKey == 3)
            row.nValue = key.nSize;
        else if (nKey == 4 || nKey == 5)
            row.nValue = static_cast<uint64_t>(nKey == 4 ? key.nCreated : key.nModified) ^ (uint64_t(1) << 63);
        else
            row.fValue = key.fValue;
        row.nText = static_cast<uint32_t>(strTexts.size());
        row.nNameLength = static_cast<uint32_t>(key.strName.size());
        row.nExtensionLength = static_cast<uint32_t>(key.strExtension.size());
        strTexts += key.strName;
        strTexts += key.strExtension;
    }
    // A stable sort keeps rows that compare equal in their former order.
    std::stable_sort(rows.begin(), rows.end(), [&strTexts, nKey, bDown](const SNumberRow& a, const SNumberRow& b) {
        return CompareNumberRows(a, b, strTexts, nKey, bDown) < 0;
    });
    // The copy is needed because items is overwritten while it is still being read by old
    // position.
    const std::vector<CThumbItem*> unsorted = items;
    for (size_t i = 0; i < rows.size(); ++i)
        items[i] = unsorted[rows[i].nIndex];
    return true;
}

} // namespace

void SortThumbItems(std::vector<CThumbItem*>& items, int32_t nSortKey)
{
    const int32_t nKey = nSortKey < 0 ? -nSortKey : nSortKey;
    // Keys 3 to 9 try the compact rows first. When that gives up (a missing key, or too much
    // text), the general path below runs.
    if (nKey >= 3 && nKey <= 9 && SortThumbItemsByNumber(items, nSortKey))
        return;
    // Each item's key is read once, never per comparison; items without
    // one are compared as they are.
    std::vector<SThumbSortKey> keys(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->MakeSortKey(nSortKey, keys[i])) {
            // One item without a key sends the whole vector to the comparator that reads keys as
            // it goes.
            std::stable_sort(items.begin(), items.end(), CompareThumbItemsBySortKey { nSortKey });
            return;
        }
    }
    // The keys stay where they are; only their numbers move.
    std::vector<uint32_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
        [&keys, nSortKey](uint32_t a, uint32_t b) { return CompareThumbSortKeys(keys[a], keys[b], nSortKey) < 0; });
    const std::vector<CThumbItem*> unsorted = items;
    for (size_t i = 0; i < order.size(); ++i)
        items[i] = unsorted[order[i]];
}

void CThumbListModel::Reindex(int nFrom)
{
    // Entries are overwritten, never cleared. Callers that remove rows must erase their items'
    // entries first, as RemoveRow and RemoveItems do.
    for (int i = std::max(0, nFrom); i < static_cast<int>(m_rows.size()); ++i)
        m_rowOf[m_rows[i]] = i;
}

// ---------------------------------------------------------------- delegate

CThumbDelegate::CThumbDelegate(CThumbCtrl* pCtrl)
    : QStyledItemDelegate(pCtrl)
    , m_pCtrl(pCtrl)
{
}

QSize CThumbDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int nSize = m_pCtrl->GetThumbSize();
    // Cell height is margin 4 + picture + 2 + one text line + 6: 156 for a 128 picture and a
    // 16-pixel font. ApplyThumbSize uses the same formula for the grid and must stay in step.
    return QSize(ThumbSpacing(nSize, m_pCtrl->m_nGap), kCellMargin + nSize + 2 + option.fontMetrics.height() + 6);
}

void CThumbDelegate::updateEditorGeometry(
    QWidget* pEditor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const int nSize = m_pCtrl->GetThumbSize();
    QRect label = option.rect;
    // The editor covers only the label band below the picture, the same offset paint uses.
    label.setTop(option.rect.top() + kCellMargin + nSize + 2);
    pEditor->setGeometry(label);
}

bool CThumbDelegate::eventFilter(QObject* pObject, QEvent* pEvent)
{
    if (pEvent->type() == QEvent::FocusOut) {
        // A hidden editor's focus-out is kept from the base filter, which ends an edit when its
        // editor loses focus, so the edit stays open.
        if (auto* pEditor = qobject_cast<QWidget*>(pObject); pEditor != nullptr && pEditor->isHidden())
            return false;
    }
    return QStyledItemDelegate::eventFilter(pObject, pEvent);
}

void CThumbDelegate::paint(QPainter* pPainter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    CThumbItem* pItem = m_pCtrl->m_pModel->ItemAt(index.row());
    if (!pItem)
        return;
    const int nSize = m_pCtrl->GetThumbSize();
    const QRect bounds = option.rect;
    // The picture band starts half a margin down, spans the cell's width and is picture + 2 high;
    // ThumbCellRect places the square inside it.
    const SCellRect icon { bounds.left(), bounds.top() + kCellMargin / 2, bounds.right() + 1,
        bounds.top() + kCellMargin / 2 + nSize + 2 };
    QRect cell = ToQRect(ThumbCellRect(icon, nSize));

    const bool bSelected = option.state & QStyle::State_Selected;
    const bool bHot = index.row() == m_pCtrl->m_nHotItem;
    // The frame colour depends on focus, which is why focusInEvent and focusOutEvent repaint the
    // whole viewport.
    const uint32_t nFrame = ThumbFrameColor(bHot, bSelected, m_pCtrl->hasFocus());

    if (m_pCtrl->ShouldDrawThumbnails()) {
        // save and restore keep whatever Draw sets on the painter away from the label drawn below.
        pPainter->save();
        const int32_t nResult = pItem->Draw(
            *pPainter, cell, nFrame, PackSize(nSize, nSize), m_pCtrl->m_nInfoOverlay != 0, bSelected, THUMB_SLOT_LIST);
        pPainter->restore();

        // What is on screen and lacks its picture goes to the head of the
        // queue, unless a loader is on it now.
        const QueueRequest request = QueueRequestForDraw(nResult);
        // The Draw result decides whether the item is queued at all, and Head puts it first.
        if (request != QueueRequest::None)
            m_pCtrl->m_lists.QueueUnlessInProgress(pItem, request == QueueRequest::Head);
    }

    // The label below the picture.
    QRect label(
        bounds.left() + 1, bounds.top() + kCellMargin + nSize + 3, bounds.width() - 2, option.fontMetrics.height() + 2);
    pPainter->save();
    if (bSelected) {
        pPainter->fillRect(label, ColorFromRef(nFrame));
    }
    pPainter->setPen(ColorFromRef(ThumbLabelTextColor(bSelected, nFrame)));
    pPainter->setFont(option.font);
    // The middle of a long name is elided so its start and extension stay visible, with 2 pixels
    // to spare in the label.
    const QString strText = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, label.width() - 2);
    pPainter->drawText(label, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, strText);
    pPainter->restore();
}

// ---------------------------------------------------------------- control

CThumbCtrl::CThumbCtrl(QWidget* pParent)
    : QListView(pParent)
    , m_loaders(m_lists, [this](CThumbItem* pItem, CEvent* pStop) { return LoadItem(pItem, pStop); })
{
    // Finished pictures are drawn as soon as the window thread is free; the
    // 250 ms timer stays for batches whose lock it could not have at once.
    m_lists.SetFinishedHook(
        [this] { QMetaObject::invokeMethod(this, HandedOver([this] { RedrawFinished(); }), Qt::QueuedConnection); });
    // The model and delegate are children of the control and live as long as it does.
    m_pModel = new CThumbListModel(this);
    m_pDelegate = new CThumbDelegate(this);
    setModel(m_pModel);
    setItemDelegate(m_pDelegate);
    setViewMode(QListView::IconMode);
    // Static movement with left-to-right flow, wrapping and Adjust gives a fixed grid that reflows
    // when the width changes.
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    // Uniform sizes let the view take one sizeHint for every row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only the edit key opens the label editor; clicks never do.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setMouseTracking(true);
    setSpacing(0);
    setWordWrap(false);
    setAutoFillBackground(true);
    // Each background with its text colour (the theme's text on the dark
    // background would be unreadable); the other roles stay the theme's,
    // which pairs them itself.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, BackColor());
    palette.setColor(QPalette::Window, BackColor());
    palette.setColor(QPalette::Text, ColorFromRef(kThumbTextColor));
    palette.setColor(QPalette::WindowText, ColorFromRef(kThumbTextColor));
    setPalette(palette);
    // The viewport, where the cells are drawn, gets the same palette as the frame.
    viewport()->setPalette(palette);
    m_pToolTip = new CThumbToolTipCtrl(this);
    m_pToolTipTimer = new QTimer(this);
    m_pToolTipTimer->setSingleShot(true);
    m_pToolTipTimer->setInterval(kToolTipDelayMs);
    // Fires once, kToolTipDelayMs after the hot row changed, and shows only if the pointer still
    // rests over an item in the viewport.
    connect(m_pToolTipTimer, &QTimer::timeout, this, [this] {
        if (m_nHotItem >= 0 && viewport()->underMouse())
            ShowToolTipAt(viewport()->mapFromGlobal(QCursor::pos()));
    });
    // ApplyThumbSize rather than SetThumbSize: no loader is running yet.
    ApplyThumbSize(m_nThumbSize.load());
    // One 250 ms timer serves both finished redraws and the tooltip check.
    m_nTimer10 = startTimer(250);
}

CThumbCtrl::~CThumbCtrl()
{
    // The threads are gone before the items and the window.
    m_loaders.Stop(true);
    if (m_pToolTip)
        m_pToolTip->StopPreviewLoader();
    DeleteAllThumbs();
}

QColor CThumbCtrl::BackColor() const
{
    return ColorFromRef(kThumbBackColor);
}

void CThumbCtrl::SetThumbSize(int nSize, bool bForce)
{
    // The same size without bForce does nothing; bForce relays out at the current size.
    if (!bForce && nSize == m_nThumbSize.load())
        return;
    StopPreviewLoader();
    // With updates off, the relayout reaches the screen once, when they are turned back on.
    setUpdatesEnabled(false);
    // LoadItem reads m_nThumbSize, so loaders stop with cleared queues before the size changes and
    // restart after.
    StopLoaders(true);
    ApplyThumbSize(nSize);
    setUpdatesEnabled(true);
    StartLoaders();
}

void CThumbCtrl::ApplyThumbSize(int nSize)
{
    // Sizes below 1, zero included, become 1.
    m_nThumbSize = std::max(1, nSize);
    const int nSizeNow = m_nThumbSize.load();
    setGridSize(QSize(ThumbSpacing(nSizeNow, m_nGap), kCellMargin + nSizeNow + 2 + fontMetrics().height() + 6));
    setIconSize(QSize(nSizeNow, nSizeNow));
    doItemsLayout();
    viewport()->update();
}

void CThumbCtrl::AddItem(CThumbItem* pItem, int nIndex)
{
    m_pModel->InsertItem(pItem, nIndex);
}

CThumbItem* CThumbCtrl::AppendOwnedItem(std::unique_ptr<CThumbItem> pItem)
{
    CThumbItem* pRaw = pItem.get();
    // m_allItems is only touched under m_allItemsLock in this file.
    m_allItemsLock.Lock();
    m_allItems.push_back(std::move(pItem));
    m_allItemsLock.Unlock();
    // The model gets a plain pointer; the item is owned by m_allItems.
    AddItem(pRaw, -1);
    // Queued for loading as soon as it is listed.
    m_lists.QueueForLoading(pRaw, false);
    return pRaw;
}

void CThumbCtrl::Refresh()
{
    StopPreviewLoader();
    StopLoaders(true);
    m_allItemsLock.Lock();
    // Previews are freed while no loader runs; the restarted loaders fetch them again.
    ForEachOwnedItem([](CThumbItem& item) { item.FreePreview(); });
    m_allItemsLock.Unlock();
    StartLoaders();
    viewport()->update();
}

std::unique_ptr<CThumbItem> CThumbCtrl::CreateItem()
{
    return std::make_unique<CThumbItem>();
}

void CThumbCtrl::ResetContents()
{
    StopLoaders(true);
    DeleteAllThumbs();
}

void CThumbCtrl::DeleteAllThumbs()
{
    // The hot row number would name nothing once the rows are gone.
    m_nHotItem = -1;
    StopPreviewLoader();
    // The model is emptied before the items are freed, so the view never holds a pointer to a
    // deleted item.
    m_pModel->Clear();
    m_allItemsLock.Lock();
    ClearOwnedItems();
    m_allItemsLock.Unlock();
}

size_t CThumbCtrl::GetItemCount()
{
    m_allItemsLock.Lock();
    const size_t nCount = OwnedItemCount();
    m_allItemsLock.Unlock();
    return nCount;
}

void CThumbCtrl::AcceptFileDragAndDrop()
{
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);
}

void CThumbCtrl::StartLoaders()
{
    m_loaders.Start();
}

void CThumbCtrl::PostBusy(uint64_t nState)
{
    if (auto pTarget = m_pBusyTarget.lock())
        pTarget->PostMessage(WM_THUMB_BUSY, nState, 0);
}

void CThumbCtrl::StopLoaders(bool bClearQueues)
{
    m_loaders.Stop(bClearQueues);
}

int32_t CThumbCtrl::LoadItem(CThumbItem* pItem, CEvent* pStop)
{
    const int nSize = m_nThumbSize.load();
    const int32_t nResult
        = pItem->LoadThumbnail(PackSize(nSize, nSize), THUMB_SLOT_LIST, pStop, false, m_pDisplayProfile);
    // Results -1 and -2 free whatever thumbnail the item holds; the result is passed on as it is.
    if (nResult == -1 || nResult == -2)
        pItem->FreeThumbnail();
    return nResult;
}

bool CThumbCtrl::IsScreenComplete() const
{
    const QRect visible = viewport()->rect();
    // Every row's rectangle is checked, so the cost grows with the list, not with what is on
    // screen.
    for (int nRow = 0; nRow < m_pModel->rowCount(); ++nRow) {
        if (!visualRect(m_pModel->index(nRow)).intersects(visible))
            continue;
        CThumbItem* pItem = m_pModel->ItemAt(nRow);
        if (pItem && !IsItemComplete(*pItem))
            return false;
    }
    return true;
}

void CThumbCtrl::UpdateRow(int nRow)
{
    if (nRow < 0 || nRow >= m_pModel->rowCount())
        return;
    update(m_pModel->index(nRow));
}

void CThumbCtrl::RedrawFinished()
{
    std::vector<CThumbItem*> finished;
    // When the finished list cannot be had at once, this returns; the 250 ms timer tries again.
    if (!m_lists.TryTakeFinished(finished, 2) || finished.empty())
        return;
    for (CThumbItem* pItem : finished)
        UpdateRow(m_pModel->RowOf(pItem));
}

void CThumbCtrl::timerEvent(QTimerEvent* pEvent)
{
    if (pEvent->timerId() == m_nTimer10) {
        RedrawFinished();
        CloseToolTipIfLeft();
        return;
    }
    QListView::timerEvent(pEvent);
}

std::vector<int> CThumbCtrl::GetSelectedRows() const
{
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    // selectedIndexes follows selection order, not row order; sorting makes back() the last
    // selected row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CThumbCtrl::SelectByText(const QString& strText)
{
    if (strText.isEmpty())
        return;
    const std::vector<int> selected = GetSelectedRows();
    // The search begins after the last selected row, or from the top (-1) when nothing is
    // selected.
    const int nLast = selected.empty() ? -1 : selected.back();
    const int nRow = FindRowByText(m_pModel->rowCount(), nLast, [this, &strText](int nRow) {
        return m_pModel->index(nRow).data().toString().contains(strText, Qt::CaseInsensitive);
    });
    if (nRow < 0)
        return;
    const QModelIndex index = m_pModel->index(nRow);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void CThumbCtrl::keyboardSearch(const QString& strSearch)
{
    if (strSearch.isEmpty())
        return;
    // Keys pressed within the platform's keyboard input interval extend the word; a longer pause
    // starts a new one.
    const bool bGoesOn = m_typedTimer.isValid() && m_typedTimer.elapsed() < QApplication::keyboardInputInterval();
    m_typedTimer.start();
    if (!bGoesOn) {
        m_strTyped = strSearch;
        SelectByText(m_strTyped);
        return;
    }
    // More letters of the same word: the selected row itself may still
    // match the longer text.
    m_strTyped += strSearch;
    const std::vector<int> selected = GetSelectedRows();
    // One less than the selected row, so with row 5 selected the search begins at row 5 itself.
    const int nLast = selected.empty() ? -1 : selected.back() - 1;
    const int nRow = FindRowByText(m_pModel->rowCount(), nLast,
        [this](int nRow) { return m_pModel->index(nRow).data().toString().contains(m_strTyped, Qt::CaseInsensitive); });
    if (nRow < 0)
        return;
    const QModelIndex index = m_pModel->index(nRow);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

bool CThumbCtrl::CanPreview() const
{
    const std::vector<int> selected = GetSelectedRows();
    if (selected.size() != 1)
        return false;
    CThumbItem* pItem = m_pModel->ItemAt(selected[0]);
    // Exactly one selected item, previewable and not failed.
    return pItem && pItem->IsPreviewable() && !pItem->IsFailed();
}

void CThumbCtrl::ShowPreview(int nIndex)
{
    CThumbItem* pItem = m_pModel->ItemAt(nIndex);
    if (!pItem || !pItem->IsPreviewable())
        return;
    StopPreviewLoader();
    // Kept so that OnPreviewNavigate steps from the shown row; the preview gets the item's
    // Clone(), not the listed item.
    m_nPreviewIndex = nIndex;
    CFullScreenPreview::Show(pItem->Clone(), m_nInfoOverlay, m_bFullQuality, m_pDisplayProfile, this);
}

void CThumbCtrl::OnPreviewNavigate(int32_t nCode)
{
    // A negative index means there is nowhere to go, and nothing changes.
    const int nIndex = PreviewNavigateIndex(m_nPreviewIndex, nCode, m_pModel->rowCount());
    if (nIndex < 0)
        return;
    ShowPreview(nIndex);
    const QModelIndex index = m_pModel->index(nIndex);
    scrollTo(index);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void CThumbCtrl::SortItems(int32_t nSortKey)
{
    // The key is kept even when it is 0, which leaves the rows as they are.
    m_nSortKey = nSortKey;
    if (nSortKey == 0)
        return;
    m_pModel->Sort(nSortKey);
    ShowPlaceAfterReorder();
}

void CThumbCtrl::ShowPlaceAfterReorder()
{
    // An open editor's row wins over the current row, so the rename in progress stays in sight.
    const QModelIndex place = IsEditingLabel() ? GetEditedIndex() : currentIndex();
    if (place.isValid())
        scrollTo(place);
    if (m_nHotItem >= 0) {
        const int nOld = m_nHotItem;
        // After a reorder the hot row number names another item, so it is dropped and its tooltip
        // timer stopped.
        m_nHotItem = -1;
        m_pToolTipTimer->stop();
        UpdateRow(nOld);
    }
}

void CThumbCtrl::SetStatusText(const QString& strText)
{
    m_strStatus = strText;
    viewport()->update();
}

bool CThumbCtrl::OnEndLabelEdit(int, const QString&)
{
    // The base control refuses every rename, so setData reports no change.
    return false;
}

bool CThumbCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* pEvent)
{
    if (!QListView::edit(index, trigger, pEvent))
        return false;
    // Only an edit that actually opened an editor is remembered; the persistent index follows its
    // item through reorders.
    if (state() == EditingState)
        m_editedIndex = index;
    m_pToolTipTimer->stop();
    StopPreviewLoader();
    return true;
}

QString CThumbCtrl::GetEditedText() const
{
    const QModelIndex index = GetEditedIndex();
    auto* pEditor = index.isValid() ? qobject_cast<QLineEdit*>(indexWidget(index)) : nullptr;
    return pEditor ? pEditor->text() : QString();
}

void CThumbCtrl::KeepLabelEditOpen()
{
    // Puts the view back into editing state when the editor widget still exists but the state was
    // dropped.
    if (state() != EditingState && m_editedIndex.isValid() && indexWidget(m_editedIndex) != nullptr)
        setState(EditingState);
}

bool CThumbCtrl::ResumeLabelEdit(int nRow, const QString& strText)
{
    // Refused while another edit is open or when the row is out of range.
    if (IsEditingLabel() || nRow < 0 || nRow >= m_pModel->rowCount())
        return false;
    const QModelIndex index = m_pModel->index(nRow);
    // AllEditTriggers opens the editor here, whatever triggers the view itself allows.
    if (!edit(index, AllEditTriggers, nullptr) || !IsEditingLabel())
        return false;
    if (auto* pEditor = qobject_cast<QLineEdit*>(indexWidget(index))) {
        pEditor->setText(strText);
        pEditor->setFocus();
    }
    return true;
}

void CThumbCtrl::closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint hint)
{
    // The edited index is cleared before the base closes the editor; a hover that outlived the
    // edit restarts the tooltip delay.
    m_editedIndex = QPersistentModelIndex();
    QListView::closeEditor(pEditor, hint);
    if (m_nHotItem >= 0 && m_bToolTipsEnabled && !IsEditingLabel() && viewport()->underMouse())
        m_pToolTipTimer->start();
}

void CThumbCtrl::keyPressEvent(QKeyEvent* pEvent)
{
    // Ctrl+Enter previews a single selected item and is consumed even when no preview can be
    // shown.
    if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter)
        && (pEvent->modifiers() & Qt::ControlModifier)) {
        if (CanPreview())
            ShowPreview(GetSelectedRows()[0]);
        pEvent->accept();
        return;
    }
    // Plain Enter outside an edit activates the selection instead of reaching the base view.
    if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) && state() != EditingState) {
        ActivateSelection();
        pEvent->accept();
        return;
    }
    QListView::keyPressEvent(pEvent);
}

void CThumbCtrl::mouseMoveEvent(QMouseEvent* pEvent)
{
    // Only plain moves, with no button or modifier held, change the hot row; drags and selections
    // leave it.
    if (pEvent->buttons() == Qt::NoButton && pEvent->modifiers() == Qt::NoModifier) {
        // Empty space gives row -1, which clears the hot row.
        const int nRow = indexAt(pEvent->position().toPoint()).row();
        if (nRow != m_nHotItem) {
            const int nOld = m_nHotItem;
            m_nHotItem = nRow;
            UpdateRow(nOld);
            UpdateRow(nRow);
            // The tooltip belongs to the item it was shown for: leaving that
            // item closes it.
            StopPreviewLoader();
            if (nRow >= 0 && m_bToolTipsEnabled)
                m_pToolTipTimer->start();
            else
                m_pToolTipTimer->stop();
        }
    }
    QListView::mouseMoveEvent(pEvent);
}

void CThumbCtrl::leaveEvent(QEvent* pEvent)
{
    // Leaving the list drops the hot row, its pending tooltip and any shown tooltip.
    m_pToolTipTimer->stop();
    StopPreviewLoader();
    const int nOld = m_nHotItem;
    m_nHotItem = -1;
    UpdateRow(nOld);
    QListView::leaveEvent(pEvent);
}

void CThumbCtrl::wheelEvent(QWheelEvent* pEvent)
{
    // Scrolling moves other items under the pointer, so the tooltip closes.
    StopPreviewLoader();
    QListView::wheelEvent(pEvent);
}

void CThumbCtrl::focusInEvent(QFocusEvent* pEvent)
{
    QListView::focusInEvent(pEvent);
    // The frame colour depends on focus, so the whole viewport is repainted, not just the current
    // row.
    viewport()->update();
}

void CThumbCtrl::focusOutEvent(QFocusEvent* pEvent)
{
    QListView::focusOutEvent(pEvent);
    viewport()->update();
}

void CThumbCtrl::StopPreviewLoader()
{
    if (m_pToolTip)
        m_pToolTip->StopPreviewLoader();
}

void CThumbCtrl::CloseToolTipIfLeft()
{
    // A leave the window system did not report (the pointer left across
    // another window, or while a grab was on) still closes the tooltip.
    if (m_pToolTip == nullptr || !m_pToolTip->isVisible())
        return;
    const QPoint point = viewport()->mapFromGlobal(QCursor::pos());
    // The pointer must be inside the viewport and over the very item the tooltip shows.
    const bool bOverItem
        = viewport()->rect().contains(point) && m_pModel->ItemAt(indexAt(point).row()) == m_pToolTip->GetItem();
    if (!bOverItem || !MayShowToolTip())
        StopPreviewLoader();
}

bool CThumbCtrl::MayShowToolTip() const
{
    // No tooltip while disabled, while the window is inactive, while a popup or modal widget is
    // open, or during a label edit.
    return m_bToolTipsEnabled && isActiveWindow() && QApplication::activePopupWidget() == nullptr
        && QApplication::activeModalWidget() == nullptr && !IsEditingLabel();
}

bool CThumbCtrl::ShowToolTipAt(const QPoint& point)
{
    if (!MayShowToolTip())
        return false;
    const QModelIndex index = indexAt(point);
    CThumbItem* pItem = m_pModel->ItemAt(index.row());
    if (!pItem) {
        StopPreviewLoader();
        return false;
    }
    // The same item already shown is left as it is, with no reload.
    if (m_pToolTip->GetItem() == pItem && m_pToolTip->isVisible())
        return true;
    StopPreviewLoader();
    m_pToolTip->ShowFor(pItem, QString::fromStdString(pItem->GetName()),
        QString::fromStdString(pItem->GetToolTipText()), viewport()->mapToGlobal(point));
    return true;
}

bool CThumbCtrl::viewportEvent(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::ToolTip) {
        auto* pHelp = static_cast<QHelpEvent*>(pEvent);
        // Tooltip events always end here, so the base view never shows its own tooltip.
        if (!ShowToolTipAt(pHelp->pos()))
            pEvent->ignore();
        return true;
    }
    return QListView::viewportEvent(pEvent);
}

void CThumbCtrl::paintEvent(QPaintEvent* pEvent)
{
    QListView::paintEvent(pEvent);
    // The status text shows only while the list is empty, inset 8 pixels from each edge.
    if (m_pModel->rowCount() == 0 && !m_strStatus.isEmpty()) {
        QPainter painter(viewport());
        painter.setPen(ColorFromRef(kThumbTextColor));
        painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop, m_strStatus);
    }
}
