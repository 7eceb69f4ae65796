/*
 * Fills 65536-entry 16-bit lookup tables for tone effects in a caller's buffer of kLutSize
 * entries, truncating results through TruncToUint16. Straight-segment curves go through
 * RasterizeSegment, levels stretches through LevelsScale and StretchSample, and sparse inverse
 * plots through PlotInverseCurve followed by FillTableGaps. BuildAutoBiasCurve composes a bias
 * table with a levels table. It judges each trial by remapping the image histogram with
 * RemapHistogram and bisects the bias until the result's dark and bright percentiles balance.
 */
#include "image/colour/LutBuilders.h"

#include "image/core/CHistogram.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

// Curve points of the histogram effect's contrast curve.
constexpr HistogramPoint kLighteningCurve[] = {
    { 0.0f, 0.0f },
    { 0.25f, 0.25f },
    { 0.5f, 0.6779f },
    { 0.6666f, 0.887f },
    { 0.8248f, 0.966f },
    { 1.0f, 1.0f },
};
constexpr HistogramPoint kDarkeningCurve[] = {
    { 0.0f, 0.0f },
    { 0.25f, 0.25f },
    { 0.5f, 0.355f },
    { 0.6779f, 0.45f },
    { 0.75f, 0.5f },
    { 0.887f, 0.6666f },
    { 0.966f, 0.8248f },
    { 1.0f, 1.0f },
};

// trunc(f) as a table index 0..65535; NaN gives 0.
uint32_t TruncToIndex(float f)
{
    return TruncToUint16(f);
}

// The levels scale 65535 / (nWhite - nBlack), an infinity for equal levels.
float LevelsScale(int32_t nBlack, int32_t nWhite)
{
    // The difference is taken in 64 bits so that extreme levels do not overflow; black 0 and white
    // 65535 give a scale of 1.
    return DivideOrInfinity(65535.0f, static_cast<float>(static_cast<int64_t>(nWhite) - nBlack));
}

// Values below black go negative and saturate to 0, and values past white saturate to 65535.
uint16_t StretchSample(int64_t v, int32_t nBlack, float fScale)
{
    // (v - black) * inf is NaN for v == black: that entry becomes 0.
    return TruncToUint16(static_cast<float>(v - nBlack) * fScale);
}

// Plots a point-by-point exposure curve: the entry at trunc(f(x)) gets
// trunc(i * fValueScale), later points overwriting earlier ones.
template <class F> void PlotInverseCurve(uint16_t* pTable, F fnPosition, float fValueScale)
{
    // The table is zeroed first because FillTableGaps treats a 0 entry as unset.
    std::memset(pTable, 0, kLutSize * sizeof(uint16_t));
    for (uint32_t i = 0; i < kLutSize; ++i) {
        const float x = static_cast<float>(i) / 65535.0f;
        const uint32_t nIndex = TruncToIndex(fnPosition(x)) & 0xFFFFu;
        // Storing input i at the forward curve's position makes the table the inverse of that
        // curve.
        pTable[nIndex] = TruncToUint16(static_cast<float>(i) * fValueScale);
    }
    FillTableGaps(pTable);
}

// The histogram with bin k moved to bin pTable[256 k] >> 8. Bins that meet
// saturate instead of wrapping.
CHistogram RemapHistogram(const CHistogram& histogram, const uint16_t* pTable)
{
    CHistogram remapped;
    for (uint32_t k = 0; k < 256; ++k) {
        // Entry 256 k is the lowest 16-bit value of bin k, and >> 8 turns its mapped value back
        // into a bin.
        uint32_t& nBin = remapped.m_bins[pTable[256 * k] >> 8];
        nBin = static_cast<uint32_t>(std::min<uint64_t>(
            static_cast<uint64_t>(nBin) + histogram.m_bins[k], std::numeric_limits<uint32_t>::max()));
    }
    remapped.m_nTotal
        = static_cast<uint32_t>(std::min<uint64_t>(remapped.GetTotal64(), std::numeric_limits<uint32_t>::max()));
    return remapped;
}

} // namespace

