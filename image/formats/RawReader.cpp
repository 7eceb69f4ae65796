/*
 * Decodes camera raw files with LibRaw and hands everything it learns to an IRawDecodeSink:
 * metadata, white balance, colour profile, progress and RGB rows. DecodeRaw is the in-process
 * decode shared by LoadRawFromMemory and DecodeRawFile. It opens the source, checks sizes, sends
 * metadata, unpacks under the sink's codec lock, sets LibRaw's parameters from
 * MakeRawProcessOptions, processes the data and streams the checked memory image row by row.
 * LoadRaw and LoadRawFromFile instead pass the options as text arguments to RunRawDecoder, with a
 * CImageSink writing into the CAImage. Conclude then sets the error text and frees the image on
 * any failure. DecodeRawThumbnail prefers the embedded JPEG and otherwise falls back to an 8-bit
 * decode; IsCameraRawFile and IsCameraRawFileHere only open the headers.
 */
#include "image/formats/RawReader.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/SafeConvert.h"
#include "image/core/Strings.h"
#include "image/formats/CExifData.h"
#include "image/formats/RawFileStream.h"
#include "platform/CodecSemaphore.h"
#include "platform/NumberText.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Built-in profiles of the output colour spaces.
constexpr int32_t kProfileAdobeRgb = 351;
constexpr int32_t kProfileProPhotoRgb = 352;
constexpr int32_t kProfileWideGamutRgb = 353;
// Marker for the file's own embedded profile; positive ids are resources given to
// LoadFromResource, and 0 leaves the image's profile as it is.
constexpr int32_t kProfileFromFile = -1;

// LibRaw's output_color values.
constexpr int32_t kOutputCamera = 0;
constexpr int32_t kOutputSrgb = 1;
constexpr int32_t kOutputAdobe = 2;
constexpr int32_t kOutputWideGamut = 3;
constexpr int32_t kOutputProPhoto = 4;

// Smallest decoded image accepted, in pixels per side.
constexpr uint32_t kMinOutputSide = 16;

// Reports nPercent out of 100 for the current step; a null task is ignored, so callers pass the
// load's task unchecked.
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

// Percent of the load at a stage of the decoder, or -1 where it reports none:
// stage 8 (raw data loading) at iteration 0 is 5 %, stage 2048
// (interpolation) 30 + 50 * iteration / expected %.
int32_t PercentAtStage(int nStage, int nIteration, int nExpected)
{
    if (nStage == LIBRAW_PROGRESS_LOAD_RAW && nIteration == 0)
        return 5;
    // The product is taken in 64 bits so a large iteration cannot wrap, and the result is capped
    // at 100. Iteration 3 of 10 gives 30 + 150 / 10 = 45; iteration 20 of 10 gives 130, which is
    // capped to 100.
    if (nStage == LIBRAW_PROGRESS_INTERPOLATE && nExpected > 0 && nIteration >= 0) {
        const uint64_t nPercent = 30u + 50u * static_cast<uint64_t>(nIteration) / static_cast<uint64_t>(nExpected);
        return static_cast<int32_t>(std::min<uint64_t>(nPercent, 100));
    }
    return -1;
}

// pData is the sink registered in NewDecoder. A non-zero return makes LibRaw cancel with
// LIBRAW_CANCELLED_BY_CALLBACK, which the decode maps to a stopped load.
int ProgressHandler(void* pData, enum LibRaw_progress stage, int nIteration, int nExpected)
{
    auto* pSink = static_cast<IRawDecodeSink*>(pData);
    const int32_t nPercent = PercentAtStage(static_cast<int>(stage), nIteration, nExpected);
    if (nPercent >= 0)
        pSink->Progress(static_cast<uint32_t>(nPercent));
    return pSink->IsStopped() ? 1 : 0;
}

// Copies a zero-terminated text of at most nSrcSize bytes, cut to the
// destination's width.
void CopyText(char* pDst, size_t nDstSize, const char* pSrc, size_t nSrcSize)
{
    // strnlen stops at nSrcSize, so a source field with no terminator is not overrun. nDstSize
    // must be at least 1, since nDstSize - 1 would wrap for 0. Copying "Canon" into a 4-byte
    // destination gives "Can".
    const size_t nLength = strnlen(pSrc, nSrcSize);
    const size_t nCopy = std::min(nLength, nDstSize - 1);
    std::memcpy(pDst, pSrc, nCopy);
    pDst[nCopy] = '\0';
}

