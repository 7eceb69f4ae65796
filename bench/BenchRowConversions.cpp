// Row conversions between pixel formats on a 24-megapixel image, on one
// thread (the plain row copy) and on all worker threads (the copy effect).

#include "BenchImages.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageYUV16.h"

#include "platform/WorkerThread.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vxbench;

template <typename Dst> void BM_Convert(benchmark::State& state)
{
    const int nThreads = SetThreads(state);
    CAImageRGB16& src = Source();
    Dst dst;
    dst.Allocate(kWidth, kHeight);
    for (auto _ : state) {
        if (nThreads == 1)
            src.CopyRowsTo(&dst, 0, 0, kHeight, 0);
        else
            src.CopyTo(&dst, true);
        benchmark::ClobberMemory();
    }
    CountPixels(state);
}

BENCHMARK(BM_Convert<CAImageRGB8>)->Apply(Threads);
BENCHMARK(BM_Convert<CAImageRGB16_MT>)->Apply(Threads);
BENCHMARK(BM_Convert<CAImageGrayScale16>)->Apply(Threads);
BENCHMARK(BM_Convert<CAImageYUV16>)->Apply(Threads);

} // namespace
