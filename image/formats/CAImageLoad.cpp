// CAImage::LoadFile and the readers it dispatches to (JPEG here; TIFF in
// TiffReader.cpp, PNG in PngReader.cpp, BMP in BmpReader.cpp, GIF in
// GifReader.cpp, camera raw in RawReader.cpp), and the automatic exposure
// steps that follow a load.

#include "image/core/AppServices.h"
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/ImageBufferPool.h"
#include "image/core/ImageOrientation.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectExposure.h"
#include "image/effects/CAImageEffectGamma.h"
#include "image/effects/CAImageEffectHistogram.h"
#include "image/effects/CAImageEffectLUT_RGB16_LUMCOL.h"
#include "image/formats/CJpegReader.h"
#include "image/formats/ImageStream.h"
#include "image/formats/RawReader.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The kinds LoadFile chooses a reader by; Raw is the fallback for every extension not listed here.
enum class EFileKind { Jpeg, Tiff, Png, Bmp, Gif, Raw };

// The text after the last "." of the path, in lower case; empty without one.
EFileKind KindOfPath(const std::filesystem::path& strPath)
{
    // The search runs over the whole path, so "/a.b/file" gives "b/file" and a file with no dot
    // gives an empty text; both fall to Raw, as does "photo.tar.gz" with "gz". Only ASCII A to Z
    // is lowered, so "IMG.JPG" gives "jpg" and Jpeg.
    const std::string& str = strPath.native();
    const size_t nDot = str.rfind('.');
    std::string strExt = nDot == std::string::npos ? std::string() : str.substr(nDot + 1);
    std::transform(strExt.begin(), strExt.end(), strExt.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (strExt == "jpg" || strExt == "jpeg")
        return EFileKind::Jpeg;
    if (strExt == "tif" || strExt == "tiff")
        return EFileKind::Tiff;
    if (strExt == "png")
        return EFileKind::Png;
    if (strExt == "bmp")
        return EFileKind::Bmp;
    if (strExt == "gif")
        return EFileKind::Gif;
    return EFileKind::Raw;
}

// Runs a table effect over the image in place, on all worker threads.
int RunInPlace(CAImageEffect& effect, CAImage* pImage, CTaskProgress* pTask)
{
    // The image is passed as both source and destination, so the effect rewrites the very pixels
    // it reads.
    return effect.Run(pImage, nullptr, nullptr, pImage, pTask, false, true, -1);
}

} // namespace

