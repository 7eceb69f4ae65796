#pragma once

// The ICC profile of an image's source file (or of the display), kept as its bytes, and the colour transforms
// built from it. An empty profile stands for sRGB wherever a transform is built.

#include "platform/ColorManagement.h"

#include <cstdint>
#include <filesystem>
#include <memory>

class CColorProfile {
public:
    CColorProfile() = default;
    // Copies duplicate the bytes (std::bad_alloc when memory is exhausted; the target is then unchanged).
    CColorProfile(const CColorProfile& other);
    CColorProfile& operator=(const CColorProfile& other);
    CColorProfile(CColorProfile&& other) noexcept;
    CColorProfile& operator=(CColorProfile&& other) noexcept;
    ~CColorProfile() = default;

    // Replaces the bytes by a copy of nSize bytes at pData. False, with the profile left empty, when nSize is 0,
    // pData is null or memory is exhausted.
    bool SetData(const void* pData, uint32_t nSize);
    // Empties the profile.
    void Clear();

    // Transform from this profile (sRGB when empty) to pTarget (the standard Windows colour space when pTarget is
    // null or cannot be opened), perceptual intent, best quality. Null when it cannot be built. The caller deletes
    // it with DeleteColorTransform.
    HTRANSFORM CreateTransformTo(const CColorProfile* pTarget) const;
    // Transform from this profile to sRGB, perceptual, best quality. Null when this profile is empty (no conversion
    // is needed) or the transform cannot be built.
    HTRANSFORM CreateTransformToSRGB() const;

    // Loads a built-in profile: 350 sRGB IEC 61966-2-1, 351 Adobe RGB (1998), 352 ProPhoto RGB, 353 Wide Gamut
    // RGB. False, with the bytes unchanged, for any other id.
    bool LoadFromResource(uint32_t nId);
    // Loads the display's profile file. False when the display has none (the profile is then unchanged) or the
    // file cannot be read.
    bool LoadDisplayProfile();
    // Loads a profile file whole. False, with the bytes unchanged, when the file's size cannot be read, is 0 or is
    // beyond kMaxColorProfileSize; false with the profile emptied when reading it fails.
    bool LoadFromFile(const std::filesystem::path& strPath);

    const uint8_t* GetData() const { return m_pData.get(); }
    uint32_t GetSize() const { return m_nSize; }
    bool IsEmpty() const { return m_nSize == 0; }

private:
    std::unique_ptr<uint8_t[]> m_pData; // the profile bytes, null when empty
    uint32_t m_nSize = 0; // byte count, 0 when empty
};
