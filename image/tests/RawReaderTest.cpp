// Camera raw reading through LibRaw, on small DNG files the tests write with
// libtiff: a 64 x 48 RGGB sensor of 16-bit samples showing a grey card under
// a light whose neutral is (0.5, 1, 0.5), with a bright patch (top left) and
// a red patch (bottom right).

#include "image/formats/RawReader.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/DngTestFiles.h"
#include "image/tests/FifoTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/CodecSemaphore.h"
#include "platform/Event.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using image_test::ReadPixel;

namespace {

// The sensor is 64 x 48 sites, so the half-size load gives one 32 x 24 image; the checks below
// turn patch bounds and read positions into output pixels by halving.
constexpr uint32_t kSensorWidth = 64;
constexpr uint32_t kSensorHeight = 48;
// Red and blue sites of the grey card sit at half this level, 8000, so green reads twice as high
// as either before any balance is applied.
constexpr uint16_t kGreyGreen = 16000;

// Sample of the CFA site (x, y); the pattern is R G / G B.
uint16_t SensorSample(uint32_t x, uint32_t y)
{
    // Even row with even column is red and odd row with odd column is blue; the other two sites of
    // each 2 x 2 block are green, e.g. (1, 0) and (0, 1).
    const bool bRed = (y % 2 == 0) && (x % 2 == 0);
    const bool bBlue = (y % 2 == 1) && (x % 2 == 1);
    // The patch covers sensor sites 0 to 15 on both axes, which is output pixels 0 to 7 at half
    // size; the red patch starts at sensor (48, 32), which is output (24, 16).
    if (x < 16 && y < 16) // bright grey patch
        return bRed || bBlue ? 30000 : 60000;
    if (x >= 48 && y >= 32) // red patch
        return bRed ? 30000 : (bBlue ? 2000 : 4000);
    return bRed || bBlue ? kGreyGreen / 2 : kGreyGreen;
}

// bGps decides whether a GPS directory is written and linked from the image directory; the EXIF
// directory is always written.
bool WriteDng(const fs::path& path, bool bGps)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    // bOk gathers every step's result through &&, so after one failure the later writes are
    // skipped but TIFFClose still runs and the handle is released.
    bool bOk = true;
    uint64_t nExifOffset = 0;
    uint64_t nGpsOffset = 0;

    // The private directories go first, so their offsets are known when the
    // image directory is written.
    TIFFCreateEXIFDirectory(tif);
    TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 1.0 / 125);
    TIFFSetField(tif, EXIFTAG_FNUMBER, 5.6);
    const uint16_t iso[1] = { 400 };
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
    TIFFSetField(tif, EXIFTAG_FOCALLENGTH, 35.0);
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2021:06:15 12:34:56");
    // The call fills nExifOffset with the directory's file offset, which the image directory
    // stores as TIFFTAG_EXIFIFD further down.
    bOk = bOk && TIFFWriteCustomDirectory(tif, &nExifOffset);
    // Creating the next directory does not free the values of this one.
    TIFFFreeDirectory(tif);
    if (bGps) {
        TIFFCreateGPSDirectory(tif);
        uint8_t version[4] = { 2, 2, 0, 0 };
        // Degrees, minutes and seconds as doubles; the reader is expected to hand them back as the
        // rational pairs 48/1, 30/1, 15/1.
        double latitude[3] = { 48, 30, 15 };
        double longitude[3] = { 11, 15, 30 };
        TIFFSetField(tif, GPSTAG_VERSIONID, version);
        TIFFSetField(tif, GPSTAG_LATITUDEREF, "N");
        TIFFSetField(tif, GPSTAG_LATITUDE, latitude);
        TIFFSetField(tif, GPSTAG_LONGITUDEREF, "E");
        TIFFSetField(tif, GPSTAG_LONGITUDE, longitude);
        bOk = bOk && TIFFWriteCustomDirectory(tif, &nGpsOffset);
        TIFFFreeDirectory(tif);
    }

    // The image directory comes last and is the one libtiff links from the header, so it is the
    // file's first directory for FindTagEntry.
    TIFFCreateDirectory(tif);
    dng_test::SDngSensor sensor = dng_test::TintedSensor(SensorSample);
    // Width and height are set after TintedSensor, so the 64 x 48 layout holds whatever size it
    // starts from.
    sensor.nWidth = kSensorWidth;
    sensor.nHeight = kSensorHeight;
    dng_test::SetDngTags(tif, sensor);
    TIFFSetField(tif, TIFFTAG_ARTIST, "A. Photographer");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "grey card");
    TIFFSetField(tif, TIFFTAG_EXIFIFD, nExifOffset);
    if (bGps)
        TIFFSetField(tif, TIFFTAG_GPSIFD, nGpsOffset);
    bOk = bOk && dng_test::WriteDngRows(tif, sensor);
    TIFFClose(tif);
    return bOk;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Position of the first 12-byte IFD entry with nTag in a little-endian TIFF's
