/*
 * Tests the TIFF reader of CAImageRGB16. Each test writes small TIFF files with the tiff_test
 * helpers, loads them from disk (LoadTiff, or LoadFile as the program does) and from memory
 * (ReadTiffFromMemory), and compares each pixel with the samples that were written. The cases
 * cover strip, tile and planar layouts, float scaling, refused layouts and sizes, damaged or cut
 * files, strips decoded on several threads, stop requests, text, EXIF, GPS, resolution and profile
 * tags, associated alpha, and the overlay decoder ReadTiffOverlay. Many checks expect
 * g_CodecSemaphore's count back at 1 after a load, so success, failure and stop must all release
 * it.
 */
#include "image/formats/TiffReader.h"

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/OverlayPicture.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/HeapWatch.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/RefusingImage.h"
#include "image/tests/TiffTestFiles.h"
#include "platform/CodecSemaphore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <string>

using namespace tiff_test;
using image_test::ReadPixel;

namespace {

// An odd width means rows of 1, 2 or 4 bits end partway through a byte. With the default strips of
// 5 rows, 21 rows leave a short last strip of 1 row (21 = 4 * 5 + 1).
constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 21;

// Picks the photometric from the sample count: 3 or more samples are RGB, fewer are min-is-black.
// The defaults are no compression, strips of 5 rows and unsigned integer samples. Callers that
// want a palette or min-is-white change nPhotometric on the returned value.
STiffLayout Layout(const char* pszName, uint16_t nSamples, uint16_t nBits, uint16_t nPlanar,
    uint16_t nCompression = COMPRESSION_NONE, bool bTiled = false, uint32_t nRowsPerStrip = 5,
    uint16_t nFormat = SAMPLEFORMAT_UINT)
{
    const uint16_t nPhotometric = nSamples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return { pszName, nSamples, nBits, nPlanar, nCompression, bTiled, nRowsPerStrip, nPhotometric, nFormat };
}

// Wraps IntSample for the writer, capturing the bit depth. The file and the expectations in
// ExpectIntPixels then come from the same function.
SampleFunc IntSamples(uint16_t nBits)
{
    return [nBits](uint32_t x, uint32_t y, uint32_t c) { return double(IntSample(x, y, c, nBits)); };
}

// Every pixel of the loaded image against the file's samples.
void ExpectIntPixels(const CAImage& image, const STiffLayout& layout, uint32_t nWidth, uint32_t nHeight)
{
    // ASSERT rather than EXPECT, so a wrong size returns before the loops read pixels the image
    // does not have.
    ASSERT_EQ(image.m_nWidth, nWidth);
    ASSERT_EQ(image.m_nHeight, nHeight);
    for (uint32_t y = 0; y < nHeight; ++y) {
        for (uint32_t x = 0; x < nWidth; ++x) {
            const image_test::Px px = ReadPixel(image, x, y);
            for (uint32_t c = 0; c < 3; ++c) {
                // A grey file has one sample, so all three output channels must equal sample 0.
                // Samples beyond the third, such as alpha, are never compared because c stops at
                // 2.
                const uint32_t nChannel = layout.nSamples == 1 ? 0 : c;
                // Expected16 gives the 16-bit value that the nBits sample should load as. The
                // message names the layout, the pixel and the channel of the first mismatch.
                ASSERT_EQ(px[c], Expected16(IntSample(x, y, nChannel, layout.nBits), layout.nBits))
                    << layout.pszName << " at " << x << "," << y << " channel " << c;
            }
        }
    }
}

// Loads the file through the loader as the program does; the result, the
// text in task.
int32_t LoadThroughLoader(CAImageRGB16& image, const std::filesystem::path& path, CTaskProgress& task)
{
    // The zeros, falses and the zeroed four-float array are passed as they stand. The tests rely
    // only on the returned code and on the error text left in task.
    float wb[4] = {};
    return image.LoadFile(path, &task, false, 0, 0, false, 0, false, wb);
}

// Each layout is written to disk and loaded pixel by pixel. The same bytes are then read from
// memory and must hash the same as the disk load.
TEST(TiffReader, ReadsEveryLayoutFromFileAndMemory)
{
    const STiffLayout layouts[] = {
        Layout("gray8", 1, 8, PLANARCONFIG_CONTIG),
        Layout("gray16 lzw", 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW),
        Layout("rgb8 lzw", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW),
        Layout("rgb16 strips of 3", 3, 16, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 3),
        Layout("rgb8 deflate one strip", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, false, kHeight),
        Layout("rgb8 planar", 3, 8, PLANARCONFIG_SEPARATE),
        Layout("rgb16 planar lzw one strip", 3, 16, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, false, kHeight),
        Layout("rgb1 planar", 3, 1, PLANARCONFIG_SEPARATE),
        Layout("rgb2 planar", 3, 2, PLANARCONFIG_SEPARATE),
        Layout("rgb4 planar", 3, 4, PLANARCONFIG_SEPARATE),
        Layout("rgb8 tiled", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, true),
        Layout("gray16 tiled lzw", 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, true),
        Layout("rgb16 planar tiled", 3, 16, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, true),
        Layout("rgb4 planar tiled", 3, 4, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, true),
    };
    // All layouts reuse one file name, so each iteration overwrites the previous file.
    CTempFolder folder("vx_tiff_layouts");
    for (const STiffLayout& layout : layouts) {
        SCOPED_TRACE(layout.pszName);
        const auto path = folder / "layout.tif";
        ASSERT_TRUE(WriteTiff(path, layout, kWidth, kHeight, IntSamples(layout.nBits)));
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(image.LoadTiff(path, &task), LOAD_OK);
        ExpectIntPixels(image, layout, kWidth, kHeight);
        // A successful load must leave no error text in the task.
        EXPECT_EQ(task.GetErrorText(), "");

        const std::vector<uint8_t> bytes = ReadBytes(path);
        CAImageRGB16 fromMemory;
        // The memory path gets the exact bytes of the file and no task. It is compared by the hash
        // of its rows, not pixel by pixel.
        ASSERT_EQ(ReadTiffFromMemory(fromMemory, bytes.data(), bytes.size(), nullptr), LOAD_OK);
        EXPECT_EQ(image_test::HashNominalRows(fromMemory), image_test::HashNominalRows(image));
    }
}

// Float samples are scaled so the largest finite one maps to 65535, or 1.0 does when the peak is
// at most 1. Values are clamped: NaN and negatives become 0, infinity becomes 65535.
TEST(TiffReader, FloatSamplesAreScaledByTheLargestAndClamped)
{
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    struct SCase {
        STiffLayout layout;
        float fPeak; // largest finite sample
        bool bHostile; // NaN, infinity and a negative value at pixels 0, 1, 2 of row 0
    } cases[] = {
        { Layout("rgb float 0..1", 3, 32, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 5, SAMPLEFORMAT_IEEEFP), 1.0f,
            false },
        { Layout("rgb float 0..4", 3, 32, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 5, SAMPLEFORMAT_IEEEFP), 4.0f,
            true },
        { Layout("gray float 0..4", 1, 32, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 5, SAMPLEFORMAT_IEEEFP), 4.0f,
            true },
        { Layout(
              "planar float tiled 0..2", 3, 32, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, true, 5, SAMPLEFORMAT_IEEEFP),
            2.0f, false },
    };
    CTempFolder folder("vx_tiff_float");
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.layout.pszName);
        auto value = [&](uint32_t x, uint32_t y, uint32_t c) -> float {
            // Only the hostile cases replace the first three pixels of row 0, in every channel: x
            // = 0 gives NaN, x = 1 gives infinity, x = 2 gives -1.
            if (tc.bHostile && y == 0 && x < 3)
                return x == 0 ? kNan : x == 1 ? kInf : -1.0f;
            // The peak is reached at the last pixel.
            if (x == kWidth - 1 && y == kHeight - 1)
                return tc.fPeak;
            // Every other sample is below the peak, at most 0.99 of it. For example x = 1, y = 2,
            // c = 0 gives (7 + 26) % 100 = 33, which is 0.33 * peak. The last pixel alone reaches
            // the peak.
            return tc.fPeak * static_cast<float>((x * 7 + y * 13 + c * 5) % 100) / 100.0f;
        };
        const auto path = folder / "float.tif";
        ASSERT_TRUE(WriteTiff(path, tc.layout, kWidth, kHeight,
            [&](uint32_t x, uint32_t y, uint32_t c) { return double(value(x, y, c)); }));
        CAImageRGB16 image;
        ASSERT_EQ(image.LoadTiff(path, nullptr), LOAD_OK);
        // For peaks up to 1 the scale is 65535 per unit. For a peak of 4 it is 16383.75 per unit,
        // so 4.0 maps to 65535 and 1.0 to 16383 after truncation.
        const float fScale = tc.fPeak <= 1.0f ? 65535.0f : 65535.0f / tc.fPeak;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const image_test::Px px = ReadPixel(image, x, y);
                for (uint32_t c = 0; c < 3; ++c) {
                    // A grey file's three output channels all come from sample 0.
                    const float f = value(x, y, tc.layout.nSamples == 1 ? 0 : c);
                    int32_t nExpected = 0;
                    // NaN fails f > 0 and so expects 0, like the negative value. Positive values
                    // are truncated, then capped at 65535.
                    if (std::isinf(f))
                        nExpected = 65535;
                    else if (f > 0.0f)
                        nExpected = std::min(65535, static_cast<int32_t>(f * fScale));
                    ASSERT_EQ(px[c], nExpected) << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

// Each of these layouts must be refused as unsupported, not as a failure, and must leave the image
// empty.
TEST(TiffReader, UnsupportedLayoutsGiveMinus3)
{
    const STiffLayout layouts[] = {
        Layout("rgb 1 bit interleaved", 3, 1, PLANARCONFIG_CONTIG),
        Layout("rgb 12 bits planar", 3, 12, PLANARCONFIG_SEPARATE),
        Layout("signed 16 bits", 3, 16, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 5, SAMPLEFORMAT_INT),
        Layout("signed 8 bits palette", 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 5, SAMPLEFORMAT_INT),
        Layout("unsigned 32 bits", 3, 32, PLANARCONFIG_CONTIG),
    };
    CTempFolder folder("vx_tiff_unsupported");
    for (STiffLayout layout : layouts) {
        SCOPED_TRACE(layout.pszName);
        // The palette case is picked out by its name. Only its photometric changes from what
        // Layout chose.
        if (std::string(layout.pszName).find("palette") != std::string::npos)
            layout.nPhotometric = PHOTOMETRIC_PALETTE;
        const auto path = folder / "unsupported.tif";
        // The generator is capped at 16 bits, so the 32-bit layout is written with 16-bit sample
        // values.
        ASSERT_TRUE(WriteTiff(path, layout, kWidth, kHeight, IntSamples(std::min<uint16_t>(layout.nBits, 16))));
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(image.LoadTiff(path, &task), LOAD_UNSUPPORTED);
        EXPECT_TRUE(image.IsEmpty());
        // A refused layout must still release the codec semaphore.
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
}

// Samples beyond the colours are dropped; grey that is white at zero and
// grey of 4 bits come through libtiff's own conversion.
TEST(TiffReader, ExtraSamplesAndOtherGreysAreRead)
{
    // Layouts with a fourth sample must load their colours exactly. ExpectIntPixels never looks at
    // the extra sample.
    CTempFolder folder("vx_tiff_more_layouts");
    for (const STiffLayout& layout : { Layout("rgba interleaved", 4, 8, PLANARCONFIG_CONTIG),
             Layout("rgba 16 interleaved", 4, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW),
             Layout("rgba 16 planar", 4, 16, PLANARCONFIG_SEPARATE) }) {
        SCOPED_TRACE(layout.pszName);
        const auto path = folder / "rgba.tif";
        ASSERT_TRUE(WriteTiff(path, layout, kWidth, kHeight, IntSamples(layout.nBits)));
        CAImageRGB16 image;
        ASSERT_EQ(image.LoadTiff(path, nullptr), LOAD_OK);
        ExpectIntPixels(image, layout, kWidth, kHeight);
    }
    // Layout would choose min-is-black for one sample, so the photometric is set here after the
    // call.
    STiffLayout minIsWhite = Layout("min is white", 1, 8, PLANARCONFIG_CONTIG);
    minIsWhite.nPhotometric = PHOTOMETRIC_MINISWHITE;
    struct SCase {
        STiffLayout layout;
        std::function<uint32_t(uint32_t)> grey; // the 8-bit grey of a sample
    } cases[] = {
        { Layout("gray with alpha", 2, 8, PLANARCONFIG_CONTIG), [](uint32_t v) { return v; } },
        { minIsWhite, [](uint32_t v) { return 255 - v; } },
        { Layout("gray 4 bits", 1, 4, PLANARCONFIG_CONTIG), [](uint32_t v) { return v * 17; } },
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.layout.pszName);
        const auto path = folder / "gray.tif";
        ASSERT_TRUE(WriteTiff(path, tc.layout, kWidth, kHeight, IntSamples(tc.layout.nBits)));
        CAImageRGB16 image;
        ASSERT_EQ(image.LoadTiff(path, nullptr), LOAD_OK);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                // The expected 8-bit grey sits in the high byte and the low byte is zero. For
                // example grey 60 is expected as 15360 in every channel.
                const int32_t v = int32_t(tc.grey(IntSample(x, y, 0, tc.layout.nBits)) << 8);
                ASSERT_EQ(ReadPixel(image, x, y), (image_test::Px { v, v, v })) << x << "," << y;
            }
        }
    }
}

