// Command-line driver of the whole processing chain, so that the time from
// the bracket files to the saved picture can be set beside other HDR tools:
//   vx-chain [--threads N] [--mode M] [--align 0|1] [--ghosts 0|1]
//            [--tiff out.tif] out.jpg in1 in2 ...
// loads the exposures, merges them (by default without alignment and ghost
// removal, as the peer tools of the comparison scripts run) in HDR
// mode M (default 2), fuses, tone-maps and smooths them with the default
// settings at full size (no preview resize) and saves a JPEG of quality 95
// (and, with --tiff, a 16-bit TIFF).
// Prints the seconds of the pass and of the save to standard error.

#include "editor/app/document/CVelantrixDoc.h"
#include "image/core/AppServices.h"
#include "image/core/ImageBufferPool.h"
#include "tasks/merge/HdrMaps.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int Usage()
{
    std::fprintf(stderr,
        "usage: vx-chain [--threads N] [--mode M] [--align 0|1] [--ghosts 0|1] [--tiff out.tif] out.jpg in1 in2 "
        "...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    InitImageMemory();
    InitWorkerThreadCount();
    int32_t nMode = HDR_MODE_NATURAL;
    bool bAlign = false, bGhosts = false;
    std::filesystem::path tiff;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (i + 1 >= argc)
            return Usage();
        if (std::strcmp(argv[i], "--threads") == 0)
            g_app.nWorkerThreads = std::max(1, std::min(32, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--mode") == 0)
            nMode = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--align") == 0)
            bAlign = std::atoi(argv[i + 1]) != 0;
        else if (std::strcmp(argv[i], "--ghosts") == 0)
            bGhosts = std::atoi(argv[i + 1]) != 0;
        else if (std::strcmp(argv[i], "--tiff") == 0)
            tiff = argv[i + 1];
        else
            return Usage();
    }
    if (argc - i < 2)
        return Usage();
    const std::filesystem::path out = argv[i++];
    std::vector<std::filesystem::path> inputs(argv + i, argv + argc);

    // Refuse an output that cannot be written before the whole pass runs.
    for (const std::filesystem::path* pOut : std::initializer_list<const std::filesystem::path*> { &out, &tiff }) {
        std::string strError;
        if (!pOut->empty() && !CanWriteFile(*pOut, strError)) {
            std::fprintf(stderr, "vx-chain: cannot write %s: %s\n", pOut->c_str(), strError.c_str());
            return 1;
        }
    }

    CVelantrixDoc chain;
    if (!chain.OnNewDocument()) {
        std::fprintf(stderr, "vx-chain: the chain could not be built\n");
        return 1;
    }
    // Nothing is shown: no display colour table.
    chain.m_tasks.m_bColorManaged = false;
    chain.m_tasks.m_bReleaseBehind = true;
    chain.EditParams<CTaskParamsMergeHDR>(&chain.m_taskMerge, [&](CTaskParamsMergeHDR& merge) {
        merge.m_bAlignImages = bAlign;
        merge.m_bRemoveGhosts = bGhosts;
        merge.m_nHdrMode = nMode;
    });
    chain.EditParams<CTaskParamsResize>(
        &chain.m_taskResize, [](CTaskParamsResize& resize) { resize.m_nSizeIndex = 4; });
    chain.SetSourceFiles(inputs);

    const auto t0 = std::chrono::steady_clock::now();
    const int32_t nResult = chain.Process();
    const double fPass = Seconds(t0);
    if (nResult != TASK_RESULT_DONE) {
        std::fprintf(stderr, "vx-chain: processing failed (%d): %s\n", nResult, chain.m_tasks.GetError().c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    std::string strError;
    if (SaveChainResultJpeg(chain.m_tasks, chain.GetFirstSource(), out, 95, &strError) != 1) {
        std::fprintf(stderr, "vx-chain: cannot save %s: %s\n", out.c_str(), strError.c_str());
        return 1;
    }
    // The TIFF writer takes 16-bit RGB only: a copy of the result.
    if (!tiff.empty()
        && SaveResultTiff(chain.GetResultImage().get(), chain.GetFirstSource(), tiff, IMAGE_KIND_RGB16, &strError)
            != 1) {
        // One run, one result: the JPEG of a run whose TIFF failed goes too.
        std::fprintf(stderr, "vx-chain: cannot save %s: %s\n", tiff.c_str(), strError.c_str());
        std::error_code ec;
        std::filesystem::remove(out, ec);
        return 1;
    }
    std::fprintf(stderr, "pass %.3f s, save %.3f s\n", fPass, Seconds(t1));
    return 0;
}
