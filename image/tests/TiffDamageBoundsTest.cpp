// TIFF pixels that decode short, pictures whose stream breaks early, and
// sound files whose coding packs more than any ratio bound allows, through
// the loader (from the file and from memory) and the overlay decoder.

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/OverlayPicture.h"
#include "image/formats/TiffReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/ResidentPeak.h"
#include "image/tests/TiffTestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tiff_test;
using image_test::ReadPixel;

namespace {

int32_t LoadThroughLoader(CAImageRGB16& image, const std::filesystem::path& path, CTaskProgress& task)
{
    float wb[4] = {};
    return image.LoadFile(path, &task, false, 0, 0, false, 0, false, wb);
}

// Checks every pixel of a loaded image: expected(x, y) gives its R, G, B.
void ExpectPixels(const CAImage& image, uint32_t nWidth, uint32_t nHeight,
    const std::function<image_test::Px(uint32_t, uint32_t)>& expected)
{
    ASSERT_EQ(image.m_nWidth, nWidth);
    ASSERT_EQ(image.m_nHeight, nHeight);
    for (uint32_t y = 0; y < nHeight; ++y) {
        for (uint32_t x = 0; x < nWidth; ++x)
            ASSERT_EQ(ReadPixel(image, x, y), expected(x, y)) << x << "," << y;
    }
}

// The overlay's B, G, R, A of every pixel against expected's R, G, B (16
// bits, their high bytes) and full alpha.
void ExpectOverlay(const COverlayBitmap& bitmap, uint32_t nWidth, uint32_t nHeight,
    const std::function<image_test::Px(uint32_t, uint32_t)>& expected)
{
    ASSERT_EQ(bitmap.m_nWidth, nWidth);
    ASSERT_EQ(bitmap.m_nHeight, nHeight);
    for (uint32_t y = 0; y < nHeight; ++y) {
        const uint8_t* p = bitmap.GetRow(y);
        for (uint32_t x = 0; x < nWidth; ++x, p += 4) {
            const image_test::Px px = expected(x, y);
            ASSERT_EQ((std::vector<int32_t> { p[2], p[1], p[0], p[3] }),
                (std::vector<int32_t> { px[0] >> 8, px[1] >> 8, px[2] >> 8, 255 }))
                << x << "," << y;
        }
    }
}

// The overlay's pixels are all R, G, B (8-bit values) at full alpha.
void ExpectFlatOverlay(const COverlayBitmap& bitmap, uint32_t nWidth, uint32_t nHeight, const int32_t rgb[3])
{
    ASSERT_EQ(bitmap.m_nWidth, nWidth);
    ASSERT_EQ(bitmap.m_nHeight, nHeight);
    for (uint32_t y = 0; y < nHeight; ++y) {
        const uint8_t* p = bitmap.GetRow(y);
        for (uint32_t x = 0; x < nWidth; ++x, p += 4) {
            if (p[2] != rgb[0] || p[1] != rgb[1] || p[0] != rgb[2] || p[3] != 255)
                FAIL() << x << "," << y;
        }
    }
}

// Every pixel of a loaded image is R, G, B (8-bit values), read straight
// from its rows (B, G, R of 16 bits).
void ExpectFlat(const CAImage& image, uint32_t nWidth, uint32_t nHeight, const int32_t rgb[3])
{
    ASSERT_EQ(image.m_nWidth, nWidth);
    ASSERT_EQ(image.m_nHeight, nHeight);
    ASSERT_EQ(ReadPixel(image, 0, 0), (image_test::Px { rgb[0] << 8, rgb[1] << 8, rgb[2] << 8 }));
    for (uint32_t y = 0; y < nHeight; ++y) {
        const auto* p = reinterpret_cast<const uint16_t*>(image.GetRow(y));
        for (uint32_t x = 0; x < nWidth; ++x, p += 3) {
            if (p[0] != rgb[2] << 8 || p[1] != rgb[1] << 8 || p[2] != rgb[0] << 8)
                FAIL() << x << "," << y;
        }
    }
}

// Writes an 8-bit RGB picture of nSide x nSide of one colour in one strip
// with nCompression (WebP lossless), as libtiff's own tools write it.
bool WriteFlatRgb(const std::filesystem::path& path, uint16_t nCompression, uint32_t nSide, const int32_t rgb[3])
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, nSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, nSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, nCompression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, nSide);
    if (nCompression == COMPRESSION_WEBP)
        TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1);
    std::vector<uint8_t> pixels(size_t(nSide) * nSide * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(rgb[i % 3]);
    const bool bOk = TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())) >= 0;
    TIFFClose(tif);
    return bOk;
}

} // namespace

