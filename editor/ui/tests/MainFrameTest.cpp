// The main window with its tab workspace, status bar, commands and layout,
// and the project template that opens projects into it.
#include "cmake/TestHome.h"
#include "common/DesktopOpen.h"
#include "common/HelpLinks.h"
#include "common/ProfileStore.h"
#include "common/ProgramFolders.h"
#include "common/ProgramLink.h"
#include "common/tests/FakeDesktopOpener.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/dialogs/PopupNotification.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/SaveFileDialogState.h"
#include "editor/app/document/TaskPresetCommands.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/views/TaskWindowStates.h"
#include "editor/ui/dialogs/CSaveFileDialog.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/panel/CBorderTabCtrl.h"
#include "editor/ui/panel/CProcessingProgress.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "editor/ui/panel/TaskPanelRows.h"
#include "editor/ui/tasks/CHSLWnd.h"
#include "editor/ui/tasks/CRGBWnd.h"
#include "editor/ui/tasks/CWhiteBalanceWnd.h"
#include "editor/ui/tests/DocLoadPaths.h"
#include "editor/ui/tests/PanelKeyboard.h"
#include "editor/ui/views/CAImageView.h"
#include "editor/ui/views/CAImageWnd.h"
#include "image/core/AppServices.h"
#include "platform/LinkSocket.h"
#include "platform/WorkerThread.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

int32_t VignetteAmount(CVelantrixDoc& doc)
{
    std::lock_guard<std::recursive_mutex> lock(doc.m_taskVignetting.m_mutex);
    return static_cast<const CTaskParamsVignetting&>(*doc.m_taskVignetting.m_pParams).m_nAmount;
}

int32_t PreviewSize(CVelantrixDoc& doc)
{
    std::lock_guard<std::recursive_mutex> lock(doc.m_taskResize.m_mutex);
    return static_cast<const CTaskParamsResize&>(*doc.m_taskResize.m_pParams).m_nSizeIndex;
}

// Boxes answered "No" (a project with images asks before it closes).
struct SNoBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t) override
    {
        texts.push_back(strText);
        return IDNO;
    }
    std::vector<std::string> texts;
};

// The texts of the popup notifications over the window, and closing them.
std::vector<std::string> PopupTextsOf(QWidget& window)
{
    std::vector<std::string> texts;
    for (auto* pPopup : window.findChildren<CPopupNotification*>())
        texts.push_back(pPopup->GetText().toStdString());
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pPopup = qobject_cast<CPopupNotification*>(pWidget); pPopup != nullptr && pPopup->parent() == nullptr)
            texts.push_back(pPopup->GetText().toStdString());
    return texts;
}

void ClosePopupsOf(QWidget& window)
{
    for (auto* pPopup : window.findChildren<CPopupNotification*>())
        delete pPopup;
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pPopup = qobject_cast<CPopupNotification*>(pWidget))
            delete pPopup;
}

// A settings file, a bracket and a clean command line of the test's own; the
// application's state is put back afterwards.
class MainFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxmainXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        theApp.settings.bResetUI = false;
        theApp.settings.SetStoredSettingsSlot(IDR_FILES_FRAME, nullptr);
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
        SBracketSpec spec;
        spec.nWidth = 240;
        spec.nHeight = 160;
        m_bracket = WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8);
        ASSERT_EQ(m_bracket.size(), 3u);
    }
    void TearDown() override
    {
        // The recent list lets go of the test's settings file.
        theApp.recentFiles.Load(nullptr);
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.settings.bResetUI = false;
        theApp.settings.SetStoredSettingsSlot(IDR_FILES_FRAME, nullptr);
        theApp.pProfile = std::move(m_pSavedProfile);
        g_app.pMessageBoxes = m_pSavedBoxes;
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    std::unique_ptr<CMainFrame> MakeFrame()
    {
        auto pFrame = std::make_unique<CMainFrame>();
        EXPECT_TRUE(pFrame->Create());
        pFrame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pFrame.get(), kEventWaitMs));
        QApplication::setActiveWindow(pFrame.get());
        return pFrame;
    }

    // Opens the bracket as start-up does with images on the command line.
    CVelantrixDoc* OpenBracket(CMainFrame& frame)
    {
        for (const fs::path& p : m_bracket)
            theApp.cmdInfo.imagePaths.push_back(p.string());
        return frame.GetDocTemplate().OpenDocumentFile(m_bracket.front().string(), true);
    }

    // Runs the window thread until the project's pass has ended.
    static bool WaitForPass(CMainFrame& frame, CVelantrixDoc& doc, int nLimitMs = 120000)
    {
        return QTest::qWaitFor(
            [&] { return frame.GetBusyCounter().GetCount() == 0 && doc.HasTaskOutput(-1); }, nLimitMs);
    }

    // Opens the bracket, runs its pass to the end and gives the project's
    // editing frame (and, in ppDoc, the project); null, with the reason,
    // when either fails.
    CFilesFrame* OpenProcessed(CMainFrame& frame, CVelantrixDoc** ppDoc = nullptr)
    {
        CVelantrixDoc* pDoc = OpenBracket(frame);
        if (pDoc == nullptr) {
            ADD_FAILURE() << "the bracket did not open";
            return nullptr;
        }
        if (!WaitForPass(frame, *pDoc)) {
            ADD_FAILURE() << "the bracket's pass did not end";
            return nullptr;
        }
        if (ppDoc != nullptr)
            *ppDoc = pDoc;
        return dynamic_cast<CFilesFrame*>(frame.GetActiveFrame());
    }

    std::vector<std::string> BracketPaths() const
    {
        return std::vector<std::string>(m_bracket.begin(), m_bracket.end());
    }

    CTestQtApp m_qt;
    fs::path m_root;
    std::vector<fs::path> m_bracket;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    SNoBoxes m_boxes;
    IMessageBoxes* m_pSavedBoxes = nullptr;
};

TEST_F(MainFrame, ImagesOpenIntoOneTabAndTheStatusBarFollowsTheirProcessing)
{
    auto pFrame = MakeFrame();
    EXPECT_EQ(pFrame->GetMenuId(), IDR_MAINFRAME);
    EXPECT_FALSE(pFrame->IsBusyIndicatorRunning());

    CVelantrixDoc* pDoc = OpenBracket(*pFrame);
    ASSERT_NE(pDoc, nullptr);
    EXPECT_TRUE(theApp.cmdInfo.imagePaths.empty()) << "the command line's images go to the first project only";
    // The project's two frames: the editing frame, then the presets frame.
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
    EXPECT_EQ(pFrame->GetTabWorkspace()->tabText(0), QStringLiteral("Untitled"));
    ASSERT_NE(pFrame->GetActiveFrame(), nullptr);
    EXPECT_EQ(pFrame->GetActiveFrame()->GetDocument(), pDoc);
    EXPECT_EQ(pFrame->GetMenuId(), IDR_FILES_FRAME) << "the editing frame's menu and keys";
    EXPECT_EQ(LoadPaths(*pDoc), BracketPaths());

    // While the pass runs the status bar shows it; afterwards it is clear.
    bool bSawProgress = false;
    bool bSawBusy = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pFrame->OnIdleUpdate();
            bSawProgress = bSawProgress || pFrame->GetProgressPane()->isVisibleTo(pFrame.get());
            bSawBusy = bSawBusy || pFrame->IsBusyIndicatorRunning();
            return pFrame->GetBusyCounter().GetCount() == 0 && pDoc->HasTaskOutput(-1);
        },
        120000));
    EXPECT_TRUE(bSawProgress);
    EXPECT_TRUE(bSawBusy) << "the pass started with the images";
    pFrame->OnIdleUpdate();
    EXPECT_FALSE(pFrame->IsBusyIndicatorRunning());
    EXPECT_FALSE(pFrame->GetProgressPane()->isVisibleTo(pFrame.get()));
    EXPECT_EQ(pFrame->GetMessagePane()->text(), QStringLiteral(" "));
    EXPECT_TRUE(pFrame->GetAction(ID_SAVE_IMAGE) != nullptr);
    EXPECT_TRUE(pFrame->GetAction(ID_EDIT_UNDO)->isEnabled()) << "adding the images is one step";

    // The next images replace the project: still one project's tabs.
    theApp.cmdInfo.imagePaths = { m_bracket[0].string(), m_bracket[1].string() };
    CVelantrixDoc* pNext = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket[0].string(), true);
    ASSERT_NE(pNext, nullptr);
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
    EXPECT_EQ(LoadPaths(*pNext).size(), 2u);
    EXPECT_EQ(m_boxes.texts.size(), 1u) << "the modified project was asked about first";
    ASSERT_TRUE(WaitForPass(*pFrame, *pNext));
}

TEST_F(MainFrame, TheBusyIndicatorFollowsTheCountOfBusyWorkers)
{
    auto pFrame = MakeFrame();
    pFrame->OnThumbBusy(true);
    pFrame->OnThumbBusy(true);
    pFrame->OnThumbBusy(false);
    EXPECT_TRUE(pFrame->IsBusyIndicatorRunning());
    pFrame->OnThumbBusy(false);
    EXPECT_FALSE(pFrame->IsBusyIndicatorRunning());
    pFrame->OnThumbBusy(false);
    pFrame->OnThumbBusy(true);
    EXPECT_TRUE(pFrame->IsBusyIndicatorRunning()) << "an extra end must not keep the indicator off";
    // Posted from a worker thread, as the processing thread does.
    std::thread([&] { pFrame->GetMessageTarget()->PostMessage(WM_THUMB_BUSY, 0, 0); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pFrame->IsBusyIndicatorRunning(); }, kEventWaitMs));
    // The update check posts to the application, which hands it on.
    ASSERT_TRUE(theApp.pfnMainWindowMessage);
    theApp.pfnMainWindowMessage(SPostedMessage { WM_THUMB_BUSY, 1, 0, {} });
    EXPECT_TRUE(pFrame->IsBusyIndicatorRunning());
    pFrame.reset();
    EXPECT_FALSE(theApp.pfnMainWindowMessage) << "no message reaches a window that is gone";
}

