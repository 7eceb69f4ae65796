// The browser's project in its window: adding, grouping, saving and
// reopening, the commands on the project's items, moving its files to
// another disk, and the hand-offs to the editor (a stand-in that answers as
// told, and the real editor program): the exact block, an item leaving the
// project only once the editor took it, a refusal and an editor that does
// not answer leaving it as it was while the window goes on answering.
#include "VxTestPaths.h"
#include "browser/app/CExplorerApp.h"
#include "browser/app/ExplorerProjectFile.h"
#include "browser/app/ProjectCommands.h"
#include "browser/app/ProjectReroot.h"
#include "browser/app/tests/ChildProgram.h"
#include "browser/app/tests/FakeEditor.h"
#include "browser/ui/CDlgDriveLetter.h"
#include "browser/ui/CExplorerView.h"
#include "browser/ui/CMainFrame.h"
#include "browser/ui/CShellListCtrl.h"
#include "browser/ui/CThumbExplorerProject.h"
#include "common/MessageBoxes.h"
#include "common/ProgramFolders.h"
#include "common/ProgramLink.h"
#include "common/TransferBlock.h"
#include "common/tests/LutTestFiles.h"
#include "common/tests/ProcessTable.h"
#include "platform/LinkSocket.h"
#include "samples/BracketGenerator.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbFileCtrl.h"
#include "thumbs/ui/ThumbFileOps.h"
#include "thumbs/ui/tests/DialogAnswers.h"
#include "thumbs/ui/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The block as the editor reads it, written out by hand (ASCII paths).
std::vector<uint8_t> ExpectedBlock(
    uint32_t nKind, const std::vector<uint16_t>& values, const std::vector<std::string>& paths)
{
    std::vector<uint8_t> block;
    auto put16 = [&](uint32_t v) {
        block.push_back(static_cast<uint8_t>(v));
        block.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint32_t n = static_cast<uint32_t>(values.size());
    uint32_t nTotal = 18 + 2 * n;
    for (const std::string& strPath : paths)
        nTotal += 2 * static_cast<uint32_t>(strPath.size()) + 2;
    put32(16 + 2 * n);
    put32(nKind);
    put32(nTotal);
    put16(n);
    for (uint16_t v : values)
        put16(v);
    put16(0);
    for (const std::string& strPath : paths) {
        for (char c : strPath)
            put16(static_cast<uint8_t>(c));
        put16(0);
    }
    put16(0);
    return block;
}

class ExplorerProject : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool bIcons = InitFilesIcons();
        (void)bIcons;
        char tmpl[] = "/tmp/vxepXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        for (const char* psz : { "run", "out", "shoot", "tmp" })
            fs::create_directory(m_root / psz);
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);

        // One folder with two brackets of three: A_1..A_3 and B_1..B_3.
        SBracketSpec spec;
        spec.nWidth = 96;
        spec.nHeight = 64;
        for (const char* pszBracket : { "A", "B" }) {
            const std::vector<fs::path> written
                = WriteBracket(spec, m_root / "tmp" / pszBracket, EBracketFormat::Jpeg8);
            ASSERT_EQ(written.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                const fs::path target
                    = m_root / "shoot" / (std::string(pszBracket) + "_" + std::to_string(i + 1) + ".jpg");
                fs::rename(written[static_cast<size_t>(i)], target);
            }
            spec.nSeed = 2;
        }

        m_settings.strPath = (m_root / "shoot").string();
        m_settings.nSortThumb = 1; // by name
        m_settings.favourites.clear();
        m_pFrame = std::make_unique<CMainFrame>(m_settings, nullptr, 2);
        ASSERT_TRUE(m_pFrame->Create());
        m_pFrame->resize(1300, 900);
        m_pFrame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get(), kEventWaitMs));
        m_pFrame->ApplySettings();
        View()->pfnReport = [this](const std::string& strText) { m_reports.push_back(strText); };
        View()->SetEditorProgram([this] { return m_root / "no-such-editor"; });
    }
    void TearDown() override
    {
        m_editor.Kill();
        m_pFrame.reset();
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    std::string Shot(const char* pszName) const { return (m_root / "shoot" / pszName).string(); }
    CExplorerView* View() const { return m_pFrame->GetProjectView(); }
    CThumbExplorerProject* Project() const { return View()->GetProjectCtrl(); }
    std::vector<std::vector<std::string>> ProjectPaths() const
    {
        std::vector<std::vector<std::string>> paths;
        for (const auto& pItem : Project()->GetRows())
            paths.push_back(pItem->GetFilePaths());
        return paths;
    }
    // The project: the bracket A as one group, then B_1 alone.
    void FillProject()
    {
        ASSERT_TRUE(
            m_pFrame->AddPathsToProject({ Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg"), Shot("B_1.jpg") }));
        Project()->SetSelectedRows({ 0, 1, 2 });
        Command(ID_PROJECT_MERGE);
        ASSERT_EQ(Project()->GetRowCount(), 2);
        View()->GetDocument().SetModifiedFlag(false);
    }
    void Command(int nId)
    {
        Project()->setFocus();
        View()->UpdateCommands();
        ASSERT_TRUE(View()->GetAction(nId)->isEnabled()) << nId;
        View()->GetAction(nId)->trigger();
    }
    // Runs the event loop until the running hand-off has ended.
    bool WaitForHandOff(int nMs = kEventWaitMs)
    {
        return WaitFor([&] { return !View()->IsSending(); }, nMs);
    }
    void StartEditor()
    {
        const char* pszPlatform = std::getenv("QT_QPA_PLATFORM");
        const std::string strPlatform = pszPlatform != nullptr ? pszPlatform : "";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1); // processes what it gets headless and says so
        ASSERT_TRUE(m_editor.Start(VX_VELANTRIX_PATH, {}, m_root / "out" / "editor.txt"));
        if (pszPlatform != nullptr)
            ::setenv("QT_QPA_PLATFORM", strPlatform.c_str(), 1);
        else
            ::unsetenv("QT_QPA_PLATFORM");
        ASSERT_TRUE(CChildProgram::WaitUntil([] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000))
            << m_editor.Output();
    }

    CTestQtApp m_app;
    fs::path m_root;
    CExplorerSettings m_settings;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::vector<std::string> m_reports;
    CChildProgram m_editor;
};

// Save project As in the real file dialog, with the real question: the
// project file gets ".vxp" exactly once whatever dots the typed name holds
// (one already ending in it, in any case, keeps it), the file it will write
// is asked about before it is replaced (No asks for a name again, Yes
// replaces it), and the project opens again from it.
TEST_F(ExplorerProject, SaveAsGivesTheProjectExtensionOnceAndAsksBeforeReplacingThatFile)
{
    FillProject();
    const std::vector<std::vector<std::string>> items = ProjectPaths();
    // The program's own boxes, put back however the test ends.
    struct SRealBoxes {
        SRealBoxes() { g_app.pMessageBoxes = &boxes; }
        ~SRealBoxes() { g_app.pMessageBoxes = pSaved; }
        IMessageBoxes* pSaved = g_app.pMessageBoxes;
        CMessageBoxes boxes;
    } realBoxes;
    View()->pfnAskFileName = nullptr;
    CDialogAnswers answers;
    const struct {
        const char* pszTyped;
        const char* pszFile;
    } cases[] = {
        { "bproj", "bproj.vxp" },
        { "2024.05.01 Shoot", "2024.05.01 Shoot.vxp" },
        { "A_B...", "A_B....vxp" },
        { "shot.jpg", "shot.jpg.vxp" },
        { "keep.vxp", "keep.vxp" },
        { "Keep.VXP", "Keep.VXP" },
    };
    int nCase = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszTyped);
        const fs::path folder = m_root / "out" / std::to_string(++nCase);
        fs::create_directories(folder);
        const std::string strQuestion = std::string(c.pszFile) + " already exists.\nDo you want to replace it?";

        // A new file: no question.
        answers.Expect(folder, { std::string("type:") + c.pszTyped });
        m_pFrame->OnCommand(ID_FILE_SAVE_AS);
        EXPECT_TRUE(answers.AllTaken());
        EXPECT_EQ(answers.asked, std::vector<std::string>());
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string> { c.pszFile });
        EXPECT_EQ(View()->GetDocument().GetPathName(), (folder / c.pszFile).string());

        // Over it: No keeps it and asks again, Yes replaces it.
        const fs::path file = folder / c.pszFile;
        std::ofstream(file) << "old";
        answers.Expect(folder, { std::string("type:") + c.pszTyped, "no", "cancel" });
        m_pFrame->OnCommand(ID_FILE_SAVE_AS);
        EXPECT_TRUE(answers.AllTaken());
        EXPECT_EQ(answers.asked, std::vector<std::string> { strQuestion });
        ASSERT_EQ(answers.offered.size(), 2u);
        EXPECT_EQ(fs::path(answers.offered[1]).filename().string(), c.pszTyped);
        std::ifstream kept(file);
        std::string strKept;
        kept >> strKept;
        EXPECT_EQ(strKept, "old");
        answers.Expect(folder, { std::string("type:") + c.pszTyped, "yes" });
        m_pFrame->OnCommand(ID_FILE_SAVE_AS);
        EXPECT_TRUE(answers.AllTaken());
        EXPECT_EQ(answers.asked, std::vector<std::string> { strQuestion });

        ASSERT_TRUE(View()->NewDocument());
        ASSERT_EQ(Project()->GetRowCount(), 0);
        ASSERT_TRUE(View()->OpenDocument(file.string()));
        ASSERT_TRUE(WaitFor([&] { return !View()->IsOpening(); }));
        EXPECT_EQ(ProjectPaths(), items);
        EXPECT_EQ(View()->GetDocument().GetPathName(), file.string());
    }
    EXPECT_TRUE(m_reports.empty()) << m_reports.front();
}

