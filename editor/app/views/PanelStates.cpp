/*
 * Builds what the processing panel shows from the document's task records. For each page it builds
 * the group caption states and the row values with their enabling. Each read goes through a copy
 * of a task's record, or through the load task's read lambda, so nothing is held locked while the
 * values are used. The button tables map a page and group to the task and section its check box
 * toggles. The group-state builders and GetTaskPanelButton share the kFiltersButtons table.
 */
#include "editor/app/views/PanelStates.h"

#include "editor/app/document/CVelantrixDoc.h"

#include <memory>

namespace {

// Group counts of the pages.
constexpr size_t kHdrGroups = 8;
constexpr size_t kBasicGroups = 2;
// Must not exceed the length of kFiltersButtons: FiltersGroupStates indexes that table for groups
// 1 to 7.
constexpr size_t kFiltersGroups = 8;

// A copy of the task's current record, taken under its mutex.
template <class TParams> std::unique_ptr<TParams> Snapshot(CTask& task)
{
    auto p = std::make_unique<TParams>();
    // The caller owns the copy and reads its fields with no lock held, so the values read together
    // come from one moment of the record.
    task.SnapshotParams(p.get());
    return p;
}

int32_t GroupState(bool bNeutral, bool bEnabled)
{
    // The bits combine. For example, a neutral, enabled group gives 2 | 1 = 3, and a group that is
    // neither gives 0.
    return (bNeutral ? kGroupStateNeutral : 0) | (bEnabled ? kGroupStateEnabled : 0);
}

// The state of a group that stands for a whole task.
int32_t TaskGroupState(CTask& task)
{
    // Neutral here means the task reports itself bypassed; only the enabling of part 0 is read.
    return GroupState(task.QueryBypassed(), task.IsEnabled(0));
}

// The load task's switches and image count, read under its mutex (a copy
// of its record would clone every image item).
struct SLoadState {
    bool bNoiseReduction = false;
    bool bCaReduction = false;
    size_t nImages = 0;
};

SLoadState ReadLoadState(CVelantrixDoc& doc)
{
    SLoadState s;
    // EditParams is used here only to read: the lambda takes a const record and copies three
    // values out.
    doc.EditParams<CTaskParamsLoad>(&doc.m_taskLoad, [&](const CTaskParamsLoad& p) {
        s.bNoiseReduction = p.m_bNoiseReduction;
        s.bCaReduction = p.m_bCaReduction;
        s.nImages = p.m_items.size();
    });
    return s;
}

std::vector<int32_t> HdrGroupStates(CVelantrixDoc& doc)
{
    std::vector<int32_t> states(kHdrGroups, 0);
    const SLoadState load = ReadLoadState(doc);
    const auto merge = Snapshot<CTaskParamsMergeHDR>(doc.m_taskMerge);
    // Group 0 has no check box. It is neutral unless panorama mode 1, noise reduction or CA
    // reduction is on.
    const bool bImageOn = merge->m_nPanoramaMode == 1 || load.bNoiseReduction || load.bCaReduction;
    states[0] = kGroupStateNoCheckBox | (bImageOn ? 0 : kGroupStateNeutral);
    // Group 1 also has no check box. It is neutral with zero or one image, since the test is
    // nImages < 2.
    states[1] = kGroupStateNoCheckBox | (load.nImages < 2 ? kGroupStateNeutral : 0);
    states[2] = TaskGroupState(doc.m_taskCompensation);
    const auto mapping = Snapshot<CTaskParamsMapping>(doc.m_taskMapping);
    // Microcontrast counts as non-neutral only when mapping is enabled, the section is on, and
    // strength, shadows or lights is nonzero. The check box shows the section flag alone, so a
    // ticked section at all zeros is enabled but neutral: state 3.
    const bool bMicro = mapping->m_bEnabled && mapping->bMicrocontrast
        && (mapping->nStrength != 0 || mapping->nShadows != 0 || mapping->nLights != 0);
    const bool bDetails
        = mapping->m_bEnabled && mapping->bDetails && (mapping->nSmallContrasts != 0 || mapping->nLargeContrasts != 0);
    states[3] = GroupState(!bMicro, mapping->bMicrocontrast);
    states[4] = GroupState(!bDetails, mapping->bDetails);
    states[5] = TaskGroupState(doc.m_taskDenoising);
    states[6] = TaskGroupState(doc.m_taskSoftness);
    states[7] = TaskGroupState(doc.m_taskContrast);
    return states;
}

std::vector<int32_t> BasicGroupStates(CVelantrixDoc& doc)
{
    std::vector<int32_t> states(kBasicGroups, 0);
    // The temperature group has no enabled bit: its state is only 2 (neutral) or 0.
    states[0] = doc.m_taskWhiteBalance.IsTemperatureNeutral() ? kGroupStateNeutral : 0;
    const auto wb = Snapshot<CTaskParamsWhiteBalance>(doc.m_taskWhiteBalance);
    // Levels stay neutral unless the task is enabled, levels are on, and one value leaves its
    // default (black 0, white 255, the rest 0). For example, a white point of 250 makes the group
    // non-neutral.
    const bool bLevels = wb->m_bEnabled && wb->m_bLevels
        && (wb->m_nBlackPoint != 0 || wb->m_nWhitePoint != 255 || wb->m_nSaturation != 0 || wb->m_nGamma != 0
            || wb->m_nContrast != 0 || wb->m_nReserved != 0);
    states[1] = bLevels ? 0 : kGroupStateNeutral;
    return states;
}

// The tasks of the check boxes, by group, of the "HDR" page (groups 0 and
// 1 have none) and of the "Filters" page.
struct SButtonRow {
    // A function pointer, so one constant table serves any document; the captureless lambdas below
    // convert to it.
    CTask* (*pfnTask)(CVelantrixDoc& doc);
    int32_t nPart;
};

using Doc = CVelantrixDoc;

// Row i serves HDR group i + kFirstHdrButton, so the rows cover groups 2 to 7. Mapping appears
// twice: group 3 switches part 0 and group 4 switches part 1, matching the microcontrast and
// details states above.
const SButtonRow kHdrButtons[] = {
    { [](Doc& d) -> CTask* { return &d.m_taskCompensation; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskMapping; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskMapping; }, 1 },
    { [](Doc& d) -> CTask* { return &d.m_taskDenoising; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskSoftness; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskContrast; }, 0 },
};
constexpr int32_t kFirstHdrButton = 2;

// Filters group i uses row i. Row 0 is white balance with the curves section, matching the state
// of group 0, which comes from the curves section rather than from the whole task.
const SButtonRow kFiltersButtons[] = {
    { [](Doc& d) -> CTask* { return &d.m_taskWhiteBalance; }, WB_SECTION_CURVES },
    { [](Doc& d) -> CTask* { return &d.m_taskMixer; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskGradient; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_task3DLut; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskHsl; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskSharpen; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskVignetting; }, 0 },
    { [](Doc& d) -> CTask* { return &d.m_taskWatermark; }, 0 },
};

std::vector<int32_t> FiltersGroupStates(CVelantrixDoc& doc)
{
    std::vector<int32_t> states(kFiltersGroups, 0);
    states[0]
        = GroupState(doc.m_taskWhiteBalance.IsCurvesNeutral(), doc.m_taskWhiteBalance.IsEnabled(WB_SECTION_CURVES));
    // Starts at 1 because group 0 was set from the curves section above.
    for (size_t i = 1; i < kFiltersGroups; ++i)
        states[i] = TaskGroupState(*kFiltersButtons[i].pfnTask(doc));
    return states;
}

SControlState Value(int32_t nId, int32_t nValue, bool bEnabled)
{
    SControlState s;
    s.nId = nId;
    s.nValue = nValue;
    s.bEnabled = bEnabled;
    return s;
}

SControlState Text(int32_t nId, std::string strText, bool bEnabled)
{
    SControlState s;
    s.nId = nId;
    s.bText = true;
    s.strText = std::move(strText);
    s.bEnabled = bEnabled;
    return s;
}

std::vector<SControlState> HdrControls(CVelantrixDoc& doc, const SPanelInputs& in)
{
    // b enables the rows once the strip holds any image; the HDR mode, align and ghost rows need
    // two or more.
    const bool b = in.nImages > 0;
    const bool bSeveral = in.nImages > 1;
    const SLoadState load = ReadLoadState(doc);
    const auto merge = Snapshot<CTaskParamsMergeHDR>(doc.m_taskMerge);
    const auto comp = Snapshot<CTaskParamsCompensation>(doc.m_taskCompensation);
    const auto m = Snapshot<CTaskParamsMapping>(doc.m_taskMapping);
    const auto dn = Snapshot<CTaskParamsDenoising>(doc.m_taskDenoising);
    const auto sf = Snapshot<CTaskParamsSoftness>(doc.m_taskSoftness);
    const auto ct = Snapshot<CTaskParamsContrast>(doc.m_taskContrast);
    // Flags become 0 or 1 through ?:. bHighContrast is passed as it is, and only the lowest bit of
    // bDustAndScratches is shown.
    return {
        Value(ID_PANORAMA_MODE_ROW, merge->m_nPanoramaMode == 1 ? 1 : 0, b),
        Value(ID_NOISE_REDUCTION_ROW, load.bNoiseReduction ? 1 : 0, b),
        Value(ID_CA_REDUCTION_ROW, load.bCaReduction ? 1 : 0, b),
        Value(1721, merge->m_nHdrMode, bSeveral),
        Value(1722, merge->m_bAlignImages ? 1 : 0, bSeveral),
        Value(1723, merge->m_bRemoveGhosts ? 1 : 0, bSeveral),
        Value(1906, comp->m_nDarkAreas, b),
        Value(1905, comp->m_nBrightAreas, b),
        Value(1800, m->nStrength, b),
        Value(1801, m->nNoiseReduction, b),
        Value(1806, m->nEdgeDetection, b),
        Value(1802, m->nShadows, b),
        Value(1804, m->nLights, b),
        Value(1808, m->nOverburnProtection, b),
        Value(1805, m->nColor, b),
        Value(1814, m->nSmallContrasts, b),
        Value(1815, m->nLargeContrasts, b),
        Value(1811, m->nDetailsEdgeDetection, b),
        Value(1810, m->bColorDetection ? 1 : 0, b),
        Value(1818, m->bHighContrast, b),
        Value(1813, m->nDetailsNoiseReduction, b),
        Value(1812, m->bGreaterNoiseRange ? 1 : 0, b),
        Value(1826, dn->bDustAndScratches & 1, b),
        Value(1820, dn->nNoiseColor, b),
        Value(1821, dn->nNoise, b),
        Value(1822, dn->nSmallContrasts, b),
        Value(1824, dn->nDarkAreas, b),
        Value(1825, dn->nBrightAreas, b),
        Value(1833, sf->nAreaSize, b),
        Value(1834, sf->nDarkAreas, b),
        Value(1835, sf->nBrightAreas, b),
        Value(1900, ct->m_nStrength, b),
        Value(1901, ct->m_nOverburnProtection, b),
    };
}

std::vector<SControlState> BasicControls(CVelantrixDoc& doc, const SPanelInputs& in)
{
    const bool b = in.nImages > 0;
    const auto wb = Snapshot<CTaskParamsWhiteBalance>(doc.m_taskWhiteBalance);
    // This row carries two values, temperature in nValue and tint in nValue2. Slot 1 replaces both
    // with the highlight pair; any other slot keeps the base pair.
    SControlState temperature = Value(1710, wb->m_nTemperature, b);
    temperature.nValue2 = wb->m_nTint;
    if (in.nWhiteBalanceSlot == 1) {
        temperature.nValue = wb->m_nHighlightTemperature;
        temperature.nValue2 = wb->m_nHighlightTint;
    }
    return {
        temperature,
        Value(1700, wb->m_nGamma, b),
        Value(1701, wb->m_nContrast, b),
        Value(1702, wb->m_nBlackPoint, b),
        Value(1703, wb->m_nWhitePoint, b),
        Value(1705, wb->m_nSaturation, b),
    };
}

// The text of the LUT row: the title of the loaded table when it has one,
// else the record's display name. The table belongs to the processing
// thread while a pass runs; its title is read only between passes.
std::string LutText(CVelantrixDoc& doc, const CTaskParams3DLut& lut)
{
    // An empty title also falls back: a table loaded without a title shows the record's display
    // name.
    if (!doc.m_tasks.IsPassActive() && !doc.m_task3DLut.m_lut.m_strTitle.empty())
        return doc.m_task3DLut.m_lut.m_strTitle;
    return lut.m_strDisplayName;
}

std::vector<SControlState> FiltersControls(CVelantrixDoc& doc, const SPanelInputs& in)
{
    const bool b = in.nImages > 0;
    // A tab outside 0 to 3, for example -1 or 4, reads curve 0, so the index into m_nCurveGamma
    // always stays within 0 to 3.
    const int32_t nCurve = in.nCurveTab >= 0 && in.nCurveTab < 4 ? in.nCurveTab : 0;
    const auto wb = Snapshot<CTaskParamsWhiteBalance>(doc.m_taskWhiteBalance);
    const auto mx = Snapshot<CTaskParamsRGBMixer>(doc.m_taskMixer);
    const auto gr = Snapshot<CTaskParamsGradient>(doc.m_taskGradient);
    const auto lut = Snapshot<CTaskParams3DLut>(doc.m_task3DLut);
    const auto sh = Snapshot<CTaskParamsSharpen>(doc.m_taskSharpen);
    const auto vg = Snapshot<CTaskParamsVignetting>(doc.m_taskVignetting);
    const auto wm = Snapshot<CTaskParamsWatermark>(doc.m_taskWatermark);
    return {
        Value(1865, wb->m_nCurveGamma[nCurve], b),
        Value(1850, mx->m_nRed, b),
        Value(1851, mx->m_nGreen, b),
        Value(1852, mx->m_nBlue, b),
        Value(1853, mx->m_nLevel, b),
        Value(1891, gr->m_nOpacity, b),
        Value(1892, gr->m_nSaturation, b),
        Value(1920, lut->m_nOpacity, b),
        Value(1921, lut->m_nLuminosity, b),
        Text(1922, LutText(doc, *lut), b),
        Value(1880, sh->m_nAmount, b),
        Value(1881, sh->m_nRadius, b),
        Value(1882, sh->m_nThreshold, b),
        Value(1840, vg->m_nAmount, b),
        Value(1841, vg->m_nSharpness, b),
        Value(1842, vg->m_nRadius, b),
        Value(1843, vg->m_nColorCorrection, b),
        Value(1910, wm->m_nOpacity, b),
        Value(1914, wm->m_nScale, b),
        Value(1912, wm->m_nMarginX, b),
        Value(1913, wm->m_nMarginY, b),
        Text(1915, wm->m_strDisplayName, b),
    };
}

} // namespace

