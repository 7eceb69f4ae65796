#pragma once
// TIFF fixtures for the reader tests, written with libtiff: a layout (samples,
// bits, planes, compression, strips or tiles) and a sample function give a
// small file; a byte builder makes files libtiff would not write (the
// directory ahead of the pixel data, so that truncation cuts the pixels).

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tiff_test {

struct STiffLayout {
    const char* pszName;
    uint16_t nSamples;
    uint16_t nBits;
    uint16_t nPlanar;
    uint16_t nCompression;
    bool bTiled;
    uint32_t nRowsPerStrip;
    uint16_t nPhotometric;
    uint16_t nFormat;
};

// Raw sample c of pixel (x, y): integer layouts use it modulo their range,
// float layouts as it is.
using SampleFunc = std::function<double(uint32_t x, uint32_t y, uint32_t c)>;

// An integer sample spread over the range of nBits, different per channel.
inline uint32_t IntSample(uint32_t x, uint32_t y, uint32_t c, uint32_t nBits)
{
    const uint32_t nMask = nBits >= 32 ? 0xFFFFFFFFu : (1u << nBits) - 1;
    return (x * 1237u + y * 4099u + c * 7919u + 3u) & nMask;
}

// The 16-bit value the reader makes of an integer sample of nBits.
inline uint16_t Expected16(uint32_t v, uint32_t nBits)
{
    if (nBits == 16)
        return static_cast<uint16_t>(v);
    if (nBits == 8)
        return static_cast<uint16_t>(v << 8);
    const uint32_t nMax = (1u << nBits) - 1;
    return static_cast<uint16_t>((v * 255 / nMax) << 8);
}

// Packs nCount samples of one plane or of interleaved pixels into a row.
inline void PackRow(std::vector<uint8_t>& row, const std::vector<double>& samples, uint16_t nBits, uint16_t nFormat)
{
    std::fill(row.begin(), row.end(), 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (nFormat == SAMPLEFORMAT_IEEEFP && nBits == 32) {
            const float f = static_cast<float>(samples[i]);
            std::memcpy(row.data() + 4 * i, &f, 4);
        } else if (nBits == 32) {
            const uint32_t v = static_cast<uint32_t>(samples[i]);
            std::memcpy(row.data() + 4 * i, &v, 4);
        } else if (nBits == 16) {
            const uint16_t v = static_cast<uint16_t>(static_cast<int64_t>(samples[i]));
            std::memcpy(row.data() + 2 * i, &v, 2);
        } else if (nBits == 8) {
            row[i] = static_cast<uint8_t>(samples[i]);
        } else {
            const uint32_t v = static_cast<uint32_t>(samples[i]) & ((1u << nBits) - 1);
            for (uint32_t b = 0; b < nBits; ++b) {
                const size_t nBit = i * nBits + b;
                if (v & (1u << (nBits - 1 - b)))
                    row[nBit / 8] |= static_cast<uint8_t>(0x80u >> (nBit % 8));
            }
        }
    }
}

// Writes the file; extra(tif) may set further tags of the image directory
// before the pixels. False when libtiff fails.
inline bool WriteTiff(const std::filesystem::path& path, const STiffLayout& layout, uint32_t nWidth, uint32_t nHeight,
    const SampleFunc& sample, const std::function<void(TIFF*)>& extra = nullptr)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, nWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, nHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.nSamples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.nBits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.nPlanar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.nPhotometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.nCompression);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.nFormat);
    if (layout.nSamples == 4 && layout.nPhotometric == PHOTOMETRIC_RGB) {
        const uint16_t nExtra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &nExtra);
    }
    if (layout.nSamples == 2) {
        const uint16_t nExtra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &nExtra);
    }
    if (layout.nPhotometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(size_t(1) << layout.nBits, 0);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (extra)
        extra(tif);
    const bool bPlanar = layout.nPlanar == PLANARCONFIG_SEPARATE;
    const uint32_t nPlanes = bPlanar ? layout.nSamples : 1;
    const uint32_t nPerPixel = bPlanar ? 1 : layout.nSamples;
    bool bOk = true;
    if (layout.bTiled) {
        const uint32_t nTile = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, nTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, nTile);
        const tmsize_t nTileRow = TIFFTileRowSize(tif);
        std::vector<uint8_t> tile(static_cast<size_t>(nTileRow) * nTile);
        std::vector<uint8_t> row(static_cast<size_t>(nTileRow));
        for (uint32_t p = 0; p < nPlanes; ++p) {
            for (uint32_t ty = 0; ty < nHeight; ty += nTile) {
                for (uint32_t tx = 0; tx < nWidth; tx += nTile) {
                    for (uint32_t r = 0; r < nTile; ++r) {
                        std::vector<double> samples(size_t(nTile) * nPerPixel, 0.0);
                        for (uint32_t i = 0; i < nTile && ty + r < nHeight; ++i) {
                            for (uint32_t c = 0; c < nPerPixel && tx + i < nWidth; ++c)
                                samples[i * nPerPixel + c] = sample(tx + i, ty + r, bPlanar ? p : c);
                        }
                        PackRow(row, samples, layout.nBits, layout.nFormat);
                        std::memcpy(tile.data() + r * row.size(), row.data(), row.size());
                    }
                    bOk = bOk && TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(p)) >= 0;
                }
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.nRowsPerStrip);
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint32_t p = 0; p < nPlanes; ++p) {
            for (uint32_t y = 0; y < nHeight; ++y) {
                std::vector<double> samples(size_t(nWidth) * nPerPixel);
                for (uint32_t x = 0; x < nWidth; ++x) {
                    for (uint32_t c = 0; c < nPerPixel; ++c)
                        samples[x * nPerPixel + c] = sample(x, y, bPlanar ? p : c);
                }
                PackRow(row, samples, layout.nBits, layout.nFormat);
                bOk = bOk && TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(p)) == 1;
            }
        }
    }
    TIFFClose(tif);
    return bOk;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A little-endian 8-bit gray TIFF of nWidth x nHeight in one strip whose
