// The browser's project file: its exact bytes, a round trip through a file,
// the versions it takes, and damaged files refused without touching the
// project that was open.
#include "browser/app/ExplorerProjectFile.h"
#include "browser/app/CExplorerDoc.h"
#include "image/core/AppServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks the project file at three levels: the bytes written into an in-memory Archive, whole
// files saved and loaded in temporary folders, and the document's open path with its error text.
// Single and Group build items, and SampleBytes gives one single row and one three-member group.
// OpenProject gives a project with a known folder, batch text and one item, which every refused
// read must leave as it was. Damaged inputs come from patching the sample at fixed offsets or
// cutting it short. Size limits are probed with minimal projects and a factory that counts the
// items it makes.
std::unique_ptr<CThumbItemGroup> Single(const std::string& strPath)
{
    auto pItem = std::make_unique<CThumbItemGroup>();
    pItem->SetFile(strPath, std::string(), nullptr);
    return pItem;
}

// Members go in before UpdateGroupInfo, so the group is finished only once all of them are in.
std::unique_ptr<CThumbItemGroup> Group(const std::vector<std::string>& members)
{
    auto pGroup = std::make_unique<CThumbItemGroup>();
    for (const auto& strMember : members)
        pGroup->AddMember(Single(strMember));
    pGroup->UpdateGroupInfo();
    return pGroup;
}

// The reader calls this factory for each item it makes; the size test swaps in one that counts.
const GroupFactory kCreate = [] { return std::make_unique<CThumbItemGroup>(); };

// Each row's paths, one list per row.
std::vector<std::vector<std::string>> PathsOf(const GroupRows& rows)
{
    std::vector<std::vector<std::string>> paths;
    for (const auto& pRow : rows)
        paths.push_back(pRow->GetFilePaths());
    return paths;
}

// The sample holds folder "/shoot" and batch "batch text", then one single and one three-member
// group; the offsets in the length test depend on these exact texts.
std::vector<uint8_t> SampleBytes()
{
    GroupRows rows;
    rows.push_back(Single("/shoot/a.jpg"));
    rows.push_back(Group({ "/shoot/b1.cr2", "/shoot/b2.cr2", "/shoot/b3.cr2" }));
    Archive ar;
    WriteExplorerProject(ar, "/shoot", "batch text", rows);
    return ar.GetBytes();
}

// A project that a failed read must leave as it was.
SExplorerProject OpenProject()
{
    SExplorerProject project;
    project.strPath = "/open";
    project.strBatch = "open batch";
    project.items.push_back(Single("/open/kept.jpg"));
    return project;
}

// The size is an ASSERT so that a wrong size stops the check before items[0] is indexed.
void ExpectUnchanged(const SExplorerProject& project)
{
    EXPECT_EQ(project.strPath, "/open");
    EXPECT_EQ(project.strBatch, "open batch");
    ASSERT_EQ(project.items.size(), 1u);
    EXPECT_EQ(project.items[0]->GetPath(), "/open/kept.jpg");
}

// Writes nValue least significant byte first, so 2 becomes 02 00 00 00, the order of the header
// bytes in the empty-project test. The caller must keep nOffset + 4 within the vector.
void PutU32(std::vector<uint8_t>& bytes, size_t nOffset, uint32_t nValue)
{
    for (int i = 0; i < 4; ++i)
        bytes[nOffset + i] = static_cast<uint8_t>(nValue >> (8 * i));
}