void BuildIdentityTable(uint16_t* pTable)
{
    for (uint32_t i = 0; i < kLutSize; ++i)
        pTable[i] = static_cast<uint16_t>(i);
}

bool BuildExposureTable(uint16_t* pTable, int32_t nCode)
{
    auto plot = [pTable](auto fn) {
        for (uint32_t i = 0; i < kLutSize; ++i)
            pTable[i] = TruncToUint16(fn(static_cast<float>(i) / 65535.0f));
    };
    switch (nCode) {
    case 0:
        BuildIdentityTable(pTable);
        return true;
    case 10:
        // Positive codes lift shadows with 1 - e^(-kx), more for larger k. None of them reaches
        // 65535 at x = 1; code 20 tops out near 64334.
        plot([](float x) { return (1.0f - std::exp(-1.8f * x)) * 65535.0f * 1.17f; });
        return true;
    case 20:
        plot([](float x) { return (1.0f - std::exp(-4.0f * x)) * 65535.0f; });
        return true;
    case 30:
        plot([](float x) { return (1.0f - std::exp(-6.0f * x)) * 65535.0f; });
        return true;
    case -10:
        // Negative codes plot the inverse of a forward curve. The forward curve of code -20 ends
        // near 62272, so the entries above that come only from the gap filler.
        PlotInverseCurve(
            pTable, [](float x) { return (1.0f - std::exp(-1.8f * x)) * 1.17f * 65535.0f; }, 0.9019608f);
        return true;
    case -20:
        PlotInverseCurve(
            pTable, [](float x) { return (1.0f - std::exp(-3.0f * x)) * 65535.0f; }, 0.7529412f);
        return true;
    default:
        // An unknown code (a corrupt record) must not leave a stale or
        // uninitialised table behind.
        BuildIdentityTable(pTable);
        return false;
    }
}

void FillTableGaps(uint16_t* pTable)
{
    // a is the last value kept. A 0 entry opens a gap that also takes in the following entries
    // below a. The gap is filled linearly from a toward the first entry j not below a, or flat to
    // the end when there is none, and j itself is kept. With a = 100 and entries 0, 0, 400, the
    // gap becomes 100, 250. Entry 0 is never changed.
    int32_t a = 0;
    uint32_t i = 1;
    while (i < kLutSize) {
        if (pTable[i] != 0) {
            a = pTable[i];
            ++i;
            continue;
        }
        uint32_t j = i + 1;
        while (j < kLutSize && pTable[j] < a)
            ++j;
        const int32_t b = j < kLutSize ? pTable[j] : a;
        const uint32_t nLength = j - i;
        for (uint32_t n = 0; n < nLength; ++n) {
            const float t = static_cast<float>(n) / static_cast<float>(nLength);
            pTable[i + n] = TruncToUint16(t * static_cast<float>(b - a) + static_cast<float>(a));
        }
        a = b;
        i = j + 1;
    }
}

void BuildGammaTable(uint16_t* pTable, float fGamma, bool bInverse)
{
    // The inverse form mirrors a power curve through the top corner. Gamma 1.5 gives the exponent
    // 1 / 0.75 and lifts entry 32768 to about 39500.
    if (bInverse && fGamma > 1.0f) {
        const float b = DivideOrInfinity(1.0f, (1.0f - fGamma) * 0.5f + 1.0f);
        for (uint32_t i = 0; i < kLutSize; ++i) {
            const float x = static_cast<float>(65535 - i) / 65535.0f;
            pTable[i] = static_cast<uint16_t>(65535 - TruncToUint16(std::pow(x, b) * 65535.0f));
        }
        return;
    }
    // Gamma 2 takes the square root, so entry 16384 becomes 32767.
    const float fExponent = DivideOrInfinity(1.0f, fGamma);
    for (uint32_t i = 0; i < kLutSize; ++i) {
        const float x = static_cast<float>(i) / 65535.0f;
        pTable[i] = TruncToUint16(std::pow(x, fExponent) * 65535.0f);
    }
}

