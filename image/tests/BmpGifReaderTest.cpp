// The BMP and GIF readers through CAImage::LoadFile on real files: every
// layout they take, pixel for pixel, and damaged or hostile files refused
// with the loader's results and texts, the image left empty.
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/BmpReader.h"
#include "image/formats/GifReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/BmpGifTestFiles.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/HeapWatch.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/RefusingImage.h"
#include "image/tests/TempFolder.h"
#include "image/tests/TiffTestFiles.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bmpgif_test;
using heap_watch::CHeapWatch;

namespace {

namespace fs = std::filesystem;

// The 8-bit value of an n-bit channel value, to the nearest.
int32_t Scaled(uint32_t v, uint32_t nMax)
{
    return static_cast<int32_t>(std::lround(v * 255.0 / nMax));
}

// The 16-bit pixel an 8-bit colour 0xRRGGBB becomes.
image_test::Px Expected(uint32_t c)
{
    return { int32_t(Red(c)) << 8, int32_t(Green(c)) << 8, int32_t(Blue(c)) << 8 };
}

class BmpGifReader : public CAppStateFixture {
protected:
    BmpGifReader()
        : m_folder("vx_bmpgif")
    {
    }

    // Loads the bytes as the named file; the result, the text in task.
    int32_t Load(CAImageRGB16& image, const std::string& strName, const std::vector<uint8_t>& bytes,
        CTaskProgress& task, int32_t nExposure = 0)
    {
        const fs::path path = m_folder.m_path / strName;
        tiff_test::WriteBytes(path, bytes);
        float wb[4] = {};
        return image.LoadFile(path, &task, false, nExposure, 0, false, 0, false, wb);
    }

