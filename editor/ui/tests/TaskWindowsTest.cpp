// The colour task's windows of the processing panel (histogram, RGB curves,
// white balance) driven through the real editor with the mouse over a real
// document: a drag is one undo step, the image follows while dragging, undo
// moves the window back; a seeded run of drags across the windows while
// passes run ends as a fresh run of the final settings; and a picture of
// each window over a processed bracket.

#include "cmake/TestHome.h"
#include "common/ProfileStore.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/views/TaskWindowStates.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/panel/CBorderTabCtrl.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "editor/ui/tasks/CHistogramWnd.h"
#include "editor/ui/tasks/CRGBWnd.h"
#include "editor/ui/tasks/CWhiteBalanceWnd.h"
#include "editor/ui/tests/FrameOnBracketTest.h"
#include "image/core/AppServices.h"
#include "image/tests/ImageTestUtil.h"
#include "samples/BracketGenerator.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Drives one window for the tests that loop over all of them; each entry of Drivers() fills every
// field, and the tests call reveal first, then grab, readDocument and readWindow on the widget it
// returned.
class TaskWindows;

// How a test drives one window: where it shows, where a drag takes hold,
// which way a step of the drag goes, and what it edits.
struct SWindowDriver {
    // Passed to SCOPED_TRACE, so a failed expectation names the window it came from.
    const char* pszName;
    // The window, shown on its page with its group open.
    std::function<QWidget*(TaskWindows&)> reveal;
    // The point the drag takes hold of.
    std::function<QPoint(QWidget*)> grab;
    // One step of the drag.
    QPoint step;
    // The values the window edits, as the document and the window hold them.
    std::function<std::vector<int>(CVelantrixDoc&)> readDocument;
    // Must give the same fields in the same order as readDocument, since the tests compare the two
    // vectors with EXPECT_EQ.
    std::function<std::vector<int>(QWidget*)> readWindow;
};

// Flattens the four level fields into one vector so a single EXPECT_EQ compares document and
// editor.
std::vector<int> LevelsOf(const SHistogramLevels& l)
{
    return { l.nBlack, l.nWhite, l.nBrightness, l.nFourth };
}

// Gamma first, then x and y of each point scaled by 10000 and truncated toward zero: a point at
// (0.25, 0.5) becomes 2500, 5000. Moves smaller than one part in 10000 therefore compare as equal.
std::vector<int> CurveOf(const CRGBArray& points, int32_t nGamma)
{
    std::vector<int> v { nGamma };
    for (const RGBPoint& p : points) {
        v.push_back(static_cast<int>(p.x * 10000.0f));
        v.push_back(static_cast<int>(p.y * 10000.0f));
    }
    return v;
}

std::vector<int> WhiteBalanceOf(const SWhiteBalanceValues& w)
{
    // Both settings' temperature and tint, but only the first component of each setting's colour.
    return { w.nTemperature[0], w.nTint[0], w.nTemperature[1], w.nTint[1], w.color[0][0], w.color[1][0] };
}

class TaskWindows : public CFrameOnBracketTest {
public:
    TaskWindows()
        : CFrameOnBracketTest("vx_task_windows_")
    {
    }

    // The document with the bracket and its frame, shown, after one pass.
    void Open()
    {
        OpenFrame(true, true);
        // An ASSERT failure inside OpenFrame only returns from that helper, so this check keeps
        // Open from binding and starting a frame that was not set up.
        if (HasFatalFailure())
            return;
        // As the document template does: the view shows the chain's result.
        m_pDoc->m_pStrip = m_pFrame->GetProjectStrip();
        m_pDoc->BindPreviewWindows();
        // The later steps read the windows, so the pass must have finished (WaitForPass) and the
        // frame must have had an idle update to push its state into them.
        m_pDoc->StartProcessing(nullptr, 0);
        ASSERT_TRUE(WaitForPass());
        m_pFrame->OnIdleUpdate();
    }

