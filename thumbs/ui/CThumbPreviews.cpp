/*
 * Draws two enlarged views of a list item: a frameless tooltip with a picture beside the item's
 * label and description, and one full-screen preview window shared through a guarded static
 * pointer. Each view has a CPreviewLoader whose load callback calls the item's LoadThumbnail on
 * the loader's thread and whose completion callback queues update() back onto the widget's thread.
 * Painting only calls Draw, and when the result code is neither 1 nor -9 it asks the loader for a
 * load. The tooltip borrows the owner's item, so StopPreviewLoader has to run before the owner
 * deletes items; the full-screen preview owns its item. Navigation keys become codes that reach
 * the owner through a queued call.
 */
#include "thumbs/ui/CThumbPreviews.h"

#include "platform/HandOver.h"
#include "thumbs/ui/CThumbCtrl.h"
#include "thumbs/ui/ThumbCtrlLogic.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextDocument>

namespace {

// The padding from the tooltip's edge to its content, and the space between the icon column and
// the text column.
constexpr int kTipMargin = 8;
constexpr int kTipIconGap = 8;

// The program's one full-screen preview.
QPointer<CFullScreenPreview> s_pFullScreen;

} // namespace

// ---------------------------------------------------------------- tooltip

CThumbToolTipCtrl::CThumbToolTipCtrl(CThumbCtrl* pOwner)
    : QWidget(pOwner, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_pOwner(pOwner)
    , m_loader(
          [this](CThumbItem& item, CEvent* pCancel) {
              // The loader thread reads this edge; ShowFor stops the loader before it changes the
              // value.
              const int nEdge = m_nPreviewEdge;
              return item.LoadThumbnail(PackSize(nEdge, nEdge), THUMB_SLOT_TOOLTIP, pCancel, false, m_pProfile.load());
          },
          [this](int32_t) { QMetaObject::invokeMethod(this, HandedOver([this] { update(); }), Qt::QueuedConnection); },
          ThreadPriority::BelowNormal)
{
    // Showing without activation leaves keyboard focus in the list, and the translucent background
    // lets the rounded corners painted in paintEvent show what lies behind them.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // The timer is single-shot and each ShowFor restarts it, so the tooltip hides kAutoPopMs after
    // the most recent ShowFor unless something else hides it sooner.
    m_pAutoPop = new QTimer(this);
    m_pAutoPop->setSingleShot(true);
    m_pAutoPop->setInterval(kAutoPopMs);
    connect(m_pAutoPop, &QTimer::timeout, this, [this] { StopPreviewLoader(); });
}

CThumbToolTipCtrl::~CThumbToolTipCtrl()
{
    // Stopping here ends a running load while the members its callback reads still exist.
    m_loader.Stop();
}

QSize CThumbToolTipCtrl::GetIconSize() const
{
    // With no item there is no icon column. An item with a thumbnail gets the preview edge plus a
    // one-pixel border on each side (edge 100 gives 102x102); any other item uses its own icon
    // size.
    if (!m_pItem)
        return QSize(0, 0);
    if (m_pItem->HasThumbnail())
        return QSize(m_nPreviewEdge + 2, m_nPreviewEdge + 2);
    return m_pItem->GetIconSize();
}

QSize CThumbToolTipCtrl::LayoutSize() const
{
    const QSize icon = GetIconSize();
    // The description wraps at a width derived from the owner's thumbnail size; the 10000-pixel
    // height only gives the measurement an open-ended box.
    const int nDescWidth = TooltipDescriptionWidth(m_pOwner->GetThumbSize());
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const QRect labelRect = boldMetrics.boundingRect(m_strLabel);
    const QRect descRect = fontMetrics().boundingRect(
        QRect(0, 0, nDescWidth, 10000), Qt::TextWordWrap | Qt::TextWrapAnywhere, m_strDescription);
    const int nTextWidth = std::max(labelRect.width(), descRect.width());
    // The 6 pixels between label and description match paintEvent, which draws the rule 3 pixels
    // below the label and starts the description 6 pixels below it.
    const int nTextHeight = labelRect.height() + 6 + descRect.height();
    // For example, a 102x102 icon with 200x40 text gives 8*2+102+8+200 = 326 wide and
    // 16+max(102,40) = 118 high. Without an icon, the gap is dropped as well.
    return QSize(kTipMargin * 2 + icon.width() + (icon.width() > 0 ? kTipIconGap : 0) + nTextWidth,
        kTipMargin * 2 + std::max(icon.height(), nTextHeight));
}

void CThumbToolTipCtrl::ShowFor(
    CThumbItem* pItem, const QString& strLabel, const QString& strDescription, const QPoint& globalPos)
{
    // Stopping first hides the previous tooltip and ends any load of the old item before the
    // fields that the loader reads are changed.
    StopPreviewLoader();
    m_pItem = pItem;
    m_strLabel = strLabel;
    m_strDescription = strDescription;
    m_nPreviewEdge = TooltipPreviewEdge(m_pOwner->GetThumbSize());
    resize(LayoutSize());
    // The tooltip is offset below and to the right of the cursor, then clamped into the screen's
    // available area. The max keeps clamp's upper bound at least its lower bound when the tooltip
    // is larger than the area. For example, right edge 1919, width 326 and x 1800 give x 1593.
    QPoint pos = globalPos + QPoint(16, 16);
    if (QScreen* pScreen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = pScreen->availableGeometry();
        pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - width())));
        pos.setY(std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(pos);
    // No load starts here: the first paint starts the loader when Draw reports that the picture is
    // missing.
    show();
    update();
    m_pAutoPop->start();
}

