#include "image/formats/CJpegWriter.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/pixels/CAImageRGB8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

struct SFileCloser {
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};

// Throws unless the row reader feeds rows of at least nWidth pixels.
void CheckRowSource(SJpegErrorState& error, const SImageRowReader& rowReader, uint32_t nWidth)
{
    if (rowReader.pImage == nullptr || rowReader.pLine == nullptr || rowReader.pLine->GetRow(0) == nullptr
        || rowReader.pLine->GetWidth(false) < nWidth)
        ThrowJpegError(error, "The row source does not match the image");
}

} // namespace

CJpegWriter::CJpegWriter()
{
    std::memset(&m_compress, 0, sizeof m_compress);
    m_compress.err = InitJpegErrorManager(m_error);
    CallJpeg(m_error, [&] { jpeg_create_compress(&m_compress); });
    m_compress.client_data = this;
}

CJpegWriter::~CJpegWriter()
{
    jpeg_destroy_compress(&m_compress);
}

void CJpegWriter::SetImage(uint32_t nWidth, uint32_t nHeight, const uint8_t* pExifBlock, uint32_t nExifBlockSize,
    const uint8_t* pIccProfile, uint32_t nIccProfileSize, const char* pszComment)
{
    m_pExifBlock = pExifBlock;
    m_nExifBlockSize = pExifBlock != nullptr ? nExifBlockSize : 0;
    m_pIccProfile = pIccProfile;
    m_nIccProfileSize = pIccProfile != nullptr ? nIccProfileSize : 0;
    m_pszComment = pszComment;
    m_compress.image_width = nWidth;
    m_compress.image_height = nHeight;
    m_compress.input_components = 3;
    m_compress.in_color_space = JCS_EXT_BGR;
    CallJpeg(m_error, [&] { jpeg_set_defaults(&m_compress); });
}

void CJpegWriter::SetFloatDct()
{
    m_compress.dct_method = JDCT_FLOAT;
}

void CJpegWriter::SetQuality(int32_t nQuality)
{
    CallJpeg(m_error, [&] { jpeg_set_quality(&m_compress, nQuality, FALSE); });
}

void CJpegWriter::WriteFile(const std::filesystem::path& strPath, SImageRowReader& rowReader)
{
    m_error.strMessages.clear();
    CheckRowSource(m_error, rowReader, m_compress.image_width);
    // Closed on every path, before an exception leaves.
    std::unique_ptr<FILE, SFileCloser> pFile(std::fopen(strPath.c_str(), "wb"));
    if (!pFile)
        ThrowJpegError(m_error, "Cannot create " + strPath.string() + ": " + std::strerror(errno));
    WriteStream(pFile.get(), rowReader);
    FILE* pDone = pFile.release();
    if (std::fclose(pDone) != 0)
        ThrowJpegError(m_error, "Cannot write " + strPath.string() + ": " + std::strerror(errno));
}

void CJpegWriter::WriteStream(FILE* pFile, SImageRowReader& rowReader)
{
    m_error.strMessages.clear();
    CheckRowSource(m_error, rowReader, m_compress.image_width);

    const uint32_t nChunks = (m_nIccProfileSize + kIccChunkSize - 1) / kIccChunkSize;
    if (nChunks > 255)
        ThrowJpegError(m_error, "ICC profile too large for JPEG markers");

    CallJpeg(m_error, [&] {
        jpeg_stdio_dest(&m_compress, pFile);
        jpeg_start_compress(&m_compress, TRUE);
        if (m_pExifBlock != nullptr)
            jpeg_write_marker(&m_compress, JPEG_APP0 + 1, m_pExifBlock, m_nExifBlockSize);
        for (uint32_t i = 0; i < nChunks; ++i) {
            const uint32_t nOffset = i * kIccChunkSize;
            const uint32_t nBytes = std::min(kIccChunkSize, m_nIccProfileSize - nOffset);
            jpeg_write_m_header(&m_compress, JPEG_APP0 + 2, 14 + nBytes);
            // The signature with its terminating zero byte.
            for (char c : "ICC_PROFILE")
                jpeg_write_m_byte(&m_compress, c);
            jpeg_write_m_byte(&m_compress, static_cast<int>(i + 1));
            jpeg_write_m_byte(&m_compress, static_cast<int>(nChunks));
            for (uint32_t k = 0; k < nBytes; ++k)
                jpeg_write_m_byte(&m_compress, m_pIccProfile[nOffset + k]);
        }
        if (m_pszComment != nullptr) {
            jpeg_write_marker(&m_compress, JPEG_COM, reinterpret_cast<const JOCTET*>(m_pszComment),
                static_cast<unsigned int>(std::strlen(m_pszComment)));
        }
    });

    while (m_compress.next_scanline < m_compress.image_height) {
        if (rowReader.pTask != nullptr && rowReader.pTask->IsStopRequested())
            break;
        JSAMPROW rows[1] = { rowReader.pLine->GetRow(0) };
        CallJpeg(m_error, [&] { jpeg_write_scanlines(&m_compress, rows, 1); });
        rowReader.NextRow();
    }

    // Missing rows (a stop) make finishing fail with the library's error.
    CallJpeg(m_error, [&] { jpeg_finish_compress(&m_compress); });
    if (std::fflush(pFile) != 0 || std::ferror(pFile) != 0)
        ThrowJpegError(m_error, std::string("Cannot write: ") + std::strerror(errno));
}
