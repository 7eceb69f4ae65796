/*
 * Stores a one-channel 16-bit gray image and converts each incoming row format into it. Colour
 * rows become a Y15 luma sum shifted to 16 bits, gray rows are copied or widened, and the
 * per-channel calls build one gray value over three passes that must start with channel 0.
 * CopyRowsTo sends each row to the destination's PutRowGray16, so the destination does its own
 * conversion. CreateBitmap exposes the raw buffer as a 16bpp gray view without copying it.
 */
#include "image/pixels/CAImageGrayScale16.h"
#include "image/kernels/SampleRows.h"

#include "image/colour/ColorMath.h"
#include "image/pixels/PixelFormatUtil.h"

#include <cstring>
#include <new>

using namespace pixel_format;

CAImageGrayScale16::CAImageGrayScale16()
{
    m_nImageKind = IMAGE_KIND_GRAY16;
}

std::unique_ptr<CAImage> CAImageGrayScale16::CreateSameType() const
{
    // If allocation fails, this returns an empty pointer rather than throwing.
    return std::unique_ptr<CAImage>(new (std::nothrow) CAImageGrayScale16);
}

int32_t CAImageGrayScale16::CopyRowsTo(
    CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    // HandOverRows supplies each source and destination row pair and the return value. Each source
    // row is pushed at column 0 of its destination row, using the width that HandOverWidth
    // settles.
    const uint32_t w = HandOverWidth(*this, *pDst, nWidth);
    return HandOverRows(m_nHeight, pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowGray16(Pixel16(0, s), 0, d, w); });
}

void CAImageGrayScale16::ComputeHistograms(bool bSample)
{
    ClearHistograms(*this);
    if (m_pData == nullptr)
        return;
    CHistogram& lum = m_histogram[3];
    // Each pixel is binned by its high byte, so 0x1234 lands in bin 0x12 (18).
    ForEachHistogramPixel(*this, bSample, [&](uint32_t x, uint32_t y) { CountBin(lum, *Pixel16(x, y) >> 8); });
    for (int i = 0; i < 3; ++i)
        m_histogram[i] = lum;
}

uint64_t CAImageGrayScale16::GetMeanLuminance() const
{
    // Only every second column of every second row is summed, and the sum is divided by a quarter
    // of the pixel count. A 4x4 image sums the pixels at x 0 and 2 of rows 0 and 2 and divides by
    // 4. An image with fewer than four pixels gives a divisor of 0 and returns 0.
    const uint64_t nDivisor = (static_cast<uint64_t>(m_nHeight) * m_nWidth) / 4;
    if (m_pData == nullptr || nDivisor == 0)
        return 0;
    const uint32_t nPixels = m_nWidth / 2;
    uint64_t nTotal = 0;
    for (uint32_t y = 0; y < m_nHeight; y += 2) {
        const uint16_t* p = Pixel16(0, y);
        for (uint32_t i = 0; i < nPixels; ++i)
            nTotal += p[2 * i];
    }
    return nTotal / nDivisor;
}

void CAImageGrayScale16::PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3)
        d[i] = static_cast<uint16_t>(LumaSumY15(pSrc[0], pSrc[1], pSrc[2]) >> kY15Shift16To16);
}

void CAImageGrayScale16::PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3)
        d[i] = static_cast<uint16_t>(LumaSumY15(pSrc[0], pSrc[1], pSrc[2]) >> kY15Shift8To16);
}

void CAImageGrayScale16::PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // The kernel reads blue, green, red triplets and writes the luma straight into the row.
    sample_rows::LumaFromBgr16(pSrc, Pixel16(x, y), nCount);
}

void CAImageGrayScale16::PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3)
        d[i] = static_cast<uint16_t>(LumaSumY15(pSrc[2], pSrc[1], pSrc[0]) >> kY15Shift8To16);
}

void CAImageGrayScale16::PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // Two bytes are moved per pixel, and memmove keeps an overlapping source intact.
    std::memmove(Pixel16(x, y), pSrc, static_cast<size_t>(nCount) * 2);
}

void CAImageGrayScale16::PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i)
        d[i] = static_cast<uint16_t>(pSrc[i] << 8);
}

void CAImageGrayScale16::PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    // A channel outside 0 to 2 is ignored and leaves the row untouched.
    if (nChannel < 0 || nChannel > 2)
        return;
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i) {
        const uint32_t t = GrayChannelTerm(pSrc[i], nChannel);
        // Channel 0 overwrites and the later channels add. Calling channel 1 or 2 before channel 0
        // therefore adds onto stale pixel values.
        d[i] = static_cast<uint16_t>(nChannel == 0 ? t : d[i] + t);
    }
}

void CAImageGrayScale16::PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i) {
        // For v = 255 on channel 0 the term is 76, which the multiply raises to 19456 in the
        // 16-bit range.
        const uint32_t t = GrayChannelTerm(pSrc[i], nChannel) * 256;
        d[i] = static_cast<uint16_t>(nChannel == 0 ? t : d[i] + t);
    }
}

bool CAImageGrayScale16::CreateBitmap(bool bNominal, SBitmapView& view) const
{
    if (IsEmpty() || m_pData == nullptr)
        return false;
    // The view points at this image's own buffer and stride rather than a copy. The 16-bit gray
    // format uses no palette.
    view.pBits = m_pData;
    view.nWidth = GetWidth(bNominal);
    view.nHeight = GetHeight(bNominal);
    view.uStride = m_uStride;
    view.nPixelFormat = kPixelFormat16bppGrayScale;
    view.bGrayPalette = false;
    return true;
}
