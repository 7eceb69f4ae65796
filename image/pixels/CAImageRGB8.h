#pragma once
// 8-bit RGB image: pixels of three bytes in the memory order B, G, R. The
// format of display copies and JPEG output.

#include "image/core/CAImage.h"

class CAImageRGB8 : public CAImage {
public:
    CAImageRGB8();

    int GetBytesPerPixel() const override { return 3; }
    int GetChannelCount() const override { return 3; }
    std::unique_ptr<CAImage> CreateSameType() const override;
    uint8_t* GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const override;
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;
    void ComputeHistograms(bool bSample) override;

    void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGRA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGBA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    // I14, each channel through K8.
    void PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowHSV(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSL(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    // Through the 24-bit display table: the 3 bytes of entry
    // B * 65536 + G * 256 + R are stored unchanged as the pixel.
    void PutRowYUVThroughLUT(const uint16_t* pLuma, const int16_t* pChroma, const uint8_t* pLut, uint32_t x, uint32_t y,
        uint32_t nCount) override;
    // Source rows B, G, R 16-bit; the high bytes index the table.
    void PutRowRGB16ThroughLUT(
        const uint16_t* pSrc, const uint8_t* pLut, uint32_t x, uint32_t y, uint32_t nCount) override;
    bool CreateBitmap(bool bNominal, SBitmapView& view) const override;

protected:
    uint8_t* Pixel8(uint32_t x, uint32_t y) const { return GetPixelPtr(y, x); }
    // Histograms with red at byte nRed of a pixel and blue at byte 2 - nRed.
    void ComputeHistogramsAt(bool bSample, int nRed);
};
