#include "image/formats/CJpegWriter.h"

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/ClaimedRows.h"
#include "image/formats/JpegEntropyCoder.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <jerror.h>
// The method table of the library's entropy coder, which the striped path
// replaces in its stripes' compressors.
#include <jpegint.h>

namespace {

struct SFileCloser {
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};

// Throws unless the row reader feeds rows of at least nWidth pixels.
void CheckRowSource(SJpegErrorState& error, const SImageRowReader& rowReader, uint32_t nWidth)
{
    if (rowReader.pImage == nullptr || rowReader.pLine == nullptr || rowReader.pLine->GetRow(0) == nullptr
        || rowReader.pLine->GetWidth(false) < nWidth
        || (rowReader.pVia != nullptr
            && (rowReader.pVia->m_nImageKind != IMAGE_KIND_RGB16 || rowReader.pVia->GetWidth(false) < nWidth
                || rowReader.pVia->GetHeight(false) < 1)))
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

void CJpegWriter::SetThreads(int32_t nThreads, uint32_t nStripeRows)
{
    m_nThreads = std::max(1, nThreads);
    m_nStripeRows = nStripeRows;
}

void CJpegWriter::WriteMarkers()
{
    const uint32_t nChunks = (m_nIccProfileSize + kIccChunkSize - 1) / kIccChunkSize;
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

    if ((m_nIccProfileSize + kIccChunkSize - 1) / kIccChunkSize > 255)
        ThrowJpegError(m_error, "ICC profile too large for JPEG markers");

    if (m_nThreads > 1 && SuitsStripes(rowReader)) {
        WriteStripes(pFile, rowReader);
        return;
    }

    CallJpeg(m_error, [&] {
        jpeg_stdio_dest(&m_compress, pFile);
        jpeg_start_compress(&m_compress, TRUE);
        WriteMarkers();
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

// ---------------------------------------------------------------------------
// Stripes on worker threads
//
// Every stripe but the last holds whole MCU rows, and without smoothing the
// library computes each MCU row from its own rows alone, padding only at the
// right and bottom edges of the image: a stripe's compressor gets the very
// coefficients the whole image's compressor gets for those rows. Only the DC
// predictors at the start of a stripe differ (the library starts from 0), so
//  - a stripe's first MCU is kept uncoded and coded when the stripes are
//    joined in order, after the previous stripe's last DC values;
//  - the library's own coder codes the other MCUs, each DC value lowered by
//    the last DC value of its component in the first MCU: the differences it
//    codes are then those of the whole image;
//  - after the last MCU it codes a marker MCU whose code is known and ends in
//    a zero bit, so that the one bits of its padding can be told apart and
//    the stripe's exact number of bits found.
// The coder's MCU routine is replaced in the stripes' compressors by one that
// does this around the library's.

namespace {

// Images of fewer stripes than this per thread balance poorly.
constexpr uint32_t kStripesPerThread = 4;
constexpr int32_t kMaxStripeThreads = 32;
constexpr uint32_t kWaitSliceMs = 100;
// The marker MCU: every block without AC coefficients but the last, which
// has only its last one, of this value (coded "10").
constexpr JCOEF kEndMarkValue = 2;
constexpr int kEndMarkSymbol = 0xE2; // 14 zeros (after three runs of 16), size 2

// How the blocks of an MCU are coded: component and tables per block, and
// the length of the marker MCU's code.
struct SMcuLayout {
    int nBlocks = 0;
    int comp[C_MAX_BLOCKS_IN_MCU] = {};
    const SJpegHuffCodes* pDc[C_MAX_BLOCKS_IN_MCU] = {};
    const SJpegHuffCodes* pAc[C_MAX_BLOCKS_IN_MCU] = {};
    uint64_t nEndMarkBits = 0;
};

uint64_t EndMarkBits(const SMcuLayout& layout)
{
    uint64_t nBits = 0;
    for (int b = 0; b < layout.nBlocks; ++b) {
        nBits += layout.pDc[b]->size[0];
        if (b + 1 < layout.nBlocks)
            nBits += layout.pAc[b]->size[kJpegEndOfBlock];
    }
    const SJpegHuffCodes& ac = *layout.pAc[layout.nBlocks - 1];
    return nBits + 3 * ac.size[kJpegSixteenZeros] + ac.size[kEndMarkSymbol] + 2;
}

// A coded stripe.
struct SStripe {
    // The MCUs after the first.
    CJpegBitString bits;
    // The first MCU's blocks, coded when the predictors before it are known.
    JCOEF firstMcu[C_MAX_BLOCKS_IN_MCU][DCTSIZE2] = {};
    // Each component's last DC value: the predictors of the next stripe.
    int lastDc[MAX_COMPS_IN_SCAN] = {};
    uint64_t nMcus = 0;
};

// A growing memory destination, kept by a worker for all its stripes.
struct SMemoryDestination {
    jpeg_destination_mgr pub;
    std::unique_ptr<uint8_t[]> pData;
    size_t nCapacity = 0;
    bool bNoMemory = false;

    size_t Size() const { return nCapacity - pub.free_in_buffer; }
};

void InitMemory(j_compress_ptr pCompress)
{
    auto* pDest = reinterpret_cast<SMemoryDestination*>(pCompress->dest);
    if (!pDest->pData) {
        const size_t nCapacity = size_t(1) << 16;
        pDest->pData.reset(new (std::nothrow) uint8_t[nCapacity]);
        if (!pDest->pData) {
            pDest->bNoMemory = true;
            ERREXIT1(pCompress, JERR_OUT_OF_MEMORY, 0);
        }
        pDest->nCapacity = nCapacity;
    }
    pDest->pub.next_output_byte = pDest->pData.get();
    pDest->pub.free_in_buffer = pDest->nCapacity;
}

boolean GrowMemory(j_compress_ptr pCompress)
{
    // Called with the buffer full.
    auto* pDest = reinterpret_cast<SMemoryDestination*>(pCompress->dest);
    const size_t nCapacity = pDest->nCapacity * 2;
    uint8_t* pData = new (std::nothrow) uint8_t[nCapacity];
    if (pData == nullptr) {
        pDest->bNoMemory = true;
        ERREXIT1(pCompress, JERR_OUT_OF_MEMORY, 0);
    }
    std::memcpy(pData, pDest->pData.get(), pDest->nCapacity);
    pDest->pData.reset(pData);
    pDest->pub.next_output_byte = pData + pDest->nCapacity;
    pDest->pub.free_in_buffer = nCapacity - pDest->nCapacity;
    pDest->nCapacity = nCapacity;
    return TRUE;
}

void TermMemory(j_compress_ptr) { }

// What the replaced routines of a stripe's compressor reach through its
// client_data.
struct SStripeContext {
    const SMcuLayout* pLayout = nullptr;
    SStripe* pStripe = nullptr;
    const SMemoryDestination* pDest = nullptr;
    boolean (*pfnEncodeMcu)(j_compress_ptr, JBLOCKROW*) = nullptr;
    void (*pfnFinishPass)(j_compress_ptr) = nullptr;
    // What each component's DC values are lowered by.
    int dcOffset[MAX_COMPS_IN_SCAN] = {};
    // Where the entropy-coded segment begins in the destination.
    size_t nScanStart = 0;
};

boolean EncodeStripeMcu(j_compress_ptr pCompress, JBLOCKROW* pMcu)
{
    SStripeContext& context = *static_cast<SStripeContext*>(pCompress->client_data);
    const SMcuLayout& layout = *context.pLayout;
    SStripe& stripe = *context.pStripe;
    if (stripe.nMcus++ == 0) {
        for (int b = 0; b < layout.nBlocks; ++b) {
            std::memcpy(stripe.firstMcu[b], pMcu[b][0], sizeof(JBLOCK));
            stripe.lastDc[layout.comp[b]] = pMcu[b][0][0];
        }
        std::memcpy(context.dcOffset, stripe.lastDc, sizeof context.dcOffset);
        context.nScanStart = context.pDest->Size();
        return TRUE;
    }
    // The blocks are the coefficient buffer's workspace for this MCU only.
    for (int b = 0; b < layout.nBlocks; ++b) {
        JCOEF& nDc = pMcu[b][0][0];
        const int ci = layout.comp[b];
        stripe.lastDc[ci] = nDc;
        nDc = static_cast<JCOEF>(nDc - context.dcOffset[ci]);
    }
    return context.pfnEncodeMcu(pCompress, pMcu);
}

// Codes the marker MCU before the library's coder pads its last byte.
void FinishStripePass(j_compress_ptr pCompress)
{
    SStripeContext& context = *static_cast<SStripeContext*>(pCompress->client_data);
    const SMcuLayout& layout = *context.pLayout;
    // Each block repeats its component's last (lowered) DC value.
    JBLOCK blocks[C_MAX_BLOCKS_IN_MCU];
    JBLOCKROW rows[C_MAX_BLOCKS_IN_MCU];
    std::memset(blocks, 0, sizeof blocks);
    for (int b = 0; b < layout.nBlocks; ++b) {
        const int ci = layout.comp[b];
        blocks[b][0] = static_cast<JCOEF>(context.pStripe->lastDc[ci] - context.dcOffset[ci]);
        rows[b] = &blocks[b];
    }
    blocks[layout.nBlocks - 1][DCTSIZE2 - 1] = kEndMarkValue;
    if (!context.pfnEncodeMcu(pCompress, rows))
        ERREXIT(pCompress, JERR_CANT_SUSPEND);
    context.pfnFinishPass(pCompress);
}

// The markers of the striped path, into the stream through a buffer that
// the writer empties itself after the scan header (the library's stdio
// destination would hold the last bytes until the image is finished).
struct SStreamDestination {
    jpeg_destination_mgr pub;
    FILE* pFile;
    JOCTET buffer[4096];
};

void InitStream(j_compress_ptr pCompress)
{
    auto* pDest = reinterpret_cast<SStreamDestination*>(pCompress->dest);
    pDest->pub.next_output_byte = pDest->buffer;
    pDest->pub.free_in_buffer = sizeof pDest->buffer;
}

boolean EmptyStream(j_compress_ptr pCompress)
{
    auto* pDest = reinterpret_cast<SStreamDestination*>(pCompress->dest);
    if (std::fwrite(pDest->buffer, 1, sizeof pDest->buffer, pDest->pFile) != sizeof pDest->buffer)
        ERREXIT(pCompress, JERR_FILE_WRITE);
    InitStream(pCompress);
    return TRUE;
}

void TermStream(j_compress_ptr) { }

// A compressor for stripes of the image the writer's compressor describes:
// the same colour spaces, sampling, tables and DCT; heights set per stripe.
void CopyCodingSettings(jpeg_compress_struct& c, const jpeg_compress_struct& m)
{
    c.image_width = m.image_width;
    c.image_height = m.image_height;
    c.input_components = m.input_components;
    c.in_color_space = m.in_color_space;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, m.jpeg_color_space);
    for (int ci = 0; ci < m.num_components; ++ci) {
        c.comp_info[ci].h_samp_factor = m.comp_info[ci].h_samp_factor;
        c.comp_info[ci].v_samp_factor = m.comp_info[ci].v_samp_factor;
        c.comp_info[ci].quant_tbl_no = m.comp_info[ci].quant_tbl_no;
        c.comp_info[ci].dc_tbl_no = m.comp_info[ci].dc_tbl_no;
        c.comp_info[ci].ac_tbl_no = m.comp_info[ci].ac_tbl_no;
    }
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        if (m.quant_tbl_ptrs[i] == nullptr)
            continue;
        if (c.quant_tbl_ptrs[i] == nullptr)
            c.quant_tbl_ptrs[i] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&c));
        std::memcpy(c.quant_tbl_ptrs[i]->quantval, m.quant_tbl_ptrs[i]->quantval, sizeof m.quant_tbl_ptrs[i]->quantval);
    }
    // The stripes' own coder checks its tables at the start even though it
    // is replaced.
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        for (auto [pFrom, ppTo] : { std::pair { m.dc_huff_tbl_ptrs[i], &c.dc_huff_tbl_ptrs[i] },
                 std::pair { m.ac_huff_tbl_ptrs[i], &c.ac_huff_tbl_ptrs[i] } }) {
            if (pFrom == nullptr)
                continue;
            if (*ppTo == nullptr)
                *ppTo = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&c));
            std::memcpy((*ppTo)->bits, pFrom->bits, sizeof pFrom->bits);
            std::memcpy((*ppTo)->huffval, pFrom->huffval, sizeof pFrom->huffval);
        }
    }
    c.dct_method = m.dct_method;
    c.smoothing_factor = m.smoothing_factor;
    c.CCIR601_sampling = m.CCIR601_sampling;
    c.optimize_coding = FALSE;
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
}

