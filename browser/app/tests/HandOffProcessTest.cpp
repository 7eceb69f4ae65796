// The real browser program answering the editor's request for the next
// project item: the exact block it sends, the item leaving the project only
// once the editor took it, a refusal and an editor that does not answer
// leaving the project as it was, and the real editor opening and processing
// what it got.
#include "VxTestPaths.h"
#include "browser/app/ExplorerProjectFile.h"
#include "browser/app/tests/ChildProgram.h"
#include "browser/app/tests/FakeEditor.h"
#include "browser/app/tests/TestXServer.h"
#include "common/tests/ProcessTable.h"
#include "platform/RuntimeFolder.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(VX_BROWSER_PATH) && defined(VX_VELANTRIX_PATH) && defined(VX_VELANTRIX_BATCH_AUTORUN_PATH)

namespace {

namespace fs = std::filesystem;

// How long the browser waits for the editor's answer.
constexpr int kBrowserAnswerWaitMs = kTransferTimeoutMs;

// The block as the editor reads it, written out by hand: header, values,
// the closing zero word, each path in UTF-16 with its terminator, then the
// empty path that closes the list.
std::vector<uint8_t> ExpectedBlock(
    uint32_t nKind, const std::vector<uint16_t>& values, const std::vector<std::string>& paths)
{
    auto put16 = [](std::vector<uint8_t>& b, uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](std::vector<uint8_t>& b, uint32_t v) {
        put16(b, v & 0xFFFF);
        put16(b, v >> 16);
    };
    const uint32_t n = static_cast<uint32_t>(values.size());
    uint32_t nTotal = 18 + 2 * n;
    for (const std::string& strPath : paths)
        nTotal += 2 * static_cast<uint32_t>(strPath.size()) + 2; // ASCII paths
    std::vector<uint8_t> block;
    put32(block, 16 + 2 * n);
    put32(block, nKind);
    put32(block, nTotal);
    put16(block, n);
    for (uint16_t v : values)
        put16(block, v);
    put16(block, 0);
    for (const std::string& strPath : paths) {
        for (char c : strPath)
            put16(block, static_cast<uint8_t>(c));
        put16(block, 0);
    }
    put16(block, 0);
    return block;
}

class HandOffPrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxhpXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        for (const char* psz : { "run", "cfg", "tmp", "out", "home" })
            fs::create_directory(m_root / psz);
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
        ::setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

        SBracketSpec spec;
        spec.nWidth = 96;
        spec.nHeight = 64;
        for (const fs::path& path : WriteBracket(spec, m_root / "group", EBracketFormat::Jpeg8))
            m_group.push_back(path.string());
        spec.nExposures = 1;
        spec.nSeed = 2;
        const std::vector<fs::path> single = WriteBracket(spec, m_root / "single", EBracketFormat::Jpeg8);
        ASSERT_EQ(m_group.size(), 3u);
        ASSERT_EQ(single.size(), 1u);
        m_strSingle = single[0].string();

        // The project: the group of three, then the single file.
        GroupRows items;
        auto pGroup = std::make_unique<CThumbItemGroup>();
        for (const std::string& strPath : m_group) {
            auto pMember = std::make_unique<CThumbItemFile>();
            pMember->SetFile(strPath, std::string(), nullptr);
            pGroup->AddMember(std::move(pMember));
        }
        pGroup->UpdateGroupInfo();
        items.push_back(std::move(pGroup));
        auto pSingle = std::make_unique<CThumbItemGroup>();
        pSingle->SetFile(m_strSingle, std::string(), nullptr);
        items.push_back(std::move(pSingle));
        m_project = m_root / "trip.vxp";
        ASSERT_TRUE(SaveExplorerProject(m_project, (m_root / "group").string(), "", items));
    }
    void TearDown() override
    {
        m_browser.Kill();
        m_editor.Kill();
        for (const char* psz : { "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "TMPDIR", "QT_QPA_PLATFORM", "DISPLAY",
                 "VX_TEST_CLOSE_ANSWERS", "VX_TEST_CLOSE_WAIT_LISTS", "VX_TEST_LIST_ANSWERS",
                 "VX_TEST_LIST_ANSWER_AFTER_MS", "VX_TEST_SAVE_AS", "VX_TEST_PRINT_PROJECT", "LSAN_OPTIONS" })
            ::unsetenv(psz);
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    void StartBrowser()
    {
        ASSERT_TRUE(m_browser.Start(VX_BROWSER_PATH, { m_project.string() }, m_root / "out" / "browser.txt"));
        ASSERT_TRUE(
            CChildProgram::WaitUntil([] { return LinkProbe(kExplorerLinkName, LINK_MSG_EXPLORER, 200); }, 60000))
            << m_browser.Output();
    }
    // Programs started from now on run on the test's own X server. The
    // system's D-Bus library, which the X platform loads, keeps a buffer at
    // exit that the leak checker of a sanitizer build would count against
    // the program's exit status: that library alone is left out of it.
    std::string UseOwnScreen(CTestXServer& xserver)
    {
        const std::string strDisplay = xserver.Start(m_root / "out" / "xvfb.txt");
        if (strDisplay.empty())
            return strDisplay;
        ::setenv("DISPLAY", strDisplay.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const fs::path suppressions = m_root / "out" / "lsan.txt";
        std::ofstream(suppressions) << "leak:libdbus-1.so\n";
        ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string()).c_str(), 1);
        return strDisplay;
    }
    // What the editor's "next item" command sends the browser.
    static void AskForNextItem()
    {
        SLinkRequest request;
        request.nMsg = LINK_MSG_EDITOR_TRANSFER;
        ASSERT_EQ(LinkPost(kExplorerLinkName, request, kPeerProbeTimeoutMs), ELinkResult::Answered);
    }
    static bool WaitForTransfers(const CFakeEditor& editor, size_t nCount, int nTimeoutMs = 60000)
    {
        return CChildProgram::WaitUntil([&] { return editor.Transfers().size() >= nCount; }, nTimeoutMs);
    }
    // Asks for the project's next item until the listening stand-in editor
    // has taken one; false when none came.
    static bool WaitForNextItem(const CFakeEditor& editor)
    {
        return CChildProgram::WaitUntil(
            [&] {
                AskForNextItem();
                return WaitForTransfers(editor, 1, 3000);
            },
            60000);
    }

    fs::path m_root;
    fs::path m_project;
    std::vector<std::string> m_group;
    std::string m_strSingle;
    CChildProgram m_browser;
    CChildProgram m_editor;
};

