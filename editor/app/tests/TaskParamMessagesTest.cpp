// Reports of the processing panel's rows reaching the document: the field
// each row writes, the task and change code processing restarts with, and
// the undo steps, seen through the document's start hook.

#include "editor/app/views/TaskParamMessages.h"
#include "editor/app/document/CVelantrixDoc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace {

// These are the modes passed to ApplyTaskParamChange: one complete change, then the start, middle
// and end reports of a slider drag. The drag test below shows that a drag makes a single undo step
// across its reports.
constexpr int32_t kModeChange = 1;
constexpr int32_t kModeDragStart = 2;
constexpr int32_t kModeDrag = 3;
constexpr int32_t kModeDragEnd = 4;

// One call of the document's start hook, made up of the task processing restarts from and the
// change code. Two calls are equal only when both the task pointer and the code match.
struct SStart {
    CTask* pTask;
    int32_t nCode;
    bool operator==(const SStart& o) const { return pTask == o.pTask && nCode == o.nCode; }
};

// gtest uses this to print an SStart in failure messages; a null task prints as kind -1.
void PrintTo(const SStart& s, std::ostream* os)
{
    *os << "(task kind " << (s.pTask != nullptr ? s.pTask->m_nKind : -1) << ", code " << s.nCode << ")";
}

// Reads one value of a task's current record.
template <class TParams, class TField>
std::function<int32_t(CVelantrixDoc&)> Field(CTask* (*pfnTask)(CVelantrixDoc&), TField TParams::*pField)
{
    // The reader calls EditParams each time it is used, so it sees the record as it stands at that
    // moment. It converts the field to int32_t, so bool switches read as 0 or 1.
    return [pfnTask, pField](CVelantrixDoc& doc) {
        int32_t n = 0;
        doc.EditParams<TParams>(pfnTask(doc), [&](TParams& p) { n = static_cast<int32_t>(p.*pField); });
        return n;
    };
}

// These accessors give the task each row edits. Cases store the accessor rather than a pointer, so
// a case can find its task in any document.
CTask* Colour(CVelantrixDoc& d)
{
    return &d.m_taskWhiteBalance;
}
CTask* Merge(CVelantrixDoc& d)
{
    return &d.m_taskMerge;
}
CTask* Load(CVelantrixDoc& d)
{
    return &d.m_taskLoad;
}
CTask* Mapping(CVelantrixDoc& d)
{
    return &d.m_taskMapping;
}
CTask* Smoothing(CVelantrixDoc& d)
{
    return &d.m_taskDenoising;
}
CTask* Softness(CVelantrixDoc& d)
{
    return &d.m_taskSoftness;
}
CTask* Compensation(CVelantrixDoc& d)
{
    return &d.m_taskCompensation;
}
CTask* Contrast(CVelantrixDoc& d)
{
    return &d.m_taskContrast;
}
CTask* Mixer(CVelantrixDoc& d)
{
    return &d.m_taskMixer;
}
CTask* Gradient(CVelantrixDoc& d)
{
    return &d.m_taskGradient;
}
CTask* Lut(CVelantrixDoc& d)
{
    return &d.m_task3DLut;
}
CTask* Sharpen(CVelantrixDoc& d)
{
    return &d.m_taskSharpen;
}
CTask* Vignetting(CVelantrixDoc& d)
{
    return &d.m_taskVignetting;
}
CTask* Watermark(CVelantrixDoc& d)
{
    return &d.m_taskWatermark;
}

// Only the low bit of bDustAndScratches is compared, because that bit is what row 1826 sets; any
// other bits are ignored.
int32_t DustBit(CVelantrixDoc& d)
{
    int32_t n = 0;
    d.EditParams<CTaskParamsDenoising>(&d.m_taskDenoising, [&](auto& p) { n = p.bDustAndScratches & 1; });
    return n;
}

// Index 2 is the G curve. It matches nCurveTab = 2, which the row test sets before row 1865 is
// sent.
int32_t Gamma2(CVelantrixDoc& d)
{
    int32_t n = 0;
    d.EditParams<CTaskParamsWhiteBalance>(&d.m_taskWhiteBalance, [&](auto& p) { n = p.m_nCurveGamma[2]; });
    return n;
}

