#include "image/formats/BmpReader.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/ImageStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitfields = 3;
constexpr uint32_t kCompressionAlphaBitfields = 6;

// Pixels one byte of run-length data may stand for. A run gives at most 255
// pixels for its 2 bytes, under 128 a byte, and a file that codes every row
// stays below that (a flat row of 4096 pixels takes 17 runs and its end: 114
// pixels a byte; photographs take far more bytes). The escapes that skip
// pixels (a jump of up to 255 columns and rows for 4 bytes, a row or the
// picture ended early for 2) leave them black at no cost in bytes but at the
// cost of the whole canvas in memory and time, so a few bytes could promise
// any size up to the pixel cap. The bound leaves room for a picture seven
// eighths of which are skipped so; a file that promises more is refused.
constexpr uint64_t kMaxRunLengthPixelsPerByte = 8 * 128;

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One colour channel of a 16- or 32-bit pixel: where its bits are and how
// they scale to 8 bits (to the nearest value; a missing channel reads 0).
struct SChannelMask {
    uint32_t nMask = 0;
    int nShift = 0;
    uint64_t nMax = 0;

    // False for a mask that is not one run of bits or reaches past nBits.
    bool Set(uint32_t nNewMask, uint32_t nBits)
    {
        nMask = nNewMask;
        nShift = 0;
        nMax = 0;
        if (nMask == 0)
            return true;
        if (nBits < 32 && (nMask >> nBits) != 0)
            return false;
        nShift = std::countr_zero(nMask);
        const uint64_t nRun = uint64_t(nMask) >> nShift;
        if ((nRun & (nRun + 1)) != 0)
            return false;
        nMax = nRun;
        return true;
    }

    uint8_t Get(uint32_t nPixel) const
    {
        if (nMax == 0)
            return 0;
        const uint64_t v = uint64_t(nPixel & nMask) >> nShift;
        return static_cast<uint8_t>((v * 255 + nMax / 2) / nMax);
    }
};

// What the headers say, checked.
struct SBmpLayout {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    bool bTopDown = false;
    uint32_t nBits = 0;
    uint32_t nCompression = kCompressionNone;
    uint64_t nDataOffset = 0;
    // The headers ask for bytes past the file's end.
    bool bEndsEarly = false;
    SChannelMask red, green, blue;
    // B, G, R of each palette index; entries the file does not give are
    // black.
    std::array<uint8_t, 256 * 3> palette {};
};

