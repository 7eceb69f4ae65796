#pragma once
// Builders of the 65536-entry tone tables of the lookup-table effects. Each
// fills a whole table (index: a 16-bit sample, entry: the new sample) from a
// few parameters. Float work is single precision, evaluated in the order
// written here; every float is clamped before it becomes an integer, so
// hostile parameters (a zero range, a zero gamma, NaN) give a table of
// saturated entries, never undefined conversions.

#include "image/core/SafeConvert.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

class CHistogram;

// Entries of a 16-bit tone table.
inline constexpr uint32_t kLutSize = 65536;

// A point of a tone curve: x the input, y the output, both 0..1.
struct HistogramPoint {
    float x;
    float y;
};

// a / b as IEEE arithmetic gives it (an infinity, or NaN for 0 / 0), without
// ever dividing by zero.
inline float DivideOrInfinity(float a, float b)
{
    if (b != 0.0f)
        return a / b;
    if (a == 0.0f || std::isnan(a))
        return std::numeric_limits<float>::quiet_NaN();
    const bool bNegative = std::signbit(a) != std::signbit(b);
    return bNegative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

// T[i] = i.
void BuildIdentityTable(uint16_t* pTable);

// Exposure curves by code (x = i / 65535):
//   0: identity; 10: (1 - e^(-1.8x)) * 65535 * 1.17; 20: (1 - e^(-4x)) * 65535;
//   30: (1 - e^(-6x)) * 65535;
//   -10 and -20: the inverse curves of 1.17 (1 - e^(-1.8x)) and 1 - e^(-3x),
//   scaled by 230/255 and 192/255, plotted point by point and their gaps
//   filled (FillTableGaps).
// Any other code gives the identity and returns false.
bool BuildExposureTable(uint16_t* pTable, int32_t nCode);

// Fills the runs of entries left 0 by a point-by-point plot: walking from
// index 1 with a the last value kept, a 0 entry starts a run that goes on over
// the entries smaller than a; the run is filled linearly from a towards the
// entry that ends it (or stays a at the end of the table), which becomes the
// next a. Leading zeros stay 0; a table plotted from a rising curve comes out
// never decreasing.
void FillTableGaps(uint16_t* pTable);

// T[i] = trunc((i / 65535)^(1 / g) * 65535). bInverse with g > 1: the curve
// mirrored through the diagonal's far end, with exponent
// b = 1 / ((1 - g) * 0.5 + 1): T[i] = 65535 - trunc(((65535 - i) / 65535)^b * 65535).
// A gamma of 0 gives 0 everywhere but the last entry.
void BuildGammaTable(uint16_t* pTable, float fGamma, bool bInverse);

// T[k] = trunc((k - nBlack) * 65535 / (nWhite - nBlack)) clamped to 0..65535,
// the scale a float. nWhite == nBlack: 0 up to nBlack, 65535 above it.
void BuildLevelsTable(uint16_t* pTable, int32_t nBlack, int32_t nWhite);

// T[i] = trunc((i / 65535)^(ln(fBias) / ln 0.5) * 65535): 0.5 keeps the
// samples, larger values brighten, smaller ones darken.
void BuildBiasTable(uint16_t* pTable, float fBias);

// Overlay blend of each sample with itself (nContrast > 0, more contrast) or
// with its inverse (nContrast <= 0, less), mixed in by |nContrast| percent in
// steps of 1/256: T[i] = i + floor((o(i) - i) * d / 256), d = |nContrast| *
// 256 / 100. Values beyond 100 percent are clamped to 0..65535.
void BuildContrastOverlayTable(uint16_t* pTable, int32_t nContrast);

// Plots the straight segment from (x0, ya) to (x1, yb) into entries
// trunc(x0 * 65535) .. trunc(x1 * 65535) inclusive: the value starts at ya and
// grows by (yb - ya) / (e - s) after each entry (the single-precision steps
// accumulate), is clamped at 1 before each store, and each entry is
// trunc(v * 65535). Positions outside 0..1 are clamped to the table; a
// segment whose end lies before its start writes nothing.
void RasterizeSegment(uint16_t* pTable, float x0, float x1, float ya, float yb);

// Levels stretch from nBlack to nWhite, optionally after a contrast curve:
// with nCurve and nCurve2 both 0 the levels table; otherwise the lightening
// (nCurve >= 0) or darkening (nCurve < 0) curve points, pulled |nCurve|
// percent from the diagonal and plotted, then every entry stretched as the
// levels table does.
void BuildHistogramTable(uint16_t* pTable, int32_t nBlack, int32_t nWhite, int32_t nCurve, int32_t nCurve2);

// T[i] = trunc((T[i] / 65535)^(100 / nGamma) * 65535) for every entry; nothing
// when nGamma is 100.
void ApplyGammaPercent(uint16_t* pTable, int32_t nGamma);

// Searches a bias curve, followed by a levels stretch, that balances the
// dark and bright quarters of an 8-bit luminance histogram: with lo and hi its
// 25 % low and high quantiles, nothing is done (false, pTable untouched) when
// trunc(lo * fFactor) >= 255 - hi. Otherwise up to 15 bisection rounds over
// biases 0.5 .. 0.9 each build the bias table B, the histogram remapped through
// it (bin k to B[256 k] >> 8), a levels table from that histogram's weighted
// 0.01 % low and 0.001 % high quantiles (times 256), and the combined table
// K[i] = L[B[i]]; the histogram remapped through K gives the 25 % quantiles
// dark and bright, and the search ends when trunc(dark * fFactor) equals
// 255 - bright, brightens when it is smaller and darkens when larger. pTable
// gets the last K; true. A factor that is not finite, or no memory for the
// work tables, also gives false with the table untouched.
bool BuildAutoBiasCurve(uint16_t* pTable, const CHistogram& histogram, float fFactor);
