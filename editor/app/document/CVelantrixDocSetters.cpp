// The document's parameter setters: every change of a task parameter made in
// the editor arrives here, is recorded for undo, written into the task's
// current record and restarts processing from that task.
//
// Two shapes of change:
//  - with the caller's undo mode (sliders and windows that drag): the
//    recording groups a drag into one entry, and during a drag every step
//    restarts processing;
//  - an entry of its own (commands and single clicks).
// Either way a change that leaves the record as it was (the undo snapshots
// are equal) records nothing, does not mark the document modified and does
// not restart processing.
//
// Records are written under the task mutex: the processing thread takes its
// snapshots under the same lock. The mutex is a leaf, so nothing that looks
// at other tasks (input images, bypass tests) runs while it is held.

#include "editor/app/document/CVelantrixDoc.h"

#include "editor/app/dialogs/BrowseForFiles.h"

#include "image/colour/ColorMath.h"
#include "image/core/CAImage.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// Change codes of the restarts.
constexpr int32_t kCodeAll = 0;
// Several names share one value (Align and Noise are both 1, Ghosts and Aberration both 2); in
// this file each name is only used with its own task: Align and Ghosts with the merge task, Noise
// and Aberration with the load task.
constexpr int32_t kCodeAlign = 1;
constexpr int32_t kCodeNoise = 1;
constexpr int32_t kCodeGhosts = 2;
constexpr int32_t kCodeAberration = 2;
constexpr int32_t kCodeMergeMode = 3;
constexpr int32_t kCodeCompensation = 3;
constexpr int32_t kCodeSoftness = 3;
constexpr int32_t kCodeSmoothing = 4;
constexpr int32_t kCodeGreaterNoiseRange = 11;
constexpr int32_t kCodeDetailsEdges = 12;
constexpr int32_t kCodeColorDetection = 13;
constexpr int32_t kCodeDetailsContrasts = 30;

// Writes the task's current record under the task mutex.
template <class TParams, class F> void WriteParams(CTask& task, F&& edit)
{
    std::lock_guard<std::recursive_mutex> lock(task.m_mutex);
    // A task without a record is skipped without a call to edit; the recording around it then
    // compares two equal snapshots.
    if (task.m_pParams != nullptr)
        edit(static_cast<TParams&>(*task.m_pParams));
}

// A copy of the task's current record, read under the task mutex.
template <class TParams> void ReadParams(CTask& task, TParams& out)
{
    task.SnapshotParams(&out);
}

// How a recorded change ends.
struct SChange {
    // The code given to both RecordUndo calls, and the restart's code unless nRestartCode says
    // otherwise.
    int32_t nCode = kCodeAll;
    // The undo mode passed through to RecordUndo; UNDO_MODE_CHANGE unless the caller supplies one.
    int32_t nMode = UNDO_MODE_CHANGE;
    // This change's slot within a shared entry, out of slots 0 to nLast; the default 0 of 0 is an
    // entry with a single slot.
    int32_t nIndex = 0;
    int32_t nLast = 0;
    // False leaves processing alone even when the record changed, as ResetHslCurves and the preset
    // setters may ask.
    bool bRestart = true;
    // The restart's code when it differs from the entry's; -1: the same.
    int32_t nRestartCode = -1;
    // Whether a change marks the document modified.
    bool bMarkModified = true;
};

// Records pTask's parameters around write() as slot nIndex of an undo entry,
// then marks the document modified and restarts processing from the task
// when the recording reports a change. An entry that cannot be made refuses
// the change: nothing is written. Returns the recording's answer.
bool RecordChange(CVelantrixDoc& doc, CTask& task, const SChange& c, const std::function<void()>& write)
{
    // The first call opens the entry and takes the snapshot from before the change. When it fails,
    // write() never runs, so the record cannot differ from what undo holds.
    if (!doc.RecordUndo(&task, c.nCode, true, c.nMode, c.nIndex, c.nLast))
        return false;
    // write() must run between the two recordings; a write after the second call would not be seen
    // by undo and would not restart processing.
    write();
    // The second call compares the record with the first snapshot. Its answer decides everything
    // below and is what the setters return.
    const bool bChanged = doc.RecordUndo(&task, c.nCode, false, c.nMode, c.nIndex, c.nLast);
    if (bChanged) {
        if (c.bMarkModified)
            doc.SetModifiedFlag(true);
        if (c.bRestart)
            doc.StartProcessing(&task, c.nRestartCode >= 0 ? c.nRestartCode : c.nCode);
    }
    return bChanged;
}

// An entry of its own for one complete change.
SChange OwnEntry(int32_t nCode, int32_t nRestartCode = -1)
{
    // The mode stays UNDO_MODE_CHANGE, the slot stays 0 of 0, and a change always restarts. With
    // nRestartCode left at -1, the restart uses nCode.
    SChange c;
    c.nCode = nCode;
    c.nRestartCode = nRestartCode;
    return c;
}

// The caller's undo mode, slot 0 of 0.
SChange WithMode(int32_t nCode, int32_t nMode, bool bRestart = true)
{
    // The slot stays 0 of 0; only the code, the mode and the restart switch come from the caller.
    SChange c;
    c.nCode = nCode;
    c.nMode = nMode;
    c.bRestart = bRestart;
    return c;
}

// The caller's undo mode and slots.
SChange WithSlots(int32_t nCode, int32_t nMode, int32_t nIndex, int32_t nLast, bool bRestart = true)
{
    // WithMode first, then the slot fields are overwritten; SetDetailsContrasts passes nLast 0
    // with the caller's index.
    SChange c = WithMode(nCode, nMode, bRestart);
    c.nIndex = nIndex;
    c.nLast = nLast;
    return c;
}

