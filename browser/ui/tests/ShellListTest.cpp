// The file list of the browser's file pane, driven as a user would: sorting
// by header clicks, renaming in place, the file commands through the main
// frame (add to project, delete to the trash, copy), drops onto the list
// (its own files are copied under new names), the folder watch's changes,
// the full-screen preview stepping past folders, and a screenshot.
#include "browser/ui/CDirectoryCaptionBar.h"
#include "browser/ui/CExplorerView.h"
#include "browser/ui/CMainFrame.h"
#include "browser/ui/CShellListCtrl.h"
#include "browser/ui/CThumbExplorerProject.h"
#include "cmake/TestHome.h"
#include "common/AppStrings.h"
#include "common/PathStrings.h"
#include "image/core/AppServices.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/ImageListDrop.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbFileCtrl.h"
#include "thumbs/ui/CThumbPreviews.h"
#include "thumbs/ui/ThumbFileOps.h"
#include "thumbs/ui/tests/DialogAnswers.h"
#include "thumbs/ui/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"
#include "thumbs/ui/tests/WindowDrag.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ShellList : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool bIcons = InitFilesIcons();
        (void)bIcons;
        char tmpl[] = "/tmp/vxslwXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_folder = m_root / "Lofoten";
        fs::create_directories(m_folder / "raw");
        fs::create_directories(m_folder / "Selects");
        // Name, size and time in different orders.
        Picture("dawn.jpg", 160, 120, QColor(200, 120, 60), 4000);
        Picture("beach-10.jpg", 320, 240, QColor(40, 90, 160), 1000);
        Picture("beach-9.jpg", 80, 60, QColor(70, 150, 70), 3000);
        Make("notes.txt", 10, 2000);
        SetTime("raw", 500);
        SetTime("Selects", 6000);
    }
    void TearDown() override
    {
        m_pFrame.reset();
        m_pList.reset();
        if (CFullScreenPreview* pPreview = CFullScreenPreview::Find())
            delete pPreview;
        fs::remove_all(m_root);
    }

    void Picture(const std::string& strName, int nWidth, int nHeight, QColor colour, int64_t nTime)
    {
        QImage image(nWidth, nHeight, QImage::Format_RGB888);
        image.fill(colour);
        image.save(QString::fromStdString(Path(strName)), "JPEG", 95);
        SetTime(strName, nTime);
    }
    void Make(const std::string& strName, size_t nBytes, int64_t nTime)
    {
        std::ofstream(Path(strName), std::ios::binary) << std::string(nBytes, 'x');
        SetTime(strName, nTime);
    }
    // Times in seconds after an evening in May 2025, so that the list shows
    // dates a photographer would see.
    void SetTime(const std::string& strName, int64_t nTime)
    {
        const auto t = static_cast<time_t>(1747670000 + nTime * 7);
        const utimbuf times { t, t };
        ASSERT_EQ(::utime(Path(strName).c_str(), &times), 0);
    }
    std::string Path(const std::string& strName) const { return (m_folder / strName).string(); }

    // A list of its own, shown.
    CShellListCtrl& MakeList()
    {
        m_pList = std::make_unique<CShellListCtrl>();
        m_pList->SetIconList(&g_FilesIcons);
        m_pList->SetQuestionFunction([this](const QString& strText) {
            m_questions.push_back(strText);
            return m_bAnswer;
        });
        m_pList->resize(900, 400);
        m_pList->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_pList.get(), kEventWaitMs));
        m_pList->activateWindow();
        m_pList->setFocus();
        EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == m_pList.get(); }));
        m_pList->DisplayFolder(m_folder.string());
        return *m_pList;
    }

    // The main frame on the folder with the list's tab shown and focused.
    CShellListCtrl& MakeFrame()
    {
        m_settings.strPath = m_folder.string();
        m_settings.favourites.clear();
        m_pFrame = std::make_unique<CMainFrame>(m_settings, nullptr, 2);
        EXPECT_TRUE(m_pFrame->Create());
        m_pFrame->resize(1400, 800);
        m_pFrame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get(), kEventWaitMs));
        m_pFrame->ApplySettings();
        CShellListCtrl* pList = m_pFrame->GetShellList();
        m_pFrame->GetFileTabs()->setCurrentWidget(pList);
        pList->SetQuestionFunction([this](const QString& strText) {
            m_questions.push_back(strText);
            return m_bAnswer;
        });
        pList->activateWindow();
        pList->setFocus();
        EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == pList; }));
        return *pList;
    }
    bool WaitWatching(const std::function<bool()>& bDone, int nMs = 5000)
    {
        return WaitFor(
            [&] {
                m_pFrame->OnWatchTimer();
                return bDone();
            },
            nMs);
    }

    static std::vector<std::string> Names(const CShellListCtrl& list)
    {
        std::vector<std::string> names;
        for (int i = 0; i < list.GetRowCount(); ++i)
            names.push_back(list.GetItem(i).strName);
        return names;
    }
    static int RowNamed(const CShellListCtrl& list, const std::string& strName)
    {
        for (int i = 0; i < list.GetRowCount(); ++i) {
            if (list.GetItem(i).strName == strName)
                return i;
        }
        return -1;
    }
    static void Select(CShellListCtrl& list, const std::vector<std::string>& names)
    {
        list.clearSelection();
        for (const std::string& strName : names) {
            const int nRow = RowNamed(list, strName);
            ASSERT_GE(nRow, 0) << strName;
            list.selectionModel()->select(
                list.GetModel()->index(nRow, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    static void ClickHeader(CShellListCtrl& list, int nColumn)
    {
        QHeaderView* pHeader = list.GetHeader();
        const int x = pHeader->sectionViewportPosition(nColumn) + pHeader->sectionSize(nColumn) / 2;
        QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, pHeader->height() / 2));
    }

    CTestQtApp m_app;
    fs::path m_root;
    fs::path m_folder;
    CExplorerSettings m_settings;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::unique_ptr<CShellListCtrl> m_pList;
    std::vector<QString> m_questions;
    bool m_bAnswer = false;
};

using Names_t = std::vector<std::string>;

// The path of the item the full-screen preview shows; empty for none.
std::string PreviewPath()
{
    CFullScreenPreview* pPreview = CFullScreenPreview::Find();
    const auto pItem = pPreview ? std::dynamic_pointer_cast<CThumbItemFile>(pPreview->GetItem()) : nullptr;
    return pItem ? pItem->GetPath() : std::string();
}

TEST_F(ShellList, HeaderClicksSortEachColumnBothWaysAndKeepTheSelection)
{
    CShellListCtrl& list = MakeList();
    ASSERT_EQ(list.GetRowCount(), 6);
    EXPECT_EQ(list.GetModel()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Name"));
    EXPECT_EQ(list.GetModel()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Modified"));
    Select(list, { "dawn.jpg" });

    struct SClick {
        int nColumn;
        bool bAscending;
        Names_t names;
    };
    const SClick clicks[] = {
        { SHELL_COLUMN_NAME, true, { "raw", "Selects", "beach-9.jpg", "beach-10.jpg", "dawn.jpg", "notes.txt" } },
        { SHELL_COLUMN_NAME, false, { "notes.txt", "dawn.jpg", "beach-10.jpg", "beach-9.jpg", "Selects", "raw" } },
        { SHELL_COLUMN_MODIFIED, true, { "raw", "beach-10.jpg", "notes.txt", "beach-9.jpg", "dawn.jpg", "Selects" } },
        { SHELL_COLUMN_MODIFIED, false, { "Selects", "dawn.jpg", "beach-9.jpg", "notes.txt", "beach-10.jpg", "raw" } },
    };
    for (const SClick& click : clicks) {
        ClickHeader(list, click.nColumn);
        EXPECT_EQ(list.GetSort().nColumn, click.nColumn);
        EXPECT_EQ(list.GetSort().bAscending, click.bAscending);
        EXPECT_EQ(list.GetHeader()->GetSort().nColumn, click.nColumn) << "the header marks the sorted column";
        EXPECT_EQ(Names(list), click.names) << click.nColumn << (click.bAscending ? " up" : " down");
        const std::vector<int> selected = list.GetSelectedRows();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(list.GetItem(selected[0]).strName, "dawn.jpg") << "the selection follows its row";
    }
    // Size: folders first going up; the files by size.
    ClickHeader(list, SHELL_COLUMN_SIZE);
    const Names_t bySize = Names(list);
    ASSERT_EQ(bySize.size(), 6u);
    EXPECT_TRUE(list.GetItem(0).bFolder && list.GetItem(1).bFolder) << bySize[0] << " " << bySize[1];
    EXPECT_EQ(bySize[2], "notes.txt");
    for (int i = 3; i < 6; ++i)
        EXPECT_LE(list.GetItem(i - 1).nSize, list.GetItem(i).nSize);
    ClickHeader(list, SHELL_COLUMN_SIZE);
    EXPECT_FALSE(list.GetSort().bAscending);
    EXPECT_EQ(list.GetItem(0).strName, bySize[5]);
    EXPECT_TRUE(list.GetItem(4).bFolder && list.GetItem(5).bFolder);
    // Type: the three JPEG files together.
    ClickHeader(list, SHELL_COLUMN_TYPE);
    const int nFirst = RowNamed(list, "beach-10.jpg");
    for (const char* pName : { "beach-9.jpg", "dawn.jpg" })
        EXPECT_LE(std::abs(RowNamed(list, pName) - nFirst), 2) << pName;
    EXPECT_EQ(list.GetItem(nFirst).strType, "JPEG image");
}

// The folder on show read again (Refresh, or a re-read its watch asked
// for) keeps the user's place by name: the selected rows that are still
// there, the current one and how far the list is scrolled. Another folder
// starts at its top with nothing selected.
TEST_F(ShellList, TheFolderReadAgainKeepsTheSelectionTheCurrentRowAndTheScroll)
{
    for (int i = 10; i < 70; ++i)
        Make("take-" + std::to_string(i) + ".txt", 10, i);
    CShellListCtrl& list = MakeList();
    ASSERT_EQ(list.GetRowCount(), 66);
    Select(list, { "take-12.txt", "take-40.txt", "take-65.txt" });
    list.selectionModel()->setCurrentIndex(
        list.GetModel()->index(RowNamed(list, "take-65.txt"), 0), QItemSelectionModel::NoUpdate);
    // The rows are laid out once the scroll range holds them.
    ASSERT_TRUE(WaitFor([&] { return list.verticalScrollBar()->maximum() > 2; })) << "the folder is more than a screen";
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() - 2);
    const int nScroll = list.verticalScrollBar()->value();
    fs::remove(Path("take-40.txt"));
    list.DisplayFolder(m_folder.string());
    ASSERT_EQ(list.GetRowCount(), 65);
    Names_t selected;
    for (int nRow : list.GetSelectedRows())
        selected.push_back(list.GetItem(nRow).strName);
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (Names_t { "take-12.txt", "take-65.txt" }));
    EXPECT_EQ(list.GetItem(list.currentIndex().row()).strName, "take-65.txt");
    EXPECT_EQ(list.verticalScrollBar()->value(), nScroll);

    // By the list's own act, before any layout: the folder shown again
    // after another is a folder shown anew.
    list.DisplayFolder((m_folder / "raw").string());
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);
    list.DisplayFolder(m_folder.string());
    EXPECT_TRUE(list.GetSelectedRows().empty());
    EXPECT_EQ(list.verticalScrollBar()->value(), 0) << "it starts at its top";
}