    // Every pixel of image against colour(x, y) (0xRRGGBB); the first
    // differences are reported.
    static void ExpectPixels(const CAImage& image, uint32_t nWidth, uint32_t nHeight,
        const std::function<uint32_t(uint32_t, uint32_t)>& colour)
    {
        ASSERT_EQ(image.m_nWidth, nWidth);
        ASSERT_EQ(image.m_nHeight, nHeight);
        int nWrong = 0;
        for (uint32_t y = 0; y < nHeight; ++y)
            for (uint32_t x = 0; x < nWidth; ++x) {
                const image_test::Px got = image_test::ReadPixel(image, x, y);
                const image_test::Px want = Expected(colour(x, y));
                if (got != want && ++nWrong <= 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << ::testing::PrintToString(got)
                                  << " instead of " << ::testing::PrintToString(want);
            }
    }

    image_test::CTempFolder m_folder;
};

using image_test::CRefusingImage;

// bytes with the little-endian value v of nSize bytes at nAt.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t nAt, uint32_t v, size_t nSize = 4)
{
    for (size_t i = 0; i < nSize; ++i)
        bytes.at(nAt + i) = static_cast<uint8_t>(v >> (8 * i));
    return bytes;
}

// The headers and palette of spec's file followed by data in place of its
// pixels, the sizes in the header set to nWidth x nHeight.
std::vector<uint8_t> WithPixelData(
    const SBmpSpec& spec, uint32_t nWidth, uint32_t nHeight, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes = EncodeBmp(spec, [](uint32_t, uint32_t) { return 0u; });
    const uint32_t nDataOffset = bytes[10] | bytes[11] << 8;
    bytes.resize(nDataOffset);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes = Patched(bytes, 2, static_cast<uint32_t>(bytes.size()));
    if (spec.nHeaderSize == 12)
        return Patched(Patched(bytes, 18, nWidth, 2), 20, nHeight, 2);
    return Patched(Patched(bytes, 18, nWidth), 22, spec.bTopDown ? 0u - nHeight : nHeight);
}

} // namespace

// Palette pixels of 1, 4 and 8 bits (plain and run-length coded), 24-bit
// pixels, 16- and 32-bit pixels with the default and stored masks, under
// every header, bottom-up and top-down; 13 pixels a row reach every row's
// padding.
TEST_F(BmpGifReader, BmpLayoutsGiveTheirExactPixels)
{
    struct SCase {
        const char* pszName;
        uint32_t nHeaderSize;
        uint16_t nBits;
        uint32_t nCompression;
        bool bTopDown;
        uint32_t nMasks[3];
    } cases[] = {
        { "1-bit", 40, 1, 0, false, {} },
        { "1-bit core", 12, 1, 0, false, {} },
        { "4-bit top-down", 40, 4, 0, true, {} },
        { "4-bit run-length", 40, 4, 2, false, {} },
        { "8-bit", 40, 8, 0, false, {} },
        { "8-bit core", 12, 8, 0, false, {} },
        { "8-bit run-length", 124, 8, 1, false, {} },
        { "24-bit", 40, 24, 0, false, {} },
        { "24-bit top-down v5", 124, 24, 0, true, {} },
        { "16-bit 5-5-5", 40, 16, 0, false, {} },
        { "16-bit 5-6-5 masks after the header", 40, 16, 3, false, { 0xF800, 0x07E0, 0x001F } },
        { "16-bit 4-4-4 masks in the v4 header", 108, 16, 3, true, { 0x0F00, 0x00F0, 0x000F } },
        { "32-bit", 40, 32, 0, false, {} },
        { "32-bit blue-green-red masks", 56, 32, 3, false, { 0x000000FF, 0x0000FF00, 0x00FF0000 } },
        { "32-bit 10-bit masks", 124, 32, 3, true, { 0x3FF00000, 0x000FFC00, 0x000003FF } },
    };
    constexpr uint32_t kWidth = 13;
    constexpr uint32_t kHeight = 5;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        SBmpSpec spec;
        spec.nHeaderSize = c.nHeaderSize;
        spec.nBits = c.nBits;
        spec.nCompression = c.nCompression;
        spec.bTopDown = c.bTopDown;
        spec.nWidth = kWidth;
        spec.nHeight = kHeight;
        std::copy(std::begin(c.nMasks), std::end(c.nMasks), spec.nMasks);
        PixelOf stored;
        std::function<uint32_t(uint32_t, uint32_t)> colour;
        if (c.nBits <= 8) {
            const uint32_t nColors = 1u << c.nBits;
            spec.palette = TestPalette(nColors);
            // Runs of three and single pixels: both kinds of run-length
            // groups.
            stored = [nColors](uint32_t x, uint32_t y) { return (x < 6 ? x * 7 + y : x / 3 + y * 5) % nColors; };
            colour = [&spec, stored](uint32_t x, uint32_t y) { return spec.palette[stored(x, y)]; };
        } else if (c.nBits == 24) {
            stored = [](uint32_t x, uint32_t y) { return (x * 19 + y) << 16 | (y * 41 + x) << 8 | (x * y * 7 + 3); };
            colour = [stored](uint32_t x, uint32_t y) { return stored(x, y) & 0xFFFFFF; };
        } else {
            // Channel bit runs: the stored ones, else the defaults.
            uint32_t masks[3] = { c.nMasks[0], c.nMasks[1], c.nMasks[2] };
            if (c.nCompression == 0) {
                const bool b16 = c.nBits == 16;
                masks[0] = b16 ? 0x7C00 : 0xFF0000;
                masks[1] = b16 ? 0x03E0 : 0x00FF00;
                masks[2] = b16 ? 0x001F : 0x0000FF;
            }
            // Channel values over their whole range, and bits outside every
            // mask (alpha, the 16th bit) that must not count.
            stored = [masks, c](uint32_t x, uint32_t y) {
                uint32_t v = c.nBits == 16 ? 0x8000u : 0xC0000000u & ~(masks[0] | masks[1] | masks[2]);
                for (uint32_t k = 0; k < 3; ++k) {
                    const uint32_t nShift = static_cast<uint32_t>(__builtin_ctz(masks[k]));
                    const uint32_t nMax = masks[k] >> nShift;
                    v |= (((x * 5 + y * 11 + k * 7) * 977u) % (nMax + 1)) << nShift;
                }
                return v;
            };
            colour = [masks, stored](uint32_t x, uint32_t y) {
                const uint32_t v = stored(x, y);
                uint32_t rgb = 0;
                for (uint32_t k = 0; k < 3; ++k) {
                    const uint32_t nShift = static_cast<uint32_t>(__builtin_ctz(masks[k]));
                    const uint32_t nMax = masks[k] >> nShift;
                    rgb = rgb << 8 | static_cast<uint32_t>(Scaled((v & masks[k]) >> nShift, nMax));
                }
                return rgb;
            };
        }
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(Load(image, "picture.bmp", EncodeBmp(spec, stored), task), LOAD_OK) << task.GetErrorText();
        EXPECT_EQ(task.GetErrorText(), "");
        EXPECT_EQ(image.m_nSourceType, SOURCE_BMP);
        ExpectPixels(image, kWidth, kHeight, colour);
    }
}