void BuildLevelsTable(uint16_t* pTable, int32_t nBlack, int32_t nWhite)
{
    // With black 4096 and white 61440 the scale is 65535 / 57344, so entry 32768 becomes 32767.
    const float fScale = LevelsScale(nBlack, nWhite);
    for (uint32_t k = 0; k < kLutSize; ++k)
        pTable[k] = StretchSample(k, nBlack, fScale);
}

void BuildBiasTable(uint16_t* pTable, float fBias)
{
    // The exponent makes input 0.5 map to fBias. Bias 0.5 gives the identity, and bias 0.7 lifts
    // the midpoint to about 45870.
    const float fExponent = std::log(fBias) / std::log(0.5f);
    for (uint32_t i = 0; i < kLutSize; ++i) {
        const float x = static_cast<float>(i) / 65535.0f;
        pTable[i] = TruncToUint16(std::pow(x, fExponent) * 65535.0f);
    }
}

void BuildContrastOverlayTable(uint16_t* pTable, int32_t nContrast)
{
    // 64-bit: a hostile percentage must not overflow the weight.
    const int64_t d = (nContrast < 0 ? -static_cast<int64_t>(nContrast) : nContrast) * 256 / 100;
    // An overlay blend of two 16-bit values: multiply in the lower half and screen in the upper
    // half.
    auto overlay = [](int64_t a, int64_t b) {
        if (a < 32768)
            return (a * b) >> 15;
        return 65535 - (((65535 - a) * (65535 - b)) >> 15);
    };
    for (uint32_t i = 0; i < kLutSize; ++i) {
        const int64_t v = i;
        // Positive contrast blends toward the overlay of v with itself and negative contrast
        // toward v with its inverse, weighted by d / 256. Contrast 100 maps 16384 to 8192,
        // contrast 50 maps it to 12288 and contrast -100 maps it to 24575.
        const int64_t o = nContrast > 0 ? overlay(v, v) : overlay(v, 65535 - v);
        // >> 8 on a negative product is the floor of the division by 256.
        const int64_t t = v + (((o - v) * d) >> 8);
        pTable[i] = static_cast<uint16_t>(std::clamp<int64_t>(t, 0, 65535));
    }
}

void RasterizeSegment(uint16_t* pTable, float x0, float x1, float ya, float yb)
{
    // Positions become indexes by truncation, so x 0.25 gives 16383. A segment that ends where the
    // next one starts shares that entry, and the next segment rewrites it.
    const uint32_t s = TruncToIndex(x0 * 65535.0f);
    const uint32_t e = TruncToIndex(x1 * 65535.0f);
    if (e < s)
        return;
    const float fStep = e > s ? (yb - ya) / static_cast<float>(e - s) : 0.0f;
    float v = ya;
    for (uint32_t k = s; k <= e; ++k) {
        // Only the upper end is held; a running value below 0 saturates to 0 in the conversion.
        v = std::min(v, 1.0f);
        pTable[k] = TruncToUint16(v * 65535.0f);
        v += fStep;
    }
}

void BuildHistogramTable(uint16_t* pTable, int32_t nBlack, int32_t nWhite, int32_t nCurve, int32_t nCurve2)
{
    const float fScale = LevelsScale(nBlack, nWhite);
    if (nCurve == 0 && nCurve2 == 0) {
        for (uint32_t k = 0; k < kLutSize; ++k)
            pTable[k] = StretchSample(k, nBlack, fScale);
        return;
    }
    // The sign of nCurve picks the curve. With nCurve 0 and nCurve2 nonzero, the diagonal is drawn
    // before the stretch.
    const HistogramPoint* pPoints = nCurve >= 0 ? kLighteningCurve : kDarkeningCurve;
    const size_t nPoints = nCurve >= 0 ? std::size(kLighteningCurve) : std::size(kDarkeningCurve);
    const float m = static_cast<float>(nCurve < 0 ? -static_cast<int64_t>(nCurve) : nCurve);
    for (size_t n = 1; n < nPoints; ++n) {
        const HistogramPoint& p0 = pPoints[n - 1];
        const HistogramPoint& p1 = pPoints[n];
        // Points are pulled toward the diagonal by |nCurve| / 100: 0 draws the diagonal, 100 the
        // listed curve, and larger values exaggerate it. The lightening point (0.5, 0.6779) at 50
        // gives 0.58895.
        const float ya = (p0.y - p0.x) * m / 100.0f + p0.x;
        const float yb = (p1.y - p1.x) * m / 100.0f + p1.x;
        RasterizeSegment(pTable, p0.x, p1.x, ya, yb);
    }
    // The levels stretch applies to the curve's output, not to its input.
    for (uint32_t k = 0; k < kLutSize; ++k)
        pTable[k] = StretchSample(pTable[k], nBlack, fScale);
}

