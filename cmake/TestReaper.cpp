// Runs one test program and answers for every process it leaves behind:
//
//     vx-test-reaper <program> [arguments...]
//
// ctest runs every test program through it. It is the subreaper of all that
// the test starts: a process a test let go of (a program started through a
// middle process, a stand-in whose starter ended) becomes its child rather
// than the system's, and is reaped when it ends. Every process of the test
// that still runs a moment after the test program has ended is named on the
// error output, killed and reaped, and the run fails, even when the test
// passed: such a process would hold the test's output open, and ctest would
// wait for it long after the test had ended. A process that has ended and
// only waits to be reaped is reaped without a word. Otherwise the test
// program's own result is passed on (a program ended by a signal: 128 + the
// signal).
#include "platform/NumberText.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// How long the processes left behind have to end by themselves once the
// test program has ended.
constexpr int kGraceMs = 3000;

pid_t g_test = -1;

// A signal that asks the run to end goes on to the test program, which
// ends its own way.
void ForwardSignal(int nSignal)
{
    if (g_test > 0)
        ::kill(g_test, nSignal);
}

struct SChild {
    pid_t pid;
    bool bEnded;
};

// The processes whose parent is this one, running or ended, from the
// system's process table.
std::vector<SChild> Children()
{
    std::vector<SChild> children;
    const pid_t self = ::getpid();
    DIR* pDir = ::opendir("/proc");
    if (pDir == nullptr)
        return children;
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + pEntry->d_name + "/stat");
        std::string strLine;
        if (!std::getline(in, strLine))
            continue;
        // The name between the brackets may hold spaces and brackets itself.
        const size_t nEnd = strLine.rfind(')');
        if (nEnd == std::string::npos || nEnd + 4 >= strLine.size())
            continue;
        const char cState = strLine[nEnd + 2];
        // The state, then the parent's number up to the next blank.
        const std::string_view strRest = std::string_view(strLine).substr(nEnd + 4);
        pid_t parent = 0;
        pid_t pid = 0;
        if (ReadNumber(strRest.substr(0, strRest.find(' ')), parent) && parent == self
            && ReadNumber(std::string_view(pEntry->d_name), pid))
            children.push_back({ pid, cState == 'Z' });
    }
    ::closedir(pDir);
    return children;
}

// A process's command line, its arguments separated by blanks.
std::string CommandLine(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string strLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!strLine.empty() && strLine.back() == '\0')
        strLine.pop_back();
    for (char& c : strLine)
        if (c == '\0')
            c = ' ';
    return strLine;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "vx-test-reaper: cannot become the subreaper: %s\n", std::strerror(errno));
        return 2;
    }
    const pid_t reaper = ::getpid();
    g_test = ::fork();
    if (g_test < 0) {
        std::fprintf(stderr, "vx-test-reaper: cannot start %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    if (g_test == 0) {
        // When the reaper is killed (ctest's time-out), so is the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != reaper)
            ::_exit(2);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "vx-test-reaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    struct sigaction forward { };
    forward.sa_handler = ForwardSignal;
    ::sigemptyset(&forward.sa_mask);
    for (int nSignal : { SIGTERM, SIGINT, SIGHUP, SIGQUIT })
        ::sigaction(nSignal, &forward, nullptr);

    // Every child is reaped as it ends, until the test program has ended.
    int nStatus = 0;
    for (;;) {
        int nEnded = 0;
        const pid_t pid = ::waitpid(-1, &nEnded, 0);
        if (pid == g_test) {
            nStatus = nEnded;
            break;
        }
        if (pid < 0 && errno != EINTR) {
            std::fprintf(stderr, "vx-test-reaper: lost the test program: %s\n", std::strerror(errno));
            return 2;
        }
    }
    g_test = -1;

    // A process on its way out (a script between its last command and its
    // end when the test ended) is given a moment to end by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
        bool bRunning = false;
        for (const SChild& child : Children())
            bRunning = bRunning || !child.bEnded;
        if (!bRunning || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // What the test left running: named, killed and reaped. A killed
    // process's own children come to this one in turn.
    std::set<pid_t> named;
    for (;;) {
        const std::vector<SChild> children = Children();
        if (children.empty())
            break;
        for (const SChild& child : children) {
            if (child.bEnded || !named.insert(child.pid).second)
                continue;
            std::fprintf(stderr, "vx-test-reaper: left running by the test, killed: %d %s\n", child.pid,
                CommandLine(child.pid).c_str());
            ::kill(child.pid, SIGKILL);
        }
        while (::waitpid(-1, nullptr, 0) < 0 && errno == EINTR) { }
    }
    if (!named.empty()) {
        std::fprintf(stderr, "vx-test-reaper: %zu process(es) outlived the test: it fails\n", named.size());
        return 1;
    }
    if (WIFSIGNALED(nStatus))
        return 128 + WTERMSIG(nStatus);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 1;
}
