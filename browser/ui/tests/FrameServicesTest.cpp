// What the browser's main window takes from the program around it: the
// screen's colour profile for every thumbnail and preview, the recent
// projects in the File menu, the desktop that opens the help and support
// addresses of the Help menu and the current folder (a script standing in
// for its opener), and disks that come and go (a mount folder in a private
// folder standing in for the desktop's, and real bind mounts in a mount
// namespace of the test's own); with screenshots of the File and Help menus.
#include "browser/app/BrowserCommands.h"
#include "browser/app/tests/OwnMountNamespace.h"
#include "browser/ui/CDirectoryCaptionBar.h"
#include "browser/ui/CExplorerView.h"
#include "browser/ui/CFolderTreeModel.h"
#include "browser/ui/CMainFrame.h"
#include "browser/ui/CShellListCtrl.h"
#include "browser/ui/CShellTreeCtrl.h"
#include "browser/ui/CThumbExplorerProject.h"
#include "common/DesktopOpen.h"
#include "common/HelpLinks.h"
#include "common/MessageBoxes.h"
#include "common/ProfileStore.h"
#include "common/RecentFileList.h"
#include "common/tests/FakeDesktopOpener.h"
#include "common/tests/ReadOnlyForThread.h"
#include "image/colour/CColorProfile.h"
#include "image/core/AppServices.h"
#include "thumbs/ThumbDecode.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbFileCtrl.h"
#include "thumbs/ui/CThumbPreviews.h"
#include "thumbs/ui/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct SRecordingBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t /*nType*/) override
    {
        texts.push_back(strText);
        return IDOK;
    }
    std::vector<std::string> texts;
};

class BrowserFrameServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool bIcons = InitFilesIcons();
        (void)bIcons;
        char tmpl[] = "/tmp/vxbfXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pStore = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        m_settings.strPath = m_root.string();
        m_settings.favourites.clear();
    }
    void TearDown() override
    {
        if (CFullScreenPreview* pPreview = CFullScreenPreview::Find())
            delete pPreview;
        m_pFrame.reset();
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    // The first run of a test that mounts: the run in a mount namespace of
    // its own, whose output is kept beside the test's folder until read.
    void RunInOwnMounts()
    {
        const fs::path output = m_root.parent_path() / (m_root.filename().string() + ".txt");
        RunCurrentTestInOwnMountsAsItself(output.string());
        std::error_code error;
        fs::remove(output, error);
    }
    // The frame; pfnBefore runs before Create.
    void MakeFrame(const std::function<void(CMainFrame&)>& pfnBefore = {})
    {
        m_pFrame = std::make_unique<CMainFrame>(m_settings, m_pStore.get(), 2);
        if (pfnBefore)
            pfnBefore(*m_pFrame);
        ASSERT_TRUE(m_pFrame->Create());
        m_pFrame->setWindowState(Qt::WindowNoState);
        m_pFrame->resize(1200, 760);
        m_pFrame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get(), kEventWaitMs));
        m_pFrame->ApplySettings();
    }
    QMenu* Menu(const QString& strTitle) const
    {
        for (QAction* pAction : m_pFrame->menuBar()->actions())
            if (pAction->menu() != nullptr && pAction->text() == strTitle)
                return pAction->menu();
        return nullptr;
    }
    // The visible recent-project items of the File menu, as shown.
    QStringList RecentItems() const
    {
        QStringList items;
        for (QAction* pAction : Menu(QStringLiteral("&File"))->actions()) {
            const int nId = pAction->data().toInt();
            if (nId >= ID_FILE_MRU_FIRST && nId <= ID_FILE_MRU_LAST && pAction->isVisible())
                items << pAction->text() + (pAction->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        }
        return items;
    }
    void SaveMenuShot(QMenu* pMenu, const std::string& strName)
    {
        pMenu->popup(m_pFrame->mapToGlobal(QPoint(20, 30)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pMenu, kEventWaitMs));
        QTest::qWait(100);
        EXPECT_TRUE(pMenu->grab().toImage().save(QString::fromStdString(ScreenshotPath(strName))));
        pMenu->close();
    }
    QStringList TreeChildren(const fs::path& folder) const
    {
        return m_pFrame->GetTree()->GetShownChildren(folder.string());
    }
    // Shows the folder's branch in the tree, opened.
    void OpenInTree(const fs::path& folder)
    {
        CShellTreeCtrl* pTree = m_pFrame->GetTree();
        pTree->SelectFolder(folder.string());
        const QModelIndex index = pTree->GetFileModel()->index(QString::fromStdString(folder.string()));
        ASSERT_TRUE(index.isValid());
        pTree->expand(index);
    }
    std::string PathBarText() const { return m_pFrame->GetPathBar()->GetMessageLabel()->text().toStdString(); }
    // The names of a folder's files, and of the rows of each view.
    static std::vector<std::string> FileNames(const fs::path& dir)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> ThumbNames() const
    {
        std::vector<std::string> names;
        for (int nRow = 0; nRow < m_pFrame->GetThumbView()->GetRowCount(); ++nRow)
            names.push_back(m_pFrame->GetThumbView()->GetItem(nRow)->GetName());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> ListNames() const
    {
        std::vector<std::string> names;
        for (int nRow = 0; nRow < m_pFrame->GetShellList()->GetRowCount(); ++nRow)
            names.push_back(m_pFrame->GetShellList()->GetItem(nRow).strName);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Both views show the files the folder holds now (a folder of pictures
    // only), read to the end.
    bool BothViewsShow(const fs::path& dir) const
    {
        const std::vector<std::string> names = FileNames(dir);
        return !names.empty() && !m_pFrame->GetThumbView()->IsScanRunning() && ThumbNames() == names
            && ListNames() == names;
    }
    std::string ShownText() const
    {
        auto join = [](const std::vector<std::string>& names) {
            std::string strText;
            for (const std::string& strName : names)
                strText += " " + strName;
            return strText;
        };
        return "the thumbnails show" + join(ThumbNames()) + "; the list" + join(ListNames());
    }
    static void WritePictures(const fs::path& dir, std::initializer_list<const char*> names)
    {
        fs::create_directories(dir);
        for (const char* pszName : names)
            ASSERT_TRUE(QImage(16, 12, QImage::Format_RGB888).save(QString::fromStdString((dir / pszName).string())));
    }

    CTestQtApp m_app;
    fs::path m_root;
    std::unique_ptr<CSettingsProfileStore> m_pStore;
    CExplorerSettings m_settings;
    // The screen's profile, as the program's own outlives its window: the
    // frame's loader threads read it until the frame has gone.
    CColorProfile m_screenProfile;
    std::unique_ptr<CMainFrame> m_pFrame;
    SRecordingBoxes m_boxes;
    CThreadMessageBoxes m_boxesGuard { &m_boxes };
};

// The colour of the middle of an item's picture in a slot.
QColor ThumbnailMiddle(CThumbItem& item, int nSize, int32_t nSlot = THUMB_SLOT_LIST)
{
    QImage canvas(nSize + 2, nSize + 2, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    QRect cell = canvas.rect();
    item.Draw(painter, cell, 0, PackSize(nSize, nSize), false, false, nSlot);
    painter.end();
    return canvas.pixelColor(canvas.width() / 2, canvas.height() / 2);
}

void ExpectNear(const QColor& actual, const QColor& expected, const char* pszWhere)
{
    EXPECT_NEAR(actual.red(), expected.red(), 6) << pszWhere;
    EXPECT_NEAR(actual.green(), expected.green(), 6) << pszWhere;
    EXPECT_NEAR(actual.blue(), expected.blue(), 6) << pszWhere;
}

TEST_F(BrowserFrameServices, ThumbnailsAndPreviewsAreConvertedToTheScreensProfile)
{
    CColorProfile& adobe = m_screenProfile;
    ASSERT_TRUE(adobe.LoadFromResource(351));
    const QColor red(230, 40, 30);
    fs::create_directory(m_root / "Red");
    const fs::path picture = m_root / "Red" / "flat.jpg";
    QImage flat(64, 48, QImage::Format_RGB888);
    flat.fill(red);
    ASSERT_TRUE(flat.save(QString::fromStdString(picture.string()), "JPG", 100));
    // What sRGB red looks like on this screen: far from the sRGB value.
    QImage expectedPixel(1, 1, kThumbFormat);
    expectedPixel.fill(red);
    ASSERT_TRUE(ConvertToDisplayProfile(expectedPixel, CColorProfile(), &adobe));
    const QColor expected = expectedPixel.pixelColor(0, 0);
    ASSERT_GT(std::abs(expected.red() - red.red()), 15);

    MakeFrame([&](CMainFrame& frame) { frame.SetDisplayProfile(&adobe); });
    EXPECT_EQ(m_pFrame->GetThumbView()->GetDisplayProfile(), &adobe);
    EXPECT_EQ(m_pFrame->GetShellList()->GetDisplayProfile(), &adobe);
    EXPECT_EQ(m_pFrame->GetProjectView()->GetProjectCtrl()->GetDisplayProfile(), &adobe);

    // The folder's thumbnail.
    m_pFrame->NavigateToFolder((m_root / "Red").string());
    CThumbFileCtrl* pThumbs = m_pFrame->GetThumbView();
    ASSERT_TRUE(WaitFor([&] { return pThumbs->GetRowCount() == 1 && pThumbs->GetItem(0)->HasThumbnail(); }, 30000));
    ExpectNear(ThumbnailMiddle(*pThumbs->GetItem(0), pThumbs->GetThumbSize()), expected, "folder view");

    // Its preview tooltip, over the active window with the pointer on the
    // item (the tooltip closes once either is not so).
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    const QPoint itemCentre = pThumbs->visualRect(pThumbs->GetModel()->index(0)).center();
    QTest::mouseMove(pThumbs->viewport(), itemCentre);
    ASSERT_TRUE(pThumbs->ShowToolTipAt(itemCentre));
    CThumbToolTipCtrl* pTip = pThumbs->GetToolTip();
    CThumbItem* pItem = pThumbs->GetItem(0);
    ASSERT_TRUE(WaitFor(
        [&] {
            pTip->repaint();
            pItem->m_tooltipLock.Lock();
            const bool bLoaded = pItem->GetTooltipEdge() == pTip->GetPreviewEdge();
            pItem->m_tooltipLock.Unlock();
            return bLoaded;
        },
        30000));
    ExpectNear(ThumbnailMiddle(*pItem, pTip->GetPreviewEdge(), THUMB_SLOT_TOOLTIP), expected, "tooltip");
    pThumbs->StopPreviewLoader();

    // The project's thumbnail.
    ASSERT_TRUE(m_pFrame->AddPathsToProject({ picture.string() }));
    CThumbExplorerProject* pProject = m_pFrame->GetProjectView()->GetProjectCtrl();
    ASSERT_TRUE(WaitFor([&] { return pProject->GetRowCount() == 1 && pProject->GetItem(0)->HasThumbnail(); }, 30000));
    ExpectNear(ThumbnailMiddle(*pProject->GetItem(0), pProject->GetThumbSize()), expected, "project");

    // The full-screen previews: of the thumbnails, of the list, of the
    // project.
    pThumbs->ShowPreview(0);
    CFullScreenPreview* pPreview = CFullScreenPreview::Find();
    ASSERT_NE(pPreview, nullptr);
    EXPECT_EQ(pPreview->GetProfile(), &adobe);
    delete pPreview;
    CShellListCtrl* pList = m_pFrame->GetShellList();
    ASSERT_TRUE(WaitFor([&] { return pList->GetRowCount() == 1; }, 30000));
    pList->ShowPreview(0);
    pPreview = CFullScreenPreview::Find();
    ASSERT_NE(pPreview, nullptr);
    EXPECT_EQ(pPreview->GetProfile(), &adobe);
    delete pPreview;
    pProject->ShowPreview(0);
    pPreview = CFullScreenPreview::Find();
    ASSERT_NE(pPreview, nullptr);
    EXPECT_EQ(pPreview->GetProfile(), &adobe);
}

TEST_F(BrowserFrameServices, RecentProjectsAreListedKeptAndAGoneOneIsDroppedWithAMessage)
{
    CRecentFileList recent;
    recent.Load(m_pStore.get());
    MakeFrame();
    m_pFrame->SetRecentFiles(&recent);
    EXPECT_EQ(RecentItems(), QStringList { QStringLiteral("Recent File (disabled)") }) << "the list's place";

    CExplorerView* pView = m_pFrame->GetProjectView();
    std::vector<std::string> projects;
    for (int i = 0; i < 9; ++i) {
        projects.push_back((m_root / ("p" + std::to_string(i) + ".vxp")).string());
        ASSERT_TRUE(pView->SaveDocumentAs(projects.back()));
    }
    // Opening one makes it the newest; at most eight, newest first.
    ASSERT_TRUE(pView->OpenDocument(projects[4]));
    const std::vector<std::string> expected
        = { projects[4], projects[8], projects[7], projects[6], projects[5], projects[3], projects[2], projects[1] };
    EXPECT_EQ(recent.GetEntries(), expected);
    QStringList shown;
    for (size_t i = 0; i < expected.size(); ++i)
        shown << QStringLiteral("&%1 ").arg(i + 1) + QString::fromStdString(expected[i]);
    EXPECT_EQ(RecentItems(), shown);

    // Kept in the settings: the next start lists them again.
    CRecentFileList next;
    next.Load(m_pStore.get());
    EXPECT_EQ(next.GetEntries(), expected);

    // A project that has gone is taken off the list with a message, and
    // nothing is opened.
    fs::remove(projects[8]);
    m_pFrame->GetAction(ID_FILE_MRU_FIRST + 1)->trigger();
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0], CRecentFileList::MissingFileText(projects[8]));
    EXPECT_EQ(pView->GetDocument().GetPathName(), projects[4]);
    EXPECT_EQ(recent.GetEntries().size(), 7u);
    EXPECT_EQ(RecentItems().size(), 7);
    EXPECT_FALSE(m_pFrame->GetAction(ID_FILE_MRU_FIRST + 7)->isVisible());

    // An entry opens its project.
    m_pFrame->GetAction(ID_FILE_MRU_FIRST + 2)->trigger();
    EXPECT_EQ(pView->GetDocument().GetPathName(), projects[6]);
    EXPECT_EQ(recent.GetEntries().front(), projects[6]);
    EXPECT_EQ(m_boxes.texts.size(), 1u);

    SaveMenuShot(Menu(QStringLiteral("&File")), "browser-file-menu.png");
}

// A favourite added or removed reaches the store at once (its next flush,
// soon after, keeps it through a crash), and the window's close writes the
// settings while the window is shown: a settings file that cannot be
// written is said over the window (screenshot), not on an empty screen.
TEST_F(BrowserFrameServices, FavouritesAreStoredAtOnceAndTheCloseWritesTheSettingsWithTheWindowShown)
{
    MakeFrame();
    const fs::path file = m_root / "settings.ini";
    m_pFrame->OnCommand(ID_ADD_FAVOURITE);
    ASSERT_EQ(m_settings.favourites.size(), 1u);
    ASSERT_TRUE(m_pStore->Flush());
    EXPECT_EQ(
        CSettingsProfileStore::OpenFile(file)->GetProfileString("Favorites", "FAV01", "?"), m_settings.favourites[0]);
    m_pFrame->OnCommand(ID_REMOVE_FAVOURITE);
    EXPECT_TRUE(m_settings.favourites.empty());
    ASSERT_TRUE(m_pStore->Flush());
    EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileString("Favorites", "FAV01", "?"), "");

    bool bShownAtWrite = false;
    std::string strShown;
    m_pFrame->pfnClosing = [&] {
        bShownAtWrite = m_pFrame->isVisible();
        // As the program's close does when the folder cannot be written.
        m_pStore->WriteProfileInt("Settings", "SortList", 3);
        {
            CReadOnlyForThread readOnly(m_root, { m_root });
            EXPECT_FALSE(m_pStore->Flush());
        }
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (pBox == nullptr || !pBox->isVisible() || pBox->windowHandle() == nullptr
                || !pBox->windowHandle()->isExposed())
                return;
            watch.stop();
            strShown = pBox->text().toStdString();
            if (QScreen* pScreen = m_pFrame->screen())
                pScreen->grabWindow(0).save(QString::fromStdString(ScreenshotPath("browser-settings-not-saved.png")));
            pBox->button(QMessageBox::Ok)->click();
        });
        watch.start();
        DoMessageBox(m_pFrame.get(), SettingsNotSavedText(*m_pStore), MB_OK | MB_ICONERROR);
    };
    EXPECT_TRUE(m_pFrame->close());
    EXPECT_TRUE(bShownAtWrite);
    EXPECT_EQ(strShown, "The settings could not be saved in \"" + file.string() + "\": Permission denied.");
}

