// The histogram window: its cached rendering, handles and mouse.

#include "editor/ui/tasks/CHistogramWnd.h"
#include "editor/app/document/CVelantrixDoc.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainterPath>

#include <algorithm>
#include <cstring>

namespace {

// Fills the polygon with a vertical gradient, from the full colour at y=0 to alpha 32 at nHeight.
// It then strokes the polygon with a 0.5 px line in the full colour; drawPolygon closes it from
// the last point back to the first.
void DrawOutline(QPainter& painter, const std::vector<SPointF>& points, const QColor& color, int nHeight)
{
    QPolygonF polygon;
    polygon.reserve(static_cast<int>(points.size()));
    for (const SPointF& p : points)
        polygon << QPointF(p.x, p.y);
    QLinearGradient gradient(0, 0, 0, nHeight);
    QColor faint = color;
    faint.setAlpha(32);
    gradient.setColorAt(0.0, color);
    gradient.setColorAt(1.0, faint);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPolygon(polygon);
    QPen pen(color);
    pen.setWidthF(0.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(polygon);
}

} // namespace

CHistogramWnd::CHistogramWnd(int32_t nViewKey, DocumentGetter document, QWidget* pParent, CWindowDrag::Clock clock)
    : QWidget(pParent)
    , m_nViewKey(nViewKey)
    , m_document(std::move(document))
    , m_editor([this](const SHistogramLevels& l, bool bRestart, int32_t nMode) { CommitLevels(l, bRestart, nMode); },
          std::move(clock))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // All four histograms start cleared until SetHistograms.
    for (CHistogram& h : m_histograms)
        h.Clear();
    m_timer.setInterval(kTaskWindowTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_editor.OnTimer(); });
}

void CHistogramWnd::SetHistograms(
    const CHistogram& red, const CHistogram& green, const CHistogram& blue, const CHistogram& luma)
{
    m_histograms[0] = red;
    m_histograms[1] = green;
    m_histograms[2] = blue;
    m_histograms[3] = luma;
    // Only marks the cache and repaints if visible. A hidden window still renders on its first
    // paint, because paintEvent sees m_bRebuild.
    m_bRebuild = true;
    if (isVisible())
        update();
}

void CHistogramWnd::ClearHistograms()
{
    for (CHistogram& h : m_histograms)
        h.Clear();
    m_bRebuild = true;
    if (isVisible())
        update();
}

bool CHistogramWnd::SetLevels(const SHistogramLevels& levels)
{
    // Equal levels cause no rebuild and return false.
    if (levels == m_editor.GetLevels())
        return false;
    m_editor.SetLevels(levels);
    m_bRebuild = true;
    if (isVisible())
        update();
    return true;
}

bool CHistogramWnd::SetDisplayFlags(int32_t nFlags)
{
    if (nFlags == m_nFlags)
        return false;
    m_nFlags = nFlags;
    // Handles follow the kLevels bit. A change to kLuminance alone still rebuilds the cache.
    m_editor.SetHandlesShown((nFlags & kLevels) != 0);
    m_bRebuild = true;
    if (isVisible())
        update();
    return true;
}

void CHistogramWnd::CommitLevels(const SHistogramLevels& levels, bool bRestart, int32_t nMode)
{
    // With no getter, or a null document, the levels are dropped.
    CVelantrixDoc* pDoc = m_document ? m_document() : nullptr;
    if (pDoc != nullptr)
        pDoc->SetLevels(m_nViewKey, levels.nBlack, levels.nWhite, levels.nBrightness, levels.nFourth, bRestart, nMode);
}

void CHistogramWnd::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    m_editor.SetClientSize(width(), height());
}

