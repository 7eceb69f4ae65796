/*
 * Prepare checks the images once; ProcessRows then copies each band's rows to the same row numbers
 * of the destination, in groups of GetStopStep(width) rows, with progress and a stop test after
 * each group. The plain copy uses the source's CopyRowsTo; the LUT8 variant takes the table
 * pointer from the second image slot for CopyRowsThroughLUTTo.
 */
#include "image/effects/CAImageEffectCopy.h"

#include "image/core/CAImage.h"

#include <algorithm>

int CAImageEffectCopy::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;
    // The rows are written at the source's width and rows.
    if (pImageDst->m_nWidth < pImageSrc->m_nWidth || pImageDst->m_nHeight < pImageSrc->m_nHeight)
        return EFFECT_BAD_IMAGES;
    // Luma/chroma composites have no buffer of their own: ask for emptiness.
    if (pImageSrc->m_nHeight > 0 && pImageSrc->m_nWidth > 0 && (pImageSrc->IsEmpty() || pImageDst->IsEmpty()))
        return EFFECT_BAD_IMAGES;
    // A source with zero width or height skips the emptiness test.
    return EFFECT_DONE;
}

int CAImageEffectCopy::ProcessRows(EffectJob* pJob)
{
    CAImage* pSrc = pJob->pImageSrc;
    const uint32_t nWidth = pSrc->m_nWidth;
    const int32_t nStep = GetStopStep(nWidth);
    // The last group is cut at nEndRow: rows 0..99 with a step of 32 go as 32, 32, 32 and 4.
    for (int32_t nRow = pJob->nFirstRow; nRow < pJob->nEndRow; nRow += nStep) {
        const int32_t nCount = std::min(nStep, pJob->nEndRow - nRow);
        pSrc->CopyRowsTo(pJob->pImageDst, static_cast<uint32_t>(nRow), static_cast<uint32_t>(nRow),
            static_cast<uint32_t>(nCount), nWidth);
        // Progress and the stop test come after the group is written, so a stopped band leaves
        // whole groups.
        pJob->SetRowProgress(nRow);
        if (pJob->IsStopRequested())
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}

int CAImageEffectCopyLUT8::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask)
{
    // Only the table pointer is checked here; the image checks are the copy's.
    if (pImageSrc2 == nullptr)
        return EFFECT_BAD_IMAGES;
    return CAImageEffectCopy::Prepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask);
}

int CAImageEffectCopyLUT8::ProcessRows(EffectJob* pJob)
{
    CAImage* pSrc = pJob->pImageSrc;
    // The table travels in the second image slot as raw bytes.
    const auto* pLut = reinterpret_cast<const uint8_t*>(pJob->pImageSrc2);
    const uint32_t nWidth = pSrc->m_nWidth;
    const int32_t nStep = GetStopStep(nWidth);
    for (int32_t nRow = pJob->nFirstRow; nRow < pJob->nEndRow; nRow += nStep) {
        const int32_t nCount = std::min(nStep, pJob->nEndRow - nRow);
        pSrc->CopyRowsThroughLUTTo(pJob->pImageDst, pLut, static_cast<uint32_t>(nRow), static_cast<uint32_t>(nRow),
            static_cast<uint32_t>(nCount), nWidth);
        pJob->SetRowProgress(nRow);
        if (pJob->IsStopRequested())
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}