// An empty project has fixed bytes: 110 in all, the first 26 as listed, ten identical four-byte
// empty texts, then zeros for the ten values and the item count.
TEST(ExplorerProjectFile, AnEmptyProjectIsTheHeaderTheTextsTheValuesAndACountOfZero)
{
    Archive ar;
    WriteExplorerProject(ar, "/a/", std::string(), GroupRows());
    const std::vector<uint8_t>& bytes = ar.GetBytes();
    ASSERT_EQ(bytes.size(), 110u) << "12 header + 10 folder + 4 batch + 40 texts + 40 values + 4 count";
    const std::vector<uint8_t> head { 'V', 'X', 'E', 'X', 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFE, 0xFF, 3, '/', 0, 'a', 0,
        '/', 0, 0xFF, 0xFE, 0xFF, 0 };
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);
    // The ten texts take offsets 26 to 65, four bytes each.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 26 + 4 * i, bytes.begin() + 30 + 4 * i),
            (std::vector<uint8_t> { 0xFF, 0xFE, 0xFF, 0 }));
    // From offset 66: forty value bytes and the four-byte item count, all zero.
    EXPECT_TRUE(std::all_of(bytes.begin() + 66, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(ExplorerProjectFile, AProjectSavedToAFileReadsBackWithItsFolderBatchAndItems)
{
    char tmpl[] = "/tmp/vxprojXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const fs::path file = root / "trip.vxp";
    // An older project in its place, readable by the group only: the save
    // replaces it whole and keeps its mode.
    std::ofstream(file) << "old";
    fs::permissions(
        file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, fs::perm_options::replace);

    // The third path and the batch text hold non-ASCII characters, to check that text survives the
    // round trip.
    GroupRows rows;
    rows.push_back(Single("/shoot/a.jpg"));
    rows.push_back(Group({ "/shoot/b1.cr2", "/shoot/b2.cr2", "/shoot/b3.cr2" }));
    rows.push_back(Single("/shoot/ünïcode ✓.tif"));
    ASSERT_TRUE(SaveExplorerProject(file, "/shoot", "batch ✓", rows));
    // Masking with perms::all keeps only the mode bits for the comparison.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A single entry means the save left nothing beside the project.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "no temporary left";

    SExplorerProject project;
    ASSERT_EQ(LoadExplorerProject(file, project, kCreate), EProjectRead::Ok);
    EXPECT_EQ(project.strPath, "/shoot");
    EXPECT_EQ(project.strBatch, "batch ✓");
    // Comparing path lists checks order and membership; HasMembers checks that the group is still
    // a group and the single is still single.
    EXPECT_EQ(PathsOf(project.items), PathsOf(rows));
    EXPECT_TRUE(project.items[1]->HasMembers());
    EXPECT_FALSE(project.items[0]->HasMembers());
    fs::remove_all(root);
}

// A stored path that is gone is replaced by the file of the same name beside the project, even
// when it was stored with backslashes. A path found nowhere is kept as stored.
TEST(ExplorerProjectFile, ItemsMovedWithTheProjectAreFoundBesideIt)
{
    char tmpl[] = "/tmp/vxprojXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    std::ofstream(root / "a.jpg") << "x";
    GroupRows rows;
    rows.push_back(Single("D:\\old place\\a.jpg"));
    rows.push_back(Single("/gone/b.jpg"));
    ASSERT_TRUE(SaveExplorerProject(root / "moved.vxp", "/gone", std::string(), rows));
    SExplorerProject project;
    ASSERT_EQ(LoadExplorerProject(root / "moved.vxp", project, kCreate), EProjectRead::Ok);
    ASSERT_EQ(project.items.size(), 2u);
    EXPECT_EQ(project.items[0]->GetPath(), (root / "a.jpg").string());
    EXPECT_EQ(project.items[1]->GetPath(), "/gone/b.jpg") << "found nowhere: kept as stored";
    fs::remove_all(root);
}

// Only the project magic with version 0 or 1 is read. A refused header leaves the open project as
// it was, and an accepted one reads both sample rows.
TEST(ExplorerProjectFile, VersionsUpToOneAreReadAndOthersAreRefused)
{
    const struct {
        uint32_t nMagic;
        uint32_t nVersion;
        EProjectRead eResult;
    } cases[] = {
        { kExplorerProjectMagic, 0, EProjectRead::Ok }, { kExplorerProjectMagic, 1, EProjectRead::Ok },
        { kExplorerProjectMagic, 2, EProjectRead::BadSchema },
        { kExplorerProjectMagic, 0xFFFFFFFF, EProjectRead::BadSchema },
        { 0x58455857u, 1, EProjectRead::BadSchema }, // "WXEX"
        { 0x56584558u, 1, EProjectRead::BadSchema }, // the magic's bytes reversed
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = SampleBytes();
        // Offsets 0, 4 and 8 hold the magic, the version and the reserved word, four bytes each.
        PutU32(bytes, 0, c.nMagic);
        PutU32(bytes, 4, c.nVersion);
        PutU32(bytes, 8, 77); // the reserved value is never looked at
        SExplorerProject project = OpenProject();
        Archive ar(bytes);
        EXPECT_EQ(ReadExplorerProject(ar, project, kCreate), c.eResult) << c.nMagic << " " << c.nVersion;
        if (c.eResult == EProjectRead::Ok)
            EXPECT_EQ(project.items.size(), 2u);
        else
            ExpectUnchanged(project);
    }
}

// Every proper prefix of the sample, from empty to all but the last byte, must be refused as
// damaged, so a partial project is never accepted.
TEST(ExplorerProjectFile, EveryCutOfAProjectIsRefusedAsDamagedAndTheOpenProjectStays)
{
    const std::vector<uint8_t> bytes = SampleBytes();
    for (size_t nCut = 0; nCut < bytes.size(); ++nCut) {
        SExplorerProject project = OpenProject();
        // The Archive sees only the first nCut bytes; an nCut of 0 gives empty input.
        Archive ar(bytes.data(), nCut);
        ASSERT_EQ(ReadExplorerProject(ar, project, kCreate), EProjectRead::Damaged) << nCut;
        ExpectUnchanged(project);
    }
    // Bytes after the items are left alone, as the format's first readers did.
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0x42);
    SExplorerProject project;
    Archive ar(longer);
    EXPECT_EQ(ReadExplorerProject(ar, project, kCreate), EProjectRead::Ok);
}

TEST(ExplorerProjectFile, LengthsAndCountsThatTheFileCannotHoldAreRefused)
{
    const std::vector<uint8_t> sample = SampleBytes();
    // Offsets in the sample: folder text at 12 ("/shoot", 6 units), the
    // item count after the texts and values, then the first record's member
    // count.
    const size_t nFolder = 12;
    // 12 header bytes, then the folder of 6 units as 4 + 12 bytes and the batch of 10 units as 4 +
    // 20, then forty text bytes and forty value bytes: the count sits at 132.
    const size_t nCount = 12 + (4 + 12) + (4 + 20) + 40 + 40;
    // The count takes four bytes, so the first record's member count starts at 136.
    const size_t nFirstMembers = nCount + 4;
    // Guards the offsets: if the sample's count of 2 were not here, the patches would land
    // elsewhere.
    ASSERT_EQ(sample[nCount], 2);
    // Each case overwrites the bytes at its offset with a length or count that the rest of the
    // sample cannot satisfy.
    const struct {
        const char* name;
        size_t nOffset;
        std::vector<uint8_t> patch;
    } cases[] = {
        { "folder length 0xFE of 6 units", nFolder + 3, { 0xFE } },
        { "folder of a 32-bit length", nFolder + 3, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F } },
        { "folder of a 16-bit length", nFolder + 3, { 0xFF, 0xFD, 0xFF } },
        { "item count 2^32 - 1", nCount, { 0xFF, 0xFF, 0xFF, 0xFF } },
        { "item count 3 of 2", nCount, { 3, 0, 0, 0 } },
        { "member count 2^32 - 1", nFirstMembers, { 0xFF, 0xFF, 0xFF, 0xFF } },
        { "member count 0x10000", nFirstMembers, { 0, 0, 1, 0 } },
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = sample;
        // Keeps each patch inside the sample, since std::copy does not check bounds.
        ASSERT_LE(c.nOffset + c.patch.size(), bytes.size()) << c.name;
        std::copy(c.patch.begin(), c.patch.end(), bytes.begin() + static_cast<long>(c.nOffset));
        SExplorerProject project = OpenProject();
        Archive ar(bytes);
        EXPECT_EQ(ReadExplorerProject(ar, project, kCreate), EProjectRead::Damaged) << c.name;
        ExpectUnchanged(project);
    }
}

