// The document's commands: the shared open dialog, the 3D LUT test image
// and LUT presets made from it.
#include "editor/app/BrowseForFiles.h"
#include "editor/app/FilePrompts.h"
#include "editor/app/LutPresetFiles.h"
#include "editor/app/ProgramFolders.h"
#include "image/core/ImageKind.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"
#include "tasks/colour/C3DLut.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class LutPreset : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxlutXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        // A temporary folder of this test's own, so that what it finds
        // there was left by this test.
        const char* pszTmp = std::getenv("TMPDIR");
        m_strOldTmp = pszTmp != nullptr ? pszTmp : "";
        m_bHadTmp = pszTmp != nullptr;
        fs::create_directory(m_root / "tmp");
        ::setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        m_presets = m_root / "presets";
        fs::create_directory(m_presets);
        m_testImage = m_root / "3DLUT_TestImage.tif";
        std::string strError;
        ASSERT_EQ(Save3DLutTestImage(m_testImage, strError), 1) << strError;
    }
    void TearDown() override
    {
        if (m_bHadTmp)
            ::setenv("TMPDIR", m_strOldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(m_root);
    }

    // The private temporary files the command leaves behind.
    static size_t TemporaryLutFiles()
    {
        fs::path temp;
        if (!GetTempFolder(temp))
            return 0;
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(temp))
            n += e.path().filename().string().rfind("3dlut", 0) == 0 ? 1 : 0;
        return n;
    }

    fs::path m_root;
    fs::path m_presets;
    fs::path m_testImage;
    std::string m_strOldTmp;
    bool m_bHadTmp = false;
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(LutPresetName, ThePartAfterTheLastSeparatorNamesTheFile)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Warm", "Warm.v3dl" },
        { "a\\b", "b.v3dl" },
        { "x\\y\\Film look", "Film look.v3dl" },
        { "../../etc/evil", "evil.v3dl" },
        { "a\\", "" },
        { "..", "" },
        { "", "" },
    };
    for (const auto& [pszName, pszFile] : cases)
        EXPECT_EQ(LutPresetFileName(pszName), pszFile) << pszName;
}

TEST_F(LutPreset, TheTestImageIsASixteenBitTiffWithoutProfileOrExif)
{
    TIFF* pTiff = TIFFOpen(m_testImage.c_str(), "r");
    ASSERT_NE(pTiff, nullptr);
    uint32_t nWidth = 0, nHeight = 0;
    uint16_t nBits = 0;
    uint32_t nProfileSize = 0;
    void* pProfile = nullptr;
    TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &nWidth);
    TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &nHeight);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &nBits);
    EXPECT_EQ(TIFFGetField(pTiff, TIFFTAG_ICCPROFILE, &nProfileSize, &pProfile), 0);
    uint64_t nExifOffset = 0;
    EXPECT_EQ(TIFFGetField(pTiff, TIFFTAG_EXIFIFD, &nExifOffset), 0);
    TIFFClose(pTiff);
    EXPECT_EQ(nWidth, kLutTestWidth);
    EXPECT_EQ(nHeight, kLutTestHeight);
    EXPECT_EQ(nBits, 16);

    std::string strError;
    EXPECT_EQ(Save3DLutTestImage(m_root / "no-such-folder" / "t.tif", strError), -1);
    EXPECT_NE(strError, "");
}

TEST_F(LutPreset, APresetIsBuiltFromTheTestImageUnderTheNameAfterTheBackslash)
{
    std::string strError;
    fs::path target;
    int nAsked = 0;
    auto confirm = [&](const fs::path&) { return ++nAsked, false; };
    ASSERT_EQ(
        Create3DLutPresetFile(m_testImage, "Mine\\Identity", m_presets, confirm, strError, &target), LUT_PRESET_CREATED)
        << strError;
    EXPECT_EQ(target, m_presets / "Identity.v3dl");
    EXPECT_EQ(nAsked, 0);
    EXPECT_EQ(TemporaryLutFiles(), 0u);

    // The unprocessed test image gives the identity table.
    C3DLut lut;
    ASSERT_EQ(lut.LoadBinaryFile(target, nullptr), LUT_STATUS_LOADED);
    EXPECT_EQ(lut.m_strTitle, "Mine\\Identity");
    EXPECT_EQ(lut.m_nSize, 33);
    const uint16_t* pEntry = lut.m_pData + ((5 * 33 + 7) * 33 + 32) * 3; // r 32, g 7, b 5
    EXPECT_EQ(pEntry[0], 65535);
    EXPECT_EQ(pEntry[1], 7 * 65535 / 32);
    EXPECT_EQ(pEntry[2], 5 * 65535 / 32);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_presets), fs::directory_iterator()), 1);
}

