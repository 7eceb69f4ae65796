// Project files: the header, the document's reader and writer, the settings
// forms of presets and defaults, and the in-memory store of settings.
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/dialogs/PopupNotification.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/ProjectFileHeader.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/core/AppServices.h"
#include "platform/tests/SaveWatch.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Little-endian bytes assembled by hand, as a file written elsewhere.
struct SBytes {
    // Bytes in the order they were appended. Each helper returns *this so that calls chain.
    std::vector<uint8_t> v;
    SBytes& U8(uint8_t n)
    {
        v.push_back(n);
        return *this;
    }
    // Low byte first: U16(0x1234) appends 0x34 and then 0x12.
    SBytes& U16(uint16_t n)
    {
        v.push_back(static_cast<uint8_t>(n));
        v.push_back(static_cast<uint8_t>(n >> 8));
        return *this;
    }
    SBytes& U32(uint32_t n)
    {
        // Shifts by 0, 8, 16 and 24 bits, so U32(59) appends 3B 00 00 00.
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(n >> (8 * i)));
        return *this;
    }
    // A negative value keeps its two's-complement bits: I32(-3) appends FD FF FF FF.
    SBytes& I32(int32_t n) { return U32(static_cast<uint32_t>(n)); }
    SBytes& F32(float f)
    {
        // The float's bit pattern is copied unchanged through memcpy and written as a 32-bit word.
        uint32_t n;
        std::memcpy(&n, &f, 4);
        return U32(n);
    }
    // A tagged UTF-16 string of ASCII text (shorter than 255).
    SBytes& Str(const std::string& s)
    {
        // The string is three tag bytes, then one length byte counting UTF-16 units, then two
        // bytes per character with a zero high byte: "ab" becomes FF FE FF 02 61 00 62 00. The
        // single length byte is why the text must be shorter than 255 characters.
        v.insert(v.end(), { 0xFF, 0xFE, 0xFF, static_cast<uint8_t>(s.size()) });
        for (char c : s)
            v.insert(v.end(), { static_cast<uint8_t>(c), 0 });
        return *this;
    }
    SBytes& Raw(std::initializer_list<uint8_t> bytes)
    {
        v.insert(v.end(), bytes);
        return *this;
    }
    // Magic, version and schema make the 12-byte header. Both words default to 59, the values the
    // writer produces.
    SBytes& Header(uint32_t nVersion = 59, uint32_t nSchema = 59)
    {
        return Raw({ 'V', 'X', 'E', 'E' }).U32(nVersion).U32(nSchema);
    }
};

// Stands in for the application's message boxes. Every text and type is recorded, and questions
// get a chosen answer.
struct SRecordingBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        texts.push_back(strText);
        types.push_back(nType);
        // Only Yes/No boxes take nYesNoAnswer; every other box is answered IDOK.
        return (nType & MB_TYPEMASK) == MB_YESNO ? nYesNoAnswer : IDOK;
    }
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
    // "No" by default, so a test that does not set it declines every question.
    int32_t nYesNoAnswer = IDNO;
};

// Serializes the whole document into a memory archive. EXPECT is used rather than ASSERT because
// ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> ProjectBytes(CVelantrixDoc& doc)
{
    Archive ar;
    EXPECT_EQ(doc.Serialize(ar), ArchiveCause::None);
    return ar.GetBytes();
}

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration. A file that is missing gives an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // trunc drops any earlier content, so a short case does not keep the tail of a longer case
    // written to the same path before it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <class TParams> TParams& Params(CTask& task)
{
    // An unchecked static_cast: the caller must name the parameter type that belongs to that task.
    return static_cast<TParams&>(*task.m_pParams);
}

// The texts of the popups shown so far (they are closed by the fixture).
std::vector<std::string> PopupTexts()
{
    std::vector<std::string> texts;
    // Only top-level widgets that are popups count; other windows are passed over.
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pPopup = qobject_cast<CPopupNotification*>(pWidget))
            texts.push_back(pPopup->GetText().toStdString());
    return texts;
}

void ClosePopups()
{
    // Deleting the popups means the next PopupTexts sees only popups shown after this call.
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pPopup = qobject_cast<CPopupNotification*>(pWidget))
            delete pPopup;
}

class ProjectFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and a counter per fixture give each test its own folder. Tests run one
        // after another, or in parallel processes, then never share files.
        static int s_nFixture = 0;
        m_dir = fs::temp_directory_path()
            / ("vx-projectfile-" + std::to_string(getpid()) + "-" + std::to_string(++s_nFixture));
        // Removed first in case a folder of that name was left behind.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "data");
        const char* pszData = std::getenv("XDG_DATA_HOME");
        m_bHadData = pszData != nullptr;
        if (m_bHadData)
            m_strOldData = pszData;
        // Points the user's data folder into the test folder, so presets and defaults written by
        // the code under test land there.
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        m_pSavedBoxes = g_app.pMessageBoxes;
        // From here on every message box the code shows is recorded instead of shown.
        g_app.pMessageBoxes = &m_boxes;
        // These application settings are global and some tests change them, so they are saved here
        // and restored in TearDown.
        m_bSavedNoise = theApp.settings.bDefaultNoiseReduction;
        m_bSavedCa = theApp.settings.bDefaultCAReduction;
        m_bSavedAlign = theApp.settings.bDefaultAlignImages;
        m_strSavedPreset = theApp.settings.strDefaultPreset;
        // Popups left by an earlier test would otherwise be counted by this one.
        ClosePopups();
    }
    void TearDown() override
    {
        ClosePopups();
        // An empty handler removes any file prompt answer that a test installed.
        SetFilePromptHandler({});
        theApp.settings.bDefaultNoiseReduction = m_bSavedNoise;
        theApp.settings.bDefaultCAReduction = m_bSavedCa;
        theApp.settings.bDefaultAlignImages = m_bSavedAlign;
        theApp.settings.strDefaultPreset = m_strSavedPreset;
        g_app.pMessageBoxes = m_pSavedBoxes;
        if (m_bHadData)
            setenv("XDG_DATA_HOME", m_strOldData.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        // The error_code overload, so a failed removal cannot throw from TearDown.
        fs::remove_all(m_dir, ec);
    }

    // A new project whose passes are recorded, never run.
    std::unique_ptr<CVelantrixDoc> NewDoc()
    {
        auto pDoc = std::make_unique<CVelantrixDoc>();
        // After recording the request the hook returns false, so a pass is noted with its first
        // task and code but never run.
        pDoc->m_pfnOnStartProcessing = [this](CTask* pTask, int32_t nCode) {
            m_starts.emplace_back(pTask, nCode);
            return false;
        };
        // OnNewDocument sets up a new project's tasks, a step that EmptyDoc leaves out.
        EXPECT_TRUE(pDoc->OnNewDocument());
        return pDoc;
    }
    // A new document made only to read a file into, as the framework does.
    std::unique_ptr<CVelantrixDoc> EmptyDoc()
    {
        auto pDoc = std::make_unique<CVelantrixDoc>();
        pDoc->m_pfnOnStartProcessing = [this](CTask* pTask, int32_t nCode) {
            m_starts.emplace_back(pTask, nCode);
            return false;
        };
        return pDoc;
    }

    CTestQtApp m_app;
    fs::path m_dir;
    SRecordingBoxes m_boxes;
    // Each start request as the pass's first task and its code, in the order they came.
    std::vector<std::pair<CTask*, int32_t>> m_starts;

private:
    bool m_bHadData = false;
    std::string m_strOldData;
    IMessageBoxes* m_pSavedBoxes = nullptr;
    bool m_bSavedNoise = false, m_bSavedCa = false, m_bSavedAlign = false;
    std::string m_strSavedPreset;
};

