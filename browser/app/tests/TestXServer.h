#pragma once
// An X server of a test's own (Xvfb on a display number it picks itself),
// so that a test may kill it under a program without touching other tests.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// An X server of the test's own, on a display number it picks itself.
class CTestXServer {
public:
    ~CTestXServer() { Kill(); }
    // The display name (":N"), or empty when the server did not start.
    std::string Start(const std::filesystem::path& logFile)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The read end goes first: it may be descriptor 3 itself.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        std::vector<std::string> strings { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten",
            "tcp" };
        std::vector<char*> argv;
        for (std::string& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int r = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (r != 0) {
            m_pid = -1;
            ::close(fds[0]);
            return {};
        }
        std::string strNumber;
        pollfd p { fds[0], POLLIN, 0 };
        while (::poll(&p, 1, 30000) == 1) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            strNumber += c;
        }
        ::close(fds[0]);
        return strNumber.empty() ? std::string() : ":" + strNumber;
    }
    void Kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};