    // Shows the page and opens the group that holds the widget.
    void Reveal(int32_t nPage, int nGroup, QWidget* pWidget)
    {
        // A negative page skips choosing a tab and opening a group; the histogram drivers pass -1
        // with no widget.
        if (nPage >= 0) {
            m_pWnd->GetTabs()->setCurrentIndex(nPage);
            CTaskPanelGroup* pGroup = m_pWnd->GetPanel(nPage)->GetGroup(nGroup);
            // Groups are only expanded when closed, so calling Reveal twice on the same group does
            // not toggle it shut.
            if (!pGroup->IsExpanded())
                m_pWnd->GetPanel(nPage)->ExpandGroup(pGroup, true);
            m_pWnd->GetPanel(nPage)->ensureWidgetVisible(pWidget);
        }
        // Events are processed on both sides of the idle update: first so the page change and
        // scroll take effect, then so the repaints the update queues are delivered.
        QCoreApplication::processEvents();
        m_pFrame->OnIdleUpdate();
        QCoreApplication::processEvents();
    }

    // sendEvent delivers synchronously, bypassing the event queue, so the widget has handled the
    // event when SendMouse returns; the global position is mapped from the local one.
    static void SendMouse(
        QWidget* pWindow, QEvent::Type type, QPoint pt, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(pt), pWindow->mapToGlobal(QPointF(pt)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(pWindow, &event);
    }

    // Takes hold at the driver's point, makes nSteps steps (scaled by
    // nScale) one per period of the drag timer, and lets go; returns the
    // starts of processing seen before the release.
    size_t Drag(const SWindowDriver& driver, QWidget* pWindow, int nSteps, int nScale = 1, int nWaitMs = 130)
    {
        const QPoint start = driver.grab(pWindow);
        SendMouse(pWindow, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        QPoint pt = start;
        // nSteps + 1 moves, the first at the grab point itself. With nSteps 4, step (-9, 0) and
        // nScale 1 the moves land at x, x-9, ..., x-36 and pt ends at x-45.
        for (int i = 0; i <= nSteps; ++i) {
            SendMouse(pWindow, QEvent::MouseMove, pt, Qt::NoButton, Qt::LeftButton);
            pt += driver.step * nScale;
            // Waiting between moves gives the drag timer a period to fire, so processing can
            // restart while the button is still down.
            QTest::qWait(nWaitMs);
        }
        // Counted before the release so the caller can tell whether processing started during the
        // drag rather than at the end of it.
        const size_t nBefore = m_starts.size();
        // Released at the last move's position (x-36 in the example), undoing the final increment
        // of pt, so the release adds no extra movement.
        SendMouse(pWindow, QEvent::MouseButtonRelease, pt - driver.step * nScale, Qt::LeftButton, Qt::NoButton);
        QCoreApplication::processEvents();
        return nBefore;
    }

    uint64_t ResultHash() const
    {
        std::unique_ptr<CAImageRGB16> p = m_pDoc->GetResultImage();
        // Zero stands for "no result image"; the random test asserts the final hash is non-zero
        // for that reason.
        return p != nullptr ? image_test::HashNominalRows(*p) : 0;
    }
};

QWidget* RevealCurve(TaskWindows& t, int32_t nChannel)
{
    // The tab page and curve tab are switched before Reveal so that ensureWidgetVisible scrolls to
    // the curve tabs with the chosen channel on top; the curve window itself is what the caller
    // gets.
    CRGBWnd* pCurve = t.m_pWnd->GetCurveWnd(nChannel);
    t.m_pWnd->GetTabs()->setCurrentIndex(PROCESSING_PAGE_FILTERS);
    t.m_pWnd->GetCurveTabs()->setCurrentIndex(nChannel);
    t.Reveal(PROCESSING_PAGE_FILTERS, 0, t.m_pWnd->GetCurveTabs());
    return pCurve;
}

// The windows and their drags; more windows join by adding a row.
const std::vector<SWindowDriver>& Drivers()
{
    // Built once on first call; the lambdas capture nothing, so sharing the table across tests is
    // harmless.
    static const std::vector<SWindowDriver> drivers = {
        { "histogram white level",
            [](TaskWindows& t) {
                t.Reveal(-1, 0, nullptr);
                return static_cast<QWidget*>(t.m_pWnd->GetHistogramWnd());
            },
            [](QWidget* p) {
                auto* w = static_cast<CHistogramWnd*>(p);
                // Grabs the white line three quarters down the window and the step pulls it left,
                // lowering the white level.
                return QPoint(w->GetEditor().GetWhiteX(), w->height() * 3 / 4);
            },
            QPoint(-9, 0), [](CVelantrixDoc& d) { return LevelsOf(GetColorTaskWindows(d).levels); },
            [](QWidget* p) { return LevelsOf(static_cast<CHistogramWnd*>(p)->GetEditor().GetLevels()); } },
        { "histogram brightness",
            [](TaskWindows& t) {
                t.Reveal(-1, 0, nullptr);
                return static_cast<QWidget*>(t.m_pWnd->GetHistogramWnd());
            },
            [](QWidget* p) {
                auto& e = static_cast<CHistogramWnd*>(p)->GetEditor();
                // The brightness handle is taken at its own point and the step moves it up by 5
                // pixels.
                return QPoint(e.GetBrightnessHandleX(), e.GetBrightnessHandleY());
            },
            QPoint(0, -5), [](CVelantrixDoc& d) { return LevelsOf(GetColorTaskWindows(d).levels); },
            [](QWidget* p) { return LevelsOf(static_cast<CHistogramWnd*>(p)->GetEditor().GetLevels()); } },
        { "RGB curve", [](TaskWindows& t) { return RevealCurve(t, 0); },
            [](QWidget* p) {
                auto& e = static_cast<CRGBWnd*>(p)->GetEditor();
                const RGBPoint& last = e.GetPoints().back();
                // The curve's last point, moved 7 pixels down each step (Qt's y grows downward).
                return QPoint(e.ScreenX(last.x), e.ScreenY(last.y));
            },
            QPoint(0, 7),
            [](CVelantrixDoc& d) {
                const SColorTaskWindows s = GetColorTaskWindows(d);
                return CurveOf(s.curves[0], s.nCurveGamma[0]);
            },
            [](QWidget* p) {
                auto& e = static_cast<CRGBWnd*>(p)->GetEditor();
                return CurveOf(e.GetPoints(), e.GetGamma());
            } },
        { "blue curve", [](TaskWindows& t) { return RevealCurve(t, 3); },
            [](QWidget* p) {
                auto& e = static_cast<CRGBWnd*>(p)->GetEditor();
                const RGBPoint& first = e.GetPoints().front();
                // The blue curve's first point, moved 6 pixels up each step.
                return QPoint(e.ScreenX(first.x), e.ScreenY(first.y));
            },
            QPoint(0, -6),
            [](CVelantrixDoc& d) {
                const SColorTaskWindows s = GetColorTaskWindows(d);
                return CurveOf(s.curves[3], s.nCurveGamma[3]);
            },
            [](QWidget* p) {
                auto& e = static_cast<CRGBWnd*>(p)->GetEditor();
                return CurveOf(e.GetPoints(), e.GetGamma());
            } },
        { "white balance crossing",
            [](TaskWindows& t) {
                QWidget* p = t.m_pWnd->GetWhiteBalanceWnd();
                t.Reveal(PROCESSING_PAGE_BASIC, 0, p);
                return p;
            },
            [](QWidget* p) {
                auto& e = static_cast<CWhiteBalanceWnd*>(p)->GetEditor();
                // Grabs the crossing of temperature and tint of whichever setting the editor is
                // currently editing.
                const int32_t k = e.GetEdited();
                return QPoint(e.TemperatureX(e.GetValues().nTemperature[k]), e.TintY(e.GetValues().nTint[k]));
            },
            QPoint(11, 4), [](CVelantrixDoc& d) { return WhiteBalanceOf(GetColorTaskWindows(d).whiteBalance); },
            [](QWidget* p) { return WhiteBalanceOf(static_cast<CWhiteBalanceWnd*>(p)->GetEditor().GetValues()); } },
    };
    return drivers;
}

TEST_F(TaskWindows, ADragIsOneUndoStepTheImageFollowsAndUndoMovesTheWindowBack)
{
    Open();
    for (const SWindowDriver& driver : Drivers()) {
        SCOPED_TRACE(driver.pszName);
        QWidget* pWindow = driver.reveal(*this);
        ASSERT_NE(pWindow, nullptr);
        ASSERT_TRUE(pWindow->isVisible());
        ASSERT_TRUE(pWindow->isEnabled());
        // Window and document must agree before the drag, otherwise the later comparisons could
        // pass by accident.
        const std::vector<int> before = driver.readDocument(*m_pDoc);
        EXPECT_EQ(driver.readWindow(pWindow), before);
        const uint64_t nImageBefore = ResultHash();
        // Clearing undo and the start log per window makes the counts below reflect this drag
        // alone.
        m_pDoc->m_undo.Clear();
        m_starts.clear();
        const size_t nBeforeRelease = Drag(driver, pWindow, 4);
        // The colour task restarted while the button was still held.
        ASSERT_GE(nBeforeRelease, 1u);
        // Every window's first start is the white balance task, the one the colour task windows
        // restart.
        EXPECT_EQ(m_starts.front().pTask, &m_pDoc->m_taskWhiteBalance);
        const std::vector<int> dragged = driver.readDocument(*m_pDoc);
        EXPECT_NE(dragged, before);
        EXPECT_EQ(driver.readWindow(pWindow), dragged);
        // The five moves and the release together make exactly one undo entry.
        EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
        ASSERT_TRUE(WaitForPass());
        EXPECT_NE(ResultHash(), nImageBefore);

        // The document is restored at once, but the window only after the frame's idle update, and
        // the image only after a new pass.
        m_pDoc->OnEditUndo();
        EXPECT_EQ(driver.readDocument(*m_pDoc), before);
        m_pFrame->OnIdleUpdate();
        EXPECT_EQ(driver.readWindow(pWindow), before);
        ASSERT_TRUE(WaitForPass());
        EXPECT_EQ(ResultHash(), nImageBefore);
    }
}

// Every task's current record, serialized.
std::vector<CMemFileCmp> Records(CVelantrixDoc& doc)
{
    std::vector<CMemFileCmp> records;
    for (CTask* pTask : doc.m_tasks.GetTasks()) {
        records.emplace_back();
        doc.EditParams<CTaskParams>(pTask, [&](CTaskParams& record) { record.StoreToMemFile(&records.back()); });
    }
    return records;
}

TEST_F(TaskWindows, RandomDragsDuringPassesEndAsAFreshRunOfTheFinalSettings)
{
    Open();
    // A fixed seed makes the choice of windows, steps, directions and waits repeat from run to
    // run.
    std::mt19937 rng(20261214u);
    const std::vector<SWindowDriver>& drivers = Drivers();
    for (int nAction = 0; nAction < 10; ++nAction) {
        const SWindowDriver& driver = drivers[rng() % drivers.size()];
        SCOPED_TRACE(driver.pszName);
        QWidget* pWindow = driver.reveal(*this);
        ASSERT_NE(pWindow, nullptr);
        const int nSteps = 1 + static_cast<int>(rng() % 4);
        // A scale of -1 reverses the driver's step, so drags go both ways and values can return
        // toward where they were.
        const int nScale = rng() % 2 == 0 ? 1 : -1;
        // Waits of 40 to 159 ms, so releases fall at different moments of the passes the drags
        // start.
        Drag(driver, pWindow, nSteps, nScale, 40 + static_cast<int>(rng() % 120));
        m_pFrame->OnIdleUpdate();
        // Checked after every drag, not only at the end, so a window that drifts from the document
        // is caught at the drag that caused it.
        EXPECT_EQ(driver.readWindow(pWindow), driver.readDocument(*m_pDoc));
    }
    ASSERT_TRUE(WaitForPass()) << m_pDoc->m_tasks.GetError();
    const uint64_t nResult = ResultHash();
    ASSERT_NE(nResult, 0u);

    // Records the live document's final settings, one record per task in task order; the loop
    // below pairs them with the fresh document's tasks by index.
    const std::vector<CMemFileCmp> last = Records(*m_pDoc);
    CVelantrixDoc fresh;
    Prepare(fresh);
    fresh.SetSourceFiles(m_bracket);
    const std::vector<CTask*>& tasks = fresh.m_tasks.GetTasks();
    ASSERT_EQ(tasks.size(), last.size());
    // Starts at 1, so the first task keeps the record SetSourceFiles gave it.
    for (size_t i = 1; i < tasks.size(); ++i)
        fresh.EditParams<CTaskParams>(
            tasks[i], [&](CTaskParams& record) { EXPECT_TRUE(record.LoadFromMemFile(&last[i])); });
    // Processed synchronously from scratch; equal hashes show the interrupted passes left no trace
    // in the live result.
    ASSERT_EQ(fresh.Process(), TASK_RESULT_DONE) << fresh.m_tasks.GetError();
    std::unique_ptr<CAImageRGB16> pFresh = fresh.GetResultImage();
    ASSERT_NE(pFresh, nullptr);
    EXPECT_EQ(nResult, image_test::HashNominalRows(*pFresh));
}

TEST_F(TaskWindows, LevelsReachTheDocumentAndUndoMovesTheHandlesBack)
{
    Open();
    CHistogramWnd* pHistogram = m_pWnd->GetHistogramWnd();
    Reveal(-1, 0, nullptr);
    // The processed image's histograms reach the window once the view has
    // painted it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pHistogram->GetHistogram(3).m_nTotal > 0; }, kEventWaitMs));
    const int32_t nBlackX = pHistogram->GetEditor().GetBlackX();
    SendMouse(pHistogram, QEvent::MouseButtonPress, { nBlackX, 60 }, Qt::LeftButton, Qt::LeftButton);
    SendMouse(pHistogram, QEvent::MouseMove, { nBlackX, 60 }, Qt::NoButton, Qt::LeftButton);
    // Past the white line.
    SendMouse(pHistogram, QEvent::MouseMove, { pHistogram->width() + 30, 60 }, Qt::NoButton, Qt::LeftButton);
    SendMouse(pHistogram, QEvent::MouseButtonRelease, { pHistogram->width() + 30, 60 }, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(GetColorTaskWindows(*m_pDoc).levels.nBlack, 254);
    EXPECT_EQ(GetColorTaskWindows(*m_pDoc).levels.nWhite, 255);
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
    m_pDoc->OnEditUndo();
    m_pFrame->OnIdleUpdate();
    // Undo restores the default levels and, after the idle update, the black handle to its
    // original x.
    EXPECT_EQ(pHistogram->GetEditor().GetLevels(), (SHistogramLevels { 0, 255, 0, 0 }));
    EXPECT_EQ(pHistogram->GetEditor().GetBlackX(), nBlackX);
    // The display commands reach the window at once.
    ASSERT_TRUE(m_pFrame->OnCommand(ID_HISTOGRAM_RGB));
    EXPECT_EQ(pHistogram->GetDisplayFlags(), CHistogramWnd::kLuminance | CHistogramWnd::kLevels);
    ASSERT_TRUE(m_pFrame->OnCommand(ID_HISTOGRAM_LEVELS));
    EXPECT_EQ(pHistogram->GetDisplayFlags(), CHistogramWnd::kLuminance);
    EXPECT_FALSE(pHistogram->GetEditor().AreHandlesShown());
    ASSERT_TRUE(WaitForPass());
}

TEST_F(TaskWindows, WhiteBalanceClickIsOneStepAndAPickedColourTakesNoDrag)
{
    Open();
    CWhiteBalanceWnd* pWb = m_pWnd->GetWhiteBalanceWnd();
    Reveal(PROCESSING_PAGE_BASIC, 0, pWb);
    // A colour picked for the main setting: the hue/lightness plane.
    const uint8_t picked[3] = { 180, 140, 90 }, none[3] = { 0, 0, 0 };
    m_pDoc->SetWhiteBalance(6500, 0, 6500, 0, picked, none, true, 1);
    m_pFrame->OnIdleUpdate();
    // With a picked colour the main setting shows the picked plane, where dragging does nothing.
    EXPECT_EQ(pWb->GetEditor().GetDisplayMode(), kWhiteBalancePicked);
    const size_t nUndo = m_pDoc->m_undo.GetCount();
    const QPoint crossing(pWb->GetEditor().TemperatureX(6500), pWb->GetEditor().TintY(0));
    SendMouse(pWb, QEvent::MouseButtonPress, crossing, Qt::LeftButton, Qt::LeftButton);
    SendMouse(pWb, QEvent::MouseMove, crossing, Qt::NoButton, Qt::LeftButton);
    SendMouse(pWb, QEvent::MouseMove, crossing + QPoint(40, 20), Qt::NoButton, Qt::LeftButton);
    SendMouse(pWb, QEvent::MouseButtonRelease, crossing + QPoint(40, 20), Qt::LeftButton, Qt::NoButton);
    // The drag over the picked plane added no undo entry and left temperature and colour
    // unchanged.
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), nUndo);
    EXPECT_EQ(GetColorTaskWindows(*m_pDoc).whiteBalance.nTemperature[0], 6500);
    EXPECT_EQ(GetColorTaskWindows(*m_pDoc).whiteBalance.color[0][0], 180);

    // "Lights": the other setting has no colour and its plane takes a click.
    EXPECT_EQ(pWb->ToggleLights(), 1);
    m_pFrame->OnIdleUpdate();
    EXPECT_EQ(m_pWnd->GetContext().nWhiteBalanceSlot, 1);
    EXPECT_EQ(pWb->GetEditor().GetDisplayMode(), kWhiteBalancePlane);
    QTest::mouseClick(pWb, Qt::LeftButton, Qt::NoModifier, QPoint(40, 20));
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), nUndo + 1);
    const SWhiteBalanceValues v = GetColorTaskWindows(*m_pDoc).whiteBalance;
    // The click at (40, 20) is read at (37, 17), so the plane's coordinates start 3 pixels in from
    // the widget's corner on each axis; the main setting keeps 6500.
    EXPECT_EQ(v.nTemperature[1], pWb->GetEditor().TemperatureAt(37));
    EXPECT_EQ(v.nTint[1], pWb->GetEditor().TintAt(17));
    EXPECT_EQ(v.nTemperature[0], 6500);
    // Back on the main setting: once the document drops its colour the
    // temperature/tint plane comes back.
    pWb->ToggleLights();
    m_pDoc->SetWhiteBalance(6500, 0, v.nTemperature[1], v.nTint[1], none, none, true, 1);
    m_pFrame->OnIdleUpdate();
    EXPECT_EQ(pWb->GetEditor().GetDisplayMode(), kWhiteBalancePlane);
    ASSERT_TRUE(WaitForPass());
}

