#pragma once
// Shared set-up of the benchmarks: a 24-megapixel 16-bit RGB source image
// and the thread counts every effect is measured at (1 and all processors).

#include "image/core/AppServices.h"
#include "image/pixels/CAImageRGB16.h"

#include "platform/WorkerThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

namespace vxbench {

inline constexpr uint32_t kWidth = 6000, kHeight = 4000;

// A deterministic 6000 x 4000 gradient, made once.
inline CAImageRGB16& Source()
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

// Sets the worker-thread count from the benchmark's argument and returns it.
inline int SetThreads(const benchmark::State& state)
{
    const int nThreads = static_cast<int>(state.range(0));
    g_app.nWorkerThreads = nThreads;
    return nThreads;
}

// Arguments: 1 thread and every processor (at most 32), in real time.
inline void Threads(benchmark::internal::Benchmark* b)
{
    b->Arg(1);
    const int n = std::min(GetProcessorCount(), 32);
    if (n > 1)
        b->Arg(n);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

inline void CountPixels(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

} // namespace vxbench
