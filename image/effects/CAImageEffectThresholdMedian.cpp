/*
 * Runs the band form of the threshold rows, with the band clamped before the shared row loop.
 */
#include "image/effects/CAImageEffectThresholdMedian.h"

#include <algorithm>

int CAImageEffectThresholdMedian::ProcessRows(EffectJob* pJob)
{
    // The sum is an int, so 250 + 10 clamps to 255 before the narrowing cast.
    const uint8_t nHigh = static_cast<uint8_t>(std::min(255, nThreshold + nTolerance));
    const uint8_t nLow = static_cast<uint8_t>(std::max(0, nThreshold - nTolerance));
    return ForEachBandRow(pJob, [nLow, nHigh](const uint8_t* pSrc, uint8_t* pDst, uint32_t w) {
        ThresholdBandRow(pSrc, pDst, w, nLow, nHigh);
    });
}
