// Saving the processed image: the save dialog's rules and what it fills,
// the writer by format with the source's EXIF data and profile (read back
// from the written files), a stopped save, and the external editor.
#include "editor/app/CAppSettings.h"
#include "editor/app/OutputImageWriter.h"
#include "editor/app/SaveFileDialogState.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/core/ImageKind.h"
#include "image/core/Strings.h"
#include "platform/Event.h"
#include "samples/BracketGenerator.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class SaveImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxsaveXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        SBracketSpec spec;
        spec.nWidth = 67;
        spec.nHeight = 45;
        m_pImage = RenderExposure(spec, 1);
        m_pSource = RenderExposure(spec, 0);
        ASSERT_NE(m_pImage, nullptr);
        ASSERT_NE(m_pSource, nullptr);
    }
    void TearDown() override { fs::remove_all(m_root); }

    SImageSaveParams Request(int32_t nFormat, const std::string& strName) const
    {
        SImageSaveParams p;
        p.strFullPath = (m_root / strName).string();
        p.strFileName = strName;
        p.nFormat = nFormat;
        p.nQuality = 90;
        p.nWidth = static_cast<int32_t>(m_pImage->GetWidth(true));
        p.nHeight = static_cast<int32_t>(m_pImage->GetHeight(true));
        return p;
    }

    int32_t Write(const SImageSaveParams& p, CImageWriterRecord& record)
    {
        record.m_pStopEvent = &m_stop;
        record.pParams = &p;
        record.pImage = m_pImage.get();
        record.pFirstSource = m_pSource.get();
        return static_cast<int32_t>(SaveImageThreadProc(&record));
    }

    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_root))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
    std::unique_ptr<CAImageRGB16> m_pImage;
    std::unique_ptr<CAImageRGB16> m_pSource;
    CEventReset m_stop;
};

std::vector<uint8_t> ProfileBytes(uint32_t nId)
{
    CColorProfile profile;
    EXPECT_TRUE(profile.LoadFromResource(nId));
    return std::vector<uint8_t>(profile.GetData(), profile.GetData() + profile.GetSize());
}

std::vector<uint8_t> ProfileBytes(const CColorProfile& profile)
{
    if (profile.IsEmpty())
        return {};
    return std::vector<uint8_t>(profile.GetData(), profile.GetData() + profile.GetSize());
}

uint16_t TiffBitsPerSample(const fs::path& path)
{
    TIFF* pTiff = TIFFOpen(path.c_str(), "r");
    if (pTiff == nullptr)
        return 0;
    uint16_t nBits = 0;
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &nBits);
    TIFFClose(pTiff);
    return nBits;
}

bool FileStartsWith(const fs::path& path, const std::string& strBytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(strBytes.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in && head == strBytes;
}

} // namespace

TEST(SaveDialogState, SizeAndResolutionFieldsFollowTheirRules)
{
    struct Case {
        const char* pszWhat;
        bool bWidth;
        int32_t nTyped;
        int32_t nWidth, nHeight;
    };
    // Image 600 x 400.
    const Case cases[] = {
        { "width keeps the aspect", true, 300, 300, 200 },
        { "height keeps the aspect", false, 100, 150, 100 },
        { "width beyond the image", true, 601, 600, 400 },
        { "height below 17", false, 16, 600, 400 },
        { "width giving a height below 17", true, 24, 600, 400 },
        { "smallest accepted", true, 26, 26, 17 },
        { "negative width", true, -30, 600, 400 },
    };
    for (const Case& c : cases) {
        CSaveFileDialogState s;
        s.nMaxWidth = 600;
        s.nMaxHeight = 400;
        s.nWidth = 600;
        s.nHeight = 400;
        if (c.bWidth)
            s.OnWidthEdited(c.nTyped);
        else
            s.OnHeightEdited(c.nTyped);
        EXPECT_EQ(s.nWidth, c.nWidth) << c.pszWhat;
        EXPECT_EQ(s.nHeight, c.nHeight) << c.pszWhat;
    }

    CSaveFileDialogState s;
    s.nMaxWidth = 600;
    s.nMaxHeight = 400;
    s.nWidth = 900;
    s.nHeight = 100;
    s.LimitSize();
    EXPECT_EQ(s.nWidth, 600);
    EXPECT_EQ(s.nHeight, 400);
    for (int32_t nTyped : { 0, -5 }) {
        s.OnResolutionEdited(nTyped);
        EXPECT_EQ(s.nResolution, 1);
    }
    s.OnQualitySlider(4);
    EXPECT_EQ(s.nQuality, 40);
    s.bExif = false;
    EXPECT_FALSE(s.ResolutionEnabled());
}

