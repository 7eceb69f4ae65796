// Saving 16-bit RGB images as JPEG and 8- and 16-bit TIFF files: round trips
// of pixels, EXIF fields, GPS position and ICC profile; the directories of
// the TIFF files; stops and failures that leave no partial file and keep an
// existing target; what outside tools read from the written files.
#include "image/formats/ImageWriter.h"
#include "image/colour/CColorProfile.h"
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/ImageKind.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/CExifData.h"
#include "image/formats/CJpegReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "platform/Event.h"
#include "platform/tests/FileSizeLimit.h"
#include "platform/tests/OwnNamespaceRun.h"
#include "platform/tests/SaveWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <tiffio.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

enum EFormat { FORMAT_JPEG, FORMAT_TIFF8, FORMAT_TIFF16 };

const char* FormatName(EFormat format)
{
    return format == FORMAT_JPEG ? "jpeg" : format == FORMAT_TIFF8 ? "tiff8" : "tiff16";
}

// An empty folder of its own per test, removed with everything in it.
struct STempFolder {
    STempFolder()
    {
        const auto* pInfo = testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised tests have a '/' in their names.
        std::string strName = std::string(pInfo->test_suite_name()) + "_" + pInfo->name();
        std::replace(strName.begin(), strName.end(), '/', '_');
        path = fs::temp_directory_path() / ("vx_writer_" + std::to_string(getpid()) + "_" + strName);
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~STempFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        return names;
    }
    fs::path path;
};

Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& strText)
{
    std::ofstream(path, std::ios::binary) << strText;
}

// Smooth 16-bit gradients whose low bytes vary, so that an 8-bit path cannot
// pass for a 16-bit one. Logical R, G, B of pixel (x, y).
void SourcePixel(uint32_t x, uint32_t y, uint16_t rgb[3])
{
    rgb[0] = static_cast<uint16_t>(1000 + x * 900 + y * 13);
    rgb[1] = static_cast<uint16_t>(2000 + y * 1500 + x * 7);
    rgb[2] = static_cast<uint16_t>(60000 - x * 500 - y * 600);
}

std::unique_ptr<CAImageRGB16> MakeSource(uint32_t w, uint32_t h)
{
    auto pImage = std::make_unique<CAImageRGB16>();
    EXPECT_TRUE(pImage->Allocate(w, h));
    std::vector<uint16_t> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            SourcePixel(x, y, &row[3 * x]);
        pImage->PutRowRGB16(row.data(), 0, y, w);
    }
    return pImage;
}

// The EXIF record of a photograph with GPS position (33° 52' 12" S,
// 151° 12' 30" E, 58 m) and its kept block.
void FillExif(CExifData& exif, bool bGps)
{
    SExifInfo& info = *exif.m_pInfo;
    std::strcpy(info.szMake, "Quorvex");
    std::strcpy(info.szModel, "QX-9");
    std::strcpy(info.szArtist, "A. Photographer");
    std::strcpy(info.szCopyright, "CC BY 4.0");
    std::strcpy(info.szDateTimeOriginal, "2024:05:17 18:42:07");
    info.fExposureTime = 1.0f / 250;
    info.fFNumber = 5.6f;
    info.fFocalLength = 35.7f;
    info.nISO = 200;
    info.fXResolution = 300.0f;
    info.fYResolution = 300.0f;
    info.nResolutionUnit = 2;
    const uint8_t version[4] = { 2, 3, 0, 0 };
    std::memcpy(exif.m_gpsVersion, version, 4);
    if (bGps) {
        exif.m_gpsLatitudeRef[0] = 'S';
        exif.m_gpsLongitudeRef[0] = 'E';
        const uint32_t lat[6] = { 33, 1, 52, 1, 1200, 100 };
        const uint32_t lon[6] = { 151, 1, 12, 1, 30, 1 };
        std::memcpy(exif.m_gpsLatitude, lat, sizeof lat);
        std::memcpy(exif.m_gpsLongitude, lon, sizeof lon);
        exif.m_gpsAltitude[0] = 580;
        exif.m_gpsAltitude[1] = 10;
    }
    // Without bGps the record looks like a camera raw file's: a GPS version
    // but all rationals 0/0.
    ASSERT_TRUE(exif.WriteExifBlock());
}

CColorProfile SrgbProfile()
{
    CColorProfile profile;
    EXPECT_TRUE(profile.LoadFromResource(350));
    return profile;
}

int32_t Save(EFormat format, CAImageRGB16& image, const fs::path& path, CTaskProgress* pTask, const CExifData* pExif,
    const CColorProfile* pProfile, bool bLzw = false)
{
    switch (format) {
    case FORMAT_JPEG:
        return image.SaveJpeg(path, 95, pTask, pExif, pProfile);
    case FORMAT_TIFF8:
        return image.SaveTiff(path, IMAGE_KIND_RGB8, pTask, pExif, pProfile, bLzw);
    case FORMAT_TIFF16:
        return image.SaveTiff(path, IMAGE_KIND_RGB16, pTask, pExif, pProfile, bLzw);
    }
    return 0;
}

// ---- A reader of the raw TIFF directories (independent of libtiff) ----

struct SEntry {
    uint16_t nType = 0;
    uint32_t nCount = 0;
    Bytes value;
    std::string Text() const { return std::string(value.begin(), std::find(value.begin(), value.end(), 0)); }
    uint32_t Number(size_t i = 0) const
    {
        if (nType == 3)
            return value[2 * i] | (value[2 * i + 1] << 8);
        if (nType == 1)
            return value[i];
        return value[4 * i] | (value[4 * i + 1] << 8) | (value[4 * i + 2] << 16) | (uint32_t(value[4 * i + 3]) << 24);
    }
    double Rational(size_t i = 0) const
    {
        const auto u32 = [&](size_t o) {
            return value[o] | (value[o + 1] << 8) | (value[o + 2] << 16) | (uint32_t(value[o + 3]) << 24);
        };
        return double(u32(8 * i)) / double(u32(8 * i + 4));
    }
};
using Ifd = std::map<uint16_t, SEntry>;

