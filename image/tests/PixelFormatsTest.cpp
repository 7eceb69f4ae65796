// Pixel formats: every row conversion against values worked out from the
// conversion formulas, golden hashes of a gradient for every pair of
// formats, the other writers, pixel access, rectangle copies, bitmap views,
// the luma/chroma composite and the histogram family.

#include "image/pixels/BitmapPixelFormat.h"
#include "image/pixels/CAImageGrayScale8Align.h"
#include "image/tests/ImageTestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <typeinfo>

using namespace image_test;

namespace {

// One row of source pixels per kind; UV16 has none, so it never appears as a source in the
// conversion table.
struct SSourcePixels {
    uint32_t nKind;
    std::vector<Px> pixels;
};

// One source and destination pair: expected[i] is what source pixel i must become, with the
// destination's own channel count.
struct SConversionCase {
    uint32_t nSrcKind;
    uint32_t nDstKind;
    std::vector<Px> expected;
};

// Source pixels of each kind, in logical order.
const std::vector<SSourcePixels> kSourcePixels = {
    { IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 65535, 0, 0 }, { 0, 65535, 0 }, { 0, 0, 65535 },
            { 32768, 32768, 32768 }, { 32767, 32767, 32767 }, { 4863, 13440, 22017 }, { 65280, 65280, 65280 },
            { 1000, 40000, 20000 } } },
    { IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 65535, 0, 0 }, { 0, 65535, 0 }, { 0, 0, 65535 },
            { 32768, 32768, 32768 }, { 32767, 32767, 32767 }, { 4863, 13440, 22017 }, { 65280, 65280, 65280 },
            { 1000, 40000, 20000 } } },
    { IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 200, 30, 90 } } },
    { IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 200, 30, 90 } } },
    { IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 0 }, { 255, 255, 255, 7 }, { 255, 0, 0, 255 }, { 0, 255, 0, 1 }, { 0, 0, 255, 2 },
            { 128, 128, 128, 3 }, { 127, 127, 127, 4 }, { 18, 52, 86, 5 }, { 200, 30, 90, 6 } } },
    { IMAGE_KIND_GRAY16, { { 0 }, { 65535 }, { 32768 }, { 32767 }, { 4863 }, { 255 }, { 256 } } },
    { IMAGE_KIND_GRAY8, { { 0 }, { 255 }, { 128 }, { 127 }, { 1 } } },
    { IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 65535, 0, 0 }, { 32768, 0, 0 }, { 30000, 32767, -32768 }, { 40000, -32768, 32767 },
            { 1000, -2000, 3000 }, { 65535, 100, 100 }, { 500, 20000, -20000 } } },
};

