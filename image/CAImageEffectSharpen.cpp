/*
 * Sharpening built on the blur: phase two hands each of the band's columns to SharpenLine. Each
 * call gets the transposed work image's column and the source and destination columns. It also
 * gets a gain scaled by 4096 from m_nAmount, m_nThreshold and the format's largest sample.
 */
#include "image/CAImageEffectSharpen.h"

#include "image/CAImage.h"

#include <cmath>

namespace {

// trunc(amount * 4096 / 100) with a single-precision division.
int64_t SharpenGain(int32_t nAmount)
{
    // Example: amount 33 gives 135168 / 100 = 1351.68, truncated to 1351; amount 100 gives exactly
    // 4096.
    const float f = static_cast<float>(static_cast<int64_t>(nAmount) * 4096) / 100.0f;
    return static_cast<int64_t>(std::trunc(f));
}

} // namespace

int CAImageEffectSharpen::ProcessOtherFormat(EffectJob* pJob)
{
    // A band of another format still arrives at the barrier that ProcessRows waits on between its
    // phases; a failed wait counts as a stop.
    if (!WaitBarrier(pJob->pBarrier))
        return EFFECT_STOPPED;
    return EFFECT_DONE;
}

int CAImageEffectSharpen::ProcessColumns(EffectJob* pJob, const SBlurTables& tables)
{
    CAImage* pSrc = pJob->pImageSrc;
    CAImage* pDst = pJob->pImageDst;
    const uint32_t nKind = pSrc->m_nImageKind;
    const uint32_t h = pSrc->m_nHeight;
    const SBlurLine line { tables.pWeights, tables.pSpansY, static_cast<int32_t>(h) };
    SSharpenParams params;
    params.nGain = SharpenGain(m_nAmount);
    params.nThreshold = m_nThreshold;
    params.nMax = nKind == IMAGE_KIND_GRAY8 ? 255 : 65535;
    const bool bWide = NeedsWideSums(params.nMax);

    // T is the sample type and C the channels per pixel; column x of the work image starts x * h *
    // C samples into it.
    auto run = [&]<class T, int C>() {
        const auto fn = bWide ? SharpenLine<T, C, int64_t> : SharpenLine<T, C, int32_t>;
        const T* pWork = reinterpret_cast<const T*>(tables.pWork);
        const ptrdiff_t nSrcStep = static_cast<ptrdiff_t>(pSrc->m_uStride / sizeof(T));
        const ptrdiff_t nDstStep = static_cast<ptrdiff_t>(pDst->m_uStride / sizeof(T));
        return ForEachBandColumn(pJob, [&](uint32_t x) {
            fn(pWork + static_cast<size_t>(x) * h * C, reinterpret_cast<const T*>(pSrc->GetPixelPtr(0, x)), nSrcStep,
                reinterpret_cast<T*>(pDst->GetPixelPtr(0, x)), nDstStep, line, params);
        });
    };
    switch (nKind) {
    case IMAGE_KIND_RGB16:
        return run.template operator()<uint16_t, 3>();
    case IMAGE_KIND_GRAY16:
        return run.template operator()<uint16_t, 1>();
    case IMAGE_KIND_GRAY8:
        return run.template operator()<uint8_t, 1>();
    default:
        return EFFECT_DONE;
    }
}