// An unknown page number, kProcessingPageCount included, gives an empty vector, the same as a page
// with no groups.
std::vector<int32_t> GetPageGroupStates(CVelantrixDoc& doc, int32_t nPage)
{
    switch (nPage) {
    case PROCESSING_PAGE_HDR:
        return HdrGroupStates(doc);
    case PROCESSING_PAGE_BASIC:
        return BasicGroupStates(doc);
    case PROCESSING_PAGE_FILTERS:
        return FiltersGroupStates(doc);
    default:
        return {};
    }
}

STaskPanelButton GetTaskPanelButton(CVelantrixDoc& doc, int32_t nPage, int32_t nGroup)
{
    const SButtonRow* pRow = nullptr;
    // HDR groups 2 to 7 map to kHdrButtons rows 0 to 5; for example, group 4 gives row 2, mapping
    // part 1. HDR groups 0 and 1, the Basic page, and any index out of range leave pRow null.
    if (nPage == PROCESSING_PAGE_HDR && nGroup >= kFirstHdrButton
        && nGroup < kFirstHdrButton + static_cast<int32_t>(std::size(kHdrButtons)))
        pRow = &kHdrButtons[nGroup - kFirstHdrButton];
    else if (nPage == PROCESSING_PAGE_FILTERS && nGroup >= 0
        && nGroup < static_cast<int32_t>(std::size(kFiltersButtons)))
        pRow = &kFiltersButtons[nGroup];
    if (pRow == nullptr)
        return {};
    return { pRow->pfnTask(doc), pRow->nPart };
}

