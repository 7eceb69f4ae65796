#pragma once
// Saturation of 16-bit RGB images around each pixel's luminance.
//
// m_nSaturation is a percentage: 100 keeps the colours and the run writes
// nothing. Below 100 every colour difference from the luminance shrinks by
// the same factor (0 gives grey). Above 100 the differences grow, the more so
// the greyer the pixel: a pixel whose largest difference from its luminance
// reaches 32768 keeps its colour. All arithmetic is integer (see the row
// kernel) and the samples are clamped to 0..65535.
//
// Images: pImageSrc and pImageDst of the same kind, CAImageRGB16 (B, G, R) or
// CAImageRGB16_MT (R, G, B), the destination at least the source's size; in
// place or not. Run returns 1, 0 when stopped, EFFECT_BAD_IMAGES (-1) for
// images that do not suit. No work buffer.

#include "image/effects/CAImageEffect.h"

#include <cstdint>

// Parameters of one row of the saturation kernel.
struct SSaturationRow {
    // The saturation percentage (100 would keep the row; the kernel is not
    // called then).
    int32_t nSaturation = 100;
    // Blue is the first sample of a pixel (B, G, R), else the third.
    bool bBlueFirst = true;
};

// With h = nSaturation * 256 / 100 and v each sample of a pixel:
//  below 100: Y = (2405 G + 1225 R + 466 B) >> 12,
//             v' = clamp(Y + ((h (v - Y)) >> 8));
//  above 100: Y = (9617 G + 4898 R + 1867 B) >> 14,
//             m = min(max |v - Y|, 32768),
//             f = (((256 - (m >> 7)) (h - 256)) >> 8) + 256,
//             v' = clamp(Y + (((v - Y) f) >> 8)).
// Shifts are arithmetic (they floor); 64-bit intermediates, so any
// percentage gives defined results. pDst may be pSrc.
void SaturateRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SSaturationRow& params);

class CAImageEffectSaturation : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

    // Percent; 100 keeps the image.
    int32_t m_nSaturation = 100;
};
