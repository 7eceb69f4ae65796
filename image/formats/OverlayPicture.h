#pragma once
// Pictures laid over images (watermarks) and pictures kept as program
// resources: decoded into a plain bitmap record with their alpha channel,
// then copied into an image by CAImage::LoadFromBitmap.
//
// PNG, TIFF and JPEG are decoded here by the library's own readers, told
// apart by their first bytes, not by the file name. Any other picture, and a
// layout of these that the readers do not take, goes to the decoder the
// program installs (SetOverlayDecoder); without one it is not read. A decoder installed by a program sees only the
// bytes of the file, never the file itself.
//
// Layouts the headless readers give: every PNG (palette, gray, with or
// without transparency, 1 to 16 bits, interlaced or not), TIFF in gray or
// RGB with an alpha channel (associated or not) and every other layout
// libtiff turns into RGBA, and JPEG. 16-bit samples keep their high byte.
// A picture without alpha is opaque (alpha 255).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CTaskProgress;

// A decoded picture: rows of nWidth pixels, uStride bytes apart, in one of
// the drawing layer's pixel formats (kPixelFormat24bppRGB: B, G, R;
// kPixelFormat32bppARGB: B, G, R, A, colours not multiplied by the alpha).
class COverlayBitmap {
public:
    // Sizes the pixel buffer for a picture of the format (3 or 4 bytes per
    // pixel) with rows packed tightly, pixels 0. False when the size passes
    // the pixel limit or memory runs out (the record is then empty).
    bool Allocate(uint32_t nWidth, uint32_t nHeight, uint32_t nPixelFormat);
    uint8_t* GetRow(uint32_t y) { return m_bits.data() + static_cast<size_t>(y) * m_uStride; }
    const uint8_t* GetRow(uint32_t y) const { return m_bits.data() + static_cast<size_t>(y) * m_uStride; }

    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_uStride = 0;
    uint32_t m_nPixelFormat = 0;
    std::vector<uint8_t> m_bits;
};

// A picture decoder a program installs for the formats the library does not
// read itself. Called with the codec semaphore held, from any thread.
class IOverlayDecoder {
public:
    virtual ~IOverlayDecoder() = default;
    // Decodes nSize bytes into bitmap. A LoadResult: LOAD_UNSUPPORTED when
    // the bytes are no picture this decoder reads; on another failure it may
    // set the task's error text.
    virtual int32_t Decode(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress* pTask) = 0;
};

// Installs the program's decoder (null removes it). Programs install it at
// start-up, before any picture is read.
void SetOverlayDecoder(std::shared_ptr<IOverlayDecoder> pDecoder);

// Decodes a picture held in memory: PNG, TIFF and JPEG here, anything else
// (or what these readers do not take) through the installed decoder. A LoadResult; LOAD_UNSUPPORTED when no
// decoder reads it. pTask may be null. Takes no semaphore.
int32_t DecodeOverlayPicture(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress* pTask);

// The headless readers (PngReader.cpp, TiffReader.cpp). A LoadResult; on
// failure the bitmap is empty and, with a task, "Error loading file" or "Not
// enough memory" is its error text. No semaphore.
int32_t ReadPngOverlay(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress* pTask);
int32_t ReadTiffOverlay(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress* pTask);

// Where the program keeps its resources (pictures built into the program).
class IResourceModule {
public:
    virtual ~IResourceModule() = default;
    // The bytes of resource strName of type strType; empty when there is
    // none. The bytes live as long as the module.
    virtual std::span<const uint8_t> FindResource(const std::string& strName, const std::string& strType) const = 0;
};

// The resource strName of type strType of the module, decoded; null when the
// module has no such resource, it is empty or cannot be decoded.
std::unique_ptr<COverlayBitmap> LoadBitmapFromResource(
    const std::string& strName, const std::string& strType, const IResourceModule* pModule);