// What the stripes share: the work, the coded stripes in order, stripes
// joined already (their buffers used again) and the first failure.
struct SStripeJob {
    CAImage* pImage = nullptr;
    // The rows pass through 16-bit RGB rows (the reader's pVia).
    bool bThrough16 = false;
    const jpeg_compress_struct* pMain = nullptr;
    const SMcuLayout* pLayout = nullptr;
    uint32_t nRowsPerStripe = 0;
    uint32_t nStripes = 0;
    uint32_t nGroupRows = 0;
    uint64_t nMcusPerRow = 0;

    std::atomic<uint32_t> nNext { 0 };
    std::atomic<bool> bStop { false };
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::unique_ptr<SStripe>> done;
    std::vector<std::unique_ptr<SStripe>> spare;
    bool bFailed = false;
    bool bNoMemory = false;
    std::string strMessages;

    std::unique_ptr<SStripe> TakeSpare()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                std::unique_ptr<SStripe> p = std::move(spare.back());
                spare.pop_back();
                return p;
            }
        }
        return std::make_unique<SStripe>();
    }

    void GiveBack(std::unique_ptr<SStripe> p)
    {
        std::lock_guard<std::mutex> lock(mutex);
        spare.push_back(std::move(p));
    }

    void Fail(bool bMemory, const std::string& strText)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!bFailed) {
                bFailed = true;
                bNoMemory = bMemory;
                strMessages = strText;
            }
        }
        bStop.store(true);
        ready.notify_all();
    }
};