// What the decoder read from the file's headers, as the sinks take it.
SRawFileMeta MetaOf(const libraw_data_t& data)
{
    SRawFileMeta meta;
    meta.nWidth = data.sizes.width;
    meta.nHeight = data.sizes.height;
    meta.nRawWidth = data.sizes.raw_width;
    meta.nRawHeight = data.sizes.raw_height;
    meta.nFlip = data.sizes.flip;
    meta.nFilters = data.idata.filters;
    meta.fIso = data.other.iso_speed;
    meta.fShutter = data.other.shutter;
    meta.fAperture = data.other.aperture;
    meta.fFocalLength = data.other.focal_len;
    meta.nTimestamp = static_cast<int64_t>(data.other.timestamp);
    // The whole GPS word array is copied; FillExif picks latitude, longitude, altitude and the
    // reference letters out of it by index.
    std::copy(std::begin(data.other.gpsdata), std::end(data.other.gpsdata), meta.gps);
    CopyText(meta.szMake, sizeof meta.szMake, data.idata.make, sizeof data.idata.make);
    CopyText(meta.szModel, sizeof meta.szModel, data.idata.model, sizeof data.idata.model);
    CopyText(meta.szDesc, sizeof meta.szDesc, data.other.desc, sizeof data.other.desc);
    CopyText(meta.szArtist, sizeof meta.szArtist, data.other.artist, sizeof data.other.artist);
    CopyText(meta.szLens, sizeof meta.szLens, data.lens.Lens, sizeof data.lens.Lens);
    CopyText(meta.szLensMakerNotes, sizeof meta.szLensMakerNotes, data.lens.makernotes.Lens,
        sizeof data.lens.makernotes.Lens);
    return meta;
}

// Fills the parsed EXIF fields and the GPS position from the decoder's
// metadata. The GPS fields are filled only when the file holds a position
// (latitude and longitude degrees with non-zero denominators): a file
// without one keeps an empty GPS record, so no GPS directory of 0/0
// rationals is written for it.
void FillExif(CExifData& exif, const SRawFileMeta& meta)
{
    SExifInfo& info = *exif.m_pInfo;
    info.nWidth = meta.nWidth;
    info.nHeight = meta.nHeight;
    info.nISO = TruncToInt32(meta.fIso);
    info.fExposureTime = meta.fShutter;
    // Rounds the aperture down to one decimal: 5.66 becomes 56.6, floors to 56 and gives 5.6.
    info.fFNumber = std::floor(meta.fAperture * 10.0f) / 10.0f;
    info.fFocalLength = meta.fFocalLength;
    CopyText(info.szMake, sizeof info.szMake, meta.szMake, sizeof meta.szMake);
    CopyText(info.szModel, sizeof info.szModel, meta.szModel, sizeof meta.szModel);
    CopyText(info.szComment, sizeof info.szComment, meta.szDesc, sizeof meta.szDesc);
    CopyText(info.szArtist, sizeof info.szArtist, meta.szArtist, sizeof meta.szArtist);

    // A timestamp of 0 means the file has no date; the field then stays as it is.
    const time_t timestamp = static_cast<time_t>(meta.nTimestamp);
    struct tm local { };
    char szDate[64];
    if (timestamp != 0 && localtime_r(&timestamp, &local) != nullptr
        && std::strftime(szDate, sizeof szDate, "%Y:%m:%d %H:%M:%S", &local) != 0)
        CopyText(info.szDateTimeOriginal, sizeof info.szDateTimeOriginal, szDate, sizeof szDate);
    info.bIsExif = true;

    const uint32_t* gps = meta.gps;
    // Latitude is taken from words 0 to 5 and longitude from words 6 to 11, as three rationals
    // each; words 1 and 7 are the degree denominators tested here.
    if (gps[1] != 0 && gps[7] != 0) {
        const uint8_t version[4] = { 2, 2, 0, 0 };
        std::memcpy(exif.m_gpsVersion, version, sizeof version);
        for (int i = 0; i < 6; ++i) {
            exif.m_gpsLatitude[i] = gps[i];
            exif.m_gpsLongitude[i] = gps[6 + i];
        }
        exif.m_gpsAltitude[0] = gps[18];
        exif.m_gpsAltitude[1] = gps[19];
        // Only the low byte of each word is used as the reference letter, followed by a
        // terminator.
        exif.m_gpsLatitudeRef[0] = static_cast<char>(gps[29] & 0xFFu);
        exif.m_gpsLatitudeRef[1] = '\0';
        exif.m_gpsLongitudeRef[0] = static_cast<char>(gps[30] & 0xFFu);
        exif.m_gpsLongitudeRef[1] = '\0';
        // The altitude reference is always written as 0, whatever the file holds.
        exif.m_gpsAltitudeRef = 0;
    }
}

SRawOutcome Outcome(LoadResult result, int32_t nText = RAW_TEXT_NONE)
{
    return SRawOutcome { result, nText };
}