TEST_F(MainFrame, F11SwitchesFullScreenAndBackToTheFormerPlaceAndBars)
{
    auto pFrame = MakeFrame();
    ASSERT_NE(OpenBracket(*pFrame), nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pFrame->GetDocTemplate().GetDocument()));
    // A normal window at a place of its own: a first start opens maximised,
    // and a platform may keep a maximised window where it is.
    pFrame->showNormal();
    const QRect before(40, 50, 900, 640);
    pFrame->setGeometry(before);
    ASSERT_TRUE(WaitFor([&] { return pFrame->geometry() == before; })) << "the window server placed it";
    QDockWidget* pSource = pFrame->GetActiveFrame()->FindPane(ID_PANE_SOURCE_IMAGES);
    ASSERT_NE(pSource, nullptr);
    ASSERT_TRUE(pSource->isVisible());

    QTest::keyClick(pFrame.get(), Qt::Key_F11);
    EXPECT_TRUE(pFrame->IsFullScreen());
    EXPECT_FALSE(pFrame->menuBar()->isVisible());
    EXPECT_FALSE(pFrame->statusBar()->isVisible());
    EXPECT_FALSE(pFrame->GetStandardToolBar()->isVisible());
    EXPECT_FALSE(pSource->isVisible()) << "the image strip leaves the screen to the image";
    pFrame->OnIdleUpdate();
    EXPECT_TRUE(pFrame->GetAction(ID_FULL_SCREEN)->isChecked());

    QTest::keyClick(pFrame.get(), Qt::Key_F11);
    EXPECT_FALSE(pFrame->IsFullScreen());
    EXPECT_TRUE(WaitFor([&] { return pFrame->geometry() == before; })) << "back where it was";
    EXPECT_TRUE(pFrame->menuBar()->isVisible());
    EXPECT_TRUE(pFrame->statusBar()->isVisible());
    EXPECT_TRUE(pFrame->GetStandardToolBar()->isVisible());
    EXPECT_TRUE(pSource->isVisible());
}

TEST_F(MainFrame, TheWindowLayoutSurvivesARestart)
{
    {
        auto pFrame = MakeFrame();
        pFrame->setGeometry(60, 70, 910, 630);
        pFrame->addToolBar(Qt::LeftToolBarArea, pFrame->GetStandardToolBar());
        ASSERT_TRUE(WaitFor([&] { return pFrame->geometry() == QRect(60, 70, 910, 630); }));
        EXPECT_TRUE(pFrame->close());
    }
    {
        auto pFrame = MakeFrame();
        EXPECT_EQ(pFrame->size(), QSize(910, 630));
        EXPECT_EQ(pFrame->toolBarArea(pFrame->GetStandardToolBar()), Qt::LeftToolBarArea);
        // A configuration that asked for the default bars.
        theApp.settings.bResetUI = true;
    }
    {
        auto pFrame = MakeFrame();
        EXPECT_EQ(pFrame->size(), QSize(910, 630)) << "the placement stays";
        EXPECT_EQ(pFrame->toolBarArea(pFrame->GetStandardToolBar()), Qt::TopToolBarArea);
        EXPECT_FALSE(theApp.settings.bResetUI) << "once";
    }
}

TEST_F(MainFrame, AFirstStartOpensMaximisedOverMostOfTheScreen)
{
    // The fixture's settings hold no placement yet.
    QRect available;
    {
        auto pFrame = MakeFrame();
        ASSERT_NE(pFrame->screen(), nullptr);
        available = pFrame->screen()->availableGeometry();
        EXPECT_TRUE(pFrame->windowState().testFlag(Qt::WindowMaximized));
        // Maximised by a window manager, or without one at the normal
        // geometry, which fills most of the screen too.
        const QRect shown = pFrame->geometry();
        EXPECT_TRUE(available.contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        EXPECT_GE(shown.width() * 100, available.width() * 85) << shown.width() << " of " << available.width();
        EXPECT_GE(shown.height() * 100, available.height() * 85) << shown.height() << " of " << available.height();
        EXPECT_TRUE(pFrame->close());
    }
    {
        auto pFrame = MakeFrame();
        EXPECT_TRUE(pFrame->windowState().testFlag(Qt::WindowMaximized)) << "the saved placement: maximised";
        // The user makes it a smaller window; that is what the next start shows.
        pFrame->showNormal();
        const QRect smaller(available.left() + 60, available.top() + 70, 910, 630);
        pFrame->setGeometry(smaller);
        ASSERT_TRUE(WaitFor([&] { return pFrame->geometry() == smaller; }));
        EXPECT_TRUE(pFrame->close());
    }
    {
        auto pFrame = MakeFrame();
        EXPECT_FALSE(pFrame->windowState().testFlag(Qt::WindowMaximized));
        EXPECT_EQ(pFrame->size(), QSize(910, 630));
    }
}

TEST_F(MainFrame, TheEditingFrameNeverClosesByItself)
{
    auto pFrame = MakeFrame();
    ASSERT_NE(OpenBracket(*pFrame), nullptr);
    CEditorFrame* pEditing = pFrame->GetActiveFrame();
    ASSERT_NE(pEditing, nullptr);
    QTest::keyClick(pFrame.get(), Qt::Key_F4, Qt::ControlModifier);
    QTest::keyClick(pEditing, Qt::Key_F4, Qt::ControlModifier);
    EXPECT_FALSE(pEditing->close());
    QTest::qWait(10);
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
    EXPECT_EQ(pFrame->GetActiveFrame(), pEditing);
    ASSERT_TRUE(WaitForPass(*pFrame, *pFrame->GetDocTemplate().GetDocument()));
}

TEST_F(MainFrame, TheCommandLineOpensAProjectOrStartsOneWithItsImages)
{
    // A project with the first image and a vignette.
    const fs::path project = m_root / "trip.vxh";
    {
        CVelantrixDoc doc;
        doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
        ASSERT_TRUE(doc.OnNewDocument());
        doc.SetSourceFiles({ m_bracket[0] });
        doc.SetVignetteAmount(40, UNDO_MODE_CHANGE);
        ASSERT_TRUE(doc.OnSaveDocument(project));
    }
    auto pFrame = MakeFrame();
    CEditorDocTemplate& docs = pFrame->GetDocTemplate();
    auto merge = [](CVelantrixDoc& doc) {
        std::lock_guard<std::recursive_mutex> lock(doc.m_taskMerge.m_mutex);
        return static_cast<const CTaskParamsMergeHDR&>(*doc.m_taskMerge.m_pParams).m_bAlignImages;
    };

    // The project alone opens as the project.
    theApp.cmdInfo.ParseCommandLine(std::vector<std::string> { project.string() });
    CVelantrixDoc* pDoc = docs.OpenDocumentFile(theApp.cmdInfo.strProjectPath, true);
    ASSERT_NE(pDoc, nullptr);
    EXPECT_EQ(pDoc->GetPathName(), project.string());
    EXPECT_EQ(LoadPaths(*pDoc), std::vector<std::string> { m_bracket[0].string() });
    EXPECT_EQ(VignetteAmount(*pDoc), 40);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    // With images the project file is not opened: a new project with them.
    theApp.cmdInfo.ParseCommandLine(std::vector<std::string> { project.string(), m_bracket[1].string() });
    pDoc = docs.OpenDocumentFile(theApp.cmdInfo.imagePaths.front(), true);
    ASSERT_NE(pDoc, nullptr);
    EXPECT_EQ(pDoc->GetPathName(), "");
    EXPECT_EQ(LoadPaths(*pDoc), std::vector<std::string> { m_bracket[1].string() });
    EXPECT_EQ(VignetteAmount(*pDoc), 0);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    // "-lr": the images, the project's settings and the options as one step,
    // for the first project only.
    theApp.cmdInfo.ParseCommandLine(std::vector<std::string> { "-lr", "-al", project.string(), m_bracket[2].string() });
    pDoc = docs.OpenDocumentFile(theApp.cmdInfo.imagePaths.front(), true);
    ASSERT_NE(pDoc, nullptr);
    EXPECT_EQ(LoadPaths(*pDoc), std::vector<std::string> { m_bracket[2].string() });
    EXPECT_EQ(VignetteAmount(*pDoc), 40);
    EXPECT_TRUE(merge(*pDoc));
    pDoc->OnEditUndo();
    EXPECT_FALSE(merge(*pDoc)) << "the options are the newest step";
    EXPECT_EQ(VignetteAmount(*pDoc), 40);
    EXPECT_FALSE(theApp.cmdInfo.bHandBack);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    theApp.cmdInfo.imagePaths = { m_bracket[2].string() };
    theApp.cmdInfo.bAlign = true;
    pDoc = docs.OpenDocumentFile(m_bracket[2].string(), true);
    ASSERT_NE(pDoc, nullptr);
    EXPECT_EQ(merge(*pDoc), theApp.settings.bDefaultAlignImages) << "the options applied once";
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

// A load that fails leaves nothing of the project before it: after "Open
// Images" over an open project, the view is the empty view (as a new window
// draws it) and the error is shown. A new project whose only image failed
// and that nobody edited closes without a question; once edited it asks.
TEST_F(MainFrame, AFailedLoadShowsTheEmptyViewAndTheError)
{
    const fs::path notImage = m_root / "notes.jpg";
    std::ofstream(notImage) << "These are notes, not a picture.\n";
    const fs::path truncated = m_root / "cut.jpg";
    {
        std::ifstream in(m_bracket[0], std::ios::binary);
        std::vector<char> bytes(900);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(truncated, std::ios::binary).write(bytes.data(), in.gcount());
    }
    auto pFrame = MakeFrame();
    CEditorDocTemplate& docs = pFrame->GetDocTemplate();
    auto passEnded = [&](CVelantrixDoc& doc) {
        return QTest::qWaitFor(
            [&] { return !doc.m_tasks.IsPassActive() && pFrame->GetBusyCounter().GetCount() == 0; }, 120000);
    };
    for (const fs::path& bad : { notImage, truncated }) {
        SCOPED_TRACE(bad.filename().string());
        ClosePopupsOf(*pFrame);
        CVelantrixDoc* pDoc = OpenBracket(*pFrame);
        ASSERT_NE(pDoc, nullptr);
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        auto* pFiles = dynamic_cast<CFilesFrame*>(pFrame->GetActiveFrame());
        ASSERT_NE(pFiles, nullptr);
        CAImageBackgroundWnd* pWnd = pFiles->m_pView->GetImageWnd();
        CAImageBackgroundWnd empty;
        empty.resize(pWnd->size());
        ASSERT_FALSE(pWnd->grab().toImage() == empty.grab().toImage()) << "the bracket is not shown";

        // "Open Images" with the bad file in place of the bracket.
        SetFilePromptHandler([&](const SFilePrompt&, std::vector<fs::path>& paths) {
            paths.push_back(bad);
            return true;
        });
        pFrame->OnIdleUpdate();
        ASSERT_TRUE(pFrame->ExecuteCommand(ID_OPEN_IMAGES));
        SetFilePromptHandler({});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return LoadPaths(*pDoc) == std::vector<std::string> { bad.string() }; }, kEventWaitMs));
        ASSERT_TRUE(passEnded(*pDoc));
        QCoreApplication::processEvents();
        const CAImage* pShown = pWnd->GetImage();
        EXPECT_TRUE(pShown == nullptr || pShown->IsEmpty());
        EXPECT_TRUE(pWnd->grab().toImage() == empty.grab().toImage()) << "a picture of the bracket is still shown";
        const auto namesBad = [&] {
            for (const std::string& strText : PopupTextsOf(*pFrame))
                if (strText.find(bad.string()) != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(WaitFor(namesBad, kEventWaitMs)) << "no popup names the file";
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("failed-load-" + bad.stem().string() + ".png")));

        // A new project of the bad file alone holds nothing to keep: the
        // next project comes without a question.
        theApp.cmdInfo.ParseCommandLine(std::vector<std::string> { bad.string() });
        pDoc = docs.OpenDocumentFile(theApp.cmdInfo.imagePaths.front(), true);
        ASSERT_NE(pDoc, nullptr);
        ASSERT_TRUE(passEnded(*pDoc));
        m_boxes.texts.clear();
        ASSERT_TRUE(pFrame->ExecuteCommand(ID_FILE_NEW));
        EXPECT_EQ(m_boxes.texts, std::vector<std::string>());
    }

    // Edited after the failure: the project asks before it goes.
    theApp.cmdInfo.ParseCommandLine(std::vector<std::string> { notImage.string() });
    CVelantrixDoc* pDoc = docs.OpenDocumentFile(theApp.cmdInfo.imagePaths.front(), true);
    ASSERT_NE(pDoc, nullptr);
    ASSERT_TRUE(passEnded(*pDoc));
    pDoc->SetVignetteAmount(40, UNDO_MODE_CHANGE);
    ASSERT_TRUE(passEnded(*pDoc));
    m_boxes.texts.clear();
    ASSERT_TRUE(pFrame->ExecuteCommand(ID_FILE_NEW));
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0].rfind("Save changes to ", 0), 0u) << m_boxes.texts[0];
}

