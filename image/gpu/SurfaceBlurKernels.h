#pragma once
// The six surface-blur kernels as the accelerator runtime launches them:
// their names in the device module and their emulated form (the same item
// function run on the processor), and the device module itself.

#include "image/gpu/SurfaceBlurKernel.h"
#include "platform/GpuRuntime.h"

const SGpuKernel& GetSurfaceBlurKernel(SurfaceBlurKernelId nKernel);

// The device module (fat binary) built from SurfaceBlurKernels.cu, or null
// when the program was built without the accelerator compiler.
const void* GetSurfaceBlurModuleImage();
