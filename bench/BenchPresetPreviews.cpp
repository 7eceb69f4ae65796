// The presets panel on a 24-megapixel bracket: the time until every preview
// of a folder of 12 presets is rendered (the real list, its one idle loader
// and private chain, sources scaled to the thumbnail width on load), beside
// the time of one whole pass of the project's chain over the same bracket
// (the document's default preview size). While the previews render, a 1 ms
// timer on the window thread measures between two of its ticks:
// - busy_stall_ms: the most time the window thread spent handling events
//   (working, or waiting for a lock or a file) between two ticks: the
//   stall our code causes;
// - wall_gap_ms: the longest time between ticks on the clock, which adds
//   the time the system took to wake the sleeping thread;
// - idle_gap_ms: wall_gap_ms over a second with nothing rendering, the
//   machine's own wake-up latency to read wall_gap_ms against.
// The list is shown in a window that is already on screen, as the presets
// tab is brought forward in the editor.
//
// The bracket is three 6000 x 4000 exposures of the sample scene, written
// once as JPEG files into the temporary folder; the presets are the first 12
// looks of the shipped sets. Runs on the offscreen platform unless
// QT_QPA_PLATFORM names another (xcb under Xvfb gives the same picture).
//
// Needs vx_editor_ui and vx_samples linked into this program.

#include "BenchEditorBracket.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/PresetContent.h"
#include "editor/app/views/PresetPanelLogic.h"
#include "editor/ui/presets/CPresetCtrl.h"

#include "BenchWindowStalls.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::vector<fs::path>& Bracket()
{
    return vxbench::Bracket24Mp("BenchPresetPreviews");
}

// A folder with the first 12 shipped looks.
fs::path PresetFolder()
{
    static const fs::path folder = [] {
        const fs::path root = fs::temp_directory_path() / "vx-bench-presets";
        const fs::path twelve = root / "twelve";
        std::error_code ec;
        fs::remove_all(root, ec);
        std::string strError;
        if (!WriteShippedPresetContent(root / "content", strError)) {
            std::fprintf(stderr, "BenchPresetPreviews: %s\n", strError.c_str());
            std::exit(1);
        }
        fs::create_directories(twelve);
        int n = 0;
        for (int nSet = 1; nSet <= 3 && n < 12; ++nSet)
            for (const auto& entry :
                fs::directory_iterator(root / "content" / "Presets" / ("0" + std::to_string(nSet))))
                if (n < 12 && fs::copy_file(entry.path(), twelve / entry.path().filename(), ec))
                    ++n;
        return twelve;
    }();
    return folder;
}

std::unique_ptr<CTaskParamsLoad> LoadRecord()
{
    auto pRecord = std::make_unique<CTaskParamsLoad>();
    for (const fs::path& path : Bracket()) {
        auto pItem = std::make_unique<CThumbItemProject>(path);
        pItem->m_nExposure = 0;
        pRecord->m_items.push_back(std::move(pItem));
    }
    return pRecord;
}

void BM_ProjectChainRun(benchmark::State& state)
{
    for (auto _ : state) {
        CVelantrixDoc doc;
        if (!doc.BuildTaskList()) {
            state.SkipWithError("no chain");
            return;
        }
        doc.SetSourceFiles(Bracket());
        const auto t0 = std::chrono::steady_clock::now();
        if (doc.Process() != TASK_RESULT_DONE) {
            state.SkipWithError("the pass failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// The top-level window the lists are shown in, made and painted once; the
// ticks' longest gap over a second of nothing else is the idle baseline.
QWidget& HostWindow(double* pIdleGapMs = nullptr)
{
    static double fIdleGapMs = 0;
    static QWidget* pWindow = [] {
        auto* p = new QWidget;
        p->resize(1400, 900);
        p->show();
        CTickWatch watch;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        watch.Start();
        while (wait.elapsed() < 1200)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        watch.Stop();
        fIdleGapMs = watch.LongestGapMs();
        return p;
    }();
    if (pIdleGapMs != nullptr)
        *pIdleGapMs = fIdleGapMs;
    return *pWindow;
}

void BM_PresetFolderPreviews(benchmark::State& state)
{
    const int nEdge = ThumbEdgeOfStep(static_cast<int32_t>(state.range(0)));
    double fIdleGapMs = 0;
    QWidget& window = HostWindow(&fIdleGapMs);
    double fWorstGapMs = 0;
    double fWorstBusyMs = 0;
    for (auto _ : state) {
        CPresetCtrl list(&window);
        list.resize(window.size());
        if (!list.Create()) {
            state.SkipWithError("no chain");
            return;
        }
        list.SetThumbSize(nEdge, true);
        list.GetRenderer().SyncSourceImages(*LoadRecord());

        // The folder is made before the clock starts.
        const std::string strFolder = PresetFolder().string();
        CTickWatch watch;
        QElapsedTimer clock;
        clock.start();
        watch.Start();
        list.show();
        const std::string strMask = "*.vxh";
        list.SetFolder(strFolder, &strMask);
        auto done = [&] {
            if (list.GetRowCount() < 12)
                return false;
            for (int nRow = 0; nRow < list.GetRowCount(); ++nRow)
                if (!list.IsItemComplete(*list.GetItem(nRow)))
                    return false;
            return true;
        };
        // Sleeps between events as the window's own loop does.
        while (!done())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const double fSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        watch.Stop();
        int nFailed = 0;
        for (int nRow = 0; nRow < list.GetRowCount(); ++nRow)
            nFailed += list.GetItem(nRow)->IsFailed() ? 1 : 0;
        if (nFailed != 0) {
            state.SkipWithError("a preview failed");
            return;
        }
        state.SetIterationTime(fSeconds);
        fWorstGapMs = std::max(fWorstGapMs, watch.LongestGapMs());
        fWorstBusyMs = std::max(fWorstBusyMs, watch.LongestBusyMs());
    }
    state.counters["busy_stall_ms"] = fWorstBusyMs;
    state.counters["wall_gap_ms"] = fWorstGapMs;
    state.counters["idle_gap_ms"] = fIdleGapMs;
    state.counters["thumb_px"] = nEdge;
}

// How long StopLoaders takes when it comes while a preview's pass runs
// (nDelayMs after the render started: in the decode of the sources, or in
// the effects after it).
void BM_StopLoadersDuringAPass(benchmark::State& state)
{
    const int nDelayMs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CPresetCtrl list;
        list.resize(1400, 900);
        list.show();
        if (!list.Create()) {
            state.SkipWithError("no chain");
            return;
        }
        list.SetThumbSize(ThumbEdgeOfStep(8), true);
        list.GetRenderer().SyncSourceImages(*LoadRecord());
        const std::string strMask = "*.vxh";
        const std::string strFolder = PresetFolder().string();
        list.SetFolder(strFolder, &strMask);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < nDelayMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto t0 = std::chrono::steady_clock::now();
        list.StopLoaders(true);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

BENCHMARK(BM_ProjectChainRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// Step 8 (280 px, two thumbnails above each other on a 1080-line screen)
// and the largest step (1205 px).
BENCHMARK(BM_PresetFolderPreviews)->Arg(8)->Arg(45)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StopLoadersDuringAPass)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
