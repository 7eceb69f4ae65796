// The processing pane of the project editing frame, driven as the user
// drives it: its layout and stored state, the caption check boxes, slider
// drags, typed values and undo, a seeded run of random slider moves while
// the processing thread works, and a picture of each page.

#include "cmake/TestHome.h"
#include "common/ProfileStore.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/views/TaskParamMessages.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/panel/CBorderTabCtrl.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "editor/ui/panel/CTaskToolBar.h"
#include "editor/ui/tests/AccessibleNames.h"
#include "editor/ui/tests/CheckBoxLook.h"
#include "editor/ui/tests/FrameOnBracketTest.h"
#include "editor/ui/views/CThumbEditorProject.h"
#include "image/core/AppServices.h"
#include "image/tests/ImageTestUtil.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

template <class TParams, class TField> int32_t Read(CVelantrixDoc& doc, CTask& task, TField TParams::*pField)
{
    int32_t n = 0;
    doc.EditParams<TParams>(&task, [&](TParams& p) { n = static_cast<int32_t>(p.*pField); });
    return n;
}

int32_t Lights(CVelantrixDoc& doc)
{
    return Read(doc, doc.m_taskMapping, &CTaskParamsMapping::nLights);
}

// A frame on its own document and a small bracket, with a settings file of
// the test's own.
class ProcessingPane : public CFrameOnBracketTest {
protected:
    ProcessingPane()
        : CFrameOnBracketTest("vx_processing_pane_")
    {
    }

    // The document with its images (none: without) and its frame, shown.
    void Open(bool bImages = true, bool bProcess = true)
    {
        OpenFrame(bImages, bProcess);
        if (HasFatalFailure())
            return;
        if (bImages && bProcess) {
            ASSERT_TRUE(RunPass());
        }
        m_pFrame->OnIdleUpdate();
    }

    // Starts a pass and lets the window thread run until it ended.
    bool RunPass()
    {
        m_pDoc->StartProcessing(nullptr, 0);
        return WaitForPass();
    }

    CTaskSliderDlg* Slider(int32_t nId) const { return qobject_cast<CTaskSliderDlg*>(m_pWnd->FindRow(nId)); }

    // Shows the page and opens the group that holds the row.
    void Reveal(int32_t nPage, CTaskPanelDlg* pRow)
    {
        m_pWnd->GetTabs()->setCurrentIndex(nPage);
        CTaskPanelGroup* pGroup = pRow->GetGroupItem();
        if (!pGroup->IsExpanded())
            m_pWnd->GetPanel(nPage)->ExpandGroup(pGroup, true);
        m_pWnd->GetPanel(nPage)->ensureWidgetVisible(pRow);
        QCoreApplication::processEvents();
    }