// R, G, B of the input pixel at (x, y) of the task's input image. False for
// no input, a point outside it, or when the pass holds the image (the
// window thread does not wait for a running task).
bool ReadInputPixel(CTask& task, int32_t x, int32_t y, uint8_t (&rgb)[3])
{
    CAImage* pImage = task.GetInputImage();
    if (pImage == nullptr)
        return false;
    // The guard takes the lock before the null test, so each early return below passes through it.
    SImageLock* pLock = pImage->CreateLock(false);
    CImageLockGuard guard(pLock);
    // TryLock fails instead of blocking while a pass holds the image, so the picker does nothing
    // rather than stall the window thread.
    if (pLock == nullptr || !pLock->pLock->TryLock())
        return false;
    // The negative tests come before the casts, so x = -1 is rejected and never turns into a large
    // unsigned value compared with the width.
    if (pImage->IsEmpty() || x < 0 || y < 0 || static_cast<uint32_t>(x) >= pImage->GetWidth(false)
        || static_cast<uint32_t>(y) >= pImage->GetHeight(false))
        return false;
    pImage->GetPixelRGB8(rgb, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return true;
}

// The pickers treat a pure black pixel as no sample: the single-point pickers refuse it, and
// PickWhitePoint leaves it out of its average.
bool IsBlack(const uint8_t (&rgb)[3])
{
    return rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Colour task

void CVelantrixDoc::SetLevels(int32_t nViewKey, int32_t nBlack, int32_t nWhite, int32_t nBrightness, int32_t nFourth,
    bool bRestart, int32_t nMode)
{
    // Only the view with kTaskViewKey may set levels; calls from any other view change nothing.
    if (nViewKey != kTaskViewKey)
        return;
    // Keeps black below white. Black 100 and white 50 gives white 101; black 255 and white 200
    // keeps white and gives black 199; black and white both 0 gives white 1.
    if (nBlack >= nWhite) {
        if (nBlack < 255)
            nWhite = nBlack + 1;
        if (nBlack >= nWhite && nWhite > 0)
            nBlack = nWhite - 1;
    }
    RecordChange(*this, m_taskWhiteBalance, WithMode(kCodeAll, nMode, bRestart), [&] {
        WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](CTaskParamsWhiteBalance& p) {
            p.m_nBlackPoint = nBlack;
            p.m_nWhitePoint = nWhite;
            p.m_nGamma = nBrightness;
            p.m_nReserved = nFourth;
        });
    });
}

// Brightness is the same field that SetLevels writes from its third argument (m_nGamma).
void CVelantrixDoc::SetBrightness(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskWhiteBalance, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](auto& p) { p.m_nGamma = nValue; }); });
}

void CVelantrixDoc::SetContrast(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskWhiteBalance, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](auto& p) { p.m_nContrast = nValue; }); });
}

void CVelantrixDoc::SetSaturation(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskWhiteBalance, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](auto& p) { p.m_nSaturation = nValue; }); });
}

// The values ending in 0 go to the main fields and those ending in 1 to the Highlight fields; each
// neutral colour is copied as three bytes.
void CVelantrixDoc::SetWhiteBalance(int32_t nTemperature0, int32_t nTint0, int32_t nTemperature1, int32_t nTint1,
    const uint8_t (&color0)[3], const uint8_t (&color1)[3], bool bRestart, int32_t nMode)
{
    RecordChange(*this, m_taskWhiteBalance, WithMode(kCodeAll, nMode, bRestart), [&] {
        WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](CTaskParamsWhiteBalance& p) {
            p.m_nTemperature = nTemperature0;
            p.m_nTint = nTint0;
            p.m_nHighlightTemperature = nTemperature1;
            p.m_nHighlightTint = nTint1;
            std::copy(color0, color0 + 3, p.m_NeutralColor);
            std::copy(color1, color1 + 3, p.m_HighlightNeutralColor);
        });
    });
}

void CVelantrixDoc::SetTemperature(int32_t nTemperature0, int32_t nTemperature1)
{
    RecordChange(*this, m_taskWhiteBalance, OwnEntry(kCodeAll), [&] {
        WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](CTaskParamsWhiteBalance& p) {
            // Both picked neutral colours are zeroed on every call, even when both temperatures
            // are kLeaveValue. A nonzero picked colour then makes that clearing alone a recorded
            // change.
            std::fill(p.m_NeutralColor, p.m_NeutralColor + 3, uint8_t { 0 });
            std::fill(p.m_HighlightNeutralColor, p.m_HighlightNeutralColor + 3, uint8_t { 0 });
            // kLeaveValue keeps that field as it is, so one call can change only the main or only
            // the highlight temperature.
            if (nTemperature0 != kLeaveValue)
                p.m_nTemperature = nTemperature0;
            if (nTemperature1 != kLeaveValue)
                p.m_nHighlightTemperature = nTemperature1;
        });
    });
}

void CVelantrixDoc::SetTint(int32_t nTint0, int32_t nTint1)
{
    RecordChange(*this, m_taskWhiteBalance, OwnEntry(kCodeAll), [&] {
        WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](CTaskParamsWhiteBalance& p) {
            std::fill(p.m_NeutralColor, p.m_NeutralColor + 3, uint8_t { 0 });
            std::fill(p.m_HighlightNeutralColor, p.m_HighlightNeutralColor + 3, uint8_t { 0 });
            if (nTint0 != kLeaveValue)
                p.m_nTint = nTint0;
            if (nTint1 != kLeaveValue)
                p.m_nHighlightTint = nTint1;
        });
    });
}

