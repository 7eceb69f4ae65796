// The browser's application object: worker threads, the folder a command
// line names, finding the editor, the display profile and the recent
// projects read at start-up, and the real program as a single instance that
// keeps its settings.
#include "VxTestPaths.h"
#include "browser/app/CExplorerApp.h"
#include "browser/app/tests/RuntimeFolderTest.h"
#include "common/ProfileStore.h"
#include "common/ProgramLink.h"
#include "common/tests/ProcessTable.h"
#include "common/tests/ReadOnlyForThread.h"
#include "image/core/AppServices.h"
#include "platform/LinkSocket.h"
#include "platform/tests/SaveWatch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(ExplorerApp, WorkerThreadsFollowTheProcessorsUpToSixteen)
{
    // ThreadCountFor keeps the count in 1..16: -1 and 0 still give one thread, and 24 gives 16.
    const std::pair<long, int32_t> cases[] = { { -1, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 16, 16 }, { 24, 16 } };
    for (const auto& [nProcessors, nThreads] : cases)
        EXPECT_EQ(CExplorerApp::ThreadCountFor(nProcessors), nThreads) << nProcessors;
}

// Every test here gets a folder with a space in its name, holding one file, a.jpg.
class ExplorerFolders : public CRuntimeFolderTest {
protected:
    void SetUp() override
    {
        CRuntimeFolderTest::SetUp();
        // Without a usable root folder from the base set-up, the files below could not be created.
        if (HasFatalFailure())
            return;
        fs::create_directories(m_root / "shoots" / "day 1");
        std::ofstream(m_root / "shoots" / "day 1" / "a.jpg") << "x";
    }
};

TEST_F(ExplorerFolders, TheCommandLineNamesAFolderOrAFileInIt)
{
    // A folder comes back as it is. A file gives its folder, even one that is not there yet. A
    // trailing separator and ".." are resolved away, and an empty argument stays empty.
    const std::string strDay = (m_root / "shoots" / "day 1").string();
    EXPECT_EQ(CExplorerApp::FolderOfArgument(strDay), strDay);
    EXPECT_EQ(CExplorerApp::FolderOfArgument(strDay + "/"), strDay);
    EXPECT_EQ(CExplorerApp::FolderOfArgument(strDay + "/a.jpg"), strDay);
    EXPECT_EQ(CExplorerApp::FolderOfArgument(strDay + "/project.vxp"), strDay) << "a file that is not there yet";
    EXPECT_EQ(
        CExplorerApp::FolderOfArgument((m_root / "shoots" / ".." / "shoots").string()), (m_root / "shoots").string());
    EXPECT_EQ(CExplorerApp::FolderOfArgument(""), "");
}

TEST_F(ExplorerFolders, TheEditorIsFoundAndBroughtForwardOrReportedMissing)
{
    EXPECT_EQ(FindOrStartEditor(m_root / "no-such-editor"), EEditorSearch::NotFound)
        << "nothing answers and nothing can be started";

    CLinkServer editor;
    // From here a server listens under the editor's link name, so the search finds it instead of
    // starting a program.
    ASSERT_TRUE(editor.Listen(kEditorLinkName));
    std::atomic<int> nActivations { 0 };
    std::atomic<bool> bStop { false };
    // The server runs on its own thread because FindOrStartEditor blocks the test thread while it
    // waits for answers. poll's 20 ms timeout lets the loop see bStop soon after it is set.
    std::thread serving([&] {
        while (!bStop) {
            pollfd p { editor.GetFd(), POLLIN, 0 };
            if (::poll(&p, 1, 20) > 0) {
                editor.ServePending(
                    [&](const SLinkRequest& r) {
                        nActivations += r.nMsg == LINK_MSG_ACTIVATE ? 1 : 0;
                        // Each message is answered with its own number; only activation messages
                        // are counted.
                        return static_cast<int32_t>(r.nMsg);
                    },
                    500);
            }
        }
    });
    EXPECT_EQ(FindOrStartEditor(m_root / "no-such-editor"), EEditorSearch::Found);
    bStop = true;
    // The thread is joined before the count is read, so every request the server handled is
    // counted.
    serving.join();
    // The search found the editor and brought it forward with exactly one activation.
    EXPECT_EQ(nActivations.load(), 1);
}

