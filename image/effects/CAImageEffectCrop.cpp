/*
 * Prepare checks that the destination, placed at m_nLeft and m_nTop, lies inside the source with
 * equal bytes per pixel. ProcessRows then moves each destination row from its source row, one row
 * at a time.
 */
#include "image/effects/CAImageEffectCrop.h"

#include "image/core/CAImage.h"

#include <algorithm>
#include <cstring>

int CAImageEffectCrop::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;
    const int nBpp = pImageDst->GetBytesPerPixel();
    // Rows are copied as raw bytes, so equal pixel sizes keep offsets and row lengths aligned.
    if (nBpp <= 0 || nBpp != pImageSrc->GetBytesPerPixel())
        return EFFECT_BAD_IMAGES;
    // Summed in 64 bits so the test cannot wrap: left 10 with width 90 needs a source 100 wide.
    if (m_nLeft < 0 || m_nTop < 0
        || static_cast<int64_t>(m_nLeft) + pImageDst->m_nWidth > static_cast<int64_t>(pImageSrc->m_nWidth)
        || static_cast<int64_t>(m_nTop) + pImageDst->m_nHeight > static_cast<int64_t>(pImageSrc->m_nHeight))
        return EFFECT_BAD_IMAGES;
    // Pixels are needed only when there are rows to write.
    if (pImageDst->m_nHeight > 0 && (pImageSrc->m_pData == nullptr || pImageDst->m_pData == nullptr))
        return EFFECT_BAD_IMAGES;
    return EFFECT_DONE;
}

int CAImageEffectCrop::ProcessRows(EffectJob* pJob)
{
    const CAImage* pSrc = pJob->pImageSrc;
    const CAImage* pDst = pJob->pImageDst;
    const size_t nRowBytes = static_cast<size_t>(pDst->GetBytesPerPixel()) * pDst->m_nWidth;
    // Left 10 at 6 bytes per pixel gives 60 bytes.
    const size_t nOffset = static_cast<size_t>(m_nLeft) * static_cast<size_t>(pSrc->GetBytesPerPixel());
    // The stop test counts bytes, not pixels.
    const int32_t nStep = GetStopStep(static_cast<uint32_t>(std::min<size_t>(nRowBytes, UINT32_MAX)));
    for (int32_t y = pJob->nFirstRow; y < pJob->nEndRow; ++y) {
        // memmove: cropping an image into itself is a copy onto itself.
        std::memmove(pDst->GetRow(static_cast<uint32_t>(y)),
            pSrc->GetRow(static_cast<uint32_t>(static_cast<int64_t>(y) + m_nTop)) + nOffset, nRowBytes);
        pJob->SetRowProgress(y);
        if (pJob->IsStopRow(y, nStep))
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}