void CVelantrixDoc::PickWhitePoint(int32_t x, int32_t y, int32_t nMode, int32_t nSlot)
{
    // Slot 0 writes m_NeutralColor and slot 1 writes m_HighlightNeutralColor; any other slot is
    // ignored.
    if (nSlot != 0 && nSlot != 1)
        return;
    CAImage* pImage = m_taskWhiteBalance.GetInputImage();
    if (pImage == nullptr)
        return;
    // The mid grey is kept only when the point is (-1, -1), which writes 128, 128, 128 into the
    // chosen slot instead of a sampled colour.
    uint8_t color[3] = { 128, 128, 128 };
    {
        SImageLock* pLock = pImage->CreateLock(false);
        CImageLockGuard guard(pLock);
        // A busy image (TryLock fails) or an empty one ends the pick with nothing recorded.
        if (pLock == nullptr || !pLock->pLock->TryLock() || pImage->IsEmpty())
            return;
        const int64_t W = pImage->GetWidth(false), H = pImage->GetHeight(false);
        const bool bUnset = x == -1 && y == -1;
        if (!bUnset && (x < 0 || y < 0 || x >= W || y >= H))
            return;
        if (!bUnset) {
            // 25 samples of at most 255 sum to 6375, well within uint32_t.
            uint32_t sum[3] = { 0, 0, 0 };
            uint32_t nCount = 0;
            // Averages a 5x5 window around the point, clipped at the image edges and without black
            // pixels. At (0, 0) only 9 pixels lie inside; with 2 of them black the colour is each
            // channel's sum divided by 7, truncated.
            for (int64_t v = int64_t { y } - 2; v <= int64_t { y } + 2; ++v)
                for (int64_t u = int64_t { x } - 2; u <= int64_t { x } + 2; ++u) {
                    if (u < 0 || v < 0 || u >= W || v >= H)
                        continue;
                    uint8_t rgb[3];
                    pImage->GetPixelRGB8(rgb, static_cast<uint32_t>(u), static_cast<uint32_t>(v));
                    if (IsBlack(rgb))
                        continue;
                    for (int i = 0; i < 3; ++i)
                        sum[i] += rgb[i];
                    ++nCount;
                }
            // When every pixel in the window is black there is no colour to set, so nothing is
            // recorded.
            if (nCount == 0)
                return;
            for (int i = 0; i < 3; ++i)
                color[i] = static_cast<uint8_t>(sum[i] / nCount);
        }
    }
    // The inner block has ended, so the image lock is released before the recording and any
    // restart.
    SChange c = WithMode(kCodeAll, nMode);
    // A pick made with UNDO_MODE_NONE may still restart processing but does not mark the document
    // modified.
    c.bMarkModified = nMode != UNDO_MODE_NONE;
    RecordChange(*this, m_taskWhiteBalance, c, [&] {
        WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](CTaskParamsWhiteBalance& p) {
            std::copy(color, color + 3, nSlot == 0 ? p.m_NeutralColor : p.m_HighlightNeutralColor);
        });
    });
}

void CVelantrixDoc::PickRgbCurvePoint(int32_t x, int32_t y, int32_t nCurve)
{
    // Curve 0 samples luma; curves 1 to 3 sample red, green and blue, i.e. rgb[nCurve - 1].
    if (nCurve < 0 || nCurve > 3)
        return;
    uint8_t rgb[3];
    if (!ReadInputPixel(m_taskWhiteBalance, x, y, rgb) || IsBlack(rgb))
        return;
    // For the pixel (200, 100, 50) on curve 2, fX = 100 / 255, about 0.392. The new point lies on
    // the diagonal at (fX, fX).
    const float fX
        = nCurve == 0 ? LumaFloat(rgb[0], rgb[1], rgb[2]) / 255.0f : static_cast<float>(rgb[nCurve - 1]) / 255.0f;
    // The mode is fixed, so each pick is recorded as a change and restarts processing from the
    // colour task.
    RecordChange(*this, m_taskWhiteBalance, WithMode(kCodeAll, UNDO_MODE_CHANGE),
        [&] { m_taskWhiteBalance.AddCurvePoint(fX, fX, nCurve); });
}

void CVelantrixDoc::SetRgbCurve(const CRGBArray& points, int32_t nCurve, bool bRestart, int32_t nMode)
{
    if (nCurve < 0 || nCurve > 3)
        return;
    RecordChange(*this, m_taskWhiteBalance, WithMode(kCodeAll, nMode, bRestart), [&] {
        // The caller's points replace the whole curve nCurve (0 to 3), matching the indices that
        // PickRgbCurvePoint uses.
        WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [&](auto& p) { p.m_Curves[nCurve] = points; });
    });
}

void CVelantrixDoc::SetChannelGamma(int32_t nValue, int32_t nCurve, int32_t nMode)
{
    if (nCurve < 0 || nCurve > 3)
        return;
    RecordChange(*this, m_taskWhiteBalance, WithMode(kCodeAll, nMode), [&] {
        // nCurve indexes the same four curves, and the value is stored as uint16_t.
        WriteParams<CTaskParamsWhiteBalance>(
            m_taskWhiteBalance, [&](auto& p) { p.m_nCurveGamma[nCurve] = static_cast<uint16_t>(nValue); });
    });
}

// ---------------------------------------------------------------------------
// Merge, load and rotate tasks

void CVelantrixDoc::SetHdrMode(int32_t nHdrMode)
{
    // Uses the merge-mode code both for the entry and for the restart from the merge task.
    RecordChange(*this, m_taskMerge, OwnEntry(kCodeMergeMode),
        [&] { WriteParams<CTaskParamsMergeHDR>(m_taskMerge, [&](auto& p) { p.m_nHdrMode = nHdrMode; }); });
}

void CVelantrixDoc::SetAlignImages(bool bAlign)
{
    RecordChange(*this, m_taskMerge, OwnEntry(kCodeAlign),
        [&] { WriteParams<CTaskParamsMergeHDR>(m_taskMerge, [&](auto& p) { p.m_bAlignImages = bAlign; }); });
}

void CVelantrixDoc::OnAlignImages()
{
    // The flip reads and writes the flag inside one locked edit, so it always inverts the current
    // record.
    RecordChange(*this, m_taskMerge, OwnEntry(kCodeAlign),
        [&] { WriteParams<CTaskParamsMergeHDR>(m_taskMerge, [&](auto& p) { p.m_bAlignImages = !p.m_bAlignImages; }); });
}

void CVelantrixDoc::SetRemoveGhosts(bool bRemove)
{
    // The entry keeps the ghost stage for undo; the change itself restarts
    // the whole merge.
    RecordChange(*this, m_taskMerge, OwnEntry(kCodeGhosts, kCodeAll),
        [&] { WriteParams<CTaskParamsMergeHDR>(m_taskMerge, [&](auto& p) { p.m_bRemoveGhosts = bRemove; }); });
}

void CVelantrixDoc::OnPanoramaMode()
{
    // Sets the mode and the flag together. Mode 0 becomes 1 and true; mode 1, or any other nonzero
    // mode, becomes 0 and false.
    RecordChange(*this, m_taskMerge, OwnEntry(kCodeAll), [&] {
        WriteParams<CTaskParamsMergeHDR>(m_taskMerge, [&](CTaskParamsMergeHDR& p) {
            const bool bOn = p.m_nPanoramaMode == 0;
            p.m_nPanoramaMode = bOn ? 1 : 0;
            p.m_bPanorama = bOn;
        });
    });
}

