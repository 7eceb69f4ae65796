/*
 * Reads the markers of a JPEG stream, from a file or a memory block, up to its first scan, keeping
 * frame, EXIF and comment sections, and parses an EXIF block into a tree of CExifEntry nodes and
 * the fields of SExifInfo. ReadSections pulls bytes through CExifStream, whose window serves
 * ReadByte and whose ReadMore the file and memory streams supply; an APP1 section starting with
 * Exif goes to ParseExif. ParseExif sets the byte order that Get16 and Get32 use, then walks IFD0
 * through ParseIfd, which descends into sub-directories and hands the GPS directory and a Canon
 * maker note to their own walkers. All walks share one SParseState, whose visited set keeps each
 * directory from being read twice and whose bounds checks keep every value inside the TIFF data.
 * The thumbnail pointer points into the block passed to ParseExif.
 */
#include "image/formats/CExifData.h"
#include "image/core/SafeConvert.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Byte size of one item of each EXIF format code (index 0 is no format).
constexpr uint32_t kFormatSize[13] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8 };

// Directories nest two levels deep in real files (IFD0, EXIF, interoperability);
// deeper links are refused so that hostile chains cannot exhaust the stack.
constexpr int32_t kMaxIfdDepth = 8;

// Longest text CopyUserComment copies, so each destination it fills needs room for 512 bytes
// including the terminator.
constexpr uint32_t kMaxUserComment = 511;

// Keys of the directories a parse has entered: the TIFF offset, tagged with
// the kind of walk (a GPS directory or maker note read again would give the
// same fields, so each is read once however many entries point at it).
constexpr uint64_t kVisitIfd = 0;
// Directory offsets fit in 32 bits, so tags at bit 40 keep the three kinds apart: a GPS directory
// at offset 100 has the key 2^40 + 100, distinct from an IFD at 100.
constexpr uint64_t kVisitGps = 1ull << 40;
constexpr uint64_t kVisitMakerNote = 2ull << 40;

// A thumbnail offset or length: negative and NaN give 0, anything beyond
// 32 bits is clamped (it then fails the bounds check).
uint64_t TruncateToOffset(double v)
{
    // The negated test is true for NaN as well as for zero and negative values.
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967296.0)
        return 4294967296ull;
    // Example: 5000.7 gives 5000, and 5e9 gives 4294967296.
    return static_cast<uint64_t>(v);
}

// Copies up to nMax characters of a text value of nByteCount bytes, stopping
// at the first zero byte, and terminates the destination.
void CopyText(char* pDest, const uint8_t* pValue, uint64_t nByteCount, uint32_t nMax)
{
    // pDest must hold nMax + 1 bytes; szMake, for example, receives at most 31 characters and a
    // terminator.
    uint32_t n = 0;
    while (n < nMax && n < nByteCount && pValue[n] != 0) {
        pDest[n] = static_cast<char>(pValue[n]);
        ++n;
    }
    pDest[n] = 0;
}

