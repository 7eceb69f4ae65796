/*
 * Carries out the editor's task menu commands and reports their menu state. A table of presets,
 * sorted by id, maps command ids to values for one task family. Inline presets write those values
 * straight into a task's parameter record between two undo snapshots and then restart processing.
 * Other presets pass their values to the document's setter methods. Further ids rotate the image,
 * reset white balance, reload the watermark or the 3D LUT, place the watermark, or copy the
 * current LUT into a favourites folder. IsTaskCommand covers the same ids ApplyTaskCommand
 * handles, and ReadTaskCommandFacts with GetTaskCommandState derive enablement and check marks
 * from values read from the document.
 */
#include "editor/app/document/TaskPresetCommands.h"

#include "common/ProgramFolders.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "image/core/AppServices.h"
#include "platform/AtomicFile.h"
#include "tasks/geometry/CScreenPoint.h"

#include <algorithm>
#include <system_error>

namespace {

// A K in a preset's values leaves that field unchanged (see Set).
constexpr int32_t K = kPresetKeep;

using F = EPresetFamily;

// Change codes the preset families record and restart with.
constexpr int32_t kCodeAll = 0;
constexpr int32_t kCodeSoftness = 2;
constexpr int32_t kCodeContrast = 3;
constexpr int32_t kCodeSmoothing = 4;
constexpr int32_t kCodeDetailsEdges = 12;
constexpr int32_t kCodeMicrocontrast = 30;

// The table must stay sorted by nId because FindTaskPreset binary-searches it with
// std::lower_bound. WriteInline and ApplySetter read each family's values by index; microcontrast,
// for example, reads v[0] to v[4].
const std::vector<STaskPreset> kPresets = {
    { 32874, "Camera settings", F::WhiteBalance, true, kCodeAll, kCodeAll, { 6500, 0 } },
    { 32875, "Camera settings", F::WhiteBalance, true, kCodeAll, kCodeAll, { 6500, 0 } },
    { 32876, "Daylight", F::WhiteBalance, true, kCodeAll, kCodeAll, { 5500, -50 } },
    { 32877, "Cloudy", F::WhiteBalance, true, kCodeAll, kCodeAll, { 6500, -50 } },
    { 32878, "Shade", F::WhiteBalance, true, kCodeAll, kCodeAll, { 7500, 0 } },
    { 32879, "Tungsten", F::WhiteBalance, true, kCodeAll, kCodeAll, { 3300, 0 } },
    { 32880, "White fluorescent light", F::WhiteBalance, true, kCodeAll, kCodeAll, { 4300, -200 } },
    { 32881, "Flash", F::WhiteBalance, true, kCodeAll, kCodeAll, { 5500, 0 } },
    // The microcontrast presets record code 30 and restart with 4, all but
    // the neutral one, which also resets the overburn protection.
    { 33050, "Neutral Settings", F::Microcontrast, true, kCodeMicrocontrast, kCodeMicrocontrast, { 0, K, 0, 0, 0 } },
    { 33051, "Microcontrast +50%", F::Microcontrast, true, kCodeMicrocontrast, kCodeSmoothing, { 50, 0, 0, 0, K } },
    { 33052, "Microcontrast +100%", F::Microcontrast, true, kCodeMicrocontrast, kCodeSmoothing, { 100, 1, 0, 0, K } },
    { 33053, "Microcontrast +100% Shadows +30%", F::Microcontrast, true, kCodeMicrocontrast, kCodeSmoothing,
        { 100, 1, 30, 0, K } },
    { 33054, "Microcontrast +150% Shadows +30%", F::Microcontrast, true, kCodeMicrocontrast, kCodeSmoothing,
        { 150, 2, 30, 0, K } },
    { 33055, "Microcontrast +200% Shadows +50%", F::Microcontrast, true, kCodeMicrocontrast, kCodeSmoothing,
        { 200, 2, 50, 0, K } },
    { 33060, "Neutral", F::DetailsContrasts, false, kCodeMicrocontrast, kCodeMicrocontrast, { 0, 0 } },
    { 33061, "Details +50%", F::DetailsContrasts, false, kCodeMicrocontrast, kCodeMicrocontrast, { 50, 0 } },
    { 33062, "Details +100%", F::DetailsContrasts, false, kCodeMicrocontrast, kCodeMicrocontrast, { 100, 0 } },
    { 33063, "Details +100%", F::DetailsContrasts, false, kCodeMicrocontrast, kCodeMicrocontrast, { 100, 100 } },
    { 33064, "Details +150%", F::DetailsContrasts, false, kCodeMicrocontrast, kCodeMicrocontrast, { 150, 150 } },
    { 33065, "Details +200%", F::DetailsContrasts, false, kCodeMicrocontrast, kCodeMicrocontrast, { 200, 200 } },
    { 33066, "People", F::DetailsPreset, false, kCodeDetailsEdges, kCodeDetailsEdges, { 1, 0, 0 } },
    { 33067, "Architecture", F::DetailsPreset, false, kCodeDetailsEdges, kCodeDetailsEdges, { 1, 1, 1 } },
    { 33068, "Landscape", F::DetailsPreset, false, kCodeDetailsEdges, kCodeDetailsEdges, { 0, 2, 1 } },
    { 33070, "Neutral Settings", F::Smoothing, false, kCodeSmoothing, kCodeSmoothing, { 0, 0, 0, 0 } },
    { 33071, "Low smoothing", F::Smoothing, false, kCodeSmoothing, kCodeSmoothing, { 1, 50, 50, 0 } },
    { 33072, "Medium smoothing", F::Smoothing, false, kCodeSmoothing, kCodeSmoothing, { 1, 50, 50, 50 } },
    { 33073, "Strong smoothing", F::Smoothing, false, kCodeSmoothing, kCodeSmoothing, { 1, 100, 100, 50 } },
    { 33074, "Very strong smoothing", F::Smoothing, false, kCodeSmoothing, kCodeSmoothing, { 1, 100, 100, 100 } },
    { 33080, "Neutral Settings", F::Softness, true, kCodeSoftness, kCodeSoftness, { 0 } },
    { 33081, "Strength 33%", F::Softness, true, kCodeSoftness, kCodeSoftness, { 30 } },
    { 33082, "Strength 66%", F::Softness, true, kCodeSoftness, kCodeSoftness, { 60 } },
    { 33083, "Strength 100%", F::Softness, true, kCodeSoftness, kCodeSoftness, { 100 } },
    { 33090, "Neutral Settings", F::Vignette, false, kCodeAll, kCodeAll, { 0 } },
    { 33091, "Low", F::Vignette, false, kCodeAll, kCodeAll, { -30 } },
    { 33092, "Medium", F::Vignette, false, kCodeAll, kCodeAll, { -70 } },
    { 33093, "Strong", F::Vignette, false, kCodeAll, kCodeAll, { -100 } },
    { 33100, "Neutral Settings", F::LuminanceMixer, true, kCodeAll, kCodeAll, { 30, 59, 11 } },
    { 33101, "Brightness of green channel", F::LuminanceMixer, true, kCodeAll, kCodeAll, { 0, 100, 0 } },
    { 33102, "Brightness of red channel", F::LuminanceMixer, true, kCodeAll, kCodeAll, { 100, 0, 0 } },
    { 33103, "Brightness of blue channel", F::LuminanceMixer, true, kCodeAll, kCodeAll, { 0, 0, 100 } },
    { 33104, "Brightness of orange channel", F::LuminanceMixer, true, kCodeAll, kCodeAll, { 60, 40, 0 } },
    { 33130, "Neutral Settings", F::SharpnessNeutral, false, kCodeAll, kCodeAll, { 0 } },
    { 33131, "Small", F::SharpnessPreset, false, kCodeAll, kCodeAll, { 100, 4, 0 } },
    { 33132, "Medium", F::SharpnessPreset, false, kCodeAll, kCodeAll, { 150, 5, 2 } },
    { 33133, "Strong", F::SharpnessPreset, false, kCodeAll, kCodeAll, { 200, 5, 4 } },
    { 33160, "Neutral", F::DynamicContrast, true, kCodeContrast, kCodeContrast, { 0 } },
    { 33161, "Kontrast +50%", F::DynamicContrast, true, kCodeContrast, kCodeContrast, { 50 } },
    { 33162, "Kontrast +100%", F::DynamicContrast, true, kCodeContrast, kCodeContrast, { 100 } },
    { 33163, "Kontrast +200%", F::DynamicContrast, true, kCodeContrast, kCodeContrast, { 200 } },
    { 33164, "Kontrast +300%", F::DynamicContrast, true, kCodeContrast, kCodeContrast, { 300 } },
    { 33180, "Neutral Settings", F::Compensation, true, kCodeContrast, kCodeContrast, { 0, 0 } },
    { 33181, "Shadows +50%", F::Compensation, true, kCodeContrast, kCodeContrast, { 50, 0 } },
    { 33182, "Shadows +50% Lights +50%", F::Compensation, true, kCodeContrast, kCodeContrast, { 50, 50 } },
    { 33183, "Shadows +100% Lights +50%", F::Compensation, true, kCodeContrast, kCodeContrast, { 100, 50 } },
    { 33184, "Shadows +100% Lights +100%", F::Compensation, true, kCodeContrast, kCodeContrast, { 100, 100 } },
};

// The field is written unless nValue is kPresetKeep. For example, "Microcontrast +50%" leaves
// nOverburnProtection as it was.
void Set(int32_t& field, int32_t nValue)
{
    if (nValue != kPresetKeep)
        field = nValue;
}

// The task an inline preset changes.
CTask* InlineTask(CVelantrixDoc& doc, EPresetFamily family)
{
    // Every family the table marks as inline has a task here. Any other family gives null, and
    // ApplyInline then does nothing.
    switch (family) {
    case F::Microcontrast:
        return &doc.m_taskMapping;
    case F::Softness:
        return &doc.m_taskSoftness;
    case F::LuminanceMixer:
        return &doc.m_taskMixer;
    case F::DynamicContrast:
        return &doc.m_taskContrast;
    case F::Compensation:
        return &doc.m_taskCompensation;
    case F::WhiteBalance:
        return &doc.m_taskWhiteBalance;
    default:
        return nullptr;
    }
}

// Writes an inline preset's fields into the task's current record.
void WriteInline(CVelantrixDoc& doc, CTask* pTask, const STaskPreset& preset, int32_t nSlot)
{
    const auto& v = preset.values;
    switch (preset.family) {
    case F::Microcontrast:
        doc.EditParams<CTaskParamsMapping>(pTask, [&](CTaskParamsMapping& p) {
            Set(p.nStrength, v[0]);
            Set(p.nNoiseReduction, v[1]);
            Set(p.nShadows, v[2]);
            Set(p.nLights, v[3]);
            Set(p.nOverburnProtection, v[4]);
        });
        break;
    case F::Softness:
        // Softness has one value, which sets both the dark and the bright areas.
        doc.EditParams<CTaskParamsSoftness>(pTask, [&](CTaskParamsSoftness& p) {
            Set(p.nDarkAreas, v[0]);
            Set(p.nBrightAreas, v[0]);
        });
        break;
    case F::LuminanceMixer:
        doc.EditParams<CTaskParamsRGBMixer>(pTask, [&](CTaskParamsRGBMixer& p) {
            Set(p.m_nRed, v[0]);
            Set(p.m_nGreen, v[1]);
            Set(p.m_nBlue, v[2]);
        });
        break;
    case F::DynamicContrast:
        doc.EditParams<CTaskParamsContrast>(pTask, [&](CTaskParamsContrast& p) { Set(p.m_nStrength, v[0]); });
        break;
    case F::Compensation:
        doc.EditParams<CTaskParamsCompensation>(pTask, [&](CTaskParamsCompensation& p) {
            Set(p.m_nDarkAreas, v[0]);
            Set(p.m_nBrightAreas, v[1]);
        });
        break;
    case F::WhiteBalance:
        // Only the slot's pair and picked colour; the other slot's stay.
        doc.EditParams<CTaskParamsWhiteBalance>(pTask, [&](CTaskParamsWhiteBalance& p) {
            Set(nSlot == 1 ? p.m_nHighlightTemperature : p.m_nTemperature, v[0]);
            Set(nSlot == 1 ? p.m_nHighlightTint : p.m_nTint, v[1]);
            uint8_t* pColor = nSlot == 1 ? p.m_HighlightNeutralColor : p.m_NeutralColor;
            // All three bytes of the slot's picked colour are cleared to 0.
            std::fill(pColor, pColor + 3, uint8_t { 0 });
        });
        break;
    default:
        break;
    }
}

// Records the preset as an entry of its own around the write; an entry
// whose snapshots are equal is dropped and nothing restarts.
void ApplyInline(CVelantrixDoc& doc, const STaskPreset& preset, int32_t nSlot)
{
    CTask* pTask = InlineTask(doc, preset.family);
    // A task without a parameter record has nothing to write into.
    if (pTask == nullptr || pTask->m_pParams == nullptr)
        return;
    // The first RecordUndo (true) comes before the write and the second (false) after it. A false
    // from either ends the command, so only a completed pair marks the document modified and
    // restarts the task with the preset's restart code.
    if (!doc.RecordUndo(pTask, preset.nChangeCode, true, UNDO_MODE_CHANGE, 0, 0))
        return;
    WriteInline(doc, pTask, preset, nSlot);
    if (!doc.RecordUndo(pTask, preset.nChangeCode, false, UNDO_MODE_CHANGE, 0, 0))
        return;
    doc.SetModifiedFlag(true);
    doc.StartProcessing(pTask, preset.nRestartCode);
}

// Non-inline families pass their values to the document's setters. Flags are stored in the table
// as 0 or 1 and turned into bool with != 0, so "Architecture" {1, 1, 1} passes v[2] as true.
void ApplySetter(CVelantrixDoc& doc, const STaskPreset& preset)
{
    const auto& v = preset.values;
    switch (preset.family) {
    case F::DetailsContrasts:
        doc.SetDetailsContrasts(v[0], v[1], UNDO_MODE_CHANGE, 0);
        break;
    case F::DetailsPreset:
        doc.SetDetailsPreset(v[0], v[1], v[2] != 0);
        break;
    case F::Smoothing:
        doc.SetSmoothingPreset(true, v[0] != 0, v[1], v[2], v[3]);
        break;
    case F::Vignette:
        doc.SetVignetteAmount(v[0], UNDO_MODE_CHANGE);
        break;
    case F::SharpnessNeutral:
        doc.SetSharpness(true, v[0], UNDO_MODE_CHANGE);
        break;
    case F::SharpnessPreset:
        doc.SetSharpnessPreset(v[0], v[1], v[2]);
        break;
    default:
        break;
    }
}

// Maps rotation commands to degrees; ID_ROTATE_NONE and ID_ROTATE_IMAGE both give 0. Any other id
// gives -1, which callers test with >= 0.
int32_t RotationAngle(int32_t nId)
{
    switch (nId) {
    case ID_ROTATE_NONE:
    case ID_ROTATE_IMAGE:
        return 0;
    case ID_ROTATE_RIGHT:
        return 90;
    case ID_ROTATE_180:
        return 180;
    case ID_ROTATE_LEFT:
        return 270;
    default:
        return -1;
    }
}

// Asks whether the favourites copy may replace the file of the same name.
bool AskReplaceFavourite(const std::filesystem::path& target)
{
    // Only a Yes answer allows the replace; any other answer keeps the existing file.
    return ShowMessageBox("The folder already holds a 3D LUT file named \"" + target.filename().string()
                   + "\".\nDo you want to replace it?",
               MB_YESNO | MB_ICONQUESTION)
        == IDYES;
}

} // namespace

