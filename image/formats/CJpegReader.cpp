#include "image/formats/CJpegReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include <jerror.h>

namespace {

SJpegErrorState& StateOf(j_common_ptr pInfo)
{
    return *reinterpret_cast<SJpegErrorState::SManager*>(pInfo->err)->pOwner;
}

// Appends the library's current message (at most JMSG_LENGTH_MAX characters)
// and a line feed to the messages of the operation.
void OnOutputMessage(j_common_ptr pInfo)
{
    char szBuffer[JMSG_LENGTH_MAX];
    (*pInfo->err->format_message)(pInfo, szBuffer);
    szBuffer[JMSG_LENGTH_MAX - 1] = 0;
    SJpegErrorState& state = StateOf(pInfo);
    state.strMessages += szBuffer;
    state.strMessages += '\n';
}

// The library never regains control after a fatal error: the guarded call
// that reached it resumes and throws.
void OnErrorExit(j_common_ptr pInfo)
{
    OnOutputMessage(pInfo);
    SJpegErrorState& state = StateOf(pInfo);
    if (state.pJump != nullptr)
        std::longjmp(*state.pJump, 1);
    // Every library call is guarded; a stray one still must not return.
    throw std::runtime_error(MakeJpegErrorText(state));
}

CJpegReader& ReaderOf(j_decompress_ptr pInfo)
{
    return *static_cast<CJpegReader*>(pInfo->client_data);
}

void InitSource(j_decompress_ptr) { }
void TermSource(j_decompress_ptr) { }

// A memory block holds everything there is: asking for more suspends, and
// the reader never resumes, so the decode fails.
boolean FillFromMemory(j_decompress_ptr)
{
    return FALSE;
}

void SkipInput(j_decompress_ptr pInfo, long nBytes)
{
    jpeg_source_mgr* pSrc = pInfo->src;
    if (nBytes <= 0)
        return;
    size_t nSkip = static_cast<size_t>(nBytes);
    while (nSkip > pSrc->bytes_in_buffer) {
        nSkip -= pSrc->bytes_in_buffer;
        pSrc->next_input_byte += pSrc->bytes_in_buffer;
        pSrc->bytes_in_buffer = 0;
        if (!(*pSrc->fill_input_buffer)(pInfo))
            return;
    }
    pSrc->next_input_byte += nSkip;
    pSrc->bytes_in_buffer -= nSkip;
}

constexpr uint8_t kIccSignature[12] = { 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0 };
constexpr uint32_t kIccHeaderSize = 14;

} // namespace

jpeg_error_mgr* InitJpegErrorManager(SJpegErrorState& state)
{
    jpeg_std_error(&state.mgr.pub);
    state.mgr.pub.error_exit = OnErrorExit;
    state.mgr.pub.output_message = OnOutputMessage;
    state.mgr.pOwner = &state;
    return &state.mgr.pub;
}

std::string MakeJpegErrorText(const SJpegErrorState& state)
{
    return "libjpeg error: " + state.strMessages;
}

void ThrowJpegError(SJpegErrorState& state, const std::string& strMessage)
{
    if (!strMessage.empty()) {
        state.strMessages += strMessage;
        state.strMessages += '\n';
    }
    throw std::runtime_error(MakeJpegErrorText(state));
}

// ---------------------------------------------------------------------------
// CJpegReader

CJpegReader::CJpegReader()
{
    std::memset(&m_decompress, 0, sizeof m_decompress);
    m_decompress.err = InitJpegErrorManager(m_error);
    CallJpeg(m_error, [&] {
        jpeg_create_decompress(&m_decompress);
        jpeg_set_marker_processor(&m_decompress, JPEG_APP0 + 1, ExifMarkerProcessor);
    });
    m_decompress.client_data = this;
    m_pfnEmitMessage = m_error.mgr.pub.emit_message;
    m_error.mgr.pub.emit_message = OnEmitMessage;
    m_source.init_source = InitSource;
    m_source.fill_input_buffer = FillFromMemory;
    m_source.skip_input_data = SkipInput;
    m_source.resync_to_restart = jpeg_resync_to_restart;
    m_source.term_source = TermSource;
}

CJpegReader::~CJpegReader()
{
    m_pIccProfile.reset();
    jpeg_destroy_decompress(&m_decompress);
}

void CJpegReader::SetSourceMemory(const uint8_t* pData, size_t nSize)
{
    m_pSourceData = pData;
    m_nSourceSize = nSize;
    m_pFile = nullptr;
    m_source.fill_input_buffer = FillFromMemory;
    m_source.next_input_byte = pData;
    m_source.bytes_in_buffer = pData != nullptr ? nSize : 0;
    m_decompress.src = &m_source;
}