// A folder of more entries than the limit is read away from the window
// thread: the list is empty meanwhile, a read started again during the read
// keeps the user's place, the folder's changes wait for the rows (a file the
// read saw too keeps one row), and once the rows come the selection and the
// current row are on their files again; a sort then keeps them and an open
// rename on their files too.
TEST_F(ShellList, ABigFolderIsReadAwayFromTheWindowAndKeepsThePlaceAndTheChanges)
{
    for (int i = 10; i < 70; ++i)
        Make("take-" + std::to_string(i) + ".txt", static_cast<size_t>(100 - i), i);
    CShellListCtrl& list = MakeList();
    ASSERT_EQ(list.GetRowCount(), 66);
    list.SetReadAwayAbove(10);
    Select(list, { "take-12.txt", "take-40.txt", "take-65.txt" });
    list.selectionModel()->setCurrentIndex(
        list.GetModel()->index(RowNamed(list, "take-65.txt"), 0), QItemSelectionModel::NoUpdate);
    fs::remove(Path("take-40.txt"));
    list.DisplayFolder(m_folder.string());
    EXPECT_TRUE(list.IsReading());
    EXPECT_EQ(list.GetRowCount(), 0) << "no row until the read is done";
    // Read again before its rows came: the place goes on to the new read.
    list.DisplayFolder(m_folder.string());
    ASSERT_TRUE(list.IsReading());
    Make("late.txt", 5, 80);
    list.ApplyFolderChanges({ { "late.txt", "", WATCH_ADDED }, { "take-12.txt", "", WATCH_ADDED } });
    ASSERT_TRUE(WaitFor([&] { return !list.IsReading(); }));
    EXPECT_EQ(list.GetRowCount(), 66);
    Names_t names = Names(list);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "each name once";
    EXPECT_GE(RowNamed(list, "late.txt"), 0) << "the change that came during the read";
    auto selectedNames = [&] {
        Names_t selected;
        for (int nRow : list.GetSelectedRows())
            selected.push_back(list.GetItem(nRow).strName);
        std::sort(selected.begin(), selected.end());
        return selected;
    };
    EXPECT_EQ(selectedNames(), (Names_t { "take-12.txt", "take-65.txt" }));
    ASSERT_TRUE(list.currentIndex().isValid());
    EXPECT_EQ(list.GetItem(list.currentIndex().row()).strName, "take-65.txt");

    // A rename typed into a row, then sorts: all stay on their files.
    Select(list, { "take-30.txt" });
    ASSERT_TRUE(list.StartRename());
    auto* pEditor = qobject_cast<QLineEdit*>(list.indexWidget(list.currentIndex()));
    ASSERT_NE(pEditor, nullptr);
    pEditor->setText(QStringLiteral("typed"));
    list.selectionModel()->select(list.GetModel()->index(RowNamed(list, "take-50.txt"), 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (const SShellSort& sort : { SShellSort { SHELL_COLUMN_SIZE, true }, SShellSort { SHELL_COLUMN_NAME, false } }) {
        list.SortByColumn(sort);
        EXPECT_EQ(selectedNames(), (Names_t { "take-30.txt", "take-50.txt" }));
        EXPECT_EQ(list.GetItem(list.currentIndex().row()).strName, "take-30.txt");

        auto* pOpen = qobject_cast<QLineEdit*>(list.indexWidget(list.currentIndex()));
        ASSERT_NE(pOpen, nullptr) << "the rename is open on its file";
        EXPECT_EQ(pOpen->text(), QStringLiteral("typed"));
    }
}

// While a folder of more entries than the limit is read, the empty list
// says so in a line over its rows, which a screen reader finds under its
// text; the line goes when the rows come, and when another folder is shown
// before they came.
TEST_F(ShellList, TheEmptyListSaysThatItReadsABigFolderUntilItsRowsCome)
{
    fs::create_directories(m_root / "Big");
    for (int i = 0; i < 30; ++i)
        std::ofstream(m_root / "Big" / ("take-" + std::to_string(i) + ".txt"), std::ios::binary) << "x";
    CShellListCtrl& list = MakeFrame();
    list.SetReadAwayAbove(10);
    QLabel* pReading = list.GetReadingLabel();
    ASSERT_NE(pReading, nullptr);
    QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pReading);
    ASSERT_NE(pAccessible, nullptr);
    EXPECT_FALSE(pReading->isVisible()) << "a small folder is shown at once";

    ASSERT_TRUE(m_pFrame->NavigateToFolder((m_root / "Big").string()));
    ASSERT_TRUE(list.IsReading());
    EXPECT_EQ(list.GetRowCount(), 0);
    EXPECT_TRUE(pReading->isVisible());
    EXPECT_EQ(pReading->text(), QStringLiteral("Reading directory..."));
    EXPECT_TRUE(list.viewport()->rect().contains(pReading->geometry())) << "over the rows, under the header";
    EXPECT_GE(pReading->width(), pReading->fontMetrics().horizontalAdvance(pReading->text()));
    EXPECT_EQ(pAccessible->text(QAccessible::Name), QStringLiteral("Reading directory..."));
    EXPECT_FALSE(pAccessible->state().invisible);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("browser-list-reading.png"))));

    ASSERT_TRUE(WaitFor([&] { return !list.IsReading(); }));
    EXPECT_EQ(list.GetRowCount(), 30);
    EXPECT_FALSE(pReading->isVisible()) << "the rows came";
    EXPECT_TRUE(pAccessible->state().invisible);

    // Another folder shown before the rows came: its rows are on show, and
    // no line says that anything is read.
    ASSERT_TRUE(m_pFrame->NavigateToFolder(m_folder.string()));
    ASSERT_TRUE(m_pFrame->NavigateToFolder((m_root / "Big").string()));
    ASSERT_TRUE(list.IsReading());
    ASSERT_TRUE(m_pFrame->NavigateToFolder(m_folder.string()));
    EXPECT_FALSE(list.IsReading());
    EXPECT_EQ(list.GetRowCount(), 6);
    EXPECT_FALSE(pReading->isVisible());
}

