/*
 * Turns one reported row change into one document change through three static tables searched by
 * control id. Command rows run a document member function, setter rows run a lambda that forwards
 * the value, the undo mode and, where needed, values from the frame's context to a document
 * setter, and inline rows name a task, a field writer and change codes that ApplyInline wraps in
 * an undo step. ApplyTaskParamChange looks in the command table first; for ids inside the panel
 * range it then looks in the setter table and then the inline table, and the first matching row
 * acts. The Get functions hand out spans over the same static tables.
 */
#include "editor/app/views/TaskParamMessages.h"

#include "editor/app/document/CVelantrixDoc.h"

#include <algorithm>
#include <iterator>

namespace {

// Restart flag of the setters that take one: a row always restarts.
constexpr bool kRestart = true;
// View key of the project editing frame.
constexpr int32_t kFilesFrameKey = 155;
// The "no new value" marker of the inline rows whose range cannot hold it.
constexpr int32_t kNoValue = -1;
// The marker of the area size row.
constexpr int32_t kNoAreaSize = -99;

// Change codes of the inline rows.
constexpr int32_t kCodeMapping = 30;
// Every mapping row records its undo entry with code 30; only Noise Reduction (1801) uses 4 for
// the after half and the restart when it stores, and all other mapping rows use 30 for both.
constexpr int32_t kCodeMappingNoise = 4;
constexpr int32_t kCodeSmoothing = 4;
constexpr int32_t kCodeSoftnessSize = 1;
// Softness uses code 1 for its area size row and 3 for both of its area rows.
constexpr int32_t kCodeSoftnessAreas = 3;
constexpr int32_t kCodeMixer = 0;

// Change codes of the two dynamic contrast rows.
constexpr int32_t kCodeContrastStrength = 3;
constexpr int32_t kCodeContrastOverburn = 1;

using Doc = CVelantrixDoc;
using Ctx = STaskParamContext;

// Each lambda gets the document, the frame's context, the value and the undo mode; a lambda with
// an unnamed last parameter drops the undo mode.
const STaskParamSetterRow kSetterRows[] = {
    { 1700, "Brightness", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetBrightness(v, m); } },
    { 1701, "Contrast", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetContrast(v, m); } },
    { 1702, "Black Level",
        [](Doc& d, const Ctx& c, int32_t v, int32_t m) {
            // All four levels go to SetLevels at once and the three not being edited come from the
            // context: Black Level 40 with context white 255, brightness 0 and fourth 0 calls
            // SetLevels(155, 40, 255, 0, 0, true, mode).
            d.SetLevels(kFilesFrameKey, v, c.nWhite, c.nBrightness, c.nFourth, kRestart, m);
        } },
    { 1703, "White Level",
        [](Doc& d, const Ctx& c, int32_t v, int32_t m) {
            d.SetLevels(kFilesFrameKey, c.nBlack, v, c.nBrightness, c.nFourth, kRestart, m);
        } },
    { 1705, "Saturation", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetSaturation(v, m); } },
    { 1710, "Temperature",
        [](Doc& d, const Ctx& c, int32_t v, int32_t) {
            // Only the member of the pair chosen by the window's slot gets the value and the other
            // gets Doc::kLeaveValue: slot 1 with 5200 calls SetTemperature(kLeaveValue, 5200).
            d.SetTemperature(
                c.nWhiteBalanceSlot == 0 ? v : Doc::kLeaveValue, c.nWhiteBalanceSlot == 1 ? v : Doc::kLeaveValue);
        } },
    { 1711, "Tint",
        [](Doc& d, const Ctx& c, int32_t v, int32_t) {
            // The same slot choice as the temperature row.
            d.SetTint(c.nWhiteBalanceSlot == 0 ? v : Doc::kLeaveValue, c.nWhiteBalanceSlot == 1 ? v : Doc::kLeaveValue);
        } },
    { 1721, "HDR Mode", [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetHdrMode(v); } },
    { 1722, "Align Images", [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetAlignImages(v != 0); } },
    { 1723, "Remove ghosts", [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetRemoveGhosts(v != 0); } },
    { 1806, "Edge Detection", [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetMicrocontrastEdgeDetection(v); } },
    { 1810, "Color Detection", [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetDetailsColorDetection(v != 0); } },
    { 1811, "Edge Detection", [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetDetailsEdgeDetection(v); } },
    { 1812, "Greater Noise range",
        [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetDetailsGreaterNoiseRange(v != 0); } },
    { 1818, "High Contrast", [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetDetailsHighContrast(v); } },
    { 1824, "Dark Areas", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetSmoothingAreas(v, -1, m); } },
    { 1825, "Bright Areas", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetSmoothingAreas(-1, v, m); } },
    { 1826, "Dust && Scratches",
        [](Doc& d, const Ctx&, int32_t v, int32_t) { d.SetSmoothingDustAndScratches(v != 0); } },
    { 1840, "Vignetting", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetVignetteAmount(v, m); } },
    { 1841, "Sharpness", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetVignetteSharpness(v, m); } },
    { 1842, "Radius", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetVignetteRadius(v, m); } },
    { 1843, "Color correction", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetVignetteColorCorrection(v, m); } },
    { 1865, "Gamma", [](Doc& d, const Ctx& c, int32_t v, int32_t m) { d.SetChannelGamma(v, c.nCurveTab, m); } },
    { 1880, "Sharpness", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetSharpness(kRestart, v, m); } },
    { 1881, "Radius", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetSharpnessRadius(v, m); } },
    { 1882, "Threshold", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetSharpnessThreshold(v, m); } },
    { 1891, "Opacity", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetGradientOpacity(v, kRestart, m); } },
    { 1892, "Saturation", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetGradientSaturation(v, m); } },
    { 1900, "Strength",
        [](Doc& d, const Ctx&, int32_t v, int32_t m) {
            // Strength goes in the third argument, with -1 in the second and change code 3; the
            // overburn row below swaps the two and uses code 1.
            d.SetDynamicContrast(kRestart, -1, v, kCodeContrastStrength, m);
        } },
    { 1901, "Overburn Protection",
        [](Doc& d, const Ctx&, int32_t v, int32_t m) {
            d.SetDynamicContrast(kRestart, v, -1, kCodeContrastOverburn, m);
        } },
    { 1905, "Bright Areas", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetCompensationAreas(-1, v, m); } },
    { 1906, "Dark areas", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetCompensationAreas(v, -1, m); } },
    { 1910, "Opacity", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetWatermarkOpacity(v, m); } },
    { 1912, "Margin X", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetWatermarkMarginX(v, m); } },
    { 1913, "Margin Y", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetWatermarkMarginY(v, m); } },
    { 1914, "Scale", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.SetWatermarkScale(v, m); } },
    { 1920, "Opacity", [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.Set3DLutOpacity(v, kRestart, m); } },
    { 1921, "Preserve luminosity",
        [](Doc& d, const Ctx&, int32_t v, int32_t m) { d.Set3DLutPreserveLuminosity(v, m); } },
};

