// Reads arbitrary bytes as a GIF file, through the stream the image loader
// reads a file with, into a 16-bit RGB image.
#include "image/formats/GifReader.h"
#include "image/pixels/CAImageRGB16.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // A stream over no bytes cannot be made: read one zero byte instead.
    static uint8_t nZero = 0;
    FILE* pFile = nSize > 0 ? fmemopen(const_cast<uint8_t*>(pData), nSize, "rb") : fmemopen(&nZero, 1, "rb");
    if (pFile == nullptr)
        return 0;
    CAImageRGB16 image;
    ReadGifStream(image, pFile, nullptr);
    std::fclose(pFile);
    return 0;
}
