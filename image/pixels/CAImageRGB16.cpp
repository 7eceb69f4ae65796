/*
 * Implements the 16-bit image stored as B, G, R words. Each PutRow* writer converts a source row
 * of some layout and depth into those words, starting at (x, y). The row and rectangle copies hand
 * their own rows to the destination's PutRowBGR16, so the destination does any conversion.
 * Histograms bin the high byte of each channel plus a luminance value over the pixels that
 * ForEachHistogramPixel visits; the weighted variant also sums a gray mask per bin. Mean luminance
 * is split into a row-range sum and a divisor, so callers can add up partial sums over any split
 * of the rows.
 */
#include "image/pixels/CAImageRGB16.h"

#include "image/colour/ColorMath.h"
#include "image/kernels/SampleRows.h"
#include "image/pixels/PixelFormatUtil.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace pixel_format;

CAImageRGB16::CAImageRGB16()
{
    m_nImageKind = IMAGE_KIND_RGB16;
}

void CAImageRGB16::FillMidGray()
{
    // Without a buffer there is nothing to fill, so the call does nothing.
    if (m_pData != nullptr)
        std::memset(m_pData, 127, GetBufferSize());
}

std::unique_ptr<CAImage> CAImageRGB16::CreateSameType() const
{
    // With nothrow, a failed allocation yields an empty pointer instead of an exception, so
    // callers must test the result.
    return std::unique_ptr<CAImage>(new (std::nothrow) CAImageRGB16);
}

void CAImageRGB16::CopyRect(CAImage* pDst, SRect& rect, int32_t x, int32_t y)
{
    // Each visited row of the rectangle starts at its left edge nLeft and goes to the destination
    // as B, G, R 16-bit words; the destination converts them to its own layout.
    CopyRectRows(*this, pDst, rect, x, y, [&](uint32_t s, uint32_t d, uint32_t nLeft, uint32_t nX, uint32_t n) {
        pDst->PutRowBGR16(Pixel16(nLeft, s), nX, d, n);
    });
}

void CAImageRGB16::CopyRectFlip(CAImage* pDst, SRect& rect, int32_t x, int32_t y, bool bFlip)
{
    CopyRectFlipRows(
        *this, pDst, rect, x, y, bFlip, [&](uint32_t s, uint32_t d, uint32_t nLeft, uint32_t nX, uint32_t n) {
            pDst->PutRowBGR16(Pixel16(nLeft, s), nX, d, n);
        });
}

uint8_t* CAImageRGB16::GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const
{
    // The output bytes are R, G, B: the high byte of each word, read from positions 2, 1, 0. For
    // example, a stored red of 0xABCD gives 0xAB.
    const uint16_t* p = Pixel16(x, y);
    pOut[0] = static_cast<uint8_t>(p[2] >> 8);
    pOut[1] = static_cast<uint8_t>(p[1] >> 8);
    pOut[2] = static_cast<uint8_t>(p[0] >> 8);
    return pOut;
}

int32_t CAImageRGB16::CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    // Every source row goes out from column 0 as B, G, R words, and the destination's PutRowBGR16
    // converts it to the destination's own format.
    const uint32_t w = HandOverWidth(*this, *pDst, nWidth);
    return HandOverRows(m_nHeight, pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowBGR16(Pixel16(0, s), 0, d, w); });
}

int32_t CAImageRGB16::CopyRowsThroughLUTTo(
    CAImage* pDst, const uint8_t* pLut, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    // The rows are handed over in the same way, except that the destination maps each pixel
    // through the 8-bit table pLut.
    const uint32_t w = HandOverWidth(*this, *pDst, nWidth);
    return HandOverRows(m_nHeight, pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowRGB16ThroughLUT(Pixel16(0, s), pLut, 0, d, w); });
}

void CAImageRGB16::ComputeHistogramsAt(bool bSample, int nRed)
{
    ClearHistograms(*this);
    if (m_pData == nullptr)
        return;
    // Blue sits at the word opposite red. With nRed 2 (B, G, R) blue is at word 0; with nRed 0 (R,
    // G, B) blue is at word 2.
    const int nBlue = 2 - nRed;
    ForEachHistogramPixel(*this, bSample, [&](uint32_t x, uint32_t y) {
        const uint16_t* p = Pixel16(x, y);
        const uint32_t r = p[nRed], g = p[1], b = p[nBlue];
        // Colour bins take the high byte, so each bin covers 256 of the 65536 levels.
        CountBin(m_histogram[0], r >> 8);
        CountBin(m_histogram[1], g >> 8);
        CountBin(m_histogram[2], b >> 8);
        CountBin(m_histogram[3], LumaSumY12(r, g, b) >> kY12Shift16To8);
    });
}

void CAImageRGB16::ComputeHistograms(bool bSample)
{
    // Red is at word 2 because the stored order is B, G, R.
    ComputeHistogramsAt(bSample, 2);
}

