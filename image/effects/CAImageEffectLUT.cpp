/*
 * Holds the row kernels and the Prepare and ProcessRows shared by the 16-bit RGB table effects.
 * Prepare checks the images and that all three tables are set. ProcessRows orders the tables by
 * the source's memory layout. It then runs either the per-sample lookup or the luminance blend
 * over the job's band through ProcessLutBand. CAImageEffectOwnLUT rebuilds its own table when
 * flagged, points the three tables at it and then defers to the same checks.
 */
#include "image/effects/CAImageEffectLUT.h"

namespace {

// The luminance blend for one pixel layout: blue at word nBlue, red at
// word 2 - nBlue.
template <int nBlue> void BlendRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const uint16_t* pLut)
{
    constexpr int nRed = 2 - nBlue;
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
        const uint16_t b = pSrc[nBlue], g = pSrc[1], r = pSrc[nRed];
        const float fLuma
            = 0.587f * static_cast<float>(g) + 0.114f * static_cast<float>(b) + 0.299f * static_cast<float>(r);
        // The weights sum to 1, so y is the pixel's luminance on the 0 to 65535 scale.
        const int64_t y = TruncToUint16(fLuma);
        // 64-bit: (table - v) * y reaches about 2^32. >> 16 floors.
        auto blend = [pLut, y](uint16_t v) {
            // For example, v = 1000, LutB[v] = 3000 and y = 32768 give 1000 + (2000 * 32768 >> 16)
            // = 2000. When y = 0, v is kept.
            return static_cast<uint16_t>(v + (((static_cast<int64_t>(pLut[v]) - v) * y) >> 16));
        };
        pDst[nBlue] = blend(b);
        pDst[1] = blend(g);
        pDst[nRed] = blend(r);
    }
}

bool IsRGB16Kind(uint32_t nKind)
{
    // Accepts both memory orders. ProcessRows tells them apart by kind.
    return nKind == IMAGE_KIND_RGB16 || nKind == IMAGE_KIND_RGB16_MT;
}

} // namespace

void ApplyLutRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLutRowTables& tables)
{
    const uint16_t* pLut0 = tables.pLut0;
    const uint16_t* pLut1 = tables.pLut1;
    const uint16_t* pLut2 = tables.pLut2;
    uint32_t x = 0;
    // Eight pixels per step: independent lookups the processor can overlap.
    for (; x + 8 <= nWidth; x += 8, pSrc += 24, pDst += 24) {
        for (int k = 0; k < 24; k += 3) {
            // All three samples are read before any is written, so pDst == pSrc gives the same
            // result.
            const uint16_t v0 = pSrc[k], v1 = pSrc[k + 1], v2 = pSrc[k + 2];
            pDst[k] = pLut0[v0];
            pDst[k + 1] = pLut1[v1];
            pDst[k + 2] = pLut2[v2];
        }
    }
    // Remaining pixels when the width is not a multiple of 8. For a width of 13, eight pixels go
    // through the loop above and five through this one.
    for (; x < nWidth; ++x, pSrc += 3, pDst += 3) {
        const uint16_t v0 = pSrc[0], v1 = pSrc[1], v2 = pSrc[2];
        pDst[0] = pLut0[v0];
        pDst[1] = pLut1[v1];
        pDst[2] = pLut2[v2];
    }
}

void BlendLutByLuminanceRow(
    const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const uint16_t* pLut, bool bBlueFirst)
{
    if (bBlueFirst)
        BlendRow<0>(pSrc, pDst, nWidth, pLut);
    else
        BlendRow<2>(pSrc, pDst, nWidth, pLut);
}