// A fax strip whose data end after a few rows decodes its missing rows as
// white with no more than a warning from libtiff: the loader, from the file
// and from memory, and the overlay decoder refuse it, as they read the
// whole strip exactly.
TEST(TiffDamage, FaxStripsThatEndEarlyAreRefused)
{
    CTempFolder folder("vx_tiff_fax");
    const auto path = folder / "fax.tif";
    const uint32_t nWidth = 200, nHeight = 120;
    const auto expected = [](uint32_t x, uint32_t y) {
        const int32_t v = FaxBlack(x, y) ? 0 : 0xFF00;
        return image_test::Px { v, v, v };
    };
    for (const uint16_t nCompression : { COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4 }) {
        SCOPED_TRACE(nCompression == COMPRESSION_CCITTFAX3 ? "G3" : "G4");
        const std::vector<uint8_t> whole = FaxTiff(folder / "scratch.tif", nCompression, nWidth, nHeight, SIZE_MAX);
        ASSERT_GT(whole.size(), 400u);
        WriteBytes(path, whole);
        {
            CAImageRGB16 image;
            CTaskProgress task;
            ASSERT_EQ(LoadThroughLoader(image, path, task), LOAD_OK);
            ExpectPixels(image, nWidth, nHeight, expected);
            COverlayBitmap bitmap;
            ASSERT_EQ(ReadTiffOverlay(whole.data(), whole.size(), bitmap, nullptr), LOAD_OK);
            ExpectOverlay(bitmap, nWidth, nHeight, expected);
        }
        // A quarter of the strip: its first rows decode, then the data end.
        const std::vector<uint8_t> cut = FaxTiff(folder / "scratch.tif", nCompression, nWidth, nHeight, 300);
        WriteBytes(path, cut);
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(LoadThroughLoader(image, path, task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), vxstr::kErrorLoadingFile);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(ReadTiffFromMemory(image, cut.data(), cut.size(), nullptr), LOAD_FAILED);
        COverlayBitmap bitmap;
        CTaskProgress overlayTask;
        EXPECT_EQ(ReadTiffOverlay(cut.data(), cut.size(), bitmap, &overlayTask), LOAD_FAILED);
        EXPECT_EQ(overlayTask.GetErrorText(), vxstr::kErrorLoadingFile);
    }
}

