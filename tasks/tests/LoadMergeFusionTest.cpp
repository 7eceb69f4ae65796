// The first three steps of the chain on their own task list: load, merge
// and fusion in every HDR mode, with and without panorama borders, the same
// for every thread count.

#include "image/core/AppServices.h"
#include "image/core/Results.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/OrientedTestFiles.h"
#include "samples/BracketGenerator.h"
#include "tasks/framework/CTasks.h"
#include "tasks/load/CTaskLoadImages.h"
#include "tasks/merge/CTaskFusion.h"
#include "tasks/merge/CTaskMergeHDR.h"
#include "tasks/merge/HdrMaps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using image_test::HashNominalRows;

namespace {

class LoadMergeFusionTest : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        m_folder = fs::temp_directory_path() / ("vx_fusion_chain_" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
    }
    void TearDown() override
    {
        fs::remove_all(m_folder);
        CAppStateFixture::TearDown();
    }
    fs::path m_folder;
};

} // namespace

namespace {

// Load, merge and fusion alone, in one HDR mode, with or without panorama
// borders; the fused image's hash (0 on failure).
uint64_t FuseFiles(const std::vector<fs::path>& files, int32_t nMode, bool bPanorama, uint32_t nThreads)
{
    g_app.nWorkerThreads = nThreads;
    CTaskLoadImages load;
    CTaskMergeHDR merge;
    CTaskFusion fusion;
    merge.m_pImages = load.GetLoadedItems();
    fusion.SetImageList(&load.GetLoaded());
    fusion.SetHdrModeSource(merge.GetBuiltHdrModePtr());
    CTasks tasks;
    for (CTask* pTask : { static_cast<CTask*>(&load), static_cast<CTask*>(&merge), static_cast<CTask*>(&fusion) }) {
        EXPECT_TRUE(pTask->Init() && pTask->CreateOutput());
        tasks.AddTask(pTask);
    }
    CThumbProjectList list;
    for (const auto& path : files)
        list.push_back(std::make_unique<CThumbItemProject>(path));
    load.SetImages(list);
    CTaskParamsMergeHDR p;
    merge.SnapshotParams(&p);
    p.m_bAlignImages = false;
    p.m_bRemoveGhosts = true;
    p.m_nHdrMode = nMode;
    p.m_bPanorama = bPanorama;
    p.m_nPanoramaMode = bPanorama ? 1 : 0;
    merge.SetParams(p);
    CWorkerThread* pThread = tasks.StartProcessing(nullptr, 0, ThreadPriority::Normal);
    pThread->Join();
    EXPECT_EQ(static_cast<int32_t>(pThread->GetExitCode()), TASK_RESULT_DONE) << tasks.GetError();
    const CAImage* pOut = fusion.m_pOutput.get();
    if (pOut == nullptr || pOut->IsEmpty())
        return 0;
    // The series' nominal size, whatever borders the sources carry.
    EXPECT_EQ(pOut->GetWidth(true), 320u);
    EXPECT_EQ(pOut->GetHeight(true), 200u);
    EXPECT_EQ(static_cast<int32_t>(pOut->m_nImageKind), static_cast<int32_t>(IMAGE_KIND_RGB16));
    // Panorama borders wrap the columns around; the natural mode needs none.
    const uint32_t nCanvas = load.GetLoaded().front()->m_pImage->GetWidth(false);
    if (bPanorama && nMode != HDR_MODE_NATURAL) {
        EXPECT_GT(nCanvas, 320u);
    } else {
        EXPECT_EQ(nCanvas, 320u);
    }
    return HashNominalRows(*pOut);
}

} // namespace

TEST_F(LoadMergeFusionTest, MergeAndFusionInEveryModeWithAndWithoutPanoramaBorders)
{
    SBracketSpec spec;
    spec.nWidth = 320;
    spec.nHeight = 200;
    spec.bMovingObject = true;
    const std::vector<fs::path> files = WriteBracket(spec, m_folder / "small", EBracketFormat::Tiff16);
    ASSERT_EQ(files.size(), 3u);
    for (int32_t nMode : { HDR_MODE_CONTRAST, HDR_MODE_EDGES, HDR_MODE_NATURAL })
        for (bool bPanorama : { false, true }) {
            SCOPED_TRACE(testing::Message() << "mode " << nMode << (bPanorama ? " panorama" : ""));
            const uint64_t nOne = FuseFiles(files, nMode, bPanorama, 1);
            EXPECT_NE(nOne, 0u);
            EXPECT_EQ(FuseFiles(files, nMode, bPanorama, 4), nOne);
        }
}

// A bracket whose shots the camera stored turned (a portrait series where
// one shot is stored a quarter turn round, one mirrored along the diagonal,
// one already upright) merges and fuses to the very picture of the same
// bracket stored upright.
TEST_F(LoadMergeFusionTest, ABracketOfShotsStoredTurnedFusesAsTheUprightBracket)
{
    SBracketSpec spec;
    spec.nWidth = 320;
    spec.nHeight = 200;
    const std::vector<fs::path> files = WriteBracket(spec, m_folder / "upright", EBracketFormat::Tiff16);
    ASSERT_EQ(files.size(), 3u);
    std::vector<fs::path> mixed = files;
    const int32_t orientations[3] = { 1, 6, 5 };
    for (size_t k = 0; k < files.size(); ++k) {
        if (orientations[k] == 1)
            continue;
        CAImageRGB16 shot;
        float wb[4] = {};
        ASSERT_EQ(shot.LoadFile(files[k], nullptr, false, 0, 0, false, 0, false, wb), LOAD_OK);
        mixed[k] = m_folder / ("turned" + std::to_string(k) + ".tif");
        ASSERT_TRUE(orient_test::WriteStoredTiff16(mixed[k].string(), shot, orientations[k]));
    }
    const uint64_t nUpright = FuseFiles(files, HDR_MODE_NATURAL, false, 2);
    ASSERT_NE(nUpright, 0u);
    EXPECT_EQ(FuseFiles(mixed, HDR_MODE_NATURAL, false, 2), nUpright);
}
