// The settings store over real files: a damaged line costs that line only,
// a file that cannot be read at all is kept aside before anything is written
// in its place, the files stay readable by QSettings and back, links stay
// links, copies on one file keep each other's changes, and a change is on
// the disk soon after it is made.

#include "common/ProfileStore.h"
#include "common/ProfileFlushTimer.h"
#include "common/tests/ReadOnlyForThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iomanip>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A process of this test program in a role of its own, given by this
// variable: "writer <file> <name> <count> [<user id>]", "timer <file>" or
// "locker <lock file or folder>".
constexpr const char* kRoleVariable = "VX_PROFILE_STORE_ROLE";
// Where a process in a role reports (its standard output is the test
// program's own).
constexpr int kReportFd = 3;

// Waits for its input to close, then writes <count> values of section
// <name> into the file, each flushed on its own as a program's end flushes
// (waiting for another copy's lock), as the user given (when not -1); 0
// when every flush succeeded.
int RunWriter(const fs::path& file, const std::string& strName, int nCount, long nUser)
{
    if (nUser >= 0) {
        const auto id = static_cast<uid_t>(nUser);
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0)
            return 3;
    }
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) { }
    auto pStore = CSettingsProfileStore::OpenFile(file);
    for (int i = 0; i < nCount; ++i) {
        pStore->WriteProfileInt(strName, "Key" + std::to_string(i), i);
        if (!pStore->Flush())
            return 2;
    }
    return 0;
}

// A program's window thread: one change to the store, watched by the
// flush timer; says "changed" on kReportFd and runs until it is killed.
int RunTimer(const fs::path& file)
{
    int argc = 1;
    char szName[] = "profile-timer";
    char* argv[] = { szName, nullptr };
    QCoreApplication app(argc, argv);
    auto pStore = CSettingsProfileStore::OpenFile(file);
    CProfileFlushTimer flush(*pStore);
    pStore->WriteProfileString("Recent File List", "File1", "/home/u/p.vxh");
    if (::write(kReportFd, "changed\n", 8) != 8)
        return 2;
    return app.exec();
}

// Another copy stopped in the middle of its write: takes the lock of the
// lock file or of the settings folder, says "locked" on kReportFd, holds it
// until its input closes, then removes a lock file and lets go, as a
// copy's write ends.
int RunLocker(const fs::path& lock)
{
    std::error_code error;
    const bool bFolder = fs::is_directory(lock, error);
    const int fd = bFolder ? ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        return 2;
    if (::write(kReportFd, "locked\n", 7) != 7)
        return 3;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) { }
    if (!bFolder)
        ::unlink(lock.c_str());
    ::close(fd);
    return 0;
}

class CProfileStoreRole : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* pszRole = std::getenv(kRoleVariable);
        if (pszRole == nullptr)
            return;
        std::istringstream role(pszRole);
        std::string strRole, strFile, strName;
        int nCount = 0;
        long nUser = -1;
        role >> strRole >> std::quoted(strFile);
        if (strRole == "writer" && role >> strName >> nCount) {
            role >> nUser;
            std::_Exit(RunWriter(strFile, strName, nCount, nUser));
        }
        if (strRole == "timer")
            std::_Exit(RunTimer(strFile));
        if (strRole == "locker")
            std::_Exit(RunLocker(strFile));
        std::_Exit(9);
    }
};
::testing::Environment* const g_pProfileStoreRole = ::testing::AddGlobalTestEnvironment(new CProfileStoreRole);

// A process of this program in the role; its input and its kReportFd are
// the pipe ends given back.
pid_t StartRole(const std::string& strRole, int& toChild, int& fromChild)
{
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], kReportFd);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string strSelf = fs::read_symlink("/proc/self/exe").string();
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> strings
        = { strSelf, "--gtest_filter=" + std::string(pInfo->test_suite_name()) + "." + pInfo->name() };
    std::vector<char*> argv = { strings[0].data(), strings[1].data(), nullptr };
    std::vector<std::string> env = { std::string(kRoleVariable) + "=" + strRole };
    for (char** ppsz = environ; *ppsz != nullptr; ++ppsz)
        env.emplace_back(*ppsz);
    std::vector<char*> envp;
    for (std::string& str : env)
        envp.push_back(str.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    toChild = input[1];
    fromChild = output[0];
    return pid;
}

