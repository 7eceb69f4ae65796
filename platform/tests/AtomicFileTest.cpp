// The shared file writer: a file is replaced whole or not at all, keeps its
// mode, is never written through a link, and a killed save's temporary goes
// with the next save of the same file.

#include "platform/AtomicFile.h"
#include "platform/tests/FileSizeLimit.h"
#include "platform/tests/SaveWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace save_test;

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string strTemplate = (fs::temp_directory_path() / "vx-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_root = strTemplate;
        m_dir = m_root / "folder";
        fs::create_directory(m_dir);
        // Outside the folder: what a planted link points at.
        m_bait = m_root / "bait.txt";
        WriteText(m_bait, "not yours");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    static void WriteText(const fs::path& path, const std::string& strText)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << strText;
    }
    static mode_t ModeOf(const fs::path& path)
    {
        struct stat st { };
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    static bool Save(const fs::path& path, const std::string& strText)
    {
        return WriteFileAtomically(path, strText.data(), strText.size());
    }

    fs::path m_root, m_dir, m_bait;
};

// Sets the umask for one scope.
class CScopedUmask {
public:
    explicit CScopedUmask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~CScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST_F(AtomicFile, ReplacesTheFileWholeWithItsModeAndLeavesNoTemporary)
{
    struct {
        const char* pszName;
        int nOldMode; // -1: no file before
        mode_t umask;
        mode_t expected;
    } cases[] = {
        { "new file, umask 022", -1, 022, 0644 },
        { "new file, umask 077", -1, 077, 0600 },
        { "new file, umask 002", -1, 002, 0664 },
        { "private file stays private", 0600, 022, 0600 },
        { "group-readable file", 0640, 077, 0640 },
        { "executable file", 0755, 077, 0755 },
        { "read-only file", 0444, 022, 0444 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path target = m_dir / "file.bin";
        fs::remove(target);
        if (c.nOldMode >= 0) {
            WriteText(target, "an older and much longer content");
            fs::permissions(target, static_cast<fs::perms>(c.nOldMode));
        }
        CScopedUmask mask(c.umask);
        CCreatedNames created(m_dir);
        ASSERT_TRUE(created.IsWatching()) << created.GetError();
        ASSERT_TRUE(Save(target, "new")) << std::strerror(errno);
        EXPECT_EQ(ReadText(target), "new");
        EXPECT_EQ(ModeOf(target), c.expected);
        EXPECT_TRUE(OnlySaveTemporaries(created.Take(), "file.bin"));
        EXPECT_EQ(FolderNames(m_dir), std::vector<std::string> { "file.bin" });
    }
}

// A link at the target is replaced by the file, never written through; the
// writer makes no name but its own fresh temporary.
TEST_F(AtomicFile, PlantedLinksAreNeverFollowed)
{
    const fs::path target = m_dir / "project.vxh";
    fs::create_symlink(m_bait, target);
    CCreatedNames created(m_dir);
    ASSERT_TRUE(created.IsWatching()) << created.GetError();
    ASSERT_TRUE(Save(target, "saved"));
    EXPECT_EQ(ReadText(m_bait), "not yours");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadText(target), "saved");
    EXPECT_TRUE(OnlySaveTemporaries(created.Take(), "project.vxh"));
}

TEST_F(AtomicFile, LeftoverTemporariesOfKilledSavesGoWithTheNextSave)
{
    const fs::path target = m_dir / "a.tif";
    WriteText(target, "old");
    // A save of the same file that runs meanwhile keeps its own.
    CAtomicFile running;
    ASSERT_TRUE(running.Open(target));
    ASSERT_TRUE(running.Write("second", 6));
    const std::string strRunning = running.GetTempPath().filename().string();

    // A save killed half way: its temporary stays behind.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CAtomicFile killed;
        if (killed.Open(target) && killed.Write("half", 4))
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(nStatus));
    std::string strLeftover;
    for (const std::string& strName : FolderNames(m_dir))
        if (strName != "a.tif" && strName != strRunning)
            strLeftover = strName;
    ASSERT_TRUE(IsSaveTemporary(strLeftover, "a.tif")) << strLeftover;
    EXPECT_EQ(ReadText(target), "old");

    // Names that only look alike, and things that are no file of this user.
    const std::vector<std::string> kept = { ".a.tif.vxsave-abcde", ".a.tif.vxsave-abcdefg", ".b.tif.vxsave-abcdef",
        "a.tif.vxsave-abcdef", ".a.tif.vxsave-abc_ef", ".a.tif.vxsave-linked", ".a.tif.vxsave-folder" };
    for (size_t i = 0; i < 5; ++i)
        WriteText(m_dir / kept[i], "keep");
    fs::create_symlink(m_bait, m_dir / kept[5]);
    fs::create_directory(m_dir / kept[6]);
    std::vector<std::string> expected = kept;
    if (::geteuid() == 0) {
        // Another user's file of the very pattern is not ours to remove.
        const std::string strForeign = ".a.tif.vxsave-othEr1";
        WriteText(m_dir / strForeign, "theirs");
        ASSERT_EQ(::chown((m_dir / strForeign).c_str(), 4242, 4242), 0);
        expected.push_back(strForeign);
    }