// first directory.
size_t FindTagEntry(const std::vector<uint8_t>& bytes, uint16_t nTag)
{
    // The header's bytes 4 to 7 hold the first directory's offset in little-endian order; the top
    // byte is widened to uint32_t before the shift so it never reaches an int's sign bit.
    const uint32_t nIfd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    // 0 doubles as "not found": header bytes sit there, so no directory entry can start at 0.
    if (nIfd + 2 > bytes.size())
        return 0;
    const uint32_t nCount = bytes[nIfd] | bytes[nIfd + 1] << 8;
    for (uint32_t i = 0; i < nCount; ++i) {
        // Entries follow the 2-byte entry count and are 12 bytes each, with the tag in their first
        // two bytes.
        const size_t nEntry = nIfd + 2 + 12 * i;
        if ((bytes[nEntry] | bytes[nEntry + 1] << 8) == nTag)
            return nEntry;
    }
    return 0;
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t n)
{
    // Little-endian read, e.g. bytes 00 18 00 00 give 0x1800 = 6144.
    return bytes[n] | bytes[n + 1] << 8 | bytes[n + 2] << 16 | uint32_t(bytes[n + 3]) << 24;
}

void Put32(std::vector<uint8_t>& bytes, size_t n, uint32_t v)
{
    // Writes the low byte first, matching Get32.
    for (int i = 0; i < 4; ++i)
        bytes[n + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The fixture with the second half of its sensor samples removed, as a file
// cut short would lack them. libtiff writes the image directory (and its
// out-of-line values) after the samples: that tail is moved up and its
// offsets into itself are rebased. Empty when the layout is not as expected.
std::vector<uint8_t> CutSensorData(const std::vector<uint8_t>& good)
{
    // Bytes per value of each TIFF field type, indexed by type code; codes of 14 and above count
    // as 0 below and are never rebased.
    static const uint32_t kTypeSize[] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4 };
    const uint32_t nIfd = Get32(good, 4);
    const size_t nStrip = FindTagEntry(good, TIFFTAG_STRIPOFFSETS);
    if (nStrip == 0)
        return {};
    // The entry's value field, which for a single strip holds the strip's offset inline, is taken
    // as where the samples start.
    const uint32_t nDataStart = Get32(good, nStrip + 8);
    // Only a file whose directory follows its samples can be cut this way; anything else gives the
    // empty result the test treats as a failed fixture.
    if (nIfd <= nDataStart)
        return {};
    // Half of the span from the samples to the directory is dropped, e.g. samples at 8 and
    // directory at 6152 give a shift of 3072 and a directory moved to 3080.
    const uint32_t nShift = (nIfd - nDataStart) / 2;
    std::vector<uint8_t> cut(good.begin(), good.begin() + (nIfd - nShift));
    cut.insert(cut.end(), good.begin() + nIfd, good.end());
    // The header's pointer must follow the moved directory, or the reader would read a directory
    // from the middle of the kept samples.
    Put32(cut, 4, nIfd - nShift);
    const size_t nNewIfd = nIfd - nShift;
    const uint32_t nCount = cut[nNewIfd] | cut[nNewIfd + 1] << 8;
    for (uint32_t i = 0; i < nCount; ++i) {
        const size_t nEntry = nNewIfd + 2 + 12 * i;
        const uint32_t nType = cut[nEntry + 2] | cut[nEntry + 3] << 8;
        // A value's size is type size times count; up to 4 bytes sit inside the entry and are left
        // alone, more live elsewhere and the entry holds their offset.
        const uint64_t nBytes = uint64_t(nType < 14 ? kTypeSize[nType] : 0) * Get32(cut, nEntry + 4);
        const uint32_t nOffset = Get32(cut, nEntry + 8);
        // Only offsets into the moved tail are rebased; the EXIF and GPS directories and the
        // samples lie before it and keep their offsets, so the strip now claims more bytes than
        // remain.
        if (nBytes > 4 && nOffset >= nIfd)
            Put32(cut, nEntry + 8, nOffset - nShift);
    }
    return cut;
}

class RawReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id in the folder name keeps concurrent test runs from sharing files; both
        // fixtures are written once for the whole suite.
        s_dir = fs::path(::testing::TempDir()) / ("vx_raw_" + std::to_string(::getpid()));
        fs::create_directories(s_dir);
        ASSERT_TRUE(WriteDng(s_dir / "card.dng", true));
        ASSERT_TRUE(WriteDng(s_dir / "card_nogps.dng", false));
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing when removal fails.
        fs::remove_all(s_dir, ec);
    }

    static LoadResult Load(
        CAImage& image, const fs::path& path, CTaskProgress* pTask, int32_t nRawColorSpace = 0, float* pWb = nullptr)
    {
        // A zeroed scratch array is passed when the caller gives none, so LoadRaw always gets four
        // floats to read and write.
        float wb[4] = {};
        return static_cast<LoadResult>(
            image.LoadRaw(path, pTask, false, 0, nRawColorSpace, false, 0, false, pWb != nullptr ? pWb : wb));
    }

    // Every pixel of the grey card (clear of both patches) is neutral within
    // 1 % and lies at a plausible mid-tone level.
    static void ExpectGreyCard(const CAImage& image)
    {
        // Output columns 10 to 21 lie clear of the bright patch (0 to 7) in every row and clear of
        // the red patch (24 on), so each row of the band is pure grey card.
        for (uint32_t y = 0; y < image.m_nHeight; ++y) {
            for (uint32_t x = 10; x < 22; ++x) {
                const image_test::Px p = ReadPixel(image, x, y);
                // 655 is about 1 % of the 16-bit full scale of 65535.
                ASSERT_NEAR(p[0], p[1], 655) << x << "," << y;
                ASSERT_NEAR(p[2], p[1], 655) << x << "," << y;
                ASSERT_GT(p[1], 20000) << x << "," << y;
                ASSERT_LT(p[1], 50000) << x << "," << y;
            }
        }
    }

    static fs::path s_dir;
};

