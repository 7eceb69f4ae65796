#pragma once
// Colour arithmetic of the image library. Each conversion has its own fixed
// set of constants and must be reproduced bit for bit:
//  - Y15, Y12: luminance sums (callers shift by the depth they need);
//  - C15, C12: chroma sums and values (arithmetic shifts);
//  - I14, I12, IF: luma/chroma back to R, G, B (may leave 0..65535);
//  - K8: 16-bit-scale value to a clamped byte through g_Clamp8;
//  - HSV and HSL conversions and two float colour operations.
// Integer intermediates are 32-bit; ">>" of a signed sum is arithmetic.
// Float formulas are evaluated in single precision, left to right.

#include "image/colour/LookupTables.h"
#include "image/core/SafeConvert.h"

#include <cstdint>

// Shifts of Y15 by depth (source bits -> result bits).
inline constexpr uint32_t kY15Shift16To16 = 15;
inline constexpr uint32_t kY15Shift8To16 = 7;
inline constexpr uint32_t kY15Shift16To8 = 23;
inline constexpr uint32_t kY15Shift8To8 = 15;
// Shifts of Y12: same depth, and 16-bit values to an 8-bit histogram bin.
inline constexpr uint32_t kY12ShiftSame = 12;
inline constexpr uint32_t kY12Shift16To8 = 20;

// Y15 weights sum to 32766: 9797 R + 19234 G + 3735 B (fits 32 bits for
// 16-bit channels).
constexpr uint32_t LumaSumY15(uint32_t r, uint32_t g, uint32_t b)
{
    return 9797u * r + 19234u * g + 3735u * b;
}

// Y12 weights sum to 4096: 1225 R + 2405 G + 466 B.
constexpr uint32_t LumaSumY12(uint32_t r, uint32_t g, uint32_t b)
{
    return 1225u * r + 2405u * g + 466u * b;
}

// C15 sums; shift by 15 for 16-bit channels, by 7 for 8-bit channels.
constexpr int32_t ChromaSumU15(int32_t r, int32_t g, int32_t b)
{
    return 16384 * b - 5529 * r - 10854 * g;
}
constexpr int32_t ChromaSumV15(int32_t r, int32_t g, int32_t b)
{
    return 16384 * r - 13719 * g - 2664 * b;
}

// C12 of 16-bit channels.
constexpr int32_t ChromaU12(int32_t r, int32_t g, int32_t b)
{
    return (2048 * b - 1357 * g - 691 * r) >> 12;
}
constexpr int32_t ChromaV12(int32_t r, int32_t g, int32_t b)
{
    return (2048 * r - 1715 * g - 333 * b) >> 12;
}

struct SRgbInt {
    int32_t r, g, b;
};

// I14: each product shifted on its own, then added to Y.
constexpr SRgbInt YuvToRgbI14(int32_t y, int32_t u, int32_t v)
{
    return { y + ((23060 * v) >> 14), y - ((5660 * u) >> 14) - ((11745 * v) >> 14), y + ((29147 * u) >> 14) };
}

// I12: as I14 with the 4096-scale constants.
constexpr SRgbInt YuvToRgbI12(int32_t y, int32_t u, int32_t v)
{
    return { y + ((5765 * v) >> 12), y - ((2936 * v) >> 12) - ((1415 * u) >> 12), y + ((7286 * u) >> 12) };
}

// IF: single precision, truncated toward zero. With 16-bit Y and signed
// 16-bit U, V every result lies well inside the int32 range.
inline SRgbInt YuvToRgbIF(int32_t y, int32_t u, int32_t v)
{
    const float fy = static_cast<float>(y);
    const float fu = static_cast<float>(u);
    const float fv = static_cast<float>(v);
    const float r = fy + 1.4075f * fv;
    const float g = fy - 0.3455f * fu - 0.7169f * fv;
    const float b = fy + 1.779f * fu;
    return { static_cast<int32_t>(r), static_cast<int32_t>(g), static_cast<int32_t>(b) };
}

// K8: a 16-bit-scale value v in -65536..131071 to a byte: 0 below 0, 255
// from 65536 on, else v >> 8. Every I14 result of a 16-bit Y and signed 16-bit
// U, V lies in that range.
constexpr uint8_t K8(int32_t v)
{
    return g_Clamp8[static_cast<uint32_t>(256 + (v >> 8))];
}

constexpr uint16_t Clamp16(int32_t v)
{
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// A 16-bit channel from the byte scale: 0 when negative, 255 from 65536 on,
// else v >> 8 (the single-pixel form used for display reads).
constexpr uint8_t ClampHighByte(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v >= 65536 ? 255 : (v >> 8)));
}

// HSV (value, hue, saturation as 16-bit values) to 16-bit R, G, B.
struct SRgb16 {
    uint16_t r, g, b;
};
SRgb16 HsvToRgb16(uint32_t nValue, uint32_t nHue, uint32_t nSat);

// HSL (floats 0..1, hue in turns) to 16-bit R, G, B.
SRgb16 HslToRgb16(float fHue, float fSat, float fLight);

// 16-bit R, G, B to hue (turns), saturation and lightness, floats 0..1.
struct SHsl {
    float h, s, l;
};
SHsl Rgb16ToHsl(uint32_t r, uint32_t g, uint32_t b);

// Float luminance 0.299 R + 0.587 G + 0.114 B.
constexpr float LumaFloat(float r, float g, float b)
{
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

// Term of one channel of the gray classes' channel writers: trunc(v * w)
// in single precision, w = 0.299, 0.587, 0.114 for channels 0, 1, 2.
inline uint32_t GrayChannelTerm(uint32_t v, int32_t nChannel)
{
    static constexpr float kWeights[3] = { 0.299f, 0.587f, 0.114f };
    return static_cast<uint32_t>(static_cast<float>(v) * kWeights[nChannel]);
}

// Colours are three floats R, G, B in 0..1; pDst may equal pSrc.
// The source's chroma scaled by x around the luminance x, clamped to 0..1.
void SetColorLuminance(const float* pSrc, float* pDst, float x);
// The source's luminance with its chroma scaled by fFactor (each chroma
// clamped to -0.5..0.5), clamped to 0..1.
void ScaleSaturation(const float* pSrc, float* pDst, float fFactor);
