#pragma once
// The processed image as the clipboard carries it, built without widgets.
//
// The block (BuildClipboardDib) is a device-independent bitmap with a
// version-5 header, as image programs on other systems exchange it:
//   bytes 0..123   the header: size 124, width, height (positive: rows stored
//                  bottom-up), 1 plane, 24 bits, no compression, image size 0;
//                  colour space "MBED" with the profile at offset 124 and its
//                  size when the image has a profile, else "sRGB"; intent 4
//                  (images); every other field 0
//   bytes 124..    the ICC profile, when there is one
//   then           the rows from the last image row to the first, each pixel
//                  as B, G, R (the high byte of every 16-bit channel), each
//                  row padded with zeros to a multiple of 4 bytes.
// All numbers little-endian.
//
// Programs on Linux paste PNG: ClipboardDibToPng turns a block into an 8-bit
// RGB PNG with the same pixels that carries the profile in an iCCP chunk
// (or an sRGB chunk when the block is marked sRGB). ClipboardDibToBmpFile
// gives the block as a BMP file (a 14-byte file header in front of it), the
// form the block has on the "image/bmp" clipboard type.

#include <cstddef>
#include <cstdint>
#include <vector>

class CAImage;
class CColorProfile;

constexpr uint32_t kDibV5HeaderSize = 124;
// Colour space tags of the header.
constexpr uint32_t kDibColorSpaceSRGB = 0x73524742; // 'sRGB'
constexpr uint32_t kDibProfileEmbedded = 0x4D424544; // 'MBED'
constexpr uint32_t kDibIntentImages = 4;

// Bytes per stored row of a 24-bit block: width * 3 rounded up to a
// multiple of 4.
constexpr uint64_t DibRowStride(uint32_t nWidth)
{
    return (uint64_t { nWidth } * 3 + 3) & ~uint64_t { 3 };
}

// The block of the image at its nominal size, with pProfile embedded when
// it is not null and not empty. The caller holds the image's lock. Empty
// when the image is empty or memory runs out.
std::vector<uint8_t> BuildClipboardDib(CAImage& image, const CColorProfile* pProfile);

// What a block holds, read back from its header; false when the bytes are
// not a whole 24-bit block of this kind (sizes checked against the length).
struct SClipboardDibInfo {
    uint32_t nWidth = 0, nHeight = 0;
    uint64_t uStride = 0;
    // Offset and size of the embedded profile; 0 and 0 when marked sRGB.
    uint32_t nProfileOffset = 0, nProfileSize = 0;
    // Offset of the first stored row (the image's last row).
    uint64_t uPixelOffset = 0;
};
bool ReadClipboardDibInfo(const std::vector<uint8_t>& dib, SClipboardDibInfo& info);

// A PNG of the block (8-bit RGB, top row first); empty when the block is not
// valid or memory runs out. nLevel is the deflate level (1 fastest .. 9).
std::vector<uint8_t> ClipboardDibToPng(const std::vector<uint8_t>& dib, int nLevel = 1);

// The block behind a BMP file header; empty when the block is not valid.
std::vector<uint8_t> ClipboardDibToBmpFile(const std::vector<uint8_t>& dib);