// A bracket with pictures the load cannot read, opened as the command line
// opens it: the raw file the decoder fails on first, in the middle and last;
// a JPEG cut short; an empty file; two at once. The popup names every file
// that could not be read; the image window and the navigator show no
// picture; Save, Save As and Copy to clipboard are disabled, and asked for
// all the same they refuse with the reason: no save dialog, no file beside
// the pictures, nothing on the clipboard. A bracket that loads brings them
// back.
TEST_F(MainFrame, ABracketWithAPictureTheLoadRefusesShowsAndWritesNoResult)
{
    const fs::path badFolder = m_root / "bad";
    fs::create_directories(badFolder);
    const fs::path raw = badFolder / "bad.3fr";
    fs::copy_file(fs::path(TestSourceFolder()) / "image/tests/data/raw-decoder-abort.3fr", raw);
    const fs::path empty = badFolder / "empty.jpg";
    std::ofstream(empty).close();
    const fs::path cut = badFolder / "cut.jpg";
    {
        std::ifstream in(m_bracket[1], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct SCase {
        const char* pszName;
        std::vector<fs::path> pictures;
        std::vector<fs::path> refused;
    };
    const SCase cases[] = {
        { "raw-first", { raw, m_bracket[1], m_bracket[2] }, { raw } },
        { "raw-middle", { m_bracket[0], raw, m_bracket[2] }, { raw } },
        { "raw-last", { m_bracket[0], m_bracket[1], raw }, { raw } },
        { "cut-jpeg", { m_bracket[0], cut, m_bracket[2] }, { cut } },
        { "empty-file", { empty, m_bracket[1], m_bracket[2] }, { empty } },
        { "two-at-once", { cut, m_bracket[1], empty }, { cut, empty } },
    };
    // The files in the folders of the pictures, where a save would land.
    auto filesBeside = [&] {
        std::set<fs::path> files;
        for (const fs::path& folder : { badFolder, m_bracket[0].parent_path() })
            for (const auto& entry : fs::directory_iterator(folder))
                files.insert(entry.path());
        return files;
    };
    int nDialogs = 0;
    SetSaveDialogHandler([&](CSaveFileDialogState& state) {
        ++nDialogs;
        state.chosenPath = state.initialFolder / state.strFileName;
        return true;
    });
    auto pFrame = MakeFrame();
    CEditorDocTemplate& docs = pFrame->GetDocTemplate();
    const QString strOnClipboard = QStringLiteral("held by another program");

    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ClosePopupsOf(*pFrame);
        const std::set<fs::path> before = filesBeside();
        for (const fs::path& path : c.pictures)
            theApp.cmdInfo.imagePaths.push_back(path.string());
        CVelantrixDoc* pDoc = docs.OpenDocumentFile(c.pictures.front().string(), true);
        ASSERT_NE(pDoc, nullptr);
        pDoc->m_pfnAskFullView = [](bool& bDontAskAgain) {
            bDontAskAgain = false;
            return static_cast<int32_t>(IDNO);
        };
        auto named = [&](const std::string& strText) {
            for (const fs::path& path : c.refused)
                if (strText.find(path.string()) == std::string::npos)
                    return false;
            return true;
        };
        const auto popupNamesAll = [&] {
            for (const std::string& strText : PopupTextsOf(*pFrame))
                if (named(strText))
                    return true;
            return false;
        };
        ASSERT_TRUE(WaitFor(popupNamesAll, 120000)) << "no popup names every refused file";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !pDoc->m_tasks.IsPassActive() && pFrame->GetBusyCounter().GetCount() == 0; }, 120000));
        QCoreApplication::processEvents();
        pFrame->OnIdleUpdate();

        auto* pFiles = dynamic_cast<CFilesFrame*>(pFrame->GetActiveFrame());
        ASSERT_NE(pFiles, nullptr);
        for (CAImageScrollWnd* pWnd : { static_cast<CAImageScrollWnd*>(pFiles->m_pView->GetImageWnd()),
                 static_cast<CAImageScrollWnd*>(pFiles->m_pNavigator) }) {
            ASSERT_NE(pWnd, nullptr);
            const CAImage* pShown = pWnd->GetImage();
            EXPECT_TRUE(pShown == nullptr || pShown->IsEmpty()) << "a source is shown as the result";
        }
        CAImageBackgroundWnd emptyView;
        emptyView.resize(pFiles->m_pView->GetImageWnd()->size());
        EXPECT_TRUE(pFiles->m_pView->GetImageWnd()->grab().toImage() == emptyView.grab().toImage())
            << "the image window draws a picture";
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("refused-load-" + std::string(c.pszName) + ".png")));

        QApplication::clipboard()->setText(strOnClipboard);
        for (int32_t nId : { ID_SAVE_IMAGE, ID_SAVE_IMAGE_AS, ID_COPY_TO_CLIPBOARD }) {
            SCOPED_TRACE(nId);
            ASSERT_NE(pFrame->GetAction(nId), nullptr);
            EXPECT_FALSE(pFrame->GetAction(nId)->isEnabled());
            EXPECT_FALSE(pFrame->ExecuteCommand(nId));
            // Asked for before the window took its state in: refused, and
            // the reason names every file.
            m_boxes.texts.clear();
            EXPECT_TRUE(pFiles->m_pView->OnCommand(nId));
            ASSERT_EQ(m_boxes.texts.size(), 1u);
            EXPECT_EQ(m_boxes.texts[0].rfind("There is no processed image.\n", 0), 0u) << m_boxes.texts[0];
            EXPECT_TRUE(named(m_boxes.texts[0])) << m_boxes.texts[0];
        }
        EXPECT_EQ(nDialogs, 0) << "a save of no result was offered";
        EXPECT_EQ(filesBeside(), before) << "a file was written";
        EXPECT_EQ(QApplication::clipboard()->text(), strOnClipboard) << "a picture went to the clipboard";
    }

    // A bracket that loads: the result is there to save and copy again.
    m_boxes.texts.clear();
    CVelantrixDoc* pDoc = OpenBracket(*pFrame);
    ASSERT_NE(pDoc, nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    pFrame->OnIdleUpdate();
    for (int32_t nId : { ID_SAVE_IMAGE, ID_SAVE_IMAGE_AS, ID_COPY_TO_CLIPBOARD })
        EXPECT_TRUE(pFrame->GetAction(nId)->isEnabled()) << nId;
    SetSaveDialogHandler(nullptr);
}

// The defaults file named by the settings has gone: New, an open from the
// command line and a hand-over start from the built-in settings without a
// word. A damaged one is reported once, not at every new project.
TEST_F(MainFrame, NewProjectsWithoutTheDefaultsFileStartSilently)
{
    const std::string strSavedPreset = theApp.settings.strDefaultPreset;
    theApp.settings.strDefaultPreset = (m_root / "gone" / "Defaults.vxh").string();
    auto pFrame = MakeFrame();
    CEditorDocTemplate& docs = pFrame->GetDocTemplate();
    // What was shown besides the question about the open project.
    auto reports = [this] {
        std::vector<std::string> texts;
        for (const std::string& strText : m_boxes.texts)
            if (strText.rfind("Save changes", 0) != 0)
                texts.push_back(strText);
        return texts;
    };

    ASSERT_TRUE(pFrame->ExecuteCommand(ID_FILE_NEW));
    ASSERT_NE(docs.GetDocument(), nullptr);
    EXPECT_EQ(VignetteAmount(*docs.GetDocument()), 0);
    theApp.cmdInfo.ParseCommandLine(std::vector<std::string> { m_bracket[0].string() });
    ASSERT_NE(docs.OpenDocumentFile(theApp.cmdInfo.imagePaths.front(), true), nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *docs.GetDocument()));
    theApp.cmdInfo.ParseCommandLine(std::vector<std::string> { "-lr", m_bracket[1].string() });
    CVelantrixDoc* pHandedOver = docs.OpenDocumentFile(theApp.cmdInfo.imagePaths.front(), true);
    ASSERT_NE(pHandedOver, nullptr);
    EXPECT_EQ(LoadPaths(*pHandedOver), std::vector<std::string> { m_bracket[1].string() });
    ASSERT_TRUE(WaitForPass(*pFrame, *pHandedOver));
    EXPECT_EQ(reports(), std::vector<std::string>());

    // A damaged file: reported at the first new project only.
    const fs::path damaged = m_root / "Damaged.vxh";
    std::ofstream(damaged, std::ios::binary) << "not a project";
    theApp.settings.strDefaultPreset = damaged.string();
    m_boxes.texts.clear();
    ASSERT_TRUE(pFrame->ExecuteCommand(ID_FILE_NEW));
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].rfind("Failed to open document.", 0), 0u) << reports()[0];
    ASSERT_TRUE(pFrame->ExecuteCommand(ID_FILE_NEW));
    ASSERT_NE(docs.GetDocument(), nullptr);
    EXPECT_EQ(reports().size(), 1u);
    theApp.settings.strDefaultPreset = strSavedPreset;
}

// The group toolbar buttons of the processing pane of the open project,
// pressed with the mouse after the idle update gave them their state.
struct SPaneButtons {
    CFilesFrame* pFiles;
    CProcessingWnd* pWnd;

