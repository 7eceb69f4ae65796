/*
 * Builds the integer weight tables of the resampling effect and holds the kernels they sample.
 * Both public builders share one loop that, for each destination index, finds the run of source
 * indices around its centre, clamps the run to the source and to the entry's room, then stores
 * truncated, scaled kernel values followed by their sum. Kernels are plain functions passed in by
 * pointer, and Sinc serves both Lanczos ones.
 */
#include "image/kernels/ResampleWeights.h"
#include "image/core/SafeConvert.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr float kPi = 3.1415927f;

// sin(pi t) / (pi t), 1 at t = 0.
float Sinc(float t)
{
    // Returns 1 at t = 0, where sin(p) / p would be 0 / 0.
    if (t == 0.0f)
        return 1.0f;
    const float p = kPi * t;
    return std::sin(p) / p;
}

int64_t BuildWeights(int32_t* pTable, uint32_t nEntries, uint32_t nSrcLength, float fScale, uint32_t nWindow,
    ResampleKernel pfnKernel, bool bDown)
{
    const int64_t nEntryInts = ResampleEntryInts(nWindow);
    const float fWindow = static_cast<float>(nWindow);
    const int64_t nLast = static_cast<int64_t>(nSrcLength) - 1;
    int64_t nMostAbs = 0;
    for (uint32_t i = 0; i < nEntries; ++i) {
        int32_t* pEntry = pTable + static_cast<int64_t>(i) * nEntryInts;
        // Destination index i maps to source position (i + 0.5) / scale: with scale 0.5, entry 0
        // centres on 1.0 and, for a window of 2, spans source indices 0 to 3 (start -1 is clamped
        // to 0).
        const float fCentre = (static_cast<float>(i) + 0.5f) / fScale;
        int64_t nStart = TruncToInt32(fCentre - fWindow);
        int64_t nEnd = TruncToInt32(fCentre + fWindow);
        if (nStart < 0)
            nStart = 0;
        if (nEnd > nLast)
            nEnd = nLast;
        // Rounding of centre +- window can widen the run by one tap; the
        // entry has room for 2 * window + 2 weights and never more.
        if (nEnd - nStart + 1 > nEntryInts - 3)
            nEnd = nStart + nEntryInts - 4;
        pEntry[0] = static_cast<int32_t>(nStart);
        pEntry[1] = static_cast<int32_t>(nEnd);
        // With a source length of 0 the run is empty: end is -1, below start 0, the loop stores no
        // weight and the stored sum becomes 1.
        int32_t nSum = 0;
        int64_t nAbs = 0;
        int32_t* pWeight = pEntry + 2;
        for (int64_t j = nStart; j <= nEnd; ++j) {
            // d is the distance from source sample j's centre j + 0.5; for the entry above, j = 0
            // gives 0.5 and a downscale weight trunc(255 * kernel(0.25)).
            const float d = (fCentre - static_cast<float>(j)) - 0.5f;
            const int32_t w
                = bDown ? TruncToInt32(255.0f * pfnKernel(d * fScale)) : TruncToInt32(256.0f * pfnKernel(d));
            *pWeight++ = w;
            nSum += w;
            nAbs += std::abs(static_cast<int64_t>(w));
        }
        *pWeight = nSum < 1 ? 1 : nSum;
        // nAbs counts negative lobes too, so it can exceed the stored sum: weights 300 and -40
        // give a sum of 260 but an nAbs of 340.
        if (nAbs > nMostAbs)
            nMostAbs = nAbs;
    }
    return nMostAbs;
}

} // namespace

float LanczosKernel4(float x)
{
    const float a = std::fabs(x);
    if (a >= 4.0f)
        return 0.0f;
    return Sinc(a) * Sinc(a * 0.25f);
}

float LanczosKernel2(float x)
{
    const float a = std::fabs(x);
    if (a >= 2.0f)
        return 0.0f;
    return Sinc(a) * Sinc(a * 0.5f);
}

float TriangleKernel(float x)
{
    const float a = std::fabs(x);
    if (a > 1.0f)
        return 0.0f;
    return 1.0f - a;
}

float BicubicKernel(float x)
{
    const float a = std::fabs(x);
    // Both pieces are 0 at a = 1, and the outer one reaches 0 at a = 2 (10 - 4 - 8 + 2), so the
    // kernel is continuous.
    const float a3 = std::pow(a, 3.0f);
    if (a <= 1.0f)
        return 1.5f * a3 - (2.5f * a) * a + 1.0f;
    if (a < 2.0f)
        return (2.5f * a) * a - 0.5f * a3 - 4.0f * a + 2.0f;
    return 0.0f;
}

int64_t BuildWeightsDown(
    int32_t* pTable, uint32_t nEntries, uint32_t nSrcLength, float fScale, uint32_t nWindow, ResampleKernel pfnKernel)
{
    return BuildWeights(pTable, nEntries, nSrcLength, fScale, nWindow, pfnKernel, true);
}

int64_t BuildWeightsUp(
    int32_t* pTable, uint32_t nEntries, uint32_t nSrcLength, float fScale, uint32_t nWindow, ResampleKernel pfnKernel)
{
    return BuildWeights(pTable, nEntries, nSrcLength, fScale, nWindow, pfnKernel, false);
}
