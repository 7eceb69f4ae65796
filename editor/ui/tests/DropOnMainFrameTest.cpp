// Files dropped on the main window, delivered to its native window as the
// window system delivers them (enter, move, drop), so that the window routes
// them to the widget under the point: over the empty window, over the image
// view of an open project and over its image strip.
#include "common/ProfileStore.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/views/MainFrameDrop.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/panel/TaskPanelRows.h"
#include "editor/ui/tests/DocLoadPaths.h"
#include "editor/ui/views/CAImageView.h"
#include "editor/ui/views/CThumbEditorProject.h"
#include "image/core/AppServices.h"
#include "image/tests/BmpGifTestFiles.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/ThumbFileOps.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Boxes answered with one button, their texts and types kept.
struct SAnsweredBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        texts.push_back(strText);
        types.push_back(nType);
        return nAnswer;
    }
    int32_t nAnswer = IDNO;
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
};

// What the pointer showed over the point before the drop, and how the drop
// was answered.
struct SDragAnswer {
    bool bShownTaken = false;
    Qt::DropAction action = Qt::IgnoreAction;
    bool bDropTaken = false;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// How a drag ends: dropped, or still over the window (LeaveWindow ends it).
enum class EDragEnd { Drop, Stay };

constexpr Qt::DropActions kFileManagerActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// Brings the data over the point of the top-level window (its coordinates)
// and lets it go there, as the window system does: enter and move go to the
// native window, the action the enter accepted carried into the move; then
// the drop, or the end asked for.
SDragAnswer DragOnWindow(QWidget& window, QPoint point, const QMimeData& data, EDragEnd end = EDragEnd::Drop)
{
    QWindow* pWindow = window.windowHandle();
    SDragAnswer answer;
    if (pWindow == nullptr) {
        ADD_FAILURE() << "the window has no native window";
        return answer;
    }
    QDragEnterEvent enter(point, kFileManagerActions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pWindow, &enter);
    QDragMoveEvent move(point, kFileManagerActions, &data, Qt::LeftButton, Qt::NoModifier);
    if (enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction) {
        move.setDropAction(enter.dropAction());
        move.accept();
    }
    QCoreApplication::sendEvent(pWindow, &move);
    answer.bShownTaken = move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
    answer.action = answer.bShownTaken ? move.dropAction() : Qt::IgnoreAction;
    if (end != EDragEnd::Drop)
        return answer;
    QDropEvent drop(point, kFileManagerActions, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pWindow, &drop);
    answer.bDropTaken = drop.isAccepted();
    answer.dropAction = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    return answer;
}

// The drag over the window goes out of it.
void LeaveWindow(QWidget& window)
{
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window.windowHandle(), &leave);
}

// The point of the widget's middle in its top-level window.
QPoint MiddleOf(const QWidget& widget)
{
    return widget.mapTo(widget.window(), widget.rect().center());
}

class DropOnMainFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxdropXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        theApp.settings.bResetUI = false;
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
        SBracketSpec spec;
        spec.nWidth = 120;
        spec.nHeight = 80;
        m_bracket = Strings(WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8));
        spec.nSeed = 2;
        m_next = Strings(WriteBracket(spec, m_root / "next", EBracketFormat::Jpeg8));
        ASSERT_EQ(m_bracket.size(), 3u);
        ASSERT_EQ(m_next.size(), 3u);
    }

    void TearDown() override
    {
        QToolTip::hideText();
        theApp.recentFiles.Load(nullptr);
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.pProfile = std::move(m_pSavedProfile);
        g_app.pMessageBoxes = m_pSavedBoxes;
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    static std::vector<std::string> Strings(const std::vector<fs::path>& paths)
    {
        return std::vector<std::string>(paths.begin(), paths.end());
    }

    std::unique_ptr<CMainFrame> MakeFrame()
    {
        auto pFrame = std::make_unique<CMainFrame>();
        EXPECT_TRUE(pFrame->Create());
        pFrame->showNormal();
        pFrame->setGeometry(40, 40, 1100, 760);
        pFrame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pFrame.get(), kEventWaitMs));
        return pFrame;
    }

    // Runs the window thread until the project's pass has ended.
    static bool WaitForPass(CMainFrame& frame, CVelantrixDoc& doc)
    {
        return QTest::qWaitFor(
            [&] { return frame.GetBusyCounter().GetCount() == 0 && doc.HasTaskOutput(-1); }, kEventWaitMs);
    }

    // The open project's image view, or null (with the reason).
    static CAImageView* ImageViewOf(CMainFrame& frame)
    {
        CEditorFrame* pFrame = frame.GetActiveFrame();
        CAImageView* pView = pFrame != nullptr ? pFrame->GetActiveView() : nullptr;
        if (pView == nullptr || !pView->isVisible())
            ADD_FAILURE() << "no image view shown";
        return pView;
    }

    // The texts of the boxes shown since the last look.
    std::vector<std::string> TakeBoxes()
    {
        std::vector<std::string> texts;
        texts.swap(m_boxes.texts);
        m_boxes.types.clear();
        return texts;
    }

    CTestQtApp m_qt;
    fs::path m_root;
    std::vector<std::string> m_bracket;
    std::vector<std::string> m_next;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    SAnsweredBoxes m_boxes;
    IMessageBoxes* m_pSavedBoxes = nullptr;
};

} // namespace

