// The vendor's runtime library as the accelerator runtime: loaded with
// dlopen when the program asks for it, every entry point looked up by name,
// so that the program starts and runs on machines without the library or
// without a device. The runtime's header supplies the types only; nothing
// links against the library. The kernels come as a fat binary that the
// runtime loads as a library (context-independent, loaded into each device
// on first use), with the offset table as its constant global "nOffsets".

#include "platform/GpuRuntime.h"

#include <cuda_runtime_api.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The library names tried in order: the one of the toolkit the kernels were
// built with first.
const char* const kLibraryNames[] = {
#ifdef VX_CUDART_SONAME
    VX_CUDART_SONAME,
#endif
    "libcudart.so",
};

// Stores the symbol under the pointer's own type; a missing symbol gives null and false.
template <class F> bool Resolve(void* hLibrary, F*& pfn, const char* pszName)
{
    pfn = reinterpret_cast<F*>(dlsym(hLibrary, pszName));
    return pfn != nullptr;
}

// Implements IGpuRuntime over function pointers that Load fills. Every other method assumes Load
// succeeded, which CreateCudaRuntime ensures by discarding the object otherwise. Results are the
// runtime's own error codes returned as int32_t, and GetErrorString turns them into text.
class CCudaRuntime : public IGpuRuntime {
public:
    // A module is loaded only after every entry point has resolved, so a set m_library implies the
    // unload function exists; the dlclose branch covers a Load that failed after opening the
    // library.
    ~CCudaRuntime() override
    {
        // The process may still hold device work of other users of the
        // library: the library handle stays open, the module is unloaded.
        if (m_library != nullptr && m_pfnLibraryUnload != nullptr)
            m_pfnLibraryUnload(m_library);
        else if (m_hLibrary != nullptr)
            dlclose(m_hLibrary);
    }

    bool Load(const void* pModuleImage)
    {
        if (pModuleImage == nullptr)
            return false;
        for (const char* pszName : kLibraryNames) {
            // RTLD_NOW resolves the library's own dependencies when it opens, so a broken
            // installation fails here rather than at a later call; the first name that opens is
            // used.
            m_hLibrary = dlopen(pszName, RTLD_NOW | RTLD_LOCAL);
            if (m_hLibrary != nullptr)
                break;
        }
        if (m_hLibrary == nullptr)
            return false;
        // Stops at the first missing entry point; a library lacking any one of them is refused as
        // a whole.
        const bool bAll = Resolve(m_hLibrary, m_pfnGetDeviceCount, "cudaGetDeviceCount")
            && Resolve(m_hLibrary, m_pfnGetDeviceProperties, "cudaGetDeviceProperties")
            && Resolve(m_hLibrary, m_pfnDeviceGetAttribute, "cudaDeviceGetAttribute")
            && Resolve(m_hLibrary, m_pfnSetDevice, "cudaSetDevice")
            && Resolve(m_hLibrary, m_pfnSetDeviceFlags, "cudaSetDeviceFlags")
            && Resolve(m_hLibrary, m_pfnDeviceSynchronize, "cudaDeviceSynchronize")
            && Resolve(m_hLibrary, m_pfnMalloc, "cudaMalloc") && Resolve(m_hLibrary, m_pfnFree, "cudaFree")
            && Resolve(m_hLibrary, m_pfnMemcpy, "cudaMemcpy")
            && Resolve(m_hLibrary, m_pfnCreateTextureObject, "cudaCreateTextureObject")
            && Resolve(m_hLibrary, m_pfnDestroyTextureObject, "cudaDestroyTextureObject")
            && Resolve(m_hLibrary, m_pfnLaunchKernel, "cudaLaunchKernel")
            && Resolve(m_hLibrary, m_pfnGetErrorString, "cudaGetErrorString")
            && Resolve(m_hLibrary, m_pfnDeviceReset, "cudaDeviceReset")
            && Resolve(m_hLibrary, m_pfnLibraryLoadData, "cudaLibraryLoadData")
            && Resolve(m_hLibrary, m_pfnLibraryUnload, "cudaLibraryUnload")
            && Resolve(m_hLibrary, m_pfnLibraryGetKernel, "cudaLibraryGetKernel")
            && Resolve(m_hLibrary, m_pfnLibraryGetGlobal, "cudaLibraryGetGlobal");
        if (!bAll)
            return false;
        // No driver or no device: the load fails, and so does the runtime.
        return m_pfnLibraryLoadData(&m_library, pModuleImage, nullptr, nullptr, 0, nullptr, nullptr, 0) == cudaSuccess;
    }

