#include "image/formats/PngReader.h"

#include "image/colour/CColorProfile.h"
#include "image/core/AppServices.h"
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/ImageStream.h"
#include "image/formats/OverlayPicture.h"
#include "image/pixels/BitmapPixelFormat.h"
#include "platform/CodecSemaphore.h"
#include "platform/RegularFile.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Everything one read works on. It lives in the caller's frame, so that a
// libpng error (a longjmp out of the decode) finds it intact; the decode
// itself holds no object with a destructor.
struct SPngRead {
    CAImage* pImage = nullptr;
    CTaskProgress* pTask = nullptr;
    // Source: an open file, a descriptor read from its start (without moving
    // its position), or a byte block.
    FILE* pFile = nullptr;
    int fd = -1;
    const uint8_t* pData = nullptr;
    size_t nSize = 0;
    size_t nPos = 0;
    // What was read from the descriptor and not yet taken.
    uint8_t buffer[16384];
    size_t nBuffered = 0;
    size_t nBufferPos = 0;
    // The source's length, the bytes read from it, and whether a read asked
    // for bytes past its end.
    uint64_t nLength = 0;
    uint64_t nConsumed = 0;
    bool bRanOut = false;
    // The row buffer (libpng's allocator) and the allocation flag of the
    // image, for the clean-up after an error.
    png_bytep pRow = nullptr;
    bool bStopped = false;
    bool bRowsRead = false;
    // The image's profile was taken from the file (and goes if the read
    // fails).
    bool bProfile = false;
};

void OnPngError(png_structp pPng, png_const_charp)
{
    png_longjmp(pPng, 1);
}

void OnPngWarning(png_structp, png_const_charp) { }

void ReadPngMemory(png_structp pPng, png_bytep pOut, size_t nCount)
{
    auto* pRead = static_cast<SPngRead*>(png_get_io_ptr(pPng));
    if (nCount > pRead->nSize - pRead->nPos) {
        pRead->bRanOut = true;
        png_error(pPng, "read past the end");
    }
    std::memcpy(pOut, pRead->pData + pRead->nPos, nCount);
    pRead->nPos += nCount;
    pRead->nConsumed += nCount;
}

void ReadPngFile(png_structp pPng, png_bytep pOut, size_t nCount)
{
    auto* pRead = static_cast<SPngRead*>(png_get_io_ptr(pPng));
    const size_t nRead = std::fread(pOut, 1, nCount, pRead->pFile);
    pRead->nConsumed += nRead;
    if (nRead != nCount) {
        pRead->bRanOut = std::feof(pRead->pFile) != 0;
        png_error(pPng, "read error");
    }
}

// Reads from the descriptor through the read's buffer: libpng asks for
// each chunk's header and check sum apart, and a file of many tiny chunks
// would cost a system call for each.
void ReadPngDescriptor(png_structp pPng, png_bytep pOut, size_t nCount)
{
    auto* pRead = static_cast<SPngRead*>(png_get_io_ptr(pPng));
    while (nCount > 0) {
        if (pRead->nBufferPos == pRead->nBuffered) {
            ssize_t nRead = -1;
            do {
                nRead = ::pread(pRead->fd, pRead->buffer, sizeof pRead->buffer, static_cast<off_t>(pRead->nPos));
            } while (nRead < 0 && errno == EINTR);
            if (nRead <= 0) {
                pRead->bRanOut = nRead == 0;
                png_error(pPng, "read error");
            }
            pRead->nPos += static_cast<size_t>(nRead);
            pRead->nBuffered = static_cast<size_t>(nRead);
            pRead->nBufferPos = 0;
        }
        const size_t nTaken = std::min(nCount, pRead->nBuffered - pRead->nBufferPos);
        std::memcpy(pOut, pRead->buffer + pRead->nBufferPos, nTaken);
        pRead->nBufferPos += nTaken;
        pRead->nConsumed += nTaken;
        pOut += nTaken;
        nCount -= nTaken;
    }
}

png_rw_ptr ReadFunction(const SPngRead& read)
{
    if (read.pFile != nullptr)
        return ReadPngFile;
    return read.fd >= 0 ? ReadPngDescriptor : ReadPngMemory;
}

