// The JPEG reader and writer: pixel order, round trips within the quality's
// error, scaled decoding, markers (EXIF, ICC chunks, comment), library errors
// as exceptions, truncated and hostile data, and what outside tools read
// from a written file.
#include "image/core/CTaskProgress.h"
#include "image/formats/CExifData.h"
#include "image/formats/CJpegReader.h"
#include "image/formats/CJpegWriter.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A file name of its own per test (tests run in parallel processes).
fs::path TempPath(const std::string& strName)
{
    const auto* pInfo = testing::UnitTest::GetInstance()->current_test_info();
    return fs::temp_directory_path()
        / ("vx_jpeg_" + std::to_string(getpid()) + "_" + pInfo->name() + "_" + strName + ".jpg");
}

struct STempFile {
    explicit STempFile(const std::string& strName)
        : path(TempPath(strName))
    {
    }
    ~STempFile()
    {
        std::error_code ec;
        fs::remove(path, ec);
    }
    fs::path path;
};

Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using PixelFn = std::function<void(uint32_t x, uint32_t y, uint8_t rgb[3])>;

// A 16-bit image whose pixel (x, y) is f(x, y) in 8-bit R, G, B, scaled to 16 bits.
std::unique_ptr<CAImageRGB16> MakeImage(uint32_t w, uint32_t h, const PixelFn& f)
{
    auto pImage = std::make_unique<CAImageRGB16>();
    EXPECT_TRUE(pImage->Allocate(w, h));
    std::vector<uint16_t> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t rgb[3];
            f(x, y, rgb);
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = static_cast<uint16_t>(rgb[c] * 257);
        }
        pImage->PutRowRGB16(row.data(), 0, y, w);
    }
    return pImage;
}

void Gradient(uint32_t x, uint32_t y, uint8_t rgb[3])
{
    rgb[0] = static_cast<uint8_t>(20 + 3 * x);
    rgb[1] = static_cast<uint8_t>(30 + 4 * y);
    rgb[2] = static_cast<uint8_t>(200 - x - y);
}

struct SWriteOptions {
    int32_t nQuality = 90;
    const uint8_t* pExif = nullptr;
    uint32_t nExifSize = 0;
    const uint8_t* pProfile = nullptr;
    uint32_t nProfileSize = 0;
    const char* pszComment = "";
    CTaskProgress* pTask = nullptr;
};

// Writes the image's nominal area as the saver does: a one-row line image
// fed through the row reader. Throws what the writer throws.
void WriteJpeg(CAImage& image, const fs::path& path, const SWriteOptions& options = {})
{
    const uint32_t w = image.GetWidth(true), h = image.GetHeight(true);
    CAImageRGB8 line;
    ASSERT_TRUE(line.Allocate(w, 1));
    SImageRowReader rows { &image, &line, options.pTask, 0 };
    image.CopyRowsTo(&line, 0, 0, 1, w);
    CJpegWriter writer;
    writer.SetImage(w, h, options.pExif, options.nExifSize, options.pProfile, options.nProfileSize, options.pszComment);
    writer.SetFloatDct();
    writer.SetQuality(options.nQuality);
    writer.WriteFile(path, rows);
}

Bytes EncodeJpeg(CAImage& image, const SWriteOptions& options = {})
{
    STempFile file("encode");
    WriteJpeg(image, file.path, options);
    return ReadAll(file.path);
}

// Decoded rows of B, G, R bytes.
struct SDecoded {
    int32_t nResult = 0; // 1 decoded, -1 failed
    std::string strError;
    uint32_t nWidth = 0, nHeight = 0;
    Bytes pixels;
    const uint8_t* Px(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * nWidth + x) * 3]; }
};