TEST_F(HandOffPrograms, ARefusalOrAnEditorThatDoesNotAnswerLeavesTheItemForTheNextRequest)
{
    CFakeEditor editor(0);
    ASSERT_TRUE(editor.IsListening());
    StartBrowser();
    const std::vector<uint8_t> groupBlock = ExpectedBlock(FILE_LIST_KIND_PROJECT_ITEM, { 3 }, m_group);

    AskForNextItem(); // refused
    ASSERT_TRUE(WaitForTransfers(editor, 1));
    EXPECT_EQ(editor.Transfers()[0].payload, groupBlock) << "kind 3, one item of value 3, its three members";
    EXPECT_EQ(editor.Transfers()[0].wParam, groupBlock.size());

    // Takes the list and holds it until the test lets it go: the browser
    // gives up on its own time-out.
    editor.SetAnswer(1, CFakeEditor::kHoldUntilReleased);
    const size_t nAnswered = editor.Answered();
    AskForNextItem();
    ASSERT_TRUE(WaitForTransfers(editor, 2));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_browser.WaitForOutput("did not answer in time", kBrowserAnswerWaitMs + 60000)) << m_browser.Output();
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(waited, std::chrono::milliseconds(kBrowserAnswerWaitMs - 500));
    EXPECT_EQ(editor.Answered(), nAnswered) << "the browser gave up while the editor still held the list";
    EXPECT_EQ(editor.Transfers()[1].payload, groupBlock) << "the refused item was still first";

    editor.SetAnswer(1); // now it takes the item
    ASSERT_TRUE(CChildProgram::WaitUntil(
        [&] {
            AskForNextItem();
            return WaitForTransfers(editor, 3, 3000);
        },
        60000));
    EXPECT_EQ(editor.Transfers()[2].payload, groupBlock) << "the item the editor did not answer for was kept";
    AskForNextItem();
    ASSERT_TRUE(WaitForTransfers(editor, 4));
    EXPECT_EQ(editor.Transfers()[3].payload, ExpectedBlock(FILE_LIST_KIND_PROJECT_ITEM, { 1 }, { m_strSingle }))
        << "the group left the project once the editor took it";
    EXPECT_TRUE(m_browser.IsRunning());
    EXPECT_EQ(m_browser.Terminate(), 0) << m_browser.Output();
}

TEST_F(HandOffPrograms, TheRealEditorOpensEachItemItAsksForAndProcessesIt)
{
    ASSERT_TRUE(m_editor.Start(VX_VELANTRIX_PATH, {}, m_root / "out" / "editor.txt"));
    ASSERT_TRUE(CChildProgram::WaitUntil([] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000))
        << m_editor.Output();
    StartBrowser();

    AskForNextItem();
    ASSERT_TRUE(m_editor.WaitForOutput("processing 3 image(s), beginning with " + m_group[0], 60000))
        << m_editor.Output();
    for (const std::string& strPath : m_group)
        EXPECT_NE(m_editor.Output().find("handed over: " + strPath), std::string::npos) << strPath;
    ASSERT_TRUE(m_editor.WaitForOutput("saved the result to", 60000)) << m_editor.Output();

    AskForNextItem();
    ASSERT_TRUE(m_editor.WaitForOutput("processing 1 image(s), beginning with " + m_strSingle, 60000))
        << "the group left the project once the editor took it\n"
        << m_editor.Output();
    EXPECT_EQ(m_browser.Terminate(), 0) << m_browser.Output();
    EXPECT_EQ(m_editor.Terminate(), 0) << m_editor.Output();
}

