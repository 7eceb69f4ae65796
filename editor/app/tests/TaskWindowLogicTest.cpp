// The decisions of the histogram, RGB curves and white balance windows:
// handle limits and hit tests, the histogram's scale, the curve commands and
// the neighbour rule, the temperature/tint mapping, and the drag protocol
// with its restart period on a clock the test moves.

#include "editor/app/views/CurveWindowLogic.h"
#include "editor/app/views/HistogramWindowLogic.h"
#include "editor/app/views/WhiteBalanceWindowLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The histogram window of the project frame at 96 DPI: 285 x 89.
constexpr int32_t kWidth = 285, kHeight = 89;

// One report from an editor's change callback, with its restart flag and its mode number. The
// tests expect these modes: 2 for a drag's first report, 3 for each later report, 4 for its last
// report, and 1 for a one-off command.
struct SCommit {
    bool bRestart;
    int32_t nMode;
};

// The reports a window made, as (restart, mode).
std::vector<std::pair<bool, int32_t>> Modes(const std::vector<SCommit>& commits)
{
    // Turning the reports into pairs lets one EXPECT_EQ compare a whole sequence and print both
    // sides when it fails.
    std::vector<std::pair<bool, int32_t>> modes;
    for (const SCommit& c : commits)
        modes.emplace_back(c.bRestart, c.nMode);
    return modes;
}

// The editor's callbacks record every report and read the clock from nNow. The fields they use are
// declared above the editor, so those fields are built before the editor and destroyed after it.
struct HistogramFixture {
    HistogramFixture()
        : editor(
            [this](const SHistogramLevels& l, bool bRestart, int32_t nMode) {
                commits.push_back({ bRestart, nMode });
                levels.push_back(l);
            },
            [this] { return nNow; })
    {
        // With a 285 x 89 client area the plot has a 3-pixel margin and spans 278 pixels across.
        // Level L then lies at (278 * L / 255) + 3, so level 255 is at x 281.
        editor.SetClientSize(kWidth, kHeight);
    }
    // The clock advances only when a test adds to this field, which makes the restart period
    // exact.
    int64_t nNow = 1000;
    std::vector<SCommit> commits;
    std::vector<SHistogramLevels> levels;
    CHistogramEditor editor;
};

// Each line must stay at least one level away from the other line. With white at 100, black
// dragged to 200 or 255 stops at 99. With black at 10, white dragged to 0 or 5 stops at 11.
TEST(HistogramWindowLogic, LinesStopOneLevelApartWhicheverIsDragged)
{
    struct Case {
        int32_t nBlack, nWhite, nHandle, nToLevel, nExpectBlack, nExpectWhite;
    };
    // A line already touching the other line cannot move toward it. In { 0, 1 }, black stays at 0,
    // and in { 200, 255 }, white stops at 201.
    const Case cases[] = {
        { 10, 100, HISTOGRAM_HANDLE_BLACK, 200, 99, 100 },
        { 10, 100, HISTOGRAM_HANDLE_BLACK, 255, 99, 100 },
        { 10, 100, HISTOGRAM_HANDLE_WHITE, 0, 10, 11 },
        { 10, 100, HISTOGRAM_HANDLE_WHITE, 5, 10, 11 },
        { 0, 1, HISTOGRAM_HANDLE_BLACK, 128, 0, 1 },
        { 200, 255, HISTOGRAM_HANDLE_WHITE, 3, 200, 201 },
    };
    for (const Case& c : cases) {
        HistogramFixture f;
        f.editor.SetLevels({ c.nBlack, c.nWhite, 0, 0 });
        const int32_t x = c.nHandle == HISTOGRAM_HANDLE_BLACK ? f.editor.GetBlackX() : f.editor.GetWhiteX();
        ASSERT_EQ(f.editor.HitTest(x, 60), c.nHandle) << c.nBlack << " " << c.nWhite;
        // A press alone starts nothing. The first move over a handle with the left button held
        // grabs that handle.
        f.editor.OnLeftDown();
        f.editor.OnMouseMove(x, 60, true);
        // Same mapping as the fixture. For example, level 200 gives 278 * 200 / 255 = 218, plus 3,
        // so x is 221.
        const int32_t nTargetX = (kWidth - 7) * c.nToLevel / 255 + 3;
        f.editor.OnMouseMove(nTargetX, 60, true);
        // Repeating the move checks that the clamp holds while the pointer stays beyond the other
        // line.
        f.editor.OnMouseMove(nTargetX, 60, true);
        f.editor.OnLeftUp();
        EXPECT_EQ(f.editor.GetLevels().nBlack, c.nExpectBlack) << c.nBlack << " " << c.nWhite << " " << c.nToLevel;
        EXPECT_EQ(f.editor.GetLevels().nWhite, c.nExpectWhite) << c.nBlack << " " << c.nWhite << " " << c.nToLevel;
    }
}

