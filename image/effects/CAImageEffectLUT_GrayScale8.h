#pragma once
// A 256-entry table on 8-bit gray images: out = m_pLut8[in]. The table is the
// caller's (not owned) and is set before Run. Images: pImageSrc and pImageDst
// both 8-bit gray, the destination at least the source's size; in place or
// not. pImageSrc2 and pImageSrc3 play no part. Prepare returns
// EFFECT_BAD_IMAGES (-1) for images that do not suit and -1 without a table.

#include "image/effects/CAImageEffect.h"

#include <cstdint>

// pDst[x] = pLut[pSrc[x]] for nWidth pixels; pDst may be pSrc.
void ApplyLut8Row(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, const uint8_t* pLut);

class CAImageEffectLUT_GrayScale8 : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

    // Table building for derived effects; this class has none to build and
    // returns false. The two further arguments are not read.
    virtual bool BuildLUT(uint8_t* pLut, void* pReserved1, void* pReserved2);

    // 256 entries, indexed by the gray value.
    const uint8_t* m_pLut8 = nullptr;
};
