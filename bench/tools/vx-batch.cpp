// Command-line driver of the editor's batch run, so that a whole batch (many
// image sets through the processing chain, one output each) can be timed
// beside a loop of another HDR tool, and its memory watched from set to set:
//   vx-batch --write-preset out.vxh
//   vx-batch [--threads N] [--format jpeg|tiff8|tiff16] [--quality Q]
//            [--noise-reduction 0|1] --settings FILE [--settings FILE ...] --out DIR
//            --set in1 in2 ... [--set in1 in2 ...] ...
// The first form writes the default settings as a preset, through the
// project document's own writer. The second runs one batch job through the
// batch document: each --set starts an image set, every settings file is
// applied to every set, and the outputs go to DIR (replacing what is there).
// Q is the JPEG quality in percent, a multiple of 10 from 40 to 100 (the
// job keeps it in tens; default 90). --noise-reduction sets the job's noise
// reduction of the loaded images (default on, as a new job has it).
//
// Standard output gets every log line of the run after the seconds since the
// start, and after each finished set a line
//   "set K of N done: rss R MiB, peak P MiB, S s"
// with the process's resident memory (VmRSS) and its peak so far (VmHWM), so
// that growth from the first set to the last shows. Exits with 0 when the
// run ended with its "end of processing".

#include "editor/app/document/CBatchDoc.h"
#include "image/core/AppServices.h"
#include "image/core/ImageBufferPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Usage()
{
    std::fprintf(stderr,
        "usage: vx-batch --write-preset out.vxh\n"
        "       vx-batch [--threads N] [--format jpeg|tiff8|tiff16] [--quality 40..100]\n"
        "                [--noise-reduction 0|1] --settings FILE [--settings FILE ...] --out DIR --set in1 in2 ... "
        "[--set ...]\n");
    return 2;
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM"); -1 when missing.
double StatusMiB(const char* pszField)
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    const std::string strKey = std::string(pszField) + ":";
    while (std::getline(status, strLine)) {
        if (strLine.compare(0, strKey.size(), strKey) == 0)
            return std::strtod(strLine.c_str() + strKey.size(), nullptr) / 1024.0;
    }
    return -1.0;
}

int WritePreset(const char* pszPath)
{
    auto pDoc = std::make_unique<CVelantrixDoc>();
    if (!pDoc->OnNewDocument() || !pDoc->OnSaveDocument(pszPath)) {
        std::fprintf(stderr, "vx-batch: cannot write the preset %s\n", pszPath);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-preset") == 0)
        return WritePreset(argv[2]);

    InitImageMemory();
    InitWorkerThreadCount();
    CBatchJob job;
    job.bReplaceExisting = true;
    job.nQuality = 9;
    std::vector<std::vector<std::string>> sets;
    for (int i = 1; i < argc; ++i) {
        const char* pszArg = argv[i];
        if (std::strcmp(pszArg, "--set") == 0) {
            sets.emplace_back();
            continue;
        }
        if (std::strncmp(pszArg, "--", 2) != 0) {
            if (sets.empty())
                return Usage();
            sets.back().push_back(pszArg);
            continue;
        }
        if (i + 1 >= argc)
            return Usage();
        const char* pszValue = argv[++i];
        if (std::strcmp(pszArg, "--threads") == 0) {
            g_app.nWorkerThreads = std::max(1, std::min(32, std::atoi(pszValue)));
        } else if (std::strcmp(pszArg, "--settings") == 0) {
            job.settingsFiles.push_back(pszValue);
        } else if (std::strcmp(pszArg, "--out") == 0) {
            job.strDestination = pszValue;
        } else if (std::strcmp(pszArg, "--quality") == 0) {
            const int nQuality = std::atoi(pszValue);
            if (nQuality < 40 || nQuality > 100 || nQuality % 10 != 0) {
                std::fprintf(stderr, "vx-batch: the quality must be 40, 50, ... or 100, not %s\n", pszValue);
                return 2;
            }
            job.nQuality = nQuality / 10;
        } else if (std::strcmp(pszArg, "--noise-reduction") == 0) {
            job.bNoiseReduction = std::atoi(pszValue) != 0;
        } else if (std::strcmp(pszArg, "--format") == 0) {
            if (std::strcmp(pszValue, "jpeg") == 0)
                job.nFormat = BATCH_FORMAT_JPEG;
            else if (std::strcmp(pszValue, "tiff8") == 0)
                job.nFormat = BATCH_FORMAT_TIFF8;
            else if (std::strcmp(pszValue, "tiff16") == 0)
                job.nFormat = BATCH_FORMAT_TIFF16;
            else
                return Usage();
        } else {
            return Usage();
        }
    }
    if (job.settingsFiles.empty() || job.strDestination.empty() || sets.empty())
        return Usage();
    for (const auto& set : sets) {
        if (set.empty() || set.size() > 65535)
            return Usage();
        job.AddSet(set);
    }
    const size_t nSets = sets.size();

    const Clock::time_point t0 = Clock::now();
    std::mutex mutex;
    int32_t nEnd = 0;
    size_t nSeparators = 0;
    std::string strLast;
    auto seconds = [t0] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    CBatchDoc doc;
    if (!doc.OnNewDocument()) {
        std::fprintf(stderr, "vx-batch: the batch document could not be built\n");
        return 1;
    }
    doc.SetJob(&job);
    doc.SetSink([&](int32_t nHint, const std::string& strText) {
        std::lock_guard<std::mutex> lock(mutex);
        if (nHint != BATCH_HINT_LOG_LINE) {
            nEnd = nHint;
            return;
        }
        const double fSeconds = seconds();
        // A separator opens every set and closes the run: each one after
        // the first ends a set (unless the run was stopped meanwhile).
        if (strText == vxbatch::kSeparator && nSeparators++ > 0 && nSeparators - 1 <= nSets
            && doc.GetSetsLeft() == nSets - (nSeparators - 1)) {
            std::printf("%9.3f set %zu of %zu done: rss %.0f MiB, peak %.0f MiB\n", fSeconds, nSeparators - 1, nSets,
                StatusMiB("VmRSS"), StatusMiB("VmHWM"));
        }
        std::printf("%9.3f %s\n", fSeconds, strText.c_str());
        std::fflush(stdout);
        strLast = strText;
    });
    std::printf("%9.3f %zu set(s), %zu settings file(s), %d thread(s), noise reduction %s: rss %.0f MiB\n", seconds(),
        nSets, job.settingsFiles.size(), g_app.nWorkerThreads, job.bNoiseReduction ? "on" : "off", StatusMiB("VmRSS"));
    if (!doc.StartBatch()) {
        std::fprintf(stderr, "vx-batch: the batch did not start\n");
        return 1;
    }
    while (!doc.WaitForEnd(1000)) { }
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("%9.3f ended (%s): %.1f sets per minute, peak %.0f MiB\n", seconds(),
        nEnd == BATCH_HINT_DONE ? "done" : "failed", 60.0 * static_cast<double>(nSets) / std::max(seconds(), 1e-9),
        StatusMiB("VmHWM"));
    return nEnd == BATCH_HINT_DONE && strLast == "-> " + std::string(vxbatch::kEndOfProcessing) ? 0 : 1;
}
