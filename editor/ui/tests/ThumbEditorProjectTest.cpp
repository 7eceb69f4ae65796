// The project image strip on the offscreen platform with a real document:
// files added, dropped and pasted, rows merged, split and moved, the context
// menu's exposure, bracketing and light recovery, each as one undo step that
// restarts processing from the load task (seen through the document's start
// hook), the strip and the load task listing the same files after every
// step, projects saved, moved and opened again, and a screenshot of a strip
// with groups.
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/views/CThumbEditorProject.h"
#include "thumbs/ui/ThumbFileOps.h"
#include "thumbs/ui/tests/FolderFixture.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using thumbs_ui_test::CPictureFolder;
using thumbs_ui_test::TestPicture;
using thumbs_ui_test::WriteDng;

namespace {

using Names = std::vector<std::string>;

// "a.jpg:0", "a.jpg+b.jpg:-2L": the files, the exposure and the light
// recovery of one image.
std::string Describe(const std::vector<std::string>& paths, int32_t nExposure, bool bLightRecovery)
{
    std::string s;
    for (const std::string& strPath : paths)
        s += (s.empty() ? "" : "+") + fs::path(strPath).filename().string();
    // The exposure is printed as a signed number and an "L" marks light recovery, e.g. "c.jpg:-2"
    // or "d.dng:1L".
    return s + ":" + std::to_string(nExposure) + (bLightRecovery ? "L" : "");
}

Names StripNames(const CThumbEditorProject& strip)
{
    Names names;
    for (int nRow = 0; nRow < strip.GetRowCount(); ++nRow) {
        const CThumbItemProjectRow* pRow = strip.GetProjectRow(nRow);
        const SProjectItemState state = pRow->GetState();
        names.push_back(Describe(pRow->GetFilePaths(), state.nExposure, state.bLightRecovery));
    }
    return names;
}

Names RecordNames(const CThumbProjectList& items)
{
    Names names;
    // A record with no members is a single file and is described by its own path, matching how
    // StripNames describes single rows.
    for (const auto& p : items) {
        std::vector<std::string> paths;
        for (const auto& m : p->GetMembers())
            paths.push_back(m.string());
        if (paths.empty())
            paths.push_back(p->GetPath().string());
        names.push_back(Describe(paths, p->m_nExposure, p->m_bLightRecovery));
    }
    return names;
}

Names LoadNames(CVelantrixDoc& doc)
{
    // Held for the whole read so the load task's record list cannot change halfway through.
    std::lock_guard<std::recursive_mutex> lock(doc.m_taskLoad.m_mutex);
    return RecordNames(static_cast<const CTaskParamsLoad&>(*doc.m_taskLoad.m_pParams).m_items);
}

// Every row has its picture or is marked failed.
bool AllLoaded(const CThumbEditorProject& strip)
{
    for (int nRow = 0; nRow < strip.GetRowCount(); ++nRow) {
        const CThumbItemGroup* pRow = strip.GetRowItem(nRow);
        // Failed rows count as loaded, so a file that is not a picture does not make WaitLoaded
        // time out.
        if (!pRow->HasThumbnail() && !pRow->IsFailed())
            return false;
    }
    return true;
}

// The texts of a menu and its submenus, submenus as "title>".
void MenuTexts(const QMenu& menu, std::vector<std::string>& texts)
{
    for (QAction* pAction : menu.actions()) {
        // Separators are skipped, so the expected list in the context-menu test has no entries for
        // them.
        if (pAction->isSeparator())
            continue;
        if (QMenu* pSub = pAction->menu()) {
            texts.push_back(pSub->title().toStdString() + ">");
            MenuTexts(*pSub, texts);
        } else {
            texts.push_back(pAction->text().toStdString());
        }
    }
}

QAction* FindAction(const QMenu& menu, int32_t nId)
{
    for (QAction* pAction : menu.actions()) {
        if (QMenu* pSub = pAction->menu()) {
            if (QAction* p = FindAction(*pSub, nId))
                return p;
        } else if (pAction->data().toInt() == nId) {
            return pAction;
        }
    }
    return nullptr;
}

class ThumbEditorProject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests depend on these settings: exposures start at 0 with auto exposure off, and
        // titles end in "_HDR"; TearDown puts back the values saved here.
        m_bAutoExp = theApp.settings.bRAW_AutoExp;
        m_strSuffix = theApp.settings.strDefaultProjectSuffix;
        theApp.settings.bRAW_AutoExp = false;
        theApp.settings.strDefaultProjectSuffix = "_HDR";
        ASSERT_TRUE(m_folder.IsValid());
        m_pDoc = NewDoc();
        m_pStrip = NewStrip(*m_pDoc);
    }
    void TearDown() override
    {
        // The strip goes first, while the document it points at still exists; SetDocument links
        // them both ways.
        m_pStrip.reset();
        m_pDoc.reset();
        // An empty handler removes the file prompt answers a test may have installed.
        SetFilePromptHandler({});
        theApp.settings.bRAW_AutoExp = m_bAutoExp;
        theApp.settings.strDefaultProjectSuffix = m_strSuffix;
    }

    std::unique_ptr<CVelantrixDoc> NewDoc()
    {
        auto pDoc = std::make_unique<CVelantrixDoc>();
        // Every processing start is logged as (task, code) so the tests can count restarts and see
        // where they began.
        pDoc->m_pfnOnStartProcessing = [this](CTask* pTask, int32_t nCode) {
            m_starts.emplace_back(pTask, nCode);
            return false;
        };
        EXPECT_TRUE(pDoc->OnNewDocument());
        return pDoc;
    }

    std::unique_ptr<CThumbEditorProject> NewStrip(CVelantrixDoc& doc)
    {
        auto pStrip = std::make_unique<CThumbEditorProject>(nullptr);
        // A small cache and two loader threads, so loading runs in the background while edits go
        // on.
        pStrip->SetCacheSizeLimit(1);
        pStrip->SetThreadCount(2);
        pStrip->SetNotifyFunction([this](CThumbGroupCtrl&, const QString& s) { m_notes.push_back(s.toStdString()); });
        pStrip->resize(760, 220);
        pStrip->show();
        // Exposed before use so visualRect, indexAt and simulated clicks work on the offscreen
        // platform.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pStrip.get(), kEventWaitMs));
        pStrip->SetDocument(&doc);
        EXPECT_EQ(doc.m_pStrip, pStrip.get());
        return pStrip;
    }

    // Small JPEGs with the given names, a DNG for each name ending in .dng;
    // other names get a file that is not a picture.
    void WriteFiles(const std::vector<std::string>& names)
    {
        // Every picture is the same; the screenshot test looks for its first colour.
        const QImage picture = TestPicture(72, 48, QColor(200, 90, 40), QColor(40, 90, 200));
        for (const std::string& strName : names) {
            const std::string strPath = m_folder.Path(strName);
            const std::string strExt = fs::path(strName).extension().string();
            if (strExt == ".jpg")
                ASSERT_TRUE(picture.save(QString::fromStdString(strPath), "JPG", 80)) << strName;
            else if (strExt == ".dng")
                ASSERT_TRUE(WriteDng(strPath)) << strName;
            else
                std::ofstream(strPath, std::ios::binary) << "not a picture";
        }
    }

    std::vector<fs::path> Paths(const std::vector<std::string>& names)
    {
        std::vector<fs::path> paths;
        for (const std::string& s : names)
            paths.emplace_back(m_folder.Path(s));
        return paths;
    }

    std::unique_ptr<QMimeData> FileList(const std::vector<std::string>& names)
    {
        std::vector<std::string> paths;
        for (const std::string& s : names)
            paths.push_back(m_folder.Path(s));
        return MakeFileListData(paths);
    }

    void WaitLoaded()
    {
        ASSERT_TRUE(WaitFor([&] { return AllLoaded(*m_pStrip); }));
    }

    // The strip shows what the load task holds.
    void ExpectAgree(const Names& expected)
    {
        EXPECT_EQ(StripNames(*m_pStrip), expected);
        EXPECT_EQ(LoadNames(*m_pDoc), expected);
    }

    // The undo entry count, compared before and after each edit.
    size_t Entries() const { return m_pDoc->m_undo.GetCount(); }

    bool m_bAutoExp = false;
    std::string m_strSuffix;
    // Declared before the document and strip, so it outlives them when members are destroyed in
    // reverse order.
    CTestQtApp m_qt;
    CPictureFolder m_folder;
    std::vector<std::pair<CTask*, int32_t>> m_starts;
    std::vector<std::string> m_notes;
    std::unique_ptr<CVelantrixDoc> m_pDoc;
    std::unique_ptr<CThumbEditorProject> m_pStrip;
};

