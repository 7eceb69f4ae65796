// Files dropped on the main window, delivered to its native window as the
// window system delivers them (enter, move, drop), so that the window routes
// them to the widget under the point: over the empty window, over the image
// view of an open project and over its image strip. A project file that
// cannot be read, dropped or chosen in File > Open or the recent files,
// leaves the open project as it was; one that can is shown as it is once
// the open project's save question is answered.
#include "common/CommonFileName.h"
#include "common/ProfileStore.h"
#include "common/ProgramFolders.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/commands/PresetsFrameCommands.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/PresetContent.h"
#include "editor/app/document/TaskPresetCommands.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/tests/UserDataHere.h"
#include "editor/app/views/MainFrameDrop.h"
#include "editor/app/views/PresetListDrop.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/panel/TaskPanelRows.h"
#include "editor/ui/presets/CPresetCtrl.h"
#include "editor/ui/presets/CPresetsFrame.h"
#include "editor/ui/presets/CPresetsView.h"
#include "editor/ui/tests/DocLoadPaths.h"
#include "editor/ui/views/CAImageView.h"
#include "editor/ui/views/CThumbEditorProject.h"
#include "image/core/AppServices.h"
#include "image/tests/BmpGifTestFiles.h"
#include "image/tests/OrientedTestFiles.h"
#include "image/tests/PngTestFiles.h"
#include "image/tests/TiffTestFiles.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ImageListDrop.h"
#include "thumbs/ui/ThumbFileOps.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"
#include "thumbs/ui/tests/WindowDrag.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every file below the folder with its size, by path.
std::map<std::string, uintmax_t> FilesBelow(const fs::path& folder)
{
    // The walk stops quietly at the first error and keeps what it read so far; a missing folder
    // gives an empty map. Non-regular entries such as folders are recorded with size 0, so a new
    // empty folder still changes the map.
    std::map<std::string, uintmax_t> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        files[it->path().string()] = it->is_regular_file() ? it->file_size() : 0;
    return files;
}

// Boxes answered with one button, their texts and types kept.
struct SAnsweredBoxes : IMessageBoxes {
    // Records the text and type, lets onShown act while the box would be open, then returns the
    // preset answer, so every box shown is answered the same way.
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        texts.push_back(strText);
        types.push_back(nType);
        if (onShown)
            onShown(strText);
        return nAnswer;
    }
    // Unless a test sets it, every box is answered No.
    int32_t nAnswer = IDNO;
    // What else happens while a box waits for its answer.
    std::function<void(const std::string&)> onShown;
    // texts and types grow together, one entry per box, so their indexes match.
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
};

class DropOnMainFrame : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, profile and message boxes, so recent files,
    // settings and questions never reach the real user's data.
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/vxdropXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        // The app's profile is kept to be put back in TearDown; settings and recent files written
        // during the test go to settings.ini under the temporary folder.
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        theApp.settings.bResetUI = false;
        // Cleared because OpenDocumentFile in these tests takes the images of a new project from
        // cmdInfo.imagePaths.
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        m_pSavedBoxes = g_app.pMessageBoxes;
        // Every message box of the app goes to m_boxes, which answers at once and keeps its text.
        g_app.pMessageBoxes = &m_boxes;
        SBracketSpec spec;
        spec.nWidth = 120;
        spec.nHeight = 80;
        // Two brackets of three 120 by 80 JPEGs; the second uses seed 2, so its images differ from
        // the first.
        m_bracket = Strings(WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8));
        spec.nSeed = 2;
        m_next = Strings(WriteBracket(spec, m_root / "next", EBracketFormat::Jpeg8));
        ASSERT_EQ(m_bracket.size(), 3u);
        ASSERT_EQ(m_next.size(), 3u);
    }

    void TearDown() override
    {
        // A refused drop leaves its reason as a tooltip, which must not carry into the next test.
        QToolTip::hideText();
        // Recent files are loaded from no profile before the temporary profile is handed back and
        // its folder removed.
        theApp.recentFiles.Load(nullptr);
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.pProfile = std::move(m_pSavedProfile);
        g_app.pMessageBoxes = m_pSavedBoxes;
        std::error_code error;
        // remove_all with an error code reports failures there instead of throwing out of
        // TearDown.
        fs::remove_all(m_root, error);
    }

    static std::vector<std::string> Strings(const std::vector<fs::path>& paths)
    {
        // Each path is turned into its native string by the path's string conversion.
        return std::vector<std::string>(paths.begin(), paths.end());
    }

    std::unique_ptr<CMainFrame> MakeFrame()
    {
        auto pFrame = std::make_unique<CMainFrame>();
        EXPECT_TRUE(pFrame->Create());
        // showNormal, then a fixed geometry, so every test drags over the same window size and
        // places.
        pFrame->showNormal();
        pFrame->setGeometry(40, 40, 1100, 760);
        pFrame->show();
        // Drags go to the native window, so they can start only once it is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pFrame.get(), kEventWaitMs));
        return pFrame;
    }

    // Runs the window thread until the project's pass has ended.
    static bool WaitForPass(CMainFrame& frame, CVelantrixDoc& doc)
    {
        // Polls until the frame has no work counted as busy and the document reports output; false
        // if kEventWaitMs passes first.
        return QTest::qWaitFor(
            [&] { return frame.GetBusyCounter().GetCount() == 0 && doc.HasTaskOutput(-1); }, kEventWaitMs);
    }

    // The open project's image view, or null (with the reason).
    static CAImageView* ImageViewOf(CMainFrame& frame)
    {
        CEditorFrame* pFrame = frame.GetActiveFrame();
        CAImageView* pView = pFrame != nullptr ? pFrame->GetActiveView() : nullptr;
        // A non-fatal failure, so the caller still decides whether to stop with its own ASSERT.
        if (pView == nullptr || !pView->isVisible())
            ADD_FAILURE() << "no image view shown";
        return pView;
    }

    // A project file of the images, as the editor saves it.
    static fs::path SaveProject(const fs::path& path, const std::vector<std::string>& images)
    {
        CVelantrixDoc doc;
        // The start hook refuses every task, so this off-screen document is only built and saved.
        doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
        EXPECT_TRUE(doc.OnNewDocument());
        doc.SetSourceFiles(std::vector<fs::path>(images.begin(), images.end()));
        // The file is written the way the editor writes it, so reading it back goes through the
        // same code as a user's project.
        EXPECT_TRUE(doc.OnSaveDocument(path));
        return path;
    }

    // The texts of the boxes shown since the last look.
    std::vector<std::string> TakeBoxes()
    {
        std::vector<std::string> texts;
        // swap leaves texts empty and hands back everything shown since the last call; types is
        // cleared too, to keep both vectors in step.
        texts.swap(m_boxes.texts);
        m_boxes.types.clear();
        return texts;
    }

    CTestQtApp m_qt;
    fs::path m_root;
    // The three images in the order WriteBracket wrote them; drops and loads are compared against
    // this order.
    std::vector<std::string> m_bracket;
    std::vector<std::string> m_next;
    // The app's own profile while the test runs on its temporary one.
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    SAnsweredBoxes m_boxes;
    IMessageBoxes* m_pSavedBoxes = nullptr;
};

} // namespace

TEST_F(DropOnMainFrame, ABracketDroppedOnTheEmptyWindowOpensAsOneProjectOfAllItsImages)
{
    auto pFrame = MakeFrame();
    // No document yet, so the drop lands on an empty workspace.
    ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), nullptr);
    const auto pData = MakeFileListData(m_bracket);
    // The drag enters, moves and drops at the middle of the tab workspace; the answer records
    // whether the move and the drop were each accepted, and with what action.
    const SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pData);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_EQ(answer.action, Qt::CopyAction) << "the files are read, never moved away";
    EXPECT_TRUE(answer.bDropTaken);
    EXPECT_EQ(answer.dropAction, Qt::CopyAction);

    // The project opens after the drop has ended, so it is waited for rather than checked at once.
    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc& doc = *pFrame->GetDocTemplate().GetDocument();
    // All three images in the order they were dragged, in one project.
    EXPECT_EQ(LoadPaths(doc), m_bracket);
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2) << "one project: its editing and presets frames";
    // A project made from images has no file yet.
    EXPECT_EQ(doc.GetPathName(), "");
    EXPECT_TRUE(TakeBoxes().empty());
    // The drop does not go through cmdInfo; its list stays empty.
    EXPECT_TRUE(theApp.cmdInfo.imagePaths.empty());
    ASSERT_TRUE(WaitForPass(*pFrame, doc));
    // Screenshots only under xcb, where the window system draws real windows.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("drop-bracket-on-empty-window.png")));
}

