// Reads arbitrary bytes as a PNG held in memory, as the image loader reads a
// file, into a 16-bit RGB image.
#include "image/formats/PngReader.h"
#include "image/pixels/CAImageRGB16.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CAImageRGB16 image;
    ReadPngFromMemory(image, pData, nSize, nullptr);
    return 0;
}
