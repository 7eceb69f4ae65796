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

// The source's bytes from its start, for a walk over the scans that leaves
// the library's reading alone: a memory block is read in place, a file
// through a buffer of its own, its position put back afterwards.
class CSourceBytes {
public:
    CSourceBytes(const uint8_t* pData, size_t nSize)
        : m_pData(pData)
        , m_nSize(pData != nullptr ? nSize : 0)
    {
    }
    CSourceBytes(FILE* pFile, long nStart)
        : m_pFile(pFile)
        , m_pBuffer(new (std::nothrow) uint8_t[kBufferSize])
    {
        m_nRestore = std::ftell(pFile);
        m_bUsable = m_pBuffer != nullptr && m_nRestore >= 0 && std::fseek(pFile, nStart, SEEK_SET) == 0;
    }
    CSourceBytes(const CSourceBytes&) = delete;
    CSourceBytes& operator=(const CSourceBytes&) = delete;
    ~CSourceBytes()
    {
        if (m_pFile != nullptr && m_nRestore >= 0)
            std::fseek(m_pFile, m_nRestore, SEEK_SET);
    }
    // False when a file's position could not be told or set.
    bool IsUsable() const { return m_bUsable; }
    // The next byte, -1 at the end of the bytes.
    int Next()
    {
        if (m_nPos == m_nSize && !Refill())
            return -1;
        return m_pData[m_nPos++];
    }
    void Skip(uint32_t nBytes)
    {
        const size_t nHere = std::min<size_t>(nBytes, m_nSize - m_nPos);
        m_nPos += nHere;
        nBytes -= static_cast<uint32_t>(nHere);
        if (nBytes > 0 && m_pFile != nullptr && std::fseek(m_pFile, static_cast<long>(nBytes), SEEK_CUR) != 0)
            m_bUsable = false;
    }

private:
    static constexpr size_t kBufferSize = 65536;
    bool Refill()
    {
        if (m_pFile == nullptr || !m_bUsable)
            return false;
        m_nSize = std::fread(m_pBuffer.get(), 1, kBufferSize, m_pFile);
        m_pData = m_pBuffer.get();
        m_nPos = 0;
        return m_nSize > 0;
    }
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nPos = 0;
    FILE* m_pFile = nullptr;
    std::unique_ptr<uint8_t[]> m_pBuffer;
    long m_nRestore = -1;
    bool m_bUsable = true;
};

bool IsRestartMarker(int nMarker)
{
    return nMarker >= JPEG_RST0 && nMarker <= JPEG_RST0 + 7;
}