// The save question comes after the drop has ended; Cancel keeps the
// project, its images and its changes; "No" lets the dropped images replace
// it as one project. Over the image view, then over the processing pane.
TEST_F(DropOnMainFrame, ImagesDroppedOnAModifiedProjectReplaceItOnlyPastTheSaveQuestion)
{
    auto pFrame = MakeFrame();
    // The images are put in cmdInfo, as a command line lists them, before the first is opened;
    // LoadPaths below shows the project then holds the whole bracket.
    for (const std::string& strPath : m_bracket)
        theApp.cmdInfo.imagePaths.push_back(strPath);
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front(), true);
    ASSERT_NE(pDoc, nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    // A project built from images starts out modified, which is what makes the save question
    // appear.
    ASSERT_TRUE(pDoc->IsModified());
    CAImageView* pView = ImageViewOf(*pFrame);
    ASSERT_NE(pView, nullptr);
    // Dropped out of order on purpose: the new project must keep the order of the drag, 2 then 0.
    const std::vector<std::string> dropped = { m_next[2], m_next[0] };
    const auto pData = MakeFileListData(dropped);

    // Cancel first: the question must appear and the project must stay.
    m_boxes.nAnswer = IDCANCEL;
    SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pView), *pData);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_TRUE(answer.bDropTaken);
    // Checked right after the drag returns: the question is held back until the drop has finished.
    EXPECT_TRUE(m_boxes.texts.empty()) << "nothing is asked while the drop goes on";
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
    // A little more time, so that a second box, if any came, would be caught by TakeBoxes.
    QTest::qWait(50);
    const std::string strQuestion = "Save changes to " + pDoc->GetTitle() + "?";
    EXPECT_EQ(TakeBoxes(), std::vector<std::string> { strQuestion });
    // Same document, same images and still modified after Cancel.
    ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc);
    EXPECT_EQ(LoadPaths(*pDoc), m_bracket);
    EXPECT_TRUE(pDoc->IsModified());
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);

    // Over a number of the processing pane this time.
    CSignedMaskEdit* pNumber = nullptr;
    // The first visible number edit in child order; a hidden one could not be dragged over.
    for (CSignedMaskEdit* pEdit : pFrame->findChildren<CSignedMaskEdit*>())
        if (pNumber == nullptr && pEdit->isVisible())
            pNumber = pEdit;
    ASSERT_NE(pNumber, nullptr);
    // No this time: discard the changes and let the dropped images replace the project.
    m_boxes.nAnswer = IDNO;
    answer = DragOnWindow(*pFrame, MiddleOf(*pNumber), *pData);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_TRUE(answer.bDropTaken);
    // The replacement comes asynchronously, so the test waits until the open document holds
    // exactly the dropped list.
    ASSERT_TRUE(WaitFor([&] {
        CVelantrixDoc* pOpen = pFrame->GetDocTemplate().GetDocument();
        return pOpen != nullptr && LoadPaths(*pOpen) == dropped;
    }));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string> { strQuestion });
    // Still two tabs: the new project replaced the old one and did not open beside it.
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
    ASSERT_TRUE(WaitForPass(*pFrame, *pFrame->GetDocTemplate().GetDocument()));
}

// Over the empty window and over the image view: the pointer refuses and
// says why; a drop that comes all the same shows the reason and changes
// nothing (no save question either).
TEST_F(DropOnMainFrame, ADropWithNothingToOpenSaysWhyAndChangesNothing)
{
    fs::create_directories(m_root / "folder");
    const std::string strNotes = (m_root / "notes.txt").string();
    std::ofstream(strNotes) << "exposures\n";
    // Two saved projects, to test the refusal of more than one project in one drop.
    const std::string strA = SaveProject(m_root / "a.vxh", { m_bracket[0] }).string();
    const std::string strB = SaveProject(m_root / "b.vxh", { m_next[0] }).string();
    const struct {
        const char* pszCase;
        std::vector<std::string> dropped;
        const char* pszText;
    } cases[] = {
        { "folders only", { (m_root / "folder").string(), (m_root / "shots").string() }, CMainFrameDrop::kOnlyFolders },
        { "a file the editor cannot read", { strNotes, (m_root / "folder").string() }, CMainFrameDrop::kNothingToOpen },
        { "two projects", { strA, strB }, CMainFrameDrop::kSeveralProjects },
    };

    auto pFrame = MakeFrame();
    // First over the empty window, then over the image view of an open project.
    for (bool bOpen : { false, true }) {
        CVelantrixDoc* pDoc = nullptr;
        QPoint point = MiddleOf(*pFrame->GetTabWorkspace());
        if (bOpen) {
            // The open project is made from the bracket, as the earlier tests do, and the boxes
            // its opening showed are thrown away.
            theApp.cmdInfo.imagePaths = m_bracket;
            pDoc = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front(), true);
            ASSERT_NE(pDoc, nullptr);
            ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
            CAImageView* pView = ImageViewOf(*pFrame);
            ASSERT_NE(pView, nullptr);
            point = MiddleOf(*pView);
            TakeBoxes();
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.pszCase) + (bOpen ? " over the image view" : " over the empty window"));
            const auto pData = MakeFileListData(c.dropped);
            // The screen, pointer text and all, while the drag waits over
            // the view.
            const bool bScreenshot = bOpen && std::strcmp(c.pszText, CMainFrameDrop::kNothingToOpen) == 0;
            // While the drag hovers, the pointer must refuse and show the case's reason; an empty
            // screenshot name takes no picture.
            ExpectRefusedDrag(*pFrame, point, *pData, c.pszText, bScreenshot ? "drop-refused-over-image-view.png" : "");

            // The drop is then sent anyway, even though the move was refused, as some window
            // systems do.
            const SDragAnswer answer = DragOnWindow(*pFrame, point, *pData);
            EXPECT_FALSE(answer.bShownTaken);
            EXPECT_FALSE(answer.bDropTaken);
            // The reason comes as a box after the drop; the extra wait catches any second box.
            ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
            QTest::qWait(50);
            ASSERT_EQ(m_boxes.types.size(), 1u);
            // Only the information icon bit is checked in the box type; the buttons are not.
            EXPECT_EQ(m_boxes.types[0] & MB_ICONINFORMATION, static_cast<uint32_t>(MB_ICONINFORMATION));
            EXPECT_EQ(TakeBoxes(), std::vector<std::string> { c.pszText });
            EXPECT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc);
            // Two tabs with the project open, none over the empty window: a refused drop opens
            // nothing.
            EXPECT_EQ(pFrame->GetTabWorkspace()->count(), bOpen ? 2 : 0);
            if (pDoc != nullptr) {
                EXPECT_EQ(LoadPaths(*pDoc), m_bracket);
                EXPECT_TRUE(pDoc->IsModified());
            }
        }
    }
}

// A project file dropped alone opens; images dropped on the strip of the
// project it shows are added to that project.
TEST_F(DropOnMainFrame, ADroppedProjectFileOpensAndTheStripKeepsAddingToItsProject)
{
    // A project of the first two bracket images, saved to a file.
    const fs::path project = SaveProject(m_root / "trip.vxh", { m_bracket[0], m_bracket[1] });
    auto pFrame = MakeFrame();
    const auto pProject = MakeFileListData({ project.string() });
    SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pProject);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().GetDocument();
    // Opened from its file, the project takes that file's path.
    EXPECT_EQ(pDoc->GetPathName(), project.string());
    EXPECT_EQ(LoadPaths(*pDoc), (std::vector<std::string> { m_bracket[0], m_bracket[1] }));
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    // The active editor frame is a files frame, with the strip of the project's images.
    auto* pFiles = dynamic_cast<CFilesFrame*>(pFrame->GetActiveFrame());
    ASSERT_NE(pFiles, nullptr);
    ASSERT_NE(pFiles->m_pStrip, nullptr);
    ASSERT_TRUE(pFiles->m_pStrip->viewport()->isVisible());
    const auto pImage = MakeFileListData({ m_next[1] });
    // Dropped on the strip, the image is added to this project, not opened as a new one.
    answer = DragOnWindow(*pFrame, MiddleOf(*pFiles->m_pStrip->viewport()), *pImage);
    EXPECT_TRUE(answer.bDropTaken);
    // A short wait lets any deferred open show; the open project must stay the same.
    QTest::qWait(50);
    ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc) << "the strip's project stays";
    EXPECT_EQ(pDoc->GetPathName(), project.string());
    const std::vector<std::string> paths = LoadPaths(*pDoc);
    // Three paths now; only the presence of the new one is checked, not where it went.
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_NE(std::find(paths.begin(), paths.end(), m_next[1]), paths.end());
    EXPECT_TRUE(TakeBoxes().empty());
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