    // Drags the row's slider thumb by the offsets, one move per period of
    // the drag timer, and lets go; reports the starts seen before the
    // release.
    size_t Drag(CTaskSliderDlg* pRow, const std::vector<int>& offsets)
    {
        CCustomSliderCtrl* pSlider = pRow->GetSlider();
        const QPoint start = pSlider->GetThumbRect().center();
        QTest::mousePress(pSlider, Qt::LeftButton, Qt::NoModifier, start);
        for (int dx : offsets) {
            QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
                pSlider->mapToGlobal(QPointF(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(pSlider, &move);
            QTest::qWait(150);
        }
        const size_t nBefore = m_starts.size();
        QTest::mouseRelease(pSlider, Qt::LeftButton, Qt::NoModifier, start + QPoint(offsets.back(), 0));
        QTest::qWait(50);
        return nBefore;
    }
};

TEST_F(ProcessingPane, RightDockShowsTheNavigatorAndThreePagesAtTheirSizes)
{
    Open(true, false);
    QDockWidget* pDock = m_pFrame->FindPane(ID_PANE_PROCESSING);
    ASSERT_NE(pDock, nullptr);
    EXPECT_EQ(m_pFrame->dockWidgetArea(pDock), Qt::RightDockWidgetArea);
    EXPECT_EQ(pDock->widget(), m_pWnd);

    const SProcessingMetrics& m = m_pWnd->GetMetrics();
    EXPECT_EQ(m.W, 285);
    EXPECT_EQ(m.T, 30);
    EXPECT_EQ(m.nNavigatorImage, 189);
    EXPECT_EQ(m.nHistogram, 89);
    EXPECT_EQ(m.N, 361);
    EXPECT_EQ(m_pWnd->width(), 285);
    EXPECT_EQ(m_pWnd->minimumHeight(), 361);

    auto size = [this](const char* pszName) {
        QWidget* p = m_pWnd->findChild<QWidget*>(QString::fromUtf8(pszName));
        return p != nullptr ? p->size() : QSize();
    };
    EXPECT_EQ(size("Toolbar160"), QSize(285, 30));
    EXPECT_EQ(size("ZoomSlider"), QSize(285, 27));
    EXPECT_EQ(size("Window1716"), QSize(285, 189));
    EXPECT_EQ(size("Window1638"), QSize(285, 89));
    EXPECT_EQ(m_pFrame->m_pHistogram, m_pWnd->findChild<QWidget*>(QStringLiteral("Window1638")));
    EXPECT_NE(m_pFrame->m_pNavigator, nullptr);
    EXPECT_EQ(m_pWnd->GetZoomSlider()->minimum(), 0);
    EXPECT_EQ(m_pWnd->GetZoomSlider()->maximum(), 18);

    // The tab control sits under the navigator panel.
    EXPECT_EQ(m_pWnd->GetTabs()->y(), 361 + 2);
    EXPECT_EQ(m_pWnd->GetUpperPanel()->height(), 361 + 2);

    CBorderTabCtrl* pTabs = m_pWnd->GetTabs();
    ASSERT_EQ(pTabs->count(), 3);
    EXPECT_EQ(pTabs->tabText(0), QStringLiteral("    HDR    "));
    EXPECT_EQ(pTabs->tabText(1), QStringLiteral("   Basic   "));
    EXPECT_EQ(pTabs->tabText(2), QStringLiteral("  Filters  "));
    EXPECT_EQ(pTabs->currentIndex(), 0);

    // Groups in page order; "Image" and "Image Fusion" have no check box.
    const std::vector<std::vector<std::string>> captions = {
        { "Image", "Image Fusion", "Contrast compensation", "Microcontrast", "Details", "Smoothing", "Softness",
            "Dynamic Contrast" },
        { "White Balance", "Histogram" },
        { "RGB Channels", "Luminance Mixer", "Color Gradient", "3D LUT", "Colors", "Sharpness", "Vignette",
            "Watermark" },
    };
    for (int32_t nPage = 0; nPage < 3; ++nPage) {
        CProcessingTaskPanel* pPanel = m_pWnd->GetPanel(nPage);
        ASSERT_EQ(pPanel->GetGroupCount(), static_cast<int>(captions[nPage].size()));
        for (int i = 0; i < pPanel->GetGroupCount(); ++i) {
            EXPECT_EQ(pPanel->GetGroup(i)->GetCaption().toStdString(), captions[nPage][i]);
            EXPECT_EQ(pPanel->GetGroup(i)->HasCheckBox(), !(nPage == 0 && i < 2));
        }
        EXPECT_EQ(pPanel->IsOneGroupOpen(), nPage != PROCESSING_PAGE_BASIC);
    }
    EXPECT_EQ(m_pWnd->GetPanel(PROCESSING_PAGE_HDR)->GetExpandedGroups(), 1u << 3);
    EXPECT_EQ(m_pWnd->GetPanel(PROCESSING_PAGE_BASIC)->GetExpandedGroups(), 3u);
    EXPECT_EQ(m_pWnd->GetPanel(PROCESSING_PAGE_FILTERS)->GetExpandedGroups(), 0u);

    // Every row the parameter table knows is on the panel, and rows whose
    // range holds -1 as a value reach it.
    for (const STaskParamSetterRow& r : GetTaskParamSetterRows())
        if (r.nId != 1711) {
            EXPECT_NE(m_pWnd->FindRow(r.nId), nullptr) << r.nId;
        }
    for (const STaskParamInlineRow& r : GetTaskParamInlineRows())
        EXPECT_NE(Slider(r.nId), nullptr) << r.nId;
    for (int32_t nId : { 1804, 1850, 1851, 1852 })
        EXPECT_LE(Slider(nId)->GetSlider()->minimum(), -100) << nId;
    EXPECT_EQ(Slider(1703)->GetSlider()->minimum(), 128);
    EXPECT_EQ(Slider(1703)->GetSlider()->pageStep(), 2);
    EXPECT_EQ(Slider(1703)->GetSlider()->tickInterval(), 16);
    EXPECT_EQ(Slider(1900)->GetSlider()->maximum(), 300);
}

TEST_F(ProcessingPane, GroupToolbarsCarryTheirCommandsWithTooltipsAndSplitMenus)
{
    Open(false, false);
    for (int32_t nBar : { 160, 161, 162, 164, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 279, 284 }) {
        auto* pBar = m_pWnd->findChild<CTaskToolBar*>(QStringLiteral("Toolbar%1").arg(nBar));
        ASSERT_NE(pBar, nullptr) << nBar;
        EXPECT_EQ(pBar->GetToolbarId(), nBar);
        EXPECT_EQ(pBar->size(), QSize(285, 30)) << nBar;
        int nButtons = 0;
        // Buttons side by side from the left, a separator's gap between
        // groups of them.
        int nRight = 0;
        for (int32_t nId : GetShownToolbarButtons(nBar)) {
            if (nId == 0) {
                nRight += 8;
                continue;
            }
            auto* pButton = pBar->findChild<QToolButton*>(QStringLiteral("Button%1").arg(nId));
            ASSERT_NE(pButton, nullptr) << "toolbar " << nBar << " button " << nId;
            EXPECT_EQ(pButton->toolTip().toStdString(), CommandTooltip(*FindCommand(nId)));
            EXPECT_EQ(pButton->menu() != nullptr, IsSplitButton(nId)) << nId;
            // A picture of 24 x 24 and one twice as large, and no text.
            EXPECT_TRUE(pButton->text().isEmpty()) << nId;
            ASSERT_FALSE(pButton->icon().isNull()) << nId;
            EXPECT_EQ(pButton->icon().pixmap(QSize(24, 24), 1.0).size(), QSize(24, 24)) << nId;
            EXPECT_EQ(pButton->icon().pixmap(QSize(24, 24), 2.0).size(), QSize(48, 48)) << nId;
            EXPECT_EQ(pButton->iconSize(), QSize(24, 24));
            // T across (T + 12 with the drop-down) less a pixel each side.
            EXPECT_EQ(pButton->size(), QSize(IsSplitButton(nId) ? 40 : 28, 28)) << nId;
            EXPECT_EQ(pButton->pos(), QPoint(nRight + 1, 1)) << nId;
            nRight += pButton->width() + 2;
            EXPECT_LE(pButton->geometry().right(), pBar->width()) << nId << " does not fit";
            ++nButtons;
        }
        EXPECT_EQ(pBar->findChildren<QToolButton*>().size(), nButtons) << nBar;
    }
    // "Show processed Image" is taken off the navigator's toolbar.
    EXPECT_EQ(m_pWnd->findChild<QToolButton*>(QStringLiteral("Button32953")), nullptr);
    auto* pCrop = m_pWnd->findChild<QToolButton*>(QStringLiteral("Button32972"));
    ASSERT_NE(pCrop, nullptr);
    ASSERT_NE(pCrop->menu(), nullptr);
    QStringList cropItems;
    for (QAction* pAction : pCrop->menu()->actions())
        cropItems << pAction->text();
    EXPECT_EQ(cropItems, QStringList({ "Crop", "Reset" }));
    auto* pPresets = m_pWnd->findChild<QToolButton*>(QStringLiteral("Button32874"));
    ASSERT_NE(pPresets, nullptr);
    QStringList items;
    for (QAction* pAction : pPresets->menu()->actions())
        items << pAction->text();
    EXPECT_EQ(items,
        QStringList(
            { "Camera settings", "Daylight", "Cloudy", "Shade", "Tungsten", "White fluorescent light", "Flash" }));
}

TEST_F(ProcessingPane, StoredPageAndNavigatorStateComeBack)
{
    struct SCase {
        int32_t nTab;
        int32_t nPage;
    };
    for (const SCase& c : { SCase { 1, 1 }, SCase { 2, 2 }, SCase { 4, 1 }, SCase { 3, 0 } }) {
        SCOPED_TRACE(c.nTab);
        theApp.pProfile->WriteProfileInt("Settings", "Tab", c.nTab);
        theApp.pProfile->WriteProfileInt("Settings", "Tasks158", c.nTab == 4 ? 0 : 1);
        Open(false);
        EXPECT_EQ(m_pWnd->GetTabs()->currentIndex(), c.nPage);
        CTaskPanelGroup* pNavigator = m_pWnd->GetUpperPanel()->GetGroup(0);
        EXPECT_EQ(pNavigator->IsExpanded(), c.nTab != 4);
        if (c.nTab == 4) {
            EXPECT_LT(m_pWnd->GetTabs()->y(), 60);
        }

        // What the frame writes when it goes is read back the same.
        m_pWnd->GetTabs()->setCurrentIndex(2);
        m_pFrame->DestroyFrame();
        m_pFrame->AllowClose();
        m_pFrame.reset();
        m_pDoc.reset();
        EXPECT_EQ(theApp.pProfile->GetProfileInt("Settings", "Tab", -1), 2);
        EXPECT_EQ(theApp.pProfile->GetProfileInt("Settings", "Tasks158", -1), c.nTab == 4 ? 0 : 1);
    }
}

TEST_F(ProcessingPane, TheOpenGroupsOfTheThreePagesComeBack)
{
    // Nothing stored: the groups the panes open ("Microcontrast"; both of
    // "Basic"; none of "Filters"), and that is what the frame writes.
    Open(false);
    CProcessingTaskPanel* pHdr = m_pWnd->GetPanel(PROCESSING_PAGE_HDR);
    CProcessingTaskPanel* pBasic = m_pWnd->GetPanel(PROCESSING_PAGE_BASIC);
    CProcessingTaskPanel* pFilters = m_pWnd->GetPanel(PROCESSING_PAGE_FILTERS);
    ASSERT_EQ(pHdr->GetExpandedGroups(), 1u << 3);
    // The user opens "Image" and "Smoothing" (which closes "Microcontrast"),
    // closes "White Balance" and opens "Colors".
    pHdr->ExpandGroup(pHdr->GetGroup(0), true);
    pHdr->ExpandGroup(pHdr->GetGroup(5), true);
    pBasic->ExpandGroup(pBasic->GetGroup(0), false);
    pFilters->ExpandGroup(pFilters->GetGroup(4), true);
    const uint32_t nHdr = pHdr->GetExpandedGroups();
    EXPECT_EQ(nHdr, (1u << 0) | (1u << 5));
    m_pFrame->DestroyFrame();
    m_pFrame->AllowClose();
    m_pFrame.reset();
    m_pDoc.reset();
    // "Basic" is numbered by the frame id, "Filters" id + 2, "HDR" id + 4.
    EXPECT_EQ(theApp.pProfile->GetProfileInt("Settings", "Tasks155", -1), 2);
    EXPECT_EQ(theApp.pProfile->GetProfileInt("Settings", "Tasks157", -1), 1 << 4);
    EXPECT_EQ(theApp.pProfile->GetProfileInt("Settings", "Tasks159", -1), static_cast<int32_t>(nHdr));

    Open(false);
    EXPECT_EQ(m_pWnd->GetPanel(PROCESSING_PAGE_HDR)->GetExpandedGroups(), nHdr);
    EXPECT_EQ(m_pWnd->GetPanel(PROCESSING_PAGE_BASIC)->GetExpandedGroups(), 2u);
    EXPECT_EQ(m_pWnd->GetPanel(PROCESSING_PAGE_FILTERS)->GetExpandedGroups(), 1u << 4);
    EXPECT_TRUE(m_pWnd->GetPanel(PROCESSING_PAGE_FILTERS)->GetGroup(4)->IsExpanded());
}

TEST_F(ProcessingPane, CaptionCheckBoxesSwitchTasksAndNeutralGroupsShowGrey)
{
    Open(true, false);
    CProcessingTaskPanel* pHdr = m_pWnd->GetPanel(PROCESSING_PAGE_HDR);
    CTaskPanelGroup* pMicro = pHdr->GetGroup(3);
    CTaskPanelGroup* pSoftness = pHdr->GetGroup(6);
    EXPECT_EQ(pMicro->GetItemData(), 1u);
    EXPECT_EQ(pSoftness->GetItemData() & 2u, 2u);
    // One image fewer than a fusion needs: its caption is grey.
    EXPECT_EQ(pHdr->GetGroup(1)->GetItemData(), 4u);

    QTest::mouseClick(pMicro, Qt::LeftButton, Qt::NoModifier, pMicro->GetCheckBoxHitRect().center());
    EXPECT_FALSE(m_pDoc->m_taskMapping.IsEnabled(0));
    EXPECT_TRUE(m_pDoc->m_taskMapping.IsEnabled(1));
    m_pFrame->OnIdleUpdate();
    EXPECT_EQ(pMicro->GetItemData(), 2u);

    m_pDoc->EditParams<CTaskParamsSoftness>(&m_pDoc->m_taskSoftness, [](auto& p) {
        p.m_bEnabled = true;
        p.nDarkAreas = 40;
    });
    m_pFrame->OnIdleUpdate();
    EXPECT_EQ(pSoftness->GetItemData(), 1u);

    // Opening another group of the page closes the open one.
    pHdr->ExpandGroup(pSoftness, true);
    EXPECT_TRUE(pSoftness->IsExpanded());
    EXPECT_FALSE(pMicro->IsExpanded());
}

// The check boxes of the "Image" group: a click on the label toggles the
// box and the document follows; ticked, unticked and disabled boxes look
// apart on the dark panel.
TEST_F(ProcessingPane, TheImageGroupsBoxesToggleFromTheirLabelsAndShowTheirState)
{
    Open(true, false);
    m_pWnd->GetTabs()->setCurrentIndex(PROCESSING_PAGE_HDR);
    CProcessingTaskPanel* pHdr = m_pWnd->GetPanel(PROCESSING_PAGE_HDR);
    CTaskPanelGroup* pImage = pHdr->GetGroup(0);
    pHdr->ExpandGroup(pImage, true);
    m_pFrame->OnIdleUpdate();
    QTest::qWait(50);
    for (const int32_t nId : { ID_NOISE_REDUCTION_ROW, ID_CA_REDUCTION_ROW }) {
        SCOPED_TRACE(nId);
        auto* pRow = qobject_cast<CTaskCheckDlg*>(m_pWnd->FindRow(nId));
        ASSERT_NE(pRow, nullptr);
        pHdr->ensureWidgetVisible(pRow);
        QCheckBox* pBox = pRow->GetCheckBox();
        ASSERT_TRUE(pBox->isEnabled());
        const bool bBefore = pBox->isChecked();
        // The row is the box's label: a click on its left part, far from
        // the right-aligned text, toggles the box too.
        QTest::mouseClick(pBox, Qt::LeftButton, {}, QPoint(pBox->width() / 8, pBox->height() / 2));
        m_pFrame->OnIdleUpdate();
        EXPECT_NE(pBox->isChecked(), bBefore);
        const SCheckBoxLook look = MeasureCheckBox(*pBox);
        EXPECT_GE(look.nTick, 120) << "the tick hardly shows";
        EXPECT_GE(look.nBox, 60) << "the box hardly shows on the row";
        EXPECT_LT(look.nDisabledTick, look.nTick - 40) << "a disabled box looks enabled";
    }
    pHdr->grab().save(QString::fromStdString(ScreenshotPath("processing-image-group.png")));
}

// The label of the row a control of the pane sits in, as a screen reader
// should say it: the row's caption (the tint's own for the tint box), a
// check box's text; the zoom slider, without a row, by its work.
QString RowLabelOf(QWidget* pControl)
{
    if (pControl->objectName() == QLatin1String("ZoomSlider"))
        return QStringLiteral("Zoom");
    for (QWidget* p = pControl->parentWidget(); p != nullptr; p = p->parentWidget()) {
        auto* pRow = qobject_cast<CTaskPanelDlg*>(p);
        if (pRow == nullptr)
            continue;
        if (auto* pCheck = qobject_cast<QCheckBox*>(pControl))
            return pCheck->text().replace(QLatin1String("&&"), QLatin1String("&"));
        auto* pPair = qobject_cast<CTaskEditDlg2*>(pRow);
        const QLabel* pLabel = pRow->findChild<QLabel*>(
            pPair != nullptr && pControl == pPair->GetEdit(1) ? QStringLiteral("caption2") : QStringLiteral("caption"));
        return pLabel != nullptr ? pLabel->text() : QString();
    }
    return QString();
}

// Every slider, number box, list and check box of the pane carries its
// row's label for a screen reader, and nothing Tab reaches is nameless.
TEST_F(ProcessingPane, EveryControlIsNamedAfterItsRow)
{
    Open(true, false);
    const std::vector<QWidget*> controls = ValueControls(m_pWnd);
    ExpectNamedAfterTheirRows(controls, RowLabelOf);
    EXPECT_GE(controls.size(), 100u);
    // A list's interface on Linux says its chosen item as its name: the
    // HDR mode list is labelled by its row's caption.
    auto* pMode = qobject_cast<CTaskComboDlg*>(m_pWnd->FindRow(IDC_HDR_MODE));
    ASSERT_NE(pMode, nullptr);
    const auto labels = QAccessible::queryAccessibleInterface(pMode->GetCombo())->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), QStringLiteral("HDR Mode"));
    for (QWidget* pWidget : m_pWnd->findChildren<QWidget*>())
        if ((pWidget->focusPolicy() & Qt::TabFocus) != 0)
            EXPECT_FALSE(NameOf(pWidget).isEmpty())
                << pWidget->metaObject()->className() << " " << pWidget->objectName().toStdString();
}