// The run-length escapes written by hand: a jump right and down, a row ended
// early, a run past the row's end, an odd literal group with its padding,
// and the end of the picture before its last rows. What is skipped is black.
TEST_F(BmpGifReader, BmpRunLengthEscapesPlacePixelsAndLeaveTheRestBlack)
{
    SBmpSpec spec;
    spec.nBits = 8;
    spec.nCompression = 1;
    spec.nWidth = 5;
    spec.nHeight = 4;
    spec.palette = { 0x000000, 0xFF0000, 0x00FF00, 0x0000FF };
    std::vector<uint8_t> bytes = EncodeBmp(spec, [](uint32_t, uint32_t) { return 0u; });
    const size_t nDataOffset = 14 + 40 + 16;
    bytes.resize(nDataOffset);
    // File rows bottom-up: row 0 is the picture's bottom row (y = 3).
    const std::vector<uint8_t> data = {
        0x02, 0x01, // y 3: two red
        0x00, 0x02, 0x01, 0x01, // jump right 1, down 1: y 2 from x 3
        0x07, 0x02, // seven green from x 3: two fit, five dropped
        0x00, 0x00, // end of row y 2
        0x00, 0x03, 0x03, 0x02, 0x01, 0x00, // y 1: literal blue, green, red and the padding
        0x00, 0x01, // end of the picture: y 0 stays black
    };
    bytes.insert(bytes.end(), data.begin(), data.end());
    const uint32_t kR = 0xFF0000, kG = 0x00FF00, kB = 0x0000FF;
    const uint32_t expected[4][5] = {
        { 0, 0, 0, 0, 0 },
        { kB, kG, kR, 0, 0 },
        { 0, 0, 0, kG, kG },
        { kR, kR, 0, 0, 0 },
    };
    CAImageRGB16 image;
    CTaskProgress task;
    ASSERT_EQ(Load(image, "escapes.bmp", bytes, task), LOAD_OK) << task.GetErrorText();
    ExpectPixels(image, 5, 4, [&](uint32_t x, uint32_t y) { return expected[y][x]; });
}

