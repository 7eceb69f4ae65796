#pragma once
// JPEG decoding through the libjpeg 6b interface. Pixels come out as three
// 8-bit samples in the order B, G, R (the order of the 8-bit images). Every
// fatal library error becomes a std::runtime_error whose text is
// "libjpeg error: " followed by all messages the library produced during the
// operation, each ending in a line feed; callers catch it around any sequence
// of calls and turn it into their result code.
//
// Use: construct, set a source, ReadHeader, settings, StartDecompress, rows,
// FinishDecompress or Abort, destroy. After an exception only Abort or the
// destructor may follow. One object, one thread.
//
// A picture costs what its bytes code. StartDecompress holds the declared
// size against the bytes of the scans before anything of that size is
// asked for: every Huffman-coded sequential scan, and a progressive
// picture's DC scans, code at least one bit for each block of their
// components (only progressive AC scans cover many blocks with one symbol),
// so a frame whose scans hold fewer bits than blocks is refused, as cut
// short. Arithmetic-coded scans have no such floor and are not held. The
// library's coefficient arrays are bounded by kMaxJpegCoefficientBytes, and
// its warnings about the picture's data (data that end early, bad codes, a
// broken progression, lost restart markers) end the decode as errors: a
// picture that cannot be read whole is refused, never shown in part.

#include "image/core/Results.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>

// Shared by the reader and the writer: the collected messages of the current
// operation and the jump target of the innermost guarded library call.
struct SJpegErrorState {
    // The library's error manager with a link back to its state (the
    // library hands the routines only the manager).
    struct SManager {
        jpeg_error_mgr pub;
        SJpegErrorState* pOwner;
    } mgr;
    std::string strMessages;
    std::jmp_buf* pJump = nullptr;
};

// Installs the error routines into state.mgr and returns it for the
// library's err field.
jpeg_error_mgr* InitJpegErrorManager(SJpegErrorState& state);
// "libjpeg error: " followed by the collected messages.
std::string MakeJpegErrorText(const SJpegErrorState& state);
// Appends a message of the wrapper's own (a line feed is added) and throws
// the error exception.
[[noreturn]] void ThrowJpegError(SJpegErrorState& state, const std::string& strMessage);

// Runs f, a sequence of plain library calls on the object whose error state
// is given, and turns a fatal library error inside it into the exception.
// f must not hold C++ objects with destructors: a library error leaves it
// through longjmp.
template <typename F> void CallJpeg(SJpegErrorState& state, F&& f)
{
    std::jmp_buf jump;
    std::jmp_buf* pOuter = state.pJump;
    state.pJump = &jump;
    if (setjmp(jump) != 0) {
        state.pJump = pOuter;
        ThrowJpegError(state, std::string());
    }
    f();
    state.pJump = pOuter;
}

class CJpegReader {
public:
    // Bytes read from a file per request.
    static constexpr size_t kFileBlockSize = 32768;
    // The most memory the library's whole-picture buffers (the coefficients
    // of a progressive or multi-scan picture) may take: those of a picture
    // at the pixel cap with three full-size components, and room for the
    // row buffers.
    static constexpr uint64_t kMaxJpegCoefficientBytes = kMaxImagePixels * 6 + (uint64_t(256) << 20);

    CJpegReader();
    CJpegReader(const CJpegReader&) = delete;
    CJpegReader& operator=(const CJpegReader&) = delete;
    ~CJpegReader();

    // Reads from a memory block that must outlive the reader. A request for
    // data beyond the block is refused, so a truncated block fails the decode.
    void SetSourceMemory(const uint8_t* pData, size_t nSize);
    // Reads from an open file (the caller closes it after the reader is
    // done). A file that lacks only its end marker decodes; one that ends
    // before its image data are complete fails.
    void SetSourceFile(FILE* pFile);

    // Reads the header (an image is required), keeps the EXIF block met on
    // the way, computes the output size and reassembles the ICC profile.
    // True when a complete profile was found. Throws on a library error, on
    // data that end inside the header and on images above kMaxImagePixels.
    bool ReadHeader();
    void SetFullScale();
    // The smallest of the scales 1/8, 1/4, 1/2 whose output is at least
    // nWidth x nHeight; 1/1 when none is.
    void SetScaleForSize(uint32_t nWidth, uint32_t nHeight);
    // Three samples per pixel, B, G, R.
    void SetOutputRGB();
    void SetDitherMode(J_DITHER_MODE mode);
    void DisableQuantize();
    // Fast integer inverse DCT without fancy upsampling (thumbnails).
    void SetFastDecoding();
    void Abort();
    // False only when the source ran out of data. Throws, before the
    // library takes the picture's memory, when the scans cannot code the
    // declared size.
    bool StartDecompress();
    bool FinishDecompress();
    // Decodes the next output row into pRow (output width x components
    // bytes); the number of rows read, 0 when the source ran out of data.
    uint32_t ReadScanline(uint8_t* pRow);

    uint32_t GetOutputWidth() const { return m_decompress.output_width; }
    uint32_t GetOutputHeight() const { return m_decompress.output_height; }
    uint32_t GetOutputComponents() const { return static_cast<uint32_t>(m_decompress.output_components); }
    uint32_t GetOutputScanline() const { return m_decompress.output_scanline; }
    // True once a file source has run out of data (the end marker was then
    // supplied): a decode that fails after it has met a file cut short.
    bool RanOutOfData() const { return m_bInsertedEoi; }
    // True when a failed decode failed for want of data: the file ran out,
    // the picture's data ended early, or its scans hold too few bytes for
    // its size.
    bool IsCutShort() const { return m_bInsertedEoi || m_bDataEndedEarly; }

    // The APP1 marker processor: keeps an "Exif" payload (the last one wins),
    // skips every other APP1 marker. FALSE only when the source suspends.
    static boolean ExifMarkerProcessor(j_decompress_ptr pInfo);

    jpeg_decompress_struct m_decompress;
    // The EXIF block of the file, in the decompressor's pool: valid until the
    // reader is destroyed; null and 0 until an APP1 "Exif" marker is read.
    uint8_t* m_pExifBlock = nullptr;
    uint32_t m_nExifBlockSize = 0;
    // The ICC profile reassembled by ReadHeader, owned by the reader.
    std::unique_ptr<uint8_t[]> m_pIccProfile;
    uint32_t m_nIccProfileSize = 0;
    SJpegErrorState m_error;

private:
    void SetScale(uint32_t nDenom);
    void RecalcOutput();
    void ReadIccProfile();
    // Whether the scans hold bits enough for the blocks of the frame (see
    // above); reads the source from its start without moving the library's
    // place in it.
    bool ScansCodeTheFrame();
    static void OnEmitMessage(j_common_ptr pInfo, int nLevel);

    // Source state (memory block or file).
    jpeg_source_mgr m_source {};
    const uint8_t* m_pSourceData = nullptr;
    size_t m_nSourceSize = 0;
    FILE* m_pFile = nullptr;
    // Where the file's JPEG begins (its position when it was set).
    long m_nFileStart = 0;
    std::unique_ptr<uint8_t[]> m_pFileBuffer;
    bool m_bInsertedEoi = false;
    bool m_bDataEndedEarly = false;
    // The library's own message emitter, which gets every message the reader
    // does not turn into an error.
    void (*m_pfnEmitMessage)(j_common_ptr, int) = nullptr;
};
