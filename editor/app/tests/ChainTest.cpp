// The document's whole chain from bracket files to saved pictures: load,
// merge, fusion,
// resize, rotate/crop, contrast compensation, luma/chroma, tone mapping,
// noise reduction, softness, back to RGB, dynamic contrast, the colour steps,
// sharpening, vignetting, back to RGB and the watermark, then JPEG and 16-bit
// TIFF with EXIF and ICC data.

#include "editor/app/document/CVelantrixDoc.h"
#include "image/core/AppServices.h"
#include "image/formats/CExifData.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/PngTestFiles.h"
#include "samples/BracketGenerator.h"
#include "tasks/merge/HdrMaps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using image_test::HashNominalRows;

namespace {

// A wide strip, so that the resize step (longer side above 1280) runs on a
// small number of pixels.
SBracketSpec StripSpec()
{
    SBracketSpec spec;
    spec.nWidth = 1400;
    spec.nHeight = 150;
    spec.nExposures = 3;
    spec.fShiftX = 2;
    spec.fShiftY = 1;
    spec.bMovingObject = true;
    return spec;
}

// Settings that make every step of the chain do something.
struct SChainSettings {
    int32_t nHdrMode = HDR_MODE_CONTRAST;
    int32_t nStrength = 100;
    int32_t nSoftDark = 60;
    int32_t nSoftBright = 30;
    bool bAlign = true;
    bool bGhosts = true;
    // A picture to lay over the result; none when empty.
    std::string strWatermark;
};

void Configure(CVelantrixDoc& chain, const SChainSettings& s)
{
    CTaskParamsMergeHDR merge;
    chain.m_taskMerge.SnapshotParams(&merge);
    merge.m_bAlignImages = s.bAlign;
    merge.m_bRemoveGhosts = s.bGhosts;
    merge.m_nHdrMode = s.nHdrMode;
    CTaskParamsMergeHDR before;
    chain.m_taskMerge.SnapshotParams(&before);
    // Nothing to change when the settings are the defaults.
    ASSERT_TRUE(chain.m_taskMerge.SetParams(merge) || merge.IsEqual(before));

    CTaskParamsResize resize;
    chain.m_taskResize.SnapshotParams(&resize);
    resize.m_nSizeIndex = 1;
    ASSERT_TRUE(chain.m_taskResize.SetParams(resize) || resize.m_nSizeIndex == 1);

    CTaskParamsRotate rotate;
    chain.m_taskRotate.SnapshotParams(&rotate);
    rotate.m_nAngle = 90;
    rotate.m_ptCrop[0] = CScreenPoint(10, 100, 100, 1000);
    rotate.m_ptCrop[3] = CScreenPoint(90, 900, 100, 1000);
    ASSERT_TRUE(chain.m_taskRotate.SetParams(rotate));

    CTaskParamsMapping map;
    chain.m_taskMapping.SnapshotParams(&map);
    map.nStrength = s.nStrength;
    ASSERT_TRUE(chain.m_taskMapping.SetParams(map) || s.nStrength == map.nStrength);

    CTaskParamsDenoising denoise;
    chain.m_taskDenoising.SnapshotParams(&denoise);
    denoise.m_bEnabled = true;
    denoise.bDustAndScratches = 1;
    denoise.nNoise = 60;
    denoise.nSmallContrasts = 20;
    denoise.nNoiseColor = 50;
    denoise.nDarkAreas = 100;
    denoise.nBrightAreas = 40;
    ASSERT_TRUE(chain.m_taskDenoising.SetParams(denoise));

    CTaskParamsCompensation compensation;
    chain.m_taskCompensation.SnapshotParams(&compensation);
    compensation.m_bEnabled = true;
    compensation.m_nDarkAreas = 40;
    compensation.m_nBrightAreas = 20;
    ASSERT_TRUE(chain.m_taskCompensation.SetParams(compensation));

    CTaskParamsContrast contrast;
    chain.m_taskContrast.SnapshotParams(&contrast);
    contrast.m_bEnabled = true;
    contrast.m_nStrength = 50;
    ASSERT_TRUE(chain.m_taskContrast.SetParams(contrast));

    CTaskParamsSharpen sharpen;
    chain.m_taskSharpen.SnapshotParams(&sharpen);
    sharpen.m_bEnabled = true;
    sharpen.m_nAmount = 60;
    ASSERT_TRUE(chain.m_taskSharpen.SetParams(sharpen));

    CTaskParamsVignetting vignetting;
    chain.m_taskVignetting.SnapshotParams(&vignetting);
    vignetting.m_bEnabled = true;
    vignetting.m_nAmount = -30;
    ASSERT_TRUE(chain.m_taskVignetting.SetParams(vignetting));

    CTaskParamsSoftness soft;
    chain.m_taskSoftness.SnapshotParams(&soft);
    soft.m_bEnabled = true;
    soft.nDarkAreas = s.nSoftDark;
    soft.nBrightAreas = s.nSoftBright;
    soft.nAreaSize = 1;
    ASSERT_TRUE(chain.m_taskSoftness.SetParams(soft));

    if (!s.strWatermark.empty()) {
        CTaskParamsWatermark mark;
        chain.m_taskWatermark.SnapshotParams(&mark);
        mark.SetFileName(s.strWatermark);
        mark.m_nOpacity = 80;
        mark.m_nScale = 150;
        mark.m_nMarginX = 5;
        mark.m_nMarginY = 7;
        ASSERT_TRUE(chain.m_taskWatermark.SetParams(mark));
    }
}

class ChainTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        m_folder = fs::temp_directory_path()
            / ("vx_chain_" + std::to_string(::getpid()) + "_"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        m_files = WriteBracket(StripSpec(), m_folder / "in", EBracketFormat::Tiff16);
        ASSERT_EQ(m_files.size(), 3u);
        // A 48 x 40 picture with a soft edge of transparency.
        m_strWatermark = (m_folder / "mark.png").string();
        ASSERT_TRUE(png_test::WritePng(
            m_strWatermark, 48, 40, PNG_COLOR_TYPE_RGBA, 8, false, [](uint32_t x, uint32_t y, uint32_t c) {
                return c == 3 ? std::min(255u, (x + y) * 8) : (x * 5 + y * 3 + c * 80) % 256;
            }));
    }
    void TearDown() override
    {
        fs::remove_all(m_folder);
        CAppStateFixture::TearDown();
    }

