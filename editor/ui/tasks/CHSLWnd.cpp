/*
 * Paints and drives the HSL curve windows: a colour-map background cached as an image, the curve
 * or the numbered gradient points over it, and the mouse and keys passed to the curve editor. Each
 * editor call that changes points returns a list of commits. Apply hands each one to the virtual
 * CommitPoints, so CHSLWnd sends them to the document's HSL curve and CGradientWnd to its gradient
 * points. A drag starts a repeating timer on the move that captures the editor; each tick sends
 * the editor's Tick commits the same way, and the left-button release stops it. The background is
 * rebuilt only when the plot size differs from the cached image, and Reset drops it.
 */
#include "editor/ui/tasks/CHSLWnd.h"

#include "editor/app/document/CVelantrixDoc.h"
#include "tasks/colour/HslPoints.h"

#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// The drag timer's period in whole milliseconds, because QTimer takes an int.
constexpr int kDragTimerMs = static_cast<int>(kDragRestartMs);
// Grid lines, and CHSLWnd's dashed level line for the selected point, are drawn at a quarter
// opacity over the map.
const QColor kGridColor(255, 255, 255, 64);
const QColor kCurveColor(0, 0, 0, 160);
const QColor kCrosshairColor(255, 255, 255, 100);
const QColor kSelectedPoint(200, 200, 200);

// Clamps to [0, 1], then truncates: 0.5 becomes 127, 1.0 becomes 255, and out-of-range channels
// saturate instead of wrapping.
uint8_t Byte(float f)
{
    return static_cast<uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f);
}

// A cardinal spline of the drawing library's default tension (0.5) through
// the points, as cubic segments.
void AddCardinalSpline(QPainterPath& path, const std::vector<QPointF>& pts)
{
    if (pts.empty())
        return;
    path.moveTo(pts[0]);
    const size_t n = pts.size();
    // Bezier handles sit (next - previous) * 0.5 / 3 from each end point. For p0=(0,0) and
    // p2=(60,0), the first handle lies 10 px to the right of p1.
    constexpr qreal kFactor = 0.5 / 3.0;
    for (size_t i = 0; i + 1 < n; ++i) {
        // At the ends the missing neighbour is the end point itself. A single point gives only a
        // moveTo, because the loop needs two.
        const QPointF& p0 = pts[i == 0 ? 0 : i - 1];
        const QPointF& p1 = pts[i];
        const QPointF& p2 = pts[i + 1];
        const QPointF& p3 = pts[i + 2 < n ? i + 2 : n - 1];
        path.cubicTo(p1 + (p2 - p0) * kFactor, p2 - (p3 - p1) * kFactor, p2);
    }
}

QFont PointNumberFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    // The style hint lets Qt fall back to any sans-serif face when this family is not installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

} // namespace

CHSLWnd::CHSLWnd(int32_t nMode, int32_t nId, QWidget* pParent)
    : QWidget(pParent)
    , m_editor(nMode)
{
    // The id is exposed both as the object name (id 5 gives Window5) and as a dynamic property.
    setObjectName(QStringLiteral("Window%1").arg(nId));
    setProperty("controlId", nId);
    // paintEvent fills the whole rect black first, so Qt does not need to erase behind the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Click focus, so the Up, Down and Delete keys reach keyPressEvent once the user has clicked
    // the plot.
    setFocusPolicy(Qt::ClickFocus);
    // Mouse tracking delivers moves with no button held, which UpdateCursor needs for the hover
    // cursor.
    setMouseTracking(true);
    m_dragTimer.setInterval(kDragTimerMs);
    // Each tick asks the editor for its commits and sends them exactly like mouse commits.
    connect(&m_dragTimer, &QTimer::timeout, this, [this] { Apply(m_editor.Tick()); });
}

bool CHSLWnd::SetPoints(const CControlPointsArray& points)
{
    // When the editor reports no change, returns false without repainting.
    if (!m_editor.SetPoints(points))
        return false;
    update();
    return true;
}

void CHSLWnd::CommitPoints(bool bRestart, int32_t nUndoMode)
{
    // With no source set, or a source that returns null, the points stay only in the editor.
    if (CVelantrixDoc* pDoc = GetDocument())
        pDoc->SetHslCurve(m_editor.GetPoints(), m_editor.GetMode(), bRestart, nUndoMode);
}

void CHSLWnd::Reset()
{
    // A null image makes paintEvent rebuild the background on the next paint.
    m_background = QImage();
    m_dragTimer.stop();
    m_editor.Reset();
    update();
}