    int32_t GetDeviceCount(int32_t* pCount) override
    {
        int n = 0;
        // *pCount is written only on success, so the caller's value survives a failure.
        const cudaError_t r = m_pfnGetDeviceCount(&n);
        if (r == cudaSuccess)
            *pCount = n;
        return r;
    }

    int32_t GetDeviceProperties(SGpuProperties* pProps, int32_t nDevice) override
    {
        cudaDeviceProp prop;
        std::memset(&prop, 0, sizeof prop);
        const cudaError_t r = m_pfnGetDeviceProperties(&prop, nDevice);
        if (r != cudaSuccess)
            return r;
        *pProps = SGpuProperties {};
        // The name is cut to the size of the target field and always terminated.
        std::memcpy(pProps->name, prop.name, sizeof pProps->name);
        pProps->name[sizeof pProps->name - 1] = '\0';
        pProps->major = prop.major;
        pProps->minor = prop.minor;
        pProps->totalGlobalMem = prop.totalGlobalMem;
        pProps->multiProcessorCount = prop.multiProcessorCount;
        int nClock = 0;
        // When this attribute query fails, clockRate stays 0 and the call still reports success.
        if (m_pfnDeviceGetAttribute(&nClock, cudaDevAttrClockRate, nDevice) == cudaSuccess)
            pProps->clockRate = nClock;
        return cudaSuccess;
    }

    // These wrappers pass their arguments and result through unchanged.
    int32_t SetDevice(int32_t nDevice) override { return m_pfnSetDevice(nDevice); }
    int32_t SetDeviceFlags(uint32_t nFlags) override { return m_pfnSetDeviceFlags(nFlags); }
    int32_t DeviceSynchronize() override { return m_pfnDeviceSynchronize(); }
    int32_t Malloc(void** ppDevice, size_t nBytes) override { return m_pfnMalloc(ppDevice, nBytes); }
    int32_t Free(void* pDevice) override { return m_pfnFree(pDevice); }

    int32_t CopyToDevice(void* pDevice, const void* pHost, size_t nBytes) override
    {
        return m_pfnMemcpy(pDevice, pHost, nBytes, cudaMemcpyHostToDevice);
    }

    int32_t CopyToHost(void* pHost, const void* pDevice, size_t nBytes) override
    {
        return m_pfnMemcpy(pHost, pDevice, nBytes, cudaMemcpyDeviceToHost);
    }

    int32_t CopyToConstant(const void* pHost, size_t nBytes) override
    {
        // Checked twice: against the interface limit before any lookup, then against the size the
        // module gives the global.
        if (nBytes > kGpuConstantBytes)
            return cudaErrorInvalidValue;
        void* pSymbol = nullptr;
        size_t nSymbolBytes = 0;
        // The global is looked up on every call, and its address is the destination of an ordinary
        // host-to-device copy.
        const cudaError_t r = m_pfnLibraryGetGlobal(&pSymbol, &nSymbolBytes, m_library, "nOffsets");
        if (r != cudaSuccess)
            return r;
        if (nBytes > nSymbolBytes)
            return cudaErrorInvalidValue;
        return m_pfnMemcpy(pSymbol, pHost, nBytes, cudaMemcpyHostToDevice);
    }

    int32_t CreateTexture(GpuTexture* pTexture, const void* pDevice, size_t nBytes, uint32_t nElementBytes) override
    {
        // Only single-channel unsigned elements of 8 or 32 bits are accepted; 4 bytes gives desc.x
        // = 32.
        if (nElementBytes != 1 && nElementBytes != 4)
            return cudaErrorInvalidValue;
        cudaResourceDesc res;
        std::memset(&res, 0, sizeof res);
        res.resType = cudaResourceTypeLinear;
        res.res.linear.devPtr = const_cast<void*>(pDevice);
        res.res.linear.desc.x = static_cast<int>(8 * nElementBytes);
        res.res.linear.desc.f = cudaChannelFormatKindUnsigned;
        res.res.linear.sizeInBytes = nBytes;
        cudaTextureDesc tex;
        std::memset(&tex, 0, sizeof tex);
        // Clamped, point-filtered reads with unnormalized coordinates return the stored element at
        // an integer index.
        tex.addressMode[0] = cudaAddressModeClamp;
        tex.filterMode = cudaFilterModePoint;
        tex.readMode = cudaReadModeElementType;
        tex.normalizedCoords = 0;
        cudaTextureObject_t object = 0;
        const cudaError_t r = m_pfnCreateTextureObject(&object, &res, &tex, nullptr);
        if (r == cudaSuccess)
            *pTexture = object;
        return r;
    }

