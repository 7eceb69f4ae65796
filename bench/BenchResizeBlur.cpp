// Resampling, Gaussian blur and sharpening of a 24-megapixel 16-bit RGB
// image, on one thread and on all worker threads: resize to 50 % with each
// kernel, blur with sigma 10 and with sigma 12 % of the long side (the
// largest the tasks use), and sharpening; and the sigma-1 blur of an 8-bit
// gray image of the same size (the tone mapping's edge map). Pixels per
// second of the source.

#include "BenchImages.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/effects/CAImageEffectSharpen.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"

#include "platform/WorkerThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace vxbench;

void Finish(benchmark::State& state, int nResult)
{
    if (nResult != 1)
        state.SkipWithError("effect failed");
    CountPixels(state);
}

template <int nKernel> void BM_ResizeHalf(benchmark::State& state)
{
    static const ResampleKernel kernels[] = { LanczosKernel4, LanczosKernel2, BicubicKernel, TriangleKernel };
    static const float radii[] = { 4.0f, 2.0f, 2.0f, 1.0f };
    const int nThreads = SetThreads(state);
    CAImageRGB16& src = Source();
    CAImageRGB16 dst;
    dst.Allocate(kWidth / 2, kHeight / 2);
    int r = 1;
    for (auto _ : state) {
        // A fresh effect per use, as the callers make it.
        CAImageEffectResize effect;
        effect.m_pfnKernel = kernels[nKernel];
        effect.m_fRadius = radii[nKernel];
        r = effect.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, nThreads);
        benchmark::ClobberMemory();
    }
    Finish(state, r);
}

void RunBlur(benchmark::State& state, CAImageEffectBlur& effect)
{
    const int nThreads = SetThreads(state);
    CAImageRGB16& src = Source();
    CAImageRGB16 dst;
    dst.Allocate(kWidth, kHeight);
    int r = 1;
    for (auto _ : state) {
        r = effect.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, nThreads);
        benchmark::ClobberMemory();
    }
    Finish(state, r);
}

void BM_BlurSigma10(benchmark::State& state)
{
    CAImageEffectBlur effect;
    effect.m_fSigma = 10.0f;
    RunBlur(state, effect);
}

void BM_BlurSigmaLargest(benchmark::State& state)
{
    CAImageEffectBlur effect;
    effect.m_fSigma = 0.12f * static_cast<float>(kWidth);
    RunBlur(state, effect);
}

void BM_Sharpen(benchmark::State& state)
{
    CAImageEffectSharpen effect;
    effect.m_fSigma = 1.5f;
    effect.m_nAmount = 150;
    effect.m_nThreshold = 3 * 256;
    RunBlur(state, effect);
}

void BM_BlurGray8Sigma1(benchmark::State& state)
{
    const int nThreads = SetThreads(state);
    static CAImageGrayScale8 src;
    if (src.IsEmpty()) {
        src.Allocate(kWidth, kHeight);
        for (uint32_t y = 0; y < kHeight; ++y) {
            uint8_t* p = src.GetRow(y);
            for (uint32_t x = 0; x < kWidth; ++x)
                p[x] = static_cast<uint8_t>((x * 7 + y * 13) ^ (x >> 3));
        }
    }
    CAImageGrayScale8 dst;
    dst.Allocate(kWidth, kHeight);
    CAImageEffectBlur effect;
    effect.m_fSigma = 1.0f;
    int r = 1;
    for (auto _ : state) {
        r = effect.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, nThreads);
        benchmark::ClobberMemory();
    }
    Finish(state, r);
}

BENCHMARK(BM_ResizeHalf<0>)->Name("BM_ResizeHalf/Lanczos4")->Apply(Threads);
BENCHMARK(BM_ResizeHalf<1>)->Name("BM_ResizeHalf/Lanczos2")->Apply(Threads);
BENCHMARK(BM_ResizeHalf<2>)->Name("BM_ResizeHalf/Bicubic")->Apply(Threads);
BENCHMARK(BM_ResizeHalf<3>)->Name("BM_ResizeHalf/Triangle")->Apply(Threads);
BENCHMARK(BM_BlurSigma10)->Apply(Threads);
// About 4300 taps per pass: one iteration is long.
BENCHMARK(BM_BlurSigmaLargest)->Apply(Threads)->Iterations(1);
BENCHMARK(BM_Sharpen)->Apply(Threads);
BENCHMARK(BM_BlurGray8Sigma1)->Apply(Threads);

} // namespace
