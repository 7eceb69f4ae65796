// The JPEG reader against files that declare more than their scans can code
// and files whose picture data are damaged: through CAImage::LoadFile on
// real files, the memory reader and the overlay reader, each refused, the
// first before the declared size is asked for; and sound files of every
// layout the reader takes, which load as libjpeg alone decodes them.
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/CJpegReader.h"
#include "image/formats/OverlayPicture.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/HeapWatch.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/JpegTestFiles.h"
#include "image/tests/RefusingImage.h"
#include "image/tests/TempFolder.h"
#include "image/tests/TiffTestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using heap_watch::CHeapWatch;
using heap_watch::LargestBlockDuring;
using jpeg_test::Bytes;
using jpeg_test::EncodeJpeg;
using jpeg_test::SJpegSpec;
using jpeg_test::Spec;

using image_test::CRefusingImage;

class JpegBounds : public CAppStateFixture {
protected:
    JpegBounds()
        : m_folder("vx_jpeg_bounds")
    {
    }
    int32_t LoadBytes(CAImage& image, const Bytes& bytes, CTaskProgress& task, const char* pszName = "picture.jpg")
    {
        const fs::path path = m_folder.m_path / pszName;
        tiff_test::WriteBytes(path, bytes);
        float wb[4] = {};
        return image.LoadFile(path, &task, false, 0, 0, false, 0, false, wb);
    }
    image_test::CTempFolder m_folder;
};

// The picture as libjpeg alone decodes it (its defaults, R, G, B).
std::vector<uint8_t> DecodeWithLibjpeg(const Bytes& bytes, uint32_t& nWidth, uint32_t& nHeight)
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    nWidth = cinfo.output_width;
    nHeight = cinfo.output_height;
    std::vector<uint8_t> pixels(size_t(nWidth) * nHeight * 3);
    while (cinfo.output_scanline < nHeight) {
        JSAMPROW pRow = &pixels[size_t(cinfo.output_scanline) * nWidth * 3];
        jpeg_read_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

} // namespace

// Small files whose frame header declares 16384 x 16384 (the pixel cap):
// progressive and sequential, subsampled or not, with restart markers, and
// a progressive one whose data end after a few blocks. Their scans code a
// bit for a few thousand blocks at most, far below the millions declared:
// refused as cut short before the reader asks for the pixels or the
// library for its coefficient arrays (1.5 GB for a progressive picture of
// that size), by the loader, the memory reader and the overlay reader.
TEST_F(JpegBounds, SizesBeyondTheScansAreRefusedBeforeAnyAllocation)
{
    auto large = [](SJpegSpec spec) {
        return jpeg_test::WithJpegFrameSize(EncodeJpeg(spec, jpeg_test::GradientSample), 16384, 16384);
    };
    SJpegSpec full = Spec(64, 64, true);
    full.bSubsampled = false;
    SJpegSpec restarts = Spec(64, 64, true);
    restarts.nRestartRows = 1;
    SJpegSpec grey = Spec(64, 64, false);
    grey.bGrey = true;
    struct SCase {
        const char* pszName;
        Bytes bytes;
    };
    const SCase cases[] = {
        { "progressive 4:2:0", large(Spec(64, 64, true)) },
        { "progressive 4:4:4", large(full) },
        { "progressive with restart markers", large(restarts) },
        { "sequential 4:2:0", large(Spec(64, 64, false)) },
        { "sequential grey", large(grey) },
        { "progressive, data ending after a few blocks",
            jpeg_test::WithScanDataEnding(large(Spec(256, 256, true)), 0, 0.2) },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_LT(c.bytes.size(), size_t(8) << 10);
        {
            CRefusingImage image;
            CTaskProgress task;
            size_t nLargest = 0;
            const int32_t nResult = LargestBlockDuring([&] { return LoadBytes(image, c.bytes, task); }, nLargest);
            EXPECT_EQ(nResult, LOAD_FAILED);
            EXPECT_EQ(image.m_nRequests, 0);
            EXPECT_LT(nLargest, size_t(256) << 10);
            EXPECT_EQ(task.GetErrorText(), vxstr::kFileCutShort);
            EXPECT_TRUE(image.IsEmpty());
        }
        {
            CRefusingImage image;
            size_t nLargest = 0;
            const int32_t nResult = LargestBlockDuring(
                [&] { return image.LoadJpegFromMemory(c.bytes.data(), c.bytes.size()); }, nLargest);
            EXPECT_EQ(nResult, LOAD_FAILED);
            EXPECT_EQ(image.m_nRequests, 0);
            EXPECT_LT(nLargest, size_t(256) << 10);
        }
        {
            COverlayBitmap bitmap;
            size_t nLargest = 0;
            const int32_t nResult = LargestBlockDuring(
                [&] { return DecodeOverlayPicture(c.bytes.data(), c.bytes.size(), bitmap, nullptr); }, nLargest);
            EXPECT_EQ(nResult, LOAD_FAILED);
            EXPECT_LT(nLargest, size_t(256) << 10);
        }
    }
}

