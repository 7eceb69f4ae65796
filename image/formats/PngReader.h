#pragma once
// PNG reading through libpng 1.6 (CAImage::LoadPng reads a file; the reader
// below reads the same files from memory). Every layout is read: grey and
// grey with alpha of 1 to 16 bits, palettes, RGB and RGB with alpha of 8 or
// 16 bits, interlaced or not. Palettes become 8-bit RGB and low depths 8-bit
// grey; alpha is dropped. 16-bit samples reach the row writers as native
// unsigned values. A colour picture's embedded RGB profile (iCCP) becomes
// the image's profile.
//
// A size is taken only when the bytes of the file's image data chunks can
// code it (PngRowsFitTheBytes): nothing the header declares is allocated
// before that holds, so a file whose data are small costs little whatever
// it declares, and however long its other chunks or whatever follows its
// end. Chunks no reader here uses (texts, compressed or not, and private
// ones) are passed over without being inflated or kept; a profile is
// inflated up to kMaxPngProfileBytes.
//
// libpng's messages are neither shown nor kept: its errors end the read with
// LOAD_FAILED and "Error loading file" ("The file is cut short..." when the
// bytes ended inside the picture), its warnings are dropped.

#include <cstddef>
#include <cstdint>

class CAImage;
class CColorProfile;

// Bytes of inflated data one byte of a deflate stream gives at most: a copy
// of 258 bytes coded in two bits (a one-bit length code and a one-bit
// distance code), 1032 bytes a byte.
inline constexpr uint64_t kMaxInflatedBytesPerByte = 1032;

// The largest colour profile taken from a PNG (libpng's own standing limit,
// rounded up): a larger one is passed over.
inline constexpr uint32_t kMaxPngProfileBytes = 8u << 20;

// What a PNG's header chunk declares.
struct SPngHeader {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint32_t nBitDepth = 0;
    uint32_t nColorType = 0;
    bool bInterlaced = false;
};

// The header of a PNG from its first bytes (the signature and the header
// chunk, 33 bytes); false when they are not those of a PNG.
bool ParsePngHeader(const uint8_t* pData, size_t nSize, SPngHeader& header);

// The bytes of the picture's filtered rows: each row's bytes and its filter
// byte, every pass of an interlaced picture (empty passes have no rows).
uint64_t PngFilteredBytes(const SPngHeader& header);

// Whether image data of nDataBytes can code the picture the header
// declares: its filtered rows are at most what a deflate stream of that
// length inflates to. A sound file always passes.
bool PngRowsFitTheBytes(const SPngHeader& header, uint64_t nDataBytes);
class CTaskProgress;

// Reads a PNG held in memory into image, as LoadPng reads a file, without
// holding the codec semaphore. pTask may be null. Results and texts as
// LoadPng.
int32_t ReadPngFromMemory(CAImage& image, const uint8_t* pData, size_t nSize, CTaskProgress* pTask);

// Where ReadPngBgr8 puts a picture: rows of nWidth pixels of 3 bytes, nStride
// bytes apart, asked for once the size has been checked; null when memory is
// short.
class IPngRows8 {
public:
    virtual ~IPngRows8() = default;
    virtual uint8_t* Allocate(uint32_t nWidth, uint32_t nHeight, size_t& nStride) = 0;
};

// Reads the PNG of an open file descriptor (from its start, by offset: its
// position is left) as 8-bit B, G, R rows into target, as the loader reads
// it: alpha dropped, palettes and grey expanded, 16-bit samples scaled.
// pProfile, when given, takes a colour picture's RGB profile if the read
// succeeds. A LoadResult.
int32_t ReadPngBgr8(int fd, IPngRows8& target, CColorProfile* pProfile);
