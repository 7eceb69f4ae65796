// The RGB curves window: its shaded plot, curve, points, mouse and keys.

#include "editor/ui/tasks/CRGBWnd.h"
#include "editor/app/document/CVelantrixDoc.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainterPath>

// The editor's commits go straight to CommitCurve, so every change the editor decides on reaches
// the document for this window's channel.
CRGBWnd::CRGBWnd(int32_t nChannel, DocumentGetter document, QWidget* pParent, CWindowDrag::Clock clock)
    : QWidget(pParent)
    , m_nChannel(nChannel)
    , m_document(std::move(document))
    , m_editor([this](const CRGBArray& points, bool bRestart, int32_t nMode) { CommitCurve(points, bRestart, nMode); },
          std::move(clock))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking sends moves without a pressed button, so the cursor follows what lies under the
    // mouse.
    setMouseTracking(true);
    // Click focus lets Up, Down and Delete reach the window after a click on it.
    setFocusPolicy(Qt::ClickFocus);
    m_timer.setInterval(kTaskWindowTimerMs);
    // The timer runs only during a drag: mouseMoveEvent starts it when the editor takes capture,
    // and the left-button release stops it.
    connect(&m_timer, &QTimer::timeout, this, [this] { m_editor.OnTimer(); });
}

void CRGBWnd::Reset()
{
    // A null background makes the next paint redraw it.
    m_background = QImage();
    m_editor.Reset();
    update();
}

void CRGBWnd::ResetCurve()
{
    m_editor.ResetCurve();
    update();
}

void CRGBWnd::DeleteSelectedPoint()
{
    m_editor.DeleteSelectedPoint();
    update();
}

void CRGBWnd::StraightenPoints()
{
    m_editor.StraightenPoints();
    update();
}

void CRGBWnd::MoveValues(int32_t nDirection)
{
    m_editor.MoveValues(nDirection);
    update();
}

void CRGBWnd::CommitCurve(const CRGBArray& points, bool bRestart, int32_t nMode)
{
    // With no getter, or a frame without a document, the change is dropped.
    CVelantrixDoc* pDoc = m_document ? m_document() : nullptr;
    if (pDoc != nullptr)
        pDoc->SetRgbCurve(points, m_nChannel, bRestart, nMode);
}

void CRGBWnd::SetCurve(const CRGBArray& points, int32_t nGamma)
{
    // Both setters run before the test, so the gamma is applied even when the points have already
    // changed.
    const bool bPoints = m_editor.SetPoints(points);
    const bool bGamma = m_editor.SetGamma(nGamma);
    if (bPoints || bGamma)
        update();
}

void CRGBWnd::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    // The editor derives its plot from the client size; paintEvent reads it back through GetPlot.
    m_editor.SetClientSize(width(), height());
}

void CRGBWnd::RenderBackground()
{
    const STaskPlot& plot = m_editor.GetPlot();
    m_background = QImage(plot.nWidth, plot.nHeight, QImage::Format_RGB32);
    // Shaded from the channel's colour at the top to black at the bottom.
    static constexpr int kTop[4] = { 160, 192, 160, 255 };
    const int h = plot.nHeight;
    for (int r = 0; r < h; ++r) {
        // t runs from 1 on the top row to 0 on the bottom; a one-row plot keeps t at 1 rather than
        // dividing by zero. Example: with 101 rows, row 50 gives t 0.5, so blue's 255 becomes 127.
        const float t = h > 1 ? 1.0f - static_cast<float>(r) / static_cast<float>(h - 1) : 1.0f;
        const int v = static_cast<int>(static_cast<float>(kTop[m_nChannel]) * t);
        QRgb c = qRgb(v, v, v);
        if (m_nChannel == 1)
            c = qRgb(v, 0, 0);
        else if (m_nChannel == 2)
            c = qRgb(0, v, 0);
        else if (m_nChannel == 3)
            c = qRgb(0, 0, v);
        auto* pRow = reinterpret_cast<QRgb*>(m_background.scanLine(r));
        std::fill(pRow, pRow + plot.nWidth, c);
    }
    QPainter painter(&m_background);
    DrawTaskGrid(painter, plot.nWidth, plot.nHeight, 4, 8, QColor(255, 255, 255, 64));
    // The count lets GetBackgroundCount show how often the cached picture was rebuilt.
    ++m_nBackgrounds;
}

void CRGBWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const STaskPlot& plot = m_editor.GetPlot();
    if (plot.IsEmpty())
        return;
    // Only a new size or a reset rebuilds the shaded picture; curve changes are drawn over the
    // cached one.
    if (m_background.isNull() || m_backgroundClient != size()) {
        m_backgroundClient = size();
        RenderBackground();
    }
    painter.drawImage(STaskPlot::kMargin, STaskPlot::kMargin, m_background);
    // The curve and guides are clipped to the plot, so segments that leave it stay off the margin.
    painter.setClipRect(STaskPlot::kMargin, STaskPlot::kMargin, plot.nWidth, plot.nHeight);
    painter.setRenderHint(QPainter::Antialiasing);

    const std::vector<SPointF> gamma = m_editor.GetGammaCurve();
    if (!gamma.empty()) {
        QPen pen(QColor(255, 255, 255, 100));
        pen.setWidth(2);
        pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        QPolygonF polyline;
        for (const SPointF& p : gamma)
            polyline << QPointF(p.x, p.y);
        painter.drawPolyline(polyline);
    }

    const std::vector<SPointF> points = m_editor.GetScreenPoints();
    if (!points.empty()) {
        QPen pen(QColor(255, 220, 0, 160));
        pen.setWidth(2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const float fRight = static_cast<float>(STaskPlot::kMargin + plot.nWidth - 1);
        // The path starts at the plot's left edge at the first point's height and runs flat to
        // that point. It follows the cardinal spline pieces between points, then ends flat at the
        // right edge at the last point's height.
        QPainterPath path(QPointF(STaskPlot::kMargin, points.front().y));
        path.lineTo(points.front().x, points.front().y);
        for (const SBezierPiece& b : CardinalSpline(points))
            path.cubicTo(QPointF(b.c1.x, b.c1.y), QPointF(b.c2.x, b.c2.y), QPointF(b.p1.x, b.p1.y));
        path.lineTo(fRight, points.back().y);
        painter.drawPath(path);
    }

    const int32_t nSelected = m_editor.GetSelected();
    // The selection is 1-based (0 means none) and is checked against the point count before
    // indexing; the horizontal guide shows only while the editor holds capture.
    if (nSelected > 0 && static_cast<size_t>(nSelected) <= points.size() && m_editor.IsCaptured()) {
        QPen pen(QColor(255, 255, 255, 64));
        pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        const float y = points[static_cast<size_t>(nSelected - 1)].y;
        painter.drawLine(QPointF(STaskPlot::kMargin, y), QPointF(STaskPlot::kMargin + plot.nWidth, y));
    }
    // Handles are drawn without antialiasing; the selected one gets a grey centre, the rest black.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (size_t i = 0; i < points.size(); ++i)
        DrawTaskHandle(painter, static_cast<int>(points[i].x), static_cast<int>(points[i].y),
            static_cast<int32_t>(i) + 1 == nSelected ? QColor(200, 200, 200) : QColor(Qt::black));
}

void CRGBWnd::UpdateCursor(const QPoint& pt)
{
    setCursor(TaskWindowCursor(m_editor.GetCursor(pt.x(), pt.y())));
}

void CRGBWnd::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    const QPoint pt = pEvent->position().toPoint();
    if (m_editor.OnLeftDown(pt.x(), pt.y())) {
        update();
        UpdateCursor(pt);
    }
}

void CRGBWnd::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint pt = pEvent->position().toPoint();
    // The left button counts only when the right one is not held as well.
    const bool bLeftOnly = (pEvent->buttons() & Qt::LeftButton) && !(pEvent->buttons() & Qt::RightButton);
    const bool bWasCaptured = m_editor.IsCaptured();
    const bool bRepaint = m_editor.OnMouseMove(pt.x(), pt.y(), bLeftOnly);
    // The timer starts only on the move where capture begins, not on every move of the drag.
    if (!bWasCaptured && m_editor.IsCaptured())
        m_timer.start();
    if (bRepaint)
        update();
    UpdateCursor(pt);
}

void CRGBWnd::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    m_timer.stop();
    const QPoint pt = pEvent->position().toPoint();
    if (m_editor.OnLeftUp(pt.x(), pt.y()))
        update();
    UpdateCursor(pt);
}

bool CRGBWnd::event(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::ShortcutOverride) {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        // Accepting the override for these keys makes Qt deliver them as key presses here instead
        // of firing a main-window shortcut.
        if (nKey == Qt::Key_Up || nKey == Qt::Key_Down || nKey == Qt::Key_Delete) {
            pEvent->accept();
            return true;
        }
    }
    return QWidget::event(pEvent);
}

void CRGBWnd::keyPressEvent(QKeyEvent* pEvent)
{
    switch (pEvent->key()) {
    case Qt::Key_Up:
        // Up moves the values by +1 and Down by -1; any other key goes to QWidget.
        MoveValues(1);
        break;
    case Qt::Key_Down:
        MoveValues(-1);
        break;
    case Qt::Key_Delete:
        DeleteSelectedPoint();
        break;
    default:
        QWidget::keyPressEvent(pEvent);
    }
}
