// The folder view on the offscreen platform, driven with QTest input: a
// folder of JPEG, TIFF, PNG and camera raw files as a grid, visible cells
// first, the broken file's mark, hover, type-to-select, resizing, the file
// commands, the full-screen preview and the preview tooltip. Screenshots of
// the grid and the preview go to the build folder.
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbFileCtrl.h"
#include "thumbs/ui/CThumbPreviews.h"
#include "thumbs/ui/ThumbFileOps.h"
#include "thumbs/ui/tests/FolderFixture.h"
#include "thumbs/ui/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include "cmake/TestHome.h"
#include "image/core/AppServices.h"
#include "image/tests/OrientedTestFiles.h"
#include "samples/ExifThumbnailJpeg.h"
#include "thumbs/CThumbItemFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using thumbs_ui_test::CPictureFolder;

namespace {

// The folder view with a record of the order in which its loaders took the
// items.
class CRecordingView : public CThumbFileCtrl {
public:
    ~CRecordingView() override { StopLoaders(true); }

    std::vector<CThumbItem*> LoadOrder()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }

protected:
    int32_t LoadItem(CThumbItem* pItem, CEvent* pStop) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_order.push_back(pItem);
        }
        return CThumbFileCtrl::LoadItem(pItem, pStop);
    }

private:
    std::mutex m_mutex;
    std::vector<CThumbItem*> m_order;
};

class ThumbViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_icons.Init());
        ASSERT_TRUE(m_folder.IsValid());
    }
    void TearDown() override
    {
        if (CFullScreenPreview* pPreview = CFullScreenPreview::Find())
            delete pPreview;
    }

    // A view of the folder, shown, with the scan handed over.
    std::unique_ptr<CRecordingView> OpenView(int nThreads, QSize size = QSize(520, 360), bool bWatch = false,
        std::shared_ptr<IMessageTarget> pBusy = nullptr)
    {
        auto pView = std::make_unique<CRecordingView>();
        // Before any folder is read, so no thread posts an end without its start.
        if (pBusy)
            pView->SetBusyTarget(pBusy);
        pView->SetWatch(bWatch);
        pView->SetCacheSizeLimit(1);
        pView->SetThreadCount(nThreads);
        pView->SetIconList(&m_icons);
        pView->SortItems(1);
        pView->resize(size);
        pView->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pView.get(), kEventWaitMs));
        // A window manager would activate the new window; a bare X server
        // leaves that to the program.
        pView->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(pView.get(), kEventWaitMs));
        EXPECT_TRUE(pView->SetFolder(m_folder.Path() + "//"));
        EXPECT_EQ(pView->GetFolder(), m_folder.Path());
        // Timer 20 hands the scan over; the test does not wait for its tick.
        EXPECT_TRUE(WaitFor([&] {
            pView->HandOverScan();
            return pView->GetRowCount() > 0;
        }));
        return pView;
    }

    int RowNamed(CThumbCtrl& view, const std::string& strName)
    {
        for (int nRow = 0; nRow < view.GetRowCount(); ++nRow) {
            if (view.GetItem(nRow)->GetName() == strName)
                return nRow;
        }
        return -1;
    }

    // Every file item has its picture or is marked failed.
    static bool AllLoaded(CThumbCtrl& view)
    {
        for (int nRow = 0; nRow < view.GetRowCount(); ++nRow) {
            auto* pItem = dynamic_cast<CThumbItemFile*>(view.GetItem(nRow));
            if (pItem && !pItem->IsFolder() && !pItem->IsFailed()
                && (!pItem->HasThumbnail() || pItem->GetStage() != THUMB_STAGE_DECODED))
                return false;
        }
        return true;
    }

    static QColor CellCentre(CThumbCtrl& view, int nRow)
    {
        const QImage shot = view.viewport()->grab().toImage();
        const QRect rect = view.visualRect(view.GetModel()->index(nRow));
        const int nSize = view.GetThumbSize();
        return shot.pixelColor(rect.center().x(), rect.top() + 2 + nSize / 2);
    }

    CTestQtApp m_app;
    CFilesIcons m_icons;
    CPictureFolder m_folder;
};

} // namespace

TEST_F(ThumbViewTest, FolderShowsAsAGridWithPicturesAndTheBrokenMark)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(3);
    ASSERT_EQ(pView->GetRowCount(), 6);
    // Sorted by name, the folder first.
    EXPECT_EQ(pView->GetItem(0)->GetName(), "sub");
    EXPECT_EQ(pView->GetItem(1)->GetName(), "a.jpg");
    EXPECT_EQ(pView->GetItem(5)->GetName(), "e_broken.jpg");

    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    EXPECT_TRUE(pView->IsScreenComplete());
    pView->RedrawFinished();
    for (const char* pName : { "a.jpg", "b.tif", "c.png", "d.dng" }) {
        CThumbItem* pItem = pView->GetItem(RowNamed(*pView, pName));
        EXPECT_TRUE(pItem->HasThumbnail()) << pName;
        EXPECT_FALSE(pItem->IsFailed()) << pName;
    }
    EXPECT_TRUE(pView->GetItem(5)->IsFailed());

    // A grid: cells side by side, wrapping into a second line.
    const QRect first = pView->visualRect(pView->GetModel()->index(0));
    const QRect second = pView->visualRect(pView->GetModel()->index(1));
    EXPECT_EQ(first.top(), second.top());
    EXPECT_GT(second.left(), first.left());
    pView->resize(3 * first.width() + 30, 360);
    QTest::qWait(50);
    EXPECT_GT(pView->visualRect(pView->GetModel()->index(5)).top(), first.top()) << "a narrower view wraps";

    // The broken file shows the broken-file mark and is not asked for
    // again; the pictures show.
    pView->viewport()->repaint();
    EXPECT_FALSE(pView->GetLoadLists().IsQueued(pView->GetItem(5)));
    EXPECT_NE(CellCentre(*pView, 5), pView->BackColor());
    EXPECT_NE(CellCentre(*pView, 1), pView->BackColor());
    EXPECT_NE(CellCentre(*pView, 1), CellCentre(*pView, 5));

    pView->resize(520, 360);
    QTest::qWait(50);
    ASSERT_TRUE(pView->grab().save(QString::fromStdString(ScreenshotPath("thumbs-grid.png"))));
}

// A folder of portrait shots as cameras store them (on their side, with the
// orientation recorded, a JPEG's EXIF thumbnail stored the same way) shows
// every one upright: taller than wide, the sky over the ground, the sun at
// the top left.
// A camera raw file on which the decoder library aborts, in a folder shown
// with three loader threads: its item gets the broken mark, every other
// picture its thumbnail, and the program goes on.
TEST_F(ThumbViewTest, ARawFileTheDecoderAbortsOnGetsTheBrokenMarkAndTheFolderLoads)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    std::ifstream in(TestSourceFolder() + "/image/tests/data/raw-decoder-abort.3fr", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1000u);
    std::ofstream(m_folder.Path("c_abort.fff"), std::ios::binary) << bytes;
    auto pView = OpenView(3);
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    for (const char* pName : { "a.jpg", "b.tif", "c.png", "d.dng" }) {
        const int nRow = RowNamed(*pView, pName);
        ASSERT_GE(nRow, 0) << pName;
        EXPECT_TRUE(pView->GetItem(nRow)->HasThumbnail()) << pName;
        EXPECT_FALSE(pView->GetItem(nRow)->IsFailed()) << pName;
    }
    const int nAbort = RowNamed(*pView, "c_abort.fff");
    ASSERT_GE(nAbort, 0);
    EXPECT_TRUE(pView->GetItem(nAbort)->IsFailed());
    EXPECT_FALSE(pView->GetItem(nAbort)->HasThumbnail());
}