    void Idle() const
    {
        QCoreApplication::processEvents();
        pFiles->OnIdleUpdate();
    }
    QToolButton* Button(int32_t nId) const
    {
        return pWnd->findChild<QToolButton*>(QStringLiteral("Button%1").arg(nId));
    }
    bool IsEnabled(int32_t nId) const
    {
        Idle();
        return Button(nId)->isEnabled();
    }
    void Press(int32_t nId) const
    {
        Idle();
        QTest::mouseClick(Button(nId), Qt::LeftButton);
    }
    void ShowGroup(int32_t nPage, int nGroup) const
    {
        pWnd->GetTabs()->setCurrentIndex(nPage);
        CTaskPanelGroup* pGroup = pWnd->GetPanel(nPage)->GetGroup(nGroup);
        if (!pGroup->IsExpanded())
            pWnd->GetPanel(nPage)->ExpandGroup(pGroup, true);
        Idle();
    }
};

CRGBArray CurveOf(CVelantrixDoc& doc, int32_t nChannel)
{
    return GetColorTaskWindows(doc).curves[static_cast<size_t>(nChannel)];
}

CControlPointsArray HueCurve(CVelantrixDoc& doc)
{
    CControlPointsArray points;
    doc.EditParams<CTaskParamsHSL>(&doc.m_taskHsl, [&](const CTaskParamsHSL& p) { points = p.m_ptsHue; });
    return points;
}

TEST_F(MainFrame, CurvePointButtonsActOnTheSelectedTabsCurveAsOneUndoStepEach)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = nullptr;
    auto* pFiles = OpenProcessed(*pFrame, &pDoc);
    ASSERT_NE(pFiles, nullptr);
    const SPaneButtons pane { pFiles, GetProcessingWnd(pFiles) };
    ASSERT_NE(pane.pWnd, nullptr);

    // The red channel's tab is selected; the other curves stay as they are.
    pane.ShowGroup(PROCESSING_PAGE_FILTERS, 0);
    pane.pWnd->GetCurveTabs()->setCurrentIndex(1);
    const CRGBArray bent = { { 0.0f, 0.0f }, { 0.3f, 0.6f }, { 1.0f, 1.0f } };
    pDoc->SetRgbCurve(bent, 1, false, 1);
    pDoc->SetChannelGamma(150, 1, 1);
    pane.Idle();
    CRGBWnd* pRed = pane.pWnd->GetCurveWnd(1);
    ASSERT_EQ(pRed->GetEditor().GetPoints().size(), 3u);
    ASSERT_EQ(pRed->GetEditor().GetGamma(), 150);
    pRed->GetEditor().Select(2);
    size_t nUndo = pDoc->m_undo.GetCount();

    // "Set neutral position of selected point".
    pane.Press(33111);
    ASSERT_EQ(CurveOf(*pDoc, 1).size(), 3u);
    EXPECT_FLOAT_EQ(CurveOf(*pDoc, 1)[1].y, 0.3f);
    EXPECT_EQ(pDoc->m_undo.GetCount(), ++nUndo);
    EXPECT_EQ(CurveOf(*pDoc, 0).size(), 2u);
    // "Remove selected points".
    pane.Press(33112);
    EXPECT_EQ(CurveOf(*pDoc, 1).size(), 2u);
    EXPECT_EQ(pDoc->m_undo.GetCount(), ++nUndo);

    // "Remove all points": the straight line, gamma shown 100, one step
    // that undo takes back whole.
    pDoc->SetRgbCurve(bent, 1, false, 1);
    pane.Idle();
    nUndo = pDoc->m_undo.GetCount();
    pane.Press(33113);
    EXPECT_EQ(pRed->GetEditor().GetGamma(), 100);
    const CRGBArray cleared = CurveOf(*pDoc, 1);
    ASSERT_EQ(cleared.size(), 2u);
    EXPECT_FLOAT_EQ(cleared[0].y, 0.0f);
    EXPECT_FLOAT_EQ(cleared[1].y, 1.0f);
    EXPECT_EQ(pDoc->m_undo.GetCount(), nUndo + 1);
    pDoc->OnEditUndo();
    EXPECT_EQ(CurveOf(*pDoc, 1).size(), 3u);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    // The colours group, hue tab: without points the buttons are off.
    pane.ShowGroup(PROCESSING_PAGE_FILTERS, 4);
    auto* pHslTabs = pane.pWnd->findChild<CBorderTabCtrl*>(QStringLiteral("Window%1").arg(IDC_HSL_TABS));
    ASSERT_NE(pHslTabs, nullptr);
    pHslTabs->setCurrentIndex(2);
    ASSERT_TRUE(HueCurve(*pDoc).empty());
    for (int32_t nId = 33121; nId <= 33125; ++nId)
        EXPECT_FALSE(pane.IsEnabled(nId)) << nId;
    pDoc->SetHslCurve(CControlPointsArray { { 0.2f, 0.5f }, { 0.6f, 0.5f } }, 0, false, 1);
    for (int32_t nId = 33121; nId <= 33125; ++nId)
        EXPECT_TRUE(pane.IsEnabled(nId)) << nId;
    nUndo = pDoc->m_undo.GetCount();
    // Up and down move every point when none is selected.
    pane.Press(33121);
    ASSERT_EQ(HueCurve(*pDoc).size(), 2u);
    EXPECT_NEAR(HueCurve(*pDoc)[0].y, 0.6f, 1e-6f);
    EXPECT_NEAR(HueCurve(*pDoc)[1].y, 0.6f, 1e-6f);
    EXPECT_EQ(pDoc->m_undo.GetCount(), ++nUndo);
    pane.Press(33122);
    pane.Press(33122);
    EXPECT_NEAR(HueCurve(*pDoc)[0].y, 0.4f, 1e-6f);
    nUndo += 2;
    EXPECT_EQ(pDoc->m_undo.GetCount(), nUndo);
    // "Move the selected point to neutral position".
    pane.Press(33123);
    EXPECT_NEAR(HueCurve(*pDoc)[1].y, 0.5f, 1e-6f);
    EXPECT_EQ(pDoc->m_undo.GetCount(), ++nUndo);
    // "Remove all points": one step, and the buttons go off again.
    pane.Press(33125);
    EXPECT_TRUE(HueCurve(*pDoc).empty());
    EXPECT_EQ(pDoc->m_undo.GetCount(), ++nUndo);
    EXPECT_FALSE(pane.IsEnabled(33125));
    pDoc->OnEditUndo();
    EXPECT_EQ(HueCurve(*pDoc).size(), 2u);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

TEST_F(MainFrame, TheLightsButtonSwitchesWhichPairTheWhiteBalanceWindowEdits)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = nullptr;
    auto* pFiles = OpenProcessed(*pFrame, &pDoc);
    ASSERT_NE(pFiles, nullptr);
    const SPaneButtons pane { pFiles, GetProcessingWnd(pFiles) };
    ASSERT_NE(pane.pWnd, nullptr);
    pane.ShowGroup(PROCESSING_PAGE_BASIC, 0);
    CWhiteBalanceWnd* pWb = pane.pWnd->GetWhiteBalanceWnd();
    ASSERT_NE(pWb, nullptr);
    ASSERT_TRUE(pane.IsEnabled(ID_WB_LIGHTS));

    // For each slot: the button's check, then a click on the plane moves
    // that slot's pair only.
    struct SCase {
        int32_t nSlot;
        QPoint click;
    };
    for (const SCase& c : { SCase { 1, QPoint(40, 20) }, SCase { 0, QPoint(pWb->width() - 40, pWb->height() - 20) } }) {
        pane.Press(ID_WB_LIGHTS);
        EXPECT_EQ(pWb->GetEdited(), c.nSlot);
        EXPECT_EQ(pane.pWnd->GetContext().nWhiteBalanceSlot, c.nSlot);
        pane.Idle();
        EXPECT_EQ(pane.Button(ID_WB_LIGHTS)->isChecked(), c.nSlot == 1);
        const SWhiteBalanceValues before = GetColorTaskWindows(*pDoc).whiteBalance;
        QTest::mouseClick(pWb, Qt::LeftButton, Qt::NoModifier, c.click);
        const SWhiteBalanceValues after = GetColorTaskWindows(*pDoc).whiteBalance;
        const int32_t nOther = 1 - c.nSlot;
        EXPECT_NE(after.nTemperature[c.nSlot], before.nTemperature[c.nSlot]);
        EXPECT_NE(after.nTint[c.nSlot], before.nTint[c.nSlot]);
        EXPECT_EQ(after.nTemperature[nOther], before.nTemperature[nOther]);
        EXPECT_EQ(after.nTint[nOther], before.nTint[nOther]);
    }
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

// The pass a command started has ended and the window thread has seen it.
bool WaitForRestart(CMainFrame& frame, CVelantrixDoc& doc)
{
    return QTest::qWaitFor(
        [&] {
            CWorkerThread* pThread = doc.m_tasks.GetProcessingThread();
            return (pThread == nullptr || pThread->HasEnded()) && frame.GetBusyCounter().GetCount() == 0
                && doc.HasTaskOutput(-1);
        },
        120000);
}

// What the project view shows, once the window thread has drawn it.
QImage ViewPicture(CFilesFrame& files)
{
    QCoreApplication::processEvents();
    return files.m_pView->grab().toImage();
}

TEST_F(MainFrame, ToolbarButtonsChangeTheImageAsOneUndoStepEach)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = nullptr;
    auto* pFiles = OpenProcessed(*pFrame, &pDoc);
    ASSERT_NE(pFiles, nullptr);
    const SPaneButtons pane { pFiles, GetProcessingWnd(pFiles) };
    ASSERT_NE(pane.pWnd, nullptr);

    struct SCase {
        int32_t nPage;
        int nGroup;
        int32_t nId;
    };
    const SCase cases[] = {
        { PROCESSING_PAGE_FILTERS, 6, 33093 }, // vignette "Strong"
        { PROCESSING_PAGE_HDR, 3, 33055 }, // "Microcontrast +200% Shadows +50%"
        { PROCESSING_PAGE_FILTERS, 1, 33101 }, // luminance from the green channel
        { PROCESSING_PAGE_HDR, 7, 33163 }, // dynamic contrast +200%
        { PROCESSING_PAGE_HDR, 2, 33184 }, // shadows and lights +100%
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nId);
        pane.ShowGroup(c.nPage, c.nGroup);
        ASSERT_TRUE(pane.IsEnabled(c.nId));
        const QImage before = ViewPicture(*pFiles);
        const size_t nUndo = pDoc->m_undo.GetCount();
        pane.Press(c.nId);
        EXPECT_EQ(pDoc->m_undo.GetCount(), nUndo + 1);
        ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ViewPicture(*pFiles) != before; }, kEventWaitMs))
            << "the picture did not change";
        // Pressed again, the preset is in force: no second step.
        pane.Press(c.nId);
        EXPECT_EQ(pDoc->m_undo.GetCount(), nUndo + 1);
        ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));
    }
}

