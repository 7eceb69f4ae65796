/*
 * Turns command ids into decisions without touching any window. RouteCommand picks a command's
 * target from the focused file view that CFileFocus keeps, and CThumbViewCommands changes the
 * shared CExplorerSettings in place. The sort setting packs two things into one signed number: its
 * magnitude is the key and a negative sign means descending, so every sort command reads and keeps
 * that sign.
 */
#include "browser/app/BrowserCommands.h"

#include <cstdlib>

ECommandTarget RouteCommand(int32_t nId, EFileFocus focus)
{
    switch (nId) {
    case ID_REFRESH:
        return ECommandTarget::ThumbView;
    case ID_EDIT_FILES:
    case ID_PREVIEW:
    case ID_ADD_TO_PROJECT:
    case ID_DELETE_FILES:
    case ID_RENAME:
    case ID_EDIT_COPY:
    case ID_EDIT_SELECT_ALL:
        if (focus == EFileFocus::ThumbView)
            return ECommandTarget::ThumbView;
        if (focus == EFileFocus::ShellList)
            return ECommandTarget::ShellList;
        return ECommandTarget::Frame;
    default:
        return ECommandTarget::Frame;
    }
}

EFileFocus CFileFocus::Resolve(EFocusPlace place) const
{
    switch (place) {
    case EFocusPlace::ThumbView:
        return EFileFocus::ThumbView;
    case EFocusPlace::ShellList:
        return EFileFocus::ShellList;
    case EFocusPlace::Passing:
        // Returns the view stored before, because OnFocusMoved stores this result, so a menu
        // opened from the keyboard leaves the file view that had the focus in force.
        return m_focus;
    case EFocusPlace::Elsewhere:
        break;
    }
    return EFileFocus::None;
}

void CThumbViewCommands::OnSortKey(int32_t nId)
{
    if (nId < ID_SORT_NAME || nId > ID_SORT_ISO)
        return;
    // Example: ID_SORT_ISO gives key 9; with nSortThumb -3 (descending) the result is -9, and with
    // 0 or 3 it is 9.
    const int32_t nKey = nId - ID_SORT_NAME + 1;
    m_settings.nSortThumb = m_settings.nSortThumb < 0 ? -nKey : nKey;
}

bool CThumbViewCommands::IsSortKeyChecked(int32_t nId) const
{
    return nId >= ID_SORT_NAME && nId <= ID_SORT_ISO && std::abs(m_settings.nSortThumb) == nId - ID_SORT_NAME + 1;
}

void CThumbViewCommands::OnFilterFiles()
{
    if (m_settings.nFilter == ID_FILTER_ALL_FILES) {
        // Restores the filter that was saved when All Files was chosen.
        m_settings.nFilter = m_settings.nPrevFilter;
    } else {
        m_settings.nPrevFilter = m_settings.nFilter;
        m_settings.nFilter = ID_FILTER_ALL_FILES;
    }
}

void CThumbViewCommands::OnFilter(int32_t nId)
{
    if (nId > ID_FILTER_ALL_FILES && nId <= ID_FILTER_TIFF)
        m_settings.nFilter = nId;
}

bool CThumbViewCommands::OnThumbSize(int32_t nStep)
{
    nStep = ClampThumbSize(nStep);
    if (nStep == m_settings.nThumbSize)
        return false;
    m_settings.nThumbSize = nStep;
    return true;
}

bool CThumbViewCommands::IsEnabledOnListTab(int32_t nId)
{
    // The sort commands (the range also holds the size slider, EXIF and
    // Refresh: only the slider of those is the thumbnail view's alone).
    const bool bSort = nId == ID_SORT_FILES || (nId >= ID_SORT_NAME && nId <= ID_SORT_ASCENDING);
    const bool bThumbOnly = bSort || (nId >= ID_FILTER_FILES && nId <= ID_FILTER_TIFF) || nId == ID_THUMB_SIZE;
    return !bThumbOnly;
}