TEST_F(BrowserFrameServices, HelpTopicAndTechnicalAssistanceOpenTheirAddresses)
{
    m_pStore->WriteProfileString("Settings", kHelpAddressEntry, "https://help.example/{page}/instruction_e.php");
    m_pStore->WriteProfileString("Settings", kSupportMailEntry, "support@example.org");
    MakeFrame();
    m_pFrame->SetVersionText("2.2.30");
    CFakeDesktopOpener opener(m_root, 0);
    // What the desktop was given by the last command, once its open is over.
    auto lastOpened = [&] {
        EXPECT_TRUE(CFakeDesktopOpener::WaitForOpens());
        const std::vector<std::string> opened = opener.Opened();
        return opened.empty() ? std::string() : opened.back();
    };

    QMenu* pHelp = Menu(QStringLiteral("&Help"));
    ASSERT_NE(pHelp, nullptr);
    QStringList items;
    for (QAction* pAction : pHelp->actions())
        items << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
    EXPECT_EQ(items,
        (QStringList { QStringLiteral("&Help Topic"), QStringLiteral("Technical Assistance"), QStringLiteral("-"),
            QStringLiteral("&About Velantrix Diravura...") }));
    EXPECT_EQ(m_pFrame->GetAction(ID_HELP_FINDER)->shortcut(), QKeySequence(Qt::Key_F1));

    const std::string strHelp = "https://help.example/velantrix-diravura/instruction_e.php";
    m_pFrame->GetAction(ID_HELP_FINDER)->trigger();
    EXPECT_EQ(lastOpened(), strHelp);
    // F1 in the window and in the file views.
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    size_t nOpens = 1;
    for (QWidget* pFocus :
        { static_cast<QWidget*>(m_pFrame->GetPathBar()->GetFindBox()), static_cast<QWidget*>(m_pFrame->GetThumbView()),
            static_cast<QWidget*>(m_pFrame->GetProjectView()->GetProjectCtrl()) }) {
        pFocus->setFocus();
        QTest::keyClick(pFocus, Qt::Key_F1);
        EXPECT_EQ(lastOpened(), strHelp) << pFocus->objectName().toStdString();
        EXPECT_EQ(opener.Opened().size(), ++nOpens) << pFocus->objectName().toStdString();
    }

    m_pFrame->GetAction(ID_TECHNICAL_ASSISTANCE)->trigger();
    EXPECT_EQ(lastOpened(), "mailto:support@example.org?subject=Diravura%202.2.30");
    EXPECT_TRUE(m_boxes.texts.empty());

    // Without an address the item says so.
    m_pStore->WriteProfileString("Settings", kSupportMailEntry, "");
    m_pFrame->GetAction(ID_TECHNICAL_ASSISTANCE)->trigger();
    EXPECT_EQ(CountDesktopOpensWatched(), 0);
    EXPECT_EQ(opener.Opened().size(), nOpens + 1);
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_NE(m_boxes.texts[0].find("SupportMail"), std::string::npos) << m_boxes.texts[0];

    SaveMenuShot(pHelp, "browser-help-menu.png");
}

