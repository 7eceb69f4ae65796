#include "common/ProgramLink.h"
#include "common/tests/ProcessTable.h"
#include "platform/LinkSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class FindOrStartBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxbrXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        fs::create_directory(m_root / "run");
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        // A stand-in browser that only leaves a mark that it was started:
        // its process id, one line per start.
        m_program = m_root / "browser";
        std::ofstream(m_program) << "#!/bin/sh\necho $$ >> \"$0.started\"\n";
        fs::permissions(m_program, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override
    {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(m_root);
    }
    bool Started() const { return fs::exists(m_root / "browser.started"); }
    std::vector<pid_t> StartedIds() const
    {
        std::vector<pid_t> ids;
        std::ifstream in(m_root / "browser.started");
        for (long nId = 0; in >> nId;)
            ids.push_back(static_cast<pid_t>(nId));
        return ids;
    }

    fs::path m_root, m_program;
};

TEST_F(FindOrStartBrowserTest, ARunningBrowserIsUsedAndBroughtToTheFront)
{
    CLinkServer browser;
    ASSERT_TRUE(browser.Listen(kExplorerLinkName));
    std::atomic<int> nActivations { 0 };
    std::atomic<bool> bStop { false };
    std::thread serving([&] {
        while (!bStop) {
            pollfd p { browser.GetFd(), POLLIN, 0 };
            if (::poll(&p, 1, 20) > 0) {
                browser.ServePending(
                    [&](const SLinkRequest& r) {
                        nActivations += r.nMsg == LINK_MSG_ACTIVATE ? 1 : 0;
                        return static_cast<int32_t>(r.nMsg);
                    },
                    1000);
            }
        }
    });
    int nQuestions = 0;
    auto ask = [&] { return ++nQuestions, true; };
    EXPECT_TRUE(FindOrStartBrowser(ask, false, m_program));
    EXPECT_EQ(nActivations.load(), 0);
    EXPECT_TRUE(FindOrStartBrowser(nullptr, true, m_program));
    EXPECT_EQ(nActivations.load(), 1);
    EXPECT_EQ(nQuestions, 0);
    EXPECT_FALSE(Started());
    bStop = true;
    serving.join();
}

TEST_F(FindOrStartBrowserTest, AMissingBrowserIsStartedOnlyWhenTheUserAgrees)
{
    EXPECT_FALSE(FindOrStartBrowser([] { return false; }, true, m_program));
    EXPECT_FALSE(Started()) << "refused: nothing is started";

    // Started, but it never answers: no browser after the bounded probes.
    const auto t0 = Clock::now();
    EXPECT_FALSE(FindOrStartBrowser(nullptr, true, m_program));
    const auto elapsed = Clock::now() - t0;
    EXPECT_TRUE(Started());
    EXPECT_GE(elapsed, std::chrono::milliseconds(1800));
    EXPECT_LT(elapsed, std::chrono::milliseconds(60000)) << "the program never answers: only the limits end the probes";

    EXPECT_FALSE(FindOrStartBrowser(nullptr, true, m_root / "no-such-program"));
}

} // namespace

namespace {

TEST_F(FindOrStartBrowserTest, RestartWaitsAreBounded)
{
    // The editor that asked for the restart never ends.
    CNamedMutex old(kRestartMutexName);
    ASSERT_EQ(old.TryLock(), CNamedMutex::EResult::Acquired);
    auto t0 = Clock::now();
    EXPECT_FALSE(WaitForRestartMutex(300));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(60000))
        << "the mutex is never let go: only the limit ends the wait";

    // A second restart while that one is pending starts nothing.
    CNamedMutex again(kRestartMutexName);
    t0 = Clock::now();
    EXPECT_EQ(RestartProgram(again, m_program, 300), 0);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_FALSE(again.IsHeld());
    EXPECT_FALSE(Started());

    old.Unlock();
    EXPECT_TRUE(WaitForRestartMutex(300));
    const int32_t nPid = RestartProgram(again, m_program, 300);
    EXPECT_GT(nPid, 0);
    EXPECT_TRUE(again.IsHeld()) << "held until this editor ends";
    EXPECT_TRUE(WaitUntil([&] { return Started(); }));
}

