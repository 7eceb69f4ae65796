#include "thumbs/ThumbDecode.h"

#include "platform/UniqueFd.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/ResampleBitmap.h"
#include "thumbs/ThrottledFileRead.h"
#include "thumbs/ThumbTexts.h"

#include "image/colour/CColorProfile.h"
#include "image/core/ImageOrientation.h"
#include "image/core/Results.h"
#include "image/formats/CExifData.h"
#include "image/formats/CJpegReader.h"
#include "image/formats/PngReader.h"
#include "image/formats/RawDecoderProgram.h"
#include "image/formats/TiffDataChecks.h"
#include "image/formats/TiffRgbaBands.h"
#include "platform/CodecSemaphore.h"
#include "platform/ColorManagement.h"
#include "platform/Event.h"
#include "platform/RegularFile.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void CopyText(char* pDest, size_t nCapacity, const char* pText, size_t nMax)
{
    if (pText == nullptr || nCapacity == 0) {
        return;
    }
    const size_t nLength = std::min({ strnlen(pText, nMax), nCapacity - 1 });
    std::memcpy(pDest, pText, nLength);
    pDest[nLength] = '\0';
}

// A new bitmap of the given size, or null when the size is unusable or
// memory is short.
std::unique_ptr<QImage> NewBitmap(uint64_t nWidth, uint64_t nHeight)
{
    if (nWidth == 0 || nHeight == 0 || nWidth > 0x7FFFFFFF || nHeight > 0x7FFFFFFF
        || nWidth * nHeight > kMaxImagePixels) {
        return nullptr;
    }
    try {
        auto pBitmap = std::make_unique<QImage>(static_cast<int>(nWidth), static_cast<int>(nHeight), kThumbFormat);
        if (pBitmap->isNull()) {
            return nullptr;
        }
        return pBitmap;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Turns a bitmap of kThumbFormat upright by a recorded orientation
// (ImageOrientation.h); false, leaving it as it was, when memory is short.
bool TurnBitmapUpright(std::unique_ptr<QImage>& pBitmap, int32_t nOrientation)
{
    if (!pBitmap || !IsTurningOrientation(nOrientation)) {
        return true;
    }
    const uint32_t nWidth = static_cast<uint32_t>(pBitmap->width());
    const uint32_t nHeight = static_cast<uint32_t>(pBitmap->height());
    const bool bSwap = OrientationSwapsSides(nOrientation);
    std::unique_ptr<QImage> pUpright = NewBitmap(bSwap ? nHeight : nWidth, bSwap ? nWidth : nHeight);
    if (!pUpright) {
        return false;
    }
    const QImage& stored = *pBitmap;
    OrientPixels(stored.constBits(), static_cast<size_t>(stored.bytesPerLine()), nWidth, nHeight, 3, nOrientation,
        pUpright->bits(), static_cast<size_t>(pUpright->bytesPerLine()));
    pBitmap = std::move(pUpright);
    return true;
}

// The upright picture's size into the record, from the stored one's.
void SetUprightSize(SExifInfo& info, uint32_t nWidth, uint32_t nHeight)
{
    const bool bSwap = OrientationSwapsSides(info.nOrientation);
    info.nWidth = static_cast<int32_t>(bSwap ? nHeight : nWidth);
    info.nHeight = static_cast<int32_t>(bSwap ? nWidth : nHeight);
}

// Largest JPEG or TIFF file read whole before decoding; larger ones are
// decoded from the file.
constexpr uint64_t kMaxFileInMemory = uint64_t { 256 } << 20;

// Reads a regular file of at most kMaxFileInMemory bytes whole through the
// throttled reader (a chunk at a time under the codec semaphore, so that
// other loaders decode meanwhile); false when it is empty, larger, memory is
// short or the read fails.
bool ReadFileIntoMemory(int fd, SMemoryBlock& block)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxFileInMemory
        && ReadDescriptorThrottled(block, fd);
}

// A TIFF file read through libtiff's client interface. Every read of the
// file holds the codec semaphore and nothing else does, so that several
// loaders decode at once while file reads stay one at a time. Small reads
// (a strip of a few rows) are served from a window read ahead a megabyte at
// a time, so that loaders take the semaphore once per window rather than
// once per strip; large ones go straight into libtiff's buffer. The file is
// not mapped, so a file cut short by another program is a read error, never
// a fault.
struct STiffFile {
    STiffFile() = default;
    STiffFile(const STiffFile&) = delete;
    STiffFile& operator=(const STiffFile&) = delete;
    ~STiffFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    static constexpr size_t kWindow = size_t { 1 } << 20;
    int fd = -1;
    uint64_t nSize = 0;
    uint64_t nPos = 0;
    std::unique_ptr<uint8_t[]> pWindow;
    uint64_t nWindowStart = 0;
    size_t nWindowLength = 0;
};

// Reads up to nWanted bytes at nOffset under the codec semaphore; the bytes
// read (fewer at the end of the file or on an error).
size_t ReadFileAt(int fd, uint64_t nOffset, uint8_t* pDest, size_t nWanted)
{
    CSemaphoreLock lock(g_CodecSemaphore);
    size_t nDone = 0;
    while (nDone < nWanted && nOffset + nDone <= static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        const ssize_t n = ::pread(fd, pDest + nDone, nWanted - nDone, static_cast<off_t>(nOffset + nDone));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        nDone += static_cast<size_t>(n);
    }
    return nDone;
}

tmsize_t TiffFileRead(thandle_t h, void* pBuffer, tmsize_t nSize)
{
    auto* p = static_cast<STiffFile*>(h);
    if (nSize <= 0) {
        return 0;
    }
    auto* pDest = static_cast<uint8_t*>(pBuffer);
    const size_t nWanted = static_cast<size_t>(nSize);
    size_t nDone = 0;
    while (nDone < nWanted) {
        if (p->nPos >= p->nWindowStart && p->nPos < p->nWindowStart + p->nWindowLength) {
            const size_t nAt = static_cast<size_t>(p->nPos - p->nWindowStart);
            const size_t n = std::min(nWanted - nDone, p->nWindowLength - nAt);
            std::memcpy(pDest + nDone, p->pWindow.get() + nAt, n);
            nDone += n;
            p->nPos += n;
            continue;
        }
        if (nWanted - nDone >= STiffFile::kWindow) {
            const size_t n = ReadFileAt(p->fd, p->nPos, pDest + nDone, nWanted - nDone);
            nDone += n;
            p->nPos += n;
            break;
        }
        if (!p->pWindow) {
            p->pWindow.reset(new (std::nothrow) uint8_t[STiffFile::kWindow]);
            if (!p->pWindow) {
                break;
            }
        }
        p->nWindowStart = p->nPos;
        p->nWindowLength = ReadFileAt(p->fd, p->nPos, p->pWindow.get(), STiffFile::kWindow);
        if (p->nWindowLength == 0) {
            break;
        }
    }
    return static_cast<tmsize_t>(nDone);
}

tmsize_t TiffFileWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t TiffFileSeek(thandle_t h, toff_t nOffset, int nWhence)
{
    auto* p = static_cast<STiffFile*>(h);
    uint64_t nBase = 0;
    if (nWhence == SEEK_CUR) {
        nBase = p->nPos;
    } else if (nWhence == SEEK_END) {
        nBase = p->nSize;
    }
    p->nPos = nBase + nOffset;
    return p->nPos;
}

int TiffFileClose(thandle_t)
{
    return 0;
}

toff_t TiffFileSize(thandle_t h)
{
    return static_cast<STiffFile*>(h)->nSize;
}

int TiffFileMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TiffFileUnmap(thandle_t, void*, toff_t) { }

struct STiffCloser {
    void operator()(TIFF* p) const { TIFFClose(p); }
};

// Numbers of a rational or floating-point field, whatever storage (float or
// double) the linked libtiff gives it; false when absent or not numeric.
bool GetTiffNumber(TIFF* pTiff, uint32_t nTag, double& value)
{
    const TIFFField* pField = TIFFFieldWithTag(pTiff, nTag);
    if (pField == nullptr || TIFFFieldPassCount(pField) || TIFFFieldReadCount(pField) != 1) {
        return false;
    }
    const TIFFDataType type = TIFFFieldDataType(pField);
    if (type != TIFF_RATIONAL && type != TIFF_SRATIONAL && type != TIFF_FLOAT && type != TIFF_DOUBLE) {
        return false;
    }
    if (TIFFFieldSetGetSize(pField) == 8) {
        double d = 0;
        if (TIFFGetField(pTiff, nTag, &d) != 1) {
            return false;
        }
        value = d;
        return true;
    }
    if (TIFFFieldSetGetSize(pField) == 4) {
        float f = 0;
        if (TIFFGetField(pTiff, nTag, &f) != 1) {
            return false;
        }
        value = f;
        return true;
    }
    return false;
}

float ToFloat(double d)
{
    if (!std::isfinite(d)) {
        return 0.0f;
    }
    return static_cast<float>(std::clamp(d, -3.0e38, 3.0e38));
}

void CopyTiffText(TIFF* pTiff, uint32_t nTag, char* pDest, size_t nCapacity)
{
    const char* pText = nullptr;
    if (TIFFGetField(pTiff, nTag, &pText) == 1) {
        CopyText(pDest, nCapacity, pText, nCapacity - 1);
    }
}

void ReadTiffExifDirectory(TIFF* pTiff, SExifInfo& info)
{
    const char* pText = nullptr;
    if (TIFFGetField(pTiff, EXIFTAG_DATETIMEORIGINAL, &pText) == 1) {
        CopyText(info.szDateTimeOriginal, sizeof(info.szDateTimeOriginal), pText, 19);
    }
    double d = 0;
    if (GetTiffNumber(pTiff, EXIFTAG_FOCALLENGTH, d)) {
        info.fFocalLength = ToFloat(d);
    }
    const TIFFField* pIsoField = TIFFFieldWithTag(pTiff, EXIFTAG_ISOSPEEDRATINGS);
    if (pIsoField != nullptr && TIFFFieldPassCount(pIsoField) && TIFFFieldSetGetCountSize(pIsoField) == 2
        && TIFFFieldSetGetSize(pIsoField) == 2) {
        uint16_t nCount = 0;
        const uint16_t* pIso = nullptr;
        if (TIFFGetField(pTiff, EXIFTAG_ISOSPEEDRATINGS, &nCount, &pIso) == 1 && nCount > 0 && pIso != nullptr) {
            info.nISO = pIso[0];
        }
    }
    if (GetTiffNumber(pTiff, EXIFTAG_FNUMBER, d)) {
        info.fFNumber = ToFloat(d);
    }
    if (GetTiffNumber(pTiff, EXIFTAG_EXPOSURETIME, d)) {
        info.fExposureTime = ToFloat(d);
    }
}

// One TIFF sample as a byte: 8 bits copied, 16 bits their high byte, 32-bit
// floats scaled from 0..1.
template <int Bits> uint8_t SampleByte(const uint8_t* pRow, size_t nIndex)
{
    if constexpr (Bits == 8) {
        return pRow[nIndex];
    } else if constexpr (Bits == 16) {
        uint16_t v;
        std::memcpy(&v, pRow + 2 * nIndex, 2);
        return static_cast<uint8_t>(v >> 8);
    } else {
        float f;
        std::memcpy(&f, pRow + 4 * nIndex, 4);
        if (!(f > 0.0f)) {
            return 0;
        }
        if (f <= 1.0f) {
            return static_cast<uint8_t>(f * 255.0f);
        }
        return 255;
    }
}

template <int Bits> void ConvertContiguousRow(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, uint16_t nSamples)
{
    if (nSamples == 1) {
        for (uint32_t x = 0; x < nWidth; ++x) {
            const uint8_t v = SampleByte<Bits>(pSrc, x);
            pDst[3 * x + 0] = v;
            pDst[3 * x + 1] = v;
            pDst[3 * x + 2] = v;
        }
    } else {
        for (uint32_t x = 0; x < nWidth; ++x) {
            pDst[3 * x + 0] = SampleByte<Bits>(pSrc, 3 * size_t { x } + 2);
            pDst[3 * x + 1] = SampleByte<Bits>(pSrc, 3 * size_t { x } + 1);
            pDst[3 * x + 2] = SampleByte<Bits>(pSrc, 3 * size_t { x } + 0);
        }
    }
}

template <int Bits> void ConvertPlaneRow(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, uint16_t nPlane)
{
    // Planes 0, 1, 2 are R, G, B; the bitmap holds B, G, R.
    const size_t nByte = 2 - nPlane;
    for (uint32_t x = 0; x < nWidth; ++x) {
        pDst[3 * x + nByte] = SampleByte<Bits>(pSrc, x);
    }
}

void ConvertRow(int nBits, bool bPlanar, const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, uint16_t nSamplesOrPlane)
{
    switch (nBits) {
    case 8:
        bPlanar ? ConvertPlaneRow<8>(pSrc, pDst, nWidth, nSamplesOrPlane)
                : ConvertContiguousRow<8>(pSrc, pDst, nWidth, nSamplesOrPlane);
        break;
    case 16:
        bPlanar ? ConvertPlaneRow<16>(pSrc, pDst, nWidth, nSamplesOrPlane)
                : ConvertContiguousRow<16>(pSrc, pDst, nWidth, nSamplesOrPlane);
        break;
    default:
        bPlanar ? ConvertPlaneRow<32>(pSrc, pDst, nWidth, nSamplesOrPlane)
                : ConvertContiguousRow<32>(pSrc, pDst, nWidth, nSamplesOrPlane);
        break;
    }
}

// Largest strip read whole; files with larger strips are read one scanline
// at a time.
constexpr tmsize_t kMaxTiffStripBuffer = tmsize_t { 16 } << 20;

// The rows of one plane of a striped TIFF, top to bottom: whole strips into
// one buffer, or one scanline at a time when a strip is too large for that.
// A warning of the handle (pWarnings) while rows decode is damage: no row
// comes after it.
class CTiffRows {
public:
    bool Init(TIFF* tif, uint32_t nHeight, tmsize_t nScanline, const CTiffWarnings* pWarnings)
    {
        m_pWarnings = pWarnings;
        m_nWarnings = pWarnings != nullptr ? pWarnings->Count() : 0;
        m_tif = tif;
        m_nHeight = nHeight;
        m_nScanline = nScanline;
        uint32_t nRowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &nRowsPerStrip);
        m_nRowsPerStrip = std::min(nRowsPerStrip, nHeight);
        const tmsize_t nStrip = TIFFStripSize(tif);
        m_bStrips = m_nRowsPerStrip > 0 && nStrip > 0 && nStrip <= kMaxTiffStripBuffer
            && static_cast<uint64_t>(nStrip) >= uint64_t { m_nRowsPerStrip } * static_cast<uint64_t>(nScanline);
        const tmsize_t nBuffer = m_bStrips ? nStrip : nScanline;
        m_pBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(nBuffer)]);
        return m_pBuffer != nullptr;
    }

    void StartPlane(uint16_t nPlane)
    {
        m_nPlane = nPlane;
        m_nRow = 0;
        m_nFirst = 0;
        m_nLoaded = 0;
    }

    // The next row, null when it cannot be read.
    const uint8_t* Next()
    {
        if (m_nRow >= m_nHeight) {
            return nullptr;
        }
        if (!m_bStrips) {
            if (TIFFReadScanline(m_tif, m_pBuffer.get(), m_nRow, m_nPlane) < 0 || !Clean()) {
                return nullptr;
            }
            ++m_nRow;
            return m_pBuffer.get();
        }
        if (m_nRow >= m_nFirst + m_nLoaded) {
            const uint32_t nRows = std::min(m_nRowsPerStrip, m_nHeight - m_nRow);
            const tmsize_t nWanted = static_cast<tmsize_t>(nRows) * m_nScanline;
            if (TIFFReadEncodedStrip(m_tif, TIFFComputeStrip(m_tif, m_nRow, m_nPlane), m_pBuffer.get(), nWanted)
                    < nWanted
                || !Clean()) {
                return nullptr;
            }
            m_nFirst = m_nRow;
            m_nLoaded = nRows;
        }
        const uint8_t* pRow
            = m_pBuffer.get() + static_cast<size_t>(m_nRow - m_nFirst) * static_cast<size_t>(m_nScanline);
        ++m_nRow;
        return pRow;
    }

