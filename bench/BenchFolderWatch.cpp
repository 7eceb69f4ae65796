// A big folder in the browser's main window: N tiny JPEGs (1,000, 10,000,
// 50,000) in a folder on local disk, shown through the window's own
// navigation (thumbnails and list), then sorted by size, then changed from
// another thread by a storm of 1,000 changes (400 files copied in, 300
// renamed, 300 removed) that the window's folder watch applies.
// - open_s (the iteration time): from the navigation until the thumbnails
//   show all N rows and the list too;
// - first_thumb_s: from the navigation until one of the first rows shows
//   its picture;
// - open_gap_ms, sort_gap_ms, storm_gap_ms: the longest time between two
//   ticks of a 1 ms timer on the window thread while the folder opens,
//   while both views sort by size, and from the storm's start until both
//   views show its result (plus a second);
// - open_busy_ms, sort_busy_ms, storm_busy_ms: the most time the window
//   thread spent handling events between two ticks over the same spans (the
//   stall of our own making, which a loaded machine does not lengthen by
//   descheduling the thread);
// - storm_s: from the storm's start until both views show its result;
// - idle_gap_ms: the same clock over a second of nothing, the machine's
//   own wake-up latency to read the others against.
// Goal at every size: no gap over 100 ms, the first picture within 1 s.
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another; the
// folders go to VX_BENCH_DIR (default: /var/tmp/vx-bench-folder).

#include "browser/app/CExplorerSettings.h"
#include "browser/app/ShellListItems.h"
#include "browser/ui/CMainFrame.h"
#include "browser/ui/CShellListCtrl.h"
#include "thumbs/CThumbItem.h"
#include "thumbs/ui/CThumbFileCtrl.h"

#include "BenchWindowStalls.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path BenchRoot()
{
    const char* pDir = std::getenv("VX_BENCH_DIR");
    return pDir != nullptr ? fs::path(pDir) : fs::path("/var/tmp/vx-bench-folder");
}

const std::string& TinyJpeg()
{
    static const std::string bytes = [] {
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(qRgb(200, 120, 40));
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 80);
        return data.toStdString();
    }();
    return bytes;
}

void WriteFile(const fs::path& path, size_t nExtra)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string bytes = TinyJpeg();
    // Sizes differ, so that a sort by size has work to do.
    bytes.append(nExtra % 997, '\0');
    if (::write(fd, bytes.data(), bytes.size()) < 0)
        std::perror("write");
    ::close(fd);
}

// A fresh folder of nFiles pictures "p<n>.jpg".
fs::path MakeFolder(int64_t nFiles)
{
    const fs::path folder = BenchRoot() / ("pictures-" + std::to_string(nFiles));
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    for (int64_t i = 0; i < nFiles; ++i)
        WriteFile(folder / ("p" + std::to_string(i) + ".jpg"), static_cast<size_t>(i * 7919));
    return folder;
}

// Runs events until done() or the limit; false at the limit.
bool RunUntil(const std::function<bool()>& done, int nLimitMs)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > nLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void RunFor(int nMs)
{
    RunUntil([] { return false; }, nMs);
}

bool FirstRowsShowPicture(CThumbFileCtrl& thumbs)
{
    const int nRows = std::min(thumbs.GetRowCount(), 64);
    for (int nRow = 0; nRow < nRows; ++nRow) {
        if (CThumbItem* pItem = thumbs.GetItem(nRow); pItem != nullptr && pItem->HasThumbnail())
            return true;
    }
    return false;
}

