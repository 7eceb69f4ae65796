// Paths of copies and drags, drops, copying into a folder, renaming and the
// trash.
#include "thumbs/ui/ThumbFileOps.h"

#include "cmake/TestHome.h"
#include "image/core/AppServices.h"
#include "platform/tests/OwnNamespaceRun.h"
#include "platform/tests/SaveWatch.h"

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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
        { { "/p/sub" }, false, true },
        { { "/p/a.jpg" }, false, false },
        { { "/p/g1.cr2", "/p/g2.cr2", "/p/g3.cr2" }, false, false },
        { { "/p/line\nbreak.jpg" }, false, false },
    };
    EXPECT_EQ(PathsForTransfer(none),
        (std::vector<std::string> { "/p/a.jpg", "/p/g1.cr2", "/p/g2.cr2", "/p/g3.cr2", "/p/line\nbreak.jpg" }))
        << "nothing selected: every file, no folders; a group gives each member; a name keeps its line feed";
    std::vector<SFileRow> selected = none;
    selected[0].bSelected = true;
    selected[1].bSelected = true;
    EXPECT_EQ(PathsForTransfer(selected), (std::vector<std::string> { "/p/sub", "/p/a.jpg" }))
        << "a selected folder is included";
    EXPECT_TRUE(PathsForTransfer({}).empty());
    EXPECT_EQ(MakeFileListData({}), nullptr);

    // Dragged or copied, then dropped or pasted: every name as its bytes.
    const std::vector<std::string> odd = { "/p/line\nbreak.jpg", "/p/latin\xE9.jpg", "/p/\xFF%41 #?.tif",
        "/p/Stra\xC3\x9F"
        "e.jpg" };
    const std::unique_ptr<QMimeData> pData = MakeFileListData(odd);
    ASSERT_NE(pData, nullptr);
    QMimeData received;
    received.setData(QStringLiteral("text/uri-list"), pData->data(QStringLiteral("text/uri-list")));
    EXPECT_EQ(ReadDropFiles(&received, true), odd);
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

namespace {

// Ten pictures of 40,000 bytes, each its own bytes, and an album folder of
// three pictures and a sub-folder in src; their paths in order.
std::vector<std::string> WriteCardPictures(const fs::path& src)
{
    std::vector<std::string> paths;
    fs::create_directories(src / "album" / "raw");
    for (int n = 1; n <= 10; ++n) {
        std::string strBytes(40000, '\0');
        for (size_t i = 0; i < strBytes.size(); ++i)
            strBytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(n) * 31) % 251);
        const fs::path path = src / ("p" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".jpg");
        WriteFile(path, strBytes);
        paths.push_back(path.string());
        if (n <= 3)
            WriteFile(src / "album" / (n == 3 ? fs::path("raw") / "c.dng" : fs::path(path.filename())), strBytes);
    }
    fs::permissions(src / "p01.jpg", static_cast<fs::perms>(0640));
    fs::permissions(src / "album" / "p01.jpg", static_cast<fs::perms>(0640));
    return paths;
}

// Every entry of dst is a whole copy of its source in src; nothing else is
// there (no temporary either).
void ExpectOnlyWholeCopies(const fs::path& src, const fs::path& dst)
{
    for (const auto& [strName, strBytes] : FolderContents(dst)) {
        ASSERT_TRUE(fs::exists(src / strName)) << strName << " has no source: a temporary was left";
        const std::string strSource = FolderContents(src)[strName];
        EXPECT_TRUE(strBytes == strSource)
            << strName << " is not whole: " << strBytes.size() << " of " << strSource.size() << " bytes";
    }
}

// The write of copies goes through a disk that takes nBytes more and then
// refuses, as a card that fills up: writes are cut short at the end and
// then fail with ENOSPC.
class CFillingDisk {
public:
    explicit CFillingDisk(size_t nBytes)
        : m_nLeft(nBytes)
    {
        m_old = SetCopyWriteFunction([this](int fd, const void* pData, size_t nSize) -> ssize_t {
            if (m_nLeft == 0) {
                errno = ENOSPC;
                return -1;
            }
            const ssize_t nDone = ::write(fd, pData, std::min(nSize, m_nLeft));
            if (nDone > 0)
                m_nLeft -= static_cast<size_t>(nDone);
            return nDone;
        });
    }
    ~CFillingDisk() { SetCopyWriteFunction(m_old); }

private:
    size_t m_nLeft;
    CopyWriteFunction m_old;
};

} // namespace

