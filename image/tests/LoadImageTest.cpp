/*
 * Tests the image loader's file entry point from end to end: the file extension picks a reader,
 * and the tests check the result code, the task's error text, the source kind and the pixels,
 * profile and EXIF that come back. The helpers write fixtures into a per-test temporary folder
 * from fixed sample functions: Sample8 for lossless formats and Smooth8 for lossy JPEG. Every load
 * goes through Load, so only the path, task and exposure vary. The tests also cover cut,
 * mislabelled, corrupt and unsupported files, FIFOs and devices, stop requests, exposure and auto
 * gamma. After each load, several tests check that g_CodecSemaphore's count is back at 1, which
 * requires every failure and stop path to release it.
 */
#include "image/colour/CColorProfile.h"
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectExposure.h"
#include "image/formats/CJpegWriter.h"
#include "image/formats/PngReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/tests/BmpGifTestFiles.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/FifoTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/PictureKindFiles.h"
#include "image/tests/PngTestFiles.h"
#include "image/tests/TiffTestFiles.h"
#include "platform/CodecSemaphore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <jpeglib.h>

using namespace tiff_test;
using png_test::WritePng;

namespace {

namespace fs = std::filesystem;

// The fixture size used by every writer here. Neither side is a multiple of 8 or 16, so a JPEG of
// this size has partial blocks on its right and bottom edges.
constexpr uint32_t kW = 29;
constexpr uint32_t kH = 19;

// Exact pattern for the lossless formats; the mask wraps the sum into 0..255. For example, (28,
// 18, 2) gives 252 + 234 + 142 = 628, and 628 & 0xFF = 116.
uint32_t Sample8(uint32_t x, uint32_t y, uint32_t c)
{
    return (x * 9 + y * 13 + c * 71) & 0xFF;
}

// A smooth picture for the lossy JPEG (at most 226 for the fixtures' sizes).
uint32_t Smooth8(uint32_t x, uint32_t y, uint32_t c)
{
    // The min only clips for pictures larger than kW x kH; at the fixture size the largest value
    // is reached at (28, 18, 2).
    return std::min(255u, x * 4 + y * 3 + c * 30);
}

// A JPEG of kW x kH with an EXIF block (camera and aperture) and a profile.
void WriteTestJpeg(
    const fs::path& path, uint32_t nWidth = kW, uint32_t nHeight = kH, const std::vector<uint8_t>& profile = {})
{
    // The writer takes 16-bit pixels, so each 8-bit value is shifted into the high byte. Tests
    // later compare px >> 8 against Smooth8.
    CAImageRGB16 image;
    ASSERT_TRUE(image.Allocate(nWidth, nHeight));
    for (uint32_t y = 0; y < nHeight; ++y) {
        for (uint32_t x = 0; x < nWidth; ++x)
            image_test::WritePixel(image, x, y,
                { int32_t(Smooth8(x, y, 0) << 8), int32_t(Smooth8(x, y, 1) << 8), int32_t(Smooth8(x, y, 2) << 8) });
    }
    // WriteExifBlock serialises m_pInfo into m_pBlock and m_nBlockSize, which SetImage then embeds
    // in the file.
    CExifData exif;
    std::strcpy(exif.m_pInfo->szMake, "JpegMaker");
    exif.m_pInfo->fFNumber = 8.0f;
    ASSERT_TRUE(exif.WriteExifBlock());
    // The writer pulls its rows through this reader, which pairs the 16-bit image with the one-row
    // 8-bit line.
    CAImageRGB8 line;
    ASSERT_TRUE(line.Allocate(nWidth, 1));
    SImageRowReader rows { &image, &line, nullptr, 0 };
    image.CopyRowsTo(&line, 0, 0, 1, nWidth);
    CJpegWriter writer;
    // An empty profile is passed as a null pointer with size 0, so no profile is embedded.
    writer.SetImage(nWidth, nHeight, exif.m_pBlock.get(), static_cast<uint32_t>(exif.m_nBlockSize),
        profile.empty() ? nullptr : profile.data(), static_cast<uint32_t>(profile.size()), nullptr);
    // JpegKeepsExifProfileAndPixels bounds its mean error on the assumption of this quality.
    writer.SetQuality(95);
    writer.WriteFile(path, rows);
}

// A four-component JPEG of kW x kH stored as CMYK or as YCCK (Adobe's
// colour transform), as prepress programs write them.
std::vector<uint8_t> EncodeCmykJpeg(J_COLOR_SPACE nStored)
{
    // libjpeg's in-memory compressor, the same as EncodeJpeg in JpegTestFiles.h but with four
    // input components.
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    // jpeg_mem_dest allocates and grows the output buffer itself; pOut and nOut hold the final
    // bytes only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = kW;
    cinfo.image_height = kH;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Called after jpeg_set_defaults, so that it overrides the stored colour space the defaults
    // chose for CMYK input. JCS_YCCK stores the converted form and JCS_CMYK stores the samples as
    // given.
    jpeg_set_colorspace(&cinfo, nStored);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(kW) * 4);
    // next_scanline rises by one with each jpeg_write_scanlines call, so it doubles as the row's
    // y.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (uint32_t x = 0; x < kW; ++x)
            for (uint32_t c = 0; c < 4; ++c)
                row[4 * x + c] = static_cast<uint8_t>(Smooth8(x, cinfo.next_scanline, c));
        JSAMPROW pRow = row.data();
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied out before the libjpeg-allocated buffer is released with free.
    std::vector<uint8_t> bytes(pOut, pOut + nOut);
    std::free(pOut);
    return bytes;
}