// Values other than the defaults in every record that has fields.
void FillProject(CVelantrixDoc& doc)
{
    // The two images are named so that their order shows after a round trip. Only the second one
    // gets an exposure and light recovery, so the two items' records differ.
    auto& load = Params<CTaskParamsLoad>(doc.m_taskLoad);
    load.m_items.push_back(std::make_unique<CThumbItemProject>("/photos/a-2.tif"));
    load.m_items.push_back(std::make_unique<CThumbItemProject>("/photos/a+2.tif"));
    load.m_items[1]->m_nExposure = 2;
    load.m_items[1]->m_bLightRecovery = true;
    load.m_bNoiseReduction = true;
    auto& merge = Params<CTaskParamsMergeHDR>(doc.m_taskMerge);
    merge.m_bRemoveGhosts = true;
    merge.m_bAlignImages = true;
    merge.m_nHdrMode = 1;
    merge.m_nPanoramaMode = 1;
    auto& rotate = Params<CTaskParamsRotate>(doc.m_taskRotate);
    rotate.m_nAngle = 90;
    // Corners 0 and 3 are set and corners 1 and 2 keep their defaults, so both kinds go through
    // the records.
    rotate.m_ptCrop[0] = CScreenPoint(10, 20, 400, 300);
    rotate.m_ptCrop[3] = CScreenPoint(390, 280, 400, 300);
    Params<CTaskParamsCompensation>(doc.m_taskCompensation).m_nBrightAreas = 40;
    Params<CTaskParamsMapping>(doc.m_taskMapping).nStrength = 180;
    Params<CTaskParamsDenoising>(doc.m_taskDenoising).nNoise = 33;
    Params<CTaskParamsSoftness>(doc.m_taskSoftness).nAreaSize = 3;
    Params<CTaskParamsContrast>(doc.m_taskContrast).m_nStrength = 150;
    auto& wb = Params<CTaskParamsWhiteBalance>(doc.m_taskWhiteBalance);
    wb.m_nTemperature = 5200;
    wb.m_Curves[2].push_back({ 0.0f, 0.0f });
    wb.m_Curves[2].push_back({ 0.5f, 0.625f });
    wb.m_Curves[2].push_back({ 1.0f, 1.0f });
    Params<CTaskParamsRGBMixer>(doc.m_taskMixer).m_nRed = 45;
    auto& gradient = Params<CTaskParamsGradient>(doc.m_taskGradient);
    gradient.m_nOpacity = 70;
    gradient.m_points.push_back({ 0.25f, 0.75f });
    Params<CTaskParams3DLut>(doc.m_task3DLut).SetFileName("/luts/warm.cube");
    Params<CTaskParamsHSL>(doc.m_taskHsl).m_ptsHue.push_back({ 0.5f, 0.4f });
    Params<CTaskParamsSharpen>(doc.m_taskSharpen).m_nAmount = 120;
    // A negative amount, so signed values are exercised too.
    Params<CTaskParamsVignetting>(doc.m_taskVignetting).m_nAmount = -30;
    auto& watermark = Params<CTaskParamsWatermark>(doc.m_taskWatermark);
    watermark.SetFileName("/marks/logo.png");
    watermark.m_nOpacity = 60;
    watermark.m_nMarginX = 12;
}

// Takes every task's record as processed, as a finished pass does.
void MarkProcessed(CVelantrixDoc& doc)
{
    // Each task snapshots its current record, as after a finished pass. The preset and restore
    // tests start from this state when they count undo entries and restarts.
    for (CTask* pTask : doc.m_tasks.GetTasks())
        pTask->SnapshotParams(nullptr);
}

// The bytes of one task's current record.
std::vector<uint8_t> RecordBytes(CTask& task)
{
    CMemFile file;
    // The record in its own form with no project header, so two tasks' records can be compared
    // directly.
    task.m_pParams->StoreToMemFile(&file);
    return file.m_bytes;
}

} // namespace

TEST(ProjectFileHeader, WritesMagicVersionAndSchema)
{
    Archive ar;
    // Set to another value first, to show that the writer replaces the archive's schema.
    ar.SetObjectSchema(3);
    WriteProjectHeader(ar);
    // 'V','X','E','E', then 59 (0x3B) as the version and again as the schema, each in four bytes
    // with the low byte first.
    const std::vector<uint8_t> expected = { 0x56, 0x58, 0x45, 0x45, 0x3B, 0, 0, 0, 0x3B, 0, 0, 0 };
    EXPECT_EQ(ar.GetBytes(), expected);
    EXPECT_EQ(ar.GetObjectSchema(), 59u);
}

TEST(ProjectFileHeader, ReadsOrRefusesEachWord)
{
    // Each case pairs bytes with the cause the reader must give and, when the reader accepts them,
    // the schema it must leave on the archive.
    struct {
        const char* pszName;
        std::vector<uint8_t> bytes;
        ArchiveCause cause;
        uint32_t nSchema;
    } cases[] = {
        { "current", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).U32(59).v, ArchiveCause::None, 59 },
        { "older version and schema", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(46).U32(46).v, ArchiveCause::None, 46 },
        // Too old for the records, but the header itself is sound: the
        // readers decide what to do with it.
        { "schema 45", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).U32(45).v, ArchiveCause::None, 45 },
        { "version 60", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(60).U32(59).v, ArchiveCause::BadSchema, 0 },
        { "schema 60", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).U32(60).v, ArchiveCause::BadSchema, 0 },
        { "schema all ones", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).U32(0xFFFFFFFFu).v, ArchiveCause::BadSchema,
            0 },
        { "browser project", SBytes().Raw({ 'V', 'X', 'E', 'X' }).U32(1).U32(1).v, ArchiveCause::BadSchema, 0 },
        { "magic other way round", SBytes().Raw({ 'E', 'E', 'X', 'V' }).U32(59).U32(59).v, ArchiveCause::BadSchema, 0 },
        { "empty", {}, ArchiveCause::EndOfFile, 0 },
        { "magic only", SBytes().Raw({ 'V', 'X', 'E', 'E' }).v, ArchiveCause::EndOfFile, 0 },
        { "schema cut", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).Raw({ 59, 0 }).v, ArchiveCause::EndOfFile, 0 },
        { "wrong magic, short", SBytes().Raw({ 'P', 'K', 3, 4 }).v, ArchiveCause::BadSchema, 0 },
    };
    // Refused headers that have all 12 bytes give BadSchema, and headers that end early give
    // EndOfFile. The exception is a first four bytes that already show a wrong magic: that is
    // BadSchema even though the file is short.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Archive ar(c.bytes);
        EXPECT_EQ(ReadProjectHeader(ar), c.cause);
        // The archive's own state must agree with the cause returned.
        EXPECT_EQ(ar.IsOk(), c.cause == ArchiveCause::None);
        if (c.cause == ArchiveCause::None) {
            EXPECT_EQ(ar.GetObjectSchema(), c.nSchema);
            // A sound header leaves the archive just past it, at byte 12.
            EXPECT_EQ(ar.GetPosition(), 12u);
        }
    }
}

TEST_F(ProjectFiles, SavedProjectLoadsBackToTheSameDocumentByteForByte)
{
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    const fs::path path = m_dir / "project.vxh";
    // The saved file must begin with the same 12 header bytes that the writer test expects, and
    // saving clears the modified flag.
    ASSERT_TRUE(pDoc->OnSaveDocument(path));
    const std::vector<uint8_t> saved = ReadFile(path);
    const std::vector<uint8_t> header = { 0x56, 0x58, 0x45, 0x45, 0x3B, 0, 0, 0, 0x3B, 0, 0, 0 };
    ASSERT_GT(saved.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), saved.begin()));
    EXPECT_FALSE(pDoc->IsModified());

    // EmptyDoc and not NewDoc, as when the framework opens a file into a blank document.
    auto pOpened = EmptyDoc();
    // Cleared so that only the start made by the open is counted.
    m_starts.clear();
    ASSERT_TRUE(pOpened->OnOpenDocument(path));
    EXPECT_TRUE(m_boxes.texts.empty());
    // A project has 22 tasks, and each record read must equal the source's record byte for byte.
    ASSERT_EQ(pOpened->m_tasks.GetTasks().size(), 22u);
    for (size_t i = 0; i < 22; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RecordBytes(*pOpened->m_tasks.GetTasks()[i]), RecordBytes(*pDoc->m_tasks.GetTasks()[i]));
    }
    EXPECT_EQ(Params<CTaskParamsLoad>(pOpened->m_taskLoad).m_items.size(), 2u);
    EXPECT_EQ(Params<CTaskParamsRotate>(pOpened->m_taskRotate).m_nAngle, 90);
    EXPECT_EQ(Params<CTaskParams3DLut>(pOpened->m_task3DLut).m_strPath, "/luts/warm.cube");
    // Processing starts from the first task after a project was read.
    ASSERT_EQ(m_starts.size(), 1u);
    EXPECT_EQ(m_starts[0].first, &pOpened->m_taskLoad);
    // Code 0 from the load task means the whole chain runs again.
    EXPECT_EQ(m_starts[0].second, 0);

    const fs::path again = m_dir / "again.vxh";
    ASSERT_TRUE(pOpened->OnSaveDocument(again));
    // Saving what was opened gives the same bytes, so nothing is lost or changed between reading
    // and writing.
    EXPECT_EQ(ReadFile(again), saved);
}

