#pragma once
// Chroma plane: pixels of two signed 16-bit values U, V (the chroma plane of
// CAImageYUV16). It takes only B, G, R 16-bit rows (C15) and hands no rows
// on: copying from it copies nothing.

#include "image/core/CAImage.h"

class CAImageUV16 : public CAImage {
public:
    CAImageUV16();

    int GetBytesPerPixel() const override { return 4; }
    int GetChannelCount() const override { return 2; }
    std::unique_ptr<CAImage> CreateSameType() const override;
    // Always false: a chroma plane cannot be converted on its own.
    bool CopyTo(CAImage* pDst, bool bMultiThreaded) override;
    // Returns 0 and copies nothing.
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;

    void PutRowRGB16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGB8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowBGRA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowGray16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowGray8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutChannel16(const uint16_t*, uint32_t, uint32_t, uint32_t, int32_t) override { }
    void PutChannel8(const uint8_t*, uint32_t, uint32_t, uint32_t, int32_t) override { }
    void PutRowYUV(const uint16_t*, const int16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSV(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSL(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    bool CreateBitmap(bool, SBitmapView&) const override { return false; }
};
