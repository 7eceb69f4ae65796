// The whole document under stress: parameter changes through the document's
// setters (clicks and slider drags), undos and redos fired from the window
// thread at random moments
// while the processing thread runs the real chain on a small bracket. The
// final image must equal a fresh run of the final parameters, and undoing
// everything must give back the first parameters and the first image.

#include "editor/app/document/CVelantrixDoc.h"
#include "image/core/AppServices.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using image_test::HashNominalRows;

namespace {

// One parameter as the window changes it: the document's setter for it and
// the values it takes. Setters that take an undo mode follow slider drags;
// the others make one entry per click.
struct SParameter {
    const char* pszName;
    bool bTakesMode;
    std::vector<int32_t> values;
    std::function<void(CVelantrixDoc&, int32_t, int32_t)> set;
};

const std::vector<SParameter>& Parameters()
{
    static const std::vector<SParameter> table = {
        { "hdr mode", false, { 0, 1, 2 }, [](CVelantrixDoc& doc, int32_t v, int32_t) { doc.SetHdrMode(v); } },
        { "remove ghosts", false, { 0, 1 },
            [](CVelantrixDoc& doc, int32_t v, int32_t) { doc.SetRemoveGhosts(v != 0); } },
        { "rotation", false, { 0, 90, 180 }, [](CVelantrixDoc& doc, int32_t v, int32_t) { doc.SetRotation(v); } },
        { "high contrast", false, { 0, 40 },
            [](CVelantrixDoc& doc, int32_t v, int32_t) { doc.SetDetailsHighContrast(v); } },
        { "compensation dark", true, { 0, 30, 60 },
            [](CVelantrixDoc& doc, int32_t v, int32_t nMode) { doc.SetCompensationAreas(v, -1, nMode); } },
        { "details contrasts", true, { 0, 40, 80 },
            [](CVelantrixDoc& doc, int32_t v, int32_t nMode) { doc.SetDetailsContrasts(v, v / 2, nMode); } },
        { "smoothing dark", true, { 0, 50, 100 },
            [](CVelantrixDoc& doc, int32_t v, int32_t nMode) { doc.SetSmoothingAreas(v, -1, nMode); } },
        { "contrast strength", true, { 0, 40 },
            [](CVelantrixDoc& doc, int32_t v, int32_t nMode) { doc.SetDynamicContrast(true, -1, v, 3, nMode); } },
        { "brightness", true, { 0, 25, -25 },
            [](CVelantrixDoc& doc, int32_t v, int32_t nMode) { doc.SetBrightness(v, nMode); } },
        { "saturation", true, { 0, 30 },
            [](CVelantrixDoc& doc, int32_t v, int32_t nMode) { doc.SetSaturation(v, nMode); } },
        { "sharpness", true, { 0, 50 },
            [](CVelantrixDoc& doc, int32_t v, int32_t nMode) { doc.SetSharpness(true, v, nMode); } },
        { "vignetting", true, { 0, -30, 20 },
            [](CVelantrixDoc& doc, int32_t v, int32_t nMode) { doc.SetVignetteAmount(v, nMode); } },
    };
    return table;
}

// Every task's current record, serialized.
std::vector<CMemFileCmp> Records(CVelantrixDoc& doc)
{
    std::vector<CMemFileCmp> records;
    for (CTask* pTask : doc.m_tasks.GetTasks()) {
        records.emplace_back();
        doc.EditParams<CTaskParams>(pTask, [&](CTaskParams& record) { record.StoreToMemFile(&records.back()); });
    }
    return records;
}

bool SameRecords(const std::vector<CMemFileCmp>& a, const std::vector<CMemFileCmp>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].IsEqual(b[i]))
            return false;
    return true;
}