TEST_F(TaskWindows, CurveClicksAndKeysEachMakeOneUndoStep)
{
    Open();
    auto* pCurve = static_cast<CRGBWnd*>(RevealCurve(*this, 0));
    CCurveEditor& e = pCurve->GetEditor();
    m_pDoc->m_undo.Clear();
    // A click between the two end points adds a third point and selects it, as one undo entry.
    QTest::mouseClick(pCurve, Qt::LeftButton, Qt::NoModifier, QPoint(e.ScreenX(0.3f), e.ScreenY(0.6f)));
    ASSERT_EQ(GetColorTaskWindows(*m_pDoc).curves[0].size(), 3u);
    EXPECT_EQ(e.GetSelected(), 2);
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
    QTest::keyClick(pCurve, Qt::Key_Up);
    // Key_Up raises the new point (index 1) from 0.6 to about 0.7, a second entry; Delete removes
    // it, a third.
    EXPECT_NEAR(GetColorTaskWindows(*m_pDoc).curves[0][1].y, 0.7f, 0.01f);
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 2u);
    QTest::keyClick(pCurve, Qt::Key_Delete);
    EXPECT_EQ(GetColorTaskWindows(*m_pDoc).curves[0].size(), 2u);
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 3u);
    m_pDoc->OnEditUndo();
    m_pFrame->OnIdleUpdate();
    // Undoing the delete brings back the point with its raised y, not the y of the click.
    ASSERT_EQ(e.GetPoints().size(), 3u);
    EXPECT_NEAR(e.GetPoints()[1].y, 0.7f, 0.01f);
    ASSERT_TRUE(WaitForPass());
}

