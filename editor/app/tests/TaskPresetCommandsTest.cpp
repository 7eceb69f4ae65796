// The frame's document commands run headless against a real document: every
// preset row's fields, its undo entry and restart, the white-balance slot,
// rotation with the crop reset, the reloads, and the enable and check rules.

#include "editor/app/document/TaskPresetCommands.h"
#include "common/ProgramFolders.h"
#include "editor/app/commands/DocCommandTarget.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageRGB16.h"
#include "tasks/colour/C3DLut.h"
#include "tasks/geometry/CScreenPoint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Fields = std::array<int32_t, 5>;
using F = EPresetFamily;

// A value no preset writes: set before a preset so that its every field
// changes, and seen again where the preset keeps a field.
constexpr int32_t kOdd = 3;

// The same restart record as in the panel tests, compared by task pointer and code.
struct SStart {
    CTask* pTask;
    int32_t nCode;
    bool operator==(const SStart& o) const { return pTask == o.pTask && nCode == o.nCode; }
};

// Prints an SStart in gtest failure messages; a null task prints as kind -1.
void PrintTo(const SStart& s, std::ostream* os)
{
    *os << "(task kind " << (s.pTask != nullptr ? s.pTask->m_nKind : -1) << ", code " << s.nCode << ")";
}

// The document is held through a unique_ptr so that Reset can swap in a fresh one. m_starts
// collects every restart the hook receives.
class TaskPresetCommands : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }

    // A fresh document whose start hook records the restarts and starts
    // no pass.
    void Reset()
    {
        m_starts.clear();
        m_pDoc = std::make_unique<CVelantrixDoc>();
        ASSERT_TRUE(m_pDoc->BuildTaskList());
        // The hook returns false, so a restart is recorded but no processing pass runs.
        m_pDoc->m_pfnOnStartProcessing = [this](CTask* pTask, int32_t nCode) {
            m_starts.push_back({ pTask, nCode });
            return false;
        };
    }

    // Maps a preset family to the task whose record it edits. The three mapping families share
    // m_taskMapping and the two sharpness families share m_taskSharpen. The final nullptr is
    // reached only by a value the switch does not list.
    CTask* TaskOf(F family)
    {
        CVelantrixDoc& d = *m_pDoc;
        switch (family) {
        case F::Microcontrast:
        case F::DetailsContrasts:
        case F::DetailsPreset:
            return &d.m_taskMapping;
        case F::Smoothing:
            return &d.m_taskDenoising;
        case F::Softness:
            return &d.m_taskSoftness;
        case F::Vignette:
            return &d.m_taskVignetting;
        case F::LuminanceMixer:
            return &d.m_taskMixer;
        case F::SharpnessNeutral:
        case F::SharpnessPreset:
            return &d.m_taskSharpen;
        case F::DynamicContrast:
            return &d.m_taskContrast;
        case F::Compensation:
            return &d.m_taskCompensation;
        case F::WhiteBalance:
            return &d.m_taskWhiteBalance;
        }
        return nullptr;
    }

    // The fields a family's values name, in the order of its row; with
    // pWrite, they are set to it first (straight into the record: no
    // undo, no restart).
    Fields Read(F family, int32_t nSlot = 0, const int32_t* pWrite = nullptr)
    {
        Fields f {};
        CTask* pTask = TaskOf(family);
        // When pWrite is given, io first stores *pWrite in the field and then copies the field
        // into slot i, so the same pass both seeds and reads.
        auto io = [&](int32_t& field, int i) {
            if (pWrite != nullptr)
                field = *pWrite;
            f[i] = field;
        };
        CVelantrixDoc& d = *m_pDoc;
        switch (family) {
        case F::Microcontrast:
        case F::DetailsContrasts:
        case F::DetailsPreset:
            d.EditParams<CTaskParamsMapping>(pTask, [&](CTaskParamsMapping& p) {
                if (family == F::Microcontrast) {
                    io(p.nStrength, 0), io(p.nNoiseReduction, 1), io(p.nShadows, 2), io(p.nLights, 3);
                    io(p.nOverburnProtection, 4);
                } else if (family == F::DetailsContrasts) {
                    io(p.nSmallContrasts, 0), io(p.nLargeContrasts, 1);
                } else {
                    // The colour-detection flag is set to true rather than kOdd and read back as 0
                    // or 1 in slot 2.
                    io(p.bHighContrast, 0), io(p.nDetailsEdgeDetection, 1);
                    if (pWrite != nullptr)
                        p.bColorDetection = true;
                    f[2] = p.bColorDetection ? 1 : 0;
                }
            });
            break;
        case F::Smoothing:
            d.EditParams<CTaskParamsDenoising>(pTask, [&](CTaskParamsDenoising& p) {
                // Only bit 0 of the dust flag is compared. Seeding sets that bit to 1 instead of
                // kOdd.
                if (pWrite != nullptr)
                    p.bDustAndScratches = 1;
                f[0] = p.bDustAndScratches & 1;
                io(p.nNoiseColor, 1), io(p.nNoise, 2), io(p.nSmallContrasts, 3), io(p.nLargeContrasts, 4);
            });
            break;
        case F::Softness:
            d.EditParams<CTaskParamsSoftness>(
                pTask, [&](CTaskParamsSoftness& p) { io(p.nDarkAreas, 0), io(p.nBrightAreas, 1); });
            break;
        case F::Vignette:
            d.EditParams<CTaskParamsVignetting>(pTask, [&](CTaskParamsVignetting& p) { io(p.m_nAmount, 0); });
            break;
        case F::LuminanceMixer:
            d.EditParams<CTaskParamsRGBMixer>(pTask, [&](CTaskParamsRGBMixer& p) {
                io(p.m_nRed, 0), io(p.m_nGreen, 1), io(p.m_nBlue, 2), io(p.m_nLevel, 3);
            });
            break;
        case F::SharpnessNeutral:
        case F::SharpnessPreset:
            d.EditParams<CTaskParamsSharpen>(
                pTask, [&](CTaskParamsSharpen& p) { io(p.m_nAmount, 0), io(p.m_nRadius, 1), io(p.m_nThreshold, 2); });
            break;
        case F::DynamicContrast:
            d.EditParams<CTaskParamsContrast>(
                pTask, [&](CTaskParamsContrast& p) { io(p.m_nStrength, 0), io(p.m_nOverburnProtection, 1); });
            break;
        case F::Compensation:
            d.EditParams<CTaskParamsCompensation>(
                pTask, [&](CTaskParamsCompensation& p) { io(p.m_nDarkAreas, 0), io(p.m_nBrightAreas, 1); });
            break;
        case F::WhiteBalance:
            d.EditParams<CTaskParamsWhiteBalance>(pTask, [&](CTaskParamsWhiteBalance& p) {
                // nSlot 1 picks the highlight pair and any other value picks the first pair. Slot
                // 2 holds the sum of the three neutral colour bytes, which is 27 after seeding
                // with 9.
                io(nSlot == 1 ? p.m_nHighlightTemperature : p.m_nTemperature, 0);
                io(nSlot == 1 ? p.m_nHighlightTint : p.m_nTint, 1);
                uint8_t* pColor = nSlot == 1 ? p.m_HighlightNeutralColor : p.m_NeutralColor;
                if (pWrite != nullptr)
                    pColor[0] = pColor[1] = pColor[2] = 9;
                f[2] = pColor[0] + pColor[1] + pColor[2];
            });
            break;
        }
        return f;
    }

    std::unique_ptr<CVelantrixDoc> m_pDoc;
    std::vector<SStart> m_starts;
};

