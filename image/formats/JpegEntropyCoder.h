#pragma once
// Baseline (sequential Huffman) entropy coding of quantised 8 x 8 blocks in
// pieces: blocks are coded into plain bit strings (no byte stuffing), and a
// scan writer joins such strings at any bit offset into one entropy-coded
// segment, stuffing a zero byte after every 0xFF byte and padding the last
// byte with one bits. With the same tables and the same predictor at every
// block, the baseline code of given coefficients is unique, so pieces coded
// apart and joined give the bytes the library writes for the whole scan.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

// AC symbols of their own: the end of a block and a run of 16 zeros.
constexpr int kJpegEndOfBlock = 0x00;
constexpr int kJpegSixteenZeros = 0xF0;

// Code and length of every symbol of one Huffman table; length 0 where the
// table has no code for the symbol.
struct SJpegHuffCodes {
    uint16_t code[256] = {};
    uint8_t size[256] = {};
};

// The codes of a table as the library keeps it (counts per length, symbols
// in code order), assigned as the standard prescribes. False when the counts
// do not make a prefix code of at most 16 bits.
bool MakeJpegHuffCodes(const JHUFF_TBL& table, SJpegHuffCodes& codes);

// True when the codes have every symbol a baseline scan of 8-bit samples may
// need: DC sizes 0-11; AC end of block, run of 16 zeros, and runs 0-15 with
// sizes 1-10.
bool CoversBaselineSymbols(const SJpegHuffCodes& codes, bool bDc);

// Bytes one coded block takes at most (64 codes of at most 27 bits, three
// runs of 16 zeros and an end of block), with room for the last word store.
constexpr size_t kMaxJpegBlockBytes = 256;

// A growing bit string, most significant bit first. Put never checks room:
// Reserve comes first. Nothing here throws (it is used inside the library's
// callbacks, which C frames surround).
class CJpegBitString {
public:
    // Room for nBytes more bytes of Put; false when memory runs out.
    bool Reserve(size_t nBytes) noexcept;
    // Appends the nCount (at most 32) low bits of nBits; the bits above them
    // must be zero.
    void Put(uint32_t nBits, int nCount)
    {
        m_acc = (m_acc << nCount) | nBits;
        m_nAcc += nCount;
        if (m_nAcc >= 32) {
            m_nAcc -= 32;
            const uint32_t w = static_cast<uint32_t>(m_acc >> m_nAcc);
            const uint8_t bytes[4] = { static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w) };
            std::memcpy(m_pData.get() + m_nBytes, bytes, 4);
            m_nBytes += 4;
        }
    }
    // Stores the bits still held back; the last byte is filled with zero
    // bits, which BitCount leaves out. Nothing may be put afterwards.
    void Finish();
    // Replaces the string with the bits of an entropy-coded segment as the
    // library writes it (zero bytes stuffed after 0xFF, the last byte padded
    // with one bits) but without its last nTrailingBits bits before the
    // padding, which must end in a zero bit. Needs Reserve(nBytes) after
    // Clear first. False when the segment is not of that form.
    bool SetFromScan(const uint8_t* pScan, size_t nBytes, uint64_t nTrailingBits) noexcept;
    void Clear();
    const uint8_t* Data() const { return m_pData.get(); }
    // The bits stored (all of them after Finish).
    uint64_t BitCount() const { return uint64_t(m_nBytes) * 8 + m_nTail; }

private:
    std::unique_ptr<uint8_t[]> m_pData;
    size_t m_nCapacity = 0;
    size_t m_nBytes = 0;
    uint64_t m_acc = 0;
    int m_nAcc = 0;
    // Bits in a last, partly filled byte (after Finish).
    int m_nTail = 0;
};

// Codes one block (coefficients in natural order) after the component's
// predictor nLastDc. False when a difference or coefficient is too large
// for a baseline scan of 8-bit samples (nothing sensible is written then).
bool EncodeJpegBlock(
    CJpegBitString& out, const JCOEF* pBlock, int nLastDc, const SJpegHuffCodes& dc, const SJpegHuffCodes& ac);

// Joins bit strings into an entropy-coded segment on an open stream, through
// a buffer of its own. Write failures are remembered: Failed tells.
class CJpegScanWriter {
public:
    explicit CJpegScanWriter(FILE* pFile);
    CJpegScanWriter(const CJpegScanWriter&) = delete;
    CJpegScanWriter& operator=(const CJpegScanWriter&) = delete;

    // Appends the first nBits bits of pData (nothing after the byte that
    // holds the last of them is read).
    void Append(const uint8_t* pData, uint64_t nBits);
    void Append(const CJpegBitString& bits) { Append(bits.Data(), bits.BitCount()); }
    // Pads the last byte with one bits, writes the end-of-image marker and
    // everything buffered. False when a write failed.
    bool Finish();
    bool Failed() const { return m_bFailed; }

private:
    // nCount (at most 32) bits; all whole bytes are stored.
    void PutBits(uint32_t nBits, int nCount);
    void EmitWord(uint64_t w);
    void EmitByte(uint8_t b);
    void Drain();

    static constexpr size_t kBufferBytes = 1 << 16;
    FILE* m_pFile;
    std::unique_ptr<uint8_t[]> m_pBuffer;
    size_t m_nUsed = 0;
    // The bits not yet stored, fewer than 8 between calls.
    uint64_t m_acc = 0;
    int m_nAcc = 0;
    bool m_bFailed = false;
};
