// The image windows driven as the user does: the background picture, fit and
// 100 %, pan by dragging, the wheel zooming around the cursor, split against
// the source, the right and left button signals, crop edges dragged and
// applied to a real document by a double click, and the navigator.
#include "common/ui/ScreenProfile.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/views/CAImageWnd.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The colour of pixel (x, y) of the test pictures: every pixel of a
// 4096 x 4096 picture has its own.
QRgb PatternColor(uint32_t x, uint32_t y)
{
    return qRgb(static_cast<int>(x & 0xFF), static_cast<int>(y & 0xFF),
        static_cast<int>(((x >> 8) & 0xF) | (((y >> 8) & 0xF) << 4)));
}

std::unique_ptr<CAImageRGB8> MakePicture(uint32_t w, uint32_t h, QRgb (*pfnColor)(uint32_t, uint32_t) = PatternColor)
{
    auto pImage = std::make_unique<CAImageRGB8>();
    EXPECT_TRUE(pImage->Allocate(w, h));
    std::vector<uint8_t> row(size_t { w } * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const QRgb c = pfnColor(x, y);
            row[size_t { x } * 3] = static_cast<uint8_t>(qRed(c));
            row[size_t { x } * 3 + 1] = static_cast<uint8_t>(qGreen(c));
            row[size_t { x } * 3 + 2] = static_cast<uint8_t>(qBlue(c));
        }
        pImage->PutRowRGB8(row.data(), 0, y, w);
    }
    return pImage;
}

void SendMouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

void Drag(QWidget& w, QPoint from, QPoint to)
{
    SendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void DoubleClick(QWidget& w, QPoint pos)
{
    SendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    SendMouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void Wheel(QWidget& w, QPoint pos, int nDelta)
{
    QWheelEvent event(QPointF(pos), QPointF(w.mapToGlobal(pos)), QPoint(), QPoint(0, nDelta), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

QImage Grab(QWidget& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class ImageWndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_wnd.resize(400, 300);
        m_wnd.SetDisplayOptions(true, 0x00402010);
    }

    CTestQtApp m_app;
    CAImageBackgroundWnd m_wnd;
};

} // namespace

TEST_F(ImageWndTest, WithoutAnImageTheBackgroundPictureIsShown)
{
    ASSERT_TRUE(m_wnd.IsCreated());
    m_wnd.resize(800, 600);
    const QImage shot = Grab(m_wnd);
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 0, 0));
    // The picture is centred at its own size and is not black there.
    const QRgb centre = shot.pixel(400, 300);
    EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 60);

    // An empty image shows the picture too.
    CAImageRGB8 empty;
    m_wnd.SetImage(&empty, nullptr, false);
    EXPECT_EQ(Grab(m_wnd).pixel(400, 300), centre);
    EXPECT_EQ(m_wnd.ClientToImage(QPoint(400, 300), false), QPoint(-1, -1));
}

TEST_F(ImageWndTest, FitActualPixelsAndPanByDragging)
{
    auto pImage = MakePicture(1600, 1200);
    m_wnd.SetImage(pImage.get(), nullptr, false);
    ASSERT_TRUE(m_wnd.IsFit());
    EXPECT_FLOAT_EQ(m_wnd.GetZoom(), 0.25f);
    QImage shot = Grab(m_wnd);
    // Fitted: the whole picture, nothing of the background colour inside.
    EXPECT_EQ(m_wnd.GetVisibleRect(), QRect(0, 0, 1600, 1200));
    EXPECT_NE(shot.pixel(2, 2), qRgb(0x10, 0x20, 0x40));
    EXPECT_NE(shot.pixel(397, 297), qRgb(0x10, 0x20, 0x40));

    // A drag at fit moves nothing.
    Drag(m_wnd, QPoint(200, 150), QPoint(100, 100));
    EXPECT_EQ(m_wnd.GetPan(), QPointF(0, 0));

    // 100 %: window pixel (200, 150) shows the picture's centre, exactly.
    m_wnd.SetFit(false);
    m_wnd.SetZoomStep(kZoomStepActual);
    ASSERT_TRUE(m_wnd.IsPixelExact());
    shot = Grab(m_wnd);
    EXPECT_EQ(shot.pixel(200, 150), PatternColor(800, 600));
    EXPECT_EQ(shot.pixel(0, 0), PatternColor(600, 450));
    EXPECT_EQ(m_wnd.GetVisibleRect(), QRect(600, 450, 400, 300));

    // The picture follows the mouse.
    Drag(m_wnd, QPoint(200, 150), QPoint(150, 110));
    EXPECT_EQ(m_wnd.GetPan(), QPointF(50, 40));
    shot = Grab(m_wnd);
    EXPECT_EQ(shot.pixel(150, 110), PatternColor(800, 600));
    EXPECT_EQ(m_wnd.ClientToImage(QPoint(150, 110), true), QPoint(800, 600));

    // A double click toggles fit.
    DoubleClick(m_wnd, QPoint(10, 10));
    EXPECT_TRUE(m_wnd.IsFit());
    DoubleClick(m_wnd, QPoint(10, 10));
    EXPECT_FALSE(m_wnd.IsFit());
}

