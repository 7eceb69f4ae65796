#pragma once
// Bit mask of an 8-bit gray image: 255 where the source value is below
// nThreshold, else 0 (nThreshold 0 gives an all-zero mask).
//
// Run(source, none, none, destination, ...): source and destination are
// CAImageGrayScale8 of the same size; the destination may be the source.
// No work buffer. Results: 1 done, 0 stopped, -1 (EFFECT_BAD_IMAGES) for
// images that do not suit.

#include "image/core/CAImage.h"
#include "image/effects/CAImageEffect.h"

#include <cstdint>

// Row kernels over nWidth samples; pDst may be pSrc.
void ThresholdRow(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, uint8_t nThreshold);
// 255 where the value lies outside nLow..nHigh, else 0.
void ThresholdBandRow(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, uint8_t nLow, uint8_t nHigh);

class CAImageEffectThreshold : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

    uint8_t nThreshold = 0;

protected:
    // The band loop: pRow(source row, destination row, width) on every row of
    // the band, with progress and the stop test after each row.
    template <class F> static int ForEachBandRow(EffectJob* pJob, F&& pRow);
};

template <class F> int CAImageEffectThreshold::ForEachBandRow(EffectJob* pJob, F&& pRow)
{
    const CAImage* pSrc = pJob->pImageSrc;
    const CAImage* pDst = pJob->pImageDst;
    const uint32_t w = pSrc->m_nWidth;
    const int32_t nStep = GetStopStep(w);
    const int64_t nEnd = pJob->nEndRow < static_cast<int64_t>(pSrc->m_nHeight) ? pJob->nEndRow : pSrc->m_nHeight;
    for (int32_t y = pJob->nFirstRow; y < nEnd; ++y) {
        pRow(pSrc->GetRow(static_cast<uint32_t>(y)), pDst->GetRow(static_cast<uint32_t>(y)), w);
        pJob->SetRowProgress(y);
        if (pJob->IsStopRow(y, nStep))
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}