// A file written elsewhere from the layout alone: header, then each record
// in chain order (the four conversions have no bytes).
TEST_F(ProjectFiles, HandWrittenProjectOpens)
{
    // Built field by field in the order the reader takes them; a wrong width anywhere would shift
    // every later record.
    SBytes b;
    b.Header();
    // Load: two items (a single file, a group of two), switches, reserved,
    // raw multipliers.
    b.U32(2).U32(0).Str("/shots/one.jpg").I32(-3).U32(0);
    // Second item: member count 2 and both member paths, then exposure 1 and a word of 1.
    b.U32(2).Str("/shots/b1.nef").Str("/shots/b2.nef").I32(1).U32(1);
    // The switch word 2 reads back below as CA reduction on and noise reduction off. A reserved
    // word and four zero raw multipliers follow.
    b.U32(2).U32(0).F32(0).F32(0).F32(0).F32(0);
    // Merge: align, panorama, HDR mode, remove ghosts, panorama mode.
    b.U32(1).U32(0).I32(0).U32(1).I32(0);
    b.I32(0).I32(0).I32(0).I32(0); // fusion
    // Remembers where the resize record's word starts, so the expected bytes can be changed at
    // that offset later.
    const size_t nResizeAt = b.v.size();
    b.I32(2); // resize
    // Rotate: angle, crop mode, reserved, four corners.
    b.I32(180).I32(0).U32(0);
    // Four corners of four zero words each.
    for (int i = 0; i < 4; ++i)
        b.I32(0).I32(0).I32(0).I32(0);
    b.U32(1).I32(25).I32(35).I32(0).I32(0); // compensation
    // Mapping.
    b.U32(1).U16(1).I32(40).I32(0).I32(10).I32(90).I32(200).I32(2).I32(1);
    b.U16(1).I32(80).I32(50).I32(60).I32(0).I32(2).I32(1).I32(1).I32(50).I32(70);
    // The last word, 5, comes back as the noise colour value.
    b.U32(0).I32(100).I32(100).I32(1).I32(0).I32(20).I32(0).I32(0).I32(5); // denoising
    b.U32(0).U32(0).I32(0).I32(0).I32(2).I32(0).I32(0); // softness
    b.U32(1).I32(120).I32(3).I32(0); // contrast
    // White balance: switches and values, then four curves and four gammas.
    b.U32(1).U16(1).I32(5600).I32(10).I32(6500).I32(0).Raw({ 0, 0, 0, 0, 0, 0 });
    b.U16(1).I32(5).I32(250).I32(0).I32(0).I32(0).I32(15).U16(1);
    // A curve of two points, (0,0) and (1,1), then three empty curves.
    b.U32(2).F32(0).F32(0).F32(1).F32(1).U32(0).U32(0).U32(0);
    // Four gammas as 16-bit words. The third, 110, is checked below as m_nCurveGamma[2].
    b.U16(100).U16(100).U16(110).U16(100);
    b.U32(1).I32(30).I32(59).I32(11).I32(50).I32(0); // mixer
    b.U32(0).I32(0).I32(100).I32(100).U32(0); // gradient
    b.U32(1).Str("/luts/film.v3dl").I32(80).I32(0); // 3D LUT
    b.U32(0).U32(0).U32(0).U32(0); // HSL
    b.U32(1).I32(8).I32(6).I32(90); // sharpen
    b.U32(1).I32(-20).I32(40).I32(50).I32(50); // vignetting
    // An empty watermark path still has the tag and a zero length byte, FF FE FF 00. The second
    // word after the path, 3, reads back as the position.
    b.U32(0).Str("").I32(100).I32(3).I32(0).I32(0).I32(100); // watermark
    const fs::path path = m_dir / "by-hand.vxh";
    WriteFile(path, b.v);

    auto pDoc = EmptyDoc();
    ASSERT_TRUE(pDoc->OnOpenDocument(path));
    EXPECT_TRUE(m_boxes.texts.empty());
    const auto& load = Params<CTaskParamsLoad>(pDoc->m_taskLoad);
    ASSERT_EQ(load.m_items.size(), 2u);
    EXPECT_EQ(load.m_items[0]->GetPath(), "/shots/one.jpg");
    // Exposure -3 came from the bytes FD FF FF FF.
    EXPECT_EQ(load.m_items[0]->m_nExposure, -3);
    EXPECT_EQ(load.m_items[1]->GetMembers().size(), 2u);
    // A group reports the path of its first member.
    EXPECT_EQ(load.m_items[1]->GetPath(), "/shots/b1.nef");
    EXPECT_TRUE(load.m_bCaReduction);
    EXPECT_FALSE(load.m_bNoiseReduction);
    EXPECT_TRUE(Params<CTaskParamsMergeHDR>(pDoc->m_taskMerge).m_bAlignImages);
    EXPECT_TRUE(Params<CTaskParamsMergeHDR>(pDoc->m_taskMerge).m_bRemoveGhosts);
    EXPECT_EQ(Params<CTaskParamsRotate>(pDoc->m_taskRotate).m_nAngle, 180);
    EXPECT_EQ(Params<CTaskParamsCompensation>(pDoc->m_taskCompensation).m_nDarkAreas, 35);
    EXPECT_EQ(Params<CTaskParamsMapping>(pDoc->m_taskMapping).nStrength, 200);
    EXPECT_EQ(Params<CTaskParamsMapping>(pDoc->m_taskMapping).nOverburnProtection, 70);
    EXPECT_EQ(Params<CTaskParamsDenoising>(pDoc->m_taskDenoising).nNoiseColor, 5);
    EXPECT_EQ(Params<CTaskParamsContrast>(pDoc->m_taskContrast).m_nStrength, 120);
    EXPECT_EQ(Params<CTaskParamsWhiteBalance>(pDoc->m_taskWhiteBalance).m_nTemperature, 5600);
    EXPECT_EQ(Params<CTaskParamsWhiteBalance>(pDoc->m_taskWhiteBalance).m_nCurveGamma[2], 110);
    EXPECT_EQ(Params<CTaskParams3DLut>(pDoc->m_task3DLut).m_strPath, "/luts/film.v3dl");
    EXPECT_EQ(Params<CTaskParamsSharpen>(pDoc->m_taskSharpen).m_nAmount, 90);
    EXPECT_EQ(Params<CTaskParamsVignetting>(pDoc->m_taskVignetting).m_nAmount, -20);
    EXPECT_EQ(Params<CTaskParamsWatermark>(pDoc->m_taskWatermark).m_nPosition, 3);
    // Written back, the file comes out as it was written by hand, but for
    // the preview size: a project opens at the default size.
    EXPECT_EQ(Params<CTaskParamsResize>(pDoc->m_taskResize).m_nSizeIndex, 1);
    std::vector<uint8_t> want = b.v;
    // The resize word was written as 02 00 00 00. Setting its first byte gives 01 00 00 00, the
    // value written back, and every other byte must match the hand-made file.
    want[nResizeAt] = 1;
    EXPECT_EQ(ProjectBytes(*pDoc), want);
}

// Files that must not open: each is refused with the load report, the
// document made for it takes none of its records, and the open project is
// not touched by the project reader or by any settings reader.
TEST_F(ProjectFiles, RefusedFilesLeaveTheOpenDocumentUntouched)
{
    auto pOpen = NewDoc();
    FillProject(*pOpen);
    // good is the full project with its header; body is everything after the 12 header bytes.
    const std::vector<uint8_t> good = ProjectBytes(*pOpen);
    const std::vector<uint8_t> body(good.begin() + 12, good.end());
    // Puts any version and schema in front of the good records, so that only the header differs.
    auto withHeader = [&](uint32_t nVersion, uint32_t nSchema) {
        SBytes b;
        b.Header(nVersion, nSchema);
        b.v.insert(b.v.end(), body.begin(), body.end());
        return b.v;
    };
    // body + 4 skips the original item count, so the huge count replaces it and the rest follows
    // unchanged.
    std::vector<uint8_t> hugeCount = SBytes().Header().U32(0x7FFFFFFFu).v;
    hugeCount.insert(hugeCount.end(), body.begin() + 4, body.end());
    // Byte 23 is that length byte: 12 bytes of header, 4 each for the item count and the member
    // count, and 3 for the string tag. 0xFE claims 254 UTF-16 units, 508 bytes.
    std::vector<uint8_t> longString(good);
    // The first path's length byte (after header, item count and member
    // count and the string tag) claims more than is left.
    longString[12 + 4 + 4 + 3] = 0xFE;
    std::vector<uint8_t> badMagic(good);
    // Byte 3 turns the magic into VXEX, the magic of the browser project that the header test
    // refuses.
    badMagic[3] = 'X';
    struct {
        const char* pszName;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "version 60", withHeader(60, 59) },
        { "schema 60", withHeader(59, 60) },
        { "schema all ones", withHeader(59, 0xFFFFFFFFu) },
        { "other magic", badMagic },
        { "header only", SBytes().Header().v },
        { "one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1) },
        { "cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2) },
        { "huge item count", hugeCount },
        { "string longer than the file", longString },
    };
    const fs::path path = m_dir / "bad.vxh";
    // The exact report text. Each refusing reader below must produce it once.
    const std::string strReport = "Failed to open document.\n" + path.string() + "\nUnexpected file format.";
    auto pFresh = NewDoc();
    // What a new document serializes to, for comparison with a document that failed to open.
    const std::vector<uint8_t> fresh = ProjectBytes(*pFresh);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(path, c.bytes);
        m_boxes.texts.clear();
        m_starts.clear();

        // Opened into a separate document, as the framework does, so a refusal cannot reach pOpen.
        auto pNew = EmptyDoc();
        EXPECT_FALSE(pNew->OnOpenDocument(path));
        ASSERT_EQ(m_boxes.texts.size(), 1u);
        EXPECT_EQ(m_boxes.texts[0], strReport);
        EXPECT_TRUE(m_starts.empty());
        // The document may be left without tasks. If it has them, they must be a new project's,
        // with nothing taken from the file.
        if (!pNew->m_tasks.GetTasks().empty()) {
            EXPECT_EQ(ProjectBytes(*pNew), fresh);
        }

        // Each settings reader run with the report flag adds one identical report, so the count
        // goes from 1 to 2 to 3.
        EXPECT_FALSE(pOpen->LoadSettingsFile(path, true));
        EXPECT_EQ(m_boxes.texts.size(), 2u);
        CTask* pFirst = &pOpen->m_taskLoad;
        EXPECT_FALSE(pOpen->ApplyPresetFile(path, &pFirst, 1, true));
        // A refused preset clears the caller's first-task pointer.
        EXPECT_EQ(pFirst, nullptr);
        EXPECT_EQ(m_boxes.texts.size(), 3u);
        // The quiet load reports nothing, so the count stays at 3.
        EXPECT_FALSE(pOpen->LoadPresetQuiet(path, &pFirst));
        EXPECT_EQ(m_boxes.texts, std::vector<std::string>(3, strReport)) << "each report names the file";
        // The open project's bytes, its undo history and its passes are all as they were.
        EXPECT_EQ(ProjectBytes(*pOpen), good);
        EXPECT_FALSE(pOpen->CanUndo());
        EXPECT_TRUE(m_starts.empty());
    }
    // Without the report flag a bad settings file is told in a popup.
    WriteFile(path, withHeader(60, 59));
    // With the report flag off the text goes to a popup, without the "Failed to open document."
    // line and with the path after the reason.
    EXPECT_FALSE(pOpen->LoadSettingsFile(path, false));
    EXPECT_EQ(PopupTexts(), std::vector<std::string> { "Unexpected file format.\n" + path.string() });

    // An empty file is no project; as settings it changes nothing.
    WriteFile(path, {});
    m_boxes.texts.clear();
    // An empty file cannot be a project, so opening it reports; read as settings it is accepted
    // and changes nothing.
    EXPECT_FALSE(EmptyDoc()->OnOpenDocument(path));
    EXPECT_EQ(m_boxes.texts, std::vector<std::string> { strReport });
    EXPECT_TRUE(pOpen->LoadSettingsFile(path, true));
    EXPECT_EQ(ProjectBytes(*pOpen), good);
    EXPECT_FALSE(pOpen->CanUndo());
}

