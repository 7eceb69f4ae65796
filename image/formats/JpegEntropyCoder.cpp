#include "image/formats/JpegEntropyCoder.h"

#include <algorithm>
#include <new>

namespace {

// Position in natural (row-major) order of the k-th coefficient in zigzag order.
constexpr uint8_t kNaturalOrder[64] = { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52,
    45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };

// Largest size (bits of magnitude) of a DC difference and of an AC
// coefficient for 8-bit samples.
constexpr int kMaxDcSize = 11;
constexpr int kMaxAcSize = 10;

constexpr int kEndOfBlock = kJpegEndOfBlock;
constexpr int kSixteenZeros = kJpegSixteenZeros;

int MagnitudeSize(int v)
{
    const uint32_t u = v < 0 ? uint32_t(-v) : uint32_t(v);
    return u == 0 ? 0 : 32 - __builtin_clz(u);
}

// The nSize low bits that follow a symbol: the value itself when positive,
// the value minus one (its one's complement) when negative.
uint32_t ValueBits(int v, int nSize)
{
    return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << nSize) - 1);
}

} // namespace

bool MakeJpegHuffCodes(const JHUFF_TBL& table, SJpegHuffCodes& codes)
{
    codes = SJpegHuffCodes();
    uint8_t sizes[257];
    int nCount = 0;
    for (int nLength = 1; nLength <= 16; ++nLength) {
        const int n = table.bits[nLength];
        if (nCount + n > 256)
            return false;
        for (int i = 0; i < n; ++i)
            sizes[nCount++] = static_cast<uint8_t>(nLength);
    }
    sizes[nCount] = 0;
    // Codes of one length are consecutive; the next length continues with
    // the following value shifted left. A code that no longer fits its
    // length means the counts are not a prefix code.
    uint16_t assigned[256];
    uint32_t nCode = 0;
    int nSize = sizes[0];
    for (int p = 0; sizes[p] != 0;) {
        while (sizes[p] == nSize)
            assigned[p++] = static_cast<uint16_t>(nCode++);
        if (nCode >= (1u << nSize))
            return false;
        nCode <<= 1;
        ++nSize;
    }
    for (int p = 0; p < nCount; ++p) {
        const uint8_t nSymbol = table.huffval[p];
        if (codes.size[nSymbol] != 0)
            return false;
        codes.code[nSymbol] = assigned[p];
        codes.size[nSymbol] = sizes[p];
    }
    return true;
}

bool CoversBaselineSymbols(const SJpegHuffCodes& codes, bool bDc)
{
    if (bDc) {
        for (int nSize = 0; nSize <= kMaxDcSize; ++nSize) {
            if (codes.size[nSize] == 0)
                return false;
        }
        return true;
    }
    if (codes.size[kEndOfBlock] == 0 || codes.size[kSixteenZeros] == 0)
        return false;
    for (int nRun = 0; nRun < 16; ++nRun) {
        for (int nSize = 1; nSize <= kMaxAcSize; ++nSize) {
            if (codes.size[(nRun << 4) | nSize] == 0)
                return false;
        }
    }
    return true;
}

bool CJpegBitString::Reserve(size_t nBytes) noexcept
{
    // Room for the bytes Finish may add as well.
    const size_t nNeed = m_nBytes + nBytes + 8;
    if (nNeed <= m_nCapacity)
        return true;
    const size_t nCapacity = std::max({ nNeed, m_nCapacity * 2, size_t(1) << 16 });
    std::unique_ptr<uint8_t[]> pData(new (std::nothrow) uint8_t[nCapacity]);
    if (!pData)
        return false;
    if (m_nBytes != 0)
        std::memcpy(pData.get(), m_pData.get(), m_nBytes);
    m_pData = std::move(pData);
    m_nCapacity = nCapacity;
    return true;
}

void CJpegBitString::Finish()
{
    if (m_nAcc == 0)
        return;
    // Whole bytes first, then a last one filled with zero bits.
    const int nPad = (8 - m_nAcc % 8) % 8;
    const uint64_t acc = m_acc << nPad;
    const int nBytes = (m_nAcc + nPad) / 8;
    for (int i = nBytes - 1; i >= 0; --i)
        m_pData[m_nBytes++] = static_cast<uint8_t>(acc >> (8 * i));
    if (nPad != 0) {
        --m_nBytes;
        m_nTail = 8 - nPad;
    }
    m_nAcc = 0;
}

