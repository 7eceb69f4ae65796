// The watch for disks coming and going: a folder made or removed in a
// mount folder (a stand-in for the desktop's /media, in a private folder),
// and a real mount and unmount in a mount namespace of the test's own.
#include "browser/app/MountWatcher.h"
#include "browser/app/tests/OwnMountNamespace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/mount.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

class MountWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxmntXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
    }
    void TearDown() override
    {
        m_watcher.Stop();
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    bool Start(const CMountWatcher::SSources& sources)
    {
        return m_watcher.Start(sources, [this] { ++m_nCalls; });
    }
    // Waits (generously) for the watcher to report a change and takes it.
    bool WaitForChange()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_watcher.TakeChange())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fs::path m_root;
    CMountWatcher m_watcher;
    std::atomic<int> m_nCalls { 0 };
};

TEST(MountWatcherSources, TheSystemsMountFoldersAndTheUsersOwn)
{
    const CMountWatcher::SSources sources = CMountWatcher::SystemSources("ana");
    EXPECT_EQ(sources.strMountTable, "/proc/self/mountinfo");
    EXPECT_EQ(sources.folders, (std::vector<std::string> { "/media", "/mnt", "/media/ana", "/run/media/ana" }));
    for (const char* pszUser : { "", "..", "a/b" })
        EXPECT_EQ(CMountWatcher::SystemSources(pszUser).folders, (std::vector<std::string> { "/media", "/mnt" }))
            << pszUser;
}

TEST_F(MountWatcher, AFolderComingOrGoingInAMountFolderIsAChange)
{
    const fs::path media = m_root / "media";
    const fs::path user = m_root / "run-media-ana";
    fs::create_directories(media);
    // The mount table stand-in is a plain file: it never wakes the watcher.
    std::ofstream(m_root / "mountinfo") << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    ASSERT_TRUE(Start({ (m_root / "mountinfo").string(), { media.string(), user.string() } }));
    EXPECT_TRUE(m_watcher.IsRunning());

    struct SStep {
        const char* pszWhat;
        std::function<void()> act;
    };
    const SStep steps[] = {
        { "a disk's folder is made", [&] { fs::create_directory(media / "DISK"); } },
        { "and removed", [&] { fs::remove(media / "DISK"); } },
        { "a folder renamed",
            [&] {
                fs::create_directory(media / "old");
                ASSERT_TRUE(WaitForChange());
                fs::rename(media / "old", media / "new");
            } },
        // The user's mount folder did not exist at the start: made with the
        // first disk (whose mount the system's table tells; here a disk in
        // the other folder), it is watched from that change on.
        { "the user's first disk",
            [&] {
                fs::create_directories(user / "CARD");
                fs::create_directory(media / "CARD");
            } },
        { "a disk in the user's folder", [&] { fs::create_directory(user / "STICK"); } },
        { "the mount folder itself goes", [&] { fs::remove_all(media); } },
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.pszWhat);
        step.act();
        EXPECT_TRUE(WaitForChange()) << "no change seen";
    }
    EXPECT_GE(m_nCalls.load(), static_cast<int>(std::size(steps)));
    m_watcher.Stop();
    EXPECT_FALSE(m_watcher.IsRunning());
}

TEST_F(MountWatcher, ChangesNotYetTakenCallOnce)
{
    const fs::path media = m_root / "media";
    fs::create_directories(media);
    ASSERT_TRUE(Start({ "", { media.string() } }));
    fs::create_directory(media / "A");
    // Made only once the first change is waiting: it cannot call again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_nCalls == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_nCalls.load(), 1);
    fs::create_directory(media / "B");
    fs::create_directory(media / "C");
    fs::remove(media / "A");
    ASSERT_TRUE(WaitForChange());
    // The three later folders were seen before or after the take; a change
    // after the take calls once more at most.
    fs::create_directory(media / "D");
    ASSERT_TRUE(WaitForChange());
    EXPECT_LE(m_nCalls.load(), 3);
    EXPECT_GE(m_nCalls.load(), 2);
}

TEST_F(MountWatcher, AMountAndAnUnmountAnywhereAreChanges)
{
    if (!InOwnMountNamespace()) {
        RunCurrentTestInOwnMountsAsItself((m_root / "child.txt").string());
        return;
    }
    // In the child: no mount folder is watched, only the mount table.
    fs::create_directories(m_root / "card" / "DCIM");
    fs::create_directories(m_root / "mnt" / "usb");
    ASSERT_TRUE(Start({ "/proc/self/mountinfo", {} }));
    const std::string strTarget = (m_root / "mnt" / "usb").string();
    ASSERT_EQ(::mount((m_root / "card").c_str(), strTarget.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    EXPECT_TRUE(WaitForChange()) << "the mount";
    EXPECT_TRUE(fs::exists(m_root / "mnt" / "usb" / "DCIM"));
    ASSERT_EQ(::umount2(strTarget.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_TRUE(WaitForChange()) << "the unmount";
    EXPECT_FALSE(fs::exists(m_root / "mnt" / "usb" / "DCIM"));
}

} // namespace
