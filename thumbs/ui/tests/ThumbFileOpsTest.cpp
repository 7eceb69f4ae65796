// Paths of copies and drags, drops, copying into a folder, renaming and the
// trash.
#include "thumbs/ui/ThumbFileOps.h"

#include "cmake/TestHome.h"
#include "image/core/AppServices.h"
#include "platform/tests/SaveWatch.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& strData)
{
    std::ofstream(path, std::ios::binary) << strData;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry of a folder and below it, with each file's contents.
std::map<std::string, std::string> FolderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        contents[fs::relative(entry.path(), folder).string()] = entry.is_directory() ? "<folder>" : ReadFile(entry);
    return contents;
}

// A folder in the build tree's test home: on the same file system as the
// test home's trash.
class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(TestHomeFolder() + "/work");
        m_pDir = std::make_unique<QTemporaryDir>(QString::fromStdString(TestHomeFolder() + "/work/ops-XXXXXX"));
        ASSERT_TRUE(m_pDir->isValid());
        m_dir = m_pDir->path().toStdString();
    }
    std::unique_ptr<QTemporaryDir> m_pDir;
    fs::path m_dir;
};

} // namespace

TEST(FileTransferTest, SelectionOrEveryFileOfTheView)
{
    const std::vector<SFileRow> none = {
        { "/p/sub", false, true },
        { "/p/a.jpg", false, false },
        { "/p/g1.cr2\n/p/g2.cr2\n/p/g3.cr2", false, false },
    };
    EXPECT_EQ(PathsForTransfer(none), (std::vector<std::string> { "/p/a.jpg", "/p/g1.cr2", "/p/g2.cr2", "/p/g3.cr2" }))
        << "nothing selected: every file, no folders; a group gives each member";
    std::vector<SFileRow> selected = none;
    selected[0].bSelected = true;
    selected[1].bSelected = true;
    EXPECT_EQ(PathsForTransfer(selected), (std::vector<std::string> { "/p/sub", "/p/a.jpg" }))
        << "a selected folder is included";
    EXPECT_TRUE(PathsForTransfer({}).empty());
    EXPECT_EQ(MakeFileListData({}), nullptr);
}

TEST_F(FileOpsTest, FileUrlsRoundTripThroughDropData)
{
    WriteFile(m_dir / "a b.jpg", "1");
    fs::create_directory(m_dir / "sub");
    const auto pData = MakeFileListData({ (m_dir / "a b.jpg").string(), (m_dir / "sub").string() });
    ASSERT_TRUE(pData);
    ASSERT_EQ(pData->urls().size(), 2);
    EXPECT_EQ(pData->urls()[0].scheme(), QStringLiteral("file"));
    EXPECT_EQ(ReadDropFiles(pData.get(), true),
        (std::vector<std::string> { (m_dir / "a b.jpg").string(), (m_dir / "sub").string() }));
    EXPECT_EQ(ReadDropFiles(pData.get(), false), (std::vector<std::string> { (m_dir / "a b.jpg").string() }));

    QMimeData remote;
    remote.setUrls({ QUrl(QStringLiteral("https://example.invalid/x.jpg")) });
    EXPECT_TRUE(ReadDropFiles(&remote, true).empty());
    EXPECT_TRUE(ReadDropFiles(nullptr, true).empty());
}

