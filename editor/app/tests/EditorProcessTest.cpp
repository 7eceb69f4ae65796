// Tests that run the real editor program as separate processes, each test
// with its own runtime, configuration and temporary folders.
#include "VxTestPaths.h"
#include "common/ProgramLink.h"
#include "common/TransferBlock.h"
#include "common/tests/LutTestFiles.h"
#include "image/tests/DngTestFiles.h"
#include "platform/LinkSocket.h"
#include "platform/NamedMutex.h"
#include "platform/RuntimeFolder.h"
#include "platform/tests/CommaLocale.h"
#include "platform/tests/ForeignSocket.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Under the sanitizers a start of the editor takes about a second; every
// wait is bounded well above that.
constexpr auto kStartLimit = std::chrono::seconds(60);

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

class EditorProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxedXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        for (const char* psz : { "run", "cfg", "tmp", "out" })
            fs::create_directory(m_root / psz);
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
        ::setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A restarted editor is no child of the one that started it; the
        // test takes it in (as the subreaper of what it starts) to see it
        // run and to read its exit code.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override
    {
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // Starts the editor (or another build of it) with the arguments, its
    // output going to out/<name>.txt, in the given folder (the test's root
    // by default).
    pid_t Start(const std::string& strName, const std::vector<std::string>& args, const fs::path& folder = {},
        const std::string& strProgram = VX_VELANTRIX_PATH)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string strOut = (m_root / "out" / (strName + ".txt")).string();
        posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const fs::path cwd = folder.empty() ? m_root : folder;
        const fs::path old = fs::current_path();
        fs::current_path(cwd);
        std::vector<std::string> strings { strProgram };
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int r = ::posix_spawn(&pid, strProgram.c_str(), &actions, nullptr, argv.data(), environ);
        fs::current_path(old);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(r, 0);
        if (r == 0)
            m_children.push_back(pid);
        return pid;
    }

    // Waits for the process to end; its exit code, or -1 when it did not
    // end in time (it is then killed) or died of a signal.
    int WaitForExit(pid_t pid, std::chrono::milliseconds limit = kStartLimit)
    {
        int status = 0;
        const bool bEnded = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
        m_children.erase(std::remove(m_children.begin(), m_children.end(), pid), m_children.end());
        if (!bEnded) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Ends the editor as a session would (SIGTERM); its exit code.
    int Terminate(pid_t pid)
    {
        ::kill(pid, SIGTERM);
        return WaitForExit(pid);
    }

    std::string Output(const std::string& strName)
    {
        std::ifstream in(m_root / "out" / (strName + ".txt"));
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static bool EditorAnswers() { return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 500); }
    bool WaitForEditor() { return WaitUntil(EditorAnswers, kStartLimit); }

    fs::path m_root;
    std::vector<pid_t> m_children;
};

TEST_F(EditorProcess, ASecondEditorHandsItsImagesToTheFirstAndEnds)
{
    SBracketSpec spec;
    spec.nWidth = 96;
    spec.nHeight = 64;
    const std::vector<fs::path> bracket = WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8);
    ASSERT_EQ(bracket.size(), 3u);

    const pid_t first = Start("first", {});
    ASSERT_TRUE(WaitForEditor()) << Output("first");
    // The second runs in the bracket's folder and names two files there
    // relative to it: the first editor, in another folder, gets full paths.
    const pid_t second = Start("second",
        { bracket[0].filename().string(), bracket[1].filename().string(), bracket[2].string(), "-al" },
        m_root / "shots");
    EXPECT_EQ(WaitForExit(second), 0) << Output("second");

    const fs::path result = m_root / "shots" / "bracket_01_HDR.jpg";
    ASSERT_TRUE(WaitUntil([&] { return Output("first").find("saved the result") != std::string::npos; }, kStartLimit))
        << Output("first");
    const std::string strFirst = Output("first");
    for (const fs::path& p : bracket)
        EXPECT_NE(strFirst.find("handed over: " + p.string() + "\n"), std::string::npos) << strFirst;
    EXPECT_NE(strFirst.find("saved the result to " + result.string()), std::string::npos) << strFirst;
    EXPECT_GT(fs::file_size(result), 1000u);
    EXPECT_TRUE(EditorAnswers()) << "the first editor goes on";
    EXPECT_EQ(Terminate(first), 0) << Output("first");
    EXPECT_FALSE(fs::exists(GetUserRuntimeFolder() / kEditorLinkName)) << "a clean end removes the socket";
}

