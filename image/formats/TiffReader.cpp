#include "image/formats/TiffReader.h"

#include "image/core/AppServices.h"
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/ImageStream.h"
#include "image/formats/LzwStripDecoder.h"
#include "image/formats/OverlayPicture.h"
#include "image/formats/TiffDataChecks.h"
#include "image/formats/TiffRgbaBands.h"
#include "image/pixels/BitmapPixelFormat.h"
#include "platform/CodecSemaphore.h"
#include "platform/ColorManagement.h"
#include "platform/RegularFile.h"
#include "platform/WorkerThread.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Largest single allocation libtiff may make for one handle (strip and tile
// buffers, tag arrays); hostile byte counts cannot ask for more.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t(1) << 31;
// Most bytes the tile rows kept for row-wise reading may take.
constexpr uint64_t kMaxTileBandBytes = uint64_t(1) << 31;
// Decodes on several threads: at most this many threads, from this many
// pixels on, the threads' strips together at most this many bytes, and
// strips claimed in runs of about this many rows.
constexpr int32_t kMaxDecodeThreads = 32;
constexpr uint64_t kMinParallelPixels = uint64_t(1) << 16;
constexpr uint64_t kMaxParallelStripBytes = uint64_t(64) << 20;
constexpr uint32_t kRowsPerClaim = 16;

// Open options whose handlers swallow errors and count warnings, with the
// allocation limit.
class CTiffOptions {
public:
    CTiffOptions()
        : m_pOptions(TIFFOpenOptionsAlloc())
    {
        if (m_pOptions != nullptr) {
            m_warnings.Install(m_pOptions);
            TIFFOpenOptionsSetMaxSingleMemAlloc(m_pOptions, kMaxTiffAlloc);
        }
    }
    CTiffOptions(const CTiffOptions&) = delete;
    CTiffOptions& operator=(const CTiffOptions&) = delete;
    ~CTiffOptions()
    {
        if (m_pOptions != nullptr)
            TIFFOpenOptionsFree(m_pOptions);
    }
    TIFFOpenOptions* Get() const { return m_pOptions; }
    // The warnings of every handle opened with these options.
    const CTiffWarnings* Warnings() const { return &m_warnings; }

private:
    CTiffWarnings m_warnings;
    TIFFOpenOptions* m_pOptions;
};

// Closes a handle on every path.
class CTiffHandle {
public:
    explicit CTiffHandle(TIFF* pTiff)
        : m_pTiff(pTiff)
    {
    }
    CTiffHandle(const CTiffHandle&) = delete;
    CTiffHandle& operator=(const CTiffHandle&) = delete;
    ~CTiffHandle()
    {
        if (m_pTiff != nullptr)
            TIFFClose(m_pTiff);
    }
    TIFF* Get() const { return m_pTiff; }

private:
    TIFF* m_pTiff;
};

// A buffer from libtiff's allocator.
class CTiffBuffer {
public:
    CTiffBuffer() = default;
    CTiffBuffer(const CTiffBuffer&) = delete;
    CTiffBuffer& operator=(const CTiffBuffer&) = delete;
    ~CTiffBuffer()
    {
        if (m_p != nullptr)
            _TIFFfree(m_p);
    }
    bool Allocate(uint64_t nBytes)
    {
        if (nBytes == 0 || nBytes > uint64_t(kMaxTiffAlloc))
            return false;
        m_p = static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(nBytes)));
        if (m_p != nullptr)
            std::memset(m_p, 0, static_cast<size_t>(nBytes));
        return m_p != nullptr;
    }
    uint8_t* Get() const { return m_p; }

private:
    uint8_t* m_p = nullptr;
};

// Copies a text into a field of nCapacity bytes, at most nMax characters.
void CopyText(char* pDest, size_t nCapacity, const char* pText, size_t nMax)
{
    if (pText == nullptr || nCapacity == 0)
        return;
    const size_t nLen = std::min({ std::strlen(pText), nCapacity - 1, nMax });
    std::memcpy(pDest, pText, nLen);
    pDest[nLen] = '\0';
}

void CopyTextTag(TIFF* pTiff, uint32_t nTag, char* pDest, size_t nCapacity)
{
    const char* pText = nullptr;
    if (TIFFGetField(pTiff, nTag, &pText) == 1)
        CopyText(pDest, nCapacity, pText, nCapacity - 1);
}

// Reads up to nMax numbers of a rational or floating-point field, whatever
// storage (float or double) the linked libtiff gives the field. Returns how
// many were read; 0 when the field is absent or not numeric.
uint32_t GetNumbers(TIFF* pTiff, uint32_t nTag, double* pOut, uint32_t nMax)
{
    const TIFFField* pField = TIFFFieldWithTag(pTiff, nTag);
    if (pField == nullptr)
        return 0;
    const TIFFDataType type = TIFFFieldDataType(pField);
    if (type != TIFF_RATIONAL && type != TIFF_SRATIONAL && type != TIFF_FLOAT && type != TIFF_DOUBLE)
        return 0;
    const int nSize = TIFFFieldSetGetSize(pField);
    if (nSize != 4 && nSize != 8)
        return 0;
    uint32_t nCount = 0;
    const void* pValues = nullptr;
    if (TIFFFieldPassCount(pField)) {
        if (TIFFFieldSetGetCountSize(pField) == 4) {
            uint32_t n = 0;
            if (TIFFGetField(pTiff, nTag, &n, &pValues) != 1)
                return 0;
            nCount = n;
        } else {
            uint16_t n = 0;
            if (TIFFGetField(pTiff, nTag, &n, &pValues) != 1)
                return 0;
            nCount = n;
        }
    } else if (TIFFFieldReadCount(pField) == 1) {
        if (nMax == 0)
            return 0;
        if (nSize == 8) {
            double d = 0;
            if (TIFFGetField(pTiff, nTag, &d) != 1)
                return 0;
            pOut[0] = d;
        } else {
            float f = 0;
            if (TIFFGetField(pTiff, nTag, &f) != 1)
                return 0;
            pOut[0] = f;
        }
        return 1;
    } else {
        if (TIFFFieldReadCount(pField) <= 0 || TIFFGetField(pTiff, nTag, &pValues) != 1)
            return 0;
        nCount = static_cast<uint32_t>(TIFFFieldReadCount(pField));
    }
    if (pValues == nullptr)
        return 0;
    nCount = std::min(nCount, nMax);
    for (uint32_t i = 0; i < nCount; ++i)
        pOut[i] = nSize == 8 ? static_cast<const double*>(pValues)[i] : static_cast<const float*>(pValues)[i];
    return nCount;
}

// A single-precision copy of a number read from a file: NaN and infinities
// give 0, finite values beyond the float range saturate.
float ToFloat(double d)
{
    if (!std::isfinite(d))
        return 0.0f;
    const double dMax = 3.4028234663852886e38;
    return static_cast<float>(std::clamp(d, -dMax, dMax));
}

void ReadExifDirectory(TIFF* pTiff, CExifData& exif)
{
    SExifInfo& info = *exif.m_pInfo;
    const char* pText = nullptr;
    if (TIFFGetField(pTiff, EXIFTAG_DATETIMEORIGINAL, &pText) == 1)
        CopyText(info.szDateTimeOriginal, sizeof(info.szDateTimeOriginal), pText, 19);
    double d = 0;
    if (GetNumbers(pTiff, EXIFTAG_FOCALLENGTH, &d, 1) == 1)
        info.fFocalLength = ToFloat(d);
    // A count and an array of 16-bit values.
    const TIFFField* pIsoField = TIFFFieldWithTag(pTiff, EXIFTAG_ISOSPEEDRATINGS);
    if (pIsoField != nullptr && TIFFFieldPassCount(pIsoField) && TIFFFieldSetGetCountSize(pIsoField) == 2
        && TIFFFieldSetGetSize(pIsoField) == 2) {
        uint16_t nIsoCount = 0;
        const uint16_t* pIso = nullptr;
        if (TIFFGetField(pTiff, EXIFTAG_ISOSPEEDRATINGS, &nIsoCount, &pIso) == 1 && nIsoCount > 0 && pIso != nullptr)
            info.nISO = pIso[0];
    }
    if (GetNumbers(pTiff, EXIFTAG_FNUMBER, &d, 1) == 1)
        info.fFNumber = ToFloat(d);
    if (GetNumbers(pTiff, EXIFTAG_EXPOSURETIME, &d, 1) == 1)
        info.fExposureTime = ToFloat(d);
}

