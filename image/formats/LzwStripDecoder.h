#pragma once
// A fast decoder for the regular case of LZW-compressed TIFF strips:
// codes of 9 to 12 bits, most significant bit first, Clear 256, End 257,
// new entries from 258, the code width growing one code early (when the
// next free entry reaches 511, 1023 and 2047) as TIFF writers do.
//
// It decodes a strip only when the stream is regular and leaves every other
// strip to libtiff, whose decoder then decides what the strip gives:
// DecodeLzwStrip returns true only when it filled the whole output exactly
// as libtiff's decoder would, and false for every stream that libtiff would
// refuse or read differently (see below). The input is untrusted: no byte
// is read outside the input, none written outside the output's capacity.

#include <cstddef>
#include <cstdint>

// Bytes past the end of the output that a buffer may give DecodeLzwStrip
// for its 16-byte copies; with fewer, the last strings are copied byte by
// byte.
inline constexpr size_t kLzwSlack = 16;

// Decodes the strip of nSrcBytes at pSrc into the nDstBytes at pDst; pDst
// has nCapacity >= nDstBytes writable bytes, of which those past nDstBytes
// may be overwritten. Decoding stops when the output is full: codes after
// that are not read. True when the output is full; false (the output then
// holds no meaning) when the stream
// - does not start with Clear (this includes the old bit-reversed style),
// - has a code other than a byte value (or Clear) right after a Clear,
// - has a code above the next free entry,
// - needs an entry past 4095 (the table is full without a Clear),
// - ends (End code, or the bytes run out) before the output is full,
// or when an argument is out of range (null pointers, an empty output, one
// of 4 GiB or more, nCapacity below nDstBytes).
bool DecodeLzwStrip(const uint8_t* pSrc, size_t nSrcBytes, uint8_t* pDst, size_t nDstBytes, size_t nCapacity);

// Undoes TIFF's horizontal predictor in place on nRows rows of nRowBytes
// bytes (each row starts anew): every sample of nBits (8 or 16, in the
// host's byte order) but those of the first pixel gets the same sample of
// the pixel before it added, modulo 2^nBits; nSamples samples a pixel.
// nRowBytes is a whole number of pixels.
void UndoHorizontalPredictor(uint8_t* pRows, size_t nRowBytes, size_t nRows, uint32_t nSamples, uint32_t nBits);
