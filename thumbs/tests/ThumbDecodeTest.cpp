// File thumbnail decoding on small generated files: the EXIF thumbnail
// first, JPEG at a reduced scale, TIFF layouts, camera raw (DNG), the generic
// picture reader for other files, broken files, stops and colour conversion.

#include "thumbs/ThumbDecode.h"
#include "samples/ExifThumbnailJpeg.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/ThumbTexts.h"
#include "thumbs/tests/ThumbTestSupport.h"

#include "image/colour/CColorProfile.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/BmpGifTestFiles.h"
#include "image/tests/DngTestFiles.h"
#include "image/tests/FifoTestSupport.h"
#include "image/tests/HeapWatch.h"
#include "image/tests/JpegTestFiles.h"
#include "image/tests/OrientedTestFiles.h"
#include "image/tests/PictureKindFiles.h"
#include "image/tests/PngTestFiles.h"
#include "image/tests/ResidentPeak.h"
#include "image/tests/TiffTestFiles.h"
#include "platform/CodecSemaphore.h"
#include "platform/Event.h"

#include <QBuffer>
#include <QColorSpace>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using thumbs_test::CTempFolder;
using thumbs_test::CTestGuiApp;
using thumbs_test::PatternImage;

namespace {

std::string EncodeImage(const QImage& image, const char* pszFormat, int nQuality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, pszFormat, nQuality);
    return bytes.toStdString();
}

QImage Solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

struct STiff {
    uint32_t w = 40;
    uint32_t h = 30;
    uint16_t samples = 3;
    uint16_t bits = 8;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t format = SAMPLEFORMAT_UINT;
};

// A new file with the layout's size, sample and photometric tags; null when
// it cannot be made.
TIFF* CreateTiff(const std::string& path, const STiff& t)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        return nullptr;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, t.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, t.format);
    return tif;
}

// Writes every scanline of every plane, asking fnPut(sample, x, y, channel)
// to fill each sample in the layout's type, and closes the file.
template <typename PutFn> bool WriteScanlines(TIFF* tif, const STiff& t, PutFn fnPut)
{
    const bool bPlanar = t.planar == PLANARCONFIG_SEPARATE;
    const uint16_t nPlanes = bPlanar ? t.samples : 1;
    const uint16_t nPerPixel = bPlanar ? 1 : t.samples;
    const size_t nBytes = t.bits / 8u;
    std::vector<uint8_t> row(size_t { t.w } * nPerPixel * nBytes);
    bool bOk = true;
    for (uint16_t plane = 0; plane < nPlanes && bOk; ++plane) {
        for (uint32_t y = 0; y < t.h && bOk; ++y) {
            for (uint32_t x = 0; x < t.w; ++x) {
                for (uint16_t s = 0; s < nPerPixel; ++s) {
                    fnPut(&row[(size_t { x } * nPerPixel + s) * nBytes], x, y, bPlanar ? plane : s);
                }
            }
            bOk = TIFFWriteScanline(tif, row.data(), y, plane) == 1;
        }
    }
    TIFFClose(tif);
    return bOk;
}

// Every pixel holds the sample values given per channel (as the layout's type).
bool WriteTiff(const std::string& path, const STiff& t, const double values[3], bool bTags = false, bool bTiled = false)
{
    TIFF* tif = CreateTiff(path, t);
    if (tif == nullptr) {
        return false;
    }
    if (!bTiled) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    }
    if (t.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> red(size_t { 1 } << t.bits, 0);
        std::vector<uint16_t> green(red.size(), 0);
        std::vector<uint16_t> blue(red.size(), 0);
        red[0] = 9 * 257;
        green[0] = 99 * 257;
        blue[0] = 199 * 257;
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (bTags) {
        TIFFSetField(tif, TIFFTAG_MAKE, "Tiffmaker");
        TIFFSetField(tif, TIFFTAG_MODEL, "Scanner 2");
        TIFFSetField(tif, TIFFTAG_ARTIST, "Someone");
    }
    if (bTiled) {
        // One 16 x 16 tile after another, 8-bit contiguous samples.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(size_t { 16 } * 16 * t.samples);
        for (size_t i = 0; i < tile.size(); ++i) {
            tile[i] = static_cast<uint8_t>(values[i % t.samples]);
        }
        bool bOk = true;
        for (uint32_t y = 0; y < t.h && bOk; y += 16) {
            for (uint32_t x = 0; x < t.w && bOk; x += 16) {
                bOk = TIFFWriteTile(tif, tile.data(), x, y, 0, 0) >= 0;
            }
        }
        TIFFClose(tif);
        return bOk;
    }
    return WriteScanlines(tif, t, [&](uint8_t* pSample, uint32_t, uint32_t, uint16_t nChannel) {
        const double v = values[std::min<int>(nChannel, 2)];
        if (t.bits == 8) {
            *pSample = static_cast<uint8_t>(v);
        } else if (t.bits == 16) {
            const uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(pSample, &u, 2);
        } else {
            const float f = static_cast<float>(v);
            std::memcpy(pSample, &f, 4);
        }
    });
}

// A picture with fine detail over broad waves: a one-pixel checkerboard and
// a one-pixel line every seven columns, which only a true average of each
// area shows as the mean level, on waves a few thumbnail pixels long; 16-bit
// values per channel.
class CDetail {
public:
    CDetail(uint32_t nWidth, uint32_t nHeight)
    {
        for (uint32_t c = 0; c < 3; ++c) {
            for (uint32_t x = 0; x < nWidth; ++x) {
                m_columns[c].push_back(28000 + static_cast<int32_t>(9000.0 * std::sin(x * 15.0 / nWidth + c)));
            }
            for (uint32_t y = 0; y < nHeight; ++y) {
                m_rows[c].push_back(static_cast<int32_t>(7000.0 * std::cos(y * 11.0 / nHeight - c)));
            }
        }
    }
    // Between 4000 and 64000.
    uint16_t Value(uint32_t x, uint32_t y, uint32_t c) const
    {
        const int32_t nChecker = ((x + y) & 1) != 0 ? 8000 : -8000;
        const int32_t nLine = x % 7 == c ? 12000 : 0;
        return static_cast<uint16_t>(m_columns[c][x] + m_rows[c][y] + nChecker + nLine);
    }

private:
    std::vector<int32_t> m_columns[3];
    std::vector<int32_t> m_rows[3];
};

// The detail picture in the given layout (16-bit values: their high byte as
// 8-bit samples, value / 65535 as floats), in strips of nRowsPerStrip rows.
bool WriteDetailTiff(
    const std::string& path, const STiff& t, uint16_t nCompression = COMPRESSION_NONE, uint32_t nRowsPerStrip = 8)
{
    TIFF* tif = CreateTiff(path, t);
    if (tif == nullptr) {
        return false;
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, nCompression);
    if (nCompression == COMPRESSION_LZW && t.bits != 32) {
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, nRowsPerStrip);
    const CDetail detail(t.w, t.h);
    return WriteScanlines(tif, t, [&](uint8_t* pSample, uint32_t x, uint32_t y, uint16_t nChannel) {
        const uint16_t v = detail.Value(x, y, nChannel);
        if (t.bits == 8) {
            *pSample = static_cast<uint8_t>(v >> 8);
        } else if (t.bits == 16) {
            std::memcpy(pSample, &v, 2);
        } else {
            const float f = static_cast<float>(v) / 65535.0f;
            std::memcpy(pSample, &f, 4);
        }
    });
}

// The detail picture at full size as the thumbnail bitmap shows it: 8-bit
// samples, the high byte of 16-bit ones, trunc(x * 255) of floats, grey in
// all three bytes, B, G, R.
QImage DetailBitmap(const STiff& t)
{
    QImage image(static_cast<int>(t.w), static_cast<int>(t.h), kThumbFormat);
    const CDetail detail(t.w, t.h);
    for (uint32_t y = 0; y < t.h; ++y) {
        uint8_t* p = image.scanLine(static_cast<int>(y));
        for (uint32_t x = 0; x < t.w; ++x) {
            for (uint32_t b = 0; b < 3; ++b) {
                const uint16_t v = detail.Value(x, y, t.samples == 1 ? 0 : 2 - b);
                p[3 * x + b] = t.bits == 32 ? static_cast<uint8_t>(static_cast<float>(v) / 65535.0f * 255.0f)
                                            : static_cast<uint8_t>(v >> 8);
            }
        }
    }
    return image;
}

struct SLoad {
    int32_t nResult;
    int32_t nStage;
    int32_t nFormat;
    bool bFailed;
};

SLoad Load(CThumbItemFile& item, uint64_t box = PackSize(80, 80), int32_t nSlot = THUMB_SLOT_LIST,
    CEvent* pStop = nullptr, const CColorProfile* pDisplay = nullptr)
{
    const int32_t n = item.LoadThumbnail(box, nSlot, pStop, false, pDisplay);
    return { n, item.GetStage(), item.GetFormat(), item.IsFailed() };
}

