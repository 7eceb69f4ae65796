/*
 * Keeps the ordered favourite folders, each with the caption shown for it, and maps each to a
 * command id counted from ID_FAVOURITE_FIRST by its position. AddFolder never makes a duplicate:
 * adding a folder already present moves it to the front instead, and it adds nothing once
 * kMaxFavourites are held. Because commands follow positions, any insertion, move or removal
 * renumbers the entries after it.
 */
#include "browser/app/CFavouriteFolders.h"

#include "browser/app/BrowserCommands.h"

#include <algorithm>

std::string CFavouriteFolders::CaptionOf(const std::string& strFolder)
{
    const size_t nSlash = strFolder.rfind('/');
    // The last path part is the caption: "/home/a/Pictures" gives "Pictures"; a path with no slash
    // or one ending in a slash, such as "/", is its own caption.
    if (nSlash == std::string::npos || nSlash + 1 == strFolder.size())
        return strFolder;
    return strFolder.substr(nSlash + 1);
}

int32_t CFavouriteFolders::CommandOf(int nIndex)
{
    return ID_FAVOURITE_FIRST + nIndex;
}

bool CFavouriteFolders::IsFull() const
{
    return GetCount() >= kMaxFavourites;
}

int CFavouriteFolders::FindFolder(const std::string& strFolder) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // Entries with an empty folder never match, so looking up "" gives -1.
        if (!m_entries[i].strFolder.empty() && m_entries[i].strFolder == strFolder)
            return static_cast<int>(i);
    }
    return -1;
}

int CFavouriteFolders::AddFolder(int nPosition, const std::string& strFolder)
{
    if (strFolder.empty())
        return -1;
    const int nFound = FindFolder(strFolder);
    if (nFound >= 0) {
        // The rotation puts the found entry at index 0 and moves those before it down by one; 0
        // reports its new place, and nPosition is ignored.
        std::rotate(m_entries.begin(), m_entries.begin() + nFound, m_entries.begin() + nFound + 1);
        return 0;
    }
    if (IsFull())
        return -1;
    SEntry entry { strFolder, CaptionOf(strFolder) };
    if (nPosition < 0 || nPosition >= GetCount()) {
        m_entries.push_back(std::move(entry));
        return GetCount() - 1;
    }
    m_entries.insert(m_entries.begin() + nPosition, std::move(entry));
    return nPosition;
}

bool CFavouriteFolders::RemoveFolder(const std::string& strFolder)
{
    const int nFound = FindFolder(strFolder);
    if (nFound < 0)
        return false;
    m_entries.erase(m_entries.begin() + nFound);
    return true;
}

const std::string* CFavouriteFolders::GetFolderForCommand(int32_t nId) const
{
    const int nIndex = nId - ID_FAVOURITE_FIRST;
    if (nIndex < 0 || nIndex >= GetCount())
        return nullptr;
    return &m_entries[static_cast<size_t>(nIndex)].strFolder;
}

std::vector<std::string> CFavouriteFolders::GetFolders() const
{
    std::vector<std::string> folders;
    folders.reserve(m_entries.size());
    for (const SEntry& entry : m_entries)
        folders.push_back(entry.strFolder);
    return folders;
}
