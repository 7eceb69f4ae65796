// The document's commands: the shared open dialog, the 3D LUT test image
// and LUT presets made from it.
#include "common/ProgramFolders.h"
#include "editor/app/dialogs/BrowseForFiles.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/dialogs/TextPrompt.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/LutPresetFiles.h"
#include "editor/app/document/PresetContent.h"
#include "editor/app/document/TaskPresetCommands.h"
#include "editor/app/views/PresetPanelLogic.h"
#include "image/core/AppServices.h"
#include "image/core/ImageKind.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"
#include "platform/tests/SaveWatch.h"
#include "tasks/colour/C3DLut.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <fnmatch.h>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh root holding a presets folder, a private TMPDIR and the test image
// written by Save3DLutTestImage, which returns 1 on success.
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
        // The earlier TMPDIR, and whether one was set at all, are kept so that TearDown can
        // restore it exactly.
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
        // This overload throws if removal fails, so a leftover shows up as an error.
        fs::remove_all(m_root);
    }

    // The private temporary files the command leaves behind.
    static size_t TemporaryLutFiles()
    {
        // Counts entries in the temporary folder whose names start with "3dlut"; rfind(..., 0) ==
        // 0 is a prefix test. The result is 0 when no temporary folder can be found.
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
    // The whole file is read as bytes; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(LutPresetName, ThePartAfterTheLastSeparatorNamesTheFile)
{
    // Both "\\" and "/" act as separators. An existing ".v3dl" in any case is kept ("Film.V3DL"
    // stays as is), but a name that is only ".v3dl" gets a second one. A name with nothing after
    // its last separator, "..", or an empty name gives an empty file name.
    const std::pair<const char*, const char*> cases[] = {
        { "Warm", "Warm.v3dl" },
        { "a\\b", "b.v3dl" },
        { "x\\y\\Film look", "Film look.v3dl" },
        { "../../etc/evil", "evil.v3dl" },
        { "warm.cube", "warm.cube.v3dl" },
        { "2024.05.01 look", "2024.05.01 look.v3dl" },
        { "Film.V3DL", "Film.V3DL" },
        { "x\\.v3dl", ".v3dl.v3dl" },
        { "a\\", "" },
        { "..", "" },
        { "", "" },
    };
    for (const auto& [pszName, pszFile] : cases)
        EXPECT_EQ(LutPresetFileName(pszName), pszFile) << pszName;
}

TEST_F(LutPreset, TheTestImageIsASixteenBitTiffWithoutProfileOrExif)
{
    // TIFFGetField returns 0 when a tag is absent, which is how the missing ICC profile and EXIF
    // directory are checked below.
    TIFF* pTiff = TIFFOpen(m_testImage.c_str(), "r");
    ASSERT_NE(pTiff, nullptr);
    uint32_t nWidth = 0, nHeight = 0;
    uint16_t nBits = 0;
    uint32_t nProfileSize = 0;
    void* pProfile = nullptr;
    TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &nWidth);
    TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &nHeight);
    // The defaulted form yields a value even when BitsPerSample is not stored in the file.
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &nBits);
    EXPECT_EQ(TIFFGetField(pTiff, TIFFTAG_ICCPROFILE, &nProfileSize, &pProfile), 0);
    uint64_t nExifOffset = 0;
    EXPECT_EQ(TIFFGetField(pTiff, TIFFTAG_EXIFIFD, &nExifOffset), 0);
    TIFFClose(pTiff);
    EXPECT_EQ(nWidth, kLutTestWidth);
    EXPECT_EQ(nHeight, kLutTestHeight);
    EXPECT_EQ(nBits, 16);

    std::string strError;
    // -1 marks failure; the message is "Saving error", the path and the system's text for ENOENT,
    // one per line.
    EXPECT_EQ(Save3DLutTestImage(m_root / "no-such-folder" / "t.tif", strError), -1);
    EXPECT_EQ(
        strError, "Saving error\n" + (m_root / "no-such-folder" / "t.tif").string() + "\n" + FormatSystemError(ENOENT))
        << "the file and the reason";
}