// When both lines are at 0, white is the only line that can move away, because black must stay
// below white. The hit test therefore returns white.
TEST(HistogramWindowLogic, BothLinesAtTheLeftEdgeGrabTheWhiteOne)
{
    HistogramFixture f;
    f.editor.SetLevels({ 0, 0, 0, 0 });
    EXPECT_EQ(f.editor.HitTest(3, 70), HISTOGRAM_HANDLE_WHITE);
    // Apart, the black one is found first.
    f.editor.SetLevels({ 0, 255, 0, 0 });
    EXPECT_EQ(f.editor.HitTest(3, 70), HISTOGRAM_HANDLE_BLACK);
    // kWidth - 4 = 281 is the x of level 255, where white sits.
    EXPECT_EQ(f.editor.HitTest(kWidth - 4, 70), HISTOGRAM_HANDLE_WHITE);
    EXPECT_EQ(f.editor.HitTest(kWidth / 2, 70), HISTOGRAM_HANDLE_NONE);
    // A point a few pixels off the brightness handle's centre still hits that handle.
    EXPECT_EQ(f.editor.HitTest(f.editor.GetBrightnessHandleX() + 3, f.editor.GetBrightnessHandleY() - 3),
        HISTOGRAM_HANDLE_BRIGHTNESS);
    EXPECT_EQ(f.editor.GetCursor(3, 70), ETaskWindowCursor::SizeHorizontal);
    EXPECT_EQ(f.editor.GetCursor(f.editor.GetBrightnessHandleX(), f.editor.GetBrightnessHandleY()),
        ETaskWindowCursor::SizeVertical);
    EXPECT_EQ(f.editor.GetCursor(kWidth / 2, 70), ETaskWindowCursor::Arrow);
}

// The scale is the plot height over the largest inner bin of the four channels. Bins 0, 1, 254 and
// 255 are skipped, so the largest is 50 and the scale is 83 / 50 = 1.66.
TEST(HistogramWindowLogic, ScaleIgnoresTheTwoOuterBinsAtEachEnd)
{
    CHistogram h[4];
    for (CHistogram& one : h)
        one.Clear();
    // Clipped black and white: huge outer bins.
    h[0].m_bins[0] = 1000000;
    h[1].m_bins[1] = 900000;
    h[2].m_bins[254] = 800000;
    h[3].m_bins[255] = 700000;
    h[1].m_bins[2] = 40;
    h[3].m_bins[253] = 50;
    h[2].m_bins[128] = 20;
    EXPECT_FLOAT_EQ(HistogramScale(h, 83), 83.0f / 50.0f);
    // An all-black image has no inner bins: the scale stays finite.
    for (CHistogram& one : h)
        one.Clear();
    // Only bin 0 is filled, so every counted bin is zero. The scale must not become a division by
    // zero.
    h[3].m_bins[0] = 5000;
    const float fScale = HistogramScale(h, 83);
    EXPECT_TRUE(std::isfinite(fScale));
    // The outline holds 258 points, one for each of the 256 bins plus two more. Every y stays
    // between -1 and the plot height.
    const std::vector<SPointF> outline = HistogramOutline(h[3], STaskPlot(kWidth, kHeight), fScale, true);
    ASSERT_EQ(outline.size(), 258u);
    for (const SPointF& p : outline)
        EXPECT_TRUE(std::isfinite(p.y) && p.y >= -1.0f && p.y <= 83.0f);
}

