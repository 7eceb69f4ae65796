// The document's parameter setters: what each writes, the undo entry it makes,
// the modified flag and the restart of processing, seen through the
// document's start hook.

#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "image/colour/ColorMath.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/TempFolder.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TaskOf = std::function<CTask*(CVelantrixDoc&)>;

// Turns a pointer to one of the document's task members into a getter, so each table row can name
// its task before a document exists and resolve it against m_doc when the row runs.
template <class TTask> TaskOf Task(TTask CVelantrixDoc::*pMember)
{
    return [pMember](CVelantrixDoc& doc) -> CTask* { return &(doc.*pMember); };
}

// A copy of the task's current record.
template <class TParams> std::unique_ptr<TParams> Rec(CTask& task)
{
    // Builds an empty record of the task's own parameter type, then has the task copy its current
    // values into it.
    std::unique_ptr<CTaskParams> p = task.CreateParams();
    task.SnapshotParams(p.get());
    // The cast is only valid when TParams is the type CreateParams produced for this task, so
    // every caller must pair the task with its own record type.
    return std::unique_ptr<TParams>(static_cast<TParams*>(p.release()));
}

// The archive bytes of the task's current record.
std::vector<uint8_t> Bytes(CTask& task)
{
    // Stores the current record to memory so that two states can be compared byte for byte,
    // including fields no row checks by name.
    std::unique_ptr<CTaskParams> p = task.CreateParams();
    task.SnapshotParams(p.get());
    CMemFile file;
    // A failed store would leave the byte vector empty and hide real differences, so the failure
    // is flagged here rather than ignored.
    EXPECT_TRUE(p->StoreToMemFile(&file));
    return file.m_bytes;
}

// One call of the document's start hook: the task processing would restart from and the code it
// was given.
struct SStart {
    CTask* pTask;
    int32_t nCode;
    // Equality is needed so whole vectors of starts can be compared with EXPECT_EQ.
    bool operator==(const SStart& o) const { return pTask == o.pTask && nCode == o.nCode; }
};

// Lets gtest print a start as task kind and code when a comparison fails, instead of raw bytes; a
// null task prints as kind -1.
void PrintTo(const SStart& s, std::ostream* os)
{
    *os << "(task kind " << (s.pTask != nullptr ? s.pTask->m_nKind : -1) << ", code " << s.nCode << ")";
}

// Fills a 16-bit RGB image of w x h whose pixel (x, y) has the bytes
// rgb(x, y) in every channel's high and low byte.
void Fill(CAImage* pImage, uint32_t w, uint32_t h, const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& rgb)
{
    ASSERT_NE(pImage, nullptr);
    ASSERT_TRUE(pImage->Allocate(w, h));
    // Widening w to size_t before multiplying by 3 keeps the row length from being computed in 32
    // bits.
    std::vector<uint16_t> row(size_t { w } * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const std::array<uint8_t, 3> c = rgb(x, y);
            // Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 255
            // becomes 65535 and 100 becomes 25700; a pick that reads either byte sees the original
            // value.
            for (int i = 0; i < 3; ++i)
                row[size_t { x } * 3 + i] = static_cast<uint16_t>(c[i] * 257u);
        }
        // Rows are written one at a time from x 0, each w pixels wide, so the image must be
        // allocated at w x h first.
        pImage->PutRowRGB16(row.data(), 0, y, w);
    }
}

// The colour task's input: black except a few known pixels.
//   (1, 1) = 100, 50, 20   (2, 2) = 50, 100, 200   (3, 2) = 31, 31, 31
//   (5, 2) = white (outside the 5 x 5 block of (2, 2))
//   (10, 1) = pure red     (11, 1) = pure blue
std::array<uint8_t, 3> PickPixel(uint32_t x, uint32_t y)
{
    if (x == 1 && y == 1)
        return { 100, 50, 20 };
    if (x == 2 && y == 2)
        return { 50, 100, 200 };
    if (x == 3 && y == 2)
        return { 31, 31, 31 };
    if (x == 5 && y == 2)
        return { 255, 255, 255 };
    if (x == 10 && y == 1)
        return { 255, 0, 0 };
    if (x == 11 && y == 1)
        return { 0, 0, 255 };
    // Every pixel not listed is black, which the white point pick skips when averaging, so only
    // the listed pixels inside a pick's block count.
    return { 0, 0, 0 };
}