// Run-length pictures as dense as runs go (flat rows of 4096 pixels, 114
// pixels a byte) and pictures whose top seven eighths are left by an early
// end of the picture: exact pixels, the parts never coded black.
TEST_F(BmpGifReader, BmpRunLengthPicturesAsDenseAsTheirCodingGoesLoadExactly)
{
    struct SCase {
        const char* pszName;
        uint16_t nBits;
        uint32_t nWidth, nHeight;
        // Rows coded from the bottom before the end of the picture; 0 codes
        // every row.
        uint32_t nCodedRows;
    } cases[] = {
        { "8-bit flat rows of 4096", 8, 4096, 40, 0 },
        { "4-bit flat rows of 4096", 4, 4096, 40, 0 },
        { "8-bit rows of 255, top seven eighths skipped", 8, 255, 64, 8 },
        { "4-bit rows of 255, top seven eighths skipped", 4, 255, 64, 8 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        SBmpSpec spec;
        spec.nBits = c.nBits;
        spec.nCompression = c.nBits == 8 ? 1 : 2;
        spec.nWidth = c.nWidth;
        spec.nHeight = c.nHeight;
        spec.palette = TestPalette(1u << c.nBits);
        const uint32_t nIndex = 3;
        std::vector<uint8_t> bytes;
        if (c.nCodedRows == 0) {
            bytes = EncodeBmp(spec, [](uint32_t, uint32_t) { return nIndex; });
        } else {
            std::vector<uint8_t> data;
            for (uint32_t r = 0; r < c.nCodedRows; ++r) {
                const uint8_t nRun = static_cast<uint8_t>(c.nBits == 8 ? nIndex : nIndex * 0x11);
                data.insert(data.end(), { static_cast<uint8_t>(c.nWidth), nRun, 0, 0 });
            }
            data.insert(data.end(), { 0, 1 });
            bytes = WithPixelData(spec, c.nWidth, c.nHeight, data);
        }
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(Load(image, "dense.bmp", bytes, task), LOAD_OK) << task.GetErrorText();
        const uint32_t nCoded = c.nCodedRows == 0 ? c.nHeight : c.nCodedRows;
        ExpectPixels(image, c.nWidth, c.nHeight,
            [&](uint32_t, uint32_t y) { return y >= c.nHeight - nCoded ? spec.palette[nIndex] : 0u; });
    }
}

// Headers that promise more pixels than the file's bytes hold or can code:
// refused before the reader asks for the pixels or any large block (the
// image refuses every request, so asking shows as a memory failure), with
// the loader's result and the text of a file cut short.
TEST_F(BmpGifReader, BmpSizesBeyondTheFileAreRefusedBeforeAnyAllocation)
{
    const SBmpSpec rle8 = PaletteSpec(8, 1);
    const SBmpSpec rle4 = PaletteSpec(4, 2);
    SBmpSpec rgb;
    SBmpSpec pal1 = PaletteSpec(1);
    SBmpSpec core8;
    core8.nHeaderSize = 12;
    core8.nBits = 8;
    core8.palette = TestPalette(256);
    SBmpSpec rgb32;
    rgb32.nHeaderSize = 124;
    rgb32.nBits = 32;
    rgb32.nCompression = 3;
    rgb32.bTopDown = true;
    rgb32.nMasks[0] = 0xFF0000;
    rgb32.nMasks[1] = 0x00FF00;
    rgb32.nMasks[2] = 0x0000FF;
    SBmpSpec rgb16;
    rgb16.nBits = 16;

    const std::vector<uint8_t> endAtOnce = { 0, 1 };
    // Sixteen flat rows of 4096 pixels, then the end of the picture.
    std::vector<uint8_t> sixteenRows;
    for (int r = 0; r < 16; ++r) {
        for (int k = 0; k < 16; ++k)
            sixteenRows.insert(sixteenRows.end(), { 255, 7 });
        sixteenRows.insert(sixteenRows.end(), { 16, 7, 0, 0 });
    }
    sixteenRows.insert(sixteenRows.end(), { 0, 1 });
    // Jumps of 255 columns and rows, 4 bytes each.
    std::vector<uint8_t> jumps;
    for (int k = 0; k < 64; ++k)
        jumps.insert(jumps.end(), { 0, 2, 255, 255 });
    jumps.insert(jumps.end(), { 0, 1 });
    // All of a 1024 x 1024 16-bit picture but its last row.
    const std::vector<uint8_t> rowShort(size_t(1024) * 2 * 1023, 0x42);

    struct SCase {
        const char* pszName;
        std::vector<uint8_t> bytes;
    };
    const std::vector<SCase> cases = {
        { "RLE8 16384 x 16384 ended at once, 1080 bytes", WithPixelData(rle8, 16384, 16384, endAtOnce) },
        { "RLE8 1 x 268435456 ended at once", WithPixelData(rle8, 1, 268435456, endAtOnce) },
        { "RLE4 65535 x 4096 ended at once", WithPixelData(rle4, 65535, 4096, endAtOnce) },
        { "RLE8 4096 x 4096, sixteen rows coded", WithPixelData(rle8, 4096, 4096, sixteenRows) },
        { "RLE8 16384 x 16384 of jumps", WithPixelData(rle8, 16384, 16384, jumps) },
        { "RLE4 16384 x 16384 of jumps", WithPixelData(rle4, 16384, 16384, jumps) },
        { "RLE8 without any data", WithPixelData(rle8, 2, 2, {}) },
        { "24-bit 16384 x 16384 in 118 bytes", WithPixelData(rgb, 16384, 16384, std::vector<uint8_t>(64, 9)) },
        { "24-bit 268435456 x 1 in 118 bytes", WithPixelData(rgb, 268435456, 1, std::vector<uint8_t>(64, 9)) },
        { "1-bit 65535 x 4096", WithPixelData(pal1, 65535, 4096, std::vector<uint8_t>(8192, 0x55)) },
        { "core 8-bit 65535 x 4096", WithPixelData(core8, 65535, 4096, std::vector<uint8_t>(4096, 1)) },
        { "32-bit top-down v5 8192 x 8192", WithPixelData(rgb32, 8192, 8192, std::vector<uint8_t>(4096, 1)) },
        { "16-bit 1024 x 1024 one row short", WithPixelData(rgb16, 1024, 1024, rowShort) },
        { "colour count 2^32-1, 16384 x 16384", Patched(WithPixelData(rle8, 16384, 16384, endAtOnce), 46, 0xFFFFFFFF) },
        { "colour count 2^32-1, pixels past the end",
            Patched(Patched(WithPixelData(rle8, 16, 16, endAtOnce), 46, 0xFFFFFFFF), 10, 1u << 20) },
    };
#if VX_WATCH_HEAP
    // The watch sees a block asked for while it is on.
    {
        CHeapWatch watch;
        void* (*volatile pAlloc)(size_t) = std::malloc;
        void* p = pAlloc(size_t(1) << 20);
        std::free(p);
        EXPECT_GE(watch.Largest(), size_t(1) << 20);
    }
#endif
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRefusingImage image;
        CTaskProgress task;
        size_t nLargest = 0;
        int32_t nResult = LOAD_OK;
        {
            const fs::path path = m_folder.m_path / "hostile.bmp";
            tiff_test::WriteBytes(path, c.bytes);
            float wb[4] = {};
            CHeapWatch watch;
            nResult = image.LoadFile(path, &task, false, 0, 0, false, 0, false, wb);
            nLargest = watch.Largest();
        }
        EXPECT_EQ(nResult, LOAD_FAILED);
        EXPECT_EQ(image.m_nRequests, 0);
        EXPECT_LT(nLargest, size_t(64) << 10);
        EXPECT_EQ(task.GetErrorText(), vxstr::kFileCutShort);
        EXPECT_TRUE(image.IsEmpty());
    }
}

