/*
 * Wraps lcms2 behind two heap handles: HPROFILE owns one lcms profile, and HTRANSFORM holds a
 * precise 16-bit transform and a precalculated 8-bit one. Profiles come from memory, a file or
 * sRGB. CreateMultiProfileTransform chains them, and TranslateBitmapBits converts bitmap rows in
 * chunks of kChunkRows. The 8-bit transform is used when both layouts match it directly. Otherwise
 * each row is unpacked into 16-bit staging, transformed precisely and packed into the destination
 * layout. CMYK transforms are made apart from these and run only through TranslateCmykRow. A mutex
 * guards a shared display profile path, and CreateRGBProfileData builds profile bytes from
 * primaries and a tone curve.
 */
#include "platform/ColorManagement.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>

// One lcms profile. CloseColorProfile closes it and deletes the handle.
struct SColorProfileHandle {
    cmsHPROFILE hProfile = nullptr;
};

// The destructor deletes whichever transforms exist, so a half-built object can simply be deleted.
struct SColorTransform {
    // 16-bit transform evaluated without lcms's precalculated tables: the tables of a 16-bit RGB to RGB transform
    // are off by hundreds of code values for saturated colours. Input and output are TYPE_RGB_16 or TYPE_GRAY_16,
    // following the source and destination colour spaces.
    cmsHTRANSFORM hPrecise = nullptr;
    // Precalculated 8-bit transform with the layouts of the 8-bit formats (B, G, R or gray), used when both sides
    // are 8-bit and match the colour spaces; errors stay within about one code value.
    cmsHTRANSFORM hFast8 = nullptr;
    uint32_t nInChannels = 0; // 3 for RGB, 1 for gray, 4 for CMYK (hPrecise only)
    uint32_t nOutChannels = 0; // 3 for RGB, 1 for gray

    ~SColorTransform()
    {
        if (hFast8 != nullptr)
            cmsDeleteTransform(hFast8);
        if (hPrecise != nullptr)
            cmsDeleteTransform(hPrecise);
    }
};

