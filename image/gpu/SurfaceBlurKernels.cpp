/*
 * Gives each surface-blur kernel its module name and an emulated form. The emulated form runs
 * SurfaceBlurKernelItem on the processor, with SEmulatedAccess reading the emulated device's
 * constant memory and fetch objects. The file also hands out the device module image when one is
 * built in.
 */
#include "image/gpu/SurfaceBlurKernels.h"

#include <cstring>

namespace {

// What an emulated item reads of its device.
struct SEmulatedAccess {
    const SGpuHostView& view;

    int32_t Offset(int32_t n) const
    {
        // An index outside the 2048-value table reads as 0 rather than past the constant memory.
        if (n < 0 || n >= kSurfaceBlurConstantInts)
            return 0;
        int32_t v;
        // Each value is four bytes, copied with memcpy so that no alignment of pConstant is
        // assumed.
        std::memcpy(&v, view.pConstant + 4 * static_cast<size_t>(n), sizeof v);
        return v;
    }
    uint32_t WeightY(const SSurfaceBlurKernelArgs& a, int32_t n) const { return view.Fetch(a.texWeightsY, n); }
    uint32_t WeightUV(const SSurfaceBlurKernelArgs& a, int32_t n) const { return view.Fetch(a.texWeightsUV, n); }
    uint32_t SrcUV(const SSurfaceBlurKernelArgs& a, int64_t n) const { return view.Fetch(a.texSrcUV, n); }
};

template <int32_t K> void EmulatedItem(const void* pArgs, const SGpuHostView& view, uint32_t nLocal)
{
    SurfaceBlurKernelItem<K>(*static_cast<const SSurfaceBlurKernelArgs*>(pArgs), nLocal, SEmulatedAccess { view });
}

// Entries are in SurfaceBlurKernelId order, so an id indexes its kernel directly.
const SGpuKernel kKernels[SURFACE_BLUR_KERNEL_COUNT] = {
    { "CAImageEffectSurfaceBlur_Kernel", EmulatedItem<SURFACE_BLUR_KERNEL> },
    { "CAImageEffectSurfaceBlur_Kernel_UV", EmulatedItem<SURFACE_BLUR_KERNEL_UV> },
    { "CAImageEffectSurfaceBlur_Kernel_E", EmulatedItem<SURFACE_BLUR_KERNEL_E> },
    { "CAImageEffectSurfaceBlur_Kernel_UVE", EmulatedItem<SURFACE_BLUR_KERNEL_UVE> },
    { "CAImageEffectSurfaceBlur2_Kernel_E", EmulatedItem<SURFACE_BLUR2_KERNEL_E> },
    { "CAImageEffectSurfaceBlur2_Kernel_UVE", EmulatedItem<SURFACE_BLUR2_KERNEL_UVE> },
};

} // namespace

#ifdef VX_HAVE_CUDA
// Generated from the compiler's fat binary of SurfaceBlurKernels.cu.
extern const unsigned char g_SurfaceBlurModule[];
#endif

const SGpuKernel& GetSurfaceBlurKernel(SurfaceBlurKernelId nKernel)
{
    // An id outside 0 to 5 falls back to kernel 0.
    return kKernels[nKernel >= 0 && nKernel < SURFACE_BLUR_KERNEL_COUNT ? nKernel : 0];
}

const void* GetSurfaceBlurModuleImage()
{
#ifdef VX_HAVE_CUDA
    return g_SurfaceBlurModule;
#else
    return nullptr;
#endif
}