namespace {

// Toggles one of the load task's switches. The decoded images are dropped
// before the restart, so the pass decodes the camera files again with the
// new option; the processing thread is stopped first because it reads them.
void ToggleLoadSwitch(CVelantrixDoc& doc, bool CTaskParamsLoad::*pSwitch, int32_t nCode)
{
    // Opens the entry like RecordChange, but stops processing and releases the decoded images
    // between the recording and the restart.
    if (!doc.RecordUndo(&doc.m_taskLoad, nCode, true, UNDO_MODE_CHANGE, 0, 0))
        return;
    // The member pointer chooses which switch flips, so one function serves both noise reduction
    // and CA reduction.
    WriteParams<CTaskParamsLoad>(doc.m_taskLoad, [&](CTaskParamsLoad& p) { p.*pSwitch = !(p.*pSwitch); });
    // When the recording reports no change, the function returns before stopping processing, so
    // the decoded images stay.
    if (!doc.RecordUndo(&doc.m_taskLoad, nCode, false, UNDO_MODE_CHANGE, 0, 0))
        return;
    doc.StopProcessing();
    doc.m_taskLoad.ReleaseImageData();
    doc.SetModifiedFlag(true);
    // The restart begins at the load task with the switch's own code: 1 for noise, 2 for
    // aberration.
    doc.StartProcessing(&doc.m_taskLoad, nCode);
}

} // namespace

void CVelantrixDoc::OnNoiseReduction()
{
    ToggleLoadSwitch(*this, &CTaskParamsLoad::m_bNoiseReduction, kCodeNoise);
}

void CVelantrixDoc::OnCaReduction()
{
    ToggleLoadSwitch(*this, &CTaskParamsLoad::m_bCaReduction, kCodeAberration);
}

void CVelantrixDoc::SetRotation(int32_t nAngle)
{
    RecordChange(*this, m_taskRotate, OwnEntry(kCodeAll),
        [&] { WriteParams<CTaskParamsRotate>(m_taskRotate, [&](auto& p) { p.m_nAngle = nAngle; }); });
}

void CVelantrixDoc::SetCrop(bool bRelative, const CScreenPoint (&corners)[4])
{
    // Only the first and last of the four corners reach SetCropRect.
    RecordChange(
        *this, m_taskRotate, OwnEntry(kCodeAll), [&] { m_taskRotate.SetCropRect(corners[0], corners[3], bRelative); });
}

void CVelantrixDoc::ToggleTaskEnabled(CTask* pTask, int32_t nPart)
{
    // A null task is ignored; nPart is passed unchanged to both IsEnabled and SetEnabled.
    if (pTask == nullptr)
        return;
    RecordChange(*this, *pTask, OwnEntry(kCodeAll), [&] { pTask->SetEnabled(nPart, !pTask->IsEnabled(nPart)); });
}

// The first value is false in panorama mode; the second is the align flag. Both are read from a
// snapshot taken under the task mutex.
CVelantrixDoc::SToggleState CVelantrixDoc::OnUpdateAlignImages()
{
    CTaskParamsMergeHDR p;
    ReadParams(m_taskMerge, p);
    return { !p.m_bPanorama, p.m_bAlignImages };
}

CVelantrixDoc::SToggleState CVelantrixDoc::OnUpdatePanoramaMode()
{
    CTaskParamsMergeHDR p;
    ReadParams(m_taskMerge, p);
    // Counts as on only when the mode is exactly 1, the value OnPanoramaMode sets.
    return { true, p.m_nPanoramaMode == 1 };
}

CVelantrixDoc::SToggleState CVelantrixDoc::OnUpdateNoiseReduction()
{
    bool bOn = false;
    // WriteParams serves only for its lock here: the lambda takes a const record and only reads
    // the switch.
    WriteParams<CTaskParamsLoad>(m_taskLoad, [&](const CTaskParamsLoad& p) { bOn = p.m_bNoiseReduction; });
    return { true, bOn };
}

CVelantrixDoc::SToggleState CVelantrixDoc::OnUpdateCaReduction()
{
    bool bOn = false;
    WriteParams<CTaskParamsLoad>(m_taskLoad, [&](const CTaskParamsLoad& p) { bOn = p.m_bCaReduction; });
    return { true, bOn };
}

// ---------------------------------------------------------------------------
// Tone mapping, smoothing, compensation and dynamic contrast

void CVelantrixDoc::SetMicrocontrastEdgeDetection(int32_t nValue)
{
    RecordChange(*this, m_taskMapping, OwnEntry(kCodeAll),
        [&] { WriteParams<CTaskParamsMapping>(m_taskMapping, [&](auto& p) { p.nEdgeDetection = nValue; }); });
}

void CVelantrixDoc::SetDetailsColorDetection(bool bValue)
{
    RecordChange(*this, m_taskMapping, OwnEntry(kCodeColorDetection),
        [&] { WriteParams<CTaskParamsMapping>(m_taskMapping, [&](auto& p) { p.bColorDetection = bValue; }); });
}

void CVelantrixDoc::SetDetailsGreaterNoiseRange(bool bValue)
{
    RecordChange(*this, m_taskMapping, OwnEntry(kCodeGreaterNoiseRange),
        [&] { WriteParams<CTaskParamsMapping>(m_taskMapping, [&](auto& p) { p.bGreaterNoiseRange = bValue; }); });
}

void CVelantrixDoc::SetDetailsEdgeDetection(int32_t nValue)
{
    RecordChange(*this, m_taskMapping, OwnEntry(kCodeDetailsEdges),
        [&] { WriteParams<CTaskParamsMapping>(m_taskMapping, [&](auto& p) { p.nDetailsEdgeDetection = nValue; }); });
}

void CVelantrixDoc::SetDetailsHighContrast(int32_t nValue)
{
    RecordChange(*this, m_taskMapping, OwnEntry(kCodeDetailsContrasts),
        [&] { WriteParams<CTaskParamsMapping>(m_taskMapping, [&](auto& p) { p.bHighContrast = nValue; }); });
}