TEST_F(ThumbViewTest, AFolderOfPortraitShotsShowsThemUpright)
{
    const auto pScene = orient_test::PortraitScene();
    ASSERT_TRUE(pScene);
    struct SShot {
        const char* pszName;
        int32_t nOrientation;
    };
    const SShot shots[] = { { "p1_upright.jpg", 1 }, { "p2_six.jpg", 6 }, { "p3_eight.jpg", 8 },
        { "p4_mirrored.jpg", 5 }, { "p5_six.tif", 6 }, { "p6_eight.dng", 8 } };
    for (const SShot& shot : shots) {
        const std::string strPath = m_folder.Path(shot.pszName);
        const std::string strName = shot.pszName;
        bool bOk = false;
        if (strName.ends_with(".jpg")) {
            // The camera's thumbnail is its picture made small, stored as the picture is.
            auto pSmall = std::make_unique<CAImageRGB16>();
            ASSERT_TRUE(pSmall->Allocate(40, 60));
            for (uint32_t y = 0; y < 60; ++y)
                for (uint32_t x = 0; x < 40; ++x)
                    std::memcpy(pSmall->GetPixelPtr(y, x), pScene->GetPixelPtr(y * 3, x * 3), 6);
            const std::string strMain = m_folder.Path("main.tmp"), strThumb = m_folder.Path("thumb.tmp");
            auto read = [](const std::string& strFile) {
                std::ifstream in(strFile, std::ios::binary);
                return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            };
            bOk = orient_test::StoreTurned(*pScene, shot.nOrientation)->SaveJpeg(strMain, 92, nullptr, nullptr, nullptr)
                    == 1
                && orient_test::StoreTurned(*pSmall, shot.nOrientation)
                        ->SaveJpeg(strThumb, 92, nullptr, nullptr, nullptr)
                    == 1;
            std::ofstream(strPath, std::ios::binary)
                << JpegWithExifThumbnail(read(strMain), read(strThumb), static_cast<uint16_t>(shot.nOrientation));
            fs::remove(strMain);
            fs::remove(strThumb);
        } else if (strName.ends_with(".tif")) {
            bOk = orient_test::WriteStoredTiff16(strPath, *pScene, shot.nOrientation);
        } else {
            bOk = orient_test::WriteStoredDng(strPath, *pScene, shot.nOrientation);
        }
        ASSERT_TRUE(bOk) << strName;
    }
    auto pView = OpenView(3, QSize(760, 300));
    ASSERT_EQ(pView->GetRowCount(), 6);
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    pView->RedrawFinished();
    for (int nRow = 0; nRow < pView->GetRowCount(); ++nRow) {
        auto* pItem = dynamic_cast<CThumbItemFile*>(pView->GetItem(nRow));
        ASSERT_NE(pItem, nullptr);
        SCOPED_TRACE(pItem->GetName());
        ASSERT_TRUE(pItem->m_pListBitmap);
        const QImage& bitmap = *pItem->m_pListBitmap;
        EXPECT_GT(bitmap.height(), bitmap.width());
        EXPECT_EQ(pItem->GetRecordedWidth(), 120);
        EXPECT_EQ(pItem->GetRecordedHeight(), 180);
        const int w = bitmap.width(), h = bitmap.height();
        const QColor sky = bitmap.pixelColor(w * 3 / 4, h / 6), ground = bitmap.pixelColor(w / 2, h * 5 / 6);
        const QColor sun = bitmap.pixelColor(w / 4, h / 6);
        EXPECT_GT(sky.blue(), sky.green()) << "sky above";
        EXPECT_GT(ground.green(), ground.blue()) << "ground below";
        EXPECT_GT(sun.red(), sun.blue()) << "the sun at the top left";
    }
    pView->viewport()->repaint();
    ASSERT_TRUE(pView->grab().save(QString::fromStdString(ScreenshotPath("thumbs-portrait-shots.png"))));
}

TEST_F(ThumbViewTest, VisibleCellsLoadFirst)
{
    ASSERT_TRUE(m_folder.WriteMany(60));
    auto pView = OpenView(0, QSize(300, 220));
    ASSERT_TRUE(WaitFor([&] { return pView->GetRowCount() == 60; }));
    auto& lists = pView->GetLoadLists();
    pView->viewport()->repaint();
    EXPECT_FALSE(pView->IsScreenComplete());
    std::vector<CThumbItem*> queue = lists.QueueSnapshot();
    ASSERT_EQ(queue.size(), 60u);
    const QRect visible = pView->viewport()->rect();
    auto isVisible = [&](CThumbItem* pItem) {
        return pView->visualRect(pView->GetModel()->index(pView->GetModel()->RowOf(pItem))).intersects(visible);
    };
    int nVisible = 0;
    while (nVisible < 60 && isVisible(queue[nVisible]))
        ++nVisible;
    ASSERT_GT(nVisible, 0);
    ASSERT_LT(nVisible, 60);
    for (size_t i = nVisible; i < queue.size(); ++i)
        EXPECT_FALSE(isVisible(queue[i])) << "every visible cell is ahead of every hidden one";

    // Scrolled to the end: the cells now on screen jump to the head.
    pView->scrollToBottom();
    pView->viewport()->repaint();
    queue = lists.QueueSnapshot();
    EXPECT_TRUE(isVisible(queue[0]));
    EXPECT_GE(pView->GetModel()->RowOf(queue[0]), 40);

    // One loader: the first items it finishes are those on screen.
    pView->SetThreadCount(1);
    pView->StartLoaders();
    ASSERT_TRUE(WaitFor([&] { return pView->LoadOrder().size() >= 4; }));
    const std::vector<CThumbItem*> order = pView->LoadOrder();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_GE(pView->GetModel()->RowOf(order[i]), 40);
    EXPECT_TRUE(WaitFor([&] { return pView->IsScreenComplete(); }));
}

TEST_F(ThumbViewTest, HoverTypeToSelectAndResize)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2);
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    pView->RedrawFinished();

    // Hover: the cell under the mouse is hot and framed in the hot colour.
    const QRect cell = pView->visualRect(pView->GetModel()->index(2));
    QTest::mouseMove(pView->viewport(), cell.center());
    EXPECT_TRUE(WaitFor([&] { return pView->GetHotItem() == 2; }));
    const QImage shot = pView->viewport()->grab().toImage();
    const int nSize = pView->GetThumbSize();
    const QRect frame(cell.left() + (cell.width() - nSize) / 2 - 1, cell.top() + 1, nSize + 2, nSize + 2);
    EXPECT_EQ(shot.pixelColor(frame.left(), frame.center().y()), QColor(0xEF, 0x8C, 0x00));
    QTest::mouseMove(pView->viewport(), QPoint(pView->viewport()->width() - 2, pView->viewport()->height() - 2));
    EXPECT_TRUE(WaitFor([&] { return pView->GetHotItem() == -1; }));

    // Type-to-select: any part of the label, any case, after the selection.
    pView->setFocus();
    QTest::keyClicks(pView.get(), "PNG");
    EXPECT_EQ(pView->GetSelectedRows(), std::vector<int> { RowNamed(*pView, "c.png") });
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(pView.get(), "jp");
    EXPECT_EQ(pView->GetSelectedRows(), std::vector<int> { RowNamed(*pView, "e_broken.jpg") });
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(pView.get(), "jp");
    EXPECT_EQ(pView->GetSelectedRows(), std::vector<int> { RowNamed(*pView, "a.jpg") }) << "wraps to the top";

    // A new thumbnail size rebuilds the grid and loads the pictures again
    // at that size.
    const QSize oldGrid = pView->gridSize();
    pView->SetThumbSize(120, false);
    EXPECT_GT(pView->gridSize().width(), oldGrid.width());
    CThumbItem* pJpeg = pView->GetItem(RowNamed(*pView, "a.jpg"));
    ASSERT_TRUE(WaitFor([&] {
        pView->viewport()->repaint();
        pJpeg->m_listLock.Lock();
        const int nEdge = pJpeg->GetListEdge();
        pJpeg->m_listLock.Unlock();
        return nEdge == 120;
    }));
    const size_t nItems = pView->GetItemCount();
    pView->SetThumbSize(120, false); // unchanged: nothing happens
    pView->SetThumbSize(120, true); // forced: rebuilt, same items
    EXPECT_EQ(pView->GetItemCount(), nItems);
    EXPECT_TRUE(pView->AreLoadersRunning());
}

