// The group list on the offscreen platform: files added, pasted and dropped
// (duplicates reported through the hook, folders skipped), rows merged,
// grouped by size, split, moved and removed with the loaders running, the
// commands' enabling, the item list written and read back byte for byte,
// the cache restoring a file shown again, and a screenshot of groups drawn
// as card stacks.
#include "thumbs/ImageListDrop.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbGroupCtrl.h"
#include "thumbs/ui/ThumbFileOps.h"
#include "thumbs/ui/tests/FolderFixture.h"
#include "thumbs/ui/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"
#include "thumbs/ui/tests/WindowDrag.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using thumbs_ui_test::CPictureFolder;
using thumbs_ui_test::TestPicture;

namespace {

class ThumbGroupCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_icons.Init());
        ASSERT_TRUE(m_folder.IsValid());
        const QColor colours[] = { QColor(200, 40, 40), QColor(40, 160, 40), QColor(40, 40, 200), QColor(200, 160, 40),
            QColor(160, 40, 160), QColor(40, 160, 160), QColor(120, 120, 120), QColor(220, 120, 60) };
        for (int i = 0; i < 8; ++i) {
            const std::string strPath = m_folder.Path("IMG_000" + std::to_string(i) + ".jpg");
            ASSERT_TRUE(TestPicture(120, 80, colours[i], QColor(30, 30, 30)).save(QString::fromStdString(strPath)));
            m_paths.push_back(strPath);
        }
        fs::create_directory(m_folder.Path("sub"));
        m_pCtrl = std::make_unique<CThumbGroupCtrl>();
        m_pCtrl->SetIconList(&m_icons);
        m_pCtrl->SetThreadCount(2);
        m_pCtrl->SetThumbSize(96, true);
        m_pCtrl->SetNotifyFunction([this](CThumbGroupCtrl&, const QString& strText) { m_notes.push_back(strText); });
        m_pCtrl->resize(640, 300);
        m_pCtrl->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pCtrl.get(), kEventWaitMs));
    }

    // The rows as names: "IMG_0000.jpg" as 0, a group as [0 1 2].
    std::string Rows() const
    {
        std::string strText;
        for (int nRow = 0; nRow < m_pCtrl->GetRowCount(); ++nRow) {
            std::string strNames;
            for (const auto& strPath : m_pCtrl->GetRowItem(nRow)->GetFilePaths()) {
                const size_t nAt = strPath.find("IMG_000");
                strNames += (strNames.empty() ? "" : " ") + strPath.substr(nAt + 7, 1);
            }
            strText += (strText.empty() ? "" : " ")
                + (m_pCtrl->GetRowItem(nRow)->HasMembers() ? "[" + strNames + "]" : strNames);
        }
        return strText;
    }

    std::vector<std::string> Paths(std::initializer_list<int> indices) const
    {
        std::vector<std::string> paths;
        for (int i : indices)
            paths.push_back(m_paths[i]);
        return paths;
    }

    bool AllLoaded() const
    {
        for (int nRow = 0; nRow < m_pCtrl->GetRowCount(); ++nRow)
            if (!m_pCtrl->GetRowItem(nRow)->HasThumbnail() && !m_pCtrl->GetRowItem(nRow)->IsFailed())
                return false;
        return true;
    }

    bool Enabled(int32_t nId)
    {
        CCmdUI ui(nId);
        EXPECT_TRUE(m_pCtrl->OnUpdateCommand(ui));
        return ui.IsEnabled();
    }

    CTestQtApp m_app;
    CFilesIcons m_icons;
    CPictureFolder m_folder;
    std::vector<std::string> m_paths;
    std::vector<QString> m_notes;
    std::unique_ptr<CThumbGroupCtrl> m_pCtrl;
};

} // namespace

