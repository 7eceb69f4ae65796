#pragma once
// 16-bit luma/chroma image: a CAImageGrayScale16 luma plane and a
// CAImageUV16 chroma plane, with no pixel buffer of its own. A task may point
// m_pLuma or m_pChroma at a plane of another image (borrowing it): Allocate
// and FreeData act on the member planes only; reading, writing, locking and
// resizing act on the planes in use.

#include "image/core/CAImage.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageUV16.h"

class CAImageYUV16 : public CAImage {
public:
    CAImageYUV16();

    std::unique_ptr<CAImage> CreateSameType() const override;
    // Clears both planes in use.
    void Clear() override;
    void CopyRect(CAImage* pDst, SRect& rect, int32_t x, int32_t y) override;
    void CopyRectFlip(CAImage* pDst, SRect& rect, int32_t x, int32_t y, bool bFlip) override;
    // IF of the pixel, each channel 0 when negative, 255 from 65536 on, else
    // its high byte.
    uint8_t* GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const override;
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;
    int32_t CopyRowsThroughLUTTo(CAImage* pDst, const uint8_t* pLut, uint32_t nSrcRow, uint32_t nDstRow,
        uint32_t nCount, uint32_t nWidth) override;
    // Red, green, blue bins: high bytes of I12 clamped to 0..65535;
    // luminance bin: high byte of Y.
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
    void PutChannel16(const uint16_t*, uint32_t, uint32_t, uint32_t, int32_t) override { }
    void PutChannel8(const uint8_t*, uint32_t, uint32_t, uint32_t, int32_t) override { }
    void PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowHSV(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSL(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    bool CreateBitmap(bool, SBitmapView&) const override { return false; }

    // Allocates the member planes that are in use; on failure frees both
    // member planes, leaves the image empty and returns false.
    bool Allocate(uint32_t nWidth, uint32_t nHeight) override;
    void FreeData() override;
    // Resizes the chroma plane in use, then the luma plane in use. When the
    // second fails the first is taken back to its old size.
    bool ResizeCanvas(uint32_t nWidth, uint32_t nHeight) override;
    // Locks the luma plane's mutex and the chroma plane's mutex together.
    SImageLock* CreateLock(bool bLockNow) override;
    // Sets its own nominal size, then the luma plane's and the chroma
    // plane's; returns the chroma plane's result.
    bool SetNominalSize(uint32_t nWidth, uint32_t nHeight) override;
    bool IsEmpty() const override { return m_pChroma->IsEmpty() || m_pLuma->IsEmpty(); }
    // Forwarded to the luma plane in use.
    CAImageGrayScale16* CreateScaledGray(int32_t nFactor, CAImageGrayScale16* pDst) override;

    CAImageUV16 m_chroma;
    CAImageGrayScale16 m_luma;
    CAImage* m_pChroma;
    CAImage* m_pLuma;

private:
    uint16_t* Luma(uint32_t x, uint32_t y) const { return reinterpret_cast<uint16_t*>(m_pLuma->GetPixelPtr(y, x)); }
    int16_t* Chroma(uint32_t x, uint32_t y) const { return reinterpret_cast<int16_t*>(m_pChroma->GetPixelPtr(y, x)); }
    // Rows and columns that exist in the composite and in both planes in use.
    uint32_t ReadableWidth() const;
    uint32_t ReadableHeight() const;
};