// bytes (compressed with nCompression) are pStrip: the directory right after
// the header and the strip after the directory.
inline std::vector<uint8_t> BuildGrayTiffStrip(
    uint32_t nWidth, uint32_t nHeight, uint16_t nCompression, const uint8_t* pStrip, size_t nStrip)
{
    std::vector<uint8_t> b;
    auto put16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint32_t nEntries = 9;
    const uint32_t nData = 8 + 2 + nEntries * 12 + 4;
    b = { 'I', 'I', 42, 0 };
    put32(8);
    put16(nEntries);
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
        put16(tag);
        put16(type);
        put32(1);
        if (type == 3) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    entry(256, 4, nWidth);
    entry(257, 4, nHeight);
    entry(258, 3, 8);
    entry(259, 3, nCompression);
    entry(262, 3, 1);
    entry(273, 4, nData);
    entry(277, 3, 1);
    entry(278, 4, nHeight);
    entry(279, 4, static_cast<uint32_t>(nStrip));
    put32(0);
    b.insert(b.end(), pStrip, pStrip + nStrip);
    return b;
}

// An uncompressed one of them with the pixels (value x + y).
inline std::vector<uint8_t> BuildGrayTiff(uint32_t nWidth, uint32_t nHeight)
{
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < nHeight; ++y) {
        for (uint32_t x = 0; x < nWidth; ++x)
            pixels.push_back(static_cast<uint8_t>(x + y));
    }
    return BuildGrayTiffStrip(nWidth, nHeight, 1, pixels.data(), pixels.size());
}

// A tag of a little-endian TIFF built byte by byte: SHORT (3) or LONG (4)
// values. The values of StripOffsets and TileOffsets count from the start of
// the pixel data.
struct STag {
    uint16_t nTag;
    uint16_t nType;
    std::vector<uint32_t> values;
};

