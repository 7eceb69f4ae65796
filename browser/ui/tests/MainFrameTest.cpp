// The browser's main window driven as a user would: navigation through the
// path bar, Parent, the tree and the favourites; clear errors for folders
// that cannot be shown; the folder watch; the sort and filter commands;
// the busy indicator; and screenshots for a reviewer.
#include "browser/app/BrowserKeys.h"
#include "browser/app/ProjectCommands.h"
#include "browser/ui/CDirectoryCaptionBar.h"
#include "browser/ui/CExplorerView.h"
#include "browser/ui/CFavouritesList.h"
#include "browser/ui/CFolderTreeModel.h"
#include "browser/ui/CMainFrame.h"
#include "browser/ui/CShellListCtrl.h"
#include "browser/ui/CShellTreeCtrl.h"
#include "browser/ui/CThumbExplorerProject.h"
#include "common/PathStrings.h"
#include "common/WindowMessageTarget.h"
#include "common/ui/CAnimated.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/FolderScan.h"
#include "thumbs/FolderWatcher.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbFileCtrl.h"
#include "thumbs/ui/CThumbPreviews.h"
#include "thumbs/ui/tests/FolderFixture.h"
#include "thumbs/ui/tests/RepostingKeyBridge.h"
#include "thumbs/ui/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

QImage Picture(int nWidth, int nHeight, QColor left, QColor right)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB888);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            const bool bBand = std::abs(x * nHeight - y * nWidth) < nWidth * nHeight / 12;
            image.setPixelColor(x, y, bBand ? QColor(240, 240, 240) : (x < nWidth / 2 ? left : right));
        }
    }
    return image;
}

class BrowserMainFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool bIcons = InitFilesIcons();
        (void)bIcons;
        char tmpl[] = "/tmp/vxbmXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        fs::create_directories(m_root / "Iceland" / "raw");
        fs::create_directories(m_root / "Portraits");
        const QColor colours[][2] = { { QColor(20, 60, 140), QColor(200, 120, 30) },
            { QColor(30, 120, 60), QColor(220, 220, 90) }, { QColor(120, 30, 30), QColor(60, 160, 200) } };
        for (int i = 0; i < 3; ++i)
            Picture(160, 120, colours[i][0], colours[i][1])
                .save(QString::fromStdString((m_root / "Iceland" / ("shot" + std::to_string(i) + ".jpg")).string()));
        Picture(120, 160, QColor(90, 90, 160), QColor(200, 200, 200))
            .save(QString::fromStdString((m_root / "Portraits" / "face.jpg").string()));

        m_settings.strPath = (m_root / "Iceland").string();
        m_settings.favourites = { (m_root / "Portraits").string(), (m_root / "Iceland").string() };
        m_pFrame = std::make_unique<CMainFrame>(m_settings, nullptr, 2);
        ASSERT_TRUE(m_pFrame->Create());
        m_pFrame->resize(1400, 800);
        m_pFrame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get(), kEventWaitMs));
        m_pFrame->ApplySettings();
    }
    void TearDown() override
    {
        m_pFrame.reset();
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::replace);
        std::error_code error;
        fs::permissions(m_root / "Locked", fs::perms::owner_all, fs::perm_options::replace, error);
        fs::remove_all(m_root);
    }

    std::string Folder(const char* pszName) const { return (m_root / pszName).string(); }
    CThumbFileCtrl* Thumbs() const { return m_pFrame->GetThumbView(); }
    bool WaitForRows(int nRows)
    {
        return WaitFor([&] { return Thumbs()->GetRowCount() == nRows && !Thumbs()->IsScanRunning(); });
    }
    // Runs the frame's watch ticks until the condition holds.
    bool WaitWatching(const std::function<bool()>& bDone, int nMs = 5000)
    {
        return WaitFor(
            [&] {
                m_pFrame->OnWatchTimer();
                return bDone();
            },
            nMs);
    }
    using Listing_t = std::vector<std::pair<std::string, uint64_t>>;
    // The files of a folder, by name, with their sizes.
    static Listing_t FolderListing(const fs::path& dir)
    {
        Listing_t listing;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                listing.emplace_back(entry.path().filename().string(), entry.file_size());
        std::sort(listing.begin(), listing.end());
        return listing;
    }
    Listing_t ThumbListing() const
    {
        Listing_t listing;
        for (int nRow = 0; nRow < Thumbs()->GetRowCount(); ++nRow)
            if (const auto* pItem = dynamic_cast<const CThumbItemFile*>(Thumbs()->GetItem(nRow)))
                listing.emplace_back(pItem->GetName(), pItem->GetSize());
        std::sort(listing.begin(), listing.end());
        return listing;
    }
    Listing_t ListListing() const
    {
        Listing_t listing;
        const CShellListCtrl& list = *m_pFrame->GetShellList();
        for (int nRow = 0; nRow < list.GetRowCount(); ++nRow)
            listing.emplace_back(list.GetItem(nRow).strName, list.GetItem(nRow).nSize);
        std::sort(listing.begin(), listing.end());
        return listing;
    }
    // Both views show the folder's files as they are now (a folder of
    // pictures only).
    bool BothViewsShow(const fs::path& dir) const
    {
        const Listing_t listing = FolderListing(dir);
        return !Thumbs()->IsScanRunning() && ThumbListing() == listing && ListListing() == listing;
    }
    // The names selected in the thumbnails, and the current one.
    std::vector<std::string> ThumbSelection() const
    {
        std::vector<std::string> names;
        for (int nRow : Thumbs()->GetSelectedRows())
            names.push_back(Thumbs()->GetItem(nRow)->GetName());
        return names;
    }
    std::string ThumbCurrent() const
    {
        const QModelIndex current = Thumbs()->currentIndex();
        return current.isValid() ? Thumbs()->GetItem(current.row())->GetName() : std::string();
    }
    void TypePath(const std::string& strPath)
    {
        QLineEdit* pEdit = m_pFrame->GetPathBar()->GetPathBox()->lineEdit();
        pEdit->setFocus();
        pEdit->selectAll();
        QTest::keyClicks(pEdit, QString::fromStdString(strPath));
        QTest::keyClick(pEdit, Qt::Key_Return);
    }

    CTestQtApp m_app;
    fs::path m_root;
    CExplorerSettings m_settings;
    std::unique_ptr<CMainFrame> m_pFrame;
};

TEST_F(BrowserMainFrame, NavigatesThroughThePathBarParentTheTreeAndTheFavourites)
{
    ASSERT_TRUE(WaitForRows(3)) << "the three pictures; folders only with all files";
    EXPECT_EQ(m_pFrame->GetTree()->GetSelectedFolder(), Folder("Iceland"));

    TypePath(Folder("Portraits") + "/");
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), Folder("Portraits"));
    EXPECT_EQ(Thumbs()->GetFolder(), Folder("Portraits"));
    EXPECT_EQ(m_settings.strPath, Folder("Portraits"));
    EXPECT_EQ(m_pFrame->GetTree()->GetSelectedFolder(), Folder("Portraits"));
    EXPECT_TRUE(WaitForRows(1));
    EXPECT_FALSE(m_pFrame->NavigateToFolder(Folder("Portraits"))) << "the same folder is not read again";
    EXPECT_EQ(Thumbs()->GetRowCount(), 1);
    EXPECT_TRUE(m_pFrame->GetWatcher().IsRunning());
    QComboBox* pPath = m_pFrame->GetPathBar()->GetPathBox();
    EXPECT_EQ(pPath->currentText().toStdString(), Folder("Portraits"));
    ASSERT_GE(pPath->count(), 2);
    EXPECT_EQ(pPath->itemText(1).toStdString(), Folder("Iceland")) << "the folder before, in the path bar's list";

    m_pFrame->GetAction(ID_FOLDER_PARENT)->trigger();
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), m_root.string());
    EXPECT_EQ(Thumbs()->GetFolder(), m_root.string());

    // The tree: selecting a folder there navigates.
    CShellTreeCtrl* pTree = m_pFrame->GetTree();
    const QModelIndex raw = pTree->GetFileModel()->index(QString::fromStdString(Folder("Iceland/raw")));
    ASSERT_TRUE(raw.isValid());
    pTree->expand(raw.parent());
    pTree->scrollTo(raw);
    ASSERT_TRUE(WaitFor([&] { return pTree->viewport()->rect().contains(pTree->visualRect(raw)); }));
    QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, pTree->visualRect(raw).center());
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), Folder("Iceland/raw"));
    EXPECT_EQ(Thumbs()->GetFolder(), Folder("Iceland/raw"));

    // The favourites: a click on the first caption.
    CFavouritesList* pFavourites = m_pFrame->GetFavourites();
    ASSERT_EQ(pFavourites->count(), 2);
    const QRect rect = pFavourites->visualItemRect(pFavourites->item(0));
    QTest::mouseClick(pFavourites->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), Folder("Portraits"));
    EXPECT_EQ(pTree->GetSelectedFolder(), Folder("Portraits"));

    // With the keyboard in the path box, as a user types there: a typed
    // path that begins a folder visited before is taken as typed, not
    // completed into that folder.
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    TypePath(m_root.string());
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), m_root.string());

    // Parent of the root: none.
    TypePath("/");
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), "/");
    EXPECT_FALSE(m_pFrame->GetAction(ID_FOLDER_PARENT)->isEnabled());
}

// A folder whose name holds bytes that are not UTF-8 (an old archive's
// Latin-1): a double click on it in the list opens that very folder.
TEST_F(BrowserMainFrame, AFolderWhoseNameIsNotUtf8OpensFromTheList)
{
    const std::string strOdd = Folder("Iceland/\xC9t\xE9 1998");
    fs::create_directory(strOdd);
    fs::copy_file(Folder("Iceland/shot0.jpg"), strOdd + "/old.jpg");
    CShellListCtrl* pList = m_pFrame->GetShellList();
    int nRow = -1;
    ASSERT_TRUE(WaitFor([&] {
        m_pFrame->OnWatchTimer();
        for (int n = 0; n < pList->GetRowCount(); ++n)
            if (pList->GetItem(n).strPath == strOdd)
                nRow = n;
        return nRow >= 0;
    }));
    pList->ActivateRow(nRow); // a double click on the folder in the list
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), strOdd);
    EXPECT_EQ(Thumbs()->GetFolder(), strOdd);
    EXPECT_TRUE(WaitFor([&] { return BothViewsShow(strOdd); }));
    m_pFrame->GetAction(ID_FOLDER_PARENT)->trigger();
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), Folder("Iceland"));
}

