/*
 * Holds the program's one accelerator runtime and reads the devices it reports into a device
 * table. GetGpuRuntime chooses the runtime lazily under a once flag, unless SetGpuRuntime has
 * already put one in place. EnumerateCudaDevices always goes through GetGpuRuntime.
 */
#include "image/gpu/GpuDevices.h"

#include "image/gpu/SurfaceBlurKernels.h"
#include "platform/GpuEmulator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

namespace {

std::once_flag g_chooseOnce;
// Owns the chosen runtime for the life of the program; g_pRuntime may point elsewhere after
// SetGpuRuntime.
std::unique_ptr<IGpuRuntime> g_pChosen;
std::atomic<IGpuRuntime*> g_pRuntime { nullptr };
std::atomic<bool> g_bReplaced { false };

void ChooseRuntime()
{
    // A count of 0 or more from the environment picks the emulator; otherwise the vendor runtime
    // is used, which may be null.
    const int32_t nEmulated = CGpuEmulator::CountFromEnvironment();
    if (nEmulated >= 0)
        g_pChosen = std::make_unique<CGpuEmulator>(nEmulated);
    else
        g_pChosen = CreateCudaRuntime(GetSurfaceBlurModuleImage());
    // A replacement made while the choice runs stays in place.
    if (!g_bReplaced.load())
        g_pRuntime.store(g_pChosen.get());
}

} // namespace

IGpuRuntime* GetGpuRuntime()
{
    if (!g_bReplaced.load())
        std::call_once(g_chooseOnce, ChooseRuntime);
    return g_pRuntime.load();
}

IGpuRuntime* SetGpuRuntime(IGpuRuntime* pRuntime)
{
    // Nothing is chosen (or loaded) for a runtime that is replaced at once.
    IGpuRuntime* pBefore = g_pRuntime.load();
    g_bReplaced.store(true);
    g_pRuntime.store(pRuntime);
    return pBefore;
}

bool EnumerateCudaDevices(SGpuDeviceTable& table)
{
    IGpuRuntime* pRuntime = GetGpuRuntime();
    if (pRuntime == nullptr)
        return false;
    int32_t nCount = 0;
    if (pRuntime->GetDeviceCount(&nCount) != GPU_SUCCESS || nCount <= 0)
        return false;
    int32_t nKept = 0;
    for (int32_t nOrdinal = 0; nOrdinal < std::min(nCount, static_cast<int32_t>(std::size(table.devices)));
         ++nOrdinal) {
        // Kept devices are packed at the front: the slot of a device that is passed over is reused
        // by the next ordinal.
        SGpuDevice& entry = table.devices[nKept];
        entry.props = SGpuDeviceProps {};
        SGpuProperties props;
        if (pRuntime->GetDeviceProperties(&props, nOrdinal) != GPU_SUCCESS)
            return false;
        std::memcpy(entry.props.name, props.name, sizeof entry.props.name);
        entry.props.name[sizeof entry.props.name - 1] = '\0';
        entry.props.major = props.major;
        entry.props.minor = props.minor;
        entry.props.totalGlobalMem = props.totalGlobalMem;
        entry.props.multiProcessorCount = props.multiProcessorCount;
        entry.props.clockRate = props.clockRate;
        if (props.major >= 1) {
            entry.nDeviceId = nOrdinal;
            ++nKept;
        }
    }
    table.nDevices = nKept;
    return nKept > 0;
}