// A width or a height under 16 fails the load without any error text, while 16 by 16 loads.
TEST(TiffReader, SizeLimits)
{
    CTempFolder folder("vx_tiff_sizes");
    const STiffLayout gray = Layout("gray8", 1, 8, PLANARCONFIG_CONTIG);
    struct SCase {
        uint32_t nWidth, nHeight;
        int32_t nResult;
    } cases[] = { { 15, 20, LOAD_FAILED }, { 20, 15, LOAD_FAILED }, { 16, 16, LOAD_OK } };
    for (const SCase& tc : cases) {
        const auto path = folder / "size.tif";
        ASSERT_TRUE(WriteTiff(path, gray, tc.nWidth, tc.nHeight, IntSamples(8)));
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(image.LoadTiff(path, &task), tc.nResult) << tc.nWidth << "x" << tc.nHeight;
        EXPECT_EQ(task.GetErrorText(), "");
    }

    // A header that claims 20000 x 20000 pixels is refused before any pixel
    // memory is reserved, as a failure, not as memory exhaustion.
    std::vector<uint8_t> bytes = BuildGrayTiff(16, 16);
    const uint32_t nHuge = 20000;
    // The directory is taken to start right after the 8-byte header: 2 bytes of entry count, then
    // 12-byte entries whose value field is at +8. Width's value is therefore at 18 and height's at
    // 30.
    std::memcpy(&bytes[10 + 8], &nHuge, 4); // width value of the first entry
    std::memcpy(&bytes[10 + 12 + 8], &nHuge, 4); // height value
    CAImageRGB16 image;
    CTaskProgress task;
    EXPECT_EQ(ReadTiffFromMemory(image, bytes.data(), bytes.size(), &task), LOAD_FAILED);
    // Unlike the small sizes above, this refusal leaves kErrorLoadingFile in the task.
    EXPECT_EQ(task.GetErrorText(), vxstr::kErrorLoadingFile);
    EXPECT_TRUE(image.IsEmpty());
}