// Such a folder in the tree, the path bar and its history: the tree lists
// it beside the others and follows it coming and going; a click there opens
// it; the path bar shows it as a folder, and Enter on its path, or its
// entry in the folders visited, opens that very folder again, its row
// selected in the tree.
TEST_F(BrowserMainFrame, AFolderWhoseNameIsNotUtf8IsReachedThroughTheTreeThePathBarAndItsHistory)
{
    ASSERT_TRUE(WaitForRows(3));
    const std::string strName = "\xC9t\xE9 1998";
    const std::string strOdd = Folder("Iceland/") + strName;
    fs::create_directory(strOdd);
    fs::copy_file(Folder("Iceland/shot0.jpg"), strOdd + "/old.jpg");
    CShellTreeCtrl* pTree = m_pFrame->GetTree();
    CFolderTreeModel* pModel = pTree->GetFileModel();
    auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    pTree->expand(pModel->IndexOf(Folder("Iceland")));
    EXPECT_TRUE(WaitFor([&] {
        return pTree->GetShownChildren(Folder("Iceland")) == sorted({ PathToQString(strName), QStringLiteral("raw") });
    })) << pTree->GetShownChildren(Folder("Iceland")).join(',').toStdString();
    // Another comes and goes while the branch is open.
    const std::string strWinter = Folder("Iceland/Hiver \xE9\xE9");
    fs::create_directory(strWinter);
    EXPECT_TRUE(WaitFor([&] { return pTree->GetShownChildren(Folder("Iceland")).size() == 3; }));
    EXPECT_TRUE(pModel->FindIndex(strWinter).isValid());
    fs::remove(strWinter);
    EXPECT_TRUE(WaitFor([&] { return pTree->GetShownChildren(Folder("Iceland")).size() == 2; }));

    // A click on it in the tree.
    const QModelIndex odd = pModel->FindIndex(strOdd);
    ASSERT_TRUE(odd.isValid());
    EXPECT_EQ(pModel->PathOf(odd), strOdd);
    pTree->scrollTo(odd);
    ASSERT_TRUE(WaitFor([&] { return pTree->viewport()->rect().contains(pTree->visualRect(odd)); }));
    QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, pTree->visualRect(odd).center());
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), strOdd);
    EXPECT_TRUE(WaitFor([&] { return BothViewsShow(strOdd); }));

    // The path bar: its path, a folder's icon, and Enter on it.
    CDirectoryCaptionBar* pBar = m_pFrame->GetPathBar();
    QComboBox* pPath = pBar->GetPathBox();
    EXPECT_EQ(PathFromQString(pPath->currentText()), strOdd);
    const QImage warning = pBar->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage();
    EXPECT_NE(pBar->GetFolderIcon()->icon().pixmap(32).toImage(), warning) << "a folder's icon, not a warning";
    QLineEdit* pEdit = pPath->lineEdit();
    pEdit->setFocus();
    QTest::keyClick(pEdit, Qt::Key_Return);
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), strOdd);
    EXPECT_FALSE(pBar->IsMessageShown()) << pBar->GetMessageLabel()->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return BothViewsShow(strOdd); }));
    EXPECT_EQ(pTree->GetSelectedFolder(), strOdd);

    // Away, and back through the folders visited.
    m_pFrame->GetAction(ID_FOLDER_PARENT)->trigger();
    ASSERT_EQ(m_pFrame->GetNavigation().GetFolder(), Folder("Iceland"));
    EXPECT_EQ(pTree->GetSelectedFolder(), Folder("Iceland"));
    int nItem = -1;
    for (int n = 0; n < pPath->count(); ++n)
        if (PathFromQString(pPath->itemText(n)) == strOdd)
            nItem = n;
    ASSERT_GE(nItem, 0) << "in the folders visited";
    pPath->showPopup();
    QAbstractItemView* pList = pPath->view();
    ASSERT_TRUE(WaitFor([&] { return pList->isVisible(); }));
    const QRect item = pList->visualRect(pList->model()->index(nItem, 0));
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), strOdd);
    EXPECT_FALSE(pBar->IsMessageShown()) << pBar->GetMessageLabel()->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return BothViewsShow(strOdd); }));
    EXPECT_EQ(pTree->GetSelectedFolder(), strOdd);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("browser-latin1-folder.png"))));
}

TEST_F(BrowserMainFrame, FoldersThatCannotBeShownSayWhyAndThePathBarLeadsOut)
{
    ASSERT_TRUE(WaitForRows(3));
    QLabel* pMessage = m_pFrame->GetPathBar()->GetMessageLabel();
    EXPECT_FALSE(m_pFrame->GetPathBar()->IsMessageShown());

    TypePath(Folder("Iceland/missing"));
    EXPECT_EQ(pMessage->text().toStdString(), "The folder \"" + Folder("Iceland/missing") + "\" does not exist.");
    EXPECT_TRUE(m_pFrame->GetPathBar()->IsMessageShown());
    EXPECT_EQ(Thumbs()->GetStatusText(), QStringLiteral("Invalid path"));
    EXPECT_EQ(Thumbs()->GetRowCount(), 0);
    EXPECT_TRUE(m_pFrame->GetTree()->GetSelectedFolder().empty());
    EXPECT_TRUE(m_pFrame->GetAction(ID_FOLDER_PARENT)->isEnabled()) << "Parent leads back out";
    EXPECT_FALSE(m_pFrame->GetAction(ID_OPEN_CURRENT_FOLDER)->isEnabled());

    m_pFrame->GetAction(ID_FOLDER_PARENT)->trigger();
    EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), Folder("Iceland"));
    EXPECT_FALSE(m_pFrame->GetPathBar()->IsMessageShown());
    EXPECT_TRUE(WaitForRows(3));

    if (::geteuid() == 0)
        return; // the superuser may list any folder
    fs::create_directory(m_root / "Locked");
    fs::permissions(m_root / "Locked", fs::perms::none, fs::perm_options::replace);
    TypePath(Folder("Locked"));
    EXPECT_EQ(pMessage->text().toStdString(),
        "The folder \"" + Folder("Locked") + "\" cannot be read: you may not list its files.");
    EXPECT_TRUE(m_pFrame->GetPathBar()->IsMessageShown());
    EXPECT_TRUE(WaitFor([&] { return !Thumbs()->IsScanRunning(); }));
    EXPECT_EQ(Thumbs()->GetRowCount(), 0);
}

TEST_F(BrowserMainFrame, TheFolderWatchPicksUpNewFilesAndAFolderThatComesBack)
{
    ASSERT_TRUE(WaitForRows(3));
    Picture(160, 120, Qt::red, Qt::blue).save(QString::fromStdString(Folder("Iceland/new.jpg")));
    EXPECT_TRUE(WaitWatching([&] { return Thumbs()->GetRowCount() == 4; }));
    fs::remove(Folder("Iceland/shot0.jpg"));
    EXPECT_TRUE(WaitWatching([&] { return Thumbs()->GetRowCount() == 3; }));

    // The folder goes: the window says so; it comes back: it is read afresh.
    fs::rename(Folder("Iceland"), Folder("Iceland.moved"));
    EXPECT_TRUE(WaitWatching([&] { return !m_pFrame->GetNavigation().Exists(); }));
    EXPECT_TRUE(m_pFrame->GetPathBar()->IsMessageShown());
    EXPECT_EQ(Thumbs()->GetRowCount(), 0);
    fs::rename(Folder("Iceland.moved"), Folder("Iceland"));
    EXPECT_TRUE(WaitWatching([&] { return m_pFrame->GetNavigation().Exists(); }, 3000))
        << "navigated to again within about a second of its return";
    EXPECT_FALSE(m_pFrame->GetPathBar()->IsMessageShown());
    EXPECT_TRUE(WaitForRows(3));
}

TEST_F(BrowserMainFrame, ChangesQueuedForTheFolderLeftBehindAreDropped)
{
    ASSERT_TRUE(WaitForRows(3));
    Picture(160, 120, Qt::red, Qt::blue).save(QString::fromStdString(Folder("Iceland/late.jpg")));
    QTest::qWait(300); // the watcher has the change queued
    TypePath(Folder("Portraits"));
    ASSERT_TRUE(WaitForRows(1));
    for (int i = 0; i < 5; ++i) {
        m_pFrame->OnWatchTimer();
        QTest::qWait(20);
    }
    EXPECT_EQ(Thumbs()->GetRowCount(), 1) << "nothing of the old folder reaches the new one";
}

