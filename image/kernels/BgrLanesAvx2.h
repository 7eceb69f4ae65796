#pragma once
// B, G and R of 8 pixels of three 16-bit samples as 32-bit lanes, for the
// AVX2 row kernels (functions compiled for AVX2 only; call them only from
// such functions).

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

namespace bgr_lanes {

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

} // namespace bgr_lanes

#endif
