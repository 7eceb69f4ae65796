#pragma once
// 16-bit gray image: one unsigned 16-bit value per pixel. Colour rows are
// stored as their Y15 luminance; the luma plane of CAImageYUV16.

#include "image/core/CAImage.h"

class CAImageGrayScale16 : public CAImage {
public:
    CAImageGrayScale16();

    int GetBytesPerPixel() const override { return 2; }
    int GetChannelCount() const override { return 1; }
    std::unique_ptr<CAImage> CreateSameType() const override;
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;
    // Luminance bin: the high byte; red, green and blue are copies of it.
    void ComputeHistograms(bool bSample) override;
    uint64_t GetMeanLuminance() const override;

    void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGRA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    // The three channels of a colour row in three calls, channel 0 first:
    // gray = trunc(v * 0.299), += trunc(v * 0.587), += trunc(v * 0.114) in
    // single precision (8-bit values: each term * 256); wraps in 16 bits.
    void PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutRowYUV(const uint16_t*, const int16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSV(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSL(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    bool CreateBitmap(bool bNominal, SBitmapView& view) const override;

private:
    uint16_t* Pixel16(uint32_t x, uint32_t y) const { return reinterpret_cast<uint16_t*>(GetPixelPtr(y, x)); }
};
