/*
 * Fills a chroma plane of signed U, V pairs from 16-bit B, G, R rows. Copying out of it hands over
 * nothing.
 */
#include "image/pixels/CAImageUV16.h"

#include "image/colour/ColorMath.h"

#include <new>

CAImageUV16::CAImageUV16()
{
    m_nImageKind = IMAGE_KIND_UV16;
}

std::unique_ptr<CAImage> CAImageUV16::CreateSameType() const
{
    return std::unique_ptr<CAImage>(new (std::nothrow) CAImageUV16);
}

bool CAImageUV16::CopyTo(CAImage* /*pDst*/, bool /*bMultiThreaded*/)
{
    return false;
}

int32_t CAImageUV16::CopyRowsTo(
    CAImage* /*pDst*/, uint32_t /*nSrcRow*/, uint32_t /*nDstRow*/, uint32_t /*nCount*/, uint32_t /*nWidth*/)
{
    return 0;
}

void CAImageUV16::PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount)
{
    int16_t* d = reinterpret_cast<int16_t*>(GetPixelPtr(y, x));
    // Each pixel reads three 16-bit inputs and writes two int16 values, so pSrc steps by 3 and d
    // by 2.
    for (uint32_t i = 0; i < nCount; ++i, pSrc += 3, d += 2) {
        const int32_t b = pSrc[0], g = pSrc[1], r = pSrc[2];
        d[0] = static_cast<int16_t>(ChromaSumU15(r, g, b) >> 15);
        d[1] = static_cast<int16_t>(ChromaSumV15(r, g, b) >> 15);
    }
}
