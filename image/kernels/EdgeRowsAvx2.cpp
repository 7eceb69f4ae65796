// AVX2 rows of the edge map (EdgeRows.h). Compiled for AVX2 function by
// function (target attribute); called only when the processor has it.

#include "image/kernels/EdgeRows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// Columns x .. x + 7 of a 16-bit row.
__attribute__((target("avx2"))) inline __m256i Load8(const uint16_t* p)
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The two signed channels of pairs x .. x + 7.
__attribute__((target("avx2"))) inline void Load8Pairs(const int16_t* p, __m256i& u, __m256i& v)
{
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    u = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
    v = _mm256_srai_epi32(pairs, 16);
}

// 2 x + y + z.
__attribute__((target("avx2"))) inline __m256i Sum3(__m256i x, __m256i y, __m256i z)
{
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(x, x), y), z);
}

// The largest of the four gradients (the effect's ChannelEdge) from the
// samples left of, at and right of 8 columns in the rows above (a), at (c)
// and below (b).
__attribute__((target("avx2"))) inline __m256i Gradients(
    __m256i a0, __m256i a1, __m256i a2, __m256i c0, __m256i c2, __m256i b0, __m256i b1, __m256i b2)
{
    const __m256i k = _mm256_abs_epi32(_mm256_sub_epi32(Sum3(c2, a2, b2), Sum3(c0, a0, b0)));
    const __m256i n = _mm256_abs_epi32(_mm256_sub_epi32(Sum3(a1, a2, a0), Sum3(b1, b2, b0)));
    const __m256i o = _mm256_abs_epi32(_mm256_sub_epi32(Sum3(b2, c2, b1), Sum3(a0, c0, a1)));
    const __m256i q = _mm256_abs_epi32(_mm256_sub_epi32(Sum3(a2, c2, a1), Sum3(b0, c0, b1)));
    return _mm256_max_epi32(_mm256_max_epi32(k, n), _mm256_max_epi32(o, q));
}

} // namespace

__attribute__((target("avx2"))) uint32_t EdgeRowAvx2(
    const SEdgeRowPlanes& planes, uint32_t nWidth, const SEdgeRowOutput& output, uint8_t* pOut8, uint16_t* pOut16)
{
    const uint16_t* const* L = planes.pLuma;
    const int16_t* const* C = planes.pChroma;
    const __m256i mul = _mm256_set1_epi32(output.nMul);
    const __m128i divShift = _mm_cvtsi32_si128(output.nDivShift);
    const __m128i outShift = _mm_cvtsi32_si128(output.nOutShift);
    const __m256i vMax = _mm256_set1_epi32(output.nMax);
    uint32_t x = 1;
    // The right neighbour of the group's last column is column x + 8.
    for (; x + 8 < nWidth; x += 8) {
        __m256i s = Gradients(Load8(L[0] + x - 1), Load8(L[0] + x), Load8(L[0] + x + 1), Load8(L[1] + x - 1),
            Load8(L[1] + x + 1), Load8(L[2] + x - 1), Load8(L[2] + x), Load8(L[2] + x + 1));
        if (C[0] != nullptr) {
            __m256i u[8], v[8];
            Load8Pairs(C[0] + 2 * size_t { x - 1 }, u[0], v[0]);
            Load8Pairs(C[0] + 2 * size_t { x }, u[1], v[1]);
            Load8Pairs(C[0] + 2 * size_t { x + 1 }, u[2], v[2]);
            Load8Pairs(C[1] + 2 * size_t { x - 1 }, u[3], v[3]);
            Load8Pairs(C[1] + 2 * size_t { x + 1 }, u[4], v[4]);
            Load8Pairs(C[2] + 2 * size_t { x - 1 }, u[5], v[5]);
            Load8Pairs(C[2] + 2 * size_t { x }, u[6], v[6]);
            Load8Pairs(C[2] + 2 * size_t { x + 1 }, u[7], v[7]);
            const __m256i gu = Gradients(u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7]);
            const __m256i gv = Gradients(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
            s = _mm256_max_epi32(s, _mm256_max_epi32(gu, gv));
        }
        const __m256i scaled = _mm256_srl_epi32(_mm256_mullo_epi32(s, mul), divShift);
        const __m256i r = _mm256_srl_epi32(_mm256_sub_epi32(vMax, _mm256_min_epi32(scaled, vMax)), outShift);
        const __m128i r16 = _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        if (pOut8 != nullptr)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pOut8 + x), _mm_packus_epi16(r16, r16));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut16 + x), r16);
    }
    return x;
}

#else

uint32_t EdgeRowAvx2(const SEdgeRowPlanes&, uint32_t, const SEdgeRowOutput&, uint8_t*, uint16_t*)
{
    return 1;
}

#endif
