// Writing the kept EXIF block: a normalised little-endian block rebuilt from
// the parsed fields, and the in-place patch of its resolution values.
#include "image/formats/CExifData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace {

constexpr char kSoftware[] = "Velantrix RAZ Uzuzoru 2";
static_assert(sizeof kSoftware == 24);

// EXIF format codes.
constexpr uint16_t kByte = 1;
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;
constexpr uint16_t kUndefined = 7;

// Offsets inside the block count from the TIFF header at block position 6.
constexpr uint32_t kTiffStart = 6;

// The version of the EXIF layout this block follows, FlashPix's likewise.
constexpr uint8_t kExifVersion[4] = { '0', '2', '3', '0' };
constexpr uint8_t kFlashpixVersion[4] = { '0', '1', '0', '0' };
// Y, Cb, Cr: the components of the JPEG frames this block travels with.
constexpr uint8_t kComponents[4] = { 1, 2, 3, 0 };
// Written when the record holds a position but no version.
constexpr uint8_t kGpsVersion[4] = { 2, 2, 0, 0 };
// The colour space is given by the embedded profile, not by this block.
constexpr uint16_t kColorSpaceUncalibrated = 0xFFFF;

struct SRational {
    uint32_t nNum = 0;
    uint32_t nDen = 1;
    bool operator==(const SRational&) const = default;
};

// v as a fraction with a power-of-ten denominator of at least nMinDen: the
// smallest one that holds v to the precision of a float, so that 35.7 mm
// is written as 357/10, not cut to 35/1. Values that are not positive and
// finite give 0.
SRational DecimalRational(double v, uint32_t nMinDen)
{
    if (!(v > 0.0) || !std::isfinite(v))
        return { 0, nMinDen };
    SRational best { UINT32_MAX, 1 };
    for (uint32_t nDen = nMinDen; nDen <= 1000000; nDen *= 10) {
        const double fNum = std::round(v * nDen);
        if (fNum > double(UINT32_MAX))
            break;
        best = { static_cast<uint32_t>(fNum), nDen };
        if (std::fabs(fNum / nDen - v) <= v * 1e-6)
            break;
    }
    return best;
}

// An exposure time: 1/N when the time is the reciprocal of a whole number
// (a float 1/250 s reads 0.0040000002, whose reciprocal is 249.99998: the
// nearest whole number is taken when it matches to float precision), else
// a decimal fraction (0.3 s gives 3/10, 2.5 s 25/10).
SRational ExposureRational(float t)
{
    const double v = t;
    if (v > 0.0 && v < 1.0) {
        const double fDen = std::round(1.0 / v);
        if (fDen <= double(UINT32_MAX) && std::fabs(1.0 / fDen - v) <= v * 1e-5)
            return { 1, static_cast<uint32_t>(fDen) };
    }
    return DecimalRational(v, 1);
}

void PutLE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void WriteLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t GetLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One directory entry before layout: its value bytes (little-endian), and
// where to report the position of its value or of its value field.
struct SEntry {
    uint16_t nTag = 0;
    uint16_t nFormat = 0;
    uint32_t nCount = 0;
    std::vector<uint8_t> value;
    int32_t* pValuePos = nullptr;
    // For the links to the EXIF and GPS directories: the directory whose
    // TIFF offset goes into the field.
    int32_t nLinkTo = -1;
};

SEntry Bytes(uint16_t nTag, uint16_t nFormat, uint32_t nCount, const void* pData, size_t nBytes)
{
    const auto* p = static_cast<const uint8_t*>(pData);
    return { nTag, nFormat, nCount, std::vector<uint8_t>(p, p + nBytes) };
}

SEntry Short(uint16_t nTag, int32_t nValue)
{
    uint8_t b[2];
    PutLE16(b, static_cast<uint16_t>(nValue));
    return Bytes(nTag, kShort, 1, b, 2);
}

SEntry Long(uint16_t nTag, uint32_t nValue)
{
    uint8_t b[4];
    WriteLE32(b, nValue);
    return Bytes(nTag, kLong, 1, b, 4);
}

SEntry Rationals(uint16_t nTag, const uint32_t* pParts, uint32_t nCount)
{
    std::vector<uint8_t> bytes(8 * nCount);
    for (uint32_t i = 0; i < 2 * nCount; ++i)
        WriteLE32(bytes.data() + 4 * i, pParts[i]);
    return { nTag, kRational, nCount, std::move(bytes) };
}