// The call sequence of the image loader; library errors end it with -1.
SDecoded DecodeWith(CJpegReader& reader, const std::function<void(CJpegReader&)>& setup = {})
{
    SDecoded out;
    try {
        reader.ReadHeader();
        reader.SetOutputRGB();
        reader.DisableQuantize();
        reader.SetFullScale();
        if (setup)
            setup(reader);
        if (!reader.StartDecompress()) {
            out.nResult = -1;
            return out;
        }
        out.nWidth = reader.GetOutputWidth();
        out.nHeight = reader.GetOutputHeight();
        out.pixels.resize(size_t(out.nWidth) * out.nHeight * 3);
        while (reader.GetOutputScanline() < out.nHeight) {
            if (reader.ReadScanline(&out.pixels[size_t(reader.GetOutputScanline()) * out.nWidth * 3]) == 0) {
                out.nResult = -1;
                return out;
            }
        }
        reader.FinishDecompress();
        out.nResult = 1;
    } catch (const std::exception& e) {
        out.nResult = -1;
        out.strError = e.what();
    }
    return out;
}

SDecoded Decode(const Bytes& bytes, const std::function<void(CJpegReader&)>& setup = {})
{
    CJpegReader reader;
    reader.SetSourceMemory(bytes.data(), bytes.size());
    return DecodeWith(reader, setup);
}

// Position of the first marker FF <nMarker> among the segments before the
// scan data; npos when absent.
size_t FindSegment(const Bytes& b, uint8_t nMarker, size_t nFrom = 2)
{
    size_t i = nFrom;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        if (b[i + 1] == nMarker)
            return i;
        if (b[i + 1] == 0xDA)
            break;
        i += 2 + ((b[i + 2] << 8) | b[i + 3]);
    }
    return std::string::npos;
}

// Marker bytes of the segments up to the start of scan.
std::vector<uint8_t> SegmentMarkers(const Bytes& b)
{
    std::vector<uint8_t> markers;
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        markers.push_back(b[i + 1]);
        if (b[i + 1] == 0xDA)
            break;
        i += 2 + ((b[i + 2] << 8) | b[i + 3]);
    }
    return markers;
}

Bytes Segment(uint8_t nMarker, const Bytes& payload)
{
    const size_t n = payload.size() + 2;
    Bytes s = { 0xFF, nMarker, uint8_t(n >> 8), uint8_t(n) };
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

Bytes InsertAfterSoi(Bytes b, const Bytes& segment)
{
    b.insert(b.begin() + 2, segment.begin(), segment.end());
    return b;
}

Bytes SetFrameSize(Bytes b, uint32_t w, uint32_t h)
{
    const size_t nSof = FindSegment(b, 0xC0);
    EXPECT_NE(nSof, std::string::npos);
    b[nSof + 5] = uint8_t(h >> 8);
    b[nSof + 6] = uint8_t(h);
    b[nSof + 7] = uint8_t(w >> 8);
    b[nSof + 8] = uint8_t(w);
    return b;
}

const Bytes& SmallJpeg()
{
    static const Bytes bytes = [] {
        auto pImage = MakeImage(16, 16, Gradient);
        return EncodeJpeg(*pImage);
    }();
    return bytes;
}

bool HaveTool(const char* pszName)
{
    return std::system((std::string("command -v ") + pszName + " >/dev/null 2>&1").c_str()) == 0;
}

// Output of a command (stdout and stderr).
std::string RunCommand(const std::string& strCommand)
{
    std::string out;
    FILE* p = popen((strCommand + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

} // namespace

TEST(JpegCodec, RoundTripWithinQualityError)
{
    // Odd sizes reach partial MCUs and the line image's padding.
    struct SCase {
        int32_t nQuality;
        int32_t nMaxError;
        double fMeanError;
    };
    const SCase cases[] = { { 100, 3, 0.8 }, { 95, 5, 1.2 }, { 90, 7, 1.5 }, { 75, 12, 2.5 }, { 50, 18, 3.5 } };
    auto pImage = MakeImage(67, 45, Gradient);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nQuality);
        SWriteOptions options;
        options.nQuality = c.nQuality;
        const SDecoded d = Decode(EncodeJpeg(*pImage, options));
        ASSERT_EQ(d.nResult, 1) << d.strError;
        ASSERT_EQ(d.nWidth, 67u);
        ASSERT_EQ(d.nHeight, 45u);
        int32_t nMax = 0;
        double fSum = 0;
        for (uint32_t y = 0; y < 45; ++y) {
            for (uint32_t x = 0; x < 67; ++x) {
                uint8_t rgb[3];
                Gradient(x, y, rgb);
                const uint8_t* p = d.Px(x, y); // B, G, R
                for (int ch = 0; ch < 3; ++ch) {
                    const int32_t e = std::abs(int32_t(p[2 - ch]) - rgb[ch]);
                    nMax = std::max(nMax, e);
                    fSum += e;
                }
            }
        }
        EXPECT_LE(nMax, c.nMaxError);
        EXPECT_LE(fSum / (67 * 45 * 3), c.fMeanError);
    }
}

TEST(JpegCodec, PixelsCrossTheLibraryAsBgr)
{
    const uint8_t colours[][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 250, 120, 10 } };
    for (const auto& c : colours) {
        auto pImage = MakeImage(9, 9, [&](uint32_t, uint32_t, uint8_t rgb[3]) { std::memcpy(rgb, c, 3); });
        const SDecoded d = Decode(EncodeJpeg(*pImage));
        ASSERT_EQ(d.nResult, 1);
        const uint8_t* p = d.Px(4, 4);
        EXPECT_NEAR(p[0], c[2], 3);
        EXPECT_NEAR(p[1], c[1], 3);
        EXPECT_NEAR(p[2], c[0], 3);
        // Into a 16-bit image through the B, G, R row writer: R, G, B again.
        CAImageRGB16 back;
        ASSERT_TRUE(back.Allocate(d.nWidth, d.nHeight));
        back.PutRowBGR8(d.Px(0, 4), 0, 0, d.nWidth);
        uint8_t rgb[3];
        back.GetPixelRGB8(rgb, 4, 0);
        EXPECT_NEAR(rgb[0], c[0], 3);
        EXPECT_NEAR(rgb[2], c[2], 3);
    }
}

