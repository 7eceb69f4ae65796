// Saving the processed image: the save dialog's rules and what it fills,
// the writer by format with the source's EXIF data and profile (read back
// from the written files), a stopped save, and the external editor.
#include "common/CommonFileName.h"
#include "common/TaskDialogs.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/OutputImageWriter.h"
#include "editor/app/document/SaveFileDialogState.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/settings/CAppSettings.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/views/ProjectStripLogic.h"
#include "image/core/ImageKind.h"
#include "image/core/Strings.h"
#include "platform/Event.h"
#include "samples/BracketGenerator.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QObject>
#include <QPushButton>
#include <QTimer>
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

// Each test gets a fresh temporary folder and two 67 x 45 renders. Exposure 1 is the image written
// and exposure 0 is the source whose EXIF data and profile the writer uses. TearDown removes the
// folder with everything in it.
class SaveImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the X's in place, so the template must be a writable array rather than
        // a literal.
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

    // A request for the image's full size at quality 90, written into the test folder under the
    // given name.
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

    // Runs the writer's thread procedure directly on this thread with the fixture's stop event.
    // The tests below read 1 as written, 0 as stopped and -1 as failed.
    int32_t Write(const SImageSaveParams& p, CImageWriterRecord& record)
    {
        record.m_pStopEvent = &m_stop;
        record.pParams = &p;
        record.pImage = m_pImage.get();
        record.pFirstSource = m_pSource.get();
        return static_cast<int32_t>(SaveImageThreadProc(&record));
    }

    // Sorted, because directory_iterator gives no fixed order.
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

// Copies a loaded profile's bytes so that profiles compare by content.
std::vector<uint8_t> ProfileBytes(uint32_t nId)
{
    CColorProfile profile;
    EXPECT_TRUE(profile.LoadFromResource(nId));
    return std::vector<uint8_t>(profile.GetData(), profile.GetData() + profile.GetSize());
}

// An empty profile gives an empty vector, which never equals a loaded profile's bytes.
std::vector<uint8_t> ProfileBytes(const CColorProfile& profile)
{
    if (profile.IsEmpty())
        return {};
    return std::vector<uint8_t>(profile.GetData(), profile.GetData() + profile.GetSize());
}

// TIFFGetFieldDefaulted fills in libtiff's default when the tag is absent. A file that cannot be
// opened gives 0, which matches neither 8 nor 16.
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

// The stream fails on a file shorter than the prefix, so a short file returns false.
bool FileStartsWith(const fs::path& path, const std::string& strBytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(strBytes.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in && head == strBytes;
}

} // namespace

// Typing one side sets the other from the image's aspect; for example, width 300 on 600 x 400
// gives 300 * 400 / 600 = 200. A value above the maximum, a height under 17, a width whose derived
// height is under 17, or a negative value restores full size. For example, 24 gives 16 and is
// refused, while 26 gives 17.3 and is kept as 17.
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

    // LimitSize resets both sides to the maximum, not just the one that is too large.
    CSaveFileDialogState s;
    s.nMaxWidth = 600;
    s.nMaxHeight = 400;
    s.nWidth = 900;
    s.nHeight = 100;
    s.LimitSize();
    EXPECT_EQ(s.nWidth, 600);
    EXPECT_EQ(s.nHeight, 400);
    // Zero and negative resolutions both become 1.
    for (int32_t nTyped : { 0, -5 }) {
        s.OnResolutionEdited(nTyped);
        EXPECT_EQ(s.nResolution, 1);
    }
    // Slider position 4 becomes quality 40.
    s.OnQualitySlider(4);
    EXPECT_EQ(s.nQuality, 40);
    s.bExif = false;
    EXPECT_FALSE(s.ResolutionEnabled());
}

// The last extension of the file name is replaced, or one is appended; a dot in a folder name is
// not an extension. An empty name stays empty. Format 7 is stored but leaves the name as it is.
// Quality is shown only for JPEG, and LZW only for the two TIFF formats.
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