// Each 8-bit Sample8 value v is fitted to the depth. At 16 bits it becomes v * 257, so 255 becomes
// 65535 and v * 257 >> 8 gives back v. At 8 bits it is kept. Below 8 bits only the low bits
// survive; at depth 4, 116 & 15 = 4.
void WriteTestPng(const fs::path& path, int nColorType = PNG_COLOR_TYPE_RGB, int nDepth = 8, bool bInterlaced = false)
{
    ASSERT_TRUE(WritePng(path, kW, kH, nColorType, nDepth, bInterlaced, [nDepth](uint32_t x, uint32_t y, uint32_t c) {
        const uint32_t v = Sample8(x, y, c);
        return nDepth == 16 ? v * 257 : nDepth == 8 ? v : v & ((1u << nDepth) - 1);
    }));
}

// An LZW-compressed TIFF with contiguous 8-bit samples. nPhotometric lets a test label the same
// samples CIELAB.
void WriteTestTiff(const fs::path& path, uint16_t nSamples = 3, uint16_t nPhotometric = PHOTOMETRIC_RGB)
{
    const STiffLayout layout { "rgb8", nSamples, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 4, nPhotometric,
        SAMPLEFORMAT_UINT };
    ASSERT_TRUE(WriteTiff(path, layout, kW, kH, [](uint32_t x, uint32_t y, uint32_t c) { return Sample8(x, y, c); }));
}

// wb is zeroed scratch that LoadFile may write into; every other argument stays fixed across the
// tests.
int32_t Load(CAImage& image, const fs::path& path, CTaskProgress* pTask, int32_t nExposure = 0)
{
    float wb[4] = {};
    return image.LoadFile(path, pTask, false, nExposure, 0, false, 0, false, wb);
}

// Each test gets its own temporary folder, and Path joins a file name onto it.
class LoadImage : public CAppStateFixture {
protected:
    LoadImage()
        : m_folder("vx_load_image")
    {
    }
    fs::path Path(const std::string& strName) const { return m_folder / strName; }
    CTempFolder m_folder;
};

// The reader is chosen from the extension, regardless of letter case. On success, m_nSourceType
// names that reader. An unknown extension leaves SOURCE_RAW; a failure leaves SOURCE_NONE.
TEST_F(LoadImage, ExtensionPicksTheReader)
{
    WriteTestJpeg(Path("a.jpg"));
    WriteTestPng(Path("a.png"));
    WriteTestTiff(Path("a.tif"));
    const auto jpeg = ReadBytes(Path("a.jpg"));
    const auto png = ReadBytes(Path("a.png"));
    const auto tiff = ReadBytes(Path("a.tif"));
    bmpgif_test::SBmpSpec bmpSpec;
    bmpSpec.nWidth = kW;
    // Only the widths are set, so each encoder's default height applies. The only size checked
    // below is kW.
    const auto bmp = bmpgif_test::EncodeBmp(bmpSpec, [](uint32_t x, uint32_t y) { return x * 0x10101u + y; });
    bmpgif_test::SGifSpec gifSpec;
    gifSpec.nWidth = gifSpec.nScreenWidth = kW;
    const auto gif = bmpgif_test::EncodeGif(gifSpec, [](uint32_t x, uint32_t y) { return uint8_t((x + y) & 15); });
    struct SCase {
        const char* pszName;
        const std::vector<uint8_t>* pBytes;
        int32_t nResult;
        uint32_t nSourceType;
    } cases[] = {
        { "x.JPG", &jpeg, LOAD_OK, SOURCE_JPEG },
        { "x.Jpeg", &jpeg, LOAD_OK, SOURCE_JPEG },
        { "x.TIFF", &tiff, LOAD_OK, SOURCE_TIFF },
        { "x.tif", &tiff, LOAD_OK, SOURCE_TIFF },
        { "x.Png", &png, LOAD_OK, SOURCE_PNG },
        { "x.BMP", &bmp, LOAD_OK, SOURCE_BMP },
        { "x.Gif", &gif, LOAD_OK, SOURCE_GIF },
        { "gif_as.bmp", &gif, LOAD_FAILED, SOURCE_NONE },
        // Everything else goes to the camera-raw reader, which knows none of
        // these files.
        { "x.jpe", &jpeg, LOAD_UNSUPPORTED, SOURCE_RAW },
        { "x.tif.bak", &tiff, LOAD_UNSUPPORTED, SOURCE_RAW },
        { "nodot", &png, LOAD_UNSUPPORTED, SOURCE_RAW },
        // The extension decides, not the content; a failed load empties the
        // image, its source kind included.
        { "png_as.jpg", &png, LOAD_FAILED, SOURCE_NONE },
    };
    // Every case writes its bytes under its own name, so the extension decides which reader runs.
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.pszName);
        WriteBytes(Path(tc.pszName), *tc.pBytes);
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(Load(image, Path(tc.pszName), &task), tc.nResult);
        EXPECT_EQ(image.m_nSourceType, tc.nSourceType);
        if (tc.nResult == LOAD_OK) {
            EXPECT_EQ(image.m_nWidth, kW);
            EXPECT_EQ(task.GetErrorText(), "");
        } else {
            EXPECT_TRUE(image.IsEmpty());
        }
        // Besides failing, an unknown format sets the same text whichever path produced it.
        if (tc.nResult == LOAD_UNSUPPORTED) {
            EXPECT_EQ(task.GetErrorText(), vxstr::kUnknownImageFormat);
        }
    }
}