// Adds, drops, pastes, merges, splits, moves and removes: each is one undo
// entry and one restart from the load task, and undoing and redoing them
// walks the strip and the load task through the same states.
TEST_F(ThumbEditorProject, EveryEditIsOneStepThatUndoesRedoesAndRestarts)
{
    WriteFiles({ "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg" });
    // Starts with the empty project, so history[i] is the state after i edits and index 0 is where
    // undo must end.
    std::vector<Names> history { {} };
    auto step = [&](const char* pszWhat, const std::function<void()>& edit, const Names& expected) {
        SCOPED_TRACE(pszWhat);
        const size_t nStarts = m_starts.size();
        const size_t nEntries = Entries();
        edit();
        ExpectAgree(expected);
        // Each edit must add exactly one undo entry and start processing once, from the load task
        // with code 0.
        EXPECT_EQ(Entries(), nEntries + 1);
        ASSERT_EQ(m_starts.size(), nStarts + 1);
        EXPECT_EQ(m_starts.back().first, &m_pDoc->m_taskLoad);
        EXPECT_EQ(m_starts.back().second, 0);
        history.push_back(expected);
    };

    step("add",
        [&] {
            EXPECT_EQ(m_pStrip->AddImages(Paths({ "a.jpg", "b.jpg", "c.jpg" })), 1);
        },
        { "a.jpg:0", "b.jpg:0", "c.jpg:0" });
    EXPECT_TRUE(m_pDoc->IsModified());
    step("drop from outside at row 1",
        [&] {
            // Dropped at row 1, the two files go in before b, in the order dropped.
            EXPECT_TRUE(m_pStrip->DropFiles(FileList({ "d.jpg", "e.jpg" }).get(), 1, true));
        },
        { "a.jpg:0", "d.jpg:0", "e.jpg:0", "b.jpg:0", "c.jpg:0" });
    step("paste over the selection",
        [&] {
            // Pasting with row 3 selected replaces b with f in place.
            QGuiApplication::clipboard()->setMimeData(FileList({ "f.jpg" }).release());
            m_pStrip->SetSelectedRows({ 3 });
            m_pStrip->OnCommand(CThumbGroupCtrl::ID_EDIT_PASTE);
        },
        { "a.jpg:0", "d.jpg:0", "e.jpg:0", "f.jpg:0", "c.jpg:0" });
    step("merge rows 0, 2 and 4",
        [&] {
            m_pStrip->SetSelectedRows({ 0, 2, 4 });
            // Merging rows 0, 2 and 4 puts a, e and c into one group at the first selected row, in
            // row order.
            m_pStrip->OnCommand(CThumbGroupCtrl::ID_GROUP_MERGE);
        },
        { "a.jpg+e.jpg+c.jpg:0", "d.jpg:0", "f.jpg:0" });
    step("merge a group and a file",
        [&] {
            m_pStrip->SetSelectedRows({ 0, 2 });
            m_pStrip->MergeSelected();
        },
        { "a.jpg+e.jpg+c.jpg+f.jpg:0", "d.jpg:0" });
    step("move a row by dragging",
        [&] {
            m_pStrip->SetSelectedRows({ 1 });
            EXPECT_TRUE(m_pStrip->MoveSelectedRowsTo(0));
        },
        { "d.jpg:0", "a.jpg+e.jpg+c.jpg+f.jpg:0" });
    step("split",
        [&] {
            m_pStrip->SetSelectedRows({ 1 });
            m_pStrip->OnCommand(CThumbGroupCtrl::ID_GROUP_SPLIT);
        },
        { "d.jpg:0", "a.jpg:0", "e.jpg:0", "c.jpg:0", "f.jpg:0" });
    step("move two rows to the end",
        [&] {
            m_pStrip->SetSelectedRows({ 0, 1 });
            // The target 5 is one past the last row, so rows 0 and 1 move to the end in their
            // order.
            EXPECT_TRUE(m_pStrip->MoveSelectedRowsTo(5));
        },
        { "e.jpg:0", "c.jpg:0", "f.jpg:0", "d.jpg:0", "a.jpg:0" });
    step("remove selected",
        [&] {
            m_pStrip->SetSelectedRows({ 1, 2 });
            m_pStrip->OnCommand(CThumbGroupCtrl::ID_EDIT_CLEAR);
        },
        { "e.jpg:0", "d.jpg:0", "a.jpg:0" });
    step("remove all of the context menu", [&] { m_pStrip->OnCommand(CThumbGroupCtrl::ID_EDIT_CLEAR_ALL); }, {});
    step("add again", [&] { m_pStrip->AddImages(Paths({ "b.jpg" })); }, { "b.jpg:0" });
    step("remove all images of the document", [&] { m_pDoc->OnRemoveAllImages(); }, {});

    // Back to the start, entry by entry, and forward again.
    for (size_t i = history.size() - 1; i-- > 0;) {
        const size_t nStarts = m_starts.size();
        ASSERT_TRUE(m_pDoc->CanUndo());
        m_pDoc->OnEditUndo();
        ExpectAgree(history[i]);
        ASSERT_EQ(m_starts.size(), nStarts + 1);
        EXPECT_EQ(m_starts.back().first, &m_pDoc->m_taskLoad);
    }
    EXPECT_FALSE(m_pDoc->CanUndo());
    for (size_t i = 1; i < history.size(); ++i) {
        ASSERT_TRUE(m_pDoc->CanRedo());
        m_pDoc->OnEditRedo();
        ExpectAgree(history[i]);
    }

    // Steps that change nothing leave no entry and start nothing.
    const size_t nEntries = Entries();
    const size_t nStarts = m_starts.size();
    // Each of these has nothing to act on or no valid file, so none may add an entry or start
    // processing.
    m_pStrip->OnCommand(CThumbGroupCtrl::ID_EDIT_CLEAR_ALL);
    m_pStrip->RemoveSelected();
    m_pStrip->SplitGroups();
    EXPECT_EQ(m_pStrip->AddImages(Paths({ "missing.jpg" })), 0);
    // A folder path is not an image, so it adds nothing.
    EXPECT_EQ(m_pStrip->AddImages({ fs::path(m_folder.Path()) }), 0);
    EXPECT_FALSE(m_pStrip->DropFiles(FileList({ "missing.jpg" }).get(), 0, true));
    EXPECT_EQ(Entries(), nEntries);
    EXPECT_EQ(m_starts.size(), nStarts);
    ExpectAgree({});
}