TEST_F(ShellList, RenameKeepsTheRowAndATakenNameKeepsTheOldOne)
{
    CShellListCtrl& list = MakeList();
    list.SortByColumn({ SHELL_COLUMN_NAME, true });
    const int nRow = RowNamed(list, "dawn.jpg");
    ASSERT_EQ(nRow, 4);
    Select(list, { "dawn.jpg" });
    list.setFocus();
    ASSERT_TRUE(list.StartRename());
    auto* pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(pEditor, nullptr);
    pEditor->setText(QStringLiteral("a-first.jpg"));
    QTest::keyClick(pEditor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() != pEditor; }));
    EXPECT_TRUE(fs::exists(Path("a-first.jpg")));
    EXPECT_FALSE(fs::exists(Path("dawn.jpg")));
    EXPECT_EQ(list.GetItem(nRow).strName, "a-first.jpg") << "the row stays where it was";
    EXPECT_EQ(list.GetItem(nRow).strPath, Path("a-first.jpg"));
    EXPECT_EQ(list.GetSelectedRows(), std::vector<int> { nRow });
    // The folder watch then reports the rename: nothing is left to do.
    list.ApplyFolderChanges({ { "dawn.jpg", "a-first.jpg", WATCH_RENAMED } });
    EXPECT_EQ(list.GetRowCount(), 6);
    EXPECT_EQ(list.GetItem(nRow).strName, "a-first.jpg");

    // A name that is taken: the rename is refused and the label stays.
    ASSERT_TRUE(list.StartRename());
    pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(pEditor, nullptr);
    pEditor->setText(QStringLiteral("notes.txt"));
    QTest::keyClick(pEditor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() != pEditor; }));
    EXPECT_TRUE(fs::exists(Path("a-first.jpg")));
    EXPECT_EQ(fs::file_size(Path("notes.txt")), 10u);
    EXPECT_EQ(list.GetItem(nRow).strName, "a-first.jpg");
}

// A rename that cannot be done, in the thumbnails, in the list and in the
// project: the view says why (the name taken by a file or a folder, or the
// system's reason), the folder and the view stay as they were.
TEST_F(ShellList, ARefusedRenameInEachViewSaysWhyAndChangesNothing)
{
    CShellListCtrl& list = MakeFrame();
    CThumbFileCtrl* pThumbs = m_pFrame->GetThumbView();
    CThumbExplorerProject* pProject = m_pFrame->GetProjectView()->GetProjectCtrl();
    ASSERT_TRUE(m_pFrame->AddPathsToProject({ Path("dawn.jpg") }));
    ASSERT_EQ(pProject->GetRowCount(), 1);
    ASSERT_TRUE(WaitFor([&] { return pThumbs->GetRowCount() > 0 && !pThumbs->IsScanRunning(); }));
    struct SRecordingBoxes : IMessageBoxes {
        int32_t MessageBox(const std::string& strText, uint32_t /*nType*/) override
        {
            texts.push_back(strText);
            return IDOK;
        }
        std::vector<std::string> texts;
    } boxes;
    CThreadMessageBoxes boxesGuard(&boxes);

    // What a view shows, row by row.
    auto thumbRows = [&] {
        Names_t names;
        for (int nRow = 0; nRow < pThumbs->GetRowCount(); ++nRow)
            names.push_back(pThumbs->GetItem(nRow)->GetName());
        return names;
    };
    auto projectRows = [&] {
        Names_t paths;
        for (int nRow = 0; nRow < pProject->GetRowCount(); ++nRow)
            paths.push_back(pProject->GetRowItem(nRow)->GetPath());
        return paths;
    };
    auto selectDawn = [&](QWidget* pView) {
        if (pView == &list) {
            Select(list, { "dawn.jpg" });
            return;
        }
        CThumbCtrl* pCtrl = pView == pThumbs ? static_cast<CThumbCtrl*>(pThumbs) : pProject;
        for (int nRow = 0; nRow < pCtrl->GetRowCount(); ++nRow) {
            if (pCtrl->GetItem(nRow)->GetName() == "dawn.jpg")
                pCtrl->selectionModel()->setCurrentIndex(
                    pCtrl->GetModel()->index(nRow), QItemSelectionModel::ClearAndSelect);
        }
    };
    // The folder's entries with their sizes.
    auto folder = [&] {
        Names_t entries;
        for (const auto& entry : fs::directory_iterator(m_folder))
            entries.push_back(entry.path().filename().string()
                + (entry.is_directory() ? std::string("/") : " " + std::to_string(entry.file_size())));
        std::sort(entries.begin(), entries.end());
        return entries;
    };

    const std::string strLong = std::string(NAME_MAX, 'n') + ".jpg";
    const struct {
        std::string strName;
        std::string strText;
    } names[] = {
        { "beach-9.jpg", "Cannot rename \"dawn.jpg\" to \"beach-9.jpg\": a file of that name already exists." },
        { "notes.txt", "Cannot rename \"dawn.jpg\" to \"notes.txt\": a file of that name already exists." },
        { "Selects", "Cannot rename \"dawn.jpg\" to \"Selects\": a folder of that name already exists." },
        { strLong, "Cannot rename \"dawn.jpg\" to \"" + strLong + "\": " + FormatSystemError(ENAMETOOLONG) + "." },
    };
    const struct {
        const char* pszView;
        QWidget* pView;
        QWidget* pTab;
    } views[] = {
        { "thumbnails", pThumbs, pThumbs },
        { "list", &list, &list },
        { "project", pProject, nullptr },
    };
    for (const auto& view : views) {
        if (view.pTab != nullptr)
            m_pFrame->GetFileTabs()->setCurrentWidget(view.pTab);
        for (const auto& name : names) {
            const std::string strCase = std::string(view.pszView) + ", " + name.strName.substr(0, 16);
            const Names_t folderBefore = folder();
            const Names_t thumbsBefore = thumbRows();
            const Names_t listBefore = Names(list);
            const Names_t projectBefore = projectRows();
            boxes.texts.clear();
            m_pFrame->activateWindow();
            view.pView->setFocus();
            ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == view.pView; })) << strCase;
            selectDawn(view.pView);
            QTest::keyClick(view.pView, Qt::Key_F2);
            auto* pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            ASSERT_NE(pEditor, nullptr) << strCase;
            ASSERT_TRUE(view.pView->isAncestorOf(pEditor)) << strCase;
            EXPECT_EQ(pEditor->text(), QStringLiteral("dawn.jpg")) << strCase;
            pEditor->setText(QString::fromStdString(name.strName));
            QTest::keyClick(pEditor, Qt::Key_Return);
            ASSERT_TRUE(WaitFor([&] { return !boxes.texts.empty(); })) << strCase;
            EXPECT_EQ(boxes.texts, std::vector<std::string> { name.strText }) << strCase;
            EXPECT_NE(QApplication::focusWidget(), pEditor) << strCase << ": the edit has ended";
            // A change of the folder would reach the views with the watch.
            QTest::qWait(100);
            m_pFrame->OnWatchTimer();
            EXPECT_EQ(folder(), folderBefore) << strCase;
            EXPECT_EQ(thumbRows(), thumbsBefore) << strCase;
            EXPECT_EQ(Names(list), listBefore) << strCase;
            EXPECT_EQ(projectRows(), projectBefore) << strCase;
        }
    }
}

