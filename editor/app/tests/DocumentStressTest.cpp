// The whole document under stress: parameter changes (clicks and slider
// drags), undos and redos fired from the window thread at random moments
// while the processing thread runs the real chain on a small bracket. The
// final image must equal a fresh run of the final parameters, and undoing
// everything must give back the first parameters and the first image.

#include "editor/app/CVelantrixDoc.h"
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

// One parameter of one task, as a setter changes it: the task, the change
// code of its undo entry, the code processing restarts with, and the values
// it takes.
struct SParameter {
    const char* pszName;
    std::function<CTask*(CVelantrixDoc&)> task;
    int32_t nCode;
    int32_t nRestartCode;
    std::vector<int32_t> values;
    std::function<void(CTaskParams&, int32_t)> write;
};

template <class TParams, class TTask, class Fn>
SParameter Parameter(const char* pszName, TTask CVelantrixDoc::*pTask, int32_t nCode, int32_t nRestartCode,
    std::vector<int32_t> values, Fn fn)
{
    SParameter p;
    p.pszName = pszName;
    p.task = [pTask](CVelantrixDoc& doc) -> CTask* { return &(doc.*pTask); };
    p.nCode = nCode;
    p.nRestartCode = nRestartCode;
    p.values = std::move(values);
    p.write = [fn](CTaskParams& record, int32_t v) { fn(static_cast<TParams&>(record), v); };
    return p;
}

const std::vector<SParameter>& Parameters()
{
    static const std::vector<SParameter> table = {
        Parameter<CTaskParamsMergeHDR>("hdr mode", &CVelantrixDoc::m_taskMerge, 3, 3, { 0, 1, 2 },
            [](CTaskParamsMergeHDR& p, int32_t v) { p.m_nHdrMode = v; }),
        Parameter<CTaskParamsMergeHDR>("remove ghosts", &CVelantrixDoc::m_taskMerge, 2, 0, { 0, 1 },
            [](CTaskParamsMergeHDR& p, int32_t v) { p.m_bRemoveGhosts = v != 0; }),
        Parameter<CTaskParamsCompensation>("compensation dark", &CVelantrixDoc::m_taskCompensation, 3, 3, { 0, 30, 60 },
            [](CTaskParamsCompensation& p, int32_t v) { p.m_nDarkAreas = v; }),
        Parameter<CTaskParamsMapping>("mapping strength", &CVelantrixDoc::m_taskMapping, 30, 30, { 60, 100, 140 },
            [](CTaskParamsMapping& p, int32_t v) { p.nStrength = v; }),
        Parameter<CTaskParamsSoftness>("softness dark", &CVelantrixDoc::m_taskSoftness, 3, 3, { 0, 50, 100 },
            [](CTaskParamsSoftness& p, int32_t v) { p.nDarkAreas = v; }),
        Parameter<CTaskParamsRotate>("rotation", &CVelantrixDoc::m_taskRotate, 0, 0, { 0, 90, 180 },
            [](CTaskParamsRotate& p, int32_t v) { p.m_nAngle = v; }),
        Parameter<CTaskParamsContrast>("contrast strength", &CVelantrixDoc::m_taskContrast, 3, 3, { 0, 40 },
            [](CTaskParamsContrast& p, int32_t v) { p.m_nStrength = v; }),
        Parameter<CTaskParamsSharpen>("sharpness", &CVelantrixDoc::m_taskSharpen, 0, 0, { 0, 50 },
            [](CTaskParamsSharpen& p, int32_t v) { p.m_nAmount = v; }),
        Parameter<CTaskParamsVignetting>("vignetting", &CVelantrixDoc::m_taskVignetting, 0, 0, { 0, -30, 20 },
            [](CTaskParamsVignetting& p, int32_t v) { p.m_nAmount = v; }),
    };
    return table;
}

// A setter: records the change in the given undo mode, writes the value and,
// when the recording reports a change, marks the document and restarts.
bool Set(CVelantrixDoc& doc, const SParameter& parameter, int32_t nValue, int32_t nMode)
{
    CTask* pTask = parameter.task(doc);
    doc.RecordUndo(pTask, parameter.nCode, true, nMode, 0, 0);
    doc.EditParams<CTaskParams>(pTask, [&](CTaskParams& record) { parameter.write(record, nValue); });
    if (!doc.RecordUndo(pTask, parameter.nCode, false, nMode, 0, 0))
        return false;
    doc.SetModifiedFlag(true);
    doc.StartProcessing(pTask, parameter.nRestartCode);
    return true;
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
            if (nKind < 55) {
                nChanges += Set(doc, parameter, value(), UNDO_MODE_CHANGE) ? 1 : 0;
            } else if (nKind < 65) {
                // A drag: its start, moves that restart processing, its end.
                Set(doc, parameter, value(), UNDO_MODE_DRAG_START);
                for (uint32_t nMove = rng() % 3; nMove > 0; --nMove) {
                    Set(doc, parameter, value(), UNDO_MODE_NONE);
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
                }
                Set(doc, parameter, value(), UNDO_MODE_DRAG_END);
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
