#pragma once
// Pictures stored under each of the eight orientations a camera records, for
// the tests that check a picture comes out upright. The upright picture is a
// grid of 5 x 3 flat cells of 16 pixels (80 x 48), each cell a colour of its
// own, so that any wrong turn or mirror puts some cell in a wrong place; the
// flat cells of 16 pixels keep a JPEG's pixels within a few levels of their
// colour. Where a stored pixel belongs is worked out from what the
// orientation says of the stored picture: which side of the upright picture
// its first row runs along, and which side its first column runs along.

#include "image/formats/CExifData.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/DngTestFiles.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orient_test {

constexpr uint32_t kCell = 16;
constexpr uint32_t kCellsX = 5;
constexpr uint32_t kCellsY = 3;
constexpr uint32_t kWidth = kCell * kCellsX;
constexpr uint32_t kHeight = kCell * kCellsY;

struct SRgb {
    uint8_t r = 0, g = 0, b = 0;
};

// Fifteen levels of one tint, 14 apart, shuffled over the cells: the
// cells differ in brightness only, so that a JPEG's subsampled colour is the
// same on both sides of every edge between cells.
inline SRgb CellColour(uint32_t cx, uint32_t cy)
{
    const uint32_t v = 20 + 14 * ((cx + kCellsX * cy) * 7 % (kCellsX * kCellsY));
    return { static_cast<uint8_t>(v + 20), static_cast<uint8_t>(v), static_cast<uint8_t>(v - 10) };
}

inline SRgb UprightPixel(uint32_t x, uint32_t y)
{
    return CellColour(x / kCell, y / kCell);
}

enum class ESide { Top, Bottom, Left, Right };

// The sides of the upright picture that the first stored row and the first
// stored column run along.
struct SSides {
    ESide row, column;
};

inline SSides SidesOf(int32_t nOrientation)
{
    switch (nOrientation) {
    case 2:
        return { ESide::Top, ESide::Right };
    case 3:
        return { ESide::Bottom, ESide::Right };
    case 4:
        return { ESide::Bottom, ESide::Left };
    case 5:
        return { ESide::Left, ESide::Top };
    case 6:
        return { ESide::Right, ESide::Top };
    case 7:
        return { ESide::Right, ESide::Bottom };
    case 8:
        return { ESide::Left, ESide::Bottom };
    default:
        return { ESide::Top, ESide::Left };
    }
}

// Stored rows that run along the left or right side are columns upright.
inline bool StoredSideways(int32_t nOrientation)
{
    const ESide row = SidesOf(nOrientation).row;
    return row == ESide::Left || row == ESide::Right;
}

inline uint32_t StoredWidth(int32_t nOrientation, uint32_t nWidth = kWidth, uint32_t nHeight = kHeight)
{
    return StoredSideways(nOrientation) ? nHeight : nWidth;
}

inline uint32_t StoredHeight(int32_t nOrientation, uint32_t nWidth = kWidth, uint32_t nHeight = kHeight)
{
    return StoredSideways(nOrientation) ? nWidth : nHeight;
}

// Where the stored pixel (sx, sy) is in the upright picture of nWidth x
// nHeight: the stored row sy lies sy pixels in from the side its rows run
// along, the stored column sx lies sx pixels in from the side its columns
// run along.
inline void UprightPosition(int32_t nOrientation, uint32_t sx, uint32_t sy, uint32_t& x, uint32_t& y,
    uint32_t nWidth = kWidth, uint32_t nHeight = kHeight)
{
    const SSides sides = SidesOf(nOrientation);
    auto place = [&](ESide side, uint32_t n) {
        switch (side) {
        case ESide::Top:
            y = n;
            break;
        case ESide::Bottom:
            y = nHeight - 1 - n;
            break;
        case ESide::Left:
            x = n;
            break;
        case ESide::Right:
            x = nWidth - 1 - n;
            break;
        }
    };
    place(sides.row, sy);
    place(sides.column, sx);
}

inline SRgb StoredPixel(int32_t nOrientation, uint32_t sx, uint32_t sy)
{
    uint32_t x = 0, y = 0;
    UprightPosition(nOrientation, sx, sy, x, y);
    return UprightPixel(x, y);
}

// The stored picture as a 16-bit image.
inline std::unique_ptr<CAImageRGB16> StoredPicture(int32_t nOrientation)
{
    auto pImage = std::make_unique<CAImageRGB16>();
    const uint32_t w = StoredWidth(nOrientation), h = StoredHeight(nOrientation);
    if (!pImage->Allocate(w, h))
        return nullptr;
    std::vector<uint8_t> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const SRgb c = StoredPixel(nOrientation, x, y);
            row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
        }
        pImage->PutRowRGB8(row.data(), 0, y, w);
    }
    return pImage;
}

// An EXIF block (the APP1 payload) that holds only the orientation.
inline void SetOrientationBlock(CExifData& exif, int32_t nOrientation)
{
    const uint8_t block[] = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
        static_cast<uint8_t>(nOrientation), 0, 0, 0, 0, 0, 0, 0 };
    exif.m_pBlock.reset(new uint8_t[sizeof block]);
    std::memcpy(exif.m_pBlock.get(), block, sizeof block);
    exif.m_nBlockSize = sizeof block;
}

