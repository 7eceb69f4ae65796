// The point editors, the gradient list and strip and the two previews of the
// "Filters" page, driven as the user drives them on a project frame over a
// real processed bracket: clicks and drags reach the document as single
// undo steps, the processed image follows, undo brings the windows back, and
// a picture of each window.

#include "common/ProfileStore.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/GradientPresets.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/panel/CBorderTabCtrl.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "editor/ui/panel/TaskPanelRows.h"
#include "editor/ui/tasks/CGradientCtrl.h"
#include "editor/ui/tasks/CHSLWnd.h"
#include "editor/ui/tasks/CPreviewWnd.h"
#include "editor/ui/tests/FrameOnBracketTest.h"
#include "editor/ui/tests/UiWait.h"
#include "editor/ui/views/CThumbEditorProject.h"
#include "image/core/AppServices.h"
#include "image/tests/ImageTestUtil.h"
#include "samples/BracketGenerator.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Group indices of the "Filters" page.
constexpr int kGroupGradient = 2;
// Tests pass these to Reveal to open the group holding the window under test: the colours group
// holds the tab control with the three HSL curve pages, and the sharpness and vignetting groups
// hold the two preview windows.
constexpr int kGroupColors = 4;
constexpr int kGroupSharpness = 5;
constexpr int kGroupVignette = 6;

// Each test starts from a frame opened on the "Filters" page after one finished processing pass.
// The helpers drive the task windows with real mouse and key events and read the document's task
// parameters back to check what the windows changed.
class ColourAndPreviewWindows : public CFrameOnBracketTest {
protected:
    ColourAndPreviewWindows()
        : CFrameOnBracketTest("vx_colour_windows_", 240, 160)
    {
    }

    void SetUp() override
    {
        // The base set-up runs first, and a fatal failure there skips the rest, because Open
        // relies on the frame and document it prepares.
        CFrameOnBracketTest::SetUp();
        if (HasFatalFailure())
            return;
        // Written before Open so the frame comes up on the "Filters" tab, which Open asserts.
        theApp.pProfile->WriteProfileInt("Settings", "Tab", PROCESSING_PAGE_FILTERS);
        // theApp outlives each test, so the presets are filled only once; the gradient test
        // compares the list's item count with their number.
        if (theApp.gradientPresets.empty())
            InitGradientPresets(theApp.gradientPresets);
        Open();
    }

    void Open()
    {
        OpenFrame(true, true, 1150);
        // Returns early so no later step works on a frame that OpenFrame failed to set up.
        if (HasFatalFailure())
            return;
        // EditParams lends the load task's parameters to the lambda, which passes their project
        // items to the frame's strip.
        m_pDoc->EditParams<CTaskParamsLoad>(
            &m_pDoc->m_taskLoad, [this](CTaskParamsLoad& p) { m_pFrame->m_pStrip->SetProjectItems(p.m_items); });
        // Links the tasks to their preview windows; the preview tests check that m_pPreviewWnd is
        // the window found on the page.
        m_pDoc->BindPreviewWindows();
        ASSERT_EQ(m_pWnd->GetTabs()->currentIndex(), PROCESSING_PAGE_FILTERS);
        // One full pass here gives each test a processed result to hash as its starting picture.
        ASSERT_TRUE(RunPass());
        // Brings the windows in step with the document; the tests call it again after each change
        // made outside a window.
        m_pFrame->OnIdleUpdate();
    }

    bool RunPass()
    {
        m_pDoc->StartProcessing(nullptr, 0);
        // Returns WaitForPass's verdict, so callers can assert that the pass ended.
        return WaitForPass();
    }

    uint64_t ResultHash() const
    {
        std::unique_ptr<CAImageRGB16> p = m_pDoc->GetResultImage();
        // A missing result hashes to 0, so the tests compare hashes only after a pass has
        // finished.
        return p != nullptr ? image_test::HashNominalRows(*p) : 0;
    }

    // Opens the group of the "Filters" page and shows the widget.
    void Reveal(int nGroup, QWidget* pWidget)
    {
        CProcessingTaskPanel* pPanel = m_pWnd->GetPanel(PROCESSING_PAGE_FILTERS);
        CTaskPanelGroup* pGroup = pPanel->GetGroup(nGroup);
        if (!pGroup->IsExpanded())
            pPanel->ExpandGroup(pGroup, true);
        // Lets the expanded group lay out first, so ensureWidgetVisible scrolls to the widget's
        // final place.
        QCoreApplication::processEvents();
        pPanel->ensureWidgetVisible(pWidget);
        QTest::qWait(50);
        // Refreshes the windows once the group is on screen, so their state matches the document
        // before the test looks at them.
        m_pFrame->OnIdleUpdate();
    }

