/*
 * Builds the settings' defaults from the machine's folders, then reads and writes the "Settings"
 * and "Favorites" profile sections through IProfileStore. Every integer read passes through a
 * Clamp function, so a damaged or hand-edited profile still yields values the windows can show.
 * The favourites are written as the fixed entries FAV01 to FAV30 together with "Default" set to 1,
 * and Load reads them only where "Default" is nonzero, so a profile that never held favourites
 * keeps the built-in list.
 */
#include "browser/app/CExplorerSettings.h"

#include "common/ProfileStore.h"
#include "common/ProgramFolders.h"

#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kFavorites = "Favorites";

// n 1 gives "FAV01" and n 30 gives "FAV30"; the eight-byte buffer holds every n used here.
std::string FavouriteEntry(int n)
{
    char szName[8];
    std::snprintf(szName, sizeof(szName), "FAV%02d", n);
    return szName;
}

// The user's folder of that kind when it exists (the desktop names one even
// where it was never made).
std::string StandardFolder(QStandardPaths::StandardLocation location)
{
    const QStringList paths = QStandardPaths::standardLocations(location);
    if (paths.isEmpty())
        return std::string();
    std::error_code error;
    const std::string strFolder = paths.front().toStdString();
    // Only the first listed location is checked; a missing folder or a failed check gives an empty
    // string, which the constructor then leaves out of the favourites.
    return std::filesystem::is_directory(strFolder, error) ? strFolder : std::string();
}

} // namespace

int32_t ClampFilter(int32_t nFilter)
{
    // The five filter commands are consecutive, so clamping to the first and last yields one of
    // them: 40000 becomes ID_FILTER_TIFF (32801), 0 becomes ID_FILTER_ALL_FILES.
    return std::clamp<int32_t>(nFilter, ID_FILTER_ALL_FILES, ID_FILTER_TIFF);
}

int32_t ClampPrevFilter(int32_t nPrevFilter)
{
    // The filter to return to may only be All Files or All Images; a stored RAW, JPEG or TIFF
    // becomes All Images.
    return std::clamp<int32_t>(nPrevFilter, ID_FILTER_ALL_FILES, ID_FILTER_ALL_IMAGES);
}

int32_t ClampSortThumb(int32_t nSort)
{
    // Nine keys with a sign; a stored 12 becomes 9 and -20 becomes -9.
    return std::clamp<int32_t>(nSort, -9, 9);
}

int32_t ClampSortList(int32_t nSort)
{
    // Four list columns with a sign: -7 becomes -4.
    return std::clamp<int32_t>(nSort, -4, 4);
}

int32_t ClampThumbSize(int32_t nStep)
{
    // Steps 0 to 5 give thumbnail edges of 80 to 205 pixels through ThumbPixelsOf.
    return std::clamp<int32_t>(nStep, 0, 5);
}

CExplorerSettings::CExplorerSettings()
    : CExplorerSettings(SDefaultFolders {})
{
}

CExplorerSettings::CExplorerSettings(const SDefaultFolders& folders)
{
    // Without a pictures folder the start folder is the root "/".
    strPath = !folders.strPictures.empty() ? folders.strPictures : std::string("/");
    // The built-in favourites keep this order: samples, pictures, documents, desktop.
    for (const std::string* pFolder :
        { &folders.strSamples, &folders.strPictures, &folders.strDocuments, &folders.strDesktop }) {
        if (!pFolder->empty())
            favourites.push_back(*pFolder);
    }
}

CExplorerSettings::SDefaultFolders CExplorerSettings::SystemFolders()
{
    SDefaultFolders folders;
    std::filesystem::path data;
    if (GetProgramDataFolder(data))
        folders.strSamples = (data / "Samples").string();
    folders.strPictures = StandardFolder(QStandardPaths::PicturesLocation);
    folders.strDocuments = StandardFolder(QStandardPaths::DocumentsLocation);
    folders.strDesktop = StandardFolder(QStandardPaths::DesktopLocation);
    return folders;
}

bool CExplorerSettings::Load(IProfileStore& store)
{
    store.KeepSectionWhole(kFavorites);
    // "Default" is read first but acted on last; each other key falls back to the field's current
    // value, so a missing key leaves the field as it was apart from the clamp.
    const int32_t nDefault = store.GetProfileInt(kSettings, "Default", 0);
    // Only a stored 1 turns EXIF on; any other number turns it off.
    bShowEXIF = store.GetProfileInt(kSettings, "ShowEXIF", bShowEXIF ? 1 : 0) == 1;
    nFilter = ClampFilter(store.GetProfileInt(kSettings, "Filter", nFilter));
    nPrevFilter = ClampPrevFilter(store.GetProfileInt(kSettings, "PrevFilter", nPrevFilter));
    nSortThumb = ClampSortThumb(store.GetProfileInt(kSettings, "SortThumb", nSortThumb));
    nSortList = ClampSortList(store.GetProfileInt(kSettings, "SortList", nSortList));
    // A step beyond the slider would make thumbnails of any size (and its
    // pixel edge overflow): it is brought onto the slider.
    nThumbSize = ClampThumbSize(store.GetProfileInt(kSettings, "ThumbSize", nThumbSize));
    strPath = store.GetProfileString(kSettings, "Path", strPath);
    strBatch = store.GetProfileString(kSettings, "Batch", strBatch);
    // A nonzero "Default" replaces the built-in list wholesale, even when every stored entry is
    // empty; empty entries are skipped, so gaps between entries close up.
    if (nDefault != 0) {
        favourites.clear();
        for (int n = 1; n <= kMaxFavourites; ++n) {
            std::string strFolder = store.GetProfileString(kFavorites, FavouriteEntry(n), "");
            if (!strFolder.empty())
                favourites.push_back(std::move(strFolder));
        }
    }
    // Load reports true whatever the store held.
    return true;
}

bool CExplorerSettings::Save(IProfileStore& store) const
{
    store.WriteProfileInt(kSettings, "Default", 1);
    store.WriteProfileInt(kSettings, "ShowEXIF", bShowEXIF ? 1 : 0);
    store.WriteProfileInt(kSettings, "Filter", nFilter);
    store.WriteProfileInt(kSettings, "PrevFilter", nPrevFilter);
    store.WriteProfileInt(kSettings, "SortThumb", nSortThumb);
    store.WriteProfileInt(kSettings, "SortList", nSortList);
    store.WriteProfileInt(kSettings, "ThumbSize", nThumbSize);
    store.WriteProfileString(kSettings, "Path", strPath);
    store.WriteProfileString(kSettings, "Batch", strBatch);
    WriteFavourites(store);
    // Only the result of Flush is reported; the writes before it return nothing here.
    return store.Flush();
}

void CExplorerSettings::WriteFavourites(IProfileStore& store) const
{
    // The favourites are read only where "Default" says they were written:
    // written together, a start after a crash or a kill shows them.
    store.WriteProfileInt(kSettings, "Default", 1);
    store.KeepSectionWhole(kFavorites);
    // Every favourite the panel can hold is kept: the panel's thirtieth
    // entry is not lost at the next start.
    for (int n = 1; n <= kMaxFavourites; ++n) {
        const size_t nIndex = static_cast<size_t>(n - 1);
        // Entries beyond the list are written empty, so a shorter list clears what a longer one
        // left: with 3 favourites, FAV04 to FAV30 become empty.
        store.WriteProfileString(kFavorites, FavouriteEntry(n), nIndex < favourites.size() ? favourites[nIndex] : "");
    }
}
