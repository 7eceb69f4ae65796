#pragma once
// The processor check of start-up: the program needs AVX, and AVX needs the
// operating system's support as well as the processor's (the system must
// save the wide registers on a task switch, which it reports in XCR0).

// True when the processor has AVX and the operating system has enabled it:
// the compiler's run-time processor test, which reads CPUID leaf 1 (the
// OSXSAVE and AVX bits) and then XCR0 (SSE and AVX state saved). Start-up
// tests stand in their own answer through the application object.
bool IsAvxSupported();