TEST_F(LutPreset, AnExistingPresetIsReplacedOnlyWhenTheUserSaysSo)
{
    const fs::path target = m_presets / "Look.v3dl";
    {
        std::ofstream old(target, std::ios::binary);
        old << "the user's own preset";
    }
    std::string strError;
    std::vector<fs::path> asked;
    EXPECT_EQ(
        Create3DLutPresetFile(
            m_testImage, "Look", m_presets, [&](const fs::path& p) { return asked.push_back(p), false; }, strError),
        LUT_PRESET_NOT_CREATED);
    EXPECT_EQ(asked, std::vector<fs::path> { target });
    EXPECT_EQ(ReadAll(target), "the user's own preset");
    EXPECT_EQ(TemporaryLutFiles(), 0u);

    EXPECT_EQ(Create3DLutPresetFile(
                  m_testImage, "Look", m_presets, [](const fs::path&) { return true; }, strError),
        LUT_PRESET_CREATED);
    C3DLut lut;
    EXPECT_EQ(lut.LoadBinaryFile(target, nullptr), LUT_STATUS_LOADED);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_presets), fs::directory_iterator()), 1);
}

TEST_F(LutPreset, FilesThatAreNoTestImageAreRefusedWithTheirText)
{
    // A 16-bit TIFF of another size.
    CAImageRGB16 other;
    ASSERT_TRUE(other.Allocate(40, 33));
    other.FillMidGray();
    CExifData noExif;
    CColorProfile noProfile;
    ASSERT_EQ(other.SaveTiff(m_root / "other.tif", IMAGE_KIND_RGB16, nullptr, &noExif, &noProfile, false), 1);
    {
        std::ofstream junk(m_root / "junk.tif", std::ios::binary);
        junk << "II*\0 not really a tiff";
    }
    struct Case {
        fs::path image;
        const char* pszError;
    };
    const Case cases[] = {
        { m_root / "other.tif", vxstr::kUnknownImageFormat },
        { m_root / "junk.tif", vxstr::kErrorLoadingFile },
        { m_root / "missing.tif", vxstr::kErrorLoadingFile },
    };
    for (const Case& c : cases) {
        std::string strError;
        EXPECT_EQ(Create3DLutPresetFile(c.image, "X", m_presets, nullptr, strError), LUT_PRESET_ERROR);
        EXPECT_EQ(strError, c.pszError) << c.image;
    }
    std::string strError;
    EXPECT_EQ(Create3DLutPresetFile(m_testImage, "a\\", m_presets, nullptr, strError), LUT_PRESET_ERROR);
    EXPECT_NE(strError, "");
    EXPECT_TRUE(fs::is_empty(m_presets));
    EXPECT_EQ(TemporaryLutFiles(), 0u);
}

TEST(BrowseForFiles, EachKindAsksWithItsFilterTitleAndSelectionMode)
{
    struct Case {
        int32_t nKind;
        const char* pszTitle;
        const char* pszFilter;
        bool bMultiple;
    };
    const Case cases[] = {
        { BROWSE_IMAGES, "Load images", "Image Files", true },
        { BROWSE_WATERMARK, "Load images", "Image Files (*.png)", false },
        { BROWSE_3DLUT, "3D Lut Files", "3D LUT Files (*.cube *.v3dl)", false },
    };
    for (const Case& c : cases) {
        std::vector<SFilePrompt> asked;
        SetFilePromptHandler([&](const SFilePrompt& prompt, std::vector<fs::path>& chosen) {
            asked.push_back(prompt);
            chosen.push_back("/pictures/a.png");
            return true;
        });
        std::vector<fs::path> paths { "/kept" };
        EXPECT_TRUE(BrowseForFiles(paths, "start", c.nKind));
        ASSERT_EQ(asked.size(), 1u);
        const SFilePrompt& p = asked[0];
        EXPECT_EQ(p.strTitle, c.pszTitle);
        EXPECT_EQ(p.bMultiple, c.bMultiple);
        EXPECT_FALSE(p.bSave);
        EXPECT_TRUE(p.bMustExist);
        EXPECT_EQ(p.strInitialName, "start");
        ASSERT_EQ(p.filters.size(), 2u);
        EXPECT_EQ(FormatFileFilter(p.filters[0]).rfind(c.pszFilter, 0), 0u) << FormatFileFilter(p.filters[0]);
        EXPECT_EQ(FormatFileFilter(p.filters[1]), "All Files (*.*)");
        EXPECT_EQ(paths, (std::vector<fs::path> { "/kept", "/pictures/a.png" }));
    }
    const std::vector<std::string> images = AllImagePatterns();
    for (const char* pszPattern : { "*.dng", "*.fff", "*.jpg", "*.jpeg", "*.tif", "*.tiff", "*.png", "*.gif" })
        EXPECT_NE(std::find(images.begin(), images.end(), pszPattern), images.end()) << pszPattern;

    // Cancelled, or a kind the editor does not have: nothing chosen.
    int nAsked = 0;
    SetFilePromptHandler([&](const SFilePrompt&, std::vector<fs::path>&) { return ++nAsked, false; });
    std::vector<fs::path> paths;
    EXPECT_FALSE(BrowseForFiles(paths, "", BROWSE_IMAGES));
    EXPECT_FALSE(BrowseForFiles(paths, "", 32));
    EXPECT_EQ(nAsked, 1);
    EXPECT_TRUE(paths.empty());
    SetFilePromptHandler(nullptr);
}
