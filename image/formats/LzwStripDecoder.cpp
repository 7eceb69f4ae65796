#include "image/formats/LzwStripDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kCodeClear = 256;
constexpr uint32_t kCodeEnd = 257;
constexpr uint32_t kFirstEntry = 258;
constexpr uint32_t kTableSize = 4096;
constexpr uint32_t kMinBits = 9;
constexpr uint32_t kMaxBits = 12;

// Reads codes most significant bit first. The buffer holds its nAvail
// unread bits at the top; the bits below them are either zero or the very
// bits of the bytes that follow, so that OR-ing those bytes in again keeps
// them.
class CCodeReader {
public:
    CCodeReader(const uint8_t* pSrc, size_t nSrcBytes)
        : m_p(pSrc)
        , m_pEnd(pSrc + nSrcBytes)
    {
    }

    // The next code of nBits bits; false when fewer bits remain.
    bool Read(uint32_t nBits, uint32_t& nCode)
    {
        if (m_nAvail < nBits) {
            Refill();
            if (m_nAvail < nBits)
                return false;
        }
        nCode = static_cast<uint32_t>(m_nBuffer >> (64 - nBits));
        m_nBuffer <<= nBits;
        m_nAvail -= nBits;
        return true;
    }

private:
    void Refill()
    {
        if (m_pEnd - m_p >= 8) {
            uint64_t v;
            std::memcpy(&v, m_p, 8);
            if constexpr (std::endian::native == std::endian::little)
                v = __builtin_bswap64(v);
            m_nBuffer |= v >> m_nAvail;
            const uint32_t nBytes = (63 - m_nAvail) >> 3;
            m_p += nBytes;
            m_nAvail += nBytes * 8;
            return;
        }
        while (m_nAvail <= 56 && m_p < m_pEnd) {
            m_nBuffer |= uint64_t(*m_p++) << (56 - m_nAvail);
            m_nAvail += 8;
        }
    }

    const uint8_t* m_p;
    const uint8_t* m_pEnd;
    uint64_t m_nBuffer = 0;
    uint32_t m_nAvail = 0;
};

// The first 8 bytes of prev's string followed by the first byte of the
// string whose first 8 bytes are nNextPrefix.
template <typename TEntry> inline uint64_t Extend(const TEntry& prev, uint64_t nNextPrefix)
{
    return prev.nLength < 8 ? prev.nPrefix | ((nNextPrefix & 0xFF) << (8 * prev.nLength)) : prev.nPrefix;
}

// Stores the 8 bytes of a prefix, its lowest byte first.
inline void StorePrefix(uint8_t* pDst, uint64_t nPrefix)
{
    if constexpr (std::endian::native == std::endian::big)
        nPrefix = __builtin_bswap64(nPrefix);
    std::memcpy(pDst, &nPrefix, 8);
}

inline void Copy16(uint8_t* pDst, const uint8_t* pSrc)
{
    uint8_t t[16];
    std::memcpy(t, pSrc, 16);
    std::memcpy(pDst, t, 16);
}

// Copies n bytes from nDistance >= n bytes back, in 16-byte steps that may
// write up to 15 bytes past the n. Each step reads bytes that are final:
// the string lies wholly before pDst, and a second step is taken only when
// nDistance >= n > 16.
inline void CopyString(uint8_t* pDst, size_t nDistance, size_t n)
{
    const uint8_t* pSrc = pDst - nDistance;
    Copy16(pDst, pSrc);
    for (size_t i = 16; i < n; i += 16)
        Copy16(pDst + i, pSrc + i);
}

// Copies n bytes one at a time from nDistance >= 1 bytes back (strings that
// overlap their source repeat it).
inline void CopyExact(uint8_t* pDst, size_t nDistance, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        pDst[i] = pDst[i - nDistance];
}

} // namespace