    // A fresh chain run from the files; the result's hash (0 on failure).
    // With bReleaseBehind the pass frees what it has gone past; pSources
    // then receives how many source images still hold pixels afterwards.
    uint64_t FreshRun(
        const SChainSettings& s, uint32_t nThreads, bool bReleaseBehind = false, size_t* pSources = nullptr)
    {
        g_app.nWorkerThreads = nThreads;
        CVelantrixDoc chain;
        EXPECT_TRUE(chain.OnNewDocument());
        Configure(chain, s);
        chain.m_tasks.m_bReleaseBehind = bReleaseBehind;
        chain.SetSourceFiles(m_files);
        EXPECT_EQ(chain.Process(), TASK_RESULT_DONE) << chain.m_tasks.GetError();
        if (pSources != nullptr) {
            *pSources = 0;
            for (const auto& pItem : chain.m_taskLoad.GetLoaded())
                *pSources += pItem->m_pImage != nullptr && !pItem->m_pImage->IsEmpty() ? 1 : 0;
            // The first source stays: the saved file takes its EXIF record and profile.
            EXPECT_NE(chain.GetFirstSource(), nullptr);
        }
        std::unique_ptr<CAImageRGB16> pResult = chain.GetResultImage();
        if (pSources != nullptr && pResult != nullptr) {
            const fs::path jpg = m_folder / "behind.jpg";
            EXPECT_EQ(SaveResultJpeg(pResult.get(), chain.GetFirstSource(), jpg, 95), 1);
            CExifData exif;
            EXPECT_TRUE(exif.ReadFile(jpg));
            if (exif.m_pInfo != nullptr)
                EXPECT_STREQ(exif.m_pInfo->szMake, "Velantrix");
            else
                ADD_FAILURE() << "no EXIF record in " << jpg;
        }
        return pResult != nullptr ? HashNominalRows(*pResult) : 0;
    }

