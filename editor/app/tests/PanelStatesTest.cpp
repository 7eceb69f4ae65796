// What the processing panel shows of the document: group captions, the
// tasks the caption check boxes switch, and the rows' values and enabling.

#include "editor/app/views/PanelStates.h"
#include "editor/app/document/CVelantrixDoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds the chain without processing, with known switches and values
// whatever the settings' defaults are.
void Prepare(CVelantrixDoc& doc)
{
    ASSERT_TRUE(doc.BuildTaskList());
    // The callback receives the changed task and a change code and answers false for every call,
    // so none of the record edits in this file starts a pass.
    doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
    // These merge values are the baseline for the caption cases. For example, "image, panorama"
    // changes only m_nPanoramaMode from 0 to 1, and the image caption's state goes from 6 to 4.
    doc.EditParams<CTaskParamsMergeHDR>(&doc.m_taskMerge, [](CTaskParamsMergeHDR& p) {
        p.m_nPanoramaMode = 0;
        p.m_bPanorama = false;
        p.m_bAlignImages = true;
        p.m_bRemoveGhosts = false;
        p.m_nHdrMode = 2;
    });
    // Both reductions start off, so switching on noise reduction alone is what moves the image
    // caption from 6 to 4.
    doc.EditParams<CTaskParamsLoad>(&doc.m_taskLoad, [](CTaskParamsLoad& p) {
        p.m_bNoiseReduction = false;
        p.m_bCaReduction = false;
    });
    // Strength 0 is the baseline, so the case that sets strength 80 is the only change seen by
    // caption 7.
    doc.EditParams<CTaskParamsContrast>(&doc.m_taskContrast, [](auto& p) { p.m_nStrength = 0; });
}

// Makes n paths under /photos, named shot0.tif, shot1.tif and so on; n = 2 gives shot0.tif and
// shot1.tif. Only paths are built here, and n = 0 hands over an empty list.
void SetImages(CVelantrixDoc& doc, size_t n)
{
    std::vector<std::filesystem::path> paths;
    for (size_t i = 0; i < n; ++i)
        paths.emplace_back("/photos/shot" + std::to_string(i) + ".tif");
    doc.SetSourceFiles(paths);
}

// Every test gets its own document, prepared in SetUp, so switches and edits made by one test do
// not reach another.
class PanelStates : public ::testing::Test {
protected:
    void SetUp() override { Prepare(m_doc); }

    // Collects a page's control states keyed by control id. A repeated id fails the expectation
    // and streams that id; emplace then keeps the first state for it.
    std::map<int32_t, SControlState> Controls(int32_t nPage, const SPanelInputs& in)
    {
        std::map<int32_t, SControlState> controls;
        for (const SControlState& s : GetPageControlStates(m_doc, nPage, in))
            EXPECT_TRUE(controls.emplace(s.nId, s).second) << s.nId;
        return controls;
    }

    CVelantrixDoc m_doc;
};

using RecordEdit = std::function<void(CVelantrixDoc&)>;

// Captures the task member pointer and the edit by value, so the case table can be built before
// any document exists and applied to each case's own document.
template <class TParams, class TTask> RecordEdit Edit(TTask CVelantrixDoc::*pTask, std::function<void(TParams&)> edit)
{
    return [pTask, edit](CVelantrixDoc& doc) { doc.EditParams<TParams>(&(doc.*pTask), edit); };
}

// nGroup indexes the vector from GetPageGroupStates, and nExpected is the state code that caption
// must show, compared as it stands.
struct SGroupCase {
    const char* pszName;
    int32_t nPage;
    int32_t nGroup;
    RecordEdit setup;
    int32_t nExpected;
};

using WB = CTaskParamsWhiteBalance;
using MP = CTaskParamsMapping;
// Short names for the three processing pages, used in the case tables below.
constexpr int32_t HDR = PROCESSING_PAGE_HDR;
constexpr int32_t BASIC = PROCESSING_PAGE_BASIC;
constexpr int32_t FILTERS = PROCESSING_PAGE_FILTERS;

