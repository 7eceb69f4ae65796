/*
 * Vignettes a luma/chroma image. The luma plane gets the shared luma rule, and each pixel's
 * interleaved chroma pair is scaled by a share of that luma change. ProcessRows builds the
 * constants once per band from the luma plane's size and handles the band's rows within that
 * height; for a 1 x 1 image it copies the rows unchanged.
 */
#include "image/effects/CAImageEffectVignettingYUV.h"

#include "image/pixels/CAImageYUV16.h"

#include <algorithm>
#include <cstring>

namespace {

// One row: luma and chroma of the source and the destination (which may be
// the source's).
struct SYuvRow {
    const uint16_t* pLumaSrc;
    const int16_t* pChromaSrc;
    uint16_t* pLumaDst;
    int16_t* pChromaDst;
};

void VignetteRowYUV(const SYuvRow& row, uint32_t nWidth, int64_t i, const SVignetteParams& params)
{
    auto apply = [&](uint16_t nFactor, uint32_t x) {
        const uint16_t nLuma = row.pLumaSrc[x];
        const uint16_t nNewLuma = ApplyVignetteLuma(nLuma, nFactor, params.nAmount);
        // The chroma pair is copied into a local, and the old luma is kept, before any write. An
        // in-place run, where source and destination rows are the same memory, therefore still
        // scales from the original values.
        int16_t uv[2] = { row.pChromaSrc[2 * static_cast<size_t>(x)], row.pChromaSrc[2 * static_cast<size_t>(x) + 1] };
        ApplyVignetteChroma(uv, nLuma, nNewLuma, params.nColorCorrection);
        row.pLumaDst[x] = nNewLuma;
        row.pChromaDst[2 * static_cast<size_t>(x)] = uv[0];
        row.pChromaDst[2 * static_cast<size_t>(x) + 1] = uv[1];
    };
    ForEachVignettePair(params, nWidth, i, [&](uint16_t nFactor, uint32_t j, uint32_t jMirror) {
        apply(nFactor, j);
        if (jMirror != j)
            apply(nFactor, jMirror);
    });
}

} // namespace

bool CAImageEffectVignettingYUV::IsSupportedKind(uint32_t nKind) const
{
    return nKind == IMAGE_KIND_YUV16;
}

int CAImageEffectVignettingYUV::ProcessRows(EffectJob* pJob)
{
    const auto& src = static_cast<const CAImageYUV16&>(*pJob->pImageSrc);
    const auto& dst = static_cast<const CAImageYUV16&>(*pJob->pImageDst);
    // Prepare has checked through PlanesMatch that these planes exist and have the composite's
    // size, so the luma plane's dimensions stand for all four planes.
    const CAImage& lumaSrc = *src.m_pLuma;
    const CAImage& chromaSrc = *src.m_pChroma;
    const CAImage& lumaDst = *dst.m_pLuma;
    const CAImage& chromaDst = *dst.m_pChroma;
    const uint32_t w = lumaSrc.m_nWidth;
    const SVignetteParams params = MakeParams(w, lumaSrc.m_nHeight);
    const int32_t nStep = GetStopStep(w);
    const int32_t nEnd = static_cast<int32_t>(std::min<int64_t>(pJob->nEndRow, lumaSrc.m_nHeight));
    for (int32_t y = pJob->nFirstRow; y < nEnd; ++y) {
        const uint32_t r = static_cast<uint32_t>(y);
        const SYuvRow row { reinterpret_cast<const uint16_t*>(lumaSrc.GetRow(r)),
            reinterpret_cast<const int16_t*>(chromaSrc.GetRow(r)), reinterpret_cast<uint16_t*>(lumaDst.GetRow(r)),
            reinterpret_cast<int16_t*>(chromaDst.GetRow(r)) };
        if (params.bUnchanged) {
            std::memmove(row.pLumaDst, row.pLumaSrc, static_cast<size_t>(w) * sizeof(uint16_t));
            // A chroma row holds two values per pixel, hence w * 2.
            std::memmove(row.pChromaDst, row.pChromaSrc, static_cast<size_t>(w) * 2 * sizeof(int16_t));
        } else {
            VignetteRowYUV(row, w, y, params);
        }
        pJob->SetRowProgress(y);
        if (pJob->IsStopRow(y, nStep))
            return EFFECT_STOPPED;
    }
    return EFFECT_DONE;
}