// An undo that puts the rows back in another order keeps the chosen image
// chosen: Remove Selected then removes the image the user chose, not the one
// that came to its row.
TEST_F(ThumbEditorProject, TheSelectionFollowsItsImageWhenAnUndoReordersTheRows)
{
    WriteFiles({ "a.jpg", "b.jpg", "c.jpg", "d.jpg" });
    EXPECT_EQ(m_pStrip->AddImages(Paths({ "a.jpg", "b.jpg", "c.jpg", "d.jpg" })), 1);
    // Moving d to the front gives the order that the undo below reverses.
    m_pStrip->SetSelectedRows({ 3 });
    EXPECT_TRUE(m_pStrip->MoveSelectedRowsTo(0));
    ExpectAgree({ "d.jpg:0", "a.jpg:0", "b.jpg:0", "c.jpg:0" });
    WaitLoaded();
    // b chosen with the mouse.
    const QModelIndex b = m_pStrip->GetModel()->index(2);
    // b sits at row 2 after the move; it is chosen with a real click rather than SetSelectedRows.
    QTest::mouseClick(m_pStrip->viewport(), Qt::LeftButton, Qt::NoModifier, m_pStrip->visualRect(b).center());
    ASSERT_EQ(m_pStrip->GetSelectedRows(), std::vector<int> { 2 });
    m_pDoc->OnEditUndo();
    ExpectAgree({ "a.jpg:0", "b.jpg:0", "c.jpg:0", "d.jpg:0" });
    // The undo moved b to row 1, and both the selection and the current index followed it.
    EXPECT_EQ(m_pStrip->GetSelectedRows(), std::vector<int> { 1 }) << "b is still chosen";
    EXPECT_EQ(m_pStrip->currentIndex().row(), 1);
    m_pStrip->OnCommand(CThumbGroupCtrl::ID_EDIT_CLEAR);
    ExpectAgree({ "a.jpg:0", "c.jpg:0", "d.jpg:0" });
}