TEST_F(ProjectFiles, MissingFilesAreReported)
{
    auto pDoc = NewDoc();
    const fs::path missing = m_dir / "gone.vxh";
    EXPECT_FALSE(EmptyDoc()->OnOpenDocument(missing));
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    // The reason is the system's text for a file that does not exist.
    EXPECT_EQ(m_boxes.texts[0], "Failed to open document.\n" + missing.string() + "\nNo such file or directory");
    EXPECT_FALSE(pDoc->LoadSettingsFile(missing, false));
    // Without the report flag a missing settings file gives a popup that starts with "File not
    // found".
    EXPECT_EQ(PopupTexts(), std::vector<std::string> { "File not found\n" + missing.string() });
    ClosePopups();
    // A folder is not read as a file.
    EXPECT_FALSE(pDoc->LoadSettingsFile(m_dir, true));
    ASSERT_EQ(m_boxes.texts.size(), 2u);
    EXPECT_EQ(m_boxes.texts[1], "Failed to open document.\n" + m_dir.string() + "\nIs a directory");
    // None of the failed loads left an undo entry.
    EXPECT_FALSE(pDoc->CanUndo());
}

// A project of a schema below 46 keeps its images and nothing else, with
// the popup; as settings such a file is passed over without a word.
TEST_F(ProjectFiles, OldSchemaKeepsTheImagesAndShowsThePopup)
{
    // Schema 45: items without light recovery, no raw multipliers; then
    // bytes the records of today could not make sense of.
    SBytes b;
    // The old layout: one single-file item, exposure 1, then two words. The three bytes after it
    // do not stop the open from succeeding.
    b.Header(45, 45).U32(1).U32(0).Str("/old/pic.tif").I32(1).U32(1).U32(0);
    b.Raw({ 1, 2, 3 });
    const fs::path path = m_dir / "old.vxh";
    WriteFile(path, b.v);

    auto pDoc = EmptyDoc();
    ASSERT_TRUE(pDoc->OnOpenDocument(path));
    EXPECT_TRUE(m_boxes.texts.empty());
    // The incompatibility is shown in a popup, not in a message box.
    EXPECT_EQ(PopupTexts(), std::vector<std::string> { "Incompatible version of the file" });
    const auto& load = Params<CTaskParamsLoad>(pDoc->m_taskLoad);
    ASSERT_EQ(load.m_items.size(), 1u);
    EXPECT_EQ(load.m_items[0]->GetPath(), "/old/pic.tif");
    EXPECT_EQ(load.m_items[0]->m_nExposure, 1);
    // A schema 45 item comes out with light recovery on, and the load comes out with noise
    // reduction on.
    EXPECT_TRUE(load.m_items[0]->m_bLightRecovery);
    EXPECT_TRUE(load.m_bNoiseReduction);
    auto pFresh = NewDoc();
    // Every record from index 1 on matches a new project's, so nothing after the load record was
    // taken from the file.
    for (size_t i = 1; i < 22; ++i)
        EXPECT_EQ(RecordBytes(*pDoc->m_tasks.GetTasks()[i]), RecordBytes(*pFresh->m_tasks.GetTasks()[i])) << i;
    ClosePopups();

    auto pOpen = NewDoc();
    FillProject(*pOpen);
    const std::vector<uint8_t> before = ProjectBytes(*pOpen);
    m_starts.clear();
    // Read as settings, the old file succeeds but changes nothing, says nothing and starts
    // nothing.
    EXPECT_TRUE(pOpen->LoadSettingsFile(path, true));
    EXPECT_EQ(ProjectBytes(*pOpen), before);
    EXPECT_TRUE(m_boxes.texts.empty());
    EXPECT_TRUE(PopupTexts().empty());
    EXPECT_FALSE(pOpen->CanUndo());
    EXPECT_TRUE(m_starts.empty());
}