TEST_F(ImageWndTest, WheelZoomsAroundTheCursor)
{
    auto pImage = MakePicture(1600, 1200);
    m_wnd.SetImage(pImage.get(), nullptr, false);
    const QPoint mouse(300, 80);
    const QPoint under = m_wnd.ClientToImage(mouse, true);
    for (int nDelta : { 120, 120, 120, -120, -120, -120, -120, -120 }) {
        const int nStep = m_wnd.GetZoomStep();
        Wheel(m_wnd, mouse, nDelta);
        EXPECT_FALSE(m_wnd.IsFit());
        EXPECT_EQ(m_wnd.GetZoomStep(), nStep + (nDelta > 0 ? 1 : -1));
        const QPoint now = m_wnd.ClientToImage(mouse, true);
        EXPECT_NEAR(now.x(), under.x(), 1) << m_wnd.GetZoomStep();
        EXPECT_NEAR(now.y(), under.y(), 1) << m_wnd.GetZoomStep();
    }
    // What is painted agrees with the mapping.
    m_wnd.SetZoomStep(12);
    m_wnd.SetPan(QPointF(0, 0));
    Wheel(m_wnd, mouse, -120);
    ASSERT_TRUE(m_wnd.IsPixelExact());
    const QPoint pixel = m_wnd.ClientToImage(mouse, true);
    EXPECT_EQ(Grab(m_wnd).pixel(mouse), PatternColor(pixel.x(), pixel.y()));
}

TEST_F(ImageWndTest, SplitShowsTheSourceLeftAndTheResultRight)
{
    auto pImage = MakePicture(200, 300);
    auto pSource = MakePicture(200, 300, [](uint32_t, uint32_t) { return qRgb(0, 200, 0); });
    m_wnd.resize(401, 300);
    m_wnd.SetFit(false);
    m_wnd.SetZoomStep(kZoomStepActual);
    m_wnd.SetImage(pImage.get(), pSource.get(), true);
    ASSERT_TRUE(m_wnd.IsSplit());
    const QImage shot = Grab(m_wnd);
    // Halves of 201 columns, each centred on the picture; the red divider
    // covers columns 201 and 202.
    EXPECT_EQ(shot.pixel(100, 150), qRgb(0, 200, 0));
    EXPECT_EQ(shot.pixel(200, 150), qRgb(0x10, 0x20, 0x40)); // right of the source
    EXPECT_EQ(shot.pixel(201, 150), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(202, 150), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(201 + 100, 150), PatternColor(100, 150));
    EXPECT_EQ(m_wnd.ClientToImage(QPoint(301, 150), true), QPoint(100, 150));
    EXPECT_EQ(m_wnd.ClientToImage(QPoint(100, 150), true), QPoint(100, 150));

    // Split off: the second image is dropped.
    m_wnd.SetImage(pImage.get(), pSource.get(), false);
    EXPECT_EQ(m_wnd.GetSecondImage(), nullptr);
}

TEST_F(ImageWndTest, ButtonsReachTheView)
{
    auto pImage = MakePicture(100, 100);
    m_wnd.SetImage(pImage.get(), nullptr, false);
    QSignalSpy preview(&m_wnd, &CAImageWnd::previewUpdated);
    QSignalSpy left(&m_wnd, &CAImageWnd::leftButtonUp);
    SendMouse(m_wnd, QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton, Qt::RightButton);
    SendMouse(m_wnd, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::RightButton, Qt::NoButton);
    // A release without a press in this window says nothing.
    SendMouse(m_wnd, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::RightButton, Qt::NoButton);
    ASSERT_EQ(preview.count(), 2);
    EXPECT_EQ(preview.at(0).at(0).toInt(), 2);
    EXPECT_EQ(preview.at(1).at(0).toInt(), 3);

    // A left press after a right press drops the right one.
    SendMouse(m_wnd, QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton, Qt::RightButton);
    SendMouse(m_wnd, QEvent::MouseButtonPress, QPoint(60, 70), Qt::LeftButton, Qt::LeftButton | Qt::RightButton);
    SendMouse(m_wnd, QEvent::MouseButtonRelease, QPoint(60, 70), Qt::LeftButton, Qt::RightButton);
    SendMouse(m_wnd, QEvent::MouseButtonRelease, QPoint(60, 70), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(preview.count(), 3);
    ASSERT_EQ(left.count(), 1);
    EXPECT_EQ(left.at(0).at(0).toPoint(), QPoint(60, 70));

    // The white-point tool reports the pixel under the moving mouse.
    std::vector<std::pair<QPoint, int>> picks;
    m_wnd.m_pfnPickWhitePoint = [&](QPoint pt, int nSlot) { picks.emplace_back(pt, nSlot); };
    m_wnd.SetTool(IMAGE_TOOL_WHITE_POINT1);
    const QPoint inside = m_wnd.ImageToClient(QPoint(20, 30));
    SendMouse(m_wnd, QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].first, QPoint(20, 30));
    EXPECT_EQ(picks[0].second, 1);
}

