#include "cmake/TestHome.h"
#include "image/colour/CColorProfile.h"
#include "image/core/AppServices.h"
#include "image/core/ImageKind.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/CExifData.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/OrientedTestFiles.h"
#include "image/tests/PictureKindFiles.h"
#include "samples/BracketGenerator.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/ResultSave.h"
#include "tasks/load/CTaskLoadImages.h"
#include "tasks/tests/FakeTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Decodes counted by every test image; the next nFailNoMemory decodes end
// with "Not enough memory"; with bCameraWb a decode asked for the camera's
// multipliers reports kCameraWb.
struct SDecodeLog {
    int nDecodes = 0;
    int nFailNoMemory = 0;
    bool bCameraWb = false;
};
SDecodeLog g_log;
constexpr float kCameraWb[4] = { 2.0f, 1.0f, 1.5f, 0.0f };

class CCountingImage : public CAImageRGB16 {
public:
    int32_t LoadFile(const fs::path& strPath, CTaskProgress* pTask, bool bPreview, int32_t nExposure,
        int32_t nRawColorSpace, bool bRawNoiseReduction, int32_t nRawDemosaic, bool bLightRecovery, float* pWb) override
    {
        ++g_log.nDecodes;
        if (g_log.nFailNoMemory > 0) {
            --g_log.nFailNoMemory;
            FreeData();
            pTask->SetErrorText(vxstr::kNotEnoughMemory);
            return LOAD_NO_MEMORY;
        }
        if (g_log.bCameraWb && pWb[0] == 0 && pWb[1] == 0 && pWb[2] == 0 && pWb[3] == 0)
            std::memcpy(pWb, kCameraWb, sizeof kCameraWb);
        return CAImageRGB16::LoadFile(
            strPath, pTask, bPreview, nExposure, nRawColorSpace, bRawNoiseReduction, nRawDemosaic, bLightRecovery, pWb);
    }
};

class CTestLoadTask : public CTaskLoadImages {
public:
    std::unique_ptr<CAImageRGB16> NewImage() override { return std::make_unique<CCountingImage>(); }
    int32_t InstallDisplayTransform(HTRANSFORM hTransform, bool bBuildLut) override
    {
        const int32_t r = CTaskLoadImages::InstallDisplayTransform(hTransform, bBuildLut);
        return m_bFailTransform ? -1 : r;
    }
    bool m_bFailTransform = false;
};

class LoadImagesTask : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log = {};
        m_folder = fs::temp_directory_path() / ("vx_load_" + std::to_string(::getpid()) + "_" + Name());
        m_task.Init();
        m_task.CreateOutput();
        m_cache.Init();
        m_cache.CreateOutput();
        m_list.AddTask(&m_task);
        m_list.AddTask(&m_cache);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // A bracket of 64 x 48 16-bit TIFF files.
    std::vector<fs::path> Bracket(int32_t nExposures = 3, uint32_t nWidth = 64, const char* pszSub = "a")
    {
        SBracketSpec spec;
        spec.nWidth = nWidth;
        spec.nHeight = 48;
        spec.nExposures = nExposures;
        return WriteBracket(spec, m_folder / pszSub, EBracketFormat::Tiff16);
    }
    static std::unique_ptr<CTaskParamsLoad> Record(const std::vector<fs::path>& paths)
    {
        auto pRec = std::make_unique<CTaskParamsLoad>();
        for (const auto& path : paths)
            pRec->m_items.push_back(std::make_unique<CThumbItemProject>(path));
        return pRec;
    }
    // A pass of the load task alone: a snapshot, then Run.
    int32_t RunLoad(const std::unique_ptr<CTaskParamsLoad>& pRec) { return RunLoad(*pRec); }
    int32_t RunLoad(const CTaskParamsLoad& rec)
    {
        m_task.SetParams(rec);
        m_task.SnapshotParams(nullptr);
        return m_task.Run(0);
    }
    CTaskParamsLoad& Current() { return static_cast<CTaskParamsLoad&>(*m_task.m_pParams); }

    fs::path m_folder;
    CTasks m_list;
    CTestLoadTask m_task;
    CFakeTask m_cache { false };
};

uint64_t Hash(const CAImage* pImage)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t y = 0; y < pImage->GetHeight(true); ++y) {
        const uint8_t* p = pImage->GetRow(y);
        for (size_t i = 0; i < static_cast<size_t>(pImage->GetWidth(true)) * pImage->GetBytesPerPixel(); ++i)
            h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

const uint16_t* Px(const CAImage* pImage, uint32_t x, uint32_t y)
{
    return reinterpret_cast<const uint16_t*>(pImage->GetPixelPtr(y, x));
}

} // namespace

