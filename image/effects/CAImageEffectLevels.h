#pragma once
// Levels on 16-bit RGB images through one table of its own (see
// CAImageEffectLUT.h for images and in-place use): m_nBlack maps to 0,
// m_nWhite to 65535, linearly between (BuildLevelsTable). Set m_bChanged
// after changing a level.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

class CAImageEffectLevels : public CAImageEffectOwnLUT {
public:
    // 16-bit levels.
    int32_t m_nBlack = 0;
    int32_t m_nWhite = 65535;

protected:
    void FillTable(uint16_t* pTable) const override;
};