TEST_F(PanelStates, GroupCaptionsShowEnabledAndNeutral)
{
    // Leaves the prepared document unchanged; cases using it check the baseline caption state.
    const RecordEdit none = [](CVelantrixDoc&) {};
    const std::vector<SGroupCase> cases = {
        { "image, all off", HDR, 0, none, 6 },
        { "image, panorama", HDR, 0,
            Edit<CTaskParamsMergeHDR>(&CVelantrixDoc::m_taskMerge, [](auto& p) { p.m_nPanoramaMode = 1; }), 4 },
        { "image, raw noise reduction", HDR, 0,
            Edit<CTaskParamsLoad>(&CVelantrixDoc::m_taskLoad, [](auto& p) { p.m_bNoiseReduction = true; }), 4 },
        { "fusion, one image", HDR, 1, [](CVelantrixDoc& d) { SetImages(d, 1); }, 6 },
        { "fusion, two images", HDR, 1, [](CVelantrixDoc& d) { SetImages(d, 2); }, 4 },
        { "compensation, zero areas", HDR, 2, none, 3 },
        { "compensation, dark areas", HDR, 2,
            Edit<CTaskParamsCompensation>(&CVelantrixDoc::m_taskCompensation, [](auto& p) { p.m_nDarkAreas = 40; }),
            1 },
        { "compensation, switched off", HDR, 2,
            Edit<CTaskParamsCompensation>(&CVelantrixDoc::m_taskCompensation,
                [](auto& p) {
                    // Same dark areas value as the case above but with the task off: the state is
                    // 2 instead of 1, so the switch decides the state before the values do.
                    p.m_nDarkAreas = 40;
                    p.m_bEnabled = false;
                }),
            2 },
        { "microcontrast, strength", HDR, 3, Edit<MP>(&CVelantrixDoc::m_taskMapping, [](MP& p) { p.nStrength = 100; }),
            1 },
        { "microcontrast, nothing to do", HDR, 3,
            Edit<MP>(&CVelantrixDoc::m_taskMapping,
                [](MP& p) {
                    // With all three values at 0 the caption shows 3. A strength of 100 alone
                    // gives 1.
                    p.nStrength = 0;
                    p.nShadows = 0;
                    p.nLights = 0;
                }),
            3 },
        { "microcontrast, lights only", HDR, 3,
            Edit<MP>(&CVelantrixDoc::m_taskMapping,
                [](MP& p) {
                    p.nStrength = 0;
                    p.nShadows = 0;
                    // Lights at -1 with the other two at 0 is already enough for state 1.
                    p.nLights = -1;
                }),
            1 },
        { "microcontrast, section off", HDR, 3,
            Edit<MP>(&CVelantrixDoc::m_taskMapping, [](MP& p) { p.bMicrocontrast = false; }), 2 },
        { "microcontrast, task off", HDR, 3,
            Edit<MP>(&CVelantrixDoc::m_taskMapping, [](MP& p) { p.m_bEnabled = false; }), 3 },
        { "details, no contrasts", HDR, 4,
            Edit<MP>(&CVelantrixDoc::m_taskMapping,
                [](MP& p) {
                    // Both contrasts at 0 give 3; large contrasts at 50 give 1; with bDetails off
                    // as well, the state is 2.
                    p.nSmallContrasts = 0;
                    p.nLargeContrasts = 0;
                }),
            3 },
        { "details, large contrasts", HDR, 4,
            Edit<MP>(&CVelantrixDoc::m_taskMapping, [](MP& p) { p.nLargeContrasts = 50; }), 1 },
        { "details, section off", HDR, 4,
            Edit<MP>(&CVelantrixDoc::m_taskMapping,
                [](MP& p) {
                    p.nLargeContrasts = 50;
                    p.bDetails = false;
                }),
            2 },
        { "dynamic contrast, strength", HDR, 7,
            Edit<CTaskParamsContrast>(&CVelantrixDoc::m_taskContrast, [](auto& p) { p.m_nStrength = 80; }), 1 },
        { "white balance, 6500/0 in both slots", BASIC, 0, none, 2 },
        { "white balance, highlight temperature", BASIC, 0,
            Edit<WB>(&CVelantrixDoc::m_taskWhiteBalance, [](WB& p) { p.m_nHighlightTemperature = 5000; }), 0 },
        { "white balance, picked colour", BASIC, 0,
            Edit<WB>(&CVelantrixDoc::m_taskWhiteBalance, [](WB& p) { p.m_NeutralColor[1] = 9; }), 0 },
        { "white balance, section off", BASIC, 0,
            Edit<WB>(&CVelantrixDoc::m_taskWhiteBalance,
                [](WB& p) {
                    // A temperature of 5000 differs from the 6500/0 baseline, yet with the section
                    // off the caption shows 2, the same as the neutral baseline.
                    p.m_nTemperature = 5000;
                    p.m_bWhiteBalance = false;
                }),
            2 },
        { "histogram, neutral levels", BASIC, 1, none, 2 },
        { "histogram, saturation", BASIC, 1,
            Edit<WB>(&CVelantrixDoc::m_taskWhiteBalance, [](WB& p) { p.m_nSaturation = 10; }), 0 },
        { "histogram, white level", BASIC, 1,
            Edit<WB>(&CVelantrixDoc::m_taskWhiteBalance, [](WB& p) { p.m_nWhitePoint = 254; }), 0 },
        { "histogram, levels off", BASIC, 1,
            Edit<WB>(&CVelantrixDoc::m_taskWhiteBalance,
                [](WB& p) {
                    // Saturation 10 would give 0, but with levels off the caption shows 2.
                    p.m_nSaturation = 10;
                    p.m_bLevels = false;
                }),
            2 },
        { "rgb channels, straight curves", FILTERS, 0, none, 3 },
        { "rgb channels, gamma", FILTERS, 0,
            Edit<WB>(&CVelantrixDoc::m_taskWhiteBalance, [](WB& p) { p.m_nCurveGamma[3] = 150; }), 1 },
        { "rgb channels, curves off", FILTERS, 0,
            Edit<WB>(&CVelantrixDoc::m_taskWhiteBalance,
                [](WB& p) {
                    // A gamma of 150 in slot 3 gives 1 on its own; with curves off the caption
                    // shows 2.
                    p.m_nCurveGamma[3] = 150;
                    p.m_bCurves = false;
                }),
            2 },
        { "luminance mixer, neutral weights", FILTERS, 1, none, 3 },
        { "luminance mixer, red -1", FILTERS, 1,
            Edit<CTaskParamsRGBMixer>(&CVelantrixDoc::m_taskMixer, [](auto& p) { p.m_nRed = -1; }), 1 },
        { "sharpness, amount", FILTERS, 5,
            Edit<CTaskParamsSharpen>(&CVelantrixDoc::m_taskSharpen, [](auto& p) { p.m_nAmount = 100; }), 1 },
        { "vignette, switched off", FILTERS, 6,
            Edit<CTaskParamsVignetting>(&CVelantrixDoc::m_taskVignetting,
                [](auto& p) {
                    // A nonzero amount on a disabled task gives 2, as in the other switched-off
                    // cases.
                    p.m_nAmount = 30;
                    p.m_bEnabled = false;
                }),
            2 },
    };
    for (const SGroupCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case gets a fresh, prepared document, so one case's edit cannot change the caption
        // another case checks.
        CVelantrixDoc doc;
        Prepare(doc);
        c.setup(doc);
        const std::vector<int32_t> states = GetPageGroupStates(doc, c.nPage);
        // The basic page has 2 groups and the other two pages 8. The size is asserted before
        // indexing, so a short vector ends the test instead of being read out of range.
        ASSERT_EQ(states.size(), c.nPage == BASIC ? 2u : 8u);
        EXPECT_EQ(states[static_cast<size_t>(c.nGroup)], c.nExpected);
    }
    // A page number with no groups, 3 here, yields an empty list.
    EXPECT_TRUE(GetPageGroupStates(m_doc, 3).empty());
}

