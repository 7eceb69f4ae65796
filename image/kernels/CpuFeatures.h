#pragma once
// The processor features the vector row kernels are chosen by, looked up
// once.

// Whether the processor runs AVX2 (false off x86).
bool CpuHasAvx2();
