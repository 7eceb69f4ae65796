/*
 * Maps each 8-bit gray sample through the table m_pLut8. Prepare checks that both images are 8-bit
 * gray, that the destination is at least as large, and that pixels and a table are present.
 * ProcessRows then maps the band's rows one by one.
 */
#include "image/CAImageEffectLUT_GrayScale8.h"

#include "image/CAImage.h"

#include <algorithm>

// Writes nWidth bytes indexed by the source byte, so the table needs 256 entries; pSrc and pDst
// may be the same row because each byte is read before its slot is written.
void ApplyLut8Row(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, const uint8_t* pLut)
{
    for (uint32_t x = 0; x < nWidth; ++x)
        pDst[x] = pLut[pSrc[x]];
}

int CAImageEffectLUT_GrayScale8::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc->m_nImageKind != IMAGE_KIND_GRAY8 || pImageDst->m_nImageKind != IMAGE_KIND_GRAY8)
        return EFFECT_BAD_IMAGES;
    if (pImageDst->m_nWidth < pImageSrc->m_nWidth || pImageDst->m_nHeight < pImageSrc->m_nHeight)
        return EFFECT_BAD_IMAGES;
    // An empty source may lack pixel data; any other source needs data in both images.
    if (!pImageSrc->IsEmpty() && (pImageSrc->m_pData == nullptr || pImageDst->m_pData == nullptr))
        return EFFECT_BAD_IMAGES;
    if (m_pLut8 == nullptr)
        return -1;
    return EFFECT_DONE;
}

int CAImageEffectLUT_GrayScale8::ProcessRows(EffectJob* pJob)
{
    const CAImage* pSrc = pJob->pImageSrc;
    const CAImage* pDst = pJob->pImageDst;
    const uint32_t nWidth = pSrc->m_nWidth;
    const int32_t nStep = GetStopStep(nWidth);
    // Rows the source holds, whichever image the bands were cut from.
    const int32_t nEndRow
        = static_cast<int32_t>(std::min<int64_t>(pJob->nEndRow, std::min(pSrc->m_nHeight, pDst->m_nHeight)));

    // The stop test comes before each row, so a stop leaves that row unwritten; progress is
    // reported only after the row is written.
    for (int32_t y = pJob->nFirstRow; y < nEndRow; ++y) {
        if (pJob->IsStopRow(y, nStep))
            return EFFECT_STOPPED;
        ApplyLut8Row(pSrc->GetRow(static_cast<uint32_t>(y)), pDst->GetRow(static_cast<uint32_t>(y)), nWidth, m_pLut8);
        pJob->SetRowProgress(y);
    }
    return EFFECT_DONE;
}

bool CAImageEffectLUT_GrayScale8::BuildLUT(uint8_t* /*pLut*/, void* /*pReserved1*/, void* /*pReserved2*/)
{
    return false;
}