// The editor's process behind its link socket (the socket's peer
// credentials); 0 when none listens.
pid_t EditorProcess(const fs::path& runtimeFolder)
{
    const std::string strSocket = (runtimeFolder / "velantrix" / "VELANTRIX_EDITOR_1").string();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (strSocket.size() >= sizeof(address.sun_path))
        return 0;
    std::memcpy(address.sun_path, strSocket.c_str(), strSocket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    ucred credentials {};
    socklen_t nSize = sizeof(credentials);
    const bool bOk = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &nSize) == 0;
    ::close(fd);
    return bOk ? credentials.pid : 0;
}

// Ends a process this test's browser started (not a child of the test):
// SIGTERM, then SIGKILL when it has not ended within the limit.
void EndProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    auto ended = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string strPid, strName, strState;
        return !(stat >> strPid >> strName >> strState) || strState == "Z"; // gone, or waiting for its parent
    };
    ::kill(pid, SIGTERM);
    if (!CChildProgram::WaitUntil(ended, 30000))
        ::kill(pid, SIGKILL);
}

// No editor runs: the browser of the build tree finds the editor in the
// build tree's editor folder, starts it, and hands it the item it asked
// for (the started editor processes it headless).
TEST_F(HandOffPrograms, TheBrowserStartsTheBuildTreesEditorWhenNoneRuns)
{
    ASSERT_FALSE(LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200));
    StartBrowser();
    AskForNextItem();
    pid_t editorPid = 0;
    const bool bStarted
        = CChildProgram::WaitUntil([&] { return (editorPid = EditorProcess(m_root / "run")) > 0; }, 60000);
    struct SEnd {
        pid_t& pid;
        ~SEnd() { EndProcess(pid); }
    } end { editorPid };
    ASSERT_TRUE(bStarted) << m_browser.Output();
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(editorPid) + "/exe", error), fs::canonical(VX_VELANTRIX_PATH))
        << "the editor of this build tree";
    // A slow start may outlast the browser's search (it then says so): the
    // next request finds the editor running.
    bool bAskedAgain = false;
    ASSERT_TRUE(CChildProgram::WaitUntil(
        [&] {
            if (!bAskedAgain && m_browser.Output().find("Editor not found") != std::string::npos) {
                bAskedAgain = true;
                AskForNextItem();
            }
            return m_browser.Output().find("processing 3 image(s), beginning with " + m_group[0]) != std::string::npos;
        },
        60000))
        << m_browser.Output();
    EXPECT_EQ(m_browser.Terminate(), 0) << m_browser.Output();
}

// A second editor started with pictures (a file manager's "Open with")
// while the running editor asks its close question. No: the running one
// ends without taking them, and the second goes on as the editor with its
// pictures in its own window once the first is gone. Cancel: the running
// editor stays and takes the pictures (asking about its project again,
// answered No), and the second ends with 0.
struct SCloseQuestionRow {
    const char* pszName;
    const char* pszAnswers;
    bool bFirstStays;
};

class SecondEditorAtCloseQuestion : public HandOffPrograms, public ::testing::WithParamInterface<SCloseQuestionRow> { };

TEST_P(SecondEditorAtCloseQuestion, ItsPicturesOpenInTheEditorThatStays)
{
    const SCloseQuestionRow& row = GetParam();
    CTestXServer xserver;
    ASSERT_FALSE(UseOwnScreen(xserver).empty()) << "Xvfb did not start";
    ::setenv("VX_TEST_PRINT_PROJECT", "1", 1);
    ::setenv("VX_TEST_CLOSE_ANSWERS", row.pszAnswers, 1);
    const bool bFirstStarted = m_editor.Start(VX_VELANTRIX_BATCH_AUTORUN_PATH, m_group, m_root / "out" / "first.txt");
    ::unsetenv("VX_TEST_CLOSE_ANSWERS");
    ASSERT_TRUE(bFirstStarted);
    std::string strGroup;
    for (const std::string& strPath : m_group)
        strGroup += (strGroup.empty() ? "" : "|") + strPath;
    ASSERT_TRUE(m_editor.WaitForOutput("[project] " + strGroup, 60000)) << m_editor.Output();
    ASSERT_TRUE(CChildProgram::WaitUntil([] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000))
        << m_editor.Output();

    // The first has closed its window and asks; the second hands its
    // picture over meanwhile.
    CChildProgram second;
    ASSERT_TRUE(second.Start(VX_VELANTRIX_BATCH_AUTORUN_PATH, { m_strSingle }, m_root / "out" / "second.txt"));
    ::unsetenv("VX_TEST_PRINT_PROJECT");
    ASSERT_TRUE(m_editor.WaitForOutput("[box] Save changes to ", 60000)) << m_editor.Output();

    if (row.bFirstStays) {
        int nStatus = -1;
        ASSERT_TRUE(second.WaitForEnd(60000, &nStatus)) << second.Output();
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << second.Output();
        EXPECT_TRUE(m_editor.WaitForOutput("[project] " + m_strSingle, 60000))
            << "the running editor took the picture\n"
            << m_editor.Output();
        EXPECT_TRUE(m_editor.IsRunning());
        EXPECT_EQ(m_editor.Terminate(), 0) << m_editor.Output();
    } else {
        int nStatus = -1;
        ASSERT_TRUE(m_editor.WaitForEnd(60000, &nStatus)) << m_editor.Output();
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << m_editor.Output();
        EXPECT_EQ(m_editor.Output().find("[project] " + m_strSingle), std::string::npos) << m_editor.Output();
        EXPECT_TRUE(second.WaitForOutput("[project] " + m_strSingle, 60000))
            << "the second editor opened its picture itself\n"
            << second.Output();
        EXPECT_TRUE(second.IsRunning()) << second.Output();
        EXPECT_TRUE(LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 2000)) << "the second is the editor now";
        // Its project of a picture from the command line is modified: an
        // end asks about it, which nobody here answers.
        second.Kill();
    }
}

