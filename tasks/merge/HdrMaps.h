#pragma once
// Per-exposure maps that the exposure-fusion step blends with: a luminance
// map (m_pLumaMap) and, in the two detail modes, a full-size weight map
// (m_pWeightMap) that is high where the exposure shows local contrast.
//
//   mode 0 "Contrast Detection": luminance map of 8 x 8 block means; weight
//          map from Gaussian blurs of the local contrast at 1/8 size.
//   mode 1 "Edge Detection": full-size luminance map; weight map from
//          edge-preserving surface blurs of the local contrast at 1/3 size.
//   mode 2 "Natural HDR": full-size luminance map, no weight map.
//
// Every map is a 16-bit gray image owned by its item. A full-size map has
// the canvas size of the item's merge image (working image, else source
// image) and that image's nominal size. Modes 0 and 1 skip items that still
// have a weight map; mode 2 rebuilds every luminance map.
//
// Each builder sets the progress text "Image Fusion 1/2", gives item i of n
// the percents i * 100 / n to (i + 1) * 100 / n, tests the stop event before
// each item and returns 1 done, 0 stopped, -2 out of memory (error text "Not
// enough memory"; the failing item's new maps are freed, items done keep
// theirs), -1 for images that do not suit (missing, not 16-bit RGB, of
// different sizes, too small for the reduced maps), or the failing result of
// an effect.

#include "tasks/load/CThumbItemProject.h"

#include <cstdint>

class CAImageGrayScale16;
class CTaskProgress;

// HDR modes.
constexpr int32_t HDR_MODE_CONTRAST = 0;
constexpr int32_t HDR_MODE_EDGES = 1;
constexpr int32_t HDR_MODE_NATURAL = 2;

// out = d = |v - b| where v <= 32768, else (65536 - v) * d / 32768 (integer
// division): contrast counts fully up to mid-grey and fades to 0 toward
// white. All three images of one canvas size (out may be v or b); false
// otherwise.
bool ContrastAgainstBlur(const CAImageGrayScale16& v, const CAImageGrayScale16& b, CAImageGrayScale16& out);

// dst += src >> 1 per pixel, wrapping in 16 bits. Images of one canvas size;
// false otherwise.
bool AddHalf(const CAImageGrayScale16& src, CAImageGrayScale16& dst);

// Mode 0. Per item: L = 8 x 8 block means of the image (nominal size / 8);
// A = L blurred with sigma max(0.1, L.PercentToPixels(1)); K = contrast of L
// against A; A cleared; then for p = 5, 3, 7, 16: K blurred in place with
// sigma max(0.1, L.PercentToPixels(p)) and A += K / 2; the weight map is A
// scaled up to full size (triangle kernel).
int32_t BuildBlurMaps(CTaskProgress* pTask, CThumbProjectList& items);

// Mode 1. Per item, at 1/3 size S (triangle kernel) with its luminance Y and
// chroma U: R = surface blur of Y (chroma U, radius Y.PercentToPixels(8),
// thresholds 140 / 120); T = contrast of Y against R; then surface blurs
// T -> R (16 %, 140), R -> T (4 %, 95), T -> R (1.5 %, 90); the weight map
// is R scaled up. The blurs compute the odd-row, odd-column lattice exactly
// and interpolate the rest; they use the GPU unless nRunMode is the preset
// preview (1). The luminance map is the image's full-size luminance.
int32_t BuildSurfaceBlurMaps(CTaskProgress* pTask, CThumbProjectList& items, int32_t nRunMode);

// Mode 2. Every item's luminance map is replaced by the image's full-size
// luminance; weight maps are neither made nor deleted.
int32_t BuildLumaMaps(CTaskProgress* pTask, CThumbProjectList& items);

// The builder of nMode (0, 1 or 2; -1 for another mode).
int32_t BuildHdrMaps(CTaskProgress* pTask, CThumbProjectList& items, int32_t nMode, int32_t nRunMode);