// One report of a row: the value sent, where it lands and the restart.
struct SRowCase {
    // The panel row id passed to ApplyTaskParamChange.
    int32_t nId;
    int32_t nValue;
    CTask* (*pfnTask)(CVelantrixDoc&);
    // The reader of the field this row writes. It is read before the send for the undo check and
    // again after.
    std::function<int32_t(CVelantrixDoc&)> read;
    // The value the field should hold after the report. It can differ from nValue: row 1723 sends
    // 7 and expects 1, and the command rows send 0 and expect 1.
    int32_t nExpected;
    // The change code the single restart must carry. It is matched together with the task from
    // pfnTask.
    int32_t nCode;
};

using WB = CTaskParamsWhiteBalance;
using MP = CTaskParamsMapping;
using DN = CTaskParamsDenoising;
using SF = CTaskParamsSoftness;

// Every row of the panel with a value its record does not hold by default.
// The curve tab is 2 (G) and the white balance slot 0.
const std::vector<SRowCase>& RowCases()
{
    // The table is built once and shared by the row test and the table test, so both compare the
    // same set of ids. The command rows expect 1 because SetUp sets their switches to 0 first.
    static const std::vector<SRowCase> cases = {
        { 1700, 25, Colour, Field(Colour, &WB::m_nGamma), 25, 0 },
        { 1701, -20, Colour, Field(Colour, &WB::m_nContrast), -20, 0 },
        { 1702, 40, Colour, Field(Colour, &WB::m_nBlackPoint), 40, 0 },
        { 1703, 200, Colour, Field(Colour, &WB::m_nWhitePoint), 200, 0 },
        { 1705, 33, Colour, Field(Colour, &WB::m_nSaturation), 33, 0 },
        { 1710, 5000, Colour, Field(Colour, &WB::m_nTemperature), 5000, 0 },
        { 1711, 120, Colour, Field(Colour, &WB::m_nTint), 120, 0 },
        { 1721, 1, Merge, Field(Merge, &CTaskParamsMergeHDR::m_nHdrMode), 1, 3 },
        { 1722, 1, Merge, Field(Merge, &CTaskParamsMergeHDR::m_bAlignImages), 1, 1 },
        { 1723, 7, Merge, Field(Merge, &CTaskParamsMergeHDR::m_bRemoveGhosts), 1, 0 },
        { 1806, 2, Mapping, Field(Mapping, &MP::nEdgeDetection), 2, 0 },
        { 1810, 0, Mapping, Field(Mapping, &MP::bColorDetection), 0, 13 },
        { 1811, 1, Mapping, Field(Mapping, &MP::nDetailsEdgeDetection), 1, 12 },
        { 1812, 1, Mapping, Field(Mapping, &MP::bGreaterNoiseRange), 1, 11 },
        { 1818, 0, Mapping, Field(Mapping, &MP::bHighContrast), 0, 30 },
        { 1824, 40, Smoothing, Field(Smoothing, &DN::nDarkAreas), 40, 4 },
        { 1825, 60, Smoothing, Field(Smoothing, &DN::nBrightAreas), 60, 4 },
        { 1826, 1, Smoothing, DustBit, 1, 0 },
        { 1840, 30, Vignetting, Field(Vignetting, &CTaskParamsVignetting::m_nAmount), 30, 0 },
        { 1841, 70, Vignetting, Field(Vignetting, &CTaskParamsVignetting::m_nSharpness), 70, 0 },
        { 1842, 40, Vignetting, Field(Vignetting, &CTaskParamsVignetting::m_nRadius), 40, 0 },
        { 1843, 20, Vignetting, Field(Vignetting, &CTaskParamsVignetting::m_nColorCorrection), 20, 0 },
        { 1865, 150, Colour, Gamma2, 150, 0 },
        { 1880, 120, Sharpen, Field(Sharpen, &CTaskParamsSharpen::m_nAmount), 120, 0 },
        { 1881, 10, Sharpen, Field(Sharpen, &CTaskParamsSharpen::m_nRadius), 10, 0 },
        { 1882, 12, Sharpen, Field(Sharpen, &CTaskParamsSharpen::m_nThreshold), 12, 0 },
        { 1891, 40, Gradient, Field(Gradient, &CTaskParamsGradient::m_nOpacity), 40, 0 },
        { 1892, 150, Gradient, Field(Gradient, &CTaskParamsGradient::m_nSaturation), 150, 0 },
        { 1900, 80, Contrast, Field(Contrast, &CTaskParamsContrast::m_nStrength), 80, 3 },
        { 1901, 4, Contrast, Field(Contrast, &CTaskParamsContrast::m_nOverburnProtection), 4, 1 },
        { 1905, 30, Compensation, Field(Compensation, &CTaskParamsCompensation::m_nBrightAreas), 30, 3 },
        { 1906, 45, Compensation, Field(Compensation, &CTaskParamsCompensation::m_nDarkAreas), 45, 3 },
        { 1910, 60, Watermark, Field(Watermark, &CTaskParamsWatermark::m_nOpacity), 60, 0 },
        { 1912, -50, Watermark, Field(Watermark, &CTaskParamsWatermark::m_nMarginX), -50, 0 },
        { 1913, 25, Watermark, Field(Watermark, &CTaskParamsWatermark::m_nMarginY), 25, 0 },
        { 1914, 150, Watermark, Field(Watermark, &CTaskParamsWatermark::m_nScale), 150, 0 },
        { 1920, 70, Lut, Field(Lut, &CTaskParams3DLut::m_nOpacity), 70, 0 },
        { 1921, 30, Lut, Field(Lut, &CTaskParams3DLut::m_nLuminosity), 30, 0 },
        // Written by the frame itself.
        { 1800, 150, Mapping, Field(Mapping, &MP::nStrength), 150, 30 },
        { 1801, 2, Mapping, Field(Mapping, &MP::nNoiseReduction), 2, 4 },
        { 1802, 60, Mapping, Field(Mapping, &MP::nShadows), 60, 30 },
        // -1 is a value of Lights and of the weights, not "no new value".
        { 1804, -1, Mapping, Field(Mapping, &MP::nLights), -1, 30 },
        { 1805, 70, Mapping, Field(Mapping, &MP::nColor), 70, 30 },
        { 1808, 20, Mapping, Field(Mapping, &MP::nOverburnProtection), 20, 30 },
        { 1813, 50, Mapping, Field(Mapping, &MP::nDetailsNoiseReduction), 50, 30 },
        { 1814, 100, Mapping, Field(Mapping, &MP::nSmallContrasts), 100, 30 },
        { 1815, 120, Mapping, Field(Mapping, &MP::nLargeContrasts), 120, 30 },
        { 1820, 40, Smoothing, Field(Smoothing, &DN::nNoiseColor), 40, 4 },
        { 1821, 30, Smoothing, Field(Smoothing, &DN::nNoise), 30, 4 },
        { 1822, 20, Smoothing, Field(Smoothing, &DN::nSmallContrasts), 20, 4 },
        { 1833, 4, Softness, Field(Softness, &SF::nAreaSize), 4, 1 },
        { 1834, 40, Softness, Field(Softness, &SF::nDarkAreas), 40, 3 },
        { 1835, 50, Softness, Field(Softness, &SF::nBrightAreas), 50, 3 },
        { 1850, -1, Mixer, Field(Mixer, &CTaskParamsRGBMixer::m_nRed), -1, 0 },
        { 1851, 70, Mixer, Field(Mixer, &CTaskParamsRGBMixer::m_nGreen), 70, 0 },
        { 1852, -1, Mixer, Field(Mixer, &CTaskParamsRGBMixer::m_nBlue), -1, 0 },
        { 1853, 80, Mixer, Field(Mixer, &CTaskParamsRGBMixer::m_nLevel), 80, 0 },
        // Commands: the reported value is not looked at.
        { 32981, 0, Merge, Field(Merge, &CTaskParamsMergeHDR::m_nPanoramaMode), 1, 0 },
        { 32982, 0, Load, Field(Load, &CTaskParamsLoad::m_bNoiseReduction), 1, 1 },
        { 32983, 0, Load, Field(Load, &CTaskParamsLoad::m_bCaReduction), 1, 2 },
    };
    return cases;
}

