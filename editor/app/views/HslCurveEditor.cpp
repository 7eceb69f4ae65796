/*
 * Edits an HSL curve's control points. It clamps incoming points to the unit range, maps them to
 * and from a plot inset by kPlotMargin, inserts a point on a press, drags points and toggles the
 * selection on clicks. Each input method returns a CurveCommits list of restart flag and mode
 * entries for the caller to send; it does not report anything itself. A drag runs from ButtonDown
 * to the first MouseMove with only the left button held over a point, through later MouseMove and
 * Tick calls, and ends with ButtonUp or CancelDrag. Restarts during a drag are spaced by the
 * injected millisecond clock. In lightness-saturation mode, KeepNeutralPoint puts (0.5, 0.5) back
 * whenever the list ends up empty.
 */
#include "editor/app/views/HslCurveEditor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

float Unit(float f)
{
    return point_list::ClampUnit(f);
}

// The default clock is monotonic, so changes to the wall clock do not disturb the restart spacing.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CHslCurveEditor::CHslCurveEditor(int32_t nMode, std::function<int64_t()> pfnClock)
    : m_nMode(nMode)
    , m_pfnClock(pfnClock ? std::move(pfnClock) : std::function<int64_t()>(SteadyMs))
{
    KeepNeutralPoint();
}

void CHslCurveEditor::SetEditFlags(bool bAddAllowed, bool bDeleteAllowed)
{
    m_bAddAllowed = bAddAllowed;
    m_bDeleteAllowed = bDeleteAllowed;
}

void CHslCurveEditor::KeepNeutralPoint()
{
    if (m_nMode == HSL_CURVE_LIGHTNESS_SATURATION && m_points.empty())
        m_points.push_back({ 0.5f, 0.5f });
}

