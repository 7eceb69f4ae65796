/*
 * Applies the shared luma rule to each of the three 16-bit channels of every pixel. ProcessRows
 * builds the run's constants once per band and walks the band's rows up to the source height. It
 * copies each row unchanged for a 1 x 1 image, or else shades it by mirrored column pairs, then
 * reports progress and checks for a stop.
 */
#include "image/effects/CAImageEffectVignettingRGB16.h"

#include "image/core/CAImage.h"

#include <algorithm>
#include <cstring>

namespace {

// One row of 16-bit three-channel pixels; pDst may be pSrc.
void VignetteRowRGB16(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, int64_t i, const SVignetteParams& params)
{
    // Each sample is read and written at the same index, so when pDst is pSrc every value is still
    // read before it is replaced.
    auto apply = [&](uint16_t nFactor, uint32_t x) {
        const size_t n = static_cast<size_t>(x) * 3;
        for (size_t c = n; c < n + 3; ++c)
            pDst[c] = ApplyVignetteLuma(pSrc[c], nFactor, params.nAmount);
    };
    ForEachVignettePair(params, nWidth, i, [&](uint16_t nFactor, uint32_t j, uint32_t jMirror) {
        apply(nFactor, j);
        if (jMirror != j)
            apply(nFactor, jMirror);
    });
}

} // namespace

bool CAImageEffectVignettingRGB16::IsSupportedKind(uint32_t nKind) const
{
    return nKind == IMAGE_KIND_RGB16 || nKind == IMAGE_KIND_RGB16_MT;
}

int CAImageEffectVignettingRGB16::ProcessRows(EffectJob* pJob)
{
    const CAImage& src = *pJob->pImageSrc;
    const CAImage& dst = *pJob->pImageDst;
    const uint32_t w = src.m_nWidth;
    const SVignetteParams params = MakeParams(w, src.m_nHeight);
    const int32_t nStep = GetStopStep(w);
    const int32_t nEnd = static_cast<int32_t>(std::min<int64_t>(pJob->nEndRow, src.m_nHeight));
    for (int32_t y = pJob->nFirstRow; y < nEnd; ++y) {
        const auto* pSrc = reinterpret_cast<const uint16_t*>(src.GetRow(static_cast<uint32_t>(y)));
        auto* pDst = reinterpret_cast<uint16_t*>(dst.GetRow(static_cast<uint32_t>(y)));
        if (params.bUnchanged)
            std::memmove(pDst, pSrc, static_cast<size_t>(w) * 3 * sizeof(uint16_t));
        else
            VignetteRowRGB16(pSrc, pDst, w, y, params);
        pJob->SetRowProgress(y);
        if (pJob->IsStopRow(y, nStep))
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}
