// The settings store on large settings files (a photographer's archive can
// leave one entry per picture): files of 5,000 and 50,000 entries, some 52
// bytes each (50,000 make 2.6 MB), in sections of ten.
// - BM_OpenAndLookUpAll: a program's start: the file opened and every value
//   looked up once;
// - BM_FlushOneChange: one value changed and flushed, as the window thread
//   writes soon after each change: the file read again, the change put in,
//   the file written whole.
// Both should cost the same per entry at either size (ten times the
// entries, some ten times the time).

#include "common/ProfileStore.h"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK(BM_OpenAndLookUpAll)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushOneChange)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