// Slots are offsets from ID_LUT_BROWSE. A favourite id gives its own offset, ID_LUT_ADD_FAVOURITE
// takes the slot of the first favourite, and any other id gives -1.
int32_t LutFavouriteSlot(int32_t nId)
{
    if (nId == ID_LUT_ADD_FAVOURITE)
        return ID_LUT_FAVOURITE_FIRST - ID_LUT_BROWSE;
    if (nId >= ID_LUT_FAVOURITE_FIRST && nId <= ID_LUT_FAVOURITE_LAST)
        return nId - ID_LUT_BROWSE;
    return -1;
}

std::filesystem::path LutFavouriteTarget(const std::filesystem::path& folder, const std::filesystem::path& lutFile)
{
    // Only the LUT's file name is kept, so the copy lands directly in the favourites folder under
    // the same name.
    return folder / lutFile.filename();
}

ELutFavourite CopyLutToFavourites(
    CVelantrixDoc& doc, int32_t nId, const std::function<bool(const std::filesystem::path&)>& pfnReplace)
{
    const int32_t nSlot = LutFavouriteSlot(nId);
    const std::filesystem::path source = doc.m_task3DLut.GetFileName();
    // Nothing happens for a non-favourite id, for no loaded LUT file, or for a path without a file
    // name, such as one ending in a separator.
    if (nSlot < 0 || source.empty() || !source.has_filename())
        return ELutFavourite::Nothing;
    std::filesystem::path folder;
    std::string strMask;
    // A slot for which GetPresetFolder gives no folder does nothing.
    if (!GetPresetFolder(nSlot, folder, strMask))
        return ELutFavourite::Nothing;
    const std::filesystem::path target = LutFavouriteTarget(folder, source);
    // The error_code overloads keep equivalent and symlink_status from throwing. equivalent gives
    // false when the target does not exist yet, so a new target goes on to the copy.
    std::error_code ec;
    // The file copied onto itself would gain nothing and could lose it.
    if (std::filesystem::equivalent(source, target, ec))
        return ELutFavourite::Kept;
    // symlink_status also finds a target that is a dangling link. An existing target is replaced
    // only when pfnReplace is given and answers true; otherwise the file is kept.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)) && !(pfnReplace && pfnReplace(target)))
        return ELutFavourite::Kept;
    return CopyFileAtomically(source, target) ? ELutFavourite::Copied : ELutFavourite::Failed;
}