// A flag of a task's record.
using Flag = std::function<bool(CVelantrixDoc&)>;

// Reads a bool of a task's record through EditParams with a lambda that only copies it out. The
// gradient test counts exactly three undo entries even though reads happen in between, which shows
// that such reads add none.
template <class TParams, class TTask> Flag FlagOf(TTask CVelantrixDoc::*pTask, bool TParams::*pFlag)
{
    return [pTask, pFlag](CVelantrixDoc& doc) {
        bool b = false;
        doc.EditParams<TParams>(&(doc.*pTask), [&](TParams& p) { b = p.*pFlag; });
        return b;
    };
}

TEST_F(PanelStates, CaptionCheckBoxesSwitchTheirTaskOrSectionOnly)
{
    using D = CVelantrixDoc;
    const Flag micro = FlagOf<MP>(&D::m_taskMapping, &MP::bMicrocontrast);
    const Flag details = FlagOf<MP>(&D::m_taskMapping, &MP::bDetails);
    // m_bEnabled belongs to the base CTaskParams, and its member pointer converts to bool MP::*
    // because TParams is given explicitly.
    const Flag mapping = FlagOf<MP>(&D::m_taskMapping, &CTaskParams::m_bEnabled);
    const Flag curves = FlagOf<WB>(&D::m_taskWhiteBalance, &WB::m_bCurves);
    const Flag colour = FlagOf<WB>(&D::m_taskWhiteBalance, &CTaskParams::m_bEnabled);
    const Flag levels = FlagOf<WB>(&D::m_taskWhiteBalance, &WB::m_bLevels);
    const Flag compensation = FlagOf<CTaskParamsCompensation>(&D::m_taskCompensation, &CTaskParams::m_bEnabled);
    const Flag contrast = FlagOf<CTaskParamsContrast>(&D::m_taskContrast, &CTaskParams::m_bEnabled);
    const Flag mixer = FlagOf<CTaskParamsRGBMixer>(&D::m_taskMixer, &CTaskParams::m_bEnabled);
    const Flag hsl = FlagOf<CTaskParamsHSL>(&D::m_taskHsl, &CTaskParams::m_bEnabled);
    const Flag watermark = FlagOf<CTaskParamsWatermark>(&D::m_taskWatermark, &CTaskParams::m_bEnabled);
    // The order matters: SCase::flag is an index into this vector, so 6 is compensation and 10 is
    // watermark.
    const std::vector<Flag> all
        = { micro, details, mapping, curves, colour, levels, compensation, contrast, mixer, hsl, watermark };

    struct SCase {
        int32_t nPage;
        int32_t nGroup;
        // The flag that flips; none: nothing changes.
        std::optional<size_t> flag;
    };
    // HDR groups 2, 3, 4 and 7 flip compensation, microcontrast, details and contrast. FILTERS
    // groups 0, 1, 4 and 7 flip curves, mixer, HSL and watermark. No case flips mapping, colour or
    // levels; they are checked for staying unchanged.
    const std::vector<SCase> cases = {
        { HDR, 0, std::nullopt },
        { HDR, 1, std::nullopt },
        { HDR, 2, 6 },
        { HDR, 3, 0 },
        { HDR, 4, 1 },
        { HDR, 7, 7 },
        { HDR, 8, std::nullopt },
        { BASIC, 0, std::nullopt },
        { BASIC, 1, std::nullopt },
        { FILTERS, 0, 3 },
        { FILTERS, 1, 8 },
        { FILTERS, 4, 9 },
        { FILTERS, 7, 10 },
        { FILTERS, -1, std::nullopt },
        { FILTERS, 8, std::nullopt },
    };
    // All cases run on the same m_doc in order, so flips accumulate; each case compares against
    // the flags read just before it.
    for (const SCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << c.nPage << " group " << c.nGroup);
        std::vector<bool> before;
        for (const Flag& f : all)
            before.push_back(f(m_doc));
        const size_t nEntries = m_doc.m_undo.GetCount();
        // The toggle returns true exactly when a flag is expected to flip; group -1 and group 8
        // return false.
        EXPECT_EQ(ToggleTaskPanelButton(m_doc, c.nPage, c.nGroup), c.flag.has_value());
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i](m_doc), c.flag == i ? !before[i] : before[i]) << "flag " << i;
        // A flip adds exactly one undo entry, and a refused toggle adds none.
        EXPECT_EQ(m_doc.m_undo.GetCount(), nEntries + (c.flag ? 1 : 0));
    }
}