void CThumbToolTipCtrl::StartPreviewLoader()
{
    // After StopPreviewLoader has cleared the item, there is nothing to load.
    if (!m_pItem)
        return;
    // The owner's display profile, as its own thumbnails have.
    m_pProfile = m_pOwner != nullptr ? m_pOwner->GetDisplayProfile() : nullptr;
    // The thread starts on first need after each Stop. A different item is handed over with a
    // deleter that does nothing, while the same item only gets another load request.
    if (!m_loader.IsRunning())
        m_loader.Start();
    // The list owns the item; the loader only borrows it until
    // StopPreviewLoader has waited for it.
    if (m_loader.GetItem().get() != m_pItem)
        m_loader.SetItem(std::shared_ptr<CThumbItem>(m_pItem, [](CThumbItem*) {}));
    else
        m_loader.RequestLoad();
}

void CThumbToolTipCtrl::StopPreviewLoader()
{
    // The loader is stopped before its item and m_pItem are cleared, so no load is still using the
    // borrowed item when it is forgotten.
    m_loader.Stop();
    m_loader.SetItem(nullptr);
    m_pItem = nullptr;
    m_pAutoPop->stop();
    // Hiding also removes the application-wide event filter through hideEvent.
    hide();
}

void CThumbToolTipCtrl::showEvent(QShowEvent* pEvent)
{
    // The filter sees the events of the whole application, and it is installed only while the
    // tooltip is shown.
    qApp->installEventFilter(this);
    QWidget::showEvent(pEvent);
}

void CThumbToolTipCtrl::hideEvent(QHideEvent* pEvent)
{
    qApp->removeEventFilter(this);
    QWidget::hideEvent(pEvent);
}

bool CThumbToolTipCtrl::eventFilter(QObject* pObject, QEvent* pEvent)
{
    bool bClose = false;
    // A Show of any other top-level window that is not itself a tooltip closes this one. Child
    // widgets fail isWindow, so their Show events are ignored.
    if (pEvent->type() == QEvent::Show && pObject != this && pObject->isWidgetType()) {
        const auto* pWidget = static_cast<QWidget*>(pObject);
        bClose = pWidget->isWindow() && pWidget->windowType() != Qt::ToolTip;
    } else if (pEvent->type() == QEvent::WindowDeactivate) {
        // Deactivation counts only when it is the owner's top-level window that loses activation.
        bClose = pObject == m_pOwner->window();
    }
    if (bClose && isVisible())
        StopPreviewLoader();
    // Closing is only a side effect; the return value comes from the base filter.
    return QWidget::eventFilter(pObject, pEvent);
}

void CThumbToolTipCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel antialiased border on pixel centres, so its edge is
    // not clipped.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
    gradient.setColorAt(0, ColorFromRef(kTipGradientColor));
    gradient.setColorAt(1, ColorFromRef(kTipFillColor));
    QPainterPath path;
    path.addRoundedRect(frame, 4, 4);
    painter.fillPath(path, gradient);
    painter.setPen(ColorFromRef(kTipBorderColor));
    painter.drawPath(path);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Without an item, only the empty frame is drawn.
    if (!m_pItem)
        return;

    const QSize icon = GetIconSize();
    int nTextLeft = kTipMargin;
    if (icon.width() > 0) {
        QRect iconRect(kTipMargin, kTipMargin, icon.width(), icon.height());
        // Save and restore keep any painter state that Draw changes from reaching the text drawn
        // below.
        painter.save();
        const int32_t nResult = m_pItem->Draw(painter, iconRect, kNoFrameColor,
            PackSize(m_nPreviewEdge, m_nPreviewEdge), false, false, THUMB_SLOT_TOOLTIP);
        painter.restore();
        // With a thumbnail, any Draw result other than 1 or -9 starts the loader or asks it for
        // another load. The loader's completion callback then queues an update, which paints
        // again.
        if (m_pItem->HasThumbnail() && nResult != 1 && nResult != -9)
            StartPreviewLoader();
        nTextLeft += icon.width() + kTipIconGap;
    }
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(ColorFromRef(kTipTextColor));
    const QFontMetrics boldMetrics(bold);
    // The label row is one bold line high, and the description fills what remains of the height
    // below the rule.
    const QRect labelRect(nTextLeft, kTipMargin, width() - nTextLeft - kTipMargin, boldMetrics.height());
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, m_strLabel);
    painter.drawLine(nTextLeft, labelRect.bottom() + 3, width() - kTipMargin, labelRect.bottom() + 3);
    painter.setFont(font());
    const QRect descRect(nTextLeft, labelRect.bottom() + 6, width() - nTextLeft - kTipMargin,
        height() - labelRect.bottom() - 6 - kTipMargin);
    painter.drawText(
        descRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere, m_strDescription);
}

// ---------------------------------------------------------------- full screen

CFullScreenPreview* CFullScreenPreview::Find()
{
    // QPointer clears itself when the window is destroyed, so this returns null after a closed
    // preview has been deleted.
    return s_pFullScreen.data();
}

// With no parent, the window is top-level and is not deleted along with its owner; the owner is
// tracked through a QPointer instead.
CFullScreenPreview::CFullScreenPreview(const QRect& workArea, QWidget* pOwner)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_pOwner(pOwner)
    , m_workArea(workArea)
    , m_loader(
          [this](CThumbItem& item, CEvent* pCancel) {
              // Loads at the work-area size. The quality flag is atomic because SetItem can change
              // it while a load is running on the loader thread.
              return item.LoadThumbnail(PackSize(m_workArea.width(), m_workArea.height()), THUMB_SLOT_FULLSCREEN,
                  pCancel, m_bQuality.load(), m_pProfile);
          },
          [this](int32_t) { QMetaObject::invokeMethod(this, HandedOver([this] { update(); }), Qt::QueuedConnection); },
          ThreadPriority::Highest)
{
    // Closing deletes the window, which nulls s_pFullScreen, so the next Show builds a new window.
    setAttribute(Qt::WA_DeleteOnClose);
    // paintEvent fills the whole rect with black, so Qt does not need to erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(QStringLiteral("Fullscreen mode"));
    setGeometry(workArea);
    setFocusPolicy(Qt::StrongFocus);
    m_loader.Start();
}

CFullScreenPreview::~CFullScreenPreview()
{
    m_loader.Stop();
}

CFullScreenPreview* CFullScreenPreview::Show(
    std::unique_ptr<CThumbItem> pItem, int nInfoFlag, bool bQuality, const CColorProfile* pProfile, CThumbCtrl* pOwner)
{
    // The QPointer makes the navigate callback do nothing once the list has been destroyed.
    QPointer<CThumbCtrl> pList = pOwner;
    return Show(std::move(pItem), nInfoFlag, bQuality, pProfile, static_cast<QWidget*>(pOwner), [pList](int32_t nCode) {
        if (pList)
            pList->OnPreviewNavigate(nCode);
    });
}

