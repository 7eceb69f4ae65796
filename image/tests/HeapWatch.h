#pragma once
// The heap blocks a piece of code asks for, seen through the sanitizer
// runtime's allocation hooks: the largest block and the sum of all blocks
// asked for while a watch lives (an upper bound of the peak the code adds).
// Builds without a sanitizer see no block (both 0).

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's hooks, called with every heap block asked for.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*pMallocHook)(const volatile void*, size_t), void (*pFreeHook)(const volatile void*));
#define VX_WATCH_HEAP 1
#endif

namespace heap_watch {

inline std::atomic<bool> g_bWatchHeap { false };
inline std::atomic<size_t> g_nLargestBlock { 0 };
inline std::atomic<size_t> g_nTotalBytes { 0 };

#if VX_WATCH_HEAP
inline void OnMalloc(const volatile void* /*p*/, size_t nSize)
{
    if (!g_bWatchHeap.load(std::memory_order_relaxed))
        return;
    g_nTotalBytes.fetch_add(nSize, std::memory_order_relaxed);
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
        g_nTotalBytes = 0;
        g_bWatchHeap = true;
    }
    CHeapWatch(const CHeapWatch&) = delete;
    CHeapWatch& operator=(const CHeapWatch&) = delete;
    ~CHeapWatch()
    {
        g_bWatchHeap = false;
    }
    size_t Largest() const
    {
        return g_nLargestBlock;
    }
    size_t Total() const
    {
        return g_nTotalBytes;
    }
};

// Runs fn under a watch: gives what fn returns, and in nLargest the largest
// block asked for meanwhile.
template <class F> auto LargestBlockDuring(F&& fn, size_t& nLargest)
{
    CHeapWatch watch;
    auto result = fn();
    nLargest = watch.Largest();
    return result;
}

} // namespace heap_watch
