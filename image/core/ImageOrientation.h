#pragma once
// The orientation a camera records beside a picture (EXIF and TIFF tag 274):
// where the stored rows and columns lie in the upright picture. 1 the picture
// is stored upright; 2 mirrored left to right; 3 turned half round; 4
// mirrored top to bottom; 5 mirrored along the diagonal from the top left
// (rows become columns); 6 stored a quarter turn anticlockwise (shown turned
// clockwise); 7 mirrored along the other diagonal; 8 stored a quarter turn
// clockwise. Values 5 to 8 swap width and height. Any other value is none.

#include <cstddef>
#include <cstdint>

class CAImage;

// True for the values 2 to 8, which move pixels.
bool IsTurningOrientation(int32_t nOrientation);
// True for the values 5 to 8, whose upright picture is as wide as the stored
// one is high.
bool OrientationSwapsSides(int32_t nOrientation);
// The orientation of LibRaw's flip code (bit 0 mirrors left to right, bit 1
// top to bottom, bit 2 swaps rows and columns first); 0 for a code outside
// 0 to 7.
int32_t OrientationOfRawFlip(int32_t nFlip);

// Writes the upright picture of the stored one: pSrc holds nWidth x nHeight
// pixels of nBytesPerPixel bytes, rows uSrcStride bytes apart; pDst receives
// the upright picture (nHeight x nWidth for the values 5 to 8, else nWidth x
// nHeight), rows uDstStride bytes apart. pSrc and pDst must not overlap. A
// value that does not turn copies the picture.
void OrientPixels(const uint8_t* pSrc, size_t uSrcStride, uint32_t nWidth, uint32_t nHeight, uint32_t nBytesPerPixel,
    int32_t nOrientation, uint8_t* pDst, size_t uDstStride);

// Turns an image's picture (its nominal area) upright by the orientation,
// keeping its pixel format: the canvas becomes the upright picture, without
// a nominal size. A value that does not turn changes nothing. False, leaving
// the image unchanged, when memory is exhausted or the pixels are not held
// in the image's own buffer (the luma and chroma image).
bool TurnImageUpright(CAImage& image, int32_t nOrientation);