// Each damaged file must fail from memory and from disk alike, with the same error text and an
// empty image.
TEST(TiffReader, BrokenFilesFail)
{
    CTempFolder folder("vx_tiff_broken");
    {
        CAImageRGB16 image;
        // Reset first, so ENOENT can only have come from this load's failed open.
        g_nLastLoadError = 0;
        EXPECT_EQ(image.LoadTiff(folder / "missing.tif", nullptr), LOAD_FAILED);
        EXPECT_EQ(g_nLastLoadError, ENOENT);
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
    const std::vector<uint8_t> good = BuildGrayTiff(40, 30);
    {
        CAImageRGB16 image;
        ASSERT_EQ(ReadTiffFromMemory(image, good.data(), good.size(), nullptr), LOAD_OK);
        // BuildGrayTiff's samples are (x + y) & 0xFF in the high byte. Pixel (39, 29) gives 68,
        // which loads as 17408.
        EXPECT_EQ(ReadPixel(image, 39, 29)[0], (39 + 29) << 8);
    }
    std::vector<uint8_t> badOffset = good;
    // Byte 4 starts the header's directory offset field. Setting it moves the directory past the
    // end of this small file.
    badOffset[4] = 0xF0; // directory beyond the end
    std::vector<uint8_t> notTiff = good;
    // Byte 2 lies in the header's version field, which then no longer reads 42. This failure
    // leaves no error text.
    notTiff[2] = 43;
    // Half the file keeps the header but cuts into what follows. The cast to long is for iterator
    // arithmetic.
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // Six bytes hold the byte order and version but only half of the directory offset.
    const std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 6);
    struct SCase {
        const char* pszName;
        const std::vector<uint8_t>* pBytes;
        const char* pszText;
    } cases[] = {
        { "directory offset beyond the end", &badOffset, vxstr::kFileCutShort },
        { "no TIFF signature", &notTiff, "" },
        { "header cut short", &headerOnly, vxstr::kFileCutShort },
        { "pixels cut short", &truncated, vxstr::kFileCutShort },
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.pszName);
        CAImageRGB16 image;
        CTaskProgress task;
        // The memory path is checked first. The same bytes are then written and loaded from disk,
        // which must give the same result and text.
        EXPECT_EQ(ReadTiffFromMemory(image, tc.pBytes->data(), tc.pBytes->size(), &task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), tc.pszText);
        EXPECT_TRUE(image.IsEmpty());
        // The same through a file.
        WriteBytes(folder / "broken.tif", *tc.pBytes);
        CAImageRGB16 fromFile;
        CTaskProgress fileTask;
        EXPECT_EQ(fromFile.LoadTiff(folder / "broken.tif", &fileTask), LOAD_FAILED);
        EXPECT_EQ(fileTask.GetErrorText(), tc.pszText);
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }

    // A file written as libtiff writes them, its directory after its pixels,
    // cut in its directory: the file is cut short.
    {
        const auto written = folder / "written.tif";
        ASSERT_TRUE(WriteTiff(written, Layout("rgb8", 3, 8, PLANARCONFIG_CONTIG), kWidth, kHeight, IntSamples(8)));
        std::vector<uint8_t> bytes = ReadBytes(written);
        // The last 40 bytes lie in the directory, which libtiff writes after the pixels, so the
        // directory is incomplete.
        bytes.resize(bytes.size() - 40);
        WriteBytes(written, bytes);
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(LoadThroughLoader(image, written, task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), vxstr::kFileCutShort);
        COverlayBitmap bitmap;
        CTaskProgress overlayTask;
        // The overlay decoder gets the same cut bytes and must report the same text.
        EXPECT_EQ(ReadTiffOverlay(bytes.data(), bytes.size(), bitmap, &overlayTask), LOAD_FAILED);
        EXPECT_EQ(overlayTask.GetErrorText(), vxstr::kFileCutShort);
    }

    // Compressed pixels that do not decode fail the load instead of leaving
    // rows unwritten.
    const auto path = folder / "lzw.tif";
    ASSERT_TRUE(WriteTiff(path, Layout("rgb8 lzw", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, kHeight), kWidth,
        kHeight, IntSamples(8)));
    std::vector<uint8_t> lzw = ReadBytes(path);
    // Starting just after the 8-byte header, 200 bytes of the single LZW strip are overwritten.
    // The file keeps its length, so the expected text is kErrorLoadingFile, not kFileCutShort.
    for (size_t i = 8; i < 8 + 200 && i < lzw.size(); ++i)
        lzw[i] = 0xFF;
    CAImageRGB16 image;
    CTaskProgress task;
    EXPECT_EQ(ReadTiffFromMemory(image, lzw.data(), lzw.size(), &task), LOAD_FAILED);
    EXPECT_EQ(task.GetErrorText(), vxstr::kErrorLoadingFile);
    EXPECT_TRUE(image.IsEmpty());
}