class DocumentStress : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        m_folder = fs::temp_directory_path() / ("vx_doc_stress_" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        SBracketSpec spec;
        spec.nWidth = 80;
        spec.nHeight = 56;
        spec.bMovingObject = true;
        m_files = WriteBracket(spec, m_folder, EBracketFormat::Tiff16);
        ASSERT_EQ(m_files.size(), 3u);
        g_app.nWorkerThreads = 3;
    }
    void TearDown() override
    {
        fs::remove_all(m_folder);
        CAppStateFixture::TearDown();
    }

    // A document on the bracket with softness and vignetting switched on
    // and no alignment (which would only cost time here).
    void Prepare(CVelantrixDoc& doc)
    {
        ASSERT_TRUE(doc.OnNewDocument());
        doc.m_tasks.m_bColorManaged = false;
        doc.EditParams<CTaskParamsMergeHDR>(&doc.m_taskMerge, [](CTaskParamsMergeHDR& p) { p.m_bAlignImages = false; });
        doc.EditParams<CTaskParamsSoftness>(&doc.m_taskSoftness, [](CTaskParamsSoftness& p) {
            p.m_bEnabled = true;
            p.nBrightAreas = 30;
            p.nAreaSize = 1;
        });
        doc.EditParams<CTaskParamsVignetting>(
            &doc.m_taskVignetting, [](CTaskParamsVignetting& p) { p.m_bEnabled = true; });
        doc.SetSourceFiles(m_files);
    }

    static uint64_t ResultHash(const CVelantrixDoc& doc)
    {
        std::unique_ptr<CAImageRGB16> p = doc.GetResultImage();
        return p != nullptr ? HashNominalRows(*p) : 0;
    }

    // A fresh document given these records (all but the load task's) and run
    // once: its result's hash.
    uint64_t FreshHash(const std::vector<CMemFileCmp>& records)
    {
        CVelantrixDoc fresh;
        Prepare(fresh);
        const std::vector<CTask*>& tasks = fresh.m_tasks.GetTasks();
        EXPECT_EQ(tasks.size(), records.size());
        for (size_t i = 1; i < tasks.size() && i < records.size(); ++i)
            fresh.EditParams<CTaskParams>(
                tasks[i], [&](CTaskParams& record) { EXPECT_TRUE(record.LoadFromMemFile(&records[i])); });
        EXPECT_EQ(fresh.Process(), TASK_RESULT_DONE) << fresh.m_tasks.GetError();
        return ResultHash(fresh);
    }

    fs::path m_folder;
    std::vector<fs::path> m_files;
};

TEST_F(DocumentStress, RandomChangesUndosAndRedosDuringPassesEndAsAFreshRun)
{
    for (uint32_t nSeed : { 20261213u, 7u }) {
        SCOPED_TRACE(testing::Message() << "seed " << nSeed);
        std::mt19937 rng(nSeed);
        CVelantrixDoc doc;
        Prepare(doc);
        ASSERT_EQ(doc.Process(), TASK_RESULT_DONE) << doc.m_tasks.GetError();
        const uint64_t nFirst = ResultHash(doc);
        ASSERT_NE(nFirst, 0u);
        const std::vector<CMemFileCmp> first = Records(doc);

        const auto& table = Parameters();
        int nChanges = 0, nUndos = 0, nRedos = 0, nDrags = 0;
        for (int nAction = 0; nAction < 30; ++nAction) {
            const uint32_t nKind = rng() % 100;
            const SParameter& parameter = table[rng() % table.size()];
            auto value = [&] { return parameter.values[rng() % parameter.values.size()]; };
            if (nKind < 55 || (nKind < 65 && !parameter.bTakesMode)) {
                auto newest = [&doc] { return doc.m_undo.GetAt(doc.m_undo.GetCount() - 1); };
                const CUndoFile* pBefore = newest();
                parameter.set(doc, value(), UNDO_MODE_CHANGE);
                nChanges += newest() != pBefore ? 1 : 0;
            } else if (nKind < 65) {
                // A drag: its start, moves that restart processing, its end.
                parameter.set(doc, value(), UNDO_MODE_DRAG_START);
                for (uint32_t nMove = rng() % 3; nMove > 0; --nMove) {
                    parameter.set(doc, value(), UNDO_MODE_NONE);
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
                }
                parameter.set(doc, value(), UNDO_MODE_DRAG_END);
                ++nDrags;
            } else if (nKind < 85) {
                nUndos += doc.CanUndo() ? 1 : 0;
                doc.OnEditUndo();
            } else {
                nRedos += doc.CanRedo() ? 1 : 0;
                doc.OnEditRedo();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
        }
        EXPECT_GT(nChanges, 0);
        EXPECT_GT(nUndos + nRedos + nDrags, 0);

        ASSERT_EQ(doc.WaitForProcessing(), TASK_RESULT_DONE) << doc.m_tasks.GetError();
        const std::vector<CMemFileCmp> last = Records(doc);
        EXPECT_EQ(ResultHash(doc), FreshHash(last));

        // Undoing everything gives back the first parameters and image.
        while (doc.CanUndo())
            doc.OnEditUndo();
        ASSERT_EQ(doc.WaitForProcessing(), TASK_RESULT_DONE) << doc.m_tasks.GetError();
        EXPECT_TRUE(SameRecords(Records(doc), first));
        EXPECT_EQ(ResultHash(doc), nFirst);
        // And redoing everything the last ones.
        while (doc.CanRedo())
            doc.OnEditRedo();
        ASSERT_EQ(doc.WaitForProcessing(), TASK_RESULT_DONE) << doc.m_tasks.GetError();
        EXPECT_TRUE(SameRecords(Records(doc), last));
    }
}

} // namespace
