#pragma once
// Working point lists of the HSL curves and the float HSL colour of the
// gradient stops: the editor's curve windows draw the same lists that the
// HSL task samples, and the gradient task colours its stops as the gradient
// list does.

#include "image/colour/CControlPointsArray.h"

#include <cstdint>

// Curve modes of ExpandHSLCurvePoints.
enum HslCurveMode : int32_t {
    HSL_CURVE_HUE = 0,
    HSL_CURVE_SATURATION = 1,
    HSL_CURVE_LIGHTNESS_SATURATION = 2,
    HSL_CURVE_GRADIENT = 3,
};

// Builds the working list of a curve into dst (emptied first) from the
// control points src, held in ascending x. Mode 2 copies src. Any other mode
// treats x as a hue that wraps at 1: an empty list becomes the single neutral
// point (0.5, 0.5); every point gets a plateau of +-0.02 and, towards a far
// neighbour (across the wrap for the first and last point), shoulder points
// that return to the neutral value 0.5; finally points left of 0 move to the
// end with x + 1 and points at 1 or beyond to the front with x - 1.
void ExpandHSLCurvePoints(const CControlPointsArray& src, CControlPointsArray& dst, int32_t nMode);

// HSL (floats 0..1, hue in turns) to R, G, B floats 0..1 (pRgb[0..2]).
void HslToRgb(float fHue, float fSat, float fLight, float* pRgb);