private:
    bool Clean() const { return m_pWarnings == nullptr || m_pWarnings->Count() == m_nWarnings; }

    TIFF* m_tif = nullptr;
    const CTiffWarnings* m_pWarnings = nullptr;
    uint64_t m_nWarnings = 0;
    std::unique_ptr<uint8_t[]> m_pBuffer;
    tmsize_t m_nScanline = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nRowsPerStrip = 0;
    uint32_t m_nRow = 0;
    uint32_t m_nFirst = 0;
    uint32_t m_nLoaded = 0;
    uint16_t m_nPlane = 0;
    bool m_bStrips = false;
};

// The whole number by which a TIFF is shrunk while it is read: as large as
// possible while the shrunk picture keeps at least four times the size of
// the thumbnail that fits the box, so that the final resample still does
// most of the filtering (block averages alone alias fine patterns). 1 (no
// shrinking) for small pictures and large boxes.
uint32_t TiffShrinkFactor(uint32_t nWidth, uint32_t nHeight, uint64_t nPackedBox)
{
    const QSize target = FitWithin(nWidth, nHeight, PackedWidth(nPackedBox), PackedHeight(nPackedBox));
    if (target.isEmpty()) {
        return 1;
    }
    const uint32_t nFactor = std::min(
        nWidth / (4 * static_cast<uint32_t>(target.width())), nHeight / (4 * static_cast<uint32_t>(target.height())));
    // At most 255, which keeps the column sums of 16-bit samples within 32 bits.
    return std::clamp<uint32_t>(nFactor, 1, 255);
}