// The child's exit status; -1 when it did not end normally.
int Reap(pid_t pid)
{
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// Starts one process a role, lets them all go at once and reaps them: their
// exit statuses in the roles' order (-1 for one that could not start or did
// not end normally).
std::vector<int> RunRolesTogether(const std::vector<std::string>& roles)
{
    std::vector<pid_t> children;
    std::vector<int> starts;
    for (const std::string& strRole : roles) {
        int toChild = -1;
        int fromChild = -1;
        const pid_t pid = StartRole(strRole, toChild, fromChild);
        children.push_back(pid);
        if (pid > 0) {
            ::close(fromChild);
            starts.push_back(toChild);
        }
    }
    for (const int fd : starts)
        ::close(fd);
    std::vector<int> statuses;
    for (const pid_t pid : children)
        statuses.push_back(pid > 0 ? Reap(pid) : -1);
    return statuses;
}

// The lock a write of the settings file takes.
fs::path LockFileOf(const fs::path& file)
{
    return file.parent_path() / ("." + file.filename().string() + ".vxlock");
}

// A process holding the lock of a settings file until Release.
class CLockHolder {
public:
    CLockHolder() = default;
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;
    ~CLockHolder() { Release(); }

    // True once the process holds the lock (of a lock file, or of a
    // folder).
    bool Hold(const fs::path& lock)
    {
        std::ostringstream role;
        role << "locker " << std::quoted(lock.string());
        int fromChild = -1;
        m_pid = StartRole(role.str(), m_toChild, fromChild);
        if (m_pid <= 0)
            return false;
        char szSaid[8] = {};
        ssize_t nRead = 0;
        while ((nRead = ::read(fromChild, szSaid, sizeof szSaid)) < 0 && errno == EINTR) { }
        ::close(fromChild);
        return nRead == 7 && std::string(szSaid, 7) == "locked\n";
    }
    // Lets go and waits for the process to end; its exit status.
    int Release()
    {
        if (m_pid <= 0)
            return -1;
        ::close(m_toChild);
        const int nStatus = Reap(m_pid);
        m_pid = -1;
        return nStatus;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
};

class ProfileStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // VX_PROFILE_TEST_FOLDER runs the tests in a folder of another file
        // system (a btrfs subvolume, a network share).
        const char* pszFolder = std::getenv("VX_PROFILE_TEST_FOLDER");
        std::string strTemplate = std::string(pszFolder != nullptr ? pszFolder : "/tmp") + "/vxprofXXXXXX";
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_root = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path Write(const std::string& strBytes, const char* pszName = "settings.ini") const
    {
        const fs::path file = m_root / pszName;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << strBytes;
        return file;
    }
    static std::string Read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
};

// A literal's bytes, null characters included.
template <size_t N> std::string Bytes(const char (&sz)[N])
{
    return std::string(sz, N - 1);
}

std::string RandomBytes(size_t nSize, uint32_t nSeed)
{
    std::mt19937 random(nSeed);
    std::string strBytes(nSize, '\0');
    for (char& c : strBytes)
        c = static_cast<char>(random() & 0xFF);
    return strBytes;
}

// What each damaged file gives: every sound value, the damaged ones as the
// caller's default; a write then leaves a file of the sound lines only.
TEST_F(ProfileStore, ADamagedLineCostsThatLineOnly)
{
    const std::string strSound = "[Settings]\nDefaultDPI=300\nPath=/home/u/Pictures\n[Favorites]\nFAV01=/home/u/a\n";
    struct SCase {
        const char* pszWhat;
        std::string strBytes;
        int32_t nDpi; // read back, -1 when the default
        std::string strPath;
        std::string strFavourite;
    };
    const SCase cases[] = {
        { "sound", strSound, 300, "/home/u/Pictures", "/home/u/a" },
        { "last line cut mid-key", strSound + "Sor", 300, "/home/u/Pictures", "/home/u/a" },
        { "cut mid-value", "[Settings]\nPath=/home/u/Pictures\nDefaultDPI=3", 3, "/home/u/Pictures", "" },
        { "cut inside quotes", "[Settings]\nDefaultDPI=300\nPath=\"/home/u/Pic", 300, "/home/u/Pic", "" },
        { "a NUL byte in a line", Bytes("[Settings]\nDefaultDPI=300\nPath=/ho\0me\n[Favorites]\nFAV01=/a\n"), 300, "",
            "/a" },
        { "a byte order mark", "\xEF\xBB\xBF" + strSound, 300, "/home/u/Pictures", "/home/u/a" },
        { "a line that is not UTF-8", "[Settings]\nPath=/home/\xE9t\xE9\nDefaultDPI=300\n", 300, "", "" },
        { "a garbled header takes its lines along",
            "[Settings]\nDefaultDPI=300\n[Fav\x01orites]\nFAV01=/home/u/a\n[Favorites\nFAV02=/b\n", 300, "", "" },
        { "a line without a key", "[Settings]\n=5\nDefaultDPI=300\n", 300, "", "" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const fs::path file = Write(c.strBytes);
        {
            auto pStore = CSettingsProfileStore::OpenFile(file);
            EXPECT_TRUE(pStore->IsReadable());
            EXPECT_EQ(pStore->GetProfileInt("Settings", "DefaultDPI", -1), c.nDpi);
            EXPECT_EQ(pStore->GetProfileString("Settings", "Path", ""), c.strPath);
            EXPECT_EQ(pStore->GetProfileString("Favorites", "FAV01", ""), c.strFavourite);
            fs::path kept;
            EXPECT_FALSE(pStore->KeepUnreadableFile(kept)) << "a readable file stays where it is";
            EXPECT_EQ(Read(file), c.strBytes) << "a store that only reads writes nothing";
            pStore->WriteProfileInt("Settings", "ThumbSort", 4);
            ASSERT_TRUE(pStore->Flush()) << pStore->GetErrorText();
        }
        EXPECT_EQ(Names(), std::vector<std::string> { "settings.ini" });
        // The file written holds the sound values and nothing of the damage.
        auto pReread = CSettingsProfileStore::OpenFile(file);
        EXPECT_EQ(pReread->GetProfileInt("Settings", "DefaultDPI", -1), c.nDpi);
        EXPECT_EQ(pReread->GetProfileString("Settings", "Path", ""), c.strPath);
        EXPECT_EQ(pReread->GetProfileString("Favorites", "FAV01", ""), c.strFavourite);
        EXPECT_EQ(pReread->GetProfileInt("Settings", "ThumbSort", -1), 4);
        for (const char* pszDamage : { "Sor\n", "\xEF\xBB\xBF", "FAV02", "\xE9" })
            EXPECT_EQ(Read(file).find(pszDamage), std::string::npos) << pszDamage;
    }
}

// A file that cannot be read at all is moved to a free name beside it,
// never over another file, before anything is written in its place.
TEST_F(ProfileStore, AnUnreadableFileIsKeptAsideBeforeAWrite)
{
    struct SCase {
        const char* pszWhat;
        std::string strBytes;
    };
    const SCase cases[] = {
        { "random bytes", RandomBytes(4096, 7) },
        { "binary with a header inside", Bytes("\x01\x02\xff\xfe\0\0[Settings]\nThumbSize=5\n") },
        { "only a damaged header's values", "[Settings\nThumbSize=5\nVersion=3190\n" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        fs::remove_all(m_root);
        fs::create_directory(m_root);
        const fs::path file = Write(c.strBytes);
        // A name taken already: the next free one is used.
        Write("someone's", "settings.ini.unreadable");
        {
            auto pStore = CSettingsProfileStore::OpenFile(file);
            EXPECT_FALSE(pStore->IsReadable());
            EXPECT_EQ(pStore->GetProfileInt("Settings", "ThumbSize", -1), -1);
            // Through the programs' start: the text names both files.
            const std::string strTold = KeepUnreadableSettings(*pStore);
            EXPECT_NE(strTold.find(file.string()), std::string::npos) << strTold;
            EXPECT_NE(strTold.find((m_root / "settings.ini.unreadable-2").string()), std::string::npos) << strTold;
            EXPECT_EQ(Read(m_root / "settings.ini.unreadable-2"), c.strBytes);
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(KeepUnreadableSettings(*pStore), "") << "told once";
            pStore->WriteProfileInt("Settings", "ThumbSize", 2);
        }
        EXPECT_EQ(Read(m_root / "settings.ini.unreadable"), "someone's");
        EXPECT_EQ(Read(m_root / "settings.ini.unreadable-2"), c.strBytes);
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "ThumbSize", -1), 2);

        // Without the start's move, the write itself keeps the file first.
        Write(c.strBytes);
        {
            auto pStore = CSettingsProfileStore::OpenFile(file);
            pStore->WriteProfileInt("Settings", "ThumbSize", 3);
            EXPECT_TRUE(pStore->Flush());
        }
        EXPECT_EQ(Read(m_root / "settings.ini.unreadable-3"), c.strBytes);
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "ThumbSize", -1), 3);
    }

    // A folder of that name is neither moved nor written over.
    fs::remove_all(m_root / "settings.ini");
    fs::create_directory(m_root / "settings.ini");
    auto pStore = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    EXPECT_FALSE(pStore->IsReadable());
    EXPECT_EQ(KeepUnreadableSettings(*pStore), "");
    pStore->WriteProfileInt("Settings", "ThumbSize", 3);
    EXPECT_FALSE(pStore->Flush());
    EXPECT_NE(SettingsNotSavedText(*pStore).find("Is a directory"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(m_root / "settings.ini"));
}