TEST_F(TaskWindows, PicturesBehindTheHandlesAreRedrawnOnlyWhenSizeOrContentChanges)
{
    // Standalone windows with no document; grab() forces a paint so the counters reflect real
    // drawing.
    CRGBWnd curve(0, {});
    curve.resize(285, 146);
    curve.grab();
    EXPECT_EQ(curve.GetBackgroundCount(), 1);
    // A drag of a point and new points from the document repaint over the
    // kept background.
    CCurveEditor& e = curve.GetEditor();
    const QPoint point(e.ScreenX(1.0f), e.ScreenY(1.0f));
    SendMouse(&curve, QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
    for (int i = 0; i < 5; ++i) {
        SendMouse(&curve, QEvent::MouseMove, point + QPoint(0, 6 * i), Qt::NoButton, Qt::LeftButton);
        curve.grab();
    }
    SendMouse(&curve, QEvent::MouseButtonRelease, point + QPoint(0, 24), Qt::LeftButton, Qt::NoButton);
    curve.SetCurve({ { 0.0f, 0.2f }, { 1.0f, 0.8f } }, 150);
    curve.grab();
    // Five drag moves and a new curve from the document repainted over the one kept background;
    // only the resize renders it again.
    EXPECT_EQ(curve.GetBackgroundCount(), 1);
    curve.resize(300, 150);
    curve.grab();
    EXPECT_EQ(curve.GetBackgroundCount(), 2);

    CHistogramWnd histogram(kTaskViewKey, {});
    histogram.resize(285, 89);
    histogram.grab();
    const int nRenders = histogram.GetRenderCount();
    const QPoint white(histogram.GetEditor().GetWhiteX(), 50);
    SendMouse(&histogram, QEvent::MouseButtonPress, white, Qt::LeftButton, Qt::LeftButton);
    for (int i = 0; i < 5; ++i) {
        SendMouse(&histogram, QEvent::MouseMove, white - QPoint(5 * i, 0), Qt::NoButton, Qt::LeftButton);
        histogram.grab();
    }
    SendMouse(&histogram, QEvent::MouseButtonRelease, white - QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_LT(histogram.GetEditor().GetLevels().nWhite, 255);
    // Moving the white handle alters the levels without rendering the histogram again; new
    // histograms render it exactly once.
    EXPECT_EQ(histogram.GetRenderCount(), nRenders);
    CHistogram h;
    h.Clear();
    histogram.SetHistograms(h, h, h, h);
    histogram.grab();
    EXPECT_EQ(histogram.GetRenderCount(), nRenders + 1);

    CWhiteBalanceWnd wb({});
    wb.resize(285, 89);
    wb.grab();
    SWhiteBalanceValues v;
    v.nTemperature[0] = 3000;
    wb.SetValues(v);
    wb.grab();
    // A new temperature leaves the background as it was; a change to the main colour's second
    // component redraws it.
    EXPECT_EQ(wb.GetBackgroundCount(), 1);
    v.color[0][1] = 100;
    wb.SetValues(v);
    wb.grab();
    EXPECT_EQ(wb.GetBackgroundCount(), 2);
}

TEST_F(TaskWindows, ANarrowHistogramIsBlack)
{
    CHistogram h[4];
    for (CHistogram& one : h) {
        one.Clear();
        // Every bin non-zero with a total of 1, so any drawn histogram would leave non-black
        // pixels.
        for (int i = 0; i < 256; ++i)
            one.m_bins[i] = static_cast<uint32_t>(100 + i);
        one.m_nTotal = 1;
    }
    for (int nWidth : { 38, 39 }) {
        CHistogramWnd wnd(kTaskViewKey, {});
        wnd.resize(nWidth, 60);
        wnd.SetHistograms(h[0], h[1], h[2], h[3]);
        const QImage picture = wnd.grab().toImage().convertToFormat(QImage::Format_RGB32);
        bool bAllBlack = true;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                bAllBlack = bAllBlack && (picture.pixel(x, y) & 0xFFFFFF) == 0;
        EXPECT_EQ(bAllBlack, nWidth == 38) << nWidth;
    }
}

TEST_F(TaskWindows, PicturesOfEachWindowOverAProcessedBracket)
{
    Open();
    const fs::path folder = fs::path(TestHomeFolder()) / ".." / "screenshots";
    fs::create_directories(folder);
    auto save = [&](QWidget* p, const char* pszName) {
        // The short wait lets queued repaints happen before the window is grabbed.
        QTest::qWait(50);
        EXPECT_TRUE(p->grab().toImage().save(QString::fromStdString((folder / pszName).string())));
    };
    Reveal(-1, 0, nullptr);
    CHistogramWnd* pHistogram = m_pWnd->GetHistogramWnd();
    // Levels away from the defaults, so the handles in the picture sit inside the histogram.
    m_pDoc->SetLevels(kTaskViewKey, 12, 240, 30, 0, true, 1);
    ASSERT_TRUE(WaitForPass());
    m_pFrame->OnIdleUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pHistogram->GetHistogram(0).m_nTotal > 0; }, kEventWaitMs));
    save(pHistogram, "task-histogram-rgb.png");
    pHistogram->SetDisplayFlags(CHistogramWnd::kLuminance | CHistogramWnd::kLevels);
    save(pHistogram, "task-histogram-luminance.png");

    CRGBWnd* pCurve = static_cast<CRGBWnd*>(RevealCurve(*this, 0));
    m_pDoc->SetRgbCurve({ { 0.0f, 0.05f }, { 0.3f, 0.22f }, { 0.7f, 0.8f }, { 1.0f, 0.95f } }, 0, true, 1);
    m_pDoc->SetChannelGamma(50, 0, 1);
    m_pFrame->OnIdleUpdate();
    // A point is selected just before the grab so the picture shows the selection.
    pCurve->GetEditor().Select(2);
    save(pCurve, "task-curve-rgb.png");
    pCurve = static_cast<CRGBWnd*>(RevealCurve(*this, 1));
    save(pCurve, "task-curve-red.png");

    CWhiteBalanceWnd* pWb = m_pWnd->GetWhiteBalanceWnd();
    Reveal(PROCESSING_PAGE_BASIC, 0, pWb);
    const uint8_t none[3] = { 0, 0, 0 }, picked[3] = { 200, 150, 90 };
    m_pDoc->SetWhiteBalance(4800, -120, 8000, 150, none, none, true, 1);
    m_pFrame->OnIdleUpdate();
    save(pWb, "task-white-balance.png");
    // The same values with a picked main colour, so the second picture shows the picked plane.
    m_pDoc->SetWhiteBalance(4800, -120, 8000, 150, picked, none, true, 1);
    m_pFrame->OnIdleUpdate();
    save(pWb, "task-white-balance-picked.png");
    ASSERT_TRUE(WaitForPass());
    // Taken after the final pass, with all windows showing processed data.
    save(m_pWnd, "task-windows-basic.png");
}

} // namespace