TEST_F(LutPreset, APresetIsBuiltFromTheTestImageUnderTheNameAfterTheBackslash)
{
    std::string strError;
    fs::path target;
    int nAsked = 0;
    // The confirm callback counts its calls and would refuse; it is expected never to run, because
    // no preset exists yet.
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
    // The table is laid out with red fastest, at ((b*33+g)*33+r)*3: for r 32, g 7, b 5 that is
    // (172*33+32)*3 = 17124. The expected channels are 65535, 458745/32 = 14335 and 327675/32 =
    // 10239.
    const uint16_t* pEntry = lut.m_pData + ((5 * 33 + 7) * 33 + 32) * 3; // r 32, g 7, b 5
    EXPECT_EQ(pEntry[0], 65535);
    EXPECT_EQ(pEntry[1], 7 * 65535 / 32);
    EXPECT_EQ(pEntry[2], 5 * 65535 / 32);
    // Exactly one file in the presets folder, so no temporary is left beside the preset.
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
    // Refusing returns LUT_PRESET_NOT_CREATED after one question about the target, and leaves the
    // user's bytes untouched.
    EXPECT_EQ(
        Create3DLutPresetFile(
            m_testImage, "Look", m_presets, [&](const fs::path& p) { return asked.push_back(p), false; }, strError),
        LUT_PRESET_NOT_CREATED);
    EXPECT_EQ(asked, std::vector<fs::path> { target });
    EXPECT_EQ(ReadAll(target), "the user's own preset");
    EXPECT_EQ(TemporaryLutFiles(), 0u);

    // Once the callback agrees, the same call replaces the old file with a loadable table.
    EXPECT_EQ(Create3DLutPresetFile(
                  m_testImage, "Look", m_presets, [](const fs::path&) { return true; }, strError),
        LUT_PRESET_CREATED);
    C3DLut lut;
    EXPECT_EQ(lut.LoadBinaryFile(target, nullptr), LUT_STATUS_LOADED);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_presets), fs::directory_iterator()), 1);
}

