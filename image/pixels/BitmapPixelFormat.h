#pragma once
// Pixel-format numbers of an SBitmapView (the drawing layer's bitmap
// formats).

#include <cstdint>

inline constexpr uint32_t kPixelFormat48bppRGB = 0x10300C;
inline constexpr uint32_t kPixelFormat24bppRGB = 0x21808;
inline constexpr uint32_t kPixelFormat32bppRGB = 0x22009;
inline constexpr uint32_t kPixelFormat16bppGrayScale = 0x101004;
inline constexpr uint32_t kPixelFormat8bppIndexed = 0x30803;
// Four bytes per pixel in the memory order B, G, R, A; colours not
// multiplied by the alpha.
inline constexpr uint32_t kPixelFormat32bppARGB = 0x26200A;