TEST_F(ThumbViewTest, RenameDeleteCopyAndDrop)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2);
    std::vector<QString> questions;
    bool bAnswer = false;
    pView->SetQuestionFunction([&](const QString& strText) {
        questions.push_back(strText);
        return bAnswer;
    });

    // F2 edits the label; Enter renames the file.
    pView->setFocus();
    pView->setCurrentIndex(pView->GetModel()->index(RowNamed(*pView, "a.jpg")));
    QTest::keyClick(pView.get(), Qt::Key_F2);
    auto* pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(pEditor, nullptr);
    pEditor->setText(QStringLiteral("renamed.jpg"));
    QTest::keyClick(pEditor, Qt::Key_Return);
    // The edit is committed from the event queue.
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() != pEditor; }));
    EXPECT_TRUE(fs::exists(m_folder.Path("renamed.jpg")));
    EXPECT_FALSE(fs::exists(m_folder.Path("a.jpg")));
    EXPECT_GE(RowNamed(*pView, "renamed.jpg"), 0);

    // A rename onto a taken name is refused and keeps both files.
    pView->setCurrentIndex(pView->GetModel()->index(RowNamed(*pView, "renamed.jpg")));
    QTest::keyClick(pView.get(), Qt::Key_F2);
    pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(pEditor, nullptr);
    pEditor->setText(QStringLiteral("c.png"));
    QTest::keyClick(pEditor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() != pEditor; }));
    EXPECT_TRUE(fs::exists(m_folder.Path("renamed.jpg")));
    EXPECT_GE(RowNamed(*pView, "renamed.jpg"), 0);

    // Delete asks first; "no" keeps the file, "yes" moves it to the trash.
    pView->setFocus();
    pView->setCurrentIndex(pView->GetModel()->index(RowNamed(*pView, "b.tif")));
    QTest::keyClick(pView.get(), Qt::Key_Delete);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("trash")));
    EXPECT_TRUE(fs::exists(m_folder.Path("b.tif")));
    bAnswer = true;
    QTest::keyClick(pView.get(), Qt::Key_Delete);
    EXPECT_FALSE(fs::exists(m_folder.Path("b.tif")));
    EXPECT_EQ(RowNamed(*pView, "b.tif"), -1);
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "b.tif"));
    fs::remove(trash / "files" / "b.tif");
    fs::remove(trash / "info" / "b.tif.trashinfo");

    // Copy puts the selected files' URLs on the clipboard; with nothing
    // selected every file of the view but no folder.
    pView->clearSelection();
    QTest::keyClick(pView.get(), Qt::Key_C, Qt::ControlModifier);
    QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
    QStringList paths;
    for (const QUrl& url : urls)
        paths.push_back(url.toLocalFile());
    paths.sort();
    QStringList expected;
    for (const char* pName : { "c.png", "d.dng", "e_broken.jpg", "renamed.jpg" })
        expected.push_back(QString::fromStdString(m_folder.Path(pName)));
    EXPECT_EQ(paths, expected);
    pView->selectionModel()->select(pView->GetModel()->index(RowNamed(*pView, "sub")), QItemSelectionModel::Select);
    QTest::keyClick(pView.get(), Qt::Key_C, Qt::ControlModifier);
    urls = QGuiApplication::clipboard()->mimeData()->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toLocalFile(), QString::fromStdString(m_folder.Path("sub")));

    // A drop copies files in: a new file keeps its name, a file of its own
    // folder is copied under a new name, a taken name asks first.
    CPictureFolder other;
    ASSERT_TRUE(other.WriteMixed());
    auto drop = [&](const std::vector<std::string>& sources) {
        QMimeData data;
        QList<QUrl> list;
        for (const auto& strPath : sources)
            list.push_back(QUrl::fromLocalFile(QString::fromStdString(strPath)));
        data.setUrls(list);
        const QPoint pos = pView->viewport()->rect().center();
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pView->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropEvent(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pView->viewport(), &dropEvent);
        return dropEvent.isAccepted();
    };
    questions.clear();
    bAnswer = false;
    EXPECT_TRUE(drop({ other.Path("a.jpg"), m_folder.Path("c.png"), other.Path("d.dng") }));
    EXPECT_TRUE(fs::exists(m_folder.Path("a.jpg")));
    EXPECT_TRUE(fs::exists(m_folder.Path("c (2).png")));
    ASSERT_EQ(questions.size(), 1u) << "d.dng is taken";
    EXPECT_TRUE(fs::exists(other.Path("a.jpg"))) << "a drop copies, never moves";
    EXPECT_GE(RowNamed(*pView, "a.jpg"), 0);
    EXPECT_GE(RowNamed(*pView, "c (2).png"), 0);
}

