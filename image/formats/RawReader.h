#pragma once
// Camera raw reading through LibRaw: a half-size, 16-bit RGB decode with the
// project's raw options (output colour space and its profile, demosaic,
// wavelet noise reduction, exposure shift, highlight blending, white
// balance), and the image's EXIF record filled from the decoder's metadata.
//
// Result codes (LoadResult): 1 loaded; 0 stopped by the task's stop event
// (no text); -1 unreadable or corrupt file ("Error loading file"; a decoded
// image of an unexpected layout gives -1 without text); -2 memory exhausted
// ("Not enough memory"); -3 a file the decoder does not recognise (the caller
// adds the text). Whenever the result is not 1 the image holds no pixels.
// No exception leaves these functions.
//
// Only the unpacking of the raw data holds g_CodecSemaphore; the rest of the
// decode runs beside other decoders. A null task is allowed: nothing is then
// reported and nothing can stop the load.

#include "image/core/Results.h"
#include "image/formats/RawDecoderProgram.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

class CAImage;
class CTaskProgress;

// Cap on the decoder's raw-data buffers, in MB: room for the largest image
// the library accepts (2^28 sensor pixels of 16 bits) with four samples per
// pixel for the rare full-colour raw layouts.
inline constexpr uint32_t kRawMaxMemoryMb = 2048;

// The caller's raw options, as the loader passes them on.
struct SRawLoadOptions {
    bool bPreview = false;
    // EV; 0 none, -3 automatic.
    int32_t nExposure = 0;
    // 0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB, 3 wide gamut RGB, 4 the file's own.
    int32_t nRawColorSpace = 0;
    bool bRawNoiseReduction = false;
    // 2 linear interpolation, anything else AHD.
    int32_t nRawDemosaic = 0;
    bool bLightRecovery = false;
    // Four multipliers, read and written (may be null).
    float* pWbMultipliers = nullptr;
    // Cap on the decoder's raw buffers in MB.
    uint32_t nMaxRawMemoryMb = kRawMaxMemoryMb;
};

// The decoder settings one load hands to LibRaw, made from the raw options
// and the camera's multipliers.
struct SRawProcessOptions {
    int32_t nUserQual = 3;
    int32_t nHighlight = 0;
    int32_t nOutputColor = 1;
    // Built-in profile id to store into the image; 0 keeps the profile, -1
    // stores the file's own profile.
    int32_t nProfileId = 0;
    float fThreshold = 0.0f;
    int32_t nExpCorrec = 0;
    float fExpShift = 1.0f;
    int32_t nNoAutoBright = 1;
    float userMul[4] = {};
    int32_t nUseCameraWb = 0;
};

// Builds the decoder settings. camMul holds the camera's four multipliers and
// is normalised in place (divided by the largest of the first three when
// that is not 0). When all four of options.pWbMultipliers are non-zero they
// are the balance used; otherwise the normalised camera multipliers are used
// and written into options.pWbMultipliers (when it is not null).
SRawProcessOptions MakeRawProcessOptions(const SRawLoadOptions& options, bool bFileHasProfile, float camMul[4]);

// Decodes the raw file at strPath into pImage (any image class; the loader
// passes a 16-bit RGB image). The file is opened once, as a regular file
// only, and decoded from that descriptor; anything else (missing, a folder,
// a FIFO or a device) gives -1 with "Error loading file" at once.
// (CAImage::LoadRaw.)

// The decode of the regular file open at fd (kept open), run in the raw
// decoder program (RawDecoderProgram.h): a decoder that dies, runs out of its
// time or memory, or sends what was not asked for gives -1 with "the raw
// decoder failed on this file"; a stop kills it and gives 0.
LoadResult LoadRawFromFile(CAImage* pImage, int fd, CTaskProgress* pTask, const SRawLoadOptions& options);

// The same decode run in this process, from a raw file held in memory
// (nSize bytes at pData, which must outlive the call): what the decoder
// program runs, given bytes instead of a file (fuzzing, tests).
LoadResult LoadRawFromMemory(
    CAImage* pImage, const uint8_t* pData, size_t nSize, CTaskProgress* pTask, const SRawLoadOptions& options);

// LibRaw's progress handler; pTask is the load's CTaskProgress or null.
// Stage 8 (raw data loading) at iteration 0 sets 5 % of the task's range,
// stage 2048 (interpolation) 30 + 50 * iteration / expected %. Returns
// non-zero, which cancels the decode, when the task's stop event is set.
int RawProgressCallback(void* pTask, int nStage, int nIteration, int nExpected);

// Whether the camera-raw reader recognises the file open on fd (taken and
// closed): only its identification runs (the headers), nothing is unpacked,
// in the raw decoder program; a decoder that fails recognises nothing.
bool IsCameraRawFile(int fd);

// The decoder program's work, in the calling process, on the file open at fd
// (taken and closed): the loader's decode, the thumbnail's (results 1, 0
// stopped, -1 damaged, -2 not decodable here; the embedded JPEG preview
// first, offered to the sink, then the sensor data as 8-bit rows), and the
// identification alone.
SRawOutcome DecodeRawFile(int fd, const SRawLoadOptions& options, IRawDecodeSink& sink);
SRawOutcome DecodeRawThumbnail(int fd, IRawDecodeSink& sink);
bool IsCameraRawFileHere(int fd);
