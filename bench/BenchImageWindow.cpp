// The main image window on a 24-megapixel display image (6000 x 4000) in a
// 1600 x 1000 window, painted offscreen as the window system would:
//  - BM_PanStep: one step of a pan drag (a mouse move of a few pixels with
//    the left button held) and the repaint it causes, at fit and at zoom
//    steps from 25 % to 250 %. Goal: under 16 ms at any zoom.
//  - BM_PassToScreen: a finished pass hands the window a new display image
//    (SetImage of the chain's display image) and the window paints it.
//    Goal: under 100 ms.
// Run with the machine otherwise quiet; pin with taskset for comparisons.
#include "editor/ui/views/CAImageWnd.h"
#include "image/pixels/CAImageRGB8.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kImageWidth = 6000, kImageHeight = 4000;
constexpr int kWindowWidth = 1600, kWindowHeight = 1000;

// A display image with smooth gradients and fine detail, made once.
CAImageRGB8& DisplayImage()
{
    static std::unique_ptr<CAImageRGB8> pImage = [] {
        auto p = std::make_unique<CAImageRGB8>();
        if (!p->Allocate(kImageWidth, kImageHeight))
            return p;
        std::vector<uint8_t> row(size_t { kImageWidth } * 3);
        for (uint32_t y = 0; y < kImageHeight; ++y) {
            for (uint32_t x = 0; x < kImageWidth; ++x) {
                row[size_t { x } * 3] = static_cast<uint8_t>(x * 255 / kImageWidth);
                row[size_t { x } * 3 + 1] = static_cast<uint8_t>(y * 255 / kImageHeight);
                row[size_t { x } * 3 + 2] = static_cast<uint8_t>((x ^ y) & 0xFF);
            }
            p->PutRowRGB8(row.data(), 0, y, kImageWidth);
        }
        return p;
    }();
    return *pImage;
}

void SendMouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// Zoom step of the argument; -1 is fit.
void SetZoom(CAImageWnd& wnd, int64_t nStep)
{
    wnd.SetFit(nStep < 0);
    if (nStep >= 0)
        wnd.SetZoomStep(static_cast<int>(nStep));
}

// The window at its size showing the display image at the zoom step, after
// the first paint into target.
void ShowDisplayImage(CAImageBackgroundWnd& wnd, int64_t nStep, QImage& target)
{
    wnd.resize(kWindowWidth, kWindowHeight);
    wnd.SetImage(&DisplayImage(), nullptr, false);
    SetZoom(wnd, nStep);
    wnd.render(&target);
}

void BM_PanStep(benchmark::State& state)
{
    CAImageBackgroundWnd wnd;
    QImage target(kWindowWidth, kWindowHeight, QImage::Format_ARGB32_Premultiplied);
    ShowDisplayImage(wnd, state.range(0), target);

    QPoint mouse(kWindowWidth / 2, kWindowHeight / 2);
    SendMouse(wnd, QEvent::MouseButtonPress, mouse, Qt::LeftButton, Qt::LeftButton);
    int nStep = 0;
    for (auto _ : state) {
        // Back and forth, a few pixels per move, as a hand drags.
        mouse += (nStep++ / 50) % 2 == 0 ? QPoint(4, 3) : QPoint(-4, -3);
        SendMouse(wnd, QEvent::MouseMove, mouse, Qt::NoButton, Qt::LeftButton);
        wnd.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    SendMouse(wnd, QEvent::MouseButtonRelease, mouse, Qt::LeftButton, Qt::NoButton);
    state.SetLabel(state.range(0) < 0 ? "fit" : "step " + std::to_string(state.range(0)));
}
BENCHMARK(BM_PanStep)
    ->Arg(-1)
    ->Arg(3)
    ->Arg(6)
    ->Arg(8)
    ->Arg(9)
    ->Arg(10)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PassToScreen(benchmark::State& state)
{
    CAImageBackgroundWnd wnd;
    QImage target(kWindowWidth, kWindowHeight, QImage::Format_ARGB32_Premultiplied);
    ShowDisplayImage(wnd, state.range(0), target);
    for (auto _ : state) {
        // The pass ended: the same display image holds a new result.
        wnd.SetImage(&DisplayImage(), nullptr, false);
        wnd.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetLabel(state.range(0) < 0 ? "fit" : "step " + std::to_string(state.range(0)));
}
BENCHMARK(BM_PassToScreen)->Arg(-1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The application object lives in main and ends with it, before the
// program's and Qt's own statics are destroyed: a static one outlived them
// and crashed the program while it ended.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