    ASSERT_TRUE(Save(target, "new"));
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_FALSE(fs::exists(m_dir / strLeftover));
    EXPECT_TRUE(fs::exists(m_dir / strRunning));
    EXPECT_EQ(ReadText(m_bait), "not yours");
    ASSERT_TRUE(running.Commit());
    EXPECT_EQ(ReadText(target), "second");

    expected.push_back("a.tif");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(m_dir), expected);
}

// Saves of one file from several threads at once: none removes another's
// temporary, each one succeeds, and the file is always one of them whole.
TEST_F(AtomicFile, ConcurrentSavesOfOneFileAllSucceed)
{
    const fs::path target = m_dir / "shared.vxh";
    constexpr int kThreads = 4;
    constexpr int kSaves = 12;
    std::vector<std::string> texts;
    for (int t = 0; t < kThreads; ++t)
        texts.push_back(std::string(1000 + 100 * t, static_cast<char>('a' + t)));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSaves; ++i)
                if (!Save(target, texts[static_cast<size_t>(t)]))
                    ++failures[static_cast<size_t>(t)];
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    const std::string strLast = ReadText(target);
    EXPECT_NE(std::find(texts.begin(), texts.end(), strLast), texts.end());
    EXPECT_EQ(FolderNames(m_dir), std::vector<std::string> { "shared.vxh" });
}

TEST_F(AtomicFile, AFailedSaveLeavesTheOldFileAsItWas)
{
    const fs::path target = m_dir / "keep.vxh";
    WriteText(target, "the old project");
    fs::permissions(target, static_cast<fs::perms>(0600));

    // The disk takes no more than 100 bytes.
    {
        CScopedFileSizeLimit limit(100);
        errno = 0;
        EXPECT_FALSE(Save(target, std::string(4096, 'x')));
        EXPECT_EQ(errno, EFBIG);
    }
    // Given up before the commit.
    {
        CAtomicFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("half", 4));
    }
    EXPECT_EQ(ReadText(target), "the old project");
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(FolderNames(m_dir), std::vector<std::string> { "keep.vxh" });

    // No folder; a folder in the target's place; no name at all.
    errno = 0;
    EXPECT_FALSE(Save(m_dir / "missing" / "a.vxh", "x"));
    EXPECT_EQ(errno, ENOENT);
    fs::create_directory(m_dir / "taken.vxh");
    fs::create_directory(m_dir / "taken.vxh" / "inside");
    EXPECT_FALSE(Save(m_dir / "taken.vxh", "x"));
    EXPECT_TRUE(fs::is_directory(m_dir / "taken.vxh" / "inside"));
    EXPECT_FALSE(Save(m_dir / "", "x"));
    EXPECT_EQ(FolderNames(m_dir), (std::vector<std::string> { "keep.vxh", "taken.vxh" }));
}

TEST_F(AtomicFile, ACopyReplacesTheTargetOnlyWhenTheSourceIsAFile)
{
    const fs::path source = m_root / "source.jpg";
    WriteText(source, std::string(300000, 's')); // more than one read
    const fs::path target = m_dir / "target.jpg";
    WriteText(target, "old");
    fs::permissions(target, static_cast<fs::perms>(0640));
    ASSERT_TRUE(CopyFileAtomically(source, target));
    EXPECT_EQ(ReadText(target), ReadText(source));
    EXPECT_EQ(ModeOf(target), 0640u);

    WriteText(target, "old");
    errno = 0;
    EXPECT_FALSE(CopyFileAtomically(m_root, target));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(CopyFileAtomically(m_root / "missing.jpg", target));
    EXPECT_EQ(ReadText(target), "old");
    EXPECT_EQ(FolderNames(m_dir), std::vector<std::string> { "target.jpg" });
}