TEST(JpegCodec, ScaledDecoding)
{
    const uint32_t w = 67, h = 45;
    auto pImage = MakeImage(w, h, Gradient);
    SWriteOptions options;
    options.nQuality = 95;
    const Bytes bytes = EncodeJpeg(*pImage, options);
    for (uint32_t nDenom : { 1u, 2u, 4u, 8u }) {
        SCOPED_TRACE(nDenom);
        const uint32_t ow = (w + nDenom - 1) / nDenom, oh = (h + nDenom - 1) / nDenom;
        const SDecoded d = Decode(bytes, [&](CJpegReader& r) { r.SetScaleForSize(ow, oh); });
        ASSERT_EQ(d.nResult, 1) << d.strError;
        ASSERT_EQ(d.nWidth, ow);
        ASSERT_EQ(d.nHeight, oh);
        // Each output pixel is close to the mean of its source block.
        int32_t nMax = 0;
        for (uint32_t y = 0; y + 1 < oh; ++y) {
            for (uint32_t x = 0; x + 1 < ow; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    int32_t nSum = 0;
                    for (uint32_t j = 0; j < nDenom; ++j) {
                        for (uint32_t i = 0; i < nDenom; ++i) {
                            uint8_t rgb[3];
                            Gradient(x * nDenom + i, y * nDenom + j, rgb);
                            nSum += rgb[ch];
                        }
                    }
                    const int32_t nMean = nSum / int32_t(nDenom * nDenom);
                    nMax = std::max(nMax, std::abs(int32_t(d.Px(x, y)[2 - ch]) - nMean));
                }
            }
        }
        EXPECT_LE(nMax, 6);
    }

    // The fast path decodes too (thumbnails).
    const SDecoded fast = Decode(bytes, [](CJpegReader& r) {
        r.SetScaleForSize(16, 12);
        r.SetFastDecoding();
    });
    ASSERT_EQ(fast.nResult, 1);
    EXPECT_EQ(fast.nWidth, 17u);
}

