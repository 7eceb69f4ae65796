// The PNG reader against files that declare more than their bytes can code:
// through CAImage::LoadFile on real files, the memory reader and the overlay
// reader, each refused before the declared size is asked for; and files of
// the largest size their bytes can code, which load.
#include "image/formats/PngReader.h"
#include "image/colour/CColorProfile.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/OverlayPicture.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/HeapWatch.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/PngTestFiles.h"
#include "image/tests/RefusingImage.h"
#include "image/tests/ResidentPeak.h"
#include "image/tests/TempFolder.h"
#include "image/tests/TiffTestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using heap_watch::CHeapWatch;
using heap_watch::LargestBlockDuring;
using png_test::Deflated;
using png_test::LargePictureInZeros;
using png_test::PngOfData;
using png_test::WithChunksBeforeData;

using image_test::CRefusingImage;

class PngReader : public CAppStateFixture {
protected:
    PngReader()
        : m_folder("vx_png_reader")
    {
    }
    int32_t LoadBytes(CAImage& image, const std::vector<uint8_t>& bytes, CTaskProgress& task)
    {
        const fs::path path = m_folder.m_path / "picture.png";
        tiff_test::WriteBytes(path, bytes);
        float wb[4] = {};
        return image.LoadFile(path, &task, false, 0, 0, false, 0, false, wb);
    }
    image_test::CTempFolder m_folder;
};

} // namespace

// Headers that declare far more rows than the file's bytes can code (deflate
// gives at most 1032 bytes a byte): refused before the reader asks for the
// pixels, the interlacing buffer or any large block, by the loader, the
// memory reader and the overlay reader alike. Interlaced 16-bit, palette and
// grey pictures, plain ones, one whose data hold real rows, and files whose
// length is made of bytes that code no picture: zeros after the end, a
// private chunk of zeros, 120,000 empty image data chunks.
TEST_F(PngReader, SizesBeyondTheFileAreRefusedBeforeAnyAllocation)
{
    const std::vector<uint8_t> oneZero = Deflated({ 0 });
    // A megabyte of zero rows: 64 rows of a 16384-wide grey picture.
    const std::vector<uint8_t> zeroRows = Deflated(std::vector<uint8_t>(size_t(1) << 20, 0));
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> bytes;
    };
    const SCase cases[] = {
        { "interlaced 16-bit RGB 16384 x 16384", PngOfData(16384, 16384, 16, PNG_COLOR_TYPE_RGB, true, oneZero) },
        { "interlaced 16-bit RGBA 16384 x 16384", PngOfData(16384, 16384, 16, PNG_COLOR_TYPE_RGBA, true, oneZero) },
        { "interlaced palette 16384 x 16384", PngOfData(16384, 16384, 8, PNG_COLOR_TYPE_PALETTE, true, oneZero) },
        { "interlaced 1-bit palette 16384 x 16384", PngOfData(16384, 16384, 1, PNG_COLOR_TYPE_PALETTE, true, oneZero) },
        { "interlaced 16-bit grey 16384 x 16384", PngOfData(16384, 16384, 16, PNG_COLOR_TYPE_GRAY, true, oneZero) },
        { "interlaced 1-bit grey 16384 x 16384", PngOfData(16384, 16384, 1, PNG_COLOR_TYPE_GRAY, true, oneZero) },
        { "16-bit RGB 16384 x 16384", PngOfData(16384, 16384, 16, PNG_COLOR_TYPE_RGB, false, oneZero) },
        { "8-bit grey 16 x 1000000", PngOfData(16, 1000000, 8, PNG_COLOR_TYPE_GRAY, false, oneZero) },
        { "8-bit grey 16384 x 16384, 64 rows coded", PngOfData(16384, 16384, 8, PNG_COLOR_TYPE_GRAY, false, zeroRows) },
        { "interlaced 16-bit RGB 16384 x 16384, zeros after its end", LargePictureInZeros(false) },
        { "interlaced 16-bit RGB 16384 x 16384, a private chunk of zeros", LargePictureInZeros(true) },
        { "interlaced 8-bit RGBA 16384 x 16384, 120000 empty image data chunks",
            WithChunksBeforeData(
                PngOfData(16384, 16384, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, oneZero), "IDAT", {}, 120000) },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        {
            CRefusingImage image;
            CTaskProgress task;
            size_t nLargest = 0;
            const int32_t nResult = LargestBlockDuring([&] { return LoadBytes(image, c.bytes, task); }, nLargest);
            EXPECT_EQ(nResult, LOAD_FAILED);
            EXPECT_EQ(image.m_nRequests, 0);
            EXPECT_LT(nLargest, size_t(64) << 10);
            EXPECT_EQ(task.GetErrorText(), vxstr::kFileCutShort);
            EXPECT_TRUE(image.IsEmpty());
        }
        {
            CRefusingImage image;
            CTaskProgress task;
            size_t nLargest = 0;
            const int32_t nResult = LargestBlockDuring(
                [&] { return ReadPngFromMemory(image, c.bytes.data(), c.bytes.size(), &task); }, nLargest);
            EXPECT_EQ(nResult, LOAD_FAILED);
            EXPECT_EQ(image.m_nRequests, 0);
            EXPECT_LT(nLargest, size_t(64) << 10);
        }
        {
            COverlayBitmap bitmap;
            size_t nLargest = 0;
            const int32_t nResult = LargestBlockDuring(
                [&] { return ReadPngOverlay(c.bytes.data(), c.bytes.size(), bitmap, nullptr); }, nLargest);
            EXPECT_EQ(nResult, LOAD_FAILED);
            EXPECT_LT(nLargest, size_t(64) << 10);
        }
    }
}

