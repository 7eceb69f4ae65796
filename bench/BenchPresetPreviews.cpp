// The presets panel on a 24-megapixel bracket: the time until every preview
// of a folder of 12 presets is rendered (the real list, its one idle loader
// and private chain, sources scaled to the thumbnail width on load), beside
// the time of one whole pass of the project's chain over the same bracket
// (the document's default preview size). While the previews render, a 1 ms
// timer on the window thread measures the longest gap between its ticks:
// the longest time the window could not react, over the whole time and
// over the time after the folder's rows are on screen.
//
// The bracket is three 6000 x 4000 exposures of the sample scene, written
// once as JPEG files into the temporary folder; the presets are the first 12
// looks of the shipped sets. Run on the offscreen platform.
//
// Needs vx_editor_ui and vx_samples linked into this program.

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/PresetContent.h"
#include "editor/app/views/PresetPanelLogic.h"
#include "editor/ui/presets/CPresetCtrl.h"
#include "samples/BracketGenerator.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Bracket()
{
    static const std::vector<fs::path> paths = [] {
        SBracketSpec spec;
        spec.nWidth = 6000;
        spec.nHeight = 4000;
        const fs::path folder = fs::temp_directory_path() / "vx-bench-panel-24mp";
        std::vector<fs::path> files;
        for (int i = 1; i <= spec.nExposures; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "bracket_%02d.jpg", i);
            files.push_back(folder / name);
        }
        if (std::all_of(files.begin(), files.end(), [](const auto& f) { return fs::exists(f); }))
            return files;
        files = WriteBracket(spec, folder, EBracketFormat::Jpeg8);
        if (files.empty()) {
            std::fprintf(stderr, "BenchPresetPreviews: the bracket could not be written\n");
            std::exit(1);
        }
        return files;
    }();
    return paths;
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

void BM_PresetFolderPreviews(benchmark::State& state)
{
    const int nEdge = ThumbEdgeOfStep(static_cast<int32_t>(state.range(0)));
    double fWorstStallMs = 0;
    double fWorstRenderStallMs = 0;
    for (auto _ : state) {
        CPresetCtrl list;
        list.resize(1400, 900);
        list.show();
        if (!list.Create()) {
            state.SkipWithError("no chain");
            return;
        }
        list.SetThumbSize(nEdge, true);
        list.GetRenderer().SyncSourceImages(*LoadRecord());

        // The window thread's ticks while the previews render.
        QElapsedTimer clock;
        qint64 nLastTick = 0;
        qint64 nLongestGap = 0;
        qint64 nLongestRenderGap = 0;
        bool bRowsShown = false;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 nNow = clock.nsecsElapsed();
            nLongestGap = std::max(nLongestGap, nNow - nLastTick);
            // Once the rows are on screen: the stalls while previews render.
            const bool bRows = list.GetRowCount() > 0;
            if (bRows && bRowsShown)
                nLongestRenderGap = std::max(nLongestRenderGap, nNow - nLastTick);
            bRowsShown = bRows;
            nLastTick = nNow;
        });
        // The folder is made before the clock starts.
        const std::string strFolder = PresetFolder().string();
        clock.start();
        ticks.start();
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
        while (!done())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double fSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        ticks.stop();
        int nFailed = 0;
        for (int nRow = 0; nRow < list.GetRowCount(); ++nRow)
            nFailed += list.GetItem(nRow)->IsFailed() ? 1 : 0;
        if (nFailed != 0) {
            state.SkipWithError("a preview failed");
            return;
        }
        state.SetIterationTime(fSeconds);
        fWorstStallMs = std::max(fWorstStallMs, static_cast<double>(nLongestGap) / 1e6);
        fWorstRenderStallMs = std::max(fWorstRenderStallMs, static_cast<double>(nLongestRenderGap) / 1e6);
    }
    // From the folder shown to the last preview, and from the rows on screen.
    state.counters["longest_stall_ms"] = fWorstStallMs;
    state.counters["stall_rendering_ms"] = fWorstRenderStallMs;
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
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