// The file chooser, when the type changes, replaces the text after the last
// dot of its name box with the new type's extension, before or after the
// dialog's own handler runs, within the same event. Whichever runs first,
// through every change of type in either direction and a type picked again,
// the name keeps its whole title and only the type's extension follows:
// "2024.05.01 Sunset_HDR" never becomes "2024.05.tif".
TEST(SaveDialogState, TheNameKeepsItsWholeTitleThroughTheChoosersTypeChanges)
{
    // The chooser's change of its name box for a type.
    auto chooser = [](const std::string& strBox, int32_t nFormat) {
        // QFileInfo::suffix is the text after the last dot. The chooser keeps everything up to and
        // including that dot and appends the type's extension, so "a.b.c.d" becomes "a.b.c." plus
        // the extension. A name without a dot is left alone.
        const QString strText = QString::fromStdString(strBox);
        const QString strSuffix = QFileInfo(strText).suffix();
        if (strSuffix.isEmpty())
            return strBox;
        return strText.left(strText.size() - strSuffix.size()).toStdString()
            + CSaveFileDialogState::ExtensionOfFormat(nFormat);
    };
    // One event that changes the name box.
    auto boxChanged = [](CSaveFileDialogState& s, const std::string& strText) {
        s.OnNameBoxChanged(strText);
        s.OnNameBoxSettled();
    };
    // The user picks a type: the chooser's handler and the dialog's run in
    // the given order within one event; the box's text after it.
    auto pickType = [&](CSaveFileDialogState& s, std::string strBox, int32_t nFormat, bool bChooserFirst) {
        // Reports a change only when the text really differs, as a name box signals only on
        // changes.
        auto chooserRuns = [&] {
            const std::string strChanged = chooser(strBox, nFormat);
            if (strChanged != strBox) {
                strBox = strChanged;
                s.OnNameBoxChanged(strBox);
            }
        };
        if (bChooserFirst)
            chooserRuns();
        s.OnTypeChange(nFormat);
        // The dialog's handler writes its name back into the box, which counts as another change
        // within the same event.
        if (!s.strFileName.empty() && s.strFileName != strBox) {
            strBox = s.strFileName;
            s.OnNameBoxChanged(strBox);
        }
        if (!bChooserFirst)
            chooserRuns();
        // The settle comes last, after both handlers and every box change they caused.
        s.OnNameBoxSettled();
        return strBox;
    };
    // Dots that do not start an image extension stay part of the stem. Only ".jpg" and ".TIFF", in
    // any case, are dropped.
    const struct {
        const char* pszShown;
        const char* pszStem;
    } cases[] = {
        { "2024.05.01 Sunset_HDR", "2024.05.01 Sunset_HDR" },
        { "...+1..._HDR", "...+1..._HDR" },
        { "0_A_1_B_2_C..._HDR", "0_A_1_B_2_C..._HDR" },
        { "bracket_-1_0_+1..", "bracket_-1_0_+1.." },
        { "a.b.c.d", "a.b.c.d" },
        { "Shot.jpg", "Shot" },
        { "trip.2024.jpg", "trip.2024" },
        { "My.Photo.TIFF", "My.Photo" },
    };
    // The shown type picked again, then every change between two types,
    // both ways.
    const int32_t types[] = { SAVE_FORMAT_JPEG, SAVE_FORMAT_TIFF8, SAVE_FORMAT_TIFF16, SAVE_FORMAT_JPEG,
        SAVE_FORMAT_TIFF16, SAVE_FORMAT_TIFF8, SAVE_FORMAT_JPEG };
    for (const bool bChooserFirst : { true, false })
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.pszShown) + (bChooserFirst ? ", chooser first" : ", dialog first"));
            CSaveFileDialogState s;
            std::string strBox = c.pszShown;
            // The shown name is entered as if typed before the first type is picked.
            boxChanged(s, strBox);
            for (const int32_t nFormat : types) {
                strBox = pickType(s, strBox, nFormat, bChooserFirst);
                const std::string strExpected
                    = c.pszStem + std::string(".") + CSaveFileDialogState::ExtensionOfFormat(nFormat);
                EXPECT_EQ(strBox, strExpected) << "type " << nFormat;
                EXPECT_EQ(s.strFileName, strExpected) << "type " << nFormat;
                EXPECT_EQ(s.nFormat, nFormat);
            }
        }

    // What the user types, and a file picked in the list, is the name: also
    // a name that looks like the chooser's cut of the one before.
    const struct {
        const char* pszTyped;
        const char* pszPicked;
        const char* pszAfterTiff;
    } typed[] = {
        { "My.Photo", nullptr, "My.Photo.tif" },
        { "a.jpg", nullptr, "a.tif" },
        { "2024.05.01 Sunset", "2024.05.jpg", "2024.05.tif" },
        { "x", "old.jpg", "old.tif" },
        { "x", "", "" },
    };
    for (const auto& t : typed) {
        SCOPED_TRACE(t.pszTyped);
        for (const bool bChooserFirst : { true, false }) {
            CSaveFileDialogState s;
            std::string strBox;
            // One event per typed character, so each prefix passes through the box in turn.
            for (const char ch : std::string(t.pszTyped))
                boxChanged(s, strBox += ch);
            EXPECT_EQ(s.strFileName, t.pszTyped);
            if (t.pszPicked != nullptr)
                boxChanged(s, strBox = t.pszPicked);
            EXPECT_EQ(pickType(s, strBox, SAVE_FORMAT_TIFF8, bChooserFirst), t.pszAfterTiff);
            EXPECT_EQ(s.strFileName, t.pszAfterTiff);
        }
    }
}

