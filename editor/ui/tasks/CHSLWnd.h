#pragma once
// The point editors of the "Colors" and "Color Gradient" groups: CHSLWnd
// edits one HSL curve (hue, saturation, or saturation by lightness) over a
// colour map; CGradientWnd moves the four (hue, saturation) points of the
// colour gradient over the hue/saturation map. The decisions are
// CHslCurveEditor's (editor/app/views/HslCurveEditor.h); the windows paint
// it, forward the mouse and keys, and give every change to the document as
// the editor asks (an undo step, a drag as one step).

#include "editor/app/views/HslCurveEditor.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

class CVelantrixDoc;

class CHSLWnd : public QWidget {
    Q_OBJECT
public:
    // nMode: HslCurveMode; nId: the control id.
    CHSLWnd(int32_t nMode, int32_t nId, QWidget* pParent = nullptr);

    // The document the window's changes go to (the frame's active one).
    void SetDocumentSource(std::function<CVelantrixDoc*()> pfnDocument) { m_pfnDocument = std::move(pfnDocument); }

    CHslCurveEditor& GetEditor() { return m_editor; }
    const CHslCurveEditor& GetEditor() const { return m_editor; }
    int32_t GetMode() const { return m_editor.GetMode(); }

    // The document's points; repaints when they differ from the window's.
    bool SetPoints(const CControlPointsArray& points);

    // Gives the points to the document: bRestart restarts processing,
    // nUndoMode as the document's setters take it.
    virtual void CommitPoints(bool bRestart, int32_t nUndoMode);
    // Empties the window for another project (drops the cached background).
    virtual void Reset();

    // The panel's commands.
    void MoveValues(int32_t nStep);
    void ResetValues();
    void DeleteSelectedPoint();
    void ClearPoints();

    // Background rebuilds so far (tests: only a new size rebuilds it).
    uint32_t GetBackgroundBuilds() const { return m_nBackgroundBuilds; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    // The window's keys (Up, Down, Delete) go to it before the shortcuts of
    // the windows around it.
    bool event(QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

    // The curve (or the gradient's numbered points) over the background.
    virtual void DrawForeground(QPainter& painter);
    void DrawPoints(QPainter& painter);
    CVelantrixDoc* GetDocument() const { return m_pfnDocument ? m_pfnDocument() : nullptr; }
    void Apply(const CurveCommits& commits);
    void UpdateCursor(QPoint pos);

    CHslCurveEditor m_editor;

private:
    void BuildBackground();

    std::function<CVelantrixDoc*()> m_pfnDocument;
    QImage m_background;
    QTimer m_dragTimer;
    uint32_t m_nBackgroundBuilds = 0;
};

class CGradientWnd : public CHSLWnd {
    Q_OBJECT
public:
    explicit CGradientWnd(int32_t nId, QWidget* pParent = nullptr);

    void CommitPoints(bool bRestart, int32_t nUndoMode) override;
    // Also the last point goes: the window is empty.
    void Reset() override;

protected:
    void DrawForeground(QPainter& painter) override;
};