uint32_t TypeSize(uint16_t nType)
{
    switch (nType) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    default:
        return 8;
    }
}

// The entries of the little-endian directory at nOffset; empty when it lies
// outside the file.
Ifd ReadIfd(const Bytes& file, uint32_t nOffset)
{
    Ifd ifd;
    const auto u16 = [&](size_t o) { return uint16_t(file[o] | (file[o + 1] << 8)); };
    const auto u32 = [&](size_t o) {
        return uint32_t(file[o] | (file[o + 1] << 8) | (file[o + 2] << 16) | (uint32_t(file[o + 3]) << 24));
    };
    if (file.size() < 8 || file[0] != 'I' || size_t(nOffset) + 2 > file.size())
        return ifd;
    const uint16_t nEntries = u16(nOffset);
    if (size_t(nOffset) + 2 + 12 * size_t(nEntries) > file.size())
        return ifd;
    for (uint16_t i = 0; i < nEntries; ++i) {
        const size_t p = nOffset + 2 + 12 * size_t(i);
        SEntry entry;
        entry.nType = u16(p + 2);
        entry.nCount = u32(p + 4);
        const size_t nBytes = size_t(entry.nCount) * TypeSize(entry.nType);
        const size_t nFrom = nBytes <= 4 ? p + 8 : u32(p + 8);
        if (nFrom + nBytes > file.size())
            return {};
        entry.value.assign(file.begin() + nFrom, file.begin() + nFrom + nBytes);
        ifd[u16(p)] = entry;
    }
    return ifd;
}

Ifd ReadIfd0(const Bytes& file)
{
    if (file.size() < 8)
        return {};
    return ReadIfd(file, file[4] | (file[5] << 8) | (file[6] << 16) | (uint32_t(file[7]) << 24));
}

// ---- Pixels read back through the libraries ----

struct SPixels {
    uint32_t nWidth = 0, nHeight = 0, nBits = 0;
    std::vector<uint32_t> rgb; // logical R, G, B per pixel
    Bytes icc;
};

SPixels ReadTiffPixels(const fs::path& path)
{
    SPixels out;
    TIFF* pTiff = TIFFOpen(path.c_str(), "r");
    if (pTiff == nullptr)
        return out;
    uint16_t nBits = 0, nSamples = 0;
    TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &out.nWidth);
    TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &out.nHeight);
    TIFFGetField(pTiff, TIFFTAG_BITSPERSAMPLE, &nBits);
    TIFFGetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, &nSamples);
    out.nBits = nBits;
    uint32_t nIcc = 0;
    void* pIcc = nullptr;
    if (TIFFGetField(pTiff, TIFFTAG_ICCPROFILE, &nIcc, &pIcc))
        out.icc.assign(static_cast<uint8_t*>(pIcc), static_cast<uint8_t*>(pIcc) + nIcc);
    if (nSamples == 3) {
        Bytes line(TIFFScanlineSize(pTiff));
        for (uint32_t y = 0; y < out.nHeight; ++y) {
            if (TIFFReadScanline(pTiff, line.data(), y, 0) < 0)
                break;
            for (uint32_t i = 0; i < out.nWidth * 3; ++i)
                out.rgb.push_back(nBits == 16 ? reinterpret_cast<const uint16_t*>(line.data())[i] : line[i]);
        }
    }
    TIFFClose(pTiff);
    return out;
}

SPixels ReadJpegPixels(const fs::path& path, Bytes* pExifBlock)
{
    SPixels out;
    FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        return out;
    try {
        CJpegReader reader;
        reader.SetSourceFile(pFile);
        reader.ReadHeader();
        reader.SetOutputRGB();
        reader.DisableQuantize();
        reader.SetFullScale();
        if (reader.m_pExifBlock != nullptr)
            pExifBlock->assign(reader.m_pExifBlock, reader.m_pExifBlock + reader.m_nExifBlockSize);
        if (reader.m_pIccProfile)
            out.icc.assign(reader.m_pIccProfile.get(), reader.m_pIccProfile.get() + reader.m_nIccProfileSize);
        reader.StartDecompress();
        out.nWidth = reader.GetOutputWidth();
        out.nHeight = reader.GetOutputHeight();
        out.nBits = 8;
        Bytes line(size_t(out.nWidth) * 3);
        while (reader.GetOutputScanline() < out.nHeight) {
            reader.ReadScanline(line.data());
            for (uint32_t x = 0; x < out.nWidth; ++x)
                for (int c = 2; c >= 0; --c) // B, G, R in the row
                    out.rgb.push_back(line[3 * x + c]);
        }
        reader.FinishDecompress();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    std::fclose(pFile);
    return out;
}

// Marker types of the segments before the scan.
std::vector<uint8_t> JpegMarkers(const Bytes& b)
{
    std::vector<uint8_t> markers;
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) {
        markers.push_back(b[i + 1]);
        i += 2 + ((b[i + 2] << 8) | b[i + 3]);
    }
    return markers;
}

bool HaveTool(const char* pszName)
{
    return std::system((std::string("command -v ") + pszName + " >/dev/null 2>&1").c_str()) == 0;
}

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

// The number after "<name>: " in exiftool's short output; -1 when absent.
double TagNumber(const std::string& strTags, const std::string& strName)
{
    const size_t nAt = strTags.find(strName + ": ");
    return nAt == std::string::npos ? -1.0 : std::strtod(strTags.c_str() + nAt + strName.size() + 2, nullptr);
}