// A project file is judged before anything of the open project is touched:
// by its whole content, through a descriptor its caller opened, silently;
// and read into a document that is not shown yet without starting its pass.
// The judge and the reader agree on every file.
TEST_F(ProjectFiles, AProjectIsJudgedByItsWholeContentBeforeItsPassStarts)
{
    auto pSaved = NewDoc();
    FillProject(*pSaved);
    const std::vector<uint8_t> good = ProjectBytes(*pSaved);
    std::vector<uint8_t> newer(good);
    // Byte 4 is the low byte of the version word, so this makes version 60, one above the current
    // version.
    newer[4] = 60;
    std::vector<uint8_t> random(4096);
    // A fixed seed makes the same 4096 bytes on every run; each byte is the top byte of the state.
    uint32_t nState = 0x2545F491u;
    for (uint8_t& n : random) {
        nState = nState * 1664525u + 1013904223u;
        n = static_cast<uint8_t>(nState >> 24);
    }
    const std::string strText = "Velantrix project notes\nexposures -2 0 +2\n";
    SBytes old;
    // A header and the one old image record; a file of an old schema still counts as a project.
    old.Header(45, 45).U32(1).U32(0).Str("/old/pic.tif").I32(1).U32(1).U32(0);
    const struct {
        const char* pszCase;
        std::vector<uint8_t> bytes;
        bool bProject;
    } cases[] = {
        { "a saved project", good, true },
        { "a project of an old schema", old.v, true },
        { "cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), false },
        { "one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), false },
        { "header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), false },
        { "cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 7), false },
        { "a newer version", newer, false },
        { "random bytes", random, false },
        { "a text", std::vector<uint8_t>(strText.begin(), strText.end()), false },
        { "empty", {}, false },
    };
    const fs::path path = m_dir / "judged.vxh";
    const std::string strReport = "Failed to open document.\n" + path.string() + "\nUnexpected file format.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        WriteFile(path, c.bytes);
        m_boxes.texts.clear();
        m_starts.clear();
        // The descriptor is opened here and closed after the check. The close returns 0 only if
        // the judge left the descriptor open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Judged by the whole content, so a file cut one byte short is refused, not only a file
        // with a bad header.
        EXPECT_EQ(CVelantrixDoc::IsProjectFile(fd, path), c.bProject);
        EXPECT_EQ(::close(fd), 0) << "the descriptor stays the caller's";
        EXPECT_TRUE(m_boxes.texts.empty()) << "the judge says nothing";
        ClosePopups();

        auto pRead = EmptyDoc();
        // ReadProjectFile and IsProjectFile must give the same answer in every case.
        EXPECT_EQ(pRead->ReadProjectFile(path), c.bProject);
        EXPECT_TRUE(m_starts.empty()) << "no pass before the project is shown";
        if (c.bProject) {
            EXPECT_TRUE(m_boxes.texts.empty());
            // The pass starts only when asked, and then from the load task.
            pRead->StartProcessing(nullptr, 0);
            ASSERT_EQ(m_starts.size(), 1u);
            EXPECT_EQ(m_starts[0].first, &pRead->m_taskLoad);
        } else {
            EXPECT_EQ(m_boxes.texts, std::vector<std::string> { strReport });
        }
        ClosePopups();
    }
    // The saved project, read whole, is the project that was saved.
    WriteFile(path, good);
    auto pRead = EmptyDoc();
    ASSERT_TRUE(pRead->ReadProjectFile(path));
    // The document read from the good file serializes to the same bytes.
    EXPECT_EQ(ProjectBytes(*pRead), good);

    // The judge reads from where the descriptor stands: the project after
    // other bytes is judged as those bytes.
    std::vector<uint8_t> prefixed = { 'x', 'y' };
    // Two bytes in front of the project make the file start with 'x'.
    prefixed.insert(prefixed.end(), good.begin(), good.end());
    WriteFile(path, prefixed);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor stands at 0 here, so the judge sees the 'x' first and refuses the file.
    EXPECT_FALSE(CVelantrixDoc::IsProjectFile(fd, path));
    // After a seek past the two extra bytes, the same descriptor is judged a project.
    ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
    EXPECT_TRUE(CVelantrixDoc::IsProjectFile(fd, path));
    ::close(fd);
}

// The project extension in any case, and nothing that only looks like it.
TEST(ProjectFileName, TheExtensionIsTakenInAnyCase)
{
    // Only a final extension of vxh, in any letter case, counts.
    const struct {
        const char* pszPath;
        bool bProject;
    } cases[] = {
        { "/p/trip.vxh", true },
        { "/p/UP.VXH", true },
        { "/p/Mixed.VxH", true },
        { "/p/2024.05.01 Sunset_HDR.vxh", true },
        { "/p/trip.vxh.jpg", false },
        { "/p/trip.vxp", false },
        { "/p/tripvxh", false },
        { "vxh", false },
        { "", false },
    };
    // "vxh" with no dot and "tripvxh" show that the dot is required; "trip.vxh.jpg" shows that
    // only the last extension counts.
    for (const auto& c : cases)
        EXPECT_EQ(CVelantrixDoc::HasProjectExtension(c.pszPath), c.bProject) << c.pszPath;
}

namespace {

// What a settings load may take from the file or keep of the project.
struct SKeptValues {
    // Preview size index of the resize record.
    int32_t nSizeIndex;
    bool bGhosts, bAlign;
    int32_t nPanoramaMode;
    int32_t nAngle;
    // x of the first crop corner; -1 unset.
    int32_t nCropLeft;
    std::string strWatermark;
    int32_t nWatermarkOpacity, nWatermarkScale;
    // The load switches, which modes 0 to 2 keep from the open project.
    bool bNoiseReduction, bCaReduction;
    // Only the number of images is compared, not their names.
    size_t nImages;
    int32_t nContrast;
    int32_t nHdrMode;
};

// Reads each value from its task's parameters, in the struct's field order.
SKeptValues GetKeptValues(CVelantrixDoc& doc)
{
    const auto& merge = Params<CTaskParamsMergeHDR>(doc.m_taskMerge);
    const auto& rotate = Params<CTaskParamsRotate>(doc.m_taskRotate);
    const auto& watermark = Params<CTaskParamsWatermark>(doc.m_taskWatermark);
    const auto& load = Params<CTaskParamsLoad>(doc.m_taskLoad);
    return { Params<CTaskParamsResize>(doc.m_taskResize).m_nSizeIndex, merge.m_bRemoveGhosts, merge.m_bAlignImages,
        merge.m_nPanoramaMode, rotate.m_nAngle, rotate.m_ptCrop[0].x, watermark.m_strPath, watermark.m_nOpacity,
        watermark.m_nScale, load.m_bNoiseReduction, load.m_bCaReduction, load.m_items.size(),
        Params<CTaskParamsContrast>(doc.m_taskContrast).m_nStrength, merge.m_nHdrMode };
}

void SetKeptValues(CVelantrixDoc& doc, const SKeptValues& v)
{
    auto& merge = Params<CTaskParamsMergeHDR>(doc.m_taskMerge);
    auto& rotate = Params<CTaskParamsRotate>(doc.m_taskRotate);
    auto& watermark = Params<CTaskParamsWatermark>(doc.m_taskWatermark);
    auto& load = Params<CTaskParamsLoad>(doc.m_taskLoad);
    Params<CTaskParamsResize>(doc.m_taskResize).m_nSizeIndex = v.nSizeIndex;
    merge.m_bRemoveGhosts = v.bGhosts;
    merge.m_bAlignImages = v.bAlign;
    merge.m_nPanoramaMode = v.nPanoramaMode;
    merge.m_nHdrMode = v.nHdrMode;
    rotate.m_nAngle = v.nAngle;
    // A crop x below 0 leaves the first corner at its default, the "unset" case.
    rotate.m_ptCrop[0] = v.nCropLeft >= 0 ? CScreenPoint(v.nCropLeft, 5, 400, 300) : CScreenPoint();
    // Set through SetFileName; GetKeptValues reads the path back from m_strPath.
    watermark.SetFileName(v.strWatermark);
    watermark.m_nOpacity = v.nWatermarkOpacity;
    watermark.m_nScale = v.nWatermarkScale;
    load.m_bNoiseReduction = v.bNoiseReduction;
    load.m_bCaReduction = v.bCaReduction;
    // The images are replaced by nImages made-up paths, since only their number is compared.
    load.m_items.clear();
    for (size_t i = 0; i < v.nImages; ++i)
        load.m_items.push_back(std::make_unique<CThumbItemProject>("/img/" + std::to_string(i) + ".tif"));
    Params<CTaskParamsContrast>(doc.m_taskContrast).m_nStrength = v.nContrast;
}

// One EXPECT per field, so a failure names the field that differs.
void ExpectKeptValues(const SKeptValues& got, const SKeptValues& want)
{
    EXPECT_EQ(got.nSizeIndex, want.nSizeIndex);
    EXPECT_EQ(got.bGhosts, want.bGhosts);
    EXPECT_EQ(got.bAlign, want.bAlign);
    EXPECT_EQ(got.nPanoramaMode, want.nPanoramaMode);
    EXPECT_EQ(got.nAngle, want.nAngle);
    EXPECT_EQ(got.nCropLeft, want.nCropLeft);
    EXPECT_EQ(got.strWatermark, want.strWatermark);
    EXPECT_EQ(got.nWatermarkOpacity, want.nWatermarkOpacity);
    EXPECT_EQ(got.nWatermarkScale, want.nWatermarkScale);
    EXPECT_EQ(got.bNoiseReduction, want.bNoiseReduction);
    EXPECT_EQ(got.bCaReduction, want.bCaReduction);
    EXPECT_EQ(got.nImages, want.nImages);
    EXPECT_EQ(got.nContrast, want.nContrast);
    EXPECT_EQ(got.nHdrMode, want.nHdrMode);
}

} // namespace

// Each mode keeps exactly its values of the open project and takes the rest
// from the file; the project's images are never replaced.
TEST_F(ProjectFiles, SettingsModesKeepWhatTheyList)
{
    // project and file differ in every field, so each field shows which side it came from.
    const SKeptValues project { 3, true, true, 1, 90, 10, "/marks/a.png", 40, 150, true, true, 2, 20, 0 };
    const SKeptValues file { 0, false, false, 0, 180, -1, "/marks/b.png", 90, 50, false, false, 3, 250, 1 };
    // The values each mode ends with.
    auto mix = [&](int32_t nMode) {
        SKeptValues v = file;
        v.nImages = project.nImages;
        v.bNoiseReduction = project.bNoiseReduction;
        v.bCaReduction = project.bCaReduction;
        v.nSizeIndex = project.nSizeIndex;
        // Mode 1 also keeps the merge switches, the panorama mode, the rotation and its crop, and
        // the watermark's path, opacity and scale.
        if (nMode == 1) {
            v.bGhosts = project.bGhosts;
            v.bAlign = project.bAlign;
            v.nPanoramaMode = project.nPanoramaMode;
            v.nAngle = project.nAngle;
            v.nCropLeft = project.nCropLeft;
            v.strWatermark = project.strWatermark;
            v.nWatermarkOpacity = project.nWatermarkOpacity;
            v.nWatermarkScale = project.nWatermarkScale;
        }
        // Mode 2 ends at size index 4, whatever either side held.
        if (nMode == 2)
            v.nSizeIndex = 4;
        if (nMode == 3) {
            // The load switches come over; the preview size is the one a
            // record reads as.
            v.bNoiseReduction = file.bNoiseReduction;
            v.bCaReduction = file.bCaReduction;
            v.nSizeIndex = 1;
        }
        return v;
    };
    // The defaults are chosen to differ from the file's switches, which are both off, so the
    // written load record shows which source it came from.
    theApp.settings.bDefaultNoiseReduction = true;
    theApp.settings.bDefaultCAReduction = false;
    for (int32_t nMode = 0; nMode <= 3; ++nMode) {
        SCOPED_TRACE(nMode);
        auto pSource = NewDoc();
        SetKeptValues(*pSource, file);
        Archive out;
        pSource->SerializeSettings(out, false, nMode, false);
        // Settings files carry no images; the transfer form carries only the
        // two load switches.
        Archive check(out.GetBytes());
        ASSERT_EQ(ReadProjectHeader(check), ArchiveCause::None);
        if (nMode == 3) {
            // In mode 3 the two bytes after the header are the file side's switches, both off.
            const std::vector<uint8_t> two(out.GetBytes().begin() + 12, out.GetBytes().begin() + 14);
            EXPECT_EQ(two, (std::vector<uint8_t> { 0, 0 }));
        } else {
            CTaskParamsLoad written;
            // In the other modes the first record after the header is a load record with no
            // images.
            written.Serialize(check);
            EXPECT_TRUE(written.m_items.empty());
            EXPECT_TRUE(written.m_bNoiseReduction); // from the defaults, not the source
            EXPECT_FALSE(written.m_bCaReduction);
        }

        auto pTarget = NewDoc();
        SetKeptValues(*pTarget, project);
        Archive in(out.GetBytes());
        // Set to a failure first, so the check below proves that the reader wrote None.
        ArchiveCause cause = ArchiveCause::BadSchema;
        pTarget->SerializeSettings(in, false, nMode, false, &cause);
        EXPECT_EQ(cause, ArchiveCause::None);
        // The HDR mode comes from the file in every mode.
        ExpectKeptValues(GetKeptValues(*pTarget), mix(nMode));
    }
}

// A preset applied from the panel: one undo step back to the former values;
// the same settings again record nothing and restart nothing.
TEST_F(ProjectFiles, ApplyingAPresetIsOneUndoStep)
{
    auto pPreset = NewDoc();
    FillProject(*pPreset);
    const fs::path path = m_dir / "preset.vxh";
    ASSERT_TRUE(pPreset->OnSaveDocument(path));

    auto pDoc = NewDoc();
    // Keeps the merge task's image values, so that the first change is the
    // one of the compensation.
    Params<CTaskParamsMergeHDR>(pDoc->m_taskMerge).m_nHdrMode = 1;
    // Snapshotting the records means the preset's changes are measured against this state.
    MarkProcessed(*pDoc);
    const std::vector<uint8_t> before = ProjectBytes(*pDoc);
    m_starts.clear();
    CTask* pFirst = nullptr;
    // ApplyPresetFile runs mode 1, which keeps the merge switches (see
    // SettingsModesKeepWhatTheyList). With the HDR mode set equal to the preset's above, the first
    // task found to differ is the compensation.
    ASSERT_TRUE(pDoc->ApplyPresetFile(path, &pFirst, 1, true));
    EXPECT_TRUE(pDoc->IsModified());
    // All the changed records make a single undo entry.
    EXPECT_EQ(pDoc->m_undo.GetCount(), 1u);
    EXPECT_EQ(pFirst, &pDoc->m_taskCompensation);
    ASSERT_EQ(m_starts.size(), 1u);
    // The pass restarts from that first changed task, with code 0.
    EXPECT_EQ(m_starts[0], std::make_pair(static_cast<CTask*>(&pDoc->m_taskCompensation), 0));
    EXPECT_EQ(Params<CTaskParamsContrast>(pDoc->m_taskContrast).m_nStrength, 150);
    // The preset's images do not come with it.
    EXPECT_TRUE(Params<CTaskParamsLoad>(pDoc->m_taskLoad).m_items.empty());
    const std::vector<uint8_t> applied = ProjectBytes(*pDoc);

    m_starts.clear();
    // Applying the same file again changes nothing: still one entry and the same bytes.
    ASSERT_TRUE(pDoc->ApplyPresetFile(path, &pFirst, 1, true));
    EXPECT_EQ(pDoc->m_undo.GetCount(), 1u);
    EXPECT_EQ(ProjectBytes(*pDoc), applied);

    pDoc->OnEditUndo();
    EXPECT_EQ(ProjectBytes(*pDoc), before);
    EXPECT_FALSE(pDoc->CanUndo());
    pDoc->OnEditRedo();
    EXPECT_EQ(ProjectBytes(*pDoc), applied);
}

// "Load preset" asks for a file; the same settings record no entry and
// restart nothing, and still mark the document modified.
TEST_F(ProjectFiles, LoadPresetWithTheSameSettingsRecordsNothing)
{
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    const fs::path path = m_dir / "same.vxh";
    ASSERT_TRUE(pDoc->OnSaveDocument(path));
    MarkProcessed(*pDoc);
    SFilePrompt seen;
    // The handler stands in for the file dialog: it records what was asked and answers with the
    // saved file.
    SetFilePromptHandler([&](const SFilePrompt& prompt, std::vector<fs::path>& paths) {
        seen = prompt;
        paths.push_back(path);
        return true;
    });
    m_starts.clear();
    pDoc->OnLoadSettings();
    EXPECT_EQ(seen.strTitle, "Open");
    EXPECT_FALSE(seen.bSave);
    EXPECT_TRUE(seen.bMustExist);
    // Marked modified even though the settings were already in place and no entry or pass was
    // made.
    EXPECT_TRUE(pDoc->IsModified());
    EXPECT_FALSE(pDoc->CanUndo());
    EXPECT_TRUE(m_starts.empty());
    EXPECT_TRUE(m_boxes.texts.empty());

    // A preset thumbnail's quiet load: no undo, no restart, not modified.
    auto pQuiet = NewDoc();
    CTask* pFirst = nullptr;
    m_starts.clear();
    ASSERT_TRUE(pQuiet->LoadPresetQuiet(path, &pFirst));
    // In a new document the first record that the preset changes is the merge task's.
    EXPECT_EQ(pFirst, &pQuiet->m_taskMerge);
    EXPECT_FALSE(pQuiet->IsModified());
    EXPECT_FALSE(pQuiet->CanUndo());
    EXPECT_TRUE(m_starts.empty());
    EXPECT_EQ(Params<CTaskParamsSharpen>(pQuiet->m_taskSharpen).m_nAmount, 120);
}

TEST_F(ProjectFiles, StoreThenRestoreWithoutChangeLeavesNoEntry)
{
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    Params<CTaskParamsResize>(pDoc->m_taskResize).m_nSizeIndex = 3;
    pDoc->SetModifiedFlag(false);
    CMemFile stored;
    // 155 is passed to both store and restore. The stored bytes are the records of tasks 1 to 21
    // at kTaskParamsSchema, without a project header, as built next.
    ASSERT_TRUE(pDoc->StoreTaskSettings(155, stored));
    // Every record after the load task, without a header.
    Archive expected;
    expected.SetObjectSchema(kTaskParamsSchema);
    for (size_t i = 1; i < 22; ++i)
        pDoc->m_tasks.GetTasks()[i]->m_pParams->Serialize(expected);
    EXPECT_EQ(stored.m_bytes, expected.GetBytes());

    m_starts.clear();
    ASSERT_TRUE(pDoc->RestoreTaskSettings(155, stored));
    // Restoring exactly the values stored leaves no entry, no modified flag and no pass.
    EXPECT_FALSE(pDoc->CanUndo());
    EXPECT_FALSE(pDoc->IsModified());
    EXPECT_TRUE(m_starts.empty());
    // The preview size is among the stored records and comes back as 3.
    EXPECT_EQ(Params<CTaskParamsResize>(pDoc->m_taskResize).m_nSizeIndex, 3);

    // A change in between comes back as one step.
    Params<CTaskParamsVignetting>(pDoc->m_taskVignetting).m_nAmount = 55;
    Params<CTaskParamsContrast>(pDoc->m_taskContrast).m_nStrength = 10;
    ASSERT_TRUE(pDoc->RestoreTaskSettings(155, stored));
    EXPECT_EQ(Params<CTaskParamsVignetting>(pDoc->m_taskVignetting).m_nAmount, -30);
    EXPECT_EQ(Params<CTaskParamsContrast>(pDoc->m_taskContrast).m_nStrength, 150);
    // The two changed records come back in one undo entry, with one slot for each.
    EXPECT_EQ(pDoc->m_undo.GetCount(), 1u);
    EXPECT_EQ(pDoc->m_undo.GetNewest()->GetSlotCount(), 2u);
    EXPECT_TRUE(pDoc->IsModified());
    ASSERT_EQ(m_starts.size(), 1u);
    // One pass restarts, with code 0.
    EXPECT_EQ(m_starts[0].second, 0);

    // Stored bytes that end early change nothing.
    CMemFile cut;
    // Two bytes short of the stored records. The restore must fail as a whole, so the contrast set
    // just after it stays at 10.
    cut.m_bytes.assign(stored.m_bytes.begin(), stored.m_bytes.end() - 2);
    Params<CTaskParamsContrast>(pDoc->m_taskContrast).m_nStrength = 10;
    const std::vector<uint8_t> before = ProjectBytes(*pDoc);
    EXPECT_FALSE(pDoc->RestoreTaskSettings(155, cut));
    EXPECT_EQ(ProjectBytes(*pDoc), before);
    EXPECT_EQ(pDoc->m_undo.GetCount(), 1u);
}

TEST_F(ProjectFiles, SavePresetAndDefaultsGoToTheUsersFolder)
{
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    // Gives the document a name and sets its modified flag, so the preset save can be shown to
    // change neither.
    pDoc->SetPathName((m_dir / "work.vxh").string());
    pDoc->SetModifiedFlag(true);
    SFilePrompt seen;
    const fs::path preset = m_dir / "mine.vxh";
    SetFilePromptHandler([&](const SFilePrompt& prompt, std::vector<fs::path>& paths) {
        seen = prompt;
        paths.push_back(preset);
        return true;
    });
    pDoc->OnSavePreset();
    EXPECT_TRUE(seen.bSave);
    EXPECT_TRUE(seen.bOverwritePrompt);
    EXPECT_EQ(seen.strTitle, "Save Preset");
    // The suggested name is the project's file name, and the starting folder is the user's
    // Presets/04.
    EXPECT_EQ(seen.strInitialName, "work.vxh");
    EXPECT_EQ(seen.strDefaultExt, "vxh");
    // Appending "x" and normalizing makes the comparison indifferent to a trailing separator.
    EXPECT_EQ((seen.initialFolder / "x").lexically_normal(),
        m_dir / "data" / "Quorvalund" / "Velantrix" / "Presets" / "04" / "x");
    // The whole project, images included; the document stays what it was.
    EXPECT_EQ(ReadFile(preset), ProjectBytes(*pDoc));
    EXPECT_EQ(pDoc->GetPathName(), (m_dir / "work.vxh").string());
    EXPECT_TRUE(pDoc->IsModified());

    // No question is asked here; the message box texts stay empty below. The defaults go to a
    // fixed name in the user's data folder, the setting takes its path, and a popup names it.
    pDoc->OnSaveAsDefaults();
    const fs::path defaults = m_dir / "data" / "Quorvalund" / "Velantrix" / "Defaults.vxh";
    EXPECT_EQ(ReadFile(defaults), ProjectBytes(*pDoc));
    EXPECT_EQ(theApp.settings.strDefaultPreset, defaults.string());
    EXPECT_EQ(PopupTexts(), std::vector<std::string> { defaults.string() });
    EXPECT_TRUE(m_boxes.texts.empty());

    // A preset that cannot be written: the save report, an existing file of
    // that name kept, nothing else changed.
    const fs::path blocked = m_dir / "no-such-folder" / "p.vxh";
    SetFilePromptHandler([&](const SFilePrompt&, std::vector<fs::path>& paths) {
        paths.push_back(blocked);
        return true;
    });
    pDoc->OnSavePreset();
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0], "Failed to save document.\n" + blocked.string() + "\nNo such file or directory");
    EXPECT_FALSE(fs::exists(blocked));
    // A cancelled prompt saves nothing and reports nothing, so the count stays at 1.
    SetFilePromptHandler([](const SFilePrompt&, std::vector<fs::path>&) { return false; });
    pDoc->OnSavePreset();
    EXPECT_EQ(m_boxes.texts.size(), 1u);
}

// "Save As Defaults" replaces the defaults new projects start with only
// when the user says so; "No" leaves the file and the setting as they were.
TEST_F(ProjectFiles, SaveAsDefaultsAsksBeforeReplacingTheDefaults)
{
    const fs::path defaults = m_dir / "data" / "Quorvalund" / "Velantrix" / "Defaults.vxh";
    fs::create_directories(defaults.parent_path());
    // Three bytes that are not a project, to see whether the file is replaced.
    const std::vector<uint8_t> before { 'o', 'l', 'd' };
    std::ofstream(defaults, std::ios::binary).write(reinterpret_cast<const char*>(before.data()), 3);
    // A default preset somewhere else, to see whether the setting is replaced.
    theApp.settings.strDefaultPreset = "/elsewhere/mine.vxh";
    auto pDoc = NewDoc();
    FillProject(*pDoc);

    m_boxes.nYesNoAnswer = IDNO;
    pDoc->OnSaveAsDefaults();
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0],
        "Replace the settings new projects start with by this project's settings?\n" + defaults.string());
    // The question is a Yes/No box with a question icon.
    EXPECT_EQ(m_boxes.types[0], static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(ReadFile(defaults), before);
    EXPECT_EQ(theApp.settings.strDefaultPreset, "/elsewhere/mine.vxh");
    EXPECT_TRUE(PopupTexts().empty());

    m_boxes.nYesNoAnswer = IDYES;
    pDoc->OnSaveAsDefaults();
    // Asked again, the question adds the second text.
    EXPECT_EQ(m_boxes.texts.size(), 2u);
    EXPECT_EQ(ReadFile(defaults), ProjectBytes(*pDoc));
    EXPECT_EQ(theApp.settings.strDefaultPreset, defaults.string());
    EXPECT_EQ(PopupTexts(), std::vector<std::string> { defaults.string() });
}

