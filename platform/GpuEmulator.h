#pragma once
// An accelerator emulated on the processor: nDevices devices whose memory is
// host memory owned by the device, a constant table per device, fetch
// objects, and launches that run the kernel's emulated form over the 65536
// items on a few processor threads before Launch returns. The current
// device belongs to the calling thread, as on the real runtime; memory,
// copies and fetch objects are checked against the current device, so a
// thread that uses another device's memory gets an error.
//
// A failure can be injected at the n-th call of one kind on one device. A
// failed launch, like on the real device, shows at the next synchronisation
// and leaves the device failed (every later call on it returns the same
// error) until DeviceReset.

#include "platform/GpuRuntime.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class GpuCall : int32_t {
    SetDevice,
    Malloc,
    CopyToDevice,
    CopyToHost,
    CopyToConstant,
    Launch,
    Synchronize,
};

class CGpuEmulator : public IGpuRuntime {
public:
    // Devices report compute capability nMajor.0.
    explicit CGpuEmulator(int32_t nDevices, int32_t nMajor = 3);
    ~CGpuEmulator() override;

    int32_t GetDeviceCount(int32_t* pCount) override;
    int32_t GetDeviceProperties(SGpuProperties* pProps, int32_t nDevice) override;
    int32_t SetDevice(int32_t nDevice) override;
    int32_t SetDeviceFlags(uint32_t nFlags) override;
    int32_t DeviceSynchronize() override;
    int32_t Malloc(void** ppDevice, size_t nBytes) override;
    int32_t Free(void* pDevice) override;
    int32_t CopyToDevice(void* pDevice, const void* pHost, size_t nBytes) override;
    int32_t CopyToHost(void* pHost, const void* pDevice, size_t nBytes) override;
    int32_t CopyToConstant(const void* pHost, size_t nBytes) override;
    int32_t CreateTexture(GpuTexture* pTexture, const void* pDevice, size_t nBytes, uint32_t nElementBytes) override;
    int32_t DestroyTexture(GpuTexture texture) override;
    int32_t Launch(const SGpuKernel& kernel, const void* pArgs, size_t nArgBytes) override;
    const char* GetErrorString(int32_t nError) override;
    int32_t DeviceReset() override;

    // The nCall-th call (from 1) of kind `call` on device nDevice from now on
    // fails with nError; -1 as nDevice counts the calls on every device.
    void InjectFailure(GpuCall call, int32_t nDevice, int32_t nCall, int32_t nError);
    // The device count GetDeviceCount reports from now on, or an error it returns.
    void SetReportedCount(int32_t nCount, int32_t nError = GPU_SUCCESS);

    struct SLaunch {
        int32_t nDevice;
        std::string strKernel;
        // First item of the launch divided by 65536 (the unit), read from
        // the argument record's first 32-bit value.
        int32_t nIter;
        std::thread::id thread;
    };
    std::vector<SLaunch> GetLaunches() const;
    // Bytes of device memory allocated and not freed, over all devices.
    size_t GetAllocatedBytes() const;
    // Calls to DeviceReset per device.
    int32_t GetResetCount(int32_t nDevice) const;

    // Device count of VX_EMULATED_GPU_DEVICES, or -1 when it is not set (or
    // not a number from 0 to 64).
    static int32_t CountFromEnvironment();

private:
    struct SDevice {
        // Start address -> bytes.
        std::map<const uint8_t*, size_t> allocations;
        std::array<uint8_t, kGpuConstantBytes> constant {};
        // Sticky error of a failed launch; 0 when none.
        int32_t nFailed = GPU_SUCCESS;
        int32_t nResets = 0;
    };
    struct SInjection {
        GpuCall call;
        int32_t nDevice;
        int32_t nCountdown;
        int32_t nError;
    };
    static constexpr uint32_t kMaxTextures = 256;

    // Current device of the calling thread, or -1 when it is not a device.
    int32_t Current() const;
    // Error of the call on the current device (sticky or injected); locked.
    int32_t CheckCall(GpuCall call, int32_t nDevice);
    // The allocation of device nDevice holding [p, p + n); locked.
    bool Owns(int32_t nDevice, const void* p, size_t n) const;

    const int32_t m_nDevices;
    const int32_t m_nMajor;
    int32_t m_nReportedCount;
    int32_t m_nCountError = GPU_SUCCESS;
    mutable std::mutex m_mutex;
    std::vector<SDevice> m_devices;
    std::vector<SInjection> m_injections;
    std::vector<SLaunch> m_launches;
    std::array<SGpuEmulatedTexture, kMaxTextures> m_textures {};
    std::array<int32_t, kMaxTextures> m_textureDevice {};
};