// Up to nCount bytes of the source from nOffset, without moving the
// position libpng reads from; how many there were.
size_t ReadSourceAt(const SPngRead& read, uint64_t nOffset, uint8_t* pOut, size_t nCount)
{
    if (read.pFile == nullptr && read.fd < 0) {
        if (nOffset >= read.nSize)
            return 0;
        const size_t nTaken = std::min<size_t>(nCount, read.nSize - static_cast<size_t>(nOffset));
        std::memcpy(pOut, read.pData + nOffset, nTaken);
        return nTaken;
    }
    const int fd = read.pFile != nullptr ? fileno(read.pFile) : read.fd;
    size_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t nRead = ::pread(fd, pOut + nDone, nCount - nDone, static_cast<off_t>(nOffset + nDone));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        nDone += static_cast<size_t>(nRead);
    }
    return nDone;
}

uint32_t ReadBigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The bytes of the picture's coded data: the image data chunks of the
// file's one run of them, found by walking the chunk headers from the
// signature on (a file's other chunks, and whatever follows its end, code
// no pixel). The walk reads through a small buffer, so runs of tiny chunks
// cost what their bytes cost, and skips the bodies of large ones; it stops
// once nEnough bytes are counted, at the end of the run or of the file, and
// at a length no chunk may have. A chunk that runs past the file's end
// counts the bytes it has.
uint64_t CountImageDataBytes(const SPngRead& read, uint64_t nEnough)
{
    uint8_t buffer[8192];
    uint64_t nBufferStart = 0;
    size_t nBuffered = 0;
    uint64_t nPos = 8;
    uint64_t nBytes = 0;
    bool bInData = false;
    while (nBytes < nEnough && nPos < read.nLength) {
        if (nPos < nBufferStart || nPos + 8 > nBufferStart + nBuffered) {
            nBufferStart = nPos;
            nBuffered = ReadSourceAt(read, nPos, buffer, sizeof buffer);
            if (nBuffered < 8)
                break;
        }
        const uint8_t* pHead = buffer + (nPos - nBufferStart);
        const uint32_t nLength = ReadBigEndian32(pHead);
        if (nLength > 0x7FFFFFFF)
            break;
        if (std::memcmp(pHead + 4, "IDAT", 4) == 0) {
            bInData = true;
            nBytes += std::min<uint64_t>(nLength, read.nLength - std::min(read.nLength, nPos + 8));
        } else if (bInData || std::memcmp(pHead + 4, "IEND", 4) == 0) {
            break;
        }
        nPos += uint64_t(nLength) + 12;
    }
    return nBytes;
}

// Whether the read failed for want of bytes in a file that began as a PNG
// (libpng checks the 8-byte signature before it reads on).
bool EndedInsidePicture(const SPngRead& read)
{
    return read.bRanOut && read.nConsumed >= 8;
}

// The checks of a declared size before anything it asks for is allocated:
// within the pixel cap and within what the source's image data can code.
bool SizeFitsTheSource(
    const SPngRead& read, png_uint_32 nWidth, png_uint_32 nHeight, int nBitDepth, int nColorType, int nInterlace)
{
    SPngHeader header;
    header.nWidth = nWidth;
    header.nHeight = nHeight;
    header.nBitDepth = static_cast<uint32_t>(nBitDepth);
    header.nColorType = static_cast<uint32_t>(nColorType);
    header.bInterlaced = nInterlace != PNG_INTERLACE_NONE;
    if (nWidth == 0 || nHeight == 0 || uint64_t(nWidth) * nHeight > kMaxImagePixels
        || !PngRowsFitTheBytes(header, read.nLength))
        return false;
    const uint64_t nNeeded = (PngFilteredBytes(header) + kMaxInflatedBytesPerByte - 1) / kMaxInflatedBytesPerByte;
    return PngRowsFitTheBytes(header, CountImageDataBytes(read, nNeeded));
}

