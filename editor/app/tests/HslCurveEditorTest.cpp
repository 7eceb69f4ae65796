// The point editor behind the HSL curve windows and the gradient window:
// clicks, drags, keys and commands, and the commits each of them asks for.

#include "editor/app/views/HslCurveEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The expected commits; kDragMove and kDragRestart differ only in the first field.
const SCurveCommit kChange { true, 1 };
const SCurveCommit kDragStart { false, 2 };
const SCurveCommit kDragMove { false, 3 };
const SCurveCommit kDragRestart { true, 3 };
const SCurveCommit kDragEnd { true, 4 };

// A window of 1006 x 106 pixels: a plot of 1000 x 100, so that position p
// sits at x = trunc(999 p + 3) and value v at y = trunc(99 (1 - v) + 3).
struct SEditor {
    // The clock lambda captures this, so tests move time by setting nNow; an SEditor must not be
    // copied or moved, because the editor would still read the old object's nNow.
    explicit SEditor(int32_t nMode)
        : editor(nMode, [this] { return nNow; })
    {
        // Set before any mouse call, so that X and Y below match the editor's own mapping.
        editor.SetClientSize(1006, 106);
    }
    // For example, X(0.5) = trunc(499.5 + 3) = 502 and X(1) = 1002, the value ToScreen gives
    // below.
    int32_t X(float p) const { return static_cast<int32_t>(999.0f * p + 3.0f); }
    // y grows downward: Y(1) = 3 at the top and Y(0) = 102 at the bottom.
    int32_t Y(float v) const { return static_cast<int32_t>(99.0f * (1.0f - v) + 3.0f); }
    // A click (press and release without moving).
    CurveCommits Click(float p, float v)
    {
        CurveCommits commits = editor.ButtonDown(X(p), Y(v));
        const CurveCommits up = editor.ButtonUp(X(p), Y(v));
        commits.insert(commits.end(), up.begin(), up.end());
        return commits;
    }

    // nNow is declared before editor, so it is initialised before the editor's constructor could
    // call the clock.
    int64_t nNow = 0;
    CHslCurveEditor editor;
};

CControlPointsArray Points(std::initializer_list<CControlPoint> list)
{
    return CControlPointsArray(list);
}

TEST(HslCurveEditor, AClickOnTheFreePlotAddsAPointInOrderAndCommitsItAtOnce)
{
    SEditor e(HSL_CURVE_HUE);
    ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.2f, 0.5f }, { 0.8f, 0.5f } })));
    // The press and release together give a single kChange.
    EXPECT_EQ(e.Click(0.5f, 0.75f), CurveCommits({ kChange }));
    const CControlPointsArray& pts = e.editor.GetPoints();
    ASSERT_EQ(pts.size(), 3u);
    // A pixel is 1/999 of position, about 0.001, and 1/99 of value, about 0.0101, which is where
    // the two tolerances come from.
    EXPECT_NEAR(pts[1].x, 0.5f, 0.002f);
    EXPECT_NEAR(pts[1].y, 0.75f, 0.011f);
    // The release over the new point selects it; a second click on it only
    // takes the selection away again.
    EXPECT_EQ(e.editor.GetSelected(), 2);
    EXPECT_TRUE(e.Click(0.5f, 0.75f).empty());
    EXPECT_EQ(e.editor.GetSelected(), 0);
    EXPECT_EQ(e.editor.GetPoints().size(), 3u);
}

TEST(HslCurveEditor, TheNinetyNinthPointIsTheLastAClickAdds)
{
    SEditor e(HSL_CURVE_SATURATION);
    // Points 10 pixels apart, never on one another.
    for (int i = 0; i < 98; ++i)
        ASSERT_EQ(e.Click(static_cast<float>(i) * 0.01f, 0.6f).size(), 1u) << i;
    // The 98 earlier clicks run from 0 to 0.97, about 10 pixels apart; the click at 0.985 makes 99
    // points and is accepted, and the one at 0.995 is refused.
    EXPECT_EQ(e.Click(0.985f, 0.6f), CurveCommits({ kChange }));
    EXPECT_EQ(e.editor.GetPoints().size(), 99u);
    EXPECT_TRUE(e.Click(0.995f, 0.6f).empty());
    EXPECT_EQ(e.editor.GetPoints().size(), 99u);
}

