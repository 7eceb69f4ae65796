#pragma once
// B, G and R of 8 pixels of three 16-bit samples as 32-bit lanes and back,
// and the I14 conversion of luma and chroma to them, for the AVX2 row
// kernels (functions compiled for AVX2 only; call them only from such
// functions).

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

namespace bgr_lanes {

// 8 lanes of 0 .. 65535 as 8 words.
__attribute__((target("avx2"))) inline __m128i Words8(__m256i v)
{
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The words of three vectors each mask picks, joined (byte index -128 gives
// a zero byte).
__attribute__((target("avx2"))) inline __m128i Merge(
    __m128i x, __m128i y, __m128i z, __m128i mx, __m128i my, __m128i mz)
{
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, mx), _mm_shuffle_epi8(y, my)), _mm_shuffle_epi8(z, mz));
}

// The words of one channel picked from three vectors, as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i Pick(__m128i x, __m128i y, __m128i z, __m128i mx, __m128i my, __m128i mz)
{
    return _mm256_cvtepu16_epi32(Merge(x, y, z, mx, my, mz));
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

// Words 0 .. 7 of x, y and z (each 0 .. 65535 in a 32-bit lane) as 8 pixels
// of three 16-bit samples x, y, z at pDst (24 words). The inverse of
// LoadBgr8.
__attribute__((target("avx2"))) inline void StoreBgr8(uint16_t* pDst, __m256i x, __m256i y, __m256i z)
{
    const __m128i a = Words8(x), b = Words8(y), c = Words8(z);
    constexpr char o = -128;
    // Output vector 0: x0 y0 z0 x1 y1 z1 x2 y2.
    const __m128i a0 = _mm_setr_epi8(0, 1, o, o, o, o, 2, 3, o, o, o, o, 4, 5, o, o);
    const __m128i b0 = _mm_setr_epi8(o, o, 0, 1, o, o, o, o, 2, 3, o, o, o, o, 4, 5);
    const __m128i c0 = _mm_setr_epi8(o, o, o, o, 0, 1, o, o, o, o, 2, 3, o, o, o, o);
    // Output vector 1: z2 x3 y3 z3 x4 y4 z4 x5.
    const __m128i a1 = _mm_setr_epi8(o, o, 6, 7, o, o, o, o, 8, 9, o, o, o, o, 10, 11);
    const __m128i b1 = _mm_setr_epi8(o, o, o, o, 6, 7, o, o, o, o, 8, 9, o, o, o, o);
    const __m128i c1 = _mm_setr_epi8(4, 5, o, o, o, o, 6, 7, o, o, o, o, 8, 9, o, o);
    // Output vector 2: y5 z5 x6 y6 z6 x7 y7 z7.
    const __m128i a2 = _mm_setr_epi8(o, o, o, o, 12, 13, o, o, o, o, 14, 15, o, o, o, o);
    const __m128i b2 = _mm_setr_epi8(10, 11, o, o, o, o, 12, 13, o, o, o, o, 14, 15, o, o);
    const __m128i c2 = _mm_setr_epi8(o, o, 10, 11, o, o, o, o, 12, 13, o, o, o, o, 14, 15);
    auto* d = reinterpret_cast<__m128i*>(pDst);
    _mm_storeu_si128(d, Merge(a, b, c, a0, b0, c0));
    _mm_storeu_si128(d + 1, Merge(a, b, c, a1, b1, c1));
    _mm_storeu_si128(d + 2, Merge(a, b, c, a2, b2, c2));
}

// LumaSumY15 (ColorMath.h) >> 15 of 8 pixels' B, G and R lanes (below
// 2^31 before the shift, so 32-bit products suffice).
__attribute__((target("avx2"))) inline __m256i Luma8(__m256i b, __m256i g, __m256i r)
{
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(9797)),
                                             _mm256_mullo_epi32(g, _mm256_set1_epi32(19234))),
        _mm256_mullo_epi32(b, _mm256_set1_epi32(3735)));
    return _mm256_srli_epi32(sum, 15);
}

// (k * v) >> 14 per lane, arithmetic: the products of signed 16-bit values
// with the I14 constants fit 32 bits.
__attribute__((target("avx2"))) inline __m256i MulShift14(__m256i v, int32_t k)
{
    return _mm256_srai_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(k)), 14);
}

// YuvToRgbI14 (ColorMath.h) of 8 pixels of 16-bit luma and signed 16-bit
// chroma pairs U, V, unclamped, as 32-bit lanes.
__attribute__((target("avx2"))) inline void RgbFromYuv8(
    const uint16_t* pLuma, const int16_t* pChroma, __m256i& r, __m256i& g, __m256i& b)
{
    const __m256i y = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pLuma)));
    const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pChroma));
    const __m256i u = _mm256_srai_epi32(_mm256_slli_epi32(uv, 16), 16);
    const __m256i v = _mm256_srai_epi32(uv, 16);
    r = _mm256_add_epi32(y, MulShift14(v, 23060));
    g = _mm256_sub_epi32(_mm256_sub_epi32(y, MulShift14(u, 5660)), MulShift14(v, 11745));
    b = _mm256_add_epi32(y, MulShift14(u, 29147));
}

// clamp(v, 0, 65535) per lane.
__attribute__((target("avx2"))) inline __m256i Clamp16(__m256i v)
{
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(65535));
}

} // namespace bgr_lanes

#endif