// A drop of ten pictures onto a card that fills up half-way: the five that
// fit land whole under their names, the rest are not there at all (no file
// cut short, no empty file, no temporary), and the warning says why and
// which were copied. A folder dropped onto the full card leaves nothing of
// itself either; one that fits lands with its content and modes.
TEST_F(FileOpsTest, ACopyOntoACardThatFillsUpLeavesEachEntryWholeOrAbsent)
{
    const fs::path src = m_dir / "src";
    const fs::path dst = m_dir / "card";
    fs::create_directory(dst);
    const std::vector<std::string> pictures = WriteCardPictures(src);
    const std::string strFull = FormatSystemError(ENOSPC);
    ASSERT_FALSE(strFull.empty());

    SCopyResult result;
    {
        CFillingDisk disk(5 * 40000 + 12345);
        result = CopyFilesInto(pictures, dst.string(), false, nullptr);
    }
    std::vector<std::string> copied;
    for (int n = 0; n < 5; ++n)
        copied.push_back((dst / fs::path(pictures[static_cast<size_t>(n)]).filename()).string());
    EXPECT_EQ(result.created, copied);
    EXPECT_EQ(result.failed, std::vector<std::string>(pictures.begin() + 5, pictures.end()));
    EXPECT_EQ(result.failedReasons, std::vector<std::string>(5, strFull));
    EXPECT_EQ(save_test::FolderNames(dst),
        (std::vector<std::string> { "p01.jpg", "p02.jpg", "p03.jpg", "p04.jpg", "p05.jpg" }));
    ExpectOnlyWholeCopies(src, dst);
    EXPECT_EQ(fs::status(dst / "p01.jpg").permissions(), static_cast<fs::perms>(0640)) << "the source's mode";

    QString strExpected = QString::fromStdString("These items could not be copied: " + strFull + ".");
    for (size_t n = 5; n < 10; ++n)
        strExpected += QString::fromStdString("\n" + pictures[n]);
    strExpected += QString::fromStdString("\n\nThese items were copied into " + dst.string() + ":");
    for (const std::string& strPath : copied)
        strExpected += QString::fromStdString("\n" + fs::path(strPath).filename().string());
    EXPECT_EQ(NotCopiedWarning(result), strExpected);

    // The album: its second picture does not fit.
    {
        CFillingDisk disk(40000 + 100);
        result = CopyFilesInto({ (src / "album").string() }, dst.string(), false, nullptr);
    }
    EXPECT_TRUE(result.created.empty());
    EXPECT_EQ(result.failedReasons, std::vector<std::string> { strFull });
    EXPECT_EQ(save_test::FolderNames(dst).size(), 5u) << "no album, no temporary folder";
    EXPECT_EQ(NotCopiedWarning(result).toStdString(),
        "These items could not be copied: " + strFull + ".\n" + (src / "album").string() + "\n\nNothing was copied.");

    // Reasons that differ are given item by item.
    result = CopyFilesInto(
        { (m_dir / "gone.jpg").string(), (src / "album").string() }, (src / "album").string(), false, nullptr);
    EXPECT_EQ(NotCopiedWarning(result).toStdString(),
        "These items could not be copied:\n" + (m_dir / "gone.jpg").string() + ": " + FormatSystemError(ENOENT) + ".\n"
            + (src / "album").string() + ": a folder cannot be copied into itself.\n\nNothing was copied.");

    fs::permissions(src / "album" / "raw", static_cast<fs::perms>(0750));
    result = CopyFilesInto({ (src / "album").string() }, dst.string(), false, nullptr);
    EXPECT_EQ(result.created, std::vector<std::string> { (dst / "album").string() });
    EXPECT_EQ(FolderContents(dst / "album"), FolderContents(src / "album"));
    EXPECT_EQ(fs::status(dst / "album" / "raw").permissions(), static_cast<fs::perms>(0750));
    EXPECT_EQ(fs::status(dst / "album" / "p01.jpg").permissions(), static_cast<fs::perms>(0640));
}