// A 1-bit LZW file of about 20 KB declaring 16384 x 16384 pixels in one
// strip, whose stream ends after 8 rows: its bytes could code what it
// declares, so it passes the bound, and the loader refuses it at the cost
// of what it decoded (the picture's memory is never touched, no raster of
// the strip is made), far below the 1.6 GB of the picture or the 1 GB of a
// raster of the strip.
TEST(TiffDamage, OneBitStreamThatBreaksEarlyCostsWhatItDecoded)
{
    CTempFolder folder("vx_tiff_early");
    const uint32_t nSide = 16384, nCodedRows = 8;
    const auto noise = [](uint32_t x, uint32_t y) {
        uint32_t h = x * 0x9E3779B1u + y * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return (h & 1u) != 0;
    };
    const std::vector<uint8_t> coded
        = CodedOneBitPicture(folder / "scratch.tif", COMPRESSION_LZW, nSide, nCodedRows, noise);
    ASSERT_GT(coded.size(), size_t(nSide) * nSide / 8 / 2048);
    const std::vector<uint8_t> bytes
        = BuildTiff({ { 256, 4, { nSide } }, { 257, 4, { nSide } }, { 258, 3, { 1 } }, { 259, 3, { COMPRESSION_LZW } },
                        { 262, 3, { 1 } }, { 273, 4, { 0 } }, { 277, 3, { 1 } }, { 278, 4, { nSide } },
                        { 279, 4, { static_cast<uint32_t>(coded.size()) } } },
            coded);
    EXPECT_LT(bytes.size(), size_t(32) << 10);
    const auto path = folder / "early.tif";
    WriteBytes(path, bytes);
    // A sanitizer's shadow of the picture's block (an eighth of it) is
    // written when the block is asked for and given back: that is the
    // sanitizer's, not the load's.
#if defined(__SANITIZE_ADDRESS__)
    const long nShadowKb = long(uint64_t(nSide) * nSide * 6 / 8 / 1024);
#else
    const long nShadowKb = 0;
#endif
    const auto [nKb, nResult] = resident_peak::ChildPeakKb([&]() -> long {
        CAImageRGB16 image;
        CTaskProgress task;
        const int32_t n = LoadThroughLoader(image, path, task);
        return n == LOAD_FAILED && task.GetErrorText() == vxstr::kErrorLoadingFile ? 1 : 0;
    });
    EXPECT_EQ(nResult, 1);
    ASSERT_GE(nKb, 0);
    EXPECT_LT(nKb, nShadowKb + 64 * 1024);
}

// Files written by libtiff of flat pictures whose coding packs them beyond
// any fixed ratio (WebP lossless and LERC: hundreds of thousands to one; a
// fax coding in tiles wider than the picture: a bit a tile row) load
// exactly, from the file, from memory and as an overlay.
TEST(TiffDamage, SoundFilesOfFlatPicturesLoadExactly)
{
    CTempFolder folder("vx_tiff_flat");
    const auto path = folder / "flat.tif";
    struct SCase {
        const char* pszName;
        uint16_t nCompression;
        uint64_t nMinRatio; // decoded bytes to coded bytes, at least
    };
    const uint32_t nSide = 4096;
    const int32_t rgb[3] = { 60, 120, 180 };
    for (const SCase& c :
        { SCase { "webp lossless", COMPRESSION_WEBP, 65537 }, SCase { "lerc", COMPRESSION_LERC, 65537 } }) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(WriteFlatRgb(path, c.nCompression, nSide, rgb));
        const std::vector<uint8_t> bytes = ReadBytes(path);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const uint64_t nCoded = TIFFGetStrileByteCount(tif, 0);
        TIFFClose(tif);
        EXPECT_GT(uint64_t(nSide) * nSide * 3 / nCoded, c.nMinRatio);
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(LoadThroughLoader(image, path, task), LOAD_OK) << task.GetErrorText();
        ExpectFlat(image, nSide, nSide, rgb);
        image.FreeData();
        ASSERT_EQ(ReadTiffFromMemory(image, bytes.data(), bytes.size(), nullptr), LOAD_OK);
        ExpectFlat(image, nSide, nSide, rgb);
        image.FreeData();
        COverlayBitmap bitmap;
        ASSERT_EQ(ReadTiffOverlay(bytes.data(), bytes.size(), bitmap, nullptr), LOAD_OK);
        ExpectFlatOverlay(bitmap, nSide, nSide, rgb);
    }

    // G4 in one 1024 x 1024 tile of a 40 x 40 picture, white.
    SCOPED_TRACE("g4 tiled");
    const uint32_t nTile = 1024, nPicture = 40;
    const std::vector<uint8_t> coded = CodedOneBitPicture(
        folder / "scratch.tif", COMPRESSION_CCITTFAX4, nPicture, nPicture, [](uint32_t, uint32_t) { return false; },
        nTile);
    ASSERT_FALSE(coded.empty());
    // More than a bit a row of the picture codes.
    EXPECT_GT(uint64_t(nTile) * nTile / 8 / coded.size(), uint64_t(nPicture));
    const std::vector<uint8_t> bytes = BuildTiff(
        { { 256, 4, { nPicture } }, { 257, 4, { nPicture } }, { 258, 3, { 1 } }, { 259, 3, { COMPRESSION_CCITTFAX4 } },
            { 262, 3, { 0 } }, { 277, 3, { 1 } }, { 322, 4, { nTile } }, { 323, 4, { nTile } }, { 324, 4, { 0 } },
            { 325, 4, { static_cast<uint32_t>(coded.size()) } } },
        coded);
    WriteBytes(path, bytes);
    const auto white = [](uint32_t, uint32_t) { return image_test::Px { 0xFF00, 0xFF00, 0xFF00 }; };
    CAImageRGB16 image;
    CTaskProgress task;
    ASSERT_EQ(LoadThroughLoader(image, path, task), LOAD_OK) << task.GetErrorText();
    ExpectPixels(image, nPicture, nPicture, white);
    COverlayBitmap bitmap;
    ASSERT_EQ(ReadTiffOverlay(bytes.data(), bytes.size(), bitmap, nullptr), LOAD_OK);
    ExpectOverlay(bitmap, nPicture, nPicture, white);
}