// A project of nItems items of nMembers members each (0: single files),
// every path one character long, as the smallest project of that size.
std::vector<uint8_t> MinimalProjectBytes(uint32_t nItems, uint32_t nMembers)
{
    Archive ar;
    // The same header the writer produces: magic, version, and a reserved word of 1, as the
    // empty-project bytes show at offset 8.
    ar << kExplorerProjectMagic << kExplorerProjectVersion << uint32_t { 1 };
    // Folder "/" and an empty batch, then the ten texts and ten values that the format carries
    // after them.
    ar << std::string("/") << std::string();
    for (int i = 0; i < 10; ++i)
        ar << std::string();
    for (int i = 0; i < 10; ++i)
        ar << uint32_t { 0 };
    ar << nItems;
    for (uint32_t i = 0; i < nItems; ++i) {
        // Each record starts with its member count. A count of 0 is a single file that still
        // carries one path, hence max(nMembers, 1) paths.
        ar << nMembers;
        for (uint32_t j = 0; j < std::max<uint32_t>(nMembers, 1); ++j)
            ar << std::string("a");
    }
    return ar.GetBytes();
}

// Projects up to the limits are read whole; one item or one file more is
// refused as damaged (saying so) before any item is made, and the open
// project stays.
TEST(ExplorerProjectFile, ProjectSizesUpToTheLimitsAreReadAndLargerOnesRefused)
{
    const struct {
        const char* name;
        uint32_t nItems;
        uint32_t nMembers;
        EProjectRead eResult;
    } cases[] = {
        { "no item", 0, 0, EProjectRead::Ok },
        { "one file", 1, 0, EProjectRead::Ok },
        { "the most items", kMaxExplorerProjectItems, 0, EProjectRead::Ok },
        { "two groups of a thousand", 2, 1000, EProjectRead::Ok },
        { "one item too many", kMaxExplorerProjectItems + 1, 0, EProjectRead::Damaged },
        { "twice the most items (the 1 MB reproducer)", 2 * kMaxExplorerProjectItems, 0, EProjectRead::Damaged },
        { "one group over the most files", 1, static_cast<uint32_t>(kMaxExplorerProjectFiles) + 1,
            EProjectRead::Damaged },
        { "ten groups over the most files", 10, static_cast<uint32_t>(kMaxExplorerProjectFiles / 10) + 1,
            EProjectRead::Damaged },
    };
    for (const auto& c : cases) {
        SExplorerProject project = OpenProject();
        size_t nMade = 0;
        // Counting the calls shows that a refused size fails before the reader makes any item.
        const GroupFactory counting = [&nMade] {
            ++nMade;
            return std::make_unique<CThumbItemGroup>();
        };
        Archive ar(MinimalProjectBytes(c.nItems, c.nMembers));
        ASSERT_EQ(ReadExplorerProject(ar, project, counting), c.eResult) << c.name;
        if (c.eResult == EProjectRead::Ok) {
            EXPECT_EQ(project.items.size(), c.nItems) << c.name;
            // One factory call per item is expected, even when each item holds a thousand members.
            EXPECT_EQ(nMade, c.nItems) << c.name;
        } else {
            EXPECT_EQ(nMade, 0u) << c.name << ": refused before any item is made";
            ExpectUnchanged(project);
        }
    }
    // The damaged text must name both limits so that the user learns why a large project was
    // refused.
    const std::string strText = ProjectReadErrorText(EProjectRead::Damaged, "big.vxp", 0);
    EXPECT_NE(strText.find("more than 100000 items"), std::string::npos) << strText;
    EXPECT_NE(strText.find("300000 files"), std::string::npos) << strText;
}

