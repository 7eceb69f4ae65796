// Decodes arbitrary bytes as a camera raw file held in memory, as the raw
// decoder program decodes raw files, in this process so that the decoder
// library's own faults show: open, EXIF and GPS fields, unpack, half-size
// processing and the copy into a 16-bit image. The decoder's raw buffers are
// capped low so that hostile sizes end quickly.
//
// The replay of the corpus and of the inputs the decoder library aborts on
// (kept apart in fuzz/crashes/raw, where the fuzzer does not start) goes
// through the loader instead, as the programs decode: each input written to
// an unnamed file and decoded by the raw decoder program, which may fail on
// it while this process goes on.
#include "image/core/CTaskProgress.h"
#include "image/formats/RawReader.h"
#include "image/pixels/CAImageRGB16.h"

#include <cstddef>
#include <cstdint>
#if VX_FUZZ_REPLAY
#include "platform/UniqueFd.h"
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kFuzzRawMemoryMb = 16;

void DecodeOnce(const uint8_t* pData, size_t nSize, CTaskProgress* pTask, int32_t nExposure, int32_t nColorSpace)
{
    CAImageRGB16 image;
    float wb[4] = {};
    SRawLoadOptions options;
    options.nExposure = nExposure;
    options.nRawColorSpace = nColorSpace;
    options.bLightRecovery = true;
    options.pWbMultipliers = wb;
    options.nMaxRawMemoryMb = kFuzzRawMemoryMb;
#if VX_FUZZ_REPLAY
    CUniqueFd fd(::memfd_create("fuzz-raw", MFD_CLOEXEC));
    if (fd.Get() < 0 || ::pwrite(fd.Get(), pData, nSize, 0) != static_cast<ssize_t>(nSize))
        return;
    LoadRawFromFile(&image, fd.Get(), pTask, options);
#else
    LoadRawFromMemory(&image, pData, nSize, pTask, options);
#endif
    // The EXIF block built from the file's fields must be whole.
    volatile uint32_t nSum = 0;
    for (uint64_t i = 0; i < image.m_exif.m_nBlockSize; ++i)
        nSum = nSum + image.m_exif.m_pBlock[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CTaskProgress task;
    DecodeOnce(pData, nSize, &task, 0, 0);
    DecodeOnce(pData, nSize, nullptr, -3, 4);
    return 0;
}
