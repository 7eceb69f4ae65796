#pragma once
// Integer Gaussian kernel of the blur effects and the spans that cut it at
// the image border, and the row functions of the separable passes.
//
// A kernel of sigma has taps = floor(6 sigma + 1.5) with its lowest bit set
// (1 for sigma 0), 16-bit weights floor(e^((half^2 - i^2) / (2 sigma^2)) +
// 0.5) around the centre, the centre at least 1. A span describes the taps
// that one output position uses along a line of length N: the source range
// max(0, i - half) .. min(N - 1, i + half), the first weight used, and the
// sum of exactly the weights used, so that cutting the kernel at the border
// renormalises it.

#include <cstddef>
#include <cstdint>

// Most taps of a kernel (sigma of about 700000); larger sigmas are clamped.
constexpr int32_t kMaxGaussTaps = (1 << 22) + 1;

struct SBlurSpan {
    // Index of the first weight used.
    int32_t nOffset;
    // First source position.
    int32_t nFirst;
    // Taps used.
    int32_t nCount;
    // Sum of the weights used.
    int32_t nSum;
};
static_assert(sizeof(SBlurSpan) == 16);

// Kernel length for sigma. Sigma 0, a negative or NaN sigma, and a sigma so
// small that the centre weight would not fit 16 bits (below about 0.21) give
// 1 tap: no blur.
int32_t ComputeGaussTaps(float fSigma);

// Fills nTaps weights (nTaps from ComputeGaussTaps(fSigma)) and returns their
// sum. One tap: the single weight 1.
int32_t BuildGaussWeights(float fSigma, int32_t nTaps, uint16_t* pWeights);

// Spans of the nLength positions of a line.
void BuildGaussSpans(const uint16_t* pWeights, int32_t nTaps, int32_t nLength, SBlurSpan* pSpans);

// What a line pass needs: the kernel, the spans and the number of outputs.
struct SBlurLine {
    const uint16_t* pWeights;
    const SBlurSpan* pSpans;
    int32_t nCount;
};

// Parameters of the unsharp-mask combination.
struct SSharpenParams {
    // Gain in 1/4096: trunc(amount * 4096 / 100).
    int64_t nGain;
    // Differences below this fade in linearly.
    int64_t nThreshold;
    // Largest sample value (65535 or 255).
    int32_t nMax;
};

// Weighted sum of one span over nCount taps of C interleaved channels. With
// nGroup 8 or 16, the first floor(count / nGroup) * nGroup taps use the
// sample with its lowest bit cleared (the arithmetic of 16-bit multiply-add
// groups); the rest are exact.
template <class TIn, int C, class TAcc, int nGroup>
inline void SumBlurSpan(const TIn* pIn, const uint16_t* pW, int32_t nCount, TAcc* pAcc)
{
    int32_t k = 0;
    if constexpr (nGroup > 0) {
        const int32_t nHalved = nCount / nGroup * nGroup;
        for (; k < nHalved; ++k)
            for (int c = 0; c < C; ++c)
                pAcc[c] += static_cast<TAcc>(pW[k]) * static_cast<TAcc>((pIn[k * C + c] >> 1) * 2);
    }
    for (; k < nCount; ++k)
        for (int c = 0; c < C; ++c)
            pAcc[c] += static_cast<TAcc>(pW[k]) * static_cast<TAcc>(pIn[k * C + c]);
}

// Blurs a contiguous line of C-channel samples: output i (at pOut + i *
// nOutStep) = span sum / span weight sum, per channel.
template <class TIn, class TOut, int C, class TAcc, int nGroup>
void BlurLine(const TIn* pIn, TOut* pOut, ptrdiff_t nOutStep, const SBlurLine& line)
{
    for (int32_t i = 0; i < line.nCount; ++i, pOut += nOutStep) {
        const SBlurSpan& span = line.pSpans[i];
        TAcc acc[C] = {};
        SumBlurSpan<TIn, C, TAcc, nGroup>(
            pIn + static_cast<ptrdiff_t>(span.nFirst) * C, line.pWeights + span.nOffset, span.nCount, acc);
        for (int c = 0; c < C; ++c)
            pOut[c] = static_cast<TOut>(acc[c] / span.nSum);
    }
}
