// Reads arbitrary bytes as a TIFF held in memory, as the image loader reads
// a file: directories, EXIF and GPS directories, profile, strips or tiles of
// every accepted layout into a 16-bit RGB image.
#include "image/formats/TiffReader.h"
#include "image/pixels/CAImageRGB16.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CAImageRGB16 image;
    ReadTiffFromMemory(image, pData, nSize, nullptr);
    return 0;
}