// The JPEG frame-header markers, which carry the picture size; C4, C8 and CC are left out, being
// the Huffman-table, reserved and arithmetic-conditioning markers.
bool IsFrameMarker(int32_t nMarker)
{
    switch (nMarker) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// CExifEntry

CExifEntry::~CExifEntry() = default;

// The entry is held by a unique_ptr until it is in m_children, so every failure path frees it; on
// failure nullptr is returned and the caller goes on without the child.
CExifEntry* CExifEntry::AddChild(int32_t nTag, int32_t nFormat, const uint8_t* pValue, int32_t nByteCount)
{
    // Values of at most 4 bytes come from a 4-byte directory field: all four
    // bytes are taken.
    std::unique_ptr<CExifEntry> pEntry(new (std::nothrow) CExifEntry);
    if (!pEntry)
        return nullptr;
    pEntry->m_nTag = nTag;
    pEntry->m_nFormat = nFormat;
    pEntry->m_nByteCount = nByteCount;
    if (nByteCount > 4) {
        // Larger values get their own copy of nByteCount bytes.
        pEntry->m_pData.reset(new (std::nothrow) uint8_t[nByteCount]);
        if (!pEntry->m_pData)
            return nullptr;
        std::memcpy(pEntry->m_pData.get(), pValue, nByteCount);
    } else {
        std::memcpy(pEntry->m_inline, pValue, 4);
    }
    CExifEntry* pResult = pEntry.get();
    try {
        m_children.push_back(std::move(pEntry));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return pResult;
}

// ---------------------------------------------------------------------------
// Streams

uint32_t CExifStream::Read(uint8_t* pBuffer, uint32_t nCount)
{
    // The window is drained first, then the rest is read through ReadMore straight into the
    // caller's buffer, so bytes arrive in order after earlier ReadByte calls; a short count means
    // the source ended.
    uint32_t nTotal = 0;
    if (static_cast<int64_t>(m_nPos) < m_nLen) {
        nTotal = std::min<uint32_t>(nCount, static_cast<uint32_t>(m_nLen) - m_nPos);
        std::memcpy(pBuffer, m_pWindow + m_nPos, nTotal);
        m_nPos += nTotal;
    }
    while (nTotal < nCount) {
        uint32_t nGot = ReadMore(pBuffer + nTotal, nCount - nTotal);
        if (nGot == 0)
            break;
        nTotal += nGot;
    }
    return nTotal;
}

int32_t CExifStream::ReadByte()
{
    // Refills the whole window when it is used up; m_nPos restarts at 0, and -1 signals the end.
    if (static_cast<int64_t>(m_nPos) >= m_nLen) {
        uint32_t nGot = ReadMore(m_pWindow, kWindowSize);
        m_nPos = 0;
        m_nLen = static_cast<int32_t>(nGot);
        if (nGot == 0)
            return -1;
    }
    return m_pWindow[m_nPos++];
}

CExifFileStream::CExifFileStream(const std::filesystem::path& path)
{
    // Only a regular file is opened: a FIFO or a device of the same name
    // would hold the reader.
    const int fd = OpenRegularFile(path.string());
    if (fd < 0)
        return;
    // On success the FILE owns the descriptor, and fclose in the destructor closes both; on
    // failure the descriptor is closed here.
    m_file = ::fdopen(fd, "rb");
    if (m_file == nullptr)
        ::close(fd);
}

CExifFileStream::~CExifFileStream()
{
    if (m_file)
        std::fclose(m_file);
}

uint32_t CExifFileStream::ReadMore(uint8_t* pBuffer, uint32_t nCount)
{
    // A stream whose open failed reads as empty.
    if (!m_file)
        return 0;
    return static_cast<uint32_t>(std::fread(pBuffer, 1, nCount, m_file));
}

uint32_t CExifMemoryStream::ReadMore(uint8_t* pBuffer, uint32_t nCount)
{
    // At the end n is 0: nothing is copied, and returning 0 reports the end.
    size_t n = std::min<size_t>(nCount, m_nSize - m_nOffset);
    if (n != 0)
        std::memcpy(pBuffer, m_pData + m_nOffset, n);
    m_nOffset += n;
    return static_cast<uint32_t>(n);
}

// ---------------------------------------------------------------------------
// CExifData

CExifData::CExifData()
    : m_pInfo(new SExifInfo {})
{
    // Values kept by a file that has no resolution tags.
    m_pInfo->fXResolution = 72.0f;
    m_pInfo->fYResolution = 72.0f;
    m_pInfo->nResolutionUnit = 2;
}

CExifData::~CExifData()
{
    // The info record is deleted only when this object owns it.
    if (m_bOwnsInfo)
        delete m_pInfo;
}

bool CExifData::ReadFile(const std::filesystem::path& strPath)
{
    CExifFileStream stream(strPath);
    if (stream.IsOpen())
        ReadSections(stream);
    // The result reports whether an EXIF block was parsed; a file that cannot be opened leaves the
    // flag as it stood.
    return m_pInfo->bIsExif;
}

bool CExifData::ReadSections(CExifStream& stream)
{
    try {
        uint8_t signature[2];
        // Only a stream that starts with the start-of-image bytes FF D8 is read.
        if (stream.Read(signature, 2) != 2 || signature[0] != 0xFF || signature[1] != 0xD8)
            return false;

        bool bHaveComment = false;
        for (;;) {
            // m_sections has kMaxSections slots; the checks before and after each section keep the
            // index in range.
            if (m_nSections >= kMaxSections)
                return false;

            int32_t nMarker = 0;
            // Up to six FF fill bytes may come before the marker code, as in FF FF E1; a seventh
            // ends the parse.
            for (int32_t nFill = 0;;) {
                int32_t b = stream.ReadByte();
                if (b < 0)
                    return false;
                if (b != 0xFF) {
                    nMarker = b;
                    break;
                }
                if (++nFill == 7)
                    return false;
            }

            int32_t nHigh = stream.ReadByte();
            int32_t nLow = stream.ReadByte();
            if (nHigh < 0 || nLow < 0)
                return false;
            // The big-endian length counts its own two bytes, so a value under 2 is malformed and
            // 2 means an empty payload.
            int32_t nLength = (nHigh << 8) | nLow;
            if (nLength < 2)
                return false;

            std::unique_ptr<uint8_t[]> pData(new (std::nothrow) uint8_t[nLength]);
            if (!pData)
                return false;
            // The length bytes are kept at the front, so the payload starts at p + 2 and field
            // offsets count from the length field.
            pData[0] = static_cast<uint8_t>(nHigh);
            pData[1] = static_cast<uint8_t>(nLow);
            uint32_t nRest = static_cast<uint32_t>(nLength - 2);
            if (stream.Read(pData.get() + 2, nRest) != nRest)
                return false;

            SJpegSection& section = m_sections[m_nSections];
            section.pData = std::move(pData);
            section.nType = nMarker;
            section.nSize = nLength;
            ++m_nSections;
            uint8_t* p = section.pData.get();

            if (IsFrameMarker(nMarker)) {
                // A frame header shorter than its fixed part carries no size.
                if (nLength >= 8) {
                    // Frame header: p[2] is the sample precision, p[3..4] the height, p[5..6] the
                    // width and p[7] the component count, 3 counting as colour; bytes 0B B8 give a
                    // height of 3000.
                    m_pInfo->nHeight = (p[3] << 8) | p[4];
                    m_pInfo->nWidth = (p[5] << 8) | p[6];
                    m_pInfo->bIsColor = p[7] == 3;
                    m_pInfo->nProcess = nMarker;
                }
            } else if (nMarker == 0xD9) {
                // End of image before any scan means there is no picture data, so the read fails.
                return false;
            } else if (nMarker == 0xDA) {
                // Start of scan: reading stops before the compressed data, with the scan header
                // kept as the last section.
                return true;
            } else if (nMarker == 0xE0) {
                // APP0 segments are dropped, which frees their data and reuses the slot.
                section = SJpegSection {};
                --m_nSections;
            } else if (nMarker == 0xE1) {
                if (nRest >= 4 && std::memcmp(p + 2, "Exif", 4) == 0) {
                    // The block passed starts at "Exif" and is nRest bytes long; a later Exif
                    // segment parses again and overwrites bIsExif.
                    m_pInfo->bIsExif = ParseExif(p + 2, nRest);
                } else {
                    section = SJpegSection {};
                    --m_nSections;
                }
            } else if (nMarker == 0xFE) {
                // Only the first comment segment is copied and kept.
                if (!bHaveComment) {
                    CopyComment(p, static_cast<uint32_t>(nLength));
                    bHaveComment = true;
                } else {
                    section = SJpegSection {};
                    --m_nSections;
                }
            }

            if (m_nSections >= kMaxSections)
                return false;
        }
    } catch (...) {
        // Any exception, such as bad_alloc, ends the read as a failure.
        return false;
    }
}

// Byte order follows ParseExif: "MM" reads big endian and "II" little endian, so bytes 01 02 give
// 0x0102 or 0x0201.
uint16_t CExifData::Get16(const uint8_t* p) const
{
    if (m_bMotorola)
        return static_cast<uint16_t>((p[0] << 8) | p[1]);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t CExifData::Get32(const uint8_t* p) const
{
    if (m_bMotorola)
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

double CExifData::ConvertValue(const uint8_t* pValue, int32_t nFormat) const
{
    switch (nFormat) {
    case 1:
        return pValue[0];
    case 3:
        return Get16(pValue);
    case 4:
        return Get32(pValue);
    case 5:
    case 10: {
        int32_t nNum = static_cast<int32_t>(Get32(pValue));
        int32_t nDen = static_cast<int32_t>(Get32(pValue + 4));
        // Example: 1 over 250 gives 0.004; a zero denominator gives 0 rather than infinity.
        return nDen == 0 ? 0.0 : static_cast<double>(nNum) / nDen;
    }
    case 6:
        return static_cast<int8_t>(pValue[0]);
    case 8:
        return static_cast<int16_t>(Get16(pValue));
    case 9:
        return static_cast<int32_t>(Get32(pValue));
    case 11: {
        float f;
        std::memcpy(&f, pValue, sizeof f);
        return f;
    }
    case 12: {
        double d;
        std::memcpy(&d, pValue, sizeof d);
        return d;
    }
    default:
        // Format 2 (ASCII), 7 (undefined) and unknown codes have no number and give 0.
        return 0.0;
    }
}

bool CExifData::ParseExif(uint8_t* pBlock, size_t nLength)
{
    try {
        SExifInfo& info = *m_pInfo;
        // Cleared so that these values from an earlier parse do not survive into this one.
        info.bFlash = 0;
        info.szComment[0] = 0;
        info.szArtist[0] = 0;
        info.szCopyright[0] = 0;
        m_nMaxPixelDimension = 0;

        // The TIFF header (8 bytes) must be complete; value positions are
        // kept as 32-bit numbers.
        if (nLength < 14 || nLength > INT32_MAX)
            return false;
        // Six bytes, "Exif" and two zeros, come before the TIFF header.
        if (std::memcmp(pBlock, "Exif\0\0", 6) != 0)
            return false;
        if (pBlock[6] == 'I' && pBlock[7] == 'I')
            m_bMotorola = 0;
        else if (pBlock[6] == 'M' && pBlock[7] == 'M')
            m_bMotorola = 1;
        else
            return false;
        // 42 is the TIFF magic number that follows the byte-order mark.
        if (Get16(pBlock + 8) != 42)
            return false;
        uint32_t nFirstIfd = Get32(pBlock + 10);
        if (nFirstIfd < 8 || nFirstIfd > 16)
            return false;

        // TIFF offsets count from pBlock + 6, so state.pTiff is the TIFF header and nTiffLength
        // the bytes after the prefix; IFD0 is walked at offset 8, right after the 8-byte header.
        SParseState state { pBlock, pBlock + 6, nLength - 6, 0, {}, false };
        if (!ParseIfd(m_root, state, 8, 0))
            return false;
        // Cameras put the thumbnail in the second directory (IFD1), which
        // IFD0's next-directory link names; one given in IFD0 is kept.
        if (!state.bThumbnail) {
            // IFD0's link follows its entries: with 10 entries it sits at 8 + 2 + 120 = 130, and
            // the + 4 check keeps the 4-byte link inside the data.
            const uint64_t nLink = 8 + 2 + 12ull * Get16(state.pTiff + 8);
            if (nLink + 4 <= state.nTiffLength)
                FindThumbnail(state, Get32(state.pTiff + nLink));
        }

        // The sensor width is the largest pixel dimension over the focal-plane X resolution,
        // scaled by the unit: units 3, 4 and 5 use the inches per centimetre, millimetre and
        // micrometre, so 4000 pixels at unit 4 and 250 per unit give 4000 × 0.03937 / 250 ≈ 0.63.
        if (info.fFocalPlaneXRes != 0) {
            float fFactor;
            switch (info.nFocalPlaneUnit) {
            case 3:
                fFactor = 0.39370078f;
                break;
            case 4:
                fFactor = 0.03937008f;
                break;
            case 5:
                fFactor = 0.00003937008f;
                break;
            default:
                fFactor = 1.0f;
                break;
            }
            info.fSensorWidth = static_cast<float>(m_nMaxPixelDimension) * fFactor / info.fFocalPlaneXRes;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CExifData::ParseIfd(CExifEntry& parent, SParseState& state, uint64_t nDir, int32_t nDepth)
{
    // A directory deeper than kMaxIfdDepth, or one already walked, ends this walk; the calls at
    // sub-directory tags ignore this result, so the parent carries on.
    if (nDepth > kMaxIfdDepth || !state.visited.insert(kVisitIfd | nDir).second)
        return false;
    if (nDir + 2 > state.nTiffLength)
        return false;
    uint32_t nEntries = Get16(state.pTiff + nDir);
    // The count and every 12-byte entry must fit: a directory at 8 with 10 entries needs 130
    // bytes.
    if (nDir + 2 + 12ull * nEntries > state.nTiffLength)
        return false;
    if (nEntries == 0)
        return true;

    SExifInfo& info = *m_pInfo;
    // 6 for the block ParseExif gets: adding it makes nBlockPos count from the start of the Exif
    // block.
    const uint64_t nTiffToBlock = static_cast<uint64_t>(state.pTiff - state.pBlock);
    uint64_t nThumbOffset = 0;
    uint64_t nThumbLength = 0;

    for (uint32_t i = 0; i < nEntries; ++i) {
        const uint64_t nEntry = nDir + 2 + 12ull * i;
        const uint8_t* pEntry = state.pTiff + nEntry;
        const uint32_t nTag = Get16(pEntry);
        const uint32_t nFormat = Get16(pEntry + 2);
        const uint32_t nCount = Get32(pEntry + 4);
        if (nFormat < 1 || nFormat > 12)
            return false;
        const uint64_t nByteCount = uint64_t(nCount) * kFormatSize[nFormat];
        uint64_t nValuePos;
        // Values over 4 bytes lie at the offset in the entry and are checked to fit; smaller ones
        // sit in the entry's own field, inside the directory already checked.
        if (nByteCount > 4) {
            nValuePos = Get32(pEntry + 8);
            if (nValuePos + nByteCount > state.nTiffLength)
                return false;
        } else {
            nValuePos = nEntry + 8;
        }
        // nFurthest keeps the end of the furthest value any walk has reached.
        state.nFurthest = std::max(state.nFurthest, nValuePos + nByteCount);
        uint8_t* pValue = state.pTiff + nValuePos;
        // A child that cannot be added is nullptr; the fields are still read, but a sub-directory
        // under that entry is not walked.
        CExifEntry* pChild = parent.AddChild(
            static_cast<int32_t>(nTag), static_cast<int32_t>(nFormat), pValue, static_cast<int32_t>(nByteCount));

        // A numeric value needs at least one item; an empty one is ignored.
        const bool bNumber = nByteCount >= kFormatSize[nFormat];
        const double v = bNumber ? ConvertValue(pValue, static_cast<int32_t>(nFormat)) : 0.0;
        const int32_t nValue = TruncToInt32(v);
        const int32_t nBlockPos = static_cast<int32_t>(nTiffToBlock + nValuePos);

        switch (nTag) {
        case 271:
            CopyText(info.szMake, pValue, nByteCount, 31);
            break;
        case 272:
            CopyText(info.szModel, pValue, nByteCount, 39);
            break;
        case 274:
            if (bNumber)
                info.nOrientation = (nValue >= 1 && nValue <= 8) ? nValue : 0;
            break;
        case 282:
            if (bNumber) {
                info.fXResolution = static_cast<float>(v);
                // The position inside the Exif block is recorded only for an unsigned rational in
                // Intel byte order.
                if (nFormat == 5 && !m_bMotorola)
                    info.nXResOffset = nBlockPos;
            }
            break;
        case 283:
            if (bNumber) {
                info.fYResolution = static_cast<float>(v);
                if (nFormat == 5 && !m_bMotorola)
                    info.nYResOffset = nBlockPos;
            }
            break;
        case 296:
            if (bNumber) {
                info.nResolutionUnit = nValue;
                // The unit's position is recorded for any numeric format and either byte order.
                info.nResUnitOffset = nBlockPos;
            }
            break;
        case 315:
            CopyUserComment(pValue, info.szArtist, static_cast<uint32_t>(nByteCount));
            break;
        case 513:
            if (bNumber)
                nThumbOffset = TruncateToOffset(v);
            break;
        case 514:
            if (bNumber)
                nThumbLength = TruncateToOffset(v);
            break;
        case 33432:
            CopyUserComment(pValue, info.szCopyright, static_cast<uint32_t>(nByteCount));
            break;
        case 33434:
            if (bNumber)
                info.fExposureTime = static_cast<float>(v);
            break;
        case 33437:
            if (bNumber)
                info.fFNumber = static_cast<float>(v);
            break;
        case 34850:
            if (bNumber)
                info.nExposureProgram = nValue;
            break;
        case 34855:
            // Kept as read: phones and base-ISO cameras really shoot at
            // ISO 20 to 40.
            if (bNumber)
                info.nISO = nValue;
            break;
        case 36864:
            std::memset(info.szExifVersion, 0, sizeof info.szExifVersion);
            std::memcpy(info.szExifVersion, pValue, std::min<uint64_t>(nByteCount, 4));
            break;
        case 36867:
            CopyText(info.szDateTimeOriginal, pValue, nByteCount, 19);
            break;
        case 37122:
            if (bNumber)
                info.nCompressedBpp = nValue;
            break;
        case 37377:
            if (bNumber && info.fExposureTime == 0)
                info.fExposureTime = static_cast<float>(1.0 / std::exp(v * std::log(2.0)));
            break;
        case 37378:
        case 37381:
            if (bNumber && info.fFNumber == 0)
                info.fFNumber = static_cast<float>(std::exp(v * std::log(2.0) * 0.5));
            break;
        case 37379:
            if (bNumber)
                info.fBrightness = static_cast<float>(v);
            break;
        case 37380:
            if (bNumber)
                info.fExposureBias = static_cast<float>(v);
            break;
        case 37382:
            if (bNumber)
                info.fSubjectDistance = static_cast<float>(v);
            break;
        case 37383:
            if (bNumber)
                info.nMeteringMode = nValue;
            break;
        case 37384:
            if (bNumber)
                info.nLightSource = nValue;
            break;
        case 37385:
            if (bNumber)
                info.bFlash = (nValue & 7) != 0;
            break;
        case 37386:
            if (bNumber)
                info.fFocalLength = static_cast<float>(v);
            break;
        case 37510:
            CopyUserComment(pValue, info.szComment, static_cast<uint32_t>(nByteCount));
            break;
        case 40962:
        case 40963:
            if (bNumber)
                m_nMaxPixelDimension = std::max(m_nMaxPixelDimension, nValue);
            break;
        case 41486:
            if (bNumber)
                info.fFocalPlaneXRes = static_cast<float>(v);
            break;
        case 41487:
            if (bNumber)
                info.fFocalPlaneYRes = static_cast<float>(v);
            break;
        case 41488:
            if (bNumber)
                info.nFocalPlaneUnit = nValue;
            break;
        case 65002:
            CopyText(info.szLens, pValue, nByteCount, 63);
            break;
        case 34665:
        case 40965: {
            // The sub-directory offset is the value's first 4 bytes; an offset outside the TIFF
            // data fails this whole directory, while a failure inside the sub-directory does not.
            uint64_t nSub = Get32(pValue);
            if (nSub >= state.nTiffLength)
                return false;
            if (pChild)
                ParseIfd(*pChild, state, nSub, nDepth + 1);
            break;
        }
        case 34853: {
            uint64_t nSub = Get32(pValue);
            if (nSub >= state.nTiffLength)
                return false;
            // GPS fields go to the m_gps members rather than into the entry tree, and the walk's
            // result is not checked.
            ParseGpsIfd(state, nSub);
            break;
        }
        case 37500:
            if (nValuePos + nByteCount > state.nTiffLength)
                return false;
            // Walked as a directory only when the make read so far is exactly "Canon".
            if (std::strcmp(info.szMake, "Canon") == 0)
                ScanIfd(state, nValuePos);
            break;
        default:
            break;
        }
    }

    // A thumbnail is taken only when this directory gave both an offset and a length.
    TakeThumbnail(state, nThumbOffset, nThumbLength);
    return true;
}

void CExifData::TakeThumbnail(SParseState& state, uint64_t nOffset, uint64_t nLength)
{
    // Offset and length count from the TIFF header and must lie within its data; 0 for either
    // means no thumbnail.
    if (nOffset == 0 || nLength == 0 || nOffset + nLength > state.nTiffLength)
        return;
    // The pointer is into the parsed block, so it is valid only while that block lives.
    m_pInfo->pThumbnail = state.pTiff + nOffset;
    m_pInfo->nThumbnailSize = static_cast<uint32_t>(nLength);
    state.bThumbnail = true;
}

bool CExifData::FindThumbnail(SParseState& state, uint64_t nDir)
{
    // No link, a directory walked already (a link back to IFD0), or one that
    // does not fit the TIFF data: no thumbnail.
    if (nDir == 0 || !state.visited.insert(kVisitIfd | nDir).second)
        return false;
    if (nDir + 2 > state.nTiffLength)
        return false;
    const uint32_t nEntries = Get16(state.pTiff + nDir);
    if (nDir + 2 + 12ull * nEntries > state.nTiffLength)
        return false;
    uint64_t nThumbOffset = 0;
    uint64_t nThumbLength = 0;
    for (uint32_t i = 0; i < nEntries; ++i) {
        const uint8_t* pEntry = state.pTiff + nDir + 2 + 12ull * i;
        const uint32_t nTag = Get16(pEntry);
        if (nTag != 513 && nTag != 514)
            continue;
        // Only a single SHORT or LONG, held in the entry itself, is taken.
        const uint32_t nFormat = Get16(pEntry + 2);
        // Any other form of either tag ends the search with no thumbnail, even if the other tag
        // was well formed.
        if ((nFormat != 3 && nFormat != 4) || Get32(pEntry + 4) != 1)
            return false;
        const uint64_t v = static_cast<uint64_t>(ConvertValue(pEntry + 8, static_cast<int32_t>(nFormat)));
        (nTag == 513 ? nThumbOffset : nThumbLength) = v;
    }
    TakeThumbnail(state, nThumbOffset, nThumbLength);
    return state.bThumbnail;
}

bool CExifData::ScanIfd(SParseState& state, uint64_t nDir)
{
    // Keyed apart from IFDs, so a maker note at the same offset as a directory is still scanned,
    // once.
    if (!state.visited.insert(kVisitMakerNote | nDir).second)
        return false;
    if (nDir + 2 > state.nTiffLength)
        return false;
    uint32_t nEntries = Get16(state.pTiff + nDir);
    if (nDir + 2 + 12ull * nEntries > state.nTiffLength)
        return false;
    for (uint32_t i = 0; i < nEntries; ++i) {
        const uint64_t nEntry = nDir + 2 + 12ull * i;
        const uint8_t* pEntry = state.pTiff + nEntry;
        const uint32_t nTag = Get16(pEntry);
        const uint32_t nFormat = Get16(pEntry + 2);
        if (nFormat < 1 || nFormat > 12)
            return false;
        // Unlike ParseIfd, every value position is checked here, inline or not.
        const uint64_t nByteCount = uint64_t(Get32(pEntry + 4)) * kFormatSize[nFormat];
        uint64_t nValuePos = nByteCount > 4 ? Get32(pEntry + 8) : nEntry + 8;
        if (nValuePos + nByteCount > state.nTiffLength)
            return false;
        state.nFurthest = std::max(state.nFurthest, nValuePos + nByteCount);
        // Only tag 0x95 is read; it overwrites any lens text from tag 65002 read before it.
        if (nTag == 0x95)
            CopyText(m_pInfo->szLens, state.pTiff + nValuePos, nByteCount, 63);
    }
    return true;
}

bool CExifData::ParseGpsIfd(SParseState& state, uint64_t nDir)
{
    if (!state.visited.insert(kVisitGps | nDir).second)
        return false;
    if (nDir + 2 > state.nTiffLength)
        return false;
    uint32_t nEntries = Get16(state.pTiff + nDir);
    if (nDir + 2 + 12ull * nEntries > state.nTiffLength)
        return false;
    for (uint32_t i = 0; i < nEntries; ++i) {
        const uint64_t nEntry = nDir + 2 + 12ull * i;
        const uint8_t* pEntry = state.pTiff + nEntry;
        const uint32_t nTag = Get16(pEntry);
        const uint32_t nFormat = Get16(pEntry + 2);
        // Format 0 passes this check and has size 0, so its value counts as inline.
        if (nFormat > 12)
            return false;
        const uint64_t nByteCount = uint64_t(Get32(pEntry + 4)) * kFormatSize[nFormat];
        uint64_t nValuePos = nByteCount > 4 ? Get32(pEntry + 8) : nEntry + 8;
        if (nValuePos + nByteCount > state.nTiffLength)
            return false;
        state.nFurthest = std::max(state.nFurthest, nValuePos + nByteCount);
        // Values of at most 4 bytes sit in the entry's 4-byte field, so the
        // first four bytes are always readable.
        const uint8_t* pValue = state.pTiff + nValuePos;
        switch (nTag) {
        case 0:
            std::memcpy(m_gpsVersion, pValue, 4);
            break;
        case 1:
            std::memset(m_gpsLatitudeRef, 0, sizeof m_gpsLatitudeRef);
            m_gpsLatitudeRef[0] = static_cast<char>(pValue[0]);
            break;
        case 2:
            // Three rationals kept as six raw 32-bit numbers, numerator then denominator,
            // unconverted; a value under 24 bytes leaves the previous numbers.
            if (nByteCount >= 24) {
                for (int32_t k = 0; k < 6; ++k)
                    m_gpsLatitude[k] = Get32(pValue + 4 * k);
            }
            break;
        case 3:
            std::memset(m_gpsLongitudeRef, 0, sizeof m_gpsLongitudeRef);
            m_gpsLongitudeRef[0] = static_cast<char>(pValue[0]);
            break;
        case 4:
            if (nByteCount >= 24) {
                for (int32_t k = 0; k < 6; ++k)
                    m_gpsLongitude[k] = Get32(pValue + 4 * k);
            }
            break;
        case 5:
            // One byte, from the entry's inline field.
            m_gpsAltitudeRef = pValue[0];
            break;
        case 6:
            if (nByteCount >= 8) {
                m_gpsAltitude[0] = Get32(pValue);
                m_gpsAltitude[1] = Get32(pValue + 4);
            }
            break;
        default:
            break;
        }
    }
    return true;
}

void CExifData::CopyUserComment(uint8_t* pValue, char* pDest, uint32_t nByteCount)
{
    // Trailing spaces become zeros in the block itself, so the value changes for any later reader
    // of that block too.
    for (uint32_t i = nByteCount; i > 0 && pValue[i - 1] == ' '; --i)
        pValue[i - 1] = 0;

    uint32_t nStart = 0;
    // With an ASCII code prefix the text starts at the first byte in positions 5 to 9 that is
    // neither 0 nor a space, so "ASCII\0\0\0Hi" starts at 8; when none is found pDest is left as
    // it was.
    if (nByteCount >= 5 && std::memcmp(pValue, "ASCII", 5) == 0) {
        bool bFound = false;
        for (uint32_t j = 5; j <= 9 && j < nByteCount; ++j) {
            if (pValue[j] != 0 && pValue[j] != ' ') {
                nStart = j;
                bFound = true;
                break;
            }
        }
        if (!bFound)
            return;
    }
    // Any other value is copied from its first byte, up to kMaxUserComment characters or the first
    // zero.
    CopyText(pDest, pValue + nStart, nByteCount - nStart, kMaxUserComment);
}

void CExifData::CopyComment(const uint8_t* pData, uint32_t nLength)
{
    // At most 1000 bytes of the segment are used, the first two being the length, so at most 998
    // characters are written and szComment needs 999 bytes.
    const uint32_t nEnd = std::min<uint32_t>(nLength, 1000);
    char* pOut = m_pInfo->szComment;
    uint32_t n = 0;
    for (uint32_t i = 2; i < nEnd; ++i) {
        const uint8_t c = pData[i];
        // A CR followed by LF is dropped, turning CRLF into LF; control characters other than tab
        // and LF become '?'.
        if (c == '\r' && i + 1 < nEnd && pData[i + 1] == '\n')
            continue;
        pOut[n++] = (c == '\t' || c == '\n' || c >= 0x20) ? static_cast<char>(c) : '?';
    }
    pOut[n] = 0;
}