TEST_F(FileOpsTest, CopiesIntoAFolderRenameOrAskOnCollision)
{
    const fs::path src = m_dir / "src";
    const fs::path dst = m_dir / "dst";
    fs::create_directories(src / "tree" / "deep");
    fs::create_directory(dst);
    WriteFile(src / "a.jpg", "new");
    WriteFile(src / "tree" / "deep" / "x.tif", "t");
    WriteFile(dst / "a.jpg", "old");

    // Rename on collision: the original stays, the copy gets a new name.
    auto result = CopyFilesInto({ (src / "a.jpg").string() }, dst.string(), true, nullptr);
    EXPECT_EQ(result.created, (std::vector<std::string> { (dst / "a (2).jpg").string() }));
    EXPECT_EQ(ReadFile(dst / "a.jpg"), "old");
    EXPECT_EQ(ReadFile(dst / "a (2).jpg"), "new");

    // No renaming: the question decides; "no" keeps the existing file.
    std::vector<std::string> asked;
    result = CopyFilesInto({ (src / "a.jpg").string() }, dst.string(), false, [&](const std::string& strName) {
        asked.push_back(strName);
        return false;
    });
    EXPECT_EQ(asked, (std::vector<std::string> { "a.jpg" }));
    EXPECT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(ReadFile(dst / "a.jpg"), "old");
    result = CopyFilesInto({ (src / "a.jpg").string() }, dst.string(), false, [](const std::string&) { return true; });
    EXPECT_EQ(result.created.size(), 1u);
    EXPECT_EQ(ReadFile(dst / "a.jpg"), "new");
    EXPECT_FALSE(fs::exists(dst / ".a.jpg.part"));

    // A file dropped onto its own folder is copied under a new name even
    // without the flag, never onto itself.
    result = CopyFilesInto({ (dst / "a.jpg").string() }, dst.string(), false, [](const std::string&) { return true; });
    EXPECT_EQ(result.created, (std::vector<std::string> { (dst / "a (3).jpg").string() }));
    EXPECT_EQ(ReadFile(dst / "a.jpg"), "new");

    // Folders are copied with their contents, never into themselves.
    result = CopyFilesInto({ (src / "tree").string() }, dst.string(), false, nullptr);
    EXPECT_EQ(ReadFile(dst / "tree" / "deep" / "x.tif"), "t");
    result = CopyFilesInto({ (src / "tree").string() }, (src / "tree" / "deep").string(), true, nullptr);
    EXPECT_EQ(result.failed.size(), 1u);
    EXPECT_FALSE(fs::exists(src / "tree" / "deep" / "tree"));
    result = CopyFilesInto({ (m_dir / "missing.jpg").string() }, dst.string(), true, nullptr);
    EXPECT_EQ(result.failed.size(), 1u);
}

// A drop that replaces a file writes through a fresh temporary: a link
// planted at the fixed name ".<name>.part" is never followed (the file it
// points at, outside the folder, stays as it is), and the file replaced
// keeps its mode.
TEST_F(FileOpsTest, ADropThatReplacesAFileNeverFollowsAPlantedLink)
{
    const fs::path src = m_dir / "src";
    const fs::path dst = m_dir / "dst";
    fs::create_directory(src);
    fs::create_directory(dst);
    WriteFile(src / "a.jpg", "new");
    WriteFile(dst / "a.jpg", "old");
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(dst / "a.jpg", mode);
    const fs::path bait = m_dir / "bait.txt";
    WriteFile(bait, "not yours");
    save_test::PlantLinks(dst, { ".a.jpg.part" }, bait);

    save_test::CCreatedNames created(dst);
    ASSERT_TRUE(created.IsWatching()) << created.GetError();
    const SCopyResult result
        = CopyFilesInto({ (src / "a.jpg").string() }, dst.string(), false, [](const std::string&) { return true; });
    EXPECT_EQ(result.created, (std::vector<std::string> { (dst / "a.jpg").string() }));
    EXPECT_TRUE(save_test::OnlySaveTemporaries(created.Take(), "a.jpg"));
    EXPECT_EQ(ReadFile(dst / "a.jpg"), "new");
    EXPECT_EQ(ReadFile(bait), "not yours");
    EXPECT_EQ(fs::status(dst / "a.jpg").permissions(), mode);
    EXPECT_EQ(save_test::FolderNames(dst), (std::vector<std::string> { ".a.jpg.part", "a.jpg" }));
}

