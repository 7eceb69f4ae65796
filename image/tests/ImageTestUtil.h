/*
 * Each helper dispatches on the image kind. MakeImage builds an empty image of a kind, and
 * ReadPixel and WritePixel map a Px in logical order onto the bytes at GetPixelPtr(y, x): they
 * reverse the first three components for RGB8, RGBA8 and RGB16 and keep them for the _MT kinds. A
 * YUV16 image is handled as its two planes, m_pLuma and m_pChroma, reached through recursion, so
 * fixtures and hashes cover both. MakeFixture needs a kind that MakeImage knows and a successful
 * Allocate before any pixel is written.
 */
#pragma once
// Test helpers for images: a factory by kind, pixel access by logical
// components, fixtures made from pixel = f(x, y) and an FNV-1a hash of the
// nominal pixels of each row (never the row padding).

#include "image/core/CAImage.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageRGB8_MT.h"
#include "image/pixels/CAImageRGBA8.h"
#include "image/pixels/CAImageUV16.h"
#include "image/pixels/CAImageYUV16.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace image_test {

// Components of one pixel in logical order: R, G, B (and A for RGBA8);
// gray; U, V; Y, U, V.
using Px = std::vector<int32_t>;

// Returns nullptr for a kind outside the switch, and MakeFixture passes that on as its own
// failure.
inline std::unique_ptr<CAImage> MakeImage(uint32_t nKind)
{
    switch (nKind) {
    case IMAGE_KIND_RGB8:
        return std::make_unique<CAImageRGB8>();
    case IMAGE_KIND_RGBA8:
        return std::make_unique<CAImageRGBA8>();
    case IMAGE_KIND_RGB16:
        return std::make_unique<CAImageRGB16>();
    case IMAGE_KIND_RGB8_MT:
        return std::make_unique<CAImageRGB8_MT>();
    case IMAGE_KIND_RGB16_MT:
        return std::make_unique<CAImageRGB16_MT>();
    case IMAGE_KIND_YUV16:
        return std::make_unique<CAImageYUV16>();
    case IMAGE_KIND_UV16:
        return std::make_unique<CAImageUV16>();
    case IMAGE_KIND_GRAY8:
        return std::make_unique<CAImageGrayScale8>();
    case IMAGE_KIND_GRAY16:
        return std::make_unique<CAImageGrayScale16>();
    default:
        return nullptr;
    }
}

inline std::string KindName(uint32_t nKind)
{
    switch (nKind) {
    case IMAGE_KIND_RGB8:
        return "RGB8";
    case IMAGE_KIND_RGBA8:
        return "RGBA8";
    case IMAGE_KIND_RGB16:
        return "RGB16";
    case IMAGE_KIND_RGB8_MT:
        return "RGB8_MT";
    case IMAGE_KIND_RGB16_MT:
        return "RGB16_MT";
    case IMAGE_KIND_YUV16:
        return "YUV16";
    case IMAGE_KIND_UV16:
        return "UV16";
    case IMAGE_KIND_GRAY8:
        return "GRAY8";
    case IMAGE_KIND_GRAY16:
        return "GRAY16";
    default:
        return "?";
    }
}

// The static local is built once and keeps a fixed order, so parameterised tests see the kinds in
// the same order on every run. It lists each of the nine kinds that MakeImage builds exactly once.
inline const std::vector<uint32_t>& AllKinds()
{
    static const std::vector<uint32_t> kinds = { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT, IMAGE_KIND_RGB8,
        IMAGE_KIND_RGB8_MT, IMAGE_KIND_RGBA8, IMAGE_KIND_GRAY16, IMAGE_KIND_GRAY8, IMAGE_KIND_UV16, IMAGE_KIND_YUV16 };
    return kinds;
}

// Takes x before y like its callers, but GetPixelPtr takes the row first, so the arguments are
// swapped here.
inline uint16_t* Word16(const CAImage& image, uint32_t x, uint32_t y)
{
    return reinterpret_cast<uint16_t*>(image.GetPixelPtr(y, x));
}

