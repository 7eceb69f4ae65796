/*
 * Holds the arithmetic shared by both vignetting variants. MakeParams turns the fields into a
 * run's constants, VignetteFactor turns a pixel's distance from the centre into its factor, and
 * ApplyVignetteLuma turns a sample and that factor into the new sample through the curve.
 * ApplyVignetteChroma carries the luma change into a chroma pair. Prepare only checks the images.
 */
#include "image/effects/CAImageEffectVignetting.h"

#include "image/core/CAImage.h"
#include "image/core/SafeConvert.h"
#include "image/pixels/CAImageYUV16.h"

#include <algorithm>
#include <cmath>

namespace {

// Sharpness from which the exponent would be infinite (130) or negative.
constexpr int32_t kMaxSharpness = 129;

// g(t) of the shading curve for half factor h.
uint16_t ShadeOnce(int32_t t, int32_t h)
{
    // Below the midpoint g scales linearly, and above it g mirrors down from 65535. The two
    // branches meet near t = 32767, where g gives about h + 16383, so F = 65535 (h = 32767) lifts
    // the midpoint to about 49150.
    if (t <= 32767)
        return TruncToUint16(static_cast<float>(2 * h + 32766) * (static_cast<float>(t) / 65535.0f));
    return TruncToUint16(65535.0f - static_cast<float>(2 * (49151 - h)) * static_cast<float>(65535 - t) / 65535.0f);
}

// For kinds other than YUV16, a non-empty image only needs a data pointer. For YUV16, both planes
// must exist and match the composite's size, and they must hold data when the composite is not
// empty.
bool PlanesMatch(const CAImage& image)
{
    if (image.m_nImageKind != IMAGE_KIND_YUV16)
        return !image.IsEmpty() ? image.m_pData != nullptr : true;
    const auto& yuv = static_cast<const CAImageYUV16&>(image);
    for (const CAImage* pPlane : { yuv.m_pLuma, yuv.m_pChroma }) {
        if (pPlane == nullptr || pPlane->m_nWidth != image.m_nWidth || pPlane->m_nHeight != image.m_nHeight)
            return false;
        if (!image.IsEmpty() && pPlane->m_pData == nullptr)
            return false;
    }
    return true;
}

} // namespace

uint16_t VignetteFactor(const SVignetteParams& params, int64_t i, int64_t k)
{
    const int64_t di = params.nHalfHeight - i;
    const float d = std::sqrt(static_cast<float>(di * di + k * k));
    const float q = std::pow(d / params.fMaxDistance * (1.0f / 32768.0f), params.fExponent);
    const int64_t e = static_cast<int64_t>(TruncToInt32(32768.0f * q)) - params.nRadius;
    // e = 0 gives 32768 exactly, also when u = 32768 makes v infinite.
    if (e <= 0)
        return 32768;
    // With nRadius 15, u = 4915 and v = 32768 / 27853 ≈ 1.1765. A corner has d / dmax near 32767,
    // so q is near 1, e ≈ 27852 and F ≈ 27852 * 1.1765 + 32768 ≈ 65535; the min caps any rounding
    // past that. The centre has d = 0, so e = -u and F = 32768.
    return static_cast<uint16_t>(std::min(TruncToInt32(static_cast<float>(e) * params.fScale + 32768.0f), 65535));
}

uint16_t ApplyVignetteLuma(uint16_t nValue, uint16_t nFactor, int64_t nAmount)
{
    const int64_t x = nValue;
    const int64_t y = CAImageEffectVignetting::ApplyVignetteCurve(nValue, nFactor);
    // Example: x = 30000, y = 34000 and nAmount 50 (m = 128) give 30000 + (4000 * 128 >> 8) =
    // 32000. A negative m moves the sample away from y instead.
    return static_cast<uint16_t>(std::clamp<int64_t>(x + (((y - x) * nAmount) >> 8), 0, 65535));
}

void ApplyVignetteChroma(int16_t* pUV, uint16_t nLuma, uint16_t nNewLuma, int64_t nColorCorrection)
{
    if (nLuma == 0)
        return;
    // Example: a luma change from 20000 to 30000 gives r = 6144. With cc = 2048 (nColorCorrection
    // 50), k = 5120, so a chroma value of 1000 becomes 1250.
    const int64_t r = static_cast<int64_t>(nNewLuma) * 4096 / nLuma;
    const int64_t k = (((r - 4096) * nColorCorrection) >> 12) + 4096;
    for (int c = 0; c < 2; ++c)
        pUV[c] = static_cast<int16_t>(std::clamp<int64_t>((pUV[c] * k) >> 12, -32768, 32767));
}

uint16_t CAImageEffectVignetting::ApplyVignetteCurve(uint16_t nValue, uint16_t nFactor)
{
    const int32_t h = nFactor / 2;
    return ShadeOnce(ShadeOnce(nValue, h), h);
}

SVignetteParams CAImageEffectVignetting::MakeParams(uint32_t nWidth, uint32_t nHeight) const
{
    SVignetteParams params;
    params.nAmount = static_cast<int64_t>(nAmount) * 256 / 100;
    params.nRadius = static_cast<int64_t>(nRadius) * 32768 / 100;
    const float fSharpness = static_cast<float>(std::min(nSharpness, kMaxSharpness));
    params.fExponent = 1.0f / (1.0f - fSharpness / 130.0f);
    params.nColorCorrection = static_cast<int64_t>(std::clamp(nColorCorrection, 0, 100)) * 4096 / 100;
    params.nHalfWidth = nWidth / 2;
    params.nHalfHeight = nHeight / 2;
    const int64_t nSquare = params.nHalfHeight * params.nHalfHeight + params.nHalfWidth * params.nHalfWidth;
    params.fMaxDistance = std::sqrt(static_cast<float>(nSquare)) / 32767.0f;
    params.fScale = 32768.0f / static_cast<float>(32768 - params.nRadius);
    params.bUnchanged = nSquare == 0;
    return params;
}

int CAImageEffectVignetting::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;
    // The kind is checked before PlanesMatch, because its cast to CAImageYUV16 relies on the kind
    // field.
    if (!IsSupportedKind(pImageSrc->m_nImageKind) || pImageDst->m_nImageKind != pImageSrc->m_nImageKind)
        return EFFECT_BAD_IMAGES;
    if (pImageSrc->m_nWidth != pImageDst->m_nWidth || pImageSrc->m_nHeight != pImageDst->m_nHeight)
        return EFFECT_BAD_IMAGES;
    if (!PlanesMatch(*pImageSrc) || !PlanesMatch(*pImageDst))
        return EFFECT_BAD_IMAGES;
    return EFFECT_DONE;
}
