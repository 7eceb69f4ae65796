// AVX2 form of the final pass of the tone mapping for microcontrast alone
// (ToneMapTables.cpp has the portable rows, which define the results).
// Compiled for AVX2 function by function (target attribute); called only
// when the processor has it, and only with a tone table whose gains are
// below 32768, so that every luma product fits 32 bits.

#include "tasks/tone/ToneMapTables.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// p clamped to [-32768 * 4096, 32768 * 4096 - 1] per 64-bit lane: clamping
// a product before the shift by 12 gives the clamp to 16 bits after it.
__attribute__((target("avx2"))) inline __m256i ClampProduct(__m256i p)
{
    const __m256i lo = _mm256_set1_epi64x(-134217728), hi = _mm256_set1_epi64x(134217727);
    p = _mm256_blendv_epi8(p, hi, _mm256_cmpgt_epi64(p, hi));
    return _mm256_blendv_epi8(p, lo, _mm256_cmpgt_epi64(lo, p));
}

// clampS16((a * g) >> 12) per lane, the product taken at 64 bits: a gain of
// the chroma table may exceed 16 bits.
__attribute__((target("avx2"))) inline __m256i ScaleChroma(__m256i a, __m256i g)
{
    const __m256i even = ClampProduct(_mm256_mul_epi32(a, g));
    const __m256i odd = ClampProduct(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(g, 32)));
    // Both now fit 32 bits: the low halves, lanes back in order.
    const __m256i joined = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    return _mm256_srai_epi32(joined, 12);
}

template <bool bDenoised>
__attribute__((target("avx2"))) void MapSpan(const uint16_t* pY, const int16_t* pUV, const uint16_t* pM,
    const uint16_t* pN, uint16_t* pOutY, int16_t* pOutUV, size_t nPixels, const uint16_t* pToneLut,
    const int32_t* pChromaLut)
{
    // Entry 2k of the tone table and the next one, read as one word: T low,
    // G high. The levels entry L[m] is the high half of the word that starts
    // one entry before it (which the curve section precedes), so no read
    // passes the table's end.
    const auto* pToneWords = reinterpret_cast<const int*>(pToneLut);
    const auto* pLevelWords = reinterpret_cast<const int*>(pToneLut + kToneLutLevels - 1);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i zero = _mm256_setzero_si256();
    for (size_t i = 0; i + 8 <= nPixels; i += 8) {
        const __m256i y = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pY + i)));
        const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pUV + 2 * i));
        const __m256i m = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pM + i)));
        const __m256i tg = _mm256_i32gather_epi32(pToneWords, y, 4);
        const __m256i t = _mm256_and_si256(tg, low16);
        const __m256i g = _mm256_srli_epi32(tg, 16);
        const __m256i lm = _mm256_srli_epi32(_mm256_i32gather_epi32(pLevelWords, m, 2), 16);
        __m256i v;
        if constexpr (bDenoised) {
            const __m256i n = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pN + i)));
            v = _mm256_sub_epi32(t, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(lm, n), g), 8));
        } else {
            v = _mm256_add_epi32(t, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(y, lm), g), 8));
        }
        const __m256i vc = _mm256_min_epi32(_mm256_max_epi32(v, zero), low16);
        const __m256i cIndex = _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(vc, 8), 8), _mm256_srli_epi32(y, 8));
        const __m256i cg = _mm256_i32gather_epi32(pChromaLut, cIndex, 4);
        const __m256i u = ScaleChroma(_mm256_srai_epi32(_mm256_slli_epi32(uv, 16), 16), cg);
        const __m256i w = ScaleChroma(_mm256_srai_epi32(uv, 16), cg);
        const __m256i outY = _mm256_permute4x64_epi64(_mm256_packus_epi32(vc, vc), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOutY + i), _mm256_castsi256_si128(outY));
        const __m256i outUV = _mm256_or_si256(_mm256_and_si256(u, low16), _mm256_slli_epi32(w, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOutUV + 2 * i), outUV);
    }
}

} // namespace

void MapMicrocontrastSpanAvx2(const uint16_t* pY, const int16_t* pUV, const uint16_t* pM, const uint16_t* pN,
    uint16_t* pOutY, int16_t* pOutUV, size_t nPixels, const uint16_t* pToneLut, const int32_t* pChromaLut)
{
    if (pN != nullptr)
        MapSpan<true>(pY, pUV, pM, pN, pOutY, pOutUV, nPixels, pToneLut, pChromaLut);
    else
        MapSpan<false>(pY, pUV, pM, pN, pOutY, pOutUV, nPixels, pToneLut, pChromaLut);
}

#endif