// A file replaced the safe way (written under another name, then renamed
// over the old one, from beside or from another folder), a rename onto a
// name on show, and files made while the folder is read again (a filter
// change, Refresh on the list's tab): both views show each name once, with
// the file that is there now.
TEST_F(BrowserMainFrame, BothViewsShowEachNameOnceHoweverTheFolderChanges)
{
    using Names_t = std::vector<std::string>;
    ASSERT_TRUE(WaitForRows(3));
    const QImage bigger = Picture(320, 240, QColor(200, 30, 30), QColor(30, 30, 200));
    auto write = [&](const fs::path& path) { ASSERT_TRUE(bigger.save(QString::fromStdString(path.string()), "JPG")); };
    // Changes queued by the watch stay queued: no event is handled, so no
    // timer applies them.
    auto letTheWatchQueue = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    auto replaceFromBeside = [&](const fs::path& dir, const char* pszName) {
        write(dir / (std::string(".") + pszName + ".part"));
        fs::rename(dir / (std::string(".") + pszName + ".part"), dir / pszName);
    };
    fs::create_directories(m_root / "staging");
    auto replaceFromElsewhere = [&](const fs::path& dir, const char* pszName) {
        write(m_root / "staging" / pszName);
        fs::rename(m_root / "staging" / pszName, dir / pszName);
    };
    struct SCase {
        const char* pszWhat;
        std::function<void(const fs::path&)> change;
        Names_t thumbs;
        Names_t list;
    };
    const Names_t three { "shot0.jpg", "shot1.jpg", "shot2.jpg", "zz-end.jpg" };
    const SCase cases[] = {
        { "four replacements from beside",
            [&](const fs::path& dir) {
                for (const char* pszName : { "shot0.jpg", "shot1.jpg", "shot2.jpg", "shot0.jpg" })
                    replaceFromBeside(dir, pszName);
            },
            three, three },
        { "a replacement from another folder", [&](const fs::path& dir) { replaceFromElsewhere(dir, "shot0.jpg"); },
            three, three },
        { "a rename onto a name on show",
            [&](const fs::path& dir) {
                write(dir / "shot2.jpg");
                letTheWatchQueue();
                m_pFrame->OnWatchTimer();
                fs::rename(dir / "shot2.jpg", dir / "shot0.jpg");
            },
            { "shot0.jpg", "shot1.jpg", "zz-end.jpg" }, { "shot0.jpg", "shot1.jpg", "zz-end.jpg" } },
        { "a file made before a filter change, one made and one replaced after it",
            [&](const fs::path& dir) {
                write(dir / "before.jpg");
                letTheWatchQueue();
                m_pFrame->GetAction(ID_FILTER_JPEG)->trigger();
                write(dir / "after.jpg");
                replaceFromElsewhere(dir, "shot0.jpg");
                letTheWatchQueue();
                // Before the scan's items are on show.
                m_pFrame->OnWatchTimer();
            },
            { "after.jpg", "before.jpg", "shot0.jpg", "shot1.jpg", "shot2.jpg", "zz-end.jpg" },
            { "after.jpg", "before.jpg", "shot0.jpg", "shot1.jpg", "shot2.jpg", "zz-end.jpg" } },
        { "a file made before Refresh on the list's tab, one made and one replaced after it",
            [&](const fs::path& dir) {
                m_pFrame->GetFileTabs()->setCurrentWidget(m_pFrame->GetShellList());
                write(dir / "before.jpg");
                letTheWatchQueue();
                m_pFrame->OnCommand(ID_REFRESH);
                write(dir / "after.jpg");
                replaceFromElsewhere(dir, "shot0.jpg");
            },
            { "after.jpg", "before.jpg", "shot0.jpg", "shot1.jpg", "shot2.jpg", "zz-end.jpg" },
            { "after.jpg", "before.jpg", "shot0.jpg", "shot1.jpg", "shot2.jpg", "zz-end.jpg" } },
    };
    auto thumbNames = [&] {
        Names_t names;
        for (int nRow = 0; nRow < Thumbs()->GetRowCount(); ++nRow)
            names.push_back(Thumbs()->GetItem(nRow)->GetName());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto listNames = [&] {
        Names_t names;
        for (int nRow = 0; nRow < m_pFrame->GetShellList()->GetRowCount(); ++nRow)
            names.push_back(m_pFrame->GetShellList()->GetItem(nRow).strName);
        std::sort(names.begin(), names.end());
        return names;
    };
    auto endsWithTheLastFile = [](const Names_t& names) { return !names.empty() && names.back() == "zz-end.jpg"; };
    int nCase = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const fs::path dir = m_root / ("case" + std::to_string(nCase++));
        fs::create_directory(dir);
        for (int i = 0; i < 3; ++i)
            Picture(160, 120, Qt::gray, Qt::darkGreen)
                .save(QString::fromStdString((dir / ("shot" + std::to_string(i) + ".jpg")).string()));
        if (m_settings.nFilter != ID_FILTER_ALL_IMAGES)
            m_pFrame->GetAction(ID_FILTER_ALL_IMAGES)->trigger();
        m_pFrame->GetFileTabs()->setCurrentWidget(Thumbs());
        ASSERT_TRUE(m_pFrame->NavigateToFolder(dir.string()));
        ASSERT_TRUE(WaitForRows(3));
        c.change(dir);
        // The watch reports in order: once both views show the last file
        // made, every change before it was applied.
        write(dir / "zz-end.jpg");
        EXPECT_TRUE(
            WaitWatching([&] { return endsWithTheLastFile(thumbNames()) && endsWithTheLastFile(listNames()); }));
        EXPECT_EQ(thumbNames(), c.thumbs);
        EXPECT_EQ(listNames(), c.list);
        const uint64_t nSize = fs::file_size(dir / "shot0.jpg");
        for (int nRow = 0; nRow < Thumbs()->GetRowCount(); ++nRow) {
            const auto* pItem = dynamic_cast<const CThumbItemFile*>(Thumbs()->GetItem(nRow));
            ASSERT_NE(pItem, nullptr);
            if (pItem->GetName() == "shot0.jpg") {
                EXPECT_EQ(pItem->GetSize(), nSize) << "the thumbnail's row shows the file there now";
            }
        }
        const CShellListCtrl& list = *m_pFrame->GetShellList();
        for (int nRow = 0; nRow < list.GetRowCount(); ++nRow) {
            if (list.GetItem(nRow).strName == "shot0.jpg") {
                EXPECT_EQ(list.GetItem(nRow).nSize, nSize) << "the list's row shows the file there now";
            }
        }
    }
}

// The watch cannot tell what changed while it was blind (its queue
// overflowed, the folder can only be polled, the folder went and came back
// between two ticks) and asks for a re-read: both views read the folder
// again and show what it holds, and the busy indicator comes to rest.
TEST_F(BrowserMainFrame, EveryReReadTheWatchAsksForReachesBothViews)
{
    ASSERT_TRUE(WaitForRows(3));
    // The change queues of the frame's watch: the system's, none (the folder
    // is polled), or a pipe that stays silent until an overflow record is
    // written into it. Opened on the window thread, and on the watch's own
    // when it opens a queue again.
    enum class EQueue { System, None, Silent };
    std::mutex mutex;
    EQueue queue = EQueue::System;
    std::vector<int> silentQueues; // the write ends, the newest last
    m_pFrame->GetWatcher().SetQueueOpener([&](const std::string& strFolder) {
        std::lock_guard<std::mutex> lock(mutex);
        switch (queue) {
        case EQueue::System:
            break;
        case EQueue::None:
            return -1;
        case EQueue::Silent: {
            int fds[2];
            if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
                return -1;
            silentQueues.push_back(fds[1]);
            return fds[0];
        }
        }
        return CFolderWatcher::OpenChangeQueue(strFolder);
    });
    auto overflow = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(silentQueues.empty());
        inotify_event event {};
        event.wd = -1;
        event.mask = IN_Q_OVERFLOW;
        ASSERT_EQ(::write(silentQueues.back(), &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
    };
    // Shown: a, b, c, e. Meanwhile b and c go, f comes and e grows.
    auto changeUnseen = [](const fs::path& dir) {
        fs::remove(dir / "b.jpg");
        fs::remove(dir / "c.jpg");
        Picture(160, 120, Qt::darkRed, Qt::darkCyan).save(QString::fromStdString((dir / "f.jpg").string()));
        Picture(480, 360, Qt::yellow, Qt::darkBlue).save(QString::fromStdString((dir / "e.jpg").string()));
    };
    struct SCase {
        const char* pszWhat;
        EQueue queue;
        std::function<void(const fs::path&)> blind;
    };
    const SCase cases[] = {
        { "the queue overflowed", EQueue::Silent,
            [&](const fs::path& dir) {
                changeUnseen(dir);
                overflow();
            } },
        { "the folder is polled", EQueue::None, changeUnseen },
        { "the folder went and came back", EQueue::System,
            [&](const fs::path& dir) {
                fs::rename(dir, dir.string() + ".away");
                // The watch sees it go before it comes back.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                changeUnseen(dir.string() + ".away");
                fs::rename(dir.string() + ".away", dir);
            } },
    };
    int nCase = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const fs::path dir = m_root / ("blind" + std::to_string(nCase++));
        fs::create_directory(dir);
        for (const char* pszName : { "a.jpg", "b.jpg", "c.jpg", "e.jpg" })
            Picture(160, 120, Qt::gray, Qt::darkGreen).save(QString::fromStdString((dir / pszName).string()));
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue = c.queue;
        }
        ASSERT_TRUE(m_pFrame->NavigateToFolder(dir.string()));
        ASSERT_TRUE(WaitWatching([&] { return BothViewsShow(dir); }));
        // No tick runs from here: the watch reports the re-read alone.
        c.blind(dir);
        EXPECT_TRUE(WaitWatching([&] { return BothViewsShow(dir); }, 10000))
            << "the thumbnails show " << ThumbListing().size() << " files, the list " << ListListing().size()
            << ", the folder holds " << FolderListing(dir).size();
        EXPECT_TRUE(WaitFor([&] { return Thumbs()->IsScreenComplete() && !m_pFrame->GetBusyIndicator()->IsRunning(); }))
            << "the busy indicator comes to rest";
        EXPECT_EQ(m_pFrame->GetBusyCounter().GetCount(), 0);
    }
    m_pFrame->GetWatcher().SetQueueOpener(nullptr);
    m_pFrame->NavigateToFolder(Folder("Iceland"));
    for (int fd : silentQueues)
        ::close(fd);
}

// Every way into a folder sets the watch on it before either view reads it:
// a change made in between would be missed by both.
TEST_F(BrowserMainFrame, EveryNavigationSetsTheWatchBeforeAViewReadsTheFolder)
{
    ASSERT_TRUE(WaitForRows(3));
    m_pFrame->GetAction(ID_FILTER_ALL_FILES)->trigger(); // folders show
    ASSERT_TRUE(WaitForRows(4));
    struct SWatchSet {
        std::string strFolder;
        std::string strThumbs;
        std::string strList;
    };
    std::vector<SWatchSet> watches;
    m_pFrame->GetWatcher().SetQueueOpener([&](const std::string& strFolder) {
        if (QThread::currentThread() == qApp->thread())
            watches.push_back({ strFolder, Thumbs()->GetFolder(), m_pFrame->GetShellList()->GetFolder() });
        return CFolderWatcher::OpenChangeQueue(strFolder);
    });
    const std::string strRaw = Folder("Iceland/raw");
    auto doubleClickInThumbs = [&] {
        const int nRow = [&] {
            for (int n = 0; n < Thumbs()->GetRowCount(); ++n)
                if (Thumbs()->GetItem(n)->GetName() == "raw")
                    return n;
            return -1;
        }();
        ASSERT_GE(nRow, 0);
        const QPoint point = Thumbs()->visualRect(Thumbs()->GetModel()->index(nRow)).center();
        QTest::mouseDClick(Thumbs()->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    };
    auto doubleClickInList = [&] {
        CShellListCtrl* pList = m_pFrame->GetShellList();
        m_pFrame->GetFileTabs()->setCurrentWidget(pList);
        int nRow = -1;
        for (int n = 0; n < pList->GetRowCount(); ++n)
            if (pList->GetItem(n).strName == "raw")
                nRow = n;
        ASSERT_GE(nRow, 0);
        const QPoint point = pList->visualRect(pList->GetModel()->index(nRow, 0)).center();
        QTest::mouseDClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        m_pFrame->GetFileTabs()->setCurrentWidget(Thumbs());
    };
    const struct {
        const char* pszWhat;
        std::function<void()> go;
        std::string strTo;
    } cases[] = {
        { "a double click on a folder in the thumbnails", doubleClickInThumbs, strRaw },
        { "Parent", [&] { m_pFrame->GetAction(ID_FOLDER_PARENT)->trigger(); }, Folder("Iceland") },
        { "a double click on a folder in the list", doubleClickInList, strRaw },
        { "a typed path", [&] { TypePath(Folder("Iceland")); }, Folder("Iceland") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        watches.clear();
        ASSERT_TRUE(WaitFor([&] { return !Thumbs()->IsScanRunning(); }));
        c.go();
        EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), c.strTo);
        ASSERT_EQ(watches.size(), 1u) << "one watch set";
        EXPECT_EQ(watches[0].strFolder, c.strTo);
        EXPECT_NE(watches[0].strThumbs, c.strTo) << "the thumbnails read the folder before its watch was set";
        EXPECT_NE(watches[0].strList, c.strTo) << "the list read the folder before its watch was set";
        EXPECT_EQ(Thumbs()->GetFolder(), c.strTo);
        EXPECT_EQ(m_pFrame->GetShellList()->GetFolder(), c.strTo);
    }
    m_pFrame->GetWatcher().SetQueueOpener(nullptr);
}

