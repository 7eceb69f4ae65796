/*
 * Converts 16-bit HSV and float HSL colours to 16-bit RGB and 16-bit RGB back to HSL, and rescales
 * a float colour's luminance or chroma. HsvToRgb16 works in 16.16 fixed point. The HSL pair works
 * in turns, with HueChannel giving each channel from an offset hue. The two float operations split
 * the colour with one chroma formula, rebuild it with the IF constants and clamp the result with
 * Clamp01.
 */
#include "image/colour/ColorMath.h"

SRgb16 HsvToRgb16(uint32_t nValue, uint32_t nHue, uint32_t nSat)
{
    const uint32_t v = nValue;
    if (nSat == 0)
        return { static_cast<uint16_t>(v), static_cast<uint16_t>(v), static_cast<uint16_t>(v) };
    // The hue's sixth lies in the high 16 bits and the position inside it in the low 16. Hue 32768
    // gives f = 196608, sector 3 and fraction 0, so r = p, g = q, b = v (cyan). Sector 5 and any
    // higher sector take the default case.
    const uint32_t f = 6u * nHue;
    const uint32_t nSector = f >> 16;
    const uint32_t nFrac = f & 0xFFFFu;
    // With every input at most 65535, each product stays within 32 bits.
    const uint32_t p = ((65535u - nSat) * v) >> 16;
    const uint32_t q = ((65535u - ((nSat * nFrac) >> 16)) * v) >> 16;
    const uint32_t t = ((65535u - ((nSat * (65535u - nFrac)) >> 16)) * v) >> 16;
    uint32_t r, g, b;
    switch (nSector) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default:
        r = v, g = p, b = q;
        break;
    }
    return { static_cast<uint16_t>(r), static_cast<uint16_t>(g), static_cast<uint16_t>(b) };
}

namespace {

float HueChannel(float p, float q, float t)
{
    // A single wrap brings t into 0..1, which is enough for the one-third offsets added to a hue
    // in 0..1.
    if (t < 0.0f)
        t += 1.0f;
    else if (t > 1.0f)
        t -= 1.0f;
    if (6.0f * t < 1.0f)
        return p + (q - p) * 6.0f * t;
    if (2.0f * t < 1.0f)
        return q;
    if (3.0f * t < 2.0f)
        return p + (q - p) * (2.0f / 3 - t) * 6.0f;
    return p;
}

float Clamp01(float f)
{
    if (f < 0.0f)
        return 0.0f;
    if (f > 1.0f)
        return 1.0f;
    return f;
}

float ClampHalf(float f)
{
    if (f < -0.5f)
        return -0.5f;
    if (f > 0.5f)
        return 0.5f;
    return f;
}

} // namespace

SRgb16 HslToRgb16(float fHue, float fSat, float fLight)
{
    // q is the highest channel level and p the lowest. Lightness 0.5, saturation 1 and hue 0 give
    // q = 1 and p = 0, and so red 65535, 0, 0.
    const float q = fLight < 0.5f ? fLight * (1.0f + fSat) : fLight + fSat - fLight * fSat;
    const float p = 2.0f * fLight - q;
    const float r = HueChannel(p, q, fHue + 1.0f / 3);
    const float g = HueChannel(p, q, fHue);
    const float b = HueChannel(p, q, fHue - 1.0f / 3);
    // Inputs outside 0..1 can push a channel past the 16-bit range; the
    // conversion saturates instead of wrapping.
    return { TruncToUint16(65535.0f * r), TruncToUint16(65535.0f * g), TruncToUint16(65535.0f * b) };
}

SHsl Rgb16ToHsl(uint32_t nRed, uint32_t nGreen, uint32_t nBlue)
{
    const float r = static_cast<float>(nRed) / 65535.0f;
    const float g = static_cast<float>(nGreen) / 65535.0f;
    const float b = static_cast<float>(nBlue) / 65535.0f;
    float fMax = r, fMin = r;
    if (g > fMax)
        fMax = g;
    if (b > fMax)
        fMax = b;
    if (g < fMin)
        fMin = g;
    if (b < fMin)
        fMin = b;
    const float d = fMax - fMin;
    const float l = (fMax + fMin) / 2.0f;
    if (fMax == fMin)
        return { 0.0f, 0.0f, l };
    float h;
    // Exact float comparisons pick the dominant channel, with r winning ties before g. For 65535,
    // 0, 32768: d = 1, h = -0.5 / 6 + 1 ≈ 0.917, l = 0.5 and s = 1.
    if (fMax == r) {
        h = (g - b) / d / 6.0f;
        if (g < b)
            h += 1.0f;
    } else if (fMax == g) {
        h = (b - r) / d / 6.0f + 1.0f / 3;
    } else {
        h = (r - g) / d / 6.0f + 2.0f / 3;
    }
    float s = 0.0f;
    if (l > 0.5f)
        s = d / (2.0f - fMax - fMin);
    else if (l > 0.0f)
        s = d / (fMax + fMin);
    return { h, s, l };
}

void SetColorLuminance(const float* pSrc, float* pDst, float x)
{
    // The channels are read into locals before any write, so pDst may alias pSrc.
    const float r = pSrc[0], g = pSrc[1], b = pSrc[2];
    const float cb = (0.5f * b - (0.331264f * g + 0.168736f * r)) * x;
    const float cr = (0.5f * r - 0.418688f * g - 0.081312f * b) * x;
    pDst[0] = Clamp01(1.4075f * cr + x);
    pDst[1] = Clamp01(x - 0.3455f * cb - 0.7169f * cr);
    pDst[2] = Clamp01(1.779f * cb + x);
}

void ScaleSaturation(const float* pSrc, float* pDst, float fFactor)
{
    const float r = pSrc[0], g = pSrc[1], b = pSrc[2];
    // A factor of 0 removes all chroma, so pure red becomes 0.299 on every channel.
    const float cb = ClampHalf((0.5f * b - (0.331264f * g + 0.168736f * r)) * fFactor);
    const float cr = ClampHalf((0.5f * r - 0.418688f * g - 0.081312f * b) * fFactor);
    const float y = LumaFloat(r, g, b);
    pDst[0] = Clamp01(1.4075f * cr + y);
    pDst[1] = Clamp01(y - 0.3455f * cb - 0.7169f * cr);
    pDst[2] = Clamp01(1.779f * cb + y);
}