// Expected destination pixels, one entry per source pixel.
const std::vector<SConversionCase> kConversionCases = {
    { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 65535, 0, 0 }, { 0, 65535, 0 }, { 0, 0, 65535 },
            { 32768, 32768, 32768 }, { 32767, 32767, 32767 }, { 4863, 13440, 22017 }, { 65280, 65280, 65280 },
            { 1000, 40000, 20000 } } },
    { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 65535, 0, 0 }, { 0, 65535, 0 }, { 0, 0, 65535 },
            { 32768, 32768, 32768 }, { 32767, 32767, 32767 }, { 4863, 13440, 22017 }, { 65280, 65280, 65280 },
            { 1000, 40000, 20000 } } },
    { IMAGE_KIND_RGB16, IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 255, 255, 255 }, { 3, 156, 78 } } },
    { IMAGE_KIND_RGB16, IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 255, 255, 255 }, { 3, 156, 78 } } },
    { IMAGE_KIND_RGB16, IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 },
            { 128, 128, 128, 255 }, { 127, 127, 127, 255 }, { 18, 52, 86, 255 }, { 255, 255, 255, 255 },
            { 3, 156, 78, 255 } } },
    { IMAGE_KIND_RGB16, IMAGE_KIND_GRAY16,
        { { 0 }, { 65531 }, { 19593 }, { 38467 }, { 7469 }, { 32766 }, { 32765 }, { 11852 }, { 65276 }, { 26057 } } },
    { IMAGE_KIND_RGB16, IMAGE_KIND_GRAY8,
        { { 0 }, { 255 }, { 76 }, { 150 }, { 29 }, { 127 }, { 127 }, { 46 }, { 254 }, { 101 } } },
    { IMAGE_KIND_RGB16, IMAGE_KIND_UV16,
        { { 0, 0 }, { 1, 1 }, { -11058, 32767 }, { -21708, -27438 }, { 32767, -5328 }, { 1, 1 }, { 0, 0 },
            { 5736, -4986 }, { 1, 1 }, { -3419, -17873 } } },
    { IMAGE_KIND_RGB16, IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 65531, 1, 1 }, { 19593, -11058, 32767 }, { 38467, -21708, -27438 }, { 7469, 32767, -5328 },
            { 32766, 1, 1 }, { 32765, 0, 0 }, { 11852, 5736, -4986 }, { 65276, 1, 1 }, { 26057, -3419, -17873 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 65535, 0, 0 }, { 0, 65535, 0 }, { 0, 0, 65535 },
            { 32768, 32768, 32768 }, { 32767, 32767, 32767 }, { 4863, 13440, 22017 }, { 65280, 65280, 65280 },
            { 1000, 40000, 20000 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 65535, 0, 0 }, { 0, 65535, 0 }, { 0, 0, 65535 },
            { 32768, 32768, 32768 }, { 32767, 32767, 32767 }, { 4863, 13440, 22017 }, { 65280, 65280, 65280 },
            { 1000, 40000, 20000 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 255, 255, 255 }, { 3, 156, 78 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 255, 255, 255 }, { 3, 156, 78 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 },
            { 128, 128, 128, 255 }, { 127, 127, 127, 255 }, { 18, 52, 86, 255 }, { 255, 255, 255, 255 },
            { 3, 156, 78, 255 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_GRAY16,
        { { 0 }, { 65531 }, { 19593 }, { 38467 }, { 7469 }, { 32766 }, { 32765 }, { 11852 }, { 65276 }, { 26057 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_GRAY8,
        { { 0 }, { 255 }, { 76 }, { 150 }, { 29 }, { 127 }, { 127 }, { 46 }, { 254 }, { 101 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_UV16,
        { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
    { IMAGE_KIND_RGB16_MT, IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 65535, 0, 0 }, { 19599, -11056, 32767 }, { 38479, -21712, -27440 }, { 7455, 32767, -5328 },
            { 32768, 0, 0 }, { 32767, 0, 0 }, { 11850, 5735, -4986 }, { 65280, 0, 0 }, { 26060, -3421, -17875 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65280, 65280, 65280 }, { 65280, 0, 0 }, { 0, 65280, 0 }, { 0, 0, 65280 },
            { 32768, 32768, 32768 }, { 32512, 32512, 32512 }, { 4608, 13312, 22016 }, { 51200, 7680, 23040 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 65280, 65280, 65280 }, { 65280, 0, 0 }, { 0, 65280, 0 }, { 0, 0, 65280 },
            { 32768, 32768, 32768 }, { 32512, 32512, 32512 }, { 4608, 13312, 22016 }, { 51200, 7680, 23040 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 200, 30, 90 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 200, 30, 90 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 },
            { 128, 128, 128, 255 }, { 127, 127, 127, 255 }, { 18, 52, 86, 255 }, { 200, 30, 90, 255 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_GRAY16,
        { { 0 }, { 65276 }, { 19517 }, { 38317 }, { 7440 }, { 32766 }, { 32510 }, { 11700 }, { 22441 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_GRAY8,
        { { 0 }, { 254 }, { 76 }, { 149 }, { 29 }, { 127 }, { 126 }, { 45 }, { 87 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_UV16,
        { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
    { IMAGE_KIND_RGB8, IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 65276, 1, 1 }, { 19517, -11015, 32640 }, { 38317, -21624, -27331 }, { 7440, 32640, -5308 },
            { 32766, 1, 1 }, { 32510, 0, 0 }, { 11700, 5821, -5060 }, { 22441, 337, 20511 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65280, 65280, 65280 }, { 65280, 0, 0 }, { 0, 65280, 0 }, { 0, 0, 65280 },
            { 32768, 32768, 32768 }, { 32512, 32512, 32512 }, { 4608, 13312, 22016 }, { 51200, 7680, 23040 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 65280, 65280, 65280 }, { 65280, 0, 0 }, { 0, 65280, 0 }, { 0, 0, 65280 },
            { 32768, 32768, 32768 }, { 32512, 32512, 32512 }, { 4608, 13312, 22016 }, { 51200, 7680, 23040 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 200, 30, 90 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 200, 30, 90 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 },
            { 128, 128, 128, 255 }, { 127, 127, 127, 255 }, { 18, 52, 86, 255 }, { 200, 30, 90, 255 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_GRAY16,
        { { 0 }, { 65276 }, { 19517 }, { 38317 }, { 7440 }, { 32766 }, { 32510 }, { 11700 }, { 22441 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_GRAY8,
        { { 0 }, { 254 }, { 76 }, { 149 }, { 29 }, { 127 }, { 126 }, { 45 }, { 87 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_UV16,
        { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
    { IMAGE_KIND_RGB8_MT, IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 65276, 1, 1 }, { 19517, -11015, 32640 }, { 38317, -21624, -27331 }, { 7440, 32640, -5308 },
            { 32766, 1, 1 }, { 32510, 0, 0 }, { 11700, 5821, -5060 }, { 22441, 337, 20511 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65280, 65280, 65280 }, { 65280, 0, 0 }, { 0, 65280, 0 }, { 0, 0, 65280 },
            { 32768, 32768, 32768 }, { 32512, 32512, 32512 }, { 4608, 13312, 22016 }, { 51200, 7680, 23040 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 },
            { 0, 0, 0 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 200, 30, 90 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 128, 128, 128 },
            { 127, 127, 127 }, { 18, 52, 86 }, { 200, 30, 90 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 0 }, { 255, 255, 255, 7 }, { 255, 0, 0, 255 }, { 0, 255, 0, 1 }, { 0, 0, 255, 2 },
            { 128, 128, 128, 3 }, { 127, 127, 127, 4 }, { 18, 52, 86, 5 }, { 200, 30, 90, 6 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_GRAY16, { { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_GRAY8, { { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_UV16,
        { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
    { IMAGE_KIND_RGBA8, IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 },
            { 0, 0, 0 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 32768, 32768, 32768 }, { 32767, 32767, 32767 }, { 4863, 4863, 4863 },
            { 255, 255, 255 }, { 256, 256, 256 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 32768, 32768, 32768 }, { 32767, 32767, 32767 }, { 4863, 4863, 4863 },
            { 255, 255, 255 }, { 256, 256, 256 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 127, 127, 127 }, { 18, 18, 18 }, { 0, 0, 0 },
            { 1, 1, 1 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 127, 127, 127 }, { 18, 18, 18 }, { 0, 0, 0 },
            { 1, 1, 1 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, { 128, 128, 128, 255 }, { 127, 127, 127, 255 }, { 18, 18, 18, 255 },
            { 0, 0, 0, 255 }, { 1, 1, 1, 255 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY16, { { 0 }, { 65535 }, { 32768 }, { 32767 }, { 4863 }, { 255 }, { 256 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY8, { { 0 }, { 255 }, { 128 }, { 127 }, { 18 }, { 0 }, { 1 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_UV16, { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
    { IMAGE_KIND_GRAY16, IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 65535, 0, 0 }, { 32768, 0, 0 }, { 32767, 0, 0 }, { 4863, 0, 0 }, { 255, 0, 0 },
            { 256, 0, 0 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65280, 65280, 65280 }, { 32768, 32768, 32768 }, { 32512, 32512, 32512 }, { 256, 256, 256 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 65280, 65280, 65280 }, { 32768, 32768, 32768 }, { 32512, 32512, 32512 }, { 256, 256, 256 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 127, 127, 127 }, { 1, 1, 1 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 127, 127, 127 }, { 1, 1, 1 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, { 128, 128, 128, 255 }, { 127, 127, 127, 255 },
            { 1, 1, 1, 255 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY16, { { 0 }, { 65280 }, { 32768 }, { 32512 }, { 256 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_GRAY8, { { 0 }, { 255 }, { 128 }, { 127 }, { 1 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_UV16, { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
    { IMAGE_KIND_GRAY8, IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 65280, 0, 0 }, { 32768, 0, 0 }, { 32512, 0, 0 }, { 256, 0, 0 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_RGB16,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 32768, 32768, 32768 }, { 0, 42171, 65535 }, { 65535, 27831, 0 },
            { 5222, 0, 0 }, { 65535, 65430, 65535 }, { 0, 7929, 36079 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_RGB16_MT,
        { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 32768, 32768, 32768 }, { 0, 42170, 65535 }, { 65535, 27830, 0 },
            { 5222, 0, 0 }, { 65535, 65428, 65535 }, { 0, 7928, 36080 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_RGB8,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 0, 164, 255 }, { 255, 108, 0 }, { 20, 0, 0 },
            { 255, 255, 255 }, { 0, 30, 140 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_RGB8_MT,
        { { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 0, 164, 255 }, { 255, 108, 0 }, { 20, 0, 0 },
            { 255, 255, 255 }, { 0, 30, 140 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_RGBA8,
        { { 0, 0, 0, 255 }, { 255, 255, 255, 255 }, { 128, 128, 128, 255 }, { 0, 164, 255, 255 }, { 255, 108, 0, 255 },
            { 20, 0, 0, 255 }, { 255, 255, 255, 255 }, { 0, 30, 140, 255 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_GRAY16, { { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_GRAY8, { { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_UV16,
        { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
    { IMAGE_KIND_YUV16, IMAGE_KIND_YUV16,
        { { 0, 0, 0 }, { 65535, 0, 0 }, { 32768, 0, 0 }, { 30000, 32767, -32768 }, { 40000, -32768, 32767 },
            { 1000, -2000, 3000 }, { 65535, 100, 100 }, { 500, 20000, -20000 } } },
};

// Linear search of kSourcePixels; a kind without a row gets a static empty vector, which then
// fails the size check against the expected row.
const std::vector<Px>& SourcePixelsOf(uint32_t nKind)
{
    for (const SSourcePixels& s : kSourcePixels)
        if (s.nKind == nKind)
            return s.pixels;
    static const std::vector<Px> none;
    return none;
}

// A one-row image holding the pixels left to right; its width is the number of pixels.
std::unique_ptr<CAImage> MakeRow(uint32_t nKind, const std::vector<Px>& pixels)
{
    return MakeFixture(nKind, static_cast<uint32_t>(pixels.size()), 1, [&](uint32_t x, uint32_t) { return pixels[x]; });
}

// Cleared so that every pixel a conversion leaves alone reads as zero; returns null when Allocate
// fails.
std::unique_ptr<CAImage> MakeCleared(uint32_t nKind, uint32_t nWidth, uint32_t nHeight)
{
    std::unique_ptr<CAImage> image = MakeImage(nKind);
    if (!image->Allocate(nWidth, nHeight))
        return nullptr;
    image->Clear();
    return image;
}

// Gradient of each kind: values spread over the whole range of each channel.
Px GradientPixel(uint32_t nKind, uint32_t x, uint32_t y)
{
    // u and v span the signed range -32768..32767 of the chroma channels; e.g. at (1, 0) u = 2311
    // - 32768 = -30457.
    const int32_t u = static_cast<int32_t>((x * 2311 + y * 7001) % 65536) - 32768;
    const int32_t v = static_cast<int32_t>((x * 999 + y * 3333 + 12345) % 65536) - 32768;
    switch (nKind) {
    case IMAGE_KIND_RGB16:
    case IMAGE_KIND_RGB16_MT:
        // Three unrelated sequences modulo 65536; blue has an x * x term so it does not grow
        // evenly along a row.
        return { static_cast<int32_t>((x * 1771 + y * 9973) % 65536),
            static_cast<int32_t>((x * 30011 + y * 123 + 7) % 65536),
            static_cast<int32_t>((x * x * 97 + y * 40503) % 65536) };
    case IMAGE_KIND_RGB8:
    case IMAGE_KIND_RGB8_MT:
    case IMAGE_KIND_RGBA8:
        // The 8-bit kinds share four values; the fourth is alpha and matters only to RGBA8.
        return { static_cast<int32_t>((x * 7 + y * 50) % 256), static_cast<int32_t>((x * 29 + y * 3 + 100) % 256),
            static_cast<int32_t>((1279 - x * 6 - y) % 256), static_cast<int32_t>((x * 13 + y) % 256) };
    case IMAGE_KIND_GRAY16:
        return { static_cast<int32_t>((x * 1777 + y * 13001) % 65536) };
    case IMAGE_KIND_GRAY8:
        return { static_cast<int32_t>((x * 7 + y * 51) % 256) };
    case IMAGE_KIND_UV16:
        return { u, v };
    case IMAGE_KIND_YUV16:
        return { static_cast<int32_t>((x * 1771 + y * 12345) % 65536), u, v };
    // Any other kind gets an empty pixel.
    default:
        return {};
    }
}

std::unique_ptr<CAImage> MakeGradient(uint32_t nKind, uint32_t nWidth, uint32_t nHeight)
{
    return MakeFixture(nKind, nWidth, nHeight, [&](uint32_t x, uint32_t y) { return GradientPixel(nKind, x, y); });
}

} // namespace

// Examples from the table: 16 to 8 bits keeps the high byte (4863 -> 18, 40000 -> 156), 8 to 16
// bits shifts left (255 -> 65280), and 16-bit white becomes gray 65531. A row of zeros throughout,
// as for RGBA8 into gray or YUV16, means the pair leaves the cleared destination at zero.
TEST(PixelFormatsTest, ConversionOfChosenPixelsMatchesTheFormulas)
{
    for (const SConversionCase& c : kConversionCases) {
        SCOPED_TRACE(KindName(c.nSrcKind) + " -> " + KindName(c.nDstKind));
        const std::vector<Px>& pixels = SourcePixelsOf(c.nSrcKind);
        // Guards the table: each case must list one expected pixel per source pixel.
        ASSERT_EQ(pixels.size(), c.expected.size());
        std::unique_ptr<CAImage> src = MakeRow(c.nSrcKind, pixels);
        std::unique_ptr<CAImage> dst = MakeCleared(c.nDstKind, static_cast<uint32_t>(pixels.size()), 1);
        ASSERT_TRUE(src && dst);
        // A full copy of the single row returns -1; width 0 converts the whole row.
        EXPECT_EQ(src->CopyRowsTo(dst.get(), 0, 0, 1, 0), -1);
        for (uint32_t x = 0; x < pixels.size(); ++x)
            EXPECT_EQ(ReadPixel(*dst, x, 0), c.expected[x]) << "pixel " << x;
    }
}

// Hashes of a 37 x 5 gradient of each source kind converted into each
// destination kind (rows: sources, columns: destinations, both in the
// order of AllKinds()). 37 pixels reach into the row padding of every
// format's first 32-byte block.
const uint64_t kGoldenHashes[9][9] = {
    // from RGB16
    { 0x8ebbe6a9e201566cull, 0x483fd470c3746b04ull, 0x9c8d49b5bae762d5ull, 0xb5addf2ac1941dbdull, 0x47c2a49ed7d52b44ull,
        0x2e668f383d4baac4ull, 0x8ad676aaa0da5859ull, 0x4e77d32a74461332ull, 0xc0660dfe71bc3047ull },
    // from RGB16_MT
    { 0x8ebbe6a9e201566cull, 0x483fd470c3746b04ull, 0x9c8d49b5bae762d5ull, 0xb5addf2ac1941dbdull, 0x47c2a49ed7d52b44ull,
        0x2e668f383d4baac4ull, 0x8ad676aaa0da5859ull, 0xf0079a98c6be9575ull, 0xc9a332a5a53173c5ull },
    // from RGB8
    { 0x65c5df59e306c10cull, 0x9705c4a21308df7cull, 0x6f6624784a3c8562ull, 0x5beb116a36c0757aull, 0xe492a265e4560e27ull,
        0x14a66988fe4f6535ull, 0x5daf9b69b6ccc509ull, 0xf0079a98c6be9575ull, 0xa5ce4417212ed6a8ull },
    // from RGB8_MT
    { 0x65c5df59e306c10cull, 0x9705c4a21308df7cull, 0x6f6624784a3c8562ull, 0x5beb116a36c0757aull, 0xe492a265e4560e27ull,
        0x14a66988fe4f6535ull, 0x5daf9b69b6ccc509ull, 0xf0079a98c6be9575ull, 0xa5ce4417212ed6a8ull },
    // from RGBA8
    { 0x65c5df59e306c10cull, 0xfa4443e11476857dull, 0x6f6624784a3c8562ull, 0x5beb116a36c0757aull, 0xc162592387dc24d2ull,
        0xe515ffb7c5289aadull, 0x8fe63ae939017effull, 0xf0079a98c6be9575ull, 0xfa4443e11476857dull },
    // from GRAY16
    { 0x964e69ba112d82faull, 0x964e69ba112d82faull, 0xcc7073bee4d2d40eull, 0xcc7073bee4d2d40eull, 0xd7177afd77363fc3ull,
        0x68bf8e30f044e3d2ull, 0xf336d8b37f954840ull, 0xf0079a98c6be9575ull, 0xc22518cc951a0f2ull },
    // from GRAY8
    { 0x7b3b724dde6b16fdull, 0x7b3b724dde6b16fdull, 0xaedcc0b1968f44efull, 0xaedcc0b1968f44efull, 0xcac48cf269e197b0ull,
        0x666eb69b270c6dadull, 0x2d72710e8652de7ull, 0xf0079a98c6be9575ull, 0x7d0c1b31f057887dull },
    // from UV16
    { 0xfa4443e11476857dull, 0xfa4443e11476857dull, 0x87092e1013cdd017ull, 0x87092e1013cdd017ull, 0xf0079a98c6be9575ull,
        0xe515ffb7c5289aadull, 0x8fe63ae939017effull, 0xf0079a98c6be9575ull, 0xfa4443e11476857dull },
    // from YUV16
    { 0x5ab546b52aa15837ull, 0xdcb025a6e1e84234ull, 0x4773edf8be40cb17ull, 0x9264d011b9d77f77ull, 0xc21b684f4d25d88cull,
        0xe515ffb7c5289aadull, 0x8fe63ae939017effull, 0xf0079a98c6be9575ull, 0x9d851f27dca15bcbull },
};

// Each gradient is converted into every kind, itself included, and the destination hashed; any
// change to a row converter, its rounding or the bytes it leaves in the padding changes an entry.
// The indices s and d follow AllKinds(), as the table's rows and columns do.
TEST(PixelFormatsTest, GradientConversionsMatchGoldenHashes)
{
    const std::vector<uint32_t>& kinds = AllKinds();
    for (size_t s = 0; s < kinds.size(); ++s) {
        std::unique_ptr<CAImage> src = MakeGradient(kinds[s], 37, 5);
        for (size_t d = 0; d < kinds.size(); ++d) {
            SCOPED_TRACE(KindName(kinds[s]) + " -> " + KindName(kinds[d]));
            std::unique_ptr<CAImage> dst = MakeCleared(kinds[d], 37, 5);
            src->CopyRowsTo(dst.get(), 0, 0, 5, 0);
            // On a mismatch the actual hash is printed in the same 0x...ull spelling the table
            // uses.
            EXPECT_EQ(HashNominalRows(*dst), kGoldenHashes[s][d]) << "0x" << std::hex << HashNominalRows(*dst) << "ull";
        }
    }
}

TEST(PixelFormatsTest, DocumentedSingleValues)
{
    // 16-bit B, G, R order round trip through the R, G, B twin.
    std::unique_ptr<CAImage> rgb = MakeGradient(IMAGE_KIND_RGB16, 7, 2);
    CAImageRGB16_MT mt;
    ASSERT_TRUE(rgb->CopyTo(&mt, false));
    // Word 0 of the twin is red, and word 2 of the plain layout holds the same value, so plain
    // RGB16 stores red last.
    EXPECT_EQ(Word16(mt, 3, 1)[0], GradientPixel(IMAGE_KIND_RGB16, 3, 1)[0]);
    EXPECT_EQ(Word16(*rgb, 3, 1)[2], Word16(mt, 3, 1)[0]);
    CAImageRGB16 back;
    ASSERT_TRUE(mt.CopyTo(&back, false));
    // Converting back restores every nominal row byte for byte: the reorder loses nothing.
    EXPECT_EQ(HashNominalRows(back), HashNominalRows(*rgb));

    // High bytes without rounding.
    std::unique_ptr<CAImage> high = MakeRow(IMAGE_KIND_RGB16, { { 0x12FF, 0x12FF, 0x12FF } });
    CAImageRGB8 rgb8;
    high->CopyTo(&rgb8, false);
    // 0x12FF becomes 0x12, not 0x13: the low byte is dropped, never rounded.
    EXPECT_EQ(ReadPixel(rgb8, 0, 0), (Px { 0x12, 0x12, 0x12 }));

    // 16-bit white: Y15 into gray, Y12 and C12 into luma/chroma.
    std::unique_ptr<CAImage> white16 = MakeRow(IMAGE_KIND_RGB16, { { 65535, 65535, 65535 } });
    CAImageGrayScale16 gray16;
    white16->CopyTo(&gray16, false);
    // White from RGB16 into gray gives 65531, as in the conversion table.
    EXPECT_EQ(ReadPixel(gray16, 0, 0), (Px { 65531 }));
    CAImageYUV16 yuv;
    ASSERT_TRUE(yuv.Allocate(1, 1));
    const uint16_t white[3] = { 65535, 65535, 65535 };
    // PutRowRGB16 writes white as (65535, 0, 0), the value the RGB16_MT row of the table gives,
    // while converting plain RGB16 gives (65531, 1, 1).
    yuv.PutRowRGB16(white, 0, 0, 1);
    EXPECT_EQ(ReadPixel(yuv, 0, 0), (Px { 65535, 0, 0 }));

    // 8-bit white into 8-bit gray and into luma/chroma; the same as the
    // 16-bit row 65280 through the B, G, R writer.
    std::unique_ptr<CAImage> white8 = MakeRow(IMAGE_KIND_RGB8, { { 255, 255, 255 } });
    CAImageGrayScale8 gray8;
    white8->CopyTo(&gray8, false);
    // 8-bit white into 8-bit gray is 254, not 255.
    EXPECT_EQ(ReadPixel(gray8, 0, 0), (Px { 254 }));
    white8->CopyTo(&yuv, false);
    EXPECT_EQ(ReadPixel(yuv, 0, 0), (Px { 65276, 1, 1 }));
    const uint16_t almost[3] = { 65280, 65280, 65280 };
    // 255 moved into the high byte is 65280, and the B, G, R writer turns it into the same (65276,
    // 1, 1) as the 8-bit conversion.
    yuv.PutRowBGR16(almost, 0, 0, 1);
    EXPECT_EQ(ReadPixel(yuv, 0, 0), (Px { 65276, 1, 1 }));

    // 8-bit gray into 8-bit RGB: (g, g, g) in every pixel.
    std::unique_ptr<CAImage> grays = MakeGradient(IMAGE_KIND_GRAY8, 37, 1);
    CAImageRGB8 spread;
    grays->CopyTo(&spread, false);
    // Each gray value is copied unchanged into all three channels.
    for (uint32_t x = 0; x < 37; ++x) {
        const int32_t g = ReadPixel(*grays, x, 0)[0];
        EXPECT_EQ(ReadPixel(spread, x, 0), (Px { g, g, g }));
    }
}

TEST(PixelFormatsTest, CopyRowsToStopsAtTheSourceHeight)
{
    const uint32_t h = 6;
    std::unique_ptr<CAImage> src = MakeGradient(IMAGE_KIND_GRAY16, 5, h);
    std::unique_ptr<CAImage> dst = MakeCleared(IMAGE_KIND_GRAY16, 5, 8);
    // Source rows 3..5 land on destination rows 1..3; the 5 rows asked for stop at the 6-row
    // source's end, and the return value is 1.
    EXPECT_EQ(src->CopyRowsTo(dst.get(), h - 3, 1, 5, 0), 1);
    for (uint32_t j = 0; j < 3; ++j)
        EXPECT_EQ(ReadPixel(*dst, 4, 1 + j), ReadPixel(*src, 4, h - 3 + j));
    // Destination rows 4 and 0 lie outside the copied band and keep the cleared zero.
    EXPECT_EQ(ReadPixel(*dst, 4, 4), (Px { 0 }));
    EXPECT_EQ(ReadPixel(*dst, 0, 0), (Px { 0 }));

    // A count of 0 and a full copy both return -1; a start row at the source height copies nothing
    // and returns 0.
    EXPECT_EQ(src->CopyRowsTo(dst.get(), 0, 0, 0, 0), -1);
    EXPECT_EQ(src->CopyRowsTo(dst.get(), 0, 0, h, 0), -1);
    EXPECT_EQ(src->CopyRowsTo(dst.get(), h, 0, 1, 0), 0);

    // A width narrower than the canvas converts only that many pixels.
    std::unique_ptr<CAImage> narrow = MakeCleared(IMAGE_KIND_GRAY16, 5, 1);
    // Width 3 converts pixels 0..2 only, so pixel 3 stays zero.
    EXPECT_EQ(src->CopyRowsTo(narrow.get(), 2, 0, 1, 3), -1);
    EXPECT_EQ(ReadPixel(*narrow, 2, 0), ReadPixel(*src, 2, 2));
    EXPECT_EQ(ReadPixel(*narrow, 3, 0), (Px { 0 }));

    // Rows beyond the destination's canvas are not written.
    std::unique_ptr<CAImage> low = MakeCleared(IMAGE_KIND_GRAY16, 5, 2);
    // The destination has 2 rows, so from row 1 only one of the 3 rows fits, and the return value
    // is again 1.
    EXPECT_EQ(src->CopyRowsTo(low.get(), 0, 1, 3, 0), 1);
    EXPECT_EQ(ReadPixel(*low, 3, 1), ReadPixel(*src, 3, 0));
}

TEST(PixelFormatsTest, ChromaPlaneIsNeverASource)
{
    std::unique_ptr<CAImage> uv = MakeGradient(IMAGE_KIND_UV16, 4, 3);
    std::unique_ptr<CAImage> dst = MakeGradient(IMAGE_KIND_RGB16, 4, 3);
    const uint64_t nBefore = HashNominalRows(*dst);
    // A UV16 source converts no rows (0) and CopyTo fails; the unchanged hash shows no destination
    // byte was written.
    EXPECT_EQ(uv->CopyRowsTo(dst.get(), 0, 0, 3, 0), 0);
    EXPECT_FALSE(uv->CopyTo(dst.get(), false));
    EXPECT_EQ(HashNominalRows(*dst), nBefore);
}

// Every writer of every format touches only the pixels it was given: the
// bytes before and after them in the row stay as they were (no word stores
// across a neighbour's pixel).
TEST(PixelFormatsTest, WritersTouchOnlyTheirOwnPixels)
{
    // Source rows with a different value in every element, large enough for 16 pixels of up to 4
    // channels.
    std::vector<uint16_t> row16(4 * 16);
    std::vector<uint8_t> row8(4 * 16);
    std::vector<float> rowF(3 * 16);
    for (size_t i = 0; i < row16.size(); ++i) {
        row16[i] = static_cast<uint16_t>(i * 4099 + 17);
        row8[i] = static_cast<uint8_t>(i * 37 + 5);
    }
    for (size_t i = 0; i < rowF.size(); ++i)
        rowF[i] = static_cast<float>(i % 7) / 7.0f;
    // The chroma writers take signed words, so the same buffer is reused as int16_t.
    const auto* chroma = reinterpret_cast<const int16_t*>(row16.data());
    // A full display table of 256^3 entries of 3 bytes, every byte 0x5A.
    std::vector<uint8_t> lut(256 * 256 * 256 * 3, 0x5A);
    // Every writer gets the same call shape: 5 pixels from column 5 of row 1, as the skipped byte
    // range below assumes.
    const std::vector<std::function<void(CAImage&)>> writers = {
        [&](CAImage& i) { i.PutRowRGB16(row16.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowRGB8(row8.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowBGR16(row16.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowBGR8(row8.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowBGRA8(row8.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowRGBA8(row8.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowRGBA16(row16.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowGray16(row16.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowGray8(row8.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutChannel16(row16.data(), 5, 1, 5, 0); },
        [&](CAImage& i) { i.PutChannel16(row16.data(), 5, 1, 5, 2); },
        [&](CAImage& i) { i.PutChannel8(row8.data(), 5, 1, 5, 1); },
        [&](CAImage& i) { i.PutChannel8(row8.data(), 5, 1, 5, 2); },
        [&](CAImage& i) { i.PutRowYUV(row16.data(), chroma, 5, 1, 5); },
        [&](CAImage& i) { i.PutRowHSV(row16.data(), row16.data() + 8, 5, 1, 5); },
        [&](CAImage& i) { i.PutRowHSL(row16.data(), row16.data() + 8, 5, 1, 5); },
        [&](CAImage& i) { i.PutRowFloat(rowF.data(), 5, 1, 5, 0.0f); },
        [&](CAImage& i) { i.PutRowYUVThroughLUT(row16.data(), chroma, lut.data(), 5, 1, 5); },
        [&](CAImage& i) { i.PutRowRGB16ThroughLUT(row16.data(), lut.data(), 5, 1, 5); },
    };
    for (uint32_t nKind : AllKinds()) {
        for (size_t w = 0; w < writers.size(); ++w) {
            SCOPED_TRACE(KindName(nKind) + " writer " + std::to_string(w));
            std::unique_ptr<CAImage> image = MakeGradient(nKind, 13, 3);
            std::vector<const CAImage*> planes { image.get() };
            // The YUV16 composite keeps its pixels in two plane images and none of its own, so
            // each plane's buffer is compared instead.
            if (nKind == IMAGE_KIND_YUV16) {
                const auto& yuv = static_cast<const CAImageYUV16&>(*image);
                planes = { yuv.m_pLuma, yuv.m_pChroma };
            }
            std::vector<std::vector<uint8_t>> before;
            for (const CAImage* p : planes)
                before.emplace_back(p->m_pData, p->m_pData + p->GetBufferSize());
            writers[w](*image);
            for (size_t k = 0; k < planes.size(); ++k) {
                const CAImage& p = *planes[k];
                const size_t bpp = static_cast<size_t>(p.GetBytesPerPixel());
                for (size_t i = 0; i < p.GetBufferSize(); ++i) {
                    const size_t row = i / p.m_uStride, col = i % p.m_uStride;
                    // Bytes of pixels 5..9 of row 1 may change; every other byte, including pixels
                    // 4 and 10 and the padding after each row, must match.
                    if (row == 1 && col >= 5 * bpp && col < 10 * bpp)
                        continue;
                    ASSERT_EQ(p.m_pData[i], before[k][i]) << "byte " << i;
                }
            }
        }
    }
}

TEST(PixelFormatsTest, AlphaRowsIntoColourFormats)
{
    // One RGBA pixel each in 8 and 16 bits; the second pixel of each array is never read because
    // the count is 1.
    const uint8_t rgba8[8] = { 10, 20, 30, 40, 250, 251, 252, 253 };
    const uint16_t rgba16[8] = { 1000, 2000, 3000, 4000, 65535, 1, 2, 3 };
    struct SCase {
        uint32_t nKind;
        Px fromRgba8, fromRgba16;
    };
    // Formats whose writer does nothing keep the cleared pixel.
    const SCase cases[] = {
        { IMAGE_KIND_RGB16, { 10 << 8, 20 << 8, 30 << 8 }, { 1000, 2000, 3000 } },
        { IMAGE_KIND_RGB16_MT, { 0, 0, 0 }, { 0, 0, 0 } },
        { IMAGE_KIND_RGB8, { 0, 0, 0 }, { 0, 0, 0 } },
        { IMAGE_KIND_RGB8_MT, { 10, 20, 30 }, { 0, 0, 0 } },
        { IMAGE_KIND_RGBA8, { 10, 20, 30, 40 }, { 0, 0, 0, 0 } },
        { IMAGE_KIND_GRAY16, { 0 }, { 0 } },
        { IMAGE_KIND_GRAY8, { 0 }, { 0 } },
        { IMAGE_KIND_UV16, { 0, 0 }, { 0, 0 } },
        { IMAGE_KIND_YUV16, { 0, 0, 0 }, { 0, 0, 0 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(KindName(c.nKind));
        // Two pixels wide but only pixel 0 written; the clearing makes the expected zeros
        // meaningful.
        std::unique_ptr<CAImage> a = MakeCleared(c.nKind, 2, 1);
        a->PutRowRGBA8(rgba8, 0, 0, 1);
        // E.g. RGB16 takes each 8-bit colour into the high byte (10 -> 2560) and drops alpha.
        EXPECT_EQ(ReadPixel(*a, 0, 0), c.fromRgba8);
        std::unique_ptr<CAImage> b = MakeCleared(c.nKind, 2, 1);
        b->PutRowRGBA16(rgba16, 0, 0, 1);
        EXPECT_EQ(ReadPixel(*b, 0, 0), c.fromRgba16);
    }
}

TEST(PixelFormatsTest, ChannelWritersStoreIntoTheirChannel)
{
    const uint16_t v16[2] = { 0xABCD, 0x1234 };
    const uint8_t v8[2] = { 0xAB, 0x12 };
    struct SCase {
        uint32_t nKind;
        Px red16, blue8;
    };
    const SCase cases[] = {
        { IMAGE_KIND_RGB16, { 0xABCD, 0, 0 }, { 0, 0, 0xAB00 } },
        { IMAGE_KIND_RGB16_MT, { 0xABCD, 0, 0 }, { 0, 0, 0xAB00 } },
        { IMAGE_KIND_RGB8, { 0xAB, 0, 0 }, { 0, 0, 0xAB } },
        { IMAGE_KIND_RGB8_MT, { 0xAB, 0, 0 }, { 0, 0, 0xAB } },
        { IMAGE_KIND_RGBA8, { 0xAB, 0, 0, 0 }, { 0, 0, 0xAB, 255 } },
        { IMAGE_KIND_UV16, { 0, 0 }, { 0, 0 } },
        { IMAGE_KIND_YUV16, { 0, 0, 0 }, { 0, 0, 0 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(KindName(c.nKind));
        std::unique_ptr<CAImage> a = MakeCleared(c.nKind, 2, 1);
        a->PutChannel16(v16, 0, 0, 1, 0);
        a->PutChannel16(v16, 0, 0, 1, 3);
        a->PutChannel16(v16, 0, 0, 1, -1);
        // Channels 3 and -1 leave the pixel as channel 0 made it; 16-bit red into 8-bit formats
        // keeps the high byte 0xAB.
        EXPECT_EQ(ReadPixel(*a, 0, 0), c.red16);
        std::unique_ptr<CAImage> b = MakeCleared(c.nKind, 2, 1);
        b->PutChannel8(v8, 0, 0, 1, 2);
        // 8-bit blue into 16-bit formats becomes 0xAB00; into RGBA8 it also sets alpha 255, which
        // the 16-bit red write did not.
        EXPECT_EQ(ReadPixel(*b, 0, 0), c.blue8);
    }
}

TEST(PixelFormatsTest, GrayChannelWritersSumWeightedChannels)
{
    // trunc(v * 0.299f), trunc(v * 0.587f), trunc(v * 0.114f):
    // 65535 -> 19594, 38469, 7470; 255 -> 76, 149, 29.
    const uint16_t white16[1] = { 65535 };
    const uint8_t white8[1] = { 255 };
    CAImageGrayScale16 g16;
    ASSERT_TRUE(g16.Allocate(1, 1));
    for (int32_t c = 0; c < 3; ++c)
        g16.PutChannel16(white16, 0, 0, 1, c);
    // Channels 0, 1 and 2 of the same white: 19594 + 38469 + 7470 = 65533.
    EXPECT_EQ(ReadPixel(g16, 0, 0), (Px { 19594 + 38469 + 7470 }));
    // The sum wraps in 16 bits: 19594 + 38469 + 38469.
    g16.PutChannel16(white16, 0, 0, 1, 0);
    g16.PutChannel16(white16, 0, 0, 1, 1);
    g16.PutChannel16(white16, 0, 0, 1, 1);
    // Channel 0 restarted the sum instead of adding to 65533, while channels 1 and 2 add to what
    // is stored; 96532 wraps to 30996.
    EXPECT_EQ(ReadPixel(g16, 0, 0), (Px { (19594 + 38469 + 38469) & 0xFFFF }));
    // Channel 3 adds nothing.
    g16.PutChannel16(white16, 0, 0, 1, 3);
    EXPECT_EQ(ReadPixel(g16, 0, 0), (Px { (19594 + 38469 + 38469) & 0xFFFF }));
    for (int32_t c = 0; c < 3; ++c)
        g16.PutChannel8(white8, 0, 0, 1, c);
    // 8-bit terms go to the high byte, again restarted by channel 0: 254 * 256 = 65024.
    EXPECT_EQ(ReadPixel(g16, 0, 0), (Px { (76 + 149 + 29) * 256 }));

    CAImageGrayScale8 g8;
    ASSERT_TRUE(g8.Allocate(1, 1));
    for (int32_t c = 0; c < 3; ++c)
        g8.PutChannel16(white16, 0, 0, 1, c);
    // 16-bit terms into 8-bit gray use each term's high byte: 76 + 150 + 29 = 255, one more than
    // the 8-bit sum of 254 below.
    EXPECT_EQ(ReadPixel(g8, 0, 0), (Px { (19594 >> 8) + (38469 >> 8) + (7470 >> 8) }));
    for (int32_t c = 0; c < 3; ++c)
        g8.PutChannel8(white8, 0, 0, 1, c);
    EXPECT_EQ(ReadPixel(g8, 0, 0), (Px { 76 + 149 + 29 }));
    g8.PutChannel8(white8, 0, 0, 1, 1);
    g8.PutChannel8(white8, 0, 0, 1, 1);
    // Restarted by channel 0 at 254, then 149 added twice: 552 wraps to 40.
    EXPECT_EQ(ReadPixel(g8, 0, 0), (Px { (76 + 149 + 29 + 149 + 149) & 0xFF }));
}

TEST(PixelFormatsTest, HsvHslAndFloatRows)
{
    struct SCase {
        uint16_t a, h, s; // value or lightness, hue, saturation
        Px hsv, hsl;
    };
    // Each case writes the same (a, h, s) first through PutRowHSV, then through PutRowHSL, into
    // one pixel; the second write replaces the first.
    const SCase cases[] = {
        { 65535, 0, 65535, { 65535, 0, 0 }, { 65535, 65533, 65533 } },
        { 65535, 65535, 65535, { 65535, 0, 5 }, { 65535, 65533, 65533 } },
        { 40000, 10923, 32768, { 39998, 40000, 19999 }, { 52766, 52767, 27231 } },
        { 30000, 0, 0, { 30000, 30000, 30000 }, { 29999, 29999, 29999 } },
        { 32768, 0, 65535, { 32768, 0, 0 }, { 65534, 0, 0 } },
        { 16384, 21845, 32768, { 8192, 16384, 8191 }, { 8192, 24575, 8191 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.a);
        const uint16_t hs[2] = { c.h, c.s };
        CAImageRGB16 image;
        ASSERT_TRUE(image.Allocate(1, 1));
        image.PutRowHSV(&c.a, hs, 0, 0, 1);
        EXPECT_EQ(ReadPixel(image, 0, 0), c.hsv);
        image.PutRowHSL(&c.a, hs, 0, 0, 1);
        EXPECT_EQ(ReadPixel(image, 0, 0), c.hsl);
    }

    // Float rows: R, G, B scaled by 65535 / maximum (65535 for maximum 0).
    const float row[9] = { 1.0f, 0.5f, 0.0f, 2.0f, 1.0f, 0.25f, -1.0f, std::nanf(""), 3.0f };
    CAImageRGB16 image;
    ASSERT_TRUE(image.Allocate(3, 1));
    image.PutRowFloat(row, 0, 0, 1, 0.0f);
    // Maximum 0 means a scale of 65535: 1.0 -> 65535, 0.5 -> 32767 (32767.5 truncated), 0 -> 0.
    EXPECT_EQ(ReadPixel(image, 0, 0), (Px { 65535, 32767, 0 }));
    // Two pixels from column 1 with maximum 2.0: 2.0 -> 65535, 1.0 -> 32767, 0.25 -> 8191.
    image.PutRowFloat(row + 3, 1, 0, 2, 2.0f);
    EXPECT_EQ(ReadPixel(image, 1, 0), (Px { 65535, 32767, 8191 }));
    // Out-of-range values and NaN saturate instead of wrapping.
    EXPECT_EQ(ReadPixel(image, 2, 0), (Px { 0, 0, 65535 }));
    // Pixel 2 above was (-1, NaN, 3): the negative value and NaN gave 0 and 3 gave 65535. With
    // maximum 1, infinity and 1e30 saturate high and -1e30 low.
    const float inf[3] = { std::numeric_limits<float>::infinity(), 1e30f, -1e30f };
    image.PutRowFloat(inf, 0, 0, 1, 1.0f);
    EXPECT_EQ(ReadPixel(image, 0, 0), (Px { 65535, 65535, 0 }));
}

TEST(PixelFormatsTest, DisplayTableRows)
{
    // The table entry of 8-bit R, G, B sits at B * 65536 + G * 256 + R and
    // its three bytes are stored unchanged.
    std::vector<uint8_t> lut(256 * 256 * 256 * 3, 0);
    auto entry = [&](uint32_t r, uint32_t g, uint32_t b) { return lut.data() + (b * 65536 + g * 256 + r) * 3; };
    const uint8_t e1[3] = { 1, 2, 3 }, e2[3] = { 4, 5, 6 }, e3[3] = { 7, 8, 9 };
    std::memcpy(entry(0x12, 0x34, 0x56), e1, 3);
    std::memcpy(entry(255, 0, 0), e2, 3);
    std::memcpy(entry(20, 0, 0), e3, 3);

    // Pixel 0's high bytes (0x12, 0x34, 0x56) select entry e1; pixel 1, 16-bit red, selects entry
    // (255, 0, 0).
    std::unique_ptr<CAImage> rgb = MakeRow(IMAGE_KIND_RGB16, { { 0x12FF, 0x3480, 0x5601 }, { 65535, 0, 0 } });
    std::unique_ptr<CAImage> yuv = MakeRow(IMAGE_KIND_YUV16, { { 1000, -2000, 3000 }, { 0, 0, 0 } });
    for (uint32_t nKind : { IMAGE_KIND_RGB8, IMAGE_KIND_RGB8_MT }) {
        SCOPED_TRACE(KindName(nKind));
        std::unique_ptr<CAImage> dst = MakeCleared(nKind, 2, 2);
        EXPECT_EQ(rgb->CopyRowsThroughLUTTo(dst.get(), lut.data(), 0, 0, 1, 0), -1);
        // GetPixelPtr takes the row first: (0, 1) is column 1 of row 0, the second converted
        // pixel.
        EXPECT_EQ(std::memcmp(dst->GetPixelPtr(0, 0), e1, 3), 0);
        EXPECT_EQ(std::memcmp(dst->GetPixelPtr(0, 1), e2, 3), 0);
        // I14 of (1000, -2000, 3000) is (5222, -459, -2558): K8 gives 20, 0, 0.
        EXPECT_EQ(yuv->CopyRowsThroughLUTTo(dst.get(), lut.data(), 0, 1, 1, 0), -1);
        EXPECT_EQ(std::memcmp(dst->GetPixelPtr(1, 0), e3, 3), 0);
        // A 1-row source has no row 1: the 2 rows asked for leave 1.
        EXPECT_EQ(rgb->CopyRowsThroughLUTTo(dst.get(), lut.data(), 1, 0, 2, 0), 1);
    }
    // Other sources hand no rows through a table.
    for (uint32_t nKind : { IMAGE_KIND_RGB8, IMAGE_KIND_RGBA8, IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY8, IMAGE_KIND_UV16 }) {
        // For these sources only the return value 0 and an untouched, still black pixel 1 are
        // checked.
        std::unique_ptr<CAImage> src = MakeGradient(nKind, 2, 1);
        std::unique_ptr<CAImage> dst = MakeCleared(IMAGE_KIND_RGB8, 2, 1);
        EXPECT_EQ(src->CopyRowsThroughLUTTo(dst.get(), lut.data(), 0, 0, 1, 0), 0);
        EXPECT_EQ(ReadPixel(*dst, 1, 0), (Px { 0, 0, 0 }));
    }
}

TEST(PixelFormatsTest, PixelAccess)
{
    struct SCase {
        uint32_t nKind;
        Px pixel;
        std::array<uint8_t, 3> rgb8;
    };
    // 16-bit kinds give their high bytes without rounding; GRAY8 fills only the first output byte
    // with its value.
    const SCase cases[] = {
        { IMAGE_KIND_RGB16, { 0x12FF, 0x3480, 0x5601 }, { 0x12, 0x34, 0x56 } },
        { IMAGE_KIND_RGB16_MT, { 0x12FF, 0x3480, 0x5601 }, { 0x12, 0x34, 0x56 } },
        { IMAGE_KIND_RGB8, { 18, 52, 86 }, { 18, 52, 86 } },
        { IMAGE_KIND_RGB8_MT, { 18, 52, 86 }, { 18, 52, 86 } },
        { IMAGE_KIND_RGBA8, { 18, 52, 86, 9 }, { 18, 52, 86 } },
        { IMAGE_KIND_GRAY8, { 77 }, { 77, 0, 0 } },
        { IMAGE_KIND_GRAY16, { 40000 }, { 0, 0, 0 } },
        { IMAGE_KIND_UV16, { 100, -100 }, { 0, 0, 0 } },
        // IF: R 65535 + 1.4075 * 32767 beyond 65535 -> 255; G 65535 -
        // 0.7169 * 32767 = 42044.96 -> 42044 >> 8 = 164; B 65535 -> 255.
        { IMAGE_KIND_YUV16, { 65535, 0, 32767 }, { 255, 164, 255 } },
        // IF: R 1000 - 1.4075 * 3000 < 0 -> 0; G 1000 + 0.3455 * 20000 +
        // 0.7169 * 3000 = 10060.7 -> 39; B 1000 - 1.779 * 20000 < 0 -> 0.
        { IMAGE_KIND_YUV16, { 1000, -20000, -3000 }, { 0, 39, 0 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(KindName(c.nKind));
        // Only pixel (2, 1) holds the case's value, so reading from a wrong address would return
        // zeros.
        std::unique_ptr<CAImage> image = MakeFixture(c.nKind, 3, 2,
            [&](uint32_t x, uint32_t y) { return (x == 2 && y == 1) ? c.pixel : Px(c.pixel.size(), 0); });
        // The output starts at 1, 1, 1 so that each expected 0 proves the byte was written.
        std::array<uint8_t, 3> out { 1, 1, 1 };
        // GetPixelRGB8 returns the buffer it was handed.
        EXPECT_EQ(image->GetPixelRGB8(out.data(), 2, 1), out.data());
        EXPECT_EQ(out, c.rgb8);
    }

    // Only the 8-bit gray format stores single pixels.
    const uint8_t value = 200;
    for (uint32_t nKind : AllKinds()) {
        std::unique_ptr<CAImage> image = MakeCleared(nKind, 2, 2);
        // SetPixel is called with one byte on every kind; all but GRAY8 leave the cleared pixel.
        image->SetPixel(1, 1, &value);
        const Px p = ReadPixel(*image, 1, 1);
        EXPECT_EQ(p[0], nKind == IMAGE_KIND_GRAY8 ? 200 : 0) << KindName(nKind);
    }
}

TEST(PixelFormatsTest, CopyRectInsideOneImageDoesNotSmear)
{
    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_YUV16 }) {
        SCOPED_TRACE(KindName(nKind));
        std::unique_ptr<CAImage> image = MakeGradient(nKind, 9, 8);
        std::unique_ptr<CAImage> original = MakeGradient(nKind, 9, 8);
        // Rows 1..4 moved 2 rows down (the target overlaps from below).
        SRect rect { 2, 1, 6, 4 };
        // The target (3, 3) overlaps the source from below, so rows must be copied bottom-up;
        // copying row 1 onto row 3 first would overwrite source row 3 before it is read.
        image->CopyRect(image.get(), rect, 3, 3);
        // The rectangle is consumed: on return top has passed bottom.
        EXPECT_GT(rect.top, rect.bottom);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 9; ++x) {
                // Moved pixels come from one column left and two rows up; all others keep the
                // gradient.
                const bool bMoved = y >= 3 && y <= 6 && x >= 3 && x <= 7;
                const Px expected = bMoved ? ReadPixel(*original, x - 1, y - 2) : ReadPixel(*original, x, y);
                EXPECT_EQ(ReadPixel(*image, x, y), expected) << x << "," << y;
            }
        // Rows moved up copy top-down.
        std::unique_ptr<CAImage> up = MakeGradient(nKind, 9, 8);
        // Rows 3..7 go to rows 1..5.
        SRect rect2 { 0, 3, 8, 7 };
        up->CopyRect(up.get(), rect2, 0, 1);
        for (uint32_t y = 1; y <= 5; ++y)
            EXPECT_EQ(ReadPixel(*up, 4, y), ReadPixel(*original, 4, y + 2));
    }
}

TEST(PixelFormatsTest, CopyRectIntoOtherFormatsAndMirrored)
{
    std::unique_ptr<CAImage> src = MakeGradient(IMAGE_KIND_RGB16, 9, 6);
    std::unique_ptr<CAImage> dst = MakeCleared(IMAGE_KIND_RGB8, 7, 7);
    SRect rect { 1, 2, 4, 4 };
    // Columns 1..4, rows 2..4 go into RGB8 at (2, 3); the format change keeps the high byte here
    // too.
    src->CopyRect(dst.get(), rect, 2, 3);
    // Three rows were copied, so top ends at 5, one past bottom.
    EXPECT_EQ(rect.top, 5);
    EXPECT_EQ(rect.bottom, 4);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const Px s = ReadPixel(*src, 1 + x, 2 + y);
            EXPECT_EQ(ReadPixel(*dst, 2 + x, 3 + y), (Px { s[0] >> 8, s[1] >> 8, s[2] >> 8 }));
        }
    // Columns 1 and 6 flank the copied columns 2..5 and stay zero.
    EXPECT_EQ(ReadPixel(*dst, 1, 3), (Px { 0, 0, 0 }));
    EXPECT_EQ(ReadPixel(*dst, 6, 3), (Px { 0, 0, 0 }));

    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_YUV16 }) {
        SCOPED_TRACE(KindName(nKind));
        std::unique_ptr<CAImage> a = MakeGradient(nKind, 9, 6);
        std::unique_ptr<CAImage> mirror = MakeCleared(nKind, 9, 6);
        SRect flip { 0, 1, 8, 4 };
        // Flipped, destination row y gets source row 4 - y, i.e. rows 1..4 reversed; here bottom
        // drops below top while top stays 1.
        a->CopyRectFlip(mirror.get(), flip, 0, 0, true);
        EXPECT_LT(flip.bottom, flip.top);
        EXPECT_EQ(flip.top, 1);
        for (uint32_t y = 0; y < 4; ++y)
            EXPECT_EQ(ReadPixel(*mirror, 5, y), ReadPixel(*a, 5, 4 - y));
        SRect straight { 0, 1, 8, 4 };
        // Unflipped into row 2: top advances from 1 to 5 as in CopyRect.
        a->CopyRectFlip(mirror.get(), straight, 0, 2, false);
        EXPECT_EQ(straight.top, 5);
        for (uint32_t y = 0; y < 4; ++y)
            EXPECT_EQ(ReadPixel(*mirror, 5, 2 + y), ReadPixel(*a, 5, 1 + y));
    }

    // The other formats have no rectangle copies.
    std::unique_ptr<CAImage> g = MakeGradient(IMAGE_KIND_GRAY16, 4, 4);
    std::unique_ptr<CAImage> gd = MakeCleared(IMAGE_KIND_GRAY16, 4, 4);
    SRect r3 { 0, 0, 3, 3 };
    // GRAY16 is one of them: the destination stays cleared.
    g->CopyRect(gd.get(), r3, 0, 0);
    EXPECT_EQ(ReadPixel(*gd, 3, 3), (Px { 0 }));
}

TEST(PixelFormatsTest, CopyRectOutsideTheImagesIsClipped)
{
    std::unique_ptr<CAImage> src = MakeGradient(IMAGE_KIND_RGB16, 6, 5);
    std::unique_ptr<CAImage> dst = MakeCleared(IMAGE_KIND_RGB16, 4, 4);
    // Reaches left of and below the source and beyond the destination.
    SRect rect { -2, 3, 9, 9 };
    // Columns -2 and -1 lie outside the source, so source column 0 lands at x 2; rows 3 and 4 are
    // the source's last, and the destination's 4 columns cut off the rest.
    src->CopyRect(dst.get(), rect, 0, 1);
    EXPECT_GT(rect.top, rect.bottom);
    // Source (0, 3) lands at (2, 1); source (1, 4) at (3, 2); nothing more.
    EXPECT_EQ(ReadPixel(*dst, 2, 1), ReadPixel(*src, 0, 3));
    EXPECT_EQ(ReadPixel(*dst, 3, 2), ReadPixel(*src, 1, 4));
    // Nothing lands below row 2 or left of column 2.
    EXPECT_EQ(ReadPixel(*dst, 2, 3), (Px { 0, 0, 0 }));
    EXPECT_EQ(ReadPixel(*dst, 1, 1), (Px { 0, 0, 0 }));

    SRect mirrored { 0, -3, 5, 1 };
    // Target x -1 puts source column 0 off the left edge.
    src->CopyRectFlip(dst.get(), mirrored, -1, 0, true);
    // Source rows 1 and 0 (the part inside the source) land on rows 0 and
    // 1; column 1 lands on column 0.
    EXPECT_EQ(ReadPixel(*dst, 0, 0), ReadPixel(*src, 1, 1));
    EXPECT_EQ(ReadPixel(*dst, 3, 1), ReadPixel(*src, 4, 0));
    EXPECT_EQ(ReadPixel(*dst, 0, 2), (Px { 0, 0, 0 }));
    SRect away { 10, 10, 12, 12 };
    // Entirely outside the source: nothing is copied, and the rectangle still comes back consumed.
    src->CopyRectFlip(dst.get(), away, 0, 0, false);
    EXPECT_GT(away.top, away.bottom);
}

TEST(PixelFormatsTest, FillsAndClears)
{
    CAImageRGB16 rgb;
    ASSERT_TRUE(rgb.Allocate(3, 2));
    // Mid gray in both 16-bit RGB layouts is 32639 in every channel.
    rgb.FillMidGray();
    EXPECT_EQ(ReadPixel(rgb, 2, 1), (Px { 32639, 32639, 32639 }));
    CAImageRGB16_MT mt;
    ASSERT_TRUE(mt.Allocate(3, 2));
    mt.FillMidGray();
    EXPECT_EQ(ReadPixel(mt, 0, 0), (Px { 32639, 32639, 32639 }));
    std::unique_ptr<CAImage> rgb8 = MakeCleared(IMAGE_KIND_RGB8, 3, 2);
    rgb8->FillMidGray();
    // RGB8 has no mid gray fill: the cleared pixel stays black.
    EXPECT_EQ(ReadPixel(*rgb8, 1, 1), (Px { 0, 0, 0 }));
    rgb8->Fill(0x04030201u);
    // Fill takes a 32-bit pattern; here RGB8 ends up with R 3, G 2, B 1.
    EXPECT_EQ(ReadPixel(*rgb8, 0, 0), (Px { 3, 2, 1 }));

    std::unique_ptr<CAImage> yuv = MakeGradient(IMAGE_KIND_YUV16, 3, 2);
    yuv->Fill(0x01010101u);
    yuv->FillMidGray();
    // Neither Fill nor FillMidGray changes the YUV16 composite; Clear does.
    EXPECT_EQ(ReadPixel(*yuv, 1, 1), GradientPixel(IMAGE_KIND_YUV16, 1, 1));
    yuv->Clear();
    EXPECT_EQ(ReadPixel(*yuv, 1, 1), (Px { 0, 0, 0 }));
}

TEST(PixelFormatsTest, CreateSameTypeKeepsTheClass)
{
    for (uint32_t nKind : AllKinds()) {
        std::unique_ptr<CAImage> image = MakeImage(nKind);
        // CreateSameType gives an empty image of the same dynamic class and kind.
        std::unique_ptr<CAImage> twin = image->CreateSameType();
        ASSERT_TRUE(twin);
        EXPECT_EQ(typeid(*twin), typeid(*image));
        EXPECT_EQ(twin->m_nImageKind, nKind);
        EXPECT_TRUE(twin->IsEmpty());
    }
    CAImageGrayScale8Align align;
    EXPECT_EQ(align.m_nImageKind, IMAGE_KIND_GRAY8);
    // The aligned gray variant reports GRAY8, and its twin is the plain CAImageGrayScale8 class.
    std::unique_ptr<CAImage> plain = align.CreateSameType();
    EXPECT_EQ(typeid(*plain), typeid(CAImageGrayScale8));
}

TEST(PixelFormatsTest, BytesPerPixelAndBitmapViews)
{
    struct SCase {
        uint32_t nKind;
        int nBpp, nChannels;
        bool bBitmap;
        uint32_t nFormat;
        bool bPalette;
    };
    // RGBA8 is offered as 32bppRGB, without alpha, and 8-bit gray as an indexed bitmap with a gray
    // palette; UV16 and YUV16 give no bitmap, and YUV16 reports 0 bytes per pixel and 0 channels.
    const SCase cases[] = {
        { IMAGE_KIND_RGB16, 6, 3, true, kPixelFormat48bppRGB, false },
        { IMAGE_KIND_RGB16_MT, 6, 3, true, kPixelFormat48bppRGB, false },
        { IMAGE_KIND_RGB8, 3, 3, true, kPixelFormat24bppRGB, false },
        { IMAGE_KIND_RGB8_MT, 3, 3, true, kPixelFormat24bppRGB, false },
        { IMAGE_KIND_RGBA8, 4, 4, true, kPixelFormat32bppRGB, false },
        { IMAGE_KIND_GRAY16, 2, 1, true, kPixelFormat16bppGrayScale, false },
        { IMAGE_KIND_GRAY8, 1, 1, true, kPixelFormat8bppIndexed, true },
        { IMAGE_KIND_UV16, 4, 2, false, 0, false },
        { IMAGE_KIND_YUV16, 0, 0, false, 0, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(KindName(c.nKind));
        std::unique_ptr<CAImage> image = MakeImage(c.nKind);
        EXPECT_EQ(image->GetBytesPerPixel(), c.nBpp);
        EXPECT_EQ(image->GetChannelCount(), c.nChannels);
        SBitmapView view;
        // An image without pixels gives no bitmap.
        EXPECT_FALSE(image->CreateBitmap(false, view));
        ASSERT_TRUE(image->Allocate(10, 6));
        image->SetNominalSize(7, 5);
        // With true the view takes the nominal 7 x 5, with false the allocated 10 x 6; bits and
        // stride are the image's own buffer and stride.
        EXPECT_EQ(image->CreateBitmap(true, view), c.bBitmap);
        if (!c.bBitmap)
            continue;
        EXPECT_EQ(view.pBits, image->m_pData);
        EXPECT_EQ(view.nWidth, 7u);
        EXPECT_EQ(view.nHeight, 5u);
        EXPECT_EQ(view.uStride, image->m_uStride);
        EXPECT_EQ(view.nPixelFormat, c.nFormat);
        EXPECT_EQ(view.bGrayPalette, c.bPalette);
        EXPECT_TRUE(image->CreateBitmap(false, view));
        EXPECT_EQ(view.nWidth, 10u);
    }
}

namespace {

// A luma plane that records what the composite forwards to it, or refuses to
// be resized.
class CProbeGray16 : public CAImageGrayScale16 {
public:
    // Records factor and destination and returns its own member image without scaling, so the test
    // sees what the composite forwarded.
    CAImageGrayScale16* CreateScaledGray(int32_t nFactor, CAImageGrayScale16* pDst) override
    {
        m_nFactor = nFactor;
        m_pDst = pDst;
        return &m_result;
    }
    bool ResizeCanvas(uint32_t nWidth, uint32_t nHeight) override
    {
        // Refuses when told to, otherwise resizes as the base class does.
        return m_bRefuseResize ? false : CAImageGrayScale16::ResizeCanvas(nWidth, nHeight);
    }
    int32_t m_nFactor = 0;
    CAImageGrayScale16* m_pDst = nullptr;
    CAImageGrayScale16 m_result;
    bool m_bRefuseResize = false;
};

} // namespace

TEST(PixelFormatsTest, LumaChromaCompositeAllocatesAndFreesItsPlanes)
{
    CAImageYUV16 yuv;
    // Both plane pointers start at the composite's own planes.
    EXPECT_EQ(yuv.m_pLuma, &yuv.m_luma);
    EXPECT_EQ(yuv.m_pChroma, &yuv.m_chroma);
    EXPECT_TRUE(yuv.IsEmpty());
    ASSERT_TRUE(yuv.Allocate(5, 4));
    // The composite's own buffer stays null with stride 0: all pixels live in the planes.
    EXPECT_EQ(yuv.m_pData, nullptr);
    EXPECT_EQ(yuv.m_uStride, 0u);
    EXPECT_EQ(yuv.GetWidth(false), 5u);
    EXPECT_EQ(yuv.m_luma.GetWidth(false), 5u);
    EXPECT_EQ(yuv.m_chroma.GetHeight(false), 4u);
    EXPECT_FALSE(yuv.IsEmpty());

    // A borrowed plane is neither allocated nor freed by the composite.
    CAImageGrayScale16 borrowed;
    ASSERT_TRUE(borrowed.Allocate(3, 3));
    // With a borrowed luma plane the composite sizes only its own chroma plane and leaves the
    // borrowed one at 3 x 3.
    yuv.m_pLuma = &borrowed;
    ASSERT_TRUE(yuv.Allocate(6, 2));
    EXPECT_EQ(borrowed.GetWidth(false), 3u);
    EXPECT_EQ(yuv.m_chroma.GetWidth(false), 6u);
    // FreeData leaves the chroma plane and the composite's own luma plane empty but does not touch
    // the borrowed one.
    yuv.FreeData();
    EXPECT_EQ(borrowed.GetWidth(false), 3u);
    EXPECT_TRUE(yuv.m_chroma.IsEmpty());
    EXPECT_TRUE(yuv.m_luma.IsEmpty());
    EXPECT_EQ(yuv.GetWidth(false), 0u);
    EXPECT_TRUE(yuv.IsEmpty());
    // Restored because borrowed, declared later, is destroyed before yuv, and so later calls use
    // the own plane again.
    yuv.m_pLuma = &yuv.m_luma;

    // A size that cannot be held frees both planes and leaves no rows.
    ASSERT_TRUE(yuv.Allocate(4, 4));
    // A size that cannot be held: Allocate fails and the planes allocated before are freed too.
    EXPECT_FALSE(yuv.Allocate(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_TRUE(yuv.m_chroma.IsEmpty());
    EXPECT_TRUE(yuv.m_luma.IsEmpty());
    EXPECT_TRUE(yuv.IsEmpty());
    CAImageRGB16 dst;
    ASSERT_TRUE(dst.Allocate(4, 4));
    // With no rows, converting from the composite copies nothing and returns 0.
    EXPECT_EQ(yuv.CopyRowsTo(&dst, 0, 0, 1, 0), 0);
}

TEST(PixelFormatsTest, LumaChromaCompositeResizesAndSizesItsPlanes)
{
    std::unique_ptr<CAImage> image = MakeGradient(IMAGE_KIND_YUV16, 6, 5);
    auto& yuv = static_cast<CAImageYUV16&>(*image);
    // Widening and cutting the height keeps the pixels that lie inside both sizes.
    ASSERT_TRUE(yuv.ResizeCanvas(8, 3));
    EXPECT_EQ(yuv.GetWidth(false), 8u);
    EXPECT_EQ(yuv.GetHeight(false), 3u);
    EXPECT_EQ(yuv.m_luma.GetWidth(false), 8u);
    EXPECT_EQ(yuv.m_chroma.GetHeight(false), 3u);
    EXPECT_EQ(ReadPixel(yuv, 5, 2), GradientPixel(IMAGE_KIND_YUV16, 5, 2));

    // When the luma plane cannot follow, the chroma plane goes back.
    CProbeGray16 probe;
    ASSERT_TRUE(probe.Allocate(8, 3));
    probe.m_bRefuseResize = true;
    // With a luma plane that refuses, ResizeCanvas fails and the chroma plane, already resized,
    // goes back to 8 x 3.
    yuv.m_pLuma = &probe;
    EXPECT_FALSE(yuv.ResizeCanvas(4, 4));
    EXPECT_EQ(yuv.m_chroma.GetWidth(false), 8u);
    EXPECT_EQ(yuv.m_chroma.GetHeight(false), 3u);
    EXPECT_EQ(yuv.GetWidth(false), 8u);
    // Restored before probe, declared later, is destroyed.
    yuv.m_pLuma = &yuv.m_luma;

    // The nominal size goes to the composite and both planes; the result
    // is the chroma plane's.
    EXPECT_TRUE(yuv.SetNominalSize(5, 2));
    EXPECT_EQ(yuv.GetWidth(true), 5u);
    EXPECT_EQ(yuv.m_luma.GetHeight(true), 2u);
    EXPECT_TRUE(yuv.m_chroma.m_bNominalSize);
    // The full canvas size as nominal size returns false and clears the nominal flag on the
    // composite and its luma plane.
    EXPECT_FALSE(yuv.SetNominalSize(8, 3));
    EXPECT_FALSE(yuv.m_bNominalSize);
    EXPECT_FALSE(yuv.m_luma.m_bNominalSize);
}

TEST(PixelFormatsTest, LumaChromaCompositeLocksBothPlanesAndForwardsScaledGray)
{
    CAImageYUV16 yuv;
    ASSERT_TRUE(yuv.Allocate(2, 2));
    // CreateLock(true) holds both planes' mutexes and records them, luma at 0 and chroma at 1.
    SImageLock* pLock = yuv.CreateLock(true);
    ASSERT_NE(pLock, nullptr);
    EXPECT_EQ(pLock->pMutex[0], &yuv.m_luma.m_mutex);
    EXPECT_EQ(pLock->pMutex[1], &yuv.m_chroma.m_mutex);
    bool bLumaFree = true, bChromaFree = true;
    // Probed from a second thread, so success would mean this thread does not hold the mutex.
    std::thread([&] {
        bLumaFree = yuv.m_luma.m_mutex.TryLock();
        bChromaFree = yuv.m_chroma.m_mutex.TryLock();
    }).join();
    EXPECT_FALSE(bLumaFree);
    EXPECT_FALSE(bChromaFree);
    // After ReleaseImageLock the luma mutex can be taken again.
    ReleaseImageLock(pLock);
    std::thread([&] {
        bLumaFree = yuv.m_luma.m_mutex.TryLock();
        if (bLumaFree)
            yuv.m_luma.m_mutex.Unlock();
    }).join();
    EXPECT_TRUE(bLumaFree);

    CProbeGray16 probe;
    yuv.m_pLuma = &probe;
    CAImageGrayScale16 target;
    // CreateScaledGray is forwarded to whatever plane m_pLuma points at, with the same factor and
    // target, and its result returned as is.
    EXPECT_EQ(yuv.CreateScaledGray(4, &target), &probe.m_result);
    EXPECT_EQ(probe.m_nFactor, 4);
    EXPECT_EQ(probe.m_pDst, &target);
    // Restored before probe, declared later, is destroyed.
    yuv.m_pLuma = &yuv.m_luma;
}

TEST(PixelFormatsTest, HistogramsVisitSampledPixelsBelowTheNominalSize)
{
    for (uint32_t nKind : AllKinds()) {
        SCOPED_TRACE(KindName(nKind));
        std::unique_ptr<CAImage> image = MakeGradient(nKind, 10, 10);
        // A total set by hand shows which formats leave their histograms alone: UV16 keeps the 5.
        image->m_histogram[0].m_nTotal = 5;
        image->ComputeHistograms(true);
        if (nKind == IMAGE_KIND_UV16) {
            EXPECT_EQ(image->m_histogram[0].m_nTotal, 5u);
            continue;
        }
        // Rows and columns 0, 4 and 8.
        EXPECT_EQ(image->m_histogram[3].m_nTotal, 9u);
        EXPECT_EQ(image->m_histogram[3].GetTotal64(), 9u);
        // GRAY8 fills only the luminance histogram [3]; its colour histograms stay empty.
        EXPECT_EQ(image->m_histogram[0].m_nTotal, nKind == IMAGE_KIND_GRAY8 ? 0u : 9u);
        image->SetNominalSize(5, 3);
        image->ComputeHistograms(false);
        // Without sampling, inside the nominal 5 x 3: 15 pixels.
        EXPECT_EQ(image->m_histogram[3].m_nTotal, 15u);
        EXPECT_EQ(image->m_histogram[2].GetTotal64(), nKind == IMAGE_KIND_GRAY8 ? 0u : 15u);
    }
}

TEST(PixelFormatsTest, HistogramBinsOfEachFormat)
{
    struct SCase {
        uint32_t nKind;
        Px pixel;
        std::array<uint32_t, 4> bins; // red, green, blue, luminance
    };
    // E.g. RGB16: (1225 * 65535 + 2405 * 4660) >> 20 = 91487675 >> 20 = 87; RGBA8 ignores its
    // alpha of 77.
    const SCase cases[] = {
        // Luminance (1225 R + 2405 G + 466 B) >> 20 on 16-bit values.
        { IMAGE_KIND_RGB16, { 65535, 0x1234, 0 }, { 255, 0x12, 0, (1225 * 65535 + 2405 * 0x1234) >> 20 } },
        { IMAGE_KIND_RGB16_MT, { 65535, 0x1234, 0 }, { 255, 0x12, 0, (1225 * 65535 + 2405 * 0x1234) >> 20 } },
        { IMAGE_KIND_RGB8, { 255, 18, 0 }, { 255, 18, 0, (1225 * 255 + 2405 * 18) >> 12 } },
        { IMAGE_KIND_RGB8_MT, { 255, 18, 0 }, { 255, 18, 0, (1225 * 255 + 2405 * 18) >> 12 } },
        { IMAGE_KIND_RGBA8, { 0, 18, 255, 77 }, { 0, 18, 255, (2405 * 18 + 466 * 255) >> 12 } },
        { IMAGE_KIND_GRAY16, { 0x8899 }, { 0x88, 0x88, 0x88, 0x88 } },
        // I12 of (30000, 32767, -32768): R 30000 - 46120 < 0; G 30000 + 23488
        // - 11319 = 42169; B 30000 + 58286 beyond 65535.
        { IMAGE_KIND_YUV16, { 30000, 32767, -32768 }, { 0, 42169 >> 8, 255, 30000 >> 8 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(KindName(c.nKind));
        std::unique_ptr<CAImage> image = MakeFixture(c.nKind, 3, 2, [&](uint32_t, uint32_t) { return c.pixel; });
        image->ComputeHistograms(false);
        // All 6 pixels of the 3 x 2 image are equal, so each histogram must hold all 6 in one bin.
        for (int h = 0; h < 4; ++h)
            EXPECT_EQ(image->m_histogram[h].m_bins[c.bins[h]], 6u) << "histogram " << h;
    }
    std::unique_ptr<CAImage> gray8
        = MakeFixture(IMAGE_KIND_GRAY8, 3, 2, [](uint32_t x, uint32_t) { return Px { 40 + static_cast<int32_t>(x) }; });
    gray8->ComputeHistograms(false);
    // Values are 40, 41 and 42 by column: bin 42 holds the two pixels of column 2, and the colour
    // histograms stay empty.
    EXPECT_EQ(gray8->m_histogram[3].m_bins[42], 2u);
    EXPECT_EQ(gray8->m_histogram[0].GetTotal64(), 0u);
}

TEST(PixelFormatsTest, WeightedHistogramsWeighByTheMask)
{
    // Left half red (R bin 255), right half black; the mask gives 127 (weight
    // 1) on the top row, 254 (weight 2) and 0 below.
    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT }) {
        SCOPED_TRACE(KindName(nKind));
        std::unique_ptr<CAImage> image = MakeFixture(nKind, 4, 2, [](uint32_t x, uint32_t) {
            return x < 2 ? Px { 65535, 0, 0 } : Px { 0, 0, 0 };
        });
        CAImageGrayScale8 mask;
        ASSERT_TRUE(mask.Allocate(4, 2));
        // Every mask byte is 127.
        mask.Fill(0x7F7F7F7Fu);
        image->ComputeHistograms(false);
        const CHistogram plain = image->m_histogram[1];
        image->ComputeWeightedHistograms(&mask, false);
        // A mask of 127 everywhere gives exactly the unweighted green histogram, 8 pixels in all.
        EXPECT_EQ(std::memcmp(image->m_histogram[1].m_bins, plain.m_bins, sizeof(plain.m_bins)), 0);
        EXPECT_EQ(image->m_histogram[1].m_nTotal, 8u);

        const uint8_t heavy = 254, none = 0;
        for (uint32_t x = 0; x < 4; ++x)
            mask.SetPixel(x, 1, x % 2 == 0 ? &heavy : &none);
        image->ComputeWeightedHistograms(&mask, false);
        // Green bin 0 holds all 8 pixels: mask sum 4 * 127 + 2 * 254 = 1016,
        // 1016 / 127 = 8. The R/B histograms of the plain layout: red at the
        // third word, so for the B, G, R twin red pixels count as blue.
        EXPECT_EQ(image->m_histogram[1].m_bins[0], 8u);
        const int nRedHist = nKind == IMAGE_KIND_RGB16 ? 0 : 2;
        // Red pixels: (0,0), (1,0) weight 1 each, (0,1) weight 2, (1,1) 0.
        EXPECT_EQ(image->m_histogram[nRedHist].m_bins[255], 4u);
        EXPECT_EQ(image->m_histogram[nRedHist].m_bins[0], 4u);
        EXPECT_EQ(image->m_histogram[nRedHist].m_nTotal, 8u);
        EXPECT_EQ(image->m_histogram[2 - nRedHist].m_bins[0], 8u);

        // Sampled: only (0, 0) is visited, weight 1.
        image->ComputeWeightedHistograms(&mask, true);
        // Sampling a 4 x 2 image visits only (0, 0).
        EXPECT_EQ(image->m_histogram[3].m_nTotal, 1u);

        // A mask that does not cover the image counts nothing.
        CAImageGrayScale8 small;
        ASSERT_TRUE(small.Allocate(3, 2));
        // A 3 x 2 mask does not cover the 4 x 2 image, so nothing is counted; with no mask nothing
        // is counted either.
        image->ComputeWeightedHistograms(&small, false);
        EXPECT_EQ(image->m_histogram[3].m_nTotal, 0u);
        image->ComputeWeightedHistograms(nullptr, false);
        EXPECT_EQ(image->m_histogram[0].GetTotal64(), 0u);
    }
}

TEST(PixelFormatsTest, MeanLuminanceOverEvenRowsAndColumns)
{
    // Visited: (0,0), (2,0), (0,2), (2,2) of a 5 x 3 image; divisor 15 / 4 = 3.
    // Storage B, G, R with R = 1000 x, G = 2000 y, B = 4000 + x:
    // (4000 >> 2) + (6002 >> 2) + (12000 >> 2) + (14002 >> 2) = 9000 -> 3000.
    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT }) {
        std::unique_ptr<CAImage> image = MakeFixture(nKind, 5, 3, [](uint32_t x, uint32_t y) {
            return Px { static_cast<int32_t>(1000 * x), static_cast<int32_t>(2000 * y),
                static_cast<int32_t>(4000 + x) };
        });
        EXPECT_EQ(image->GetMeanLuminance(), 3000u) << KindName(nKind);
        // In parts, as bands of rows sum it: every split of the rows (odd
        // starts included) adds up to the whole sum, past the end nothing.
        const auto* pRgb = dynamic_cast<const CAImageRGB16*>(image.get());
        ASSERT_NE(pRgb, nullptr) << KindName(nKind);
        // 15 pixels divided by 4 visited pixels, in integers: 3.
        EXPECT_EQ(pRgb->GetLuminanceSampleDivisor(), 3u);
        // A split at any row from 0 to 3 with an end past the last row still totals 9000: rows
        // past the end add nothing.
        for (uint32_t y = 0; y <= 3; ++y)
            EXPECT_EQ(pRgb->SumLuminanceSamples(0, y) + pRgb->SumLuminanceSamples(y, 7), 9000u) << y;
        // Row 1 is odd, so the band from 1 to 2 holds no visited pixel.
        EXPECT_EQ(pRgb->SumLuminanceSamples(1, 2), 0u);
        // The band from 2 to 3 sums the two visited pixels of row 2.
        EXPECT_EQ(pRgb->SumLuminanceSamples(2, 3), (12000u >> 2) + (14002u >> 2));
    }
    // Gray 100 x + 1000 y: (0 + 200 + 2000 + 2200) / 3 = 1466.
    std::unique_ptr<CAImage> gray = MakeFixture(IMAGE_KIND_GRAY16, 5, 3,
        [](uint32_t x, uint32_t y) { return Px { static_cast<int32_t>(100 * x + 1000 * y) }; });
    EXPECT_EQ(gray->GetMeanLuminance(), 1466u);

    // Fewer than 4 pixels: mean 0 (no division by zero); 2 x 2: pixel (0, 0).
    for (auto [w, h] : { std::pair { 1u, 1u }, std::pair { 1u, 3u }, std::pair { 3u, 1u } }) {
        std::unique_ptr<CAImage> tiny
            = MakeFixture(IMAGE_KIND_GRAY16, w, h, [](uint32_t, uint32_t) { return Px { 999 }; });
        EXPECT_EQ(tiny->GetMeanLuminance(), 0u);
    }
    std::unique_ptr<CAImage> four
        = MakeFixture(IMAGE_KIND_GRAY16, 2, 2, [](uint32_t x, uint32_t y) { return Px { x + y == 0 ? 999 : 1 }; });
    // In 2 x 2 only (0, 0) is visited, with divisor 1.
    EXPECT_EQ(four->GetMeanLuminance(), 999u);
    CAImageGrayScale16 empty;
    // An image without pixels gives 0 as well.
    EXPECT_EQ(empty.GetMeanLuminance(), 0u);

    for (uint32_t nKind : { IMAGE_KIND_RGB8, IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGBA8, IMAGE_KIND_GRAY8, IMAGE_KIND_UV16,
             IMAGE_KIND_YUV16 }) {
        std::unique_ptr<CAImage> other = MakeGradient(nKind, 4, 4);
        // Of all kinds, only the 16-bit RGB and gray ones are expected to compute a mean; these
        // return 0.
        EXPECT_EQ(other->GetMeanLuminance(), 0u) << KindName(nKind);
    }
}
