#pragma once
// One page of the RGB curves tab control: the tone curve of all channels
// (mode 0) or of red, green or blue (modes 1 to 3) of the colour task, on a
// shaded plot with its points, and the channel's gamma as a dashed curve.
// The decisions are CCurveEditor's; the window paints, forwards the mouse
// and the Up, Down and Delete keys, and sends each change to the document's
// SetRgbCurve. The shaded background is kept and redrawn only when the
// window's size changes.

#include "editor/app/views/CurveWindowLogic.h"
#include "editor/ui/tasks/TaskWindowSupport.h"

#include <QTimer>
#include <QWidget>

class CRGBWnd : public QWidget {
    Q_OBJECT
public:
    CRGBWnd(int32_t nChannel, DocumentGetter document, QWidget* pParent = nullptr, CWindowDrag::Clock clock = {});

    int32_t GetChannel() const { return m_nChannel; }
    // Points (0, 0), (1, 1), no selection, gamma 100, no background.
    virtual void Reset();
    // The point commands; they repaint, and all but ResetCurve report.
    void ResetCurve();
    void DeleteSelectedPoint();
    void StraightenPoints();
    void MoveValues(int32_t nDirection);
    // Sends the points to the document (restart flag, undo mode).
    void CommitCurve(const CRGBArray& points, bool bRestart, int32_t nMode);

    // The document's curve and gamma; repaints when they differ.
    void SetCurve(const CRGBArray& points, int32_t nGamma);

    CCurveEditor& GetEditor() { return m_editor; }
    int GetBackgroundCount() const { return m_nBackgrounds; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    // Up, Down and Delete belong to the window while it has the focus,
    // before any shortcut of the main window.
    bool event(QEvent* pEvent) override;

private:
    void RenderBackground();
    void UpdateCursor(const QPoint& pt);

    int32_t m_nChannel;
    DocumentGetter m_document;
    CCurveEditor m_editor;
    QTimer m_timer;
    QImage m_background;
    QSize m_backgroundClient;
    int m_nBackgrounds = 0;
};