// Reads and checks the headers and the palette; the stream is left at the
// first pixel byte. nLength: the stream's length.
int32_t ReadLayout(FILE* pFile, uint64_t nLength, SBmpLayout& layout)
{
    uint8_t header[kFileHeaderSize + 124] = {};
    if (!ReadExact(pFile, header, 2) || header[0] != 'B' || header[1] != 'M')
        return LOAD_FAILED;
    layout.bEndsEarly = nLength < kFileHeaderSize + kCoreHeaderSize;
    if (layout.bEndsEarly || !ReadExact(pFile, header + 2, kFileHeaderSize + 4 - 2))
        return LOAD_FAILED;
    layout.nDataOffset = Le32(header + 10);
    const uint8_t* pInfo = header + kFileHeaderSize;
    const uint32_t nInfoSize = Le32(pInfo);
    const bool bCore = nInfoSize == kCoreHeaderSize;
    if (!bCore && nInfoSize != 40 && nInfoSize != 52 && nInfoSize != 56 && nInfoSize != 108 && nInfoSize != 124) {
        // 16 to 64 bytes: the two-dimensional headers of other systems.
        return nInfoSize > kCoreHeaderSize && nInfoSize <= 64 ? LOAD_UNSUPPORTED : LOAD_FAILED;
    }
    layout.bEndsEarly = kFileHeaderSize + uint64_t(nInfoSize) > nLength;
    if (layout.bEndsEarly || !ReadExact(pFile, header + kFileHeaderSize + 4, nInfoSize - 4))
        return LOAD_FAILED;

    uint64_t nPaletteStart = kFileHeaderSize + nInfoSize;
    uint32_t nColorsUsed = 0;
    int64_t nWidth = 0;
    int64_t nHeight = 0;
    if (bCore) {
        nWidth = Le16(pInfo + 4);
        nHeight = Le16(pInfo + 6);
        layout.nBits = Le16(pInfo + 10);
    } else {
        nWidth = static_cast<int32_t>(Le32(pInfo + 4));
        nHeight = static_cast<int32_t>(Le32(pInfo + 8));
        layout.nBits = Le16(pInfo + 14);
        layout.nCompression = Le32(pInfo + 16);
        nColorsUsed = Le32(pInfo + 32);
    }
    if (nWidth <= 0 || nHeight == 0)
        return LOAD_FAILED;
    layout.bTopDown = nHeight < 0;
    layout.nWidth = static_cast<uint32_t>(nWidth);
    layout.nHeight = static_cast<uint32_t>(nHeight < 0 ? -nHeight : nHeight);

    const uint32_t nBits = layout.nBits;
    const uint32_t nCompression = layout.nCompression;
    bool bLayoutOk = false;
    switch (nBits) {
    case 1:
        bLayoutOk = nCompression == kCompressionNone;
        break;
    case 4:
        bLayoutOk = nCompression == kCompressionNone || nCompression == kCompressionRle4;
        break;
    case 8:
        bLayoutOk = nCompression == kCompressionNone || nCompression == kCompressionRle8;
        break;
    case 24:
        bLayoutOk = nCompression == kCompressionNone;
        break;
    case 16:
    case 32:
        bLayoutOk = nCompression == kCompressionNone || nCompression == kCompressionBitfields
            || nCompression == kCompressionAlphaBitfields;
        break;
    default:
        break;
    }
    const bool bRle = nCompression == kCompressionRle4 || nCompression == kCompressionRle8;
    // Run-length files are stored bottom-up only.
    if (!bLayoutOk || (bRle && layout.bTopDown))
        return LOAD_UNSUPPORTED;
    if (uint64_t(layout.nWidth) * layout.nHeight > kMaxImagePixels)
        return LOAD_FAILED;

    // Channel masks: stored with the bit-field compressions (inside the
    // larger headers, else right after the 40-byte one), else the defaults.
    uint32_t nMasks[3] = { 0x7C00, 0x03E0, 0x001F };
    if (nBits == 32) {
        nMasks[0] = 0xFF0000;
        nMasks[1] = 0x00FF00;
        nMasks[2] = 0x0000FF;
    }
    if (nCompression == kCompressionBitfields || nCompression == kCompressionAlphaBitfields) {
        const uint8_t* pMasks = pInfo + 40;
        if (nInfoSize == 40) {
            const uint32_t nExtra = nCompression == kCompressionBitfields ? 12 : 16;
            layout.bEndsEarly = nPaletteStart + nExtra > nLength;
            if (layout.bEndsEarly || !ReadExact(pFile, header + kFileHeaderSize + 40, nExtra))
                return LOAD_FAILED;
            nPaletteStart += nExtra;
        }
        for (int i = 0; i < 3; ++i)
            nMasks[i] = Le32(pMasks + 4 * i);
    }
    if (nBits == 16 || nBits == 32) {
        if (!layout.red.Set(nMasks[0], nBits) || !layout.green.Set(nMasks[1], nBits)
            || !layout.blue.Set(nMasks[2], nBits))
            return LOAD_UNSUPPORTED;
    }

    // The pixels start past the headers and within the file; the palette
    // lies between, and only what fits there is read.
    if (layout.nDataOffset < nPaletteStart)
        return LOAD_FAILED;
    layout.bEndsEarly = layout.nDataOffset > nLength;
    if (layout.bEndsEarly)
        return LOAD_FAILED;
    if (nBits <= 8) {
        const uint32_t nEntrySize = bCore ? 3 : 4;
        const uint64_t nPossible = 1ull << nBits;
        const uint64_t nDeclared = bCore || nColorsUsed == 0 ? nPossible : nColorsUsed;
        const uint64_t nRoom = (layout.nDataOffset - nPaletteStart) / nEntrySize;
        const size_t nEntries = static_cast<size_t>(std::min({ nDeclared, nPossible, nRoom }));
        uint8_t entries[256 * 4];
        if (!ReadExact(pFile, entries, nEntries * nEntrySize))
            return LOAD_FAILED;
        for (size_t i = 0; i < nEntries; ++i)
            std::copy_n(entries + i * nEntrySize, 3, layout.palette.begin() + static_cast<long>(i * 3));
    }
    if (fseeko(pFile, static_cast<off_t>(layout.nDataOffset), SEEK_SET) != 0)
        return LOAD_FAILED;
    return LOAD_OK;
}