// Ten pictures dropped onto a card that fills up after five: the view shows
// the five that landed, whole, and none of the others; the warning says why
// the others were not copied and which were. A screenshot of the warning
// goes to the build folder.
TEST_F(ThumbViewTest, ADropOntoACardThatFillsUpShowsOnlyWhatLanded)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    // A view that adds what the copy made, and one that follows its folder.
    for (const bool bWatch : { false, true }) {
        SCOPED_TRACE(bWatch ? "followed folder" : "view adds the copies");
        const std::string strPrefix = bWatch ? "followed" : "card";
        auto pView = OpenView(2, QSize(520, 360), bWatch);
        const int nRowsBefore = pView->GetRowCount();
        CPictureFolder other;
        std::vector<std::string> sources;
        QList<QUrl> urls;
        for (int n = 0; n < 10; ++n) {
            const std::string strPath = other.Path(strPrefix + std::to_string(n) + ".jpg");
            std::ofstream(strPath, std::ios::binary) << std::string(40000, static_cast<char>('a' + n));
            sources.push_back(strPath);
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(strPath)));
        }
        // The disk takes five pictures and part of the sixth.
        size_t nLeft = 5 * 40000 + 20000;
        const CopyWriteFunction old
            = SetCopyWriteFunction([&nLeft](int fd, const void* pData, size_t nSize) -> ssize_t {
                  if (nLeft == 0) {
                      errno = ENOSPC;
                      return -1;
                  }
                  const ssize_t nDone = ::write(fd, pData, std::min(nSize, nLeft));
                  nLeft -= nDone > 0 ? static_cast<size_t>(nDone) : 0;
                  return nDone;
              });

        QString strShown;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (pBox == nullptr || !pBox->isVisible() || pBox->windowHandle() == nullptr
                || !pBox->windowHandle()->isExposed())
                return;
            watch.stop();
            strShown = pBox->text();
            if (!bWatch)
                pBox->grab().save(QString::fromStdString(ScreenshotPath("thumbs-copy-card-full.png")));
            pBox->button(QMessageBox::Ok)->click();
        });
        watch.start();
        QMimeData data;
        data.setUrls(urls);
        const QPoint pos = pView->viewport()->rect().center();
        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pView->viewport(), &enter);
        QDropEvent drop(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pView->viewport(), &drop);
        watch.stop();
        SetCopyWriteFunction(old);

        const auto shown = [&] {
            int nShown = 0;
            for (int n = 0; n < 10; ++n)
                nShown += RowNamed(*pView, strPrefix + std::to_string(n) + ".jpg") >= 0 ? 1 : 0;
            return nShown;
        };
        EXPECT_TRUE(WaitFor([&] { return shown() == 5 && pView->GetRowCount() == nRowsBefore + 5; }))
            << pView->GetRowCount() << " rows";
        // What the watch still reports changes nothing.
        QTest::qWait(300);
        EXPECT_EQ(pView->GetRowCount(), nRowsBefore + 5);
        for (int n = 0; n < 10; ++n) {
            SCOPED_TRACE(n);
            const std::string strName = strPrefix + std::to_string(n) + ".jpg";
            const bool bLanded = n < 5;
            EXPECT_EQ(RowNamed(*pView, strName) >= 0, bLanded);
            EXPECT_EQ(fs::exists(m_folder.Path(strName)), bLanded);
            if (bLanded) {
                EXPECT_EQ(fs::file_size(m_folder.Path(strName)), 40000u);
            }
            EXPECT_EQ(strShown.contains(QString::fromStdString("\n" + strName + "\n"))
                    || strShown.endsWith(QString::fromStdString("\n" + strName)),
                bLanded)
                << "copied, named in the list of copies";
            EXPECT_EQ(strShown.contains(QString::fromStdString(sources[static_cast<size_t>(n)])), !bLanded)
                << "not copied, named with its path";
        }
        EXPECT_TRUE(strShown.startsWith(
            QString::fromStdString("These items could not be copied: " + FormatSystemError(ENOSPC) + ".\n")))
            << strShown.toStdString();
        EXPECT_TRUE(strShown.contains(QString::fromStdString("These items were copied into " + m_folder.Path() + ":")))
            << strShown.toStdString();
    }
}

TEST_F(ThumbViewTest, FullScreenPreviewStepsByKeys)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2);
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    pView->setFocus();
    const int nJpeg = RowNamed(*pView, "a.jpg");
    pView->setCurrentIndex(pView->GetModel()->index(nJpeg));
    QTest::keyClick(pView.get(), Qt::Key_Return, Qt::ControlModifier);
    CFullScreenPreview* pPreview = CFullScreenPreview::Find();
    ASSERT_NE(pPreview, nullptr);
    EXPECT_EQ(pPreview->windowTitle(), QStringLiteral("Fullscreen mode"));
    EXPECT_EQ(pPreview->GetItem()->GetName(), "a.jpg");
    EXPECT_EQ(pView->GetPreviewIndex(), nJpeg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pPreview, kEventWaitMs));
    ASSERT_TRUE(WaitFor([&] {
        pPreview->repaint();
        auto pItem = pPreview->GetItem();
        pItem->m_fullScreenLock.Lock();
        const bool bLoaded = pItem->m_pFullScreenBitmap != nullptr;
        pItem->m_fullScreenLock.Unlock();
        return bLoaded;
    }));
    pPreview->repaint();
    const QImage shot = pPreview->grab().toImage();
    EXPECT_NE(shot.pixelColor(shot.width() / 2 - 30, shot.height() / 2 - 30), QColor(Qt::black))
        << "the picture is drawn";
    ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("thumbs-fullscreen.png"))));

    // Rows: sub, a.jpg, b.tif, c.png, d.dng, e_broken.jpg. A row that
    // cannot be previewed (a folder, a broken file) is selected but the
    // preview keeps its picture.
    struct Step {
        Qt::Key key;
        std::string strShown;
        std::string strSelected;
    };
    const Step steps[] = {
        { Qt::Key_Right, "b.tif", "b.tif" },
        { Qt::Key_PageDown, "c.png", "c.png" },
        { Qt::Key_Left, "b.tif", "b.tif" },
        { Qt::Key_Down, "c.png", "c.png" },
        { Qt::Key_Right, "d.dng", "d.dng" },
        { Qt::Key_End, "d.dng", "e_broken.jpg" },
        { Qt::Key_Home, "d.dng", "sub" },
        { Qt::Key_Up, "c.png", "c.png" },
    };
    for (const auto& step : steps) {
        QTest::keyClick(pPreview, step.key);
        QTest::qWait(30);
        ASSERT_EQ(CFullScreenPreview::Find(), pPreview);
        EXPECT_EQ(pPreview->GetItem()->GetName(), step.strShown) << QTest::toString(step.key);
        EXPECT_EQ(pView->GetSelectedRows(), std::vector<int> { RowNamed(*pView, step.strSelected) });
    }
    // Space toggles the overlay and keeps the window; any letter closes it.
    const int nInfo = pPreview->GetInfoFlag();
    QTest::keyClick(pPreview, Qt::Key_Space);
    EXPECT_NE(pPreview->GetInfoFlag(), nInfo);
    ASSERT_EQ(CFullScreenPreview::Find(), pPreview);
    QTest::keyClick(pPreview, Qt::Key_Q);
    EXPECT_TRUE(WaitFor([] { return CFullScreenPreview::Find() == nullptr; }));
}

TEST_F(ThumbViewTest, LargeTooltipShowsOnHover)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2);
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    const int nJpeg = RowNamed(*pView, "a.jpg");
    const QPoint centre = pView->visualRect(pView->GetModel()->index(nJpeg)).center();
    CThumbToolTipCtrl* pTip = pView->GetToolTip();
    QElapsedTimer rest;
    rest.start();
    QTest::mouseMove(pView->viewport(), centre);
    QTest::qWait(150);
    if (rest.elapsed() < 350) {
        EXPECT_FALSE(pTip->isVisible()) << "the tooltip waits until the mouse rests";
    }
    ASSERT_TRUE(WaitFor([&] { return pTip->isVisible(); }));
    EXPECT_EQ(pTip->GetItem(), pView->GetItem(nJpeg));
    EXPECT_EQ(pTip->GetPreviewEdge(), 186);
    EXPECT_EQ(pTip->GetIconSize(), QSize(188, 188));
    CThumbItem* pItem = pView->GetItem(nJpeg);
    ASSERT_TRUE(WaitFor([&] {
        pTip->repaint();
        pItem->m_tooltipLock.Lock();
        const int nEdge = pItem->GetTooltipEdge();
        pItem->m_tooltipLock.Unlock();
        return nEdge == 186;
    }));
    ASSERT_TRUE(pTip->grab().save(QString::fromStdString(ScreenshotPath("thumbs-tooltip.png"))));

    // The mouse leaves: the tooltip goes and forgets its item.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pView.get(), &leave);
    EXPECT_FALSE(pTip->isVisible());
    EXPECT_EQ(pTip->GetItem(), nullptr);
}