fs::path RawReaderTest::s_dir;

TEST_F(RawReaderTest, LoadsHalfSizeImageWithPlausibleColoursAndExif)
{
    CAImageRGB16 image;
    CTaskProgress task;
    float wb[4] = {};
    ASSERT_EQ(Load(image, s_dir / "card.dng", &task, 0, wb), LOAD_OK);
    EXPECT_EQ(task.GetErrorText(), "");
    EXPECT_EQ(task.m_nPercent.load(), 90);
    // A count of 1 after the load shows the codec semaphore was given back; the failing and
    // stopped loads below check the same.
    EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);

    // One output pixel per 2 x 2 block of sensor pixels.
    ASSERT_EQ(image.m_nWidth, kSensorWidth / 2);
    ASSERT_EQ(image.m_nHeight, kSensorHeight / 2);
    ExpectGreyCard(image);
    // Output (2, 2) covers sensor sites 4 and 5 inside the bright patch; (15, 5) lies on the grey
    // card.
    const image_test::Px bright = ReadPixel(image, 2, 2);
    const image_test::Px grey = ReadPixel(image, 15, 5);
    EXPECT_GT(bright[1], grey[1] + 10000);
    EXPECT_NEAR(bright[0], bright[2], 655);
    // Output (28, 20) covers sensor sites 56 and 57 by 40 and 41, inside the red patch.
    const image_test::Px red = ReadPixel(image, 28, 20);
    EXPECT_GT(red[0], red[1] + 10000);
    EXPECT_GT(red[0], red[2] + 10000);

    // The camera's balance, normalised to the largest of the first three.
    EXPECT_FLOAT_EQ(wb[0], 1.0f);
    EXPECT_FLOAT_EQ(wb[1], 0.5f);
    EXPECT_FLOAT_EQ(wb[2], 1.0f);

    const SExifInfo& info = *image.m_exif.m_pInfo;
    EXPECT_TRUE(info.bIsExif);
    // The EXIF size is the sensor's 64 x 48, not the 32 x 24 of the half-size output.
    EXPECT_EQ(info.nWidth, 64);
    EXPECT_EQ(info.nHeight, 48);
    EXPECT_EQ(info.nISO, 400);
    EXPECT_FLOAT_EQ(info.fExposureTime, 1.0f / 125);
    EXPECT_FLOAT_EQ(info.fFNumber, 5.6f);
    EXPECT_FLOAT_EQ(info.fFocalLength, 35.0f);
    EXPECT_STREQ(info.szMake, "Testmaker");
    EXPECT_STREQ(info.szModel, "Model 7");
    EXPECT_STREQ(info.szComment, "grey card");
    EXPECT_STREQ(info.szArtist, "A. Photographer");
    EXPECT_STREQ(info.szDateTimeOriginal, "2021:06:15 12:34:56");

    const CExifData& exif = image.m_exif;
    EXPECT_TRUE(exif.HasGpsData());
    const uint8_t version[4] = { 2, 2, 0, 0 };
    EXPECT_EQ(std::memcmp(exif.m_gpsVersion, version, 4), 0);
    // Each coordinate comes back as numerator and denominator pairs for degrees, minutes and
    // seconds.
    const uint32_t latitude[6] = { 48, 1, 30, 1, 15, 1 };
    const uint32_t longitude[6] = { 11, 1, 15, 1, 30, 1 };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(exif.m_gpsLatitude[i], latitude[i]) << i;
        EXPECT_EQ(exif.m_gpsLongitude[i], longitude[i]) << i;
    }
    EXPECT_STREQ(exif.m_gpsLatitudeRef, "N");
    EXPECT_STREQ(exif.m_gpsLongitudeRef, "E");
    EXPECT_NE(exif.m_pBlock, nullptr);
    EXPECT_GT(exif.m_nBlockSize, 0u);
    EXPECT_TRUE(image.m_profile.IsEmpty());
}

