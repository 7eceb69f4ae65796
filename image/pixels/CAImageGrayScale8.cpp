/*
 * Stores a one-channel 8-bit gray image and narrows each incoming row format into it. Colour rows
 * are Y15 luma sums shifted down to 8 bits, 16-bit gray keeps its high byte, and the per-channel
 * calls build the gray value over three passes that start at channel 0. CopyRowsTo hands each row
 * to the destination's PutRowGray8. CreateBitmap exposes the buffer as an 8bpp indexed view
 * flagged for a gray palette.
 */
#include "image/pixels/CAImageGrayScale8.h"

#include "image/colour/ColorMath.h"
#include "image/pixels/PixelFormatUtil.h"

#include <cstring>
#include <new>

using namespace pixel_format;

CAImageGrayScale8::CAImageGrayScale8()
{
    m_nImageKind = IMAGE_KIND_GRAY8;
}

std::unique_ptr<CAImage> CAImageGrayScale8::CreateSameType() const
{
    // If allocation fails, the returned pointer is empty instead of an exception being thrown.
    return std::unique_ptr<CAImage>(new (std::nothrow) CAImageGrayScale8);
}

uint8_t* CAImageGrayScale8::GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const
{
    // Only the first output byte carries the gray value; the second and third bytes are set to 0.
    pOut[0] = *Pixel8(x, y);
    pOut[1] = 0;
    pOut[2] = 0;
    return pOut;
}

// pValue must point at one byte, and that byte becomes the pixel.
void CAImageGrayScale8::SetPixel(uint32_t x, uint32_t y, const void* pValue)
{
    *Pixel8(x, y) = *static_cast<const uint8_t*>(pValue);
}

int32_t CAImageGrayScale8::CopyRowsTo(
    CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    // Rows travel as 8-bit gray placed at column 0, so the destination converts them with its own
    // PutRowGray8.
    const uint32_t w = HandOverWidth(*this, *pDst, nWidth);
    return HandOverRows(m_nHeight, pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowGray8(Pixel8(0, s), 0, d, w); });
}

void CAImageGrayScale8::ComputeHistograms(bool bSample)
{
    ClearHistograms(*this);
    if (m_pData == nullptr)
        return;
    // Only the luminance histogram is counted here, one bin per gray value. Red, green and blue
    // are not filled by this method.
    ForEachHistogramPixel(*this, bSample, [&](uint32_t x, uint32_t y) { CountBin(m_histogram[3], *Pixel8(x, y)); });
}

void CAImageGrayScale8::PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    // Samples are passed in red, green, blue order, and the shift brings the Y15 sum from 16-bit
    // input down to 8 bits.
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3)
        d[i] = static_cast<uint8_t>(LumaSumY15(pSrc[0], pSrc[1], pSrc[2]) >> kY15Shift16To8);
}

void CAImageGrayScale8::PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3)
        d[i] = static_cast<uint8_t>(LumaSumY15(pSrc[0], pSrc[1], pSrc[2]) >> kY15Shift8To8);
}

void CAImageGrayScale8::PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    // The reversed indices pass red first from blue-first triplets.
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3)
        d[i] = static_cast<uint8_t>(LumaSumY15(pSrc[2], pSrc[1], pSrc[0]) >> kY15Shift16To8);
}

void CAImageGrayScale8::PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3)
        d[i] = static_cast<uint8_t>(LumaSumY15(pSrc[2], pSrc[1], pSrc[0]) >> kY15Shift8To8);
}

void CAImageGrayScale8::PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // Only the high byte is kept, so 0x1234 becomes 0x12.
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i)
        d[i] = static_cast<uint8_t>(pSrc[i] >> 8);
}

void CAImageGrayScale8::PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // One byte per pixel is copied unchanged, and memmove tolerates an overlapping source.
    std::memmove(Pixel8(x, y), pSrc, nCount);
}

void CAImageGrayScale8::PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i) {
        // The 16-bit term is cut to its high byte before it is stored or added.
        const uint32_t t = GrayChannelTerm(pSrc[i], nChannel) >> 8;
        d[i] = static_cast<uint8_t>(nChannel == 0 ? t : d[i] + t);
    }
}

void CAImageGrayScale8::PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    uint8_t* d = Pixel8(x, y);
    for (uint32_t i = 0; i < nCount; ++i) {
        const uint32_t t = GrayChannelTerm(pSrc[i], nChannel);
        // Channel 0 overwrites and channels 1 and 2 add, so the calls must begin with channel 0.
        // The sum wraps at 8 bits.
        d[i] = static_cast<uint8_t>(nChannel == 0 ? t : d[i] + t);
    }
}

bool CAImageGrayScale8::CreateBitmap(bool bNominal, SBitmapView& view) const
{
    if (IsEmpty() || m_pData == nullptr)
        return false;
    // The view shares this image's buffer and stride rather than copying them.
    view.pBits = m_pData;
    view.nWidth = GetWidth(bNominal);
    view.nHeight = GetHeight(bNominal);
    view.uStride = m_uStride;
    // The indexed format is paired with bGrayPalette set to true, whereas the 16-bit gray view
    // leaves that flag false.
    view.nPixelFormat = kPixelFormat8bppIndexed;
    view.bGrayPalette = true;
    return true;
}