void CAImageRGB16::ComputeWeightedHistograms(const CAImage* pMask, bool bSample)
{
    ClearHistograms(*this);
    // The mask is read at the image's own (x, y). That is why it must be one byte per pixel and at
    // least as large as the area the walk can visit.
    if (m_pData == nullptr || pMask == nullptr || pMask->m_pData == nullptr || pMask->GetBytesPerPixel() != 1
        || pMask->GetWidth(false) < std::min(GetWidth(true), m_nWidth)
        || pMask->GetHeight(false) < std::min(GetHeight(true), m_nHeight))
        return;
    // Holds, for each of the four histograms, the sum of the mask values of the pixels in each
    // bin. It takes 8 KiB of stack.
    uint64_t nMaskSum[4][256] = {};
    ForEachHistogramPixel(*this, bSample, [&](uint32_t x, uint32_t y) {
        const uint16_t* p = Pixel16(x, y);
        const uint32_t r = p[2], g = p[1], b = p[0];
        const uint32_t bins[4] = { r >> 8, g >> 8, b >> 8, LumaSumY12(r, g, b) >> kY12Shift16To8 };
        const uint32_t m = *pMask->GetPixelPtr(y, x);
        for (int i = 0; i < 4; ++i) {
            CountBin(m_histogram[i], bins[i]);
            nMaskSum[i][bins[i]] += m;
        }
    });
    for (int i = 0; i < 4; ++i) {
        CHistogram& h = m_histogram[i];
        uint64_t nTotal = 0;
        for (int k = 0; k < 256; ++k) {
            // (n * sum) / (n * 127) is sum / 127 for every n > 0; the reduced
            // form cannot overflow 64 bits.
            const uint64_t nWeighted = h.m_bins[k] == 0 ? 0 : nMaskSum[i][k] / 127;
            // For example, three pixels in one bin with mask values 127, 254 and 0 sum to 381,
            // which gives a weight of 3. Both the bins and the total saturate at 2^32 - 1.
            h.m_bins[k] = nWeighted > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(nWeighted);
            nTotal += h.m_bins[k];
        }
        h.m_nTotal = nTotal > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(nTotal);
    }
}

uint64_t CAImageRGB16::GetMeanLuminance() const
{
    // For example, a 4 x 4 image samples rows 0 and 2 at pixels 0 and 2, which is four samples,
    // and divides their sum by 16 / 4 = 4.
    const uint64_t nDivisor = GetLuminanceSampleDivisor();
    return nDivisor == 0 ? 0 : SumLuminanceSamples(0, m_nHeight) / nDivisor;
}

uint64_t CAImageRGB16::GetLuminanceSampleDivisor() const
{
    // 0 for fewer than 4 pixels: such an image has mean 0.
    return m_pData == nullptr ? 0 : (static_cast<uint64_t>(m_nHeight) * m_nWidth) / 4;
}

uint64_t CAImageRGB16::SumLuminanceSamples(uint32_t nFirstRow, uint32_t nEndRow) const
{
    if (m_pData == nullptr)
        return 0;
    // Clamping lets callers pass any end row; a first row at or past the end gives 0.
    nEndRow = std::min(nEndRow, m_nHeight);
    // Each inner step samples the first pixel of a pair and skips the second, so the pointer moves
    // 6 words at a time.
    const uint32_t nPixels = m_nWidth / 2;
    // An odd first row is rounded up to the next even row. A split into rows 0..3 and 3..6
    // therefore samples rows 0, 2 and 4 exactly once each.
    uint64_t nTotal = 0;
    // The even rows, every second pixel.
    for (uint32_t y = nFirstRow + (nFirstRow & 1u); y < nEndRow; y += 2) {
        const uint16_t* p = Pixel16(0, y);
        // Green, the middle word, counts twice. B = R = 0 with G = 65535 gives 32767. Words 0 and
        // 2 weigh the same, so the sum is unchanged for R, G, B order.
        for (uint32_t i = 0; i < nPixels; ++i, p += 6)
            nTotal += (static_cast<uint32_t>(p[0]) + 2u * p[1] + p[2]) >> 2;
    }
    return nTotal;
}

void CAImageRGB16::PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // The source's R, G, B must land as B, G, R in the buffer.
    sample_rows::SwapOuter16(pSrc, Pixel16(x, y), nCount);
}

void CAImageRGB16::PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 3) {
        // Shifting by 8 leaves the low byte at 0, so 255 becomes 65280, not 65535.
        d[0] = static_cast<uint16_t>(pSrc[2] << 8);
        d[1] = static_cast<uint16_t>(pSrc[1] << 8);
        d[2] = static_cast<uint16_t>(pSrc[0] << 8);
    }
}

void CAImageRGB16::PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // memmove: a rectangle copy inside one image may overlap within a row.
    std::memmove(Pixel16(x, y), pSrc, static_cast<size_t>(nCount) * 6);
}

