/*
 * Changes the saturation of 16-bit RGB rows around each pixel's luminance. SaturateRow turns the
 * percentage into a gain h in 1/256 units and sends the row to one of two loops: the desaturating
 * loop below 100, the boosting loop otherwise. Each loop is instantiated for blue as the first or
 * the third sample. The effect's Prepare only checks the image pair, and ProcessRows runs the row
 * kernel over each band through the shared LUT band loop, taking the channel order from the
 * source's kind.
 */
#include "image/effects/CAImageEffectSaturation.h"

#include "image/core/CAImage.h"
#include "image/effects/CAImageEffectLUT.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Boosted differences can leave the 16-bit range, so every result is pinned to 0..65535 before it
// is stored.
uint16_t ClampSample(int64_t v)
{
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
}

// Below 100 percent: the same gain h / 256 for every pixel.
template <int nBlue> void DesaturateRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, int64_t h)
{
    constexpr int nRed = 2 - nBlue;
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
        const int64_t b = pSrc[nBlue], g = pSrc[1], r = pSrc[nRed];
        // Example at 50 percent (h = 128) with B, G, R = 1000, 2000, 3000: y = 8951000 >> 12 =
        // 2185, and blue becomes 2185 + (-151680 >> 8) = 2185 - 593 = 1592.
        const int64_t y = (2405 * g + 1225 * r + 466 * b) >> 12;
        pDst[nBlue] = ClampSample(y + ((h * (b - y)) >> 8));
        pDst[1] = ClampSample(y + ((h * (g - y)) >> 8));
        pDst[nRed] = ClampSample(y + ((h * (r - y)) >> 8));
    }
}

// Above 100 percent: the gain falls from h / 256 for grey to 1 for a pixel
// whose largest colour difference reaches 32768.
template <int nBlue> void BoostRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, int64_t h)
{
    constexpr int nRed = 2 - nBlue;
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
        const int64_t b = pSrc[nBlue], g = pSrc[1], r = pSrc[nRed];
        const int64_t y = (9617 * g + 4898 * r + 1867 * b) >> 14;
        const int64_t db = b - y, dg = g - y, dr = r - y;
        const int64_t m = std::min<int64_t>(std::max({ std::abs(db), std::abs(dg), std::abs(dr) }), 32768);
        // For grey, m = 0 gives f = h; for m = 32768, m >> 7 = 256 and f = 256. Example at 200
        // percent (h = 512) with m = 16384: ((128 * 256) >> 8) + 256 = 384, so the differences
        // grow by a factor of 1.5.
        const int64_t f = (((256 - (m >> 7)) * (h - 256)) >> 8) + 256;
        pDst[nBlue] = ClampSample(y + ((db * f) >> 8));
        pDst[1] = ClampSample(y + ((dg * f) >> 8));
        pDst[nRed] = ClampSample(y + ((dr * f) >> 8));
    }
}

bool IsRGB16Kind(uint32_t nKind)
{
    return nKind == IMAGE_KIND_RGB16 || nKind == IMAGE_KIND_RGB16_MT;
}

} // namespace

void SaturateRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SSaturationRow& params)
{
    // Integer division: 150 percent gives h = 384. 100 percent gives 256, which the boost loop
    // turns into f = 256 for every pixel.
    const int64_t h = static_cast<int64_t>(params.nSaturation) * 256 / 100;
    if (params.nSaturation < 100) {
        if (params.bBlueFirst)
            DesaturateRow<0>(pSrc, pDst, nWidth, h);
        else
            DesaturateRow<2>(pSrc, pDst, nWidth, h);
    } else {
        if (params.bBlueFirst)
            BoostRow<0>(pSrc, pDst, nWidth, h);
        else
            BoostRow<2>(pSrc, pDst, nWidth, h);
    }
}

int CAImageEffectSaturation::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    // The checks are shared with the LUT effects; IsRGB16Kind is the kind test they apply, so only
    // the two 16-bit RGB kinds pass.
    return CheckLutImages(pImageSrc, pImageDst, IsRGB16Kind);
}

int CAImageEffectSaturation::ProcessRows(EffectJob* pJob)
{
    // 100 percent changes nothing: the destination is left as it was.
    if (m_nSaturation == 100)
        return EFFECT_DONE;
    SSaturationRow params;
    params.nSaturation = m_nSaturation;
    // The MT kind stores R, G, B; every other accepted kind stores B, G, R.
    params.bBlueFirst = pJob->pImageSrc->m_nImageKind != IMAGE_KIND_RGB16_MT;
    // params is captured by reference and lives until the band loop returns.
    return ProcessLutBand<uint16_t>(pJob,
        [&params](const uint16_t* pIn, uint16_t* pOut, uint32_t nWidth) { SaturateRow(pIn, pOut, nWidth, params); });
}