// An interlaced 16-bit RGB picture of 16384 x 16384 whose image data are
// 1.6 MB of empty stored deflate blocks: bytes enough for the bound, and not
// one row. The loader refuses it at the cost of no row: neither the picture
// nor the buffer that gathers the passes is touched before a row arrives.
TEST_F(PngReader, InterlacedDataWithoutRowsCostNoMemory)
{
    const std::vector<uint8_t> bytes = png_test::InterlacedPictureOfEmptyBlocks();
    ASSERT_GT(bytes.size(), size_t(1) << 20);
    // A sanitizer's shadow of each large block (an eighth of it: the
    // picture's and the passes' buffer) is written when the block is given
    // back: that is the sanitizer's, not the load's.
#if defined(__SANITIZE_ADDRESS__)
    const long nShadowKb = long(uint64_t(16384) * 16384 * 6 * 2 / 8 / 1024);
#else
    const long nShadowKb = 0;
#endif
    const auto [nKb, nResult] = resident_peak::ChildPeakKb([&]() -> long {
        CAImageRGB16 image;
        CTaskProgress task;
        return LoadBytes(image, bytes, task) == LOAD_FAILED && image.IsEmpty() ? 1 : 0;
    });
    EXPECT_EQ(nResult, 1);
    ASSERT_GE(nKb, 0);
    EXPECT_LT(nKb, nShadowKb + 64 * 1024);
}