// A read-only file or folder is not written; the text names the file and
// the reason, and the values stay pending for a later flush.
TEST_F(ProfileStore, AReadOnlyFileOrFolderIsNotWritten)
{
    for (const bool bFolder : { false, true }) {
        SCOPED_TRACE(bFolder ? "read-only folder" : "read-only file");
        fs::create_directories(m_root / "cfg");
        const fs::path file = m_root / "cfg" / "settings.ini";
        std::ofstream(file) << "[Settings]\nDefaultDPI=300\n";
        auto pStore = CSettingsProfileStore::OpenFile(file);
        pStore->WriteProfileInt("Settings", "DefaultDPI", 150);
        {
            CReadOnlyForThread readOnly(m_root / "cfg", { bFolder ? m_root / "cfg" : file });
            EXPECT_FALSE(pStore->Flush());
        }
        EXPECT_EQ(Read(file), "[Settings]\nDefaultDPI=300\n");
        EXPECT_EQ(SettingsNotSavedText(*pStore),
            "The settings could not be saved in \"" + file.string() + "\": Permission denied.");
        EXPECT_TRUE(pStore->Flush()) << "once writable, the pending values are written";
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "DefaultDPI", -1), 150);
        fs::remove_all(m_root / "cfg");
    }
}

// Texts that need escapes, quotes or percent-encoded keys go both ways
// between this store and QSettings.
TEST_F(ProfileStore, FilesStayReadableByQSettingsAndBack)
{
    const std::vector<std::string> values = { "", "plain", "/opt/ed, \xC3\xA9/run", " lead", "trail ", "a;b", "x=y",
        "@at", "@@two", "tab\there", "line\nbreak", "quote\"d", "back\\slash", "\xF0\x9F\x98\x80 smile",
        "1\x01"
        "2",
        "@Invalid", "a,b,c" };
    const std::string strSection = "Recent File List";
    {
        auto pStore = CSettingsProfileStore::OpenFile(m_root / "ours.ini");
        for (size_t i = 0; i < values.size(); ++i)
            pStore->WriteProfileString(strSection, "Entry " + std::to_string(i), values[i]);
        ASSERT_TRUE(pStore->Flush());
    }
    {
        QSettings theirs(QString::fromStdString((m_root / "ours.ini").string()), QSettings::IniFormat);
        EXPECT_EQ(theirs.status(), QSettings::NoError);
        for (size_t i = 0; i < values.size(); ++i) {
            const QVariant value = theirs.value(QString::fromStdString(strSection + "/Entry " + std::to_string(i)));
            EXPECT_EQ(value.toString().toStdString(), values[i]) << i;
        }
    }
    {
        QSettings theirs(QString::fromStdString((m_root / "theirs.ini").string()), QSettings::IniFormat);
        for (size_t i = 0; i < values.size(); ++i)
            theirs.setValue(
                QString::fromStdString(strSection + "/Entry " + std::to_string(i)), QString::fromStdString(values[i]));
        theirs.setValue(QStringLiteral("Settings/List"), QStringList { QStringLiteral("a"), QStringLiteral("b") });
        theirs.setValue(QStringLiteral("Settings/Bytes"), QByteArray("\x01\x02", 2));
        theirs.sync();
    }
    auto pStore = CSettingsProfileStore::OpenFile(m_root / "theirs.ini");
    EXPECT_TRUE(pStore->IsReadable());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(pStore->GetProfileString(strSection, "Entry " + std::to_string(i), "?"), values[i]) << i;
    // Values of other types read as the default and are kept as they are.
    EXPECT_EQ(pStore->GetProfileString("Settings", "List", "?"), "?");
    EXPECT_EQ(pStore->GetProfileString("Settings", "Bytes", "?"), "?");
    pStore->WriteProfileInt("Settings", "ThumbSort", 2);
    ASSERT_TRUE(pStore->Flush());
    QSettings again(QString::fromStdString((m_root / "theirs.ini").string()), QSettings::IniFormat);
    EXPECT_EQ(again.value(QStringLiteral("Settings/List")).toStringList(),
        (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(again.value(QStringLiteral("Settings/Bytes")).toByteArray(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(again.value(QStringLiteral("Settings/ThumbSort")).toString(), QStringLiteral("2"));
}

// A settings file kept as a link (dotfiles in a folder of their own) is
// written where the link leads: the link stays, its target gets the value
// and its mode, and nothing else lands beside either.
TEST_F(ProfileStore, ALinkedFileIsWrittenWhereItLeads)
{
    struct SCase {
        const char* pszWhat;
        // The link's text; "@" stands for the dotfiles folder.
        std::string strLink;
        // A second link between them.
        bool bChain = false;
        // The target is not there yet.
        bool bMissing = false;
    };
    const SCase cases[] = {
        { "relative link", "../dotfiles/settings.ini" },
        { "absolute link", "@/settings.ini" },
        { "link to a link", "../dotfiles/settings.ini", true },
        { "link to a file not made yet", "../dotfiles/settings.ini", false, true },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        fs::remove_all(m_root);
        const fs::path config = m_root / "config";
        const fs::path dotfiles = m_root / "dotfiles";
        fs::create_directories(config);
        fs::create_directories(dotfiles);
        const fs::path target = dotfiles / "settings.ini";
        if (!c.bMissing) {
            std::ofstream(target) << "[Settings]\nDefaultDPI=72\nPath=/home/u\n";
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        std::string strLink = c.strLink;
        if (strLink[0] == '@')
            strLink = dotfiles.string() + strLink.substr(1);
        if (c.bChain) {
            fs::create_symlink(strLink, config / "middle.ini");
            strLink = "middle.ini";
        }
        const fs::path link = config / "settings.ini";
        fs::create_symlink(strLink, link);
        {
            auto pStore = CSettingsProfileStore::OpenFile(link);
            EXPECT_EQ(pStore->GetProfileInt("Settings", "DefaultDPI", -1), c.bMissing ? -1 : 72);
            pStore->WriteProfileInt("Settings", "DefaultDPI", 300);
            ASSERT_TRUE(pStore->Flush()) << pStore->GetErrorText();
        }
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), strLink);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        auto pTarget = CSettingsProfileStore::OpenFile(target);
        EXPECT_EQ(pTarget->GetProfileInt("Settings", "DefaultDPI", -1), 300);
        EXPECT_EQ(pTarget->GetProfileString("Settings", "Path", "?"), c.bMissing ? "?" : "/home/u");
        if (!c.bMissing)
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        std::vector<std::string> names;
        for (const fs::path& folder : { config, dotfiles })
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected = c.bChain
            ? std::vector<std::string> { "middle.ini", "settings.ini", "settings.ini" }
            : std::vector<std::string> { "settings.ini", "settings.ini" };
        EXPECT_EQ(names, expected);
    }
}

// Two copies of a program on one file (started from su or ssh and from
// the desktop: no instance lock meets) each change a different value and a
// list, then write back every value they hold, as they do at exit; in
// either order, both changes stay, and an edited list goes in whole.
TEST_F(ProfileStore, TwoCopiesKeepEachOthersChanges)
{
    const std::string strStart = "[Settings]\nDefaultDPI=72\nDefaultProjectSuffix=_HDR\n"
                                 "[Favorites]\nFAV01=/a\nFAV02=/b\nFAV03=/c\n";
    // A copy as the programs keep one: the values read at start-up, the
    // favourites as one list of three slots.
    struct SCopy {
        std::unique_ptr<CSettingsProfileStore> pStore;
        int32_t nDpi = 0;
        std::string strSuffix;
        std::string strMissing;
        std::vector<std::string> favourites;
        explicit SCopy(const fs::path& file)
            : pStore(CSettingsProfileStore::OpenFile(file))
        {
            pStore->KeepSectionWhole("Favorites");
            nDpi = pStore->GetProfileInt("Settings", "DefaultDPI", 72);
            strSuffix = pStore->GetProfileString("Settings", "DefaultProjectSuffix", "_HDR");
            strMissing = pStore->GetProfileString("Settings", "DefaultPreset", "");
            for (int n = 1; n <= 3; ++n)
                favourites.push_back(pStore->GetProfileString("Favorites", "FAV0" + std::to_string(n), ""));
        }
        bool SaveAll()
        {
            pStore->WriteProfileInt("Settings", "DefaultDPI", nDpi);
            pStore->WriteProfileString("Settings", "DefaultProjectSuffix", strSuffix);
            pStore->WriteProfileString("Settings", "DefaultPreset", strMissing);
            for (int n = 1; n <= 3; ++n)
                pStore->WriteProfileString("Favorites", "FAV0" + std::to_string(n), favourites[n - 1]);
            return pStore->Flush();
        }
    };
    for (const bool bFirstEndsFirst : { true, false }) {
        SCOPED_TRACE(bFirstEndsFirst ? "the first copy ends first" : "the second copy ends first");
        const fs::path file = Write(strStart);
        SCopy first(file);
        SCopy second(file);
        first.nDpi = 300;
        // A favourite removed: the slots move up.
        first.favourites = { "/a", "/c", "" };
        // Written as soon as it was made.
        ASSERT_TRUE(first.SaveAll());
        second.strSuffix = "_merged";
        second.strMissing = "Natural";
        if (bFirstEndsFirst) {
            ASSERT_TRUE(first.SaveAll());
            ASSERT_TRUE(second.SaveAll());
        } else {
            ASSERT_TRUE(second.SaveAll());
            ASSERT_TRUE(first.SaveAll());
        }
        auto pStored = CSettingsProfileStore::OpenFile(file);
        EXPECT_EQ(pStored->GetProfileInt("Settings", "DefaultDPI", -1), 300);
        EXPECT_EQ(pStored->GetProfileString("Settings", "DefaultProjectSuffix", "?"), "_merged");
        EXPECT_EQ(pStored->GetProfileString("Settings", "DefaultPreset", "?"), "Natural");
        std::vector<std::string> favourites;
        for (int n = 1; n <= 3; ++n)
            favourites.push_back(pStored->GetProfileString("Favorites", "FAV0" + std::to_string(n), "?"));
        EXPECT_EQ(favourites, (std::vector<std::string> { "/a", "/c", "" }));
    }

    // A list both copies changed: what each added and each removed stays
    // so (the first added "/new" and removed "/c", the second removed
    // "/b").
    const fs::path file = Write(strStart);
    SCopy first(file);
    SCopy second(file);
    first.favourites = { "/new", "/a", "/b" };
    second.favourites = { "/a", "/c", "" };
    ASSERT_TRUE(first.SaveAll());
    ASSERT_TRUE(second.SaveAll());
    auto pStored = CSettingsProfileStore::OpenFile(file);
    const std::string expected[] = { "/new", "/a", "" };
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(pStored->GetProfileString("Favorites", "FAV0" + std::to_string(n), "?"), expected[n - 1]);
}

// Two copies edit one list in turns, each from the list it holds: every
// addition of either stays, every removal of either stays removed, each
// copy's own order is kept, and a list longer than its entries loses its
// last items. The file stays as QSettings reads it.
TEST_F(ProfileStore, AListKeepsWhatEachCopyAddedAndRemoved)
{
    const fs::path file = Write("[Recent File List]\nFile1=/a\nFile2=/b\nFile3=/c\nFile4=\nFile5=\n");
    struct SCopy {
        std::unique_ptr<CSettingsProfileStore> pStore;
        std::vector<std::string> list;
        explicit SCopy(const fs::path& file)
            : pStore(CSettingsProfileStore::OpenFile(file))
        {
            pStore->KeepSectionWhole("Recent File List");
            for (int n = 1; n <= 5; ++n) {
                std::string str = pStore->GetProfileString("Recent File List", "File" + std::to_string(n), "");
                if (!str.empty())
                    list.push_back(str);
            }
        }
        bool Save(std::vector<std::string> items)
        {
            list = std::move(items);
            for (size_t i = 0; i < 5; ++i)
                pStore->WriteProfileString(
                    "Recent File List", "File" + std::to_string(i + 1), i < list.size() ? list[i] : "");
            return pStore->Flush();
        }
    };
    auto stored = [&] {
        QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
        std::vector<std::string> items;
        for (int n = 1; n <= 5; ++n)
            items.push_back(settings.value(QStringLiteral("Recent File List/File%1").arg(n)).toString().toStdString());
        return items;
    };
    SCopy first(file);
    SCopy second(file);
    ASSERT_TRUE(first.Save({ "/x", "/a", "/c" })); // added /x, removed /b
    ASSERT_TRUE(second.Save({ "/a", "/b", "/y" })); // removed /c, added /y
    EXPECT_EQ(stored(), (std::vector<std::string> { "/x", "/a", "/y", "", "" }));
    // The first writes back what it holds (at its exit): nothing changes.
    ASSERT_TRUE(first.Save(first.list));
    EXPECT_EQ(stored(), (std::vector<std::string> { "/x", "/a", "/y", "", "" }));
    // A move to the top and an addition; /c, which the second removed,
    // stays removed though the first still holds it.
    ASSERT_TRUE(first.Save({ "/a", "/z", "/x", "/c" }));
    EXPECT_EQ(stored(), (std::vector<std::string> { "/a", "/z", "/x", "/y", "" }));
    // More than the list holds: the oldest goes.
    ASSERT_TRUE(second.Save({ "/v", "/w", "/a", "/b", "/y" }));
    EXPECT_EQ(stored(), (std::vector<std::string> { "/v", "/w", "/a", "/z", "/x" }));
}

// A value another copy changed, brought in by a flush and read again, is
// the value this copy compares with: setting it back to the first reading
// is written. A copy that did not read it again still holds its first
// reading, and writing that back changes nothing.
TEST_F(ProfileStore, AValueSetBackAfterAMergeIsWritten)
{
    struct SRow {
        const char* pszWhat;
        bool bReadAgain;
        int32_t nStored;
    };
    const SRow rows[] = {
        { "read again, then set back", true, 72 },
        { "never read again, written as first read", false, 300 },
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.pszWhat);
        const fs::path file = Write("[Settings]\nDefaultDPI=72\nThumbSize=2\n");
        auto pThis = CSettingsProfileStore::OpenFile(file);
        ASSERT_EQ(pThis->GetProfileInt("Settings", "DefaultDPI", -1), 72);
        {
            auto pOther = CSettingsProfileStore::OpenFile(file);
            pOther->WriteProfileInt("Settings", "DefaultDPI", 300);
            ASSERT_TRUE(pOther->Flush());
        }
        // Another change of this copy brings the other's value in.
        pThis->WriteProfileInt("Settings", "ThumbSize", 4);
        ASSERT_TRUE(pThis->Flush());
        if (row.bReadAgain)
            ASSERT_EQ(pThis->GetProfileInt("Settings", "DefaultDPI", -1), 300);
        pThis->WriteProfileInt("Settings", "DefaultDPI", 72);
        ASSERT_TRUE(pThis->Flush());
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "DefaultDPI", -1), row.nStored);
    }
}

