#pragma once
// Lookup-table effects on 16-bit RGB images: every sample is mapped through
// a table of 65536 16-bit entries indexed by the sample.
//
// CAImageEffectLUT_RGB16 applies three tables that it does not own (one per
// colour) and is the base of the table builders, which fill a table from a
// few parameters in Prepare through BuildLUT. Images: pImageSrc and pImageDst
// of the same kind, 16-bit RGB in either memory order (CAImageRGB16: B, G, R;
// CAImageRGB16_MT: R, G, B; the R table always serves the red sample), the
// destination at least the source's size; in place (pImageDst ==
// pImageSrc) or not. pImageSrc2 and pImageSrc3 play no part. Prepare returns
// EFFECT_BAD_IMAGES (-1) for images that do not suit and -1 when a table is
// missing.
//
// Strength: 65535 maps each sample through its colour's table. Any other
// value blends by luminance with the B table alone: with
// y = trunc(0.587 G + 0.114 B + 0.299 R) in float, each sample v becomes
// v + floor((LutB[v] - v) * y / 65536), so dark pixels keep their value and
// bright ones take the table's.
//
// The caller sets the tables and parameters before Run and changes none of
// them during it.

#include "image/colour/LutBuilders.h"
#include "image/core/CAImage.h"
#include "image/effects/CAImageEffect.h"

#include <algorithm>
#include <array>
#include <cstdint>

// The tables of one row, by the position of the sample in the pixel.
struct SLutRowTables {
    const uint16_t* pLut0 = nullptr;
    const uint16_t* pLut1 = nullptr;
    const uint16_t* pLut2 = nullptr;
};

// pDst[3x + c] = pLut_c[pSrc[3x + c]] for nWidth pixels; pDst may be pSrc.
void ApplyLutRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLutRowTables& tables);
// The luminance blend through pLut (see above) for nWidth pixels whose blue
// sample is first (bBlueFirst) or third; pDst may be pSrc.
void BlendLutByLuminanceRow(
    const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const uint16_t* pLut, bool bBlueFirst);

// The image checks every table effect makes in Prepare: both images given,
// the source's kind suits (pKindSuits) and the destination's is the same, the
// destination at least the source's size and, unless the source is empty,
// both with data. EFFECT_BAD_IMAGES when one fails, else EFFECT_DONE.
int CheckLutImages(const CAImage* pImageSrc, const CAImage* pImageDst, bool (*pKindSuits)(uint32_t nKind));

// The band loop of the table effects: rowKernel(pIn, pOut, nWidth) on each
// row of pJob's band that both images hold (rows of TSample), a stop test
// before each row and the progress after it. EFFECT_STOPPED when stopped,
// else EFFECT_DONE.
template <typename TSample, typename TRowKernel> int ProcessLutBand(EffectJob* pJob, const TRowKernel& rowKernel)
{
    const CAImage* pSrc = pJob->pImageSrc;
    const CAImage* pDst = pJob->pImageDst;
    const uint32_t nWidth = pSrc->m_nWidth;
    const int32_t nStep = GetStopStep(nWidth);
    // Rows the source holds, whichever image the bands were cut from.
    const int32_t nEndRow
        = static_cast<int32_t>(std::min<int64_t>(pJob->nEndRow, std::min(pSrc->m_nHeight, pDst->m_nHeight)));
    for (int32_t y = pJob->nFirstRow; y < nEndRow; ++y) {
        if (pJob->IsStopRow(y, nStep))
            return EFFECT_STOPPED;
        const auto* pIn = reinterpret_cast<const TSample*>(pSrc->GetRow(static_cast<uint32_t>(y)));
        auto* pOut = reinterpret_cast<TSample*>(pDst->GetRow(static_cast<uint32_t>(y)));
        rowKernel(pIn, pOut, nWidth);
        pJob->SetRowProgress(y);
    }
    return EFFECT_DONE;
}

class CAImageEffectLUT_RGB16 : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

    // Fills a 65536-entry table from the effect's parameters: pLut, or the
    // effect's own table when pLut is null. The two further arguments are
    // not read. The base has no table to build and returns false.
    virtual bool BuildLUT(uint16_t* pLut, void* pReserved1, void* pReserved2);

    // Table of the red, green and blue samples.
    const uint16_t* m_pLutR = nullptr;
    const uint16_t* m_pLutG = nullptr;
    const uint16_t* m_pLutB = nullptr;
    // 65535: full tables; anything else: the luminance blend.
    uint16_t m_nStrength = 65535;

protected:
    // CheckLutImages for 16-bit RGB images of either memory order; the
    // tables are each class's own check.
    static int CheckImages(const CAImage* pImageSrc, const CAImage* pImageDst);
};

// Base of the builders that keep one table of their own: Prepare rebuilds it
// when m_bChanged is set, points all three tables at it and sets full
// strength. A caller that changes a parameter sets m_bChanged; BuildLUT
// clears it when it rebuilds the own table (not when it fills a table given
// to it).
class CAImageEffectOwnLUT : public CAImageEffectLUT_RGB16 {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    bool BuildLUT(uint16_t* pLut, void* pReserved1, void* pReserved2) override;

    std::array<uint16_t, kLutSize> m_Lut {};
    bool m_bChanged = true;

protected:
    // Fills the whole table from the parameters.
    virtual void FillTable(uint16_t* pTable) const = 0;
};
