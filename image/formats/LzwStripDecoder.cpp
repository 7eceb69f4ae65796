#include "image/formats/LzwStripDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kCodeClear = 256;
constexpr uint32_t kFirstEntry = 258;
constexpr uint32_t kTableSize = 4096;
constexpr uint32_t kMinBits = 9;
constexpr uint32_t kMaxBits = 12;
// The length of the entries that name no string: Clear, End and those not
// made yet. It is above every string's length, so that the test for a
// short string finds them too.
constexpr uint32_t kNoString = UINT32_MAX;
// Codes read from one 8-byte load: 4 x 12 bits and the 7 bits before the
// first code fit its 64.
constexpr uint32_t kGroup = 4;
// The longest string stored with one 8-byte store.
constexpr uint32_t kShort = 8;

// The 64 bits from nBitPos on, most significant first, from an 8-byte
// load; the caller makes sure the 8 bytes at nBitPos / 8 are there.
inline uint64_t LoadBits(const uint8_t* pSrc, size_t nBitPos)
{
    uint64_t v;
    std::memcpy(&v, pSrc + (nBitPos >> 3), 8);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v << (nBitPos & 7);
}

// The code of nBits at nBitPos, read byte by byte; false when fewer than
// nBits bits of the nSrcBits remain.
inline bool ReadCode(const uint8_t* pSrc, size_t nSrcBits, size_t& nBitPos, uint32_t nBits, uint32_t& nCode)
{
    if (nBitPos > nSrcBits || nSrcBits - nBitPos < nBits)
        return false;
    // The code lies in the 3 bytes from nBitPos / 8 on (7 + 12 bits at
    // most); those past the end of the input hold none of its bits.
    const size_t i = nBitPos >> 3;
    const size_t nLeft = (nSrcBits >> 3) - i;
    uint32_t v = uint32_t(pSrc[i]) << 16;
    if (nLeft > 1)
        v |= uint32_t(pSrc[i + 1]) << 8;
    if (nLeft > 2)
        v |= pSrc[i + 2];
    nCode = (v >> (24 - (nBitPos & 7) - nBits)) & ((1u << nBits) - 1);
    nBitPos += nBits;
    return true;
}

// The factor that moves a byte to just past the first nLength bytes of an
// 8-byte prefix: 256^n below 8, 0 from 8 on (the prefix is full).
constexpr uint64_t kByteAt[kShort + 1]
    = { 1, 1ull << 8, 1ull << 16, 1ull << 24, 1ull << 32, 1ull << 40, 1ull << 48, 1ull << 56, 0 };