// Result of a failed unpack or processing step.
SRawOutcome MapDecoderError(int nError)
{
    // A cancel carries no text, because a stop is not reported as an error.
    switch (nError) {
    case LIBRAW_CANCELLED_BY_CALLBACK:
        return Outcome(LOAD_STOPPED);
    case LIBRAW_UNSUFFICIENT_MEMORY:
        return Outcome(LOAD_NO_MEMORY, RAW_TEXT_NO_MEMORY);
    case LIBRAW_FILE_UNSUPPORTED:
        return Outcome(LOAD_UNSUPPORTED);
    default:
        return Outcome(LOAD_FAILED, RAW_TEXT_ERROR_LOADING);
    }
}

bool FitsPixelCap(int64_t nWidth, int64_t nHeight)
{
    // The area is multiplied in 64 bits so two large sides cannot wrap past the cap; a zero or
    // negative side fails.
    return nWidth > 0 && nHeight > 0
        && static_cast<uint64_t>(nWidth) * static_cast<uint64_t>(nHeight) <= kMaxImagePixels;
}

struct SMemImageDeleter {
    // The memory image was allocated by LibRaw, so it is released through dcraw_clear_mem.
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using MemImagePtr = std::unique_ptr<libraw_processed_image_t, SMemImageDeleter>;

// The sink's codec lock held over one unpacking.
class CCodecHold {
public:
    // The lock is taken in the constructor and released in the destructor, so it is freed even
    // when unpack throws.
    explicit CCodecHold(IRawDecodeSink& sink)
        : m_sink(sink)
    {
        m_sink.LockCodec();
    }
    CCodecHold(const CCodecHold&) = delete;
    CCodecHold& operator=(const CCodecHold&) = delete;
    ~CCodecHold() { m_sink.UnlockCodec(); }

private:
    IRawDecodeSink& m_sink;
};

// A new decoder whose progress goes to the sink.
std::unique_ptr<LibRaw> NewDecoder(IRawDecodeSink& sink)
{
    // The memory-error and data-error callbacks only print; errors still come
    // back as result codes.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    // The decoder keeps a pointer to the sink, so the sink must outlive the decoder; both callers
    // keep the decoder local to the decode.
    raw->set_progress_handler(ProgressHandler, &sink);
    return raw;
}

// The loader's decode; open(raw) opens the source and returns LibRaw's result.
SRawOutcome DecodeRaw(IRawDecodeSink& sink, const SRawLoadOptions& options, const std::function<int(LibRaw&)>& open)
{
    auto raw = NewDecoder(sink);
    libraw_output_params_t& params = raw->imgdata.params;
    // -1 lets LibRaw apply the orientation stored in the file.
    params.user_flip = -1;

    int nError = open(*raw);
    if (nError == LIBRAW_FILE_UNSUPPORTED)
        return Outcome(LOAD_UNSUPPORTED);
    if (nError == LIBRAW_CANCELLED_BY_CALLBACK)
        return Outcome(LOAD_STOPPED);
    if (nError != LIBRAW_SUCCESS)
        return Outcome(LOAD_FAILED, RAW_TEXT_ERROR_LOADING);
    // Set after open; the cap bounds the buffers that unpack allocates next.
    params.max_raw_memory_mb = options.nMaxRawMemoryMb;

    // Sizes come from the file: refuse what no image of ours can hold before
    // the decoder allocates for it.
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    if (!FitsPixelCap(sizes.raw_width, sizes.raw_height) || !FitsPixelCap(sizes.width, sizes.height))
        return Outcome(LOAD_FAILED, RAW_TEXT_ERROR_LOADING);

    // Metadata goes out as soon as the headers are read, before the long unpack starts.
    sink.Metadata(MetaOf(raw->imgdata));

    {
        // Only unpack holds the codec lock; the scope ends before the result is checked, so
        // processing runs beside other decoders.
        CCodecHold hold(sink);
        nError = raw->unpack();
    }
    if (nError != LIBRAW_SUCCESS)
        return MapDecoderError(nError);

    sink.Progress(30);

    const libraw_colordata_t& color = raw->imgdata.color;
    const bool bFileHasProfile = color.profile != nullptr && color.profile_length != 0;
    // cam_mul is passed by pointer and normalised in place, so LibRaw's own camera multipliers
    // change too.
    const SRawProcessOptions process = MakeRawProcessOptions(options, bFileHasProfile, raw->imgdata.color.cam_mul);
    // The sink receives the caller's own array; CImageSink skips the copy when the pointers match,
    // since MakeRawProcessOptions already wrote the chosen values there.
    if (options.pWbMultipliers != nullptr)
        sink.WhiteBalance(options.pWbMultipliers);
    params.user_qual = process.nUserQual;
    params.output_bps = 16;
    params.highlight = process.nHighlight;
    std::copy(process.userMul, process.userMul + 4, params.user_mul);
    params.use_auto_wb = 0;
    params.use_camera_wb = process.nUseCameraWb;
    params.use_camera_matrix = 1;
    // Always half size: the output has half the sensor's width and height.
    params.half_size = 1;
    params.output_color = process.nOutputColor;
    params.threshold = process.fThreshold;
    params.auto_bright_thr = 0.00005f;
    params.adjust_maximum_thr = 0.1f;
    params.exp_correc = process.nExpCorrec;
    params.exp_shift = process.fExpShift;
    params.no_auto_bright = process.nNoAutoBright;

    // A positive id loads a built-in profile, -1 stores the file's embedded bytes, and 0 sends
    // nothing.
    if (process.nProfileId > 0)
        sink.Profile(process.nProfileId, nullptr, 0);
    else if (process.nProfileId == kProfileFromFile)
        sink.Profile(kProfileFromFile, static_cast<const uint8_t*>(color.profile), color.profile_length);

    nError = raw->dcraw_process();
    if (nError != LIBRAW_SUCCESS)
        return MapDecoderError(nError);

    sink.Progress(80);

    // The output size comes from the file too: check it before the decoder
    // allocates the memory image (whose byte count it computes in 32 bits).
    int nOutWidth = 0, nOutHeight = 0, nOutColors = 0, nOutBps = 0;
    // Gives the size the processed image will have, so it can be checked before
    // dcraw_make_mem_image allocates it.
    raw->get_mem_image_format(&nOutWidth, &nOutHeight, &nOutColors, &nOutBps);
    if (!FitsPixelCap(nOutWidth, nOutHeight))
        return Outcome(LOAD_FAILED, RAW_TEXT_ERROR_LOADING);

    nError = LIBRAW_SUCCESS;
    MemImagePtr pMem(raw->dcraw_make_mem_image(&nError));
    // A null image whose error code stayed at success is treated as an allocation failure, the
    // same as ENOMEM.
    if (pMem == nullptr || nError != LIBRAW_SUCCESS) {
        if (nError == LIBRAW_CANCELLED_BY_CALLBACK)
            return Outcome(LOAD_STOPPED);
        // The memory image's own allocation failing is reported as ENOMEM.
        if (nError == LIBRAW_UNSUFFICIENT_MEMORY || nError == ENOMEM || nError == LIBRAW_SUCCESS)
            return Outcome(LOAD_NO_MEMORY, RAW_TEXT_NO_MEMORY);
        return Outcome(LOAD_FAILED, RAW_TEXT_ERROR_LOADING);
    }

    const libraw_processed_image_t& mem = *pMem;
    // Computed in 64 bits: 3000 x 2000 pixels with 3 colours at 16 bits need 3000 * 2000 * 3 * 2 =
    // 36,000,000 bytes.
    const uint64_t nExpectedBytes = uint64_t(mem.width) * mem.height * mem.colors * (mem.bits / 8);
    // An unexpected layout gives LOAD_FAILED with no text, unlike the decoder errors above.
    if (mem.type != LIBRAW_IMAGE_BITMAP || mem.colors != 3 || (mem.bits != 8 && mem.bits != 16)
        || mem.width < kMinOutputSide || mem.height < kMinOutputSide || !FitsPixelCap(mem.width, mem.height)
        || mem.data_size < nExpectedBytes)
        return Outcome(LOAD_FAILED);

    sink.Progress(90);

    if (!sink.BeginImage(mem.width, mem.height, mem.bits))
        return Outcome(LOAD_NO_MEMORY, RAW_TEXT_NO_MEMORY);
    // The row stride is the width times 3 samples times the bytes per sample; 3000 pixels at 16
    // bits give 18,000 bytes.
    const size_t nRowBytes = size_t(mem.width) * 3 * (mem.bits / 8);
    for (uint32_t y = 0; y < mem.height; ++y) {
        // The sink returns false when a stop is requested, which ends the copy as a stopped load.
        if (!sink.Row(y, mem.data + y * nRowBytes))
            return Outcome(LOAD_STOPPED);
    }
    // The memory image is released before the last stop check; a stop that arrives after the final
    // row still counts as stopped.
    pMem.reset();
    if (sink.IsStopped())
        return Outcome(LOAD_STOPPED);
    return Outcome(LOAD_OK);
}

// Runs a decode and turns anything thrown into an outcome.
SRawOutcome GuardedDecode(const std::function<SRawOutcome()>& decode)
{
    // bad_alloc is caught first so that memory exhaustion gets its own result; anything else
    // becomes a plain failure.
    try {
        return decode();
    } catch (const std::bad_alloc&) {
        return Outcome(LOAD_NO_MEMORY, RAW_TEXT_NO_MEMORY);
    } catch (...) {
        return Outcome(LOAD_FAILED, RAW_TEXT_ERROR_LOADING);
    }
}

// Takes a decode into an image: its progress, its codec lock, its metadata,
// profile and white balance, and its rows, which are the image's rows.
class CImageSink final : public IRawDecodeSink {
public:
    // pImage receives the pixels and EXIF; pTask and pWbMultipliers may both be null.
    CImageSink(CAImage* pImage, CTaskProgress* pTask, float* pWbMultipliers)
        : m_pImage(pImage)
        , m_pTask(pTask)
        , m_pWb(pWbMultipliers)
    {
    }

