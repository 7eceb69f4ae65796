// The project view driven as the user does, over a real document that
// processed a small bracket: zoom and fit commands, the stored fit and split,
// the pass's display image reaching the view through the window thread,
// split and the right button, the crop tool and its document commands, the
// white-point pick, and save and clipboard commands that follow the output.
#include "common/ProfileStore.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/views/CAImageView.h"
#include "editor/ui/views/CAImageWnd.h"
#include "image/tests/EffectTestSupport.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QColorSpace>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void SendMouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// Runs the event loop until the condition holds (at most 10 s).

CCmdUI Update(ICommandTarget& target, int32_t nId)
{
    CCmdUI ui(nId);
    EXPECT_TRUE(target.OnUpdateCommand(ui)) << "command " << nId;
    return ui;
}

template <class TParams> std::unique_ptr<TParams> Record(CTask& task)
{
    std::unique_ptr<CTaskParams> p = task.CreateParams();
    task.SnapshotParams(p.get());
    return std::unique_ptr<TParams>(static_cast<TParams*>(p.release()));
}

class ImageView : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        char tmpl[] = "/tmp/vximageviewXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        g_app.nWorkerThreads = 2;
    }
    void TearDown() override
    {
        theApp.pProfile = std::move(m_pSavedProfile);
        fs::remove_all(m_root);
        CAppStateFixture::TearDown();
    }

    std::unique_ptr<CFilesView> MakeView()
    {
        auto pView = std::make_unique<CFilesView>(nullptr);
        pView->resize(320, 240);
        pView->show();
        QApplication::processEvents();
        return pView;
    }

    // Every restart the document is asked for goes into starts (task and
    // code), and no pass starts.
    static void RecordStarts(CVelantrixDoc& doc, std::vector<std::pair<CTask*, int32_t>>& starts)
    {
        doc.m_pfnOnStartProcessing = [&starts](CTask* pTask, int32_t nCode) {
            starts.emplace_back(pTask, nCode);
            return false;
        };
    }

    // A document on a small bracket, bound to the view as the frame binds
    // it, not yet processed.
    void Prepare(CVelantrixDoc& doc, CFilesView& view)
    {
        ASSERT_TRUE(doc.OnNewDocument());
        doc.m_tasks.m_bColorManaged = false;
        doc.EditParams<CTaskParamsMergeHDR>(&doc.m_taskMerge, [](CTaskParamsMergeHDR& p) { p.m_bAlignImages = false; });
        SBracketSpec spec;
        spec.nWidth = 64;
        spec.nHeight = 44;
        const std::vector<fs::path> files = WriteBracket(spec, m_root / "bracket", EBracketFormat::Tiff16);
        ASSERT_EQ(files.size(), 3u);
        doc.SetSourceFiles(files);
        view.AttachDocument(&doc);
        doc.BindPreviewWindows();
        ASSERT_EQ(view.GetTask(), &doc.m_taskWatermark);
    }

    // Prepares, processes and waits until the view shows the result.
    void Process(CVelantrixDoc& doc, CFilesView& view)
    {
        Prepare(doc, view);
        ASSERT_EQ(doc.Process(), TASK_RESULT_DONE) << doc.m_tasks.GetError();
        ASSERT_TRUE(WaitFor([&] { return view.GetImageWnd()->GetImage() != nullptr; }));
    }

    static CAImage* Processed(CVelantrixDoc& doc) { return doc.m_taskWatermark.GetPreviewImage(true, true); }
    static CAImage* Source(CVelantrixDoc& doc) { return doc.m_taskRotate.GetPreviewImage(false, true); }

    fs::path m_root;
    CTestQtApp m_app;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
};

} // namespace