// Adds one row of nCount samples to the column sums: 8 and 16-bit samples
// as they are, floats as the bytes SampleByte makes of them.
template <int Bits> void AddRowSums(const uint8_t* pRow, uint32_t* pSums, size_t nCount)
{
    if constexpr (Bits == 8) {
        for (size_t i = 0; i < nCount; ++i) {
            pSums[i] += pRow[i];
        }
    } else if constexpr (Bits == 16) {
        for (size_t i = 0; i < nCount; ++i) {
            uint16_t v;
            std::memcpy(&v, pRow + 2 * i, 2);
            pSums[i] += v;
        }
    } else {
        for (size_t i = 0; i < nCount; ++i) {
            pSums[i] += SampleByte<32>(pRow, i);
        }
    }
}

void AddRowSums(int nBits, const uint8_t* pRow, uint32_t* pSums, size_t nCount)
{
    switch (nBits) {
    case 8:
        AddRowSums<8>(pRow, pSums, nCount);
        break;
    case 16:
        AddRowSums<16>(pRow, pSums, nCount);
        break;
    default:
        AddRowSums<32>(pRow, pSums, nCount);
        break;
    }
}

// One shrunk row from the column sums of nRows rows: pixel x is the mean of
// the block of columns x * nFactor up to (x + 1) * nFactor (fewer at the
// right edge). 16-bit means keep their high byte, as full-size rows do; byte
// means are rounded. nSamples is 3 for RGB pixels (written B, G, R) and 1 for
// grey (written to all three bytes) or for one plane (written to byte
// nByte).
void WriteShrunkRow(const uint32_t* pSums, uint32_t nWidth, uint32_t nFactor, uint32_t nRows, int nBits,
    uint16_t nSamples, int nByte, uint8_t* pDst)
{
    const uint64_t nScale = nBits == 16 ? 256 : 1;
    for (uint32_t x0 = 0; x0 < nWidth; x0 += nFactor, pDst += 3) {
        const uint32_t nCols = std::min(nFactor, nWidth - x0);
        const uint64_t nDivisor = uint64_t { nCols } * nRows * nScale;
        const uint64_t nBias = nScale == 1 ? nDivisor / 2 : 0;
        const uint32_t* pBlock = pSums + size_t { x0 } * nSamples;
        uint64_t sums[3] = { 0, 0, 0 };
        for (uint32_t k = 0; k < nCols; ++k) {
            for (uint16_t c = 0; c < nSamples; ++c) {
                sums[c] += pBlock[size_t { k } * nSamples + c];
            }
        }
        if (nSamples == 3) {
            pDst[0] = static_cast<uint8_t>((sums[2] + nBias) / nDivisor);
            pDst[1] = static_cast<uint8_t>((sums[1] + nBias) / nDivisor);
            pDst[2] = static_cast<uint8_t>((sums[0] + nBias) / nDivisor);
        } else {
            const auto v = static_cast<uint8_t>((sums[0] + nBias) / nDivisor);
            if (nByte < 0) {
                pDst[0] = v;
                pDst[1] = v;
                pDst[2] = v;
            } else {
                pDst[nByte] = v;
            }
        }
    }
}

struct STransformDeleter {
    void operator()(SColorTransform* p) const { DeleteColorTransform(p); }
};

// A colour sample of nBits (8 or 16) multiplied by its alpha, taken back to
// the plain colour.
uint32_t UnmultiplySample(uint32_t c, uint32_t a, uint32_t nMax)
{
    return a == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(nMax, (uint64_t { c } * nMax + a / 2) / a));
}

// The colours of an interleaved TIFF row: samples beyond them (alpha) are
// left out, colours multiplied by an associated alpha taken back from it,
// CMYK pixels become 8-bit R, G, B through the file's profile (or as
// R = (1 - C)(1 - K) and so on without one). Rows of the colours alone pass
// as they are.
class CPixelRow {
public:
    CPixelRow(uint16_t nBits, uint16_t nSamples, uint16_t nColours, uint32_t nWidth, HTRANSFORM hCmyk, bool bAssociated)
        : m_nBits(nBits)
        , m_nSamples(nSamples)
        , m_nColours(nColours)
        , m_nWidth(nWidth)
        , m_hCmyk(hCmyk)
        , m_bAssociated(bAssociated && nSamples > nColours && nColours != 4 && nBits != 32)
    {
    }