// What the row leaves in the fields Read shows, from a record whose fields
// were all kOdd (and whose flags were set); 0 where Read shows nothing.
Fields Expected(const STaskPreset& row)
{
    const auto& v = row.values;
    switch (row.family) {
    case F::Microcontrast: {
        Fields e = v;
        for (int32_t& n : e)
            n = n == kPresetKeep ? kOdd : n;
        return e;
    }
    case F::DetailsContrasts:
    case F::Compensation:
        return { v[0], v[1], 0, 0, 0 };
    case F::DetailsPreset:
    case F::SharpnessPreset:
        return { v[0], v[1], v[2], 0, 0 };
    case F::Smoothing:
        return { v[0], v[1], v[2], v[3], 0 };
    case F::Softness:
        return { v[0], v[0], 0, 0, 0 };
    case F::Vignette:
        return { v[0], 0, 0, 0, 0 };
    case F::SharpnessNeutral:
        return { v[0], kOdd, kOdd, 0, 0 };
    case F::DynamicContrast:
        return { v[0], kOdd, 0, 0, 0 };
    case F::LuminanceMixer:
        return { v[0], v[1], v[2], kOdd, 0 };
    case F::WhiteBalance:
        return { v[0], v[1], 0, 0, 0 };
    }
    return {};
}