// A picture whose name holds bytes that are no UTF-8 (Latin-1), in the
// thumbnails and in the list: F2 then Enter with nothing typed leaves the
// name as it is, and says nothing; a name typed onto it keeps its other
// bytes; Delete moves it to the trash with a record whose path
// percent-decodes to the file's own bytes, so that a restore puts it back
// under its name.
TEST_F(ShellList, ANameThatIsNoUtf8KeepsItsBytesThroughF2EnterARenameAndTheTrash)
{
    const std::string strOdd = "caf\xE9 \xC9t\xE9.jpg";
    const std::string strTyped = "A caf\xE9 \xC9t\xE9.jpg";
    CShellListCtrl& list = MakeFrame();
    CThumbFileCtrl* pThumbs = m_pFrame->GetThumbView();
    pThumbs->SetQuestionFunction([this](const QString& strText) {
        m_questions.push_back(strText);
        return m_bAnswer;
    });
    struct SRecordingBoxes : IMessageBoxes {
        int32_t MessageBox(const std::string& strText, uint32_t /*nType*/) override
        {
            texts.push_back(strText);
            return IDOK;
        }
        std::vector<std::string> texts;
    } boxes;
    CThreadMessageBoxes boxesGuard(&boxes);
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    auto folder = [&] {
        Names_t entries;
        for (const auto& entry : fs::directory_iterator(m_folder))
            entries.push_back(entry.path().filename().string());
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    auto select = [&](QWidget* pView, const std::string& strName) {
        if (pView == &list) {
            Select(list, { strName });
            list.setCurrentIndex(list.GetModel()->index(RowNamed(list, strName), 0));
            return;
        }
        for (int nRow = 0; nRow < pThumbs->GetRowCount(); ++nRow) {
            if (pThumbs->GetItem(nRow)->GetName() == strName)
                pThumbs->selectionModel()->setCurrentIndex(
                    pThumbs->GetModel()->index(nRow), QItemSelectionModel::ClearAndSelect);
        }
    };
    auto shows = [&](QWidget* pView, const std::string& strName) {
        if (pView == &list)
            return RowNamed(list, strName) >= 0;
        for (int nRow = 0; nRow < pThumbs->GetRowCount(); ++nRow)
            if (pThumbs->GetItem(nRow)->GetName() == strName)
                return true;
        return false;
    };
    // Presses F2 and gives the editor that opens.
    auto startRename = [&](QWidget* pView) -> QLineEdit* {
        m_pFrame->activateWindow();
        pView->setFocus();
        if (!WaitFor([&] { return QApplication::focusWidget() == pView; }))
            return nullptr;
        QTest::keyClick(pView, Qt::Key_F2);
        auto* pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return pEditor != nullptr && pView->isAncestorOf(pEditor) ? pEditor : nullptr;
    };

    const struct {
        const char* pszView;
        QWidget* pView;
    } views[] = {
        { "thumbnails", pThumbs },
        { "list", &list },
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.pszView);
        Picture("odd.jpg", 160, 120, QColor(90, 60, 30), 5000);
        fs::rename(m_folder / "odd.jpg", m_folder / strOdd);
        m_pFrame->GetFileTabs()->setCurrentWidget(view.pView);
        ASSERT_TRUE(WaitWatching([&] { return shows(view.pView, strOdd); }));
        const Names_t before = folder();
        boxes.texts.clear();

        select(view.pView, strOdd);
        QLineEdit* pEditor = startRename(view.pView);
        ASSERT_NE(pEditor, nullptr);
        EXPECT_EQ(PathFromQString(pEditor->text()), strOdd) << "the editor holds the name's own bytes";
        QTest::keyClick(pEditor, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() != pEditor; }));
        QTest::qWait(100);
        m_pFrame->OnWatchTimer();
        EXPECT_EQ(folder(), before) << "F2 and Enter change nothing";
        EXPECT_TRUE(shows(view.pView, strOdd));
        EXPECT_EQ(boxes.texts, std::vector<std::string>());

        select(view.pView, strOdd);
        pEditor = startRename(view.pView);
        ASSERT_NE(pEditor, nullptr);
        QTest::keyClick(pEditor, Qt::Key_Home);
        QTest::keyClicks(pEditor, QStringLiteral("A "));
        QTest::keyClick(pEditor, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() != pEditor; }));
        EXPECT_TRUE(fs::is_regular_file(m_folder / strTyped)) << "the typed change, the other bytes kept";
        EXPECT_FALSE(fs::exists(m_folder / strOdd));
        EXPECT_EQ(boxes.texts, std::vector<std::string>());
        ASSERT_TRUE(WaitWatching([&] { return shows(view.pView, strTyped); }));

        select(view.pView, strTyped);
        m_bAnswer = true;
        m_questions.clear();
        view.pView->setFocus();
        QTest::keyClick(view.pView, Qt::Key_Delete);
        EXPECT_EQ(m_questions.size(), 1u);
        EXPECT_FALSE(fs::exists(m_folder / strTyped));
        ASSERT_TRUE(fs::is_regular_file(trash / "files" / strTyped));
        std::ifstream in(trash / "info" / (strTyped + ".trashinfo"), std::ios::binary);
        std::string strLine, strPath;
        while (std::getline(in, strLine))
            if (strLine.rfind("Path=", 0) == 0)
                strPath = QByteArray::fromPercentEncoding(QByteArray::fromStdString(strLine.substr(5))).toStdString();
        EXPECT_EQ(strPath, (m_folder / strTyped).string()) << "the record names the file's own bytes";
        fs::remove(trash / "files" / strTyped);
        fs::remove(trash / "info" / (strTyped + ".trashinfo"));
        ASSERT_TRUE(WaitWatching([&] { return !shows(view.pView, strTyped); }));
    }
}

