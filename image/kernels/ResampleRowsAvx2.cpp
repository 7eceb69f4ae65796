// AVX2 horizontal pass of the resampling effect for rows of 16-bit B, G, R
// pixels. Compiled for AVX2 function by function (target attribute); called
// only when the processor has it. The same 32-bit integer sums as the
// scalar pass (taken only when an entry's sums cannot overflow 32 bits) and
// the same truncated quotients (exact in double precision for these
// magnitudes).

#include "image/kernels/CpuFeatures.h"
#include "image/kernels/ResampleWeights.h"

#include <immintrin.h>

bool ResampleHasAvx2()
{
    return CpuHasAvx2();
}

__attribute__((target("avx2"))) void ResampleRowRGB16Avx2(const uint16_t* pRow, uint32_t nWidth, const int32_t* pTable,
    int64_t nEntryInts, int32_t nCount, int32_t nDivScale, int32_t* pQuotients)
{
    // Two taps per step: samples 0..2 are tap k, 3..5 tap k + 1, 6..7 get
    // weight 0 (lane 2 of the loaded weight pair is zero).
    const __m256i pairIndex = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    // Lanes 3..5 onto 0..2 for the final fold.
    const __m256i foldIndex = _mm256_setr_epi32(3, 4, 5, 7, 7, 7, 7, 7);
    const int64_t nSamples = static_cast<int64_t>(nWidth) * 3;
    const int32_t* pEntry = pTable;
    for (int32_t i = 0; i < nCount; ++i, pEntry += nEntryInts, pQuotients += 4) {
        const int32_t nStart = pEntry[0];
        const int32_t nTaps = pEntry[1] >= nStart ? pEntry[1] - nStart + 1 : 0;
        const int32_t* pW = pEntry + 2;
        const uint16_t* p = pRow + static_cast<int64_t>(nStart) * 3;
        // Pairs whose 8-sample load stays inside the row.
        int32_t nPairs = nTaps / 2;
        const int64_t nRoom = (nSamples - static_cast<int64_t>(nStart) * 3 - 8) / 6 + 1;
        if (nSamples - static_cast<int64_t>(nStart) * 3 < 8)
            nPairs = 0;
        else if (nRoom < nPairs)
            nPairs = static_cast<int32_t>(nRoom);
        __m256i acc = _mm256_setzero_si256();
        int32_t k = 0;
        for (; k < 2 * nPairs; k += 2) {
            const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * 3)));
            const __m256i w = _mm256_permutevar8x32_epi32(
                _mm256_zextsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pW + k))), pairIndex);
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(v, w));
        }
        acc = _mm256_add_epi32(acc, _mm256_permutevar8x32_epi32(acc, foldIndex));
        alignas(32) int32_t sums[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums), acc);
        // Modular 32-bit sums: the same as the scalar pass's, which fit.
        uint32_t b = static_cast<uint32_t>(sums[0]), g = static_cast<uint32_t>(sums[1]),
                 r = static_cast<uint32_t>(sums[2]);
        for (; k < nTaps; ++k) {
            const uint32_t w = static_cast<uint32_t>(pW[k]);
            b += w * p[k * 3];
            g += w * p[k * 3 + 1];
            r += w * p[k * 3 + 2];
        }
        const __m256d q = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_setr_epi32(static_cast<int32_t>(b),
                                            static_cast<int32_t>(g), static_cast<int32_t>(r), 0)),
            _mm256_set1_pd(static_cast<double>(pW[nTaps]) * nDivScale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pQuotients), _mm256_cvttpd_epi32(q));
    }
}