void ReadGpsDirectory(TIFF* pTiff, CExifData& exif)
{
    static const uint8_t kVersion[4] = { 2, 2, 0, 0 };
    std::memcpy(exif.m_gpsVersion, kVersion, sizeof(kVersion));
    const char* pText = nullptr;
    if (TIFFGetField(pTiff, GPSTAG_LATITUDEREF, &pText) == 1 && pText != nullptr) {
        exif.m_gpsLatitudeRef[0] = pText[0];
        exif.m_gpsLatitudeRef[1] = '\0';
    }
    pText = nullptr;
    if (TIFFGetField(pTiff, GPSTAG_LONGITUDEREF, &pText) == 1 && pText != nullptr) {
        exif.m_gpsLongitudeRef[0] = pText[0];
        exif.m_gpsLongitudeRef[1] = '\0';
    }
    uint8_t nAltitudeRef = 0;
    if (TIFFGetField(pTiff, GPSTAG_ALTITUDEREF, &nAltitudeRef) == 1)
        exif.m_gpsAltitudeRef = nAltitudeRef;
    double values[3] = {};
    if (GetNumbers(pTiff, GPSTAG_ALTITUDE, values, 1) == 1)
        GpsValueToRational(ToFloat(values[0]), &exif.m_gpsAltitude[0], &exif.m_gpsAltitude[1]);
    if (GetNumbers(pTiff, GPSTAG_LONGITUDE, values, 3) == 3) {
        for (int i = 0; i < 3; ++i)
            GpsValueToRational(ToFloat(values[i]), &exif.m_gpsLongitude[2 * i], &exif.m_gpsLongitude[2 * i + 1]);
    }
    if (GetNumbers(pTiff, GPSTAG_LATITUDE, values, 3) == 3) {
        for (int i = 0; i < 3; ++i)
            GpsValueToRational(ToFloat(values[i]), &exif.m_gpsLatitude[2 * i], &exif.m_gpsLatitude[2 * i + 1]);
    }
}

// The pixel layouts read.
enum class ETiffLayout {
    Gray8,
    Gray16,
    GrayFloat,
    Rgb8,
    Rgb16,
    RgbFloat,
    PlanarSmall, // separate planes, 1, 2, 4 or 8 bits
    Planar16,
    PlanarFloat,
    Cmyk8, // interleaved C, M, Y, K (0 no ink), turned into RGB
    Cmyk16,
    Rgba, // any other layout libtiff's RGBA reader turns into 8-bit RGB
};

// Most pixels a band of libtiff's RGBA conversion holds.
constexpr uint64_t kMaxRgbaBandPixels = uint64_t(1) << 22;

// A colour sample multiplied by its alpha, taken back to the plain colour.
uint8_t Unmultiply(uint32_t c, uint32_t a)
{
    return a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
}

uint16_t Unmultiply16(uint32_t c, uint32_t a)
{
    return a == 0 ? 0 : static_cast<uint16_t>(std::min<uint64_t>(65535, (uint64_t(c) * 65535 + a / 2) / a));
}

// True when the first extra sample of the directory is an associated alpha
// (colours stored multiplied by it).
bool HasAssociatedAlpha(TIFF* pTiff)
{
    uint16_t nExtra = 0;
    const uint16_t* pExtra = nullptr;
    return TIFFGetField(pTiff, TIFFTAG_EXTRASAMPLES, &nExtra, &pExtra) == 1 && nExtra > 0 && pExtra != nullptr
        && pExtra[0] == EXTRASAMPLE_ASSOCALPHA;
}

// Owns a colour transform.
class CTransformHandle {
public:
    CTransformHandle() = default;
    CTransformHandle(const CTransformHandle&) = delete;
    CTransformHandle& operator=(const CTransformHandle&) = delete;
    ~CTransformHandle()
    {
        if (m_h != nullptr)
            DeleteColorTransform(m_h);
    }
    void Reset(HTRANSFORM h)
    {
        if (m_h != nullptr)
            DeleteColorTransform(m_h);
        m_h = h;
    }
    HTRANSFORM Get() const { return m_h; }

private:
    HTRANSFORM m_h = nullptr;
};

// Delivers the decoded rows of one plane (or of all samples when they are
// interleaved). Interleaved strips are read row by row through libtiff's
// scanline reader. Separate planes in strips, and tiles, are decoded a strip
// or a row of tiles at a time into a band per plane: reading the planes of
// one row in turn through the scanline reader would decode a compressed
// strip again from its start for every row. The bands are touched only as
// rows decode into them. A warning of the handle (pWarnings) while rows
// decode makes the read fail: the strip or tile is damaged.
class CTiffRowReader {
public:
    CTiffRowReader(TIFF* pTiff, uint32_t nWidth, uint32_t nHeight, uint32_t nPlanes, uint64_t nRowBytes,
        const CTiffWarnings* pWarnings)
        : m_pTiff(pTiff)
        , m_nWidth(nWidth)
        , m_nHeight(nHeight)
        , m_nPlanes(nPlanes)
        , m_nRowBytes(nRowBytes)
        , m_pWarnings(pWarnings)
        , m_nWarnings(pWarnings != nullptr ? pWarnings->Count() : 0)
    {
    }

    // Sets up band reading; LOAD_OK, else the result for strip or tile
    // sizes that do not suit (LOAD_FAILED for sizes beyond the limits).
    int32_t Init(uint32_t nBitsPerPixel)
    {
        m_nBitsPerPixel = nBitsPerPixel;
        uint32_t nBandRows = 0;
        uint64_t nChunkBytes = 0;
        if (TIFFIsTiled(m_pTiff)) {
            m_mode = EMode::Tiles;
            uint32_t nTileWidth = 0, nTileLength = 0;
            if (TIFFGetField(m_pTiff, TIFFTAG_TILEWIDTH, &nTileWidth) != 1
                || TIFFGetField(m_pTiff, TIFFTAG_TILELENGTH, &nTileLength) != 1 || nTileWidth == 0 || nTileLength == 0)
                return LOAD_FAILED;
            nChunkBytes = TIFFTileSize64(m_pTiff);
            m_nTileRowBytes = TIFFTileRowSize64(m_pTiff);
            if (uint64_t(nTileWidth) * nTileLength > kMaxImagePixels || nChunkBytes == 0
                || nChunkBytes > uint64_t(kMaxTiffAlloc) || m_nTileRowBytes * nTileLength > nChunkBytes)
                return LOAD_FAILED;
            // Tile columns must start on whole bytes.
            if ((uint64_t(nTileWidth) * nBitsPerPixel) % 8 != 0)
                return LOAD_UNSUPPORTED;
            m_nTileWidth = nTileWidth;
            nBandRows = nTileLength;
        } else if (m_nPlanes > 1) {
            m_mode = EMode::Strips;
            uint32_t nRowsPerStrip = 0;
            TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_ROWSPERSTRIP, &nRowsPerStrip);
            nBandRows = std::clamp<uint32_t>(nRowsPerStrip, 1, m_nHeight);
            nChunkBytes = m_nRowBytes * nBandRows;
        } else {
            m_mode = EMode::Scanlines;
            return LOAD_OK;
        }
        const uint64_t nBandBytes = m_nRowBytes * nBandRows;
        if (nBandBytes * m_nPlanes > kMaxTileBandBytes || nChunkBytes > uint64_t(kMaxTiffAlloc))
            return LOAD_FAILED;
        m_nBandRows = nBandRows;
        m_nBandBytes = nBandBytes;
        if (m_mode == EMode::Tiles) {
            m_pChunk.reset(new uint8_t[static_cast<size_t>(nChunkBytes)]);
            m_nChunkBytes = nChunkBytes;
        }
        m_bands.resize(m_nPlanes);
        m_bandRow.assign(m_nPlanes, UINT32_MAX);
        for (auto& pBand : m_bands)
            pBand.reset(new uint8_t[static_cast<size_t>(nBandBytes)]);
        return LOAD_OK;
    }

    // Decodes row y of plane nPlane into pRow (at least the row bytes). False
    // when libtiff cannot decode it.
    bool ReadRow(uint32_t y, uint16_t nPlane, uint8_t* pRow)
    {
        if (m_mode == EMode::Scanlines)
            return TIFFReadScanline(m_pTiff, pRow, y, nPlane) == 1 && Clean();
        const uint32_t nBandRow = y - y % m_nBandRows;
        uint8_t* pBand = m_bands[nPlane].get();
        if (m_bandRow[nPlane] != nBandRow) {
            m_bandRow[nPlane] = UINT32_MAX;
            const uint32_t nRows = std::min(m_nBandRows, m_nHeight - nBandRow);
            if (!(m_mode == EMode::Tiles ? ReadTiles(nBandRow, nRows, nPlane, pBand)
                                         : ReadStrip(nBandRow, nRows, nPlane, pBand))
                || !Clean())
                return false;
            m_bandRow[nPlane] = nBandRow;
        }
        std::memcpy(pRow, pBand + (y - nBandRow) * m_nRowBytes, static_cast<size_t>(m_nRowBytes));
        return true;
    }

