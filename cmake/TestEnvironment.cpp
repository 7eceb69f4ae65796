// Linked into every test program: before anything else runs, points the
// user's configuration, data and cache folders into the build tree, so that
// no test reads or writes the real user's files, and picks Qt's platform
// (window tests also get no session bus, on whichever platform they run).
// Logic tests run headless on the offscreen platform. The window tests
// (programs built with VX_TEST_SCREEN) judge how windows look, and the
// offscreen platform paints differently from an X server: they run on xcb
// and fall back to offscreen with a note when there is no X server. A value
// already set in the environment is kept.
//
// An X server's pointer and keyboard focus are one each, so window tests on
// one server take turns. scripts/test.sh starts several servers and hands
// ctest a resource file naming them ("xserver" resources whose ids are
// "x<display number>"); ctest gives each window test one server, and the
// test then runs on it with folders of that server's own (settings, data,
// cache and the runtime folder of the programs' sockets and locks), so that
// window tests on different servers never share a file. Without such a
// resource (ctest by hand), a window test runs on the display in DISPLAY
// and waits for its turn on a lock file in the build tree; on the offscreen
// platform it runs at once, with folders of its own.
#include "cmake/TestHome.h"
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if VX_TEST_SCREEN
bool HasDisplay()
{
    const char* pszDisplay = std::getenv("DISPLAY");
    return pszDisplay != nullptr && *pszDisplay != '\0';
}

// The display number of the X server ctest gave this test ("id:x5,slots:1"
// names display :5), or an empty text when it gave none.
std::string AllocatedDisplay()
{
    const char* pszCount = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
    const char* pszGroup = std::getenv("CTEST_RESOURCE_GROUP_0_XSERVER");
    if (pszCount == nullptr || pszGroup == nullptr)
        return {};
    const std::string strGroup = pszGroup;
    const std::string strKey = "id:x";
    const size_t nStart = strGroup.find(strKey);
    if (nStart == std::string::npos)
        return {};
    const size_t nDigits = nStart + strKey.size();
    size_t nEnd = nDigits;
    while (nEnd < strGroup.size() && strGroup[nEnd] >= '0' && strGroup[nEnd] <= '9')
        ++nEnd;
    return nEnd > nDigits ? strGroup.substr(nDigits, nEnd - nDigits) : std::string();
}

// A folder of this user's own, mode 0700, made if missing; false when the
// path exists and belongs to someone else or is open to others.
bool MakePrivateFolder(const std::string& strPath)
{
    if (::mkdir(strPath.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st { };
    return ::lstat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) == 0;
}

// The runtime folder of the folders named strKey: short, under the
// temporary folder, as socket paths have a small limit.
std::string RuntimeFolderOf(const std::string& strKey)
{
    const char* pszTemp = std::getenv("TMPDIR");
    return std::string(pszTemp != nullptr && *pszTemp != '\0' ? pszTemp : "/tmp") + "/vx-test-"
        + std::to_string(::getuid()) + "-" + strKey;
}

// Points the settings, data, cache and runtime folders at folders of their
// own, named by strKey below the tests' home, unless the environment names
// them already.
void UseFoldersOf(const std::string& strKey)
{
    const std::string strHome = TestHomeFolder() + "/" + strKey;
    ::mkdir(TestHomeFolder().c_str(), 0700);
    ::mkdir(strHome.c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (strHome + "/config").c_str(), 0);
    ::setenv("XDG_DATA_HOME", (strHome + "/data").c_str(), 0);
    ::setenv("XDG_CACHE_HOME", (strHome + "/cache").c_str(), 0);
    const std::string strRuntime = RuntimeFolderOf(strKey);
    if (!MakePrivateFolder(strRuntime)) {
        std::fprintf(stderr, "test: cannot use %s as a private runtime folder\n", strRuntime.c_str());
        std::exit(1);
    }
    ::setenv("XDG_RUNTIME_DIR", strRuntime.c_str(), 1);
}

void UseAllocatedServer(const std::string& strDisplay)
{
    ::setenv("DISPLAY", (":" + strDisplay).c_str(), 1);
    UseFoldersOf("x" + strDisplay);
}

// Window tests on the offscreen platform have no server to take turns on and
// run side by side: each program gets folders of its own (the trash and the
// settings would be shared otherwise), removed when it ends.
std::string g_strOwnHome;
std::string g_strOwnRuntime;
pid_t g_ownFoldersPid = 0;

void RemoveOwnFolders()
{
    if (::getpid() != g_ownFoldersPid)
        return; // a child that ended through exit(): the folders are the parent's
    std::error_code error;
    std::filesystem::remove_all(g_strOwnHome, error);
    std::filesystem::remove_all(g_strOwnRuntime, error);
}

void UseOwnFolders()
{
    g_ownFoldersPid = ::getpid();
    const std::string strKey = "offscreen-" + std::to_string(g_ownFoldersPid);
    g_strOwnHome = TestHomeFolder() + "/" + strKey;
    g_strOwnRuntime = RuntimeFolderOf(strKey);
    // What an earlier program of the same number left when it did not end
    // through exit() (a crash) is no part of this one's.
    RemoveOwnFolders();
    UseFoldersOf(strKey);
    std::atexit(RemoveOwnFolders);
}

// Takes the shared display's turn before the first test runs (listing the
// tests waits for nothing); the lock is held until the program ends.
class CDisplayTurn : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::mkdir(TestHomeFolder().c_str(), 0700);
        const int fd = ::open((TestHomeFolder() + "/x-server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) { }
        }
    }
};
#endif