// Over the presets list: images open as one project, as anywhere on the
// window (after the save question); a preset file goes into the user's own
// presets (a taken name is asked about first, and a No copies nothing);
// nothing is ever written into the program's sets; a folder, a text and a
// file of the other kind are refused with the reason beside the pointer.
TEST_F(DropOnMainFrame, OverThePresetsListImagesOpenAProjectPresetsGoOnlyIntoTheUsersSetAndTheRestIsRefused)
{
    // User data and the program's data both point under the temporary folder, so copies into the
    // user's presets and any writes to the program's sets can be watched.
    const CUserDataHere data(m_root / "data");
    std::string strError;
    ASSERT_TRUE(WriteShippedPresetContent(m_root / "program", strError)) << strError;
    SetProgramDataFolder(m_root / "program");
    const int32_t nOldFolder = theApp.settings.nPresetFolder;
    // Preset folder 3 is selected for the test and put back at its end; the user list then shows
    // the folder named 04, as checked below.
    theApp.settings.nPresetFolder = 3;
    const fs::path mine = m_root / "mine";
    fs::create_directories(mine);
    // A shipped preset and a shipped LUT are copied to a folder of the user's own, to serve as
    // dragged files.
    fs::copy_file(m_root / "program" / "Presets" / "01" / "Natural.vxh", mine / "Warm look.vxh");
    fs::copy_file(m_root / "program" / "3DLUT" / "01" / "Warm.cube", mine / "Warm.cube");
    const std::string strNotes = (m_root / "notes.txt").string();
    std::ofstream(strNotes) << "exposures\n";

    auto pFrame = MakeFrame();
    theApp.cmdInfo.imagePaths = m_bracket;
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front(), true);
    ASSERT_NE(pDoc, nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    CPresetsFrame* pPresets = pFrame->GetDocTemplate().GetPresetsFrame();
    ASSERT_NE(pPresets, nullptr);
    // The presets tab is made current and idle updates run, so the user-presets command is enabled
    // before it executes.
    pFrame->GetTabWorkspace()->setCurrentWidget(pPresets);
    pFrame->OnIdleUpdate();
    pFrame->ExecuteCommand(ID_PRESET_USER);
    CPresetCtrl* pList = pPresets->GetView()->GetList();
    // The list scans its folder in the background; drops are tried only after the scan ends.
    ASSERT_TRUE(WaitFor([&] { return pList->isVisible() && !pList->IsScanRunning(); }));
    std::vector<QString> questions;
    bool bReplace = false;
    // Replace questions of the list come here, not to m_boxes; each is recorded and answered with
    // bReplace, false unless changed.
    pList->SetQuestionFunction([&](const QString& strText) {
        questions.push_back(strText);
        return bReplace;
    });
    const fs::path user = pList->GetFolder();
    ASSERT_EQ(user.filename(), "04");
    // Snapshot of every file in the program's sets, compared after each step to prove nothing was
    // written there.
    const auto program = FilesBelow(m_root / "program");
    const QPoint point = MiddleOf(*pList->viewport());
    TakeBoxes();

    // Refused over the user's presets: nothing copied, the project kept.
    const struct {
        const char* pszCase;
        std::vector<std::string> dragged;
        const char* pszText;
        const char* pszScreenshot;
    } refused[] = {
        { "a folder of images", { (m_root / "shots").string() }, CMainFrameDrop::kOnlyFolders, "" },
        { "a text", { strNotes }, CMainFrameDrop::kNothingToOpen, "drop-refused-over-presets.png" },
        { "a LUT", { (mine / "Warm.cube").string() }, CPresetListDrop::kOnlyPresets, "" },
    };
    // Snapshot of the user's folder: no refused drop may add to it.
    const auto before = FilesBelow(user);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.pszCase);
        const auto pData = MakeFileListData(c.dragged);
        ExpectRefusedDrag(*pFrame, point, *pData, c.pszText, c.pszScreenshot);
        const SDragAnswer answer = DragOnWindow(*pFrame, point, *pData);
        EXPECT_FALSE(answer.bDropTaken);
        ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
        // The folder and text cases use the main window's reasons; the LUT uses the list's own
        // reason for files that are not presets.
        EXPECT_EQ(TakeBoxes(), std::vector<std::string> { c.pszText }) << "the main window's reason";
        EXPECT_EQ(FilesBelow(user), before);
        EXPECT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc);
        EXPECT_EQ(LoadPaths(*pDoc), m_bracket);
    }

    // A preset file goes into the user's presets, copied; the same name
    // again is asked about, and a No copies nothing.
    const auto pPreset = MakeFileListData({ (mine / "Warm look.vxh").string() });
    SDragAnswer answer = DragOnWindow(*pFrame, point, *pPreset);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_EQ(answer.action, Qt::CopyAction);
    EXPECT_TRUE(answer.bDropTaken);
    EXPECT_EQ(answer.dropAction, Qt::CopyAction);
    // Copied under its own name, with the same size as the source.
    ASSERT_TRUE(fs::exists(user / "Warm look.vxh"));
    EXPECT_EQ(fs::file_size(user / "Warm look.vxh"), fs::file_size(mine / "Warm look.vxh"));
    EXPECT_TRUE(fs::exists(mine / "Warm look.vxh")) << "copied, never moved";
    EXPECT_TRUE(questions.empty());
    // Same file again: a replace question is asked, answered No by the question function, so the
    // drop is not taken.
    answer = DragOnWindow(*pFrame, point, *pPreset);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_FALSE(answer.bDropTaken) << "nothing was copied";
    ASSERT_EQ(questions.size(), 1u);
    // The question names the file, as the user sees it.
    EXPECT_TRUE(questions[0].contains(QStringLiteral("Warm look.vxh")));

    // A set of the program's: the preset is refused and nothing is written.
    pFrame->ExecuteCommand(ID_PRESET_SET_FIRST);
    ASSERT_TRUE(WaitFor([&] { return !pList->IsScanRunning(); }));
    ASSERT_EQ(fs::path(pList->GetFolder()), m_root / "program" / "Presets" / "01");
    ExpectRefusedDrag(*pFrame, point, *pPreset, CPresetListDrop::kNotOwnFolder);
    answer = DragOnWindow(*pFrame, point, *pPreset);
    EXPECT_FALSE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string> { CPresetListDrop::kNotOwnFolder });
    // The program's sets still hold exactly the files they held before.
    EXPECT_EQ(FilesBelow(m_root / "program"), program);

    // Images open as one new project, past the save question.
    const auto pImages = MakeFileListData({ m_next[1], m_next[0] });
    const std::string strQuestion = "Save changes to " + pDoc->GetTitle() + "?";
    // No to the save question, so the old project is replaced.
    m_boxes.nAnswer = IDNO;
    answer = DragOnWindow(*pFrame, point, *pImages);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_EQ(answer.action, Qt::CopyAction);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] {
        CVelantrixDoc* pOpen = pFrame->GetDocTemplate().GetDocument();
        return pOpen != nullptr && LoadPaths(*pOpen) == std::vector<std::string> { m_next[1], m_next[0] };
    }));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string> { strQuestion });
    EXPECT_EQ(FilesBelow(m_root / "program"), program);
    ASSERT_TRUE(WaitForPass(*pFrame, *pFrame->GetDocTemplate().GetDocument()));
    SetProgramDataFolder({});
    theApp.settings.nPresetFolder = nOldFolder;
}

