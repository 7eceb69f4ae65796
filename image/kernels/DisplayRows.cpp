// The portable display row kernel (the reference) and the choice of path.
// The AVX2 kernel is in DisplayRowsAvx2.cpp.

#include "image/kernels/DisplayRows.h"

#include "image/colour/ColorMath.h"

#if defined(__x86_64__) || defined(__i386__)
#define VX_DISPLAY_ROWS_X86 1
#endif

namespace display_rows {

namespace {

void PutYuvRowThroughLutPortable(
    const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels)
{
    // Chroma holds one U, V pair per pixel and the output three bytes per pixel, so those pointers
    // step by 2 and 3 while luma is indexed by i.
    for (size_t i = 0; i < nPixels; ++i, pChroma += 2, pDst += 3) {
        const SRgbInt c = YuvToRgbI14(pLuma[i], pChroma[0], pChroma[1]);
        // Each table entry is three bytes: for example, channel bytes R 1, G 2, B 3 give index
        // 197121 and byte offset 591363.
        const uint8_t* e = pLut + (static_cast<size_t>(K8(c.b)) * 65536 + K8(c.g) * 256 + K8(c.r)) * 3;
        // Byte stores only: the neighbouring pixel may belong to another
        // thread.
        pDst[0] = e[0];
        pDst[1] = e[1];
        pDst[2] = e[2];
    }
}

constexpr SDisplayRowKernels kPortable { PutYuvRowThroughLutPortable };

} // namespace

#ifdef VX_DISPLAY_ROWS_X86

void PutYuvRowThroughLutAvx2(
    const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint8_t* pDst, size_t nPixels);

#endif

bool IsPathSupported(EDisplayRowsPath path)
{
    switch (path) {
    case EDisplayRowsPath::Portable:
        return true;
#ifdef VX_DISPLAY_ROWS_X86
    case EDisplayRowsPath::Avx2:
        // This asks the processor on every call, while GetBestPath keeps the first answer.
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

const SDisplayRowKernels& GetKernels(EDisplayRowsPath path)
{
#ifdef VX_DISPLAY_ROWS_X86
    static constexpr SDisplayRowKernels kAvx2 { PutYuvRowThroughLutAvx2 };
    // Any path other than Avx2 gets the portable kernels, so off x86 every request does.
    if (path == EDisplayRowsPath::Avx2)
        return kAvx2;
#else
    (void)path;
#endif
    return kPortable;
}

EDisplayRowsPath GetBestPath()
{
    // The local static is set on the first call only, so the chosen path stays fixed for the
    // process.
    static const EDisplayRowsPath best
        = IsPathSupported(EDisplayRowsPath::Avx2) ? EDisplayRowsPath::Avx2 : EDisplayRowsPath::Portable;
    return best;
}

} // namespace display_rows