// A tag libtiff does not know makes it warn while it reads the directory,
// on every handle that opens the file: that is no damage. Grey strips read
// on one and on three threads (each with a handle of its own) and a palette
// read through the RGBA conversion load exactly.
TEST(TiffDamage, WarningsOfTheDirectoryAreNoDamage)
{
    CTempFolder folder("vx_tiff_private_tag");
    const auto path = folder / "private.tif";
    const uint32_t nWidth = 512, nHeight = 256, nRows = 16, nStrips = nHeight / nRows;
    std::vector<uint8_t> pixels(size_t(nWidth) * nHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i % 251);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t s = 0; s < nStrips; ++s) {
        offsets.push_back(s * nWidth * nRows);
        counts.push_back(nWidth * nRows);
    }
    std::vector<uint32_t> map(768);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint32_t>(i * 85);
    const int32_t nSavedThreads = g_app.nWorkerThreads;
    for (const bool bPalette : { false, true }) {
        SCOPED_TRACE(bPalette ? "palette" : "grey");
        std::vector<STag> tags { { 256, 4, { nWidth } }, { 257, 4, { nHeight } }, { 258, 3, { 8 } }, { 259, 3, { 1 } },
            { 262, 3, { bPalette ? 3u : 1u } }, { 273, 4, offsets }, { 277, 3, { 1 } }, { 278, 4, { nRows } },
            { 279, 4, counts } };
        if (bPalette)
            tags.push_back({ 320, 3, map });
        tags.push_back({ 65000, 4, { 7 } });
        WriteBytes(path, BuildTiff(tags, pixels));
        const auto expected = [&](uint32_t x, uint32_t y) {
            const uint32_t v = pixels[size_t(y) * nWidth + x];
            if (!bPalette)
                return image_test::Px { int32_t(v << 8), int32_t(v << 8), int32_t(v << 8) };
            // The palette's high bytes.
            auto entry = [](uint32_t n) { return int32_t((n * 85) & 0xFF00); };
            return image_test::Px { entry(v), entry(256 + v), entry(512 + v) };
        };
        for (const int32_t nThreads : { 1, 3 }) {
            SCOPED_TRACE(nThreads);
            g_app.nWorkerThreads = nThreads;
            CAImageRGB16 image;
            CTaskProgress task;
            ASSERT_EQ(LoadThroughLoader(image, path, task), LOAD_OK) << task.GetErrorText();
            ExpectPixels(image, nWidth, nHeight, expected);
        }
    }
    g_app.nWorkerThreads = nSavedThreads;
}
