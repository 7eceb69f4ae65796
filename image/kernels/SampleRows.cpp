// Portable sample row kernels (the reference), the SSSE3 ones and the choice
// of path. The AVX2 kernels are in SampleRowsAvx2.cpp, the display row one
// in DisplayRowsAvx2.cpp.

#include "image/kernels/SampleRows.h"

#include "image/colour/ColorMath.h"
#include "image/kernels/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 builds; the SSSE3 kernels, the AVX2 declarations and their choice all drop
// out elsewhere, leaving only the portable path.
#define VX_SAMPLE_ROWS_X86 1
#endif

namespace sample_rows {

namespace {

// Samples map by a plain shift: 0xAB becomes 0xAB00, and 0xABCD narrows to 0xAB, so narrowing
// after expanding gives back the original byte.
void Expand8To16Portable(const uint8_t* pSrc, uint16_t* pDst, size_t nSamples)
{
    for (size_t i = 0; i < nSamples; ++i)
        pDst[i] = static_cast<uint16_t>(pSrc[i] << 8);
}

void Narrow16To8Portable(const uint16_t* pSrc, uint8_t* pDst, size_t nSamples)
{
    for (size_t i = 0; i < nSamples; ++i)
        pDst[i] = static_cast<uint8_t>(pSrc[i] >> 8);
}

void SwapOuter16Portable(const uint16_t* pSrc, uint16_t* pDst, size_t nPixels)
{
    for (size_t i = 0; i < nPixels; ++i, pSrc += 3, pDst += 3) {
        // All three samples are read before the first store, so a pixel may be both source and
        // destination when pSrc equals pDst.
        const uint16_t a = pSrc[0], b = pSrc[1], c = pSrc[2];
        pDst[0] = c;
        pDst[1] = b;
        pDst[2] = a;
    }
}

// Memory order is B, G, R, so the samples reach LumaSumY15 as pSrc[2], pSrc[1], pSrc[0].
void LumaFromBgr16Portable(const uint16_t* pSrc, uint16_t* pLuma, size_t nPixels)
{
    for (size_t i = 0; i < nPixels; ++i, pSrc += 3)
        pLuma[i] = static_cast<uint16_t>(LumaSumY15(pSrc[2], pSrc[1], pSrc[0]) >> kY15Shift16To16);
}

void YuvFromBgr16Portable(const uint16_t* pSrc, uint16_t* pLuma, int16_t* pChroma, size_t nPixels)
{
    for (size_t i = 0; i < nPixels; ++i, pSrc += 3, pChroma += 2) {
        const int32_t b = pSrc[0], g = pSrc[1], r = pSrc[2];
        pLuma[i] = static_cast<uint16_t>(LumaSumY15(r, g, b) >> kY15Shift16To16);
        // The AVX2 kernel produces the same pairs with an arithmetic shift by 15.
        pChroma[0] = static_cast<int16_t>(ChromaSumU15(r, g, b) >> 15);
        pChroma[1] = static_cast<int16_t>(ChromaSumV15(r, g, b) >> 15);
    }
}

void PutYuvRowThroughLutPortable(
    const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels)
{
    for (size_t i = 0; i < nPixels; ++i, pChroma += 2, pDst += 3) {
        const SRgbInt c = YuvToRgbI14(pLuma[i], pChroma[0], pChroma[1]);
        // Each entry is 3 bytes at index B * 65536 + G * 256 + R, so the byte offset is that index
        // times 3; casting before the multiply carries the whole sum in size_t.
        const uint8_t* e = pLut + (static_cast<size_t>(K8(c.b)) * 65536 + K8(c.g) * 256 + K8(c.r)) * 3;
        // Byte stores only: the neighbouring pixel may belong to another
        // thread.
        pDst[0] = e[0];
        pDst[1] = e[1];
        pDst[2] = e[2];
    }
}

// Clamps each channel of the YUV conversion to 0..65535 and writes the pixel in B, G, R order.
void Bgr16FromYuvPortable(const uint16_t* pLuma, const int16_t* pChroma, uint16_t* pDst, size_t nPixels)
{
    for (size_t i = 0; i < nPixels; ++i, pChroma += 2, pDst += 3) {
        const SRgbInt c = YuvToRgbI14(pLuma[i], pChroma[0], pChroma[1]);
        pDst[0] = Clamp16(c.b);
        pDst[1] = Clamp16(c.g);
        pDst[2] = Clamp16(c.r);
    }
}

// Initializers follow the field order of SSampleRowKernels; SwapOuter16 and LumaFromBgr16 share a
// signature, so exchanging those two would still compile.
constexpr SSampleRowKernels kPortable { Expand8To16Portable, Narrow16To8Portable, SwapOuter16Portable,
    LumaFromBgr16Portable, YuvFromBgr16Portable, PutYuvRowThroughLutPortable, Bgr16FromYuvPortable };

#ifdef VX_SAMPLE_ROWS_X86

__attribute__((target("ssse3"))) void Expand8To16Ssse3(const uint8_t* pSrc, uint16_t* pDst, size_t nSamples)
{
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    // Sixteen bytes become sixteen words per step, stored as two vectors.
    for (; i + 16 <= nSamples; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i));
        // Interleaving a zero low byte with each sample is the shift by 8.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), _mm_unpacklo_epi8(zero, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i + 8), _mm_unpackhi_epi8(zero, v));
    }
    // The portable loop finishes the last nSamples % 16 samples, or all of them when nSamples is
    // below 16.
    Expand8To16Portable(pSrc + i, pDst + i, nSamples - i);
}