// Each test gets a fresh document whose start hook only records requests, so no processing runs
// unless a test sets m_bRun.
class DocumentSetters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tasks must exist before the hook is set and before any record is snapshotted below.
        ASSERT_TRUE(m_doc.BuildTaskList());
        // Every restart the document asks for lands in m_starts, in call order, and whether it may
        // go ahead is decided by m_bRun at that moment.
        m_doc.m_pfnOnStartProcessing = [this](CTask* pTask, int32_t nCode) {
            m_starts.push_back({ pTask, nCode });
            return m_bRun;
        };
        // Known switches, whatever the settings' defaults are.
        CTaskParamsMergeHDR merge;
        // The current record is taken whole and only the named fields are changed, so the rest
        // keep the settings' values; the rows that toggle alignment, ghosts, panorama, HDR mode,
        // noise and aberration then always start from a known side.
        m_doc.m_taskMerge.SnapshotParams(&merge);
        merge.m_bAlignImages = false;
        merge.m_bRemoveGhosts = false;
        merge.m_bPanorama = false;
        merge.m_nPanoramaMode = 0;
        // A mode other than 0 is set so the SetHdrMode(0) row makes a real change.
        merge.m_nHdrMode = 2;
        m_doc.m_taskMerge.SetParams(merge);
        CTaskParamsLoad load;
        m_doc.m_taskLoad.SnapshotParams(&load);
        load.m_bNoiseReduction = false;
        load.m_bCaReduction = false;
        m_doc.m_taskLoad.SetParams(load);
    }

    // Gives the colour and HSL tasks the pick image as input: the contrast
    // task works (strength 50) and its output holds the pixels. The rotate
    // task gets a 40 x 30 input through the fusion task's output.
    void InstallImages()
    {
        // Strength 50 makes the contrast task one that does work, so its output is the image the
        // white balance and HSL tasks read, as the asserts below confirm.
        CTaskParamsContrast contrast;
        m_doc.m_taskContrast.SnapshotParams(&contrast);
        contrast.m_nStrength = 50;
        m_doc.m_taskContrast.SetParams(contrast);
        // A 12 x 8 image is the smallest that holds every pick pixel, including (11, 1); x 12 is
        // then just outside it.
        Fill(m_doc.m_taskContrast.m_pOutput.get(), 12, 8, PickPixel);
        // The fusion output is 40 x 30, the size GetCropRect is given when the crop row is
        // checked.
        Fill(m_doc.m_taskFusion.m_pOutput.get(), 40, 30, [](uint32_t x, uint32_t y) {
            return std::array<uint8_t, 3> { static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7 };
        });
        // These asserts pin the wiring the pick rows rely on; if the input chain changed, the
        // picks would read another image and fail with confusing values.
        ASSERT_EQ(m_doc.m_taskWhiteBalance.GetInputImage(), m_doc.m_taskContrast.m_pOutput.get());
        ASSERT_EQ(m_doc.m_taskHsl.GetInputImage(), m_doc.m_taskContrast.m_pOutput.get());
        ASSERT_EQ(m_doc.m_taskRotate.GetInputImage(), m_doc.m_taskFusion.m_pOutput.get());
    }

    // A bracket of three small exposures as the project's images.
    void LoadBracket()
    {
        // Three 64 x 48 exposures keep a whole pass short while still giving the merge step
        // several images.
        SBracketSpec spec;
        spec.nWidth = 64;
        spec.nHeight = 48;
        spec.nExposures = 3;
        // The files are written into this fixture's temporary folder, so each test has its own.
        const std::vector<std::filesystem::path> files = WriteBracket(spec, m_folder.m_path, EBracketFormat::Jpeg8);
        ASSERT_EQ(files.size(), 3u);
        CThumbProjectList list;
        for (const auto& path : files) {
            list.push_back(std::make_unique<CThumbItemProject>(path));
            // Every item is given exposure 0.
            list.back()->m_nExposure = 0;
        }
        // The list is handed to the load task, which the whole-pass tests then decode.
        m_doc.m_taskLoad.SetImages(list);
    }

    // Starts a pass that has the tone mapping to redo (its strength
    // changes) and returns once the pass is held inside it, where it stays
    // until it is told to stop.
    void StartHeldPass()
    {
        CTaskParamsMapping mapping;
        m_doc.m_taskMapping.SnapshotParams(&mapping);
        // Strength is flipped between 100 and 90 so the mapping record always differs from what
        // the last pass used, which makes the mapping task one to redo.
        mapping.nStrength = mapping.nStrength == 100 ? 90 : 100;
        m_doc.m_taskMapping.SetParams(mapping);
        std::atomic<bool> bHeld { false };
        // The stage hook marks the pass as held and then spins until the task is asked to stop, so
        // the pass stays inside the mapping task for the setter under test.
        m_doc.m_taskMapping.m_pfnOnStage = [this, &bHeld](int32_t) {
            bHeld = true;
            while (!m_doc.m_taskMapping.IsStopRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        // The hook must answer true so this one start actually runs.
        m_bRun = true;
        ASSERT_NE(m_doc.StartProcessing(&m_doc.m_taskMapping, 0), nullptr);
        // Waiting here ensures the caller's setter is applied while the pass is running, not
        // before it reaches the mapping task.
        while (!bHeld)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Back to false, so the restarts the setter asks for are recorded but do not start a new
        // pass.
        m_bRun = false;
        m_doc.m_taskMapping.m_pfnOnStage = nullptr;
    }

    // Number of undo entries and the most recent one; the tests compare counts before and after a
    // call rather than absolute values, except where they start from an empty history.
    size_t Entries() const { return m_doc.m_undo.GetCount(); }
    const CUndoFile* Newest() const { return m_doc.m_undo.GetNewest(); }

    // A member of the fixture, so each test gets its own document and undo history.
    CVelantrixDoc m_doc;
    // Starts seen by the hook; tests clear it right before the call they measure.
    std::vector<SStart> m_starts;
    // What the start hook answers: false keeps every pass from starting.
    bool m_bRun = false;
    // Temporary folder for the bracket and LUT files; one per fixture instance.
    image_test::CTempFolder m_folder { "vx_setters" };
};

// ---------------------------------------------------------------------------
// Every setter

struct SSetterCase {
    // Name shown by SCOPED_TRACE when a row fails.
    const char* pName;
    std::function<void(CVelantrixDoc&)> call;
    // The task the setter is expected to touch; its record bytes, the entry's task list and the
    // restart targets are all compared against it.
    TaskOf task;
    // Expected: an entry with this code holding the task alone (-1: no
    // entry), the restarts, the modified flag, and the fields written.
    int32_t nEntryCode;
    // Codes of the starts expected, all aimed at the row's task; an empty list means the setter
    // asks for no restart.
    std::vector<int32_t> restartCodes;
    bool bModified;
    // Checks the fields the setter wrote, reading the record after the call.
    std::function<void(CVelantrixDoc&)> check;
};

// Each row calls one setter and checks the fields, the modified flag, the starts and the undo
// entry, then undoes and redoes it.
TEST_F(DocumentSetters, EverySetterWritesRecordsAndRestarts)
{
    // The pick rows need the contrast and fusion outputs to hold images.
    InstallImages();
    // Two opposite corners of a 40 x 30 frame, (10, 5) and (30, 25); the middle two points are
    // left default.
    const CScreenPoint crop[4]
        = { CScreenPoint(10, 5, 40, 30), CScreenPoint(), CScreenPoint(), CScreenPoint(30, 25, 40, 30) };
    // Three points; the middle one lifts 0.5 to 0.7.
    const CRGBArray curve { { 0.0f, 0.0f }, { 0.5f, 0.7f }, { 1.0f, 1.0f } };
    // Four HSL control points, reused by ResetHslCurves to check that the reset keeps the point
    // count.
    const CControlPointsArray points { { 0.1f, 0.2f }, { 0.4f, 0.8f }, { 0.6f, 0.3f }, { 0.9f, 0.6f } };
    // Distinct values for the main and highlight neutral colours, so the test can tell which array
    // each setter wrote.
    const uint8_t color0[3] = { 1, 2, 3 }, color1[3] = { 4, 5, 6 };
    // Answers every file dialog without a user: a dialog whose first pattern is "*.png" gets a
    // watermark path, any other gets a cube path.
    SetFilePromptHandler([](const SFilePrompt& prompt, std::vector<std::filesystem::path>& paths) {
        paths.push_back(prompt.filters.front().patterns.front() == "*.png" ? "/x/mark.png" : "/x/look.cube");
        return true;
    });

    using WB = CTaskParamsWhiteBalance;
    using MG = CTaskParamsMergeHDR;
    using MP = CTaskParamsMapping;
    using DN = CTaskParamsDenoising;
    using VG = CTaskParamsVignetting;
    using SH = CTaskParamsSharpen;
    using LT = CTaskParams3DLut;
    using WM = CTaskParamsWatermark;
    using GR = CTaskParamsGradient;
    // Shorthands that read each task's current record as its own type, for use inside the checks.
    auto wb = [](CVelantrixDoc& d) { return Rec<WB>(d.m_taskWhiteBalance); };
    auto mg = [](CVelantrixDoc& d) { return Rec<MG>(d.m_taskMerge); };
    auto mp = [](CVelantrixDoc& d) { return Rec<MP>(d.m_taskMapping); };
    auto dn = [](CVelantrixDoc& d) { return Rec<DN>(d.m_taskDenoising); };
    auto vg = [](CVelantrixDoc& d) { return Rec<VG>(d.m_taskVignetting); };
    auto sh = [](CVelantrixDoc& d) { return Rec<SH>(d.m_taskSharpen); };
    auto lt = [](CVelantrixDoc& d) { return Rec<LT>(d.m_task3DLut); };
    auto wm = [](CVelantrixDoc& d) { return Rec<WM>(d.m_taskWatermark); };
    auto gr = [](CVelantrixDoc& d) { return Rec<GR>(d.m_taskGradient); };
    // Getters for the tasks that several rows share.
    const TaskOf kWB = Task(&CVelantrixDoc::m_taskWhiteBalance), kMerge = Task(&CVelantrixDoc::m_taskMerge),
                 kLoad = Task(&CVelantrixDoc::m_taskLoad), kMap = Task(&CVelantrixDoc::m_taskMapping),
                 kDen = Task(&CVelantrixDoc::m_taskDenoising), kVig = Task(&CVelantrixDoc::m_taskVignetting),
                 kHsl = Task(&CVelantrixDoc::m_taskHsl), kSharp = Task(&CVelantrixDoc::m_taskSharpen),
                 kLut = Task(&CVelantrixDoc::m_task3DLut), kMark = Task(&CVelantrixDoc::m_taskWatermark),
                 kGrad = Task(&CVelantrixDoc::m_taskGradient);

    // Rows run in order on one document; each changes what the rows before
    // left.
    const std::vector<SSetterCase> cases = {
        { "SetLevels", [](auto& d) { d.SetLevels(155, 10, 200, 5, 3, true, 1); }, kWB, 0, { 0 }, true,
            [&](auto& d) {
                auto p = wb(d);
                // SetLevels is given black 10 and white 200, which are already in order, so they
                // are stored as given; the two rows after it use 155 as the first argument again
                // (restart off, still an entry) and then 151, which changes nothing and records
                // nothing.
                EXPECT_EQ(p->m_nBlackPoint, 10);
                EXPECT_EQ(p->m_nWhitePoint, 200);
                EXPECT_EQ(p->m_nGamma, 5);
                EXPECT_EQ(p->m_nReserved, 3);
            } },
        { "SetLevels without restart", [](auto& d) { d.SetLevels(155, 20, 210, 5, 3, false, 1); }, kWB, 0, {}, true,
            [&](auto& d) { EXPECT_EQ(wb(d)->m_nBlackPoint, 20); } },
        { "SetLevels of another view", [](auto& d) { d.SetLevels(151, 30, 220, 6, 3, true, 1); }, kWB, -1, {}, false,
            [&](auto& d) { EXPECT_EQ(wb(d)->m_nBlackPoint, 20); } },
        { "SetBrightness", [](auto& d) { d.SetBrightness(25, 1); }, kWB, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wb(d)->m_nGamma, 25); } },
        { "SetContrast", [](auto& d) { d.SetContrast(-30, 1); }, kWB, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wb(d)->m_nContrast, -30); } },
        { "SetSaturation", [](auto& d) { d.SetSaturation(40, 1); }, kWB, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wb(d)->m_nSaturation, 40); } },
        { "SetWhiteBalance", [&](auto& d) { d.SetWhiteBalance(5000, 10, 7000, -20, color0, color1, true, 1); }, kWB, 0,
            { 0 }, true,
            [&](auto& d) {
                // All four white balance values and both neutral colours are written by one call,
                // making one entry.
                auto p = wb(d);
                EXPECT_EQ(p->m_nTemperature, 5000);
                EXPECT_EQ(p->m_nTint, 10);
                EXPECT_EQ(p->m_nHighlightTemperature, 7000);
                EXPECT_EQ(p->m_nHighlightTint, -20);
                EXPECT_EQ(
                    std::vector<uint8_t>(p->m_NeutralColor, p->m_NeutralColor + 3), (std::vector<uint8_t> { 1, 2, 3 }));
                EXPECT_EQ(std::vector<uint8_t>(p->m_HighlightNeutralColor, p->m_HighlightNeutralColor + 3),
                    (std::vector<uint8_t> { 4, 5, 6 }));
            } },
        { "SetTemperature keeps the highlights", [](auto& d) { d.SetTemperature(4000, CVelantrixDoc::kLeaveValue); },
            kWB, 0, { 0 }, true,
            [&](auto& d) {
                auto p = wb(d);
                EXPECT_EQ(p->m_nTemperature, 4000);
                EXPECT_EQ(p->m_nHighlightTemperature, 7000);
                // Setting a temperature is expected to clear both neutral colours to zero, while
                // kLeaveValue keeps the highlight temperature at the 7000 the previous row set.
                EXPECT_EQ(p->m_NeutralColor[0] | p->m_NeutralColor[1] | p->m_NeutralColor[2], 0);
                EXPECT_EQ(
                    p->m_HighlightNeutralColor[0] | p->m_HighlightNeutralColor[1] | p->m_HighlightNeutralColor[2], 0);
            } },
        { "SetTint keeps the main tint", [](auto& d) { d.SetTint(CVelantrixDoc::kLeaveValue, 30); }, kWB, 0, { 0 },
            true,
            [&](auto& d) {
                // kLeaveValue keeps the main tint at the 10 set two rows back; only the highlight
                // tint changes.
                EXPECT_EQ(wb(d)->m_nTint, 10);
                EXPECT_EQ(wb(d)->m_nHighlightTint, 30);
            } },
        { "PickWhitePoint", [](auto& d) { d.PickWhitePoint(2, 2, 1, 0); }, kWB, 0, { 0 }, true,
            [&](auto& d) {
                auto p = wb(d);
                // These values are the truncated means of the three coloured pixels in the 5 x 5
                // block around (2, 2): red (100 + 50 + 31) / 3 = 60, green 60, blue (20 + 200 +
                // 31) / 3 = 83; the white pixel at (5, 2) is outside the block.
                EXPECT_EQ(
                    std::vector<int>(p->m_NeutralColor, p->m_NeutralColor + 3), (std::vector<int> { 60, 60, 83 }));
            } },
        { "PickWhitePoint following the mouse", [](auto& d) { d.PickWhitePoint(0, 0, 0, 1); }, kWB, -1, { 0 }, false,
            [&](auto& d) {
                // With these arguments the pick writes the highlight colour, restarts processing,
                // but makes no entry and leaves the document unmodified; (0, 0) keeps only (1, 1)
                // and (2, 2), so red (100 + 50) / 2 = 75 and blue (20 + 200) / 2 = 110.
                auto p = wb(d);
                EXPECT_EQ(std::vector<int>(p->m_HighlightNeutralColor, p->m_HighlightNeutralColor + 3),
                    (std::vector<int> { 75, 75, 110 }));
            } },
        { "PickRgbCurvePoint", [](auto& d) { d.PickRgbCurvePoint(2, 2, 1); }, kWB, 0, { 0 }, true,
            [&](auto& d) {
                auto p = wb(d);
                // Channel 1 takes the pixel's first component, 50 at (2, 2), and adds it as a
                // middle point on the identity line, giving three points.
                const CRGBArray& c = p->m_Curves[1];
                ASSERT_EQ(c.size(), 3u);
                EXPECT_EQ(c[1].x, 50 / 255.0f);
                EXPECT_EQ(c[1].y, 50 / 255.0f);
            } },
        { "PickRgbCurvePoint on luminance", [](auto& d) { d.PickRgbCurvePoint(1, 1, 0); }, kWB, 0, { 0 }, true,
            [&](auto& d) {
                // Channel 0 uses a luminance weighting of the pixel at (1, 1): 29.9 + 29.35 + 2.28
                // = 61.53, over 255 about 0.241.
                const float v = (0.299f * 100 + 0.587f * 50 + 0.114f * 20) / 255.0f;
                auto p = wb(d);
                const CRGBArray& c = p->m_Curves[0];
                ASSERT_EQ(c.size(), 3u);
                EXPECT_EQ(c[1].x, v);
                EXPECT_EQ(c[1].y, v);
            } },
        { "SetRgbCurve", [&](auto& d) { d.SetRgbCurve(curve, 2, true, 1); }, kWB, 0, { 0 }, true,
            [&](auto& d) { EXPECT_TRUE(wb(d)->m_Curves[2].IsEqual(curve)); } },
        { "SetChannelGamma", [](auto& d) { d.SetChannelGamma(150, 3, 1); }, kWB, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wb(d)->m_nCurveGamma[3], 150); } },
        { "SetHdrMode", [](auto& d) { d.SetHdrMode(0); }, kMerge, 3, { 3 }, true,
            [&](auto& d) { EXPECT_EQ(mg(d)->m_nHdrMode, 0); } },
        { "SetAlignImages", [](auto& d) { d.SetAlignImages(true); }, kMerge, 1, { 1 }, true,
            [&](auto& d) { EXPECT_TRUE(mg(d)->m_bAlignImages); } },
        { "OnAlignImages", [](auto& d) { d.OnAlignImages(); }, kMerge, 1, { 1 }, true,
            [&](auto& d) { EXPECT_FALSE(mg(d)->m_bAlignImages); } },
        { "SetRemoveGhosts", [](auto& d) { d.SetRemoveGhosts(true); }, kMerge, 2, { 0 }, true,
            [&](auto& d) { EXPECT_TRUE(mg(d)->m_bRemoveGhosts); } },
        { "OnPanoramaMode", [](auto& d) { d.OnPanoramaMode(); }, kMerge, 0, { 0 }, true,
            [&](auto& d) {
                // Turning the panorama on sets both the mode and the flag and disables the align
                // command.
                EXPECT_EQ(mg(d)->m_nPanoramaMode, 1);
                EXPECT_TRUE(mg(d)->m_bPanorama);
                EXPECT_FALSE(d.OnUpdateAlignImages().bEnabled);
                EXPECT_TRUE(d.OnUpdatePanoramaMode().bChecked);
            } },
        { "OnNoiseReduction", [](auto& d) { d.OnNoiseReduction(); }, kLoad, 1, { 1 }, true,
            [&](auto& d) {
                // The setup left the load switches off, so this toggle turns noise reduction on.
                EXPECT_TRUE(Rec<CTaskParamsLoad>(d.m_taskLoad)->m_bNoiseReduction);
                EXPECT_TRUE(d.OnUpdateNoiseReduction().bChecked);
            } },
        { "OnCaReduction", [](auto& d) { d.OnCaReduction(); }, kLoad, 2, { 2 }, true,
            [&](auto& d) {
                EXPECT_TRUE(Rec<CTaskParamsLoad>(d.m_taskLoad)->m_bCaReduction);
                EXPECT_TRUE(d.OnUpdateCaReduction().bChecked);
            } },
        { "SetRotation", [](auto& d) { d.SetRotation(180); }, Task(&CVelantrixDoc::m_taskRotate), 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(Rec<CTaskParamsRotate>(d.m_taskRotate)->m_nAngle, 180); } },
        { "SetCrop", [&](auto& d) { d.SetCrop(false, crop); }, Task(&CVelantrixDoc::m_taskRotate), 0, { 0 }, true,
            [&](auto& d) {
                // The stored crop is read back against the 40 x 30 fusion output and must give the
                // corners passed in.
                const SCropRect r = GetCropRect(*Rec<CTaskParamsRotate>(d.m_taskRotate), 40, 30);
                EXPECT_EQ(std::vector<int64_t>({ r.left, r.top, r.right, r.bottom }),
                    (std::vector<int64_t> { 10, 5, 30, 25 }));
            } },
        { "ToggleTaskEnabled", [](auto& d) { d.ToggleTaskEnabled(&d.m_taskVignetting, 0); }, kVig, 0, { 0 }, true,
            [&](auto& d) { EXPECT_FALSE(vg(d)->m_bEnabled); } },
        { "SetMicrocontrastEdgeDetection", [](auto& d) { d.SetMicrocontrastEdgeDetection(2); }, kMap, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(mp(d)->nEdgeDetection, 2); } },
        { "SetDetailsColorDetection", [](auto& d) { d.SetDetailsColorDetection(false); }, kMap, 13, { 13 }, true,
            [&](auto& d) { EXPECT_FALSE(mp(d)->bColorDetection); } },
        { "SetDetailsGreaterNoiseRange", [](auto& d) { d.SetDetailsGreaterNoiseRange(true); }, kMap, 11, { 11 }, true,
            [&](auto& d) { EXPECT_TRUE(mp(d)->bGreaterNoiseRange); } },
        { "SetDetailsEdgeDetection", [](auto& d) { d.SetDetailsEdgeDetection(0); }, kMap, 12, { 12 }, true,
            [&](auto& d) { EXPECT_EQ(mp(d)->nDetailsEdgeDetection, 0); } },
        { "SetDetailsHighContrast", [](auto& d) { d.SetDetailsHighContrast(0); }, kMap, 30, { 30 }, true,
            [&](auto& d) { EXPECT_EQ(mp(d)->bHighContrast, 0); } },
        { "SetDetailsPreset", [](auto& d) { d.SetDetailsPreset(1, 1, true); }, kMap, 12, { 12 }, true,
            [&](auto& d) {
                EXPECT_EQ(mp(d)->bHighContrast, 1);
                EXPECT_EQ(mp(d)->nDetailsEdgeDetection, 1);
                EXPECT_TRUE(mp(d)->bColorDetection);
            } },
        { "SetDetailsContrasts", [](auto& d) { d.SetDetailsContrasts(50, 20); }, kMap, 30, { 30 }, true,
            [&](auto& d) {
                EXPECT_EQ(mp(d)->nSmallContrasts, 50);
                EXPECT_EQ(mp(d)->nLargeContrasts, 20);
            } },
        { "SetSmoothingDustAndScratches", [](auto& d) { d.SetSmoothingDustAndScratches(true); }, kDen, 4, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(dn(d)->bDustAndScratches & 1, 1); } },
        { "SetSmoothingAreas", [](auto& d) { d.SetSmoothingAreas(40, -1, 1); }, kDen, 4, { 4 }, true,
            [&](auto& d) {
                // Dark areas become 40; the bright areas, passed as -1, are expected at 100.
                EXPECT_EQ(dn(d)->nDarkAreas, 40);
                EXPECT_EQ(dn(d)->nBrightAreas, 100);
            } },
        { "SetSmoothingPreset", [](auto& d) { EXPECT_TRUE(d.SetSmoothingPreset(true, false, 50, 60, 70)); }, kDen, 4,
            { 4 }, true,
            [&](auto& d) {
                auto p = dn(d);
                // The preset's first flag is true yet bit 0 of dust and scratches is expected
                // cleared after the earlier row set it.
                EXPECT_EQ(p->bDustAndScratches & 1, 0);
                EXPECT_EQ(p->nNoiseColor, 50);
                EXPECT_EQ(p->nNoise, 60);
                EXPECT_EQ(p->nSmallContrasts, 70);
                // The preset is expected to write a large contrast of 0.
                EXPECT_EQ(p->nLargeContrasts, 0);
            } },
        { "SetCompensationAreas", [](auto& d) { d.SetCompensationAreas(-1, 30, 1); },
            Task(&CVelantrixDoc::m_taskCompensation), 3, { 3 }, true,
            [&](auto& d) {
                // The dark areas, passed as -1, are expected at 0 and the bright areas at 30.
                auto p = Rec<CTaskParamsCompensation>(d.m_taskCompensation);
                EXPECT_EQ(p->m_nBrightAreas, 30);
                EXPECT_EQ(p->m_nDarkAreas, 0);
            } },
        { "SetDynamicContrast strength", [](auto& d) { EXPECT_TRUE(d.SetDynamicContrast(true, -1, 120, 3, 1)); },
            Task(&CVelantrixDoc::m_taskContrast), 3, { 3 }, true,
            [&](auto& d) {
                // The -1 overburn is expected to leave protection at 2 while strength becomes 120;
                // in this row and the next, the entry code equals the fourth argument.
                auto p = Rec<CTaskParamsContrast>(d.m_taskContrast);
                EXPECT_EQ(p->m_nStrength, 120);
                EXPECT_EQ(p->m_nOverburnProtection, 2);
            } },
        { "SetDynamicContrast overburn", [](auto& d) { EXPECT_TRUE(d.SetDynamicContrast(true, 4, -1, 1, 1)); },
            Task(&CVelantrixDoc::m_taskContrast), 1, { 1 }, true,
            [&](auto& d) {
                // Strength passed as -1 keeps the 120 from the row before.
                auto p = Rec<CTaskParamsContrast>(d.m_taskContrast);
                EXPECT_EQ(p->m_nStrength, 120);
                EXPECT_EQ(p->m_nOverburnProtection, 4);
            } },
        { "SetVignetteAmount", [](auto& d) { d.SetVignetteAmount(-30, 1); }, kVig, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(vg(d)->m_nAmount, -30); } },
        { "SetVignetteRadius", [](auto& d) { d.SetVignetteRadius(40, 1); }, kVig, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(vg(d)->m_nRadius, 40); } },
        { "SetVignetteSharpness", [](auto& d) { d.SetVignetteSharpness(70, 1); }, kVig, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(vg(d)->m_nSharpness, 70); } },
        { "SetVignetteColorCorrection", [](auto& d) { d.SetVignetteColorCorrection(20, 1); }, kVig, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(vg(d)->m_nColorCorrection, 20); } },
        { "PickHslPoint on the hue curve", [](auto& d) { d.PickHslPoint(11, 1, 2); }, kHsl, 0, { 0 }, true,
            [&](auto& d) {
                // Pure blue at (11, 1) has hue 240 of 360 degrees, so the one point lands at x =
                // 2/3 on the curve chosen by 2; x is checked with a tolerance because 2/3 is not
                // exact in float.
                auto p = Rec<CTaskParamsHSL>(d.m_taskHsl);
                const CControlPointsArray& c = p->m_ptsHue;
                ASSERT_EQ(c.size(), 1u);
                EXPECT_NEAR(c[0].x, 2.0f / 3, 1e-4);
                EXPECT_EQ(c[0].y, 0.5f);
            } },
        { "PickHslPoint on the saturation curve", [](auto& d) { d.PickHslPoint(10, 1, 1); }, kHsl, 0, { 0 }, true,
            [&](auto& d) {
                auto p = Rec<CTaskParamsHSL>(d.m_taskHsl);
                const CControlPointsArray& c = p->m_ptsHueSat;
                ASSERT_EQ(c.size(), 1u);
                // Pure red at (10, 1) has hue 0; the choice 1 puts the point on the hue-saturation
                // curve.
                EXPECT_EQ(c[0].x, 0.0f);
                EXPECT_EQ(c[0].y, 0.5f);
            } },
        { "SetHslCurve", [&](auto& d) { d.SetHslCurve(points, 1, true, 1); }, kHsl, 0, { 0 }, true,
            [&](auto& d) { EXPECT_TRUE(Rec<CTaskParamsHSL>(d.m_taskHsl)->m_ptsHueSat.IsEqual(points)); } },
        { "ResetHslCurves", [](auto& d) { EXPECT_TRUE(d.ResetHslCurves()); }, kHsl, 0, {}, true,
            [&](auto& d) {
                auto p = Rec<CTaskParamsHSL>(d.m_taskHsl);
                // The reset makes an entry without any restart, and afterwards the record counts
                // as neutral while the hue-saturation curve keeps its four points.
                EXPECT_TRUE(p->IsNeutral());
                EXPECT_EQ(p->m_ptsHueSat.size(), points.size());
            } },
        { "SetSharpnessPreset", [](auto& d) { d.SetSharpnessPreset(150, 5, 2); }, kSharp, 0, { 0 }, true,
            [&](auto& d) {
                EXPECT_EQ(sh(d)->m_nAmount, 150);
                EXPECT_EQ(sh(d)->m_nRadius, 5);
                EXPECT_EQ(sh(d)->m_nThreshold, 2);
            } },
        { "SetSharpness", [](auto& d) { EXPECT_TRUE(d.SetSharpness(true, 80, 1)); }, kSharp, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(sh(d)->m_nAmount, 80); } },
        { "SetSharpnessRadius", [](auto& d) { d.SetSharpnessRadius(7, 1); }, kSharp, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(sh(d)->m_nRadius, 7); } },
        { "SetSharpnessThreshold", [](auto& d) { d.SetSharpnessThreshold(3, 1); }, kSharp, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(sh(d)->m_nThreshold, 3); } },
        { "Set3DLutOpacity", [](auto& d) { EXPECT_TRUE(d.Set3DLutOpacity(0, true, 1)); }, kLut, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(lt(d)->m_nOpacity, 0); } },
        { "Apply3DLutFile raises a zero opacity", [](auto& d) { EXPECT_TRUE(d.Apply3DLutFile("/presets/warm.cube")); },
            kLut, 0, { 0 }, true,
            [&](auto& d) {
                // The opacity set to 0 two rows up is raised to 100 when a file is applied.
                EXPECT_EQ(lt(d)->m_strPath, "/presets/warm.cube");
                EXPECT_EQ(lt(d)->m_nOpacity, 100);
            } },
        { "Set3DLutPreserveLuminosity", [](auto& d) { EXPECT_TRUE(d.Set3DLutPreserveLuminosity(40, 1)); }, kLut, 0,
            { 0 }, true, [&](auto& d) { EXPECT_EQ(lt(d)->m_nLuminosity, 40); } },
        { "Browse3DLutFile", [](auto& d) { d.Browse3DLutFile(); }, kLut, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(lt(d)->m_strPath, "/x/look.cube"); } },
        { "Remove3DLut", [](auto& d) { EXPECT_TRUE(d.Remove3DLut()); }, kLut, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(lt(d)->m_strPath, ""); } },
        { "BrowseWatermarkImage", [](auto& d) { d.BrowseWatermarkImage(); }, kMark, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wm(d)->m_strPath, "/x/mark.png"); } },
        { "RemoveWatermarkImage", [](auto& d) { EXPECT_TRUE(d.RemoveWatermarkImage()); }, kMark, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wm(d)->m_strPath, ""); } },
        { "SetWatermarkPosition", [](auto& d) { EXPECT_TRUE(d.SetWatermarkPosition(WATERMARK_TOP_LEFT)); }, kMark, 0,
            { 0 }, true, [&](auto& d) { EXPECT_EQ(wm(d)->m_nPosition, WATERMARK_TOP_LEFT); } },
        { "SetWatermarkOpacity", [](auto& d) { EXPECT_TRUE(d.SetWatermarkOpacity(60, 1)); }, kMark, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wm(d)->m_nOpacity, 60); } },
        { "SetWatermarkScale", [](auto& d) { EXPECT_TRUE(d.SetWatermarkScale(50, 1)); }, kMark, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wm(d)->m_nScale, 50); } },
        { "SetWatermarkMarginX", [](auto& d) { EXPECT_TRUE(d.SetWatermarkMarginX(10, 1)); }, kMark, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wm(d)->m_nMarginX, 10); } },
        { "SetWatermarkMarginY", [](auto& d) { EXPECT_TRUE(d.SetWatermarkMarginY(12, 1)); }, kMark, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(wm(d)->m_nMarginY, 12); } },
        { "SetGradientSaturation", [](auto& d) { d.SetGradientSaturation(80, 1); }, kGrad, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(gr(d)->m_nSaturation, 80); } },
        { "SetGradientPoints raises a zero opacity", [&](auto& d) { d.SetGradientPoints(points, true, true, 1); },
            kGrad, 0, { 0 }, true,
            [&](auto& d) {
                // The gradient's opacity is expected at 100 after the points are set.
                EXPECT_TRUE(gr(d)->m_points.IsEqual(points));
                EXPECT_EQ(gr(d)->m_nOpacity, 100);
            } },
        { "SetGradientOpacity", [](auto& d) { EXPECT_TRUE(d.SetGradientOpacity(40, true, 1)); }, kGrad, 0, { 0 }, true,
            [&](auto& d) { EXPECT_EQ(gr(d)->m_nOpacity, 40); } },
    };

    // Rows share one document and run in order, so each row's expected values are relative to what
    // the rows before it left.
    for (const SSetterCase& c : cases) {
        SCOPED_TRACE(c.pName);
        CTask* pTask = c.task(m_doc);
        // Taken before the call so undo can be checked to restore it exactly.
        const std::vector<uint8_t> before = Bytes(*pTask);
        const size_t nEntries = Entries();
        // The flag is cleared so the row alone decides whether the document ends up modified.
        m_doc.SetModifiedFlag(false);
        m_starts.clear();

        // Every setter is called with the hook answering false, so its starts are recorded but no
        // pass runs.
        c.call(m_doc);

        // Field checks come first, so a failing row shows which value went wrong before the
        // bookkeeping checks.
        c.check(m_doc);
        EXPECT_EQ(m_doc.IsModified(), c.bModified);
        std::vector<SStart> expected;
        for (int32_t nCode : c.restartCodes)
            expected.push_back({ pTask, nCode });
        // Starts must match in number, order, task and code; a setter that restarts twice or from
        // another task fails here.
        EXPECT_EQ(m_starts, expected);
        // Rows without an entry must leave the undo history untouched, and there is no undo step
        // to check.
        if (c.nEntryCode < 0) {
            EXPECT_EQ(Entries(), nEntries);
            continue;
        }
        const std::vector<uint8_t> after = Bytes(*pTask);
        // An entry must reflect a real change to the stored record, not just a call.
        EXPECT_NE(after, before);
        // At least one new entry is required, not exactly one.
        ASSERT_GE(Entries(), nEntries + 1);
        ASSERT_NE(Newest(), nullptr);
        // The newest entry carries the row's code and lists only the row's task.
        EXPECT_EQ(Newest()->m_nChangeCode, c.nEntryCode);
        EXPECT_EQ(Newest()->m_tasks, std::vector<CTask*> { pTask });

        // Undo brings back the record as it was and restarts from the task
        // with the entry's code; redo brings the change back. Neither marks
        // the document modified.
        m_doc.SetModifiedFlag(false);
        m_starts.clear();
        // Undo is expected to restore the exact bytes and restart from the task with the entry's
        // code.
        m_doc.OnEditUndo();
        EXPECT_EQ(Bytes(*pTask), before);
        m_doc.OnEditRedo();
        EXPECT_EQ(Bytes(*pTask), after);
        // One start for the undo and one for the redo, both with the entry's code.
        EXPECT_EQ(m_starts, (std::vector<SStart> { { pTask, c.nEntryCode }, { pTask, c.nEntryCode } }));
        EXPECT_FALSE(m_doc.IsModified());
    }
    // The dialog handler is cleared so later tests get no scripted answers.
    SetFilePromptHandler(nullptr);
}