TEST(HistogramWindowLogic, BrightnessDragReachesTheTopAndBottomRowsAndKeepsTheHandleUnderTheCursor)
{
    HistogramFixture f;
    // The top row of the plot is the brightest value, with no logarithm of
    // 0 on the way; above and below the plot stay at the ends.
    EXPECT_EQ(f.editor.BrightnessAt(3), 100);
    EXPECT_EQ(f.editor.BrightnessAt(-40), 100);
    // kHeight - 4 = 85 is the bottom row of the plot, which maps to -100.
    EXPECT_EQ(f.editor.BrightnessAt(kHeight - 4), -100);
    EXPECT_EQ(f.editor.BrightnessAt(kHeight + 40), -100);
    EXPECT_EQ(f.editor.BrightnessAt(f.editor.GetBrightnessHandleY()), 0);
    // Grabbing the handle and letting it follow the cursor leaves it where
    // it was drawn.
    for (int32_t b = -100; b <= 100; b += 5) {
        f.editor.SetLevels({ 0, 255, b, 0 });
        const int32_t y = f.editor.GetBrightnessHandleY();
        f.editor.SetLevels({ 0, 255, f.editor.BrightnessAt(y), 0 });
        EXPECT_NEAR(f.editor.GetBrightnessHandleY(), y, 1) << b;
    }
    // A drag to the top row.
    f.editor.SetLevels({ 0, 255, 0, 0 });
    const int32_t x = f.editor.GetBrightnessHandleX(), y = f.editor.GetBrightnessHandleY();
    f.editor.OnLeftDown();
    f.editor.OnMouseMove(x, y, true);
    f.editor.OnMouseMove(x, 3, true);
    EXPECT_EQ(f.editor.GetLevels().nBrightness, 100);
    f.editor.OnMouseMove(x, kHeight - 4, true);
    EXPECT_EQ(f.editor.GetLevels().nBrightness, -100);
}

// Trace, with the clock starting at 1000. The first move grabs the handle and reports a start.
// Each move then reports mode 3. At 1100 the timer sends a restart, since 100 ms have passed and a
// change has happened. The second timer call at 1100 sends nothing, because no time has passed. At
// 1130 the timer is early. At 1200 it restarts again. At 1300 nothing has changed, so there is no
// restart. Releasing the button ends the drag.
TEST(HistogramWindowLogic, ADragReportsStartOnceMovesEachTimeRestartsAtMostEvery100msAndEndOnce)
{
    HistogramFixture f;
    f.editor.SetLevels({ 20, 200, 0, 0 });
    const int32_t x = f.editor.GetBlackX();
    f.editor.OnLeftDown();
    EXPECT_TRUE(f.commits.empty());
    f.editor.OnMouseMove(x, 40, true);
    ASSERT_TRUE(f.editor.IsCaptured());
    f.editor.OnMouseMove(x + 5, 40, true);
    f.nNow += 50;
    f.editor.OnTimer();
    f.editor.OnMouseMove(x + 10, 40, true);
    f.nNow += 50;
    f.editor.OnTimer();
    f.editor.OnTimer();
    f.nNow += 30;
    f.editor.OnMouseMove(x + 15, 40, true);
    f.editor.OnTimer();
    f.nNow += 70;
    f.editor.OnTimer();
    // No change since the last restart: no restart.
    f.nNow += 100;
    f.editor.OnTimer();
    f.editor.OnLeftUp();
    const std::vector<std::pair<bool, int32_t>> expected
        = { { false, 2 }, { false, 3 }, { false, 3 }, { true, 3 }, { false, 3 }, { true, 3 }, { true, 4 } };
    EXPECT_EQ(Modes(f.commits), expected);
    // The black line was dragged 15 pixels right, so its level has risen above 20.
    EXPECT_GT(f.levels.back().nBlack, 20);
    // The end report repeats the levels of the restart at 1200, because nothing moved after it.
    EXPECT_EQ(f.levels.back(), f.levels[f.levels.size() - 2]);
}