void CVelantrixDoc::SetDetailsPreset(int32_t nHighContrast, int32_t nEdgeDetection, bool bColorDetection)
{
    // The three details fields change in one write, so one entry undoes the whole preset, recorded
    // and restarted with the edge-detection code.
    RecordChange(*this, m_taskMapping, OwnEntry(kCodeDetailsEdges), [&] {
        WriteParams<CTaskParamsMapping>(m_taskMapping, [&](CTaskParamsMapping& p) {
            p.bHighContrast = nHighContrast;
            p.nDetailsEdgeDetection = nEdgeDetection;
            p.bColorDetection = bColorDetection;
        });
    });
}

void CVelantrixDoc::SetDetailsContrasts(int32_t nSmall, int32_t nLarge, int32_t nMode, int32_t nIndex)
{
    // Both contrasts are written in one step, so they share one pair of snapshots in the caller's
    // slot.
    RecordChange(*this, m_taskMapping, WithSlots(kCodeDetailsContrasts, nMode, nIndex, 0), [&] {
        WriteParams<CTaskParamsMapping>(m_taskMapping, [&](CTaskParamsMapping& p) {
            p.nSmallContrasts = nSmall;
            p.nLargeContrasts = nLarge;
        });
    });
}

void CVelantrixDoc::SetSmoothingDustAndScratches(bool bValue)
{
    // The entry records the smoothing code, but the restart uses the code for all.
    RecordChange(*this, m_taskDenoising, OwnEntry(kCodeSmoothing, kCodeAll), [&] {
        WriteParams<CTaskParamsDenoising>(m_taskDenoising, [&](CTaskParamsDenoising& p) {
            // Only bit 0 of bDustAndScratches is set or cleared and the other bits are kept; for
            // example, 3 with false becomes 2.
            p.bDustAndScratches = bValue ? (p.bDustAndScratches | 1) : (p.bDustAndScratches & ~1);
        });
    });
}

void CVelantrixDoc::SetSmoothingAreas(int32_t nDark, int32_t nBright, int32_t nMode)
{
    RecordChange(*this, m_taskDenoising, WithMode(kCodeSmoothing, nMode), [&] {
        WriteParams<CTaskParamsDenoising>(m_taskDenoising, [&](CTaskParamsDenoising& p) {
            // -1 leaves that area as it is, so SetSmoothingAreas(-1, 40, mode) changes only the
            // bright areas.
            if (nDark != -1)
                p.nDarkAreas = nDark;
            if (nBright != -1)
                p.nBrightAreas = nBright;
        });
    });
}

bool CVelantrixDoc::SetSmoothingPreset(bool bRestart, bool bDust, int32_t nNoiseColor, int32_t nNoise,
    int32_t nSmallContrasts, int32_t nIndex, int32_t nLast)
{
    // The answer from RecordChange is returned so that a caller filling several slots of one entry
    // can see whether this slot changed.
    return RecordChange(
        *this, m_taskDenoising, WithSlots(kCodeSmoothing, UNDO_MODE_CHANGE, nIndex, nLast, bRestart), [&] {
            WriteParams<CTaskParamsDenoising>(m_taskDenoising, [&](CTaskParamsDenoising& p) {
                p.bDustAndScratches = bDust ? (p.bDustAndScratches | 1) : (p.bDustAndScratches & ~1);
                p.nNoiseColor = nNoiseColor;
                p.nNoise = nNoise;
                p.nSmallContrasts = nSmallContrasts;
                // A preset always clears the large contrasts, which no argument sets.
                p.nLargeContrasts = 0;
            });
        });
}

void CVelantrixDoc::SetCompensationAreas(int32_t nDark, int32_t nBright, int32_t nMode)
{
    RecordChange(*this, m_taskCompensation, WithMode(kCodeCompensation, nMode), [&] {
        WriteParams<CTaskParamsCompensation>(m_taskCompensation, [&](CTaskParamsCompensation& p) {
            // The same -1 rule as the smoothing areas applies, on the compensation task's fields.
            if (nDark != -1)
                p.m_nDarkAreas = nDark;
            if (nBright != -1)
                p.m_nBrightAreas = nBright;
        });
    });
}

bool CVelantrixDoc::SetDynamicContrast(
    bool bRestart, int32_t nOverburn, int32_t nStrength, int32_t nCode, int32_t nMode, int32_t nIndex, int32_t nLast)
{
    // Here the code comes from the caller, and -1 keeps either value as it is.
    return RecordChange(*this, m_taskContrast, WithSlots(nCode, nMode, nIndex, nLast, bRestart), [&] {
        WriteParams<CTaskParamsContrast>(m_taskContrast, [&](CTaskParamsContrast& p) {
            if (nOverburn != -1)
                p.m_nOverburnProtection = nOverburn;
            if (nStrength != -1)
                p.m_nStrength = nStrength;
        });
    });
}

// ---------------------------------------------------------------------------
// Vignetting, HSL, sharpen, 3D LUT, watermark and gradient

void CVelantrixDoc::SetVignetteAmount(int32_t nValue, int32_t nMode)
{
    // The vignetting setters each write one field with the caller's mode and restart from the
    // vignetting task with the code for all.
    RecordChange(*this, m_taskVignetting, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsVignetting>(m_taskVignetting, [&](auto& p) { p.m_nAmount = nValue; }); });
}

void CVelantrixDoc::SetVignetteRadius(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskVignetting, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsVignetting>(m_taskVignetting, [&](auto& p) { p.m_nRadius = nValue; }); });
}

void CVelantrixDoc::SetVignetteSharpness(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskVignetting, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsVignetting>(m_taskVignetting, [&](auto& p) { p.m_nSharpness = nValue; }); });
}

void CVelantrixDoc::SetVignetteColorCorrection(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskVignetting, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsVignetting>(m_taskVignetting, [&](auto& p) { p.m_nColorCorrection = nValue; }); });
}

