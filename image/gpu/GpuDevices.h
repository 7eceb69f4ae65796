#pragma once
// The accelerator runtime of the program and the device table it fills.

#include "image/core/AppServices.h"
#include "platform/GpuRuntime.h"

// The runtime the GPU path uses: chosen on first use, then kept. The
// emulated device when VX_EMULATED_GPU_DEVICES is set (its value is the
// device count), else the vendor's runtime with the program's device module
// when both load, else none (null: no devices).
IGpuRuntime* GetGpuRuntime();
// Puts pRuntime (not owned; null for none) in place of the chosen runtime
// and returns the one in place before (null when none was chosen yet; no
// choice is made afterwards). For tests and start-up code, before any GPU
// work runs.
IGpuRuntime* SetGpuRuntime(IGpuRuntime* pRuntime);

// Fills the table's devices (the first four ordinals; a device of compute
// capability below 1 is passed over) and nDevices; true when at least one
// device was kept. A runtime error or no device returns false without
// touching the table; an error while reading a device's properties returns
// false with nDevices unchanged. nUseGpu is not touched.
bool EnumerateCudaDevices(SGpuDeviceTable& table);
