/*
 * Turns picture bytes into a COverlayBitmap, and from there into a CAImage. DecodeOverlayPicture
 * picks a reader from the leading bytes: PNG, little- or big-endian classic and big TIFF, or JPEG.
 * It falls back to the installed program decoder only when the result is LOAD_UNSUPPORTED, and
 * empties the bitmap on any failure. LoadWithGdiplus reads the whole file and decodes it under the
 * codec semaphore. It then releases the semaphore, and LoadFromBitmap checks the record's sizes
 * against its buffer before copying rows. The installed decoder is a shared pointer guarded by a
 * mutex.
 */
#include "image/formats/OverlayPicture.h"

#include "image/core/AppServices.h"
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/CJpegReader.h"
#include "image/pixels/BitmapPixelFormat.h"
#include "image/pixels/CAImageRGBA8.h"
#include "platform/CodecSemaphore.h"
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/stat.h>

namespace {

// Largest picture file read into memory: beyond what the pixel limit lets
// any reader decode, even uncompressed.
constexpr uint64_t kMaxOverlayFileBytes = uint64_t(1) << 31;

std::mutex g_decoderMutex;
std::shared_ptr<IOverlayDecoder> g_pDecoder;

// Returns a copy taken under the lock, so a decode keeps its decoder alive even if
// SetOverlayDecoder replaces or removes it meanwhile.
std::shared_ptr<IOverlayDecoder> GetInstalledDecoder()
{
    std::lock_guard<std::mutex> lock(g_decoderMutex);
    return g_pDecoder;
}

void SetTaskError(CTaskProgress* pTask, const std::string& strText)
{
    if (pTask != nullptr)
        pTask->SetErrorText(strText);
}

bool StartsWith(const uint8_t* pData, size_t nSize, const char* pMagic, size_t nMagic)
{
    return nSize >= nMagic && std::memcmp(pData, pMagic, nMagic) == 0;
}

// JPEG through the image loader's decode, into 32-bit rows.
int32_t ReadJpegOverlay(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress* pTask)
{
    CAImageRGBA8 image;
    CJpegReader reader;
    reader.SetSourceMemory(pData, nSize);
    const int32_t nResult = image.DecodeJpeg(reader, pTask);
    if (nResult != LOAD_OK) {
        // Sets a generic text only when the reader left none, so a more specific message is not
        // overwritten.
        if (nResult == LOAD_FAILED && pTask != nullptr && pTask->GetErrorText().empty())
            pTask->SetErrorText(vxstr::kErrorLoadingFile);
        return nResult;
    }
    if (!bitmap.Allocate(image.m_nWidth, image.m_nHeight, kPixelFormat32bppARGB)) {
        SetTaskError(pTask, vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }
    // Allocate packs the bitmap's rows at width * 4 bytes, so each copy fills exactly one row.
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        std::memcpy(bitmap.GetRow(y), image.GetRow(y), size_t(image.m_nWidth) * 4);
    return LOAD_OK;
}

// The whole file, or the errno of what failed (EFBIG for files beyond the
// limit, EISDIR for a folder, EINVAL for any other file that is not a
// regular one). Only a regular file is opened, so a FIFO never holds the
// reader.
int ReadWholeFile(const std::filesystem::path& strPath, std::vector<uint8_t>& bytes)
{
    return ReadRegularFile(strPath.string(), bytes, kMaxOverlayFileBytes);
}

} // namespace

bool COverlayBitmap::Allocate(uint32_t nWidth, uint32_t nHeight, uint32_t nPixelFormat)
{
    // The record is cleared before any check, so every false return leaves it empty; Allocate(0,
    // 0, 0) is used elsewhere as a reset for this reason.
    m_nWidth = m_nHeight = m_uStride = 0;
    m_nPixelFormat = 0;
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(m_bits);
    const uint32_t nBytes = nPixelFormat == kPixelFormat32bppARGB ? 4 : nPixelFormat == kPixelFormat24bppRGB ? 3 : 0;
    // The pixel count is formed in 64 bits so large sizes cannot wrap. For example, 1000 x 1000 in
    // ARGB gives a 4,000,000-byte buffer with a stride of 4000.
    if (nBytes == 0 || nWidth == 0 || nHeight == 0 || uint64_t(nWidth) * nHeight > kMaxImagePixels)
        return false;
    try {
        // An oversized buffer ends in false rather than an exception leaving the function.
        m_bits.assign(size_t(nWidth) * nHeight * nBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_uStride = nWidth * nBytes;
    m_nPixelFormat = nPixelFormat;
    return true;
}

void SetOverlayDecoder(std::shared_ptr<IOverlayDecoder> pDecoder)
{
    std::lock_guard<std::mutex> lock(g_decoderMutex);
    g_pDecoder = std::move(pDecoder);
}

int32_t DecodeOverlayPicture(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress* pTask)
{
    // With null data the size is treated as 0, so no signature test reads through the pointer, and
    // only the installed decoder sees the call.
    if (pData == nullptr)
        nSize = 0;
    int32_t nResult = LOAD_UNSUPPORTED;
    if (StartsWith(pData, nSize, "\x89PNG\r\n\x1a\n", 8))
        nResult = ReadPngOverlay(pData, nSize, bitmap, pTask);
    else if (StartsWith(pData, nSize, "II*\0", 4) || StartsWith(pData, nSize, "MM\0*", 4)
        || StartsWith(pData, nSize, "II+\0", 4) || StartsWith(pData, nSize, "MM\0+", 4))
        nResult = ReadTiffOverlay(pData, nSize, bitmap, pTask);
    else if (StartsWith(pData, nSize, "\xff\xd8\xff", 3))
        nResult = ReadJpegOverlay(pData, nSize, bitmap, pTask);
    // Other formats, and layouts of these the library does not read (TIFF
    // with floating-point samples), go to the program's decoder.
    std::shared_ptr<IOverlayDecoder> pDecoder = nResult == LOAD_UNSUPPORTED ? GetInstalledDecoder() : nullptr;
    if (pDecoder != nullptr) {
        // Exceptions from the program's decoder become results, so none escapes: bad_alloc gives
        // LOAD_NO_MEMORY with its text, anything else LOAD_FAILED.
        try {
            nResult = pDecoder->Decode(pData, nSize, bitmap, pTask);
        } catch (const std::bad_alloc&) {
            nResult = LOAD_NO_MEMORY;
            SetTaskError(pTask, vxstr::kNotEnoughMemory);
        } catch (...) {
            nResult = LOAD_FAILED;
        }
    }
    // A decoder that failed after filling part of the bitmap still leaves it empty.
    if (nResult != LOAD_OK)
        bitmap.Allocate(0, 0, 0);
    return nResult;
}

int32_t CAImage::LoadWithGdiplus(const std::filesystem::path& strPath, CTaskProgress* pTask)
{
    COverlayBitmap bitmap;
    int32_t nResult = LOAD_FAILED;
    {
        // The semaphore covers only the read and the decode; it is released before LoadFromBitmap
        // copies the rows.
        CSemaphoreLock codecLock(g_CodecSemaphore);
        std::vector<uint8_t> bytes;
        const int nError = ReadWholeFile(strPath, bytes);
        if (nError != 0) {
            // Keeps the errno from ReadWholeFile, such as EFBIG or EISDIR, alongside the task's
            // text.
            g_nLastLoadError = nError;
            FreeData();
            const std::string strText = FormatSystemError(nError);
            SetTaskError(pTask, strText.empty() ? std::string(vxstr::kErrorLoadingFile) : strText);
            return LOAD_FAILED;
        }
        nResult = DecodeOverlayPicture(bytes.data(), bytes.size(), bitmap, pTask);
    }
    if (nResult != LOAD_OK) {
        FreeData();
        // LOAD_UNSUPPORTED reaches the caller as LOAD_FAILED with the unknown-format text.
        if (nResult == LOAD_UNSUPPORTED) {
            // Not a picture any decoder reads: the reader's failure.
            SetTaskError(pTask, vxstr::kUnknownImageFormat);
            return LOAD_FAILED;
        }
        if (nResult == LOAD_FAILED && pTask != nullptr && pTask->GetErrorText().empty())
            pTask->SetErrorText(vxstr::kErrorLoadingFile);
        return nResult;
    }
    return LoadFromBitmap(bitmap, pTask);
}

int32_t CAImage::LoadFromBitmap(const COverlayBitmap& bitmap, CTaskProgress* pTask)
{
    const uint32_t W = bitmap.m_nWidth, H = bitmap.m_nHeight;
    uint32_t nBytes = 0;
    if (bitmap.m_nPixelFormat == kPixelFormat24bppRGB)
        nBytes = 3;
    else if (bitmap.m_nPixelFormat == kPixelFormat32bppARGB)
        nBytes = 4;
    if (nBytes == 0) {
        FreeData();
        SetTaskError(pTask, vxstr::kUnknownImageFormat);
        return LOAD_UNSUPPORTED;
    }
    // The record may come from a decoder of the program: its sizes are
    // checked against its buffer before a row is read.
    const uint64_t nRowBytes = uint64_t(W) * nBytes;
    // H - 1 cannot wrap, because H == 0 is rejected first in the same condition. For W = 10 in
    // ARGB with stride 40 and H = 3, the last row ends at 40 * 2 + 40 = 120 bytes, so m_bits must
    // hold at least 120 bytes.
    if (W == 0 || H == 0 || uint64_t(W) * H > kMaxImagePixels || bitmap.m_uStride < nRowBytes
        || uint64_t(bitmap.m_uStride) * (H - 1) + nRowBytes > bitmap.m_bits.size()) {
        FreeData();
        SetTaskError(pTask, vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }
    if (!Allocate(W, H)) {
        FreeData();
        SetTaskError(pTask, vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }
    for (uint32_t y = 0; y < H; ++y) {
        if (nBytes == 3)
            PutRowBGR8(bitmap.GetRow(y), 0, y, W);
        else
            PutRowBGRA8(bitmap.GetRow(y), 0, y, W);
    }
    return LOAD_OK;
}

std::unique_ptr<COverlayBitmap> LoadBitmapFromResource(
    const std::string& strName, const std::string& strType, const IResourceModule* pModule)
{
    if (pModule == nullptr)
        return nullptr;
    const std::span<const uint8_t> bytes = pModule->FindResource(strName, strType);
    if (bytes.empty())
        return nullptr;
    // The nothrow allocation turns a memory failure into a null result. The decode runs without a
    // task, so it sets no error text.
    std::unique_ptr<COverlayBitmap> pBitmap(new (std::nothrow) COverlayBitmap);
    if (pBitmap == nullptr || DecodeOverlayPicture(bytes.data(), bytes.size(), *pBitmap, nullptr) != LOAD_OK)
        return nullptr;
    return pBitmap;
}