// ---------------------------------------------------------------------------
// Values that cannot be set as given

TEST_F(DocumentSetters, LevelsKeepBlackBelowWhite)
{
    // Black and white given to SetLevels and what the record is expected to hold.
    struct SCase {
        int32_t nBlack, nWhite, nExpectedBlack, nExpectedWhite;
    };
    // An inverted or equal pair is made strictly ordered: 200/150 lifts white to 201, 0/0 lifts
    // white to 1, and 255/255 cannot lift white so black drops to 254; an ordered pair is kept.
    const SCase cases[] = { { 200, 150, 200, 201 }, { 0, 0, 0, 1 }, { 255, 255, 254, 255 }, { 10, 240, 10, 240 } };
    for (const SCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nBlack << "/" << c.nWhite);
        // Same first argument and restart flag as the working rows of the big table.
        m_doc.SetLevels(155, c.nBlack, c.nWhite, 0, 0, true, 1);
        auto p = Rec<CTaskParamsWhiteBalance>(m_doc.m_taskWhiteBalance);
        EXPECT_EQ(p->m_nBlackPoint, c.nExpectedBlack);
        EXPECT_EQ(p->m_nWhitePoint, c.nExpectedWhite);
    }
}

// A change that leaves the record as it was: no entry, not modified, no
// restart, in every form of setter.
TEST_F(DocumentSetters, SameValueRecordsNothing)
{
    // Each call passes the value the record already holds, so none should make an entry, restart
    // or mark the document; the fixture has no images installed.
    m_doc.SetSaturation(0, 1);
    m_doc.SetHdrMode(Rec<CTaskParamsMergeHDR>(m_doc.m_taskMerge)->m_nHdrMode);
    // Setters that return a bool answer false when nothing changed.
    EXPECT_FALSE(m_doc.SetWatermarkPosition(Rec<CTaskParamsWatermark>(m_doc.m_taskWatermark)->m_nPosition));
    EXPECT_FALSE(m_doc.SetSharpness(true, 0, 1));
    // -1 for both areas writes nothing.
    m_doc.SetCompensationAreas(-1, -1, 1);
    m_doc.PickWhitePoint(3, 3, 1, 0); // no input image
    EXPECT_EQ(Entries(), 0u);
    EXPECT_FALSE(m_doc.IsModified());
    EXPECT_TRUE(m_starts.empty());
}

