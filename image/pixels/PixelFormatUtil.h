#pragma once
// Helpers shared by the pixel-format classes: the row hand-over loop of
// CopyRowsTo, rectangle clipping and the sampled pixel walk of the
// histograms. Internal to the image library.

#include "image/core/CAImage.h"
#include "image/pixels/BitmapPixelFormat.h"

#include <algorithm>
#include <cstdint>

namespace pixel_format {

// Width of a row hand-over: nWidth 0 means the source canvas width; never
// wider than either canvas.
inline uint32_t HandOverWidth(const CAImage& src, const CAImage& dst, uint32_t nWidth)
{
    const uint32_t nSrcWidth = src.GetWidth(false);
    if (nWidth == 0 || nWidth > nSrcWidth)
        nWidth = nSrcWidth;
    return std::min(nWidth, dst.GetWidth(false));
}

// Calls fnRow(source row, destination row) for nCount rows. Returns -1 when
// every row was handed over; when a source row is not below nSrcHeight (or a
// destination row not below nDstHeight) it stops and returns the number of
// rows left after that one.
template <class Fn>
int32_t HandOverRows(
    uint32_t nSrcHeight, uint32_t nDstHeight, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, Fn&& fnRow)
{
    for (uint32_t j = 0; j < nCount; ++j) {
        const uint64_t s = static_cast<uint64_t>(nSrcRow) + j;
        const uint64_t d = static_cast<uint64_t>(nDstRow) + j;
        if (s >= nSrcHeight || d >= nDstHeight)
            return static_cast<int32_t>(nCount - j - 1);
        fnRow(static_cast<uint32_t>(s), static_cast<uint32_t>(d));
    }
    return -1;
}

// Clipping of rectangle copies: the rows and columns that lie inside the
// source canvas and land inside the destination canvas. x and y move with
// the rectangle's left and top (or, mirrored, bottom) edges. False when
// nothing remains; the rectangle is then left empty.
inline void EmptyRect(SRect& rect)
{
    if (rect.bottom < INT32_MAX)
        rect.top = rect.bottom + 1;
    else
        rect.bottom = rect.top - 1;
}

inline bool ClipRect(SRect& rect, int32_t& x, int32_t& y, const CAImage& src, const CAImage& dst, bool bMirror)
{
    const int64_t nSrcW = src.GetWidth(false), nSrcH = src.GetHeight(false);
    const int64_t nDstW = dst.GetWidth(false), nDstH = dst.GetHeight(false);
    int64_t l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    int64_t dx = x, dy = y;
    // Columns: source column c lands on dx + (c - l).
    if (l < 0) {
        dx -= l;
        l = 0;
    }
    if (dx < 0) {
        l -= dx;
        dx = 0;
    }
    r = std::min({ r, nSrcW - 1, l + nDstW - dx - 1 });
    if (!bMirror) {
        // Source row s lands on dy + (s - t).
        if (t < 0) {
            dy -= t;
            t = 0;
        }
        if (dy < 0) {
            t -= dy;
            dy = 0;
        }
        b = std::min({ b, nSrcH - 1, t + nDstH - dy - 1 });
    } else {
        // Source row s lands on dy + (b - s).
        const int64_t nBottom = std::min({ b, nSrcH - 1, dy + b });
        t = std::max({ t, int64_t(0), dy + b - (nDstH - 1) });
        dy += b - nBottom;
        b = nBottom;
    }
    if (r < l || b < t) {
        EmptyRect(rect);
        return false;
    }
    rect.left = static_cast<int32_t>(l);
    rect.top = static_cast<int32_t>(t);
    rect.right = static_cast<int32_t>(r);
    rect.bottom = static_cast<int32_t>(b);
    x = static_cast<int32_t>(dx);
    y = static_cast<int32_t>(dy);
    return true;
}

// Copies the rows of a rectangle with fnRow(source row, destination row,
// left, x, n): bottom-up when the target overlaps the source rows from below
// in the same image, else top-down. rect is consumed.
template <class Fn> void CopyRectRows(const CAImage& src, CAImage* pDst, SRect& rect, int32_t x, int32_t y, Fn&& fnRow)
{
    if (!ClipRect(rect, x, y, src, *pDst, false))
        return;
    const uint32_t n = static_cast<uint32_t>(rect.right - rect.left + 1);
    if (pDst == &src && rect.top <= y && y <= rect.bottom) {
        int32_t d = y + (rect.bottom - rect.top);
        while (rect.top <= rect.bottom) {
            fnRow(static_cast<uint32_t>(rect.bottom), static_cast<uint32_t>(d), static_cast<uint32_t>(rect.left),
                static_cast<uint32_t>(x), n);
            --rect.bottom;
            --d;
        }
        return;
    }
    int32_t d = y;
    while (rect.top <= rect.bottom) {
        fnRow(static_cast<uint32_t>(rect.top), static_cast<uint32_t>(d), static_cast<uint32_t>(rect.left),
            static_cast<uint32_t>(x), n);
        ++rect.top;
        ++d;
    }
}

// As CopyRectRows without the overlap test; with bFlip the source rows are
// taken from the bottom up into rows y, y + 1, ... (a vertical mirror).
template <class Fn>
void CopyRectFlipRows(const CAImage& src, CAImage* pDst, SRect& rect, int32_t x, int32_t y, bool bFlip, Fn&& fnRow)
{
    if (!ClipRect(rect, x, y, src, *pDst, bFlip))
        return;
    const uint32_t n = static_cast<uint32_t>(rect.right - rect.left + 1);
    int32_t d = y;
    while (rect.top <= rect.bottom) {
        uint32_t s;
        if (bFlip)
            s = static_cast<uint32_t>(rect.bottom--);
        else
            s = static_cast<uint32_t>(rect.top++);
        fnRow(s, static_cast<uint32_t>(d), static_cast<uint32_t>(rect.left), static_cast<uint32_t>(x), n);
        ++d;
    }
}

inline void ClearHistograms(CAImage& image)
{
    for (CHistogram& h : image.m_histogram)
        h.Clear();
}

// Visits rows 0, s, 2s, ... and in each the pixels 0, s, 2s, ... below the
// nominal size (never beyond the canvas), s = 4 when sampling, else 1:
// fnPixel(x, y).
template <class Fn> void ForEachHistogramPixel(const CAImage& image, bool bSample, Fn&& fnPixel)
{
    const uint32_t nStep = bSample ? 4 : 1;
    const uint32_t nWidth = std::min(image.GetWidth(true), image.GetWidth(false));
    const uint32_t nHeight = std::min(image.GetHeight(true), image.GetHeight(false));
    for (uint32_t y = 0; y < nHeight; y += nStep)
        for (uint32_t x = 0; x < nWidth; x += nStep)
            fnPixel(x, y);
}

inline void CountBin(CHistogram& h, uint32_t nBin)
{
    ++h.m_bins[nBin];
    ++h.m_nTotal;
}

} // namespace pixel_format
