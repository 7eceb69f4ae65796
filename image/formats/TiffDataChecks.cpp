#include "image/formats/TiffDataChecks.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace {

// Strips or tiles whose byte ranges are merged to count shared bytes once;
// beyond this many, their bytes are summed and bounded by the file's length.
constexpr uint32_t kMaxMergedChunks = uint32_t(1) << 22;

uint64_t SaturatingMul(uint64_t a, uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Entries of a first directory looked at for values past the end.
constexpr uint64_t kMaxDirectoryEntries = 4096;

// Bytes of a value of each TIFF field type (0: no such type).
constexpr uint8_t kTypeSizes[] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8 };

uint32_t ReadBigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

bool STiffDataSize::Fits() const
{
    return nDecoded != 0 && nDecoded <= SaturatingMul(nCoded, nCeiling);
}

uint64_t TiffCompressionCeiling(uint16_t nCompression, uint64_t nScanline)
{
    switch (nCompression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_LZW:
        return 2048;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 1024;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return std::max<uint64_t>(SaturatingMul(nScanline, 8), 1);
    default:
        return UINT64_MAX;
    }
}

STiffDataSize MeasureTiffData(TIFF* pTiff)
{
    STiffDataSize size;
    const TIFFSizeProc fnSize = TIFFGetSizeProc(pTiff);
    const uint64_t nFileSize = fnSize != nullptr ? fnSize(TIFFClientdata(pTiff)) : 0;
    uint16_t nCompression = COMPRESSION_NONE, nPlanar = PLANARCONFIG_CONTIG, nSamples = 1;
    uint32_t nHeight = 0;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_COMPRESSION, &nCompression);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_PLANARCONFIG, &nPlanar);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLESPERPIXEL, &nSamples);
    TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &nHeight);
    const uint64_t nPlanes = nPlanar == PLANARCONFIG_SEPARATE ? nSamples : 1;
    const bool bTiled = TIFFIsTiled(pTiff) != 0;
    const uint32_t nChunks = bTiled ? TIFFNumberOfTiles(pTiff) : TIFFNumberOfStrips(pTiff);
    // Tiles decode whole, the edge ones too; strips hold the rows of the
    // picture and no more.
    size.nDecoded = bTiled ? SaturatingMul(TIFFTileSize64(pTiff), nChunks)
                           : SaturatingMul(TIFFVStripSize64(pTiff, nHeight), nPlanes);
    // A fax coding codes at least a bit a row of what it decodes: a tile's
    // row, which may be wider than the picture's.
    size.nCeiling = TiffCompressionCeiling(nCompression, bTiled ? TIFFTileRowSize64(pTiff) : TIFFScanlineSize64(pTiff));

    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    const bool bMerge = nChunks <= kMaxMergedChunks;
    try {
        if (bMerge)
            ranges.reserve(nChunks);
    } catch (const std::bad_alloc&) {
        size.nCoded = 0;
        return size;
    }
    uint64_t nSum = 0;
    for (uint32_t i = 0; i < nChunks; ++i) {
        int nOffsetError = 0, nCountError = 0;
        const uint64_t nOffset = TIFFGetStrileOffsetWithErr(pTiff, i, &nOffsetError);
        const uint64_t nCount = TIFFGetStrileByteCountWithErr(pTiff, i, &nCountError);
        if (nOffsetError != 0 || nCountError != 0 || nCount == 0)
            continue;
        if (nOffset >= nFileSize || nCount > nFileSize - nOffset)
            size.bPastEnd = true;
        if (nOffset >= nFileSize)
            continue;
        const uint64_t nEnd = nOffset + std::min(nCount, nFileSize - nOffset);
        if (bMerge)
            ranges.emplace_back(nOffset, nEnd);
        else
            nSum = std::min(nFileSize, nSum + (nEnd - nOffset));
    }
    if (!bMerge) {
        size.nCoded = nSum;
        return size;
    }
    std::sort(ranges.begin(), ranges.end());
    uint64_t nCovered = 0;
    for (const auto& [nStart, nEnd] : ranges) {
        const uint64_t nFrom = std::max(nStart, nCovered);
        if (nEnd > nFrom)
            size.nCoded += nEnd - nFrom;
        nCovered = std::max(nCovered, nEnd);
    }
    return size;
}

