#pragma once
// What the system's process table says of a process: its parent and state
// (from /proc/<pid>/stat), its command line, the children of a process,
// ended ones that wait for their parent (zombies) among them; and the end,
// by their ids, of processes a test started.
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <vector>

namespace process_table {

struct SStat {
    bool bExists = false;
    char cState = '?';
    pid_t parent = 0;
};

inline SStat ReadStat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string strLine;
    SStat stat;
    if (!std::getline(in, strLine))
        return stat;
    // The name between the brackets may hold spaces and brackets itself.
    const size_t nEnd = strLine.rfind(')');
    if (nEnd == std::string::npos)
        return stat;
    std::istringstream rest(strLine.substr(nEnd + 1));
    long nParent = 0;
    if (!(rest >> stat.cState >> nParent))
        return stat;
    stat.bExists = true;
    stat.parent = static_cast<pid_t>(nParent);
    return stat;
}

// Gone, or ended and waiting for its parent.
inline bool HasEnded(pid_t pid)
{
    const SStat stat = ReadStat(pid);
    return !stat.bExists || stat.cState == 'Z';
}

// Every process of the system, by the folders of /proc.
inline std::vector<pid_t> AllProcesses()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string strName = entry.path().filename().string();
        if (!strName.empty() && std::isdigit(static_cast<unsigned char>(strName[0])))
            pids.push_back(static_cast<pid_t>(std::stol(strName)));
    }
    return pids;
}

// Every process whose parent is the given one, running or ended.
inline std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    for (const pid_t pid : AllProcesses()) {
        const SStat stat = ReadStat(pid);
        if (stat.bExists && stat.parent == parent)
            children.push_back(pid);
    }
    return children;
}

// A process's arguments, the program's own first; empty when it is gone.
inline std::vector<std::string> CommandLineOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string strArg;
    while (std::getline(in, strArg, '\0'))
        args.push_back(strArg);
    return args;
}

// Every running process whose argument nIndex is strArg: a script run by
// its interpreter has its path as argument 1, as long as it runs.
inline std::vector<pid_t> ProcessesWithArgument(size_t nIndex, const std::string& strArg)
{
    std::vector<pid_t> found;
    for (const pid_t pid : AllProcesses()) {
        const std::vector<std::string> args = CommandLineOf(pid);
        if (args.size() > nIndex && args[nIndex] == strArg && !HasEnded(pid))
            found.push_back(pid);
    }
    return found;
}

// Ends a process and its children by their ids, and waits until they have
// ended (up to nWaitMs): the process is stopped first, so that it starts
// no child meanwhile, then all are killed. True when all have ended.
inline bool KillWithChildren(pid_t pid, int nWaitMs = 30000)
{
    ::kill(pid, SIGSTOP);
    std::vector<pid_t> all = ChildrenOf(pid);
    all.push_back(pid);
    for (const pid_t one : all)
        ::kill(one, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    for (const pid_t one : all) {
        while (!HasEnded(one)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

} // namespace process_table