TEST_F(ShellList, AddToProjectWithoutSelectionTakesEveryFileAndNoFolder)
{
    CShellListCtrl& list = MakeFrame();
    ASSERT_EQ(list.GetRowCount(), 6);
    std::vector<QStringList> sent;
    m_pFrame->pfnAddToProject = [&](const QStringList& paths) { sent.push_back(paths); };
    list.clearSelection();
    m_pFrame->OnCommand(ID_ADD_TO_PROJECT);
    ASSERT_EQ(sent.size(), 1u);
    QStringList paths = sent[0];
    paths.sort();
    QStringList expected;
    for (const char* pName : { "beach-10.jpg", "beach-9.jpg", "dawn.jpg", "notes.txt" })
        expected.push_back(QString::fromStdString(Path(pName)));
    EXPECT_EQ(paths, expected);

    // A folder among the selection: nothing is sent.
    Select(list, { "dawn.jpg", "raw" });
    EXPECT_FALSE(list.CanAddToProject());
    m_pFrame->OnCommand(ID_ADD_TO_PROJECT);
    EXPECT_EQ(sent.size(), 1u);
    Select(list, { "dawn.jpg" });
    m_pFrame->OnCommand(ID_ADD_TO_PROJECT);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], QStringList { QString::fromStdString(Path("dawn.jpg")) });

    // A double click: a file goes to the project, a folder is opened.
    list.ActivateRow(RowNamed(list, "beach-9.jpg"));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], QStringList { QString::fromStdString(Path("beach-9.jpg")) });

    // Without a hook of the test's own the files land in the open project.
    m_pFrame->pfnAddToProject = nullptr;
    Select(list, { "dawn.jpg", "beach-10.jpg" });
    m_pFrame->OnCommand(ID_ADD_TO_PROJECT);
    EXPECT_EQ(m_pFrame->GetProjectView()->GetProjectCtrl()->GetItemCount(), 2u);
    list.ActivateRow(RowNamed(list, "raw"));
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), Path("raw"));
    EXPECT_EQ(list.GetFolder(), Path("raw"));
    EXPECT_EQ(list.GetRowCount(), 0);
}

TEST_F(ShellList, DeleteAsksFirstAndMovesToTheTrash)
{
    CShellListCtrl& list = MakeFrame();
    Select(list, { "notes.txt" });
    m_pFrame->UpdateCommandStates();
    EXPECT_TRUE(m_pFrame->GetAction(ID_DELETE_FILES)->isEnabled());
    m_bAnswer = false;
    QTest::keyClick(&list, Qt::Key_Delete);
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_TRUE(m_questions[0].contains(QStringLiteral("trash")));
    EXPECT_TRUE(fs::exists(Path("notes.txt"))) << "no: nothing happens";
    m_bAnswer = true;
    m_pFrame->OnCommand(ID_DELETE_FILES);
    EXPECT_EQ(m_questions.size(), 2u);
    EXPECT_FALSE(fs::exists(Path("notes.txt")));
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "notes.txt")) << "moved, not deleted for good";
    fs::remove(trash / "files" / "notes.txt");
    fs::remove(trash / "info" / "notes.txt.trashinfo");
    EXPECT_TRUE(WaitWatching([&] { return RowNamed(list, "notes.txt") < 0; })) << "the watch takes the row away";
    EXPECT_EQ(list.GetRowCount(), 5);
}

// One press of Delete asks one question, in the list and in the
// thumbnails, when the question is a real modal box and the main window
// gets its activation back only after the key press has arrived.
TEST_F(ShellList, OneDeletePressAsksOneQuestion)
{
    CShellListCtrl& list = MakeFrame();
    CThumbFileCtrl* pThumbs = m_pFrame->GetThumbView();
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere, kEventWaitMs));
    int nQuestions = 0;
    // The box answers itself "Yes" once it is up.
    auto ask = [&](const QString& strText) {
        ++nQuestions;
        QMessageBox box(QMessageBox::Question, QStringLiteral("Delete"), strText, QMessageBox::Yes | QMessageBox::No,
            m_pFrame.get());
        QTimer::singleShot(0, &box, [&box] {
            WaitFor([&box] { return QApplication::activeModalWidget() == &box; });
            box.button(QMessageBox::Yes)->click();
        });
        const bool bYes = box.exec() == QMessageBox::Yes;
        // A window manager gives the activation back to the main window
        // some time after the box has gone: until then another window has
        // it, and the key press that follows arrives meanwhile.
        elsewhere.activateWindow();
        WaitFor([&] { return QApplication::activeWindow() == &elsewhere; });
        return bYes;
    };
    list.SetQuestionFunction(ask);
    pThumbs->SetQuestionFunction(ask);
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    const struct {
        const char* pszView;
        QWidget* pView;
        const char* pszName;
    } cases[] = {
        { "list", &list, "notes.txt" },
        { "thumbnails", pThumbs, "dawn.jpg" },
    };
    for (const auto& c : cases) {
        m_pFrame->GetFileTabs()->setCurrentWidget(c.pView);
        if (c.pView == pThumbs) {
            ASSERT_TRUE(WaitFor([&] { return pThumbs->GetRowCount() > 0; }));
            pThumbs->clearSelection();
            for (int nRow = 0; nRow < pThumbs->GetRowCount(); ++nRow)
                if (pThumbs->GetItem(nRow)->GetName() == c.pszName)
                    pThumbs->selectionModel()->select(pThumbs->GetModel()->index(nRow), QItemSelectionModel::Select);
        } else {
            Select(list, { c.pszName });
        }
        m_pFrame->activateWindow();
        c.pView->setFocus();
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == c.pView; })) << c.pszView;
        nQuestions = 0;
        QTest::keyClick(c.pView, Qt::Key_Delete);
        QTest::qWait(300); // a second question would come with the key press's own event
        EXPECT_EQ(nQuestions, 1) << c.pszView;
        EXPECT_FALSE(fs::exists(Path(c.pszName))) << c.pszView;
        EXPECT_TRUE(fs::exists(trash / "files" / c.pszName)) << c.pszView;
        fs::remove(trash / "files" / c.pszName);
        fs::remove(trash / "info" / (std::string(c.pszName) + ".trashinfo"));
    }
}

