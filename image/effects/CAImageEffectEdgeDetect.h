#pragma once
// Inverted edge map of a 3 x 3 neighbourhood: white where the image is flat,
// dark along edges. The edge strength of a channel at (x, y) is the largest
// of four weighted gradients (horizontal, vertical and the two diagonals)
// over the rows above, at and below y (the first row stands in above the
// first row, the last row below the last one); with several channels the
// largest over all of them. It is scaled by m_nGain (multiplied when 0 or
// positive, integer-divided by its magnitude when negative) and inverted:
// 65535 - min(v, 65535) for 16-bit sources, 255 - min(v, 255) for 8-bit.
// Columns 1 to width - 2 are computed; column 0 repeats column 1 and column
// width - 1 repeats column width - 2. Images narrower than 3 pixels use the
// nearest column in place of a missing neighbour.
//
// Run(source, source 2, none, destination, ...), all of the same size:
//   CAImageGrayScale16, none: 16-bit gray;
//   CAImageGrayScale8, none: 8-bit gray, into an 8-bit destination only;
//   CAImageGrayScale16 (luma), CAImageUV16 (chroma): largest over the luma
//   and both chroma channels (signed samples);
//   CAImageUV16, the same image: largest over both chroma channels.
// The destination is a CAImageGrayScale16 (the 16-bit result) or a
// CAImageGrayScale8 (its high byte), never a source. No work buffer.
// Results: 1 done, 0 stopped, -1 (EFFECT_BAD_IMAGES) for images that do not
// suit.

#include "image/effects/CAImageEffect.h"

#include <cstdint>

class CAImageEffectEdgeDetect : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

    // Scale of the edge strength: positive values multiply, negative values
    // divide by their magnitude.
    int32_t m_nGain = 1;
    // The 16-bit luma variants (with or without chroma) run 8 columns at a
    // time with AVX2 where the processor has it and the gain allows (the
    // same samples); false: the scalar loop only.
    bool m_bUseSimd = true;
};
