#pragma once
// Sample conversions of whole rows used by the row writers of the 8- and
// 16-bit RGB images on the load and save paths of the image files, of the
// gray and YUV images from 16-bit BGR rows, and of the 8-bit display copies
// (16-bit luma/chroma pixels through the 24-bit display table). Each has a
// portable reference and vector versions for the processor features found at
// run time; all give the same bytes.

#include <cstddef>
#include <cstdint>

namespace sample_rows {

// pDst[i] = pSrc[i] << 8 for nSamples samples. The rows do not overlap.
using PfnExpand8To16 = void (*)(const uint8_t* pSrc, uint16_t* pDst, size_t nSamples);
// pDst[i] = pSrc[i] >> 8 (the high byte). The rows do not overlap.
using PfnNarrow16To8 = void (*)(const uint16_t* pSrc, uint8_t* pDst, size_t nSamples);
// Pixels of three 16-bit samples with the first and the third exchanged
// (R, G, B to B, G, R and back). pSrc and pDst are the same row or do not
// overlap.
using PfnSwapOuter16 = void (*)(const uint16_t* pSrc, uint16_t* pDst, size_t nPixels);

// The luma of pixels of three 16-bit samples in the order B, G, R:
// pLuma[i] = LumaSumY15(R, G, B) >> 15 (ColorMath.h).
using PfnLumaFromBgr16 = void (*)(const uint16_t* pSrc, uint16_t* pLuma, size_t nPixels);
// The same with the signed chroma pairs: pChroma[2 i] = ChromaSumU15 >> 15,
// pChroma[2 i + 1] = ChromaSumV15 >> 15.
using PfnYuvFromBgr16 = void (*)(const uint16_t* pSrc, uint16_t* pLuma, int16_t* pChroma, size_t nPixels);

// Entries of the display table (3 bytes each, index B * 65536 + G * 256 + R
// of the 8-bit channels).
constexpr size_t kDisplayLutEntries = size_t(1) << 24;

// nPixels pixels of 16-bit luma (pLuma) and signed 16-bit chroma pairs U, V
// (pChroma) to 8-bit R, G, B: each channel of the I14 conversion clamped to
// 0..65535, its high byte indexing the table, whose 3 bytes are stored
// unchanged as the pixel at pDst. pDst overlaps neither source.
using PfnPutYuvRowThroughLut
    = void (*)(const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels);

// nPixels pixels of 16-bit luma and signed 16-bit chroma pairs U, V to
// pixels of three 16-bit samples B, G, R: each channel of the I14 conversion
// clamped to 0..65535. pDst overlaps neither source.
using PfnBgr16FromYuv = void (*)(const uint16_t* pLuma, const int16_t* pChroma, uint16_t* pDst, size_t nPixels);

struct SSampleRowKernels {
    PfnExpand8To16 pfnExpand8To16;
    PfnNarrow16To8 pfnNarrow16To8;
    PfnSwapOuter16 pfnSwapOuter16;
    PfnLumaFromBgr16 pfnLumaFromBgr16;
    PfnYuvFromBgr16 pfnYuvFromBgr16;
    PfnPutYuvRowThroughLut pfnPutYuvRowThroughLut;
    PfnBgr16FromYuv pfnBgr16FromYuv;
};

enum class ESampleRowsPath { Portable, Ssse3, Avx2 };

// Whether the processor runs the path (Portable always).
bool IsPathSupported(ESampleRowsPath path);
// The kernels of one path; only for a supported path.
const SSampleRowKernels& GetKernels(ESampleRowsPath path);
// The best supported path, chosen once.
ESampleRowsPath GetBestPath();

// Whether the byte ranges [a, a + nA) and [b, b + nB) share a byte.
inline bool RangesOverlap(const void* a, size_t nA, const void* b, size_t nB)
{
    const auto pA = reinterpret_cast<uintptr_t>(a), pB = reinterpret_cast<uintptr_t>(b);
    return pA < pB + nB && pB < pA + nA;
}

// The conversions on the best path. Rows that overlap (other than a swap in
// place) take the portable path, which defines what such a call gives.
inline void Expand8To16(const uint8_t* pSrc, uint16_t* pDst, size_t nSamples)
{
    const bool bOverlap = RangesOverlap(pSrc, nSamples, pDst, nSamples * 2);
    GetKernels(bOverlap ? ESampleRowsPath::Portable : GetBestPath()).pfnExpand8To16(pSrc, pDst, nSamples);
}

inline void Narrow16To8(const uint16_t* pSrc, uint8_t* pDst, size_t nSamples)
{
    const bool bOverlap = RangesOverlap(pSrc, nSamples * 2, pDst, nSamples);
    GetKernels(bOverlap ? ESampleRowsPath::Portable : GetBestPath()).pfnNarrow16To8(pSrc, pDst, nSamples);
}

inline void SwapOuter16(const uint16_t* pSrc, uint16_t* pDst, size_t nPixels)
{
    const bool bOverlap = pSrc != pDst && RangesOverlap(pSrc, nPixels * 6, pDst, nPixels * 6);
    GetKernels(bOverlap ? ESampleRowsPath::Portable : GetBestPath()).pfnSwapOuter16(pSrc, pDst, nPixels);
}

inline void LumaFromBgr16(const uint16_t* pSrc, uint16_t* pLuma, size_t nPixels)
{
    const bool bOverlap = RangesOverlap(pSrc, nPixels * 6, pLuma, nPixels * 2);
    GetKernels(bOverlap ? ESampleRowsPath::Portable : GetBestPath()).pfnLumaFromBgr16(pSrc, pLuma, nPixels);
}

inline void YuvFromBgr16(const uint16_t* pSrc, uint16_t* pLuma, int16_t* pChroma, size_t nPixels)
{
    const bool bOverlap = RangesOverlap(pSrc, nPixels * 6, pLuma, nPixels * 2)
        || RangesOverlap(pSrc, nPixels * 6, pChroma, nPixels * 4);
    GetKernels(bOverlap ? ESampleRowsPath::Portable : GetBestPath()).pfnYuvFromBgr16(pSrc, pLuma, pChroma, nPixels);
}

inline void Bgr16FromYuv(const uint16_t* pLuma, const int16_t* pChroma, uint16_t* pDst, size_t nPixels)
{
    GetKernels(GetBestPath()).pfnBgr16FromYuv(pLuma, pChroma, pDst, nPixels);
}

// The destination never overlaps the sources (see the kernel's contract), so
// no row takes the portable path for an overlap.
inline void PutYuvRowThroughLut(
    const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels)
{
    GetKernels(GetBestPath()).pfnPutYuvRowThroughLut(pLuma, pChroma, pLut, pDst, nPixels);
}

} // namespace sample_rows