// Each broken file must give LOAD_FAILED or LOAD_UNSUPPORTED with a specific text, an empty image
// and a released semaphore.
TEST_F(LoadImage, FailuresGiveTheirCodesAndTexts)
{
    WriteTestJpeg(Path("good.jpg"));
    WriteTestPng(Path("good.png"));
    WriteTestTiff(Path("good.tif"));
    const auto jpeg = ReadBytes(Path("good.jpg"));
    const auto png = ReadBytes(Path("good.png"));
    const auto tiff = ReadBytes(Path("good.tif"));
    auto cut
        = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + long(n)); };
    // Overwrites up to 8 bytes from nAt with 0x5A and stops at the end of the file.
    auto corrupt = [](std::vector<uint8_t> b, size_t nAt) {
        for (size_t i = nAt; i < nAt + 8 && i < b.size(); ++i)
            b[i] = 0x5A;
        return b;
    };
    // Half of each file keeps a valid start but ends before the picture data does.
    WriteBytes(Path("cut.jpg"), cut(jpeg, jpeg.size() / 2));
    WriteBytes(Path("cut.png"), cut(png, png.size() / 2));
    WriteBytes(Path("cut.tif"), cut(tiff, tiff.size() / 2));
    // The frame header of the JPEG claims a length shorter than its fields.
    std::vector<uint8_t> badFrame = jpeg;
    // Finds the first baseline or progressive frame marker and sets its length to 3. The frame
    // header's fields before its component list already take 8 bytes, so the length cannot hold
    // them.
    for (size_t i = 2; i + 3 < badFrame.size(); ++i) {
        if (badFrame[i] == 0xFF && (badFrame[i + 1] == 0xC0 || badFrame[i + 1] == 0xC2)) {
            badFrame[i + 2] = 0;
            badFrame[i + 3] = 3;
            break;
        }
    }
    WriteBytes(Path("header.jpg"), badFrame);
    // For the PNG, the overwrite starts at offset 1 so the 8-byte signature no longer matches; for
    // the TIFF, it starts at offset 0, over the byte-order header.
    WriteBytes(Path("header.png"), corrupt(png, 1));
    WriteBytes(Path("header.tif"), corrupt(tiff, 0));
    WriteBytes(Path("text.xyz"), std::vector<uint8_t>(4096, 'x'));
    WriteTestTiff(Path("lab.tif"), 3, PHOTOMETRIC_CIELAB);
    // Pictures of one kind under the name of another.
    WriteBytes(Path("png-named.jpg"), png);
    WriteBytes(Path("jpeg-named.png"), jpeg);
    WriteBytes(Path("png-named.tif"), png);
    WriteBytes(Path("tiff-named.jpeg"), tiff);
    WriteBytes(Path("cmyk.jpg"), EncodeCmykJpeg(JCS_CMYK));
    WriteBytes(Path("ycck.jpg"), EncodeCmykJpeg(JCS_YCCK));
    // The system's text for ENOENT, which every reader reports for a missing file.
    const std::string strNoFile = FormatSystemError(ENOENT);
    struct SCase {
        const char* pszName;
        int32_t nResult;
        std::string strText;
    } cases[] = {
        { "text.xyz", LOAD_UNSUPPORTED, vxstr::kUnknownImageFormat },
        { "missing.jpg", LOAD_FAILED, strNoFile },
        { "missing.png", LOAD_FAILED, strNoFile },
        { "missing.tif", LOAD_FAILED, strNoFile },
        { "cut.jpg", LOAD_FAILED, vxstr::kFileCutShort },
        { "cut.png", LOAD_FAILED, vxstr::kFileCutShort },
        { "cut.tif", LOAD_FAILED, vxstr::kFileCutShort },
        { "header.jpg", LOAD_FAILED, vxstr::kErrorLoadingFile },
        { "header.png", LOAD_FAILED, vxstr::kErrorLoadingFile },
        { "header.tif", LOAD_FAILED, vxstr::kErrorLoadingFile },
        { "png-named.jpg", LOAD_FAILED, "This file is a PNG picture, not a JPEG picture" },
        { "jpeg-named.png", LOAD_FAILED, "This file is a JPEG picture, not a PNG picture" },
        { "png-named.tif", LOAD_FAILED, "This file is a PNG picture, not a TIFF picture" },
        { "tiff-named.jpeg", LOAD_FAILED, "This file is a TIFF picture, not a JPEG picture" },
        // Layouts the readers know but do not convert are named.
        { "lab.tif", LOAD_UNSUPPORTED, vxstr::kLabTiffNotSupported },
        { "cmyk.jpg", LOAD_FAILED, vxstr::kCmykJpegNotSupported },
        { "ycck.jpg", LOAD_FAILED, vxstr::kCmykJpegNotSupported },
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.pszName);
        // -3 is the value ExposureAndResolutionAfterTheLoad uses for automatic exposure. The
        // failure must come before any exposure step would run.
        for (int32_t nExposure : { 0, -3 }) {
            CAImageRGB16 image;
            CTaskProgress task;
            // A failed read stays a failure whatever exposure was asked for.
            EXPECT_EQ(Load(image, Path(tc.pszName), &task, nExposure), tc.nResult);
            EXPECT_EQ(task.GetErrorText(), tc.strText);
            EXPECT_TRUE(image.IsEmpty());
            // The count is back at 1 on every failure path, so no reader keeps the semaphore.
            EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
        }
    }
}