private:
    enum class EMode { Scanlines, Strips, Tiles };

    // True while the handle gave no warning since the reader was made.
    bool Clean() const { return m_pWarnings == nullptr || m_pWarnings->Count() == m_nWarnings; }

    bool ReadStrip(uint32_t nBandRow, uint32_t nRows, uint16_t nPlane, uint8_t* pBand)
    {
        const uint32_t nStrip = TIFFComputeStrip(m_pTiff, nBandRow, nPlane);
        const tmsize_t nRead = TIFFReadEncodedStrip(m_pTiff, nStrip, pBand, static_cast<tmsize_t>(m_nBandBytes));
        return nRead >= 0 && uint64_t(nRead) >= m_nRowBytes * nRows;
    }

    bool ReadTiles(uint32_t nBandRow, uint32_t nRows, uint16_t nPlane, uint8_t* pBand)
    {
        for (uint32_t x = 0; x < m_nWidth; x += m_nTileWidth) {
            const tmsize_t nRead = TIFFReadEncodedTile(m_pTiff, TIFFComputeTile(m_pTiff, x, nBandRow, 0, nPlane),
                m_pChunk.get(), static_cast<tmsize_t>(m_nChunkBytes));
            if (nRead < 0 || uint64_t(nRead) < m_nChunkBytes)
                return false;
            const uint32_t nColumns = std::min(m_nTileWidth, m_nWidth - x);
            const uint64_t nOffset = uint64_t(x) * m_nBitsPerPixel / 8;
            const uint64_t nBytes = std::min<uint64_t>(
                (uint64_t(nColumns) * m_nBitsPerPixel + 7) / 8, std::min(m_nTileRowBytes, m_nRowBytes - nOffset));
            for (uint32_t r = 0; r < nRows; ++r)
                std::memcpy(pBand + r * m_nRowBytes + nOffset, m_pChunk.get() + r * m_nTileRowBytes,
                    static_cast<size_t>(nBytes));
        }
        return true;
    }

    TIFF* m_pTiff;
    uint32_t m_nWidth, m_nHeight, m_nPlanes;
    uint64_t m_nRowBytes;
    EMode m_mode = EMode::Scanlines;
    uint32_t m_nTileWidth = 0, m_nBandRows = 1, m_nBitsPerPixel = 0;
    uint64_t m_nTileRowBytes = 0;
    const CTiffWarnings* m_pWarnings;
    uint64_t m_nWarnings;
    uint64_t m_nBandBytes = 0, m_nChunkBytes = 0;
    // One decoded tile.
    std::unique_ptr<uint8_t[]> m_pChunk;
    std::vector<std::unique_ptr<uint8_t[]>> m_bands;
    // First row held by each plane's band; UINT32_MAX: none.
    std::vector<uint32_t> m_bandRow;
};

// Samples of nBits (1, 2, 4) packed from the high bits down, spread to 8
// bits (the largest value becomes 255).
void UnpackSamples(const uint8_t* pSrc, uint8_t* pDst, uint32_t nCount, uint32_t nBits)
{
    const uint32_t nMax = (1u << nBits) - 1;
    for (uint32_t i = 0; i < nCount; ++i) {
        const uint32_t nBit = i * nBits;
        const uint32_t v = (pSrc[nBit / 8] >> (8 - nBits - nBit % 8)) & nMax;
        pDst[i] = static_cast<uint8_t>(v * 255 / nMax);
    }
}

// Reads through TIFFClientOpen from a byte block, or (pData null) from an
// open file by position, so that several handles can share one descriptor.
struct SMemoryTiff {
    const uint8_t* pData;
    uint64_t nSize;
    uint64_t nPos;
    int fd = -1;
};

tmsize_t ReadMemory(thandle_t h, void* pBuffer, tmsize_t nCount)
{
    auto* p = static_cast<SMemoryTiff*>(h);
    if (nCount <= 0 || p->nPos >= p->nSize)
        return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(nCount), p->nSize - p->nPos);
    if (p->pData == nullptr) {
        const ssize_t nRead = pread(p->fd, pBuffer, static_cast<size_t>(n), static_cast<off_t>(p->nPos));
        if (nRead < 0)
            return -1;
        p->nPos += static_cast<uint64_t>(nRead);
        return static_cast<tmsize_t>(nRead);
    }
    std::memcpy(pBuffer, p->pData + p->nPos, static_cast<size_t>(n));
    p->nPos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteMemory(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SeekMemory(thandle_t h, toff_t nOffset, int nWhence)
{
    auto* p = static_cast<SMemoryTiff*>(h);
    uint64_t nBase = 0;
    if (nWhence == SEEK_CUR)
        nBase = p->nPos;
    else if (nWhence == SEEK_END)
        nBase = p->nSize;
    else if (nWhence != SEEK_SET)
        return static_cast<toff_t>(-1);
    // Offsets are unsigned; libtiff passes only positions within reach.
    if (nOffset > UINT64_MAX - nBase)
        return static_cast<toff_t>(-1);
    p->nPos = nBase + nOffset;
    return p->nPos;
}

int CloseMemory(thandle_t)
{
    return 0;
}

toff_t SizeMemory(thandle_t h)
{
    return static_cast<SMemoryTiff*>(h)->nSize;
}

int MapMemory(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapMemory(thandle_t, void*, toff_t) { }

// How the strips of pTiff may go to DecodeLzwStrip: LZW with no predictor
// or the horizontal one, 8 or 16 bits in the host's byte order, the first
// bit of a byte first (libtiff would otherwise reverse the bits or swap the
// bytes). Strips of every other kind are left to libtiff.
enum class EOwnLzw { No, Plain, Horizontal };

EOwnLzw SuitsLzwStripDecoder(TIFF* pTiff)
{
    uint16_t nCompression = 0, nPredictor = 0, nFillOrder = 0, nBits = 0;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_COMPRESSION, &nCompression);
    if (nCompression != COMPRESSION_LZW)
        return EOwnLzw::No;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &nBits);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_FILLORDER, &nFillOrder);
    if (TIFFGetFieldDefaulted(pTiff, TIFFTAG_PREDICTOR, &nPredictor) != 1 || nFillOrder != FILLORDER_MSB2LSB
        || (nBits != 8 && nBits != 16) || TIFFIsByteSwapped(pTiff))
        return EOwnLzw::No;
    return nPredictor == PREDICTOR_NONE      ? EOwnLzw::Plain
        : nPredictor == PREDICTOR_HORIZONTAL ? EOwnLzw::Horizontal
                                             : EOwnLzw::No;
}