void CJpegReader::SetSourceFile(FILE* pFile)
{
    if (!m_pFileBuffer)
        m_pFileBuffer.reset(new uint8_t[kFileBlockSize]);
    m_pFile = pFile;
    m_bInsertedEoi = false;
    m_source.fill_input_buffer = [](j_decompress_ptr pInfo) -> boolean {
        CJpegReader& reader = ReaderOf(pInfo);
        if (reader.m_pFile == nullptr)
            return FALSE;
        const size_t nRead = std::fread(reader.m_pFileBuffer.get(), 1, kFileBlockSize, reader.m_pFile);
        if (nRead == 0) {
            // Files that end without their end marker (but with all their
            // data) still decode: the end marker is supplied once. Should the
            // decoder then miss data, OnEmitMessage ends the decode.
            if (reader.m_bInsertedEoi)
                return FALSE;
            static const JOCTET eoi[2] = { 0xFF, JPEG_EOI };
            reader.m_bInsertedEoi = true;
            reader.m_source.next_input_byte = eoi;
            reader.m_source.bytes_in_buffer = 2;
            return TRUE;
        }
        reader.m_source.next_input_byte = reader.m_pFileBuffer.get();
        reader.m_source.bytes_in_buffer = nRead;
        return TRUE;
    };
    m_source.next_input_byte = nullptr;
    m_source.bytes_in_buffer = 0;
    m_decompress.src = &m_source;
}

bool CJpegReader::ReadHeader()
{
    m_error.strMessages.clear();
    m_pIccProfile.reset();
    m_nIccProfileSize = 0;
    if (m_decompress.src == nullptr)
        ThrowJpegError(m_error, "No data source");

    CallJpeg(m_error, [&] {
        jpeg_save_markers(&m_decompress, JPEG_APP0 + 2, 0xFFFF);
        if (jpeg_read_header(&m_decompress, TRUE) != JPEG_HEADER_OK)
            ERREXIT(&m_decompress, JERR_INPUT_EOF);
    });

    // Sizes come from the file: refuse what no pixel buffer should be
    // reserved for (64-bit product, the factors are at most 65500).
    const uint64_t nPixels = uint64_t(m_decompress.image_width) * m_decompress.image_height;
    if (nPixels > kMaxImagePixels) {
        ThrowJpegError(m_error,
            "Image too large: " + std::to_string(m_decompress.image_width) + " x "
                + std::to_string(m_decompress.image_height) + " pixels");
    }

    // Colour images come out as B, G, R unless a caller asks otherwise.
    if (m_decompress.out_color_space == JCS_RGB)
        m_decompress.out_color_space = JCS_EXT_BGR;
    RecalcOutput();
    ReadIccProfile();
    return m_pIccProfile != nullptr;
}

void CJpegReader::ReadIccProfile()
{
    const jpeg_saved_marker_ptr pNone = nullptr;
    jpeg_saved_marker_ptr chunks[256];
    std::fill(std::begin(chunks), std::end(chunks), pNone);
    uint32_t nCount = 0;
    uint64_t nTotal = 0;
    for (jpeg_saved_marker_ptr p = m_decompress.marker_list; p != nullptr; p = p->next) {
        if (p->marker != JPEG_APP0 + 2 || p->data_length < kIccHeaderSize
            || std::memcmp(p->data, kIccSignature, sizeof kIccSignature) != 0)
            continue;
        const uint32_t nSeq = p->data[12];
        const uint32_t nOf = p->data[13];
        // Every chunk must agree on the count; sequence numbers run 1..count
        // without repeats.
        if (nOf == 0 || (nCount != 0 && nOf != nCount) || nSeq == 0 || nSeq > nOf || chunks[nSeq] != nullptr)
            return;
        nCount = nOf;
        chunks[nSeq] = p;
        nTotal += p->data_length - kIccHeaderSize;
    }
    if (nCount == 0 || nTotal == 0)
        return;
    for (uint32_t i = 1; i <= nCount; ++i) {
        if (chunks[i] == nullptr)
            return;
    }
    std::unique_ptr<uint8_t[]> pProfile(new (std::nothrow) uint8_t[nTotal]);
    if (!pProfile)
        return;
    uint8_t* pOut = pProfile.get();
    for (uint32_t i = 1; i <= nCount; ++i) {
        const uint32_t nBytes = chunks[i]->data_length - kIccHeaderSize;
        std::memcpy(pOut, chunks[i]->data + kIccHeaderSize, nBytes);
        pOut += nBytes;
    }
    m_pIccProfile = std::move(pProfile);
    m_nIccProfileSize = static_cast<uint32_t>(nTotal);
}

void CJpegReader::RecalcOutput()
{
    CallJpeg(m_error, [&] { jpeg_calc_output_dimensions(&m_decompress); });
}

void CJpegReader::SetScale(uint32_t nDenom)
{
    m_decompress.scale_num = 1;
    m_decompress.scale_denom = nDenom;
    RecalcOutput();
}

void CJpegReader::SetFullScale()
{
    SetScale(1);
}