// The image strip adds the images of a drag and nothing else: a folder, a
// text and a project file are refused with the reason beside the pointer,
// and the project stays as it was.
TEST_F(DropOnMainFrame, TheStripTakesOnlyImagesAndRefusesTheRestWithTheReason)
{
    const fs::path project = m_root / "trip.vxh";
    {
        CVelantrixDoc doc;
        doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
        ASSERT_TRUE(doc.OnNewDocument());
        doc.SetSourceFiles({ m_bracket[0], m_bracket[1] });
        ASSERT_TRUE(doc.OnSaveDocument(project));
    }
    const std::string strNotes = (m_root / "notes.txt").string();
    std::ofstream(strNotes) << "exposures\n";
    auto pFrame = MakeFrame();
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(project.string(), true);
    ASSERT_NE(pDoc, nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    // Opened from its file, the project is not modified.
    ASSERT_FALSE(pDoc->IsModified());
    auto* pFiles = dynamic_cast<CFilesFrame*>(pFrame->GetActiveFrame());
    ASSERT_NE(pFiles, nullptr);
    ASSERT_NE(pFiles->m_pStrip, nullptr);
    ASSERT_TRUE(pFiles->m_pStrip->viewport()->isVisible());
    const QPoint point = MiddleOf(*pFiles->m_pStrip->viewport());
    // The project's images, which every refused drop must leave as they are.
    const std::vector<std::string> kept = { m_bracket[0], m_bracket[1] };

    const struct {
        const char* pszCase;
        std::vector<std::string> dragged;
        const char* pszText;
        const char* pszScreenshot;
    } refused[] = {
        { "a folder of images", { (m_root / "next").string() }, CImageListDrop::kFolders, "" },
        { "a text", { strNotes }, CImageListDrop::kNotImages, "drop-refused-over-strip.png" },
        { "a project file", { project.string() }, CImageListDrop::kProjects, "" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.pszCase);
        const auto pData = MakeFileListData(c.dragged);
        ExpectRefusedDrag(*pFrame, point, *pData, c.pszText, c.pszScreenshot);
        const SDragAnswer answer = DragOnWindow(*pFrame, point, *pData);
        EXPECT_FALSE(answer.bDropTaken);
        // Refusals over the strip show no box to wait for, so a short wait lets any deferred
        // effect show before the checks.
        QTest::qWait(50);
        ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc);
        EXPECT_EQ(LoadPaths(*pDoc), kept);
        // Two rows on the strip, one per image, and nothing added.
        EXPECT_EQ(pFiles->m_pStrip->GetRowCount(), 2);
        EXPECT_FALSE(pDoc->IsModified());
        EXPECT_TRUE(TakeBoxes().empty()) << "no question, nothing opened";
    }

    // Among the rest, the image is added, and only the image.
    const auto pMixed = MakeFileListData({ strNotes, m_next[1], (m_root / "next").string(), project.string() });
    const SDragAnswer answer = DragOnWindow(*pFrame, point, *pMixed);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_EQ(answer.action, Qt::CopyAction);
    EXPECT_TRUE(answer.bDropTaken);
    EXPECT_EQ(answer.dropAction, Qt::CopyAction);
    // Only the image is added, at the end of the list.
    EXPECT_EQ(LoadPaths(*pDoc), (std::vector<std::string> { m_bracket[0], m_bracket[1], m_next[1] }));
    EXPECT_EQ(pFiles->m_pStrip->GetRowCount(), 3);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

namespace {

// Answers the next file dialog of the program as a user does: the path typed
// into its name box, then Enter. bChosen tells that it was answered.
void ChooseInNextFileDialog(QTimer& driver, const std::string& strPath, bool& bChosen)
{
    // Answers one dialog only; bChosen stays false if none appears.
    bChosen = false;
    // The timer fires inside the dialog's own modal loop; strPath is copied, driver and bChosen
    // are captured by reference, so both must live until the dialog is done.
    QObject::connect(&driver, &QTimer::timeout, [&driver, strPath, &bChosen] {
        auto* pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // fileNameEdit is the name box of Qt's own file dialog; any other widget, or none, is left
        // alone until the next tick.
        auto* pName = pDialog != nullptr ? pDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (pName == nullptr || !pDialog->isVisible())
            return;
        // Stopped before answering, so a later dialog is not answered by the same path.
        driver.stop();
        pName->setText(QString::fromStdString(strPath));
        QTest::keyClick(pName, Qt::Key_Return);
        bChosen = true;
    });
    // Polls every 20 ms until the dialog appears; the caller then opens the dialog.
    driver.start(20);
}

// What the open project is, to tell that nothing of it changed.
struct SProjectState {
    // The document's serialized form, so any change to settings shows even where the image list
    // stays the same.
    std::vector<uint8_t> bytes;
    std::vector<std::string> images;
    size_t nUndoSteps = 0;
    bool bCanUndo = false;
    bool bModified = false;
    std::string strTitle;
    std::string strPath;

    // Reads every field from the document as it stands; two states are equal only if all match,
    // the bytes included.
    static SProjectState Of(CVelantrixDoc& doc)
    {
        SProjectState state;
        Archive ar;
        doc.Serialize(ar);
        state.bytes = ar.GetBytes();
        state.images = LoadPaths(doc);
        state.nUndoSteps = doc.m_undo.GetCount();
        state.bCanUndo = doc.CanUndo();
        state.bModified = doc.IsModified();
        state.strTitle = doc.GetTitle();
        state.strPath = doc.GetPathName();
        return state;
    }
    // The defaulted comparison compares every field in declaration order.
    bool operator==(const SProjectState&) const = default;
};

} // namespace

// A project file that cannot be read (cut short, random bytes, a text, all
// named ".vxh"), dropped on the window or chosen in File > Open or the
// recent files over a modified project with an edit: nothing is asked, the
// project keeps its images, settings, undo steps and modified state, and
// the reason is shown (beside the pointer for a drop, the load report for
// the others).
TEST_F(DropOnMainFrame, AProjectFileThatCannotBeReadLeavesTheModifiedProjectAsItWas)
{
    std::vector<uint8_t> saved;
    {
        // A whole saved project, used only as raw material for the damaged files below.
        const fs::path whole = SaveProject(m_root / "whole.vxh", m_next);
        std::ifstream in(whole, std::ios::binary);
        saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The file must hold more than 24 bytes for the cut copy below to keep a real part of it.
        ASSERT_GT(saved.size(), 24u);
    }
    // Writes the bytes under the temporary folder and returns the path as a string.
    auto write = [this](const std::string& strName, const std::vector<uint8_t>& bytes) {
        const fs::path path = m_root / strName;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    };
    std::vector<uint8_t> noise(saved.size());
    // Fills a buffer of the same length with a fixed spread of bytes; the pattern is the same on
    // every run.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    const std::string strText = "Sunset bracket: -2, 0, +2 EV\n";
    const struct {
        const char* pszCase;
        std::string strPath;
    } files[] = {
        { "a project cut short",
            write("cut.vxh", std::vector<uint8_t>(saved.begin(), saved.end() - saved.size() / 3)) },
        { "random bytes", write("noise.vxh", noise) },
        { "a text", write("notes.vxh", std::vector<uint8_t>(strText.begin(), strText.end())) },
    };
    enum class EEntry { Drop, FileOpen, RecentFile };
    const struct {
        const char* pszEntry;
        EEntry entry;
    } entries[]
        = { { "dropped", EEntry::Drop }, { "File > Open", EEntry::FileOpen }, { "a recent file", EEntry::RecentFile } };
    // The load report text expected for File > Open and recent files, naming the path.
    auto loadReport = [](const std::string& strPath) {
        return "Failed to open document.\n" + strPath + "\nUnexpected file format.";
    };

    // The real file dialog is used, so ChooseInNextFileDialog can type into its name box.
    SetFilePromptHandler(ShowFileDialog);
    // Recent files are loaded from the temporary profile, so entries added below stay in it.
    theApp.recentFiles.Load(theApp.pProfile.get());
    auto pFrame = MakeFrame();
    theApp.cmdInfo.imagePaths = m_bracket;
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front(), true);
    ASSERT_NE(pDoc, nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    // The steps the setup itself left in the undo list; the user's rotation must come right after
    // them.
    const size_t nSetUpSteps = pDoc->m_undo.GetCount();
    ASSERT_TRUE(pFrame->ExecuteCommand(ID_ROTATE_RIGHT));
    ASSERT_EQ(pDoc->m_undo.GetCount(), nSetUpSteps + 1) << "one edit of the user's";
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    // Everything the three entries must leave unchanged, taken after the pass of the rotation
    // ends.
    const SProjectState before = SProjectState::Of(*pDoc);
    ASSERT_TRUE(before.bModified);
    CAImageView* pView = ImageViewOf(*pFrame);
    ASSERT_NE(pView, nullptr);
    TakeBoxes();
    const bool bScreen = QGuiApplication::platformName() == QLatin1String("xcb");

    for (const auto& e : entries) {
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.pszCase) + ", " + e.pszEntry);
            switch (e.entry) {
            case EEntry::Drop: {
                const auto pData = MakeFileListData({ f.strPath });
                // Stay keeps the drag hovering over the view after the move, so the refusal
                // tooltip can be checked and captured before the drag leaves.
                const SDragAnswer shown = DragOnWindow(*pFrame, MiddleOf(*pView), *pData, EDragEnd::Stay);
                EXPECT_FALSE(shown.bShownTaken);
                EXPECT_TRUE(QToolTip::isVisible());
                EXPECT_EQ(QToolTip::text().toStdString(), CMainFrameDrop::kDamagedProject) << "beside the pointer";
                if (bScreen && &f == &files[0]) {
                    QTest::qWait(100);
                    // The capture reaches 80 pixels below the window, so a tooltip that falls
                    // below it is still in the picture.
                    const QRect area = pFrame->frameGeometry().adjusted(0, 0, 0, 80);
                    pFrame->screen()
                        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                        .save(QString::fromStdString(ScreenshotPath("drop-damaged-project-refused.png")));
                }
                // Ends the hovering drag before a full drag, drop included, is sent.
                LeaveWindow(*pFrame);
                const SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pView), *pData);
                EXPECT_FALSE(answer.bDropTaken);
                ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
                QTest::qWait(50);
                EXPECT_EQ(TakeBoxes(), std::vector<std::string> { CMainFrameDrop::kDamagedProject });
                break;
            }
            case EEntry::FileOpen: {
                QTimer driver;
                bool bChosen = false;
                ChooseInNextFileDialog(driver, f.strPath, bChosen);
                // trigger runs the dialog in a modal loop, which the driver answers; it returns
                // once the open has failed and its report is shown.
                pFrame->GetAction(ID_FILE_OPEN)->trigger();
                EXPECT_TRUE(bChosen);
                EXPECT_EQ(TakeBoxes(), std::vector<std::string> { loadReport(f.strPath) })
                    << "the load report naming the file, no question";
                break;
            }
            case EEntry::RecentFile:
                // After Add, the idle update rebuilds the recent-file actions, so the first of
                // them now opens this file.
                theApp.recentFiles.Add(f.strPath);
                pFrame->OnIdleUpdate();
                pFrame->GetAction(ID_FILE_MRU_FIRST)->trigger();
                EXPECT_EQ(TakeBoxes(), std::vector<std::string> { loadReport(f.strPath) })
                    << "the load report naming the file, no question";
                break;
            }
            QTest::qWait(50);
            // After each attempt the same project is still open in its two tabs.
            ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc);
            EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
            // Compared as a whole: images, serialized settings, undo steps and modified state.
            EXPECT_TRUE(SProjectState::Of(*pDoc) == before) << "images, settings, undo steps and modified state kept";
            EXPECT_TRUE(pFrame->GetAction(ID_EDIT_UNDO)->isEnabled());
        }
    }
    // The real dialog is no longer needed; the default handler is restored.
    SetFilePromptHandler({});
    // The edit is still the user's to undo.
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    pFrame->ExecuteCommand(ID_EDIT_UNDO);
    // The undo list is back to the setup's steps, so the rotation was the step undone.
    EXPECT_EQ(pDoc->m_undo.GetCurrent(), nSetUpSteps) << "the rotation is the step undone";
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