TEST_F(ProcessingPane, ASliderDragUpdatesTheImageWhileDraggingAndUndoMovesItBack)
{
    Open();
    CTaskSliderDlg* pRow = Slider(1804);
    ASSERT_NE(pRow, nullptr);
    Reveal(PROCESSING_PAGE_HDR, pRow);
    m_starts.clear();
    const size_t nBeforeRelease = Drag(pRow, { -20, -60, -90 });
    // The drag restarted the tone mapping before the thumb was let go.
    ASSERT_GE(nBeforeRelease, 1u);
    EXPECT_EQ(m_starts.front().pTask, &m_pDoc->m_taskMapping);
    EXPECT_EQ(m_starts.front().nCode, 30);
    const int32_t nDragged = Lights(*m_pDoc);
    EXPECT_LT(nDragged, 0);
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
    ASSERT_TRUE(WaitForPass());

    m_pDoc->OnEditUndo();
    EXPECT_EQ(Lights(*m_pDoc), 0);
    m_pFrame->OnIdleUpdate();
    EXPECT_EQ(pRow->GetSlider()->GetPos(), 0);
    EXPECT_EQ(pRow->GetValue(), 0);
    ASSERT_TRUE(WaitForPass());
}

TEST_F(ProcessingPane, ATypedValueAppliesAfterHalfASecond)
{
    Open(true, false);
    CTaskSliderDlg* pRow = Slider(1900);
    ASSERT_NE(pRow, nullptr);
    Reveal(PROCESSING_PAGE_HDR, pRow);
    QLineEdit* pEdit = pRow->GetEdit();
    pEdit->setFocus();
    pEdit->selectAll();
    QTest::keyClicks(pEdit, QStringLiteral("120"));
    QTest::qWait(250);
    EXPECT_EQ(Read(*m_pDoc, m_pDoc->m_taskContrast, &CTaskParamsContrast::m_nStrength), 0);
    EXPECT_TRUE(WaitFor([&] {
        return Read(*m_pDoc, m_pDoc->m_taskContrast, &CTaskParamsContrast::m_nStrength) == 120;
    })) << Read(*m_pDoc, m_pDoc->m_taskContrast, &CTaskParamsContrast::m_nStrength);
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
}