// A JPEG of the stored picture whose EXIF block records the orientation.
inline bool WriteJpeg(const std::string& strPath, int32_t nOrientation)
{
    auto pImage = StoredPicture(nOrientation);
    CExifData exif;
    SetOrientationBlock(exif, nOrientation);
    return pImage && pImage->SaveJpeg(strPath, 100, nullptr, &exif, nullptr) == 1;
}

// Opens a new contiguous RGB TIFF of w x h samples of nBits whose
// Orientation tag records the orientation; nullptr when it cannot be made.
inline TIFF* OpenOrientedRgbTiff(
    const std::string& strPath, uint32_t w, uint32_t h, uint16_t nBits, int32_t nOrientation)
{
    TIFF* tif = TIFFOpen(strPath.c_str(), "w");
    if (tif == nullptr)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, nBits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(nOrientation));
    return tif;
}

// An 8-bit RGB TIFF of the stored picture, in strips of 8 rows or in tiles
// of 16 x 16, whose Orientation tag records the orientation.
inline bool WriteTiff(const std::string& strPath, int32_t nOrientation, bool bTiled = false)
{
    const uint32_t w = StoredWidth(nOrientation), h = StoredHeight(nOrientation);
    TIFF* tif = OpenOrientedRgbTiff(strPath, w, h, 8, nOrientation);
    if (tif == nullptr)
        return false;
    auto pixel = [&](uint32_t x, uint32_t y, uint8_t* p) {
        const SRgb c = StoredPixel(nOrientation, x, y);
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    };
    bool bOk = true;
    if (bTiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(16 * 16 * 3);
        for (uint32_t ty = 0; ty < h && bOk; ty += 16)
            for (uint32_t tx = 0; tx < w && bOk; tx += 16) {
                for (uint32_t y = 0; y < 16; ++y)
                    for (uint32_t x = 0; x < 16; ++x)
                        pixel(tx + x, ty + y, &tile[(y * 16 + x) * 3]);
                bOk = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) > 0;
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        std::vector<uint8_t> row(size_t(w) * 3);
        for (uint32_t y = 0; y < h && bOk; ++y) {
            for (uint32_t x = 0; x < w; ++x)
                pixel(x, y, &row[size_t(x) * 3]);
            bOk = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    }
    bOk = bOk && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return bOk;
}

// A DNG whose sensor holds the stored picture at twice its size (each pixel
// one R G / G B block, so that a half-size decode gives one pixel per cell
// pixel), with the orientation in its Orientation tag.
inline bool WriteDng(const std::string& strPath, int32_t nOrientation)
{
    dng_test::SDngSensor sensor;
    sensor.nWidth = 2 * StoredWidth(nOrientation);
    sensor.nHeight = 2 * StoredHeight(nOrientation);
    sensor.sample = [nOrientation](uint32_t x, uint32_t y) {
        const SRgb c = StoredPixel(nOrientation, x / 2, y / 2);
        const uint8_t v = (y % 2 == 0) ? (x % 2 == 0 ? c.r : c.g) : (x % 2 == 0 ? c.g : c.b);
        return static_cast<uint16_t>(2000 + 200 * v);
    };
    TIFF* tif = TIFFOpen(strPath.c_str(), "w");
    if (tif == nullptr)
        return false;
    dng_test::SetDngTags(tif, sensor);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(nOrientation));
    const bool bOk = dng_test::WriteDngRows(tif, sensor);
    TIFFClose(tif);
    return bOk;
}

// An upright image of any size stored as a camera stores it under the
// orientation.
inline std::unique_ptr<CAImageRGB16> StoreTurned(const CAImageRGB16& upright, int32_t nOrientation)
{
    const uint32_t w = upright.GetWidth(true), h = upright.GetHeight(true);
    const uint32_t sw = StoredWidth(nOrientation, w, h), sh = StoredHeight(nOrientation, w, h);
    auto pStored = std::make_unique<CAImageRGB16>();
    if (!pStored->Allocate(sw, sh))
        return nullptr;
    for (uint32_t sy = 0; sy < sh; ++sy)
        for (uint32_t sx = 0; sx < sw; ++sx) {
            uint32_t x = 0, y = 0;
            UprightPosition(nOrientation, sx, sy, x, y, w, h);
            std::memcpy(pStored->GetPixelPtr(sy, sx), upright.GetPixelPtr(y, x), 6);
        }
    return pStored;
}

// A JPEG of an upright image stored under the orientation, its EXIF block
// recording it.
inline bool WriteStoredJpeg(const std::string& strPath, const CAImageRGB16& upright, int32_t nOrientation)
{
    auto pStored = StoreTurned(upright, nOrientation);
    CExifData exif;
    SetOrientationBlock(exif, nOrientation);
    return pStored && pStored->SaveJpeg(strPath, 95, nullptr, &exif, nullptr) == 1;
}