SEntry Rational(uint16_t nTag, SRational r)
{
    const uint32_t parts[2] = { r.nNum, r.nDen };
    return Rationals(nTag, parts, 1);
}

SEntry Text(uint16_t nTag, const char* pszText, uint32_t nCount)
{
    return Bytes(nTag, kAscii, nCount, pszText, nCount);
}

uint32_t DirectorySize(const std::vector<SEntry>& dir)
{
    return 2 + 12 * static_cast<uint32_t>(dir.size()) + 4;
}

} // namespace

uint32_t CExifData::GetExifTextLength(char* pszText, size_t nCapacity)
{
    const size_t nLength = strnlen(pszText, nCapacity - 1);
    pszText[nLength] = 0;
    const uint32_t n = static_cast<uint32_t>(nLength) + 1;
    if (n >= 5)
        return n;
    std::memset(pszText + nLength, 0, 5 - nLength);
    return 5;
}

bool CExifData::HasShootingDate(const SExifInfo& info)
{
    return strnlen(info.szDateTimeOriginal, sizeof info.szDateTimeOriginal) == sizeof info.szDateTimeOriginal - 1;
}

bool CExifData::HasGpsData() const
{
    // Phones and compact cameras often write no GPSVersionID: latitude and
    // longitude make the position.
    return m_gpsLatitude[1] != 0 && m_gpsLongitude[1] != 0;
}