// The preset is put in place through a fresh temporary beside it, and one
// it replaces keeps its mode; the private temporary folder is left empty.
TEST_F(LutPreset, AReplacedPresetKeepsItsMode)
{
    const fs::path target = m_presets / "Look.v3dl";
    std::ofstream(target, std::ios::binary) << "the user's own preset";
    // The target is given owner read/write only, so the check below can tell whether the
    // replacement keeps that mode.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    save_test::CCreatedNames created(m_presets);
    ASSERT_TRUE(created.IsWatching()) << created.GetError();
    std::string strError;
    ASSERT_EQ(Create3DLutPresetFile(
                  m_testImage, "Look", m_presets, [](const fs::path&) { return true; }, strError),
        LUT_PRESET_CREATED)
        << strError;
    EXPECT_TRUE(save_test::OnlySaveTemporaries(created.Take(), "Look.v3dl"));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    C3DLut lut;
    EXPECT_EQ(lut.LoadBinaryFile(target, nullptr), LUT_STATUS_LOADED);
    fs::path temp;
    ASSERT_TRUE(GetTempFolder(temp));
    // Created before the call, through GetTempFolder, so it must exist and be empty afterwards.
    EXPECT_TRUE(fs::is_empty(temp));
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
    // A valid TIFF of the wrong size is expected to give kUnknownImageFormat; a junk or missing
    // file gives kErrorLoadingFile.
    const Case cases[] = {
        { m_root / "other.tif", vxstr::kUnknownImageFormat },
        { m_root / "junk.tif", vxstr::kErrorLoadingFile },
        { m_root / "missing.tif", vxstr::kErrorLoadingFile },
    };
    for (const Case& c : cases) {
        std::string strError;
        // A null confirm callback is passed, since no preset named X exists to ask about.
        EXPECT_EQ(Create3DLutPresetFile(c.image, "X", m_presets, nullptr, strError), LUT_PRESET_ERROR);
        EXPECT_EQ(strError, c.pszError) << c.image;
    }
    std::string strError;
    // "a\\" gives no file name, so the call fails with a message. Nothing may be written, either
    // in the presets folder or as a temporary.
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
    // Each browse kind with its title, the start of its first filter's text, and whether several
    // files may be chosen.
    const Case cases[] = {
        { BROWSE_IMAGES, "Load images", "Image Files", true },
        { BROWSE_WATERMARK, "Load images", "Image Files (*.png)", false },
        { BROWSE_3DLUT, "3D Lut Files", "3D LUT Files (*.cube *.v3dl)", false },
    };
    for (const Case& c : cases) {
        std::vector<SFilePrompt> asked;
        // The handler records the prompt and answers with one chosen path, as an accepted dialog
        // would.
        SetFilePromptHandler([&](const SFilePrompt& prompt, std::vector<fs::path>& chosen) {
            asked.push_back(prompt);
            chosen.push_back("/pictures/a.png");
            return true;
        });
        // Starting with "/kept" shows that BrowseForFiles appends the chosen paths and does not
        // replace what is already there.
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
        // Only the start of the filter text is compared, since the image filter carries a long
        // pattern list.
        EXPECT_EQ(FormatFileFilter(p.filters[0]).rfind(c.pszFilter, 0), 0u) << FormatFileFilter(p.filters[0]);
        EXPECT_EQ(FormatFileFilter(p.filters[1]), "All Files (*.*)");
        EXPECT_EQ(paths, (std::vector<fs::path> { "/kept", "/pictures/a.png" }));
    }
    const std::vector<std::string> images = AllImagePatterns();
    for (const char* pszPattern : { "*.dng", "*.fff", "*.jpg", "*.jpeg", "*.tif", "*.tiff", "*.png", "*.gif" })
        EXPECT_NE(std::find(images.begin(), images.end(), pszPattern), images.end()) << pszPattern;

    // Cancelled, or a kind the editor does not have: nothing chosen.
    int nAsked = 0;
    // The handler counts and cancels. One call is expected for the two browses, because kind 32
    // returns false without showing a prompt.
    SetFilePromptHandler([&](const SFilePrompt&, std::vector<fs::path>&) { return ++nAsked, false; });
    std::vector<fs::path> paths;
    EXPECT_FALSE(BrowseForFiles(paths, "", BROWSE_IMAGES));
    EXPECT_FALSE(BrowseForFiles(paths, "", 32));
    EXPECT_EQ(nAsked, 1);
    EXPECT_TRUE(paths.empty());
    SetFilePromptHandler(nullptr);
}

namespace {

struct SAnsweringBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t /*nType*/) override
    {
        texts.push_back(strText);
        return nAnswer;
    }
    std::vector<std::string> texts;
    // IDNO by default, so a replace question keeps the existing file unless a test changes the
    // answer.
    int32_t nAnswer = IDNO;
};

// The project strip as the commands use it: records what it is asked.
struct SFakeStrip : IProjectStrip {
    void SetProjectItems(const CThumbProjectList&) override { }
    void Refresh() override { }
    // Records the call and keeps every path even when not accepting, but reports them as taken
    // only when bAccept is set.
    int32_t AddImages(const std::vector<fs::path>& paths) override
    {
        calls.push_back("add " + std::to_string(paths.size()));
        for (const fs::path& p : paths)
            items.push_back(p);
        return bAccept ? static_cast<int32_t>(paths.size()) : 0;
    }
    void RemoveAllImages(bool bCommit) override
    {
        calls.push_back(bCommit ? "remove commit" : "remove");
        items.clear();
    }
    size_t GetItemCount() const override { return items.size(); }
    std::vector<std::string> calls;
    std::vector<fs::path> items;
    bool bAccept = true;
};

