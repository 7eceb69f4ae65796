#pragma once
// Fast line passes of the Gaussian blur, with the same integer results as
// the span-by-span sums of GaussKernel.h (BlurLine), which stay the
// reference.
//
// The weights of a Gaussian kernel fall off from the centre, so the kernel is
// a sum of nested boxes: w(d) = sum over the levels l with r_l >= d of c_l,
// where c_l = w(r_l) - w(r_l + 1) for every distance r_l at which the weight
// drops. A weighted sum of a line is then sum_l c_l * (box sum of radius
// r_l), and a box sum is the difference of two prefix sums. Outside the line
// the samples count as 0, which cuts every box (hence the kernel) at the
// border exactly as the spans do; the quotient uses the span's weight sum.
// The cost per sample is the number of distinct weights (about 90 for any
// large sigma) instead of the kernel length.
//
// Prefix sums are kept modulo 2^32: a box sum is exact as long as it is below
// 2^32, which holds for boxes up to 65535 samples of 16 bits (checked when the
// levels are built). Weighted sums are 64-bit; quotients are exact (see
// GaussLines.cpp).

#include "image/kernels/GaussKernel.h"

#include <cstdint>
#include <vector>

// Which implementation the line passes use.
enum class EGaussLines : int32_t {
    // The span-by-span sums (BlurLine): the reference.
    Reference = 0,
    // Box levels in plain C++.
    Portable = 1,
    // Box levels with AVX2 (taken only when the processor has it).
    Avx2 = 2,
};

// The best implementation this processor runs.
EGaussLines BestGaussLines();

// The kernel as nested boxes.
struct SGaussLevels {
    int32_t nHalf = 0;
    // Radius r_l and weight step c_l of each level.
    std::vector<int32_t> radius;
    std::vector<uint32_t> count;
};

// Builds the levels of a kernel of nTaps weights for samples up to
// nMaxSample. False when the weights do not fall off monotonically from the
// centre or the kernel is too long for exact 32-bit box sums; the reference
// sums must be used then.
bool BuildGaussLevels(const uint16_t* pWeights, int32_t nTaps, int32_t nMaxSample, SGaussLevels& levels);

// One direction of a blur: the levels, the spans of the nCount positions
// and their weight sums as doubles, one per sample (nCount * C).
struct SGaussLevelLine {
    const SGaussLevels* pLevels;
    const SBlurSpan* pSpans;
    const double* pDivisors;
    int32_t nCount;
};

// Integers of prefix scratch a line of nCount positions of C channels needs.
size_t GaussPrefixInts(const SGaussLevels& levels, int32_t nCount, int32_t nChannels);

// Blurs a contiguous line of nCount * C samples into pOut (contiguous, the
// same layout): for each sample the span's weighted sum divided by the
// span's weight sum. pPrefix holds GaussPrefixInts integers. eLines is
// Portable or Avx2 (Avx2 falls back to Portable without the instructions).
void GaussLevelsLine16(const uint16_t* pIn, uint16_t* pOut, int32_t nChannels, const SGaussLevelLine& line,
    uint32_t* pPrefix, EGaussLines eLines);
void GaussLevelsLine8(const uint8_t* pIn, uint8_t* pOut, int32_t nChannels, const SGaussLevelLine& line,
    uint32_t* pPrefix, EGaussLines eLines);

// The AVX2 sums of GaussLevelsLine*: samples j = 0 .. nSamples - 1 of a line
// whose padded prefix sums start nHalf * C samples before pPrefix. Each
// level l adds nCount[l] * (pPrefix[j + pHi[l]] - pPrefix[j + pLo[l]]).
// Defined in GaussLinesAvx2.cpp; call only when the processor has AVX2.
void SumGaussLevelsAvx2(const uint32_t* pPrefix, int32_t nSamples, const int32_t* pLo, const int32_t* pHi,
    const uint32_t* pCount, int32_t nLevels, const double* pDivisors, uint16_t* pOut16, uint8_t* pOut8);