TEST_F(DropOnMainFrame, ABracketDroppedOnTheEmptyWindowOpensAsOneProjectOfAllItsImages)
{
    auto pFrame = MakeFrame();
    ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), nullptr);
    const auto pData = MakeFileListData(m_bracket);
    const SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pData);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_EQ(answer.action, Qt::CopyAction) << "the files are read, never moved away";
    EXPECT_TRUE(answer.bDropTaken);
    EXPECT_EQ(answer.dropAction, Qt::CopyAction);

    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc& doc = *pFrame->GetDocTemplate().GetDocument();
    EXPECT_EQ(LoadPaths(doc), m_bracket);
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2) << "one project: its editing and presets frames";
    EXPECT_EQ(doc.GetPathName(), "");
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_TRUE(theApp.cmdInfo.imagePaths.empty());
    ASSERT_TRUE(WaitForPass(*pFrame, doc));
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("drop-bracket-on-empty-window.png")));
}

// The save question comes after the drop has ended; Cancel keeps the
// project, its images and its changes; "No" lets the dropped images replace
// it as one project. Over the image view, then over the processing pane.
TEST_F(DropOnMainFrame, ImagesDroppedOnAModifiedProjectReplaceItOnlyPastTheSaveQuestion)
{
    auto pFrame = MakeFrame();
    for (const std::string& strPath : m_bracket)
        theApp.cmdInfo.imagePaths.push_back(strPath);
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front(), true);
    ASSERT_NE(pDoc, nullptr);
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
    ASSERT_TRUE(pDoc->IsModified());
    CAImageView* pView = ImageViewOf(*pFrame);
    ASSERT_NE(pView, nullptr);
    const std::vector<std::string> dropped = { m_next[2], m_next[0] };
    const auto pData = MakeFileListData(dropped);

    m_boxes.nAnswer = IDCANCEL;
    SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pView), *pData);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_TRUE(answer.bDropTaken);
    EXPECT_TRUE(m_boxes.texts.empty()) << "nothing is asked while the drop goes on";
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
    QTest::qWait(50);
    const std::string strQuestion = "Save changes to " + pDoc->GetTitle() + "?";
    EXPECT_EQ(TakeBoxes(), std::vector<std::string> { strQuestion });
    ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc);
    EXPECT_EQ(LoadPaths(*pDoc), m_bracket);
    EXPECT_TRUE(pDoc->IsModified());
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);

    // Over a number of the processing pane this time.
    CSignedMaskEdit* pNumber = nullptr;
    for (CSignedMaskEdit* pEdit : pFrame->findChildren<CSignedMaskEdit*>())
        if (pNumber == nullptr && pEdit->isVisible())
            pNumber = pEdit;
    ASSERT_NE(pNumber, nullptr);
    m_boxes.nAnswer = IDNO;
    answer = DragOnWindow(*pFrame, MiddleOf(*pNumber), *pData);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] {
        CVelantrixDoc* pOpen = pFrame->GetDocTemplate().GetDocument();
        return pOpen != nullptr && LoadPaths(*pOpen) == dropped;
    }));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string> { strQuestion });
    EXPECT_EQ(pFrame->GetTabWorkspace()->count(), 2);
    ASSERT_TRUE(WaitForPass(*pFrame, *pFrame->GetDocTemplate().GetDocument()));
}

