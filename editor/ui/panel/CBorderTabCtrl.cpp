/*
 * Paints the dark tab strip and page background of CBorderTabCtrl. CProcessingTabTheme holds the
 * colours and the drawing steps. CBorderTabBar sizes its tabs and calls the theme to paint itself.
 * CBorderTabCtrl installs that bar and paints its own background with the same theme, which the
 * bar holds by reference. The tab position decides the gradient's direction, the separator's side,
 * the outline's open side and whether tab text is turned.
 */
#include "editor/ui/panel/CBorderTabCtrl.h"

#include "common/ColorRef.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStackedWidget>

#include <algorithm>

namespace {

// Tabs at a side stack vertically: their sizes swap width and height, and their text is rotated.
bool IsVertical(QTabWidget::TabPosition position)
{
    return position == QTabWidget::West || position == QTabWidget::East;
}

// A gradient over the rectangle running away from the tabs.
QLinearGradient AwayFromTabs(const QRect& rect, QTabWidget::TabPosition position)
{
    // Position 0 of the gradient is the start point. For South tabs it is the bottom edge; West
    // and East share one left-to-right direction.
    switch (position) {
    case QTabWidget::South:
        return QLinearGradient(rect.bottomLeft(), rect.topLeft());
    case QTabWidget::West:
    case QTabWidget::East:
        return QLinearGradient(rect.topLeft(), rect.topRight());
    case QTabWidget::North:
    default:
        return QLinearGradient(rect.topLeft(), rect.bottomLeft());
    }
}

} // namespace

void CProcessingTabTheme::FillBackground(QPainter& painter, const QRect& rect, QTabWidget::TabPosition position) const
{
    // The same two colours serve both the bar's strip and the control's pages, each over its own
    // rectangle.
    QLinearGradient gradient = AwayFromTabs(rect, position);
    gradient.setColorAt(0, ColorFromRef(kGradientStart));
    gradient.setColorAt(1, ColorFromRef(kGradientEnd));
    painter.fillRect(rect, gradient);
}

void CProcessingTabTheme::DrawSeparator(QPainter& painter, const QRect& strip, QTabWidget::TabPosition position) const
{
    QRect line;
    switch (position) {
    case QTabWidget::South:
        line = QRect(strip.left(), strip.top(), strip.width(), 1);
        break;
    case QTabWidget::West:
        line = QRect(strip.right(), strip.top(), 1, strip.height());
        break;
    case QTabWidget::East:
        line = QRect(strip.left(), strip.top(), 1, strip.height());
        break;
    case QTabWidget::North:
    default:
        line = QRect(strip.left(), strip.bottom(), strip.width(), 1);
        break;
    }
    painter.fillRect(line, ColorFromRef(kDarkShadow));
}

QColor CProcessingTabTheme::LightFace(uint32_t nFace)
{
    const QColor face = ColorFromRef(nFace);
    // Rounded integer mix per channel: for a channel of 30, (30*60 + 255*40 + 50)/100 = 12050/100
    // = 120; for 0 it is 102.
    auto mix = [](int c) { return (c * 60 + 255 * 40 + 50) / 100; };
    return QColor(mix(face.red()), mix(face.green()), mix(face.blue()));
}

void CProcessingTabTheme::DrawTab(QPainter& painter, const QRect& rect, const QString& strText, bool bSelected,
    QTabWidget::TabPosition position) const
{
    const uint32_t nFace = bSelected ? kSelectedFace : kFace;
    // The outer end of the face is the light one.
    QLinearGradient gradient = AwayFromTabs(rect, position);
    gradient.setColorAt(0, LightFace(nFace));
    gradient.setColorAt(1, ColorFromRef(nFace));
    // The face sits one pixel inside the outline. With tabs at the top it keeps the rect's last
    // row, where no outline is drawn.
    const QRect face = rect.adjusted(1, 1, -1, position == QTabWidget::North ? 0 : -1);
    painter.fillRect(face, gradient);

    // The outline on the three outer sides, its corners cut to one pixel.
    const QColor outline = ColorFromRef(kDarkShadow);
    // Corners are cut: the side lines start two pixels from the outer edge, the outer line is
    // inset two pixels at each end, and a single pixel fills each diagonal. For North with l=0,
    // t=0, r=59, b=19, the sides run from y=2 for 18 rows, the top line covers x=2..57, and the
    // dots sit at (1,1) and (58,1).
    const int l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    switch (position) {
    case QTabWidget::South:
        painter.fillRect(QRect(l, t, 1, b - t - 1), outline);
        painter.fillRect(QRect(r, t, 1, b - t - 1), outline);
        painter.fillRect(QRect(l + 2, b, r - l - 3, 1), outline);
        painter.fillRect(QRect(l + 1, b - 1, 1, 1), outline);
        painter.fillRect(QRect(r - 1, b - 1, 1, 1), outline);
        break;
    case QTabWidget::West:
    case QTabWidget::East:
        painter.fillRect(QRect(l + 2, t, r - l - 3, 1), outline);
        painter.fillRect(QRect(l + 2, b, r - l - 3, 1), outline);
        // Side tabs get no corner dots; the outer edge is the left for West and the right for
        // East, and the inner edge stays open.
        painter.fillRect(QRect(position == QTabWidget::West ? l : r, t + 2, 1, b - t - 3), outline);
        break;
    case QTabWidget::North:
    default:
        painter.fillRect(QRect(l, t + 2, 1, b - t - 1), outline);
        painter.fillRect(QRect(r, t + 2, 1, b - t - 1), outline);
        painter.fillRect(QRect(l + 2, t, r - l - 3, 1), outline);
        painter.fillRect(QRect(l + 1, t + 1, 1, 1), outline);
        painter.fillRect(QRect(r - 1, t + 1, 1, 1), outline);
        break;
    }

    // Saving and restoring keeps the pen and the rotation from carrying over to the next tab drawn
    // with the same painter.
    painter.save();
    painter.setPen(ColorFromRef(kButtonText));
    if (IsVertical(position)) {
        // The text is turned about the tab's centre. Its box is built centred on the origin with
        // width and height swapped, so a 24 x 80 side tab gives an 80 x 24 text box.
        painter.translate(rect.center());
        painter.rotate(position == QTabWidget::West ? -90 : 90);
        const QRect turned(-rect.height() / 2, -rect.width() / 2, rect.height(), rect.width());
        painter.drawText(turned, Qt::AlignCenter | Qt::TextSingleLine, strText);
    } else {
        painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, strText);
    }
    painter.restore();
}