// Stands in for the message boxes: it records each text and answers IDOK at once, so no dialog
// waits for a user.
struct SRecordingBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t /*nType*/) override
    {
        texts.push_back(strText);
        return IDOK;
    }
    std::vector<std::string> texts;
};

// A started editor that runs and never answers, and one that ends at once:
// the command's search waits off the window thread for the one while it
// runs, and says of each what happened, not that no editor was found.
TEST_F(ExplorerFolders, TheEditorCommandSearchesOffTheWindowThreadAndReportsTheOutcomeThere)
{
    int argc = 1;
    char name[] = "vx_browser_app_tests";
    char* argv[] = { name, nullptr };
    // processEvents below needs an application object; the outcome reaches the test through the
    // event loop.
    QCoreApplication app(argc, argv);
    SRecordingBoxes boxes;
    IMessageBoxes* pSavedBoxes = g_app.pMessageBoxes;
    // The old pointer is saved here and put back at the end.
    g_app.pMessageBoxes = &boxes;
    const struct {
        const char* pszCase;
        const char* pszScript;
        EEditorSearch eResult;
    } cases[] = {
        { "runs and never answers", "#!/bin/sh\n/bin/sleep 600\n", EEditorSearch::NoAnswer },
        { "ends at once", "#!/bin/sh\nexit 0\n", EEditorSearch::Ended },
    };
    for (const auto& c : cases) {
        // The same script path is rewritten for each case.
        const fs::path silent = m_root / "silent-editor";
        std::ofstream(silent) << c.pszScript;
        fs::permissions(silent, fs::perms::owner_all, fs::perm_options::replace);
        boxes.texts.clear();

        CExplorerApp explorer;
        explorer.editorProgram = silent;
        // Bounds how long the search waits for the started program to answer, which keeps the
        // never-answering case short.
        explorer.nStartedEditorWaitMs = 1500;
        int nCalls = 0;
        EEditorSearch eResult = EEditorSearch::Found;
        explorer.OnRunEditor([&](EEditorSearch e) {
            ++nCalls;
            eResult = e;
        });
        // The command returns before the search ends, so the callback has not run yet.
        EXPECT_EQ(nCalls, 0) << c.pszCase << ": the command returns at once";
        // While a search runs, this second command starts nothing. If it did, its callback would
        // add to nCalls and the count below would be 2.
        explorer.OnRunEditor([&](EEditorSearch) { ++nCalls; }); // a second click while searching starts nothing
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Events are processed for up to 60 seconds, until the callback runs.
        while (nCalls == 0 && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(nCalls, 1) << c.pszCase;
        EXPECT_EQ(eResult, c.eResult) << c.pszCase;
        EXPECT_FALSE(explorer.IsEditorSearchRunning()) << c.pszCase;
        // Exactly one box is shown, with the text for this outcome.
        EXPECT_EQ(boxes.texts, std::vector<std::string> { EditorSearchFailureText(c.eResult) }) << c.pszCase;
        EXPECT_NE(boxes.texts.front(), kEditorNotFoundText) << c.pszCase << ": an editor was started";
        explorer.ExitInstance();
        // The started stand-in (no child of this test: a middle process
        // started it) ends by its id, with its child.
        for (const pid_t pid : process_table::ProcessesWithArgument(1, silent.string()))
            EXPECT_TRUE(process_table::KillWithChildren(pid)) << c.pszCase;
        // Collects any ended children without blocking, so none is left unreaped for the next
        // case.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
    }
    g_app.pMessageBoxes = pSavedBoxes;
}

TEST_F(ExplorerFolders, StartUpReadsTheDisplayProfileAsTheEditorDoesAndTheRecentProjects)
{
    int argc = 1;
    char name[] = "vx_browser_app_tests";
    char* argv[] = { name, nullptr };
    QApplication qapp(argc, argv);
    CColorProfile adobe;
    CColorProfile wide;
    // Two profiles are loaded from the program's resources; the second is also written to a file
    // that the setting can name.
    ASSERT_TRUE(adobe.LoadFromResource(351));
    ASSERT_TRUE(wide.LoadFromResource(353));
    const fs::path wideFile = m_root / "wide.icc";
    std::ofstream(wideFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(wide.GetData()), static_cast<std::streamsize>(wide.GetSize()));
    auto bytes = [](const CColorProfile& profile) {
        return std::vector<uint8_t>(profile.GetData(), profile.GetData() + profile.GetSize());
    };
    // 600 bytes that are not a profile, so the screen's data is refused and the next source is
    // used.
    const std::vector<uint8_t> junk(600, 7);
    struct SCase {
        const char* pszWhat;
        std::vector<uint8_t> screen;
        std::string strSetting;
        std::vector<uint8_t> expected;
    };
    // A usable screen profile wins. Otherwise the file named by the DisplayProfile setting is
    // used. Otherwise nothing is, and an empty displayProfile means sRGB. The third row gives no
    // screen data and names a file that does not exist.
    const SCase cases[] = {
        { "the screen's profile first", bytes(adobe), wideFile.string(), bytes(adobe) },
        { "then the setting's file", junk, wideFile.string(), bytes(wide) },
        { "else sRGB, which needs no conversion", {}, (m_root / "none.icc").string(), {} },
    };
    // Written as File1 and File2; the list keeps that order, b before a.
    const std::string strProjects[] = { (m_root / "b.vxp").string(), (m_root / "a.vxp").string() };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Each case starts from a file holding only the three entries written below.
        fs::remove(m_root / "settings.ini");
        {
            auto pStore = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
            pStore->WriteProfileString("Settings", "DisplayProfile", c.strSetting);
            pStore->WriteProfileString(CRecentFileList::kSection, "File1", strProjects[0]);
            pStore->WriteProfileString(CRecentFileList::kSection, "File2", strProjects[1]);
        }
        CExplorerApp explorer;
        explorer.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        // Replaces reading the real screen with this case's bytes.
        explorer.pfnReadScreenProfile = [&] { return c.screen; };
        ASSERT_TRUE(explorer.InitInstance({}));
        EXPECT_EQ(bytes(explorer.displayProfile), c.expected);
        EXPECT_EQ(explorer.recentFiles.GetEntries(),
            std::vector<std::string>(std::begin(strProjects), std::end(strProjects)));
        // The recent list holds at most 8 projects.
        EXPECT_EQ(explorer.recentFiles.GetMaxSize(), 8u);
        explorer.ExitInstance();
    }
}