struct STask {
    STask() { task.m_pStopEvent = &stop; }
    CEventReset stop;
    CTaskProgress task;
};

} // namespace

// Each format keeps the pixels (TIFF exactly, JPEG within the quality's
// error), the EXIF fields, the GPS position and the profile bytes; the file
// replaces an existing one and nothing else stays in the folder.
class ImageWriterRoundTrip : public testing::TestWithParam<EFormat> { };

TEST_P(ImageWriterRoundTrip, KeepsPixelsExifGpsAndProfile)
{
    const EFormat format = GetParam();
    const uint32_t w = 37, h = 23; // odd: partial JPEG blocks, padded rows
    auto pImage = MakeSource(w, h);
    CExifData exif;
    FillExif(exif, true);
    const CColorProfile profile = SrgbProfile();
    STempFolder folder;
    const fs::path path = folder.path / (std::string("out.") + (format == FORMAT_JPEG ? "jpg" : "tif"));
    WriteText(path, "an older file of the same name");

    STask task;
    task.task.SetRange(10, 60);
    ASSERT_EQ(Save(format, *pImage, path, &task.task, &exif, &profile), LOAD_OK) << task.task.GetErrorText();
    EXPECT_EQ(task.task.GetErrorText(), "");
    EXPECT_EQ(folder.Names(), std::vector<std::string> { path.filename().string() });
    EXPECT_EQ(task.task.m_nPercent.load(), int32_t(10 + ((h - 1) * 100 / h) * 50 / 100));

    Bytes exifBlock;
    const SPixels pixels = format == FORMAT_JPEG ? ReadJpegPixels(path, &exifBlock) : ReadTiffPixels(path);
    ASSERT_EQ(pixels.nWidth, w);
    ASSERT_EQ(pixels.nHeight, h);
    ASSERT_EQ(pixels.rgb.size(), size_t(w) * h * 3);
    EXPECT_EQ(pixels.icc, Bytes(profile.GetData(), profile.GetData() + profile.GetSize()));

    int32_t nMaxError = 0;
    int64_t nErrorSum = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t rgb[3];
            SourcePixel(x, y, rgb);
            for (int c = 0; c < 3; ++c) {
                const int32_t nWritten = int32_t(pixels.rgb[(size_t(y) * w + x) * 3 + c]);
                const int32_t nExpected = format == FORMAT_TIFF16 ? rgb[c] : rgb[c] >> 8;
                nMaxError = std::max(nMaxError, std::abs(nWritten - nExpected));
                nErrorSum += std::abs(nWritten - nExpected);
            }
        }
    }
    // Quality 95 with the library's chroma subsampling: a few units at most.
    EXPECT_LE(nMaxError, format == FORMAT_JPEG ? 8 : 0);
    EXPECT_LE(double(nErrorSum) / (w * h * 3), format == FORMAT_JPEG ? 1.5 : 0.0);

    if (format == FORMAT_JPEG) {
        // The kept block travels with the saved frame's size; it holds the
        // GPS position.
        Bytes expected(exif.m_pBlock.get(), exif.m_pBlock.get() + exif.m_nBlockSize);
        ASSERT_TRUE(CExifData::SetBlockPixelDimensions(expected.data(), expected.size(), w, h));
        EXPECT_EQ(exifBlock, expected);
        CExifData back;
        ASSERT_TRUE(back.ParseExif(exifBlock.data(), exifBlock.size()));
        EXPECT_STREQ(back.m_pInfo->szMake, "Quorvex");
        EXPECT_EQ(back.m_gpsLatitudeRef[0], 'S');
        EXPECT_EQ(std::vector<uint32_t>(back.m_gpsLatitude, back.m_gpsLatitude + 6),
            std::vector<uint32_t>(exif.m_gpsLatitude, exif.m_gpsLatitude + 6));
        EXPECT_EQ(JpegMarkers(ReadAll(path)),
            (std::vector<uint8_t> { 0xE0, 0xE1, 0xE2, 0xFE, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4 }));
        return;
    }

    const Bytes file = ReadAll(path);
    Ifd ifd0 = ReadIfd0(file);
    EXPECT_EQ(ifd0[305].Text(), "Velantrix RAZ Uzuzoru 2");
    EXPECT_EQ(ifd0[305].nCount, 24u);
    EXPECT_EQ(ifd0[271].Text(), "Quorvex");
    EXPECT_EQ(ifd0[272].Text(), "QX-9");
    EXPECT_EQ(ifd0[315].Text(), "A. Photographer");
    EXPECT_EQ(ifd0[33432].Text(), "CC BY 4.0");
    EXPECT_EQ(ifd0[282].Rational(), 300.0);
    EXPECT_EQ(ifd0[283].Rational(), 300.0);
    EXPECT_EQ(ifd0[296].Number(), 2u);
    EXPECT_EQ(ifd0[274].Number(), 1u);
    EXPECT_EQ(ifd0[278].Number(), 1u);
    EXPECT_EQ(ifd0[258].Number(), format == FORMAT_TIFF16 ? 16u : 8u);

    Ifd exifIfd = ReadIfd(file, ifd0[34665].Number());
    EXPECT_EQ(exifIfd[36867].Text(), "2024:05:17 18:42:07");
    EXPECT_NEAR(exifIfd[37386].Rational(), 35.7, 1e-6);
    EXPECT_EQ(exifIfd[34855].Number(), 200u);
    EXPECT_NEAR(exifIfd[33437].Rational(), 5.6, 1e-6);
    EXPECT_NEAR(exifIfd[33434].Rational(), 0.004, 1e-9);

    Ifd gps = ReadIfd(file, ifd0[34853].Number());
    EXPECT_EQ(gps.size(), 7u);
    EXPECT_EQ(gps[0].value, (Bytes { 2, 3, 0, 0 }));
    EXPECT_EQ(gps[1].Text(), "S");
    EXPECT_EQ(gps[3].Text(), "E");
    EXPECT_EQ(gps[5].Number(), 0u);
    ASSERT_EQ(gps[2].nCount, 3u);
    ASSERT_EQ(gps[4].nCount, 3u);
    const double latitude[3] = { 33, 52, 12 }, longitude[3] = { 151, 12, 30 };
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(gps[2].Rational(i), latitude[i], 1e-6) << i;
        EXPECT_NEAR(gps[4].Rational(i), longitude[i], 1e-6) << i;
    }
    EXPECT_NEAR(gps[6].Rational(), 58.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageWriterRoundTrip, testing::Values(FORMAT_JPEG, FORMAT_TIFF8, FORMAT_TIFF16),
    [](const testing::TestParamInfo<EFormat>& info) { return std::string(FormatName(info.param)); });

