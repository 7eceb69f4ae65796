/*
 * Tracks the browser's current folder, its parent and its history of shown folders. It also turns
 * typed text and folder-watch ticks into decisions for the main window to carry out. Navigate
 * trims the path, recomputes the parent and the state through the two injected tests, and records
 * only shown folders in the history. The default tests query the real file system, and the second
 * constructor lets tests replace them.
 */
#include "browser/app/FolderNavigation.h"

#include "thumbs/FolderWatcher.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

bool IsExistingFolder(const std::string& strPath)
{
    std::error_code error;
    // Any error from the query counts as not a folder; the error_code overload keeps is_directory
    // from throwing.
    return !strPath.empty() && std::filesystem::is_directory(strPath, error);
}

bool IsListable(const std::string& strPath)
{
    // Listing a folder needs both read and search permission on it.
    return ::access(strPath.c_str(), R_OK | X_OK) == 0;
}

} // namespace

CFolderNavigation::CFolderNavigation()
    : CFolderNavigation(IsExistingFolder, IsListable)
{
}

CFolderNavigation::CFolderNavigation(FolderTest isFolder, FolderTest isReadable)
    : m_isFolder(std::move(isFolder))
    , m_isReadable(std::move(isReadable))
{
}

// Example: "/a/b//" gives "/a/b" and "///" gives "/"; the size guard keeps the last slash.
std::string CFolderNavigation::TrimTrailingSlashes(const std::string& strPath)
{
    std::string strTrimmed = strPath;
    while (strTrimmed.size() > 1 && strTrimmed.back() == '/')
        strTrimmed.pop_back();
    return strTrimmed;
}

// Examples: "/a/b/" gives "/a", "/a" gives "/", "a/b" gives "a", and "a" gives empty.
std::string CFolderNavigation::ParentOf(const std::string& strPath)
{
    const std::string strTrimmed = TrimTrailingSlashes(strPath);
    if (strTrimmed == "/")
        return std::string();
    const size_t nSlash = strTrimmed.rfind('/');
    if (nSlash == std::string::npos)
        return std::string();
    if (nSlash == 0)
        return "/";
    return TrimTrailingSlashes(strTrimmed.substr(0, nSlash));
}

bool CFolderNavigation::Navigate(const std::string& strPath)
{
    // "/a/b/" names the folder "/a/b": it is not read a second time.
    const std::string strFolder = TrimTrailingSlashes(strPath);
    // A missing current folder is read again every time, and so is the current path after
    // MarkChanged.
    if (strFolder == m_strFolder && m_bExists)
        return false;
    // Cleared first, so a parent that does not exist leaves HasParent false.
    m_strParent.clear();
    const std::string strParent = ParentOf(strFolder);
    if (!strParent.empty() && m_isFolder(strParent))
        m_strParent = strParent;
    // Stored even when missing or unreadable, so GetErrorText can name it and a later Navigate
    // compares against it.
    m_strFolder = strFolder;
    m_bExists = m_isFolder(strFolder);
    if (!m_bExists)
        m_state = EFolderState::Missing;
    else if (!m_isReadable(strFolder))
        m_state = EFolderState::Unreadable;
    else
        m_state = EFolderState::Shown;
    if (m_state == EFolderState::Shown)
        Remember(strFolder);
    return true;
}

std::string CFolderNavigation::GetErrorText() const
{
    switch (m_state) {
    case EFolderState::Shown:
        return std::string();
    case EFolderState::Missing:
        return m_strFolder.empty() ? std::string("No folder is shown.")
                                   : "The folder \"" + m_strFolder + "\" does not exist.";
    case EFolderState::Unreadable:
        return "The folder \"" + m_strFolder + "\" cannot be read: you may not list its files.";
    }
    return std::string();
}

void CFolderNavigation::Remember(const std::string& strFolder)
{
    // The earlier occurrence is removed before inserting at the front, so each folder appears
    // once; entries beyond kMaxHistory drop off the old end.
    m_history.erase(std::remove(m_history.begin(), m_history.end(), strFolder), m_history.end());
    m_history.insert(m_history.begin(), strFolder);
    if (m_history.size() > kMaxHistory)
        m_history.resize(kMaxHistory);
}

// Example: current folder "/a/b" and text " ../c/ " give "/a/c"; "~/x" with home "/h" gives
// "/h/x". "~user" is not expanded and is taken as relative. With no current folder, relative text
// is taken from "/".
std::string CFolderNavigation::ResolveTypedPath(const std::string& strText, const std::string& strHome) const
{
    const size_t nFirst = strText.find_first_not_of(" \t\r\n");
    if (nFirst == std::string::npos)
        return std::string();
    const size_t nLast = strText.find_last_not_of(" \t\r\n");
    std::string strPath = strText.substr(nFirst, nLast - nFirst + 1);
    if (!strHome.empty() && (strPath == "~" || strPath.rfind("~/", 0) == 0))
        strPath = strHome + strPath.substr(1);
    // strPath cannot be empty here: the trimmed text has at least one character, and "~" is
    // replaced only by a non-empty home.
    if (strPath.front() != '/') {
        const std::string strBase = m_strFolder.empty() ? std::string("/") : m_strFolder;
        strPath = (std::filesystem::path(strBase) / strPath).string();
    }
    return TrimTrailingSlashes(std::filesystem::path(strPath).lexically_normal().string());
}

// A re-read outranks a vanish in the same tick, and a vanish outranks ordinary changes.
EWatchTick DecideWatchTick(const SWatchBatch& batch)
{
    if (batch.bRestored || batch.bReread)
        return EWatchTick::Renavigate;
    if (batch.bVanished)
        return EWatchTick::Vanished;
    return batch.actions.empty() ? EWatchTick::None : EWatchTick::Apply;
}