// A new document with the main window's posts recorded, the boxes answered
// and every prompt answered by the test; all put back afterwards.
class DocumentCommands : public LutPreset {
protected:
    // The file-prompt handler hands out m_answers front first and cancels once they run out. The
    // text prompt logs "title: initial text" and cancels while m_strName is empty, otherwise it
    // answers with that name.
    void SetUp() override
    {
        LutPreset::SetUp();
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
        ASSERT_TRUE(m_doc.OnNewDocument());
        m_doc.SetMainTarget(&m_posts);
        SetFilePromptHandler([this](const SFilePrompt& prompt, std::vector<fs::path>& chosen) {
            m_prompts.push_back(prompt);
            if (m_answers.empty())
                return false;
            chosen.push_back(m_answers.front());
            m_answers.erase(m_answers.begin());
            return true;
        });
        SetTextPromptHandler([this](const std::string& strTitle, const std::string&, std::string& strText) {
            m_textPrompts.push_back(strTitle + ": " + strText);
            if (m_strName.empty())
                return false;
            strText = m_strName;
            return true;
        });
    }
    void TearDown() override
    {
        SetFilePromptHandler(nullptr);
        SetTextPromptHandler(nullptr);
        g_app.pMessageBoxes = m_pSavedBoxes;
        // Processing is stopped before the base teardown removes the root that the document may
        // still be using.
        m_doc.StopProcessing();
        LutPreset::TearDown();
    }

    // Asks for preset folder 4; a failure is recorded without stopping the test, and an empty path
    // is then returned.
    fs::path UserLutFolder() const
    {
        fs::path folder;
        std::string strMask;
        EXPECT_TRUE(GetPresetFolder(4, folder, strMask));
        return folder;
    }

    CVelantrixDoc m_doc;
    CRecordingMessageTarget m_posts;
    SAnsweringBoxes m_boxes;
    std::vector<SFilePrompt> m_prompts;
    std::vector<fs::path> m_answers;
    std::vector<std::string> m_textPrompts;
    std::string m_strName;

private:
    IMessageBoxes* m_pSavedBoxes = nullptr;
};

} // namespace

TEST_F(DocumentCommands, TheTestImageIsOfferedBesideTheSourcesUnderItsFixedName)
{
    // Without images: no initial folder.
    m_answers = { m_root / "grid.tiff" };
    // With no images in the document, the prompt is expected to have no initial folder.
    m_doc.On3DLutTestImage();
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_TRUE(m_prompts[0].bSave);
    EXPECT_TRUE(m_prompts[0].bOverwritePrompt);
    EXPECT_EQ(m_prompts[0].strTitle, "Save Image");
    EXPECT_EQ(m_prompts[0].strDefaultExt, "tiff");
    EXPECT_EQ(m_prompts[0].strInitialName, "3DLUT_TestImage");
    EXPECT_TRUE(m_prompts[0].initialFolder.empty());
    ASSERT_EQ(m_prompts[0].filters.size(), 1u);
    EXPECT_EQ(FormatFileFilter(m_prompts[0].filters[0]), "Image TIFF-16 bit (*.tif *.tiff)");
    CAImageRGB16 grid;
    ASSERT_EQ(grid.LoadTiff(m_root / "grid.tiff", nullptr), 1);
    EXPECT_EQ(grid.GetWidth(false), kLutTestWidth);

    // With images: their folder; a folder that is gone gives the error box.
    CThumbProjectList list;
    list.push_back(std::make_unique<CThumbItemProject>(m_root / "shots" / "a.jpg"));
    // The image file is never created; its folder only has to be known, and the answer under
    // "gone" makes the save fail with the system's text.
    m_doc.m_taskLoad.SetImages(list);
    m_answers = { m_root / "gone" / "grid.tiff" };
    m_doc.On3DLutTestImage();
    ASSERT_EQ(m_prompts.size(), 2u);
    EXPECT_EQ(m_prompts[1].initialFolder, m_root / "shots");
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_NE(m_boxes.texts[0].find("No such file or directory"), std::string::npos) << m_boxes.texts[0];

    // Cancelled: nothing.
    m_doc.On3DLutTestImage();
    EXPECT_EQ(m_boxes.texts.size(), 1u);
}