void CHSLWnd::Apply(const CurveCommits& commits)
{
    // Commits go out in the editor's order; an empty list sends nothing.
    for (const SCurveCommit& c : commits)
        CommitPoints(c.bRestart, c.nUndoMode);
}

// Up and Down call this with +1 and -1. Which points move, and what gets committed, is the
// editor's decision.
void CHSLWnd::MoveValues(int32_t nStep)
{
    const CurveCommits commits = m_editor.MoveValues(nStep);
    update();
    Apply(commits);
}

void CHSLWnd::ResetValues()
{
    const CurveCommits commits = m_editor.ResetValues();
    update();
    Apply(commits);
}

void CHSLWnd::DeleteSelectedPoint()
{
    const CurveCommits commits = m_editor.DeleteSelectedPoint();
    update();
    Apply(commits);
}

// Unlike the other commands, this sends nothing to the document.
void CHSLWnd::ClearPoints()
{
    m_editor.ClearPoints();
    update();
}

void CHSLWnd::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    // The plot size comes from the editor. A new size differs from the cached image, so the next
    // paint rebuilds the background.
    m_editor.SetClientSize(width(), height());
}

void CHSLWnd::BuildBackground()
{
    const int32_t w = m_editor.GetPlotWidth();
    const int32_t h = m_editor.GetPlotHeight();
    // RGB32, so each scan line can be written directly as QRgb words.
    m_background = QImage(w, h, QImage::Format_RGB32);
    // The count also includes an allocation that fails.
    ++m_nBackgroundBuilds;
    if (m_background.isNull())
        return;
    // Dividing by size - 1 makes the last column reach u = 1 and the top row reach v = 1. max(1,
    // ...) avoids a zero divisor.
    const float fW = static_cast<float>(std::max(1, w - 1));
    const float fH = static_cast<float>(std::max(1, h - 1));
    const int32_t nMode = m_editor.GetMode();
    for (int32_t row = 0; row < h; ++row) {
        auto* pLine = reinterpret_cast<QRgb*>(m_background.scanLine(row));
        // Rows run top to bottom, so v is 1 on the top row and 0 on the bottom row.
        const float v = 1.0f - static_cast<float>(row) / fH;
        for (int32_t col = 0; col < w; ++col) {
            const float u = static_cast<float>(col) / fW;
            float rgb[3] = {};
            if (nMode == HSL_CURVE_HUE) {
                // Hue mode shears the map: the hue shifts by up to a quarter turn with the row.
                // For example, u=0.9 on the top row (v=1) gives 1.15, which wraps to 0.15.
                float fHue = u + (v - 0.5f) / 2.0f;
                if (fHue < 0.0f)
                    fHue += 1.0f;
                else if (fHue >= 1.0f)
                    fHue -= 1.0f;
                HslToRgb(fHue, 0.7f, 0.5f, rgb);
            } else if (nMode == HSL_CURVE_LIGHTNESS_SATURATION) {
                // Lightness/saturation mode fixes the first argument at 0.5 and feeds v and u to
                // the other two.
                HslToRgb(0.5f, v, u, rgb);
            } else {
                // Every other mode, the gradient's included, uses u as the first argument and v as
                // the second, with the third fixed at 0.5.
                HslToRgb(u, v, 0.5f, rgb);
            }
            pLine[col] = qRgb(Byte(rgb[0]), Byte(rgb[1]), Byte(rgb[2]));
        }
    }
    QPainter painter(&m_background);
    QPen pen(kGridColor, 1, Qt::DashLine);
    painter.setPen(pen);
    // Four horizontal bands and eight vertical ones. Integer positions put the last line on the
    // last pixel: h=101 gives y=0, 25, 50, 75, 100.
    for (int i = 0; i <= 4; ++i) {
        const int y = (h - 1) * i / 4;
        painter.drawLine(0, y, w - 1, y);
    }
    for (int i = 0; i <= 8; ++i) {
        const int x = (w - 1) * i / 8;
        painter.drawLine(x, 0, x, h - 1);
    }
}

void CHSLWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // A plot one pixel wide or high, or smaller, shows only the black fill.
    if (m_editor.GetPlotWidth() <= 1 || m_editor.GetPlotHeight() <= 1)
        return;
    // The background is rebuilt only when the size changed.
    if (m_background.isNull() || m_background.width() != m_editor.GetPlotWidth()
        || m_background.height() != m_editor.GetPlotHeight())
        BuildBackground();
    // The background sits inside the plot margin, as does every screen position from ToScreen.
    painter.drawImage(kPlotMargin, kPlotMargin, m_background);
    // A disabled window is dimmed with translucent black but still draws its curve and points.
    if (!isEnabled())
        painter.fillRect(
            QRect(kPlotMargin, kPlotMargin, m_editor.GetPlotWidth(), m_editor.GetPlotHeight()), QColor(0, 0, 0, 96));
    DrawForeground(painter);
}

