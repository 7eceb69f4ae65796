#pragma once
// A program of this build run as a child of the test: an argument list (no
// shell), its output and errors in one file, killed at the end when it is
// still running.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

class CChildProgram {
public:
    CChildProgram() = default;
    CChildProgram(const CChildProgram&) = delete;
    CChildProgram& operator=(const CChildProgram&) = delete;
    ~CChildProgram() { Kill(); }

    // Starts program with args; output and errors go to outputFile.
    bool Start(
        const std::string& strProgram, const std::vector<std::string>& args, const std::filesystem::path& outputFile)
    {
        m_outputFile = outputFile;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> strings { strProgram };
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int r = ::posix_spawn(&m_pid, strProgram.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0)
            m_pid = -1;
        return r == 0;
    }
    std::string Output() const
    {
        std::ifstream in(m_outputFile);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits until the output holds the text (or the program ended).
    bool WaitForOutput(const std::string& strText, int nTimeoutMs) const
    {
        return WaitUntil([&] { return Output().find(strText) != std::string::npos; }, nTimeoutMs);
    }
    bool IsRunning() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // SIGTERM, as a session ends it; the exit code, or -1.
    int Terminate(int nTimeoutMs = 60000)
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const bool bEnded = WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, nTimeoutMs);
        if (!bEnded) {
            Kill();
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits for the program to end by itself; its wait status in *pStatus.
    bool WaitForEnd(int nTimeoutMs, int* pStatus)
    {
        if (m_pid <= 0)
            return false;
        const bool bEnded = WaitUntil([&] { return ::waitpid(m_pid, pStatus, WNOHANG) == m_pid; }, nTimeoutMs);
        if (bEnded)
            m_pid = -1;
        return bEnded;
    }
    pid_t GetPid() const { return m_pid; }
    void Kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    static bool WaitUntil(const std::function<bool()>& done, int nTimeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    std::filesystem::path m_outputFile;
};