TEST(HistogramWindowLogic, AClickAPressAwayFromTheHandlesOrHiddenHandlesSendNothing)
{
    HistogramFixture f;
    f.editor.SetLevels({ 20, 200, 0, 0 });
    // A press and release with no move reports nothing, even after a timer call 500 ms later.
    f.editor.OnLeftDown();
    f.nNow += 500;
    f.editor.OnTimer();
    f.editor.OnLeftUp();
    f.editor.OnLeftDown();
    // Both points lie on neither line nor the brightness handle, so the drag grabs nothing.
    f.editor.OnMouseMove(kWidth / 2 + 20, 70, true);
    f.editor.OnMouseMove(kWidth / 2 + 40, 70, true);
    f.editor.OnLeftUp();
    // The right button held as well drags nothing.
    f.editor.OnLeftDown();
    f.editor.OnMouseMove(f.editor.GetBlackX(), 70, false);
    f.editor.OnLeftUp();
    // With the handles hidden, even a press on the black line's own x moves nothing.
    f.editor.SetHandlesShown(false);
    f.editor.OnLeftDown();
    f.editor.OnMouseMove(f.editor.GetBlackX(), 70, true);
    f.editor.OnMouseMove(f.editor.GetBlackX() + 30, 70, true);
    f.editor.OnLeftUp();
    EXPECT_TRUE(f.commits.empty());
    EXPECT_EQ(f.editor.GetLevels(), (SHistogramLevels { 20, 200, 0, 0 }));
}

// Same recording pattern as the histogram fixture. The client area is taller here, and the clock
// starts at 0.
struct CurveFixture {
    CurveFixture()
        : editor(
            [this](const CRGBArray& p, bool bRestart, int32_t nMode) {
                commits.push_back({ bRestart, nMode });
                points.push_back(p);
            },
            [this] { return nNow; })
    {
        editor.SetClientSize(kWidth, 146);
    }
    int64_t nNow = 0;
    std::vector<SCommit> commits;
    std::vector<CRGBArray> points;
    CCurveEditor editor;
};

// The curve a reset produces is exactly two points, (0, 0) and (1, 1). Exact float comparison
// works because the editor sets these values directly.
bool IsStraightLine(const CRGBArray& p)
{
    return p.size() == 2 && p[0].x == 0.0f && p[0].y == 0.0f && p[1].x == 1.0f && p[1].y == 1.0f;
}

// Selection numbers start at 1, and 0 means no point is selected. Deleting with no selection, or
// deleting the only point, resets the curve to the straight line.
TEST(CurveWindowLogic, RemovingWithoutSelectionOrTheOnlyPointResetsTheCurve)
{
    CurveFixture f;
    f.editor.SetPoints({ { 0.0f, 0.1f }, { 0.5f, 0.7f }, { 1.0f, 0.9f } });
    f.editor.DeleteSelectedPoint();
    EXPECT_TRUE(IsStraightLine(f.editor.GetPoints()));
    f.editor.SetPoints({ { 0.4f, 0.6f } });
    f.editor.Select(1);
    f.editor.DeleteSelectedPoint();
    EXPECT_TRUE(IsStraightLine(f.editor.GetPoints()));
    EXPECT_EQ(f.editor.GetSelected(), 0);
    // The last point removed selects the new last one.
    f.editor.SetPoints({ { 0.0f, 0.1f }, { 0.5f, 0.7f }, { 1.0f, 0.9f } });
    f.editor.Select(3);
    f.editor.DeleteSelectedPoint();
    EXPECT_EQ(f.editor.GetPoints().size(), 2u);
    // Deleting the third of three points leaves two, and point 2 becomes the selection.
    EXPECT_EQ(f.editor.GetSelected(), 2);
    // Each command is one change with a restart.
    const std::vector<std::pair<bool, int32_t>> expected(3, { true, 1 });
    EXPECT_EQ(Modes(f.commits), expected);
}

TEST(CurveWindowLogic, StraighteningPutsPointsBackOnTheDiagonal)
{
    CurveFixture f;
    f.editor.SetPoints({ { 0.0f, 0.1f }, { 0.5f, 0.7f }, { 1.0f, 0.9f } });
    // With the point at x = 0.5 selected, only its output is straightened. The first point keeps
    // its 0.1.
    f.editor.Select(2);
    f.editor.StraightenPoints();
    EXPECT_FLOAT_EQ(f.editor.GetPoints()[1].y, 0.5f);
    EXPECT_FLOAT_EQ(f.editor.GetPoints()[0].y, 0.1f);
    f.editor.Select(0);
    // With no selection, every point gets y = x.
    f.editor.StraightenPoints();
    for (const RGBPoint& p : f.editor.GetPoints())
        EXPECT_EQ(p.x, p.y);
    // After straightening, each output drops by 0.1. The first output would fall from 0 to -0.1
    // and is held at 0, while 0.5 becomes 0.4.
    f.editor.MoveValues(-1);
    EXPECT_FLOAT_EQ(f.editor.GetPoints()[0].y, 0.0f);
    EXPECT_FLOAT_EQ(f.editor.GetPoints()[1].y, 0.4f);
}