// A large project is read on the reader thread: the window goes on with
// its events meanwhile (one posted before the open is handled while the
// read is under way, with the list disabled), then the rows are replaced.
// A project over the item limit (the 200000-item reproducer) is refused
// with the reason, and the open project stays as it was.
TEST_F(ExplorerProject, LargeProjectsOpenWhileTheWindowAnswersAndOversizedOnesAreRefused)
{
    FillProject();
    const std::vector<std::vector<std::string>> before = ProjectPaths();
    auto write = [&](const std::string& strName, uint32_t nItems) {
        Archive ar;
        ar << kExplorerProjectMagic << kExplorerProjectVersion << uint32_t { 1 };
        ar << (m_root / "shoot").string() << std::string();
        for (int i = 0; i < 10; ++i)
            ar << std::string();
        for (int i = 0; i < 10; ++i)
            ar << uint32_t { 0 };
        ar << nItems;
        for (uint32_t i = 0; i < nItems; ++i)
            ar << uint32_t { 0 } << ("i" + std::to_string(i));
        EXPECT_TRUE(ar.SaveToFile(m_root / strName));
        return (m_root / strName).string();
    };
    // Large enough for the reader thread; the time of the largest project
    // accepted is the benchmark's.
    const uint32_t nBigItems = 5000;
    const std::string strHuge = write("huge.vxp", 2 * kMaxExplorerProjectItems);
    const std::string strBig = write("big.vxp", nBigItems);
    ASSERT_GT(fs::file_size(strBig), CExplorerView::kInlineOpenBytes);

    for (const std::string& strPath : { strHuge, strBig }) {
        SCOPED_TRACE(strPath);
        bool bAnsweredWhileOpening = false;
        QMetaObject::invokeMethod(
            View(), [&] { bAnsweredWhileOpening = View()->IsOpening() && !Project()->isEnabled(); },
            Qt::QueuedConnection);
        ASSERT_TRUE(View()->OpenDocument(strPath));
        EXPECT_TRUE(View()->IsOpening());
        ASSERT_TRUE(WaitFor([&] { return !View()->IsOpening(); }, 60000)) << "still reading after a minute";
        EXPECT_TRUE(bAnsweredWhileOpening);
        EXPECT_TRUE(Project()->isEnabled());
        EXPECT_FALSE(View()->GetDocument().IsModified());
    }
    // The oversized one was refused with its reason and changed nothing.
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_NE(m_reports[0].find("more than 100000 items"), std::string::npos) << m_reports[0];
    // The large one replaced the project.
    ASSERT_EQ(Project()->GetRowCount(), static_cast<int>(nBigItems));
    EXPECT_EQ(View()->GetDocument().GetPathName(), strBig);
    EXPECT_EQ(m_pFrame->GetProjectTabs()->tabText(0), QStringLiteral("big.vxp"));
    EXPECT_EQ(Project()->GetRows().back()->GetPath(), "i" + std::to_string(nBigItems - 1));
    EXPECT_NE(before, ProjectPaths());
}