    bool Init()
    {
        if (m_nSamples == m_nColours && m_nColours != 4) {
            return true;
        }
        try {
            m_row.resize(size_t { m_nWidth } * 3 * sizeof(float));
            if (m_nColours == 4) {
                m_cmyk.resize(size_t { m_nWidth } * 4);
                m_rgb.resize(size_t { m_nWidth } * 3);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    const uint8_t* Take(const uint8_t* pRow)
    {
        if (m_nSamples == m_nColours && m_nColours != 4) {
            return pRow;
        }
        const size_t nBytes = m_nBits / 8u;
        if (m_nColours != 4) {
            for (uint32_t x = 0; x < m_nWidth; ++x) {
                std::memcpy(m_row.data() + size_t { x } * m_nColours * nBytes,
                    pRow + size_t { x } * m_nSamples * nBytes, m_nColours * nBytes);
            }
            if (m_bAssociated) {
                Unmultiply(pRow);
            }
            return m_row.data();
        }
        for (uint32_t x = 0; x < m_nWidth; ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                const size_t i = size_t { x } * m_nSamples + c;
                uint16_t v = 0;
                if (nBytes == 2) {
                    std::memcpy(&v, pRow + 2 * i, 2);
                } else {
                    v = static_cast<uint16_t>(pRow[i] * 257u);
                }
                m_cmyk[4 * size_t { x } + c] = v;
            }
        }
        if (!TranslateCmykRow(m_hCmyk, m_cmyk.data(), m_nWidth, m_rgb.data())) {
            for (uint32_t x = 0; x < m_nWidth; ++x) {
                const uint64_t nPaper = 65535u - m_cmyk[4 * size_t { x } + 3];
                for (uint32_t c = 0; c < 3; ++c) {
                    m_rgb[3 * size_t { x } + c]
                        = static_cast<uint16_t>(((65535u - m_cmyk[4 * size_t { x } + c]) * nPaper + 32767u) / 65535u);
                }
            }
        }
        for (size_t i = 0; i < size_t { m_nWidth } * 3; ++i) {
            m_row[i] = static_cast<uint8_t>((m_rgb[i] * 255u + 32767u) / 65535u);
        }
        return m_row.data();
    }

private:
    // The colours in m_row divided by the alphas of pRow (8 or 16 bits).
    void Unmultiply(const uint8_t* pRow)
    {
        for (uint32_t x = 0; x < m_nWidth; ++x) {
            const size_t nAlpha = size_t { x } * m_nSamples + m_nColours;
            for (uint32_t c = 0; c < m_nColours; ++c) {
                const size_t i = size_t { x } * m_nColours + c;
                if (m_nBits == 8) {
                    m_row[i] = static_cast<uint8_t>(UnmultiplySample(m_row[i], pRow[nAlpha], 255));
                } else {
                    uint16_t v = 0;
                    uint16_t a = 0;
                    std::memcpy(&v, m_row.data() + 2 * i, 2);
                    std::memcpy(&a, pRow + 2 * nAlpha, 2);
                    v = static_cast<uint16_t>(UnmultiplySample(v, a, 65535));
                    std::memcpy(m_row.data() + 2 * i, &v, 2);
                }
            }
        }
    }

    uint16_t m_nBits, m_nSamples, m_nColours;
    uint32_t m_nWidth;
    HTRANSFORM m_hCmyk;
    bool m_bAssociated;
    std::vector<uint8_t> m_row;
    std::vector<uint16_t> m_cmyk;
    std::vector<uint16_t> m_rgb;
};

} // namespace

bool IsStopSignalled(CEvent* pStop)
{
    return pStop != nullptr && pStop->IsSet();
}

int32_t DecodeJpeg(CJpegReader& reader, std::unique_ptr<QImage>& pBitmap, SExifInfo* pInfo, CColorProfile* pIcc,
    CEvent* pStop, bool bFast, uint64_t nPackedBox)
{
    pBitmap.reset();
    bool bProfile = false;
    try {
        bProfile = reader.ReadHeader();
    } catch (const std::exception&) {
        return -1;
    }
    if (pInfo != nullptr) {
        SetUprightSize(*pInfo, reader.GetOutputWidth(), reader.GetOutputHeight());
    }
    const int32_t nStopInterval = ThumbStopInterval(reader.GetOutputWidth());
    std::unique_ptr<QImage> pTarget;
    int32_t nResult = 1;
    try {
        reader.SetOutputRGB();
        reader.DisableQuantize();
        reader.SetScaleForSize(PackedWidth(nPackedBox), PackedHeight(nPackedBox));
        if (bFast) {
            reader.SetFastDecoding();
            reader.SetDitherMode(JDITHER_NONE);
        }
        if (!reader.StartDecompress()) {
            return -1;
        }
        const uint32_t nWidth = reader.GetOutputWidth();
        const uint32_t nHeight = reader.GetOutputHeight();
        pTarget = reader.GetOutputComponents() == 3 ? NewBitmap(nWidth, nHeight) : nullptr;
        if (!pTarget) {
            reader.Abort();
            return -1;
        }
        uint32_t nRows = 0;
        while (nRows < nHeight) {
            if (reader.ReadScanline(pTarget->scanLine(static_cast<int>(nRows))) != 1) {
                nResult = -1;
                break;
            }
            ++nRows;
            if (nRows % static_cast<uint32_t>(nStopInterval) == 0 && IsStopSignalled(pStop)) {
                nResult = 0;
                break;
            }
        }
        if (nRows < nHeight) {
            reader.Abort();
        } else {
            reader.FinishDecompress();
        }
    } catch (const std::exception&) {
        nResult = -1;
    }
    if (nResult != 1) {
        return nResult;
    }
    if (bProfile && pIcc != nullptr && reader.m_nIccProfileSize != 0) {
        pIcc->SetData(reader.m_pIccProfile.get(), reader.m_nIccProfileSize);
    }
    pBitmap = std::move(pTarget);
    return 1;
}

int32_t LoadJpegFromMemory(const uint8_t* pData, size_t nSize, std::unique_ptr<QImage>& pBitmap, CEvent* pStop,
    bool bFast, uint64_t nPackedBox, CColorProfile* pIcc)
{
    pBitmap.reset();
    if (pData == nullptr || nSize == 0) {
        return -1;
    }
    CJpegReader reader;
    reader.SetSourceMemory(pData, nSize);
    return DecodeJpeg(reader, pBitmap, nullptr, pIcc, pStop, bFast, nPackedBox);
}

int32_t LoadJpegThumbnail(const std::string& strPath, std::unique_ptr<QImage>& pBitmap, SExifInfo* pInfo,
    CColorProfile* pIcc, CEvent* pStop, bool bFast, uint64_t nPackedBox)
{
    pBitmap.reset();
    CUniqueFd file(OpenRegularFile(strPath));
    if (file.Get() < 0) {
        return -1;
    }
    // The file is read whole through the throttled reader and decoded from
    // memory after it, so that several loaders decode at once while file
    // reads take turns. A file too large for that is decoded from the file
    // under the semaphore.
    SMemoryBlock block;
    if (!ReadFileIntoMemory(file.Get(), block)) {
        FILE* pFile = ::fdopen(file.Get(), "rb");
        if (pFile == nullptr) {
            return -1;
        }
        file.Release();
        int32_t nResult;
        {
            CSemaphoreLock lock(g_CodecSemaphore);
            CJpegReader reader;
            reader.SetSourceFile(pFile);
            nResult = DecodeJpeg(reader, pBitmap, pInfo, pIcc, pStop, bFast, nPackedBox);
        }
        std::fclose(pFile);
        return nResult;
    }
    // Read through a stream over the bytes, so that a file missing only its
    // end marker decodes as it does from the file.
    FILE* pMemory = ::fmemopen(block.pData.get(), static_cast<size_t>(block.nSize), "rb");
    if (pMemory == nullptr) {
        return -1;
    }
    int32_t nResult;
    {
        CJpegReader reader;
        reader.SetSourceFile(pMemory);
        nResult = DecodeJpeg(reader, pBitmap, pInfo, pIcc, pStop, bFast, nPackedBox);
    }
    std::fclose(pMemory);
    return nResult;
}

namespace {

// Most pixels a band of libtiff's RGBA conversion holds while a thumbnail
// is read.
constexpr uint64_t kMaxTiffBandPixels = uint64_t { 1 } << 20;

// The layouts the scanline reading leaves (palettes, bilevel and other
// small depths, YCbCr, tiles, separate planes with an associated alpha)
// through libtiff's RGBA conversion a band at a time, shrunk by whole blocks
// as the bands arrive, rows as stored: no full-size copy is made, whatever
// the picture's size. The alpha is dropped, the colours taken back from the
// multiplied ones. 1 with the bitmap, 0 stopped, -1 damaged or short of
// memory, -2 a layout the conversion does not take.
int32_t LoadTiffRgbaThumbnail(TIFF* tif, const CTiffWarnings& warnings, uint32_t nWidth, uint32_t nHeight,
    CEvent* pStop, uint64_t nPackedBox, std::unique_ptr<QImage>& pBitmap)
{
    const uint32_t nFactor = TiffShrinkFactor(nWidth, nHeight, nPackedBox);
    std::unique_ptr<QImage> pTarget = NewBitmap((nWidth + nFactor - 1) / nFactor, (nHeight + nFactor - 1) / nFactor);
    if (!pTarget) {
        return -1;
    }
    std::vector<uint8_t> rgb;
    std::vector<uint32_t> sums;
    try {
        rgb.resize(size_t { nWidth } * 3);
        sums.resize(nFactor > 1 ? size_t { nWidth } * 3 : 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    uint32_t nSummed = 0;
    const ETiffBands result = ReadTiffRgbaBands(
        tif, &warnings, kMaxTiffBandPixels, [&](const uint32_t* pRaster, uint32_t y0, uint32_t nRows, bool bAlpha) {
            for (uint32_t r = 0; r < nRows; ++r) {
                const uint32_t* pSrc = pRaster + size_t { r } * nWidth;
                for (uint32_t x = 0; x < nWidth; ++x) {
                    const uint32_t p = pSrc[x];
                    const uint32_t a = bAlpha ? TIFFGetA(p) : 255;
                    const uint32_t c[3] = { TIFFGetR(p), TIFFGetG(p), TIFFGetB(p) };
                    for (uint32_t i = 0; i < 3; ++i) {
                        rgb[3 * size_t { x } + i]
                            = static_cast<uint8_t>(bAlpha ? UnmultiplySample(c[i], a, 255) : c[i]);
                    }
                }
                const uint32_t y = y0 + r;
                if (nFactor == 1) {
                    ConvertRow(8, false, rgb.data(), pTarget->scanLine(static_cast<int>(y)), nWidth, 3);
                    continue;
                }
                if (nSummed == 0) {
                    std::fill(sums.begin(), sums.end(), 0u);
                }
                AddRowSums(8, rgb.data(), sums.data(), sums.size());
                if (++nSummed == nFactor || y + 1 == nHeight) {
                    WriteShrunkRow(sums.data(), nWidth, nFactor, nSummed, 8, 3, -1,
                        pTarget->scanLine(static_cast<int>(y / nFactor)));
                    nSummed = 0;
                }
            }
            return !IsStopSignalled(pStop);
        });
    switch (result) {
    case ETiffBands::Ok:
        pBitmap = std::move(pTarget);
        return 1;
    case ETiffBands::Stopped:
        return 0;
    case ETiffBands::Unsupported:
        return -2;
    default:
        return -1;
    }
}

} // namespace

int32_t LoadTiffThumbnail(const std::string& strPath, std::unique_ptr<QImage>& pBitmap, CExifData& exif,
    CColorProfile* pIcc, CEvent* pStop, uint64_t nPackedBox)
{
    pBitmap.reset();
    STiffFile file;
    file.fd = OpenRegularFile(strPath);
    struct stat st { };
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || st.st_size <= 0) {
        return -2;
    }
    file.nSize = static_cast<uint64_t>(st.st_size);
    // The browser reads the file whole through the throttled reader and
    // decodes it from memory; the editor, and the browser for a file too
    // large for memory, read it as libtiff asks, each read under the
    // semaphore.
    SMemoryBlock block;
    const bool bInMemory = IsThumbBrowserBuild() && ReadFileIntoMemory(file.fd, block);
    if (bInMemory) {
        ::close(file.fd);
        file.fd = -1;
    } else {
        ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    TIFFOpenOptions* pOptions = TIFFOpenOptionsAlloc();
    if (pOptions == nullptr) {
        return -1;
    }
    // Warnings while the pixels decode are damage.
    CTiffWarnings warnings;
    warnings.Install(pOptions);
    TIFFOpenOptionsSetMaxSingleMemAlloc(pOptions, tmsize_t { 1 } << 30);
    std::unique_ptr<TIFF, STiffCloser> pTiff(bInMemory
            ? TIFFClientOpenExt("Memory", "r", &block, MemoryTiff::Read, MemoryTiff::Write, MemoryTiff::Seek,
                MemoryTiff::Close, MemoryTiff::Size, MemoryTiff::Map, MemoryTiff::Unmap, pOptions)
            : TIFFClientOpenExt(strPath.c_str(), "rm", &file, TiffFileRead, TiffFileWrite, TiffFileSeek, TiffFileClose,
                TiffFileSize, TiffFileMap, TiffFileUnmap, pOptions));
    TIFFOpenOptionsFree(pOptions);
    if (!pTiff || !TIFFSetDirectory(pTiff.get(), 0)) {
        return -2;
    }
    TIFF* tif = pTiff.get();
    SExifInfo& info = *exif.m_pInfo;
    CopyTiffText(tif, TIFFTAG_MAKE, info.szMake, sizeof(info.szMake));
    CopyTiffText(tif, TIFFTAG_MODEL, info.szModel, sizeof(info.szModel));
    CopyTiffText(tif, TIFFTAG_ARTIST, info.szArtist, sizeof(info.szArtist));
    CopyTiffText(tif, TIFFTAG_COPYRIGHT, info.szCopyright, sizeof(info.szCopyright));
    // Read before the layout is looked at: the generic reader's picture of a
    // layout left to it is turned by it too.
    uint16_t nOrientation = 0;
    info.nOrientation
        = TIFFGetField(tif, TIFFTAG_ORIENTATION, &nOrientation) == 1 && nOrientation >= 1 && nOrientation <= 8
        ? nOrientation
        : 0;
    toff_t nExifOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &nExifOffset) == 1) {
        if (TIFFReadEXIFDirectory(tif, nExifOffset)) {
            ReadTiffExifDirectory(tif, info);
        }
        if (!TIFFSetDirectory(tif, 0)) {
            return -1;
        }
    }