// The library's warnings that say the picture's data could not be read as
// they stand: data that end inside a scan, codes no table holds, restart
// markers out of their order or after bytes the interval did not code, a
// scan that breaks the progression. Warnings about markers outside the
// picture's data (an unknown colour transform, a broken profile chunk,
// stray bytes before a marker other than a restart) are no damage.
bool IsDamageWarning(const jpeg_error_mgr& err)
{
    const int nCode = err.msg_code;
    switch (nCode) {
    case JWRN_HIT_MARKER:
    case JWRN_JPEG_EOF:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_TOO_MUCH_DATA:
        return true;
    case JWRN_EXTRANEOUS_DATA:
        // The count of bytes, then the marker they came before.
        return IsRestartMarker(err.msg_parm.i[1]);
    default:
        return false;
    }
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
    // Beyond this the library would need a backing store, which it has not:
    // the request fails as an error.
    m_decompress.mem->max_memory_to_use = static_cast<long>(kMaxJpegCoefficientBytes);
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
    m_bDataEndedEarly = false;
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
    m_nFileStart = pFile != nullptr ? std::max(0L, std::ftell(pFile)) : 0;
    m_bInsertedEoi = false;
    m_bDataEndedEarly = false;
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

bool CJpegReader::ScansCodeTheFrame()
{
    jpeg_decompress_struct& info = m_decompress;
    // Arithmetic coding spends a small fraction of a bit on a likely block.
    if (info.arith_code)
        return true;
    const int nComponents = std::min(info.num_components, MAX_COMPONENTS);
    uint64_t blocks[MAX_COMPONENTS] = {};
    bool covered[MAX_COMPONENTS] = {};
    for (int ci = 0; ci < nComponents; ++ci)
        blocks[ci] = uint64_t(info.comp_info[ci].width_in_blocks) * info.comp_info[ci].height_in_blocks;
    auto allCovered = [&] { return std::all_of(covered, covered + nComponents, [](bool b) { return b; }); };

    std::unique_ptr<CSourceBytes> pSource = m_pFile != nullptr
        ? std::make_unique<CSourceBytes>(m_pFile, m_nFileStart)
        : std::make_unique<CSourceBytes>(m_pSourceData, m_nSourceSize);
    CSourceBytes& src = *pSource;
    if (!src.IsUsable() || src.Next() != 0xFF || src.Next() != 0xD8)
        return false;
    int nMarker = 0;
    while (src.IsUsable()) {
        if (nMarker == 0) {
            // Stray bytes between segments are passed over, as the library
            // passes them.
            int c = src.Next();
            while (c >= 0 && c != 0xFF)
                c = src.Next();
            while (c == 0xFF)
                c = src.Next();
            if (c < 0)
                break;
            nMarker = c;
        }
        const int nThis = nMarker;
        nMarker = 0;
        if (nThis == JPEG_EOI)
            break;
        if (nThis == 0 || nThis == 0x01 || IsRestartMarker(nThis))
            continue;
        const int nHigh = src.Next();
        const int nLow = src.Next();
        if (nLow < 0 || ((nHigh << 8) | nLow) < 2)
            break;
        const uint32_t nLength = static_cast<uint32_t>((nHigh << 8) | nLow) - 2;
        if (nThis != 0xDA) {
            src.Skip(nLength);
            continue;
        }
        // A scan: its components and spectral start, then its data up to
        // the first marker other than a restart (a stuffed 0xFF counts as
        // the byte it stands for).
        uint8_t header[1 + 2 * 4 + 3] = {};
        const uint32_t nHeader = std::min<uint32_t>(nLength, sizeof header);
        for (uint32_t i = 0; i < nHeader; ++i) {
            const int c = src.Next();
            if (c < 0)
                return allCovered();
            header[i] = static_cast<uint8_t>(c);
        }
        src.Skip(nLength - nHeader);
        const uint32_t nInScan = header[0];
        if (nInScan < 1 || nInScan > 4 || nLength < 1 + 2 * nInScan + 3)
            break;
        const uint32_t nSpectralStart = header[1 + 2 * nInScan];
        // Each entry of the scan is the first frame component of its id
        // the scan has not named yet, as the library takes it (some files
        // give every component one id).
        uint64_t nBlocks = 0;
        int scanComponents[4] = { -1, -1, -1, -1 };
        bool named[MAX_COMPONENTS] = {};
        for (uint32_t k = 0; k < nInScan; ++k) {
            for (int ci = 0; ci < nComponents; ++ci) {
                if (!named[ci] && info.comp_info[ci].component_id == header[1 + 2 * k]) {
                    named[ci] = true;
                    scanComponents[k] = ci;
                    nBlocks += blocks[ci];
                    break;
                }
            }
        }
        // Counted until the scan holds a bit a block, so that a sound file
        // is not read through once more for this. Progressive AC scans may
        // cover any number of blocks with a run: they are walked over, not
        // counted.
        uint64_t nBytes = 0;
        bool bCounting = !info.progressive_mode || nSpectralStart == 0;
        const auto count = [&] {
            if (!bCounting || ++nBytes * 8 < nBlocks)
                return false;
            bCounting = false;
            for (int ci : scanComponents) {
                if (ci >= 0)
                    covered[ci] = true;
            }
            return allCovered();
        };
        if (bCounting && nBlocks == 0 && count())
            return true;
        for (;;) {
            int c = src.Next();
            if (c < 0)
                break;
            if (c != 0xFF) {
                if (count())
                    return true;
                continue;
            }
            do
                c = src.Next();
            while (c == 0xFF);
            if (c < 0)
                break;
            if (c == 0) {
                if (count())
                    return true;
            } else if (!IsRestartMarker(c)) {
                nMarker = c;
                break;
            }
        }
    }
    return allCovered();
}

bool CJpegReader::StartDecompress()
{
    if (!ScansCodeTheFrame()) {
        m_bDataEndedEarly = true;
        ThrowJpegError(m_error,
            "Image data too short for " + std::to_string(m_decompress.image_width) + " x "
                + std::to_string(m_decompress.image_height) + " pixels");
    }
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
    // Damage ends the decode: the library would fill the rest with grey.
    const int nCode = pInfo->err->msg_code;
    if (nLevel < 0 && IsDamageWarning(*pInfo->err)) {
        if (nCode == JWRN_HIT_MARKER || nCode == JWRN_JPEG_EOF)
            reader.m_bDataEndedEarly = true;
        ERREXIT(pInfo, nCode);
    }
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
