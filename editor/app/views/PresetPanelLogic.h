#pragma once
// The decisions of the presets panel, apart from its widgets: thumbnail size
// steps, the folder of each preset slot, the sort commands, which commands
// the shown folder allows, and the text of the 3D LUT download dialog.

#include "editor/app/commands/PresetsFrameCommands.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Slider range of the thumbnail size step; the thumbnail edge of a step.
constexpr int32_t kThumbStepMin = 6;
constexpr int32_t kThumbStepMax = 45;
constexpr int32_t ThumbEdgeOfStep(int32_t nStep)
{
    return nStep * 25 + 80;
}

// What FitThumbSteps measures: the view's client height (0 when the view
// has no size yet), the main window's client height and the heights the
// window system gives a horizontal scroll bar, a caption, a menu bar and a
// large icon.
struct SThumbFitMetrics {
    int32_t nViewClientHeight = 0;
    int32_t nMainClientHeight = 0;
    int32_t nScrollBarHeight = 0;
    int32_t nCaptionHeight = 0;
    int32_t nMenuHeight = 0;
    int32_t nIconHeight = 0;
};
// The largest step from 45 down to 5 at which nCount thumbnails of
// 25 x step + 84 pixels fit above each other into the available height (the
// view's, else the main window's less caption, menu and icon, each less 2
// and a scroll bar); 5 when none fits.
int32_t FitThumbSteps(int32_t nCount, const SThumbFitMetrics& metrics);

// The folder and file mask of a preset slot (0-2 preset sets, 3 the user's
// presets, 4-8 LUT folders 1-5). The sets are the program's data folder's
// when it holds them, else the user's; the user presets and the LUT folders
// are the user's, made when missing as MakeUserPresetFolder makes them (LUT
// folder 1 with copies of the program's shipped LUTs). False for a slot
// outside 0-8 or when no folder can be had; the folder and mask are then
// the slot's all the same (empty outside 0-8), and pstrReason, when given,
// receives why that folder cannot be shown.
bool ResolvePresetFolder(
    int32_t nSlot, std::filesystem::path& folder, std::string& strMask, std::string* pstrReason = nullptr);
// The same with the two roots given (the user's data folder and the
// program's data folder), for tests.
bool ResolvePresetFolderIn(int32_t nSlot, const std::filesystem::path& userRoot,
    const std::filesystem::path& programRoot, std::filesystem::path& folder, std::string& strMask,
    std::string* pstrReason = nullptr);
// The text a list shows in place of a preset folder that cannot be opened:
// which folder and the system's reason. A missing folder is made first when
// bMakeMissing is set (the reason is then why it could not be).
std::string PresetFolderUnavailableText(int32_t nSlot, const std::filesystem::path& folder, bool bMakeMissing = true);

// Whether files of the slot's folder may be renamed and deleted: the user's
// presets and LUT folders 1-3, which live in the user's data folder.
bool CanEditPresetFolder(int32_t nSlot);

// The preset slot of a set command (33017..33025); -1 for other ids.
int32_t PresetSlotOfCommand(int32_t nId);

// The sort key after a sort command (the key's magnitude is the criterion,
// its sign the direction; >= 0 ascending): the ascending commands and the
// toolbar button flip the sign, 32777-32785 set the criterion id - 32776 and
// keep the sign. Other ids leave the key.
int32_t ApplySortCommand(int32_t nKey, int32_t nId);
// Whether the id is one of the sort commands above.
bool IsSortCommand(int32_t nId);
// Check mark of a sort command for the key: the ascending commands and the
// button while the key is >= 0; a criterion while its magnitude is
// id - 32776.
bool IsSortCommandChecked(int32_t nKey, int32_t nId);

// The 3D LUT download dialog: the main instruction and the content, made
// from string 647 and the configured page addresses (empty ones left out).
// Without any address the content says where to put ".cube" files (the LUT
// folder).
struct SLutDownloadText {
    std::string strInstruction;
    std::string strContent;
    // The content holds links (anchor elements).
    bool bLinks = false;
};
SLutDownloadText MakeLutDownloadText(const std::vector<std::string>& addresses, const std::filesystem::path& lutFolder);
// Setting names of the three download page addresses (section "Settings").
extern const char* const kLutDownloadSettings[3];

// Whether opening a LUT folder offers the download dialog: only while the
// setting is on and the folder holds no LUT file (".cube" or ".v3dl" in any
// case) for the list to show; a folder that cannot be read counts as
// empty.
bool ShouldOfferLutDownload(bool bSettingOn, const std::filesystem::path& lutFolder);