TEST(CurveWindowLogic, GammaCurveIsDrawnOnlyOffHundredAndFiftyDrawsTheSquare)
{
    CurveFixture f;
    // At the default gamma no reference curve is drawn.
    EXPECT_TRUE(f.editor.GetGammaCurve().empty());
    f.editor.SetGamma(50);
    const std::vector<SPointF> curve = f.editor.GetGammaCurve();
    ASSERT_EQ(curve.size(), 51u);
    const STaskPlot& plot = f.editor.GetPlot();
    // Gamma 50 draws output = input squared over 51 samples. Screen y counts down from the top, so
    // m = 0.5 lands at (h - 1) * 0.75 + 3.
    for (int k = 0; k <= 50; k += 5) {
        const double m = k / 50.0;
        EXPECT_NEAR(curve[k].x, (plot.nWidth - 1) * m + 3, 1e-3);
        EXPECT_NEAR(curve[k].y, (plot.nHeight - 1) * (1.0 - m * m) + 3, 1e-3) << k;
    }
}

TEST(CurveWindowLogic, APointDraggedAgainstItsNeighbourKeepsItsInputAndFollowsInOutput)
{
    CurveFixture f;
    f.editor.SetPoints({ { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 0.7f, 0.7f }, { 1.0f, 1.0f } });
    // The +1 offsets press just beside the point but within its hit range.
    const int32_t x = f.editor.ScreenX(0.5f), y = f.editor.ScreenY(0.5f);
    // OnLeftDown returns true only when the press adds a point. A press on an existing point
    // returns false.
    EXPECT_FALSE(f.editor.OnLeftDown(x + 1, y));
    f.editor.OnMouseMove(x + 1, y, true);
    // The grabbed point at x = 0.5 is the second point, so it is selected as 2.
    EXPECT_EQ(f.editor.GetSelected(), 2);
    // Within the neighbours both follow.
    f.editor.OnMouseMove(f.editor.ScreenX(0.6f) + 1, f.editor.ScreenY(0.55f), true);
    EXPECT_NEAR(f.editor.GetPoints()[1].x, 0.6f, 0.01f);
    // Past the right neighbour: the input stays, the output moves.
    const float fInput = f.editor.GetPoints()[1].x;
    // The right neighbour is at 0.7. Moving to 0.75 or 0.9 leaves the input where it was, but the
    // output still follows the pointer to 0.8.
    for (float fTo : { 0.75f, 0.9f }) {
        f.editor.OnMouseMove(f.editor.ScreenX(fTo) + 1, f.editor.ScreenY(0.8f), true);
        EXPECT_EQ(f.editor.GetPoints()[1].x, fInput);
        EXPECT_NEAR(f.editor.GetPoints()[1].y, 0.8f, 0.01f);
    }
    // And past the left one.
    f.editor.OnMouseMove(f.editor.ScreenX(0.0f) + 1, f.editor.ScreenY(0.3f), true);
    EXPECT_EQ(f.editor.GetPoints()[1].x, fInput);
    EXPECT_NEAR(f.editor.GetPoints()[1].y, 0.3f, 0.01f);
    // Release reports the end of the drag as a restart.
    f.editor.OnLeftUp(0, 0);
    ASSERT_FALSE(f.commits.empty());
    EXPECT_EQ(f.commits.front().nMode, 2);
    EXPECT_EQ(f.commits.back().nMode, 4);
    EXPECT_TRUE(f.commits.back().bRestart);
}

