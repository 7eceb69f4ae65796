#pragma once
// BMP reading (CAImage::LoadBmp reads a file through the stream reader
// below). Accepted: the 12-byte core header and the 40-, 52-, 56-, 108- and
// 124-byte info headers; 1-, 4- and 8-bit palette pixels, uncompressed or
// (4 and 8 bits, bottom-up) run-length coded; 24-bit BGR; 16- and 32-bit
// pixels with the default or stored channel masks (contiguous, at most the
// pixel's bits). Rows bottom-up or top-down. Pixels become 8-bit RGB; alpha
// is dropped, and pixels a run-length file skips or leaves out are black.
// Other layouts (embedded JPEG or PNG, 2- and 64-bit pixels, other headers)
// are LOAD_UNSUPPORTED.
//
// Every size and offset is checked against the stream's length before it is
// used, and the pixel count against kMaxImagePixels: a file that is not a
// BMP or is damaged is LOAD_FAILED with "Error loading file"; one that
// claims more than it holds or can code, or ends early, is LOAD_FAILED with
// "The file is cut short...".

#include <cstdint>
#include <cstdio>

class CAImage;
class CTaskProgress;

// Reads the BMP that pFile holds from its start into image. The stream must
// be seekable (a file, or fmemopen over a byte block); it stays open. pTask
// may be null. Results and texts as above; anything but LOAD_OK leaves the
// image empty.
int32_t ReadBmpStream(CAImage& image, FILE* pFile, CTaskProgress* pTask);
