// Handing project rows and files to the editor: which rows each kind takes,
// the list they make, and the send against a peer that listens where the
// editor does and answers as the test tells it.
#include "browser/app/EditorHandOff.h"
#include "browser/app/CExplorerApp.h"
#include "browser/app/tests/FakeEditor.h"
#include "browser/app/tests/RuntimeFolderTest.h"
#include "common/ProgramFolders.h"
#include "common/ProgramLink.h"
#include "platform/LinkSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// One row for a single file; SetFile gets an empty second string and a null third argument.
std::unique_ptr<CThumbItemGroup> Single(const std::string& strPath)
{
    auto pItem = std::make_unique<CThumbItemGroup>();
    pItem->SetFile(strPath, std::string(), nullptr);
    return pItem;
}

// A group row whose members are /shoot/<stem>_0.cr2 up to _<nMembers-1>.cr2, in that order.
// UpdateGroupInfo runs once, after every member has been added.
std::unique_ptr<CThumbItemGroup> Group(const std::string& strStem, int nMembers)
{
    auto pGroup = std::make_unique<CThumbItemGroup>();
    for (int i = 0; i < nMembers; ++i)
        pGroup->AddMember(Single("/shoot/" + strStem + "_" + std::to_string(i) + ".cr2"));
    pGroup->UpdateGroupInfo();
    return pGroup;
}

// Rows: a plain file, a group of three, another plain file, a group of
// twelve.
GroupRows SampleRows()
{
    // Row indices used by the selections below: 0 is a.jpg, 1 the group b, 2 c.jpg and 3 the group
    // d.
    GroupRows rows;
    rows.push_back(Single("/shoot/a.jpg"));
    rows.push_back(Group("b", 3));
    rows.push_back(Single("/shoot/c.jpg"));
    rows.push_back(Group("d", 12));
    return rows;
}

TEST(EditorHandOff, EachKindTakesItsRows)
{
    // One row: the kind, how many rows the project has, the selection in click order, and the row
    // indices RowsForKind must return.
    const struct {
        uint32_t nKind;
        int nRows;
        std::vector<int> selection;
        std::vector<int> taken;
    } cases[] = {
        { FILE_LIST_KIND_FILES, 4, { 2, 0 }, { 2, 0 } }, // selection order
        { FILE_LIST_KIND_FILES, 4, {}, {} }, // nothing selected: nothing
        { FILE_LIST_KIND_FILES, 2, { 1, 5, -1 }, { 1 } }, // rows that are not there are left out
        { FILE_LIST_KIND_BATCH, 4, { 3, 1 }, { 3, 1 } },
        { FILE_LIST_KIND_BATCH, 3, {}, { 0, 1, 2 } }, // none selected: all in project order
        { FILE_LIST_KIND_PROJECT_ITEM, 4, { 2 }, { 0 } }, // always the first
        { FILE_LIST_KIND_PROJECT_ITEM, 0, {}, {} },
        { FILE_LIST_KIND_INSTANCE, 4, { 1 }, {} }, // not a kind the browser sends
    };
    for (const auto& c : cases)
        EXPECT_EQ(RowsForKind(c.nKind, c.nRows, c.selection), c.taken) << c.nKind << " of " << c.nRows;
}