// Builds the string from the array's size minus its terminating NUL, so NUL bytes inside the
// literal stay in the string. A plain const char* would stop at the first one.
template <size_t N> std::string Bytes(const char (&sz)[N])
{
    return std::string(sz, N - 1);
}

// The user's settings file through the browser's real start and exit: the
// favourites and the last folder survive a damaged line; an unreadable file
// is kept aside and the user told once; a read-only one is reported at exit.
TEST_F(ExplorerFolders, ADamagedOrReadOnlySettingsFileCostsOnlyWhatIsDamaged)
{
    int argc = 1;
    char name[] = "vx_browser_app_tests";
    char* argv[] = { name, nullptr };
    QApplication qapp(argc, argv);
    SRecordingBoxes boxes;
    IMessageBoxes* pSavedBoxes = g_app.pMessageBoxes;
    g_app.pMessageBoxes = &boxes;
    // The user's settings file is opened under XDG_CONFIG_HOME, so pointing it into the test
    // folder keeps the real start's reads and writes there. The old value is restored at the end.
    const char* pszConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string strSavedConfig = pszConfig != nullptr ? pszConfig : "";
    ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);

    enum class EReadOnly { No, File, Folder };
    struct SCase {
        const char* pszWhat;
        std::string strBytes;
        std::string strPath; // read at start ("" the default)
        std::string strFavourite; // FAV01 at start ("" the built-in ones)
        EReadOnly readOnly;
        bool bToldUnreadable;
    };
    const std::string strDay = (m_root / "shoots" / "day 1").string();
    // A sound file: Default=1 makes the stored favourite count, and ThumbSize 4 and Path show
    // whether the file was read.
    const std::string strSound
        = "[Settings]\nDefault=1\nThumbSize=4\nPath=" + strDay + "\n[Favorites]\nFAV01=/home/u/best\n";
    // 3000 bytes made by a fixed formula, the same on every run, which the store cannot read as
    // settings.
    std::string strRandom(3000, '\0');
    for (size_t i = 0; i < strRandom.size(); ++i)
        strRandom[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Damage at the end (a cut key or value, or a NUL) or a byte order mark at the start costs
    // only the damaged part. Random bytes make the whole file unreadable. The read-only rows start
    // from a sound file and fail only at exit.
    const SCase cases[] = {
        { "cut mid-key", strSound + "Sor", strDay, "/home/u/best", EReadOnly::No, false },
        { "cut mid-value", strSound + "FAV02=\"/home/u/sec", strDay, "/home/u/best", EReadOnly::No, false },
        { "a NUL byte", strSound + Bytes("FAV02=/home/\0u\n"), strDay, "/home/u/best", EReadOnly::No, false },
        { "a byte order mark", "\xEF\xBB\xBF" + strSound, strDay, "/home/u/best", EReadOnly::No, false },
        { "random bytes", strRandom, "", "", EReadOnly::No, true },
        { "read-only file", strSound, strDay, "/home/u/best", EReadOnly::File, false },
        { "read-only folder", strSound, strDay, "/home/u/best", EReadOnly::Folder, false },
    };
    const fs::path folder = m_root / "cfg" / "Quorvalund";
    const fs::path file = folder / "Velantrix Diravura.ini";
    const fs::path kept = folder / "Velantrix Diravura.ini.unreadable";
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        fs::remove_all(m_root / "cfg");
        fs::create_directories(folder);
        std::ofstream(file, std::ios::binary) << c.strBytes;
        boxes.texts.clear();

        CExplorerApp explorer; // the user's own settings file, as a real start opens it
        // A real start: no profile is set, so InitInstance opens the file under XDG_CONFIG_HOME.
        ASSERT_TRUE(explorer.InitInstance({}));
        if (!c.strPath.empty())
            EXPECT_EQ(explorer.settings.strPath, c.strPath);
        if (!c.strFavourite.empty()) {
            ASSERT_FALSE(explorer.settings.favourites.empty());
            EXPECT_EQ(explorer.settings.favourites[0], c.strFavourite);
        }
        // 4 comes from the file; an unreadable file leaves the default step, 2.
        EXPECT_EQ(explorer.settings.nThumbSize, c.strPath.empty() ? 2 : 4);
        if (c.bToldUnreadable) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0],
                "The settings file \"" + file.string() + "\" could not be read. It was kept as \"" + kept.string()
                    + "\", and the settings start from their defaults.");
            // The kept copy holds the original bytes unchanged.
            EXPECT_EQ(save_test::ReadText(kept), c.strBytes);
        } else {
            EXPECT_TRUE(boxes.texts.empty());
            EXPECT_FALSE(fs::exists(kept));
        }
        boxes.texts.clear();

        // Gives the save at exit something to write.
        explorer.settings.nSortList = 3; // a change of the session
        if (c.readOnly != EReadOnly::No) {
            // While readOnly lives, the save at exit fails with "Permission denied", as the box
            // text below expects.
            CReadOnlyForThread readOnly(m_root / "cfg", { c.readOnly == EReadOnly::File ? file : folder });
            // The failed save still lets the program end with 0; the user learns of it from one
            // box.
            EXPECT_EQ(explorer.ExitInstance(), 0);
            // The store is released while the file or folder is still read-only.
            explorer.pProfile.reset();
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(
                boxes.texts[0], "The settings could not be saved in \"" + file.string() + "\": Permission denied.");
            EXPECT_EQ(save_test::ReadText(file), c.strBytes) << "the file is left as it was";
            continue;
        }
        EXPECT_EQ(explorer.ExitInstance(), 0);
        EXPECT_TRUE(boxes.texts.empty());
        auto pStored = CSettingsProfileStore::OpenFile(file);
        // After the exit the file reads back cleanly and holds the session's SortList.
        EXPECT_TRUE(pStored->IsReadable());
        EXPECT_EQ(pStored->GetProfileInt("Settings", "SortList", 0), 3);
        if (!c.strPath.empty()) {
            EXPECT_EQ(pStored->GetProfileString("Settings", "Path", ""), c.strPath);
            EXPECT_EQ(pStored->GetProfileString("Favorites", "FAV01", ""), c.strFavourite);
        }
        const std::string strAfter = save_test::ReadText(file);
        // The damaged parts are not written back: there is no cut "Sor" line, no NUL byte and no
        // path holding one. The length 8 keeps the NUL inside the searched text.
        EXPECT_EQ(strAfter.find("Sor\n"), std::string::npos);
        EXPECT_EQ(strAfter.find('\0'), std::string::npos);
        EXPECT_EQ(strAfter.find("/home/\0u", 0, 8), std::string::npos);
    }
    // Restores the caller's XDG_CONFIG_HOME, or removes it if there was none.
    if (pszConfig != nullptr)
        ::setenv("XDG_CONFIG_HOME", strSavedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    g_app.pMessageBoxes = pSavedBoxes;
}