TEST(HslCurveEditor, ADragIsBoundedByItsNeighboursWhileItsValueFollows)
{
    struct SCase {
        int32_t nMode;
        bool bBounded;
    };
    // Only the gradient mode lets a point pass its neighbours.
    for (const SCase c : { SCase { HSL_CURVE_HUE, true }, SCase { HSL_CURVE_SATURATION, true },
             SCase { HSL_CURVE_LIGHTNESS_SATURATION, true }, SCase { HSL_CURVE_GRADIENT, false } }) {
        SCOPED_TRACE(c.nMode);
        SEditor e(c.nMode);
        ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.3f, 0.5f }, { 0.5f, 0.5f }, { 0.7f, 0.5f } })));
        EXPECT_TRUE(e.editor.ButtonDown(e.X(0.5f), e.Y(0.5f)).empty());
        // A drag starts with the first move after the press, here a single pixel, and it selects
        // the pressed point.
        EXPECT_EQ(e.editor.MouseMove(e.X(0.5f) + 1, e.Y(0.5f), true, false), CurveCommits({ kDragStart }));
        EXPECT_EQ(e.editor.GetDragged(), 2);
        EXPECT_EQ(e.editor.GetSelected(), 2);
        // Within the neighbours the point follows.
        EXPECT_EQ(e.editor.MouseMove(e.X(0.6f) + 1, e.Y(0.6f), true, false), CurveCommits({ kDragMove }));
        EXPECT_NEAR(e.editor.GetPoints()[1].x, 0.6f, 0.002f);
        // Past the right neighbour: the position stays, the value follows.
        e.editor.MouseMove(e.X(0.9f) + 1, e.Y(0.9f), true, false);
        const CControlPoint pt = e.editor.GetPoints()[1];
        if (c.bBounded)
            EXPECT_NEAR(pt.x, 0.6f, 0.002f);
        else
            EXPECT_NEAR(pt.x, 0.9f, 0.002f);
        // In every mode the value follows the pointer.
        EXPECT_NEAR(pt.y, 0.9f, 0.011f);
        EXPECT_EQ(e.editor.ButtonUp(e.X(0.9f), e.Y(0.9f)), CurveCommits({ kDragEnd }));
        // The release ends the capture that the drag took.
        EXPECT_FALSE(e.editor.IsCaptured());
        EXPECT_EQ(e.editor.GetPoints().size(), 3u);
    }
}

TEST(HslCurveEditor, ADragRestartsProcessingAtMostEveryHundredMillisecondsAndEndsAsOneStep)
{
    SEditor e(HSL_CURVE_HUE);
    ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.5f, 0.5f } })));
    e.editor.ButtonDown(e.X(0.5f), e.Y(0.5f));
    EXPECT_EQ(e.editor.MouseMove(e.X(0.5f), e.Y(0.5f) + 1, true, false), CurveCommits({ kDragStart }));
    // Trace: the drag starts at 0 ms, so a Tick at 40 ms returns nothing and one at 100 ms
    // restarts; at 250 ms nothing has moved since, so Tick is empty, but the move then restarts at
    // once; the move at 300 ms, 50 ms later, does not.
    e.nNow = 40;
    EXPECT_EQ(e.editor.MouseMove(e.X(0.55f), e.Y(0.5f), true, false), CurveCommits({ kDragMove }));
    EXPECT_TRUE(e.editor.Tick().empty());
    e.nNow = 100;
    EXPECT_EQ(e.editor.Tick(), CurveCommits({ kDragRestart }));
    // Nothing moved since: no restart.
    e.nNow = 250;
    EXPECT_TRUE(e.editor.Tick().empty());
    EXPECT_EQ(e.editor.MouseMove(e.X(0.6f), e.Y(0.5f), true, false), CurveCommits({ kDragMove, kDragRestart }));
    e.nNow = 300;
    EXPECT_EQ(e.editor.MouseMove(e.X(0.62f), e.Y(0.5f), true, false), CurveCommits({ kDragMove }));
    // The release commits kDragEnd, and afterwards Tick has nothing pending.
    EXPECT_EQ(e.editor.ButtonUp(e.X(0.62f), e.Y(0.5f)), CurveCommits({ kDragEnd }));
    EXPECT_TRUE(e.editor.Tick().empty());
}

TEST(HslCurveEditor, APressAwayFromEveryPointDragsNothingAndTheRightButtonNever)
{
    SEditor e(HSL_CURVE_HUE);
    e.editor.SetEditFlags(false, true);
    ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.5f, 0.5f } })));
    // The press is far from the only point, at 0.5, so the move that follows captures nothing.
    e.editor.ButtonDown(e.X(0.2f), e.Y(0.2f));
    EXPECT_TRUE(e.editor.MouseMove(e.X(0.3f), e.Y(0.2f), true, false).empty());
    EXPECT_FALSE(e.editor.IsCaptured());
    e.editor.ButtonUp(e.X(0.3f), e.Y(0.2f));
    e.editor.ButtonDown(e.X(0.5f), e.Y(0.5f));
    // With the last argument true (the right button, going by the test name), even a press on the
    // point starts no drag.
    EXPECT_TRUE(e.editor.MouseMove(e.X(0.6f), e.Y(0.5f), true, true).empty());
    EXPECT_FALSE(e.editor.IsCaptured());
}

