// Reads arbitrary bytes as a picture to lay over an image (PNG, TIFF or
// JPEG by their first bytes) and copies it into an 8-bit RGBA image.
#include "image/formats/OverlayPicture.h"
#include "image/pixels/CAImageRGBA8.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    COverlayBitmap bitmap;
    if (DecodeOverlayPicture(pData, nSize, bitmap, nullptr) == 1) {
        CAImageRGBA8 image;
        image.LoadFromBitmap(bitmap, nullptr);
    }
    return 0;
}
