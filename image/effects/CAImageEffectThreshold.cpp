/*
 * Runs the 8-bit threshold. Prepare only checks that both images are 8-bit gray of one size, with
 * data unless empty, and ProcessRows passes each row of the job's band through ThresholdRow by way
 * of ForEachBandRow.
 */
#include "image/effects/CAImageEffectThreshold.h"

#include "image/core/CAImage.h"

void ThresholdRow(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, uint8_t nThreshold)
{
    // The test is strictly less-than: with nThreshold 128, a value of 127 gives 255 and a value of
    // 128 gives 0.
    for (uint32_t x = 0; x < nWidth; ++x)
        pDst[x] = pSrc[x] < nThreshold ? 255 : 0;
}

void ThresholdBandRow(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, uint8_t nLow, uint8_t nHigh)
{
    for (uint32_t x = 0; x < nWidth; ++x)
        pDst[x] = (pSrc[x] > nHigh || pSrc[x] < nLow) ? 255 : 0;
}

int CAImageEffectThreshold::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc->m_nImageKind != IMAGE_KIND_GRAY8 || pImageDst->m_nImageKind != IMAGE_KIND_GRAY8)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc->m_nWidth != pImageDst->m_nWidth || pImageSrc->m_nHeight != pImageDst->m_nHeight)
        return EFFECT_BAD_IMAGES;
    // Empty images pass even without data.
    if (!pImageSrc->IsEmpty() && (pImageSrc->m_pData == nullptr || pImageDst->m_pData == nullptr))
        return EFFECT_BAD_IMAGES;
    return EFFECT_DONE;
}

int CAImageEffectThreshold::ProcessRows(EffectJob* pJob)
{
    const uint8_t t = nThreshold;
    return ForEachBandRow(
        pJob, [t](const uint8_t* pSrc, uint8_t* pDst, uint32_t w) { ThresholdRow(pSrc, pDst, w, t); });
}