// A project one item short of the most (rows made in memory, whose files
// need not exist, and the bracket A as a group): every way of adding that
// would pass the limit is refused whole, says why, and leaves the project
// (and a selection a paste would replace) as it was; adding up to the limit
// works, and the full project is saved and opens again.
TEST_F(ExplorerProject, EveryWayOfAddingStopsAtTheLimitSaysWhyAndTheFullProjectOpensAgain)
{
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->GetThumbView()->GetRowCount() == 6; }));
    const int nStart = static_cast<int>(kMaxExplorerProjectItems) - 1;
    {
        GroupRows rows;
        rows.reserve(static_cast<size_t>(nStart));
        for (int i = 0; i + 1 < nStart; ++i) {
            auto pItem = Project()->CreateGroupItem();
            pItem->SetFile("/gone/i" + std::to_string(i) + ".jpg", std::string(), nullptr);
            rows.push_back(std::move(pItem));
        }
        auto pGroup = Project()->CreateGroupItem();
        for (const char* pszName : { "A_1.jpg", "A_2.jpg", "A_3.jpg" }) {
            auto pMember = Project()->CreateGroupItem();
            pMember->SetFile(Shot(pszName), std::string(), nullptr);
            pGroup->AddMember(std::move(pMember));
        }
        pGroup->UpdateGroupInfo();
        rows.push_back(std::move(pGroup));
        Project()->ReplaceAllRows(std::move(rows));
    }
    ASSERT_EQ(Project()->GetRowCount(), nStart);
    const std::vector<std::vector<std::string>> before = ProjectPaths();
    auto clip = [](const std::vector<std::string>& paths) {
        QGuiApplication::clipboard()->setMimeData(MakeFileListData(paths).release());
    };

    const struct {
        const char* pszWay;
        std::function<void()> add;
        int nWouldBe;
    } refused[] = {
        { "add",
            [&] {
                EXPECT_FALSE(m_pFrame->AddPathsToProject({ Shot("B_1.jpg"), Shot("B_2.jpg") }));
            },
            nStart + 2 },
        { "add every file of the folder view",
            [&] {
                m_pFrame->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
                m_pFrame->GetThumbView()->setFocus();
                ASSERT_TRUE(WaitFor([&] { return m_pFrame->GetThumbView()->hasFocus(); }));
                m_pFrame->GetThumbView()->clearSelection();
                m_pFrame->UpdateCommandStates();
                ASSERT_TRUE(m_pFrame->GetAction(ID_ADD_TO_PROJECT)->isEnabled());
                m_pFrame->GetAction(ID_ADD_TO_PROJECT)->trigger();
            },
            nStart + 6 },
        { "drop",
            [&] {
                const std::unique_ptr<QMimeData> pData = MakeFileListData({ Shot("B_1.jpg"), Shot("B_2.jpg") });
                EXPECT_FALSE(Project()->DropFiles(pData.get(), 0, true));
            },
            nStart + 2 },
        { "paste",
            [&] {
                clip({ Shot("B_1.jpg"), Shot("B_2.jpg") });
                Project()->SetSelectedRows({});
                Command(ID_PROJECT_PASTE);
            },
            nStart + 2 },
        { "paste over a selected row",
            [&] {
                clip({ Shot("B_1.jpg"), Shot("B_2.jpg"), Shot("B_3.jpg") });
                Project()->SetSelectedRows({ 0 });
                Command(ID_PROJECT_PASTE);
                EXPECT_EQ(Project()->GetSelectedRows(), std::vector<int> { 0 });
            },
            nStart + 2 },
        { "split the group",
            [&] {
                Project()->SetSelectedRows({ nStart - 1 });
                Command(ID_PROJECT_SPLIT);
            },
            nStart + 2 },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.pszWay);
        m_reports.clear();
        View()->GetDocument().SetModifiedFlag(false);
        c.add();
        EXPECT_EQ(Project()->GetRowCount(), nStart);
        EXPECT_TRUE(ProjectPaths() == before);
        EXPECT_FALSE(View()->GetDocument().IsModified());
        ASSERT_EQ(m_reports.size(), 1u);
        EXPECT_NE(m_reports[0].find("at most 100000 items and 300000 files"), std::string::npos) << m_reports[0];
        EXPECT_NE(m_reports[0].find("would make " + std::to_string(c.nWouldBe) + " items"), std::string::npos)
            << m_reports[0];
    }

    // Up to the limit, then not one more.
    m_reports.clear();
    ASSERT_TRUE(m_pFrame->AddPathsToProject({ Shot("B_1.jpg") }));
    EXPECT_TRUE(m_reports.empty());
    ASSERT_EQ(Project()->GetRowCount(), static_cast<int>(kMaxExplorerProjectItems));
    const std::unique_ptr<QMimeData> pOneMore = MakeFileListData({ Shot("B_2.jpg") });
    EXPECT_FALSE(Project()->DropFiles(pOneMore.get(), -1, true));
    EXPECT_EQ(m_reports.size(), 1u);
    ASSERT_EQ(Project()->GetRowCount(), static_cast<int>(kMaxExplorerProjectItems));

    // The full project is saved and opens again whole.
    const std::string strProject = (m_root / "full.vxp").string();
    ASSERT_TRUE(View()->SaveDocumentAs(strProject));
    ASSERT_TRUE(View()->NewDocument());
    ASSERT_EQ(Project()->GetRowCount(), 0);
    ASSERT_TRUE(View()->OpenDocument(strProject));
    ASSERT_TRUE(WaitFor([&] { return !View()->IsOpening(); }, 120000)) << "still reading after two minutes";
    ASSERT_EQ(Project()->GetRowCount(), static_cast<int>(kMaxExplorerProjectItems));
    EXPECT_EQ(ProjectPaths().back(), std::vector<std::string> { Shot("B_1.jpg") });
    EXPECT_EQ(ProjectPaths()[static_cast<size_t>(nStart) - 1],
        (std::vector<std::string> { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg") }));
    EXPECT_EQ(m_reports.size(), 1u) << m_reports.back();
}

TEST_F(ExplorerProject, AGroupOfThreeAndAFileTravelAsOneBlockAndTheEditorOpensThemAsOneProject)
{
    FillProject();
    {
        CFakeEditor editor(1);
        ASSERT_TRUE(editor.IsListening());
        Project()->SetSelectedRows({ 0, 1 });
        Command(ID_PROJECT_EDIT);
        ASSERT_TRUE(WaitForHandOff());
        ASSERT_EQ(editor.Transfers().size(), 1u);
        EXPECT_EQ(editor.Transfers()[0].payload,
            ExpectedBlock(
                FILE_LIST_KIND_FILES, { 3, 1 }, { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg"), Shot("B_1.jpg") }))
            << "n = 2, values 3 and 1, the members as consecutive paths, then the file";
        EXPECT_EQ(Project()->GetRowCount(), 2) << "Edit keeps the items";
        EXPECT_FALSE(View()->GetDocument().IsModified());

        // Nothing selected: Edit cannot be used, and editing the project
        // takes the first item.
        Project()->SetSelectedRows({});
        View()->UpdateCommands();
        EXPECT_FALSE(View()->GetAction(ID_PROJECT_EDIT)->isEnabled());
    }
    StartEditor();
    Project()->SetSelectedRows({ 0, 1 });
    Command(ID_PROJECT_EDIT);
    ASSERT_TRUE(WaitForHandOff());
    ASSERT_TRUE(m_editor.WaitForOutput("processing 4 image(s), beginning with " + Shot("A_1.jpg"), 60000))
        << m_editor.Output();
}

TEST_F(ExplorerProject, TheNextItemLeavesOnlyOnceTakenARefusalOrNoAnswerLeavesTheProjectAsItWas)
{
    FillProject();
    const std::vector<std::vector<std::string>> before = ProjectPaths();
    CFakeEditor editor(0);
    ASSERT_TRUE(editor.IsListening());

    m_pFrame->OnEditorTransfer(); // refused
    EXPECT_FALSE(m_pFrame->GetAction(ID_EDIT_PROJECT)->isEnabled()) << "one hand-off at a time";
    ASSERT_TRUE(WaitForHandOff());
    EXPECT_TRUE(m_pFrame->GetAction(ID_EDIT_PROJECT)->isEnabled()) << "usable again once the editor answered";
    EXPECT_EQ(ProjectPaths(), before);
    EXPECT_FALSE(View()->GetDocument().IsModified());
    EXPECT_TRUE(m_reports.empty()) << "a refusal is the editor's to explain";

    // An editor that takes the list and does not answer: the window goes
    // on answering, and after the time-out the user is told.
    editor.SetAnswer(1, CFakeEditor::kHoldUntilReleased);
    // Ticks of a timer while the hand-off runs: a window thread that waited
    // for the editor would see at most one, after the wait.
    int nTicksWhileSending = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (View()->IsSending())
            ++nTicksWhileSending;
    });
    ticker.start(50);
    const size_t nAnswered = editor.Answered();
    const auto start = std::chrono::steady_clock::now();
    m_pFrame->OnEditorTransfer();
    EXPECT_TRUE(View()->IsSending());
    m_pFrame->UpdateCommandStates();
    EXPECT_FALSE(m_pFrame->GetAction(ID_EDIT_PROJECT)->isEnabled()) << "one hand-off at a time";
    ASSERT_TRUE(WaitForHandOff());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(CExplorerView::kEditorAnswerTimeoutMs - 100));
    EXPECT_EQ(editor.Answered(), nAnswered) << "the window gave up while the editor still held the list";
    EXPECT_GE(nTicksWhileSending, 2) << "the window kept running while the editor did not answer";
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], CExplorerView::kNoAnswerText);
    EXPECT_EQ(ProjectPaths(), before) << "nothing is removed without the editor's answer";
    EXPECT_FALSE(View()->GetDocument().IsModified());

    // Taken: exactly the first item leaves, and the project is modified.
    editor.SetAnswer(1);
    ASSERT_TRUE(WaitFor([&] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 100); }));
    m_pFrame->OnEditorTransfer();
    m_pFrame->OnEditorTransfer(); // asked again while the first runs: served after it
    ASSERT_TRUE(WaitFor([&] { return editor.Transfers().size() == 4 && !View()->IsSending(); }))
        << editor.Transfers().size() << " lists reached the editor";
    EXPECT_TRUE(ProjectPaths().empty()) << "both items went, one per request";
    EXPECT_TRUE(View()->GetDocument().IsModified());
    EXPECT_NE(m_pFrame->GetProjectTabs()->tabText(0).indexOf(QStringLiteral("*")), -1);
    const std::vector<SLinkRequest> transfers = editor.Transfers();
    EXPECT_EQ(transfers[2].payload,
        ExpectedBlock(FILE_LIST_KIND_PROJECT_ITEM, { 3 }, { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg") }));
    EXPECT_EQ(transfers[3].payload, ExpectedBlock(FILE_LIST_KIND_PROJECT_ITEM, { 1 }, { Shot("B_1.jpg") }));
}

// An editor whose window does not apply the list before the link's answer
// limit (its "Save changes?" is left open): the link service drops the
// reply. The window hears of it then, long before its own time-out, says
// that the editor did not answer in time, and keeps the item.
TEST_F(ExplorerProject, AnEditorsExpiredReplyIsReportedAndTheItemStays)
{
    FillProject();
    const std::vector<std::vector<std::string>> before = ProjectPaths();
    constexpr int kAnswerLimitMs = 300;
    CLinkService editor;
    editor.nAnswerLimitMs = kAnswerLimitMs;
    std::atomic<int> nKept { 0 };
    editor.pfnDefer = [&](const SLinkRequest& request, const std::shared_ptr<CLinkReply>&) {
        if (request.nMsg != LINK_MSG_EDITOR_TRANSFER)
            return false;
        ++nKept; // kept, and never answered
        return true;
    };
    ASSERT_TRUE(editor.Start(
        kEditorLinkName,
        [](const SLinkRequest& request) {
            return request.nMsg == LINK_MSG_EDITOR ? static_cast<int32_t>(LINK_MSG_EDITOR) : int32_t { 1 };
        },
        2000));

    const auto start = std::chrono::steady_clock::now();
    m_pFrame->OnEditorTransfer();
    ASSERT_TRUE(WaitFor([&] { return !View()->IsSending() && !m_reports.empty(); }, 30000));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(nKept, 1);
    EXPECT_LT(waited, std::chrono::milliseconds(CExplorerView::kEditorAnswerTimeoutMs - 1000))
        << "told when the editor dropped the reply, not at the window's own time-out";
    EXPECT_EQ(m_reports, std::vector<std::string> { CExplorerView::kNoAnswerText });
    EXPECT_EQ(ProjectPaths(), before);
    EXPECT_FALSE(View()->GetDocument().IsModified());
    editor.Stop();
}

// An editor that asks its user before it takes the item ("Save changes?"
// left open for four times the browser's own wait) says so again and
// again: the browser waits as long as it does, its status line saying that
// the editor asks, and acts on the answer that follows: taken, the item
// leaves; refused (the user cancelled), it stays and nothing is said. An
// editor that stops saying so and never answers is said not to have
// answered in time, one wait after its last word.
TEST_F(ExplorerProject, WhileTheEditorAsksItsUserTheBrowserWaitsSaysSoAndTakesTheAnswer)
{
    constexpr int kWaitMs = 1000;
    constexpr int kAskingMs = 4 * kWaitMs;
    constexpr int kSayEveryMs = 100;
    View()->GetHandOff().nTransferTimeoutMs = kWaitMs;
    enum class EEnd { Taken, Refused, Silent };
    const struct {
        const char* pszCase;
        EEnd end;
        bool bItemLeaves;
        const char* pszReport;
    } cases[] = {
        { "taken", EEnd::Taken, true, nullptr },
        { "refused", EEnd::Refused, false, nullptr },
        { "the editor falls silent", EEnd::Silent, false, CExplorerView::kNoAnswerText },
    };
    auto* pStatusPane = m_pFrame->findChild<QLabel*>(QStringLiteral("Pane1600"));
    ASSERT_NE(pStatusPane, nullptr);
    const QString strAsking = QString::fromLatin1(CExplorerView::kEditorAskingText);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        FillProject();
        const std::vector<std::vector<std::string>> before = ProjectPaths();
        // The editor keeps the list and, from then on, says that it asks its
        // user every 100 ms on a thread of its own, as its window's beat does,
        // until the test ends the question.
        CLinkService editor;
        editor.nAnswerLimitMs = 2 * kWaitMs;
        std::mutex mutex;
        std::shared_ptr<CLinkReply> pKept;
        std::atomic<bool> bAsking { true };
        std::atomic<std::chrono::steady_clock::rep> nLastWord { 0 };
        editor.pfnDefer = [&](const SLinkRequest& request, const std::shared_ptr<CLinkReply>& pReply) {
            if (request.nMsg != LINK_MSG_EDITOR_TRANSFER)
                return false;
            pReply->Progress(kTransferAsking);
            std::lock_guard<std::mutex> lock(mutex);
            pKept = pReply;
            return true;
        };
        std::thread asker([&] {
            while (bAsking) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (pKept != nullptr && pKept->Progress(kTransferAsking))
                        nLastWord = std::chrono::steady_clock::now().time_since_epoch().count();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kSayEveryMs));
            }
        });
        ASSERT_TRUE(editor.Start(
            kEditorLinkName,
            [](const SLinkRequest& request) {
                return request.nMsg == LINK_MSG_EDITOR ? static_cast<int32_t>(LINK_MSG_EDITOR) : int32_t { 1 };
            },
            2000));
        m_reports.clear();
        m_pFrame->OnEditorTransfer();
        const bool bKept = WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return pKept != nullptr;
            },
            30000);
        // The question stays open for four times the browser's own wait.
        bool bStatusSaid = false;
        bool bEndedWhileAsked = false;
        const auto askedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAskingMs);
        while (bKept && std::chrono::steady_clock::now() < askedUntil) {
            QTest::qWait(50);
            bEndedWhileAsked = bEndedWhileAsked || !View()->IsSending();
            if (!bStatusSaid && View()->GetStatusText().contains(strAsking)
                && pStatusPane->text().contains(strAsking)) {
                bStatusSaid = true;
                if (c.end == EEnd::Taken && QGuiApplication::platformName() == QLatin1String("xcb")) {
                    QTest::qWait(100);
                    m_pFrame->grab().save(
                        QString::fromStdString(ScreenshotPath("browser-waits-while-editor-asks.png")));
                }
            }
        }
        bAsking = false;
        asker.join();
        ASSERT_TRUE(bKept);
        EXPECT_TRUE(bStatusSaid) << "the status line says that the editor asks: " << pStatusPane->text().toStdString();
        EXPECT_FALSE(bEndedWhileAsked) << "the browser gave up while the editor asked";
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr) << "the hand-off is still under way";
        if (c.end == EEnd::Taken)
            EXPECT_TRUE(pKept->Commit(kTransferTaken)) << "the answer after the question is taken";
        else if (c.end == EEnd::Refused)
            pKept->Answer(kTransferRefused);
        ASSERT_TRUE(WaitForHandOff(30000));
        if (c.end == EEnd::Silent) {
            const std::chrono::steady_clock::time_point lastWord { std::chrono::steady_clock::duration(nLastWord) };
            EXPECT_GE(std::chrono::steady_clock::now() - lastWord, std::chrono::milliseconds(kWaitMs - 100))
                << "given up only a wait after the editor fell silent";
        }
        EXPECT_EQ(
            m_reports, c.pszReport != nullptr ? std::vector<std::string> { c.pszReport } : std::vector<std::string> {});
        std::vector<std::vector<std::string>> expected = before;
        if (c.bItemLeaves)
            expected.erase(expected.begin());
        EXPECT_EQ(ProjectPaths(), expected);
        EXPECT_FALSE(pStatusPane->text().contains(strAsking)) << "the status line says so no more";
        editor.Stop();
        Project()->RemoveAll();
    }
}

