// AVX2 sample row kernels (SampleRows.h). Compiled for AVX2 function by
// function (target attribute); called only when the processor has it.

#include "image/kernels/SampleRows.h"

#include "image/kernels/BgrLanesAvx2.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace sample_rows {

__attribute__((target("avx2"))) void Expand8To16Avx2(const uint8_t* pSrc, uint16_t* pDst, size_t nSamples)
{
    size_t i = 0;
    // Thirty-two samples per step, as two 16-byte loads, each zero-extended to 16 words and
    // shifted left by 8; the tail below 32 runs as a scalar loop with the same shift.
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
        // Shifting right by 8 leaves each word at most 255, so packus never saturates.
        const __m256i a = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSrc + i)), 8);
        const __m256i b = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSrc + i + 16)), 8);
        // The pack works per 128-bit lane: a0 b0 a1 b1, put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        // With 0xD8 the 64-bit quarters go 0, 2, 1, 3, turning a0-7 b0-7 a8-15 b8-15 into samples
        // 0 to 31 in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDst + i), packed);
    }
    for (; i < nSamples; ++i)
        pDst[i] = static_cast<uint8_t>(pSrc[i] >> 8);
}

__attribute__((target("avx2"))) void LumaFromBgr16Avx2(const uint16_t* pSrc, uint16_t* pLuma, size_t nPixels)
{
    size_t i = 0;
    // Eight pixels (24 words) per step; one 16-byte store writes their eight luma words.
    for (; i + 8 <= nPixels; i += 8) {
        __m256i b, g, r;
        bgr_lanes::LoadBgr8(pSrc + 3 * i, b, g, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pLuma + i), bgr_lanes::Words8(bgr_lanes::Luma8(b, g, r)));
    }
    // The last nPixels % 8 pixels go through the portable kernel, reached through its table.
    GetKernels(ESampleRowsPath::Portable).pfnLumaFromBgr16(pSrc + 3 * i, pLuma + i, nPixels - i);
}

__attribute__((target("avx2"))) void YuvFromBgr16Avx2(
    const uint16_t* pSrc, uint16_t* pLuma, int16_t* pChroma, size_t nPixels)
{
    size_t i = 0;
    for (; i + 8 <= nPixels; i += 8) {
        __m256i b, g, r;
        bgr_lanes::LoadBgr8(pSrc + 3 * i, b, g, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pLuma + i), bgr_lanes::Words8(bgr_lanes::Luma8(b, g, r)));
        // ChromaSumU15 and ChromaSumV15 (inside 32 bits), shifted with their
        // sign; each (U, V) pair is one 32-bit lane of the interleaved row.
        const __m256i u = _mm256_srai_epi32(
            _mm256_sub_epi32(_mm256_sub_epi32(_mm256_slli_epi32(b, 14), _mm256_mullo_epi32(r, _mm256_set1_epi32(5529))),
                _mm256_mullo_epi32(g, _mm256_set1_epi32(10854))),
            15);
        const __m256i v = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_slli_epi32(r, 14),
                                                                 _mm256_mullo_epi32(g, _mm256_set1_epi32(13719))),
                                                _mm256_mullo_epi32(b, _mm256_set1_epi32(2664))),
            15);
        // U's low 16 bits fill the low half and V the high half, so in little-endian memory each
        // lane reads pChroma[2 i] = U, pChroma[2 i + 1] = V; the mask is needed because a negative
        // U is sign-extended and would set every bit of V's half.
        const __m256i pairs = _mm256_or_si256(_mm256_and_si256(u, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(v, 16));
        // Eight pairs are 16 int16, written by one 32-byte store.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pChroma + 2 * i), pairs);
    }
    GetKernels(ESampleRowsPath::Portable).pfnYuvFromBgr16(pSrc + 3 * i, pLuma + i, pChroma + 2 * i, nPixels - i);
}

__attribute__((target("avx2"))) void Bgr16FromYuvAvx2(
    const uint16_t* pLuma, const int16_t* pChroma, uint16_t* pDst, size_t nPixels)
{
    size_t i = 0;
    // Eight pixels per step; each channel is clamped by bgr_lanes::Clamp16 and stored in B, G, R
    // order.
    for (; i + 8 <= nPixels; i += 8) {
        __m256i r, g, b;
        bgr_lanes::RgbFromYuv8(pLuma + i, pChroma + 2 * i, r, g, b);
        bgr_lanes::StoreBgr8(pDst + 3 * i, bgr_lanes::Clamp16(b), bgr_lanes::Clamp16(g), bgr_lanes::Clamp16(r));
    }
    // Pixels after the last full group of eight use the portable kernel.
    GetKernels(ESampleRowsPath::Portable).pfnBgr16FromYuv(pLuma + i, pChroma + 2 * i, pDst + 3 * i, nPixels - i);
}

} // namespace sample_rows

#endif
