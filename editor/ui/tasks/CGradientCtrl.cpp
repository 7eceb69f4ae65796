/*
 * Two widgets for gradients: a list of swatches to pick a gradient from, and a strip that shows
 * one gradient. The list has one item per gradient, and each item carries its index in the user
 * role. Its delegate paints the swatch and a frame that follows the hot item, which mouse moves
 * track. A selection only emits gradientPicked with that index and is cleared at once, so the list
 * keeps no selected item. The strip rebuilds its colour table only when the points or the
 * saturation change.
 */
#include "editor/ui/tasks/CGradientCtrl.h"

#include "common/ColorRef.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace {

constexpr uint32_t kTextBackground = 0x787878;
constexpr uint32_t kSelectedFrame = 0x00A0DC;
constexpr uint32_t kNormalFrame = 0x404040;
constexpr uint32_t kHotFrame = 0xFFFFFF;

} // namespace

// Paints an item as its gradient's swatch in a one-pixel frame: white under
// the mouse, else the selection colour when selected, else dark grey.
class CGradientSwatchDelegate : public QStyledItemDelegate {
public:
    explicit CGradientSwatchDelegate(CGradientCtrl* pList)
        : QStyledItemDelegate(pList)
        , m_pList(pList)
    {
    }

    void paint(QPainter* pPainter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int nItem = index.data(Qt::UserRole).toInt();
        // The swatch square is centred in the item's cell and grown by one pixel on each side for
        // the frame. The frame is drawn one pixel smaller because drawRect with a pen covers one
        // extra pixel to the right and below.
        QRect square(0, 0, CGradientCtrl::kSwatchSize, CGradientCtrl::kSwatchSize);
        square.moveCenter(option.rect.center());
        square.adjust(-1, -1, 1, 1);
        const bool bHot = nItem == m_pList->GetHotItem();
        const bool bSelected = (option.state & QStyle::State_Selected) != 0;
        const QColor frame = ColorFromRef(bHot ? kHotFrame : (bSelected ? kSelectedFrame : kNormalFrame));
        pPainter->save();
        pPainter->setPen(frame);
        pPainter->setBrush(Qt::NoBrush);
        pPainter->drawRect(square.adjusted(0, 0, -1, -1));
        // Back to the swatch's own area inside the frame.
        square.adjust(1, 1, -1, -1);
        const CGradientList* pGradients = m_pList->m_pGradients;
        // An index outside the list, or a null gradient, leaves only the frame.
        if (pGradients != nullptr && nItem >= 0 && static_cast<size_t>(nItem) < pGradients->size()
            && (*pGradients)[static_cast<size_t>(nItem)] != nullptr)
            (*pGradients)[static_cast<size_t>(nItem)]->Paint(*pPainter, square, true);
        pPainter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Each cell is the swatch plus the spacing plus one pixel, the same as the grid size set
        // in the constructor.
        const int n = CGradientCtrl::kSwatchSize + CGradientCtrl::kSpacing + 1;
        return { n, n };
    }

private:
    CGradientCtrl* m_pList;
};

CGradientCtrl::CGradientCtrl(const CGradientList* pGradients, int32_t nId, QWidget* pParent)
    : QListWidget(pParent)
    , m_pGradients(pGradients)
{
    setObjectName(QStringLiteral("Window%1").arg(nId));
    setProperty("controlId", nId);
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    const int nGrid = kSwatchSize + kSpacing + 1;
    setGridSize(QSize(nGrid, nGrid));
    setIconSize(QSize(kSwatchSize, kSwatchSize));
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    // The swatches of the built-in gradients fit the panel's width in two
    // rows; a scroll bar would take a column away.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    // The delegate's parent is the list, which owns it.
    setItemDelegate(new CGradientSwatchDelegate(this));
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, ColorFromRef(0xDCDCDC));
    pal.setColor(QPalette::Highlight, ColorFromRef(kTextBackground));
    setPalette(pal);
    if (pGradients != nullptr)
        for (size_t i = 0; i < pGradients->size(); ++i) {
            auto* pItem = new QListWidgetItem(this);
            // The item holds only its gradient's index, read back by the delegate and by the
            // picked signal; it has no text or icon.
            pItem->setData(Qt::UserRole, static_cast<int>(i));
            pItem->setSizeHint(QSize(nGrid, nGrid));
        }
    // A selection works like a click: the index is emitted and the selection cleared at once, so
    // clicking the same swatch again picks it again.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = selectedItems();
        if (selected.isEmpty())
            return;
        emit gradientPicked(selected.front()->data(Qt::UserRole).toInt());
        ClearSelection();
    });
}

void CGradientCtrl::ClearSelection()
{
    // Signals are blocked so that clearing does not emit itemSelectionChanged again.
    const QSignalBlocker blocker(this);
    clearSelection();
    setCurrentItem(nullptr);
    // Repaints so the selection frame disappears at once.
    viewport()->update();
}

void CGradientCtrl::SetHotItem(int32_t nItem)
{
    // Repaints only when the hot item changes, since mouse moves arrive for every pixel.
    if (nItem == m_nHotItem)
        return;
    m_nHotItem = nItem;
    viewport()->update();
}

void CGradientCtrl::mouseMoveEvent(QMouseEvent* pEvent)
{
    QListWidget::mouseMoveEvent(pEvent);
    // While a button is held, the hot item stays as it is.
    if (pEvent->buttons() != Qt::NoButton)
        return;
    const QListWidgetItem* pItem = itemAt(pEvent->position().toPoint());
    // Outside any item the hot index is -1, which matches no item.
    SetHotItem(pItem != nullptr ? pItem->data(Qt::UserRole).toInt() : -1);
}

void CGradientCtrl::leaveEvent(QEvent* pEvent)
{
    QListWidget::leaveEvent(pEvent);
    // Leaving the list clears the hot frame.
    SetHotItem(-1);
}

// ---------------------------------------------------------------------------
// Strip

CGradientPreview::CGradientPreview(int32_t nId, QWidget* pParent)
    : QWidget(pParent)
{
    setObjectName(QStringLiteral("Window%1").arg(nId));
    setProperty("controlId", nId);
    // Opaque, because paintEvent fills every pixel black first, so Qt need not clear the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CGradientPreview::SetGradient(const CControlPointsArray& points, int32_t nSaturation)
{
    // Unchanged points and saturation return false, with no rebuild and no repaint.
    if (nSaturation == m_nSaturation && points.IsEqual(m_points))
        return false;
    m_points = points;
    m_nSaturation = nSaturation;
    // Saturation comes in percent and is passed as a fraction: 100 gives 1.0, 50 gives 0.5. A
    // failed build empties the table.
    if (!m_gradient.BuildColorTable(&m_points, static_cast<float>(nSaturation) / 100.0f))
        m_gradient.m_table.clear();
    update();
    return true;
}

void CGradientPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Black is painted under the gradient before the gradient itself.
    painter.fillRect(rect(), Qt::black);
    m_gradient.Paint(painter, rect(), false);
}
