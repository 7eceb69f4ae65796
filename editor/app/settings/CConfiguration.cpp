/*
 * Builds the configuration dialog's model from CAppSettings: pages of typed items (yes/no, option,
 * text, number, colour, file box), each keyed by the name the value has in the settings store. The
 * items hold the edited values between construction and WriteBack. WriteBack copies them back into
 * a CAppSettings, lists every key it wrote and reports whether a change needs a restart. The
 * constructor and WriteBack share keys as plain strings, and WriteBack dereferences Find's result
 * unchecked, so every key it reads must be one the constructor created.
 */
#include "editor/app/settings/CConfiguration.h"

#include "common/CommonFileName.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// Each builder fills only the fields its kind uses; the other fields keep SConfigItem's defaults.
SConfigItem YesNo(const char* pszKey, const char* pszCaption, bool bValue)
{
    SConfigItem item;
    item.strKey = pszKey;
    item.strCaption = pszCaption;
    item.kind = EConfigItemKind::YesNo;
    item.bValue = bValue;
    return item;
}

SConfigItem Option(const char* pszKey, const char* pszCaption, std::vector<SConfigOption> options, int32_t nValue)
{
    SConfigItem item;
    item.strKey = pszKey;
    item.strCaption = pszCaption;
    item.kind = EConfigItemKind::Option;
    item.options = std::move(options);
    item.nValue = nValue;
    return item;
}

// initialFolder and strFilter are handed to the item as given; the External Editor item passes
// both empty.
SConfigItem FileBox(const char* pszKey, const char* pszCaption, const std::string& strValue,
    const fs::path& initialFolder, const std::string& strFilter)
{
    SConfigItem item;
    item.strKey = pszKey;
    item.strCaption = pszCaption;
    item.kind = EConfigItemKind::FileBox;
    item.strValue = strValue;
    item.initialFolder = initialFolder;
    item.strFilter = strFilter;
    return item;
}

// The same folder, whether or not either path ends with a separator.
bool IsSameFolder(const std::string& strValue, const fs::path& folder)
{
    // An empty value or folder never matches, so WriteBack then writes the preset back.
    if (strValue.empty() || folder.empty())
        return false;
    // lexically_normal keeps a trailing separator as an empty file name, and dropping it yields
    // the folder itself, so "/p/presets/" and "/p/presets" compare equal. The comparison is
    // lexical only: links are not resolved, and a relative path never equals an absolute one.
    auto trimmed = [](fs::path p) {
        p = p.lexically_normal();
        return p.has_filename() ? p : p.parent_path();
    };
    return trimmed(fs::path(strValue)) == trimmed(folder);
}

} // namespace