TEST_F(ProcessingPane, RowsAreDisabledWithoutImagesAndFollowTheDocument)
{
    Open(false);
    EXPECT_FALSE(Slider(1800)->isEnabled() && Slider(1800)->GetSlider()->isEnabled());
    m_pDoc->SetSourceFiles(m_bracket);
    // The images reach the strip as when the document hands it its list.
    m_pDoc->EditParams<CTaskParamsLoad>(
        &m_pDoc->m_taskLoad, [this](CTaskParamsLoad& p) { m_pFrame->m_pStrip->SetProjectItems(p.m_items); });
    m_pDoc->EditParams<CTaskParamsMapping>(&m_pDoc->m_taskMapping, [](auto& p) { p.nStrength = 222; });
    m_pFrame->OnIdleUpdate();
    EXPECT_TRUE(Slider(1800)->GetSlider()->isEnabled());
    EXPECT_EQ(Slider(1800)->GetSlider()->GetPos(), 222);
    // A row of a page not shown keeps its value until the page is shown.
    m_pWnd->GetTabs()->setCurrentIndex(PROCESSING_PAGE_BASIC);
    m_pDoc->EditParams<CTaskParamsMapping>(&m_pDoc->m_taskMapping, [](auto& p) { p.nStrength = 50; });
    m_pFrame->OnIdleUpdate();
    EXPECT_EQ(Slider(1800)->GetSlider()->GetPos(), 222);
    m_pWnd->GetTabs()->setCurrentIndex(PROCESSING_PAGE_HDR);
    m_pFrame->OnIdleUpdate();
    EXPECT_EQ(Slider(1800)->GetSlider()->GetPos(), 50);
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

uint64_t ResultHash(const CVelantrixDoc& doc)
{
    std::unique_ptr<CAImageRGB16> p = doc.GetResultImage();
    return p != nullptr ? image_test::HashNominalRows(*p) : 0;
}

TEST_F(ProcessingPane, RandomSliderMovesDuringPassesEndAsAFreshRunOfTheFinalSettings)
{
    Open();
    // Sliders of every page whose changes reach different tasks.
    const std::vector<std::pair<int32_t, int32_t>> rows
        = { { PROCESSING_PAGE_HDR, 1800 }, { PROCESSING_PAGE_HDR, 1804 }, { PROCESSING_PAGE_HDR, 1821 },
              { PROCESSING_PAGE_HDR, 1834 }, { PROCESSING_PAGE_HDR, 1900 }, { PROCESSING_PAGE_HDR, 1906 },
              { PROCESSING_PAGE_BASIC, 1700 }, { PROCESSING_PAGE_BASIC, 1705 }, { PROCESSING_PAGE_FILTERS, 1850 },
              { PROCESSING_PAGE_FILTERS, 1880 }, { PROCESSING_PAGE_FILTERS, 1840 } };
    std::mt19937 rng(20261213u);
    int nDrags = 0, nTyped = 0, nSteps = 0;
    // Twelve moves (four of each kind with this seed), each while the pass
    // of the one before still runs.
    for (int nAction = 0; nAction < 12; ++nAction) {
        const auto& [nPage, nId] = rows[rng() % rows.size()];
        CTaskSliderDlg* pRow = Slider(nId);
        ASSERT_NE(pRow, nullptr) << nId;
        Reveal(nPage, pRow);
        CCustomSliderCtrl* pSlider = pRow->GetSlider();
        switch (rng() % 3) {
        case 0:
            Drag(pRow, { static_cast<int>(rng() % 41) - 20, static_cast<int>(rng() % 81) - 40 });
            ++nDrags;
            break;
        case 1: {
            const int32_t nValue
                = pSlider->minimum() + static_cast<int32_t>(rng() % (pSlider->maximum() - pSlider->minimum() + 1));
            pRow->GetEdit()->setFocus();
            pRow->GetEdit()->selectAll();
            QTest::keyClicks(pRow->GetEdit(), QString::number(nValue));
            QTest::qWait(600);
            ++nTyped;
            break;
        }
        default:
            pSlider->triggerAction(
                rng() % 2 == 0 ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
            QTest::qWait(350);
            ++nSteps;
            break;
        }
        m_pFrame->OnIdleUpdate();
    }
    EXPECT_GT(nDrags, 0);
    EXPECT_GT(nTyped, 0);
    EXPECT_GT(nSteps, 0);
    ASSERT_TRUE(WaitForPass()) << m_pDoc->m_tasks.GetError();
    // The rows show the settings the image was made with.
    m_pFrame->OnIdleUpdate();
    const uint64_t nResult = ResultHash(*m_pDoc);
    ASSERT_NE(nResult, 0u);

    const std::vector<CMemFileCmp> last = Records(*m_pDoc);
    CVelantrixDoc fresh;
    Prepare(fresh);
    fresh.SetSourceFiles(m_bracket);
    const std::vector<CTask*>& tasks = fresh.m_tasks.GetTasks();
    ASSERT_EQ(tasks.size(), last.size());
    for (size_t i = 1; i < tasks.size(); ++i)
        fresh.EditParams<CTaskParams>(
            tasks[i], [&](CTaskParams& record) { EXPECT_TRUE(record.LoadFromMemFile(&last[i])); });
    ASSERT_EQ(fresh.Process(), TASK_RESULT_DONE) << fresh.m_tasks.GetError();
    EXPECT_EQ(nResult, ResultHash(fresh));
}

TEST_F(ProcessingPane, PicturesOfEachPage)
{
    Open();
    const fs::path folder = fs::path(TestHomeFolder()) / ".." / "screenshots";
    fs::create_directories(folder);
    const char* names[] = { "processing-hdr.png", "processing-basic.png", "processing-filters.png" };
    // On the filters page the first group is opened to show its rows.
    for (int32_t nPage = 0; nPage < 3; ++nPage) {
        m_pWnd->GetTabs()->setCurrentIndex(nPage);
        if (nPage == PROCESSING_PAGE_FILTERS)
            m_pWnd->GetPanel(nPage)->ExpandGroup(m_pWnd->GetPanel(nPage)->GetGroup(1), true);
        m_pFrame->OnIdleUpdate();
        QTest::qWait(100);
        const QImage picture = m_pWnd->grab().toImage();
        EXPECT_EQ(picture.width(), 285);
        EXPECT_TRUE(picture.save(QString::fromStdString((folder / names[nPage]).string())));
    }
}

// A picture button of a group toolbar under the pointer, and held down:
// its light picture stays visible on the panel the look draws behind it.
TEST_F(ProcessingPane, AHoveredOrPressedGroupToolbarButtonKeepsItsPicture)
{
    Open();
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    auto* pButton = m_pWnd->findChild<QToolButton*>(QStringLiteral("Button32846"));
    ASSERT_NE(pButton, nullptr);
    ASSERT_TRUE(pButton->isVisible());
    const QImage atRest = pButton->grab().toImage();
    QTest::mouseMove(pButton, pButton->rect().center());
    ASSERT_TRUE(WaitFor([&] { return pButton->underMouse(); }));
    pButton->repaint();
    const QImage hovered = pButton->grab().toImage();
    pButton->setDown(true);
    pButton->repaint();
    const QImage pressed = pButton->grab().toImage();
    pButton->setDown(false);
    // The panel at a corner inside the frame; the picture's light ink.
    auto lightPixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y).lightness() >= 190 ? 1 : 0;
        return n;
    };
    const int nPicture = lightPixels(atRest);
    ASSERT_GT(nPicture, 10) << "the picture's light ink at rest";
    const struct {
        const char* pszState;
        const QImage& image;
    } states[] = { { "hovered", hovered }, { "pressed", pressed } };
    for (const auto& state : states) {
        EXPECT_LE(state.image.pixelColor(3, 3).lightness(), 110) << state.pszState << ": a dark panel";
        EXPECT_NEAR(lightPixels(state.image), nPicture, nPicture / 4) << state.pszState << ": the picture as it was";
    }
    QImage sheet(atRest.width() * 3, atRest.height(), QImage::Format_RGB32);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, atRest);
    painter.drawImage(atRest.width(), 0, hovered);
    painter.drawImage(atRest.width() * 2, 0, pressed);
    painter.end();
    EXPECT_TRUE(sheet.save(QString::fromStdString(ScreenshotPath("processing-button-rest-hover-pressed.png"))));
    EXPECT_TRUE(m_pWnd->grab().save(QString::fromStdString(ScreenshotPath("processing-hovered-button.png"))));
}