// A new name is taken only while it is free: a file another program puts
// under that name while the copy is written stays as it is, and the copy
// says the name is taken.
TEST_F(FileOpsTest, ACopyNeverReplacesAFileThatAppearsUnderItsNameMeanwhile)
{
    const fs::path src = m_dir / "src";
    const fs::path dst = m_dir / "card";
    fs::create_directory(dst);
    const std::vector<std::string> pictures = WriteCardPictures(src);
    for (const bool bFolder : { false, true }) {
        SCOPED_TRACE(bFolder ? "folder" : "file");
        const fs::path source = bFolder ? src / "album" : fs::path(pictures[0]);
        const fs::path target = dst / source.filename();
        bool bPlaced = false;
        const CopyWriteFunction old = SetCopyWriteFunction([&](int fd, const void* pData, size_t nSize) {
            if (!bPlaced) {
                bPlaced = true;
                WriteFile(target, "theirs");
            }
            return ::write(fd, pData, nSize);
        });
        const SCopyResult result = CopyFilesInto({ source.string() }, dst.string(), false, nullptr);
        SetCopyWriteFunction(old);
        EXPECT_TRUE(result.created.empty());
        EXPECT_EQ(result.failedReasons, std::vector<std::string> { FormatSystemError(EEXIST) });
        EXPECT_EQ(ReadFile(target), "theirs");
        EXPECT_EQ(save_test::FolderNames(dst), std::vector<std::string> { target.filename().string() });
        fs::remove(target);
    }
}

// A pipe among the dropped items is refused at once (opening it to read
// would wait for a writer) and leaves nothing in the folder.
TEST_F(FileOpsTest, APipeAmongTheDroppedItemsIsRefusedWithoutWaiting)
{
    const fs::path dst = m_dir / "card";
    fs::create_directory(dst);
    ASSERT_EQ(::mkfifo((m_dir / "pipe.jpg").c_str(), 0600), 0) << std::strerror(errno);
    const SCopyResult result = CopyFilesInto({ (m_dir / "pipe.jpg").string() }, dst.string(), false, nullptr);
    EXPECT_EQ(result.failed, std::vector<std::string> { (m_dir / "pipe.jpg").string() });
    EXPECT_TRUE(result.created.empty());
    EXPECT_TRUE(save_test::FolderNames(dst).empty());
}

