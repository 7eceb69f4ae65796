#pragma once
// 8-bit gray image: one byte per pixel (masks, alignment pyramids). Colour
// rows are stored as their Y15 luminance.

#include "image/core/CAImage.h"

class CAImageGrayScale8 : public CAImage {
public:
    CAImageGrayScale8();

    int GetBytesPerPixel() const override { return 1; }
    int GetChannelCount() const override { return 1; }
    std::unique_ptr<CAImage> CreateSameType() const override;
    // R, G, B = gray, 0, 0.
    uint8_t* GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const override;
    // Stores the byte *pValue at (x, y).
    void SetPixel(uint32_t x, uint32_t y, const void* pValue) override;
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;
    // Luminance bin: the gray value; red, green and blue stay cleared.
    void ComputeHistograms(bool bSample) override;

    void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGRA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    // As the 16-bit gray channel writers: 16-bit terms shifted right by 8,
    // 8-bit terms as they are; wraps in 8 bits.
    void PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutRowYUV(const uint16_t*, const int16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSV(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSL(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    // An indexed view with the gray palette.
    bool CreateBitmap(bool bNominal, SBitmapView& view) const override;

protected:
    uint8_t* Pixel8(uint32_t x, uint32_t y) const { return GetPixelPtr(y, x); }
};
