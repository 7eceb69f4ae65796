#include "image/formats/RawReader.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/SafeConvert.h"
#include "image/core/Strings.h"
#include "image/formats/CExifData.h"
#include "image/formats/RawFileStream.h"
#include "platform/CodecSemaphore.h"
#include "platform/RegularFile.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>

namespace {

// Built-in profiles of the output colour spaces.
constexpr int32_t kProfileAdobeRgb = 351;
constexpr int32_t kProfileProPhotoRgb = 352;
constexpr int32_t kProfileWideGamutRgb = 353;
constexpr int32_t kProfileFromFile = -1;

// LibRaw's output_color values.
constexpr int32_t kOutputCamera = 0;
constexpr int32_t kOutputSrgb = 1;
constexpr int32_t kOutputAdobe = 2;
constexpr int32_t kOutputWideGamut = 3;
constexpr int32_t kOutputProPhoto = 4;

// Smallest decoded image accepted, in pixels per side.
constexpr uint32_t kMinOutputSide = 16;

void SetPercent(CTaskProgress* pTask, uint32_t nPercent)
{
    if (pTask != nullptr)
        pTask->SetStepProgress(nPercent, 100);
}

void SetErrorText(CTaskProgress* pTask, const char* pszText)
{
    if (pTask != nullptr)
        pTask->SetErrorText(pszText);
}

bool IsStopRequested(const CTaskProgress* pTask)
{
    return pTask != nullptr && pTask->IsStopRequested();
}

int ProgressHandler(void* pData, enum LibRaw_progress stage, int nIteration, int nExpected)
{
    return RawProgressCallback(pData, static_cast<int>(stage), nIteration, nExpected);
}

// Copies a zero-terminated text of at most nSrcSize bytes, cut to the
// destination's width.
void CopyText(char* pDst, size_t nDstSize, const char* pSrc, size_t nSrcSize)
{
    const size_t nLength = strnlen(pSrc, nSrcSize);
    const size_t nCopy = std::min(nLength, nDstSize - 1);
    std::memcpy(pDst, pSrc, nCopy);
    pDst[nCopy] = '\0';
}

// Fills the parsed EXIF fields and the GPS position from the decoder's
// metadata. The GPS fields are filled only when the file holds a position
// (latitude and longitude degrees with non-zero denominators): a file
// without one keeps an empty GPS record, so no GPS directory of 0/0
// rationals is written for it.
void FillExif(CExifData& exif, const libraw_data_t& data)
{
    SExifInfo& info = *exif.m_pInfo;
    info.nWidth = data.sizes.width;
    info.nHeight = data.sizes.height;
    info.nISO = TruncToInt32(data.other.iso_speed);
    info.fExposureTime = data.other.shutter;
    info.fFNumber = std::floor(data.other.aperture * 10.0f) / 10.0f;
    info.fFocalLength = data.other.focal_len;
    CopyText(info.szMake, sizeof info.szMake, data.idata.make, sizeof data.idata.make);
    CopyText(info.szModel, sizeof info.szModel, data.idata.model, sizeof data.idata.model);
    CopyText(info.szComment, sizeof info.szComment, data.other.desc, sizeof data.other.desc);
    CopyText(info.szArtist, sizeof info.szArtist, data.other.artist, sizeof data.other.artist);

    // A timestamp of 0 means the file has no date; the field then stays as it is.
    const time_t timestamp = data.other.timestamp;
    struct tm local { };
    char szDate[64];
    if (timestamp != 0 && localtime_r(&timestamp, &local) != nullptr
        && std::strftime(szDate, sizeof szDate, "%Y:%m:%d %H:%M:%S", &local) != 0)
        CopyText(info.szDateTimeOriginal, sizeof info.szDateTimeOriginal, szDate, sizeof szDate);
    info.bIsExif = true;

    const unsigned* gps = data.other.gpsdata;
    if (gps[1] != 0 && gps[7] != 0) {
        const uint8_t version[4] = { 2, 2, 0, 0 };
        std::memcpy(exif.m_gpsVersion, version, sizeof version);
        for (int i = 0; i < 6; ++i) {
            exif.m_gpsLatitude[i] = gps[i];
            exif.m_gpsLongitude[i] = gps[6 + i];
        }
        exif.m_gpsAltitude[0] = gps[18];
        exif.m_gpsAltitude[1] = gps[19];
        exif.m_gpsLatitudeRef[0] = static_cast<char>(gps[29] & 0xFFu);
        exif.m_gpsLatitudeRef[1] = '\0';
        exif.m_gpsLongitudeRef[0] = static_cast<char>(gps[30] & 0xFFu);
        exif.m_gpsLongitudeRef[1] = '\0';
        exif.m_gpsAltitudeRef = 0;
    }
}

// Result of a failed unpack or processing step.
LoadResult MapDecoderError(int nError, CTaskProgress* pTask)
{
    switch (nError) {
    case LIBRAW_CANCELLED_BY_CALLBACK:
        return LOAD_STOPPED;
    case LIBRAW_UNSUFFICIENT_MEMORY:
        SetErrorText(pTask, vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    case LIBRAW_FILE_UNSUPPORTED:
        return LOAD_UNSUPPORTED;
    default:
        SetErrorText(pTask, vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }
}

bool FitsPixelCap(int64_t nWidth, int64_t nHeight)
{
    return nWidth > 0 && nHeight > 0
        && static_cast<uint64_t>(nWidth) * static_cast<uint64_t>(nHeight) <= kMaxImagePixels;
}

struct SMemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using MemImagePtr = std::unique_ptr<libraw_processed_image_t, SMemImageDeleter>;

// Copies the decoder's memory image into pImage row by row.
LoadResult CopyMemImage(CAImage* pImage, const libraw_processed_image_t& mem, CTaskProgress* pTask)
{
    const uint32_t nWidth = mem.width;
    const uint32_t nHeight = mem.height;
    if (!pImage->Allocate(nWidth, nHeight)) {
        SetErrorText(pTask, vxstr::kNotEnoughMemory);
        return LOAD_NO_MEMORY;
    }
    const uint32_t nStopRows = std::max<uint32_t>(1, 2000 / nWidth);
    const size_t nRowBytes = size_t(nWidth) * 3 * (mem.bits / 8);
    for (uint32_t y = 0; y < nHeight; ++y) {
        const uint8_t* pRow = mem.data + y * nRowBytes;
        if (mem.bits == 8)
            pImage->PutRowRGB8(pRow, 0, y, nWidth);
        else
            pImage->PutRowRGB16(reinterpret_cast<const uint16_t*>(pRow), 0, y, nWidth);
        if (y % nStopRows == 0 && IsStopRequested(pTask))
            break;
    }
    return LOAD_OK;
}

// The decode shared by the file and memory readers; open(raw) opens the
// source and returns LibRaw's result.
LoadResult DecodeRaw(
    CAImage* pImage, CTaskProgress* pTask, const SRawLoadOptions& options, const std::function<int(LibRaw&)>& open)
{
    if (pTask != nullptr)
        pTask->m_nPercent = static_cast<int32_t>(pTask->GetRangeLow());

    // The memory-error and data-error callbacks only print; errors still come
    // back as result codes.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    libraw_output_params_t& params = raw->imgdata.params;
    params.user_flip = -1;
    raw->set_progress_handler(ProgressHandler, pTask);

    int nError = open(*raw);
    if (nError == LIBRAW_FILE_UNSUPPORTED)
        return LOAD_UNSUPPORTED;
    if (nError == LIBRAW_CANCELLED_BY_CALLBACK)
        return LOAD_STOPPED;
    if (nError != LIBRAW_SUCCESS) {
        SetErrorText(pTask, vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }
    params.max_raw_memory_mb = options.nMaxRawMemoryMb;

    // Sizes come from the file: refuse what no image of ours can hold before
    // the decoder allocates for it.
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    if (!FitsPixelCap(sizes.raw_width, sizes.raw_height) || !FitsPixelCap(sizes.width, sizes.height)) {
        SetErrorText(pTask, vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }

    FillExif(pImage->m_exif, raw->imgdata);
    pImage->m_exif.WriteExifBlock();

    {
        CSemaphoreLock lock(g_CodecSemaphore);
        nError = raw->unpack();
    }
    if (nError != LIBRAW_SUCCESS)
        return MapDecoderError(nError, pTask);

    SetPercent(pTask, 30);

    const libraw_colordata_t& color = raw->imgdata.color;
    const bool bFileHasProfile = color.profile != nullptr && color.profile_length != 0;
    const SRawProcessOptions process = MakeRawProcessOptions(options, bFileHasProfile, raw->imgdata.color.cam_mul);
    params.user_qual = process.nUserQual;
    params.output_bps = 16;
    params.highlight = process.nHighlight;
    std::copy(process.userMul, process.userMul + 4, params.user_mul);
    params.use_auto_wb = 0;
    params.use_camera_wb = process.nUseCameraWb;
    params.use_camera_matrix = 1;
    params.half_size = 1;
    params.output_color = process.nOutputColor;
    params.threshold = process.fThreshold;
    params.auto_bright_thr = 0.00005f;
    params.adjust_maximum_thr = 0.1f;
    params.exp_correc = process.nExpCorrec;
    params.exp_shift = process.fExpShift;
    params.no_auto_bright = process.nNoAutoBright;

    if (process.nProfileId > 0)
        pImage->m_profile.LoadFromResource(static_cast<uint32_t>(process.nProfileId));
    else if (process.nProfileId == kProfileFromFile)
        pImage->m_profile.SetData(color.profile, color.profile_length);

    nError = raw->dcraw_process();
    if (nError != LIBRAW_SUCCESS)
        return MapDecoderError(nError, pTask);

    SetPercent(pTask, 80);

    // The output size comes from the file too: check it before the decoder
    // allocates the memory image (whose byte count it computes in 32 bits).
    int nOutWidth = 0, nOutHeight = 0, nOutColors = 0, nOutBps = 0;
    raw->get_mem_image_format(&nOutWidth, &nOutHeight, &nOutColors, &nOutBps);
    if (!FitsPixelCap(nOutWidth, nOutHeight)) {
        SetErrorText(pTask, vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }

    nError = LIBRAW_SUCCESS;
    MemImagePtr pMem(raw->dcraw_make_mem_image(&nError));
    if (pMem == nullptr || nError != LIBRAW_SUCCESS) {
        if (nError == LIBRAW_CANCELLED_BY_CALLBACK)
            return LOAD_STOPPED;
        // The memory image's own allocation failing is reported as ENOMEM.
        if (nError == LIBRAW_UNSUFFICIENT_MEMORY || nError == ENOMEM || nError == LIBRAW_SUCCESS) {
            SetErrorText(pTask, vxstr::kNotEnoughMemory);
            return LOAD_NO_MEMORY;
        }
        SetErrorText(pTask, vxstr::kErrorLoadingFile);
        return LOAD_FAILED;
    }

    const libraw_processed_image_t& mem = *pMem;
    const uint64_t nExpectedBytes = uint64_t(mem.width) * mem.height * mem.colors * (mem.bits / 8);
    if (mem.type != LIBRAW_IMAGE_BITMAP || mem.colors != 3 || (mem.bits != 8 && mem.bits != 16)
        || mem.width < kMinOutputSide || mem.height < kMinOutputSide || !FitsPixelCap(mem.width, mem.height)
        || mem.data_size < nExpectedBytes)
        return LOAD_FAILED;

    SetPercent(pTask, 90);

    const LoadResult result = CopyMemImage(pImage, mem, pTask);
    pMem.reset();
    if (result != LOAD_OK)
        return result;
    if (IsStopRequested(pTask)) {
        pImage->FreeData();
        return LOAD_STOPPED;
    }
    return LOAD_OK;
}

// Runs the decode and turns anything thrown into a result; every failure
// leaves the image empty.
LoadResult GuardedDecode(
    CAImage* pImage, CTaskProgress* pTask, const SRawLoadOptions& options, const std::function<int(LibRaw&)>& open)
{
    LoadResult result = LOAD_FAILED;
    try {
        result = DecodeRaw(pImage, pTask, options, open);
    } catch (const std::bad_alloc&) {
        SetErrorText(pTask, vxstr::kNotEnoughMemory);
        result = LOAD_NO_MEMORY;
    } catch (...) {
        SetErrorText(pTask, vxstr::kErrorLoadingFile);
        result = LOAD_FAILED;
    }
    if (result != LOAD_OK)
        pImage->FreeData();
    return result;
}

} // namespace

SRawProcessOptions MakeRawProcessOptions(const SRawLoadOptions& options, bool bFileHasProfile, float camMul[4])
{
    SRawProcessOptions out;
    const int32_t nExposure = options.nExposure;
    const bool bAuto = nExposure == -3;
    const bool bDenoise = options.bRawNoiseReduction && !options.bPreview;

    out.nUserQual = options.nRawDemosaic == 2 ? 0 : 3;
    out.nHighlight = bAuto && options.bLightRecovery ? 2 : 0;

    const float fMax = std::max({ camMul[0], camMul[1], camMul[2] });
    if (fMax != 0.0f) {
        for (int i = 0; i < 4; ++i)
            camMul[i] /= fMax;
    }
    float* pWb = options.pWbMultipliers;
    const bool bUseGiven = pWb != nullptr && pWb[0] != 0.0f && pWb[1] != 0.0f && pWb[2] != 0.0f && pWb[3] != 0.0f;
    for (int i = 0; i < 4; ++i) {
        if (bUseGiven) {
            out.userMul[i] = pWb[i];
        } else {
            out.userMul[i] = camMul[i];
            if (pWb != nullptr)
                pWb[i] = camMul[i];
        }
    }
    out.nUseCameraWb = out.userMul[0] == 0.0f || out.userMul[1] == 0.0f || out.userMul[2] == 0.0f ? 1 : 0;

    switch (options.nRawColorSpace) {
    case 1:
        out.nOutputColor = kOutputAdobe;
        out.nProfileId = kProfileAdobeRgb;
        break;
    case 2:
        out.nOutputColor = kOutputProPhoto;
        out.nProfileId = kProfileProPhotoRgb;
        break;
    case 3:
        out.nOutputColor = kOutputWideGamut;
        out.nProfileId = kProfileWideGamutRgb;
        break;
    case 4:
        out.nOutputColor = bFileHasProfile ? kOutputCamera : kOutputSrgb;
        out.nProfileId = bFileHasProfile ? kProfileFromFile : 0;
        break;
    default:
        out.nOutputColor = kOutputSrgb;
        out.nProfileId = 0;
        break;
    }

    out.fThreshold = 0.0f;
    out.nExpCorrec = 0;
    out.fExpShift = 1.0f;
    if (nExposure != 0 && !bAuto) {
        out.nExpCorrec = 1;
        out.fExpShift = std::pow(2.0f, static_cast<float>(nExposure));
        if (bDenoise)
            out.fThreshold = nExposure > 0 ? 255.0f : 64.0f;
    } else if (bDenoise) {
        out.fThreshold = 64.0f;
    }
    out.nNoAutoBright = bAuto ? 0 : 1;
    return out;
}

int32_t CAImage::LoadRaw(const std::filesystem::path& strPath, CTaskProgress* pTask, bool bPreview, int32_t nExposure,
    int32_t nRawColorSpace, bool bRawNoiseReduction, int32_t nRawDemosaic, bool bLightRecovery, float* pWbMultipliers)
{
    CAImage* pImage = this;
    SRawLoadOptions options;
    options.bPreview = bPreview;
    options.nExposure = nExposure;
    options.nRawColorSpace = nRawColorSpace;
    options.bRawNoiseReduction = bRawNoiseReduction;
    options.nRawDemosaic = nRawDemosaic;
    options.bLightRecovery = bLightRecovery;
    options.pWbMultipliers = pWbMultipliers;
    // The file is opened once, as a regular file only, and the decoder reads
    // that descriptor: a FIFO or a device, even one given the name after a
    // look at it, never holds the load in an open. A file that cannot be
    // opened so is the decoder's input error.
    CRawFileStream stream(OpenRegularFile(strPath.string()));
    return GuardedDecode(pImage, pTask, options, [&stream](LibRaw& raw) {
        return stream.valid() != 0 ? raw.open_datastream(&stream) : static_cast<int>(LIBRAW_IO_ERROR);
    });
}

LoadResult LoadRawFromMemory(
    CAImage* pImage, const uint8_t* pData, size_t nSize, CTaskProgress* pTask, const SRawLoadOptions& options)
{
    // The decoder only reads the buffer; its interface is not const-correct.
    void* pBuffer = const_cast<uint8_t*>(pData);
    return GuardedDecode(
        pImage, pTask, options, [pBuffer, nSize](LibRaw& raw) { return raw.open_buffer(pBuffer, nSize); });
}

int RawProgressCallback(void* pTask, int nStage, int nIteration, int nExpected)
{
    auto* pProgress = static_cast<CTaskProgress*>(pTask);
    if (pProgress == nullptr)
        return 0;
    if (nStage == LIBRAW_PROGRESS_LOAD_RAW && nIteration == 0) {
        SetPercent(pProgress, 5);
    } else if (nStage == LIBRAW_PROGRESS_INTERPOLATE && nExpected > 0 && nIteration >= 0) {
        const uint64_t nPercent = 30u + 50u * static_cast<uint64_t>(nIteration) / static_cast<uint64_t>(nExpected);
        SetPercent(pProgress, static_cast<uint32_t>(std::min<uint64_t>(nPercent, 100)));
    }
    return pProgress->IsStopRequested() ? 1 : 0;
}

bool IsCameraRawFile(int fd)
{
    CRawFileStream stream(fd);
    if (stream.valid() == 0)
        return false;
    try {
        auto pRaw = std::make_unique<LibRaw>();
        return pRaw->open_datastream(&stream) == LIBRAW_SUCCESS;
    } catch (...) {
        return false;
    }
}