// The same drop onto a real small disk (tmpfs) that fills up, in a mount
// namespace of the test's own; skipped where none can be made.
TEST_F(FileOpsTest, ACopyOntoARealDiskThatFillsUpLeavesEachEntryWholeOrAbsent)
{
    constexpr const char* kInNamespace = "VX_TEST_FILLING_CARD";
    if (!InOwnNamespaceRun(kInNamespace)) {
        RunCurrentTestInOwnNamespaceAsItself(
            kInNamespace, "--user --map-root-user --mount", (m_dir / "child.txt").string());
        return;
    }
    const fs::path src = m_dir / "src";
    const fs::path dst = m_dir / "card";
    fs::create_directory(dst);
    const std::vector<std::string> pictures = WriteCardPictures(src);
    // Room for five and a half pictures (tmpfs counts whole pages).
    ASSERT_EQ(::mount("vx-card", dst.c_str(), "tmpfs", 0, "size=224k"), 0) << std::strerror(errno);
    const std::string strFull = FormatSystemError(ENOSPC);
    std::vector<std::string> sources = pictures;
    sources.insert(sources.begin() + 3, (src / "album").string());
    const SCopyResult result = CopyFilesInto(sources, dst.string(), false, nullptr);
    const QString strWarning = NotCopiedWarning(result);

    EXPECT_FALSE(result.created.empty());
    ASSERT_FALSE(result.failed.empty());
    EXPECT_EQ(result.created.size() + result.failed.size(), sources.size());
    EXPECT_EQ(result.failedReasons, std::vector<std::string>(result.failed.size(), strFull));
    std::vector<std::string> names;
    for (const std::string& strPath : result.created) {
        names.push_back(fs::path(strPath).filename().string());
        EXPECT_TRUE(strWarning.contains(QString::fromStdString("\n" + names.back())));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(save_test::FolderNames(dst), names) << "only what was copied is there";
    ExpectOnlyWholeCopies(src, dst);
    EXPECT_TRUE(strWarning.contains(QString::fromStdString(strFull)));
    ::umount2(dst.c_str(), MNT_DETACH);
}

namespace {

// The refused renames in a fresh folder, then two that are done.
void ExpectRefusedRenamesChangeNothing(const fs::path& dir)
{
    WriteFile(dir / "a.jpg", "a");
    WriteFile(dir / "b.jpg", "b");
    fs::create_directories(dir / "Album");
    WriteFile(dir / "Album" / "x.jpg", "x");
    fs::create_directories(dir / "Empty");
    const std::string strLong = std::string(NAME_MAX, 'n') + ".jpg";
    const std::string strTooLong = FormatSystemError(ENAMETOOLONG);
    ASSERT_FALSE(strTooLong.empty());
    const std::string strGone = FormatSystemError(ENOENT);
    ASSERT_FALSE(strGone.empty());
    const auto before = FolderContents(dir);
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
        { "a.jpg", "   ", ERenameResult::BlankName, 0,
            "Cannot rename \"a.jpg\" to \"   \": a name cannot be only spaces." },
        { "a.jpg", " \t ", ERenameResult::BlankName, 0,
            "Cannot rename \"a.jpg\" to \" \t \": a name cannot be only spaces." },
        { "a.jpg", "..", ERenameResult::InvalidName, 0,
            "Cannot rename \"a.jpg\" to \"..\": \".\" and \"..\" are the names of a folder itself and of the folder "
            "above it." },
        { "a.jpg", strLong, ERenameResult::SystemError, ENAMETOOLONG,
            "Cannot rename \"a.jpg\" to \"" + strLong + "\": " + strTooLong + "." },
        { "gone.jpg", "c.jpg", ERenameResult::SystemError, ENOENT,
            "Cannot rename \"gone.jpg\" to \"c.jpg\": " + strGone + "." },
    };
    for (const auto& c : cases) {
        const std::string strPath = (dir / c.pszFrom).string();
        const SRenameOutcome outcome = RenameInFolder(strPath, c.strNewName);
        EXPECT_EQ(outcome.result, c.result) << c.strNewName;
        EXPECT_EQ(outcome.nError, c.nError) << c.strNewName;
        EXPECT_EQ(outcome.strNewPath, "") << c.strNewName;
        EXPECT_EQ(RenameFailureText(strPath, c.strNewName, outcome).toStdString(), c.strText);
        EXPECT_EQ(FolderContents(dir), before) << c.strNewName;
    }

    const SRenameOutcome done = RenameInFolder((dir / "a.jpg").string(), "c.jpg");
    EXPECT_EQ(done.result, ERenameResult::Renamed);
    EXPECT_EQ(done.strNewPath, (dir / "c.jpg").string());
    EXPECT_EQ(RenameFailureText((dir / "a.jpg").string(), "c.jpg", done), QString());
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_EQ(ReadFile(dir / "c.jpg"), "a");
    EXPECT_EQ(RenameInFolder((dir / "Empty").string(), "Still empty").result, ERenameResult::Renamed);
    EXPECT_TRUE(fs::is_directory(dir / "Still empty"));
}

} // namespace

// The way renames go: with the system's no-replace rename, or as on a file
// system without it (link and unlink for files); the way before comes back
// at the end of a scope.
class CRenameWay {
public:
    explicit CRenameWay(bool bNoReplace)
        : m_bBefore(UseNoReplaceRename(bNoReplace))
    {
    }
    ~CRenameWay() { UseNoReplaceRename(m_bBefore); }
    CRenameWay(const CRenameWay&) = delete;
    CRenameWay& operator=(const CRenameWay&) = delete;

private:
    bool m_bBefore;
};

