// Surface blur of a 24-megapixel 16-bit luma plane, alone and with its
// chroma plane as the second image, at radius 3 (noise reduction), a medium
// radius (40) and 19 % of the short side (the largest the tone mapping
// uses), and the two-result blur (inner radius a quarter of the outer one)
// of the luma plane at radius 40 and of luma with chroma at the largest
// radius, on one thread and on all worker threads, with the scalar (second
// argument 0), the eight-lane (1) and the widest vector row kernels the
// processor has (2); and the medium and largest radii with an edge mask
// (most pixels smooth, computed only on odd rows and columns, as in the
// tone mapping's base blurs), the largest also with the base blur's
// thresholds; and luma with chroma as the tone mapping's
// noise reduction blurs them (radius 160, thresholds 95 and 120, no mask).
// Pixels per second of the source in real time, and per second of processor time of the whole
// process (cpu_px_per_s): on a shared machine the real-time rate of the
// worker threads (below-normal priority) falls with the load of others,
// while the processor-time rate shows how well the work itself scales.

#include "BenchImages.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageUV16.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdint>
#include <ctime>

namespace {

using namespace vxbench;

// Luma and chroma planes made once from the shared source: luma the mean of
// the three channels, chroma the differences of red and blue to it.
struct SPlanes {
    CAImageGrayScale16 luma;
    CAImageUV16 chroma;
};

SPlanes& Planes()
{
    static SPlanes* pPlanes = [] {
        auto* p = new SPlanes;
        const CAImageRGB16& src = Source();
        p->luma.Allocate(kWidth, kHeight);
        p->chroma.Allocate(kWidth, kHeight);
        for (uint32_t y = 0; y < kHeight; ++y) {
            const auto* s = reinterpret_cast<const uint16_t*>(src.GetRow(y));
            auto* l = reinterpret_cast<uint16_t*>(p->luma.GetRow(y));
            auto* c = reinterpret_cast<int16_t*>(p->chroma.GetRow(y));
            for (uint32_t x = 0; x < kWidth; ++x) {
                const int32_t b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
                const int32_t v = (b + g + r) / 3;
                l[x] = static_cast<uint16_t>(v);
                c[2 * x] = static_cast<int16_t>((b - v) / 2);
                c[2 * x + 1] = static_cast<int16_t>((r - v) / 2);
            }
        }
        return p;
    }();
    return *pPlanes;
}

// An edge mask of squares of 48 x 48 pixels, about a third of them edges
// (0: every pixel computed) and the others smooth (255: only the odd
// columns of odd rows computed, the others interpolated).
CAImageGrayScale8& EdgeMask()
{
    static CAImageGrayScale8* pMask = [] {
        auto* p = new CAImageGrayScale8;
        p->Allocate(kWidth, kHeight);
        for (uint32_t y = 0; y < kHeight; ++y) {
            uint8_t* row = p->GetRow(y);
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t h = ((x / 48) * 0x9E3779B1u ^ (y / 48) * 0x85EBCA77u) * 0x2C1B3C6Du;
                row[x] = (h >> 16) % 3 == 0 ? 0 : 255;
            }
        }
        return p;
    }();
    return *pMask;
}

double ProcessCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Arguments (threads, vector kernels): 1 and all processors; scalar (0),
// eight lanes (1) and the widest the processor has (2).
void ThreadsAndPaths(benchmark::internal::Benchmark* b)
{
    const int n = std::min(GetProcessorCount(), 32);
    for (int nVector : { 0, 1, 2 }) {
        b->Args({ 1, nVector });
        if (n > 1)
            b->Args({ n, nVector });
    }
    b->ArgNames({ "threads", "vector" })->UseRealTime()->Unit(benchmark::kMillisecond);
}

void RunSurfaceBlur(benchmark::State& state, float fRadius, bool bChroma, bool bMasked = false,
    int32_t nThresholdY = 80, int32_t nThresholdUV = 120)
{
    const int nThreads = SetThreads(state);
    SPlanes& planes = Planes();
    CAImageGrayScale16 dst;
    dst.Allocate(kWidth, kHeight);
    CAImageEffectSurfaceBlur effect;
    effect.fRadius = fRadius;
    effect.nThresholdY = nThresholdY;
    effect.nThresholdUV = bChroma ? nThresholdUV : 0;
    effect.bVectorRows = state.range(1) != 0;
    effect.bWideVectorRows = state.range(1) >= 2;
    if (bMasked) {
        effect.pEdgeMask = &EdgeMask();
        effect.nEdgeThreshold = 128;
    }
    int r = 1;
    const double fCpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        r = effect.Run(&planes.luma, bChroma ? &planes.chroma : nullptr, nullptr, &dst, nullptr, false, true, nThreads);
        benchmark::ClobberMemory();
    }
    if (r != 1)
        state.SkipWithError("effect failed");
    const double fCpu = ProcessCpuSeconds() - fCpu0;
    CountPixels(state);
    if (fCpu > 0.0)
        state.counters["cpu_px_per_s"]
            = static_cast<double>(state.iterations()) * double(kWidth) * double(kHeight) / fCpu;
}