// Memory positions of the logical components of each kind.
inline Px ReadPixel(const CAImage& image, uint32_t x, uint32_t y)
{
    switch (image.m_nImageKind) {
    case IMAGE_KIND_RGB16: {
        const uint16_t* p = Word16(image, x, y);
        // Memory holds B, G, R, so stored words {10, 20, 30} give R=30, G=20, B=10.
        return { p[2], p[1], p[0] };
    }
    case IMAGE_KIND_RGB16_MT: {
        const uint16_t* p = Word16(image, x, y);
        return { p[0], p[1], p[2] };
    }
    case IMAGE_KIND_RGB8: {
        const uint8_t* p = image.GetPixelPtr(y, x);
        return { p[2], p[1], p[0] };
    }
    case IMAGE_KIND_RGB8_MT: {
        const uint8_t* p = image.GetPixelPtr(y, x);
        return { p[0], p[1], p[2] };
    }
    case IMAGE_KIND_RGBA8: {
        const uint8_t* p = image.GetPixelPtr(y, x);
        // Only the colour bytes are reversed; alpha stays the fourth byte and the fourth
        // component.
        return { p[2], p[1], p[0], p[3] };
    }
    case IMAGE_KIND_GRAY16:
        return { *Word16(image, x, y) };
    case IMAGE_KIND_GRAY8:
        return { *image.GetPixelPtr(y, x) };
    case IMAGE_KIND_UV16: {
        // The words are read as signed 16-bit, so a stored 0xFFFF comes back as -1, not 65535.
        const int16_t* p = reinterpret_cast<const int16_t*>(image.GetPixelPtr(y, x));
        return { p[0], p[1] };
    }
    case IMAGE_KIND_YUV16: {
        // The static_cast relies on m_nImageKind matching the object's type. Each plane is read by
        // recursion under its own kind: luma gives one component, chroma two.
        const auto& yuv = static_cast<const CAImageYUV16&>(image);
        const Px l = ReadPixel(*yuv.m_pLuma, x, y);
        const Px c = ReadPixel(*yuv.m_pChroma, x, y);
        return { l[0], c[0], c[1] };
    }
    default:
        // An unknown kind gives an empty Px instead of reading memory.
        return {};
    }
}

inline void WritePixel(CAImage& image, uint32_t x, uint32_t y, const Px& v)
{
    switch (image.m_nImageKind) {
    case IMAGE_KIND_RGB16: {
        uint16_t* p = Word16(image, x, y);
        // Values are cast, not clamped, so 70000 is stored as 70000 - 65536 = 4464. v must hold at
        // least three components.
        p[2] = static_cast<uint16_t>(v[0]), p[1] = static_cast<uint16_t>(v[1]), p[0] = static_cast<uint16_t>(v[2]);
        break;
    }
    case IMAGE_KIND_RGB16_MT: {
        uint16_t* p = Word16(image, x, y);
        p[0] = static_cast<uint16_t>(v[0]), p[1] = static_cast<uint16_t>(v[1]), p[2] = static_cast<uint16_t>(v[2]);
        break;
    }
    case IMAGE_KIND_RGB8: {
        uint8_t* p = image.GetPixelPtr(y, x);
        p[2] = static_cast<uint8_t>(v[0]), p[1] = static_cast<uint8_t>(v[1]), p[0] = static_cast<uint8_t>(v[2]);
        break;
    }
    case IMAGE_KIND_RGB8_MT: {
        uint8_t* p = image.GetPixelPtr(y, x);
        p[0] = static_cast<uint8_t>(v[0]), p[1] = static_cast<uint8_t>(v[1]), p[2] = static_cast<uint8_t>(v[2]);
        break;
    }
    case IMAGE_KIND_RGBA8: {
        uint8_t* p = image.GetPixelPtr(y, x);
        p[2] = static_cast<uint8_t>(v[0]), p[1] = static_cast<uint8_t>(v[1]), p[0] = static_cast<uint8_t>(v[2]);
        // v needs four components here, while the other RGB kinds read only v[0] to v[2] and the
        // gray kinds only v[0].
        p[3] = static_cast<uint8_t>(v[3]);
        break;
    }
    case IMAGE_KIND_GRAY16:
        *Word16(image, x, y) = static_cast<uint16_t>(v[0]);
        break;
    case IMAGE_KIND_GRAY8:
        *image.GetPixelPtr(y, x) = static_cast<uint8_t>(v[0]);
        break;
    case IMAGE_KIND_UV16: {
        int16_t* p = reinterpret_cast<int16_t*>(image.GetPixelPtr(y, x));
        p[0] = static_cast<int16_t>(v[0]), p[1] = static_cast<int16_t>(v[1]);
        break;
    }
    case IMAGE_KIND_YUV16: {
        auto& yuv = static_cast<CAImageYUV16&>(image);
        WritePixel(*yuv.m_pLuma, x, y, { v[0] });
        // The chroma plane takes the last two components, so v must hold three.
        WritePixel(*yuv.m_pChroma, x, y, { v[1], v[2] });
        break;
    }
    default:
        break;
    }
}

