#pragma once
// The histogram window of the navigator panel: the red, green and blue
// histograms (or the luminance one) of the image the project view shows, and
// over them the colour task's black and white levels and brightness as three
// handles the user drags. The decisions are CHistogramEditor's; the window
// paints, forwards the mouse and sends each report to the document's
// SetLevels. The rendering of the histograms is kept and redrawn only when
// the window's size changes or it is marked for rebuilding (new histograms,
// new levels from the document, another display mode).

#include "editor/app/views/HistogramWindowLogic.h"
#include "editor/ui/tasks/TaskWindowSupport.h"

#include <QTimer>
#include <QWidget>

class CHistogramWnd : public QWidget {
    Q_OBJECT
public:
    // Display flags: bit 0 luminance mode (else RGB), bit 1 handles shown.
    static constexpr int32_t kLuminance = 1;
    static constexpr int32_t kLevels = 2;

    CHistogramWnd(int32_t nViewKey, DocumentGetter document, QWidget* pParent = nullptr, CWindowDrag::Clock clock = {});

    void SetHistograms(const CHistogram& red, const CHistogram& green, const CHistogram& blue, const CHistogram& luma);
    void ClearHistograms();
    // The document's levels; true when they differed (the window is then
    // rebuilt and repainted).
    bool SetLevels(const SHistogramLevels& levels);
    // True when the flags changed.
    bool SetDisplayFlags(int32_t nFlags);
    int32_t GetDisplayFlags() const { return m_nFlags; }
    void SetRebuild() { m_bRebuild = true; }
    // Sends the levels to the document (restart flag, undo mode).
    void CommitLevels(const SHistogramLevels& levels, bool bRestart, int32_t nMode);

    CHistogramEditor& GetEditor() { return m_editor; }
    // Histogram c: 0 red, 1 green, 2 blue, 3 luminance.
    const CHistogram& GetHistogram(int c) const { return m_histograms[c]; }
    // How often the cached rendering was drawn.
    int GetRenderCount() const { return m_nRenders; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;

private:
    void Render();
    void UpdateCursor(const QPoint& pt);

    int32_t m_nViewKey;
    DocumentGetter m_document;
    CHistogramEditor m_editor;
    QTimer m_timer;
    CHistogram m_histograms[4];
    int32_t m_nFlags = kLevels;
    bool m_bRebuild = true;
    QImage m_cache;
    QSize m_cacheClient;
    int m_nRenders = 0;
};