// A rename never replaces an entry, and a refused one changes nothing and
// says why, naming the file, the new name and the reason; on file systems
// with and without the no-replace rename alike.
TEST_F(FileOpsTest, ARefusedRenameChangesNothingAndSaysWhy)
{
    for (const bool bNoReplace : { true, false }) {
        SCOPED_TRACE(bNoReplace ? "no-replace rename" : "link and unlink");
        const CRenameWay way(bNoReplace);
        const fs::path dir = m_dir / (bNoReplace ? "no-replace" : "link");
        fs::create_directories(dir);
        ExpectRefusedRenamesChangeNothing(dir);
    }
}

// A list of files of its own types keeps a file's extension through a
// rename: a name that lacks it gets it, as a saved file does; a name with it
// stays as typed; a folder, or a file without an extension, takes the name
// as it is; spaces alone before the extension are refused with the reason.
TEST_F(FileOpsTest, ARenameThatKeepsTheExtensionAddsItToANameThatLacksIt)
{
    const struct {
        const char* pszFrom;
        const char* pszTyped;
        ERenameResult result;
        const char* pszAfter; // the new name, or the refusal's text
    } cases[] = {
        { "Warm.cube", "Sunny", ERenameResult::Renamed, "Sunny.cube" },
        { "Film.v3dl", "Old film", ERenameResult::Renamed, "Old film.v3dl" },
        { "Look.vxh", "Bright", ERenameResult::Renamed, "Bright.vxh" },
        { "Look.vxh", "Bright.VXH", ERenameResult::Renamed, "Bright.VXH" },
        { "Look.vxh", "2024.05 dusk", ERenameResult::Renamed, "2024.05 dusk.vxh" },
        { "Film.v3dl", "Film.cube", ERenameResult::Renamed, "Film.cube.v3dl" },
        { "Set.2024", "Summer", ERenameResult::Renamed, "Summer" }, // a folder
        { "README", "notes", ERenameResult::Renamed, "notes" },
        { "Look.vxh", "Look", ERenameResult::Unchanged, "" },
        { "Look.vxh", "   ", ERenameResult::BlankName,
            "Cannot rename \"Look.vxh\" to \"   \": a name cannot be only spaces." },
        { "Warm.cube", "  .cube", ERenameResult::BlankName,
            "Cannot rename \"Warm.cube\" to \"  .cube\": a name needs more than spaces before its extension." },
    };
    int nCase = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszFrom) + " to \"" + c.pszTyped + "\"");
        const fs::path dir = m_dir / std::to_string(nCase++);
        fs::create_directories(dir);
        if (std::string(c.pszFrom) == "Set.2024")
            fs::create_directories(dir / c.pszFrom);
        else
            WriteFile(dir / c.pszFrom, "content");
        const std::string strPath = (dir / c.pszFrom).string();
        const SRenameOutcome outcome = RenameInFolder(strPath, c.pszTyped, true);
        EXPECT_EQ(outcome.result, c.result);
        if (c.result == ERenameResult::Renamed) {
            EXPECT_EQ(outcome.strNewPath, (dir / c.pszAfter).string());
            EXPECT_TRUE(fs::exists(dir / c.pszAfter));
            EXPECT_FALSE(fs::exists(strPath));
        } else {
            EXPECT_EQ(RenameFailureText(strPath, c.pszTyped, outcome).toStdString(), c.pszAfter);
            EXPECT_EQ(FolderContents(dir).size(), 1u) << "nothing renamed";
        }
    }
    // Without the flag the typed name is the name.
    WriteFile(m_dir / "Plain.vxh", "content");
    EXPECT_EQ(RenameInFolder((m_dir / "Plain.vxh").string(), "Bare").strNewPath, (m_dir / "Bare").string());
}