// Refresh (F5 in either view, the path bar's button) reads the folder again
// in both views: a folder whose files were swapped without a change its
// watch could see (a disk mounted over it stood in for by a link turned to
// another folder) shows what it holds now. The names selected that are
// still there stay selected, with the current one.
TEST_F(BrowserMainFrame, RefreshReadsTheFolderAgainInBothViews)
{
    ASSERT_TRUE(WaitForRows(3));
    const fs::path disks = m_root / "disks";
    fs::create_directories(disks / "one");
    fs::create_directories(disks / "two");
    for (const char* pszName : { "a.jpg", "b.jpg", "c.jpg", "e.jpg" })
        Picture(160, 120, Qt::gray, Qt::darkGreen).save(QString::fromStdString((disks / "one" / pszName).string()));
    for (const char* pszName : { "a.jpg", "e.jpg", "f.jpg" })
        Picture(320, 240, Qt::darkRed, Qt::cyan).save(QString::fromStdString((disks / "two" / pszName).string()));
    // One time for every file: the view sorts by date, newest first, then by
    // name, and files written across the turn of a second would change places.
    const auto written = fs::last_write_time(disks / "one" / "a.jpg");
    for (const char* pszDisk : { "one", "two" })
        for (const auto& entry : fs::directory_iterator(disks / pszDisk))
            fs::last_write_time(entry.path(), written);
    const fs::path card = m_root / "card";
    auto turnTo = [&](const char* pszDisk) {
        fs::create_directory_symlink(disks / pszDisk, m_root / "card.new");
        fs::rename(m_root / "card.new", card);
    };
    turnTo("one");
    TypePath(card.string());
    ASSERT_TRUE(WaitWatching([&] { return BothViewsShow(card); }));

    CShellListCtrl* pList = m_pFrame->GetShellList();
    auto press = [&](QWidget* pView) {
        m_pFrame->GetFileTabs()->setCurrentWidget(pView);
        m_pFrame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
        pView->setFocus();
        ASSERT_TRUE(WaitFor([&] { return pView->hasFocus(); }));
        QTest::keyClick(pView, Qt::Key_F5);
    };
    auto button = [&] {
        auto* pButton
            = qobject_cast<QToolButton*>(m_pFrame->GetPathBar()->widgetForAction(m_pFrame->GetAction(ID_REFRESH)));
        ASSERT_NE(pButton, nullptr);
        QTest::mouseClick(pButton, Qt::LeftButton);
    };
    const struct {
        const char* pszWhat;
        const char* pszDisk;
        std::function<void()> refresh;
    } cases[] = {
        { "F5 in the thumbnails", "two", [&] { press(Thumbs()); } },
        { "F5 in the list", "one", [&] { press(pList); } },
        { "the path bar's button", "two", button },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // a and e selected in the thumbnails, e current; e in the list.
        m_pFrame->GetFileTabs()->setCurrentWidget(Thumbs());
        Thumbs()->clearSelection();
        for (int nRow = 0; nRow < Thumbs()->GetRowCount(); ++nRow) {
            const std::string strName = Thumbs()->GetItem(nRow)->GetName();
            if (strName == "a.jpg" || strName == "e.jpg")
                Thumbs()->selectionModel()->select(Thumbs()->GetModel()->index(nRow), QItemSelectionModel::Select);
            if (strName == "e.jpg")
                Thumbs()->selectionModel()->setCurrentIndex(
                    Thumbs()->GetModel()->index(nRow), QItemSelectionModel::NoUpdate);
        }
        for (int nRow = 0; nRow < pList->GetRowCount(); ++nRow)
            if (pList->GetItem(nRow).strName == "e.jpg")
                pList->setCurrentIndex(pList->GetModel()->index(nRow, 0));
        ASSERT_EQ(ThumbSelection(), (std::vector<std::string> { "a.jpg", "e.jpg" }));

        turnTo(c.pszDisk);
        // What the watch reports of the old folder (nothing) is applied.
        for (int i = 0; i < 3; ++i) {
            m_pFrame->OnWatchTimer();
            QTest::qWait(100);
        }
        c.refresh();
        EXPECT_TRUE(WaitWatching([&] { return BothViewsShow(card); }, 10000))
            << "the thumbnails show " << ThumbListing().size() << " files, the list " << ListListing().size();
        EXPECT_EQ(ThumbSelection(), (std::vector<std::string> { "a.jpg", "e.jpg" }));
        EXPECT_EQ(ThumbCurrent(), "e.jpg");
        ASSERT_EQ(pList->GetSelectedRows().size(), 1u);
        EXPECT_EQ(pList->GetItem(pList->GetSelectedRows()[0]).strName, "e.jpg");
        EXPECT_EQ(pList->GetItem(pList->currentIndex().row()).strName, "e.jpg");
    }
}

TEST_F(BrowserMainFrame, FileCommandsGoToTheThumbnailsOnlyWhileTheyHaveTheFocus)
{
    ASSERT_TRUE(WaitForRows(3));
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    Thumbs()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return Thumbs()->hasFocus(); }));
    EXPECT_EQ(m_pFrame->GetFileFocus(), EFileFocus::ThumbView);
    QTest::keyClick(m_pFrame.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Thumbs()->GetSelectedRows().size(), 3u);
    EXPECT_TRUE(m_pFrame->GetAction(ID_EDIT_COPY)->isEnabled());

    Thumbs()->clearSelection();
    QLineEdit* pEdit = m_pFrame->GetPathBar()->GetPathBox()->lineEdit();
    pEdit->setFocus();
    ASSERT_TRUE(WaitFor([&] { return pEdit->hasFocus(); }));
    EXPECT_EQ(m_pFrame->GetFileFocus(), EFileFocus::None);
    EXPECT_FALSE(m_pFrame->GetAction(ID_EDIT_SELECT_ALL)->isEnabled());
    QTest::keyClick(pEdit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(Thumbs()->GetSelectedRows().empty()) << "the path box keeps its own keys";
    EXPECT_EQ(pEdit->selectedText(), pEdit->text());

    // Refresh goes to the thumbnails wherever the focus is.
    Picture(160, 120, Qt::red, Qt::blue).save(QString::fromStdString(Folder("Iceland/unwatched.jpg")));
    QTest::keyClick(pEdit, Qt::Key_F5);
    EXPECT_TRUE(WaitForRows(4));
}

// The Edit menu offers what the file view with the focus offers, opened
// from the keyboard (the menu bar takes the focus on the way) as with the
// mouse, and the commands stay so after Escape, while the menu bar keeps
// the keyboard: F2 then, or Rename chosen in the keyboard's menu, edits the
// label in that view.
TEST_F(BrowserMainFrame, TheEditMenuOffersTheFocusedViewsCommandsHoweverItIsOpened)
{
    ASSERT_TRUE(WaitForRows(3));
    CShellListCtrl* pList = m_pFrame->GetShellList();
    QMenuBar* pBar = m_pFrame->menuBar();
    QAction* pEditTitle = nullptr;
    for (QAction* pAction : pBar->actions())
        if (pAction->text() == QStringLiteral("&Edit"))
            pEditTitle = pAction;
    ASSERT_NE(pEditTitle, nullptr);
    QMenu* pEdit = pEditTitle->menu();
    const int ids[] = { ID_EDIT_COPY, ID_EDIT_SELECT_ALL, ID_RENAME, ID_DELETE_FILES, ID_PREVIEW };
    // The texts of the commands of the list that are disabled.
    auto disabled = [&] {
        QStringList texts;
        for (int nId : ids)
            if (!m_pFrame->GetAction(nId)->isEnabled())
                texts << m_pFrame->GetAction(nId)->text();
        return texts.join(QStringLiteral(", ")).toStdString();
    };
    const QString strShot = QString::fromStdString(Folder("Iceland/shot1.jpg"));
    const struct {
        const char* pszView;
        QAbstractItemView* pView;
        int nRows;
    } views[] = {
        { "thumbnails", Thumbs(), 3 },
        { "list", pList, 4 },
    };
    for (const auto& view : views) {
        m_pFrame->GetFileTabs()->setCurrentWidget(view.pView);
        ASSERT_TRUE(WaitFor([&] { return view.pView->model()->rowCount() == view.nRows; })) << view.pszView;
        m_pFrame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
        view.pView->setFocus();
        ASSERT_TRUE(WaitFor([&] { return view.pView->hasFocus(); })) << view.pszView;
        // A file chosen with the mouse, the view keeping the focus.
        QModelIndex shot;
        for (int nRow = 0; nRow < view.pView->model()->rowCount(); ++nRow)
            if (view.pView->model()->index(nRow, 0).data().toString() == QStringLiteral("shot1.jpg"))
                shot = view.pView->model()->index(nRow, 0);
        ASSERT_TRUE(shot.isValid()) << view.pszView;
        QTest::mouseClick(
            view.pView->viewport(), Qt::LeftButton, Qt::NoModifier, view.pView->visualRect(shot).center());
        ASSERT_EQ(view.pView->selectionModel()->selectedRows().size(), 1) << view.pszView;
        ASSERT_EQ(view.pView->selectionModel()->selectedRows().front().row(), shot.row()) << view.pszView;
        if (view.pView == Thumbs())
            ASSERT_TRUE(WaitFor([&] { return Thumbs()->CanPreview(); }));

        // With the mouse.
        QTest::mouseClick(pBar, Qt::LeftButton, Qt::NoModifier, pBar->actionGeometry(pEditTitle).center());
        ASSERT_TRUE(WaitFor([&] { return pEdit->isVisible(); })) << view.pszView;
        EXPECT_EQ(disabled(), "") << view.pszView << ": opened with the mouse";
        pEdit->close();
        ASSERT_TRUE(WaitFor([&] { return !pEdit->isVisible() && view.pView->hasFocus(); })) << view.pszView;

        // From the keyboard.
        QTest::keyClick(view.pView, Qt::Key_E, Qt::AltModifier);
        ASSERT_TRUE(WaitFor([&] { return pEdit->isVisible(); })) << view.pszView;
        EXPECT_EQ(disabled(), "") << view.pszView << ": opened from the keyboard";
        QTest::keyClick(pEdit, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return !pEdit->isVisible(); })) << view.pszView;
        EXPECT_EQ(disabled(), "") << view.pszView << ": after Escape";
        // The label being edited in the view, then left as it was.
        auto editsTheLabel = [&](const char* pszHow) {
            QLineEdit* pEditor = nullptr;
            if (!WaitFor([&] {
                    pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
                    return pEditor != nullptr && view.pView->isAncestorOf(pEditor);
                })) {
                ADD_FAILURE() << view.pszView << ": " << pszHow << ": no label is being edited";
                return;
            }
            EXPECT_EQ(pEditor->text(), QStringLiteral("shot1.jpg")) << view.pszView << ": " << pszHow;
            QTest::keyClick(pEditor, Qt::Key_Escape);
            EXPECT_TRUE(WaitFor([&] { return view.pView->hasFocus(); })) << view.pszView << ": " << pszHow;
            EXPECT_TRUE(fs::exists(strShot.toStdString())) << view.pszView << ": " << pszHow;
        };
        // F2 while the menu bar keeps the keyboard.
        ASSERT_EQ(QApplication::focusWidget(), pBar) << view.pszView;
        QTest::keyClick(pBar, Qt::Key_F2);
        editsTheLabel("F2 after Escape");

        QTest::keyClick(view.pView, Qt::Key_E, Qt::AltModifier);
        ASSERT_TRUE(WaitFor([&] { return pEdit->isVisible(); })) << view.pszView;
        pEdit->setActiveAction(m_pFrame->GetAction(ID_RENAME));
        QTest::keyClick(pEdit, Qt::Key_Return);
        editsTheLabel("Rename chosen in the menu");
    }
}

