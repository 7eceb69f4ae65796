#pragma once
// The list of recently used project files: newest first, at most eight,
// each path once. It lives in the settings store (section "Recent File
// List", values "File1" to "File8"), written whenever it changes, so a new
// instance over the same store sees the same list; what another copy on
// the same file added or removed meanwhile stays so. The File menu shows it
// as the commands 57616 and up; a command whose file has gone removes it
// from the list and says so.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IProfileStore;

// The commands of the list's entries: the first entry is 57616.
constexpr int32_t ID_FILE_MRU_FIRST = 57616;
constexpr int32_t ID_FILE_MRU_LAST = 57631;

class CRecentFileList {
public:
    static constexpr size_t kDefaultSize = 8;
    static constexpr const char* kSection = "Recent File List";

    explicit CRecentFileList(size_t nSize = kDefaultSize);

    // Reads the list from the store and keeps the store for every later
    // change (null: the list lives in memory only). Empty and repeated
    // entries of the store are left out.
    void Load(IProfileStore* pStore);
    // A file that was opened or saved: it becomes the newest entry.
    void Add(const std::string& strPath);
    // Takes the entry out; nothing for an index past the end.
    void Remove(size_t nIndex);

    const std::vector<std::string>& GetEntries() const { return m_entries; }
    size_t GetMaxSize() const { return m_nSize; }
    // The entry of a command id; empty when the id shows none.
    std::string GetEntry(int32_t nId) const;
    // The menu text of a command id: "&1 " and the path (an "&" in the path
    // is shown as itself); empty when the id shows no entry.
    std::string GetMenuText(int32_t nId) const;

    enum class EOpen {
        // The file was handed to pfnOpen, which opened it.
        Opened,
        // pfnOpen did not open it (the user kept the open project, or the
        // file could not be read); the entry stays.
        NotOpened,
        // The file is gone: the entry was removed and the user told.
        Missing,
        // The id shows no entry.
        None,
    };
    // The command of an entry: opens its file through pfnOpen when it still
    // exists.
    EOpen Open(int32_t nId, const std::function<bool(const std::string&)>& pfnOpen);

    // The text that tells the user a file of the list has gone.
    static std::string MissingFileText(const std::string& strPath);

private:
    void Save() const;

    size_t m_nSize;
    std::vector<std::string> m_entries;
    IProfileStore* m_pStore = nullptr;
};
