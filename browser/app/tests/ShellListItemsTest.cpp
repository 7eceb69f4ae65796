// The file list's rows apart from the widget: each column's order both
// ways, the sort setting, the paths each file command takes, reading a
// folder and applying the folder watch's changes in place.
#include "browser/app/ShellListItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

SShellListItem File(const std::string& strName, uint64_t nSize, int64_t nModified, const std::string& strType)
{
    SShellListItem item;
    item.strName = strName;
    item.strPath = "/pictures/" + strName;
    item.strType = strType;
    item.nSize = nSize;
    item.nModified = nModified;
    item.bStatus = true;
    return item;
}

SShellListItem Folder(const std::string& strName, int64_t nModified)
{
    SShellListItem item = File(strName, 0, nModified, "Folder");
    item.bFolder = true;
    return item;
}

// The names of the rows in their order.
std::vector<std::string> Names(const CShellListItems& items)
{
    std::vector<std::string> names;
    for (int i = 0; i < items.RowCount(); ++i)
        names.push_back(items.Item(i).strName);
    return names;
}

TEST(ShellListCompare, EachColumnOrdersItsOwnWay)
{
    const SShellListItem img2 = File("img2.jpg", 300, 50, "JPEG image");
    const SShellListItem img10 = File("IMG10.jpg", 300, 40, "JPEG image");
    const SShellListItem raw = File("a.dng", 9000, 60, "Digital Negative");
    const SShellListItem unknown = File("notes", 10, 70, "");
    const SShellListItem sub = Folder("zeta", 10);
    const SShellListItem sub2 = Folder("alpha", 20);
    struct SCase {
        const SShellListItem* a;
        const SShellListItem* b;
        int32_t nColumn;
        int nExpected;
    };
    for (const SCase c : {
             SCase { &img2, &img10, SHELL_COLUMN_NAME, -1 }, // digits by value, case ignored
             SCase { &sub, &raw, SHELL_COLUMN_NAME, -1 }, // folders before files
             SCase { &sub2, &sub, SHELL_COLUMN_NAME, -1 },
             SCase { &img2, &raw, SHELL_COLUMN_SIZE, -1 },
             SCase { &img2, &img10, SHELL_COLUMN_SIZE, 0 }, // equal sizes are equal
             SCase { &sub, &unknown, SHELL_COLUMN_SIZE, -1 }, // a folder before the smallest file
             SCase { &raw, &sub2, SHELL_COLUMN_SIZE, 1 },
             SCase { &sub, &sub2, SHELL_COLUMN_SIZE, 0 },
             SCase { &raw, &img2, SHELL_COLUMN_TYPE, -1 },
             SCase { &img2, &img10, SHELL_COLUMN_TYPE, 0 },
             SCase { &unknown, &raw, SHELL_COLUMN_TYPE, 0 }, // an unknown type is equal to all
             SCase { &img10, &img2, SHELL_COLUMN_MODIFIED, -1 },
             SCase { &sub, &img10, SHELL_COLUMN_MODIFIED, -1 },
         }) {
        EXPECT_EQ(CompareShellItems(*c.a, *c.b, c.nColumn), c.nExpected)
            << c.a->strName << " " << c.b->strName << " column " << c.nColumn;
        EXPECT_EQ(CompareShellItems(*c.b, *c.a, c.nColumn), -c.nExpected)
            << c.b->strName << " " << c.a->strName << " column " << c.nColumn;
    }
}

TEST(ShellListSort, TheSettingGivesColumnAndDirectionAndAClickFlipsOrStartsAscending)
{
    struct SCase {
        int32_t nSetting;
        int32_t nColumn;
        bool bAscending;
    };
    for (const SCase c : { SCase { -4, SHELL_COLUMN_MODIFIED, false }, SCase { 1, SHELL_COLUMN_NAME, true },
             SCase { 2, SHELL_COLUMN_SIZE, true }, SCase { -3, SHELL_COLUMN_TYPE, false } }) {
        const SShellSort sort = ShellSortFromSetting(c.nSetting);
        EXPECT_EQ(sort.nColumn, c.nColumn) << c.nSetting;
        EXPECT_EQ(sort.bAscending, c.bAscending) << c.nSetting;
        EXPECT_EQ(ShellSortToSetting(sort), c.nSetting);
    }
    EXPECT_EQ(ShellSortFromSetting(0).nColumn, -1);
    EXPECT_EQ(ShellSortToSetting(SShellSort()), 0);
    const SShellSort flipped = ShellSortAfterClick(SShellSort { SHELL_COLUMN_SIZE, true }, SHELL_COLUMN_SIZE);
    EXPECT_EQ(ShellSortToSetting(flipped), -2);
    const SShellSort other = ShellSortAfterClick(SShellSort { SHELL_COLUMN_SIZE, false }, SHELL_COLUMN_TYPE);
    EXPECT_EQ(ShellSortToSetting(other), 3);
}

class ShellListFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxslXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_folder = tmpl;
        // Sizes, times and types all in different orders.
        Make("b.jpg", 500, 3000);
        Make("C.tif", 100, 1000);
        Make("a10.png", 900, 2000);
        Make("a9.png", 100, 4000);
        Make(".hidden", 50, 5000);
        fs::create_directory(m_folder / "zfolder");
        fs::create_directory(m_folder / "Afolder");
        SetTime("zfolder", 500);
        SetTime("Afolder", 6000);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    void Make(const std::string& strName, size_t nBytes, int64_t nTime)
    {
        std::ofstream(m_folder / strName, std::ios::binary) << std::string(nBytes, 'x');
        SetTime(strName, nTime);
    }
    void SetTime(const std::string& strName, int64_t nTime)
    {
        const utimbuf times { static_cast<time_t>(nTime), static_cast<time_t>(nTime) };
        ASSERT_EQ(::utime((m_folder / strName).c_str(), &times), 0);
    }
    std::string Path(const std::string& strName) const { return (m_folder / strName).string(); }

    fs::path m_folder;
};

TEST_F(ShellListFolder, ListsFoldersFilesAndHiddenEntriesWithTheirColumns)
{
    CShellListItems items;
    items.SetFolder(m_folder.string());
    ASSERT_EQ(items.RowCount(), 7);
    const int nRow = items.FindPath(Path("b.jpg"));
    ASSERT_GE(nRow, 0);
    const SShellListItem& jpeg = items.Item(nRow);
    EXPECT_FALSE(jpeg.bFolder);
    EXPECT_EQ(jpeg.nSize, 500u);
    EXPECT_EQ(jpeg.nModified, 3000);
    EXPECT_EQ(ShellColumnText(jpeg, SHELL_COLUMN_NAME), "b.jpg");
    EXPECT_EQ(ShellColumnText(jpeg, SHELL_COLUMN_SIZE), "500 bytes");
    EXPECT_EQ(ShellColumnText(jpeg, SHELL_COLUMN_TYPE), "JPEG image");
    EXPECT_FALSE(ShellColumnText(jpeg, SHELL_COLUMN_MODIFIED).empty());
    const SShellListItem& folder = items.Item(items.FindPath(Path("zfolder")));
    EXPECT_TRUE(folder.bFolder);
    EXPECT_EQ(ShellColumnText(folder, SHELL_COLUMN_SIZE), "") << "no size for folders";
    EXPECT_EQ(ShellColumnText(folder, SHELL_COLUMN_TYPE), "Folder");
    EXPECT_GE(items.FindPath(Path(".hidden")), 0);

    CShellListItems missing;
    missing.SetFolder(Path("gone"));
    EXPECT_EQ(missing.RowCount(), 0);
}

