/*
 * Implements the 16-bit image stored in R, G, B order: word 0 is red and word 2 is blue. Its
 * writers store into those positions. Row hand-over sends rows to the destination's PutRowRGB16
 * instead of PutRowBGR16, so the destination sees the right channel order. Histograms reuse the
 * base walk with red at word 0.
 */
#include "image/pixels/CAImageRGB16_MT.h"

#include "image/colour/ColorMath.h"
#include "image/pixels/PixelFormatUtil.h"

#include <cstring>
#include <new>

using namespace pixel_format;

CAImageRGB16_MT::CAImageRGB16_MT()
{
    m_nImageKind = IMAGE_KIND_RGB16_MT;
}

std::unique_ptr<CAImage> CAImageRGB16_MT::CreateSameType() const
{
    return std::unique_ptr<CAImage>(new (std::nothrow) CAImageRGB16_MT);
}

uint8_t* CAImageRGB16_MT::GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const
{
    const uint16_t* p = Pixel16(x, y);
    // The stored order already matches the R, G, B output, so each position maps straight across.
    pOut[0] = static_cast<uint8_t>(p[0] >> 8);
    pOut[1] = static_cast<uint8_t>(p[1] >> 8);
    pOut[2] = static_cast<uint8_t>(p[2] >> 8);
    return pOut;
}

int32_t CAImageRGB16_MT::CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    const uint32_t w = HandOverWidth(*this, *pDst, nWidth);
    // Rows go out in R, G, B order, so destinations receive them through PutRowRGB16.
    return HandOverRows(m_nHeight, pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowRGB16(Pixel16(0, s), 0, d, w); });
}

void CAImageRGB16_MT::ComputeHistograms(bool bSample)
{
    // Red is at word 0.
    ComputeHistogramsAt(bSample, 0);
}

void CAImageRGB16_MT::PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // The layout is the same on both sides, so this is a byte copy. memmove keeps it correct when
    // the source overlaps the destination within the row.
    std::memmove(Pixel16(x, y), pSrc, static_cast<size_t>(nCount) * 6);
}

void CAImageRGB16_MT::PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    // The channel order is the same on both sides, so the samples are widened one by one, 3 per
    // pixel.
    for (uint32_t i = 0; i < nCount * 3; ++i)
        d[i] = static_cast<uint16_t>(pSrc[i] << 8);
}

void CAImageRGB16_MT::PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 3) {
        // All three words are read before any is written, so the swap also works when pSrc and d
        // are the same row.
        const uint16_t b = pSrc[0], g = pSrc[1], r = pSrc[2];
        d[0] = r;
        d[1] = g;
        d[2] = b;
    }
}

void CAImageRGB16_MT::PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 3) {
        d[0] = static_cast<uint16_t>(pSrc[2] << 8);
        d[1] = static_cast<uint16_t>(pSrc[1] << 8);
        d[2] = static_cast<uint16_t>(pSrc[0] << 8);
    }
}

void CAImageRGB16_MT::PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    // nChannel is used directly as the word index, because the stored order is R, G, B.
    uint16_t* d = Pixel16(x, y) + nChannel;
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        *d = pSrc[i];
}

void CAImageRGB16_MT::PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    uint16_t* d = Pixel16(x, y) + nChannel;
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        *d = static_cast<uint16_t>(pSrc[i] << 8);
}

void CAImageRGB16_MT::PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pChroma += 2, d += 3) {
        // Chroma comes as two values per pixel, and the results are stored in R, G, B order.
        const SRgbInt c = YuvToRgbIF(pLuma[i], pChroma[0], pChroma[1]);
        d[0] = Clamp16(c.r);
        d[1] = Clamp16(c.g);
        d[2] = Clamp16(c.b);
    }
}