TEST(HslCurveEditor, DeleteRemovesTheSelectionOrClearsTheCurve)
{
    // Without a selection the whole curve goes; the saturation-by-lightness
    // curve keeps one neutral point.
    for (const int32_t nMode : { HSL_CURVE_HUE, HSL_CURVE_SATURATION, HSL_CURVE_LIGHTNESS_SATURATION }) {
        SCOPED_TRACE(nMode);
        SEditor e(nMode);
        ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.2f, 0.1f }, { 0.6f, 0.9f } })));
        // SetPoints leaves nothing selected, so Delete clears the whole curve.
        EXPECT_EQ(e.editor.DeleteSelectedPoint(), CurveCommits({ kChange }));
        if (nMode == HSL_CURVE_LIGHTNESS_SATURATION) {
            ASSERT_EQ(e.editor.GetPoints().size(), 1u);
            EXPECT_EQ(e.editor.GetPoints()[0].x, 0.5f);
            EXPECT_EQ(e.editor.GetPoints()[0].y, 0.5f);
        } else {
            EXPECT_TRUE(e.editor.GetPoints().empty());
        }
    }
    // The selected last point goes and the selection moves to the new last.
    SEditor e(HSL_CURVE_HUE);
    ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.2f, 0.1f }, { 0.4f, 0.3f }, { 0.6f, 0.9f } })));
    // Clicking the third point selects it as 3.
    e.Click(0.6f, 0.9f);
    ASSERT_EQ(e.editor.GetSelected(), 3);
    EXPECT_EQ(e.editor.DeleteSelectedPoint(), CurveCommits({ kChange }));
    EXPECT_EQ(e.editor.GetPoints().size(), 2u);
    EXPECT_EQ(e.editor.GetSelected(), 2);
    // Clearing commits nothing by itself.
    e.editor.ClearPoints();
    EXPECT_TRUE(e.editor.GetPoints().empty());
    EXPECT_EQ(e.editor.GetSelected(), 0);
}

// The value step is 0.1, and results are clamped to 0..1.
TEST(HslCurveEditor, UpAndDownMoveTheSelectionOrEveryPointByATenthWithinTheRange)
{
    SEditor e(HSL_CURVE_SATURATION);
    ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.2f, 0.2f }, { 0.5f, 0.95f }, { 0.8f, 0.05f } })));
    // Nothing is selected, so every point moves: 0.95 is clamped to 1.0 and 0.05 becomes 0.15.
    EXPECT_EQ(e.editor.MoveValues(+1), CurveCommits({ kChange }));
    EXPECT_NEAR(e.editor.GetPoints()[0].y, 0.3f, 1e-6f);
    EXPECT_EQ(e.editor.GetPoints()[1].y, 1.0f);
    EXPECT_NEAR(e.editor.GetPoints()[2].y, 0.15f, 1e-6f);
    // The click is at the point's moved value, 0.15, so it selects the third point.
    e.Click(0.8f, 0.15f);
    ASSERT_EQ(e.editor.GetSelected(), 3);
    // Two steps down from 0.15 give 0.05 and then 0 after clamping, while the unselected point 2
    // keeps 1.0.
    e.editor.MoveValues(-1);
    e.editor.MoveValues(-1);
    EXPECT_EQ(e.editor.GetPoints()[2].y, 0.0f);
    EXPECT_EQ(e.editor.GetPoints()[1].y, 1.0f);
    // Reset sets only the selected point to 0.5; point 1 keeps 0.3.
    EXPECT_EQ(e.editor.ResetValues(), CurveCommits({ kChange }));
    EXPECT_EQ(e.editor.GetPoints()[2].y, 0.5f);
    EXPECT_NEAR(e.editor.GetPoints()[0].y, 0.3f, 1e-6f);
}