// Which tags and directories a TIFF holds follows the record: text tags and
// the EXIF directory only with a kept block, the GPS directory only with a
// GPS position (a raw file's record with 0/0 rationals has none), the
// resolution always, LZW on request.
TEST(ImageWriterTiff, DirectoriesFollowTheRecord)
{
    struct SCase {
        const char* pszName;
        bool bBlock, bGps, bProfile, bLzw;
    } cases[] = {
        { "block with GPS", true, true, true, false },
        { "raw file without GPS, LZW", true, false, true, true },
        { "no block, no GPS", false, false, false, false },
        { "GPS without block, LZW", false, true, false, true },
    };
    auto pImage = MakeSource(19, 17);
    STempFolder folder;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CExifData exif;
        FillExif(exif, c.bGps);
        if (!c.bBlock) {
            exif.m_pBlock.reset();
            exif.m_nBlockSize = 0;
        }
        CColorProfile profile;
        if (c.bProfile)
            profile = SrgbProfile();
        const fs::path path = folder.path / "dirs.tif";
        ASSERT_EQ(pImage->SaveTiff(path, IMAGE_KIND_RGB16, nullptr, &exif, &profile, c.bLzw), LOAD_OK);
        const Bytes file = ReadAll(path);
        Ifd ifd0 = ReadIfd0(file);
        for (uint16_t nTag : { 305, 271, 272, 315, 33432, 34665 })
            EXPECT_EQ(ifd0.count(nTag), c.bBlock ? 1u : 0u) << nTag;
        EXPECT_EQ(ifd0.count(34853), c.bGps ? 1u : 0u);
        EXPECT_EQ(ifd0.count(34675), c.bProfile ? 1u : 0u);
        for (uint16_t nTag : { 282, 283, 296 })
            EXPECT_EQ(ifd0.count(nTag), 1u) << nTag;
        EXPECT_EQ(ifd0[259].Number(), c.bLzw ? 5u : 1u);
        if (c.bGps) {
            EXPECT_EQ(ReadIfd(file, ifd0[34853].Number()).size(), 7u);
        }
        // LZW or not, the pixels are the same.
        const SPixels pixels = ReadTiffPixels(path);
        ASSERT_EQ(pixels.rgb.size(), size_t(19) * 17 * 3);
        uint16_t rgb[3];
        SourcePixel(18, 16, rgb);
        EXPECT_EQ(pixels.rgb[(16 * 19 + 18) * 3 + 2], rgb[2]);
    }
}

// Whether libtiff holds a value for nTag in the directory it has read; the
// buffers take any kind of value (a number, or a count and a pointer).
bool HasTiffTag(TIFF* pTiff, uint32_t nTag)
{
    alignas(8) unsigned char value[64] = {}, values[64] = {};
    return TIFFGetField(pTiff, nTag, value, values) == 1;
}