TEST_F(DocumentCommands, APresetGoesIntoTheUsersLutFolderUnderTheNameAfterTheBackslash)
{
    const fs::path folder = UserLutFolder();
    ASSERT_FALSE(folder.empty());
    // This folder is outside the test's root, so a b.v3dl left from an earlier run is removed
    // first.
    fs::remove(folder / "b.v3dl");

    // The name prompt cancelled: nothing written, not even a temporary file.
    m_answers = { m_testImage };
    m_doc.OnCreate3DLutPreset();
    ASSERT_EQ(m_textPrompts.size(), 1u);
    // The name field starts with the chosen image's file name without its extension.
    EXPECT_EQ(m_textPrompts[0], "Create new 3D LUT preset: 3DLUT_TestImage");
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_FALSE(m_prompts[0].bSave);
    EXPECT_EQ(m_prompts[0].strTitle, "Load images");
    EXPECT_FALSE(fs::exists(folder / "b.v3dl"));
    EXPECT_TRUE(fs::is_empty(m_root / "tmp"));

    m_strName = "a\\b";
    m_answers = { m_testImage };
    m_doc.OnCreate3DLutPreset();
    EXPECT_TRUE(m_boxes.texts.empty());
    C3DLut lut;
    ASSERT_EQ(lut.LoadBinaryFile(folder / "b.v3dl", nullptr), LUT_STATUS_LOADED);
    EXPECT_EQ(lut.m_strTitle, "a\\b");
    EXPECT_EQ(TemporaryLutFiles(), 0u);

    // Again: the user is asked, and No keeps the preset.
    const auto nBefore = fs::last_write_time(folder / "b.v3dl");
    m_answers = { m_testImage };
    m_doc.OnCreate3DLutPreset();
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0].rfind("b.v3dl already exists.", 0), 0u) << m_boxes.texts[0];
    EXPECT_EQ(fs::last_write_time(folder / "b.v3dl"), nBefore);
    fs::remove(folder / "b.v3dl");

    // A picture that is no test image: the error box.
    {
        std::ofstream junk(m_root / "junk.tif", std::ios::binary);
        junk << "junk";
    }
    m_answers = { m_root / "junk.tif" };
    m_doc.OnCreate3DLutPreset();
    ASSERT_EQ(m_boxes.texts.size(), 2u);
    EXPECT_EQ(m_boxes.texts[1], vxstr::kErrorLoadingFile);
    EXPECT_FALSE(fs::exists(folder / "b.v3dl"));
}