// The store as the flush timer sees it, each of its flushes counted and
// timed.
class CTimedStore : public IProfileStore {
public:
    explicit CTimedStore(IProfileStore& store)
        : m_store(store)
    {
    }
    int32_t GetProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nDefault) override
    {
        return m_store.GetProfileInt(strSection, strEntry, nDefault);
    }
    std::string GetProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strDefault) override
    {
        return m_store.GetProfileString(strSection, strEntry, strDefault);
    }
    void WriteProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nValue) override
    {
        m_store.WriteProfileInt(strSection, strEntry, nValue);
    }
    void WriteProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strValue) override
    {
        m_store.WriteProfileString(strSection, strEntry, strValue);
    }
    bool Flush() override
    {
        ++nWaitingFlushes;
        return Timed([this] { return m_store.Flush(); });
    }
    bool TryFlush() override
    {
        ++nTries;
        return Timed([this] { return m_store.TryFlush(); });
    }
    bool IsLockHeld() const override { return m_store.IsLockHeld(); }
    void SetChangeHandler(std::function<void()> pfnChanged) override
    {
        m_store.SetChangeHandler(std::move(pfnChanged));
    }
    fs::path GetFileName() const override { return m_store.GetFileName(); }

    int nTries = 0;
    int nWaitingFlushes = 0;
    // The longest time one flush took.
    qint64 nLongestMs = 0;