// These ids lie outside kFirstTaskParamId..kLastTaskParamId, so ApplyTaskParamChange has to search
// this table before its range check.
const STaskParamCommandRow kCommandRows[] = {
    { ID_PANORAMA_MODE_ROW, "Panorama Mode", &CVelantrixDoc::OnPanoramaMode },
    { ID_NOISE_REDUCTION_ROW, "Noise Reduction", &CVelantrixDoc::OnNoiseReduction },
    { ID_CA_REDUCTION_ROW, "Remove Chromatic Aberration", &CVelantrixDoc::OnCaReduction },
};

// Task accessors for the inline rows: each returns the address of a task member of the document,
// and ApplyInline edits that task's record.
CTask* Mapping(Doc& d)
{
    return &d.m_taskMapping;
}
CTask* Smoothing(Doc& d)
{
    return &d.m_taskDenoising;
}
CTask* Softness(Doc& d)
{
    return &d.m_taskSoftness;
}
CTask* Mixer(Doc& d)
{
    return &d.m_taskMixer;
}

// Writes v into the field of the record type TParams.
#define VX_FIELD(TParams, field) [](CTaskParams& p, int32_t v) { static_cast<TParams&>(p).field = v; }

// Fields per row: task accessor, field writer, undo code, stored code and marker. A row with
// std::nullopt stores every report, -1 included; Area size has its own marker, -99.
const STaskParamInlineRow kInlineRows[] = {
    { 1800, "Strength", Mapping, VX_FIELD(CTaskParamsMapping, nStrength), kCodeMapping, kCodeMapping, kNoValue },
    { 1801, "Noise Reduction", Mapping, VX_FIELD(CTaskParamsMapping, nNoiseReduction), kCodeMapping, kCodeMappingNoise,
        kNoValue },
    { 1802, "Shadows", Mapping, VX_FIELD(CTaskParamsMapping, nShadows), kCodeMapping, kCodeMapping, kNoValue },
    { 1804, "Lights", Mapping, VX_FIELD(CTaskParamsMapping, nLights), kCodeMapping, kCodeMapping, std::nullopt },
    { 1805, "Color", Mapping, VX_FIELD(CTaskParamsMapping, nColor), kCodeMapping, kCodeMapping, kNoValue },
    { 1808, "Overburn Protection", Mapping, VX_FIELD(CTaskParamsMapping, nOverburnProtection), kCodeMapping,
        kCodeMapping, kNoValue },
    { 1813, "Noise Reduction", Mapping, VX_FIELD(CTaskParamsMapping, nDetailsNoiseReduction), kCodeMapping,
        kCodeMapping, std::nullopt },
    { 1814, "Small Contrasts", Mapping, VX_FIELD(CTaskParamsMapping, nSmallContrasts), kCodeMapping, kCodeMapping,
        std::nullopt },
    { 1815, "Large Contrasts", Mapping, VX_FIELD(CTaskParamsMapping, nLargeContrasts), kCodeMapping, kCodeMapping,
        std::nullopt },
    { 1820, "Noise (Color)", Smoothing, VX_FIELD(CTaskParamsDenoising, nNoiseColor), kCodeSmoothing, kCodeSmoothing,
        std::nullopt },
    { 1821, "Noise", Smoothing, VX_FIELD(CTaskParamsDenoising, nNoise), kCodeSmoothing, kCodeSmoothing, std::nullopt },
    { 1822, "Small Contrasts", Smoothing, VX_FIELD(CTaskParamsDenoising, nSmallContrasts), kCodeSmoothing,
        kCodeSmoothing, std::nullopt },
    { 1833, "Area size", Softness, VX_FIELD(CTaskParamsSoftness, nAreaSize), kCodeSoftnessSize, kCodeSoftnessSize,
        kNoAreaSize },
    { 1834, "Dark areas", Softness, VX_FIELD(CTaskParamsSoftness, nDarkAreas), kCodeSoftnessAreas, kCodeSoftnessAreas,
        kNoValue },
    { 1835, "Bright Areas", Softness, VX_FIELD(CTaskParamsSoftness, nBrightAreas), kCodeSoftnessAreas,
        kCodeSoftnessAreas, kNoValue },
    { 1850, "Red", Mixer, VX_FIELD(CTaskParamsRGBMixer, m_nRed), kCodeMixer, kCodeMixer, std::nullopt },
    { 1851, "Green", Mixer, VX_FIELD(CTaskParamsRGBMixer, m_nGreen), kCodeMixer, kCodeMixer, std::nullopt },
    { 1852, "Blue", Mixer, VX_FIELD(CTaskParamsRGBMixer, m_nBlue), kCodeMixer, kCodeMixer, std::nullopt },
    { 1853, "Color correction", Mixer, VX_FIELD(CTaskParamsRGBMixer, m_nLevel), kCodeMixer, kCodeMixer, kNoValue },
};

