// Alignment of a 3-exposure, 24-megapixel bracket (6000 x 4000, 2 EV apart,
// each exposure moved by (7, -5) pixels and turned by 0.3 degree from the
// one before), on one thread and on all worker threads: the whole run
// (bitmaps, search, crops and transforms) and the search of one pair alone.
// Exposures per second in real time.

#include "BenchImages.h"
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "samples/BracketGenerator.h"
#include "tasks/merge/ExposureAlignment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vxbench;

constexpr int32_t kExposures = 3;

struct SBracket {
    std::vector<std::unique_ptr<CAImageRGB16>> images;
    std::vector<std::unique_ptr<CAlignBitmap>> bitmaps;
};

// Rendered once; null entries when memory ran out.
SBracket& Bracket()
{
    static SBracket* pBracket = [] {
        auto* p = new SBracket;
        SBracketSpec spec;
        spec.nWidth = kWidth;
        spec.nHeight = kHeight;
        spec.nExposures = kExposures;
        spec.fEvStep = 2.0f;
        spec.fShiftX = 7.0f;
        spec.fShiftY = -5.0f;
        spec.fRotationDeg = 0.3f;
        for (int32_t i = 0; i < kExposures; ++i)
            p->images.push_back(RenderExposure(spec, i));
        return p;
    }();
    return *pBracket;
}

bool HaveBracket(benchmark::State& state)
{
    for (const auto& p : Bracket().images) {
        if (p == nullptr) {
            state.SkipWithError("the bracket could not be rendered");
            return false;
        }
    }
    return true;
}

void BM_AlignImages(benchmark::State& state)
{
    SetThreads(state);
    if (!HaveBracket(state))
        return;
    SBracket& bracket = Bracket();
    for (auto _ : state) {
        std::vector<SAlignItem> items(kExposures);
        for (int32_t i = 0; i < kExposures; ++i) {
            items[i].m_pImage = bracket.images[i].get();
            items[i].m_strPath = "bracket_0" + std::to_string(i + 1) + ".tif";
        }
        CTaskProgress task;
        if (AlignImages(&task, items) != 1) {
            state.SkipWithError("alignment failed");
            return;
        }
        benchmark::DoNotOptimize(items.front().m_pWorkImage.get());
    }
    state.SetItemsProcessed(state.iterations() * kExposures);
}
BENCHMARK(BM_AlignImages)->Apply(Threads);

// The search between the darkest and the middle exposure's bitmaps
// (single-threaded by design; the thread count only makes the bitmaps).
void BM_FindImageOffset(benchmark::State& state)
{
    g_app.nWorkerThreads = std::min(GetProcessorCount(), 32);
    if (!HaveBracket(state))
        return;
    SBracket& bracket = Bracket();
    CTaskProgress task;
    if (bracket.bitmaps.empty()) {
        CAImageGrayScale8 work;
        work.Allocate(kWidth, kHeight);
        for (int32_t i = 0; i < 2; ++i) {
            auto p = std::make_unique<CAlignBitmap>();
            p->Allocate(kWidth, kHeight);
            if (MakeAlignBitmap(&task, bracket.images[i].get(), work, *p) != 1) {
                state.SkipWithError("bitmap failed");
                return;
            }
            bracket.bitmaps.push_back(std::move(p));
        }
    }
    for (auto _ : state) {
        SPointI shift;
        SPointF corners[4];
        bool bRotated = false;
        FindImageOffset(&task, bracket.bitmaps[0].get(), bracket.bitmaps[1].get(), kWidth / 20, kHeight / 20, shift,
            corners, bRotated);
        benchmark::DoNotOptimize(shift);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindImageOffset)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