    void Progress(uint32_t nPercent) override { SetPercent(m_pTask, nPercent); }
    bool IsStopped() override { return IsStopRequested(m_pTask); }
    void LockCodec() override { g_CodecSemaphore.Lock(); }
    void UnlockCodec() override { g_CodecSemaphore.Unlock(); }
    void Metadata(const SRawFileMeta& meta) override
    {
        // Fills the image's EXIF fields from the header metadata and then builds its EXIF block.
        FillExif(m_pImage->m_exif, meta);
        m_pImage->m_exif.WriteExifBlock();
    }
    void WhiteBalance(const float wb[4]) override
    {
        if (m_pWb != nullptr && m_pWb != wb)
            std::copy(wb, wb + 4, m_pWb);
    }
    void Profile(int32_t nProfileId, const uint8_t* pData, size_t nSize) override
    {
        if (nProfileId > 0)
            m_pImage->m_profile.LoadFromResource(static_cast<uint32_t>(nProfileId));
        else if (nProfileId == kProfileFromFile && nSize <= UINT32_MAX)
            m_pImage->m_profile.SetData(pData, static_cast<uint32_t>(nSize));
    }
    bool BeginImage(uint32_t nWidth, uint32_t nHeight, uint32_t nBits) override
    {
        m_nWidth = nWidth;
        m_nBits = nBits;
        // Stops are polled about every 2000 pixels of rows, and at least once per row: a width of
        // 500 checks every 4 rows, and 1500 checks every row.
        m_nStopRows = std::max<uint32_t>(1, 2000 / nWidth);
        return m_pImage->Allocate(nWidth, nHeight);
    }
    bool Row(uint32_t y, const uint8_t* pRow) override
    {
        // The bit depth recorded in BeginImage picks the row format; 16-bit rows are read as three
        // uint16_t samples per pixel.
        if (m_nBits == 8)
            m_pImage->PutRowRGB8(pRow, 0, y, m_nWidth);
        else
            m_pImage->PutRowRGB16(reinterpret_cast<const uint16_t*>(pRow), 0, y, m_nWidth);
        // Returns false only on a checked row when the task asks to stop.
        return !(y % m_nStopRows == 0 && IsStopRequested(m_pTask));
    }

private:
    CAImage* m_pImage;
    CTaskProgress* m_pTask;
    float* m_pWb;
    uint32_t m_nWidth = 0;
    // Starts at 16 bits until BeginImage sets the real depth.
    uint32_t m_nBits = 16;
    uint32_t m_nStopRows = 1;
};

// The result of a decode into pImage, with its text; every failure leaves
// the image empty.
LoadResult Conclude(CAImage* pImage, CTaskProgress* pTask, LoadResult result, const char* pszText)
{
    // The text is set before the pixels are freed; a null text leaves the task's error text
    // untouched.
    if (pszText != nullptr)
        SetErrorText(pTask, pszText);
    if (result != LOAD_OK)
        pImage->FreeData();
    return result;
}

// RAW_TEXT_NONE and any unknown code map to null, so Conclude writes no text for them.
const char* TextOf(int32_t nText)
{
    switch (nText) {
    case RAW_TEXT_ERROR_LOADING:
        return vxstr::kErrorLoadingFile;
    case RAW_TEXT_NO_MEMORY:
        return vxstr::kNotEnoughMemory;
    default:
        return nullptr;
    }
}

void StartProgress(CTaskProgress* pTask)
{
    // Starts the progress at the low end of the task's range before any stage reports.
    if (pTask != nullptr)
        pTask->m_nPercent = static_cast<int32_t>(pTask->GetRangeLow());
}

} // namespace