TEST_F(DocumentSetters, WhitePointAveragesTheNonBlackPixelsAround)
{
    InstallImages();
    struct SCase {
        int32_t x, y;
        bool bChanged;
        std::vector<int> color;
    };
    // The block is 5 x 5 around the point; (-1, -1) stands for the unset point and picks the 128
    // grey, a block that holds only black pixels changes nothing, and points outside the 12 x 8
    // image are ignored.
    const SCase cases[] = {
        { 2, 2, true, { 60, 60, 83 } }, // three coloured pixels, the white one two columns too far
        { 0, 0, true, { 75, 75, 110 } }, // the block cut at the corner
        { -1, -1, true, { 128, 128, 128 } }, // the unset point
        { 9, 6, false, {} }, // every pixel black
        { 12, 0, false, {} }, // outside
        { 3, -2, false, {} }, // outside
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        // Start from a colour no case picks.
        const uint8_t start[3] = { 9, 9, 9 };
        // Without a restart, so the starts counted below come only from the pick.
        m_doc.SetWhiteBalance(6500, 0, 6500, 0, start, start, false, 1);
        const size_t nEntries = Entries();
        m_starts.clear();
        // A pick that writes the colour makes one entry and one start; one that does not makes
        // neither.
        m_doc.PickWhitePoint(c.x, c.y, 1, 0);
        auto p = Rec<CTaskParamsWhiteBalance>(m_doc.m_taskWhiteBalance);
        const std::vector<int> picked(p->m_NeutralColor, p->m_NeutralColor + 3);
        // Cases that do not change keep the 9, 9, 9 set above.
        EXPECT_EQ(picked, c.bChanged ? c.color : (std::vector<int> { 9, 9, 9 }));
        EXPECT_EQ(Entries(), nEntries + (c.bChanged ? 1 : 0));
        EXPECT_EQ(m_starts.size(), c.bChanged ? 1u : 0u);
    }
}