// The defaults file into a new project: gone is silent, damaged is
// reported when asked (and only then), a good one is applied.
TEST_F(ProjectFiles, ADefaultsFileThatHasGoneIsSilentAndADamagedOneIsReportedWhenAsked)
{
    auto pDoc = NewDoc();
    // A missing file is Missing and silent even with the report flag on.
    EXPECT_EQ(pDoc->LoadDefaultsFile(m_dir / "gone.vxh", true), CVelantrixDoc::DefaultsLoad::Missing);
    EXPECT_TRUE(m_boxes.texts.empty());
    EXPECT_TRUE(PopupTexts().empty());

    const fs::path damaged = m_dir / "damaged.vxh";
    std::ofstream(damaged, std::ios::binary) << "not a project";
    // A damaged file is silent without the flag; with it, the standard report is shown.
    EXPECT_EQ(pDoc->LoadDefaultsFile(damaged, false), CVelantrixDoc::DefaultsLoad::Damaged);
    EXPECT_TRUE(m_boxes.texts.empty());
    EXPECT_EQ(pDoc->LoadDefaultsFile(damaged, true), CVelantrixDoc::DefaultsLoad::Damaged);
    EXPECT_EQ(m_boxes.texts,
        std::vector<std::string> { "Failed to open document.\n" + damaged.string() + "\nUnexpected file format." });

    auto pSource = NewDoc();
    FillProject(*pSource);
    const fs::path good = m_dir / "good.vxh";
    WriteFile(good, ProjectBytes(*pSource));
    auto pNew = NewDoc();
    EXPECT_EQ(pNew->LoadDefaultsFile(good, true), CVelantrixDoc::DefaultsLoad::Applied);
    // A good file adds no text.
    EXPECT_EQ(m_boxes.texts.size(), 1u);
}

