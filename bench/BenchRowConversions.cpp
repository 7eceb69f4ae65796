// Row conversions between pixel formats on a 24-megapixel image, on one
// thread (the plain row copy) and on all worker threads (the copy effect).

#include "image/AppServices.h"
#include "image/CAImageGrayScale16.h"
#include "image/CAImageRGB16.h"
#include "image/CAImageRGB16_MT.h"
#include "image/CAImageRGB8.h"
#include "image/CAImageYUV16.h"

#include "platform/WorkerThread.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

CAImageRGB16& Source()
{
    static CAImageRGB16* pImage = [] {
        auto* p = new CAImageRGB16;
        p->Allocate(kWidth, kHeight);
        for (uint32_t y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(p->GetRow(y));
            for (uint32_t x = 0; x < kWidth * 3; ++x)
                row[x] = static_cast<uint16_t>((x * 37 + y * 101) * 13);
        }
        return p;
    }();
    return *pImage;
}

template <typename Dst> void BM_Convert(benchmark::State& state)
{
    const int nThreads = static_cast<int>(state.range(0));
    g_app.nWorkerThreads = nThreads;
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
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void Threads(benchmark::internal::Benchmark* b)
{
    b->Arg(1);
    const int n = std::min(GetProcessorCount(), 32);
    if (n > 1)
        b->Arg(n);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Convert<CAImageRGB8>)->Apply(Threads);
BENCHMARK(BM_Convert<CAImageRGB16_MT>)->Apply(Threads);
BENCHMARK(BM_Convert<CAImageGrayScale16>)->Apply(Threads);
BENCHMARK(BM_Convert<CAImageYUV16>)->Apply(Threads);

} // namespace
