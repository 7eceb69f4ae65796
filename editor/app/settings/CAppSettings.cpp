/*
 * Reads and writes the user settings through one table, kStoredValues, which pairs each stored
 * name with a member pointer of CAppSettings. Load and Write both walk that table in order, so a
 * row added there is both read and written. Load then moves older records forward by their stored
 * Version and installs fixed caption colours into the global g_skinColors. The stored-settings
 * slots live only in memory; a key reaches its slot through a linear search of
 * kStoredSettingsKeys.
 */
#include "editor/app/settings/CAppSettings.h"

#include "common/CommonFileName.h"

#include <algorithm>

#include <variant>

// Set only by ApplySkinColors, which Load calls as its last step.
SSkinColors g_skinColors;

namespace {

using FlagField = bool CAppSettings::*;
using IntField = int32_t CAppSettings::*;
using TextField = std::string CAppSettings::*;

// A row of the stored-value table. The variant's alternative decides whether the value is handled
// as a flag, an integer or a string.
struct SStoredValue {
    const char* pszName;
    std::variant<FlagField, IntField, TextField> field;
    // A choice's list, first to last value (nMin == nMax: no list).
    int32_t nMin = 0;
    // Load clamps to [nMin, nMax] only when the two differ, so the default pair {0, 0} leaves an
    // integer unclamped.
    int32_t nMax = 0;
};

// Every stored value but "LastUpdate", "Default" and "Version", in the
// order of the record.
const SStoredValue kStoredValues[] = {
    { "ThumbSize", &CAppSettings::nThumbSize },
    { "ThumbSort", &CAppSettings::nThumbSort },
    { "ShowEXIF", &CAppSettings::bShowEXIF },
    { "UseICCProfile", &CAppSettings::bUseICCProfile },
    { "ResetUI", &CAppSettings::bResetUI },
    { "RunExternalEditor", &CAppSettings::bRunExternalEditor },
    { "ExternalEditor", &CAppSettings::bExternalEditor },
    { "ExternalEditorPath", &CAppSettings::strExternalEditorPath },
    { "RAW_AutoExp", &CAppSettings::bRAW_AutoExp },
    { "RAW_NR", &CAppSettings::bRAW_NR },
    { "RAW_Profile", &CAppSettings::nRAW_Profile, 0, 4 },
    { "RAW_Demosaic", &CAppSettings::nRAW_Demosaic },
    { "CheckForUpdates", &CAppSettings::bCheckForUpdates },
    { "DefaultProjectSuffix", &CAppSettings::strDefaultProjectSuffix },
    { "UseGPU", &CAppSettings::bUseGPU },
    { "DetectGPU", &CAppSettings::nDetectGPU },
    { "HighQualityDisplay", &CAppSettings::bHighQualityDisplay },
    { "BackgroundColor", &CAppSettings::nBackgroundColor },
    { "PreviewWarning", &CAppSettings::bPreviewWarning },
    { "3DLUTDownload", &CAppSettings::b3DLUTDownload },
    { "AlignPresetImages", &CAppSettings::bAlignPresetImages },
    { "DefaultExplorer", &CAppSettings::bDefaultExplorer },
    { "DefaultDeghosting", &CAppSettings::bDefaultDeghosting },
    { "DefaultNoiseReduction", &CAppSettings::bDefaultNoiseReduction },
    { "DefaultCAReduction", &CAppSettings::bDefaultCAReduction },
    { "DefaultAlignImages", &CAppSettings::bDefaultAlignImages },
    { "DefaultPreset", &CAppSettings::strDefaultPreset },
    { "DefaultHDRMode", &CAppSettings::nDefaultHDRMode, 0, 2 },
    { "DefaultPreview1280", &CAppSettings::nDefaultPreview1280, 0, 2 },
    { "DefaultDPI", &CAppSettings::nDefaultDPI },
    { "PresetProcess", &CAppSettings::bPresetProcess },
    { "PresetCache", &CAppSettings::bPresetCache },
    { "PresetFolder", &CAppSettings::nPresetFolder },
    { "FileDlgCodec", &CAppSettings::nFileDlgCodec },
    { "FileDlgExif", &CAppSettings::bFileDlgExif },
    { "FileDlgLZW", &CAppSettings::bFileDlgLZW },
    { "Skin", &CAppSettings::nSkin },
};

// Versions (major * 1000 + minor * 100 + release * 10 + build) whose stored
// values the current version reads differently.
constexpr int32_t kVersionNewLayout = 2920;
constexpr int32_t kVersionNaturalHDR = 2660;
constexpr int32_t kVersionHighQualityDefault = 2672;
constexpr int32_t kVersionCameraProfile = 2943;
// RAW_Profile values: before kVersionCameraProfile, 3 meant the camera's
// own space, which is now 4 (3 is WideGamut).
constexpr int32_t kRawProfileOldCamera = 3;
constexpr int32_t kRawProfileCamera = 4;

// Returns the index of the key in kStoredSettingsKeys, or the array's size when the key is absent.
// For example 150 gives 1 and 7 gives 3; callers treat any index at or past the slot count as no
// slot.
size_t SlotOfKey(int32_t nKey)
{
    for (size_t i = 0; i < CAppSettings::kStoredSettingsKeys.size(); ++i)
        if (CAppSettings::kStoredSettingsKeys[i] == nKey)
            return i;
    return CAppSettings::kStoredSettingsKeys.size();
}

} // namespace