    // The settings of the whole chain, the watermark on.
    SChainSettings WithWatermark() const
    {
        SChainSettings s;
        s.strWatermark = m_strWatermark;
        return s;
    }

    fs::path m_folder;
    std::vector<fs::path> m_files;
    std::string m_strWatermark;
};

TEST_F(ChainTest, BracketToSavedFilesSameForEveryThreadCount)
{
    g_app.nWorkerThreads = 1;
    CVelantrixDoc chain;
    ASSERT_TRUE(chain.OnNewDocument());
    Configure(chain, WithWatermark());
    chain.SetSourceFiles(m_files);
    ASSERT_EQ(chain.Process(), TASK_RESULT_DONE) << chain.m_tasks.GetError();
    ASSERT_EQ(chain.m_tasks.GetTasks().size(), 22u);
    EXPECT_EQ(chain.m_tasks.GetTail(), &chain.m_taskWatermark);

    // Every step ran: the exposures were aligned and made ghost-free, fused,
    // shrunk to 1280 wide, turned upright and cropped.
    const CThumbProjectList& items = chain.m_taskLoad.GetLoaded();
    ASSERT_EQ(items.size(), 3u);
    for (const auto& pItem : items)
        EXPECT_NE(pItem->m_pLumaMap, nullptr);
    for (CTask* pTask : chain.m_tasks.GetTasks())
        EXPECT_EQ(pTask->m_nState.load(), TASK_STATE_DONE) << pTask->m_nKind;
    // The steps switched on ran, with the conversions around the luma steps
    // (the last one for the watermark behind it).
    for (CTask* pTask : std::initializer_list<CTask*> { &chain.m_taskResize, &chain.m_taskRotate,
             &chain.m_taskCompensation, &chain.m_taskToYuv, &chain.m_taskMapping, &chain.m_taskDenoising,
             &chain.m_taskSoftness, &chain.m_taskToRgb, &chain.m_taskContrast, &chain.m_taskToYuv2,
             &chain.m_taskSharpen, &chain.m_taskVignetting, &chain.m_taskToRgb2, &chain.m_taskWatermark })
        EXPECT_FALSE(pTask->m_bBypassed.load()) << pTask->m_nKind;
    std::unique_ptr<CAImageRGB16> pResult = chain.GetResultImage();
    ASSERT_NE(pResult, nullptr);
    // About 1400 x 150 (less what the alignment cut off) -> 1280 wide ->
    // turned upright -> cropped to 10..90 % of each side.
    const auto [nTurnedW, nTurnedH] = chain.m_taskRotate.GetOutputSize();
    EXPECT_EQ(nTurnedH, 1280u);
    EXPECT_NEAR(nTurnedW, 137.0, 2.0);
    EXPECT_EQ(pResult->GetWidth(true), nTurnedW * 90 / 100 - nTurnedW * 10 / 100);
    EXPECT_EQ(pResult->GetHeight(true), 1280u * 900 / 1000 - 1280u * 100 / 1000);
    const uint64_t nHash = HashNominalRows(*pResult);

    // The watermark, 72 x 60 at 150 %, sits 5 and 7 pixels from the bottom
    // right corner; the rest of the picture is what came out of the steps
    // before it.
    {
        const CAImage* pUnder = chain.m_taskToRgb2.GetOutputImage();
        ASSERT_NE(pUnder, nullptr);
        ASSERT_EQ(pUnder->m_nImageKind, uint32_t(IMAGE_KIND_RGB16));
        const uint32_t W = pResult->GetWidth(true), H = pResult->GetHeight(true);
        const uint32_t x0 = W - 5 - 72, y0 = H - 7 - 60;
        uint32_t nChanged = 0, nChangedOutside = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const bool bChanged = std::memcmp(pResult->GetPixelPtr(y, x), pUnder->GetPixelPtr(y, x), 6) != 0;
                const bool bInside = x >= x0 && x < x0 + 72 && y >= y0 && y < y0 + 60;
                nChanged += bChanged && bInside;
                nChangedOutside += bChanged && !bInside;
            }
        EXPECT_EQ(nChangedOutside, 0u);
        EXPECT_GT(nChanged, 72u * 60 / 2);
        EXPECT_EQ(chain.m_taskWatermark.m_imageScaled.m_nWidth, 72u);
    }

    // Not a flat or clipped picture: the tones spread over the range.
    uint64_t nSum = 0, nClipped = 0, nCount = 0;
    for (uint32_t y = 0; y < pResult->GetHeight(true); y += 3)
        for (uint32_t x = 0; x < pResult->GetWidth(true); x += 3) {
            const auto* p = reinterpret_cast<const uint16_t*>(pResult->GetPixelPtr(y, x));
            nSum += p[1];
            nClipped += p[1] >= 65535 || p[1] == 0;
            ++nCount;
        }
    EXPECT_GT(nSum / nCount, 12000u);
    EXPECT_LT(nSum / nCount, 52000u);
    EXPECT_LT(nClipped * 20, nCount);

    // Saved with the first exposure's EXIF record and profile.
    const fs::path jpg = m_folder / "out.jpg", tif = m_folder / "out.tif";
    ASSERT_EQ(SaveResultJpeg(pResult.get(), chain.GetFirstSource(), jpg, 95), 1);
    // Saved where the chain left it, without the copy: the same file.
    {
        const fs::path direct = m_folder / "direct.jpg";
        ASSERT_EQ(SaveChainResultJpeg(chain.m_tasks, chain.GetFirstSource(), direct, 95), 1);
        auto bytes = [](const fs::path& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        EXPECT_FALSE(bytes(direct).empty());
        EXPECT_TRUE(bytes(direct) == bytes(jpg)) << "the direct save differs from the saved copy";
    }
    ASSERT_EQ(SaveResultTiff(pResult.get(), chain.GetFirstSource(), tif, IMAGE_KIND_RGB16), 1);
    CAImageRGB16 back;
    ASSERT_EQ(back.LoadFile(tif, nullptr, false, 0, 0, false, 0, false, nullptr), 1);
    EXPECT_EQ(HashNominalRows(back), nHash);
    EXPECT_FALSE(back.m_profile.IsEmpty());
    CAImageRGB16 backJpeg;
    ASSERT_EQ(backJpeg.LoadFile(jpg, nullptr, false, 0, 0, false, 0, false, nullptr), 1);
    EXPECT_EQ(backJpeg.GetWidth(true), pResult->GetWidth(true));
    EXPECT_FALSE(backJpeg.m_profile.IsEmpty());
    CExifData exif;
    ASSERT_TRUE(exif.ReadFile(jpg));
    ASSERT_NE(exif.m_pInfo, nullptr);
    EXPECT_STREQ(exif.m_pInfo->szMake, "Velantrix");
    EXPECT_NEAR(exif.m_pInfo->fExposureTime, kBracketBaseExposure / 4, 1e-6);

    // A save that cannot happen says why, and is seen before a pass.
    const fs::path missing = m_folder / "no-such-folder" / "out.jpg";
    std::string strError;
    EXPECT_FALSE(CanWriteFile(missing, strError));
    EXPECT_NE(strError.find("No such file or directory"), std::string::npos) << strError;
    EXPECT_TRUE(CanWriteFile(jpg, strError));
    for (int nFormat : { 0, 1 }) {
        strError.clear();
        const int32_t nSaved = nFormat == 0
            ? SaveResultJpeg(pResult.get(), chain.GetFirstSource(), missing, 95, &strError)
            : SaveResultTiff(
                pResult.get(), chain.GetFirstSource(), missing.string() + ".tif", IMAGE_KIND_RGB16, &strError);
        EXPECT_NE(nSaved, 1) << nFormat;
        EXPECT_NE(strError.find("No such file or directory"), std::string::npos) << nFormat << ": " << strError;
    }

    const uint32_t nAll = std::max(2u, std::thread::hardware_concurrency());
    EXPECT_EQ(FreshRun(WithWatermark(), nAll), nHash);
}