// Open Images replaces the images in one step, also when none of the new
// files can be added: the load task never keeps images the strip let go.
TEST_F(ThumbEditorProject, OpenImagesIsOneStepEvenWhenNothingCanBeAdded)
{
    WriteFiles({ "a.jpg", "b.jpg", "c.jpg" });
    std::vector<fs::path> answer;
    // Stands in for the file dialog: every prompt returns the paths in answer and reports
    // acceptance.
    SetFilePromptHandler([&](const SFilePrompt&, std::vector<fs::path>& paths) {
        paths = answer;
        return true;
    });
    answer = Paths({ "a.jpg", "b.jpg" });
    // Returns 1 when images were opened; the second open replaces a and b rather than adding to
    // them.
    EXPECT_EQ(m_pDoc->BrowseOpenImages(), 1);
    answer = Paths({ "c.jpg" });
    EXPECT_EQ(m_pDoc->BrowseOpenImages(), 1);
    ExpectAgree({ "c.jpg:0" });
    EXPECT_EQ(Entries(), 2u);

    // A double click on empty space opens images too.
    answer = Paths({ "b.jpg", "a.jpg" });
    const QPoint empty(m_pStrip->viewport()->width() - 5, m_pStrip->viewport()->height() - 5);
    // The bottom-right corner of the viewport must hold no row for the double click to reach empty
    // space.
    ASSERT_FALSE(m_pStrip->indexAt(empty).isValid());
    QTest::mouseDClick(m_pStrip->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    ExpectAgree({ "b.jpg:0", "a.jpg:0" });
    m_pDoc->OnEditUndo();
    ExpectAgree({ "c.jpg:0" });

    answer = Paths({ "gone.jpg" });
    // None of the files exists, yet the images are still replaced, so the strip ends empty and a
    // third entry is made.
    EXPECT_EQ(m_pDoc->BrowseOpenImages(), 0);
    ExpectAgree({});
    EXPECT_EQ(Entries(), 3u);
    m_pDoc->OnEditUndo();
    ExpectAgree({ "c.jpg:0" });
    m_pDoc->OnEditUndo();
    // The first undo returns from the empty strip to c, the second from c to a and b.
    ExpectAgree({ "a.jpg:0", "b.jpg:0" });
}

TEST_F(ThumbEditorProject, ContextMenuSetsExposureBracketingAndLightRecovery)
{
    WriteFiles({ "a.jpg", "d.dng", "c.jpg" });
    ASSERT_EQ(m_pStrip->AddImages(Paths({ "a.jpg", "d.dng", "c.jpg" })), 1);
    WaitLoaded();
    // The DNG row becomes raw once loaded, which enables light recovery for it.
    EXPECT_EQ(m_pStrip->GetProjectRow(1)->GetFormat(), kStripFormatRaw);

    m_pStrip->SetSelectedRows({ 1 });
    std::unique_ptr<QMenu> pMenu = m_pStrip->CreateContextMenu();
    std::vector<std::string> texts;
    MenuTexts(*pMenu, texts);
    const std::vector<std::string> expected = { "Exposure correction>", "Auto", "-2EV", "-1EV", "0", "+1EV", "+2EV",
        "+3EV", "Bracketing +/- 2EV", "Bracketing +2EV", "Bracketing -2EV", "Lights Recovery", "&Preview\tCtrl+Enter",
        "&Copy\tCtrl+C", "Paste\tCtrl+V", "Cu&t\tCtrl+X", "Open Images\tCtrl+I", "Add Images", "Transfer from Diravura",
        "Select All\tCtrl+A", "Remove Selected\tDel", "Remove All\tCtrl+Del" };
    EXPECT_EQ(texts, expected);
    // The checked exposure reflects the selected row's current value, here 0.
    EXPECT_TRUE(FindAction(*pMenu, ID_EXPOSURE_ZERO)->isChecked());
    EXPECT_TRUE(FindAction(*pMenu, ID_LIGHTS_RECOVERY)->isEnabled());

    // +1EV from the menu, then light recovery: one step each.
    size_t nStarts = m_starts.size();
    FindAction(*pMenu, ID_EXPOSURE_PLUS1)->trigger();
    ExpectAgree({ "a.jpg:0", "d.dng:1", "c.jpg:0" });
    EXPECT_EQ(m_pStrip->GetProjectRow(1)->GetBadgeText(), "+1EV");
    m_pStrip->OnCommand(ID_LIGHTS_RECOVERY);
    ExpectAgree({ "a.jpg:0", "d.dng:1L", "c.jpg:0" });
    EXPECT_EQ(m_pStrip->GetProjectRow(1)->GetBadgeText(), "+1EV Light Rec.");
    // Two edits, two restarts; with the add that makes three entries.
    EXPECT_EQ(m_starts.size(), nStarts + 2);
    EXPECT_EQ(Entries(), 3u);
    CCmdUI light(ID_LIGHTS_RECOVERY);
    ASSERT_TRUE(m_pStrip->OnUpdateCommand(light));
    EXPECT_EQ(light.GetCheck(), 1);
    // Bracketing needs an exposure of 0 or AUTO.
    CCmdUI bracket(ID_BRACKETING_BOTH);
    ASSERT_TRUE(m_pStrip->OnUpdateCommand(bracket));
    // With an exposure of +1 bracketing is disabled.
    EXPECT_FALSE(bracket.IsEnabled());

    // A JPEG has no light recovery; "0" on a row at 0 records nothing.
    m_pStrip->SetSelectedRows({ 0 });
    CCmdUI jpegLight(ID_LIGHTS_RECOVERY);
    ASSERT_TRUE(m_pStrip->OnUpdateCommand(jpegLight));
    EXPECT_FALSE(jpegLight.IsEnabled());
    nStarts = m_starts.size();
    // Both commands change nothing on a JPEG at 0, so neither starts processing nor adds an entry.
    m_pStrip->OnCommand(ID_LIGHTS_RECOVERY);
    m_pStrip->OnCommand(ID_EXPOSURE_ZERO);
    EXPECT_EQ(m_starts.size(), nStarts);
    EXPECT_EQ(Entries(), 3u);

    // Bracketing +/- 2EV on row 2: -2EV at row 3, +2EV at row 4, one restart.
    m_pStrip->SetSelectedRows({ 2 });
    m_pStrip->OnCommand(ID_BRACKETING_BOTH);
    // The -2 row comes right after c and the +2 row after it, all in one step.
    ExpectAgree({ "a.jpg:0", "d.dng:1L", "c.jpg:0", "c.jpg:-2", "c.jpg:2" });
    EXPECT_EQ(m_starts.size(), nStarts + 1);
    EXPECT_EQ(Entries(), 4u);
    EXPECT_EQ(m_pStrip->GetProjectRow(3)->GetBadgeText(), "-2EV");
    EXPECT_EQ(m_pStrip->GetProjectRow(4)->GetBadgeText(), "+2EV");
    m_pStrip->SetSelectedRows({ 0 });
    // Row 0 gains a -2 copy at row 1, pushing the old c row to index 3; bracketing +2 on that row
    // inserts c:2 right after it.
    m_pStrip->OnCommand(ID_BRACKETING_MINUS2);
    m_pStrip->SetSelectedRows({ 3 });
    m_pStrip->OnCommand(ID_BRACKETING_PLUS2);
    ExpectAgree({ "a.jpg:0", "a.jpg:-2", "d.dng:1L", "c.jpg:0", "c.jpg:2", "c.jpg:-2", "c.jpg:2" });

    // Three undos remove the two single bracketings and the +/- one; the fourth undo takes away
    // light recovery.
    m_pDoc->OnEditUndo();
    m_pDoc->OnEditUndo();
    m_pDoc->OnEditUndo();
    ExpectAgree({ "a.jpg:0", "d.dng:1L", "c.jpg:0" });
    m_pDoc->OnEditUndo();
    ExpectAgree({ "a.jpg:0", "d.dng:1", "c.jpg:0" });
    m_pDoc->OnEditRedo();
    ExpectAgree({ "a.jpg:0", "d.dng:1L", "c.jpg:0" });
    WaitLoaded();
    EXPECT_EQ(m_pStrip->GetProjectRow(1)->GetBadgeText(), "+1EV Light Rec.");
    // The tooltip ends with the exposure text after a blank line, once the row has loaded.
    EXPECT_NE(m_pStrip->GetProjectRow(1)->GetToolTipText().find("\n\nExposure correction +1EV Light Rec."),
        std::string::npos);
}

// The badge follows the exposure and, for camera raw files only, light
// recovery; rows refilled from the load task show them once loaded.
TEST_F(ThumbEditorProject, BadgesFollowTheFormatAndTheState)
{
    WriteFiles({ "a.jpg", "d.dng", "e.dng", "x.CR2" });
    struct SCase {
        const char* pszName;
        int32_t nExposure;
        bool bLightRecovery;
        const char* pszBadge;
    };
    // A JPEG never shows light recovery; a raw row at exposure 0 shows only " Light Rec." with its
    // leading space.
    const SCase cases[] = {
        { "d.dng", 1, true, "+1EV Light Rec." },
        { "a.jpg", 1, true, "+1EV" },
        { "e.dng", kExposureAuto, false, "AUTO" },
        { "a.jpg", 0, true, "" },
        { "d.dng", 0, true, " Light Rec." },
        { "x.CR2", -2, true, "-2EV" },
    };
    CThumbProjectList records;
    for (const SCase& c : cases) {
        records.push_back(std::make_unique<CThumbItemProject>(m_folder.Path(c.pszName)));
        records.back()->m_nExposure = c.nExposure;
        records.back()->m_bLightRecovery = c.bLightRecovery;
    }
    // Rows are refilled from records directly; badges are only checked once the rows are loaded,
    // since they depend on the format.
    m_pStrip->SetProjectItems(records);
    WaitLoaded();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m_pStrip->GetProjectRow(static_cast<int>(i))->GetBadgeText(), cases[i].pszBadge) << i;
    EXPECT_EQ(StripNames(*m_pStrip), RecordNames(records));
    // Exposures are for rows whose format is known.
    m_pStrip->SetSelectedRows({ 5 });
    CCmdUI ui(ID_EXPOSURE_PLUS1);
    ASSERT_TRUE(m_pStrip->OnUpdateCommand(ui));
    // x.CR2 holds no picture, so its format is unknown and exposure commands stay disabled for it.
    EXPECT_FALSE(ui.IsEnabled());
}