TEST_F(PanelStates, RowsAreEnabledByTheNumberOfImages)
{
    // These three ids need more than one image, and every other row needs at least one. With one
    // image, 1721 is disabled and all other rows are enabled; with zero images, all rows are
    // disabled.
    const std::vector<int32_t> severalOnly = { 1721, 1722, 1723 };
    for (size_t nImages : { 0, 1, 2 }) {
        SCOPED_TRACE(nImages);
        for (int32_t nPage : { HDR, BASIC, FILTERS })
            for (const auto& [nId, s] : Controls(nPage, { .nImages = nImages })) {
                const bool bSeveralOnly = std::find(severalOnly.begin(), severalOnly.end(), nId) != severalOnly.end();
                EXPECT_EQ(s.bEnabled, bSeveralOnly ? nImages > 1 : nImages > 0) << nId;
            }
    }
}

TEST_F(PanelStates, RowsShowTheirTasksRecords)
{
    // Values away from the prepared baseline, so each row can be matched to the record it reads.
    m_doc.EditParams<MP>(&m_doc.m_taskMapping, [](MP& p) {
        p.nLights = -1;
        p.nNoiseReduction = 3;
    });
    m_doc.EditParams<CTaskParamsDenoising>(&m_doc.m_taskDenoising, [](auto& p) { p.bDustAndScratches = 2; });
    m_doc.EditParams<WB>(&m_doc.m_taskWhiteBalance, [](WB& p) {
        p.m_nTemperature = 5200;
        p.m_nTint = 12;
        p.m_nHighlightTemperature = 7100;
        p.m_nHighlightTint = -40;
        p.m_nCurveGamma[1] = 80;
        p.m_nCurveGamma[2] = 120;
    });
    // Row 1915 shows this file as text, and only its name, "logo.png", without the folders.
    m_doc.m_taskWatermark.SetWatermarkFile("/pictures/marks/logo.png");
    m_doc.EditParams<CTaskParamsRGBMixer>(&m_doc.m_taskMixer, [](auto& p) { p.m_nBlue = -1; });

    auto hdr = Controls(HDR, { .nImages = 2 });
    // The size is checked first, because operator[] on the map inserts a default state for a
    // missing id and would hide it.
    EXPECT_EQ(hdr.size(), 33u);
    EXPECT_EQ(hdr[1804].nValue, -1);
    EXPECT_EQ(hdr[1801].nValue, 3);
    EXPECT_EQ(hdr[1826].nValue, 0);
    EXPECT_EQ(hdr[1722].nValue, 1);
    EXPECT_EQ(hdr[1721].nValue, 2);

    // In control 1710, slot 0 shows temperature and tint (5200, 12) and slot 1 shows highlight
    // temperature and tint (7100, -40), through nValue and nValue2.
    for (int32_t nSlot : { 0, 1 }) {
        auto basic = Controls(BASIC, { .nImages = 1, .nWhiteBalanceSlot = nSlot });
        EXPECT_EQ(basic.size(), 6u);
        EXPECT_EQ(basic[1710].nValue, nSlot == 0 ? 5200 : 7100);
        EXPECT_EQ(basic[1710].nValue2, nSlot == 0 ? 12 : -40);
    }

    // Control 1865 follows the curve tab: tab 1 reads gamma[1] = 80 and tab 2 reads gamma[2] =
    // 120. The mixer and watermark rows are the same on both tabs.
    for (int32_t nTab : { 1, 2 }) {
        auto filters = Controls(FILTERS, { .nImages = 1, .nCurveTab = nTab });
        EXPECT_EQ(filters.size(), 22u);
        EXPECT_EQ(filters[1865].nValue, nTab == 1 ? 80 : 120);
        EXPECT_EQ(filters[1852].nValue, -1);
        EXPECT_TRUE(filters[1915].bText);
        EXPECT_EQ(filters[1915].strText, "logo.png");
    }
}