// ---------------------------------------------------------------------------
// Every preset row

TEST_F(TaskPresetCommands, EveryPresetWritesItsFieldsAsOneUndoStepAndRestartsWithItsCode)
{
    // Pinning the count means that adding or dropping a preset row shows up here. The loop also
    // checks that the ids rise strictly.
    ASSERT_EQ(GetTaskPresets().size(), 55u);
    int32_t nLastId = 0;
    for (const STaskPreset& row : GetTaskPresets()) {
        SCOPED_TRACE(std::to_string(row.nId) + " " + row.pText);
        EXPECT_LT(nLastId, row.nId) << "rows are ordered by id";
        nLastId = row.nId;
        // One document for all rows (a fresh one per row is slow under the
        // sanitizer): the undo list, the restarts and the flag start empty.
        m_pDoc->m_undo.Clear();
        m_pDoc->SetModifiedFlag(false);
        m_starts.clear();
        // Every field Read names is seeded with kOdd straight into the record, with no step, so
        // the preset must change each field it writes. The returned values are not used.
        Read(row.family, 0, &kOdd);
        // This read is taken after seeding, so the undo at the end of the loop is checked against
        // the kOdd values.
        const Fields before = Read(row.family);
        CTask* pTask = TaskOf(row.family);

        ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, row.nId));
        EXPECT_EQ(Read(row.family), Expected(row));
        ASSERT_EQ(m_pDoc->m_undo.GetCount(), 1u);
        // The newest entry covers exactly one task slot, the family's task, and carries the row's
        // change code. That code is checked separately from the restart code.
        const CUndoFile* pEntry = m_pDoc->m_undo.GetNewest();
        ASSERT_EQ(pEntry->GetSlotCount(), 1u);
        EXPECT_EQ(pEntry->m_tasks[0], pTask);
        EXPECT_EQ(pEntry->m_nChangeCode, row.nChangeCode);
        EXPECT_EQ(m_starts, (std::vector<SStart> { { pTask, row.nRestartCode } }));
        EXPECT_TRUE(m_pDoc->IsModified());

        // Pressed again: the preset is in force, nothing more.
        ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, row.nId));
        EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);
        EXPECT_EQ(m_starts.size(), 1u);

        // Undo has to restore the seeded fields captured in before.
        m_pDoc->OnEditUndo();
        EXPECT_EQ(Read(row.family), before);
    }
}

TEST_F(TaskPresetCommands, PresetAlreadyInForceAddsNoStep)
{
    // These four values are the ones preset 33051 writes to strength, noise reduction, shadows and
    // lights. With them already in place the command adds no step, no restart and no modified
    // flag.
    const int32_t k50000[] = { 50, 0, 0, 0 };
    m_pDoc->EditParams<CTaskParamsMapping>(&m_pDoc->m_taskMapping, [&](CTaskParamsMapping& p) {
        p.nStrength = k50000[0], p.nNoiseReduction = k50000[1], p.nShadows = k50000[2], p.nLights = k50000[3];
        p.nOverburnProtection = 40;
    });
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, 33051));
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 0u);
    EXPECT_TRUE(m_starts.empty());
    EXPECT_FALSE(m_pDoc->IsModified());
    EXPECT_EQ(Read(F::Microcontrast)[4], 40) << "the overburn protection is not the preset's";
}