TEST(JpegCodec, ScaleForSizePicksTheSmallestLargeEnoughOutput)
{
    const Bytes bytes = SetFrameSize(SmallJpeg(), 4000, 3000);
    struct SCase {
        uint32_t w, h, ow, oh;
    };
    const SCase cases[] = { { 160, 120, 500, 375 }, { 600, 400, 1000, 750 }, { 500, 375, 500, 375 },
        { 501, 10, 1000, 750 }, { 2000, 1500, 2000, 1500 }, { 2001, 1, 4000, 3000 }, { 9000, 9000, 4000, 3000 } };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        CJpegReader reader;
        reader.SetSourceMemory(bytes.data(), bytes.size());
        ASSERT_NO_THROW(reader.ReadHeader());
        reader.SetScaleForSize(c.w, c.h);
        EXPECT_EQ(reader.GetOutputWidth(), c.ow);
        EXPECT_EQ(reader.GetOutputHeight(), c.oh);
    }
}

TEST(JpegCodec, LibraryErrorsBecomeExceptionsWithAllMessages)
{
    // Not a JPEG at all.
    const Bytes garbage = { 'P', 'K', 3, 4, 0, 0, 0, 0 };
    SDecoded d = Decode(garbage);
    EXPECT_EQ(d.nResult, -1);
    EXPECT_EQ(d.strError, "libjpeg error: Not a JPEG file: starts with 0x50 0x4b\n");

    // A warning (stray bytes between segments), then an error (a frame with
    // 7-bit samples): both messages, in order.
    Bytes bytes = SmallJpeg();
    const size_t nDqt = FindSegment(bytes, 0xDB);
    ASSERT_NE(nDqt, std::string::npos);
    const size_t nSof = FindSegment(bytes, 0xC0);
    bytes[nSof + 4] = 7;
    bytes.insert(bytes.begin() + nDqt, { 0x11, 0x22, 0x33 });
    d = Decode(bytes);
    EXPECT_EQ(d.nResult, -1);
    EXPECT_EQ(d.strError,
        "libjpeg error: Corrupt JPEG data: 3 extraneous bytes before marker 0xdb\n"
        "Unsupported JPEG data precision 7\n");

    // A stream of tables only holds no image.
    const Bytes tables = { 0xFF, 0xD8, 0xFF, 0xD9 };
    d = Decode(tables);
    EXPECT_EQ(d.nResult, -1);
    EXPECT_EQ(d.strError.rfind("libjpeg error: ", 0), 0u);
    EXPECT_EQ(d.strError.back(), '\n');
}

TEST(JpegCodec, TruncatedOrCorruptDataFails)
{
    auto pImage = MakeImage(67, 45, Gradient);
    const Bytes whole = EncodeJpeg(*pImage);
    const size_t nSos = FindSegment(whole, 0xDA);
    ASSERT_NE(nSos, std::string::npos);
    // Cut inside the header, inside a segment, just after the scan header,
    // in the middle of the scan data and just before the end marker's data.
    for (size_t nLength :
        { size_t(0), size_t(1), size_t(2), size_t(11), nSos + 5, nSos + 20, whole.size() / 2, whole.size() - 40 }) {
        SCOPED_TRACE(nLength);
        const Bytes cut(whole.begin(), whole.begin() + nLength);
        const SDecoded d = Decode(cut);
        EXPECT_EQ(d.nResult, -1);
    }

    // Scan data overwritten with noise decodes (the library fills what it
    // cannot read) or fails; it never reads or writes out of bounds.
    Bytes noisy = whole;
    uint32_t nSeed = 12345;
    for (size_t i = nSos + 20; i + 2 < noisy.size(); ++i) {
        nSeed = nSeed * 1103515245u + 12345u;
        noisy[i] = static_cast<uint8_t>(nSeed >> 16);
    }
    const SDecoded d = Decode(noisy);
    EXPECT_TRUE(d.nResult == 1 || d.nResult == -1);
}

