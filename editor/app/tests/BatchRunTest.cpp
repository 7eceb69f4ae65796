#include "cmake/TestHome.h"
#include "editor/app/document/CBatchDoc.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/core/AppServices.h"
#include "image/core/Strings.h"
#include "image/formats/RawDecoderProgram.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/tests/DngTestFiles.h"
#include "image/tests/OrientedTestFiles.h"
#include "platform/tests/FileSizeLimit.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a run told its form.
struct SRecord {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<int32_t> hints;

    CBatchDoc::Sink Sink()
    {
        return [this](int32_t nHint, const std::string& strText) {
            std::lock_guard<std::mutex> lock(mutex);
            if (nHint == BATCH_HINT_LOG_LINE)
                lines.push_back(strText);
            else
                hints.push_back(nHint);
        };
    }
    std::string Log()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string strLog;
        for (const std::string& strLine : lines)
            strLog += strLine + "\n";
        return strLog;
    }
};

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxbatchXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_out = m_root / "out";
        fs::create_directories(m_out);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A small bracket of three JPEG exposures in its own folder.
    std::vector<std::string> Bracket(const std::string& strFolder, uint32_t nWidth = 120, uint32_t nHeight = 80)
    {
        SBracketSpec spec;
        spec.nWidth = nWidth;
        spec.nHeight = nHeight;
        std::vector<std::string> paths;
        for (const fs::path& path : WriteBracket(spec, m_root / strFolder, EBracketFormat::Jpeg8))
            paths.push_back(path.string());
        return paths;
    }

    // A preset written by a project document with one setting changed.
    std::string Preset(const std::string& strName, int32_t nStrength)
    {
        auto pDoc = std::make_unique<CVelantrixDoc>();
        EXPECT_TRUE(pDoc->OnNewDocument());
        pDoc->EditParams<CTaskParamsContrast>(
            &pDoc->m_taskContrast, [nStrength](CTaskParamsContrast& p) { p.m_nStrength = nStrength; });
        const fs::path path = m_root / strName;
        EXPECT_TRUE(pDoc->OnSaveDocument(path));
        return path.string();
    }

    // A small camera raw file (a DNG of a 64 x 48 RGGB sensor, grey) under
    // the given name: the loader reads any extension it does not know as
    // camera raw, and the raw decoder goes by the content.
    std::string RawFile(const std::string& strName)
    {
        const fs::path path = m_root / strName;
        fs::create_directories(path.parent_path());
        return dng_test::WriteDng(path.string()) ? path.string() : std::string();
    }

    // A 3D table that makes every colour pure red.
    std::string RedLut(const std::string& strName)
    {
        const fs::path path = m_root / strName;
        std::ofstream file(path);
        file << "LUT_3D_SIZE 3\n";
        for (int i = 0; i < 27; ++i)
            file << "1 0 0\n";
        return path.string();
    }

    // Runs the job to its end (or fails the test after a minute).
    int32_t Run(CBatchJob& job, SRecord& record)
    {
        m_pDoc = std::make_unique<CBatchDoc>();
        EXPECT_TRUE(m_pDoc->OnNewDocument());
        m_pDoc->SetJob(&job);
        m_pDoc->SetSink(record.Sink());
        EXPECT_TRUE(m_pDoc->StartBatch());
        // A running batch marks the document; a quick run may already have
        // ended (and cleared the mark) by the time it is read.
        const bool bModified = m_pDoc->IsModified();
        if (m_pDoc->IsRunning()) {
            EXPECT_TRUE(bModified) << "a batch that runs marks its document";
        }
        EXPECT_TRUE(m_pDoc->WaitForEnd(120000));
        EXPECT_FALSE(m_pDoc->IsModified());
        std::lock_guard<std::mutex> lock(record.mutex);
        return record.hints.empty() ? -100 : record.hints.back();
    }

    CBatchJob Job(const std::vector<std::vector<std::string>>& sets, const std::vector<std::string>& settings)
    {
        CBatchJob job;
        for (const auto& set : sets)
            job.AddSet(set);
        job.settingsFiles = settings;
        job.strDestination = m_out.string();
        return job;
    }

    // Every file below the output folder, relative to it.
    std::vector<std::string> Outputs()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_out))
            if (entry.is_regular_file())
                names.push_back(fs::relative(entry.path(), m_out).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    CTestQtApp m_app;
    fs::path m_root;
    fs::path m_out;
    std::unique_ptr<CBatchDoc> m_pDoc;
};