TEST(EditorHandOff, AGroupTravelsAsItsMemberCountAndItsMembersInOrder)
{
    const GroupRows rows = SampleRows();
    // A group of three selected with a plain file.
    STransferList list = BuildRowsTransferList(FILE_LIST_KIND_FILES, rows, { 1, 2 });
    EXPECT_EQ(list.fileListKind, FILE_LIST_KIND_FILES);
    // Rows 1 and 2: the group b gives the value 3 and its three paths, then c.jpg gives 1 and its
    // one path.
    EXPECT_EQ(list.values, (std::vector<uint16_t> { 3, 1 }));
    EXPECT_EQ(list.paths,
        (std::vector<std::string> { "/shoot/b_0.cr2", "/shoot/b_1.cr2", "/shoot/b_2.cr2", "/shoot/c.jpg" }));
    // The block carries the members as consecutive zero-terminated paths.
    const std::vector<uint8_t> block = BuildTransferBlock(list);
    ASSERT_FALSE(block.empty());
    STransferList decoded;
    ASSERT_TRUE(DecodeTransferBlock(block.data(), block.size(), decoded));
    EXPECT_EQ(decoded.paths, list.paths);
    // Worked size: 18 bytes come before the values, then 2 bytes for each of the two values. Each
    // path follows as 2-byte units with a 2-byte terminator. "/shoot/b_0.cr2" is 14 units, so each
    // of the three members takes 30 bytes. "/shoot/c.jpg" is 12 units, 26 bytes. The total is 18 +
    // 4 + 90 + 26 = 138.
    EXPECT_EQ(block.size(), 18u + 2 * 2 + 3 * (2 * 14 + 2) + (2 * 12 + 2));

    // A group of twelve alone.
    list = BuildRowsTransferList(FILE_LIST_KIND_FILES, rows, { 3 });
    EXPECT_EQ(list.values, (std::vector<uint16_t> { 12 }));
    ASSERT_EQ(list.paths.size(), 12u);
    EXPECT_EQ(list.paths.front(), "/shoot/d_0.cr2");
    EXPECT_EQ(list.paths.back(), "/shoot/d_11.cr2");

    // Loose paths have no rows: each path travels as its own entry of one, under the files kind.
    list = BuildPathsTransferList({ "/x/1.jpg", "/x/2.jpg" });
    EXPECT_EQ(list.fileListKind, FILE_LIST_KIND_FILES);
    EXPECT_EQ(list.values, (std::vector<uint16_t> { 1, 1 }));
}

class EditorLink : public CRuntimeFolderTest {
protected:
    static STransferList Decode(const SLinkRequest& request)
    {
        STransferList list;
        // The request's wParam must carry the block's length.
        EXPECT_EQ(request.wParam, request.payload.size());
        EXPECT_TRUE(DecodeTransferBlock(request.payload.data(), request.payload.size(), list));
        return list;
    }
};

TEST_F(EditorLink, TheFirstRowLeavesTheProjectOnlyWhenTheEditorTakesIt)
{
    // The editor's answer words: only "taken" takes the row.
    const struct {
        int32_t nAnswer;
        EHandOff eResult;
    } cases[] = {
        { kTransferTaken, EHandOff::Taken },
        { kTransferRefused, EHandOff::Refused },
        { kTransferClosing, EHandOff::Closing },
        { 7, EHandOff::Refused },
    };
    for (const auto& [nAnswer, eExpected] : cases) {
        SCOPED_TRACE(nAnswer);
        const bool bTaken = eExpected == EHandOff::Taken;
        // The path given to CEditorHandOff names no program, so nothing can be started and only
        // this listener can answer.
        CFakeEditor editor(nAnswer);
        ASSERT_TRUE(editor.IsListening());
        CEditorHandOff handOff(m_root / "no-such-editor");
        GroupRows rows = SampleRows();
        // Preset to a value the send must overwrite.
        EHandOff eResult = EHandOff::NoEditor;
        SGroupEdit edit = handOff.SendFirstRow(rows, &eResult);
        EXPECT_EQ(eResult, eExpected);
        EXPECT_EQ(edit.bChanged, bTaken);
        // The project loses a row only when the answer is taken; otherwise all four rows stay.
        EXPECT_EQ(rows.size(), bTaken ? 3u : 4u);
        if (bTaken) {
            ASSERT_EQ(edit.removed.size(), 1u);
            EXPECT_EQ(edit.removed[0]->GetPath(), "/shoot/a.jpg");
            // The former row 1 moved up when a.jpg left.
            EXPECT_TRUE(rows[0]->HasMembers()) << "the group of three is first now";
        }
        const std::vector<SLinkRequest> transfers = editor.Transfers();
        // Every answer, taken or not, follows exactly one transfer of the project-item kind,
        // carrying just the first row.
        ASSERT_EQ(transfers.size(), 1u);
        const STransferList list = Decode(transfers[0]);
        EXPECT_EQ(list.fileListKind, FILE_LIST_KIND_PROJECT_ITEM);
        EXPECT_EQ(list.paths, (std::vector<std::string> { "/shoot/a.jpg" }));
    }
}