// File > Open takes a project file whatever the case of its extension: over
// a modified project it asks first, then opens the file as the project it
// holds.
TEST_F(DropOnMainFrame, FileOpenOpensAProjectNamedInCapitals)
{
    // The extension is in capitals, so File > Open must match it without regard to case.
    const fs::path project = SaveProject(m_root / "UP.VXH", { m_next[0], m_next[2] });
    SetFilePromptHandler(ShowFileDialog);
    theApp.recentFiles.Load(theApp.pProfile.get());
    auto pFrame = MakeFrame();
    theApp.cmdInfo.imagePaths = m_bracket;
    CVelantrixDoc* pOld = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front(), true);
    ASSERT_NE(pOld, nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pOld));
    ASSERT_TRUE(pOld->IsModified());
    const std::string strQuestion = "Save changes to " + pOld->GetTitle() + "?";
    TakeBoxes();

    QTimer driver;
    bool bChosen = false;
    ChooseInNextFileDialog(driver, project.string(), bChosen);
    m_boxes.nAnswer = IDNO;
    // No to the save question: the old project's changes are dropped and the file opens.
    pFrame->GetAction(ID_FILE_OPEN)->trigger();
    // Cleared as soon as the open returns, since the dialog is done.
    SetFilePromptHandler({});
    EXPECT_TRUE(bChosen);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string> { strQuestion });
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().GetDocument();
    ASSERT_NE(pDoc, nullptr);
    EXPECT_EQ(pDoc->GetPathName(), project.string());
    // The title keeps the file name exactly as written.
    EXPECT_EQ(pDoc->GetTitle(), "UP.VXH");
    EXPECT_EQ(LoadPaths(*pDoc), (std::vector<std::string> { m_next[0], m_next[2] }));
    EXPECT_FALSE(pDoc->IsModified());
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
    ASSERT_FALSE(theApp.recentFiles.GetEntries().empty());
    // An opened project file goes to the front of the recent files.
    EXPECT_EQ(theApp.recentFiles.GetEntries().front(), project.string());
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

namespace {

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    // An unreadable file gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The images of the project file, read as the editor reads it.
std::vector<std::string> ImagesOfFile(const fs::path& path)
{
    CVelantrixDoc doc;
    doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
    // A file that cannot be read gives an empty list, which never equals an expected list of
    // images.
    if (!doc.ReadProjectFile(path))
        return {};
    return LoadPaths(doc);
}

// Answers the program's file dialogs one after the other as a user does,
// each with the next path; nChosen counts the dialogs answered.
void ChooseInFileDialogs(QTimer& driver, const std::vector<std::string>& paths, size_t& nChosen)
{
    nChosen = 0;
    // Shared by every copy of the lambda, so the dialog just answered is remembered across ticks;
    // the QPointer turns null when that dialog is destroyed.
    auto pLast = std::make_shared<QPointer<QFileDialog>>();
    QObject::connect(&driver, &QTimer::timeout, [&driver, paths, &nChosen, pLast] {
        auto* pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* pName = pDialog != nullptr ? pDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        // The dialog already answered may still be up for a tick after Enter; it is skipped so the
        // next path goes only to a new dialog.
        if (pName == nullptr || !pDialog->isVisible() || pDialog == pLast->data())
            return;
        *pLast = pDialog;
        // nChosen indexes the next path and counts the answers, so N paths answer N dialogs, in
        // order.
        pName->setText(QString::fromStdString(paths[nChosen]));
        // The timer stops after the last path is given, before Enter, so no tick answers a later
        // dialog.
        if (++nChosen == paths.size())
            driver.stop();
        QTest::keyClick(pName, Qt::Key_Return);
    });
    driver.start(20);
}

enum class EOpenEntry { Drop, FileOpen, RecentFile };

// Opens the project file over the open project as the user does: dropped on
// the image view, chosen in File > Open, or as the first recent file. A
// drop's question and opening come once the drop has ended: this returns
// when a box was shown (the open is then done) or nothing came.
void OpenAsTheUserDoes(CMainFrame& frame, EOpenEntry entry, const std::string& strPath, SAnsweredBoxes& boxes)
{
    // Each entry ends with the question answered and the open done or refused; the caller then
    // reads the boxes shown.
    switch (entry) {
    case EOpenEntry::Drop: {
        CEditorFrame* pFrame = frame.GetActiveFrame();
        CAImageView* pView = pFrame != nullptr ? pFrame->GetActiveView() : nullptr;
        // ASSERT in a void function only returns from it; the calling test goes on and fails on
        // its own checks.
        ASSERT_NE(pView, nullptr);
        const auto pData = MakeFileListData({ strPath });
        const SDragAnswer answer = DragOnWindow(frame, MiddleOf(*pView), *pData);
        EXPECT_TRUE(answer.bDropTaken);
        EXPECT_TRUE(boxes.texts.empty()) << "nothing is asked while the drop goes on";
        // The question comes after the drop has ended; the open has happened by the time it has
        // been answered.
        EXPECT_TRUE(WaitFor([&] { return !boxes.texts.empty(); }));
        break;
    }
    case EOpenEntry::FileOpen: {
        QTimer driver;
        size_t nChosen = 0;
        ChooseInFileDialogs(driver, { strPath }, nChosen);
        frame.GetAction(ID_FILE_OPEN)->trigger();
        // File > Open must show exactly one dialog, which the driver answers.
        EXPECT_EQ(nChosen, 1u);
        break;
    }
    case EOpenEntry::RecentFile:
        theApp.recentFiles.Add(strPath);
        frame.OnIdleUpdate();
        // The idle update first makes this file the first recent entry, then that entry's action
        // opens it.
        frame.GetAction(ID_FILE_MRU_FIRST)->trigger();
        break;
    }
}

} // namespace