// ---------------------------------------------------------------------------
// Drags

TEST_F(DocumentSetters, DragOutAndBackLeavesNoEntry)
{
    // The last argument marks a drag's start (2), steps (3) and end (4); returning to the starting
    // value leaves no entry.
    m_doc.SetBrightness(0, 2);
    m_doc.SetBrightness(40, 3);
    m_doc.SetBrightness(0, 4);
    // Entries is compared with zero because no earlier call in this test has made any.
    EXPECT_EQ(Entries(), 0u);
    EXPECT_EQ(Rec<CTaskParamsWhiteBalance>(m_doc.m_taskWhiteBalance)->m_nGamma, 0);
    // Every step of the drag itself restarts processing; the end does not.
    EXPECT_EQ(m_starts, (std::vector<SStart> { { &m_doc.m_taskWhiteBalance, 0 }, { &m_doc.m_taskWhiteBalance, 0 } }));

    // A drag that ends elsewhere is one entry from its start to its end.
    m_doc.SetBrightness(0, 2);
    // The step to 40 is recorded in the history only as part of the drag; the end at 30 becomes
    // the entry's new value.
    m_doc.SetBrightness(40, 3);
    m_doc.SetBrightness(30, 4);
    // One entry for the whole drag, whose undo goes back to the value at its start and whose redo
    // goes to its end.
    ASSERT_EQ(Entries(), 1u);
    m_doc.OnEditUndo();
    EXPECT_EQ(Rec<CTaskParamsWhiteBalance>(m_doc.m_taskWhiteBalance)->m_nGamma, 0);
    m_doc.OnEditRedo();
    EXPECT_EQ(Rec<CTaskParamsWhiteBalance>(m_doc.m_taskWhiteBalance)->m_nGamma, 30);
}