void CVelantrixDoc::PickHslPoint(int32_t x, int32_t y, int32_t nCurve)
{
    if (nCurve < 0 || nCurve > 2)
        return;
    uint8_t rgb[3];
    if (!ReadInputPixel(m_taskHsl, x, y, rgb) || IsBlack(rgb))
        return;
    // The hue the HSL task itself computes for this colour.
    const SHsl hsl = Rgb16ToHsl(rgb[0] * 257u, rgb[1] * 257u, rgb[2] * 257u);
    // Curve 0 is placed by luma; curves 1 and 2 are placed by hue.
    const float fX = nCurve == 0 ? LumaFloat(rgb[0], rgb[1], rgb[2]) / 255.0f : hsl.h;
    RecordChange(*this, m_taskHsl, WithMode(kCodeAll, UNDO_MODE_CHANGE), [&] {
        WriteParams<CTaskParamsHSL>(m_taskHsl, [&](CTaskParamsHSL& p) {
            // Here 0 is m_ptsLightSat, 1 is m_ptsHueSat and 2 is m_ptsHue.
            CControlPointsArray& points = nCurve == 0 ? p.m_ptsLightSat : (nCurve == 1 ? p.m_ptsHueSat : p.m_ptsHue);
            // Finds the first point whose x is not below fX, so inserting before it keeps an
            // x-sorted list in order.
            const auto it
                = std::find_if(points.begin(), points.end(), [&](const CControlPoint& pt) { return pt.x >= fX; });
            // A neutral point already at exactly this x is not added twice. The record then stays
            // equal, so nothing is recorded or restarted. A point at the same x with a different y
            // does not count, and the new point goes in before it.
            if (it != points.end() && it->x == fX && it->y == 0.5f)
                return;
            points.insert(it, CControlPoint { fX, 0.5f });
        });
    });
}

void CVelantrixDoc::SetHslCurve(
    const CControlPointsArray& points, int32_t nCurve, bool bRestart, int32_t nMode, int32_t nIndex, int32_t nLast)
{
    if (nCurve < 0 || nCurve > 2)
        return;
    RecordChange(*this, m_taskHsl, WithSlots(kCodeAll, nMode, nIndex, nLast, bRestart), [&] {
        WriteParams<CTaskParamsHSL>(m_taskHsl, [&](CTaskParamsHSL& p) {
            (nCurve == 0 ? p.m_ptsHue : (nCurve == 1 ? p.m_ptsHueSat : p.m_ptsLightSat)) = points;
        });
    });
}

bool CVelantrixDoc::ResetHslCurves(int32_t nIndex, int32_t nLast)
{
    // Keeps every point and only sets its y to 0.5. Processing is never restarted here, since this
    // serves as one slot of SetNeutralSettings.
    return RecordChange(*this, m_taskHsl, WithSlots(kCodeAll, UNDO_MODE_CHANGE, nIndex, nLast, false), [&] {
        WriteParams<CTaskParamsHSL>(m_taskHsl, [&](CTaskParamsHSL& p) {
            for (CControlPointsArray* pPoints : { &p.m_ptsHue, &p.m_ptsHueSat, &p.m_ptsLightSat })
                for (CControlPoint& pt : *pPoints)
                    pt.y = 0.5f;
        });
    });
}

void CVelantrixDoc::SetSharpnessPreset(int32_t nSharpness, int32_t nRadius, int32_t nThreshold)
{
    // All three sharpen values change in one write and one entry, with the mode fixed to
    // UNDO_MODE_CHANGE.
    RecordChange(*this, m_taskSharpen, WithMode(kCodeAll, UNDO_MODE_CHANGE), [&] {
        WriteParams<CTaskParamsSharpen>(m_taskSharpen, [&](CTaskParamsSharpen& p) {
            p.m_nAmount = nSharpness;
            p.m_nRadius = nRadius;
            p.m_nThreshold = nThreshold;
        });
    });
}

bool CVelantrixDoc::SetSharpness(bool bRestart, int32_t nValue, int32_t nMode, int32_t nIndex, int32_t nLast)
{
    return RecordChange(*this, m_taskSharpen, WithSlots(kCodeAll, nMode, nIndex, nLast, bRestart),
        [&] { WriteParams<CTaskParamsSharpen>(m_taskSharpen, [&](auto& p) { p.m_nAmount = nValue; }); });
}

void CVelantrixDoc::SetSharpnessRadius(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskSharpen, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsSharpen>(m_taskSharpen, [&](auto& p) { p.m_nRadius = nValue; }); });
}

void CVelantrixDoc::SetSharpnessThreshold(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskSharpen, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsSharpen>(m_taskSharpen, [&](auto& p) { p.m_nThreshold = nValue; }); });
}

namespace {

// A new file for a task that keeps the file's data loaded between runs
// (3D LUT, watermark): an entry of its own around write(), then the loaded
// data is dropped so the task reads the file again. The processing thread
// may be reading that data, so a running pass is stopped before it goes;
// a pass stopped for it is resumed even when the record did not change.
bool ChangeTaskFile(
    CVelantrixDoc& doc, CTask& task, const std::function<void()>& write, const std::function<void()>& unload)
{
    // The entry uses the fixed mode and slot 0 of 0, the same as OwnEntry with the code for all.
    if (!doc.RecordUndo(&task, kCodeAll, true, UNDO_MODE_CHANGE, 0, 0))
        return false;
    write();
    const bool bChanged = doc.RecordUndo(&task, kCodeAll, false, UNDO_MODE_CHANGE, 0, 0);
    // Read before StopProcessing, which would otherwise hide whether a pass was running.
    const bool bWasRunning = doc.m_tasks.IsPassActive();
    doc.StopProcessing();
    // The loaded data is dropped even when the record did not change, so the task reads the file
    // again on its next run.
    unload();
    if (bChanged)
        doc.SetModifiedFlag(true);
    // A pass interrupted only for the unload is started again from this task, whether or not
    // anything was recorded.
    if (bChanged || bWasRunning)
        doc.StartProcessing(&task, kCodeAll);
    return bChanged;
}

} // namespace

namespace {

// The first file the open dialog of nKind gives, starting at the current
// one; empty when cancelled.
std::string BrowseForOneFile(const std::string& strCurrent, int32_t nKind)
{
    std::vector<std::filesystem::path> paths;
    // Only the first path is kept when the dialog returns several; a cancel or an empty selection
    // gives an empty string.
    if (!BrowseForFiles(paths, strCurrent, nKind) || paths.empty())
        return std::string();
    return paths.front().string();
}

} // namespace