CFullScreenPreview* CFullScreenPreview::Show(std::unique_ptr<CThumbItem> pItem, int nInfoFlag, bool bQuality,
    const CColorProfile* pProfile, QWidget* pOwner, std::function<void(int32_t)> navigate)
{
    // An existing window is reused. Its work area and profile stay as they were when it was
    // created, while the owner, the navigate callback and the item are replaced.
    CFullScreenPreview* pPreview = s_pFullScreen.data();
    if (!pPreview) {
        QScreen* pScreen = pOwner && pOwner->screen() ? pOwner->screen() : QGuiApplication::primaryScreen();
        // With no usable screen, no window is made; the item is destroyed along with the
        // unique_ptr parameter.
        if (!pScreen || pScreen->availableGeometry().isEmpty())
            return nullptr;
        pPreview = new CFullScreenPreview(pScreen->availableGeometry(), pOwner);
        pPreview->m_pProfile = pProfile;
        s_pFullScreen = pPreview;
    }
    pPreview->m_pOwner = pOwner;
    pPreview->m_navigate = std::move(navigate);
    pPreview->SetItem(std::move(pItem), nInfoFlag, bQuality);
    // Raising, activating and focusing the window let keyPressEvent receive the navigation keys.
    pPreview->show();
    pPreview->raise();
    pPreview->activateWindow();
    pPreview->setFocus();
    return pPreview;
}

void CFullScreenPreview::SetItem(std::unique_ptr<CThumbItem> pItem, int nInfoFlag, bool bQuality)
{
    // Later items keep whatever flag the user has toggled with the info key.
    if (!m_bHasShownItem) {
        m_nInfoFlag = nInfoFlag;
        m_bHasShownItem = true;
    }
    m_bQuality = bQuality;
    // The previous item goes when its load (if any) has returned.
    m_loader.SetItem(std::shared_ptr<CThumbItem>(std::move(pItem)));
    update();
}

void CFullScreenPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const std::shared_ptr<CThumbItem> pItem = m_loader.GetItem();
    if (!pItem)
        return;
    QRect cell = rect();
    // The item is drawn scaled to the work-area size, with its info shown while the flag is
    // nonzero.
    const int32_t nResult = pItem->Draw(painter, cell, kNoFrameColor, PackSize(m_workArea.width(), m_workArea.height()),
        m_nInfoFlag != 0, false, THUMB_SLOT_FULLSCREEN);
    // Painting never loads: it only tells the loader what is missing.
    if (nResult != 1 && nResult != -9)
        m_loader.RequestLoad();
}

void CFullScreenPreview::Navigate(int32_t nCode)
{
    // Copies of the owner pointer and the callback go into the queued call. It still runs if this
    // window has been deleted in the meantime, and it does nothing once the owner is gone.
    QPointer<QWidget> pOwner = m_pOwner;
    if (!pOwner || !m_navigate)
        return;
    QMetaObject::invokeMethod(
        pOwner.data(),
        [pOwner, navigate = m_navigate, nCode] {
            if (pOwner)
                navigate(nCode);
        },
        Qt::QueuedConnection);
}

void CFullScreenPreview::keyPressEvent(QKeyEvent* pEvent)
{
    // Any key pressed with Alt closes the preview.
    if (pEvent->modifiers() & Qt::AltModifier) {
        close();
        return;
    }
    // PreviewActionForKey maps every key it does not list to Close, so unknown keys close the
    // preview.
    switch (PreviewActionForKey(pEvent->key())) {
    case PreviewKeyAction::ToggleInfo:
        m_nInfoFlag = m_nInfoFlag ? 0 : 1;
        update();
        break;
    case PreviewKeyAction::Next:
        Navigate(PREVIEW_NEXT);
        break;
    case PreviewKeyAction::Previous:
        Navigate(PREVIEW_PREVIOUS);
        break;
    case PreviewKeyAction::First:
        Navigate(PREVIEW_FIRST);
        break;
    case PreviewKeyAction::Last:
        Navigate(PREVIEW_LAST);
        break;
    case PreviewKeyAction::Close:
        close();
        break;
    }
}

void CFullScreenPreview::mousePressEvent(QMouseEvent*)
{
    close();
}

void CFullScreenPreview::closeEvent(QCloseEvent* pEvent)
{
    // The loader is stopped on close, and WA_DeleteOnClose then deletes the window; focus goes
    // back to the owner if it still exists.
    m_loader.Stop();
    if (m_pOwner) {
        m_pOwner->activateWindow();
        m_pOwner->setFocus();
    }
    pEvent->accept();
}