// ---------------------------------------------------------------------------
// Toggles

TEST_F(DocumentSetters, PanoramaToggledTwiceLeavesTwoEntries)
{
    // First toggle turns the panorama on and disables alignment.
    m_doc.OnPanoramaMode();
    auto p = Rec<CTaskParamsMergeHDR>(m_doc.m_taskMerge);
    EXPECT_TRUE(p->m_bPanorama);
    EXPECT_EQ(p->m_nPanoramaMode, 1);
    EXPECT_EQ(m_doc.OnUpdateAlignImages().bEnabled, false);
    // The second toggle restores both fields and re-enables the align command.
    m_doc.OnPanoramaMode();
    p = Rec<CTaskParamsMergeHDR>(m_doc.m_taskMerge);
    EXPECT_FALSE(p->m_bPanorama);
    EXPECT_EQ(p->m_nPanoramaMode, 0);
    EXPECT_EQ(m_doc.OnUpdateAlignImages().bEnabled, true);
    EXPECT_FALSE(m_doc.OnUpdatePanoramaMode().bChecked);
    // Each toggle is its own entry, even though the second undoes the first's effect.
    EXPECT_EQ(Entries(), 2u);
}

// The noise and aberration switches stop a running pass before the decoded
// images are dropped, and restart from the load task.
TEST_F(DocumentSetters, LoadSwitchesStopReleaseAndRestart)
{
    // Real images are loaded because these switches drop what a pass has decoded.
    LoadBracket();
    struct SCase {
        const char* pName;
        // Member pointers let one loop toggle each switch and read back its own record field.
        void (CVelantrixDoc::*pToggle)();
        bool CTaskParamsLoad::*pSwitch;
        int32_t nCode;
    };
    const SCase cases[] = {
        { "noise", &CVelantrixDoc::OnNoiseReduction, &CTaskParamsLoad::m_bNoiseReduction, 1 },
        { "aberration", &CVelantrixDoc::OnCaReduction, &CTaskParamsLoad::m_bCaReduction, 2 },
    };
    // True if any loaded item still keeps its work image, luma map or weight map.
    auto holdsCaches = [&] {
        for (const auto& pItem : m_doc.m_taskLoad.GetLoaded())
            if (pItem->m_pWorkImage || pItem->m_pLumaMap || pItem->m_pWeightMap)
                return true;
        return false;
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        // A whole pass, so the merge step leaves its maps in the items.
        m_bRun = true;
        // A null start task runs the whole pipeline, and WaitForProcessing must report it done
        // before the caches are checked.
        ASSERT_NE(m_doc.StartProcessing(nullptr, 0), nullptr);
        ASSERT_EQ(m_doc.WaitForProcessing(), TASK_RESULT_DONE);
        // The merge step is expected to have left its maps in the items.
        ASSERT_TRUE(holdsCaches());

        // Another pass reads those maps when the switch is toggled.
        StartHeldPass();
        // Cleared after StartHeldPass so only the toggle's starts are counted.
        m_starts.clear();
        (m_doc.*c.pToggle)();
        // The running pass must be stopped first, otherwise it would read the maps that the toggle
        // releases.
        EXPECT_FALSE(m_doc.m_tasks.IsPassActive());
        EXPECT_FALSE(holdsCaches());
        // The load task is marked as not processed, so the next pass decodes the images again with
        // the new switch.
        EXPECT_EQ(m_doc.m_taskLoad.m_nState.load(), TASK_STATE_NOT_PROCESSED);
        EXPECT_TRUE(Rec<CTaskParamsLoad>(m_doc.m_taskLoad).get()->*c.pSwitch);
        // One restart from the load task, with the switch's own code.
        EXPECT_EQ(m_starts, (std::vector<SStart> { { &m_doc.m_taskLoad, c.nCode } }));
        ASSERT_NE(Newest(), nullptr);
        EXPECT_EQ(Newest()->m_nChangeCode, c.nCode);
        // Unlike undo and redo, a toggle marks the document modified.
        EXPECT_TRUE(m_doc.IsModified());
    }
}