// No editor runs and none can be started: every hand-off says so once and
// leaves the project as it was.
TEST_F(ExplorerProject, WithoutAnEditorEveryHandOffSaysSoAndKeepsTheProject)
{
    FillProject();
    const std::vector<std::vector<std::string>> before = ProjectPaths();
    const struct {
        const char* pszCase;
        std::function<void()> start;
    } cases[] = {
        { "Edit", [&] { Command(ID_PROJECT_EDIT); } },
        { "Move To Edition", [&] { Command(ID_PROJECT_EDIT_AND_MOVE); } },
        { "the editor asks for the next item", [&] { m_pFrame->OnEditorTransfer(); } },
        { "Edit of a folder's files", [&] { View()->SendPaths({ Shot("B_2.jpg") }); } },
    };
    for (const auto& c : cases) {
        m_reports.clear();
        Project()->SetSelectedRows({ 0, 1 });
        c.start();
        ASSERT_TRUE(WaitFor([&] { return !View()->IsSending() && !m_reports.empty(); }, 30000)) << c.pszCase;
        EXPECT_EQ(m_reports, std::vector<std::string> { kEditorNotFoundText }) << c.pszCase;
        EXPECT_EQ(ProjectPaths(), before) << c.pszCase;
    }
}

// A hand-off that did not happen is said in words that fit its command:
// what became of it (the editor was closing, or did not take it in time)
// and what the browser kept (the files not opened, nothing removed from
// the project, the batch not started). Nothing leaves the project.
TEST_F(ExplorerProject, EveryHandOffThatDidNotHappenIsSaidInWordsThatFitItsCommand)
{
    FillProject();
    const std::vector<std::vector<std::string>> before = ProjectPaths();
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->GetThumbView()->GetRowCount() == 6; }));
    const struct {
        const char* pszCommand;
        std::function<void()> start;
        const char* pszKept;
    } commands[] = {
        { "Edit of project items", [&] { Command(ID_PROJECT_EDIT); }, "The files were not opened." },
        { "Move To Edition", [&] { Command(ID_PROJECT_EDIT_AND_MOVE); }, "Nothing was removed from the project." },
        { "the editor asks for the next item", [&] { m_pFrame->OnEditorTransfer(); },
            "Nothing was removed from the project." },
        { "Batch Processing", [&] { Command(ID_PROJECT_BATCH); }, "The batch was not started." },
        { "Edit of the thumbnail view's files",
            [&] {
                m_pFrame->GetThumbView()->selectAll();
                m_pFrame->GetThumbView()->SendToEditor();
            },
            "The files were not opened." },
    };
    const struct {
        const char* pszEditor;
        const char* pszWhy;
        std::function<std::unique_ptr<CLinkService>()> start;
    } editors[] = {
        { "closing", "Velantrix was closing and did not take the files.",
            [] {
                // Answers every list: it is closing.
                auto pEditor = std::make_unique<CLinkService>();
                pEditor->Start(
                    kEditorLinkName,
                    [](const SLinkRequest& request) {
                        return request.nMsg == LINK_MSG_EDITOR         ? static_cast<int32_t>(LINK_MSG_EDITOR)
                            : request.nMsg == LINK_MSG_EDITOR_TRANSFER ? kTransferClosing
                                                                       : int32_t { 1 };
                    },
                    2000);
                return pEditor;
            } },
        { "its reply expired", "Velantrix did not answer in time.",
            [] {
                // Keeps every list and lets its reply expire.
                auto pEditor = std::make_unique<CLinkService>();
                pEditor->nAnswerLimitMs = 300;
                pEditor->pfnDefer = [](const SLinkRequest& request, const std::shared_ptr<CLinkReply>&) {
                    return request.nMsg == LINK_MSG_EDITOR_TRANSFER;
                };
                pEditor->Start(
                    kEditorLinkName,
                    [](const SLinkRequest& request) {
                        return request.nMsg == LINK_MSG_EDITOR ? static_cast<int32_t>(LINK_MSG_EDITOR) : int32_t { 1 };
                    },
                    2000);
                return pEditor;
            } },
    };
    for (const auto& editor : editors) {
        const std::unique_ptr<CLinkService> pEditor = editor.start();
        ASSERT_TRUE(pEditor->IsRunning()) << editor.pszEditor;
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(command.pszCommand) + ", " + editor.pszEditor);
            m_reports.clear();
            Project()->SetSelectedRows({ 0, 1 });
            command.start();
            ASSERT_TRUE(WaitFor([&] { return !View()->IsSending() && !m_reports.empty(); }, 30000));
            EXPECT_EQ(m_reports, std::vector<std::string> { std::string(editor.pszWhy) + " " + command.pszKept });
            EXPECT_EQ(ProjectPaths(), before);
            EXPECT_FALSE(View()->GetDocument().IsModified());
        }
    }
}