int CheckLutImages(const CAImage* pImageSrc, const CAImage* pImageDst, bool (*pKindSuits)(uint32_t nKind))
{
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;
    // The destination must be the very same kind, so an RGB16 source cannot be written into an
    // RGB16_MT destination.
    if (!pKindSuits(pImageSrc->m_nImageKind) || pImageDst->m_nImageKind != pImageSrc->m_nImageKind)
        return EFFECT_BAD_IMAGES;
    // A larger destination is accepted. Only the source's width and rows are written.
    if (pImageDst->m_nWidth < pImageSrc->m_nWidth || pImageDst->m_nHeight < pImageSrc->m_nHeight)
        return EFFECT_BAD_IMAGES;
    // An empty source passes without data, and its run then has no pixels to touch.
    if (!pImageSrc->IsEmpty() && (pImageSrc->m_pData == nullptr || pImageDst->m_pData == nullptr))
        return EFFECT_BAD_IMAGES;
    return EFFECT_DONE;
}

int CAImageEffectLUT_RGB16::CheckImages(const CAImage* pImageSrc, const CAImage* pImageDst)
{
    return CheckLutImages(pImageSrc, pImageDst, IsRGB16Kind);
}

int CAImageEffectLUT_RGB16::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    const int nResult = CheckImages(pImageSrc, pImageDst);
    if (nResult != EFFECT_DONE)
        return nResult;
    // This -1 has the same value as EFFECT_BAD_IMAGES, so the caller cannot tell a missing table
    // from unsuitable images.
    if (m_pLutR == nullptr || m_pLutG == nullptr || m_pLutB == nullptr)
        return -1;
    return EFFECT_DONE;
}

int CAImageEffectLUT_RGB16::ProcessRows(EffectJob* pJob)
{
    // The memory order is fixed for the run: R first in the _MT layout.
    const bool bBlueFirst = pJob->pImageSrc->m_nImageKind != IMAGE_KIND_RGB16_MT;
    SLutRowTables tables;
    // In the B, G, R layout word 0 is blue, so pLut0 is the B table. In the _MT layout it is R.
    tables.pLut0 = bBlueFirst ? m_pLutB : m_pLutR;
    tables.pLut1 = m_pLutG;
    tables.pLut2 = bBlueFirst ? m_pLutR : m_pLutB;
    const uint16_t* pLutB = m_pLutB;
    // Only exactly 65535 uses the three tables. Any other value takes the blend, which uses the B
    // table alone and weighs by luminance rather than by the strength's value.
    if (m_nStrength == 65535)
        return ProcessLutBand<uint16_t>(pJob, [&tables](const uint16_t* pIn, uint16_t* pOut, uint32_t nWidth) {
            ApplyLutRow(pIn, pOut, nWidth, tables);
        });
    return ProcessLutBand<uint16_t>(pJob, [pLutB, bBlueFirst](const uint16_t* pIn, uint16_t* pOut, uint32_t nWidth) {
        BlendLutByLuminanceRow(pIn, pOut, nWidth, pLutB, bBlueFirst);
    });
}

bool CAImageEffectLUT_RGB16::BuildLUT(uint16_t* /*pLut*/, void* /*pReserved1*/, void* /*pReserved2*/)
{
    return false;
}

int CAImageEffectOwnLUT::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask)
{
    // When m_bChanged is clear, the table from the last rebuild is reused. A failed build stops
    // the run with -1.
    if (m_bChanged && !BuildLUT(nullptr, nullptr, nullptr))
        return -1;
    // The three tables point into this object, so they stay valid as long as it lives.
    m_pLutR = m_pLutG = m_pLutB = m_Lut.data();
    m_nStrength = 65535;
    return CAImageEffectLUT_RGB16::Prepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask);
}

bool CAImageEffectOwnLUT::BuildLUT(uint16_t* pLut, void* /*pReserved1*/, void* /*pReserved2*/)
{
    FillTable(pLut != nullptr ? pLut : m_Lut.data());
    // Only a rebuild of the own table clears the flag. Filling a caller's table leaves m_Lut and
    // the flag as they were.
    if (pLut == nullptr)
        m_bChanged = false;
    return true;
}
