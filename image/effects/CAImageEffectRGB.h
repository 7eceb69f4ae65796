#pragma once
// RGB curves on 16-bit RGB images (see CAImageEffectLUT.h for images and
// in-place use): a master curve followed by one curve per colour, each with
// a gamma in percent (100 = none). Curve and gamma index 0 is the master,
// 1 red, 2 green, 3 blue. Each colour's table is its own curve applied after
// the master curve: m_LutR[i] = K_R[m_LutMaster[i]].
//
// Set m_bChanged after changing a curve or gamma. Every curve needs at least
// one point: with an empty curve BuildLUT returns false and Run returns -1.

#include "image/colour/CRGBArray.h"
#include "image/effects/CAImageEffectLUT.h"

#include <array>
#include <cstdint>

class CAImageEffectRGB : public CAImageEffectLUT_RGB16 {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // Rebuilds the four own tables (pLut is not used) and clears m_bChanged;
    // false, tables and flag unchanged, when a curve is empty.
    bool BuildLUT(uint16_t* pLut, void* pReserved1, void* pReserved2) override;

    std::array<uint16_t, kLutSize> m_LutR {};
    std::array<uint16_t, kLutSize> m_LutG {};
    std::array<uint16_t, kLutSize> m_LutB {};
    std::array<uint16_t, kLutSize> m_LutMaster {};
    // Master, R, G, B.
    uint16_t m_nGamma[4] = { 100, 100, 100, 100 };
    CRGBArray m_Curves[4];
    bool m_bChanged = true;
};
