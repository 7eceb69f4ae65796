#pragma once
// Checks of a TIFF directory against its file that every TIFF reader makes
// before it takes any memory for pixels: what the strips or tiles declare
// against what their bytes can code, and whether the embedded colour profile
// fits the pixels. Shared by the image loader, the overlay decoder and the
// thumbnail decoder, so that they refuse the same files for the same reason.

#include <tiffio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// The pixel data of the current directory measured against its file.
struct STiffDataSize {
    // Bytes the strips or tiles of every plane decode to, as declared.
    uint64_t nDecoded = 0;
    // Bytes of the file the strips or tiles hold: the parts past the end of
    // the file left out, bytes that several of them share counted once.
    uint64_t nCoded = 0;
    // Most bytes one coded byte can give in the directory's compression.
    uint64_t nCeiling = 1;
    // Some strip or tile runs past the end of the file: the file is cut short.
    bool bPastEnd = false;

    // True when the coded bytes can give what is declared.
    bool Fits() const;
};

// Measures the current directory of pTiff; the file's length comes from the
// handle's own size function.
STiffDataSize MeasureTiffData(TIFF* pTiff);

// The most bytes one coded byte can give: none 1; PackBits 64 (128 bytes in
// a run of 2); LZW 2048 (libtiff's table of 5119 entries read with 12-bit
// codes gives at most about 1630); deflate 1032 (258 bytes a length code of
// 2 bits); JPEG 1024 (a block of 64 samples in a bit of a progressive scan,
// two bytes a sample at 12 bits, chroma upsampled to 3 bytes a pixel); the
// fax codings a row a bit (8 times nScanline, the bytes of a decoded row of
// a strip or tile). Every other coding (WebP, LERC, ZSTD and the like) has
// no known ceiling: UINT64_MAX, so that no sound file fails the bound; the
// readers hold their memory otherwise, touching it only as rows decode.
uint64_t TiffCompressionCeiling(uint16_t nCompression, uint64_t nScanline);

// True when an ICC profile of nSize bytes is whole (its header's length is
// nSize, its signature "acsp") and describes the colour space of pixels of
// this photometric interpretation as the readers deliver them: RGB for RGB,
// palette and YCbCr pixels, CMYK for separated ones. Grey profiles fit no
// reader's output (grey pixels are read as RGB), as a grey PNG's are left.
bool TiffProfileFitsPixels(const void* pProfile, uint32_t nSize, uint16_t nPhotometric);

// Reads up to nBytes at nOffset of a file into pDest; the bytes read.
using TiffByteReader = std::function<size_t(uint64_t nOffset, uint8_t* pDest, size_t nBytes)>;

// True when a file of nFileSize bytes that libtiff could not open starts as
// a TIFF (classic or BigTIFF) whose header or first directory runs past
// the end of the file: the file is cut short.
bool IsTiffCutInItsDirectory(const TiffByteReader& read, uint64_t nFileSize);

// Counts the warnings libtiff gives on every handle opened with the options
// it is installed in, on any thread; errors go nowhere. A warning while a
// strip or tile decodes is damage (a fax row that ends early, "Premature
// EOL", is filled with white and only warned about); warnings while a
// directory is read (unknown or odd tags) are not, so readers compare the
// count across the decoding of the pixels only.
class CTiffWarnings {
public:
    CTiffWarnings() = default;
    CTiffWarnings(const CTiffWarnings&) = delete;
    CTiffWarnings& operator=(const CTiffWarnings&) = delete;
    // Sets the options' warning handler to this counter and their error
    // handler to one that swallows the message.
    void Install(TIFFOpenOptions* pOptions);
    uint64_t Count() const { return m_nCount.load(std::memory_order_relaxed); }

private:
    static int OnWarning(TIFF*, void* pUser, const char*, const char*, va_list);
    std::atomic<uint64_t> m_nCount { 0 };
};