// A typed extension the program writes chooses the type (a TIFF keeps the
// depth already chosen); any other name keeps the type and gets its
// extension, so the file's name always says what it holds.
TEST(SaveDialogState, ATypedExtensionChoosesTheTypeAndAnyOtherGetsTheTypesOwn)
{
    // A typed ".jpg" or ".JPEG" chooses JPEG, in any case. A TIFF extension chooses TIFF8 when
    // coming from JPEG and keeps TIFF16 if that was shown. Other names keep the shown type and get
    // its extension appended, and the call returns true only then.
    struct Case {
        const char* pszTyped;
        int32_t nShown;
        const char* pszPath;
        int32_t nFormat;
        bool bAppended;
    };
    const Case cases[] = {
        { "/p/x.jpg", SAVE_FORMAT_TIFF16, "/p/x.jpg", SAVE_FORMAT_JPEG, false },
        { "/p/x.JPEG", SAVE_FORMAT_TIFF8, "/p/x.JPEG", SAVE_FORMAT_JPEG, false },
        { "/p/x.tif", SAVE_FORMAT_JPEG, "/p/x.tif", SAVE_FORMAT_TIFF8, false },
        { "/p/x.Tiff", SAVE_FORMAT_TIFF16, "/p/x.Tiff", SAVE_FORMAT_TIFF16, false },
        { "/p/x.tif", SAVE_FORMAT_TIFF8, "/p/x.tif", SAVE_FORMAT_TIFF8, false },
        { "/p/x.png", SAVE_FORMAT_TIFF16, "/p/x.png.tif", SAVE_FORMAT_TIFF16, true },
        { "/p/x", SAVE_FORMAT_JPEG, "/p/x.jpg", SAVE_FORMAT_JPEG, true },
        { "/p.2024/x", SAVE_FORMAT_TIFF8, "/p.2024/x.tif", SAVE_FORMAT_TIFF8, true },
    };
    for (const Case& c : cases) {
        CSaveFileDialogState s;
        s.nFormat = c.nShown;
        EXPECT_EQ(s.OnFileChosen(c.pszTyped), c.bAppended) << c.pszTyped;
        EXPECT_EQ(s.chosenPath.string(), c.pszPath) << c.pszTyped;
        EXPECT_EQ(s.nFormat, c.nFormat) << c.pszTyped << " under " << c.nShown;
    }
}