    // Presses at from, moves in steps to each point (one per 120 ms, longer
    // than the restart period) and lets go at the last.
    void Drag(QWidget* pWnd, QPoint from, const std::vector<QPoint>& path)
    {
        // The press lands at from, which is usually a point or thumb centre, so the widget takes
        // the press as a grab.
        QTest::mousePress(pWnd, Qt::LeftButton, Qt::NoModifier, from);
        for (const QPoint& pt : path) {
            // Built by hand so that each move carries the held left button in its buttons field,
            // which is how the widget can tell a drag from a hover.
            QMouseEvent move(QEvent::MouseMove, QPointF(pt), pWnd->mapToGlobal(QPointF(pt)), Qt::NoButton,
                Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(pWnd, &move);
            // The 120 ms pause between moves gives processing time to restart during the drag; the
            // hue test expects at least two task starts.
            QTest::qWait(120);
        }
        // path.back() requires a non-empty path; every caller passes at least one point.
        QTest::mouseRelease(pWnd, Qt::LeftButton, Qt::NoModifier, path.back());
        QTest::qWait(20);
    }

    // Drags the thumb of the row's slider by the offsets, one move per
    // 120 ms, and lets go.
    void DragSlider(int32_t nId, const std::vector<int>& offsets)
    {
        // qobject_cast gives null when the row is missing or is not a slider row, and the
        // assertion then ends the helper.
        auto* pRow = qobject_cast<CTaskSliderDlg*>(m_pWnd->FindRow(nId));
        ASSERT_NE(pRow, nullptr);
        m_pWnd->GetPanel(PROCESSING_PAGE_FILTERS)->ensureWidgetVisible(pRow);
        QCoreApplication::processEvents();
        CCustomSliderCtrl* pSlider = pRow->GetSlider();
        // Offsets are measured from this start, not added up: { 20, 60, 120 } moves the mouse to
        // start+20, start+60 and then start+120 on the same row.
        const QPoint start = pSlider->GetThumbRect().center();
        std::vector<QPoint> path;
        for (int dx : offsets)
            path.push_back(start + QPoint(dx, 0));
        Drag(pSlider, start, path);
    }

    // The mouse moves over the widget with no button held.
    static void Hover(QWidget* pWidget, QPoint pt)
    {
        // Both button fields are NoButton, so the widget sees plain movement; the tests use this
        // for the cursor shape and the hot swatch.
        QMouseEvent move(QEvent::MouseMove, QPointF(pt), pWidget->mapToGlobal(QPointF(pt)), Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(pWidget, &move);
    }

    QPoint PointPos(const CHSLWnd& wnd, size_t i) const
    {
        int32_t x = 0, y = 0;
        // Maps control point i through the editor's ToScreen; i must be below the number of points
        // the editor holds.
        wnd.GetEditor().ToScreen(wnd.GetEditor().GetPoints()[i], x, y);
        return { x, y };
    }

    CControlPointsArray HueCurve()
    {
        CControlPointsArray points;
        // Reads the hue curve through EditParams with a const lambda that copies the points out.
        m_pDoc->EditParams<CTaskParamsHSL>(&m_pDoc->m_taskHsl, [&](const CTaskParamsHSL& p) { points = p.m_ptsHue; });
        return points;
    }

    CControlPointsArray GradientPoints(int32_t* pOpacity = nullptr)
    {
        CControlPointsArray points;
        // Copies the gradient's points, and its opacity as well when the caller passes somewhere
        // to store it.
        m_pDoc->EditParams<CTaskParamsGradient>(&m_pDoc->m_taskGradient, [&](const CTaskParamsGradient& p) {
            points = p.m_points;
            if (pOpacity != nullptr)
                *pOpacity = p.m_nOpacity;
        });
        return points;
    }

    void Save(QWidget* pWidget, const std::string& strName)
    {
        const QImage picture = pWidget->grab().toImage();
        // These are expectations rather than assertions, so a failed save does not stop the test
        // that called Save.
        EXPECT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(QString::fromStdString(ScreenshotPath(strName))));
    }
};

TEST_F(ColourAndPreviewWindows, HueCurveClickAddsAPointAndADragIsOneUndoStepTheImageFollows)
{
    // The tab control is found by its object name, "Window" followed by its control id.
    auto* pTabs = m_pWnd->findChild<CBorderTabCtrl*>(QStringLiteral("Window%1").arg(IDC_HSL_TABS));
    ASSERT_NE(pTabs, nullptr);
    auto* pHue = qobject_cast<CHSLWnd*>(m_pWnd->FindTaskWindow(IDC_HSL_TABS, 2));
    ASSERT_NE(pHue, nullptr);
    EXPECT_EQ(pHue->GetMode(), HSL_CURVE_HUE);
    // Page 2 is shown before Reveal so the hue window is on screen when the group opens.
    pTabs->setCurrentIndex(2);
    Reveal(kGroupColors, pTabs);
    ASSERT_TRUE(pHue->isEnabled());
    const uint64_t nPlain = ResultHash();

    // A click on the free plot adds a point at once: one undo step, a
    // restart of the colours task.
    const QPoint at(pHue->width() / 3, pHue->height() / 4);
    // Only the task starts caused by the click are counted.
    m_starts.clear();
    QTest::mouseClick(pHue, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(HueCurve().size(), 1u);
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
    ASSERT_FALSE(m_starts.empty());
    EXPECT_EQ(m_starts.front().pTask, &m_pDoc->m_taskHsl);
    ASSERT_TRUE(WaitForPass());
    const uint64_t nClicked = ResultHash();
    // The cursor says where a point can be grabbed.
    Hover(pHue, PointPos(*pHue, 0));
    // Right on the point the cursor shows that it can be moved; 12 pixels away it is back to the
    // cross used on the free plot.
    EXPECT_EQ(pHue->cursor().shape(), Qt::SizeAllCursor);
    Hover(pHue, PointPos(*pHue, 0) + QPoint(12, 12));
    EXPECT_EQ(pHue->cursor().shape(), Qt::CrossCursor);
    EXPECT_NE(nClicked, nPlain);
    const CControlPointsArray before = HueCurve();

    // The drag: one undo step, processing restarted while dragging.
    m_starts.clear();
    const QPoint p0 = PointPos(*pHue, 0);
    // The first move is only 2 pixels; the later ones carry the point right and down on screen.
    Drag(pHue, p0, { p0 + QPoint(2, 2), p0 + QPoint(30, 20), p0 + QPoint(60, 50), p0 + QPoint(80, 70) });
    EXPECT_GE(m_starts.size(), 2u);
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 2u);
    const CControlPointsArray dragged = HueCurve();
    ASSERT_EQ(dragged.size(), 1u);
    // A move down on screen lowers the curve value, so y falls while x rises.
    EXPECT_GT(dragged[0].x, before[0].x + 0.2f);
    EXPECT_LT(dragged[0].y, before[0].y - 0.3f);
    // The document and the window's editor must hold the same points once the drag ends.
    EXPECT_TRUE(dragged.IsEqual(pHue->GetEditor().GetPoints()));
    ASSERT_TRUE(WaitForPass());
    const uint64_t nDragged = ResultHash();
    EXPECT_NE(nDragged, nClicked);

    // Undo brings the point and the picture back.
    m_pDoc->OnEditUndo();
    // Undo restores the document at once, but the window only follows after OnIdleUpdate.
    EXPECT_TRUE(HueCurve().IsEqual(before));
    m_pFrame->OnIdleUpdate();
    EXPECT_TRUE(pHue->GetEditor().GetPoints().IsEqual(before));
    ASSERT_TRUE(WaitForPass());
    // The same parameters give the same hash, so undo must bring back the picture from after the
    // click.
    EXPECT_EQ(ResultHash(), nClicked);

    // Up with no selection raises the point; Delete clears the curve.
    pHue->setFocus();
    QTest::keyClick(pHue, Qt::Key_Up);
    // Up raises the point by 0.1 but not above 1: a y of 0.95 would become 1.0.
    EXPECT_NEAR(HueCurve()[0].y, std::min(1.0f, before[0].y + 0.1f), 1e-6f);
    QTest::keyClick(pHue, Qt::Key_Delete);
    EXPECT_TRUE(HueCurve().empty());
    ASSERT_TRUE(WaitForPass());
}

TEST_F(ColourAndPreviewWindows, TheBackgroundIsBuiltOnceAndAgainOnlyForANewSize)
{
    auto* pSat = qobject_cast<CHSLWnd*>(m_pWnd->FindTaskWindow(IDC_HSL_TABS, 1));
    ASSERT_NE(pSat, nullptr);
    auto* pTabs = m_pWnd->findChild<CBorderTabCtrl*>(QStringLiteral("Window%1").arg(IDC_HSL_TABS));
    pTabs->setCurrentIndex(1);
    Reveal(kGroupColors, pTabs);
    pSat->repaint();
    // The first repaint builds the background at least once; the count serves as the baseline.
    const uint32_t nBuilds = pSat->GetBackgroundBuilds();
    EXPECT_GE(nBuilds, 1u);
    // Repainting at the same size must reuse the built background.
    for (int i = 0; i < 5; ++i)
        pSat->repaint();
    EXPECT_EQ(pSat->GetBackgroundBuilds(), nBuilds);
    const QSize size = pSat->size();
    // Shrinking by 10 by 10 pixels must cause exactly one more build.
    pSat->setFixedSize(size - QSize(10, 10));
    pSat->repaint();
    EXPECT_EQ(pSat->GetBackgroundBuilds(), nBuilds + 1);
    // Restores the size so the page layout is as before.
    pSat->setFixedSize(size);
}

TEST_F(ColourAndPreviewWindows, ASwatchPickAppliesTheGradientAndAPointDragIsOneUndoStep)
{
    auto* pList = qobject_cast<CGradientCtrl*>(m_pWnd->FindTaskWindow(IDC_GRADIENT_LIST));
    auto* pWnd = qobject_cast<CGradientWnd*>(m_pWnd->FindTaskWindow(IDC_GRADIENT_WND));
    auto* pStrip = qobject_cast<CGradientPreview*>(m_pWnd->FindTaskWindow(IDC_GRADIENT_PREVIEW));
    ASSERT_NE(pList, nullptr);
    ASSERT_NE(pWnd, nullptr);
    ASSERT_NE(pStrip, nullptr);
    Reveal(kGroupGradient, pWnd);
    // The list holds one swatch per preset.
    ASSERT_EQ(pList->count(), static_cast<int>(theApp.gradientPresets.size()));
    const uint64_t nPlain = ResultHash();

    // A pick: the gradient's points and opacity, no item left selected.
    const int nItem = 3;
    const QRect item = pList->visualItemRect(pList->item(nItem));
    // Mouse events for list items go to the viewport, not to the list itself.
    Hover(pList->viewport(), item.center());
    // The swatch under the mouse is framed as the hot one.
    EXPECT_EQ(pList->GetHotItem(), nItem);
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
    int32_t nOpacity = 0;
    const CControlPointsArray picked = GradientPoints(&nOpacity);
    ASSERT_TRUE(picked.IsEqual(theApp.gradientPresets[nItem]->m_points));
    // A pick sets the opacity to 100 as well as the preset's points.
    EXPECT_EQ(nOpacity, 100);
    EXPECT_TRUE(pList->selectedItems().isEmpty());
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
    m_pFrame->OnIdleUpdate();
    ASSERT_TRUE(pWnd->GetEditor().GetPoints().IsEqual(picked));
    // The strip is filled with a table of kGradientTableStops entries.
    EXPECT_EQ(pStrip->GetGradient().m_table.size(), kGradientTableStops);
    ASSERT_TRUE(WaitForPass());
    const uint64_t nPicked = ResultHash();
    EXPECT_NE(nPicked, nPlain);

    // A click on the free plot adds nothing; point 1 dragged far across
    // the others keeps its number.
    QTest::mouseClick(pWnd, Qt::LeftButton, Qt::NoModifier, QPoint(5, pWnd->height() - 5));
    EXPECT_EQ(GradientPoints().size(), 4u);
    const QPoint p0 = PointPos(*pWnd, 0);
    const QPoint target(pWnd->width() - 20, 20);
    Drag(pWnd, p0, { p0 + QPoint(1, 1), (p0 + target) / 2, target });
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 2u);
    const CControlPointsArray dragged = GradientPoints();
    ASSERT_EQ(dragged.size(), 4u);
    // Point 0 ends near the top-right corner and is still at index 0; it is not re-sorted past the
    // others.
    EXPECT_GT(dragged[0].x, 0.9f);
    EXPECT_GT(dragged[0].y, 0.8f);
    ASSERT_TRUE(WaitForPass());
    EXPECT_NE(ResultHash(), nPicked);
    m_pFrame->OnIdleUpdate();
    // The picture is of the parent widget, so it shows the whole gradient group.
    Save(pWnd->parentWidget(), "task-gradient-group.png");