// Files of every kind cut at 64 places from the end of their
// signature to the end of their picture data: each says it is cut short, the
// image empty; cut inside the signature a PNG, BMP or GIF is not known for
// its kind and gives the plain error. PNG in its layouts (interlaced, palette, 1-bit,
// 16-bit), plain and run-length BMP, interlaced GIF, JPEG.
TEST_F(LoadImage, CutFilesOfEveryKindSayTheyAreCutShort)
{
    // Samples that code poorly, so that the data fill most of each file.
    auto noise = [](uint32_t x, uint32_t y, uint32_t c) { return ((x * 2654435761u) ^ (y * 40503u + c * 977u)) >> 7; };
    // The samples are masked to the PNG's depth, so palette and 1-bit images stay in range.
    auto pngOf = [&](const char* pszName, int nColorType, int nDepth, bool bInterlaced) {
        const fs::path path = Path(pszName);
        EXPECT_TRUE(WritePng(path, kW, kH, nColorType, nDepth, bInterlaced,
            [&](uint32_t x, uint32_t y, uint32_t c) { return noise(x, y, c) & ((1u << nDepth) - 1); }));
        return ReadBytes(path);
    };
    using namespace bmpgif_test;
    SBmpSpec bmp;
    bmp.nWidth = kW;
    bmp.nHeight = kH;
    // The two numbers are passed to PaletteSpec unexplained; this spec is the run-length case in
    // the table below.
    SBmpSpec rle = PaletteSpec(8, 1);
    rle.nWidth = kW;
    rle.nHeight = kH;
    SGifSpec gif;
    gif.nWidth = gif.nScreenWidth = kW;
    gif.nHeight = gif.nScreenHeight = kH;
    gif.bInterlaced = true;
    WriteTestJpeg(Path("whole.jpg"));
    const std::vector<uint8_t> jpeg = ReadBytes(Path("whole.jpg"));
    struct SFile {
        const char* pszName;
        std::vector<uint8_t> bytes;
        size_t nSignature;
        // Bytes past the picture's data the reader never needs: a PNG's
        // last check sum and end chunk, a BMP's last row padding, a GIF's
        // end of data and trailer, a JPEG's end marker.
        size_t nSpare;
    };
    // nSignature is the number of leading bytes that identify the format; a cut inside them must
    // give the plain error. A JPEG has 0 here, so even an empty cut reports kFileCutShort.
    const SFile files[] = {
        { "rgb8.png", pngOf("a.png", PNG_COLOR_TYPE_RGB, 8, false), 8, 16 },
        { "interlaced rgb16.png", pngOf("b.png", PNG_COLOR_TYPE_RGB, 16, true), 8, 16 },
        { "palette4.png", pngOf("c.png", PNG_COLOR_TYPE_PALETTE, 4, false), 8, 16 },
        { "interlaced grey1.png", pngOf("d.png", PNG_COLOR_TYPE_GRAY, 1, true), 8, 16 },
        { "rgb24.bmp", EncodeBmp(bmp, [&](uint32_t x, uint32_t y) { return noise(x, y, 0) & 0xFFFFFF; }), 2, 1 },
        { "rle8.bmp", EncodeBmp(rle, [](uint32_t x, uint32_t y) { return (x / 3 + y) % 256; }), 2, 0 },
        { "interlaced.gif", EncodeGif(gif, [&](uint32_t x, uint32_t y) { return uint8_t(noise(x, y, 0) & 15); }), 6,
            2 },
        // An empty or two-byte JPEG is cut short too (libjpeg asks for more).
        { "whole.jpg", jpeg, 0, 2 },
    };
    for (const SFile& file : files) {
        // More than 100 bytes keeps size - nSpare - 1 from underflowing and leaves room for many
        // cuts.
        ASSERT_GT(file.bytes.size(), 100u) << file.pszName;
        const std::string strExtension = fs::path(file.pszName).extension().string();
        std::vector<size_t> cuts;
        // When there is a signature, one cut leaves nothing and one leaves all of the signature
        // except its last byte.
        if (file.nSignature > 0)
            cuts = { 0, file.nSignature - 1 };
        // Steps through about 64 positions. For example, a 1000-byte file gives a step of 15,
        // starting at nSignature.
        const size_t nStep = std::max<size_t>(1, file.bytes.size() / 64);
        for (size_t n = file.nSignature; n < file.bytes.size() - file.nSpare; n += nStep)
            cuts.push_back(n);
        // The last cut drops exactly the last byte the reader needs.
        cuts.push_back(file.bytes.size() - file.nSpare - 1);
        for (const size_t n : cuts) {
            SCOPED_TRACE(std::string(file.pszName) + " cut at " + std::to_string(n));
            // Every cut reuses one file name with the original extension, so the same reader is
            // tested each time.
            const fs::path path = Path("cut" + strExtension);
            WriteBytes(path, std::vector<uint8_t>(file.bytes.begin(), file.bytes.begin() + static_cast<long>(n)));
            CAImageRGB16 image;
            CTaskProgress task;
            EXPECT_EQ(Load(image, path, &task), LOAD_FAILED);
            // A cut shorter than the signature cannot be recognised as its kind. Any longer cut is
            // recognised and reported as cut short.
            EXPECT_EQ(task.GetErrorText(), n < file.nSignature ? vxstr::kErrorLoadingFile : vxstr::kFileCutShort);
            EXPECT_TRUE(image.IsEmpty());
        }
        // Whole, it loads.
        WriteBytes(Path("whole" + strExtension), file.bytes);
        CAImageRGB16 image;
        EXPECT_EQ(Load(image, Path("whole" + strExtension), nullptr), LOAD_OK) << file.pszName;
    }
}