// The sticky bit's rule, for a folder of user 10 and a file of user 20 in
// group 30, as seen in user namespaces that map every id, a range of them,
// or only the process's own id (0, as after unshare --map-root-user). An
// owner outside the map is shown as the overflow id 65534: such a file is
// nobody's this process may act as, even where the map holds 65534 itself.
TEST(StickyFolderTest, OnlyAnOwnerRemovesFromAStickyFolder)
{
    const char* const pszAll = "         0          0 4294967295\n";
    const char* const pszRange = "0 100000 65536\n";
    const char* const pszRoot = "         0       1000          1\n";
    const struct {
        const char* pszCase;
        mode_t folderMode;
        uid_t uid;
        bool bHoldsFowner;
        const char* pszUsers;
        const char* pszGroups;
        uid_t entryUid;
        gid_t entryGid;
        uid_t folderUid;
        int nExpected;
    } cases[] = {
        { "another user", 01777, 30, false, pszAll, pszAll, 20, 30, 10, EPERM },
        { "the file's owner", 01777, 20, false, pszAll, pszAll, 20, 30, 10, 0 },
        { "the folder's owner", 01777, 10, false, pszAll, pszAll, 20, 30, 10, 0 },
        { "another user who may act for any owner", 01777, 30, true, pszAll, pszAll, 20, 30, 10, 0 },
        { "root without that capability", 01777, 0, false, pszAll, pszAll, 20, 30, 10, EPERM },
        { "another user, sticky bit alone", 01000, 30, false, pszAll, pszAll, 20, 30, 10, EPERM },
        { "another user, no sticky bit", 0777, 30, false, pszAll, pszAll, 20, 30, 10, 0 },
        { "every id mapped: a file of the overflow id", 01777, 0, true, pszAll, pszAll, 65534, 65534, 10, 0 },
        { "a range mapped: a file inside it", 01777, 0, true, pszRange, pszRange, 20, 30, 10, 0 },
        { "a range mapped: a file of the overflow id", 01777, 0, true, pszRange, pszRange, 65534, 30, 10, EPERM },
        { "a range mapped: a file past it", 01777, 0, true, pszRange, pszRange, 70000, 30, 10, EPERM },
        { "only root mapped: another's file", 01777, 0, true, pszRoot, pszRoot, 65534, 65534, 65534, EPERM },
        { "only root mapped: its own file", 01777, 0, true, pszRoot, pszRoot, 0, 0, 65534, 0 },
        { "only root mapped: its own folder", 01777, 0, true, pszRoot, pszRoot, 65534, 65534, 0, 0 },
        { "only root mapped: its own file of an unmapped group", 01777, 0, true, pszRoot, pszRoot, 0, 65534, 65534, 0 },
        { "a range mapped: the file's group past it", 01777, 0, true, pszRange, pszRange, 20, 70000, 10, EPERM },
        { "the file's user mapped, its group not", 01777, 30, true, pszAll, pszRoot, 20, 30, 10, EPERM },
        { "nothing mapped: the process and the file both shown as the overflow id", 01777, 65534, true, "", "", 65534,
            65534, 65534, EPERM },
        { "a map that cannot be read maps nothing", 01777, 0, true, "0 0 -1\n", pszAll, 20, 30, 10, EPERM },
        { "a map with a line that cannot be read maps nothing", 01777, 0, true, "0 0 4294967295\n0 0\n", pszAll, 20, 30,
            10, EPERM },
        { "a map past the ids maps nothing", 01777, 0, true, "0 0 4294967296\n", pszAll, 20, 30, 10, EPERM },
    };
    for (const auto& c : cases) {
        struct stat folder { };
        folder.st_mode = S_IFDIR | c.folderMode;
        folder.st_uid = c.folderUid;
        struct stat entry { };
        entry.st_mode = S_IFREG | 0666;
        entry.st_uid = c.entryUid;
        entry.st_gid = c.entryGid;
        EXPECT_EQ(StickyFolderRefusal(folder, entry, c.uid, c.bHoldsFowner, CIdMapping(c.pszUsers, 65534),
                      CIdMapping(c.pszGroups, 65534)),
            c.nExpected)
            << c.pszCase;
    }
}