// A file cut short by another program between the open and the pixel reads
// (rewritten in place while it is loaded) fails the load with the reader's
// error and an empty image: the reader takes the bytes by reading, so a
// missing page is a short read, never a fault in the process. The pixels
// span several pages; the cuts leave the directory and none, or half, of
// them.
TEST(TiffReader, AFileCutShortWhileReadFailsTheLoad)
{
    CTempFolder folder("vx_tiff_cut");
    const auto path = folder / "cut.tif";
    const std::vector<uint8_t> whole = BuildGrayTiff(200, 100);
    // One byte a pixel: the pixel data are taken as the last 200 * 100 bytes of BuildGrayTiff's
    // output.
    const off_t nPixelStart = static_cast<off_t>(whole.size()) - 200 * 100;
    // The first cut leaves no pixel bytes. The second leaves 50 of the 100 rows.
    for (const off_t nLength : { nPixelStart, nPixelStart + 200 * 50 }) {
        SCOPED_TRACE(nLength);
        WriteBytes(path, whole);
        CAImageRGB16 image;
        CTaskProgress task;
        {
            // The object stays alive for the whole load and is released before the file size is
            // checked. Cuts() must show that at least one cut took place during the load.
            CCutShortOnDirectoryRead cut(path, nLength);
            EXPECT_EQ(image.LoadTiff(path, &task), LOAD_FAILED);
            EXPECT_GE(CCutShortOnDirectoryRead::Cuts(), 1);
        }
        // The file keeps the cut length, so the failure came from the missing bytes.
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(nLength));
        EXPECT_EQ(task.GetErrorText(), vxstr::kFileCutShort);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
    // Uncut, the same file loads.
    WriteBytes(path, whole);
    CAImageRGB16 image;
    ASSERT_EQ(image.LoadTiff(path, nullptr), LOAD_OK);
    // 199 + 99 = 298 wraps to 42 under & 0xFF, so the pixel loads as 10752.
    EXPECT_EQ(ReadPixel(image, 199, 99)[0], uint16_t((199 + 99) & 0xFF) << 8);
}

// Interleaved strips are decoded on the worker threads, each through a
// handle of its own (files by position on the one open file, memory blocks
// side by side): the same image as one thread reads (the samples written), for strips of one row
// and of several with a short last one, compressed or not, with the
// horizontal predictor; a strip that does not decode fails the whole load,
// and a stop request stops it.
TEST(TiffReader, StripsDecodedOnSeveralThreadsGiveTheSameImage)
{
    // Restores the worker thread count when the test ends, including early returns from a failed
    // ASSERT.
    struct SThreads {
        int32_t nSaved = g_app.nWorkerThreads;
        ~SThreads() { g_app.nWorkerThreads = nSaved; }
    } threads;
    // Large enough for several threads (64 Ki pixels), heights that leave
    // short last strips.
    constexpr uint32_t w = 301, h = 223;
    // Passed as the extra hook to WriteTiff, so the predictor tag is set on the file being
    // written.
    auto predictor = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); };
    struct SCase {
        STiffLayout layout;
        std::function<void(TIFF*)> extra;
    };
    const SCase cases[] = {
        { Layout("rgb16 lzw rows of 1", 3, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 1), nullptr },
        { Layout("rgb16 lzw predictor strips of 7", 3, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 7), predictor },
        { Layout("rgb8 strips of 3", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 3), nullptr },
        { Layout("gray16 deflate strips of 16", 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, false, 16),
            predictor },
        { Layout("gray8 lzw strips of 2", 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 2), nullptr },
        { Layout("rgb8 lzw predictor rows of 1", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 1), predictor },
        { Layout("gray16 lzw predictor strips of 5", 1, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 5),
            predictor },
    };
    CTempFolder folder("vx_tiff_strips");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.layout.pszName);
        const auto path = folder / "strips.tif";
        ASSERT_TRUE(WriteTiff(path, c.layout, w, h, IntSamples(c.layout.nBits), c.extra));
        const std::vector<uint8_t> bytes = ReadBytes(path);
        // The one-thread load is the reference and is checked pixel by pixel. The threaded disk
        // and memory loads need only match its row hash.
        g_app.nWorkerThreads = 1;
        CAImageRGB16 one;
        ASSERT_EQ(one.LoadTiff(path, nullptr), LOAD_OK);
        ExpectIntPixels(one, c.layout, w, h);
        for (int32_t n : { 3, 32 }) {
            g_app.nWorkerThreads = n;
            CAImageRGB16 image, fromMemory;
            CTaskProgress task;
            // Only the threaded disk load gets a task, with a range set before the load starts.
            task.SetRange(0, 100);
            ASSERT_EQ(image.LoadTiff(path, &task), LOAD_OK) << n;
            EXPECT_EQ(image_test::HashNominalRows(image), image_test::HashNominalRows(one)) << n;
            ASSERT_EQ(ReadTiffFromMemory(fromMemory, bytes.data(), bytes.size(), nullptr), LOAD_OK) << n;
            EXPECT_EQ(image_test::HashNominalRows(fromMemory), image_test::HashNominalRows(one)) << n;
            EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
        }
    }

    // A strip in the middle whose compressed bytes are garbage: the load
    // fails on one thread and on several alike.
    const auto path = folder / "broken.tif";
    ASSERT_TRUE(WriteTiff(path, cases[0].layout, w, h, IntSamples(16)));
    std::vector<uint8_t> broken = ReadBytes(path);
    {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const uint64_t* pOffsets = nullptr;
        const uint64_t* pCounts = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &pOffsets), 1);
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &pCounts), 1);
        // The layout of cases[0] has strips of one row, so index h / 2 = 111 is a strip in the
        // middle. The offsets and counts are copied before TIFFClose because the arrays belong to
        // tif.
        const uint64_t nOffset = pOffsets[h / 2], nCount = pCounts[h / 2];
        TIFFClose(tif);
        // The strip must lie inside the bytes read before it is filled with 0xFF.
        ASSERT_LE(nOffset + nCount, broken.size());
        std::fill_n(broken.begin() + static_cast<long>(nOffset), nCount, uint8_t(0xFF));
    }
    WriteBytes(path, broken);
    for (int32_t n : { 1, 4 }) {
        g_app.nWorkerThreads = n;
        CAImageRGB16 image, fromMemory;
        CTaskProgress task;
        EXPECT_EQ(image.LoadTiff(path, &task), LOAD_FAILED) << n;
        // A strip that decodes badly gives kErrorLoadingFile on one thread and on four alike. The
        // memory load of the same bytes must also fail.
        EXPECT_EQ(task.GetErrorText(), vxstr::kErrorLoadingFile) << n;
        EXPECT_TRUE(image.IsEmpty()) << n;
        EXPECT_EQ(ReadTiffFromMemory(fromMemory, broken.data(), broken.size(), nullptr), LOAD_FAILED) << n;
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }

    // A stop request ends a load on several threads, and on one (whose
    // LZW strips are decoded on the calling thread), with 0.
    ASSERT_TRUE(WriteTiff(path, cases[0].layout, w, h, IntSamples(16)));
    for (int32_t n : { 4, 1 }) {
        g_app.nWorkerThreads = n;
        SStoppedTask stopped;
        CAImageRGB16 image;
        // The load handed SStoppedTask's task must return LOAD_STOPPED, leave the image empty and
        // leave no error text.
        EXPECT_EQ(image.LoadTiff(path, &stopped.task), LOAD_STOPPED) << n;
        EXPECT_TRUE(image.IsEmpty()) << n;
        EXPECT_EQ(stopped.task.GetErrorText(), "") << n;
    }
}

