#pragma once
// What files dragged onto the presets list mean. Images open as one new
// project, exactly as anywhere else on the main window (CMainFrameDrop: the
// list leaves such a drag to the window). Files of the list's own kind
// (preset files on a preset list, 3D LUT files on a LUT list) are copied
// into the shown folder when it is one of the user's own; the folders of
// the presets and LUTs shipped with the program are never written. Nothing
// else is taken: a drag the list refuses says why beside the pointer.

#include "editor/app/views/MainFrameDrop.h"

#include <QList>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct SPresetListDrop {
    enum class EAction { OpenInWindow, AddToFolder, Refuse };
    EAction action = EAction::Refuse;
    // The images of the new project, or the files to copy into the folder.
    std::vector<std::string> paths;
    // Why the drag is refused; empty for one that brings no file or address
    // at all, which is refused without a word.
    std::string strText;
};

class CPresetListDrop {
public:
    static constexpr const char* kNotOwnFolder = "Files are added only to User Presets and to the folders 3D LUT 1 to "
                                                 "3. Show one of them, then drop the files.";
    static constexpr const char* kOnlyPresets = "Only preset files (.vxh) can be added to a preset list.";
    static constexpr const char* kOnlyLuts = "Only 3D LUT files (.cube, .v3dl) can be added to a 3D LUT folder.";

    // The meaning of the dragged addresses over a list of nKind
    // (PRESET_KIND_SETTINGS or PRESET_KIND_LUT) that shows a folder of the
    // user's own (bOwnFolder) or not; classify as for CMainFrameDrop.
    static SPresetListDrop Decide(
        const QList<QUrl>& urls, int32_t nKind, bool bOwnFolder, const CMainFrameDrop::Classify& classify = {});
};

// Whether the folder is, or lies inside, the folder of the files shipped
// with the program (GetProgramDataFolder), links resolved. False when the
// program has no such folder.
bool IsInProgramDataFolder(const std::filesystem::path& folder);