void CVelantrixDoc::Browse3DLutFile()
{
    const std::string strPath = BrowseForOneFile(m_task3DLut.GetFileName(), BROWSE_3DLUT);
    if (strPath.empty())
        return;
    // An empty path means the dialog was cancelled, so nothing is recorded or stopped.
    ChangeTaskFile(
        *this, m_task3DLut, [&] { m_task3DLut.SetFileName(strPath); }, [&] { m_task3DLut.UnloadLut(); });
}

bool CVelantrixDoc::Remove3DLut()
{
    // An empty file name removes the LUT through the same stop, unload and restart path as a new
    // file.
    return ChangeTaskFile(
        *this, m_task3DLut, [&] { m_task3DLut.SetFileName(std::string()); }, [&] { m_task3DLut.UnloadLut(); });
}

bool CVelantrixDoc::Apply3DLutFile(const std::string& strPath)
{
    return ChangeTaskFile(
        *this, m_task3DLut,
        [&] {
            m_task3DLut.SetFileName(strPath);
            WriteParams<CTaskParams3DLut>(m_task3DLut, [&](CTaskParams3DLut& p) {
                // A LUT applied while the opacity is 0 gets an opacity of 100; any other opacity
                // is kept.
                if (p.m_nOpacity == 0)
                    p.m_nOpacity = 100;
            });
        },
        [&] { m_task3DLut.UnloadLut(); });
}

bool CVelantrixDoc::Set3DLutOpacity(int32_t nValue, bool bRestart, int32_t nMode, int32_t nIndex, int32_t nLast)
{
    return RecordChange(*this, m_task3DLut, WithSlots(kCodeAll, nMode, nIndex, nLast, bRestart),
        [&] { WriteParams<CTaskParams3DLut>(m_task3DLut, [&](auto& p) { p.m_nOpacity = nValue; }); });
}

bool CVelantrixDoc::Set3DLutPreserveLuminosity(int32_t nValue, int32_t nMode)
{
    return RecordChange(*this, m_task3DLut, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParams3DLut>(m_task3DLut, [&](auto& p) { p.m_nLuminosity = nValue; }); });
}

void CVelantrixDoc::BrowseWatermarkImage()
{
    const std::string strPath = BrowseForOneFile(m_taskWatermark.GetFileName(), BROWSE_WATERMARK);
    if (strPath.empty())
        return;
    ChangeTaskFile(
        *this, m_taskWatermark, [&] { m_taskWatermark.SetWatermarkFile(strPath); },
        [&] { m_taskWatermark.UnloadWatermark(); });
}

bool CVelantrixDoc::RemoveWatermarkImage()
{
    return ChangeTaskFile(
        *this, m_taskWatermark, [&] { m_taskWatermark.SetWatermarkFile(std::string()); },
        [&] { m_taskWatermark.UnloadWatermark(); });
}

bool CVelantrixDoc::SetWatermarkPosition(int32_t nPosition)
{
    // The position is set with the fixed mode, so each call gets an entry of its own.
    return RecordChange(*this, m_taskWatermark, WithMode(kCodeAll, UNDO_MODE_CHANGE),
        [&] { WriteParams<CTaskParamsWatermark>(m_taskWatermark, [&](auto& p) { p.m_nPosition = nPosition; }); });
}

bool CVelantrixDoc::SetWatermarkOpacity(int32_t nValue, int32_t nMode)
{
    return RecordChange(*this, m_taskWatermark, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsWatermark>(m_taskWatermark, [&](auto& p) { p.m_nOpacity = nValue; }); });
}

bool CVelantrixDoc::SetWatermarkScale(int32_t nValue, int32_t nMode)
{
    return RecordChange(*this, m_taskWatermark, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsWatermark>(m_taskWatermark, [&](auto& p) { p.m_nScale = nValue; }); });
}

bool CVelantrixDoc::SetWatermarkMarginX(int32_t nValue, int32_t nMode)
{
    return RecordChange(*this, m_taskWatermark, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsWatermark>(m_taskWatermark, [&](auto& p) { p.m_nMarginX = nValue; }); });
}

bool CVelantrixDoc::SetWatermarkMarginY(int32_t nValue, int32_t nMode)
{
    return RecordChange(*this, m_taskWatermark, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsWatermark>(m_taskWatermark, [&](auto& p) { p.m_nMarginY = nValue; }); });
}

bool CVelantrixDoc::SetGradientOpacity(int32_t nValue, bool bRestart, int32_t nMode, int32_t nIndex, int32_t nLast)
{
    return RecordChange(*this, m_taskGradient, WithSlots(kCodeAll, nMode, nIndex, nLast, bRestart),
        [&] { WriteParams<CTaskParamsGradient>(m_taskGradient, [&](auto& p) { p.m_nOpacity = nValue; }); });
}

void CVelantrixDoc::SetGradientSaturation(int32_t nValue, int32_t nMode)
{
    RecordChange(*this, m_taskGradient, WithMode(kCodeAll, nMode),
        [&] { WriteParams<CTaskParamsGradient>(m_taskGradient, [&](auto& p) { p.m_nSaturation = nValue; }); });
}

void CVelantrixDoc::SetGradientPoints(
    const CControlPointsArray& points, bool bOpacity, bool bRestart, int32_t nMode, int32_t nIndex, int32_t nLast)
{
    RecordChange(*this, m_taskGradient, WithSlots(kCodeAll, nMode, nIndex, nLast, bRestart), [&] {
        WriteParams<CTaskParamsGradient>(m_taskGradient, [&](CTaskParamsGradient& p) {
            p.m_points = points;
            // With bOpacity, new points on a gradient at opacity 0 raise it to 100; any other
            // opacity is kept.
            if (bOpacity && p.m_nOpacity == 0)
                p.m_nOpacity = 100;
        });
    });
}

// ---------------------------------------------------------------------------
// Neutral settings