TEST(JpegCodec, FileSourceReadsLikeTheMemorySource)
{
    // Larger than one read block, so the file is read in several requests.
    auto pImage = MakeImage(400, 300, [](uint32_t x, uint32_t y, uint8_t rgb[3]) {
        rgb[0] = uint8_t(x * 7 + y);
        rgb[1] = uint8_t(y * 5);
        rgb[2] = uint8_t((x ^ y) * 3);
    });
    SWriteOptions options;
    options.nQuality = 100;
    STempFile file("source");
    WriteJpeg(*pImage, file.path, options);
    const Bytes bytes = ReadAll(file.path);
    ASSERT_GT(bytes.size(), CJpegReader::kFileBlockSize);

    const SDecoded fromMemory = Decode(bytes);
    ASSERT_EQ(fromMemory.nResult, 1);
    FILE* pFile = std::fopen(file.path.c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    SDecoded fromFile;
    {
        CJpegReader reader;
        reader.SetSourceFile(pFile);
        fromFile = DecodeWith(reader);
    }
    std::fclose(pFile);
    ASSERT_EQ(fromFile.nResult, 1) << fromFile.strError;
    EXPECT_EQ(fromFile.pixels, fromMemory.pixels);

    // A file without its end marker decodes to the same pixels; one that
    // ends inside the image data fails, with the library's words for it.
    // (A memory block is complete by contract: there the missing marker fails.)
    for (size_t nCut : { size_t(2), size_t(40), bytes.size() / 2 }) {
        SCOPED_TRACE(nCut);
        fs::resize_file(file.path, bytes.size() - nCut);
        pFile = std::fopen(file.path.c_str(), "rb");
        ASSERT_NE(pFile, nullptr);
        SDecoded cut;
        {
            CJpegReader reader;
            reader.SetSourceFile(pFile);
            cut = DecodeWith(reader);
        }
        std::fclose(pFile);
        if (nCut == 2) {
            ASSERT_EQ(cut.nResult, 1) << cut.strError;
            EXPECT_EQ(cut.pixels, fromMemory.pixels);
            EXPECT_EQ(Decode(Bytes(bytes.begin(), bytes.end() - 2)).nResult, -1);
        } else {
            EXPECT_EQ(cut.nResult, -1);
            EXPECT_EQ(cut.strError, "libjpeg error: Premature end of JPEG file\n");
        }
    }
}

TEST(JpegCodec, HugeHeaderSizesAreRefused)
{
    // 60000 x 60000 pixels claimed by a tiny file: refused at the header,
    // before any pixel memory is asked for.
    const Bytes bytes = SetFrameSize(SmallJpeg(), 60000, 60000);
    CJpegReader reader;
    reader.SetSourceMemory(bytes.data(), bytes.size());
    try {
        reader.ReadHeader();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "libjpeg error: Image too large: 60000 x 60000 pixels\n");
    }
    // At the cap the header is accepted; one pixel row more is not.
    const Bytes atCap = SetFrameSize(SmallJpeg(), 16384, 16384);
    CJpegReader accepting;
    accepting.SetSourceMemory(atCap.data(), atCap.size());
    EXPECT_NO_THROW(accepting.ReadHeader());
    EXPECT_EQ(accepting.GetOutputWidth(), 16384u);
    const Bytes aboveCap = SetFrameSize(SmallJpeg(), 16384, 16385);
    EXPECT_EQ(Decode(aboveCap).nResult, -1);
}