// One worker thread's compressor, destroyed on every path.
struct SStripeCompressor {
    SStripeCompressor()
    {
        std::memset(&c, 0, sizeof c);
        c.err = InitJpegErrorManager(error);
        CallJpeg(error, [&] { jpeg_create_compress(&c); });
        dest.pub.init_destination = InitMemory;
        dest.pub.empty_output_buffer = GrowMemory;
        dest.pub.term_destination = TermMemory;
    }
    SStripeCompressor(const SStripeCompressor&) = delete;
    SStripeCompressor& operator=(const SStripeCompressor&) = delete;
    ~SStripeCompressor() { jpeg_destroy_compress(&c); }

    SJpegErrorState error;
    jpeg_compress_struct c;
    SMemoryDestination dest {};
};

// Codes stripe s into stripe; false when a stop came first.
bool EncodeStripe(
    SStripeJob& job, SStripeCompressor& compressor, CAImageRGB8& rows, CAImage* pThrough, uint32_t s, SStripe& stripe)
{
    jpeg_compress_struct& c = compressor.c;
    const uint32_t nFirst = s * job.nRowsPerStripe;
    const uint32_t nRows = std::min(job.nRowsPerStripe, job.pMain->image_height - nFirst);
    stripe.nMcus = 0;
    SStripeContext context;
    context.pLayout = job.pLayout;
    context.pStripe = &stripe;
    context.pDest = &compressor.dest;
    c.image_height = nRows;
    c.client_data = &context;
    CallJpeg(compressor.error, [&] { jpeg_start_compress(&c, TRUE); });
    // The compressor must make the MCUs of the writer's own.
    if (c.blocks_in_MCU != job.pLayout->nBlocks || c.MCUs_per_row != job.nMcusPerRow) {
        jpeg_abort_compress(&c);
        ThrowJpegError(compressor.error, "A stripe's layout differs from the image's");
    }
    context.pfnEncodeMcu = c.entropy->encode_mcu;
    context.pfnFinishPass = c.entropy->finish_pass;
    c.entropy->encode_mcu = EncodeStripeMcu;
    c.entropy->finish_pass = FinishStripePass;
    const uint64_t nMcus = job.nMcusPerRow * c.MCU_rows_in_scan;
    JSAMPROW rowPointers[MAX_SAMP_FACTOR * DCTSIZE];
    for (uint32_t y = 0; y < nRows; y += job.nGroupRows) {
        if (job.bStop.load()) {
            jpeg_abort_compress(&c);
            return false;
        }
        const uint32_t n = std::min(job.nGroupRows, nRows - y);
        SImageRowReader::CopyRows(job.pImage, pThrough, &rows, nFirst + y, n, c.image_width);
        for (uint32_t i = 0; i < n; ++i)
            rowPointers[i] = rows.GetRow(i);
        CallJpeg(compressor.error, [&] { jpeg_write_scanlines(&c, rowPointers, n); });
    }
    if (stripe.nMcus != nMcus) {
        jpeg_abort_compress(&c);
        ThrowJpegError(compressor.error, "A stripe was not coded completely");
    }
    CallJpeg(compressor.error, [&] { jpeg_finish_compress(&c); });

    // The segment between the scan header and the end-of-image marker.
    const uint8_t* pData = compressor.dest.pData.get();
    const size_t nEnd = compressor.dest.Size();
    if (nEnd < context.nScanStart + 2 || pData[nEnd - 2] != 0xFF || pData[nEnd - 1] != JPEG_EOI)
        ThrowJpegError(compressor.error, "A stripe's scan has no end");
    const size_t nScanBytes = nEnd - 2 - context.nScanStart;
    stripe.bits.Clear();
    if (!stripe.bits.Reserve(nScanBytes))
        throw std::bad_alloc();
    if (!stripe.bits.SetFromScan(pData + context.nScanStart, nScanBytes, job.pLayout->nEndMarkBits))
        ThrowJpegError(compressor.error, "A stripe's scan does not end as coded");
    return true;
}