    int32_t DestroyTexture(GpuTexture texture) override
    {
        return m_pfnDestroyTextureObject(static_cast<cudaTextureObject_t>(texture));
    }

    int32_t Launch(const SGpuKernel& kernel, const void* pArgs, size_t /*nArgBytes*/) override
    {
        cudaKernel_t hKernel = nullptr;
        {
            // The map is shared by every thread that launches through this object; the lock covers
            // the lookup and the insert but not the launch.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_kernels.find(kernel.pszName);
            if (it == m_kernels.end()) {
                // A failed lookup is not cached, so a later launch of the same name tries again.
                const cudaError_t r = m_pfnLibraryGetKernel(&hKernel, m_library, kernel.pszName);
                if (r != cudaSuccess)
                    return r;
                // The key copies the name, so the caller's string need not outlive the call.
                m_kernels.emplace(kernel.pszName, hKernel);
            } else {
                hKernel = it->second;
            }
        }
        // The argument record is the kernel's one parameter.
        void* args[] = { const_cast<void*>(pArgs) };
        // The kernel handle goes where the launch takes a function. The grid is kGpuLaunchBlocks
        // blocks of kGpuBlockSide by kGpuBlockSide threads, with no dynamic shared memory, on the
        // default stream. The launch is asynchronous, so kernel faults can surface later, for
        // example at DeviceSynchronize.
        return m_pfnLaunchKernel(reinterpret_cast<const void*>(hKernel), dim3(kGpuLaunchBlocks, 1, 1),
            dim3(kGpuBlockSide, kGpuBlockSide, 1), args, 0, nullptr);
    }

    const char* GetErrorString(int32_t nError) override
    {
        return m_pfnGetErrorString(static_cast<cudaError_t>(nError));
    }

    int32_t DeviceReset() override { return m_pfnDeviceReset(); }

private:
    // The dlopen handle, kept open for the object's life once a module is loaded.
    void* m_hLibrary = nullptr;
    cudaLibrary_t m_library = nullptr;
    std::mutex m_mutex;
    // Kernel handles by name, filled on the first launch of each name.
    std::map<std::string, cudaKernel_t> m_kernels;

    decltype(&cudaGetDeviceCount) m_pfnGetDeviceCount = nullptr;
    decltype(&cudaGetDeviceProperties) m_pfnGetDeviceProperties = nullptr;
    decltype(&cudaDeviceGetAttribute) m_pfnDeviceGetAttribute = nullptr;
    decltype(&cudaSetDevice) m_pfnSetDevice = nullptr;
    decltype(&cudaSetDeviceFlags) m_pfnSetDeviceFlags = nullptr;
    decltype(&cudaDeviceSynchronize) m_pfnDeviceSynchronize = nullptr;
    // Written out as the exported C signature rather than taken with decltype.
    cudaError_t (*m_pfnMalloc)(void**, size_t) = nullptr;
    decltype(&cudaFree) m_pfnFree = nullptr;
    decltype(&cudaMemcpy) m_pfnMemcpy = nullptr;
    decltype(&cudaCreateTextureObject) m_pfnCreateTextureObject = nullptr;
    decltype(&cudaDestroyTextureObject) m_pfnDestroyTextureObject = nullptr;
    cudaError_t (*m_pfnLaunchKernel)(const void*, dim3, dim3, void**, size_t, cudaStream_t) = nullptr;
    decltype(&cudaGetErrorString) m_pfnGetErrorString = nullptr;
    decltype(&cudaDeviceReset) m_pfnDeviceReset = nullptr;
    decltype(&cudaLibraryLoadData) m_pfnLibraryLoadData = nullptr;
    decltype(&cudaLibraryUnload) m_pfnLibraryUnload = nullptr;
    decltype(&cudaLibraryGetKernel) m_pfnLibraryGetKernel = nullptr;
    decltype(&cudaLibraryGetGlobal) m_pfnLibraryGetGlobal = nullptr;
};

} // namespace

std::unique_ptr<IGpuRuntime> CreateCudaRuntime(const void* pModuleImage)
{
    // When Load fails, the object is destroyed here, which closes the library if it was opened.
    auto pRuntime = std::make_unique<CCudaRuntime>();
    if (!pRuntime->Load(pModuleImage))
        return nullptr;
    return pRuntime;
}
