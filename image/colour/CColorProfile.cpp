/*
 * Keeps an ICC profile as an owned byte buffer with its size. The bytes come from the caller, from
 * one of four built-in RGB profiles serialised once on first use, from the display profile's file,
 * or from any file. CreateTransformTo and CreateTransformToSRGB open handles for the stored bytes
 * and a target and build a perceptual transform from them. The handles they opened are closed on
 * every return.
 */
#include "image/colour/CColorProfile.h"

#include <array>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Built-in ids are 350 to 353, one per kBuiltInProfiles entry; for example, id 352 selects index
// 2, ProPhoto RGB.
constexpr uint32_t kFirstBuiltInId = 350;
constexpr uint32_t kBuiltInCount = 4;

// D50 as chromaticities of the ICC connection space white (X 0.9642, Y 1, Z 0.8249).
constexpr double kD50x = 0.9642 / (0.9642 + 1.0 + 0.8249);
// With the sum 2.7891, x is 0.9642 / 2.7891, about 0.3457, and y is 1 / 2.7891, about 0.3585.
constexpr double kD50y = 1.0 / (0.9642 + 1.0 + 0.8249);

struct SBuiltInProfile {
    const char* pszDescription;
    SRGBColorSpace space;
};

// 563/256 is the 2.2 gamma as the Adobe RGB (1998) and Wide Gamut RGB definitions write it.
const SBuiltInProfile kBuiltInProfiles[kBuiltInCount] = {
    { "sRGB IEC61966-2.1", { 0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.0 } },
    { "Adobe RGB (1998)", { 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 563.0 / 256.0 } },
    { "ProPhoto RGB", { kD50x, kD50y, 0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 1.8 } },
    { "Wide Gamut RGB", { kD50x, kD50y, 0.7347, 0.2653, 0.1152, 0.8264, 0.1566, 0.0177, 563.0 / 256.0 } },
};

// The serialised built-in profiles, made once on first use (an entry stays empty if it could not be made).
const std::array<std::vector<uint8_t>, kBuiltInCount>& GetBuiltInProfiles()
{
    // A function-local static is initialised once even when several threads call, so each built-in
    // profile is serialised at most once.
    static const std::array<std::vector<uint8_t>, kBuiltInCount> profiles = [] {
        std::array<std::vector<uint8_t>, kBuiltInCount> result;
        for (uint32_t i = 0; i < kBuiltInCount; ++i)
            result[i] = CreateRGBProfileData(kBuiltInProfiles[i].space, kBuiltInProfiles[i].pszDescription);
        return result;
    }();
    return profiles;
}

// Closes a profile handle when it goes out of scope.
struct SProfileCloser {
    HPROFILE h;
    ~SProfileCloser()
    {
        if (h != nullptr)
            CloseColorProfile(h);
    }
};

} // namespace

CColorProfile::CColorProfile(const CColorProfile& other)
{
    // An empty profile copies no bytes.
    if (other.m_nSize != 0) {
        m_pData = std::make_unique<uint8_t[]>(other.m_nSize);
        std::memcpy(m_pData.get(), other.m_pData.get(), other.m_nSize);
        m_nSize = other.m_nSize;
    }
}