const std::vector<STaskPreset>& GetTaskPresets()
{
    return kPresets;
}

const STaskPreset* FindTaskPreset(int32_t nId)
{
    // Binary search over the id-sorted table; null means the id is not a preset.
    const auto it = std::lower_bound(
        kPresets.begin(), kPresets.end(), nId, [](const STaskPreset& p, int32_t n) { return p.nId < n; });
    return it != kPresets.end() && it->nId == nId ? &*it : nullptr;
}

bool ApplyTaskCommand(CVelantrixDoc& doc, int32_t nId, const STaskCommandContext& context)
{
    // Any slot other than 1 counts as slot 0, so white balance writes go to either the main pair
    // or the highlight pair.
    const int32_t nSlot = context.nWhiteBalanceSlot == 1 ? 1 : 0;
    if (const STaskPreset* pPreset = FindTaskPreset(nId)) {
        // Presets are looked up first, so a preset id is never treated as any other command.
        if (pPreset->bInline)
            ApplyInline(doc, *pPreset, nSlot);
        else
            ApplySetter(doc, *pPreset);
        return true;
    }
    const int32_t nAngle = RotationAngle(nId);
    // Rotation ids first reset all four corners that pCropCorners points to; a caller without
    // corners passes null.
    if (nAngle >= 0) {
        // The crop was measured on the image as it was turned.
        if (context.pCropCorners != nullptr)
            for (int i = 0; i < 4; ++i)
                context.pCropCorners[i] = CScreenPoint();
        doc.SetRotation(nAngle);
        return true;
    }
    switch (nId) {
    case ID_WB_NEUTRAL_TEMPERATURE:
        // Only the active slot receives 6500; the other slot receives kLeaveValue and keeps its
        // value.
        doc.SetTemperature(
            nSlot == 0 ? 6500 : CVelantrixDoc::kLeaveValue, nSlot == 1 ? 6500 : CVelantrixDoc::kLeaveValue);
        return true;
    case ID_WB_NEUTRAL_TINT:
        doc.SetTint(nSlot == 0 ? 0 : CVelantrixDoc::kLeaveValue, nSlot == 1 ? 0 : CVelantrixDoc::kLeaveValue);
        return true;
    case ID_WATERMARK_RELOAD: {
        // The running pass may be reading the picture that is freed.
        doc.StopProcessing();
        // The watermark task restarts only when UnloadWatermark returns true.
        if (doc.m_taskWatermark.UnloadWatermark())
            doc.StartProcessing(&doc.m_taskWatermark, kCodeAll);
        return true;
    }
    case ID_LUT_RELOAD: {
        // The running pass may be reading the table that is freed.
        doc.StopProcessing();
        // The loaded path is cleared first. After a successful unload the task is set to
        // TASK_STATE_NOT_PROCESSED and then restarted.
        doc.m_task3DLut.m_strLoadedPath.clear();
        if (doc.m_task3DLut.UnloadLut()) {
            doc.m_task3DLut.m_nState = TASK_STATE_NOT_PROCESSED;
            doc.StartProcessing(&doc.m_task3DLut, kCodeAll);
        }
        return true;
    }
    default:
        break;
    }
    if (nId >= ID_WATERMARK_POSITION_FIRST && nId <= ID_WATERMARK_POSITION_LAST) {
        // The position is the offset from ID_WATERMARK_POSITION_FIRST, so the first position
        // command sets 0.
        doc.SetWatermarkPosition(nId - ID_WATERMARK_POSITION_FIRST);
        return true;
    }
    if (LutFavouriteSlot(nId) >= 0) {
        // Only Failed is shown to the user; Nothing and Kept pass silently.
        if (CopyLutToFavourites(doc, nId, AskReplaceFavourite) == ELutFavourite::Failed)
            ShowMessageBox("The 3D LUT file could not be copied to the favourites folder.", MB_OK | MB_ICONERROR);
        return true;
    }
    // False tells the caller that the id is not a task command.
    return false;
}

