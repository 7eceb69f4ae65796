// The edge map of a 24-megapixel YUV image as the tone mapping makes it, on
// one thread and on all worker threads, with the AVX2 rows (where the
// processor has them) and with the scalar loop only:
//  - BM_EdgeDetect/luma+chroma: luma and chroma, gain 8, into 8 bits (the
//    edge mask of the base image);
//  - BM_EdgeDetect/luma: luma alone, gain -2, into 8 bits (the mask of the
//    blend at the edges).
// Pixels per second in real time.

#include "BenchImages.h"
#include "image/effects/CAImageEffectEdgeDetect.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageYUV16.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

using namespace vxbench;

CAImageYUV16& YuvSource()
{
    static CAImageYUV16* pImage = [] {
        auto* p = new CAImageYUV16;
        p->Allocate(kWidth, kHeight);
        Source().CopyTo(p, true);
        return p;
    }();
    return *pImage;
}

void BM_EdgeDetect(benchmark::State& state)
{
    const bool bChroma = state.range(0) != 0;
    const bool bSimd = state.range(1) != 0;
    const int nThreads = static_cast<int>(state.range(2));
    g_app.nWorkerThreads = nThreads;
    CAImageYUV16& yuv = YuvSource();
    CAImageGrayScale8 edges;
    edges.Allocate(kWidth, kHeight);
    CAImageEffectEdgeDetect edge;
    edge.m_nGain = bChroma ? 8 : -2;
    edge.m_bUseSimd = bSimd;
    for (auto _ : state) {
        if (edge.Run(yuv.m_pLuma, bChroma ? yuv.m_pChroma : nullptr, nullptr, &edges, nullptr, false, true, -1) != 1) {
            state.SkipWithError("the edge map failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(bChroma ? "luma+chroma" : "luma") + (bSimd ? "" : " scalar"));
    CountPixels(state);
}

void EdgeArgs(benchmark::internal::Benchmark* b)
{
    const int n = std::min(GetProcessorCount(), 32);
    for (int bChroma : { 1, 0 })
        for (int bSimd : { 1, 0 }) {
            b->Args({ bChroma, bSimd, 1 });
            if (n > 1)
                b->Args({ bChroma, bSimd, n });
        }
    b->ArgNames({ "chroma", "simd", "threads" })->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EdgeDetect)->Apply(EdgeArgs);

} // namespace