#ifdef VX_BROWSER_PATH
// The real program on the offscreen platform, with its own runtime and
// configuration folders.
class ExplorerProgram : public ExplorerFolders {
protected:
    // Runs the built browser offscreen, with its runtime, configuration and home folders inside
    // the test folder, so the settings it writes land under m_root/config, where the test reads
    // them.
    void Start(QProcess& process, const QStringList& args)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((m_root / "run").string()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((m_root / "config").string()));
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(m_root.string()));
        process.setProcessEnvironment(environment);
        // The child's output goes straight to the test's own output.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QString::fromUtf8(VX_BROWSER_PATH), args);
        ASSERT_TRUE(process.waitForStarted(60000));
    }
    // Probes the browser's link every 50 ms, each probe waiting up to 200 ms, until one answers or
    // the timeout passes.
    static bool WaitForAnswer(int nTimeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (LinkProbe(kExplorerLinkName, LINK_MSG_EXPLORER, 200))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(ExplorerProgram, ASecondBrowserEndsAtOnceAndTheFirstKeepsItsFolderInTheSettings)
{
    const QString strDay = QString::fromStdString((m_root / "shoots" / "day 1").string());
    QProcess first;
    Start(first, { strDay });
    // Once the first browser answers, the second start can find it.
    ASSERT_TRUE(WaitForAnswer(60000)) << "the first browser answers its probe";

    QProcess second;
    Start(second, { QString::fromStdString(m_root.string()) });
    // The second browser, given another folder, ends by itself with exit code 0 while the first
    // keeps running.
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // QProcess::terminate sends SIGTERM on Unix.
    first.terminate(); // ends as a closed window does
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    // The file the first browser wrote at exit holds Default=1 and its own starting folder.
    auto pStored = CSettingsProfileStore::OpenFile(m_root / "config" / "Quorvalund" / "Velantrix Diravura.ini");
    EXPECT_EQ(pStored->GetProfileInt("Settings", "Default", 0), 1);
    EXPECT_EQ(pStored->GetProfileString("Settings", "Path", ""), strDay.toStdString())
        << "the folder of the first browser's command line, not the second's";
}
#endif

} // namespace