TEST_F(TaskPresetCommands, WhiteBalancePresetsChangeOnlyTheSlotOfTheWindow)
{
    m_pDoc->EditParams<CTaskParamsWhiteBalance>(&m_pDoc->m_taskWhiteBalance, [](CTaskParamsWhiteBalance& p) {
        p.m_nTemperature = 4000, p.m_nTint = 20, p.m_nHighlightTemperature = 7000, p.m_nHighlightTint = 30;
        p.m_NeutralColor[0] = p.m_NeutralColor[1] = p.m_NeutralColor[2] = 100;
        p.m_HighlightNeutralColor[0] = p.m_HighlightNeutralColor[1] = p.m_HighlightNeutralColor[2] = 200;
    });
    STaskCommandContext lights;
    lights.nWhiteBalanceSlot = 1;
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, 32876, lights)); // "Daylight"
    // Slot 1 takes 5500 and -50, and its neutral colour sum drops from 600 to 0. Slot 0 keeps 4000
    // and 20, and its sum stays at 300.
    EXPECT_EQ(Read(F::WhiteBalance, 1), (Fields { 5500, -50, 0, 0, 0 }));
    EXPECT_EQ(Read(F::WhiteBalance, 0), (Fields { 4000, 20, 300, 0, 0 }));
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 1u);

    // The neutral temperature and tint of the slot keep the other pair.
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_WB_NEUTRAL_TEMPERATURE, lights));
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_WB_NEUTRAL_TINT, lights));
    EXPECT_EQ(Read(F::WhiteBalance, 1)[0], 6500);
    EXPECT_EQ(Read(F::WhiteBalance, 1)[1], 0);
    EXPECT_EQ(Read(F::WhiteBalance, 0)[0], 4000);
    EXPECT_EQ(Read(F::WhiteBalance, 0)[1], 20);
    // Without a context argument the command edits slot 0. Only its temperature becomes 6500, and
    // its tint stays at 20.
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_WB_NEUTRAL_TEMPERATURE));
    EXPECT_EQ(Read(F::WhiteBalance, 0)[0], 6500);
    EXPECT_EQ(Read(F::WhiteBalance, 0)[1], 20);
}

TEST_F(TaskPresetCommands, RotationResetsTheCropCornersAndSetsTheAngle)
{
    const struct {
        int32_t nId;
        int32_t nAngle;
    } cases[] = { { 32867, 90 }, { 32868, 180 }, { 32869, 270 }, { 32866, 0 }, { 32867, 90 }, { 32971, 0 } };
    m_pDoc->EditParams<CTaskParamsRotate>(&m_pDoc->m_taskRotate, [](CTaskParamsRotate& p) { p.m_nAngle = 0; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nId);
        // The corners are filled with non-default points before every command, so the check proves
        // that the command reset them to default CScreenPoint values.
        CScreenPoint corners[4] = { { 1, 2, 40, 30 }, { 3, 4, 40, 30 }, { 5, 6, 40, 30 }, { 7, 8, 40, 30 } };
        STaskCommandContext context;
        context.pCropCorners = corners;
        ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, c.nId, context));
        for (const CScreenPoint& pt : corners)
            EXPECT_TRUE(pt.IsSameAs(CScreenPoint()));
        EXPECT_EQ(ReadTaskCommandFacts(*m_pDoc).nRotation, c.nAngle);
    }
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 6u);
}

TEST_F(TaskPresetCommands, WatermarkPositionsAreOneStepEach)
{
    m_pDoc->EditParams<CTaskParamsWatermark>(
        &m_pDoc->m_taskWatermark, [](CTaskParamsWatermark& p) { p.m_nPosition = 0; });
    for (int32_t nId = ID_WATERMARK_POSITION_FIRST; nId <= ID_WATERMARK_POSITION_LAST; ++nId) {
        ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, nId));
        // The position set is the id minus ID_WATERMARK_POSITION_FIRST, so the first id in the
        // range selects position 0.
        EXPECT_EQ(ReadTaskCommandFacts(*m_pDoc).nWatermarkPosition, nId - ID_WATERMARK_POSITION_FIRST);
    }
    // Position 0 is in force: the first press changes nothing.
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 5u);
}