TEST_F(ThumbEditorProject, AutoExposureOfOneImageIsGivenUpWhenASecondArrives)
{
    WriteFiles({ "d.dng", "a.jpg", "b.jpg" });
    theApp.settings.bRAW_AutoExp = true;
    ASSERT_EQ(m_pStrip->AddImages(Paths({ "d.dng" })), 1);
    WaitLoaded();
    // A single raw file with auto exposure on shows the AUTO badge and has the AUTO command
    // checked.
    ExpectAgree({ "d.dng:-3" });
    EXPECT_EQ(m_pStrip->GetProjectRow(0)->GetBadgeText(), "AUTO");
    m_pStrip->SetSelectedRows({ 0 });
    CCmdUI autoUi(ID_EXPOSURE_AUTO);
    ASSERT_TRUE(m_pStrip->OnUpdateCommand(autoUi));
    EXPECT_EQ(autoUi.GetCheck(), 1);
    m_pStrip->OnCommand(ID_LIGHTS_RECOVERY);
    ExpectAgree({ "d.dng:-3L" });
    EXPECT_EQ(m_pStrip->GetProjectRow(0)->GetBadgeText(), "AUTO Light Rec.");

    ASSERT_EQ(m_pStrip->AddImages(Paths({ "a.jpg" })), 1);
    // Adding a second image resets the first row to exposure 0 without light recovery in the same
    // step, so its badge is empty.
    ExpectAgree({ "d.dng:0", "a.jpg:0" });
    EXPECT_EQ(m_pStrip->GetProjectRow(0)->GetBadgeText(), "");
    // Dropped files give them up too.
    m_pDoc->OnEditUndo();
    // Undo gives the single image its auto exposure and light recovery back; a drop then resets
    // them the same way as an add.
    ExpectAgree({ "d.dng:-3L" });
    EXPECT_TRUE(m_pStrip->DropFiles(FileList({ "b.jpg" }).get(), 0, true));
    ExpectAgree({ "b.jpg:0", "d.dng:0" });
}

