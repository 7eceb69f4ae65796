/*
 * Implements the base image. Pixel buffers come from the buffer pool with padded strides. The
 * canvas can be resized while keeping the overlapping pixels. Copies go row by row through
 * CopyRowsTo, or through the copy effect on the worker threads. The file also keeps the nominal
 * size, builds lock records over the image's mutex, makes block-averaged 16-bit grey reductions,
 * and hands colour transforms to the platform's bitmap translation. Rows always cross formats
 * through the destination's PutRow writers reached by CopyRowsTo.
 */
#include "image/core/CAImage.h"

#include "image/core/CTaskProgress.h"
#include "image/core/ImageBufferPool.h"
#include "image/effects/CAImageEffectCopy.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB8.h"

#include <algorithm>
#include <cstring>
#include <new>

void ReleaseImageLock(SImageLock* pLock)
{
    if (pLock == nullptr)
        return;
    if (pLock->pLock)
        pLock->pLock->Unlock();
    delete pLock;
}

// The record is made unlocked, so TryLock rather than Lock takes the mutex. A busy image frees the
// record and gives null.
SImageLock* TryLockImage(CAImage* pImage)
{
    SImageLock* pLock = pImage->CreateLock(false);
    if (pLock != nullptr && !pLock->pLock->TryLock()) {
        ReleaseImageLock(pLock);
        return nullptr;
    }
    return pLock;
}

void SImageRowReader::NextRow()
{
    // Works on the nominal height. Once nRow is the last row, later calls change nothing. For
    // example, with a height of 3 and nRow 2, nNext is 3 and the call returns.
    const uint32_t nHeight = pImage->GetHeight(true);
    const uint32_t nNext = nRow + 1;
    if (nNext >= nHeight)
        return;
    nRow = nNext;
    CopyRows(pImage, pVia, pLine, nNext, 1, pImage->GetWidth(true));
    if (pTask != nullptr)
        pTask->SetStepProgress(nNext, nHeight);
}

void SImageRowReader::CopyRows(
    CAImage* pImage, CAImage* pThrough, CAImage* pDst, uint32_t nSrcRow, uint32_t nCount, uint32_t nWidth)
{
    if (pThrough == nullptr) {
        pImage->CopyRowsTo(pDst, nSrcRow, 0, nCount, nWidth);
        return;
    }
    // The source rows land at row 0 onwards of pThrough, so pThrough must hold at least nCount
    // rows.
    pImage->CopyRowsTo(pThrough, nSrcRow, 0, nCount, nWidth);
    pThrough->CopyRowsTo(pDst, 0, 0, nCount, nWidth);
}

CAImage::CAImage() = default;

CAImage::~CAImage()
{
    FreePixels(m_pData);
}

uint8_t* CAImage::AllocPixels(size_t nBytes)
{
    return TakeImageBuffer(nBytes);
}

void CAImage::FreePixels(uint8_t* p)
{
    GiveImageBuffer(p);
}

uint32_t CAImage::ComputeStride(uint32_t nWidth, int nBytesPerPixel)
{
    // A negative byte count is treated as 0. Example: width 10 at 3 bytes gives 30, then (61 &
    // ~31) + 32 = 64. Width 0 gives 32, so 0 only signals overflow.
    const uint64_t nRow = static_cast<uint64_t>(nWidth) * static_cast<uint64_t>(std::max(nBytesPerPixel, 0));
    const uint64_t nStride = ((nRow + 31) & ~uint64_t(31)) + 32;
    return nStride > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(nStride);
}

void CAImage::Clear()
{
    if (m_pData != nullptr)
        std::memset(m_pData, 0, GetBufferSize());
}

void CAImage::Fill(uint32_t uPattern)
{
    if (m_pData == nullptr)
        return;
    // Every stride is a multiple of 32, so the buffer size divides by 4 and the words cover every
    // byte, padding included.
    const size_t nWords = GetBufferSize() / 4;
    auto* p = reinterpret_cast<uint32_t*>(m_pData);
    std::fill(p, p + nWords, uPattern);
}

uint8_t* CAImage::GetPixelRGB8(uint8_t* pOut, uint32_t /*x*/, uint32_t /*y*/) const
{
    // The base class has no pixel format, so it reports black.
    pOut[0] = pOut[1] = pOut[2] = 0;
    return pOut;
}

void CAImage::FreeData()
{
    // The size, stride, nominal size and source type are reset. The histograms, EXIF record and
    // profile are kept.
    FreePixels(m_pData);
    m_pData = nullptr;
    m_nSourceType = SOURCE_NONE;
    m_uStride = 0;
    m_nWidth = m_nHeight = 0;
    m_nNominalWidth = m_nNominalHeight = 0;
    m_bNominalSize = false;
}

