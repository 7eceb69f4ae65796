/*
 * Helpers shared by the stdio-stream image readers. ReadImageFile opens a regular file and runs a
 * decoder while holding the codec semaphore. RunStreamDecode turns the decoder's result into error
 * texts and an emptied or finished image. A picture's kind is told twice: from its first bytes
 * (KindOfContent) and from its extension (KindOfName). When a read fails or is unsupported, the
 * two kinds are compared to give a mislabelled-file text.
 */
#include "image/formats/ImageStream.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "platform/CodecSemaphore.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The kind of picture the first bytes show, by signature; null for none.
const char* KindOfContent(int fd)
{
    uint8_t head[8] = {};
    // pread at offset 0 leaves the descriptor's offset, and so the stream's position, untouched;
    // on an error n is negative and every test below fails.
    const ssize_t n = pread(fd, head, sizeof head, 0);
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return "JPEG";
    if (n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return "PNG";
    // "II" puts 42 (or 43) in the third byte, "MM" puts it in the fourth.
    if (n >= 4
        && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0)
            || (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return "TIFF";
    if (n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
        return "GIF";
    if (n >= 2 && head[0] == 'B' && head[1] == 'M')
        return "BMP";
    return nullptr;
}

// The kind of picture the extension names; null for none of those above.
const char* KindOfName(const std::filesystem::path& strPath)
{
    std::string strExt = strPath.extension().string();
    // Only ASCII A–Z are lowered, so ".JPG" matches ".jpg"; a name without an extension gives an
    // empty string and null.
    std::transform(strExt.begin(), strExt.end(), strExt.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (strExt == ".jpg" || strExt == ".jpeg")
        return "JPEG";
    if (strExt == ".png")
        return "PNG";
    if (strExt == ".tif" || strExt == ".tiff")
        return "TIFF";
    if (strExt == ".gif")
        return "GIF";
    if (strExt == ".bmp")
        return "BMP";
    return nullptr;
}

} // namespace

bool ReadExact(FILE* pFile, void* pOut, size_t nCount)
{
    // A count of 0 succeeds without calling fread.
    return nCount == 0 || std::fread(pOut, 1, nCount, pFile) == nCount;
}

int64_t StreamLength(FILE* pFile)
{
    // The position goes back to 0, not to where it was, so decoding starts at the file's
    // beginning.
    if (fseeko(pFile, 0, SEEK_END) != 0)
        return -1;
    const off_t nLength = ftello(pFile);
    if (nLength < 0 || fseeko(pFile, 0, SEEK_SET) != 0)
        return -1;
    return nLength;
}

bool HasSignatureOf(FILE* pFile, const char* pszKind)
{
    const char* pszContent = KindOfContent(fileno(pFile));
    return pszContent != nullptr && std::strcmp(pszContent, pszKind) == 0;
}

int32_t FailCutShort(CTaskProgress* pTask)
{
    if (pTask != nullptr)
        pTask->SetErrorText(vxstr::kFileCutShort);
    return LOAD_FAILED;
}

int32_t RunStreamDecode(CAImage& image, FILE* pFile, CTaskProgress* pTask, StreamDecode pDecode)
{
    int32_t nResult = LOAD_FAILED;
    try {
        // Only std::bad_alloc is caught here; any other exception leaves this function.
        nResult = pDecode(image, pFile, pTask);
    } catch (const std::bad_alloc&) {
        if (pTask != nullptr)
            pTask->SetErrorText(vxstr::kNotEnoughMemory);
        nResult = LOAD_NO_MEMORY;
    }
    // The emptiness test keeps a more specific text a decoder set, such as FailCutShort's.
    if (nResult == LOAD_FAILED && pTask != nullptr && pTask->GetErrorText().empty())
        pTask->SetErrorText(vxstr::kErrorLoadingFile);
    if (nResult == LOAD_OK)
        image.m_exif.WriteExifBlock();
    else
        image.FreeData();
    return nResult;
}

int32_t ReadImageFile(CAImage& image, const std::filesystem::path& strPath, CTaskProgress* pTask, StreamDecode pRead)
{
    FILE* pFile = OpenRegularFileStream(strPath.string());
    if (pFile == nullptr) {
        g_nLastLoadError = errno;
        image.FreeData();
        return LOAD_FAILED;
    }
    int32_t nResult = LOAD_FAILED;
    {
        // The lock covers only the decode; the mislabel check and fclose run after its release.
        CSemaphoreLock codecLock(g_CodecSemaphore);
        nResult = pRead(image, pFile, pTask);
    }
    if ((nResult == LOAD_FAILED || nResult == LOAD_UNSUPPORTED) && pTask != nullptr) {
        // This runs after the decode and sets its text over the decoder's: a PNG named .jpg gives
        // "This file is a PNG picture, not a JPEG picture".
        const std::string strText = MislabelledPictureText(fileno(pFile), strPath);
        if (!strText.empty())
            pTask->SetErrorText(strText);
    }
    std::fclose(pFile);
    return nResult;
}

std::string MislabelledPictureText(int fd, const std::filesystem::path& strPath)
{
    const char* pszNamed = KindOfName(strPath);
    const char* pszContent = KindOfContent(fd);
    // No text when either kind is unknown or both agree.
    if (pszNamed == nullptr || pszContent == nullptr || std::strcmp(pszNamed, pszContent) == 0)
        return std::string();
    return std::string("This file is a ") + pszContent + " picture, not a " + pszNamed + " picture";
}