    uint16_t nPhotometric = 0;
    uint16_t nInkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &nInkSet);
    const bool bPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &nPhotometric) == 1;
    const bool bCmyk = bPhotometric && nPhotometric == PHOTOMETRIC_SEPARATED && nInkSet == INKSET_CMYK;
    uint16_t nBits = 0;
    uint16_t nSamples = 0;
    uint16_t nPlanar = 0;
    uint16_t nFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &nBits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &nSamples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &nPlanar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &nFormat);
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &nWidth);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &nHeight);
    // Layouts of unsigned samples of at most 16 bits the scanline reading
    // leaves go through the RGBA conversion, as the editor reads them; Lab
    // pixels are left as they were.
    const bool bLab = bPhotometric
        && (nPhotometric == PHOTOMETRIC_CIELAB || nPhotometric == PHOTOMETRIC_ICCLAB
            || nPhotometric == PHOTOMETRIC_ITULAB);
    auto readRgba = [&]() -> int32_t {
        if (bLab || nFormat != SAMPLEFORMAT_UINT || nBits > 16) {
            return -2;
        }
        if (nWidth < 16 || nHeight < 16 || uint64_t { nWidth } * nHeight > kMaxImagePixels
            || !MeasureTiffData(tif).Fits()) {
            return -1;
        }
        uint32_t nProfileSize = 0;
        void* pProfile = nullptr;
        if (pIcc != nullptr && nPhotometric != PHOTOMETRIC_SEPARATED
            && TIFFGetField(tif, TIFFTAG_ICCPROFILE, &nProfileSize, &pProfile) == 1
            && TiffProfileFitsPixels(pProfile, nProfileSize, nPhotometric)) {
            pIcc->SetData(pProfile, nProfileSize);
        }
        const int32_t nResult = LoadTiffRgbaThumbnail(tif, warnings, nWidth, nHeight, pStop, nPackedBox, pBitmap);
        SetUprightSize(info, nWidth, nHeight);
        return nResult;
    };
    if (!bPhotometric || (nPhotometric != PHOTOMETRIC_MINISBLACK && nPhotometric != PHOTOMETRIC_RGB && !bCmyk)) {
        return readRgba();
    }
    const bool bBitsOk
        = (nBits == 8 || nBits == 16) ? nFormat == SAMPLEFORMAT_UINT : (nBits == 32 && nFormat == SAMPLEFORMAT_IEEEFP);
    const bool bPlanar = nPlanar == PLANARCONFIG_SEPARATE;
    // The colours of a pixel; samples beyond them (alpha) are dropped. CMYK
    // pixels are turned into 8-bit RGB rows as they are read.
    const uint16_t nColours = bCmyk ? 4 : nPhotometric == PHOTOMETRIC_RGB ? 3 : 1;
    const bool bLayoutOk = bCmyk ? nPlanar == PLANARCONFIG_CONTIG && nSamples >= 4 && nBits != 32
        : bPlanar                ? nSamples >= 3
                                 : (nPlanar == PLANARCONFIG_CONTIG && nSamples >= nColours);
    // Tiled files have no scanlines to read; the RGBA conversion takes them.
    if (!bBitsOk || !bLayoutOk || TIFFIsTiled(tif)) {
        return readRgba();
    }
    if (nWidth < 16 || nHeight < 16 || uint64_t { nWidth } * nHeight > kMaxImagePixels) {
        return -1;
    }
    // No memory is taken for pixels that the file's bytes cannot code.
    if (!MeasureTiffData(tif).Fits()) {
        return -1;
    }
    // Separate planes with an associated alpha go to the RGBA conversion,
    // whose colours are taken back from multiplied ones.
    uint16_t nExtra = 0;
    const uint16_t* pExtra = nullptr;
    const bool bAssociated = nSamples > nColours && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &nExtra, &pExtra) == 1
        && nExtra > 0 && pExtra != nullptr && pExtra[0] == EXTRASAMPLE_ASSOCALPHA;
    if (bAssociated && bPlanar) {
        return readRgba();
    }
    // A CMYK file's profile takes its colours to sRGB (without one:
    // R = (1 - C)(1 - K) and so on); an RGB file keeps an RGB one. A profile
    // of another colour space, or no whole profile, is left.
    uint32_t nProfileSize = 0;
    void* pProfile = nullptr;
    HTRANSFORM hCmyk = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &nProfileSize, &pProfile) == 1
        && TiffProfileFitsPixels(pProfile, nProfileSize, nPhotometric)) {
        if (bCmyk) {
            hCmyk = CreateCmykToSRGBTransform(pProfile, nProfileSize);
        } else if (pIcc != nullptr) {
            pIcc->SetData(pProfile, nProfileSize);
        }
    }
    const std::unique_ptr<SColorTransform, STransformDeleter> cmykTransform(hCmyk);
    const tmsize_t nScanline = TIFFScanlineSize(tif);
    const uint64_t nNeeded = uint64_t { nWidth } * (bPlanar ? 1u : nSamples) * (nBits / 8u);
    if (nScanline <= 0 || static_cast<uint64_t>(nScanline) < nNeeded) {
        return -1;
    }
    // Large pictures are shrunk while they are read, so that no full-size
    // copy is ever made: each block of nFactor x nFactor pixels becomes one.
    const uint32_t nFactor = TiffShrinkFactor(nWidth, nHeight, nPackedBox);
    const uint32_t nOutWidth = (nWidth + nFactor - 1) / nFactor;
    const uint32_t nOutHeight = (nHeight + nFactor - 1) / nFactor;
    const uint16_t nPerColumn = bPlanar ? 1 : bCmyk ? 3 : nColours;
    // The depth of the rows summed and converted: CMYK rows become 8-bit RGB.
    const int nRowBits = bCmyk ? 8 : nBits;
    std::unique_ptr<QImage> pTarget = NewBitmap(nOutWidth, nOutHeight);
    CTiffRows rows;
    if (!pTarget || !rows.Init(tif, nHeight, nScanline, &warnings)) {
        return -1;
    }
    // Rows of the colours alone, when the file's pixels hold more.
    CPixelRow colours(nBits, nSamples, nColours, nWidth, hCmyk, bAssociated);
    if (!bPlanar && !colours.Init()) {
        return -1;
    }
    std::unique_ptr<uint32_t[]> pSums;
    const size_t nSumCount = size_t { nWidth } * nPerColumn;
    if (nFactor > 1) {
        pSums.reset(new (std::nothrow) uint32_t[nSumCount]);
        if (!pSums) {
            return -1;
        }
    }
    const int32_t nStopInterval = ThumbStopInterval(nWidth);
    bool bStopped = false;
    const uint16_t nPlanes = bPlanar ? 3 : 1;
    for (uint16_t nPlane = 0; nPlane < nPlanes && !bStopped; ++nPlane) {
        rows.StartPlane(nPlane);
        // Planes 0, 1, 2 are R, G, B; the bitmap holds B, G, R.
        const int nByte = bPlanar ? 2 - nPlane : -1;
        uint32_t nSummed = 0;
        for (uint32_t y = 0; y < nHeight; ++y) {
            const uint8_t* pRow = rows.Next();
            if (pRow == nullptr) {
                return -1;
            }
            if (!bPlanar) {
                pRow = colours.Take(pRow);
            }
            if (nFactor == 1) {
                ConvertRow(nRowBits, bPlanar, pRow, pTarget->scanLine(static_cast<int>(y)), nWidth,
                    bPlanar ? nPlane : nPerColumn);
            } else {
                if (nSummed == 0) {
                    std::fill_n(pSums.get(), nSumCount, 0u);
                }
                AddRowSums(nRowBits, pRow, pSums.get(), nSumCount);
                if (++nSummed == nFactor || y + 1 == nHeight) {
                    WriteShrunkRow(pSums.get(), nWidth, nFactor, nSummed, nRowBits, nPerColumn, nByte,
                        pTarget->scanLine(static_cast<int>(y / nFactor)));
                    nSummed = 0;
                }
            }
            if ((y + 1) % static_cast<uint32_t>(nStopInterval) == 0 && IsStopSignalled(pStop)) {
                bStopped = true;
                break;
            }
        }
    }
    SetUprightSize(info, nWidth, nHeight);
    if (bStopped || IsStopSignalled(pStop)) {
        return 0;
    }
    pBitmap = std::move(pTarget);
    return 1;
}