bool IsTaskCommand(int32_t nId)
{
    // Covers exactly the ids for which ApplyTaskCommand returns true.
    return FindTaskPreset(nId) != nullptr || RotationAngle(nId) >= 0 || nId == ID_WB_NEUTRAL_TEMPERATURE
        || nId == ID_WB_NEUTRAL_TINT || nId == ID_WATERMARK_RELOAD || nId == ID_LUT_RELOAD
        || (nId >= ID_WATERMARK_POSITION_FIRST && nId <= ID_WATERMARK_POSITION_LAST) || LutFavouriteSlot(nId) >= 0;
}

STaskCommandFacts ReadTaskCommandFacts(CVelantrixDoc& doc)
{
    STaskCommandFacts facts;
    // No strip, or a strip without items, counts as having no images. Every command below except
    // the curve ranges is then disabled.
    facts.bHasImages = doc.m_pStrip != nullptr && doc.m_pStrip->GetItemCount() > 0;
    facts.bWatermarkFile = !doc.m_taskWatermark.GetFileName().empty();
    facts.bLutFile = !doc.m_task3DLut.GetFileName().empty();
    CTaskParamsRotate rotate;
    // SnapshotParams fills a local record, and only the angle and the position are kept from it.
    doc.m_taskRotate.SnapshotParams(&rotate);
    facts.nRotation = rotate.m_nAngle;
    CTaskParamsWatermark watermark;
    doc.m_taskWatermark.SnapshotParams(&watermark);
    facts.nWatermarkPosition = watermark.m_nPosition;
    return facts;
}