TEST_F(LoadImagesTask, ReusesUnchangedImagesAndDecodesOnlyWhatChanged)
{
    const auto paths = Bracket();
    ASSERT_EQ(paths.size(), 3u);
    auto pRec = Record(paths);
    CTaskParamsLoad& rec = *pRec;
    ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
    EXPECT_EQ(g_log.nDecodes, 3);
    ASSERT_EQ(m_task.GetLoaded().size(), 3u);
    EXPECT_EQ(m_task.GetOutputImage(), m_task.GetLoaded()[0]->m_pImage.get());
    EXPECT_EQ(m_task.GetOutputImage()->GetWidth(true), 64u);
    EXPECT_EQ(m_task.GetOutputImage()->m_pTask, &m_task);
    const uint64_t nFirstHash = image_test::HashNominalRows(*m_task.GetOutputImage());

    // Records that list images never compare equal, so the change always
    // reaches the task; nothing is decoded again.
    EXPECT_FALSE(Current().IsEqual(rec));
    ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
    EXPECT_EQ(g_log.nDecodes, 3);

    // Another exposure correction for the first image: only it is decoded,
    // and it stays first (the task's output).
    rec.m_items[0]->m_nExposure = 1;
    ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
    EXPECT_EQ(g_log.nDecodes, 4);
    ASSERT_EQ(m_task.GetLoaded().size(), 3u);
    EXPECT_EQ(m_task.GetLoaded()[0]->m_nExposure, 1);
    EXPECT_EQ(m_task.GetLoaded()[0]->GetPath(), paths[0]);
    EXPECT_NE(image_test::HashNominalRows(*m_task.GetOutputImage()), nFirstHash);

    // A removed image is dropped without decoding anything.
    rec.m_items.pop_back();
    ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
    EXPECT_EQ(g_log.nDecodes, 4);
    EXPECT_EQ(m_task.GetLoaded().size(), 2u);

    // No images: no input, no error.
    ASSERT_EQ(RunLoad(CTaskParamsLoad {}), TASK_RESULT_NO_INPUT);
    EXPECT_TRUE(m_task.GetErrorText().empty());
    EXPECT_TRUE(m_task.GetLoaded().empty());
}

// Toggling a switch marks every item for reloading through the snapshot
// copy; the reduction changes the pixels. In a preset preview neither runs
// and the images are scaled to the largest side.
TEST_F(LoadImagesTask, ReloadsWhenNoiseOrAberrationSwitchChanges)
{
    const auto paths = Bracket(2, 64);
    auto pRec = Record(paths);
    CTaskParamsLoad& rec = *pRec;
    ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
    const uint64_t nPlain = Hash(m_task.GetOutputImage());

    struct SCase {
        bool bNoise, bAberration;
    };
    for (const SCase& tc : { SCase { true, false }, SCase { false, true }, SCase { true, true } }) {
        SCOPED_TRACE(std::to_string(tc.bNoise) + std::to_string(tc.bAberration));
        g_log.nDecodes = 0;
        rec.m_bNoiseReduction = tc.bNoise;
        rec.m_bCaReduction = tc.bAberration;
        ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE) << m_task.GetErrorText();
        EXPECT_EQ(g_log.nDecodes, 2);
        EXPECT_NE(Hash(m_task.GetOutputImage()), nPlain);
        // Unchanged switches: nothing is decoded again.
        ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
        EXPECT_EQ(g_log.nDecodes, 2);
    }

    // Preset preview with both switches on: scaled, not reduced.
    CTaskLoadImages plain;
    plain.Init();
    plain.m_nRunMode = RUN_MODE_PRESET_PREVIEW;
    plain.m_nMaxSize = 32;
    auto pOff = Record(paths);
    CTaskParamsLoad& off = *pOff;
    off.m_bNoiseReduction = off.m_bCaReduction = false;
    plain.SetParams(off);
    plain.SnapshotParams(nullptr);
    ASSERT_EQ(plain.Run(0), TASK_RESULT_DONE);

    m_task.m_nRunMode = RUN_MODE_PRESET_PREVIEW;
    m_task.m_nMaxSize = 32;
    m_task.ClearImages();
    ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
    ASSERT_EQ(m_task.GetOutputImage()->GetWidth(true), 32u);
    EXPECT_EQ(m_task.GetOutputImage()->GetHeight(true), 24u);
    EXPECT_EQ(Hash(m_task.GetOutputImage()), Hash(plain.GetOutputImage()));

    // Batch runs scale only with a largest side; interactive runs never.
    for (int32_t nMode : { RUN_MODE_BATCH, RUN_MODE_INTERACTIVE }) {
        m_task.ClearImages();
        m_task.m_nRunMode = nMode;
        m_task.m_nMaxSize = -1;
        ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
        EXPECT_EQ(m_task.GetOutputImage()->GetWidth(true), 64u);
    }
    m_task.ClearImages();
    m_task.m_nRunMode = RUN_MODE_BATCH;
    m_task.m_nMaxSize = 16;
    ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
    EXPECT_EQ(m_task.GetOutputImage()->GetWidth(true), 16u);
    EXPECT_EQ(m_task.GetOutputImage()->GetHeight(true), 12u);
}