TEST_F(BrowserMainFrame, TheFileViewsAndTheProjectTakeTheKeysOfTheirTables)
{
    for (const SKeyBinding& binding : FileViewKeys())
        EXPECT_TRUE(IsUnhandledKeyCommand(binding.nCommand) || m_pFrame->GetAction(binding.nCommand) != nullptr)
            << binding.key;
    CExplorerView* pView = m_pFrame->GetProjectView();
    for (const SKeyBinding& binding : ProjectKeys())
        EXPECT_TRUE(IsUnhandledKeyCommand(binding.nCommand) || binding.nCommand == ID_REFRESH
            || pView->GetAction(binding.nCommand) != nullptr)
            << binding.key;

    ASSERT_TRUE(WaitForRows(3));
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    // Enter on a file of the thumbnails adds it to the project.
    Thumbs()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return Thumbs()->hasFocus(); }));
    Thumbs()->setCurrentIndex(Thumbs()->model()->index(1, 0));
    const auto* pShot = dynamic_cast<const CThumbItemFile*>(Thumbs()->GetItem(1));
    ASSERT_NE(pShot, nullptr);
    const std::string strShot = pShot->GetPath();
    QTest::keyClick(Thumbs(), Qt::Key_Return);
    CThumbExplorerProject* pProject = pView->GetProjectCtrl();
    ASSERT_EQ(pProject->GetRowCount(), 1);
    EXPECT_EQ(pProject->GetRowItem(0)->GetPath(), strShot);

    // Shift+Enter in the file list hands the selection to the editor.
    QStringList edited;
    m_pFrame->pfnEditFiles = [&](const QStringList& paths) { edited = paths; };
    CShellListCtrl* pList = m_pFrame->GetShellList();
    m_pFrame->GetFileTabs()->setCurrentWidget(pList);
    ASSERT_TRUE(WaitFor([&] { return pList->GetRowCount() == 4; }));
    pList->setFocus();
    ASSERT_TRUE(WaitFor([&] { return pList->hasFocus(); }));
    const int nFileRow = pList->GetItem(0).bFolder ? 1 : 0;
    pList->setCurrentIndex(pList->GetModel()->index(nFileRow, 0));
    QTest::keyClick(pList, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(edited, QStringList { QString::fromStdString(pList->GetItem(nFileRow).strPath) });
    EXPECT_EQ(pProject->GetRowCount(), 1) << "Shift+Enter edits, it does not add";

    // In the project: Ctrl+Enter previews, F2 renames the file in its folder.
    pProject->setFocus();
    ASSERT_TRUE(WaitFor([&] { return pProject->hasFocus(); }));
    pProject->setCurrentIndex(pProject->model()->index(0, 0));
    ASSERT_TRUE(WaitFor([&] { return pProject->CanPreview(); }));
    QTest::keyClick(pProject, Qt::Key_Return, Qt::ControlModifier);
    CFullScreenPreview* pPreview = CFullScreenPreview::Find();
    ASSERT_NE(pPreview, nullptr);
    EXPECT_EQ(pProject->GetPreviewIndex(), 0);
    pPreview->close();
    ASSERT_TRUE(WaitFor([&] { return CFullScreenPreview::Find() == nullptr; }));
    m_pFrame->activateWindow();
    pProject->setFocus();
    ASSERT_TRUE(WaitFor([&] { return pProject->hasFocus(); }));
    QTest::keyClick(pProject, Qt::Key_F2);
    auto* pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(pEditor, nullptr) << "F2 opens the label";
    ASSERT_TRUE(pProject->isAncestorOf(pEditor));
    pEditor->selectAll();
    QTest::keyClicks(pEditor, QStringLiteral("glacier.jpg"));
    // The label's Enter ends the rename: it is not the project's Edit.
    QTest::keyClick(pEditor, Qt::Key_Return);
    const std::string strRenamed = Folder("Iceland/glacier.jpg");
    EXPECT_TRUE(WaitFor([&] { return pProject->GetRowItem(0)->GetPath() == strRenamed; }));
    EXPECT_TRUE(fs::exists(strRenamed));
    EXPECT_FALSE(fs::exists(strShot));
    EXPECT_FALSE(pView->IsSending());
    EXPECT_TRUE(pView->GetDocument().IsModified());
}