bool CJpegBitString::SetFromScan(const uint8_t* pScan, size_t nBytes, uint64_t nTrailingBits) noexcept
{
    uint8_t* pOut = m_pData.get();
    size_t i = 0, n = 0;
    while (i < nBytes) {
        // Eight bytes at once while none is 0xFF (a zero byte of ~w).
        if (nBytes - i >= 8) {
            uint64_t w;
            std::memcpy(&w, pScan + i, 8);
            const uint64_t x = ~w;
            if (((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) == 0) {
                std::memcpy(pOut + n, &w, 8);
                n += 8;
                i += 8;
                continue;
            }
        }
        const uint8_t b = pScan[i++];
        pOut[n++] = b;
        if (b == 0xFF) {
            if (i == nBytes || pScan[i] != 0)
                return false;
            ++i;
        }
    }
    if (n == 0)
        return false;
    // The padding: the one bits after the last zero bit.
    const int nPad = __builtin_ctz(~uint32_t(pOut[n - 1]));
    if (nPad > 7 || uint64_t(n) * 8 - nPad < nTrailingBits)
        return false;
    const uint64_t nBits = uint64_t(n) * 8 - nPad - nTrailingBits;
    m_nBytes = static_cast<size_t>(nBits / 8);
    m_nTail = static_cast<int>(nBits % 8);
    m_acc = 0;
    m_nAcc = 0;
    return true;
}

void CJpegBitString::Clear()
{
    m_nBytes = 0;
    m_acc = 0;
    m_nAcc = 0;
    m_nTail = 0;
}

bool EncodeJpegBlock(
    CJpegBitString& out, const JCOEF* pBlock, int nLastDc, const SJpegHuffCodes& dc, const SJpegHuffCodes& ac)
{
    const int nDiff = pBlock[0] - nLastDc;
    int nSize = MagnitudeSize(nDiff);
    if (nSize > kMaxDcSize)
        return false;
    out.Put((uint32_t(dc.code[nSize]) << nSize) | ValueBits(nDiff, nSize), dc.size[nSize] + nSize);
    int nRun = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = pBlock[kNaturalOrder[k]];
        if (v == 0) {
            ++nRun;
            continue;
        }
        for (; nRun > 15; nRun -= 16)
            out.Put(ac.code[kSixteenZeros], ac.size[kSixteenZeros]);
        nSize = MagnitudeSize(v);
        if (nSize > kMaxAcSize)
            return false;
        const int nSymbol = (nRun << 4) | nSize;
        out.Put((uint32_t(ac.code[nSymbol]) << nSize) | ValueBits(v, nSize), ac.size[nSymbol] + nSize);
        nRun = 0;
    }
    if (nRun > 0)
        out.Put(ac.code[kEndOfBlock], ac.size[kEndOfBlock]);
    return true;
}

CJpegScanWriter::CJpegScanWriter(FILE* pFile)
    : m_pFile(pFile)
    , m_pBuffer(new uint8_t[kBufferBytes + 16])
{
}

void CJpegScanWriter::Append(const uint8_t* pData, uint64_t nBits)
{
    // Whole 64-bit words, each shifted by the bits held back (fewer than 8).
    const uint64_t nWords = nBits / 64;
    const int nHeld = m_nAcc;
    for (uint64_t i = 0; i < nWords; ++i, pData += 8) {
        uint64_t w;
        std::memcpy(&w, pData, 8);
        w = __builtin_bswap64(w);
        if (nHeld == 0) {
            EmitWord(w);
        } else {
            EmitWord((m_acc << (64 - nHeld)) | (w >> nHeld));
            m_acc = w & ((uint64_t(1) << nHeld) - 1);
        }
    }
    // Then byte by byte; the last byte's bits from the top.
    uint64_t nRest = nBits % 64;
    for (; nRest >= 8; nRest -= 8)
        PutBits(*pData++, 8);
    if (nRest != 0)
        PutBits(static_cast<uint32_t>(*pData >> (8 - nRest)), static_cast<int>(nRest));
}

void CJpegScanWriter::PutBits(uint32_t nBits, int nCount)
{
    m_acc = (m_acc << nCount) | nBits;
    m_nAcc += nCount;
    for (; m_nAcc >= 8; m_nAcc -= 8) {
        if (m_nUsed >= kBufferBytes)
            Drain();
        EmitByte(static_cast<uint8_t>(m_acc >> (m_nAcc - 8)));
    }
    m_acc &= (uint64_t(1) << m_nAcc) - 1;
}

void CJpegScanWriter::EmitWord(uint64_t w)
{
    if (m_nUsed >= kBufferBytes)
        Drain();
    // Eight bytes at once unless one of them is 0xFF (a zero byte of ~w).
    const uint64_t x = ~w;
    if (((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) == 0) {
        const uint64_t be = __builtin_bswap64(w);
        std::memcpy(m_pBuffer.get() + m_nUsed, &be, 8);
        m_nUsed += 8;
        return;
    }
    for (int nShift = 56; nShift >= 0; nShift -= 8)
        EmitByte(static_cast<uint8_t>(w >> nShift));
}

void CJpegScanWriter::EmitByte(uint8_t b)
{
    m_pBuffer[m_nUsed++] = b;
    if (b == 0xFF)
        m_pBuffer[m_nUsed++] = 0;
}

void CJpegScanWriter::Drain()
{
    if (!m_bFailed && m_nUsed != 0 && std::fwrite(m_pBuffer.get(), 1, m_nUsed, m_pFile) != m_nUsed)
        m_bFailed = true;
    m_nUsed = 0;
}

bool CJpegScanWriter::Finish()
{
    const int nPad = (8 - m_nAcc) % 8;
    PutBits((1u << nPad) - 1, nPad);
    if (m_nUsed >= kBufferBytes)
        Drain();
    // The end-of-image marker, not stuffed.
    m_pBuffer[m_nUsed++] = 0xFF;
    m_pBuffer[m_nUsed++] = JPEG_EOI;
    Drain();
    return !m_bFailed;
}