// A DNG whose sensor holds an upright image of any size stored under the
// orientation, at twice its size (as WriteDng), the orientation in its tag.
inline bool WriteStoredDng(const std::string& strPath, const CAImageRGB16& upright, int32_t nOrientation)
{
    auto pStored = StoreTurned(upright, nOrientation);
    if (!pStored)
        return false;
    const CAImageRGB16& stored = *pStored;
    dng_test::SDngSensor sensor;
    sensor.nWidth = 2 * stored.GetWidth(true);
    sensor.nHeight = 2 * stored.GetHeight(true);
    sensor.sample = [&stored](uint32_t x, uint32_t y) {
        // The 16-bit image holds B, G, R.
        const auto* p = reinterpret_cast<const uint16_t*>(stored.GetPixelPtr(y / 2, x / 2));
        const uint16_t v = (y % 2 == 0) ? (x % 2 == 0 ? p[2] : p[1]) : (x % 2 == 0 ? p[1] : p[0]);
        return static_cast<uint16_t>(2000 + 200 * (v >> 8));
    };
    TIFF* tif = TIFFOpen(strPath.c_str(), "w");
    if (tif == nullptr)
        return false;
    dng_test::SetDngTags(tif, sensor);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(nOrientation));
    const bool bOk = dng_test::WriteDngRows(tif, sensor);
    TIFFClose(tif);
    return bOk;
}

// An upright image of any size stored as a camera stores it under the
// orientation, as a 16-bit RGB TIFF whose Orientation tag records it.
inline bool WriteStoredTiff16(const std::string& strPath, const CAImageRGB16& upright, int32_t nOrientation)
{
    const uint32_t w = upright.GetWidth(true), h = upright.GetHeight(true);
    const uint32_t sw = StoredWidth(nOrientation, w, h), sh = StoredHeight(nOrientation, w, h);
    TIFF* tif = OpenOrientedRgbTiff(strPath, sw, sh, 16, nOrientation);
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint16_t> row(size_t(sw) * 3);
    bool bOk = true;
    for (uint32_t sy = 0; sy < sh && bOk; ++sy) {
        for (uint32_t sx = 0; sx < sw; ++sx) {
            uint32_t x = 0, y = 0;
            UprightPosition(nOrientation, sx, sy, x, y, w, h);
            // The 16-bit image holds B, G, R.
            const auto* p = reinterpret_cast<const uint16_t*>(upright.GetPixelPtr(y, x));
            row[3 * size_t(sx)] = p[2], row[3 * size_t(sx) + 1] = p[1], row[3 * size_t(sx) + 2] = p[0];
        }
        bOk = TIFFWriteScanline(tif, row.data(), sy, 0) == 1;
    }
    bOk = bOk && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return bOk;
}

// A portrait scene whose top is plain to see: sky over ground, a red sun at
// the top left; nWidth x nHeight.
inline std::unique_ptr<CAImageRGB16> PortraitScene(uint32_t nWidth = 120, uint32_t nHeight = 180)
{
    auto pImage = std::make_unique<CAImageRGB16>();
    if (!pImage->Allocate(nWidth, nHeight))
        return nullptr;
    std::vector<uint8_t> row(size_t(nWidth) * 3);
    for (uint32_t y = 0; y < nHeight; ++y) {
        for (uint32_t x = 0; x < nWidth; ++x) {
            const int64_t dx = int64_t(x) - nWidth / 4, dy = int64_t(y) - nHeight / 6;
            const bool bSun = dx * dx + dy * dy < int64_t(nWidth * nWidth / 64);
            const bool bGround = y >= nHeight * 2 / 3;
            SRgb c = bSun ? SRgb { 230, 40, 30 } : bGround ? SRgb { 40, 150, 50 } : SRgb { 90, 150, 230 };
            row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
        }
        pImage->PutRowRGB8(row.data(), 0, y, nWidth);
    }
    return pImage;
}

// Pixels of an upright image of kWidth x kHeight that are not the upright
// picture's within nTolerance levels (8-bit values).
inline uint32_t CountMisplaced(const CAImage& image, int nTolerance)
{
    uint32_t nWrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t p[3] = {};
            image.GetPixelRGB8(p, x, y);
            const SRgb c = UprightPixel(x, y);
            nWrong += std::abs(p[0] - c.r) > nTolerance || std::abs(p[1] - c.g) > nTolerance
                || std::abs(p[2] - c.b) > nTolerance;
        }
    return nWrong;
}

// Pixels whose bytes differ between two images of the same format and size.
inline uint32_t CountDifferent(const CAImage& a, const CAImage& b)
{
    uint32_t nDifferent = 0;
    const size_t n = static_cast<size_t>(a.GetBytesPerPixel());
    for (uint32_t y = 0; y < a.GetHeight(true); ++y)
        for (uint32_t x = 0; x < a.GetWidth(true); ++x)
            nDifferent += std::memcmp(a.GetPixelPtr(y, x), b.GetPixelPtr(y, x), n) != 0;
    return nDifferent;
}

} // namespace orient_test