// With the settings as they come (both addresses empty), F1 and Technical
// Assistance say which setting of the browser to fill and in which file,
// and open nothing; with the setting filled the same key opens the address.
TEST_F(BrowserFrameServices, WithoutAnAddressHelpTopicAndTechnicalAssistanceSayWhichSettingToFill)
{
    MakeFrame();
    CFakeDesktopOpener opener(m_root, 0);
    m_pFrame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get(), kEventWaitMs));
    const struct {
        const char* pszItem;
        const char* pszEntry;
        std::function<void()> use;
        const char* pszFilled;
        const char* pszOpened;
    } cases[] = {
        { "F1", kHelpAddressEntry,
            [&] {
                m_pFrame->GetThumbView()->setFocus();
                QTest::keyClick(m_pFrame->GetThumbView(), Qt::Key_F1);
            },
            "https://help.example/{page}", "https://help.example/velantrix-diravura" },
        { "Technical Assistance", kSupportMailEntry, [&] { m_pFrame->GetAction(ID_TECHNICAL_ASSISTANCE)->trigger(); },
            "support@example.org", "mailto:support@example.org?subject=Diravura%20" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszItem);
        m_boxes.texts.clear();
        const size_t nOpened = opener.Opened().size();
        c.use();
        EXPECT_EQ(CountDesktopOpensWatched(), 0);
        ASSERT_EQ(m_boxes.texts.size(), 1u);
        EXPECT_NE(m_boxes.texts[0].find(std::string("the setting \"") + c.pszEntry + "\" of the browser's settings"),
            std::string::npos)
            << m_boxes.texts[0];
        EXPECT_NE(m_boxes.texts[0].find("in the section [Settings] of " + (m_root / "settings.ini").string() + ")"),
            std::string::npos)
            << m_boxes.texts[0];

        m_pStore->WriteProfileString("Settings", c.pszEntry, c.pszFilled);
        m_boxes.texts.clear();
        c.use();
        ASSERT_TRUE(CFakeDesktopOpener::WaitForOpens());
        EXPECT_TRUE(m_boxes.texts.empty());
        const std::vector<std::string> opened = opener.Opened();
        ASSERT_EQ(opened.size(), nOpened + 1);
        EXPECT_EQ(opened.back().rfind(c.pszOpened, 0), 0u) << opened.back();
    }
}