namespace {

// Takes the raw decoder's thumbnail: the shooting data into the item's
// record, the embedded JPEG preview (decoded here), or the decoded sensor
// data as 8-bit rows.
class CRawThumbSink final : public IRawDecodeSink {
public:
    CRawThumbSink(CExifData& exif, CEvent* pStop, bool bFast, uint64_t nPackedBox, std::unique_ptr<QImage>& pBitmap)
        : m_exif(exif)
        , m_pStop(pStop)
        , m_bFast(bFast)
        , m_nPackedBox(nPackedBox)
        , m_pBitmap(pBitmap)
    {
    }

    bool IsStopped() override { return IsStopSignalled(m_pStop); }
    void LockCodec() override { g_CodecSemaphore.Lock(); }
    void UnlockCodec() override { g_CodecSemaphore.Unlock(); }

    void Metadata(const SRawFileMeta& meta) override
    {
        SExifInfo& info = *m_exif.m_pInfo;
        // The preview and the decoded picture both come as the sensor lies;
        // the decoder forgets the file's flip once it processes.
        info.nOrientation = OrientationOfRawFlip(meta.nFlip);
        const bool bHalf = meta.nFilters != 0;
        const int32_t nWidth = meta.nWidth;
        const int32_t nHeight = meta.nHeight;
        SetUprightSize(info, bHalf ? (nWidth + 1) / 2 : nWidth, bHalf ? (nHeight + 1) / 2 : nHeight);
        info.nISO = std::isfinite(meta.fIso) ? static_cast<int32_t>(std::clamp(meta.fIso, 0.0f, 1.0e9f)) : 0;
        info.fExposureTime = meta.fShutter;
        info.fFNumber = std::floor(meta.fAperture * 10.0f) / 10.0f;
        info.fFocalLength = meta.fFocalLength;
        if (meta.szLens[0] != '\0') {
            CopyText(info.szLens, sizeof(info.szLens), meta.szLens, sizeof(meta.szLens));
        } else {
            CopyText(info.szLens, sizeof(info.szLens), meta.szLensMakerNotes, sizeof(meta.szLensMakerNotes));
        }
        CopyText(info.szComment, sizeof(info.szComment), meta.szDesc, sizeof(meta.szDesc));
        CopyText(info.szModel, sizeof(info.szModel), meta.szModel, sizeof(meta.szModel));
        CopyText(info.szMake, sizeof(info.szMake), meta.szMake, sizeof(meta.szMake));
        CopyText(info.szArtist, sizeof(info.szArtist), meta.szArtist, sizeof(meta.szArtist));
        info.szDateTimeOriginal[0] = '\0';
        const time_t timestamp = static_cast<time_t>(meta.nTimestamp);
        struct tm local { };
        char szDate[64];
        if (localtime_r(&timestamp, &local) != nullptr
            && std::strftime(szDate, sizeof(szDate), "%Y-%m-%d %H:%M:%S", &local) != 0) {
            CopyText(info.szDateTimeOriginal, sizeof(info.szDateTimeOriginal), szDate, 19);
        }
    }

    bool Preview(const uint8_t* pData, size_t nSize) override
    {
        if (LoadJpegFromMemory(pData, nSize, m_pBitmap, m_pStop, m_bFast, m_nPackedBox) == 1) {
            return true;
        }
        m_pBitmap.reset();
        return false;
    }

    bool BeginImage(uint32_t nWidth, uint32_t nHeight, uint32_t nBits) override
    {
        m_nWidth = nWidth;
        m_pTarget = nBits == 8 ? NewBitmap(nWidth, nHeight) : nullptr;
        return m_pTarget != nullptr;
    }

    bool Row(uint32_t y, const uint8_t* pSrc) override
    {
        if (y % 8 == 0 && IsStopSignalled(m_pStop)) {
            return false;
        }
        uint8_t* pDst = m_pTarget->scanLine(static_cast<int>(y));
        for (uint32_t x = 0; x < m_nWidth; ++x) {
            pDst[3 * x + 0] = pSrc[3 * x + 2];
            pDst[3 * x + 1] = pSrc[3 * x + 1];
            pDst[3 * x + 2] = pSrc[3 * x + 0];
        }
        return true;
    }

    std::unique_ptr<QImage> TakeDecoded() { return std::move(m_pTarget); }

private:
    CExifData& m_exif;
    CEvent* m_pStop;
    bool m_bFast;
    uint64_t m_nPackedBox;
    std::unique_ptr<QImage>& m_pBitmap;
    std::unique_ptr<QImage> m_pTarget;
    uint32_t m_nWidth = 0;
};

} // namespace

