/*
 * Reports AVX2 support, asking the processor only on the first call.
 */
#include "image/kernels/CpuFeatures.h"

bool CpuHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool bAvx2 = __builtin_cpu_supports("avx2");
    return bAvx2;
#else
    return false;
#endif
}