// Opens the drop-down of a split button with a click on its arrow and
// clicks the item of the command; false when no menu opened. pEnabled, when
// given, receives whether the item could be chosen.
bool ChooseFromDropDown(QToolButton* pButton, int32_t nItem, bool* pEnabled = nullptr)
{
    bool bOpened = false;
    bool bLooked = false;
    QTimer::singleShot(200, [&] {
        bLooked = true;
        auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (pMenu == nullptr)
            return;
        bOpened = true;
        QAction* pAction = pMenu->findChild<QAction*>(QStringLiteral("Command%1").arg(nItem));
        if (pEnabled != nullptr)
            *pEnabled = pAction != nullptr && pAction->isEnabled();
        if (pAction != nullptr)
            QTest::mouseClick(pMenu, Qt::LeftButton, Qt::NoModifier, pMenu->actionGeometry(pAction).center());
        // A disabled item leaves the menu open.
        if (pMenu->isVisible())
            pMenu->close();
    });
    // The arrow is the button's right end.
    QTest::mouseClick(pButton, Qt::LeftButton, Qt::NoModifier, QPoint(pButton->width() - 4, pButton->height() / 2));
    // A button that opened no menu returns at once: the look must still
    // happen while its variables live.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bLooked; }, kEventWaitMs));
    QTest::qWait(50);
    return bOpened;
}

TEST_F(MainFrame, SplitButtonMenusOpenAndApplyTheirItems)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = nullptr;
    auto* pFiles = OpenProcessed(*pFrame, &pDoc);
    ASSERT_NE(pFiles, nullptr);
    const SPaneButtons pane { pFiles, GetProcessingWnd(pFiles) };

    // Rotation: "Rotate 90 right" turns the picture, one step.
    pane.Idle();
    QImage before = ViewPicture(*pFiles);
    size_t nUndo = pDoc->m_undo.GetCount();
    ASSERT_TRUE(ChooseFromDropDown(pane.Button(ID_ROTATE_IMAGE), ID_ROTATE_RIGHT));
    EXPECT_EQ(ReadTaskCommandFacts(*pDoc).nRotation, 90);
    EXPECT_EQ(pDoc->m_undo.GetCount(), nUndo + 1);
    ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ViewPicture(*pFiles) != before; }, kEventWaitMs));
    pane.Idle();
    EXPECT_TRUE(pane.Button(ID_ROTATE_IMAGE)->isChecked()) << "checked while turned";
    // The button itself takes the turn back.
    pane.Press(ID_ROTATE_IMAGE);
    EXPECT_EQ(ReadTaskCommandFacts(*pDoc).nRotation, 0);
    ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));

    // White balance: "Tungsten" from the drop-down, "Camera settings" from
    // the button.
    pane.ShowGroup(PROCESSING_PAGE_BASIC, 0);
    before = ViewPicture(*pFiles);
    nUndo = pDoc->m_undo.GetCount();
    ASSERT_TRUE(ChooseFromDropDown(pane.Button(ID_WB_PREDEFINED), 32879));
    EXPECT_EQ(GetColorTaskWindows(*pDoc).whiteBalance.nTemperature[0], 3300);
    EXPECT_EQ(pDoc->m_undo.GetCount(), nUndo + 1);
    ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ViewPicture(*pFiles) != before; }, kEventWaitMs));
    pane.Press(ID_WB_PREDEFINED);
    EXPECT_EQ(GetColorTaskWindows(*pDoc).whiteBalance.nTemperature[0], 6500);
    ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));

    // Crop: the drop-down's "Reset" takes a crop back, one step.
    const CScreenPoint corners[4]
        = { { 20, 10, 240, 160 }, { 200, 10, 240, 160 }, { 20, 150, 240, 160 }, { 200, 150, 240, 160 } };
    pDoc->SetCrop(false, corners);
    ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));
    auto cropped = [pDoc] {
        std::lock_guard<std::recursive_mutex> lock(pDoc->m_taskRotate.m_mutex);
        return !static_cast<const CTaskParamsRotate&>(*pDoc->m_taskRotate.m_pParams)
                    .m_ptCrop[0]
                    .IsSameAs(CScreenPoint());
    };
    ASSERT_TRUE(cropped());
    nUndo = pDoc->m_undo.GetCount();
    ASSERT_TRUE(ChooseFromDropDown(pane.Button(ID_CROP_IMAGE), ID_CROP_RESET));
    EXPECT_FALSE(cropped());
    EXPECT_EQ(pDoc->m_undo.GetCount(), nUndo + 1);
    ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));

    // The favourites: without a LUT file the button and its drop-down are
    // off; with one, folder 3 gets the file.
    pane.ShowGroup(PROCESSING_PAGE_FILTERS, 3);
    EXPECT_FALSE(pane.IsEnabled(ID_LUT_ADD_FAVOURITE));
    EXPECT_FALSE(ChooseFromDropDown(pane.Button(ID_LUT_ADD_FAVOURITE), 33176));
    bool bEnabled = false;
    const fs::path lut = m_root / "warm.cube";
    {
        std::ofstream out(lut);
        out << "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    }
    pDoc->m_task3DLut.SetFileName(lut.string());
    ASSERT_TRUE(pane.IsEnabled(ID_LUT_ADD_FAVOURITE));
    ASSERT_TRUE(ChooseFromDropDown(pane.Button(ID_LUT_ADD_FAVOURITE), 33176, &bEnabled));
    EXPECT_TRUE(bEnabled);
    fs::path folder;
    std::string strMask;
    ASSERT_TRUE(GetPresetFolder(6, folder, strMask));
    EXPECT_TRUE(fs::exists(folder / "warm.cube"));
    fs::remove(folder / "warm.cube");
    ASSERT_TRUE(WaitForRestart(*pFrame, *pDoc));
}

TEST_F(MainFrame, TheViewsKeysZoomFitAndShowTheSource)
{
    auto pFrame = MakeFrame();
    auto* pFiles = OpenProcessed(*pFrame);
    ASSERT_NE(pFiles, nullptr);
    CAImageBackgroundWnd* pWnd = pFiles->m_pView->GetImageWnd();
    pWnd->SetFit(true);
    pWnd->SetZoomStep(9);

    struct SKey {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool bFit;
        int nStep;
    };
    const SKey keys[] = {
        { Qt::Key_1, Qt::ControlModifier, false, 9 }, // actual pixels
        { Qt::Key_Plus, Qt::ControlModifier, false, 10 }, // zoom
        { Qt::Key_Equal, Qt::ControlModifier, false, 11 }, // the "=/+" key
        { Qt::Key_Minus, Qt::ControlModifier, false, 10 }, // unzoom
        { Qt::Key_0, Qt::ControlModifier, true, 10 }, // adjust to window
        { Qt::Key_0, Qt::ControlModifier, false, 10 },
    };
    for (const SKey& k : keys) {
        SCOPED_TRACE(QKeySequence(QKeyCombination(k.modifiers, k.key)).toString().toStdString());
        pFrame->OnIdleUpdate();
        QTest::keyClick(pFrame.get(), k.key, k.modifiers);
        EXPECT_EQ(pWnd->IsFit(), k.bFit);
        EXPECT_EQ(pWnd->GetZoomStep(), k.nStep);
    }

    // F9 shows the processed image or the source, and back.
    pFrame->OnIdleUpdate();
    ASSERT_EQ(pFrame->UpdateCommand(ID_SHOW_PROCESSED).GetCheck(), 1);
    QTest::keyClick(pFrame.get(), Qt::Key_F9);
    EXPECT_EQ(pFrame->UpdateCommand(ID_SHOW_PROCESSED).GetCheck(), 0);
    pFrame->OnIdleUpdate();
    QTest::keyClick(pFrame.get(), Qt::Key_F9);
    EXPECT_EQ(pFrame->UpdateCommand(ID_SHOW_PROCESSED).GetCheck(), 1);
    // The centre button is reachable too.
    pWnd->SetPan(QPointF(5, 7));
    EXPECT_TRUE(pFrame->UpdateCommand(ID_VIEW_CENTER).IsEnabled());
    EXPECT_TRUE(pFrame->ExecuteCommand(ID_VIEW_CENTER));
    EXPECT_EQ(pWnd->GetPan(), QPointF(0, 0));
}

// From the fitted view the zoom keys step from the scale the user sees
// (fit goes off), whatever step was kept while fit was on; "Adjust to
// window" stays a toggle. The zoom slider under the navigator follows.
TEST_F(MainFrame, ZoomKeysFromTheFittedViewStepFromTheFittedScale)
{
    auto pFrame = MakeFrame();
    pFrame->resize(1100, 800);
    auto* pFiles = OpenProcessed(*pFrame);
    ASSERT_NE(pFiles, nullptr);
    CAImageBackgroundWnd* pWnd = pFiles->m_pView->GetImageWnd();
    ASSERT_NE(pFiles->m_pZoomSlider, nullptr);

    struct SCase {
        Qt::Key key;
        int nDelta;
    };
    for (const SCase& c : { SCase { Qt::Key_Plus, 1 }, SCase { Qt::Key_Equal, 1 }, SCase { Qt::Key_Minus, -1 } }) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        pWnd->SetFit(true);
        pWnd->SetZoomStep(c.nDelta > 0 ? 2 : 17); // collected while fit was on
        pWnd->SetPan(QPointF(40, -30));
        QCoreApplication::processEvents();
        const float fFitted = pWnd->GetZoom();
        const int nFitted = NearestZoomStep(fFitted);
        pFrame->OnIdleUpdate();
        EXPECT_EQ(pFiles->m_pZoomSlider->value(), nFitted);

        QTest::keyClick(pFrame.get(), c.key, Qt::ControlModifier);
        EXPECT_FALSE(pWnd->IsFit());
        EXPECT_EQ(pWnd->GetZoomStep(), nFitted + c.nDelta);
        EXPECT_EQ(pWnd->GetZoom() > fFitted, c.nDelta > 0) << fFitted << " -> " << pWnd->GetZoom();
        EXPECT_EQ(pWnd->GetPan(), QPointF(0, 0)) << "the fitted view's centre stays";
        pFrame->OnIdleUpdate();
        EXPECT_EQ(pFiles->m_pZoomSlider->value(), nFitted + c.nDelta);

        // Ctrl+0 toggles fit: on, then off at the step the keys chose.
        pFrame->OnIdleUpdate();
        QTest::keyClick(pFrame.get(), Qt::Key_0, Qt::ControlModifier);
        EXPECT_TRUE(pWnd->IsFit());
        pFrame->OnIdleUpdate();
        QTest::keyClick(pFrame.get(), Qt::Key_0, Qt::ControlModifier);
        EXPECT_FALSE(pWnd->IsFit());
        EXPECT_EQ(pWnd->GetZoomStep(), nFitted + c.nDelta);
    }
}