bool CHslCurveEditor::SetPoints(const CControlPointsArray& points)
{
    // While a drag is captured, the document's points are ignored, so the drag is not overwritten
    // mid-move.
    if (m_bCaptured)
        return false;
    CControlPointsArray clamped(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        clamped[i] = { Unit(points[i].x), Unit(points[i].y) };
    // The comparison uses the clamped points, so input that differs only outside 0..1 counts as
    // unchanged.
    if (clamped.IsEqual(m_points))
        return false;
    m_points = std::move(clamped);
    // A selection past the new end is cleared.
    if (static_cast<size_t>(m_nSelected) > m_points.size())
        m_nSelected = 0;
    return true;
}

CControlPointsArray CHslCurveEditor::GetWorkingPoints() const
{
    CControlPointsArray working;
    // ExpandHSLCurvePoints fills the working list from the stored points and the mode.
    ExpandHSLCurvePoints(m_points, working, m_nMode);
    return working;
}

void CHslCurveEditor::Reset()
{
    m_bPressed = false;
    m_bCaptured = false;
    m_points.clear();
    KeepNeutralPoint();
    m_nDragged = 0;
    m_nSelected = 0;
}

void CHslCurveEditor::SetClientSize(int32_t nWidth, int32_t nHeight)
{
    // The margin is removed from both sides, and the plot size never goes below 0.
    m_nPlotWidth = std::max(0, nWidth - 2 * kPlotMargin);
    m_nPlotHeight = std::max(0, nHeight - 2 * kPlotMargin);
}

void CHslCurveEditor::ToScreen(const CControlPoint& pt, int32_t& x, int32_t& y) const
{
    // The cast truncates, and y is flipped so that 1 is the top row.
    x = static_cast<int32_t>(static_cast<float>(m_nPlotWidth - 1) * pt.x + kPlotMargin);
    y = static_cast<int32_t>(static_cast<float>(m_nPlotHeight - 1) * (1.0f - pt.y) + kPlotMargin);
}

CControlPoint CHslCurveEditor::FromScreen(int32_t x, int32_t y) const
{
    // The max(1, ...) keeps the division finite for a plot one pixel wide or less.
    const float fW = static_cast<float>(std::max(1, m_nPlotWidth - 1));
    const float fH = static_cast<float>(std::max(1, m_nPlotHeight - 1));
    return { Unit(static_cast<float>(x - kPlotMargin) / fW), Unit(1.0f - static_cast<float>(y - kPlotMargin) / fH) };
}

int32_t CHslCurveEditor::HitTest(int32_t x, int32_t y, int32_t* pDx, int32_t* pDy) const
{
    for (size_t i = 0; i < m_points.size(); ++i) {
        int32_t sx = 0, sy = 0;
        ToScreen(m_points[i], sx, sy);
        // When hit boxes overlap, the earlier point wins. The result is 1-based.
        if (std::abs(x - sx) <= kHitDistance && std::abs(y - sy) <= kHitDistance) {
            if (pDx != nullptr)
                *pDx = x - sx;
            if (pDy != nullptr)
                *pDy = y - sy;
            return static_cast<int32_t>(i) + 1;
        }
    }
    return 0;
}

CurveCommits CHslCurveEditor::ButtonDown(int32_t x, int32_t y)
{
    m_bPressed = true;
    // The press is recorded first, so a press on a point can become a drag. No point is added on a
    // hit, when adding is off, or once kMaxHslPoints is reached.
    if (HitTest(x, y) != 0 || !m_bAddAllowed || m_points.size() >= kMaxHslPoints)
        return {};
    const CControlPoint pt = FromScreen(x, y);
    // The new point goes before the first point with the same or a larger x, which keeps the list
    // in ascending x.
    const auto it = std::find_if(m_points.begin(), m_points.end(), [&](const CControlPoint& p) { return p.x >= pt.x; });
    m_points.insert(it, pt);
    return One(true, 1);
}

CurveCommits CHslCurveEditor::MouseMove(int32_t x, int32_t y, bool bLeftHeld, bool bRightHeld)
{
    if (!m_bCaptured) {
        // A drag starts only with the left button held alone after a ButtonDown.
        if (!bLeftHeld || bRightHeld || !m_bPressed)
            return {};
        // A drag begins on the point under the mouse; away from every point
        // the press drags nothing.
        const int32_t nHit = HitTest(x, y, &m_nGrabDx, &m_nGrabDy);
        if (nHit == 0)
            return {};
        m_nDragged = nHit;
        m_nSelected = nHit;
        m_bCaptured = true;
        // The baseline is taken at capture, so the first restart waits kDragRestartMs and is
        // skipped if nothing has moved.
        m_lastRestart = m_points;
        m_nLastRestartMs = m_pfnClock();
        return One(false, 2);
    }
    if (m_nDragged == 0 || static_cast<size_t>(m_nDragged) > m_points.size())
        return {};
    const size_t i = static_cast<size_t>(m_nDragged) - 1;
    const CControlPoint pt = FromScreen(x - m_nGrabDx, y - m_nGrabDy);
    CControlPoint& p = m_points[i];
    bool bPositionAllowed = true;
    // Neighbours limit x only when IsOrdered holds. Otherwise x follows the cursor freely.
    if (IsOrdered()) {
        if (i > 0 && pt.x <= m_points[i - 1].x)
            bPositionAllowed = false;
        if (i + 1 < m_points.size() && pt.x >= m_points[i + 1].x)
            bPositionAllowed = false;
    }
    if (bPositionAllowed)
        p.x = pt.x;
    // The output always follows the cursor, even when the input is blocked.
    p.y = pt.y;
    CurveCommits commits = One(false, kUndoModeDragMove);
    AddDragRestart(commits);
    return commits;
}

void CHslCurveEditor::AddDragRestart(CurveCommits& commits)
{
    const int64_t nNow = m_pfnClock();
    // No restart is added within kDragRestartMs of the last one, or when the points equal those
    // last restarted.
    if (nNow - m_nLastRestartMs < kDragRestartMs || m_points.IsEqual(m_lastRestart))
        return;
    m_lastRestart = m_points;
    m_nLastRestartMs = nNow;
    commits.push_back({ true, kUndoModeDragMove });
}

CurveCommits CHslCurveEditor::Tick()
{
    CurveCommits commits;
    // Tick lets a due restart go out while the mouse is still.
    if (m_bCaptured && m_nDragged != 0)
        AddDragRestart(commits);
    return commits;
}

CurveCommits CHslCurveEditor::ButtonUp(int32_t x, int32_t y)
{
    CurveCommits commits;
    // A captured release ends the drag. Otherwise the release is a click, which toggles the
    // selection the same way as in the RGB curves window.
    if (m_bCaptured) {
        m_bCaptured = false;
        if (m_nDragged != 0)
            commits = One(true, 4);
    } else {
        const int32_t nHit = HitTest(x, y);
        m_nSelected = nHit != 0 && nHit != m_nSelected ? nHit : 0;
    }
    // Both the press and the dragged point are cleared on every release.
    m_bPressed = false;
    m_nDragged = 0;
    return commits;
}

CurveCommits CHslCurveEditor::CancelDrag()
{
    // Without a capture there is nothing to cancel and nothing to report.
    if (!m_bCaptured)
        return {};
    CurveCommits commits;
    if (m_nDragged != 0)
        commits = One(true, 4);
    m_bCaptured = false;
    m_bPressed = false;
    m_nDragged = 0;
    return commits;
}

CurveCommits CHslCurveEditor::MoveValues(int32_t nStep)
{
    const float fDelta = nStep > 0 ? 0.1f : -0.1f;
    for (size_t i = 0; i < m_points.size(); ++i)
        if (m_nSelected == 0 || static_cast<size_t>(m_nSelected) == i + 1)
            m_points[i].y = std::clamp(m_points[i].y + fDelta, 0.0f, 1.0f);
    return One(true, 1);
}

CurveCommits CHslCurveEditor::ResetValues()
{
    // 0.5 is the neutral output this method resets to.
    for (size_t i = 0; i < m_points.size(); ++i)
        if (m_nSelected == 0 || static_cast<size_t>(m_nSelected) == i + 1)
            m_points[i].y = 0.5f;
    return One(true, 1);
}

CurveCommits CHslCurveEditor::DeleteSelectedPoint()
{
    // With no selection or a stale index, the whole list is cleared. In lightness-saturation mode
    // the neutral point then returns.
    if (m_nSelected == 0 || static_cast<size_t>(m_nSelected) > m_points.size()) {
        ClearPoints();
        return One(true, 1);
    }
    m_points.erase(m_points.begin() + (m_nSelected - 1));
    // The erase may empty the list. Example in lightness-saturation mode: deleting the only point
    // brings back (0.5, 0.5), and selection 1 then refers to it.
    KeepNeutralPoint();
    if (static_cast<size_t>(m_nSelected) > m_points.size())
        m_nSelected = static_cast<int32_t>(m_points.size());
    return One(true, 1);
}

void CHslCurveEditor::ClearPoints()
{
    m_points.clear();
    KeepNeutralPoint();
    m_nSelected = 0;
}