// The first dialog takes its type and its EXIF and LZW switches from the settings. Setting 3 shows
// as SAVE_FORMAT_TIFF16 here. The name is the title without ".vxh" and the folder is the one
// given. Quality starts at 100, and the size is the image's own.
TEST_F(SaveImage, TheFirstDialogComesFromTheSettingsAndALaterOneFromTheLastRequest)
{
    CAppSettings settings;
    settings.nFileDlgCodec = 3;
    settings.bFileDlgExif = true;
    settings.bFileDlgLZW = true;
    // Equal X and Y resolutions in the source's EXIF data give 240 in the dialog. Unequal ones,
    // set later, give 0.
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
    // The request takes the chosen path, with file name "out.tif" and extension "tif" derived from
    // it. The settings take back the format, the LZW switch and the folder. The resolution goes
    // into both EXIF fields of the source.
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

// The name the first dialog offers is the whole title without an image's or
// a project file's extension: a bracket's title shortened with "..." keeps
// its "_HDR" through the offer, a change of type and the path written.
TEST_F(SaveImage, TheOfferedNameIsTheWholeTitleWithoutAnImageOrProjectExtension)
{
    // Three 40-character names make BuildCommonFileName shorten the result with "...". The
    // assertion confirms this before the cases rely on it.
    std::vector<std::string> longNames;
    for (const char* pszName : { "A", "B", "C" })
        longNames.push_back(std::string(40, pszName[0]) + "_exposure.jpg");
    const std::string strLong = BuildProjectTitle(BuildCommonFileName(longNames, false), "_HDR");
    ASSERT_EQ(strLong.substr(strLong.size() - 7), "..._HDR") << strLong;
    const struct {
        std::string strTitle;
        std::string strOffered;
    } cases[] = {
        { BuildProjectTitle(BuildCommonFileName({ "A_1.jpg", "A_2.jpg", "A_3.jpg" }, false), "_HDR"), "A_1_2_3_HDR" },
        { strLong, strLong },
        { "0_A_1_B_2_C..._HDR", "0_A_1_B_2_C..._HDR" },
        { "bracket_-1_0_+1..", "bracket_-1_0_+1.." },
        { "warm.look_HDR", "warm.look_HDR" },
        { "Bracket_HDR.vxh", "Bracket_HDR" },
        { "Bracket_HDR.VXH", "Bracket_HDR" },
        { "IMG_0001.CR2", "IMG_0001" },
        { "IMG_0001.jpeg", "IMG_0001" },
    };
    CAppSettings settings;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strTitle);
        CSaveFileDialogState s;
        PrepareSaveDialog(s, SImageSaveParams(), *m_pImage, m_pSource.get(), settings, c.strTitle, m_root);
        EXPECT_EQ(s.strFileName, c.strOffered);
        // Another type replaces no part of the name but an image extension.
        s.OnTypeChange(SAVE_FORMAT_TIFF8);
        EXPECT_EQ(s.strFileName, c.strOffered + ".tif");
        s.OnTypeChange(SAVE_FORMAT_JPEG);
        EXPECT_EQ(s.strFileName, c.strOffered + ".jpg");
        // The offered name confirmed as it stands is written with the type's
        // extension after the whole name.
        CSaveFileDialogState confirmed;
        PrepareSaveDialog(confirmed, SImageSaveParams(), *m_pImage, m_pSource.get(), settings, c.strTitle, m_root);
        // Default settings show JPEG here, so confirming the offered name appends ".jpg" after the
        // whole title.
        confirmed.OnFileChosen(m_root / confirmed.strFileName);
        EXPECT_EQ(confirmed.chosenPath, m_root / (c.strOffered + ".jpg"));
    }
}

// An extension is appended only when the file name has none, so ".png" stays even for JPEG. Format
// 9 leaves the path unchanged. A dot in a folder name does not count.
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