// A new user has no data folder yet: "Save As Defaults" makes it, under
// XDG_DATA_HOME or, without it, under the home folder.
TEST_F(ProjectFiles, SaveAsDefaultsMakesTheUsersDataFolder)
{
    const char* pszHome = std::getenv("HOME");
    // The fixture restores XDG_DATA_HOME but not HOME, so HOME is saved here and restored at the
    // end.
    const std::string strOldHome = pszHome != nullptr ? pszHome : "";
    struct {
        const char* pszName;
        fs::path dataHome; // empty: XDG_DATA_HOME unset
        fs::path home;
        fs::path expected;
    } cases[] = {
        { "fresh XDG_DATA_HOME", m_dir / "fresh-data", m_dir / "home-a",
            m_dir / "fresh-data" / "Quorvalund" / "Velantrix" / "Defaults.vxh" },
        { "fresh home, no XDG_DATA_HOME", {}, m_dir / "home-b",
            m_dir / "home-b" / ".local" / "share" / "Quorvalund" / "Velantrix" / "Defaults.vxh" },
    };
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ClosePopups();
        // The home folder exists, but nothing under it does.
        fs::create_directories(c.home);
        setenv("HOME", c.home.c_str(), 1);
        // With XDG_DATA_HOME unset, the save goes under HOME/.local/share.
        if (c.dataHome.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", c.dataHome.c_str(), 1);
        pDoc->OnSaveAsDefaults();
        // Streams the first text so that a failure shows what was reported.
        EXPECT_TRUE(m_boxes.texts.empty()) << (m_boxes.texts.empty() ? "" : m_boxes.texts[0]);
        EXPECT_EQ(ReadFile(c.expected), ProjectBytes(*pDoc));
        EXPECT_EQ(theApp.settings.strDefaultPreset, c.expected.string());
        EXPECT_EQ(PopupTexts(), std::vector<std::string> { c.expected.string() });
    }
    if (pszHome != nullptr)
        setenv("HOME", strOldHome.c_str(), 1);
    else
        unsetenv("HOME");
}

// A project save replaces the file through a fresh temporary beside it: a
// private file stays private, links planted at the names a save could have
// been guessed to use are never followed, and a killed save's leftover
// temporary goes.
TEST_F(ProjectFiles, SavingAProjectKeepsItsModeAndFollowsNoLink)
{
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    const fs::path folder = m_dir / "projects";
    fs::create_directory(folder);
    const fs::path path = folder / "private.vxh";
    WriteFile(path, { 1, 2, 3 });
    // Owner read and write only, 0600, which the save must keep.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path bait = m_dir / "bait.txt";
    WriteFile(bait, { 'n', 'o', 't' });
    std::vector<std::string> names;
    // Names of the form private.vxh.tmp0 to private.vxh.tmp999 beside the file, each one a link to
    // bait.
    for (int n = 0; n < 1000; ++n)
        names.push_back("private.vxh.tmp" + std::to_string(n));
    save_test::PlantLinks(folder, names, bait);
    // A file named like a save temporary left behind, which the save removes.
    const std::string strLeftover = ".private.vxh.vxsave-k1Lled";
    WriteFile(folder / strLeftover, { 'h', 'a', 'l', 'f' });

    // Watches the folder for names created during the save.
    save_test::CCreatedNames created(folder);
    ASSERT_TRUE(created.IsWatching()) << created.GetError();
    ASSERT_TRUE(pDoc->OnSaveDocument(path));
    // Every name created during the save was a save temporary for private.vxh.
    EXPECT_TRUE(save_test::OnlySaveTemporaries(created.Take(), "private.vxh"));
    EXPECT_EQ(ReadFile(path), ProjectBytes(*pDoc));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The bait behind the links is untouched.
    EXPECT_EQ(ReadFile(bait), (std::vector<uint8_t> { 'n', 'o', 't' }));
    names.push_back("private.vxh");
    std::sort(names.begin(), names.end());
    // The folder ends with the planted links and the project only: neither the leftover nor any
    // temporary remains.
    EXPECT_EQ(save_test::FolderNames(folder), names);
    EXPECT_TRUE(m_boxes.texts.empty());
}

