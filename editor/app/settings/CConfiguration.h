#pragma once
// The configuration sheet's content: its pages and items, in display order,
// each item with the current value of the setting it edits, and the rules by
// which an accepted sheet writes its values back into the settings. The
// sheet's window (editor/ui) only shows the items and lets the user change
// their values.

#include "editor/app/settings/CAppSettings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

enum class EConfigItemKind {
    YesNo, // bValue
    Text, // strValue
    Number, // nValue
    Option, // nValue, one of options
    Colour, // nValue, a 0x00BBGGRR colour
    FileBox, // strValue, a file path with a browse button
};

struct SConfigOption {
    std::string strText;
    int32_t nValue = 0;
};

struct SConfigItem {
    // The setting the item edits ("UseGPU"); unique within the sheet.
    std::string strKey;
    std::string strCaption;
    EConfigItemKind kind = EConfigItemKind::YesNo;
    // Option items: the choices in display order.
    std::vector<SConfigOption> options;
    // File boxes: where the browse dialog starts when the value is empty,
    // and its filter ("Name (*.ext)|*.ext|"; empty: every file).
    std::filesystem::path initialFolder;
    std::string strFilter;

    // Text items: the text is part of a file name (FileNamePartFault).
    bool bNamePart = false;

    bool bValue = false;
    int32_t nValue = 0;
    std::string strValue;
};

struct SConfigPage {
    std::string strCaption;
    std::vector<SConfigItem> items;
};

class CConfiguration {
public:
    // What an accepted sheet did to the settings.
    struct SWriteBack {
        // The settings written, in the order they were written.
        std::vector<std::string> written;
        // A change that takes effect only at the next start (GPU use, colour
        // management, preset processing).
        bool bRestartDue = false;
    };

    // The sheet with every item at the setting's current value. presetFolder
    // is where the default-preset item starts browsing (the user's first
    // preset group).
    CConfiguration(const CAppSettings& settings, const std::filesystem::path& presetFolder);

    // The item of the setting; null when the sheet has none.
    SConfigItem* Find(const std::string& strKey);
    const SConfigItem* Find(const std::string& strKey) const;

    // OK: writes the items back into settings. A changed GPU use also sets
    // the GPU detection (2 when turned on, 0 when off); DPI is stored as its
    // absolute value; a default preset equal to the preset folder itself
    // leaves the setting as it was, and so does a project suffix that a
    // file name cannot hold; the three preset options are written only when
    // one of them changed. Nothing else of settings is touched.
    SWriteBack WriteBack(CAppSettings& settings) const;

    // The caption of the sheet.
    static constexpr const char* kCaption = "Configuration";
    // The question asked when a restart is due (OK restarts at once).
    static constexpr const char* kRestartQuestion
        = "In order for the configuration changes to be implemented, the program will restart.";

    std::vector<SConfigPage> pages;
    std::filesystem::path presetFolder;
};
