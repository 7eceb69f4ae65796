#include "image/formats/ImageStream.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "platform/CodecSemaphore.h"
#include "platform/RegularFile.h"

#include <cerrno>
#include <new>
#include <sys/types.h>

bool ReadExact(FILE* pFile, void* pOut, size_t nCount)
{
    return nCount == 0 || std::fread(pOut, 1, nCount, pFile) == nCount;
}

int64_t StreamLength(FILE* pFile)
{
    if (fseeko(pFile, 0, SEEK_END) != 0)
        return -1;
    const off_t nLength = ftello(pFile);
    if (nLength < 0 || fseeko(pFile, 0, SEEK_SET) != 0)
        return -1;
    return nLength;
}

int32_t RunStreamDecode(CAImage& image, FILE* pFile, CTaskProgress* pTask, StreamDecode pDecode)
{
    int32_t nResult = LOAD_FAILED;
    try {
        nResult = pDecode(image, pFile, pTask);
    } catch (const std::bad_alloc&) {
        if (pTask != nullptr)
            pTask->SetErrorText(vxstr::kNotEnoughMemory);
        nResult = LOAD_NO_MEMORY;
    }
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
        CSemaphoreLock codecLock(g_CodecSemaphore);
        nResult = pRead(image, pFile, pTask);
    }
    std::fclose(pFile);
    return nResult;
}
