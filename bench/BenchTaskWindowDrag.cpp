// The colour task's windows during a drag, over a document processing a
// 24-megapixel bracket (three 6000 x 4000 exposures of the sample scene,
// written once as JPEG files into the temporary folder):
//  - BM_*DragStepToWindow: one step of a drag (a mouse move of a few pixels
//    with the left button held), the value it hands the document (stored,
//    no restart) and the window's repaint. Goal: under 16 ms.
//  - BM_*DragStepToPreview: one step of a drag followed by the drag timer's
//    restart, the pass it starts from the colour task, and the display copy
//    of the chain's last task that the view then shows. Goal: under 250 ms
//    at the document's preview size.
// Arguments: the preview size index (1 the document's default of 1280
// pixels, 4 full size). Every processor works.
// Run with the machine otherwise quiet; pin with taskset for comparisons.

#include "BenchEditorBracket.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/ui/tasks/CHistogramWnd.h"
#include "editor/ui/tasks/CRGBWnd.h"
#include "image/core/AppServices.h"
#include "platform/Messages.h"
#include "platform/WorkerThread.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace {

// One document per preview size, processed once whole.
struct SDocument {
    explicit SDocument(int32_t nSizeIndex)
    {
        vxbench::ProcessBracketOnce(doc, view, nSizeIndex, "BenchTaskWindowDrag");
    }
    ~SDocument() { doc.StopProcessing(); }

    // The pass the drag started, and the view's display copy.
    void WaitAndShow()
    {
        if (doc.WaitForProcessing() != TASK_RESULT_DONE) {
            std::fprintf(stderr, "BenchTaskWindowDrag: a pass failed\n");
            std::exit(1);
        }
        CAImage* pImage = doc.m_taskWatermark.GetPreviewImage(true, false);
        benchmark::DoNotOptimize(pImage);
    }

    vxbench::CIgnoredTarget view;
    CVelantrixDoc doc;
};

std::map<int32_t, std::unique_ptr<SDocument>>& Documents()
{
    static std::map<int32_t, std::unique_ptr<SDocument>> docs;
    return docs;
}

SDocument& Document(int32_t nSizeIndex)
{
    std::unique_ptr<SDocument>& p = Documents()[nSizeIndex];
    if (!p)
        p = std::make_unique<SDocument>(nSizeIndex);
    return *p;
}

void SendMouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// A drag clock the benchmark moves: each step is a period of the drag
// timer later than the one before.
int64_t g_nNow = 0;
int64_t Now()
{
    return g_nNow;
}

// A window of the panel's width, its histograms from the processed image.
struct SHistogramWindow {
    explicit SHistogramWindow(SDocument& d)
        : wnd(
            kTaskViewKey, [&d] { return &d.doc; }, nullptr, Now)
        , target(285, 89, QImage::Format_ARGB32_Premultiplied)
    {
        wnd.resize(285, 89);
        if (CAImage* pImage = d.doc.m_taskWatermark.GetPreviewImage(true, false))
            wnd.SetHistograms(
                pImage->m_histogram[0], pImage->m_histogram[1], pImage->m_histogram[2], pImage->m_histogram[3]);
        wnd.render(&target);
    }
    // Takes hold of the white line.
    QPoint Grab() { return { wnd.GetEditor().GetWhiteX(), 60 }; }
    CHistogramWnd wnd;
    QImage target;
};

struct SCurveWindow {
    explicit SCurveWindow(SDocument& d)
        : wnd(
            0, [&d] { return &d.doc; }, nullptr, Now)
        , target(285, 146, QImage::Format_ARGB32_Premultiplied)
    {
        wnd.resize(285, 146);
        wnd.GetEditor().SetPoints({ { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } });
        wnd.render(&target);
    }
    // Takes hold of the middle point.
    QPoint Grab() { return { wnd.GetEditor().ScreenX(0.5f), wnd.GetEditor().ScreenY(0.5f) }; }
    CRGBWnd wnd;
    QImage target;
};

template <class TWindow> void RunDrag(benchmark::State& state, QPoint step, bool bToPreview)
{
    g_app.nWorkerThreads = std::min(GetProcessorCount(), 32);
    SDocument& d = Document(static_cast<int32_t>(state.range(0)));
    TWindow w(d);
    QPoint mouse = w.Grab();
    SendMouse(w.wnd, QEvent::MouseButtonPress, mouse, Qt::LeftButton, Qt::LeftButton);
    SendMouse(w.wnd, QEvent::MouseMove, mouse, Qt::NoButton, Qt::LeftButton);
    int nStep = 0;
    for (auto _ : state) {
        // Back and forth, a few pixels per move, as a hand drags.
        mouse += (nStep++ / 8) % 2 == 0 ? step : -step;
        SendMouse(w.wnd, QEvent::MouseMove, mouse, Qt::NoButton, Qt::LeftButton);
        w.wnd.render(&w.target);
        benchmark::DoNotOptimize(w.target.constBits());
        if (bToPreview) {
            g_nNow += CWindowDrag::kRestartPeriodMs;
            w.wnd.GetEditor().OnTimer();
            d.WaitAndShow();
        }
    }
    SendMouse(w.wnd, QEvent::MouseButtonRelease, mouse, Qt::LeftButton, Qt::NoButton);
    d.WaitAndShow();
    state.SetLabel(state.range(0) == 4 ? "full size" : "preview");
}

void BM_HistogramDragStepToWindow(benchmark::State& state)
{
    RunDrag<SHistogramWindow>(state, QPoint(-3, 0), false);
}

void BM_CurveDragStepToWindow(benchmark::State& state)
{
    RunDrag<SCurveWindow>(state, QPoint(2, -3), false);
}

void BM_HistogramDragStepToPreview(benchmark::State& state)
{
    RunDrag<SHistogramWindow>(state, QPoint(-3, 0), true);
}

void BM_CurveDragStepToPreview(benchmark::State& state)
{
    RunDrag<SCurveWindow>(state, QPoint(2, -3), true);
}

BENCHMARK(BM_HistogramDragStepToWindow)->Arg(1)->ArgName("size")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurveDragStepToWindow)->Arg(1)->ArgName("size")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramDragStepToPreview)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("size")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_CurveDragStepToPreview)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("size")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace

// The application object lives in main and ends with it, before the
// program's and Qt's own statics are destroyed.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The documents end while the application object still lives.
    Documents().clear();
    return 0;
}
