#pragma once
// The largest heap block asked for while a CHeapWatch lives. Sanitizer
// builds see every block through their allocator's hooks; other builds see
// none (Largest() stays 0), so a test's bound holds there trivially.

#include <atomic>
#include <cstddef>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's hooks, called with every heap block asked for.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*pMallocHook)(const volatile void*, size_t), void (*pFreeHook)(const volatile void*));
#define VX_WATCH_HEAP 1
#endif

namespace heap_test {

inline std::atomic<bool> g_bWatchHeap { false };
inline std::atomic<size_t> g_nLargestBlock { 0 };

#if VX_WATCH_HEAP
inline void OnMalloc(const volatile void* /*p*/, size_t nSize)
{
    if (!g_bWatchHeap.load(std::memory_order_relaxed))
        return;
    size_t nLargest = g_nLargestBlock.load(std::memory_order_relaxed);
    while (nSize > nLargest && !g_nLargestBlock.compare_exchange_weak(nLargest, nSize)) { }
}
inline void OnFree(const volatile void* /*p*/) { }
#endif

class CHeapWatch {
public:
    CHeapWatch()
    {
#if VX_WATCH_HEAP
        static const bool bInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        EXPECT_TRUE(bInstalled);
#endif
        g_nLargestBlock = 0;
        g_bWatchHeap = true;
    }
    ~CHeapWatch()
    {
        g_bWatchHeap = false;
    }
    CHeapWatch(const CHeapWatch&) = delete;
    CHeapWatch& operator=(const CHeapWatch&) = delete;
    size_t Largest() const
    {
        return g_nLargestBlock;
    }
};

} // namespace heap_test
