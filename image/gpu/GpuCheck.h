#pragma once
// The start-up check of the accelerator: finds the devices, and when the
// settings ask for it, tells the user, times the surface blur on the
// processor and on the devices on a thread of its own under a modal
// progress dialog, shows the speed ratio and lets the user decide. The
// settings "UseGPU" and "DetectGPU" (g_app.settings) drive it; the device
// table is g_app.gpu. Boxes go through ShowMessageBox.

#include <cstdint>
#include <functional>

class CTaskProgress;
class CWorkerThread;

namespace vxstr {
inline constexpr const char* kGpuNotFound
    = "The system could not find a graphics accelerator with support for NVIDIA CUDA 5.0 technology.\n\nMake sure "
      "your device drivers are up to date (at least 306.94)";
inline constexpr const char* kGpuFound
    = "Your system includes a graphics accelerator that supports NVIDIA CUDA technology.\nThe program will check if "
      "utilizing it will shorten computation time.\n\nYou can turn on the accelerator at any moment in program "
      "settings.";
inline constexpr const char* kGpuTesting = "Testing (%d%%)";
inline constexpr const char* kGpuRatio = "Acceleration ratio: %.02f";
inline constexpr const char* kGpuSlower
    = "The calculated value indicates that the use of the accelerator will be slower than the use of the "
      "processor.\nYet the acceleration value is only an estimate and might be different depending on the "
      "image.\n\nDo you want to use the accelerator for computations?";
} // namespace vxstr

// What the check shows besides message boxes; the user interface implements it.
class IGpuCheckUi {
public:
    virtual ~IGpuCheckUi() = default;
    // Shows the modal progress dialog over the main window (the program's
    // title, the content kGpuTesting with the record's percent, a progress
    // bar, a Cancel button) until the user cancels or the thread has ended;
    // returns IDOK when it closed itself because the thread ended.
    virtual int32_t RunProgressDialog(CTaskProgress& progress, CWorkerThread& thread) = 0;
    virtual void SetWaitCursor(bool bOn) = 0;
};

// The benchmark the check runs on its thread; GpuBenchmark unless a test
// gives another.
using GpuBenchmarkFunc = std::function<int(CTaskProgress*)>;

// Returns nonzero when the surface blur is to run on the devices (the caller
// stores it in g_app.gpu.nUseGpu). Without pUi the check waits for the
// benchmark without a dialog.
int32_t CheckGpu(IGpuCheckUi* pUi, const GpuBenchmarkFunc& fnBenchmark = {});

// Times three surface blurs of nWidth x nHeight (2048 x 4096 at start-up)
// on the processor, then three with the GPU flag on; fills the record's two
// results (device milliseconds, processor milliseconds). 1 when all six
// runs completed, -2 when a test image cannot be allocated ("Not enough
// memory"), else the failing run's result.
int GpuBenchmark(CTaskProgress* pProgress, uint32_t nWidth = 2048, uint32_t nHeight = 4096);