TEST_F(ThumbGroupCtrlTest, AddsFilesReportsDuplicatesAndSkipsFolders)
{
    EXPECT_TRUE(m_pCtrl->AddFiles(-1, Paths({ 0, 1, 2 }), true));
    EXPECT_EQ(Rows(), "0 1 2");
    EXPECT_TRUE(m_notes.empty());

    // A folder and a missing file add nothing.
    EXPECT_FALSE(m_pCtrl->AddFiles(-1, { m_folder.Path("sub"), m_folder.Path("missing.jpg") }, true));
    EXPECT_EQ(Rows(), "0 1 2");

    // Without the report a shown path is skipped; with it, it is reported
    // and added again.
    EXPECT_FALSE(m_pCtrl->AddFiles(-1, Paths({ 1 }), false));
    EXPECT_TRUE(m_notes.empty());
    EXPECT_TRUE(m_pCtrl->AddFiles(1, Paths({ 1, 3 }), true));
    EXPECT_EQ(Rows(), "0 1 3 1 2");
    ASSERT_EQ(m_notes.size(), 1u);
    EXPECT_EQ(m_notes[0].toStdString(), "Duplicates (1)\n\n" + m_paths[1]);

    ASSERT_TRUE(WaitFor([&] { return AllLoaded(); }));
    EXPECT_FALSE(m_pCtrl->GetRowItem(0)->IsFailed());
}

TEST_F(ThumbGroupCtrlTest, MergeGroupSplitMoveAndRemoveWithTheLoadersRunning)
{
    ASSERT_TRUE(m_pCtrl->AddFiles(-1, Paths({ 0, 1, 2, 3, 4, 5, 6, 7 }), true));
    EXPECT_TRUE(Enabled(CThumbGroupCtrl::ID_GROUP_MERGE)) << "nothing selected, rows to group";
    EXPECT_FALSE(Enabled(CThumbGroupCtrl::ID_GROUP_SPLIT));
    EXPECT_FALSE(Enabled(CThumbGroupCtrl::ID_EDIT_CLEAR));

    m_pCtrl->SetSelectedRows({ 2, 5, 7 });
    EXPECT_TRUE(m_pCtrl->OnCommand(CThumbGroupCtrl::ID_GROUP_MERGE));
    EXPECT_EQ(Rows(), "0 1 [2 5 7] 3 4 6");
    EXPECT_EQ(m_pCtrl->GetRowItem(2)->GetName(), "IMG_0002_5_7");

    m_pCtrl->SetSelectedRows({ 2 });
    EXPECT_TRUE(Enabled(CThumbGroupCtrl::ID_GROUP_SPLIT));
    m_pCtrl->SetSelectedRows({ 1 });
    EXPECT_FALSE(Enabled(CThumbGroupCtrl::ID_GROUP_MERGE)) << "one row selected";

    // Dragging rows 0 and 1 to row 4 leaves them at rows 2 and 3, selected.
    m_pCtrl->SetSelectedRows({ 0, 1 });
    EXPECT_TRUE(m_pCtrl->MoveSelectedTo(4));
    EXPECT_EQ(Rows(), "[2 5 7] 3 0 1 4 6");
    EXPECT_EQ(m_pCtrl->GetSelectedRows(), (std::vector<int> { 2, 3 }));

    // Splitting the group puts its members at its place, unselected.
    m_pCtrl->SetSelectedRows({ 0, 3 });
    EXPECT_TRUE(m_pCtrl->OnCommand(CThumbGroupCtrl::ID_GROUP_SPLIT));
    EXPECT_EQ(Rows(), "2 5 7 3 0 1 4 6");
    EXPECT_TRUE(m_pCtrl->GetSelectedRows().empty());

    // Grouping everything by a size asks for it first: cancel keeps the rows.
    int nAsked = 0;
    m_pCtrl->SetGroupSizeFunction([&](int nRows) {
        nAsked = nRows;
        return 0;
    });
    m_pCtrl->OnCommand(CThumbGroupCtrl::ID_GROUP_MERGE);
    EXPECT_EQ(nAsked, 8);
    EXPECT_EQ(Rows(), "2 5 7 3 0 1 4 6");
    m_pCtrl->SetGroupSizeFunction([](int) { return 3; });
    m_pCtrl->OnCommand(CThumbGroupCtrl::ID_GROUP_MERGE);
    EXPECT_EQ(Rows(), "[2 5 7] [3 0 1] [4 6]");

    m_pCtrl->SetSelectedRows({ 1 });
    EXPECT_TRUE(m_pCtrl->OnCommand(CThumbGroupCtrl::ID_EDIT_CLEAR));
    EXPECT_EQ(Rows(), "[2 5 7] [4 6]");
    EXPECT_EQ(m_pCtrl->GetItemCount(), 2u);
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(); }));

    EXPECT_TRUE(Enabled(CThumbGroupCtrl::ID_EDIT_CLEAR_ALL));
    EXPECT_TRUE(m_pCtrl->OnCommand(CThumbGroupCtrl::ID_EDIT_CLEAR_ALL));
    EXPECT_EQ(m_pCtrl->GetRowCount(), 0);
    EXPECT_FALSE(Enabled(CThumbGroupCtrl::ID_EDIT_CLEAR_ALL));
    EXPECT_FALSE(m_pCtrl->OnCommand(12345));
}