// An allocated image of nKind whose pixel (x, y) is fnPixel(x, y); the row
// padding holds a fixed junk pattern so that reads past a row show up.
inline std::unique_ptr<CAImage> MakeFixture(
    uint32_t nKind, uint32_t nWidth, uint32_t nHeight, const std::function<Px(uint32_t, uint32_t)>& fnPixel)
{
    std::unique_ptr<CAImage> image = MakeImage(nKind);
    if (!image || !image->Allocate(nWidth, nHeight))
        return nullptr;
    // The fill runs before the pixel writes, so only the nominal pixels are overwritten and the
    // padding keeps the pattern.
    image->Fill(0xA5C3E1F7u);
    // The two planes are filled directly as well, so their padding carries the pattern whatever
    // Fill does on the combined image.
    if (nKind == IMAGE_KIND_YUV16) {
        auto& yuv = static_cast<CAImageYUV16&>(*image);
        yuv.m_pLuma->Fill(0xA5C3E1F7u);
        yuv.m_pChroma->Fill(0xA5C3E1F7u);
    }
    for (uint32_t y = 0; y < nHeight; ++y)
        for (uint32_t x = 0; x < nWidth; ++x)
            WritePixel(*image, x, y, fnPixel(x, y));
    return image;
}

// One FNV-1a step per byte: XOR the byte in first, then multiply by the 64-bit FNV prime, wrapping
// modulo 2^64. Multiplying before the XOR would give a different hash.
inline void HashBytes(uint64_t& h, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
}

inline void HashPlane(uint64_t& h, const CAImage& image)
{
    // Each row hashes w times the bytes per pixel from GetRow, never the stride. For example, 37
    // RGB16 pixels at 6 bytes each hash 222 bytes.
    const uint32_t w = image.GetWidth(true), rows = image.GetHeight(true);
    for (uint32_t y = 0; y < rows; ++y)
        HashBytes(h, image.GetRow(y), static_cast<size_t>(w) * image.GetBytesPerPixel());
}

// FNV-1a (64-bit) over the nominal pixels of each row; for a luma/chroma
// image over the luma plane, then the chroma plane.
inline uint64_t HashNominalRows(const CAImage& image)
{
    // This is the 64-bit FNV offset basis. The state runs through luma and then chroma, so
    // swapping the plane order changes the result.
    uint64_t h = 0xCBF29CE484222325ull;
    if (image.m_nImageKind == IMAGE_KIND_YUV16) {
        const auto& yuv = static_cast<const CAImageYUV16&>(image);
        HashPlane(h, *yuv.m_pLuma);
        HashPlane(h, *yuv.m_pChroma);
    } else {
        HashPlane(h, image);
    }
    return h;
}

} // namespace image_test
