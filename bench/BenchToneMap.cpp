// Full tone-mapping runs on a 24-megapixel luma/chroma image at the default
// settings: every cache made from scratch (edge map, three surface blurs of
// the base image, the denoised luma, the tables and the final pass), at 1
// thread and at every processor. A second benchmark measures the run after a
// change of Strength, which reuses every cached image.
//
// Needs vx_tasks linked into this program.

#include "BenchImages.h"

#include "image/pixels/CAImageYUV16.h"
#include "tasks/framework/CTasks.h"
#include "tasks/tone/CTaskToneMapping.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Hands on the shared source image converted to luma/chroma (only the first
// pass runs it: the timed passes start at the tone mapping).
class CPreparedSource : public CTask {
public:
    bool IsBypassed() override { return false; }
    uint32_t GetImageKind() override { return IMAGE_KIND_YUV16; }
    bool CreateOutput() override
    {
        m_pOutput = std::make_unique<CAImageYUV16>();
        m_pOutput->m_pTask = this;
        return true;
    }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override
    {
        if (!AllocOutput(vxbench::kWidth, vxbench::kHeight))
            return TASK_RESULT_NO_MEMORY;
        vxbench::Source().CopyRowsTo(m_pOutput.get(), 0, 0, vxbench::kHeight, vxbench::kWidth);
        return TASK_RESULT_DONE;
    }
};

struct SBenchChain {
    SBenchChain()
    {
        src.Init();
        src.CreateOutput();
        map.Init();
        map.CreateOutput();
        list.AddTask(&src);
        list.AddTask(&map);
        RunFrom(nullptr, 0);
    }
    ~SBenchChain() { list.StopProcessing(); }
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        map.m_nState = TASK_STATE_NOT_PROCESSED;
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    CPreparedSource src;
    CTaskMapping map;
    CTasks list;
};

SBenchChain& Chain()
{
    static SBenchChain* p = new SBenchChain;
    return *p;
}

void BM_ToneMapFullRun(benchmark::State& state)
{
    vxbench::SetThreads(state);
    SBenchChain& c = Chain();
    for (auto _ : state) {
        state.PauseTiming();
        while (c.map.ReleaseCache(nullptr)) { }
        c.map.m_nQuartile = -1;
        state.ResumeTiming();
        if (c.RunFrom(&c.map, 0) != TASK_RESULT_DONE)
            state.SkipWithError("tone mapping failed");
    }
    vxbench::CountPixels(state);
}
BENCHMARK(BM_ToneMapFullRun)->Apply(vxbench::Threads);

void BM_ToneMapStrengthChange(benchmark::State& state)
{
    vxbench::SetThreads(state);
    SBenchChain& c = Chain();
    int32_t nStrength = 100;
    for (auto _ : state) {
        state.PauseTiming();
        CTaskParamsMapping p;
        c.map.SnapshotParams(&p);
        nStrength = nStrength == 100 ? 110 : 100;
        p.nStrength = nStrength;
        c.map.SetParams(p);
        state.ResumeTiming();
        if (c.RunFrom(&c.map, 30) != TASK_RESULT_DONE)
            state.SkipWithError("tone mapping failed");
    }
    vxbench::CountPixels(state);
}
BENCHMARK(BM_ToneMapStrengthChange)->Apply(vxbench::Threads);

} // namespace
