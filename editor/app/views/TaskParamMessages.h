#pragma once
// What a row of the processing panel does to the project document when its
// value changes. The panel's rows report (value, control id, undo mode) to
// their editing frame; ApplyTaskParamChange turns one report into one change
// of the document:
//  - most rows call a parameter setter of the document, which records the
//    undo step and restarts processing itself;
//  - the three check boxes of the "Image" group run document commands that
//    toggle the document's own flag (the reported value is not used);
//  - the rows of microcontrast, details contrasts, smoothing, softness and
//    the luminance mixer write one field of their task's record between the
//    two halves of an undo step.
// The three kinds are tables of data below; ids in none of them are ignored.
//
// A row may have a "no new value" marker: a report of exactly that value
// makes the undo step and restarts processing but stores nothing. Only rows
// whose range cannot hold the marker have one. Lights (-100..100) and the
// luminance mixer's weights (-200..200) have none: -1 is a value they store.

#include <cstdint>
#include <optional>
#include <span>

class CTask;
class CTaskParams;
class CVelantrixDoc;

// What the editing frame holds besides the report.
struct STaskParamContext {
    // The levels values of the histogram window as of the last idle update:
    // black level, white level, brightness and the fourth levels value.
    int32_t nBlack = 0;
    int32_t nWhite = 255;
    int32_t nBrightness = 0;
    int32_t nFourth = 0;
    // The white balance window's slot: 0 the main pair, 1 the highlights
    // (while its "Lights" command is on).
    int32_t nWhiteBalanceSlot = 0;
    // Selected page of the curve tab control (0 RGB, 1 R, 2 G, 3 B).
    int32_t nCurveTab = 0;
    // Selected page of the HSL tab control.
    int32_t nHslTab = 0;
};

// A row that calls a document setter.
struct STaskParamSetterRow {
    int32_t nId;
    const char* pszCaption;
    void (*pfnApply)(CVelantrixDoc& doc, const STaskParamContext& ctx, int32_t nValue, int32_t nMode);
};

// A check box that runs a document command.
struct STaskParamCommandRow {
    int32_t nId;
    const char* pszCaption;
    void (CVelantrixDoc::*pfnCommand)();
};

// A row that writes one field of its task's record itself.
struct STaskParamInlineRow {
    int32_t nId;
    const char* pszCaption;
    CTask* (*pfnTask)(CVelantrixDoc& doc);
    // Writes the value into the task's current record (under its mutex).
    void (*pfnStore)(CTaskParams& params, int32_t nValue);
    // Change code of the undo entry (and of the restart when nothing was
    // stored).
    int32_t nCode;
    // Change code of the after half and the restart when a value was
    // stored.
    int32_t nStoredCode;
    // The "no new value" marker, for rows whose range cannot hold it.
    std::optional<int32_t> marker;
};

// Ids of the three check boxes of the "Image" group.
constexpr int32_t ID_PANORAMA_MODE_ROW = 32981;
constexpr int32_t ID_NOISE_REDUCTION_ROW = 32982;
constexpr int32_t ID_CA_REDUCTION_ROW = 32983;
// Ids of the panel's rows lie in this range (besides the three above).
constexpr int32_t kFirstTaskParamId = 1700;
constexpr int32_t kLastTaskParamId = 1921;

std::span<const STaskParamSetterRow> GetTaskParamSetterRows();
std::span<const STaskParamCommandRow> GetTaskParamCommandRows();
std::span<const STaskParamInlineRow> GetTaskParamInlineRows();

// Applies one report of a row: nValue the new value, nId the row's control
// id, nMode its undo mode (1 one change, 2 drag start, 3 during a drag, 4
// drag end). Ids of no table change nothing.
void ApplyTaskParamChange(CVelantrixDoc& doc, const STaskParamContext& ctx, int32_t nValue, int32_t nId, int32_t nMode);
