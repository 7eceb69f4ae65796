/*
 * Checks how CVelantrixCommandLineInfo turns arguments into a shell command, a file to open, an
 * image list, a project path, a hand-back path and six option flags. It also checks
 * HasRestartArgument and WriteHandBackFile. The parse cases are table-driven: each runs on a fresh
 * object and every outcome field is compared, with the flags folded into one string of 0s and 1s.
 * The hand-back tests work in a temporary folder that the fixture creates before each test and
 * removes after it, so they can count what a write leaves behind.
 */
#include "editor/app/settings/CVelantrixCommandLineInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The expected outcome of one parse. Cases without options leave strFlags at its all-zero default.
struct SExpected {
    CVelantrixCommandLineInfo::EShellCommand nShellCommand;
    std::string strFileName;
    Args images;
    std::string strProject, strHandBack;
    // Flags in the order -lr -n -ca -al -dg -pn.
    std::string strFlags = "000000";
};

// Folds the six flags into one string in the same order as strFlags; -lr and -al alone give
// "100100".
std::string Flags(const CVelantrixCommandLineInfo& info)
{
    std::string s;
    for (bool b : { info.bHandBack, info.bRawNoise, info.bRemoveCA, info.bAlign, info.bDeghost, info.bPanorama })
        s += b ? '1' : '0';
    return s;
}

TEST(CommandLine, OptionsPathsAndTheFileToOpen)
{
    using C = CVelantrixCommandLineInfo;
    // Read once so the relative-path case can expect the current folder joined with its argument.
    const std::string cwd = fs::current_path().string();
    const struct Case {
        const char* pszName;
        Args args;
        SExpected expected;
    } cases[] = {
        { "no arguments", {}, { C::FileNew, "", {}, "", "" } },
        { "a repeated neighbour is dropped, case kept", { "/A/IMG_1.TIF", "/A/IMG_1.TIF", "/A/IMG_2.TIF" },
            { C::FileOpen, "/A/IMG_1.TIF", { "/A/IMG_1.TIF", "/A/IMG_2.TIF" }, "", "" } },
        { "only neighbours are compared", { "/a/x.tif", "/a/y.tif", "/a/x.tif" },
            { C::FileOpen, "/a/x.tif", { "/a/x.tif", "/a/y.tif", "/a/x.tif" }, "", "" } },
        { "paths differing in case are different files", { "/a/x.tif", "/a/X.tif" },
            { C::FileOpen, "/a/x.tif", { "/a/x.tif", "/a/X.tif" }, "", "" } },
        { "every option", { "-lr", "-n", "-ca", "-al", "-dg", "-pn" }, { C::FileNew, "", {}, "", "", "111111" } },
        { "options are exact and case-sensitive", { "-LR", "-Lr", "--lr", "-lr ", "-N", "-alx", "--Restart" },
            { C::FileNew, "", {}, "", "" } },
        { "only -lr of these", { "-LR", "-lr" }, { C::FileNew, "", {}, "", "", "100000" } },
        { "a project in capitals is no image", { "/P/Shot.VXH" },
            { C::FileOpen, "/P/Shot.VXH", {}, "/P/Shot.VXH", "" } },
        { "a second project replaces the first", { "/p/a.vxh", "/p/b.Vxh" },
            { C::FileOpen, "/p/b.Vxh", {}, "/p/b.Vxh", "" } },
        { "a hand-back file alone opens nothing", { "/cat/edit.CBK" }, { C::FileNew, "", {}, "", "/cat/edit.CBK" } },
        { "catalogue call", { "-lr", "/cat/IMG 7.tif", "/cat/edit.cbk", "-al" },
            { C::FileOpen, "/cat/IMG 7.tif", { "/cat/IMG 7.tif" }, "", "/cat/edit.cbk", "100100" } },
        { "images win over the project as the file to open", { "/p/a.vxh", "/i/1.jpg", "/i/2.jpg" },
            { C::FileOpen, "/i/1.jpg", { "/i/1.jpg", "/i/2.jpg" }, "/p/a.vxh", "" } },
        { "a relative path is completed with the current folder", { "shots/1.tif" },
            { C::FileOpen, cwd + "/shots/1.tif", { cwd + "/shots/1.tif" }, "", "" } },
        { "a name that only looks like a switch elsewhere is a path", { "/lr" },
            { C::FileOpen, "/lr", { "/lr" }, "", "" } },
    };
    // SCOPED_TRACE puts the case name into any failure. Each case parses into a new object, so no
    // state carries over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CVelantrixCommandLineInfo info;
        info.ParseCommandLine(c.args);
        EXPECT_EQ(info.m_nShellCommand, c.expected.nShellCommand);
        EXPECT_EQ(info.m_strFileName, c.expected.strFileName);
        EXPECT_EQ(info.imagePaths, c.expected.images);
        EXPECT_EQ(info.strProjectPath, c.expected.strProject);
        EXPECT_EQ(info.strHandBackPath, c.expected.strHandBack);
        EXPECT_EQ(Flags(info), c.expected.strFlags);
    }

    // The argc/argv form skips argv[0], the program's name, so only the path lands in imagePaths.
    const char* argv[] = { "velantrix", "-dg", "/x/1.png" };
    CVelantrixCommandLineInfo info;
    info.ParseCommandLine(3, argv);
    EXPECT_EQ(info.imagePaths, Args { "/x/1.png" });
    EXPECT_TRUE(info.bDeghost);
}