inline uint64_t ByteAt(uint32_t nLength)
{
    return nLength < kShort ? kByteAt[nLength] : 0;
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
    const uint8_t* pSrc = pDst - nDistance;
    for (size_t i = 0; i < n; ++i)
        pDst[i] = pSrc[i];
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
    // Before this, a group of short strings (one 8-byte store each) ends
    // before nFastEnd.
    const size_t nGroupEnd = nFastEnd > kGroup * kShort ? nFastEnd - kGroup * kShort : 0;
    // No buffer is this large; with it, the bit counts cannot overflow.
    nSrcBytes = std::min<size_t>(nSrcBytes, SIZE_MAX / 16);
    const size_t nSrcBits = nSrcBytes * 8;
    // Below this bit position, the 8 bytes that LoadBits reads are input.
    const size_t nLoadEnd = nSrcBytes >= 8 ? (nSrcBytes - 7) * 8 : 0;

    // Every entry's string is already in the output: an entry is where it
    // starts there and its length, and its first 8 bytes (first byte
    // lowest, zero past the string) so that short strings, most of them,
    // are stored without reading the output back. An entry made after code
    // k is the string of the code before k and the first byte of k's
    // string, which follows it in the output; for the code that names the
    // entry being made (KwKwK) that byte is the string's own first byte.
    // Entries below 256 are the byte values; their offset is never read.
    alignas(64) uint64_t aPrefix[kTableSize];
    alignas(64) uint32_t aOffset[kTableSize];
    alignas(64) uint32_t aLength[kTableSize];
    for (uint32_t c = 0; c < 256; ++c) {
        aPrefix[c] = c;
        aLength[c] = 1;
    }
    std::fill(aLength + 256, aLength + kTableSize, kNoString);

    size_t nBitPos = 0;
    uint32_t nCode = 0;
    if (!ReadCode(pSrc, nSrcBits, nBitPos, kMinBits, nCode) || nCode != kCodeClear)
        return false;
    size_t nPos = 0;
    uint32_t nNext = kFirstEntry;
    for (;;) {
        // Right after a Clear: the entries made before it name nothing,
        // further Clears may follow, then a byte value.
        std::fill(aLength + kFirstEntry, aLength + nNext, kNoString);
        nNext = kFirstEntry;
        do {
            if (!ReadCode(pSrc, nSrcBits, nBitPos, kMinBits, nCode))
                return false;
        } while (nCode == kCodeClear);
        if (nCode > 255)
            return false;
        pDst[nPos] = static_cast<uint8_t>(nCode);
        // The string of the code before: its prefix, the factor that puts
        // the next string's first byte after it in the prefix, its place
        // and its length.
        uint64_t nPrevPrefix = nCode;
        uint64_t nPrevByteAt = ByteAt(1);
        size_t nPrevPos = nPos;
        uint32_t nPrevLength = 1;
        if (++nPos == nDstBytes)
            return true;

        // Every code read from here to the next Clear makes one entry, so
        // the width grows at a known bit position: there the next free
        // entry reaches 511, 1023 or 2047, and with 12 bits the table is
        // full.
        uint32_t nBits = kMinBits;
        size_t nGrowBit = 0; // where the width grows
        size_t nSingleEnd = 0; // before this, a code is read with one load
        size_t nGroupBitEnd = 0; // before this, kGroup codes of this width too
        auto setWidth = [&] {
            const uint32_t nGrowAt = nBits < kMaxBits ? (1u << nBits) - 1 : kTableSize;
            nGrowBit = nBitPos + size_t(nGrowAt - nNext) * nBits;
            nSingleEnd = std::min(nGrowBit, nLoadEnd);
            nGroupBitEnd = std::min(nGrowBit >= kGroup * nBits ? nGrowBit - kGroup * nBits + 1 : 0, nLoadEnd);
        };
        setWidth();

        // Groups of kGroup codes of kBits read from one load, as long as
        // their strings are short or end before nFastEnd: true with nCode
        // read (and nBitPos past it) when a code needs more, false when too
        // few bits or bytes of output are left for a group.
        auto decodeGroups = [&]<uint32_t kBits>() -> bool {
            while (nBitPos < nGroupBitEnd && nPos < nGroupEnd) {
                uint64_t nWord = LoadBits(pSrc, nBitPos);
                uint32_t k = 0;
#pragma GCC unroll 4
                for (; k < kGroup; ++k) {
                    nCode = static_cast<uint32_t>(nWord >> (64 - kBits));
                    nWord <<= kBits;
                    const uint32_t nLength = aLength[nCode];
                    if (nLength > kShort) [[unlikely]]
                        break;
                    const uint64_t nPrefix = aPrefix[nCode];
                    StorePrefix(pDst + nPos, nPrefix);
                    aPrefix[nNext] = nPrevPrefix | (nPrefix & 0xFF) * nPrevByteAt;
                    aOffset[nNext] = static_cast<uint32_t>(nPrevPos);
                    aLength[nNext] = nPrevLength + 1;
                    ++nNext;
                    nPrevPrefix = nPrefix;
                    nPrevByteAt = kByteAt[nLength];
                    nPrevPos = nPos;
                    nPrevLength = nLength;
                    nPos += nLength;
                }
                if (k == kGroup) {
                    nBitPos += kGroup * kBits;
                    continue;
                }
                // A long string that ends before nFastEnd is copied here,
                // and the next group starts after it.
                nBitPos += (k + 1) * kBits;
                const uint32_t nLength = aLength[nCode];
                if (nLength == kNoString || nPos + nLength >= nFastEnd)
                    return true;
                const uint64_t nPrefix = aPrefix[nCode];
                CopyString(pDst + nPos, nPos - aOffset[nCode], nLength);
                aPrefix[nNext] = nPrevPrefix | (nPrefix & 0xFF) * nPrevByteAt;
                aOffset[nNext] = static_cast<uint32_t>(nPrevPos);
                aLength[nNext] = nPrevLength + 1;
                ++nNext;
                nPrevPrefix = nPrefix;
                nPrevByteAt = 0;
                nPrevPos = nPos;
                nPrevLength = nLength;
                nPos += nLength;
            }
            return false;
        };

        for (;;) {
            // The width as a constant: the shifts take no register.
            bool bHaveCode;
            switch (nBits) {
            case 9:
                bHaveCode = decodeGroups.template operator()<9>();
                break;
            case 10:
                bHaveCode = decodeGroups.template operator()<10>();
                break;
            case 11:
                bHaveCode = decodeGroups.template operator()<11>();
                break;
            default:
                bHaveCode = decodeGroups.template operator()<12>();
                break;
            }
            if (!bHaveCode) {
                if (nBitPos < nSingleEnd) {
                    nCode = static_cast<uint32_t>(LoadBits(pSrc, nBitPos) >> (64 - nBits));
                    nBitPos += nBits;
                } else if (nBitPos == nGrowBit) {
                    if (nBits == kMaxBits) {
                        // The table is full: only a Clear may follow.
                        if (!ReadCode(pSrc, nSrcBits, nBitPos, nBits, nCode) || nCode != kCodeClear)
                            return false;
                        break;
                    }
                    ++nBits;
                    setWidth();
                    continue;
                } else if (!ReadCode(pSrc, nSrcBits, nBitPos, nBits, nCode)) {
                    return false;
                }
            }

            // Any code, at any place in the output.
            uint32_t nLength = aLength[nCode];
            uint64_t nPrefix;
            if (nLength != kNoString) {
                nPrefix = aPrefix[nCode];
                aPrefix[nNext] = nPrevPrefix | (nPrefix & 0xFF) * nPrevByteAt;
                aOffset[nNext] = static_cast<uint32_t>(nPrevPos);
                aLength[nNext] = nPrevLength + 1;
            } else if (nCode == nNext) {
                nPrefix = nPrevPrefix | (nPrevPrefix & 0xFF) * nPrevByteAt;
                nLength = nPrevLength + 1;
                aPrefix[nNext] = nPrefix;
                aOffset[nNext] = static_cast<uint32_t>(nPrevPos);
                aLength[nNext] = nLength;
            } else if (nCode == kCodeClear) {
                break;
            } else {
                return false; // End before the output is full, or a code above the next free entry
            }
            const size_t nOffset = nLength > kShort ? aOffset[nCode] : 0;
            ++nNext;
            nPrevPrefix = nPrefix;
            nPrevByteAt = ByteAt(nLength);
            nPrevPos = nPos;
            nPrevLength = nLength;
            if (nPos + nLength < nFastEnd) {
                if (nLength <= kShort) {
                    StorePrefix(pDst + nPos, nPrefix);
                } else {
                    const size_t nDistance = nPos - nOffset;
                    if (nDistance >= nLength) {
                        CopyString(pDst + nPos, nDistance, nLength);
                    } else {
                        // The entry just made: the previous string and its
                        // own first byte.
                        CopyString(pDst + nPos, nDistance, nDistance);
                        pDst[nPos + nDistance] = static_cast<uint8_t>(nPrefix);
                    }
                }
                nPos += nLength;
            } else {
                // At the end: byte by byte, as much as fits.
                const size_t n = std::min<size_t>(nLength, nDstBytes - nPos);
                if (nLength <= kShort) {
                    for (size_t i = 0; i < n; ++i)
                        pDst[nPos + i] = static_cast<uint8_t>(nPrefix >> (8 * i));
                } else {
                    CopyExact(pDst + nPos, nPos - nOffset, n);
                }
                nPos += n;
                if (nPos == nDstBytes)
                    return true;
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
