/*
 * Holds a folder's entries in a Qt table model and shows them in a tree view with a hand-painted
 * header. CShellListModel wraps CShellListItems and brackets each change in reset, layout or row
 * signals, so that views and persistent indexes stay consistent. CShellListCtrl fills a small
 * folder on the window thread; a big one is read on a worker thread that publishes sorted rows
 * under a mutex and hands them over through a queued call, while folder-watch changes arriving in
 * the meantime wait in a queue. Selection, current row, scroll position and an unfinished rename
 * are captured as names and restored across reloads. Commands and drag and drop turn the rows into
 * path lists for shared helpers.
 */
#include "browser/ui/CShellListCtrl.h"
#include "common/PathStrings.h"

#include "platform/HandOver.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/ThumbTexts.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbPreviews.h"
#include "thumbs/ui/ThumbCtrlLogic.h"
#include "thumbs/ui/ThumbFileOps.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>

namespace {

// headerData indexes this by section, so entry n is the heading of column n.
const char* const kHeadings[SHELL_COLUMN_COUNT] = { "Name", "Size", "Type", "Modified" };

} // namespace

// ---------------------------------------------------------------- model

CShellListModel::CShellListModel(QObject* pParent)
    : QAbstractTableModel(pParent)
{
}

// The whole row set is replaced, so a model reset is used rather than row signals; views drop
// their selection and persistent indexes.
void CShellListModel::SetFolder(const std::string& strFolder)
{
    beginResetModel();
    m_items.SetFolder(strFolder);
    endResetModel();
}

void CShellListModel::SetRows(
    const std::string& strFolder, std::vector<std::unique_ptr<SShellListItem>> rows, const SShellSort& sortOfRows)
{
    beginResetModel();
    m_items.SetRows(strFolder, std::move(rows), sortOfRows);
    endResetModel();
}

// Adopts an item set built elsewhere, which is how HandOverRead installs the rows read on the
// worker thread.
void CShellListModel::TakeRows(CShellListItems&& other)
{
    beginResetModel();
    m_items.TakeRows(std::move(other));
    endResetModel();
}

void CShellListModel::Clear()
{
    beginResetModel();
    m_items.Clear();
    endResetModel();
}

// Sorting keeps the same rows in a new order, so layout signals are used instead of a reset, and
// persistent indexes are moved so that selection and current row follow their items.
void CShellListModel::Sort(const SShellSort& sort)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> oldRows;
    m_items.Sort(sort, &oldRows);
    // m_items.Sort reports, for each new position, the old row found there; inverting that gives
    // each old row's new position. With oldRows {2,0,1}: newRowOf[2]=0, newRowOf[0]=1 and
    // newRowOf[1]=2, so an index on old row 0 moves to row 1.
    std::vector<int> newRowOf(oldRows.size());
    for (size_t i = 0; i < oldRows.size(); ++i)
        newRowOf[static_cast<size_t>(oldRows[i])] = static_cast<int>(i);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.append(index.isValid() && static_cast<size_t>(index.row()) < newRowOf.size()
                ? createIndex(newRowOf[static_cast<size_t>(index.row())], index.column())
                : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CShellListModel::ApplyWatchActions(const std::vector<SWatchAction>& actions)
{
    // The model passes itself, so the item set can bracket each insertion, removal or change with
    // the Begin/End and RowChanged calls below.
    m_items.ApplyWatchActions(actions, this);
}

void CShellListModel::BeginInsertRow(int nRow)
{
    // One row per call; each Begin must be closed by its End before the next change.
    beginInsertRows(QModelIndex(), nRow, nRow);
}

void CShellListModel::EndInsertRow()
{
    endInsertRows();
}

void CShellListModel::BeginRemoveRow(int nRow)
{
    beginRemoveRows(QModelIndex(), nRow, nRow);
}

void CShellListModel::EndRemoveRow()
{
    endRemoveRows();
}

void CShellListModel::RowChanged(int nRow)
{
    // Covers every column of the row, so size, type and date repaint along with the name.
    emit dataChanged(index(nRow, 0), index(nRow, SHELL_COLUMN_COUNT - 1));
}

int CShellListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : m_items.RowCount();
}

int CShellListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : SHELL_COLUMN_COUNT;
}

