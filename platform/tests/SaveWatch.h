#pragma once
// Watching a save: symbolic links planted at the names a writer might use,
// pointing at a bait file outside the folder, and the names a save creates
// in the folder (through inotify, so that a temporary that is gone again by
// the end is seen too).

#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace save_test {

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Links named names in folder, each to bait.
inline void PlantLinks(
    const std::filesystem::path& folder, const std::vector<std::string>& names, const std::filesystem::path& bait)
{
    for (const std::string& strName : names)
        std::filesystem::create_symlink(bait, folder / strName);
}

// True when strName is a temporary of the shared writer for the target name.
inline bool IsSaveTemporary(const std::string& strName, const std::string& strTarget)
{
    const std::string strPrefix = CAtomicFile::TempPrefix(strTarget);
    if (strName.size() != strPrefix.size() + 6 || strName.compare(0, strPrefix.size(), strPrefix) != 0)
        return false;
    for (size_t i = strPrefix.size(); i < strName.size(); ++i) {
        const char c = strName[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The names created in (or moved into) a folder while the object lives.
class CCreatedNames {
public:
    explicit CCreatedNames(const std::filesystem::path& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_nError = m_fd < 0 ? errno : 0;
    }
    CCreatedNames(const CCreatedNames&) = delete;
    CCreatedNames& operator=(const CCreatedNames&) = delete;
    ~CCreatedNames()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool IsWatching() const { return m_fd >= 0; }
    std::string GetError() const { return std::strerror(m_nError); }

    // The names seen since the last call, in order.
    std::vector<std::string> Take()
    {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
            if (n <= 0)
                break;
            for (ssize_t nAt = 0; nAt < n;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + nAt);
                if (pEvent->len > 0)
                    names.emplace_back(pEvent->name);
                nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
        return names;
    }

private:
    int m_fd;
    int m_nError = 0;
};

// Every name created besides the target is a temporary of the shared writer
// for it, and at least one was made (the save went through it).
inline ::testing::AssertionResult OnlySaveTemporaries(
    const std::vector<std::string>& created, const std::string& strTarget)
{
    bool bAnyTemporary = false;
    for (const std::string& strName : created) {
        if (IsSaveTemporary(strName, strTarget))
            bAnyTemporary = true;
        else if (strName != strTarget)
            return ::testing::AssertionFailure() << "the save created \"" << strName << "\"";
    }
    if (!bAnyTemporary)
        return ::testing::AssertionFailure() << "no temporary of the shared writer was made";
    return ::testing::AssertionSuccess();
}

// The entries of a folder, by name.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace save_test