namespace {

// Whether the file opens as a PNG, GIF or BMP, which the raw decoder never
// reads: those go straight to the picture reader, without a decoder program
// started for each of them.
bool StartsLikeAPicture(int fd)
{
    uint8_t head[8] = {};
    const ssize_t nRead = ::pread(fd, head, sizeof head, 0);
    if (nRead < 2) {
        return false;
    }
    static const uint8_t kPng[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (nRead >= 8 && std::memcmp(head, kPng, 8) == 0) {
        return true;
    }
    if (nRead >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) {
        return true;
    }
    return head[0] == 'B' && head[1] == 'M';
}

} // namespace

int32_t LoadRawThumbnail(const std::string& strPath, std::unique_ptr<QImage>& pBitmap, CExifData& exif, CEvent* pStop,
    bool bFast, uint64_t nPackedBox)
{
    pBitmap.reset();
    // The file is opened once, as a regular file only, and the decoder
    // program reads that descriptor: a FIFO or a device never holds a loader
    // in an open, not even one given the name after a look at it. A decoder
    // that dies or runs out of its time or memory has damaged nothing here:
    // the file is refused as damaged and the folder goes on.
    CUniqueFd fd(OpenRegularFile(strPath));
    if (fd.Get() < 0 || StartsLikeAPicture(fd.Get())) {
        return -2;
    }
    CRawThumbSink sink(exif, pStop, bFast, nPackedBox, pBitmap);
    SRawOutcome outcome;
    const ERawRun run = RunRawDecoder(
        fd.Get(), kRawModeThumb, {}, sink, [pStop] { return IsStopSignalled(pStop); }, outcome);
    int32_t nResult = -1;
    if (run == ERawRun::Stopped) {
        nResult = 0;
    } else if (run == ERawRun::Refused) {
        nResult = -2;
    } else if (run == ERawRun::Finished && outcome.nResult >= -2 && outcome.nResult <= 1) {
        nResult = outcome.nResult;
    }
    if (nResult == 1 && !pBitmap) {
        pBitmap = sink.TakeDecoded();
        if (!pBitmap) {
            nResult = -1;
        }
    }
    if (nResult != 1) {
        pBitmap.reset();
    }
    return nResult;
}

namespace {

// TIFF layouts the scanline decoder leaves (tiles, palettes, CMYK, YCbCr,
// alpha) through libtiff's own RGBA conversion, from the file open at fd
// (strName names it in libtiff's messages). The caller holds the codec
// semaphore and keeps fd.
bool ReadTiffRgba(int fd, const std::string& strName, QImage& image)
{
    TIFFOpenOptions* pOptions = TIFFOpenOptionsAlloc();
    if (pOptions == nullptr) {
        return false;
    }
    // Warnings while the pixels decode are damage.
    CTiffWarnings warnings;
    warnings.Install(pOptions);
    TIFFOpenOptionsSetMaxSingleMemAlloc(pOptions, tmsize_t { 1 } << 30);
    // libtiff owns the copy of the descriptor once the file is open, and
    // reads its header from the copy's position. The file is read, never
    // mapped ("m"): one that another program cuts short under the read gives
    // short reads and a failed load, where a mapped page past the new end
    // would end the process.
    const int fdTiff = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // The read buffer of uncompressed tiles (below); it outlives the handle.
    std::unique_ptr<uint8_t[]> pTileBuffer;
    std::unique_ptr<TIFF, STiffCloser> pTiff(fdTiff >= 0 && ::lseek(fdTiff, 0, SEEK_SET) == 0
            ? TIFFFdOpenExt(fdTiff, strName.c_str(), "rm", pOptions)
            : nullptr);
    TIFFOpenOptionsFree(pOptions);
    if (!pTiff) {
        if (fdTiff >= 0) {
            ::close(fdTiff);
        }
        return false;
    }
    // Lab colours and samples that are no unsigned integers are refused, as
    // the editor refuses them.
    uint16_t nPhotometric = 0;
    uint16_t nFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(pTiff.get(), TIFFTAG_SAMPLEFORMAT, &nFormat);
    if (nFormat != SAMPLEFORMAT_UINT
        || (TIFFGetField(pTiff.get(), TIFFTAG_PHOTOMETRIC, &nPhotometric) == 1
            && (nPhotometric == PHOTOMETRIC_CIELAB || nPhotometric == PHOTOMETRIC_ICCLAB
                || nPhotometric == PHOTOMETRIC_ITULAB))) {
        return false;
    }
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    TIFFGetField(pTiff.get(), TIFFTAG_IMAGEWIDTH, &nWidth);
    TIFFGetField(pTiff.get(), TIFFTAG_IMAGELENGTH, &nHeight);
    if (nWidth == 0 || nHeight == 0 || nWidth > 0x7FFFFFFF || nHeight > 0x7FFFFFFF
        || uint64_t { nWidth } * nHeight > kMaxImagePixels / 4) {
        return false;
    }
    // No memory is taken for pixels that the file's bytes cannot code.
    if (!MeasureTiffData(pTiff.get()).Fits()) {
        return false;
    }
    // The RGBA reader takes an uncompressed tile only from a read buffer of
    // exactly one tile's size; the buffer libtiff makes for a file it reads
    // (rather than maps) is rounded up to whole kilobytes, so tiles of
    // another size (16 x 16 RGB: 768 bytes) would all be refused. A buffer
    // given to libtiff keeps its size.
    uint16_t nCompression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(pTiff.get(), TIFFTAG_COMPRESSION, &nCompression);
    if (TIFFIsTiled(pTiff.get()) && nCompression == COMPRESSION_NONE) {
        const tmsize_t nTile = TIFFTileSize(pTiff.get());
        if (nTile <= 0 || nTile > (tmsize_t { 1 } << 30)) {
            return false;
        }
        pTileBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(nTile)]);
        if (!pTileBuffer || !TIFFReadBufferSetup(pTiff.get(), pTileBuffer.get(), nTile)) {
            return false;
        }
    }
    // The reader's colours come multiplied by the alpha.
    QImage rgba(static_cast<int>(nWidth), static_cast<int>(nHeight), QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull()) {
        return false;
    }
    // Rows as stored (the file's own orientation asked for: the caller turns
    // the picture), each pixel R, G, B, A in memory. A strip or tile that
    // cannot be read (the file cut short) fails the read rather than leaving
    // its rows blank.
    uint16_t nOrientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(pTiff.get(), TIFFTAG_ORIENTATION, &nOrientation);
    const uint64_t nWarnings = warnings.Count();
    if (TIFFReadRGBAImageOriented(
            pTiff.get(), nWidth, nHeight, reinterpret_cast<uint32_t*>(rgba.bits()), nOrientation, 1)
            != 1
        || warnings.Count() != nWarnings) {
        return false;
    }
    image = std::move(rgba);
    return true;
}

bool HasPngSignature(int fd)
{
    static constexpr unsigned char kSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    unsigned char head[8] = {};
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)
        && std::memcmp(head, kSignature, sizeof head) == 0;
}

// A bitmap of kThumbFormat for the PNG reader's rows.
class CThumbPngRows : public IPngRows8 {
public:
    uint8_t* Allocate(uint32_t nWidth, uint32_t nHeight, size_t& nStride) override
    {
        m_pBitmap = NewBitmap(nWidth, nHeight);
        if (!m_pBitmap) {
            return nullptr;
        }
        nStride = static_cast<size_t>(m_pBitmap->bytesPerLine());
        return m_pBitmap->bits();
    }
    std::unique_ptr<QImage> m_pBitmap;
};

// A PNG through the library's reader, as the editor reads it: its declared
// size held against the bytes of its image data before any memory is taken,
// rows decoded straight into the bitmap, and no text chunk inflated (the
// generic reader inflates every one while reading the header).
int32_t LoadPngPicture(int fd, std::unique_ptr<QImage>& pBitmap, CColorProfile* pIcc)
{
    CThumbPngRows rows;
    if (ReadPngBgr8(fd, rows, pIcc) != LOAD_OK || !rows.m_pBitmap) {
        return -2;
    }
    pBitmap = std::move(rows.m_pBitmap);
    return 1;
}

bool HasJpegSignature(int fd)
{
    unsigned char head[3] = {};
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == 0xFF && head[1] == 0xD8
        && head[2] == 0xFF;
}

// A JPEG under another name through the JPEG decoder at full size, as a
// JPEG's thumbnail is read: its size held against its scans, its damage
// refused (the generic reader would show a picture whose data end early).
// The caller holds the codec semaphore and keeps fd.
int32_t LoadJpegPicture(int fd, std::unique_ptr<QImage>& pBitmap, CColorProfile* pIcc)
{
    const int nCopy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* pFile = nCopy >= 0 ? ::fdopen(nCopy, "rb") : nullptr;
    if (pFile == nullptr) {
        if (nCopy >= 0) {
            ::close(nCopy);
        }
        return -2;
    }
    int32_t nResult = -1;
    if (std::fseek(pFile, 0, SEEK_SET) == 0) {
        CJpegReader reader;
        reader.SetSourceFile(pFile);
        nResult = DecodeJpeg(reader, pBitmap, nullptr, pIcc, nullptr, false, PackSize(0xFFFFFFFFu, 0xFFFFFFFFu));
    }
    std::fclose(pFile);
    return nResult == 1 ? 1 : -2;
}

bool HasTiffSignature(int fd)
{
    unsigned char head[4] = {};
    const ssize_t n = ::pread(fd, head, 4, 0);
    return n == 4
        && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0)
            || (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

} // namespace