// A little-endian TIFF of one directory (right after the header, its tags
// sorted as given), the values that do not fit an entry after it, then data.
inline std::vector<uint8_t> BuildTiff(const std::vector<STag>& tags, const std::vector<uint8_t>& data)
{
    auto put = [](std::vector<uint8_t>& b, uint32_t v, size_t nBytes) {
        for (size_t i = 0; i < nBytes; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const size_t nDirectory = 8 + 2 + tags.size() * 12 + 4;
    size_t nExtra = 0;
    for (const STag& t : tags) {
        const size_t nBytes = t.values.size() * (t.nType == 3 ? 2 : 4);
        nExtra += nBytes > 4 ? nBytes : 0;
    }
    const uint32_t nDataStart = static_cast<uint32_t>(nDirectory + nExtra);
    std::vector<uint8_t> b = { 'I', 'I', 42, 0 };
    put(b, 8, 4);
    put(b, static_cast<uint32_t>(tags.size()), 2);
    std::vector<uint8_t> extra;
    for (const STag& t : tags) {
        const size_t nSize = t.nType == 3 ? 2 : 4;
        const bool bOffsets = t.nTag == 273 || t.nTag == 324;
        std::vector<uint8_t> values;
        for (uint32_t v : t.values)
            put(values, bOffsets ? v + nDataStart : v, nSize);
        put(b, t.nTag, 2);
        put(b, t.nType, 2);
        put(b, static_cast<uint32_t>(t.values.size()), 4);
        if (values.size() <= 4) {
            values.resize(4, 0);
            b.insert(b.end(), values.begin(), values.end());
        } else {
            put(b, static_cast<uint32_t>(nDirectory + extra.size()), 4);
            extra.insert(extra.end(), values.begin(), values.end());
        }
    }
    put(b, 0, 4);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Overwrites the first nBytes of strip (or tile) nChunk of the file at path
// with zeros, which no deflate or JPEG stream starts with. False when the
// file has no such strip.
inline bool DamageChunk(const std::filesystem::path& path, uint32_t nChunk, size_t nBytes = 16)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return false;
    const uint32_t nChunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint64_t nOffset = nChunk < nChunks ? TIFFGetStrileOffset(tif, nChunk) : 0;
    const uint64_t nCount = nChunk < nChunks ? TIFFGetStrileByteCount(tif, nChunk) : 0;
    TIFFClose(tif);
    if (nCount < nBytes)
        return false;
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(nOffset), nBytes, 0);
    WriteBytes(path, bytes);
    return true;
}

// An ICC profile's bytes of nSize (at least 132): a header whose length is
// nSize, of colour space pszSpace ("RGB ", "GRAY", "CMYK"), no tags, then
// bytes of a pattern.
inline std::vector<uint8_t> IccProfileBytes(const char* pszSpace, uint32_t nSize = 200)
{
    std::vector<uint8_t> p(nSize);
    for (uint32_t i = 0; i < nSize; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(nSize >> (24 - 8 * i));
    std::memcpy(p.data() + 16, pszSpace, 4);
    std::memcpy(p.data() + 20, "XYZ ", 4);
    std::memcpy(p.data() + 36, "acsp", 4);
    std::memset(p.data() + 128, 0, 4);
    return p;
}

// nZeros zero bytes compressed with deflate (zlib's format, as TIFF
// stores it).
inline std::vector<uint8_t> DeflatedZeros(size_t nZeros)
{
    const std::vector<uint8_t> zeros(nZeros, 0);
    uLongf nLength = compressBound(static_cast<uLong>(nZeros));
    std::vector<uint8_t> out(nLength);
    if (compress2(out.data(), &nLength, zeros.data(), static_cast<uLong>(nZeros), 9) != Z_OK)
        return {};
    out.resize(nLength);
    return out;
}

// Files of a few hundred bytes (or a few kilobytes of strip tables) that
// declare pictures of up to 16384 x 16384 whose data their bytes cannot code:
// every strip or tile is a deflate stream of 64 KiB of zeros.
struct SHostileTiff {
    const char* pszName;
    std::vector<uint8_t> bytes;
};

inline std::vector<SHostileTiff> HostileTiffs()
{
    const uint32_t nSide = 16384;
    const std::vector<uint8_t> block = DeflatedZeros(size_t(1) << 16);
    const uint32_t nBlock = static_cast<uint32_t>(block.size());
    auto repeated = [&](uint32_t nCopies) {
        std::vector<uint8_t> data;
        for (uint32_t i = 0; i < nCopies; ++i)
            data.insert(data.end(), block.begin(), block.end());
        return data;
    };
    auto offsets = [&](uint32_t nCount, uint32_t nStep) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < nCount; ++i)
            v.push_back(i * nStep);
        return v;
    };
    const std::vector<uint32_t> counts4(4, nBlock);
    std::vector<SHostileTiff> files;
    // RGB, 8 bits, deflate, one tile of the whole picture.
    files.push_back({ "tiled, one 16384 x 16384 tile",
        BuildTiff({ { 256, 4, { nSide } }, { 257, 4, { nSide } }, { 258, 3, { 8, 8, 8 } }, { 259, 3, { 8 } },
                      { 262, 3, { 2 } }, { 277, 3, { 3 } }, { 284, 3, { 1 } }, { 322, 4, { nSide } },
                      { 323, 4, { nSide } }, { 324, 4, { 0 } }, { 325, 4, { nBlock } } },
            block) });
    // RGB in separate planes, a strip a plane.
    files.push_back({ "planar RGB, a strip a plane",
        BuildTiff({ { 256, 4, { nSide } }, { 257, 4, { nSide } }, { 258, 3, { 8, 8, 8 } }, { 259, 3, { 8 } },
                      { 262, 3, { 2 } }, { 273, 4, offsets(3, nBlock) }, { 277, 3, { 3 } }, { 278, 4, { nSide } },
                      { 279, 4, { nBlock, nBlock, nBlock } }, { 284, 3, { 2 } } },
            repeated(3)) });
    // CMYK in separate planes (libtiff's RGBA reader), a strip a plane.
    files.push_back({ "planar CMYK, a strip a plane",
        BuildTiff({ { 256, 4, { nSide } }, { 257, 4, { nSide } }, { 258, 3, { 8, 8, 8, 8 } }, { 259, 3, { 8 } },
                      { 262, 3, { 5 } }, { 273, 4, offsets(4, nBlock) }, { 277, 3, { 4 } }, { 278, 4, { nSide } },
                      { 279, 4, counts4 }, { 284, 3, { 2 } } },
            repeated(4)) });
    // Grey in 1024 strips of 16 rows that all point at the same block.
    files.push_back({ "1024 strips sharing one block",
        BuildTiff({ { 256, 4, { nSide } }, { 257, 4, { nSide } }, { 258, 3, { 8 } }, { 259, 3, { 8 } },
                      { 262, 3, { 1 } }, { 273, 4, std::vector<uint32_t>(1024, 0) }, { 277, 3, { 1 } },
                      { 278, 4, { 16 } }, { 279, 4, std::vector<uint32_t>(1024, nBlock) } },
            block) });
    // A palette (libtiff's RGBA reader) in one strip, and one of 8000 x 8000
    // (within the thumbnails' own limit of pixels for that reader).
    for (const uint32_t nPaletteSide : { nSide, 8000u })
        files.push_back({ nPaletteSide == nSide ? "palette in one strip" : "palette of 8000 x 8000 in one strip",
            BuildTiff(
                { { 256, 4, { nPaletteSide } }, { 257, 4, { nPaletteSide } }, { 258, 3, { 8 } }, { 259, 3, { 8 } },
                    { 262, 3, { 3 } }, { 273, 4, { 0 } }, { 277, 3, { 1 } }, { 278, 4, { nPaletteSide } },
                    { 279, 4, { nBlock } }, { 320, 3, std::vector<uint32_t>(768, 0) } },
                block) });
    return files;
}

