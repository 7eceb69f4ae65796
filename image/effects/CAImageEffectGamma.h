#pragma once
// Gamma curve on 16-bit RGB images through one table of its own (see
// CAImageEffectLUT.h for images and in-place use): T[i] = (i / 65535)^(1 / g),
// or with m_bInverse and g > 1 the mirrored curve that lifts the shadows
// (BuildGammaTable). Set m_bChanged after changing a parameter.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

class CAImageEffectGamma : public CAImageEffectOwnLUT {
public:
    float m_fGamma = 1.0f;
    bool m_bInverse = false;

protected:
    void FillTable(uint16_t* pTable) const override;
};