TEST_F(ShellListFolder, EachColumnSortsBothWays)
{
    CShellListItems items;
    items.SetFolder(m_folder.string());
    using Names_t = std::vector<std::string>;
    struct SCase {
        SShellSort sort;
        Names_t names;
    };
    const SCase cases[] = {
        { { SHELL_COLUMN_NAME, true }, { "Afolder", "zfolder", ".hidden", "a9.png", "a10.png", "b.jpg", "C.tif" } },
        { { SHELL_COLUMN_NAME, false }, { "C.tif", "b.jpg", "a10.png", "a9.png", ".hidden", "zfolder", "Afolder" } },
        // Folders first; equal sizes keep the order they had (name order).
        { { SHELL_COLUMN_SIZE, true }, { "Afolder", "zfolder", ".hidden", "a9.png", "C.tif", "b.jpg", "a10.png" } },
        { { SHELL_COLUMN_SIZE, false }, { "a10.png", "b.jpg", "a9.png", "C.tif", ".hidden", "Afolder", "zfolder" } },
        { { SHELL_COLUMN_MODIFIED, true }, { "zfolder", "C.tif", "a10.png", "b.jpg", "a9.png", ".hidden", "Afolder" } },
        { { SHELL_COLUMN_MODIFIED, false },
            { "Afolder", ".hidden", "a9.png", "b.jpg", "a10.png", "C.tif", "zfolder" } },
    };
    for (const SCase& c : cases) {
        // From name order each time, so that equal rows show the sort keeps
        // their order.
        items.Sort({ SHELL_COLUMN_NAME, true });
        std::vector<int> oldRows;
        const Names_t before = Names(items);
        items.Sort(c.sort, &oldRows);
        EXPECT_EQ(Names(items), c.names) << c.sort.nColumn << (c.sort.bAscending ? " up" : " down");
        ASSERT_EQ(oldRows.size(), before.size());
        for (size_t i = 0; i < oldRows.size(); ++i)
            EXPECT_EQ(before[static_cast<size_t>(oldRows[i])], c.names[i]);
    }
    // Type: the two PNG files are equal and keep their order between the
    // JPEG and the TIFF; the folders and the hidden file sort by their types.
    items.Sort({ SHELL_COLUMN_NAME, true });
    items.Sort({ SHELL_COLUMN_TYPE, true });
    const Names_t byType = Names(items);
    const auto at = [&](const std::string& s) { return std::find(byType.begin(), byType.end(), s) - byType.begin(); };
    EXPECT_LT(at("b.jpg"), at("a9.png"));
    EXPECT_EQ(at("a9.png") + 1, at("a10.png"));
    EXPECT_LT(at("a10.png"), at("C.tif"));
    items.Sort({ SHELL_COLUMN_TYPE, false });
    const Names_t byTypeDown = Names(items);
    EXPECT_LT(std::find(byTypeDown.begin(), byTypeDown.end(), "C.tif"),
        std::find(byTypeDown.begin(), byTypeDown.end(), "b.jpg"));
}

TEST(ShellListCommands, PathsAndStatesOfTheFileCommands)
{
    const SShellRow a { "/p/a.jpg", false, false };
    const SShellRow b { "/p/b.jpg", false, false };
    const SShellRow sub { "/p/sub", false, true };
    auto selected = [](SShellRow row) {
        row.bSelected = true;
        return row;
    };
    using Paths = std::vector<std::string>;
    // Add with nothing selected: every file, no folder.
    EXPECT_TRUE(CanAddShellRows({ a, sub, b }));
    EXPECT_EQ(ShellPathsToAdd({ a, sub, b }), (Paths { "/p/a.jpg", "/p/b.jpg" }));
    EXPECT_FALSE(CanAddShellRows({}));
    EXPECT_EQ(ShellPathsToAdd({ sub }), Paths {});
    // With a selection: the selected ones; a folder among them disables it.
    EXPECT_TRUE(CanAddShellRows({ a, sub, selected(b) }));
    EXPECT_EQ(ShellPathsToAdd({ a, sub, selected(b) }), Paths { "/p/b.jpg" });
    EXPECT_FALSE(CanAddShellRows({ selected(a), selected(sub) }));
    // A selected row without a path: nothing is sent, delete skips it.
    const SShellRow pathless { "", true, false };
    EXPECT_FALSE(CanAddShellRows({ selected(a), pathless }));
    EXPECT_EQ(ShellPathsToAdd({ selected(a), pathless }), Paths {});
    EXPECT_EQ(ShellSelectedPaths({ selected(a), pathless }), Paths {});
    EXPECT_EQ(ShellPathsToDelete({ selected(a), pathless, selected(sub) }), (Paths { "/p/a.jpg", "/p/sub" }));
    EXPECT_EQ(ShellSelectedPaths({ a, selected(sub) }), Paths { "/p/sub" });
    // Preview: one file.
    EXPECT_TRUE(CanPreviewShellRows({ selected(a), sub }));
    EXPECT_FALSE(CanPreviewShellRows({ a, selected(sub) }));
    EXPECT_FALSE(CanPreviewShellRows({ selected(a), selected(b) }));
    EXPECT_FALSE(CanPreviewShellRows({ a, b }));
}