// The layouts that go through libtiff's RGBA reader, 48 x 64 pixels in
// strips of 16 rows: extra(tif) sets what the layout needs beyond the tags
// WriteTiff sets.
struct SRgbaPathKind {
    STiffLayout layout;
    std::function<void(TIFF*)> extra;
};

inline constexpr uint32_t kRgbaKindWidth = 48;
inline constexpr uint32_t kRgbaKindHeight = 64;

inline std::vector<SRgbaPathKind> RgbaPathKinds()
{
    auto layout = [](const char* pszName, uint16_t nSamples, uint16_t nBits, uint16_t nPlanar, uint16_t nCompression,
                      uint16_t nPhotometric) {
        return STiffLayout { pszName, nSamples, nBits, nPlanar, nCompression, false, 16, nPhotometric,
            SAMPLEFORMAT_UINT };
    };
    return {
        { layout("palette", 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_PALETTE), nullptr },
        { layout("min-is-white", 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISWHITE),
            nullptr },
        { layout("grey of 4 bits", 1, 4, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK),
            nullptr },
        { layout("YCbCr in JPEG", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR),
            [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); } },
        { layout("planar CMYK", 4, 8, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_SEPARATED),
            nullptr },
        { layout(
              "planar grey with alpha", 2, 8, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK),
            nullptr },
    };
}