// Writes row i of the file's order into the image; false when a stop was
// asked for.
class CRowSink {
public:
    CRowSink(CAImage& image, const SBmpLayout& layout, CTaskProgress* pTask)
        : m_image(image)
        , m_layout(layout)
        , m_pTask(pTask)
        , m_nStep(std::max(1u, 2000u / layout.nWidth))
    {
    }

    bool Put(const uint8_t* pBgr, uint32_t i)
    {
        const uint32_t nHeight = m_layout.nHeight;
        m_image.PutRowBGR8(pBgr, 0, m_layout.bTopDown ? i : nHeight - 1 - i, m_layout.nWidth);
        if (m_pTask == nullptr)
            return true;
        m_pTask->SetStepProgress(i, nHeight);
        return i % m_nStep != 0 || !m_pTask->IsStopRequested();
    }

private:
    CAImage& m_image;
    const SBmpLayout& m_layout;
    CTaskProgress* m_pTask;
    uint32_t m_nStep;
};

// Bytes of a stored row with and without the padding to 4 bytes.
uint64_t PaddedRowBytes(const SBmpLayout& layout)
{
    return (uint64_t(layout.nWidth) * layout.nBits + 31) / 32 * 4;
}

uint64_t RowDataBytes(const SBmpLayout& layout)
{
    return (uint64_t(layout.nWidth) * layout.nBits + 7) / 8;
}

// Whether the bytes past the pixel offset can hold the picture the headers
// declare: every row of plain pixels (the last one may come without its
// padding), or as many pixels as run-length data of that length may stand
// for. Nothing the size asks for is allocated before this holds.
bool PixelsFitTheFile(const SBmpLayout& layout, uint64_t nLength)
{
    const uint64_t nPixelBytes = nLength - layout.nDataOffset;
    if (layout.nCompression == kCompressionRle4 || layout.nCompression == kCompressionRle8)
        return uint64_t(layout.nWidth) * layout.nHeight <= kMaxRunLengthPixelsPerByte * nPixelBytes;
    return PaddedRowBytes(layout) * (layout.nHeight - 1) + RowDataBytes(layout) <= nPixelBytes;
}

int32_t ReadUncompressed(FILE* pFile, const SBmpLayout& layout, CRowSink& sink)
{
    const uint32_t nWidth = layout.nWidth;
    const uint32_t nHeight = layout.nHeight;
    const uint32_t nBits = layout.nBits;
    const uint64_t nRowBytes = PaddedRowBytes(layout);
    const uint64_t nDataBytes = RowDataBytes(layout);
    std::vector<uint8_t> row(static_cast<size_t>(nRowBytes));
    std::vector<uint8_t> bgr(size_t(nWidth) * 3);
    for (uint32_t i = 0; i < nHeight; ++i) {
        if (!ReadExact(pFile, row.data(), static_cast<size_t>(i + 1 < nHeight ? nRowBytes : nDataBytes)))
            return LOAD_FAILED;
        const uint8_t* pSrc = row.data();
        uint8_t* pDst = bgr.data();
        if (nBits == 24) {
            pDst = row.data();
        } else if (nBits <= 8) {
            const uint32_t nMask = (1u << nBits) - 1;
            const uint32_t nPerByte = 8 / nBits;
            for (uint32_t x = 0; x < nWidth; ++x) {
                // The leftmost pixel in the high bits.
                const uint32_t nShift = (nPerByte - 1 - x % nPerByte) * nBits;
                const uint32_t nIndex = (pSrc[x / nPerByte] >> nShift) & nMask;
                std::copy_n(layout.palette.begin() + nIndex * 3, 3, pDst + size_t(x) * 3);
            }
        } else {
            for (uint32_t x = 0; x < nWidth; ++x) {
                const uint32_t nPixel = nBits == 16 ? Le16(pSrc + size_t(x) * 2) : Le32(pSrc + size_t(x) * 4);
                pDst[size_t(x) * 3] = layout.blue.Get(nPixel);
                pDst[size_t(x) * 3 + 1] = layout.green.Get(nPixel);
                pDst[size_t(x) * 3 + 2] = layout.red.Get(nPixel);
            }
        }
        if (!sink.Put(pDst, i))
            return LOAD_STOPPED;
    }
    return LOAD_OK;
}