// The compressed bytes of strip s, as libtiff would read them to decode it:
// straight from the source's memory, or read from its file into raw. Null
// (libtiff then decodes the strip) when a byte count of 2 bytes or fewer,
// bytes not wholly inside the source, a count libtiff would cut (far larger
// than the strip's nStripBytes) or a failed read leave that in doubt.
const uint8_t* GetRawStrip(TIFF* pTiff, const SMemoryTiff& source, uint32_t s, uint64_t nStripBytes,
    std::vector<uint8_t>& raw, size_t* pnBytes)
{
    int nOffsetError = 0, nCountError = 0;
    const uint64_t nOffset = TIFFGetStrileOffsetWithErr(pTiff, s, &nOffsetError);
    const uint64_t nCount = TIFFGetStrileByteCountWithErr(pTiff, s, &nCountError);
    if (nOffsetError != 0 || nCountError != 0 || nCount <= 2 || nOffset > source.nSize
        || nCount > source.nSize - nOffset || nCount > uint64_t(kMaxTiffAlloc))
        return nullptr;
    if (nCount > (uint64_t(1) << 20) && (nCount - 4096) / 10 > nStripBytes)
        return nullptr;
    *pnBytes = static_cast<size_t>(nCount);
    if (source.pData != nullptr)
        return source.pData + nOffset;
    try {
        if (raw.size() < nCount)
            raw.resize(static_cast<size_t>(nCount));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const tmsize_t nRead = TIFFReadRawStrip(pTiff, s, raw.data(), static_cast<tmsize_t>(nCount));
    return nRead == static_cast<tmsize_t>(nCount) ? raw.data() : nullptr;
}

// Opens another handle on the source being decoded with pOptions, reading
// through pSource (filled by the opener, kept by the caller while the
// handle is open); null when it cannot.
using TiffOpener = std::function<TIFF*(SMemoryTiff* pSource, TIFFOpenOptions* pOptions)>;

class CTiffDecoder {
public:
    CTiffDecoder(CAImage& image, TIFF* pTiff, CTaskProgress* pTask, TiffOpener fnOpen, const CTiffWarnings* pWarnings)
        : m_image(image)
        , m_pTiff(pTiff)
        , m_pTask(pTask)
        , m_fnOpen(std::move(fnOpen))
        , m_pWarnings(pWarnings)
    {
    }

    int32_t Decode();

private:
    void SetProgress(uint32_t nPercent)
    {
        if (m_pTask == nullptr)
            return;
        const uint32_t nLow = m_pTask->GetRangeLow();
        const uint32_t nHigh = m_pTask->GetRangeHigh();
        m_pTask->m_nPercent = static_cast<int32_t>(nLow + (nHigh - nLow) * nPercent / 100);
    }
    bool IsStopRow(uint32_t y) const { return m_pTask != nullptr && y % m_nStep == 0 && m_pTask->IsStopRequested(); }
    void SetError(const char* pText)
    {
        if (m_pTask != nullptr)
            m_pTask->SetErrorText(pText);
    }
    // Why the pixels could not be read: the file cut short when a strip or
    // tile runs past its end.
    const char* FailureText() const { return m_bPastEnd ? vxstr::kFileCutShort : vxstr::kErrorLoadingFile; }
    // Takes the colours of an interleaved row back from multiplied ones.
    void UnmultiplyRow(uint8_t* pRow) const;
    int32_t ReadMetadata();
    int32_t CheckLayout();
    // The layout of a file only libtiff's RGBA reader takes, when it takes it.
    int32_t CheckRgbaLayout();
    int32_t ReadRows();
    // Interleaved 8- and 16-bit strips decoded on several threads, each
    // through a handle of its own (on one worker thread, the strips the
    // loader's own LZW decoder takes, on the calling thread: it decodes them
    // faster than libtiff); LOAD_UNSUPPORTED when the file or the run does
    // not suit (ReadRows then reads it).
    int32_t ReadStripsInParallel();
    // Puts a decoded row (interleaved layouts); extra samples are dropped in
    // place.
    void PutRow(uint8_t* pRow, uint32_t y);
    // A CMYK row through the file's profile, or without one as
    // R = (1 - C)(1 - K) and so on.
    void PutCmykRow(const uint8_t* pRow, uint32_t y);
    // Layouts read through libtiff's RGBA reader, a band of rows at a time,
    // in the order the file stores them.
    int32_t ReadRgbaRows();
    int32_t ReadFloatRows();
    // A row of RGB floats (gray samples repeated) into m_float; false when
    // libtiff fails.
    bool ReadFloatRow(uint32_t y);
    // Divides the RGB floats of m_float by the alphas of the interleaved
    // pixels (nColours colours each) of pPixels; no alpha above 0 gives 0.
    void UnmultiplyFloats(const float* pPixels, uint32_t nColours);

    CAImage& m_image;
    TIFF* m_pTiff;
    CTaskProgress* m_pTask;
    TiffOpener m_fnOpen;
    // The warnings of every handle on the source (damage while strips decode).
    const CTiffWarnings* m_pWarnings;
    ETiffLayout m_layout = ETiffLayout::Rgb8;
    uint16_t m_nBits = 0;
    uint32_t m_nWidth = 0, m_nHeight = 0;
    uint32_t m_nStep = 1;
    uint32_t m_nPlanes = 1;
    // Samples of an interleaved pixel in the file, and the colours used of
    // them (1 grey, 3 RGB, 4 CMYK).
    uint32_t m_nSamples = 1;
    uint32_t m_nColours = 1;
    uint64_t m_nRowBytes = 0;
    bool m_bStopped = false;
    // The first extra sample is an associated alpha (interleaved layouts).
    bool m_bAssociated = false;
    // A strip or tile runs past the end of the file.
    bool m_bPastEnd = false;
    CTransformHandle m_cmykTransform;
    std::vector<uint16_t> m_cmyk;
    std::vector<uint16_t> m_rgb;
    CTiffBuffer m_scanline;
    std::unique_ptr<CTiffRowReader> m_pRows;
    std::vector<uint8_t> m_unpacked;
    std::vector<float> m_float;
};

int32_t CTiffDecoder::ReadMetadata()
{
    SExifInfo& info = *m_image.m_exif.m_pInfo;
    CopyTextTag(m_pTiff, TIFFTAG_MAKE, info.szMake, sizeof(info.szMake));
    CopyTextTag(m_pTiff, TIFFTAG_MODEL, info.szModel, sizeof(info.szModel));
    CopyTextTag(m_pTiff, TIFFTAG_ARTIST, info.szArtist, sizeof(info.szArtist));
    CopyTextTag(m_pTiff, TIFFTAG_COPYRIGHT, info.szCopyright, sizeof(info.szCopyright));
    // The rows are read as stored; the loader turns them by this.
    uint16_t nOrientation = 0;
    if (TIFFGetField(m_pTiff, TIFFTAG_ORIENTATION, &nOrientation) == 1)
        info.nOrientation = nOrientation >= 1 && nOrientation <= 8 ? nOrientation : 0;

    toff_t nOffset = 0;
    if (TIFFGetField(m_pTiff, TIFFTAG_EXIFIFD, &nOffset) == 1) {
        if (TIFFReadEXIFDirectory(m_pTiff, nOffset))
            ReadExifDirectory(m_pTiff, m_image.m_exif);
        // A failed read may have left libtiff inside the broken directory.
        if (!TIFFSetDirectory(m_pTiff, 0))
            return LOAD_UNSUPPORTED;
    }
    nOffset = 0;
    if (TIFFGetField(m_pTiff, TIFFTAG_GPSIFD, &nOffset) == 1) {
        if (TIFFReadGPSDirectory(m_pTiff, nOffset))
            ReadGpsDirectory(m_pTiff, m_image.m_exif);
        if (!TIFFSetDirectory(m_pTiff, 0))
            return LOAD_UNSUPPORTED;
    }
    return LOAD_OK;
}

int32_t CTiffDecoder::CheckLayout()
{
    uint16_t nPhotometric = 0;
    const bool bPhotometric = TIFFGetField(m_pTiff, TIFFTAG_PHOTOMETRIC, &nPhotometric) == 1;
    // Lab files are recognised but not converted: the text names them.
    if (bPhotometric
        && (nPhotometric == PHOTOMETRIC_CIELAB || nPhotometric == PHOTOMETRIC_ICCLAB
            || nPhotometric == PHOTOMETRIC_ITULAB)) {
        SetError(vxstr::kLabTiffNotSupported);
        return LOAD_UNSUPPORTED;
    }
    // The TIFF defaults (1 bit, 1 sample, interleaved, unsigned) stand for
    // absent tags.
    uint16_t nSamples = 0, nPlanar = 0, nFormat = 0, nInkSet = 0;
    TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_BITSPERSAMPLE, &m_nBits);
    TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_SAMPLESPERPIXEL, &nSamples);
    TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_PLANARCONFIG, &nPlanar);
    TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_SAMPLEFORMAT, &nFormat);
    TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_INKSET, &nInkSet);
    // 32-bit samples are read as floats, narrower ones as unsigned integers:
    // samples of any other kind would be taken for what they are not.
    const bool bFloat = m_nBits == 32;
    if (nFormat != (bFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT))
        return LOAD_UNSUPPORTED;
    const bool bGrayOrRgb = bPhotometric && (nPhotometric == PHOTOMETRIC_MINISBLACK || nPhotometric == PHOTOMETRIC_RGB);
    const uint32_t nColours = bGrayOrRgb && nPhotometric == PHOTOMETRIC_RGB ? 3 : 1;
    // Samples beyond the colours (alpha and the like) are read and dropped.
    if (bGrayOrRgb && nPlanar == PLANARCONFIG_CONTIG && nSamples >= nColours) {
        const bool bGray = nColours == 1;
        switch (m_nBits) {
        case 8:
            m_layout = bGray ? ETiffLayout::Gray8 : ETiffLayout::Rgb8;
            break;
        case 16:
            m_layout = bGray ? ETiffLayout::Gray16 : ETiffLayout::Rgb16;
            break;
        case 32:
            m_layout = bGray ? ETiffLayout::GrayFloat : ETiffLayout::RgbFloat;
            break;
        default:
            return bFloat ? LOAD_UNSUPPORTED : CheckRgbaLayout();
        }
        m_nPlanes = 1;
        m_nSamples = nSamples;
        m_nColours = nColours;
        m_nRowBytes = uint64_t(m_nWidth) * nSamples * (m_nBits / 8);
        m_bAssociated = nSamples > nColours && HasAssociatedAlpha(m_pTiff);
        return LOAD_OK;
    }
    // Separate planes with an associated alpha go through the RGBA reader,
    // which reads the alpha plane with them.
    const bool bAssociatedPlane = nSamples > nColours && HasAssociatedAlpha(m_pTiff);
    if (bGrayOrRgb && nPlanar == PLANARCONFIG_SEPARATE && nColours == 3 && nSamples >= 3
        && !(bAssociatedPlane && !bFloat)) {
        switch (m_nBits) {
        case 1:
        case 2:
        case 4:
        case 8:
            m_layout = ETiffLayout::PlanarSmall;
            break;
        case 16:
            m_layout = ETiffLayout::Planar16;
            break;
        case 32:
            m_layout = ETiffLayout::PlanarFloat;
            break;
        default:
            return LOAD_UNSUPPORTED;
        }
        m_nPlanes = 3;
        m_nRowBytes = (uint64_t(m_nWidth) * m_nBits + 7) / 8;
        return LOAD_OK;
    }
    if (bPhotometric && nPhotometric == PHOTOMETRIC_SEPARATED && nInkSet == INKSET_CMYK && nSamples >= 4
        && nPlanar == PLANARCONFIG_CONTIG && (m_nBits == 8 || m_nBits == 16)) {
        m_layout = m_nBits == 8 ? ETiffLayout::Cmyk8 : ETiffLayout::Cmyk16;
        m_nPlanes = 1;
        m_nSamples = nSamples;
        m_nColours = 4;
        m_nRowBytes = uint64_t(m_nWidth) * nSamples * (m_nBits / 8);
        return LOAD_OK;
    }
    return bFloat ? LOAD_UNSUPPORTED : CheckRgbaLayout();
}

int32_t CTiffDecoder::CheckRgbaLayout()
{
    char szMessage[1024] = {};
    if (m_nBits > 16 || !TIFFRGBAImageOK(m_pTiff, szMessage))
        return LOAD_UNSUPPORTED;
    m_layout = ETiffLayout::Rgba;
    m_nPlanes = 1;
    m_nRowBytes = 0;
    return LOAD_OK;
}

