#pragma once
// Two sets of per-colour tables on 16-bit RGB images, chosen and mixed by the
// pixel's luminance Y = (19234 G + 9797 R + 3735 B) >> 15: the second set
// (m_pLut2R, m_pLut2G, m_pLut2B) serves the shadows, the first (m_pLutR,
// m_pLutG, m_pLutB) the highlights.
//   Y <= 32767: each sample through the second set;
//   Y > 49152:  each sample through the first set;
//   otherwise:  t = Y - 32768 (0..16384) and each sample v becomes
//               (t * first[v] + (16384 - t) * second[v]) >> 14.
// m_nStrength plays no part. Images, layouts and in-place use as for
// CAImageEffectLUT_RGB16; Prepare returns -1 when any of the six tables is
// missing.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

// The tables of one row by colour, and the memory order of its pixels.
struct SLut2RowParams {
    const uint16_t* pLutR = nullptr;
    const uint16_t* pLutG = nullptr;
    const uint16_t* pLutB = nullptr;
    const uint16_t* pLut2R = nullptr;
    const uint16_t* pLut2G = nullptr;
    const uint16_t* pLut2B = nullptr;
    // Blue is the first sample of a pixel (else the third).
    bool bBlueFirst = true;
};

// The shadow and highlight mix above for nWidth pixels; pDst may be pSrc.
void ApplyLut2Row(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLut2RowParams& params);

class CAImageEffectLUT2_RGB16 : public CAImageEffectLUT_RGB16 {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

    // Shadow tables of the red, green and blue samples.
    const uint16_t* m_pLut2R = nullptr;
    const uint16_t* m_pLut2G = nullptr;
    const uint16_t* m_pLut2B = nullptr;
};
