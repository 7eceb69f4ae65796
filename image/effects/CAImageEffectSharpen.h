#pragma once
// Unsharp masking: adds a thresholded, scaled difference between the image
// and its Gaussian blur back to the image. Per sample v with blur b: d = v -
// b; k = |d| * f / m_nThreshold while |d| < m_nThreshold, else f, with f =
// trunc(m_nAmount * 4096 / 100); out = clamp(v + ((d * k) >> 12), 0, max)
// (arithmetic shift; max 65535 or 255). Phase one is the blur's for the
// format; phase two sums exactly. Runs in place or out of place. For formats
// the blur does not take the bands pass the barrier and return 1 without
// writing. Parameters, buffer and results otherwise as CAImageEffectBlur.

#include "image/effects/CAImageEffectBlur.h"

class CAImageEffectSharpen : public CAImageEffectBlur {
public:
    // Difference below which the sharpening fades in, in sample units.
    int32_t m_nThreshold = 0;
    // Strength in percent.
    int32_t m_nAmount = 0;

protected:
    int ProcessOtherFormat(EffectJob* pJob) override;
    int ProcessColumns(EffectJob* pJob, const SBlurTables& tables) override;
};
