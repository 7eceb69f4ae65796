#pragma once
// Marks the pixels of an 8-bit gray image that lie outside a band around a
// centre value: with high = min(255, nThreshold + nTolerance) and low =
// max(0, nThreshold - nTolerance), 255 where v > high or v < low, else 0.
// nThreshold is the centre. Images, in-place use and results as
// CAImageEffectThreshold.

#include "image/effects/CAImageEffectThreshold.h"

class CAImageEffectThresholdMedian : public CAImageEffectThreshold {
public:
    int ProcessRows(EffectJob* pJob) override;

    uint8_t nTolerance = 0;
};