// Both files are named but no table or mark is loaded, so the reloads have nothing to drop: no
// restart, no step and no modified flag.
TEST_F(TaskPresetCommands, ReloadWithoutALoadedTableChangesNothing)
{
    m_pDoc->m_task3DLut.SetFileName("/nowhere/table.cube");
    m_pDoc->m_taskWatermark.SetWatermarkFile("/nowhere/mark.png");
    const size_t nEntries = m_pDoc->m_undo.GetCount();
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_LUT_RELOAD));
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_WATERMARK_RELOAD));
    EXPECT_TRUE(m_starts.empty());
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), nEntries);
    EXPECT_FALSE(m_pDoc->IsModified());
}

TEST_F(TaskPresetCommands, ReloadOfAHeldTableFreesItAndRestartsTheTask)
{
    CAImageRGB16 grid;
    // A table is built from the test image and marked as loaded from a path and done. The reload
    // then has a table to free, after which it clears the path, sets the task back to not
    // processed, and restarts it with code 0 without an undo step.
    ASSERT_TRUE(Create3DLutTestImage(&grid));
    CTask3DLut& lut = m_pDoc->m_task3DLut;
    ASSERT_EQ(lut.m_lut.BuildFromTestImage(&grid, "grid"), 0);
    lut.m_strLoadedPath = "/nowhere/table.cube";
    lut.m_nState = TASK_STATE_DONE;
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_LUT_RELOAD));
    EXPECT_FALSE(lut.m_lut.HasData());
    EXPECT_TRUE(lut.m_strLoadedPath.empty());
    EXPECT_EQ(lut.m_nState.load(), TASK_STATE_NOT_PROCESSED);
    EXPECT_EQ(m_starts, (std::vector<SStart> { { &lut, 0 } }));
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 0u);
}

TEST_F(TaskPresetCommands, OtherIdsAreNotTaken)
{
    // These ids are outside every command the function handles. Each returns false and leaves the
    // undo list empty.
    for (int32_t nId : { 0, 32900, 33049, 33056, 33156, 33169, 33179 })
        EXPECT_FALSE(ApplyTaskCommand(*m_pDoc, nId)) << nId;
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 0u);
}

// ---------------------------------------------------------------------------
// Enable and check rules

struct SStateCase {
    const char* pName;
    STaskCommandFacts facts;
    int32_t nId;
    bool bEnabled;
    int32_t nCheck;
};

// Builds facts from the images, watermark, LUT and angle values; every other field keeps the
// default of STaskCommandFacts.
STaskCommandFacts With(bool bImages, bool bWatermark = false, bool bLut = false, int32_t nAngle = 0)
{
    STaskCommandFacts f;
    f.bHasImages = bImages;
    f.bWatermarkFile = bWatermark;
    f.bLutFile = bLut;
    f.nRotation = nAngle;
    return f;
}