TEST_F(ThumbEditorProject, TitleOfANewProjectComesFromItsImages)
{
    WriteFiles({ "IMG_0001.CR2", "IMG_0002.CR2" });
    ASSERT_EQ(m_pStrip->AddImages(Paths({ "IMG_0001.CR2", "IMG_0002.CR2" })), 1);
    // The title is the first file's stem, one part for each further file, then the suffix set in
    // SetUp.
    EXPECT_EQ(m_pDoc->GetTitle(), "IMG_0001_2_HDR");
    m_pStrip->SetSelectedRows({ 1 });
    m_pStrip->RemoveSelected();
    EXPECT_EQ(m_pDoc->GetTitle(), "IMG_0001_HDR");
    m_pStrip->RemoveAllImages(true);
    // With no images the title falls back to "Untitled" plus the suffix.
    EXPECT_EQ(m_pDoc->GetTitle(), "Untitled_HDR");

    // A project with a file keeps its title.
    m_pDoc->SetPathName(m_folder.Path("p.vxh"));
    m_pStrip->AddImages(Paths({ "IMG_0002.CR2" }));
    // Once the document has a path its title is the file name and adding images leaves it alone.
    EXPECT_EQ(m_pDoc->GetTitle(), "p.vxh");

    // Let go of its document, the strip keeps working on its own.
    m_pStrip->SetDocument(nullptr);
    // Unlinking also clears the document's pointer to the strip, so resetting the document below
    // leaves nothing pointing at it.
    EXPECT_EQ(m_pDoc->m_pStrip, nullptr);
    m_pDoc.reset();
    EXPECT_EQ(m_pStrip->AddImages(Paths({ "IMG_0001.CR2" })), 1);
    EXPECT_EQ(m_pStrip->GetRowCount(), 2);
}

// A project saved with the document and moved together with its images
// finds them in its new folder.
TEST_F(ThumbEditorProject, ProjectMovedWithItsImagesStillFindsThem)
{
    const fs::path from = fs::path(m_folder.Path()) / "shoot";
    const fs::path to = fs::path(m_folder.Path()) / "moved";
    fs::create_directories(from);
    const QImage picture = TestPicture(72, 48, QColor(200, 90, 40), QColor(40, 90, 200));
    for (const char* pszName : { "a.jpg", "b.jpg", "c.jpg" })
        ASSERT_TRUE(picture.save(QString::fromStdString((from / pszName).string()), "JPG", 80));
    ASSERT_TRUE(m_pStrip->AddImages({ from / "a.jpg", from / "b.jpg", from / "c.jpg" }));
    m_pStrip->SetSelectedRows({ 1, 2 });
    // b and c become one group, giving a saved project with a single and a group.
    m_pStrip->MergeSelected();
    // Exposures are offered once the row's format is known.
    WaitLoaded();
    m_pStrip->SetSelectedRows({ 0 });
    m_pStrip->OnCommand(ID_EXPOSURE_PLUS2);
    ASSERT_EQ(LoadNames(*m_pDoc), (Names { "a.jpg:2", "b.jpg+c.jpg:0" }));
    ASSERT_TRUE(m_pDoc->OnSaveDocument(from / "project.vxh"));
    // The whole folder, project and images together, is renamed after saving.
    fs::rename(from, to);

    auto pOpened = NewDoc();
    auto pStrip = NewStrip(*pOpened);
    ASSERT_TRUE(pOpened->OnOpenDocument(to / "project.vxh"));
    ASSERT_EQ(pStrip->GetRowCount(), 2);
    const CThumbItemProjectRow* pSingle = pStrip->GetProjectRow(0);
    // The rows point into the new folder and none is marked failed, so the images are found there.
    EXPECT_EQ(pSingle->GetPath(), (to / "a.jpg").string());
    EXPECT_EQ(pSingle->GetState().nExposure, 2);
    EXPECT_FALSE(pSingle->IsFailed());
    const CThumbItemProjectRow* pGroup = pStrip->GetProjectRow(1);
    ASSERT_EQ(pGroup->GetMembers().size(), 2u);
    EXPECT_EQ(pGroup->GetMembers()[0]->GetPath(), (to / "b.jpg").string());
    EXPECT_EQ(pGroup->GetMembers()[1]->GetPath(), (to / "c.jpg").string());
    EXPECT_FALSE(pGroup->IsFailed());
    // The strip and the reopened document's load task describe the same rows.
    EXPECT_EQ(StripNames(*pStrip), LoadNames(*pOpened));
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pStrip); }));
    EXPECT_TRUE(pStrip->GetProjectRow(0)->HasThumbnail());
    EXPECT_TRUE(pStrip->GetProjectRow(1)->HasThumbnail());
}