    m_pDoc->OnEditUndo();
    m_pFrame->OnIdleUpdate();
    // Undo brings the editor back to the picked points.
    EXPECT_TRUE(pWnd->GetEditor().GetPoints().IsEqual(picked));

    // Each point carries its number: white text right below it, where the
    // colour map has no white.
    const CControlPointsArray spread = { { 0.15f, 0.8f }, { 0.35f, 0.7f }, { 0.55f, 0.6f }, { 0.75f, 0.5f } };
    ASSERT_TRUE(pWnd->SetPoints(spread));
    const QImage picture = pWnd->grab().toImage();
    for (size_t i = 0; i < spread.size(); ++i) {
        const QPoint pt = PointPos(*pWnd, i);
        int nWhite = 0;
        // Searches a box starting 4 pixels right of and below each point; a pixel counts as white
        // when its lowest channel is 220 or more, and more than three such pixels must be found.
        for (int y = pt.y() + 4; y < pt.y() + 16; ++y)
            for (int x = pt.x() + 4; x < pt.x() + 12; ++x)
                nWhite
                    += std::min({ qRed(picture.pixel(x, y)), qGreen(picture.pixel(x, y)), qBlue(picture.pixel(x, y)) })
                        >= 220
                    ? 1
                    : 0;
        EXPECT_GT(nWhite, 3) << i;
    }
    ASSERT_TRUE(WaitForPass());
    // After the undo the result is again the one from the pick.
    EXPECT_EQ(ResultHash(), nPicked);
}