TEST(SaveDialogState, TheFileNameTakesTheExtensionOfTheChosenType)
{
    struct Case {
        const char* pszName;
        int32_t nFormat;
        const char* pszExpected;
    };
    const Case cases[] = {
        { "/home/u/photo.jpg", SAVE_FORMAT_TIFF8, "/home/u/photo.tif" },
        { "/home/u/photo.tif", SAVE_FORMAT_JPEG, "/home/u/photo.jpg" },
        { "/home/u/photo", SAVE_FORMAT_TIFF16, "/home/u/photo.tif" },
        { "/home/u.v2/photo", SAVE_FORMAT_JPEG, "/home/u.v2/photo.jpg" },
        { "photo.final.jpg", SAVE_FORMAT_TIFF8, "photo.final.tif" },
        { "", SAVE_FORMAT_TIFF8, "" },
        { "photo.jpg", 7, "photo.jpg" },
    };
    for (const Case& c : cases) {
        CSaveFileDialogState s;
        s.strFileName = c.pszName;
        s.OnTypeChange(c.nFormat);
        EXPECT_EQ(s.strFileName, c.pszExpected) << c.pszName;
        EXPECT_EQ(s.nFormat, c.nFormat);
        EXPECT_EQ(s.ShowsQuality(), c.nFormat == SAVE_FORMAT_JPEG);
        EXPECT_EQ(s.ShowsLzw(), c.nFormat == SAVE_FORMAT_TIFF8 || c.nFormat == SAVE_FORMAT_TIFF16);
    }
}

TEST_F(SaveImage, TheFirstDialogComesFromTheSettingsAndALaterOneFromTheLastRequest)
{
    CAppSettings settings;
    settings.nFileDlgCodec = 3;
    settings.bFileDlgExif = true;
    settings.bFileDlgLZW = true;
    m_pSource->m_exif.m_pInfo->fXResolution = 240.0f;
    m_pSource->m_exif.m_pInfo->fYResolution = 240.0f;
    m_pSource->m_exif.m_pInfo->nResolutionUnit = 2;
    m_pSource->m_profile.LoadFromResource(351);

    SImageSaveParams request;
    CSaveFileDialogState s;
    PrepareSaveDialog(s, request, *m_pImage, m_pSource.get(), settings, "Bracket_HDR.vxh", m_root);
    EXPECT_EQ(s.strFileName, "Bracket_HDR");
    EXPECT_EQ(s.initialFolder, m_root);
    EXPECT_EQ(s.nFormat, SAVE_FORMAT_TIFF16);
    EXPECT_TRUE(s.bExif);
    EXPECT_TRUE(s.bLZW);
    EXPECT_FALSE(s.bSRGB);
    EXPECT_TRUE(s.bSRGBAvailable);
    EXPECT_EQ(s.nQuality, 100);
    EXPECT_EQ(s.nResolution, 240);
    EXPECT_EQ(s.nMaxWidth, 67);
    EXPECT_EQ(s.nWidth, 67);
    EXPECT_EQ(s.nHeight, 45);

    // Confirmed: a new request, the settings follow it, the resolution goes
    // into the source's EXIF data.
    s.chosenPath = m_root / "out.tif";
    s.nFormat = SAVE_FORMAT_TIFF8;
    s.bLZW = false;
    s.bResize = true;
    s.nWidth = 34;
    s.nHeight = 22;
    s.nResolution = 300;
    AcceptSaveDialog(s, request, settings, m_pSource.get());
    EXPECT_EQ(request.strFullPath, (m_root / "out.tif").string());
    EXPECT_EQ(request.strFileName, "out.tif");
    EXPECT_EQ(request.strExtension, "tif");
    EXPECT_EQ(request.nFormat, SAVE_FORMAT_TIFF8);
    EXPECT_TRUE(request.bResize);
    EXPECT_EQ(request.nWidth, 34);
    EXPECT_EQ(settings.nFileDlgCodec, SAVE_FORMAT_TIFF8);
    EXPECT_FALSE(settings.bFileDlgLZW);
    EXPECT_EQ(settings.strLastSaveFolder, m_root.string());
    EXPECT_EQ(m_pSource->m_exif.m_pInfo->fXResolution, 300.0f);
    EXPECT_EQ(m_pSource->m_exif.m_pInfo->fYResolution, 300.0f);

    // The next dialog shows the last request.
    CSaveFileDialogState again;
    PrepareSaveDialog(again, request, *m_pImage, m_pSource.get(), settings, "Bracket_HDR.vxh", m_root);
    EXPECT_EQ(again.strFileName, (m_root / "out.tif").string());
    EXPECT_EQ(again.nFormat, SAVE_FORMAT_TIFF8);
    EXPECT_TRUE(again.bResize);
    EXPECT_EQ(again.nWidth, 34);
    EXPECT_EQ(again.nHeight, 22);

    // A new project after that save: its name goes into the last folder; a
    // codec the dialog does not have gives JPEG; unequal resolutions none.
    settings.nFileDlgCodec = 7;
    m_pSource->m_exif.m_pInfo->fYResolution = 72.0f;
    CSaveFileDialogState next;
    PrepareSaveDialog(next, SImageSaveParams(), *m_pImage, m_pSource.get(), settings, "Other", {});
    EXPECT_EQ(next.strFileName, (m_root / "Other").string());
    EXPECT_EQ(next.nFormat, SAVE_FORMAT_JPEG);
    EXPECT_EQ(next.nResolution, 0);
}