// Each test gets a fresh document with its task list built, a logging start hook, fixed merge and
// load switches, and a call to SnapshotParams(nullptr) on every task. The snapshot runs after the
// switches are set.
class TaskParamMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_doc.BuildTaskList());
        // Returning false starts no processing pass, so the test sees only the restart requests
        // themselves.
        m_doc.m_pfnOnStartProcessing = [this](CTask* pTask, int32_t nCode) {
            m_starts.push_back({ pTask, nCode });
            return false;
        };
        // Known switches, whatever the settings' defaults are.
        m_doc.EditParams<CTaskParamsMergeHDR>(&m_doc.m_taskMerge, [](CTaskParamsMergeHDR& p) {
            p.m_bAlignImages = false;
            p.m_bRemoveGhosts = false;
            p.m_bPanorama = false;
            p.m_nPanoramaMode = 0;
            p.m_nHdrMode = 2;
        });
        m_doc.EditParams<CTaskParamsLoad>(&m_doc.m_taskLoad, [](CTaskParamsLoad& p) {
            p.m_bNoiseReduction = false;
            p.m_bCaReduction = false;
        });
        for (CTask* pTask : AllTasks())
            pTask->SnapshotParams(nullptr);
    }

    // The fourteen tasks the accessors name, in a fixed order, so that records from two calls line
    // up item by item.
    std::vector<CTask*> AllTasks()
    {
        std::vector<CTask*> tasks;
        for (CTask* (*f)(CVelantrixDoc&) : { Colour, Merge, Load, Mapping, Smoothing, Softness, Compensation, Contrast,
                 Mixer, Gradient, Lut, Sharpen, Vignetting, Watermark })
            tasks.push_back(f(m_doc));
        return tasks;
    }

    // The archive bytes of every task's current record.
    std::vector<std::vector<uint8_t>> AllRecords()
    {
        // Each task's current record is copied into a new params object through SnapshotParams and
        // stored as its archive bytes. A change to any field shows up, not only to the fields the
        // tests read.
        std::vector<std::vector<uint8_t>> records;
        for (CTask* pTask : AllTasks()) {
            std::unique_ptr<CTaskParams> p = pTask->CreateParams();
            pTask->SnapshotParams(p.get());
            CMemFile file;
            EXPECT_TRUE(p->StoreToMemFile(&file));
            records.push_back(file.m_bytes);
        }
        return records;
    }

    // With the default mode every call is a complete change, which is what the row cases expect.
    void Send(int32_t nValue, int32_t nId, int32_t nMode = kModeChange)
    {
        ApplyTaskParamChange(m_doc, m_ctx, nValue, nId, nMode);
    }

    CVelantrixDoc m_doc;
    STaskParamContext m_ctx;
    std::vector<SStart> m_starts;
};