// The luminance mixer's reserved word, and every other stored value, comes
// through open and save, and through the settings readers.
TEST_F(ProjectFiles, OpenAndSaveKeepEveryStoredValue)
{
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    // A value the code stores but does not interpret, which must still come through.
    Params<CTaskParamsRGBMixer>(pDoc->m_taskMixer).m_nReserved = 5;
    const fs::path path = m_dir / "reserved.vxh";
    ASSERT_TRUE(pDoc->OnSaveDocument(path));
    const std::vector<uint8_t> saved = ReadFile(path);

    auto pOpened = EmptyDoc();
    ASSERT_TRUE(pOpened->OnOpenDocument(path));
    EXPECT_EQ(Params<CTaskParamsRGBMixer>(pOpened->m_taskMixer).m_nReserved, 5);
    const fs::path again = m_dir / "again.vxh";
    ASSERT_TRUE(pOpened->OnSaveDocument(again));
    EXPECT_EQ(ReadFile(again), saved);

    auto pSettings = NewDoc();
    ASSERT_TRUE(pSettings->LoadSettingsFile(path, true));
    EXPECT_EQ(Params<CTaskParamsRGBMixer>(pSettings->m_taskMixer).m_nReserved, 5);
    auto pPreset = NewDoc();
    // No first-task pointer, mode 0 and no report; the mixer record comes through whole.
    ASSERT_TRUE(pPreset->ApplyPresetFile(path, nullptr, 0, false));
    EXPECT_EQ(RecordBytes(pPreset->m_taskMixer), RecordBytes(pDoc->m_taskMixer));
}

TEST_F(ProjectFiles, ResetTaskSettingsSwitchesOffWhatAPresetMaySwitchOn)
{
    auto pDoc = NewDoc();
    // The align default is on, so the reset takes align from this setting.
    theApp.settings.bDefaultAlignImages = true;
    auto& merge = Params<CTaskParamsMergeHDR>(pDoc->m_taskMerge);
    merge.m_nHdrMode = 0;
    merge.m_nPanoramaMode = 1;
    merge.m_bAlignImages = false;
    // Cleared so that the reset is seen to link the merge task to the load task's images again.
    pDoc->m_taskMerge.m_pImages = nullptr;
    pDoc->ResetTaskSettings();
    EXPECT_TRUE(merge.m_bAlignImages);
    // After the reset the HDR mode is 2 and the panorama mode is 0, whatever they were before.
    EXPECT_EQ(merge.m_nHdrMode, 2);
    EXPECT_EQ(merge.m_nPanoramaMode, 0);
    EXPECT_EQ(pDoc->m_taskMerge.m_pImages, pDoc->m_taskLoad.GetLoadedItems());
    // The tasks that the reset switches off. Every other task stays enabled.
    const std::vector<CTask*> off = { &pDoc->m_taskRotate, &pDoc->m_taskCompensation, &pDoc->m_taskMapping,
        &pDoc->m_taskDenoising, &pDoc->m_taskSoftness, &pDoc->m_taskContrast, &pDoc->m_taskWhiteBalance,
        &pDoc->m_taskMixer, &pDoc->m_taskGradient, &pDoc->m_task3DLut, &pDoc->m_taskHsl, &pDoc->m_taskSharpen,
        &pDoc->m_taskVignetting, &pDoc->m_taskWatermark };
    for (CTask* pTask : pDoc->m_tasks.GetTasks()) {
        const bool bOff = std::find(off.begin(), off.end(), pTask) != off.end();
        EXPECT_EQ(pTask->m_pParams->m_bEnabled, !bOff) << pTask->m_nKind;
    }
    // Both parts of the mapping task are switched off as well.
    EXPECT_FALSE(pDoc->m_taskMapping.IsEnabled(0));
    EXPECT_FALSE(pDoc->m_taskMapping.IsEnabled(1));
}

namespace {

// The strip of the project editing frame: its own items, in display order.
struct SStrip : IProjectStrip {
    // Records the paths in the order given, so a test can compare what the document handed to the
    // strip.
    void SetProjectItems(const CThumbProjectList& list) override
    {
        shown.clear();
        for (const auto& pItem : list)
            shown.push_back(pItem->GetPath());
    }
    void Refresh() override { }
    // The save reads the images through this list.
    const CThumbProjectList* GetItemList() const override { return &items; }
    CThumbProjectList items;
    std::vector<fs::path> shown;
};

} // namespace

// A saved project lists the images in the strip's order; an opened one
// hands its list to the strip.
TEST_F(ProjectFiles, ProjectListsTheStripsImages)
{
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    SStrip strip;
    // The order differs from FillProject's two images, and a third is added, so the saved list is
    // seen to come from the strip.
    strip.items.push_back(std::make_unique<CThumbItemProject>("/photos/a+2.tif"));
    strip.items.push_back(std::make_unique<CThumbItemProject>("/photos/a-2.tif"));
    strip.items.push_back(std::make_unique<CThumbItemProject>("/photos/a0.tif"));
    pDoc->m_pStrip = &strip;
    const fs::path path = m_dir / "strip.vxh";
    ASSERT_TRUE(pDoc->OnSaveDocument(path));

    auto pOpened = EmptyDoc();
    SStrip other;
    pOpened->m_pStrip = &other;
    ASSERT_TRUE(pOpened->OnOpenDocument(path));
    const std::vector<fs::path> expected = { "/photos/a+2.tif", "/photos/a-2.tif", "/photos/a0.tif" };
    // Opening hands the strip the images in the saved order.
    EXPECT_EQ(other.shown, expected);
    const auto& load = Params<CTaskParamsLoad>(pOpened->m_taskLoad);
    ASSERT_EQ(load.m_items.size(), 3u);
    EXPECT_EQ(load.m_items[0]->GetPath(), expected[0]);
}

// A file name is bytes: names with a line break and with bytes that are not
// UTF-8 come back from a saved project as the same bytes, and the picture
// is found again.
TEST_F(ProjectFiles, ImageNamesWithLineBreaksAndBytesThatAreNotUtf8ComeBackUnchanged)
{
    // Four odd names and one valid UTF-8 name, each made as a real file so that it can be found
    // after the round trip.
    const std::vector<fs::path> names = {
        m_dir / "line\nbreak.tif",
        m_dir / "caf\xe9 latin-1.tif",
        m_dir / "\xff\xfe\x80 not UTF-8.tif",
        m_dir / "\xed\xa0\x80 encoded surrogate.tif",
        m_dir / "caf\xc3\xa9 UTF-8.tif",
    };
    for (const fs::path& name : names)
        std::ofstream(name) << "x";
    auto pDoc = NewDoc();
    FillProject(*pDoc);
    SStrip strip;
    for (const fs::path& name : names)
        strip.items.push_back(std::make_unique<CThumbItemProject>(name));
    pDoc->m_pStrip = &strip;
    const fs::path path = m_dir / "odd names.vxh";
    ASSERT_TRUE(pDoc->OnSaveDocument(path));

    auto pOpened = EmptyDoc();
    SStrip other;
    pOpened->m_pStrip = &other;
    ASSERT_TRUE(pOpened->OnOpenDocument(path));
    EXPECT_TRUE(m_boxes.texts.empty());
    EXPECT_EQ(other.shown, names);
    const auto& load = Params<CTaskParamsLoad>(pOpened->m_taskLoad);
    ASSERT_EQ(load.m_items.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // Compared as byte strings.
        EXPECT_EQ(load.m_items[i]->GetPath().string(), names[i].string()) << i;
        // The restored path still finds the file made above.
        EXPECT_TRUE(fs::exists(load.m_items[i]->GetPath())) << i;
    }
    // A valid name is stored as before: its UTF-16 code units.
    const std::vector<uint8_t> saved = ReadFile(path);
    const std::u16string valid = u"caf\u00e9 UTF-8.tif";
    // The code units' bytes in memory order, searched for in the saved file.
    const std::vector<uint8_t> units(
        reinterpret_cast<const uint8_t*>(valid.data()), reinterpret_cast<const uint8_t*>(valid.data() + valid.size()));
    EXPECT_NE(std::search(saved.begin(), saved.end(), units.begin(), units.end()), saved.end());
}
