// The settings store on large settings files (a photographer's archive can
// leave one entry per picture): files of 5,000 and 50,000 entries, some 52
// bytes each (50,000 make 2.6 MB), in sections of ten.
// - BM_OpenAndLookUpAll: a program's start: the file opened and every value
//   looked up once;
// - BM_FlushOneChange: one value changed and flushed, as the window thread
//   writes soon after each change: the file read again, the change put in,
//   the file written whole.
// - BM_FlushOneListChange: one entry of a list (a section the store keeps
//   whole, merged by what this copy added and removed) of 5,000 and 50,000
//   entries changed and flushed;
// - BM_FlushOnTheWindowThread: one value changed on the window thread, as
//   the program changes one, and written by the program's flush timer, at
//   5,000, 25,000 and 50,000 entries; the iteration time runs from the
//   change until the window thread has taken the write's end, plus 20 ms
//   of ticks. busy_ms: the most time the window
//   thread spent handling events between two ticks of a 1 ms timer (the
//   stall of the program's own making); gap_ms: the longest time between
//   two ticks.
// Both should cost the same per entry at either size (ten times the
// entries, some ten times the time).

#include "common/ProfileFlushTimer.h"
#include "common/ProfileStore.h"

#include "BenchWindowStalls.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kPerSection = 10;

std::string SectionName(int n)
{
    char szName[32];
    std::snprintf(szName, sizeof szName, "Picture%06d", n / kPerSection);
    return szName;
}

std::string EntryName(int n)
{
    return "Entry" + std::to_string(n % kPerSection);
}

// A settings file of n entries in a folder of its own, removed with it.
class CSettingsFile {
public:
    explicit CSettingsFile(int nEntries)
    {
        char szFolder[] = "/tmp/vxbenchprofXXXXXX";
        if (::mkdtemp(szFolder) == nullptr)
            std::abort();
        m_folder = szFolder;
        std::ofstream out(File(), std::ios::binary);
        for (int n = 0; n < nEntries; ++n) {
            if (n % kPerSection == 0)
                out << (n == 0 ? "" : "\n") << '[' << SectionName(n) << "]\n";
            char szValue[64];
            std::snprintf(szValue, sizeof szValue, "/home/user/Pictures/2024/IMG_%06d.jpg", n);
            out << EntryName(n) << '=' << szValue << '\n';
        }
    }
    ~CSettingsFile()
    {
        std::error_code error;
        fs::remove_all(m_folder, error);
    }
    fs::path File() const { return m_folder / "settings.ini"; }

private:
    fs::path m_folder;
};

void BM_OpenAndLookUpAll(benchmark::State& state)
{
    const int nEntries = static_cast<int>(state.range(0));
    const CSettingsFile file(nEntries);
    for (auto _ : state) {
        auto pStore = CSettingsProfileStore::OpenFile(file.File());
        size_t nBytes = 0;
        for (int n = 0; n < nEntries; ++n)
            nBytes += pStore->GetProfileString(SectionName(n), EntryName(n), "").size();
        benchmark::DoNotOptimize(nBytes);
    }
    state.SetItemsProcessed(state.iterations() * nEntries);
    state.counters["file_mb"] = static_cast<double>(fs::file_size(file.File())) / 1e6;
}

void BM_FlushOneChange(benchmark::State& state)
{
    const int nEntries = static_cast<int>(state.range(0));
    const CSettingsFile file(nEntries);
    auto pStore = CSettingsProfileStore::OpenFile(file.File());
    int nValue = 0;
    for (auto _ : state) {
        pStore->WriteProfileInt("Window", "Width", ++nValue);
        if (!pStore->Flush())
            state.SkipWithError("the flush failed");
    }
    state.SetItemsProcessed(state.iterations() * nEntries);
}

void BM_FlushOneListChange(benchmark::State& state)
{
    const int nEntries = static_cast<int>(state.range(0));
    char szFolder[] = "/tmp/vxbenchlistXXXXXX";
    if (::mkdtemp(szFolder) == nullptr)
        std::abort();
    const fs::path file = fs::path(szFolder) / "settings.ini";
    {
        std::ofstream out(file, std::ios::binary);
        out << "[Recent File List]\n";
        for (int n = 1; n <= nEntries; ++n)
            out << "File" << n << "=/home/user/Pictures/2024/IMG_" << n << ".jpg\n";
    }
    {
        auto pStore = CSettingsProfileStore::OpenFile(file);
        pStore->KeepSectionWhole("Recent File List");
        for (int n = 1; n <= nEntries; ++n)
            benchmark::DoNotOptimize(pStore->GetProfileString("Recent File List", "File" + std::to_string(n), ""));
        int nValue = 0;
        for (auto _ : state) {
            pStore->WriteProfileString("Recent File List", "File1", "/home/user/new" + std::to_string(++nValue));
            if (!pStore->Flush())
                state.SkipWithError("the flush failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * nEntries);
    std::error_code error;
    fs::remove_all(szFolder, error);
}

// The identity of the file now: a write replaces it by another.
ino_t FileIdentity(const fs::path& file)
{
    struct stat st { };
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

void BM_FlushOnTheWindowThread(benchmark::State& state)
{
    const int nEntries = static_cast<int>(state.range(0));
    const CSettingsFile file(nEntries);
    auto pStore = CSettingsProfileStore::OpenFile(file.File());
    CProfileFlushTimer flush(*pStore, 1);
    CTickWatch watch;
    double fBusyMs = 0;
    double fGapMs = 0;
    int nValue = 0;
    for (auto _ : state) {
        const ino_t before = FileIdentity(file.File());
        watch.Start();
        pStore->WriteProfileInt("Window", "Width", ++nValue);
        QElapsedTimer clock;
        clock.start();
        while (FileIdentity(file.File()) == before && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // The end of the write reaches the window thread after the rename;
        // then a few ticks, so that the stretch before them is measured.
        while (clock.elapsed() < 30000 && flush.IsDue())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 nEnd = clock.elapsed();
        while (clock.elapsed() < nEnd + 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        watch.Stop();
        if (FileIdentity(file.File()) == before)
            state.SkipWithError("the change was not written");
        fBusyMs = std::max(fBusyMs, watch.LongestBusyMs());
        fGapMs = std::max(fGapMs, watch.LongestGapMs());
    }
    state.counters["busy_ms"] = fBusyMs;
    state.counters["gap_ms"] = fGapMs;
    state.SetItemsProcessed(state.iterations() * nEntries);
}

} // namespace

BENCHMARK(BM_OpenAndLookUpAll)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushOneChange)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushOneListChange)->Arg(5000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushOnTheWindowThread)
    ->Arg(5000)
    ->Arg(25000)
    ->Arg(50000)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