// The source's profile is embedded only when it has one and sRGB is not asked for. Otherwise the
// file carries the bytes of the profile loaded as srgb, including when the source has none. The
// expected camera make appears exactly when EXIF is requested.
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
        // Every row writes from the same source, so its profile is cleared first and loaded only
        // for rows that want it.
        m_pSource->m_profile.Clear();
        if (c.bSourceProfile)
            m_pSource->m_profile.LoadFromResource(351);
        // Each row writes its own numbered file, so no row reads back another row's output.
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
            // A JPEG file starts with the FF D8 start-of-image marker.
            EXPECT_TRUE(FileStartsWith(path, "\xFF\xD8"));
            ASSERT_EQ(back.LoadJpeg(path, nullptr), 1);
        } else {
            // The TIFF's bits per sample follow the chosen depth.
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

// A resized TIFF16 read back has exactly the requested width and height.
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

// Formats 0, 4 and -1 each fail with -1 and the saving error text, and the folder stays empty
// after each of them.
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

// With the stop event set, each format, with and without resizing, returns 0 with no error text.
// The earlier "out.tif" keeps its content and no other file is left in the folder.
TEST_F(SaveImage, AStoppedSaveLeavesNoFileAndTheOldOneUntouched)
{
    {
        std::ofstream old(m_root / "out.tif", std::ios::binary);
        old << "the earlier file";
    }
    for (int32_t nFormat : { SAVE_FORMAT_JPEG, SAVE_FORMAT_TIFF8, SAVE_FORMAT_TIFF16 }) {
        for (bool bResize : { false, true }) {
            // The stop is set before every write, so each run starts out stopped.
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
    // Every URL handed to the slot, in order.
    std::vector<QUrl> opened;
public slots:
    // QDesktopServices::setUrlHandler calls this slot by its name with the URL to open.
    void open(const QUrl& url) { opened.push_back(url); }
};

// Waits (bounded) for a file another process writes.
std::string WaitForFile(const fs::path& path)
{
    // Polls about ten seconds in 20 ms steps, then waits 50 ms more. Returns whatever is there,
    // which is empty if the file never appeared.
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// The script writes the argument count and then each argument in brackets to a ".part" file, and
// renames it only when done. The expected "1" and the single bracketed path show the editor got
// the whole name as one unchanged argument. Neither the working folder nor the test folder gains a
// file from the name's embedded command.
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
    // The script must be executable to be started.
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
    // File URLs now go to the recorder instead of the desktop.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    settings.bExternalEditor = false;
    // With no program of its own, the file is handed to the desktop and the call returns true.
    EXPECT_TRUE(StartExternalEditor(settings, saved));
    settings.bRunExternalEditor = false;
    settings.bExternalEditor = true;
    // With running switched off, the call returns false and nothing is opened, so only one URL is
    // recorded.
    EXPECT_FALSE(StartExternalEditor(settings, saved));
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0], QUrl::fromLocalFile(QString::fromStdString(saved.string())));
}

namespace {

// Records each text and type, and always answers IDOK so no box blocks a test.
struct SRecordingBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        texts.push_back(strText);
        types.push_back(nType);
        return IDOK;
    }
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
};

