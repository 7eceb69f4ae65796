// Exposure fusion of a 3-exposure, 24-megapixel bracket (6000 x 4000, 2 EV
// apart, rendered once), on one thread and on all worker threads:
//  - BM_MapsAndFusion/<mode>: the merge task (alignment and ghost removal
//    off) builds the maps of the HDR mode, then the fusion task builds its
//    exposure table and blends; one processing pass of the two tasks;
//  - BM_FusionPasses/<mode>: the fusion task alone on maps and a table that
//    are already there (its three row passes);
//  - BM_ImageTransferCurves: the exposures' mean luminances and the transfer
//    curves between neighbours measured from the images (the table of a
//    pass whose result is wanted once, without luminance maps);
//  - with VX_BENCH_OPENCV, OpenCV's Mertens fusion of the same exposures, as
//    8-bit images (its usual input) and as 32-bit float images, with the
//    same thread count.
// At the end a line per thread count gives ours / OpenCV (below 1: ours is
// faster), from the best iteration of each; the OpenCV runs also carry the
// ratio as a counter. Pixels per second in real time.

#include "BenchImages.h"
#include "image/core/AppServices.h"
#include "samples/BracketGenerator.h"
#include "tasks/framework/CTasks.h"
#include "tasks/merge/CTaskFusion.h"
#include "tasks/merge/CTaskMergeHDR.h"
#include "tasks/merge/GhostRemoval.h"
#include "tasks/merge/HdrMaps.h"

#include "platform/WorkerThread.h"

#include <benchmark/benchmark.h>

#ifdef VX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vxbench;

constexpr int32_t kExposures = 3;

// Rendered once; empty when memory ran out.
std::vector<std::unique_ptr<CAImageRGB16>>& Bracket()
{
    static auto* pImages = [] {
        auto* p = new std::vector<std::unique_ptr<CAImageRGB16>>;
        SBracketSpec spec;
        spec.nWidth = kWidth;
        spec.nHeight = kHeight;
        spec.nExposures = kExposures;
        spec.fEvStep = 2.0f;
        for (int32_t i = 0; i < kExposures; ++i) {
            auto pImage = RenderExposure(spec, i);
            if (!pImage) {
                p->clear();
                break;
            }
            p->push_back(std::move(pImage));
        }
        return p;
    }();
    return *pImages;
}

bool HaveBracket(benchmark::State& state)
{
    if (Bracket().size() != static_cast<size_t>(kExposures)) {
        state.SkipWithError("the bracket could not be rendered");
        return false;
    }
    return true;
}

// Best seconds per iteration, by (side, threads).
// Never destroyed: the report at exit still reads it.
std::map<std::pair<std::string, int>, double>& BestTimes()
{
    static auto* pTimes = new std::map<std::pair<std::string, int>, double>;
    return *pTimes;
}

