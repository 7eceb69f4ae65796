/*
 * Shows a self-closing notification window. The constructor lays out the plain text once and sizes
 * the window to fit it. Popup places the window at the area's lower right corner, records the
 * start time from the clock and starts a 30 ms timer. Each Tick converts the elapsed time into an
 * opacity through OpacityAt and closes the window once that opacity turns negative. Mouse press
 * and move events let the user drag the window.
 */
#include "editor/app/dialogs/PopupNotification.h"

#include "common/MessageBoxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int kTickMs = 30;
constexpr int kIconLeft = 10;
constexpr int kIconTop = 16;
constexpr int kIconSize = 32;

// This is the default clock; steady_clock does not jump when the wall time is changed, so the
// fades keep their length.
int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// IDI_WARNING falls to the default case, together with every unknown id such as -1.
QStyle::StandardPixmap IconPixmap(int32_t nIconId)
{
    switch (nIconId) {
    case IDI_ERROR:
        return QStyle::SP_MessageBoxCritical;
    case IDI_QUESTION:
        return QStyle::SP_MessageBoxQuestion;
    case IDI_INFORMATION:
        return QStyle::SP_MessageBoxInformation;
    default:
        return QStyle::SP_MessageBoxWarning;
    }
}

} // namespace

// An empty clock falls back to SteadyMilliseconds, and a caller can pass its own clock to control
// the elapsed time.
CPopupNotification::CPopupNotification(const std::string& strText, QWidget* pOwner, int32_t nIconId, Clock clock)
    : QWidget(pOwner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_pOwner(pOwner)
    , m_clock(clock ? std::move(clock) : Clock(SteadyMilliseconds))
{
    // Closing deletes the widget, so the close() in Tick ends its life, and the pointer that
    // ShowPopupNotification returns is valid only until then.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);

    m_pIcon = new QLabel(this);
    m_pIcon->setPixmap(style()->standardIcon(IconPixmap(nIconId)).pixmap(kIconSize, kIconSize));
    m_pIcon->setGeometry(kIconLeft, kIconTop, kIconSize, kIconSize);

    // Plain text: line ends become line separators, nothing else is
    // interpreted.
    m_strText = QString::fromStdString(strText);
    QString layoutText = m_strText;
    layoutText.replace(QLatin1Char('\n'), QChar::LineSeparator);
    m_pLayout = std::make_unique<QTextLayout>(layoutText, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_pLayout->setTextOption(option);
    m_pLayout->beginLayout();
    qreal fHeight = 0, fWidth = 0;
    // Each line gets kTextWidth, and the rect takes the widest natural line. For example, a 300.2
    // px line and two 17 px lines give a 301 x 34 rect and a 366 x 73 window.
    for (QTextLine line = m_pLayout->createLine(); line.isValid(); line = m_pLayout->createLine()) {
        line.setLineWidth(kTextWidth);
        line.setPosition(QPointF(0, fHeight));
        fHeight += line.height();
        fWidth = std::max(fWidth, line.naturalTextWidth());
    }
    m_pLayout->endLayout();
    m_textRect = QRect(kTextLeft, kTextTop, static_cast<int>(std::ceil(fWidth)), static_cast<int>(std::ceil(fHeight)));
    setFixedSize(m_textRect.width() + kExtraWidth, m_textRect.height() + kExtraHeight);

    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &CPopupNotification::Tick);
}

// Opacity rises to 220/255 (about 0.863) over 0 to 500 ms, holds until 5500 ms, then falls until
// 6000 ms; at 250 or 5750 ms it is about 0.431, and from 6000 ms on it is -1.
double CPopupNotification::OpacityAt(int64_t nElapsedMs)
{
    const double fFull = kOpacity / 255.0;
    if (nElapsedMs < 0)
        return 0.0;
    if (nElapsedMs < kFadeMs)
        return fFull * static_cast<double>(nElapsedMs) / kFadeMs;
    if (nElapsedMs < kFadeMs + kShowMs)
        return fFull;
    const int64_t nEnd = 2 * kFadeMs + kShowMs;
    if (nElapsedMs < nEnd)
        return fFull * static_cast<double>(nEnd - nElapsedMs) / kFadeMs;
    return -1.0;
}

void CPopupNotification::Popup()
{
    QRect area;
    if (m_pOwner != nullptr)
        area = QRect(m_pOwner->mapToGlobal(QPoint(0, 0)), m_pOwner->size());
    else if (const QScreen* pScreen = QGuiApplication::primaryScreen())
        area = pScreen->availableGeometry();
    // QRect::right() is left + width - 1, hence the +1, which makes the popup's lower right corner
    // meet the area's.
    move(area.right() + 1 - width(), area.bottom() + 1 - height());
    // The start time is taken just before show at opacity 0, so the first Tick measures from the
    // moment the window appears.
    m_nStart = m_clock();
    setWindowOpacity(0.0);
    show();
    m_timer.start();
}

void CPopupNotification::Tick()
{
    const double fOpacity = OpacityAt(m_clock() - m_nStart);
    // Once the time is over, the timer stops, and the method returns before setting the opacity of
    // a widget that is about to be deleted.
    if (fOpacity < 0.0) {
        m_timer.stop();
        close();
        return;
    }
    setWindowOpacity(fOpacity);
}

CPopupNotification::~CPopupNotification() = default;

void CPopupNotification::paintEvent(QPaintEvent*)
{
    // The panel and text of the look's tooltips: the colours of the
    // palette, which keep the text readable against its background.
    QPainter painter(this);
    QStyleOptionFrame panel;
    panel.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelTipLabel, &panel, &painter, this);
    painter.setPen(palette().color(QPalette::ToolTipText));
    m_pLayout->draw(&painter, m_textRect.topLeft());
}

void CPopupNotification::mousePressEvent(QMouseEvent* pEvent)
{
    // This records where inside the window the cursor grabbed it; mouseMoveEvent keeps that
    // offset, so the window follows without jumping.
    if (pEvent->button() == Qt::LeftButton)
        m_dragOffset = pEvent->globalPosition().toPoint() - pos();
    QWidget::mousePressEvent(pEvent);
}

void CPopupNotification::mouseMoveEvent(QMouseEvent* pEvent)
{
    if (pEvent->buttons() & Qt::LeftButton)
        move(pEvent->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(pEvent);
}

CPopupNotification* ShowPopupNotification(const std::string& strText, QWidget* pOwner, int32_t nIconId)
{
    auto* pPopup = new CPopupNotification(strText, pOwner != nullptr ? pOwner : GetMessageOwner(), nIconId);
    pPopup->Popup();
    return pPopup;
}
