// The edits of a project's rows: merging, grouping by size, splitting,
// moving, removing and inserting rows, and choosing the paths to add.
// Rows are written as text: "r0 [a b] c" is a single r0, a group of a and b
// and a single c (each name a path "/p/<name>").
#include "thumbs/GroupListOps.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

namespace {

// Makes a group item with no members that stands for the one file "/p/<name>"; Show prints such a
// row bare, because HasMembers is false for it.
std::unique_ptr<CThumbItemGroup> Single(const std::string& strName)
{
    auto pItem = std::make_unique<CThumbItemGroup>();
    pItem->SetFile("/p/" + strName, std::string(), nullptr);
    return pItem;
}

// Reads the row text word by word: a word starting with '[' opens a new group, every word while a
// group is open is added to it, and a word ending with ']' finishes the group and pushes it as one
// row. For "[a b] c", "[a" opens and adds a, "b]" adds b and closes, and "c" becomes a single row.
GroupRows Parse(const std::string& strRows)
{
    GroupRows rows;
    std::istringstream in(strRows);
    std::string strWord;
    std::unique_ptr<CThumbItemGroup> pGroup;
    while (in >> strWord) {
        const bool bOpen = strWord.front() == '[';
        const bool bClose = strWord.back() == ']';
        // Strips the brackets from the name: "[a" keeps one character from index 1, "b]" drops its
        // last one, and "[a]" loses both, making a group of one.
        const std::string strName = strWord.substr(bOpen ? 1 : 0, strWord.size() - (bOpen ? 1 : 0) - (bClose ? 1 : 0));
        if (bOpen)
            pGroup = std::make_unique<CThumbItemGroup>();
        if (pGroup) {
            pGroup->AddMember(Single(strName));
            if (bClose) {
                pGroup->UpdateGroupInfo();
                // Moving the group out leaves pGroup null, so the words after it are single rows
                // until the next '['.
                rows.push_back(std::move(pGroup));
            }
        } else {
            rows.push_back(Single(strName));
        }
    }
    return rows;
}

// Turns rows back into the text Parse reads, cutting the three characters of "/p/" from each path
// and bracketing rows that have members, so a whole edit can be checked against one string.
std::string Show(const GroupRows& rows)
{
    std::string strText;
    for (const auto& pRow : rows) {
        if (!strText.empty())
            strText += ' ';
        std::string strNames;
        for (const auto& strPath : pRow->GetFilePaths())
            strNames += (strNames.empty() ? "" : " ") + strPath.substr(3);
        strText += pRow->HasMembers() ? "[" + strNames + "]" : strNames;
    }
    return strText;
}

// Every edit that makes a row is given this factory; the rows it makes are the ones the check at
// the end of the loop expects to find in edit.created.
GroupFactory Factory()
{
    return [] { return std::make_unique<CThumbItemGroup>(); };
}

} // namespace

