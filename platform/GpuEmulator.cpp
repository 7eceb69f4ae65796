/*
 * Emulates a GPU runtime on the CPU. Each device keeps its host-memory allocations keyed by start
 * address, a constant buffer and a sticky failure code; the texture table is shared by all
 * devices, and the current device is per thread. Calls that touch this state hold one mutex, but
 * Launch releases it before running the kernel over slices of items on up to eight threads.
 * InjectFailure queues scripted errors that CheckCall and SetDevice count down per matching call,
 * and tests read back the recorded launches, allocated bytes and reset counts.
 */
#include "platform/GpuEmulator.h"

#include "platform/NumberText.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The emulated current device of this thread (the real runtime's default is 0).
thread_local int32_t t_nCurrentDevice = 0;

// Processor threads of one emulated launch.
int32_t LaunchThreads()
{
    // The same clamped number is reported as the multiprocessor count.
    return std::clamp(GetProcessorCount(), 1, 8);
}

} // namespace

// A negative count gives no devices, so Current() is -1 on every thread.
CGpuEmulator::CGpuEmulator(int32_t nDevices, int32_t nMajor)
    : m_nDevices(std::max(nDevices, 0))
    , m_nMajor(nMajor)
    , m_nReportedCount(std::max(nDevices, 0))
    , m_devices(static_cast<size_t>(std::max(nDevices, 0)))
{
}

CGpuEmulator::~CGpuEmulator()
{
    for (SDevice& d : m_devices)
        for (auto& a : d.allocations)
            delete[] a.first;
}

int32_t CGpuEmulator::CountFromEnvironment()
{
    // -1 means unset, empty, rejected by ReadNumber or outside 0..64; 0 is a valid count.
    const char* psz = std::getenv("VX_EMULATED_GPU_DEVICES");
    if (psz == nullptr || *psz == '\0')
        return -1;
    int32_t n = -1;
    if (!ReadNumber(std::string_view(psz), n) || n < 0 || n > 64)
        return -1;
    return n;
}

int32_t CGpuEmulator::Current() const
{
    // A thread that never called SetDevice gets device 0 when one exists, else -1.
    return t_nCurrentDevice >= 0 && t_nCurrentDevice < m_nDevices ? t_nCurrentDevice : -1;
}

// Needs m_mutex held. Each matching injection (device -1 matches any) is counted down: one made
// with nCall 3 lets two matching calls pass and fires on the third, then is erased. A fired Launch
// or Synchronize error becomes the device's sticky failure, returned by later checked calls until
// DeviceReset; other calls fail once.
int32_t CGpuEmulator::CheckCall(GpuCall call, int32_t nDevice)
{
    if (nDevice < 0)
        return GPU_ERROR_INVALID_DEVICE;
    for (auto it = m_injections.begin(); it != m_injections.end(); ++it) {
        if (it->call != call || (it->nDevice != -1 && it->nDevice != nDevice))
            continue;
        if (--it->nCountdown > 0)
            continue;
        const int32_t nError = it->nError;
        m_injections.erase(it);
        // A failed launch is reported by the next synchronisation; the
        // device stays failed until it is reset.
        if (call == GpuCall::Launch) {
            m_devices[static_cast<size_t>(nDevice)].nFailed = nError;
            return GPU_SUCCESS;
        }
        if (call == GpuCall::Synchronize)
            m_devices[static_cast<size_t>(nDevice)].nFailed = nError;
        return nError;
    }
    return m_devices[static_cast<size_t>(nDevice)].nFailed;
}

bool CGpuEmulator::Owns(int32_t nDevice, const void* p, size_t n) const
{
    if (nDevice < 0)
        return false;
    const auto& allocations = m_devices[static_cast<size_t>(nDevice)].allocations;
    const uint8_t* q = static_cast<const uint8_t*>(p);
    // upper_bound gives the first allocation starting after p; only the one before it can contain
    // p.
    auto it = allocations.upper_bound(q);
    if (it == allocations.begin())
        return false;
    --it;
    const size_t nOffset = static_cast<size_t>(q - it->first);
    // For 100 bytes at P, p = P + 40 passes with n up to 60, and P + 100 passes only with n = 0;
    // the subtraction comes after the offset test so it cannot wrap.
    return q >= it->first && nOffset <= it->second && n <= it->second - nOffset;
}