// The tooltip never outstays its item: it closes when the pointer moves off
// the item onto the list's empty space, when a menu or a dialog opens, and
// when the window loses its activation to another window.
TEST_F(ThumbViewTest, TheTooltipClosesOffItsItemAndUnderMenusDialogsAndOtherWindows)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2, QSize(720, 420));
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    CThumbToolTipCtrl* pTip = pView->GetToolTip();
    const int nRow = RowNamed(*pView, "a.jpg");
    const QPoint item = pView->visualRect(pView->GetModel()->index(nRow)).center();
    const QPoint empty(pView->viewport()->width() - 4, pView->viewport()->height() - 4);
    ASSERT_FALSE(pView->indexAt(empty).isValid()) << "the list has room to spare";
    QWidget other;
    other.resize(200, 100);
    other.move(pView->geometry().right() + 40, pView->geometry().top());
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, kEventWaitMs));

    // The window system may still deliver a late deactivation from the
    // previous case, which rightly closes a tooltip just shown; the pointer
    // then comes onto the item again, as a user's would.
    auto hover = [&] {
        pView->activateWindow();
        if (!QTest::qWaitForWindowActive(pView.get(), kEventWaitMs))
            return false;
        QElapsedTimer waited;
        waited.start();
        do {
            QTest::mouseMove(pView->viewport(), empty);
            QTest::mouseMove(pView->viewport(), item);
            if (WaitFor([&] { return pTip->isVisible() && pTip->GetItem() == pView->GetItem(nRow); }, 3000))
                return true;
        } while (waited.elapsed() < kEventWaitMs);
        return false;
    };
    QMenu menu;
    menu.addAction(QStringLiteral("Refresh"));
    QDialog dialog(pView.get());
    dialog.resize(240, 120);
    const struct {
        const char* pszCase;
        std::function<void()> open;
        std::function<void()> close;
    } cases[] = {
        { "the pointer moves off the item", [&] { QTest::mouseMove(pView->viewport(), empty); }, [] {} },
        { "a menu opens", [&] { menu.popup(pView->viewport()->mapToGlobal(item + QPoint(40, 40))); },
            [&] { menu.close(); } },
        { "a dialog opens", [&] { dialog.show(); }, [&] { dialog.close(); } },
        { "another window becomes active", [&] { other.activateWindow(); }, [] {} },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(hover()) << c.pszCase << ": the tooltip shows first";
        c.open();
        EXPECT_TRUE(WaitFor([&] { return !pTip->isVisible(); })) << c.pszCase;
        EXPECT_EQ(pTip->GetItem(), nullptr) << c.pszCase;
        c.close();
        QTest::qWait(50);
    }
}

// F2 while the pointer rests on a thumbnail: its label is edited in the
// open, with no preview tooltip over the field, whether the tooltip was up
// already or its wait had only begun; once the edit ends, the resting
// pointer brings the tooltip again.
TEST_F(ThumbViewTest, NoPreviewTooltipCoversALabelBeingEdited)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2, QSize(720, 420));
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    CThumbToolTipCtrl* pTip = pView->GetToolTip();
    const QPoint empty(pView->viewport()->width() - 4, pView->viewport()->height() - 4);
    ASSERT_FALSE(pView->indexAt(empty).isValid()) << "the list has room to spare";
    const struct {
        const char* pszCase;
        const char* pszName;
        bool bTipUp;
    } cases[] = {
        { "the tooltip is up", "a.jpg", true },
        { "the tooltip's wait has begun", "c.png", false },
    };
    for (const auto& c : cases) {
        const QModelIndex index = pView->GetModel()->index(RowNamed(*pView, c.pszName));
        const QPoint item = pView->visualRect(index).center();
        pView->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(pView.get(), kEventWaitMs));
        pView->setFocus();
        pView->setCurrentIndex(index);
        QTest::mouseMove(pView->viewport(), empty);
        QTest::mouseMove(pView->viewport(), item);
        if (c.bTipUp) {
            ASSERT_TRUE(WaitFor([&] { return pTip->isVisible() && pTip->GetItem() == pView->GetItem(index.row()); }))
                << c.pszCase;
        }
        QTest::keyClick(pView.get(), Qt::Key_F2);
        auto* pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(pEditor, nullptr) << c.pszCase;
        ASSERT_TRUE(pView->IsEditingLabel()) << c.pszCase;
        EXPECT_FALSE(pTip->isVisible()) << c.pszCase;
        // The pointer rests on past the tooltip's wait and several ticks of
        // the timer that closes it; the window system asks for a tooltip too.
        QHelpEvent help(QEvent::ToolTip, item, pView->viewport()->mapToGlobal(item));
        QApplication::sendEvent(pView->viewport(), &help);
        EXPECT_FALSE(WaitFor([&] { return pTip->isVisible(); }, 1500)) << c.pszCase;
        EXPECT_EQ(QApplication::focusWidget(), pEditor) << c.pszCase << ": the label is still being edited";

        // The pointer stays where it rests: the edit's end alone brings the
        // tooltip back, with no move into the item to start its wait.
        QTest::keyClick(pEditor, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return !pView->IsEditingLabel(); })) << c.pszCase;
        EXPECT_TRUE(WaitFor([&] { return pTip->isVisible() && pTip->GetItem() == pView->GetItem(index.row()); }))
            << c.pszCase << ": after the edit";
        EXPECT_TRUE(fs::exists(m_folder.Path(c.pszName))) << c.pszCase;
    }
}

// A selected item's label is filled with the selection's grey; its text
// stands out from it (a contrast of at least 4.5).
TEST_F(ThumbViewTest, ASelectedLabelIsReadable)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2);
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    const int nRow = RowNamed(*pView, "a.jpg");
    pView->setFocus();
    pView->selectionModel()->select(pView->GetModel()->index(nRow), QItemSelectionModel::ClearAndSelect);
    QTest::mouseMove(pView->viewport(), QPoint(pView->viewport()->width() - 2, pView->viewport()->height() - 2));
    ASSERT_TRUE(WaitFor([&] { return pView->GetHotItem() == -1 && pView->hasFocus(); }));
    pView->viewport()->repaint();
    const QImage shot = pView->viewport()->grab().toImage();
    const QRect cell = pView->visualRect(pView->GetModel()->index(nRow));
    const QRect label(cell.left() + 2, cell.top() + 5 + pView->GetThumbSize() + 4, cell.width() - 4,
        pView->fontMetrics().height() - 2);
    auto luminance = [](QColor c) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const QColor fill(0x64, 0x64, 0x64);
    double fBest = 1.0;
    int nFill = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            nFill += c == fill ? 1 : 0;
            const double l1 = luminance(c), l2 = luminance(fill);
            fBest = std::max(fBest, (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05));
        }
    EXPECT_GT(nFill, label.width() * label.height() / 3) << "the label is filled with the selection's grey";
    EXPECT_GE(fBest, 4.5) << "the text stands out from the fill";
    ASSERT_TRUE(pView->grab().save(QString::fromStdString(ScreenshotPath("thumbs-selected-label.png"))));
}

// Folder switches, size changes and refreshes while four loaders run over a
// folder of real files: nothing is loaded after its item is gone.
TEST_F(ThumbViewTest, ChangesWhileLoadersRun)
{
    ASSERT_TRUE(m_folder.WriteMany(80));
    CPictureFolder second;
    ASSERT_TRUE(second.WriteMixed());
    auto pBusy = std::make_shared<CRecordingMessageTarget>();
    auto pView = OpenView(4, QSize(520, 360), false, pBusy);
    for (int nRound = 0; nRound < 6; ++nRound) {
        QTest::qWait(15);
        pView->SetThumbSize(nRound % 2 ? 100 : 64, false);
        QTest::qWait(15);
        pView->Refresh();
        ASSERT_TRUE(pView->SetFolder(nRound % 2 ? second.Path() : m_folder.Path()));
        ASSERT_TRUE(WaitFor([&] { return pView->HandOverScan() || pView->GetRowCount() > 0; }));
    }
    EXPECT_FALSE(pView->SetFolder(m_folder.Path("missing")));
    EXPECT_EQ(pView->GetRowCount(), 0);
    EXPECT_EQ(pView->GetStatusText(), QStringLiteral("Invalid path"));
    pView.reset();
    // Every start of background work was followed by its end.
    const auto messages = pBusy->Messages();
    const auto nStarts
        = std::count_if(messages.begin(), messages.end(), [](const SPostedMessage& m) { return m.wParam == 1; });
    EXPECT_GT(nStarts, 0);
    EXPECT_EQ(static_cast<long>(messages.size()), 2 * nStarts);
}