QVariant CShellListModel::data(const QModelIndex& index, int nRole) const
{
    // Out-of-range rows answer with an empty variant instead of reaching into m_items.
    if (!index.isValid() || index.row() >= m_items.RowCount())
        return QVariant();
    const SShellListItem& item = m_items.Item(index.row());
    switch (nRole) {
    case Qt::DisplayRole:
        return QString::fromStdString(ShellColumnText(item, index.column()));
    case Qt::EditRole:
        // The name's own bytes (PathToQString) for the label editor, so
        // that the name given back is the file's unless the user changed it.
        return index.column() == SHELL_COLUMN_NAME ? PathToQString(item.strName)
                                                   : QString::fromStdString(ShellColumnText(item, index.column()));
    case Qt::DecorationRole:
        if (index.column() == SHELL_COLUMN_NAME && m_pIcons != nullptr) {
            // Folders always get the folder icon; a file's icon is looked up by path, and a
            // negative index falls back to the generic file icon.
            const int nIcon = item.bFolder ? CFilesIcons::kFolderIcon : m_pIcons->GetIconIndex(item.strPath);
            return m_pIcons->GetIcon(nIcon >= 0 ? nIcon : CFilesIcons::kFileIcon);
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        // Sizes are right-aligned so that their digits line up; every other column is
        // left-aligned.
        return QVariant::fromValue(
            Qt::AlignVCenter | (index.column() == SHELL_COLUMN_SIZE ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ToolTipRole:
        // The name cell's tooltip is the full path.
        return index.column() == SHELL_COLUMN_NAME ? QString::fromStdString(item.strPath) : QVariant();
    default:
        return QVariant();
    }
}

QVariant CShellListModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const
{
    // Only horizontal sections inside the column range have headings.
    if (orientation != Qt::Horizontal || nSection < 0 || nSection >= SHELL_COLUMN_COUNT)
        return QVariant();
    if (nRole == Qt::DisplayRole)
        return QString::fromLatin1(kHeadings[nSection]);
    if (nRole == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (nSection == SHELL_COLUMN_SIZE ? Qt::AlignRight : Qt::AlignLeft));
    return QVariant();
}

Qt::ItemFlags CShellListModel::flags(const QModelIndex& index) const
{
    // The empty area below the rows accepts drops, so files can be dropped onto the folder itself.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Only the name cell of a row with a path can be edited, so a row without one never opens the
    // rename editor.
    if (index.column() == SHELL_COLUMN_NAME && !m_items.Item(index.row()).strPath.empty())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool CShellListModel::setData(const QModelIndex& index, const QVariant& value, int nRole)
{
    // Without pfnRename nothing can be renamed. The control sets pfnRename in its constructor, and
    // its answer tells the editor whether the rename took.
    if (nRole != Qt::EditRole || !index.isValid() || index.column() != SHELL_COLUMN_NAME || !pfnRename)
        return false;
    return pfnRename(index.row(), value.toString());
}

// ---------------------------------------------------------------- header

CShellHeaderCtrl::CShellHeaderCtrl(QWidget* pParent)
    : QHeaderView(Qt::Horizontal, pParent)
{
    setObjectName(QStringLiteral("ShellHeader"));
    setHighlightSections(false);
    setSortIndicatorShown(false); // the header draws its own mark
    setMouseTracking(true);
    // The space right of the last column is a section's colour too.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // The background right of the last section gets the colour at the foot of each section's
    // gradient, so the strip looks continuous.
    palette.setColor(QPalette::Window, QColor(kGradientEnd));
    palette.setColor(QPalette::Button, QColor(kNormal));
    setPalette(palette);
    // Room for a line of text plus the 5-pixel insets that paintSection uses.
    setMinimumHeight(fontMetrics().height() + 10);
}

void CShellHeaderCtrl::SetSort(const SShellSort& sort)
{
    // Records the sort only for drawing the mark; the rows are not re-sorted here.
    m_sort = sort;
    viewport()->update();
}

void CShellHeaderCtrl::mousePressEvent(QMouseEvent* pEvent)
{
    // The pressed section gets the pressed colour and a one-pixel shift until the button is
    // released.
    m_nPressed = logicalIndexAt(pEvent->position().toPoint());
    viewport()->update();
    QHeaderView::mousePressEvent(pEvent);
}

void CShellHeaderCtrl::mouseReleaseEvent(QMouseEvent* pEvent)
{
    m_nPressed = -1;
    viewport()->update();
    QHeaderView::mouseReleaseEvent(pEvent);
}

void CShellHeaderCtrl::mouseMoveEvent(QMouseEvent* pEvent)
{
    // Repaints only when the hovered section changes, not on every mouse move.
    const int nHot = logicalIndexAt(pEvent->position().toPoint());
    if (nHot != m_nHot) {
        m_nHot = nHot;
        viewport()->update();
    }
    QHeaderView::mouseMoveEvent(pEvent);
}

void CShellHeaderCtrl::leaveEvent(QEvent* pEvent)
{
    // Leaving the header clears the hover highlight.
    m_nHot = -1;
    viewport()->update();
    QHeaderView::leaveEvent(pEvent);
}

void CShellHeaderCtrl::paintSection(QPainter* pPainter, const QRect& rect, int nSection) const
{
    // An invalid rectangle draws nothing.
    if (!rect.isValid())
        return;
    pPainter->save();
    const bool bPressed = nSection == m_nPressed;
    // A pressed section shows as pressed even while it is also hovered.
    const bool bHot = !bPressed && nSection == m_nHot;
    // A vertical gradient from the state colour at the top to kGradientEnd at the bottom.
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, QColor(bPressed ? kPressed : (bHot ? kHot : kNormal)));
    gradient.setColorAt(1, QColor(kGradientEnd));
    pPainter->fillRect(rect, gradient);
    // The frame; its left edge one pixel further left, over the neighbour's.
    pPainter->setPen(QColor(kFrame));
    pPainter->drawRect(rect.adjusted(-1, 0, -1, -1));

    QRect content = rect;
    // The pressed section's text and arrow shift one pixel down and right, so it looks pushed in.
    if (bPressed)
        content.translate(1, 1);
    if (nSection == m_sort.nColumn) {
        // A square at the right of the section, shortened at top and bottom,
        // holds a triangle 8 wide and 4 high.
        const QRect inner = content.adjusted(5, 5, -5, -5);
        const int nEdge = inner.height();
        // The mark is drawn only when the inner area is more than twice as wide as it is tall, so
        // a narrow column keeps its room for text.
        if (nEdge > 0 && inner.width() > nEdge * 2) {
            // A section 24 pixels high gives an inner height of 14 and a cut of 1 (14 × 0.134
            // truncated), so the arrow box is 14 wide and 12 high.
            const int nCut = static_cast<int>(nEdge * 0.134);
            const QRect arrowBox(inner.right() - nEdge + 1, inner.top() + nCut, nEdge, nEdge - 2 * nCut);
            const QPointF centre = QRectF(arrowBox).center();
            QPainterPath triangle;
            // Ascending points up, with the base below the centre and the tip above it; descending
            // is the mirror image.
            if (m_sort.bAscending) {
                triangle.moveTo(centre.x() - 4, centre.y() + 2);
                triangle.lineTo(centre.x() + 4, centre.y() + 2);
                triangle.lineTo(centre.x(), centre.y() - 2);
            } else {
                triangle.moveTo(centre.x() - 4, centre.y() - 2);
                triangle.lineTo(centre.x() + 4, centre.y() - 2);
                triangle.lineTo(centre.x(), centre.y() + 2);
            }
            triangle.closeSubpath();
            // Anti-aliasing is switched on for the triangle alone; the frame and the text stay
            // crisp.
            pPainter->setRenderHint(QPainter::Antialiasing, true);
            pPainter->fillPath(triangle, QColor(kArrow));
            pPainter->setRenderHint(QPainter::Antialiasing, false);
            // The text area ends left of the arrow box, so elided text never runs under the mark.
            content.setRight(arrowBox.left() - 1);
        }
    }
    const QVariant alignment
        = model() ? model()->headerData(nSection, orientation(), Qt::TextAlignmentRole) : QVariant();
    // The model's alignment is used when it gives one; otherwise left and vertically centred.
    const Qt::Alignment align
        = alignment.isValid() ? Qt::Alignment(alignment.toInt()) : Qt::AlignLeft | Qt::AlignVCenter;
    const QString strText
        = model() ? model()->headerData(nSection, orientation(), Qt::DisplayRole).toString() : QString();
    const QRect textRect = content.adjusted(5, 0, -5, 0);
    pPainter->setPen(QColor(kText));
    // Only the horizontal part of the model's alignment is kept. The text is always centred
    // vertically on one line and elided with an ellipsis to fit inside 5-pixel insets.
    pPainter->drawText(textRect,
        static_cast<int>((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine),
        fontMetrics().elidedText(strText, Qt::ElideRight, textRect.width()));
    pPainter->restore();
}

// ---------------------------------------------------------------- list

CShellListCtrl::CShellListCtrl(QWidget* pParent)
    : QTreeView(pParent)
    , m_pModel(new CShellListModel(this))
    , m_pHeader(new CShellHeaderCtrl(this))
{
    setObjectName(QStringLiteral("ShellList135"));
    setHeader(m_pHeader);
    setModel(m_pModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing starts from the edit key or a click on a row that is already selected; a double
    // click activates the row instead, through mouseDoubleClickEvent.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setFrameShape(QFrame::NoFrame);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Drops default to copying, in line with DropActionFor.
    setDefaultDropAction(Qt::CopyAction);
    // The view resets these when it takes the header.
    m_pHeader->setSectionsClickable(true);
    m_pHeader->setStretchLastSection(false);
    m_pHeader->setSectionsMovable(false);
    SetColumnWidths();
    // The model's setData ends up here, so a rename typed in the editor goes through
    // OnEndLabelEdit.
    m_pModel->pfnRename = [this](int nRow, const QString& strName) { return OnEndLabelEdit(nRow, strName); };
    // A big folder's rows come once it is read through: meanwhile this line
    // stands in them. A label, so that a screen reader finds and says it;
    // clicks and drops go through it to the list.
    m_pReadingLabel = new QLabel(QString::fromUtf8(thumbtext::kReadingDirectory), viewport());
    m_pReadingLabel->setObjectName(QStringLiteral("ReadingLabel"));
    m_pReadingLabel->setAccessibleName(m_pReadingLabel->text());
    m_pReadingLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pReadingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pReadingLabel->hide();
    // A click on a section works out the next sort from the current one and the clicked column,
    // then applies it.
    connect(m_pHeader, &QHeaderView::sectionClicked, this,
        [this](int nSection) { SortByColumn(ShellSortAfterClick(GetSort(), nSection)); });
}

// The reader thread uses this object's members, so it is stopped and joined before they are
// destroyed.
CShellListCtrl::~CShellListCtrl()
{
    StopRead();
}

// The stop flag is set before the join so the reader can finish early, and it is cleared only
// afterwards so the next read starts unflagged. All read state is then reset, and a queued
// HandOverRead that arrives later finds m_bReading false and does nothing.
void CShellListCtrl::StopRead()
{
    if (m_pReader) {
        m_readStop = true;
        m_pReader->Join();
        m_pReader.reset();
    }
    m_readStop = false;
    {
        // Rows already published by the reader are discarded under the mutex.
        std::lock_guard<std::mutex> lock(m_readMutex);
        m_readRows.Clear();
        m_bReadDone = false;
    }
    SetReading(false);
    m_readActions.clear();
    m_readPlace = SViewPlace();
}

void CShellListCtrl::SetReading(bool bReading)
{
    m_bReading = bReading;
    // The label is fitted to the current width before it is shown.
    if (bReading)
        PlaceReadingLabel();
    m_pReadingLabel->setVisible(bReading);
}

void CShellListCtrl::PlaceReadingLabel()
{
    constexpr int kMargin = 8;
    // The label spans the viewport less 8 pixels on each side, clamped at zero; a viewport 300
    // wide gives a label 284 wide.
    m_pReadingLabel->setGeometry(
        kMargin, kMargin, std::max(0, viewport()->width() - 2 * kMargin), m_pReadingLabel->sizeHint().height());
}

void CShellListCtrl::SetIconList(CFilesIcons* pIcons)
{
    m_pIcons = pIcons;
    m_pModel->SetIconList(pIcons);
    setIconSize(QSize(16, 16));
}

void CShellListCtrl::SetColumnWidths()
{
    // Widths are measured in digits of the current font, so they scale with it: 60 for the name,
    // 14 for the size, 40 for the type and 20 for the date.
    const QFontMetrics metrics(font());
    const QString strDigits = QStringLiteral("1234567890");
    m_pHeader->resizeSection(SHELL_COLUMN_NAME, metrics.horizontalAdvance(strDigits.repeated(6)));
    m_pHeader->resizeSection(SHELL_COLUMN_SIZE, metrics.horizontalAdvance(QStringLiteral("12345678901234")));
    m_pHeader->resizeSection(SHELL_COLUMN_TYPE, metrics.horizontalAdvance(strDigits.repeated(4)));
    m_pHeader->resizeSection(SHELL_COLUMN_MODIFIED, metrics.horizontalAdvance(strDigits.repeated(2)));
}

void CShellListCtrl::resizeEvent(QResizeEvent* pEvent)
{
    QTreeView::resizeEvent(pEvent);
    // The header repaints with the new width, and the reading label is fitted to it again.
    m_pHeader->viewport()->update();
    PlaceReadingLabel();
}

void CShellListCtrl::DisplayFolder(const std::string& strFolder)
{
    // A new listing invalidates the row the preview stepped from.
    m_nPreviewRow = -1;
    // The folder on show read again keeps the user's place; a read whose
    // rows are not on show yet passes on the place it kept.
    const bool bSameFolder = !GetFolder().empty() && GetFolder() == strFolder;
    // The place is taken before StopRead, because StopRead clears m_readPlace.
    const SViewPlace place = !bSameFolder ? SViewPlace() : m_bReading ? m_readPlace : TakePlace();
    StopRead();
    // Another folder starts at its top.
    if (!place.bTaken)
        verticalScrollBar()->setValue(0);
    // A path that is neither folder nor drive leaves the list empty, and no read starts.
    if (!IsFolderOrDrive(strFolder)) {
        m_pModel->Clear();
        return;
    }
    // A folder with at most m_nReadAwayAbove entries is read here on the window thread.
    if (!HasMoreEntriesThan(strFolder, m_nReadAwayAbove)) {
        m_pModel->SetFolder(strFolder);
        RestorePlace(place);
        return;
    }
    // A big folder: its entries are read (and sorted) on a thread of their
    // own, so that the window never waits for them.
    m_pModel->SetRows(strFolder, {}, GetSort());
    SetReading(true);
    m_readPlace = place;
    const SShellSort sort = GetSort();
    // The lambda captures copies of the folder and sort, so the reader never touches values the
    // window thread may change.
    m_pReader = std::make_unique<CWorkerThread>(
        [this, strFolder, sort] {
            // The rows, sorted and indexed here: the window thread only
            // takes them.
            CShellListItems rows;
            rows.Sort(sort);
            // m_readStop lets the read end early; it is checked again afterwards so that a stopped
            // read publishes nothing.
            rows.SetRows(strFolder, ReadSortedShellFolder(strFolder, sort, &m_readStop), sort);
            if (m_readStop)
                return 0u;
            {
                // Rows and the done flag are published together under the mutex, so HandOverRead
                // never sees half of them.
                std::lock_guard<std::mutex> lock(m_readMutex);
                m_readRows = std::move(rows);
                m_bReadDone = true;
            }
            // The queued call runs HandOverRead later on the window thread, not on this one.
            QMetaObject::invokeMethod(this, HandedOver([this] { HandOverRead(); }), Qt::QueuedConnection);
            return 1u;
        },
        ThreadPriority::BelowNormal);
    m_pReader->Resume();
}

bool CShellListCtrl::HandOverRead()
{
    // Returns false when the read has been stopped, or when a newer read has not finished yet, so
    // a stale queued call changes nothing.
    if (!m_bReading)
        return false;
    CShellListItems rows;
    {
        std::lock_guard<std::mutex> lock(m_readMutex);
        if (!m_bReadDone)
            return false;
        // The rows are moved out under the lock, and m_readRows is cleared so it is left empty.
        rows = std::move(m_readRows);
        m_readRows.Clear();
        m_bReadDone = false;
    }
    // The reader has already published, so this join only waits for the thread to exit.
    if (m_pReader) {
        m_pReader->Join();
        m_pReader.reset();
    }
    SetReading(false);
    // The queued watch changes and the saved place are taken out and reset, so the next read
    // starts clean.
    const std::vector<SWatchAction> actions = std::move(m_readActions);
    m_readActions.clear();
    const SViewPlace place = std::move(m_readPlace);
    m_readPlace = SViewPlace();
    // Updates are paused while the rows are swapped and the changes applied, so the view repaints
    // once.
    setUpdatesEnabled(false);
    m_pModel->TakeRows(std::move(rows));
    // What changed while the folder was read: a change the read saw too
    // only reads its row again.
    if (!actions.empty())
        m_pModel->ApplyWatchActions(actions);
    setUpdatesEnabled(true);
    // The place is restored last, once the names it refers to exist in the rows.
    RestorePlace(place);
    return true;
}

SViewPlace CShellListCtrl::TakePlace() const
{
    SViewPlace place;
    // An empty list gives a place with bTaken false, so DisplayFolder scrolls to the top.
    if (GetRowCount() == 0)
        return place;
    place.bTaken = true;
    // Names are saved rather than row numbers, because rows can move when the folder is read
    // again.
    for (int nRow : GetSelectedRows())
        place.selected.push_back(GetItem(nRow).strName);
    if (currentIndex().isValid())
        place.strCurrent = GetItem(currentIndex().row()).strName;
    // A rename (always of the current row's name) goes on once the rows
    // are back, with what was typed.
    if (state() == EditingState && currentIndex().isValid()) {
        const QModelIndex edited = m_pModel->index(currentIndex().row(), SHELL_COLUMN_NAME);
        if (auto* pEditor = qobject_cast<QLineEdit*>(indexWidget(edited))) {
            place.strEditing = GetItem(edited.row()).strName;
            place.strEditText = PathFromQString(pEditor->text());
        }
    }
    place.nScroll = verticalScrollBar()->value();
    return place;
}

void CShellListCtrl::RestorePlace(const SViewPlace& place)
{
    if (!place.bTaken || GetRowCount() == 0)
        return;
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(GetRowCount()));
    for (int nRow = 0; nRow < GetRowCount(); ++nRow)
        names.push_back(GetItem(nRow).strName);
    // RowsOfPlace maps the saved names onto the new rows. Each selected pair is a first and a last
    // row, selected as one range across all columns.
    const SPlaceRows rows = RowsOfPlace(names, place);
    const int nLastColumn = m_pModel->columnCount() - 1;
    QItemSelection selection;
    for (const auto& [nFirst, nLast] : rows.selectedRuns)
        selection.select(m_pModel->index(nFirst, 0), m_pModel->index(nLast, nLastColumn));
    // ClearAndSelect replaces whatever was selected before.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (rows.nCurrent >= 0)
        selectionModel()->setCurrentIndex(m_pModel->index(rows.nCurrent, 0), QItemSelectionModel::NoUpdate);
    // The rows are laid out now, so that the scroll range holds them.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(place.nScroll);
    // A rename is reopened only when none is in progress, and it gets back the text that was
    // typed.
    if (rows.nEditing >= 0 && state() != EditingState) {
        const QModelIndex edited = m_pModel->index(rows.nEditing, SHELL_COLUMN_NAME);
        edit(edited);
        if (auto* pEditor = qobject_cast<QLineEdit*>(indexWidget(edited))) {
            pEditor->setText(PathToQString(place.strEditText));
            pEditor->setFocus();
        }
    }
}

void CShellListCtrl::ApplyFolderChanges(const std::vector<SWatchAction>& actions)
{
    // Nothing happens without a folder or without changes.
    if (GetFolder().empty() || actions.empty())
        return;
    // Applied before the read's rows, an addition the read also saw would
    // give its name a second row.
    if (m_bReading) {
        m_readActions.insert(m_readActions.end(), actions.begin(), actions.end());
        return;
    }
    // Updates are paused so that a batch of changes repaints once.
    setUpdatesEnabled(false);
    m_pModel->ApplyWatchActions(actions);
    setUpdatesEnabled(true);
}

void CShellListCtrl::SortByColumn(const SShellSort& sort)
{
    // The model's sort moves the persistent indexes, so the selection stays on its items; the
    // header is told so that it moves its mark.
    m_pModel->Sort(sort);
    m_pHeader->SetSort(sort);
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

std::vector<int> CShellListCtrl::GetSelectedRows() const
{
    std::vector<int> rows;
    if (selectionModel() == nullptr)
        return rows;
    // selectedRows lists rows in the order they were selected; sorting them makes back() the
    // lowest-placed row, which SelectByText relies on.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<SShellRow> CShellListCtrl::Rows() const
{
    // A snapshot with one entry per row, selected rows marked, that the shared helpers decide
    // from.
    std::vector<SShellRow> rows(static_cast<size_t>(GetRowCount()));
    for (int i = 0; i < GetRowCount(); ++i) {
        const SShellListItem& item = GetItem(i);
        rows[static_cast<size_t>(i)] = SShellRow { item.strPath, false, item.bFolder };
    }
    for (int nRow : GetSelectedRows())
        rows[static_cast<size_t>(nRow)].bSelected = true;
    return rows;
}

bool CShellListCtrl::CanAddToProject() const
{
    return CanAddShellRows(Rows());
}

bool CShellListCtrl::CanPreview() const
{
    return CanPreviewShellRows(Rows());
}

void CShellListCtrl::AddToProject()
{
    const std::vector<std::string> paths = ShellPathsToAdd(Rows());
    if (!paths.empty())
        emit AddToProjectRequested(PathsToQStrings(paths));
}

void CShellListCtrl::EditFiles()
{
    const std::vector<std::string> paths = ShellSelectedPaths(Rows());
    if (!paths.empty())
        emit SendToEditorRequested(PathsToQStrings(paths));
}

bool CShellListCtrl::CopyToClipboard()
{
    // Copying follows the same rule as adding to the project.
    if (!CanAddToProject())
        return false;
    std::unique_ptr<QMimeData> pData = MakeFileListData(ShellSelectedPaths(Rows()));
    if (!pData)
        return false;
    // The clipboard takes ownership of the data, so the pointer is released rather than freed.
    QGuiApplication::clipboard()->setMimeData(pData.release());
    return true;
}

void CShellListCtrl::SelectAllRows()
{
    // Updates are paused so that selecting every row repaints once.
    setUpdatesEnabled(false);
    selectAll();
    setUpdatesEnabled(true);
}

bool CShellListCtrl::Ask(const QString& strText)
{
    // When m_question is set, it answers in place of the dialog; DeleteSelected and DropFiles then
    // also show no warnings.
    if (m_question)
        return m_question(strText);
    // The dialog's default answer is No.
    return QMessageBox::question(this, QString::fromUtf8(thumbtext::kProgramTitle), strText,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

int CShellListCtrl::DeleteSelected()
{
    const std::vector<std::string> paths = ShellPathsToDelete(Rows());
    if (paths.empty())
        return 0;
    if (!Ask(TrashQuestion(paths)))
        return 0;
    // The rows go when the folder watch reports the entries gone.
    const std::vector<std::string> left = MoveToTrash(paths);
    if (!left.empty() && !m_question) {
        QMessageBox::warning(this, QString::fromUtf8(thumbtext::kProgramTitle), LeftInPlaceWarning(left));
    }
    // The count of entries moved: five requested with two left in place gives 3.
    return static_cast<int>(paths.size() - left.size());
}

bool CShellListCtrl::StartRename()
{
    const std::vector<int> selected = GetSelectedRows();
    // Renaming works only with exactly one selected row.
    if (selected.size() != 1)
        return false;
    const QModelIndex index = m_pModel->index(selected[0], SHELL_COLUMN_NAME);
    setCurrentIndex(index);
    edit(index);
    // True only when the editor actually opened.
    return state() == EditingState;
}

bool CShellListCtrl::OnEndLabelEdit(int nRow, const QString& strText)
{
    if (nRow < 0 || nRow >= GetRowCount())
        return false;
    const SShellListItem& item = GetItem(nRow);
    const std::string strName = PathFromQString(strText);
    // An unchanged name, or a row without a path, returns false and touches no file.
    if (item.strPath.empty() || strName == item.strName)
        return false;
    const SRenameOutcome outcome = RenameInFolder(item.strPath, strName);
    // A failed rename is reported, and the false answer tells the editor the name did not change.
    if (outcome.result != ERenameResult::Renamed) {
        ReportRenameFailure(this, RenameFailureText(item.strPath, strName, outcome));
        return false;
    }
    // The row takes the new name where it is; the watch's report of the
    // rename then finds nothing left to do.
    if (m_pModel->Items().RenameRow(nRow, strName))
        m_pModel->EmitRowChanged(nRow);
    return true;
}

void CShellListCtrl::SelectByText(const QString& strText)
{
    if (strText.isEmpty())
        return;
    const std::vector<int> selected = GetSelectedRows();
    // The search starts from the last selected row, or from -1 when nothing is selected.
    const int nLast = selected.empty() ? -1 : selected.back();
    const int nRow = FindRowByText(GetRowCount(), nLast, [this, &strText](int n) {
        // A case-insensitive substring match on the entry's name.
        return QString::fromStdString(GetItem(n).strName).contains(strText, Qt::CaseInsensitive);
    });
    if (nRow < 0)
        return;
    const QModelIndex index = m_pModel->index(nRow, SHELL_COLUMN_NAME);
    // Selects just the found row, dropping any other selection.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void CShellListCtrl::ActivateRow(int nRow)
{
    if (nRow < 0 || nRow >= GetRowCount())
        return;
    const SShellListItem& item = GetItem(nRow);
    // A row without a path does nothing.
    if (item.strPath.empty())
        return;
    // A folder is opened in place; a file goes to the project.
    if (item.bFolder)
        emit NavigateRequested(PathToQString(item.strPath));
    else
        emit AddToProjectRequested({ PathToQString(item.strPath) });
}

void CShellListCtrl::ShowPreview(int nRow)
{
    if (nRow < 0 || nRow >= GetRowCount())
        return;
    const SShellListItem& item = GetItem(nRow);
    // Only files with a path are previewed; folders show nothing.
    if (item.strPath.empty() || item.bFolder)
        return;
    auto pItem = std::make_unique<CThumbItemFile>();
    pItem->SetFile(item.strPath, std::string(), m_pIcons);
    // The row is remembered so that preview navigation steps from it.
    m_nPreviewRow = nRow;
    // The callback checks the guarded pointer first, so a list destroyed while the preview is open
    // is never called.
    QPointer<CShellListCtrl> pList = this;
    CFullScreenPreview::Show(std::move(pItem), 0, true, m_pProfile, this, [pList](int32_t nCode) {
        if (pList)
            pList->OnPreviewNavigate(nCode);
    });
}

void CShellListCtrl::OnPreviewNavigate(int32_t nCode)
{
    // An out-of-range result or a folder row makes ShowPreview return without showing anything.
    ShowPreview(PreviewNavigateIndex(m_nPreviewRow, nCode, GetRowCount()));
}

Qt::DropAction CShellListCtrl::DropActionFor(const QDropEvent& event) const
{
    // Without a folder to copy into, or without URLs in the data, the drag is refused.
    if (GetFolder().empty() || event.mimeData() == nullptr || !event.mimeData()->hasUrls())
        return Qt::IgnoreAction;
    // The list only copies, whatever the drag proposes: a source told
    // "move" would delete its files, even those that were not copied.
    return CopyDropAction(event.possibleActions());
}

bool CShellListCtrl::DropFiles(const QMimeData* pData, bool bFromHere)
{
    if (GetFolder().empty() || pData == nullptr)
        return false;
    // No readable file paths in the data means nothing to copy.
    const std::vector<std::string> paths = ReadDropFiles(pData, true);
    if (paths.empty())
        return false;
    // The new entries show up through the folder watch.
    const SCopyResult result = CopyFilesInto(
        paths, GetFolder(), bFromHere, [this](const std::string& strName) { return Ask(ReplaceQuestion(strName)); });
    if (!result.failed.empty() && !m_question) {
        QMessageBox::warning(this, QString::fromUtf8(thumbtext::kProgramTitle), NotCopiedWarning(result));
    }
    // True when at least one entry was created.
    return !result.created.empty();
}

void CShellListCtrl::startDrag(Qt::DropActions)
{
    // Dragging follows the same rule as adding to the project and needs a selection.
    if (!CanAddToProject() || GetSelectedRows().empty())
        return;
    std::unique_ptr<QMimeData> pData = MakeFileListData(ShellSelectedPaths(Rows()));
    if (!pData)
        return;
    auto* pDrag = new QDrag(this);
    pDrag->setMimeData(pData.release());
    // The right button offers a copy as well as a move.
    const Qt::DropActions actions = (QGuiApplication::mouseButtons() & Qt::RightButton)
        ? (Qt::MoveAction | Qt::CopyAction)
        : Qt::DropActions(Qt::MoveAction);
    // The flag stays set while exec blocks, so a drop back onto this list passes bFromHere to
    // CopyFilesInto.
    m_bDragFromHere = true;
    // Copy is always offered and is the default action.
    pDrag->exec(actions | Qt::CopyAction, Qt::CopyAction);
    m_bDragFromHere = false;
}

void CShellListCtrl::dragEnterEvent(QDragEnterEvent* pEvent)
{
    // Entering uses the same test as moving, so the two always agree.
    dragMoveEvent(pEvent);
}

void CShellListCtrl::dragMoveEvent(QDragMoveEvent* pEvent)
{
    const Qt::DropAction action = DropActionFor(*pEvent);
    if (action == Qt::IgnoreAction) {
        pEvent->ignore();
        return;
    }
    pEvent->setDropAction(action);
    pEvent->accept();
}

void CShellListCtrl::dropEvent(QDropEvent* pEvent)
{
    const Qt::DropAction action = DropActionFor(*pEvent);
    if (action != Qt::IgnoreAction && DropFiles(pEvent->mimeData(), m_bDragFromHere)) {
        // Every drop copies: the source never loses its files.
        pEvent->setDropAction(Qt::CopyAction);
        pEvent->accept();
    } else {
        // Refused, or nothing copied: the drop is ignored.
        pEvent->ignore();
    }
}

void CShellListCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    const QModelIndex index = indexAt(pEvent->position().toPoint());
    // A double click on empty space gets the default handling.
    if (!index.isValid()) {
        QTreeView::mouseDoubleClickEvent(pEvent);
        return;
    }
    // A double click on a row activates it, rather than opening the rename editor.
    ActivateRow(index.row());
    pEvent->accept();
}

void CShellListCtrl::keyPressEvent(QKeyEvent* pEvent)
{
    // While a rename is in progress, every key goes to the default handling, so the editor
    // receives Copy, Delete and Enter itself.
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
        if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter)
            && pEvent->modifiers() == Qt::NoModifier) {
            const std::vector<int> selected = GetSelectedRows();
            // Enter activates only a single selected row, but the key is consumed either way.
            if (selected.size() == 1)
                ActivateRow(selected[0]);
            pEvent->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(pEvent);
}