void CHSLWnd::DrawForeground(QPainter& painter)
{
    // The curve runs through the editor's working points, while DrawPoints marks GetPoints; the
    // two lists can differ.
    const CControlPointsArray working = m_editor.GetWorkingPoints();
    const int32_t nMode = m_editor.GetMode();
    // The width of one hue period in pixels, used to shift the wrapped neighbours.
    const int32_t nSpan = m_editor.GetPlotWidth() - 1;
    const QRect plot(kPlotMargin, kPlotMargin, m_editor.GetPlotWidth(), m_editor.GetPlotHeight());
    std::vector<QPointF> pts;
    pts.reserve(working.size() + 2);
    auto toScreen = [&](const CControlPoint& p) {
        int32_t x = 0, y = 0;
        m_editor.ToScreen(p, x, y);
        return QPointF(x, y);
    };
    if (!working.empty()) {
        if (nMode == HSL_CURVE_LIGHTNESS_SATURATION) {
            // The curve is flat past its ends: extra points at the left and right plot edges take
            // the end points' heights.
            pts.push_back(QPointF(plot.left(), toScreen(working.front()).y()));
            for (const CControlPoint& p : working)
                pts.push_back(toScreen(p));
            pts.push_back(QPointF(plot.left() + nSpan, toScreen(working.back()).y()));
        } else {
            // The hue axis wraps: the neighbours across the edges.
            pts.push_back(toScreen(working.back()) - QPointF(nSpan, 0));
            for (const CControlPoint& p : working)
                pts.push_back(toScreen(p));
            pts.push_back(toScreen(working.front()) + QPointF(nSpan, 0));
        }
    }
    painter.save();
    // Clipping keeps the wrapped copies, and the curve through them, out of the margin.
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(kCurveColor, 2));
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    // The flat ends are straight lines; only the inner points form the spline, so a single working
    // point draws just the two flat lines.
    if (nMode == HSL_CURVE_LIGHTNESS_SATURATION && pts.size() >= 3) {
        path.moveTo(pts.front());
        path.lineTo(pts[1]);
        QPainterPath inner;
        AddCardinalSpline(inner, std::vector<QPointF>(pts.begin() + 1, pts.end() - 1));
        path.addPath(inner);
        path.moveTo(pts[pts.size() - 2]);
        path.lineTo(pts.back());
    } else {
        AddCardinalSpline(path, pts);
    }
    painter.drawPath(path);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int32_t nSelected = m_editor.GetSelected();
    // GetSelected is 1-based, with 0 meaning none. The level line is drawn only while the editor
    // is captured and the index is valid.
    if (nSelected > 0 && m_editor.IsCaptured() && static_cast<size_t>(nSelected) <= m_editor.GetPoints().size()) {
        painter.setPen(QPen(kGridColor, 1, Qt::DashLine));
        const int y = static_cast<int>(toScreen(m_editor.GetPoints()[nSelected - 1]).y());
        painter.drawLine(plot.left(), y, plot.right(), y);
    }
    painter.restore();
    DrawPoints(painter);
}

void CHSLWnd::DrawPoints(QPainter& painter)
{
    const CControlPointsArray& points = m_editor.GetPoints();
    for (size_t i = 0; i < points.size(); ++i) {
        int32_t x = 0, y = 0;
        m_editor.ToScreen(points[i], x, y);
        // Each point is a 5x5 white square with a 3x3 centre, which is light grey for the selected
        // point and black otherwise.
        painter.fillRect(x - 2, y - 2, 5, 5, Qt::white);
        const bool bSelected = static_cast<size_t>(m_editor.GetSelected()) == i + 1;
        painter.fillRect(x - 1, y - 1, 3, 3, bSelected ? kSelectedPoint : QColor(Qt::black));
    }
}

void CHSLWnd::UpdateCursor(QPoint pos)
{
    // No points: the default cursor. Dragging or over a point: the move cursor. Elsewhere: a
    // crosshair.
    if (m_editor.GetPoints().empty())
        unsetCursor();
    else if (m_editor.IsCaptured() || m_editor.IsOverPoint(pos.x(), pos.y()))
        setCursor(Qt::SizeAllCursor);
    else
        setCursor(Qt::CrossCursor);
}

void CHSLWnd::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(pEvent);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = pEvent->position().toPoint();
    const CurveCommits commits = m_editor.ButtonDown(pos.x(), pos.y());
    // Repaints and commits only when the press produced commits.
    if (!commits.empty()) {
        Apply(commits);
        update();
    }
    UpdateCursor(pos);
}

