#pragma once
// TIFF reading through libtiff (CAImage::LoadTiff reads a file; the reader
// below reads the same layouts from memory). Accepted layouts: black-is-zero
// gray or RGB, interleaved 1 or 3 samples of 8 or 16 bits (unsigned) or 32
// bits (floating point), or 3 separate planes of 1, 2, 4, 8 or 16 bits
// (unsigned) or 32 bits (floating point); in strips or tiles, with any
// compression libtiff decodes. Everything else is LOAD_UNSUPPORTED.
//
// The readers also fill the image's EXIF record from the Make, Model, Artist
// and Copyright tags, the EXIF directory (date taken, focal length, ISO,
// aperture, exposure time) and the GPS directory (position and altitude),
// take the resolution when it is given per inch and the embedded ICC profile.
//
// libtiff's messages are neither shown nor kept: every handle is opened with
// error and warning handlers that swallow them, and the process-wide
// handlers are switched off as well.

#include <cstddef>
#include <cstdint>

class CAImage;
class CTaskProgress;

// A GPS value as a rational with a power-of-ten denominator: the smallest
// d = 1, 10, ..., 10^9 for which d * fValue (in single precision) is whole,
// or 10^9; the numerator is that product truncated. Negative values and
// values that are not numbers give 0/1; products beyond 32 bits saturate.
void GpsValueToRational(float fValue, uint32_t* pNumerator, uint32_t* pDenominator);

// Switches off libtiff's process-wide error and warning handlers (once).
void SilenceTiffHandlers();

// Reads a TIFF held in memory into image, as LoadTiff reads a file, without
// holding the codec semaphore (the caller owns the bytes, no file is
// decoded). pTask may be null. Results and texts as LoadTiff.
int32_t ReadTiffFromMemory(CAImage& image, const uint8_t* pData, size_t nSize, CTaskProgress* pTask);