// Run-length coded 4- or 8-bit indices: runs, and escapes for the end of a
// row, the end of the picture, a jump right and down, and literal pixels
// (padded to an even byte count). Pixels past the row's end are dropped.
int32_t ReadRunLength(FILE* pFile, const SBmpLayout& layout, CRowSink& sink)
{
    const uint32_t nWidth = layout.nWidth;
    const uint32_t nHeight = layout.nHeight;
    const bool bRle8 = layout.nCompression == kCompressionRle8;
    std::vector<uint8_t> bgr(size_t(nWidth) * 3, 0);
    uint32_t i = 0;
    uint32_t x = 0;
    bool bStopped = false;
    auto endRow = [&] {
        if (i < nHeight && !sink.Put(bgr.data(), i))
            bStopped = true;
        ++i;
        std::fill(bgr.begin(), bgr.end(), uint8_t(0));
    };
    auto put = [&](uint32_t nIndex) {
        if (x < nWidth) {
            std::copy_n(layout.palette.begin() + nIndex * 3, 3, bgr.begin() + static_cast<long>(x) * 3);
            ++x;
        }
    };
    uint8_t literal[256];
    while (i < nHeight && !bStopped) {
        uint8_t pair[2];
        if (!ReadExact(pFile, pair, 2))
            return LOAD_FAILED;
        if (pair[0] > 0) {
            for (uint32_t k = 0; k < pair[0]; ++k)
                put(bRle8 ? pair[1] : k % 2 == 0 ? pair[1] >> 4 : pair[1] & 0x0F);
            continue;
        }
        switch (pair[1]) {
        case 0:
            endRow();
            x = 0;
            break;
        case 1:
            while (i < nHeight && !bStopped)
                endRow();
            break;
        case 2: {
            uint8_t delta[2];
            if (!ReadExact(pFile, delta, 2))
                return LOAD_FAILED;
            x = std::min(x + delta[0], nWidth);
            for (uint32_t k = 0; k < delta[1] && i < nHeight && !bStopped; ++k)
                endRow();
            break;
        }
        default: {
            const uint32_t nCount = pair[1];
            const uint32_t nBytes = bRle8 ? nCount : (nCount + 1) / 2;
            if (!ReadExact(pFile, literal, (nBytes + 1) & ~1u))
                return LOAD_FAILED;
            for (uint32_t k = 0; k < nCount; ++k)
                put(bRle8 ? literal[k] : k % 2 == 0 ? literal[k / 2] >> 4 : literal[k / 2] & 0x0F);
            break;
        }
        }
    }
    return bStopped ? LOAD_STOPPED : LOAD_OK;
}

int32_t ReadBmp(CAImage& image, FILE* pFile, CTaskProgress* pTask)
{
    const int64_t nLength = StreamLength(pFile);
    if (nLength < 0)
        return LOAD_FAILED;
    SBmpLayout layout;
    const int32_t nResult = ReadLayout(pFile, static_cast<uint64_t>(nLength), layout);
    // Headers, a palette or pixels the file's bytes end before: it is cut
    // short (or says it holds more than it does).
    if (nResult == LOAD_FAILED && (layout.bEndsEarly || (std::feof(pFile) != 0 && HasSignatureOf(pFile, "BMP"))))
        return FailCutShort(pTask);
    if (nResult != LOAD_OK)
        return nResult;
    if (!PixelsFitTheFile(layout, static_cast<uint64_t>(nLength)))
        return FailCutShort(pTask);
    if (!image.Allocate(layout.nWidth, layout.nHeight)) {
        if (pTask != nullptr)
            pTask->SetErrorText(vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }
    CRowSink sink(image, layout, pTask);
    const int32_t nRead = layout.nCompression == kCompressionRle4 || layout.nCompression == kCompressionRle8
        ? ReadRunLength(pFile, layout, sink)
        : ReadUncompressed(pFile, layout, sink);
    return nRead == LOAD_FAILED && std::feof(pFile) != 0 ? FailCutShort(pTask) : nRead;
}

} // namespace

int32_t ReadBmpStream(CAImage& image, FILE* pFile, CTaskProgress* pTask)
{
    return RunStreamDecode(image, pFile, pTask, ReadBmp);
}

int32_t CAImage::LoadBmp(const std::filesystem::path& strPath, CTaskProgress* pTask)
{
    return ReadImageFile(*this, strPath, pTask, ReadBmpStream);
}