TEST(HslCurveEditor, TheGradientEditorNeverAddsOrRemovesPointsAndLetsThemCross)
{
    SEditor e(HSL_CURVE_GRADIENT);
    e.editor.SetEditFlags(false, false);
    // In gradient mode Reset leaves the list empty.
    e.editor.Reset();
    EXPECT_TRUE(e.editor.GetPoints().empty());
    ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.1f, 0.5f }, { 0.3f, 0.5f }, { 0.6f, 0.5f }, { 0.9f, 0.5f } })));
    // A click on the free plot adds nothing here.
    EXPECT_TRUE(e.Click(0.45f, 0.2f).empty());
    EXPECT_EQ(e.editor.GetPoints().size(), 4u);
    // Point 1 dragged past points 2 and 3 keeps its number.
    e.editor.ButtonDown(e.X(0.1f), e.Y(0.5f));
    e.editor.MouseMove(e.X(0.1f) + 1, e.Y(0.5f), true, false);
    e.editor.MouseMove(e.X(0.7f), e.Y(0.8f), true, false);
    e.editor.ButtonUp(e.X(0.7f), e.Y(0.8f));
    EXPECT_EQ(e.editor.GetPoints().size(), 4u);
    // The dragged point keeps index 0 at 0.7, so the list is not re-sorted.
    EXPECT_NEAR(e.editor.GetPoints()[0].x, 0.7f, 0.002f);
    EXPECT_NEAR(e.editor.GetPoints()[1].x, 0.3f, 0.002f);
}

TEST(HslCurveEditor, PointsFromADamagedListAreBroughtIntoRangeAndTheCurveStillExpands)
{
    const float fInf = std::numeric_limits<float>::infinity();
    const float fNan = std::numeric_limits<float>::quiet_NaN();
    for (const int32_t nMode : { HSL_CURVE_HUE, HSL_CURVE_SATURATION, HSL_CURVE_LIGHTNESS_SATURATION }) {
        SCOPED_TRACE(nMode);
        SEditor e(nMode);
        // Huge, infinite and NaN inputs are all clamped into 0..1 on both axes.
        ASSERT_TRUE(e.editor.SetPoints(Points({ { -1e30f, 5.0f }, { fNan, -3.0f }, { 1e30f, fInf } })));
        for (const CControlPoint& p : e.editor.GetPoints()) {
            EXPECT_TRUE(p.x >= 0.0f && p.x <= 1.0f);
            EXPECT_TRUE(p.y >= 0.0f && p.y <= 1.0f);
        }
        // The working points, expanded from the stored ones, stay within [0, 1) apart from a small
        // tolerance.
        const CControlPointsArray working = e.editor.GetWorkingPoints();
        EXPECT_FALSE(working.empty());
        for (const CControlPoint& p : working)
            EXPECT_TRUE(p.x >= 0.0f && p.x < 1.0f + 1e-6f) << p.x;
        // The same points again change nothing.
        EXPECT_FALSE(e.editor.SetPoints(Points({ { -1e30f, 5.0f }, { fNan, -3.0f }, { 1e30f, fInf } })));
    }
}

TEST(HslCurveEditor, ScreenMappingAndHitTestMeetAtThePointsPixel)
{
    SEditor e(HSL_CURVE_HUE);
    ASSERT_TRUE(e.editor.SetPoints(Points({ { 0.0f, 1.0f }, { 1.0f, 0.0f } })));
    int32_t x = 0, y = 0;
    // Value 1 at position 0 maps to the plot's top-left pixel (3, 3), and value 0 at position 1 to
    // (1002, 102).
    e.editor.ToScreen(e.editor.GetPoints()[0], x, y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
    e.editor.ToScreen(e.editor.GetPoints()[1], x, y);
    EXPECT_EQ(x, 1002);
    EXPECT_EQ(y, 102);
    int32_t dx = 0, dy = 0;
    // The offsets are the pointer minus the point: 1005 - 1002 = 3 and 99 - 102 = -3.
    EXPECT_EQ(e.editor.HitTest(1005, 99, &dx, &dy), 2);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, -3);
    // Four pixels right of the point, the hit test finds nothing.
    EXPECT_EQ(e.editor.HitTest(1006, 102), 0);
    // Far outside the plot a click still lands on its edge.
    const CControlPoint pt = e.editor.FromScreen(-500, 5000);
    EXPECT_EQ(pt.x, 0.0f);
    EXPECT_EQ(pt.y, 0.0f);
    // A drag holds the document's points: the idle update does not replace
    // them meanwhile.
    e.editor.ButtonDown(3, 3);
    e.editor.MouseMove(4, 3, true, false);
    // During the drag SetPoints refuses new points and returns false.
    EXPECT_FALSE(e.editor.SetPoints(Points({ { 0.5f, 0.5f } })));
}

} // namespace
