#pragma once
// Radial darkening or brightening towards the corners of an image (base of
// the 16-bit RGB and the luma/chroma variants).
//
// Constants of a run, from the fields (integer divisions truncate toward
// zero): m = nAmount * 256 / 100; u = nRadius * 32768 / 100; p = 1 / (1 -
// nSharpness / 130) (float); cc = nColorCorrection * 4096 / 100; hw, hh =
// half the width and height; dmax = sqrt(hh^2 + hw^2) / 32767; v = 32768 /
// (32768 - u). The factor of a pixel at row i and column offset k from the
// centre column is F = trunc(e * v + 32768) with e = max(0, trunc(32768 *
// ((d / dmax / 32768) ^ p)) - u) and d = sqrt((hh - i)^2 + k^2): 32768 in the
// untouched centre, rising towards 65535 in the corners. Columns are taken in
// mirrored pairs (j and width - 1 - j share the factor of k = hw - j); the
// middle column of an odd width has k = 0. Each sample x becomes y =
// ApplyVignetteCurve(x, F), then out = max(0, x + (((y - x) * m) >> 8)).
//
// Outside the documented ranges the effect stays defined: nSharpness is
// taken as at most 129 (130 would give an infinite exponent, more a negative
// one), outputs are clamped to 0..65535 and factors to at most 65535, and
// nColorCorrection is taken within 0..100. Within the ranges none of these
// limits changes a value. An image of 1 x 1 pixel has no distances (dmax =
// 0) and is left unchanged (copied when the destination is another image).
//
// Run(source, none, none, destination, ...): source and destination of the
// same kind and size; the destination may be the source. No work buffer.
// Results: 1 done, 0 stopped, -1 (EFFECT_BAD_IMAGES) for images that do not
// suit.

#include "image/effects/CAImageEffect.h"

#include <cstdint>

// The constants of one run over an image of a given size.
struct SVignetteParams {
    // m: luma change applied, in 1/256.
    int64_t nAmount = 0;
    // u: radius of the untouched centre in 1/32768 of the half diagonal.
    int64_t nRadius = 0;
    // p: exponent of the falloff.
    float fExponent = 1.0f;
    // cc: share of the luma change carried into the chroma, in 1/4096.
    int64_t nColorCorrection = 0;
    int64_t nHalfWidth = 0;
    int64_t nHalfHeight = 0;
    // dmax: half diagonal / 32767.
    float fMaxDistance = 0.0f;
    // v: 32768 / (32768 - u).
    float fScale = 1.0f;
    // True when dmax is 0 (a 1 x 1 image): pixels are left unchanged.
    bool bUnchanged = false;
};

// Factor F of the pixels of row i at column offset k from the centre column.
uint16_t VignetteFactor(const SVignetteParams& params, int64_t i, int64_t k);
// The luma rule for one sample x with factor F and amount m.
uint16_t ApplyVignetteLuma(uint16_t nValue, uint16_t nFactor, int64_t nAmount);
// The chroma rule: the pair pUV scaled by the luma change from nLuma to
// nNewLuma, cc in 1/4096; a luma of 0 leaves the pair as it is.
void ApplyVignetteChroma(int16_t* pUV, uint16_t nLuma, uint16_t nNewLuma, int64_t nColorCorrection);

// Calls fnPair(F, j, jMirror) for each mirrored pair of columns of row i of
// an image nWidth wide, the factor computed once per pair (j == jMirror for
// the middle column of an odd width).
template <class Fn> void ForEachVignettePair(const SVignetteParams& params, uint32_t nWidth, int64_t i, Fn&& fnPair)
{
    const int64_t hw = params.nHalfWidth;
    for (int64_t j = 0; j < hw; ++j)
        fnPair(VignetteFactor(params, i, hw - j), static_cast<uint32_t>(j), static_cast<uint32_t>(nWidth - 1 - j));
    if (nWidth % 2 != 0)
        fnPair(VignetteFactor(params, i, 0), static_cast<uint32_t>(hw), static_cast<uint32_t>(hw));
}

class CAImageEffectVignetting : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;

    // The constants of a run over an image of nWidth x nHeight pixels.
    SVignetteParams MakeParams(uint32_t nWidth, uint32_t nHeight) const;

    // The shading curve g applied twice: with h = F / 2, g(t) =
    // trunc((2h + 32766) * (t / 65535)) for t <= 32767, else trunc(65535 -
    // 2 * (49151 - h) * (65535 - t) / 65535), in float arithmetic. Almost the
    // identity at F = 32768; larger factors lift the values.
    static uint16_t ApplyVignetteCurve(uint16_t nValue, uint16_t nFactor);

    // Strength, -100 to 100: negative darkens towards the corners, positive
    // brightens.
    int32_t nAmount = 0;
    // Size of the untouched centre, 0 to 100.
    int32_t nRadius = 15;
    // Steepness of the falloff, 0 to 100 in use; below 130.
    int32_t nSharpness = 50;
    // Share of the luma change applied to the chroma, 0 to 100 (luma/chroma
    // images only).
    int32_t nColorCorrection = 50;

protected:
    // Whether a source of this kind suits the variant.
    virtual bool IsSupportedKind(uint32_t nKind) const = 0;
};