const SCloseQuestionRow kCloseQuestionRows[] = {
    { "No", "No", false },
    { "CancelThenNoToTheListsQuestion", "Cancel,No", true },
};

INSTANTIATE_TEST_SUITE_P(Answers, SecondEditorAtCloseQuestion, ::testing::ValuesIn(kCloseQuestionRows),
    [](const ::testing::TestParamInfo<SCloseQuestionRow>& info) { return std::string(info.param.pszName); });

// Two second editors started with a picture each while the running editor
// asks its close question, answered No once both lists wait: the running
// one ends without taking them, one of the two becomes the editor with its
// picture, and the other, which waited while the closing editor lived,
// hands its picture to the new one (whose own question, a modified project,
// is answered No): both pictures open, and neither copy gives up.
TEST_F(HandOffPrograms, EverySecondEditorStartedAtTheCloseQuestionHasItsPictureOpened)
{
    SBracketSpec spec;
    spec.nWidth = 96;
    spec.nHeight = 64;
    spec.nExposures = 1;
    spec.nSeed = 3;
    const std::vector<fs::path> other = WriteBracket(spec, m_root / "other", EBracketFormat::Jpeg8);
    ASSERT_EQ(other.size(), 1u);
    const std::string pictures[2] = { m_strSingle, other[0].string() };

    CTestXServer xserver;
    ASSERT_FALSE(UseOwnScreen(xserver).empty()) << "Xvfb did not start";
    ::setenv("VX_TEST_PRINT_PROJECT", "1", 1);
    ::setenv("VX_TEST_CLOSE_ANSWERS", "No", 1);
    ::setenv("VX_TEST_CLOSE_WAIT_LISTS", "2", 1);
    const bool bFirstStarted = m_editor.Start(VX_VELANTRIX_BATCH_AUTORUN_PATH, m_group, m_root / "out" / "first.txt");
    ::unsetenv("VX_TEST_CLOSE_ANSWERS");
    ::unsetenv("VX_TEST_CLOSE_WAIT_LISTS");
    ASSERT_TRUE(bFirstStarted);
    std::string strGroup;
    for (const std::string& strPath : m_group)
        strGroup += (strGroup.empty() ? "" : "|") + strPath;
    ASSERT_TRUE(m_editor.WaitForOutput("[project] " + strGroup, 60000)) << m_editor.Output();
    ASSERT_TRUE(CChildProgram::WaitUntil([] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000))
        << m_editor.Output();

    // The first closes its window and asks; both copies hand their pictures
    // over meanwhile. The one that becomes the editor answers the question a
    // handed-over list raises No.
    ::setenv("VX_TEST_LIST_ANSWERS", "No", 1);
    CChildProgram copies[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(copies[i].Start(
            VX_VELANTRIX_BATCH_AUTORUN_PATH, { pictures[i] }, m_root / "out" / ("copy" + std::to_string(i) + ".txt")));
    ::unsetenv("VX_TEST_LIST_ANSWERS");
    ::unsetenv("VX_TEST_PRINT_PROJECT");
    ASSERT_TRUE(m_editor.WaitForOutput("[box] Save changes to ", 60000)) << m_editor.Output();
    int nStatus = -1;
    ASSERT_TRUE(m_editor.WaitForEnd(60000, &nStatus)) << m_editor.Output();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << m_editor.Output();
    for (const std::string& strPicture : pictures)
        EXPECT_EQ(m_editor.Output().find("[project] " + strPicture), std::string::npos) << m_editor.Output();

    // One copy hands its picture to the other and ends with 0.
    int nHanded = -1;
    int nHandedStatus = -1;
    ASSERT_TRUE(CChildProgram::WaitUntil(
        [&] {
            for (int i = 0; i < 2 && nHanded < 0; ++i)
                if (copies[i].WaitForEnd(0, &nHandedStatus))
                    nHanded = i;
            return nHanded >= 0;
        },
        120000))
        << copies[0].Output() << copies[1].Output();
    CChildProgram& editor = copies[1 - nHanded];
    const std::string strOutputs = "the copy that handed over:\n" + copies[nHanded].Output()
        + "the copy that became the editor:\n" + editor.Output();
    EXPECT_TRUE(WIFEXITED(nHandedStatus) && WEXITSTATUS(nHandedStatus) == 0) << strOutputs;
    EXPECT_EQ(copies[nHanded].Output().find("has not ended yet"), std::string::npos) << strOutputs;
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(copies[i].Output().find("the running Velantrix is closing; waiting for it to end"), std::string::npos)
            << "each copy said why it waited\n"
            << strOutputs;
    }
    EXPECT_TRUE(editor.WaitForOutput("[project] " + pictures[1 - nHanded], 60000)) << strOutputs;
    EXPECT_TRUE(editor.WaitForOutput("[project] " + pictures[nHanded], 60000))
        << "the other copy's picture opened in the new editor\n"
        << strOutputs;
    EXPECT_TRUE(editor.IsRunning()) << strOutputs;
    // Its project of a picture handed over is modified: an end asks about
    // it, which nobody here answers.
    editor.Kill();
}