// A new LUT file while a pass runs: the pass is stopped before the loaded
// table goes, and processing goes on from the LUT task, also when the same
// file was chosen again (no entry then, but the pass is not lost).
TEST_F(DocumentSetters, LutFileDuringPassStopsBeforeTheTableGoes)
{
    // A LUT pass needs real images to run through.
    LoadBracket();
    // A 3 x 3 x 3 table needs 27 entries; all of them hold the same colour.
    std::string strCube = "LUT_3D_SIZE 3\n";
    for (int k = 0; k < 27; ++k)
        strCube += "0.5 0.25 0.75\n";
    const std::string strPath = m_folder.Write("look.cube", strCube).string();
    m_bRun = true;
    // The hook answers true, so applying the file starts a pass that loads the table.
    ASSERT_TRUE(m_doc.Apply3DLutFile(strPath));
    ASSERT_EQ(m_doc.WaitForProcessing(), TASK_RESULT_DONE);
    // After a finished pass the task holds the loaded table.
    ASSERT_TRUE(m_doc.m_task3DLut.m_lut.HasData());

    struct SCase {
        const char* pName;
        std::function<bool()> call;
        bool bEntry;
        std::string strPath;
    };
    const SCase cases[] = {
        { "same file", [&] { return m_doc.Apply3DLutFile(strPath); }, false, strPath },
        { "removed", [&] { return m_doc.Remove3DLut(); }, true, "" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        m_bRun = true;
        // The table loaded by a pass that has the LUT task to redo.
        m_doc.m_task3DLut.m_lut.Empty();
        CTaskParams3DLut lut;
        m_doc.m_task3DLut.SnapshotParams(&lut);
        // Luminosity is flipped between 0 and 10 so the LUT record differs from the last pass and
        // the task has work to redo.
        lut.m_nLuminosity = lut.m_nLuminosity == 0 ? 10 : 0;
        m_doc.m_task3DLut.SetParams(lut);
        ASSERT_NE(m_doc.StartProcessing(&m_doc.m_task3DLut, 0), nullptr);
        ASSERT_EQ(m_doc.WaitForProcessing(), TASK_RESULT_DONE);
        ASSERT_TRUE(m_doc.m_task3DLut.m_lut.HasData());
        // A second pass is held in the mapping task while the call under test runs.
        StartHeldPass();
        const size_t nEntries = Entries();
        m_starts.clear();
        // Reapplying the same file answers false and makes no entry; removing answers true and
        // makes one.
        EXPECT_EQ(c.call(), c.bEntry);
        EXPECT_FALSE(m_doc.m_tasks.IsPassActive());
        // In both cases the running pass has stopped and the table has been dropped.
        EXPECT_FALSE(m_doc.m_task3DLut.m_lut.HasData());
        EXPECT_EQ(Rec<CTaskParams3DLut>(m_doc.m_task3DLut)->m_strPath, c.strPath);
        EXPECT_EQ(Entries(), nEntries + (c.bEntry ? 1 : 0));
        // Even when nothing was recorded, processing is restarted from the LUT task so the dropped
        // table is loaded again.
        EXPECT_EQ(m_starts, (std::vector<SStart> { { &m_doc.m_task3DLut, 0 } }));
    }
}

// ---------------------------------------------------------------------------
// Neutral settings

TEST_F(DocumentSetters, NeutralAfterCropAndCompensationMakesTwoEntries)
{
    // The crop needs the fusion output as the rotate task's input.
    InstallImages();
    const CScreenPoint crop[4]
        = { CScreenPoint(4, 4, 40, 30), CScreenPoint(), CScreenPoint(), CScreenPoint(36, 26, 40, 30) };
    // A crop and a compensation change give the neutral reset two different tasks to reset.
    m_doc.SetCrop(false, crop);
    m_doc.SetCompensationAreas(50, 40, 1);
    const std::vector<uint8_t> rotateBefore = Bytes(m_doc.m_taskRotate);
    const std::vector<uint8_t> compensationBefore = Bytes(m_doc.m_taskCompensation);
    const size_t nEntries = Entries();
    m_doc.SetModifiedFlag(false);
    m_starts.clear();

    // Two entries are expected: the compensation's alone, then one shared entry for the rest.
    EXPECT_TRUE(m_doc.SetNeutralSettings());
    ASSERT_EQ(Entries(), nEntries + 2);
    // The older of the two entries is at index nEntries, just after what existed before.
    const CUndoFile* pCompensation = m_doc.m_undo.GetAt(nEntries);
    EXPECT_EQ(pCompensation->m_tasks, std::vector<CTask*> { &m_doc.m_taskCompensation });
    EXPECT_EQ(pCompensation->m_nChangeCode, 3);
    const CUndoFile* pShared = Newest();
    // The shared entry lists the rotate task first and carries code 0.
    ASSERT_GE(pShared->GetSlotCount(), 1u);
    EXPECT_EQ(pShared->m_tasks.front(), &m_doc.m_taskRotate);
    EXPECT_EQ(pShared->m_nChangeCode, 0);
    EXPECT_TRUE(m_doc.IsModified());
    // Only the compensation restarts at once; the caller restarts from the
    // shared entry's first task.
    EXPECT_EQ(m_starts, (std::vector<SStart> { { &m_doc.m_taskCompensation, 3 } }));
    // After the reset there is no crop and the compensation, mapping and contrast tasks report
    // bypassed.
    EXPECT_FALSE(Rec<CTaskParamsRotate>(m_doc.m_taskRotate)->HasCrop());
    EXPECT_TRUE(m_doc.m_taskCompensation.QueryBypassed());
    EXPECT_TRUE(m_doc.m_taskMapping.QueryBypassed());
    EXPECT_TRUE(m_doc.m_taskContrast.QueryBypassed());

    m_starts.clear();
    // Undo takes the newest entry first, restoring the crop and restarting from the rotate task.
    m_doc.OnEditUndo();
    EXPECT_EQ(Bytes(m_doc.m_taskRotate), rotateBefore);
    EXPECT_EQ(m_starts.front().pTask, &m_doc.m_taskRotate);
    // A second undo brings back the compensation record.
    m_doc.OnEditUndo();
    EXPECT_EQ(Bytes(m_doc.m_taskCompensation), compensationBefore);
}

// The entry's code is that of its first slot: the smoothing's when the
// smoothing is the first task reset, the softness's when that is.
TEST_F(DocumentSetters, NeutralEntryTakesTheCodeOfItsFirstSlot)
{
    // The project starts neutral, so each case below changes exactly one task.
    EXPECT_TRUE(m_doc.SetNeutralSettings());
    struct SCase {
        const char* pName;
        std::function<void()> change;
        CTask* pFirst;
        int32_t nCode;
    };
    // Each case changes one task, which then is the only task in the new entry and supplies its
    // code.
    const SCase cases[] = {
        { "smoothing", [&] { m_doc.SetSmoothingPreset(true, true, 50, 50, 0); }, &m_doc.m_taskDenoising, 4 },
        { "softness",
            [&] {
                // The softness has no setter here, so its record is written directly; that makes
                // no entry, leaving the neutral reset as the only entry for the change.
                CTaskParamsSoftness p;
                m_doc.m_taskSoftness.SnapshotParams(&p);
                p.nDarkAreas = 60;
                p.nBrightAreas = 30;
                m_doc.m_taskSoftness.SetParams(p);
            },
            &m_doc.m_taskSoftness, 3 },
        { "vignetting", [&] { m_doc.SetVignetteAmount(-50, 1); }, &m_doc.m_taskVignetting, 0 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        c.change();
        ASSERT_TRUE(m_doc.SetNeutralSettings());
        // The entry holds only the task that was changed, so that task is also its first slot.
        EXPECT_EQ(Newest()->m_tasks, std::vector<CTask*> { c.pFirst });
        EXPECT_EQ(Newest()->m_nChangeCode, c.nCode);
    }
}

// Neutral settings on a neutral project make no entry and answer false,
// also when older entries exist and when a task that is not neutral is left
// unchanged by its reset (the rotation stays).
TEST_F(DocumentSetters, NeutralOnNeutralProjectRecordsNothing)
{
    // The first reset has to make at least one entry, so the later checks cover a history that is
    // not empty.
    ASSERT_TRUE(m_doc.SetNeutralSettings());
    const size_t nEntries = Entries();
    ASSERT_GT(nEntries, 0u);
    m_doc.SetModifiedFlag(false);
    m_starts.clear();
    // A second reset finds nothing to change: no entry, no flag, no start, and it answers false.
    EXPECT_FALSE(m_doc.SetNeutralSettings());
    EXPECT_EQ(Entries(), nEntries);
    EXPECT_FALSE(m_doc.IsModified());
    EXPECT_TRUE(m_starts.empty());

    // A rotation is set and recorded as its own entry.
    m_doc.SetRotation(90);
    const CUndoFile* pRotation = Newest();
    m_doc.SetModifiedFlag(false);
    // The rotation is not neutral, but the reset leaves it as it is, so it still answers false and
    // adds nothing.
    EXPECT_FALSE(m_doc.SetNeutralSettings());
    EXPECT_EQ(Entries(), nEntries + 1);
    EXPECT_EQ(Newest(), pRotation);
    // The rotation's entry is still the newest and still has one slot, so the reset did not add to
    // it.
    EXPECT_EQ(pRotation->GetSlotCount(), 1u);
    EXPECT_FALSE(m_doc.IsModified());
    // The angle stays at 90.
    EXPECT_EQ(Rec<CTaskParamsRotate>(m_doc.m_taskRotate)->m_nAngle, 90);
}

} // namespace