// A project of two exposures, wider than the reduced preview, processed
// once; the settings, boxes and dialogs it changes are put back afterwards.
class DocumentSave : public ::testing::Test {
protected:
    // Two 1290-wide exposures are written as 16-bit TIFFs and loaded into a new document titled
    // "Shot_HDR.vxh", then processed to the end. The global message boxes and the settings the
    // tests change are kept here for TearDown. The full-view question and the external editor are
    // turned off.
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxdocsaveXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
        CAppSettings& s = theApp.settings;
        m_bPreviewWarning = s.bPreviewWarning;
        m_bRunExternalEditor = s.bRunExternalEditor;
        m_bExternalEditor = s.bExternalEditor;
        m_strExternalEditorPath = s.strExternalEditorPath;
        m_strLastSaveFolder = s.strLastSaveFolder;
        s.bPreviewWarning = false;
        s.bRunExternalEditor = false;
        fs::create_directory(m_root / "in");
        SBracketSpec spec;
        spec.nWidth = 1290;
        spec.nHeight = 20;
        spec.nExposures = 2;
        CThumbProjectList list;
        for (int32_t i = 0; i < 2; ++i) {
            auto pExposure = RenderExposure(spec, i);
            ASSERT_NE(pExposure, nullptr);
            const fs::path path = m_root / "in" / ("shot" + std::to_string(i) + ".tif");
            ASSERT_EQ(pExposure->SaveTiff(path, IMAGE_KIND_RGB16, nullptr, nullptr, nullptr, false), 1);
            list.push_back(std::make_unique<CThumbItemProject>(path));
        }
        ASSERT_TRUE(m_doc.OnNewDocument());
        m_doc.SetTitle("Shot_HDR.vxh");
        m_doc.m_taskLoad.SetImages(list);
        m_doc.StartProcessing(nullptr, 0);
        ASSERT_EQ(m_doc.WaitForProcessing(), TASK_RESULT_DONE);
        ASSERT_TRUE(m_doc.HasTaskOutput(-1));
    }
    void TearDown() override
    {
        // Processing is stopped before the globals are restored and the folder is removed.
        m_doc.StopProcessing();
        SetSaveDialogHandler(nullptr);
        g_app.pMessageBoxes = m_pSavedBoxes;
        CAppSettings& s = theApp.settings;
        s.bPreviewWarning = m_bPreviewWarning;
        s.bRunExternalEditor = m_bRunExternalEditor;
        s.bExternalEditor = m_bExternalEditor;
        s.strExternalEditorPath = m_strExternalEditorPath;
        s.strLastSaveFolder = m_strLastSaveFolder;
        fs::remove_all(m_root);
    }

    // Answers the save dialog with the path and format, counting the calls.
    void AnswerDialog(const fs::path& path, int32_t nFormat, bool bConfirm = true)
    {
        // The handler keeps a copy of the state as the dialog would show it. It then applies the
        // path and type and returns whether to confirm.
        SetSaveDialogHandler([this, path, nFormat, bConfirm](CSaveFileDialogState& state) {
            ++m_nDialogs;
            m_lastDialog = state;
            state.chosenPath = path;
            state.OnTypeChange(nFormat);
            return bConfirm;
        });
    }

    // The input folder is skipped, so only written results are listed.
    std::vector<std::string> OutputFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_root))
            if (e.path().filename() != "in")
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
    SRecordingBoxes m_boxes;
    CVelantrixDoc m_doc;
    int m_nDialogs = 0;
    CSaveFileDialogState m_lastDialog;

private:
    IMessageBoxes* m_pSavedBoxes = nullptr;
    bool m_bPreviewWarning = true;
    bool m_bRunExternalEditor = false;
    bool m_bExternalEditor = false;
    std::string m_strExternalEditorPath;
    std::string m_strLastSaveFolder;
};

} // namespace

// The first save asks, offering "Shot_HDR" in the inputs' folder, and "result" gets ".jpg"
// appended. A second save writes the same request again without asking. The image read back is
// 1280 wide, not 1290, because no full-size pass was made. A cancelled Save As returns -1 after
// showing the last full path.
TEST_F(DocumentSave, ASecondSaveWritesAgainWithoutTheDialog)
{
    AnswerDialog(m_root / "result", SAVE_FORMAT_JPEG);
    EXPECT_EQ(m_doc.SaveImage(-1, false), 1);
    EXPECT_EQ(m_nDialogs, 1);
    EXPECT_EQ(m_lastDialog.strFileName, "Shot_HDR");
    EXPECT_EQ(m_lastDialog.initialFolder, m_root / "in");
    EXPECT_EQ(m_doc.m_saveParams.strFullPath, (m_root / "result.jpg").string());
    EXPECT_EQ(OutputFiles(), std::vector<std::string> { "result.jpg" });
    EXPECT_TRUE(m_boxes.texts.empty());

    // The same file and options again, without asking.
    fs::remove(m_root / "result.jpg");
    EXPECT_EQ(m_doc.SaveImage(-1, false), 1);
    EXPECT_EQ(m_nDialogs, 1);
    CAImageRGB16 back;
    ASSERT_EQ(back.LoadJpeg(m_root / "result.jpg", nullptr), 1);
    EXPECT_EQ(back.GetWidth(true), 1280u);

    // "Save As..." asks again; cancelled, it writes nothing.
    AnswerDialog(m_root / "other.tif", SAVE_FORMAT_TIFF16, false);
    EXPECT_EQ(m_doc.SaveImage(-1, true), -1);
    EXPECT_EQ(m_nDialogs, 2);
    EXPECT_EQ(m_lastDialog.strFileName, (m_root / "result.jpg").string());
    EXPECT_EQ(OutputFiles(), std::vector<std::string> { "result.jpg" });
    // An index with no task has no output.
    EXPECT_FALSE(m_doc.HasTaskOutput(4242));
}