TEST(GroupListOpsTest, EditsOfTheRows)
{
    enum class Op { Merge, Auto, Split, Move, Remove };
    struct SCase {
        const char* pszName;
        std::string strRows;
        Op op;
        // Row indexes in any order: the first case gives 7, 2, 5 and the merged group still lands
        // where row 2 was.
        std::vector<int> selected;
        // The group size for Auto and the row to drop before for Move; the other edits ignore it.
        int nArg;
        std::string strExpected;
        std::vector<int> expectedSelection;
        // How many row objects the edit must report in edit.removed.
        size_t nRemoved;
    } cases[] = {
        { "merge rows 2, 5 and 7", "r0 r1 r2 r3 r4 r5 r6 r7 r8", Op::Merge, { 7, 2, 5 }, 0,
            "r0 r1 [r2 r5 r7] r3 r4 r6 r8", {}, 0 },
        { "merge a group of two and a single", "[a b] c d", Op::Merge, { 0, 1 }, 0, "[a b c] d", {}, 1 },
        { "merge one row changes nothing", "a b c", Op::Merge, { 1 }, 0, "a b c", { 1 }, 0 },
        { "group seven by three", "r0 r1 r2 r3 r4 r5 r6", Op::Auto, {}, 3, "[r0 r1 r2] [r3 r4 r5] r6", {}, 0 },
        { "group eight by three", "r0 r1 r2 r3 r4 r5 r6 r7", Op::Auto, {}, 3, "[r0 r1 r2] [r3 r4 r5] [r6 r7]", {}, 0 },
        { "grouping takes groups apart", "[a b] c d e", Op::Auto, {}, 2, "[a b c] [d e]", {}, 1 },
        { "split a group of three at row 4", "r0 r1 r2 r3 [a b c] r5", Op::Split, { 4 }, 0, "r0 r1 r2 r3 a b c r5", {},
            1 },
        { "split a single only deselects", "a b c", Op::Split, { 1 }, 0, "a b c", {}, 0 },
        { "drag rows 0 and 1 to row 4", "r0 r1 r2 r3 r4 r5", Op::Move, { 0, 1 }, 4, "r2 r3 r0 r1 r4 r5", { 2, 3 }, 0 },
        { "drag rows 1 and 4 to row 0", "r0 r1 r2 r3 r4", Op::Move, { 4, 1 }, 0, "r1 r4 r0 r2 r3", { 0, 1 }, 0 },
        { "drag a row past the end", "r0 r1 r2", Op::Move, { 0 }, 99, "r1 r2 r0", { 2 }, 0 },
        { "remove rows 3 and 5", "r0 r1 r2 r3 r4 r5 r6", Op::Remove, { 3, 5 }, 0, "r0 r1 r2 r4 r6", {}, 2 },
    };
    for (const auto& c : cases) {
        // Fresh rows for each case, with their addresses kept so that rows surviving the edit can
        // be told from new ones.
        GroupRows rows = Parse(c.strRows);
        std::set<const CThumbItemGroup*> before;
        for (const auto& p : rows)
            before.insert(p.get());
        SGroupEdit edit;
        switch (c.op) {
        case Op::Merge:
            edit = MergeSelectedRows(rows, c.selected, Factory());
            // When a merge changes nothing, the selection passed in is kept, which is why merging
            // the single row 1 expects { 1 }.
            if (!edit.bChanged)
                edit.selected = c.selected;
            break;
        case Op::Auto:
            // Grouping by 3 leaves a lone last row single (seven rows end in r6) but groups two
            // leftovers ([r6 r7]); an existing group counts as one row, so "[a b] c d e" by 2
            // pairs [a b] with c, flattens them into [a b c] and reports the old group as removed.
            edit = GroupRowsBySize(rows, c.nArg, Factory());
            break;
        case Op::Split:
            // Splitting puts a group's members in its place as rows and reports the group as
            // removed; a selected single changes nothing and leaves no selection.
            edit = SplitSelectedRows(rows, c.selected, Factory());
            break;
        case Op::Move:
            // Moved rows keep their row order whatever the selection order ({ 4, 1 } gives r1 r4)
            // and go before the row at nArg; a target past the end puts them last, and the new
            // selection is where they landed, e.g. rows 0 and 1 dropped at 4 end as 2 and 3.
            edit = MoveSelectedRows(rows, c.selected, c.nArg);
            break;
        case Op::Remove:
            edit = RemoveSelectedRows(rows, c.selected);
            break;
        }
        EXPECT_EQ(Show(rows), c.strExpected) << c.pszName;
        EXPECT_EQ(edit.selected, c.expectedSelection) << c.pszName;
        EXPECT_EQ(edit.removed.size(), c.nRemoved) << c.pszName;
        // Items that were rows and are rows still are the same objects;
        // every new row is listed as created.
        for (const auto& p : rows)
            EXPECT_TRUE(before.count(p.get()) == 1
                || std::find(edit.created.begin(), edit.created.end(), p.get()) != edit.created.end())
                << c.pszName;
    }
}

