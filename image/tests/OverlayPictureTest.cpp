// Pictures laid over images: PNG and TIFF files with their alpha channel in
// every layout a user may pick, JPEG, what an installed decoder reads, the
// copy of a decoded bitmap into an image, the resource reader, and the
// refusals (missing files, unknown formats, sizes no image may have, bitmap
// records whose sizes do not hold together).

#include "image/formats/OverlayPicture.h"
#include "PngTestFiles.h"
#include "TiffTestFiles.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/pixels/BitmapPixelFormat.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGBA8.h"
#include "image/tests/FifoTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/TempFolder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using image_test::Px;

using image_test::CTempFolder;

// The picture of the fixtures: colours and alpha that differ per pixel and
// channel, with fully transparent and fully opaque pixels among them.
uint32_t Colour(uint32_t x, uint32_t y, uint32_t c)
{
    // Each axis and channel has its own multiplier, so neighbouring pixels and the three channels
    // differ, and the result is always in 0..255. Example: Colour(2, 1, 1) = (74 + 91 + 53 + 11) %
    // 256 = 229.
    return (x * 37 + y * 91 + c * 53 + 11) % 256;
}
// Column 0 is checked before row 0, so (0, 0) is transparent; the rest of row 0 is opaque, and
// other pixels spread over 0..255, e.g. Alpha(1, 1) = (71 + 29) % 256 = 100.
uint32_t Alpha(uint32_t x, uint32_t y)
{
    if (x == 0)
        return 0;
    if (y == 0)
        return 255;
    return (x * 71 + y * 29) % 256;
}

// R, G, B, A the reader should give for pixel (x, y) of a picture of the
// given kind.
Px Expected(uint32_t x, uint32_t y, bool bGray, bool bAlpha)
{
    // Grey pictures store only channel 0, so that value is expected in all three colours; pictures
    // without alpha must come out opaque.
    const uint32_t r = Colour(x, y, 0);
    const uint32_t a = bAlpha ? Alpha(x, y) : 255;
    if (bGray)
        return { int32_t(r), int32_t(r), int32_t(r), int32_t(a) };
    return { int32_t(r), int32_t(Colour(x, y, 1)), int32_t(Colour(x, y, 2)), int32_t(a) };
}