TEST(TaskCommandStates, FollowTheImagesFilesCurvesAndAngle)
{
    STaskCommandFacts rgbPoints = With(false);
    rgbPoints.bRgbCurvePoints = true;
    STaskCommandFacts hslPoints = With(false);
    hslPoints.bHslCurvePoints = true;
    STaskCommandFacts lights = With(true);
    lights.nWhiteBalanceSlot = 1;
    STaskCommandFacts position3 = With(true);
    position3.nWatermarkPosition = 3;
    // An nCheck of -1 marks commands with no check mark, and only ids 33150 to 33155 are expected
    // to be radio items. The rotation check follows the angle whether or not images exist. The
    // split item 32971 is checked at 90 and unchecked at 0. "Remove LUT" looks at the LUT file
    // only, not at the watermark file.
    const SStateCase cases[] = {
        { "preset, no images", With(false), 33051, false, -1 },
        { "preset, images", With(true), 33051, true, -1 },
        { "white balance preset, images", With(true), 32876, true, -1 },
        { "neutral tint, no images", With(false), 32862, false, -1 },
        { "browse watermark, images", With(true), 33157, true, -1 },
        { "browse LUT, no images", With(false), 33170, false, -1 },
        { "remove watermark without file", With(true), 33158, false, -1 },
        { "reload watermark with file", With(true, true), 33159, true, -1 },
        { "watermark file, no images", With(false, true), 33158, false, -1 },
        { "remove LUT without file", With(true, true), 33171, false, -1 },
        { "reload LUT with file", With(true, false, true), 33172, true, -1 },
        { "favourites with file", With(true, false, true), 33173, true, -1 },
        { "favourites folder 5 with file", With(true, false, true), 33178, true, -1 },
        { "favourites folder 1 without file", With(true), 33174, false, -1 },
        { "favourites without images", With(false, false, true), 33173, false, -1 },
        { "RGB points: straighten", rgbPoints, 33111, true, -1 },
        { "RGB points: remove all", rgbPoints, 33113, true, -1 },
        { "no RGB points", hslPoints, 33112, false, -1 },
        { "HSL points: up", hslPoints, 33121, true, -1 },
        { "HSL points: remove all", hslPoints, 33125, true, -1 },
        { "no HSL points", rgbPoints, 33124, false, -1 },
        { "angle 0: none checked", With(true), 32866, true, 1 },
        { "angle 0: right", With(true), 32867, true, 0 },
        { "angle 0: split", With(true), 32971, true, 0 },
        { "angle 90: right", With(true, false, false, 90), 32867, true, 1 },
        { "angle 90: none", With(true, false, false, 90), 32866, true, 0 },
        { "angle 90: split", With(true, false, false, 90), 32971, true, 1 },
        { "angle 180", With(true, false, false, 180), 32868, true, 1 },
        { "angle 270", With(true, false, false, 270), 32869, true, 1 },
        { "angle 270: 180", With(true, false, false, 270), 32868, true, 0 },
        { "angle 270, no images", With(false, false, false, 270), 32869, false, 1 },
        { "lights off", With(true), 32882, true, 0 },
        { "lights on", lights, 32882, true, 1 },
        { "watermark position 3", position3, 33153, true, 1 },
        { "watermark position 0", position3, 33150, true, 0 },
    };
    for (const SStateCase& c : cases) {
        SCOPED_TRACE(c.pName);
        STaskCommandState state;
        ASSERT_TRUE(GetTaskCommandState(c.nId, c.facts, state));
        EXPECT_EQ(state.bEnabled, c.bEnabled);
        EXPECT_EQ(state.nCheck, c.nCheck);
        EXPECT_EQ(state.bRadio, c.nId >= 33150 && c.nId <= 33155);
    }
    STaskCommandState state;
    // 32900 is not a command with a state, so the call returns false.
    EXPECT_FALSE(GetTaskCommandState(32900, With(true), state));
}

TEST_F(TaskPresetCommands, FactsComeFromTheDocument)
{
    // A strip whose item count the test sets. bHasImages is false both with no strip and with a
    // strip holding zero items.
    struct CStrip : IProjectStrip {
        void SetProjectItems(const CThumbProjectList&) override { }
        void Refresh() override { }
        size_t GetItemCount() const override { return m_nItems; }
        size_t m_nItems = 0;
    } strip;
    EXPECT_FALSE(ReadTaskCommandFacts(*m_pDoc).bHasImages);
    m_pDoc->m_pStrip = &strip;
    EXPECT_FALSE(ReadTaskCommandFacts(*m_pDoc).bHasImages);
    strip.m_nItems = 1;
    // Only the file name is set and no table is loaded, yet bLutFile is expected to be true, so
    // the fact follows the name.
    m_pDoc->m_task3DLut.SetFileName("/nowhere/table.cube");
    const STaskCommandFacts facts = ReadTaskCommandFacts(*m_pDoc);
    EXPECT_TRUE(facts.bHasImages);
    EXPECT_TRUE(facts.bLutFile);
    EXPECT_FALSE(facts.bWatermarkFile);
    // The strip is a local object, so the document's pointer to it is cleared before it goes out
    // of scope.
    m_pDoc->m_pStrip = nullptr;
}