// The browser hands a project item to the editor, whose "Save changes?"
// (its project of a picture from the command line) is left open 30 s, twice
// the browser's own wait, before it is answered. The editor tells the
// browser that it asks its user; the browser waits and then acts on what
// became of the item: Yes saves the editor's project and No drops it,
// and either way the item opens in the editor and leaves the browser's
// project. Nothing "did not answer in time".
struct SLeftOpenRow {
    const char* pszName;
    const char* pszAnswer;
};

std::ostream& operator<<(std::ostream& out, const SLeftOpenRow& row)
{
    return out << row.pszName;
}

class QuestionLeftOpen : public HandOffPrograms, public ::testing::WithParamInterface<SLeftOpenRow> { };

TEST_P(QuestionLeftOpen, TheBrowserWaitsWhileTheEditorAsksAndTheItemGoesAsAnswered)
{
    constexpr int kOpenMs = 30000;
    static_assert(kOpenMs > kBrowserAnswerWaitMs, "open past the browser's own wait");
    const SLeftOpenRow& row = GetParam();
    CTestXServer xserver;
    ASSERT_FALSE(UseOwnScreen(xserver).empty()) << "Xvfb did not start";
    const fs::path kept = m_root / "kept.vxh";
    ::setenv("VX_TEST_PRINT_PROJECT", "1", 1);
    ::setenv("VX_TEST_LIST_ANSWERS", row.pszAnswer, 1);
    ::setenv("VX_TEST_LIST_ANSWER_AFTER_MS", std::to_string(kOpenMs).c_str(), 1);
    ::setenv("VX_TEST_SAVE_AS", kept.c_str(), 1);
    const bool bEditorStarted
        = m_editor.Start(VX_VELANTRIX_BATCH_AUTORUN_PATH, { m_strSingle }, m_root / "out" / "editor.txt");
    for (const char* psz :
        { "VX_TEST_PRINT_PROJECT", "VX_TEST_LIST_ANSWERS", "VX_TEST_LIST_ANSWER_AFTER_MS", "VX_TEST_SAVE_AS" })
        ::unsetenv(psz);
    ASSERT_TRUE(bEditorStarted);
    ASSERT_TRUE(m_editor.WaitForOutput("[project] " + m_strSingle, 60000)) << m_editor.Output();
    ASSERT_TRUE(CChildProgram::WaitUntil([] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000))
        << m_editor.Output();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    StartBrowser();
    ASSERT_FALSE(HasFatalFailure());

    AskForNextItem();
    ASSERT_TRUE(m_editor.WaitForOutput("[asked] Save changes to ", 60000)) << m_editor.Output();
    const auto asked = std::chrono::steady_clock::now();
    std::string strGroup;
    for (const std::string& strPath : m_group)
        strGroup += (strGroup.empty() ? "" : "|") + strPath;
    ASSERT_TRUE(m_editor.WaitForOutput("[project] " + strGroup, kOpenMs + 60000)) << m_editor.Output();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kOpenMs - 1000))
        << "the question stayed open until it was answered";
    EXPECT_NE(m_editor.Output().find(std::string("-> ") + row.pszAnswer), std::string::npos) << m_editor.Output();
    EXPECT_EQ(fs::exists(kept), std::string(row.pszAnswer) == "Yes") << "Yes saved the project first";
    EXPECT_EQ(m_browser.Output().find("did not answer in time"), std::string::npos) << m_browser.Output();
    // The new project holds what the browser handed over, unmodified.
    EXPECT_EQ(m_editor.Terminate(60000), 0) << m_editor.Output();

    // The browser took the editor's answer: the item left its project.
    CFakeEditor editor(1);
    ASSERT_TRUE(CChildProgram::WaitUntil([&] { return editor.IsListening(); }, 1000));
    ASSERT_TRUE(WaitForNextItem(editor)) << m_browser.Output();
    EXPECT_EQ(editor.Transfers()[0].payload, ExpectedBlock(FILE_LIST_KIND_PROJECT_ITEM, { 1 }, { m_strSingle }))
        << "the item the editor took left the project";
    EXPECT_EQ(m_browser.Terminate(), 0) << m_browser.Output();
}

const SLeftOpenRow kLeftOpenRows[] = {
    { "Yes", "Yes" },
    { "No", "No" },
};

INSTANTIATE_TEST_SUITE_P(Answers, QuestionLeftOpen, ::testing::ValuesIn(kLeftOpenRows),
    [](const ::testing::TestParamInfo<SLeftOpenRow>& info) { return std::string(info.param.pszName); });