TEST_F(TaskParamMessages, EveryRowReachesItsFieldWithOneUndoStepAndItsChangeCode)
{
    // Tab 2 sends row 1865 to m_nCurveGamma[2]. A white of 255 keeps the black point 40 of row
    // 1702 below the white point it passes along, so the setter's clamping leaves the value as
    // sent.
    m_ctx.nCurveTab = 2;
    m_ctx.nWhite = 255;
    for (const SRowCase& c : RowCases()) {
        SCOPED_TRACE(c.nId);
        // Each case clears the restarts and the modified flag, but the undo list keeps growing
        // across cases. The count is therefore compared with the value taken just before the send.
        m_starts.clear();
        m_doc.SetModifiedFlag(false);
        const size_t nEntries = m_doc.m_undo.GetCount();
        // The value is read before the send so that undo can be checked against it, whatever an
        // earlier case left in the same task.
        const int32_t nBefore = c.read(m_doc);
        Send(c.nValue, c.nId);
        EXPECT_EQ(c.read(m_doc), c.nExpected);
        EXPECT_EQ(m_starts, (std::vector<SStart> { { c.pfnTask(m_doc), c.nCode } }));
        EXPECT_EQ(m_doc.m_undo.GetCount(), nEntries + 1);
        EXPECT_TRUE(m_doc.IsModified());
        // The step goes back to the value before it.
        m_doc.OnEditUndo();
        EXPECT_EQ(c.read(m_doc), nBefore);
        // Redo has to bring back the reported value, which shows the step keeps both the old and
        // the new record.
        m_doc.OnEditRedo();
        EXPECT_EQ(c.read(m_doc), c.nExpected);
    }
}