// With work after each decode (here noise reduction) the next image is
// decoded meanwhile: the images equal those loaded one by one, cached images
// are skipped, and a file that cannot be decoded still fails the pass with
// its path, the images on both sides of it read as one by one.
TEST_F(LoadImagesTask, DecodesAheadWithTheResultsOfOneByOne)
{
    const auto paths = Bracket(3);
    std::vector<uint64_t> alone;
    for (const auto& path : paths) {
        auto pOne = Record({ path });
        pOne->m_bNoiseReduction = true;
        ASSERT_EQ(RunLoad(pOne), TASK_RESULT_DONE) << m_task.GetErrorText();
        alone.push_back(Hash(m_task.GetOutputImage()));
        m_task.ClearImages();
    }
    g_log = {};
    auto pRec = Record(paths);
    pRec->m_bNoiseReduction = true;
    auto loadedHashes = [&] {
        std::vector<uint64_t> v;
        for (const auto& pItem : m_task.GetLoaded())
            v.push_back(Hash(pItem->m_pImage.get()));
        return v;
    };
    ASSERT_EQ(RunLoad(pRec), TASK_RESULT_DONE) << m_task.GetErrorText();
    EXPECT_EQ(g_log.nDecodes, 3);
    EXPECT_EQ(loadedHashes(), alone);

    // The first and the last reloaded, the middle one cached.
    pRec->m_items[0]->m_bReload = true;
    pRec->m_items[2]->m_bReload = true;
    ASSERT_EQ(RunLoad(pRec), TASK_RESULT_DONE) << m_task.GetErrorText();
    EXPECT_EQ(g_log.nDecodes, 5);
    EXPECT_EQ(loadedHashes(), alone);

    const fs::path bogus = m_folder / "bogus.tif";
    {
        std::FILE* f = std::fopen(bogus.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("not a tiff", f);
        std::fclose(f);
    }
    m_task.ClearImages();
    auto pBad = Record({ paths[0], bogus, paths[2] });
    pBad->m_bNoiseReduction = true;
    EXPECT_EQ(RunLoad(pBad), TASK_RESULT_FAILED);
    EXPECT_NE(m_task.GetErrorText().find("\n" + bogus.string()), std::string::npos) << m_task.GetErrorText();
    EXPECT_EQ(loadedHashes(), (std::vector<uint64_t> { alone[0], alone[2] }));
    EXPECT_EQ(m_task.GetOutputImage(), nullptr);
}

// Shots of every orientation, as JPEG and as TIFF, come out of the task
// upright, pixel for pixel, and beside one another: a bracket of all of them
// loads as one set of equal sizes. Each image's record says 1.
TEST_F(LoadImagesTask, TurnsImagesUprightByTheirOrientation)
{
    fs::create_directories(m_folder);
    std::vector<fs::path> paths;
    for (int32_t o = 1; o <= 8; ++o) {
        paths.push_back(m_folder / ("o" + std::to_string(o) + ".jpg"));
        ASSERT_TRUE(orient_test::WriteJpeg(paths.back().string(), o));
        paths.push_back(m_folder / ("o" + std::to_string(o) + ".tif"));
        ASSERT_TRUE(orient_test::WriteTiff(paths.back().string(), o));
    }
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.filename().string());
        m_task.ClearImages();
        ASSERT_EQ(RunLoad(Record({ path })), TASK_RESULT_DONE) << m_task.GetErrorText();
        const CAImage* pOut = m_task.GetOutputImage();
        ASSERT_EQ(pOut->GetWidth(true), orient_test::kWidth);
        ASSERT_EQ(pOut->GetHeight(true), orient_test::kHeight);
        EXPECT_EQ(orient_test::CountMisplaced(*pOut, path.extension() == ".jpg" ? 3 : 0), 0u);
        EXPECT_EQ(pOut->m_exif.m_pInfo->nOrientation, 1);
    }

    m_task.ClearImages();
    ASSERT_EQ(RunLoad(Record(paths)), TASK_RESULT_DONE) << m_task.GetErrorText();
    ASSERT_EQ(m_task.GetLoaded().size(), paths.size());
    for (const auto& pItem : m_task.GetLoaded())
        EXPECT_EQ(orient_test::CountMisplaced(*pItem->m_pImage, 3), 0u) << pItem->GetPath();
}