struct STestEnvironment {
    STestEnvironment()
    {
#if VX_TEST_SCREEN
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            const std::string strDisplay = AllocatedDisplay();
            if (!strDisplay.empty())
                UseAllocatedServer(strDisplay);
            else if (HasDisplay())
                ::testing::AddGlobalTestEnvironment(new CDisplayTurn);
            if (HasDisplay()) {
                ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            } else {
                std::fprintf(stderr,
                    "note: DISPLAY is not set: the window tests run on the offscreen platform, which does not "
                    "paint as an X server does (scripts/test.sh runs them under Xvfb)\n");
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            }
        }
        if (std::strcmp(std::getenv("QT_QPA_PLATFORM"), "offscreen") == 0 && AllocatedDisplay().empty())
            UseOwnFolders();
        // The window tests need no session bus, whichever platform they run
        // on and whoever chose it; without one, the bus library would try
        // to start one on the X display (and leaks when it cannot). A test
        // that wants a bus starts one of its own and names it.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
#else
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
        ::setenv("XDG_CONFIG_HOME", (TestHomeFolder() + "/config").c_str(), 0);
        ::setenv("XDG_DATA_HOME", (TestHomeFolder() + "/data").c_str(), 0);
        ::setenv("XDG_CACHE_HOME", (TestHomeFolder() + "/cache").c_str(), 0);
        UseTestLocale();
    }

    // VX_TEST_LOCALE names the locale the program runs in, as the programs
    // run in the user's: the C library's is set from it here already (a Qt
    // application sets it from the environment again, to the same), and
    // the programs a test starts inherit it. The tests of numbers written
    // as text run once more so, in a locale whose decimal mark is a comma
    // (vx_add_comma_locale_tests). The system's messages stay those of "C",
    // which the tests compare texts with. A locale that is missing, or has
    // no decimal comma, fails the program rather than let its tests pass in
    // "C".
    static void UseTestLocale()
    {
        const char* pszLocale = std::getenv("VX_TEST_LOCALE");
        if (pszLocale == nullptr || *pszLocale == '\0')
            return;
        ::unsetenv("LC_ALL");
        ::setenv("LANG", pszLocale, 1);
        ::setenv("LC_NUMERIC", pszLocale, 1);
        ::setenv("LC_MESSAGES", "C.UTF-8", 1);
        if (std::setlocale(LC_ALL, "") == nullptr || std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
            std::fprintf(stderr,
                "test: the locale %s is missing or has no decimal comma (scripts/install-deps.sh generates "
                "de_DE.UTF-8)\n",
                pszLocale);
            std::exit(1);
        }
    }
};

const STestEnvironment g_testEnvironment;

} // namespace
