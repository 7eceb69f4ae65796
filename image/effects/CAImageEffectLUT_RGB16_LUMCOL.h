#pragma once
// Luminance curve with colour scaling on 16-bit RGB images: the luminance
// Y = (19234 G + 9797 R + 3735 B) >> 15 goes through m_pLutR (the only table
// read) to h, and the pixel's colour difference is scaled by
// 1 + m_fColorFactor * (h / Y - 1), so a factor of 1 keeps the saturation of
// a brightened pixel and a factor of 0 keeps its colour difference. In
// integers, per pixel:
//   k  = trunc(m_fColorFactor * 16384) (clamped to 32 bits; NaN gives 0);
//   k' = ((k * ((((h + 1024) << 14) / (Y + 1024)) - 16384)) >> 14) + 16384;
//   cb = (16384 B - 10854 G - 5529 R) >> 15, cr = (16384 R - 13719 G - 2664 B) >> 15;
//   m  = clamp((cb * k') >> 14, -32768, 32767), n likewise from cr;
//   R = h + ((n * 46121) >> 15), G = h - ((n * 23491) >> 15) - ((m * 11321) >> 15),
//   B = h + ((m * 58294) >> 15), each clamped to 0..65535.
// Products are formed in 64 bits (a gain of several times overflows 32).
// m_nStrength plays no part. Images, layouts and in-place use as for
// CAImageEffectLUT_RGB16; Prepare returns -1 when m_pLutR is missing.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

struct SLuminanceColorRowParams {
    // The luminance curve.
    const uint16_t* pLut = nullptr;
    // k above: the colour factor in units of 1/16384.
    int32_t nColorScale = 16384;
    // Blue is the first sample of a pixel (else the third).
    bool bBlueFirst = true;
};

// k for a colour factor: trunc(fColorFactor * 16384), clamped to the range of
// int32_t; NaN gives 0.
int32_t ColorScaleOf(float fColorFactor);

// The mapping above for nWidth pixels; pDst may be pSrc.
void MapLuminanceWithColorRow(
    const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLuminanceColorRowParams& params);

class CAImageEffectLUT_RGB16_LUMCOL : public CAImageEffectLUT_RGB16 {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

    // Share of the luminance gain given to the colour difference.
    float m_fColorFactor = 1.0f;
};