// A second image of another size fails the pass with the text and its path.
TEST_F(LoadImagesTask, RefusesImagesOfDifferentSizes)
{
    const auto wide = Bracket(3, 64, "wide");
    const auto narrow = Bracket(3, 60, "narrow");
    auto pRec = Record({ wide[0], narrow[1], wide[2] });
    CTaskParamsLoad& rec = *pRec;
    m_task.SetParams(rec);
    m_list.m_bColorManaged = false;
    if (CWorkerThread* pThread = m_list.StartProcessing(&m_task, 0, ThreadPriority::Normal))
        pThread->Join();
    EXPECT_EQ(m_list.GetError(), std::string(kStrImagesSameSize) + "\n" + narrow[1].string());
    EXPECT_NE(m_task.m_nState.load(), TASK_STATE_DONE);
    // The images of the first one's size stay decoded; the refused one is
    // not kept.
    ASSERT_EQ(m_task.GetLoaded().size(), 2u);
    EXPECT_EQ(m_task.GetLoaded()[1]->GetPath(), wide[2]);
}

// Files the load cannot read, wherever they stand and however many: the
// pass fails naming each one (its reason and its path, one apart from the
// next by an empty line), the files around them are read and kept, and
// nothing after the load hands one of them on as its picture until a load
// reads every file. With the bad files taken out, the next pass decodes
// nothing again and the chain has its picture.
TEST_F(LoadImagesTask, NamesEveryFileItCannotReadAndHandsOnNoPictureUntilAllAreRead)
{
    const auto good = Bracket(3);
    const fs::path raw = m_folder / "abort.3fr";
    fs::copy_file(fs::path(TestSourceFolder()) / "image/tests/data/raw-decoder-abort.3fr", raw);
    const fs::path empty = m_folder / "empty.jpg";
    std::ofstream(empty).close();
    const fs::path cut = m_folder / "cut.jpg";
    {
        SBracketSpec spec;
        spec.nWidth = 64;
        spec.nHeight = 48;
        spec.nExposures = 1;
        const auto jpeg = WriteBracket(spec, m_folder / "jpeg", EBracketFormat::Jpeg8);
        ASSERT_EQ(jpeg.size(), 1u);
        std::ifstream in(jpeg[0], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct SCase {
        const char* pszName;
        std::vector<fs::path> list;
        std::vector<fs::path> bad;
    };
    const SCase cases[] = {
        { "raw first", { raw, good[1], good[2] }, { raw } },
        { "raw in the middle", { good[0], raw, good[2] }, { raw } },
        { "raw last", { good[0], good[1], raw }, { raw } },
        { "cut JPEG", { good[0], cut, good[2] }, { cut } },
        { "empty file", { good[0], good[1], empty }, { empty } },
        { "two at once", { cut, good[1], empty }, { cut, empty } },
    };
    m_list.m_bColorManaged = false;
    auto pass = [&](const std::vector<fs::path>& paths) -> int32_t {
        m_task.SetParams(*Record(paths));
        CWorkerThread* pThread = m_list.StartProcessing(&m_task, 0, ThreadPriority::Normal);
        if (pThread == nullptr)
            return TASK_RESULT_NO_INPUT;
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_task.ClearImages();
        g_log = {};
        ASSERT_EQ(pass(c.list), TASK_RESULT_FAILED);
        EXPECT_EQ(g_log.nDecodes, 3) << "every file is tried";
        const std::string strError = m_list.GetError();
        std::vector<std::string> blocks;
        for (size_t nStart = 0;;) {
            const size_t nEnd = strError.find("\n\n", nStart);
            blocks.push_back(strError.substr(nStart, nEnd - nStart));
            if (nEnd == std::string::npos)
                break;
            nStart = nEnd + 2;
        }
        ASSERT_EQ(blocks.size(), c.bad.size()) << strError;
        for (size_t i = 0; i < c.bad.size(); ++i) {
            const std::string strPath = "\n" + c.bad[i].string();
            ASSERT_GT(blocks[i].size(), strPath.size()) << "a reason before the path: " << strError;
            EXPECT_EQ(blocks[i].substr(blocks[i].size() - strPath.size()), strPath) << strError;
            if (c.bad[i] == raw)
                EXPECT_EQ(blocks[i], vxstr::kRawDecoderFailed + strPath);
        }
        EXPECT_EQ(m_task.GetLoaded().size(), c.list.size() - c.bad.size()) << "the readable files are kept";
        EXPECT_EQ(m_task.GetOutputImage(), nullptr);
        EXPECT_EQ(m_task.GetSingleImage(), nullptr);
        EXPECT_EQ(m_cache.GetOutputImage(), nullptr) << "the task after the load shows a source";
        EXPECT_EQ(CopyChainResult(m_list), nullptr) << "a source would be saved as the result";

        std::vector<fs::path> rest;
        for (const fs::path& path : c.list)
            if (std::find(c.bad.begin(), c.bad.end(), path) == c.bad.end())
                rest.push_back(path);
        ASSERT_EQ(pass(rest), TASK_RESULT_DONE) << m_list.GetError();
        EXPECT_EQ(g_log.nDecodes, 3) << "what was read is not decoded again";
        ASSERT_NE(m_task.GetOutputImage(), nullptr);
        EXPECT_EQ(m_task.GetLoaded()[0]->GetPath(), rest[0]);
        EXPECT_NE(CopyChainResult(m_list), nullptr);
    }
}

// Out of memory while decoding: other tasks' caches are freed between
// attempts; when nothing more can be freed the load fails with the reader's
// text and the path.
TEST_F(LoadImagesTask, RecoversMemoryAndRetriesDecoding)
{
    const auto paths = Bracket(3);
    m_cache.m_nCacheItems = 2;
    g_log.nFailNoMemory = 2;
    ASSERT_EQ(RunLoad(Record(paths)), TASK_RESULT_DONE);
    EXPECT_EQ(g_log.nDecodes, 5);
    EXPECT_EQ(m_cache.m_nCachesReleased, 2);
    EXPECT_EQ(m_task.GetLoaded().size(), 3u);

    m_task.ClearImages();
    g_log = {};
    g_log.nFailNoMemory = 1;
    EXPECT_EQ(RunLoad(Record(paths)), TASK_RESULT_FAILED);
    EXPECT_EQ(g_log.nDecodes, 3);
    EXPECT_EQ(m_task.GetErrorText(), std::string(vxstr::kNotEnoughMemory) + "\n" + paths[0].string());
    EXPECT_EQ(m_task.GetLoaded().size(), 2u);

    // A file that cannot be decoded keeps the reader's text.
    const fs::path bogus = m_folder / "bogus.jpg";
    {
        std::FILE* f = std::fopen(bogus.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("not a jpeg", f);
        std::fclose(f);
    }
    EXPECT_EQ(RunLoad(Record({ bogus })), TASK_RESULT_FAILED);
    EXPECT_NE(m_task.GetErrorText().find("\n" + bogus.string()), std::string::npos);
}

// Memory recovery takes decoded images other than the output: none while
// the pass is at the merge task, only those a work image replaces while it
// is at the fusion task.
TEST_F(LoadImagesTask, ReleaseCacheFreesImagesOtherThanTheOutput)
{
    ASSERT_EQ(RunLoad(Record(Bracket(3))), TASK_RESULT_DONE);
    CFakeTask merge(false), fusion(false);
    merge.m_nKind = TASK_KIND_MERGE_HDR;
    fusion.m_nKind = TASK_KIND_FUSION;
    EXPECT_FALSE(m_task.ReleaseCache(&merge));
    EXPECT_FALSE(m_task.ReleaseCache(&fusion));
    const_cast<CThumbItemProject&>(*m_task.GetLoaded()[2]).m_pWorkImage = std::make_unique<CAImageRGB16>();
    EXPECT_FALSE(m_task.ReleaseCache(&merge));
    EXPECT_FALSE(m_task.m_bDirty);
    EXPECT_TRUE(m_task.ReleaseCache(&fusion));
    EXPECT_EQ(m_task.GetLoaded()[2]->m_pImage, nullptr);
    EXPECT_TRUE(m_task.ReleaseCache(nullptr));
    EXPECT_EQ(m_task.GetLoaded()[1]->m_pImage, nullptr);
    EXPECT_FALSE(m_task.ReleaseCache(nullptr));
    EXPECT_NE(m_task.GetOutputImage(), nullptr);
    EXPECT_TRUE(m_task.m_bDirty);
    // The next pass decodes the two freed images again.
    g_log.nDecodes = 0;
    m_task.SnapshotParams(nullptr);
    ASSERT_EQ(m_task.Run(0), TASK_RESULT_DONE);
    EXPECT_EQ(g_log.nDecodes, 2);
}

// The display transform: installed from the first image's profile (with the
// lookup table only in interactive runs); a transform that cannot be
// installed leaves the images without colour management and says so.
TEST_F(LoadImagesTask, InstallsTheDisplayTransformOrGoesOnWithout)
{
    const auto paths = Bracket(1);
    m_list.m_bColorManaged = true;
    m_task.m_nRunMode = RUN_MODE_BATCH;
    ASSERT_EQ(RunLoad(Record(paths)), TASK_RESULT_DONE);
    EXPECT_NE(m_list.GetColorTransform(), nullptr);
    EXPECT_EQ(m_list.GetDisplayLut(), nullptr);

    m_task.m_nRunMode = RUN_MODE_INTERACTIVE;
    ASSERT_EQ(RunLoad(Record(paths)), TASK_RESULT_DONE);
    EXPECT_NE(m_list.GetColorTransform(), nullptr);
    EXPECT_NE(m_list.GetDisplayLut(), nullptr);
    EXPECT_EQ(m_task.GetProgressText(), kStrLoadingImages);

    m_task.m_bFailTransform = true;
    ASSERT_EQ(RunLoad(Record(paths)), TASK_RESULT_DONE);
    EXPECT_EQ(m_list.GetColorTransform(), nullptr);
    EXPECT_EQ(m_list.GetDisplayLut(), nullptr);
    EXPECT_EQ(m_task.GetProgressText(), kStrNoDisplayTransform);

    m_list.m_bColorManaged = false;
    m_task.m_bFailTransform = false;
    ASSERT_EQ(RunLoad(Record(paths)), TASK_RESULT_DONE);
    EXPECT_EQ(m_list.GetColorTransform(), nullptr);
}

// The camera's multipliers reach the current record (under the task mutex),
// not the snapshot; multipliers the user set are left alone.
TEST_F(LoadImagesTask, CameraWhiteBalanceReachesTheCurrentRecord)
{
    g_log.bCameraWb = true;
    const auto paths = Bracket(1);
    ASSERT_EQ(RunLoad(Record(paths)), TASK_RESULT_DONE);
    EXPECT_EQ(std::memcmp(Current().m_fRawWb, kCameraWb, sizeof kCameraWb), 0);
    const auto& snapshot = static_cast<const CTaskParamsLoad&>(*m_task.m_pParamsLast);
    EXPECT_EQ(snapshot.m_fRawWb[0], 0.0f);

    m_task.ClearImages();
    EXPECT_EQ(Current().m_fRawWb[0], 0.0f);
    auto pRec = Record(paths);
    CTaskParamsLoad& rec = *pRec;
    rec.m_fRawWb[0] = 3.0f;
    ASSERT_EQ(RunLoad(rec), TASK_RESULT_DONE);
    EXPECT_EQ(Current().m_fRawWb[0], 3.0f);
}

// ---------------------------------------------------------------------------
// The parameter record

namespace {

struct SBytes {
    std::vector<uint8_t> v;
    SBytes& U32(uint32_t n)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(n >> (8 * i)));
        return *this;
    }
    SBytes& F32(float f)
    {
        uint32_t n;
        std::memcpy(&n, &f, 4);
        return U32(n);
    }
    // A tagged UTF-16 string of ASCII text.
    SBytes& Str(const std::string& s)
    {
        v.insert(v.end(), { 0xFF, 0xFE, 0xFF, static_cast<uint8_t>(s.size()) });
        for (char c : s)
            v.insert(v.end(), { static_cast<uint8_t>(c), 0 });
        return *this;
    }
};

struct SItem {
    std::string strPath;
    std::vector<std::string> members;
    int32_t nExposure;
    bool bLightRecovery;
};

struct SRecord {
    std::vector<SItem> items;
    bool bNoise, bAberration;
    float wb[4];
};

void ExpectRecord(const CTaskParamsLoad& rec, const SRecord& want)
{
    ASSERT_EQ(rec.m_items.size(), want.items.size());
    for (size_t i = 0; i < want.items.size(); ++i) {
        const CThumbItemProject& item = *rec.m_items[i];
        EXPECT_EQ(item.GetPath().string(), want.items[i].strPath);
        ASSERT_EQ(item.GetMembers().size(), want.items[i].members.size());
        for (size_t j = 0; j < want.items[i].members.size(); ++j)
            EXPECT_EQ(item.GetMembers()[j].string(), want.items[i].members[j]);
        EXPECT_EQ(item.m_nExposure, want.items[i].nExposure);
        EXPECT_EQ(item.m_bLightRecovery, want.items[i].bLightRecovery);
        EXPECT_FALSE(item.m_bAligned);
    }
    EXPECT_EQ(rec.m_bNoiseReduction, want.bNoise);
    EXPECT_EQ(rec.m_bCaReduction, want.bAberration);
    EXPECT_EQ(std::memcmp(rec.m_fRawWb, want.wb, sizeof want.wb), 0);
}

} // namespace

TEST(LoadImagesRecord, ReadsEverySchemaAndWritesTheCurrentOneByteExactly)
{
    const SItem single { "/p/a.tif", {}, 0, true };
    const SItem group { "/p/b1.nef", { "/p/b1.nef", "/p/b2.nef" }, -3, false };
    struct SCase {
        uint32_t nSchema;
        std::vector<uint8_t> bytes;
        SRecord want;
    };
    const SCase cases[] = {
        { 59,
            SBytes()
                .U32(2)
                .U32(0)
                .Str("/p/a.tif")
                .U32(0)
                .U32(1)
                .U32(2)
                .Str("/p/b1.nef")
                .Str("/p/b2.nef")
                .U32(0xFFFFFFFDu)
                .U32(0)
                .U32(3)
                .U32(0)
                .F32(1.5f)
                .F32(1.0f)
                .F32(1.25f)
                .F32(0.0f)
                .v,
            { { single, group }, true, true, { 1.5f, 1.0f, 1.25f, 0.0f } } },
        // Before schema 58 there is no light-recovery switch (on); the
        // reserved word is ignored.
        { 57, SBytes().U32(1).U32(0).Str("/p/a.tif").U32(0).U32(2).U32(7).F32(2).F32(1).F32(1).F32(1).v,
            { { { "/p/a.tif", {}, 0, true } }, false, true, { 2, 1, 1, 1 } } },
        // Before schema 48 there are no multipliers.
        { 47, SBytes().U32(1).U32(0).Str("/p/a.tif").U32(2).U32(1).U32(0).v,
            { { { "/p/a.tif", {}, 2, true } }, true, false, { 0, 0, 0, 0 } } },
        { 59, SBytes().U32(0).U32(0).U32(0).F32(0).F32(0).F32(0).F32(0).v, { {}, false, false, { 0, 0, 0, 0 } } },
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.nSchema);
        CTaskParamsLoad rec;
        rec.m_items.push_back(std::make_unique<CThumbItemProject>("/old.tif"));
        Archive in(tc.bytes);
        in.SetObjectSchema(tc.nSchema);
        rec.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        ExpectRecord(rec, tc.want);
        if (tc.nSchema == kTaskParamsSchema) {
            CMemFile file;
            ASSERT_TRUE(rec.StoreToMemFile(&file));
            EXPECT_EQ(file.m_bytes, tc.bytes);
        }
    }
}