// A FIFO or a device named like an image never holds the load: every reader
// opens regular files only, so it fails at once, each with its own text.
TEST_F(LoadImage, AFifoOrADeviceNamedLikeAnImageFailsAtOnce)
{
    // The raw-camera reader gives the plain loading error for these files. The JPEG, PNG and TIFF
    // readers give the system text for EINVAL.
    const std::string strNotRegular = FormatSystemError(EINVAL);
    struct SCase {
        const char* pszName;
        const char* pszDevice; // null: a FIFO
        std::string strText;
    } cases[] = {
        { "fifo.cr2", nullptr, vxstr::kErrorLoadingFile },
        { "fifo.nef", nullptr, vxstr::kErrorLoadingFile },
        { "fifo.dng", nullptr, vxstr::kErrorLoadingFile },
        { "fifo.jpg", nullptr, strNotRegular },
        { "fifo.png", nullptr, strNotRegular },
        { "fifo.tif", nullptr, strNotRegular },
        { "zero.nef", "/dev/zero", vxstr::kErrorLoadingFile },
        { "zero.tif", "/dev/zero", strNotRegular },
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.pszName);
        const fs::path path = Path(tc.pszName);
        if (tc.pszDevice == nullptr) {
            // A FIFO with no writer would block an open that waits for one; the test requires that
            // the load does not wait there.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::error_code error;
            // The device is reached through a symlink that carries the image extension.
            fs::create_symlink(tc.pszDevice, path, error);
            ASSERT_FALSE(error);
        }
        CAImageRGB16 image;
        CTaskProgress task;
        int32_t nResult = LOAD_OK;
        // nSteps rises only once Load has returned. bFree reports whether that happened without
        // blocking.
        const bool bFree = fifo_test::RunsWithoutBlocking(
            [&](std::atomic<int>& nSteps) {
                nResult = Load(image, path, &task);
                ++nSteps;
            },
            path);
        EXPECT_TRUE(bFree) << "the load waited in the open";
        EXPECT_EQ(nResult, LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), tc.strText);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
}

