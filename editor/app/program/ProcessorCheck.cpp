#include "editor/app/program/ProcessorCheck.h"

bool IsAvxSupported()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
#else
    // Other processors run the scalar paths only.
    return true;
#endif
}