// A folder is made whole: it shows up with what the fill put in it, from a
// hidden temporary beside it, or not at all; an existing folder, or one
// another made while this one filled, keeps its content.
TEST_F(AtomicFile, AFolderIsMadeWholeOnlyWhenItsNameIsFree)
{
    const fs::path folder = m_dir / "01";
    enum EBefore { kNothing, kFolder, kFile, kMadeMeanwhile, kEmptiedMeanwhile, kNoParent };
    const struct {
        const char* pszCase;
        EBefore before;
        mode_t umask;
        EFolderMade expected;
        int nError;
        std::vector<std::string> content; // what the folder holds afterwards
        mode_t mode;
    } cases[] = {
        { "a new folder, umask 022", kNothing, 022, EFolderMade::Made, 0, { "filled.cube" }, 0755 },
        { "a new folder, umask 077", kNothing, 077, EFolderMade::Made, 0, { "filled.cube" }, 0700 },
        { "a folder the user emptied", kFolder, 022, EFolderMade::Existed, 0, {}, 0750 },
        { "another made it while this one filled", kMadeMeanwhile, 022, EFolderMade::Existed, 0, { "theirs.cube" },
            0750 },
        // Made and emptied by the user meanwhile: never filled again.
        { "another made it empty while this one filled", kEmptiedMeanwhile, 022, EFolderMade::Existed, 0, {}, 0750 },
        { "a file of that name", kFile, 022, EFolderMade::Failed, ENOTDIR, {}, 0 },
        { "no parent folder", kNoParent, 022, EFolderMade::Failed, ENOENT, {}, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        fs::remove_all(m_dir);
        if (c.before != kNoParent)
            fs::create_directory(m_dir);
        if (c.before == kFolder) {
            fs::create_directory(folder);
            fs::permissions(folder, static_cast<fs::perms>(0750));
        }
        if (c.before == kFile)
            WriteText(folder, "a file");
        CScopedUmask mask(c.umask);
        int nFills = 0;
        errno = 0;
        const EFolderMade made = CreateFolderAtomically(folder, [&](const fs::path& temp) {
            ++nFills;
            EXPECT_EQ(temp.parent_path(), m_dir) << "made beside the folder";
            EXPECT_EQ(temp.filename().string().rfind(".01.", 0), 0u) << "hidden: " << temp;
            EXPECT_FALSE(fs::exists(folder)) << "the folder is not there while it fills";
            WriteText(temp / "filled.cube", "LUT_3D_SIZE 2\n");
            if (c.before == kMadeMeanwhile || c.before == kEmptiedMeanwhile) {
                fs::create_directory(folder);
                fs::permissions(folder, static_cast<fs::perms>(0750));
                if (c.before == kMadeMeanwhile)
                    WriteText(folder / "theirs.cube", "theirs");
            }
        });
        EXPECT_EQ(made, c.expected);
        if (c.nError != 0) {
            EXPECT_EQ(errno, c.nError);
        }
        EXPECT_EQ(nFills, c.before == kNothing || c.before == kMadeMeanwhile || c.before == kEmptiedMeanwhile ? 1 : 0)
            << "only a free name is filled";
        if (c.before == kNoParent || c.before == kFile) {
            EXPECT_FALSE(fs::is_directory(folder));
            continue;
        }
        EXPECT_EQ(FolderNames(m_dir), std::vector<std::string> { "01" }) << "no temporary is left";
        EXPECT_EQ(FolderNames(folder), c.content);
        EXPECT_EQ(ModeOf(folder), c.mode);
    }
}

// Threads that make the same folder at once: one makes it, the others find
// it, and it holds exactly what that one put in it.
TEST_F(AtomicFile, OfFoldersMadeAtOnceOneWinsWhole)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 20;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        const fs::path folder = m_dir / ("0" + std::to_string(nRound));
        std::vector<EFolderMade> results(kThreads, EFolderMade::Failed);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                results[static_cast<size_t>(t)] = CreateFolderAtomically(folder, [t](const fs::path& temp) {
                    for (int i = 0; i < 3; ++i)
                        WriteText(temp / ("t" + std::to_string(t) + "-" + std::to_string(i)), "x");
                });
            });
        for (std::thread& thread : threads)
            thread.join();
        const auto nMade = std::count(results.begin(), results.end(), EFolderMade::Made);
        const auto nExisted = std::count(results.begin(), results.end(), EFolderMade::Existed);
        ASSERT_EQ(nMade, 1) << "round " << nRound;
        EXPECT_EQ(nExisted, kThreads - 1);
        const size_t nWinner
            = static_cast<size_t>(std::find(results.begin(), results.end(), EFolderMade::Made) - results.begin());
        const std::string strWinner = "t" + std::to_string(nWinner) + "-";
        EXPECT_EQ(
            FolderNames(folder), (std::vector<std::string> { strWinner + "0", strWinner + "1", strWinner + "2" }));
    }
    std::vector<std::string> expected;
    for (int nRound = 0; nRound < kRounds; ++nRound)
        expected.push_back("0" + std::to_string(nRound));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(m_dir), expected) << "no temporary is left";
}

TEST(AtomicFileNames, TemporaryNamesFitTheFileSystemsLimit)
{
    EXPECT_EQ(CAtomicFile::TempPrefix("a.tif"), ".a.tif.vxsave-");
    // A name of 251 bytes is cut to at most 240, never inside a character:
    // here the 240th byte begins one, so 239 are kept.
    std::string strLong = "x";
    for (int i = 0; i < 125; ++i)
        strLong += "\xC3\xA9";
    const std::string strPrefix = CAtomicFile::TempPrefix(strLong);
    EXPECT_LE(strPrefix.size() + 6, 255u);
    EXPECT_EQ(strPrefix, "." + strLong.substr(0, 239) + ".vxsave-");
}

} // namespace
