#pragma once
// The surface blur's device kernels as functions of one item, shared by the
// device module (compiled by the accelerator compiler) and the emulated
// device (compiled as ordinary C++). They compute exactly the integer sums of
// the processor's row kernels (SurfaceBlurRows.h): the same samples, weights,
// sums and quotient, and the centre value when the weights sum to 0.
//
// Six kernels, each launched as 256 blocks of 16 x 16 threads (65536 items
// per launch, unit nIter): pixel kernels (item = pixel index, row-major) for
// a run without an edge mask, point kernels (item = index into the point
// list of exact pixels) for a run with one. The offset table (dy, dx, luma
// byte offset and, with chroma, the chroma byte offset per entry) lives in
// the device's constant memory; the weight tables and the chroma image are
// read through fetch objects.
//
// A (the accessor of the back end) gives:
//   int32_t Offset(int32_t n)                 value n of the offset table
//   uint32_t WeightY(args, int32_t n)         entry n of WeightsY (entry 65536 + d weighs difference d)
//   uint32_t WeightUV(args, int32_t n)        the same for WeightsUV
//   uint32_t SrcUV(args, int64_t n)           chroma pixel n (U low, V high, each signed 16-bit)

#include <cstdint>
#include <cstring>

#if defined(__CUDACC__)
#define VX_HOST_DEVICE __host__ __device__
#else
#define VX_HOST_DEVICE
#endif

enum SurfaceBlurKernelId : int32_t {
    SURFACE_BLUR_KERNEL = 0,
    SURFACE_BLUR_KERNEL_UV = 1,
    SURFACE_BLUR_KERNEL_E = 2,
    SURFACE_BLUR_KERNEL_UVE = 3,
    SURFACE_BLUR2_KERNEL_E = 4,
    SURFACE_BLUR2_KERNEL_UVE = 5,
    SURFACE_BLUR_KERNEL_COUNT = 6,
};

// Items of one launch (one unit).
constexpr uint32_t kSurfaceBlurUnitItems = 65536;
// Values of the constant offset table (8192 bytes).
constexpr int32_t kSurfaceBlurConstantInts = 2048;

// The arguments of every kernel, passed by value. nIter comes first (the
// emulated device reads it to log the unit).
struct SSurfaceBlurKernelArgs {
    int32_t nIter;
    int32_t nWidth;
    int32_t nHeight;
    // Entries of the point list (point kernels).
    int32_t nPoints;
    // Offsets summed (the inner ones of the two-result kernels).
    int32_t nDots;
    // Outer offsets that follow the inner ones (two-result kernels).
    int32_t nDots2;
    uint32_t uStrideSrc;
    uint32_t uStrideSrcUV;
    uint32_t uStrideDst;
    uint32_t nReserved;
    const uint8_t* pImageSrc;
    // Pre-blurred copy of the source to take the samples from, or null.
    const uint8_t* pImageSrcBlur;
    const uint8_t* pImageSrcUV;
    uint8_t* pImageDst;
    uint8_t* pImageDst2;
    // Per point its column and row.
    const uint16_t* pImageEdges;
    uint64_t texWeightsY;
    uint64_t texWeightsUV;
    uint64_t texSrcUV;
};

VX_HOST_DEVICE inline uint32_t SurfaceBlurLoad16(const uint8_t* p)
{
#if defined(__CUDA_ARCH__)
    return *reinterpret_cast<const uint16_t*>(p);
#else
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#endif
}

VX_HOST_DEVICE inline void SurfaceBlurStore16(uint8_t* p, uint32_t v)
{
#if defined(__CUDA_ARCH__)
    *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
#else
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, sizeof w);
#endif
}