// A row's record is the load task's record, byte for byte; archives before
// schema 58 have no light-recovery word and read it as on.
TEST_F(ThumbEditorProject, RowRecordsReadOldAndNewSchemas)
{
    WriteFiles({ "a.jpg" });
    const std::string strPath = m_folder.Path("a.jpg");
    // Written at schema 59, then the last 4 bytes are cut off, the light-recovery word, since it
    // is written last. When requested, a new word is appended low byte first.
    auto bytes = [&](bool bLightWord, uint32_t nLight) {
        CThumbItemProject record(strPath);
        record.m_nExposure = -2;
        Archive ar;
        ar.SetObjectSchema(59);
        record.Serialize(ar);
        std::vector<uint8_t> v = ar.GetBytes();
        v.resize(v.size() - 4);
        if (bLightWord)
            for (int i = 0; i < 4; ++i)
                v.push_back(static_cast<uint8_t>(nLight >> (8 * i)));
        return v;
    };
    struct SCase {
        uint32_t nSchema;
        std::vector<uint8_t> bytes;
        bool bLightRecovery;
    };
    // Schema 57 has no word and reads light recovery as on; 58 and 59 read it from the word.
    const SCase cases[] = {
        { 57, bytes(false, 0), true },
        { 58, bytes(true, 0), false },
        { 59, bytes(true, 1), true },
        { 59, bytes(true, 0), false },
    };
    for (const SCase& c : cases) {
        Archive in(c.bytes);
        in.SetObjectSchema(c.nSchema);
        CThumbItemProjectRow row;
        row.Serialize(in);
        ASSERT_TRUE(in.IsOk()) << c.nSchema;
        // The whole buffer must be consumed: a missing or extra word would leave bytes or fail.
        EXPECT_TRUE(in.IsAtEnd()) << c.nSchema;
        EXPECT_EQ(row.GetPath(), strPath);
        EXPECT_EQ(row.GetState().nExposure, -2);
        EXPECT_EQ(row.GetState().bLightRecovery, c.bLightRecovery) << c.nSchema;

        // Written again, the row and its load-task record give the same bytes.
        Archive rowOut;
        rowOut.SetObjectSchema(59);
        row.Serialize(rowOut);
        Archive recordOut;
        recordOut.SetObjectSchema(59);
        // The clone is the load task's record; both must write identical bytes at the same schema.
        row.Clone()->Serialize(recordOut);
        EXPECT_EQ(rowOut.GetBytes(), recordOut.GetBytes());
    }
    // A truncated record changes nothing.
    std::vector<uint8_t> cut = bytes(true, 1);
    // Two bytes of the light word are cut off, so the read fails partway.
    cut.resize(cut.size() - 2);
    Archive in(cut);
    in.SetObjectSchema(59);
    CThumbItemProjectRow row;
    row.SetState({ 3, false, 0 });
    row.Serialize(in);
    EXPECT_FALSE(in.IsOk());
    // The failed read leaves the exposure set before it, 3, instead of the -2 in the bytes.
    EXPECT_EQ(row.GetState().nExposure, 3);
}

