// The RGB curves window's points, mapping, drag and point commands.

#include "editor/app/views/CurveWindowLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The hit box is a square: a point is hit when both the horizontal and the vertical distance are
// at most 3 pixels, which gives a 7 by 7 pixel box around the point's truncated screen position.
constexpr int32_t kHitRadius = 3;
// The clamp in MoveValues stops a point at the edge. An output of 0.95 moved up becomes 1.0, not
// 1.05.
constexpr float kMoveStep = 0.1f;

// The identity curve. The constructor, Reset and ResetCurve all start from it.
CRGBArray StraightLine()
{
    return CRGBArray { { 0.0f, 0.0f }, { 1.0f, 1.0f } };
}

} // namespace

// Fewer than two points give no pieces. Piece i runs from p[i] to p[i+1] with control points p[i]
// + t[i] and p[i+1] - t[i+1]. Example with tension 0.5 (k = 1/6) and points (0,0), (1,1), (2,0):
// t0 = (1/6, 1/6) and t1 = ((2-0)/6, 0) = (1/3, 0), so piece 0 has c1 = (1/6, 1/6) and c2 = (2/3,
// 1).
std::vector<SBezierPiece> CardinalSpline(const std::vector<SPointF>& points, float fTension)
{
    std::vector<SBezierPiece> pieces;
    if (points.size() < 2)
        return pieces;
    const float k = fTension / 3.0f;
    auto tangent = [&](size_t i) {
        // At an end the missing neighbour is the point itself, so the tangent there is k times the
        // chord to its only neighbour.
        const SPointF& a = points[i > 0 ? i - 1 : i];
        const SPointF& b = points[i + 1 < points.size() ? i + 1 : i];
        return SPointF { (b.x - a.x) * k, (b.y - a.y) * k };
    };
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const SPointF t0 = tangent(i), t1 = tangent(i + 1);
        const SPointF& p0 = points[i];
        const SPointF& p1 = points[i + 1];
        pieces.push_back({ p0, { p0.x + t0.x, p0.y + t0.y }, { p1.x - t1.x, p1.y - t1.y }, p1 });
    }
    return pieces;
}

// m_plot keeps its default value until SetClientSize is called.
CCurveEditor::CCurveEditor(Commit commit, CWindowDrag::Clock clock)
    : m_commit(std::move(commit))
    , m_drag(std::move(clock))
    , m_points(StraightLine())
{
}

void CCurveEditor::SetClientSize(int32_t nWidth, int32_t nHeight)
{
    m_plot = STaskPlot(nWidth, nHeight);
}

void CCurveEditor::Reset()
{
    m_points = StraightLine();
    // Unlike ResetCurve, this also ends any tracked drag point and resets gamma. Neither method
    // reports anything.
    m_nDragged = 0;
    m_nSelected = 0;
    m_nGamma = 100;
}

void CCurveEditor::ResetCurve()
{
    m_points = StraightLine();
    m_nSelected = 0;
}

void CCurveEditor::CommitChange()
{
    // Every point command ends here with a restart and the change undo mode.
    m_commit(m_points, true, kWindowUndoChange);
}

void CCurveEditor::DeleteSelectedPoint()
{
    // The curve is reset when there is no selection (0 or negative), when the index is past the
    // end, or when one point or none remains.
    if (m_nSelected <= 0 || static_cast<size_t>(m_nSelected) > m_points.size() || m_points.size() <= 1) {
        ResetCurve();
    } else {
        m_points.erase(m_points.begin() + (m_nSelected - 1));
        // The index is 1-based. Example: with 3 points and point 3 selected, the erase leaves 2
        // points and the selection moves to 2. At least one point remains because the list held
        // two or more.
        if (static_cast<size_t>(m_nSelected) > m_points.size())
            m_nSelected = static_cast<int32_t>(m_points.size());
    }
    CommitChange();
}

void CCurveEditor::StraightenPoints()
{
    if (m_nSelected > 0 && static_cast<size_t>(m_nSelected) <= m_points.size()) {
        RGBPoint& p = m_points[static_cast<size_t>(m_nSelected - 1)];
        p.y = p.x;
    } else {
        for (RGBPoint& p : m_points)
            p.y = p.x;
    }
    CommitChange();
}