// SStoppedTask provides a task that is already asked to stop. Each reader must return LOAD_STOPPED
// with no text, an empty image and a released semaphore.
TEST_F(LoadImage, StopRequestGivesZeroWithoutText)
{
    WriteTestJpeg(Path("s.jpg"));
    WriteTestPng(Path("s.png"));
    WriteTestTiff(Path("s.tif"));
    for (const char* pszName : { "s.jpg", "s.png", "s.tif" }) {
        SCOPED_TRACE(pszName);
        SStoppedTask stopped;
        CAImageRGB16 image;
        EXPECT_EQ(Load(image, Path(pszName), &stopped.task), LOAD_STOPPED);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(stopped.task.GetErrorText(), "");
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
}

// Each layout must give Sample8 exactly in the high byte of every channel, with no tolerance.
TEST_F(LoadImage, PngLayoutsShowTheSamePicture)
{
    struct SCase {
        const char* pszName;
        int nColorType;
        int nDepth;
    } cases[] = {
        { "rgb8.png", PNG_COLOR_TYPE_RGB, 8 },
        { "rgb16.png", PNG_COLOR_TYPE_RGB, 16 },
        { "rgba8.png", PNG_COLOR_TYPE_RGBA, 8 },
        { "rgba16.png", PNG_COLOR_TYPE_RGBA, 16 },
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.pszName);
        WriteTestPng(Path(tc.pszName), tc.nColorType, tc.nDepth);
        CAImageRGB16 image;
        ASSERT_EQ(Load(image, Path(tc.pszName), nullptr), LOAD_OK);
        ASSERT_EQ(image.m_nWidth, kW);
        ASSERT_EQ(image.m_nHeight, kH);
        for (uint32_t y = 0; y < kH; ++y) {
            for (uint32_t x = 0; x < kW; ++x) {
                const image_test::Px px = image_test::ReadPixel(image, x, y);
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(px[c] >> 8, int32_t(Sample8(x, y, c))) << x << "," << y;
            }
        }
        // The same bytes from memory.
        const auto bytes = ReadBytes(Path(tc.pszName));
        CAImageRGB16 fromMemory;
        // The memory reader must give the same rows as the file reader for the same bytes.
        ASSERT_EQ(ReadPngFromMemory(fromMemory, bytes.data(), bytes.size(), nullptr), LOAD_OK);
        EXPECT_EQ(image_test::HashNominalRows(fromMemory), image_test::HashNominalRows(image));
    }
    WriteTestPng(Path("gray16.png"), PNG_COLOR_TYPE_GRAY, 16);
    CAImageRGB16 gray;
    ASSERT_EQ(Load(gray, Path("gray16.png"), nullptr), LOAD_OK);
    // A 16-bit grey sample is kept at full precision and copied into all three channels; for
    // example, v becomes 257 * v with no rounding.
    EXPECT_EQ(image_test::ReadPixel(gray, 3, 2),
        (image_test::Px {
            257 * int32_t(Sample8(3, 2, 0)), 257 * int32_t(Sample8(3, 2, 0)), 257 * int32_t(Sample8(3, 2, 0)) }));
}

// Every kind of picture is read as RGB like its plain twin, within the
// rounding of its depth (and the loss of its compression).
TEST_F(LoadImage, EveryPictureKindGivesItsColours)
{
    // Each kind's differences are taken on the 8-bit scale, as |px >> 8 - expected|. Only the
    // largest one over all pixels and channels is checked against the kind's tolerance.
    for (const kinds_test::SKind& kind : kinds_test::AllKinds()) {
        SCOPED_TRACE(kind.strName);
        ASSERT_TRUE(kind.write(Path(kind.strName)));
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(Load(image, Path(kind.strName), &task), LOAD_OK) << task.GetErrorText();
        ASSERT_EQ(image.m_nWidth, kind.nWidth);
        ASSERT_EQ(image.m_nHeight, kind.nHeight);
        int32_t nWorst = 0;
        for (uint32_t y = 0; y < kind.nHeight; ++y) {
            for (uint32_t x = 0; x < kind.nWidth; ++x) {
                const image_test::Px px = image_test::ReadPixel(image, x, y);
                const kinds_test::Rgb8 expected = kind.expected(x, y);
                for (uint32_t c = 0; c < 3; ++c)
                    nWorst = std::max(nWorst, std::abs((px[c] >> 8) - expected[c]));
            }
        }
        EXPECT_LE(nWorst, kind.nTolerance);
        // A CMYK file's profile has done its work: the pixels are sRGB.
        EXPECT_TRUE(image.m_profile.IsEmpty());
    }
}