bool CExifData::WriteExifBlock()
{
    SExifInfo& info = *m_pInfo;
    const bool bCopyright = info.szCopyright[0] != 0;
    const bool bArtist = info.szArtist[0] != 0;
    const bool bGps = HasGpsData();
    const uint32_t nMakeCount = GetExifTextLength(info.szMake, sizeof info.szMake);
    const uint32_t nModelCount = GetExifTextLength(info.szModel, sizeof info.szModel);
    const uint32_t nCopyrightCount = bCopyright ? GetExifTextLength(info.szCopyright, sizeof info.szCopyright) : 0;
    const uint32_t nArtistCount = bArtist ? GetExifTextLength(info.szArtist, sizeof info.szArtist) : 0;
    const float t = info.fExposureTime;

    std::unique_ptr<uint8_t[]> pNewBlock;
    uint64_t nNewSize = 0;
    int32_t nXResPos = 0, nYResPos = 0, nUnitPos = 0;
    try {
        // The three directories, each in ascending tag order as TIFF asks.
        enum { kIfd0, kExif, kGps };
        std::vector<SEntry> dirs[3];
        std::vector<SEntry>& ifd0 = dirs[kIfd0];
        ifd0.push_back(Text(271, info.szMake, nMakeCount));
        ifd0.push_back(Text(272, info.szModel, nModelCount));
        ifd0.push_back(Rational(282, DecimalRational(info.fXResolution, 1)));
        ifd0.back().pValuePos = &nXResPos;
        ifd0.push_back(Rational(283, DecimalRational(info.fYResolution, 1)));
        ifd0.back().pValuePos = &nYResPos;
        ifd0.push_back(Short(296, info.nResolutionUnit));
        ifd0.back().pValuePos = &nUnitPos;
        ifd0.push_back(Text(305, kSoftware, sizeof kSoftware));
        if (bArtist)
            ifd0.push_back(Text(315, info.szArtist, nArtistCount));
        ifd0.push_back(Short(531, 1)); // YCbCrPositioning: centred
        if (bCopyright)
            ifd0.push_back(Text(33432, info.szCopyright, nCopyrightCount));
        ifd0.push_back(Long(34665, 0));
        ifd0.back().nLinkTo = kExif;
        if (bGps) {
            ifd0.push_back(Long(34853, 0));
            ifd0.back().nLinkTo = kGps;
        }

        std::vector<SEntry>& exif = dirs[kExif];
        if (t != 0)
            exif.push_back(Rational(33434, ExposureRational(t)));
        if (info.fFNumber != 0)
            exif.push_back(Rational(33437, DecimalRational(info.fFNumber, 10)));
        if (info.nISO != 0)
            exif.push_back(Short(34855, info.nISO));
        exif.push_back(Bytes(36864, kUndefined, 4, kExifVersion, 4));
        if (HasShootingDate(info))
            exif.push_back(Text(36867, info.szDateTimeOriginal, sizeof info.szDateTimeOriginal));
        exif.push_back(Bytes(37121, kUndefined, 4, kComponents, 4));
        if (info.bFlash != 0)
            exif.push_back(Short(37385, info.bFlash));
        if (info.fFocalLength != 0)
            exif.push_back(Rational(37386, DecimalRational(info.fFocalLength, 1)));
        exif.push_back(Bytes(40960, kUndefined, 4, kFlashpixVersion, 4));
        exif.push_back(Short(40961, kColorSpaceUncalibrated));
        // The frame size; the JPEG saver writes the saved image's own.
        exif.push_back(Long(40962, static_cast<uint32_t>(std::max(info.nWidth, 0))));
        exif.push_back(Long(40963, static_cast<uint32_t>(std::max(info.nHeight, 0))));

        if (bGps) {
            std::vector<SEntry>& gps = dirs[kGps];
            const bool bVersion = std::any_of(m_gpsVersion, m_gpsVersion + 4, [](uint8_t b) { return b != 0; });
            gps.push_back(Bytes(0, kByte, 4, bVersion ? m_gpsVersion : kGpsVersion, 4));
            gps.push_back(Text(1, m_gpsLatitudeRef, 2));
            gps.push_back(Rationals(2, m_gpsLatitude, 3));
            gps.push_back(Text(3, m_gpsLongitudeRef, 2));
            gps.push_back(Rationals(4, m_gpsLongitude, 3));
            // An altitude of 0/0 is none.
            if (m_gpsAltitude[1] != 0) {
                gps.push_back(Bytes(5, kByte, 1, &m_gpsAltitudeRef, 1));
                gps.push_back(Rationals(6, m_gpsAltitude, 1));
            }
        }
        for (auto& dir : dirs)
            std::stable_sort(dir.begin(), dir.end(), [](const SEntry& a, const SEntry& b) { return a.nTag < b.nTag; });

        // Layout: header, IFD0, the EXIF directory, the GPS directory, then
        // the values of more than 4 bytes, each on an even offset.
        uint32_t dirPos[3];
        uint32_t nPos = 14;
        for (int d = 0; d < 3; ++d) {
            dirPos[d] = nPos;
            if (d == kIfd0 || !dirs[d].empty())
                nPos += DirectorySize(dirs[d]);
        }
        std::vector<uint8_t> block(nPos);
        std::memcpy(block.data(), "Exif\0\0II", 8);
        PutLE16(block.data() + 8, 42);
        WriteLE32(block.data() + 10, 8);
        for (int d = 0; d < 3; ++d) {
            if (d != kIfd0 && dirs[d].empty())
                continue;
            uint8_t* p = block.data() + dirPos[d];
            PutLE16(p, static_cast<uint16_t>(dirs[d].size()));
            for (size_t i = 0; i < dirs[d].size(); ++i) {
                SEntry& e = dirs[d][i];
                const uint32_t nEntry = dirPos[d] + 2 + 12 * static_cast<uint32_t>(i);
                const uint32_t nField = nEntry + 8;
                PutLE16(block.data() + nEntry, e.nTag);
                PutLE16(block.data() + nEntry + 2, e.nFormat);
                WriteLE32(block.data() + nEntry + 4, e.nCount);
                if (e.nLinkTo >= 0)
                    WriteLE32(e.value.data(), dirPos[e.nLinkTo] - kTiffStart);
                if (e.value.size() <= 4) {
                    std::memcpy(block.data() + nField, e.value.data(), e.value.size());
                    if (e.pValuePos != nullptr)
                        *e.pValuePos = static_cast<int32_t>(nField);
                    continue;
                }
                if ((block.size() - kTiffStart) % 2 != 0)
                    block.push_back(0);
                const uint32_t nValue = static_cast<uint32_t>(block.size());
                WriteLE32(block.data() + nField, nValue - kTiffStart);
                block.insert(block.end(), e.value.begin(), e.value.end());
                if (e.pValuePos != nullptr)
                    *e.pValuePos = static_cast<int32_t>(nValue);
            }
            // The next-directory link stays 0.
        }

        nNewSize = block.size();
        pNewBlock.reset(new uint8_t[nNewSize]);
        std::memcpy(pNewBlock.get(), block.data(), nNewSize);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // A thumbnail found by parsing the old block would dangle once the block
    // is freed; the rebuilt block carries none.
    if (info.pThumbnail != nullptr && m_pBlock) {
        const std::less_equal<const uint8_t*> le;
        const uint8_t* pOld = m_pBlock.get();
        if (le(pOld, info.pThumbnail) && le(info.pThumbnail, pOld + m_nBlockSize)) {
            info.pThumbnail = nullptr;
            info.nThumbnailSize = 0;
        }
    }
    m_pBlock = std::move(pNewBlock);
    m_nBlockSize = nNewSize;
    info.nXResOffset = nXResPos;
    info.nYResOffset = nYResPos;
    info.nResUnitOffset = nUnitPos;
    return true;
}

bool CExifData::SetBlockPixelDimensions(uint8_t* pBlock, uint64_t nSize, uint32_t nWidth, uint32_t nHeight)
{
    // Only little-endian blocks of the form WriteExifBlock writes.
    if (pBlock == nullptr || nSize < 14 || std::memcmp(pBlock, "Exif\0\0II", 8) != 0)
        return false;
    const uint8_t* pTiff = pBlock + kTiffStart;
    const uint64_t nTiffSize = nSize - kTiffStart;
    // The entries of the directory at TIFF offset nDir, or none when it does
    // not fit.
    auto entries = [&](uint64_t nDir, uint32_t& nCount) -> const uint8_t* {
        nCount = 0;
        if (nDir + 2 > nTiffSize)
            return nullptr;
        nCount = GetLE16(pTiff + nDir);
        if (nDir + 2 + 12ull * nCount > nTiffSize)
            return nullptr;
        return pTiff + nDir + 2;
    };
    uint32_t nCount = 0;
    const uint8_t* pIfd0 = entries(GetLE32(pTiff + 4), nCount);
    uint64_t nExifDir = 0;
    for (uint32_t i = 0; pIfd0 != nullptr && i < nCount; ++i)
        if (GetLE16(pIfd0 + 12 * i) == 34665 && GetLE16(pIfd0 + 12 * i + 2) == kLong)
            nExifDir = GetLE32(pIfd0 + 12 * i + 8);
    const uint8_t* pExif = nExifDir != 0 ? entries(nExifDir, nCount) : nullptr;
    int nSet = 0;
    for (uint32_t i = 0; pExif != nullptr && i < nCount; ++i) {
        uint8_t* pEntry = pBlock + (pExif - pBlock) + 12 * i;
        const uint16_t nTag = GetLE16(pEntry);
        if ((nTag != 40962 && nTag != 40963) || GetLE32(pEntry + 4) != 1)
            continue;
        const uint32_t v = nTag == 40962 ? nWidth : nHeight;
        if (GetLE16(pEntry + 2) == kLong) {
            WriteLE32(pEntry + 8, v);
            ++nSet;
        } else if (GetLE16(pEntry + 2) == kShort && v <= 0xFFFF) {
            PutLE16(pEntry + 8, static_cast<uint16_t>(v));
            ++nSet;
        }
    }
    return nSet == 2;
}

bool CExifData::PatchResolution()
{
    const SExifInfo& info = *m_pInfo;
    if (!m_pBlock || info.nXResOffset <= 0 || info.nYResOffset <= 0 || info.nResUnitOffset <= 0)
        return false;
    // Positions recorded for another block (or a hostile one) must not write
    // outside this block.
    if (uint64_t(info.nXResOffset) + 8 > m_nBlockSize || uint64_t(info.nYResOffset) + 8 > m_nBlockSize
        || uint64_t(info.nResUnitOffset) + 2 > m_nBlockSize)
        return false;
    const SRational res = DecimalRational(info.fXResolution, 1);
    uint8_t* p = m_pBlock.get();
    WriteLE32(p + info.nXResOffset, res.nNum);
    WriteLE32(p + info.nXResOffset + 4, res.nDen);
    WriteLE32(p + info.nYResOffset, res.nNum);
    WriteLE32(p + info.nYResOffset + 4, res.nDen);
    const uint16_t nUnit = static_cast<uint16_t>(info.nResolutionUnit);
    p[info.nResUnitOffset] = static_cast<uint8_t>(nUnit);
    p[info.nResUnitOffset + 1] = static_cast<uint8_t>(nUnit >> 8);
    return true;
}