int32_t CAImage::LoadFile(const std::filesystem::path& strPath, CTaskProgress* pTask, bool bPreview, int32_t nExposure,
    int32_t nRawColorSpace, bool bRawNoiseReduction, int32_t nRawDemosaic, bool bLightRecovery, float* pWbMultipliers)
{
    // Clearing first means every reader starts from an empty image, and the error paths below that
    // free again return one.
    FreeData();
    // The resolution of every decoded image, until the file says otherwise.
    const float fDpi = static_cast<float>(g_app.settings.nDefaultDPI);
    m_exif.m_pInfo->fXResolution = fDpi;
    m_exif.m_pInfo->fYResolution = fDpi;
    m_exif.m_pInfo->nResolutionUnit = 2;
    // Only the file read now says how its picture is turned.
    m_exif.m_pInfo->nOrientation = 0;
    // Reset so that a system error left by an earlier load is not reported as this load's.
    g_nLastLoadError = 0;

    const EFileKind kind = KindOfPath(strPath);
    int32_t nResult = LOAD_FAILED;
    {
        // The decoded image is most often among the first buffers of a run.
        const CSmallPageBuffersScope smallPages;
        // m_nSourceType is set whatever the reader returns, so it names the kind tried even when
        // the load fails.
        switch (kind) {
        case EFileKind::Jpeg:
            nResult = LoadJpeg(strPath, pTask);
            m_nSourceType = SOURCE_JPEG;
            break;
        case EFileKind::Tiff:
            nResult = LoadTiff(strPath, pTask);
            m_nSourceType = SOURCE_TIFF;
            break;
        case EFileKind::Png:
            nResult = LoadPng(strPath, pTask);
            m_nSourceType = SOURCE_PNG;
            break;
        case EFileKind::Bmp:
            nResult = LoadBmp(strPath, pTask);
            m_nSourceType = SOURCE_BMP;
            break;
        case EFileKind::Gif:
            nResult = LoadGif(strPath, pTask);
            m_nSourceType = SOURCE_GIF;
            break;
        case EFileKind::Raw:
            nResult = LoadRaw(strPath, pTask, bPreview, nExposure, nRawColorSpace, bRawNoiseReduction, nRawDemosaic,
                bLightRecovery, pWbMultipliers);
            m_nSourceType = SOURCE_RAW;
            break;
        }
    }

    // Every picture leaves here upright: the JPEG and TIFF readers record the
    // file's orientation, the raw decoder turns its picture itself. The
    // record then says 1, so that a saved result is not turned again.
    SExifInfo& info = *m_exif.m_pInfo;
    // Runs only after a successful load; a turn that fails is reported as no memory, and the image
    // is then freed below.
    if (nResult == LOAD_OK && IsTurningOrientation(info.nOrientation)) {
        if (TurnImageUpright(*this, info.nOrientation)) {
            // Example: a 4000 by 3000 picture whose orientation swaps sides is now 3000 by 4000,
            // so the record's width and height are exchanged to match.
            if (OrientationSwapsSides(info.nOrientation))
                std::swap(info.nWidth, info.nHeight);
            info.nOrientation = 1;
            // Rewritten so that the stored block carries the new orientation and sizes.
            m_exif.WriteExifBlock();
        } else {
            nResult = LOAD_NO_MEMORY;
            if (pTask != nullptr)
                pTask->SetErrorText(vxstr::kNotEnoughMemory);
        }
    }

    if (nResult == LOAD_OK) {
        if (kind == EFileKind::Raw) {
            // The exposure has gone to the raw decoder already.
            if (nExposure == -3) {
                // Automatic exposure (-3) on a raw picture is a gamma lift followed by levels with
                // the arguments 1 and 10; the levels step runs only if the gamma step reports
                // EFFECT_DONE.
                nResult = AutoGamma(pTask);
                if (nResult == EFFECT_DONE)
                    nResult = AutoLevels(pTask, 1, 10);
            }
        } else if (nExposure == -3) {
            // Other formats get levels alone, with both percentile arguments 0.
            nResult = AutoLevels(pTask, 0, 0);
        } else if (nExposure != 0) {
            CAImageEffectExposure exposure;
            // The effect's value is ten times the argument: nExposure 2 becomes 20, and -1 becomes
            // -10.
            exposure.m_nExposure = nExposure * 10;
            // Only an out-of-memory result changes the load result; any other effect result leaves
            // it LOAD_OK.
            if (RunInPlace(exposure, this, pTask) == EFFECT_NO_MEMORY) {
                nResult = LOAD_NO_MEMORY;
                if (pTask != nullptr)
                    pTask->SetErrorText(vxstr::kNotEnoughMemory);
            }
        }
    }

    if (nResult == LOAD_UNSUPPORTED) {
        // A reader that knows what it does not read has said so.
        if (pTask != nullptr && pTask->GetErrorText().empty())
            pTask->SetErrorText(vxstr::kUnknownImageFormat);
    } else if (nResult == LOAD_NO_MEMORY) {
        // Frees what a partial decode, the turn or the exposure step left, so no half-loaded
        // picture remains.
        FreeData();
    } else if (nResult == LOAD_FAILED) {
        if (pTask != nullptr && pTask->GetErrorText().empty()) {
            // The system's message when a file operation failed, else the
            // program's own (a decoder failure has no system error).
            const std::string strSystem = g_nLastLoadError != 0 ? FormatSystemError(g_nLastLoadError) : std::string();
            pTask->SetErrorText(strSystem.empty() ? std::string(vxstr::kErrorLoadingFile) : strSystem);
        }
        FreeData();
    }
    // Any other code, such as LOAD_STOPPED, returns with no text set here and the image as the
    // reader or effect left it.
    return nResult;
}

int32_t CAImage::LoadJpeg(const std::filesystem::path& strPath, CTaskProgress* pTask)
{
    // ReadImageFile supplies the open FILE and the task; the lambda attaches the file to a fresh
    // reader, so each load has its own decoder state.
    return ReadImageFile(*this, strPath, pTask, [](CAImage& image, FILE* pFile, CTaskProgress* pReadTask) {
        CJpegReader reader;
        reader.SetSourceFile(pFile);
        return image.DecodeJpeg(reader, pReadTask);
    });
}

