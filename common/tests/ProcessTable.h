#pragma once
// What the system's process table says of a process: its parent and state
// (from /proc/<pid>/stat), and the children of a process, ended ones that
// wait for their parent (zombies) among them.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <system_error>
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

// Every process whose parent is the given one, running or ended.
inline std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string strName = entry.path().filename().string();
        if (strName.empty() || !std::isdigit(static_cast<unsigned char>(strName[0])))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(strName));
        const SStat stat = ReadStat(pid);
        if (stat.bExists && stat.parent == parent)
            children.push_back(pid);
    }
    return children;
}

} // namespace process_table