TEST_F(ProcessingPane, PictureOfEveryGroupToolbar)
{
    Open();
    const fs::path folder = fs::path(TestHomeFolder()) / ".." / "screenshots";
    fs::create_directories(folder);
    // Each group opened in turn, its toolbar as the user sees it, one under
    // the other.
    std::vector<QImage> bars;
    for (int32_t nPage = -1; nPage < kProcessingPageCount; ++nPage) {
        CProcessingTaskPanel* pPanel = nPage < 0 ? m_pWnd->GetUpperPanel() : m_pWnd->GetPanel(nPage);
        if (nPage >= 0)
            m_pWnd->GetTabs()->setCurrentIndex(nPage);
        for (int i = 0; i < pPanel->GetGroupCount(); ++i) {
            CTaskPanelGroup* pGroup = pPanel->GetGroup(i);
            pPanel->ExpandGroup(pGroup, true);
            m_pFrame->OnIdleUpdate();
            QTest::qWait(50);
            for (QWidget* pBar : pGroup->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^Toolbar\\d+$")))) {
                EXPECT_TRUE(pBar->isVisible()) << pBar->objectName().toStdString();
                bars.push_back(pBar->grab().toImage());
            }
        }
    }
    ASSERT_EQ(bars.size(), 16u);
    // At the screen's pixel ratio, so that a run with QT_SCALE_FACTOR=2 shows
    // the pictures for screens with more pixels.
    const qreal dpr = bars.front().devicePixelRatio();
    QImage sheet(static_cast<int>(285 * dpr), static_cast<int>((31 * 16 - 1) * dpr), QImage::Format_RGB32);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(QColor(0x20, 0x20, 0x20));
    QPainter painter(&sheet);
    for (size_t i = 0; i < bars.size(); ++i)
        painter.drawImage(0, static_cast<int>(i) * 31, bars[i]);
    painter.end();
    EXPECT_TRUE(sheet.save(QString::fromStdString((folder / "processing-toolbars.png").string())));
}

} // namespace
