#pragma once
// What the save dialog decides: its fields, the size and resolution rules
// of its controls, the extension that follows the chosen file type, how the
// document fills it from the last request or the settings, and what a
// confirmed dialog writes back. The dialog window
// itself (editor/ui) only shows these fields and forwards input; the
// document asks for it through a replaceable handler.

#include "editor/app/document/ImageSaveParams.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class CAImage;
class CAppSettings;

// Output formats of a save request (also the save dialog's filter index).
enum : int32_t { SAVE_FORMAT_JPEG = 1, SAVE_FORMAT_TIFF8 = 2, SAVE_FORMAT_TIFF16 = 3 };

// The fields of the save dialog and the rules of its controls.
class CSaveFileDialogState {
public:
    // Smallest width or height the size fields accept.
    static constexpr int32_t kMinSize = 17;

    // The extension of a format's file type ("jpg" or "tif"); empty for any
    // other format.
    static std::string ExtensionOfFormat(int32_t nFormat);
    // The name with its image extension replaced by that of the format's
    // type; a name without one gets it appended (any other dot of the name
    // stays: "a..._HDR" gives "a..._HDR.tif"). Unchanged for an unknown
    // format or an empty name.
    static std::string NameForFormat(const std::string& strName, int32_t nFormat);

    // Before the dialog is shown: a width beyond the maximum, then a height
    // beyond it, gives the maximum size.
    void LimitSize();
    // Leaving the width or the height field with the numbers typed: the other
    // side follows the image's aspect ratio; a side below kMinSize or beyond
    // the maximum gives the maximum size.
    void OnWidthEdited(int32_t nTypedWidth);
    void OnHeightEdited(int32_t nTypedHeight);
    // Leaving the resolution field: below 1 it becomes 1.
    void OnResolutionEdited(int32_t nTyped);
    // The quality slider (4..10) moved.
    void OnQualitySlider(int32_t nPosition);
    // Another file type chosen: the format follows it and the file name
    // (when there is one) takes its extension.
    void OnTypeChange(int32_t nFormat);
    // The name box's text changed (typed, a file picked in the list, set by
    // the dialog or by the file chooser). It becomes the file name once the
    // event that changed it is over (OnNameBoxSettled). When the type
    // changes, the chooser itself replaces the text after the last dot of
    // the box with the type's extension ("2024.05.01 Sunset_HDR" becomes
    // "2024.05.tif"), before or after OnTypeChange as its own handler
    // happens to run, but always within the same event: OnTypeChange drops
    // a text not settled yet, so the name keeps the whole title and only
    // the type's extension follows the type.
    void OnNameBoxChanged(const std::string& strText);
    // The event that changed the name box is over: its text is the name.
    void OnNameBoxSettled();
    // The format a confirmed file name asks for: an extension the program
    // writes (.jpg, .jpeg, .tif, .tiff, in any case) chooses its type, a
    // TIFF name keeping the TIFF depth already chosen (else 8 bits); any
    // other name keeps the chosen format.
    static int32_t FormatOfName(const std::filesystem::path& path, int32_t nChosenFormat);
    // A file confirmed in the chooser: the format follows its extension
    // (FormatOfName) and chosenPath is the file, with the format's extension
    // appended when the name has none the program writes. True when that
    // appended extension changed the path.
    bool OnFileChosen(const std::filesystem::path& path);

    // Which controls the format shows and which are enabled.
    bool ShowsQuality() const { return nFormat == SAVE_FORMAT_JPEG; }
    bool ShowsLzw() const { return nFormat == SAVE_FORMAT_TIFF8 || nFormat == SAVE_FORMAT_TIFF16; }
    bool SizeFieldsEnabled() const { return bResize; }
    bool ResolutionEnabled() const { return bExif; }
    bool SRGBEnabled() const { return bSRGBAvailable; }

    int32_t nQuality = 100;
    bool bResize = false;
    bool bExif = false;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    // DPI; 0 = none.
    int32_t nResolution = 0;
    int32_t nMaxWidth = 0;
    int32_t nMaxHeight = 0;
    int32_t nFormat = SAVE_FORMAT_JPEG;
    bool bLZW = false;
    bool bSRGB = false;
    bool bSRGBAvailable = false;

    // The file: the folder the dialog opens in, the name in its name box
    // (may hold a folder), and after OK the chosen full path.
    std::filesystem::path initialFolder;
    std::string strFileName;
    std::filesystem::path chosenPath;

private:
    // The name box's text since a change not settled yet.
    std::optional<std::string> m_strUnsettledName;
};

// Fills the dialog for a save of the image: the maximum size is the image's
// (nominal) size; sRGB is available when the first source image carries a
// profile; the resolution is the first source's EXIF X resolution when its
// unit is 1 or 2 and X equals Y, else 0. An earlier request gives the path
// and every option; without one the options come from the settings
// ("FileDlgCodec", "FileDlgExif", "FileDlgLZW") and the name is the title
// without its extension (SaveNameOfTitle), in the last save folder when one
// is known. The
// dialog opens in the first source's folder (sourceFolder, may be empty).
void PrepareSaveDialog(CSaveFileDialogState& state, const SImageSaveParams& request, const CAImage& image,
    const CAImage* pFirstSource, const CAppSettings& settings, const std::string& strTitle,
    const std::filesystem::path& sourceFolder);

// A document's title without its extension: an image's or a project
// file's extension goes; any other dot is part of the title, so a bracket's
// title shortened with "..." ("0_A_1_B_2_C..._HDR") is kept whole.
std::string SaveNameOfTitle(const std::string& strTitle);

// After OK: a new request from the chosen file and the fields, the last
// save folder and the dialog's settings written back, and a resolution above
// 0 written into the first source's EXIF data (unit inch).
void AcceptSaveDialog(
    const CSaveFileDialogState& state, SImageSaveParams& request, CAppSettings& settings, CAImage* pFirstSource);

// Shows the save dialog: true when the user confirmed (state.chosenPath
// set). The program installs its window at start-up; tests answer with a
// handler of their own; with none installed the dialog counts as cancelled.
using SaveDialogHandler = std::function<bool(CSaveFileDialogState& state)>;
void SetSaveDialogHandler(SaveDialogHandler handler);
bool RunSaveDialog(CSaveFileDialogState& state);