TEST_F(ChainTest, ChangesDuringAPassEndAsAFreshRunWithTheFinalSettings)
{
    g_app.nWorkerThreads = 3;
    SChainSettings last;
    last.nHdrMode = HDR_MODE_EDGES;
    last.nStrength = 140;
    last.nSoftDark = 100;
    last.nSoftBright = 0;
    // Alignment is shown above; here it would only cost time.
    last.bAlign = false;
    SChainSettings first;
    first.bAlign = false;
    const uint64_t nExpected = FreshRun(last, 3);
    ASSERT_NE(nExpected, 0u);

    // The changes arrive while the pass runs, at different moments.
    for (int32_t nDelayMs : { 0, 30 }) {
        g_app.nWorkerThreads = 3;
        CVelantrixDoc chain;
        ASSERT_TRUE(chain.OnNewDocument());
        Configure(chain, first);
        chain.SetSourceFiles(m_files);
        ASSERT_EQ(chain.Process(), TASK_RESULT_DONE);
        std::unique_ptr<CAImageRGB16> pBefore = chain.GetResultImage();
        ASSERT_NE(pBefore, nullptr);
        ASSERT_NE(HashNominalRows(*pBefore), nExpected);

        CTaskParamsMergeHDR merge;
        chain.m_taskMerge.SnapshotParams(&merge);
        merge.m_nHdrMode = last.nHdrMode;
        ASSERT_TRUE(chain.m_taskMerge.SetParams(merge));
        CWorkerThread* pThread = chain.StartProcessing(&chain.m_taskMerge, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
        CTaskParamsMapping map;
        chain.m_taskMapping.SnapshotParams(&map);
        map.nStrength = last.nStrength;
        ASSERT_TRUE(chain.m_taskMapping.SetParams(map));
        pThread = chain.StartProcessing(&chain.m_taskMapping, 30);
        CTaskParamsSoftness soft;
        chain.m_taskSoftness.SnapshotParams(&soft);
        soft.nDarkAreas = last.nSoftDark;
        soft.nBrightAreas = last.nSoftBright;
        ASSERT_TRUE(chain.m_taskSoftness.SetParams(soft));
        pThread = chain.StartProcessing(&chain.m_taskSoftness, 3);
        pThread->Join();
        ASSERT_EQ(static_cast<int32_t>(pThread->GetExitCode()), TASK_RESULT_DONE) << nDelayMs;
        std::unique_ptr<CAImageRGB16> pResult = chain.GetResultImage();
        ASSERT_NE(pResult, nullptr);
        EXPECT_EQ(HashNominalRows(*pResult), nExpected) << "delay " << nDelayMs << " ms";
    }
}

} // namespace

TEST_F(ChainTest, PassThatFreesWhatItHasGonePastGivesTheSameImage)
{
    // Aligned and ghost-free exposures are copies: the first source stays
    // as the load step's output. Exposures merged as taken give their pixels
    // up as the fusion passes them, the first one too (its record stays).
    SChainSettings asTaken = WithWatermark();
    asTaken.nHdrMode = HDR_MODE_NATURAL;
    asTaken.bAlign = false;
    asTaken.bGhosts = false;
    struct SCase {
        const char* pszName;
        SChainSettings s;
        size_t nSourcesLeft;
    };
    const SCase cases[] = { { "aligned, ghost-free", WithWatermark(), 1 }, { "as taken", asTaken, 0 } };
    for (const SCase& c : cases)
        for (uint32_t nThreads : { 1u, 4u }) {
            SCOPED_TRACE(testing::Message() << c.pszName << ", " << nThreads << " threads");
            const uint64_t nKept = FreshRun(c.s, nThreads);
            size_t nSources = 99;
            EXPECT_EQ(FreshRun(c.s, nThreads, true, &nSources), nKept);
            EXPECT_EQ(nSources, c.nSourcesLeft);
        }
}
