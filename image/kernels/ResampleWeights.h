#pragma once
// Kernels and integer weight tables of the resampling effect.
//
// A weight table holds one entry per destination column (or row). An entry
// is a run of signed 32-bit integers: start, end, one weight per source index
// start..end, then the sum of those weights (1 when the weights sum to less
// than 1 or there are none). Entries follow each other at a fixed stride of
// ResampleEntryInts(window) integers.

#include <cstdint>

// A kernel: its value at x kernel units.
using ResampleKernel = float (*)(float x);

// Lanczos windowed sinc with 4 lobes: 0 from |x| = 4 on.
float LanczosKernel4(float x);
// Lanczos windowed sinc with 2 lobes: 0 from |x| = 2 on.
float LanczosKernel2(float x);
// Tent: 1 - |x| inside |x| <= 1, else 0.
float TriangleKernel(float x);
// Cubic convolution with a = -0.5: 0 from |x| = 2 on.
float BicubicKernel(float x);

// Integers of one table entry for a tap window of half-width nWindow.
constexpr int64_t ResampleEntryInts(uint32_t nWindow)
{
    return 2 * static_cast<int64_t>(nWindow) + 5;
}

// Builds the nEntries entries of one axis (source length nSrcLength, scale
// target / source fScale, half-width nWindow) into pTable, which holds
// nEntries * ResampleEntryInts(nWindow) integers.
// BuildWeightsDown stretches the kernel to the output spacing (weights
// trunc(255 * kernel(d * scale))): for an axis that shrinks.
// BuildWeightsUp evaluates it at source distances (weights
// trunc(256 * kernel(d))): for an axis that keeps its size or grows.
// Both return the largest sum of absolute weights of an entry, which bounds
// the accumulators of the passes.
int64_t BuildWeightsDown(
    int32_t* pTable, uint32_t nEntries, uint32_t nSrcLength, float fScale, uint32_t nWindow, ResampleKernel pfnKernel);
int64_t BuildWeightsUp(
    int32_t* pTable, uint32_t nEntries, uint32_t nSrcLength, float fScale, uint32_t nWindow, ResampleKernel pfnKernel);

// Whether the processor runs the AVX2 row pass.
bool ResampleHasAvx2();

// The horizontal pass of one row of 16-bit B, G, R pixels (nWidth pixels)
// with AVX2: for each of the nCount entries of pTable (stride nEntryInts),
// the three truncated quotients sum / (entry sum * nDivScale) into
// pQuotients[4 * i .. 4 * i + 2] (the fourth integer is scratch). Only for
// tables whose sums fit 32 bits; call only when ResampleHasAvx2().
void ResampleRowRGB16Avx2(const uint16_t* pRow, uint32_t nWidth, const int32_t* pTable, int64_t nEntryInts,
    int32_t nCount, int32_t nDivScale, int32_t* pQuotients);
