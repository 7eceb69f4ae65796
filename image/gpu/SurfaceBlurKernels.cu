// Device module of the surface blur: the six kernels over the item function
// they share with the emulated device. Compiled to a fat binary that the
// program loads through the runtime at run time. Fetches go through texture
// objects (linear memory, element reads); the offset table is in constant
// memory, filled by the host before a thread's first launch.

#include "image/gpu/SurfaceBlurKernel.h"

#include <cuda_runtime.h>

__constant__ int32_t nOffsets[kSurfaceBlurConstantInts];

namespace {

struct SDeviceAccess {
    __device__ int32_t Offset(int32_t n) const { return nOffsets[n]; }
    __device__ uint32_t WeightY(const SSurfaceBlurKernelArgs& a, int32_t n) const
    {
        return tex1Dfetch<unsigned char>(static_cast<cudaTextureObject_t>(a.texWeightsY), n);
    }
    __device__ uint32_t WeightUV(const SSurfaceBlurKernelArgs& a, int32_t n) const
    {
        return tex1Dfetch<unsigned char>(static_cast<cudaTextureObject_t>(a.texWeightsUV), n);
    }
    __device__ uint32_t SrcUV(const SSurfaceBlurKernelArgs& a, int64_t n) const
    {
        return tex1Dfetch<unsigned int>(static_cast<cudaTextureObject_t>(a.texSrcUV), static_cast<int>(n));
    }
};

__device__ uint32_t LocalItem()
{
    return (blockIdx.x * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
}

} // namespace

extern "C" __global__ void CAImageEffectSurfaceBlur_Kernel(SSurfaceBlurKernelArgs a)
{
    SurfaceBlurKernelItem<SURFACE_BLUR_KERNEL>(a, LocalItem(), SDeviceAccess {});
}

extern "C" __global__ void CAImageEffectSurfaceBlur_Kernel_UV(SSurfaceBlurKernelArgs a)
{
    SurfaceBlurKernelItem<SURFACE_BLUR_KERNEL_UV>(a, LocalItem(), SDeviceAccess {});
}

extern "C" __global__ void CAImageEffectSurfaceBlur_Kernel_E(SSurfaceBlurKernelArgs a)
{
    SurfaceBlurKernelItem<SURFACE_BLUR_KERNEL_E>(a, LocalItem(), SDeviceAccess {});
}

extern "C" __global__ void CAImageEffectSurfaceBlur_Kernel_UVE(SSurfaceBlurKernelArgs a)
{
    SurfaceBlurKernelItem<SURFACE_BLUR_KERNEL_UVE>(a, LocalItem(), SDeviceAccess {});
}

extern "C" __global__ void CAImageEffectSurfaceBlur2_Kernel_E(SSurfaceBlurKernelArgs a)
{
    SurfaceBlurKernelItem<SURFACE_BLUR2_KERNEL_E>(a, LocalItem(), SDeviceAccess {});
}

extern "C" __global__ void CAImageEffectSurfaceBlur2_Kernel_UVE(SSurfaceBlurKernelArgs a)
{
    SurfaceBlurKernelItem<SURFACE_BLUR2_KERNEL_UVE>(a, LocalItem(), SDeviceAccess {});
}