// Without a screen the images of a list go to a headless run; a batch list
// has none and runs from the batch form, as on a screen.
TEST_F(EditorProcess, ABatchListRunsInTheBatchFormWithoutAScreen)
{
    SBracketSpec spec;
    spec.nWidth = 96;
    spec.nHeight = 64;
    const std::vector<fs::path> bracket = WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8);
    ASSERT_EQ(bracket.size(), 3u);
    // The settings file: a 3D table that keeps every colour.
    const fs::path lut = m_root / "keep.cube";
    ASSERT_TRUE(lut_test::WriteIdentityCube(lut));
    const fs::path destination = m_root / "developed";
    fs::create_directory(destination);

    // The editor's test build presses Process in each batch form it shows,
    // with this destination and settings file.
    ::setenv("VX_TEST_BATCH_AUTORUN", (destination.string() + "|" + lut.string()).c_str(), 1);
    const pid_t editor = Start("editor", {}, {}, VX_VELANTRIX_BATCH_AUTORUN_PATH);
    ::unsetenv("VX_TEST_BATCH_AUTORUN");
    ASSERT_TRUE(WaitForEditor()) << Output("editor");

    STransferList list;
    list.fileListKind = FILE_LIST_KIND_BATCH;
    list.values = { 3 };
    for (const fs::path& path : bracket)
        list.paths.push_back(path.string());
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    request.payload = BuildTransferBlock(list);
    request.wParam = static_cast<uint32_t>(request.payload.size());
    int32_t nAnswer = -1;
    ASSERT_EQ(LinkSend(kEditorLinkName, request, kTransferTimeoutMs, &nAnswer), ELinkResult::Answered);

    // The output appears through a rename: a listed file is whole.
    auto outputs = [&] {
        std::vector<fs::path> found;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(destination, error))
            if (entry.path().extension() == ".jpg")
                found.push_back(entry.path());
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return !outputs().empty(); }, kStartLimit)) << Output("editor");
    ASSERT_EQ(outputs().size(), 1u);
    EXPECT_GT(fs::file_size(outputs().front()), 1000u);
    EXPECT_EQ(Terminate(editor), 0) << Output("editor");
}

TEST_F(EditorProcess, AnEditorThatIsStillStartingGetsTheImagesOrTheUserIsTold)
{
    // This test holds the single-instance mutex, as an editor that has not
    // opened its window yet; it starts answering 1.5 s later.
    CNamedMutex starting(kEditorMutexName);
    ASSERT_EQ(starting.TryLock(), CNamedMutex::EResult::Acquired);
    const pid_t second = Start("second", { "/photos/a.tif" });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    CLinkServer server;
    ASSERT_TRUE(server.Listen(kEditorLinkName));
    std::vector<std::string> received;
    auto handler = [&](const SLinkRequest& r) {
        if (r.nMsg == LINK_MSG_EDITOR_TRANSFER) {
            STransferList list;
            EXPECT_TRUE(DecodeTransferBlock(r.payload.data(), r.payload.size(), list));
            EXPECT_EQ(r.wParam, r.payload.size());
            received = list.paths;
            return int32_t { 1 };
        }
        return static_cast<int32_t>(r.nMsg);
    };
    const bool bServed = WaitUntil(
        [&] {
            pollfd p { server.GetFd(), POLLIN, 0 };
            if (::poll(&p, 1, 10) > 0)
                server.ServePending(handler, 2000);
            return !received.empty();
        },
        kStartLimit);
    EXPECT_TRUE(bServed);
    EXPECT_EQ(received, std::vector<std::string> { "/photos/a.tif" });
    EXPECT_EQ(WaitForExit(second), 0) << Output("second");
    server.Close();

    // One that never answers: the second editor gives up after a while and
    // says so instead of dropping the images silently.
    const auto t0 = Clock::now();
    const pid_t third = Start("third", { "/photos/b.tif" });
    EXPECT_EQ(WaitForExit(third), 1);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(kHandOverRetryMs));
    EXPECT_NE(Output("third").find("does not answer"), std::string::npos) << Output("third");
}

