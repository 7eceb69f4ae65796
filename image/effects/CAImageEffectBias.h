#pragma once
// Bias curve on 16-bit RGB images through one table of its own (see
// CAImageEffectLUT.h for images and in-place use): T[i] = (i / 65535)^(ln(bias)
// / ln 0.5); 0.5 keeps the image, larger values brighten (BuildBiasTable).
// Set m_bChanged after changing the bias.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

class CAImageEffectBias : public CAImageEffectOwnLUT {
public:
    float m_fBias = 0.5f;

protected:
    void FillTable(uint16_t* pTable) const override;
};