CColorProfile& CColorProfile::operator=(const CColorProfile& other)
{
    if (this != &other) {
        // Copying first and then moving in leaves this profile unchanged if the allocation throws.
        CColorProfile copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CColorProfile::CColorProfile(CColorProfile&& other) noexcept
    : m_pData(std::move(other.m_pData))
    , m_nSize(std::exchange(other.m_nSize, 0))
{
}

CColorProfile& CColorProfile::operator=(CColorProfile&& other) noexcept
{
    if (this != &other) {
        // The source is left empty: its pointer moves out and its size becomes 0.
        m_pData = std::move(other.m_pData);
        m_nSize = std::exchange(other.m_nSize, 0);
    }
    return *this;
}

bool CColorProfile::SetData(const void* pData, uint32_t nSize)
{
    // The new bytes are copied before the old ones are released, so pData may point into this profile.
    std::unique_ptr<uint8_t[]> pCopy;
    if (pData != nullptr && nSize != 0) {
        pCopy.reset(new (std::nothrow) uint8_t[nSize]);
        if (pCopy != nullptr)
            std::memcpy(pCopy.get(), pData, nSize);
    }
    // When the bytes are null, zero-sized or cannot be allocated, the old data is still released
    // and the profile ends empty.
    m_pData = std::move(pCopy);
    m_nSize = m_pData != nullptr ? nSize : 0;
    return m_pData != nullptr;
}

void CColorProfile::Clear()
{
    m_pData.reset();
    m_nSize = 0;
}

HTRANSFORM CColorProfile::CreateTransformTo(const CColorProfile* pTarget) const
{
    // An empty profile stands for sRGB here, whereas CreateTransformToSRGB returns null for it.
    SProfileCloser source { IsEmpty() ? OpenStandardColorSpaceProfile(LCS_sRGB)
                                      : OpenColorProfileFromMemory(m_pData.get(), m_nSize) };
    if (source.h == nullptr)
        return nullptr;
    SProfileCloser target { pTarget != nullptr ? OpenColorProfileFromMemory(pTarget->m_pData.get(), pTarget->m_nSize)
                                               : nullptr };
    // A missing target, or one whose bytes do not open, falls back to the system's standard colour
    // space.
    if (target.h == nullptr)
        target.h = OpenStandardColorSpaceProfile(LCS_WINDOWS_COLOR_SPACE);
    if (target.h == nullptr)
        return nullptr;

    // The transform is built while both handles are open; the closers release them after the
    // return value has been computed.
    const HPROFILE profiles[2] = { source.h, target.h };
    const uint32_t intents[2] = { INTENT_PERCEPTUAL, INTENT_PERCEPTUAL };
    return CreateMultiProfileTransform(profiles, 2, intents, 2, BEST_MODE);
}

HTRANSFORM CColorProfile::CreateTransformToSRGB() const
{
    if (IsEmpty())
        return nullptr;
    SProfileCloser source { OpenColorProfileFromMemory(m_pData.get(), m_nSize) };
    if (source.h == nullptr)
        return nullptr;
    SProfileCloser target { OpenStandardColorSpaceProfile(LCS_sRGB) };
    if (target.h == nullptr)
        return nullptr;

    const HPROFILE profiles[2] = { source.h, target.h };
    const uint32_t intent = INTENT_PERCEPTUAL;
    return CreateMultiProfileTransform(profiles, 2, &intent, 1, BEST_MODE);
}

bool CColorProfile::LoadFromResource(uint32_t nId)
{
    // Ids below 350 are rejected first, so the unsigned difference cannot wrap and only needs to
    // catch ids above 353.
    if (nId < kFirstBuiltInId || nId - kFirstBuiltInId >= kBuiltInCount)
        return false;
    const std::vector<uint8_t>& bytes = GetBuiltInProfiles()[nId - kFirstBuiltInId];
    if (bytes.empty())
        return false;
    // Filling a copy first keeps the current profile intact when SetData fails.
    CColorProfile copy;
    if (!copy.SetData(bytes.data(), static_cast<uint32_t>(bytes.size())))
        return false;
    *this = std::move(copy);
    return true;
}

bool CColorProfile::LoadDisplayProfile()
{
    const std::filesystem::path path = GetDisplayProfilePath();
    if (path.empty())
        return false;
    return LoadFromFile(path);
}

bool CColorProfile::LoadFromFile(const std::filesystem::path& strPath)
{
    std::error_code ec;
    const uintmax_t nFileSize = std::filesystem::file_size(strPath, ec);
    // Missing files, empty files and files above kMaxColorProfileSize are refused before anything
    // is allocated, leaving the profile as it was.
    if (ec || nFileSize == 0 || nFileSize > kMaxColorProfileSize)
        return false;
    const uint32_t nSize = static_cast<uint32_t>(nFileSize);

    std::unique_ptr<uint8_t[]> pBytes(new (std::nothrow) uint8_t[nSize]);
    if (pBytes == nullptr)
        return false;
    std::ifstream file(strPath, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(pBytes.get()), nSize) || file.gcount() != std::streamsize(nSize)) {
        // A short or failed read empties the profile, whereas the earlier failures keep it.
        Clear();
        return false;
    }
    m_pData = std::move(pBytes);
    m_nSize = nSize;
    return true;
}