// Writes kind's file at path with samples of a pattern.
inline bool WriteRgbaPathKind(const std::filesystem::path& path, const SRgbaPathKind& kind)
{
    const uint16_t nBits = kind.layout.nBits;
    return WriteTiff(
        path, kind.layout, kRgbaKindWidth, kRgbaKindHeight,
        [nBits](uint32_t x, uint32_t y, uint32_t c) { return double(IntSample(x, y, c, nBits)); }, kind.extra);
}

// A palette picture of 48 x 64 pixels, uncompressed in strips of 16 rows,
// its directory ahead of its pixels; cut at nCut bytes of pixel data.
inline std::vector<uint8_t> PaletteTiffCutAt(size_t nCut)
{
    std::vector<uint8_t> pixels(size_t(kRgbaKindWidth) * kRgbaKindHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i % 251);
    std::vector<uint32_t> map(768);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint32_t>(i * 85);
    const uint32_t nStrip = kRgbaKindWidth * 16;
    pixels.resize(std::min(nCut, pixels.size()));
    return BuildTiff(
        { { 256, 4, { kRgbaKindWidth } }, { 257, 4, { kRgbaKindHeight } }, { 258, 3, { 8 } }, { 259, 3, { 1 } },
            { 262, 3, { 3 } }, { 273, 4, { 0, nStrip, 2 * nStrip, 3 * nStrip } }, { 277, 3, { 1 } }, { 278, 4, { 16 } },
            { 279, 4, { nStrip, nStrip, nStrip, nStrip } }, { 320, 3, map } },
        pixels);
}

// The bits of a 1-bit picture (1 black) of the fax fixtures: a checker of
// 5 x 3 cells.
inline bool FaxBlack(uint32_t x, uint32_t y)
{
    return (x / 5 + y / 3) % 2 == 0;
}