bool CAImage::Allocate(uint32_t nWidth, uint32_t nHeight)
{
    // The stride is computed before the old buffer is freed. Even a refused size loses the old
    // pixels, and the nominal size is left as it was.
    const uint32_t uStride = ComputeStride(nWidth, GetBytesPerPixel());
    FreePixels(m_pData);
    m_pData = nullptr;
    // A size whose stride or buffer does not fit is refused like an
    // allocation that failed. A failure leaves an empty image, never a size
    // without pixels behind it.
    uint8_t* p = nullptr;
    if (uStride != 0 && static_cast<uint64_t>(nHeight) * uStride <= static_cast<uint64_t>(PTRDIFF_MAX))
        p = AllocPixels(static_cast<size_t>(nHeight) * uStride);
    if (p == nullptr) {
        m_nWidth = m_nHeight = m_uStride = 0;
        return false;
    }
    m_pData = p;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_uStride = uStride;
    return true;
}

bool CAImage::ResizeCanvas(uint32_t nWidth, uint32_t nHeight)
{
    if (nWidth == m_nWidth && nHeight == m_nHeight)
        return true;
    const int nBpp = GetBytesPerPixel();
    // The new buffer is made before the old one is freed, so any failure leaves the image
    // unchanged.
    const uint32_t uStride = ComputeStride(nWidth, nBpp);
    if (uStride == 0 || static_cast<uint64_t>(nHeight) * uStride > static_cast<uint64_t>(PTRDIFF_MAX))
        return false;
    uint8_t* p = AllocPixels(static_cast<size_t>(nHeight) * uStride);
    if (p == nullptr)
        return false;
    if (m_pData != nullptr) {
        // Only the top-left overlap is copied. For example, going from 100×50 to 80×60 copies 50
        // rows of 80 pixels. Nothing here writes the rest of the new buffer.
        const uint32_t nRows = std::min(m_nHeight, nHeight);
        const size_t nBytes = static_cast<size_t>(std::min(m_nWidth, nWidth)) * nBpp;
        for (uint32_t r = 0; r < nRows; ++r)
            std::memcpy(p + static_cast<size_t>(r) * uStride, GetRow(r), nBytes);
    }
    FreePixels(m_pData);
    m_pData = p;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_uStride = uStride;
    // The nominal size becomes the new canvas, which clears m_bNominalSize.
    SetNominalSize(nWidth, nHeight);
    return true;
}

bool CAImage::CopyTo(CAImage* pDst, bool bMultiThreaded)
{
    // The destination is reallocated only when it is smaller in either dimension. A larger
    // destination keeps its size, and only this canvas's area is written.
    if (pDst->GetWidth(false) < m_nWidth || pDst->GetHeight(false) < m_nHeight) {
        pDst->FreeData();
        if (!pDst->Allocate(m_nWidth, m_nHeight))
            return false;
    }
    if (bMultiThreaded)
        return CopyToMultiThreaded(pDst);
    // A width of 0 means the full canvas width. The remaining-rows result is not checked.
    CopyRowsTo(pDst, 0, 0, m_nHeight, 0);
    return true;
}

uint32_t CAImage::GetWidth(bool bNominal) const
{
    // A nominal size of 0 means unset, so the canvas size is used.
    return (bNominal && m_nNominalWidth != 0) ? m_nNominalWidth : m_nWidth;
}

uint32_t CAImage::GetHeight(bool bNominal) const
{
    return (bNominal && m_nNominalHeight != 0) ? m_nNominalHeight : m_nHeight;
}

bool CAImage::SetNominalSize(uint32_t nWidth, uint32_t nHeight)
{
    m_nNominalWidth = nWidth;
    m_nNominalHeight = nHeight;
    m_bNominalSize = nWidth != m_nWidth || nHeight != m_nHeight;
    return m_bNominalSize;
}

float CAImage::PercentToPixels(float fPercent) const
{
    const uint32_t m = std::min(GetWidth(true), GetHeight(true));
    // Example: for a 300×600 image at 10 %, 300 × 1.3333334 × 10 / 100 gives about 40 pixels.
    return static_cast<float>(m) * 1.3333334f * fPercent / 100.0f;
}

SImageLock* CAImage::CreateLockOver(CMutex* pFirst, CMutex* pSecond, bool bLockNow)
{
    // Both allocations are nothrow. If either fails, the record is freed and null is returned. The
    // mutexes are locked in the order given.
    auto* pLock = new (std::nothrow) SImageLock;
    if (pLock == nullptr)
        return nullptr;
    std::vector<CMutex*> mutexes { pFirst };
    if (pSecond != nullptr)
        mutexes.push_back(pSecond);
    pLock->pLock.reset(new (std::nothrow) CMultiLock(std::move(mutexes)));
    if (!pLock->pLock) {
        delete pLock;
        return nullptr;
    }
    pLock->pMutex[0] = pFirst;
    pLock->pMutex[1] = pSecond;
    if (bLockNow)
        pLock->pLock->Lock();
    return pLock;
}

SImageLock* CAImage::CreateLock(bool bLockNow)
{
    return CreateLockOver(&m_mutex, nullptr, bLockNow);
}

bool CAImage::CopyToMultiThreaded(CAImage* pDst)
{
    return CAImageEffectCopy().Run(this, nullptr, nullptr, pDst, nullptr, false, true, -1) != 0;
}