TEST_F(TaskPresetCommands, TheDocumentsCommandTargetRunsThemWithTheFramesContext)
{
    CDocCommandTarget target(*m_pDoc);
    // The target asks this factory for a context on each command. The value 7500 in slot 1 below
    // proves that slot 1 was used.
    target.m_pfnContext = [] {
        STaskCommandContext context;
        context.nWhiteBalanceSlot = 1;
        return context;
    };
    m_pDoc->EditParams<CTaskParamsRotate>(&m_pDoc->m_taskRotate, [](CTaskParamsRotate& p) { p.m_nAngle = 0; });
    EXPECT_TRUE(target.OnCommand(32878)); // "Shade"
    EXPECT_EQ(Read(F::WhiteBalance, 1)[0], 7500);
    EXPECT_TRUE(target.OnCommand(ID_ROTATE_180));
    EXPECT_TRUE(target.OnCommand(ID_LUT_ADD_FAVOURITE)) << "without a LUT file it copies nothing";
    EXPECT_TRUE(target.OnCommand(ID_LUT_FAVOURITE_LAST));

    CCmdUI rotate(ID_ROTATE_180);
    // Rotation 180 is disabled because there are no images, but it is still checked, because the
    // ID_ROTATE_180 command above set the angle.
    ASSERT_TRUE(target.OnUpdateCommand(rotate));
    EXPECT_FALSE(rotate.IsEnabled()) << "no images";
    EXPECT_EQ(rotate.GetCheck(), 1);
    CCmdUI remove(ID_WATERMARK_REMOVE);
    ASSERT_TRUE(target.OnUpdateCommand(remove));
    EXPECT_FALSE(remove.IsEnabled());
    CCmdUI curve(ID_RGB_CURVE_FIRST);
    EXPECT_FALSE(target.OnUpdateCommand(curve)) << "the curve windows answer for their points";
}

// ---------------------------------------------------------------------------
// LUT favourites

namespace fs = std::filesystem;

// Answers every box with one button and keeps the texts.
struct SAnsweringBoxes : IMessageBoxes {
    // Records each text and gives the preset answer, which is IDNO unless a test changes it.
    int32_t MessageBox(const std::string& strText, uint32_t /*nType*/) override
    {
        texts.push_back(strText);
        return nAnswer;
    }
    std::vector<std::string> texts;
    int32_t nAnswer = IDNO;
};

// The user's data folder is a temporary of the test's own, so that the
// favourites folders hold only what the test put there.
class LutFavourites : public TaskPresetCommands {
protected:
    // XDG_DATA_HOME is pointed at a fresh temporary folder and the answering boxes are swapped
    // into g_app. TearDown restores both, setting the variable back or unsetting it as it was
    // before, and then deletes the folder.
    void SetUp() override
    {
        TaskPresetCommands::SetUp();
        char tmpl[] = "/tmp/vxfavXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        const char* pszData = std::getenv("XDG_DATA_HOME");
        m_bHadData = pszData != nullptr;
        m_strOldData = m_bHadData ? pszData : "";
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
    }
    void TearDown() override
    {
        g_app.pMessageBoxes = m_pSavedBoxes;
        if (m_bHadData)
            ::setenv("XDG_DATA_HOME", m_strOldData.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(m_root);
    }

    // Favourite folder n is preset slot 3 + n, the same mapping LutFavouriteSlot is checked
    // against below.
    static fs::path Folder(int32_t n)
    {
        fs::path folder;
        std::string strMask;
        EXPECT_TRUE(GetPresetFolder(3 + n, folder, strMask));
        return folder;
    }
    // The source table is written under a separate luts folder, outside every favourites folder.
    fs::path MakeLut(const std::string& strName, const std::string& strText)
    {
        fs::create_directories(m_root / "luts");
        const fs::path file = m_root / "luts" / strName;
        std::ofstream(file) << strText;
        return file;
    }
    static std::string Read(const fs::path& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_root;
    bool m_bHadData = false;
    std::string m_strOldData;
    IMessageBoxes* m_pSavedBoxes = nullptr;
    SAnsweringBoxes m_boxes;
};

TEST_F(LutFavourites, TheSplitButtonAndTheFolderItemsCopyIntoTheirFolders)
{
    const fs::path lut = MakeLut("film.cube", "LUT_3D_SIZE 2\n");
    m_pDoc->m_task3DLut.SetFileName(lut.string());
    const struct {
        int32_t nId;
        int32_t nFolder;
    } cases[] = { { ID_LUT_ADD_FAVOURITE, 1 }, { 33174, 1 }, { 33175, 2 }, { 33178, 5 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nId);
        EXPECT_EQ(LutFavouriteSlot(c.nId), 3 + c.nFolder);
        // The folder is removed first, so the copy meets no file of the same name and no question
        // is asked.
        fs::remove_all(Folder(c.nFolder));
        ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, c.nId));
        EXPECT_EQ(Read(Folder(c.nFolder) / "film.cube"), "LUT_3D_SIZE 2\n");
        EXPECT_TRUE(m_boxes.texts.empty()) << "a new name asks nothing";
    }
    EXPECT_TRUE(m_starts.empty());
    EXPECT_EQ(m_pDoc->m_undo.GetCount(), 0u) << "a copy is no change of the project";
    // 33172 and 33179 are not favourite ids, so both give -1.
    EXPECT_EQ(LutFavouriteSlot(33172), -1);
    EXPECT_EQ(LutFavouriteSlot(33179), -1);
}