namespace {

int SwallowTiffError(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

void CTiffWarnings::Install(TIFFOpenOptions* pOptions)
{
    if (pOptions == nullptr)
        return;
    TIFFOpenOptionsSetErrorHandlerExtR(pOptions, SwallowTiffError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(pOptions, OnWarning, this);
}

int CTiffWarnings::OnWarning(TIFF*, void* pUser, const char*, const char*, va_list)
{
    if (pUser != nullptr)
        static_cast<CTiffWarnings*>(pUser)->m_nCount.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

bool TiffProfileFitsPixels(const void* pProfile, uint32_t nSize, uint16_t nPhotometric)
{
    const auto* p = static_cast<const uint8_t*>(pProfile);
    // A header of 128 bytes and a tag count.
    if (p == nullptr || nSize < 132 || ReadBigEndian32(p) != nSize || std::memcmp(p + 36, "acsp", 4) != 0)
        return false;
    const uint8_t* pSpace = p + 16;
    switch (nPhotometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
        return std::memcmp(pSpace, "RGB ", 4) == 0;
    case PHOTOMETRIC_SEPARATED:
        return std::memcmp(pSpace, "CMYK", 4) == 0;
    default:
        return false;
    }
}

bool IsTiffCutInItsDirectory(const TiffByteReader& read, uint64_t nFileSize)
{
    uint8_t header[16] = {};
    const size_t nHeader = read(0, header, sizeof(header));
    const bool bLittle = nHeader >= 2 && header[0] == 'I' && header[1] == 'I';
    if (nHeader < 4 || !(bLittle || (header[0] == 'M' && header[1] == 'M')))
        return false;
    auto value = [bLittle](const uint8_t* p, size_t nBytes) {
        uint64_t v = 0;
        for (size_t i = 0; i < nBytes; ++i)
            v |= uint64_t(p[bLittle ? i : nBytes - 1 - i]) << (8 * i);
        return v;
    };
    const uint64_t nVersion = value(header + 2, 2);
    if (nVersion != 42 && nVersion != 43)
        return false;
    const bool bBig = nVersion == 43;
    // Sizes of the header, of the entry count, of an entry and of the next
    // directory's offset.
    const size_t nHeaderSize = bBig ? 16 : 8, nCountSize = bBig ? 8 : 2, nEntrySize = bBig ? 20 : 12;
    const size_t nNextSize = bBig ? 8 : 4;
    if (nHeader < nHeaderSize)
        return nFileSize < nHeaderSize;
    // A directory starts after the header on a word boundary; a header
    // that says otherwise is no TIFF's.
    const uint64_t nDirectory = value(header + (bBig ? 8 : 4), bBig ? 8 : 4);
    if (nDirectory < nHeaderSize || nDirectory % 2 != 0 || (bBig && value(header + 4, 4) != 8))
        return false;
    if (nDirectory >= nFileSize || nFileSize - nDirectory < nCountSize)
        return true;
    uint8_t count[8] = {};
    if (read(nDirectory, count, nCountSize) != nCountSize)
        return true;
    const uint64_t nEntries = value(count, nCountSize);
    const uint64_t nRest = nFileSize - nDirectory - nCountSize;
    if (nEntries > nRest / nEntrySize || nRest < nEntries * nEntrySize + nNextSize)
        return true;
    if (nEntries > kMaxDirectoryEntries)
        return false;
    // The values kept outside their entries (arrays of strip offsets,
    // sample sizes) come after the directory in files that libtiff writes.
    const size_t nInline = bBig ? 8 : 4;
    uint8_t entry[20] = {};
    for (uint64_t i = 0; i < nEntries; ++i) {
        if (read(nDirectory + nCountSize + i * nEntrySize, entry, nEntrySize) != nEntrySize)
            return true;
        const uint64_t nType = value(entry + 2, 2);
        const uint64_t nTypeSize = nType < std::size(kTypeSizes) ? kTypeSizes[nType] : 0;
        const uint64_t nCount = value(entry + 4, bBig ? 8 : 4);
        if (nTypeSize == 0 || nCount > UINT64_MAX / nTypeSize || nCount * nTypeSize <= nInline)
            continue;
        const uint64_t nOffset = value(entry + (bBig ? 12 : 8), nInline);
        if (nOffset > nFileSize || nCount * nTypeSize > nFileSize - nOffset)
            return true;
    }
    return false;
}