SRawProcessOptions MakeRawProcessOptions(const SRawLoadOptions& options, bool bFileHasProfile, float camMul[4])
{
    SRawProcessOptions out;
    const int32_t nExposure = options.nExposure;
    // An exposure of -3 selects automatic brightness instead of a fixed shift.
    const bool bAuto = nExposure == -3;
    // Noise reduction is never applied to previews.
    const bool bDenoise = options.bRawNoiseReduction && !options.bPreview;

    // A demosaic setting of 2 sets user_qual to 0; any other value sets it to 3.
    out.nUserQual = options.nRawDemosaic == 2 ? 0 : 3;
    // Highlight mode 2 is used only when exposure is automatic and light recovery is on.
    out.nHighlight = bAuto && options.bLightRecovery ? 2 : 0;

    // Only the first three multipliers choose the divisor, but all four are divided: {2.0, 1.0,
    // 1.5, 1.0} becomes {1.0, 0.5, 0.75, 0.5}.
    const float fMax = std::max({ camMul[0], camMul[1], camMul[2] });
    if (fMax != 0.0f) {
        for (int i = 0; i < 4; ++i)
            camMul[i] /= fMax;
    }
    float* pWb = options.pWbMultipliers;
    // A single zero among the caller's four values rejects them all, and the normalised camera
    // values are used instead.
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
    // If any of the first three chosen multipliers is 0, LibRaw is told to use the camera's white
    // balance.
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
        // The file's own colour space falls back to sRGB with no profile when the file carries
        // none.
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
    // A fixed exposure shifts by 2^EV: +2 gives 4.0 and -1 gives 0.5. With noise reduction on, the
    // threshold is 255 when brightening and 64 when darkening.
    if (nExposure != 0 && !bAuto) {
        out.nExpCorrec = 1;
        out.fExpShift = std::pow(2.0f, static_cast<float>(nExposure));
        if (bDenoise)
            out.fThreshold = nExposure > 0 ? 255.0f : 64.0f;
    } else if (bDenoise) {
        out.fThreshold = 64.0f;
    }
    // Auto-bright stays enabled only in automatic exposure mode.
    out.nNoAutoBright = bAuto ? 0 : 1;
    return out;
}