TEST_F(TaskParamMessages, TheTablesHoldExactlyThePanelsRows)
{
    // The ids of all three tables are collected, and any id that appears twice, in one table or
    // across tables, fails. The set must then equal the ids of RowCases, so a new table row also
    // needs a case here.
    std::set<int32_t> table;
    for (const STaskParamSetterRow& r : GetTaskParamSetterRows())
        EXPECT_TRUE(table.insert(r.nId).second) << r.nId;
    for (const STaskParamCommandRow& r : GetTaskParamCommandRows())
        EXPECT_TRUE(table.insert(r.nId).second) << r.nId;
    for (const STaskParamInlineRow& r : GetTaskParamInlineRows())
        EXPECT_TRUE(table.insert(r.nId).second) << r.nId;
    std::set<int32_t> expected;
    for (const SRowCase& c : RowCases())
        expected.insert(c.nId);
    EXPECT_EQ(table, expected);
}

TEST_F(TaskParamMessages, IgnoredIdsChangeNothing)
{
    // The records are taken before any send, so the final comparison catches a change to any field
    // by any ignored id. The ids sit next to real rows and commands, such as 1699, 1704, 1922,
    // 32980 and 32984, as well as 0, -1 and 65535.
    const std::vector<std::vector<uint8_t>> records = AllRecords();
    for (int32_t nId :
        { 1706, 1707, 1708, 1709, 1712, 1715, 1716, 1717, 1720, 1699, 1704, 1922, 0, -1, 32980, 32984, 33009, 65535 }) {
        SCOPED_TRACE(nId);
        // Each id is tried as a change and as a drag start and end, so none of these modes may act
        // on it.
        Send(1, nId);
        Send(5, nId, kModeDragStart);
        Send(6, nId, kModeDragEnd);
    }
    EXPECT_TRUE(m_starts.empty());
    EXPECT_EQ(m_doc.m_undo.GetCount(), 0u);
    EXPECT_FALSE(m_doc.IsModified());
    EXPECT_EQ(AllRecords(), records);
}

TEST_F(TaskParamMessages, LightsDragIsOneUndoStepAndRestartsAfterEveryReport)
{
    // Every report of the drag restarts mapping with code 30, start and end included, yet the
    // whole drag adds only one undo step.
    const SStart mapping30 { &m_doc.m_taskMapping, 30 };
    const auto lights = Field(Mapping, &MP::nLights);
    Send(10, 1804, kModeDragStart);
    Send(-1, 1804, kModeDrag);
    Send(-40, 1804, kModeDrag);
    Send(-1, 1804, kModeDragEnd);
    EXPECT_EQ(lights(m_doc), -1);
    EXPECT_EQ(m_starts, std::vector<SStart>(4, mapping30));
    ASSERT_EQ(m_doc.m_undo.GetCount(), 1u);
    m_doc.OnEditUndo();
    // Undo goes back to 0, the record before the drag, not to the 10 the drag start reported.
    EXPECT_EQ(lights(m_doc), 0);

    // A drag back to where it began records nothing and the end does not
    // restart.
    m_doc.m_taskMapping.SnapshotParams(nullptr);
    m_starts.clear();
    Send(30, 1804, kModeDragStart);
    Send(0, 1804, kModeDragEnd);
    EXPECT_EQ(lights(m_doc), 0);
    // Only the start restarts. The end reports 0, which equals the record, so there is no restart
    // and no new step. The count stays at 1 while CanUndo is false, because the earlier step has
    // been undone.
    EXPECT_EQ(m_starts, std::vector<SStart>(1, mapping30));
    EXPECT_EQ(m_doc.m_undo.GetCount(), 1u);
    EXPECT_FALSE(m_doc.CanUndo());
}