QColor Centre(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool Near(QColor a, QColor b, int nTolerance)
{
    return std::abs(a.red() - b.red()) <= nTolerance && std::abs(a.green() - b.green()) <= nTolerance
        && std::abs(a.blue() - b.blue()) <= nTolerance;
}

// The build the library serves (editor or browser) for a scope.
class CBuildScope {
public:
    explicit CBuildScope(bool bBrowser) { SetThumbBrowserBuild(bBrowser); }
    CBuildScope(const CBuildScope&) = delete;
    CBuildScope& operator=(const CBuildScope&) = delete;
    ~CBuildScope() { SetThumbBrowserBuild(false); }
};

// Polls fnDone every millisecond for up to nLimitMs; its last answer.
bool WaitUntil(const std::function<bool()>& fnDone, int nLimitMs = 60000)
{
    for (int i = 0; i < nLimitMs && !fnDone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fnDone();
}

// Pixels of a bitmap (B, G, R) that are not the upright test picture's
// within nTolerance levels; the bitmap must have its size.
uint32_t CountMisplaced(const QImage& image, int nTolerance)
{
    uint32_t nWrong = 0;
    for (uint32_t y = 0; y < orient_test::kHeight; ++y) {
        const uint8_t* p = image.constScanLine(static_cast<int>(y));
        for (uint32_t x = 0; x < orient_test::kWidth; ++x, p += 3) {
            const orient_test::SRgb c = orient_test::UprightPixel(x, y);
            nWrong += std::abs(p[2] - c.r) > nTolerance || std::abs(p[1] - c.g) > nTolerance
                || std::abs(p[0] - c.b) > nTolerance;
        }
    }
    return nWrong;
}

} // namespace

TEST(ThumbDecode, ExifThumbnailFirstThenTheFile)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-exif");
    const std::string main = EncodeImage(Solid(640, 480, QColor(0, 0, 255)), "JPG");
    const std::string thumb = EncodeImage(Solid(160, 90, QColor(255, 0, 0)), "JPG");
    const std::string strPath = folder.Write("shot.JPG", JpegWithExifThumbnail(main, thumb));

    CThumbItemFile item;
    item.SetFile(strPath, "", nullptr);
    const SLoad first = Load(item);
    EXPECT_EQ(first.nResult, 1);
    EXPECT_EQ(first.nStage, THUMB_STAGE_EXIF);
    EXPECT_EQ(first.nFormat, THUMB_FORMAT_PICTURE);
    ASSERT_TRUE(item.m_pListBitmap);
    // The thumbnail's picture, in the aspect of the whole image (4:3, not 16:9).
    EXPECT_EQ(item.m_pListBitmap->size(), QSize(80, 60));
    EXPECT_TRUE(Near(Centre(*item.m_pListBitmap), QColor(255, 0, 0), 8));
    EXPECT_EQ(item.GetRecordedWidth(), 640);

    const SLoad second = Load(item);
    EXPECT_EQ(second.nResult, 1);
    EXPECT_EQ(second.nStage, THUMB_STAGE_DECODED);
    EXPECT_EQ(second.nFormat, THUMB_FORMAT_JPEG);
    EXPECT_FALSE(second.bFailed);
    EXPECT_EQ(item.m_pListBitmap->size(), QSize(80, 60));
    EXPECT_TRUE(Near(Centre(*item.m_pListBitmap), QColor(0, 0, 255), 8));

    // The full-screen preview never shows the EXIF thumbnail.
    CThumbItemFile full;
    full.SetFile(strPath, "", nullptr);
    const SLoad fs = Load(full, PackSize(320, 200), THUMB_SLOT_FULLSCREEN);
    EXPECT_EQ(fs.nResult, 1);
    EXPECT_EQ(fs.nStage, THUMB_STAGE_DECODED);
    EXPECT_EQ(fs.nFormat, THUMB_FORMAT_JPEG);
    ASSERT_TRUE(full.m_pFullScreenBitmap);
    EXPECT_EQ(full.m_pFullScreenBitmap->size(), QSize(266, 200));
    EXPECT_EQ(full.GetFullScreenSize(), PackSize(320, 200));
    EXPECT_TRUE(Near(Centre(*full.m_pFullScreenBitmap), QColor(0, 0, 255), 8));
}

// Every orientation a file records is shown upright: a JPEG's EXIF
// thumbnail and the JPEG itself, a TIFF read by the TIFF decoder (strips)
// and by the generic reader (tiles), a camera raw file; the recorded size
// and the caption give the upright picture's size.
TEST(ThumbDecode, EveryOrientationIsShownUpright)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-orient");
    const QSize upright(static_cast<int>(orient_test::kWidth), static_cast<int>(orient_test::kHeight));
    auto checkShown = [&](CThumbItemFile& item, int nTolerance) {
        ASSERT_TRUE(item.m_pListBitmap);
        ASSERT_EQ(item.m_pListBitmap->size(), upright);
        EXPECT_EQ(CountMisplaced(*item.m_pListBitmap, nTolerance), 0u);
        EXPECT_EQ(item.GetRecordedWidth(), upright.width());
        EXPECT_EQ(item.GetRecordedHeight(), upright.height());
        EXPECT_NE(item.GetCaption().find("Size:  80 x 48"), std::string::npos) << item.GetCaption();
    };
    QImage rawUpright;
    for (int32_t o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::string strPlain = folder.Path("plain.jpg");
        ASSERT_EQ(orient_test::StoredPicture(o)->SaveJpeg(strPlain, 100, nullptr, nullptr, nullptr), 1);
        std::ifstream in(strPlain, std::ios::binary);
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string strJpeg = folder.Write(
            "o" + std::to_string(o) + ".jpg", JpegWithExifThumbnail(stored, stored, static_cast<uint16_t>(o)));
        CThumbItemFile jpeg;
        jpeg.SetFile(strJpeg, "", nullptr);
        const SLoad first = Load(jpeg);
        EXPECT_EQ(first.nResult, 1);
        EXPECT_EQ(first.nStage, THUMB_STAGE_EXIF);
        checkShown(jpeg, 4);
        const SLoad second = Load(jpeg);
        EXPECT_EQ(second.nResult, 1);
        EXPECT_EQ(second.nStage, THUMB_STAGE_DECODED);
        EXPECT_EQ(second.nFormat, THUMB_FORMAT_JPEG);
        checkShown(jpeg, 4);

        for (bool bTiled : { false, true }) {
            SCOPED_TRACE(bTiled ? "tiles" : "strips");
            const std::string strTiff = folder.Path("o" + std::to_string(o) + (bTiled ? "t.tif" : "s.tif"));
            ASSERT_TRUE(orient_test::WriteTiff(strTiff, o, bTiled));
            CThumbItemFile tiff;
            tiff.SetFile(strTiff, "", nullptr);
            EXPECT_EQ(Load(tiff).nResult, 1);
            EXPECT_EQ(tiff.GetFormat(), THUMB_FORMAT_TIFF);
            checkShown(tiff, 0);
        }

        const std::string strRaw = folder.Path("o" + std::to_string(o) + ".dng");
        ASSERT_TRUE(orient_test::WriteDng(strRaw, o));
        CThumbItemFile raw;
        raw.SetFile(strRaw, "", nullptr);
        const SLoad load = Load(raw);
        EXPECT_EQ(load.nResult, 1);
        EXPECT_EQ(load.nFormat, THUMB_FORMAT_RAW);
        ASSERT_TRUE(raw.m_pListBitmap);
        ASSERT_EQ(raw.m_pListBitmap->size(), upright);
        EXPECT_EQ(raw.GetRecordedWidth(), upright.width());
        EXPECT_EQ(raw.GetRecordedHeight(), upright.height());
        if (o == 1) {
            rawUpright = raw.m_pListBitmap->copy();
            // The cells stay apart through the decoder's colour processing.
            EXPECT_NE(rawUpright.pixel(0, 0), rawUpright.pixel(79, 0));
            EXPECT_NE(rawUpright.pixel(0, 0), rawUpright.pixel(0, 47));
        } else {
            EXPECT_EQ(*raw.m_pListBitmap, rawUpright);
        }
    }
}

TEST(ThumbDecode, JpegAtReducedScaleAndSmallJpegUnscaled)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-jpeg");
    // 1/8 of 1600 x 1200 still covers an 80-pixel box.
    std::unique_ptr<QImage> pBitmap;
    SExifInfo info {};
    const std::string big = folder.Write("big.jpg", EncodeImage(PatternImage(1600, 1200), "JPG"));
    ASSERT_EQ(LoadJpegThumbnail(big, pBitmap, &info, nullptr, nullptr, true, PackSize(80, 80)), 1);
    EXPECT_EQ(pBitmap->size(), QSize(200, 150));
    EXPECT_EQ(info.nWidth, 1600);
    EXPECT_EQ(info.nHeight, 1200);
    ASSERT_EQ(LoadJpegThumbnail(big, pBitmap, &info, nullptr, nullptr, false, PackSize(300, 300)), 1);
    EXPECT_EQ(pBitmap->size(), QSize(400, 300));

    const std::string small = folder.Write("small.jpeg", EncodeImage(Solid(60, 40, QColor(0, 200, 0)), "JPG"));
    CThumbItemFile item;
    item.SetFile(small, "", nullptr);
    const SLoad load = Load(item);
    EXPECT_EQ(load.nResult, 1);
    EXPECT_EQ(load.nFormat, THUMB_FORMAT_JPEG);
    ASSERT_TRUE(item.m_pListBitmap);
    EXPECT_EQ(item.m_pListBitmap->size(), QSize(60, 40));
    EXPECT_EQ(item.GetListEdge(), 80);
    EXPECT_NE(item.GetCaption().find("Size:  60 x 40"), std::string::npos) << item.GetCaption();
}

