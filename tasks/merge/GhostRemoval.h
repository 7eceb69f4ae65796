#pragma once
// Ghost removal of a bracketed series and the exposure transfer curves it
// (and the fusion step) measure between two exposures.
//
// Ghost removal makes every exposure show the scene as the brightest one
// shows it: going down the series from the brightest exposure, each darker
// exposure is overwritten by the next brighter (already corrected) one,
// brought to the darker one's brightness through a measured transfer curve,
// except where the brighter exposure is close to clipping; there the darker
// exposure keeps its own pixels. The results are the items' working images;
// the decoded source images are never changed.
//
// A transfer curve has 65536 entries indexed by the brighter exposure's
// 16-bit luminance and gives the matching luminance of the darker one. It is
// measured as a ratio table of 256 bins (kEmptyRatioBin marks a bin without
// samples), filled and smoothed, and then interpolated linearly per bin.

#include "tasks/framework/RowSplitter.h"
#include "tasks/load/CThumbItemProject.h"

#include <cstdint>

class CAImageRGB16;
class CAImageGrayScale16;
class CTaskProgress;

constexpr int32_t kRatioBins = 256;
constexpr int32_t kTransferCurveSize = 65536;
constexpr float kEmptyRatioBin = -1.0f;

// Brighter exposure's largest channel above which the darker exposure
// starts to keep its own pixels, and the blend's denominator: from
// kGhostClipStart + kGhostBlendRange / 2 on the darker pixel is kept whole.
constexpr int32_t kGhostClipStart = 59535;
constexpr int32_t kGhostBlendRange = 6000;

// Constants of one member of the ratio smoother family.
struct SRatioSmoother {
    // Half width h of the kernel (taps = 2 h + 1).
    int32_t nHalfWidth;
    // Divisor s of the exponent: weight(k) = exp(-k^2 / s) * exp(h^2 / s).
    float fDivisor;
    // Ratios before bin 0: the smallest of the first nEdgeBins bins (1: bin 0
    // itself); ratios after bin 255: the largest of the last nEdgeBins.
    int32_t nEdgeBins;
};

// Ghost removal: 33 taps over the smallest of bins 0..11 and the largest of
// bins 244..255. Fusion: 13 taps over bins 0 and 255.
constexpr SRatioSmoother kGhostRatioSmoother = { 16, 52.4288f, 12 };
constexpr SRatioSmoother kMapRatioSmoother = { 6, 8.0f, 1 };

// The kernel of a smoother: pWeights[h + k] for k = -h .. h. The centre is
// floor(exp(h^2 / s) + 0.5); the side weights exp(-k^2 / s) * e0 + 0.5 are
// used as they are (single precision, not rounded).
void BuildRatioKernel(const SRatioSmoother& smoother, float* pWeights);

// Gap filling and smoothing of a ratio table (kRatioBins floats) in place.
// Gap filling: a run of empty bins (and of valid bins lower than the value
// before the run) is filled linearly from the last value before it to the
// first value at or above it after it, or with the last value at the end.
// Smoothing: each bin becomes the kernel-weighted mean of its neighbours
// (positions outside the table take the edge values above), all computed
// from the filled table.
void FillRatioGaps(float* pRatios);
void SmoothRatios(const SRatioSmoother& smoother, float* pRatios);
void SmoothRatioCurve(float* pRatios);
void SmoothMapRatioCurve(float* pRatios);

// The 16-bit luminance of a B, G, R pixel: (2405 G + 1225 R + 466 B) >> 12.
inline uint32_t TransferLuminance(const uint16_t* pBgr)
{
    return (2405u * pBgr[1] + 1225u * pBgr[2] + 466u * pBgr[0]) >> 12;
}

// Fills pCurve from a smoothed ratio table: for bin i the entries 256 i ..
// 256 i + 255 run from ratio[i - 1] (0 for bin 0) in steps of (ratio[i] -
// ratio[i - 1]) / 256 accumulated in single precision, each truncated toward
// zero (clamped to 0..65535).
void BuildCurveFromRatios(const float* pRatios, uint16_t* pCurve);

// The ratio table of a pair of 16-bit RGB images of one size: for every
// pixel whose brighter luminance lb exceeds the darker ld, ld is averaged in
// bin lb >> 8; bins without samples (or with a zero sum, bin 0 excepted) are
// kEmptyRatioBin. False when the images do not suit.
bool MeasureExposureRatios(const CAImageRGB16* pBrighter, const CAImageRGB16* pDarker, float* pRatios);

// The transfer curve from pBrighter to pDarker (16-bit RGB, one size):
// measured, smoothed with SmoothRatioCurve and interpolated. pTask (may be
// null) is moved to the middle of its range after the measurement. Returns 1,
// or 0 when a work array cannot be allocated or the images do not suit
// (pCurve unchanged).
int32_t BuildExposureTransferLut(
    const CAImageRGB16* pBrighter, const CAImageRGB16* pDarker, uint16_t* pCurve, CTaskProgress* pTask = nullptr);

// The same from two 16-bit gray luminance maps of one size: a pixel counts
// when both values lie in 2048 .. 63486, adding the darker value to bin
// brighter / 256; smoothed with SmoothMapRatioCurve. With pCurve null only
// the ratio table is computed (into pRatios when given). Returns 1, or 0
// when the maps do not suit.
int32_t BuildMapTransferLut(const CAImageGrayScale16* pBrighterLuma, const CAImageGrayScale16* pDarkerLuma,
    uint16_t* pCurve, float* pRatios = nullptr);

// The curve BuildMapTransferLut gives for the two images' 16-bit gray
// copies (the natural mode's luminance maps), measured a few rows at a time
// without making the whole copies, by the worker threads (RunParallel),
// each claiming a few rows at a time (any thread count gives the same
// curve).
// Returns 1, or 0 when the images do not suit or a band cannot be allocated
// (pCurve unchanged).
int32_t BuildImageTransferLut(const CAImageRGB16* pBrighter, const CAImageRGB16* pDarker, uint16_t* pCurve);

// Worker routine of the replacement (RunParallel): pArg1 the brighter
// image, pArg2 the mapped (brighter brought to the darker's brightness),
// pArg3 the darker, written in place; all 16-bit RGB of one size. Per pixel
// with m the brighter's largest channel: m <= 59535: the darker becomes the
// mapped; else w = min(2 m - 119070, 6000) and each channel becomes
// (D w + M (6000 - w)) / 6000. 1 done, 0 stopped.
int32_t ReplaceFromBrighterRows(ParallelBlock* pBlock);

// The image the merge works on for an item: its working image, else its
// source image (null when it has neither).
CAImage* GetMergeImage(const CThumbItemProject& item);

// Ghost removal over the items (every item's image of one size and 16-bit
// RGB). Every item without a working image first gets a copy of its source
// image (nominal size kept, m_bAligned set); pairs of exposures of the same
// file (equal paths) are skipped. Sets the progress text "Removing ghosts".
// Returns 1 done, 0 stopped, -2 out of memory ("Not enough memory"; the
// working copies made by this call are deleted again), -1 for images that do
// not suit, or the failing result of the lookup effect or the worker pass.
int32_t RemoveGhosts(CTaskProgress* pTask, CThumbProjectList& items);