TEST_F(LutFavourites, AFileOfThatNameIsReplacedOnlyWhenTheUserAgrees)
{
    const fs::path lut = MakeLut("film.cube", "new");
    m_pDoc->m_task3DLut.SetFileName(lut.string());
    const fs::path target = Folder(1) / "film.cube";
    std::ofstream(target) << "kept";

    m_boxes.nAnswer = IDNO;
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_LUT_ADD_FAVOURITE));
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    // The question names the file in double quotes.
    EXPECT_NE(m_boxes.texts[0].find("\"film.cube\""), std::string::npos) << m_boxes.texts[0];
    EXPECT_EQ(Read(target), "kept");

    m_boxes.nAnswer = IDYES;
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_LUT_ADD_FAVOURITE));
    EXPECT_EQ(m_boxes.texts.size(), 2u);
    EXPECT_EQ(Read(target), "new");

    // Without anyone to ask, the file stays.
    std::ofstream(target) << "kept";
    // With no message boxes passed in, an existing file is left as it is and the result is Kept.
    EXPECT_EQ(CopyLutToFavourites(*m_pDoc, ID_LUT_ADD_FAVOURITE, nullptr), ELutFavourite::Kept);
    EXPECT_EQ(Read(target), "kept");
}

TEST_F(LutFavourites, ABackslashIsPartOfTheFileName)
{
    // Legal in a Linux file name: the whole name is the copy's name, not
    // the part after the backslash.
    const fs::path lut = MakeLut("warm\\dusk.cube", "dusk");
    m_pDoc->m_task3DLut.SetFileName(lut.string());
    // The target is the folder joined with the whole file name, backslash included.
    EXPECT_EQ(LutFavouriteTarget("/f", lut), fs::path("/f/warm\\dusk.cube"));
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, 33175));
    EXPECT_EQ(Read(Folder(2) / "warm\\dusk.cube"), "dusk");
    EXPECT_FALSE(fs::exists(Folder(2) / "dusk.cube"));
    // Exactly one entry in the folder shows that no second copy was made under the shorter name.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder(2)), fs::directory_iterator()), 1);
}

TEST_F(LutFavourites, NothingHappensWithoutAFileAndAFailedCopyIsReported)
{
    // With no LUT file named, both the split button and id 33172 give Nothing.
    EXPECT_EQ(CopyLutToFavourites(*m_pDoc, ID_LUT_ADD_FAVOURITE, nullptr), ELutFavourite::Nothing);
    EXPECT_EQ(CopyLutToFavourites(*m_pDoc, 33172, nullptr), ELutFavourite::Nothing);
    // The file is named but does not exist, so the copy fails, one message is shown and nothing is
    // created in the folder.
    m_pDoc->m_task3DLut.SetFileName((m_root / "gone.cube").string());
    ASSERT_TRUE(ApplyTaskCommand(*m_pDoc, ID_LUT_ADD_FAVOURITE));
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_NE(m_boxes.texts[0].find("could not be copied"), std::string::npos);
    EXPECT_FALSE(fs::exists(Folder(1) / "gone.cube"));
}

} // namespace