TEST(BatchOutputSize, LongerSideTable)
{
    struct SCase {
        uint32_t w, h;
        bool bResize;
        int32_t nLong;
        uint32_t ew, eh;
    };
    const SCase cases[] = {
        { 6000, 4000, true, 800, 800, 533 },
        { 4000, 6000, true, 800, 533, 800 },
        { 600, 400, true, 800, 600, 400 },
        { 600, 400, false, 100, 600, 400 },
        { 800, 800, true, 800, 800, 800 },
        // The short side would fall under 17 pixels: the image stays whole.
        { 6000, 100, true, 800, 6000, 100 },
        { 6000, 4000, true, 16, 6000, 4000 },
        // No 32-bit product overflows.
        { 65000, 60000, true, 2000000000, 65000, 60000 },
        { 65000, 60000, true, 60000, 60000, 55384 },
    };
    for (const SCase& c : cases) {
        uint32_t w = 0;
        uint32_t h = 0;
        ComputeBatchOutputSize(c.w, c.h, c.bResize, c.nLong, w, h);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " " << c.nLong;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " " << c.nLong;
    }
}

TEST(BatchOutputSize, LutFilesAreKnownInAnyCase)
{
    EXPECT_TRUE(IsBatchLutFile("/a/warm.cube"));
    EXPECT_TRUE(IsBatchLutFile("/a/WARM.CUBE"));
    EXPECT_TRUE(IsBatchLutFile("/a/x.V3dl"));
    EXPECT_FALSE(IsBatchLutFile("/a/look.vxh"));
    EXPECT_FALSE(IsBatchLutFile("/a.cube/look"));
    EXPECT_TRUE(IsBatchLutFile("/a/.cube")) << "the text after the last dot, even of a name that starts with it";
    EXPECT_TRUE(IsBatchLutFile("/a/...cube"));
}

// Titles, the subfolders made of them, and whether a path stays inside the
// chosen folder.
TEST(BatchOutputPath, TitlesSubfoldersAndContainment)
{
    const struct {
        const char* pszSettings;
        const char* pszTitle;
        const char* pszFolder;
    } titles[] = {
        { "/p/vivid.vxh", "vivid", "vivid" }, { "/p/warm.look.cube", "warm.look", "warm.look" },
        { "/p/...cube", "..", "__" }, { "/p/..cube", ".", "_" }, { "/p/.cube", "", "_" }, { "/p/...", "..", "__" },
        { "/p/....cube", "...", "..." }, // an ordinary name on Linux
        { "/p/noext", "noext", "noext" },
        { "/p/a\\b.cube", "a\\b", "a\\b" }, // a backslash is a character of a Linux name
    };
    for (const auto& t : titles) {
        EXPECT_EQ(BatchSettingsTitle(t.pszSettings), t.pszTitle) << t.pszSettings;
        EXPECT_EQ(BatchSubfolderName(t.pszTitle), t.pszFolder) << t.pszSettings;
    }
    EXPECT_EQ(BatchSubfolderName("a/b"), "a_b");
    EXPECT_EQ(BatchSubfolderName("/"), "_");

    const struct {
        const char* pszPath;
        const char* pszFolder;
        bool bInside;
    } paths[] = {
        { "/out/img.jpg", "/out", true },
        { "/out/img.jpg", "/out/", true },
        { "/out/sub/img.jpg", "/out", true },
        { "/out/./img.jpg", "/out", true },
        { "/out/../img.jpg", "/out", false },
        { "/out/../out/img.jpg", "/out", true },
        { "/out/../outside/img.jpg", "/out", false },
        { "/out/..", "/out", false },
        { "/out/.", "/out", false },
        { "/out", "/out", false },
        { "/outer/img.jpg", "/out", false },
        { "/out/img_/../../x.jpg", "/out", false },
        { "out/img.jpg", "out", true },
        { "out/img.jpg", "/out", false },
    };
    for (const auto& c : paths)
        EXPECT_EQ(IsPathInsideFolder(c.pszPath, c.pszFolder), c.bInside) << c.pszPath << " in " << c.pszFolder;
}