// The tags a saved TIFF holds follow the record, field by field, as the JPEG
// block's do: exposure time, f-number, ISO and focal length only when the
// record holds them (a source without exposure data gets none), the GPS
// altitude only when the position has one (0/0 is none, 0/1 is sea level).
// Low ISO speeds are written as read.
TEST(ImageWriterTiff, ExifAndGpsTagsOnlyWhenHeld)
{
    struct SCase {
        const char* pszName;
        float fExposureTime, fFNumber, fFocalLength;
        int32_t nISO;
        uint32_t altitude[2];
    };
    const SCase cases[] = {
        { "everything", 1.0f / 250, 5.6f, 35.7f, 200, { 580, 10 } },
        { "no exposure data", 0, 0, 0, 0, { 580, 10 } },
        { "no exposure time", 0, 5.6f, 35.7f, 200, { 580, 10 } },
        { "no f-number", 1.0f / 250, 0, 35.7f, 200, { 580, 10 } },
        { "no focal length", 1.0f / 250, 5.6f, 0, 200, { 580, 10 } },
        { "no ISO", 1.0f / 250, 5.6f, 35.7f, 0, { 580, 10 } },
        { "phone at ISO 32", 1.0f / 120, 1.8f, 4.3f, 32, { 580, 10 } },
        { "position without altitude", 1.0f / 250, 5.6f, 35.7f, 200, { 0, 0 } },
        { "position at sea level", 1.0f / 250, 5.6f, 35.7f, 200, { 0, 1 } },
    };
    auto pImage = MakeSource(17, 9);
    STempFolder folder;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CExifData exif;
        FillExif(exif, true);
        SExifInfo& info = *exif.m_pInfo;
        info.fExposureTime = c.fExposureTime;
        info.fFNumber = c.fFNumber;
        info.fFocalLength = c.fFocalLength;
        info.nISO = c.nISO;
        exif.m_gpsAltitude[0] = c.altitude[0];
        exif.m_gpsAltitude[1] = c.altitude[1];
        ASSERT_TRUE(exif.WriteExifBlock());
        const fs::path path = folder.path / "held.tif";
        ASSERT_EQ(pImage->SaveTiff(path, IMAGE_KIND_RGB8, nullptr, &exif, nullptr, false), LOAD_OK);

        TIFF* pTiff = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(pTiff, nullptr);
        toff_t nExif = 0, nGps = 0;
        ASSERT_EQ(TIFFGetField(pTiff, TIFFTAG_EXIFIFD, &nExif), 1);
        ASSERT_EQ(TIFFGetField(pTiff, TIFFTAG_GPSIFD, &nGps), 1);
        ASSERT_TRUE(TIFFReadEXIFDirectory(pTiff, nExif));
        EXPECT_EQ(HasTiffTag(pTiff, EXIFTAG_EXPOSURETIME), c.fExposureTime != 0);
        EXPECT_EQ(HasTiffTag(pTiff, EXIFTAG_FNUMBER), c.fFNumber != 0);
        EXPECT_EQ(HasTiffTag(pTiff, EXIFTAG_FOCALLENGTH), c.fFocalLength != 0);
        uint16_t nIsoCount = 0;
        const uint16_t* pIso = nullptr;
        const bool bIso = TIFFGetField(pTiff, EXIFTAG_ISOSPEEDRATINGS, &nIsoCount, &pIso) == 1;
        EXPECT_EQ(bIso, c.nISO != 0);
        if (bIso) {
            ASSERT_EQ(nIsoCount, 1);
            EXPECT_EQ(pIso[0], c.nISO);
        }
        EXPECT_TRUE(HasTiffTag(pTiff, EXIFTAG_DATETIMEORIGINAL));
        ASSERT_TRUE(TIFFReadGPSDirectory(pTiff, nGps));
        const bool bAltitude = c.altitude[1] != 0;
        EXPECT_EQ(HasTiffTag(pTiff, GPSTAG_ALTITUDE), bAltitude);
        EXPECT_EQ(HasTiffTag(pTiff, GPSTAG_ALTITUDEREF), bAltitude);
        EXPECT_TRUE(HasTiffTag(pTiff, GPSTAG_LATITUDE));
        EXPECT_TRUE(HasTiffTag(pTiff, GPSTAG_LONGITUDE));
        TIFFClose(pTiff);

        // The JPEG block of the same record carries the same ISO speed.
        CExifData back;
        Bytes block(exif.m_pBlock.get(), exif.m_pBlock.get() + exif.m_nBlockSize);
        ASSERT_TRUE(back.ParseExif(block.data(), block.size()));
        EXPECT_EQ(back.m_pInfo->nISO, c.nISO);
    }
}

// Gray kinds, the image's own record and profile when none is passed, and a
// nominal size smaller than the canvas.
TEST(ImageWriterTiff, GrayKindsOwnMetadataAndNominalSize)
{
    auto pImage = MakeSource(40, 30);
    ASSERT_TRUE(pImage->SetNominalSize(33, 21));
    FillExif(pImage->m_exif, true);
    pImage->m_profile = SrgbProfile();
    STempFolder folder;
    for (uint32_t nKind : { IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16, IMAGE_KIND_RGB16 }) {
        SCOPED_TRACE(nKind);
        const fs::path path = folder.path / "nominal.tif";
        ASSERT_EQ(pImage->SaveTiff(path, nKind, nullptr, nullptr, nullptr, false), LOAD_OK);
        const Bytes file = ReadAll(path);
        Ifd ifd0 = ReadIfd0(file);
        EXPECT_EQ(ifd0[256].Number(), 33u);
        EXPECT_EQ(ifd0[257].Number(), 21u);
        const bool bGray = nKind != IMAGE_KIND_RGB16;
        EXPECT_EQ(ifd0[277].Number(), bGray ? 1u : 3u);
        EXPECT_EQ(ifd0[262].Number(), bGray ? 1u : 2u);
        EXPECT_EQ(ifd0[258].Number(), nKind == IMAGE_KIND_GRAY8 ? 8u : 16u);
        EXPECT_EQ(ifd0[271].Text(), "Quorvex");
        EXPECT_EQ(ifd0[34675].value,
            Bytes(pImage->m_profile.GetData(), pImage->m_profile.GetData() + pImage->m_profile.GetSize()));
        if (!bGray) {
            const SPixels pixels = ReadTiffPixels(path);
            ASSERT_EQ(pixels.rgb.size(), size_t(33) * 21 * 3);
            uint16_t rgb[3];
            SourcePixel(32, 20, rgb);
            EXPECT_EQ(pixels.rgb[(20 * 33 + 32) * 3 + 0], rgb[0]);
        }
    }
}

// A stop during the save returns 0 without a text, leaves no file behind
// and an existing target as it was.
TEST(ImageWriter, StopLeavesNoFileAndKeepsTheTarget)
{
    auto pImage = MakeSource(64, 48);
    CExifData exif;
    FillExif(exif, true);
    const CColorProfile profile = SrgbProfile();
    for (EFormat format : { FORMAT_JPEG, FORMAT_TIFF8, FORMAT_TIFF16 }) {
        for (bool bExisting : { false, true }) {
            SCOPED_TRACE(std::string(FormatName(format)) + (bExisting ? " over a file" : " new"));
            STempFolder folder;
            const fs::path path = folder.path / "stopped.out";
            if (bExisting)
                WriteText(path, "keep me");
            STask task;
            task.stop.SetEvent();
            EXPECT_EQ(Save(format, *pImage, path, &task.task, &exif, &profile), LOAD_STOPPED);
            EXPECT_EQ(task.task.GetErrorText(), "");
            if (bExisting) {
                EXPECT_EQ(folder.Names(), std::vector<std::string> { "stopped.out" });
                const Bytes kept = ReadAll(path);
                EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
            } else {
                EXPECT_TRUE(folder.Names().empty());
            }
        }
    }
}