// The zoom commands leave the fitted view for the next step (from the kept
// step here, as the view has no image to fit); "Adjust to window" toggles.
TEST_F(ImageView, ZoomCommandsLeaveFitAndStepAndFitToggles)
{
    auto pView = MakeView();
    CAImageBackgroundWnd* pWnd = pView->GetImageWnd();
    ASSERT_TRUE(pWnd->IsFit());
    ASSERT_EQ(pWnd->GetZoomStep(), 9);

    struct {
        int32_t nCommand;
        int nRepeat;
        bool bFit;
        int nStep;
    } const steps[] = {
        // From fit a zoom command leaves fit for the next step.
        { ID_VIEW_ZOOM_IN, 1, false, 10 },
        { ID_VIEW_ACTUAL_PIXELS, 1, false, 9 },
        { ID_VIEW_ZOOM_IN, 12, false, 18 },
        { ID_VIEW_ZOOM_OUT, 25, false, 0 },
        { ID_VIEW_FIT, 1, true, 0 },
        { ID_VIEW_ZOOM_OUT, 1, false, 0 },
        { ID_VIEW_FIT, 1, true, 0 },
        { ID_VIEW_FIT, 1, false, 0 },
    };
    for (const auto& s : steps) {
        for (int i = 0; i < s.nRepeat; ++i)
            ASSERT_TRUE(pView->OnCommand(s.nCommand));
        EXPECT_EQ(pWnd->IsFit(), s.bFit) << "after command " << s.nCommand;
        EXPECT_EQ(pWnd->GetZoomStep(), s.nStep) << "after command " << s.nCommand;
        EXPECT_EQ(Update(*pView, ID_VIEW_FIT).GetCheck(), s.bFit ? 1 : 0);
        EXPECT_EQ(Update(*pView, ID_VIEW_ACTUAL_PIXELS).GetCheck(), !s.bFit && s.nStep == 9 ? 1 : 0);
    }

    pWnd->SetPan(QPointF(31, -12));
    ASSERT_TRUE(pView->OnCommand(ID_VIEW_CENTER));
    EXPECT_EQ(pWnd->GetPan(), QPointF(0, 0));
}

TEST_F(ImageView, FitAndSplitComeFromTheSettingAndGoBackToIt)
{
    struct {
        int32_t nStored; // -1: nothing stored
        bool bFit, bSplit;
    } const cases[]
        = { { -1, true, false }, { 0, false, false }, { 1, true, false }, { 2, false, true }, { 3, true, true } };
    for (const auto& c : cases) {
        if (c.nStored >= 0)
            theApp.pProfile->WriteProfileInt("Settings", "View155", c.nStored);
        {
            auto pView = MakeView();
            EXPECT_EQ(pView->GetImageWnd()->IsFit(), c.bFit) << "stored " << c.nStored;
            EXPECT_EQ(pView->IsSplit(), c.bSplit) << "stored " << c.nStored;
            // Both change; the view writes them back when it goes.
            pView->GetImageWnd()->SetFit(!c.bFit);
            pView->OnCommand(ID_SOURCE_PREVIEW);
        }
        EXPECT_EQ(theApp.pProfile->GetProfileInt("Settings", "View155", -1), (c.bSplit ? 0 : 2) + (c.bFit ? 0 : 1))
            << "stored " << c.nStored;
    }
}

TEST_F(ImageView, APassShowsTheLastDisplayImageOnlyThroughTheWindowThread)
{
    CVelantrixDoc doc;
    auto pView = MakeView();
    Prepare(doc, *pView);
    ASSERT_EQ(doc.Process(), TASK_RESULT_DONE) << doc.m_tasks.GetError();
    // Posted by the processing thread: nothing shown until the events run.
    EXPECT_EQ(pView->GetImageWnd()->GetImage(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return pView->GetImageWnd()->GetImage() != nullptr; }));
    EXPECT_EQ(pView->GetImageWnd()->GetImage(), Processed(doc));
    EXPECT_FALSE(pView->GetImageWnd()->IsSplit());
}