// Compares every pixel. With bMultiplied the colours went through values
// multiplied by the alpha (8 bits each): below full alpha they may be off by
// what one step of such a value is worth (255 / a, rounded either way), and
// those of transparent pixels are lost.
void ExpectPicture(
    const CAImage& image, uint32_t nWidth, uint32_t nHeight, bool bGray, bool bAlpha, bool bMultiplied = false)
{
    // The reader must produce 8-bit RGBA whatever the file's depth or layout; a wrong kind or size
    // stops the comparison before any pixel is read.
    ASSERT_EQ(image.m_nImageKind, uint32_t(IMAGE_KIND_RGBA8));
    ASSERT_EQ(image.m_nWidth, nWidth);
    ASSERT_EQ(image.m_nHeight, nHeight);
    int nWrong = 0;
    for (uint32_t y = 0; y < nHeight; ++y)
        for (uint32_t x = 0; x < nWidth; ++x) {
            const Px want = Expected(x, y, bGray, bAlpha);
            const Px got = image_test::ReadPixel(image, x, y);
            const int32_t a = want[3];
            // Alpha is compared exactly in every mode; only colours pass through multiplied
            // values.
            bool bOk = got[3] == a;
            for (int c = 0; c < 3; ++c) {
                // The bound |got - want| * a <= 255 + a allows a difference of up to 255 / a + 1:
                // for a = 100 that is 3, for a = 1 any value, and with a = 0 colours are not
                // compared at all.
                if (!bMultiplied || a == 255)
                    bOk = bOk && got[c] == want[c];
                else if (a != 0)
                    bOk = bOk && std::abs(got[c] - want[c]) * a <= 255 + a;
            }
            // ++nWrong runs only for failing pixels, and only the first three are reported so that
            // a broken reader does not flood the output.
            if (!bOk && ++nWrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << testing::PrintToString(got) << " instead of "
                              << testing::PrintToString(want);
        }
}

// One PNG case: the libpng colour type and bit depth handed to the writer, and whether the file is
// interlaced.
struct SPngCase {
    const char* pName;
    int nColorType;
    int nDepth;
    bool bInterlaced;
};

TEST(OverlayPictureTest, PngOfEveryLayoutWithItsAlpha)
{
    CTempFolder folder("vx-overlay");
    const uint32_t W = 13, H = 7;
    const SPngCase cases[] = {
        { "RGBA 8", PNG_COLOR_TYPE_RGBA, 8, false },
        { "RGBA 16", PNG_COLOR_TYPE_RGBA, 16, false },
        { "RGBA 8 interlaced", PNG_COLOR_TYPE_RGBA, 8, true },
        { "gray with alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false },
        { "gray with alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false },
        { "RGB 8, opaque", PNG_COLOR_TYPE_RGB, 8, false },
        { "gray 16, opaque", PNG_COLOR_TYPE_GRAY, 16, false },
    };
    for (const SPngCase& c : cases) {
        SCOPED_TRACE(c.pName);
        // The libpng colour type is a bit set: without the colour bit the samples are grey, and
        // with the alpha bit the last sample of each pixel is alpha.
        const bool bGray = (c.nColorType & PNG_COLOR_MASK_COLOR) == 0;
        const bool bAlpha = (c.nColorType & PNG_COLOR_MASK_ALPHA) != 0;
        const fs::path path = folder.m_path / (std::string(c.pName) + ".png");
        // 16-bit samples carry the 8-bit value in both bytes and a low byte
        // that must not matter.
        ASSERT_TRUE(png_test::WritePng(
            path, W, H, c.nColorType, c.nDepth, c.bInterlaced, [&](uint32_t x, uint32_t y, uint32_t ch) {
                // Channels below nColours carry colour and the next one alpha. At 16 bits the
                // value goes to the high byte and the low byte is x * 7 + ch: v = 200 at x = 3, ch
                // = 1 is written as 51222 and must read back as 200.
                const uint32_t nColours = bGray ? 1 : 3;
                const uint32_t v = ch < nColours ? Colour(x, y, ch) : Alpha(x, y);
                return c.nDepth == 16 ? v * 256 + (x * 7 + ch) % 256 : v;
            }));
        CAImageRGBA8 image;
        CTaskProgress task;
        // The task is passed so that a failed load shows its error text in the assertion message.
        ASSERT_EQ(image.LoadWithGdiplus(path, &task), LOAD_OK) << task.GetErrorText();
        ExpectPicture(image, W, H, bGray, bAlpha);
    }

    // Palette entries with a transparency chunk: entry i is transparent by
    // i x 17.
    const fs::path path = folder.m_path / "palette.png";
    // A 4-bit palette picture with index (x + y) % 16; the second callback adds the transparency
    // chunk before the image data is written.
    ASSERT_TRUE(png_test::WritePng(
        path, W, H, PNG_COLOR_TYPE_PALETTE, 4, false, [](uint32_t x, uint32_t y, uint32_t) { return (x + y) % 16; },
        [](png_structp pPng, png_infop pInfo) {
            png_byte alpha[16];
            for (int i = 0; i < 16; ++i)
                alpha[i] = static_cast<png_byte>(i * 17);
            // All 16 palette entries get an alpha, from 0 for entry 0 up to 255 for entry 15.
            png_set_tRNS(pPng, pInfo, alpha, 16, nullptr);
        }));
    CAImageRGBA8 image;
    ASSERT_EQ(image.LoadWithGdiplus(path, nullptr), LOAD_OK);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const int32_t i = static_cast<int32_t>((x + y) % 16);
            // Colour comes from the fixture palette entry (i * 16, 255 - i, 7) and alpha from the
            // chunk; e.g. (3, 2) has index 5 and must read (80, 250, 7, 85).
            EXPECT_EQ(image_test::ReadPixel(image, x, y), (Px { i * 16, 255 - i, 7, i * 17 })) << x << "," << y;
        }
}

// One TIFF case: the layout handed to tiff_test::WriteTiff, the EXTRASAMPLES value (0 means no
// such tag is written), and how colours are stored and compared.
struct STiffCase {
    const char* pName;
    tiff_test::STiffLayout layout;
    uint16_t nExtra;
    // Colours stored multiplied by the alpha (associated alpha).
    bool bMultipliedInFile;
    // Colours that went through multiplied values (in the file or in the
    // reader).
    bool bMultiplied;
};

TEST(OverlayPictureTest, TiffOfEveryLayoutWithItsAlpha)
{
    CTempFolder folder("vx-overlay");
    const uint32_t W = 21, H = 19;
    using tiff_test::STiffLayout;
    const uint16_t kContig = PLANARCONFIG_CONTIG, kPlanar = PLANARCONFIG_SEPARATE;
    const uint16_t kUint = SAMPLEFORMAT_UINT, kRgb = PHOTOMETRIC_RGB, kGray = PHOTOMETRIC_MINISBLACK;
    // Layout fields, in the order STiffLayout is filled here: name, samples per pixel, bits,
    // planar configuration, compression, a flag set only in the tiled case, rows per strip,
    // photometric and sample format. Of the 19 rows, strips of 5, 4 and 3 leave a shorter last
    // strip; 19 puts all rows in one.
    const STiffCase cases[] = {
        { "RGBA 8", { "rgba8", 4, 8, kContig, COMPRESSION_NONE, false, 5, kRgb, kUint }, EXTRASAMPLE_UNASSALPHA, false,
            false },
        { "RGBA 16 LZW", { "rgba16", 4, 16, kContig, COMPRESSION_LZW, false, 4, kRgb, kUint }, EXTRASAMPLE_UNASSALPHA,
            false, false },
        { "RGBA 8 tiled", { "rgba8t", 4, 8, kContig, COMPRESSION_ADOBE_DEFLATE, true, 0, kRgb, kUint },
            EXTRASAMPLE_UNASSALPHA, false, false },
        { "gray with alpha 8", { "ga8", 2, 8, kContig, COMPRESSION_NONE, false, 19, kGray, kUint },
            EXTRASAMPLE_UNASSALPHA, false, false },
        { "RGB 8, opaque", { "rgb8", 3, 8, kContig, COMPRESSION_NONE, false, 3, kRgb, kUint }, 0, false, false },
        { "RGBA 8, associated alpha", { "assoc", 4, 8, kContig, COMPRESSION_NONE, false, 19, kRgb, kUint },
            EXTRASAMPLE_ASSOCALPHA, true, true },
        // libtiff's RGBA reader: its colours come multiplied.
        { "RGBA 8 in planes", { "planar", 4, 8, kPlanar, COMPRESSION_NONE, false, 19, kRgb, kUint },
            EXTRASAMPLE_UNASSALPHA, false, true },
    };
    for (const STiffCase& c : cases) {
        SCOPED_TRACE(c.pName);
        // Grey follows from the photometric tag and alpha from whether an extra sample is
        // declared; the opaque RGB case has 3 samples and none extra.
        const bool bGray = c.layout.nPhotometric == kGray;
        const bool bAlpha = c.nExtra != 0;
        const uint32_t nColours = bGray ? 1 : 3;
        const fs::path path = folder.m_path / (std::string(c.layout.pszName) + ".tif");
        const bool bWritten = tiff_test::WriteTiff(
            path, c.layout, W, H,
            [&](uint32_t x, uint32_t y, uint32_t ch) -> double {
                const uint32_t a = Alpha(x, y);
                uint32_t v = ch < nColours ? Colour(x, y, ch) : a;
                // Associated alpha stores each colour multiplied by alpha and rounded: v = 200, a
                // = 100 gives (20000 + 127) / 255 = 78.
                if (ch < nColours && c.bMultipliedInFile)
                    v = (v * a + 127) / 255;
                // Scaling by 257 puts v in both bytes of a 16-bit sample, so its high byte is
                // exactly v.
                return c.layout.nBits == 16 ? v * 257 : v;
            },
            [&](TIFF* tif) {
                // The tag is written only for pictures with alpha; its value tells the reader
                // whether the extra sample is associated or unassociated alpha.
                if (bAlpha)
                    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &c.nExtra);
            });
        ASSERT_TRUE(bWritten);
        CAImageRGBA8 image;
        CTaskProgress task;
        ASSERT_EQ(image.LoadWithGdiplus(path, &task), LOAD_OK) << task.GetErrorText();
        ExpectPicture(image, W, H, bGray, bAlpha, c.bMultiplied);
    }
}

TEST(OverlayPictureTest, JpegIsOpaque)
{
    CTempFolder folder("vx-overlay");
    // The source is 16-bit; each 8-bit colour is scaled by 257 so that its high byte is the colour
    // itself.
    CAImageRGB16 source;
    ASSERT_TRUE(source.Allocate(24, 16));
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            image_test::WritePixel(source, x, y, { 200 * 257, 120 * 257, 40 * 257 });
    const fs::path path = folder.m_path / "mark.jpg";
    // SaveJpeg is expected to return 1 here.
    ASSERT_EQ(source.SaveJpeg(path, 100, nullptr, nullptr, nullptr), 1);
    CAImageRGBA8 image;
    ASSERT_EQ(image.LoadWithGdiplus(path, nullptr), LOAD_OK);
    ASSERT_EQ(image.m_nWidth, 24u);
    ASSERT_EQ(image.m_nHeight, 16u);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            const Px p = image_test::ReadPixel(image, x, y);
            // JPEG is lossy, so colours may drift by a few levels; alpha must be exactly 255 since
            // JPEG carries none.
            EXPECT_NEAR(p[0], 200, 3);
            EXPECT_NEAR(p[1], 120, 3);
            EXPECT_NEAR(p[2], 40, 3);
            EXPECT_EQ(p[3], 255);
        }
}