// A seeded random run of strip edits, undos and redos: after every step the
// strip and the load task list the same images, every step that changed the
// list restarted processing once from the load task, and steps that changed
// nothing started nothing.
TEST_F(ThumbEditorProject, StripAndLoadTaskAgreeThroughARandomRunOfEdits)
{
    const std::vector<std::string> files = { "p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "r5.dng" };
    WriteFiles(files);
    m_pStrip->SetGroupSizeFunction([](int) { return 2; });
    // A fixed seed makes the sequence of 160 operations repeat from run to run.
    std::mt19937 random(20261213u);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    auto pickRows = [&](int nMax) {
        std::vector<int> rows;
        const int nRows = m_pStrip->GetRowCount();
        // One to nMax picks, possibly the same row twice; with no rows the list stays empty.
        for (int i = 0, n = 1 + pick(nMax); i < n && nRows > 0; ++i)
            rows.push_back(pick(nRows));
        return rows;
    };
    auto enabled = [&](int32_t nId) {
        CCmdUI ui(nId);
        // Only enabled commands are sent, so the run follows what a user could click.
        return m_pStrip->OnUpdateCommand(ui) && ui.IsEnabled();
    };

    for (int nStep = 0; nStep < 160; ++nStep) {
        // Waiting for every row to load before each step, so format-dependent commands are
        // offered.
        WaitLoaded();
        const Names before = StripNames(*m_pStrip);
        const size_t nStarts = m_starts.size();
        const int nOp = pick(13);
        bool bUndoRedo = false;
        std::string strOp;
        switch (nOp) {
        case 0: {
            std::vector<fs::path> paths = { m_folder.Path(files[pick(6)]) };
            if (pick(2) == 0)
                paths.emplace_back(m_folder.Path(files[pick(6)]));
            m_pStrip->AddImages(paths);
            strOp = "add";
            break;
        }
        case 1:
            m_pStrip->SetSelectedRows(pickRows(2));
            m_pStrip->OnCommand(CThumbGroupCtrl::ID_EDIT_CLEAR);
            strOp = "remove";
            break;
        case 2:
            // Only one in four of these steps actually removes all rows, so the strip can grow.
            if (pick(4) == 0)
                m_pStrip->OnCommand(CThumbGroupCtrl::ID_EDIT_CLEAR_ALL);
            strOp = "remove all";
            break;
        case 3:
            m_pStrip->SetSelectedRows(pick(3) == 0 ? std::vector<int> {} : pickRows(3));
            m_pStrip->OnCommand(CThumbGroupCtrl::ID_GROUP_MERGE);
            strOp = "merge";
            break;
        case 4:
            m_pStrip->SetSelectedRows(pickRows(2));
            m_pStrip->OnCommand(CThumbGroupCtrl::ID_GROUP_SPLIT);
            strOp = "split";
            break;
        case 5:
            m_pStrip->SetSelectedRows(pickRows(2));
            m_pStrip->MoveSelectedRowsTo(pick(m_pStrip->GetRowCount() + 1));
            strOp = "move";
            break;
        case 6: {
            m_pStrip->SetSelectedRows(pickRows(1));
            // One of the seven command ids starting at ID_EXPOSURE_AUTO, sent only when enabled.
            const int32_t nId = ID_EXPOSURE_AUTO + pick(7);
            if (enabled(nId))
                m_pStrip->OnCommand(nId);
            strOp = "exposure";
            break;
        }
        case 7:
            m_pStrip->SetSelectedRows(pickRows(1));
            if (enabled(ID_LIGHTS_RECOVERY))
                m_pStrip->OnCommand(ID_LIGHTS_RECOVERY);
            strOp = "light recovery";
            break;
        case 8: {
            m_pStrip->SetSelectedRows(pickRows(1));
            // One of three bracketing ids starting at ID_BRACKETING_BOTH.
            const int32_t nId = ID_BRACKETING_BOTH + pick(3);
            if (enabled(nId))
                m_pStrip->OnCommand(nId);
            strOp = "bracketing";
            break;
        }
        case 9:
        case 10:
            // Records whether an undo or redo was possible before it is tried.
            bUndoRedo = nOp == 9 ? m_pDoc->CanUndo() : m_pDoc->CanRedo();
            if (nOp == 9)
                m_pDoc->OnEditUndo();
            else
                m_pDoc->OnEditRedo();
            strOp = nOp == 9 ? "undo" : "redo";
            break;
        case 11:
            // The drop row runs from -1 to the row count.
            m_pStrip->DropFiles(FileList({ files[pick(6)] }).get(), pick(m_pStrip->GetRowCount() + 1) - 1, true);
            strOp = "drop";
            break;
        default:
            QGuiApplication::clipboard()->setMimeData(FileList({ files[pick(6)] }).release());
            m_pStrip->SetSelectedRows(pick(2) == 0 ? std::vector<int> {} : pickRows(1));
            m_pStrip->OnCommand(CThumbGroupCtrl::ID_EDIT_PASTE);
            strOp = "paste";
            break;
        }
        SCOPED_TRACE("step " + std::to_string(nStep) + ": " + strOp);
        const Names after = StripNames(*m_pStrip);
        ASSERT_EQ(after, LoadNames(*m_pDoc));
        // A possible undo or redo restarts from the load task even if the names look the same; any
        // other step that changed the names must start once with code 0.
        if (bUndoRedo) {
            ASSERT_EQ(m_starts.size(), nStarts + 1);
            EXPECT_EQ(m_starts.back().first, &m_pDoc->m_taskLoad);
        } else if (after != before) {
            ASSERT_EQ(m_starts.size(), nStarts + 1);
            EXPECT_EQ(m_starts.back(), std::make_pair(static_cast<CTask*>(&m_pDoc->m_taskLoad), 0));
        } else if (strOp != "undo" && strOp != "redo") {
            EXPECT_EQ(m_starts.size(), nStarts);
        }
    }
    // Undoing everything gives the empty project back.
    const Names last = StripNames(*m_pStrip);
    int nUndone = 0;
    // Every entry is undone back to the empty project, then redone the same number of times to
    // return to the last state.
    for (; m_pDoc->CanUndo(); ++nUndone)
        m_pDoc->OnEditUndo();
    ExpectAgree({});
    for (int i = 0; i < nUndone; ++i)
        m_pDoc->OnEditRedo();
    ExpectAgree(last);
}

// A strip with groups, singles and exposure badges, for the reviewer.
// The strip goes while its loaders work through a long queue: they are
// stopped before any part of the strip is taken down.
TEST_F(ThumbEditorProject, StripGoesWhileItsLoadersRun)
{
    std::vector<std::string> names;
    // Forty files make a queue long enough that the loaders are still running when the strip is
    // reset.
    for (int i = 0; i < 40; ++i)
        names.push_back("IMG_" + std::to_string(1000 + i) + ".jpg");
    WriteFiles(names);
    ASSERT_TRUE(m_pStrip->AddImages(Paths(names)));
    EXPECT_TRUE(m_pStrip->AreLoadersRunning());
    m_pStrip.reset();
    // Destroying the strip clears the document's pointer to it.
    EXPECT_EQ(m_pDoc->m_pStrip, nullptr);
}

TEST_F(ThumbEditorProject, ScreenshotOfAStripWithGroups)
{
    WriteFiles({ "IMG_0101.jpg", "IMG_0102.jpg", "IMG_0103.jpg", "IMG_0104.jpg", "IMG_0105.jpg", "IMG_0106.dng" });
    ASSERT_TRUE(m_pStrip->AddImages(
        Paths({ "IMG_0101.jpg", "IMG_0102.jpg", "IMG_0103.jpg", "IMG_0104.jpg", "IMG_0105.jpg", "IMG_0106.dng" })));
    m_pStrip->SetSelectedRows({ 0, 1, 2 });
    // The first merge makes a group of three; the rows are then group, IMG_0104, IMG_0105,
    // IMG_0106, so merging rows 1 and 2 groups IMG_0104 and IMG_0105.
    m_pStrip->MergeSelected();
    m_pStrip->SetSelectedRows({ 1, 2 });
    m_pStrip->MergeSelected();
    WaitLoaded();
    m_pStrip->SetSelectedRows({ 2 });
    // Bracketing -2 on the DNG row inserts a copy at row 3; +1 and light recovery then go to row 2
    // alone.
    m_pStrip->OnCommand(ID_BRACKETING_MINUS2);
    m_pStrip->SetSelectedRows({ 2 });
    m_pStrip->OnCommand(ID_EXPOSURE_PLUS1);
    m_pStrip->OnCommand(ID_LIGHTS_RECOVERY);
    ExpectAgree({ "IMG_0101.jpg+IMG_0102.jpg+IMG_0103.jpg:0", "IMG_0104.jpg+IMG_0105.jpg:0", "IMG_0106.dng:1L",
        "IMG_0106.dng:-2" });
    WaitLoaded();
    m_pStrip->SetSelectedRows({ 2 });
    m_pStrip->viewport()->update();
    QTest::qWait(50);
    const QImage shot = m_pStrip->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("project-strip-groups.png"))));
    // The cells are drawn: the picture's orange half shows in the first one.
    bool bOrange = false;
    // Every second pixel of the left quarter is scanned for the test picture's orange half, which
    // shows that the first cell has its thumbnail.
    for (int y = 0; y < shot.height() && !bOrange; y += 2)
        for (int x = 0; x < shot.width() / 4 && !bOrange; x += 2) {
            const QColor c = shot.pixelColor(x, y);
            bOrange = c.red() > 150 && c.green() < 130 && c.blue() < 90;
        }
    EXPECT_TRUE(bOrange);
    EXPECT_EQ(m_pDoc->GetTitle(), "IMG_0101_2_3_4_5_6_HDR");
}

} // namespace