TEST_F(ColourAndPreviewWindows, TheSharpnessPreviewFollowsItsSliderTaskStartsAndUndo)
{
    auto* pPreview = qobject_cast<CSharpnessPreviewWnd*>(m_pWnd->FindTaskWindow(IDC_SHARPNESS_PREVIEW));
    ASSERT_NE(pPreview, nullptr);
    EXPECT_EQ(m_pDoc->m_taskSharpen.m_pPreviewWnd, pPreview);
    Reveal(kGroupSharpness, pPreview);
    CPreviewRenderer& renderer = pPreview->GetRenderer();
    // OnIdleUpdate runs in each poll so the window can take a finished picture from its renderer.
    ASSERT_TRUE(WaitUntil([&] {
        m_pFrame->OnIdleUpdate();
        return renderer.GetPictureCount() >= 1 && !renderer.IsRendering() && !pPreview->GetShownPicture().isNull();
    }));
    const QImage plain = pPreview->GetShownPicture();

    // The processing thread's task start renders it again.
    const uint32_t nRenders = renderer.GetRenderCount();
    // Posts the message the processing thread sends when the task starts; the render count must
    // grow.
    m_pDoc->m_taskSharpen.m_pPreviewWnd->PostMessage(WM_TASK_STARTED, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetRenderCount() > nRenders; }));

    // The sharpness slider dragged: one undo step, the preview shows it.
    DragSlider(1880, { 20, 60, 120 });
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
    CTaskParamsSharpen params;
    m_pDoc->m_taskSharpen.SnapshotParams(&params);
    // The drag must have raised the amount above 50.
    EXPECT_GT(params.m_nAmount, 50);
    ASSERT_TRUE(WaitUntil([&] {
        m_pFrame->OnIdleUpdate();
        // Waits for a finished render that is not stale and whose picture differs from the one
        // shown before.
        return !renderer.IsRendering() && !renderer.IsStale() && pPreview->GetShownPicture() != plain;
    }));
    Save(pPreview, "task-sharpness-preview.png");
    ASSERT_TRUE(WaitForPass());

    m_pDoc->OnEditUndo();
    ASSERT_TRUE(WaitUntil([&] {
        m_pFrame->OnIdleUpdate();
        // After undo the shown picture must be exactly the first one again.
        return !renderer.IsRendering() && !renderer.IsStale() && pPreview->GetShownPicture() == plain;
    }));
    ASSERT_TRUE(WaitForPass());
}

