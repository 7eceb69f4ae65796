#pragma once
// PNG reading through libpng 1.6 (CAImage::LoadPng reads a file; the reader
// below reads the same files from memory). Every layout is read: grey and
// grey with alpha of 1 to 16 bits, palettes, RGB and RGB with alpha of 8 or
// 16 bits, interlaced or not. Palettes become 8-bit RGB and low depths 8-bit
// grey; alpha is dropped. 16-bit samples reach the row writers as native
// unsigned values. A colour picture's embedded RGB profile (iCCP) becomes
// the image's profile.
//
// libpng's messages are neither shown nor kept: its errors end the read with
// LOAD_FAILED and "Error loading file", its warnings are dropped.

#include <cstddef>
#include <cstdint>

class CAImage;
class CTaskProgress;

// Reads a PNG held in memory into image, as LoadPng reads a file, without
// holding the codec semaphore. pTask may be null. Results and texts as
// LoadPng.
int32_t ReadPngFromMemory(CAImage& image, const uint8_t* pData, size_t nSize, CTaskProgress* pTask);