// ---------------------------------------------------------------------------

CBorderTabBar::CBorderTabBar(const CProcessingTabTheme& theme, QWidget* pParent)
    : QTabBar(pParent)
    , m_theme(theme)
{
    // The bar paints all of its area itself, so Qt's base line is off. Tabs keep the size
    // tabSizeHint gives: they don't stretch, scroll or elide.
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
}

void CBorderTabBar::SetPadding(int x, int y)
{
    // Negative values clamp to 0. updateGeometry makes the layout ask for the tab sizes again.
    m_nPadX = std::max(0, x);
    m_nPadY = std::max(0, y);
    updateGeometry();
    update();
}

void CBorderTabBar::SetMinTabWidth(int nWidth)
{
    m_nMinWidth = std::max(0, nWidth);
    updateGeometry();
    update();
}

QTabWidget::TabPosition CBorderTabBar::GetPosition() const
{
    // Rounded and Triangular shapes map to the same position; any other shape counts as North.
    switch (shape()) {
    case QTabBar::RoundedSouth:
    case QTabBar::TriangularSouth:
        return QTabWidget::South;
    case QTabBar::RoundedWest:
    case QTabBar::TriangularWest:
        return QTabWidget::West;
    case QTabBar::RoundedEast:
    case QTabBar::TriangularEast:
        return QTabWidget::East;
    default:
        return QTabWidget::North;
    }
}

QSize CBorderTabBar::tabSizeHint(int nIndex) const
{
    const QFontMetrics metrics(font());
    // The length is the text width plus padding on both sides plus 8, never below the minimum
    // width. The depth is the font height plus padding on both sides plus 6. With text 50 wide,
    // padding (4, 2) and a font 14 high, that gives 66 by 24; side positions swap the two.
    const int nLength = std::max(m_nMinWidth, metrics.horizontalAdvance(tabText(nIndex)) + 2 * m_nPadX + 8);
    const int nDepth = metrics.height() + 2 * m_nPadY + 6;
    return IsVertical(GetPosition()) ? QSize(nDepth, nLength) : QSize(nLength, nDepth);
}

QSize CBorderTabBar::minimumTabSizeHint(int nIndex) const
{
    // The minimum equals the full size, so Qt has no smaller size to shrink a tab to.
    return tabSizeHint(nIndex);
}

void CBorderTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QTabWidget::TabPosition position = GetPosition();
    // The order matters: background first, then the unselected tabs, then the separator across the
    // strip, then the selected tab last, so nothing drawn later covers it.
    m_theme.FillBackground(painter, rect(), position);
    for (int i = 0; i < count(); ++i)
        if (i != currentIndex())
            m_theme.DrawTab(painter, tabRect(i), tabText(i), false, position);
    m_theme.DrawSeparator(painter, rect(), position);
    // currentIndex is -1 on an empty bar, and then no selected tab is drawn.
    if (currentIndex() >= 0)
        m_theme.DrawTab(painter, tabRect(currentIndex()), tabText(currentIndex()), true, position);
}

// ---------------------------------------------------------------------------

CBorderTabCtrl::CBorderTabCtrl(QWidget* pParent)
    : QTabWidget(pParent)
{
    // The bar gets this control's own theme by reference.
    m_pBar = new CBorderTabBar(m_theme, this);
    setTabBar(m_pBar);
    // No frame around the pages: they fill the control below the strip.
    setDocumentMode(true);
    // TaskPanelPalette gives the control the dark colours of the task panel.
    setPalette(TaskPanelPalette(palette()));
    // paintEvent fills the whole rectangle itself, so Qt is told not to erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CBorderTabCtrl::SetTabPadding(int x, int y)
{
    m_pBar->SetPadding(x, y);
}

void CBorderTabCtrl::SetMinTabWidth(int nWidth)
{
    m_pBar->SetMinTabWidth(nWidth);
}

QRect CBorderTabCtrl::GetPageRect() const
{
    // Starts from the whole control and moves the side that borders the strip to just past the
    // bar's geometry, which is in the control's coordinates.
    QRect page = rect();
    const QRect strip = m_pBar->geometry();
    switch (tabPosition()) {
    case QTabWidget::South:
        page.setBottom(strip.top() - 1);
        break;
    case QTabWidget::West:
        page.setLeft(strip.right() + 1);
        break;
    case QTabWidget::East:
        page.setRight(strip.left() - 1);
        break;
    case QTabWidget::North:
    default:
        page.setTop(strip.bottom() + 1);
        break;
    }
    return page;
}

void CBorderTabCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Only the background is painted here; the bar paints itself and the pages draw over the rest.
    m_theme.FillBackground(painter, rect(), tabPosition());
}