// The first picture of the file, pixel for pixel: interlaced rows, a local
// table, a picture placed on a larger canvas of the background colour, the
// transparent index (its table colour kept), a picture wider than the
// canvas, and one of 256 colours large enough for 12-bit codes and a clear.
TEST_F(BmpGifReader, GifFirstPictureGivesItsExactPixels)
{
    struct SCase {
        const char* pszName;
        SGifSpec spec;
    };
    std::vector<SCase> cases;
    cases.push_back({ "plain", {} });
    SGifSpec s;
    s.bInterlaced = true;
    s.nHeight = s.nScreenHeight = 19;
    cases.push_back({ "interlaced, 19 rows", s });
    s = {};
    s.bLocalTable = true;
    s.palette = TestPalette(4);
    s.globalPalette = TestPalette(2);
    cases.push_back({ "local table over a global one", s });
    s = {};
    s.nScreenWidth = 20;
    s.nScreenHeight = 15;
    s.nLeft = 4;
    s.nTop = 3;
    s.nBackground = 9;
    s.bSecondPicture = true;
    cases.push_back({ "placed on a canvas, a second picture after it", s });
    s = {};
    s.nTransparent = 2;
    cases.push_back({ "transparent index", s });
    s = {};
    s.nScreenWidth = 8;
    s.nLeft = 2;
    cases.push_back({ "wider than the canvas", s });
    s = {};
    s.nWidth = s.nScreenWidth = 97;
    s.nHeight = s.nScreenHeight = 83;
    s.palette = TestPalette(256);
    cases.push_back({ "256 colours, 12-bit codes and a clear", s });

    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const SGifSpec& spec = c.spec;
        const uint32_t nColors = static_cast<uint32_t>(spec.palette.size());
        // Repeats (for LZW strings) mixed with a spread of indices.
        auto index = [nColors](uint32_t x, uint32_t y) {
            return static_cast<uint8_t>((x % 5 == 0 ? y : (x * x * 7 + y * 13) / 3) % nColors);
        };
        const uint32_t nWidth = std::max(spec.nScreenWidth, spec.nLeft + spec.nWidth);
        const uint32_t nHeight = std::max(spec.nScreenHeight, spec.nTop + spec.nHeight);
        const uint32_t nBackground
            = spec.bLocalTable ? spec.globalPalette.at(spec.nBackground) : spec.palette.at(spec.nBackground);
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(Load(image, "picture.gif", EncodeGif(spec, index), task), LOAD_OK) << task.GetErrorText();
        EXPECT_EQ(image.m_nSourceType, SOURCE_GIF);
        ExpectPixels(image, nWidth, nHeight, [&](uint32_t x, uint32_t y) {
            const bool bInside
                = x >= spec.nLeft && x < spec.nLeft + spec.nWidth && y >= spec.nTop && y < spec.nTop + spec.nHeight;
            return bInside ? spec.palette[index(x - spec.nLeft, y - spec.nTop)] : nBackground;
        });
    }
}

