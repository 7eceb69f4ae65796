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

namespace {

// The words of one channel picked from three vectors, as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i Pick(__m128i x, __m128i y, __m128i z, __m128i mx, __m128i my, __m128i mz)
{
    return _mm256_cvtepu16_epi32(
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, mx), _mm_shuffle_epi8(y, my)), _mm_shuffle_epi8(z, mz)));
}

// B, G and R of 8 pixels (24 words, three vectors) as 32-bit lanes. Word k
// of a channel comes from one of the three input vectors; each mask picks
// that vector's words of the channel (byte index -128 gives a zero byte).
__attribute__((target("avx2"))) inline void LoadBgr8(const uint16_t* pSrc, __m256i& b, __m256i& g, __m256i& r)
{
    const auto* s = reinterpret_cast<const __m128i*>(pSrc);
    const __m128i x = _mm_loadu_si128(s), y = _mm_loadu_si128(s + 1), z = _mm_loadu_si128(s + 2);
    constexpr char o = -128;
    // B: words 0 3 6 | 9 12 15 | 18 21.
    const __m128i bx = _mm_setr_epi8(0, 1, 6, 7, 12, 13, o, o, o, o, o, o, o, o, o, o);
    const __m128i by = _mm_setr_epi8(o, o, o, o, o, o, 2, 3, 8, 9, 14, 15, o, o, o, o);
    const __m128i bz = _mm_setr_epi8(o, o, o, o, o, o, o, o, o, o, o, o, 4, 5, 10, 11);
    // G: words 1 4 7 | 10 13 | 16 19 22.
    const __m128i gx = _mm_setr_epi8(2, 3, 8, 9, 14, 15, o, o, o, o, o, o, o, o, o, o);
    const __m128i gy = _mm_setr_epi8(o, o, o, o, o, o, 4, 5, 10, 11, o, o, o, o, o, o);
    const __m128i gz = _mm_setr_epi8(o, o, o, o, o, o, o, o, o, o, 0, 1, 6, 7, 12, 13);
    // R: words 2 5 | 8 11 14 | 17 20 23.
    const __m128i rx = _mm_setr_epi8(4, 5, 10, 11, o, o, o, o, o, o, o, o, o, o, o, o);
    const __m128i ry = _mm_setr_epi8(o, o, o, o, 0, 1, 6, 7, 12, 13, o, o, o, o, o, o);
    const __m128i rz = _mm_setr_epi8(o, o, o, o, o, o, o, o, o, o, 2, 3, 8, 9, 14, 15);
    b = Pick(x, y, z, bx, by, bz);
    g = Pick(x, y, z, gx, gy, gz);
    r = Pick(x, y, z, rx, ry, rz);
}

// LumaSumY15 >> 15 (below 2^31 before the shift).
__attribute__((target("avx2"))) inline __m256i Luma8(__m256i b, __m256i g, __m256i r)
{
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(9797)),
                                             _mm256_mullo_epi32(g, _mm256_set1_epi32(19234))),
        _mm256_mullo_epi32(b, _mm256_set1_epi32(3735)));
    return _mm256_srli_epi32(sum, 15);
}

// 8 lanes of 0 .. 65535 as 8 words.
__attribute__((target("avx2"))) inline __m128i Words8(__m256i v)
{
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

} // namespace

__attribute__((target("avx2"))) void LumaFromBgr16Avx2(const uint16_t* pSrc, uint16_t* pLuma, size_t nPixels)
{
    size_t i = 0;
    for (; i + 8 <= nPixels; i += 8) {
        __m256i b, g, r;
        LoadBgr8(pSrc + 3 * i, b, g, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pLuma + i), Words8(Luma8(b, g, r)));
    }
    GetKernels(ESampleRowsPath::Portable).pfnLumaFromBgr16(pSrc + 3 * i, pLuma + i, nPixels - i);
}

__attribute__((target("avx2"))) void YuvFromBgr16Avx2(
    const uint16_t* pSrc, uint16_t* pLuma, int16_t* pChroma, size_t nPixels)
{
    size_t i = 0;
    for (; i + 8 <= nPixels; i += 8) {
        __m256i b, g, r;
        LoadBgr8(pSrc + 3 * i, b, g, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pLuma + i), Words8(Luma8(b, g, r)));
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
        const __m256i pairs = _mm256_or_si256(_mm256_and_si256(u, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(v, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pChroma + 2 * i), pairs);
    }
    GetKernels(ESampleRowsPath::Portable).pfnYuvFromBgr16(pSrc + 3 * i, pLuma + i, pChroma + 2 * i, nPixels - i);
}

} // namespace sample_rows

#endif