TEST_F(ColourAndPreviewWindows, TheVignettingPreviewFollowsItsSliderAndUndo)
{
    auto* pPreview = qobject_cast<CVignettePreviewWnd*>(m_pWnd->FindTaskWindow(IDC_VIGNETTING_PREVIEW));
    ASSERT_NE(pPreview, nullptr);
    EXPECT_EQ(m_pDoc->m_taskVignetting.m_pPreviewWnd, pPreview);
    Reveal(kGroupVignette, pPreview);
    CPreviewRenderer& renderer = pPreview->GetRenderer();
    // True once a rendered picture that is not stale is shown; callers add their own checks on
    // top.
    auto shown = [&] {
        m_pFrame->OnIdleUpdate();
        return !renderer.IsRendering() && !renderer.IsStale() && !pPreview->GetShownPicture().isNull();
    };
    ASSERT_TRUE(WaitUntil(shown));
    const QImage flat = pPreview->GetShownPicture();
    // Before the slider moves, the corner and the centre show the same pixel.
    EXPECT_EQ(flat.pixel(0, 0), flat.pixel(flat.width() / 2, flat.height() / 2));

    // The vignetting slider dragged to the left: one undo step, darker
    // corners in the preview.
    DragSlider(1840, { -20, -60, -120 });
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
    CTaskParamsVignetting params;
    m_pDoc->m_taskVignetting.SnapshotParams(&params);
    EXPECT_LT(params.m_nAmount, -20);
    ASSERT_TRUE(WaitUntil([&] { return shown() && pPreview->GetShownPicture() != flat; }));
    const QImage dark = pPreview->GetShownPicture();
    // With vignetting, the corner's red channel is below the centre's.
    EXPECT_LT(qRed(dark.pixel(0, 0)), qRed(dark.pixel(dark.width() / 2, dark.height() / 2)));
    Save(pPreview, "task-vignetting-preview.png");
    // The colour correction leaves the preview as it is.
    const uint32_t nRenders = renderer.GetRenderCount();
    // Changing the colour correction must neither mark the preview stale nor render it again.
    m_pDoc->SetVignetteColorCorrection(0, UNDO_MODE_CHANGE);
    m_pFrame->OnIdleUpdate();
    EXPECT_FALSE(renderer.IsStale());
    EXPECT_EQ(renderer.GetRenderCount(), nRenders);
    ASSERT_TRUE(WaitForPass());

    // Two undo steps: first the colour correction, then the slider drag.
    m_pDoc->OnEditUndo();
    m_pDoc->OnEditUndo();
    ASSERT_TRUE(WaitUntil([&] { return shown() && pPreview->GetShownPicture() == flat; }));
    ASSERT_TRUE(WaitForPass());
}

