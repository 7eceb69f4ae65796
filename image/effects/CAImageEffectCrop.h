#pragma once
// Copies a rectangle of an image: destination pixel (x, y) is source pixel
// (x + m_nLeft, y + m_nTop). pImageDst is allocated by the caller with the
// crop's size and the source's format; run with bRowsFromSrc false. Prepare
// refuses (EFFECT_BAD_IMAGES) a missing image, a destination with another
// pixel size, and a rectangle that does not lie inside the source.

#include "image/effects/CAImageEffect.h"

#include <cstdint>

class CAImageEffectCrop : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // Copies the band's destination rows byte for byte, with a stop test every
    // GetStopStep(bytes of a destination row) rows.
    int ProcessRows(EffectJob* pJob) override;

    // Source position of the destination's first pixel.
    int32_t m_nLeft = 0;
    int32_t m_nTop = 0;
};
