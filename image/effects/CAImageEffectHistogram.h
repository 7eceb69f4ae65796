#pragma once
// Histogram stretch with an optional contrast curve on 16-bit RGB images,
// through one table of its own (see CAImageEffectLUT.h for images and
// in-place use; BuildHistogramTable for the table). Set m_bChanged after
// changing a parameter.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

class CAImageEffectHistogram : public CAImageEffectOwnLUT {
public:
    // 16-bit levels stretched to 0 and 65535.
    int32_t m_nBlack = 0;
    int32_t m_nWhite = 65535;
    // Contrast curve in percent: positive lightens, negative darkens; no
    // curve when both values are 0.
    int32_t m_nCurve = 0;
    int32_t m_nCurve2 = 0;

protected:
    void FillTable(uint16_t* pTable) const override;
};
