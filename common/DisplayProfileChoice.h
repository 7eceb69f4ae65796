#pragma once
// Which colour profile a program shows its images in: the profile the
// desktop publishes for the screen (the bytes of the X11 root window's
// "_ICC_PROFILE" property) when it is a usable RGB profile, else the
// profile file named by the setting "DisplayProfile", else sRGB. In the
// editor the chosen profile feeds the display transform the load task
// builds for the task list (and the thumbnails' conversions); the browser
// converts its thumbnails and previews to it.

#include "image/colour/CColorProfile.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// The settings value (section "Settings") naming a display profile file.
inline constexpr const char* kDisplayProfileSetting = "DisplayProfile";

enum class EDisplayProfileSource {
    Screen,
    Setting,
    SRGB,
};

// True when the bytes open as an ICC profile of an RGB colour space.
bool IsUsableDisplayProfile(const uint8_t* pData, size_t nSize);

// Fills profile from the first usable source in the order above.
EDisplayProfileSource ChooseDisplayProfile(
    const std::vector<uint8_t>& screenProfile, const std::filesystem::path& settingPath, CColorProfile& profile);