TEST(CurveWindowLogic, ClicksAddPointsUpToNinetyNineAndToggleTheSelection)
{
    CurveFixture f;
    // A click away from the points adds one in input order and selects it.
    const int32_t x = f.editor.ScreenX(0.25f), y = f.editor.ScreenY(0.5f);
    // A click away from the points inserts a point at (0.25, 0.5). Points are kept in input order,
    // so it lands between the two endpoints as point 2.
    EXPECT_TRUE(f.editor.OnLeftDown(x, y));
    f.editor.OnLeftUp(x, y);
    ASSERT_EQ(f.editor.GetPoints().size(), 3u);
    EXPECT_NEAR(f.editor.GetPoints()[1].x, 0.25f, 0.01f);
    EXPECT_NEAR(f.editor.GetPoints()[1].y, 0.5f, 0.01f);
    EXPECT_EQ(f.editor.GetSelected(), 2);
    EXPECT_EQ(f.editor.GetCursor(x, y), ETaskWindowCursor::CurvePoint);
    EXPECT_EQ(f.editor.GetCursor(x + 20, y), ETaskWindowCursor::CurvePlane);
    // A second click on it clears the selection.
    f.editor.OnLeftDown(x, y);
    f.editor.OnLeftUp(x, y);
    EXPECT_EQ(f.editor.GetSelected(), 0);
    CRGBArray many;
    // 98 points all lie at y = 0 with x below 0.5, so a click at (0.8, 0.8) hits none of them.
    // That click adds the 99th point.
    for (int i = 0; i < 98; ++i)
        many.push_back({ i / 200.0f, 0.0f });
    f.editor.SetPoints(many);
    f.editor.OnLeftDown(f.editor.ScreenX(0.8f), f.editor.ScreenY(0.8f));
    EXPECT_EQ(f.editor.GetPoints().size(), 99u);
    f.editor.OnLeftUp(0, 0);
    // At 99 points a click adds nothing and returns false.
    EXPECT_FALSE(f.editor.OnLeftDown(f.editor.ScreenX(0.9f), f.editor.ScreenY(0.5f)));
    EXPECT_EQ(f.editor.GetPoints().size(), 99u);
}

TEST(CurveWindowLogic, TheSplinePassesThroughEveryPoint)
{
    const std::vector<SPointF> points = { { 3, 100 }, { 50, 60 }, { 120, 80 }, { 200, 10 } };
    // n points give n - 1 Bezier pieces. Piece i runs from point i to point i + 1.
    const std::vector<SBezierPiece> pieces = CardinalSpline(points);
    ASSERT_EQ(pieces.size(), 3u);
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].p0.x, points[i].x);
        EXPECT_EQ(pieces[i].p1.y, points[i + 1].y);
    }
    // The tangent at an inner point is along its neighbours' chord.
    EXPECT_FLOAT_EQ(pieces[1].c1.x - points[1].x, (points[2].x - points[0].x) * 0.5f / 3.0f);
}

// Same recording pattern, for the pair of white balance values.
struct WhiteBalanceFixture {
    WhiteBalanceFixture()
        : editor(
            [this](const SWhiteBalanceValues& v, bool bRestart, int32_t nMode) {
                commits.push_back({ bRestart, nMode });
                values.push_back(v);
            },
            [this] { return nNow; })
    {
        editor.SetClientSize(kWidth, kHeight);
    }
    int64_t nNow = 0;
    std::vector<SCommit> commits;
    std::vector<SWhiteBalanceValues> values;
    CWhiteBalanceEditor editor;
};

