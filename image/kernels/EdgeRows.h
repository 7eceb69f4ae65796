#pragma once
// AVX2 rows of the edge map (CAImageEffectEdgeDetect): the columns of one
// output row 8 at a time, the same values as the effect's scalar loop (whole
// numbers throughout). Call EdgeRowAvx2 only when CpuHasAvx2() is true.

#include "image/kernels/CpuFeatures.h"

#include <cstddef>
#include <cstdint>

// The rows above, at and below the output row: a 16-bit luma plane and, when
// given, a plane of interleaved signed chroma pairs (U, V).
struct SEdgeRowPlanes {
    const uint16_t* pLuma[3] = {};
    const int16_t* pChroma[3] = {};
};

// How a strength s becomes a sample: v = (s nMul) >> nDivShift (a division
// by a power of two), out = (nMax - min(v, nMax)) >> nOutShift. Strengths
// stay below 2^18: nMul up to kEdgeRowMaxMul keeps v inside 32 bits.
struct SEdgeRowOutput {
    int32_t nMul = 1;
    int32_t nDivShift = 0;
    int32_t nMax = 65535;
    int32_t nOutShift = 0;
};
constexpr int32_t kEdgeRowMaxMul = 8192;

// Columns 1, 2, .. of a row nWidth wide, in whole groups of 8 whose right
// neighbours all lie inside the row, into pOut8 (8-bit samples) or pOut16;
// returns the first column not done (1 when none was).
uint32_t EdgeRowAvx2(
    const SEdgeRowPlanes& planes, uint32_t nWidth, const SEdgeRowOutput& output, uint8_t* pOut8, uint16_t* pOut16);