// However the other program is started (a start, the search for a browser
// that then never answers, a restart), it runs as a program of its own:
// once it has ended, neither it nor anything of its start is left as a
// child of the starter, and the id given back is the program's own.
TEST_F(FindOrStartBrowserTest, ProgramsStartedLeaveNoChildBehind)
{
    // A subreaper would take in the started programs as its children.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    CNamedMutex restart(kRestartMutexName);
    std::vector<pid_t> given;
    const struct {
        const char* pszHow;
        std::function<void()> start;
    } starts[] = {
        { "a start", [&] { given.push_back(StartProgram(m_program, {})); } },
        { "the search for a browser", [&] { EXPECT_FALSE(FindOrStartBrowser(nullptr, false, m_program)); } },
        { "a restart", [&] { given.push_back(RestartProgram(restart, m_program, 300)); } },
    };
    size_t nStarts = 0;
    for (const auto& c : starts) {
        c.start();
        ++nStarts;
        EXPECT_TRUE(WaitUntil([&] { return StartedIds().size() == nStarts; })) << c.pszHow;
    }
    const std::vector<pid_t> ids = StartedIds();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(given, (std::vector<pid_t> { ids[0], ids[2] }));
    for (pid_t id : ids)
        EXPECT_TRUE(WaitUntil([&] { return process_table::HasEnded(id); })) << id;
    EXPECT_EQ(process_table::ChildrenOf(::getpid()), std::vector<pid_t> {});
    for (pid_t id : ids) {
        errno = 0;
        EXPECT_EQ(::waitpid(id, nullptr, WNOHANG), -1) << id;
        EXPECT_EQ(errno, ECHILD) << id;
    }
}

// A program started with its process descriptor: the descriptor stays
// quiet while the program runs and becomes readable once it has ended; a
// program that cannot start gives none.
TEST_F(FindOrStartBrowserTest, AStartedProgramsDescriptorSaysWhenItHasEnded)
{
    const fs::path waiting = m_root / "waiting";
    std::ofstream(waiting) << "#!/bin/sh\nexec /bin/sleep 600\n";
    fs::permissions(waiting, fs::perms::owner_all, fs::perm_options::replace);
    int nPidFd = -1;
    const pid_t pid = StartProgram(waiting, {}, &nPidFd);
    ASSERT_GT(pid, 0);
    ASSERT_GE(nPidFd, 0);
    pollfd ended { nPidFd, POLLIN, 0 };
    EXPECT_EQ(::poll(&ended, 1, 300), 0) << "it runs";
    // Ended by its descriptor, which names that program only.
    EXPECT_EQ(::syscall(SYS_pidfd_send_signal, nPidFd, SIGKILL, nullptr, 0), 0);
    ended.revents = 0;
    EXPECT_EQ(::poll(&ended, 1, 30000), 1) << "it has ended";
    ::close(nPidFd);

    nPidFd = 7;
    EXPECT_EQ(StartProgram(m_root / "no-such-program", {}, &nPidFd), -1);
    EXPECT_EQ(nPidFd, -1);
}

// A second editor hands its images to the running one over the real link:
// only the answer "taken" ends it; a refusal and no answer from an editor
// that lives on are their own outcomes; an editor that answers that it is
// closing is waited for, and once it has let go of the single-instance lock
// the second goes on alone with the lock (or, when it does not let go in
// time, says so).
TEST_F(FindOrStartBrowserTest, ASecondEditorHearsWhetherItsImagesWereTakenOrTheEditorIsClosing)
{
    constexpr int32_t kNoAnswer = -1; // the editor keeps the list and lets it expire
    const struct {
        const char* pszCase;
        int32_t nAnswer;
        bool bLetGo;
        EHandOver eExpected;
    } cases[] = {
        { "taken", kTransferTaken, false, EHandOver::HandedOver },
        { "refused", kTransferRefused, false, EHandOver::Refused },
        { "no answer from an editor that lives on", kNoAnswer, false, EHandOver::NotSent },
        { "closing, then gone", kTransferClosing, true, EHandOver::Alone },
        { "closing, and not gone in time", kTransferClosing, false, EHandOver::StillClosing },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // The running editor: holds the lock and answers on the link.
        CNamedMutex running(kEditorMutexName);
        ASSERT_EQ(running.TryLock(), CNamedMutex::EResult::Acquired);
        CLinkService editor;
        std::atomic<int> nLists { 0 };
        if (c.nAnswer == kNoAnswer) {
            editor.nAnswerLimitMs = 300;
            editor.pfnDefer = [&](const SLinkRequest& request, const std::shared_ptr<CLinkReply>&) {
                if (request.nMsg != LINK_MSG_EDITOR_TRANSFER)
                    return false;
                ++nLists;
                return true;
            };
        }
        ASSERT_TRUE(editor.Start(
            kEditorLinkName,
            [&](const SLinkRequest& request) -> int32_t {
                if (request.nMsg == LINK_MSG_EDITOR)
                    return static_cast<int32_t>(LINK_MSG_EDITOR);
                if (request.nMsg != LINK_MSG_EDITOR_TRANSFER)
                    return 1;
                ++nLists;
                return c.nAnswer;
            },
            2000));
        std::thread letGo;
        if (c.bLetGo) {
            letGo = std::thread([&] {
                WaitUntil([&] { return nLists > 0; });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                editor.Stop();
                running.Unlock();
            });
        }
        CNamedMutex second(kEditorMutexName);
        EXPECT_EQ(HandOverToRunningInstance(second, { (m_root / "a.jpg").string() }, {}, 3000), c.eExpected);
        EXPECT_EQ(nLists.load(), 1);
        EXPECT_EQ(second.IsHeld(), c.eExpected == EHandOver::Alone);
        if (letGo.joinable())
            letGo.join();
        second.Unlock();
        editor.Stop();
        running.Unlock();
    }
}