int32_t CTiffDecoder::Decode()
{
    if (!TIFFSetDirectory(m_pTiff, 0))
        return LOAD_UNSUPPORTED;
    int32_t nResult = ReadMetadata();
    if (nResult != LOAD_OK)
        return nResult;

    uint32_t nWidth = 0, nHeight = 0;
    TIFFGetField(m_pTiff, TIFFTAG_IMAGEWIDTH, &nWidth);
    TIFFGetField(m_pTiff, TIFFTAG_IMAGELENGTH, &nHeight);
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    nResult = CheckLayout();
    if (nResult != LOAD_OK)
        return nResult;
    if (nWidth < 16 || nHeight < 16)
        return LOAD_FAILED;
    if (uint64_t(nWidth) * nHeight > kMaxImagePixels) {
        SetError(vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }
    // No memory is taken for pixels that the file's bytes cannot code.
    const STiffDataSize data = MeasureTiffData(m_pTiff);
    m_bPastEnd = data.bPastEnd;
    if (!data.Fits()) {
        SetError(FailureText());
        return LOAD_FAILED;
    }

    SExifInfo& info = *m_image.m_exif.m_pInfo;
    uint16_t nUnit = 0;
    if (TIFFGetField(m_pTiff, TIFFTAG_RESOLUTIONUNIT, &nUnit) == 1 && nUnit == RESUNIT_INCH) {
        float fX = 0.0f, fY = 0.0f;
        const bool bX = TIFFGetField(m_pTiff, TIFFTAG_XRESOLUTION, &fX) == 1;
        const bool bY = TIFFGetField(m_pTiff, TIFFTAG_YRESOLUTION, &fY) == 1;
        info.nResolutionUnit = 2;
        // Resolutions that are no positive numbers are not taken.
        if (bX && std::isfinite(fX) && fX > 0.0f) {
            info.fXResolution = fX;
            info.fYResolution = bY && std::isfinite(fY) && fY > 0.0f ? fY : fX;
        }
    }

    // A CMYK file's profile converts its colours to sRGB; RGB pixels (and
    // palettes and YCbCr, read as RGB) keep an RGB profile. A profile of
    // another colour space, or no whole profile, is left.
    uint32_t nProfileSize = 0;
    const void* pProfile = nullptr;
    uint16_t nPhotometric = 0;
    TIFFGetField(m_pTiff, TIFFTAG_PHOTOMETRIC, &nPhotometric);
    const bool bCmyk = m_layout == ETiffLayout::Cmyk8 || m_layout == ETiffLayout::Cmyk16;
    if (TIFFGetField(m_pTiff, TIFFTAG_ICCPROFILE, &nProfileSize, &pProfile) == 1
        && TiffProfileFitsPixels(pProfile, nProfileSize, nPhotometric)) {
        if (bCmyk)
            m_cmykTransform.Reset(CreateCmykToSRGBTransform(pProfile, nProfileSize));
        else if (nPhotometric != PHOTOMETRIC_SEPARATED)
            m_image.m_profile.SetData(pProfile, nProfileSize);
    }

    m_nStep = std::max(1u, 2000u / nWidth);
    if (m_layout == ETiffLayout::Rgba) {
        if (!m_image.Allocate(nWidth, nHeight)) {
            SetError(vxstr::kNotEnoughMemory);
            return LOAD_NO_MEMORY;
        }
        nResult = ReadRgbaRows();
        if (nResult != LOAD_OK) {
            m_image.FreeData();
            if (nResult == LOAD_FAILED)
                SetError(FailureText());
            else if (nResult == LOAD_NO_MEMORY)
                SetError(vxstr::kNotEnoughMemory);
            return nResult;
        }
        if (m_bStopped || (m_pTask != nullptr && m_pTask->IsStopRequested())) {
            m_image.FreeData();
            return LOAD_STOPPED;
        }
        m_image.m_exif.WriteExifBlock();
        return LOAD_OK;
    }
    if (bCmyk) {
        m_cmyk.resize(size_t(nWidth) * 4);
        m_rgb.resize(size_t(nWidth) * 3);
    }

    // The decoded row must hold what the row writers take.
    const uint64_t nScanline = TIFFScanlineSize64(m_pTiff);
    if (nScanline < m_nRowBytes)
        return LOAD_UNSUPPORTED;
    const uint32_t nBitsPerPixel = m_nPlanes == 1 ? static_cast<uint32_t>(m_nRowBytes / nWidth * 8) : m_nBits;
    m_pRows = std::make_unique<CTiffRowReader>(m_pTiff, nWidth, nHeight, m_nPlanes, m_nRowBytes, m_pWarnings);
    nResult = m_pRows->Init(nBitsPerPixel);
    if (nResult != LOAD_OK) {
        if (nResult == LOAD_FAILED)
            SetError(FailureText());
        return nResult;
    }

    if (!m_image.Allocate(nWidth, nHeight)) {
        SetError(vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }
    if (!m_scanline.Allocate(nScanline)) {
        m_image.FreeData();
        SetError(vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }

    const bool bFloat = m_layout == ETiffLayout::GrayFloat || m_layout == ETiffLayout::RgbFloat
        || m_layout == ETiffLayout::PlanarFloat;
    nResult = bFloat ? ReadFloatRows() : ReadRows();
    if (nResult != LOAD_OK) {
        m_image.FreeData();
        SetError(nResult == LOAD_NO_MEMORY ? vxstr::kNotEnoughMemory : FailureText());
        return nResult;
    }
    if (m_bStopped || (m_pTask != nullptr && m_pTask->IsStopRequested())) {
        m_image.FreeData();
        return LOAD_STOPPED;
    }
    m_image.m_exif.WriteExifBlock();
    return LOAD_OK;
}

void CTiffDecoder::UnmultiplyRow(uint8_t* pRow) const
{
    if (m_nBits == 8) {
        for (uint32_t x = 0; x < m_nWidth; ++x) {
            uint8_t* p = pRow + size_t(x) * m_nSamples;
            for (uint32_t c = 0; c < m_nColours; ++c)
                p[c] = Unmultiply(p[c], p[m_nColours]);
        }
        return;
    }
    auto* p16 = reinterpret_cast<uint16_t*>(pRow);
    for (uint32_t x = 0; x < m_nWidth; ++x) {
        uint16_t* p = p16 + size_t(x) * m_nSamples;
        for (uint32_t c = 0; c < m_nColours; ++c)
            p[c] = Unmultiply16(p[c], p[m_nColours]);
    }
}

void CTiffDecoder::PutRow(uint8_t* pRow, uint32_t y)
{
    if (m_layout == ETiffLayout::Cmyk8 || m_layout == ETiffLayout::Cmyk16) {
        PutCmykRow(pRow, y);
        return;
    }
    if (m_bAssociated)
        UnmultiplyRow(pRow);
    if (m_nSamples != m_nColours) {
        // Only the colours stay, moved to the front of the row.
        const size_t nBytes = m_nBits / 8;
        const size_t nKeep = m_nColours * nBytes;
        const size_t nPixel = m_nSamples * nBytes;
        for (uint32_t x = 1; x < m_nWidth; ++x)
            std::memmove(pRow + x * nKeep, pRow + x * nPixel, nKeep);
    }
    switch (m_layout) {
    case ETiffLayout::Gray8:
        m_image.PutRowGray8(pRow, 0, y, m_nWidth);
        break;
    case ETiffLayout::Gray16:
        m_image.PutRowGray16(reinterpret_cast<const uint16_t*>(pRow), 0, y, m_nWidth);
        break;
    case ETiffLayout::Rgb8:
        m_image.PutRowRGB8(pRow, 0, y, m_nWidth);
        break;
    default:
        m_image.PutRowRGB16(reinterpret_cast<const uint16_t*>(pRow), 0, y, m_nWidth);
        break;
    }
}

void CTiffDecoder::PutCmykRow(const uint8_t* pRow, uint32_t y)
{
    const bool b8 = m_layout == ETiffLayout::Cmyk8;
    const auto* p16 = reinterpret_cast<const uint16_t*>(pRow);
    uint16_t* pCmyk = m_cmyk.data();
    for (uint32_t x = 0; x < m_nWidth; ++x) {
        const size_t i = size_t(x) * m_nSamples;
        for (uint32_t c = 0; c < 4; ++c)
            pCmyk[4 * x + c] = b8 ? static_cast<uint16_t>(pRow[i + c] * 257u) : p16[i + c];
    }
    uint16_t* pRgb = m_rgb.data();
    if (!TranslateCmykRow(m_cmykTransform.Get(), pCmyk, m_nWidth, pRgb)) {
        for (uint32_t x = 0; x < m_nWidth; ++x) {
            const uint32_t nPaper = 65535u - pCmyk[4 * x + 3];
            for (uint32_t c = 0; c < 3; ++c)
                pRgb[3 * x + c]
                    = static_cast<uint16_t>((uint64_t(65535u - pCmyk[4 * x + c]) * nPaper + 32767u) / 65535u);
        }
    }
    m_image.PutRowRGB16(pRgb, 0, y, m_nWidth);
}

// The load result of a banded read through libtiff's RGBA conversion.
int32_t LoadResultOfBands(ETiffBands result)
{
    switch (result) {
    case ETiffBands::Ok:
        return LOAD_OK;
    case ETiffBands::Stopped:
        return LOAD_STOPPED;
    case ETiffBands::NoMemory:
        return LOAD_NO_MEMORY;
    case ETiffBands::Unsupported:
        return LOAD_UNSUPPORTED;
    default:
        return LOAD_FAILED;
    }
}

int32_t CTiffDecoder::ReadRgbaRows()
{
    std::vector<uint8_t> rgb(size_t(m_nWidth) * 3);
    const ETiffBands result = ReadTiffRgbaBands(m_pTiff, m_pWarnings, kMaxRgbaBandPixels,
        [&](const uint32_t* pRaster, uint32_t y0, uint32_t nRows, bool bAlpha) {
            SetProgress(static_cast<uint32_t>(y0 * uint64_t(100) / m_nHeight));
            for (uint32_t r = 0; r < nRows; ++r) {
                const uint32_t* s = pRaster + size_t(r) * m_nWidth;
                for (uint32_t x = 0; x < m_nWidth; ++x) {
                    // The reader's colours come multiplied by the alpha.
                    const uint32_t p = s[x], a = bAlpha ? TIFFGetA(p) : 255;
                    const uint32_t c[3] = { TIFFGetR(p), TIFFGetG(p), TIFFGetB(p) };
                    for (uint32_t i = 0; i < 3; ++i)
                        rgb[3 * x + i] = bAlpha ? Unmultiply(c[i], a) : static_cast<uint8_t>(c[i]);
                }
                m_image.PutRowRGB8(rgb.data(), 0, y0 + r, m_nWidth);
            }
            return m_pTask == nullptr || !m_pTask->IsStopRequested();
        });
    if (result == ETiffBands::Stopped) {
        m_bStopped = true;
        return LOAD_OK;
    }
    return LoadResultOfBands(result);
}

int32_t CTiffDecoder::ReadStripsInParallel()
{
    const int32_t nWorkers = std::min(g_app.nWorkerThreads, kMaxDecodeThreads);
    // CMYK rows are converted through buffers of the decoder's own.
    if (!m_fnOpen || nWorkers < 1 || m_nPlanes != 1 || m_nColours == 4 || TIFFIsTiled(m_pTiff)
        || uint64_t(m_nWidth) * m_nHeight < kMinParallelPixels
        || (nWorkers == 1 && SuitsLzwStripDecoder(m_pTiff) == EOwnLzw::No))
        return LOAD_UNSUPPORTED;
    uint32_t nRowsPerStrip = 0;
    TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_ROWSPERSTRIP, &nRowsPerStrip);
    nRowsPerStrip = std::clamp<uint32_t>(nRowsPerStrip, 1, m_nHeight);
    const uint32_t nStrips = TIFFNumberOfStrips(m_pTiff);
    const uint64_t nPitch = TIFFScanlineSize64(m_pTiff);
    const uint64_t nStripBytes = nPitch * nRowsPerStrip;
    if (nStrips < 2 || nStrips != (m_nHeight - 1) / nRowsPerStrip + 1 || nPitch < m_nRowBytes
        || TIFFStripSize64(m_pTiff) != nStripBytes)
        return LOAD_UNSUPPORTED;
    // Each thread holds a strip: together no more than the bound.
    const int32_t nThreads = static_cast<int32_t>(std::min<uint64_t>(
        { uint64_t(nWorkers), nStrips, kMaxParallelStripBytes / std::max<uint64_t>(nStripBytes, 1) }));
    if (nThreads < 1 || (nThreads == 1 && nWorkers > 1))
        return LOAD_UNSUPPORTED;
    const bool bInline = nThreads == 1;

    // Strips are taken in runs of about kRowsPerClaim rows, in order.
    const uint32_t nClaim = std::max(1u, kRowsPerClaim / nRowsPerStrip);
    std::atomic<uint32_t> nNext { 0 };
    std::atomic<uint32_t> nRowsDone { 0 };
    std::atomic<int32_t> nFailure { LOAD_OK };
    std::atomic<bool> bStop { false };
    const uint32_t nCompression = [&] {
        uint16_t n = 0;
        TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_COMPRESSION, &n);
        return n;
    }();
    auto worker = [&]() -> uint32_t {
        try {
            // Options of the handle's own, whose warnings after the open
            // (its directory read) are the damage of its strips.
            CTiffOptions options;
            SMemoryTiff source {};
            TIFF* pTiff = m_fnOpen(&source, options.Get());
            CTiffHandle handle(pTiff);
            const uint64_t nOpenWarnings = options.Warnings()->Count();
            auto clean = [&] { return options.Warnings()->Count() == nOpenWarnings; };
            uint16_t nOwnCompression = 0;
            if (pTiff != nullptr)
                TIFFGetFieldDefaulted(pTiff, TIFFTAG_COMPRESSION, &nOwnCompression);
            // The handle must see the very layout the first one saw.
            if (pTiff == nullptr || TIFFNumberOfStrips(pTiff) != nStrips || TIFFScanlineSize64(pTiff) != nPitch
                || TIFFStripSize64(pTiff) != nStripBytes || nOwnCompression != nCompression) {
                nFailure.store(LOAD_FAILED);
                return 0;
            }
            // Regular LZW strips are decoded here, all others by libtiff.
            const EOwnLzw ownLzw = SuitsLzwStripDecoder(pTiff);
            uint16_t nSamples = 0, nBits = 0;
            TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLESPERPIXEL, &nSamples);
            TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &nBits);
            std::vector<uint8_t> strip(static_cast<size_t>(nStripBytes) + kLzwSlack);
            std::vector<uint8_t> raw;
            for (;;) {
                const uint32_t s0 = nNext.fetch_add(nClaim);
                if (s0 >= nStrips || nFailure.load() != LOAD_OK || bStop.load())
                    return 0;
                for (uint32_t s = s0; s < std::min(nStrips, s0 + nClaim); ++s) {
                    const uint32_t y0 = s * nRowsPerStrip;
                    const uint32_t nRows = std::min(nRowsPerStrip, m_nHeight - y0);
                    const tmsize_t nWant = static_cast<tmsize_t>(nPitch * nRows);
                    size_t nRawBytes = 0;
                    const uint8_t* pRaw
                        = ownLzw != EOwnLzw::No ? GetRawStrip(pTiff, source, s, nStripBytes, raw, &nRawBytes) : nullptr;
                    const bool bDecoded = pRaw != nullptr
                        && DecodeLzwStrip(pRaw, nRawBytes, strip.data(), static_cast<size_t>(nWant), strip.size());
                    if (bDecoded && ownLzw == EOwnLzw::Horizontal)
                        UndoHorizontalPredictor(strip.data(), static_cast<size_t>(nPitch), nRows, nSamples, nBits);
                    if ((!bDecoded && TIFFReadEncodedStrip(pTiff, s, strip.data(), nWant) < nWant) || !clean()) {
                        nFailure.store(LOAD_FAILED);
                        return 0;
                    }
                    for (uint32_t r = 0; r < nRows; ++r)
                        PutRow(strip.data() + r * nPitch, y0 + r);
                    nRowsDone.fetch_add(nRows, std::memory_order_relaxed);
                }
                if (m_pTask != nullptr && m_pTask->IsStopRequested())
                    bStop.store(true);
                if (bInline)
                    SetProgress(static_cast<uint32_t>(nRowsDone.load() * uint64_t(100) / m_nHeight));
            }
        } catch (const std::bad_alloc&) {
            nFailure.store(LOAD_NO_MEMORY);
        } catch (...) {
            nFailure.store(LOAD_FAILED);
        }
        return 0;
    };

    if (bInline) {
        worker();
        if (nFailure.load() != LOAD_OK)
            return nFailure.load();
        m_bStopped = bStop.load();
        return LOAD_OK;
    }
    std::vector<std::unique_ptr<CWorkerThread>> threads;
    std::vector<CWorkerThread*> handles;
    try {
        for (int32_t i = 0; i < nThreads; ++i) {
            threads.push_back(std::make_unique<CWorkerThread>(worker, ThreadPriority::BelowNormal));
            handles.push_back(threads.back().get());
        }
    } catch (...) {
        // The threads made so far were never resumed: they end unrun.
        return LOAD_NO_MEMORY;
    }
    for (auto& pThread : threads)
        pThread->Resume();
    WaitForAllThreads(handles.data(), nThreads, 100,
        [&] { SetProgress(static_cast<uint32_t>(nRowsDone.load() * uint64_t(100) / m_nHeight)); });
    threads.clear();
    if (nFailure.load() != LOAD_OK)
        return nFailure.load();
    m_bStopped = bStop.load();
    return LOAD_OK;
}

