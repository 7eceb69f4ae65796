/*
 * High-pass filter built on the blur for 16-bit gray images only: phase two passes each of the
 * band's columns to HighPassLine. It hands over the transposed work image's column together with
 * the matching source and destination columns.
 */
#include "image/CAImageEffectHighPass.h"

#include "image/CAImage.h"

bool CAImageEffectHighPass::AcceptsKind(uint32_t nKind) const
{
    return nKind == IMAGE_KIND_GRAY16;
}

int CAImageEffectHighPass::ProcessColumns(EffectJob* pJob, const SBlurTables& tables)
{
    CAImage* pSrc = pJob->pImageSrc;
    CAImage* pDst = pJob->pImageDst;
    const uint32_t h = pSrc->m_nHeight;
    const SBlurLine line { tables.pWeights, tables.pSpansY, static_cast<int32_t>(h) };
    // Strides are in bytes, so halving them gives the uint16 step between vertically adjacent
    // samples of one column.
    const ptrdiff_t nSrcStep = static_cast<ptrdiff_t>(pSrc->m_uStride / 2);
    const ptrdiff_t nDstStep = static_cast<ptrdiff_t>(pDst->m_uStride / 2);
    const auto fn = NeedsWideSums(65535) ? HighPassLine<int64_t> : HighPassLine<int32_t>;
    const uint16_t* pWork = reinterpret_cast<const uint16_t*>(tables.pWork);
    return ForEachBandColumn(pJob, [&](uint32_t x) {
        fn(pWork + static_cast<size_t>(x) * h, reinterpret_cast<const uint16_t*>(pSrc->GetPixelPtr(0, x)), nSrcStep,
            reinterpret_cast<uint16_t*>(pDst->GetPixelPtr(0, x)), nDstStep, line);
    });
}
