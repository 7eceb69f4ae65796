#pragma once
// Row kernels of the 8-bit display copies: 16-bit luma/chroma pixels through
// the 24-bit display table. The portable kernel is the reference; the vector
// kernel for the processor features found at run time gives the same bytes.

#include <cstddef>
#include <cstdint>

namespace display_rows {

// Entries of the display table (3 bytes each, index B * 65536 + G * 256 + R
// of the 8-bit channels).
constexpr size_t kDisplayLutEntries = size_t(1) << 24;

// nPixels pixels of 16-bit luma (pLuma) and signed 16-bit chroma pairs U, V
// (pChroma) to 8-bit R, G, B: each channel of the I14 conversion clamped to
// 0..65535, its high byte indexing the table, whose 3 bytes are stored
// unchanged as the pixel at pDst. pDst overlaps neither source.
using PfnPutYuvRowThroughLut
    = void (*)(const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels);

struct SDisplayRowKernels {
    PfnPutYuvRowThroughLut pfnPutYuvRowThroughLut;
};

enum class EDisplayRowsPath { Portable, Avx2 };

// Whether the processor runs the path (Portable always).
bool IsPathSupported(EDisplayRowsPath path);
// The kernels of one path; only for a supported path.
const SDisplayRowKernels& GetKernels(EDisplayRowsPath path);
// The best supported path, chosen once.
EDisplayRowsPath GetBestPath();

inline void PutYuvRowThroughLut(
    const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels)
{
    GetKernels(GetBestPath()).pfnPutYuvRowThroughLut(pLuma, pChroma, pLut, pDst, nPixels);
}

} // namespace display_rows