// Records the observer calls as text.
class CRecorder : public IShellListObserver {
public:
    void BeginInsertRow(int nRow) override { log += "+" + std::to_string(nRow); }
    void EndInsertRow() override { log += "."; }
    void BeginRemoveRow(int nRow) override { log += "-" + std::to_string(nRow); }
    void EndRemoveRow() override { log += "."; }
    void RowChanged(int nRow) override { log += "~" + std::to_string(nRow); }
    std::string log;
};

TEST_F(ShellListFolder, WatchChangesApplyRowByRowAndARenameKeepsTheRow)
{
    CShellListItems items;
    items.Sort({ SHELL_COLUMN_NAME, true });
    items.SetFolder(m_folder.string());
    const int nRenamed = items.FindPath(Path("b.jpg"));
    ASSERT_EQ(nRenamed, 5);
    fs::rename(m_folder / "b.jpg", m_folder / "0-first.jpg");
    fs::remove(m_folder / "a9.png");
    Make("new.jpg", 10, 7000);
    Make("C.tif", 2222, 1000);
    CRecorder recorder;
    items.ApplyWatchActions(
        {
            { "b.jpg", "0-first.jpg", WATCH_RENAMED },
            { "a9.png", "", WATCH_REMOVED },
            { "new.jpg", "", WATCH_ADDED },
            { "C.tif", "", WATCH_MODIFIED },
            { "never-there.jpg", "", WATCH_REMOVED },
            { "vanished.jpg", "", WATCH_ADDED }, // gone again before it was read
            { "not-listed.jpg", "x.jpg", WATCH_RENAMED },
        },
        &recorder);
    // The removed row goes at the end of the batch (the rows are renumbered
    // once), so the rows before it keep their numbers until then.
    EXPECT_EQ(recorder.log, "~5+7.~6-3.");
    EXPECT_EQ(Names(items),
        (std::vector<std::string> { "Afolder", "zfolder", ".hidden", "a10.png", "0-first.jpg", "C.tif", "new.jpg" }))
        << "the renamed row stays where it was; an addition goes to the end";
    EXPECT_EQ(items.Item(4).strPath, Path("0-first.jpg"));
    EXPECT_EQ(items.Item(5).nSize, 2222u);
    EXPECT_EQ(items.Item(6).nModified, 7000);

    items.Clear();
    items.ApplyWatchActions({ { "new.jpg", "", WATCH_ADDED } });
    EXPECT_EQ(items.RowCount(), 0) << "no folder, no changes";
}

// A copy that lands under a temporary name and is renamed into place is
// seen as an addition, also when its temporary was gone before the list
// read it.
TEST_F(ShellListFolder, ANewFileRenamedIntoPlaceFromATemporaryIsAdded)
{
    CShellListItems items;
    items.Sort({ SHELL_COLUMN_NAME, true });
    items.SetFolder(m_folder.string());
    const size_t nBefore = Names(items).size();
    Make("copy.jpg", 40, 5000);
    CRecorder recorder;
    items.ApplyWatchActions(
        { { ".copy.jpg.vxsave-a1b2c3", "", WATCH_ADDED }, { ".copy.jpg.vxsave-a1b2c3", "", WATCH_MODIFIED },
            { ".copy.jpg.vxsave-a1b2c3", "copy.jpg", WATCH_RENAMED } },
        &recorder);
    ASSERT_EQ(Names(items).size(), nBefore + 1);
    EXPECT_EQ(Names(items).back(), "copy.jpg");
    EXPECT_EQ(items.Item(static_cast<int>(nBefore)).nSize, 40u);
    EXPECT_EQ(recorder.log, "+" + std::to_string(nBefore) + ".");
}

