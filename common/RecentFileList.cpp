/*
 * Keeps the recent paths in memory, newest first, and mirrors them to the profile store as the
 * values File1 to FileN of one section. Load attaches the store and reads it. Add and Remove
 * change the vector and then Save rewrites every slot, so the store matches memory after each
 * change. Before Load, or after Load with null, changes stay in memory only. Menu command ids map
 * to indices by their offset from ID_FILE_MRU_FIRST.
 */
#include "common/RecentFileList.h"

#include "common/ProfileStore.h"
#include "image/core/AppServices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

std::string EntryName(size_t nIndex)
{
    // Index 0 is the value File1, index 7 is File8.
    return "File" + std::to_string(nIndex + 1);
}

} // namespace

// The size is kept between 1 and the 16 command ids: 0 becomes 1, 20 becomes 16.
CRecentFileList::CRecentFileList(size_t nSize)
    : m_nSize(std::clamp<size_t>(nSize, 1, ID_FILE_MRU_LAST - ID_FILE_MRU_FIRST + 1))
{
}

void CRecentFileList::Load(IProfileStore* pStore)
{
    m_pStore = pStore;
    m_entries.clear();
    if (m_pStore == nullptr)
        return;
    // The list goes in whole: entries move as files are opened.
    m_pStore->KeepSectionWhole(kSection);
    for (size_t i = 0; i < m_nSize; ++i) {
        const std::string strPath = m_pStore->GetProfileString(kSection, EntryName(i), std::string());
        // Empty or repeated slots are skipped, so the entries close up; the next Save writes them
        // back without the gaps.
        if (!strPath.empty() && std::find(m_entries.begin(), m_entries.end(), strPath) == m_entries.end())
            m_entries.push_back(strPath);
    }
}

void CRecentFileList::Add(const std::string& strPath)
{
    if (strPath.empty())
        return;
    // A path already listed is taken out first so that it appears once: adding b to a, b, c gives
    // b, a, c.
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), strPath), m_entries.end());
    m_entries.insert(m_entries.begin(), strPath);
    if (m_entries.size() > m_nSize)
        m_entries.resize(m_nSize);
    Save();
}

void CRecentFileList::Remove(size_t nIndex)
{
    if (nIndex >= m_entries.size())
        return;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(nIndex));
    Save();
}

std::string CRecentFileList::GetEntry(int32_t nId) const
{
    // The range is checked before the subtraction so the size_t index cannot wrap; id 57618 gives
    // index 2.
    if (nId < ID_FILE_MRU_FIRST || nId > ID_FILE_MRU_LAST)
        return std::string();
    const size_t nIndex = static_cast<size_t>(nId - ID_FILE_MRU_FIRST);
    return nIndex < m_entries.size() ? m_entries[nIndex] : std::string();
}

std::string CRecentFileList::GetMenuText(int32_t nId) const
{
    const std::string strPath = GetEntry(nId);
    if (strPath.empty())
        return std::string();
    const int32_t nNumber = nId - ID_FILE_MRU_FIRST + 1;
    // Numbers 1 to 9 are the items' mnemonics.
    std::string strText = nNumber < 10 ? "&" + std::to_string(nNumber) + " " : std::to_string(nNumber) + " ";
    for (char c : strPath) {
        // A doubled & shows as one & instead of marking a mnemonic; "a&b" becomes "a&&b", and id
        // 57625 (number 10) gets no mnemonic at all.
        if (c == '&')
            strText += '&';
        strText += c;
    }
    return strText;
}

CRecentFileList::EOpen CRecentFileList::Open(int32_t nId, const std::function<bool(const std::string&)>& pfnOpen)
{
    const std::string strPath = GetEntry(nId);
    if (strPath.empty())
        return EOpen::None;
    std::error_code ec;
    // exists also reports false when the check itself fails, so a path that cannot be checked is
    // removed as missing too.
    if (!std::filesystem::exists(strPath, ec)) {
        Remove(static_cast<size_t>(nId - ID_FILE_MRU_FIRST));
        ShowMessageBox(MissingFileText(strPath), MB_OK | MB_ICONWARNING);
        return EOpen::Missing;
    }
    return pfnOpen && pfnOpen(strPath) ? EOpen::Opened : EOpen::NotOpened;
}

std::string CRecentFileList::MissingFileText(const std::string& strPath)
{
    return "The file \"" + strPath + "\" could not be found.\nIt has been removed from the list of recent files.";
}

void CRecentFileList::Save() const
{
    if (m_pStore == nullptr)
        return;
    // Slots past the entries are written empty, so a list that shrank clears its old values from
    // the store.
    for (size_t i = 0; i < m_nSize; ++i)
        m_pStore->WriteProfileString(kSection, EntryName(i), i < m_entries.size() ? m_entries[i] : std::string());
}
