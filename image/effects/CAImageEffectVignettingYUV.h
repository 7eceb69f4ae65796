#pragma once
// Vignetting of a luma/chroma image (CAImageYUV16): the luma rule of
// CAImageEffectVignetting on the luma plane, and part of the luma change
// carried into the chroma: with x the source luma and out the new one, r =
// out * 4096 / x, k = (((r - 4096) * cc) >> 12) + 4096 and each chroma value
// w becomes clamp((w * k) >> 12, -32768, 32767) (arithmetic shifts). A pixel
// whose source luma is 0 keeps its chroma pair. Both planes of source and
// destination must be of the composite's size.

#include "image/effects/CAImageEffectVignetting.h"

class CAImageEffectVignettingYUV : public CAImageEffectVignetting {
public:
    int ProcessRows(EffectJob* pJob) override;

protected:
    bool IsSupportedKind(uint32_t nKind) const override;
};