void BM_FolderWatch(benchmark::State& state)
{
    const int64_t nFiles = state.range(0);
    double fFirstThumbS = 0;
    double fOpenGapMs = 0;
    double fSortGapMs = 0;
    double fStormGapMs = 0;
    double fOpenBusyMs = 0;
    double fSortBusyMs = 0;
    double fStormBusyMs = 0;
    double fStormS = 0;
    double fIdleGapMs = -1;
    const fs::path empty = BenchRoot() / "empty";
    std::error_code ec;
    fs::create_directories(empty, ec);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = MakeFolder(nFiles);
        CExplorerSettings settings;
        settings.strPath = empty.string();
        settings.favourites.clear();
        CMainFrame frame(settings, nullptr, 2);
        if (!frame.Create()) {
            state.SkipWithError("the window did not open");
            return;
        }
        frame.resize(1400, 900);
        frame.show();
        frame.ApplySettings();
        RunFor(300);
        if (fIdleGapMs < 0) {
            CTickWatch idle;
            idle.Start();
            RunFor(1000);
            idle.Stop();
            fIdleGapMs = idle.LongestGapMs();
        }
        CThumbFileCtrl& thumbs = *frame.GetThumbView();
        CShellListCtrl& list = *frame.GetShellList();
        state.ResumeTiming();

        // Open.
        CTickWatch openWatch;
        QElapsedTimer clock;
        QTimer::singleShot(0, &frame, [&] {
            clock.start();
            frame.NavigateToFolder(folder.string());
        });
        openWatch.Start();
        double fFirst = -1;
        const bool bOpened = RunUntil(
            [&] {
                if (!clock.isValid())
                    return false;
                if (fFirst < 0 && FirstRowsShowPicture(thumbs))
                    fFirst = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                return fFirst >= 0 && thumbs.GetRowCount() == nFiles && list.GetRowCount() == nFiles;
            },
            180000);
        const double fOpenS = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        RunFor(500);
        openWatch.Stop();
        if (!bOpened) {
            state.SkipWithError("the folder did not open");
            return;
        }
        state.SetIterationTime(fOpenS);
        fFirstThumbS = std::max(fFirstThumbS, fFirst);
        fOpenGapMs = std::max(fOpenGapMs, openWatch.LongestGapMs());
        fOpenBusyMs = std::max(fOpenBusyMs, openWatch.LongestBusyMs());

        // Sort by size, both views.
        CTickWatch sortWatch;
        sortWatch.Start();
        // Two commands, as the user gives them: the thumbnails' sort and a
        // click on the list's size column.
        bool bSorted = false;
        QTimer::singleShot(0, &frame, [&] { thumbs.SortItems(3); });
        QTimer::singleShot(0, &frame, [&] {
            list.SortByColumn(SShellSort { SHELL_COLUMN_SIZE, true });
            bSorted = true;
        });
        RunUntil([&] { return bSorted; }, 60000);
        RunFor(300);
        sortWatch.Stop();
        fSortGapMs = std::max(fSortGapMs, sortWatch.LongestGapMs());
        fSortBusyMs = std::max(fSortBusyMs, sortWatch.LongestBusyMs());

        // The storm, from another thread, as a copy and a file manager would.
        const int64_t nExpected = nFiles + 400 - 300;
        CTickWatch stormWatch;
        stormWatch.Start();
        QElapsedTimer stormClock;
        stormClock.start();
        std::thread storm([&folder, nFiles] {
            for (int i = 0; i < 400; ++i)
                WriteFile(folder / ("new" + std::to_string(i) + ".jpg"), static_cast<size_t>(i));
            for (int i = 0; i < 300; ++i) {
                const int64_t n = (i * 7919) % nFiles;
                std::error_code e;
                fs::rename(
                    folder / ("p" + std::to_string(n) + ".jpg"), folder / ("renamed" + std::to_string(n) + ".jpg"), e);
            }
            for (int i = 0; i < 300; ++i) {
                const int64_t n = (i * 7919 + 1) % nFiles;
                std::error_code e;
                fs::remove(folder / ("p" + std::to_string(n) + ".jpg"), e);
            }
        });
        storm.join();
        auto rowsNamed = [&](const std::string& strName) {
            for (int nRow = list.GetRowCount() - 1; nRow >= 0 && nRow >= list.GetRowCount() - 2000; --nRow) {
                if (list.GetItem(nRow).strName == strName)
                    return true;
            }
            return false;
        };
        const bool bStormDone = RunUntil(
            [&] {
                return thumbs.GetRowCount() == nExpected && list.GetRowCount() == nExpected && rowsNamed("new399.jpg");
            },
            180000);
        const double fStorm = static_cast<double>(stormClock.nsecsElapsed()) / 1e9;
        RunFor(1000);
        stormWatch.Stop();
        if (!bStormDone) {
            state.SkipWithError("the storm's result did not show");
            return;
        }
        fStormS = std::max(fStormS, fStorm);
        fStormGapMs = std::max(fStormGapMs, stormWatch.LongestGapMs());
        fStormBusyMs = std::max(fStormBusyMs, stormWatch.LongestBusyMs());
        state.PauseTiming();
        frame.NavigateToFolder(empty.string());
        RunFor(200);
        fs::remove_all(folder, ec);
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(nFiles);
    state.counters["first_thumb_s"] = fFirstThumbS;
    state.counters["open_gap_ms"] = fOpenGapMs;
    state.counters["sort_gap_ms"] = fSortGapMs;
    state.counters["storm_gap_ms"] = fStormGapMs;
    state.counters["storm_s"] = fStormS;
    state.counters["open_busy_ms"] = fOpenBusyMs;
    state.counters["sort_busy_ms"] = fSortBusyMs;
    state.counters["storm_busy_ms"] = fStormBusyMs;
    state.counters["idle_gap_ms"] = fIdleGapMs;
}

BENCHMARK(BM_FolderWatch)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The window keeps its settings and caches under a home of its own.
    const fs::path home = BenchRoot() / "home";
    std::error_code ec;
    fs::create_directories(home, ec);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    return RunWindowBenchmarks(argc, argv);
}