int32_t CGpuEmulator::GetDeviceCount(int32_t* pCount)
{
    // The reported count is set apart from the real one by SetReportedCount; on an error *pCount
    // is left unchanged.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nCountError != GPU_SUCCESS)
        return m_nCountError;
    *pCount = m_nReportedCount;
    return GPU_SUCCESS;
}

int32_t CGpuEmulator::GetDeviceProperties(SGpuProperties* pProps, int32_t nDevice)
{
    // Checks the real device count, not the reported one.
    if (pProps == nullptr || nDevice < 0 || nDevice >= m_nDevices)
        return GPU_ERROR_INVALID_DEVICE;
    *pProps = SGpuProperties {};
    std::snprintf(pProps->name, sizeof pProps->name, "Emulated device %d", static_cast<int>(nDevice));
    pProps->major = m_nMajor;
    pProps->minor = 0;
    pProps->totalGlobalMem = 1ull << 30;
    pProps->multiProcessorCount = LaunchThreads();
    pProps->clockRate = 1000000;
    return GPU_SUCCESS;
}

int32_t CGpuEmulator::SetDevice(int32_t nDevice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (nDevice < 0 || nDevice >= m_nDevices)
        return GPU_ERROR_INVALID_DEVICE;
    // Matched against the requested device rather than Current(), and never sets a sticky failure;
    // a fired injection leaves the thread's device unchanged.
    for (auto it = m_injections.begin(); it != m_injections.end(); ++it) {
        if (it->call != GpuCall::SetDevice || (it->nDevice != -1 && it->nDevice != nDevice))
            continue;
        if (--it->nCountdown > 0)
            continue;
        const int32_t nError = it->nError;
        m_injections.erase(it);
        return nError;
    }
    t_nCurrentDevice = nDevice;
    return GPU_SUCCESS;
}

int32_t CGpuEmulator::SetDeviceFlags(uint32_t /*nFlags*/)
{
    return Current() >= 0 ? GPU_SUCCESS : GPU_ERROR_INVALID_DEVICE;
}

int32_t CGpuEmulator::DeviceSynchronize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return CheckCall(GpuCall::Synchronize, Current());
}

int32_t CGpuEmulator::Malloc(void** ppDevice, size_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t nDevice = Current();
    // A failed device or injected error is returned even for a null ppDevice.
    const int32_t r = CheckCall(GpuCall::Malloc, nDevice);
    if (r != GPU_SUCCESS)
        return r;
    if (ppDevice == nullptr)
        return GPU_ERROR_INVALID_VALUE;
    // Zeroed, so that what a run leaves unwritten reads the same every time.
    uint8_t* p = new (std::nothrow) uint8_t[std::max<size_t>(nBytes, 1)]();
    if (p == nullptr)
        return GPU_ERROR_MEMORY_ALLOCATION;
    // A zero-byte request still gets one byte, giving a distinct key, but its recorded size stays
    // 0, so GetAllocatedBytes counts nothing and Owns accepts only n = 0.
    m_devices[static_cast<size_t>(nDevice)].allocations.emplace(p, nBytes);
    *ppDevice = p;
    return GPU_SUCCESS;
}

int32_t CGpuEmulator::Free(void* pDevice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t nDevice = Current();
    if (nDevice < 0)
        return GPU_ERROR_INVALID_DEVICE;
    if (pDevice == nullptr)
        return GPU_SUCCESS;
    SDevice& d = m_devices[static_cast<size_t>(nDevice)];
    // Only the start address of a block on the current device is accepted.
    auto it = d.allocations.find(static_cast<const uint8_t*>(pDevice));
    if (it == d.allocations.end())
        return GPU_ERROR_INVALID_VALUE;
    // Free skips CheckCall: the block is released even on a failed device, whose sticky failure is
    // then returned.
    delete[] it->first;
    d.allocations.erase(it);
    return d.nFailed;
}

