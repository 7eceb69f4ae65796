#pragma once
// Per-colour tables on 16-bit RGB images indexed by the pixel's luminance
// Y = (19234 G + 9797 R + 3735 B) >> 15 instead of by the sample itself.
//   m_nStrength 65535: out R = m_pLutR[Y], out G = m_pLutG[Y], out B = m_pLutB[Y];
//   any other strength: each sample v becomes v + floor((table[Y] - v) *
//   strength / 65536), table being that colour's table.
// Images, layouts and in-place use as for CAImageEffectLUT_RGB16.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

struct SLutByLuminanceRowParams {
    const uint16_t* pLutR = nullptr;
    const uint16_t* pLutG = nullptr;
    const uint16_t* pLutB = nullptr;
    uint16_t nStrength = 65535;
    // Blue is the first sample of a pixel (else the third).
    bool bBlueFirst = true;
};

// The mapping above for nWidth pixels; pDst may be pSrc.
void MapByLuminanceRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLutByLuminanceRowParams& params);

class CAImageEffectLUT_RGB16_LUM : public CAImageEffectLUT_RGB16 {
public:
    int ProcessRows(EffectJob* pJob) override;
};