namespace {

// A project document whose rotate task turns a 40 x 30 input by nAngle; no
// pass runs.
class CropDocument {
public:
    explicit CropDocument(int32_t nAngle)
    {
        EXPECT_TRUE(m_doc.BuildTaskList());
        m_doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
        CTaskParamsMergeHDR merge;
        m_doc.m_taskMerge.SnapshotParams(&merge);
        merge.m_nHdrMode = 2;
        m_doc.m_taskMerge.SetParams(merge);
        EXPECT_TRUE(m_doc.m_taskFusion.m_pOutput->Allocate(40, 30));
        CTaskParamsRotate rotate;
        m_doc.m_taskRotate.SnapshotParams(&rotate);
        rotate.m_nAngle = nAngle;
        m_doc.m_taskRotate.SetParams(rotate);
    }
    SCropRect Crop()
    {
        CTaskParamsRotate rotate;
        m_doc.m_taskRotate.SnapshotParams(&rotate);
        const auto [w, h] = m_doc.m_taskRotate.GetOutputSize();
        return GetCropRect(rotate, w, h);
    }

    CVelantrixDoc m_doc;
};

} // namespace

TEST_F(ImageWndTest, CropEdgesDragAndADoubleClickAppliesThem)
{
    struct Case {
        int32_t nAngle;
        uint32_t w, h; // the turned picture
    };
    for (const Case& c : { Case { 0, 40, 30 }, Case { 90, 30, 40 }, Case { 180, 40, 30 }, Case { 270, 30, 40 } }) {
        CropDocument doc(c.nAngle);
        ASSERT_EQ(doc.m_doc.m_taskRotate.GetOutputSize(), std::make_pair(c.w, c.h));
        auto pImage = MakePicture(c.w, c.h);
        CAImageBackgroundWnd wnd;
        wnd.SetDisplayOptions(false, 0);
        wnd.resize(10 * static_cast<int>(c.w), 10 * static_cast<int>(c.h));
        wnd.SetImage(pImage.get(), nullptr, false);
        wnd.SetDocument(&doc.m_doc);
        ASSERT_FLOAT_EQ(wnd.GetZoom(), 10.0f);
        wnd.SetTool(IMAGE_TOOL_CROP);

        // The left edge to image column 5, the top edge to row 3, the
        // bottom-right corner to (25, 20): one pixel is 10 window pixels.
        Drag(wnd, QPoint(1, 100), QPoint(51, 100));
        Drag(wnd, QPoint(100, 1), QPoint(100, 31));
        Drag(wnd, QPoint(10 * static_cast<int>(c.w) - 2, 10 * static_cast<int>(c.h) - 2), QPoint(250, 200));
        EXPECT_EQ(
            wnd.GetCorner(CROP_TOP_LEFT), (SScreenPoint { 5, 3, static_cast<int32_t>(c.w), static_cast<int32_t>(c.h) }))
            << c.nAngle;
        EXPECT_EQ(wnd.GetCorner(CROP_BOTTOM_RIGHT),
            (SScreenPoint { 25, 20, static_cast<int32_t>(c.w), static_cast<int32_t>(c.h) }))
            << c.nAngle;
        // Painting with the overlay shades outside the rectangle.
        const QImage shot = Grab(wnd);
        const QRgb outside = shot.pixel(20, 20), inside = shot.pixel(100, 100);
        EXPECT_LT(qRed(outside) + qGreen(outside) + qBlue(outside),
            qRed(PatternColor(2, 2)) + qGreen(PatternColor(2, 2)) + qBlue(PatternColor(2, 2)))
            << c.nAngle;
        EXPECT_EQ(inside, PatternColor(10, 10)) << c.nAngle;

        // A double click outside the rectangle toggles fit instead.
        DoubleClick(wnd, QPoint(20, 20));
        EXPECT_FALSE(wnd.IsFit());
        EXPECT_EQ(wnd.GetTool(), IMAGE_TOOL_CROP);
        wnd.SetFit(true);

        // Inside: the document crops the turned picture to the rectangle
        // drawn; the tool ends.
        DoubleClick(wnd, QPoint(100, 100));
        const SCropRect crop = doc.Crop();
        EXPECT_EQ(crop.left, 5) << c.nAngle;
        EXPECT_EQ(crop.top, 3) << c.nAngle;
        EXPECT_EQ(crop.right, 25) << c.nAngle;
        EXPECT_EQ(crop.bottom, 20) << c.nAngle;
        EXPECT_EQ(wnd.GetTool(), IMAGE_TOOL_NONE);
        EXPECT_EQ(wnd.GetCorner(CROP_TOP_LEFT), SScreenPoint {});
        EXPECT_TRUE(wnd.IsFit());
    }
}