TEST(SaveImagePath, TheExtensionIsAppendedWhenTheFileNameHasNone)
{
    struct Case {
        const char* pszPath;
        int32_t nFormat;
        const char* pszExpected;
    };
    const Case cases[] = {
        { "/tmp/out", SAVE_FORMAT_JPEG, "/tmp/out.jpg" },
        { "/tmp/out", SAVE_FORMAT_TIFF8, "/tmp/out.tif" },
        { "/tmp/out", SAVE_FORMAT_TIFF16, "/tmp/out.tif" },
        { "/tmp/shots.2024/out", SAVE_FORMAT_JPEG, "/tmp/shots.2024/out.jpg" },
        { "/tmp/out.png", SAVE_FORMAT_JPEG, "/tmp/out.png" },
        { "/tmp/out", 9, "/tmp/out" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppendDefaultExtension(c.pszPath, c.nFormat).string(), c.pszExpected) << c.pszPath;
}

TEST_F(SaveImage, EachFormatEmbedsTheSourceProfileOrSRGBAndTheExifWhenAsked)
{
    struct Case {
        int32_t nFormat;
        bool bSourceProfile;
        bool bSRGB;
        bool bExif;
        bool bExpectSourceProfile;
    };
    const Case cases[] = {
        { SAVE_FORMAT_JPEG, true, false, true, true },
        { SAVE_FORMAT_JPEG, true, false, false, true },
        { SAVE_FORMAT_JPEG, false, false, false, false },
        { SAVE_FORMAT_JPEG, true, true, true, false },
        { SAVE_FORMAT_TIFF8, true, false, true, true },
        { SAVE_FORMAT_TIFF8, false, false, false, false },
        { SAVE_FORMAT_TIFF16, true, false, false, true },
        { SAVE_FORMAT_TIFF16, true, true, true, false },
    };
    const std::vector<uint8_t> adobe = ProfileBytes(351);
    const std::vector<uint8_t> srgb = ProfileBytes(350);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        m_pSource->m_profile.Clear();
        if (c.bSourceProfile)
            m_pSource->m_profile.LoadFromResource(351);
        const std::string strName
            = "out" + std::to_string(n++) + (c.nFormat == SAVE_FORMAT_JPEG ? std::string(".jpg") : ".tif");
        SImageSaveParams p = Request(c.nFormat, strName);
        p.bSRGB = c.bSRGB;
        p.bExif = c.bExif;
        CImageWriterRecord record;
        ASSERT_EQ(Write(p, record), 1) << record.GetErrorText();
        EXPECT_EQ(record.GetErrorText(), "");

        const fs::path path = m_root / strName;
        CAImageRGB16 back;
        if (c.nFormat == SAVE_FORMAT_JPEG) {
            EXPECT_TRUE(FileStartsWith(path, "\xFF\xD8"));
            ASSERT_EQ(back.LoadJpeg(path, nullptr), 1);
        } else {
            EXPECT_EQ(TiffBitsPerSample(path), c.nFormat == SAVE_FORMAT_TIFF8 ? 8 : 16);
            ASSERT_EQ(back.LoadTiff(path, nullptr), 1);
        }
        EXPECT_EQ(back.GetWidth(true), 67u);
        EXPECT_EQ(back.GetHeight(true), 45u);
        EXPECT_EQ(ProfileBytes(back.m_profile), c.bExpectSourceProfile ? adobe : srgb);
        const bool bHasMake
            = back.m_exif.m_pInfo != nullptr && std::strcmp(back.m_exif.m_pInfo->szMake, "Velantrix") == 0;
        EXPECT_EQ(bHasMake, c.bExif);
    }
}