// Pictures whose scans hold bytes enough for their size but whose data are
// damaged: data that end early (the end marker in place), scan bytes
// overwritten (bad codes, a lost restart marker). libjpeg only warns and
// fills the rest with grey; the readers refuse them, data that end early as
// cut short.
TEST_F(JpegBounds, DamagedPictureDataAreRefused)
{
    SJpegSpec restarts = Spec(256, 256, false);
    restarts.nRestartRows = 2;
    const Bytes sequential = EncodeJpeg(Spec(256, 256, false), jpeg_test::NoiseSample);
    // Noise in blocks: the DC scan codes many bits a block.
    const Bytes progressive = EncodeJpeg(Spec(256, 256, true),
        [](uint32_t x, uint32_t y, uint32_t c) { return jpeg_test::NoiseSample(x / 8, y / 8, c); });
    const Bytes restarted = EncodeJpeg(restarts, jpeg_test::NoiseSample);
    // Bytes from the middle of the first scan's data on overwritten; restart
    // markers (FF D0-D7) are kept where they stand.
    auto overwritten = [](Bytes b) {
        const size_t nScan = jpeg_test::FindJpegSegment(b, 0xDA);
        size_t nFrom = nScan + 2 + ((size_t(b[nScan + 2]) << 8) | b[nScan + 3]) + 600;
        for (size_t i = nFrom; i < nFrom + 64 && i + 2 < b.size(); ++i) {
            if (b[i] != 0xFF && b[i - 1] != 0xFF)
                b[i] = static_cast<uint8_t>(b[i] ^ 0x5A);
        }
        return b;
    };
    // The second restart marker dropped: the intervals after it are out of
    // step.
    auto lostRestart = [](Bytes b) {
        size_t nFound = 0;
        for (size_t i = jpeg_test::FindJpegSegment(b, 0xDA); i + 1 < b.size(); ++i) {
            if (b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7 && ++nFound == 2) {
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(i) + 2);
                break;
            }
        }
        return b;
    };
    struct SCase {
        const char* pszName;
        Bytes bytes;
        const char* pszText;
    };
    const SCase cases[] = {
        { "sequential, data ending half-way", jpeg_test::WithScanDataEnding(sequential, 0, 0.5), vxstr::kFileCutShort },
        { "progressive, DC scan ending half-way", jpeg_test::WithScanDataEnding(progressive, 0, 0.5),
            vxstr::kFileCutShort },
        { "progressive, an AC scan ending half-way", jpeg_test::WithScanDataEnding(progressive, 2, 0.5),
            vxstr::kFileCutShort },
        // A code gone astray may read on to the next marker: either text.
        { "sequential, bytes overwritten", overwritten(sequential), nullptr },
        { "restart markers, one lost", lostRestart(restarted), vxstr::kErrorLoadingFile },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_GT(c.bytes.size(), size_t(1000));
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(LoadBytes(image, c.bytes, task), LOAD_FAILED);
        if (c.pszText != nullptr)
            EXPECT_EQ(task.GetErrorText(), c.pszText);
        else
            EXPECT_TRUE(task.GetErrorText() == vxstr::kFileCutShort || task.GetErrorText() == vxstr::kErrorLoadingFile)
                << task.GetErrorText();
        EXPECT_TRUE(image.IsEmpty());
        CAImageRGB16 fromMemory;
        EXPECT_EQ(fromMemory.LoadJpegFromMemory(c.bytes.data(), c.bytes.size()), LOAD_FAILED);
        COverlayBitmap bitmap;
        EXPECT_EQ(DecodeOverlayPicture(c.bytes.data(), c.bytes.size(), bitmap, nullptr), LOAD_FAILED);
        // Their scans hold bytes enough for their size: what ends the decode
        // is the library's word on the damage.
        std::string strError;
        try {
            CJpegReader reader;
            reader.SetSourceMemory(c.bytes.data(), c.bytes.size());
            reader.ReadHeader();
            reader.SetOutputRGB();
            reader.SetFullScale();
            std::vector<uint8_t> row(size_t(reader.GetOutputWidth()) * 3);
            if (reader.StartDecompress()) {
                while (reader.GetOutputScanline() < reader.GetOutputHeight() && reader.ReadScanline(row.data()) == 1) {
                }
                reader.FinishDecompress();
            }
        } catch (const std::exception& e) {
            strError = e.what();
        }
        EXPECT_EQ(strError.rfind("libjpeg error: Corrupt JPEG data: ", 0), 0u) << strError;
    }
}

