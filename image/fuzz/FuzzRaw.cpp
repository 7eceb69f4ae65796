// Decodes arbitrary bytes as a camera raw file held in memory, as the image
// loader decodes raw files: open, EXIF and GPS fields, unpack, half-size
// processing and the copy into a 16-bit image. The decoder's raw buffers are
// capped low so that hostile sizes end quickly.
#include "image/core/CTaskProgress.h"
#include "image/formats/RawReader.h"
#include "image/pixels/CAImageRGB16.h"

#include <cstddef>
#include <cstdint>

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
    LoadRawFromMemory(&image, pData, nSize, pTask, options);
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
