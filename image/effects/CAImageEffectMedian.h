#pragma once
// 3 x 3 median filter of 8-bit or 16-bit gray images. For each column x from
// 1 to width - 2 the output is the fifth smallest of the nine samples of the
// window (rows above, at and below, columns x - 1 to x + 1); columns 0 and
// width - 1, and every column of an image narrower than 3 pixels, keep the
// source's samples. Above the first row the first row is used again, below
// the last row the last row.
//
// Run(source, none, none, destination, ...): source and destination both
// CAImageGrayScale8 or both CAImageGrayScale16, of the same size, and two
// different images (bands read the rows around their own). No work buffer.
// Results: 1 done, 0 stopped, -1 (EFFECT_BAD_IMAGES) for images that do not
// suit.

#include "image/effects/CAImageEffect.h"

#include <algorithm>
#include <cstdint>

// What a window row kernel needs besides its rows.
struct SWindowParams {
    // Difference above which a neighbour counts as different (isolated-pixel
    // kernels only).
    uint32_t nThreshold = 0;
};

// The fifth smallest of nine values: a 19-exchange sorting network that
// leaves the median in p[4] (the other entries are left partly sorted).
template <class T> inline T MedianOf9(T p[9])
{
    auto sort = [](T& a, T& b) {
        const T lo = std::min(a, b);
        b = std::max(a, b);
        a = lo;
    };
    sort(p[1], p[2]), sort(p[4], p[5]), sort(p[7], p[8]);
    sort(p[0], p[1]), sort(p[3], p[4]), sort(p[6], p[7]);
    sort(p[1], p[2]), sort(p[4], p[5]), sort(p[7], p[8]);
    sort(p[0], p[3]), sort(p[5], p[8]), sort(p[4], p[7]);
    sort(p[3], p[6]), sort(p[1], p[4]), sort(p[2], p[5]);
    sort(p[4], p[7]), sort(p[4], p[2]), sort(p[6], p[4]);
    sort(p[4], p[2]);
    return p[4];
}

// Row kernels: pAbove, pRow and pBelow are the source rows around the output
// row pOut, all nWidth samples wide.
void MedianRow8(const uint8_t* pAbove, const uint8_t* pRow, const uint8_t* pBelow, uint8_t* pOut, uint32_t nWidth,
    const SWindowParams& params);
void MedianRow16(const uint16_t* pAbove, const uint16_t* pRow, const uint16_t* pBelow, uint16_t* pOut, uint32_t nWidth,
    const SWindowParams& params);

class CAImageEffectMedian : public CAImageEffect {
public:
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    int ProcessRows(EffectJob* pJob) override;

protected:
    using WindowRow8
        = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t, const SWindowParams&);
    using WindowRow16
        = void (*)(const uint16_t*, const uint16_t*, const uint16_t*, uint16_t*, uint32_t, const SWindowParams&);
    // The band loop shared by the window filters: picks the kernel for the
    // source's format once and runs it on every row of the band, with
    // progress and the stop test after each row.
    static int ProcessWindowRows(EffectJob* pJob, WindowRow8 pRow8, WindowRow16 pRow16, const SWindowParams& params);
};