// Item nLocal (0 .. 65535) of unit a.nIter of kernel K.
#if defined(__CUDACC__)
#pragma nv_exec_check_disable
#endif
template <int32_t K, class A>
VX_HOST_DEVICE inline void SurfaceBlurKernelItem(const SSurfaceBlurKernelArgs& a, uint32_t nLocal, const A& acc)
{
    constexpr bool bPoints = K >= SURFACE_BLUR_KERNEL_E;
    constexpr bool bChroma
        = K == SURFACE_BLUR_KERNEL_UV || K == SURFACE_BLUR_KERNEL_UVE || K == SURFACE_BLUR2_KERNEL_UVE;
    constexpr bool bTwo = K >= SURFACE_BLUR2_KERNEL_E;
    const int32_t w = a.nWidth, h = a.nHeight;
    const uint32_t i = static_cast<uint32_t>(a.nIter) * kSurfaceBlurUnitItems + nLocal;
    int32_t x, y;
    if (bPoints) {
        if (a.nPoints < 0 || i >= static_cast<uint32_t>(a.nPoints))
            return;
        x = a.pImageEdges[2 * static_cast<size_t>(i)];
        y = a.pImageEdges[2 * static_cast<size_t>(i) + 1];
        if (x >= w || y >= h)
            return;
    } else {
        if (w <= 0)
            return;
        x = static_cast<int32_t>(i % static_cast<uint32_t>(w));
        y = static_cast<int32_t>(i / static_cast<uint32_t>(w));
        if (y >= h)
            return;
    }

    const uint8_t* pSample = !bTwo && bPoints && a.pImageSrcBlur != nullptr ? a.pImageSrcBlur : a.pImageSrc;
    const int32_t p
        = static_cast<int32_t>(SurfaceBlurLoad16(a.pImageSrc + static_cast<size_t>(y) * a.uStrideSrc + 2 * x));
    int32_t uc = 0, vc = 0;
    if (bChroma) {
        const uint32_t q = acc.SrcUV(a, (static_cast<int64_t>(y) * a.uStrideSrcUV + 4 * static_cast<int64_t>(x)) / 4);
        uc = static_cast<int16_t>(q & 0xFFFFu);
        vc = static_cast<int16_t>(q >> 16);
    }

    const int32_t nEntry = bChroma ? 4 : 3;
    const int32_t nAll = a.nDots + (bTwo ? a.nDots2 : 0);
    uint32_t nWS = 0, nW = 0, nInnerWS = 0, nInnerW = 0;
    for (int32_t k = 0; k < nAll; ++k) {
        if (bTwo && k == a.nDots) {
            nInnerWS = nWS;
            nInnerW = nW;
        }
        const int32_t yy = y + acc.Offset(k * nEntry), xx = x + acc.Offset(k * nEntry + 1);
        if (yy < 0 || yy >= h || xx < 0 || xx >= w)
            continue;
        const uint32_t s = SurfaceBlurLoad16(pSample + static_cast<size_t>(yy) * a.uStrideSrc + 2 * xx);
        uint32_t nWeight = acc.WeightY(a, static_cast<int32_t>(s) - p + 65536);
        if (bChroma) {
            const uint32_t q
                = acc.SrcUV(a, (static_cast<int64_t>(yy) * a.uStrideSrcUV + 4 * static_cast<int64_t>(xx)) / 4);
            const int32_t u = static_cast<int16_t>(q & 0xFFFFu), v = static_cast<int16_t>(q >> 16);
            nWeight = (nWeight * acc.WeightUV(a, u - uc + 65536) * acc.WeightUV(a, v - vc + 65536)) >> 14;
        }
        nWS += nWeight * s;
        nW += nWeight;
    }
    if (bTwo && a.nDots >= nAll) {
        nInnerWS = nWS;
        nInnerW = nW;
    }

    uint8_t* pDst = a.pImageDst + static_cast<size_t>(y) * a.uStrideDst + 2 * x;
    if (bTwo) {
        SurfaceBlurStore16(pDst, nInnerW != 0 ? nInnerWS / nInnerW : static_cast<uint32_t>(p));
        SurfaceBlurStore16(a.pImageDst2 + static_cast<size_t>(y) * a.uStrideDst + 2 * x,
            nW != 0 ? nWS / nW : static_cast<uint32_t>(p));
    } else {
        SurfaceBlurStore16(pDst, nW != 0 ? nWS / nW : static_cast<uint32_t>(p));
    }
}
