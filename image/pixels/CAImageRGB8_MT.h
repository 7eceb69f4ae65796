#pragma once
// 8-bit RGB image in the memory order R, G, B. Overrides the writers whose
// result depends on the channel order; the table writers are inherited and
// store the table's bytes unchanged.

#include "image/pixels/CAImageRGB8.h"

class CAImageRGB8_MT : public CAImageRGB8 {
public:
    CAImageRGB8_MT();

    std::unique_ptr<CAImage> CreateSameType() const override;
    uint8_t* GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const override;
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;
    void ComputeHistograms(bool bSample) override;

    void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGRA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGBA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount) override;
};