// Pages and items are added in the order the dialog lists them; presetFolder is kept for
// WriteBack's preset test.
CConfiguration::CConfiguration(const CAppSettings& settings, const fs::path& presetFolderIn)
    : presetFolder(presetFolderIn)
{
    SConfigPage processing { "Processing", {} };
    processing.items.push_back(YesNo("UseGPU", "Use hardware acceleration to processing", settings.bUseGPU));
    pages.push_back(std::move(processing));

    SConfigPage defaults { "Defaults", {} };
    {
        SConfigItem suffix;
        suffix.strKey = "DefaultProjectSuffix";
        suffix.strCaption = "Add suffix to project name";
        suffix.kind = EConfigItemKind::Text;
        suffix.strValue = settings.strDefaultProjectSuffix;
        // WriteBack applies the same FileNamePartFault test to this text that Load applies to the
        // stored suffix.
        suffix.bNamePart = true;
        defaults.items.push_back(std::move(suffix));
        SConfigItem dpi;
        dpi.strKey = "DefaultDPI";
        dpi.strCaption = "DPI";
        dpi.kind = EConfigItemKind::Number;
        dpi.nValue = settings.nDefaultDPI;
        defaults.items.push_back(std::move(dpi));
    }
    // Option values are the stored integers; this list's 0..2 matches the range Load clamps the
    // preview setting to.
    defaults.items.push_back(Option("DefaultPreview1280", "Menu View: Preview",
        { { "Full size", 0 }, { "Size adjusted to screen width", 1 }, { "1280", 2 } }, settings.nDefaultPreview1280));
    defaults.items.push_back(
        YesNo("DefaultCAReduction", "Image Pane: Remove Chromatic aberration", settings.bDefaultCAReduction));
    defaults.items.push_back(
        YesNo("DefaultNoiseReduction", "Image Pane: Noise Reduction", settings.bDefaultNoiseReduction));
    defaults.items.push_back(YesNo("DefaultAlignImages", "HDR Pane: Align Images", settings.bDefaultAlignImages));
    defaults.items.push_back(YesNo("DefaultDeghosting", "HDR Pane: Remove ghosts", settings.bDefaultDeghosting));
    defaults.items.push_back(Option("DefaultHDRMode", "HDR Mode",
        { { "Contrast Detection", 0 }, { "Edge Detection", 1 }, { "Natural HDR", 2 } }, settings.nDefaultHDRMode));
    defaults.items.push_back(YesNo(
        "DefaultExplorer", "Reset settings when loading images from Velantrix Diravura", settings.bDefaultExplorer));
    defaults.items.push_back(
        FileBox("DefaultPreset", "Preset", settings.strDefaultPreset, presetFolder, "Settings Files (*.vxh)|*.vxh|"));
    pages.push_back(std::move(defaults));

    SConfigPage display { "Display", {} };
    display.items.push_back(YesNo("HighQualityDisplay", "High quality", settings.bHighQualityDisplay));
    display.items.push_back(YesNo("PreviewWarning", "Show warning when preview is enabled.", settings.bPreviewWarning));
    display.items.push_back(YesNo("UseICCProfile", "Use ICC profile", settings.bUseICCProfile));
    {
        SConfigItem colour;
        colour.strKey = "BackgroundColor";
        colour.strCaption = "Background color";
        colour.kind = EConfigItemKind::Colour;
        colour.nValue = settings.nBackgroundColor;
        display.items.push_back(std::move(colour));
    }
    pages.push_back(std::move(display));

    SConfigPage raw { "RAW", {} };
    raw.items.push_back(YesNo("RAW_NR", "Noise Reduction", settings.bRAW_NR));
    raw.items.push_back(YesNo("RAW_AutoExp", "Auto exposition", settings.bRAW_AutoExp));
    // The values 0..4 match the range Load clamps RAW_Profile to.
    raw.items.push_back(Option("RAW_Profile", "ICC Profile",
        { { "sRGB", 0 }, { "AdobeRGB (1998)", 1 }, { "ProPhoto", 2 }, { "WideGamut", 3 }, { "Camera", 4 } },
        settings.nRAW_Profile));
    pages.push_back(std::move(raw));

    SConfigPage editor { "External Editor", {} };
    // The stored flag shows as option 2 when set and as 1 otherwise; WriteBack maps 2 back to true
    // and any other value to false.
    editor.items.push_back(Option("ExternalEditor", "External Editor",
        { { "Default program", 1 }, { "Selected program", 2 } }, settings.bExternalEditor ? 2 : 1));
    editor.items.push_back(FileBox("ExternalEditorPath", "Selected program", settings.strExternalEditorPath, {}, {}));
    pages.push_back(std::move(editor));

    SConfigPage presets { "Presets", {} };
    presets.items.push_back(YesNo("PresetProcess", "Process presets in background", settings.bPresetProcess));
    presets.items.push_back(YesNo("PresetCache", "Cache thumbnails", settings.bPresetCache));
    presets.items.push_back(YesNo("AlignPresetImages", "Align Images", settings.bAlignPresetImages));
    pages.push_back(std::move(presets));
}

// Linear search over all pages. The first item with the key wins, and the result is null when no
// item has it.
SConfigItem* CConfiguration::Find(const std::string& strKey)
{
    for (SConfigPage& page : pages)
        for (SConfigItem& item : page.items)
            if (item.strKey == strKey)
                return &item;
    return nullptr;
}

const SConfigItem* CConfiguration::Find(const std::string& strKey) const
{
    // Reuses the non-const search; the result goes back as a const pointer, so nothing can be
    // written through the cast.
    return const_cast<CConfiguration*>(this)->Find(strKey);
}