TEST_F(EditorLink, EachCommandSendsItsKindAndMoveRemovesWhatTheEditorTook)
{
    // This listener answers 1, which the sends below report as Taken.
    CFakeEditor editor(1);
    ASSERT_TRUE(editor.IsListening());
    CEditorHandOff handOff(m_root / "no-such-editor");
    GroupRows rows = SampleRows();

    // The batch kind with nothing selected takes all four rows, so the first transfer carries the
    // values 1, 3, 1, 12.
    EXPECT_EQ(handOff.SendRows(FILE_LIST_KIND_BATCH, rows, {}), EHandOff::Taken);
    EXPECT_EQ(handOff.SendPaths({ "/elsewhere/x.tif" }), EHandOff::Taken);
    // The files kind with an empty selection has nothing to send and makes no transfer. That is
    // why three transfers, not four, are expected below.
    EXPECT_EQ(handOff.SendRows(FILE_LIST_KIND_FILES, rows, {}), EHandOff::NothingToSend);
    EHandOff eResult = EHandOff::NoEditor;
    // The selection {2, 1} moves c.jpg and the group b. a.jpg and the group of twelve are left, in
    // that order.
    SGroupEdit edit = handOff.MoveRowsToEditor(rows, { 2, 1 }, &eResult);
    EXPECT_EQ(eResult, EHandOff::Taken);
    EXPECT_EQ(edit.removed.size(), 2u);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->GetPath(), "/shoot/a.jpg");
    EXPECT_EQ(rows[1]->GetFilePaths().size(), 12u);

    const std::vector<SLinkRequest> transfers = editor.Transfers();
    ASSERT_EQ(transfers.size(), 3u) << "nothing selected sends nothing";
    STransferList list = Decode(transfers[0]);
    EXPECT_EQ(list.fileListKind, FILE_LIST_KIND_BATCH);
    EXPECT_EQ(list.values, (std::vector<uint16_t> { 1, 3, 1, 12 }));
    list = Decode(transfers[1]);
    EXPECT_EQ(list.fileListKind, FILE_LIST_KIND_FILES);
    EXPECT_EQ(list.paths, (std::vector<std::string> { "/elsewhere/x.tif" }));
    list = Decode(transfers[2]);
    EXPECT_EQ(list.values, (std::vector<uint16_t> { 1, 3 })) << "selection order";
    EXPECT_EQ(list.paths.front(), "/shoot/c.jpg");
}

TEST_F(EditorLink, AnEmptyProjectStillAsksAndLosesNothing)
{
    // The answer 0 is reported as Refused, and the empty list is still sent: one transfer with no
    // values.
    CFakeEditor editor(0);
    ASSERT_TRUE(editor.IsListening());
    CEditorHandOff handOff(m_root / "no-such-editor");
    GroupRows rows;
    EHandOff eResult = EHandOff::NoEditor;
    EXPECT_FALSE(handOff.SendFirstRow(rows, &eResult).bChanged);
    EXPECT_EQ(eResult, EHandOff::Refused);
    const std::vector<SLinkRequest> transfers = editor.Transfers();
    ASSERT_EQ(transfers.size(), 1u);
    const STransferList list = Decode(transfers[0]);
    EXPECT_EQ(list.fileListKind, FILE_LIST_KIND_PROJECT_ITEM);
    EXPECT_TRUE(list.values.empty());
}

TEST_F(EditorLink, NothingIsSentOrRemovedWithoutAnEditorOrWithAPathTheLinkCannotCarry)
{
    {
        // Nobody listens and the program cannot be started.
        CEditorHandOff handOff(m_root / "no-such-editor");
        GroupRows rows = SampleRows();
        // Preset to Taken so the test sees the send report NoEditor instead.
        EHandOff eResult = EHandOff::Taken;
        EXPECT_FALSE(handOff.SendFirstRow(rows, &eResult).bChanged);
        EXPECT_EQ(eResult, EHandOff::NoEditor);
        EXPECT_EQ(rows.size(), 4u);
    }
    CFakeEditor editor(1);
    ASSERT_TRUE(editor.IsListening());
    CEditorHandOff handOff(m_root / "no-such-editor");
    GroupRows rows;
    // The leading slash makes this path one character longer than kMaxTransferPathLength.
    rows.push_back(Single("/" + std::string(kMaxTransferPathLength, 'p')));
    rows.push_back(Single("/shoot/a.jpg"));
    EHandOff eResult = EHandOff::Taken;
    // a.jpg alone could be sent, but the whole move is refused before anything goes out: no
    // transfer is made and both rows stay.
    EXPECT_FALSE(handOff.MoveRowsToEditor(rows, { 0, 1 }, &eResult).bChanged);
    EXPECT_EQ(eResult, EHandOff::NotSendable);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_TRUE(editor.Transfers().empty());
}