// When nothing on the desktop takes what a command hands it (no file
// manager, no browser, no mail program), or the desktop's opener cannot be
// started at all, the command says what it could not open.
TEST_F(BrowserFrameServices, WhatTheDesktopCouldNotOpenIsNamed)
{
    m_pStore->WriteProfileString("Settings", kHelpAddressEntry, "nosuch://help.example/{page}");
    m_pStore->WriteProfileString("Settings", kSupportMailEntry, "support@example.org");
    const fs::path folder = m_root / "Trip 2024";
    fs::create_directory(folder);
    m_settings.strPath = folder.string();
    MakeFrame();
    m_pFrame->SetVersionText("2.2.30");
    ASSERT_EQ(m_pFrame->GetNavigation().GetFolder(), folder.string());
    auto* pFolderIcon = m_pFrame->findChild<QToolButton*>(QStringLiteral("FolderIcon358"));
    ASSERT_NE(pFolderIcon, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pFolderIcon->isEnabled(); }, kEventWaitMs));

    const SDesktopOpenItem items[] = {
        { "Open current folder", [&] { QTest::mouseClick(pFolderIcon, Qt::LeftButton); }, folder.string(),
            "Could not open the folder " + folder.string() + ": no file manager answered.",
            "Could not open the folder " + folder.string() + ": xdg-open could not be started." },
        { "Help Topic", [&] { m_pFrame->GetAction(ID_HELP_FINDER)->trigger(); },
            "nosuch://help.example/velantrix-diravura",
            "Could not open the address nosuch://help.example/velantrix-diravura: no web browser answered.",
            "Could not open the address nosuch://help.example/velantrix-diravura: xdg-open could not be started." },
        { "Technical Assistance", [&] { m_pFrame->GetAction(ID_TECHNICAL_ASSISTANCE)->trigger(); },
            "mailto:support@example.org?subject=Diravura%202.2.30",
            "Could not write to support@example.org: no mail program answered.",
            "Could not write to support@example.org: xdg-open could not be started." },
    };
    for (const SDesktopOpenItem& item : items)
        ASSERT_NO_FATAL_FAILURE(ExpectDesktopFailuresNamed(m_root, item, m_boxes.texts));
}