TEST_F(SaveImage, AResizedSaveHasTheRequestedSize)
{
    SImageSaveParams p = Request(SAVE_FORMAT_TIFF16, "small.tif");
    p.bResize = true;
    p.nWidth = 34;
    p.nHeight = 23;
    CImageWriterRecord record;
    ASSERT_EQ(Write(p, record), 1) << record.GetErrorText();
    CAImageRGB16 back;
    ASSERT_EQ(back.LoadTiff(m_root / "small.tif", nullptr), 1);
    EXPECT_EQ(back.GetWidth(true), 34u);
    EXPECT_EQ(back.GetHeight(true), 23u);
}

TEST_F(SaveImage, AnUnknownFormatWritesNothingAndFails)
{
    for (int32_t nFormat : { 0, 4, -1 }) {
        SImageSaveParams p = Request(nFormat, "out.jpg");
        CImageWriterRecord record;
        EXPECT_EQ(Write(p, record), -1);
        EXPECT_EQ(record.GetErrorText(), vxstr::kSavingError);
        EXPECT_TRUE(FolderEntries().empty());
    }
}

TEST_F(SaveImage, AStoppedSaveLeavesNoFileAndTheOldOneUntouched)
{
    {
        std::ofstream old(m_root / "out.tif", std::ios::binary);
        old << "the earlier file";
    }
    for (int32_t nFormat : { SAVE_FORMAT_JPEG, SAVE_FORMAT_TIFF8, SAVE_FORMAT_TIFF16 }) {
        for (bool bResize : { false, true }) {
            m_stop.SetEvent();
            SImageSaveParams p = Request(nFormat, "out.tif");
            p.bResize = bResize;
            p.nWidth = 30;
            p.nHeight = 20;
            CImageWriterRecord record;
            EXPECT_EQ(Write(p, record), 0);
            EXPECT_EQ(record.GetErrorText(), "");
            EXPECT_EQ(FolderEntries(), std::vector<std::string> { "out.tif" });
            std::ifstream in(m_root / "out.tif");
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "the earlier file");
        }
    }
}

namespace {

// Stands in for the desktop: records the files it is asked to open.
class CUrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Waits (bounded) for a file another process writes.
std::string WaitForFile(const fs::path& path)
{
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST_F(SaveImage, TheExternalEditorGetsTheFileAsOneArgument)
{
    CTestQtApp app;
    const fs::path record = m_root / "argv.txt";
    const fs::path program = m_root / "editor.sh";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\nout='" << record.string() << "'\n"
               << "printf '%s\\n' \"$#\" > \"$out.part\"\n"
               << "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.part\"; done\n"
               << "mv \"$out.part\" \"$out\"\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    // A name a shell would split and expand.
    const fs::path saved = m_root / "my \"best\" $(touch pwned) shot.jpg";

    CAppSettings settings;
    settings.bRunExternalEditor = true;
    settings.bExternalEditor = true;
    settings.strExternalEditorPath = program.string();
    ASSERT_TRUE(StartExternalEditor(settings, saved));
    EXPECT_EQ(WaitForFile(record), "1\n[" + saved.string() + "]\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(m_root / "pwned"));

    // Without a program of its own the desktop opens the file; with the
    // switch off nothing is started.
    CUrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    settings.bExternalEditor = false;
    EXPECT_TRUE(StartExternalEditor(settings, saved));
    settings.bRunExternalEditor = false;
    settings.bExternalEditor = true;
    EXPECT_FALSE(StartExternalEditor(settings, saved));
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0], QUrl::fromLocalFile(QString::fromStdString(saved.string())));
}

#include "SaveImageTest.moc"
