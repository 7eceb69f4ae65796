/*
 * Stores 8-bit RGBA pixels as four bytes in the order B, G, R, A and converts each supported row
 * format into that layout. Each writer gets its first byte from Pixel8, which calls
 * GetPixelPtr(row, column), and then steps four bytes per pixel. 16-bit sources keep only their
 * high byte, and sources without alpha store 255 as A. In the other direction, CopyRowsTo hands
 * rows to the destination's PutRowBGRA8, so the destination does any conversion, and CreateBitmap
 * exposes the buffer itself as a 32-bit bitmap.
 */
#include "image/pixels/CAImageRGBA8.h"

#include "image/colour/ColorMath.h"
#include "image/pixels/PixelFormatUtil.h"

#include <cstring>
#include <new>

using namespace pixel_format;

CAImageRGBA8::CAImageRGBA8()
{
    m_nImageKind = IMAGE_KIND_RGBA8;
}

std::unique_ptr<CAImage> CAImageRGBA8::CreateSameType() const
{
    return std::unique_ptr<CAImage>(new (std::nothrow) CAImageRGBA8);
}

// pOut must hold three bytes; the stored bytes 2, 1, 0 become R, G, B and alpha is dropped.
uint8_t* CAImageRGBA8::GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const
{
    const uint8_t* p = Pixel8(x, y);
    pOut[0] = p[2];
    pOut[1] = p[1];
    pOut[2] = p[0];
    return pOut;
}

int32_t CAImageRGBA8::CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    // Rows go out in this image's own memory order. The width is clipped to both canvases. The
    // result follows HandOverRows: -1 when all nCount rows went across, else the rows left after
    // the first row that fell outside either image.
    const uint32_t w = HandOverWidth(*this, *pDst, nWidth);
    return HandOverRows(m_nHeight, pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowBGRA8(Pixel8(0, s), 0, d, w); });
}

void CAImageRGBA8::ComputeHistograms(bool bSample)
{
    // Clearing comes before the data check, so an image without a buffer reports empty bins rather
    // than stale counts.
    ClearHistograms(*this);
    if (m_pData == nullptr)
        return;
    ForEachHistogramPixel(*this, bSample, [&](uint32_t x, uint32_t y) {
        const uint8_t* p = Pixel8(x, y);
        const uint32_t r = p[2], g = p[1], b = p[0];
        CountBin(m_histogram[0], r);
        CountBin(m_histogram[1], g);
        CountBin(m_histogram[2], b);
        CountBin(m_histogram[3], LumaSumY12(r, g, b) >> kY12ShiftSame);
    });
}

void CAImageRGBA8::PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 4) {
        // Only the high byte survives: 0x12F0 becomes 0x12, truncated rather than rounded.
        d[0] = static_cast<uint8_t>(pSrc[2] >> 8);
        d[1] = static_cast<uint8_t>(pSrc[1] >> 8);
        d[2] = static_cast<uint8_t>(pSrc[0] >> 8);
        d[3] = 255;
    }
}

void CAImageRGBA8::PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 4) {
        d[0] = pSrc[2];
        d[1] = pSrc[1];
        d[2] = pSrc[0];
        d[3] = 255;
    }
}

void CAImageRGBA8::PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 4) {
        d[0] = static_cast<uint8_t>(pSrc[0] >> 8);
        d[1] = static_cast<uint8_t>(pSrc[1] >> 8);
        d[2] = static_cast<uint8_t>(pSrc[2] >> 8);
        d[3] = 255;
    }
}

void CAImageRGBA8::PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 4) {
        d[0] = pSrc[0];
        d[1] = pSrc[1];
        d[2] = pSrc[2];
        d[3] = 255;
    }
}

void CAImageRGBA8::PutRowBGRA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // The row is already in the stored layout, so it is a plain copy; memmove keeps it correct
    // when source and destination overlap within one image.
    std::memmove(Pixel8(x, y), pSrc, static_cast<size_t>(nCount) * 4);
}

void CAImageRGBA8::PutRowRGBA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 4, d += 4) {
        // All four bytes are read before any is written, so the swap also works when pSrc points
        // at the same pixels as d.
        const uint8_t r = pSrc[0], g = pSrc[1], b = pSrc[2], a = pSrc[3];
        d[0] = b;
        d[1] = g;
        d[2] = r;
        d[3] = a;
    }
}

void CAImageRGBA8::PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, d += 4) {
        d[0] = d[1] = d[2] = static_cast<uint8_t>(pSrc[i] >> 8);
        d[3] = 255;
    }
}

void CAImageRGBA8::PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, d += 4) {
        d[0] = d[1] = d[2] = pSrc[i];
        d[3] = 255;
    }
}

void CAImageRGBA8::PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    // Channel 0 is red, 1 green, 2 blue; any other index, an alpha index included, writes nothing.
    if (nChannel < 0 || nChannel > 2)
        return;
    uint8_t* d = Pixel8(x, y);
    // Red (0) lands in byte 2 and blue (2) in byte 0, matching the B, G, R order.
    const int nPos = 2 - nChannel;
    for (uint32_t i = 0; i < nCount; ++i, d += 4) {
        d[nPos] = static_cast<uint8_t>(pSrc[i] >> 8);
        if (nChannel == 2)
            d[3] = 255;
    }
}

void CAImageRGBA8::PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    uint8_t* d = Pixel8(x, y);
    const int nPos = 2 - nChannel;
    for (uint32_t i = 0; i < nCount; ++i, d += 4) {
        d[nPos] = pSrc[i];
        if (nChannel == 2)
            d[3] = 255;
    }
}

void CAImageRGBA8::PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    // Luma holds one value per pixel and chroma two (U then V), so pChroma advances by 2 while
    // pLuma is indexed by i.
    for (uint32_t i = 0; i < nCount; ++i, pChroma += 2, d += 4) {
        const SRgbInt c = YuvToRgbI14(pLuma[i], pChroma[0], pChroma[1]);
        d[0] = K8(c.b);
        d[1] = K8(c.g);
        d[2] = K8(c.r);
        d[3] = 255;
    }
}

bool CAImageRGBA8::CreateBitmap(bool bNominal, SBitmapView& view) const
{
    if (IsEmpty() || m_pData == nullptr)
        return false;
    // The view points straight at m_pData, so it is only valid while this image keeps its buffer.
    // The stride is m_uStride whatever size bNominal selects.
    view.pBits = m_pData;
    view.nWidth = GetWidth(bNominal);
    view.nHeight = GetHeight(bNominal);
    view.uStride = m_uStride;
    view.nPixelFormat = kPixelFormat32bppRGB;
    view.bGrayPalette = false;
    return true;
}
