#pragma once
// Vignetting of a 16-bit RGB image (CAImageRGB16, or CAImageRGB16_MT): the
// luma rule of CAImageEffectVignetting applied to each of the three channels
// with the pixel's factor. nColorCorrection is not used.

#include "image/effects/CAImageEffectVignetting.h"

class CAImageEffectVignettingRGB16 : public CAImageEffectVignetting {
public:
    int ProcessRows(EffectJob* pJob) override;

protected:
    bool IsSupportedKind(uint32_t nKind) const override;
};
