#pragma once
// The resident memory a piece of code adds at its peak, measured in a child
// process whose peak is reset first: memory asked for and never touched
// (fresh pages of a picture whose rows never came) does not count, memory
// filled or decoded into does.

#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace resident_peak {

inline long MaxRssKb()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs run() once in a child; the resident KiB its peak added and run()'s
// result, or -1 for both when it could not be measured.
inline std::pair<long, long> ChildPeakKb(const std::function<long()>& run)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return { -1, -1 };
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        long out[2] = { -1, -1 };
        const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
        if (fd >= 0 && ::write(fd, "5", 1) == 1) {
            const long nBefore = MaxRssKb();
            out[1] = run();
            out[0] = MaxRssKb() - nBefore;
        }
        if (::write(fds[1], out, sizeof out) != sizeof out)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    long values[2] = { -1, -1 };
    if (pid < 0 || ::read(fds[0], values, sizeof values) != sizeof values)
        values[0] = values[1] = -1;
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return { values[0], values[1] };
}

} // namespace resident_peak