// Ten pictures dropped onto the list of a card that fills up after five:
// the list shows the five that landed whole and none of the others.
TEST_F(ShellList, ADropOntoACardThatFillsUpListsOnlyWhatLanded)
{
    CShellListCtrl& list = MakeFrame();
    ASSERT_EQ(list.GetRowCount(), 6);
    const fs::path other = m_root / "Camera";
    fs::create_directories(other);
    std::vector<std::string> sources;
    for (int n = 0; n < 10; ++n) {
        sources.push_back((other / ("shot" + std::to_string(n) + ".jpg")).string());
        std::ofstream(sources.back(), std::ios::binary) << std::string(40000, static_cast<char>('a' + n));
    }
    size_t nLeft = 5 * 40000 + 20000;
    const CopyWriteFunction old = SetCopyWriteFunction([&nLeft](int fd, const void* pData, size_t nSize) -> ssize_t {
        if (nLeft == 0) {
            errno = ENOSPC;
            return -1;
        }
        const ssize_t nDone = ::write(fd, pData, std::min(nSize, nLeft));
        nLeft -= nDone > 0 ? static_cast<size_t>(nDone) : 0;
        return nDone;
    });
    std::unique_ptr<QMimeData> pData = MakeFileListData(sources);
    EXPECT_TRUE(list.DropFiles(pData.get(), false));
    SetCopyWriteFunction(old);
    EXPECT_TRUE(WaitWatching([&] { return list.GetRowCount() == 11; })) << list.GetRowCount() << " rows";
    QTest::qWait(300);
    EXPECT_EQ(list.GetRowCount(), 11) << "nothing more comes";
    for (int n = 0; n < 10; ++n) {
        const std::string strName = "shot" + std::to_string(n) + ".jpg";
        EXPECT_EQ(RowNamed(list, strName) >= 0, n < 5) << strName;
        EXPECT_EQ(fs::exists(Path(strName)), n < 5) << strName;
    }
}

// The trash question and the box that names what was left where it is are
// titled with the program's name, not its settings profile's, in the list
// and in the thumbnails.
TEST_F(ShellList, TheTrashBoxesAreTitledWithTheProgramsName)
{
    CShellListCtrl& list = MakeFrame();
    CThumbFileCtrl* pThumbs = m_pFrame->GetThumbView();
    list.SetQuestionFunction({});
    pThumbs->SetQuestionFunction({});
    // A file where the trash should be: nothing can be moved there.
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    std::error_code ec;
    fs::remove_all(trash, ec);
    fs::create_directories(trash.parent_path()); // a new home has no data folder yet
    std::ofstream(trash) << "no trash";
    ASSERT_TRUE(fs::is_regular_file(trash));
    struct SForget {
        fs::path trash;
        ~SForget() { fs::remove(trash); }
    } forget { trash };
    const struct {
        const char* pszView;
        QWidget* pView;
        const char* pszName;
    } cases[] = {
        { "list", &list, "notes.txt" },
        { "thumbnails", pThumbs, "dawn.jpg" },
    };
    for (const auto& c : cases) {
        m_pFrame->GetFileTabs()->setCurrentWidget(c.pView);
        if (c.pView == pThumbs) {
            ASSERT_TRUE(WaitFor([&] { return pThumbs->GetRowCount() > 0; }));
            pThumbs->clearSelection();
            for (int nRow = 0; nRow < pThumbs->GetRowCount(); ++nRow)
                if (pThumbs->GetItem(nRow)->GetName() == c.pszName)
                    pThumbs->selectionModel()->select(pThumbs->GetModel()->index(nRow), QItemSelectionModel::Select);
        } else {
            Select(list, { c.pszName });
        }
        // Each box as it comes up: its title and text, answered Yes (the
        // question) or OK (the warning).
        std::vector<std::pair<QString, QString>> boxes;
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (pBox == nullptr || !pBox->isVisible())
                return;
            boxes.emplace_back(pBox->windowTitle(), pBox->text());
            QAbstractButton* pButton = pBox->button(QMessageBox::Yes);
            if (pButton == nullptr)
                pButton = pBox->button(QMessageBox::Ok);
            if (pButton != nullptr)
                pButton->click();
        });
        answer.start();
        const int nMoved = c.pView == pThumbs ? pThumbs->DeleteSelected() : list.DeleteSelected();
        answer.stop();
        EXPECT_EQ(nMoved, 0) << c.pszView;
        ASSERT_EQ(boxes.size(), 2u) << c.pszView;
        std::string strProgram;
        ASSERT_TRUE(LoadAppString(IDS_APP_TITLE, strProgram));
        for (const auto& [strTitle, strText] : boxes)
            EXPECT_EQ(strTitle.toStdString(), strProgram) << c.pszView << ": " << strText.toStdString();
        EXPECT_TRUE(boxes[1].second.contains(QStringLiteral("left where they are"))) << c.pszView;
        EXPECT_TRUE(fs::exists(Path(c.pszName))) << c.pszView;
    }
}

