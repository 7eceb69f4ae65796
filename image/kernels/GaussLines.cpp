#include "image/kernels/GaussLines.h"

#include "image/kernels/CpuFeatures.h"

#include <algorithm>

// Why the quotients of the AVX2 path are exact: a weighted sum a and a weight
// sum b are integers with a < 2^47 and 1 <= b < 2^31. With a = q b + r, 0 <=
// r < b, a / b lies at least 1 / b below q + 1, while the double nearest to
// it can be at most (q + 1) 2^-53 away; since b (q + 1) <= a + b < 2^53 that
// distance is below 1 / b, so the rounded quotient lies in [q, q + 1) and its
// truncation is q.

EGaussLines BestGaussLines()
{
    return CpuHasAvx2() ? EGaussLines::Avx2 : EGaussLines::Portable;
}

bool BuildGaussLevels(const uint16_t* pWeights, int32_t nTaps, int32_t nMaxSample, SGaussLevels& levels)
{
    levels.radius.clear();
    levels.count.clear();
    levels.nHalf = nTaps >> 1;
    if (nTaps < 1 || (nTaps & 1) == 0 || nMaxSample < 1)
        return false;
    const int32_t nHalf = levels.nHalf;
    // A box of 2 r + 1 samples must sum below 2^32.
    if ((2 * static_cast<int64_t>(nHalf) + 1) * nMaxSample > static_cast<int64_t>(UINT32_MAX))
        return false;
    // The weights must fall off from the centre on both sides alike.
    for (int32_t d = 0; d < nHalf; ++d) {
        if (pWeights[nHalf + d] < pWeights[nHalf + d + 1] || pWeights[nHalf - d - 1] != pWeights[nHalf + d + 1])
            return false;
    }
    for (int32_t r = nHalf; r >= 0; --r) {
        const uint32_t nOuter = r == nHalf ? 0u : pWeights[nHalf + r + 1];
        const uint32_t c = pWeights[nHalf + r] - nOuter;
        if (c != 0) {
            levels.radius.push_back(r);
            levels.count.push_back(c);
        }
    }
    return true;
}

size_t GaussPrefixInts(const SGaussLevels& levels, int32_t nCount, int32_t nChannels)
{
    return (static_cast<size_t>(nCount) + 2 * static_cast<size_t>(levels.nHalf) + 1) * static_cast<size_t>(nChannels);
}

namespace {

// The running sums stay in registers (one per channel): read back from the
// table, each would wait for the store just before it. (Three channels
// interleave three such chains, which hides most of that wait.)
template <class T, int kChannels> void PrefixSums(const T* pIn, size_t nCount, uint32_t* p)
{
    uint32_t sums[kChannels] = {};
    for (size_t i = 0; i < nCount; ++i, pIn += kChannels, p += kChannels)
        for (int c = 0; c < kChannels; ++c) {
            sums[c] += pIn[c];
            p[c] = sums[c];
        }
}

// Prefix sums of the zero-padded line, per channel: P[t] = P[t - C] +
// padded[t - C], P[0 .. C - 1] = 0, padded = nHalf * C zeros, the line, and
// zeros to the end.
template <class T> void BuildPrefix(const T* pIn, int32_t nCount, int32_t C, int32_t nHalf, uint32_t* pPrefix)
{
    const size_t nLead = (static_cast<size_t>(nHalf) + 1) * C;
    const size_t nLine = static_cast<size_t>(nCount) * C;
    const size_t nTotal = nLead + nLine + static_cast<size_t>(nHalf) * C;
    std::fill(pPrefix, pPrefix + nLead, 0u);
    uint32_t* p = pPrefix + nLead;
    if (C == 1) {
        PrefixSums<T, 1>(pIn, static_cast<size_t>(nCount), p);
    } else {
        for (size_t t = 0; t < nLine; ++t)
            p[t] = p[t - C] + pIn[t];
    }
    for (size_t t = nLead + nLine; t < nTotal; ++t)
        pPrefix[t] = pPrefix[t - C];
}

template <class T>
void LevelsLine(const T* pIn, T* pOut, int32_t C, const SGaussLevelLine& line, uint32_t* pPrefix, EGaussLines eLines)
{
    const SGaussLevels& levels = *line.pLevels;
    const int32_t nHalf = levels.nHalf;
    BuildPrefix(pIn, line.nCount, C, nHalf, pPrefix);
    const uint32_t* pCentre = pPrefix + static_cast<size_t>(nHalf) * C;
    const int32_t nLevels = static_cast<int32_t>(levels.radius.size());
    // Offsets of each level's box ends from the output sample.
    int32_t lo[64], hi[64];
    std::vector<int32_t> loHeap, hiHeap;
    int32_t* pLo = lo;
    int32_t* pHi = hi;
    if (nLevels > 64) {
        loHeap.resize(nLevels);
        hiHeap.resize(nLevels);
        pLo = loHeap.data();
        pHi = hiHeap.data();
    }
    for (int32_t l = 0; l < nLevels; ++l) {
        pLo[l] = -levels.radius[l] * C;
        pHi[l] = (levels.radius[l] + 1) * C;
    }
    const int32_t nSamples = line.nCount * C;
    if (eLines == EGaussLines::Avx2 && BestGaussLines() == EGaussLines::Avx2) {
        if constexpr (sizeof(T) == 2)
            SumGaussLevelsAvx2(
                pCentre, nSamples, pLo, pHi, levels.count.data(), nLevels, line.pDivisors, pOut, nullptr);
        else
            SumGaussLevelsAvx2(
                pCentre, nSamples, pLo, pHi, levels.count.data(), nLevels, line.pDivisors, nullptr, pOut);
        return;
    }
    for (int32_t i = 0; i < line.nCount; ++i) {
        const uint64_t nDiv = static_cast<uint64_t>(line.pSpans[i].nSum);
        for (int32_t c = 0; c < C; ++c) {
            const int32_t j = i * C + c;
            uint64_t acc = 0;
            for (int32_t l = 0; l < nLevels; ++l)
                acc += static_cast<uint64_t>(levels.count[l]) * (pCentre[j + pHi[l]] - pCentre[j + pLo[l]]);
            pOut[j] = static_cast<T>(acc / nDiv);
        }
    }
}

} // namespace

void GaussLevelsLine16(const uint16_t* pIn, uint16_t* pOut, int32_t nChannels, const SGaussLevelLine& line,
    uint32_t* pPrefix, EGaussLines eLines)
{
    LevelsLine(pIn, pOut, nChannels, line, pPrefix, eLines);
}

void GaussLevelsLine8(const uint8_t* pIn, uint8_t* pOut, int32_t nChannels, const SGaussLevelLine& line,
    uint32_t* pPrefix, EGaussLines eLines)
{
    LevelsLine(pIn, pOut, nChannels, line, pPrefix, eLines);
}
