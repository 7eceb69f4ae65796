#include "platform/GpuRuntime.h"

#ifndef VX_HAVE_CUDA
// Built without the accelerator compiler: there is no device module, so the
// vendor runtime is never used.
std::unique_ptr<IGpuRuntime> CreateCudaRuntime(const void* /*pModuleImage*/)
{
    return nullptr;
}
#endif