TEST_F(ShellList, DropsCopyIntoTheFolderAndADropFromItselfMakesCopiesUnderNewNames)
{
    CShellListCtrl& list = MakeFrame();
    ASSERT_EQ(list.GetRowCount(), 6);
    // The list's own files dropped back onto it (a right-button drag).
    Select(list, { "dawn.jpg", "beach-9.jpg" });
    m_pFrame->OnCommand(ID_EDIT_COPY);
    const QMimeData* pCopied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(pCopied, nullptr);
    ASSERT_EQ(pCopied->urls().size(), 2);
    std::unique_ptr<QMimeData> pOwn = MakeFileListData({ Path("dawn.jpg"), Path("beach-9.jpg") });
    EXPECT_TRUE(list.DropFiles(pOwn.get(), true));
    EXPECT_TRUE(fs::exists(Path("dawn (2).jpg")));
    EXPECT_TRUE(fs::exists(Path("beach-9 (2).jpg")));
    EXPECT_EQ(fs::file_size(Path("dawn (2).jpg")), fs::file_size(Path("dawn.jpg")));
    EXPECT_TRUE(m_questions.empty());
    EXPECT_TRUE(WaitWatching([&] { return list.GetRowCount() == 8; }));
    EXPECT_GE(RowNamed(list, "dawn (2).jpg"), 6) << "new rows come at the end";
    EXPECT_TRUE(fs::exists(Path("dawn.jpg"))) << "a drop never moves";

    // Files of another folder dropped as a move: copied in, the source kept.
    const fs::path other = m_root / "Elsewhere";
    fs::create_directories(other);
    std::ofstream(other / "sunset.jpg") << "not really a picture";
    std::unique_ptr<QMimeData> pForeign = MakeFileListData({ (other / "sunset.jpg").string() });
    const QPoint centre = list.viewport()->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction | Qt::MoveAction, pForeign.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction | Qt::MoveAction, pForeign.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(list.viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(fs::exists(Path("sunset.jpg")));
    EXPECT_TRUE(fs::exists(other / "sunset.jpg"));
    EXPECT_TRUE(WaitWatching([&] { return RowNamed(list, "sunset.jpg") >= 0; }));

    // The same name again from outside asks before it replaces; "no" skips.
    m_bAnswer = false;
    EXPECT_FALSE(list.DropFiles(pForeign.get(), false));
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_TRUE(m_questions[0].contains(QStringLiteral("sunset.jpg")));
}

TEST_F(ShellList, WatchChangesAreAppliedToTheRowsInPlace)
{
    CShellListCtrl& list = MakeFrame();
    list.SortByColumn({ SHELL_COLUMN_NAME, true });
    const int nRow = RowNamed(list, "notes.txt");
    fs::rename(Path("notes.txt"), Path("0-notes.txt"));
    Make("later.jpg", 5, 7000);
    std::ofstream(Path("beach-9.jpg"), std::ios::app) << std::string(1000, 'y');
    const uint64_t nGrown = fs::file_size(Path("beach-9.jpg"));
    EXPECT_TRUE(WaitWatching([&] {
        const int n = RowNamed(list, "beach-9.jpg");
        return list.GetRowCount() == 7 && list.GetItem(nRow).strName == "0-notes.txt" && n >= 0
            && list.GetItem(n).nSize == nGrown;
    })) << "renamed in place, added at the end, size read again";
    EXPECT_EQ(list.GetItem(6).strName, "later.jpg");
    fs::remove(Path("later.jpg"));
    EXPECT_TRUE(WaitWatching([&] { return list.GetRowCount() == 6; }));
}

TEST_F(ShellList, PreviewNextOntoAFolderStaysOnTheFile)
{
    CShellListCtrl& list = MakeList();
    // Descending names: the files, then the folders at the end.
    list.SortByColumn({ SHELL_COLUMN_NAME, false });
    ASSERT_EQ(Names(list), (Names_t { "notes.txt", "dawn.jpg", "beach-10.jpg", "beach-9.jpg", "Selects", "raw" }));
    Select(list, { "beach-9.jpg" });
    ASSERT_TRUE(list.CanPreview());
    list.ShowPreview(3);
    CFullScreenPreview* pPreview = CFullScreenPreview::Find();
    ASSERT_NE(pPreview, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pPreview, kEventWaitMs));
    ASSERT_NE(pPreview->GetItem(), nullptr);
    EXPECT_EQ(PreviewPath(), Path("beach-9.jpg"));
    // "Next" (the right arrow) leads onto the folder: the preview stays.
    QTest::keyClick(pPreview, Qt::Key_Right);
    QTest::qWait(50);
    EXPECT_EQ(list.GetPreviewRow(), 3);
    EXPECT_EQ(PreviewPath(), Path("beach-9.jpg"));
    // "Previous" goes to the file before.
    QTest::keyClick(pPreview, Qt::Key_Left);
    EXPECT_TRUE(WaitFor([&] { return list.GetPreviewRow() == 2; }));
    EXPECT_EQ(PreviewPath(), Path("beach-10.jpg"));
    // "Last" is a folder too: nothing changes.
    QTest::keyClick(pPreview, Qt::Key_End);
    QTest::qWait(50);
    EXPECT_EQ(list.GetPreviewRow(), 2);
    // A folder's row never opens a preview of its own.
    Select(list, { "raw" });
    EXPECT_FALSE(list.CanPreview());
    pPreview->close();
}

TEST_F(ShellList, TheTabSortsAsTheSettingsSayAndFindSearchesTheList)
{
    m_settings.nSortList = 2; // size, ascending
    CShellListCtrl& list = MakeFrame();
    EXPECT_EQ(list.GetSort().nColumn, SHELL_COLUMN_SIZE);
    EXPECT_TRUE(list.GetSort().bAscending);
    EXPECT_EQ(list.GetHeader()->GetSort().nColumn, SHELL_COLUMN_SIZE);
    EXPECT_TRUE(list.GetItem(0).bFolder && list.GetItem(1).bFolder);
    // The thumbnail view's sort, filter and size do not apply here.
    m_pFrame->UpdateCommandStates();
    for (int nId : { int(ID_SORT_FILES), int(ID_SORT_NAME), int(ID_FILTER_FILES), int(ID_FILTER_JPEG) })
        EXPECT_FALSE(m_pFrame->GetAction(nId)->isEnabled()) << nId;
    EXPECT_FALSE(m_pFrame->GetPathBar()->GetSizeSlider()->isEnabled());
    EXPECT_TRUE(m_pFrame->GetAction(ID_FIND)->isEnabled());

    m_pFrame->GetPathBar()->GetFindBox()->setText(QStringLiteral("BEACH"));
    std::vector<std::string> found;
    for (int i = 0; i < 3; ++i) {
        m_pFrame->OnCommand(ID_FIND);
        const std::vector<int> selected = list.GetSelectedRows();
        ASSERT_EQ(selected.size(), 1u);
        found.push_back(list.GetItem(selected[0]).strName);
    }
    EXPECT_EQ(found, (Names_t { "beach-9.jpg", "beach-10.jpg", "beach-9.jpg" })) << "on from the selection, round";

    // Refresh reads the folder again at once, without waiting for the watch.
    Make("fresh.txt", 3, 100);
    m_pFrame->OnCommand(ID_REFRESH);
    EXPECT_GE(RowNamed(list, "fresh.txt"), 0);
    EXPECT_EQ(list.GetRowCount(), 7);

    // The sort goes back into the settings.
    ClickHeader(list, SHELL_COLUMN_NAME);
    ClickHeader(list, SHELL_COLUMN_NAME);
    m_pFrame->StoreState();
    EXPECT_EQ(m_settings.nSortList, -1);
}

TEST_F(ShellList, ScreenshotOfTheListTab)
{
    CShellListCtrl& list = MakeFrame();
    list.SortByColumn({ SHELL_COLUMN_NAME, true });
    Select(list, { "beach-10.jpg" });
    list.setCurrentIndex(list.GetModel()->index(RowNamed(list, "beach-10.jpg"), 0));
    QTest::qWait(200);
    const QImage shot = m_pFrame->grab().toImage();
    EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("browser-list-tab.png"))));
    // The header is dark: its middle is the gradient, not the light theme.
    const QImage header = list.GetHeader()->grab().toImage();
    const int x = list.GetHeader()->sectionViewportPosition(SHELL_COLUMN_TYPE)
        + list.GetHeader()->sectionSize(SHELL_COLUMN_TYPE) - 20;
    EXPECT_LT(header.pixelColor(x, header.height() / 2).lightness(), 60);
}

