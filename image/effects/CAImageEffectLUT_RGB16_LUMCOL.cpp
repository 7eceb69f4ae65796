/*
 * Remaps luminance through the red table and rescales colour around it. Each pixel is split into Y
 * and two chroma terms, and h = LutR[Y] is looked up. The chroma is scaled by a factor built from
 * m_fColorFactor and the luminance gain h / Y. R, G and B are then rebuilt from h and the scaled
 * chroma. Prepare needs only the red table. ProcessRows converts the colour factor to 1/16384
 * units once per band.
 */
#include "image/effects/CAImageEffectLUT_RGB16_LUMCOL.h"
#include "image/core/SafeConvert.h"

#include "image/colour/ColorMath.h"
#include "image/core/CAImage.h"

#include <algorithm>
#include <cmath>

namespace {

// One pixel layout: blue at word nBlue, red at word 2 - nBlue.
template <int nBlue>
void MapRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLuminanceColorRowParams& p)
{
    constexpr int nRed = 2 - nBlue;
    const int64_t k = p.nColorScale;
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
        const int32_t b = pSrc[nBlue], g = pSrc[1], r = pSrc[nRed];
        const int64_t y
            = LumaSumY15(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b)) >> 15;
        const int64_t h = p.pLut[y];
        // Luminance gain in units of 1/16384, then the colour scale k'.
        const int64_t nGain = ((h + 1024) << 14) / (y + 1024);
        // k' = k * (gain - 1) + 1, in units of 1/16384. k = 0 gives 16384, which leaves the chroma
        // unchanged. k = 16384 makes k' equal to the gain. With gain 31246, k = 8192 gives 7431 +
        // 16384 = 23815.
        const int64_t nScale = ((k * (nGain - 16384)) >> 14) + 16384;
        const int64_t cb = ChromaSumU15(r, g, b) >> 15;
        const int64_t cr = ChromaSumV15(r, g, b) >> 15;
        // The scaled chroma is held to the signed 16-bit range before the colour is rebuilt.
        const int64_t m = std::clamp<int64_t>((cb * nScale) >> 14, -32768, 32767);
        const int64_t n = std::clamp<int64_t>((cr * nScale) >> 14, -32768, 32767);
        // R takes the second chroma term, B the first and G both, each around h. Results outside
        // 0..65535 are clamped at the stores below.
        const int64_t nR = h + ((n * 46121) >> 15);
        const int64_t nG = h - ((n * 23491) >> 15) - ((m * 11321) >> 15);
        const int64_t nB = h + ((m * 58294) >> 15);
        pDst[nBlue] = static_cast<uint16_t>(std::clamp<int64_t>(nB, 0, 65535));
        pDst[1] = static_cast<uint16_t>(std::clamp<int64_t>(nG, 0, 65535));
        pDst[nRed] = static_cast<uint16_t>(std::clamp<int64_t>(nR, 0, 65535));
    }
}

} // namespace

int32_t ColorScaleOf(float fColorFactor)
{
    // In units of 1/16384: a factor of 1.0 gives 16384 and 0.5 gives 8192.
    return TruncToInt32(fColorFactor * 16384.0f);
}

void MapLuminanceWithColorRow(
    const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLuminanceColorRowParams& params)
{
    if (params.bBlueFirst)
        MapRow<0>(pSrc, pDst, nWidth, params);
    else
        MapRow<2>(pSrc, pDst, nWidth, params);
}

int CAImageEffectLUT_RGB16_LUMCOL::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    // As the base, but only the red table is needed.
    const int nResult = CheckImages(pImageSrc, pImageDst);
    if (nResult != EFFECT_DONE)
        return nResult;
    // The green and blue tables are not read by this effect, so only the red one is checked.
    if (m_pLutR == nullptr)
        return -1;
    return EFFECT_DONE;
}

int CAImageEffectLUT_RGB16_LUMCOL::ProcessRows(EffectJob* pJob)
{
    SLuminanceColorRowParams params;
    params.pLut = m_pLutR;
    params.nColorScale = ColorScaleOf(m_fColorFactor);
    // The layout is read once per job from the source. The destination is checked to be of the
    // same kind.
    params.bBlueFirst = pJob->pImageSrc->m_nImageKind != IMAGE_KIND_RGB16_MT;
    return ProcessLutBand<uint16_t>(pJob, [&params](const uint16_t* pIn, uint16_t* pOut, uint32_t nWidth) {
        MapLuminanceWithColorRow(pIn, pOut, nWidth, params);
    });
}
