#pragma once
// The white balance window of the "White Balance" group: the temperature and
// tint of the colour task's main and lights settings as lines on a
// temperature/tint plane, or, when the edited setting has a colour picked
// from the image, that colour marked on a hue/lightness plane. The decisions
// are CWhiteBalanceEditor's; the window paints, forwards the mouse and sends
// each change to the document's SetWhiteBalance. The plane's picture is kept
// and redrawn only when the window's size or the plane changes.

#include "editor/app/views/WhiteBalanceWindowLogic.h"
#include "editor/ui/tasks/TaskWindowSupport.h"

#include <QTimer>
#include <QWidget>

class CWhiteBalanceWnd : public QWidget {
    Q_OBJECT
public:
    CWhiteBalanceWnd(DocumentGetter document, QWidget* pParent = nullptr, CWindowDrag::Clock clock = {});

    // Both settings 6500 K and tint 0 without colours, the main one edited.
    virtual void Reset();
    // The document's values; repaints (and changes the plane) when they
    // differ.
    void SetValues(const SWhiteBalanceValues& values);
    // "Lights": edits the other setting; returns its index (0 main, 1
    // lights).
    int32_t ToggleLights();
    int32_t GetEdited() const { return m_editor.GetEdited(); }
    // Sends both settings to the document (restart flag, undo mode).
    void CommitWhiteBalance(const SWhiteBalanceValues& values, bool bRestart, int32_t nMode);

    CWhiteBalanceEditor& GetEditor() { return m_editor; }
    int GetBackgroundCount() const { return m_nBackgrounds; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;

private:
    void RenderBackground();
    void UpdateCursor(const QPoint& pt);

    DocumentGetter m_document;
    CWhiteBalanceEditor m_editor;
    QTimer m_timer;
    QImage m_background;
    QSize m_backgroundClient;
    int32_t m_nBackgroundMode = -1;
    int m_nBackgrounds = 0;
};