CAImageGrayScale16* CAImage::CreateScaledGray(int32_t nFactor, CAImageGrayScale16* pDst)
{
    if (nFactor <= 0)
        return nullptr;
    // Integer division drops the columns and rows left over. For example, 1001 / 4 gives 250.
    const uint32_t w = m_nWidth / static_cast<uint32_t>(nFactor);
    const uint32_t h = m_nHeight / static_cast<uint32_t>(nFactor);
    if (w == 0)
        return nullptr;
    std::unique_ptr<CAImageGrayScale16> pOwned;
    if (pDst == nullptr) {
        pOwned.reset(new (std::nothrow) CAImageGrayScale16);
        if (!pOwned || !pOwned->Allocate(w, h))
            return nullptr;
        pDst = pOwned.get();
    } else if (pDst->GetWidth(false) != w || pDst->GetHeight(false) != h) {
        return nullptr;
    }
    if (nFactor == 1) {
        // With factor 1, the destination's grey writer converts the whole image.
        CopyTo(pDst, true);
        pOwned.release();
        return pDst;
    }
    // Holds f source rows converted to 16-bit grey. It is refilled for each output row.
    CAImageGrayScale16 temp;
    if (!temp.Allocate(m_nWidth, static_cast<uint32_t>(nFactor)))
        return nullptr; // pOwned frees an image this call made
    const auto f = static_cast<uint32_t>(nFactor);
    for (uint32_t i = 0; i < h; ++i) {
        CopyRowsTo(&temp, i * f, 0, f, 0);
        auto* pOut = reinterpret_cast<uint16_t*>(pDst->GetRow(i));
        for (uint32_t j = 0; j < w; ++j) {
            const uint32_t x0 = j * f;
            uint32_t v = 0;
            if (f == 2) {
                const auto* r0 = reinterpret_cast<const uint16_t*>(temp.GetRow(0)) + x0;
                const auto* r1 = reinterpret_cast<const uint16_t*>(temp.GetRow(1)) + x0;
                // Example: 100 + 200 + 300 + 400 = 1000, and 1000 >> 2 gives 250.
                v = (uint32_t(r0[0]) + r0[1] + r1[0] + r1[1]) >> 2;
            } else if (f == 4 || f == 8) {
                // Each row's f samples are summed and divided, then the row means are summed and
                // divided again, so the result truncates twice. Example with f 4: four rows of
                // 1,1,1,2 give 5 >> 2 = 1 per row and 4 >> 2 = 1, where the exact mean is 1.25.
                const uint32_t nShift = f == 4 ? 2 : 3;
                uint32_t nRows = 0;
                for (uint32_t r = 0; r < f; ++r) {
                    const auto* p = reinterpret_cast<const uint16_t*>(temp.GetRow(r)) + x0;
                    uint32_t nRow = 0;
                    for (uint32_t k = 0; k < f; ++k)
                        nRow += p[k];
                    nRows += nRow >> nShift;
                }
                v = nRows >> nShift;
            } else {
                continue; // other factors compute nothing
            }
            pOut[j] = static_cast<uint16_t>(v);
        }
    }
    // Ownership passes to the caller only on success. Every early return lets pOwned delete an
    // image this call made.
    pOwned.release();
    return pDst;
}

// The translation's stop test: go on while the task's stop event is clear.
static int IcmProgressCallback(uint32_t /*nMax*/, uint32_t /*nCurrent*/, void* pData)
{
    const auto* pTask = static_cast<const CTaskProgress*>(pData);
    // A null task never stops the translation.
    return (pTask != nullptr && pTask->IsStopRequested()) ? 0 : 1;
}

static uint32_t BitmapFormatForKind(uint32_t nKind)
{
    switch (nKind) {
    case IMAGE_KIND_RGB8:
        return BM_RGBTRIPLETS;
    case IMAGE_KIND_RGB16:
        return BM_16b_RGB;
    case IMAGE_KIND_GRAY8:
        return BM_GRAY;
    case IMAGE_KIND_GRAY16:
        return BM_16b_GRAY;
    default:
        // Every other kind maps to BM_x555RGB.
        return BM_x555RGB;
    }
}

bool CAImage::TransformColors(CTaskProgress* pTask, HTRANSFORM hTransform, CAImage* pDstImage, bool bNominal)
{
    if (hTransform == nullptr || m_pData == nullptr)
        return false;
    // The nominal or canvas size is chosen by bNominal. With no destination, the pixels are
    // translated in place.
    const uint32_t nWidth = GetWidth(bNominal), nHeight = GetHeight(bNominal);
    CAImage* pDst = pDstImage != nullptr ? pDstImage : this;
    // The destination must hold the translated area.
    if (pDst->m_pData == nullptr || pDst->m_nWidth < nWidth || pDst->m_nHeight < nHeight)
        return false;
    // Each side passes its own format and stride. The callback lets the task's stop event end the
    // translation.
    return TranslateBitmapBits(hTransform, m_pData, BitmapFormatForKind(m_nImageKind), nWidth, nHeight, m_uStride,
        pDst->m_pData, BitmapFormatForKind(pDst->m_nImageKind), pDst->m_uStride, IcmProgressCallback, pTask);
}