// Starts the editor with the single picture, its question about a list
// handed over left open (nobody answers it).
void StartEditorThatAsks(CChildProgram& editor, const std::string& strPicture, const fs::path& output)
{
    ::setenv("VX_TEST_PRINT_PROJECT", "1", 1);
    ::setenv("VX_TEST_LIST_ANSWERS", "No", 1);
    ::setenv("VX_TEST_LIST_ANSWER_AFTER_MS", "3600000", 1);
    const bool bStarted = editor.Start(VX_VELANTRIX_BATCH_AUTORUN_PATH, { strPicture }, output);
    for (const char* psz : { "VX_TEST_PRINT_PROJECT", "VX_TEST_LIST_ANSWERS", "VX_TEST_LIST_ANSWER_AFTER_MS" })
        ::unsetenv(psz);
    ASSERT_TRUE(bStarted);
    ASSERT_TRUE(editor.WaitForOutput("[project] " + strPicture, 60000)) << editor.Output();
    ASSERT_TRUE(CChildProgram::WaitUntil([] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000))
        << editor.Output();
}

// A second copy started with a picture while the running editor asks its
// user about it ("Save changes?" of its own project); the editor is killed
// while the question is open. The copy, which heard that the editor asks,
// becomes the editor with its picture: it does not say that the editor did
// not answer in time.
TEST_F(HandOffPrograms, ACopyWhoseEditorIsKilledWhileItAsksBecomesTheEditorWithItsPicture)
{
    CTestXServer xserver;
    ASSERT_FALSE(UseOwnScreen(xserver).empty()) << "Xvfb did not start";
    StartEditorThatAsks(m_editor, m_strSingle, m_root / "out" / "first.txt");
    ASSERT_FALSE(HasFatalFailure());

    ::setenv("VX_TEST_PRINT_PROJECT", "1", 1);
    CChildProgram second;
    ASSERT_TRUE(second.Start(VX_VELANTRIX_BATCH_AUTORUN_PATH, { m_group[0] }, m_root / "out" / "second.txt"));
    ::unsetenv("VX_TEST_PRINT_PROJECT");
    ASSERT_TRUE(m_editor.WaitForOutput("[asked] Save changes to ", 60000)) << m_editor.Output();
    ASSERT_TRUE(second.WaitForOutput("the running Velantrix asks its user", 60000)) << second.Output();

    m_editor.Kill();
    EXPECT_TRUE(second.WaitForOutput("[project] " + m_group[0], 60000)) << "the copy opened its picture itself\n"
                                                                        << second.Output();
    EXPECT_EQ(second.Output().find("did not answer in time"), std::string::npos) << second.Output();
    EXPECT_TRUE(second.IsRunning()) << second.Output();
    EXPECT_TRUE(LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 2000)) << "the copy is the editor now";
    // Its project of a picture from the command line is modified: an end
    // asks about it, which nobody here answers.
    second.Kill();
}