bool CVelantrixDoc::SetNeutralSettings()
{
    // The compensation first, as an entry of its own that restarts at once.
    if (!m_taskCompensation.QueryBypassed()) {
        // Recorded and restarted at once as an entry of its own, before the shared entry below
        // opens.
        RecordChange(*this, m_taskCompensation, OwnEntry(kCodeCompensation), [&] {
            WriteParams<CTaskParamsCompensation>(m_taskCompensation, [](CTaskParamsCompensation& p) {
                p.m_nDarkAreas = 0;
                p.m_nBrightAreas = 0;
            });
        });
    }

    // Then one shared entry for every other task that is not neutral, one
    // slot each in chain order. The entry takes its code from its first slot.
    struct SReset {
        CTask* pTask;
        int32_t nCode;
        std::function<void()> reset;
    };
    // The order of this list is the slot order: a task's slot number is its position among the
    // tasks that are not bypassed.
    const std::vector<SReset> resets = {
        { &m_taskRotate, kCodeAll, [&] { m_taskRotate.SetCropRect(CScreenPoint(), CScreenPoint(), false); } },
        { &m_taskMapping, kCodeAll,
            [&] {
                WriteParams<CTaskParamsMapping>(m_taskMapping, [](CTaskParamsMapping& p) {
                    p.nShadows = 0;
                    p.nLights = 0;
                    p.nStrength = 0;
                    p.nSmallContrasts = 0;
                    p.nLargeContrasts = 0;
                });
            } },
        { &m_taskDenoising, kCodeSmoothing,
            [&] {
                WriteParams<CTaskParamsDenoising>(m_taskDenoising, [](CTaskParamsDenoising& p) {
                    p.bDustAndScratches &= ~1;
                    p.nNoiseColor = 0;
                    p.nNoise = 0;
                    p.nSmallContrasts = 0;
                    p.nLargeContrasts = 0;
                });
            } },
        { &m_taskSoftness, kCodeSoftness,
            [&] {
                WriteParams<CTaskParamsSoftness>(m_taskSoftness, [](CTaskParamsSoftness& p) {
                    p.nDarkAreas = 0;
                    p.nBrightAreas = 0;
                });
            } },
        { &m_taskContrast, kCodeAll,
            [&] { WriteParams<CTaskParamsContrast>(m_taskContrast, [](auto& p) { p.m_nStrength = 0; }); } },
        { &m_taskWhiteBalance, kCodeAll,
            [&] {
                WriteParams<CTaskParamsWhiteBalance>(m_taskWhiteBalance, [](CTaskParamsWhiteBalance& p) {
                    p.m_nSaturation = 0;
                    p.m_nTemperature = kNeutralTemperature;
                    p.m_nHighlightTemperature = kNeutralTemperature;
                    p.m_nTint = 0;
                    p.m_nHighlightTint = 0;
                    std::fill(p.m_NeutralColor, p.m_NeutralColor + 3, uint8_t { 0 });
                    std::fill(p.m_HighlightNeutralColor, p.m_HighlightNeutralColor + 3, uint8_t { 0 });
                    p.m_nBlackPoint = 0;
                    p.m_nWhitePoint = 255;
                    p.m_nGamma = 0;
                    p.m_nContrast = 0;
                    p.m_nReserved = 0;
                    // Each curve keeps its points but gets y = x, which puts every point on the
                    // diagonal.
                    for (CRGBArray& curve : p.m_Curves)
                        for (RGBPoint& pt : curve)
                            pt.y = pt.x;
                    std::fill(p.m_nCurveGamma, p.m_nCurveGamma + 4, uint16_t { 100 });
                });
            } },
        { &m_taskMixer, kCodeAll,
            [&] {
                WriteParams<CTaskParamsRGBMixer>(m_taskMixer, [](CTaskParamsRGBMixer& p) {
                    p.m_nRed = 30;
                    p.m_nGreen = 59;
                    p.m_nBlue = 11;
                });
            } },
        { &m_taskGradient, kCodeAll,
            [&] { WriteParams<CTaskParamsGradient>(m_taskGradient, [](auto& p) { p.m_nOpacity = 0; }); } },
        { &m_task3DLut, kCodeAll,
            [&] { WriteParams<CTaskParams3DLut>(m_task3DLut, [](auto& p) { p.m_nOpacity = 0; }); } },
        { &m_taskHsl, kCodeAll, nullptr },
        { &m_taskSharpen, kCodeAll,
            [&] { WriteParams<CTaskParamsSharpen>(m_taskSharpen, [](auto& p) { p.m_nAmount = 0; }); } },
        { &m_taskVignetting, kCodeAll,
            [&] { WriteParams<CTaskParamsVignetting>(m_taskVignetting, [](auto& p) { p.m_nAmount = 0; }); } },
    };
    // Bypassed tasks get no slot. When every task is bypassed the function returns false, even if
    // the compensation entry above was recorded.
    std::vector<const SReset*> pending;
    for (const SReset& r : resets)
        if (!r.pTask->QueryBypassed())
            pending.push_back(&r);
    if (pending.empty())
        return false;

    // With three pending tasks, nLast is 2 and the slots are 0, 1 and 2 of one entry.
    const auto nLast = static_cast<int32_t>(pending.size()) - 1;
    bool bKept = false;
    for (int32_t i = 0; i <= nLast; ++i) {
        const SReset& r = *pending[static_cast<size_t>(i)];
        bool bResult = false;
        if (r.pTask == &m_taskHsl) {
            bResult = ResetHslCurves(i, nLast);
        } else if (RecordUndo(r.pTask, r.nCode, true, UNDO_MODE_CHANGE, i, nLast)) {
            r.reset();
            bResult = RecordUndo(r.pTask, r.nCode, false, UNDO_MODE_CHANGE, i, nLast);
        }
        // Before the last slot the recording fails only when the shared
        // entry could not be made; no older entry may take the other slots.
        if (i < nLast && !bResult)
            return false;
        // Overwritten on each pass, so after the loop it holds the last slot's answer.
        bKept = bResult;
    }
    // bKept is the answer of the last slot's recording, which removed the
    // shared entry when none of its tasks changed; only a surviving entry
    // is tidied (the newest entry would otherwise be an older one).
    if (!bKept || !DropUnchangedUndo())
        return false;
    // Reached only when the shared entry survived and DropUnchangedUndo succeeded.
    SetModifiedFlag(true);
    return true;
}