// Over the empty window and over the image view: the pointer refuses and
// says why; a drop that comes all the same shows the reason and changes
// nothing (no save question either).
TEST_F(DropOnMainFrame, ADropWithNothingToOpenSaysWhyAndChangesNothing)
{
    fs::create_directories(m_root / "folder");
    const std::string strNotes = (m_root / "notes.txt").string();
    std::ofstream(strNotes) << "exposures\n";
    const std::string strA = (m_root / "a.vxh").string();
    const std::string strB = (m_root / "b.vxh").string();
    std::ofstream(strA) << "a";
    std::ofstream(strB) << "b";
    const struct {
        const char* pszCase;
        std::vector<std::string> dropped;
        const char* pszText;
    } cases[] = {
        { "folders only", { (m_root / "folder").string(), (m_root / "shots").string() }, CMainFrameDrop::kOnlyFolders },
        { "a file the editor cannot read", { strNotes, (m_root / "folder").string() }, CMainFrameDrop::kNothingToOpen },
        { "two projects", { strA, strB }, CMainFrameDrop::kSeveralProjects },
    };

    auto pFrame = MakeFrame();
    const bool bScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    for (bool bOpen : { false, true }) {
        CVelantrixDoc* pDoc = nullptr;
        QPoint point = MiddleOf(*pFrame->GetTabWorkspace());
        if (bOpen) {
            theApp.cmdInfo.imagePaths = m_bracket;
            pDoc = pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front(), true);
            ASSERT_NE(pDoc, nullptr);
            ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
            CAImageView* pView = ImageViewOf(*pFrame);
            ASSERT_NE(pView, nullptr);
            point = MiddleOf(*pView);
            TakeBoxes();
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.pszCase) + (bOpen ? " over the image view" : " over the empty window"));
            const auto pData = MakeFileListData(c.dropped);
            const SDragAnswer shown = DragOnWindow(*pFrame, point, *pData, EDragEnd::Stay);
            EXPECT_FALSE(shown.bShownTaken);
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text().toStdString(), c.pszText) << "beside the pointer";
            if (bScreen && bOpen && std::strcmp(c.pszText, CMainFrameDrop::kNothingToOpen) == 0) {
                // The screen, pointer text and all, while the drag waits
                // over the view.
                QTest::qWait(100);
                const QRect area = pFrame->frameGeometry().adjusted(0, 0, 0, 80);
                pFrame->screen()
                    ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(QString::fromStdString(ScreenshotPath("drop-refused-over-image-view.png")));
            }
            LeaveWindow(*pFrame);
            EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, 5000)) << "the text goes with the drag";

            const SDragAnswer answer = DragOnWindow(*pFrame, point, *pData);
            EXPECT_FALSE(answer.bShownTaken);
            EXPECT_FALSE(answer.bDropTaken);
            ASSERT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
            QTest::qWait(50);
            ASSERT_EQ(m_boxes.types.size(), 1u);
            EXPECT_EQ(m_boxes.types[0] & MB_ICONINFORMATION, static_cast<uint32_t>(MB_ICONINFORMATION));
            EXPECT_EQ(TakeBoxes(), std::vector<std::string> { c.pszText });
            EXPECT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc);
            EXPECT_EQ(pFrame->GetTabWorkspace()->count(), bOpen ? 2 : 0);
            if (pDoc != nullptr) {
                EXPECT_EQ(LoadPaths(*pDoc), m_bracket);
                EXPECT_TRUE(pDoc->IsModified());
            }
        }
    }
}

// A project file dropped alone opens; images dropped on the strip of the
// project it shows are added to that project.
TEST_F(DropOnMainFrame, ADroppedProjectFileOpensAndTheStripKeepsAddingToItsProject)
{
    const fs::path project = m_root / "trip.vxh";
    {
        CVelantrixDoc doc;
        doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
        ASSERT_TRUE(doc.OnNewDocument());
        doc.SetSourceFiles({ m_bracket[0], m_bracket[1] });
        ASSERT_TRUE(doc.OnSaveDocument(project));
    }
    auto pFrame = MakeFrame();
    const auto pProject = MakeFileListData({ project.string() });
    SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pProject);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc* pDoc = pFrame->GetDocTemplate().GetDocument();
    EXPECT_EQ(pDoc->GetPathName(), project.string());
    EXPECT_EQ(LoadPaths(*pDoc), (std::vector<std::string> { m_bracket[0], m_bracket[1] }));
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));

    auto* pFiles = dynamic_cast<CFilesFrame*>(pFrame->GetActiveFrame());
    ASSERT_NE(pFiles, nullptr);
    ASSERT_NE(pFiles->m_pStrip, nullptr);
    ASSERT_TRUE(pFiles->m_pStrip->viewport()->isVisible());
    const auto pImage = MakeFileListData({ m_next[1] });
    answer = DragOnWindow(*pFrame, MiddleOf(*pFiles->m_pStrip->viewport()), *pImage);
    EXPECT_TRUE(answer.bDropTaken);
    QTest::qWait(50);
    ASSERT_EQ(pFrame->GetDocTemplate().GetDocument(), pDoc) << "the strip's project stays";
    EXPECT_EQ(pDoc->GetPathName(), project.string());
    const std::vector<std::string> paths = LoadPaths(*pDoc);
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_NE(std::find(paths.begin(), paths.end(), m_next[1]), paths.end());
    EXPECT_TRUE(TakeBoxes().empty());
    ASSERT_TRUE(WaitForPass(*pFrame, *pDoc));
}

