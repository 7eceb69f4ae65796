/*
 * Keeps a 16-bit luma/chroma image in two planes reached through m_pLuma and m_pChroma. Each
 * supported row format is converted into one luma value per pixel plus an interleaved U, V pair,
 * written at the same (x, y) in both planes. Readers first check ReadableWidth and ReadableHeight,
 * so a missing or smaller plane stops copies and histograms instead of being read past its rows.
 * Rows leave as PutRowYUV or PutRowYUVThroughLUT calls, so the destination does the conversion.
 * Resizing, locking and nominal size go to the planes in use, while Allocate and FreeData touch
 * only the member planes.
 */
#include "image/pixels/CAImageYUV16.h"
#include "image/kernels/SampleRows.h"

#include "image/colour/ColorMath.h"
#include "image/pixels/PixelFormatUtil.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace pixel_format;

// Both pointers start at the member planes; a caller may repoint them afterwards to borrow a plane
// of another image.
CAImageYUV16::CAImageYUV16()
    : m_pChroma(&m_chroma)
    , m_pLuma(&m_luma)
{
    m_nImageKind = IMAGE_KIND_YUV16;
}

std::unique_ptr<CAImage> CAImageYUV16::CreateSameType() const
{
    return std::unique_ptr<CAImage>(new (std::nothrow) CAImageYUV16);
}

uint32_t CAImageYUV16::ReadableWidth() const
{
    // Returns 0 when either plane has no buffer. Otherwise it is the smallest width, so a 100-wide
    // composite with an 80-wide chroma plane reads 80 columns.
    if (m_pLuma->m_pData == nullptr || m_pChroma->m_pData == nullptr)
        return 0;
    return std::min({ m_nWidth, m_pLuma->GetWidth(false), m_pChroma->GetWidth(false) });
}

uint32_t CAImageYUV16::ReadableHeight() const
{
    if (m_pLuma->m_pData == nullptr || m_pChroma->m_pData == nullptr)
        return 0;
    return std::min({ m_nHeight, m_pLuma->GetHeight(false), m_pChroma->GetHeight(false) });
}

void CAImageYUV16::Clear()
{
    m_pLuma->Clear();
    m_pChroma->Clear();
}

void CAImageYUV16::CopyRect(CAImage* pDst, SRect& rect, int32_t x, int32_t y)
{
    // A plane shorter than the composite in either direction refuses the whole copy, and the
    // rectangle is emptied so the caller sees that nothing was copied.
    if (ReadableWidth() < m_nWidth || ReadableHeight() < m_nHeight) {
        EmptyRect(rect);
        return;
    }
    // nLeft is the clipped source column, so both plane pointers start at the same pixel of row s.
    CopyRectRows(*this, pDst, rect, x, y, [&](uint32_t s, uint32_t d, uint32_t nLeft, uint32_t nX, uint32_t n) {
        pDst->PutRowYUV(Luma(nLeft, s), Chroma(nLeft, s), nX, d, n);
    });
}

void CAImageYUV16::CopyRectFlip(CAImage* pDst, SRect& rect, int32_t x, int32_t y, bool bFlip)
{
    if (ReadableWidth() < m_nWidth || ReadableHeight() < m_nHeight) {
        EmptyRect(rect);
        return;
    }
    CopyRectFlipRows(
        *this, pDst, rect, x, y, bFlip, [&](uint32_t s, uint32_t d, uint32_t nLeft, uint32_t nX, uint32_t n) {
            pDst->PutRowYUV(Luma(nLeft, s), Chroma(nLeft, s), nX, d, n);
        });
}

uint8_t* CAImageYUV16::GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const
{
    const int16_t* c = Chroma(x, y);
    const SRgbInt rgb = YuvToRgbIF(*Luma(x, y), c[0], c[1]);
    pOut[0] = ClampHighByte(rgb.r);
    pOut[1] = ClampHighByte(rgb.g);
    pOut[2] = ClampHighByte(rgb.b);
    return pOut;
}

int32_t CAImageYUV16::CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    // The extra cap by ReadableWidth and ReadableHeight means a short plane ends the hand-over
    // early. The return value then counts the rows left, as HandOverRows reports them.
    const uint32_t w = std::min(HandOverWidth(*this, *pDst, nWidth), ReadableWidth());
    return HandOverRows(ReadableHeight(), pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowYUV(Luma(0, s), Chroma(0, s), 0, d, w); });
}

int32_t CAImageYUV16::CopyRowsThroughLUTTo(
    CAImage* pDst, const uint8_t* pLut, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth)
{
    const uint32_t w = std::min(HandOverWidth(*this, *pDst, nWidth), ReadableWidth());
    return HandOverRows(ReadableHeight(), pDst->GetHeight(false), nSrcRow, nDstRow, nCount,
        [&](uint32_t s, uint32_t d) { pDst->PutRowYUVThroughLUT(Luma(0, s), Chroma(0, s), pLut, 0, d, w); });
}

void CAImageYUV16::ComputeHistograms(bool bSample)
{
    ClearHistograms(*this);
    if (ReadableWidth() < m_nWidth || ReadableHeight() < m_nHeight)
        return;
    ForEachHistogramPixel(*this, bSample, [&](uint32_t x, uint32_t y) {
        const int32_t nLuma = *Luma(x, y);
        const int16_t* c = Chroma(x, y);
        const SRgbInt rgb = YuvToRgbI12(nLuma, c[0], c[1]);
        CountBin(m_histogram[0], Clamp16(rgb.r) >> 8);
        CountBin(m_histogram[1], Clamp16(rgb.g) >> 8);
        CountBin(m_histogram[2], Clamp16(rgb.b) >> 8);
        // The luma bin comes from Y itself, not from the reconverted colour: Y 0x8000 falls in bin
        // 128.
        CountBin(m_histogram[3], static_cast<uint32_t>(nLuma) >> 8);
    });
}