// A member that is already a group stays the same object when its group is split, while a bare
// CThumbItemFile member is wrapped in a new row made by the factory passed in, here a CRow,
// keeping its path.
TEST(GroupListOpsTest, SplitMembersBecomeRowsOfTheRowClass)
{
    struct CRow : CThumbItemGroup { };
    GroupRows rows;
    auto pGroup = std::make_unique<CRow>();
    auto pKept = std::make_unique<CRow>();
    pKept->SetFile("/p/kept", std::string(), nullptr);
    // Taken before the move so the test can check that the same object comes back as row 0.
    CThumbItemGroup* pKeptRaw = pKept.get();
    pGroup->AddMember(std::move(pKept));
    auto pFile = std::make_unique<CThumbItemFile>();
    pFile->SetFile("/p/file", std::string(), nullptr);
    pGroup->AddMember(std::move(pFile));
    rows.push_back(std::move(pGroup));
    SplitSelectedRows(rows, { 0 }, [] { return std::make_unique<CRow>(); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get(), pKeptRaw);
    EXPECT_EQ(typeid(*rows[1]), typeid(CRow));
    EXPECT_EQ(rows[1]->GetPath(), "/p/file");
}

TEST(GroupListOpsTest, MergeAndSplitAreOfferedAsTheRowsAllow)
{
    // These four cases fit a rule where a nonzero second count must be at least 2 and, when the
    // second is 0, the first must be at least 2.
    EXPECT_TRUE(CanMergeRows(5, 2));
    EXPECT_FALSE(CanMergeRows(5, 1));
    EXPECT_TRUE(CanMergeRows(2, 0));
    EXPECT_FALSE(CanMergeRows(1, 0));
    GroupRows rows = Parse("a [b c] d");
    // Splitting is offered when a selected row is a group ([b c] is row 1); a selection of singles
    // only, or an index past the rows, offers nothing.
    EXPECT_TRUE(CanSplitRows(rows, { 0, 1 }));
    EXPECT_FALSE(CanSplitRows(rows, { 0, 2 }));
    EXPECT_FALSE(CanSplitRows(rows, { 7 }));
}

TEST(GroupListOpsTest, PathsToAdd)
{
    // isFile decides what is a file: only these three paths are, so "/p" and "/p/missing" count as
    // not files.
    const std::set<std::string> files = { "/p/a", "/p/b", "/p/c" };
    auto isFile = [&files](const std::string& s) { return files.count(s) == 1; };
    struct SCase {
        const char* pszName;
        std::vector<std::string> rows;
        std::vector<std::string> paths;
        bool bReport;
        std::vector<std::string> expected;
        int nDuplicates;
        std::vector<std::string> duplicates;
    } cases[] = {
        { "a shown path is reported and added again", { "/p/a", "/p/b" }, { "/p/a", "/p/c" }, true, { "/p/a", "/p/c" },
            1, { "/p/a" } },
        { "without the report it is skipped", { "/p/a", "/p/b" }, { "/p/a", "/p/c" }, false, { "/p/c" }, 1,
            { "/p/a" } },
        { "a path shown twice counts twice, listed once", { "/p/a", "/p/a" }, { "/p/a" }, true, { "/p/a" }, 2,
            { "/p/a" } },
        { "folders and missing files add nothing", {}, { "/p", "/p/missing" }, true, {}, 0, {} },
    };
    for (const auto& c : cases) {
        // A path already among the rows counts as a duplicate and is listed once; with bReport it
        // is still added, without it it is skipped, and a path shown in two rows counts twice.
        const SPathsToAdd result = ChoosePathsToAdd(c.rows, c.paths, c.bReport, isFile);
        EXPECT_EQ(result.paths, c.expected) << c.pszName;
        EXPECT_EQ(result.nDuplicates, c.nDuplicates) << c.pszName;
        EXPECT_EQ(result.duplicates, c.duplicates) << c.pszName;
    }
    // The text is a header with the count, an empty line, then one path per line.
    EXPECT_EQ(DuplicatesText(2, { "/p/a", "/p/b" }), "Duplicates (2)\n\n/p/a\n/p/b");
}

// What an add or a split would make of the rows, counted before the edit: a
// group counts each of its members as a file, any other row its own file;
// rows that leave (a paste over a selection) are taken off first, each once.
TEST(GroupListOpsTest, CountsOfTheRowsAfterAnAddOrASplit)
{
    // Four rows holding seven files: a, the group of three, e and the group of two.
    const GroupRows rows = Parse("a [b c d] e [f g]");
    const struct {
        const char* pszName;
        std::function<SRowCount()> count;
        uint64_t nItems;
        uint64_t nFiles;
    } cases[] = {
        { "nothing added", [&] { return CountRowsAfterAdd(rows, {}, {}); }, 4, 7 },
        { "two files added",
            [&] {
                // Two more rows of one file each: 4 + 2 items and 7 + 2 files.
                return CountRowsAfterAdd(rows, {}, { 2, 2 });
            },
            6, 9 },
        { "a group leaves, a file comes",
            [&] {
                // Row 1, the group of three, leaves (1 item, 3 files) and one file comes: 4 - 1 +
                // 1 = 4 items and 7 - 3 + 1 = 5 files.
                return CountRowsAfterAdd(rows, { 1 }, { 1, 1 });
            },
            4, 5 },
        { "repeated and missing rows leave once or not at all",
            [&] {
                // Row 3 ([f g]) leaves once though listed twice, and -1, 4 and 99 name no row and
                // are ignored: 3 items, 5 files.
                return CountRowsAfterAdd(rows, { 3, 3, -1, 4, 99 }, {});
            },
            3, 5 },
        { "split of both groups",
            [&] {
                // Each group becomes one row per member: 4 - 2 + 3 + 2 = 7 items, with the files
                // still 7.
                return CountRowsAfterSplit(rows, { 3, 1 });
            },
            7, 7 },
        { "split of single files only",
            [&] {
                return CountRowsAfterSplit(rows, { 0, 2 });
            },
            4, 7 },
        { "split of a repeated and a missing row",
            [&] {
                // Row 3 is split once and row 9 is ignored: 4 - 1 + 2 = 5 items.
                return CountRowsAfterSplit(rows, { 3, 3, 9 });
            },
            5, 7 },
        { "the items to add themselves", [] { return CountItems(Parse("[x y] z")); }, 2, 3 },
    };
    for (const auto& c : cases) {
        const SRowCount count = c.count();
        EXPECT_EQ(count.nItems, c.nItems) << c.pszName;
        EXPECT_EQ(count.nFiles, c.nFiles) << c.pszName;
    }
    // The split's count is what the split makes.
    GroupRows split = Parse("a [b c d] e [f g]");
    // Splits rows 1 and 3 for real, so CountItems of the result can be matched with the 7 and 7
    // counted ahead of the split.
    SplitSelectedRows(split, { 1, 3 }, Factory());
    EXPECT_EQ(CountItems(split).nItems, 7u);
    EXPECT_EQ(CountItems(split).nFiles, 7u);
}