TEST_F(EditorLink, TheEditorStartedIsTheSettingsProgramBesideTheBrowser)
{
    CExplorerApp explorer;
    fs::path folder;
    ASSERT_TRUE(GetProgramFolder(folder));
    // With no setting and no chosen program, the editor is velantrix in the program's own folder.
    EXPECT_EQ(explorer.GetEditorProgram(), folder / "velantrix");
    explorer.settings.strEditorFile = "/opt/other/editor";
    EXPECT_EQ(explorer.GetEditorProgram(), fs::path("/opt/other/editor")) << "a setting may name another";
    explorer.editorProgram = m_root / "chosen";
    // editorProgram wins over strEditorFile, which is still set here.
    EXPECT_EQ(explorer.GetEditorProgram(), m_root / "chosen");
}

} // namespace

namespace {

// Where the editor is found for a browser in each layout: installed (both
// programs in one bin folder), in the build tree (browser/ and editor/
// side by side), only on the path, and nowhere. Files that cannot be run
// and folders of that name are passed over.
TEST_F(EditorLink, TheEditorIsFoundBesideTheBrowserInTheBuildTreeOrOnThePath)
{
    // Makes a file holding a shell line, creating its folders, and gives it the given permissions;
    // owner_all makes it runnable.
    auto program = [&](const std::string& strRelative, fs::perms perms = fs::perms::owner_all) {
        const fs::path path = m_root / strRelative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms, fs::perm_options::replace);
        return path;
    };
    const fs::path installed = program("usr/bin/velantrix");
    // Each layout also holds the browser itself, velantrix-diravura, near the editor.
    program("usr/bin/velantrix-diravura");
    const fs::path built = program("build/editor/velantrix");
    program("build/browser/velantrix-diravura");
    const fs::path onPath = program("tools/bin/velantrix");
    program("plain/bin/velantrix", fs::perms::owner_read | fs::perms::owner_write); // not executable
    fs::create_directories(m_root / "folders" / "velantrix"); // a folder, not a program
    // The path entries, in order, are: a folder holding a directory named velantrix, a relative
    // entry, a folder with a velantrix that cannot be run, an empty entry, and tools/bin with the
    // runnable one. Every entry before tools/bin must be passed over for the "elsewhere" case.
    const std::string strPath = (m_root / "folders").string() + ":relative/bin:" + (m_root / "plain" / "bin").string()
        + "::" + (m_root / "tools" / "bin").string();

    // Each row gives the browser folder (appending "" adds a trailing separator), the editor
    // setting, the search path and the expected program. The third row finds the build tree's
    // editor with an empty path. The "nowhere" row returns the place beside the browser although
    // nothing is there. In the last row the tools folder holds bin/velantrix, yet the answer stays
    // beside the browser.
    const struct {
        const char* pszCase;
        fs::path browserFolder;
        std::string strFile;
        std::string strPathList;
        fs::path expected;
    } cases[] = {
        { "installed: beside the browser", m_root / "usr" / "bin" / "", "velantrix", strPath, installed },
        { "build tree: the editor folder", m_root / "build" / "browser" / "", "velantrix", strPath, built },
        { "build tree without the trailing separator", m_root / "build" / "browser", "velantrix", "", built },
        { "elsewhere: on the path", m_root / "opt" / "", "velantrix", strPath, onPath },
        { "nowhere: the place beside the browser", m_root / "opt" / "", "velantrix",
            "/nonexistent:", m_root / "opt" / "velantrix" },
        { "an absolute setting as it is", m_root / "usr" / "bin" / "", "/opt/other/editor", strPath,
            "/opt/other/editor" },
        { "a relative setting with a folder is not looked up on the path", m_root / "opt" / "", "bin/velantrix",
            (m_root / "tools").string(), m_root / "opt" / "bin" / "velantrix" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindEditorProgram(c.browserFolder, c.strFile, c.strPathList), c.expected) << c.pszCase;
}

} // namespace