private:
    bool Timed(const std::function<bool()>& flush)
    {
        QElapsedTimer clock;
        clock.start();
        const bool bWritten = flush();
        nLongestMs = std::max(nLongestMs, clock.elapsed());
        return bWritten;
    }

    IProfileStore& m_store;
};

// Another copy holds the file's lock (stopped with Ctrl+Z, in a debugger,
// on a hung network home), a copy of this program (which holds the
// settings folder) or one that takes the lock file alone: the window
// thread's flushes only try the lock, never waiting for it, and are tried
// again while it is held; the change is written once the lock is free; a
// flush at the end waits for it a few seconds, once, and says which file
// it could not write and which lock held it up. The times are held against
// bounds far from a wait's: a busy machine cannot reach them, a flush that
// waited cannot stay under them.
TEST_F(ProfileStore, ALockAnotherProcessHoldsNeverHoldsUpTheWindowThread)
{
    constexpr qint64 kWaitMs = CSettingsProfileStore::kLockWaitMs;
    int argc = 1;
    char szName[] = "window";
    char* argv[] = { szName, nullptr };
    QCoreApplication app(argc, argv);
    const struct {
        const char* pszWhat;
        bool bFolder;
    } holders[] = { { "a copy holding the settings folder", true }, { "a copy holding the lock file", false } };
    for (const auto& row : holders) {
        SCOPED_TRACE(row.pszWhat);
        const fs::path file = Write("[Settings]\nDefaultDPI=72\n");
        const fs::path lock = row.bFolder ? m_root : LockFileOf(file);
        auto stored
            = [&] { return CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "DefaultDPI", -1); };
        CLockHolder holder;
        ASSERT_TRUE(holder.Hold(lock));

        auto pStore = CSettingsProfileStore::OpenFile(file);
        CTimedStore timed(*pStore);
        CProfileFlushTimer flush(timed, 10, 40);
        auto runUntil = [&](const std::function<bool()>& done) {
            QElapsedTimer clock;
            clock.start();
            while (!done() && clock.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            return done();
        };
        timed.WriteProfileInt("Settings", "DefaultDPI", 300);
        EXPECT_TRUE(runUntil([&] { return timed.nTries >= 5; })) << "tried again while the lock was held";
        EXPECT_EQ(timed.nWaitingFlushes, 0) << "the window thread asked for a flush that waits";
        EXPECT_LT(timed.nLongestMs, kWaitMs / 2) << "a flush of the window thread waited for the lock";
        EXPECT_TRUE(pStore->IsLockHeld());
        EXPECT_TRUE(flush.IsDue()) << "tried again later";
        EXPECT_EQ(stored(), 72);

        ASSERT_EQ(holder.Release(), 0);
        EXPECT_TRUE(runUntil([&] { return stored() == 300; })) << "written once the lock was free";
        EXPECT_FALSE(pStore->IsLockHeld());
        EXPECT_EQ(timed.nWaitingFlushes, 0);

        // The end: a wait of a few seconds by the clock, then the file and
        // the lock are named; later flushes of the same end wait no more.
        ASSERT_TRUE(holder.Hold(lock));
        pStore->WriteProfileInt("Settings", "DefaultDPI", 150);
        QElapsedTimer wait;
        wait.start();
        EXPECT_FALSE(pStore->Flush());
        EXPECT_GE(wait.elapsed(), kWaitMs) << "the end waited for the lock";
        EXPECT_LT(wait.elapsed(), 20 * kWaitMs) << "and not without end";
        EXPECT_TRUE(pStore->IsLockHeld());
        EXPECT_EQ(SettingsNotSavedText(*pStore),
            "The settings could not be saved in \"" + file.string()
                + "\": another copy of the program holds the lock \"" + LockFileOf(file).string() + "\" of \""
                + file.string() + "\".");
        wait.restart();
        EXPECT_FALSE(pStore->Flush());
        EXPECT_LT(wait.elapsed(), kWaitMs / 2) << "one wait for the whole end";
        ASSERT_EQ(holder.Release(), 0);
        EXPECT_TRUE(pStore->Flush());
        EXPECT_EQ(stored(), 150);
        EXPECT_EQ(Names(), std::vector<std::string> { "settings.ini" });
        fs::remove(file);
    }
}

