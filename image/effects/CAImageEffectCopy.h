#pragma once
// Copies an image into another, converting the pixel format through the
// destination's row writers. pImageSrc is the source, pImageDst the
// destination, at least the source's size; run with bRowsFromSrc true. The
// destination may be the source itself (nothing changes). Prepare refuses
// (EFFECT_BAD_IMAGES) a missing image or a destination smaller than the
// source.

#include "image/effects/CAImageEffect.h"

class CAImageEffectCopy : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // Hands the band's rows to the source's CopyRowsTo in groups of
    // GetStopStep(source width) rows, with a stop test after each group.
    int ProcessRows(EffectJob* pJob) override;
};

// Copies a 16-bit RGB or luma/chroma image into an 8-bit RGB image through
// the 24-bit display table (3 bytes per colour, index B * 65536 + G * 256 + R
// of the 8-bit channels). The table is passed as pImageSrc2 (a pointer to its
// bytes); otherwise as the copy.
class CAImageEffectCopyLUT8 : public CAImageEffectCopy {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;
};
