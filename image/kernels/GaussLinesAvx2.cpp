// AVX2 sums of the box levels (GaussLines.h). Compiled for AVX2 function by
// function (target attribute); called only when the processor has it. Same
// integers as the portable path: 32-bit box differences (modular, exact below
// 2^32), 64-bit products and sums, and a double quotient that is exact for
// these magnitudes (GaussLines.cpp).

#include "image/kernels/GaussLines.h"

#include <immintrin.h>

namespace {

// uint64 values below 2^52 as doubles.
__attribute__((target("avx2"))) inline __m256d U52ToDouble(__m256i v)
{
    const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)), _mm256_set1_pd(4503599627370496.0));
}

// Quotients of 8 sums (even samples in the 64-bit lanes of ev, odd ones in
// od) by the 8 divisors at pDiv, as 8 int32 in sample order.
__attribute__((target("avx2"))) inline __m256i Quotients(__m256i ev, __m256i od, const double* pDiv)
{
    // ev = j, j+2 | j+4, j+6; od = j+1, j+3 | j+5, j+7.
    const __m256i a = _mm256_unpacklo_epi64(ev, od); // j, j+1 | j+4, j+5
    const __m256i b = _mm256_unpackhi_epi64(ev, od); // j+2, j+3 | j+6, j+7
    const __m256i lo = _mm256_permute2x128_si256(a, b, 0x20);
    const __m256i hi = _mm256_permute2x128_si256(a, b, 0x31);
    const __m128i qLo = _mm256_cvttpd_epi32(_mm256_div_pd(U52ToDouble(lo), _mm256_loadu_pd(pDiv)));
    const __m128i qHi = _mm256_cvttpd_epi32(_mm256_div_pd(U52ToDouble(hi), _mm256_loadu_pd(pDiv + 4)));
    return _mm256_set_m128i(qHi, qLo);
}

} // namespace

__attribute__((target("avx2"))) void SumGaussLevelsAvx2(const uint32_t* pPrefix, int32_t nSamples, const int32_t* pLo,
    const int32_t* pHi, const uint32_t* pCount, int32_t nLevels, const double* pDivisors, uint16_t* pOut16,
    uint8_t* pOut8)
{
    int32_t j = 0;
    for (; j + 16 <= nSamples; j += 16) {
        __m256i ev0 = _mm256_setzero_si256(), od0 = _mm256_setzero_si256();
        __m256i ev1 = _mm256_setzero_si256(), od1 = _mm256_setzero_si256();
        const uint32_t* p = pPrefix + j;
        for (int32_t l = 0; l < nLevels; ++l) {
            const __m256i c = _mm256_set1_epi64x(pCount[l]);
            const uint32_t* pH = p + pHi[l];
            const uint32_t* pL = p + pLo[l];
            const __m256i d0 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pH)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pL)));
            const __m256i d1 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pH + 8)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pL + 8)));
            ev0 = _mm256_add_epi64(ev0, _mm256_mul_epu32(d0, c));
            od0 = _mm256_add_epi64(od0, _mm256_mul_epu32(_mm256_srli_epi64(d0, 32), c));
            ev1 = _mm256_add_epi64(ev1, _mm256_mul_epu32(d1, c));
            od1 = _mm256_add_epi64(od1, _mm256_mul_epu32(_mm256_srli_epi64(d1, 32), c));
        }
        const __m256i q0 = Quotients(ev0, od0, pDivisors + j);
        const __m256i q1 = Quotients(ev1, od1, pDivisors + j + 8);
        // Quotients are at most the largest sample: the packs do not saturate.
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(q0, q1), 0xD8);
        if (pOut16 != nullptr) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut16 + j), w);
        } else {
            const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut8 + j), b);
        }
    }
    for (; j < nSamples; ++j) {
        uint64_t acc = 0;
        for (int32_t l = 0; l < nLevels; ++l)
            acc += static_cast<uint64_t>(pCount[l]) * (pPrefix[j + pHi[l]] - pPrefix[j + pLo[l]]);
        const uint32_t q = static_cast<uint32_t>(static_cast<double>(acc) / pDivisors[j]);
        if (pOut16 != nullptr)
            pOut16[j] = static_cast<uint16_t>(q);
        else
            pOut8[j] = static_cast<uint8_t>(q);
    }
}
