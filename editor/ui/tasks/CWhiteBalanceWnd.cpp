// The white balance window: its two planes, lines, marker and mouse.

#include "editor/ui/tasks/CWhiteBalanceWnd.h"
#include "editor/app/document/CVelantrixDoc.h"

#include <QMouseEvent>
#include <QPaintEvent>

CWhiteBalanceWnd::CWhiteBalanceWnd(DocumentGetter document, QWidget* pParent, CWindowDrag::Clock clock)
    : QWidget(pParent)
    , m_document(std::move(document))
    , m_editor([this](const SWhiteBalanceValues& v, bool bRestart,
                   int32_t nMode) { CommitWhiteBalance(v, bRestart, nMode); },
          std::move(clock))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking lets moves without a button update the cursor and reach the editor.
    setMouseTracking(true);
    m_timer.setInterval(kTaskWindowTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_editor.OnTimer(); });
}

void CWhiteBalanceWnd::Reset()
{
    m_editor.Reset();
    // The cached plane is dropped, so the next paint redraws it.
    m_background = QImage();
    update();
}

void CWhiteBalanceWnd::SetValues(const SWhiteBalanceValues& values)
{
    // The editor reports whether anything changed; only then does the window repaint.
    if (m_editor.SetValues(values))
        update();
}

int32_t CWhiteBalanceWnd::ToggleLights()
{
    const int32_t nEdited = m_editor.ToggleLights();
    // The window always repaints, because which setting is drawn as the edited one has changed.
    update();
    return nEdited;
}

void CWhiteBalanceWnd::CommitWhiteBalance(const SWhiteBalanceValues& v, bool bRestart, int32_t nMode)
{
    CVelantrixDoc* pDoc = m_document ? m_document() : nullptr;
    // Without a document the change is dropped. Otherwise both settings' temperature and tint,
    // then both colours, go to the document in one call.
    if (pDoc != nullptr)
        pDoc->SetWhiteBalance(
            v.nTemperature[0], v.nTint[0], v.nTemperature[1], v.nTint[1], v.color[0], v.color[1], bRestart, nMode);
}

void CWhiteBalanceWnd::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    m_editor.SetClientSize(width(), height());
}

void CWhiteBalanceWnd::RenderBackground()
{
    const STaskPlot& plot = m_editor.GetPlot();
    // The mode is recorded here so paintEvent can tell when the plane changed under the cached
    // picture.
    m_nBackgroundMode = m_editor.GetDisplayMode();
    m_background = QImage(plot.nWidth, plot.nHeight, QImage::Format_RGB32);
    const bool bPlane = m_nBackgroundMode == kWhiteBalancePlane;
    for (int i = 0; i < plot.nHeight; ++i) {
        auto* pRow = reinterpret_cast<QRgb*>(m_background.scanLine(i));
        for (int j = 0; j < plot.nWidth; ++j) {
            uint8_t rgb[3];
            // Each pixel's colour comes from its column and row within the plot size, so the whole
            // picture depends on that size.
            if (bPlane)
                WhiteBalancePlaneColor(j, i, plot.nWidth, plot.nHeight, rgb);
            else
                HueLightnessPlaneColor(j, i, plot.nWidth, plot.nHeight, rgb);
            pRow[j] = qRgb(rgb[0], rgb[1], rgb[2]);
        }
    }
    QPainter painter(&m_background);
    // The grid has two rows and six columns, slightly stronger on the temperature/tint plane.
    DrawTaskGrid(painter, plot.nWidth, plot.nHeight, 2, 6, QColor(255, 255, 255, bPlane ? 70 : 64));
    ++m_nBackgrounds;
}

void CWhiteBalanceWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const STaskPlot& plot = m_editor.GetPlot();
    if (plot.IsEmpty())
        return;
    // Besides a new size, a switch between the two planes rebuilds the picture.
    if (m_background.isNull() || m_backgroundClient != size() || m_nBackgroundMode != m_editor.GetDisplayMode()) {
        m_backgroundClient = size();
        RenderBackground();
    }
    painter.drawImage(STaskPlot::kMargin, STaskPlot::kMargin, m_background);

    const SWhiteBalanceValues& v = m_editor.GetValues();
    const int32_t nEdited = m_editor.GetEdited();
    if (m_editor.GetDisplayMode() == kWhiteBalancePlane) {
        // The other setting first, so that the edited one's lines are on top.
        for (int32_t k : { nEdited ^ 1, nEdited }) {
            // The edited setting is opaque red and the other faint; the main setting is solid and
            // lights dashed.
            QPen pen(k == nEdited ? QColor(255, 0, 0, 255) : QColor(255, 0, 0, 32));
            pen.setWidth(2);
            pen.setStyle(k == 0 ? Qt::SolidLine : Qt::DashLine);
            painter.setPen(pen);
            const int x = m_editor.TemperatureX(v.nTemperature[k]), y = m_editor.TintY(v.nTint[k]);
            // Lines span the whole window, margins included, since no clip is set.
            painter.drawLine(x, 0, x, height());
            painter.drawLine(0, y, width(), y);
        }
        return;
    }
    QPen pen(QColor(0, 0, 0, 64));
    pen.setWidth(2);
    // On the hue/lightness plane one marker is shown, dashed while lights is edited.
    pen.setStyle(nEdited == 1 ? Qt::DashLine : Qt::SolidLine);
    painter.setPen(pen);
    const int x = m_editor.MarkerX(), y = m_editor.MarkerY();
    painter.drawLine(x, 0, x, height());
    painter.drawLine(0, y, width(), y);
    DrawTaskHandle(painter, x, y, Qt::black);
}

void CWhiteBalanceWnd::UpdateCursor(const QPoint& pt)
{
    setCursor(TaskWindowCursor(m_editor.GetCursor(pt.x(), pt.y())));
}

void CWhiteBalanceWnd::mousePressEvent(QMouseEvent* pEvent)
{
    // Only the left button reaches the editor; the press passes no position and repaints nothing
    // itself.
    if (pEvent->button() == Qt::LeftButton)
        m_editor.OnLeftDown();
}

void CWhiteBalanceWnd::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint pt = pEvent->position().toPoint();
    const bool bLeftOnly = (pEvent->buttons() & Qt::LeftButton) && !(pEvent->buttons() & Qt::RightButton);
    const bool bWasCaptured = m_editor.IsCaptured();
    const bool bRepaint = m_editor.OnMouseMove(pt.x(), pt.y(), bLeftOnly);
    // The drag timer starts on the move where the editor takes capture; the left release stops it.
    if (!bWasCaptured && m_editor.IsCaptured())
        m_timer.start();
    if (bRepaint)
        update();
    UpdateCursor(pt);
}

void CWhiteBalanceWnd::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    m_timer.stop();
    const QPoint pt = pEvent->position().toPoint();
    if (m_editor.OnLeftUp(pt.x(), pt.y()))
        update();
    UpdateCursor(pt);
}
