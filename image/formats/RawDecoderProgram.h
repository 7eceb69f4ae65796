#pragma once
// Camera raw files are decoded by a program of their own (the raw decoder,
// started beside the running program), so that a fault of the decoder
// library on a hostile file (an abort, a crash, a loop, a runaway
// allocation) ends that program only: the caller refuses the file with
// kRawDecoderFailed and goes on.
//
// The caller opens the file once (a regular file only) and the decoder reads
// that very descriptor, inherited as its standard input; it never opens a
// name. Its address space and its time are bounded: a decoder over its
// memory is refused the allocation (builds with a sanitizer, whose shadow
// memory takes most of the address space, bound its resident memory
// instead), and one that runs past its time, or holds the codec semaphore
// past its hold time, is killed. A stop of the caller kills it at once. It
// is always reaped.
//
// What the decoder finds comes back over a pipe as messages (a tag and a
// size, then that many bytes); the caller holds every size against what that
// tag may carry and what it asked for, and hands each message on to a sink as
// it arrives, so that a picture's memory is touched only as its rows come.
// The same sink takes the decode when it runs in this process (the memory
// reader, used by the fuzz target), so both ways give the same result.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A build with a sanitizer reserves most of the address space for its shadow
// memory: there the decoder's resident memory is bounded instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VX_RAW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_RAW_SANITIZED 1
#endif
#endif
#ifndef VX_RAW_SANITIZED
#define VX_RAW_SANITIZED 0
#endif

// What the decoder reads from a file's headers: sizes and the shooting data.
// Texts are zero-terminated within their arrays (the receiver still reads
// them bounded).
struct SRawFileMeta {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nRawWidth = 0;
    int32_t nRawHeight = 0;
    int32_t nFlip = 0;
    // Non-zero for a sensor with a colour filter array.
    uint32_t nFilters = 0;
    float fIso = 0.0f;
    float fShutter = 0.0f;
    float fAperture = 0.0f;
    float fFocalLength = 0.0f;
    int64_t nTimestamp = 0;
    uint32_t gps[32] = {};
    char szMake[64] = {};
    char szModel[64] = {};
    char szDesc[512] = {};
    char szArtist[64] = {};
    char szLens[128] = {};
    char szLensMakerNotes[128] = {};
};

// Receives a decode as it goes. The decoder calls these in this order, any
// of them possibly missing: Metadata, LockCodec/UnlockCodec around each
// unpacking, WhiteBalance, Profile, Preview, BeginImage, then Row for each
// row from the top; Progress anywhere.
class IRawDecodeSink {
public:
    virtual ~IRawDecodeSink() = default;
    virtual void Progress(uint32_t /*nPercent*/) { }
    // Asked between the decoder's steps: true ends the decode.
    virtual bool IsStopped() { return false; }
    // Held around each unpacking of the file's data (the codec semaphore).
    virtual void LockCodec() = 0;
    virtual void UnlockCodec() = 0;
    virtual void Metadata(const SRawFileMeta& /*meta*/) { }
    // The white balance used (the four multipliers).
    virtual void WhiteBalance(const float /*wb*/[4]) { }
    // A built-in profile id (> 0), or -1 with the file's own profile bytes.
    virtual void Profile(int32_t /*nProfileId*/, const uint8_t* /*pData*/, size_t /*nSize*/) { }
    // The file's embedded JPEG preview; true when it served (the decode then
    // ends), false to have the sensor data decoded instead.
    virtual bool Preview(const uint8_t* /*pData*/, size_t /*nSize*/) { return false; }
    // The decoded picture's size and bits per sample (8 or 16, three
    // samples a pixel); false when it cannot be held.
    virtual bool BeginImage(uint32_t nWidth, uint32_t nHeight, uint32_t nBits) = 0;
    // Row y (from 0, in order) of the size BeginImage gave; false stops.
    virtual bool Row(uint32_t y, const uint8_t* pRow) = 0;
};

// How a decode ended: the reader's result code and which text goes with it.
enum ERawText : int32_t { RAW_TEXT_NONE = 0, RAW_TEXT_ERROR_LOADING = 1, RAW_TEXT_NO_MEMORY = 2 };
struct SRawOutcome {
    int32_t nResult = 0;
    int32_t nText = RAW_TEXT_NONE;
};

// What the decoder program is asked to do (its first argument).
inline constexpr const char* kRawModeLoad = "load";
inline constexpr const char* kRawModeThumb = "thumb";
inline constexpr const char* kRawModeIdentify = "identify";

// The decoder program's file name; it is looked for in the running
// program's own folder unless SetRawDecoderProgram named another.
inline constexpr const char* kRawDecoderName = "velantrix-raw-decoder";
void SetRawDecoderProgram(const std::filesystem::path& program);
std::filesystem::path RawDecoderProgram();

// Bounds of one decoder run: its address space in MB (or the limit the
// caller inherited, when that is lower), its time (time spent waiting for
// the codec semaphore not counted) and the time it may hold the codec
// semaphore at a stretch, which every other read of the program waits for:
// a sound 100-megapixel raw file unpacks in a few seconds, so a decoder that
// holds it longer is spinning on a hostile file. Tests lower them.
struct SRawDecoderLimits {
    uint64_t nMemoryMb = 6144;
    std::chrono::milliseconds time { 120000 };
    std::chrono::milliseconds codecHold { 20000 };
};
void SetRawDecoderLimits(const SRawDecoderLimits& limits);
SRawDecoderLimits GetRawDecoderLimits();

enum class ERawRun {
    // The decoder program could not be started (missing, not executable):
    // errno says why; no file can be decoded until it is mended.
    NotStarted,
    // The decoder ended with an outcome.
    Finished,
    // isStopped said so, or the sink stopped at a row: the decoder was
    // killed.
    Stopped,
    // The sink could not hold the picture (BeginImage said false).
    Refused,
    // The decoder died, ran out of its time or memory, held the codec
    // semaphore past its hold time, or broke the message rules: the file is
    // refused.
    Failed,
};

// Runs the decoder program in the given mode with its arguments on the
// regular file open at fd (kept open; the caller closes it), handing what it
// sends to sink; isStopped is asked at least every 50 ms.
ERawRun RunRawDecoder(int fd, const char* pszMode, const std::vector<std::string>& args, IRawDecodeSink& sink,
    const std::function<bool()>& isStopped, SRawOutcome& outcome);

// The reason a decoder that could not be started (errno nError) gives for
// every file: it names the program's path.
std::string RawDecoderNotStartedText(const std::filesystem::path& program, int nError);

// Bounds this process's address space to nMemoryMb, or keeps the limit it
// inherited where that is lower; false when no bound could be set. The
// decoder program calls it in builds without a sanitizer
// (kRawDecoderBoundsAddressSpace).
bool BoundAddressSpace(uint64_t nMemoryMb);
inline constexpr bool kRawDecoderBoundsAddressSpace = !VX_RAW_SANITIZED;

// The decoder program's side: the main function of the program (argv[1] the
// mode). The file is standard input, messages go to descriptor 3 and answers
// come from descriptor 4.
int RawDecoderProgramMain(int argc, char** argv);
