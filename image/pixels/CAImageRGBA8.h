#pragma once
// 8-bit RGB image with alpha: pixels of four bytes in the memory order B, G,
// R, A. Writers from formats without alpha set A to 255.

#include "image/core/CAImage.h"

class CAImageRGBA8 : public CAImage {
public:
    CAImageRGBA8();

    int GetBytesPerPixel() const override { return 4; }
    int GetChannelCount() const override { return 4; }
    std::unique_ptr<CAImage> CreateSameType() const override;
    uint8_t* GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const override;
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;
    void ComputeHistograms(bool bSample) override;

    void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGRA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    // R, G, B, A rows: swapped into B, G, R, A with the alpha kept.
    void PutRowRGBA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGBA16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    // The blue channel also sets A to 255.
    void PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowHSV(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSL(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    bool CreateBitmap(bool bNominal, SBitmapView& view) const override;

private:
    uint8_t* Pixel8(uint32_t x, uint32_t y) const { return GetPixelPtr(y, x); }
};