__attribute__((target("ssse3"))) void Narrow16To8Ssse3(const uint16_t* pSrc, uint8_t* pDst, size_t nSamples)
{
    size_t i = 0;
    for (; i + 16 <= nSamples; i += 16) {
        // After the shift each word is at most 255, so the unsigned saturating pack keeps the high
        // bytes exactly.
        const __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i)), 8);
        const __m128i b = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + i + 8)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), _mm_packus_epi16(a, b));
    }
    Narrow16To8Portable(pSrc + i, pDst + i, nSamples - i);
}

// Eight pixels (24 words, three vectors) at a time. Output word k of the block
// is input word 3 * (k / 3) + 2 - k % 3; each output vector gathers its words
// from two neighbouring input vectors (byte index 0x80 gives a zero byte).
__attribute__((target("ssse3"))) void SwapOuter16Ssse3(const uint16_t* pSrc, uint16_t* pDst, size_t nPixels)
{
    // Output vector 0: words 2 1 0 5 4 3 from input 0, word 0 of input 1.
    const __m128i m00 = _mm_setr_epi8(4, 5, 2, 3, 0, 1, 10, 11, 8, 9, 6, 7, -128, -128, 14, 15);
    const __m128i m01
        = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 0, 1, -128, -128);
    // Output vector 1: 6 (input 0 word 6), 11 10 9 14 13 12 (input 1 words
    // 3 2 1 6 5 4), 17 (input 2 word 1).
    const __m128i m10
        = _mm_setr_epi8(12, 13, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i m11 = _mm_setr_epi8(-128, -128, 6, 7, 4, 5, 2, 3, 12, 13, 10, 11, 8, 9, -128, -128);
    const __m128i m12
        = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 2, 3);
    // Output vector 2: 16 (input 2 word 0), 15 (input 1 word 7), then input 2
    // words 4 3 2 7 6 5.
    const __m128i m21
        = _mm_setr_epi8(-128, -128, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i m22 = _mm_setr_epi8(0, 1, -128, -128, 8, 9, 6, 7, 4, 5, 14, 15, 12, 13, 10, 11);
    size_t i = 0;
    // Each step reads 48 bytes starting at pSrc + 3 i, exactly the 8 pixels it writes back.
    for (; i + 8 <= nPixels; i += 8) {
        const auto* s = reinterpret_cast<const __m128i*>(pSrc + 3 * i);
        const __m128i a = _mm_loadu_si128(s);
        const __m128i b = _mm_loadu_si128(s + 1);
        const __m128i c = _mm_loadu_si128(s + 2);
        // All loads come before the stores: the row may be converted in place.
        const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01));
        const __m128i o1
            = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)), _mm_shuffle_epi8(c, m12));
        const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22));
        auto* d = reinterpret_cast<__m128i*>(pDst + 3 * i);
        _mm_storeu_si128(d, o0);
        _mm_storeu_si128(d + 1, o1);
        _mm_storeu_si128(d + 2, o2);
    }
    // The remaining nPixels % 8 pixels go to the portable loop, which also allows pSrc equal to
    // pDst.
    SwapOuter16Portable(pSrc + 3 * i, pDst + 3 * i, nPixels - i);
}