TEST(JpegCodec, MarkerOrderAndComment)
{
    auto pImage = MakeImage(8, 8, Gradient);
    CExifData exif;
    ASSERT_TRUE(exif.WriteExifBlock());
    const Bytes profile(3000, 0x5A);
    SWriteOptions options;
    options.pExif = exif.m_pBlock.get();
    options.nExifSize = static_cast<uint32_t>(exif.m_nBlockSize);
    options.pProfile = profile.data();
    options.nProfileSize = static_cast<uint32_t>(profile.size());
    const Bytes bytes = EncodeJpeg(*pImage, options);
    const std::vector<uint8_t> markers = SegmentMarkers(bytes);
    ASSERT_GE(markers.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(markers.begin(), markers.begin() + 5),
        (std::vector<uint8_t> { 0xE0, 0xE1, 0xE2, 0xFE, 0xDB }));
    // The empty comment: a marker with no payload.
    const size_t nCom = FindSegment(bytes, 0xFE);
    ASSERT_NE(nCom, std::string::npos);
    EXPECT_EQ(Bytes(bytes.begin() + nCom, bytes.begin() + nCom + 4), (Bytes { 0xFF, 0xFE, 0x00, 0x02 }));

    // No blocks and no comment: only the library's own segments.
    SWriteOptions bare;
    bare.pszComment = nullptr;
    const std::vector<uint8_t> bareMarkers = SegmentMarkers(EncodeJpeg(*pImage, bare));
    EXPECT_EQ(std::count(bareMarkers.begin(), bareMarkers.end(), 0xE1), 0);
    EXPECT_EQ(std::count(bareMarkers.begin(), bareMarkers.end(), 0xE2), 0);
    EXPECT_EQ(std::count(bareMarkers.begin(), bareMarkers.end(), 0xFE), 0);

    SWriteOptions text;
    text.pszComment = "made here";
    const Bytes withText = EncodeJpeg(*pImage, text);
    const size_t nText = FindSegment(withText, 0xFE);
    ASSERT_NE(nText, std::string::npos);
    EXPECT_EQ(std::string(withText.begin() + nText + 4, withText.begin() + nText + 13), "made here");
    EXPECT_EQ(withText[nText + 3], 11);
}

TEST(JpegCodec, IccProfileInChunks)
{
    auto pImage = MakeImage(8, 8, Gradient);
    struct SCase {
        uint32_t nSize, nMarkers;
    };
    const SCase cases[] = { { 1000, 1 }, { 65519, 1 }, { 65520, 2 }, { 2 * 65519 + 100, 3 } };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nSize);
        Bytes profile(c.nSize);
        for (uint32_t i = 0; i < c.nSize; ++i)
            profile[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
        SWriteOptions options;
        options.pProfile = profile.data();
        options.nProfileSize = c.nSize;
        const Bytes bytes = EncodeJpeg(*pImage, options);

        std::vector<size_t> chunks;
        for (size_t at = FindSegment(bytes, 0xE2); at != std::string::npos;
             at = FindSegment(bytes, 0xE2, at + 2 + ((bytes[at + 2] << 8) | bytes[at + 3])))
            chunks.push_back(at);
        ASSERT_EQ(chunks.size(), c.nMarkers);
        for (uint32_t i = 0; i < c.nMarkers; ++i) {
            const uint8_t* p = &bytes[chunks[i] + 4];
            EXPECT_EQ(std::memcmp(p, "ICC_PROFILE\0", 12), 0);
            EXPECT_EQ(p[12], i + 1);
            EXPECT_EQ(p[13], c.nMarkers);
        }

        CJpegReader reader;
        reader.SetSourceMemory(bytes.data(), bytes.size());
        ASSERT_TRUE(reader.ReadHeader());
        ASSERT_EQ(reader.m_nIccProfileSize, c.nSize);
        EXPECT_EQ(std::memcmp(reader.m_pIccProfile.get(), profile.data(), c.nSize), 0);

        if (c.nMarkers == 3) {
            // Without the middle chunk there is no profile; the image still decodes.
            const size_t nLength = 2 + ((bytes[chunks[1] + 2] << 8) | bytes[chunks[1] + 3]);
            Bytes gap = bytes;
            gap.erase(gap.begin() + chunks[1], gap.begin() + chunks[1] + nLength);
            CJpegReader partial;
            partial.SetSourceMemory(gap.data(), gap.size());
            EXPECT_FALSE(partial.ReadHeader());
            EXPECT_EQ(partial.m_pIccProfile, nullptr);
            EXPECT_EQ(partial.m_nIccProfileSize, 0u);
            EXPECT_EQ(Decode(gap).nResult, 1);

            // Two chunks claiming the same place: no profile either.
            Bytes twice = bytes;
            twice[chunks[1] + 4 + 12] = 1;
            CJpegReader doubled;
            doubled.SetSourceMemory(twice.data(), twice.size());
            EXPECT_FALSE(doubled.ReadHeader());
        }
    }
}