// Every cut of a valid file, damaged headers and sizes that claim more than
// the file holds or memory may take: a result and text, never a crash or a
// read past the data (the sanitizers watch), the image empty.
TEST_F(BmpGifReader, DamagedAndHostileFilesAreRefusedWithTheLoaderResults)
{
    SBmpSpec bmp8;
    bmp8.nBits = 8;
    bmp8.palette = TestPalette(256);
    auto indexOf = [](uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 256; };
    SBmpSpec rle = bmp8;
    rle.nCompression = 1;
    SBmpSpec rgb;
    const auto bmp = EncodeBmp(bmp8, indexOf);
    const auto bmpRle = EncodeBmp(rle, [](uint32_t x, uint32_t y) { return x / 4 + y; });
    const auto bmpRgb = EncodeBmp(rgb, [](uint32_t x, uint32_t y) { return x * 0x10101u + y; });
    SGifSpec interlaced;
    interlaced.bInterlaced = true;
    const auto gif = EncodeGif(interlaced, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x ^ y) & 15; });

    auto with = [](std::vector<uint8_t> b, size_t nAt, std::initializer_list<uint8_t> patch) {
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(nAt));
        return b;
    };
    // bCut: the file ends before what its headers declare.
    struct SCase {
        std::string strName;
        std::vector<uint8_t> bytes;
        int32_t nResult;
        bool bCut = false;
    };
    std::vector<SCase> cases = {
        { "not a bmp.bmp", gif, LOAD_FAILED },
        { "not a gif.gif", bmp, LOAD_FAILED },
        { "empty.bmp", {}, LOAD_FAILED },
        { "empty.gif", {}, LOAD_FAILED },
        { "width 0.bmp", with(bmp, 18, { 0, 0, 0, 0 }), LOAD_FAILED },
        { "negative width.bmp", with(bmp, 18, { 0xF3, 0xFF, 0xFF, 0xFF }), LOAD_FAILED },
        { "height -2^31.bmp", with(bmp, 22, { 0, 0, 0, 0x80 }), LOAD_FAILED },
        { "65536 x 65536 in a small file.bmp", with(bmp, 18, { 0, 0, 1, 0, 0, 0, 1, 0 }), LOAD_FAILED },
        { "rows past the end.bmp", with(bmp, 22, { 200, 0, 0, 0 }), LOAD_FAILED, true },
        { "pixels after the end.bmp", with(bmp, 10, { 0xFF, 0xFF, 0, 0 }), LOAD_FAILED, true },
        { "pixels inside the header.bmp", with(bmp, 10, { 20, 0, 0, 0 }), LOAD_FAILED },
        { "header longer than the file.bmp", with(bmp, 14, { 124, 0, 0, 0x10 }), LOAD_FAILED },
        { "colour count 2^32-1.bmp", with(bmp, 46, { 0xFF, 0xFF, 0xFF, 0xFF }), LOAD_OK },
        { "2-bit pixels.bmp", with(bmp, 28, { 2 }), LOAD_UNSUPPORTED },
        { "64-bit pixels.bmp", with(bmp, 28, { 64 }), LOAD_UNSUPPORTED },
        { "embedded jpeg.bmp", with(bmpRgb, 30, { 4 }), LOAD_UNSUPPORTED },
        { "run-length 24-bit.bmp", with(bmpRgb, 30, { 1 }), LOAD_UNSUPPORTED },
        { "top-down run-length.bmp", with(bmpRle, 22, { 0xFB, 0xFF, 0xFF, 0xFF }), LOAD_UNSUPPORTED },
        { "two-dimensional header.bmp", with(bmp, 14, { 64 }), LOAD_UNSUPPORTED },
        { "bit fields on 24 bits.bmp", with(bmpRgb, 30, { 3 }), LOAD_UNSUPPORTED },
        { "65535 x 65535 canvas.gif", with(gif, 6, { 0xFF, 0xFF, 0xFF, 0xFF }), LOAD_FAILED },
        { "8192 x 8192 canvas in a small file.gif", with(gif, 6, { 0, 0x20, 0, 0x20 }), LOAD_FAILED, true },
        { "trailer only.gif", with(std::vector<uint8_t>(gif.begin(), gif.begin() + 13 + 48 + 1), 13 + 48, { 0x3B }),
            LOAD_FAILED },
    };
    // The file's colour table flag cleared and its 16 colours taken out.
    std::vector<uint8_t> noTable = with(gif, 10, { 0x70 });
    noTable.erase(noTable.begin() + 13, noTable.begin() + 13 + 48);
    cases.push_back({ "no colour table.gif", noTable, LOAD_UNSUPPORTED });
    // 16-bit masks: one split in two runs, one past the pixel's bits.
    SBmpSpec masked;
    masked.nBits = 16;
    masked.nCompression = 3;
    masked.nMasks[0] = 0xF00F;
    masked.nMasks[1] = 0x00F0;
    masked.nMasks[2] = 0x0F00;
    cases.push_back({ "split mask.bmp", EncodeBmp(masked, [](uint32_t, uint32_t) { return 0u; }), LOAD_UNSUPPORTED });
    masked.nMasks[0] = 0x1F0000;
    cases.push_back({ "wide mask.bmp", EncodeBmp(masked, [](uint32_t, uint32_t) { return 0u; }), LOAD_UNSUPPORTED });
    // Every cut that takes pixel data: all but the last row's padding (3
    // bytes of 8-bit rows of 13, 1 of 24-bit ones), the end of the coded data
    // and the trailer that follow the last pixel of a GIF. Cut past the
    // signature ("BM", "GIF89a"), a file is known as cut short.
    const struct {
        const std::vector<uint8_t>* pFile;
        size_t nSpare;
        const char* pszExtension;
        size_t nSignature;
    } cuts[] = { { &bmp, 3, ".bmp", 2 }, { &bmpRle, 0, ".bmp", 2 }, { &bmpRgb, 1, ".bmp", 2 }, { &gif, 2, ".gif", 6 } };
    for (const auto& cut : cuts) {
        for (size_t n = 0; n < cut.pFile->size() - cut.nSpare; ++n)
            cases.push_back({ "cut at " + std::to_string(n) + cut.pszExtension,
                std::vector<uint8_t>(cut.pFile->begin(), cut.pFile->begin() + static_cast<long>(n)), LOAD_FAILED,
                n >= cut.nSignature });
    }
    // Damage inside the coded data.
    std::vector<uint8_t> badCodes = gif;
    for (size_t i = badCodes.size() - 30; i < badCodes.size() - 3; ++i)
        badCodes[i] = 0xFF;
    cases.push_back({ "damaged codes.gif", badCodes, LOAD_FAILED });

    for (const SCase& c : cases) {
        SCOPED_TRACE(c.strName);
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(Load(image, c.strName, c.bytes, task), c.nResult);
        if (c.nResult == LOAD_OK)
            continue;
        EXPECT_TRUE(image.IsEmpty());
        // A picture of the other kind is named for what it is.
        const std::string strText = c.strName == "not a bmp.bmp" ? "This file is a GIF picture, not a BMP picture"
            : c.strName == "not a gif.gif"                       ? "This file is a BMP picture, not a GIF picture"
            : c.nResult == LOAD_UNSUPPORTED                      ? vxstr::kUnknownImageFormat
            : c.bCut                                             ? vxstr::kFileCutShort
                                                                 : vxstr::kErrorLoadingFile;
        EXPECT_EQ(task.GetErrorText(), strText);
    }
}

// A stop asked for before the read: result 0, no text, the image empty; a
// file that cannot be opened gives the system's message.
TEST_F(BmpGifReader, StopAndMissingFileGiveTheLoaderResults)
{
    SBmpSpec spec;
    const auto bmp = EncodeBmp(spec, [](uint32_t x, uint32_t y) { return x * 0x10203u + y; });
    const auto gif = EncodeGif({}, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + y) & 15; });
    for (const auto& [strName, bytes] : { std::pair { "stop.bmp", bmp }, std::pair { "stop.gif", gif } }) {
        SCOPED_TRACE(strName);
        CEvent stop(true, true);
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        CAImageRGB16 image;
        EXPECT_EQ(Load(image, strName, bytes, task), LOAD_STOPPED);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(task.GetErrorText(), "");

        CTaskProgress missing;
        float wb[4] = {};
        const fs::path gone = m_folder.m_path / ("gone" + fs::path(strName).extension().string());
        EXPECT_EQ(image.LoadFile(gone, &missing, false, 0, 0, false, 0, false, wb), LOAD_FAILED);
        EXPECT_EQ(missing.GetErrorText(), "No such file or directory");
    }
}
