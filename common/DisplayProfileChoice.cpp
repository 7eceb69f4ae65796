/*
 * Picks the display profile from the screen's bytes, then the setting's file, then the built-in
 * sRGB resource, checking each candidate with IsUsableDisplayProfile before it replaces the
 * caller's profile.
 */
#include "common/DisplayProfileChoice.h"

#include "platform/ColorManagement.h"

#include <cstring>

namespace {

// The profile's data colour space (header offset 16).
constexpr size_t kColorSpaceOffset = 16;
constexpr uint8_t kRgbSpace[4] = { 'R', 'G', 'B', ' ' };

} // namespace

bool IsUsableDisplayProfile(const uint8_t* pData, size_t nSize)
{
    // 128 bytes is the ICC header, so the colour space field read below always lies inside the
    // buffer; anything over kMaxColorProfileSize is refused before any parse.
    if (pData == nullptr || nSize < 128 || nSize > kMaxColorProfileSize)
        return false;
    if (std::memcmp(pData + kColorSpaceOffset, kRgbSpace, sizeof(kRgbSpace)) != 0)
        return false;
    HPROFILE hProfile = OpenColorProfileFromMemory(pData, static_cast<uint32_t>(nSize));
    if (hProfile == nullptr)
        return false;
    CloseColorProfile(hProfile);
    return true;
}

EDisplayProfileSource ChooseDisplayProfile(
    const std::vector<uint8_t>& screenProfile, const std::filesystem::path& settingPath, CColorProfile& profile)
{
    if (IsUsableDisplayProfile(screenProfile.data(), screenProfile.size())
        && profile.SetData(screenProfile.data(), static_cast<uint32_t>(screenProfile.size())))
        return EDisplayProfileSource::Screen;
    if (!settingPath.empty()) {
        // Loaded into a local, so a file that fails to load or check leaves the caller's profile
        // as it was.
        CColorProfile file;
        if (file.LoadFromFile(settingPath) && IsUsableDisplayProfile(file.GetData(), file.GetSize())) {
            profile = std::move(file);
            return EDisplayProfileSource::Setting;
        }
    }
    constexpr uint32_t kSRGBProfileId = 350;
    if (!profile.LoadFromResource(kSRGBProfileId))
        profile.Clear(); // an empty profile stands for sRGB as well
    return EDisplayProfileSource::SRGB;
}