// The flush timer's write runs on a thread of its own: while another copy
// holds the settings folder's lock, that write waits for it and the window
// thread goes on, handling its timers and reading and changing values. A
// write on the window thread would let no tick through while it runs.
// Changes made meanwhile (a value the waiting write also holds, a new one,
// an entry of a list) are neither lost nor set back when it ends, and are
// written by the flush after it; the end waits for a write still running.
TEST_F(ProfileStore, TheFlushTimerWritesOnAThreadOfItsOwnWhileTheWindowGoesOn)
{
    int argc = 1;
    char szName[] = "window";
    char* argv[] = { szName, nullptr };
    QCoreApplication app(argc, argv);
    const fs::path file = Write("[Settings]\nDefaultDPI=72\nThumbSize=2\n"
                                "[Recent File List]\nFile1=/a.vxh\nFile2=/b.vxh\n");
    auto stored = [&](const char* pszSection, const char* pszEntry) {
        return CSettingsProfileStore::OpenFile(file)->GetProfileString(pszSection, pszEntry, "");
    };
    CLockHolder holder;
    ASSERT_TRUE(holder.Hold(m_root));
    auto pStore = CSettingsProfileStore::OpenFile(file);
    pStore->KeepSectionWhole("Recent File List");
    ASSERT_EQ(pStore->GetProfileString("Recent File List", "File1", ""), "/a.vxh");
    CProfileFlushTimer flush(*pStore, 10, 40);
    int nTicks = 0;
    int nTicksWhileWriting = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        ++nTicks;
        nTicksWhileWriting += pStore->IsFlushRunning() ? 1 : 0;
    });
    ticks.start(2);
    auto runUntil = [&](const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return done();
    };

    pStore->WriteProfileInt("Settings", "DefaultDPI", 300);
    ASSERT_TRUE(runUntil([&] { return nTicksWhileWriting >= 10; })) << "no tick while the write waited";
    EXPECT_EQ(stored("Settings", "DefaultDPI"), "72");
    // Changed while the write waits for the lock: a value it holds, another,
    // a list's entry.
    pStore->WriteProfileInt("Settings", "DefaultDPI", 200);
    pStore->WriteProfileInt("Settings", "ThumbSize", 4);
    pStore->WriteProfileString("Recent File List", "File1", "/c.vxh");
    pStore->WriteProfileString("Recent File List", "File2", "/a.vxh");
    pStore->WriteProfileString("Recent File List", "File3", "/b.vxh");
    auto ownValues = [&] {
        return pStore->GetProfileInt("Settings", "DefaultDPI", -1) == 200
            && pStore->GetProfileInt("Settings", "ThumbSize", -1) == 4
            && pStore->GetProfileString("Recent File List", "File1", "") == "/c.vxh";
    };
    EXPECT_TRUE(ownValues());
    ASSERT_EQ(holder.Release(), 0);
    bool bSetBack = false;
    EXPECT_TRUE(runUntil([&] {
        bSetBack = bSetBack || !ownValues();
        return !flush.IsDue() && stored("Settings", "DefaultDPI") == "200";
    }));
    EXPECT_FALSE(bSetBack) << "a change made while the write ran was set back when it ended";
    EXPECT_EQ(stored("Settings", "ThumbSize"), "4");
    EXPECT_EQ(stored("Recent File List", "File1"), "/c.vxh");
    EXPECT_EQ(stored("Recent File List", "File2"), "/a.vxh");
    EXPECT_EQ(stored("Recent File List", "File3"), "/b.vxh");
    EXPECT_GE(nTicks, nTicksWhileWriting);

    // The end while a write runs: it waits for that write, then writes what
    // came after it.
    ASSERT_TRUE(holder.Hold(m_root));
    pStore->WriteProfileInt("Settings", "DefaultDPI", 96);
    ASSERT_TRUE(runUntil([&] { return pStore->IsFlushRunning(); }));
    pStore->WriteProfileInt("Settings", "ThumbSize", 5);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.Release();
    });
    EXPECT_TRUE(pStore->Flush()) << pStore->GetErrorText();
    release.join();
    EXPECT_FALSE(pStore->IsFlushRunning());
    EXPECT_EQ(stored("Settings", "DefaultDPI"), "96");
    EXPECT_EQ(stored("Settings", "ThumbSize"), "5");
    EXPECT_EQ(Names(), std::vector<std::string> { "settings.ini" }) << "no lock or temporary is left";
}

// A lock file another user's copy made (root's, from sudo) does not stop
// the writes: one this user can read is locked through a read-only
// descriptor, one it cannot open at all and that nobody holds is removed
// and made anew, and one a running copy holds is waited for like any
// other. Run as root, the store's thread works as an ordinary user on a
// folder of that user's beside root's lock file; run as anyone else, the
// lock file's mode alone keeps this user from opening it.
TEST_F(ProfileStore, AnotherUsersLockFileDoesNotStopTheWrites)
{
    constexpr uid_t kUser = 65534;
    const bool bRoot = ::geteuid() == 0;
    struct SRow {
        const char* pszWhat;
        // The mode root's lock file has; the mode this user's own has when
        // the test does not run as root.
        mode_t nRootMode;
        mode_t nOwnMode;
        bool bHeld;
    };
    const SRow rows[] = {
        { "readable, left behind", 0644, 0444, false },
        { "unreadable, left behind", 0600, 0000, false },
        { "readable, held by a running copy", 0644, 0444, true },
        { "unreadable, held by a running copy", 0600, 0000, true },
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.pszWhat);
        const fs::path file = Write("[Settings]\nDefaultDPI=72\n");
        const fs::path lock = LockFileOf(file);
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        CLockHolder holder;
        if (row.bHeld) {
            ASSERT_TRUE(holder.Hold(lock));
        }
        ASSERT_EQ(::chmod(lock.c_str(), bRoot ? row.nRootMode : row.nOwnMode), 0);
        struct stat before { };
        ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        if (bRoot) {
            ASSERT_EQ(::chown(m_root.c_str(), kUser, kUser), 0);
            ASSERT_EQ(::chown(file.c_str(), kUser, kUser), 0);
            ::setfsgid(kUser);
            ::setfsuid(kUser);
        }
        bool bWritten = false;
        bool bHeldUp = false;
        std::string strError;
        {
            auto pStore = CSettingsProfileStore::OpenFile(file);
            pStore->WriteProfileInt("Settings", "DefaultDPI", 300);
            bWritten = pStore->TryFlush();
            bHeldUp = pStore->IsLockHeld();
            strError = pStore->GetErrorText();
            if (row.bHeld) {
                struct stat during { };
                EXPECT_EQ(::lstat(lock.c_str(), &during), 0);
                EXPECT_EQ(during.st_ino, before.st_ino) << "a lock a running copy holds stays";
                // The end's flush waits for it; the copy lets go meanwhile.
                int nReleased = -1;
                std::thread release([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    nReleased = holder.Release();
                });
                EXPECT_TRUE(pStore->Flush()) << pStore->GetErrorText();
                release.join();
                EXPECT_EQ(nReleased, 0);
            }
        }
        if (bRoot) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
        EXPECT_EQ(bWritten, !row.bHeld) << strError;
        EXPECT_EQ(bHeldUp, row.bHeld);
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "DefaultDPI", -1), 300);
        EXPECT_EQ(Names(), std::vector<std::string> { "settings.ini" }) << "no lock is left";
        fs::remove(file);
    }
}

