// Undo and redo, and the keys that reach them, through the program's main
// window: the processing panel's boxes, a slider held while Undo comes, the
// save question after an undo, the project's name after an undone change of
// its images, and a picture named on the command line that is not there.
#include "common/ProfileStore.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/SaveFileDialogState.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/panel/CBorderTabCtrl.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "editor/ui/tests/DocLoadPaths.h"
#include "editor/ui/views/CAImageView.h"
#include "editor/ui/views/CAImageWnd.h"
#include "editor/ui/views/CThumbEditorProject.h"
#include "image/core/AppServices.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/ThumbFileOps.h"
#include "thumbs/ui/tests/RepostingKeyBridge.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Boxes answered with a set answer, their texts kept.
struct SAnsweredBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t) override
    {
        texts.push_back(strText);
        return nAnswer;
    }
    std::vector<std::string> texts;
    int32_t nAnswer = IDCANCEL;
};

template <class TParams, class TField> int32_t Read(CTask& task, TField TParams::*pField)
{
    std::lock_guard<std::recursive_mutex> lock(task.m_mutex);
    return static_cast<int32_t>(static_cast<const TParams&>(*task.m_pParams).*pField);
}

// The main window over a settings file, a bracket and a command line of the
// test's own; the application's state is put back afterwards.
class UndoInTheWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxundoXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        theApp.settings.bResetUI = false;
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        m_bSavedPreviewWarning = theApp.settings.bPreviewWarning;
        m_strSavedSaveFolder = theApp.settings.strLastSaveFolder;
        theApp.settings.bPreviewWarning = false;
        theApp.settings.strLastSaveFolder.clear();
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
        SBracketSpec spec;
        spec.nWidth = 96;
        spec.nHeight = 64;
        m_bracket = WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8);
        ASSERT_EQ(m_bracket.size(), 3u);
    }
    void TearDown() override
    {
        SetFilePromptHandler({});
        SetSaveDialogHandler(nullptr);
        theApp.recentFiles.Load(nullptr);
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.settings.bPreviewWarning = m_bSavedPreviewWarning;
        theApp.settings.strLastSaveFolder = m_strSavedSaveFolder;
        theApp.pProfile = std::move(m_pSavedProfile);
        g_app.pMessageBoxes = m_pSavedBoxes;
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    std::unique_ptr<CMainFrame> MakeFrame()
    {
        auto pFrame = std::make_unique<CMainFrame>();
        EXPECT_TRUE(pFrame->Create());
        pFrame->resize(1280, 1000);
        pFrame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pFrame.get(), kEventWaitMs));
        QApplication::setActiveWindow(pFrame.get());
        return pFrame;
    }

    // Opens these images as the command line does and runs the pass.
    CVelantrixDoc* Open(CMainFrame& frame, const std::vector<fs::path>& images)
    {
        theApp.cmdInfo.imagePaths.clear();
        for (const fs::path& p : images)
            theApp.cmdInfo.imagePaths.push_back(p.string());
        CVelantrixDoc* pDoc = frame.GetDocTemplate().OpenDocumentFile(images.front().string(), true);
        EXPECT_NE(pDoc, nullptr);
        if (pDoc != nullptr) {
            EXPECT_TRUE(WaitForPass(frame, *pDoc));
        }
        return pDoc;
    }

    static bool WaitForPass(CMainFrame& frame, CVelantrixDoc& doc)
    {
        return QTest::qWaitFor(
            [&] { return frame.GetBusyCounter().GetCount() == 0 && !doc.m_tasks.IsPassActive(); }, 120000);
    }

    static CFilesFrame* FilesFrame(CMainFrame& frame) { return dynamic_cast<CFilesFrame*>(frame.GetActiveFrame()); }

    // Shows the page and opens the group that holds the row.
    static CTaskPanelDlg* Reveal(CMainFrame& frame, int32_t nPage, int32_t nId)
    {
        CProcessingWnd* pWnd = GetProcessingWnd(FilesFrame(frame));
        if (pWnd == nullptr)
            return nullptr;
        CTaskPanelDlg* pRow = pWnd->FindRow(nId);
        if (pRow == nullptr)
            return nullptr;
        pWnd->GetTabs()->setCurrentIndex(nPage);
        CTaskPanelGroup* pGroup = pRow->GetGroupItem();
        if (!pGroup->IsExpanded())
            pWnd->GetPanel(nPage)->ExpandGroup(pGroup, true);
        pWnd->GetPanel(nPage)->ensureWidgetVisible(pRow);
        frame.OnIdleUpdate();
        QCoreApplication::processEvents();
        return pRow;
    }

    static void Focus(CMainFrame& frame, QWidget* pWidget)
    {
        QApplication::setActiveWindow(&frame);
        pWidget->setFocus(Qt::OtherFocusReason);
        // A view hands its focus on to the window it shows the image in.
        EXPECT_TRUE(WaitFor(
            [&] {
                QWidget* pFocus = QApplication::focusWidget();
                return pFocus != nullptr && (pFocus == pWidget || pWidget->isAncestorOf(pFocus));
            },
            5000));
    }

    // A key pressed where the focus is, then the window's idle update.
    static void Press(CMainFrame& frame, QWidget* pTarget, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(pTarget, key, modifiers);
        frame.OnIdleUpdate();
        QCoreApplication::processEvents();
    }

    // The name Save Image As offers now (the dialog is answered Cancel).
    static std::string OfferedImageName(CMainFrame& frame, CVelantrixDoc& doc)
    {
        if (!WaitForPass(frame, doc))
            return "(the pass did not end)";
        std::string strOffered = "(no dialog)";
        SetSaveDialogHandler([&](CSaveFileDialogState& state) {
            strOffered = fs::path(state.strFileName).filename().string();
            return false;
        });
        frame.OnIdleUpdate();
        frame.ExecuteCommand(ID_SAVE_IMAGE_AS);
        SetSaveDialogHandler(nullptr);
        return strOffered;
    }

    std::vector<std::string> TakeBoxes()
    {
        std::vector<std::string> texts;
        texts.swap(m_boxes.texts);
        return texts;
    }

    CTestQtApp m_qt;
    fs::path m_root;
    std::vector<fs::path> m_bracket;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    SAnsweredBoxes m_boxes;
    IMessageBoxes* m_pSavedBoxes = nullptr;
    bool m_bSavedPreviewWarning = true;
    std::string m_strSavedSaveFolder;
};