// A decoder of the program for a format of its own: "FAKE" then a 2 x 1
// picture, or a bitmap record as the test asks for.
class CFakeDecoder : public IOverlayDecoder {
public:
    // The counter rises before the signature check, so refused hand-offs are counted too; data
    // shorter than 4 bytes or without the signature is refused with LOAD_UNSUPPORTED.
    int32_t Decode(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress*) override
    {
        ++m_nCalls;
        if (nSize < 4 || std::string(reinterpret_cast<const char*>(pData), 4) != "FAKE")
            return LOAD_UNSUPPORTED;
        // With a callback set, the bitmap is whatever the test builds and LOAD_OK is returned
        // regardless, so the loader's own checks of the record decide the outcome.
        if (m_fnMake) {
            m_fnMake(bitmap);
            return LOAD_OK;
        }
        // The default picture is one row of two 24-bit pixels whose bytes run B, G, R, so pixel 0
        // holds blue 1, green 2 and red 3.
        bitmap.Allocate(2, 1, kPixelFormat24bppRGB);
        const uint8_t bgr[6] = { 1, 2, 3, 4, 5, 6 };
        std::copy(bgr, bgr + 6, bitmap.GetRow(0));
        return LOAD_OK;
    }
    int m_nCalls = 0;
    std::function<void(COverlayBitmap&)> m_fnMake;
};