TEST(JpegCodec, App1Markers)
{
    const Bytes& base = SmallJpeg();
    auto exifOf = [](const Bytes& bytes) {
        CJpegReader reader;
        reader.SetSourceMemory(bytes.data(), bytes.size());
        EXPECT_NO_THROW(reader.ReadHeader());
        return reader.m_pExifBlock == nullptr
            ? Bytes()
            : Bytes(reader.m_pExifBlock, reader.m_pExifBlock + reader.m_nExifBlockSize);
    };

    // None in the file.
    EXPECT_TRUE(exifOf(base).empty());

    // XMP is skipped.
    const std::string strXmp = "http://ns.adobe.com/xap/1.0/";
    Bytes xmp(strXmp.begin(), strXmp.end());
    xmp.push_back(0);
    xmp.resize(200, ' ');
    EXPECT_TRUE(exifOf(InsertAfterSoi(base, Segment(0xE1, xmp))).empty());

    // Two EXIF blocks: the last one is kept, with its whole payload.
    const Bytes first = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 1 };
    const Bytes second = { 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 2, 3 };
    const Bytes both = InsertAfterSoi(InsertAfterSoi(base, Segment(0xE1, second)), Segment(0xE1, first));
    EXPECT_EQ(exifOf(both), second);
    EXPECT_EQ(Decode(both).nResult, 1);

    // Markers shorter than "Exif" itself are skipped without reading past
    // them; the image behind them still decodes.
    for (size_t nPayload = 0; nPayload <= 4; ++nPayload) {
        SCOPED_TRACE(nPayload);
        const Bytes shortApp1 = InsertAfterSoi(base, Segment(0xE1, Bytes(first.begin(), first.begin() + nPayload)));
        const Bytes kept = exifOf(shortApp1);
        if (nPayload == 4) {
            EXPECT_EQ(kept, (Bytes { 'E', 'x', 'i', 'f' }));
        } else {
            EXPECT_TRUE(kept.empty());
        }
        EXPECT_EQ(Decode(shortApp1).nResult, 1);
    }
    // A length below 2 is a corrupt marker.
    Bytes bogus = base;
    bogus.insert(bogus.begin() + 2, { 0xFF, 0xE1, 0x00, 0x01 });
    const SDecoded d = Decode(bogus);
    EXPECT_EQ(d.nResult, -1);
    EXPECT_EQ(d.strError, "libjpeg error: Bogus marker length\n");
    // An EXIF marker cut short by the end of the data.
    Bytes cut = InsertAfterSoi(base, Segment(0xE1, Bytes(100, 'E')));
    cut[6] = 'E';
    cut.resize(20);
    EXPECT_EQ(Decode(cut).nResult, -1);
}

TEST(JpegCodec, WriterFailuresAreExceptions)
{
    auto pImage = MakeImage(40, 30, Gradient);
    const fs::path missing = fs::temp_directory_path() / "vx_no_such_folder_here" / "out.jpg";
    try {
        WriteJpeg(*pImage, missing);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("libjpeg error: Cannot create ", 0), 0u) << e.what();
    }

    // A stop before the first row: rows are missing, finishing fails, the
    // partial file stays and is closed.
    CEvent stop(true, true);
    CTaskProgress task;
    task.m_pStopEvent = &stop;
    STempFile file("stopped");
    SWriteOptions options;
    options.pTask = &task;
    try {
        WriteJpeg(*pImage, file.path, options);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("libjpeg error: ", 0), 0u);
    }
    EXPECT_TRUE(fs::exists(file.path));
    EXPECT_EQ(Decode(ReadAll(file.path)).nResult, -1);

    // Without a stop the rows are fed with progress.
    stop.ResetEvent();
    task.SetRange(10, 60);
    WriteJpeg(*pImage, file.path, options);
    EXPECT_EQ(task.m_nPercent.load(), int32_t(10 + (29 * 100 / 30) * 50 / 100));
    EXPECT_EQ(Decode(ReadAll(file.path)).nResult, 1);

    // A nominal size smaller than the canvas writes the nominal area.
    ASSERT_TRUE(pImage->SetNominalSize(33, 21));
    const SDecoded nominal = Decode(EncodeJpeg(*pImage));
    EXPECT_EQ(nominal.nWidth, 33u);
    EXPECT_EQ(nominal.nHeight, 21u);
}