TEST_F(BrowserFrameServices, ADiskFolderComingAndGoingShowsInTheTreeAndItsFolderSaysItIsGone)
{
    // The desktop's mount folder, stood in for by a private one.
    const fs::path media = m_root / "media";
    fs::create_directories(media);
    MakeFrame([&](CMainFrame& frame) { frame.SetMountSources({ "", { media.string() } }); });
    ASSERT_TRUE(m_pFrame->GetMountWatcher().IsRunning());
    OpenInTree(media);
    ASSERT_TRUE(WaitFor([&] {
        return m_pFrame->GetTree()->GetFileModel()->rowCount(
                   m_pFrame->GetTree()->GetFileModel()->index(QString::fromStdString(media.string())))
            == 0;
    }));

    // A disk comes: its folder shows within a second (well within the
    // limit on a loaded machine).
    fs::create_directories(media / "DISK" / "DCIM");
    EXPECT_TRUE(WaitFor([&] { return TreeChildren(media) == QStringList { QStringLiteral("DISK") }; }, 30000))
        << TreeChildren(media).join(',').toStdString();
    QImage(16, 16, QImage::Format_RGB888).save(QString::fromStdString((media / "DISK" / "DCIM" / "a.jpg").string()));
    const fs::path shown = media / "DISK" / "DCIM";
    m_pFrame->NavigateToFolder(shown.string());
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->GetThumbView()->GetRowCount() == 1; }, 30000));

    // It goes: dropped from the tree, and the shown folder says it is gone.
    fs::remove_all(media / "DISK");
    EXPECT_TRUE(WaitFor([&] { return TreeChildren(media).isEmpty(); }, 30000))
        << TreeChildren(media).join(',').toStdString();
    EXPECT_TRUE(WaitFor([&] { return !m_pFrame->GetNavigation().Exists(); }, 30000));
    EXPECT_EQ(PathBarText(), "The folder \"" + shown.string() + "\" does not exist.");
    EXPECT_EQ(m_pFrame->GetThumbView()->GetRowCount(), 0);
}