int32_t CAImage::LoadJpegFromMemory(const uint8_t* pData, size_t nSize)
{
    CJpegReader reader;
    // A null pointer is passed with size 0 whatever nSize says, so the reader is never given a
    // null block with a nonzero size.
    reader.SetSourceMemory(pData, pData != nullptr ? nSize : 0);
    // With no task, failures give only a result code and no text.
    return DecodeJpeg(reader, nullptr);
}

int32_t CAImage::DecodeJpeg(CJpegReader& reader, CTaskProgress* pTask)
{
    int32_t nResult = LOAD_OK;
    try {
        // Header errors arrive as exceptions; IsCutShort tells a truncated file from a damaged
        // one, which picks the message.
        reader.ReadHeader();
    } catch (const std::exception&) {
        if (pTask != nullptr && reader.IsCutShort())
            pTask->SetErrorText(vxstr::kFileCutShort);
        FreeData();
        return LOAD_FAILED;
    }
    // The library turns no CMYK (or YCCK) frame into RGB: say so rather
    // than fail in the decoder with no reason.
    const J_COLOR_SPACE nSpace = reader.m_decompress.jpeg_color_space;
    if (nSpace == JCS_CMYK || nSpace == JCS_YCCK) {
        if (pTask != nullptr)
            pTask->SetErrorText(vxstr::kCmykJpegNotSupported);
        FreeData();
        return LOAD_FAILED;
    }
    std::vector<uint8_t> row;
    bool bStarted = false;
    try {
        reader.SetOutputRGB();
        reader.DisableQuantize();
        reader.SetFullScale();
        const uint32_t nWidth = reader.GetOutputWidth();
        const uint32_t nHeight = reader.GetOutputHeight();
        // Stop requests are polled every nStep rows, about every 2000 pixels: width 500 gives 4,
        // width 1000 gives 2, and any width over 1000 gives 1, so wide images poll each row. Width
        // 0 avoids a division by zero.
        const uint32_t nStep = nWidth == 0 ? 1 : std::max(1u, 2000u / nWidth);
        // The product is taken in 64 bits so that two large 32-bit sides cannot wrap below the
        // limit.
        if (uint64_t(nWidth) * nHeight > kMaxImagePixels) {
            // The reader refuses such headers itself; this guards its output
            // settings.
            if (pTask != nullptr)
                pTask->SetErrorText(vxstr::kErrorLoadingFile);
            nResult = LOAD_FAILED;
        } else if (!reader.StartDecompress()) {
            nResult = LOAD_FAILED;
        } else {
            // From here on a failure must Abort to unwind the decompressor; before StartDecompress
            // there is nothing to abort.
            bStarted = true;
            if (!Allocate(nWidth, nHeight)) {
                if (pTask != nullptr)
                    pTask->SetErrorText(vxstr::kNotEnoughMemory);
                nResult = LOAD_NO_MEMORY;
            } else {
                // One RGB row, 3 bytes per pixel, reused for every scanline.
                row.resize(size_t(nWidth) * 3);
                // The reader's scanline counter advances with each ReadScanline, which ends the
                // loop after nHeight rows.
                while (reader.GetOutputScanline() < nHeight) {
                    const uint32_t y = reader.GetOutputScanline();
                    if (pTask != nullptr)
                        pTask->SetStepProgress(y, nHeight);
                    // A count of zero means no row was produced, which ends the decode as a
                    // failure.
                    if (reader.ReadScanline(row.data()) == 0) {
                        nResult = LOAD_FAILED;
                        break;
                    }
                    PutRowBGR8(row.data(), 0, y, nWidth);
                    if (pTask != nullptr && y % nStep == 0 && pTask->IsStopRequested()) {
                        nResult = LOAD_STOPPED;
                        break;
                    }
                }
            }
            // Finish runs only when every row was read; a stop or an error skips it and reaches
            // Abort instead.
            if (nResult == LOAD_OK)
                nResult = reader.FinishDecompress() ? LOAD_OK : LOAD_FAILED;
        }
        if (nResult != LOAD_OK && bStarted)
            reader.Abort();
    } catch (const std::bad_alloc&) {
        reader.Abort();
        if (pTask != nullptr)
            pTask->SetErrorText(vxstr::kNotEnoughMemory);
        nResult = LOAD_NO_MEMORY;
    } catch (const std::exception&) {
        reader.Abort();
        nResult = LOAD_FAILED;
    }
    // Swapping with an empty vector releases the row's storage, which clear alone would keep.
    std::vector<uint8_t>().swap(row);
    // The cut-short text is set only for LOAD_FAILED, and replaces any text set before.
    if (nResult == LOAD_FAILED && pTask != nullptr && reader.IsCutShort())
        pTask->SetErrorText(vxstr::kFileCutShort);
    if (nResult != LOAD_OK) {
        FreeData();
        return nResult;
    }

    // The EXIF bytes are copied into a block the image owns, since the reader ends with this call;
    // pointers the parse sets, such as the thumbnail, then point into this copy.
    if (reader.m_pExifBlock != nullptr && reader.m_nExifBlockSize > 0) {
        std::unique_ptr<uint8_t[]> pBlock(new (std::nothrow) uint8_t[reader.m_nExifBlockSize]);
        // If the copy cannot be allocated, the EXIF data is dropped and the load still succeeds.
        if (pBlock != nullptr) {
            std::copy(reader.m_pExifBlock, reader.m_pExifBlock + reader.m_nExifBlockSize, pBlock.get());
            m_exif.m_pBlock = std::move(pBlock);
            m_exif.m_nBlockSize = reader.m_nExifBlockSize;
            m_exif.ParseExif(m_exif.m_pBlock.get(), reader.m_nExifBlockSize);
        }
    }
    m_exif.WriteExifBlock();
    if (reader.m_pIccProfile != nullptr && reader.m_nIccProfileSize > 0)
        m_profile.SetData(reader.m_pIccProfile.get(), reader.m_nIccProfileSize);
    return LOAD_OK;
}

