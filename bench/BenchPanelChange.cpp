// The time from a change made on the processing panel to the new display
// image: one report of a row (the tone mapping's Strength, or the white
// balance's Temperature) through the same dispatch the panel uses, the pass
// the document restarts, and the 8-bit display copy of the chain's last
// task that the view then shows.
//
// The bracket is three 6000 x 4000 exposures of the sample scene, written
// once as JPEG files into the temporary folder. Before timing, one whole
// pass fills every task's output and cache, and each of the two values is
// set once ("caches warm"); each timed change then alternates between the
// two values, so every iteration redoes the same work. Arguments: the preview size index (4 full size, 1 the
// document's default of 1280 pixels) and the worker-thread count (every
// processor).
//
// Needs vx_editor_app and vx_samples linked into this program.

#include "BenchEditorBracket.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/views/TaskParamMessages.h"
#include "image/core/AppServices.h"
#include "platform/Messages.h"
#include "platform/WorkerThread.h"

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
        vxbench::ProcessBracketOnce(doc, view, nSizeIndex, "BenchPanelChange");
        Show();
    }
    ~SDocument() { doc.StopProcessing(); }

    // The view's part: the display copy of the chain's last task.
    void Show()
    {
        CAImage* pImage = doc.m_taskWatermark.GetPreviewImage(true, false);
        benchmark::DoNotOptimize(pImage);
    }

    // One panel report, the pass it starts, the display image.
    void Change(int32_t nId, int32_t nValue)
    {
        ApplyTaskParamChange(doc, ctx, nValue, nId, 1);
        if (doc.WaitForProcessing() != TASK_RESULT_DONE) {
            std::fprintf(stderr, "BenchPanelChange: a pass failed\n");
            std::exit(1);
        }
        Show();
    }

    vxbench::CIgnoredTarget view;
    CVelantrixDoc doc;
    STaskParamContext ctx;
};

SDocument& Document(int32_t nSizeIndex)
{
    static std::map<int32_t, std::unique_ptr<SDocument>> docs;
    std::unique_ptr<SDocument>& p = docs[nSizeIndex];
    if (!p)
        p = std::make_unique<SDocument>(nSizeIndex);
    return *p;
}

void RunChanges(benchmark::State& state, int32_t nId, int32_t nFirst, int32_t nSecond)
{
    g_app.nWorkerThreads = static_cast<int32_t>(state.range(1));
    SDocument& d = Document(static_cast<int32_t>(state.range(0)));
    // Both values once untimed: the outputs a change brings to life are
    // allocated before timing.
    d.Change(nId, nFirst);
    d.Change(nId, nSecond);
    bool bFirst = true;
    for (auto _ : state) {
        d.Change(nId, bFirst ? nFirst : nSecond);
        bFirst = !bFirst;
    }
}

// Strength of the tone mapping's microcontrast.
void BM_ToneMappingStrengthToDisplay(benchmark::State& state)
{
    RunChanges(state, 1800, 150, 100);
}

// Temperature of the white balance.
void BM_WhiteBalanceToDisplay(benchmark::State& state)
{
    RunChanges(state, 1710, 5000, 6500);
}

void Args(benchmark::internal::Benchmark* b)
{
    const int nThreads = std::min(GetProcessorCount(), 32);
    for (int nSize : { 4, 1 })
        b->Args({ nSize, nThreads });
    b->ArgNames({ "size", "threads" })->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
}

BENCHMARK(BM_ToneMappingStrengthToDisplay)->Apply(Args);
BENCHMARK(BM_WhiteBalanceToDisplay)->Apply(Args);

} // namespace