void CJpegReader::SetScaleForSize(uint32_t nWidth, uint32_t nHeight)
{
    for (uint32_t nDenom : { 8u, 4u, 2u }) {
        SetScale(nDenom);
        if (m_decompress.output_width >= nWidth && m_decompress.output_height >= nHeight)
            return;
    }
    SetScale(1);
}

void CJpegReader::SetOutputRGB()
{
    m_decompress.out_color_space = JCS_EXT_BGR;
    RecalcOutput();
}

void CJpegReader::SetDitherMode(J_DITHER_MODE mode)
{
    m_decompress.dither_mode = mode;
    RecalcOutput();
}

void CJpegReader::DisableQuantize()
{
    m_decompress.quantize_colors = FALSE;
    RecalcOutput();
}

void CJpegReader::SetFastDecoding()
{
    m_decompress.dct_method = JDCT_IFAST;
    m_decompress.do_fancy_upsampling = FALSE;
}

void CJpegReader::Abort()
{
    jpeg_abort_decompress(&m_decompress);
}

bool CJpegReader::StartDecompress()
{
    boolean bStarted = FALSE;
    CallJpeg(m_error, [&] { bStarted = jpeg_start_decompress(&m_decompress); });
    return bStarted != FALSE;
}

bool CJpegReader::FinishDecompress()
{
    boolean bFinished = FALSE;
    CallJpeg(m_error, [&] { bFinished = jpeg_finish_decompress(&m_decompress); });
    return bFinished != FALSE;
}

uint32_t CJpegReader::ReadScanline(uint8_t* pRow)
{
    JDIMENSION nRows = 0;
    CallJpeg(m_error, [&] {
        JSAMPROW rows[1] = { pRow };
        nRows = jpeg_read_scanlines(&m_decompress, rows, 1);
    });
    return nRows;
}

void CJpegReader::OnEmitMessage(j_common_ptr pInfo, int nLevel)
{
    // Entropy data that stop at the end marker supplied for a file that ended
    // early: the file is truncated, not merely missing its end marker.
    CJpegReader& reader = ReaderOf(reinterpret_cast<j_decompress_ptr>(pInfo));
    if (nLevel < 0 && pInfo->err->msg_code == JWRN_HIT_MARKER && reader.m_bInsertedEoi)
        ERREXIT(pInfo, JWRN_JPEG_EOF);
    (*reader.m_pfnEmitMessage)(pInfo, nLevel);
}

boolean CJpegReader::ExifMarkerProcessor(j_decompress_ptr pInfo)
{
    CJpegReader& reader = ReaderOf(pInfo);
    jpeg_source_mgr* pSrc = pInfo->src;
    // Bytes are consumed as they are read: the sources never resume after
    // suspending, so a suspension here ends the decode.
    auto readByte = [&](uint32_t& nByte) -> bool {
        if (pSrc->bytes_in_buffer == 0 && !(*pSrc->fill_input_buffer)(pInfo))
            return false;
        nByte = *pSrc->next_input_byte++;
        --pSrc->bytes_in_buffer;
        return true;
    };

    uint32_t nHigh = 0, nLow = 0;
    if (!readByte(nHigh) || !readByte(nLow))
        return FALSE;
    const uint32_t nLength = (nHigh << 8) | nLow;
    if (nLength < 2)
        ERREXIT(pInfo, JERR_BAD_LENGTH);
    uint32_t nRemaining = nLength - 2;

    // A marker too short for its four-byte name is skipped as it stands.
    if (nRemaining < 4) {
        (*pSrc->skip_input_data)(pInfo, static_cast<long>(nRemaining));
        return TRUE;
    }
    uint8_t name[4];
    for (uint8_t& b : name) {
        uint32_t nByte = 0;
        if (!readByte(nByte))
            return FALSE;
        b = static_cast<uint8_t>(nByte);
    }
    nRemaining -= 4;
    if (std::memcmp(name, "Exif", 4) != 0) {
        (*pSrc->skip_input_data)(pInfo, static_cast<long>(nRemaining));
        return TRUE;
    }

    const uint32_t nBlockSize = nLength - 2;
    auto* pBlock = static_cast<uint8_t*>(
        (*pInfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(pInfo), JPOOL_PERMANENT, nBlockSize));
    std::memcpy(pBlock, name, 4);
    uint8_t* pOut = pBlock + 4;
    while (nRemaining > 0) {
        if (pSrc->bytes_in_buffer == 0 && !(*pSrc->fill_input_buffer)(pInfo))
            return FALSE;
        const uint32_t nChunk = static_cast<uint32_t>(std::min<size_t>(nRemaining, pSrc->bytes_in_buffer));
        std::memcpy(pOut, pSrc->next_input_byte, nChunk);
        pOut += nChunk;
        pSrc->next_input_byte += nChunk;
        pSrc->bytes_in_buffer -= nChunk;
        nRemaining -= nChunk;
    }
    reader.m_pExifBlock = pBlock;
    reader.m_nExifBlockSize = nBlockSize;
    return TRUE;
}