CAppSettings::CAppSettings() = default;
CAppSettings::~CAppSettings() = default;

bool CAppSettings::Load(IProfileStore& store)
{
    for (const SStoredValue& value : kStoredValues) {
        if (auto* pFlag = std::get_if<FlagField>(&value.field)) {
            bool& b = this->**pFlag;
            // The field's current value is the default, so a missing entry keeps it; any stored
            // value other than 1, such as 2 or -1, loads as false.
            b = store.GetProfileInt(kSettingsSection, value.pszName, b ? 1 : 0) == 1;
        } else if (auto* pInt = std::get_if<IntField>(&value.field)) {
            int32_t& n = this->**pInt;
            n = store.GetProfileInt(kSettingsSection, value.pszName, n);
            // For RAW_Profile (0..4), a stored 7 becomes 4 and a stored -1 becomes 0.
            if (value.nMin != value.nMax)
                n = std::clamp(n, value.nMin, value.nMax);
        } else {
            std::string& str = this->*std::get<TextField>(value.field);
            str = store.GetProfileString(kSettingsSection, value.pszName, str);
        }
    }
    // The stored skin is read and then always discarded, so nSkin is 0 after every Load.
    nSkin = 0;
    // A non-empty result from FileNamePartFault marks a suffix that a file name cannot hold; the
    // default suffix then replaces it.
    if (!FileNamePartFault(strDefaultProjectSuffix).empty())
        strDefaultProjectSuffix = kDefaultProjectSuffix;

    // A record without a Version reads as 0, which still counts as older than the new layout and
    // asks for a UI reset.
    const int32_t nVersion = store.GetProfileInt(kSettingsSection, "Version", 0);
    if (nVersion < kVersionNewLayout)
        bResetUI = true;
    // The remaining moves apply only to a record that stores a version; a record with none keeps
    // the values just read.
    if (nVersion != 0) {
        if (nVersion < kVersionNaturalHDR)
            nDefaultHDRMode = 2;
        if (nVersion < kVersionHighQualityDefault)
            bHighQualityDisplay = false;
        // Runs after the clamp, so an old 3 is still 3 here and becomes 4. A record at or after
        // the camera-profile version keeps 3 as WideGamut.
        if (nVersion < kVersionCameraProfile && nRAW_Profile == kRawProfileOldCamera)
            nRAW_Profile = kRawProfileCamera;
    }
    ApplySkinColors();
    return true;
}

bool CAppSettings::Save(IProfileStore& store, const CProgramVersion& version)
{
    Write(store, version);
    // Write itself cannot fail; the result comes only from the store's flush.
    return store.Flush();
}

void CAppSettings::Write(IProfileStore& store, const CProgramVersion& version) const
{
    // Default is written first and Version last, with the table's values between them in table
    // order.
    store.WriteProfileInt(kSettingsSection, "Default", 1);
    for (const SStoredValue& value : kStoredValues) {
        if (auto* pFlag = std::get_if<FlagField>(&value.field))
            store.WriteProfileInt(kSettingsSection, value.pszName, this->**pFlag ? 1 : 0);
        else if (auto* pInt = std::get_if<IntField>(&value.field))
            store.WriteProfileInt(kSettingsSection, value.pszName, this->**pInt);
        else
            store.WriteProfileString(kSettingsSection, value.pszName, this->*std::get<TextField>(value.field));
    }
    store.WriteProfileInt(kSettingsSection, "Version", version.GetValue());
}

void CAppSettings::ApplySkinColors()
{
    // The colours are fixed: they do not depend on nSkin or on any stored value.
    g_skinColors.captionHotStart = { 255, 172, 0 };
    g_skinColors.captionNormalStart = { 223, 140, 0 };
    g_skinColors.captionEnd = { 57, 0, 0 };
    g_skinColors.buttonStart = { 105, 16, 0 };
    g_skinColors.buttonEnd = { 175, 92, 0 };
    g_skinColors.buttonFrameTopLeft = { 73, 0, 0 };
    g_skinColors.buttonFrameBottomRight = { 191, 108, 0 };
}

bool CAppSettings::SetStoredSettingsSlot(int32_t nKey, std::unique_ptr<std::vector<uint8_t>> pBytes)
{
    const size_t nSlot = SlotOfKey(nKey);
    // An unknown key yields an index equal to the slot count, so it is refused here and pBytes is
    // released on return.
    if (nSlot >= storedSettings.size())
        return false;
    storedSettings[nSlot] = std::move(pBytes);
    return true;
}

const std::vector<uint8_t>* CAppSettings::GetStoredSettingsSlot(int32_t nKey) const
{
    const size_t nSlot = SlotOfKey(nKey);
    // Null both for a key without a slot and for a slot that was never set.
    return nSlot < storedSettings.size() ? storedSettings[nSlot].get() : nullptr;
}
