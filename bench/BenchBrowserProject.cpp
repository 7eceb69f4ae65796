// Opening a large browser project: a ".vxp" of N minimal items (one short
// path each, of files that do not exist, as a hostile or careless project
// holds them) is opened in the project view of a window already on screen,
// through the view's own open, as the Open command does.
// - open time (the iteration time): from the open until the view shows all
//   N rows and no read is under way;
// - loaded_s: until the loaders have also been through every row (each
//   item fails fast: its file is missing) and the finished rows are drawn;
// - busy_stall_ms: the most time the window thread spent handling events
//   between two ticks of a 1 ms timer, over the whole of it (the open is
//   started from an event, so it counts too);
// - wall_gap_ms: the longest time between two ticks on the clock, which adds
//   the time the system took to wake the thread (the loaders and the
//   reader run beside it); idle_gap_ms: the same over a second of nothing,
//   the machine's own wake-up latency to read it against;
// - open_rss_mb: the resident memory the first open added (the rows, the
//   list, the work lists); peak_rss_mb: the process's peak after the run.
// Goal at 100000 items (the most a project may hold): open under 2 s and no
// stall over 100 ms. Runs on the offscreen platform unless QT_QPA_PLATFORM
// names another.
//
// Needs vx_browser_ui linked into this program.

#include "browser/app/CExplorerSettings.h"
#include "browser/app/ExplorerProjectFile.h"
#include "browser/ui/CExplorerView.h"
#include "browser/ui/CThumbExplorerProject.h"
#include "platform/Archive.h"

#include "BenchWindowStalls.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// A project of nItems single files named "i<n>" (written once per size).
fs::path ProjectFile(int64_t nItems)
{
    const fs::path folder = fs::temp_directory_path() / "vx-bench-browser-project";
    const fs::path file = folder / ("items-" + std::to_string(nItems) + ".vxp");
    std::error_code ec;
    if (fs::is_regular_file(file, ec))
        return file;
    fs::create_directories(folder, ec);
    Archive ar;
    ar << kExplorerProjectMagic << kExplorerProjectVersion << uint32_t { 1 };
    ar << std::string("/") << std::string();
    for (int i = 0; i < 10; ++i)
        ar << std::string();
    for (int i = 0; i < 10; ++i)
        ar << uint32_t { 0 };
    ar << static_cast<uint32_t>(nItems);
    for (int64_t i = 0; i < nItems; ++i)
        ar << uint32_t { 0 } << ("i" + std::to_string(i));
    if (!ar.SaveToFile(file)) {
        std::fprintf(stderr, "BenchBrowserProject: cannot write %s\n", file.c_str());
        std::exit(1);
    }
    return file;
}

// The process's resident memory now, in MiB.
double ResidentMb()
{
    long nPages = 0;
    long nResident = 0;
    if (FILE* pFile = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(pFile, "%ld %ld", &nPages, &nResident) != 2)
            nResident = 0;
        std::fclose(pFile);
    }
    return static_cast<double>(nResident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_OpenLargeProject(benchmark::State& state)
{
    const int64_t nItems = state.range(0);
    const std::string strFile = ProjectFile(nItems).string();
    double fWorstGapMs = 0;
    double fWorstBusyMs = 0;
    double fLoadedS = 0;
    double fOpenRssMb = -1;
    double fIdleGapMs = -1;
    for (auto _ : state) {
        const double fRssBeforeMb = ResidentMb();
        CExplorerSettings settings;
        CExplorerView view(settings);
        view.GetProjectCtrl()->SetThreadCount(std::min(QThread::idealThreadCount() + 1, 16));
        view.pfnReport = [&state](const std::string& strText) { state.SkipWithError(strText.c_str()); };
        view.resize(1400, 600);
        view.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (fIdleGapMs < 0) {
            CTickWatch idle;
            idle.Start();
            while (settle.elapsed() < 1200)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            idle.Stop();
            fIdleGapMs = idle.LongestGapMs();
        }

        CTickWatch watch;
        QElapsedTimer clock;
        bool bStarted = false;
        QTimer::singleShot(0, &view, [&] {
            clock.start();
            bStarted = view.OpenDocument(strFile);
        });
        watch.Start();
        CThumbExplorerProject& list = *view.GetProjectCtrl();
        QElapsedTimer limit;
        limit.start();
        auto opened = [&] { return clock.isValid() && !view.IsOpening() && list.GetRowCount() == nItems; };
        while (!opened() && limit.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (!bStarted || !opened()) {
            state.SkipWithError("the project did not open");
            return;
        }
        const double fOpenS = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (fOpenRssMb < 0)
            fOpenRssMb = ResidentMb() - fRssBeforeMb;
        auto loaded = [&] {
            return list.GetLoadLists().QueueCount() == 0 && list.GetLoadLists().InProgressCount() == 0
                && list.GetLoadLists().FinishedSnapshot().empty();
        };
        while (!loaded() && limit.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        fLoadedS = std::max(fLoadedS, static_cast<double>(clock.nsecsElapsed()) / 1e9);
        watch.Stop();
        state.SetIterationTime(fOpenS);
        fWorstGapMs = std::max(fWorstGapMs, watch.LongestGapMs());
        fWorstBusyMs = std::max(fWorstBusyMs, watch.LongestBusyMs());
        view.GetProjectCtrl()->StopLoaders(true);
    }
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["items"] = static_cast<double>(nItems);
    state.counters["loaded_s"] = fLoadedS;
    state.counters["busy_stall_ms"] = fWorstBusyMs;
    state.counters["wall_gap_ms"] = fWorstGapMs;
    state.counters["idle_gap_ms"] = fIdleGapMs;
    state.counters["open_rss_mb"] = fOpenRssMb;
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_OpenLargeProject)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