// Sound files of every layout the reader takes load whole, pixel for pixel
// as libjpeg alone decodes them: sequential and progressive, subsampled or
// not, grey, with restart markers, arithmetic coded (whose scans may code a
// block in less than a bit), flat pictures that code into the fewest bytes,
// and sizes that end inside a block.
TEST_F(JpegBounds, SoundFilesLoadAsLibjpegDecodesThem)
{
    auto flat = [](uint32_t, uint32_t, uint32_t c) { return static_cast<uint8_t>(60 + 40 * c); };
    struct SCase {
        const char* pszName;
        SJpegSpec spec;
        jpeg_test::JpegSampleFunc sample;
    };
    std::vector<SCase> cases;
    cases.push_back({ "sequential 4:2:0", Spec(301, 203, false), jpeg_test::GradientSample });
    cases.push_back({ "progressive 4:2:0", Spec(301, 203, true), jpeg_test::NoiseSample });
    SCase full { "progressive 4:4:4", Spec(160, 97, true), jpeg_test::GradientSample };
    full.spec.bSubsampled = false;
    cases.push_back(full);
    SCase grey { "progressive grey", Spec(97, 131, true), jpeg_test::NoiseSample };
    grey.spec.bGrey = true;
    cases.push_back(grey);
    SCase restarts { "progressive with restart markers", Spec(256, 130, true), jpeg_test::NoiseSample };
    restarts.spec.nRestartRows = 1;
    cases.push_back(restarts);
    SCase sequentialRestarts { "sequential with restart markers", Spec(256, 130, false), jpeg_test::GradientSample };
    sequentialRestarts.spec.nRestartRows = 3;
    cases.push_back(sequentialRestarts);
    SCase arithmetic { "progressive, arithmetic coded, flat", Spec(512, 512, true), flat };
    arithmetic.spec.bArithmetic = true;
    cases.push_back(arithmetic);
    cases.push_back({ "progressive flat 512 x 512", Spec(512, 512, true), flat });
    SCase flatSequential { "sequential flat 4:4:4 at quality 10", Spec(512, 512, false), flat };
    flatSequential.spec.bSubsampled = false;
    flatSequential.spec.nQuality = 10;
    cases.push_back(flatSequential);
    cases.push_back({ "progressive 1 x 1", Spec(1, 1, true), jpeg_test::GradientSample });
    SCase oneId { "sequential, every component under one id", Spec(640, 480, false), jpeg_test::GradientSample };
    oneId.spec.bOneComponentId = true;
    cases.push_back(oneId);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes bytes = EncodeJpeg(c.spec, c.sample);
        uint32_t nWidth = 0, nHeight = 0;
        const std::vector<uint8_t> expected = DecodeWithLibjpeg(bytes, nWidth, nHeight);
        ASSERT_EQ(nWidth, c.spec.nWidth);
        ASSERT_EQ(nHeight, c.spec.nHeight);
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(LoadBytes(image, bytes, task), LOAD_OK) << task.GetErrorText();
        CAImageRGB16 fromMemory;
        ASSERT_EQ(fromMemory.LoadJpegFromMemory(bytes.data(), bytes.size()), LOAD_OK);
        ASSERT_EQ(image.m_nWidth, nWidth);
        ASSERT_EQ(image.m_nHeight, nHeight);
        size_t nDiffering = 0;
        for (uint32_t y = 0; y < nHeight; ++y) {
            for (uint32_t x = 0; x < nWidth; ++x) {
                const image_test::Px px = image_test::ReadPixel(image, x, y);
                const image_test::Px memoryPx = image_test::ReadPixel(fromMemory, x, y);
                for (uint32_t k = 0; k < 3; ++k) {
                    const int32_t nExpected = expected[(size_t(y) * nWidth + x) * 3 + k];
                    if (px[k] >> 8 != nExpected || memoryPx[k] >> 8 != nExpected)
                        ++nDiffering;
                }
            }
        }
        EXPECT_EQ(nDiffering, 0u);
    }
}