TEST(ThumbDecode, TiffLayouts)
{
    struct SCase {
        const char* pszName;
        STiff layout;
        double values[3];
        QColor expected;
    };
    const SCase cases[] = {
        { "rgb8", { 40, 30, 3, 8 }, { 10, 120, 250 }, QColor(10, 120, 250) },
        // 16-bit samples keep their high byte.
        { "rgb16", { 40, 30, 3, 16 }, { 0x12FF, 0x8000, 0xFFFF }, QColor(0x12, 0x80, 0xFF) },
        { "gray16", { 40, 30, 1, 16, PLANARCONFIG_CONTIG, PHOTOMETRIC_MINISBLACK }, { 0x4321 },
            QColor(0x43, 0x43, 0x43) },
        // Floats: trunc(x * 255) up to 1, larger values white, negatives black.
        { "float", { 40, 30, 3, 32, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP }, { 0.5, 7.0, -1.0 },
            QColor(127, 255, 0) },
        { "planar8", { 40, 30, 3, 8, PLANARCONFIG_SEPARATE }, { 200, 100, 50 }, QColor(200, 100, 50) },
        { "planar16", { 40, 30, 3, 16, PLANARCONFIG_SEPARATE }, { 0x0100, 0xFF00, 0x7F7F }, QColor(1, 255, 0x7F) },
    };
    CTempFolder folder("thumb-tiff");
    // The editor decodes from the file; the browser from the file read
    // whole into memory.
    for (const bool bBrowser : { false, true })
        for (const SCase& c : cases) {
            SCOPED_TRACE(bBrowser ? "browser" : "editor");
            CBuildScope build(bBrowser);
            const std::string strPath = folder.Path(std::string(c.pszName) + ".tif");
            ASSERT_TRUE(WriteTiff(strPath, c.layout, c.values, true)) << c.pszName;
            CThumbItemFile item;
            item.SetFile(strPath, "", nullptr);
            const SLoad load = Load(item);
            EXPECT_EQ(load.nResult, 1) << c.pszName;
            EXPECT_EQ(load.nFormat, THUMB_FORMAT_TIFF) << c.pszName;
            EXPECT_FALSE(load.bFailed) << c.pszName;
            ASSERT_TRUE(item.m_pListBitmap) << c.pszName;
            EXPECT_EQ(item.m_pListBitmap->size(), QSize(40, 30)) << c.pszName;
            EXPECT_EQ(item.m_pListBitmap->pixelColor(3, 4), c.expected) << c.pszName;
            EXPECT_NE(item.GetCaption().find("Camera model:  Scanner 2"), std::string::npos) << item.GetCaption();
            EXPECT_NE(item.GetCaption().find("Size:  40 x 30"), std::string::npos) << item.GetCaption();
        }

    // A large TIFF is scaled into the box.
    const double grey[3] = { 90, 90, 90 };
    const std::string large = folder.Path("large.tiff");
    ASSERT_TRUE(WriteTiff(large, { 400, 200, 3, 16 }, grey));
    CThumbItemFile item;
    item.SetFile(large, "", nullptr);
    EXPECT_EQ(Load(item).nResult, 1);
    EXPECT_EQ(item.m_pListBitmap->size(), QSize(80, 40));
}

TEST(ThumbDecode, LargeTiffShrunkWhileReadLooksLikeTheFullSizeResample)
{
    CTestGuiApp app;
    struct SCase {
        const char* pszName;
        STiff layout;
        uint16_t nCompression = COMPRESSION_NONE;
        uint32_t nRowsPerStrip = 8;
    };
    const SCase cases[] = {
        { "rgb8", { 1001, 667, 3, 8 } },
        { "rgb16", { 1001, 667, 3, 16 } },
        { "gray8", { 667, 1001, 1, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_MINISBLACK } },
        { "gray16", { 667, 1001, 1, 16, PLANARCONFIG_CONTIG, PHOTOMETRIC_MINISBLACK } },
        { "planar8", { 999, 701, 3, 8, PLANARCONFIG_SEPARATE } },
        { "planar16", { 999, 701, 3, 16, PLANARCONFIG_SEPARATE } },
        { "float", { 1001, 667, 3, 32, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP } },
        // Compressed strips, and one strip of all rows.
        { "lzw16", { 1001, 667, 3, 16 }, COMPRESSION_LZW, 5 },
        { "lzw16-one-strip", { 1001, 667, 3, 16 }, COMPRESSION_LZW, 667 },
        // One compressed strip too large to read whole: scanline by scanline.
        { "lzw16-huge-strip", { 1800, 1700, 3, 16 }, COMPRESSION_LZW, 1700 },
    };
    const uint64_t box = PackSize(80, 80);
    CTempFolder folder("thumb-tiff-shrink");
    for (const SCase& c : cases) {
        const std::string strPath = folder.Path(std::string(c.pszName) + ".tif");
        ASSERT_TRUE(WriteDetailTiff(strPath, c.layout, c.nCompression, c.nRowsPerStrip)) << c.pszName;

        // The decoder never makes the full-size picture, yet leaves at least
        // four times the thumbnail's size for the final resample.
        const QSize target = FitWithin(c.layout.w, c.layout.h, 80, 80);
        std::unique_ptr<QImage> pDecoded;
        CExifData exif;
        ASSERT_EQ(LoadTiffThumbnail(strPath, pDecoded, exif, nullptr, nullptr, box), 1) << c.pszName;
        EXPECT_EQ(exif.m_pInfo->nWidth, static_cast<int32_t>(c.layout.w)) << c.pszName;
        EXPECT_EQ(exif.m_pInfo->nHeight, static_cast<int32_t>(c.layout.h)) << c.pszName;
        EXPECT_LT(pDecoded->width(), static_cast<int>(c.layout.w) / 2) << c.pszName;
        EXPECT_GE(pDecoded->width(), 4 * target.width()) << c.pszName;
        EXPECT_GE(pDecoded->height(), 4 * target.height()) << c.pszName;
        // A box as large as the picture takes every pixel as it is.
        const QImage full = DetailBitmap(c.layout);
        ASSERT_EQ(LoadTiffThumbnail(strPath, pDecoded, exif, nullptr, nullptr, PackSize(4000, 4000)), 1) << c.pszName;
        EXPECT_TRUE(*pDecoded == full) << c.pszName;

        CThumbItemFile item;
        item.SetFile(strPath, "", nullptr);
        const SLoad load = Load(item, box);
        ASSERT_EQ(load.nResult, 1) << c.pszName;
        EXPECT_EQ(load.nFormat, THUMB_FORMAT_TIFF) << c.pszName;
        ASSERT_TRUE(item.m_pListBitmap) << c.pszName;
        const QImage& thumb = *item.m_pListBitmap;
        ASSERT_EQ(thumb.size(), target) << c.pszName;

        CThumbItemFile scratch;
        std::unique_ptr<QImage> pReference;
        ASSERT_EQ(ScaleToThumbnail(scratch, full, static_cast<int32_t>(c.layout.w), static_cast<int32_t>(c.layout.h),
                      box, nullptr, false, pReference),
            1);
        ASSERT_EQ(pReference->size(), target) << c.pszName;
        int nMax = 0;
        int64_t nSum = 0;
        for (int y = 0; y < target.height(); ++y) {
            const uint8_t* a = thumb.constScanLine(y);
            const uint8_t* b = pReference->constScanLine(y);
            for (int i = 0; i < 3 * target.width(); ++i) {
                const int d = std::abs(a[i] - b[i]);
                nMax = std::max(nMax, d);
                nSum += d;
            }
        }
        const double mean = static_cast<double>(nSum) / (3.0 * target.width() * target.height());
        EXPECT_LE(mean, 1.5) << c.pszName;
        EXPECT_LE(nMax, 8) << c.pszName;
    }

    // A stop ends the decode with 0 and no picture.
    CEvent stop(true, true);
    std::unique_ptr<QImage> pBitmap;
    CExifData exif;
    EXPECT_EQ(LoadTiffThumbnail(folder.Path("rgb16.tif"), pBitmap, exif, nullptr, &stop, box), 0);
    EXPECT_FALSE(pBitmap);

    // Compressed data turned to noise half way: a broken TIFF.
    const std::string strBroken = folder.Path("broken.tif");
    std::filesystem::copy_file(folder.Path("lzw16.tif"), strBroken);
    {
        std::fstream file(strBroken, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(strBroken) / 2));
        const std::string noise(4096, '\xFF');
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    CThumbItemFile broken;
    broken.SetFile(strBroken, "", nullptr);
    const SLoad load = Load(broken, box);
    EXPECT_EQ(load.nResult, -1);
    EXPECT_TRUE(load.bFailed);
    EXPECT_FALSE(broken.m_pListBitmap);
}