// A list the link cannot carry is refused before any editor is asked, with
// the reason: the path that is too long, named as its own bytes, or the
// number of items against the most a list counts (70000 rows selected and
// Shift+Enter). The status line no longer says that the hand-off runs once
// it is refused, also while the refusal is shown, and nothing leaves the
// project.
TEST_F(ExplorerProject, AListTheLinkCannotCarryIsRefusedWithItsReasonAndTheStatusLineMovesOn)
{
    CFakeEditor editor(kTransferTaken);
    ASSERT_TRUE(editor.IsListening());
    auto* pStatusPane = m_pFrame->findChild<QLabel*>(QStringLiteral("Pane1600"));
    ASSERT_NE(pStatusPane, nullptr);
    const QString strSending = QString::fromLatin1(CExplorerView::kSendingText);
    std::vector<QString> statusAtReport;
    View()->pfnReport = [&](const std::string& strText) {
        m_reports.push_back(strText);
        statusAtReport.push_back(pStatusPane->text());
    };
    // A name of Latin-1 bytes, one character past the limit.
    const std::string strLong = "/shoot/caf\xE9/" + std::string(kMaxTransferPathLength - 15, 'p') + ".jpg";
    ASSERT_EQ(strLong.size(), kMaxTransferPathLength + 1);

    const struct {
        const char* pszCase;
        int nRows; // project rows, all selected; the last one strLong when nRows is 2
        std::function<void()> start;
        std::string strReport;
    } cases[] = {
        { "Move To Edition of 70000 rows", 70000, [&] { Command(ID_PROJECT_EDIT_AND_MOVE); },
            "These files cannot be handed to Velantrix: there are 70000 items, and at most 65535 can be handed over "
            "at once. Nothing was removed from the project." },
        { "Edit of rows with a path too long", 2, [&] { Command(ID_PROJECT_EDIT); },
            "These files cannot be handed to Velantrix: the path " + strLong
                + " is longer than 262 characters, the most a hand-over carries. The files were not opened." },
        { "Edit of a folder's files with a path too long", 2,
            [&] {
                View()->SendPaths({ Shot("A_1.jpg"), strLong });
            },
            "These files cannot be handed to Velantrix: the path " + strLong
                + " is longer than 262 characters, the most a hand-over carries. The files were not opened." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        GroupRows rows;
        for (int i = 0; i + 1 < c.nRows; ++i) {
            auto pItem = Project()->CreateGroupItem();
            pItem->SetFile("/shoot/i" + std::to_string(i) + ".jpg", std::string(), nullptr);
            rows.push_back(std::move(pItem));
        }
        auto pLast = Project()->CreateGroupItem();
        pLast->SetFile(c.nRows == 2 ? strLong : "/shoot/last.jpg", std::string(), nullptr);
        rows.push_back(std::move(pLast));
        Project()->SetSelectedRows({}); // the rows it replaces hold no selection to follow
        Project()->ReplaceAllRows(std::move(rows));
        std::vector<int> all(static_cast<size_t>(c.nRows));
        for (int i = 0; i < c.nRows; ++i)
            all[static_cast<size_t>(i)] = i;
        Project()->SetSelectedRows(all);
        m_reports.clear();
        statusAtReport.clear();
        c.start();
        ASSERT_TRUE(WaitFor([&] { return !View()->IsSending() && !m_reports.empty(); }, 30000));
        EXPECT_EQ(m_reports, std::vector<std::string> { c.strReport });
        ASSERT_EQ(statusAtReport.size(), 1u);
        EXPECT_FALSE(statusAtReport[0].contains(strSending)) << statusAtReport[0].toStdString();
        EXPECT_FALSE(pStatusPane->text().contains(strSending)) << pStatusPane->text().toStdString();
        EXPECT_EQ(Project()->GetRowCount(), c.nRows);
        EXPECT_TRUE(editor.Transfers().empty());
    }
}

// A stand-in for the editor's program: it comes up after the given seconds
// (it leaves a mark then, and a peer listening where the editor does answers
// in its place from then on), or never, or ends at once. It runs until the
// test ends it: each stand-in of the program that runs then is found by its
// command line, and it and its children are killed by their ids and waited
// for. The browser starts it through a middle process, so it is no child
// of this test; it writes nothing to the test's output.
class CStandInEditor {
public:
    CStandInEditor(const fs::path& file, const char* pszUpAfter, bool bEndAtOnce)
        : m_file(file)
        , m_mark(file.string() + ".started")
    {
        fs::remove(m_mark);
        std::ofstream script(file);
        script << "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\n";
        if (bEndAtOnce) {
            script << "exit 0\n";
        } else {
            if (pszUpAfter != nullptr)
                script << "/bin/sleep " << pszUpAfter << "\n: > \"$0.started\"\n";
            script << "/bin/sleep 600\n";
        }
        script.close();
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~CStandInEditor()
    {
        // A script runs as its interpreter, with its path as argument 1.
        for (const pid_t pid : process_table::ProcessesWithArgument(1, m_file.string()))
            EXPECT_TRUE(process_table::KillWithChildren(pid)) << "stand-in " << pid << " ended";
    }
    bool IsUp() const { return fs::exists(m_mark); }

private:
    fs::path m_file;
    fs::path m_mark;
};

// The browser starts an editor that takes seconds to come up: it waits for
// it while it runs, its window answering, the busy pointer and the status
// line showing the wait, and hands the list over once it is up. A started
// editor that never comes up, and one that ends at once, are said in words
// of their own, not as an editor that could not be found.
TEST_F(ExplorerProject, AStartedEditorIsWaitedForWhileItRunsAndOneThatNeverAnswersOrEndsIsSaidSo)
{
    FillProject();
    const fs::path program = m_root / "stand-in-editor";
    View()->SetEditorProgram([&program] { return program; });
    const std::vector<std::string> group { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg") };
    const char* const delays[] = { "0.5", "1.9", "2.5", "6" };
    for (const char* pszDelay : delays) {
        SCOPED_TRACE(std::string("up after ") + pszDelay + " s");
        CStandInEditor standIn(program, pszDelay, false);
        CFakeEditor answering(1, 0, [&standIn] { return standIn.IsUp(); });
        ASSERT_TRUE(answering.IsListening());
        m_reports.clear();
        Project()->SetSelectedRows({ 0 });
        Command(ID_PROJECT_EDIT);
        // The command has returned while the editor comes up: the pointer
        // and the status line say that the hand-off is under way, and the
        // window serves what comes next while it waits.
        ASSERT_TRUE(View()->IsSending());
        const QCursor* pCursor = QGuiApplication::overrideCursor();
        EXPECT_TRUE(pCursor != nullptr && pCursor->shape() == Qt::BusyCursor);
        EXPECT_TRUE(View()->GetStatusText().contains(QString::fromLatin1(CExplorerView::kSendingText)))
            << View()->GetStatusText().toStdString();
        bool bServed = false;
        bool bServedWhileSending = false;
        QTimer::singleShot(0, View(), [&] {
            bServed = true;
            bServedWhileSending = View()->IsSending();
        });
        ASSERT_TRUE(WaitFor([&] { return bServed; }));
        EXPECT_TRUE(bServedWhileSending) << "the window answered while the editor came up";
        if (std::string(pszDelay) == "2.5" && QGuiApplication::platformName() == QLatin1String("xcb")) {
            QTest::qWait(300);
            m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("browser-waits-for-started-editor.png")));
        }
        ASSERT_TRUE(WaitForHandOff(60000));
        EXPECT_TRUE(standIn.IsUp());
        EXPECT_TRUE(m_reports.empty()) << m_reports.front();
        ASSERT_EQ(answering.Transfers().size(), 1u) << "taken once the editor was up";
        EXPECT_EQ(answering.Transfers()[0].payload, ExpectedBlock(FILE_LIST_KIND_FILES, { 3 }, group));
        EXPECT_FALSE(View()->GetStatusText().contains(QString::fromLatin1(CExplorerView::kSendingText)));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the pointer is back";
    }

    const struct {
        const char* pszCase;
        bool bEndAtOnce;
        const char* pszText;
    } failures[] = {
        { "never comes up", false,
            "Velantrix was started but did not answer within a minute. The files were not opened." },
        { "ends at once", true,
            "Velantrix was started but ended before it took the files. The files were not opened." },
    };
    View()->GetHandOff().nStartedEditorWaitMs = 3000;
    for (const auto& c : failures) {
        SCOPED_TRACE(c.pszCase);
        CStandInEditor standIn(program, nullptr, c.bEndAtOnce);
        m_reports.clear();
        Project()->SetSelectedRows({ 0 });
        Command(ID_PROJECT_EDIT);
        ASSERT_TRUE(WaitFor([&] { return !View()->IsSending() && !m_reports.empty(); }, 60000));
        EXPECT_EQ(m_reports, std::vector<std::string> { c.pszText });
        EXPECT_EQ(Project()->GetRowCount(), 2);
    }
}

// The editor a hand-off starts is looked for at each hand-off, by the
// search "Velantrix Editor" makes: an editor that appears on the path after
// the window was made (installed or built since) is started by the next
// Edit or Batch Processing, where the one before said it was not found.
TEST_F(ExplorerProject, AnEditorThatAppearsAfterTheWindowWasMadeIsStartedByTheNextHandOff)
{
    FillProject();
    struct SRestorePath {
        std::string strPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ~SRestorePath() { ::setenv("PATH", strPath.c_str(), 1); }
    } restore;
    CExplorerApp explorer;
    fs::path folder;
    ASSERT_TRUE(GetProgramFolder(folder));
    ASSERT_FALSE(fs::exists(FindEditorProgram(folder, explorer.settings.strEditorFile, "")))
        << "an editor beside this test program or in an editor folder beside its own";
    const fs::path bin = m_root / "bin";
    fs::create_directory(bin);
    ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
    View()->SetEditorProgram([&explorer] { return explorer.GetEditorProgram(); });
    // A stand-in editor that leaves a mark when it starts; a peer listening
    // where the editor does answers in its place once the mark is there, so
    // the started program is found as soon as it has run, however slowly
    // this test's own loop gets to look.
    const fs::path editor = bin / explorer.settings.strEditorFile;
    const fs::path mark = bin / (explorer.settings.strEditorFile + ".started");
    const std::vector<std::string> group { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg") };
    const std::vector<std::string> all { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg"), Shot("B_1.jpg") };
    const struct {
        const char* pszCase;
        int nCommand;
        std::vector<int> selection;
        std::vector<uint8_t> expected;
    } cases[] = {
        { "Edit of the group", ID_PROJECT_EDIT, { 0 }, ExpectedBlock(FILE_LIST_KIND_FILES, { 3 }, group) },
        { "Batch Processing of the project", ID_PROJECT_BATCH, {}, ExpectedBlock(FILE_LIST_KIND_BATCH, { 3, 1 }, all) },
    };
    for (const auto& c : cases) {
        fs::remove(editor);
        fs::remove(mark);
        m_reports.clear();
        Project()->SetSelectedRows(c.selection);
        Command(c.nCommand);
        ASSERT_TRUE(WaitForHandOff(30000)) << c.pszCase;
        EXPECT_EQ(m_reports, std::vector<std::string> { kEditorNotFoundText }) << c.pszCase;

        std::ofstream(editor) << "#!/bin/sh\n: > \"$0.started\"\n"; // built-ins only: the path holds no tools
        fs::permissions(editor, fs::perms::owner_all, fs::perm_options::replace);
        m_reports.clear();
        CFakeEditor answering(1, 0, [&mark] { return fs::exists(mark); });
        ASSERT_TRUE(answering.IsListening()) << c.pszCase;
        Command(c.nCommand);
        ASSERT_TRUE(WaitFor([&] { return !View()->IsSending(); }, 30000)) << c.pszCase;
        EXPECT_TRUE(fs::exists(mark)) << c.pszCase << ": the editor that appeared was started";
        EXPECT_TRUE(m_reports.empty()) << c.pszCase;
        ASSERT_EQ(answering.Transfers().size(), 1u) << c.pszCase;
        EXPECT_EQ(answering.Transfers()[0].payload, c.expected) << c.pszCase;
    }
}

TEST_F(ExplorerProject, TheEditorsRequestWaitsWhileADialogIsOpen)
{
    FillProject();
    CFakeEditor editor(1);
    ASSERT_TRUE(editor.IsListening());
    // A dialog open over the project (the drive-letter dialog holds row
    // numbers while it is open): the request is served once it closes.
    QDialog dialog(m_pFrame.get());
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == &dialog; }));
    m_pFrame->OnEditorTransfer();
    QTest::qWait(500);
    EXPECT_TRUE(editor.Transfers().empty());
    EXPECT_EQ(Project()->GetRowCount(), 2);
    dialog.close();
    ASSERT_TRUE(WaitFor([&] { return editor.Transfers().size() == 1 && !View()->IsSending(); }));
    EXPECT_EQ(ProjectPaths(), (std::vector<std::vector<std::string>> { { Shot("B_1.jpg") } }));
}