TEST_F(ThumbGroupCtrlTest, PasteReplacesTheSelectionAndDropsAddOrMove)
{
    ASSERT_TRUE(m_pCtrl->AddFiles(-1, Paths({ 0, 1, 2, 3, 4, 5 }), true));
    QGuiApplication::clipboard()->setMimeData(MakeFileListData(Paths({ 6, 7 })).release());
    EXPECT_TRUE(Enabled(CThumbGroupCtrl::ID_EDIT_PASTE));
    m_pCtrl->SetSelectedRows({ 3, 5 });
    EXPECT_TRUE(m_pCtrl->OnCommand(CThumbGroupCtrl::ID_EDIT_PASTE));
    EXPECT_EQ(Rows(), "0 1 2 6 7 4");

    // Cut copies the selected files (a group gives all its members) and
    // removes the rows.
    m_pCtrl->SetSelectedRows({ 0, 1 });
    m_pCtrl->MergeSelected();
    m_pCtrl->SetSelectedRows({ 0, 3 });
    EXPECT_TRUE(m_pCtrl->OnCommand(CThumbGroupCtrl::ID_EDIT_CUT));
    EXPECT_EQ(Rows(), "2 6 4");
    EXPECT_EQ(ReadDropFiles(QGuiApplication::clipboard()->mimeData(), true), Paths({ 0, 1, 7 }));

    // Data from elsewhere is added at the drop row; data without files is
    // refused.
    std::unique_ptr<QMimeData> pData = MakeFileListData(Paths({ 3 }));
    EXPECT_TRUE(m_pCtrl->DropFiles(pData.get(), 1, false));
    EXPECT_EQ(Rows(), "2 3 6 4");
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(m_pCtrl->DropFiles(&text, 0, true));
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    EXPECT_FALSE(Enabled(CThumbGroupCtrl::ID_EDIT_PASTE));
}