TEST_F(ImageView, SplitShowsTheSourceBesideAndTheRightButtonShowsItWhileHeld)
{
    CVelantrixDoc doc;
    auto pView = MakeView();
    Process(doc, *pView);
    CAImageBackgroundWnd* pWnd = pView->GetImageWnd();
    const QPoint centre(160, 120);

    // Held right button: the source while it is down, the result after.
    SendMouse(*pWnd, QEvent::MouseButtonPress, centre, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(pWnd->GetImage(), Source(doc));
    EXPECT_FALSE(pView->IsProcessed());
    SendMouse(*pWnd, QEvent::MouseButtonRelease, centre, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(pWnd->GetImage(), Processed(doc));
    EXPECT_TRUE(pView->IsProcessed());

    // Split on: enabled by the document's binding; the crop tool goes.
    const CCmdUI split = Update(*pView, ID_SOURCE_PREVIEW);
    EXPECT_TRUE(split.IsEnabled());
    EXPECT_EQ(split.GetCheck(), 0);
    ASSERT_TRUE(pView->OnCommand(ID_CROP_IMAGE));
    ASSERT_EQ(pWnd->GetTool(), 11);
    ASSERT_TRUE(pView->OnCommand(ID_SOURCE_PREVIEW));
    EXPECT_EQ(pWnd->GetTool(), 1);
    EXPECT_TRUE(pWnd->IsSplit());
    EXPECT_EQ(pWnd->GetImage(), Processed(doc));
    EXPECT_EQ(pWnd->GetSecondImage(), Source(doc));
    EXPECT_EQ(Update(*pView, ID_SOURCE_PREVIEW).GetCheck(), 1);
    EXPECT_FALSE(Update(*pView, ID_CROP_IMAGE).IsEnabled());

    // In split mode the right button changes nothing.
    SendMouse(*pWnd, QEvent::MouseButtonPress, centre, Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(pView->IsProcessed());
    EXPECT_TRUE(pWnd->IsSplit());
    EXPECT_EQ(pWnd->GetSecondImage(), Source(doc));
    SendMouse(*pWnd, QEvent::MouseButtonRelease, centre, Qt::RightButton, Qt::NoButton);
    EXPECT_TRUE(pView->IsProcessed());

    // Split off: the single processed image again.
    ASSERT_TRUE(pView->OnCommand(ID_SOURCE_PREVIEW));
    EXPECT_FALSE(pWnd->IsSplit());
    EXPECT_EQ(pWnd->GetSecondImage(), nullptr);
    EXPECT_EQ(pWnd->GetImage(), Processed(doc));

    // Without the source binding the switch is off.
    pView->SetSourceAvailable(false);
    EXPECT_FALSE(Update(*pView, ID_SOURCE_PREVIEW).IsEnabled());
}

TEST_F(ImageView, CropToolSendsItsCornersToTheDocument)
{
    CVelantrixDoc doc;
    auto pView = MakeView();
    Process(doc, *pView);
    CAImageBackgroundWnd* pWnd = pView->GetImageWnd();
    std::vector<std::pair<CTask*, int32_t>> starts;
    RecordStarts(doc, starts);

    CCmdUI ui = Update(*pView, ID_CROP_IMAGE);
    EXPECT_TRUE(ui.IsEnabled());
    EXPECT_EQ(ui.GetCheck(), 0);
    ASSERT_TRUE(pView->OnCommand(ID_CROP_IMAGE));
    EXPECT_EQ(pWnd->GetTool(), 11);
    EXPECT_EQ(Update(*pView, ID_CROP_IMAGE).GetCheck(), 1);
    // The status pane shows the crop in the rotate input's pixels.
    CCmdUI status(ID_INDICATOR_PROGRESS_TEXT);
    ASSERT_TRUE(pView->OnUpdateCommand(status));
    EXPECT_EQ(status.GetText().value_or("?"), "Crop 0,0 64,44");

    // "Crop": the stored corners go to the document, absolute; the tool stays.
    pWnd->SetCorner(0, SScreenPoint { 8, 6, 64, 44 });
    pWnd->SetCorner(3, SScreenPoint { 56, 40, 64, 44 });
    ASSERT_TRUE(pView->OnCommand(ID_CROP_APPLY));
    const auto pRotate = Record<CTaskParamsRotate>(doc.m_taskRotate);
    EXPECT_TRUE(pRotate->HasCrop());
    const SCropRect rect = GetCropRect(*pRotate, 64, 44);
    EXPECT_EQ(rect.left, 8);
    EXPECT_EQ(rect.top, 6);
    EXPECT_EQ(rect.right, 56);
    EXPECT_EQ(rect.bottom, 40);
    EXPECT_EQ(pWnd->GetCorner(0), SScreenPoint {});
    EXPECT_EQ(pWnd->GetCorner(3), SScreenPoint {});
    EXPECT_EQ(pWnd->GetTool(), 11);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().first, &doc.m_taskRotate);

    // "Reset": the crop goes.
    ASSERT_TRUE(pView->OnCommand(ID_CROP_RESET));
    EXPECT_FALSE(Record<CTaskParamsRotate>(doc.m_taskRotate)->HasCrop());
    EXPECT_EQ(pWnd->GetTool(), 11);

    // Toggled off: tool 1, corners unset.
    pWnd->SetCorner(0, SScreenPoint { 3, 3, 64, 44 });
    ASSERT_TRUE(pView->OnCommand(ID_CROP_IMAGE));
    EXPECT_EQ(pWnd->GetTool(), 1);
    EXPECT_EQ(pWnd->GetCorner(0), SScreenPoint {});
    // With tool 1 the status pane is the document's.
    CCmdUI passOn(ID_INDICATOR_PROGRESS_TEXT);
    EXPECT_FALSE(pView->OnUpdateCommand(passOn));

    // The frame's "show processed" message ends the tool, queued from any
    // thread.
    ASSERT_TRUE(pView->OnCommand(ID_CROP_IMAGE));
    pView->PostMessage(WM_VIEW_SHOW_PROCESSED, 0, 0);
    EXPECT_EQ(pWnd->GetTool(), 11);
    EXPECT_TRUE(WaitFor([&] { return pWnd->GetTool() == 1; }));
}

TEST_F(ImageView, WhitePointPickPreviewsOnMoveAndRestoresOnCancel)
{
    CVelantrixDoc doc;
    auto pView = MakeView();
    Process(doc, *pView);
    CAImageBackgroundWnd* pWnd = pView->GetImageWnd();
    std::vector<std::pair<CTask*, int32_t>> starts;
    RecordStarts(doc, starts);
    const uint8_t before[3] = { 11, 22, 33 };
    doc.EditParams<CTaskParamsWhiteBalance>(
        &doc.m_taskWhiteBalance, [&](CTaskParamsWhiteBalance& p) { std::copy(before, before + 3, p.m_NeutralColor); });
    auto color = [&](int nSlot) {
        const auto p = Record<CTaskParamsWhiteBalance>(doc.m_taskWhiteBalance);
        const uint8_t* c = nSlot == 0 ? p->m_NeutralColor : p->m_HighlightNeutralColor;
        return std::vector<uint8_t>(c, c + 3);
    };
    const std::vector<uint8_t> original(before, before + 3);
    const QPoint centre(160, 120);
    ASSERT_NE(pWnd->ClientToImage(centre, true), QPoint(-1, -1));

    // Moving previews the pick: no undo entry, processing follows.
    ASSERT_TRUE(pView->OnCommand(ID_PICK_WHITE_POINT));
    EXPECT_EQ(pWnd->GetTool(), 40);
    EXPECT_EQ(Update(*pView, ID_PICK_WHITE_POINT).GetCheck(), 1);
    SendMouse(*pWnd, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    EXPECT_NE(color(0), original);
    EXPECT_FALSE(doc.CanUndo());
    // The status pane names the point under the mouse.
    QCursor::setPos(pWnd->mapToGlobal(centre));
    const QPoint imagePoint = pWnd->ClientToImage(centre, true);
    CCmdUI status(ID_INDICATOR_PROGRESS_TEXT);
    ASSERT_TRUE(pView->OnUpdateCommand(status));
    EXPECT_EQ(status.GetText().value_or("?"),
        "Select white point: " + std::to_string(imagePoint.x()) + "," + std::to_string(imagePoint.y()));

    // Cancel (the command again): the earlier colour, a restart from the
    // colour task, tool 1.
    starts.clear();
    ASSERT_TRUE(pView->OnCommand(ID_PICK_WHITE_POINT));
    EXPECT_EQ(color(0), original);
    EXPECT_EQ(pWnd->GetTool(), 1);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back(), std::make_pair(static_cast<CTask*>(&doc.m_taskWhiteBalance), 0));
    EXPECT_FALSE(pView->CancelWhitePointPick());

    // A click picks for good: one undo entry from the earlier colour.
    ASSERT_TRUE(pView->OnCommand(ID_PICK_WHITE_POINT));
    SendMouse(*pWnd, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    SendMouse(*pWnd, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    SendMouse(*pWnd, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    const std::vector<uint8_t> picked = color(0);
    EXPECT_NE(picked, original);
    EXPECT_EQ(pWnd->GetTool(), 1);
    ASSERT_TRUE(doc.CanUndo());
    doc.OnEditUndo();
    EXPECT_EQ(color(0), original);

    // The white balance window's second slot picks the highlights.
    pView->m_toolContext.pfnWhiteBalanceSlot = [] { return 1; };
    const std::vector<uint8_t> highlights = color(1);
    ASSERT_TRUE(pView->OnCommand(ID_PICK_WHITE_POINT));
    EXPECT_EQ(pWnd->GetTool(), 41);
    SendMouse(*pWnd, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    EXPECT_NE(color(1), highlights);
    EXPECT_EQ(color(0), original);
    // Another tool ends the pick the same way.
    ASSERT_TRUE(pView->OnCommand(ID_SELECT_RGB_POINT));
    EXPECT_EQ(color(1), highlights);
    EXPECT_EQ(pWnd->GetTool(), 12);
    uint8_t rgb[3] = {};
    CAImage* pInput = doc.m_taskRotate.GetInputImage();
    ASSERT_NE(pInput, nullptr);
    pInput->GetPixelRGB8(rgb, static_cast<uint32_t>(imagePoint.x()), static_cast<uint32_t>(imagePoint.y()));
    CCmdUI rgbStatus(ID_INDICATOR_PROGRESS_TEXT);
    ASSERT_TRUE(pView->OnUpdateCommand(rgbStatus));
    EXPECT_EQ(rgbStatus.GetText().value_or("?"),
        "Select point " + std::to_string(imagePoint.x()) + "," + std::to_string(imagePoint.y()) + "  RGB("
            + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + ")");
    ASSERT_TRUE(pView->OnCommand(ID_SELECT_RGB_POINT));
    EXPECT_EQ(pWnd->GetTool(), 1);
}

TEST_F(ImageView, SaveAndClipboardFollowTheOutputAndCarryTheProfile)
{
    CVelantrixDoc doc;
    auto pView = MakeView();
    Prepare(doc, *pView);
    for (int32_t nId : { ID_SAVE_IMAGE, ID_SAVE_IMAGE_AS, ID_COPY_TO_CLIPBOARD })
        EXPECT_FALSE(Update(*pView, nId).IsEnabled()) << "before the pass: " << nId;
    ASSERT_EQ(doc.Process(), TASK_RESULT_DONE) << doc.m_tasks.GetError();
    for (int32_t nId : { ID_SAVE_IMAGE, ID_SAVE_IMAGE_AS, ID_COPY_TO_CLIPBOARD })
        EXPECT_TRUE(Update(*pView, nId).IsEnabled()) << "after the pass: " << nId;

    QApplication::clipboard()->clear();
    EXPECT_FALSE(Update(*pView, ID_CLEAR_CLIPBOARD).IsEnabled());
    CAImage* pFirst = doc.m_tasks.GetHead()->GetOutputImage();
    ASSERT_NE(pFirst, nullptr);
    ASSERT_TRUE(pFirst->m_profile.LoadFromResource(351));
    const QByteArray adobe(reinterpret_cast<const char*>(pFirst->m_profile.GetData()),
        static_cast<qsizetype>(pFirst->m_profile.GetSize()));
    ASSERT_TRUE(pView->OnCommand(ID_COPY_TO_CLIPBOARD));

    const QMimeData* pData = QApplication::clipboard()->mimeData();
    ASSERT_NE(pData, nullptr);
    EXPECT_TRUE(pData->hasFormat("image/png"));
    EXPECT_TRUE(pData->hasFormat("image/bmp"));
    EXPECT_TRUE(Update(*pView, ID_CLEAR_CLIPBOARD).IsEnabled());
    const QImage pasted = QImage::fromData(pData->data("image/png"), "PNG");
    ASSERT_FALSE(pasted.isNull());
    EXPECT_EQ(pasted.colorSpace().iccProfile(), adobe);
    std::unique_ptr<CAImageRGB16> pResult = doc.GetResultImage();
    ASSERT_NE(pResult, nullptr);
    ASSERT_EQ(pasted.width(), static_cast<int>(pResult->GetWidth(true)));
    ASSERT_EQ(pasted.height(), static_cast<int>(pResult->GetHeight(true)));
    for (int y = 0; y < pasted.height(); y += 7)
        for (int x = 0; x < pasted.width(); x += 5) {
            uint8_t rgb[3];
            pResult->GetPixelRGB8(rgb, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            const QRgb c = pasted.pixel(x, y);
            ASSERT_EQ(qRed(c), rgb[0]) << x << "," << y;
            ASSERT_EQ(qGreen(c), rgb[1]) << x << "," << y;
            ASSERT_EQ(qBlue(c), rgb[2]) << x << "," << y;
        }

    ASSERT_TRUE(pView->OnCommand(ID_CLEAR_CLIPBOARD));
    EXPECT_FALSE(Update(*pView, ID_CLEAR_CLIPBOARD).IsEnabled());
}

TEST_F(ImageView, AViewClosedDuringAPassIsNotPostedToAfterwards)
{
    for (int nRound = 0; nRound < 3; ++nRound) {
        CVelantrixDoc doc;
        auto pView = MakeView();
        Prepare(doc, *pView);
        ASSERT_NE(doc.StartProcessing(nullptr, 0), nullptr);
        pView.reset();
        EXPECT_EQ(doc.m_taskWatermark.m_pView, nullptr);
        EXPECT_TRUE(doc.GetViews().empty());
        // A new pass posts nowhere; the event loop has nothing for a view.
        doc.Process();
        QApplication::processEvents();
    }
}