// A drag that proposes a move (Shift, as file managers have it) is answered
// with a copy, over the pointer and at the drop, by both views of the file
// pane: the source keeps its files. A drop that copied nothing (No to
// Replace) is not taken, and a source that offers only a move is refused.
TEST_F(ShellList, ADragProposingAMoveIsAnsweredWithACopyAndADropThatCopiedNothingIsNotTaken)
{
    CShellListCtrl& list = MakeFrame();
    CThumbFileCtrl* pThumbs = m_pFrame->GetThumbView();
    pThumbs->SetQuestionFunction([this](const QString& strText) {
        m_questions.push_back(strText);
        return m_bAnswer;
    });
    const fs::path other = m_root / "Elsewhere";
    fs::create_directories(other);
    constexpr Qt::DropActions kCopyOrMove = Qt::CopyAction | Qt::MoveAction;
    const struct {
        const char* pszView;
        QAbstractItemView* pView;
    } views[] = { { "list", &list }, { "thumbnails", pThumbs } };
    for (const auto& v : views) {
        SCOPED_TRACE(v.pszView);
        m_pFrame->GetFileTabs()->setCurrentWidget(v.pView);
        ASSERT_TRUE(WaitFor([&] { return v.pView->viewport()->isVisible(); }));
        const std::string strSunset = std::string("sunset-") + v.pszView + ".jpg";
        const std::string strDusk = std::string("dusk-") + v.pszView + ".jpg";
        std::ofstream(other / strSunset) << "not really a picture";
        std::ofstream(other / strDusk) << "not really a picture";
        const auto pSunset = MakeFileListData({ (other / strSunset).string() });
        const QPoint point = MiddleOf(*v.pView->viewport());
        {
            const QDragMoveEvent probe(point, kCopyOrMove, pSunset.get(), Qt::LeftButton, Qt::ShiftModifier);
            ASSERT_EQ(probe.proposedAction(), Qt::MoveAction) << "the drag proposes a move";
        }

        m_bAnswer = true;
        m_questions.clear();
        SDragAnswer answer = DragOnWindow(*m_pFrame, point, *pSunset, EDragEnd::Drop, kCopyOrMove, Qt::ShiftModifier);
        EXPECT_TRUE(answer.bShownTaken);
        EXPECT_EQ(answer.action, Qt::CopyAction) << "the pointer shows a copy";
        EXPECT_TRUE(answer.bDropTaken);
        EXPECT_EQ(answer.dropAction, Qt::CopyAction) << "the source is told its files were copied";
        EXPECT_TRUE(fs::exists(Path(strSunset)));
        EXPECT_TRUE(fs::exists(other / strSunset));

        m_bAnswer = false;
        answer = DragOnWindow(*m_pFrame, point, *pSunset, EDragEnd::Drop, kCopyOrMove, Qt::ShiftModifier);
        EXPECT_EQ(answer.action, Qt::CopyAction);
        EXPECT_FALSE(answer.bDropTaken) << "nothing was copied";
        EXPECT_EQ(m_questions.size(), 1u);

        const auto pDusk = MakeFileListData({ (other / strDusk).string() });
        answer = DragOnWindow(*m_pFrame, point, *pDusk, EDragEnd::Drop, Qt::MoveAction);
        EXPECT_FALSE(answer.bShownTaken);
        EXPECT_FALSE(answer.bDropTaken);
        EXPECT_FALSE(fs::exists(Path(strDusk)));
        EXPECT_TRUE(fs::exists(other / strDusk));
    }
}

// Another program drops files on the list through the X server: it is told
// a copy when files were copied, and that its drop was not taken when
// nothing was (No to Replace), so a source that proposed a move keeps its
// files either way.
TEST_F(ShellList, AnotherProgramIsToldItsDropWasNotTakenWhenNothingWasCopied)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "drops between programs go through the X server";
    const QString strSource = QString::fromStdString(TestProgramPath("vx-xdnd-source"));
    ASSERT_FALSE(strSource.isEmpty());
    CShellListCtrl& list = MakeList();
    // The question is the program's own box, asked while the drop waits.
    list.SetQuestionFunction({});
    CDialogAnswers answers;
    const fs::path other = m_root / "Elsewhere";
    fs::create_directories(other);
    std::ofstream(other / "dawn.jpg") << "the other program's dawn";
    std::ofstream(other / "dusk.jpg") << "the other program's dusk";
    const auto nDawnSize = fs::file_size(Path("dawn.jpg"));
    const QPoint point = list.viewport()->mapToGlobal(list.viewport()->rect().center());
    const struct {
        const char* pszCase;
        const char* pszName;
        bool bReplace;
        const char* pszAnswer;
        size_t nQuestions;
        uintmax_t nSizeAfter;
    } cases[] = {
        { "No to Replace", "dawn.jpg", false, "status 1 copy\nfinished 0 none\n", 1, nDawnSize },
        { "Yes to Replace", "dawn.jpg", true, "status 1 copy\nfinished 1 copy\n", 1, 24 },
        { "a new name", "dusk.jpg", false, "status 1 copy\nfinished 1 copy\n", 0, 24 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        answers.Expect(m_root,
            c.nQuestions == 0 ? std::deque<std::string>() : std::deque<std::string> { c.bReplace ? "yes" : "no" });
        QProcess source;
        source.start(strSource,
            { QString::number(list.window()->winId()), QString::number(point.x()), QString::number(point.y()),
                QStringLiteral("move"), QString::fromStdString((other / c.pszName).string()) });
        ASSERT_TRUE(source.waitForStarted(kEventWaitMs));
        // The list answers on this thread: the event loop runs meanwhile.
        const bool bEnded = WaitFor([&] { return source.state() == QProcess::NotRunning; });
        if (!bEnded) {
            source.kill();
            source.waitForFinished(kEventWaitMs);
        }
        ASSERT_TRUE(bEnded);
        EXPECT_EQ(source.exitCode(), 0) << source.readAllStandardError().toStdString();
        EXPECT_EQ(source.readAllStandardOutput().toStdString(), c.pszAnswer);
        EXPECT_EQ(answers.asked.size(), c.nQuestions);
        EXPECT_TRUE(answers.AllTaken());
        EXPECT_EQ(fs::file_size(Path(c.pszName)), c.nSizeAfter);
        EXPECT_TRUE(fs::exists(other / c.pszName)) << "a drop never moves";
    }
}

// The project takes the images of a drag and nothing else: a text, a
// folder, an editor project and a browser project are refused with the
// reason beside the pointer, and the project stays as it was.
TEST_F(ShellList, TheProjectTakesOnlyImagesAndRefusesTheRestWithTheReason)
{
    MakeFrame();
    CExplorerView* pView = m_pFrame->GetProjectView();
    CThumbExplorerProject* pProject = pView->GetProjectCtrl();
    ASSERT_TRUE(WaitFor([&] { return pProject->viewport()->isVisible(); }));
    std::vector<std::string> reports;
    pView->pfnReport = [&reports](const std::string& strText) { reports.push_back(strText); };
    Make("trip.vxh", 40, 100);
    Make("album.vxp", 40, 100);
    const QPoint point = MiddleOf(*pProject->viewport());

    const struct {
        const char* pszCase;
        std::string strPath;
        const char* pszText;
        const char* pszScreenshot;
    } refused[] = {
        { "a text", Path("notes.txt"), CImageListDrop::kNotImages, "browser-drop-refused-over-project.png" },
        { "a folder of images", Path("raw"), CImageListDrop::kFolders, "" },
        { "an editor project", Path("trip.vxh"), CImageListDrop::kProjects, "" },
        { "a browser project", Path("album.vxp"), CImageListDrop::kProjects, "" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.pszCase);
        const auto pData = MakeFileListData({ c.strPath });
        ExpectRefusedDrag(*m_pFrame, point, *pData, c.pszText, c.pszScreenshot);
        const SDragAnswer answer = DragOnWindow(*m_pFrame, point, *pData);
        EXPECT_FALSE(answer.bDropTaken);
        ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }));
        EXPECT_EQ(reports, std::vector<std::string> { c.pszText }) << "a drop that came all the same says why";
        reports.clear();
        EXPECT_EQ(pProject->GetRowCount(), 0);
        EXPECT_FALSE(pView->GetDocument().IsModified());
    }

    const auto pMixed = MakeFileListData({ Path("notes.txt"), Path("dawn.jpg"), Path("raw"), Path("album.vxp") });
    const SDragAnswer answer = DragOnWindow(*m_pFrame, point, *pMixed);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_EQ(answer.action, Qt::CopyAction);
    EXPECT_TRUE(answer.bDropTaken);
    EXPECT_EQ(answer.dropAction, Qt::CopyAction);
    ASSERT_EQ(pProject->GetRowCount(), 1);
    EXPECT_EQ(pProject->GetRowItem(0)->GetPath(), Path("dawn.jpg"));
}

} // namespace