TEST(WhiteBalanceWindowLogic, MappingAndItsClamps)
{
    WhiteBalanceFixture f;
    // Plot 279 x 83.
    EXPECT_EQ(f.editor.TemperatureX(2000), 3);
    EXPECT_EQ(f.editor.TemperatureX(11000), 281);
    // Temperature 2000 to 11000 spans 278 pixels. For 6500, 278 * 4500 / 9000 = 139, plus 3, so x
    // is 142.
    EXPECT_EQ(f.editor.TemperatureX(6500), 278 * 4500 / 9000 + 3);
    EXPECT_EQ(f.editor.TintY(-500), 3);
    EXPECT_EQ(f.editor.TintY(500), 85);
    // Tint -500 to 500 spans 82 rows from the top. Tint 0 gives 41 + 3 = 44.
    EXPECT_EQ(f.editor.TintY(0), 44);
    struct Case {
        int32_t nPos, nTemperature, nTint;
    };
    // TemperatureAt and TintAt take positions inside the plot, without the margin. Position 41
    // gives 2000 + 369000 / 278 = 3327 and tint 0. Positions outside 0 to 278 are held at the
    // ends.
    const Case cases[] = { { -50, 2000, -500 }, { 0, 2000, -500 }, { 41, 2000 + 9000 * 41 / 278, 1000 * 41 / 82 - 500 },
        { 82, 2000 + 9000 * 82 / 278, 500 }, { 278, 11000, 500 }, { 900, 11000, 500 } };
    for (const Case& c : cases) {
        EXPECT_EQ(f.editor.TemperatureAt(c.nPos), c.nTemperature) << c.nPos;
        EXPECT_EQ(f.editor.TintAt(c.nPos), c.nTint) << c.nPos;
    }
    // A drag of the crossing to the corners stops at the ends.
    const int32_t x = f.editor.TemperatureX(6500), y = f.editor.TintY(0);
    f.editor.OnLeftDown();
    f.editor.OnMouseMove(x, y, true);
    f.editor.OnMouseMove(-30, -30, true);
    EXPECT_EQ(f.editor.GetValues().nTemperature[0], 2000);
    EXPECT_EQ(f.editor.GetValues().nTint[0], -500);
    f.editor.OnMouseMove(kWidth + 30, kHeight + 30, true);
    EXPECT_EQ(f.editor.GetValues().nTemperature[0], 11000);
    EXPECT_EQ(f.editor.GetValues().nTint[0], 500);
    f.editor.OnLeftUp(0, 0);
    // Start, two moves and end. No timer call happens, so there is no restart until release.
    const std::vector<std::pair<bool, int32_t>> expected = { { false, 2 }, { false, 3 }, { false, 3 }, { true, 4 } };
    EXPECT_EQ(Modes(f.commits), expected);
    // The lights setting did not move.
    EXPECT_EQ(f.editor.GetValues().nTemperature[1], 6500);
}

TEST(WhiteBalanceWindowLogic, LightsMakesTheOtherPairEditable)
{
    WhiteBalanceFixture f;
    // Index 1 holds the lights pair, which stays at its default while index 0 is edited.
    SWhiteBalanceValues v;
    v.nTemperature[1] = 9000;
    v.nTint[1] = 200;
    f.editor.SetValues(v);
    const int32_t lx = f.editor.TemperatureX(9000), ly = f.editor.TintY(200);
    // The lights pair cannot be hit until ToggleLights makes it the active pair, shown by the
    // returned 1.
    EXPECT_EQ(f.editor.HitTest(lx, ly), WB_TARGET_NONE);
    EXPECT_EQ(f.editor.ToggleLights(), 1);
    EXPECT_EQ(f.editor.HitTest(lx, ly), WB_TARGET_BOTH);
    // 20 rows below the crossing only the temperature line is hit, and 20 pixels right of it only
    // the tint line is hit.
    EXPECT_EQ(f.editor.HitTest(lx, ly + 20), WB_TARGET_TEMPERATURE);
    EXPECT_EQ(f.editor.HitTest(lx + 20, ly), WB_TARGET_TINT);
    EXPECT_EQ(f.editor.GetCursor(lx, ly + 20), ETaskWindowCursor::SizeHorizontal);
    EXPECT_EQ(f.editor.GetCursor(lx + 20, ly), ETaskWindowCursor::SizeVertical);
    EXPECT_EQ(f.editor.GetCursor(lx, ly), ETaskWindowCursor::SizeAll);
    // A drag of its temperature line changes the lights only.
    f.editor.OnLeftDown();
    f.editor.OnMouseMove(lx, ly + 20, true);
    // The drag holds the temperature line, so the 5-row drop changes nothing, and only the lights
    // temperature falls.
    f.editor.OnMouseMove(lx - 30, ly + 25, true);
    f.editor.OnLeftUp(0, 0);
    EXPECT_LT(f.editor.GetValues().nTemperature[1], 9000);
    EXPECT_EQ(f.editor.GetValues().nTint[1], 200);
    EXPECT_EQ(f.editor.GetValues().nTemperature[0], 6500);
    EXPECT_EQ(f.editor.ToggleLights(), 0);
}