// A typed name that gives no file name (empty, ending in a separator, "..")
// is refused with the reason and asked for again as typed; nothing is
// written until a name gives a file.
TEST_F(DocumentCommands, ALutPresetNameThatGivesNoFileIsRefusedWithTheReasonAndAskedAgain)
{
    const fs::path folder = UserLutFolder();
    ASSERT_FALSE(folder.empty());
    struct SCase {
        const char* pszName;
        const char* pszReason;
    };
    const SCase cases[] = {
        { "", "a name cannot be empty." },
        { "looks/", "a name cannot end in \"/\"." },
        { "looks\\", "a name cannot end in \"\\\"." },
        { "..", "\".\" and \"..\" are the names" },
    };
    for (const SCase& c : cases) {
        // The refused name is typed first and "Kept" second, so the command must refuse, say why,
        // ask again and then succeed.
        std::vector<std::string> typed = { c.pszName, "Kept" };
        std::vector<std::string> asked;
        SetTextPromptHandler([&](const std::string&, const std::string&, std::string& strText) {
            asked.push_back(strText);
            if (typed.empty())
                return false;
            strText = typed.front();
            typed.erase(typed.begin());
            return true;
        });
        m_boxes.texts.clear();
        fs::remove(folder / "Kept.v3dl");
        m_answers = { m_testImage };
        m_doc.OnCreate3DLutPreset();
        ASSERT_EQ(m_boxes.texts.size(), 1u) << c.pszName;
        const std::string strBox = m_boxes.texts[0];
        EXPECT_EQ(strBox.rfind("Cannot create the 3D LUT preset \"" + std::string(c.pszName) + "\": ", 0), 0u)
            << strBox;
        EXPECT_NE(strBox.find(c.pszReason), std::string::npos) << strBox;
        // The reason must be the program's own text, not a raw system error string.
        EXPECT_EQ(strBox.find("Invalid argument"), std::string::npos) << strBox;
        // Asked again with the refused name in the field.
        ASSERT_EQ(asked.size(), 2u) << c.pszName;
        // The second prompt starts with the refused name in its field.
        EXPECT_EQ(asked[1], c.pszName);
        EXPECT_TRUE(fs::exists(folder / "Kept.v3dl")) << c.pszName;
        EXPECT_EQ(TemporaryLutFiles(), 0u);
    }
    // The file function itself gives the same reason.
    std::string strError;
    // The file function and the command are expected to give the same refusal text.
    EXPECT_EQ(Create3DLutPresetFile(m_testImage, "a/", folder, nullptr, strError), LUT_PRESET_ERROR);
    EXPECT_EQ(strError, LutPresetNameRefusal("a/"));
}

TEST_F(DocumentCommands, OpenReplacesAddAddsAndRemoveAllEmptiesTheStrip)
{
    // Without a strip nothing can be added: the popup says so.
    m_answers = { m_root / "a.jpg" };
    // With no strip attached, adding returns 0 and posts WM_TASKS_ERROR, with wParam -1 seen as an
    // unsigned 64-bit value.
    EXPECT_EQ(m_doc.BrowseAddImages(), 0);
    EXPECT_FALSE(m_doc.CanRemoveAllImages());
    auto posts = m_posts.Take();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].nMsg, WM_TASKS_ERROR);
    EXPECT_EQ(posts[0].wParam, static_cast<uint64_t>(-1));
    EXPECT_EQ(posts[0].strText, "File not found");

    SFakeStrip strip;
    m_doc.m_pStrip = &strip;
    EXPECT_FALSE(m_doc.CanRemoveAllImages());
    m_answers = { m_root / "a.jpg" };
    EXPECT_EQ(m_doc.BrowseAddImages(), 1);
    m_answers = { m_root / "b.jpg" };
    EXPECT_EQ(m_doc.BrowseAddImages(), 1);
    EXPECT_EQ(strip.items, (std::vector<fs::path> { m_root / "a.jpg", m_root / "b.jpg" }));
    EXPECT_TRUE(m_doc.CanRemoveAllImages());
    EXPECT_TRUE(m_prompts.back().bMultiple);

    // Open cancelled: the strip stays; chosen: it is replaced.
    EXPECT_EQ(m_doc.BrowseOpenImages(), 0);
    EXPECT_EQ(strip.items.size(), 2u);
    m_answers = { m_root / "c.jpg" };
    EXPECT_EQ(m_doc.BrowseOpenImages(), 1);
    EXPECT_EQ(strip.items, std::vector<fs::path> { m_root / "c.jpg" });
    // Open clears the strip without a commit before adding, unlike Remove All below.
    EXPECT_EQ(strip.calls, (std::vector<std::string> { "add 1", "add 1", "remove", "add 1" }));
    EXPECT_TRUE(m_posts.Take().empty());

    // Nothing the strip takes: the popup.
    strip.bAccept = false;
    // Both a refused file and an empty list return 0 and post the popup, giving two posts.
    EXPECT_EQ(m_doc.AddImageFiles({ m_root / "d.jpg" }), 0);
    EXPECT_EQ(m_doc.AddImageFiles({}), 0);
    posts = m_posts.Take();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].strText, "File not found");

    m_doc.OnRemoveAllImages();
    EXPECT_EQ(strip.calls.back(), "remove commit");
    EXPECT_FALSE(m_doc.CanRemoveAllImages());
}