TEST(JpegCodec, OutsideToolsReadTheWrittenFile)
{
    if (!HaveTool("exiftool") || !HaveTool("djpeg"))
        GTEST_SKIP() << "exiftool or djpeg not installed";
    auto pImage = MakeImage(64, 48, Gradient);
    CExifData exif;
    SExifInfo& info = *exif.m_pInfo;
    std::strcpy(info.szMake, "Quorvex");
    std::strcpy(info.szModel, "QX-9");
    std::strcpy(info.szArtist, "A. Photographer");
    std::strcpy(info.szDateTimeOriginal, "2024:05:17 18:42:07");
    info.fExposureTime = 1.0f / 250;
    info.fFNumber = 5.6f;
    info.fFocalLength = 35.0f;
    info.nISO = 200;
    const uint8_t version[4] = { 2, 3, 0, 0 };
    std::memcpy(exif.m_gpsVersion, version, 4);
    exif.m_gpsLatitudeRef[0] = 'S';
    exif.m_gpsLongitudeRef[0] = 'E';
    const uint32_t lat[6] = { 33, 1, 52, 1, 1200, 100 };
    const uint32_t lon[6] = { 151, 1, 12, 1, 3000, 100 };
    std::memcpy(exif.m_gpsLatitude, lat, sizeof lat);
    std::memcpy(exif.m_gpsLongitude, lon, sizeof lon);
    exif.m_gpsAltitude[0] = 580;
    exif.m_gpsAltitude[1] = 10;
    ASSERT_TRUE(exif.WriteExifBlock());
    info.fXResolution = 300.0f;
    ASSERT_TRUE(exif.PatchResolution());

    STempFile file("tools");
    SWriteOptions options;
    options.pExif = exif.m_pBlock.get();
    options.nExifSize = static_cast<uint32_t>(exif.m_nBlockSize);
    WriteJpeg(*pImage, file.path, options);

    const std::string strTags
        = RunCommand("exiftool -n -S -Software -Make -Model -Artist -DateTimeOriginal -ExposureTime "
                     "-FNumber -FocalLength -ISO -XResolution -YResolution -ResolutionUnit "
                     "-GPSVersionID -GPSLatitude -GPSLongitude -GPSAltitude -Warning "
            + file.path.string());
    for (const char* pszLine :
        { "Software: Velantrix RAZ Uzuzoru 2\n", "Make: Quorvex\n", "Model: QX-9\n", "Artist: A. Photographer\n",
            "DateTimeOriginal: 2024:05:17 18:42:07\n", "ExposureTime: 0.004\n", "FNumber: 5.6\n", "FocalLength: 35\n",
            "ISO: 200\n", "XResolution: 300\n", "YResolution: 300\n", "ResolutionUnit: 2\n", "GPSVersionID: 2 3 0 0\n",
            "GPSLatitude: -33.87\n", "GPSLongitude: 151.208333333333\n", "GPSAltitude: 58\n" })
        EXPECT_NE(strTags.find(pszLine), std::string::npos) << pszLine << "in:\n" << strTags;
    EXPECT_EQ(strTags.find("Warning"), std::string::npos) << strTags;

    // djpeg decodes it without a word.
    EXPECT_EQ(RunCommand("djpeg -outfile /dev/null " + file.path.string()), "");
}