uint32_t StripeWorker(SStripeJob& job)
{
    try {
        SStripeCompressor compressor;
        try {
            CallJpeg(compressor.error, [&] { CopyCodingSettings(compressor.c, *job.pMain); });
            compressor.c.dest = &compressor.dest.pub;
            CAImageRGB8 rows;
            if (!rows.Allocate(job.pMain->image_width, job.nGroupRows))
                throw std::bad_alloc();
            CAImageRGB16 through;
            if (job.bThrough16 && !through.Allocate(job.pMain->image_width, job.nGroupRows))
                throw std::bad_alloc();
            ForClaimedRows(job.nNext, job.nStripes, 1u, [&](uint32_t s, uint32_t) {
                if (job.bStop.load())
                    return false;
                std::unique_ptr<SStripe> pStripe = job.TakeSpare();
                if (!EncodeStripe(job, compressor, rows, job.bThrough16 ? &through : nullptr, s, *pStripe))
                    return false;
                {
                    std::lock_guard<std::mutex> lock(job.mutex);
                    job.done[s] = std::move(pStripe);
                }
                job.ready.notify_all();
                return true;
            });
        } catch (const std::runtime_error& e) {
            // The destination's lack of memory comes as a library error.
            if (compressor.dest.bNoMemory)
                throw std::bad_alloc();
            job.Fail(false,
                compressor.error.strMessages.empty() ? std::string(e.what()) + '\n' : compressor.error.strMessages);
        }
    } catch (const std::bad_alloc&) {
        job.Fail(true, std::string());
    } catch (const std::exception& e) {
        job.Fail(false, std::string(e.what()) + '\n');
    }
    return 0;
}

} // namespace

