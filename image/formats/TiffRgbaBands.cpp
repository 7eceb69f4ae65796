/*
 * Reads a TIFF directory through libtiff's RGBA conversion and hands it to a sink in bands of
 * rows. ReadTiffRgbaBands checks that the conversion accepts the layout, begins it and binds its
 * end to a guard, then lets CBandReader do the work. Read sizes the band raster, then takes the
 * scanline path for interleaved, untiled, non-YCbCr pictures, or otherwise the chunk path, which
 * decodes a strip or a row of tiles of every plane into one buffer. Each band is converted by
 * libtiff's put routine into the raster and passed to the sink. A short decode or a new warning
 * gives Failed, and a false from the sink gives Stopped.
 */
#include "image/formats/TiffRgbaBands.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

// Most bytes the decoded strips or row of tiles held at once may take; the
// memory is touched only as they decode.
constexpr uint64_t kMaxChunkBytes = uint64_t(1) << 32;

// Ends libtiff's RGBA reading on every path.
class CRgbaImageEnd {
public:
    explicit CRgbaImageEnd(TIFFRGBAImage& img)
        : m_img(img)
    {
    }
    // Copies are deleted so that one Begin is matched by exactly one TIFFRGBAImageEnd.
    CRgbaImageEnd(const CRgbaImageEnd&) = delete;
    CRgbaImageEnd& operator=(const CRgbaImageEnd&) = delete;
    ~CRgbaImageEnd() { TIFFRGBAImageEnd(&m_img); }

private:
    TIFFRGBAImage& m_img;
};

// Memory that is not filled: its pages are touched only as they are
// written.
std::unique_ptr<uint8_t[]> NewUntouched(uint64_t nBytes)
{
    // The nothrow new turns an allocation failure into null, just like a zero or oversized
    // request. Callers that must tell Unsupported from NoMemory check the size themselves.
    if (nBytes == 0 || nBytes > kMaxChunkBytes)
        return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(nBytes)]);
}

// Holds the handle, the begun conversion, the sink and the warning count at construction; Clean
// compares against that count.
class CBandReader {
public:
    CBandReader(TIFF* pTiff, TIFFRGBAImage& img, const CTiffWarnings* pWarnings, const TiffBandSink& sink)
        : m_pTiff(pTiff)
        , m_img(img)
        , m_pWarnings(pWarnings)
        , m_sink(sink)
        , m_nWarnings(pWarnings != nullptr ? pWarnings->Count() : 0)
    {
    }

    ETiffBands Read(uint64_t nMaxBandPixels)
    {
        const uint32_t nWidth = m_img.width;
        // A whole number of chroma blocks (at most 4 rows high) a band.
        const uint64_t nWanted = std::clamp<uint64_t>(nMaxBandPixels / std::max(nWidth, 1u), 4, 64);
        // Clearing the low two bits rounds down to a multiple of 4, e.g. 33 to 32. Because the
        // clamp floor is 4, the band is never zero.
        m_nBand = static_cast<uint32_t>(nWanted & ~uint64_t(3));
        // The raster holds nWidth times m_nBand packed pixels. A failed resize becomes NoMemory
        // instead of an exception.
        try {
            m_raster.resize(size_t(nWidth) * m_nBand);
        } catch (const std::bad_alloc&) {
            return ETiffBands::NoMemory;
        }
        // Subsampled YCbCr, tiles and separate planes all take the chunk path.
        const bool bScanlines = m_img.isContig && !TIFFIsTiled(m_pTiff) && m_img.photometric != PHOTOMETRIC_YCBCR
            && m_img.put.contig != nullptr;
        if (bScanlines)
            return ReadScanlines();
        // The chunk path needs the put routine that matches the layout.
        if (m_img.isContig ? m_img.put.contig == nullptr : m_img.put.separate == nullptr)
            return ETiffBands::Unsupported;
        return ReadChunks();
    }

private:
    // True while no warning came since the read began.
    bool Clean() const { return m_pWarnings == nullptr || m_pWarnings->Count() == m_nWarnings; }