TEST(TiffReader, StopRequestEndsTheLoadWithZero)
{
    const STiffLayout layouts[] = {
        Layout("rgb16", 3, 16, PLANARCONFIG_CONTIG),
        Layout("rgb8 planar", 3, 8, PLANARCONFIG_SEPARATE),
        Layout("rgb8 tiled", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, true),
        Layout("rgb float", 3, 32, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 5, SAMPLEFORMAT_IEEEFP),
    };
    CTempFolder folder("vx_tiff_stop");
    for (const STiffLayout& layout : layouts) {
        SCOPED_TRACE(layout.pszName);
        const auto path = folder / "stop.tif";
        // The float layout is also written from the 8-bit integer generator. Only the stop result
        // matters here.
        ASSERT_TRUE(WriteTiff(path, layout, kWidth, kHeight, IntSamples(8)));
        SStoppedTask stopped;
        stopped.task.SetRange(0, 100);
        CAImageRGB16 image;
        EXPECT_EQ(image.LoadTiff(path, &stopped.task), LOAD_STOPPED);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(stopped.task.GetErrorText(), "");
        // The float layout stops in its first pass and never starts the second.
        EXPECT_LT(stopped.task.m_nPercent.load(), 50);
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
}

// Sets the numbers of a rational field as the linked libtiff stores them.
template <size_t N> void SetRationals(TIFF* tif, uint32_t nTag, const double (&values)[N])
{
    // N is a template constant, so each instance keeps only one branch. The field's set size
    // decides between doubles and floats for several values.
    if (N == 1) {
        // A single value travels by value (as a double through the varargs).
        TIFFSetField(tif, nTag, values[0]);
    } else if (TIFFFieldSetGetSize(TIFFFieldWithTag(tif, nTag)) == 8) {
        TIFFSetField(tif, nTag, values);
    } else {
        // The field stores floats, so the doubles are narrowed into a local array of the same
        // length.
        float f[N];
        for (size_t i = 0; i < N; ++i)
            f[i] = static_cast<float>(values[i]);
        TIFFSetField(tif, nTag, f);
    }
}

// An RGB file with text tags, resolution, profile and EXIF and GPS
// directories.
void WriteTaggedTiff(const std::filesystem::path& path, const std::vector<uint8_t>& profile, uint16_t nUnit)
{
    // Runs through WriteTiff's hook on the main directory. The EXIF and GPS offsets start at 0 and
    // are replaced once those directories have been written.
    auto tags = [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_MAKE, "Maker");
        TIFFSetField(tif, TIFFTAG_MODEL, "Model 7");
        TIFFSetField(tif, TIFFTAG_ARTIST, "A. Photographer");
        TIFFSetField(tif, TIFFTAG_COPYRIGHT, "(c) nobody");
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, nUnit);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
        TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(0));
        TIFFSetField(tif, TIFFTAG_GPSIFD, uint64_t(0));
    };
    ASSERT_TRUE(WriteTiff(path, Layout("rgb8", 3, 8, PLANARCONFIG_CONTIG), kWidth, kHeight, IntSamples(8), tags));
    // Reopened for update, to append the custom directories and rewrite the main one.
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    ASSERT_NE(tif, nullptr);
    // Each switch of directory frees the one left (libtiff would leak it).
    TIFFFreeDirectory(tif);
    // TIFFCreateEXIFDirectory returns 0 on success and switches tif to an empty EXIF directory.
    ASSERT_EQ(TIFFCreateEXIFDirectory(tif), 0);
    // The string is longer than 19 characters. The test expects only the first 19 to be kept.
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2021:06:05 14:03:02 and more");
    SetRationals(tif, EXIFTAG_FOCALLENGTH, { 35.5 });
    SetRationals(tif, EXIFTAG_FNUMBER, { 5.6 });
    SetRationals(tif, EXIFTAG_EXPOSURETIME, { 0.004 });
    // Two ISO values are written; the reader is expected to keep the first, 400.
    const uint16_t iso[2] = { 400, 800 };
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 2, iso);
    uint64_t nExifOffset = 0;
    // TIFFWriteCustomDirectory reports where the EXIF directory was written, for the main
    // directory's EXIFIFD tag.
    ASSERT_TRUE(TIFFWriteCustomDirectory(tif, &nExifOffset));
    TIFFFreeDirectory(tif);
    ASSERT_EQ(TIFFCreateGPSDirectory(tif), 0);
    TIFFSetField(tif, GPSTAG_LATITUDEREF, "N");
    TIFFSetField(tif, GPSTAG_LONGITUDEREF, "W");
    SetRationals(tif, GPSTAG_LATITUDE, { 48.0, 51.0, 29.5 });
    SetRationals(tif, GPSTAG_LONGITUDE, { 2.0, 17.0, 0.25 });
    TIFFSetField(tif, GPSTAG_ALTITUDEREF, 1);
    SetRationals(tif, GPSTAG_ALTITUDE, { 12.5 });
    uint64_t nGpsOffset = 0;
    ASSERT_TRUE(TIFFWriteCustomDirectory(tif, &nGpsOffset));
    TIFFFreeDirectory(tif);
    // Back to the main directory, whose EXIF and GPS tags still hold 0. They are set to the real
    // offsets and the directory is rewritten.
    ASSERT_TRUE(TIFFSetDirectory(tif, 0));
    TIFFSetField(tif, TIFFTAG_EXIFIFD, nExifOffset);
    TIFFSetField(tif, TIFFTAG_GPSIFD, nGpsOffset);
    ASSERT_TRUE(TIFFRewriteDirectory(tif));
    TIFFClose(tif);
}