void CCurveEditor::MoveValues(int32_t nDirection)
{
    // Any positive direction moves up; zero or a negative direction moves down.
    const float d = nDirection > 0 ? kMoveStep : -kMoveStep;
    auto move = [d](RGBPoint& p) { p.y = std::clamp(p.y + d, 0.0f, 1.0f); };
    if (m_nSelected > 0 && static_cast<size_t>(m_nSelected) <= m_points.size())
        move(m_points[static_cast<size_t>(m_nSelected - 1)]);
    else
        std::for_each(m_points.begin(), m_points.end(), move);
    CommitChange();
}

bool CCurveEditor::SetPoints(const CRGBArray& points)
{
    // The points count as unchanged only when IsEqual holds and the sizes agree. Returning false
    // tells the caller nothing differed.
    if (points.IsEqual(m_points) && points.size() == m_points.size())
        return false;
    m_points = points;
    // Indices past the new end are dropped. In-range indices are kept even if they now refer to a
    // different point.
    if (static_cast<size_t>(m_nSelected) > m_points.size())
        m_nSelected = 0;
    if (static_cast<size_t>(m_nDragged) > m_points.size())
        m_nDragged = 0;
    return true;
}

bool CCurveEditor::SetGamma(int32_t nGamma)
{
    if (nGamma == m_nGamma)
        return false;
    m_nGamma = nGamma;
    return true;
}

int32_t CCurveEditor::ScreenX(float fInput) const
{
    // Input 0 maps to kMargin and input 1 to nWidth - 1 + kMargin. The cast truncates toward zero,
    // so input 0.5 on a width of 201 gives 100 + kMargin.
    return static_cast<int32_t>(static_cast<float>(m_plot.nWidth - 1) * fInput) + STaskPlot::kMargin;
}

int32_t CCurveEditor::ScreenY(float fOutput) const
{
    // The axis is flipped, so output 1 is the top row of the plot.
    return static_cast<int32_t>(static_cast<float>(m_plot.nHeight - 1) * (1.0f - fOutput)) + STaskPlot::kMargin;
}

std::vector<SPointF> CCurveEditor::GetScreenPoints() const
{
    std::vector<SPointF> screen;
    screen.reserve(m_points.size());
    for (const RGBPoint& p : m_points)
        screen.push_back({ static_cast<float>(ScreenX(p.x)), static_cast<float>(ScreenY(p.y)) });
    return screen;
}

std::vector<SPointF> CCurveEditor::GetGammaCurve() const
{
    std::vector<SPointF> points;
    // A gamma of 100 gives exponent 1, the straight line, so nothing is drawn. A gamma of zero or
    // less would divide by zero or give a negative exponent.
    if (m_nGamma == 100 || m_nGamma <= 0)
        return points;
    // Example: gamma 200 gives e = 0.5, so the sample m = 0.25 maps to output 0.5.
    const double e = 100.0 / m_nGamma;
    for (int k = 0; k <= 50; ++k) {
        const double m = k / 50.0;
        points.push_back({ static_cast<float>((m_plot.nWidth - 1) * m + STaskPlot::kMargin),
            static_cast<float>((m_plot.nHeight - 1) * (1.0 - std::pow(m, e)) + STaskPlot::kMargin) });
    }
    return points;
}

int32_t CCurveEditor::HitTest(int32_t x, int32_t y, int32_t* pdx, int32_t* pdy) const
{
    // When hit boxes overlap, the earlier point in the list wins. The result is 1-based.
    for (size_t i = 0; i < m_points.size(); ++i) {
        const int32_t px = ScreenX(m_points[i].x), py = ScreenY(m_points[i].y);
        if (std::abs(x - px) <= kHitRadius && std::abs(y - py) <= kHitRadius) {
            if (pdx != nullptr)
                *pdx = x - px;
            if (pdy != nullptr)
                *pdy = y - py;
            return static_cast<int32_t>(i) + 1;
        }
    }
    return 0;
}

ETaskWindowCursor CCurveEditor::GetCursor(int32_t x, int32_t y) const
{
    // While a point is dragged, the point cursor holds even after the mouse leaves the point.
    if (m_drag.IsCaptured() && m_nDragged > 0)
        return ETaskWindowCursor::CurvePoint;
    return HitTest(x, y) > 0 ? ETaskWindowCursor::CurvePoint : ETaskWindowCursor::CurvePlane;
}

float CCurveEditor::InputAt(int32_t x) const
{
    // This maps a client x back to an input in 0..1. Positions in the margins clamp to the ends.
    return std::clamp(static_cast<float>(x - STaskPlot::kMargin) / static_cast<float>(m_plot.SpanX()), 0.0f, 1.0f);
}