TEST(ThumbDecode, BrokenAndForeignFiles)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-broken");
    const std::string jpeg = EncodeImage(PatternImage(200, 150), "JPG");
    const double zero[3] = { 0, 0, 0 };
    ASSERT_TRUE(WriteTiff(folder.Path("narrow.tif"), { 15, 200, 3, 8 }, zero));
    // CMYK (246, 156, 56, 56) is (7, 77, 155) in RGB; the palette's entry 0 is (9, 99, 199).
    const double cmyk[3] = { 246, 156, 56 };
    ASSERT_TRUE(WriteTiff(folder.Path("cmyk.tif"), { 20, 20, 4, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_SEPARATED }, cmyk));
    ASSERT_TRUE(
        WriteTiff(folder.Path("palette.tif"), { 20, 20, 1, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_PALETTE }, zero));
    const double blue[3] = { 9, 99, 199 };
    ASSERT_TRUE(WriteTiff(folder.Path("tiled.tif"), { 64, 48, 3, 8 }, blue, false, true));
    folder.Write("cut.jpg", jpeg.substr(0, jpeg.size() / 3));
    folder.Write("noend.jpg", jpeg.substr(0, jpeg.size() - 2));
    folder.Write("noise.jpg", std::string(5000, '\x5A'));
    folder.Write("noise.tif", std::string(5000, '\x5A'));
    folder.Write("notes.txt", "nothing to see");
    folder.Write("empty.cr2", "");
    folder.Write("picture.png", EncodeImage(Solid(120, 30, QColor(9, 99, 199)), "PNG"));
    folder.Write("picture.bmp", EncodeImage(Solid(30, 60, QColor(9, 99, 199)), "BMP"));
    bmpgif_test::SGifSpec gif;
    gif.nWidth = gif.nScreenWidth = 30;
    gif.nHeight = gif.nScreenHeight = 60;
    gif.bInterlaced = true;
    gif.palette = { 0x000000, 0x0963C7 };
    const std::vector<uint8_t> gifBytes = bmpgif_test::EncodeGif(gif, [](uint32_t, uint32_t) { return uint8_t(1); });
    folder.Write("picture.gif", std::string(gifBytes.begin(), gifBytes.end()));
    // Shorter than any raw header.
    folder.Write("tiny.png", EncodeImage(Solid(2, 2, QColor(9, 99, 199)), "PNG"));
    struct SCase {
        const char* pszName;
        SLoad expected;
        QSize size;
        QColor color = QColor(9, 99, 199);
    };
    const SCase cases[] = {
        { "cut.jpg", { -1, THUMB_STAGE_DECODED, THUMB_FORMAT_NONE, true }, QSize() },
        // Only the end marker missing: the picture is complete.
        { "noend.jpg", { 1, THUMB_STAGE_DECODED, THUMB_FORMAT_JPEG, false }, QSize(80, 60), QColor() },
        { "noise.jpg", { -1, THUMB_STAGE_DECODED, THUMB_FORMAT_NONE, true }, QSize() },
        // Not TIFF to libtiff, and nothing the generic reader knows.
        { "noise.tif", { -2, THUMB_STAGE_DECODED, THUMB_FORMAT_NONE, true }, QSize() },
        { "narrow.tif", { -1, THUMB_STAGE_DECODED, THUMB_FORMAT_NONE, true }, QSize() },
        { "cmyk.tif", { 1, THUMB_STAGE_DECODED, THUMB_FORMAT_TIFF, false }, QSize(20, 20), QColor(7, 77, 155) },
        // Layouts the TIFF decoder reads through libtiff's RGBA conversion.
        { "palette.tif", { 1, THUMB_STAGE_DECODED, THUMB_FORMAT_TIFF, false }, QSize(20, 20) },
        { "tiled.tif", { 1, THUMB_STAGE_DECODED, THUMB_FORMAT_TIFF, false }, QSize(64, 48) },
        { "notes.txt", { -2, THUMB_STAGE_DECODED, THUMB_FORMAT_NONE, true }, QSize() },
        { "empty.cr2", { -2, THUMB_STAGE_DECODED, THUMB_FORMAT_NONE, true }, QSize() },
        // The raw decoder refuses them; the generic reader loads them.
        { "picture.png", { 1, THUMB_STAGE_DECODED, THUMB_FORMAT_PICTURE, false }, QSize(80, 20) },
        { "picture.bmp", { 1, THUMB_STAGE_DECODED, THUMB_FORMAT_PICTURE, false }, QSize(30, 60) },
        { "picture.gif", { 1, THUMB_STAGE_DECODED, THUMB_FORMAT_PICTURE, false }, QSize(30, 60) },
        { "tiny.png", { 1, THUMB_STAGE_DECODED, THUMB_FORMAT_PICTURE, false }, QSize(2, 2) },
    };
    for (const bool bBrowser : { false, true })
        for (const SCase& c : cases) {
            SCOPED_TRACE(bBrowser ? "browser" : "editor");
            CBuildScope build(bBrowser);
            CThumbItemFile item;
            item.SetFile(folder.Path(c.pszName), "", nullptr);
            const SLoad load = Load(item);
            EXPECT_EQ(load.nResult, c.expected.nResult) << c.pszName;
            EXPECT_EQ(load.nStage, c.expected.nStage) << c.pszName;
            EXPECT_EQ(load.nFormat, c.expected.nFormat) << c.pszName;
            EXPECT_EQ(load.bFailed, c.expected.bFailed) << c.pszName;
            if (c.size.isValid()) {
                ASSERT_TRUE(item.m_pListBitmap) << c.pszName;
                EXPECT_EQ(item.m_pListBitmap->size(), c.size) << c.pszName;
                EXPECT_TRUE(!c.color.isValid() || Near(Centre(*item.m_pListBitmap), c.color, 2))
                    << c.pszName << " " << Centre(*item.m_pListBitmap).name().toStdString();
            } else {
                EXPECT_FALSE(item.m_pListBitmap) << c.pszName;
            }
        }
    // The generic reader's size is the recorded size.
    CThumbItemFile png;
    png.SetFile(folder.Path("picture.png"), "", nullptr);
    Load(png);
    EXPECT_EQ(png.GetRecordedWidth(), 120);
    EXPECT_EQ(png.GetRecordedHeight(), 30);
}

// A TIFF cut short by another program after its directory is read and
// before its pixels fails the generic reader's TIFF path, and the process
// goes on (a reader that maps the file dies of SIGBUS on the pages past the
// new end); a file that keeps half of its pixels fails too, rather than
// giving a picture with blank rows. The pixels span several pages.
TEST(ThumbDecode, ATiffCutShortWhileReadFailsTheLoad)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-cut");
    const std::vector<uint8_t> whole = tiff_test::BuildGrayTiff(200, 100);
    const std::string strWhole(whole.begin(), whole.end());
    const off_t nPixelStart = static_cast<off_t>(whole.size()) - 200 * 100;
    const std::string strPath = folder.Write("cut.tif", strWhole);
    // Uncut, the reader reads the file.
    std::unique_ptr<QImage> pBitmap;
    ASSERT_EQ(LoadPictureFile(strPath, pBitmap), 1);
    ASSERT_TRUE(pBitmap);
    EXPECT_EQ(pBitmap->size(), QSize(200, 100));
    for (const off_t nLength : { nPixelStart, nPixelStart + 200 * 50 }) {
        SCOPED_TRACE(nLength);
        folder.Write("cut.tif", strWhole);
        {
            tiff_test::CCutShortOnDirectoryRead cut(strPath, nLength);
            EXPECT_EQ(LoadPictureFile(strPath, pBitmap), -2);
            EXPECT_GE(tiff_test::CCutShortOnDirectoryRead::Cuts(), 1);
        }
        EXPECT_FALSE(pBitmap);
        EXPECT_EQ(std::filesystem::file_size(strPath), static_cast<uintmax_t>(nLength));
    }
}

namespace {

// The loader's result and text for the file at strPath.
std::pair<int32_t, std::string> LoaderVerdict(const std::string& strPath)
{
    CAImageRGB16 image;
    CTaskProgress task;
    float wb[4] = {};
    const int32_t nResult = image.LoadFile(strPath, &task, false, 0, 0, false, 0, false, wb);
    return { nResult, task.GetErrorText() };
}

} // namespace

// Every TIFF layout read through libtiff's RGBA reader: whole, the
// thumbnails and the loader read it; with one strip that cannot be decoded,
// or cut short in its pixels, the thumbnails refuse it (a failed item, no
// picture) and the loader refuses it with its reason, in both builds.
TEST(ThumbDecode, RgbaReaderTiffsThatCannotBeReadWholeAreRefusedAsTheLoaderRefusesThem)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-damaged");
    struct SFile {
        std::string strName;
        bool bWhole;
        const char* pszReason;
    };
    std::vector<SFile> files;
    for (const tiff_test::SRgbaPathKind& kind : tiff_test::RgbaPathKinds()) {
        const std::string strName = kind.layout.pszName;
        ASSERT_TRUE(tiff_test::WriteRgbaPathKind(folder.Path(strName + ".tif"), kind));
        ASSERT_TRUE(tiff_test::WriteRgbaPathKind(folder.Path(strName + " damaged.tif"), kind));
        ASSERT_TRUE(tiff_test::DamageChunk(folder.Path(strName + " damaged.tif"), 1));
        files.push_back({ strName + ".tif", true, "" });
        files.push_back({ strName + " damaged.tif", false, vxstr::kErrorLoadingFile });
    }
    const std::vector<uint8_t> cut = tiff_test::PaletteTiffCutAt(size_t(tiff_test::kRgbaKindWidth) * 24);
    folder.Write("palette cut.tif", std::string(cut.begin(), cut.end()));
    files.push_back({ "palette cut.tif", false, vxstr::kFileCutShort });
    for (const bool bBrowser : { false, true }) {
        SCOPED_TRACE(bBrowser ? "browser" : "editor");
        CBuildScope build(bBrowser);
        for (const SFile& f : files) {
            SCOPED_TRACE(f.strName);
            CThumbItemFile item;
            item.SetFile(folder.Path(f.strName), "", nullptr);
            const SLoad load = Load(item);
            EXPECT_EQ(load.nResult == 1, f.bWhole);
            EXPECT_EQ(load.bFailed, !f.bWhole);
            EXPECT_EQ(static_cast<bool>(item.m_pListBitmap), f.bWhole);
            const auto [nResult, strText] = LoaderVerdict(folder.Path(f.strName));
            EXPECT_EQ(nResult, f.bWhole ? LOAD_OK : LOAD_FAILED);
            EXPECT_EQ(strText, f.pszReason);
        }
    }
}

// Files of a few hundred bytes declaring 16384 x 16384 pixels are refused
// by the thumbnails without taking memory for their pixels, in both builds.
TEST(ThumbDecode, TiffSizesBeyondWhatTheBytesCodeAreRefusedBeforeAnyAllocation)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-hostile");
    for (const bool bBrowser : { false, true }) {
        SCOPED_TRACE(bBrowser ? "browser" : "editor");
        CBuildScope build(bBrowser);
        for (const tiff_test::SHostileTiff& file : tiff_test::HostileTiffs()) {
            SCOPED_TRACE(file.pszName);
            const std::string strPath = folder.Write("hostile.tif", std::string(file.bytes.begin(), file.bytes.end()));
            CThumbItemFile item;
            item.SetFile(strPath, "", nullptr);
            SLoad load {};
            size_t nLargest = 0;
            {
                heap_watch::CHeapWatch watch;
                load = Load(item);
                nLargest = watch.Largest();
            }
            EXPECT_NE(load.nResult, 1);
            EXPECT_TRUE(load.bFailed);
            EXPECT_FALSE(item.m_pListBitmap);
            EXPECT_LT(nLargest, size_t(2) << 20);
        }
    }
}