namespace {

// Whether a file name matches a pattern of the filter.
bool FilterTakes(const SFileFilter& filter, const std::string& strName)
{
    // With flags 0, fnmatch is case-sensitive and "*" matches any run of characters.
    return std::any_of(filter.patterns.begin(), filter.patterns.end(),
        [&](const std::string& strPattern) { return ::fnmatch(strPattern.c_str(), strName.c_str(), 0) == 0; });
}

} // namespace

// The test image as the program saves it, under its default name and
// extension, is a file the dialog of "Create 3D LUT preset" offers; both
// dialogs take either spelling of the TIFF extension.
TEST_F(DocumentCommands, TheCreateDialogOffersTheTestImageAsItWasSaved)
{
    // No answers are queued, so both prompts are recorded and then cancelled.
    m_doc.On3DLutTestImage();
    m_doc.OnCreate3DLutPreset();
    ASSERT_EQ(m_prompts.size(), 2u);
    const SFilePrompt& save = m_prompts[0];
    const SFilePrompt& create = m_prompts[1];
    ASSERT_FALSE(create.bSave);
    // The name the save prompt proposes, built from its initial name and default extension.
    const std::string strSaved = save.strInitialName + "." + save.strDefaultExt;
    EXPECT_EQ(strSaved, "3DLUT_TestImage.tiff");
    for (const SFilePrompt* pPrompt : { &save, &create }) {
        ASSERT_EQ(pPrompt->filters.size(), 1u);
        for (const char* pszName : { "3DLUT_TestImage.tiff", "graded.tif" })
            EXPECT_TRUE(FilterTakes(pPrompt->filters[0], pszName)) << pPrompt->strTitle << ": " << pszName;
        EXPECT_FALSE(FilterTakes(pPrompt->filters[0], "graded.jpg")) << pPrompt->strTitle;
    }
    EXPECT_TRUE(FilterTakes(create.filters[0], strSaved));
}

