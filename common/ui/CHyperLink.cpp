/*
 * Draws one link text over a chosen background and opens its target on a left click. Hover is
 * tracked from enter, leave and move events, and it switches both the text colour and the font
 * between two prepared forms, plain and underlined. Opening goes through one opener shared by all
 * links, which SetOpener can replace; when that opener is empty, the desktop services open the
 * address.
 */
#include "common/ui/CHyperLink.h"

#include "common/ColorRef.h"
#include "common/TaskDialogs.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>

namespace {

// A function-local static, so every link sees the same opener from its first use on.
CHyperLink::Opener& CurrentOpener()
{
    static CHyperLink::Opener opener;
    return opener;
}

} // namespace

CHyperLink::CHyperLink(QWidget* pParent)
    : QWidget(pParent)
{
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    MakeFonts(font());
}

void CHyperLink::SetText(const QString& strText)
{
    m_strText = strText;
    updateGeometry();
    update();
}

void CHyperLink::SetURL(const QString& strTarget)
{
    m_strTarget = strTarget;
    update();
}

QString CHyperLink::GetText() const
{
    return m_strText.isEmpty() ? m_strTarget : m_strText;
}

QString CHyperLink::GetURL() const
{
    return m_strTarget.isEmpty() ? m_strText : m_strTarget;
}

void CHyperLink::MakeFonts(const QFont& font)
{
    m_normalFont = font;
    m_normalFont.setUnderline(false);
    m_underlineFont = font;
    m_underlineFont.setUnderline(true);
    // The font applied at once matches the current hover state, so changing the font while hovered
    // keeps the underline.
    setFont(m_bHover ? m_underlineFont : m_normalFont);
}

void CHyperLink::SetLinkFont(const QFont& font)
{
    m_nBackgroundMode = kBackgroundPicture;
    MakeFonts(font);
    updateGeometry();
    update();
}

void CHyperLink::SetBackgroundPicture(const QImage* pPicture)
{
    m_pBackground = pPicture;
    update();
}

void CHyperLink::SetBackgroundMode(int32_t nMode)
{
    m_nBackgroundMode = nMode;
    update();
}

QColor CHyperLink::GetTextColor() const
{
    return ColorFromRef(m_bHover ? m_nHoverColor : m_nLinkColor);
}

bool CHyperLink::IsOpenableTarget(const QString& strTarget)
{
    return CTaskDialogEx::IsOpenableLink(strTarget);
}

CHyperLink::Opener CHyperLink::SetOpener(Opener opener)
{
    Opener previous = std::move(CurrentOpener());
    CurrentOpener() = std::move(opener);
    return previous;
}

bool CHyperLink::OpenTarget()
{
    const QString strTarget = GetURL();
    if (!IsOpenableTarget(strTarget))
        return false;
    const QUrl url(strTarget, QUrl::StrictMode);
    if (CurrentOpener())
        CurrentOpener()(url);
    else
        QDesktopServices::openUrl(url); // a failure is not reported
    return true;
}

void CHyperLink::SetHover(bool bHover)
{
    const QFont& wanted = bHover ? m_underlineFont : m_normalFont;
    // The font comparison matters after a click: mouseReleaseEvent clears m_bHover but leaves the
    // underlined font, so a later SetHover(false) still finds a mismatch and restores the plain
    // font.
    if (m_bHover == bHover && font() == wanted)
        return;
    m_bHover = bHover;
    setFont(wanted);
    update();
}

QSize CHyperLink::sizeHint() const
{
    return fontMetrics().size(Qt::TextSingleLine, GetText());
}

void CHyperLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_nBackgroundMode == kBackgroundPicture) {
        if (m_pBackground != nullptr && parentWidget() != nullptr) {
            // The picture is in the parent's coordinates, so the source rectangle is this widget's
            // position in the parent with its own size. Without a picture or a parent, nothing is
            // painted here.
            const QRect source(mapTo(parentWidget(), QPoint(0, 0)), size());
            painter.drawImage(QPoint(0, 0), *m_pBackground, source);
        }
    } else if (m_nBackgroundMode == kBackgroundButtonFace) {
        painter.fillRect(rect(), palette().color(QPalette::Button));
    } else {
        // Any mode other than the two negative constants is read as a 0x00BBGGRR colour.
        painter.fillRect(rect(), ColorFromRef(static_cast<uint32_t>(m_nBackgroundMode)));
    }
    painter.setFont(font());
    painter.setPen(GetTextColor());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, GetText());
}

void CHyperLink::mouseMoveEvent(QMouseEvent* pEvent)
{
    // Move events arrive because mouse tracking is on. They also re-check the pointer while a
    // button is held and the pointer has left the rectangle.
    SetHover(rect().contains(pEvent->position().toPoint()));
    QWidget::mouseMoveEvent(pEvent);
}

void CHyperLink::enterEvent(QEnterEvent* pEvent)
{
    SetHover(true);
    QWidget::enterEvent(pEvent);
}

void CHyperLink::leaveEvent(QEvent* pEvent)
{
    SetHover(false);
    QWidget::leaveEvent(pEvent);
}

void CHyperLink::mousePressEvent(QMouseEvent* pEvent)
{
    // The link takes its clicks: the window below does not see them.
    if (pEvent->button() == Qt::LeftButton)
        pEvent->accept();
    else
        QWidget::mousePressEvent(pEvent);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* pEvent)
{
    // Opening happens only when the release falls inside the link, so pressing and dragging off it
    // cancels the click.
    if (pEvent->button() == Qt::LeftButton && rect().contains(pEvent->position().toPoint())) {
        // Back to the link colour until the mouse moves again.
        m_bHover = false;
        update();
        OpenTarget();
    }
    QWidget::mouseReleaseEvent(pEvent);
}