// A fax strip whose data end after a few rows (libtiff only warns, and
// fills the missing rows with white) gives no thumbnail, as the loader
// refuses it; whole, the thumbnail shows its pixels. Both builds.
TEST(ThumbDecode, FaxStripsThatEndEarlyGiveNoThumbnail)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-fax");
    const uint32_t nWidth = 200, nHeight = 120;
    for (const uint16_t nCompression : { COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4 }) {
        SCOPED_TRACE(nCompression == COMPRESSION_CCITTFAX3 ? "G3" : "G4");
        for (const bool bWhole : { true, false }) {
            SCOPED_TRACE(bWhole ? "whole" : "cut");
            const std::vector<uint8_t> bytes = tiff_test::FaxTiff(
                folder.Path("scratch.tif"), nCompression, nWidth, nHeight, bWhole ? SIZE_MAX : 300);
            const std::string strPath = folder.Write("fax.tif", std::string(bytes.begin(), bytes.end()));
            for (const bool bBrowser : { false, true }) {
                SCOPED_TRACE(bBrowser ? "browser" : "editor");
                CBuildScope build(bBrowser);
                std::unique_ptr<QImage> pBitmap;
                CExifData exif;
                const int32_t nResult
                    = LoadTiffThumbnail(strPath, pBitmap, exif, nullptr, nullptr, PackSize(nWidth, nHeight));
                if (!bWhole) {
                    EXPECT_EQ(nResult, -1);
                    EXPECT_FALSE(pBitmap);
                    CThumbItemFile item;
                    item.SetFile(strPath, "", nullptr);
                    EXPECT_TRUE(Load(item).bFailed);
                    EXPECT_FALSE(item.m_pListBitmap);
                    continue;
                }
                ASSERT_EQ(nResult, 1);
                ASSERT_EQ(pBitmap->size(), QSize(nWidth, nHeight));
                for (uint32_t y = 0; y < nHeight; y += 7) {
                    for (uint32_t x = 0; x < nWidth; x += 3) {
                        const int v = tiff_test::FaxBlack(x, y) ? 0 : 255;
                        ASSERT_EQ(pBitmap->pixelColor(static_cast<int>(x), static_cast<int>(y)), QColor(v, v, v))
                            << x << "," << y;
                    }
                }
            }
        }
    }
}

// Scans and palettes of 100 megapixels (as the editor opens them) have
// thumbnails, reduced as their rows arrive: no block near the picture's
// size is asked for. A G4 page, white with a black square, in one strip; a
// palette picture in LZW strips of 64 rows.
TEST(ThumbDecode, HundredMegapixelScansAndPalettesHaveThumbnails)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-100mp");
    const uint32_t nSide = 10000;
    const auto square = [](uint32_t x, uint32_t y) { return x >= 2500 && x < 7500 && y >= 2500 && y < 7500; };
    struct SCase {
        const char* pszName;
        bool bPalette;
        uint32_t nRowsPerStrip;
    };
    for (const SCase& c : { SCase { "g4 one strip", false, nSide }, SCase { "palette strips", true, 64 } }) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = folder.Path("big.tif");
        {
            TIFF* tif = TIFFOpen(strPath.c_str(), "w");
            ASSERT_NE(tif, nullptr);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, nSide);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, nSide);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bPalette ? 8 : 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.bPalette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, c.bPalette ? COMPRESSION_LZW : COMPRESSION_CCITTFAX4);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.nRowsPerStrip);
            // Entry 1: R 200, G 40, B 10; entry 0 black.
            std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
            red[1] = 200 * 257, green[1] = 40 * 257, blue[1] = 10 * 257;
            if (c.bPalette)
                TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
            std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
            for (uint32_t y = 0; y < nSide; ++y) {
                std::fill(row.begin(), row.end(), 0);
                for (uint32_t x = 2500; square(x, y) && x < 7500; ++x) {
                    if (c.bPalette)
                        row[x] = 1;
                    else
                        row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                }
                ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
            }
            TIFFClose(tif);
        }
        const QColor inside = c.bPalette ? QColor(200, 40, 10) : QColor(0, 0, 0);
        const QColor outside = c.bPalette ? QColor(0, 0, 0) : QColor(255, 255, 255);
        for (const bool bBrowser : { false, true }) {
            SCOPED_TRACE(bBrowser ? "browser" : "editor");
            CBuildScope build(bBrowser);
            std::unique_ptr<QImage> pBitmap;
            CExifData exif;
            int32_t nResult = 0;
            size_t nLargest = 0;
            {
                heap_watch::CHeapWatch watch;
                nResult = LoadTiffThumbnail(strPath, pBitmap, exif, nullptr, nullptr, PackSize(256, 256));
                nLargest = watch.Largest();
            }
            ASSERT_EQ(nResult, 1);
            EXPECT_EQ(exif.m_pInfo->nWidth, static_cast<int32_t>(nSide));
            // Reduced while read: at least four times the thumbnail's side.
            ASSERT_GE(pBitmap->width(), 4 * 256);
            EXPECT_LT(pBitmap->width(), static_cast<int>(nSide) / 4);
            EXPECT_LT(nLargest, size_t(48) << 20);
            const int w = pBitmap->width();
            EXPECT_EQ(pBitmap->pixelColor(w / 2, w / 2), inside);
            EXPECT_EQ(pBitmap->pixelColor(w / 8, w / 8), outside);
            EXPECT_EQ(pBitmap->pixelColor(w - w / 8, w / 2), outside);
        }
        CThumbItemFile item;
        item.SetFile(strPath, "", nullptr);
        const SLoad load = Load(item, PackSize(80, 80));
        EXPECT_EQ(load.nResult, 1);
        EXPECT_EQ(load.nFormat, THUMB_FORMAT_TIFF);
        ASSERT_TRUE(item.m_pListBitmap);
        EXPECT_EQ(item.m_pListBitmap->size(), QSize(80, 80));
    }
}

// Colours stored multiplied by an associated alpha are divided back in the
// thumbnails, interleaved (the TIFF decoder's scanlines) and in separate
// planes (its RGBA conversion): white at half alpha is white.
TEST(ThumbDecode, TiffAssociatedAlphaIsDividedBack)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-associated");
    // Stored colours and alpha of every pixel (colours 255, 100, 20 at 200
    // multiplied), and the plain colours.
    const uint32_t stored[4] = { 200, 78, 16, 200 };
    const QColor plain(255, (78 * 255 + 100) / 200, (16 * 255 + 100) / 200);
    auto associated = [](TIFF* tif) {
        const uint16_t nExtra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &nExtra);
    };
    struct SCase {
        tiff_test::STiffLayout layout;
        int32_t nFormat;
    } cases[] = {
        { { "rgba 8", 4, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT },
            THUMB_FORMAT_TIFF },
        { { "rgba 16", 4, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT },
            THUMB_FORMAT_TIFF },
        { { "rgba 8 planar", 4, 8, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, false, 8, PHOTOMETRIC_RGB,
              SAMPLEFORMAT_UINT },
            THUMB_FORMAT_TIFF },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.layout.pszName);
        const std::string strPath = folder.Path(std::string(c.layout.pszName) + ".tif");
        const bool b16 = c.layout.nBits == 16;
        ASSERT_TRUE(tiff_test::WriteTiff(
            strPath, c.layout, 40, 30,
            [&](uint32_t, uint32_t, uint32_t nSample) { return double(stored[nSample] * (b16 ? 257 : 1)); },
            associated));
        CThumbItemFile item;
        item.SetFile(strPath, "", nullptr);
        const SLoad load = Load(item);
        ASSERT_EQ(load.nResult, 1);
        EXPECT_EQ(load.nFormat, c.nFormat);
        ASSERT_TRUE(item.m_pListBitmap);
        EXPECT_TRUE(Near(Centre(*item.m_pListBitmap), plain, 1)) << Centre(*item.m_pListBitmap).name().toStdString();
    }
}

// The thumbnails keep a TIFF's profile only where it fits the pixels, as
// the loader does.
TEST(ThumbDecode, TiffProfileIsKeptOnlyWhereItFitsThePixels)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-profile");
    const tiff_test::STiffLayout rgb { "rgb", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 8, PHOTOMETRIC_RGB,
        SAMPLEFORMAT_UINT };
    const tiff_test::STiffLayout grey { "grey", 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 8,
        PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT };
    struct SCase {
        const char* pszName;
        tiff_test::STiffLayout layout;
        std::vector<uint8_t> profile;
        bool bKept;
    } cases[] = {
        { "RGB pixels, RGB profile", rgb, tiff_test::IccProfileBytes("RGB "), true },
        { "RGB pixels, CMYK profile", rgb, tiff_test::IccProfileBytes("CMYK"), false },
        { "RGB pixels, noise", rgb, std::vector<uint8_t>(3000, 0x5A), false },
        { "grey pixels, grey profile", grey, tiff_test::IccProfileBytes("GRAY"), false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = folder.Path("profile.tif");
        ASSERT_TRUE(tiff_test::WriteTiff(
            strPath, c.layout, 40, 30, [](uint32_t x, uint32_t, uint32_t) { return double(x); },
            [&](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(c.profile.size()), c.profile.data());
            }));
        std::unique_ptr<QImage> pBitmap;
        CExifData exif;
        CColorProfile icc;
        ASSERT_EQ(LoadTiffThumbnail(strPath, pBitmap, exif, &icc, nullptr, PackSize(80, 80)), 1);
        EXPECT_EQ(icc.IsEmpty(), !c.bKept);
        CAImageRGB16 image;
        ASSERT_EQ(image.LoadTiff(strPath, nullptr), LOAD_OK);
        EXPECT_EQ(image.m_profile.IsEmpty(), !c.bKept);
    }
}

