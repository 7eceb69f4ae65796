#pragma once
// The point editor behind the HSL curve windows and the gradient window:
// the control points of one curve, their mapping to the window, the hit
// test, the edits of the keys and commands, and the mouse's state machine
// with its commits. Plain and headless: the window paints what it holds,
// forwards the mouse and keys, and hands every commit to the document.
//
// The window draws inside a margin of 3 pixels; the plot is the client area
// less 6 pixels on the right and at the bottom. A point at position p and
// value v sits at x = trunc((plot width - 1) * p + 3), y = trunc((plot
// height - 1) * (1 - v) + 3).
//
// Drags: the first move with the left button held after a press on a point
// starts one (an undo start, no restart); every later move gives the point
// to the document without restarting processing; the clock decides when
// processing restarts with the points of the moment, at most every
// kDragRestartMs; the release ends the drag as one undo step. A curve's
// points stay ordered: a point is never moved onto or past a neighbour (its
// value still follows the mouse). Gradient points move freely.

#include "image/colour/CControlPointsArray.h"
#include "tasks/colour/HslPoints.h"

#include <cstdint>
#include <functional>
#include <vector>

// Most points a curve window adds by clicks.
inline constexpr size_t kMaxHslPoints = 99;
// Least time between two restarts of processing during a drag.
inline constexpr int64_t kDragRestartMs = 100;
// Distance (pixels, in x and in y) within which the mouse is on a point.
inline constexpr int32_t kHitDistance = 3;
// Margin of the plot in the window.
inline constexpr int32_t kPlotMargin = 3;

// A request to give the points to the document: bRestart restarts
// processing, nUndoMode is the document's undo mode (1 a change, 2 a drag
// begins, 3 a drag goes on, 4 it ends).
struct SCurveCommit {
    bool bRestart = false;
    int32_t nUndoMode = 0;
    bool operator==(const SCurveCommit&) const = default;
};
using CurveCommits = std::vector<SCurveCommit>;

// Undo mode of a commit made while a drag goes on.
inline constexpr int32_t kUndoModeDragMove = 3;

class CHslCurveEditor {
public:
    // nMode: HslCurveMode (0 hue, 1 saturation, 2 saturation by lightness,
    // 3 gradient points). pfnClock gives milliseconds of a steady clock;
    // null: the system's.
    explicit CHslCurveEditor(int32_t nMode, std::function<int64_t()> pfnClock = nullptr);

    int32_t GetMode() const { return m_nMode; }
    // The gradient window neither adds nor removes points.
    void SetEditFlags(bool bAddAllowed, bool bDeleteAllowed);
    bool IsAddAllowed() const { return m_bAddAllowed; }
    bool IsDeleteAllowed() const { return m_bDeleteAllowed; }

    const CControlPointsArray& GetPoints() const { return m_points; }
    // The document's points, each position and value brought into 0..1 (a
    // damaged list must not reach the drawing or the edits out of range);
    // true when they differ from the points held. Ignored during a drag,
    // whose points the document already has. A selection past the new end
    // is cleared.
    bool SetPoints(const CControlPointsArray& points);
    // The working list the window draws (the points expanded for the mode).
    CControlPointsArray GetWorkingPoints() const;

    // Empties the curve (the saturation-by-lightness curve keeps one
    // neutral point, the gradient nothing); no selection, no drag.
    void Reset();

    // The window's client size.
    void SetClientSize(int32_t nWidth, int32_t nHeight);
    int32_t GetPlotWidth() const { return m_nPlotWidth; }
    int32_t GetPlotHeight() const { return m_nPlotHeight; }
    // Window pixel of a position and value, and back (clamped to 0..1).
    void ToScreen(const CControlPoint& pt, int32_t& x, int32_t& y) const;
    CControlPoint FromScreen(int32_t x, int32_t y) const;
    // The first point within kHitDistance of (x, y): its 1-based index, 0
    // for none; pDx, pDy get the offset of the mouse from the point.
    int32_t HitTest(int32_t x, int32_t y, int32_t* pDx = nullptr, int32_t* pDy = nullptr) const;

    // 1-based; 0 none.
    int32_t GetSelected() const { return m_nSelected; }
    int32_t GetDragged() const { return m_nDragged; }
    bool IsCaptured() const { return m_bCaptured; }

    // Mouse input, window pixels. Each returns the commits to make, in
    // order.
    CurveCommits ButtonDown(int32_t x, int32_t y);
    CurveCommits MouseMove(int32_t x, int32_t y, bool bLeftHeld, bool bRightHeld);
    CurveCommits ButtonUp(int32_t x, int32_t y);
    // Called by the window's timer while a drag goes on: a restart with the
    // points of the moment when they changed since the last one and the
    // clock allows it.
    CurveCommits Tick();
    // The window lost the mouse (another window took it): the drag ends as
    // a release would end it.
    CurveCommits CancelDrag();
    // Over a point: the cursor that says it can be grabbed.
    bool IsOverPoint(int32_t x, int32_t y) const { return HitTest(x, y) != 0; }

    // Keys and panel commands. nStep +1 or -1: the value of the selected
    // point, or of every point, moves by 0.1 within 0..1.
    CurveCommits MoveValues(int32_t nStep);
    // The selected point's value, or every value, to 0.5.
    CurveCommits ResetValues();
    // Removes the selected point (the selection moves to the new last point
    // when it was the last); without a selection clears the curve.
    CurveCommits DeleteSelectedPoint();
    // Removes every point (the saturation-by-lightness curve keeps (0.5,
    // 0.5)) and the selection; commits nothing itself.
    void ClearPoints();

private:
    static CurveCommits One(bool bRestart, int32_t nMode) { return { SCurveCommit { bRestart, nMode } }; }
    bool IsOrdered() const { return m_nMode != HSL_CURVE_GRADIENT; }
    void KeepNeutralPoint();
    // The timed restart of a drag, when one is due.
    void AddDragRestart(CurveCommits& commits);

    int32_t m_nMode;
    std::function<int64_t()> m_pfnClock;
    bool m_bAddAllowed = true;
    bool m_bDeleteAllowed = true;
    CControlPointsArray m_points;
    int32_t m_nPlotWidth = 0;
    int32_t m_nPlotHeight = 0;
    bool m_bPressed = false;
    bool m_bCaptured = false;
    int32_t m_nGrabDx = 0;
    int32_t m_nGrabDy = 0;
    int32_t m_nDragged = 0;
    int32_t m_nSelected = 0;
    // The points of the last restart of this drag, and when it was.
    CControlPointsArray m_lastRestart;
    int64_t m_nLastRestartMs = 0;
};