// A second editor's list that the link cannot carry is not sent, and the
// reason names the path that is too long as its own bytes (here Latin-1),
// or the number of images against the most a list counts.
TEST_F(FindOrStartBrowserTest, ASecondEditorsListThatCannotTravelIsNotSentAndSaysWhy)
{
    CNamedMutex running(kEditorMutexName);
    ASSERT_EQ(running.TryLock(), CNamedMutex::EResult::Acquired);
    CLinkService editor;
    std::atomic<int> nLists { 0 };
    ASSERT_TRUE(editor.Start(
        kEditorLinkName,
        [&](const SLinkRequest& request) -> int32_t {
            if (request.nMsg == LINK_MSG_EDITOR)
                return static_cast<int32_t>(LINK_MSG_EDITOR);
            if (request.nMsg == LINK_MSG_EDITOR_TRANSFER)
                ++nLists;
            return kTransferTaken;
        },
        2000));
    const std::string strLong = "/caf\xE9/" + std::string(kMaxTransferPathLength - 5, 'x');
    const struct {
        const char* pszCase;
        std::vector<std::string> images;
        std::string strWhy;
    } cases[] = {
        { "a path too long", { "/a.jpg", strLong },
            "the path " + strLong + " is longer than 262 characters, the most a hand-over carries" },
        { "70000 images", std::vector<std::string>(70000, "/a.jpg"),
            "there are 70000 items, and at most 65535 can be handed over at once" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CNamedMutex second(kEditorMutexName);
        std::string strWhy;
        EXPECT_EQ(HandOverToRunningInstance(second, c.images, {}, 3000, &strWhy), EHandOver::NotSendable);
        EXPECT_EQ(strWhy, c.strWhy);
        EXPECT_FALSE(second.IsHeld());
    }
    EXPECT_EQ(nLists.load(), 0);
    editor.Stop();
}

// The search both programs make for the other: beside the program (the
// install), in the build tree's folder of the other program, on the path,
// else the place beside the program; a setting with an absolute path as it
// is. Files that cannot be run and folders of that name are passed over.
TEST_F(FindOrStartBrowserTest, EachProgramFindsTheOtherBesideItInTheBuildTreeOrOnThePath)
{
    auto program = [&](const std::string& strRelative, fs::perms perms = fs::perms::owner_all) {
        const fs::path path = m_root / strRelative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms, fs::perm_options::replace);
        return path;
    };
    const fs::path installedEditor = program("usr/bin/velantrix");
    const fs::path installedBrowser = program("usr/bin/velantrix-diravura");
    const fs::path builtEditor = program("build/editor/velantrix");
    const fs::path builtBrowser = program("build/browser/velantrix-diravura");
    const fs::path browserOnPath = program("tools/bin/velantrix-diravura");
    program("plain/bin/velantrix-diravura", fs::perms::owner_read | fs::perms::owner_write); // not executable
    fs::create_directories(m_root / "folders" / "velantrix-diravura"); // a folder, not a program
    const std::string strPath = (m_root / "folders").string() + ":relative/bin:" + (m_root / "plain" / "bin").string()
        + "::" + (m_root / "tools" / "bin").string();

    const struct {
        const char* pszCase;
        fs::path folder;
        const char* pszFile;
        const char* pszBuildFolder;
        std::string strPathList;
        fs::path expected;
    } cases[] = {
        { "installed: the editor finds the browser beside it", m_root / "usr" / "bin" / "", kExplorerFileName,
            kExplorerBuildFolder, strPath, installedBrowser },
        { "installed: the browser finds the editor beside it", m_root / "usr" / "bin" / "", kEditorFileName,
            kEditorBuildFolder, strPath, installedEditor },
        { "build tree: the editor finds the browser's folder", m_root / "build" / "editor" / "", kExplorerFileName,
            kExplorerBuildFolder, strPath, builtBrowser },
        { "build tree: the browser finds the editor's folder", m_root / "build" / "browser", kEditorFileName,
            kEditorBuildFolder, "", builtEditor },
        { "elsewhere: on the path", m_root / "opt" / "", kExplorerFileName, kExplorerBuildFolder, strPath,
            browserOnPath },
        { "nowhere: the place beside the program", m_root / "opt" / "", kExplorerFileName, kExplorerBuildFolder,
            "/nonexistent:", m_root / "opt" / kExplorerFileName },
        { "an absolute setting as it is", m_root / "usr" / "bin" / "", "/opt/other/browser", kExplorerBuildFolder,
            strPath, "/opt/other/browser" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindProgramFile(c.folder, c.pszFile, c.pszBuildFolder, c.strPathList), c.expected) << c.pszCase;
    // The path alone: the first program there, else nothing.
    EXPECT_EQ(FindOnPath(kExplorerFileName, strPath), browserOnPath);
    EXPECT_EQ(FindOnPath(kExplorerFileName, (m_root / "plain" / "bin").string() + ":relative/bin"), fs::path());
}

} // namespace