TEST_F(BrowserFrameServices, ADiskMountedOverAFolderShowsItsFoldersAndTheyGoWithIt)
{
    if (!InOwnMountNamespace()) {
        RunInOwnMounts();
        return;
    }
    // In the child: a disk mounted over an empty folder changes no folder
    // that inotify sees; only the mount table tells.
    const fs::path card = m_root / "card";
    const fs::path usb = m_root / "mnt" / "usb";
    fs::create_directories(card / "DCIM");
    QImage(16, 16, QImage::Format_RGB888).save(QString::fromStdString((card / "DCIM" / "a.jpg").string()));
    fs::create_directories(usb);
    MakeFrame([&](CMainFrame& frame) { frame.SetMountSources({ "/proc/self/mountinfo", {} }); });
    OpenInTree(usb);
    CFolderTreeModel* pModel = m_pFrame->GetTree()->GetFileModel();
    ASSERT_TRUE(WaitFor([&] {
        CFolderTreeModel* p = m_pFrame->GetTree()->GetFileModel();
        return !p->canFetchMore(p->index(QString::fromStdString(usb.string())));
    }));
    (void)pModel;
    ASSERT_TRUE(TreeChildren(usb).isEmpty());

    ASSERT_EQ(::mount(card.c_str(), usb.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(WaitFor([&] { return TreeChildren(usb) == QStringList { QStringLiteral("DCIM") }; }, 30000))
        << TreeChildren(usb).join(',').toStdString();
    const fs::path shown = usb / "DCIM";
    m_pFrame->NavigateToFolder(shown.string());
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->GetThumbView()->GetRowCount() == 1; }, 30000));

    ASSERT_EQ(::umount2(usb.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_TRUE(WaitFor([&] { return TreeChildren(usb).isEmpty(); }, 30000))
        << TreeChildren(usb).join(',').toStdString();
    EXPECT_TRUE(WaitFor([&] { return !m_pFrame->GetNavigation().Exists(); }, 30000));
    EXPECT_EQ(PathBarText(), "The folder \"" + shown.string() + "\" does not exist.");
}

// A disk mounted or unmounted at the shown folder or above it changes what
// the folder's path names, and its watch sees nothing of it; the mount
// table tells. Here the table is a stand-in the test writes, the change is
// announced as the mount watch does, and a link turned to another folder
// stands in for the disk: both views read the folder again. A mount
// elsewhere, or below the folder, reads neither view again.
TEST_F(BrowserFrameServices, AMountAtOrAboveTheShownFolderReadsItAgain)
{
    const fs::path disks = m_root / "disks";
    WritePictures(disks / "one", { "a.jpg", "b.jpg" });
    WritePictures(disks / "two", { "c.jpg" });
    WritePictures(disks / "three" / "DCIM", { "d.jpg" });
    WritePictures(disks / "four" / "DCIM", { "e.jpg", "f.jpg" });
    const fs::path mnt = m_root / "mnt";
    fs::create_directories(mnt);
    // A mount point with a blank, as the table writes it.
    const fs::path card = mnt / "SD card";
    const fs::path usb = mnt / "usb";
    auto turn = [&](const fs::path& link, const fs::path& to) {
        fs::create_directory_symlink(to, mnt / "turning");
        fs::rename(mnt / "turning", link);
    };
    turn(card, disks / "one");
    turn(usb, disks / "three");
    const fs::path table = m_root / "mountinfo";
    auto writeTable = [&](const std::vector<std::pair<int, fs::path>>& mounts) {
        std::ofstream file(table, std::ios::trunc);
        file << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        for (const auto& [nId, point] : mounts) {
            std::string strPoint = point.string();
            for (size_t nAt = 0; (nAt = strPoint.find(' ', nAt)) != std::string::npos;)
                strPoint.replace(nAt, 1, "\\040");
            file << nId << " 22 0:" << nId << " / " << strPoint << " rw,nosuid shared:" << nId
                 << " - vfat /dev/sdb1 rw\n";
        }
    };
    writeTable({});
    m_settings.strPath = card.string();
    MakeFrame([&](CMainFrame& frame) { frame.SetMountSources({ table.string(), {} }); });
    ASSERT_TRUE(WaitFor([&] { return BothViewsShow(card); }));

    QSignalSpy thumbsRead(m_pFrame->GetThumbView()->GetModel(), &QAbstractItemModel::modelReset);
    QSignalSpy listRead(m_pFrame->GetShellList()->GetModel(), &QAbstractItemModel::modelReset);
    struct SStep {
        const char* pszWhat;
        std::function<void()> change;
        std::vector<std::pair<int, fs::path>> mounts;
        fs::path shown;
        bool bReadAgain;
    };
    const SStep steps[] = {
        { "a disk mounted on the folder", [&] { turn(card, disks / "two"); }, { { 50, card } }, card, true },
        { "and unmounted", [&] { turn(card, disks / "one"); }, {}, card, true },
        { "a disk mounted above the folder",
            [&] {
                m_pFrame->NavigateToFolder((usb / "DCIM").string());
                ASSERT_TRUE(WaitFor([&] { return BothViewsShow(usb / "DCIM"); }));
                turn(usb, disks / "four");
            },
            { { 51, usb } }, usb / "DCIM", true },
        { "disks mounted elsewhere and below the folder", [] {},
            { { 51, usb }, { 52, m_root / "media" / "stick" }, { 53, usb / "DCIM" / "100" }, { 54, mnt / "us" } },
            usb / "DCIM", false },
        { "one of them unmounted", [] {}, { { 51, usb }, { 52, m_root / "media" / "stick" } }, usb / "DCIM", false },
        { "the disk above the folder unmounted", [&] { turn(usb, disks / "three"); },
            { { 52, m_root / "media" / "stick" } }, usb / "DCIM", true },
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.pszWhat);
        step.change();
        ASSERT_TRUE(WaitFor([&] { return !m_pFrame->GetThumbView()->IsScanRunning(); }));
        thumbsRead.clear();
        listRead.clear();
        writeTable(step.mounts);
        m_pFrame->OnDeviceChange();
        if (step.bReadAgain) {
            EXPECT_TRUE(WaitFor([&] { return BothViewsShow(step.shown); }, 10000)) << ShownText();
        } else {
            QTest::qWait(300);
            EXPECT_TRUE(BothViewsShow(step.shown)) << ShownText();
            EXPECT_EQ(thumbsRead.count(), 0) << "the thumbnails were read again";
            EXPECT_EQ(listRead.count(), 0) << "the list was read again";
        }
    }
}