void ApplyGammaPercent(uint16_t* pTable, int32_t nGamma)
{
    if (nGamma == 100)
        return;
    const float fExponent = DivideOrInfinity(100.0f, static_cast<float>(nGamma));
    for (uint32_t i = 0; i < kLutSize; ++i) {
        const float x = static_cast<float>(pTable[i]) / 65535.0f;
        pTable[i] = TruncToUint16(std::pow(x, fExponent) * 65535.0f);
    }
}

bool BuildAutoBiasCurve(uint16_t* pTable, const CHistogram& histogram, float fFactor)
{
    if (!std::isfinite(fFactor))
        return false;
    // The table is left untouched on every false return.
    const int32_t nLow = static_cast<int32_t>(histogram.GetLowPercentile(25000, false));
    const int32_t nHigh = static_cast<int32_t>(histogram.GetHighPercentile(25000, false));
    if (TruncToInt32(static_cast<float>(nLow) * fFactor) >= 255 - nHigh)
        return false;

    std::unique_ptr<uint16_t[]> pBias(new (std::nothrow) uint16_t[kLutSize]);
    std::unique_ptr<uint16_t[]> pLevels(new (std::nothrow) uint16_t[kLutSize]);
    std::unique_ptr<uint16_t[]> pCurve(new (std::nothrow) uint16_t[kLutSize]);
    if (!pBias || !pLevels || !pCurve)
        return false;

    float fLow = 0.5f, fHigh = 0.9f;
    // Bisection over a bias of 0.5..0.9: fifteen halvings narrow the interval to about 0.4 /
    // 32768. The last curve is kept even when no round hits the target exactly.
    for (int nRound = 0; nRound < 15; ++nRound) {
        const float fBias = (fLow + fHigh) / 2.0f;
        BuildBiasTable(pBias.get(), fBias);
        const CHistogram biased = RemapHistogram(histogram, pBias.get());
        // Bins are 8-bit, so multiplying by 256 puts the levels on the 16-bit scale; bin 10
        // becomes 2560.
        const int32_t nBlack = static_cast<int32_t>(biased.GetLowPercentile(10, true)) * 256;
        const int32_t nWhite = static_cast<int32_t>(biased.GetHighPercentile(1, true)) * 256;
        BuildLevelsTable(pLevels.get(), nBlack, nWhite);
        for (uint32_t i = 0; i < kLutSize; ++i)
            pCurve[i] = pLevels[pBias[i]];

        const CHistogram result = RemapHistogram(histogram, pCurve.get());
        const int32_t nDark = static_cast<int32_t>(result.GetLowPercentile(25000, false));
        const int32_t nBright = static_cast<int32_t>(result.GetHighPercentile(25000, false));
        const int32_t nScaledDark = TruncToInt32(static_cast<float>(nDark) * fFactor);
        const int32_t nTarget = 255 - nBright;
        if (nScaledDark == nTarget)
            break;
        // When the scaled dark side falls short of the target, raising the lower bound tries a
        // higher bias, whose smaller exponent brightens.
        if (nScaledDark < nTarget)
            fLow = fBias; // brighter
        else
            fHigh = fBias;
    }
    std::copy(pCurve.get(), pCurve.get() + kLutSize, pTable);
    return true;
}