// A PNG's embedded profile becomes the image's, as a JPEG's does: the Adobe
// RGB picture taken to sRGB through it is its sRGB twin.
TEST_F(LoadImage, PngProfileTagsTheImage)
{
    // The numeric argument selects a stored profile resource, which serves as the tagged PNG's
    // profile.
    CColorProfile adobe;
    ASSERT_TRUE(adobe.LoadFromResource(351));
    constexpr uint32_t w = 9, h = 7;
    std::vector<uint8_t> srgb(size_t(w) * h * 3);
    // A deterministic spread of byte values; for example, i = 0 gives 17 and i = 5 gives 282 % 256
    // = 26.
    for (size_t i = 0; i < srgb.size(); ++i)
        srgb[i] = static_cast<uint8_t>((i * 53 + 17) % 256);
    const std::vector<uint8_t> inAdobe = kinds_test::ConvertRgb8(srgb, nullptr, 0, adobe.GetData(), adobe.GetSize());
    // The inner lambda keeps a reference to the vector, which outlives both WritePng calls below.
    auto pixels = [w](const std::vector<uint8_t>& bytes) {
        return [&bytes, w](uint32_t x, uint32_t y, uint32_t c) { return uint32_t(bytes[(size_t(y) * w + x) * 3 + c]); };
    };
    ASSERT_TRUE(WritePng(Path("srgb.png"), w, h, PNG_COLOR_TYPE_RGB, 8, false, pixels(srgb)));
    ASSERT_TRUE(WritePng(
        Path("adobe.png"), w, h, PNG_COLOR_TYPE_RGB, 8, false, pixels(inAdobe), [&](png_structp pPng, png_infop pInfo) {
            png_set_iCCP(pPng, pInfo, "Adobe RGB", PNG_COMPRESSION_TYPE_BASE, adobe.GetData(), adobe.GetSize());
        }));
    CAImageRGB16 twin, tagged;
    ASSERT_EQ(Load(twin, Path("srgb.png"), nullptr), LOAD_OK);
    ASSERT_EQ(Load(tagged, Path("adobe.png"), nullptr), LOAD_OK);
    EXPECT_TRUE(twin.m_profile.IsEmpty());
    // The tagged image must carry the embedded profile byte for byte, while the untagged one
    // carries none.
    ASSERT_EQ(tagged.m_profile.GetSize(), adobe.GetSize());
    EXPECT_EQ(std::memcmp(tagged.m_profile.GetData(), adobe.GetData(), adobe.GetSize()), 0);

    std::vector<uint8_t> loaded;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int32_t v : image_test::ReadPixel(tagged, x, y))
                loaded.push_back(static_cast<uint8_t>((v + 128) / 257));
    const std::vector<uint8_t> shown
        = kinds_test::ConvertRgb8(loaded, tagged.m_profile.GetData(), tagged.m_profile.GetSize(), nullptr, 0);
    int32_t nWorst = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        nWorst = std::max(nWorst, std::abs(int32_t(shown[i]) - int32_t(srgb[i])));
    // A tolerance of 2 allows for rounding in two profile conversions and in the 8-bit round trip.
    EXPECT_LE(nWorst, 2);
}

TEST_F(LoadImage, JpegKeepsExifProfileAndPixels)
{
    // The nine bytes are not a real profile; the loader must keep an embedded profile byte for
    // byte without interpreting it.
    const std::vector<uint8_t> profile = { 9, 8, 7, 6, 5, 4, 3, 2, 1 };
    WriteTestJpeg(Path("e.jpg"), kW, kH, profile);
    CAImageRGB16 image;
    CTaskProgress task;
    ASSERT_EQ(Load(image, Path("e.jpg"), &task), LOAD_OK);
    EXPECT_STREQ(image.m_exif.m_pInfo->szMake, "JpegMaker");
    EXPECT_FLOAT_EQ(image.m_exif.m_pInfo->fFNumber, 8.0f);
    ASSERT_EQ(image.m_profile.GetSize(), profile.size());
    EXPECT_EQ(std::memcmp(image.m_profile.GetData(), profile.data(), profile.size()), 0);
    EXPECT_NE(image.m_exif.m_pBlock, nullptr);
    // The pixels within the error of quality 95.
    int64_t nError = 0;
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            const image_test::Px px = image_test::ReadPixel(image, x, y);
            for (uint32_t c = 0; c < 3; ++c)
                nError += std::abs((px[c] >> 8) - int32_t(Smooth8(x, y, c)));
        }
    }
    // kW * kH * 3 = 1653 samples, and the integer mean of their absolute errors must be below 3.
    EXPECT_LT(nError / (kW * kH * 3), 3);
    // The same decode from memory, without a task or the semaphore.
    const auto bytes = ReadBytes(Path("e.jpg"));
    CAImageRGB16 fromMemory;
    // The memory decoder takes no task and does not lock the semaphore itself, so the test holds
    // it around the call.
    g_CodecSemaphore.Lock();
    EXPECT_EQ(fromMemory.LoadJpegFromMemory(bytes.data(), bytes.size()), LOAD_OK);
    g_CodecSemaphore.Unlock();
    EXPECT_EQ(image_test::HashNominalRows(fromMemory), image_test::HashNominalRows(image));
    // A truncated block fails.
    EXPECT_EQ(fromMemory.LoadJpegFromMemory(bytes.data(), bytes.size() / 2), LOAD_FAILED);
    EXPECT_TRUE(fromMemory.IsEmpty());

    // A 1 x 1 picture decodes.
    WriteTestJpeg(Path("one.jpg"), 1, 1);
    CAImageRGB16 one;
    EXPECT_EQ(Load(one, Path("one.jpg"), &task), LOAD_OK);
    EXPECT_EQ(one.m_nWidth, 1u);
}