// The browser hands a project item to the editor, which asks its user
// about it and is killed while the question is open. The editor took
// nothing: the browser starts the build tree's editor in its place and
// hands it the item, which then leaves the project. Nothing "did not answer
// in time".
TEST_F(HandOffPrograms, TheBrowserStartsANewEditorWhenTheOneAskingIsKilled)
{
    CTestXServer xserver;
    ASSERT_FALSE(UseOwnScreen(xserver).empty()) << "Xvfb did not start";
    StartEditorThatAsks(m_editor, m_strSingle, m_root / "out" / "first.txt");
    ASSERT_FALSE(HasFatalFailure());
    // The browser, and the editor it starts, run without a screen: that
    // editor processes what it gets and says so.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    StartBrowser();
    ASSERT_FALSE(HasFatalFailure());

    AskForNextItem();
    ASSERT_TRUE(m_editor.WaitForOutput("[asked] Save changes to ", 60000)) << m_editor.Output();
    m_editor.Kill();
    pid_t newPid = 0;
    const bool bStarted = CChildProgram::WaitUntil([&] { return (newPid = EditorProcess(m_root / "run")) > 0; }, 60000);
    struct SEnd {
        pid_t& pid;
        ~SEnd() { EndProcess(pid); }
    } end { newPid };
    ASSERT_TRUE(bStarted) << m_browser.Output();
    EXPECT_TRUE(m_browser.WaitForOutput("processing 3 image(s), beginning with " + m_group[0], 60000))
        << m_browser.Output();
    EXPECT_EQ(m_browser.Output().find("did not answer in time"), std::string::npos) << m_browser.Output();
    EndProcess(newPid);
    newPid = 0;
    ASSERT_TRUE(CChildProgram::WaitUntil([] { return !LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000));

    // The new editor took the item: it left the browser's project.
    CFakeEditor editor(1);
    ASSERT_TRUE(CChildProgram::WaitUntil([&] { return editor.IsListening(); }, 1000));
    ASSERT_TRUE(WaitForNextItem(editor)) << m_browser.Output();
    EXPECT_EQ(editor.Transfers()[0].payload, ExpectedBlock(FILE_LIST_KIND_PROJECT_ITEM, { 1 }, { m_strSingle }))
        << "the item the new editor took left the project";
    EXPECT_EQ(m_browser.Terminate(), 0) << m_browser.Output();
}

// Counts the occurrences of strText in strOutput.
size_t CountOf(const std::string& strOutput, const std::string& strText)
{
    size_t nCount = 0;
    for (size_t n = strOutput.find(strText); n != std::string::npos; n = strOutput.find(strText, n + 1))
        ++nCount;
    return nCount;
}

// The browser starts the editor, the editor takes an item and processes it,
// and ends: three times over. Each editor is a program of its own, never a
// child of the browser, so none is left behind as the browser's zombie.
TEST_F(HandOffPrograms, EditorsTheBrowserStartedLeaveNoChildOfItWhenTheyEnd)
{
    // A project of three single files: one for each editor.
    const std::vector<std::string> items { m_group[0], m_group[1], m_strSingle };
    GroupRows rows;
    for (const std::string& strPath : items) {
        auto pSingle = std::make_unique<CThumbItemGroup>();
        pSingle->SetFile(strPath, std::string(), nullptr);
        rows.push_back(std::move(pSingle));
    }
    ASSERT_TRUE(SaveExplorerProject(m_project, (m_root / "group").string(), "", rows));
    ASSERT_FALSE(LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200));
    StartBrowser();
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i]);
        const size_t nNotFound = CountOf(m_browser.Output(), "Editor not found");
        AskForNextItem();
        pid_t editorPid = 0;
        const bool bStarted
            = CChildProgram::WaitUntil([&] { return (editorPid = EditorProcess(m_root / "run")) > 0; }, 60000);
        struct SEnd {
            pid_t& pid;
            ~SEnd() { EndProcess(pid); }
        } end { editorPid };
        ASSERT_TRUE(bStarted) << m_browser.Output();
        // A slow start may outlast the browser's search (it then says so):
        // the next request finds the editor running.
        bool bAskedAgain = false;
        ASSERT_TRUE(CChildProgram::WaitUntil(
            [&] {
                const std::string strOutput = m_browser.Output();
                if (!bAskedAgain && CountOf(strOutput, "Editor not found") > nNotFound) {
                    bAskedAgain = true;
                    AskForNextItem();
                }
                return strOutput.find("processing 1 image(s), beginning with " + items[i]) != std::string::npos
                    && CountOf(strOutput, "saved the result to") == i + 1;
            },
            60000))
            << m_browser.Output();
        const pid_t ended = editorPid;
        editorPid = 0; // ended here, not again by the guard
        EndProcess(ended);
        ASSERT_TRUE(CChildProgram::WaitUntil([&] { return process_table::HasEnded(ended); }, 30000));
        EXPECT_EQ(process_table::ChildrenOf(m_browser.GetPid()), std::vector<pid_t> {})
            << "the ended editor is left as the browser's child";
    }
    EXPECT_EQ(m_browser.Terminate(), 0) << m_browser.Output();
}

// The connections a program holds open on its link socket: the accepted
// ends of /proc/net/unix that carry the socket's path and are connected.
int HeldConnections(const fs::path& socket)
{
    std::ifstream in("/proc/net/unix");
    std::string strLine;
    std::getline(in, strLine); // the header
    int nHeld = 0;
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strNum, strRef, strProtocol, strFlags, strType, strState, strInode, strPath;
        fields >> strNum >> strRef >> strProtocol >> strFlags >> strType >> strState >> strInode >> strPath;
        if (strPath == socket.string() && strState == "03")
            ++nHeld;
    }
    return nHeld;
}

// What becomes of a project item handed to the real editor, seen in what the
// browser sends next.
enum class EOutcome {
    Taken, // the images exist: the editor adds them
    MissingFiles, // none of the item's files exists: "File not found"
    QuitWithQueuedList, // the list waits behind a start-up box; the editor is ended
    CloseQuestionNo, // the list waits behind the editor's close question, answered No
};

struct SOutcomeRow {
    const char* pszName;
    EOutcome outcome;
    bool bItemKept;
};

class HandOffOutcomes : public HandOffPrograms, public ::testing::WithParamInterface<SOutcomeRow> { };

