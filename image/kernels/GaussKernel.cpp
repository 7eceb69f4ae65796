/*
 * Builds the integer Gaussian kernel in three steps run in order. ComputeGaussTaps picks an odd
 * length and turns away sigmas whose centre weight would not fit 16 bits. BuildGaussWeights fills
 * the symmetric weights from the same centre scale m. BuildGaussSpans cuts the kernel at each end
 * of a line. CentreWeight is the shared helper that gives both m and the rounded centre, so the
 * length check and the weights agree.
 */
#include "image/kernels/GaussKernel.h"

#include <algorithm>
#include <cmath>

namespace {

// floor(e^(half^2 / (2 sigma^2)) + 0.5): the centre weight before it is
// raised to 1; may be infinite for tiny sigmas.
float CentreWeight(float fSigma, int32_t nHalf, float* pM)
{
    const float s2 = 2.0f * fSigma * fSigma;
    const float fHalf2 = static_cast<float>(static_cast<int64_t>(nHalf) * nHalf);
    *pM = std::exp(fHalf2 / s2);
    return std::floor(*pM + 0.5f);
}

} // namespace

int32_t ComputeGaussTaps(float fSigma)
{
    if (!(fSigma > 0.0f))
        return 1;
    const float t = std::floor(6.0f * fSigma + 1.5f);
    // The length is made odd by setting the lowest bit: sigma 1 gives floor(7.5) = 7 taps, and
    // sigma 1.2 gives floor(8.7) = 8, raised to 9.
    const int32_t nTaps = t < static_cast<float>(kMaxGaussTaps) ? (static_cast<int32_t>(t) | 1) : kMaxGaussTaps;
    float m = 0.0f;
    // A centre weight beyond 16 bits cannot be stored: no blur.
    if (!(CentreWeight(fSigma, nTaps >> 1, &m) <= 65535.0f))
        return 1;
    return nTaps;
}

int32_t BuildGaussWeights(float fSigma, int32_t nTaps, uint16_t* pWeights)
{
    if (nTaps <= 1) {
        pWeights[0] = 1;
        return 1;
    }
    const int32_t nHalf = nTaps >> 1;
    const float s2 = 2.0f * fSigma * fSigma;
    float m = 0.0f;
    const float fCentre = CentreWeight(fSigma, nHalf, &m);
    pWeights[nHalf] = static_cast<uint16_t>(std::max(1.0f, fCentre));
    int64_t nSum = pWeights[nHalf];
    for (int32_t i = 1; i <= nHalf; ++i) {
        const float fI2 = static_cast<float>(static_cast<int64_t>(i) * i);
        // Scaling by m puts the outermost tap (i = half) at floor(1 + 0.5) = 1.
        const float w = std::floor(std::exp(-fI2 / s2) * m + 0.5f);
        const uint16_t nW = static_cast<uint16_t>(std::clamp(w, 0.0f, 65535.0f));
        pWeights[nHalf - i] = nW;
        pWeights[nHalf + i] = nW;
        nSum += 2 * static_cast<int64_t>(nW);
    }
    return static_cast<int32_t>(nSum);
}

void BuildGaussSpans(const uint16_t* pWeights, int32_t nTaps, int32_t nLength, SBlurSpan* pSpans)
{
    const int32_t nHalf = nTaps >> 1;
    for (int32_t i = 0; i < nLength; ++i) {
        const int64_t nFirst = std::max<int64_t>(0, static_cast<int64_t>(i) - nHalf);
        const int64_t nLast = std::min<int64_t>(nLength - 1, static_cast<int64_t>(i) + nHalf);
        SBlurSpan& span = pSpans[i];
        // For 7 taps on a line of 10, position 1 uses sources 0 .. 4 and weights 2 .. 6, which is
        // 5 taps.
        span.nOffset = static_cast<int32_t>(nFirst - i + nHalf);
        span.nFirst = static_cast<int32_t>(nFirst);
        span.nCount = static_cast<int32_t>(nLast - nFirst + 1);
        int32_t nSum = 0;
        for (int32_t k = 0; k < span.nCount; ++k)
            nSum += pWeights[span.nOffset + k];
        span.nSum = nSum;
    }
}
