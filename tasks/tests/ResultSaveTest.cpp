// Whether a result file can be made at a path, asked before a long pass.
#include "tasks/framework/ResultSave.h"

#include "image/colour/CColorProfile.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/TiffTestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class ResultSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/vx_result_save_XXXXXX";
        ASSERT_NE(::mkdtemp(szTemplate), nullptr);
        m_root = szTemplate;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    fs::path m_root;
};

} // namespace

// A new or existing file in a folder that exists is fine; a missing folder,
// a path without a file name and an existing folder (a result could never be
// renamed over it) are refused with the reason.
TEST_F(ResultSave, CanWriteFileRefusesWhatNoSaveCanMake)
{
    fs::create_directory(m_root / "folder");
    std::ofstream(m_root / "old.jpg") << "an older result";
    fs::create_directory_symlink(m_root / "folder", m_root / "link");
    struct SCase {
        const char* pszName;
        fs::path path;
        bool bResult;
        const char* pszReason;
    } cases[] = {
        { "new file", m_root / "new.jpg", true, "" },
        { "existing file", m_root / "old.jpg", true, "" },
        { "missing folder", m_root / "missing" / "out.jpg", false, "No such file or directory" },
        { "no file name", m_root / "folder" / "", false, "not a file name" },
        { "existing folder", m_root / "folder", false, "Is a directory" },
        { "link to a folder", m_root / "link", false, "Is a directory" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strError;
        EXPECT_EQ(CanWriteFile(c.path, strError), c.bResult);
        if (c.bResult)
            EXPECT_EQ(strError, "");
        else
            EXPECT_NE(strError.find(c.pszReason), std::string::npos) << strError;
    }
}

// A TIFF's profile that does not fit its pixels (grey or CMYK with RGB
// pixels, bytes that are no profile) is left by the loader and never reaches
// the JPEG the batch saves of it, which then carries the sRGB profile; a
// profile that fits is carried over as it is.
TEST_F(ResultSave, AJpegOfATiffCarriesOnlyAProfileThatFitsItsPixels)
{
    const tiff_test::STiffLayout rgb { "rgb", 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, 8, PHOTOMETRIC_RGB,
        SAMPLEFORMAT_UINT };
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> profile;
        bool bCarried;
    } cases[] = {
        { "RGB profile", tiff_test::IccProfileBytes("RGB ", 300), true },
        { "CMYK profile", tiff_test::IccProfileBytes("CMYK", 300), false },
        { "grey profile", tiff_test::IccProfileBytes("GRAY", 300), false },
        { "3000 bytes of noise", std::vector<uint8_t>(3000, 0xA5), false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path tiff = m_root / "source.tif";
        ASSERT_TRUE(tiff_test::WriteTiff(
            tiff, rgb, 40, 30, [](uint32_t x, uint32_t y, uint32_t) { return double((x * 5 + y * 3) % 256); },
            [&](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(c.profile.size()), c.profile.data());
            }));
        CAImageRGB16 source;
        CTaskProgress task;
        float wb[4] = {};
        ASSERT_EQ(source.LoadFile(tiff, &task, false, 0, 0, false, 0, false, wb), LOAD_OK);
        CAImageRGB16 result;
        ASSERT_TRUE(result.Allocate(40, 30));
        const fs::path jpeg = m_root / "result.jpg";
        std::string strError;
        ASSERT_EQ(SaveResultJpeg(&result, &source, jpeg, 90, &strError), 1) << strError;
        CAImageRGB16 saved;
        ASSERT_EQ(saved.LoadFile(jpeg, &task, false, 0, 0, false, 0, false, wb), LOAD_OK);
        const CColorProfile& written = saved.m_profile;
        const bool bSame = written.GetSize() == c.profile.size()
            && std::memcmp(written.GetData(), c.profile.data(), c.profile.size()) == 0;
        EXPECT_EQ(bSame, c.bCarried);
        // Whatever the JPEG carries is a whole RGB profile.
        ASSERT_GE(written.GetSize(), 132u);
        EXPECT_EQ(std::memcmp(written.GetData() + 16, "RGB ", 4), 0);
        const uint8_t* p = written.GetData();
        EXPECT_EQ(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], written.GetSize());
    }
}
