// Writing the kept EXIF block: a normalised little-endian block rebuilt from
// the parsed fields, and the in-place patch of its resolution values.
#include "image/core/SafeConvert.h"
#include "image/formats/CExifData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace {

constexpr char kSoftware[] = "Velantrix RAZ Uzuzoru 2";
static_assert(sizeof kSoftware == 24);

// EXIF format codes and item sizes.
constexpr uint16_t kByte = 1;
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

uint32_t FormatSize(uint16_t nFormat)
{
    switch (nFormat) {
    case kShort:
        return 2;
    case kLong:
        return 4;
    case kRational:
        return 8;
    default:
        return 1;
    }
}

// Offsets inside the block count from the TIFF header at block position 6.
constexpr uint32_t kTiffStart = 6;

uint32_t ToRationalPart(double v)
{
    return static_cast<uint32_t>(TruncToInt32(v));
}

// Denominator of an exposure time below 1 s. The reciprocal of a float time
// sits just below the integer the camera wrote (1/250 s is held as
// 0.0040000002, whose reciprocal is 249.99998), so plain truncation would
// write 1/249. A relative nudge far above float rounding and far below any
// real fraction keeps the truncation of genuine fractions (0.3 s gives 1/3).
uint32_t ExposureDenominator(float t)
{
    return ToRationalPart(1.0 / static_cast<double>(t) * (1.0 + 1e-5));
}

// A growing byte buffer written little-endian at a current position; writes
// past the end extend it. Growth failures throw std::bad_alloc.
class CBlockFile {
public:
    CBlockFile() { m_bytes.reserve(1024); }

    uint32_t GetPosition() const { return m_nPos; }
    void Write(const void* pData, uint32_t nCount)
    {
        if (m_nPos + nCount > m_bytes.size())
            m_bytes.resize(m_nPos + nCount);
        if (nCount != 0)
            std::memcpy(m_bytes.data() + m_nPos, pData, nCount);
        m_nPos += nCount;
    }
    void Write16(uint16_t v)
    {
        const uint8_t b[2] = { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8) };
        Write(b, 2);
    }
    void Write32(uint32_t v)
    {
        const uint8_t b[4] = { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24) };
        Write(b, 4);
    }
    void WriteRational(uint32_t nNum, uint32_t nDen)
    {
        Write32(nNum);
        Write32(nDen);
    }
    // Fills in a 32-bit value at an earlier position, keeping the current one.
    void Patch32(uint32_t nAt, uint32_t v)
    {
        const uint32_t nPos = m_nPos;
        m_nPos = nAt;
        Write32(v);
        m_nPos = nPos;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_nPos = 0;
};

// Writes one 12-byte directory entry: tag, format, count and the 4-byte
// value field, which holds values of at most 4 bytes (left-aligned, zero
// padded) and otherwise zeros for the offset filled in later. Returns the
// position of the value field.
uint32_t WriteIfdEntry(CBlockFile& file, uint16_t nTag, uint16_t nFormat, uint32_t nCount, const void* pValue)
{
    file.Write16(nTag);
    file.Write16(nFormat);
    file.Write32(nCount);
    const uint32_t nPos = file.GetPosition();
    const uint64_t nBytes = uint64_t(nCount) * FormatSize(nFormat);
    uint8_t field[4] = {};
    if (nBytes <= 4 && pValue != nullptr)
        std::memcpy(field, pValue, static_cast<size_t>(nBytes));
    file.Write(field, 4);
    return nPos;
}

uint32_t WriteShortEntry(CBlockFile& file, uint16_t nTag, int32_t nValue)
{
    const uint16_t v = static_cast<uint16_t>(nValue);
    const uint8_t b[2] = { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8) };
    return WriteIfdEntry(file, nTag, kShort, 1, b);
}

// An entry whose value lives in the value area: its value field, filled in
// with the value's offset once the value area is written.
struct SPendingValue {
    uint32_t nField = 0;
};

void WriteLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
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

    const uint32_t nXRes = ToRationalPart(info.fXResolution);
    const uint32_t nYRes = ToRationalPart(info.fYResolution);
    const float t = info.fExposureTime;
    uint32_t nExposureNum = 0, nExposureDen = 0;
    if (t >= 1.0f) {
        nExposureNum = ToRationalPart(t);
        nExposureDen = 1;
    } else {
        nExposureNum = 1;
        nExposureDen = ExposureDenominator(t);
    }
    const uint32_t nFNumber = ToRationalPart(info.fFNumber * 10.0f);
    const uint32_t nFocal = ToRationalPart(info.fFocalLength);

    std::unique_ptr<uint8_t[]> pNewBlock;
    uint64_t nNewSize = 0;
    int32_t nXResPos = 0, nYResPos = 0, nUnitPos = 0;
    try {
        CBlockFile file;
        file.Write("Exif\0\0", 6);
        file.Write("II", 2);
        file.Write16(42);
        file.Write32(8);

        // IFD0.
        file.Write16(static_cast<uint16_t>(7 + bCopyright + bArtist + bGps));
        SPendingValue xRes { WriteIfdEntry(file, 282, kRational, 1, nullptr) };
        SPendingValue yRes { WriteIfdEntry(file, 283, kRational, 1, nullptr) };
        nUnitPos = static_cast<int32_t>(WriteShortEntry(file, 296, info.nResolutionUnit));
        SPendingValue make { WriteIfdEntry(file, 271, kAscii, nMakeCount, nullptr) };
        SPendingValue model { WriteIfdEntry(file, 272, kAscii, nModelCount, nullptr) };
        SPendingValue software { WriteIfdEntry(file, 305, kAscii, sizeof kSoftware, nullptr) };
        SPendingValue copyright, artist, gpsLink;
        if (bCopyright)
            copyright.nField = WriteIfdEntry(file, 33432, kAscii, nCopyrightCount, nullptr);
        if (bArtist)
            artist.nField = WriteIfdEntry(file, 315, kAscii, nArtistCount, nullptr);
        if (bGps)
            gpsLink.nField = WriteIfdEntry(file, 34853, kLong, 1, nullptr);
        SPendingValue exifLink { WriteIfdEntry(file, 34665, kLong, 1, nullptr) };
        file.Write32(0);

        // EXIF directory.
        const uint32_t nExifDir = file.GetPosition();
        file.Write16(static_cast<uint16_t>(
            1 + (t != 0) + (info.nISO != 0) + (info.fFNumber != 0) + (info.fFocalLength != 0) + (info.bFlash != 0)));
        SPendingValue date { WriteIfdEntry(file, 36867, kAscii, 20, nullptr) };
        SPendingValue exposure, fnumber, focal;
        if (t != 0)
            exposure.nField = WriteIfdEntry(file, 33434, kRational, 1, nullptr);
        if (info.nISO != 0)
            WriteShortEntry(file, 34855, info.nISO);
        if (info.fFNumber != 0)
            fnumber.nField = WriteIfdEntry(file, 33437, kRational, 1, nullptr);
        if (info.fFocalLength != 0)
            focal.nField = WriteIfdEntry(file, 37386, kRational, 1, nullptr);
        if (info.bFlash != 0)
            WriteShortEntry(file, 37385, info.bFlash);
        file.Write32(0);

        // GPS directory.
        uint32_t nGpsDir = 0;
        SPendingValue latitude, longitude, altitude;
        if (bGps) {
            nGpsDir = file.GetPosition();
            file.Write16(7);
            // A position read without a version gets the version of the
            // tags written.
            static const uint8_t kGpsVersion[4] = { 2, 2, 0, 0 };
            const bool bVersion = std::any_of(m_gpsVersion, m_gpsVersion + 4, [](uint8_t b) { return b != 0; });
            WriteIfdEntry(file, 0, kByte, 4, bVersion ? m_gpsVersion : kGpsVersion);
            latitude.nField = WriteIfdEntry(file, 2, kRational, 3, nullptr);
            WriteIfdEntry(file, 1, kAscii, 2, m_gpsLatitudeRef);
            longitude.nField = WriteIfdEntry(file, 4, kRational, 3, nullptr);
            WriteIfdEntry(file, 3, kAscii, 2, m_gpsLongitudeRef);
            altitude.nField = WriteIfdEntry(file, 6, kRational, 1, nullptr);
            WriteIfdEntry(file, 5, kByte, 1, &m_gpsAltitudeRef);
            file.Write32(0);
        }

        // The value area; each value's offset goes into its entry.
        auto place = [&](const SPendingValue& entry) { file.Patch32(entry.nField, file.GetPosition() - kTiffStart); };
        if (t != 0) {
            place(exposure);
            file.WriteRational(nExposureNum, nExposureDen);
        }
        if (info.fFNumber != 0) {
            place(fnumber);
            file.WriteRational(nFNumber, 10);
        }
        if (info.fFocalLength != 0) {
            place(focal);
            file.WriteRational(nFocal, 1);
        }
        place(software);
        file.Write(kSoftware, sizeof kSoftware);
        if (bCopyright) {
            place(copyright);
            file.Write(info.szCopyright, nCopyrightCount);
        }
        if (bArtist) {
            place(artist);
            file.Write(info.szArtist, nArtistCount);
        }
        place(make);
        file.Write(info.szMake, nMakeCount);
        place(model);
        file.Write(info.szModel, nModelCount);
        place(date);
        file.Write(info.szDateTimeOriginal, 20);
        place(xRes);
        nXResPos = static_cast<int32_t>(file.GetPosition());
        file.WriteRational(nXRes, 1);
        place(yRes);
        nYResPos = static_cast<int32_t>(file.GetPosition());
        file.WriteRational(nYRes, 1);
        if (bGps) {
            place(latitude);
            for (uint32_t v : m_gpsLatitude)
                file.Write32(v);
            place(longitude);
            for (uint32_t v : m_gpsLongitude)
                file.Write32(v);
            place(altitude);
            file.WriteRational(m_gpsAltitude[0], m_gpsAltitude[1]);
            file.Patch32(gpsLink.nField, nGpsDir - kTiffStart);
        }
        file.Patch32(exifLink.nField, nExifDir - kTiffStart);

        nNewSize = file.Bytes().size();
        pNewBlock.reset(new uint8_t[nNewSize]);
        std::memcpy(pNewBlock.get(), file.Bytes().data(), nNewSize);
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
    const uint32_t nRes = ToRationalPart(info.fXResolution);
    uint8_t* p = m_pBlock.get();
    WriteLE32(p + info.nXResOffset, nRes);
    WriteLE32(p + info.nXResOffset + 4, 1);
    WriteLE32(p + info.nYResOffset, nRes);
    WriteLE32(p + info.nYResOffset + 4, 1);
    const uint16_t nUnit = static_cast<uint16_t>(info.nResolutionUnit);
    p[info.nResUnitOffset] = static_cast<uint8_t>(nUnit);
    p[info.nResUnitOffset + 1] = static_cast<uint8_t>(nUnit >> 8);
    return true;
}