// The coded bytes of a 1-bit picture of nWidth x nHeight (white is 0)
// written by libtiff with nCompression in one strip, or in one tile of
// nTile x nTile when nTile is above 0; black(x, y) gives the black pixels.
// Written through the scratch file at scratch. Empty when libtiff fails.
inline std::vector<uint8_t> CodedOneBitPicture(const std::filesystem::path& scratch, uint16_t nCompression,
    uint32_t nWidth, uint32_t nHeight, const std::function<bool(uint32_t, uint32_t)>& black, uint32_t nTile = 0)
{
    TIFF* tif = TIFFOpen(scratch.c_str(), "w");
    if (tif == nullptr)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, nWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, nHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, nCompression);
    const uint32_t nRowWidth = nTile > 0 ? nTile : nWidth;
    const uint32_t nRows = nTile > 0 ? nTile : nHeight;
    if (nTile > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, nTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, nTile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, nHeight);
    }
    const size_t nRowBytes = (nRowWidth + 7) / 8;
    std::vector<uint8_t> data(nRowBytes * nRows, 0);
    for (uint32_t y = 0; y < std::min(nRows, nHeight); ++y) {
        for (uint32_t x = 0; x < std::min(nRowWidth, nWidth); ++x) {
            if (black(x, y))
                data[y * nRowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
    const bool bOk = nTile > 0 ? TIFFWriteEncodedTile(tif, 0, data.data(), static_cast<tmsize_t>(data.size())) >= 0
                               : TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())) >= 0;
    TIFFClose(tif);
    tif = bOk ? TIFFOpen(scratch.c_str(), "r") : nullptr;
    if (tif == nullptr)
        return {};
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFGetStrileByteCount(tif, 0)));
    const tmsize_t nRaw = static_cast<tmsize_t>(raw.size());
    const bool bRead
        = (nTile > 0 ? TIFFReadRawTile(tif, 0, raw.data(), nRaw) : TIFFReadRawStrip(tif, 0, raw.data(), nRaw)) == nRaw;
    TIFFClose(tif);
    return bRead ? raw : std::vector<uint8_t>();
}

// A 1-bit fax picture (G3 or G4, white is 0, FaxBlack's checker) of nWidth x
// nHeight in one strip whose strip keeps only its first nKeep bytes (all
// of them for SIZE_MAX): cut short, its rows end early, which the fax
// decoder only warns about.
inline std::vector<uint8_t> FaxTiff(
    const std::filesystem::path& scratch, uint16_t nCompression, uint32_t nWidth, uint32_t nHeight, size_t nKeep)
{
    std::vector<uint8_t> coded = CodedOneBitPicture(scratch, nCompression, nWidth, nHeight, FaxBlack);
    coded.resize(std::min(nKeep, coded.size()));
    return BuildTiff({ { 256, 4, { nWidth } }, { 257, 4, { nHeight } }, { 258, 3, { 1 } }, { 259, 3, { nCompression } },
                         { 262, 3, { 0 } }, { 273, 4, { 0 } }, { 277, 3, { 1 } }, { 278, 4, { nHeight } },
                         { 279, 4, { static_cast<uint32_t>(coded.size()) } } },
        coded);
}

// Another program cutting a file short while a reader has it open: while
// one lives, each directory libtiff reads (after the header, before any
// pixel) first truncates the file at the path to nLength bytes. libtiff
// calls the tag extender that this installs in every process-wide open, so
// the cut falls between a reader's open and its strip reads whatever
// handle or descriptor the reader uses.
class CCutShortOnDirectoryRead {
public:
    CCutShortOnDirectoryRead(const std::filesystem::path& path, off_t nLength)
    {
        s_path = path;
        s_nLength = nLength;
        s_nCuts = 0;
        m_previous = TIFFSetTagExtender(Cut);
    }
    CCutShortOnDirectoryRead(const CCutShortOnDirectoryRead&) = delete;
    CCutShortOnDirectoryRead& operator=(const CCutShortOnDirectoryRead&) = delete;
    ~CCutShortOnDirectoryRead()
    {
        TIFFSetTagExtender(m_previous);
        s_path.clear();
    }
    // How many directory reads cut the file.
    static int Cuts() { return s_nCuts; }

private:
    static void Cut(TIFF*)
    {
        if (!s_path.empty() && ::truncate(s_path.c_str(), s_nLength) == 0)
            ++s_nCuts;
    }

    TIFFExtendProc m_previous = nullptr;
    static inline std::filesystem::path s_path;
    static inline off_t s_nLength = 0;
    static inline int s_nCuts = 0;
};

// A folder of its own, removed with its files.
class CTempFolder {
public:
    explicit CTempFolder(const std::string& strName)
        : m_path(std::filesystem::temp_directory_path() / (strName + "_" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    ~CTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::filesystem::path operator/(const std::string& strFile) const { return m_path / strFile; }

private:
    std::filesystem::path m_path;
};

} // namespace tiff_test