TEST_F(ExplorerProject, MoveToEditionRemovesWhatTheEditorTookAndBatchSendsKindTwo)
{
    FillProject();
    ASSERT_TRUE(m_pFrame->AddPathsToProject({ Shot("B_2.jpg") }));
    CFakeEditor editor(1);
    ASSERT_TRUE(editor.IsListening());

    Project()->SetSelectedRows({ 0 });
    View()->UpdateCommands();
    EXPECT_FALSE(View()->GetAction(ID_PROJECT_BATCH)->isEnabled()) << "batch with exactly one selected";
    Project()->SetSelectedRows({});
    Command(ID_PROJECT_BATCH);
    ASSERT_TRUE(WaitForHandOff());
    ASSERT_EQ(editor.Transfers().size(), 1u);
    EXPECT_EQ(editor.Transfers()[0].payload,
        ExpectedBlock(FILE_LIST_KIND_BATCH, { 3, 1, 1 },
            { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg"), Shot("B_1.jpg"), Shot("B_2.jpg") }))
        << "none selected: every item in project order";
    EXPECT_EQ(Project()->GetRowCount(), 3);

    View()->GetDocument().SetModifiedFlag(false);
    Project()->SetSelectedRows({ 2, 0 });
    Command(ID_PROJECT_EDIT_AND_MOVE);
    ASSERT_TRUE(WaitForHandOff());
    EXPECT_EQ(ProjectPaths(), (std::vector<std::vector<std::string>> { { Shot("B_1.jpg") } }));
    EXPECT_TRUE(View()->GetDocument().IsModified());

    editor.SetAnswer(0);
    View()->GetDocument().SetModifiedFlag(false);
    Project()->SetSelectedRows({ 0 });
    Command(ID_PROJECT_EDIT_AND_MOVE);
    ASSERT_TRUE(WaitForHandOff());
    EXPECT_EQ(Project()->GetRowCount(), 1) << "refused: kept";
    EXPECT_FALSE(View()->GetDocument().IsModified());

    // The project's keys act on it while it has the keyboard.
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    Project()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return Project()->hasFocus(); }));
    ASSERT_TRUE(m_pFrame->AddPathsToProject({ Shot("B_3.jpg") }));
    QTest::keyClick(Project(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Project()->GetSelectedRows().size(), 2u);
    Project()->SetSelectedRows({ 0 });
    QTest::keyClick(Project(), Qt::Key_Delete);
    EXPECT_EQ(ProjectPaths(), (std::vector<std::vector<std::string>> { { Shot("B_3.jpg") } }));
    EXPECT_TRUE(View()->GetDocument().IsModified());
}

TEST_F(ExplorerProject, EveryChangeOfTheItemsMarksTheProjectModified)
{
    FillProject(); // [A_1..A_3 as a group, B_1]
    const struct {
        const char* pszEdit;
        std::function<void()> edit;
        std::vector<std::vector<std::string>> after;
    } cases[] = {
        { "drop",
            [&] {
                const std::unique_ptr<QMimeData> pData = MakeFileListData({ Shot("B_2.jpg") });
                Project()->DropFiles(pData.get(), -1, true);
            },
            { { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg") }, { Shot("B_1.jpg") }, { Shot("B_2.jpg") } } },
        { "split",
            [&] {
                Project()->SetSelectedRows({ 0 });
                Command(ID_PROJECT_SPLIT);
            },
            { { Shot("A_1.jpg") }, { Shot("A_2.jpg") }, { Shot("A_3.jpg") }, { Shot("B_1.jpg") },
                { Shot("B_2.jpg") } } },
        { "remove",
            [&] {
                Project()->SetSelectedRows({ 1, 2 });
                Command(ID_PROJECT_REMOVE);
            },
            { { Shot("A_1.jpg") }, { Shot("B_1.jpg") }, { Shot("B_2.jpg") } } },
        { "cut",
            [&] {
                Project()->SetSelectedRows({ 0 });
                Command(ID_PROJECT_CUT);
            },
            { { Shot("B_1.jpg") }, { Shot("B_2.jpg") } } },
        { "paste over the selection",
            [&] {
                Project()->SetSelectedRows({ 1 });
                Command(ID_PROJECT_PASTE);
            },
            { { Shot("B_1.jpg") }, { Shot("A_1.jpg") } } },
        { "merge",
            [&] {
                Project()->SetSelectedRows({ 0, 1 });
                Command(ID_PROJECT_MERGE);
            },
            { { Shot("B_1.jpg"), Shot("A_1.jpg") } } },
        { "remove all", [&] { Command(ID_PROJECT_REMOVE_ALL); }, {} },
    };
    for (const auto& c : cases) {
        View()->GetDocument().SetModifiedFlag(false);
        c.edit();
        EXPECT_EQ(ProjectPaths(), c.after) << c.pszEdit;
        EXPECT_TRUE(View()->GetDocument().IsModified()) << c.pszEdit;
    }

    // Adding files already in the project adds them again and says so.
    ASSERT_TRUE(m_pFrame->AddPathsToProject({ Shot("A_1.jpg") }));
    View()->GetDocument().SetModifiedFlag(false);
    m_reports.clear();
    EXPECT_TRUE(m_pFrame->AddPathsToProject({ Shot("A_1.jpg"), Shot("A_2.jpg") }));
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].rfind("Duplicates", 0), 0u) << m_reports[0];
    EXPECT_NE(m_reports[0].find(Shot("A_1.jpg")), std::string::npos);
    EXPECT_EQ(Project()->GetRowCount(), 3);
    EXPECT_TRUE(View()->GetDocument().IsModified());

    // "Open source location": items of one folder show it.
    m_pFrame->NavigateToFolder(m_root.string());
    Project()->SetSelectedRows({ 0, 2 });
    Command(ID_PROJECT_OPEN_SOURCE);
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), (m_root / "shoot").string());
}