// The two-result blur: both results from the inner and from all samples.
void RunSurfaceBlur2(benchmark::State& state, float fRadius, bool bChroma)
{
    const int nThreads = SetThreads(state);
    SPlanes& planes = Planes();
    CAImageGrayScale16 dst, dst2;
    dst.Allocate(kWidth, kHeight);
    dst2.Allocate(kWidth, kHeight);
    CAImageEffectSurfaceBlur2 effect;
    effect.fRadius = fRadius;
    effect.fInnerRadius = fRadius / 4.0f;
    effect.nThresholdY = 80;
    effect.nThresholdUV = bChroma ? 120 : 0;
    effect.pImageDst = &dst;
    effect.pImageDst2 = &dst2;
    effect.bVectorRows = state.range(1) != 0;
    effect.bWideVectorRows = state.range(1) >= 2;
    int r = 1;
    const double fCpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        r = effect.Run(
            &planes.luma, bChroma ? &planes.chroma : nullptr, nullptr, nullptr, nullptr, false, true, nThreads);
        benchmark::ClobberMemory();
    }
    if (r != 1)
        state.SkipWithError("effect failed");
    const double fCpu = ProcessCpuSeconds() - fCpu0;
    CountPixels(state);
    if (fCpu > 0.0)
        state.counters["cpu_px_per_s"]
            = static_cast<double>(state.iterations()) * double(kWidth) * double(kHeight) / fCpu;
}

constexpr float kLargestRadius = 0.19f * static_cast<float>(kHeight);
// The tone mapping's noise reduction: 3 % of the short side times 4 / 3,
// luma threshold 95 (its default), chroma 120, every pixel computed.
const float kDenoiseRadius = static_cast<float>(std::min(kWidth, kHeight)) * 1.3333334f * 3.0f / 100.0f;

void BM_SurfaceBlurLumaR3(benchmark::State& state)
{
    RunSurfaceBlur(state, 3.0f, false);
}
void BM_SurfaceBlurLumaR40(benchmark::State& state)
{
    RunSurfaceBlur(state, 40.0f, false);
}
void BM_SurfaceBlurLumaLargest(benchmark::State& state)
{
    RunSurfaceBlur(state, kLargestRadius, false);
}
void BM_SurfaceBlurLumaChromaR3(benchmark::State& state)
{
    RunSurfaceBlur(state, 3.0f, true);
}
void BM_SurfaceBlurLumaChromaR40(benchmark::State& state)
{
    RunSurfaceBlur(state, 40.0f, true);
}
void BM_SurfaceBlurLumaChromaLargest(benchmark::State& state)
{
    RunSurfaceBlur(state, kLargestRadius, true);
}
void BM_SurfaceBlurLumaR40Masked(benchmark::State& state)
{
    RunSurfaceBlur(state, 40.0f, false, true);
}
void BM_SurfaceBlurLumaChromaLargestMasked(benchmark::State& state)
{
    RunSurfaceBlur(state, kLargestRadius, true, true);
}

// As the tone mapping's base blur: its luma threshold (129, the default
// mode) gives a luma table that falls to 0 only past a difference of
// 32767.
void BM_SurfaceBlurLumaChromaBaseMasked(benchmark::State& state)
{
    RunSurfaceBlur(state, kLargestRadius, true, true, 129, 126);
}

void BM_SurfaceBlurLumaChromaDenoise(benchmark::State& state)
{
    RunSurfaceBlur(state, kDenoiseRadius, true, false, 95);
}

void BM_SurfaceBlur2LumaR40(benchmark::State& state)
{
    RunSurfaceBlur2(state, 40.0f, false);
}
void BM_SurfaceBlur2LumaChromaLargest(benchmark::State& state)
{
    RunSurfaceBlur2(state, kLargestRadius, true);
}

} // namespace

BENCHMARK(BM_SurfaceBlurLumaR3)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaR40)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaLargest)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaChromaR3)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaChromaR40)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaChromaLargest)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaR40Masked)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaChromaLargestMasked)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaChromaBaseMasked)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlurLumaChromaDenoise)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlur2LumaR40)->Apply(ThreadsAndPaths);
BENCHMARK(BM_SurfaceBlur2LumaChromaLargest)->Apply(ThreadsAndPaths);
