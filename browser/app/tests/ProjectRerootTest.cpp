// Moving a project's files to another disk: the leading folders offered,
// the prefix replaced only on whole folder names, the drive letters of
// paths written on Windows, and items rebound to their new files.
#include "browser/app/ProjectReroot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// With the user "ann", a disk under /media/ann or /run/media/ann is one level deeper than under
// /media. /media/bob is taken as a disk because bob is not the user. Paths with a drive letter,
// relative paths and files in the root give an empty string.
TEST(ProjectReroot, EachPathOffersTheFolderItsDiskIsMountedUnder)
{
    const struct {
        const char* pszPath;
        const char* pszFolder;
    } cases[] = {
        { "/media/ann/TRIP/raw/a.cr2", "/media/ann/TRIP" }, // the user's mounts
        { "/media/TRIP/raw/a.cr2", "/media/TRIP" }, // mounts of the system
        { "/media/bob/raw/a.cr2", "/media/bob" }, // another user's name is a disk name here
        { "/run/media/ann/TRIP/a.cr2", "/run/media/ann/TRIP" },
        { "/mnt/photos/2024/a.cr2", "/mnt/photos" },
        { "/home/ann/Pictures/a.jpg", "/home/ann" },
        { "/data/shoot/a.jpg", "/data" },
        { "/a.jpg", "" }, // a file in the root has no folder to replace
        { "/media/a.jpg", "/media" },
        { "E:/Photos/a.cr2", "" }, // drive letters keep their own behaviour
        { "relative/a.jpg", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingFolder(c.pszPath, "ann"), c.pszFolder) << c.pszPath;
    // Without a user name, /media/ann is itself taken as the disk.
    EXPECT_EQ(LeadingFolder("/media/ann/TRIP/a.cr2", ""), "/media/ann") << "without a user name";

    // Each folder appears once, in the order it is first met (B before A), and the path with a
    // drive letter adds nothing.
    EXPECT_EQ(LeadingFolders({ "/media/ann/B/1.jpg", "/media/ann/A/2.jpg", "/media/ann/B/3.jpg", "E:/x.jpg" }, "ann"),
        (std::vector<std::string> { "/media/ann/B", "/media/ann/A" }));
}

// A result is given only when the path lies strictly below the old folder, as in DISK1 against
// DISK10. Trailing slashes on either folder are allowed, and every case that would change nothing
// or lead to "/" or a relative path gives nullopt.
TEST(ProjectReroot, APrefixIsReplacedOnlyOnAWholeFolderName)
{
    const struct {
        const char* pszPath;
        const char* pszOld;
        const char* pszNew;
        std::optional<std::string> result;
    } cases[] = {
        { "/media/ann/DISK1/raw/a.cr2", "/media/ann/DISK1", "/media/ann/NEW", "/media/ann/NEW/raw/a.cr2" },
        { "/media/ann/DISK1/a.cr2", "/media/ann/DISK1/", "/run/media/ann/NEW/", "/run/media/ann/NEW/a.cr2" },
        { "/media/ann/DISK10/a.cr2", "/media/ann/DISK1", "/media/ann/NEW", std::nullopt },
        { "/media/ann/DISK1", "/media/ann/DISK1", "/media/ann/NEW", std::nullopt }, // the folder itself
        { "/other/a.cr2", "/media/ann/DISK1", "/media/ann/NEW", std::nullopt },
        { "/media/ann/DISK1/a.cr2", "/media/ann/DISK1", "relative", std::nullopt },
        { "/media/ann/DISK1/a.cr2", "/media/ann/DISK1", "/", std::nullopt },
        { "/media/ann/DISK1/a.cr2", "/", "/mnt", std::nullopt },
        { "/media/ann/DISK1/a.cr2", "/media/ann/DISK1", "/media/ann/DISK1", std::nullopt },
        { "E:/Photos/a.cr2", "/media/ann/DISK1", "/media/ann/NEW", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplacePathPrefix(c.pszPath, c.pszOld, c.pszNew), c.result) << c.pszPath << " " << c.pszOld;
}

TEST(ProjectReroot, PathsWrittenOnWindowsChangeTheirLetterAndOthersStay)
{
    // The new letter is written in capitals whatever case it was given in.
    EXPECT_EQ(ReplaceDriveLetter("E:/Photos/a.cr2", 'F'), std::optional<std::string>("F:/Photos/a.cr2"));
    EXPECT_EQ(ReplaceDriveLetter("e:/Photos/a.cr2", 'w'), std::optional<std::string>("W:/Photos/a.cr2"));
    EXPECT_EQ(ReplaceDriveLetter("E:/Photos/a.cr2", 'E'), std::nullopt) << "the same letter";
    EXPECT_EQ(ReplaceDriveLetter("/media/Photos/a.cr2", 'F'), std::nullopt) << "a Linux path has no letter";
    // A bare "E:" with nothing after it gives nullopt.
    EXPECT_EQ(ReplaceDriveLetter("E:", 'F'), std::nullopt);
    EXPECT_STREQ(kDriveLetters, "ABCDEFGHIJKLMNOPQRSTUWXYZ");
}

class ProjectRerootFiles : public ::testing::Test {
protected:
    // Each disk gets the same three files under raw. Their contents (disk name plus file name)
    // differ, so the files on OLD and NEW are not the same. There is also a plain file under mnt
    // that is not a folder.
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxrrXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        for (const char* pszDisk : { "OLD", "NEW" }) {
            fs::create_directories(m_root / "media" / "ann" / pszDisk / "raw");
            for (const char* pszName : { "b_0.cr2", "b_1.cr2", "c.jpg" })
                std::ofstream(m_root / "media" / "ann" / pszDisk / "raw" / pszName) << pszDisk << pszName;
        }
        fs::create_directories(m_root / "mnt" / "nas");
        fs::create_directories(m_root / "run" / "media" / "ann" / "CARD");
        std::ofstream(m_root / "mnt" / "file-not-folder") << "x";
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string Disk(const char* pszDisk, const char* pszName) const
    {
        return (m_root / "media" / "ann" / pszDisk / "raw" / pszName).string();
    }

    fs::path m_root;
};

// The group's third member lies outside the old folder, so the rewrite gives nullopt for it and
// its path must stay as it is.
TEST_F(ProjectRerootFiles, ItemsAreReboundToTheirFilesOnTheNewDisk)
{
    CThumbItemGroup group;
    for (const char* pszName : { "b_0.cr2", "b_1.cr2" }) {
        auto pMember = std::make_unique<CThumbItemFile>();
        pMember->SetFile(Disk("OLD", pszName), std::string(), nullptr);
        group.AddMember(std::move(pMember));
    }
    auto pElsewhere = std::make_unique<CThumbItemFile>();
    pElsewhere->SetFile((m_root / "mnt" / "file-not-folder").string(), std::string(), nullptr);
    group.AddMember(std::move(pElsewhere));
    group.UpdateGroupInfo();
    CThumbItemGroup single;
    single.SetFile(Disk("OLD", "c.jpg"), std::string(), nullptr);

    // The old files are removed first, so the members could only read as not failed after being
    // rebound to the files on NEW.
    fs::remove_all(m_root / "media" / "ann" / "OLD"); // the old disk is gone
    const std::string strOld = (m_root / "media" / "ann" / "OLD").string();
    const std::string strNew = (m_root / "media" / "ann" / "NEW").string();
    const PathRewrite rewrite = [&](const std::string& strPath) { return ReplacePathPrefix(strPath, strOld, strNew); };

    // RewriteItemPaths returns true when at least one path changed.
    EXPECT_TRUE(RewriteItemPaths(group, rewrite, nullptr));
    EXPECT_EQ(group.GetFilePaths(),
        (std::vector<std::string> {
            Disk("NEW", "b_0.cr2"), Disk("NEW", "b_1.cr2"), (m_root / "mnt" / "file-not-folder").string() }));
    for (const auto& pMember : group.GetMembers())
        EXPECT_FALSE(pMember->IsFailed()) << pMember->GetPath();
    EXPECT_NE(group.GetPath().find(Disk("NEW", "b_0.cr2")), std::string::npos) << "the group's path lines follow";

    EXPECT_TRUE(RewriteItemPaths(single, rewrite, nullptr));
    EXPECT_EQ(single.GetPath(), Disk("NEW", "c.jpg"));
    EXPECT_EQ(single.GetFolder(), (m_root / "media" / "ann" / "NEW" / "raw").string());
    EXPECT_FALSE(single.IsFailed());
    // A second pass finds no path under the old folder and reports false.
    EXPECT_FALSE(RewriteItemPaths(single, rewrite, nullptr)) << "nothing left under the old folder";
}

TEST_F(ProjectRerootFiles, TheFoldersOfferedAreTheMountedDisks)
{
    // Expected in lexical order of the full paths. media/ann, the user's own folder of mounts, is
    // not listed, and neither is the plain file under mnt.
    EXPECT_EQ(MountedFolders("ann", m_root.string()),
        (std::vector<std::string> { (m_root / "media" / "ann" / "NEW").string(),
            (m_root / "media" / "ann" / "OLD").string(), (m_root / "mnt" / "nas").string(),
            (m_root / "run" / "media" / "ann" / "CARD").string() }))
        << "the user's folder of mounts is not itself offered; files are not folders";
}

} // namespace