TEST_F(ImageWndTest, NavigatorFramesTheViewAndCentresIt)
{
    auto pImage = MakePicture(1600, 1200);
    m_wnd.SetImage(pImage.get(), nullptr, false);
    m_wnd.SetFit(false);
    m_wnd.SetZoomStep(kZoomStepActual);
    CAImageScrollNaviWnd navi;
    navi.resize(160, 120);
    navi.SetMainWindow(&m_wnd);
    EXPECT_EQ(navi.GetImage(), pImage.get());
    Grab(m_wnd);
    EXPECT_EQ(m_wnd.GetVisibleRect(), QRect(600, 450, 400, 300));

    // The red frame goes round the part the view shows (a tenth of it).
    QImage shot = Grab(navi);
    EXPECT_EQ(navi.GetFrameRect(), QRect(QPoint(60, 45), QPoint(99, 74)));
    const QRgb frame = shot.pixel(60, 60);
    EXPECT_GT(qRed(frame), 200);
    EXPECT_LT(qGreen(frame), 80);

    // A click centres the view on the point under it.
    SendMouse(navi, QEvent::MouseButtonPress, QPoint(30, 20), Qt::LeftButton, Qt::LeftButton);
    SendMouse(navi, QEvent::MouseButtonRelease, QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(m_wnd.ClientToImage(QPoint(200, 150), true), QPoint(300, 200));
    // A drag follows the mouse.
    SendMouse(navi, QEvent::MouseButtonPress, QPoint(30, 20), Qt::LeftButton, Qt::LeftButton);
    SendMouse(navi, QEvent::MouseMove, QPoint(100, 80), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(m_wnd.ClientToImage(QPoint(200, 150), true), QPoint(1000, 800));
    SendMouse(navi, QEvent::MouseButtonRelease, QPoint(100, 80), Qt::LeftButton, Qt::NoButton);

    // The frame follows the view's next paint.
    Grab(m_wnd);
    EXPECT_EQ(m_wnd.GetVisibleRect(), QRect(800, 650, 400, 300));
    Grab(navi);
    EXPECT_EQ(navi.GetFrameRect(), QRect(QPoint(80, 65), QPoint(119, 94)));

    // In fit mode the navigator moves nothing.
    m_wnd.SetFit(true);
    SendMouse(navi, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    SendMouse(navi, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(m_wnd.GetPan(), QPointF(200, 200));
}

TEST(ScreenProfile, NoneWithoutAnXServer)
{
    CTestQtApp app;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const SChildTestRun run = RunCurrentTestOffscreen();
        ASSERT_TRUE(run.bFinished) << run.strOutput.toStdString();
        EXPECT_EQ(run.nExitCode, 0) << run.strOutput.toStdString();
        EXPECT_TRUE(run.strOutput.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.strOutput.toStdString();
        return;
    }
    EXPECT_TRUE(ReadScreenIccProfile().empty());
}

TEST_F(ImageWndTest, ZoomedOutPicturesAreAveragedOrSampled)
{
    // Columns alternately black and white, shown at 50 %: averaged to grey
    // with high-quality display, sampled to one of the two without.
    auto pImage
        = MakePicture(800, 600, [](uint32_t x, uint32_t) { return x % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255); });
    m_wnd.SetImage(pImage.get(), nullptr, false);
    m_wnd.SetFit(false);
    m_wnd.SetZoomStep(6);
    for (bool bHighQuality : { true, false }) {
        m_wnd.SetDisplayOptions(bHighQuality, 0);
        const QImage shot = Grab(m_wnd);
        for (QPoint p : { QPoint(10, 10), QPoint(201, 150), QPoint(390, 290) }) {
            const int v = qGreen(shot.pixel(p));
            if (bHighQuality)
                EXPECT_NEAR(v, 128, 1) << p.x();
            else
                EXPECT_TRUE(v == 0 || v == 255) << p.x() << " " << v;
        }
    }
}