void CAImageRGB16::PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    // Both sides use the same channel order, so the count passed is samples (3 per pixel), each
    // widened on its own.
    sample_rows::Expand8To16(pSrc, Pixel16(x, y), size_t(nCount) * 3);
}

void CAImageRGB16::PutRowBGRA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    // Source pixels are 4 bytes; the fourth byte (alpha) is skipped.
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 4, d += 3) {
        d[0] = static_cast<uint16_t>(pSrc[0] << 8);
        d[1] = static_cast<uint16_t>(pSrc[1] << 8);
        d[2] = static_cast<uint16_t>(pSrc[2] << 8);
    }
}

void CAImageRGB16::PutRowRGBA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    // Works as the BGRA8 writer does, with red and blue exchanged.
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 4, d += 3) {
        d[0] = static_cast<uint16_t>(pSrc[2] << 8);
        d[1] = static_cast<uint16_t>(pSrc[1] << 8);
        d[2] = static_cast<uint16_t>(pSrc[0] << 8);
    }
}

void CAImageRGB16::PutRowRGBA16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    // The source is 16-bit R, G, B, A: alpha is dropped and the values are not scaled.
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 4, d += 3) {
        d[0] = pSrc[2];
        d[1] = pSrc[1];
        d[2] = pSrc[0];
    }
}

void CAImageRGB16::PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        d[0] = d[1] = d[2] = pSrc[i];
}

void CAImageRGB16::PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        d[0] = d[1] = d[2] = static_cast<uint16_t>(pSrc[i] << 8);
}

void CAImageRGB16::PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    // nChannel 0, 1 and 2 mean R, G and B. Because of the B, G, R order, the channel is stored at
    // word 2 - nChannel; any other value writes nothing.
    if (nChannel < 0 || nChannel > 2)
        return;
    uint16_t* d = Pixel16(x, y) + (2 - nChannel);
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        *d = pSrc[i];
}

void CAImageRGB16::PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel)
{
    if (nChannel < 0 || nChannel > 2)
        return;
    uint16_t* d = Pixel16(x, y) + (2 - nChannel);
    // For example, 200 becomes 51200.
    for (uint32_t i = 0; i < nCount; ++i, d += 3)
        *d = static_cast<uint16_t>(pSrc[i] << 8);
}

void CAImageRGB16::PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount)
{
    sample_rows::Bgr16FromYuv(pLuma, pChroma, Pixel16(x, y), nCount);
}

void CAImageRGB16::PutRowHSV(const uint16_t* pValue, const uint16_t* pHueSat, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    // Hue and saturation come as a pair per pixel, value as one word per pixel. The converter's R,
    // G, B go into the B, G, R positions.
    for (uint32_t i = 0; i < nCount; ++i, pHueSat += 2, d += 3) {
        const SRgb16 c = HsvToRgb16(pValue[i], pHueSat[0], pHueSat[1]);
        d[0] = c.b;
        d[1] = c.g;
        d[2] = c.r;
    }
}

void CAImageRGB16::PutRowHSL(
    const uint16_t* pLightness, const uint16_t* pHueSat, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pHueSat += 2, d += 3) {
        // Dividing by 65536 maps 0..65535 into [0, 1), so no input reaches 1.0.
        const float h = static_cast<float>(pHueSat[0]) / 65536.0f;
        const float s = static_cast<float>(pHueSat[1]) / 65536.0f;
        const float l = static_cast<float>(pLightness[i]) / 65536.0f;
        const SRgb16 c = HslToRgb16(h, s, l);
        d[0] = c.b;
        d[1] = c.g;
        d[2] = c.r;
    }
}

void CAImageRGB16::PutRowFloat(const float* pSrc, uint32_t x, uint32_t y, uint32_t nCount, float fMax)
{
    // For example, fMax 1.0 gives a scale of 65535, and an input of 0.5 stores 32767 after
    // truncation.
    const float fScale = fMax == 0.0f ? 65535.0f : 65535.0f / fMax;
    uint16_t* d = Pixel16(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 3) {
        // Values outside 0..fMax (or not numbers) would make the conversion
        // undefined; they saturate instead.
        d[0] = TruncToUint16(pSrc[2] * fScale);
        d[1] = TruncToUint16(pSrc[1] * fScale);
        d[2] = TruncToUint16(pSrc[0] * fScale);
    }
}

bool CAImageRGB16::CreateBitmap(bool bNominal, SBitmapView& view) const
{
    if (IsEmpty() || m_pData == nullptr)
        return false;
    // The view points into the image's own buffer with the image's stride; no pixels are copied.
    view.pBits = m_pData;
    view.nWidth = GetWidth(bNominal);
    view.nHeight = GetHeight(bNominal);
    view.uStride = m_uStride;
    view.nPixelFormat = kPixelFormat48bppRGB;
    view.bGrayPalette = false;
    return true;
}