// Copies in processes of their own flush at once, many times each: every
// value of every copy is in the file at the end.
TEST_F(ProfileStore, CopiesFlushingAtOnceKeepEveryValue)
{
    constexpr int kCopies = 4;
    constexpr int kValues = 50;
    const fs::path file = Write("[Settings]\nDefaultDPI=72\n");
    std::vector<std::string> roles;
    for (int n = 0; n < kCopies; ++n) {
        std::ostringstream role;
        role << "writer " << std::quoted(file.string()) << " Copy" << n << " " << kValues;
        roles.push_back(role.str());
    }
    // All start together.
    for (const int nStatus : RunRolesTogether(roles))
        EXPECT_EQ(nStatus, 0);
    auto pStore = CSettingsProfileStore::OpenFile(file);
    int nKept = 0;
    for (int n = 0; n < kCopies; ++n)
        for (int i = 0; i < kValues; ++i)
            nKept += pStore->GetProfileInt("Copy" + std::to_string(n), "Key" + std::to_string(i), -1) == i ? 1 : 0;
    EXPECT_EQ(nKept, kCopies * kValues);
    EXPECT_EQ(pStore->GetProfileInt("Settings", "DefaultDPI", -1), 72);
    EXPECT_EQ(Names(), std::vector<std::string> { "settings.ini" }) << "no lock or temporary is left";
}

// Three copies in processes of their own end at once beside a lock file
// that another user's copy left and that they cannot open at all (root's,
// from a run under sudo), round after round, each flushing as a program's
// end does: every change of every copy is in the file, every flush that met
// another copy's lock waited for it and wrote, and no lock is left. Run as
// root, the copies work as an ordinary user on a folder of that user's
// beside root's lock file; run as anyone else, the lock file's mode alone
// keeps them from opening it.
TEST_F(ProfileStore, CopiesBesideAnotherUsersLeftLockLoseNothing)
{
    constexpr uid_t kUser = 65534;
    constexpr int kCopies = 3;
    constexpr int kRounds = 25;
    constexpr int kValues = 2;
    const bool bRoot = ::geteuid() == 0;
    const fs::path file = Write("[Settings]\nDefaultDPI=72\n");
    if (bRoot) {
        ASSERT_EQ(::chown(m_root.c_str(), kUser, kUser), 0);
        ASSERT_EQ(::chown(file.c_str(), kUser, kUser), 0);
    }
    int nRoundsLosing = 0;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        const int fd = ::open(LockFileOf(file).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << "round " << nRound;
        ::close(fd);
        ASSERT_EQ(::chmod(LockFileOf(file).c_str(), bRoot ? 0600 : 0000), 0);
        std::vector<std::string> roles;
        for (int n = 0; n < kCopies; ++n) {
            std::ostringstream role;
            role << "writer " << std::quoted(file.string()) << " Round" << nRound << "Copy" << n << " " << kValues
                 << " " << (bRoot ? static_cast<long>(kUser) : -1L);
            roles.push_back(role.str());
        }
        for (const int nStatus : RunRolesTogether(roles))
            EXPECT_EQ(nStatus, 0) << "round " << nRound << ": a flush failed";
        auto pStore = CSettingsProfileStore::OpenFile(file);
        int nKept = 0;
        for (int n = 0; n < kCopies; ++n)
            for (int i = 0; i < kValues; ++i)
                nKept += pStore->GetProfileInt("Round" + std::to_string(nRound) + "Copy" + std::to_string(n),
                             "Key" + std::to_string(i), -1)
                        == i
                    ? 1
                    : 0;
        nRoundsLosing += nKept != kCopies * kValues ? 1 : 0;
        EXPECT_EQ(Names(), std::vector<std::string> { "settings.ini" }) << "round " << nRound;
        std::error_code error;
        fs::remove(LockFileOf(file), error);
    }
    EXPECT_EQ(nRoundsLosing, 0) << "rounds of " << kRounds << " that lost a change";
    EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "DefaultDPI", -1), 72);
}

// The processor time this thread has spent, in seconds: what a busy
// machine's other work does not add to.
double ThreadSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Reading a file, looking up every value and a flush cost about the same
// per entry whatever the file's size, for entries of one big section as for
// many sections: this thread's processor time (which a busy machine's other
// work does not add to) per entry, the least of three runs, at thirty times
// the entries. A walk of the entries for each one makes each of them many
// times as dear there.
TEST_F(ProfileStore, ReadsLookupsAndFlushesCostTheSamePerEntryAtAnySize)
{
    struct SCost {
        const char* pszWhat;
        double fSmall;
        double fLarge;
    };
    SCost costs[] = { { "a read of the file", 1e9, 1e9 }, { "a lookup", 1e9, 1e9 }, { "a flush", 1e9, 1e9 } };
    auto work = [&](int nEntries, double SCost::*pAt) {
        std::string strText = "[Big]\n";
        for (int i = 0; i < nEntries / 2; ++i)
            strText += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        for (int i = 0; i < nEntries / 2; ++i)
            strText += "[Own" + std::to_string(i) + "]\nValue=" + std::to_string(i) + "\n";
        const fs::path file = Write(strText, "big.ini");
        double fTimes[3] = {};
        double fStart = ThreadSeconds();
        auto pStore = CSettingsProfileStore::OpenFile(file);
        fTimes[0] = ThreadSeconds() - fStart;
        fStart = ThreadSeconds();
        int nFound = 0;
        for (int i = 0; i < nEntries / 2; ++i) {
            nFound += pStore->GetProfileInt("Big", "Key" + std::to_string(i), -1) == i ? 1 : 0;
            nFound += pStore->GetProfileInt("Own" + std::to_string(i), "Value", -1) == i ? 1 : 0;
        }
        fTimes[1] = ThreadSeconds() - fStart;
        pStore->WriteProfileInt("Big", "Key0", -5);
        pStore->WriteProfileInt("Own1", "Added", 7);
        fStart = ThreadSeconds();
        EXPECT_TRUE(pStore->Flush());
        fTimes[2] = ThreadSeconds() - fStart;
        EXPECT_EQ(nFound, nEntries / 2 * 2);
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Own1", "Added", -1), 7);
        for (int n = 0; n < 3; ++n)
            costs[n].*pAt = std::min(costs[n].*pAt, fTimes[n] / nEntries);
    };
    constexpr int kSmall = 2000;
    constexpr int kLarge = 60000;
    for (int nRun = 0; nRun < 3; ++nRun) {
        work(kSmall, &SCost::fSmall);
        work(kLarge, &SCost::fLarge);
    }
    for (const SCost& cost : costs) {
        EXPECT_LT(cost.fLarge / cost.fSmall, 4.0) << cost.pszWhat << ": " << cost.fSmall * 1e6 << " us per entry at "
                                                  << kSmall << " entries, " << cost.fLarge * 1e6 << " at " << kLarge;
    }
}