// Each helper copies an item's value into its field and appends the key to written, so written
// follows the order of the calls below.
CConfiguration::SWriteBack CConfiguration::WriteBack(CAppSettings& settings) const
{
    SWriteBack result;
    auto flag = [&](const char* pszKey, bool& bField) {
        bField = Find(pszKey)->bValue;
        result.written.emplace_back(pszKey);
    };
    auto number = [&](const char* pszKey, int32_t& nField) {
        nField = Find(pszKey)->nValue;
        result.written.emplace_back(pszKey);
    };
    auto text = [&](const char* pszKey, std::string& strField) {
        strField = Find(pszKey)->strValue;
        result.written.emplace_back(pszKey);
    };

    // The GPU fields change only when the choice differs. nDetectGPU then becomes 2 when turning
    // on and 0 when turning off, DetectGPU is listed, and a restart is due. If unchanged, neither
    // key is written.
    const bool bUseGPU = Find("UseGPU")->bValue;
    if (bUseGPU != settings.bUseGPU) {
        flag("UseGPU", settings.bUseGPU);
        settings.nDetectGPU = bUseGPU ? 2 : 0;
        result.written.emplace_back("DetectGPU");
        result.bRestartDue = true;
    }
    number("DefaultPreview1280", settings.nDefaultPreview1280);
    number("DefaultHDRMode", settings.nDefaultHDRMode);
    flag("DefaultCAReduction", settings.bDefaultCAReduction);
    flag("DefaultNoiseReduction", settings.bDefaultNoiseReduction);
    flag("DefaultAlignImages", settings.bDefaultAlignImages);
    flag("DefaultDeghosting", settings.bDefaultDeghosting);
    flag("DefaultExplorer", settings.bDefaultExplorer);
    // A suffix with a fault is dropped silently: the field keeps its old value and the key is
    // missing from written.
    if (FileNamePartFault(Find("DefaultProjectSuffix")->strValue).empty())
        text("DefaultProjectSuffix", settings.strDefaultProjectSuffix);
    // The absolute value; the most negative number has none and becomes the
    // largest one.
    const int32_t nDpi = Find("DefaultDPI")->nValue;
    // For example, -300 is stored as 300.
    settings.nDefaultDPI = nDpi == INT32_MIN ? INT32_MAX : std::abs(nDpi);
    result.written.emplace_back("DefaultDPI");
    // When the value names the preset folder itself, neither the preset field nor its key is
    // written.
    if (!IsSameFolder(Find("DefaultPreset")->strValue, presetFolder))
        text("DefaultPreset", settings.strDefaultPreset);
    flag("HighQualityDisplay", settings.bHighQualityDisplay);
    flag("PreviewWarning", settings.bPreviewWarning);
    const bool bUseICC = Find("UseICCProfile")->bValue;
    // The comparison must come before flag() overwrites the field, and the OR keeps a restart
    // already set by the GPU step.
    result.bRestartDue = result.bRestartDue || bUseICC != settings.bUseICCProfile;
    flag("UseICCProfile", settings.bUseICCProfile);
    number("BackgroundColor", settings.nBackgroundColor);
    flag("RAW_NR", settings.bRAW_NR);
    flag("RAW_AutoExp", settings.bRAW_AutoExp);
    number("RAW_Profile", settings.nRAW_Profile);
    // Written every time, as is the path below, whichever editor option is chosen.
    settings.bExternalEditor = Find("ExternalEditor")->nValue == 2;
    result.written.emplace_back("ExternalEditor");
    text("ExternalEditorPath", settings.strExternalEditorPath);
    // The three preset flags are written together only when at least one differs; all three keys
    // are then listed and a restart is due. Otherwise none of them is written.
    if (Find("PresetProcess")->bValue != settings.bPresetProcess || Find("PresetCache")->bValue != settings.bPresetCache
        || Find("AlignPresetImages")->bValue != settings.bAlignPresetImages) {
        flag("PresetProcess", settings.bPresetProcess);
        flag("PresetCache", settings.bPresetCache);
        flag("AlignPresetImages", settings.bAlignPresetImages);
        result.bRestartDue = true;
    }
    return result;
}