TEST(TiffReader, ReadsTextExifGpsResolutionAndProfile)
{
    CTempFolder folder("vx_tiff_meta");
    const auto path = folder / "meta.tif";
    const std::vector<uint8_t> profile = IccProfileBytes("RGB ");
    WriteTaggedTiff(path, profile, RESUNIT_INCH);
    CAImageRGB16 image;
    ASSERT_EQ(image.LoadTiff(path, nullptr), LOAD_OK);
    ExpectIntPixels(image, Layout("rgb8", 3, 8, PLANARCONFIG_CONTIG), kWidth, kHeight);
    // m_pInfo is dereferenced without a check; a successful load is expected to have set it.
    const SExifInfo& info = *image.m_exif.m_pInfo;
    EXPECT_STREQ(info.szMake, "Maker");
    EXPECT_STREQ(info.szModel, "Model 7");
    EXPECT_STREQ(info.szArtist, "A. Photographer");
    EXPECT_STREQ(info.szCopyright, "(c) nobody");
    // The stored text is cut to its first 19 characters.
    EXPECT_STREQ(info.szDateTimeOriginal, "2021:06:05 14:03:02");
    EXPECT_FLOAT_EQ(info.fFocalLength, 35.5f);
    EXPECT_EQ(info.nISO, 400);
    EXPECT_FLOAT_EQ(info.fFNumber, 5.6f);
    EXPECT_FLOAT_EQ(info.fExposureTime, 0.004f);
    // RESUNIT_INCH has the value 2 in TIFF.
    EXPECT_EQ(info.nResolutionUnit, 2);
    EXPECT_FLOAT_EQ(info.fXResolution, 300.0f);
    // Only an X resolution was written, yet Y is expected to equal it.
    EXPECT_FLOAT_EQ(info.fYResolution, 300.0f);

    const CExifData& exif = image.m_exif;
    // The GPS version was never written, so these four bytes must come from the reader.
    const uint8_t version[4] = { 2, 2, 0, 0 };
    EXPECT_EQ(std::memcmp(exif.m_gpsVersion, version, 4), 0);
    EXPECT_STREQ(exif.m_gpsLatitudeRef, "N");
    EXPECT_STREQ(exif.m_gpsLongitudeRef, "W");
    EXPECT_EQ(exif.m_gpsAltitudeRef, 1);
    // Each value becomes a numerator and denominator pair with a power-of-ten denominator: 29.5 is
    // 295/10, 0.25 is 25/100, and the altitude 12.5 is 125/10.
    const uint32_t latitude[6] = { 48, 1, 51, 1, 295, 10 };
    const uint32_t longitude[6] = { 2, 1, 17, 1, 25, 100 };
    const uint32_t altitude[2] = { 125, 10 };
    EXPECT_EQ(std::memcmp(exif.m_gpsLatitude, latitude, sizeof latitude), 0);
    EXPECT_EQ(std::memcmp(exif.m_gpsLongitude, longitude, sizeof longitude), 0);
    EXPECT_EQ(std::memcmp(exif.m_gpsAltitude, altitude, sizeof altitude), 0);

    ASSERT_EQ(image.m_profile.GetSize(), profile.size());
    EXPECT_EQ(std::memcmp(image.m_profile.GetData(), profile.data(), profile.size()), 0);
    // The kept block is rebuilt from the fields.
    EXPECT_NE(exif.m_pBlock, nullptr);
    EXPECT_GT(exif.m_nBlockSize, 0u);
}

TEST(TiffReader, ResolutionInOtherUnitsAndFilesWithoutDirectories)
{
    CTempFolder folder("vx_tiff_plain");
    const auto path = folder / "cm.tif";
    // The three bytes are not a profile and only fill the tag. With centimetres the written 300 is
    // not kept; 72 is expected in both directions.
    WriteTaggedTiff(path, { 1, 2, 3 }, RESUNIT_CENTIMETER);
    CAImageRGB16 image;
    ASSERT_EQ(image.LoadTiff(path, nullptr), LOAD_OK);
    EXPECT_FLOAT_EQ(image.m_exif.m_pInfo->fXResolution, 72.0f);
    EXPECT_FLOAT_EQ(image.m_exif.m_pInfo->fYResolution, 72.0f);

    const auto plain = folder / "plain.tif";
    ASSERT_TRUE(WriteTiff(plain, Layout("gray8", 1, 8, PLANARCONFIG_CONTIG), kWidth, kHeight, IntSamples(8)));
    CAImageRGB16 bare;
    ASSERT_EQ(bare.LoadTiff(plain, nullptr), LOAD_OK);
    EXPECT_FALSE(bare.m_exif.HasGpsData());
    EXPECT_TRUE(bare.m_profile.IsEmpty());
    // A file with no EXIF or GPS directory still gets a block.
    EXPECT_NE(bare.m_exif.m_pBlock, nullptr);
}

// Zero, negative, NaN and infinite values give 0/1. Values past the 32-bit range give
// UINT32_MAX/1. Exact decimals get the smallest power-of-ten denominator, for example 12.5 becomes
// 125/10.
TEST(TiffReader, GpsValuesBecomePowerOfTenRationals)
{
    struct SCase {
        float fValue;
        uint32_t nNumerator, nDenominator;
    } cases[] = {
        { 12.5f, 125, 10 },
        { 48.0f, 48, 1 },
        { 0.25f, 25, 100 },
        { 0.0f, 0, 1 },
        { -3.0f, 0, 1 },
        { std::numeric_limits<float>::quiet_NaN(), 0, 1 },
        { std::numeric_limits<float>::infinity(), 0, 1 },
        { 5e9f, UINT32_MAX, 1 },
    };
    for (const SCase& tc : cases) {
        // Both outputs start at 7, so each case proves the function writes them.
        uint32_t n = 7, d = 7;
        GpsValueToRational(tc.fValue, &n, &d);
        EXPECT_EQ(n, tc.nNumerator) << tc.fValue;
        EXPECT_EQ(d, tc.nDenominator) << tc.fValue;
    }
    // 0.3333 has no exact float: the first power of ten whose product is
    // whole, at most 10^9, and the value kept to within one unit of it.
    uint32_t n = 0, d = 0;
    GpsValueToRational(0.3333f, &n, &d);
    // The denominator must be at least 10^4, and the fraction must stay within one unit of that
    // denominator of 0.3333.
    EXPECT_GE(d, 10000u);
    EXPECT_LE(d, 1000000000u);
    EXPECT_NEAR(double(n) / d, 0.3333, 1.0 / d + 1e-7);
}