// Every chunk that no reader here uses is passed over unread (libpng would
// inflate each compressed text, however many, while reading the header);
// the colour profile, when bProfile, is inflated up to kMaxPngProfileBytes.
void SkipUnusedChunks(png_structp pPng, bool bProfile)
{
    png_set_keep_unknown_chunks(pPng, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    if (bProfile) {
        static const png_byte kProfile[] = { 'i', 'C', 'C', 'P', 0 };
        png_set_keep_unknown_chunks(pPng, PNG_HANDLE_CHUNK_AS_DEFAULT, kProfile, 1);
    }
    png_set_chunk_malloc_max(pPng, kMaxPngProfileBytes);
}

void SetTaskError(CTaskProgress* pTask, const char* pText)
{
    if (pTask != nullptr)
        pTask->SetErrorText(pText);
}

// The colour profile of a colour PNG's iCCP chunk (libpng has checked that
// it is an RGB one), into profile; a grey picture's profile describes grey
// samples and is left. True when one was taken.
bool TakeRgbProfile(png_structp pPng, png_infop pInfo, int nColorType, CColorProfile& profile)
{
    png_charp pName = nullptr;
    int nCompression = 0;
    png_bytep pProfile = nullptr;
    png_uint_32 nLength = 0;
    if ((nColorType & PNG_COLOR_MASK_COLOR) == 0
        || png_get_iCCP(pPng, pInfo, &pName, &nCompression, &pProfile, &nLength) == 0 || pProfile == nullptr
        || nLength < 20 || std::memcmp(pProfile + 16, "RGB ", 4) != 0)
        return false;
    return profile.SetData(pProfile, nLength);
}

// The first of the seven passes of an interlaced picture that brings pixels
// of row y: every pass starts its rows at column 0 or has rows only where an
// earlier pass has, so the row alone decides.
int FirstPassOfRow(uint32_t y)
{
    if (y % 8 == 0)
        return 0;
    if (y % 8 == 4)
        return 2;
    return y % 4 == 2 ? 4 : 6;
}

// The decode between the library's structures. Returns the result; on a
// library error LOAD_FAILED (the caller sets the text and frees). Every
// layout comes out as grey or RGB of 8 or 16 bits: palettes are expanded,
// depths below 8 widened, alpha dropped; interlaced pictures are gathered
// pass by pass in a buffer of the whole picture (its rows touched as their
// first pixels arrive) before their rows are put.
int32_t DecodePng(SPngRead& read, png_structp pPng, png_infop pInfo)
{
    if (setjmp(png_jmpbuf(pPng)) != 0)
        return LOAD_FAILED;
    png_set_read_fn(pPng, &read, ReadFunction(read));
    SkipUnusedChunks(pPng, true);
    png_read_info(pPng, pInfo);
    png_uint_32 nWidth = 0, nHeight = 0;
    int nBitDepth = 0, nColorType = 0, nInterlace = 0;
    png_get_IHDR(pPng, pInfo, &nWidth, &nHeight, &nBitDepth, &nColorType, &nInterlace, nullptr, nullptr);
    if (uint64_t(nWidth) * nHeight > kMaxImagePixels || nWidth == 0 || nHeight == 0) {
        SetTaskError(read.pTask, vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }
    // A picture larger than the file's bytes can code: the data for it end
    // early.
    if (!SizeFitsTheSource(read, nWidth, nHeight, nBitDepth, nColorType, nInterlace)) {
        SetTaskError(read.pTask, vxstr::kFileCutShort);
        return LOAD_FAILED;
    }
    if (nColorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(pPng);
    else if (nColorType == PNG_COLOR_TYPE_GRAY && nBitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(pPng);
    png_set_strip_alpha(pPng);
    // The file stores 16-bit samples big-endian.
    if (nBitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(pPng);
    const int nPasses = nInterlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(pPng) : 1;
    png_read_update_info(pPng, pInfo);
    const int nChannels = png_get_channels(pPng, pInfo);
    const int nDepth = png_get_bit_depth(pPng, pInfo);
    if ((nChannels != 1 && nChannels != 3) || (nDepth != 8 && nDepth != 16))
        return LOAD_UNSUPPORTED;
    read.bProfile = TakeRgbProfile(pPng, pInfo, nColorType, read.pImage->m_profile);

    const uint32_t nStep = std::max(1u, 2000u / nWidth);
    if (!read.pImage->Allocate(nWidth, nHeight)) {
        SetTaskError(read.pTask, vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }
    const size_t nRowBytes = size_t(nWidth) * static_cast<size_t>(nChannels) * (static_cast<size_t>(nDepth) / 8);
    if (png_get_rowbytes(pPng, pInfo) != nRowBytes)
        return LOAD_UNSUPPORTED;
    // Interlaced pictures: every pass adds pixels to rows the earlier ones
    // began, so all rows are kept until the last pass.
    const size_t nBufferRows = nPasses > 1 ? nHeight : 1;
    read.pRow = static_cast<png_bytep>(png_malloc_warn(pPng, nRowBytes * nBufferRows));
    if (read.pRow == nullptr) {
        SetTaskError(read.pTask, vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }
    CAImage& image = *read.pImage;
    auto putRow = [&](const png_bytep pRow, uint32_t y) {
        const auto* pRow16 = reinterpret_cast<const uint16_t*>(pRow);
        if (nChannels == 1) {
            if (nDepth == 8)
                image.PutRowGray8(pRow, 0, y, nWidth);
            else
                image.PutRowGray16(pRow16, 0, y, nWidth);
        } else if (nDepth == 8) {
            image.PutRowRGB8(pRow, 0, y, nWidth);
        } else {
            image.PutRowRGB16(pRow16, 0, y, nWidth);
        }
    };
    const uint64_t nRows = uint64_t(nPasses) * nHeight;
    uint64_t nRow = 0;
    for (int nPass = 0; nPass < nPasses; ++nPass) {
        for (uint32_t y = 0; y < nHeight; ++y, ++nRow) {
            if (read.pTask != nullptr)
                read.pTask->SetStepProgress(static_cast<uint32_t>(nRow * nHeight / nRows), nHeight);
            png_bytep pRow = nPasses > 1 ? read.pRow + size_t(y) * nRowBytes : read.pRow;
            // A row's memory is first touched when its first pass brings
            // pixels: a file whose data end early costs the rows it coded.
            if (nPasses > 1 && nPass == FirstPassOfRow(y))
                std::memset(pRow, 0, nRowBytes);
            png_read_row(pPng, pRow, nullptr);
            read.bRowsRead = true;
            if (nPasses == 1)
                putRow(pRow, y);
            if (read.pTask != nullptr && y % nStep == 0 && read.pTask->IsStopRequested()) {
                read.bStopped = true;
                return LOAD_OK;
            }
        }
    }
    if (nPasses > 1) {
        for (uint32_t y = 0; y < nHeight; ++y)
            putRow(read.pRow + size_t(y) * nRowBytes, y);
    }
    return LOAD_OK;
}

// Creates the library's structures (for the libpng this program is built
// with, which libpng checks against the library linked), decodes and cleans
// up. LOAD_UNSUPPORTED when the structures cannot be created.
int32_t ReadPng(SPngRead& read)
{
    png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnPngError, OnPngWarning);
    if (pPng == nullptr)
        return LOAD_UNSUPPORTED;
    png_infop pInfo = png_create_info_struct(pPng);
    if (pInfo == nullptr) {
        png_destroy_read_struct(&pPng, nullptr, nullptr);
        return LOAD_UNSUPPORTED;
    }
    int32_t nResult = DecodePng(read, pPng, pInfo);
    if (read.pRow != nullptr) {
        png_free(pPng, read.pRow);
        read.pRow = nullptr;
    }
    png_destroy_read_struct(&pPng, &pInfo, nullptr);

    CAImage& image = *read.pImage;
    if (nResult == LOAD_FAILED) {
        if (read.pTask != nullptr && read.pTask->GetErrorText().empty())
            read.pTask->SetErrorText(EndedInsidePicture(read) ? vxstr::kFileCutShort : vxstr::kErrorLoadingFile);
    } else if (nResult == LOAD_OK) {
        if (read.bStopped || (read.pTask != nullptr && read.pTask->IsStopRequested()))
            nResult = LOAD_STOPPED;
        else if (read.bRowsRead)
            image.m_exif.WriteExifBlock();
        else
            nResult = LOAD_UNSUPPORTED;
    }
    if (nResult != LOAD_OK) {
        image.FreeData();
        if (read.bProfile)
            image.m_profile.Clear();
    }
    return nResult;
}

} // namespace

int32_t CAImage::LoadPng(const std::filesystem::path& strPath, CTaskProgress* pTask)
{
    CSemaphoreLock codecLock(g_CodecSemaphore);
    SPngRead read;
    read.pImage = this;
    read.pTask = pTask;
    read.pFile = OpenRegularFileStream(strPath.string());
    struct stat st { };
    if (read.pFile != nullptr && ::fstat(fileno(read.pFile), &st) != 0) {
        std::fclose(read.pFile);
        read.pFile = nullptr;
    }
    if (read.pFile == nullptr) {
        const int nError = errno;
        g_nLastLoadError = nError;
        FreeData();
        const std::string strText = nError != 0 ? FormatSystemError(nError) : std::string();
        SetTaskError(pTask, strText.empty() ? vxstr::kErrorLoadingFile : strText.c_str());
        return LOAD_FAILED;
    }
    read.nLength = static_cast<uint64_t>(st.st_size);
    const int32_t nResult = ReadPng(read);
    if ((nResult == LOAD_FAILED || nResult == LOAD_UNSUPPORTED) && pTask != nullptr) {
        const std::string strText = MislabelledPictureText(fileno(read.pFile), strPath);
        if (!strText.empty())
            pTask->SetErrorText(strText);
    }
    std::fclose(read.pFile);
    return nResult;
}

int32_t ReadPngFromMemory(CAImage& image, const uint8_t* pData, size_t nSize, CTaskProgress* pTask)
{
    SPngRead read;
    read.pImage = &image;
    read.pTask = pTask;
    read.pData = pData;
    read.nSize = pData != nullptr ? nSize : 0;
    read.nLength = read.nSize;
    return ReadPng(read);
}

namespace {

// The rows of an overlay bitmap, B, G, R, A.
class COverlayRows : public IPngRows8 {
public:
    explicit COverlayRows(COverlayBitmap& bitmap)
        : m_bitmap(bitmap)
    {
    }
    uint8_t* Allocate(uint32_t nWidth, uint32_t nHeight, size_t& nStride) override
    {
        if (!m_bitmap.Allocate(nWidth, nHeight, kPixelFormat32bppARGB))
            return nullptr;
        nStride = m_bitmap.m_uStride;
        return m_bitmap.GetRow(0);
    }

private:
    COverlayBitmap& m_bitmap;
};

// The decode of a picture into 8-bit B, G, R rows (and A after them when
// bAlpha: the file's alpha, or its transparent colour, else opaque), written
// straight into the target's rows, interlaced files pass by pass; 16-bit
// samples are scaled when bScale, else cut to their high byte. pProfile,
// when given, takes a colour picture's RGB profile. Returns the result; on a
// library error LOAD_FAILED.
int32_t DecodePng8(SPngRead& read, png_structp pPng, png_infop pInfo, IPngRows8& target, bool bAlpha, bool bScale,
    CColorProfile* pProfile)
{
    if (setjmp(png_jmpbuf(pPng)) != 0)
        return LOAD_FAILED;
    png_set_read_fn(pPng, &read, ReadFunction(read));
    SkipUnusedChunks(pPng, pProfile != nullptr);
    png_read_info(pPng, pInfo);
    png_uint_32 nWidth = 0, nHeight = 0;
    int nBitDepth = 0, nColorType = 0, nInterlace = 0;
    png_get_IHDR(pPng, pInfo, &nWidth, &nHeight, &nBitDepth, &nColorType, &nInterlace, nullptr, nullptr);
    if (!SizeFitsTheSource(read, nWidth, nHeight, nBitDepth, nColorType, nInterlace))
        return LOAD_FAILED;
    if (bAlpha) {
        png_set_expand(pPng);
    } else {
        if (nColorType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(pPng);
        else if (nColorType == PNG_COLOR_TYPE_GRAY && nBitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(pPng);
        png_set_strip_alpha(pPng);
    }
    if (bScale)
        png_set_scale_16(pPng);
    else
        png_set_strip_16(pPng);
    if ((nColorType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(pPng);
    png_set_bgr(pPng);
    if (bAlpha && (nColorType & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(pPng, pInfo, PNG_INFO_tRNS))
        png_set_add_alpha(pPng, 0xFF, PNG_FILLER_AFTER);
    const int nPasses = png_set_interlace_handling(pPng);
    png_read_update_info(pPng, pInfo);
    if (png_get_rowbytes(pPng, pInfo) != size_t(nWidth) * (bAlpha ? 4 : 3))
        return LOAD_UNSUPPORTED;
    if (pProfile != nullptr)
        TakeRgbProfile(pPng, pInfo, nColorType, *pProfile);
    size_t nStride = 0;
    uint8_t* pRows = target.Allocate(nWidth, nHeight, nStride);
    if (pRows == nullptr) {
        SetTaskError(read.pTask, vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }
    const uint32_t nStep = std::max(1u, 2000u / nWidth);
    const uint32_t nRows = static_cast<uint32_t>(nPasses) * nHeight;
    uint32_t nRow = 0;
    for (int nPass = 0; nPass < nPasses; ++nPass) {
        for (uint32_t y = 0; y < nHeight; ++y, ++nRow) {
            if (read.pTask != nullptr)
                read.pTask->SetStepProgress(nRow, nRows);
            png_read_row(pPng, pRows + size_t(y) * nStride, nullptr);
            if (read.pTask != nullptr && nRow % nStep == 0 && read.pTask->IsStopRequested())
                return LOAD_STOPPED;
        }
    }
    return LOAD_OK;
}

int32_t ReadPng8(SPngRead& read, IPngRows8& target, bool bAlpha, bool bScale, CColorProfile* pProfile)
{
    int32_t nResult = LOAD_UNSUPPORTED;
    png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnPngError, OnPngWarning);
    png_infop pInfo = pPng != nullptr ? png_create_info_struct(pPng) : nullptr;
    if (pInfo != nullptr)
        nResult = DecodePng8(read, pPng, pInfo, target, bAlpha, bScale, pProfile);
    if (pPng != nullptr)
        png_destroy_read_struct(&pPng, pInfo != nullptr ? &pInfo : nullptr, nullptr);
    if (nResult == LOAD_FAILED && read.pTask != nullptr && read.pTask->GetErrorText().empty())
        read.pTask->SetErrorText(vxstr::kErrorLoadingFile);
    return nResult;
}

} // namespace

int32_t ReadPngOverlay(const uint8_t* pData, size_t nSize, COverlayBitmap& bitmap, CTaskProgress* pTask)
{
    SPngRead read;
    read.pTask = pTask;
    read.pData = pData;
    read.nSize = pData != nullptr ? nSize : 0;
    read.nLength = read.nSize;
    COverlayRows rows(bitmap);
    const int32_t nResult = ReadPng8(read, rows, true, false, nullptr);
    if (nResult != LOAD_OK)
        bitmap.Allocate(0, 0, 0);
    return nResult;
}

int32_t ReadPngBgr8(int fd, IPngRows8& target, CColorProfile* pProfile)
{
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0)
        return LOAD_FAILED;
    SPngRead read;
    read.fd = fd;
    read.nLength = static_cast<uint64_t>(st.st_size);
    CColorProfile profile;
    const int32_t nResult = ReadPng8(read, target, false, true, pProfile != nullptr ? &profile : nullptr);
    if (nResult == LOAD_OK && pProfile != nullptr && !profile.IsEmpty())
        *pProfile = std::move(profile);
    return nResult;
}

bool ParsePngHeader(const uint8_t* pData, size_t nSize, SPngHeader& header)
{
    static constexpr uint8_t kStart[16]
        = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    if (pData == nullptr || nSize < 29 || std::memcmp(pData, kStart, sizeof kStart) != 0)
        return false;
    auto be32 = [](const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    header.nWidth = be32(pData + 16);
    header.nHeight = be32(pData + 20);
    header.nBitDepth = pData[24];
    header.nColorType = pData[25];
    header.bInterlaced = pData[28] != 0;
    return true;
}

uint64_t PngFilteredBytes(const SPngHeader& header)
{
    uint64_t nChannels = 1;
    if (header.nColorType == PNG_COLOR_TYPE_RGB)
        nChannels = 3;
    else if (header.nColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        nChannels = 2;
    else if (header.nColorType == PNG_COLOR_TYPE_RGB_ALPHA)
        nChannels = 4;
    const uint64_t nBits = nChannels * header.nBitDepth;
    auto rows = [nBits](uint64_t nWidth, uint64_t nHeight) {
        return nWidth == 0 ? 0 : nHeight * (1 + (nWidth * nBits + 7) / 8);
    };
    if (!header.bInterlaced)
        return rows(header.nWidth, header.nHeight);
    // The seven passes of the interlacing: each takes every nth pixel of
    // every mth row from its own start.
    static constexpr uint32_t kStartX[7] = { 0, 4, 0, 2, 0, 1, 0 };
    static constexpr uint32_t kStartY[7] = { 0, 0, 4, 0, 2, 0, 1 };
    static constexpr uint32_t kStepX[7] = { 8, 8, 4, 4, 2, 2, 1 };
    static constexpr uint32_t kStepY[7] = { 8, 8, 8, 4, 4, 2, 2 };
    uint64_t nTotal = 0;
    for (int nPass = 0; nPass < 7; ++nPass) {
        const uint64_t nWidth = (uint64_t(header.nWidth) + kStepX[nPass] - 1 - kStartX[nPass]) / kStepX[nPass];
        const uint64_t nHeight = (uint64_t(header.nHeight) + kStepY[nPass] - 1 - kStartY[nPass]) / kStepY[nPass];
        nTotal += rows(nWidth, nHeight);
    }
    return nTotal;
}

bool PngRowsFitTheBytes(const SPngHeader& header, uint64_t nDataBytes)
{
    // Sizes are 31 bits at most and depths 16: no product here overflows.
    return header.nWidth <= 0x7FFFFFFF && header.nHeight <= 0x7FFFFFFF && header.nBitDepth <= 16
        && PngFilteredBytes(header) <= kMaxInflatedBytesPerByte * nDataBytes;
}