class InstalledDecoderTest : public ::testing::Test {
protected:
    // The decoder stays installed after SetOverlayDecoder returns, so it is removed after every
    // test, failed ones included.
    void TearDown() override { SetOverlayDecoder(nullptr); }
};

TEST_F(InstalledDecoderTest, OtherFormatsGoToTheProgramsDecoder)
{
    CTempFolder folder("vx-overlay");
    const fs::path fake = folder.m_path / "mark.fake";
    // Five bytes: the signature the fake decoder wants, then one more byte.
    tiff_test::WriteBytes(fake, { 'F', 'A', 'K', 'E', 0 });
    const fs::path png = folder.m_path / "mark.png";
    ASSERT_TRUE(png_test::WritePng(
        png, 3, 2, PNG_COLOR_TYPE_RGBA, 8, false, [](uint32_t x, uint32_t, uint32_t c) { return c == 3 ? 9 : x; }));

    // Without a decoder of the program the file is no picture.
    CAImageRGBA8 image;
    CTaskProgress task;
    // Bytes no reader recognises give LOAD_FAILED, and the image stays empty.
    EXPECT_EQ(image.LoadWithGdiplus(fake, &task), LOAD_FAILED);
    EXPECT_EQ(task.GetErrorText(), "Unknown image format");
    EXPECT_TRUE(image.IsEmpty());

    auto pDecoder = std::make_shared<CFakeDecoder>();
    SetOverlayDecoder(pDecoder);
    ASSERT_EQ(image.LoadWithGdiplus(fake, nullptr), LOAD_OK);
    // The decoder's B, G, R bytes come out as R, G, B, and a 24-bit bitmap becomes opaque.
    EXPECT_EQ(image_test::ReadPixel(image, 0, 0), (Px { 3, 2, 1, 255 }));
    EXPECT_EQ(image_test::ReadPixel(image, 1, 0), (Px { 6, 5, 4, 255 }));
    // The library's own formats never reach it, but layouts of them that
    // its readers do not take do.
    ASSERT_EQ(image.LoadWithGdiplus(png, nullptr), LOAD_OK);
    EXPECT_EQ(image_test::ReadPixel(image, 2, 1), (Px { 2, 2, 2, 9 }));
    // Still 1: the PNG was read by the library's own reader without a hand-off.
    EXPECT_EQ(pDecoder->m_nCalls, 1);
    const fs::path floats = folder.m_path / "floats.tif";
    // A TIFF of 32-bit floating-point samples, a layout the library's readers do not take, so it
    // goes to the installed decoder, which refuses it for lacking the signature.
    ASSERT_TRUE(tiff_test::WriteTiff(floats,
        { "float", 3, 32, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 4, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP }, 4, 4,
        [](uint32_t, uint32_t, uint32_t) { return 0.5; }));
    EXPECT_EQ(image.LoadWithGdiplus(floats, &task), LOAD_FAILED);
    EXPECT_EQ(task.GetErrorText(), "Unknown image format");
    // The refusal was the second hand-off; the load reports LOAD_FAILED, not the decoder's
    // LOAD_UNSUPPORTED.
    EXPECT_EQ(pDecoder->m_nCalls, 2);

    // Records that do not hold together are refused before a row is read.
    struct {
        const char* pName;
        std::function<void(COverlayBitmap&)> fnMake;
        int32_t nResult;
        const char* pText;
    } cases[] = {
        { "8-bit indexed",
            [](COverlayBitmap& b) {
                // Allocated as 32-bit ARGB, then relabelled as indexed: the loader refuses the
                // format itself with LOAD_UNSUPPORTED.
                b.Allocate(4, 4, kPixelFormat32bppARGB);
                b.m_nPixelFormat = kPixelFormat8bppIndexed;
            },
            LOAD_UNSUPPORTED, "Unknown image format" },
        { "buffer shorter than its rows",
            [](COverlayBitmap& b) {
                b.Allocate(4, 4, kPixelFormat32bppARGB);
                // The buffer holds 4 rows but the record claims 5.
                b.m_nHeight = 5;
            },
            LOAD_FAILED, "Error loading file" },
        { "stride shorter than a row",
            [](COverlayBitmap& b) {
                b.Allocate(4, 4, kPixelFormat24bppRGB);
                // A row of 4 pixels at 24 bits needs 12 bytes; the stride claims 11.
                b.m_uStride = 11;
            },
            LOAD_FAILED, "Error loading file" },
        { "no pixels", [](COverlayBitmap& b) { b.m_nPixelFormat = kPixelFormat32bppARGB; }, LOAD_FAILED,
            "Error loading file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        pDecoder->m_fnMake = c.fnMake;
        CTaskProgress t;
        // The good PNG is loaded first so the image holds a picture; each refused record must then
        // leave it empty rather than keep the previous one.
        ASSERT_EQ(image.LoadWithGdiplus(png, nullptr), LOAD_OK);
        EXPECT_EQ(image.LoadWithGdiplus(fake, &t), c.nResult);
        EXPECT_EQ(t.GetErrorText(), c.pText);
        EXPECT_TRUE(image.IsEmpty());
    }
}

// Replaces the 32-bit big-endian value at nOffset of a PNG's header chunk and
// its checksum.
void PatchPngHeader(std::vector<uint8_t>& bytes, size_t nOffset, uint32_t nValue)
{
    // The value is written most significant byte first, as PNG stores integers.
    for (int i = 0; i < 4; ++i)
        bytes[nOffset + i] = static_cast<uint8_t>(nValue >> (24 - 8 * i));
    // The header chunk's CRC covers its 4-byte type and 13 data bytes, the 17 bytes from offset 12
    // after the 8-byte signature and 4-byte length; the new CRC goes right after them at offset
    // 29. Offsets 16 and 20 are the width and the height.
    const uint32_t nCrc = static_cast<uint32_t>(crc32(0, bytes.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = static_cast<uint8_t>(nCrc >> (24 - 8 * i));
}

TEST(OverlayPictureTest, FilesThatAreNoPicturesAreRefused)
{
    CTempFolder folder("vx-overlay");
    const fs::path png = folder.m_path / "ok.png";
    ASSERT_TRUE(png_test::WritePng(
        png, 40, 30, PNG_COLOR_TYPE_RGBA, 8, false, [](uint32_t x, uint32_t y, uint32_t c) { return x + y + c; }));
    const std::vector<uint8_t> good = tiff_test::ReadBytes(png);

    std::vector<uint8_t> huge = good;
    // Width and height both become 100000 in an otherwise valid header; the reader must refuse the
    // size rather than take it.
    PatchPngHeader(huge, 16, 100000);
    PatchPngHeader(huge, 20, 100000);
    std::vector<uint8_t> hugeTiff = tiff_test::BuildGrayTiff(4, 4);
    // The same value is written at two offsets of the built TIFF, in host byte order; the file
    // must then fail as an error, not as an unknown format.
    for (size_t nOffset : { size_t(18), size_t(30) }) {
        const uint32_t v = 100000;
        std::memcpy(hugeTiff.data() + nOffset, &v, 4);
    }
    // The first half of a valid PNG keeps its signature, so it must fail as an error in loading,
    // not as an unknown format.
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));

    struct {
        const char* pName;
        std::vector<uint8_t> bytes;
        const char* pText;
    } cases[] = {
        { "PNG cut short", cut, "Error loading file" },
        { "PNG of 100000 x 100000 pixels", huge, "Error loading file" },
        { "TIFF of 100000 x 100000 pixels", hugeTiff, "Error loading file" },
        { "JPEG start, then nothing", { 0xFF, 0xD8, 0xFF, 0xE0 }, "Error loading file" },
        { "text", { 'h', 'e', 'l', 'l', 'o' }, "Unknown image format" },
        { "empty file", {}, "Unknown image format" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        // Every case overwrites the same file; its .png name does not make text or an empty file
        // count as a PNG.
        const fs::path path = folder.m_path / "bad.png";
        tiff_test::WriteBytes(path, c.bytes);
        CAImageRGBA8 image;
        // As above, the image holds a picture before each refused load so that its clearing is
        // checked.
        ASSERT_EQ(image.LoadWithGdiplus(png, nullptr), LOAD_OK);
        CTaskProgress task;
        EXPECT_EQ(image.LoadWithGdiplus(path, &task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), c.pText);
        EXPECT_TRUE(image.IsEmpty());
    }

    // A file that is not there, a folder, a FIFO: the system's message, at
    // once (the FIFO is never opened to wait for a writer).
    const fs::path fifo = folder.m_path / "fifo.png";
    // mkfifo creates a named pipe; opening one for reading without O_NONBLOCK waits for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<fs::path, const char*> refused[] = {
        { folder.m_path / "missing.png", "No such file or directory" },
        { folder.m_path, "Is a directory" },
        { fifo, "Invalid argument" },
    };
    for (const auto& [path, pszText] : refused) {
        SCOPED_TRACE(path.filename().string());
        CAImageRGBA8 image;
        CTaskProgress task;
        int32_t nResult = LOAD_OK;
        // The load runs inside fifo_test::RunsWithoutBlocking; nSteps rises only once
        // LoadWithGdiplus has returned.
        EXPECT_TRUE(fifo_test::RunsWithoutBlocking(
            [&](std::atomic<int>& nSteps) {
                nResult = image.LoadWithGdiplus(path, &task);
                ++nSteps;
            },
            path))
            << "the read waited in the open";
        EXPECT_EQ(nResult, LOAD_FAILED);
        // The error text is the system's message for the failed call, as the table lists it.
        EXPECT_EQ(task.GetErrorText(), pszText);
        EXPECT_TRUE(image.IsEmpty());
    }
}

// Resources of a program: name and type to bytes.
class CResources : public IResourceModule {
public:
    // Linear search on an exact name and type pair; the span points into the stored vector, so it
    // stays valid only while m_items is unchanged, and a miss gives an empty span.
    std::span<const uint8_t> FindResource(const std::string& strName, const std::string& strType) const override
    {
        for (const auto& r : m_items)
            if (r.strName == strName && r.strType == strType)
                return r.bytes;
        return {};
    }
    struct SItem {
        std::string strName, strType;
        std::vector<uint8_t> bytes;
    };
    std::vector<SItem> m_items;
};

TEST(OverlayPictureTest, BitmapsFromResources)
{
    CTempFolder folder("vx-overlay");
    const fs::path png = folder.m_path / "splash.png";
    ASSERT_TRUE(png_test::WritePng(png, 5, 3, PNG_COLOR_TYPE_RGBA, 8, false,
        [](uint32_t x, uint32_t y, uint32_t c) { return c == 3 ? Alpha(x, y) : Colour(x, y, c); }));
    CResources module;
    // Three resources: a valid PNG, an empty one, and one holding only the PNG signature and two
    // zero bytes.
    module.m_items = { { "SPLASH", "PNG", tiff_test::ReadBytes(png) }, { "EMPTY", "PNG", {} },
        { "BROKEN", "PNG", { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0 } } };

    std::unique_ptr<COverlayBitmap> pBitmap = LoadBitmapFromResource("SPLASH", "PNG", &module);
    ASSERT_NE(pBitmap, nullptr);
    // The PNG's alpha survives: the bitmap is 32-bit ARGB.
    EXPECT_EQ(pBitmap->m_nPixelFormat, kPixelFormat32bppARGB);
    CAImageRGBA8 image;
    // Copying the bitmap into an image must give the same picture as loading the file would.
    ASSERT_EQ(image.LoadFromBitmap(*pBitmap, nullptr), LOAD_OK);
    ExpectPicture(image, 5, 3, false, true);

    // Each of these returns no bitmap: a wrong type, an unknown name, no bytes, a truncated PNG,
    // no module.
    EXPECT_EQ(LoadBitmapFromResource("SPLASH", "JPG", &module), nullptr);
    EXPECT_EQ(LoadBitmapFromResource("MISSING", "PNG", &module), nullptr);
    EXPECT_EQ(LoadBitmapFromResource("EMPTY", "PNG", &module), nullptr);
    EXPECT_EQ(LoadBitmapFromResource("BROKEN", "PNG", &module), nullptr);
    EXPECT_EQ(LoadBitmapFromResource("SPLASH", "PNG", nullptr), nullptr);
}

} // namespace