// A change made on the window thread is on the disk soon after, while the
// program runs: killed then, the program loses nothing.
TEST_F(ProfileStore, AChangeSurvivesAKillSoonAfterIt)
{
    const fs::path file = m_root / "cfg" / "settings.ini";
    std::ostringstream role;
    role << "timer " << std::quoted(file.string());
    int toChild = -1;
    int fromChild = -1;
    const pid_t pid = StartRole(role.str(), toChild, fromChild);
    ASSERT_GT(pid, 0);
    char szSaid[8] = {};
    ssize_t nRead = 0;
    while ((nRead = ::read(fromChild, szSaid, sizeof szSaid)) < 0 && errno == EINTR) { }
    EXPECT_EQ(std::string(szSaid, static_cast<size_t>(std::max<ssize_t>(nRead, 0))), "changed\n");
    // Waits for the write (the program only ever ends when killed).
    bool bWritten = false;
    for (int nTry = 0; nTry < 3000 && !bWritten; ++nTry) {
        bWritten = CSettingsProfileStore::OpenFile(file)->GetProfileString("Recent File List", "File1", "")
            == "/home/u/p.vxh";
        if (!bWritten)
            ::usleep(10000);
    }
    EXPECT_EQ(::kill(pid, SIGKILL), 0) << "the program still ran when its change was written";
    EXPECT_EQ(Reap(pid), -1);
    ::close(toChild);
    ::close(fromChild);
    EXPECT_TRUE(bWritten);
    EXPECT_EQ(
        CSettingsProfileStore::OpenFile(file)->GetProfileString("Recent File List", "File1", ""), "/home/u/p.vxh");
}

// What QSettings writes, the store reads as QSettings reads it, and what
// the store writes, QSettings reads back: a text holding DEL, the section
// named "General" beside the values outside any section, sections with
// "/" in them.
TEST_F(ProfileStore, ValuesGoBothWaysAsQSettingsKeepsThem)
{
    struct SRow {
        const char* pszWhat;
        const char* pszKey; // QSettings' key
        std::string strSection;
        std::string strEntry;
        std::string strValue;
    };
    const SRow rows[] = {
        { "DEL in a text", "Settings/Del", "Settings", "Del",
            "a\x7F"
            "b\x7F" },
        { "the section General", "General/DPI", "General", "DPI", "300" },
        { "outside any section", "Top", "", "Top", "root" },
        { "a section with a slash", "Deep/Er/Key", "Deep/Er", "Key", "deep" },
        { "an entry with a slash", "Recent File List/Sub/File1", "Recent File List", "Sub/File1", "/p/a.vxh" },
        { "a plain value", "Settings/Path", "Settings", "Path", "/home/u" },
    };
    const fs::path theirs = m_root / "theirs.ini";
    {
        QSettings settings(QString::fromStdString(theirs.string()), QSettings::IniFormat);
        for (const SRow& row : rows)
            settings.setValue(QString::fromLatin1(row.pszKey), QString::fromStdString(row.strValue));
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    {
        auto pStore = CSettingsProfileStore::OpenFile(theirs);
        EXPECT_TRUE(pStore->IsReadable());
        for (const SRow& row : rows)
            EXPECT_EQ(pStore->GetProfileString(row.strSection, row.strEntry, "?"), row.strValue) << row.pszWhat;
        EXPECT_EQ(pStore->GetProfileString("Deep", "Er/Key", "?"), "deep") << "one path, however it is split";
        pStore->WriteProfileInt("Settings", "ThumbSort", 2);
        ASSERT_TRUE(pStore->Flush());
    }
    {
        QSettings settings(QString::fromStdString(theirs.string()), QSettings::IniFormat);
        for (const SRow& row : rows)
            EXPECT_EQ(settings.value(QString::fromLatin1(row.pszKey)).toString().toStdString(), row.strValue)
                << row.pszWhat << " after the store wrote the file";
        EXPECT_EQ(settings.allKeys().size(), static_cast<qsizetype>(std::size(rows)) + 1);
    }

    const fs::path ours = m_root / "ours.ini";
    {
        auto pStore = CSettingsProfileStore::OpenFile(ours);
        for (const SRow& row : rows)
            pStore->WriteProfileString(row.strSection, row.strEntry, row.strValue);
        ASSERT_TRUE(pStore->Flush());
    }
    QSettings settings(QString::fromStdString(ours.string()), QSettings::IniFormat);
    for (const SRow& row : rows)
        EXPECT_EQ(settings.value(QString::fromLatin1(row.pszKey)).toString().toStdString(), row.strValue)
            << row.pszWhat << " written by the store";
    EXPECT_EQ(settings.allKeys().size(), static_cast<qsizetype>(std::size(rows)));
}

// Line ends of any kind read as QSettings reads them: the file is read,
// not moved aside as unreadable.
TEST_F(ProfileStore, AnyLineEndReadsAsQSettingsReadsIt)
{
    for (const char* pszEnd : { "\r", "\r\n", "\n", "\n\r" }) {
        SCOPED_TRACE(::testing::PrintToString(std::string(pszEnd)));
        const std::string strEnd = pszEnd;
        const fs::path file = Write("[Settings]" + strEnd + "DefaultDPI=300" + strEnd + "Path=/home/u" + strEnd
            + "[Favorites]" + strEnd + "FAV01=/a" + strEnd);
        QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
        ASSERT_EQ(settings.value(QStringLiteral("Settings/DefaultDPI")).toInt(), 300);
        ASSERT_EQ(settings.value(QStringLiteral("Favorites/FAV01")).toString(), QStringLiteral("/a"));
        auto pStore = CSettingsProfileStore::OpenFile(file);
        EXPECT_TRUE(pStore->IsReadable());
        EXPECT_EQ(KeepUnreadableSettings(*pStore), "");
        EXPECT_EQ(pStore->GetProfileInt("Settings", "DefaultDPI", -1), 300);
        EXPECT_EQ(pStore->GetProfileString("Settings", "Path", "?"), "/home/u");
        EXPECT_EQ(pStore->GetProfileString("Favorites", "FAV01", "?"), "/a");
        pStore->WriteProfileInt("Settings", "ThumbSort", 2);
        ASSERT_TRUE(pStore->Flush());
        EXPECT_EQ(Names(), std::vector<std::string> { "settings.ini" });
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileString("Favorites", "FAV01", "?"), "/a");
    }
}

} // namespace