TEST(LoadImagesRecord, BadBytesLeaveTheRecordUnchanged)
{
    CTaskParamsLoad rec;
    rec.m_items.push_back(std::make_unique<CThumbItemProject>("/keep.tif"));
    rec.m_bNoiseReduction = true;
    CMemFile good;
    ASSERT_TRUE(rec.StoreToMemFile(&good));

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(good.m_bytes.begin(), good.m_bytes.end() - 1)); // one byte short
    bad.push_back(SBytes().U32(0xFFFFFFFFu).v); // a huge item count and nothing behind it
    bad.push_back(SBytes().U32(1).U32(0xFFFFFFFFu).Str("/x").v); // a huge member count
    for (const auto& bytes : bad) {
        CMemFile file;
        file.m_bytes = bytes;
        EXPECT_FALSE(rec.LoadFromMemFile(&file));
        CMemFile again;
        ASSERT_TRUE(rec.StoreToMemFile(&again));
        EXPECT_EQ(again.m_bytes, good.m_bytes);
    }

    // Counts beyond the bytes left are refused as soon as they are read:
    // nothing behind them is taken for an item or a path.
    struct {
        std::vector<uint8_t> bytes;
        size_t nStop;
    } counts[] = {
        { SBytes().U32(3).U32(0).Str("/a").U32(0).U32(1).U32(0).U32(0).v, 4 }, // 3 items in 28 bytes
        { SBytes().U32(1).U32(30).Str("/a").Str("/b").U32(0).U32(1).v, 8 }, // 30 members in 24 bytes
        { SBytes().U32(1).U32(0).Str("/a").v, 4 }, // less than the smallest item
    };
    for (const auto& c : counts) {
        Archive in(c.bytes);
        in.SetObjectSchema(kTaskParamsSchema);
        rec.Serialize(in);
        EXPECT_FALSE(in.IsOk());
        EXPECT_EQ(in.GetPosition(), c.nStop);
    }
    CMemFile after;
    ASSERT_TRUE(rec.StoreToMemFile(&after));
    EXPECT_EQ(after.m_bytes, good.m_bytes);
}

