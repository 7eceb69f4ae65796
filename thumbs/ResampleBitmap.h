#pragma once
// The thumbnail resampler: a separable windowed-sinc filter on 3-byte pixels
// (each byte filtered on its own, order kept), with 16-bit fixed-point
// weights computed once per output column and row, one intermediate image
// and a stop test every 2000 / source-width rows or columns.
//
// Sums are 64-bit: with weights scaled by 65536 a steep reduction (beyond
// about 1 : 128) no longer fits 32 bits.

#include <cstdint>

class CEvent;

// sinc(x) * sinc(x / 4) * 65536 in single precision, 0 outside |x| < 2 (or 4).
float WindowedSincWeight2(float x);
float WindowedSincWeight4(float x);

// Rows between two stop tests of the resampler and the decoders: nBase /
// width (integer division), at least 1. nBase is 2000 (the browser's build
// uses 4000, see SetThumbStopBase).
int32_t ThumbStopInterval(int64_t nWidth);
void SetThumbStopBase(int32_t nBase);

// Resamples nSrcWidth x nSrcHeight pixels (nSrcStride bytes apart) into
// nDstWidth x nDstHeight (nDstStride). bQuality selects the radius 4 kernel,
// else radius 2. 1 done, 0 stopped (pStop set; may be null), -1 out of memory
// or unusable sizes.
int32_t ResampleBitmap(const uint8_t* pSrc, uint8_t* pDst, int32_t nSrcWidth, int32_t nSrcHeight, int64_t nSrcStride,
    int32_t nDstWidth, int32_t nDstHeight, int64_t nDstStride, CEvent* pStop, bool bQuality);