// A set of one file is named after that file without its own extension,
// whichever it is; a set of several keeps the dots of its common name and
// loses only an image extension.
TEST(BatchOutputPath, SetNames)
{
    const std::string strLongA = std::string(40, 'A') + "_exposure.jpg";
    const std::string strLongB = std::string(40, 'B') + "_exposure.jpg";
    const struct {
        std::vector<std::string> names;
        std::string strName;
    } cases[] = {
        // Extensions of raw files the loader reads that no list names.
        { { "/shots/img.3fr" }, "img" },
        { { "/shots/img.IIQ" }, "img" },
        { { "/shots/img.cr2" }, "img" },
        { { "/shots/IMG_0001.JPEG" }, "IMG_0001" },
        { { "/shots/trip.2024.jpg" }, "trip.2024" },
        { { "/shots/trip.2024" }, "trip" },
        { { "/shots.d/img" }, "img" },
        { { "/shots/a..." }, "a.." },
        { { "/shots/A_1.jpg", "/shots/A_2.jpg", "/shots/A_3.jpg" }, "A_1_2_3" },
        { { "/shots/x.jpg", "/shots/x.tif" }, "x" },
        { { "/shots/trip.2024_1.jpg", "/shots/trip.2024_2.jpg" }, "trip.2024_1_2" },
        // A shortened name keeps its "...".
        { { strLongA, strLongB }, std::string(40, 'A') + "_exposure_" + std::string(30, 'B') + "..." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatchSetName(c.names), c.strName) << c.names.front();
}

// Where a run puts its output, and which files it never replaces: an image
// of the job or its settings file, reached by the same folder, a
// destination that is the sources' folder (by name, by a link, by "..",
// by "."), a link or a second name of the file; a settings title that
// names no folder gets a safe one; an output that would leave the chosen
// folder is refused. Each case runs a one-image set through the real run;
// the originals stay byte for byte.
TEST_F(BatchRun, OutputPathsNeverReplaceTheJobsFilesNorLeaveTheirFolder)
{
    const std::vector<std::string> set = Bracket("src");
    const std::string strImage = set[0];
    const fs::path src = m_root / "src";
    const std::string strName = fs::path(strImage).filename().string(); // bracket_01.jpg
    const std::string strLut = RedLut("look.cube");
    fs::create_directory_symlink(src, m_root / "srclink");
    auto bytesOf = [](const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string strImageBytes = bytesOf(strImage);
    const std::string strLutBytes = bytesOf(strLut);
    const std::string strExisting = std::string("-> ") + vxbatch::kFileAlreadyExists + "\n";

    struct SCase {
        const char* pszName;
        std::function<void(CBatchJob&)> setUp;
        // Files below the root that the run must have written (relative).
        std::vector<std::string> written;
        // A text the log holds.
        std::string strLog;
    };
    const std::vector<SCase> cases = {
        { "same folder, replace, no suffix",
            [](CBatchJob& job) {
                job.bSameFolder = true;
                job.strDestination.clear();
            },
            {}, strExisting },
        { "destination = the sources' folder", [&](CBatchJob& job) { job.strDestination = src.string(); }, {},
            strExisting },
        { "destination = the sources' folder with a final separator and spaces",
            [&](CBatchJob& job) { job.strDestination = src.string() + "/ "; }, {}, strExisting },
        { "destination = a link to the sources' folder",
            [&](CBatchJob& job) { job.strDestination = (m_root / "srclink").string(); }, {}, strExisting },
        { "destination through ..", [&](CBatchJob& job) { job.strDestination = (m_out / ".." / "src").string(); }, {},
            strExisting },
        { "destination through .", [&](CBatchJob& job) { job.strDestination = (src / ".").string(); }, {},
            strExisting },
        { "output name taken by a link to the image",
            [&](CBatchJob&) { fs::create_symlink(strImage, m_out / strName); }, {}, strExisting },
        { "output name taken by a second name of the settings file",
            [&](CBatchJob&) { fs::create_hard_link(strLut, m_out / strName); }, {}, strExisting },
        { "an output of another name is replaced", [&](CBatchJob&) { std::ofstream(m_out / strName) << "old"; },
            { "out/" + strName }, "-> Saving\n" },
        { "subfolder of the title ..",
            [&](CBatchJob& job) {
                job.settingsFiles = { RedLut("...cube") };
                job.bSubfolderPerSettings = true;
            },
            { "out/__/" + strName }, "Preset: '..'" },
        { "subfolder of the title .",
            [&](CBatchJob& job) {
                job.settingsFiles = { RedLut("..cube") };
                job.bSubfolderPerSettings = true;
            },
            { "out/_/" + strName }, "Preset: '.'" },
        { "subfolder of an empty title",
            [&](CBatchJob& job) {
                job.settingsFiles = { RedLut(".cube") };
                job.bSubfolderPerSettings = true;
            },
            { "out/_/" + strName }, "-> Processing Image\n" },
        { "a suffix with separators that leaves the folder",
            [&](CBatchJob& job) {
                job.bAddSuffix = true;
                job.strSuffix = "/../../escaped";
            },
            {}, std::string("-> ") + vxbatch::kSavingError + "\n" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        CBatchJob job = Job({ { strImage } }, { strLut });
        job.bReplaceExisting = true;
        job.bAbortOnError = false;
        c.setUp(job);
        std::vector<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            before.push_back(fs::relative(entry.path(), m_root).string());
        SRecord record;
        EXPECT_EQ(
            Run(job, record), c.strLog.find("Saving error") != std::string::npos ? BATCH_HINT_ABORTED : BATCH_HINT_DONE)
            << record.Log();
        EXPECT_NE(record.Log().find(c.strLog), std::string::npos) << record.Log();
        EXPECT_EQ(bytesOf(strImage), strImageBytes);
        EXPECT_EQ(bytesOf(strLut), strLutBytes);

        // Nothing new anywhere but the expected outputs, and each of them
        // a whole picture (one that replaced a file included).
        std::vector<std::string> added;
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            const std::string strRelative = fs::relative(entry.path(), m_root).string();
            if (std::find(before.begin(), before.end(), strRelative) == before.end())
                added.push_back(strRelative);
        }
        std::sort(added.begin(), added.end());
        std::vector<std::string> expectedAdded;
        for (const std::string& strWritten : c.written) {
            if (std::find(before.begin(), before.end(), strWritten) == before.end()) {
                if (const std::string strFolder = fs::path(strWritten).parent_path().string();
                    strFolder != "out" && std::find(before.begin(), before.end(), strFolder) == before.end())
                    expectedAdded.push_back(strFolder);
                expectedAdded.push_back(strWritten);
            }
            CAImageRGB8 image;
            EXPECT_EQ(image.LoadJpeg(m_root / strWritten, nullptr), 1) << strWritten;
        }
        EXPECT_EQ(added, expectedAdded);
        EXPECT_FALSE(fs::exists(m_root / strName)) << "nothing above the destination";
        EXPECT_FALSE(fs::exists(m_root / "escaped.jpg"));
    }
}

// One set, two presets: one output per preset named after the set and the
// preset, or, with a subfolder per preset, one name in two subfolders. The
// log follows the run line by line.
TEST_F(BatchRun, OneSetTwoPresetsGivesTwoOutputs)
{
    const auto set = Bracket("set");
    const std::string strVivid = Preset("vivid.vxh", 150);
    const std::string strPale = Preset("pale.vxh", 50);
    {
        CBatchJob job = Job({ set }, { strVivid, strPale });
        SRecord record;
        EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
        EXPECT_EQ(Outputs(), (std::vector<std::string> { "bracket_01_2_3_pale.jpg", "bracket_01_2_3_vivid.jpg" }));
        EXPECT_TRUE(job.setSizes.empty());
        EXPECT_TRUE(job.files.empty());
        EXPECT_EQ(m_pDoc->GetSetsLeft(), 0u);

        const std::string strSep(54, '-');
        const std::string strIndent(10, ' ');
        std::string strExpected = strSep + "\n";
        for (const auto& [strTitle, strPreset] : { std::pair { "vivid", strVivid }, std::pair { "pale", strPale } }) {
            (void)strPreset;
            strExpected += "-> Loading images (3)\n";
            for (const std::string& strPath : set)
                strExpected += strIndent + strPath + "\n";
            strExpected += std::string("-> Processing Image   Preset: '") + strTitle + "'\n";
            strExpected += "-> Saving\n";
            strExpected += strIndent + " (120x80) bracket_01_2_3_" + strTitle + ".jpg\n";
        }
        strExpected += strSep + "\n-> 1 set saved\n-> end of processing\n";
        EXPECT_EQ(record.Log(), strExpected);
    }
    fs::remove_all(m_out);
    fs::create_directories(m_out);
    {
        CBatchJob job = Job({ set }, { strVivid, strPale });
        job.bSubfolderPerSettings = true;
        SRecord record;
        EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
        EXPECT_EQ(Outputs(), (std::vector<std::string> { "pale/bracket_01_2_3.jpg", "vivid/bracket_01_2_3.jpg" }));
    }
}

// A set of long names is named by their first 80 characters and "...":
// the dots stay, and the suffix follows them.
TEST_F(BatchRun, ASetOfLongNamesKeepsItsDotsAndItsSuffix)
{
    std::vector<std::string> set;
    const std::vector<std::string> exposures = Bracket("long");
    for (size_t i = 0; i < exposures.size(); ++i) {
        const fs::path renamed
            = fs::path(exposures[i]).parent_path() / (std::string(40, static_cast<char>('A' + i)) + "_exposure.jpg");
        fs::rename(exposures[i], renamed);
        set.push_back(renamed.string());
    }
    CBatchJob job = Job({ set }, { RedLut("red.cube") });
    job.bAddSuffix = true;
    job.strSuffix = "_HDR";
    SRecord record;
    EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
    EXPECT_EQ(Outputs(),
        (std::vector<std::string> { std::string(40, 'A') + "_exposure_" + std::string(30, 'B') + "..._HDR.jpg" }));
}

// A set of one file is named after it without its extension, also one the
// name rules do not list (a raw file the loader reads as camera raw), and a
// name with dots of its own keeps them.
TEST_F(BatchRun, ASetOfOneFileLosesItsOwnExtensionWhicheverItIs)
{
    const std::string strRaw = RawFile("raw/img.3fr");
    ASSERT_FALSE(strRaw.empty());
    const fs::path dotted = m_root / "dotted" / "trip.2024.jpg";
    fs::create_directories(dotted.parent_path());
    fs::copy_file(Bracket("bracket")[1], dotted);
    CBatchJob job = Job({ { strRaw }, { dotted.string() } }, { RedLut("red.cube") });
    SRecord record;
    EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
    EXPECT_EQ(Outputs(), (std::vector<std::string> { "img.jpg", "trip.2024.jpg" })) << record.Log();
}

// A single image with both bracket options is loaded three times (itself,
// +2 EV, -2 EV) and gives one output; a .cube file in capitals is applied as
// a 3D table, and resizing brings the longer side down.
TEST_F(BatchRun, SingleImageBracketCopiesAndLutInCapitals)
{
    const auto set = Bracket("single", 300, 200);
    CBatchJob job = Job({ { set[1] } }, { RedLut("RED.CUBE") });
    job.bBracketPlus2 = true;
    job.bBracketMinus2 = true;
    job.bResize = true;
    job.nLongerSide = 100;
    job.nFormat = BATCH_FORMAT_TIFF16;
    job.bAddSuffix = true;
    SRecord record;
    EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
    const std::string strLog = record.Log();
    const std::string strIndent(10, ' ');
    EXPECT_NE(strLog.find("-> Loading images (1)\n" + strIndent + set[1] + "\n" + strIndent + "(+2EV) " + set[1] + "\n"
                  + strIndent + "(-2EV) " + set[1] + "\n"),
        std::string::npos)
        << strLog;
    ASSERT_EQ(Outputs(), (std::vector<std::string> { "bracket_02_velantrix.tif" }));

    CAImageRGB16 image;
    ASSERT_EQ(image.LoadTiff(m_out / "bracket_02_velantrix.tif", nullptr), 1);
    EXPECT_EQ(image.GetWidth(false), 100u);
    EXPECT_EQ(image.GetHeight(false), 66u);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(image.GetRow(33)) + 3 * 50;
    // Pixels are stored blue, green, red.
    EXPECT_LT(p[0], 2000);
    EXPECT_LT(p[1], 2000);
    EXPECT_GT(p[2], 60000);
}

// Shots of every orientation, as JPEG, TIFF and camera raw files, each a
// set of its own, come out upright: each output is the output of the shot
// stored upright, and its record turns it no further.
TEST_F(BatchRun, ShotsOfEveryOrientationComeOutUpright)
{
    fs::create_directories(m_root / "shots");
    std::vector<std::vector<std::string>> sets;
    for (const char* pszKind : { "j", "t", "r" }) {
        for (int32_t o = 1; o <= 8; ++o) {
            const std::string strName = std::string(pszKind) + std::to_string(o);
            const std::string strPath = (m_root / "shots"
                / (strName
                    + (pszKind[0] == 'j'        ? ".jpg"
                            : pszKind[0] == 't' ? ".tif"
                                                : ".dng")))
                                            .string();
            const bool bWritten = pszKind[0] == 'j' ? orient_test::WriteJpeg(strPath, o)
                : pszKind[0] == 't'                 ? orient_test::WriteTiff(strPath, o)
                                                    : orient_test::WriteDng(strPath, o);
            ASSERT_TRUE(bWritten);
            sets.push_back({ strPath });
        }
    }
    CBatchJob job = Job(sets, { RedLut("red.cube") });
    {
        // The identity table: the pictures keep their colours.
        std::ofstream lut(job.settingsFiles[0]);
        lut << "LUT_3D_SIZE 3\n";
        for (int b = 0; b < 3; ++b)
            for (int g = 0; g < 3; ++g)
                for (int r = 0; r < 3; ++r)
                    lut << r * 0.5 << ' ' << g * 0.5 << ' ' << b * 0.5 << '\n';
    }
    job.nFormat = BATCH_FORMAT_TIFF16;
    SRecord record;
    ASSERT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
    for (const char* pszKind : { "j", "t", "r" }) {
        CAImageRGB16 upright;
        ASSERT_EQ(upright.LoadTiff(m_out / (std::string(pszKind) + "1.tif"), nullptr), 1) << record.Log();
        for (int32_t o = 1; o <= 8; ++o) {
            const fs::path out = m_out / (std::string(pszKind) + std::to_string(o) + ".tif");
            SCOPED_TRACE(out.filename().string());
            CAImageRGB16 image;
            ASSERT_EQ(image.LoadTiff(out, nullptr), 1);
            ASSERT_EQ(image.GetWidth(true), orient_test::kWidth);
            ASSERT_EQ(image.GetHeight(true), orient_test::kHeight);
            EXPECT_LE(image.m_exif.m_pInfo->nOrientation, 1);
            // The colours of distinct cells are far apart; a few levels of
            // the JPEG's rounding are not.
            uint32_t nWrong = 0;
            for (uint32_t y = 0; y < orient_test::kHeight; ++y)
                for (uint32_t x = 0; x < orient_test::kWidth; ++x) {
                    uint8_t a[3] = {}, b[3] = {};
                    image.GetPixelRGB8(a, x, y);
                    upright.GetPixelRGB8(b, x, y);
                    nWrong += std::abs(a[0] - b[0]) > 6 || std::abs(a[1] - b[1]) > 6 || std::abs(a[2] - b[2]) > 6;
                }
            EXPECT_EQ(nWrong, 0u);
        }
        if (pszKind[0] != 'r')
            EXPECT_LT(orient_test::CountMisplaced(upright, 12), 40u) << "the identity table keeps the picture";
    }
}

// An existing output: without replace and without abort the set's other
// settings files are skipped and the next set follows; with abort the run
// ends there.
TEST_F(BatchRun, ExistingOutputSkipsOrAborts)
{
    const auto first = Bracket("a");
    SBracketSpec spec;
    spec.nWidth = 120;
    spec.nHeight = 80;
    std::vector<std::string> second;
    for (const fs::path& path : WriteBracket(spec, m_root / "b", EBracketFormat::Jpeg8)) {
        const fs::path renamed = path.parent_path() / ("dusk_" + path.filename().string());
        fs::rename(path, renamed);
        second.push_back(renamed.string());
    }
    const std::string strOne = Preset("one.vxh", 10);
    const std::string strTwo = Preset("two.vxh", 20);
    std::ofstream(m_out / "bracket_01_2_3_one.jpg") << "kept";

    {
        CBatchJob job = Job({ first, second }, { strOne, strTwo });
        job.bAbortOnError = false;
        SRecord record;
        EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
        EXPECT_EQ(Outputs(),
            (std::vector<std::string> {
                "bracket_01_2_3_one.jpg", "dusk_bracket_01_2_3_one.jpg", "dusk_bracket_01_2_3_two.jpg" }));
        EXPECT_NE(record.Log().find("-> File already exist\n" + std::string(10, ' ')
                      + (m_out / "bracket_01_2_3_one.jpg").string() + "\n" + std::string(54, '-')),
            std::string::npos)
            << record.Log();
    }
    std::ifstream kept(m_out / "bracket_01_2_3_one.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    fs::remove(m_out / "dusk_bracket_01_2_3_one.jpg");
    fs::remove(m_out / "dusk_bracket_01_2_3_two.jpg");
    {
        CBatchJob job = Job({ first, second }, { strOne, strTwo });
        SRecord record;
        EXPECT_EQ(Run(job, record), BATCH_HINT_ABORTED) << record.Log();
        EXPECT_EQ(Outputs(), (std::vector<std::string> { "bracket_01_2_3_one.jpg" }));
        const std::string strLog = record.Log();
        EXPECT_EQ(strLog.substr(strLog.size() - 77), std::string(54, '-') + "\n-> Processing aborted\n") << strLog;
        EXPECT_EQ(job.setSizes.size(), 2u);
    }
}

// Sets whose outputs the disk refuses (here larger than the file size
// limit; a full disk is refused the same way), with "abort on error" off:
// the run goes on with the other sets, each failed save names its file and
// the reason, and the end says how many sets were saved and how many
// failed, and why, instead of ending as a run that saved them all.
TEST_F(BatchRun, FailedSetsAreCountedAndExplainedAtTheEnd)
{
    const std::string strLook = Preset("look.vxh", 120);
    std::vector<std::vector<std::string>> sets;
    for (const char* pszFolder : { "s1", "b1", "s2", "b2", "s3" }) {
        const bool bBig = pszFolder[0] == 'b';
        sets.push_back(Bracket(pszFolder, bBig ? 600 : 40, bBig ? 400 : 30));
    }
    CBatchJob job = Job(sets, { strLook });
    job.bSameFolder = true;
    job.bAbortOnError = false;
    SRecord record;
    {
        CScopedFileSizeLimit limit(16384);
        EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
    }
    EXPECT_EQ(m_pDoc->GetSetsSaved(), 3u);
    EXPECT_EQ(m_pDoc->GetSetsFailed(), 2u);
    const std::string strReason = FormatSystemError(EFBIG);
    const std::string strIndent(10, ' ');
    const std::string strLog = record.Log();
    for (const char* pszFolder : { "s1", "b1", "s2", "b2", "s3" }) {
        SCOPED_TRACE(pszFolder);
        const fs::path output = m_root / pszFolder / "bracket_01_2_3.jpg";
        const bool bBig = pszFolder[0] == 'b';
        EXPECT_EQ(fs::exists(output), !bBig);
        EXPECT_EQ(strLog.find("-> Saving error\n" + strIndent + output.string() + "\n" + strIndent + strReason + "\n")
                != std::string::npos,
            bBig);
    }
    const std::string strEnd = std::string(54, '-') + "\n-> 3 sets saved, 2 failed\n" + strIndent
        + "bracket_01_2_3.jpg: " + strReason + "\n" + strIndent + "bracket_01_2_3.jpg: " + strReason
        + "\n-> end of processing: 2 of 5 sets failed\n";
    ASSERT_GE(strLog.size(), strEnd.size());
    EXPECT_EQ(strLog.substr(strLog.size() - strEnd.size()), strEnd) << strLog;
    EXPECT_TRUE(job.setSizes.empty()) << "every set was gone through";
}

// A set of one good picture and a camera raw file on which the decoder
// library aborts, between two good sets, with "abort on error" off: that set
// fails with the reason and the raw file's path, and the run and the other
// sets go on.
TEST_F(BatchRun, ARawFileTheDecoderAbortsOnFailsItsSetAndTheRunGoesOn)
{
    const std::string strLook = Preset("look.vxh", 120);
    const fs::path aborting = m_root / "s2" / "shot.nef";
    const auto middle = Bracket("s2", 40, 30);
    fs::copy_file(fs::path(TestSourceFolder()) / "image/tests/data/raw-decoder-abort.3fr", aborting);
    CBatchJob job
        = Job({ Bracket("s1", 40, 30), { middle.front(), aborting.string() }, Bracket("s3", 40, 30) }, { strLook });
    job.bSameFolder = true;
    job.bAbortOnError = false;
    SRecord record;
    EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
    EXPECT_EQ(m_pDoc->GetSetsSaved(), 2u);
    EXPECT_EQ(m_pDoc->GetSetsFailed(), 1u);
    const std::string strLog = record.Log();
    const std::string strReason = vxstr::kRawDecoderFailed;
    EXPECT_NE(strLog.find(strReason + "\n" + aborting.string() + "\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("bracket_01_shot.jpg: " + strReason + "\n"), std::string::npos) << strLog;
    for (const char* pszFolder : { "s1", "s3" }) {
        EXPECT_TRUE(fs::exists(m_root / pszFolder / "bracket_01_2_3.jpg")) << pszFolder;
    }
}

// Without a raw decoder program that can be started, a set with a camera
// raw file fails with the reason naming the program's path (no file is
// blamed), and the set without one is saved.
TEST_F(BatchRun, AMissingRawDecoderIsNamedByItsPathInTheLog)
{
    const fs::path program = RawDecoderProgram();
    const fs::path missing = m_root / "no-such-decoder";
    SetRawDecoderProgram(missing);
    const std::string strRaw = RawFile("s1/shot.dng");
    CBatchJob job = Job({ { strRaw }, Bracket("s2", 40, 30) }, { Preset("look.vxh", 120) });
    job.bSameFolder = true;
    job.bAbortOnError = false;
    SRecord record;
    const int32_t nHint = Run(job, record);
    SetRawDecoderProgram(program);
    EXPECT_EQ(nHint, BATCH_HINT_DONE) << record.Log();
    EXPECT_EQ(m_pDoc->GetSetsSaved(), 1u);
    EXPECT_EQ(m_pDoc->GetSetsFailed(), 1u);
    const std::string strLog = record.Log();
    const std::string strReason = std::string(vxstr::kRawDecoderNotStarted) + ": " + missing.string();
    EXPECT_NE(strLog.find(strReason), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find(vxstr::kRawDecoderFailed), std::string::npos) << strLog;
    EXPECT_TRUE(fs::exists(m_root / "s2" / "bracket_01_2_3.jpg"));
}

// Sets with pictures the load cannot read, wherever they stand and however
// many: no result is written for them (their folders hold their pictures
// alone), the log names every refused file beside its reason, and the sets
// around them are saved.
TEST_F(BatchRun, ASetWithPicturesTheLoadRefusesWritesNothingAndNamesEachOne)
{
    const std::string strLook = Preset("look.vxh", 120);
    const fs::path rawSource = fs::path(TestSourceFolder()) / "image/tests/data/raw-decoder-abort.3fr";
    struct SCase {
        const char* pszFolder;
        // The bracket's pictures by index; -1 the raw file, -2 a JPEG cut
        // short, -3 an empty file.
        std::vector<int> pictures;
    };
    const SCase cases[] = {
        { "raw-first", { -1, 1, 2 } },
        { "raw-middle", { 0, -1, 2 } },
        { "raw-last", { 0, 1, -1 } },
        { "cut", { 0, -2, 2 } },
        { "empty", { -3, 1, 2 } },
        { "two", { -2, 1, -3 } },
    };
    std::vector<std::vector<std::string>> sets = { Bracket("good1", 40, 30) };
    std::vector<std::vector<std::string>> refused;
    for (const SCase& c : cases) {
        const auto bracket = Bracket(c.pszFolder, 40, 30);
        const fs::path folder = m_root / c.pszFolder;
        std::vector<std::string> set;
        refused.emplace_back();
        for (int n : c.pictures) {
            if (n >= 0) {
                set.push_back(bracket[static_cast<size_t>(n)]);
                continue;
            }
            const fs::path bad = folder / (n == -1 ? "shot.3fr" : n == -2 ? "cut.jpg" : "empty.jpg");
            if (n == -1) {
                fs::copy_file(rawSource, bad);
            } else {
                std::ifstream in(bracket[0], std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                std::ofstream(bad, std::ios::binary) << (n == -2 ? bytes.substr(0, bytes.size() / 2) : std::string());
            }
            set.push_back(bad.string());
            refused.back().push_back(bad.string());
        }
        // Only the set's pictures stay in its folder.
        for (const std::string& strPath : bracket)
            if (std::find(set.begin(), set.end(), strPath) == set.end())
                fs::remove(strPath);
        sets.push_back(set);
    }
    sets.push_back(Bracket("good2", 40, 30));
    CBatchJob job = Job(sets, { strLook });
    job.bSameFolder = true;
    job.bAbortOnError = false;
    SRecord record;
    EXPECT_EQ(Run(job, record), BATCH_HINT_DONE) << record.Log();
    EXPECT_EQ(m_pDoc->GetSetsSaved(), 2u);
    EXPECT_EQ(m_pDoc->GetSetsFailed(), std::size(cases));
    const std::string strLog = record.Log();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].pszFolder);
        std::vector<std::string> inFolder;
        for (const auto& entry : fs::directory_iterator(m_root / cases[i].pszFolder))
            inFolder.push_back(entry.path().string());
        std::vector<std::string> pictures = sets[i + 1];
        std::sort(inFolder.begin(), inFolder.end());
        std::sort(pictures.begin(), pictures.end());
        EXPECT_EQ(inFolder, pictures) << "a result was written for a set that failed";
        // Listed once as loaded, and once more where the failure is said.
        for (const std::string& strPath : refused[i]) {
            const size_t nFirst = strLog.find(strPath + "\n");
            ASSERT_NE(nFirst, std::string::npos) << strLog;
            EXPECT_NE(strLog.find(strPath + "\n", nFirst + 1), std::string::npos) << strPath << " not named\n"
                                                                                  << strLog;
        }
    }
    for (const char* pszFolder : { "good1", "good2" })
        EXPECT_TRUE(fs::exists(m_root / pszFolder / "bracket_01_2_3.jpg")) << pszFolder;
}

// A settings file that cannot be read ends the run whatever "abort on
// error" says; its report goes to the log, not to a box.
TEST_F(BatchRun, AnUnreadableSettingsFileEndsTheRun)
{
    const auto set = Bracket("set");
    const fs::path broken = m_root / "broken.vxh";
    std::ofstream(broken) << "not a preset";
    CBatchJob job = Job({ set }, { broken.string() });
    job.bAbortOnError = false;
    SRecord record;
    EXPECT_EQ(Run(job, record), BATCH_HINT_ABORTED) << record.Log();
    EXPECT_TRUE(Outputs().empty());
    EXPECT_NE(record.Log().find(std::string(10, ' ') + "Failed to open"), std::string::npos) << record.Log();
}

// Stop returns at once; the run winds down by itself, logs the abort and
// leaves no file, finished or partial, in the output folder.
TEST_F(BatchRun, StopReturnsAtOnceAndLeavesNoFile)
{
    const auto set = Bracket("big", 1600, 1000);
    CBatchJob job = Job({ set, set, set }, { Preset("p.vxh", 10) });
    job.nFormat = BATCH_FORMAT_TIFF16;
    SRecord record;
    // The run is held in its abort line until the test lets it go: a stop
    // that waited for the run would never return meanwhile.
    std::mutex gateMutex;
    std::condition_variable gate;
    bool bHeld = false;
    bool bOpen = false;
    auto pDoc = std::make_unique<CBatchDoc>();
    ASSERT_TRUE(pDoc->OnNewDocument());
    pDoc->SetJob(&job);
    pDoc->SetSink([&, sink = record.Sink()](int32_t nHint, const std::string& strText) {
        sink(nHint, strText);
        if (strText.find("Processing aborted") == std::string::npos)
            return;
        std::unique_lock<std::mutex> lock(gateMutex);
        bHeld = true;
        gate.notify_all();
        gate.wait(lock, [&] { return bOpen; });
    });
    auto openGate = [&] {
        std::lock_guard<std::mutex> lock(gateMutex);
        bOpen = true;
        gate.notify_all();
    };
    ASSERT_TRUE(pDoc->StartBatch());
    // Wait until the first pass is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (record.Log().find("Processing Image") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(record.Log().find("Processing Image"), std::string::npos) << record.Log();
    std::atomic<bool> bReturned { false };
    std::thread stopper([&] {
        pDoc->StopBatch();
        bReturned = true;
    });
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        EXPECT_TRUE(gate.wait_for(lock, std::chrono::seconds(60), [&] { return bHeld; })) << record.Log();
    }
    for (int i = 0; i < 3000 && !bReturned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(bReturned) << "the stop waited for the run";
    EXPECT_TRUE(pDoc->IsRunning()) << "the run is held in its abort line";
    openGate();
    stopper.join();
    EXPECT_FALSE(pDoc->IsModified());
    ASSERT_TRUE(pDoc->WaitForEnd(60000));
    const std::string strLog = record.Log();
    EXPECT_EQ(strLog.substr(strLog.size() - 77), std::string(54, '-') + "\n-> Processing aborted\n") << strLog;
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        EXPECT_EQ(record.hints, std::vector<int32_t> { BATCH_HINT_STOPPED });
    }
    EXPECT_LE(Outputs().size(), 1u);
    for (const std::string& strName : Outputs())
        EXPECT_EQ(strName, "bracket_01_2_3.tif");
}

} // namespace