int32_t CTiffDecoder::ReadRows()
{
    const int32_t nParallel = ReadStripsInParallel();
    if (nParallel != LOAD_UNSUPPORTED)
        return nParallel;
    uint8_t* pRow = m_scanline.Get();
    if (m_layout == ETiffLayout::PlanarSmall)
        m_unpacked.resize(m_nWidth);
    for (uint32_t y = 0; y < m_nHeight; ++y) {
        SetProgress(static_cast<uint32_t>(y * uint64_t(100) / m_nHeight));
        if (m_nPlanes == 1) {
            if (!m_pRows->ReadRow(y, 0, pRow))
                return LOAD_FAILED;
            PutRow(pRow, y);
            if (IsStopRow(y)) {
                m_bStopped = true;
                return LOAD_OK;
            }
            continue;
        }
        for (uint16_t nPlane = 0; nPlane < 3; ++nPlane) {
            if (!m_pRows->ReadRow(y, nPlane, pRow))
                return LOAD_FAILED;
            if (m_layout == ETiffLayout::Planar16) {
                m_image.PutChannel16(reinterpret_cast<const uint16_t*>(pRow), 0, y, m_nWidth, nPlane);
            } else if (m_nBits == 8) {
                m_image.PutChannel8(pRow, 0, y, m_nWidth, nPlane);
            } else {
                UnpackSamples(pRow, m_unpacked.data(), m_nWidth, m_nBits);
                m_image.PutChannel8(m_unpacked.data(), 0, y, m_nWidth, nPlane);
            }
            if (IsStopRow(y)) {
                m_bStopped = true;
                return LOAD_OK;
            }
        }
    }
    return LOAD_OK;
}