void NoteBest(const std::string& name, int nThreads, double fSeconds)
{
    auto& t = BestTimes();
    const auto key = std::make_pair(name, nThreads);
    const auto it = t.find(key);
    if (it == t.end() || fSeconds < it->second)
        t[key] = fSeconds;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The merge and fusion tasks in one list over items that borrow the
// bracket's images for the time of the benchmark.
struct SFusionChain {
    explicit SFusionChain(int32_t nMode)
    {
        for (auto& p : Bracket()) {
            auto pItem = std::make_unique<CThumbItemProject>();
            pItem->m_pImage.reset(p.get());
            items.push_back(std::move(pItem));
        }
        merge.m_pImages = &items;
        fusion.SetImageList(&items);
        fusion.SetHdrModeSource(merge.GetBuiltHdrModePtr());
        for (CTask* t : { static_cast<CTask*>(&merge), static_cast<CTask*>(&fusion) }) {
            t->Init();
            t->CreateOutput();
            list.AddTask(t);
        }
        list.m_nRunMode = RUN_MODE_BATCH;
        CTaskParamsMergeHDR p;
        merge.SnapshotParams(&p);
        p.m_bAlignImages = false;
        p.m_bRemoveGhosts = false;
        p.m_bPanorama = false;
        p.m_nHdrMode = nMode;
        merge.SetParams(p);
    }
    ~SFusionChain()
    {
        list.StopProcessing();
        merge.ReleaseItemCaches();
        // The images belong to the bracket.
        for (auto& p : items)
            (void)p->m_pImage.release();
    }
    // A pass from pTask; its result.
    int32_t RunFrom(CTask* pTask)
    {
        pTask->m_nState = TASK_STATE_NOT_PROCESSED;
        CWorkerThread* pThread = list.StartProcessing(pTask, 0, ThreadPriority::Normal);
        if (pThread == nullptr)
            return -1;
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }

    CThumbProjectList items;
    CTaskMergeHDR merge;
    CTaskFusion fusion;
    CTasks list;
};

std::string OursName(int32_t nMode, bool bWithMaps)
{
    return std::string(bWithMaps ? "maps+fusion" : "fusion passes") + " mode " + std::to_string(nMode);
}

void BM_MapsAndFusion(benchmark::State& state)
{
    const int32_t nMode = static_cast<int32_t>(state.range(0));
    g_app.nWorkerThreads = static_cast<int>(state.range(1));
    if (!HaveBracket(state))
        return;
    SFusionChain chain(nMode);
    for (auto _ : state) {
        // Every iteration builds the maps and the table again.
        chain.merge.ReleaseItemCaches();
        const double t0 = Now();
        if (chain.RunFrom(&chain.merge) != 1 || chain.fusion.m_pOutput->IsEmpty()) {
            state.SkipWithError("the pass failed");
            return;
        }
        NoteBest(OursName(nMode, true), g_app.nWorkerThreads, Now() - t0);
    }
    CountPixels(state);
}

void BM_FusionPasses(benchmark::State& state)
{
    const int32_t nMode = static_cast<int32_t>(state.range(0));
    g_app.nWorkerThreads = static_cast<int>(state.range(1));
    if (!HaveBracket(state))
        return;
    SFusionChain chain(nMode);
    if (chain.RunFrom(&chain.merge) != 1) {
        state.SkipWithError("the first pass failed");
        return;
    }
    for (auto _ : state) {
        const double t0 = Now();
        if (chain.RunFrom(&chain.fusion) != 1) {
            state.SkipWithError("the pass failed");
            return;
        }
        NoteBest(OursName(nMode, false), g_app.nWorkerThreads, Now() - t0);
    }
    CountPixels(state);
}

// The fusion's exposure table as a pass whose result is wanted once builds
// it (no luminance maps): the mean luminances of the three exposures and the
// transfer curves between neighbours, measured from the images.
void BM_ImageTransferCurves(benchmark::State& state)
{
    g_app.nWorkerThreads = static_cast<int>(state.range(0));
    if (!HaveBracket(state))
        return;
    std::vector<uint16_t> curve(kTransferCurveSize);
    for (auto _ : state) {
        uint64_t nMeans = 0;
        for (auto& p : Bracket())
            nMeans += p->GetMeanLuminance();
        benchmark::DoNotOptimize(nMeans);
        for (size_t j = 1; j < Bracket().size(); ++j)
            if (BuildImageTransferLut(Bracket()[j].get(), Bracket()[j - 1].get(), curve.data()) != 1) {
                state.SkipWithError("no curve");
                return;
            }
        benchmark::ClobberMemory();
    }
    CountPixels(state);
}

BENCHMARK(BM_ImageTransferCurves)->Apply(Threads);

void ModesAndThreads(benchmark::internal::Benchmark* b)
{
    const int n = std::min(GetProcessorCount(), 32);
    for (int nMode : { HDR_MODE_CONTRAST, HDR_MODE_NATURAL }) {
        b->Args({ nMode, 1 });
        if (n > 1)
            b->Args({ nMode, n });
    }
    b->ArgNames({ "mode", "threads" })->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MapsAndFusion)->Apply(ModesAndThreads);
BENCHMARK(BM_FusionPasses)->Apply(ModesAndThreads);

#ifdef VX_BENCH_OPENCV

// The bracket as OpenCV images (B, G, R like ours): 8-bit (v / 257) and
// 32-bit float on the 8-bit scale, made once.
const std::vector<cv::Mat>& PeerImages(bool bFloat)
{
    static std::vector<cv::Mat> images8, images32;
    if (images8.empty())
        for (auto& p : Bracket()) {
            cv::Mat m16(
                static_cast<int>(p->m_nHeight), static_cast<int>(p->m_nWidth), CV_16UC3, p->m_pData, p->m_uStride);
            cv::Mat m8, m32;
            m16.convertTo(m8, CV_8UC3, 1.0 / 257.0);
            m16.convertTo(m32, CV_32FC3, 1.0 / 257.0);
            images8.push_back(m8);
            images32.push_back(m32);
        }
    return bFloat ? images32 : images8;
}

void BM_MergeMertens(benchmark::State& state)
{
    const bool bFloat = state.range(0) != 0;
    const int nThreads = static_cast<int>(state.range(1));
    if (!HaveBracket(state))
        return;
    cv::setNumThreads(nThreads);
    const std::vector<cv::Mat>& images = PeerImages(bFloat);
    cv::Ptr<cv::MergeMertens> pMerge = cv::createMergeMertens();
    const std::string name = bFloat ? "MergeMertens 32F" : "MergeMertens 8U";
    for (auto _ : state) {
        cv::Mat fused;
        const double t0 = Now();
        try {
            pMerge->process(images, fused);
        } catch (const cv::Exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        NoteBest(name, nThreads, Now() - t0);
        benchmark::DoNotOptimize(fused.data);
    }
    CountPixels(state);
    const auto& t = BestTimes();
    const auto peer = t.find({ name, nThreads });
    for (int nMode : { HDR_MODE_CONTRAST, HDR_MODE_NATURAL }) {
        const auto ours = t.find({ OursName(nMode, true), nThreads });
        if (ours != t.end() && peer != t.end() && peer->second > 0)
            state.counters["ours_mode" + std::to_string(nMode) + "/peer"] = ours->second / peer->second;
    }
}

void PeerArgs(benchmark::internal::Benchmark* b)
{
    const int n = std::min(GetProcessorCount(), 32);
    for (int bFloat : { 0, 1 }) {
        b->Args({ bFloat, 1 });
        if (n > 1)
            b->Args({ bFloat, n });
    }
    b->ArgNames({ "float", "threads" })->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MergeMertens)->Apply(PeerArgs);

#endif

// The ratios, printed when the program ends (after the reporter's table).
struct SRatioReport {
    ~SRatioReport()
    {
        const auto& t = BestTimes();
        if (t.empty())
            return;
        std::printf("\nBest seconds per run:\n");
        for (const auto& [key, s] : t)
            std::printf("  %-24s threads %2d  %8.3f s\n", key.first.c_str(), key.second, s);
        for (const auto& [key, s] : t) {
            if (key.first.rfind("MergeMertens", 0) != 0 || s <= 0)
                continue;
            for (int nMode : { HDR_MODE_CONTRAST, HDR_MODE_NATURAL }) {
                const auto ours = t.find({ OursName(nMode, true), key.second });
                if (ours != t.end())
                    std::printf("ours (%s) / %s, threads %d: %.3f\n", ours->first.first.c_str(), key.first.c_str(),
                        key.second, ours->second / s);
            }
        }
    }
} g_ratioReport;

} // namespace
