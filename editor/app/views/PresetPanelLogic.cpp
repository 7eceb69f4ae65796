/*
 * Makes the presets panel's decisions without widgets. It fits the thumbnail size step to the
 * available height and maps slots 0-8 to a folder and mask. The preset sets come from the
 * program's data folder when it holds them, otherwise from the user's folder made by
 * MakeUserPresetFolder. It also builds the text shown for a folder that cannot be opened, maps
 * command ids to slots and sort keys, and builds the LUT download dialog. ResolvePresetFolder only
 * fetches the two roots and passes them to ResolvePresetFolderIn. The sort key stores the
 * criterion as its magnitude and the direction as its sign, and ApplySortCommand and
 * IsSortCommandChecked both rely on that encoding.
 */
#include "editor/app/views/PresetPanelLogic.h"

#include "common/ProgramFolders.h"
#include "platform/Utf.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <dirent.h>

namespace fs = std::filesystem;

// Index 0-2 is download page 1-3.
const char* const kLutDownloadSettings[3] = { "3DLUTDownloadPage1", "3DLUTDownloadPage2", "3DLUTDownloadPage3" };

namespace {

constexpr int32_t kFitStepLow = 5;
constexpr int32_t kFitStepHigh = 45;
// Slot layout: 0-2 preset sets, 3 the user presets, 4-8 LUT folders. Only LUT slots up to 6 may be
// edited.
constexpr int32_t kLastSlot = 8;
constexpr int32_t kUserPresetSlot = 3;
constexpr int32_t kFirstLutSlot = 4;
constexpr int32_t kLastEditableSlot = 6;

// String 647: the instruction before the line feed, the content after it.
constexpr const char* kLutDownloadString = "3D LUT files are required.\nClick to download for free.";

// The slot's folder below a data root, and its mask.
void SlotFolderIn(const fs::path& root, int32_t nSlot, fs::path& folder, std::string& strMask)
{
    // Slots 0-3 map to Presets/01-04. Slots 4-8 map to 3DLUT/01-05; for example, slot 4 gives "01"
    // and slot 8 gives "05". Prefixing "0" gives two digits only because both numbers stay below
    // 10.
    if (nSlot <= kUserPresetSlot) {
        folder = root / "Presets" / ("0" + std::to_string(nSlot + 1));
        strMask = "*.vxh";
    } else {
        folder = root / "3DLUT" / ("0" + std::to_string(nSlot - kUserPresetSlot));
        strMask = "*.cube;*.v3dl";
    }
}

bool IsFolder(const fs::path& folder)
{
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

} // namespace

int32_t FitThumbSteps(int32_t nCount, const SThumbFitMetrics& metrics)
{
    // A view height of 0 or less means the view has no size yet, so the main window's height is
    // used instead.
    int32_t nHeight = metrics.nViewClientHeight;
    if (nHeight <= 0)
        nHeight = metrics.nMainClientHeight - metrics.nCaptionHeight - metrics.nMenuHeight - metrics.nIconHeight;
    // The height arithmetic is 64-bit so that large counts times step heights cannot overflow.
    // Example: height 1000 and scroll bar 16 give 982. With 3 thumbnails, step 10 needs 3*334 =
    // 1002, which is too much, and step 9 needs 3*309 = 927, so 9 is returned.
    const int64_t nAvailable = static_cast<int64_t>(nHeight) - 2 - metrics.nScrollBarHeight;
    // A count below 1 is treated as one thumbnail.
    const int64_t n = nCount < 1 ? 1 : nCount;
    for (int32_t nStep = kFitStepHigh; nStep >= kFitStepLow; --nStep)
        if (n * (25 * nStep + 84) <= nAvailable)
            return nStep;
    // The low step is returned even when it does not fit.
    return kFitStepLow;
}

bool ResolvePresetFolderIn(int32_t nSlot, const fs::path& userRoot, const fs::path& programRoot, fs::path& folder,
    std::string& strMask, std::string* pstrReason)
{
    // Both outputs are cleared first, so a slot outside 0-8 leaves them empty.
    folder.clear();
    strMask.clear();
    if (nSlot < 0 || nSlot > kLastSlot)
        return false;
    // Only the three preset sets may come from the program's folder. An empty program root skips
    // straight to the user's folder.
    if (nSlot < kUserPresetSlot && !programRoot.empty()) {
        fs::path shipped;
        std::string strShippedMask;
        SlotFolderIn(programRoot, nSlot, shipped, strShippedMask);
        if (IsFolder(shipped)) {
            folder = shipped;
            strMask = strShippedMask;
            return true;
        }
    }
    fs::path user;
    std::string strUserMask;
    const bool bMade = MakeUserPresetFolder(nSlot, userRoot, programRoot, user, strUserMask);
    // The user folder is handed out even when it could not be made, so the reason text can name
    // it.
    folder = user;
    strMask = strUserMask;
    if (!bMade && pstrReason != nullptr)
        *pstrReason = PresetFolderUnavailableText(nSlot, folder);
    return bMade;
}

bool ResolvePresetFolder(int32_t nSlot, fs::path& folder, std::string& strMask, std::string* pstrReason)
{
    fs::path userRoot, programRoot;
    // Without a user data root, all outputs are emptied and nothing is tried.
    if (!GetUserDataFolder(userRoot)) {
        folder.clear();
        strMask.clear();
        if (pstrReason != nullptr)
            *pstrReason = "The folder of the user's data cannot be found.";
        return false;
    }
    // A missing program root is not an error: cleared, it makes the preset sets fall back to the
    // user's folders.
    if (!GetProgramDataFolder(programRoot))
        programRoot.clear();
    return ResolvePresetFolderIn(nSlot, userRoot, programRoot, folder, strMask, pstrReason);
}

std::string PresetFolderUnavailableText(int32_t nSlot, const fs::path& folder, bool bMakeMissing)
{
    std::string strReason;
    // If opendir succeeds, the folder exists and opens, so the failure is reported as unreadable.
    // errno is saved at once, before later calls can change it.
    if (DIR* pDir = ::opendir(folder.c_str()); pDir != nullptr) {
        ::closedir(pDir);
        strReason = "it cannot be read";
    } else {
        const int nError = errno;
        std::error_code ec;
        // A missing folder that could not be made: the reason it was not.
        if (nError == ENOENT && bMakeMissing && !fs::create_directories(folder, ec) && ec)
            strReason = ec.message();
        else
            strReason = std::generic_category().message(nError);
    }
    // Slot 3 gives "user presets", slots 4 and above give "3D LUTs", and slots 0-2 give "presets".
    const char* pszWhat = nSlot == kUserPresetSlot ? "The user presets"
        : nSlot > kUserPresetSlot                  ? "The 3D LUTs"
                                                   : "The presets";
    return std::string(pszWhat) + " cannot be shown: the folder\n" + folder.string() + "\ncannot be opened ("
        + strReason + ").";
}

bool CanEditPresetFolder(int32_t nSlot)
{
    // This covers slots 3 to 6, the user presets and LUT folders 1-3. LUT slots 7 and 8 are
    // excluded.
    return nSlot == kUserPresetSlot || (nSlot >= kFirstLutSlot && nSlot <= kLastEditableSlot);
}

int32_t PresetSlotOfCommand(int32_t nId)
{
    if (nId < ID_PRESET_SET_FIRST || nId > ID_PRESET_SET_LAST)
        return -1;
    return nId - ID_PRESET_SET_FIRST;
}

bool IsSortCommand(int32_t nId)
{
    return nId == ID_PRESET_ASCENDING || nId == ID_PRESET_ASCENDING_MENU || nId == ID_PRESET_SORT_BUTTON
        || (nId >= ID_PRESET_SORT_FIRST && nId <= ID_PRESET_SORT_LAST);
}

int32_t ApplySortCommand(int32_t nKey, int32_t nId)
{
    // Negating the key toggles the direction and keeps the criterion; a key of 0 stays 0.
    if (nId == ID_PRESET_ASCENDING || nId == ID_PRESET_ASCENDING_MENU || nId == ID_PRESET_SORT_BUTTON)
        return -nKey;
    if (nId >= ID_PRESET_SORT_FIRST && nId <= ID_PRESET_SORT_LAST) {
        // Criteria are 1-based: ID_PRESET_SORT_FIRST gives 1. Example: key -2 with
        // ID_PRESET_SORT_FIRST + 2 becomes -3, which keeps the descending direction.
        const int32_t nCriterion = nId - (ID_PRESET_SORT_FIRST - 1);
        return nKey < 0 ? -nCriterion : nCriterion;
    }
    return nKey;
}

bool IsSortCommandChecked(int32_t nKey, int32_t nId)
{
    if (nId == ID_PRESET_ASCENDING || nId == ID_PRESET_ASCENDING_MENU || nId == ID_PRESET_SORT_BUTTON)
        return nKey >= 0;
    if (nId >= ID_PRESET_SORT_FIRST && nId <= ID_PRESET_SORT_LAST)
        return std::abs(nKey) == nId - (ID_PRESET_SORT_FIRST - 1);
    return false;
}

SLutDownloadText MakeLutDownloadText(const std::vector<std::string>& addresses, const fs::path& lutFolder)
{
    const std::string strString = kLutDownloadString;
    // The instruction is the text before the first line feed, and the content comes from the text
    // after it.
    const size_t nBreak = strString.find('\n');
    SLutDownloadText text;
    text.strInstruction = strString.substr(0, nBreak);
    std::string strLinks;
    for (const std::string& strAddress : addresses) {
        if (strAddress.empty())
            continue;
        // Each non-empty address becomes an anchor that shows the address itself, on its own line.
        strLinks += "\n<a href=\"" + strAddress + "\">" + strAddress + "</a>";
    }
    if (!strLinks.empty()) {
        // strLinks already starts with a line feed, so one blank line separates the text from the
        // links.
        text.strContent = strString.substr(nBreak + 1) + "\n" + strLinks;
        text.bLinks = true;
    } else {
        text.strContent = "Put 3D LUT files (.cube or .v3dl) into the folder\n" + lutFolder.string()
            + "\nThey appear here as soon as they are there.";
    }
    return text;
}

bool ShouldOfferLutDownload(bool bSettingOn, const fs::path& lutFolder)
{
    if (!bSettingOn)
        return false;
    std::error_code ec;
    // The error_code forms end the loop on a missing or unreadable folder, or on an iteration
    // error. No LUT has been found by then, so the dialog is offered.
    for (fs::directory_iterator it(lutFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ecFile;
        // Directories and entries whose type cannot be read are skipped.
        if (!it->is_regular_file(ecFile))
            continue;
        // Lowercasing first makes ".CUBE" and ".V3dl" count.
        const std::string strExtension = AsciiLower(it->path().extension().string());
        if (strExtension == ".cube" || strExtension == ".v3dl")
            return false;
    }
    return true;
}
