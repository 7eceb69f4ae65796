// The real browser's favourites and its settings file: a favourite added
// is on the disk soon after (once another copy lets go of the file's lock)
// and shown at the next start though the browser was killed; an end while
// another copy holds the lock waits a few seconds at most and names the
// file; two browsers on one settings file (one started from su or ssh)
// keep the favourite each added. The browsers run on the offscreen
// platform: no box waits for a user, what they report is on their output.
#include "VxTestPaths.h"
#include "browser/app/tests/ChildProgram.h"
#include "common/ProfileStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(VX_BROWSER_AUTOFAVOURITE_PATH)

namespace {

namespace fs = std::filesystem;

class FavouritesProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxfavXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        for (const char* psz : { "run1", "run2", "cfg/Quorvalund", "tmp", "out", "photos/Trip", "photos/Work" })
            fs::create_directories(m_root / psz);
        for (const char* psz : { "run1", "run2" })
            fs::permissions(m_root / psz, fs::perms::owner_all, fs::perm_options::replace);
        for (const char* psz : { "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "TMPDIR", "QT_QPA_PLATFORM",
                 "VX_TEST_PRINT_FAVOURITES", "VX_TEST_ADD_FAVOURITE" }) {
            const char* pszValue = std::getenv(psz);
            m_saved.emplace_back(psz, pszValue != nullptr ? std::optional<std::string>(pszValue) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
        ::setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("VX_TEST_PRINT_FAVOURITES", "1", 1);
        m_settings = m_root / "cfg" / "Quorvalund" / "Velantrix Diravura.ini";
    }
    void TearDown() override
    {
        for (CChildProgram& browser : m_browsers)
            browser.Kill();
        ReleaseLock();
        for (const auto& [strName, value] : m_saved) {
            if (value)
                ::setenv(strName.c_str(), value->c_str(), 1);
            else
                ::unsetenv(strName.c_str());
        }
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    // Starts browser n (0 or 1: each has a runtime folder of its own, as a
    // copy of another user or session has) in the folder; pszAdd: the
    // variable that has it add that folder to the favourites (null: it
    // adds none). Waits until it shows its favourites.
    void StartBrowser(size_t n, const std::string& strFolder, const char* pszAdd)
    {
        ::setenv("XDG_RUNTIME_DIR", (m_root / ("run" + std::to_string(n + 1))).c_str(), 1);
        if (pszAdd != nullptr)
            ::setenv("VX_TEST_ADD_FAVOURITE", pszAdd, 1);
        else
            ::unsetenv("VX_TEST_ADD_FAVOURITE");
        const fs::path output = m_root / "out" / ("browser" + std::to_string(++m_nStarts) + ".txt");
        ASSERT_TRUE(m_browsers[n].Start(VX_BROWSER_AUTOFAVOURITE_PATH, { strFolder }, output));
        ASSERT_TRUE(m_browsers[n].WaitForOutput("[favourites]", 90000)) << m_browsers[n].Output();
    }
    // The favourites a browser printed after the tag.
    static std::string Printed(const CChildProgram& browser, const std::string& strTag)
    {
        const std::string strOutput = browser.Output();
        const size_t nAt = strOutput.find(strTag + " ");
        if (nAt == std::string::npos)
            return std::string();
        const size_t nStart = nAt + strTag.size() + 1;
        return strOutput.substr(nStart, strOutput.find('\n', nStart) - nStart);
    }
    std::string StoredFavourite(int n) const
    {
        char szEntry[8];
        std::snprintf(szEntry, sizeof szEntry, "FAV%02d", n);
        return CSettingsProfileStore::OpenFile(m_settings)->GetProfileString("Favorites", szEntry, "");
    }
    fs::path LockFile() const { return m_settings.parent_path() / ("." + m_settings.filename().string() + ".vxlock"); }
    // This test holds the settings file's lock, as another copy stopped in
    // the middle of its write does.
    void HoldLock()
    {
        m_nLockFd = ::open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(m_nLockFd, 0);
        ASSERT_EQ(::flock(m_nLockFd, LOCK_EX), 0);
    }
    // Lets go as a copy's write ends: the lock file goes first.
    void ReleaseLock()
    {
        if (m_nLockFd < 0)
            return;
        ::unlink(LockFile().c_str());
        ::close(m_nLockFd);
        m_nLockFd = -1;
    }
    std::string Photos(const char* pszName) const { return (m_root / "photos" / pszName).string(); }

    fs::path m_root;
    fs::path m_settings;
    CChildProgram m_browsers[2];
    int m_nStarts = 0;
    int m_nLockFd = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The lock is held while the favourite is added: it reaches the file once
// the lock is free, while the browser runs; the browser is then killed, and
// the next start shows the favourite.
TEST_F(FavouritesProcess, AFavouriteAddedIsShownAfterAKill)
{
    HoldLock();
    StartBrowser(0, Photos("Trip"), "");
    ASSERT_TRUE(m_browsers[0].WaitForOutput("[added]", 30000)) << m_browsers[0].Output();
    EXPECT_EQ(Printed(m_browsers[0], "[added]").rfind(Photos("Trip") + "|", 0), 0u) << m_browsers[0].Output();
    // Several tries of the flush timer find the lock held.
    ::usleep(2500 * 1000);
    EXPECT_TRUE(m_browsers[0].IsRunning());
    EXPECT_EQ(StoredFavourite(1), "");
    ReleaseLock();
    EXPECT_TRUE(CChildProgram::WaitUntil([&] { return StoredFavourite(1) == Photos("Trip"); }, 10000))
        << "not written once the lock was free";
    m_browsers[0].Kill();

    StartBrowser(0, Photos("Work"), nullptr);
    EXPECT_EQ(Printed(m_browsers[0], "[favourites]").rfind(Photos("Trip") + "|", 0), 0u) << m_browsers[0].Output();
    EXPECT_EQ(m_browsers[0].Terminate(), 0) << m_browsers[0].Output();
}

// Another copy holds the lock to the end: the browser ends within a few
// seconds and says once which settings file it could not write and which
// lock held it up.
TEST_F(FavouritesProcess, TheEndNamesTheFileAnotherCopyKeepsLocked)
{
    HoldLock();
    StartBrowser(0, Photos("Trip"), "");
    ASSERT_TRUE(m_browsers[0].WaitForOutput("[added]", 30000)) << m_browsers[0].Output();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_browsers[0].Terminate(), 0);
    const auto nEndMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(nEndMs, 9000) << "the end waited for the lock more than once";
    const std::string strOutput = m_browsers[0].Output();
    const std::string strSaid = "The settings could not be saved in \"" + m_settings.string()
        + "\": another copy of the program holds the lock \"" + LockFile().string() + "\" of \"" + m_settings.string()
        + "\".";
    const size_t nAt = strOutput.find(strSaid);
    EXPECT_NE(nAt, std::string::npos) << strOutput;
    EXPECT_EQ(strOutput.find(strSaid, nAt + 1), std::string::npos) << "said once";
    EXPECT_EQ(StoredFavourite(1), "");
}

// Two browsers on one settings file, started before either changed it,
// each add a different favourite at the same moment: both stay, in the
// file and at the next start, after both ended.
TEST_F(FavouritesProcess, TwoBrowsersAddingDifferentFavouritesKeepBoth)
{
    const std::string strTrigger = (m_root / "add-now").string();
    StartBrowser(0, Photos("Trip"), strTrigger.c_str());
    StartBrowser(1, Photos("Work"), strTrigger.c_str());
    const std::string strBuiltIn = Printed(m_browsers[0], "[favourites]");
    std::ofstream(strTrigger) << "now";
    for (CChildProgram& browser : m_browsers)
        ASSERT_TRUE(browser.WaitForOutput("[added]", 30000)) << browser.Output();
    for (CChildProgram& browser : m_browsers)
        EXPECT_EQ(browser.Terminate(), 0) << browser.Output();

    StartBrowser(0, Photos("Trip"), nullptr);
    const std::string strShown = Printed(m_browsers[0], "[favourites]");
    // Each browser put its own at the top; the one that wrote last keeps
    // its order.
    EXPECT_TRUE(strShown == Photos("Work") + "|" + Photos("Trip") + "|" + strBuiltIn
        || strShown == Photos("Trip") + "|" + Photos("Work") + "|" + strBuiltIn)
        << strShown;
    EXPECT_EQ(m_browsers[0].Terminate(), 0) << m_browsers[0].Output();
}

} // namespace

#endif