float CCurveEditor::OutputAt(int32_t y) const
{
    return std::clamp(
        1.0f - static_cast<float>(y - STaskPlot::kMargin) / static_cast<float>(m_plot.SpanY()), 0.0f, 1.0f);
}

bool CCurveEditor::OnLeftDown(int32_t x, int32_t y)
{
    m_drag.Press();
    // The press is recorded before the early return, so a press on a point can still become a drag
    // in OnMouseMove. A curve with kMaxCurveWindowPoints points gets no new point. A false result
    // means no repaint.
    if (HitTest(x, y) > 0 || m_points.size() >= kMaxCurveWindowPoints)
        return false;
    const RGBPoint point { InputAt(x), OutputAt(y) };
    // The new point goes before the first point whose input is the same or larger, which keeps the
    // inputs ascending. Example: with inputs 0 and 1, a click at 0.4 inserts at index 1, so nIndex
    // is 2, and a selection of 2 becomes 3.
    const auto it = std::find_if(m_points.begin(), m_points.end(), [&](const RGBPoint& p) { return p.x >= point.x; });
    const int32_t nIndex = static_cast<int32_t>(it - m_points.begin()) + 1;
    m_points.insert(it, point);
    // The selection keeps pointing at its point.
    if (m_nSelected >= nIndex)
        ++m_nSelected;
    CommitChange();
    return true;
}

bool CCurveEditor::OnMouseMove(int32_t x, int32_t y, bool bLeftOnly)
{
    if (!m_drag.IsCaptured()) {
        if (!m_drag.StartsDrag(bLeftOnly))
            return false;
        // A press away from the points drags nothing and reports nothing.
        m_nDragged = HitTest(x, y, &m_nGrabX, &m_nGrabY);
        if (m_nDragged == 0)
            return false;
        m_nSelected = m_nDragged;
        // The start of a drag selects the dragged point and reports without a restart.
        m_commit(m_points, false, kWindowUndoDragStart);
        return true;
    }
    // This guards against an index made stale by SetPoints during the drag.
    if (m_nDragged <= 0 || static_cast<size_t>(m_nDragged) > m_points.size())
        return false;
    const size_t i = static_cast<size_t>(m_nDragged - 1);
    RGBPoint& p = m_points[i];
    // The grab offset is subtracted. Example: a point grabbed 2 pixels left of its centre is
    // placed from x - 2, so it keeps its place relative to the cursor.
    const float fInput = InputAt(x - m_nGrabX);
    // A point never reaches its neighbours' inputs: it keeps its input and
    // follows the cursor only in output.
    const bool bBlocked
        = (i > 0 && fInput <= m_points[i - 1].x) || (i + 1 < m_points.size() && fInput >= m_points[i + 1].x);
    if (!bBlocked)
        p.x = fInput;
    p.y = OutputAt(y - m_nGrabY);
    // Moves report without a restart; restarts come from OnTimer.
    m_commit(m_points, false, kWindowUndoDragMove);
    return true;
}

void CCurveEditor::OnTimer()
{
    if (m_nDragged <= 0 || !m_drag.IsRestartDue())
        return;
    // A restart is skipped when the points match the ones last restarted, so a still mouse sends
    // no repeats.
    if (m_points.size() == m_lastRestart.size() && m_points.IsEqual(m_lastRestart))
        return;
    m_lastRestart = m_points;
    m_drag.OnRestartSent();
    m_commit(m_points, true, kWindowUndoDragMove);
}

bool CCurveEditor::OnLeftUp(int32_t x, int32_t y)
{
    const CWindowDrag::ERelease release = m_drag.Release();
    const int32_t nDragged = m_nDragged;
    // The dragged index is cleared before branching, so every release ends tracking.
    m_nDragged = 0;
    if (release == CWindowDrag::ERelease::DragEnd) {
        if (nDragged > 0)
            m_commit(m_points, true, kWindowUndoDragEnd);
        return true;
    }
    if (release != CWindowDrag::ERelease::Click)
        return false;
    const int32_t nPoint = HitTest(x, y);
    // A click toggles the selection: a click on the selected point or on empty space clears it,
    // and a click on another point selects that one. Any other release returns false.
    m_nSelected = nPoint == 0 || nPoint == m_nSelected ? 0 : nPoint;
    return true;
}
