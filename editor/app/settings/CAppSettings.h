#pragma once
// The editor's user settings: read from the settings store at start-up,
// changed by the configuration dialog and a few commands, written back at
// shut-down. Every value lives in section "Settings" under the name its
// field carries (without the type prefix). Flags are stored as 0 or 1 and
// load as true only from exactly 1; integers are 32-bit signed.

#include "common/CProgramVersion.h"
#include "common/ProfileStore.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The section of the settings store that holds the values below.
inline constexpr const char* kSettingsSection = "Settings";
// The suffix of a new project's name when the settings give none that a
// file name can hold.
inline constexpr const char* kDefaultProjectSuffix = "_HDR";
// The browser program, started from the editor.
inline constexpr const char* kBrowserProgramName = "velantrix-diravura";

struct SSkinColor {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const SSkinColor&) const = default;
};

// Colours of the processing panel's group captions, installed by
// CAppSettings::ApplySkinColors.
struct SSkinColors {
    SSkinColor captionHotStart;
    SSkinColor captionNormalStart;
    SSkinColor captionEnd;
    SSkinColor buttonStart;
    SSkinColor buttonEnd;
    SSkinColor buttonFrameTopLeft;
    SSkinColor buttonFrameBottomRight;
};
extern SSkinColors g_skinColors;

class CAppSettings {
public:
    // Keys of the stored-settings slots (the editing frames' view keys).
    static constexpr std::array<int32_t, 3> kStoredSettingsKeys { 155, 150, 0 };

    // Every field at its default.
    CAppSettings();
    ~CAppSettings();
    CAppSettings(const CAppSettings&) = delete;
    CAppSettings& operator=(const CAppSettings&) = delete;

    // Reads every value but LastUpdate, a missing or unreadable value
    // keeping the field's default; then moves the values of older versions
    // forward (by the stored "Version") and installs the skin colours. A
    // choice beyond its list is brought to the list's nearest end; a
    // project suffix that a file name cannot hold gives the default one.
    // Returns true.
    bool Load(IProfileStore& store);
    // Writes every value but LastUpdate, with "Default" as 1 and "Version"
    // as the value of the given version, into the store without a flush.
    void Write(IProfileStore& store, const CProgramVersion& version) const;
    // Write and flush; false when the store could not be written.
    bool Save(IProfileStore& store, const CProgramVersion& version);
    // Installs the caption colours of the theme into g_skinColors.
    void ApplySkinColors();

    // Keeps the bytes of settings stored by an editing frame in the slot of
    // the key (155, 150 or 0), dropping what the slot held; false, and
    // nothing kept, for any other key.
    bool SetStoredSettingsSlot(int32_t nKey, std::unique_ptr<std::vector<uint8_t>> pBytes);
    // The bytes in the slot of the key; null when the slot is empty or the
    // key has none.
    const std::vector<uint8_t>* GetStoredSettingsSlot(int32_t nKey) const;

    int32_t nThumbSize = -1;
    int32_t nThumbSort = 1;
    bool bShowEXIF = true;
    bool bUseICCProfile = true;
    // The browser program's file: a name looked for beside the editor, in
    // the build tree and on the path, or an absolute path; never stored.
    std::string strExplorerFileName = kBrowserProgramName;
    // Full-quality previews in the thumbnail controls; on, never stored.
    bool bThumbFullQuality = true;
    bool bResetUI = false;
    bool bRunExternalEditor = false;
    bool bExternalEditor = false;
    std::string strExternalEditorPath;
    bool bRAW_AutoExp = true;
    bool bRAW_NR = true;
    int32_t nRAW_Profile = 0;
    int32_t nRAW_Demosaic = 1;
    bool bCheckForUpdates = true;
    // Read and written by start-up and shut-down, not by Load and Save.
    std::string strLastUpdate;
    std::string strDefaultProjectSuffix = kDefaultProjectSuffix;
    bool bUseGPU = false;
    int32_t nDetectGPU = 0;
    bool bHighQualityDisplay = true;
    int32_t nBackgroundColor = 0;
    bool bPreviewWarning = true;
    bool b3DLUTDownload = true;
    bool bAlignPresetImages = false;
    bool bDefaultExplorer = false;
    bool bDefaultDeghosting = false;
    bool bDefaultNoiseReduction = false;
    bool bDefaultCAReduction = false;
    bool bDefaultAlignImages = false;
    std::string strDefaultPreset;
    int32_t nDefaultHDRMode = 2;
    int32_t nDefaultPreview1280 = 2;
    int32_t nDefaultDPI = 72;
    bool bPresetProcess = true;
    bool bPresetCache = true;
    int32_t nPresetFolder = 0;
    int32_t nFileDlgCodec = 0;
    bool bFileDlgExif = false;
    bool bFileDlgLZW = false;
    // Folder of the last saved image; kept while the program runs, never
    // stored.
    std::string strLastSaveFolder;
    int32_t nSkin = 0;
    // Settings stored by the editing frames, one slot per key of
    // kStoredSettingsKeys; never written to the store.
    std::array<std::unique_ptr<std::vector<uint8_t>>, 3> storedSettings;
};