// A file replaced through a temporary (written under another name, then
// renamed over the old one, from beside or from another folder) and a
// rename onto a name that has a row: the path keeps one row, read again,
// and the same records applied a second time change nothing.
TEST_F(ShellListFolder, APathKeepsOneRowWhenItIsReplaced)
{
    using Names_t = std::vector<std::string>;
    struct SCase {
        const char* pszWhat;
        std::vector<SWatchAction> actions;
        Names_t names;
        std::string log;
    };
    const Names_t all { "Afolder", "zfolder", ".hidden", "a9.png", "a10.png", "b.jpg", "C.tif" };
    const Names_t withoutA9 { "Afolder", "zfolder", ".hidden", "a10.png", "b.jpg", "C.tif" };
    const SCase cases[] = {
        { "a temporary beside",
            { { "b.jpg.tmp", "", WATCH_ADDED }, { "b.jpg.tmp", "", WATCH_MODIFIED },
                { "b.jpg.tmp", "b.jpg", WATCH_RENAMED } },
            all, "+7.~7~5-7." },
        { "moved in from another folder", { { "b.jpg", "", WATCH_ADDED } }, all, "~5" },
        { "a rename whose two names came in two reads",
            { { "b.jpg.tmp", "", WATCH_REMOVED }, { "b.jpg", "", WATCH_ADDED } }, all, "~5" },
        // The removed row goes at the end of the batch: b.jpg is still row 5.
        { "a rename onto a name that has a row", { { "a9.png", "b.jpg", WATCH_RENAMED } }, withoutA9, "~5-3." },
        { "four replacements",
            { { "b.jpg.1", "b.jpg", WATCH_RENAMED }, { "C.tif.2", "C.tif", WATCH_RENAMED },
                { "a10.png.3", "a10.png", WATCH_RENAMED }, { "b.jpg.4", "b.jpg", WATCH_RENAMED } },
            all, "~5~6~4~5" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Make("a9.png", 100, 4000);
        Make("b.jpg", 500, 3000);
        CShellListItems items;
        items.Sort({ SHELL_COLUMN_NAME, true });
        items.SetFolder(m_folder.string());
        ASSERT_EQ(Names(items), all);
        // The folder as it is after the changes.
        Make("b.jpg", 77, 9000);
        if (c.names.size() < all.size())
            fs::remove(m_folder / "a9.png");
        if (c.log.front() == '+')
            Make("b.jpg.tmp", 1, 1);
        CRecorder recorder;
        items.ApplyWatchActions(c.actions, &recorder);
        if (c.log.front() == '+')
            fs::remove(m_folder / "b.jpg.tmp");
        EXPECT_EQ(Names(items), c.names);
        EXPECT_EQ(recorder.log, c.log);
        const int nRow = items.FindPath(Path("b.jpg"));
        ASSERT_GE(nRow, 0);
        EXPECT_EQ(items.Item(nRow).nSize, 77u) << "the row shows the file that replaced it";
        EXPECT_EQ(items.Item(nRow).nModified, 9000);
        items.ApplyWatchActions(c.actions);
        EXPECT_EQ(Names(items), c.names) << "applied twice";
    }
}

} // namespace