#endif

} // namespace

#ifdef VX_SAMPLE_ROWS_X86

// Defined in SampleRowsAvx2.cpp for x86 builds; declared here only so kAvx2 can be filled.
void Expand8To16Avx2(const uint8_t* pSrc, uint16_t* pDst, size_t nSamples);
void Narrow16To8Avx2(const uint16_t* pSrc, uint8_t* pDst, size_t nSamples);
void LumaFromBgr16Avx2(const uint16_t* pSrc, uint16_t* pLuma, size_t nPixels);
void YuvFromBgr16Avx2(const uint16_t* pSrc, uint16_t* pLuma, int16_t* pChroma, size_t nPixels);
void PutYuvRowThroughLutAvx2(
    const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels);
void Bgr16FromYuvAvx2(const uint16_t* pLuma, const int16_t* pChroma, uint16_t* pDst, size_t nPixels);

#endif

bool IsPathSupported(ESampleRowsPath path)
{
    switch (path) {
    case ESampleRowsPath::Portable:
        return true;
#ifdef VX_SAMPLE_ROWS_X86
    case ESampleRowsPath::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case ESampleRowsPath::Avx2:
        // AVX2 also requires SSSE3 because kAvx2 reuses SwapOuter16Ssse3.
        return CpuHasAvx2() && __builtin_cpu_supports("ssse3");
#endif
    // On builds without the x86 cases, Ssse3 and Avx2 land here and are reported unsupported.
    default:
        return false;
    }
}

// Returns one of three static tables, and kPortable for every path on builds without the x86
// cases; it checks no processor support, so callers pass only a path that IsPathSupported accepts.
const SSampleRowKernels& GetKernels(ESampleRowsPath path)
{
#ifdef VX_SAMPLE_ROWS_X86
    // The SSSE3 table vectorizes only the expand, narrow and swap kernels; the colour conversions
    // stay portable.
    static constexpr SSampleRowKernels kSsse3 { Expand8To16Ssse3, Narrow16To8Ssse3, SwapOuter16Ssse3,
        LumaFromBgr16Portable, YuvFromBgr16Portable, PutYuvRowThroughLutPortable, Bgr16FromYuvPortable };
    static constexpr SSampleRowKernels kAvx2 { Expand8To16Avx2, Narrow16To8Avx2, SwapOuter16Ssse3, LumaFromBgr16Avx2,
        YuvFromBgr16Avx2, PutYuvRowThroughLutAvx2, Bgr16FromYuvAvx2 };
    if (path == ESampleRowsPath::Avx2)
        return kAvx2;
    if (path == ESampleRowsPath::Ssse3)
        return kSsse3;
#else
    (void)path;
#endif
    return kPortable;
}

ESampleRowsPath GetBestPath()
{
    // A function-local static, so the processor is probed on the first call only, preferring AVX2,
    // then SSSE3, then portable.
    static const ESampleRowsPath best = IsPathSupported(ESampleRowsPath::Avx2) ? ESampleRowsPath::Avx2
        : IsPathSupported(ESampleRowsPath::Ssse3)                              ? ESampleRowsPath::Ssse3
                                                                               : ESampleRowsPath::Portable;
    return best;
}

} // namespace sample_rows
