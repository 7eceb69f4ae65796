#pragma once

#include <cstdint>

// Pixel-format id of an image.
enum ImageKind : uint32_t {
    IMAGE_KIND_NONE = 0,
    IMAGE_KIND_RGB8 = 1,
    IMAGE_KIND_RGBA8 = 2,
    IMAGE_KIND_RGB16 = 4,
    IMAGE_KIND_RGB8_MT = 5,
    IMAGE_KIND_RGB16_MT = 6,
    IMAGE_KIND_YUV16 = 7,
    IMAGE_KIND_UV16 = 8,
    IMAGE_KIND_GRAY8 = 9,
    IMAGE_KIND_GRAY16 = 10,
};

// Source file kind of an image's pixels.
enum ImageSourceType : uint32_t {
    SOURCE_NONE = 0,
    SOURCE_JPEG = 1,
    SOURCE_TIFF = 2,
    SOURCE_PNG = 3,
    SOURCE_RAW = 4,
    SOURCE_BMP = 5,
    SOURCE_GIF = 6,
};