// The limits that adds, splits and saves keep: both are reached, neither is
// passed; the refusal of an add names the limits and what it would make.
TEST(ExplorerProjectFile, AProjectMayReachTheLimitsButNotPassThem)
{
    const struct {
        uint64_t nItems;
        uint64_t nFiles;
        bool bWithin;
    } cases[] = {
        { 0, 0, true },
        { kMaxExplorerProjectItems, kMaxExplorerProjectFiles, true },
        { kMaxExplorerProjectItems + 1, kMaxExplorerProjectItems + 1, false },
        { 1, kMaxExplorerProjectFiles + 1, false },
        { kMaxExplorerProjectItems + 1, kMaxExplorerProjectFiles + 1, false },
    };
    // { items, files } is the count the check takes: reaching both limits is within, one more of
    // either is not.
    for (const auto& c : cases)
        EXPECT_EQ(IsWithinProjectLimits({ c.nItems, c.nFiles }), c.bWithin) << c.nItems << " items, " << c.nFiles;
    // The text names both limits and the totals the change would make.
    EXPECT_EQ(ProjectLimitText({ 100001, 100003 }),
        "Nothing was changed: a project holds at most 100000 items and 300000 files (a group counts each of its "
        "files), and this would make 100001 items and 100003 files.");
}

// Only a regular file is read, and each refusal says which file and why,
// in the system's words where the system refused: the words the browser
// shows when it opens the path.
TEST(ExplorerProjectFile, OnlyARegularFileIsReadAndEachRefusalNamesTheFileAndWhy)
{
    char tmpl[] = "/tmp/vxprojXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_directory(root / "folder.vxp");
    // A FIFO; the case below expects it refused by its type, since opening it for reading would
    // block.
    ASSERT_EQ(::mkfifo((root / "pipe.vxp").c_str(), 0600), 0);
    std::ofstream(root / "text.vxp") << "not a project at all";
    {
        // The magic, the version and the reserved word, and then nothing.
        std::ofstream cut(root / "cut.vxp", std::ios::binary);
        // Twelve bytes and nothing after, so the header passes and the read then runs out, which
        // is reported as damage.
        const uint32_t header[] = { kExplorerProjectMagic, kExplorerProjectVersion, 1 };
        cut.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    std::ofstream(root / "locked.vxp") << "VXEX";
    // Every permission is removed, so opening fails for any user but root.
    fs::permissions(root / "locked.vxp", fs::perms::none, fs::perm_options::replace);
    // Root reads any file: the locked file is read as an ordinary user,
    // nobody (the file-system user of this thread only), whom the folder lets
    // pass.
    fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
    // Switches the thread's file-system ids only when asked and running as root, and restores them
    // when the scope ends, even if an expectation fails. The group id is set first and restored
    // last.
    struct SReadAsUser {
        explicit SReadAsUser(bool bOn)
            : m_bOn(bOn && ::geteuid() == 0)
        {
            if (m_bOn) {
                ::setfsgid(65534);
                ::setfsuid(65534);
            }
        }
        ~SReadAsUser()
        {
            if (m_bOn) {
                ::setfsuid(0);
                ::setfsgid(0);
            }
        }
        bool m_bOn;
    };
    auto file = [&root](const char* pszName) { return (root / pszName).string(); };
    // The system's words, in the user's language ("Permission denied", "Is a
    // directory" in English).
    const struct {
        const char* name;
        EProjectRead eResult;
        int nError;
        std::string strText;
    } cases[] = {
        { "missing.vxp", EProjectRead::Unreadable, ENOENT,
            "The project file \"" + file("missing.vxp") + "\" cannot be read: " + FormatSystemError(ENOENT) + "." },
        { "folder.vxp", EProjectRead::Unreadable, EISDIR,
            "The project file \"" + file("folder.vxp") + "\" cannot be read: " + FormatSystemError(EISDIR) + "." },
        // Never opened: reading it would wait for a writer.
        { "pipe.vxp", EProjectRead::Unreadable, EINVAL,
            "The project file \"" + file("pipe.vxp") + "\" cannot be read: Not a regular file." },
        { "locked.vxp", EProjectRead::Unreadable, EACCES,
            "The project file \"" + file("locked.vxp") + "\" cannot be read: " + FormatSystemError(EACCES) + "." },
        { "text.vxp", EProjectRead::BadSchema, 0,
            "The file \"" + file("text.vxp") + "\" is not a Velantrix Diravura project, or one of a newer version." },
        { "cut.vxp", EProjectRead::Damaged, 0,
            "The project file \"" + file("cut.vxp")
                + "\" is damaged: it ends early, holds sizes that do not fit, or holds more than 100000 items or "
                  "300000 files." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SExplorerProject project = OpenProject();
        int nError = -1;
        CExplorerSettings settings;
        CExplorerDoc doc(settings);
        CExplorerDoc::SOpenResult result;
        {
            // Only the locked case runs as nobody, and both the load and the document's open run
            // under that user.
            const SReadAsUser user(c.nError == EACCES);
            // nError receives the system's error number: 0 when the file itself is refused, EINVAL
            // for the pipe.
            EXPECT_EQ(LoadExplorerProject(root / c.name, project, kCreate, &nError), c.eResult);
            // The way the window opens a project, and its words.
            result = doc.OnOpenDocument(file(c.name));
        }
        EXPECT_EQ(nError, c.nError);
        ExpectUnchanged(project);
        EXPECT_EQ(result.eResult, CExplorerDoc::EOpen::Failed);
        EXPECT_EQ(result.strError, c.strText);
    }
    // Ok has no error text.
    EXPECT_TRUE(ProjectReadErrorText(EProjectRead::Ok, file("text.vxp"), 0).empty());
    fs::remove_all(root);
}

// A path is a project exactly when its last four characters are .vxp in any case: ".vxp" alone
// counts, while "vxp" and "" are too short.
TEST(ExplorerProjectFile, ProjectsAreKnownByTheirLastFourCharactersInAnyCase)
{
    const std::pair<const char*, bool> cases[] = { { "/p/trip.vxp", true }, { "/p/TRIP.VXP", true },
        { "/p/trip.Vxp", true }, { ".vxp", true }, { "/p/trip.vxh", false }, { "/p/trip.vxp.jpg", false },
        { "/p/IMG_1.JPG", false }, { "vxp", false }, { "", false } };
    for (const auto& [path, bProject] : cases)
        EXPECT_EQ(IsExplorerProjectPath(path), bProject) << path;
}

} // namespace