// The open project's own file opened again over its edits (a fourth image
// added on the strip), dropped, chosen in File > Open or as a recent file.
// Yes saves the edits into the file, then the window shows what the file
// holds: the four images, unmodified, nothing to undo, and a later save
// keeps them. No shows the file as it was; Cancel keeps the project with
// its edits, and the file.
TEST_F(DropOnMainFrame, TheOpenProjectsOwnFileOpenedOverItsEditsShowsWhatTheFileHoldsOnceAsked)
{
    const fs::path project = m_root / "p.vxh";
    const struct {
        const char* pszCase;
        EOpenEntry entry;
        int32_t nAnswer;
    } cases[] = {
        { "File > Open, Yes", EOpenEntry::FileOpen, IDYES },
        { "File > Open, No", EOpenEntry::FileOpen, IDNO },
        { "File > Open, Cancel", EOpenEntry::FileOpen, IDCANCEL },
        { "a recent file, Yes", EOpenEntry::RecentFile, IDYES },
        { "a recent file, No", EOpenEntry::RecentFile, IDNO },
        { "a recent file, Cancel", EOpenEntry::RecentFile, IDCANCEL },
        { "dropped, Yes", EOpenEntry::Drop, IDYES },
        { "dropped, No", EOpenEntry::Drop, IDNO },
        { "dropped, Cancel", EOpenEntry::Drop, IDCANCEL },
    };
    SetFilePromptHandler(ShowFileDialog);
    theApp.recentFiles.Load(theApp.pProfile.get());
    auto pFrame = MakeFrame();
    const bool bScreen = QGuiApplication::platformName() == QLatin1String("xcb");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // Every case starts from the file holding the bracket, since a Yes case rewrites it.
        SaveProject(project, m_bracket);
        // No to any question while the previous case's project is replaced.
        m_boxes.nAnswer = IDNO;
        CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(project.string(), true);
        ASSERT_NE(pDoc, nullptr);
        ASSERT_EQ(LoadPaths(*pDoc), m_bracket);
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        auto* pFiles = dynamic_cast<CFilesFrame*>(pFrame->GetActiveFrame());
        ASSERT_NE(pFiles, nullptr);
        ASSERT_NE(pFiles->m_pStrip, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pFiles->m_pStrip->viewport()->isVisible(); }, kEventWaitMs));
        const auto pAdded = MakeFileListData({ m_next[1] });
        // A fourth image dropped on the strip is the edit the question is about.
        ASSERT_TRUE(DragOnWindow(*pFrame, MiddleOf(*pFiles->m_pStrip->viewport()), *pAdded).bDropTaken);
        // The addition may come asynchronously, so the test waits for the fourth path.
        ASSERT_TRUE(WaitFor([&] { return LoadPaths(*pDoc).size() == 4; }));
        const std::vector<std::string> withAdded = LoadPaths(*pDoc);
        ASSERT_NE(std::find(withAdded.begin(), withAdded.end(), m_next[1]), withAdded.end());
        ASSERT_TRUE(pDoc->IsModified());
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        const SProjectState before = SProjectState::Of(*pDoc);
        // The file's bytes before the question, which Cancel and No must leave alone.
        const std::vector<uint8_t> savedBefore = FileBytes(project);
        TakeBoxes();

        m_boxes.nAnswer = c.nAnswer;
        OpenAsTheUserDoes(*pFrame, c.entry, project.string(), m_boxes);
        // The question names the open project's title, its file name.
        EXPECT_EQ(TakeBoxes(), std::vector<std::string> { "Save changes to p.vxh?" });
        CVelantrixDoc* pShown = pFrame->GetDocTemplate().GetDocument();
        ASSERT_NE(pShown, nullptr);
        EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
        // Cancel keeps the same document, every part of its state and the file's bytes.
        if (c.nAnswer == IDCANCEL) {
            EXPECT_EQ(pShown, pDoc);
            EXPECT_TRUE(SProjectState::Of(*pShown) == before) << "images, undo steps and modified state kept";
            EXPECT_EQ(FileBytes(project), savedBefore);
            ASSERT_TRUE(WaitForPass(*pFrame, *pShown));
            continue;
        }
        // Yes saves the four images into the file before it is read again; No reads the file as it
        // was, with the three images.
        const std::vector<std::string> expected = c.nAnswer == IDYES ? withAdded : m_bracket;
        EXPECT_EQ(ImagesOfFile(project), expected);
        EXPECT_EQ(LoadPaths(*pShown), expected) << "the window shows what the file holds";
        const SProjectState shown = SProjectState::Of(*pShown);
        // The shown project is exactly what the file holds, not the old project with the file's
        // name.
        EXPECT_TRUE(shown.bytes == FileBytes(project)) << "the whole project is the file's";
        EXPECT_FALSE(shown.bModified);
        EXPECT_FALSE(shown.bCanUndo);
        EXPECT_EQ(shown.strPath, project.string());
        ASSERT_TRUE(WaitForPass(*pFrame, *pShown));
        // Action states are refreshed by the idle update before Undo is checked.
        pFrame->OnIdleUpdate();
        EXPECT_FALSE(pFrame->GetAction(ID_EDIT_UNDO)->isEnabled());
        auto* pShownFiles = dynamic_cast<CFilesFrame*>(pFrame->GetActiveFrame());
        ASSERT_NE(pShownFiles, nullptr);
        EXPECT_EQ(pShownFiles->m_pStrip->GetRowCount(), static_cast<int>(expected.size()));
        if (c.nAnswer != IDYES)
            continue;
        if (bScreen && c.entry == EOpenEntry::FileOpen) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return pShownFiles->m_pStrip->IsScreenComplete(); }, kEventWaitMs));
            pFrame->grab().save(QString::fromStdString(ScreenshotPath("reopened-project-after-yes.png")));
        }
        // Saving again must write the four images once more, and ask nothing.
        ASSERT_TRUE(pFrame->ExecuteCommand(ID_FILE_SAVE));
        EXPECT_EQ(ImagesOfFile(project), withAdded) << "a later save keeps what was saved";
        EXPECT_TRUE(TakeBoxes().empty());
    }
    SetFilePromptHandler({});
}

// An Untitled project whose Save As, given by the question, is pointed at
// the very file being opened: the file then holds the Untitled project, and
// that is what the window shows.
TEST_F(DropOnMainFrame, AnUntitledProjectSavedAsTheFileBeingOpenedIsWhatOpens)
{
    const fs::path project = SaveProject(m_root / "p.vxh", { m_next[0], m_next[2] });
    SetFilePromptHandler(ShowFileDialog);
    theApp.recentFiles.Load(theApp.pProfile.get());
    auto pFrame = MakeFrame();
    theApp.cmdInfo.imagePaths = m_bracket;
    CVelantrixDoc* pOld = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front(), true);
    ASSERT_NE(pOld, nullptr);
    // An empty path: the project is Untitled, so a Yes must go through Save As.
    ASSERT_EQ(pOld->GetPathName(), "");
    ASSERT_TRUE(WaitForPass(*pFrame, *pOld));
    ASSERT_TRUE(pOld->IsModified());
    const std::string strQuestion = "Save changes to " + pOld->GetTitle() + "?";
    TakeBoxes();

    // The question's Yes, then the Save As dialog pointed at the file and
    // Yes to replace it.
    m_boxes.nAnswer = IDYES;
    QTimer driver;
    size_t nChosen = 0;
    // Two dialogs answered with the same path: first File > Open picks the project, then the Save
    // As that the Yes brings up is pointed at that very file.
    ChooseInFileDialogs(driver, { project.string(), project.string() }, nChosen);
    pFrame->GetAction(ID_FILE_OPEN)->trigger();
    SetFilePromptHandler({});
    EXPECT_EQ(nChosen, 2u);
    // The save question, then the replace question for the existing file, both answered Yes by
    // m_boxes.
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string> { strQuestion, ReplaceFileQuestion(project.string()) }));
    // The file now holds the Untitled project's bracket, not the images it held before.
    EXPECT_EQ(ImagesOfFile(project), m_bracket);
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().GetDocument();
    ASSERT_NE(pDoc, nullptr);
    EXPECT_EQ(pDoc->GetPathName(), project.string());
    EXPECT_EQ(LoadPaths(*pDoc), m_bracket) << "the window shows what the file holds";
    const SProjectState shown = SProjectState::Of(*pDoc);
    EXPECT_TRUE(shown.bytes == FileBytes(project));
    EXPECT_FALSE(shown.bModified);
    EXPECT_FALSE(shown.bCanUndo);
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