namespace {

// Rows translated between two calls of the progress callback.
constexpr uint32_t kChunkRows = 32;

struct SBitmapFormat {
    uint32_t nChannels; // 3: B, G, R in memory; 1: gray
    uint32_t nBytesPerValue; // 1 or 2 (little-endian)
};

// Any other format makes TranslateBitmapBits return false before it touches a pixel.
bool GetBitmapFormat(uint32_t nFormat, SBitmapFormat& format)
{
    switch (nFormat) {
    case BM_RGBTRIPLETS:
        format = { 3, 1 };
        return true;
    case BM_16b_RGB:
        format = { 3, 2 };
        return true;
    case BM_GRAY:
        format = { 1, 1 };
        return true;
    case BM_16b_GRAY:
        format = { 1, 2 };
        return true;
    default:
        return false;
    }
}

// Channel count of a transform end in the given space; 0 when it is neither RGB nor gray.
uint32_t GetSpaceChannels(cmsColorSpaceSignature space)
{
    if (space == cmsSigRgbData)
        return 3;
    if (space == cmsSigGrayData)
        return 1;
    return 0;
}

// The weights sum to 4096, so the shift by 12 with 2048 added rounds to nearest, and equal
// channels keep their value: r = g = b = 1000 gives (4096000 + 2048) >> 12 = 1000.
uint16_t GetLuminance16(uint32_t r, uint32_t g, uint32_t b)
{
    return static_cast<uint16_t>((1225 * r + 2405 * g + 466 * b + 2048) >> 12);
}

uint16_t ReadValue(const uint8_t* p, uint32_t nBytes)
{
    // Multiplying by 257 maps 0 to 0 and 255 to 65535.
    if (nBytes == 1)
        return static_cast<uint16_t>(p[0] * 257);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void WriteValue(uint8_t* p, uint32_t nBytes, uint16_t v)
{
    if (nBytes == 1) {
        // Rounds back to 8 bits: 257 × k returns exactly k, and 65535 gives 16744192 / 65535 =
        // 255.
        p[0] = static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
    } else {
        p[0] = static_cast<uint8_t>(v & 0xFF);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

// One source row into the transform's 16-bit input (R, G, B or gray).
void UnpackRow(const uint8_t* pSrc, const SBitmapFormat& format, uint32_t nWidth, uint16_t* pStage, uint32_t nChannels)
{
    const uint32_t nBytes = format.nBytesPerValue;
    for (uint32_t x = 0; x < nWidth; ++x) {
        // Memory order B, G, R is turned into the transform's R, G, B. A gray transform takes the
        // luminance, and a gray source is repeated into every channel.
        if (format.nChannels == 3) {
            const uint16_t b = ReadValue(pSrc, nBytes);
            const uint16_t g = ReadValue(pSrc + nBytes, nBytes);
            const uint16_t r = ReadValue(pSrc + 2 * nBytes, nBytes);
            if (nChannels == 3) {
                pStage[0] = r;
                pStage[1] = g;
                pStage[2] = b;
            } else {
                pStage[0] = GetLuminance16(r, g, b);
            }
        } else {
            const uint16_t v = ReadValue(pSrc, nBytes);
            for (uint32_t c = 0; c < nChannels; ++c)
                pStage[c] = v;
        }
        pSrc += format.nChannels * nBytes;
        pStage += nChannels;
    }
}

// The transform's 16-bit output (R, G, B or gray) into one destination row.
void PackRow(const uint16_t* pStage, uint32_t nChannels, uint32_t nWidth, uint8_t* pDst, const SBitmapFormat& format)
{
    const uint32_t nBytes = format.nBytesPerValue;
    for (uint32_t x = 0; x < nWidth; ++x) {
        if (format.nChannels == 3) {
            const uint16_t r = pStage[0];
            // Gray output is repeated into all three colour values.
            const uint16_t g = nChannels == 3 ? pStage[1] : r;
            const uint16_t b = nChannels == 3 ? pStage[2] : r;
            WriteValue(pDst, nBytes, b);
            WriteValue(pDst + nBytes, nBytes, g);
            WriteValue(pDst + 2 * nBytes, nBytes, r);
        } else {
            WriteValue(pDst, nBytes, nChannels == 3 ? GetLuminance16(pStage[0], pStage[1], pStage[2]) : pStage[0]);
        }
        pStage += nChannels;
        pDst += format.nChannels * nBytes;
    }
}

cmsToneCurve* BuildSRGBToneCurve()
{
    // IEC 61966-2-1: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    const cmsFloat64Number params[5] = { 2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045 };
    // The caller owns the curve. A null result is handled in CreateRGBProfileData.
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

bool WriteTextTag(cmsHPROFILE hProfile, cmsTagSignature sig, const char* pszText)
{
    cmsMLU* pMlu = cmsMLUalloc(nullptr, 1);
    if (pMlu == nullptr)
        return false;
    // Success needs both the ASCII text and the tag write; the MLU is freed either way.
    const bool bOk = cmsMLUsetASCII(pMlu, "en", "US", pszText) && cmsWriteTag(hProfile, sig, pMlu);
    cmsMLUfree(pMlu);
    return bOk;
}

std::mutex& GetDisplayProfileMutex()
{
    // Function-local statics are built on first use with thread-safe initialisation, and the store
    // is only touched under this mutex.
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path& GetDisplayProfileStore()
{
    static std::filesystem::path path;
    return path;
}

} // namespace

HPROFILE OpenColorProfileFromMemory(const void* pData, uint32_t nSize)
{
    // The size limits are checked before the header is read, so the four header bytes below always
    // exist.
    if (pData == nullptr || nSize < 128 || nSize > kMaxColorProfileSize)
        return nullptr;
    // The header starts with the profile's size (big-endian); lcms would read a cut-off profile as far as it goes.
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    const uint32_t nDeclared = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    // The declared size may be below the block's size but never above it.
    if (nDeclared < 128 || nDeclared > nSize)
        return nullptr;
    // lcms copies the block when it opens it for reading.
    cmsHPROFILE hProfile = cmsOpenProfileFromMem(pData, nSize);
    if (hProfile == nullptr)
        return nullptr;
    // If allocation fails, the lcms profile is closed here so it does not leak.
    HPROFILE h = new (std::nothrow) SColorProfileHandle { hProfile };
    if (h == nullptr)
        cmsCloseProfile(hProfile);
    return h;
}

HPROFILE OpenColorProfileFromFile(const std::filesystem::path& path)
{
    std::error_code ec;
    const uintmax_t nSize = std::filesystem::file_size(path, ec);
    // The file's size is checked before allocating, and the resize is guarded against bad_alloc.
    if (ec || nSize < 128 || nSize > kMaxColorProfileSize)
        return nullptr;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(nSize));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return nullptr;
    return OpenColorProfileFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

HPROFILE OpenStandardColorSpaceProfile(uint32_t nColorSpace)
{
    // Both accepted identifiers give the same built-in sRGB profile.
    if (nColorSpace != LCS_sRGB && nColorSpace != LCS_WINDOWS_COLOR_SPACE)
        return nullptr;
    cmsHPROFILE hProfile = cmsCreate_sRGBProfile();
    if (hProfile == nullptr)
        return nullptr;
    HPROFILE h = new (std::nothrow) SColorProfileHandle { hProfile };
    if (h == nullptr)
        cmsCloseProfile(hProfile);
    return h;
}

bool CloseColorProfile(HPROFILE hProfile)
{
    if (hProfile == nullptr)
        return false;
    // The handle is deleted even when lcms reports a failure closing the profile.
    const bool bOk = cmsCloseProfile(hProfile->hProfile) != 0;
    delete hProfile;
    return bOk;
}

HTRANSFORM CreateMultiProfileTransform(
    const HPROFILE* pahProfiles, uint32_t nProfiles, const uint32_t* padwIntents, uint32_t nIntents, uint32_t dwFlags)
{
    if (pahProfiles == nullptr || nProfiles == 0 || nProfiles > 255 || padwIntents == nullptr || nIntents == 0)
        return nullptr;

    std::vector<cmsHPROFILE> profiles(nProfiles);
    std::vector<cmsUInt32Number> intents(nProfiles);
    std::vector<cmsBool> bpc(nProfiles, FALSE);
    std::vector<cmsFloat64Number> adaptation(nProfiles, 1.0);
    for (uint32_t i = 0; i < nProfiles; ++i) {
        if (pahProfiles[i] == nullptr)
            return nullptr;
        profiles[i] = pahProfiles[i]->hProfile;
        // A shorter intent list repeats its last entry: 3 profiles and 1 intent make all three use
        // padwIntents[0].
        intents[i] = padwIntents[std::min(i, nIntents - 1)];
        if (intents[i] > INTENT_ABSOLUTE_COLORIMETRIC)
            return nullptr;
    }

    const cmsHPROFILE hLast = profiles[nProfiles - 1];
    // For a device link the output space is read through cmsGetPCS, and for other classes through
    // the colour space.
    const cmsColorSpaceSignature outSpace
        = cmsGetDeviceClass(hLast) == cmsSigLinkClass ? cmsGetPCS(hLast) : cmsGetColorSpace(hLast);
    const uint32_t nIn = GetSpaceChannels(cmsGetColorSpace(profiles[0]));
    const uint32_t nOut = GetSpaceChannels(outSpace);
    // Only RGB or gray ends are accepted, so a CMYK profile cannot start a chain here.
    if (nIn == 0 || nOut == 0)
        return nullptr;

    cmsUInt32Number preciseFlags = cmsFLAGS_NOCACHE;
    cmsUInt32Number fastFlags = cmsFLAGS_NOCACHE;
    // BEST_MODE skips optimisation for the precise transform and asks for high-resolution tables
    // for the fast one. PROOF_MODE asks for low-resolution tables for both. Any other value keeps
    // the lcms defaults.
    if (dwFlags == BEST_MODE) {
        preciseFlags |= cmsFLAGS_NOOPTIMIZE;
        fastFlags |= cmsFLAGS_HIGHRESPRECALC;
    } else if (dwFlags == PROOF_MODE) {
        preciseFlags |= cmsFLAGS_LOWRESPRECALC;
        fastFlags |= cmsFLAGS_LOWRESPRECALC;
    }

    SColorTransform* pTransform = new (std::nothrow) SColorTransform;
    if (pTransform == nullptr)
        return nullptr;
    pTransform->nInChannels = nIn;
    pTransform->nOutChannels = nOut;
    pTransform->hPrecise
        = cmsCreateExtendedTransform(nullptr, nProfiles, profiles.data(), bpc.data(), intents.data(), adaptation.data(),
            nullptr, 0, nIn == 3 ? TYPE_RGB_16 : TYPE_GRAY_16, nOut == 3 ? TYPE_RGB_16 : TYPE_GRAY_16, preciseFlags);
    pTransform->hFast8
        = cmsCreateExtendedTransform(nullptr, nProfiles, profiles.data(), bpc.data(), intents.data(), adaptation.data(),
            nullptr, 0, nIn == 3 ? TYPE_BGR_8 : TYPE_GRAY_8, nOut == 3 ? TYPE_BGR_8 : TYPE_GRAY_8, fastFlags);
    // Both transforms are required, because TranslateBitmapBits picks either one per call.
    if (pTransform->hPrecise == nullptr || pTransform->hFast8 == nullptr) {
        delete pTransform;
        return nullptr;
    }
    return pTransform;
}

bool DeleteColorTransform(HTRANSFORM hTransform)
{
    if (hTransform == nullptr)
        return false;
    delete hTransform;
    return true;
}

bool TranslateBitmapBits(HTRANSFORM hTransform, const void* pSrcBits, uint32_t nSrcFormat, uint32_t nWidth,
    uint32_t nHeight, uint32_t uStrideSrc, void* pDstBits, uint32_t nDstFormat, uint32_t uStrideDst,
    PBMCALLBACKFN pfnCallback, void* pCallbackData)
{
    SBitmapFormat srcFormat;
    SBitmapFormat dstFormat;
    if (hTransform == nullptr || pSrcBits == nullptr || pDstBits == nullptr || !GetBitmapFormat(nSrcFormat, srcFormat)
        || !GetBitmapFormat(nDstFormat, dstFormat))
        return false;
    // CMYK transforms have no hFast8, and no bitmap format has four channels.
    if (hTransform->nInChannels == 4)
        return false;
    // An empty bitmap succeeds without touching either buffer. This also keeps nHeight - 1 below
    // from wrapping.
    if (nWidth == 0 || nHeight == 0)
        return true;

    // Example: width 1000 in BM_16b_RGB needs 6000 bytes per row, so each stride must be at least
    // 6000.
    const uint64_t nSrcRowBytes = uint64_t(nWidth) * srcFormat.nChannels * srcFormat.nBytesPerValue;
    const uint64_t nDstRowBytes = uint64_t(nWidth) * dstFormat.nChannels * dstFormat.nBytesPerValue;
    if (nSrcRowBytes > uStrideSrc || nDstRowBytes > uStrideDst)
        return false;

    const uint8_t* pSrc = static_cast<const uint8_t*>(pSrcBits);
    uint8_t* pDst = static_cast<uint8_t*>(pDstBits);

    // Rows are read whole before they are written, so one buffer with one layout can be both sides; any other
    // overlap of the two bitmaps would overwrite source rows not yet read.
    const uintptr_t uSrcBegin = reinterpret_cast<uintptr_t>(pSrc);
    const uintptr_t uDstBegin = reinterpret_cast<uintptr_t>(pDst);
    // The end is the start of the last row plus its bytes, so padding after the last row is not
    // counted as overlap.
    const uintptr_t uSrcEnd = uSrcBegin + uint64_t(nHeight - 1) * uStrideSrc + nSrcRowBytes;
    const uintptr_t uDstEnd = uDstBegin + uint64_t(nHeight - 1) * uStrideDst + nDstRowBytes;
    const bool bOverlap = uSrcBegin < uDstEnd && uDstBegin < uSrcEnd;
    if (bOverlap && !(pSrc == pDst && nSrcFormat == nDstFormat && uStrideSrc == uStrideDst))
        return false;

    // A BM_GRAY source with an RGB transform fails this test and goes through staging.
    const bool bFast8 = srcFormat.nBytesPerValue == 1 && dstFormat.nBytesPerValue == 1
        && srcFormat.nChannels == hTransform->nInChannels && dstFormat.nChannels == hTransform->nOutChannels;

    std::vector<uint16_t> inStage;
    std::vector<uint16_t> outStage;
    if (!bFast8) {
        try {
            inStage.resize(size_t(nWidth) * hTransform->nInChannels);
            outStage.resize(size_t(nWidth) * hTransform->nOutChannels);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // The callback runs before each chunk except the first. Height 100 gives chunks at 0, 32, 64
    // and 96, so the callback sees y = 32, 64 and 96. A return of 0 stops with false, and the rows
    // already done stay written.
    for (uint32_t y = 0; y < nHeight;) {
        if (y > 0 && pfnCallback != nullptr && pfnCallback(nHeight, y, pCallbackData) == 0)
            return false;
        const uint32_t nRows = std::min(kChunkRows, nHeight - y);
        if (bFast8) {
            cmsDoTransformLineStride(hTransform->hFast8, pSrc + size_t(y) * uStrideSrc, pDst + size_t(y) * uStrideDst,
                nWidth, nRows, uStrideSrc, uStrideDst, 0, 0);
        } else {
            // Staging holds one row, so each row is unpacked, transformed and packed before the
            // next one is read.
            for (uint32_t r = y; r < y + nRows; ++r) {
                UnpackRow(pSrc + size_t(r) * uStrideSrc, srcFormat, nWidth, inStage.data(), hTransform->nInChannels);
                cmsDoTransform(hTransform->hPrecise, inStage.data(), outStage.data(), nWidth);
                PackRow(outStage.data(), hTransform->nOutChannels, nWidth, pDst + size_t(r) * uStrideDst, dstFormat);
            }
        }
        y += nRows;
    }
    return true;
}

HTRANSFORM CreateCmykToSRGBTransform(const void* pData, uint32_t nSize)
{
    HPROFILE hCmyk = OpenColorProfileFromMemory(pData, nSize);
    if (hCmyk == nullptr)
        return nullptr;
    SColorTransform* pTransform = nullptr;
    // A profile that is not CMYK yields nullptr.
    if (cmsGetColorSpace(hCmyk->hProfile) == cmsSigCmykData) {
        cmsHPROFILE hSRGB = cmsCreate_sRGBProfile();
        pTransform = hSRGB != nullptr ? new (std::nothrow) SColorTransform : nullptr;
        if (pTransform != nullptr) {
            pTransform->nInChannels = 4;
            pTransform->nOutChannels = 3;
            // Perceptual intent with high-resolution tables. hFast8 stays null, which
            // TranslateBitmapBits refuses through nInChannels == 4.
            pTransform->hPrecise = cmsCreateTransform(hCmyk->hProfile, TYPE_CMYK_16, hSRGB, TYPE_RGB_16,
                INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE | cmsFLAGS_HIGHRESPRECALC);
            if (pTransform->hPrecise == nullptr) {
                delete pTransform;
                pTransform = nullptr;
            }
        }
        if (hSRGB != nullptr)
            cmsCloseProfile(hSRGB);
    }
    // Both profiles are closed here; the caller receives only the transform.
    CloseColorProfile(hCmyk);
    return pTransform;
}

bool TranslateCmykRow(HTRANSFORM hTransform, const uint16_t* pCmyk, uint32_t nWidth, uint16_t* pRgb)
{
    // pCmyk holds four 16-bit values per pixel and pRgb receives three, each for nWidth pixels.
    if (hTransform == nullptr || hTransform->nInChannels != 4 || pCmyk == nullptr || pRgb == nullptr)
        return false;
    cmsDoTransform(hTransform->hPrecise, pCmyk, pRgb, nWidth);
    return true;
}

void SetDisplayProfilePath(const std::filesystem::path& path)
{
    std::lock_guard lock(GetDisplayProfileMutex());
    GetDisplayProfileStore() = path;
}

std::filesystem::path GetDisplayProfilePath()
{
    std::lock_guard lock(GetDisplayProfileMutex());
    // Returns a copy, so no caller keeps a reference into the shared value once the lock is
    // released.
    return GetDisplayProfileStore();
}

std::vector<uint8_t> CreateRGBProfileData(const SRGBColorSpace& space, const char* pszDescription)
{
    std::vector<uint8_t> data;
    const cmsCIExyY white = { space.xWhite, space.yWhite, 1.0 };
    const cmsCIExyYTRIPLE primaries
        = { { space.xRed, space.yRed, 1.0 }, { space.xGreen, space.yGreen, 1.0 }, { space.xBlue, space.yBlue, 1.0 } };
    // A positive fGamma gives a pure power curve, and zero or below picks the sRGB curve. One
    // curve serves all three channels and is freed once the profile exists.
    cmsToneCurve* pCurve = space.fGamma > 0 ? cmsBuildGamma(nullptr, space.fGamma) : BuildSRGBToneCurve();
    if (pCurve == nullptr)
        return data;
    cmsToneCurve* curves[3] = { pCurve, pCurve, pCurve };
    cmsHPROFILE hProfile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(pCurve);
    if (hProfile == nullptr)
        return data;

    // The first save, with a null buffer, only asks for the size. The second fills the buffer, and
    // any mismatch leaves the vector empty, which the caller sees as failure.
    cmsUInt32Number nBytes = 0;
    if (WriteTextTag(hProfile, cmsSigProfileDescriptionTag, pszDescription != nullptr ? pszDescription : "")
        && WriteTextTag(hProfile, cmsSigCopyrightTag, "No copyright, use freely")
        && cmsSaveProfileToMem(hProfile, nullptr, &nBytes) && nBytes >= 128) {
        try {
            data.resize(nBytes);
            if (!cmsSaveProfileToMem(hProfile, data.data(), &nBytes) || nBytes != data.size())
                data.clear();
        } catch (const std::bad_alloc&) {
            data.clear();
        }
    }
    cmsCloseProfile(hProfile);

    if (!data.empty()) {
        // The header's creation date would otherwise be the time of this call; a fixed date keeps the bytes the
        // same from run to run (2000-01-01 00:00:00, six big-endian 16-bit fields at offset 24).
        static const uint8_t kDate[12] = { 0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 };
        std::memcpy(data.data() + 24, kDate, sizeof(kDate));
    }
    return data;
}