// A load that fails after a result was made: no picture is the result any
// more, and Save and Save As refuse with the reason, which names the file,
// without asking where; nothing is written.
TEST_F(DocumentSave, AfterALoadThatFailsNothingIsSavedAndTheReasonNamesTheFile)
{
    const fs::path empty = m_root / "in" / "empty.tif";
    // An empty file cannot be loaded, so processing fails on it.
    std::ofstream(empty).close();
    CThumbProjectList list;
    list.push_back(std::make_unique<CThumbItemProject>(m_root / "in" / "shot0.tif"));
    list.push_back(std::make_unique<CThumbItemProject>(empty));
    m_doc.m_taskLoad.SetImages(list);
    m_doc.StartProcessing(nullptr, 0);
    ASSERT_EQ(m_doc.WaitForProcessing(), TASK_RESULT_FAILED);
    EXPECT_FALSE(m_doc.HasTaskOutput(-1));
    EXPECT_EQ(m_doc.FindTaskOutput(-1), nullptr);
    EXPECT_EQ(m_doc.GetResultImage(), nullptr);

    AnswerDialog(m_root / "result.jpg", SAVE_FORMAT_JPEG);
    for (bool bSaveAs : { false, true }) {
        SCOPED_TRACE(bSaveAs);
        m_boxes.texts.clear();
        EXPECT_EQ(m_doc.SaveImage(-1, bSaveAs), -1);
        ASSERT_EQ(m_boxes.texts.size(), 1u);
        // The text starts with the reason, and a later line holds the path of the file that
        // failed.
        EXPECT_EQ(m_boxes.texts[0].rfind("There is no processed image.\n", 0), 0u) << m_boxes.texts[0];
        EXPECT_NE(m_boxes.texts[0].find("\n" + empty.string()), std::string::npos) << m_boxes.texts[0];
    }
    EXPECT_EQ(m_nDialogs, 0);
    EXPECT_TRUE(OutputFiles().empty());
}