bool CTiffDecoder::ReadFloatRow(uint32_t y)
{
    uint8_t* pRow = m_scanline.Get();
    float* pOut = m_float.data();
    if (m_layout == ETiffLayout::RgbFloat) {
        if (!m_pRows->ReadRow(y, 0, pRow))
            return false;
        const float* pRgb = reinterpret_cast<const float*>(pRow);
        for (uint32_t x = 0; x < m_nWidth; ++x)
            std::memcpy(pOut + 3 * x, pRgb + size_t(x) * m_nSamples, 3 * sizeof(float));
        if (m_bAssociated)
            UnmultiplyFloats(pRgb, 3);
        return true;
    }
    if (m_layout == ETiffLayout::GrayFloat) {
        if (!m_pRows->ReadRow(y, 0, pRow))
            return false;
        const float* pGray = reinterpret_cast<const float*>(pRow);
        for (uint32_t x = 0; x < m_nWidth; ++x)
            pOut[3 * x] = pOut[3 * x + 1] = pOut[3 * x + 2] = pGray[size_t(x) * m_nSamples];
        if (m_bAssociated)
            UnmultiplyFloats(pGray, 1);
        return true;
    }
    for (uint16_t nPlane = 0; nPlane < 3; ++nPlane) {
        if (!m_pRows->ReadRow(y, nPlane, pRow))
            return false;
        const float* pPlane = reinterpret_cast<const float*>(pRow);
        for (uint32_t x = 0; x < m_nWidth; ++x)
            pOut[3 * x + nPlane] = pPlane[x];
    }
    return true;
}

void CTiffDecoder::UnmultiplyFloats(const float* pPixels, uint32_t nColours)
{
    for (uint32_t x = 0; x < m_nWidth; ++x) {
        const float a = pPixels[size_t(x) * m_nSamples + nColours];
        for (uint32_t c = 0; c < 3; ++c)
            m_float[3 * x + c] = a > 0.0f ? m_float[3 * x + c] / a : 0.0f;
    }
}

int32_t CTiffDecoder::ReadFloatRows()
{
    m_float.resize(size_t(m_nWidth) * 3);
    // Pass 1: the largest sample. Samples that are no finite numbers play no
    // part; the row writer saturates them (NaN and negative values to 0).
    float fMax = 0.0f;
    for (uint32_t y = 0; y < m_nHeight; ++y) {
        SetProgress(static_cast<uint32_t>(y * uint64_t(50) / m_nHeight));
        if (!ReadFloatRow(y))
            return LOAD_FAILED;
        for (float f : m_float) {
            if (std::isfinite(f) && f > fMax)
                fMax = f;
        }
        if (IsStopRow(y)) {
            m_bStopped = true;
            return LOAD_OK;
        }
    }
    if (fMax <= 1.0f)
        fMax = 0.0f;
    for (uint32_t y = 0; y < m_nHeight; ++y) {
        SetProgress(static_cast<uint32_t>(50 + y * uint64_t(50) / m_nHeight));
        if (!ReadFloatRow(y))
            return LOAD_FAILED;
        m_image.PutRowFloat(m_float.data(), 0, y, m_nWidth, fMax);
        if (IsStopRow(y)) {
            m_bStopped = true;
            return LOAD_OK;
        }
    }
    return LOAD_OK;
}

int32_t DecodeOpenTiff(
    CAImage& image, TIFF* pTiff, CTaskProgress* pTask, TiffOpener fnOpen, const CTiffWarnings* pWarnings)
{
    CTiffHandle handle(pTiff);
    CTiffDecoder decoder(image, pTiff, pTask, std::move(fnOpen), pWarnings);
    return decoder.Decode();
}

// Reads bytes of an open file by position, or of a block in memory.
TiffByteReader FileByteReader(int fd)
{
    return [fd](uint64_t nOffset, uint8_t* pDest, size_t nBytes) -> size_t {
        const ssize_t n = pread(fd, pDest, nBytes, static_cast<off_t>(nOffset));
        return n > 0 ? static_cast<size_t>(n) : 0;
    };
}

TiffByteReader MemoryByteReader(const uint8_t* pData, size_t nSize)
{
    return [pData, nSize](uint64_t nOffset, uint8_t* pDest, size_t nBytes) -> size_t {
        if (pData == nullptr || nOffset >= nSize)
            return 0;
        const size_t n = std::min<uint64_t>(nBytes, nSize - nOffset);
        std::memcpy(pDest, pData + nOffset, n);
        return n;
    };
}

void SetTaskText(CTaskProgress* pTask, const std::string& strText)
{
    if (pTask != nullptr)
        pTask->SetErrorText(strText);
}

// The exception boundary of the readers.
template <typename F> int32_t GuardTiffRead(CAImage& image, CTaskProgress* pTask, F&& read)
{
    try {
        return read();
    } catch (const std::bad_alloc&) {
        image.FreeData();
        if (pTask != nullptr)
            pTask->SetErrorText(vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    } catch (...) {
        image.FreeData();
        if (pTask != nullptr)
            pTask->SetErrorText(vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }
}

} // namespace

void GpsValueToRational(float fValue, uint32_t* pNumerator, uint32_t* pDenominator)
{
    *pNumerator = 0;
    *pDenominator = 1;
    if (!(fValue >= 0.0f) || !std::isfinite(fValue))
        return;
    uint32_t d = 1;
    float t = fValue;
    for (;;) {
        t = static_cast<float>(d) * fValue;
        if (t == std::floor(t) || d == 1000000000u)
            break;
        d *= 10;
    }
    *pNumerator = t >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(t);
    *pDenominator = d;
}

void SilenceTiffHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

int32_t CAImage::LoadTiff(const std::filesystem::path& strPath, CTaskProgress* pTask)
{
    SilenceTiffHandlers();
    CSemaphoreLock codecLock(g_CodecSemaphore);
    return GuardTiffRead(*this, pTask, [&]() -> int32_t {
        const int fd = OpenRegularFile(strPath.string());
        if (fd < 0) {
            g_nLastLoadError = errno;
            return LOAD_FAILED;
        }
        CTiffOptions options;
        // Read, never mapped ("m"): a file that another program cuts short
        // under the load gives short reads and a load error, where a mapped
        // page past the new end would end the process.
        TIFF* pTiff = TIFFFdOpenExt(fd, strPath.c_str(), "rm", options.Get());
        if (pTiff == nullptr) {
            struct stat st { };
            const uint64_t nFileSize = fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
            const std::string strText = IsTiffCutInItsDirectory(FileByteReader(fd), nFileSize)
                ? std::string(vxstr::kFileCutShort)
                : MislabelledPictureText(fd, strPath);
            if (!strText.empty())
                SetTaskText(pTask, strText);
            close(fd);
            return LOAD_FAILED;
        }
        // More handles read the same open file by position (the path may
        // name another file by now).
        struct stat st { };
        const uint64_t nFileSize = fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
        auto fnOpen = [&](SMemoryTiff* pSource, TIFFOpenOptions* pOptions) -> TIFF* {
            *pSource = { nullptr, nFileSize, 0, fd };
            return TIFFClientOpenExt(strPath.c_str(), "rm", pSource, ReadMemory, WriteMemory, SeekMemory, CloseMemory,
                SizeMemory, MapMemory, UnmapMemory, pOptions);
        };
        return DecodeOpenTiff(
            *this, pTiff, pTask, nFileSize != 0 ? TiffOpener(fnOpen) : TiffOpener(), options.Warnings());
    });
}

int32_t ReadTiffFromMemory(CAImage& image, const uint8_t* pData, size_t nSize, CTaskProgress* pTask)
{
    SilenceTiffHandlers();
    return GuardTiffRead(image, pTask, [&]() -> int32_t {
        SMemoryTiff source { pData, nSize, 0 };
        CTiffOptions options;
        TIFF* pTiff = TIFFClientOpenExt("memory", "rm", &source, ReadMemory, WriteMemory, SeekMemory, CloseMemory,
            SizeMemory, MapMemory, UnmapMemory, options.Get());
        if (pTiff == nullptr) {
            if (IsTiffCutInItsDirectory(MemoryByteReader(pData, nSize), nSize))
                SetTaskText(pTask, vxstr::kFileCutShort);
            return LOAD_FAILED;
        }
        auto fnOpen = [&](SMemoryTiff* pOther, TIFFOpenOptions* pOptions) -> TIFF* {
            *pOther = { pData, nSize, 0 };
            return TIFFClientOpenExt("memory", "rm", pOther, ReadMemory, WriteMemory, SeekMemory, CloseMemory,
                SizeMemory, MapMemory, UnmapMemory, pOptions);
        };
        return DecodeOpenTiff(image, pTiff, pTask, fnOpen, options.Warnings());
    });
}

namespace {

// Reads the first directory into 8-bit B, G, R, A rows. Gray and RGB
// pixels of 8 or 16 bits with their samples interleaved are read row by row
// as they are; the first extra sample is the alpha when the file says it is
// one (its colours are taken back from multiplied ones when it is
// associated). Every other layout goes through libtiff's RGBA reader, whose
// colours come multiplied by the alpha and are taken back the same way.
class CTiffOverlayDecoder {
public:
    CTiffOverlayDecoder(TIFF* pTiff, COverlayBitmap& bitmap, CTaskProgress* pTask, const CTiffWarnings* pWarnings)
        : m_pTiff(pTiff)
        , m_bitmap(bitmap)
        , m_pTask(pTask)
        , m_pWarnings(pWarnings)
    {
    }

    int32_t Decode()
    {
        if (!TIFFSetDirectory(m_pTiff, 0))
            return LOAD_FAILED;
        if (TIFFGetField(m_pTiff, TIFFTAG_IMAGEWIDTH, &m_nWidth) != 1
            || TIFFGetField(m_pTiff, TIFFTAG_IMAGELENGTH, &m_nHeight) != 1 || m_nWidth == 0 || m_nHeight == 0
            || uint64_t(m_nWidth) * m_nHeight > kMaxImagePixels)
            return LOAD_FAILED;
        // No memory is taken for pixels that the file's bytes cannot code.
        const STiffDataSize data = MeasureTiffData(m_pTiff);
        m_bPastEnd = data.bPastEnd;
        if (!data.Fits())
            return LOAD_FAILED;
        uint16_t nPhotometric = 0, nSamples = 0, nBits = 0, nPlanar = 0, nFormat = 0;
        const bool bPhotometric = TIFFGetField(m_pTiff, TIFFTAG_PHOTOMETRIC, &nPhotometric) == 1;
        TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_BITSPERSAMPLE, &nBits);
        TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_SAMPLESPERPIXEL, &nSamples);
        TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_PLANARCONFIG, &nPlanar);
        TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_SAMPLEFORMAT, &nFormat);
        const uint16_t nColours = nPhotometric == PHOTOMETRIC_RGB ? 3 : 1;
        if (bPhotometric && (nPhotometric == PHOTOMETRIC_RGB || nPhotometric == PHOTOMETRIC_MINISBLACK)
            && nPlanar == PLANARCONFIG_CONTIG && (nBits == 8 || nBits == 16) && nFormat == SAMPLEFORMAT_UINT
            && nSamples >= nColours) {
            uint16_t nExtra = 0;
            const uint16_t* pExtra = nullptr;
            if (nSamples > nColours && TIFFGetField(m_pTiff, TIFFTAG_EXTRASAMPLES, &nExtra, &pExtra) == 1 && nExtra > 0
                && pExtra != nullptr && (pExtra[0] == EXTRASAMPLE_ASSOCALPHA || pExtra[0] == EXTRASAMPLE_UNASSALPHA)) {
                m_bAlpha = true;
                m_bAssociated = pExtra[0] == EXTRASAMPLE_ASSOCALPHA;
            }
            return ReadSamples(nSamples, nColours, nBits);
        }
        return ReadThroughRgba();
    }

    // A strip or tile of the picture runs past the end of the file.
    bool IsPastEnd() const { return m_bPastEnd; }