TEST_F(EditorProcess, TwoRestartRequestsLeaveOneEditor)
{
    // The test plays the editor that restarts: it holds the restart mutex
    // while the new editor waits for it to end.
    CNamedMutex restart(kRestartMutexName);
    const int32_t nNew = RestartProgram(restart, VX_VELANTRIX_PATH, 20000);
    ASSERT_GT(nNew, 0);
    m_children.push_back(nNew);
    std::atomic<int32_t> nSecond { -1 };
    std::thread other([&] {
        CNamedMutex again(kRestartMutexName);
        nSecond = RestartProgram(again, VX_VELANTRIX_PATH, 20000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(EditorAnswers()) << "the new editor waits while the old one runs";
    EXPECT_EQ(nSecond.load(), -1) << "the second request waits for the pending one";
    restart.Unlock(); // the old editor ends
    other.join();
    EXPECT_EQ(nSecond.load(), 0) << "no third editor";
    ASSERT_TRUE(WaitForEditor());
    CNamedMutex instance(kEditorMutexName);
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Busy);
    EXPECT_EQ(::waitpid(nNew, nullptr, WNOHANG), 0) << "the restarted editor runs";
    EXPECT_EQ(Terminate(nNew), 0);
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Acquired);
}

TEST_F(EditorProcess, AKilledEditorLeavesNothingThatStopsTheNextStart)
{
    const pid_t first = Start("first", {});
    ASSERT_TRUE(WaitForEditor()) << Output("first");
    ::kill(first, SIGKILL);
    EXPECT_EQ(WaitForExit(first), -1);
    ASSERT_TRUE(fs::exists(GetUserRuntimeFolder() / kEditorLinkName)) << "the killed editor's socket is left";
    const pid_t next = Start("next", {});
    ASSERT_TRUE(WaitForEditor()) << Output("next");
    EXPECT_EQ(::waitpid(next, nullptr, WNOHANG), 0);
    EXPECT_EQ(Terminate(next), 0) << Output("next");
}

TEST_F(EditorProcess, AnotherUsersSocketCannotPassForTheEditor)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    // A process of another user sits on the editor's socket name and answers
    // every probe. The editor must neither hand its images to it nor keep
    // away from its own socket.
    const fs::path path = GetUserRuntimeFolder() / kEditorLinkName;
    const pid_t squatter = link_test::StartForeignSocket(path);
    ASSERT_GT(squatter, 0);
    m_children.push_back(squatter);
    EXPECT_FALSE(EditorAnswers());

    const pid_t editor = Start("editor", {});
    ASSERT_TRUE(WaitForEditor()) << Output("editor");
    EXPECT_EQ(::waitpid(editor, nullptr, WNOHANG), 0) << "it became the running editor";
    EXPECT_EQ(Terminate(editor), 0) << Output("editor");
}

} // namespace

// The locale variables of this process cleared for the object's life (the
// programs started meanwhile run in the locale a test names), then set back.
class CLocaleVariables {
public:
    CLocaleVariables()
    {
        for (const char* pszName : { "LANG", "LANGUAGE", "LC_ALL", "LC_NUMERIC", "LC_CTYPE" }) {
            if (const char* pszValue = std::getenv(pszName))
                m_saved[pszName] = pszValue;
            ::unsetenv(pszName);
        }
    }
    CLocaleVariables(const CLocaleVariables&) = delete;
    CLocaleVariables& operator=(const CLocaleVariables&) = delete;
    ~CLocaleVariables()
    {
        ::unsetenv("LANG");
        for (const auto& [strName, strValue] : m_saved)
            ::setenv(strName.c_str(), strValue.c_str(), 1);
    }

private:
    std::map<std::string, std::string> m_saved;
};

// The editor runs in the user's locale. A bracket of four-colour raws (the
// later ones decoded with the multipliers the first found, which travel to
// the raw decoder as text) gives the very same file in a locale whose
// decimal mark is a comma as in "C".
TEST_F(EditorProcess, AFourColourRawBracketGivesTheSameFileInACommaLocale)
{
    const locale_t comma = ::newlocale(LC_ALL_MASK, kCommaLocale, locale_t {});
    ASSERT_NE(comma, locale_t {}) << kCommaLocale << " is missing: scripts/install-deps.sh generates it";
    ::freelocale(comma);
    const CLocaleVariables variables;
    std::vector<std::string> results;
    for (const char* pszLocale : { "C.UTF-8", kCommaLocale }) {
        SCOPED_TRACE(pszLocale);
        const fs::path folder = m_root / pszLocale;
        fs::create_directory(folder);
        std::vector<std::string> paths;
        for (const uint32_t nScale : { 1u, 3u, 9u }) {
            dng_test::SDngSensor sensor;
            sensor.sample = [nScale](uint32_t x, uint32_t y) {
                return static_cast<uint16_t>(std::min<uint32_t>(nScale * (900 + 60 * x + 40 * y), 65535));
            };
            paths.push_back((folder / ("shot_" + std::to_string(nScale) + ".dng")).string());
            ASSERT_TRUE(dng_test::WriteFourColourDng(paths.back(), sensor));
        }
        ::setenv("LANG", pszLocale, 1);
        const pid_t editor = Start(pszLocale, paths);
        ASSERT_EQ(WaitForExit(editor), 0) << Output(pszLocale);
        std::ifstream in(folder / "shot_1_HDR.jpg", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        results.push_back(bytes.str());
        EXPECT_GT(results.back().size(), 1000u) << Output(pszLocale);
    }
    EXPECT_TRUE(results[0] == results[1]) << "the result differs between the locales";
}