// A folder that does not exist makes the writer fail. Its system text is shown with the error
// icon. With a hand-back path set, the note follows only the successful Save As, so there are two
// boxes in all.
TEST_F(DocumentSave, AFailedSaveShowsTheWritersTextAndTheHandBackNoteFollowsOnlyASave)
{
    AnswerDialog(m_root / "missing" / "result.tif", SAVE_FORMAT_TIFF8);
    const std::string strHandBack = theApp.cmdInfo.strHandBackPath;
    theApp.cmdInfo.strHandBackPath = (m_root / "back.cbk").string();
    EXPECT_EQ(m_doc.SaveImage(-1, false), -1);
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_NE(m_boxes.texts[0].find("No such file or directory"), std::string::npos) << m_boxes.texts[0];
    EXPECT_EQ(m_boxes.types[0] & MB_ICONMASK, MB_ICONERROR);

    AnswerDialog(m_root / "result.tif", SAVE_FORMAT_TIFF8);
    EXPECT_EQ(m_doc.SaveImage(-1, true), 1);
    theApp.cmdInfo.strHandBackPath = strHandBack;
    ASSERT_EQ(m_boxes.texts.size(), 2u);
    EXPECT_EQ(m_boxes.texts[1], "Close the program.\nLightroom will import processed image to its library.");
    EXPECT_EQ(m_boxes.types[1], MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(TiffBitsPerSample(m_root / "result.tif"), 8);
}

// The first answer, No with the box ticked, lets the save go on and turns the warning off. The
// second, Yes without the tick, returns -1 before the dialog and marks the save as waiting. It
// restarts once from the resize task with code 0. The hook returns true, so that pass runs to the
// end.
TEST_F(DocumentSave, TheFullViewQuestionSwitchesToFullSizeAndSavesAfterThePass)
{
    theApp.settings.bPreviewWarning = true;
    AnswerDialog(m_root / "result.jpg", SAVE_FORMAT_JPEG);
    std::vector<int32_t> answers { IDNO, IDYES };
    std::vector<bool> ticks { true, false };
    int nAsked = 0;
    m_doc.m_pfnAskFullView = [&](bool& bDontAskAgain) {
        bDontAskAgain = ticks[nAsked];
        return answers[nAsked++];
    };

    // No, with the box ticked: the save goes on, and the question is off.
    EXPECT_EQ(m_doc.SaveImage(-1, true), 1);
    EXPECT_EQ(nAsked, 1);
    EXPECT_EQ(m_nDialogs, 1);
    EXPECT_FALSE(theApp.settings.bPreviewWarning);

    // Yes: full size, processing from the resize task, nothing saved yet.
    theApp.settings.bPreviewWarning = true;
    std::vector<std::pair<CTask*, int32_t>> starts;
    m_doc.m_pfnOnStartProcessing = [&](CTask* pTask, int32_t nCode) {
        starts.emplace_back(pTask, nCode);
        return true;
    };
    EXPECT_EQ(m_doc.SaveImage(-1, true), -1);
    EXPECT_EQ(nAsked, 2);
    EXPECT_EQ(m_nDialogs, 1);
    EXPECT_TRUE(m_doc.m_bSaveWaiting);
    EXPECT_TRUE(theApp.settings.bPreviewWarning);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, &m_doc.m_taskResize);
    EXPECT_EQ(starts[0].second, 0);
    ASSERT_EQ(m_doc.WaitForProcessing(), TASK_RESULT_DONE);

    // After the pass the save writes the full-size image and clears the flag.
    EXPECT_EQ(m_doc.SaveImage(-1, true), 1);
    EXPECT_EQ(nAsked, 2);
    EXPECT_FALSE(m_doc.m_bSaveWaiting);
    CAImageRGB16 back;
    ASSERT_EQ(back.LoadJpeg(m_root / "result.jpg", nullptr), 1);
    EXPECT_EQ(back.GetWidth(true), 1290u);
}

TEST_F(DocumentSave, ASaveCancelledInTheProgressDialogLeavesTheOldFileAndShowsNoError)
{
    // Qt's application object is needed for the modal progress dialog and the timer.
    CTestQtApp app;
    {
        std::ofstream old(m_root / "keep.jpg", std::ios::binary);
        old << "the earlier picture";
    }
    AnswerDialog(m_root / "keep.jpg", SAVE_FORMAT_JPEG);
    // The writer waits until it is told to stop, so the progress dialog
    // comes and its Cancel is what ends the save.
    m_doc.m_pfnOnWriterStart = [](CImageWriterRecord& record) { record.m_pStopEvent->Lock(60000); };
    bool bSawDialog = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // activeModalWidget is null until the progress dialog shows, and qobject_cast gives null
        // for any other widget.
        if (auto* pDialog = qobject_cast<CTimerTaskDialog*>(QApplication::activeModalWidget())) {
            bSawDialog = true;
            auto* pButtons = pDialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(pButtons, nullptr);
            ASSERT_NE(pButtons->button(QDialogButtonBox::Cancel), nullptr);
            pButtons->button(QDialogButtonBox::Cancel)->click();
        }
    });
    poll.start(20);
    // A cancelled save returns 0, with no message box and the earlier picture left unchanged.
    EXPECT_EQ(m_doc.SaveImage(-1, false), 0);
    poll.stop();
    EXPECT_TRUE(bSawDialog);
    EXPECT_TRUE(m_boxes.texts.empty());
    EXPECT_EQ(OutputFiles(), std::vector<std::string> { "keep.jpg" });
    std::ifstream in(m_root / "keep.jpg");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "the earlier picture");
}

#include "SaveImageTest.moc"