TEST_F(TaskParamMessages, MarkersStoreNothingButStillRestartWithTheEntrysCode)
{
    const auto noise = Field(Mapping, &MP::nNoiseReduction);
    const auto areaSize = Field(Softness, &SF::nAreaSize);
    // During a drag the marker restarts with the entry's code, not the
    // stored-value code.
    Send(-1, 1801, kModeDrag);
    Send(-99, 1833, kModeDrag);
    // 1 and 2 are the values the records already hold, so the marker reports -1 and -99 stored
    // nothing.
    EXPECT_EQ(noise(m_doc), 1);
    EXPECT_EQ(areaSize(m_doc), 2);
    // Row 1801 restarts here with 30, not the 4 it uses when it stores a value. For row 1833 both
    // codes are 1.
    EXPECT_EQ(m_starts, (std::vector<SStart> { { &m_doc.m_taskMapping, 30 }, { &m_doc.m_taskSoftness, 1 } }));
    // As a complete change the record is as it was: no step, no restart.
    m_starts.clear();
    Send(-1, 1801);
    Send(-1, 1834);
    EXPECT_TRUE(m_starts.empty());
    EXPECT_EQ(m_doc.m_undo.GetCount(), 0u);
}

TEST_F(TaskParamMessages, TemperatureAndTintEditTheWhiteBalanceWindowsSlot)
{
    const auto t0 = Field(Colour, &WB::m_nTemperature);
    const auto t1 = Field(Colour, &WB::m_nHighlightTemperature);
    const auto n0 = Field(Colour, &WB::m_nTint);
    const auto n1 = Field(Colour, &WB::m_nHighlightTint);
    // Slot 1 sends the temperature and tint rows to the highlight pair. Slot 0 keeps 6500 and 0
    // until the window switches back to it, and then only the first pair changes.
    m_ctx.nWhiteBalanceSlot = 1;
    Send(5000, 1710);
    Send(-30, 1711);
    EXPECT_EQ(t0(m_doc), 6500);
    EXPECT_EQ(t1(m_doc), 5000);
    EXPECT_EQ(n0(m_doc), 0);
    EXPECT_EQ(n1(m_doc), -30);
    m_ctx.nWhiteBalanceSlot = 0;
    Send(7000, 1710);
    EXPECT_EQ(t0(m_doc), 7000);
    EXPECT_EQ(t1(m_doc), 5000);
}

TEST_F(TaskParamMessages, LevelsRowsPassTheHistogramWindowsOtherValues)
{
    // The context holds the histogram window's other values. Each levels row writes its own value
    // and takes the remaining three from here, as the two reads below show.
    m_ctx = { .nBlack = 10, .nWhite = 200, .nBrightness = 7, .nFourth = 3 };
    Send(40, 1702);
    int32_t v[4] = {};
    auto read = [&] {
        m_doc.EditParams<WB>(&m_doc.m_taskWhiteBalance, [&](WB& p) {
            v[0] = p.m_nBlackPoint;
            v[1] = p.m_nWhitePoint;
            v[2] = p.m_nGamma;
            v[3] = p.m_nReserved;
        });
    };
    read();
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t> { 40, 200, 7, 3 }));
    Send(150, 1703);
    read();
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t> { 10, 150, 7, 3 }));
    // The setter's own clamping still applies: black at or over white
    // raises white.
    Send(220, 1702);
    read();
    // Black 220 against the context's white 200 gives white 221, one above the black point.
    EXPECT_EQ(v[0], 220);
    EXPECT_EQ(v[1], 221);
}

TEST_F(TaskParamMessages, PanoramaCheckBoxTogglesWhateverItReports)
{
    const auto mode = Field(Merge, &CTaskParamsMergeHDR::m_nPanoramaMode);
    // The mode starts at 0 from SetUp. Reports of 0, 0, 1 and 1 each flip it from its previous
    // value, so what is reported makes no difference.
    for (int32_t nReported : { 0, 0, 1, 1 }) {
        const int32_t nBefore = mode(m_doc);
        Send(nReported, ID_PANORAMA_MODE_ROW);
        EXPECT_EQ(mode(m_doc), 1 - nBefore);
    }
}

} // namespace