// The same with real mounts in a mount namespace of the test's own: a disk
// bound over the shown folder and unmounted again, then a file system
// (tmpfs) mounted above the folder, where a folder of the same name is made
// at once, and unmounted again.
TEST_F(BrowserFrameServices, RealMountsAtOrAboveTheShownFolderReadItAgain)
{
    if (!InOwnMountNamespace()) {
        RunInOwnMounts();
        return;
    }
    const fs::path mnt = m_root / "mnt";
    const fs::path card = mnt / "card";
    WritePictures(card, { "a.jpg", "b.jpg" });
    WritePictures(m_root / "disk", { "c.jpg" });
    m_settings.strPath = card.string();
    MakeFrame([&](CMainFrame& frame) { frame.SetMountSources({ "/proc/self/mountinfo", {} }); });
    ASSERT_TRUE(WaitFor([&] { return BothViewsShow(card); }));

    ASSERT_EQ(::mount((m_root / "disk").c_str(), card.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(WaitFor([&] { return BothViewsShow(card) && FileNames(card).front() == "c.jpg"; }, 30000))
        << ShownText();
    ASSERT_EQ(::umount2(card.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_TRUE(WaitFor([&] { return BothViewsShow(card) && FileNames(card).front() == "a.jpg"; }, 30000))
        << ShownText();

    if (::mount("vx-test", mnt.c_str(), "tmpfs", 0, nullptr) != 0) {
        std::cout << "no tmpfs here (" << std::strerror(errno) << "): the bind mount alone was tried\n";
        return;
    }
    WritePictures(card, { "e.jpg" });
    EXPECT_TRUE(WaitFor([&] { return BothViewsShow(card) && FileNames(card).front() == "e.jpg"; }, 30000))
        << ShownText();
    ASSERT_EQ(::umount2(mnt.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_TRUE(WaitFor([&] { return BothViewsShow(card) && FileNames(card).front() == "a.jpg"; }, 30000))
        << ShownText();
}

} // namespace