// An accessibility bridge with a listening client holds each key press and
// posts a copy of it, which Qt checks for shortcuts once more: every key of
// the file views' and of the project's tables acts once per press, as it
// does without the bridge.
TEST_F(BrowserMainFrame, EachKeyActsOnceAlsoWhenABridgePostsItsPressAgain)
{
    if (CRepostingKeyBridge::IsRealBridgeOn() && QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the system's accessibility bridge serves X windows only";
    ASSERT_TRUE(WaitForRows(3));
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    CExplorerView* pView = m_pFrame->GetProjectView();
    CThumbExplorerProject* pProject = pView->GetProjectCtrl();
    CShellListCtrl* pList = m_pFrame->GetShellList();
    std::vector<std::string> reports;
    pView->pfnReport = [&](const std::string& strText) { reports.push_back(strText); };
    int nAsked = 0;
    auto ask = [&](const QString&) {
        ++nAsked;
        return false;
    };
    Thumbs()->SetQuestionFunction(ask);
    pList->SetQuestionFunction(ask);
    int nEdited = 0;
    m_pFrame->pfnEditFiles = [&](const QStringList&) { ++nEdited; };
    int nCopied = 0;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, m_pFrame.get(), [&] { ++nCopied; });
    ASSERT_TRUE(WaitFor([&] { return pList->GetRowCount() == 4; }));
    const int nListFile = pList->GetItem(0).bFolder ? 1 : 0;
    const std::string strShot = dynamic_cast<const CThumbItemFile&>(*Thumbs()->GetItem(0)).GetPath();

    enum class EView { Thumbs, List, Project };
    const struct {
        EView eView;
        Qt::Key nKey;
        Qt::KeyboardModifiers modifiers;
        const char* pszCase;
        // How many times the key acted.
        std::function<int()> pfnActed;
    } cases[] = {
        { EView::Thumbs, Qt::Key_Delete, Qt::NoModifier, "Delete in the thumbnails asks", [&] { return nAsked; } },
        { EView::Thumbs, Qt::Key_Return, Qt::NoModifier, "Enter in the thumbnails adds",
            [&] { return pProject->GetRowCount(); } },
        { EView::Thumbs, Qt::Key_Space, Qt::NoModifier, "Space in the thumbnails adds",
            [&] { return pProject->GetRowCount(); } },
        { EView::Thumbs, Qt::Key_F2, Qt::NoModifier, "F2 in the thumbnails renames",
            [&] { return Thumbs()->IsEditingLabel() ? 1 : 0; } },
        { EView::Thumbs, Qt::Key_C, Qt::ControlModifier, "Ctrl+C in the thumbnails copies", [&] { return nCopied; } },
        { EView::Thumbs, Qt::Key_Return, Qt::ShiftModifier, "Shift+Enter in the thumbnails edits",
            [&] { return nEdited; } },
        { EView::List, Qt::Key_Delete, Qt::NoModifier, "Delete in the list asks", [&] { return nAsked; } },
        { EView::List, Qt::Key_Return, Qt::NoModifier, "Enter in the list adds",
            [&] { return pProject->GetRowCount(); } },
        { EView::List, Qt::Key_Space, Qt::NoModifier, "Space in the list adds",
            [&] { return pProject->GetRowCount(); } },
        { EView::List, Qt::Key_C, Qt::ControlModifier, "Ctrl+C in the list copies", [&] { return nCopied; } },
        { EView::List, Qt::Key_Return, Qt::ShiftModifier, "Shift+Enter in the list edits", [&] { return nEdited; } },
        { EView::Project, Qt::Key_C, Qt::ControlModifier, "Ctrl+C in the project copies", [&] { return nCopied; } },
        { EView::Project, Qt::Key_F2, Qt::NoModifier, "F2 in the project renames",
            [&] { return pProject->IsEditingLabel() ? 1 : 0; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        pProject->RemoveAll();
        if (c.eView == EView::Project)
            ASSERT_TRUE(pView->AddPaths({ strShot }));
        nAsked = nEdited = nCopied = 0;
        reports.clear();
        QAbstractItemView* pTarget = nullptr;
        switch (c.eView) {
        case EView::Thumbs:
            m_pFrame->GetFileTabs()->setCurrentWidget(Thumbs());
            pTarget = Thumbs();
            break;
        case EView::List:
            m_pFrame->GetFileTabs()->setCurrentWidget(pList);
            pTarget = pList;
            break;
        case EView::Project:
            pTarget = pProject;
            break;
        }
        pTarget->setFocus();
        ASSERT_TRUE(WaitFor([&] { return pTarget->hasFocus(); }));
        const QModelIndex file
            = c.eView == EView::List ? pList->GetModel()->index(nListFile, 0) : pTarget->model()->index(0, 0);
        pTarget->setCurrentIndex(file);
        pTarget->selectionModel()->select(file, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const int nBefore = c.pfnActed();
        {
            CRepostingKeyBridge bridge;
            QTest::keyClick(pTarget, c.nKey, c.modifiers);
            EXPECT_EQ(c.pfnActed(), nBefore) << "nothing acts before the bridge posts the press";
            ASSERT_TRUE(WaitFor([&] { return bridge.PostedPresses() == 1; })) << "the bridge posted the press";
            EXPECT_TRUE(WaitFor([&] { return c.pfnActed() > nBefore; })) << "the key acted";
            QTest::qWait(50);
        }
        EXPECT_EQ(c.pfnActed(), nBefore + 1);
        EXPECT_TRUE(reports.empty()) << reports.front();
        if (QWidget* pFocus = QApplication::focusWidget(); qobject_cast<QLineEdit*>(pFocus) != nullptr)
            QTest::keyClick(pFocus, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return !Thumbs()->IsEditingLabel() && !pProject->IsEditingLabel(); }));
    }
}

// F6 and Shift+F6 take the keyboard round the window's panes (the
// favourites, the tree, the file view of the current tab, the project), in
// both directions, from any of them and past a hidden one.
TEST_F(BrowserMainFrame, F6AndShiftF6MoveTheKeyboardBetweenThePanes)
{
    ASSERT_TRUE(WaitForRows(3));
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    QWidget* const pFavourites = m_pFrame->GetFavourites();
    QWidget* const pTree = m_pFrame->GetTree();
    QWidget* const pProject = m_pFrame->GetProjectView()->GetProjectCtrl();
    QWidget* const pList = m_pFrame->GetShellList();
    auto press = [&](bool bNext) {
        QWidget* pFocus = QApplication::focusWidget();
        ASSERT_NE(pFocus, nullptr);
        QTest::keyClick(pFocus, Qt::Key_F6, bNext ? Qt::NoModifier : Qt::ShiftModifier);
    };
    auto name
        = [](const QWidget* pWidget) { return pWidget != nullptr ? pWidget->metaObject()->className() : "nothing"; };
    auto expectRound = [&](QWidget* pStart, const std::vector<QWidget*>& forward, const char* pszCase) {
        SCOPED_TRACE(pszCase);
        pStart->setFocus();
        ASSERT_TRUE(WaitFor([&] { return pStart->hasFocus(); }));
        for (QWidget* pExpected : forward) {
            press(true);
            EXPECT_TRUE(WaitFor([&] { return pExpected->hasFocus(); }, 5000))
                << "F6 to " << name(pExpected) << ", not " << name(QApplication::focusWidget());
        }
        std::vector<QWidget*> backward(forward.rbegin() + 1, forward.rend());
        backward.push_back(pStart);
        for (QWidget* pExpected : backward) {
            press(false);
            EXPECT_TRUE(WaitFor([&] { return pExpected->hasFocus(); }, 5000))
                << "Shift+F6 to " << name(pExpected) << ", not " << name(QApplication::focusWidget());
        }
    };
    expectRound(Thumbs(), { pProject, pFavourites, pTree, Thumbs() }, "from the thumbnails");
    // From the path bar, which is no pane: the first pane, and back to the
    // last.
    QWidget* pPathBox = m_pFrame->GetPathBar()->GetPathBox()->lineEdit();
    pPathBox->setFocus();
    ASSERT_TRUE(WaitFor([&] { return pPathBox->hasFocus(); }));
    press(true);
    EXPECT_TRUE(WaitFor([&] { return pFavourites->hasFocus(); }, 5000)) << name(QApplication::focusWidget());
    pPathBox->setFocus();
    ASSERT_TRUE(WaitFor([&] { return pPathBox->hasFocus(); }));
    press(false);
    EXPECT_TRUE(WaitFor([&] { return pProject->hasFocus(); }, 5000)) << name(QApplication::focusWidget());
    // The list's tab shown and the tree hidden.
    m_pFrame->GetFileTabs()->setCurrentWidget(pList);
    m_pFrame->GetAction(ID_TREE_PANE)->trigger();
    ASSERT_TRUE(WaitFor([&] { return !pTree->isVisible(); }));
    expectRound(pFavourites, { pList, pProject, pFavourites }, "from the favourites, the tree hidden");
}

// A rename, the selection and the current file follow their file through a
// sort and a refresh of the thumbnails: the name typed before the order
// changed lands on the file it was typed for, Delete asks about the file
// chosen before, and a refresh under an open rename, in the thumbnails and
// in the list, lets it go on with what was typed.
TEST_F(BrowserMainFrame, ARenameAndTheSelectionFollowTheirFileThroughASortAndARefresh)
{
    ASSERT_TRUE(WaitForRows(3));
    m_pFrame->GetAction(ID_SORT_NAME)->trigger();
    if (Thumbs()->GetSortKey() < 0)
        m_pFrame->GetAction(ID_SORT_FILES)->trigger();
    ASSERT_EQ(Thumbs()->GetSortKey(), 1);
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    Thumbs()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return Thumbs()->hasFocus(); }));
    auto rowOf = [&](const std::string& strName) {
        for (int nRow = 0; nRow < Thumbs()->GetRowCount(); ++nRow)
            if (Thumbs()->GetItem(nRow)->GetName() == strName)
                return nRow;
        return -1;
    };
    auto click = [&](const std::string& strName) {
        const QModelIndex index = Thumbs()->GetModel()->index(rowOf(strName));
        QTest::mouseClick(Thumbs()->viewport(), Qt::LeftButton, Qt::NoModifier, Thumbs()->visualRect(index).center());
    };
    auto openEditor = [&]() -> QLineEdit* {
        QLineEdit* pEditor = nullptr;
        WaitFor([&] {
            pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            return pEditor != nullptr && Thumbs()->isAncestorOf(pEditor);
        });
        return pEditor;
    };
    ASSERT_EQ(rowOf("shot2.jpg"), 2);

    // F2 on the last file, a name typed, the order reversed, Enter.
    click("shot2.jpg");
    QTest::keyClick(Thumbs(), Qt::Key_F2);
    QLineEdit* pEditor = openEditor();
    ASSERT_NE(pEditor, nullptr) << "F2 opens the label";
    pEditor->selectAll();
    QTest::keyClicks(pEditor, QStringLiteral("glacier.jpg"));
    m_pFrame->GetAction(ID_SORT_FILES)->trigger();
    ASSERT_EQ(Thumbs()->GetSortKey(), -1);
    ASSERT_EQ(rowOf("shot2.jpg"), 0) << "the order is reversed";
    EXPECT_EQ(Thumbs()->GetEditedIndex().row(), 0) << "the rename moved with its file";
    EXPECT_TRUE(Thumbs()->visualRect(Thumbs()->GetModel()->index(0)).intersects(pEditor->geometry()))
        << "the field is drawn over its file";
    QTest::qWait(100);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("browser-rename-during-sort.png"))));
    QTest::keyClick(pEditor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Folder("Iceland/glacier.jpg")); }));
    EXPECT_FALSE(fs::exists(Folder("Iceland/shot2.jpg")));
    EXPECT_TRUE(fs::exists(Folder("Iceland/shot0.jpg"))) << "the file now on the edited row keeps its name";
    EXPECT_TRUE(fs::exists(Folder("Iceland/shot1.jpg")));

    // The first file chosen, the order reversed again: Delete asks about it.
    ASSERT_TRUE(WaitFor([&] { return rowOf("glacier.jpg") >= 0 && rowOf("shot0.jpg") == 2; }));
    click("shot0.jpg");
    ASSERT_EQ(ThumbSelection(), std::vector<std::string> { "shot0.jpg" });
    m_pFrame->GetAction(ID_SORT_FILES)->trigger();
    ASSERT_EQ(rowOf("shot0.jpg"), 1) << "glacier.jpg comes first";
    EXPECT_EQ(ThumbSelection(), std::vector<std::string> { "shot0.jpg" });
    EXPECT_EQ(ThumbCurrent(), "shot0.jpg");
    std::vector<std::string> asked;
    Thumbs()->SetQuestionFunction([&](const QString& strText) {
        asked.push_back(strText.toStdString());
        return false;
    });
    QTest::keyClick(Thumbs(), Qt::Key_Delete);
    EXPECT_EQ(asked, std::vector<std::string> { "Move \"" + Folder("Iceland/shot0.jpg") + "\" to the trash?" });

    // A refresh under an open rename: the rename goes on, on its file, with
    // what was typed, and ends on that file.
    click("shot1.jpg");
    QTest::keyClick(Thumbs(), Qt::Key_F2);
    pEditor = openEditor();
    ASSERT_NE(pEditor, nullptr);
    pEditor->selectAll();
    QTest::keyClicks(pEditor, QStringLiteral("fjord"));
    m_pFrame->GetAction(ID_REFRESH)->trigger();
    ASSERT_TRUE(WaitFor([&] { return !Thumbs()->IsScanRunning() && Thumbs()->IsEditingLabel(); }));
    EXPECT_EQ(Thumbs()->GetEditedIndex().row(), rowOf("shot1.jpg"));
    EXPECT_EQ(Thumbs()->GetEditedText(), QStringLiteral("fjord"));
    pEditor = openEditor();
    ASSERT_NE(pEditor, nullptr);
    QTest::keyClicks(pEditor, QStringLiteral(".jpg"));
    QTest::keyClick(pEditor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Folder("Iceland/fjord.jpg")); }));
    EXPECT_FALSE(fs::exists(Folder("Iceland/shot1.jpg")));
    EXPECT_TRUE(fs::exists(Folder("Iceland/shot0.jpg")));
    EXPECT_TRUE(fs::exists(Folder("Iceland/glacier.jpg")));

    // The same in the list.
    CShellListCtrl* pList = m_pFrame->GetShellList();
    m_pFrame->GetFileTabs()->setCurrentWidget(pList);
    auto listRowOf = [&](const std::string& strName) {
        for (int nRow = 0; nRow < pList->GetRowCount(); ++nRow)
            if (pList->GetItem(nRow).strName == strName)
                return nRow;
        return -1;
    };
    ASSERT_TRUE(WaitFor([&] { return listRowOf("shot0.jpg") >= 0 && listRowOf("fjord.jpg") >= 0; }));
    pList->setFocus();
    const QModelIndex shot0 = pList->GetModel()->index(listRowOf("shot0.jpg"), 0);
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, pList->visualRect(shot0).center());
    QTest::keyClick(pList, Qt::Key_F2);
    ASSERT_TRUE(WaitFor([&] {
        pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return pEditor != nullptr && pList->isAncestorOf(pEditor);
    }));
    pEditor->selectAll();
    QTest::keyClicks(pEditor, QStringLiteral("ice"));
    m_pFrame->GetAction(ID_REFRESH)->trigger();
    ASSERT_TRUE(WaitFor([&] {
        pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return pEditor != nullptr && pList->isAncestorOf(pEditor);
    })) << "the rename goes on after the refresh";
    EXPECT_EQ(pEditor->text(), QStringLiteral("ice"));
    EXPECT_EQ(pList->currentIndex().row(), listRowOf("shot0.jpg"));
    QTest::keyClicks(pEditor, QStringLiteral(".jpg"));
    QTest::keyClick(pEditor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Folder("Iceland/ice.jpg")); }));
    EXPECT_FALSE(fs::exists(Folder("Iceland/shot0.jpg")));
    EXPECT_TRUE(fs::exists(Folder("Iceland/fjord.jpg")));
    EXPECT_TRUE(fs::exists(Folder("Iceland/glacier.jpg")));
}

// The TIFF filter shows both spellings of the extension, in any case, and
// its menu text names both.
TEST_F(BrowserMainFrame, TheTiffFilterShowsTifAndTiffFiles)
{
    ASSERT_TRUE(WaitForRows(3));
    const QImage picture = Picture(160, 120, QColor(40, 160, 40), QColor(220, 200, 40));
    for (const char* pszName : { "scan.tif", "pano.tiff", "OLD.TIFF" })
        ASSERT_TRUE(thumbs_ui_test::WriteTiffRgb8(Folder("Iceland/") + pszName, picture)) << pszName;
    QAction* pTiff = m_pFrame->GetAction(ID_FILTER_TIFF);
    EXPECT_EQ(pTiff->text(), QStringLiteral("TIFF Files(*.tif;*.tiff)"));
    pTiff->trigger();
    const std::vector<std::string> expected { "OLD.TIFF", "pano.tiff", "scan.tif" };
    std::vector<std::string> names;
    EXPECT_TRUE(WaitFor(
        [&] {
            names.clear();
            for (int nRow = 0; nRow < Thumbs()->GetRowCount(); ++nRow)
                names.push_back(Thumbs()->GetItem(nRow)->GetName());
            std::sort(names.begin(), names.end());
            return names == expected && !Thumbs()->IsScanRunning();
        },
        10000));
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(pTiff->isChecked());
}