// The project file damaged by another program while the question waits:
// the open project stays, and the load report names the file and says why.
// After No the project keeps its edits; after Yes it is saved into its own
// file and keeps its undo steps.
TEST_F(DropOnMainFrame, AProjectFileDamagedWhileTheQuestionWaitsLeavesTheOpenProjectWithTheReason)
{
    const fs::path own = m_root / "own.vxh";
    const fs::path other = m_root / "other.vxh";
    const std::string strReport = "Failed to open document.\n" + other.string() + "\nUnexpected file format.";
    const struct {
        const char* pszCase;
        int32_t nAnswer;
    } cases[] = {
        { "No", IDNO },
        { "Yes", IDYES },
    };
    SetFilePromptHandler(ShowFileDialog);
    theApp.recentFiles.Load(theApp.pProfile.get());
    auto pFrame = MakeFrame();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        SaveProject(own, m_bracket);
        // other holds the second bracket; whole keeps its bytes, so half of them can be written
        // back later.
        const std::vector<uint8_t> whole = FileBytes(SaveProject(other, m_next));
        // No while the previous case's project is replaced by own.vxh.
        m_boxes.nAnswer = IDNO;
        CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(own.string(), true);
        ASSERT_NE(pDoc, nullptr);
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        // The rotation makes the project modified, so opening another file asks first.
        ASSERT_TRUE(pFrame->ExecuteCommand(ID_ROTATE_RIGHT));
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
        const SProjectState before = SProjectState::Of(*pDoc);
        ASSERT_TRUE(before.bModified);
        TakeBoxes();

        m_boxes.nAnswer = c.nAnswer;
        // On the save question only (the text starts with "Save changes to "), other is cut to
        // half its bytes, e.g. 1000 to 500, so the file goes bad while the question waits.
        m_boxes.onShown = [&](const std::string& strText) {
            if (strText.rfind("Save changes to ", 0) == 0)
                std::ofstream(other, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2));
        };
        OpenAsTheUserDoes(*pFrame, EOpenEntry::FileOpen, other.string(), m_boxes);
        // Cleared, so later boxes leave other as it is.
        m_boxes.onShown = nullptr;
        // The save question, then the load report for the damaged file.
        EXPECT_EQ(TakeBoxes(), (std::vector<std::string> { "Save changes to own.vxh?", strReport }));
        ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc) << "the open project stays";
        EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
        const SProjectState after = SProjectState::Of(*pDoc);
        EXPECT_EQ(after.images, before.images);
        EXPECT_EQ(after.nUndoSteps, before.nUndoSteps);
        // The undo step is kept in both cases, even after a save.
        EXPECT_TRUE(after.bCanUndo);
        EXPECT_EQ(after.strPath, own.string());
        if (c.nAnswer == IDNO) {
            // No: everything equal, the modified state included.
            EXPECT_TRUE(after == before) << "its edits kept, unsaved";
        } else {
            EXPECT_FALSE(after.bModified);
            // Yes: the project was written to own.vxh, not to the file being opened, and is no
            // longer modified.
            EXPECT_TRUE(after.bytes == FileBytes(own)) << "saved into its own file";
        }
        ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    }
    SetFilePromptHandler({});
}

// A BMP dropped on the empty window and a GIF chosen in Open Images open and
// load like any picture: each decoded image holds the pixels an independent
// reader (Qt's) finds in the file, and no error is shown.
TEST_F(DropOnMainFrame, BmpAndGifOpenByADropAndByOpenImages)
{
    constexpr uint32_t kWidth = 161;
    constexpr uint32_t kHeight = 97;
    std::vector<uint32_t> palette;
    // Each entry mixes red, green and blue from i, so neighbouring indexes give distinct colours.
    for (uint32_t i = 0; i < 256; ++i)
        palette.push_back(i << 16 | (255 - i) << 8 | std::min(255u, (i > 128 ? i - 128 : 128 - i) * 2));
    // Index rises across each row to 255 and shifts by 40 every 20 rows: x = 160, y = 20 gives
    // (255 + 40) % 256 = 39.
    auto index = [](uint32_t x, uint32_t y) { return (x * 255 / (kWidth - 1) + y / 20 * 40) % 256; };
    bmpgif_test::SBmpSpec bmp;
    bmp.nBits = 8;
    bmp.nWidth = kWidth;
    bmp.nHeight = kHeight;
    bmp.palette = palette;
    // The space in the name is part of what is tested.
    const fs::path bmpPath = m_root / "dropped picture.bmp";
    auto writeFile = [](const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    writeFile(bmpPath, bmpgif_test::EncodeBmp(bmp, index));
    bmpgif_test::SGifSpec gif;
    gif.nWidth = gif.nScreenWidth = kWidth;
    gif.nHeight = gif.nScreenHeight = kHeight;
    gif.bInterlaced = true;
    gif.palette = palette;
    // The extension is in capitals; Open Images must still list and read it.
    const fs::path gifPath = m_root / "chosen picture.GIF";
    // The GIF mirrors x, so its pixels differ from the BMP's and a stale image would be caught.
    writeFile(gifPath, bmpgif_test::EncodeGif(gif, [&](uint32_t x, uint32_t y) {
        return static_cast<uint8_t>(index(kWidth - 1 - x, y));
    }));

    // The loaded source image against Qt's reading of the file.
    auto expectLoaded = [](CVelantrixDoc& doc, const fs::path& path) {
        // Qt reads the file on its own; RGB888 gives three bytes per pixel, laid out as
        // GetPixelRGB8 returns them.
        const QImage want = QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(want.isNull());
        CAImage* pImage = doc.m_taskLoad.GetSingleImage();
        ASSERT_NE(pImage, nullptr);
        ASSERT_EQ(pImage->m_nWidth, uint32_t(want.width()));
        ASSERT_EQ(pImage->m_nHeight, uint32_t(want.height()));
        int nWrong = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                uint8_t rgb[3];
                pImage->GetPixelRGB8(rgb, uint32_t(x), uint32_t(y));
                const uint8_t* pWant = want.constScanLine(y) + 3 * x;
                // Every pixel is compared, but only the first three mismatches are reported.
                if (!std::equal(rgb, rgb + 3, pWant) && ++nWrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
    };

    auto pFrame = MakeFrame();
    const auto pData = MakeFileListData({ bmpPath.string() });
    const SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pData);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc& doc = *pFrame->GetDocTemplate().GetDocument();
    EXPECT_EQ(LoadPaths(doc), std::vector<std::string> { bmpPath.string() });
    ASSERT_TRUE(WaitForPass(*pFrame, doc)) << "the pass ends with an output";
    expectLoaded(doc, bmpPath);

    SetFilePromptHandler([&](const SFilePrompt& prompt, std::vector<fs::path>& paths) {
        const auto& patterns = prompt.filters.at(0).patterns;
        // The first filter must offer *.gif, so the GIF is among the choices.
        EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*.gif"), patterns.end());
        paths = { gifPath };
        return true;
    });
    // BrowseOpenImages returns 1 for one image, which replaces the project's images, as LoadPaths
    // shows next.
    EXPECT_EQ(doc.BrowseOpenImages(), 1);
    SetFilePromptHandler({});
    EXPECT_EQ(LoadPaths(doc), std::vector<std::string> { gifPath.string() });
    ASSERT_TRUE(WaitForPass(*pFrame, doc));
    expectLoaded(doc, gifPath);
    EXPECT_TRUE(TakeBoxes().empty());
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("gif-opened-through-open-images.png")));
}