void CHistogramWnd::Render()
{
    const STaskPlot& plot = m_editor.GetPlot();
    // The image is reallocated only for a new plot size; otherwise it is reused and refilled.
    if (m_cache.size() != QSize(plot.nWidth, plot.nHeight))
        m_cache = QImage(plot.nWidth, plot.nHeight, QImage::Format_RGB32);
    m_cache.fill(Qt::black);
    QPainter painter(&m_cache);
    DrawTaskGrid(painter, plot.nWidth, plot.nHeight, 2, 6, QColor(255, 255, 255, 70));
    painter.setRenderHint(QPainter::Antialiasing);
    // One scale from all four histograms, so the channels drawn together share a height scale.
    const float fScale = HistogramScale(m_histograms, plot.nHeight);
    // Luminance mode draws only histogram 3; RGB mode draws 0 to 2. A histogram with a zero total
    // is skipped.
    if ((m_nFlags & kLuminance) != 0) {
        if (m_histograms[3].m_nTotal != 0)
            DrawOutline(
                painter, HistogramOutline(m_histograms[3], plot, fScale, true), QColor(127, 127, 127), plot.nHeight);
    } else {
        const QColor colors[3] = { QColor(255, 32, 32), QColor(0, 255, 0), QColor(32, 32, 255) };
        for (int c = 0; c < 3; ++c)
            if (m_histograms[c].m_nTotal != 0)
                DrawOutline(painter, HistogramOutline(m_histograms[c], plot, fScale, false), colors[c], plot.nHeight);
    }
    ++m_nRenders;
}

void CHistogramWnd::paintEvent(QPaintEvent* pEvent)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Windows no wider than the minimum show only black.
    if (width() <= kHistogramMinWidth)
        return;
    const STaskPlot& plot = m_editor.GetPlot();
    if (plot.IsEmpty())
        return;
    painter.setClipRect(pEvent->rect());
    // Renders when marked for rebuilding, when the client size changed, or when no image exists
    // yet. The flag is cleared first, so a paint can only leave it clear.
    if (m_bRebuild || m_cacheClient != size() || m_cache.isNull()) {
        m_bRebuild = false;
        m_cacheClient = size();
        Render();
    }
    painter.drawImage(STaskPlot::kMargin, STaskPlot::kMargin, m_cache);
    if ((m_nFlags & kLevels) == 0)
        return;

    painter.setRenderHint(QPainter::Antialiasing);
    QPen line(QColor(255, 255, 255, 220));
    line.setWidth(2);
    painter.setPen(line);
    // The black and white level lines span the full window height.
    for (int x : { m_editor.GetBlackX(), m_editor.GetWhiteX() })
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));

    QPen curve(QColor(255, 255, 255, 100));
    curve.setWidth(2);
    curve.setStyle(Qt::DashLine);
    painter.setPen(curve);
    QPolygonF polyline;
    for (const SPointF& p : m_editor.GetBrightnessCurve())
        polyline << QPointF(p.x, p.y);
    painter.drawPolyline(polyline);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The brightness handle is drawn without antialiasing, after the curve.
    DrawTaskHandle(painter, m_editor.GetBrightnessHandleX(), m_editor.GetBrightnessHandleY(), Qt::black);
}

void CHistogramWnd::UpdateCursor(const QPoint& pt)
{
    setCursor(TaskWindowCursor(m_editor.GetCursor(pt.x(), pt.y())));
}

void CHistogramWnd::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton)
        m_editor.OnLeftDown();
}

void CHistogramWnd::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint pt = pEvent->position().toPoint();
    // Dragging counts only with the left button held alone.
    const bool bLeftOnly = (pEvent->buttons() & Qt::LeftButton) && !(pEvent->buttons() & Qt::RightButton);
    const bool bWasCaptured = m_editor.IsCaptured();
    const bool bRepaint = m_editor.OnMouseMove(pt.x(), pt.y(), bLeftOnly);
    // While the button is held the window gets the mouse even outside it.
    if (!bWasCaptured && m_editor.IsCaptured())
        m_timer.start();
    if (bRepaint)
        update();
    UpdateCursor(pt);
}

void CHistogramWnd::mouseReleaseEvent(QMouseEvent* pEvent)
{
    // Other buttons neither stop the timer nor reach the editor.
    if (pEvent->button() != Qt::LeftButton)
        return;
    m_timer.stop();
    // Repaints only when OnLeftUp reports a change.
    if (m_editor.OnLeftUp())
        update();
    UpdateCursor(pEvent->position().toPoint());
}
