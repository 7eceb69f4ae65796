#pragma once

// Colour management: profiles, multi-profile transforms and the translation of bitmap rows through them,
// with the names and conventions of the Windows colour system calls the image library is written against.
// Built on LittleCMS 2; no caller sees an lcms type.

#include <cstdint>
#include <filesystem>
#include <vector>

struct SColorProfileHandle;
struct SColorTransform;

// An open profile; close it with CloseColorProfile.
using HPROFILE = SColorProfileHandle*;
// A colour transform; delete it with DeleteColorTransform. One transform may be used by several threads at once.
using HTRANSFORM = SColorTransform*;

// Bitmap formats of TranslateBitmapBits. The triplet formats are stored B, G, R in memory; BM_16b_RGB and
// BM_16b_GRAY hold unsigned 16-bit little-endian channels.
constexpr uint32_t BM_x555RGB = 0x0000; // not supported: a translation with it fails
constexpr uint32_t BM_RGBTRIPLETS = 0x0002;
constexpr uint32_t BM_16b_RGB = 0x000A;
constexpr uint32_t BM_GRAY = 0x0209;
constexpr uint32_t BM_16b_GRAY = 0x0505;

// Standard colour spaces (four-character codes).
constexpr uint32_t LCS_sRGB = 0x73524742; // 'sRGB'
constexpr uint32_t LCS_WINDOWS_COLOR_SPACE = 0x57696E20; // 'Win '

// Rendering intents (the same numbers as the ICC intents).
#ifndef INTENT_PERCEPTUAL
#define INTENT_PERCEPTUAL 0
#endif
#ifndef INTENT_RELATIVE_COLORIMETRIC
#define INTENT_RELATIVE_COLORIMETRIC 1
#endif
#ifndef INTENT_SATURATION
#define INTENT_SATURATION 2
#endif
#ifndef INTENT_ABSOLUTE_COLORIMETRIC
#define INTENT_ABSOLUTE_COLORIMETRIC 3
#endif

// Transform quality flags of CreateMultiProfileTransform.
constexpr uint32_t PROOF_MODE = 0x00000001;
constexpr uint32_t NORMAL_MODE = 0x00000002;
constexpr uint32_t BEST_MODE = 0x00000003;

// Progress callback of TranslateBitmapBits: nMax is the bitmap height, nCurrent the rows done so far.
// Return non-zero to go on, 0 to stop the translation.
using PBMCALLBACKFN = int (*)(uint32_t nMax, uint32_t nCurrent, void* pData);

// Largest profile accepted from memory or from a file.
constexpr uint32_t kMaxColorProfileSize = 64u << 20;

// Opens a profile held in memory (the bytes are copied; the caller's buffer may go away). Null when the bytes
// are not a profile, or are fewer than the size its header declares (a truncated profile).
HPROFILE OpenColorProfileFromMemory(const void* pData, uint32_t nSize);
// Opens a profile file for reading, with the checks of OpenColorProfileFromMemory. Null when it cannot be read,
// is not a profile or is larger than kMaxColorProfileSize.
HPROFILE OpenColorProfileFromFile(const std::filesystem::path& path);
// Opens the profile of a standard colour space: LCS_sRGB and LCS_WINDOWS_COLOR_SPACE both give sRGB
// (IEC 61966-2-1). Null for any other code.
HPROFILE OpenStandardColorSpaceProfile(uint32_t nColorSpace);
// Closes a profile; false for null. Transforms built from it stay valid.
bool CloseColorProfile(HPROFILE hProfile);

// Builds a transform through nProfiles profiles in order (the first gives the source colour space, the last the
// destination). Intent i applies to the step that leaves profile i; when fewer intents than profiles are given,
// the last one given is repeated. dwFlags: PROOF_MODE, NORMAL_MODE or BEST_MODE. Source and destination must be
// RGB or gray spaces. Null on any failure (null or unusable profiles, no intents, corrupt profile data).
HTRANSFORM CreateMultiProfileTransform(
    const HPROFILE* pahProfiles, uint32_t nProfiles, const uint32_t* padwIntents, uint32_t nIntents, uint32_t dwFlags);
// Deletes a transform; false for null.
bool DeleteColorTransform(HTRANSFORM hTransform);

// Translates nWidth x nHeight pixels from pSrcBits (nSrcFormat, uStrideSrc bytes from row to row) into pDstBits
// (nDstFormat, uStrideDst). Source and destination may be the same buffer with the same format and stride (in
// place). Bytes beyond each row's last pixel are neither read nor written. Rows are translated in chunks; between
// chunks pfnCallback (when given) is called with (nHeight, rows done, pCallbackData), and a 0 answer stops the
// translation: the result is then false and only the rows done so far are translated.
// False also for a null transform or buffer, an unsupported format (BM_x555RGB among them), a stride too small for
// the width, or a format whose colour space (RGB or gray) the transform cannot take. A gray source given to an RGB
// transform is taken as R = G = B; an RGB result stored into a gray format is its luminance.
bool TranslateBitmapBits(HTRANSFORM hTransform, const void* pSrcBits, uint32_t nSrcFormat, uint32_t nWidth,
    uint32_t nHeight, uint32_t uStrideSrc, void* pDstBits, uint32_t nDstFormat, uint32_t uStrideDst,
    PBMCALLBACKFN pfnCallback, void* pCallbackData);

// A transform from the CMYK profile held at pData (nSize bytes) to sRGB, perceptual intent, for TranslateCmykRow.
// Null when the bytes are not a CMYK profile or the transform cannot be built. Delete it with
// DeleteColorTransform; TranslateBitmapBits refuses it.
HTRANSFORM CreateCmykToSRGBTransform(const void* pData, uint32_t nSize);
// Translates nWidth pixels of C, M, Y, K (16-bit, 0 no ink) into R, G, B (16-bit). False for a transform not made
// by CreateCmykToSRGBTransform or a null buffer.
bool TranslateCmykRow(HTRANSFORM hTransform, const uint16_t* pCmyk, uint32_t nWidth, uint16_t* pRgb);

// The display's profile file: empty (no profile) until the application sets it from its settings.
void SetDisplayProfilePath(const std::filesystem::path& path);
std::filesystem::path GetDisplayProfilePath();

// A matrix/tone-curve RGB colour space: chromaticities of the white point and the three primaries, and the
// tone curve: a pure gamma when fGamma > 0, the sRGB curve (IEC 61966-2-1) otherwise.
struct SRGBColorSpace {
    double xWhite, yWhite;
    double xRed, yRed;
    double xGreen, yGreen;
    double xBlue, yBlue;
    double fGamma;
};

// Serialises a display-class ICC profile of the colour space with the given description (ASCII) and a
// "No copyright, use freely" copyright. Empty on failure.
std::vector<uint8_t> CreateRGBProfileData(const SRGBColorSpace& space, const char* pszDescription);