int32_t CGpuEmulator::CopyToDevice(void* pDevice, const void* pHost, size_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t nDevice = Current();
    const int32_t r = CheckCall(GpuCall::CopyToDevice, nDevice);
    if (r != GPU_SUCCESS)
        return r;
    // The whole range must lie inside one allocation of the current device; a null host pointer is
    // accepted only for zero bytes.
    if (!Owns(nDevice, pDevice, nBytes) || (pHost == nullptr && nBytes != 0))
        return GPU_ERROR_INVALID_VALUE;
    if (nBytes != 0)
        std::memcpy(pDevice, pHost, nBytes);
    return GPU_SUCCESS;
}

int32_t CGpuEmulator::CopyToHost(void* pHost, const void* pDevice, size_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t nDevice = Current();
    const int32_t r = CheckCall(GpuCall::CopyToHost, nDevice);
    if (r != GPU_SUCCESS)
        return r;
    if (!Owns(nDevice, pDevice, nBytes) || (pHost == nullptr && nBytes != 0))
        return GPU_ERROR_INVALID_VALUE;
    if (nBytes != 0)
        std::memcpy(pHost, pDevice, nBytes);
    return GPU_SUCCESS;
}

int32_t CGpuEmulator::CopyToConstant(const void* pHost, size_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t nDevice = Current();
    const int32_t r = CheckCall(GpuCall::CopyToConstant, nDevice);
    if (r != GPU_SUCCESS)
        return r;
    // Writes from the start of the constant buffer; bytes past nBytes keep their earlier values.
    if (nBytes > kGpuConstantBytes || (pHost == nullptr && nBytes != 0))
        return GPU_ERROR_INVALID_VALUE;
    if (nBytes != 0)
        std::memcpy(m_devices[static_cast<size_t>(nDevice)].constant.data(), pHost, nBytes);
    return GPU_SUCCESS;
}

int32_t CGpuEmulator::CreateTexture(GpuTexture* pTexture, const void* pDevice, size_t nBytes, uint32_t nElementBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t nDevice = Current();
    if (nDevice < 0)
        return GPU_ERROR_INVALID_DEVICE;
    if (m_devices[static_cast<size_t>(nDevice)].nFailed != GPU_SUCCESS)
        return m_devices[static_cast<size_t>(nDevice)].nFailed;
    // At least one whole element is needed, so nElements is non-zero and marks the slot used: 10
    // bytes of 4-byte elements give 2 elements.
    if (pTexture == nullptr || (nElementBytes != 1 && nElementBytes != 4) || nBytes < nElementBytes
        || nBytes / nElementBytes > UINT32_MAX || !Owns(nDevice, pDevice, nBytes))
        return GPU_ERROR_INVALID_VALUE;
    for (uint32_t i = 0; i < kMaxTextures; ++i) {
        if (m_textures[i].nElements != 0)
            continue;
        // The texture only points into device memory; the handle is slot plus one, so 0 never
        // names a texture.
        m_textures[i]
            = { static_cast<const uint8_t*>(pDevice), static_cast<uint32_t>(nBytes / nElementBytes), nElementBytes };
        // Lets DeviceReset drop only this device's textures from the shared table.
        m_textureDevice[i] = nDevice;
        *pTexture = i + 1;
        return GPU_SUCCESS;
    }
    return GPU_ERROR_MEMORY_ALLOCATION;
}

int32_t CGpuEmulator::DestroyTexture(GpuTexture texture)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The current device is not checked: any thread may destroy any texture.
    if (texture < 1 || texture > kMaxTextures || m_textures[texture - 1].nElements == 0)
        return GPU_ERROR_INVALID_VALUE;
    m_textures[texture - 1] = {};
    return GPU_SUCCESS;
}