TEST_F(LoadImage, ExposureAndResolutionAfterTheLoad)
{
    // A PNG carries no resolution of its own, so the load fills in the default DPI set just before
    // it.
    g_app.settings.nDefaultDPI = 240;
    WriteTestPng(Path("x.png"));
    WriteTestJpeg(Path("x.jpg"));
    CAImageRGB16 plain;
    ASSERT_EQ(Load(plain, Path("x.png"), nullptr, 0), LOAD_OK);
    EXPECT_FLOAT_EQ(plain.m_exif.m_pInfo->fXResolution, 240.0f);
    EXPECT_FLOAT_EQ(plain.m_exif.m_pInfo->fYResolution, 240.0f);
    // The setting is changed only after the load that reads it.
    g_app.settings.nDefaultDPI = 300;

    // Exposure 2 on a PNG: the exposure curve of code 20.
    CAImageEffectExposure exposure;
    // A load with exposure 2 must match this effect run with the value 20 on the plain image, in
    // place and hash for hash.
    exposure.m_nExposure = 20;
    ASSERT_EQ(exposure.Run(&plain, nullptr, nullptr, &plain, nullptr, false, true, 1), EFFECT_DONE);
    CAImageRGB16 brighter;
    ASSERT_EQ(Load(brighter, Path("x.png"), nullptr, 2), LOAD_OK);
    EXPECT_EQ(image_test::HashNominalRows(brighter), image_test::HashNominalRows(plain));

    // Automatic exposure on a JPEG keeps the pixels.
    CAImageRGB16 jpeg, automatic;
    ASSERT_EQ(Load(jpeg, Path("x.jpg"), nullptr, 0), LOAD_OK);
    // Exposure -3 on this JPEG must leave the pixels exactly as a load without exposure gives
    // them.
    ASSERT_EQ(Load(automatic, Path("x.jpg"), nullptr, -3), LOAD_OK);
    EXPECT_EQ(image_test::HashNominalRows(automatic), image_test::HashNominalRows(jpeg));
}

TEST_F(LoadImage, AutoGammaBrightensOnlyDarkImages)
{
    struct SCase {
        int32_t nLevel; // 8-bit level of every pixel
        bool bChanges;
    } cases[] = { { 20, true }, { 100, true }, { 111, false }, { 200, false } };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.nLevel);
        CAImageRGB16 image;
        ASSERT_TRUE(image.Allocate(20, 10));
        for (uint32_t y = 0; y < 10; ++y) {
            for (uint32_t x = 0; x < 20; ++x)
                image_test::WritePixel(image, x, y, { tc.nLevel * 257, tc.nLevel * 257, tc.nLevel * 257 });
        }
        const uint64_t nBefore = image_test::HashNominalRows(image);
        EXPECT_EQ(image.AutoGamma(nullptr), EFFECT_DONE);
        EXPECT_EQ(image_test::HashNominalRows(image) != nBefore, tc.bChanges);
        if (tc.bChanges) {
            // Brightening must raise the level; the green channel of one pixel stands for the
            // whole uniform image.
            EXPECT_GT(image_test::ReadPixel(image, 0, 0)[1], tc.nLevel * 257);
        }
        // With nLow = nHigh = 0 the quantiles are the ends: nothing changes.
        const uint64_t nAfterGamma = image_test::HashNominalRows(image);
        // The image has just been through AutoGamma, so this also checks that AutoLevels with zero
        // quantiles leaves the gamma result unchanged.
        EXPECT_EQ(image.AutoLevels(nullptr, 0, 0), EFFECT_DONE);
        EXPECT_EQ(image_test::HashNominalRows(image), nAfterGamma);
    }
}

TEST_F(LoadImage, EveryDecoderWaitsForTheCodecSemaphore)
{
    WriteTestJpeg(Path("w.jpg"));
    WriteTestPng(Path("w.png"));
    WriteTestTiff(Path("w.tif"));
    for (const char* pszName : { "w.jpg", "w.png", "w.tif" }) {
        SCOPED_TRACE(pszName);
        CAImageRGB16 image;
        // The test thread takes the semaphore first, so the asynchronous load must wait for it.
        g_CodecSemaphore.Lock();
        // The lambda captures image and pszName by reference, which is sound because get() returns
        // before the loop moves on.
        auto load = std::async(std::launch::async, [&] { return Load(image, Path(pszName), nullptr); });
        // Another decode holds the semaphore: this one does not finish.
        EXPECT_EQ(load.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        g_CodecSemaphore.Unlock();
        // Once released, the load completes and gives the semaphore back, so the count returns to
        // 1.
        EXPECT_EQ(load.get(), LOAD_OK);
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
}

} // namespace