// Another process creates, renames and deletes files in the shown folder:
// the view follows within a few seconds without reading the folder again. A
// deleted folder empties the view; when it is back it is read afresh, and
// its unchanged files come from the cache.
TEST_F(ThumbViewTest, FollowsTheFolderAndServesRevisitsFromTheCache)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2, QSize(520, 360), true);
    ASSERT_EQ(pView->GetRowCount(), 6);
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(*pView); }));
    CThumbItem* pKept = pView->GetItem(RowNamed(*pView, "c.png"));

    const std::string strDir = m_folder.Path();
    const std::string strScript = "cp '" + strDir + "/a.jpg' '" + strDir + "/new.jpg' && mv '" + strDir + "/b.tif' '"
        + strDir + "/moved.tif' && rm '" + strDir + "/d.dng'";
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QString::fromStdString(strScript) }), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            return RowNamed(*pView, "new.jpg") >= 0 && RowNamed(*pView, "moved.tif") >= 0
                && RowNamed(*pView, "b.tif") < 0 && RowNamed(*pView, "d.dng") < 0;
        },
        5000));
    EXPECT_EQ(pView->GetRowCount(), 6);
    EXPECT_EQ(pView->GetItem(RowNamed(*pView, "c.png")), pKept) << "the folder was not read again";
    ASSERT_TRUE(WaitFor([&] { return pView->GetItem(RowNamed(*pView, "new.jpg"))->HasThumbnail(); }));

    // Another folder and back: the unchanged files are restored from the
    // cache with their pictures before any loader runs.
    CPictureFolder other;
    ASSERT_TRUE(other.WriteMixed());
    ASSERT_TRUE(pView->SetFolder(other.Path()));
    pView->SetThreadCount(0);
    ASSERT_TRUE(pView->SetFolder(strDir));
    ASSERT_TRUE(WaitFor([&] {
        pView->HandOverScan();
        return pView->GetRowCount() == 6;
    }));
    for (const char* pName : { "a.jpg", "c.png", "new.jpg" }) {
        auto* pItem = dynamic_cast<CThumbItemFile*>(pView->GetItem(RowNamed(*pView, pName)));
        ASSERT_NE(pItem, nullptr) << pName;
        EXPECT_TRUE(pItem->HasThumbnail()) << pName;
        EXPECT_EQ(pItem->GetStage(), THUMB_STAGE_DECODED) << pName;
    }

    // The folder goes away and comes back.
    pView->SetThreadCount(2);
    ASSERT_TRUE(pView->SetFolder(strDir));
    ASSERT_TRUE(WaitFor([&] {
        pView->HandOverScan();
        return pView->GetRowCount() == 6;
    }));
    QTest::qWait(300);
    std::ofstream(strDir + "/z.jpg", std::ios::binary) << "x";
    ASSERT_TRUE(WaitFor([&] { return pView->GetRowCount() == 7; })) << "the watcher follows the folder";
    fs::remove_all(strDir);
    ASSERT_TRUE(WaitFor([&] { return pView->GetRowCount() == 0; }));
    EXPECT_EQ(pView->GetStatusText(), QStringLiteral("Invalid path"));
    fs::create_directory(strDir);
    std::ofstream(strDir + "/back.png", std::ios::binary) << "not a picture";
    EXPECT_TRUE(WaitFor(
        [&] {
            pView->HandOverScan();
            return pView->GetRowCount() == 1;
        },
        5000));
}

// The view following its folder: a file replaced the safe way (written
// under another name, then renamed over the old one, from beside or from
// another folder), a rename onto a name on show, and files made while the
// folder is read again (the same mask, another mask): each name has one row,
// which shows the file there now.
TEST_F(ThumbViewTest, EachNameHasOneRowHoweverTheFolderChanges)
{
    using Names_t = std::vector<std::string>;
    ASSERT_TRUE(m_folder.WriteMixed());
    auto pView = OpenView(2, QSize(520, 360), true);
    const QImage bigger = thumbs_ui_test::TestPicture(320, 240, QColor(200, 30, 30), QColor(30, 30, 200));
    auto write = [&](const std::string& strPath) {
        ASSERT_TRUE(bigger.save(QString::fromStdString(strPath), "JPG")) << strPath;
    };
    // Changes the watcher reports meanwhile stay queued: no event is
    // handled, so no timer takes them and no scan is handed over.
    auto letTheWatchQueue = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    const std::string strAll = "*.*";
    const std::string strJpeg = "*.jpg";
    CPictureFolder staging;
    auto replaceFromElsewhere = [&](const CPictureFolder& dir, const std::string& strName) {
        write(staging.Path(strName));
        fs::rename(staging.Path(strName), dir.Path(strName));
    };
    struct SCase {
        const char* pszWhat;
        std::function<void(const CPictureFolder&)> change;
        Names_t names;
    };
    const Names_t three { "shot0.jpg", "shot1.jpg", "shot2.jpg", "zz-end.jpg" };
    const Names_t five { "after.jpg", "before.jpg", "shot0.jpg", "shot1.jpg", "shot2.jpg", "zz-end.jpg" };
    const SCase cases[] = {
        { "four replacements from beside",
            [&](const CPictureFolder& dir) {
                for (const char* pszName : { "shot0.jpg", "shot1.jpg", "shot2.jpg", "shot0.jpg" }) {
                    write(dir.Path(pszName) + ".part");
                    fs::rename(dir.Path(pszName) + ".part", dir.Path(pszName));
                }
            },
            three },
        { "a replacement from another folder",
            [&](const CPictureFolder& dir) { replaceFromElsewhere(dir, "shot0.jpg"); }, three },
        { "a rename onto a name on show",
            [&](const CPictureFolder& dir) {
                write(dir.Path("shot2.jpg"));
                letTheWatchQueue();
                pView->ApplyWatcherChanges();
                fs::rename(dir.Path("shot2.jpg"), dir.Path("shot0.jpg"));
            },
            { "shot0.jpg", "shot1.jpg", "zz-end.jpg" } },
        { "a file made before the folder is read again, one made and one replaced after it",
            [&](const CPictureFolder& dir) {
                write(dir.Path("before.jpg"));
                letTheWatchQueue();
                ASSERT_TRUE(pView->Reload());
                write(dir.Path("after.jpg"));
                replaceFromElsewhere(dir, "shot0.jpg");
                letTheWatchQueue();
                // Before the scan's items are on show.
                pView->ApplyWatcherChanges();
            },
            five },
        { "a file made before a change of the mask, one made and one replaced after it",
            [&](const CPictureFolder& dir) {
                std::ofstream(dir.Path("notes.txt")) << "outside the new mask";
                write(dir.Path("before.jpg"));
                letTheWatchQueue();
                ASSERT_TRUE(pView->SetFolder(dir.Path(), &strJpeg));
                write(dir.Path("after.jpg"));
                replaceFromElsewhere(dir, "shot0.jpg");
                letTheWatchQueue();
                pView->ApplyWatcherChanges();
            },
            five },
    };
    auto names = [&] {
        Names_t result;
        for (int nRow = 0; nRow < pView->GetRowCount(); ++nRow)
            result.push_back(pView->GetItem(nRow)->GetName());
        std::sort(result.begin(), result.end());
        return result;
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CPictureFolder dir;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(thumbs_ui_test::TestPicture(160, 120, Qt::gray, Qt::darkGreen)
                            .save(QString::fromStdString(dir.Path("shot" + std::to_string(i) + ".jpg"))));
        ASSERT_TRUE(pView->SetFolder(dir.Path(), &strAll));
        ASSERT_TRUE(WaitFor([&] {
            pView->HandOverScan();
            return pView->GetRowCount() == 3;
        }));

        c.change(dir);
        // The watcher reports in order: once the view shows the last file
        // made, every change before it was applied.
        write(dir.Path("zz-end.jpg"));
        EXPECT_TRUE(WaitFor([&] {
            pView->ApplyWatcherChanges();
            pView->HandOverScan();
            const Names_t shown = names();
            return !shown.empty() && shown.back() == "zz-end.jpg";
        }));
        EXPECT_EQ(names(), c.names);
        const auto* pItem = dynamic_cast<const CThumbItemFile*>(pView->GetItem(RowNamed(*pView, "shot0.jpg")));
        ASSERT_NE(pItem, nullptr);
        EXPECT_EQ(pItem->GetSize(), fs::file_size(dir.Path("shot0.jpg"))) << "the row shows the file there now";
    }
}