// PNGs that declare more rows than their bytes can code, some of a size
// the generic reader's own limit lets through, some whose length is made of
// bytes that code no picture (zeros after the end, a private chunk of
// zeros, empty image data chunks): no thumbnail, and no large block asked
// for, whether read alone or through the item.
TEST(ThumbDecode, PngSizesBeyondTheFileGiveNoThumbnailAndTakeNoMemory)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-png-hostile");
    const std::vector<uint8_t> oneZero = png_test::Deflated({ 0 });
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> bytes;
    };
    const SCase cases[] = {
        { "interlaced 16-bit RGB 16384 x 16384",
            png_test::PngOfData(16384, 16384, 16, PNG_COLOR_TYPE_RGB, true, oneZero) },
        { "interlaced 16-bit RGB 2048 x 2048", png_test::PngOfData(2048, 2048, 16, PNG_COLOR_TYPE_RGB, true, oneZero) },
        { "interlaced palette 8192 x 8192", png_test::PngOfData(8192, 8192, 8, PNG_COLOR_TYPE_PALETTE, true, oneZero) },
        { "interlaced 8-bit grey 8192 x 8192", png_test::PngOfData(8192, 8192, 8, PNG_COLOR_TYPE_GRAY, true, oneZero) },
        { "16-bit grey 4096 x 4096", png_test::PngOfData(4096, 4096, 16, PNG_COLOR_TYPE_GRAY, false, oneZero) },
        { "interlaced 16-bit RGB 16384 x 16384, zeros after its end", png_test::LargePictureInZeros(false) },
        { "interlaced 16-bit RGB 16384 x 16384, a private chunk of zeros", png_test::LargePictureInZeros(true) },
        { "interlaced 8-bit RGBA 16384 x 16384, 120000 empty image data chunks",
            png_test::WithChunksBeforeData(
                png_test::PngOfData(16384, 16384, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, oneZero), "IDAT", {}, 120000) },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = folder.Write("hostile.png", std::string(c.bytes.begin(), c.bytes.end()));
        std::unique_ptr<QImage> pBitmap;
        size_t nLargest = 0;
        int32_t nResult = 0;
        {
            heap_watch::CHeapWatch watch;
            nResult = LoadPictureFile(strPath, pBitmap);
            nLargest = watch.Largest();
        }
        EXPECT_EQ(nResult, -2);
        EXPECT_FALSE(pBitmap);
        EXPECT_LT(nLargest, size_t(256) << 10);

        CThumbItemFile item;
        item.SetFile(strPath, "", nullptr);
        const SLoad load = Load(item);
        EXPECT_EQ(load.nResult, -2);
        EXPECT_TRUE(load.bFailed);
        EXPECT_FALSE(item.m_pListBitmap);
    }
}

namespace {

// A DNG of the default sensor (64 x 48) whose second directory holds the
// JPEG as its preview, recorded as a 64 x 64 RGB picture.
bool WriteDngWithPreview(const std::string& strPath, const jpeg_test::Bytes& preview)
{
    const dng_test::SDngSensor sensor;
    TIFF* tif = TIFFOpen(strPath.c_str(), "w");
    if (tif == nullptr) {
        return false;
    }
    dng_test::SetDngTags(tif, sensor);
    bool bOk = dng_test::WriteDngRows(tif, sensor);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 64);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    bOk = bOk
        && TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(preview.data()), static_cast<tmsize_t>(preview.size()))
            == static_cast<tmsize_t>(preview.size())
        && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return bOk;
}

} // namespace

// Small progressive JPEGs whose frame header declares 16384 x 16384 or
// 8000 x 8000, one whose data end after a few blocks: their scans code a
// few thousand blocks, not the millions declared. No thumbnail and no large
// block asked for (the library's coefficients of such a picture take
// 1.5 GB) from the file, from memory (the EXIF thumbnail's and a raw
// preview's path), under another name (the picture reader) and through the
// item; as a DNG's preview, decoded in this process, it is refused and the
// sensor's picture shown instead. A sound progressive preview is shown.
TEST(ThumbDecode, JpegSizesBeyondTheScansGiveNoThumbnailAndTakeNoMemory)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-jpeg-hostile");
    jpeg_test::SJpegSpec spec;
    spec.bProgressive = true;
    const jpeg_test::Bytes sound = jpeg_test::EncodeJpeg(spec, jpeg_test::GradientSample);
    spec.nWidth = spec.nHeight = 256;
    const jpeg_test::Bytes larger = jpeg_test::EncodeJpeg(spec, jpeg_test::GradientSample);
    struct SCase {
        const char* pszName;
        jpeg_test::Bytes bytes;
    };
    const SCase cases[] = {
        { "progressive 16384 x 16384", jpeg_test::WithJpegFrameSize(sound, 16384, 16384) },
        { "progressive 8000 x 8000", jpeg_test::WithJpegFrameSize(sound, 8000, 8000) },
        { "progressive 16384 x 16384, data ending after a few blocks",
            jpeg_test::WithScanDataEnding(jpeg_test::WithJpegFrameSize(larger, 16384, 16384), 0, 0.2) },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_FALSE(c.bytes.empty());
        const std::string strBytes(c.bytes.begin(), c.bytes.end());
        const std::string strJpeg = folder.Write("hostile.jpg", strBytes);
        const std::string strOther = folder.Write("hostile-jpeg.png", strBytes);
        const std::string strRaw = folder.Path("preview.dng");
        ASSERT_TRUE(WriteDngWithPreview(strRaw, c.bytes));
        for (bool bBrowser : { false, true }) {
            SCOPED_TRACE(bBrowser ? "browser" : "editor");
            CBuildScope build(bBrowser);
            std::unique_ptr<QImage> pBitmap;
            SExifInfo info;
            size_t nLargest = 0;
            int32_t nFile = 0, nMemory = 0, nPicture = 0, nRaw = 0;
            std::unique_ptr<QImage> pFromMemory, pPicture, pRaw;
            CExifData exif;
            {
                heap_watch::CHeapWatch watch;
                nFile = LoadJpegThumbnail(strJpeg, pBitmap, &info, nullptr, nullptr, true, PackSize(80, 80));
                nMemory
                    = LoadJpegFromMemory(c.bytes.data(), c.bytes.size(), pFromMemory, nullptr, true, PackSize(80, 80));
                nPicture = LoadPictureFile(strOther, pPicture);
                nRaw = LoadRawThumbnail(strRaw, pRaw, exif, nullptr, true, PackSize(80, 80));
                nLargest = watch.Largest();
            }
            EXPECT_EQ(nFile, -1);
            EXPECT_FALSE(pBitmap);
            EXPECT_EQ(nMemory, -1);
            EXPECT_FALSE(pFromMemory);
            EXPECT_EQ(nPicture, -2);
            EXPECT_FALSE(pPicture);
            EXPECT_LT(nLargest, size_t(512) << 10);
            // The preview refused, the sensor's own picture at half size.
            EXPECT_EQ(nRaw, 1);
            ASSERT_TRUE(pRaw);
            EXPECT_EQ(pRaw->size(), QSize(32, 24));

            CThumbItemFile item;
            item.SetFile(strJpeg, "", nullptr);
            const SLoad load = Load(item);
            EXPECT_EQ(load.nResult, -1);
            EXPECT_TRUE(load.bFailed);
            EXPECT_FALSE(item.m_pListBitmap);
        }
    }
    // A sound progressive preview is the raw file's thumbnail.
    const std::string strRaw = folder.Path("sound-preview.dng");
    ASSERT_TRUE(WriteDngWithPreview(strRaw, sound));
    std::unique_ptr<QImage> pRaw;
    CExifData exif;
    EXPECT_EQ(LoadRawThumbnail(strRaw, pRaw, exif, nullptr, true, PackSize(80, 80)), 1);
    ASSERT_TRUE(pRaw);
    EXPECT_EQ(pRaw->size(), QSize(64, 64));
}

// An interlaced 16-bit RGB PNG of 16384 x 16384 whose data are 1.6 MB of
// empty stored deflate blocks: enough bytes for the bound, no row. Refused,
// at the cost of no row: the picture's memory is asked for but never
// touched.
TEST(ThumbDecode, AnInterlacedPngWithoutRowsTakesNoMemory)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-png-empty");
    const std::vector<uint8_t> bytes = png_test::InterlacedPictureOfEmptyBlocks();
    const std::string strPath = folder.Write("empty.png", std::string(bytes.begin(), bytes.end()));
    // A sanitizer's shadow of the bitmap's block (an eighth of it) is written
    // when the block is given back.
#if defined(__SANITIZE_ADDRESS__)
    const long nShadowKb = long(uint64_t(16384) * 16384 * 3 / 8 / 1024);
#else
    const long nShadowKb = 0;
#endif
    const auto [nKb, nResult] = resident_peak::ChildPeakKb([&]() -> long {
        std::unique_ptr<QImage> pBitmap;
        return LoadPictureFile(strPath, pBitmap) == -2 && !pBitmap ? 1 : 0;
    });
    EXPECT_EQ(nResult, 1);
    ASSERT_GE(nKb, 0);
    EXPECT_LT(nKb, nShadowKb + 64 * 1024);
}

// A small PNG among chunks that code nothing: compressed texts of 7 MB of
// zeros each (the generic reader inflated every one), a private chunk of
// zeros, 120,000 empty image data chunks. Its thumbnail is made, its profile
// taken, and no block of the texts' size is asked for.
TEST(ThumbDecode, PngChunksThatCodeNothingAreNotInflated)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-png-chunks");
    CColorProfile adobe;
    ASSERT_TRUE(adobe.LoadFromResource(351));
    constexpr uint32_t w = 16, h = 16;
    auto sample = [](uint32_t x, uint32_t y, uint32_t c) { return (x * 13 + y * 29 + c * 71) & 0xFF; };
    ASSERT_TRUE(png_test::WritePng(
        folder.Path("source.png"), w, h, PNG_COLOR_TYPE_RGB, 8, false, sample, [&](png_structp pPng, png_infop pInfo) {
            png_set_iCCP(pPng, pInfo, "Adobe RGB", PNG_COMPRESSION_TYPE_BASE, adobe.GetData(), adobe.GetSize());
        }));
    const std::vector<uint8_t> png = tiff_test::ReadBytes(folder.Path("source.png"));
    const std::vector<uint8_t> sevenMb(size_t(7) << 20, 0);
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> bytes;
    };
    const SCase cases[] = {
        { "compressed texts",
            png_test::WithChunksBeforeData(png, "zTXt", png_test::CompressedText("Comment", sevenMb), 3) },
        { "private chunk of zeros",
            png_test::WithChunksBeforeData(png, "vxPd", std::vector<uint8_t>(size_t(2) << 20, 0), 1) },
        { "120000 empty image data chunks", png_test::WithChunksBeforeData(png, "IDAT", {}, 120000) },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = folder.Write("picture.png", std::string(c.bytes.begin(), c.bytes.end()));
        std::unique_ptr<QImage> pBitmap;
        CColorProfile icc;
        size_t nLargest = 0;
        int32_t nResult = 0;
        {
            heap_watch::CHeapWatch watch;
            nResult = LoadPictureFile(strPath, pBitmap, &icc);
            nLargest = watch.Largest();
        }
        ASSERT_EQ(nResult, 1);
        ASSERT_TRUE(pBitmap);
        ASSERT_EQ(pBitmap->size(), QSize(int(w), int(h)));
        for (uint32_t y = 0; y < h; y += 5)
            for (uint32_t x = 0; x < w; x += 3)
                EXPECT_EQ(pBitmap->pixelColor(int(x), int(y)),
                    QColor(int(sample(x, y, 0)), int(sample(x, y, 1)), int(sample(x, y, 2))));
        EXPECT_EQ(icc.GetSize(), adobe.GetSize());
        EXPECT_LT(nLargest, size_t(1) << 20);

        CThumbItemFile item;
        item.SetFile(strPath, "", nullptr);
        const SLoad load = Load(item);
        EXPECT_EQ(load.nResult, 1);
        EXPECT_FALSE(load.bFailed);
        EXPECT_TRUE(item.m_pListBitmap);
    }
}