int32_t LoadPictureFile(const std::string& strPath, std::unique_ptr<QImage>& pBitmap, CColorProfile* pIcc)
{
    pBitmap.reset();
    QImage image;
    {
        CSemaphoreLock lock(g_CodecSemaphore);
        // Opened once, as a regular file only; the TIFF fallback reads the
        // same descriptor. The name's extension hints at the format, which
        // the reader still checks by the content.
        QFile file;
        const int fd = OpenRegularFile(strPath);
        if (fd < 0) {
            return -2;
        }
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return -2;
        }
        if (HasPngSignature(fd)) {
            return LoadPngPicture(fd, pBitmap, pIcc);
        }
        if (HasJpegSignature(fd)) {
            return LoadJpegPicture(fd, pBitmap, pIcc);
        }
        QImageReader reader(&file, QFileInfo(QString::fromStdString(strPath)).suffix().toLatin1());
        reader.setAutoTransform(false);
        if (!reader.read(&image) && !(HasTiffSignature(fd) && ReadTiffRgba(fd, strPath, image))) {
            return -2;
        }
    }
    if (image.isNull()) {
        return -2;
    }
    // An embedded RGB profile (a PNG's iCCP, say) is the picture's colours'.
    if (pIcc != nullptr && image.colorSpace().isValid()) {
        const QByteArray icc = image.colorSpace().iccProfile();
        if (icc.size() >= 20 && std::memcmp(icc.constData() + 16, "RGB ", 4) == 0) {
            pIcc->SetData(icc.constData(), static_cast<uint32_t>(icc.size()));
        }
    }
    image.setColorSpace(QColorSpace());
    std::unique_ptr<QImage> pTarget
        = NewBitmap(static_cast<uint64_t>(image.width()), static_cast<uint64_t>(image.height()));
    if (!pTarget) {
        return -2;
    }
    // The alpha is dropped, as the editor drops it: the colours are shown as
    // they are, not multiplied by it.
    if (image.hasAlphaChannel()) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        image.reinterpretAsFormat(QImage::Format_RGB32);
    }
    *pTarget = image.convertToFormat(kThumbFormat);
    if (pTarget->isNull()) {
        return -2;
    }
    pBitmap = std::move(pTarget);
    return 1;
}

bool ConvertToDisplayProfile(QImage& bitmap, const CColorProfile& source, const CColorProfile* pDisplay)
{
    const bool bDisplay = pDisplay != nullptr && !pDisplay->IsEmpty();
    if (source.IsEmpty() && !bDisplay) {
        // sRGB to sRGB: nothing to change.
        return true;
    }
    HTRANSFORM hTransform = source.CreateTransformTo(bDisplay ? pDisplay : nullptr);
    if (hTransform == nullptr) {
        return false;
    }
    if (!bitmap.isNull() && bitmap.format() == kThumbFormat) {
        TranslateBitmapBits(hTransform, bitmap.constBits(), BM_RGBTRIPLETS, static_cast<uint32_t>(bitmap.width()),
            static_cast<uint32_t>(bitmap.height()), static_cast<uint32_t>(bitmap.bytesPerLine()), bitmap.bits(),
            BM_RGBTRIPLETS, static_cast<uint32_t>(bitmap.bytesPerLine()), nullptr, nullptr);
    }
    DeleteColorTransform(hTransform);
    return true;
}

int32_t CThumbItemFile::LoadThumbnail(
    uint64_t nPackedBox, int32_t nSlot, CEvent* pStop, bool bQuality, const CColorProfile* pDisplayProfile)
{
    if (GetStage() == THUMB_STAGE_NONE) {
        auto pExif = std::make_unique<CExifData>();
        const bool bExif = pExif->ReadFile(m_strPath);
        // Sizes as the picture is shown: upright.
        SExifInfo& read = *pExif->m_pInfo;
        if (OrientationSwapsSides(read.nOrientation)) {
            std::swap(read.nWidth, read.nHeight);
        }
        m_pExif = std::move(pExif);
        if (bExif) {
            UpdateInfoText(m_pExif.get());
        }
        const SExifInfo& info = *m_pExif->m_pInfo;
        if (nSlot != THUMB_SLOT_FULLSCREEN && info.pThumbnail != nullptr && info.nThumbnailSize != 0) {
            std::unique_ptr<QImage> pThumb;
            const int32_t nThumb
                = LoadJpegFromMemory(info.pThumbnail, info.nThumbnailSize, pThumb, pStop, true, nPackedBox);
            if (nThumb == 0) {
                return 0;
            }
            if (nThumb == 1) {
                SetFormat(THUMB_FORMAT_PICTURE);
            }
            // The camera stores its thumbnail as it stores the picture.
            if (pThumb && !TurnBitmapUpright(pThumb, info.nOrientation)) {
                pThumb.reset();
            }
            if (pThumb) {
                int32_t nRefWidth = info.nWidth;
                int32_t nRefHeight = info.nHeight;
                if (nRefWidth <= 0 || nRefHeight <= 0) {
                    nRefWidth = pThumb->width();
                    nRefHeight = pThumb->height();
                }
                std::unique_ptr<QImage> pScaled;
                const int32_t nScale
                    = ScaleToThumbnail(*this, *pThumb, nRefWidth, nRefHeight, nPackedBox, pStop, false, pScaled);
                pThumb.reset();
                if (nScale == 1) {
                    SetStage(THUMB_STAGE_EXIF);
                    SetBitmap(*this, std::move(pScaled), nSlot, nPackedBox);
                    return 1;
                }
                if (nScale == 0) {
                    return 0;
                }
            }
        }
    }

    SExifInfo& info = *m_pExif->m_pInfo;
    std::unique_ptr<QImage> pBitmap;
    int32_t nResult;
    int32_t nFormat;
    const bool bFast = !bQuality;
    if (m_strExtension == "jpg" || m_strExtension == "jpeg") {
        nResult = LoadJpegThumbnail(m_strPath, pBitmap, &info, &m_iccProfile, pStop, bFast, nPackedBox);
        nFormat = THUMB_FORMAT_JPEG;
    } else if (m_strExtension == "tif" || m_strExtension == "tiff") {
        nResult = LoadTiffThumbnail(m_strPath, pBitmap, *m_pExif, &m_iccProfile, pStop, nPackedBox);
        nFormat = THUMB_FORMAT_TIFF;
    } else {
        nResult = LoadRawThumbnail(m_strPath, pBitmap, *m_pExif, pStop, bFast, nPackedBox);
        nFormat = THUMB_FORMAT_RAW;
    }
    if (nResult == 0) {
        return 0;
    }
    if (nResult == 1 && !TurnBitmapUpright(pBitmap, info.nOrientation)) {
        nResult = -1;
    }
    if (nResult == 1) {
        SetFormat(nFormat);
        UpdateInfoText(m_pExif.get());
    } else if (nResult == -2) {
        int32_t nPicture = LoadPictureFile(m_strPath, pBitmap, &m_iccProfile);
        if (nPicture == 1 && !TurnBitmapUpright(pBitmap, info.nOrientation)) {
            nPicture = -2;
            pBitmap.reset();
        }
        if (!info.bIsExif) {
            info.nWidth = pBitmap ? pBitmap->width() : 0;
            info.nHeight = pBitmap ? pBitmap->height() : 0;
            UpdateInfoText(m_pExif.get());
        }
        if (nPicture == 1) {
            nResult = 1;
            SetFormat(THUMB_FORMAT_PICTURE);
        } else {
            pBitmap.reset();
        }
    }

    if (nResult == 1 && pBitmap) {
        const uint32_t nRecordedWidth = static_cast<uint32_t>(std::max(0, GetRecordedWidth()));
        const uint32_t nRecordedHeight = static_cast<uint32_t>(std::max(0, GetRecordedHeight()));
        if (nRecordedWidth <= PackedWidth(nPackedBox) && nRecordedHeight <= PackedHeight(nPackedBox)) {
            ConvertToDisplayProfile(*pBitmap, m_iccProfile, pDisplayProfile);
            SetBitmap(*this, std::move(pBitmap), nSlot, nPackedBox);
        } else {
            std::unique_ptr<QImage> pScaled;
            nResult = ScaleToThumbnail(*this, *pBitmap, static_cast<int32_t>(nRecordedWidth),
                static_cast<int32_t>(nRecordedHeight), nPackedBox, pStop, bQuality, pScaled);
            pBitmap.reset();
            if (nResult == 1) {
                ConvertToDisplayProfile(*pScaled, m_iccProfile, pDisplayProfile);
                SetBitmap(*this, std::move(pScaled), nSlot, nPackedBox);
            }
        }
    } else if (nResult == 1) {
        nResult = -1;
    }

    if (nResult == 0) {
        return 0;
    }
    if (nResult == -2) {
        SetFailed(true);
    } else if (nResult == -1) {
        if (GetStage() != THUMB_STAGE_EXIF) {
            SetFailed(true);
        }
    } else if (nResult == 1) {
        SetFailed(false);
    }
    SetStage(THUMB_STAGE_DECODED);
    return nResult;
}