// Only an argument equal to "--Restart" counts. Case matters, and the same text inside a path or
// with "=1" appended does not count.
TEST(CommandLine, RestartIsAnArgumentNotASubstring)
{
    const struct {
        Args args;
        bool bRestart;
    } cases[] = {
        { { "--Restart" }, true },
        { { "/a/1.tif", "--Restart" }, true },
        { { "/photos/--Restart/1.tif" }, false },
        { { "--restart" }, false },
        { { "--Restart=1" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasRestartArgument(c.args), c.bRestart) << ::testing::PrintToString(c.args);
}

class HandBackFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in this writable array with unique characters and creates
        // the folder, so each test gets a folder of its own.
        char tmpl[] = "/tmp/vxcbkXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_folder = tmpl;
    }
    // Removes the folder and anything a test left in it, also after a failed test.
    void TearDown() override { fs::remove_all(m_folder); }
    // Reads the whole file in binary mode, so line ends are compared exactly as written.
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path m_folder;
};

TEST_F(HandBackFile, HoldsExactlyTheSavedPathAndNothingElseIsLeft)
{
    const fs::path cbk = m_folder / "edit.cbk";
    {
        // The old content is longer and ends in CR LF, so any bytes left over after the new path
        // would show in the comparison below.
        std::ofstream(cbk) << "an older and much longer content of the hand-back file\r\n";
    }
    const std::string strSaved = "/home/anna/Bilder/Été 2026/IMG_0042_HDR.jpg";
    std::string strError;
    ASSERT_TRUE(WriteHandBackFile(cbk, strSaved, &strError)) << strError;
    EXPECT_EQ(Read(cbk), strSaved);
    // A single entry means the replacement left no temporary file beside the target.
    size_t nFiles = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_folder))
        ++nFiles;
    EXPECT_EQ(nFiles, 1u);

    // A target that does not exist yet is written too, here without an error string.
    ASSERT_TRUE(WriteHandBackFile(m_folder / "new.cbk", strSaved));
    EXPECT_EQ(Read(m_folder / "new.cbk"), strSaved);
}

// The file is replaced like every file the programs write: the mode the
// other program gave it stays.
TEST_F(HandBackFile, KeepsTheModeOfTheFileItReplaces)
{
    const fs::path cbk = m_folder / "edit.cbk";
    std::ofstream(cbk) << "old";
    // Leaves the old file with owner read and write only; that mode must survive the replacement.
    fs::permissions(cbk, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WriteHandBackFile(cbk, "/a.jpg"));
    EXPECT_EQ(Read(cbk), "/a.jpg");
    EXPECT_EQ(fs::status(cbk).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(HandBackFile, AFailureSaysWhyAndLeavesTheFolderAsItWas)
{
    std::string strError;
    // The parent folder is missing, and the error text must name the target file.
    EXPECT_FALSE(WriteHandBackFile(m_folder / "missing" / "edit.cbk", "/a.jpg", &strError));
    EXPECT_NE(strError.find("edit.cbk"), std::string::npos) << strError;

    // The target is a folder: the rename fails, the temporary file goes.
    fs::create_directory(m_folder / "taken.cbk");
    strError.clear();
    EXPECT_FALSE(WriteHandBackFile(m_folder / "taken.cbk", "/a.jpg", &strError));
    EXPECT_FALSE(strError.empty());
    // Only the folder standing in the target's place may remain, so no temporary file was left
    // behind.
    size_t nFiles = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_folder))
        ++nFiles;
    EXPECT_EQ(nFiles, 1u);
}

} // namespace
