#pragma once
// The favourite folders as the favourites panel lists them: at most
// kMaxFavourites entries, entry i answering command ID_FAVOURITE_FIRST + i,
// each with its folder and caption (the folder's last name; the whole path
// for "/"). Folders are compared exactly: names differ by case on this
// system's file systems.

#include <cstdint>
#include <string>
#include <vector>

class CFavouriteFolders {
public:
    struct SEntry {
        std::string strFolder;
        std::string strCaption;
    };

    // The caption of a folder: the text after its last slash, or the whole
    // path when there is none or the path ends in one.
    static std::string CaptionOf(const std::string& strFolder);

    // A folder already listed moves to the top (nothing else changes; its
    // index 0 is returned). Otherwise, with room left, the folder is
    // appended (nPosition -1) or inserted at nPosition (clamped to the
    // list); its index, or -1 when the list is full or the folder empty.
    int AddFolder(int nPosition, const std::string& strFolder);
    bool RemoveFolder(const std::string& strFolder);
    int FindFolder(const std::string& strFolder) const;
    // The folder of the entry that answers the command id; null for none.
    const std::string* GetFolderForCommand(int32_t nId) const;
    static int32_t CommandOf(int nIndex);

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    bool IsFull() const;
    const std::vector<SEntry>& GetEntries() const { return m_entries; }
    std::vector<std::string> GetFolders() const;

private:
    std::vector<SEntry> m_entries;
};
