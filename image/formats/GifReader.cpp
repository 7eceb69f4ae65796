#include "image/formats/GifReader.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/ImageStream.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

// Pixels one byte of coded data can stand for at most: a code has at least
// 3 bits, and one code stands for at most 4096 pixels.
constexpr uint64_t kMaxPixelsPerByte = 3 * 4096;

int ReadFromStream(GifFileType* pGif, GifByteType* pOut, int nCount)
{
    if (nCount <= 0)
        return 0;
    return static_cast<int>(std::fread(pOut, 1, static_cast<size_t>(nCount), static_cast<FILE*>(pGif->UserData)));
}

// The library's handle, closed on every way out.
struct SGifCloser {
    void operator()(GifFileType* pGif) const
    {
        int nError = 0;
        DGifCloseFile(pGif, &nError);
    }
};

// B, G, R of each of the 256 indices; indices past the table are black.
using BgrTable = std::array<uint8_t, 256 * 3>;

BgrTable TableOf(const ColorMapObject& map)
{
    BgrTable table {};
    const int nColors = std::clamp(map.ColorCount, 0, 256);
    for (int i = 0; i < nColors && map.Colors != nullptr; ++i) {
        table[size_t(i) * 3] = map.Colors[i].Blue;
        table[size_t(i) * 3 + 1] = map.Colors[i].Green;
        table[size_t(i) * 3 + 2] = map.Colors[i].Red;
    }
    return table;
}

// Skips extension blocks up to the first picture's descriptor, which it
// reads. LOAD_OK, or LOAD_FAILED at the end of the file or on damage.
int32_t FindFirstPicture(GifFileType* pGif)
{
    for (;;) {
        GifRecordType nType = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(pGif, &nType) == GIF_ERROR)
            return LOAD_FAILED;
        if (nType == IMAGE_DESC_RECORD_TYPE)
            return DGifGetImageDesc(pGif) == GIF_ERROR ? LOAD_FAILED : LOAD_OK;
        if (nType != EXTENSION_RECORD_TYPE)
            return LOAD_FAILED;
        int nCode = 0;
        GifByteType* pBlock = nullptr;
        if (DGifGetExtension(pGif, &nCode, &pBlock) == GIF_ERROR)
            return LOAD_FAILED;
        while (pBlock != nullptr) {
            if (DGifGetExtensionNext(pGif, &pBlock) == GIF_ERROR)
                return LOAD_FAILED;
        }
    }
}

int32_t ReadGif(CAImage& image, FILE* pFile, CTaskProgress* pTask)
{
    const int64_t nLength = StreamLength(pFile);
    if (nLength < 0)
        return LOAD_FAILED;
    // A read that runs into the end of a file that began as a GIF: it is cut
    // short.
    auto failed
        = [&] { return std::feof(pFile) != 0 && HasSignatureOf(pFile, "GIF") ? FailCutShort(pTask) : LOAD_FAILED; };
    int nError = 0;
    std::unique_ptr<GifFileType, SGifCloser> pGif(DGifOpen(pFile, ReadFromStream, &nError));
    if (pGif == nullptr)
        return failed();
    const int32_t nFound = FindFirstPicture(pGif.get());
    if (nFound == LOAD_FAILED)
        return failed();
    if (nFound != LOAD_OK)
        return nFound;

    const GifImageDesc& desc = pGif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0)
        return LOAD_FAILED;
    const ColorMapObject* pMap = desc.ColorMap != nullptr ? desc.ColorMap : pGif->SColorMap;
    if (pMap == nullptr)
        return LOAD_UNSUPPORTED;
    const uint32_t nFrameWidth = static_cast<uint32_t>(desc.Width);
    const uint32_t nFrameHeight = static_cast<uint32_t>(desc.Height);
    const uint32_t nLeft = static_cast<uint32_t>(desc.Left);
    const uint32_t nTop = static_cast<uint32_t>(desc.Top);
    const uint32_t nWidth = std::max(static_cast<uint32_t>(std::max(pGif->SWidth, 0)), nLeft + nFrameWidth);
    const uint32_t nHeight = std::max(static_cast<uint32_t>(std::max(pGif->SHeight, 0)), nTop + nFrameHeight);
    const uint64_t nPixels = uint64_t(nWidth) * nHeight;
    if (nPixels > kMaxImagePixels)
        return LOAD_FAILED;
    // More pixels than the file's bytes can code: their data end early.
    if (nPixels > kMaxPixelsPerByte * static_cast<uint64_t>(nLength))
        return FailCutShort(pTask);

    const BgrTable table = TableOf(*pMap);
    std::array<uint8_t, 3> background {};
    if (pGif->SColorMap != nullptr && pGif->SBackGroundColor >= 0 && pGif->SBackGroundColor < 256) {
        const BgrTable screen = TableOf(*pGif->SColorMap);
        std::copy_n(screen.begin() + pGif->SBackGroundColor * 3, 3, background.begin());
    }
    if (!image.Allocate(nWidth, nHeight)) {
        if (pTask != nullptr)
            pTask->SetErrorText(vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }

    // The canvas in its background colour, then the picture's rows over it,
    // each a whole canvas row.
    std::vector<uint8_t> bgr(size_t(nWidth) * 3);
    for (size_t x = 0; x < nWidth; ++x)
        std::copy(background.begin(), background.end(), bgr.begin() + static_cast<long>(x * 3));
    for (uint32_t y = 0; y < nHeight; ++y) {
        if (y < nTop || y >= nTop + nFrameHeight)
            image.PutRowBGR8(bgr.data(), 0, y, nWidth);
    }
    // Interlaced rows come in four passes: every 8th row from 0, every 8th
    // from 4, every 4th from 2, every 2nd from 1.
    static constexpr uint32_t kPassStart[4] = { 0, 4, 2, 1 };
    static constexpr uint32_t kPassStep[4] = { 8, 8, 4, 2 };
    const int nPasses = desc.Interlace ? 4 : 1;
    std::vector<GifPixelType> line(nFrameWidth);
    const uint32_t nStep = std::max(1u, 2000u / nFrameWidth);
    uint32_t nRow = 0;
    for (int nPass = 0; nPass < nPasses; ++nPass) {
        const uint32_t nStart = desc.Interlace ? kPassStart[nPass] : 0;
        const uint32_t nAdvance = desc.Interlace ? kPassStep[nPass] : 1;
        for (uint32_t y = nStart; y < nFrameHeight; y += nAdvance, ++nRow) {
            if (DGifGetLine(pGif.get(), line.data(), desc.Width) == GIF_ERROR)
                return failed();
            uint8_t* pDst = bgr.data() + size_t(nLeft) * 3;
            for (uint32_t x = 0; x < nFrameWidth; ++x)
                std::copy_n(table.begin() + line[x] * 3, 3, pDst + size_t(x) * 3);
            image.PutRowBGR8(bgr.data(), 0, nTop + y, nWidth);
            if (pTask != nullptr) {
                pTask->SetStepProgress(nRow, nFrameHeight);
                if (nRow % nStep == 0 && pTask->IsStopRequested())
                    return LOAD_STOPPED;
            }
        }
    }
    return LOAD_OK;
}

} // namespace

int32_t ReadGifStream(CAImage& image, FILE* pFile, CTaskProgress* pTask)
{
    return RunStreamDecode(image, pFile, pTask, ReadGif);
}

int32_t CAImage::LoadGif(const std::filesystem::path& strPath, CTaskProgress* pTask)
{
    return ReadImageFile(*this, strPath, pTask, ReadGifStream);
}