bool DecodeLzwStrip(const uint8_t* pSrc, size_t nSrcBytes, uint8_t* pDst, size_t nDstBytes, size_t nCapacity)
{
    if (pSrc == nullptr || pDst == nullptr || nDstBytes == 0 || nDstBytes > UINT32_MAX || nCapacity < nDstBytes)
        return false;
    // A string that ends before this position is stored with 8- or 16-byte
    // stores (they write at most 15 bytes past its end); the others, at the
    // end of the output, byte by byte.
    const size_t nFastEnd = nCapacity - nDstBytes >= kLzwSlack ? nDstBytes
        : nCapacity >= kLzwSlack                               ? nCapacity - kLzwSlack
                                                               : 0;

    // Every entry's string is already in the output: an entry is where it
    // starts there and its length, and its first 8 bytes (first byte
    // lowest) so that short strings, most of them, are stored without
    // reading the output back. An entry made after code k is the string of
    // the code before k and the first byte of k's string, which follows it
    // in the output; for the code that names the entry being made (KwKwK)
    // that byte is the string's own first byte. Entries below 256 are the
    // byte values (their offset is never read); Clear and End have length 0.
    struct SEntry {
        uint64_t nPrefix;
        uint32_t nOffset;
        uint32_t nLength;
    };
    SEntry table[kTableSize];
    for (uint32_t c = 0; c < 256; ++c)
        table[c] = { c, 0, 1 };
    table[kCodeClear] = table[kCodeEnd] = { 0, 0, 0 };

    CCodeReader reader(pSrc, nSrcBytes);
    uint32_t nCode = 0;
    if (!reader.Read(kMinBits, nCode) || nCode != kCodeClear)
        return false;
    size_t nPos = 0;
    for (;;) {
        // Right after a Clear: further Clears, then a byte value.
        do {
            if (!reader.Read(kMinBits, nCode))
                return false;
        } while (nCode == kCodeClear);
        if (nCode > 255)
            return false;
        pDst[nPos] = static_cast<uint8_t>(nCode);
        SEntry prev = { nCode, static_cast<uint32_t>(nPos), 1 };
        if (++nPos == nDstBytes)
            return true;
        uint32_t nBits = kMinBits;
        uint32_t nNext = kFirstEntry;
        // The width grows when the next free entry reaches this; with 12
        // bits, this is where the table is full.
        uint32_t nGrowAt = (1u << kMinBits) - 1;
        for (;;) {
            if (!reader.Read(nBits, nCode))
                return false;
            SEntry entry;
            if (nCode < nNext) [[likely]] {
                entry = table[nCode];
                if (entry.nLength == 0) {
                    if (nCode == kCodeClear)
                        break;
                    return false; // End before the output is full
                }
                table[nNext] = { Extend(prev, entry.nPrefix), prev.nOffset, prev.nLength + 1 };
            } else {
                if (nCode > nNext)
                    return false;
                entry = { Extend(prev, prev.nPrefix), prev.nOffset, prev.nLength + 1 };
                table[nNext] = entry;
            }
            ++nNext;
            prev = { entry.nPrefix, static_cast<uint32_t>(nPos), entry.nLength };
            if (nPos + entry.nLength < nFastEnd) [[likely]] {
                if (entry.nLength <= 8) {
                    StorePrefix(pDst + nPos, entry.nPrefix);
                } else {
                    const size_t nDistance = nPos - entry.nOffset;
                    if (nDistance >= entry.nLength) {
                        CopyString(pDst + nPos, nDistance, entry.nLength);
                    } else {
                        // The entry just made: the previous string and its
                        // own first byte.
                        CopyString(pDst + nPos, nDistance, nDistance);
                        pDst[nPos + nDistance] = static_cast<uint8_t>(entry.nPrefix);
                    }
                }
                nPos += entry.nLength;
            } else {
                // At the end: byte by byte, as much as fits.
                const size_t n = std::min<size_t>(entry.nLength, nDstBytes - nPos);
                if (entry.nLength <= 8) {
                    for (size_t i = 0; i < n; ++i)
                        pDst[nPos + i] = static_cast<uint8_t>(entry.nPrefix >> (8 * i));
                } else {
                    CopyExact(pDst + nPos, nPos - entry.nOffset, n);
                }
                nPos += n;
                if (nPos == nDstBytes)
                    return true;
            }
            if (nNext == nGrowAt) [[unlikely]] {
                if (nBits == kMaxBits) {
                    // The table is full: only a Clear may follow.
                    if (!reader.Read(nBits, nCode) || nCode != kCodeClear)
                        return false;
                    break;
                }
                ++nBits;
                nGrowAt = nBits < kMaxBits ? (1u << nBits) - 1 : kTableSize;
            }
        }
    }
}

void UndoHorizontalPredictor(uint8_t* pRows, size_t nRowBytes, size_t nRows, uint32_t nSamples, uint32_t nBits)
{
    for (size_t r = 0; r < nRows; ++r) {
        uint8_t* pRow = pRows + r * nRowBytes;
        if (nBits == 8) {
            for (size_t i = nSamples; i < nRowBytes; ++i)
                pRow[i] = static_cast<uint8_t>(pRow[i] + pRow[i - nSamples]);
            continue;
        }
        // Words read and written through copies: the rows need not be
        // aligned.
        const size_t nWords = nRowBytes / 2;
        for (size_t i = nSamples; i < nWords; ++i) {
            uint16_t a, b;
            std::memcpy(&a, pRow + 2 * (i - nSamples), 2);
            std::memcpy(&b, pRow + 2 * i, 2);
            b = static_cast<uint16_t>(a + b);
            std::memcpy(pRow + 2 * i, &b, 2);
        }
    }
}