// The navigator draws the red frame of the part the view shows, the frame
// follows the view, and a drag in the navigator moves the view.
TEST_F(MainFrame, TheNavigatorFramesTheViewAndADragInItMovesTheView)
{
    auto pFrame = MakeFrame();
    pFrame->resize(1100, 800);
    auto* pFiles = OpenProcessed(*pFrame);
    ASSERT_NE(pFiles, nullptr);
    CAImageBackgroundWnd* pWnd = pFiles->m_pView->GetImageWnd();
    CAImageScrollNaviWnd* pNavi = pFiles->m_pNavigator;
    ASSERT_NE(pNavi, nullptr);
    ASSERT_TRUE(pNavi->isVisible());

    // At the largest step only a part of the 240 x 160 image is in view.
    pWnd->SetFit(false);
    pWnd->SetZoomStep(kZoomStepCount - 1);
    pWnd->SetPan(QPointF(0, 0));
    pWnd->repaint();
    const QRect visible = pWnd->GetVisibleRect();
    ASSERT_FALSE(visible.isEmpty());
    ASSERT_LT(visible.width(), 240);
    pFrame->OnIdleUpdate();
    // The frame of the zoomed view (the fitted view's frame held the whole
    // picture), read from the paint that drew it.
    QImage shot;
    ASSERT_TRUE(WaitFor(
        [&] {
            shot = pNavi->grab().toImage();
            const QRect drawn = pNavi->GetFrameRect();
            return !drawn.isEmpty() && drawn.width() < pNavi->width() * 9 / 10;
        },
        kEventWaitMs));
    const QRect frame = pNavi->GetFrameRect();
    // The frame is drawn in red on the picture.
    const QColor edge = shot.pixelColor(frame.left(), frame.center().y());
    EXPECT_GT(edge.red(), 180);
    EXPECT_LT(edge.green(), 110);
    EXPECT_EQ(pFiles->m_pZoomSlider->value(), kZoomStepCount - 1);

    // A drag in the navigator from the frame's centre to the left moves the
    // view left; the frame follows.
    const QPoint from = frame.center();
    const QPoint to = from - QPoint(frame.width() / 3, 0);
    QTest::mousePress(pNavi, Qt::LeftButton, {}, from);
    QMouseEvent move(
        QEvent::MouseMove, QPointF(to), pNavi->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pNavi, &move);
    QTest::mouseRelease(pNavi, Qt::LeftButton, {}, to);
    EXPECT_LT(pWnd->GetPan().x(), 0.0f);
    EXPECT_TRUE(WaitFor([&] { return pWnd->GetVisibleRect().left() < visible.left(); }, kEventWaitMs))
        << "view still shows x from " << pWnd->GetVisibleRect().left();
    EXPECT_TRUE(WaitFor([&] { return std::abs(pNavi->GetFrameRect().center().x() - to.x()) <= 3; }, kEventWaitMs))
        << "the frame is centred at " << pNavi->GetFrameRect().center().x() << ", the drag ended at " << to.x();
    pNavi->grab().save(QString::fromStdString(ScreenshotPath("navigator-frame.png")));
}

// On a small screen the processing pane keeps the navigator and scrolls
// down to its tabs and groups instead of cutting them off.
TEST_F(MainFrame, AtSixHundredFortyByFourHundredEightyTheProcessingPaneScrolls)
{
    auto pFrame = MakeFrame();
    pFrame->showNormal();
    pFrame->resize(640, 480);
    auto* pFiles = OpenProcessed(*pFrame);
    ASSERT_NE(pFiles, nullptr);
    CProcessingWnd* pWnd = GetProcessingWnd(pFiles);
    ASSERT_NE(pWnd, nullptr);
    QScrollArea* pScroll = pWnd->GetScrollArea();
    ASSERT_NE(pScroll, nullptr);
    QScrollBar* pBar = pScroll->verticalScrollBar();
    ASSERT_TRUE(WaitFor([&] { return pBar->isVisible() && pBar->maximum() > 0; }, kEventWaitMs))
        << "pane " << pWnd->height() << " px high, no scroll bar";
    // The rows keep their width beside the bar.
    EXPECT_EQ(pScroll->viewport()->width(), pWnd->GetMetrics().W);

    // Scrolled to the end: the tab strip and the open page's first group
    // caption are in view, with room below them.
    auto shown = [&](QWidget* pWidget) {
        const QRect inPane(pWidget->mapTo(pScroll->viewport(), QPoint(0, 0)), pWidget->size());
        return inPane.intersected(pScroll->viewport()->rect());
    };
    EXPECT_LT(shown(pWnd->GetTabs()).height(), pWnd->GetTabs()->height());
    pBar->setValue(pBar->maximum());
    QCoreApplication::processEvents();
    CBorderTabCtrl* pTabs = pWnd->GetTabs();
    EXPECT_GE(shown(pTabs).height(), pWnd->GetMetrics().Scale(200));
    CTaskPanelGroup* pFirst = pWnd->GetPanel(pTabs->currentIndex())->GetGroup(0);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_FALSE(shown(pFirst).isEmpty());
    pFrame->grab().save(QString::fromStdString(ScreenshotPath("editor-640x480-pane-scrolled.png")));

    // Back at a large size the pane shows everything without a bar.
    pFrame->resize(1200, 1000);
    ASSERT_TRUE(WaitFor([&] { return !pBar->isVisible(); }, kEventWaitMs));
    EXPECT_EQ(pWnd->width(), pWnd->GetMetrics().W);
}

// The keyboard alone works the processing pane in the main window: Tab goes
// from the first caption of the navigator and of each page through every
// caption, check box and row of the open groups, and Shift+Tab back; Space
// on a caption opens its group (the window's Space, "Adjust to window",
// stays out of it), Tab then enters its rows, Space on its box switches the
// task; a focused slider keeps its arrow keys.
TEST_F(MainFrame, TheKeyboardReachesEveryCaptionAndRowOfTheProcessingPane)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = nullptr;
    auto* pFiles = OpenProcessed(*pFrame, &pDoc);
    ASSERT_NE(pFiles, nullptr);
    CProcessingWnd* pWnd = GetProcessingWnd(pFiles);
    ASSERT_NE(pWnd, nullptr);
    QApplication::setActiveWindow(pFrame.get());

    auto walk = [&](CProcessingTaskPanel* pPanel) {
        pFrame->OnIdleUpdate();
        QCoreApplication::processEvents();
        const std::vector<QWidget*> expected = ExpectedTabOrder(*pPanel);
        ASSERT_GE(expected.size(), 2u);
        expected.front()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == expected.front(); }));
        std::vector<QWidget*> forward = WalkFocus(expected.size() - 1, Qt::Key_Tab);
        forward.insert(forward.begin(), expected.front());
        EXPECT_EQ(forward, expected) << "reached: " << Describe(forward) << "\nexpected: " << Describe(expected);
        std::vector<QWidget*> back = WalkFocus(expected.size() - 1, Qt::Key_Backtab, Qt::ShiftModifier);
        back.insert(back.begin(), expected.back());
        EXPECT_EQ(back, std::vector<QWidget*>(expected.rbegin(), expected.rend())) << "reached: " << Describe(back);
    };
    {
        SCOPED_TRACE("navigator");
        walk(pWnd->GetUpperPanel());
    }
    for (const int32_t nPage : { PROCESSING_PAGE_HDR, PROCESSING_PAGE_BASIC, PROCESSING_PAGE_FILTERS }) {
        SCOPED_TRACE(testing::Message() << "page " << nPage);
        pWnd->GetTabs()->setCurrentIndex(nPage);
        walk(pWnd->GetPanel(nPage));
    }

    // "Smoothing", closed: Space opens it (and closes the open task group),
    // Tab goes on to its first row; its box switches the task.
    pWnd->GetTabs()->setCurrentIndex(PROCESSING_PAGE_HDR);
    CProcessingTaskPanel* pHdr = pWnd->GetPanel(PROCESSING_PAGE_HDR);
    CTaskPanelGroup* pSmoothing = pHdr->GetGroup(5);
    ASSERT_FALSE(pSmoothing->IsExpanded());
    CAImageBackgroundWnd* pImage = pFiles->m_pView->GetImageWnd();
    pImage->SetFit(false);
    pFrame->OnIdleUpdate();
    QWidget* pCaption = pSmoothing->GetCaptionPart();
    pCaption->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return pCaption->hasFocus(); }));
    QTest::keyClick(pCaption, Qt::Key_Space);
    EXPECT_TRUE(pSmoothing->IsExpanded());
    EXPECT_FALSE(pImage->IsFit()) << "Space reached the window's shortcut";
    pFrame->OnIdleUpdate();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), pSmoothing->GetCheckBoxPart());
    const bool bOn = pDoc->m_taskDenoising.IsEnabled(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_NE(pDoc->m_taskDenoising.IsEnabled(0), bOn);
    EXPECT_TRUE(pSmoothing->IsExpanded());
    // Tab goes on into its rows, to its first slider.
    pFrame->OnIdleUpdate();
    CCustomSliderCtrl* pSlider = nullptr;
    for (int i = 0; i < 10 && pSlider == nullptr; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* pFocus = QApplication::focusWidget();
        ASSERT_NE(pFocus, nullptr);
        ASSERT_TRUE(pSmoothing->isAncestorOf(pFocus)) << pFocus->metaObject()->className();
        pSlider = qobject_cast<CCustomSliderCtrl*>(pFocus);
    }
    ASSERT_NE(pSlider, nullptr);
    EXPECT_FALSE(pImage->IsFit());

    // A focused slider keeps its arrows: Right moves it a step.
    const int nBefore = pSlider->value();
    const int nZoom = pImage->GetZoomStep();
    QTest::keyClick(pSlider, nBefore < pSlider->maximum() ? Qt::Key_Right : Qt::Key_Left);
    EXPECT_EQ(std::abs(pSlider->value() - nBefore), 1);
    EXPECT_EQ(pImage->GetZoomStep(), nZoom);
    EXPECT_EQ(QApplication::focusWidget(), pSlider);
    // A picture of the pane with the caption's focus frame, for a reviewer.
    pCaption->setFocus(Qt::TabFocusReason);
    QTest::qWait(100);
    pFrame->grab().save(QString::fromStdString(ScreenshotPath("editor-panel-keyboard.png")));
}