// Images whose high-percentile level on histogram 3 exceeds 110 are left alone; darker ones get
// gamma (110 - q) / 75 + 1, so q = 35 gives 2.0 and q = 110 gives 1.0. The inverse table built
// from it is shared by all three channels.
int CAImage::AutoGamma(CTaskProgress* pTask)
{
    ComputeHistograms(false);
    const int32_t q = static_cast<int32_t>(m_histogram[3].GetHighPercentile(25000, false));
    if (q > 110)
        return EFFECT_DONE;
    const float fGamma = static_cast<float>(110 - q) / 75.0f + 1.0f;
    CAImageEffectGamma gamma;
    gamma.m_fGamma = fGamma;
    gamma.m_bInverse = true;
    gamma.m_bChanged = true;
    gamma.BuildLUT(nullptr, nullptr, nullptr);
    CAImageEffectLUT_RGB16_LUMCOL lumcol;
    lumcol.m_pLutR = gamma.m_Lut.data();
    lumcol.m_pLutG = gamma.m_Lut.data();
    lumcol.m_pLutB = gamma.m_Lut.data();
    return RunInPlace(lumcol, this, pTask);
}

int CAImage::AutoLevels(CTaskProgress* pTask, int32_t nLow, int32_t nHigh)
{
    ComputeHistograms(false);
    // The black point comes from the low percentile nLow, the white point from the high percentile
    // nHigh, raised to at least 96 so that a dark image is not stretched to a very low white.
    const int32_t nBlack = static_cast<int32_t>(m_histogram[3].GetLowPercentile(nLow, false));
    const int32_t nHighLevel = static_cast<int32_t>(m_histogram[3].GetHighPercentile(nHigh, true));
    const int32_t nWhite = std::max(nHighLevel, 96);
    // Nothing is done when the two points coincide, or when the levels already span 0 to 255.
    if (nWhite == nBlack || (nHighLevel == 255 && nBlack == 0))
        return EFFECT_DONE;
    CAImageEffectHistogram levels;
    // 8-bit levels become 16-bit by a factor of 257, so 255 maps to 65535 and 10 to 2570.
    levels.m_nBlack = nBlack * 257;
    levels.m_nWhite = nWhite * 257;
    levels.m_nCurve = 0;
    levels.m_nCurve2 = 0;
    levels.m_bChanged = true;
    return RunInPlace(levels, this, pTask);
}