// A BMP dropped on the empty window and a GIF chosen in Open Images open and
// load like any picture: each decoded image holds the pixels an independent
// reader (Qt's) finds in the file, and no error is shown.
TEST_F(DropOnMainFrame, BmpAndGifOpenByADropAndByOpenImages)
{
    constexpr uint32_t kWidth = 161;
    constexpr uint32_t kHeight = 97;
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 256; ++i)
        palette.push_back(i << 16 | (255 - i) << 8 | std::min(255u, (i > 128 ? i - 128 : 128 - i) * 2));
    auto index = [](uint32_t x, uint32_t y) { return (x * 255 / (kWidth - 1) + y / 20 * 40) % 256; };
    bmpgif_test::SBmpSpec bmp;
    bmp.nBits = 8;
    bmp.nWidth = kWidth;
    bmp.nHeight = kHeight;
    bmp.palette = palette;
    const fs::path bmpPath = m_root / "dropped picture.bmp";
    auto writeFile = [](const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    writeFile(bmpPath, bmpgif_test::EncodeBmp(bmp, index));
    bmpgif_test::SGifSpec gif;
    gif.nWidth = gif.nScreenWidth = kWidth;
    gif.nHeight = gif.nScreenHeight = kHeight;
    gif.bInterlaced = true;
    gif.palette = palette;
    const fs::path gifPath = m_root / "chosen picture.GIF";
    writeFile(gifPath, bmpgif_test::EncodeGif(gif, [&](uint32_t x, uint32_t y) {
        return static_cast<uint8_t>(index(kWidth - 1 - x, y));
    }));

    // The loaded source image against Qt's reading of the file.
    auto expectLoaded = [](CVelantrixDoc& doc, const fs::path& path) {
        const QImage want = QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(want.isNull());
        CAImage* pImage = doc.m_taskLoad.GetSingleImage();
        ASSERT_NE(pImage, nullptr);
        ASSERT_EQ(pImage->m_nWidth, uint32_t(want.width()));
        ASSERT_EQ(pImage->m_nHeight, uint32_t(want.height()));
        int nWrong = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                uint8_t rgb[3];
                pImage->GetPixelRGB8(rgb, uint32_t(x), uint32_t(y));
                const uint8_t* pWant = want.constScanLine(y) + 3 * x;
                if (!std::equal(rgb, rgb + 3, pWant) && ++nWrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
    };

    auto pFrame = MakeFrame();
    const auto pData = MakeFileListData({ bmpPath.string() });
    const SDragAnswer answer = DragOnWindow(*pFrame, MiddleOf(*pFrame->GetTabWorkspace()), *pData);
    EXPECT_TRUE(answer.bShownTaken);
    EXPECT_TRUE(answer.bDropTaken);
    ASSERT_TRUE(WaitFor([&] { return pFrame->GetDocTemplate().GetDocument() != nullptr; }));
    CVelantrixDoc& doc = *pFrame->GetDocTemplate().GetDocument();
    EXPECT_EQ(LoadPaths(doc), std::vector<std::string> { bmpPath.string() });
    ASSERT_TRUE(WaitForPass(*pFrame, doc)) << "the pass ends with an output";
    expectLoaded(doc, bmpPath);

    SetFilePromptHandler([&](const SFilePrompt& prompt, std::vector<fs::path>& paths) {
        const auto& patterns = prompt.filters.at(0).patterns;
        EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*.gif"), patterns.end());
        paths = { gifPath };
        return true;
    });
    EXPECT_EQ(doc.BrowseOpenImages(), 1);
    SetFilePromptHandler({});
    EXPECT_EQ(LoadPaths(doc), std::vector<std::string> { gifPath.string() });
    ASSERT_TRUE(WaitForPass(*pFrame, doc));
    expectLoaded(doc, gifPath);
    EXPECT_TRUE(TakeBoxes().empty());
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        pFrame->grab().save(QString::fromStdString(ScreenshotPath("gif-opened-through-open-images.png")));
}