TEST_F(ColourAndPreviewWindows, PicturesOfTheCurveWindows)
{
    auto* pTabs = m_pWnd->findChild<CBorderTabCtrl*>(QStringLiteral("Window%1").arg(IDC_HSL_TABS));
    ASSERT_NE(pTabs, nullptr);
    // The file names follow the page index 0, 1, 2.
    const char* names[] = { "task-hsl-satsh.png", "task-hsl-sat.png", "task-hsl-hue.png" };
    const std::vector<CControlPointsArray> curves = {
        { { 0.2f, 0.3f }, { 0.5f, 0.5f }, { 0.8f, 0.8f } },
        { { 0.1f, 0.8f }, { 0.55f, 0.25f } },
        { { 0.05f, 0.7f }, { 0.35f, 0.3f }, { 0.66f, 0.6f } },
    };
    for (int nPage = 0; nPage < 3; ++nPage) {
        auto* pWnd = qobject_cast<CHSLWnd*>(m_pWnd->FindTaskWindow(IDC_HSL_TABS, nPage));
        ASSERT_NE(pWnd, nullptr);
        // Each page gets its own curve through SetHslCurve, using the mode of that page's window.
        m_pDoc->SetHslCurve(curves[static_cast<size_t>(nPage)], pWnd->GetMode(), false, UNDO_MODE_CHANGE);
        pTabs->setCurrentIndex(nPage);
        Reveal(kGroupColors, pTabs);
        // Reveal runs OnIdleUpdate, so the window shows the curve just set.
        EXPECT_TRUE(pWnd->GetEditor().GetPoints().IsEqual(curves[static_cast<size_t>(nPage)]));
        Save(pTabs, names[nPage]);
    }
    // A finished pass comes before the picture of the whole frame.
    ASSERT_TRUE(RunPass());
    Save(m_pFrame.get(), "task-windows-frame.png");
}

} // namespace
