/*
 * Implements the 8-bit image stored as B, G, R bytes. Writers convert rows of other layouts and
 * depths to bytes, and 16-bit sources keep only their high byte. Row hand-over sends the image's
 * rows to the destination's PutRowBGR8. The two table writers index a table of 2^24 entries of 3
 * bytes each by a pixel's 8-bit B, G and R, and store the entry as the pixel. Histograms bin the
 * bytes directly.
 */
#include "image/pixels/CAImageRGB8.h"

#include "image/colour/ColorMath.h"
#include "image/kernels/SampleRows.h"
#include "image/pixels/PixelFormatUtil.h"

#include <cstring>
#include <new>

using namespace pixel_format;

namespace {

// B is the slowest index and R the fastest. For example, r = 1 with g = b = 0 is byte offset 3,
// and b = 1 alone is offset 196608.
inline void StoreLutEntry(uint8_t* d, const uint8_t* pLut, uint32_t r, uint32_t g, uint32_t b)
{
    // Byte stores only: the neighbouring pixel may belong to another thread.
    const uint8_t* e = pLut + (static_cast<size_t>(b) * 65536 + g * 256 + r) * 3;
    d[0] = e[0];
    d[1] = e[1];
    d[2] = e[2];
}

} // namespace

CAImageRGB8::CAImageRGB8()
{
    m_nImageKind = IMAGE_KIND_RGB8;
}

std::unique_ptr<CAImage> CAImageRGB8::CreateSameType() const
{
    return std::unique_ptr<CAImage>(new (std::nothrow) CAImageRGB8);
}

uint8_t* CAImageRGB8::GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const
{
    const uint8_t* p = Pixel8(x, y);
    // The output is R, G, B, read from stored positions 2, 1, 0.
    pOut[0] = p[2];
    pOut[1] = p[1];
    pOut[2] = p[0];
    return pOut;
}

int32_t CAImageRGB8::CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    const uint32_t w = HandOverWidth(*this, *pDst, nWidth);
    // Rows go out as B, G, R bytes to the destination's PutRowBGR8.
    return HandOverRows(m_nHeight, pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowBGR8(Pixel8(0, s), 0, d, w); });
}

void CAImageRGB8::ComputeHistogramsAt(bool bSample, int nRed)
{
    ClearHistograms(*this);
    if (m_pData == nullptr)
        return;
    const int nBlue = 2 - nRed;
    ForEachHistogramPixel(*this, bSample, [&](uint32_t x, uint32_t y) {
        const uint8_t* p = Pixel8(x, y);
        const uint32_t r = p[nRed], g = p[1], b = p[nBlue];
        // The 8-bit channels index the bins directly, without the shift that the 16-bit images
        // apply.
        CountBin(m_histogram[0], r);
        CountBin(m_histogram[1], g);
        CountBin(m_histogram[2], b);
        CountBin(m_histogram[3], LumaSumY12(r, g, b) >> kY12ShiftSame);
    });
}

void CAImageRGB8::ComputeHistograms(bool bSample)
{
    // Red is at byte 2.
    ComputeHistogramsAt(bSample, 2);
}

void CAImageRGB8::PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 3) {
        // Only the high byte survives, with no rounding: 0x12FF becomes 0x12.
        d[0] = static_cast<uint8_t>(pSrc[2] >> 8);
        d[1] = static_cast<uint8_t>(pSrc[1] >> 8);
        d[2] = static_cast<uint8_t>(pSrc[0] >> 8);
    }
}

void CAImageRGB8::PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 3) {
        // All three bytes are read before any is written, so the swap also works in place.
        const uint8_t r = pSrc[0], g = pSrc[1], b = pSrc[2];
        d[0] = b;
        d[1] = g;
        d[2] = r;
    }
}

void CAImageRGB8::PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // The order is the same on both sides; the count is in samples, 3 per pixel.
    sample_rows::Narrow16To8(pSrc, Pixel8(x, y), size_t(nCount) * 3);
}

void CAImageRGB8::PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // memmove keeps the copy correct when the source overlaps the destination within the row.
    std::memmove(Pixel8(x, y), pSrc, static_cast<size_t>(nCount) * 3);
}

void CAImageRGB8::PutRowBGRA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 4, d += 3) {
        // Source pixels are 4 bytes in the same order; the fourth byte is dropped.
        d[0] = pSrc[0];
        d[1] = pSrc[1];
        d[2] = pSrc[2];
    }
}

void CAImageRGB8::PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        d[0] = d[1] = d[2] = static_cast<uint8_t>(pSrc[i] >> 8);
}

void CAImageRGB8::PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        d[0] = d[1] = d[2] = pSrc[i];
}

void CAImageRGB8::PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    // nChannel 0, 1 and 2 mean R, G and B, stored at byte 2 - nChannel; any other value writes
    // nothing.
    uint8_t* d = Pixel8(x, y) + (2 - nChannel);
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        *d = static_cast<uint8_t>(pSrc[i] >> 8);
}

void CAImageRGB8::PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    uint8_t* d = Pixel8(x, y) + (2 - nChannel);
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        *d = pSrc[i];
}

void CAImageRGB8::PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pChroma += 2, d += 3) {
        // Chroma comes as two values per pixel, and the results are stored in B, G, R order.
        const SRgbInt c = YuvToRgbI14(pLuma[i], pChroma[0], pChroma[1]);
        d[0] = K8(c.b);
        d[1] = K8(c.g);
        d[2] = K8(c.r);
    }
}

void CAImageRGB8::PutRowYUVThroughLUT(
    const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint32_t x, uint32_t y, uint32_t nCount)
{
    sample_rows::PutYuvRowThroughLut(pLuma, pChroma, pLut, Pixel8(x, y), nCount);
}

void CAImageRGB8::PutRowRGB16ThroughLUT(
    const uint16_t* pSrc, const uint8_t* pLut, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    // Word 2 of each source pixel is red, so it is passed as r. For example, words 0x0100, 0x0200,
    // 0x0300 select the entry for r = 3, g = 2, b = 1.
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 3)
        StoreLutEntry(d, pLut, pSrc[2] >> 8, pSrc[1] >> 8, pSrc[0] >> 8);
}

bool CAImageRGB8::CreateBitmap(bool bNominal, SBitmapView& view) const
{
    if (IsEmpty() || m_pData == nullptr)
        return false;
    // The view shares the image's buffer and stride; no pixels are copied.
    view.pBits = m_pData;
    view.nWidth = GetWidth(bNominal);
    view.nHeight = GetHeight(bNominal);
    view.uStride = m_uStride;
    view.nPixelFormat = kPixelFormat24bppRGB;
    view.bGrayPalette = false;
    return true;
}