int32_t CGpuEmulator::Launch(const SGpuKernel& kernel, const void* pArgs, size_t nArgBytes)
{
    SGpuHostView view;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int32_t nDevice = Current();
        if (nDevice < 0)
            return GPU_ERROR_INVALID_DEVICE;
        if (kernel.pfnEmulated == nullptr || pArgs == nullptr || nArgBytes < sizeof(int32_t))
            return GPU_ERROR_INVALID_VALUE;
        int32_t nIter = 0;
        // The first int32_t of the arguments is recorded as the iteration number.
        std::memcpy(&nIter, pArgs, sizeof nIter);
        // Recorded before the failure check, so failed launches also appear in GetLaunches.
        m_launches.push_back(
            { nDevice, kernel.pszName != nullptr ? kernel.pszName : "", nIter, std::this_thread::get_id() });
        // An injected launch failure, or a device that failed before: the
        // kernel does not run, and the next synchronisation reports it.
        if (CheckCall(GpuCall::Launch, nDevice) != GPU_SUCCESS
            || m_devices[static_cast<size_t>(nDevice)].nFailed != GPU_SUCCESS)
            return GPU_SUCCESS;
        // The kernel uses these pointers after the lock is released, so other calls are not
        // blocked while it runs.
        view.pConstant = m_devices[static_cast<size_t>(nDevice)].constant.data();
        view.pTextures = m_textures.data();
        view.nTextures = kMaxTextures;
    }
    // The items in slices over a few threads; every item is independent.
    const int32_t nThreads = LaunchThreads();
    // Ceiling division: 10 items on 4 threads give slices 0-2, 3-5, 6-8 and 9; a slice starting
    // past the end runs nothing because nEnd is clamped.
    const uint32_t nSlice = (kGpuLaunchItems + static_cast<uint32_t>(nThreads) - 1) / static_cast<uint32_t>(nThreads);
    auto run = [&](uint32_t nFirst) {
        const uint32_t nEnd = std::min(nFirst + nSlice, kGpuLaunchItems);
        for (uint32_t i = nFirst; i < nEnd; ++i)
            kernel.pfnEmulated(pArgs, view, i);
    };
    std::vector<std::thread> threads;
    for (int32_t t = 1; t < nThreads; ++t)
        threads.emplace_back(run, static_cast<uint32_t>(t) * nSlice);
    // The caller runs the first slice itself and returns only after every item has run.
    run(0);
    for (std::thread& t : threads)
        t.join();
    return GPU_SUCCESS;
}

const char* CGpuEmulator::GetErrorString(int32_t nError)
{
    switch (nError) {
    case GPU_SUCCESS:
        return "no error";
    case GPU_ERROR_INVALID_VALUE:
        return "invalid argument";
    case GPU_ERROR_MEMORY_ALLOCATION:
        return "out of memory";
    case GPU_ERROR_NO_DEVICE:
        return "no CUDA-capable device is detected";
    case GPU_ERROR_INVALID_DEVICE:
        return "invalid device ordinal";
    case GPU_ERROR_INVALID_HANDLE:
        return "invalid resource handle";
    case GPU_ERROR_LAUNCH_FAILURE:
        return "unspecified launch failure";
    default:
        return "unknown error";
    }
}

int32_t CGpuEmulator::DeviceReset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t nDevice = Current();
    if (nDevice < 0)
        return GPU_ERROR_INVALID_DEVICE;
    // Only the current device is reset: blocks freed, constant buffer zeroed, sticky failure
    // cleared, its textures dropped; queued injections stay.
    SDevice& d = m_devices[static_cast<size_t>(nDevice)];
    for (auto& a : d.allocations)
        delete[] a.first;
    d.allocations.clear();
    d.constant.fill(0);
    d.nFailed = GPU_SUCCESS;
    ++d.nResets;
    for (uint32_t i = 0; i < kMaxTextures; ++i)
        if (m_textures[i].nElements != 0 && m_textureDevice[i] == nDevice)
            m_textures[i] = {};
    return GPU_SUCCESS;
}

void CGpuEmulator::InjectFailure(GpuCall call, int32_t nDevice, int32_t nCall, int32_t nError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // nCall below 1 becomes 1, so the next matching call fails.
    m_injections.push_back({ call, nDevice, std::max(nCall, 1), nError });
}

void CGpuEmulator::SetReportedCount(int32_t nCount, int32_t nError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nReportedCount = nCount;
    m_nCountError = nError;
}

std::vector<CGpuEmulator::SLaunch> CGpuEmulator::GetLaunches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_launches;
}

size_t CGpuEmulator::GetAllocatedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const SDevice& d : m_devices)
        for (const auto& a : d.allocations)
            n += a.second;
    return n;
}

int32_t CGpuEmulator::GetResetCount(int32_t nDevice) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return nDevice >= 0 && nDevice < m_nDevices ? m_devices[static_cast<size_t>(nDevice)].nResets : 0;
}