int32_t CAImage::LoadRaw(const std::filesystem::path& strPath, CTaskProgress* pTask, bool bPreview, int32_t nExposure,
    int32_t nRawColorSpace, bool bRawNoiseReduction, int32_t nRawDemosaic, bool bLightRecovery, float* pWbMultipliers)
{
    // nMaxRawMemoryMb keeps its default cap, since LoadRaw takes no setting for it.
    SRawLoadOptions options;
    options.bPreview = bPreview;
    options.nExposure = nExposure;
    options.nRawColorSpace = nRawColorSpace;
    options.bRawNoiseReduction = bRawNoiseReduction;
    options.nRawDemosaic = nRawDemosaic;
    options.bLightRecovery = bLightRecovery;
    options.pWbMultipliers = pWbMultipliers;
    StartProgress(pTask);
    // A stop requested before the file is opened returns at once, with no text.
    if (IsStopRequested(pTask))
        return Conclude(this, pTask, LOAD_STOPPED, nullptr);
    // The file is opened once, as a regular file only, and the decoder reads
    // that descriptor: a FIFO or a device, even one given the name after a
    // look at it, never holds the load in an open. A file that cannot be
    // opened so is the decoder's input error.
    CUniqueFd fd(OpenRegularFile(strPath.string()));
    if (fd.Get() < 0)
        return Conclude(this, pTask, LOAD_FAILED, vxstr::kErrorLoadingFile);
    // The descriptor stays open through LoadRawFromFile and is closed when fd leaves scope.
    return LoadRawFromFile(this, fd.Get(), pTask, options);
}

LoadResult LoadRawFromFile(CAImage* pImage, int fd, CTaskProgress* pTask, const SRawLoadOptions& options)
{
    StartProgress(pTask);
    // The arguments are positional: seven options in a fixed order, then four white-balance values
    // only when the caller gave an array.
    std::vector<std::string> args { options.bPreview ? "1" : "0", NumberText(options.nExposure),
        NumberText(options.nRawColorSpace), options.bRawNoiseReduction ? "1" : "0", NumberText(options.nRawDemosaic),
        options.bLightRecovery ? "1" : "0", NumberText(options.nMaxRawMemoryMb) };
    const float* pWb = options.pWbMultipliers;
    if (pWb != nullptr) {
        for (int i = 0; i < 4; ++i)
            args.push_back(NumberText(pWb[i]));
    }
    CImageSink sink(pImage, pTask, options.pWbMultipliers);
    SRawOutcome outcome;
    const ERawRun run = RunRawDecoder(
        fd, kRawModeLoad, args, sink, [pTask] { return IsStopRequested(pTask); }, outcome);
    // errno is read straight after the run, before any later call can overwrite it.
    const int nRunError = errno;
    switch (run) {
    case ERawRun::NotStarted: {
        // No file is to blame: the reason names the program that is missing.
        const std::string strText = RawDecoderNotStartedText(RawDecoderProgram(), nRunError);
        return Conclude(pImage, pTask, LOAD_FAILED, strText.c_str());
    }
    case ERawRun::Stopped:
        return Conclude(pImage, pTask, LOAD_STOPPED, nullptr);
    case ERawRun::Refused:
        return Conclude(pImage, pTask, LOAD_NO_MEMORY, vxstr::kNotEnoughMemory);
    case ERawRun::Failed:
        return Conclude(pImage, pTask, LOAD_FAILED, vxstr::kRawDecoderFailed);
    case ERawRun::Finished:
        break;
    }
    // The outcome is read only when the run finished.
    switch (outcome.nResult) {
    case LOAD_OK:
        // A picture said whole is whole: the runner counted its rows.
        if (pImage->IsEmpty())
            return Conclude(pImage, pTask, LOAD_FAILED, vxstr::kRawDecoderFailed);
        // A stop requested after a finished run still discards the image.
        if (IsStopRequested(pTask))
            return Conclude(pImage, pTask, LOAD_STOPPED, nullptr);
        return LOAD_OK;
    case LOAD_STOPPED:
    case LOAD_FAILED:
    case LOAD_NO_MEMORY:
    case LOAD_UNSUPPORTED:
        return Conclude(pImage, pTask, static_cast<LoadResult>(outcome.nResult), TextOf(outcome.nText));
    default:
        // A result code outside the known set counts as a decoder failure.
        return Conclude(pImage, pTask, LOAD_FAILED, vxstr::kRawDecoderFailed);
    }
}

