#pragma once
// 16-bit RGB image: pixels of three unsigned 16-bit channels in the memory
// order B, G, R (6 bytes). The working format of most tasks.

#include "image/core/CAImage.h"

#include <filesystem>

class CColorProfile;
class CExifData;
class CTaskProgress;

class CAImageRGB16 : public CAImage {
public:
    CAImageRGB16();

    int GetBytesPerPixel() const override { return 6; }
    int GetChannelCount() const override { return 3; }
    // Every byte 127: each channel 32639.
    void FillMidGray() override;
    std::unique_ptr<CAImage> CreateSameType() const override;
    void CopyRect(CAImage* pDst, SRect& rect, int32_t x, int32_t y) override;
    void CopyRectFlip(CAImage* pDst, SRect& rect, int32_t x, int32_t y, bool bFlip) override;
    uint8_t* GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const override;
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override;
    int32_t CopyRowsThroughLUTTo(CAImage* pDst, const uint8_t* pLut, uint32_t nSrcRow, uint32_t nDstRow,
        uint32_t nCount, uint32_t nWidth) override;
    void ComputeHistograms(bool bSample) override;
    // As ComputeHistograms, each bin weighted by the mean of a gray mask of
    // the same size over the bin's pixels (mask value 127 weighs 1). A mask
    // that is missing, not 8-bit gray or smaller than the visited area leaves
    // all four histograms cleared.
    void ComputeWeightedHistograms(const CAImage* pMask, bool bSample) override;
    uint64_t GetMeanLuminance() const override;
    // GetMeanLuminance in parts: the sum of its samples in rows nFirstRow ..
    // nEndRow - 1 (any split of the rows adds up to the whole image's sum),
    // and the divisor of the whole sum (0 when the mean is 0).
    uint64_t SumLuminanceSamples(uint32_t nFirstRow, uint32_t nEndRow) const;
    uint64_t GetLuminanceSampleDivisor() const;

    // Writing files (results and the temporary-file rule: image/ImageWriter.h).
    // JPEG with quality nQuality (0..100), floating-point DCT. pExif null means
    // the image's own m_exif, pProfile null its own m_profile. The kept EXIF
    // block (when there is one) goes into an APP1 marker, the profile (when not
    // empty) into APP2 markers, then an empty comment.
    int32_t SaveJpeg(const std::filesystem::path& strPath, int32_t nQuality, CTaskProgress* pTask,
        const CExifData* pExif, const CColorProfile* pProfile);

    // TIFF of nKind: IMAGE_KIND_RGB8 (8-bit RGB), IMAGE_KIND_RGB16 (16-bit RGB),
    // IMAGE_KIND_GRAY8 or IMAGE_KIND_GRAY16 (gray, black is zero); any other kind
    // fails. One row per strip, LZW when bLzw. Resolution tags and the ICC
    // profile always; with a kept EXIF block also Software, Make, Model,
    // Copyright, Artist and an EXIF directory (date, focal length, ISO, aperture,
    // exposure time); with a GPS position a GPS directory of seven tags.
    int32_t SaveTiff(const std::filesystem::path& strPath, uint32_t nKind, CTaskProgress* pTask, const CExifData* pExif,
        const CColorProfile* pProfile, bool bLzw);

    void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowBGRA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGBA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowRGBA16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) override;
    void PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowHSV(const uint16_t* pValue, const uint16_t* pHueSat, uint32_t x, uint32_t y, uint32_t nCount) override;
    void PutRowHSL(
        const uint16_t* pLightness, const uint16_t* pHueSat, uint32_t x, uint32_t y, uint32_t nCount) override;
    // R, G, B floats scaled by 65535 / fMax (65535 when fMax is 0), truncated
    // and saturated to 0..65535 (NaN gives 0), into the B, G, R positions.
    void PutRowFloat(const float* pSrc, uint32_t x, uint32_t y, uint32_t nCount, float fMax) override;
    bool CreateBitmap(bool bNominal, SBitmapView& view) const override;

protected:
    uint16_t* Pixel16(uint32_t x, uint32_t y) const { return reinterpret_cast<uint16_t*>(GetPixelPtr(y, x)); }
    // Histograms with red at word nRed of a pixel and blue at word 2 - nRed.
    void ComputeHistogramsAt(bool bSample, int nRed);
};