TEST_F(PanelStates, HistogramLevelsAreCopiedOnlyWhenTheyDiffer)
{
    // The slot is set beforehand so the test can check that copying the levels leaves it at 1.
    STaskParamContext ctx;
    ctx.nWhiteBalanceSlot = 1;
    // A default context already matches the prepared record's levels, so nothing is copied and the
    // call returns false.
    EXPECT_FALSE(UpdateHistogramLevels(m_doc, ctx));
    m_doc.EditParams<WB>(&m_doc.m_taskWhiteBalance, [](WB& p) {
        p.m_nBlackPoint = 12;
        p.m_nReserved = 5;
    });
    // After the edit the levels differ. The context takes black 12, the record's unchanged white
    // 255 and m_nReserved as nFourth 5.
    EXPECT_TRUE(UpdateHistogramLevels(m_doc, ctx));
    EXPECT_EQ(ctx.nBlack, 12);
    EXPECT_EQ(ctx.nWhite, 255);
    EXPECT_EQ(ctx.nFourth, 5);
    EXPECT_EQ(ctx.nWhiteBalanceSlot, 1);
    // The context now matches, so a repeated call copies nothing.
    EXPECT_FALSE(UpdateHistogramLevels(m_doc, ctx));
}

bool SamePoints(const CControlPointsArray& a, const CControlPointsArray& b)
{
    // Only x and y are compared. The four-iterator form of std::equal also returns false when the
    // two arrays have different lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const CControlPoint& p, const CControlPoint& q) { return p.x == q.x && p.y == q.y; });
}