TEST_F(RawReaderTest, FileWithoutGpsKeepsGpsRecordEmpty)
{
    CAImageRGB16 image;
    CTaskProgress task;
    ASSERT_EQ(Load(image, s_dir / "card_nogps.dng", &task), LOAD_OK);
    const CExifData& exif = image.m_exif;
    EXPECT_FALSE(exif.HasGpsData());
    // Without a GPS directory, version and coordinates stay all zero while the other EXIF fields
    // are still filled.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(exif.m_gpsVersion[i], 0) << i;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(exif.m_gpsLatitude[i], 0u) << i;
    EXPECT_STREQ(exif.m_pInfo->szMake, "Testmaker");
}

TEST_F(RawReaderTest, ColourSpacesStoreTheirProfileAndKeepGreyNeutral)
{
    struct SCase {
        int32_t nRawColorSpace;
        uint32_t nProfileId; // 0: no profile
    };
    // Spaces 1 to 3 store the profile resource with the listed id; 4 stores none because this file
    // has no profile of its own, which fits the later MakeRawProcessOptions check, and 9 lies past
    // the listed values.
    const SCase cases[] = { { 0, 0 }, { 1, 351 }, { 2, 352 }, { 3, 353 }, { 4, 0 }, { 9, 0 } };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nRawColorSpace);
        CAImageRGB16 image;
        CTaskProgress task;
        ASSERT_EQ(Load(image, s_dir / "card.dng", &task, c.nRawColorSpace), LOAD_OK);
        ExpectGreyCard(image);
        if (c.nProfileId == 0) {
            EXPECT_TRUE(image.m_profile.IsEmpty());
        } else {
            CColorProfile expected;
            ASSERT_TRUE(expected.LoadFromResource(c.nProfileId));
            ASSERT_EQ(image.m_profile.GetSize(), expected.GetSize());
            // The stored profile must equal the resource byte for byte, not just in size.
            EXPECT_EQ(std::memcmp(image.m_profile.GetData(), expected.GetData(), expected.GetSize()), 0);
        }
    }
}