#undef VX_FIELD

// A linear search by id: the first matching row wins, and an id that matches no row gives nullptr.
template <class TRow, size_t N> const TRow* FindRow(const TRow (&rows)[N], int32_t nId)
{
    const auto it = std::find_if(std::begin(rows), std::end(rows), [nId](const TRow& r) { return r.nId == nId; });
    return it != std::end(rows) ? &*it : nullptr;
}

// One undo step around one field of the row's task.
void ApplyInline(CVelantrixDoc& doc, const STaskParamInlineRow& row, int32_t nValue, int32_t nMode)
{
    CTask* pTask = row.pfnTask(doc);
    // Example: -1 on Strength (1800, marker -1) leaves bStore false and the after code at 30, so
    // both undo halves are recorded and processing restarts while the field keeps its value. 50 on
    // Noise Reduction (1801) stores 50 and uses after code 4.
    const bool bStore = !row.marker.has_value() || nValue != *row.marker;
    const int32_t nAfterCode = bStore ? row.nStoredCode : row.nCode;
    // Like the document's setters: a change whose undo entry cannot be made
    // is not made.
    if (pTask->m_pParams == nullptr || !doc.RecordUndo(pTask, row.nCode, true, nMode, 0, 0))
        return;
    if (bStore)
        doc.EditParams<CTaskParams>(pTask, [&](CTaskParams& p) { row.pfnStore(p, nValue); });
    // Only when the after half is recorded is the document marked modified and processing
    // restarted with the after code.
    if (doc.RecordUndo(pTask, nAfterCode, false, nMode, 0, 0)) {
        doc.SetModifiedFlag(true);
        doc.StartProcessing(pTask, nAfterCode);
    }
}

} // namespace

// The span points into the static table, so it stays valid after the call.
std::span<const STaskParamSetterRow> GetTaskParamSetterRows()
{
    return kSetterRows;
}

std::span<const STaskParamCommandRow> GetTaskParamCommandRows()
{
    return kCommandRows;
}

std::span<const STaskParamInlineRow> GetTaskParamInlineRows()
{
    return kInlineRows;
}

void ApplyTaskParamChange(CVelantrixDoc& doc, const STaskParamContext& ctx, int32_t nValue, int32_t nId, int32_t nMode)
{
    // The reported value is not passed to the command.
    if (const STaskParamCommandRow* pCommand = FindRow(kCommandRows, nId)) {
        (doc.*(pCommand->pfnCommand))();
        return;
    }
    // An id outside the panel range ends here, without a setter or inline lookup.
    if (nId < kFirstTaskParamId || nId > kLastTaskParamId)
        return;
    // No id is in both the setter and the inline table, so this order only decides which search
    // runs first.
    if (const STaskParamSetterRow* pSetter = FindRow(kSetterRows, nId)) {
        pSetter->pfnApply(doc, ctx, nValue, nMode);
        return;
    }
    // An id that is in range but in no table, such as 1704, changes nothing.
    if (const STaskParamInlineRow* pInline = FindRow(kInlineRows, nId))
        ApplyInline(doc, *pInline, nValue, nMode);
}