TEST_P(HandOffOutcomes, TheBrowserKeepsTheItemUnlessTheEditorAddedItsImages)
{
    const SOutcomeRow& row = GetParam();
    std::vector<std::string> editorArgs;
    CTestXServer xserver;
    if (row.outcome == EOutcome::MissingFiles) {
        for (const std::string& strPath : m_group)
            fs::remove(strPath);
    }
    if (row.outcome == EOutcome::QuitWithQueuedList) {
        // On a screen, a damaged project on the command line stops the
        // editor's start-up at an error box, whose loop holds the list.
        const std::string strDisplay = xserver.Start(m_root / "out" / "xvfb.txt");
        ASSERT_FALSE(strDisplay.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", strDisplay.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const fs::path damaged = m_root / "damaged.vxh";
        std::ofstream(damaged, std::ios::binary) << "VXEE" << std::string(7, '\x7f');
        editorArgs.push_back(damaged.string());
    }
    std::string strEditor = VX_VELANTRIX_PATH;
    if (row.outcome == EOutcome::CloseQuestionNo) {
        // On a screen, the editor's test build with a modified project of
        // another picture closes its window and answers its "Save changes"
        // No once the list waits behind it.
        ASSERT_FALSE(UseOwnScreen(xserver).empty()) << "Xvfb did not start";
        ::setenv("VX_TEST_CLOSE_ANSWERS", "No", 1);
        ::setenv("VX_TEST_PRINT_PROJECT", "1", 1);
        strEditor = VX_VELANTRIX_BATCH_AUTORUN_PATH;
        editorArgs.push_back(m_strSingle);
    }
    const bool bEditorStarted = m_editor.Start(strEditor, editorArgs, m_root / "out" / "editor.txt");
    ::unsetenv("VX_TEST_CLOSE_ANSWERS");
    ::unsetenv("VX_TEST_PRINT_PROJECT");
    ASSERT_TRUE(bEditorStarted);
    ASSERT_TRUE(CChildProgram::WaitUntil([] { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200); }, 60000))
        << m_editor.Output();
    if (row.outcome == EOutcome::CloseQuestionNo) {
        ASSERT_TRUE(m_editor.WaitForOutput("[project] " + m_strSingle, 60000)) << m_editor.Output();
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    StartBrowser();
    ASSERT_FALSE(HasFatalFailure());

    AskForNextItem();
    int nClosedExit = -1;
    switch (row.outcome) {
    case EOutcome::Taken:
        ASSERT_TRUE(m_editor.WaitForOutput("saved the result to", 60000)) << m_editor.Output();
        break;
    case EOutcome::MissingFiles:
        ASSERT_TRUE(m_editor.WaitForOutput("File not found", 60000)) << m_editor.Output();
        break;
    case EOutcome::QuitWithQueuedList: {
        const fs::path socket = GetUserRuntimeFolder() / kEditorLinkName;
        ASSERT_TRUE(CChildProgram::WaitUntil([&] { return HeldConnections(socket) >= 1; }, 60000))
            << "the list never reached the editor\n"
            << m_editor.Output();
        break;
    }
    case EOutcome::CloseQuestionNo: {
        int nStatus = -1;
        ASSERT_TRUE(m_editor.WaitForEnd(60000, &nStatus)) << m_editor.Output();
        nClosedExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        EXPECT_NE(m_editor.Output().find("[box] Save changes to "), std::string::npos) << m_editor.Output();
        EXPECT_NE(m_editor.Output().find("-> No"), std::string::npos) << m_editor.Output();
        // The browser says what became of the item it was asked for.
        EXPECT_TRUE(m_browser.WaitForOutput("Velantrix was closing and did not take the files. Nothing was removed "
                                            "from the project.",
            60000))
            << m_browser.Output();
        break;
    }
    }
    // SIGTERM ends the editor also while its box is open (a start-up that
    // failed ends with 1).
    const int nEditorExit = row.outcome == EOutcome::CloseQuestionNo ? nClosedExit : m_editor.Terminate(60000);
    EXPECT_NE(nEditorExit, -1) << "the editor did not end\n" << m_editor.Output();
    if (row.outcome != EOutcome::QuitWithQueuedList) {
        EXPECT_EQ(nEditorExit, 0) << m_editor.Output();
    }

    // The browser's project after it: a stand-in editor takes whatever the
    // browser sends next.
    CFakeEditor editor(1);
    ASSERT_TRUE(CChildProgram::WaitUntil([&] { return editor.IsListening(); }, 1000));
    const std::vector<uint8_t> groupBlock = ExpectedBlock(FILE_LIST_KIND_PROJECT_ITEM, { 3 }, m_group);
    const std::vector<uint8_t> singleBlock = ExpectedBlock(FILE_LIST_KIND_PROJECT_ITEM, { 1 }, { m_strSingle });
    ASSERT_TRUE(WaitForNextItem(editor)) << m_browser.Output();
    EXPECT_EQ(editor.Transfers()[0].payload, row.bItemKept ? groupBlock : singleBlock)
        << (row.bItemKept ? "the item the editor did not add stayed first" : "the item the editor added left");
    if (row.bItemKept) {
        AskForNextItem();
        ASSERT_TRUE(WaitForTransfers(editor, 2));
        EXPECT_EQ(editor.Transfers()[1].payload, singleBlock) << "it left once taken";
    }
    EXPECT_EQ(m_browser.Terminate(), 0) << m_browser.Output();
}

const SOutcomeRow kOutcomeRows[] = {
    { "Taken", EOutcome::Taken, false },
    { "MissingFiles", EOutcome::MissingFiles, true },
    { "QuitWithQueuedList", EOutcome::QuitWithQueuedList, true },
    { "CloseQuestionNo", EOutcome::CloseQuestionNo, true },
};

INSTANTIATE_TEST_SUITE_P(Outcomes, HandOffOutcomes, ::testing::ValuesIn(kOutcomeRows),
    [](const ::testing::TestParamInfo<SOutcomeRow>& info) { return std::string(info.param.pszName); });

} // namespace

#endif
