#pragma once
// The commands of the project editing frame that change the document from
// a group toolbar or a menu: the preset families, the white-balance
// presets, rotation, the watermark and 3D LUT file commands, with their
// enable and check rules.
//
// A preset is one row of data: the task it changes, the values of its
// fields, the change code its undo entry records, the code processing
// restarts with, and whether the command records the change itself
// (inline) or calls the document's setter. ApplyTaskCommand runs any of
// them against the document; every change is one undo entry, and a change
// that leaves the task as it was records nothing and restarts nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class CVelantrixDoc;
class CScreenPoint;

// The group of a preset row: which fields its values fill.
enum class EPresetFamily {
    // mapping: strength, noise reduction, shadows, lights, overburn protection
    Microcontrast,
    // mapping (setter): small contrasts, large contrasts
    DetailsContrasts,
    // mapping (setter): high contrast, edge detection, colour detection
    DetailsPreset,
    // smoothing (setter): dust and scratches, noise (colour), noise, small contrasts
    Smoothing,
    // softness: dark and bright areas
    Softness,
    // vignetting (setter): amount
    Vignette,
    // luminance mixer: red, green, blue
    LuminanceMixer,
    // sharpen (setter): amount, radius, threshold; "Neutral" sets the amount only
    SharpnessNeutral,
    SharpnessPreset,
    // contrast: strength
    DynamicContrast,
    // compensation: dark areas, bright areas
    Compensation,
    // colour: temperature and tint of the white balance window's slot
    WhiteBalance,
};

// A value that the preset leaves as it is.
constexpr int32_t kPresetKeep = -0x7fffffff;

struct STaskPreset {
    int32_t nId = 0;
    // The button's tooltip and menu text.
    const char* pText = "";
    EPresetFamily family = EPresetFamily::Microcontrast;
    // True: the command records the undo entry itself; false: a setter does.
    bool bInline = true;
    int32_t nChangeCode = 0;
    int32_t nRestartCode = 0;
    std::array<int32_t, 5> values {};
};

// Every preset row, ordered by id.
const std::vector<STaskPreset>& GetTaskPresets();
// The row of the id; null when the id is not a preset.
const STaskPreset* FindTaskPreset(int32_t nId);

// Command ids of the frame's document commands other than the presets.
constexpr int32_t ID_WB_PICK_POINT = 32861;
constexpr int32_t ID_WB_NEUTRAL_TINT = 32862;
constexpr int32_t ID_WB_NEUTRAL_TEMPERATURE = 32863;
constexpr int32_t ID_WB_PREDEFINED = 32874;
constexpr int32_t ID_WB_CAMERA = 32875;
constexpr int32_t ID_WB_FLASH = 32881;
constexpr int32_t ID_WB_LIGHTS = 32882;
constexpr int32_t ID_ROTATE_NONE = 32866;
constexpr int32_t ID_ROTATE_RIGHT = 32867;
constexpr int32_t ID_ROTATE_180 = 32868;
constexpr int32_t ID_ROTATE_LEFT = 32869;
constexpr int32_t ID_ROTATE_IMAGE = 32971;
constexpr int32_t ID_WATERMARK_POSITION_FIRST = 33150;
constexpr int32_t ID_WATERMARK_POSITION_LAST = 33155;
constexpr int32_t ID_WATERMARK_BROWSE = 33157;
constexpr int32_t ID_WATERMARK_REMOVE = 33158;
constexpr int32_t ID_WATERMARK_RELOAD = 33159;
constexpr int32_t ID_LUT_BROWSE = 33170;
constexpr int32_t ID_LUT_REMOVE = 33171;
constexpr int32_t ID_LUT_RELOAD = 33172;
constexpr int32_t ID_LUT_ADD_FAVOURITE = 33173;
// The items of the split button's menu: favourites folders 1 to 5.
constexpr int32_t ID_LUT_FAVOURITE_FIRST = 33174;
constexpr int32_t ID_LUT_FAVOURITE_LAST = 33178;
constexpr int32_t ID_RGB_CURVE_FIRST = 33111;
constexpr int32_t ID_RGB_CURVE_LAST = 33113;
constexpr int32_t ID_HSL_CURVE_FIRST = 33121;
constexpr int32_t ID_HSL_CURVE_LAST = 33125;

// What the frame knows besides the document when it runs a command.
struct STaskCommandContext {
    // The white balance window's slot: 0 the main pair, 1 the highlights.
    int32_t nWhiteBalanceSlot = 0;
    // The active view's four crop corners, reset to unset before a
    // rotation; null when there is no view.
    CScreenPoint* pCropCorners = nullptr;
};

// Runs the command against the document: a preset, a white-balance,
// rotation, watermark position, file reload or LUT favourites command.
// False when the id is none of them (nothing happens then).
bool ApplyTaskCommand(CVelantrixDoc& doc, int32_t nId, const STaskCommandContext& context = {});

// Whether ApplyTaskCommand takes the id.
bool IsTaskCommand(int32_t nId);

// The LUT favourites: the split button 33173 and the items 33174-33178 of
// its menu copy the 3D LUT task's file into one of the user's five LUT
// folders (the button into the first, like "Folder 1").
//
// The preset slot of the command's folder (4 to 8); -1 for another id.
int32_t LutFavouriteSlot(int32_t nId);
// The file the copy makes: the folder and the LUT file's own name. A
// backslash is an ordinary character of a file name here, never a
// separator.
std::filesystem::path LutFavouriteTarget(const std::filesystem::path& folder, const std::filesystem::path& lutFile);

enum class ELutFavourite {
    // The file was copied (or replaced, when the user agreed).
    Copied,
    // A file of that name was there and the user kept it.
    Kept,
    // No folder could be had, or the task has no file: nothing happened.
    Nothing,
    // The file could not be read or the copy could not be written.
    Failed,
};
// Copies the document's LUT file into the folder of the command. A file of
// the same name in the folder is replaced only when pfnReplace, asked with
// its path, says yes (without pfnReplace it is kept); the copy replaces it
// whole or not at all.
ELutFavourite CopyLutToFavourites(
    CVelantrixDoc& doc, int32_t nId, const std::function<bool(const std::filesystem::path&)>& pfnReplace);

// What the enable and check rules look at.
struct STaskCommandFacts {
    bool bHasImages = false;
    bool bWatermarkFile = false;
    bool bLutFile = false;
    int32_t nRotation = 0;
    int32_t nWatermarkPosition = 0;
    int32_t nWhiteBalanceSlot = 0;
    // The curve window of the selected tab of the RGB channels and of the
    // colours group holds at least one point.
    bool bRgbCurvePoints = false;
    bool bHslCurvePoints = false;
};

// The document's part of the facts (the strip's images, the file names,
// the rotation angle and the watermark position).
STaskCommandFacts ReadTaskCommandFacts(CVelantrixDoc& doc);

struct STaskCommandState {
    bool bEnabled = false;
    // -1: the command shows no check; 0 unchecked; 1 checked.
    int32_t nCheck = -1;
    // The check is a radio mark.
    bool bRadio = false;
};

// The state of a command of this file, the LUT favourites and the curve
// point commands; false when the id is none of them.
bool GetTaskCommandState(int32_t nId, const STaskCommandFacts& facts, STaskCommandState& state);