private:
    bool IsStopRow(uint32_t y) const
    {
        return m_pTask != nullptr && y % std::max(1u, 2000u / m_nWidth) == 0 && m_pTask->IsStopRequested();
    }

    int32_t ReadSamples(uint16_t nSamples, uint16_t nColours, uint16_t nBits)
    {
        const uint64_t nRowBytes = uint64_t(m_nWidth) * nSamples * (nBits / 8);
        const uint64_t nScanline = TIFFScanlineSize64(m_pTiff);
        if (nScanline < nRowBytes)
            return LOAD_UNSUPPORTED;
        CTiffRowReader rows(m_pTiff, m_nWidth, m_nHeight, 1, nRowBytes, m_pWarnings);
        const int32_t nInit = rows.Init(uint32_t(nSamples) * nBits);
        if (nInit != LOAD_OK)
            return nInit;
        CTiffBuffer scanline;
        if (!scanline.Allocate(nScanline) || !m_bitmap.Allocate(m_nWidth, m_nHeight, kPixelFormat32bppARGB))
            return LOAD_NO_MEMORY;
        const uint8_t* p8 = scanline.Get();
        const auto* p16 = reinterpret_cast<const uint16_t*>(scanline.Get());
        auto sample = [&](size_t i) -> uint32_t { return nBits == 8 ? p8[i] : p16[i] >> 8; };
        for (uint32_t y = 0; y < m_nHeight; ++y) {
            if (m_pTask != nullptr)
                m_pTask->SetStepProgress(y, m_nHeight);
            if (!rows.ReadRow(y, 0, scanline.Get()))
                return LOAD_FAILED;
            uint8_t* d = m_bitmap.GetRow(y);
            for (uint32_t x = 0; x < m_nWidth; ++x, d += 4) {
                const size_t i = size_t(x) * nSamples;
                const uint32_t r = sample(i), g = nColours == 3 ? sample(i + 1) : r;
                const uint32_t b = nColours == 3 ? sample(i + 2) : r;
                const uint32_t a = m_bAlpha ? sample(i + nColours) : 255;
                if (m_bAssociated) {
                    d[0] = Unmultiply(b, a), d[1] = Unmultiply(g, a), d[2] = Unmultiply(r, a);
                } else {
                    d[0] = static_cast<uint8_t>(b), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(r);
                }
                d[3] = static_cast<uint8_t>(a);
            }
            if (IsStopRow(y))
                return LOAD_STOPPED;
        }
        return LOAD_OK;
    }

    // The rows a band at a time, turned by the flips the file's orientation
    // holds (its turns by a quarter are left), as libtiff's whole-picture
    // reading gives them.
    int32_t ReadThroughRgba()
    {
        uint16_t nOrientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_ORIENTATION, &nOrientation);
        const bool bFlipX = nOrientation == ORIENTATION_TOPRIGHT || nOrientation == ORIENTATION_BOTRIGHT
            || nOrientation == ORIENTATION_RIGHTTOP || nOrientation == ORIENTATION_RIGHTBOT;
        const bool bFlipY = nOrientation == ORIENTATION_BOTRIGHT || nOrientation == ORIENTATION_BOTLEFT
            || nOrientation == ORIENTATION_RIGHTBOT || nOrientation == ORIENTATION_LEFTBOT;
        char szMessage[1024] = {};
        if (!TIFFRGBAImageOK(m_pTiff, szMessage))
            return LOAD_UNSUPPORTED;
        if (!m_bitmap.Allocate(m_nWidth, m_nHeight, kPixelFormat32bppARGB))
            return LOAD_NO_MEMORY;
        const ETiffBands result = ReadTiffRgbaBands(m_pTiff, m_pWarnings, kMaxRgbaBandPixels,
            [&](const uint32_t* pRaster, uint32_t y0, uint32_t nRows, bool bAlpha) {
                for (uint32_t r = 0; r < nRows; ++r) {
                    const uint32_t y = y0 + r;
                    uint8_t* d = m_bitmap.GetRow(bFlipY ? m_nHeight - 1 - y : y);
                    const uint32_t* s = pRaster + size_t(r) * m_nWidth;
                    for (uint32_t x = 0; x < m_nWidth; ++x) {
                        const uint32_t p = s[bFlipX ? m_nWidth - 1 - x : x], a = bAlpha ? TIFFGetA(p) : 255;
                        const uint32_t r8 = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
                        uint8_t* q = d + size_t(x) * 4;
                        q[0] = bAlpha ? Unmultiply(b, a) : static_cast<uint8_t>(b);
                        q[1] = bAlpha ? Unmultiply(g, a) : static_cast<uint8_t>(g);
                        q[2] = bAlpha ? Unmultiply(r8, a) : static_cast<uint8_t>(r8);
                        q[3] = static_cast<uint8_t>(a);
                    }
                }
                if (m_pTask != nullptr)
                    m_pTask->SetStepProgress(y0 + nRows, m_nHeight);
                return m_pTask == nullptr || !m_pTask->IsStopRequested();
            });
        return LoadResultOfBands(result);
    }

    TIFF* m_pTiff;
    COverlayBitmap& m_bitmap;
    CTaskProgress* m_pTask;
    const CTiffWarnings* m_pWarnings;
    uint32_t m_nWidth = 0, m_nHeight = 0;
    bool m_bAlpha = false;
    bool m_bAssociated = false;
    bool m_bPastEnd = false;
};

} // namespace

int32_t ReadTiffOverlay(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress* pTask)
{
    SilenceTiffHandlers();
    int32_t nResult = LOAD_FAILED;
    bool bPastEnd = false;
    try {
        SMemoryTiff source { pData, pData != nullptr ? nSize : 0, 0 };
        CTiffOptions options;
        TIFF* pTiff = TIFFClientOpenExt("memory", "rm", &source, ReadMemory, WriteMemory, SeekMemory, CloseMemory,
            SizeMemory, MapMemory, UnmapMemory, options.Get());
        if (pTiff != nullptr) {
            CTiffHandle handle(pTiff);
            CTiffOverlayDecoder decoder(pTiff, bitmap, pTask, options.Warnings());
            nResult = decoder.Decode();
            bPastEnd = decoder.IsPastEnd();
        } else {
            bPastEnd = IsTiffCutInItsDirectory(MemoryByteReader(pData, source.nSize), source.nSize);
        }
    } catch (const std::bad_alloc&) {
        nResult = LOAD_NO_MEMORY;
    } catch (...) {
        nResult = LOAD_FAILED;
    }
    if (nResult != LOAD_OK)
        bitmap.Allocate(0, 0, 0);
    if (pTask != nullptr && (nResult == LOAD_FAILED || nResult == LOAD_NO_MEMORY))
        pTask->SetErrorText(nResult == LOAD_NO_MEMORY ? vxstr::kNotEnoughMemory
                : bPastEnd                            ? vxstr::kFileCutShort
                                                      : vxstr::kErrorLoadingFile);
    return nResult;
}
