// Tone-table effects on a 24-megapixel 16-bit RGB image, on one thread and
// on all processors. Tables are built by the first run and reused after it,
// so the figures are those of applying them.

#include "BenchImages.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectBias.h"
#include "image/effects/CAImageEffectContrastOverlay.h"
#include "image/effects/CAImageEffectExposure.h"
#include "image/effects/CAImageEffectGamma.h"
#include "image/effects/CAImageEffectHistogram.h"
#include "image/effects/CAImageEffectLUT.h"
#include "image/effects/CAImageEffectLevels.h"
#include "image/effects/CAImageEffectRGB.h"
#include "image/pixels/CAImageRGB16.h"

#include "platform/WorkerThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vxbench;

// One destination image is shared by every benchmark here. It is made on first use and never
// freed, so its allocation and first page faults fall outside every timed loop.
CAImageRGB16& Destination()
{
    static CAImageRGB16* pImage = [] {
        auto* p = new CAImageRGB16;
        p->Allocate(kWidth, kHeight);
        // Touched once here, so that no run pays for the first page faults.
        std::memset(p->m_pData, 0, p->GetBufferSize());
        return p;
    }();
    return *pImage;
}

// Each effect below is a CAImageEffectLUT_RGB16 or derives from it, so this one loop times them
// all. The first Run that does not return 1 marks the benchmark skipped and stops the loop, so
// failing runs are not timed.
void RunEffect(benchmark::State& state, CAImageEffectLUT_RGB16& effect)
{
    const int nThreads = SetThreads(state);
    CAImageRGB16& src = Source();
    CAImageRGB16& dst = Destination();
    for (auto _ : state) {
        if (effect.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, nThreads) != 1) {
            state.SkipWithError("run failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    CountPixels(state);
}

// The gamma table has kLutSize entries, is built once for 2.2 and is kept for the program's life.
// The effect holds only a pointer into it, so the table must outlive every run.
const std::vector<uint16_t>& GammaTable()
{
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(kLutSize);
        BuildGammaTable(t.data(), 2.2f, false);
        return t;
    }();
    return table;
}

void BM_TablesByLuminance(benchmark::State& state)
{
    CAImageEffectLUT_RGB16 effect;
    // All three channels read the same table.
    effect.m_pLutR = effect.m_pLutG = effect.m_pLutB = GammaTable().data();
    effect.m_nStrength = 40000;
    RunEffect(state, effect);
}

void BM_Exposure(benchmark::State& state)
{
    CAImageEffectExposure effect;
    effect.m_nExposure = -10;
    RunEffect(state, effect);
}

void BM_Gamma(benchmark::State& state)
{
    // The derived effects are made on the heap and passed to RunEffect by reference to their base
    // class.
    auto p = std::make_unique<CAImageEffectGamma>();
    p->m_fGamma = 1.6f;
    p->m_bInverse = true;
    RunEffect(state, *p);
}

void BM_Levels(benchmark::State& state)
{
    auto p = std::make_unique<CAImageEffectLevels>();
    // The black and white points are on the 16-bit scale of the source, whose values run from 0 to
    // 65535.
    p->m_nBlack = 2000;
    p->m_nWhite = 60000;
    RunEffect(state, *p);
}

void BM_Bias(benchmark::State& state)
{
    auto p = std::make_unique<CAImageEffectBias>();
    p->m_fBias = 0.7f;
    RunEffect(state, *p);
}

void BM_Histogram(benchmark::State& state)
{
    auto p = std::make_unique<CAImageEffectHistogram>();
    p->m_nBlack = 2000;
    p->m_nWhite = 60000;
    p->m_nCurve = 40;
    RunEffect(state, *p);
}

void BM_ContrastOverlay(benchmark::State& state)
{
    auto p = std::make_unique<CAImageEffectContrastOverlay>();
    p->m_nContrast = 35;
    RunEffect(state, *p);
}

void BM_RgbCurves(benchmark::State& state)
{
    auto p = std::make_unique<CAImageEffectRGB>();
    // Only the last of the four curves is the straight line from (0, 0) to (1, 1). The first bends
    // it at the middle, and the next two move one end each.
    p->m_Curves[0] = CRGBArray { { 0.0f, 0.0f }, { 0.5f, 0.6f }, { 1.0f, 1.0f } };
    p->m_Curves[1] = CRGBArray { { 0.0f, 0.05f }, { 1.0f, 1.0f } };
    p->m_Curves[2] = CRGBArray { { 0.0f, 0.0f }, { 1.0f, 0.95f } };
    p->m_Curves[3] = CRGBArray { { 0.0f, 0.0f }, { 1.0f, 1.0f } };
    RunEffect(state, *p);
}

} // namespace

// Apply(Threads) registers each benchmark at the thread counts that Threads sets. SetThreads in
// RunEffect turns the run's argument back into the count handed to Run.
BENCHMARK(BM_TablesByLuminance)->Apply(Threads);
BENCHMARK(BM_Exposure)->Apply(Threads);
BENCHMARK(BM_Gamma)->Apply(Threads);
BENCHMARK(BM_Levels)->Apply(Threads);
BENCHMARK(BM_Bias)->Apply(Threads);
BENCHMARK(BM_Histogram)->Apply(Threads);
BENCHMARK(BM_ContrastOverlay)->Apply(Threads);
BENCHMARK(BM_RgbCurves)->Apply(Threads);