// A rename never replaces an entry, and a refused one changes nothing and
// says why, naming the file, the new name and the reason.
TEST_F(FileOpsTest, ARefusedRenameChangesNothingAndSaysWhy)
{
    WriteFile(m_dir / "a.jpg", "a");
    WriteFile(m_dir / "b.jpg", "b");
    fs::create_directories(m_dir / "Album");
    WriteFile(m_dir / "Album" / "x.jpg", "x");
    fs::create_directories(m_dir / "Empty");
    const std::string strLong = std::string(NAME_MAX, 'n') + ".jpg";
    const std::string strTooLong = FormatSystemError(ENAMETOOLONG);
    ASSERT_FALSE(strTooLong.empty());
    const std::string strGone = FormatSystemError(ENOENT);
    ASSERT_FALSE(strGone.empty());
    const auto before = FolderContents(m_dir);
    const struct {
        const char* pszFrom;
        std::string strNewName;
        ERenameResult result;
        int nError;
        std::string strText;
    } cases[] = {
        { "a.jpg", "", ERenameResult::Unchanged, 0, "" },
        { "a.jpg", "a.jpg", ERenameResult::Unchanged, 0, "" },
        { "a.jpg", "b.jpg", ERenameResult::NameTaken, 0,
            "Cannot rename \"a.jpg\" to \"b.jpg\": a file of that name already exists." },
        { "a.jpg", "Album", ERenameResult::NameTaken, 0,
            "Cannot rename \"a.jpg\" to \"Album\": a folder of that name already exists." },
        { "a.jpg", "Empty", ERenameResult::NameTaken, 0,
            "Cannot rename \"a.jpg\" to \"Empty\": a folder of that name already exists." },
        { "Empty", "Album", ERenameResult::NameTaken, 0,
            "Cannot rename \"Empty\" to \"Album\": a folder of that name already exists." },
        { "Album", "b.jpg", ERenameResult::NameTaken, 0,
            "Cannot rename \"Album\" to \"b.jpg\": a file of that name already exists." },
        { "a.jpg", "x/y.jpg", ERenameResult::InvalidName, 0,
            "Cannot rename \"a.jpg\" to \"x/y.jpg\": a name cannot contain \"/\"." },
        { "a.jpg", "..", ERenameResult::InvalidName, 0,
            "Cannot rename \"a.jpg\" to \"..\": \".\" and \"..\" are the names of a folder itself and of the folder "
            "above it." },
        { "a.jpg", strLong, ERenameResult::SystemError, ENAMETOOLONG,
            "Cannot rename \"a.jpg\" to \"" + strLong + "\": " + strTooLong + "." },
        { "gone.jpg", "c.jpg", ERenameResult::SystemError, ENOENT,
            "Cannot rename \"gone.jpg\" to \"c.jpg\": " + strGone + "." },
    };
    for (const auto& c : cases) {
        const std::string strPath = (m_dir / c.pszFrom).string();
        const SRenameOutcome outcome = RenameInFolder(strPath, c.strNewName);
        EXPECT_EQ(outcome.result, c.result) << c.strNewName;
        EXPECT_EQ(outcome.nError, c.nError) << c.strNewName;
        EXPECT_EQ(outcome.strNewPath, "") << c.strNewName;
        EXPECT_EQ(RenameFailureText(strPath, c.strNewName, outcome).toStdString(), c.strText);
        EXPECT_EQ(FolderContents(m_dir), before) << c.strNewName;
    }

    const SRenameOutcome done = RenameInFolder((m_dir / "a.jpg").string(), "c.jpg");
    EXPECT_EQ(done.result, ERenameResult::Renamed);
    EXPECT_EQ(done.strNewPath, (m_dir / "c.jpg").string());
    EXPECT_EQ(RenameFailureText((m_dir / "a.jpg").string(), "c.jpg", done), QString());
    EXPECT_FALSE(fs::exists(m_dir / "a.jpg"));
    EXPECT_EQ(ReadFile(m_dir / "c.jpg"), "a");
    EXPECT_EQ(RenameInFolder((m_dir / "Empty").string(), "Still empty").result, ERenameResult::Renamed);
    EXPECT_TRUE(fs::is_directory(m_dir / "Still empty"));
}

TEST_F(FileOpsTest, TrashKeepsTheFile)
{
    const std::string strName = "trash-me-" + std::to_string(::getpid()) + ".jpg";
    WriteFile(m_dir / strName, "keep");
    const auto left = MoveToTrash({ (m_dir / strName).string(), (m_dir / "missing.jpg").string() });
    EXPECT_EQ(left, (std::vector<std::string> { (m_dir / "missing.jpg").string() }));
    EXPECT_FALSE(fs::exists(m_dir / strName));
    // The file lives on in the trash, with its record.
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    ASSERT_TRUE(fs::exists(trash / "files" / strName));
    EXPECT_EQ(ReadFile(trash / "files" / strName), "keep");
    const std::string strInfo = ReadFile(trash / "info" / (strName + ".trashinfo"));
    EXPECT_EQ(strInfo.rfind("[Trash Info]\nPath=" + (m_dir / strName).string() + "\nDeletionDate=", 0), 0u) << strInfo;

    // A second file of the same name does not replace the first.
    WriteFile(m_dir / strName, "second");
    EXPECT_TRUE(MoveToTrash({ (m_dir / strName).string() }).empty());
    const std::string strSecond = strName.substr(0, strName.size() - 4) + ".2.jpg";
    EXPECT_EQ(ReadFile(trash / "files" / strName), "keep");
    EXPECT_EQ(ReadFile(trash / "files" / strSecond), "second");
    fs::remove(trash / "files" / strSecond);
    fs::remove(trash / "info" / (strSecond + ".trashinfo"));
    fs::remove(trash / "files" / strName);
    fs::remove(trash / "info" / (strName + ".trashinfo"));
}
