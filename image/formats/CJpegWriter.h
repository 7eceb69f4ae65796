#pragma once
// JPEG encoding through the libjpeg 6b interface: rows of three 8-bit samples
// in the order B, G, R, with an optional EXIF block (APP1), ICC profile
// (APP2 chunks) and comment (COM). Failures, a file that cannot be created
// included, are std::runtime_error exceptions whose text begins
// "libjpeg error: " (see CJpegReader.h).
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
    // Writes the file: the markers, then the rows of the row reader until the
    // image is complete or the task's stop event is set. A stop leaves rows
    // missing, which fails finishing (an exception; the partial file stays).
    // The file is closed before any exception leaves.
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
};