// Failures give -1 with a text and create nothing: a missing folder (the
// system's text), a kind the TIFF writer does not write, an empty image.
TEST(ImageWriter, FailuresGiveErrorAndText)
{
    auto pImage = MakeSource(8, 8);
    STempFolder folder;
    const std::string strNoFolder = FormatSystemError(ENOENT);
    ASSERT_FALSE(strNoFolder.empty());
    for (EFormat format : { FORMAT_JPEG, FORMAT_TIFF8, FORMAT_TIFF16 }) {
        SCOPED_TRACE(FormatName(format));
        STask task;
        EXPECT_EQ(
            Save(format, *pImage, folder.path / "missing" / "out.img", &task.task, nullptr, nullptr), LOAD_FAILED);
        EXPECT_EQ(task.task.GetErrorText(), strNoFolder);
        // Without a task the result alone tells.
        EXPECT_EQ(Save(format, *pImage, folder.path / "missing" / "out.img", nullptr, nullptr, nullptr), LOAD_FAILED);
    }

    STask task;
    EXPECT_EQ(
        pImage->SaveTiff(folder.path / "kind.tif", IMAGE_KIND_YUV16, &task.task, nullptr, nullptr, false), LOAD_FAILED);
    EXPECT_EQ(task.task.GetErrorText(), vxstr::kSavingError);

    CAImageRGB16 empty;
    STask emptyTask;
    EXPECT_EQ(empty.SaveJpeg(folder.path / "empty.jpg", 90, &emptyTask.task, nullptr, nullptr), LOAD_FAILED);
    EXPECT_FALSE(emptyTask.task.GetErrorText().empty());
    EXPECT_TRUE(folder.Names().empty());
}

namespace {

// Saves the image in every format into folder, where a file of that name
// holds "old", and expects each save to fail with the system's text for
// nError, leaving that file as it was and nothing else.
void ExpectEverySaveFails(CAImageRGB16& image, const fs::path& folder, int nError,
    const std::function<int32_t(const std::function<int32_t()>&)>& run)
{
    const std::string strReason = FormatSystemError(nError);
    ASSERT_FALSE(strReason.empty());
    for (EFormat format : { FORMAT_JPEG, FORMAT_TIFF8, FORMAT_TIFF16 }) {
        SCOPED_TRACE(FormatName(format));
        STask task;
        const fs::path target = folder / "out.img";
        EXPECT_EQ(run([&] { return Save(format, image, target, &task.task, nullptr, nullptr); }), LOAD_FAILED);
        EXPECT_EQ(task.task.GetErrorText(), strReason);
        EXPECT_EQ(save_test::FolderNames(folder), std::vector<std::string> { "out.img" });
        EXPECT_EQ(save_test::ReadText(target), "old");
    }
}

} // namespace

// A write the system refuses half-way gives the system's reason, for every
// format (the JPEG stream and libtiff lose it on their way): here a file
// size limit, which needs no mount.
TEST(ImageWriter, AWriteRefusedOnTheWayGivesTheSystemsReason)
{
    auto pImage = MakeSource(300, 200);
    STempFolder folder;
    WriteText(folder.path / "out.img", "old");
    ExpectEverySaveFails(*pImage, folder.path, EFBIG, [](const std::function<int32_t()>& save) {
        CScopedFileSizeLimit limit(8192);
        return save();
    });
}