// A picture of 48 million pixels (a camera's picture saved as PNG), and a
// 16-bit one of 17 million (8 bytes a pixel in the generic reader): more than
// that reader takes by default, well within what the files' bytes code. Each
// has its thumbnail, as the editor opens it.
TEST(ThumbDecode, APngOf48MegapixelsHasAThumbnail)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-png-large");
    struct SCase {
        uint32_t nWidth;
        uint32_t nHeight;
        uint32_t nDepth;
    };
    for (const SCase& c : { SCase { 8000, 6000, 8 }, SCase { 4800, 3600, 16 } }) {
        SCOPED_TRACE(c.nDepth);
        // Left half (9, 99, 199), right half (199, 99, 9); 16-bit samples
        // repeat their byte.
        const uint32_t nBytes = c.nDepth / 8;
        const std::string strPath = folder.Path("large.png");
        ASSERT_TRUE(png_test::WritePngRows(strPath, c.nWidth, c.nHeight, PNG_COLOR_TYPE_RGB, static_cast<int>(c.nDepth),
            [&](uint32_t, std::vector<uint8_t>& row) {
                for (uint32_t x = 0; x < c.nWidth; ++x)
                    for (uint32_t k = 0; k < 3; ++k) {
                        const uint8_t v = k == 1 ? 99 : (x < c.nWidth / 2) == (k == 0) ? 9 : 199;
                        for (uint32_t b = 0; b < nBytes; ++b)
                            row[(size_t { x } * 3 + k) * nBytes + b] = v;
                    }
            }));
        CThumbItemFile item;
        item.SetFile(strPath, "", nullptr);
        const SLoad load = Load(item);
        EXPECT_EQ(load.nResult, 1);
        EXPECT_EQ(load.nFormat, THUMB_FORMAT_PICTURE);
        EXPECT_FALSE(load.bFailed);
        ASSERT_TRUE(item.m_pListBitmap);
        const QImage& thumb = *item.m_pListBitmap;
        EXPECT_EQ(thumb.size(), QSize(80, 60));
        EXPECT_TRUE(Near(thumb.pixelColor(10, 30), QColor(9, 99, 199), 2));
        EXPECT_TRUE(Near(thumb.pixelColor(70, 30), QColor(199, 99, 9), 2));
        EXPECT_EQ(item.GetRecordedWidth(), static_cast<int32_t>(c.nWidth));
        EXPECT_EQ(item.GetRecordedHeight(), static_cast<int32_t>(c.nHeight));
    }
}

TEST(ThumbDecode, CameraRawAndStop)
{
    CTempFolder folder("thumb-raw");
    const std::string strPath = folder.Path("sensor.dng");
    ASSERT_TRUE(dng_test::WriteDng(strPath));

    // A stop before the decode: 0, nothing else changes.
    CEvent stop(true, true);
    CThumbItemFile stopped;
    stopped.SetFile(strPath, "", nullptr);
    const SLoad s = Load(stopped, PackSize(80, 80), THUMB_SLOT_LIST, &stop);
    EXPECT_EQ(s.nResult, 0);
    EXPECT_EQ(s.nStage, THUMB_STAGE_NONE);
    EXPECT_FALSE(s.bFailed);
    EXPECT_FALSE(stopped.m_pListBitmap);

    CThumbItemFile item;
    item.SetFile(strPath, "", nullptr);
    const SLoad load = Load(item);
    EXPECT_EQ(load.nResult, 1);
    EXPECT_EQ(load.nFormat, THUMB_FORMAT_RAW);
    EXPECT_EQ(load.nStage, THUMB_STAGE_DECODED);
    ASSERT_TRUE(item.m_pListBitmap);
    // Half the sensor in each direction, smaller than the box: unscaled.
    EXPECT_EQ(item.m_pListBitmap->size(), QSize(32, 24));
    EXPECT_EQ(item.GetRecordedWidth(), 32);
    EXPECT_NE(item.GetCaption().find("Camera model:  Model 7"), std::string::npos) << item.GetCaption();
    const QColor c = Centre(*item.m_pListBitmap);
    // Automatic white balance on a grey sensor: grey.
    EXPECT_LE(std::abs(c.red() - c.green()), 3);
    EXPECT_LE(std::abs(c.blue() - c.green()), 3);
}

// Every kind of picture the editor reads shows the same colours in its
// thumbnail; what the editor refuses, the thumbnail refuses.
TEST(ThumbDecode, EveryPictureKindGivesTheEditorsColours)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-kinds");
    const std::vector<kinds_test::SKind> kinds = kinds_test::AllKinds();
    for (const kinds_test::SKind& kind : kinds) {
        ASSERT_TRUE(kind.write(folder.Path(kind.strName))) << kind.strName;
    }
    for (const bool bBrowser : { false, true }) {
        SCOPED_TRACE(bBrowser ? "browser" : "editor");
        CBuildScope build(bBrowser);
        for (const kinds_test::SKind& kind : kinds) {
            SCOPED_TRACE(kind.strName);
            CThumbItemFile item;
            item.SetFile(folder.Path(kind.strName), "", nullptr);
            ASSERT_EQ(Load(item).nResult, 1);
            ASSERT_TRUE(item.m_pListBitmap);
            ASSERT_EQ(item.m_pListBitmap->size(), QSize(int(kind.nWidth), int(kind.nHeight)));
            int nWorst = 0;
            for (uint32_t y = 0; y < kind.nHeight; ++y) {
                for (uint32_t x = 0; x < kind.nWidth; ++x) {
                    const QColor c = item.m_pListBitmap->pixelColor(int(x), int(y));
                    const kinds_test::Rgb8 e = kind.expected(x, y);
                    nWorst = std::max(
                        { nWorst, std::abs(c.red() - e[0]), std::abs(c.green() - e[1]), std::abs(c.blue() - e[2]) });
                }
            }
            // Thumbnails keep the high byte of 16-bit samples.
            EXPECT_LE(nWorst, kind.nTolerance + 1);
        }
    }

    const double grey[3] = { 90, 90, 90 };
    ASSERT_TRUE(WriteTiff(folder.Path("lab.tif"), { 20, 20, 3, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_CIELAB }, grey));
    ASSERT_TRUE(WriteTiff(folder.Path("signed-palette.tif"),
        { 20, 20, 1, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_INT }, grey));
    for (const char* pszName : { "lab.tif", "signed-palette.tif" }) {
        SCOPED_TRACE(pszName);
        CThumbItemFile item;
        item.SetFile(folder.Path(pszName), "", nullptr);
        EXPECT_LT(Load(item).nResult, 0);
        EXPECT_TRUE(item.IsFailed());
        EXPECT_FALSE(item.m_pListBitmap);
    }
}

// A PNG's embedded profile is used as a JPEG's is: the Adobe RGB picture
// shows as its sRGB twin.
TEST(ThumbDecode, PngProfileIsUsed)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-png-profile");
    CColorProfile adobe;
    ASSERT_TRUE(adobe.LoadFromResource(351));
    constexpr uint32_t w = 9, h = 7;
    std::vector<uint8_t> srgb(size_t(w) * h * 3);
    for (size_t i = 0; i < srgb.size(); ++i) {
        srgb[i] = static_cast<uint8_t>((i * 53 + 17) % 256);
    }
    const std::vector<uint8_t> inAdobe = kinds_test::ConvertRgb8(srgb, nullptr, 0, adobe.GetData(), adobe.GetSize());
    auto pixels = [](const std::vector<uint8_t>& bytes) {
        return [&bytes](uint32_t x, uint32_t y, uint32_t c) { return uint32_t(bytes[(size_t(y) * w + x) * 3 + c]); };
    };
    ASSERT_TRUE(png_test::WritePng(folder.Path("srgb.png"), w, h, PNG_COLOR_TYPE_RGB, 8, false, pixels(srgb)));
    ASSERT_TRUE(png_test::WritePng(folder.Path("adobe.png"), w, h, PNG_COLOR_TYPE_RGB, 8, false, pixels(inAdobe),
        [&](png_structp pPng, png_infop pInfo) {
            png_set_iCCP(pPng, pInfo, "Adobe RGB", PNG_COMPRESSION_TYPE_BASE, adobe.GetData(), adobe.GetSize());
        }));
    CThumbItemFile twin, tagged;
    twin.SetFile(folder.Path("srgb.png"), "", nullptr);
    tagged.SetFile(folder.Path("adobe.png"), "", nullptr);
    ASSERT_EQ(Load(twin).nResult, 1);
    ASSERT_EQ(Load(tagged).nResult, 1);
    EXPECT_FALSE(tagged.m_iccProfile.IsEmpty());
    int nWorst = 0;
    for (int y = 0; y < int(h); ++y) {
        for (int x = 0; x < int(w); ++x) {
            const QColor a = twin.m_pListBitmap->pixelColor(x, y);
            const QColor b = tagged.m_pListBitmap->pixelColor(x, y);
            nWorst = std::max({ nWorst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                std::abs(a.blue() - b.blue()) });
        }
    }
    EXPECT_LE(nWorst, 2);
}