    ETiffBands ReadScanlines()
    {
        const uint64_t nScanline = TIFFScanlineSize64(m_pTiff);
        std::unique_ptr<uint8_t[]> pBand = NewUntouched(nScanline * m_nBand);
        if (!pBand)
            return nScanline == 0 ? ETiffBands::Unsupported : ETiffBands::NoMemory;
        const uint32_t nWidth = m_img.width, nHeight = m_img.height;
        // With a height of 70 and a band of 32, the bands are 32, 32 and 6 rows.
        for (uint32_t y0 = 0; y0 < nHeight; y0 += m_nBand) {
            const uint32_t nRows = std::min(m_nBand, nHeight - y0);
            for (uint32_t r = 0; r < nRows; ++r) {
                // A row that decodes but raises a warning still ends the read.
                if (TIFFReadScanline(m_pTiff, pBand.get() + r * nScanline, y0 + r, 0) != 1 || !Clean())
                    return ETiffBands::Failed;
            }
            // The band's rows sit next to each other in both buffers, so both skews are zero.
            m_img.put.contig(&m_img, m_raster.data(), 0, y0, nWidth, nRows, 0, 0, pBand.get());
            if (!m_sink(m_raster.data(), y0, nRows, m_img.alpha != 0))
                return ETiffBands::Stopped;
        }
        return ETiffBands::Ok;
    }

