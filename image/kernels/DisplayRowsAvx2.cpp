// AVX2 display row kernel (SampleRows.h). Compiled for AVX2 function by
// function (target attribute); called only when the processor has it.

#include "image/kernels/SampleRows.h"

#if defined(__x86_64__) || defined(__i386__)

#include "image/kernels/BgrLanesAvx2.h"

#include <immintrin.h>

namespace sample_rows {

namespace {

// clamp(v, 0, 65535) >> 8 per lane: the byte K8 gives for every I14 result.
__attribute__((target("avx2"))) inline __m256i HighByte(__m256i v)
{
    return _mm256_srli_epi32(bgr_lanes::Clamp16(v), 8);
}

} // namespace

__attribute__((target("avx2"))) void PutYuvRowThroughLutAvx2(
    const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels)
{
    // Each lane reads its entry as a 4-byte word; the last entry's word would
    // reach one byte past the table, so that entry comes from a register.
    constexpr int32_t kLastEntry = static_cast<int32_t>(kDisplayLutEntries - 1);
    const uint8_t* pLast = pLut + static_cast<size_t>(kLastEntry) * 3;
    const __m256i lastEntry = _mm256_set1_epi32(pLast[0] | (pLast[1] << 8) | (pLast[2] << 16));
    const __m256i lastIndex = _mm256_set1_epi32(kLastEntry);
    // The three low bytes of each word, packed per 128-bit half, then the
    // halves' 12 bytes joined.
    const __m256i pack = _mm256_setr_epi8(
        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    size_t i = 0;
    for (; i + 8 <= nPixels; i += 8) {
        __m256i r, g, b;
        bgr_lanes::RgbFromYuv8(pLuma + i, pChroma + 2 * i, r, g, b);
        const __m256i index = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(HighByte(b), 16), _mm256_slli_epi32(HighByte(g), 8)), HighByte(r));
        const __m256i offset = _mm256_add_epi32(index, _mm256_slli_epi32(index, 1));
        const __m256i inside = _mm256_cmpgt_epi32(lastIndex, index);
        const __m256i entries
            = _mm256_mask_i32gather_epi32(lastEntry, reinterpret_cast<const int*>(pLut), offset, inside, 1);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(entries, pack), join);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + 3 * i), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pDst + 3 * i + 16), _mm256_extracti128_si256(packed, 1));
    }
    GetKernels(ESampleRowsPath::Portable)
        .pfnPutYuvRowThroughLut(pLuma + i, pChroma + 2 * i, pLut, pDst + 3 * i, nPixels - i);
}

} // namespace sample_rows

#endif
