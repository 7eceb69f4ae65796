#pragma once
// The decisions of the RGB curves window: one tone curve of the colour task
// (all channels, red, green or blue) as a list of points in ascending input
// order, its screen mapping, hit test, point insertion, drag, selection and
// the point commands, and the reports to the document. The window paints
// what this computes and forwards its mouse and key input; every change goes
// through the commit function the window is given (the document's
// SetRgbCurve).

#include "editor/app/views/TaskWindowDrag.h"
#include "image/colour/CRGBArray.h"

#include <cstdint>
#include <functional>
#include <vector>

// A curve holds at most this many points; a click adds none beyond.
constexpr size_t kMaxCurveWindowPoints = 99;

// One cubic Bezier piece of a drawn curve.
struct SBezierPiece {
    SPointF p0, c1, c2, p1;
};

// The cardinal spline with the given tension (0.5 is the usual drawing
// default) through the points, as Bezier pieces: the tangent at each point
// is the tension times the chord between its neighbours (the end points use
// themselves as the missing neighbour).
std::vector<SBezierPiece> CardinalSpline(const std::vector<SPointF>& points, float fTension = 0.5f);

class CCurveEditor {
public:
    using Commit = std::function<void(const CRGBArray& points, bool bRestart, int32_t nMode)>;

    CCurveEditor(Commit commit, CWindowDrag::Clock clock = {});

    void SetClientSize(int32_t nWidth, int32_t nHeight);
    const STaskPlot& GetPlot() const { return m_plot; }

    // The points become (0, 0), (1, 1), no point is dragged or selected,
    // gamma 100.
    void Reset();
    // "Remove all points": the points become (0, 0), (1, 1) and the
    // selection is cleared; nothing is reported.
    void ResetCurve();
    // "Remove selected points" (Delete): with no selection, or when the
    // selected point is the only one, the curve is reset; otherwise the
    // selected point goes and, when it was the last, the new last point is
    // selected. Reports one change.
    void DeleteSelectedPoint();
    // "Set neutral position of selected point": the selected point's output
    // becomes its input; without a selection every point's. Reports one
    // change.
    void StraightenPoints();
    // Up (+1) and Down (-1): the selected point's output, or every point's,
    // moves by 0.1 within 0..1. Reports one change.
    void MoveValues(int32_t nDirection);
    // Reports the points as one change with a restart.
    void CommitChange();

    // The document's points and gamma (the selection survives while it is a
    // valid index). True when something differed.
    bool SetPoints(const CRGBArray& points);
    bool SetGamma(int32_t nGamma);
    const CRGBArray& GetPoints() const { return m_points; }
    int32_t GetGamma() const { return m_nGamma; }
    // 1-based; 0 none.
    int32_t GetSelected() const { return m_nSelected; }
    int32_t GetDragged() const { return m_nDragged; }
    void Select(int32_t nPoint) { m_nSelected = nPoint; }

    // Client position of a point, truncated to whole pixels.
    int32_t ScreenX(float fInput) const;
    int32_t ScreenY(float fOutput) const;
    // The curve through the points in client coordinates (not truncated).
    std::vector<SPointF> GetScreenPoints() const;
    // The gamma curve's 51 client points (m, m^(100 / gamma)); empty for a
    // gamma of 100.
    std::vector<SPointF> GetGammaCurve() const;

    // The first point within 3 pixels of the client point in both
    // directions (1-based, 0 none) and the offset from it.
    int32_t HitTest(int32_t x, int32_t y, int32_t* pdx = nullptr, int32_t* pdy = nullptr) const;
    ETaskWindowCursor GetCursor(int32_t x, int32_t y) const;

    // Input; the handlers return true when the window must repaint.
    bool OnLeftDown(int32_t x, int32_t y);
    bool OnMouseMove(int32_t x, int32_t y, bool bLeftOnly);
    void OnTimer();
    bool OnLeftUp(int32_t x, int32_t y);
    bool IsCaptured() const { return m_drag.IsCaptured(); }

private:
    float InputAt(int32_t x) const;
    float OutputAt(int32_t y) const;

    Commit m_commit;
    CWindowDrag m_drag;
    STaskPlot m_plot;
    CRGBArray m_points;
    int32_t m_nGamma = 100;
    int32_t m_nSelected = 0;
    int32_t m_nDragged = 0;
    int32_t m_nGrabX = 0;
    int32_t m_nGrabY = 0;
    // The points of the last restart during a drag.
    CRGBArray m_lastRestart;
};