LoadResult LoadRawFromMemory(
    CAImage* pImage, const uint8_t* pData, size_t nSize, CTaskProgress* pTask, const SRawLoadOptions& options)
{
    StartProgress(pTask);
    // The decoder only reads the buffer; its interface is not const-correct.
    void* pBuffer = const_cast<uint8_t*>(pData);
    CImageSink sink(pImage, pTask, options.pWbMultipliers);
    const SRawOutcome outcome = GuardedDecode([&] {
        return DecodeRaw(sink, options, [pBuffer, nSize](LibRaw& raw) { return raw.open_buffer(pBuffer, nSize); });
    });
    // Conclude frees the image on every result but LOAD_OK and sets the text mapped from the
    // outcome.
    return Conclude(pImage, pTask, static_cast<LoadResult>(outcome.nResult), TextOf(outcome.nText));
}

SRawOutcome DecodeRawFile(int fd, const SRawLoadOptions& options, IRawDecodeSink& sink)
{
    // A stream that cannot be made valid from fd becomes LIBRAW_IO_ERROR, which DecodeRaw turns
    // into LOAD_FAILED with the loading-error text.
    CRawFileStream stream(fd);
    return GuardedDecode([&] {
        return DecodeRaw(sink, options, [&stream](LibRaw& raw) {
            return stream.valid() != 0 ? raw.open_datastream(&stream) : static_cast<int>(LIBRAW_IO_ERROR);
        });
    });
}

