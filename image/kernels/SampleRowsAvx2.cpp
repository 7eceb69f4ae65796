// AVX2 sample row kernels (SampleRows.h). Compiled for AVX2 function by
// function (target attribute); called only when the processor has it.

#include "image/kernels/SampleRows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace sample_rows {

__attribute__((target("avx2"))) void Expand8To16Avx2(const uint8_t* pSrc, uint16_t* pDst, size_t nSamples)
{
    size_t i = 0;
    for (; i + 32 <= nSamples; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDst + i), _mm256_slli_epi16(_mm256_cvtepu8_epi16(a), 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDst + i + 16), _mm256_slli_epi16(_mm256_cvtepu8_epi16(b), 8));
    }
    for (; i < nSamples; ++i)
        pDst[i] = static_cast<uint16_t>(pSrc[i] << 8);
}

__attribute__((target("avx2"))) void Narrow16To8Avx2(const uint16_t* pSrc, uint8_t* pDst, size_t nSamples)
{
    size_t i = 0;
    for (; i + 32 <= nSamples; i += 32) {
        const __m256i a = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSrc + i)), 8);
        const __m256i b = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSrc + i + 16)), 8);
        // The pack works per 128-bit lane: a0 b0 a1 b1, put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDst + i), packed);
    }
    for (; i < nSamples; ++i)
        pDst[i] = static_cast<uint8_t>(pSrc[i] >> 8);
}

} // namespace sample_rows

#endif