TEST_F(MainFrame, RecentProjectsAreListedNewestFirstAcrossARestart)
{
    // Three project files of the bracket.
    std::vector<fs::path> projects;
    {
        auto pFrame = MakeFrame();
        CVelantrixDoc* pDoc = OpenBracket(*pFrame);
        ASSERT_NE(pDoc, nullptr);
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        for (const char* pszName : { "one.vxh", "two.vxh", "three.vxh" }) {
            projects.push_back(m_root / pszName);
            ASSERT_TRUE(pDoc->OnSaveDocument(projects.back()));
        }
        pDoc->SetModifiedFlag(false);
    }
    theApp.recentFiles.Load(theApp.pProfile.get());
    ASSERT_TRUE(theApp.recentFiles.GetEntries().empty());
    {
        auto pFrame = MakeFrame();
        for (const fs::path& project : projects) {
            CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(project.string(), true);
            ASSERT_NE(pDoc, nullptr);
            ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        }
    }

    // The next start: a new list over the same settings.
    theApp.recentFiles = CRecentFileList();
    theApp.recentFiles.Load(theApp.pProfile.get());
    auto pFrame = MakeFrame();
    pFrame->OnIdleUpdate();
    QStringList shown;
    for (QAction* pAction : pFrame->menuBar()->actions().front()->menu()->actions())
        if (pAction->data().toInt() >= ID_FILE_MRU_FIRST && pAction->data().toInt() <= ID_FILE_MRU_LAST
            && pAction->isVisible())
            shown << pAction->text();
    EXPECT_EQ(shown,
        QStringList({ QStringLiteral("&1 ") + QString::fromStdString(projects[2].string()),
            QStringLiteral("&2 ") + QString::fromStdString(projects[1].string()),
            QStringLiteral("&3 ") + QString::fromStdString(projects[0].string()) }));

    // "two" has gone: its item says so and takes it off the list.
    fs::remove(projects[1]);
    m_boxes.texts.clear();
    pFrame->GetAction(ID_FILE_MRU_FIRST + 1)->trigger();
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0], CRecentFileList::MissingFileText(projects[1].string()));
    EXPECT_EQ(pFrame->GetDocTemplate().GetDocument(), nullptr) << "nothing was opened";
    EXPECT_EQ(
        theApp.recentFiles.GetEntries(), (std::vector<std::string> { projects[2].string(), projects[0].string() }));
    pFrame->OnIdleUpdate();
    EXPECT_FALSE(pFrame->GetAction(ID_FILE_MRU_FIRST + 2)->isVisible());

    // "one" opens from its item.
    pFrame->GetAction(ID_FILE_MRU_FIRST + 1)->trigger();
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().GetDocument();
    ASSERT_NE(pDoc, nullptr);
    EXPECT_EQ(pDoc->GetPathName(), projects[0].string());
    EXPECT_EQ(theApp.recentFiles.GetEntries().front(), projects[0].string());
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

// Tools > Velantrix Diravura looks for the browser as the browser looks for
// the editor: this test program has no browser beside it and no build
// tree's browser folder above it, so a browser on the path is started (and,
// once it answers, brought forward), as is one the setting names by its
// absolute path; one found nowhere is reported.
TEST_F(MainFrame, VelantrixDiravuraStartsTheBrowserItFindsOrSaysItIsNotFound)
{
    // The path, the runtime folder and the setting are put back at the end.
    struct SRestore {
        std::string strPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        std::string strRuntime = std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : "";
        std::string strSetting = theApp.settings.strExplorerFileName;
        ~SRestore()
        {
            ::setenv("PATH", strPath.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", strRuntime.c_str(), 1);
            theApp.settings.strExplorerFileName = strSetting;
        }
    } restore;
    fs::path folder;
    ASSERT_TRUE(GetProgramFolder(folder));
    ASSERT_FALSE(fs::exists(FindProgramFile(folder, kExplorerFileName, kExplorerBuildFolder, "")))
        << "a browser beside this test program or in a browser folder beside its own";
    fs::create_directory(m_root / "run");
    fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    // A stand-in browser that leaves a mark when it starts; the test answers
    // in its place once the mark is there.
    const fs::path bin = m_root / "bin";
    fs::create_directory(bin);
    const fs::path browser = bin / kExplorerFileName;
    std::ofstream(browser) << "#!/bin/sh\n: > \"$0.started\"\n"; // built-ins only: the path holds no tools
    fs::permissions(browser, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path mark = bin / (std::string(kExplorerFileName) + ".started");
    auto pFrame = MakeFrame();
    pFrame->OnIdleUpdate();
    QAction* pCommand = pFrame->GetAction(ID_RUN_BROWSER);
    ASSERT_NE(pCommand, nullptr);
    ASSERT_TRUE(pCommand->isEnabled());

    const struct {
        const char* pszCase;
        std::string strSetting;
        std::string strPath;
        bool bFound;
    } cases[] = {
        { "on the path", kExplorerFileName, "/nonexistent:" + bin.string(), true },
        { "an absolute setting", browser.string(), "", true },
        { "nowhere", kExplorerFileName, (m_root / "empty").string(), false },
    };
    for (const auto& c : cases) {
        fs::remove(mark);
        m_boxes.texts.clear();
        theApp.settings.strExplorerFileName = c.strSetting;
        ::setenv("PATH", c.strPath.c_str(), 1);
        std::atomic<bool> bStop { false };
        std::atomic<int> nActivations { 0 };
        std::thread answering([&] {
            while (!bStop && !fs::exists(mark))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            CLinkServer server;
            if (bStop || !server.Listen(kExplorerLinkName))
                return;
            while (!bStop) {
                pollfd p { server.GetFd(), POLLIN, 0 };
                if (::poll(&p, 1, 20) > 0) {
                    server.ServePending(
                        [&](const SLinkRequest& r) {
                            nActivations += r.nMsg == LINK_MSG_ACTIVATE ? 1 : 0;
                            return static_cast<int32_t>(r.nMsg);
                        },
                        500);
                }
            }
        });
        pCommand->trigger();
        bStop = true;
        answering.join();
        EXPECT_EQ(fs::exists(mark), c.bFound) << c.pszCase;
        EXPECT_EQ(nActivations.load(), c.bFound ? 1 : 0) << c.pszCase;
        EXPECT_EQ(m_boxes.texts,
            c.bFound ? std::vector<std::string> {} : std::vector<std::string> { "Velantrix Diravura not found." })
            << c.pszCase;
    }
}

TEST_F(MainFrame, EditingFrameCommandsPreviewSizeAndStoredSettings)
{
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = OpenBracket(*pFrame);
    ASSERT_NE(pDoc, nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    EXPECT_FALSE(pFrame->UpdateCommand(ID_RESTORE_SETTINGS).IsEnabled());
    EXPECT_TRUE(pFrame->ExecuteCommand(ID_PREVIEW_SIZE_FULL));
    EXPECT_EQ(PreviewSize(*pDoc), 4);
    EXPECT_EQ(pFrame->UpdateCommand(ID_PREVIEW_SIZE_FULL).GetCheck(), 1);
    EXPECT_TRUE(pFrame->ExecuteCommand(ID_PREVIEW_SIZE_FULL));
    EXPECT_EQ(PreviewSize(*pDoc), 1) << "full size twice goes back to 1280 pixels";
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    EXPECT_TRUE(pFrame->ExecuteCommand(ID_STORE_SETTINGS));
    EXPECT_TRUE(pFrame->UpdateCommand(ID_RESTORE_SETTINGS).IsEnabled());
    pDoc->SetVignetteAmount(30, UNDO_MODE_CHANGE);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    EXPECT_TRUE(pFrame->ExecuteCommand(ID_RESTORE_SETTINGS));
    EXPECT_EQ(VignetteAmount(*pDoc), 0);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    // The pane command hides and shows the image strip.
    QDockWidget* pSource = pFrame->GetActiveFrame()->FindPane(ID_PANE_SOURCE_IMAGES);
    EXPECT_TRUE(pFrame->ExecuteCommand(ID_PANE_SOURCE_IMAGES));
    EXPECT_TRUE(pSource->isHidden());
    EXPECT_EQ(pFrame->UpdateCommand(ID_PANE_SOURCE_IMAGES).GetCheck(), 0);
    // Hidden when the project closes, hidden when the next one opens.
    theApp.cmdInfo.imagePaths = { m_bracket[0].string() };
    CVelantrixDoc* pNext = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket[0].string(), true);
    ASSERT_NE(pNext, nullptr);
    EXPECT_EQ(theApp.pProfile->GetProfileInt("Settings", "PaneSource155", 0), 1);
    EXPECT_TRUE(pFrame->GetActiveFrame()->FindPane(ID_PANE_SOURCE_IMAGES)->isHidden());
    ASSERT_TRUE(WaitForPass(*pFrame, *pNext));
}

} // namespace

namespace {

TEST_F(MainFrame, ScreenshotsOfAProcessedBracketAtFitAndAtActualPixels)
{
    // A bracket larger than the view, so that fit and 100 % differ.
    SBracketSpec spec;
    spec.nWidth = 960;
    spec.nHeight = 640;
    m_bracket = WriteBracket(spec, m_root / "large", EBracketFormat::Jpeg8);
    auto pFrame = MakeFrame();
    pFrame->resize(1280, 800);
    CVelantrixDoc* pDoc = OpenBracket(*pFrame);
    ASSERT_NE(pDoc, nullptr);
    // Generous: the machine may be busy with other tests.
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc, 300000));
    auto* pEditing = static_cast<CFilesFrame*>(pFrame->GetActiveFrame());
    ASSERT_NE(pEditing->m_pView, nullptr);
    CAImageBackgroundWnd* pImageWnd = pEditing->m_pView->GetImageWnd();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pImageWnd->GetImage() != nullptr; }, kEventWaitMs));

    if (pFrame->UpdateCommand(ID_VIEW_FIT).GetCheck() == 0) {
        EXPECT_TRUE(pFrame->ExecuteCommand(ID_VIEW_FIT));
    }
    QTest::qWait(100);
    pFrame->OnIdleUpdate();
    EXPECT_TRUE(pImageWnd->IsFit());
    EXPECT_LT(pImageWnd->GetZoom(), 1.0f);
    const QImage fit = pFrame->grab().toImage();
    ASSERT_FALSE(fit.isNull());
    EXPECT_TRUE(fit.save(QString::fromStdString(ScreenshotPath("editor-main-window-fit.png"))));

    EXPECT_TRUE(pFrame->ExecuteCommand(ID_VIEW_ACTUAL_PIXELS));
    QTest::qWait(100);
    pFrame->OnIdleUpdate();
    EXPECT_FALSE(pImageWnd->IsFit());
    EXPECT_FLOAT_EQ(pImageWnd->GetZoom(), 1.0f);
    const QImage actual = pFrame->grab().toImage();
    EXPECT_TRUE(actual.save(QString::fromStdString(ScreenshotPath("editor-main-window-100.png"))));
    EXPECT_NE(fit, actual);
}

