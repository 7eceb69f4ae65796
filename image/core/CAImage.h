#pragma once
// Base class of every image: one pixel buffer with 32-byte aligned rows and
// at least 32 bytes of padding after each row, the canvas size and an
// optional smaller nominal size, four histograms, the EXIF record and colour
// profile of the source file, the mutex that guards the pixels and the task
// that owns the image. The pixel format is fixed by the concrete class.
//
// None of the operations locks: callers hold the image's lock (CreateLock).

#include "image/colour/CColorProfile.h"
#include "image/core/CHistogram.h"
#include "image/core/ImageKind.h"
#include "image/formats/CExifData.h"
#include "platform/ColorManagement.h"
#include "platform/Sync.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

class CJpegReader;
class CTask;
class CTaskProgress;
class CAImageGrayScale16;
class CAImage;
class CAImageRGB8;
class COverlayBitmap;

// Lock record returned by CAImage::CreateLock; free it with ReleaseImageLock.
struct SImageLock {
    std::unique_ptr<CMultiLock> pLock;
    CMutex* pMutex[2] = { nullptr, nullptr };
};

// Unlocks the record's mutexes and deletes the record. Pass exactly what
// CreateLock returned, once.
void ReleaseImageLock(SImageLock* pLock);

// Takes pImage's lock without waiting: the record, or null when the image is
// busy or no record could be made. Release with ReleaseImageLock.
SImageLock* TryLockImage(CAImage* pImage);

// Owns a lock record for a scope.
class CImageLockGuard {
public:
    explicit CImageLockGuard(SImageLock* pLock)
        : m_pLock(pLock)
    {
    }
    CImageLockGuard(const CImageLockGuard&) = delete;
    CImageLockGuard& operator=(const CImageLockGuard&) = delete;
    ~CImageLockGuard()
    {
        if (m_pLock != nullptr)
            ReleaseImageLock(m_pLock);
    }
    bool IsValid() const { return m_pLock != nullptr; }

private:
    SImageLock* m_pLock;
};

// Feeds an image to the JPEG writer one row at a time through a one-row
// 8-bit line image. The user sets it up at row 0 and converts row 0 into the
// line image itself (CopyRows, through pVia when there is one) before the
// first NextRow.
struct SImageRowReader {
    // The image read (its nominal size is written).
    CAImage* pImage = nullptr;
    // One row, as wide as the source's nominal width.
    CAImageRGB8* pLine = nullptr;
    // Progress and stop event; may be null.
    CTaskProgress* pTask = nullptr;
    uint32_t nRow = 0;
    // Null, or a 16-bit RGB image (at least one row, as wide as the line)
    // that each row passes through on its way to the line: the bytes that a
    // 16-bit RGB copy of an image of another format gives.
    CAImage* pVia = nullptr;

    // Moves to the next row of the source and converts it into the line
    // image; past the last row nothing happens. Sets the task's percent.
    void NextRow();
    // Rows nSrcRow .. nSrcRow + nCount - 1 of pImage, nWidth pixels, into rows
    // 0 .. nCount - 1 of pDst, through rows 0 .. nCount - 1 of pThrough when it
    // is not null.
    static void CopyRows(
        CAImage* pImage, CAImage* pThrough, CAImage* pDst, uint32_t nSrcRow, uint32_t nCount, uint32_t nWidth);
};

// Inclusive rectangle (right and bottom belong to it).
struct SRect {
    int32_t left = 0, top = 0, right = -1, bottom = -1;
};

// A view of an image's pixels for the drawing layer: the buffer is not
// copied and must outlive the view.
struct SBitmapView {
    const uint8_t* pBits = nullptr;
    uint32_t nWidth = 0, nHeight = 0, uStride = 0;
    uint32_t nPixelFormat = 0;
    bool bGrayPalette = false;
};

class CAImage {
public:
    CAImage();
    CAImage(const CAImage&) = delete;
    CAImage& operator=(const CAImage&) = delete;
    virtual ~CAImage();

