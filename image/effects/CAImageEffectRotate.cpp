#include "image/effects/CAImageEffectRotate.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Strings.h"

#include <cstring>

namespace {

template <size_t B> void CopyPixelsStridedFixed(const uint8_t* pSrc, uint8_t* pDst, ptrdiff_t nDstStep, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i, pSrc += B, pDst += nDstStep)
        std::memcpy(pDst, pSrc, B);
}

} // namespace

void CopyPixelsStrided(const uint8_t* pSrc, uint8_t* pDst, ptrdiff_t nDstStep, uint32_t n, size_t nBpp)
{
    // The common pixel sizes get a copy of fixed length; each pixel is
    // written with its own bytes only (bands may own neighbouring columns).
    switch (nBpp) {
    case 1:
        CopyPixelsStridedFixed<1>(pSrc, pDst, nDstStep, n);
        return;
    case 2:
        CopyPixelsStridedFixed<2>(pSrc, pDst, nDstStep, n);
        return;
    case 3:
        CopyPixelsStridedFixed<3>(pSrc, pDst, nDstStep, n);
        return;
    case 4:
        CopyPixelsStridedFixed<4>(pSrc, pDst, nDstStep, n);
        return;
    case 6:
        CopyPixelsStridedFixed<6>(pSrc, pDst, nDstStep, n);
        return;
    default:
        for (uint32_t i = 0; i < n; ++i, pSrc += nBpp, pDst += nDstStep)
            std::memcpy(pDst, pSrc, nBpp);
        return;
    }
}

int CAImageEffectRotate::Run(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
    CTaskProgress* pTask, bool bProgress, bool /*bRowsFromSrc*/, int nThreads)
{
    // Bands over destination rows would not match the source rows the band
    // routine turns for the quarter turns.
    return CAImageEffect::Run(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask, bProgress, true, nThreads);
}

int CAImageEffectRotate::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* pTask)
{
    m_nNewWidth = m_nNewHeight = 0;
    if (m_nAngle == 0)
        return EFFECT_DONE;
    if (pImageSrc == nullptr || pImageDst == nullptr || pImageSrc == pImageDst)
        return EFFECT_BAD_IMAGES;
    const int nBpp = pImageSrc->GetBytesPerPixel();
    if (nBpp <= 0 || pImageDst->GetBytesPerPixel() != nBpp)
        return EFFECT_BAD_IMAGES;
    const uint32_t w = pImageSrc->m_nWidth, h = pImageSrc->m_nHeight;
    if (w > 0 && h > 0 && pImageSrc->m_pData == nullptr)
        return EFFECT_BAD_IMAGES;

    uint32_t nNewWidth, nNewHeight;
    switch (m_nAngle) {
    case 90:
    case 270:
        nNewWidth = h;
        nNewHeight = w;
        break;
    case 180:
        nNewWidth = w;
        nNewHeight = h;
        break;
    default:
        return EFFECT_BAD_IMAGES;
    }

    const bool bHasPixels = pImageDst->m_pData != nullptr || nNewWidth == 0 || nNewHeight == 0;
    if (pImageDst->m_nWidth != nNewWidth || pImageDst->m_nHeight != nNewHeight || !bHasPixels) {
        // Through the task, whose allocation can free memory elsewhere first.
        bool bOk;
        if (pTask != nullptr) {
            bOk = pTask->AllocImage(pImageDst, nNewWidth, nNewHeight);
        } else {
            pImageDst->FreeData();
            bOk = pImageDst->Allocate(nNewWidth, nNewHeight);
        }
        if (!bOk)
            return EFFECT_NO_MEMORY;
    }
    m_nNewWidth = static_cast<int32_t>(nNewWidth);
    m_nNewHeight = static_cast<int32_t>(nNewHeight);
    return EFFECT_DONE;
}

int CAImageEffectRotate::ProcessRows(EffectJob* pJob)
{
    const int32_t nAngle = m_nAngle;
    if (nAngle == 0)
        return EFFECT_DONE;
    const CAImage* pSrc = pJob->pImageSrc;
    CAImage* pDst = pJob->pImageDst;
    const uint32_t w = pSrc->m_nWidth, h = pSrc->m_nHeight;
    const size_t nBpp = static_cast<size_t>(pSrc->GetBytesPerPixel());
    const ptrdiff_t nStride = static_cast<ptrdiff_t>(pDst->m_uStride);
    const int32_t nStep = GetStopStep(w);

    for (int32_t i = pJob->nFirstRow; i < pJob->nEndRow; ++i) {
        const uint32_t r = static_cast<uint32_t>(i);
        if (w > 0) {
            switch (nAngle) {
            case 90:
                // Destination (x = i, y = j) = source (x = j, y = h - 1 - i).
                CopyPixelsStrided(pSrc->GetRow(h - 1 - r), pDst->GetPixelPtr(0, r), nStride, w, nBpp);
                break;
            case 180:
                // Destination (x = w - 1 - k, y = h - 1 - i) = source (x = k, y = i).
                CopyPixelsStrided(
                    pSrc->GetRow(r), pDst->GetPixelPtr(h - 1 - r, w - 1), -static_cast<ptrdiff_t>(nBpp), w, nBpp);
                break;
            case 270:
                // Destination (x = i, y = w - 1 - j) = source (x = j, y = i).
                CopyPixelsStrided(pSrc->GetRow(r), pDst->GetPixelPtr(w - 1, r), -nStride, w, nBpp);
                break;
            default:
                return -1;
            }
        }
        pJob->SetRowProgress(i);
        if (pJob->IsStopRow(i, nStep))
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}