TEST(ThumbDecode, ColourConvertedToTheDisplayProfile)
{
    CTestGuiApp app;
    CColorProfile adobe;
    ASSERT_TRUE(adobe.LoadFromResource(351));
    CTempFolder folder("thumb-colour");

    // sRGB red shown on a display whose profile is Adobe RGB: about (219, 0, 0).
    const std::string red = folder.Write("red.png", EncodeImage(Solid(40, 30, QColor(255, 0, 0)), "PNG"));
    CThumbItemFile item;
    item.SetFile(red, "", nullptr);
    ASSERT_EQ(Load(item, PackSize(80, 80), THUMB_SLOT_LIST, nullptr, &adobe).nResult, 1);
    EXPECT_TRUE(Near(Centre(*item.m_pListBitmap), QColor(219, 0, 0), 3))
        << Centre(*item.m_pListBitmap).name().toStdString();

    // A JPEG tagged Adobe RGB on an sRGB display: back to full red.
    QImage tagged = Solid(40, 30, QColor(219, 0, 0));
    tagged.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const std::string jpeg = folder.Write("tagged.jpg", EncodeImage(tagged, "JPG", 100));
    CThumbItemFile tag;
    tag.SetFile(jpeg, "", nullptr);
    ASSERT_EQ(Load(tag).nResult, 1);
    EXPECT_FALSE(tag.m_iccProfile.IsEmpty());
    EXPECT_TRUE(Near(Centre(*tag.m_pListBitmap), QColor(255, 0, 0), 4))
        << Centre(*tag.m_pListBitmap).name().toStdString();

    // A profile that cannot be opened leaves the bitmap as it is.
    QImage bitmap = Solid(4, 4, QColor(10, 20, 30)).convertToFormat(kThumbFormat);
    CColorProfile junk;
    junk.SetData("not a profile", 13);
    EXPECT_FALSE(ConvertToDisplayProfile(bitmap, junk, nullptr));
    EXPECT_EQ(bitmap.pixelColor(1, 1), QColor(10, 20, 30));
}

// The loaders read JPEG files (and, in the browser, TIFF files) through the
// throttled reader: a chunk at a time under the codec semaphore, which serves
// its waiters in turn. A second loader gets its file read between two chunks
// of a large one and decodes while the large file is still being read: a
// third party holding the semaphore after the second loader's turn stops the
// large read, and the second loader still finishes.
TEST(ThumbLoaders, ASecondLoaderDecodesWhileALargeFileIsRead)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-throttle");
    const std::string strSmall = folder.Write("small.jpg", EncodeImage(Solid(64, 48, QColor(0, 0, 255)), "JPG"));
    // A JPEG whose picture follows 48 MiB of application data, and a TIFF of
    // 27 MiB: hundreds of chunks each.
    std::string large = EncodeImage(Solid(64, 48, QColor(255, 0, 0)), "JPG");
    std::string segment = "\xFF\xEF\xFF\xFF";
    segment.resize(2 + 65535, '\0');
    std::string padding;
    for (int i = 0; i < 768; ++i) {
        padding += segment;
    }
    large.insert(2, padding);
    const std::string strLargeJpeg = folder.Write("large.jpg", large);
    const std::string strLargeTiff = folder.Path("large.tif");
    const double grey[3] = { 90, 90, 90 };
    ASSERT_TRUE(WriteTiff(strLargeTiff, { 3072, 3072, 3, 8 }, grey));
    struct SCase {
        const char* pszName;
        bool bBrowser;
        std::function<int32_t()> fnLoad;
    };
    const SCase cases[] = {
        { "JPEG in the editor", false,
            [&] {
                std::unique_ptr<QImage> pBitmap;
                return LoadJpegThumbnail(strLargeJpeg, pBitmap, nullptr, nullptr, nullptr, true, PackSize(80, 80));
            } },
        { "JPEG in the browser", true,
            [&] {
                std::unique_ptr<QImage> pBitmap;
                return LoadJpegThumbnail(strLargeJpeg, pBitmap, nullptr, nullptr, nullptr, true, PackSize(80, 80));
            } },
        { "TIFF in the browser", true,
            [&] {
                std::unique_ptr<QImage> pBitmap;
                CExifData exif;
                return LoadTiffThumbnail(strLargeTiff, pBitmap, exif, nullptr, nullptr, PackSize(80, 80));
            } },
    };
    constexpr int32_t kRunning = 99;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CBuildScope build(c.bBrowser);
        ASSERT_EQ(g_CodecSemaphore.GetCount(), 1);
        ASSERT_EQ(g_CodecSemaphore.GetWaiting(), 0);
        std::atomic<int32_t> nLarge { kRunning };
        std::atomic<int32_t> nSecond { kRunning };
        std::atomic<bool> bHolding { false };
        std::atomic<bool> bLetGo { false };
        // In line in this order: the large file's loader, the second
        // loader, then a holder that keeps the semaphore until told.
        g_CodecSemaphore.Lock();
        std::thread large([&] { nLarge = c.fnLoad(); });
        const bool bLargeWaits = WaitUntil([] { return g_CodecSemaphore.GetWaiting() == 1; });
        std::thread second([&] {
            std::unique_ptr<QImage> pBitmap;
            nSecond = LoadJpegThumbnail(strSmall, pBitmap, nullptr, nullptr, nullptr, true, PackSize(80, 80));
        });
        const bool bSecondWaits = WaitUntil([] { return g_CodecSemaphore.GetWaiting() == 2; });
        std::thread holder([&] {
            CSemaphoreLock lock(g_CodecSemaphore);
            bHolding = true;
            WaitUntil([&] { return bLetGo.load(); }, 120000);
        });
        const bool bHolderWaits = WaitUntil([] { return g_CodecSemaphore.GetWaiting() == 3; });
        g_CodecSemaphore.Unlock();
        EXPECT_TRUE(bLargeWaits && bSecondWaits && bHolderWaits) << "the loaders did not queue for the semaphore";
        EXPECT_TRUE(WaitUntil([&] { return bHolding.load(); })) << "the holder never had its turn";
        // The large file's read is stopped between two chunks now.
        EXPECT_TRUE(WaitUntil([&] { return nSecond != kRunning; })) << "the second loader did not finish";
        EXPECT_EQ(nSecond, 1);
        EXPECT_EQ(nLarge, kRunning) << "the large file was read before the second loader had its turn";
        bLetGo = true;
        holder.join();
        second.join();
        large.join();
        EXPECT_EQ(nLarge, 1);
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
}

// A FIFO or a device named like a picture never blocks a loader: it is not
// opened for reading, and the item fails as a file that cannot be read.
TEST(ThumbLoaders, AFifoOrADeviceNamedLikeAPictureFailsWithoutBlocking)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-fifo");
    std::vector<std::string> names;
    for (const char* pszName : { "fifo.jpg", "fifo.tif", "fifo.cr2", "fifo.nef", "fifo.dng", "fifo.png" }) {
        ASSERT_EQ(::mkfifo(folder.Path(pszName).c_str(), 0600), 0) << pszName;
        names.push_back(pszName);
    }
    for (const auto& [pszName, pszDevice] :
        { std::pair { "zero.jpg", "/dev/zero" }, std::pair { "null.tif", "/dev/null" } }) {
        std::error_code error;
        std::filesystem::create_symlink(pszDevice, folder.Path(pszName), error);
        ASSERT_FALSE(error) << pszName;
        names.push_back(pszName);
    }
    for (const bool bBrowser : { false, true }) {
        CBuildScope build(bBrowser);
        for (const std::string& strName : names) {
            SCOPED_TRACE(strName + (bBrowser ? " in the browser" : " in the editor"));
            const std::string strPath = folder.Path(strName);
            CThumbItemFile item;
            item.SetFile(strPath, "", nullptr);
            std::atomic<bool> bDone { false };
            SLoad load {};
            std::thread loader([&] {
                load = Load(item, PackSize(80, 80), THUMB_SLOT_FULLSCREEN);
                bDone = true;
            });
            const bool bReturned = WaitUntil([&] { return bDone.load(); }, 30000);
            if (!bReturned) {
                // A writer lets a reader blocked in its open go on.
                const int fd = ::open(strPath.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            loader.join();
            EXPECT_TRUE(bReturned) << "the loader was blocked";
            EXPECT_TRUE(load.bFailed);
            EXPECT_EQ(load.nStage, THUMB_STAGE_DECODED);
            EXPECT_FALSE(item.m_pFullScreenBitmap);
        }
    }
}

// The name of a raw file handed to a FIFO and back, as fast as can be, while
// the raw loader loads it again and again: the loader opens the name once,
// and that open never waits for a writer. Each load shows the file or fails
// as a file that cannot be decoded here; none waits.
TEST(ThumbLoaders, ARawNameSwappedWithAFifoNeverBlocksTheLoader)
{
    CTempFolder folder("thumb-swap");
    const std::string strRaw = folder.Path("sensor.dng");
    ASSERT_TRUE(dng_test::WriteDng(strRaw));
    const std::string strFifo = folder.Path("swap.pipe");
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    constexpr int kLoads = 600;
    int nShown = 0;
    int nRefused = 0;
    bool bFree = false;
    {
        fifo_test::CNameSwapper swapper(strRaw, strFifo, folder.Path("swap.cr2"));
        ASSERT_TRUE(swapper.IsReady());
        bFree = fifo_test::RunsWithoutBlocking(
            [&](std::atomic<int>& nSteps) {
                for (int i = 0; i < kLoads; ++i) {
                    CExifData exif;
                    std::unique_ptr<QImage> pBitmap;
                    const int32_t nResult
                        = LoadRawThumbnail(folder.Path("swap.cr2"), pBitmap, exif, nullptr, true, PackSize(80, 80));
                    if (nResult == 1 && pBitmap && pBitmap->size() == QSize(32, 24)) {
                        ++nShown;
                    } else if (nResult == -2 && !pBitmap) {
                        ++nRefused;
                    }
                    ++nSteps;
                }
            },
            strFifo);
        EXPECT_GT(swapper.Swaps(), 0);
    }
    EXPECT_TRUE(bFree) << "a load waited in the open of the FIFO";
    EXPECT_EQ(nShown + nRefused, kLoads) << nShown << " shown, " << nRefused << " refused";
}
