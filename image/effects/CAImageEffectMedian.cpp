/*
 * Runs the 3 x 3 median over a band of rows. ProcessWindowRows picks the 8-bit or 16-bit kernel by
 * the source's kind and hands it the source rows above, at and below each row, writing the
 * destination row. The kernels copy the edge columns and take MedianOf9 of each inner window.
 * Prepare only checks the images.
 */
#include "image/effects/CAImageEffectMedian.h"

#include "image/core/CAImage.h"

#include <algorithm>
#include <cstring>

namespace {

template <class T> void MedianRow(const T* pAbove, const T* pRow, const T* pBelow, T* pOut, uint32_t nWidth)
{
    // With fewer than three columns there is no inner column, so the row is copied as it is; a
    // width of 0 copies nothing.
    if (nWidth < 3) {
        std::memcpy(pOut, pRow, static_cast<size_t>(nWidth) * sizeof(T));
        return;
    }
    pOut[0] = pRow[0];
    for (uint32_t x = 1; x + 1 < nWidth; ++x) {
        // The window goes into a local array because MedianOf9 reorders its argument; the source
        // rows stay untouched.
        T p[9] = { pAbove[x - 1], pAbove[x], pAbove[x + 1], pRow[x - 1], pRow[x], pRow[x + 1], pBelow[x - 1], pBelow[x],
            pBelow[x + 1] };
        pOut[x] = MedianOf9(p);
    }
    pOut[nWidth - 1] = pRow[nWidth - 1];
}

} // namespace

void MedianRow8(const uint8_t* pAbove, const uint8_t* pRow, const uint8_t* pBelow, uint8_t* pOut, uint32_t nWidth,
    const SWindowParams& /*params*/)
{
    MedianRow(pAbove, pRow, pBelow, pOut, nWidth);
}

void MedianRow16(const uint16_t* pAbove, const uint16_t* pRow, const uint16_t* pBelow, uint16_t* pOut, uint32_t nWidth,
    const SWindowParams& /*params*/)
{
    MedianRow(pAbove, pRow, pBelow, pOut, nWidth);
}

int CAImageEffectMedian::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    // The images must differ because a band reads rows outside its own range, which another band
    // writing in place could already have changed.
    if (pImageSrc == nullptr || pImageDst == nullptr || pImageSrc == pImageDst)
        return EFFECT_BAD_IMAGES;
    const uint32_t nKind = pImageSrc->m_nImageKind;
    if ((nKind != IMAGE_KIND_GRAY8 && nKind != IMAGE_KIND_GRAY16) || pImageDst->m_nImageKind != nKind)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc->m_nWidth != pImageDst->m_nWidth || pImageSrc->m_nHeight != pImageDst->m_nHeight)
        return EFFECT_BAD_IMAGES;
    if (!pImageSrc->IsEmpty() && (pImageSrc->m_pData == nullptr || pImageDst->m_pData == nullptr))
        return EFFECT_BAD_IMAGES;
    return EFFECT_DONE;
}

int CAImageEffectMedian::ProcessRows(EffectJob* pJob)
{
    return ProcessWindowRows(pJob, MedianRow8, MedianRow16, SWindowParams {});
}

int CAImageEffectMedian::ProcessWindowRows(
    EffectJob* pJob, WindowRow8 pRow8, WindowRow16 pRow16, const SWindowParams& params)
{
    const CAImage* pSrc = pJob->pImageSrc;
    const CAImage* pDst = pJob->pImageDst;
    const uint32_t w = pSrc->m_nWidth;
    const uint32_t h = pSrc->m_nHeight;
    const int32_t nStep = GetStopStep(w);
    // An nEndRow past the image height is cut to the height.
    const int32_t nEnd = static_cast<int32_t>(std::min<int64_t>(pJob->nEndRow, h));

    auto run = [&]<class T>(void (*pRow)(const T*, const T*, const T*, T*, uint32_t, const SWindowParams&)) {
        for (int32_t y = pJob->nFirstRow; y < nEnd; ++y) {
            const uint32_t r = static_cast<uint32_t>(y);
            // Row 0 serves as its own row above and the last row as its own row below, so a
            // one-row image sees the same row three times.
            const T* pAbove = reinterpret_cast<const T*>(pSrc->GetRow(r == 0 ? 0 : r - 1));
            const T* pCentre = reinterpret_cast<const T*>(pSrc->GetRow(r));
            const T* pBelow = reinterpret_cast<const T*>(pSrc->GetRow(r + 1 < h ? r + 1 : r));
            pRow(pAbove, pCentre, pBelow, reinterpret_cast<T*>(pDst->GetRow(r)), w, params);
            pJob->SetRowProgress(y);
            // Returning from the lambda ends the whole band with EFFECT_STOPPED; rows already
            // written stay written.
            if (pJob->IsStopRow(y, nStep))
                return EFFECT_STOPPED;
        }
        return EFFECT_DONE;
    };
    if (pSrc->m_nImageKind == IMAGE_KIND_GRAY8)
        return run(pRow8);
    return run(pRow16);
}
