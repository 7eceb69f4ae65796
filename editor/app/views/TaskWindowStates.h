#pragma once
// What the colour task's windows of the processing panel show of the
// document: the histogram's levels, both white balance settings, the four
// curves with their gammas, and whether the colour task is switched on. The
// frame's idle update hands these to the windows; each window repaints only
// when its values differ.

#include "editor/app/views/HistogramWindowLogic.h"
#include "editor/app/views/WhiteBalanceWindowLogic.h"
#include "image/colour/CRGBArray.h"

#include <cstdint>

class CVelantrixDoc;

struct SColorTaskWindows {
    SHistogramLevels levels;
    SWhiteBalanceValues whiteBalance;
    // Curves and gammas: 0 all channels, 1 red, 2 green, 3 blue.
    CRGBArray curves[4];
    int32_t nCurveGamma[4] = { 100, 100, 100, 100 };
    // The colour task's record is switched on.
    bool bEnabled = true;
};

// The colour task's current record, read under its mutex.
SColorTaskWindows GetColorTaskWindows(CVelantrixDoc& doc);
