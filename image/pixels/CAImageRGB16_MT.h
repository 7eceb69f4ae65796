#pragma once
// 16-bit RGB image in the memory order R, G, B (the row order of TIFF
// files). Overrides the writers whose result depends on the channel order;
// the rest (rectangle copies, table rows, float rows, weighted histograms)
// is inherited and addresses the channels by the B, G, R positions.

#include "image/pixels/CAImageRGB16.h"

class CAImageRGB16_MT : public CAImageRGB16 {
public:
    CAImageRGB16_MT();

    std::unique_ptr<CAImage> CreateSameType() const override;
    uint8_t* GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const override;
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;
    void ComputeHistograms(bool bSample) override;

    void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGRA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    // IF (single precision) clamped to 0..65535.
    void PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowHSV(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSL(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
};