TEST(TiffReader, LoadWaitsForTheCodecSemaphore)
{
    CTempFolder folder("vx_tiff_semaphore");
    const auto path = folder / "wait.tif";
    ASSERT_TRUE(WriteTiff(path, Layout("rgb8", 3, 8, PLANARCONFIG_CONTIG), kWidth, kHeight, IntSamples(8)));
    CAImageRGB16 image;
    // The test holds the semaphore, standing in for another decode in progress.
    g_CodecSemaphore.Lock();
    auto load = std::async(std::launch::async, [&] { return image.LoadTiff(path, nullptr); });
    // While another decode holds the semaphore the load does not finish.
    EXPECT_EQ(load.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    g_CodecSemaphore.Unlock();
    // get() both waits for the load and keeps image alive until the thread that captured it by
    // reference is done.
    EXPECT_EQ(load.get(), LOAD_OK);
    EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
}

// Every layout read through libtiff's RGBA reader loads whole; with one
// strip that cannot be decoded, or with its pixels cut short, it is
// refused, by the loader and by the overlay decoder, rather than loaded with
// blank or flat rows: for the reason the RGB layouts give.
TEST(TiffReader, ALayoutOfTheRgbaReaderThatCannotBeReadWholeIsRefused)
{
    CTempFolder folder("vx_tiff_damaged");
    const auto path = folder / "kind.tif";
    // Each layout must load whole through the loader and through the overlay decoder before one of
    // its chunks is damaged.
    for (const SRgbaPathKind& kind : RgbaPathKinds()) {
        SCOPED_TRACE(kind.layout.pszName);
        ASSERT_TRUE(WriteRgbaPathKind(path, kind));
        {
            CAImageRGB16 image;
            CTaskProgress task;
            ASSERT_EQ(LoadThroughLoader(image, path, task), LOAD_OK);
            EXPECT_EQ(image.m_nWidth, kRgbaKindWidth);
            const std::vector<uint8_t> bytes = ReadBytes(path);
            COverlayBitmap bitmap;
            EXPECT_EQ(ReadTiffOverlay(bytes.data(), bytes.size(), bitmap, nullptr), LOAD_OK);
        }
        // The second strip of the first plane.
        ASSERT_TRUE(DamageChunk(path, 1));
        CAImageRGB16 image;
        CTaskProgress task;
        // After the damage the loader and the overlay decoder must both fail with
        // kErrorLoadingFile, leave nothing behind, and must not return a partial picture.
        EXPECT_EQ(LoadThroughLoader(image, path, task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), vxstr::kErrorLoadingFile);
        EXPECT_TRUE(image.IsEmpty());
        const std::vector<uint8_t> bytes = ReadBytes(path);
        COverlayBitmap bitmap;
        CTaskProgress overlayTask;
        EXPECT_EQ(ReadTiffOverlay(bytes.data(), bytes.size(), bitmap, &overlayTask), LOAD_FAILED);
        EXPECT_EQ(overlayTask.GetErrorText(), vxstr::kErrorLoadingFile);
        EXPECT_TRUE(bitmap.m_bits.empty());
    }
    // A palette picture whose pixels end in its second strip.
    for (const size_t nCut : { size_t(0), size_t(kRgbaKindWidth) * 24 }) {
        SCOPED_TRACE(nCut);
        const std::vector<uint8_t> bytes = PaletteTiffCutAt(nCut);
        WriteBytes(path, bytes);
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(LoadThroughLoader(image, path, task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), vxstr::kFileCutShort);
        EXPECT_TRUE(image.IsEmpty());
        COverlayBitmap bitmap;
        CTaskProgress overlayTask;
        EXPECT_EQ(ReadTiffOverlay(bytes.data(), bytes.size(), bitmap, &overlayTask), LOAD_FAILED);
        EXPECT_EQ(overlayTask.GetErrorText(), vxstr::kFileCutShort);
    }
    // SIZE_MAX leaves the palette file uncut.
    const std::vector<uint8_t> whole = PaletteTiffCutAt(SIZE_MAX);
    CAImageRGB16 image;
    ASSERT_EQ(ReadTiffFromMemory(image, whole.data(), whole.size(), nullptr), LOAD_OK);
    // Entry 5 of the palette: 5 * 85, 261 * 85, 517 * 85 of 65535, whose
    // high bytes libtiff takes.
    auto entry = [](int32_t v) { return v & 0xFF00; };
    EXPECT_EQ(ReadPixel(image, 5, 0), (image_test::Px { entry(425), entry(22185), entry(43945) }));
}

using image_test::CRefusingImage;

// Files of a few hundred bytes declaring 16384 x 16384 pixels (one tile,
// a strip a plane, planar CMYK, strips sharing one block, a palette) are
// refused before any memory is taken for their pixels, by the loader and
// the overlay decoder: their bytes cannot code what they declare.
TEST(TiffReader, SizesBeyondWhatTheBytesCodeAreRefusedBeforeAnyAllocation)
{
    CTempFolder folder("vx_tiff_hostile");
    const auto path = folder / "hostile.tif";
    for (const SHostileTiff& file : HostileTiffs()) {
        SCOPED_TRACE(file.pszName);
        // Each file is under 16 KiB, yet declares 16384 * 16384 = 268435456 pixels, 256 MiB even
        // at one byte each.
        EXPECT_LT(file.bytes.size(), size_t(16) << 10);
        WriteBytes(path, file.bytes);
        // CRefusingImage counts requests in m_nRequests. Zero means the reader refused before
        // asking for pixel memory.
        CRefusingImage image;
        CTaskProgress task;
        int32_t nResult = LOAD_OK;
        size_t nLargest = 0, nTotal = 0;
        {
            // The watch covers only the load. Its largest single allocation must stay under 256
            // KiB and its total under 1 MiB.
            heap_watch::CHeapWatch watch;
            nResult = LoadThroughLoader(image, path, task);
            nLargest = watch.Largest();
            nTotal = watch.Total();
        }
        EXPECT_EQ(nResult, LOAD_FAILED);
        EXPECT_EQ(image.m_nRequests, 0);
        EXPECT_LT(nLargest, size_t(256) << 10);
        EXPECT_LT(nTotal, size_t(1) << 20);
        EXPECT_EQ(task.GetErrorText(), vxstr::kErrorLoadingFile);
        EXPECT_TRUE(image.IsEmpty());

        COverlayBitmap bitmap;
        {
            heap_watch::CHeapWatch watch;
            // The overlay decoder gets the same bytes and must fail with its largest allocation
            // under the same 256 KiB bound.
            nResult = ReadTiffOverlay(file.bytes.data(), file.bytes.size(), bitmap, nullptr);
            nLargest = watch.Largest();
        }
        EXPECT_EQ(nResult, LOAD_FAILED);
        EXPECT_LT(nLargest, size_t(256) << 10);
    }
}

// Colours stored multiplied by an associated alpha come out divided back,
// interleaved (8 and 16 bits, RGB and grey) and in separate planes: white
// at half alpha is white, not grey. The expected values are computed from
// the file's own samples.
TEST(TiffReader, AssociatedAlphaIsDividedBack)
{
    // The alpha and the plain colour of a pixel; (0, 0) is white at 128.
    auto alpha = [](uint32_t x, uint32_t y) -> uint32_t { return x + y == 0 ? 128 : 1 + (x * 37 + y * 11) % 255; };
    auto colour = [](uint32_t x, uint32_t y, uint32_t c) -> uint32_t {
        return x + y == 0 ? 255 : (x * 13 + y * 7 + c * 50) % 256;
    };
    // The stored (multiplied) 8-bit sample.
    auto stored
        = [&](uint32_t x, uint32_t y, uint32_t c) -> uint32_t { return (colour(x, y, c) * alpha(x, y) + 127) / 255; };
    // Marks the extra sample as associated alpha through WriteTiff's hook, which is what asks the
    // reader to divide the colours back.
    auto associated = [](TIFF* tif) {
        const uint16_t nExtra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &nExtra);
    };
    CTempFolder folder("vx_tiff_associated");
    const auto path = folder / "associated.tif";
    for (const STiffLayout& layout : { Layout("rgba 8", 4, 8, PLANARCONFIG_CONTIG),
             Layout("rgba 16 lzw", 4, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW),
             Layout("grey and alpha 8", 2, 8, PLANARCONFIG_CONTIG),
             Layout("rgba 8 planar", 4, 8, PLANARCONFIG_SEPARATE) }) {
        SCOPED_TRACE(layout.pszName);
        // The last sample is the alpha; grey with alpha has one colour sample.
        const uint32_t nColours = layout.nSamples - 1;
        const bool b16 = layout.nBits == 16;
        auto sample = [&](uint32_t x, uint32_t y, uint32_t c) {
            const uint32_t v = c == nColours ? alpha(x, y) : stored(x, y, c);
            // 16-bit files store each 8-bit value times 257, so 255 becomes 65535.
            return double(b16 ? v * 257 : v);
        };
        ASSERT_TRUE(WriteTiff(path, layout, kWidth, kHeight, sample, associated));
        CAImageRGB16 image;
        ASSERT_EQ(image.LoadTiff(path, nullptr), LOAD_OK);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const image_test::Px px = ReadPixel(image, x, y);
                for (uint32_t c = 0; c < 3; ++c) {
                    const uint32_t s = static_cast<uint32_t>(sample(x, y, nColours == 1 ? 0 : c));
                    const uint32_t a = static_cast<uint32_t>(sample(x, y, nColours));
                    // Rounded division by alpha, capped. For pixel (0, 0) at 8 bits: (128 * 255 +
                    // 64) / 128 = 255, shifted to 65280. At 16 bits s = a = 32896, which gives
                    // 65535.
                    const int32_t nExpected = b16
                        ? int32_t(std::min<uint64_t>(65535, (uint64_t(s) * 65535 + a / 2) / a))
                        : int32_t(std::min<uint32_t>(255, (s * 255 + a / 2) / a) << 8);
                    ASSERT_EQ(px[c], nExpected) << x << "," << y << " channel " << c;
                }
            }
        }
        EXPECT_EQ(
            ReadPixel(image, 0, 0), (image_test::Px { b16 ? 65535 : 65280, b16 ? 65535 : 65280, b16 ? 65535 : 65280 }));
    }
}