// The same on real file systems, in a mount namespace of the test's own: a
// small disk that fills up during the save ("No space left on device") and
// the same disk mounted read-only (root ignores permission bits, a
// read-only mount refuses it too). Skipped where no such namespace can be
// made.
TEST(ImageWriter, AFullAndAReadOnlyDiskGiveTheirReasons)
{
    constexpr const char* kInNamespace = "VX_TEST_WRITER_DISKS";
    if (!InOwnNamespaceRun(kInNamespace)) {
        STempFolder output;
        RunCurrentTestInOwnNamespaceAsItself(
            kInNamespace, "--user --map-root-user --mount", (output.path / "child.txt").string());
        return;
    }
    auto pImage = MakeSource(300, 200);
    STempFolder folder;
    const fs::path disk = folder.path / "card";
    fs::create_directory(disk);
    ASSERT_EQ(::mount("vx-card", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    WriteText(disk / "out.img", "old");
    // A few pages are left while a save runs: every format needs more.
    ExpectEverySaveFails(*pImage, disk, ENOSPC, [&](const std::function<int32_t()>& save) {
        WriteText(disk / "filler", std::string(64 * 1024 - 3 * 4096, 'f'));
        const int32_t nResult = save();
        fs::remove(disk / "filler");
        return nResult;
    });
    ASSERT_EQ(::mount("vx-card", disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
    ExpectEverySaveFails(*pImage, disk, EROFS, [](const std::function<int32_t()>& save) { return save(); });
    ::umount2(disk.c_str(), MNT_DETACH);
}

// A save makes no name but a fresh temporary of the shared writer: links
// planted at the names a process id and a counter give are neither followed
// nor in the way, and the file replaced keeps its mode.
TEST(ImageWriter, SavesThroughAFreshTemporaryWithTheOldMode)
{
    auto pImage = MakeSource(16, 12);
    for (EFormat format : { FORMAT_JPEG, FORMAT_TIFF8, FORMAT_TIFF16 }) {
        SCOPED_TRACE(FormatName(format));
        STempFolder folder;
        const fs::path out = folder.path / "out";
        fs::create_directory(out);
        const fs::path bait = folder.path / "bait.txt";
        WriteText(bait, "not yours");
        const fs::path target = out / "photo.img";
        WriteText(target, "old");
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        std::vector<std::string> names;
        for (int n = 0; n < 200; ++n)
            names.push_back(".photo.img." + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp");
        save_test::PlantLinks(out, names, bait);

        save_test::CCreatedNames created(out);
        ASSERT_TRUE(created.IsWatching()) << created.GetError();
        STask task;
        ASSERT_EQ(Save(format, *pImage, target, &task.task, nullptr, nullptr), LOAD_OK) << task.task.GetErrorText();
        EXPECT_TRUE(save_test::OnlySaveTemporaries(created.Take(), "photo.img"));
        EXPECT_EQ(save_test::ReadText(bait), "not yours");
        EXPECT_GT(ReadAll(target).size(), 3u);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        names.push_back("photo.img");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(save_test::FolderNames(out), names);
    }
}

// Without a kept block or profile the JPEG has no APP1 or APP2 marker but
// still the empty comment.
TEST(ImageWriterJpeg, NoMetadataWritesOnlyTheComment)
{
    auto pImage = MakeSource(16, 16);
    STempFolder folder;
    const fs::path path = folder.path / "plain.jpg";
    ASSERT_EQ(pImage->SaveJpeg(path, 90, nullptr, nullptr, nullptr), LOAD_OK);
    const std::vector<uint8_t> markers = JpegMarkers(ReadAll(path));
    ASSERT_GE(markers.size(), 2u);
    EXPECT_EQ(markers[0], 0xE0);
    EXPECT_EQ(markers[1], 0xFE);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 0);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE2), 0);
}

// A position read from a GPS directory without GPSVersionID (phones and
// compact cameras often write none) is saved by both writers.
TEST(ImageWriter, PositionWithoutGpsVersionIsSaved)
{
    if (!HaveTool("exiftool"))
        GTEST_SKIP() << "exiftool not installed";
    auto pImage = MakeSource(16, 8);
    CExifData exif;
    FillExif(exif, true);
    std::memset(exif.m_gpsVersion, 0, sizeof exif.m_gpsVersion);
    ASSERT_TRUE(exif.WriteExifBlock());
    STempFolder folder;
    for (EFormat format : { FORMAT_JPEG, FORMAT_TIFF8 }) {
        SCOPED_TRACE(FormatName(format));
        const fs::path path = folder.path / (format == FORMAT_JPEG ? "gps.jpg" : "gps.tif");
        ASSERT_EQ(Save(format, *pImage, path, nullptr, &exif, nullptr), LOAD_OK);
        const std::string strTags
            = RunCommand("exiftool -n -S -GPSVersionID -GPSLatitude -GPSLongitude " + path.string());
        EXPECT_EQ(strTags, "GPSVersionID: 2 2 0 0\nGPSLatitude: -33.87\nGPSLongitude: 151.208333333333\n");
    }
}

// The messages libtiff gives while it reads a file's image and EXIF
// directories.
int CollectTiffMessage(TIFF* /*pTiff*/, void* pUser, const char* pszModule, const char* pszFormat, va_list args)
{
    char szText[512];
    std::vsnprintf(szText, sizeof szText, pszFormat, args);
    static_cast<std::vector<std::string>*>(pUser)->push_back(std::string(pszModule ? pszModule : "") + ": " + szText);
    return 1;
}

// A source without a whole shooting date (none, or one cut short) gives a
// file without a date tag in every format, read by libtiff without a
// warning; a whole date is written whole. exiftool reads the same.
TEST(ImageWriter, DateTagOnlyForAWholeShootingDate)
{
    const bool bExiftool = HaveTool("exiftool");
    struct SCase {
        const char* pszName;
        const char* pszDate;
        bool bWritten;
    } cases[] = {
        { "no date", "", false },
        { "date cut short", "2024:05:17", false },
        { "whole date", "2024:05:17 18:42:07", true },
    };
    auto pImage = MakeSource(16, 8);
    STempFolder folder;
    for (const SCase& c : cases) {
        for (EFormat format : { FORMAT_JPEG, FORMAT_TIFF8, FORMAT_TIFF16 }) {
            SCOPED_TRACE(std::string(c.pszName) + ", " + FormatName(format));
            CExifData exif;
            FillExif(exif, true);
            std::memset(exif.m_pInfo->szDateTimeOriginal, 0, sizeof exif.m_pInfo->szDateTimeOriginal);
            std::strcpy(exif.m_pInfo->szDateTimeOriginal, c.pszDate);
            ASSERT_TRUE(exif.WriteExifBlock());
            const fs::path path = folder.path / (std::string("dated.") + (format == FORMAT_JPEG ? "jpg" : "tif"));
            ASSERT_EQ(Save(format, *pImage, path, nullptr, &exif, nullptr), LOAD_OK);

            // The EXIF directory as stored: in the TIFF file, or in the
            // TIFF structure of the JPEG's block.
            Bytes tiff = ReadAll(path);
            if (format == FORMAT_JPEG) {
                Bytes block;
                ReadJpegPixels(path, &block);
                ASSERT_GT(block.size(), 6u);
                tiff.assign(block.begin() + 6, block.end());
            }
            Ifd exifIfd = ReadIfd(tiff, ReadIfd0(tiff)[34665].Number());
            ASSERT_TRUE(exifIfd.count(36864));
            EXPECT_EQ(exifIfd.count(36867), c.bWritten ? 1u : 0u);
            if (c.bWritten && exifIfd.count(36867) != 0) {
                EXPECT_EQ(exifIfd[36867].nCount, 20u);
                EXPECT_EQ(exifIfd[36867].Text(), c.pszDate);
            }

            if (format != FORMAT_JPEG) {
                std::vector<std::string> messages;
                TIFFOpenOptions* pOptions = TIFFOpenOptionsAlloc();
                TIFFOpenOptionsSetErrorHandlerExtR(pOptions, CollectTiffMessage, &messages);
                TIFFOpenOptionsSetWarningHandlerExtR(pOptions, CollectTiffMessage, &messages);
                TIFF* pTiff = TIFFOpenExt(path.c_str(), "r", pOptions);
                TIFFOpenOptionsFree(pOptions);
                ASSERT_NE(pTiff, nullptr);
                toff_t nExif = 0;
                ASSERT_EQ(TIFFGetField(pTiff, TIFFTAG_EXIFIFD, &nExif), 1);
                ASSERT_TRUE(TIFFReadEXIFDirectory(pTiff, nExif));
                const char* pszRead = nullptr;
                const bool bRead = TIFFGetField(pTiff, EXIFTAG_DATETIMEORIGINAL, &pszRead) == 1;
                EXPECT_EQ(bRead, c.bWritten);
                if (bRead && c.bWritten) {
                    EXPECT_STREQ(pszRead, c.pszDate);
                }
                TIFFClose(pTiff);
                EXPECT_EQ(messages, std::vector<std::string> {});
            }
            if (bExiftool) {
                const std::string strTags = RunCommand("exiftool -S -DateTimeOriginal -Warning " + path.string());
                EXPECT_EQ(strTags, c.bWritten ? "DateTimeOriginal: " + std::string(c.pszDate) + "\n" : "");
            }
        }
    }
}

// exiftool reads the EXIF and GPS tags and the Software text; tiffinfo and
// djpeg read the files without a warning.
TEST(ImageWriter, OutsideToolsReadTheWrittenFiles)
{
    if (!HaveTool("exiftool") || !HaveTool("tiffinfo") || !HaveTool("djpeg"))
        GTEST_SKIP() << "exiftool, tiffinfo or djpeg not installed";
    auto pImage = MakeSource(64, 48);
    CExifData exif;
    FillExif(exif, true);
    const CColorProfile profile = SrgbProfile();
    STempFolder folder;
    for (EFormat format : { FORMAT_JPEG, FORMAT_TIFF8, FORMAT_TIFF16 }) {
        SCOPED_TRACE(FormatName(format));
        const fs::path path
            = folder.path / (std::string(FormatName(format)) + (format == FORMAT_JPEG ? ".jpg" : ".tif"));
        ASSERT_EQ(Save(format, *pImage, path, nullptr, &exif, &profile, format == FORMAT_TIFF16), LOAD_OK);
        const std::string strTags
            = RunCommand("exiftool -n -S -Software -Make -Model -Artist -Copyright -DateTimeOriginal -ExposureTime "
                         "-FNumber -FocalLength -ISO -XResolution -YResolution -ResolutionUnit -GPSVersionID "
                         "-GPSLatitude -GPSLongitude -GPSAltitude -ProfileDescription -Warning "
                + path.string());
        for (const char* pszLine :
            { "Software: Velantrix RAZ Uzuzoru 2\n", "Make: Quorvex\n", "Model: QX-9\n", "Artist: A. Photographer\n",
                "Copyright: CC BY 4.0\n", "DateTimeOriginal: 2024:05:17 18:42:07\n", "ISO: 200\n", "XResolution: 300\n",
                "YResolution: 300\n", "ResolutionUnit: 2\n", "GPSVersionID: 2 3 0 0\n", "GPSLatitude: -33.87\n",
                "GPSLongitude: 151.208333333333\n", "GPSAltitude: 58\n", "ProfileDescription: " })
            EXPECT_NE(strTags.find(pszLine), std::string::npos) << pszLine << "in:\n" << strTags;
        // TIFF rationals come from floats: 1/250 reads 0.00400000019.
        EXPECT_NEAR(TagNumber(strTags, "ExposureTime"), 0.004, 1e-9) << strTags;
        EXPECT_NEAR(TagNumber(strTags, "FNumber"), 5.6, 1e-6) << strTags;
        // Neither writer cuts the focal length to whole millimetres.
        EXPECT_NEAR(TagNumber(strTags, "FocalLength"), 35.7, 1e-6) << strTags;
        EXPECT_EQ(strTags.find("Warning"), std::string::npos) << strTags;
        // The written directories pass the tool's check of the standard:
        // tags in ascending order, the tags EXIF asks for, values on even
        // offsets. GPSProcessingMethod, which it asks of a TIFF file's GPS
        // directory, is not in the record and is not made up.
        const std::string strValidate = RunCommand("exiftool -validate -warning -a " + path.string());
        std::istringstream lines(strValidate);
        for (std::string strLine; std::getline(lines, strLine);) {
            if (strLine.find("Validate") != std::string::npos && format == FORMAT_JPEG) {
                EXPECT_NE(strLine.find(": OK"), std::string::npos) << strValidate;
            }
            if (strLine.find("Warning") == 0 && strLine.find("GPSProcessingMethod") == std::string::npos)
                ADD_FAILURE() << strLine;
        }
        if (format == FORMAT_JPEG) {
            const std::string strSize = RunCommand("exiftool -n -S -ExifImageWidth -ExifImageHeight " + path.string());
            EXPECT_EQ(strSize, "ExifImageWidth: 64\nExifImageHeight: 48\n");
        }
        if (format == FORMAT_JPEG) {
            EXPECT_EQ(RunCommand("djpeg -outfile /dev/null " + path.string()), "");
        } else {
            const std::string strInfo = RunCommand("tiffinfo " + path.string());
            EXPECT_NE(strInfo.find("Image Width: 64 Image Length: 48"), std::string::npos) << strInfo;
            for (const char* pszWord : { "Warning", "Error", "warning", "error" })
                EXPECT_EQ(strInfo.find(pszWord), std::string::npos) << strInfo;
        }
    }
}
