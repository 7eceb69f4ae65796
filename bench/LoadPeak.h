#pragma once
// The peak resident memory of one load, measured in a child process whose
// peak is reset first (the parent's peak and image buffers stay out of it),
// optionally with the child's address space allowed to grow by a bound only,
// so that a block asked for and never touched shows as a refusal.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vxbench {

inline long MaxRssKb()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The process's address space in KiB (VmSize), -1 when it cannot be read.
inline long AddressSpaceKb()
{
    FILE* pStatus = std::fopen("/proc/self/status", "r");
    if (pStatus == nullptr)
        return -1;
    long nKb = -1;
    char szLine[256];
    while (std::fgets(szLine, sizeof szLine, pStatus) != nullptr) {
        if (std::sscanf(szLine, "VmSize: %ld kB", &nKb) == 1)
            break;
    }
    std::fclose(pStatus);
    return nKb;
}

// Runs load() once in a child process. values: the child's peak and how
// much of it the load added, in KiB, load()'s result and its time in
// microseconds; with nLimitMb above 0 the child's address space may grow by
// that much only. pPrepare, when given, runs in the child before the limit
// (to start threads the load will need). -1 for what cannot be measured.
inline void OneLoad(const std::function<long()>& load, long nLimitMb, long values[4], void (*pPrepare)() = nullptr)
{
    values[0] = values[1] = values[2] = values[3] = -1;
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        long out[4] = { -1, -1, -1, -1 };
        if (pPrepare != nullptr)
            pPrepare();
        const long nSpaceKb = AddressSpaceKb();
        struct rlimit limit { };
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(nSpaceKb + nLimitMb * 1024) * 1024;
        const bool bLimited = nLimitMb <= 0 || (nSpaceKb > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0);
        const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
        if (bLimited && fd >= 0 && ::write(fd, "5", 1) == 1) {
            const long nBefore = MaxRssKb();
            const auto start = std::chrono::steady_clock::now();
            out[2] = load();
            out[3] = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                    .count());
            out[0] = MaxRssKb();
            out[1] = out[0] - nBefore;
        }
        if (::write(fds[1], out, sizeof out) != sizeof out)
            _exit(1);
        _exit(0);
    }
    ::close(fds[1]);
    if (pid > 0 && ::read(fds[0], values, 4 * sizeof(long)) != 4 * sizeof(long))
        values[0] = values[1] = values[2] = values[3] = -1;
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
}

// Writes bytes to a file of this process's own in the temporary folder,
// named after the kind, the index and the extension; gives its path.
inline std::filesystem::path WriteBenchFile(
    const std::vector<uint8_t>& bytes, const char* pszKind, int nIndex, const char* pszExtension)
{
    const auto path = std::filesystem::temp_directory_path()
        / ("vx_bench_" + std::string(pszKind) + "_" + std::to_string(getpid()) + "_" + std::to_string(nIndex)
            + pszExtension);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The counters of a hostile-file load: the file's size, its declared
// pixels, the result of the timed loads, and the peak memory and result of
// the child loads without a limit and under 256 MB (OneLoad's values).
inline void SetLoadCounters(benchmark::State& state, size_t nFileBytes, uint64_t nDeclaredPixels, long nResult,
    const long unlimited[4], const long limited[4])
{
    state.counters["file_bytes"] = static_cast<double>(nFileBytes);
    state.counters["declared_mpix"] = static_cast<double>(nDeclaredPixels) / 1e6;
    state.counters["result"] = static_cast<double>(nResult);
    state.counters["peak_rss_mb"] = static_cast<double>(unlimited[0]) / 1024.0;
    state.counters["load_added_mb"] = static_cast<double>(unlimited[1]) / 1024.0;
    state.counters["result_in_256mb"] = static_cast<double>(limited[2]);
}

} // namespace vxbench