// The rows by name stay in step through additions, renames (also onto a
// name with a row), removals and a batch applied twice, and a batch costs
// the same number of name lookups in a folder of 50 entries as in one of
// 5,000.
TEST(ShellListIndex, TheNameIndexKeepsInStepAndAChangeCostsTheSameAtAnySize)
{
    std::vector<uint64_t> lookups;
    for (int nFiles : { 50, 5000 }) {
        SCOPED_TRACE(std::to_string(nFiles) + " files");
        char tmpl[] = "/tmp/vxslXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        const fs::path folder = tmpl;
        for (int i = 0; i < nFiles; ++i)
            std::ofstream(folder / ("p" + std::to_string(i) + ".jpg")) << "x";
        CShellListItems items;
        items.Sort({ SHELL_COLUMN_SIZE, true });
        items.SetFolder(folder.string());
        ASSERT_EQ(items.RowCount(), nFiles);
        // The folder as it is after the changes.
        std::ofstream(folder / "new1.jpg") << "new";
        fs::remove(folder / "p3.jpg");
        fs::rename(folder / "p4.jpg", folder / "r4.jpg");
        fs::rename(folder / "p5.jpg", folder / "p6.jpg");
        std::ofstream(folder / "p3.jpg") << "back";
        const std::vector<SWatchAction> actions {
            { "new1.jpg", "", WATCH_ADDED },
            { "new2.jpg", "", WATCH_ADDED }, // gone before it was read
            { "p3.jpg", "", WATCH_REMOVED },
            { "p4.jpg", "r4.jpg", WATCH_RENAMED },
            { "p5.jpg", "p6.jpg", WATCH_RENAMED }, // onto a name with a row
            { "p7.jpg", "", WATCH_MODIFIED },
            { "p3.jpg", "", WATCH_ADDED }, // back under the name just removed
            { "missing.jpg", "", WATCH_REMOVED },
        };
        const uint64_t nBefore = items.Lookups();
        items.ApplyWatchActions(actions);
        lookups.push_back(items.Lookups() - nBefore);
        auto inStep = [&] {
            std::vector<std::string> names;
            for (int nRow = 0; nRow < items.RowCount(); ++nRow) {
                const SShellListItem& item = items.Item(nRow);
                if (items.RowOfName(item.strName) != nRow || items.FindPath(item.strPath) != nRow)
                    return false;
                names.push_back(item.strName);
            }
            std::sort(names.begin(), names.end());
            return std::adjacent_find(names.begin(), names.end()) == names.end();
        };
        EXPECT_EQ(items.RowCount(), nFiles); // +new1 -p3 -p4 +r4 -p5 +p3
        EXPECT_TRUE(inStep());
        EXPECT_EQ(items.RowOfName("p4.jpg"), -1);
        EXPECT_EQ(items.RowOfName("p5.jpg"), -1);
        EXPECT_EQ(items.Item(items.RowOfName("p3.jpg")).nSize, 4u) << "the row shows the file there now";
        EXPECT_EQ(items.Item(items.RowCount() - 1).strName, "p3.jpg");
        items.ApplyWatchActions(actions);
        EXPECT_EQ(items.RowCount(), nFiles) << "applied twice";
        EXPECT_TRUE(inStep());
        fs::remove_all(folder);
    }
    EXPECT_EQ(lookups[0], lookups[1]) << "a change costs the same whatever the folder's size";
}

// Each column's sort, both ways, orders the rows as the comparison of two
// rows does (names with runs of digits, cases, letters outside ASCII,
// folders, unknown types).
TEST(ShellListSort, SortingByKeysOrdersAsTheComparisonDoes)
{
    const char* const names[] = { "img10.jpg", "IMG9.jpg", "img009.jpg", "Émile.png", "émile.png", "a", "A", "b2c10",
        "b2c9", "zeta", "Ωmega.tif", "photo 1.raw", "photo 01.raw", "x\xe9y.jpg", "" };
    const char* const types[] = { "JPEG image", "jpeg image", "", "PNG image", "Folder", "TIFF image" };
    std::vector<SShellListItem> all;
    for (size_t i = 0; i < std::size(names); ++i) {
        if (names[i][0] == '\0')
            continue;
        SShellListItem item = File(names[i], (i * 7) % 5, static_cast<int64_t>((i * 3) % 4), types[i % 6]);
        item.bFolder = i % 5 == 0;
        all.push_back(item);
    }
    for (int32_t nColumn = 0; nColumn < SHELL_COLUMN_COUNT; ++nColumn) {
        for (bool bAscending : { true, false }) {
            SCOPED_TRACE("column " + std::to_string(nColumn) + (bAscending ? " up" : " down"));
            std::vector<SShellListItem> expected = all;
            std::stable_sort(expected.begin(), expected.end(), [&](const SShellListItem& a, const SShellListItem& b) {
                const int n = CompareShellItems(a, b, nColumn);
                return bAscending ? n < 0 : n > 0;
            });
            std::vector<std::unique_ptr<SShellListItem>> rows;
            for (const SShellListItem& item : all)
                rows.push_back(std::make_unique<SShellListItem>(item));
            CShellListItems items;
            items.Sort({ nColumn, bAscending });
            items.SetRows("/pictures", std::move(rows), SShellSort());
            ASSERT_EQ(items.RowCount(), static_cast<int>(expected.size()));
            for (int nRow = 0; nRow < items.RowCount(); ++nRow)
                EXPECT_EQ(items.Item(nRow).strName, expected[static_cast<size_t>(nRow)].strName) << "row " << nRow;
        }
    }
}
