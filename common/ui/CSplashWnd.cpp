/*
 * Shows the program's picture as a frameless, always-on-top window, with the version and GPU texts
 * drawn on it and optional web and mail links placed on the picture. At most one open window is
 * kept: ShowSplash first looks for an unclosed one among the top-level widgets by object name.
 * Where the platform fades windows, opacity rises from 0 on a precise timer measured by an
 * injectable clock. A left click, the optional time limit or, with no limit, losing activation
 * closes it.
 */
#include "common/ui/CSplashWnd.h"

#include "common/ui/CHyperLink.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <chrono>

namespace {

constexpr const char* kWindowName = "Splash";
constexpr uint32_t kLinkColor = 0xA0A0A0;
constexpr uint32_t kHoverColor = 0x00A0FF;

// Milliseconds of the monotonic clock, so changes of the wall clock do not disturb the fade.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QFont PixelFont(const char* pszFamily, int nPixels)
{
    QFont font(QString::fromLatin1(pszFamily));
    font.setPixelSize(nPixels);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A mail link to the address; characters that would add fields to the mail
// (such as "?") stay part of the address.
QString MailLinkOf(const QString& strAddress)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // The address is given in decoded form and percent-encoded on output, so a "?" becomes %3F
    // instead of starting a query.
    url.setPath(strAddress, QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

CSplashWnd* CSplashWnd::FindSplash()
{
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        auto* pSplash = qobject_cast<CSplashWnd*>(pWidget);
        // A closed window may survive when it does not delete itself, so the closed flag keeps it
        // from being reused.
        if (pSplash != nullptr && !pSplash->m_bClosed && pSplash->objectName() == QLatin1String(kWindowName))
            return pSplash;
    }
    return nullptr;
}

void CSplashWnd::CloseSplash()
{
    if (CSplashWnd* pSplash = FindSplash())
        pSplash->close();
}

CSplashWnd* CSplashWnd::ShowSplash(const SSplashContent& content, QWidget* pOwner, Clock clock)
{
    if (CSplashWnd* pOpen = FindSplash())
        return pOpen;
    QImage picture(QString::fromLatin1(kPicture));
    if (picture.isNull())
        return nullptr;
    auto* pSplash = new CSplashWnd(content, std::move(picture), pOwner, clock ? std::move(clock) : Clock(SteadyMs));

    // Centred on the owner while it is shown, else on the screen.
    QRect area;
    // An owner that is hidden or minimised gives no useful frame, so its screen's free area is
    // used instead, or the primary screen's when there is no owner. If no valid area results, the
    // window stays where Qt places it.
    if (pOwner != nullptr && pOwner->isVisible() && !pOwner->isMinimized())
        area = pOwner->frameGeometry();
    else if (const QScreen* pScreen = pOwner != nullptr ? pOwner->screen() : QGuiApplication::primaryScreen())
        area = pScreen->availableGeometry();
    if (area.isValid())
        pSplash->move(area.center() - pSplash->rect().center());
    pSplash->show();
    pSplash->activateWindow();
    pSplash->raise();
    return pSplash;
}

CSplashWnd::CSplashWnd(const SSplashContent& content, QImage picture, QWidget* pOwner, Clock clock)
    : QWidget(pOwner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_content(content)
    , m_picture(std::move(picture))
    , m_textFont(PixelFont("Liberation Sans", 17))
    , m_smallFont(PixelFont("Liberation Sans", 15))
    , m_clock(std::move(clock))
    , m_bFades(PlatformFadesWindows(QGuiApplication::platformName().toStdString()))
{
    setObjectName(QLatin1String(kWindowName));
    setWindowTitle(QLatin1String(kWindowName));
    setAttribute(Qt::WA_DeleteOnClose, content.bSelfDelete);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(m_picture.size());
    setCursor(Qt::ArrowCursor);

    const int nWidth = m_picture.width();
    // QRect built from two points includes both corners, hence the minus ones. This link runs from
    // x 198 to 21 pixels before the picture's width, leaving 20 columns free on the right, and
    // covers the 18 rows from y 355.
    if (!content.strWebPage.empty())
        m_pWebLink = MakeLink(QRect(QPoint(198, 355), QPoint(nWidth - 20 - 1, 373 - 1)),
            QStringLiteral("Click here to visit the Velantrix project page"),
            QString::fromStdString(content.strWebPage));
    if (!content.strMailAddress.empty()) {
        const QString strAddress = QString::fromStdString(content.strMailAddress);
        m_pMailLink
            = MakeLink(QRect(QPoint(198, 374), QPoint(nWidth - 20 - 1, 392 - 1)), strAddress, MailLinkOf(strAddress));
    }

    m_fadeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_fadeTimer, &QTimer::timeout, this, [this] { OnTimer(kFadeTimer); });
    m_limitTimer.setSingleShot(true);
    connect(&m_limitTimer, &QTimer::timeout, this, [this] { OnTimer(kLimitTimer); });
    // Only a positive limit starts the timer. With a limit of exactly zero, changeEvent instead
    // closes the window when it loses activation.
    if (content.nTimeLimitSec > 0)
        m_limitTimer.start(content.nTimeLimitSec * 1000);
    // Fading starts fully transparent and records its start time; otherwise the window is opaque
    // from the start and m_nAlpha only records that.
    if (m_bFades) {
        SetAlpha(0);
        m_nFadeStart = m_clock();
        m_fadeTimer.start(kSplashFadeStepMs);
    } else {
        m_nAlpha = 255;
    }
}

CSplashWnd::~CSplashWnd() = default;

CHyperLink* CSplashWnd::MakeLink(const QRect& rect, const QString& strText, const QString& strTarget)
{
    // The link is a child of this window and points at m_picture, which lives as long as the
    // window and so as long as the link. SetLinkFont also switches the link to drawing the picture
    // under it.
    auto* pLink = new CHyperLink(this);
    pLink->SetText(strText);
    pLink->SetURL(strTarget);
    pLink->SetLinkFont(m_textFont);
    pLink->SetLinkColor(kLinkColor);
    pLink->SetHoverColor(kHoverColor);
    pLink->SetBackgroundPicture(&m_picture);
    pLink->setGeometry(rect);
    pLink->show();
    return pLink;
}

void CSplashWnd::SetAlpha(int32_t nAlpha)
{
    m_nAlpha = nAlpha;
    setWindowOpacity(nAlpha / 255.0);
}

void CSplashWnd::OnTimer(int nId)
{
    if (nId == kFadeTimer) {
        if (!m_bFades)
            return;
        // Alpha comes from elapsed time, not from a count of ticks, so late ticks do not slow the
        // fade. The timer stops once the full fade time has passed.
        const int64_t nMs = m_clock() - m_nFadeStart;
        SetAlpha(SplashFadeAlpha(nMs));
        if (nMs >= kSplashFadeMs)
            m_fadeTimer.stop();
    } else if (nId == kLimitTimer) {
        close();
    }
}

QRect CSplashWnd::GetVersionRect() const
{
    return QRect(QPoint(375, 45), QPoint(m_picture.width() - 17 - 1, 60 - 1));
}

QRect CSplashWnd::GetGpuRect() const
{
    return QRect(QPoint(100, 60), QPoint(m_picture.width() - 17 - 1, 75 - 1));
}

void CSplashWnd::DrawShadowedText(QPainter& painter, const QRect& rect, const std::string& strText)
{
    if (strText.empty() || !rect.isValid())
        return;
    const QString strShown = QString::fromStdString(strText);
    const int nFlags = Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine;
    // Each text stays inside its own rectangle, as a single line.
    painter.setClipRect(rect.translated(1, 1));
    painter.setPen(QColor(55, 55, 55));
    painter.drawText(rect.translated(1, 1), nFlags, strShown);
    painter.setClipRect(rect);
    painter.setPen(QColor(190, 190, 190));
    painter.drawText(rect, nFlags, strShown);
    painter.setClipping(false);
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_picture);
    painter.setFont(m_smallFont);
    DrawShadowedText(painter, GetVersionRect(), m_content.strVersion);
    DrawShadowedText(painter, GetGpuRect(), m_content.strGpu);
}

void CSplashWnd::mousePressEvent(QMouseEvent* pEvent)
{
    // A left press on a link is accepted by the link and does not reach this window, so only
    // clicks on the picture close it.
    if (pEvent->button() == Qt::LeftButton)
        close();
    else
        QWidget::mousePressEvent(pEvent);
}

void CSplashWnd::changeEvent(QEvent* pEvent)
{
    // The About window goes away when the user turns to another window.
    if (pEvent->type() == QEvent::ActivationChange && m_content.nTimeLimitSec == 0 && !isActiveWindow() && isVisible())
        close();
    QWidget::changeEvent(pEvent);
}

void CSplashWnd::closeEvent(QCloseEvent* pEvent)
{
    // Marking the window closed lets FindSplash skip it. Stopping both timers keeps any tick from
    // acting on a closed window.
    m_bClosed = true;
    m_fadeTimer.stop();
    m_limitTimer.stop();
    QWidget::closeEvent(pEvent);
}
