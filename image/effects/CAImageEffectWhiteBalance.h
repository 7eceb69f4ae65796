#pragma once
// White balance of 16-bit RGB images: one multiplier per colour, applied
// through three tables of the effect's own (images, in-place use and
// processing as CAImageEffectLUT_RGB16, at full strength).
//
// The multipliers come from a picked neutral colour (SetNeutralColor) or from
// a colour temperature with a green-magenta tint (SetTemperature); either
// way the reference colour becomes a grey of the same luma. Each setter
// replaces all three multipliers; the tables are rebuilt at the next Prepare
// only when a multiplier changed (bChanged). Multipliers are never negative:
// a colour the reference lacks altogether gets 0.
//
// Run results as CAImageEffectLUT_RGB16; Prepare also returns -1 while the
// multipliers are unset (-1, after construction) or negative.

#include "image/effects/CAImageEffectLUT.h"

#include <array>
#include <cstdint>

// CIE 1931 chromaticity of an illuminant of nKelvin, pulled towards magenta
// (fTint > 0) or green (fTint < 0) by |fTint| / 4 of the way. Interpolates
// linearly in a table of 2000 .. 11000 K (extended linearly below 2000 K;
// from 11000 K up the 11000 K point). Single-precision arithmetic.
void TemperatureToChromaticity(int32_t nKelvin, float fTint, float& x, float& y);

class CAImageEffectWhiteBalance : public CAImageEffectLUT_RGB16 {
public:
    CAImageEffectWhiteBalance();

    // Multipliers that turn (r, g, b) grey. Nothing changes when a component
    // is 0 or not finite.
    void SetNeutralColor(float r, float g, float b);
    // Multipliers for an illuminant of nKelvin with nTint (in thousandths;
    // +-1000 moves the chromaticity a quarter of the way to magenta or
    // green). Nothing changes when the illuminant has no defined colour (its
    // chromaticity y is 0, or no colour of it is positive).
    void SetTemperature(int32_t nKelvin, int32_t nTint);

    // Rebuilds the own tables when bChanged is set and points the base's
    // tables at them.
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // Fills the red (pLut), green (pReserved1) and blue (pReserved2) tables,
    // each a uint16_t[65536]; a null one is the effect's own. Entry i =
    // trunc(i * multiplier) in float, 65535 when that exceeds 65535 or is -1
    // or less, 0 for NaN; with all three multipliers exactly 1 the identity.
    // bChanged is cleared when all three own tables were rebuilt. True.
    bool BuildLUT(uint16_t* pLut, void* pReserved1, void* pReserved2) override;

    std::array<uint16_t, kLutSize> m_LutR {};
    std::array<uint16_t, kLutSize> m_LutG {};
    std::array<uint16_t, kLutSize> m_LutB {};
    // Multipliers; -1 = not set.
    float fMulR = -1.0f;
    float fMulG = -1.0f;
    float fMulB = -1.0f;
    // The own tables must be rebuilt.
    bool bChanged = true;

private:
    // Stores the multipliers L / r, L / g, L / b (each at least 0) and sets
    // bChanged when one differs from the stored one.
    void StoreMultipliers(float fLuma, float r, float g, float b);
};
