#pragma once
// Replaces the pixels that differ from almost all of their neighbours by the
// median of their 3 x 3 window; every other pixel keeps its value. A window
// sample s differs when |s - centre| > m_nThreshold (the centre itself never
// counts); the median is taken when at least 7 of the 8 neighbours differ in
// a 16-bit image, at least 6 in an 8-bit one. Borders, images, in-place use
// and results as CAImageEffectMedian.

#include "image/effects/CAImageEffectMedian.h"

// Row kernels (see MedianRow8); params.nThreshold is the difference above
// which a neighbour counts as different.
void RemoveIsolatedRow8(const uint8_t* pAbove, const uint8_t* pRow, const uint8_t* pBelow, uint8_t* pOut,
    uint32_t nWidth, const SWindowParams& params);
void RemoveIsolatedRow16(const uint16_t* pAbove, const uint16_t* pRow, const uint16_t* pBelow, uint16_t* pOut,
    uint32_t nWidth, const SWindowParams& params);

class CAImageEffectRemoveIsolatedPixels : public CAImageEffectMedian {
public:
    int ProcessRows(EffectJob* pJob) override;

    // Difference, in sample units, above which a neighbour counts as
    // different.
    uint32_t m_nThreshold = 0;
};