TEST_F(BrowserMainFrame, SortFilterSizeAndExifCommandsChangeTheViewAndTheSettings)
{
    ASSERT_TRUE(WaitForRows(3));
    m_pFrame->GetAction(ID_SORT_NAME + 2)->trigger(); // size, descending as before
    EXPECT_EQ(m_settings.nSortThumb, -3);
    EXPECT_EQ(Thumbs()->GetSortKey(), -3);
    EXPECT_TRUE(m_pFrame->GetAction(ID_SORT_NAME + 2)->isChecked());
    EXPECT_FALSE(m_pFrame->GetAction(ID_SORT_ASCENDING)->isChecked());
    m_pFrame->GetAction(ID_SORT_FILES)->trigger();
    EXPECT_EQ(Thumbs()->GetSortKey(), 3);
    EXPECT_TRUE(m_pFrame->GetAction(ID_SORT_ASCENDING)->isChecked());

    m_pFrame->GetAction(ID_FILTER_JPEG)->trigger();
    EXPECT_EQ(Thumbs()->GetMask(), GetFilterMask(ID_FILTER_JPEG));
    EXPECT_TRUE(WaitForRows(3));
    m_pFrame->GetAction(ID_FILTER_FILES)->trigger();
    EXPECT_EQ(m_settings.nFilter, ID_FILTER_ALL_FILES);
    EXPECT_FALSE(m_pFrame->GetAction(ID_FILTER_FILES)->isChecked());
    EXPECT_TRUE(WaitForRows(4)) << "the pictures and the raw folder";
    m_pFrame->GetAction(ID_FILTER_FILES)->trigger();
    EXPECT_EQ(m_settings.nFilter, ID_FILTER_JPEG);

    m_pFrame->GetPathBar()->GetSizeSlider()->setValue(5);
    EXPECT_EQ(m_settings.nThumbSize, 5);
    EXPECT_EQ(Thumbs()->GetThumbSize(), 205);

    const bool bExif = m_settings.bShowEXIF;
    m_pFrame->GetAction(ID_SHOW_EXIF)->trigger();
    EXPECT_NE(m_settings.bShowEXIF, bExif);
    EXPECT_EQ(Thumbs()->GetInfoOverlay(), m_settings.bShowEXIF ? 1 : 0);
}

TEST_F(BrowserMainFrame, FavouritesAreAddedAtTheTopAndRemovedForTheCurrentFolder)
{
    TypePath(Folder("Portraits"));
    CFavouritesList* pFavourites = m_pFrame->GetFavourites();
    EXPECT_TRUE(m_pFrame->GetAction(ID_REMOVE_FAVOURITE)->isEnabled());
    m_pFrame->GetAction(ID_REMOVE_FAVOURITE)->trigger();
    EXPECT_EQ(pFavourites->count(), 1);
    EXPECT_FALSE(m_pFrame->GetAction(ID_REMOVE_FAVOURITE)->isEnabled());
    m_pFrame->GetAction(ID_ADD_FAVOURITE)->trigger();
    ASSERT_EQ(pFavourites->count(), 2);
    EXPECT_EQ(pFavourites->item(0)->text(), QStringLiteral("Portraits"));
    m_pFrame->StoreState();
    EXPECT_EQ(m_settings.favourites, (std::vector<std::string> { Folder("Portraits"), Folder("Iceland") }));

    for (int i = 0; i < 28; ++i)
        pFavourites->AddFolder(-1, "/f" + std::to_string(i));
    TypePath(Folder("Iceland/raw"));
    EXPECT_FALSE(m_pFrame->GetAction(ID_ADD_FAVOURITE)->isEnabled()) << "thirty entries";
}

TEST_F(BrowserMainFrame, TheBusyIndicatorRunsFromTheFirstStartToTheLastEnd)
{
    ASSERT_TRUE(WaitForRows(3));
    // The loaders run at the lowest priority: on a busy machine they may
    // take up the scanned items well after the scan's end, so the window is
    // idle only once every thumbnail on screen is loaded.
    ASSERT_TRUE(WaitFor([&] { return Thumbs()->IsScreenComplete() && !m_pFrame->GetBusyIndicator()->IsRunning(); }));
    auto pTarget = m_pFrame->GetMessageTarget();
    pTarget->PostMessage(WM_THUMB_BUSY, 1, 0);
    pTarget->PostMessage(WM_THUMB_BUSY, 1, 0);
    QTest::qWait(20);
    EXPECT_TRUE(m_pFrame->GetBusyIndicator()->IsRunning());
    pTarget->PostMessage(WM_THUMB_BUSY, 0, 0);
    QTest::qWait(20);
    EXPECT_TRUE(m_pFrame->GetBusyIndicator()->IsRunning());
    pTarget->PostMessage(WM_THUMB_BUSY, 0, 0);
    QTest::qWait(20);
    EXPECT_FALSE(m_pFrame->GetBusyIndicator()->IsRunning());
}

TEST_F(BrowserMainFrame, ABigFolderShowsItsProgressWhileTheWindowGoesOnAnswering)
{
    ASSERT_TRUE(WaitForRows(3));
    ASSERT_TRUE(WaitFor([&] { return !m_pFrame->GetBusyIndicator()->IsRunning(); }));
    fs::create_directory(m_root / "Big");
    const QImage picture = Picture(32, 24, Qt::darkGreen, Qt::gray);
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        picture.save(QString::fromStdString((m_root / "Big" / ("img" + std::to_string(i) + ".jpg")).string()));

    // The window thread's timers, counted while the folder is read.
    int nTicks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++nTicks; });
    ticker.start(5);
    QElapsedTimer clock;
    clock.start();
    TypePath(Folder("Big"));
    // The navigation returns at once: reading and decoding run on their own
    // threads while the window shows that work goes on.
    EXPECT_TRUE(WaitFor([&] { return m_pFrame->GetBusyIndicator()->IsRunning(); }));
    EXPECT_TRUE(WaitForRows(kFiles));
    EXPECT_TRUE(WaitFor([&] { return !m_pFrame->GetBusyIndicator()->IsRunning(); }, 30000))
        << "the indicator stops once every thumbnail is made";
    // A machine quick enough to read the folder between two ticks shows
    // nothing either way; any longer read must leave the timers running.
    if (clock.elapsed() > 100) {
        EXPECT_GT(nTicks, 0) << "the window thread went on running its timers for " << clock.elapsed() << " ms";
    }
    EXPECT_EQ(m_pFrame->GetBusyCounter().GetCount(), 0);
}

// A folder of more than 1,000 pictures comes in slices in name order and is
// put in the sort in force (newest first) once it is read through: a
// picture clicked and a rename opened on it while the folder was read stay
// on that picture, which is brought into sight with its open rename, and no
// frame is left on the picture that came under the resting mouse; Enter
// renames that picture and Delete asks about it. The list meanwhile says
// that it reads the folder, also to a screen reader, until its rows come.
TEST_F(BrowserMainFrame, APictureClickedWhileABigFolderIsReadKeepsItsPlaceAndItsRenameThroughTheSort)
{
    ASSERT_TRUE(WaitForRows(3));
    ASSERT_EQ(Thumbs()->GetSortKey(), -5) << "newest first";
    fs::create_directory(m_root / "Big");
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(Picture(16, 12, Qt::darkGreen, Qt::gray).save(&buffer, "JPG"));
    }
    // Name order is the oldest first: the sort turns the folder round.
    constexpr int kFiles = 1200;
    auto name = [](int i) {
        std::string strNumber = std::to_string(i);
        return "img" + std::string(4 - strNumber.size(), '0') + strNumber + ".jpg";
    };
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 0; i < kFiles; ++i) {
        const fs::path path = m_root / "Big" / name(i);
        std::ofstream(path, std::ios::binary).write(jpeg.constData(), jpeg.size());
        fs::last_write_time(path, base + std::chrono::seconds(i));
    }

    // The read is held after its first slice until the rows shown so far
    // were acted on.
    auto pGate = std::make_shared<CTestGate>();
    const CTestGate::SOpenAtEnd openAtEnd { pGate };
    Thumbs()->SetScanSliceHook([pGate] { pGate->Wait(); });
    TypePath(Folder("Big"));
    CShellListCtrl* pList = m_pFrame->GetShellList();
    ASSERT_TRUE(pList->IsReading()) << "more entries than the list reads on the window thread";
    EXPECT_EQ(pList->GetRowCount(), 0);
    QLabel* pReading = pList->GetReadingLabel();
    ASSERT_NE(pReading, nullptr);
    EXPECT_TRUE(pReading->isVisibleTo(pList)) << "the empty list says that it reads the folder";
    EXPECT_EQ(pReading->text(), QStringLiteral("Reading directory..."));
    QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pReading);
    ASSERT_NE(pAccessible, nullptr);
    EXPECT_EQ(pAccessible->text(QAccessible::Name), QStringLiteral("Reading directory..."));

    ASSERT_TRUE(WaitFor([&] { return Thumbs()->GetRowCount() == 64; })) << "the first slice";
    ASSERT_TRUE(Thumbs()->IsScanRunning());
    auto rowOf = [&](const std::string& strName) {
        for (int nRow = 0; nRow < Thumbs()->GetRowCount(); ++nRow)
            if (Thumbs()->GetItem(nRow)->GetName() == strName)
                return nRow;
        return -1;
    };
    const std::string strClicked = name(5);
    ASSERT_EQ(rowOf(strClicked), 5) << "the slices come in name order";
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    Thumbs()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return Thumbs()->hasFocus(); }));
    const QPoint clickedAt = Thumbs()->visualRect(Thumbs()->GetModel()->index(5)).center();
    QTest::mouseMove(Thumbs()->viewport(), clickedAt);
    ASSERT_TRUE(WaitFor([&] { return Thumbs()->GetHotItem() == 5; })) << "the picture under the mouse is framed";
    QTest::mouseClick(Thumbs()->viewport(), Qt::LeftButton, Qt::NoModifier, clickedAt);
    ASSERT_EQ(ThumbSelection(), std::vector<std::string> { strClicked });
    QTest::keyClick(Thumbs(), Qt::Key_F2);
    auto* pEditor = qobject_cast<QLineEdit*>(Thumbs()->indexWidget(Thumbs()->GetModel()->index(5)));
    ASSERT_NE(pEditor, nullptr) << "F2 opens the label";
    pEditor->selectAll();
    QTest::keyClicks(pEditor, QStringLiteral("renamed.jpg"));

    pGate->Open();
    ASSERT_TRUE(WaitForRows(kFiles));
    EXPECT_EQ(rowOf(name(kFiles - 1)), 0) << "newest first";
    const int nRow = rowOf(strClicked);
    EXPECT_EQ(nRow, kFiles - 1 - 5);
    EXPECT_EQ(ThumbSelection(), std::vector<std::string> { strClicked });
    EXPECT_EQ(ThumbCurrent(), strClicked);
    ASSERT_TRUE(Thumbs()->IsEditingLabel());
    EXPECT_EQ(Thumbs()->GetEditedIndex().row(), nRow) << "the rename stays on its picture";
    EXPECT_EQ(Thumbs()->GetEditedText(), QStringLiteral("renamed.jpg"));
    const QRect clickedRect = Thumbs()->visualRect(Thumbs()->GetModel()->index(nRow));
    EXPECT_TRUE(Thumbs()->viewport()->rect().contains(clickedRect)) << "the picture clicked is in sight";
    EXPECT_EQ(Thumbs()->indexWidget(Thumbs()->GetModel()->index(nRow)), pEditor);
    EXPECT_TRUE(pEditor->isVisible() && Thumbs()->viewport()->rect().contains(pEditor->geometry()))
        << "its rename is in sight";
    EXPECT_TRUE(clickedRect.intersects(pEditor->geometry()));
    EXPECT_TRUE(Thumbs()->GetHotItem() < 0 || Thumbs()->GetHotItem() == nRow)
        << "no frame on the picture now under the resting mouse";
    QTest::qWait(100);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("browser-big-folder-read-sorted.png"))));

    // The list's rows come, and the sign of its read goes.
    ASSERT_TRUE(WaitFor([&] { return !pList->IsReading(); }));
    EXPECT_EQ(pList->GetRowCount(), kFiles);
    EXPECT_FALSE(pReading->isVisibleTo(pList));
    EXPECT_TRUE(pAccessible->state().invisible);

    // Enter renames the picture the name was typed for; Delete asks about it.
    EXPECT_TRUE(pEditor->hasFocus()) << "what is typed goes on into the rename";
    QTest::keyClick(pEditor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(m_root / "Big" / "renamed.jpg"); }));
    EXPECT_FALSE(fs::exists(m_root / "Big" / strClicked));
    EXPECT_TRUE(fs::exists(m_root / "Big" / name(kFiles - 1 - 5))) << "the picture now at the row clicked";
    ASSERT_TRUE(WaitFor([&] { return ThumbSelection() == std::vector<std::string> { "renamed.jpg" }; }));
    std::vector<std::string> asked;
    Thumbs()->SetQuestionFunction([&](const QString& strText) {
        asked.push_back(strText.toStdString());
        return false;
    });
    QTest::keyClick(Thumbs(), Qt::Key_Delete);
    EXPECT_EQ(
        asked, std::vector<std::string> { "Move \"" + (m_root / "Big" / "renamed.jpg").string() + "\" to the trash?" });
    Thumbs()->SetScanSliceHook({});
}