// The folder on show read again keeps the user's place by name: the selected
// rows that are still there, the current one and how far the view is
// scrolled; also when it is read again before the first read's rows are on
// show.
TEST_F(ThumbViewTest, AFolderReadAgainKeepsTheSelectionTheCurrentRowAndTheScroll)
{
    const QImage picture = thumbs_ui_test::TestPicture(16, 12, Qt::darkGreen, Qt::gray);
    auto name = [](int i) { return "img" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg"; };
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(picture.save(QString::fromStdString(m_folder.Path(name(i))), "JPG"));
    auto pView = OpenView(1);
    ASSERT_TRUE(WaitFor([&] {
        pView->HandOverScan();
        return pView->GetRowCount() == 60;
    }));
    auto selectedNames = [&] {
        std::vector<std::string> names;
        for (int nRow : pView->GetSelectedRows())
            names.push_back(pView->GetItem(nRow)->GetName());
        return names;
    };
    auto currentName = [&] {
        const QModelIndex current = pView->currentIndex();
        return current.isValid() ? pView->GetItem(current.row())->GetName() : std::string();
    };
    for (int nReads : { 1, 2 }) {
        SCOPED_TRACE(std::to_string(nReads) + " reads");
        pView->clearSelection();
        for (int i : { 10, 11, 50, 55 })
            pView->selectionModel()->select(
                pView->GetModel()->index(RowNamed(*pView, name(i))), QItemSelectionModel::Select);
        pView->selectionModel()->setCurrentIndex(
            pView->GetModel()->index(RowNamed(*pView, name(55))), QItemSelectionModel::NoUpdate);
        // The rows are laid out once the scroll range holds them.
        ASSERT_TRUE(WaitFor([&] { return pView->verticalScrollBar()->maximum() > 0; }))
            << "the folder is more than a screen";
        pView->verticalScrollBar()->setValue(pView->verticalScrollBar()->maximum());
        const int nScroll = pView->verticalScrollBar()->value();
        fs::remove(m_folder.Path(name(50)));
        for (int i = 0; i < nReads; ++i)
            ASSERT_TRUE(pView->SetFolder(m_folder.Path()));
        EXPECT_EQ(pView->GetRowCount(), 0) << "the rows are made anew";
        ASSERT_TRUE(WaitFor([&] {
            pView->HandOverScan();
            return pView->GetRowCount() == 59;
        }));
        EXPECT_EQ(selectedNames(), (std::vector<std::string> { name(10), name(11), name(55) }));
        EXPECT_EQ(currentName(), name(55));
        EXPECT_EQ(pView->verticalScrollBar()->value(), nScroll);
        ASSERT_TRUE(picture.save(QString::fromStdString(m_folder.Path(name(50))), "JPG"));
        ASSERT_TRUE(pView->SetFolder(m_folder.Path()));
        ASSERT_TRUE(WaitFor([&] {
            pView->HandOverScan();
            return pView->GetRowCount() == 60;
        }));
    }
    // Another folder starts at its top with nothing selected.
    CPictureFolder other;
    ASSERT_TRUE(picture.save(QString::fromStdString(other.Path(name(10))), "JPG"));
    pView->selectionModel()->select(pView->GetModel()->index(RowNamed(*pView, name(10))), QItemSelectionModel::Select);
    ASSERT_GT(pView->verticalScrollBar()->value(), 0);
    ASSERT_TRUE(pView->SetFolder(other.Path()));
    EXPECT_EQ(pView->verticalScrollBar()->value(), 0) << "by the view's own act, before any layout";
    ASSERT_TRUE(WaitFor([&] {
        pView->HandOverScan();
        return pView->GetRowCount() == 1;
    }));
    EXPECT_TRUE(selectedNames().empty());
    // Laid out, one picture needs no scrolling.
    EXPECT_TRUE(WaitFor([&] { return pView->verticalScrollBar()->maximum() == 0; }));
    EXPECT_EQ(pView->verticalScrollBar()->value(), 0);
}

// A folder read again comes in slices in name order and is then put in the
// sort in force: a picture the user clicked on the rows shown during the
// read stays chosen, in sight, through that reorder, instead of the place
// kept from before the read; also when the folder is read once more before
// the first read's end.
TEST_F(ThumbViewTest, APictureClickedWhileTheFolderIsReadAgainStaysChosenAndInSight)
{
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(thumbs_ui_test::TestPicture(16, 12, Qt::darkGreen, Qt::gray).save(&buffer, "JPG"));
    }
    auto name = [](int i) {
        return "img" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".jpg";
    };
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(m_folder.Path(name(i)), std::ios::binary).write(jpeg.constData(), jpeg.size());
    auto pView = OpenView(1);
    pView->SortItems(-1);
    auto readThrough = [&] {
        return WaitFor([&] {
            pView->HandOverScan();
            return pView->GetRowCount() == kFiles && !pView->IsScanRunning();
        });
    };
    ASSERT_TRUE(readThrough());
    ASSERT_EQ(RowNamed(*pView, name(kFiles - 1)), 0) << "names backwards";
    for (int nReadsMore : { 0, 1 }) {
        SCOPED_TRACE(std::to_string(nReadsMore) + " reads more");
        const QModelIndex before = pView->GetModel()->index(RowNamed(*pView, name(150)));
        pView->selectionModel()->setCurrentIndex(before, QItemSelectionModel::ClearAndSelect);

        auto pGate = std::make_shared<CTestGate>();
        const CTestGate::SOpenAtEnd openAtEnd { pGate };
        pView->SetScanSliceHook([pGate] { pGate->Wait(); });
        ASSERT_TRUE(pView->SetFolder(m_folder.Path()));
        ASSERT_TRUE(WaitFor([&] {
            pView->HandOverScan();
            return pView->GetRowCount() == 64;
        })) << "the first slice, held there";
        ASSERT_EQ(RowNamed(*pView, name(3)), 3) << "in name order";
        QTest::mouseClick(
            pView->viewport(), Qt::LeftButton, Qt::NoModifier, pView->visualRect(pView->GetModel()->index(3)).center());
        pGate->Open();
        pView->SetScanSliceHook({});
        for (int i = 0; i < nReadsMore; ++i)
            ASSERT_TRUE(pView->SetFolder(m_folder.Path()));
        ASSERT_TRUE(readThrough());
        const int nRow = RowNamed(*pView, name(3));
        EXPECT_EQ(nRow, kFiles - 1 - 3);
        EXPECT_EQ(pView->GetSelectedRows(), std::vector<int> { nRow });
        EXPECT_EQ(pView->currentIndex().row(), nRow);
        EXPECT_TRUE(pView->viewport()->rect().contains(pView->visualRect(pView->GetModel()->index(nRow))))
            << "the picture clicked is in sight";
    }
}