bool GetTaskCommandState(int32_t nId, const STaskCommandFacts& facts, STaskCommandState& state)
{
    // The state is reset first, so fields a branch does not set keep their defaults. A false
    // return leaves the state at its defaults.
    state = STaskCommandState();
    if (FindTaskPreset(nId) != nullptr) {
        state.bEnabled = facts.bHasImages;
        return true;
    }
    const int32_t nAngle = RotationAngle(nId);
    if (nAngle >= 0) {
        state.bEnabled = facts.bHasImages;
        // ID_ROTATE_IMAGE is checked for any rotation other than 0, and each angle command only
        // when the rotation equals its angle. With rotation 90, both ID_ROTATE_RIGHT and
        // ID_ROTATE_IMAGE are checked; with rotation 0, ID_ROTATE_NONE is.
        if (nId == ID_ROTATE_IMAGE)
            state.nCheck = facts.nRotation != 0 ? 1 : 0;
        else
            state.nCheck = facts.nRotation == nAngle ? 1 : 0;
        return true;
    }
    if (nId >= ID_WATERMARK_POSITION_FIRST && nId <= ID_WATERMARK_POSITION_LAST) {
        state.bEnabled = facts.bHasImages;
        state.nCheck = facts.nWatermarkPosition == nId - ID_WATERMARK_POSITION_FIRST ? 1 : 0;
        // Watermark positions form a radio group in which only the current position's item is
        // checked.
        state.bRadio = true;
        return true;
    }
    if (LutFavouriteSlot(nId) >= 0) {
        // Copying a LUT to the favourites also needs a loaded LUT file.
        state.bEnabled = facts.bHasImages && facts.bLutFile;
        return true;
    }
    if (nId >= ID_RGB_CURVE_FIRST && nId <= ID_RGB_CURVE_LAST) {
        state.bEnabled = facts.bRgbCurvePoints;
        return true;
    }
    if (nId >= ID_HSL_CURVE_FIRST && nId <= ID_HSL_CURVE_LAST) {
        state.bEnabled = facts.bHslCurvePoints;
        return true;
    }
    // These ids are handled here only for their state; ApplyTaskCommand does not carry them out.
    switch (nId) {
    case ID_WB_PICK_POINT:
    case ID_WB_NEUTRAL_TINT:
    case ID_WB_NEUTRAL_TEMPERATURE:
    case ID_WATERMARK_BROWSE:
    case ID_LUT_BROWSE:
        state.bEnabled = facts.bHasImages;
        return true;
    case ID_WB_LIGHTS:
        state.bEnabled = facts.bHasImages;
        // The lights item is checked while the highlight slot (1) is active.
        state.nCheck = facts.nWhiteBalanceSlot == 1 ? 1 : 0;
        return true;
    case ID_WATERMARK_REMOVE:
    case ID_WATERMARK_RELOAD:
        state.bEnabled = facts.bHasImages && facts.bWatermarkFile;
        return true;
    case ID_LUT_REMOVE:
    case ID_LUT_RELOAD:
        state.bEnabled = facts.bHasImages && facts.bLutFile;
        return true;
    default:
        return false;
    }
}