// A path-bar button under the pointer gets the look's grey panel behind
// its picture, which stays as it was; a screenshot of the bar shows it.
TEST_F(BrowserMainFrame, AHoveredPathBarButtonKeepsItsPicture)
{
    ASSERT_TRUE(WaitForRows(3));
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    auto* pButton
        = qobject_cast<QToolButton*>(m_pFrame->GetPathBar()->widgetForAction(m_pFrame->GetAction(ID_REFRESH)));
    ASSERT_NE(pButton, nullptr);
    const QImage atRest = pButton->grab().toImage();
    QTest::mouseMove(pButton, pButton->rect().center());
    ASSERT_TRUE(WaitFor([&] { return pButton->underMouse(); }));
    pButton->repaint();
    const QImage hovered = pButton->grab().toImage();
    const QPoint corner(3, 3);
    EXPECT_NE(hovered.pixelColor(corner), atRest.pixelColor(corner)) << "the hover shows";
    EXPECT_LE(hovered.pixelColor(corner).lightness(), 110) << "a dark panel, not a white square";
    // The picture's own pixels stand out from the panel as they did at rest.
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    int nPicture = 0, nVisible = 0;
    for (int y = 0; y < atRest.height(); ++y)
        for (int x = 0; x < atRest.width(); ++x) {
            if (distance(atRest.pixelColor(x, y), atRest.pixelColor(corner)) < 100)
                continue;
            ++nPicture;
            nVisible += distance(hovered.pixelColor(x, y), hovered.pixelColor(corner)) >= 60 ? 1 : 0;
        }
    ASSERT_GT(nPicture, 20);
    EXPECT_GE(nVisible * 10, nPicture * 9) << "the picture stays visible";
    EXPECT_TRUE(
        m_pFrame->GetPathBar()->grab().save(QString::fromStdString(ScreenshotPath("browser-hovered-button.png"))));
}

TEST_F(BrowserMainFrame, ScreenshotsOfAFolderAndOfAMissingOne)
{
    ASSERT_TRUE(WaitForRows(3));
    EXPECT_TRUE(WaitFor([&] { return Thumbs()->IsScreenComplete(); }));
    CShellTreeCtrl* pTree = m_pFrame->GetTree();
    WaitFor([&] { return pTree->viewport()->rect().contains(pTree->visualRect(pTree->currentIndex())); });
    QTest::qWait(200);
    const QImage folder = m_pFrame->grab().toImage();
    EXPECT_TRUE(folder.save(QString::fromStdString(ScreenshotPath("browser-main-window.png"))));
    TypePath(Folder("Iceland/missing"));
    QTest::qWait(100);
    const QImage missing = m_pFrame->grab().toImage();
    EXPECT_TRUE(missing.save(QString::fromStdString(ScreenshotPath("browser-missing-folder.png"))));
    EXPECT_NE(folder, missing);
}

// The tree highlights the folder the user clicks, types or pastes, among
// neighbours that share its first letters or whose names are not ASCII: at
// once, while the views read it, and after the model has read a new folder
// beside it. A clicked folder stays under the pointer.
TEST_F(BrowserMainFrame, TheTreeHighlightsTheFolderClickedOrTyped)
{
    const fs::path shots = m_root / "Shots";
    for (const char* pszName : { "2019", "archive", "brackets", "édition", "exports", "hdr", "Île", "longnames", "lut",
             "März", "Ölfus", "panorama", "raw", "sky", "tiff", "unterwegs", "zebra", "Zürich", "Łódź" })
        fs::create_directories(shots / pszName);
    ASSERT_TRUE(WaitForRows(3));
    CShellTreeCtrl* pTree = m_pFrame->GetTree();
    CFolderTreeModel* pModel = pTree->GetFileModel();
    auto path = [](const fs::path& folder) { return QString::fromStdString(folder.string()); };
    TypePath(shots.string());
    const QModelIndex parent = pModel->index(path(shots));
    ASSERT_TRUE(parent.isValid());
    pTree->expand(parent);
    ASSERT_TRUE(WaitFor([&] { return pModel->rowCount(parent) == 19; }));
    QSignalSpy loaded(pModel, &CFolderTreeModel::directoryLoaded);

    // What the tree highlights: its current folder, and the one folder
    // selected.
    auto highlighted = [&]() -> std::string {
        const QModelIndexList rows = pTree->selectionModel()->selectedRows();
        if (rows.size() != 1 || rows.front() != pTree->currentIndex())
            return "current " + pModel->filePath(pTree->currentIndex()).toStdString() + ", "
                + std::to_string(rows.size()) + " selected, the first "
                + (rows.empty() ? "" : pModel->filePath(rows.front()).toStdString());
        return pModel->filePath(rows.front()).toStdString();
    };
    enum class EHow { ClickAtTop, ClickAtBottom, Type, Paste };
    // bAddBefore: then a new folder is made right before it; the model
    // reads the folder again, adds a row and sorts the rows.
    const struct {
        const char* pszName;
        EHow how;
        bool bAddBefore;
    } cases[] = {
        { "lut", EHow::ClickAtBottom, true },
        { "longnames", EHow::ClickAtTop, false },
        { "Île", EHow::ClickAtBottom, false },
        { "Ölfus", EHow::ClickAtTop, false },
        { "Łódź", EHow::ClickAtBottom, true },
        { "2019", EHow::ClickAtTop, false },
        { "lut", EHow::Type, false },
        { "Zürich", EHow::Paste, true },
        { "longnames", EHow::ClickAtBottom, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path folder = shots / c.pszName;
        const QModelIndex index = pModel->index(path(folder));
        ASSERT_TRUE(index.isValid());
        QPoint point;
        if (c.how == EHow::Type) {
            TypePath(folder.string());
        } else if (c.how == EHow::Paste) {
            // Keys give ASCII only: a path with other letters comes pasted.
            QLineEdit* pEdit = m_pFrame->GetPathBar()->GetPathBox()->lineEdit();
            pEdit->setFocus();
            pEdit->selectAll();
            pEdit->insert(path(folder));
            QTest::keyClick(pEdit, Qt::Key_Return);
        } else {
            // Scrolled as the user would, the folder at the top or the
            // bottom of the tree, away from its middle.
            pTree->scrollTo(index,
                c.how == EHow::ClickAtTop ? QAbstractItemView::PositionAtTop : QAbstractItemView::PositionAtBottom);
            ASSERT_TRUE(WaitFor([&] { return pTree->viewport()->rect().contains(pTree->visualRect(index)); }));
            point = pTree->visualRect(index).center();
            QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, point);
            EXPECT_TRUE(pTree->visualRect(index).contains(point)) << "the clicked folder stays under the pointer";
        }
        EXPECT_EQ(m_pFrame->GetNavigation().GetFolder(), folder.string());
        EXPECT_EQ(highlighted(), folder.string()) << "at once";
        EXPECT_EQ(pTree->GetSelectedFolder(), folder.string());
        EXPECT_TRUE(WaitFor([&] { return Thumbs()->GetFolder() == folder.string() && !Thumbs()->IsScanRunning(); }));
        EXPECT_EQ(highlighted(), folder.string()) << "once the views have read it";
        if (!c.bAddBefore)
            continue;
        // Looked for among the rows shown (asking the model for a path
        // would add that path's row itself).
        auto row = [&](const QString& strName) {
            for (int nRow = 0; nRow < pModel->rowCount(parent); ++nRow)
                if (pModel->fileName(pModel->index(nRow, 0, parent)) == strName)
                    return nRow;
            return -1;
        };
        const QString strName = QString::fromUtf8(c.pszName);
        const QString strBefore = strName.chopped(1) + QStringLiteral("-%1").arg(&c - cases);
        loaded.clear();
        fs::create_directory(shots / strBefore.toStdString());
        ASSERT_TRUE(WaitFor([&] {
            return std::any_of(loaded.begin(), loaded.end(),
                       [&](const QList<QVariant>& args) { return args.at(0).toString() == path(shots); })
                && row(strBefore) >= 0 && row(strBefore) + 1 == row(strName);
        })) << "the model reads the new folder";
        EXPECT_EQ(highlighted(), folder.string()) << "after the model has read the folder again";
    }
    QTest::qWait(100);
    EXPECT_TRUE(pTree->grab().save(QString::fromStdString(ScreenshotPath("browser-tree-clicked.png"))));
}

} // namespace