void CAImageYUV16::PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* l = Luma(x, y);
    int16_t* c = Chroma(x, y);
    // Luma is indexed by i, while c moves two int16 values per pixel, the U and V of one pixel.
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, c += 2) {
        const int32_t r = pSrc[0], g = pSrc[1], b = pSrc[2];
        l[i] = static_cast<uint16_t>(LumaSumY12(r, g, b) >> kY12ShiftSame);
        c[0] = static_cast<int16_t>(ChromaU12(r, g, b));
        c[1] = static_cast<int16_t>(ChromaV12(r, g, b));
    }
}

void CAImageYUV16::PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* l = Luma(x, y);
    int16_t* c = Chroma(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, c += 2) {
        const int32_t r = pSrc[0], g = pSrc[1], b = pSrc[2];
        l[i] = static_cast<uint16_t>(LumaSumY15(r, g, b) >> kY15Shift8To16);
        c[0] = static_cast<int16_t>(ChromaSumU15(r, g, b) >> 7);
        c[1] = static_cast<int16_t>(ChromaSumV15(r, g, b) >> 7);
    }
}

void CAImageYUV16::PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    sample_rows::YuvFromBgr16(pSrc, Luma(x, y), Chroma(x, y), nCount);
}

void CAImageYUV16::PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* l = Luma(x, y);
    int16_t* c = Chroma(x, y);
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, c += 2) {
        const int32_t b = pSrc[0], g = pSrc[1], r = pSrc[2];
        l[i] = static_cast<uint16_t>(LumaSumY15(r, g, b) >> kY15Shift8To16);
        c[0] = static_cast<int16_t>(ChromaSumU15(r, g, b) >> 7);
        c[1] = static_cast<int16_t>(ChromaSumV15(r, g, b) >> 7);
    }
}

void CAImageYUV16::PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    std::memmove(Luma(x, y), pSrc, static_cast<size_t>(nCount) * 2);
    // Gray carries no colour, so both chroma values are zeroed: four bytes per pixel for the U, V
    // pair.
    std::memset(Chroma(x, y), 0, static_cast<size_t>(nCount) * 4);
}

void CAImageYUV16::PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    uint16_t* l = Luma(x, y);
    for (uint32_t i = 0; i < nCount; ++i)
        l[i] = static_cast<uint16_t>(pSrc[i] << 8);
    std::memset(Chroma(x, y), 0, static_cast<size_t>(nCount) * 4);
}

void CAImageYUV16::PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount)
{
    // Chroma is copied with memmove. Luma goes through the luma plane's own gray writer, which
    // works the same for a borrowed plane.
    std::memmove(Chroma(x, y), pChroma, static_cast<size_t>(nCount) * 4);
    m_pLuma->PutRowGray16(pLuma, x, y, nCount);
}

bool CAImageYUV16::Allocate(uint32_t nWidth, uint32_t nHeight)
{
    bool bOk = true;
    // A borrowed plane is left as it is; only member planes that are in use get a buffer.
    if (m_pChroma == &m_chroma)
        bOk = m_chroma.Allocate(nWidth, nHeight);
    if (bOk && m_pLuma == &m_luma)
        bOk = m_luma.Allocate(nWidth, nHeight);
    if (!bOk) {
        // Both member planes are freed, including one that was allocated just before the failure.
        m_chroma.FreeData();
        m_luma.FreeData();
        // Without planes the composite has no rows to hand out.
        m_nWidth = m_nHeight = 0;
        m_uStride = 0;
        return false;
    }
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    // The composite owns no pixel buffer of its own, so its stride stays 0 on success too.
    m_uStride = 0;
    return true;
}

void CAImageYUV16::FreeData()
{
    m_chroma.FreeData();
    m_luma.FreeData();
    CAImage::FreeData();
}

bool CAImageYUV16::ResizeCanvas(uint32_t nWidth, uint32_t nHeight)
{
    // The old chroma size is recorded before any resize, so a failed luma resize can take chroma
    // back to it.
    const uint32_t nOldWidth = m_pChroma->GetWidth(false);
    const uint32_t nOldHeight = m_pChroma->GetHeight(false);
    if (!m_pChroma->ResizeCanvas(nWidth, nHeight))
        return false;
    if (!m_pLuma->ResizeCanvas(nWidth, nHeight)) {
        // Keep the planes alike; should even that fail, the composite shrinks
        // to the rows and columns both planes still have.
        if (!m_pChroma->ResizeCanvas(nOldWidth, nOldHeight)) {
            m_nWidth = std::min(m_pLuma->GetWidth(false), m_pChroma->GetWidth(false));
            m_nHeight = std::min(m_pLuma->GetHeight(false), m_pChroma->GetHeight(false));
        }
        return false;
    }
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    return true;
}

SImageLock* CAImageYUV16::CreateLock(bool bLockNow)
{
    return CreateLockOver(&m_pLuma->m_mutex, &m_pChroma->m_mutex, bLockNow);
}

bool CAImageYUV16::SetNominalSize(uint32_t nWidth, uint32_t nHeight)
{
    // The base call's result is ignored; only the chroma plane decides the return value.
    CAImage::SetNominalSize(nWidth, nHeight);
    m_pLuma->SetNominalSize(nWidth, nHeight);
    return m_pChroma->SetNominalSize(nWidth, nHeight);
}

CAImageGrayScale16* CAImageYUV16::CreateScaledGray(int32_t nFactor, CAImageGrayScale16* pDst)
{
    return m_pLuma->CreateScaledGray(nFactor, pDst);
}