// A new user's LUT folder 1, made first by any of the paths that can make
// it, holds the LUTs the program ships (with what that path put there);
// made once, a shipped LUT the user deletes stays deleted.
class NewUsersLutFolder : public DocumentCommands {
protected:
    void SetUp() override
    {
        DocumentCommands::SetUp();
        // XDG_DATA_HOME is saved so that TearDown can restore it; NewUser changes it for each
        // simulated user.
        const char* pszData = std::getenv("XDG_DATA_HOME");
        m_bHadData = pszData != nullptr;
        m_strOldData = m_bHadData ? pszData : "";
        std::string strError;
        // The shipped presets are written into a program folder under the root, and the program is
        // pointed at it. The shipped LUTs for folder 1 are then found under 3DLUT/01.
        ASSERT_TRUE(WriteShippedPresetContent(m_root / "program", strError)) << strError;
        SetProgramDataFolder(m_root / "program");
        m_shipped = m_root / "program" / "3DLUT" / "01";
        // The existing hook is kept so that TearDown can put it back.
        m_savedHook = g_app.pfnPresetFolder;
        InstallPresetFolderHook();
    }
    void TearDown() override
    {
        g_app.pfnPresetFolder = m_savedHook;
        SetProgramDataFolder({});
        if (m_bHadData)
            ::setenv("XDG_DATA_HOME", m_strOldData.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        DocumentCommands::TearDown();
    }

    // A new user: an empty data folder of its own.
    fs::path NewUser(const std::string& strName)
    {
        // Each user gets an empty data folder of its own. The returned LUT folder is not created
        // here; the test requires that it does not exist yet.
        const fs::path data = m_root / "users" / strName;
        fs::create_directories(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        return data / "Quorvalund" / "Velantrix" / "3DLUT" / "01";
    }
    static std::vector<std::string> Names(const fs::path& folder)
    {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code form turns a missing folder into an empty list instead of an exception;
        // sorting makes the lists comparable.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_shipped;
    std::function<bool(int32_t, fs::path&)> m_savedHook;
    bool m_bHadData = false;
    std::string m_strOldData;
};

TEST_F(NewUsersLutFolder, WhateverMakesItFirstItHoldsTheShippedLuts)
{
    const std::vector<std::string> shipped = Names(m_shipped);
    ASSERT_GE(shipped.size(), 3u);
    const fs::path lut = m_root / "film.cube";
    std::ofstream(lut) << "LUT_3D_SIZE 2\n";

    // Each case is one path that can create the folder; pszAdded is the file that path writes
    // there itself, or null when it writes none.
    const struct {
        const char* pszWriter;
        std::function<void()> write;
        const char* pszAdded; // the file the writer itself puts there
    } cases[] = {
        { "the presets panel opens the folder",
            [] {
                fs::path folder;
                std::string strMask;
                ASSERT_TRUE(ResolvePresetFolder(4, folder, strMask));
            },
            nullptr },
        { "Create 3D LUT preset",
            [this] {
                m_answers = { m_testImage };
                m_strName = "Mine";
                m_doc.OnCreate3DLutPreset();
            },
            "Mine.v3dl" },
        { "the star adds the LUT to favourites",
            [this, &lut] {
                m_doc.m_task3DLut.SetFileName(lut.string());
                ASSERT_TRUE(ApplyTaskCommand(m_doc, ID_LUT_ADD_FAVOURITE));
            },
            "film.cube" },
        { "the star's menu item Folder 1",
            [this, &lut] {
                m_doc.m_task3DLut.SetFileName(lut.string());
                ASSERT_TRUE(ApplyTaskCommand(m_doc, ID_LUT_FAVOURITE_FIRST));
            },
            "film.cube" },
        { "the 3D LUT task looks for a LUT file that moved",
            [] {
                fs::path folder;
                ASSERT_TRUE(g_app.pfnPresetFolder(4, folder));
            },
            nullptr },
        { "the program asks for the folder",
            [] {
                fs::path folder;
                std::string strMask;
                ASSERT_TRUE(GetPresetFolder(4, folder, strMask));
            },
            nullptr },
    };
    int nUser = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWriter);
        // A fresh user for each case, so the case under test is the first to make the folder.
        const fs::path folder = NewUser("u" + std::to_string(nUser++));
        ASSERT_FALSE(fs::exists(folder));
        c.write();
        std::vector<std::string> expected = shipped;
        if (c.pszAdded != nullptr)
            expected.push_back(c.pszAdded);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(folder), expected);
        for (const std::string& strName : shipped)
            EXPECT_TRUE(ReadAll(folder / strName) == ReadAll(m_shipped / strName)) << "a copy of " << strName;
        // gtest evaluates the text after << only on failure, and then texts is not empty, so
        // front() has an element.
        EXPECT_TRUE(m_boxes.texts.empty()) << m_boxes.texts.front();
        EXPECT_EQ(Names(folder.parent_path()), std::vector<std::string> { "01" }) << "no temporary is left";

        // A shipped LUT the user deleted stays deleted, whatever comes next.
        fs::remove(folder / shipped.front());
        expected.erase(std::find(expected.begin(), expected.end(), shipped.front()));
        for (const auto& next : cases) {
            next.write();
            if (next.pszAdded != nullptr
                && std::find(expected.begin(), expected.end(), next.pszAdded) == expected.end())
                expected.insert(std::upper_bound(expected.begin(), expected.end(), next.pszAdded), next.pszAdded);
        }
        EXPECT_EQ(Names(folder), expected);
        // Boxes are cleared so the next user's check starts from none.
        m_boxes.texts.clear();
    }
}