    ETiffBands ReadChunks()
    {
        const uint32_t nWidth = m_img.width, nHeight = m_img.height;
        const bool bTiled = TIFFIsTiled(m_pTiff) != 0;
        // For strips the chunk width stays the full width, so there is exactly one column.
        uint32_t nChunkWidth = nWidth, nChunkRows = 0;
        uint64_t nChunkBytes = 0, nRowBytes = 0;
        if (bTiled) {
            if (TIFFGetField(m_pTiff, TIFFTAG_TILEWIDTH, &nChunkWidth) != 1
                || TIFFGetField(m_pTiff, TIFFTAG_TILELENGTH, &nChunkRows) != 1 || nChunkWidth == 0 || nChunkRows == 0)
                return ETiffBands::Failed;
            nChunkBytes = TIFFTileSize64(m_pTiff);
            nRowBytes = TIFFTileRowSize64(m_pTiff);
        } else {
            TIFFGetFieldDefaulted(m_pTiff, TIFFTAG_ROWSPERSTRIP, &nChunkRows);
            // Clamped so that a strip is never zero rows and never taller than the picture.
            nChunkRows = std::clamp<uint32_t>(nChunkRows, 1, nHeight);
            nChunkBytes = TIFFVStripSize64(m_pTiff, nChunkRows);
            nRowBytes = TIFFScanlineSize64(m_pTiff);
        }
        // Colour planes, then the alpha (or the black of CMYK) when there is
        // one, as libtiff's own reading of separate planes takes them.
        const uint16_t nPhotometric = m_img.photometric;
        const uint32_t nColourPlanes = nPhotometric == PHOTOMETRIC_MINISWHITE || nPhotometric == PHOTOMETRIC_MINISBLACK
                || nPhotometric == PHOTOMETRIC_PALETTE
            ? 1
            : 3;
        // Interleaved samples share one plane. Separate planes are one or three colour planes plus
        // one more when alpha is present.
        const uint32_t nPlanes = m_img.isContig ? 1 : nColourPlanes + (m_img.alpha != 0 ? 1 : 0);
        // This is a ceiling division, e.g. width 1000 with 256-wide tiles gives 4 columns.
        const uint32_t nColumns = bTiled ? (nWidth - 1) / nChunkWidth + 1 : 1;
        const uint64_t nChunks = uint64_t(nPlanes) * nColumns;
        // Requires every row offset used below to stay inside its chunk.
        if (nChunkBytes == 0 || nRowBytes == 0 || nRowBytes * std::min(nChunkRows, nHeight) > nChunkBytes)
            return ETiffBands::Unsupported;
        // Written as a division so the product cannot overflow; nChunks is at least 1.
        if (nChunkBytes > kMaxChunkBytes / nChunks)
            return ETiffBands::NoMemory;
        std::unique_ptr<uint8_t[]> pChunks = NewUntouched(nChunkBytes * nChunks);
        if (!pChunks)
            return ETiffBands::NoMemory;
        // Chunks are laid out plane by plane, then column by column within each plane.
        auto chunk = [&](uint32_t nPlane, uint32_t nColumn) {
            return pChunks.get() + (uint64_t(nPlane) * nColumns + nColumn) * nChunkBytes;
        };
        for (uint32_t y0 = 0; y0 < nHeight; y0 += nChunkRows) {
            const uint32_t nRows = std::min(nChunkRows, nHeight - y0);
            for (uint32_t p = 0; p < nPlanes; ++p) {
                for (uint32_t c = 0; c < nColumns; ++c) {
                    const auto nPlane = static_cast<uint16_t>(p);
                    tmsize_t nRead = -1;
                    uint64_t nWant = nChunkBytes;
                    if (bTiled) {
                        nRead = TIFFReadEncodedTile(m_pTiff, TIFFComputeTile(m_pTiff, c * nChunkWidth, y0, 0, nPlane),
                            chunk(p, c), static_cast<tmsize_t>(nChunkBytes));
                    } else {
                        // The last strip may be shorter (6 rows of a 70-row picture with 32 rows
                        // per strip), so only its own bytes are wanted.
                        nWant = TIFFVStripSize64(m_pTiff, nRows);
                        nRead = TIFFReadEncodedStrip(
                            m_pTiff, TIFFComputeStrip(m_pTiff, y0, nPlane), chunk(p, c), static_cast<tmsize_t>(nWant));
                    }
                    if (nRead < 0 || uint64_t(nRead) < nWant || !Clean())
                        return ETiffBands::Failed;
                }
            }
            // The rows of the decoded chunks are converted band by band, with each band starting r
            // rows into every chunk.
            for (uint32_t r = 0; r < nRows; r += m_nBand) {
                const uint32_t nBandRows = std::min(m_nBand, nRows - r);
                const uint64_t nOffset = uint64_t(r) * nRowBytes;
                for (uint32_t c = 0; c < nColumns; ++c) {
                    const uint32_t x = c * nChunkWidth;
                    const uint32_t nPixels = std::min(nChunkWidth, nWidth - x);
                    // For the last tile column in the example, x is 768 and there are 232 pixels,
                    // so the source skips 24 and the raster skips 768 per row.
                    const auto nFromSkew = static_cast<int32_t>(nChunkWidth - nPixels);
                    const auto nToSkew = static_cast<int32_t>(nWidth - nPixels);
                    uint32_t* pOut = m_raster.data() + x;
                    if (m_img.isContig) {
                        m_img.put.contig(
                            &m_img, pOut, x, y0 + r, nPixels, nBandRows, nFromSkew, nToSkew, chunk(0, c) + nOffset);
                        continue;
                    }
                    uint8_t* p0 = chunk(0, c) + nOffset;
                    // A single colour plane is passed as all three.
                    uint8_t* p1 = nColourPlanes > 1 ? chunk(1, c) + nOffset : p0;
                    uint8_t* p2 = nColourPlanes > 1 ? chunk(2, c) + nOffset : p0;
                    uint8_t* pa = nPlanes > nColourPlanes ? chunk(nColourPlanes, c) + nOffset : nullptr;
                    m_img.put.separate(&m_img, pOut, x, y0 + r, nPixels, nBandRows, nFromSkew, nToSkew, p0, p1, p2, pa);
                }
                // The sink sees the band only after every column has been converted into it.
                if (!m_sink(m_raster.data(), y0 + r, nBandRows, m_img.alpha != 0))
                    return ETiffBands::Stopped;
            }
        }
        return ETiffBands::Ok;
    }

    TIFF* m_pTiff;
    TIFFRGBAImage& m_img;
    const CTiffWarnings* m_pWarnings;
    const TiffBandSink& m_sink;
    uint64_t m_nWarnings;
    uint32_t m_nBand = 4;
    std::vector<uint32_t> m_raster;
};

} // namespace

ETiffBands ReadTiffRgbaBands(
    TIFF* pTiff, const CTiffWarnings* pWarnings, uint64_t nMaxBandPixels, const TiffBandSink& sink)
{
    char szMessage[1024] = {};
    if (pTiff == nullptr || !TIFFRGBAImageOK(pTiff, szMessage))
        return ETiffBands::Unsupported;
    TIFFRGBAImage img {};
    if (!TIFFRGBAImageBegin(&img, pTiff, 1, szMessage))
        return ETiffBands::Unsupported;
    CRgbaImageEnd end(img);
    // The guard is already live here, so this early return still ends the conversion.
    if (img.width == 0 || img.height == 0)
        return ETiffBands::Failed;
    CBandReader reader(pTiff, img, pWarnings, sink);
    return reader.Read(nMaxBandPixels);
}