TEST(LoadImagesRecord, CopyMarksItemsForReloadWhenASwitchChanges)
{
    CTaskParamsLoad a, b;
    a.m_items.push_back(std::make_unique<CThumbItemProject>("/a.tif"));
    a.m_items[0]->m_pImage = std::make_unique<CAImageRGB16>();
    a.m_items[0]->m_bAligned = true;
    b.CopyFrom(a);
    ASSERT_EQ(b.m_items.size(), 1u);
    EXPECT_EQ(b.m_items[0]->m_pImage, nullptr); // copies carry no image
    EXPECT_FALSE(b.m_items[0]->m_bAligned);
    EXPECT_FALSE(b.m_items[0]->m_bReload);
    // a's item holds an image, b's does not: only one direction is equal.
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_FALSE(b.IsEqual(a));

    a.m_bCaReduction = !b.m_bCaReduction;
    b.CopyFrom(a);
    EXPECT_TRUE(b.m_items[0]->m_bReload);
    EXPECT_EQ(b.m_bCaReduction, a.m_bCaReduction);
    EXPECT_FALSE(a.IsEqual(CTaskParamsLoad {}));
}

// The batch loads every kind of picture as the editor's loader reads it, and
// a PNG's profile stays with its image.
TEST_F(LoadImagesTask, LoadsEveryPictureKindInTheBatch)
{
    fs::create_directories(m_folder);
    m_task.m_nRunMode = RUN_MODE_BATCH;
    for (const kinds_test::SKind& kind : kinds_test::AllKinds()) {
        SCOPED_TRACE(kind.strName);
        const fs::path path = m_folder / kind.strName;
        ASSERT_TRUE(kind.write(path));
        CAImageRGB16 reference;
        float wb[4] = {};
        ASSERT_EQ(reference.LoadFile(path, nullptr, false, 0, 0, false, 0, false, wb), 1);
        m_task.ClearImages();
        ASSERT_EQ(RunLoad(Record({ path })), TASK_RESULT_DONE);
        const CAImage* pOut = m_task.GetOutputImage();
        ASSERT_EQ(pOut->GetWidth(true), kind.nWidth);
        ASSERT_EQ(pOut->GetHeight(true), kind.nHeight);
        EXPECT_EQ(Hash(pOut), Hash(&reference));
    }

    CColorProfile adobe;
    ASSERT_TRUE(adobe.LoadFromResource(351));
    const fs::path path = m_folder / "adobe.png";
    ASSERT_TRUE(png_test::WritePng(
        path, 7, 5, PNG_COLOR_TYPE_RGB, 8, false, [](uint32_t x, uint32_t y, uint32_t c) { return x * 30 + y + c; },
        [&](png_structp pPng, png_infop pInfo) {
            png_set_iCCP(pPng, pInfo, "Adobe RGB", PNG_COMPRESSION_TYPE_BASE, adobe.GetData(), adobe.GetSize());
        }));
    m_task.ClearImages();
    ASSERT_EQ(RunLoad(Record({ path })), TASK_RESULT_DONE);
    const CColorProfile& profile = m_task.GetOutputImage()->m_profile;
    ASSERT_EQ(profile.GetSize(), adobe.GetSize());
    EXPECT_EQ(std::memcmp(profile.GetData(), adobe.GetData(), adobe.GetSize()), 0);
}