// A profile is kept only where its colour space fits the pixels: an RGB
// one with RGB pixels or a palette; a grey or CMYK one with RGB pixels, any
// with grey pixels, a profile whose length is not its own and bytes that
// are no profile are left.
TEST(TiffReader, AProfileIsKeptOnlyWhereItFitsThePixels)
{
    // A fixed-seed linear congruential sequence, so the 3000 bytes of noise are the same on every
    // run.
    std::vector<uint8_t> noise(3000);
    uint32_t nSeed = 12345;
    for (uint8_t& b : noise) {
        nSeed = nSeed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(nSeed >> 16);
    }
    std::vector<uint8_t> wrongLength = IccProfileBytes("RGB ");
    // The ICC header starts with the profile's length as a big-endian 32-bit number. Flipping the
    // low bit of byte 3 makes that length differ from the real one by one.
    wrongLength[3] ^= 1;
    STiffLayout palette = Layout("palette", 1, 8, PLANARCONFIG_CONTIG);
    palette.nPhotometric = PHOTOMETRIC_PALETTE;
    const STiffLayout rgb = Layout("rgb8", 3, 8, PLANARCONFIG_CONTIG);
    const STiffLayout grey = Layout("grey8", 1, 8, PLANARCONFIG_CONTIG);
    struct SCase {
        const char* pszName;
        STiffLayout layout;
        std::vector<uint8_t> profile;
        bool bKept;
    } cases[] = {
        { "RGB pixels, RGB profile", rgb, IccProfileBytes("RGB "), true },
        { "palette, RGB profile", palette, IccProfileBytes("RGB "), true },
        { "RGB pixels, CMYK profile", rgb, IccProfileBytes("CMYK"), false },
        { "RGB pixels, grey profile", rgb, IccProfileBytes("GRAY"), false },
        { "RGB pixels, 3000 bytes of noise", rgb, noise, false },
        { "RGB pixels, a length not its own", rgb, wrongLength, false },
        { "grey pixels, grey profile", grey, IccProfileBytes("GRAY"), false },
        { "grey pixels, RGB profile", grey, IccProfileBytes("RGB "), false },
    };
    CTempFolder folder("vx_tiff_profiles");
    const auto path = folder / "profile.tif";
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(WriteTiff(path, c.layout, kWidth, kHeight, IntSamples(8), [&](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(c.profile.size()), c.profile.data());
        }));
        CAImageRGB16 image;
        // Every file loads whatever its profile is; only whether the profile is kept differs.
        ASSERT_EQ(image.LoadTiff(path, nullptr), LOAD_OK);
        // A kept profile must be the written bytes exactly, with the same length and content.
        if (c.bKept) {
            ASSERT_EQ(image.m_profile.GetSize(), c.profile.size());
            EXPECT_EQ(std::memcmp(image.m_profile.GetData(), c.profile.data(), c.profile.size()), 0);
        } else {
            EXPECT_TRUE(image.m_profile.IsEmpty());
        }
    }
}

} // namespace