TEST_F(RawReaderTest, GivenWhiteBalanceIsUsedAndKept)
{
    // Equal multipliers leave the red and blue sites at half the green level.
    CAImageRGB16 image;
    CTaskProgress task;
    float wb[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    ASSERT_EQ(Load(image, s_dir / "card.dng", &task, 0, wb), LOAD_OK);
    // The given multipliers are used and written back unchanged, not replaced by the camera's 1,
    // 0.5, 1.
    EXPECT_FLOAT_EQ(wb[1], 1.0f);
    const image_test::Px p = ReadPixel(image, 15, 5);
    // With equal multipliers red and blue keep their half-level samples, so they read at least
    // 3000 below green.
    EXPECT_LT(p[0], p[1] - 3000);
    EXPECT_LT(p[2], p[1] - 3000);
}

TEST_F(RawReaderTest, NullTaskLoadsWithoutReporting)
{
    CAImageRGB16 image;
    ASSERT_EQ(Load(image, s_dir / "card.dng", nullptr), LOAD_OK);
    EXPECT_EQ(image.m_nWidth, 32u);
    CAImageRGB16 broken;
    // A missing file fails without a task to carry the error text.
    EXPECT_EQ(Load(broken, s_dir / "missing.dng", nullptr), LOAD_FAILED);
}

TEST_F(RawReaderTest, MemoryReaderMatchesFileReader)
{
    CAImageRGB16 fromFile;
    ASSERT_EQ(Load(fromFile, s_dir / "card.dng", nullptr), LOAD_OK);
    const std::vector<uint8_t> bytes = ReadBytes(s_dir / "card.dng");
    CAImageRGB16 fromMemory;
    float wb[4] = {};
    SRawLoadOptions options;
    options.pWbMultipliers = wb;
    // The memory load gets its own multiplier array because the options hand it to the loader to
    // read and write.
    ASSERT_EQ(LoadRawFromMemory(&fromMemory, bytes.data(), bytes.size(), nullptr, options), LOAD_OK);
    EXPECT_EQ(image_test::HashNominalRows(fromMemory), image_test::HashNominalRows(fromFile));
}

TEST_F(RawReaderTest, BadFilesGiveTheirResultAndText)
{
    const std::vector<uint8_t> good = ReadBytes(s_dir / "card.dng");
    // The cut and the 16-byte header slice below only make sense on a file well past the sample
    // data of 64 x 48 x 2 = 6144 bytes... at least this size.
    ASSERT_GT(good.size(), 4000u);

    // Half of the sensor data cut off, the directory kept intact.
    const std::vector<uint8_t> truncated = CutSensorData(good);
    ASSERT_FALSE(truncated.empty());

    // A header that claims 40000 x 40000 sensor pixels.
    std::vector<uint8_t> huge = good;
    // Only the two low bytes of the inline value are set: 40000 is 0x9C40, so 0x40 then 0x9C; the
    // higher bytes are already zero because 64 and 48 fit in one byte.
    for (uint16_t nTag : { uint16_t(TIFFTAG_IMAGEWIDTH), uint16_t(TIFFTAG_IMAGELENGTH) }) {
        const size_t nEntry = FindTagEntry(huge, nTag);
        ASSERT_NE(nEntry, 0u);
        huge[nEntry + 8] = 40000 & 0xFF;
        huge[nEntry + 9] = 40000 >> 8;
    }

    // 4096 bytes with no raw header, expected to be reported as unsupported and without error
    // text.
    std::vector<uint8_t> garbage(4096);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 7 + 3);

    struct SCase {
        const char* pszName;
        std::vector<uint8_t> bytes;
        LoadResult expected;
        const char* pszText;
    };
    const SCase cases[] = {
        { "truncated", truncated, LOAD_FAILED, vxstr::kErrorLoadingFile },
        { "huge", huge, LOAD_FAILED, vxstr::kErrorLoadingFile },
        { "garbage", garbage, LOAD_UNSUPPORTED, "" },
        { "header_only", std::vector<uint8_t>(good.begin(), good.begin() + 16), LOAD_FAILED, vxstr::kErrorLoadingFile },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case writes its own file into the suite folder, removed at teardown.
        const fs::path path = s_dir / (std::string(c.pszName) + ".dng");
        WriteBytes(path, c.bytes);
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(Load(image, path, &task), c.expected);
        EXPECT_EQ(task.GetErrorText(), c.pszText);
        // Every failure leaves the image empty rather than partly filled.
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
}

TEST_F(RawReaderTest, StopRequestEndsTheLoadWithZero)
{
    // Stopped before the load begins.
    {
        // A stop set before the call ends it with LOAD_STOPPED and no error text.
        CEventReset stop;
        stop.SetEvent();
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        CAImageRGB16 image;
        EXPECT_EQ(Load(image, s_dir / "card.dng", &task), LOAD_STOPPED);
        EXPECT_EQ(task.GetErrorText(), "");
        EXPECT_TRUE(image.IsEmpty());
    }
    // Stopped while the load runs: the codec semaphore is held here, so the
    // loader cannot have unpacked anything when the stop arrives.
    {
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        CAImageRGB16 image;
        LoadResult result = LOAD_OK;
        g_CodecSemaphore.Lock();
        std::thread loader([&] { result = Load(image, s_dir / "card.dng", &task); });
        // The stop is set before the unlock, so it is already set whenever the loader gets past
        // the semaphore.
        stop.SetEvent();
        g_CodecSemaphore.Unlock();
        loader.join();
        EXPECT_EQ(result, LOAD_STOPPED);
        EXPECT_EQ(task.GetErrorText(), "");
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
}

// The name of a raw file handed to a FIFO and back, as fast as can be, while
// the file is loaded again and again: the load opens the name once, and that
// open never waits for a writer. Each load decodes the file or fails as a
// file that cannot be read; none waits.
TEST_F(RawReaderTest, ANameSwappedWithAFifoNeverBlocksTheLoad)
{
    const fs::path fifo = s_dir / "swap.pipe";
    const fs::path name = s_dir / "swap.nef";
    // mkfifo makes the named pipe the swapper trades with the raw file's name.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr int kLoads = 30;
    int nLoaded = 0;
    int nRefused = 0;
    bool bFree = false;
    {
        // The swapper works only while it lives; the block ends it before the counts are checked.
        fifo_test::CNameSwapper swapper(s_dir / "card.dng", fifo, name);
        ASSERT_TRUE(swapper.IsReady());
        bFree = fifo_test::RunsWithoutBlocking(
            [&](std::atomic<int>& nSteps) {
                for (int i = 0; i < kLoads; ++i) {
                    CAImageRGB16 image;
                    CTaskProgress task;
                    const LoadResult result = Load(image, name, &task);
                    // A load counts as decoded only with the full half-size width, and as refused
                    // only when it fails with an empty image and the usual error text; any other
                    // outcome breaks the count check below.
                    if (result == LOAD_OK && image.m_nWidth == kSensorWidth / 2)
                        ++nLoaded;
                    else if (result == LOAD_FAILED && image.IsEmpty()
                        && task.GetErrorText() == vxstr::kErrorLoadingFile)
                        ++nRefused;
                    // nSteps goes up after each load, one per load whatever its outcome.
                    ++nSteps;
                }
            },
            fifo);
        EXPECT_GT(swapper.Swaps(), 0);
    }
    EXPECT_TRUE(bFree) << "a load waited in the open of the FIFO";
    EXPECT_EQ(nLoaded + nRefused, kLoads) << nLoaded << " loaded, " << nRefused << " refused";
    EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    // The suite folder is removed at teardown anyway; removing both names here keeps the folder's
    // other files as the suite left them.
    fs::remove(name);
    fs::remove(fifo);
}

TEST(RawProgressCallbackTest, SetsProgressInTheTaskRangeAndCancelsOnStop)
{
    CTaskProgress task;
    task.SetRange(100, 300);
    // The range 100 to 300 spans 200 units, so 5 % gives 100 + 200 × 5 / 100 = 110.
    EXPECT_EQ(RawProgressCallback(&task, 8, 0, 2), 0); // raw data loading: 5 %
    EXPECT_EQ(task.m_nPercent.load(), 110);
    EXPECT_EQ(RawProgressCallback(&task, 2048, 3, 4), 0); // interpolation: 30 + 50 * 3 / 4 = 67 %
    // 67 % of the range gives 100 + 134 = 234.
    EXPECT_EQ(task.m_nPercent.load(), 234);
    EXPECT_EQ(RawProgressCallback(&task, 8, 1, 2), 0); // other iterations and stages change nothing
    EXPECT_EQ(RawProgressCallback(&task, 2048, 1, 0), 0);
    EXPECT_EQ(task.m_nPercent.load(), 234);

    CEventReset stop;
    task.m_pStopEvent = &stop;
    EXPECT_EQ(RawProgressCallback(&task, 4, 0, 2), 0);
    stop.SetEvent();
    // Once the stop event is set, the callback returns nonzero, which asks the decoder to cancel.
    EXPECT_NE(RawProgressCallback(&task, 4, 0, 2), 0);
    // A null task neither reports nor cancels.
    EXPECT_EQ(RawProgressCallback(nullptr, 8, 0, 2), 0);
}

TEST(RawProcessOptionsTest, OptionsFollowExposureNoiseReductionAndPreview)
{
    struct SCase {
        int32_t nExposure;
        bool bNoiseReduction, bPreview, bLightRecovery;
        int32_t nDemosaic;
        // expected
        float fThreshold;
        int32_t nExpCorrec;
        float fExpShift;
        int32_t nHighlight, nNoAutoBright, nUserQual;
    };
    // In these rows the exposure shift is 2 raised to nExposure (1 gives 2, -2 gives 0.25, 2 gives
    // 4), and -3 leaves correction off with shift 1; preview turns the threshold off.
    const SCase cases[] = {
        { 0, false, false, false, 0, 0.0f, 0, 1.0f, 0, 1, 3 },
        { 0, true, false, false, 2, 64.0f, 0, 1.0f, 0, 1, 0 },
        { 0, true, true, false, 1, 0.0f, 0, 1.0f, 0, 1, 3 },
        { 1, true, false, false, 0, 255.0f, 1, 2.0f, 0, 1, 3 },
        { 1, true, true, true, 0, 0.0f, 1, 2.0f, 0, 1, 3 },
        { -2, true, false, false, 0, 64.0f, 1, 0.25f, 0, 1, 3 },
        { -3, true, false, true, 0, 64.0f, 0, 1.0f, 2, 0, 3 },
        { -3, false, false, false, 0, 0.0f, 0, 1.0f, 0, 0, 3 },
        { 2, false, false, true, 0, 0.0f, 1, 4.0f, 0, 1, 3 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nExposure << " nr " << c.bNoiseReduction << " preview " << c.bPreview);
        SRawLoadOptions options;
        options.nExposure = c.nExposure;
        options.bRawNoiseReduction = c.bNoiseReduction;
        options.bPreview = c.bPreview;
        options.bLightRecovery = c.bLightRecovery;
        options.nRawDemosaic = c.nDemosaic;
        // The camera multipliers are fixed because these cases check only exposure, noise and
        // quality fields.
        float camMul[4] = { 2.0f, 1.0f, 1.5f, 0.0f };
        const SRawProcessOptions out = MakeRawProcessOptions(options, false, camMul);
        EXPECT_EQ(out.fThreshold, c.fThreshold);
        EXPECT_EQ(out.nExpCorrec, c.nExpCorrec);
        EXPECT_EQ(out.fExpShift, c.fExpShift);
        EXPECT_EQ(out.nHighlight, c.nHighlight);
        EXPECT_EQ(out.nNoAutoBright, c.nNoAutoBright);
        EXPECT_EQ(out.nUserQual, c.nUserQual);
    }
}

TEST(RawProcessOptionsTest, WhiteBalanceAndOutputColour)
{
    struct SCase {
        float camMul[4];
        float given[4];
        // expected
        float used[4];
        float written[4];
        int32_t nUseCameraWb;
    };
    const SCase cases[] = {
        // No balance given: the camera's, normalised, is used and handed back.
        { { 2.0f, 1.0f, 1.5f, 1.0f }, { 0, 0, 0, 0 }, { 1.0f, 0.5f, 0.75f, 0.5f }, { 1.0f, 0.5f, 0.75f, 0.5f }, 0 },
        // One given value 0 counts as none given.
        { { 4.0f, 2.0f, 1.0f, 0.0f }, { 1, 1, 1, 0 }, { 1.0f, 0.5f, 0.25f, 0.0f }, { 1.0f, 0.5f, 0.25f, 0.0f }, 0 },
        // A full balance is used as given and left alone.
        { { 2.0f, 1.0f, 1.5f, 1.0f }, { 1.5f, 1, 2, 1 }, { 1.5f, 1, 2, 1 }, { 1.5f, 1, 2, 1 }, 0 },
        // A camera without multipliers: the decoder's camera balance.
        { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, 1 },
    };
    for (const SCase& c : cases) {
        // Copies are needed because MakeRawProcessOptions writes the balance back into wb.
        float camMul[4], wb[4];
        std::copy(c.camMul, c.camMul + 4, camMul);
        std::copy(c.given, c.given + 4, wb);
        SRawLoadOptions options;
        options.pWbMultipliers = wb;
        const SRawProcessOptions out = MakeRawProcessOptions(options, false, camMul);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(out.userMul[i], c.used[i]) << i;
            EXPECT_FLOAT_EQ(wb[i], c.written[i]) << i;
        }
        EXPECT_EQ(out.nUseCameraWb, c.nUseCameraWb);
    }

    // The file's own profile only for colour space 4 and only when it has one.
    float camMul[4] = { 1, 1, 1, 1 };
    SRawLoadOptions options;
    options.nRawColorSpace = 4;
    // With the file's own profile, space 4 gives output colour 0 and profile id -1; without one it
    // gives 1 and 0.
    EXPECT_EQ(MakeRawProcessOptions(options, true, camMul).nOutputColor, 0);
    EXPECT_EQ(MakeRawProcessOptions(options, true, camMul).nProfileId, -1);
    EXPECT_EQ(MakeRawProcessOptions(options, false, camMul).nOutputColor, 1);
    EXPECT_EQ(MakeRawProcessOptions(options, false, camMul).nProfileId, 0);
    // Spaces 0 to 3 map to output colours 1, 2, 4, 3, so the last two are not in step with the
    // space number.
    const int32_t expectedColor[] = { 1, 2, 4, 3 };
    for (int32_t n = 0; n < 4; ++n) {
        options.nRawColorSpace = n;
        EXPECT_EQ(MakeRawProcessOptions(options, true, camMul).nOutputColor, expectedColor[n]) << n;
    }
}

} // namespace
