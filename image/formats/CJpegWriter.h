#pragma once
// JPEG encoding through the libjpeg 6b interface: rows of three 8-bit samples
// in the order B, G, R, with an optional EXIF block (APP1), ICC profile
// (APP2 chunks) and comment (COM). Failures, a file that cannot be created
// included, are std::runtime_error exceptions whose text begins
// "libjpeg error: " (see CJpegReader.h).
//
// With more than one thread (SetThreads) the image is coded in stripes of
// whole MCU rows on worker threads, each stripe through a compressor of its
// own, and the stripes' Huffman codes are joined into the one scan the
// single-thread path writes: the file is the same byte for byte. Settings
// the stripes cannot reproduce (progressive or arithmetic coding, optimised
// tables, restart markers, smoothing) keep the single-thread path.
//
// Use: construct, SetImage, settings, WriteFile, destroy.

#include "image/core/CAImage.h"
#include "image/formats/CJpegReader.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

class CTaskProgress;

class CJpegWriter {
public:
    // Bytes of profile data per APP2 marker.
    static constexpr uint32_t kIccChunkSize = 65519;

    CJpegWriter();
    CJpegWriter(const CJpegWriter&) = delete;
    CJpegWriter& operator=(const CJpegWriter&) = delete;
    ~CJpegWriter();

    // Stores the blocks (not copied: they must stay valid until WriteFile
    // returns; null for none) and sets the image size, three B, G, R input
    // components and the library's defaults. pszComment null writes no COM
    // marker; an empty text writes one without payload.
    void SetImage(uint32_t nWidth, uint32_t nHeight, const uint8_t* pExifBlock, uint32_t nExifBlockSize,
        const uint8_t* pIccProfile, uint32_t nIccProfileSize, const char* pszComment);
    void SetFloatDct();
    // jpeg_set_quality (nQuality, force baseline false).
    void SetQuality(int32_t nQuality);
    // Threads that code the image (1, the default: the calling thread alone)
    // and the rows per stripe (rounded up to whole MCU rows; 0 chooses about
    // four stripes per thread).
    void SetThreads(int32_t nThreads, uint32_t nStripeRows = 0);
    // Writes the file: the markers, then the rows of the row reader until the
    // image is complete or the task's stop event is set. A stop leaves rows
    // missing, which fails finishing (an exception; the partial file stays).
    // The file is closed before any exception leaves. The stripes read the
    // rows from the reader's image themselves (CopyRowsTo, as NextRow does)
    // and set the task's step progress on the calling thread.
    void WriteFile(const std::filesystem::path& strPath, SImageRowReader& rowReader);
    // The same into an open stream, which stays open; it is flushed at the
    // end (a failed flush is an exception too).
    void WriteStream(FILE* pFile, SImageRowReader& rowReader);

    jpeg_compress_struct m_compress;
    const uint8_t* m_pExifBlock = nullptr;
    uint32_t m_nExifBlockSize = 0;
    const uint8_t* m_pIccProfile = nullptr;
    uint32_t m_nIccProfileSize = 0;
    const char* m_pszComment = nullptr;
    SJpegErrorState m_error;
    int32_t m_nThreads = 1;
    uint32_t m_nStripeRows = 0;

private:
    // The markers between the start of the image and the frame header.
    void WriteMarkers();
    bool SuitsStripes(const SImageRowReader& rowReader) const;
    void WriteStripes(FILE* pFile, SImageRowReader& rowReader);
};