bool CJpegWriter::SuitsStripes(const SImageRowReader& rowReader) const
{
    const jpeg_compress_struct& m = m_compress;
    // One sequential Huffman scan of all components, coded with the given
    // tables, every MCU row from its own rows, read from the whole image.
    if (m.raw_data_in || m.input_components != 3 || m.data_precision != 8 || m.arith_code || m.optimize_coding
        || m.scan_info != nullptr || m.restart_interval != 0 || m.restart_in_rows != 0 || m.smoothing_factor != 0
        || m.CCIR601_sampling || m.num_components < 1 || m.num_components > MAX_COMPS_IN_SCAN || m.image_width == 0
        || m.image_height == 0 || m.image_width > rowReader.pImage->GetWidth(true)
        || m.image_height > rowReader.pImage->GetHeight(true))
        return false;
    int nBlocks = 0;
    for (int ci = 0; ci < m.num_components; ++ci) {
        const jpeg_component_info& comp = m.comp_info[ci];
        if (comp.h_samp_factor < 1 || comp.h_samp_factor > MAX_SAMP_FACTOR || comp.v_samp_factor < 1
            || comp.v_samp_factor > MAX_SAMP_FACTOR || comp.dc_tbl_no < 0 || comp.dc_tbl_no >= NUM_HUFF_TBLS
            || comp.ac_tbl_no < 0 || comp.ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
        // A single component is coded block by block, whatever its factors.
        if (m.num_components == 1 && (comp.h_samp_factor != 1 || comp.v_samp_factor != 1))
            return false;
        nBlocks += comp.h_samp_factor * comp.v_samp_factor;
        const JHUFF_TBL* pDc = m.dc_huff_tbl_ptrs[comp.dc_tbl_no];
        const JHUFF_TBL* pAc = m.ac_huff_tbl_ptrs[comp.ac_tbl_no];
        SJpegHuffCodes codes;
        if (pDc == nullptr || pAc == nullptr || !MakeJpegHuffCodes(*pDc, codes) || !CoversBaselineSymbols(codes, true)
            || !MakeJpegHuffCodes(*pAc, codes) || !CoversBaselineSymbols(codes, false))
            return false;
    }
    return nBlocks <= C_MAX_BLOCKS_IN_MCU;
}

void CJpegWriter::WriteStripes(FILE* pFile, SImageRowReader& rowReader)
{
    CTaskProgress* pTask = rowReader.pTask;
    const uint32_t nHeight = m_compress.image_height;

    // The markers and tables up to the scan header, as the single-thread
    // path writes them: the image is started and left before its first row.
    SStreamDestination dest {};
    dest.pub.init_destination = InitStream;
    dest.pub.empty_output_buffer = EmptyStream;
    dest.pub.term_destination = TermStream;
    dest.pFile = pFile;
    struct SDestinationReset {
        jpeg_compress_struct& c;
        ~SDestinationReset()
        {
            jpeg_abort_compress(&c);
            c.dest = nullptr;
        }
    } resetDestination { m_compress };
    m_compress.dest = &dest.pub;
    JSAMPROW noRows[1] = { rowReader.pLine->GetRow(0) };
    CallJpeg(m_error, [&] {
        jpeg_start_compress(&m_compress, TRUE);
        WriteMarkers();
        jpeg_write_scanlines(&m_compress, noRows, 0);
    });
    const size_t nHeaderBytes = sizeof dest.buffer - dest.pub.free_in_buffer;
    if (std::fwrite(dest.buffer, 1, nHeaderBytes, pFile) != nHeaderBytes)
        ThrowJpegError(m_error, std::string("Cannot write: ") + std::strerror(errno));

    // The scan's layout as the writer's compressor set it up.
    SJpegHuffCodes dcCodes[NUM_HUFF_TBLS], acCodes[NUM_HUFF_TBLS];
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (m_compress.dc_huff_tbl_ptrs[i] != nullptr)
            MakeJpegHuffCodes(*m_compress.dc_huff_tbl_ptrs[i], dcCodes[i]);
        if (m_compress.ac_huff_tbl_ptrs[i] != nullptr)
            MakeJpegHuffCodes(*m_compress.ac_huff_tbl_ptrs[i], acCodes[i]);
    }
    SMcuLayout layout;
    layout.nBlocks = m_compress.blocks_in_MCU;
    for (int b = 0; b < layout.nBlocks; ++b) {
        const int ci = m_compress.MCU_membership[b];
        const jpeg_component_info* pComp = m_compress.cur_comp_info[ci];
        layout.comp[b] = ci;
        layout.pDc[b] = &dcCodes[pComp->dc_tbl_no];
        layout.pAc[b] = &acCodes[pComp->ac_tbl_no];
    }
    layout.nEndMarkBits = EndMarkBits(layout);

    SStripeJob job;
    job.pImage = rowReader.pImage;
    job.bThrough16 = rowReader.pVia != nullptr;
    job.pMain = &m_compress;
    job.pLayout = &layout;
    job.nGroupRows = static_cast<uint32_t>(m_compress.max_v_samp_factor) * DCTSIZE;
    job.nMcusPerRow = m_compress.MCUs_per_row;
    const uint32_t nGroups = m_compress.total_iMCU_rows;
    const uint32_t nWanted = static_cast<uint32_t>(std::min(m_nThreads, kMaxStripeThreads));
    const uint32_t nGroupsPerStripe = std::min(nGroups,
        m_nStripeRows != 0
            ? m_nStripeRows / job.nGroupRows + (m_nStripeRows % job.nGroupRows != 0 ? 1 : 0)
            : std::max<uint32_t>(1, (nGroups + nWanted * kStripesPerThread - 1) / (nWanted * kStripesPerThread)));
    job.nRowsPerStripe = nGroupsPerStripe * job.nGroupRows;
    job.nStripes = (nGroups + nGroupsPerStripe - 1) / nGroupsPerStripe;
    job.done.resize(job.nStripes);

    // Destroyed (joined) before the job they use; told to stop first.
    std::vector<std::unique_ptr<CWorkerThread>> threads;
    struct SStopOnExit {
        SStripeJob& job;
        std::vector<std::unique_ptr<CWorkerThread>>& threads;
        ~SStopOnExit()
        {
            job.bStop.store(true);
            threads.clear();
        }
    } stopOnExit { job, threads };
    const int32_t nThreads = static_cast<int32_t>(std::min(nWanted, job.nStripes));
    for (int32_t i = 0; i < nThreads; ++i)
        threads.push_back(
            std::make_unique<CWorkerThread>([&job] { return StripeWorker(job); }, ThreadPriority::BelowNormal));
    for (auto& pThread : threads)
        pThread->Resume();

    // The stripes joined in order as they come.
    CJpegScanWriter scan(pFile);
    CJpegBitString firstMcu;
    int predictors[MAX_COMPS_IN_SCAN] = {};
    bool bStopped = false;
    for (uint32_t s = 0; s < job.nStripes && !bStopped; ++s) {
        std::unique_ptr<SStripe> pStripe;
        {
            std::unique_lock<std::mutex> lock(job.mutex);
            for (;;) {
                if (job.bFailed)
                    break;
                if (pTask != nullptr && pTask->IsStopRequested()) {
                    bStopped = true;
                    break;
                }
                if (job.done[s]) {
                    pStripe = std::move(job.done[s]);
                    break;
                }
                job.ready.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
            }
        }
        if (!pStripe)
            break;
        firstMcu.Clear();
        if (!firstMcu.Reserve(size_t(layout.nBlocks) * kMaxJpegBlockBytes))
            throw std::bad_alloc();
        for (int b = 0; b < layout.nBlocks; ++b) {
            int& nPredictor = predictors[layout.comp[b]];
            if (!EncodeJpegBlock(firstMcu, pStripe->firstMcu[b], nPredictor, *layout.pDc[b], *layout.pAc[b]))
                ThrowJpegError(m_error, "DCT coefficient out of range");
            nPredictor = pStripe->firstMcu[b][0];
        }
        firstMcu.Finish();
        scan.Append(firstMcu);
        scan.Append(pStripe->bits);
        std::memcpy(predictors, pStripe->lastDc, sizeof predictors);
        job.GiveBack(std::move(pStripe));
        if (pTask != nullptr)
            pTask->SetStepProgress(std::min(nHeight, (s + 1) * job.nRowsPerStripe), nHeight);
    }

    job.bStop.store(true);
    std::vector<CWorkerThread*> handles;
    for (auto& pThread : threads)
        handles.push_back(pThread.get());
    WaitForAllThreads(handles.data(), static_cast<int>(handles.size()), kWaitSliceMs, [] {});
    threads.clear();
    if (job.bFailed) {
        if (job.bNoMemory)
            throw std::bad_alloc();
        m_error.strMessages += job.strMessages;
        ThrowJpegError(m_error, std::string());
    }
    if (bStopped)
        ThrowJpegError(m_error, "Stopped before the image was complete");
    if (!scan.Finish() || std::fflush(pFile) != 0 || std::ferror(pFile) != 0)
        ThrowJpegError(m_error, std::string("Cannot write: ") + std::strerror(errno));
}