void CHSLWnd::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint pos = pEvent->position().toPoint();
    const bool bWasCaptured = m_editor.IsCaptured();
    const CurveCommits commits = m_editor.MouseMove(
        pos.x(), pos.y(), (pEvent->buttons() & Qt::LeftButton) != 0, (pEvent->buttons() & Qt::RightButton) != 0);
    // The timer starts on the move that makes the editor captured, not on the press.
    if (!bWasCaptured && m_editor.IsCaptured())
        m_dragTimer.start();
    if (!commits.empty()) {
        update();
        Apply(commits);
    }
    UpdateCursor(pos);
}

void CHSLWnd::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(pEvent);
        return;
    }
    const QPoint pos = pEvent->position().toPoint();
    // The timer stops before ButtonUp, so no tick follows the release's commits.
    m_dragTimer.stop();
    const CurveCommits commits = m_editor.ButtonUp(pos.x(), pos.y());
    UpdateCursor(pos);
    update();
    Apply(commits);
}

bool CHSLWnd::event(QEvent* pEvent)
{
    // Accepting ShortcutOverride for unmodified Up, Down and, when allowed, Delete makes Qt
    // deliver them to keyPressEvent instead of firing a shortcut.
    if (pEvent->type() == QEvent::ShortcutOverride) {
        auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (pKey->modifiers() == Qt::NoModifier
            && (pKey->key() == Qt::Key_Up || pKey->key() == Qt::Key_Down
                || (pKey->key() == Qt::Key_Delete && m_editor.IsDeleteAllowed()))) {
            pEvent->accept();
            return true;
        }
    }
    return QWidget::event(pEvent);
}

void CHSLWnd::keyPressEvent(QKeyEvent* pEvent)
{
    switch (pEvent->key()) {
    case Qt::Key_Up:
        MoveValues(+1);
        return;
    case Qt::Key_Down:
        MoveValues(-1);
        return;
    case Qt::Key_Delete:
        // When deleting is not allowed, the key goes on to QWidget and propagates to the parent.
        if (m_editor.IsDeleteAllowed()) {
            DeleteSelectedPoint();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(pEvent);
}

// ---------------------------------------------------------------------------
// Gradient window

CGradientWnd::CGradientWnd(int32_t nId, QWidget* pParent)
    : CHSLWnd(HSL_CURVE_GRADIENT, nId, pParent)
{
    m_editor.SetEditFlags(false, false);
    m_editor.Reset();
}

void CGradientWnd::CommitPoints(bool bRestart, int32_t nUndoMode)
{
    if (CVelantrixDoc* pDoc = GetDocument())
        pDoc->SetGradientPoints(m_editor.GetPoints(), false, bRestart, nUndoMode);
}

void CGradientWnd::Reset()
{
    CHSLWnd::Reset();
    // After the base reset the editor's points are emptied too, so the window shows no points.
    m_editor.ClearPoints();
}

void CGradientWnd::DrawForeground(QPainter& painter)
{
    const QRect plot(kPlotMargin, kPlotMargin, m_editor.GetPlotWidth(), m_editor.GetPlotHeight());
    const CControlPointsArray& points = m_editor.GetPoints();
    const int32_t nSelected = m_editor.GetSelected();
    // Crosshair lines through the selected point (1-based) are drawn only while the editor is
    // captured and the index is valid.
    if (nSelected > 0 && m_editor.IsCaptured() && static_cast<size_t>(nSelected) <= points.size()) {
        int32_t x = 0, y = 0;
        m_editor.ToScreen(points[nSelected - 1], x, y);
        painter.save();
        painter.setClipRect(plot);
        painter.setPen(QPen(kCrosshairColor, 1, Qt::DashLine));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.restore();
    }
    DrawPoints(painter);
    painter.setFont(PointNumberFont());
    for (size_t i = 0; i < points.size(); ++i) {
        int32_t x = 0, y = 0;
        m_editor.ToScreen(points[i], x, y);
        // The numbers are 1-based, matching the selection index.
        const QString strNumber = QString::number(static_cast<int>(i) + 1);
        // The black copy one pixel down and right, under the white text, keeps the numbers
        // readable on both light and dark parts of the map.
        painter.setPen(Qt::black);
        painter.drawText(QRect(x + 3, y + 3, 40, 20), Qt::AlignLeft | Qt::AlignTop, strNumber);
        painter.setPen(Qt::white);
        painter.drawText(QRect(x + 2, y + 2, 40, 20), Qt::AlignLeft | Qt::AlignTop, strNumber);
    }
}