// Flat pictures coded at zlib's best come within a few percent of
// the bound; the bound takes them (rows, filter bytes and the passes of an
// interlaced picture counted as they are), and they load whole.
TEST_F(PngReader, FlatPicturesNearTheBoundLoad)
{
    struct SCase {
        const char* pszName;
        uint32_t nWidth, nHeight;
        int nBitDepth;
        bool bInterlaced;
        int nColorType;
        // Its filtered rows: 2048 of 2048 bytes and a filter byte; seven
        // passes of 128 to 512 rows of 128 to 1024 pixels, 6 bytes each, and
        // a filter byte.
        uint64_t nFiltered;
    };
    const SCase cases[] = {
        { "8-bit grey 2048 x 2048", 2048, 2048, 8, false, PNG_COLOR_TYPE_GRAY, 2048 * 2049 },
        { "interlaced 16-bit RGB 1024 x 1024", 1024, 1024, 16, true, PNG_COLOR_TYPE_RGB,
            128 * 769 * 2 + 128 * 1537 + 256 * 1537 + 256 * 3073 + 512 * 3073 + 512 * 6145 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        SPngHeader header;
        header.nWidth = c.nWidth;
        header.nHeight = c.nHeight;
        header.nBitDepth = static_cast<uint32_t>(c.nBitDepth);
        header.nColorType = static_cast<uint32_t>(c.nColorType);
        header.bInterlaced = c.bInterlaced;
        const uint64_t nFiltered = PngFilteredBytes(header);
        EXPECT_EQ(nFiltered, c.nFiltered);
        const std::vector<uint8_t> bytes = PngOfData(c.nWidth, c.nHeight, c.nBitDepth, c.nColorType, c.bInterlaced,
            Deflated(std::vector<uint8_t>(static_cast<size_t>(nFiltered), 0)));
        // Within 2 % of the bound.
        EXPECT_GT(nFiltered, kMaxInflatedBytesPerByte * bytes.size() / 100 * 98);
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(LoadBytes(image, bytes, task), LOAD_OK) << task.GetErrorText();
        EXPECT_EQ(image.m_nWidth, c.nWidth);
        EXPECT_EQ(image.m_nHeight, c.nHeight);
        EXPECT_EQ(image_test::ReadPixel(image, c.nWidth - 1, c.nHeight - 1), image_test::Px({ 0, 0, 0 }));
    }
}

// A small picture among chunks that code nothing: compressed texts of 7 MB
// of zeros each (every one inflated while the header was read), a text, a
// private chunk of zeros, 120,000 empty image data chunks before its data,
// zeros after its end. It loads whole through the loader, the memory reader
// and the overlay reader, its profile (the one compressed chunk the loader
// uses) taken, and no block of the texts' size is asked for.
TEST_F(PngReader, ChunksThatCodeNothingAreNotInflated)
{
    CColorProfile adobe;
    ASSERT_TRUE(adobe.LoadFromResource(351));
    constexpr uint32_t w = 16, h = 16;
    auto sample = [](uint32_t x, uint32_t y, uint32_t c) { return (x * 13 + y * 29 + c * 71) & 0xFF; };
    const fs::path source = m_folder.m_path / "source.png";
    ASSERT_TRUE(
        png_test::WritePng(source, w, h, PNG_COLOR_TYPE_RGB, 8, false, sample, [&](png_structp pPng, png_infop pInfo) {
            png_set_iCCP(pPng, pInfo, "Adobe RGB", PNG_COMPRESSION_TYPE_BASE, adobe.GetData(), adobe.GetSize());
        }));
    const std::vector<uint8_t> png = tiff_test::ReadBytes(source);
    const std::vector<uint8_t> sevenMb(size_t(7) << 20, 0);
    std::vector<uint8_t> internationalText = { 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 1, 0, 0, 0 };
    const std::vector<uint8_t> coded = Deflated(sevenMb);
    internationalText.insert(internationalText.end(), coded.begin(), coded.end());
    std::vector<uint8_t> padded = png;
    padded.resize(png.size() + (size_t(2) << 20), 0);
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> bytes;
    };
    const SCase cases[] = {
        { "compressed texts", WithChunksBeforeData(png, "zTXt", png_test::CompressedText("Comment", sevenMb), 3) },
        { "compressed international text", WithChunksBeforeData(png, "iTXt", internationalText, 1) },
        { "plain text", WithChunksBeforeData(png, "tEXt", std::vector<uint8_t>(size_t(2) << 20, 'x'), 1) },
        { "private chunk of zeros", WithChunksBeforeData(png, "vxPd", std::vector<uint8_t>(size_t(2) << 20, 0), 1) },
        { "120000 empty image data chunks", WithChunksBeforeData(png, "IDAT", {}, 120000) },
        { "zeros after its end", padded },
    };
    auto check = [&](const CAImage& image) {
        ASSERT_EQ(image.m_nWidth, w);
        ASSERT_EQ(image.m_nHeight, h);
        for (uint32_t y = 0; y < h; y += 5) {
            for (uint32_t x = 0; x < w; x += 3) {
                const image_test::Px px = image_test::ReadPixel(image, x, y);
                ASSERT_EQ(px.size(), 3u);
                for (uint32_t c = 0; c < 3; ++c)
                    EXPECT_EQ(uint32_t(px[c]) >> 8, sample(x, y, c));
            }
        }
        EXPECT_EQ(image.m_profile.GetSize(), adobe.GetSize());
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        {
            CAImageRGB16 image;
            CTaskProgress task;
            size_t nLargest = 0;
            {
                CHeapWatch watch;
                ASSERT_EQ(LoadBytes(image, c.bytes, task), LOAD_OK) << task.GetErrorText();
                nLargest = watch.Largest();
            }
            check(image);
            EXPECT_LT(nLargest, size_t(1) << 20);
        }
        {
            CAImageRGB16 image;
            size_t nLargest = 0;
            {
                CHeapWatch watch;
                ASSERT_EQ(ReadPngFromMemory(image, c.bytes.data(), c.bytes.size(), nullptr), LOAD_OK);
                nLargest = watch.Largest();
            }
            check(image);
            EXPECT_LT(nLargest, size_t(1) << 20);
        }
        {
            COverlayBitmap bitmap;
            size_t nLargest = 0;
            {
                CHeapWatch watch;
                ASSERT_EQ(ReadPngOverlay(c.bytes.data(), c.bytes.size(), bitmap, nullptr), LOAD_OK);
                nLargest = watch.Largest();
            }
            ASSERT_EQ(bitmap.m_nWidth, w);
            const uint8_t* pRow = bitmap.GetRow(5);
            EXPECT_EQ(pRow[3 * 4 + 0], sample(3, 5, 2));
            EXPECT_EQ(pRow[3 * 4 + 2], sample(3, 5, 0));
            EXPECT_EQ(pRow[3 * 4 + 3], 255);
            EXPECT_LT(nLargest, size_t(1) << 20);
        }
    }
}