// Ctrl+Z and Ctrl+Y in a box of the processing panel are the project's undo
// and redo: the box makes no change of its own, the redo list stays, and
// the box shows what the project holds. A number typed and not yet sent is
// a change of its own, which the undo then takes back. The box's own redo
// key (Ctrl+Shift+Z) changes nothing either.
TEST_F(UndoInTheWindow, PanelBoxesLeaveUndoAndRedoToTheProject)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = Open(*pFrame, { m_bracket.begin(), m_bracket.end() });
    ASSERT_NE(pDoc, nullptr);

    struct SBox {
        const char* pszName;
        int32_t nPage;
        int32_t nRow;
        int nEdit; // -1: the slider row's number
        const char* pszTyped;
        int32_t nTyped; // the value it gives
        bool bUndoAtOnce; // before the typing delay is over
        std::function<int32_t()> read;
    };
    auto strength = [pDoc] { return Read(pDoc->m_taskContrast, &CTaskParamsContrast::m_nStrength); };
    auto temperature = [pDoc] { return Read(pDoc->m_taskWhiteBalance, &CTaskParamsWhiteBalance::m_nTemperature); };
    auto tint = [pDoc] { return Read(pDoc->m_taskWhiteBalance, &CTaskParamsWhiteBalance::m_nTint); };
    const SBox boxes[] = {
        { "a slider's number", PROCESSING_PAGE_HDR, 1900, -1, "120", 120, false, strength },
        { "a slider's number, undone before it was sent", PROCESSING_PAGE_HDR, 1900, -1, "45", 45, true, strength },
        // A number below the range is taken as the range's end.
        { "temperature", PROCESSING_PAGE_BASIC, IDC_TEMPERATURE_TINT, 0, "8", 2000, false, temperature },
        { "tint", PROCESSING_PAGE_BASIC, IDC_TEMPERATURE_TINT, 1, "7", 7, false, tint },
    };
    for (const SBox& box : boxes) {
        SCOPED_TRACE(box.pszName);
        CTaskPanelDlg* pRow = Reveal(*pFrame, box.nPage, box.nRow);
        ASSERT_NE(pRow, nullptr);
        QLineEdit* pEdit = box.nEdit < 0 ? static_cast<CTaskSliderDlg*>(pRow)->GetEdit()
                                         : static_cast<CTaskEditDlg2*>(pRow)->GetEdit(box.nEdit);
        const int32_t nBefore = box.read();
        ASSERT_NE(nBefore, box.nTyped);
        const size_t nEntries = pDoc->m_undo.GetCount();

        Focus(*pFrame, pEdit);
        pEdit->selectAll();
        QTest::keyClicks(pEdit, QString::fromUtf8(box.pszTyped));
        if (!box.bUndoAtOnce) {
            ASSERT_TRUE(WaitFor([&] { return box.read() == box.nTyped; }, 5000));
        }
        Press(*pFrame, pEdit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(box.read(), nBefore) << "Ctrl+Z did not undo the typed value";
        EXPECT_EQ(pDoc->m_undo.GetCount(), nEntries + 1) << "one entry, the typed value's";
        EXPECT_TRUE(pDoc->CanRedo());
        EXPECT_EQ(pEdit->text(), QString::number(nBefore));

        Press(*pFrame, pEdit, Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(box.read(), box.nTyped) << "Ctrl+Y did not redo it";
        EXPECT_FALSE(pDoc->CanRedo());
        EXPECT_EQ(pEdit->text(), QString::number(box.nTyped));
        Press(*pFrame, pEdit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(box.read(), nBefore);

        // The text box's own redo key takes nothing from the project.
        Press(*pFrame, pEdit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(box.read(), nBefore);
        EXPECT_EQ(pEdit->text(), QString::number(nBefore));
        EXPECT_TRUE(pDoc->CanRedo()) << "the redo list was lost";
        EXPECT_EQ(pDoc->m_undo.GetCount(), nEntries + 1);
        // The project's redo; the next box starts without a redo list.
        Press(*pFrame, pEdit, Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(box.read(), box.nTyped);
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    }
    pFrame->grab().save(QString::fromStdString(ScreenshotPath("undo-in-a-panel-box.png")));
}

// Space on a focused check box of the panel switches the box, not "Adjust
// to window"; Ctrl+Z there undoes the switch. Away from the panel's
// controls Space still fits the image.
TEST_F(UndoInTheWindow, SpaceOnAPanelCheckBoxSwitchesTheBox)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = Open(*pFrame, { m_bracket.begin(), m_bracket.end() });
    ASSERT_NE(pDoc, nullptr);
    CAImageBackgroundWnd* pImage = FilesFrame(*pFrame)->m_pView->GetImageWnd();
    auto align = [pDoc] { return Read(pDoc->m_taskMerge, &CTaskParamsMergeHDR::m_bAlignImages) != 0; };

    auto* pRow = qobject_cast<CTaskCheckDlg*>(Reveal(*pFrame, PROCESSING_PAGE_HDR, 1722));
    ASSERT_NE(pRow, nullptr);
    QCheckBox* pBox = pRow->GetCheckBox();
    ASSERT_TRUE(pBox->isEnabled());
    const bool bChecked = pBox->isChecked();
    const bool bAlign = align();
    const bool bFit = pImage->IsFit();
    Focus(*pFrame, pBox);
    Press(*pFrame, pBox, Qt::Key_Space);
    EXPECT_NE(pBox->isChecked(), bChecked) << "Space did not switch the box";
    EXPECT_NE(align(), bAlign);
    EXPECT_EQ(pImage->IsFit(), bFit) << "Space switched \"Adjust to window\"";
    pFrame->grab().save(QString::fromStdString(ScreenshotPath("space-on-a-panel-check-box.png")));

    Press(*pFrame, pBox, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(align(), bAlign);
    EXPECT_EQ(pBox->isChecked(), bChecked);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    Focus(*pFrame, FilesFrame(*pFrame)->m_pView);
    Press(*pFrame, FilesFrame(*pFrame)->m_pView, Qt::Key_Space);
    EXPECT_NE(pImage->IsFit(), bFit) << "Space no longer fits the image";
    EXPECT_EQ(align(), bAlign);
}

// An accessibility bridge with a listening client holds each key press and
// posts a copy of it, which Qt checks for shortcuts once more: the keys of
// the image view, of a panel's check box and of the project strip each act
// once per press. A window shortcut (the view's keys) takes its key before
// the press is sent, so the bridge never sees that press.
TEST_F(UndoInTheWindow, EachKeyActsOnceAlsoWhenABridgePostsItsPressAgain)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = Open(*pFrame, { m_bracket[0], m_bracket[1] });
    ASSERT_NE(pDoc, nullptr);
    CFilesFrame* pFiles = FilesFrame(*pFrame);
    CThumbEditorProject* pStrip = pFiles->m_pStrip;
    ASSERT_NE(pStrip, nullptr);
    CAImageBackgroundWnd* pImage = pFiles->m_pView->GetImageWnd();
    auto* pRow = qobject_cast<CTaskCheckDlg*>(Reveal(*pFrame, PROCESSING_PAGE_HDR, 1722));
    ASSERT_NE(pRow, nullptr);
    QCheckBox* pBox = pRow->GetCheckBox();
    auto align = [pDoc] { return Read(pDoc->m_taskMerge, &CTaskParamsMergeHDR::m_bAlignImages) != 0; };

    bool bBefore = false;
    size_t nPictures = 0;
    const struct {
        const char* pszCase;
        QWidget* pTarget;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool bShortcut;
        std::function<void()> prepare;
        std::function<bool()> actedOnce;
    } cases[] = {
        { "Space in the view fits the image once", pFiles->m_pView, Qt::Key_Space, {}, true,
            [&] { bBefore = pImage->IsFit(); }, [&] { return pImage->IsFit() != bBefore; } },
        { "Space on a panel check box switches it once", pBox, Qt::Key_Space, {}, false, [&] { bBefore = align(); },
            [&] { return align() != bBefore && pBox->isChecked() != bBefore; } },
        // Two switches of the box: one undo takes back the second only.
        { "Ctrl+Z in the view undoes one step", pFiles->m_pView, Qt::Key_Z, Qt::ControlModifier, true,
            [&] {
                bBefore = align();
                pBox->click();
                pBox->click();
                ASSERT_EQ(align(), bBefore);
            },
            [&] { return align() != bBefore; } },
        { "Ctrl+V in the strip adds the picture once", pStrip, Qt::Key_V, Qt::ControlModifier, false,
            [&] {
                QGuiApplication::clipboard()->setMimeData(MakeFileListData({ m_bracket[2].string() }).release());
                pStrip->SetSelectedRows({});
                nPictures = LoadPaths(*pDoc).size();
            },
            [&] { return LoadPaths(*pDoc).size() == nPictures + 1; } },
        { "Delete in the strip removes the chosen picture once", pStrip, Qt::Key_Delete, {}, false,
            [&] {
                nPictures = LoadPaths(*pDoc).size();
                pStrip->SetSelectedRows({ 0 });
            },
            [&] { return LoadPaths(*pDoc).size() == nPictures - 1; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        c.prepare();
        m_boxes.texts.clear();
        Focus(*pFrame, c.pTarget);
        {
            CRepostingKeyBridge bridge;
            QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
            if (!c.bShortcut)
                ASSERT_TRUE(WaitFor([&] { return bridge.PostedPresses() == 1; })) << "the bridge posted the press";
            QTest::qWait(50);
            EXPECT_EQ(bridge.PostedPresses(), c.bShortcut ? 0 : 1);
        }
        pFrame->OnIdleUpdate();
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.actedOnce());
        EXPECT_TRUE(m_boxes.texts.empty()) << m_boxes.texts.front();
    }
}

// Undo while a slider is held: the drag ends there and is what is undone;
// the entry before it stays an entry of its own, and letting the slider go
// brings nothing back.
TEST_F(UndoInTheWindow, UndoWhileASliderIsHeldUndoesTheDrag)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = Open(*pFrame, { m_bracket.begin(), m_bracket.end() });
    ASSERT_NE(pDoc, nullptr);
    auto lights = [pDoc] { return Read(pDoc->m_taskMapping, &CTaskParamsMapping::nLights); };
    auto* pRow = qobject_cast<CTaskSliderDlg*>(Reveal(*pFrame, PROCESSING_PAGE_HDR, 1804));
    ASSERT_NE(pRow, nullptr);
    ASSERT_EQ(lights(), 0);

    // The entry before the drag: a typed value.
    Focus(*pFrame, pRow->GetEdit());
    pRow->GetEdit()->selectAll();
    QTest::keyClicks(pRow->GetEdit(), QStringLiteral("-30"));
    ASSERT_TRUE(WaitFor([&] { return lights() == -30; }, 5000));
    pFrame->OnIdleUpdate();
    const size_t nEntries = pDoc->m_undo.GetCount();

    // The thumb is taken and moved; Undo comes while it is held.
    CCustomSliderCtrl* pSlider = pRow->GetSlider();
    const QPoint start = pSlider->GetThumbRect().center();
    QTest::mousePress(pSlider, Qt::LeftButton, Qt::NoModifier, start);
    for (int dx : { 10, 25, 40 }) {
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
            pSlider->mapToGlobal(QPointF(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pSlider, &move);
        QTest::qWait(150);
    }
    const int32_t nDragged = lights();
    ASSERT_GT(nDragged, -30) << "the drag did not reach the document";
    Press(*pFrame, pSlider, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(lights(), -30) << "the undo did not take the drag away";
    EXPECT_EQ(pDoc->m_undo.GetCount(), nEntries + 1) << "the drag is one entry";
    QTest::mouseRelease(pSlider, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 0));
    QTest::qWait(50);
    pFrame->OnIdleUpdate();
    EXPECT_EQ(lights(), -30) << "letting go brought the drag back";
    EXPECT_EQ(pRow->GetSlider()->GetPos(), -30);
    EXPECT_EQ(pDoc->m_undo.GetCount(), nEntries + 1);
    EXPECT_TRUE(pDoc->CanRedo());

    // The typed value is still an entry of its own; the drag is redone
    // after it.
    Press(*pFrame, pSlider, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(lights(), 0);
    Press(*pFrame, pSlider, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(lights(), -30);
    Press(*pFrame, pSlider, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(lights(), nDragged);
    EXPECT_EQ(pRow->GetSlider()->GetPos(), nDragged);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

// After Save, an Undo makes the project one to ask about (the file holds the
// state before it); a Redo back to the saved state asks nothing. Through
// the window's close and through New.
TEST_F(UndoInTheWindow, AnUndoAfterSaveIsAskedAboutAndARedoBackIsNot)
{
    enum class EWay { Close, New };
    for (EWay way : { EWay::Close, EWay::New }) {
        SCOPED_TRACE(way == EWay::Close ? "close" : "New");
        auto pFrame = MakeFrame();
        CVelantrixDoc* pDoc = Open(*pFrame, { m_bracket.begin(), m_bracket.end() });
        ASSERT_NE(pDoc, nullptr);
        pDoc->SetVignetteAmount(40, UNDO_MODE_CHANGE);
        const fs::path project = m_root / (way == EWay::Close ? "trip.vxh" : "walk.vxh");
        SetFilePromptHandler([&](const SFilePrompt&, std::vector<fs::path>& paths) {
            paths.push_back(project);
            return true;
        });
        pFrame->OnIdleUpdate();
        ASSERT_TRUE(pFrame->ExecuteCommand(ID_FILE_SAVE));
        SetFilePromptHandler({});
        ASSERT_TRUE(fs::is_regular_file(project));
        ASSERT_FALSE(pDoc->IsModified());
        auto leave = [&] {
            pFrame->OnIdleUpdate();
            if (way == EWay::Close)
                return pFrame->close();
            pFrame->ExecuteCommand(ID_FILE_NEW);
            return pFrame->GetDocTemplate().GetDocument() != pDoc;
        };

        QWidget* pView = FilesFrame(*pFrame)->m_pView;
        Focus(*pFrame, pView);
        Press(*pFrame, pView, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(pDoc->IsModified());
        m_boxes.nAnswer = IDCANCEL;
        EXPECT_FALSE(leave()) << "the project went";
        EXPECT_EQ(TakeBoxes(), std::vector<std::string> { "Save changes to " + project.filename().string() + "?" });
        ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc);

        Press(*pFrame, pView, Qt::Key_Y, Qt::ControlModifier);
        EXPECT_FALSE(pDoc->IsModified());
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        EXPECT_TRUE(leave());
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>()) << "the saved state was asked about";
    }
}

// Undo and redo of a change of the strip name the project, and offer the
// image's name, after the pictures the step leaves, as the change did.
TEST_F(UndoInTheWindow, UndoneStripChangesNameTheProjectAfterTheirPictures)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = Open(*pFrame, { m_bracket[0], m_bracket[1] });
    ASSERT_NE(pDoc, nullptr);
    CFilesFrame* pFiles = FilesFrame(*pFrame);
    CThumbEditorProject* pStrip = pFiles->m_pStrip;
    ASSERT_NE(pStrip, nullptr);

    struct SCommand {
        const char* pszName;
        std::function<void()> run;
    };
    const SCommand commands[] = {
        { "Add Images",
            [&] {
                SetFilePromptHandler([&](const SFilePrompt&, std::vector<fs::path>& paths) {
                    paths.push_back(m_bracket[2]);
                    return true;
                });
                pFrame->OnIdleUpdate();
                pFrame->ExecuteCommand(ID_ADD_IMAGES);
                SetFilePromptHandler({});
            } },
        { "paste",
            [&] {
                QGuiApplication::clipboard()->setMimeData(MakeFileListData({ m_bracket[2].string() }).release());
                pStrip->SetSelectedRows({});
                Focus(*pFrame, pStrip);
                Press(*pFrame, pStrip, Qt::Key_V, Qt::ControlModifier);
            } },
        { "Remove",
            [&] {
                pStrip->SetSelectedRows({ 1 });
                Focus(*pFrame, pStrip);
                Press(*pFrame, pStrip, Qt::Key_Delete);
            } },
        { "Ctrl+Del",
            [&] {
                Focus(*pFrame, pStrip);
                Press(*pFrame, pStrip, Qt::Key_Delete, Qt::ControlModifier);
            } },
    };
    for (const SCommand& command : commands) {
        SCOPED_TRACE(command.pszName);
        const std::vector<std::string> paths = LoadPaths(*pDoc);
        const std::string strTitle = pDoc->GetTitle();
        const std::string strOffered = OfferedImageName(*pFrame, *pDoc);
        ASSERT_EQ(strOffered, strTitle);

        command.run();
        ASSERT_NE(LoadPaths(*pDoc), paths) << "the command did nothing";
        const std::string strChanged = pDoc->GetTitle();
        ASSERT_NE(strChanged, strTitle);
        const bool bImagesLeft = !LoadPaths(*pDoc).empty();
        const std::string strChangedOffered = bImagesLeft ? OfferedImageName(*pFrame, *pDoc) : std::string();

        Focus(*pFrame, pFiles->m_pView);
        Press(*pFrame, pFiles->m_pView, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(LoadPaths(*pDoc), paths);
        EXPECT_EQ(pDoc->GetTitle(), strTitle);
        EXPECT_EQ(pFrame->windowTitle().toStdString(), strTitle + " - Velantrix");
        EXPECT_EQ(OfferedImageName(*pFrame, *pDoc), strOffered);

        Press(*pFrame, pFiles->m_pView, Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(pDoc->GetTitle(), strChanged);
        if (bImagesLeft) {
            EXPECT_EQ(OfferedImageName(*pFrame, *pDoc), strChangedOffered);
        }

        // Back to the pictures before, for the next command.
        Press(*pFrame, pFiles->m_pView, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(LoadPaths(*pDoc), paths);
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    }
}

// A picture named on the command line that is not there is named in a box,
// as a load error names its file; the pictures that are there open.
TEST_F(UndoInTheWindow, AMissingPictureOnTheCommandLineIsNamed)
{
    auto pFrame = MakeFrame();
    const fs::path missing = m_root / "shots" / "gone.jpg";
    const std::string strSaid = "No such file or directory\n" + missing.string();
    struct SCase {
        const char* pszName;
        std::vector<std::string> args;
        std::vector<std::string> opened;
    };
    const SCase cases[] = {
        { "alone", { missing.string() }, {} },
        { "with a picture that is there", { m_bracket[0].string(), missing.string() }, { m_bracket[0].string() } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.cmdInfo.ParseCommandLine(c.args);
        m_boxes.nAnswer = IDNO;
        CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(theApp.cmdInfo.imagePaths.front(), true);
        ASSERT_NE(pDoc, nullptr);
        const std::vector<std::string> boxes = TakeBoxes();
        EXPECT_EQ(boxes, std::vector<std::string> { strSaid });
        EXPECT_EQ(LoadPaths(*pDoc), c.opened);
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    }
}

} // namespace