// A palette PNG and a CMYK TIFF (kinds the strip and the browser show) open
// in the editor with their colours, by a drop and by Open Images.
TEST_F(DropOnMainFrame, PalettePngAndCmykTiffOpenWithTheirColours)
{
    static constexpr uint32_t kWidth = 161;
    static constexpr uint32_t kHeight = 97;
    // A palette of 16 hues over four bands of rows.
    std::vector<std::array<uint8_t, 3>> palette;
    for (uint32_t i = 0; i < 16; ++i)
        palette.push_back({ uint8_t(i * 17), uint8_t(255 - i * 12), uint8_t(i % 4 * 80) });
    // Four columns by four bands: x = 80, y = 50 gives 80*4/161 = 1 plus 50*4/97*4 = 8, so index
    // 9.
    auto index = [](uint32_t x, uint32_t y) { return (x * 4 / kWidth + y * 4 / kHeight * 4) % 16; };
    const fs::path pngPath = m_root / "palette picture.png";
    ASSERT_TRUE(png_test::WritePng(
        pngPath, kWidth, kHeight, PNG_COLOR_TYPE_PALETTE, 4, false,
        [&](uint32_t x, uint32_t y, uint32_t) { return index(x, y); },
        [&](png_structp pPng, png_infop pInfo) {
            png_color colours[16];
            for (uint32_t i = 0; i < 16; ++i)
                colours[i] = { palette[i][0], palette[i][1], palette[i][2] };
            png_set_PLTE(pPng, pInfo, colours, 16);
        }));
    // Cyan to magenta across, more black downwards.
    auto cmyk = [](uint32_t x, uint32_t y, uint32_t c) -> double {
        // Cyan falls from 255 to 0 across while magenta rises; yellow stays 40; black grows with y
        // from 0 towards 160.
        const uint32_t values[4] = { 255 - x * 255 / (kWidth - 1), x * 255 / (kWidth - 1), 40, y * 160 / kHeight };
        return values[c];
    };
    const fs::path tiffPath = m_root / "cmyk picture.tif";
    const tiff_test::STiffLayout layout { "cmyk", 4, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 16,
        PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT };
    ASSERT_TRUE(tiff_test::WriteTiff(tiffPath, layout, kWidth, kHeight, cmyk));

    // Each channel may be off by 1, to allow rounding in the colour conversion.
    auto expectPixels = [](CVelantrixDoc& doc, const std::function<std::array<int, 3>(uint32_t, uint32_t)>& want) {
        CAImage* pImage = doc.m_taskLoad.GetSingleImage();
        ASSERT_NE(pImage, nullptr);
        ASSERT_EQ(pImage->m_nWidth, kWidth);
        ASSERT_EQ(pImage->m_nHeight, kHeight);
        int nWrong = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint8_t rgb[3];
                pImage->GetPixelRGB8(rgb, x, y);
                const std::array<int, 3> w = want(x, y);
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(rgb[c]) - w[c]) > 1 && ++nWrong <= 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(rgb[c]) << " for "
                                      << w[c];
            }
    };
    const bool bShots = QGuiApplication::platformName() == QLatin1String("xcb");

    auto pFrame = MakeFrame();
    const auto pData = MakeFileListData({ pngPath.string() });
    const SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pData);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc& doc = *pFrame->GetDocTemplate().GetDocument();
    ASSERT_TRUE(WaitForPass(*pFrame, doc)) << "the pass ends with an output";
    expectPixels(doc, [&](uint32_t x, uint32_t y) {
        const auto& p = palette[index(x, y)];
        return std::array<int, 3> { p[0], p[1], p[2] };
    });
    if (bShots)
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("palette-png-opened.png")));

    SetFilePromptHandler([&](const SFilePrompt&, std::vector<fs::path>& paths) {
        paths = { tiffPath };
        return true;
    });
    EXPECT_EQ(doc.BrowseOpenImages(), 1);
    SetFilePromptHandler({});
    ASSERT_TRUE(WaitForPass(*pFrame, doc));
    expectPixels(doc, [&](uint32_t x, uint32_t y) {
        std::array<int, 3> rgb {};
        const double k = cmyk(x, y, 3);
        for (uint32_t c = 0; c < 3; ++c)
            rgb[c] = int(std::lround((255.0 - cmyk(x, y, c)) * (255.0 - k) / 255.0));
        return rgb;
    });
    EXPECT_TRUE(TakeBoxes().empty());
    if (bShots)
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("cmyk-tiff-opened.png")));
}

// Portrait shots as a camera stores them (on their side, orientations 6 and
// 8, beside one stored upright) open as one project: the strip shows each
// shot upright, as tall as the upright result beside it.
TEST_F(DropOnMainFrame, PortraitShotsShowUprightInTheStripBesideTheUprightResult)
{
    SBracketSpec spec;
    spec.nWidth = 80;
    spec.nHeight = 120;
    const std::vector<fs::path> upright = WriteBracket(spec, m_root / "upright", EBracketFormat::Jpeg8);
    ASSERT_EQ(upright.size(), 3u);
    fs::create_directories(m_root / "portrait");
    std::vector<std::string> shots;
    // The first and third shots are stored on their sides and the middle one upright.
    const int32_t orientations[3] = { 6, 1, 8 };
    for (size_t k = 0; k < upright.size(); ++k) {
        CAImageRGB16 picture;
        float wb[4] = {};
        // The upright picture is read back, to be written again on its side with the orientation
        // tag.
        ASSERT_EQ(picture.LoadFile(upright[k], nullptr, false, 0, 0, false, 0, false, wb), 1);
        // Named IMG_0001.jpg to IMG_0003.jpg.
        shots.push_back((m_root / "portrait" / ("IMG_000" + std::to_string(k + 1) + ".jpg")).string());
        ASSERT_TRUE(orient_test::WriteStoredJpeg(shots.back(), picture, orientations[k]));
    }

    auto pFrame = MakeFrame();
    const auto pData = MakeFileListData(shots);
    const SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pData);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc& doc = *pFrame->GetDocTemplate().GetDocument();
    ASSERT_TRUE(WaitForPass(*pFrame, doc)) << "the pass ends with an output";
    EXPECT_TRUE(TakeBoxes().empty());
    CAImage* pFirst = doc.m_taskLoad.GetOutputImage();
    ASSERT_NE(pFirst, nullptr);
    // Read upright, the first shot is 80 wide and 120 tall.
    EXPECT_EQ(pFirst->GetWidth(true), 80u);
    EXPECT_EQ(pFirst->GetHeight(true), 120u);

    auto* pFilesFrame = dynamic_cast<CFilesFrame*>(pFrame->GetActiveFrame());
    ASSERT_NE(pFilesFrame, nullptr);
    CThumbEditorProject* pStrip = pFilesFrame->m_pStrip;
    ASSERT_NE(pStrip, nullptr);
    // Waits until every row is decoded or has failed, with at least one row present.
    ASSERT_TRUE(WaitFor([&] {
        for (int nRow = 0; nRow < pStrip->GetRowCount(); ++nRow) {
            const CThumbItemFile& item = pStrip->GetRowItem(nRow)->GetDisplayItem();
            if (!item.IsFailed() && item.GetStage() != THUMB_STAGE_DECODED)
                return false;
        }
        return pStrip->GetRowCount() > 0;
    }));
    for (int nRow = 0; nRow < pStrip->GetRowCount(); ++nRow) {
        const CThumbItemFile& item = pStrip->GetRowItem(nRow)->GetDisplayItem();
        SCOPED_TRACE(item.GetPath());
        ASSERT_TRUE(item.m_pListBitmap);
        // Each strip bitmap is taller than wide, so it shows upright.
        EXPECT_GT(item.m_pListBitmap->height(), item.m_pListBitmap->width());
        // The recorded size is the upright one for every row, whatever the stored orientation.
        EXPECT_EQ(item.GetRecordedWidth(), 80);
        EXPECT_EQ(item.GetRecordedHeight(), 120);
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        pStrip->viewport()->repaint();
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("strip-portrait-shots-beside-the-result.png")));
    }
}

// Pictures whose names hold a line feed or Latin-1 bytes that are not
// UTF-8: dropped on the window they open as one project of those very files;
// chosen in the real file chooser, which shows such bytes as replacement
// marks, the one file the shown name stands for is added to the strip.
TEST_F(DropOnMainFrame, NamesWithALineFeedOrBytesThatAreNotUtf8OpenByADropAndByTheFileChooser)
{
    fs::create_directory(m_root / "odd");
    // A line feed inside the file name.
    const std::string strLine = (m_root / "odd" / "A\n1.jpg").string();
    // Single Latin-1 bytes that are not valid UTF-8.
    const std::string strLatin = (m_root / "odd" / "A \xE9t\xE9 2.jpg").string();
    const std::string strThird = (m_root / "odd"
        / "tr\xF6"
          "s 3.jpg")
                                     .string();
    fs::copy_file(m_bracket[0], strLine);
    fs::copy_file(m_bracket[1], strLatin);
    fs::copy_file(m_bracket[2], strThird);

    auto pFrame = MakeFrame();
    const auto pData = MakeFileListData({ strLine, strLatin });
    const SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pData);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc& doc = *pFrame->GetDocTemplate().GetDocument();
    // Both files open under their exact byte names, in the order dragged.
    EXPECT_EQ(LoadPaths(doc), (std::vector<std::string> { strLine, strLatin }));
    ASSERT_TRUE(WaitForPass(*pFrame, doc)) << "both read: the pass ends with an output";

    SetFilePromptHandler(ShowFileDialog);
    QTimer driver;
    bool bChosen = false;
    ChooseInNextFileDialog(driver, strThird, bChosen); // typed as the chooser shows it
    // BrowseAddImages returns 1 for the one file added, appended after the two already there.
    EXPECT_EQ(doc.BrowseAddImages(), 1);
    SetFilePromptHandler({});
    EXPECT_TRUE(bChosen);
    EXPECT_EQ(LoadPaths(doc), (std::vector<std::string> { strLine, strLatin, strThird }));
    EXPECT_TRUE(TakeBoxes().empty());
    ASSERT_TRUE(WaitForPass(*pFrame, doc));
}
