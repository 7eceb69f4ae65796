#pragma once
// Contrast by overlay blending on 16-bit RGB images, through one table of
// its own (see CAImageEffectLUT.h for images and in-place use;
// BuildContrastOverlayTable for the table). Set m_bChanged after changing
// the contrast.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

class CAImageEffectContrastOverlay : public CAImageEffectOwnLUT {
public:
    // Percent: positive raises contrast, negative lowers it, 0 keeps it.
    int32_t m_nContrast = 0;

protected:
    void FillTable(uint16_t* pTable) const override;
};