// With the settings as they come (both addresses empty), F1 and Technical
// Assistance say which setting of the editor to fill and in which file, and
// open nothing; with the setting filled the same command opens the address.
TEST_F(MainFrame, WithoutAnAddressHelpTopicAndTechnicalAssistanceSayWhichSettingToFill)
{
    auto pFrame = MakeFrame();
    CFakeDesktopOpener opener(m_root, 0);
    pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pFrame.get(), kEventWaitMs));
    const struct {
        const char* pszItem;
        const char* pszEntry;
        std::function<void()> use;
        const char* pszFilled;
        const char* pszOpened;
    } cases[] = {
        { "F1", kHelpAddressEntry, [&] { QTest::keyClick(pFrame.get(), Qt::Key_F1); }, "https://help.example/{page}",
            "https://help.example/velantrix-editor" },
        { "Technical Assistance", kSupportMailEntry, [&] { pFrame->GetAction(ID_SUPPORT_MAIL)->trigger(); },
            "support@example.org", "mailto:support@example.org?subject=Zerazir%20" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszItem);
        m_boxes.texts.clear();
        const size_t nOpened = opener.Opened().size();
        c.use();
        EXPECT_EQ(CountDesktopOpensWatched(), 0);
        ASSERT_EQ(m_boxes.texts.size(), 1u);
        EXPECT_NE(m_boxes.texts[0].find(std::string("the setting \"") + c.pszEntry + "\" of the editor's settings"),
            std::string::npos)
            << m_boxes.texts[0];
        EXPECT_NE(m_boxes.texts[0].find("in the section [Settings] of " + (m_root / "settings.ini").string() + ")"),
            std::string::npos)
            << m_boxes.texts[0];

        theApp.pProfile->WriteProfileString("Settings", c.pszEntry, c.pszFilled);
        m_boxes.texts.clear();
        c.use();
        ASSERT_TRUE(CFakeDesktopOpener::WaitForOpens());
        EXPECT_TRUE(m_boxes.texts.empty());
        const std::vector<std::string> opened = opener.Opened();
        ASSERT_EQ(opened.size(), nOpened + 1);
        EXPECT_EQ(opened.back().rfind(c.pszOpened, 0), 0u) << opened.back();
    }
}

// When nothing on the desktop takes the address (no browser, no mail
// program), or the desktop's opener cannot be started at all, Help Topic
// and Technical Assistance say what they could not open.
TEST_F(MainFrame, WhatTheDesktopCouldNotOpenIsNamed)
{
    theApp.pProfile->WriteProfileString("Settings", kHelpAddressEntry, "nosuch://help.example/{page}");
    theApp.pProfile->WriteProfileString("Settings", kSupportMailEntry, "support@example.org");
    auto pFrame = MakeFrame();
    pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pFrame.get(), kEventWaitMs));
    const std::string strMail
        = BuildSupportMailLink("support@example.org", kEditorMailProduct, theApp.version.Format());
    const SDesktopOpenItem items[] = {
        { "Help Topic", [&] { QTest::keyClick(pFrame.get(), Qt::Key_F1); }, "nosuch://help.example/velantrix-editor",
            "Could not open the address nosuch://help.example/velantrix-editor: no web browser answered.",
            "Could not open the address nosuch://help.example/velantrix-editor: xdg-open could not be started." },
        { "Technical Assistance", [&] { pFrame->GetAction(ID_SUPPORT_MAIL)->trigger(); }, strMail,
            "Could not write to support@example.org: no mail program answered.",
            "Could not write to support@example.org: xdg-open could not be started." },
    };
    for (const SDesktopOpenItem& item : items)
        ASSERT_NO_FATAL_FAILURE(ExpectDesktopFailuresNamed(m_root, item, m_boxes.texts));
}

// A bracket of long names is titled by their first 80 characters, "..." and
// "_HDR": Save As offers that whole title in the save dialog, and the file
// written is that title with the type's extension.
// The real dialog of JPEG files, no question about the preview first, no
// earlier save folder; all put back afterwards.
struct SRealJpegSaveDialog {
    CAppSettings& settings = theApp.settings;
    const bool bPreviewWarning = settings.bPreviewWarning;
    const std::string strLastSaveFolder = settings.strLastSaveFolder;
    const int32_t nCodec = settings.nFileDlgCodec;
    SRealJpegSaveDialog()
    {
        settings.bPreviewWarning = false;
        settings.nFileDlgCodec = SAVE_FORMAT_JPEG;
        settings.strLastSaveFolder.clear();
        SetSaveDialogHandler(RunSaveFileDialog);
    }
    ~SRealJpegSaveDialog()
    {
        SetSaveDialogHandler(nullptr);
        settings.bPreviewWarning = bPreviewWarning;
        settings.strLastSaveFolder = strLastSaveFolder;
        settings.nFileDlgCodec = nCodec;
    }
};

TEST_F(MainFrame, TheSaveDialogOffersABracketsWholeTitle)
{
    for (size_t i = 0; i < m_bracket.size(); ++i) {
        const fs::path renamed
            = m_bracket[i].parent_path() / (std::string(40, static_cast<char>('A' + i)) + "_exposure.jpg");
        fs::rename(m_bracket[i], renamed);
        m_bracket[i] = renamed;
    }
    const SRealJpegSaveDialog saveSettings;
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = nullptr;
    ASSERT_NE(OpenProcessed(*pFrame, &pDoc), nullptr);
    const std::string strTitle = pDoc->GetTitle();
    EXPECT_EQ(strTitle, std::string(40, 'A') + "_exposure_" + std::string(30, 'B') + "..._HDR");

    QString strOffered;
    QTimer::singleShot(0, [&] {
        WaitFor(
            [] { return qobject_cast<CSaveFileDialog*>(QApplication::activeModalWidget()) != nullptr; }, kEventWaitMs);
        auto* pDialog = qobject_cast<CSaveFileDialog*>(QApplication::activeModalWidget());
        if (pDialog == nullptr)
            return;
        strOffered = pDialog->GetFileNameText();
        pDialog->resize(900, 560);
        QTest::qWait(100);
        pDialog->grab().save(QString::fromStdString(ScreenshotPath("editor-save-dialog-bracket-title.png")));
        auto* pButtons = pDialog->GetFileDialog()->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (pButtons != nullptr && pButtons->button(QDialogButtonBox::Save) != nullptr)
            pButtons->button(QDialogButtonBox::Save)->click();
        else
            pDialog->reject();
    });
    EXPECT_TRUE(pFrame->ExecuteCommand(ID_SAVE_IMAGE_AS));
    EXPECT_EQ(strOffered.toStdString(), strTitle);
    EXPECT_TRUE(fs::is_regular_file(m_bracket[0].parent_path() / (strTitle + ".jpg")));
}

// Several pictures on the command line, one of them cut short or empty
// (0 bytes): the project opens and what is said names that picture.
TEST_F(MainFrame, APictureThatCannotBeReadAmongSeveralOnTheCommandLineIsNamed)
{
    std::vector<char> bytes(900);
    {
        std::ifstream in(m_bracket[2], std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    const fs::path cut = m_root / "cut.jpg";
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::vector<fs::path> bads { cut };
    for (const char* pszName : { "empty.jpg", "empty.tif", "empty.png", "empty.dng", "empty.bmp" }) {
        bads.push_back(m_root / pszName);
        std::ofstream(bads.back(), std::ios::binary).flush();
    }
    auto pFrame = MakeFrame();
    for (const fs::path& bad : bads) {
        SCOPED_TRACE(bad.filename().string());
        ClosePopupsOf(*pFrame);
        m_boxes.texts.clear();
        theApp.cmdInfo.ParseCommandLine(
            std::vector<std::string> { bad.string(), m_bracket[0].string(), m_bracket[1].string() });
        CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(theApp.cmdInfo.imagePaths.front(), true);
        ASSERT_NE(pDoc, nullptr);
        const auto namesBad = [&] {
            std::vector<std::string> texts = PopupTextsOf(*pFrame);
            texts.insert(texts.end(), m_boxes.texts.begin(), m_boxes.texts.end());
            for (const std::string& strText : texts)
                if (strText.find(bad.string()) != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(WaitFor(namesBad, 120000)) << "nothing said names the picture";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !pDoc->m_tasks.IsPassActive() && pFrame->GetBusyCounter().GetCount() == 0; }, 120000));
        pDoc->SetModifiedFlag(false);
    }
}

// Pictures in a folder whose name is Latin-1 (no UTF-8), with such names
// themselves: Save Image opens the real dialog in that folder, offering the
// title, and Save writes the result there under the title's own bytes,
// nowhere else.
TEST_F(MainFrame, SaveImageOpensAndSavesBesideThePicturesInAFolderWhoseNameIsNoUtf8)
{
    const fs::path folder = m_root / "\xC9t\xE9 \xE0 Lofoten";
    fs::create_directory(folder);
    for (size_t i = 0; i < m_bracket.size(); ++i) {
        const fs::path moved = folder / ("plage \xE9t\xE9 " + std::to_string(i) + ".jpg");
        fs::rename(m_bracket[i], moved);
        m_bracket[i] = moved;
    }
    const SRealJpegSaveDialog saveSettings;
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = nullptr;
    ASSERT_NE(OpenProcessed(*pFrame, &pDoc), nullptr);
    const std::string strTitle = pDoc->GetTitle();
    const auto before = fs::current_path();
    std::set<std::string> beforeHere;
    for (const auto& entry : fs::directory_iterator(before))
        beforeHere.insert(entry.path().filename().string());

    QString strFolderShown, strOffered;
    QTimer::singleShot(0, [&] {
        WaitFor(
            [] { return qobject_cast<CSaveFileDialog*>(QApplication::activeModalWidget()) != nullptr; }, kEventWaitMs);
        auto* pDialog = qobject_cast<CSaveFileDialog*>(QApplication::activeModalWidget());
        if (pDialog == nullptr)
            return;
        strFolderShown = pDialog->GetFileDialog()->directory().dirName();
        strOffered = pDialog->GetFileNameText();
        auto* pButtons = pDialog->GetFileDialog()->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (pButtons != nullptr && pButtons->button(QDialogButtonBox::Save) != nullptr)
            pButtons->button(QDialogButtonBox::Save)->click();
        else
            pDialog->reject();
    });
    EXPECT_TRUE(pFrame->ExecuteCommand(ID_SAVE_IMAGE_AS));
    EXPECT_EQ(strFolderShown, QString::fromUtf8("\xEF\xBF\xBDt\xEF\xBF\xBD \xEF\xBF\xBD Lofoten"))
        << "the chooser stands in the pictures' folder";
    EXPECT_EQ(strOffered, QFile::decodeName(QByteArray::fromStdString(strTitle)));
    EXPECT_TRUE(fs::is_regular_file(folder / (strTitle + ".jpg")));
    std::set<std::string> afterHere;
    for (const auto& entry : fs::directory_iterator(before))
        afterHere.insert(entry.path().filename().string());
    EXPECT_EQ(afterHere, beforeHere) << "nothing is written where the editor was started";
    EXPECT_EQ(theApp.settings.strLastSaveFolder, folder.string());
}

} // namespace