namespace {

// Runs pfn on a thread of its own that acts as user uid and group gid,
// without root's capabilities; false when the thread could not become
// that user.
bool RunAsUser(uid_t uid, gid_t gid, const std::function<void()>& pfn)
{
    bool bBecame = false;
    std::thread([&] {
        // The system calls themselves: the C library's would change every
        // thread of the process.
        const long nKeep = -1;
        if (::syscall(SYS_setresgid, nKeep, static_cast<long>(gid), nKeep) != 0)
            return;
        if (::syscall(SYS_setresuid, nKeep, static_cast<long>(uid), nKeep) == 0) {
            bBecame = true;
            pfn();
            ::syscall(SYS_setresuid, nKeep, 0L, nKeep);
        }
        ::syscall(SYS_setresgid, nKeep, 0L, nKeep);
    }).join();
    return bBecame;
}

} // namespace

// In a shared folder with the sticky bit a user renames their own file but
// not another user's: that rename is refused with the system's reason and
// the file keeps its one name, also where the file system has no
// no-replace rename (the other user's file may be written by all, so that
// a link to it could be made).
TEST(StickyFolderTest, AnotherUsersFileKeepsItsOneName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as two other users in a shared folder needs root";
    constexpr uid_t kUser = 65534;
    constexpr uid_t kOtherUser = 65533;
    const std::string strRefused = "Cannot rename \"theirs.jpg\" to \"renamed.jpg\": " + FormatSystemError(EPERM) + ".";
    for (const bool bNoReplace : { true, false }) {
        SCOPED_TRACE(bNoReplace ? "no-replace rename" : "link and unlink");
        const CRenameWay way(bNoReplace);
        char szFolder[] = "/tmp/vxstickyXXXXXX";
        ASSERT_NE(::mkdtemp(szFolder), nullptr);
        const fs::path dir = szFolder;
        ASSERT_EQ(::chmod(szFolder, 01777), 0);
        WriteFile(dir / "theirs.jpg", "t");
        WriteFile(dir / "mine.jpg", "m");
        ASSERT_EQ(::chmod((dir / "theirs.jpg").c_str(), 0666), 0);
        ASSERT_EQ(::chown((dir / "theirs.jpg").c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chown((dir / "mine.jpg").c_str(), kUser, kUser), 0);

        SRenameOutcome theirs;
        SRenameOutcome mine;
        EXPECT_TRUE(RunAsUser(kUser, kUser, [&] {
            theirs = RenameInFolder((dir / "theirs.jpg").string(), "renamed.jpg");
            mine = RenameInFolder((dir / "mine.jpg").string(), "mine (2).jpg");
        }));
        EXPECT_EQ(theirs.result, ERenameResult::SystemError);
        EXPECT_EQ(theirs.nError, EPERM);
        EXPECT_EQ(RenameFailureText((dir / "theirs.jpg").string(), "renamed.jpg", theirs).toStdString(), strRefused);
        EXPECT_EQ(mine.result, ERenameResult::Renamed);
        EXPECT_EQ(FolderContents(dir),
            (std::map<std::string, std::string> { { "mine (2).jpg", "m" }, { "theirs.jpg", "t" } }));
        fs::remove_all(dir);
    }
}

// Root in a user namespace that maps only itself (a rootless container)
// holds CAP_FOWNER, which acts only over owners that namespace maps: in a
// shared folder with the sticky bit, both of users it does not map, it
// renames its own file but not another user's, and that file keeps its one
// name with and without the no-replace rename. The folders are made
// outside; a second run of this test renames inside the namespace.
TEST(StickyFolderTest, UnmappedUsersFileKeepsItsOneNameInAUserNamespace)
{
    constexpr const char* kInNamespace = "VX_TEST_ROOT_MAPPED_ALONE";
    constexpr const char* kFolderVariable = "VX_TEST_STICKY_FOLDERS";
    const char* const pszWays[] = { "no-replace", "link" };
    if (!InOwnNamespaceRun(kInNamespace)) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of users the namespace does not map are made as root";
        char szFolder[] = "/tmp/vxstickynsXXXXXX";
        ASSERT_NE(::mkdtemp(szFolder), nullptr);
        const fs::path root = szFolder;
        constexpr uid_t kFolderOwner = 65532;
        constexpr uid_t kOtherUser = 65533;
        for (const char* pszWay : pszWays) {
            const fs::path dir = root / pszWay;
            fs::create_directory(dir);
            ASSERT_EQ(::chown(dir.c_str(), kFolderOwner, kFolderOwner), 0);
            ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
            WriteFile(dir / "theirs.jpg", "t");
            WriteFile(dir / "mine.jpg", "m");
            ASSERT_EQ(::chmod((dir / "theirs.jpg").c_str(), 0666), 0);
            ASSERT_EQ(::chown((dir / "theirs.jpg").c_str(), kOtherUser, kOtherUser), 0);
        }
        ::setenv(kFolderVariable, szFolder, 1);
        RunCurrentTestInOwnNamespaceAsItself(kInNamespace, "--user --map-root-user", root.string() + ".txt");
        ::unsetenv(kFolderVariable);
        fs::remove(root.string() + ".txt");
        fs::remove_all(root);
        return;
    }
    const char* pszFolder = std::getenv(kFolderVariable);
    ASSERT_NE(pszFolder, nullptr);
    const std::string strRefused = "Cannot rename \"theirs.jpg\" to \"renamed.jpg\": " + FormatSystemError(EPERM) + ".";
    for (const char* pszWay : pszWays) {
        SCOPED_TRACE(pszWay);
        const CRenameWay way(pszWay == pszWays[0]);
        const fs::path dir = fs::path(pszFolder) / pszWay;
        const SRenameOutcome theirs = RenameInFolder((dir / "theirs.jpg").string(), "renamed.jpg");
        const SRenameOutcome mine = RenameInFolder((dir / "mine.jpg").string(), "mine (2).jpg");
        EXPECT_EQ(theirs.result, ERenameResult::SystemError);
        EXPECT_EQ(theirs.nError, EPERM);
        EXPECT_EQ(RenameFailureText((dir / "theirs.jpg").string(), "renamed.jpg", theirs).toStdString(), strRefused);
        EXPECT_EQ(mine.result, ERenameResult::Renamed);
        EXPECT_EQ(FolderContents(dir),
            (std::map<std::string, std::string> { { "mine (2).jpg", "m" }, { "theirs.jpg", "t" } }));
    }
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

// The trash record of names that are no plain text: its path percent-decodes
// to the file's own bytes (a byte that is no UTF-8, a line feed, a percent
// sign), so that a restore puts each file back under its name; the record
// is the only entry left beside it in the trash's records.
TEST_F(FileOpsTest, TheTrashRecordNamesTheFilesOwnBytes)
{
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    const std::string strTag = std::to_string(::getpid());
    for (const std::string& strName :
        { "caf\xE9 " + strTag + ".jpg", "line\nfeed " + strTag + ".jpg", "100% " + strTag + " \xC3\xA9.tif" }) {
        SCOPED_TRACE(QByteArray::fromStdString(strName).toPercentEncoding().toStdString());
        fs::create_directories(m_dir / "\xC9t\xE9");
        const fs::path path = m_dir / "\xC9t\xE9" / strName;
        WriteFile(path, "kept");
        ASSERT_TRUE(MoveToTrash({ path.string() }).empty());
        EXPECT_EQ(ReadFile(trash / "files" / strName), "kept");
        const std::string strInfo = ReadFile(trash / "info" / (strName + ".trashinfo"));
        const size_t nPath = strInfo.find("\nPath=");
        ASSERT_NE(nPath, std::string::npos) << strInfo;
        const std::string strEncoded = strInfo.substr(nPath + 6, strInfo.find('\n', nPath + 6) - nPath - 6);
        EXPECT_EQ(strEncoded.find_first_of(" \n\x80\xC3\xE9"), std::string::npos) << "encoded: " << strEncoded;
        EXPECT_EQ(QByteArray::fromPercentEncoding(QByteArray::fromStdString(strEncoded)).toStdString(), path.string());
        for (const auto& entry : fs::directory_iterator(trash / "info"))
            EXPECT_EQ(entry.path().filename().string().rfind('.', 0), std::string::npos)
                << "no temporary left: " << entry.path().filename().string();
        fs::remove(trash / "files" / strName);
        fs::remove(trash / "info" / (strName + ".trashinfo"));
    }
}