TEST(WhiteBalanceWindowLogic, APickedColourShowsTheHueLightnessPlaneAndTakesNoDrag)
{
    WhiteBalanceFixture f;
    SWhiteBalanceValues v;
    v.color[0][0] = 200;
    v.color[0][1] = 120;
    v.color[0][2] = 40;
    // SetValues returns true the first time and false when it is given the same values again.
    EXPECT_TRUE(f.editor.SetValues(v));
    EXPECT_FALSE(f.editor.SetValues(v));
    EXPECT_EQ(f.editor.GetDisplayMode(), kWhiteBalancePicked);
    float h = 0, l = 0;
    // For (200, 120, 40), hue = 60 * (120 - 40) / (200 - 40) = 30 degrees. Lightness = (200 + 40)
    // / 2 = 120, over 255.
    ColorHueLightness(v.color[0], h, l);
    EXPECT_NEAR(h, 30.0f / 360.0f, 1e-4);
    EXPECT_NEAR(l, 120.0f / 255.0f, 1e-4);
    EXPECT_EQ(f.editor.MarkerX(), static_cast<int32_t>(278.0f * h) + 3);
    const int32_t x = f.editor.TemperatureX(6500), y = f.editor.TintY(0);
    // While a picked colour is shown, a drag or a timer call reports nothing and leaves the values
    // as they were.
    f.editor.OnLeftDown();
    f.editor.OnMouseMove(x, y, true);
    f.editor.OnMouseMove(x - 40, y + 20, true);
    f.nNow += 300;
    f.editor.OnTimer();
    EXPECT_TRUE(f.commits.empty());
    EXPECT_EQ(f.editor.GetValues(), v);
    // The lights setting has no colour: its plane can be edited.
    f.editor.OnLeftUp(x - 40, y + 20);
    f.commits.clear();
    // The lights pair has no colour, so it shows the plane.
    f.editor.ToggleLights();
    EXPECT_EQ(f.editor.GetDisplayMode(), kWhiteBalancePlane);
    // Without the colour the plane comes back.
    f.editor.ToggleLights();
    f.editor.SetValues(SWhiteBalanceValues());
    EXPECT_EQ(f.editor.GetDisplayMode(), kWhiteBalancePlane);
}

TEST(WhiteBalanceWindowLogic, AClickSetsBothValuesAsOneChangeAndAPressAwayFromTheLinesChangesNothing)
{
    WhiteBalanceFixture f;
    f.editor.OnLeftDown();
    // A press and release with no move sets both values at once as one restart. The values are
    // read at 60 - 3 and 20 - 3 inside the plot.
    EXPECT_TRUE(f.editor.OnLeftUp(60, 20));
    ASSERT_EQ(f.commits.size(), 1u);
    EXPECT_EQ(Modes(f.commits).front(), std::make_pair(true, 1));
    EXPECT_EQ(f.values[0].nTemperature[0], f.editor.TemperatureAt(57));
    EXPECT_EQ(f.values[0].nTint[0], f.editor.TintAt(17));
    EXPECT_FALSE(f.values[0].HasColor(0));
    f.commits.clear();
    // Press away from the lines and move: nothing.
    f.editor.OnLeftDown();
    // After the click the lines cross at (60, 20), so (200, 70) lies on neither line.
    f.editor.OnMouseMove(200, 70, true);
    f.editor.OnMouseMove(220, 75, true);
    f.editor.OnLeftUp(220, 75);
    EXPECT_TRUE(f.commits.empty());
}

TEST(WhiteBalanceWindowLogic, PlaneColoursRunFromWarmToColdAndStayInBytes)
{
    uint8_t left[3], right[3], corner[3];
    // Column 0 is the warm end with more red than blue, and column 278 the cold end with more blue
    // than red. The middle row on the left peaks at 220.
    WhiteBalancePlaneColor(0, 41, 279, 83, left);
    WhiteBalancePlaneColor(278, 41, 279, 83, right);
    EXPECT_GT(left[0], left[2]);
    EXPECT_GT(right[2], right[0]);
    EXPECT_EQ(std::max({ left[0], left[1], left[2] }), 220);
    // A far corner whose colour lies outside the gamut.
    WhiteBalancePlaneColor(0, 0, 279, 83, corner);
    EXPECT_LE(std::max({ corner[0], corner[1], corner[2] }), 220);
}

} // namespace