TEST_F(ThumbGroupCtrlTest, ListRoundTripsAndTheCacheRestoresShownFiles)
{
    // Pictures of files of any size are kept.
    m_pCtrl->SetCacheSizeLimit(1);
    ASSERT_TRUE(m_pCtrl->AddFiles(-1, Paths({ 0, 1, 2, 3, 4, 5, 6 }), true));
    m_pCtrl->SetSelectedRows({ 1, 2, 3 });
    m_pCtrl->MergeSelected();
    m_pCtrl->SetSelectedRows({ 2, 3 });
    m_pCtrl->MergeSelected();
    EXPECT_EQ(Rows(), "0 [1 2 3] [4 5] 6");
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(); }));

    Archive out;
    m_pCtrl->Serialize(out);
    CThumbGroupCtrl other;
    Archive in(out.GetBytes());
    other.Serialize(in);
    ASSERT_TRUE(in.IsOk());
    EXPECT_EQ(other.GetRowCount(), 4);
    EXPECT_EQ(other.GetRowItem(1)->GetCaption(), "files: 3");
    Archive again;
    other.Serialize(again);
    EXPECT_EQ(again.GetBytes(), out.GetBytes());

    // A truncated list leaves the rows as they were.
    const std::vector<uint8_t>& bytes = out.GetBytes();
    Archive truncated(bytes.data(), bytes.size() - 3);
    other.Serialize(truncated);
    EXPECT_FALSE(truncated.IsOk());
    EXPECT_EQ(other.GetRowCount(), 4);

    // Pictures decoded once are restored, not decoded again, when the same
    // files come back.
    ASSERT_TRUE(WaitFor([&] { return m_pCtrl->GetCache().GetCount() >= 4; }));
    std::vector<const CThumbItemGroup*> items;
    for (int nRow = 0; nRow < m_pCtrl->GetRowCount(); ++nRow)
        items.push_back(m_pCtrl->GetRowItem(nRow));
    std::vector<std::unique_ptr<CThumbItemGroup>> copies;
    for (const CThumbItemGroup* pItem : items) {
        copies.push_back(std::make_unique<CThumbItemGroup>());
        copies.back()->CopyFrom(*pItem);
    }
    std::vector<const CThumbItemGroup*> sources;
    for (auto& p : copies)
        sources.push_back(p.get());
    m_pCtrl->SetItems(sources);
    EXPECT_EQ(Rows(), "0 [1 2 3] [4 5] 6");
    EXPECT_TRUE(m_pCtrl->GetRowItem(0)->HasThumbnail()) << "restored from the cache at once";
    EXPECT_TRUE(m_pCtrl->GetRowItem(1)->HasThumbnail());
}

TEST_F(ThumbGroupCtrlTest, GroupsShowAsCardStacks)
{
    ASSERT_TRUE(m_pCtrl->AddFiles(-1, Paths({ 0, 1, 2, 3, 4, 5, 6, 7 }), true));
    m_pCtrl->SetSelectedRows({ 1, 2 });
    m_pCtrl->MergeSelected();
    m_pCtrl->SetSelectedRows({ 2, 3, 4, 5, 6 });
    m_pCtrl->MergeSelected();
    EXPECT_EQ(Rows(), "0 [1 2] [3 4 5 6 7]");
    m_pCtrl->SetSelectedRows({ 2 });
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(); }));
    m_pCtrl->RedrawFinished();
    m_pCtrl->viewport()->repaint();

    // Below the front card of a group the cards behind it show; a single
    // file has none.
    const QImage shot = m_pCtrl->viewport()->grab().toImage();
    auto belowFront = [&](int nRow) {
        const QRect rect = m_pCtrl->visualRect(m_pCtrl->GetModel()->index(nRow));
        return shot.pixelColor(rect.center().x(), rect.top() + 2 + 96 - 3);
    };
    EXPECT_EQ(belowFront(1), QColor(Qt::black));
    EXPECT_NE(belowFront(0), QColor(Qt::black));
    ASSERT_TRUE(m_pCtrl->grab().save(QString::fromStdString(ScreenshotPath("thumbs-groups.png"))));
}

// The reason a drag of what the list cannot take is refused stands beside
// the pointer from where it enters and goes along as it moves, on a window
// the screen holds.
TEST_F(ThumbGroupCtrlTest, TheReasonOfARefusedDragFollowsThePointer)
{
    const QPoint place(40, 40);
    m_pCtrl->move(place);
    ASSERT_TRUE(WaitFor([&] { return m_pCtrl->pos() == place; }));
    std::ofstream(m_folder.Path("notes.txt")) << "a text";
    const auto pData = MakeFileListData({ m_folder.Path("notes.txt") });
    const QPoint point(120, 110);
    const SDragAnswer shown = DragOnWindow(*m_pCtrl, point, *pData, EDragEnd::Stay);
    EXPECT_FALSE(shown.bShownTaken);
    EXPECT_EQ(QToolTip::text().toStdString(), CImageListDrop::kNotImages);
    EXPECT_TRUE(ExpectToolTipFollowsDrag(*m_pCtrl, point, *pData)) << "the screen holds every place of the text";
    LeaveWindow(*m_pCtrl);
    EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, 5000));
    EXPECT_EQ(m_pCtrl->GetRowCount(), 0);
}