TEST_F(PanelStates, GradientListItemsSwitchTheGradientOffOrGiveItTheirPoints)
{
    CGradientList gradients;
    InitGradientPresets(gradients);
    ASSERT_EQ(gradients.size(), kBuiltInGradients);
    // Copies the gradient record's opacity and points out through EditParams.
    auto read = [this](int32_t& nOpacity, CControlPointsArray& points) {
        m_doc.EditParams<CTaskParamsGradient>(&m_doc.m_taskGradient, [&](CTaskParamsGradient& p) {
            nOpacity = p.m_nOpacity;
            points = p.m_points;
        });
    };
    int32_t nOpacity = -1;
    CControlPointsArray points;

    // Item 3 sets the record's points to that preset's points and its opacity to 100.
    ASSERT_TRUE(ApplyGradientListSelection(m_doc, gradients, 3));
    read(nOpacity, points);
    EXPECT_EQ(nOpacity, 100);
    EXPECT_TRUE(SamePoints(points, gradients[3]->m_points));
    // Set by hand, so the next selection shows that choosing a gradient keeps a nonzero opacity:
    // 40 stays 40.
    m_doc.EditParams<CTaskParamsGradient>(&m_doc.m_taskGradient, [](auto& p) { p.m_nOpacity = 40; });
    ASSERT_TRUE(ApplyGradientListSelection(m_doc, gradients, 5));
    read(nOpacity, points);
    EXPECT_EQ(nOpacity, 40);
    EXPECT_TRUE(SamePoints(points, gradients[5]->m_points));
    // Item 0 switches the gradient off: the opacity becomes 0 and item 5's points stay in place.
    ASSERT_TRUE(ApplyGradientListSelection(m_doc, gradients, 0));
    read(nOpacity, points);
    EXPECT_EQ(nOpacity, 0);
    EXPECT_TRUE(SamePoints(points, gradients[5]->m_points));
    // One undo entry per applied selection. The EditParams edits, those in Prepare and the opacity
    // set by hand, add none.
    EXPECT_EQ(m_doc.m_undo.GetCount(), 3u);

    // Items out of range are refused and leave the undo count at 3.
    for (int32_t nItem : { -1, 17, 100 })
        EXPECT_FALSE(ApplyGradientListSelection(m_doc, gradients, nItem)) << nItem;
    EXPECT_EQ(m_doc.m_undo.GetCount(), 3u);
}

} // namespace