TEST_F(ExplorerProject, BatchProcessingHandsTheRealEditorKindTwoWhichKeepsItsBehaviour)
{
    FillProject();
    StartEditor();
    Project()->SetSelectedRows({});
    int nResult = -1;
    QObject::connect(View(), &CExplorerView::HandOffFinished, [&](int, int n) { nResult = n; });
    Command(ID_PROJECT_BATCH);
    ASSERT_TRUE(WaitForHandOff());
    EXPECT_EQ(nResult, static_cast<int>(EHandOff::Refused))
        << "a batch list opens the batch form (or, without windows, is ignored): the editor answers 0";
    EXPECT_EQ(Project()->GetRowCount(), 2);
    QTest::qWait(300);
    EXPECT_TRUE(m_editor.IsRunning());
    EXPECT_EQ(m_editor.Output().find("processing"), std::string::npos) << m_editor.Output();
}

// Both brackets to the real editor on this screen: its batch form opens for
// the list, and the editor's test build fills the destination and the
// settings file and presses Process; one finished JPEG per bracket follows.
TEST_F(ExplorerProject, BatchProcessingOfTwoBracketsRunsInTheRealEditorsFormAndWritesBoth)
{
    SBracketSpec spec;
    spec.nWidth = 160;
    spec.nHeight = 106;
    std::vector<std::string> sets[2];
    for (int i = 0; i < 2; ++i) {
        spec.nSeed = static_cast<uint32_t>(i + 3);
        // Named apart: each set's output is named after its files.
        const std::string strName = i == 0 ? "first" : "second";
        for (const fs::path& path : WriteBracket(spec, m_root / strName, EBracketFormat::Jpeg8)) {
            const fs::path named = path.parent_path() / (strName + "_" + path.filename().string());
            fs::rename(path, named);
            sets[i].push_back(named.string());
        }
        ASSERT_EQ(sets[i].size(), 3u);
    }
    std::vector<std::string> all = sets[0];
    all.insert(all.end(), sets[1].begin(), sets[1].end());
    ASSERT_TRUE(m_pFrame->AddPathsToProject(all));
    Project()->SetSelectedRows({ 0, 1, 2 });
    Command(ID_PROJECT_MERGE);
    Project()->SetSelectedRows({ 1, 2, 3 });
    Command(ID_PROJECT_MERGE);
    ASSERT_EQ(ProjectPaths(), (std::vector<std::vector<std::string>> { sets[0], sets[1] }));

    // The settings file: a 3D table that keeps every colour.
    const fs::path lut = m_root / "keep.cube";
    ASSERT_TRUE(lut_test::WriteIdentityCube(lut));
    const fs::path destination = m_root / "developed";
    fs::create_directory(destination);
    for (const char* psz : { "cfg", "data" })
        fs::create_directory(m_root / psz);

    // The editor's test build (the real program, whose batch form the
    // variable below fills and starts) on the same screen as the browser,
    // with its own settings.
    const std::string strAutorun = destination.string() + "|" + lut.string();
    ::setenv("VX_TEST_BATCH_AUTORUN", strAutorun.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    // Without a session bus: the bus library leaks when it cannot start one.
    const bool bBusSet = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    if (!bBusSet)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const bool bStarted = m_editor.Start(VX_VELANTRIX_BATCH_AUTORUN_PATH, {}, m_root / "out" / "editor.txt");
    for (const char* psz : { "VX_TEST_BATCH_AUTORUN", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        ::unsetenv(psz);
    if (!bBusSet)
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bStarted);
    ASSERT_TRUE(CChildProgram::WaitUntil([] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000))
        << m_editor.Output();

    Project()->SetSelectedRows({});
    Command(ID_PROJECT_BATCH);
    ASSERT_TRUE(WaitForHandOff());

    // Each output appears through a rename: a listed file is whole, and
    // the decoder reads it to its end.
    auto outputs = [&] {
        std::vector<fs::path> found;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(destination, error))
            if (entry.path().extension() == ".jpg")
                found.push_back(entry.path());
        return found;
    };
    ASSERT_TRUE(WaitFor([&] { return outputs().size() == 2; }, 60000)) << m_editor.Output();
    for (const fs::path& output : outputs()) {
        QImageReader reader(QString::fromStdString(output.string()), "jpeg");
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull()) << output << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(160, 106)) << output;
    }
    EXPECT_EQ(Project()->GetRowCount(), 2) << "a batch keeps the project's items";
    EXPECT_EQ(m_editor.Terminate(), 0) << m_editor.Output();
}

TEST_F(ExplorerProject, ChangeDriveLetterMovesTheSelectedItemsToTheChosenFolder)
{
    FillProject();
    // The files moved from the shoot folder to another disk.
    const fs::path newDisk = m_root / "NEWDISK";
    fs::create_directories(newDisk);
    fs::rename(m_root / "shoot", newDisk / "shoot");
    const std::string strOld = m_root.string();
    View()->pfnRunDriveDialog = [&](CDlgDriveLetter& dialog) {
        EXPECT_FALSE(dialog.IsLetterForm());
        EXPECT_EQ(
            dialog.GetOldFolderBox()->itemText(0).toStdString(), LeadingFolder(Shot("A_1.jpg"), CurrentUserName()));
        dialog.GetOldFolderBox()->setEditText(QString::fromStdString(strOld));
        dialog.GetNewFolderBox()->setEditText(QString::fromStdString(newDisk.string()));
        EXPECT_TRUE(dialog.GetOkButton()->isEnabled());
        dialog.adjustSize();
        dialog.grab().save(QString::fromStdString(ScreenshotPath("browser-change-drive.png")));
        dialog.accept();
        return true;
    };
    Project()->SetSelectedRows({ 0 });
    Command(ID_PROJECT_CHANGE_DRIVE);
    const std::string strNew = (newDisk / "shoot").string();
    EXPECT_EQ(ProjectPaths(),
        (std::vector<std::vector<std::string>> {
            { strNew + "/A_1.jpg", strNew + "/A_2.jpg", strNew + "/A_3.jpg" }, { Shot("B_1.jpg") } }))
        << "only the selected item";
    EXPECT_TRUE(View()->GetDocument().IsModified());
    EXPECT_FALSE(Project()->GetRowItem(0)->GetMembers()[0]->IsFailed());

    // A project written on Windows keeps the letters.
    CDlgDriveLetter letters('e');
    ASSERT_TRUE(letters.IsLetterForm());
    ASSERT_EQ(letters.GetLetterList()->count(), 25);
    EXPECT_EQ(letters.GetLetterList()->currentText(), QStringLiteral("E"));
    EXPECT_EQ(letters.GetLetterList()->findText(QStringLiteral("V")), -1) << "V cannot be chosen";
    letters.GetLetterList()->setCurrentIndex(letters.GetLetterList()->findText(QStringLiteral("W")));
    letters.accept();
    EXPECT_EQ(letters.GetLetter(), 'W');
}