    virtual int GetBytesPerPixel() const { return 0; }
    virtual int GetChannelCount() const { return 0; }
    virtual void Clear();
    virtual void Fill(uint32_t uPattern);
    virtual void FillMidGray() { }
    // A new empty image of the same class; null when memory is exhausted.
    virtual std::unique_ptr<CAImage> CreateSameType() const = 0;
    virtual bool CopyTo(CAImage* pDst, bool bMultiThreaded);
    virtual void CopyRect(CAImage* /*pDst*/, SRect& /*rect*/, int32_t /*x*/, int32_t /*y*/) { }
    virtual void CopyRectFlip(CAImage* /*pDst*/, SRect& /*rect*/, int32_t /*x*/, int32_t /*y*/, bool /*bFlip*/) { }
    // Writes R, G, B of pixel (x, y) into pOut and returns pOut.
    virtual uint8_t* GetPixelRGB8(uint8_t* pOut, uint32_t x, uint32_t y) const;
    virtual void SetPixel(uint32_t /*x*/, uint32_t /*y*/, const void* /*pValue*/) { }
    // Hands nCount rows from nSrcRow on to pDst's writer for this format, at
    // rows nDstRow..; nWidth 0 means the canvas width. Returns -1 when all
    // rows were handed over, else the number of rows left minus one.
    virtual int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) = 0;
    virtual int32_t CopyRowsThroughLUTTo(CAImage* /*pDst*/, const uint8_t* /*pLut*/, uint32_t /*nSrcRow*/,
        uint32_t /*nDstRow*/, uint32_t /*nCount*/, uint32_t /*nWidth*/)
    {
        return 0;
    }
    virtual void ComputeHistograms(bool /*bSample*/) { }
    virtual void ComputeWeightedHistograms(const CAImage* /*pMask*/, bool /*bSample*/) { }
    // Empties the image and loads the file at strPath by its extension ("jpg"/"jpeg", "tif"/"tiff", "png",
    // "bmp", "gif", any other through the camera-raw reader), records the kind of file in m_nSourceType,
    // turns the picture upright by the orientation the file records (m_exif then says 1) and applies the
    // exposure correction nExposure (0 none, -3 automatic). The raw options reach only the camera-raw
    // reader. A LoadResult; anything but 1 leaves the image empty and, with a task, the error text set
    // (none when stopped).
    virtual int32_t LoadFile(const std::filesystem::path& strPath, CTaskProgress* pTask, bool bPreview,
        int32_t nExposure, int32_t nRawColorSpace, bool bRawNoiseReduction, int32_t nRawDemosaic, bool bLightRecovery,
        float* pWbMultipliers);
    virtual uint64_t GetMeanLuminance() const { return 0; }

    // Row writers: nCount pixels from (x, y) rightwards, converted from the
    // named source layout. No bounds checks, no locking.
    virtual void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowBGR16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowBGR8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowBGRA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowRGBA8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowRGBA16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutChannel16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) = 0;
    virtual void PutChannel8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount, int32_t nChannel) = 0;
    virtual void PutRowYUV(const uint16_t* pLuma, const int16_t* pChroma, uint32_t x, uint32_t y, uint32_t nCount) = 0;
    virtual void PutRowHSV(const uint16_t* pValue, const uint16_t* pHueSat, uint32_t x, uint32_t y, uint32_t nCount)
        = 0;
    virtual void PutRowHSL(const uint16_t* pLightness, const uint16_t* pHueSat, uint32_t x, uint32_t y, uint32_t nCount)
        = 0;
    virtual void PutRowFloat(const float* /*pSrc*/, uint32_t /*x*/, uint32_t /*y*/, uint32_t /*nCount*/, float /*fMax*/)
    {
    }
    virtual void PutRowYUVThroughLUT(const uint16_t* /*pLuma*/, const int16_t* /*pChroma*/, const uint8_t* /*pLut*/,
        uint32_t /*x*/, uint32_t /*y*/, uint32_t /*nCount*/)
    {
    }
    virtual void PutRowRGB16ThroughLUT(
        const uint16_t* /*pSrc*/, const uint8_t* /*pLut*/, uint32_t /*x*/, uint32_t /*y*/, uint32_t /*nCount*/)
    {
    }
    // A view of the pixels for drawing; false when the format has none.
    virtual bool CreateBitmap(bool bNominal, SBitmapView& view) const = 0;

    virtual void FreeData();
    virtual bool Allocate(uint32_t nWidth, uint32_t nHeight);
    virtual bool ResizeCanvas(uint32_t nWidth, uint32_t nHeight);
    virtual SImageLock* CreateLock(bool bLockNow);
    virtual uint32_t GetWidth(bool bNominal) const;
    virtual uint32_t GetHeight(bool bNominal) const;
    virtual bool SetNominalSize(uint32_t nWidth, uint32_t nHeight);
    virtual bool IsEmpty() const { return m_nWidth == 0 || m_nHeight == 0; }
    virtual float PercentToPixels(float fPercent) const;
    // A 16-bit gray image of the canvas size divided by nFactor (1, 2, 4, 8),
    // each pixel the mean luminance of its block. With pDst null the result
    // is a new image owned by the caller; null on failure.
    virtual CAImageGrayScale16* CreateScaledGray(int32_t nFactor, CAImageGrayScale16* pDst);
    // Applies a colour transform to the pixels, in place or into pDstImage.
    virtual bool TransformColors(CTaskProgress* pTask, HTRANSFORM hTransform, CAImage* pDstImage, bool bNominal);

    // File readers (results as LoadResult, Results.h). Each empties the image
    // when it fails; the JPEG, PNG, TIFF, BMP and GIF file readers hold the
    // codec semaphore while they decode.
    int32_t LoadJpeg(const std::filesystem::path& strPath, CTaskProgress* pTask);
    // A JPEG held in memory (no task, no semaphore).
    int32_t LoadJpegFromMemory(const uint8_t* pData, size_t nSize);
    // The decode shared by the JPEG readers: the reader's source is set.
    int32_t DecodeJpeg(CJpegReader& reader, CTaskProgress* pTask);
    int32_t LoadPng(const std::filesystem::path& strPath, CTaskProgress* pTask);
    int32_t LoadTiff(const std::filesystem::path& strPath, CTaskProgress* pTask);
    // BMP (BmpReader.h) and the first picture of a GIF (GifReader.h), as
    // 8-bit pictures without EXIF.
    int32_t LoadBmp(const std::filesystem::path& strPath, CTaskProgress* pTask);
    int32_t LoadGif(const std::filesystem::path& strPath, CTaskProgress* pTask);
    // Decodes a camera raw file through LibRaw (image/RawReader.h).
    int32_t LoadRaw(const std::filesystem::path& strPath, CTaskProgress* pTask, bool bPreview, int32_t nExposure,
        int32_t nRawColorSpace, bool bRawNoiseReduction, int32_t nRawDemosaic, bool bLightRecovery,
        float* pWbMultipliers);
    // Reads a picture to lay over an image (OverlayPicture.h: PNG, TIFF,
    // JPEG, or what the installed decoder reads) and copies it in through
    // LoadFromBitmap, holding the codec semaphore while it decodes. A
    // LoadResult: -1 with the system's message when the file cannot be read,
    // or "Unknown image format" when no decoder reads it; otherwise the
    // decoder's or LoadFromBitmap's result. Anything but 1 leaves the image
    // empty.
    int32_t LoadWithGdiplus(const std::filesystem::path& strPath, CTaskProgress* pTask);
    // Copies a decoded picture into the image at its size: 24-bit rows as
    // B, G, R, 32-bit rows as B, G, R, A. -3 ("Unknown image format") for
    // another pixel format, -1 ("Error loading file") for a record whose
    // sizes do not hold together, -2 ("Not enough memory"). Anything but 1
    // leaves the image empty. The bitmap stays the caller's.
    int32_t LoadFromBitmap(const COverlayBitmap& bitmap, CTaskProgress* pTask);
    // Brightens a dark 16-bit RGB image by a gamma curve; an effect result.
    int AutoGamma(CTaskProgress* pTask);
    // Stretches the luminance between its nLow and nHigh quantiles (units of
    // 1/100000); an effect result.
    int AutoLevels(CTaskProgress* pTask, int32_t nLow, int32_t nHigh);

    uint8_t* GetPixelPtr(uint32_t nRow, uint32_t nColumn) const
    {
        return m_pData + static_cast<size_t>(nRow) * m_uStride + static_cast<size_t>(nColumn) * GetBytesPerPixel();
    }
    uint8_t* GetRow(uint32_t nRow) const { return m_pData + static_cast<size_t>(nRow) * m_uStride; }
    size_t GetBufferSize() const { return static_cast<size_t>(m_nHeight) * m_uStride; }

    // Row stride for a width: ((width * bpp + 31) rounded down to a multiple
    // of 32) + 32, computed in 64 bits. 0 when it does not fit 32 bits.
    static uint32_t ComputeStride(uint32_t nWidth, int nBytesPerPixel);

    CHistogram m_histogram[4];
    uint32_t m_nImageKind = IMAGE_KIND_NONE;
    uint32_t m_nSourceType = SOURCE_NONE;
    uint32_t m_nWidth = 0, m_nHeight = 0;
    uint32_t m_nNominalWidth = 0, m_nNominalHeight = 0;
    bool m_bNominalSize = false;
    uint32_t m_uStride = 0;
    uint8_t* m_pData = nullptr;
    CExifData m_exif;
    CColorProfile m_profile;
    CTask* m_pTask = nullptr;
    CMutex m_mutex;

protected:
    // The rows copied by the copy effect on all worker threads.
    bool CopyToMultiThreaded(CAImage* pDst);
    static uint8_t* AllocPixels(size_t nBytes);
    static void FreePixels(uint8_t* p);
    SImageLock* CreateLockOver(CMutex* pFirst, CMutex* pSecond, bool bLockNow);
};