// Results: 1 decoded, 0 stopped, -1 damaged and -2 not decodable here. The embedded JPEG is tried
// first, then an 8-bit half-size decode of the sensor data.
SRawOutcome DecodeRawThumbnail(int fd, IRawDecodeSink& sink)
{
    CRawFileStream stream(fd);
    if (stream.valid() == 0)
        return SRawOutcome { -2, RAW_TEXT_NONE };
    const SRawOutcome failed { -1, RAW_TEXT_NONE };
    const SRawOutcome undecodable { -2, RAW_TEXT_NONE };
    try {
        auto pRaw = NewDecoder(sink);
        LibRaw& raw = *pRaw;
        // Half size and the fastest quality are set before open, so the whole decode uses them.
        raw.imgdata.params.half_size = 1;
        raw.imgdata.params.user_qual = 0;
        int nError = raw.open_datastream(&stream);
        // Cancels during open report 0, the same as a stop in any later step.
        if (nError == LIBRAW_CANCELLED_BY_CALLBACK)
            return SRawOutcome { 0, RAW_TEXT_NONE };
        // A file too short for the decoder to read its header is no raw file
        // of any kind (small pictures of other formats end here).
        if (nError == LIBRAW_FILE_UNSUPPORTED || nError == LIBRAW_IO_ERROR)
            return undecodable;
        if (nError != LIBRAW_SUCCESS)
            return failed;
        // The cap is the fixed constant, since this path takes no load options.
        raw.imgdata.params.max_raw_memory_mb = kRawMaxMemoryMb;
        const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
        if (uint64_t { sizes.raw_width } * sizes.raw_height > kMaxImagePixels
            || uint64_t { sizes.width } * sizes.height > kMaxImagePixels)
            return failed;
        sink.Metadata(MetaOf(raw.imgdata));

        {
            CCodecHold hold(sink);
            nError = raw.unpack_thumb();
        }
        // The JPEG preview ends the decode only when the sink accepts it; a refused preview falls
        // through to the sensor decode.
        if (nError == LIBRAW_SUCCESS) {
            const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
            if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG && thumb.thumb != nullptr && thumb.tlength > 0
                && sink.Preview(reinterpret_cast<const uint8_t*>(thumb.thumb), static_cast<size_t>(thumb.tlength)))
                return SRawOutcome { 1, RAW_TEXT_NONE };
        } else if (nError == LIBRAW_CANCELLED_BY_CALLBACK) {
            return SRawOutcome { 0, RAW_TEXT_NONE };
        } else if (nError == LIBRAW_FILE_UNSUPPORTED) {
            return undecodable;
        } else if (nError != LIBRAW_NO_THUMBNAIL && nError != LIBRAW_UNSUPPORTED_THUMBNAIL) {
            return failed;
        }

        {
            CCodecHold hold(sink);
            nError = raw.unpack();
        }
        if (nError != LIBRAW_SUCCESS)
            return SRawOutcome { nError == LIBRAW_CANCELLED_BY_CALLBACK ? 0 : -2, RAW_TEXT_NONE };
        // The sensor-data fallback produces 8-bit sRGB with automatic white balance, no camera
        // matrix and no rotation.
        libraw_output_params_t& params = raw.imgdata.params;
        params.half_size = 1;
        params.output_bps = 8;
        params.output_color = 1;
        params.use_auto_wb = 1;
        params.use_camera_wb = 0;
        params.use_camera_matrix = 0;
        params.user_flip = 0;
        params.highlight = 0;
        params.user_qual = 0;
        nError = raw.dcraw_process();
        if (nError != LIBRAW_SUCCESS)
            return SRawOutcome { nError == LIBRAW_CANCELLED_BY_CALLBACK ? 0 : -2, RAW_TEXT_NONE };
        int nMemError = LIBRAW_SUCCESS;
        MemImagePtr pMem(raw.dcraw_make_mem_image(&nMemError));
        // A failed memory image reports 0 when a stop was requested, and -2 otherwise.
        if (!pMem || nMemError != LIBRAW_SUCCESS)
            return SRawOutcome { sink.IsStopped() ? 0 : -2, RAW_TEXT_NONE };
        const libraw_processed_image_t& mem = *pMem;
        if (mem.type != LIBRAW_IMAGE_BITMAP || mem.colors != 3 || mem.bits != 8 || mem.width < 16 || mem.height < 16
            || uint64_t { mem.data_size } < uint64_t { mem.width } * mem.height * 3)
            return undecodable;
        // A sink that refuses the image makes the file count as not decodable here.
        if (!sink.BeginImage(mem.width, mem.height, 8))
            return undecodable;
        const size_t nRowBytes = size_t { mem.width } * 3;
        for (uint32_t y = 0; y < mem.height; ++y) {
            if (!sink.Row(y, mem.data + y * nRowBytes))
                return SRawOutcome { 0, RAW_TEXT_NONE };
        }
        return SRawOutcome { 1, RAW_TEXT_NONE };
    } catch (const std::bad_alloc&) {
        return failed;
    } catch (...) {
        return failed;
    }
}

bool IsCameraRawFileHere(int fd)
{
    // Only open_datastream runs, with no progress handler attached, so nothing can cancel it.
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

int RawProgressCallback(void* pTask, int nStage, int nIteration, int nExpected)
{
    // Works like ProgressHandler but reports straight to a CTaskProgress; a null task never
    // cancels the decode.
    auto* pProgress = static_cast<CTaskProgress*>(pTask);
    if (pProgress == nullptr)
        return 0;
    const int32_t nPercent = PercentAtStage(nStage, nIteration, nExpected);
    if (nPercent >= 0)
        SetPercent(pProgress, static_cast<uint32_t>(nPercent));
    return pProgress->IsStopRequested() ? 1 : 0;
}

namespace {

// Answers only whether the decoder opened the file.
class CIdentifySink final : public IRawDecodeSink {
public:
    // Takes no lock and refuses any image or row, so only the headers' verdict comes back.
    void LockCodec() override { }
    void UnlockCodec() override { }
    bool BeginImage(uint32_t, uint32_t, uint32_t) override { return false; }
    bool Row(uint32_t, const uint8_t*) override { return false; }
};

} // namespace

bool IsCameraRawFile(int fd)
{
    // The descriptor is taken over and closed on every return path.
    CUniqueFd file(fd);
    if (file.Get() < 0)
        return false;
    // Asked on the window thread for a dropped file without an image
    // extension: a decoder that hangs on it is given up well before the
    // time a whole decode may take, and the file is taken as no raw one.
    constexpr auto kIdentifyTime = std::chrono::seconds(10);
    // steady_clock keeps the deadline unaffected by changes to the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + kIdentifyTime;
    CIdentifySink sink;
    SRawOutcome outcome;
    const ERawRun run = RunRawDecoder(
        file.Get(), kRawModeIdentify, {}, sink, [deadline] { return std::chrono::steady_clock::now() > deadline; },
        outcome);
    // True only when the run finished and the decoder program reported 1; a stop, a timeout or a
    // failure means the file is not treated as raw.
    return run == ERawRun::Finished && outcome.nResult == 1;
}