// Names a camera or an old archive can give: one with a line feed, one of
// Latin-1 bytes that are not UTF-8. Added from the thumbnails, the list and
// a drop, handed to the editor from the project and from the list, saved
// and reopened, and opened by the real editor: the same bytes all the way.
TEST_F(ExplorerProject, NamesWithALineFeedOrBytesThatAreNotUtf8KeepTheirBytesEverywhere)
{
    const std::string strLine = Shot("A\n1.jpg");
    const std::string strLatin = Shot("A \xE9t\xE9 2.jpg");
    fs::rename(Shot("A_1.jpg"), strLine);
    fs::rename(Shot("A_2.jpg"), strLatin);
    CThumbFileCtrl* pThumbs = m_pFrame->GetThumbView();
    CShellListCtrl* pList = m_pFrame->GetShellList();
    auto thumbRow = [&](const std::string& strPath) {
        for (int nRow = 0; nRow < pThumbs->GetRowCount(); ++nRow) {
            const auto* pItem = dynamic_cast<const CThumbItemFile*>(pThumbs->GetItem(nRow));
            if (pItem != nullptr && pItem->GetPath() == strPath)
                return nRow;
        }
        return -1;
    };
    auto listRow = [&](const std::string& strPath) {
        for (int nRow = 0; nRow < pList->GetRowCount(); ++nRow)
            if (pList->GetItem(nRow).strPath == strPath)
                return nRow;
        return -1;
    };
    ASSERT_TRUE(WaitFor([&] {
        m_pFrame->OnWatchTimer();
        return thumbRow(strLine) >= 0 && thumbRow(strLatin) >= 0 && listRow(strLine) >= 0 && listRow(strLatin) >= 0;
    }));
    auto sorted = [](std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    };

    // Both selected in the thumbnails, Add to Project.
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    pThumbs->setFocus();
    ASSERT_TRUE(WaitFor([&] { return pThumbs->hasFocus(); }));
    pThumbs->clearSelection();
    for (const std::string& strPath : { strLine, strLatin })
        pThumbs->selectionModel()->select(pThumbs->model()->index(thumbRow(strPath), 0), QItemSelectionModel::Select);
    m_pFrame->UpdateCommandStates();
    ASSERT_TRUE(m_pFrame->GetAction(ID_ADD_TO_PROJECT)->isEnabled());
    m_pFrame->GetAction(ID_ADD_TO_PROJECT)->trigger();
    ASSERT_EQ(Project()->GetRowCount(), 2);
    EXPECT_EQ(sorted({ ProjectPaths()[0].at(0), ProjectPaths()[1].at(0) }), sorted({ strLine, strLatin }));

    // A double click in the list adds the file again; the duplicate is
    // said, naming it.
    pList->ActivateRow(listRow(strLine));
    ASSERT_EQ(Project()->GetRowCount(), 3);
    EXPECT_EQ(ProjectPaths()[2], std::vector<std::string> { strLine });
    ASSERT_FALSE(m_reports.empty());
    EXPECT_NE(m_reports.back().find(strLine), std::string::npos) << m_reports.back();

    // Dropped as the thumbnails drag them: added again, and said again.
    const std::unique_ptr<QMimeData> pDragged = MakeFileListData({ strLatin, strLine });
    EXPECT_TRUE(Project()->DropFiles(pDragged.get(), 3, true));
    ASSERT_EQ(m_reports.size(), 2u);
    // Shown with a replacement mark for each byte that is no text.
    EXPECT_NE(m_reports.back().find(QString::fromStdString(strLatin).toStdString()), std::string::npos)
        << m_reports.back();
    ASSERT_EQ(Project()->GetRowCount(), 5);
    EXPECT_EQ(ProjectPaths()[3], std::vector<std::string> { strLatin });
    EXPECT_EQ(ProjectPaths()[4], std::vector<std::string> { strLine });

    // Handed to the editor: from the project, then from the list.
    {
        CFakeEditor editor(kTransferTaken);
        ASSERT_TRUE(editor.IsListening());
        Project()->SetSelectedRows({ 3, 4 });
        Command(ID_PROJECT_EDIT);
        ASSERT_TRUE(WaitForHandOff());
        pList->clearSelection();
        for (const std::string& strPath : { strLine, strLatin })
            pList->selectionModel()->select(
                pList->GetModel()->index(listRow(strPath), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        pList->EditFiles();
        ASSERT_TRUE(WaitForHandOff());
        const std::vector<SLinkRequest> transfers = editor.Transfers();
        ASSERT_EQ(transfers.size(), 2u);
        STransferList fromProject;
        ASSERT_TRUE(DecodeTransferBlock(transfers[0].payload.data(), transfers[0].payload.size(), fromProject));
        EXPECT_EQ(fromProject.paths, (std::vector<std::string> { strLatin, strLine }));
        STransferList fromList;
        ASSERT_TRUE(DecodeTransferBlock(transfers[1].payload.data(), transfers[1].payload.size(), fromList));
        EXPECT_EQ(sorted(fromList.paths), sorted({ strLine, strLatin }));
    }
    EXPECT_EQ(m_reports.size(), 2u) << m_reports.back();

    // Saved, a new project, the saved one reopened.
    const std::vector<std::vector<std::string>> before = ProjectPaths();
    const std::string strProject = (m_root / "odd.vxp").string();
    ASSERT_TRUE(View()->SaveDocumentAs(strProject));
    ASSERT_TRUE(View()->NewDocument());
    ASSERT_TRUE(View()->OpenDocument(strProject));
    ASSERT_TRUE(WaitFor([&] { return !View()->IsOpening(); }));
    EXPECT_EQ(ProjectPaths(), before);

    // The real editor opens the picture of the Latin-1 name.
    StartEditor();
    Project()->SetSelectedRows({ 3 });
    Command(ID_PROJECT_EDIT);
    ASSERT_TRUE(WaitForHandOff());
    ASSERT_TRUE(m_editor.WaitForOutput("processing 1 image(s), beginning with " + strLatin, 60000))
        << m_editor.Output();
    ASSERT_TRUE(m_editor.WaitForOutput("saved the result to", 60000)) << m_editor.Output();
}

TEST_F(ExplorerProject, APhotographerGroupsTwoBracketsSavesReopensAndEditsTheFirst)
{
    // The folder's six pictures, all added to the project.
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->GetThumbView()->GetRowCount() == 6; }));
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    m_pFrame->GetThumbView()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->GetThumbView()->hasFocus(); }));
    m_pFrame->GetThumbView()->clearSelection();
    m_pFrame->UpdateCommandStates();
    ASSERT_TRUE(m_pFrame->GetAction(ID_ADD_TO_PROJECT)->isEnabled());
    m_pFrame->GetAction(ID_ADD_TO_PROJECT)->trigger(); // nothing selected: every file
    ASSERT_EQ(Project()->GetRowCount(), 6);
    EXPECT_TRUE(View()->GetDocument().IsModified());

    // Each bracket grouped.
    Project()->SetSelectedRows({ 0, 1, 2 });
    Command(ID_PROJECT_MERGE);
    Project()->SetSelectedRows({ 1, 2, 3 });
    Command(ID_PROJECT_MERGE);
    ASSERT_EQ(Project()->GetRowCount(), 2);
    const std::vector<std::vector<std::string>> groups = ProjectPaths();
    EXPECT_EQ(groups[0], (std::vector<std::string> { Shot("A_1.jpg"), Shot("A_2.jpg"), Shot("A_3.jpg") }));
    EXPECT_EQ(groups[1], (std::vector<std::string> { Shot("B_1.jpg"), Shot("B_2.jpg"), Shot("B_3.jpg") }));
    ASSERT_TRUE(WaitFor([&] { return Project()->IsScreenComplete(); }));
    Project()->SetSelectedRows({ 1 });
    m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("browser-project-groups.png")));

    // Saved, a new project, the saved one reopened.
    const std::string strProject = (m_root / "Iceland.vxp").string();
    ASSERT_TRUE(View()->SaveDocumentAs(strProject));
    EXPECT_EQ(m_pFrame->GetProjectTabs()->tabText(0), QStringLiteral("Iceland.vxp"));
    ASSERT_TRUE(View()->NewDocument());
    EXPECT_EQ(Project()->GetRowCount(), 0);
    EXPECT_EQ(Project()->GetStatusText(), QStringLiteral("Drag images here"));
    EXPECT_EQ(Project()->viewport()->palette().color(QPalette::Base), QColor(10, 10, 10));
    ASSERT_TRUE(View()->OpenDocument(strProject));
    EXPECT_EQ(ProjectPaths(), groups);
    EXPECT_FALSE(View()->GetDocument().IsModified());

    // The first group to the editor, which opens and processes it.
    StartEditor();
    m_pFrame->OnCommand(ID_EDIT_PROJECT);
    ASSERT_TRUE(WaitForHandOff());
    ASSERT_TRUE(m_editor.WaitForOutput("processing 3 image(s), beginning with " + Shot("A_1.jpg"), 60000))
        << m_editor.Output();
    ASSERT_TRUE(m_editor.WaitForOutput("saved the result to", 60000)) << m_editor.Output();
    EXPECT_EQ(ProjectPaths(), (std::vector<std::vector<std::string>> { groups[1] }));
    EXPECT_TRUE(View()->GetDocument().IsModified());
    EXPECT_EQ(View()->GetStatusText(), QStringLiteral("Files in project: 1    Selected: 0"));
}

} // namespace