bool ToggleTaskPanelButton(CVelantrixDoc& doc, int32_t nPage, int32_t nGroup)
{
    const STaskPanelButton button = GetTaskPanelButton(doc, nPage, nGroup);
    // Nothing is toggled, and no undo step is made, for a group without a task.
    if (button.pTask == nullptr)
        return false;
    doc.ToggleTaskEnabled(button.pTask, button.nPart);
    return true;
}

std::vector<SControlState> GetPageControlStates(CVelantrixDoc& doc, int32_t nPage, const SPanelInputs& in)
{
    switch (nPage) {
    case PROCESSING_PAGE_HDR:
        return HdrControls(doc, in);
    case PROCESSING_PAGE_BASIC:
        return BasicControls(doc, in);
    case PROCESSING_PAGE_FILTERS:
        return FiltersControls(doc, in);
    default:
        return {};
    }
}

bool UpdateHistogramLevels(CVelantrixDoc& doc, STaskParamContext& ctx)
{
    int32_t v[4] = {};
    doc.EditParams<CTaskParamsWhiteBalance>(&doc.m_taskWhiteBalance, [&](const CTaskParamsWhiteBalance& p) {
        v[0] = p.m_nBlackPoint;
        v[1] = p.m_nWhitePoint;
        v[2] = p.m_nGamma;
        v[3] = p.m_nReserved;
    });
    // ctx is left alone only when all four values match. Any difference rewrites all four and
    // returns true, so a second call with no edit in between returns false.
    if (v[0] == ctx.nBlack && v[1] == ctx.nWhite && v[2] == ctx.nBrightness && v[3] == ctx.nFourth)
        return false;
    ctx.nBlack = v[0];
    ctx.nWhite = v[1];
    ctx.nBrightness = v[2];
    ctx.nFourth = v[3];
    return true;
}

bool ApplyGradientListSelection(CVelantrixDoc& doc, const CGradientList& gradients, int32_t nItem)
{
    // Negative, past-the-end or null entries are refused before anything changes. The cast to
    // size_t runs only after nItem >= 0 has been checked, so -1 never becomes a huge index.
    if (nItem < 0 || static_cast<size_t>(nItem) >= gradients.size() || gradients[static_cast<size_t>(nItem)] == nullptr)
        return false;
    // Item 0 sets opacity 0 and never reads its entry's points, though that entry must still be
    // non-null to pass the check above.
    if (nItem == 0)
        doc.SetGradientOpacity(0, true, UNDO_MODE_CHANGE);
    else
        doc.SetGradientPoints(gradients[static_cast<size_t>(nItem)]->m_points, true, true, UNDO_MODE_CHANGE);
    return true;
}