// A batch of the folder's changes that removes rows before and after the
// user's place, and sorts by other keys, leave the selection, the current
// row and an open rename on their files; each name keeps one row.
TEST_F(ThumbViewTest, ABatchOfRemovalsAndSortsKeepTheSelectionTheCurrentRowAndAnOpenRename)
{
    auto name = [](int i) { return "img" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg"; };
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(thumbs_ui_test::TestPicture(16 + (i * 7) % 40, 12, Qt::darkGreen, Qt::gray)
                        .save(QString::fromStdString(m_folder.Path(name(i))), "JPG"));
    auto pView = OpenView(1);
    ASSERT_TRUE(WaitFor([&] {
        pView->HandOverScan();
        return pView->GetRowCount() == 40;
    }));
    const QModelIndex edited = pView->GetModel()->index(RowNamed(*pView, name(30)));
    pView->setCurrentIndex(edited);
    pView->edit(edited);
    ASSERT_TRUE(pView->IsEditingLabel());
    auto* pEditor = qobject_cast<QLineEdit*>(pView->indexWidget(edited));
    ASSERT_NE(pEditor, nullptr);
    pEditor->setText(QStringLiteral("typed"));
    pView->selectionModel()->select(pView->GetModel()->index(RowNamed(*pView, name(5))), QItemSelectionModel::Select);
    pView->selectionModel()->select(pView->GetModel()->index(RowNamed(*pView, name(20))), QItemSelectionModel::Select);
    pView->selectionModel()->select(pView->GetModel()->index(RowNamed(*pView, name(22))), QItemSelectionModel::Select);
    auto selectedNames = [&] {
        std::vector<std::string> names;
        for (int nRow : pView->GetSelectedRows())
            names.push_back(pView->GetItem(nRow)->GetName());
        std::sort(names.begin(), names.end());
        names.erase(std::remove(names.begin(), names.end(), name(30)), names.end());
        return names;
    };
    std::vector<SWatchAction> actions;
    for (int i : { 0, 1, 2, 3, 4, 6, 7, 8, 9, 21, 22, 23, 24, 25 }) {
        fs::remove(m_folder.Path(name(i)));
        actions.push_back({ name(i), "", WATCH_REMOVED });
    }
    ASSERT_TRUE(thumbs_ui_test::TestPicture(30, 20, Qt::red, Qt::gray)
                    .save(QString::fromStdString(m_folder.Path("new.jpg")), "JPG"));
    actions.push_back({ "new.jpg", "", WATCH_ADDED });
    actions.push_back({ name(5), "", WATCH_MODIFIED });
    for (int nTimes : { 1, 2 }) {
        SCOPED_TRACE(std::to_string(nTimes) + " times");
        pView->ApplyWatchActions(actions);
        EXPECT_EQ(pView->GetRowCount(), 27);
        EXPECT_EQ(selectedNames(), (std::vector<std::string> { name(5), name(20) }));
        ASSERT_TRUE(pView->IsEditingLabel());
        EXPECT_EQ(pView->GetItem(pView->GetEditedIndex().row())->GetName(), name(30));
        EXPECT_EQ(pView->GetItem(pView->currentIndex().row())->GetName(), name(30));
        EXPECT_EQ(pView->GetEditedText(), QStringLiteral("typed"));
    }
    for (int32_t nKey : { 3, -1, 5 }) {
        SCOPED_TRACE("sorted by key " + std::to_string(nKey));
        pView->SortItems(nKey);
        EXPECT_EQ(selectedNames(), (std::vector<std::string> { name(5), name(20) }));
        ASSERT_TRUE(pView->IsEditingLabel());
        EXPECT_EQ(pView->GetItem(pView->GetEditedIndex().row())->GetName(), name(30));
        EXPECT_EQ(pView->GetItem(pView->currentIndex().row())->GetName(), name(30));
        EXPECT_EQ(pView->GetEditedText(), QStringLiteral("typed"));
    }
}

// Double clicks, the hand-over commands and the filter masks.
TEST_F(ThumbViewTest, OpensFoldersAndHandsFilesOn)
{
    ASSERT_TRUE(m_folder.WriteMixed());
    std::ofstream(m_folder.Path("sub") + "/inner.jpg", std::ios::binary) << "x";
    auto pView = OpenView(0);
    QStringList navigated;
    std::vector<QStringList> added;
    std::vector<QStringList> sent;
    QObject::connect(
        pView.get(), &CThumbFileCtrl::NavigateRequested, [&](const QString& s) { navigated.push_back(s); });
    QObject::connect(
        pView.get(), &CThumbFileCtrl::AddToProjectRequested, [&](const QStringList& l) { added.push_back(l); });
    QObject::connect(
        pView.get(), &CThumbFileCtrl::SendToEditorRequested, [&](const QStringList& l) { sent.push_back(l); });

    // Nothing selected: "add to project" takes every file, "send" nothing.
    EXPECT_TRUE(pView->CanAddToProject());
    pView->SendToEditor();
    EXPECT_TRUE(sent.empty());
    pView->AddToProject();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].size(), 5);
    // A selected folder cannot be added.
    pView->selectionModel()->select(pView->GetModel()->index(RowNamed(*pView, "sub")), QItemSelectionModel::Select);
    EXPECT_FALSE(pView->CanAddToProject());
    pView->SendToEditor();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], QStringList { QString::fromStdString(m_folder.Path("sub")) });

    // A double click on a file hands it to the project; on a folder opens it.
    const QPoint file = pView->visualRect(pView->GetModel()->index(RowNamed(*pView, "c.png"))).center();
    QTest::mouseDClick(pView->viewport(), Qt::LeftButton, Qt::NoModifier, file);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1], QStringList { QString::fromStdString(m_folder.Path("c.png")) });
    const QPoint folder = pView->visualRect(pView->GetModel()->index(RowNamed(*pView, "sub"))).center();
    QTest::mouseDClick(pView->viewport(), Qt::LeftButton, Qt::NoModifier, folder);
    EXPECT_EQ(navigated, QStringList { QString::fromStdString(m_folder.Path("sub")) });
    EXPECT_EQ(pView->GetFolder(), m_folder.Path("sub"));
    ASSERT_TRUE(WaitFor([&] {
        pView->HandOverScan();
        return pView->GetRowCount() == 1;
    }));

    // A filter command shows the folder again with its mask.
    ASSERT_TRUE(pView->SetFolder(m_folder.Path()));
    ASSERT_TRUE(pView->SetFilter(32800)); // JPEG files
    EXPECT_EQ(pView->GetMask(), "*.jpg");
    ASSERT_TRUE(WaitFor([&] {
        pView->HandOverScan();
        return pView->GetRowCount() == 2;
    }));
    EXPECT_GE(RowNamed(*pView, "a.jpg"), 0);
    EXPECT_GE(RowNamed(*pView, "e_broken.jpg"), 0);
}
