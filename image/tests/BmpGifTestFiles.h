#pragma once
// Writers of small BMP and GIF files for the readers' tests: every BMP
// layout the reader takes (with run-length coding of rows), and GIFs coded
// with a real LZW coder (growing code widths, a clear code when the table
// fills), interlaced or not, with global or local colour tables.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace bmpgif_test {

// The byte order of both formats.
inline void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A colour as 0xRRGGBB.
inline uint8_t Red(uint32_t c)
{
    return static_cast<uint8_t>(c >> 16);
}
inline uint8_t Green(uint32_t c)
{
    return static_cast<uint8_t>(c >> 8);
}
inline uint8_t Blue(uint32_t c)
{
    return static_cast<uint8_t>(c);
}

// A palette of n distinct colours.
inline std::vector<uint32_t> TestPalette(uint32_t n)
{
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < n; ++i)
        palette.push_back(((i * 37 + 5) & 0xFF) << 16 | ((i * 91 + 13) & 0xFF) << 8 | ((255 - i * 53) & 0xFF));
    return palette;
}

struct SBmpSpec {
    uint32_t nHeaderSize = 40; // 12, 40, 52, 56, 108 or 124
    uint16_t nBits = 24;
    uint32_t nCompression = 0; // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    bool bTopDown = false;
    uint32_t nWidth = 13;
    uint32_t nHeight = 5;
    // Bit fields (red, green, blue), written where the header size puts them.
    uint32_t nMasks[3] = { 0, 0, 0 };
    std::vector<uint32_t> palette; // 0xRRGGBB, for 1, 4 and 8 bits
};

// A palette picture of nBits (1, 4 or 8) with a palette as large as the depth
// holds, run-length coded when nCompression is 1 (RLE8) or 2 (RLE4).
inline SBmpSpec PaletteSpec(uint16_t nBits, uint32_t nCompression = 0)
{
    SBmpSpec spec;
    spec.nBits = nBits;
    spec.nCompression = nCompression;
    spec.palette = TestPalette(1u << nBits);
    return spec;
}

// Pixel (x, y) in file terms: a palette index for 1 to 8 bits, 0xRRGGBB for
// 24 bits, the stored word for 16 and 32 bits.
using PixelOf = std::function<uint32_t(uint32_t x, uint32_t y)>;

// RLE8 or RLE4 rows: runs of equal indices, literal groups of at least three
// pixels, the end of each row and the end of the picture.
inline std::vector<uint8_t> RunLengthRows(const SBmpSpec& s, const PixelOf& pixel)
{
    const bool bRle8 = s.nCompression == 1;
    std::vector<uint8_t> b;
    for (uint32_t r = 0; r < s.nHeight; ++r) {
        const uint32_t y = s.nHeight - 1 - r;
        uint32_t x = 0;
        while (x < s.nWidth) {
            uint32_t n = 1;
            while (x + n < s.nWidth && n < 255 && pixel(x + n, y) == pixel(x, y))
                ++n;
            if (n >= 2) {
                b.push_back(static_cast<uint8_t>(n));
                const uint32_t v = pixel(x, y);
                b.push_back(static_cast<uint8_t>(bRle8 ? v : v << 4 | v));
                x += n;
                continue;
            }
            // Literal pixels up to the next pair of equal ones.
            uint32_t nLit = 1;
            while (x + nLit < s.nWidth && nLit < 254
                && !(x + nLit + 1 < s.nWidth && pixel(x + nLit, y) == pixel(x + nLit + 1, y)))
                ++nLit;
            if (nLit < 3) {
                for (uint32_t k = 0; k < nLit; ++k) {
                    b.push_back(1);
                    b.push_back(static_cast<uint8_t>(pixel(x + k, y) * (bRle8 ? 1 : 0x11)));
                }
            } else {
                b.push_back(0);
                b.push_back(static_cast<uint8_t>(nLit));
                std::vector<uint8_t> lit;
                for (uint32_t k = 0; k < nLit; ++k) {
                    const uint32_t v = pixel(x + k, y);
                    if (bRle8)
                        lit.push_back(static_cast<uint8_t>(v));
                    else if (k % 2 == 0)
                        lit.push_back(static_cast<uint8_t>(v << 4));
                    else
                        lit.back() = static_cast<uint8_t>(lit.back() | v);
                }
                if (lit.size() % 2 != 0)
                    lit.push_back(0);
                b.insert(b.end(), lit.begin(), lit.end());
            }
            x += nLit;
        }
        b.push_back(0);
        b.push_back(r + 1 < s.nHeight ? 0 : 1);
    }
    return b;
}

inline std::vector<uint8_t> EncodeBmp(const SBmpSpec& s, const PixelOf& pixel)
{
    const bool bCore = s.nHeaderSize == 12;
    const uint32_t nEntry = bCore ? 3 : 4;
    const bool bMasksAfter = s.nCompression == 3 && s.nHeaderSize == 40;
    const uint32_t nDataOffset
        = 14 + s.nHeaderSize + (bMasksAfter ? 12 : 0) + static_cast<uint32_t>(s.palette.size()) * nEntry;
    std::vector<uint8_t> data;
    if (s.nCompression == 1 || s.nCompression == 2) {
        data = RunLengthRows(s, pixel);
    } else {
        const uint32_t nRowBytes = (s.nWidth * s.nBits + 31) / 32 * 4;
        for (uint32_t r = 0; r < s.nHeight; ++r) {
            const uint32_t y = s.bTopDown ? r : s.nHeight - 1 - r;
            std::vector<uint8_t> row(nRowBytes, 0);
            for (uint32_t x = 0; x < s.nWidth; ++x) {
                const uint32_t v = pixel(x, y);
                switch (s.nBits) {
                case 1:
                case 4:
                case 8: {
                    const uint32_t nPerByte = 8u / s.nBits;
                    row[x / nPerByte] |= static_cast<uint8_t>(v << ((nPerByte - 1 - x % nPerByte) * s.nBits));
                    break;
                }
                case 16:
                    row[2 * x] = static_cast<uint8_t>(v);
                    row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                    break;
                case 24:
                    row[3 * x] = Blue(v);
                    row[3 * x + 1] = Green(v);
                    row[3 * x + 2] = Red(v);
                    break;
                default:
                    for (uint32_t k = 0; k < 4; ++k)
                        row[4 * x + k] = static_cast<uint8_t>(v >> (8 * k));
                    break;
                }
            }
            // Odd pixels' padding bytes are not zero in every file.
            for (uint32_t k = (s.nWidth * s.nBits + 7) / 8; k < nRowBytes; ++k)
                row[k] = 0xA5;
            data.insert(data.end(), row.begin(), row.end());
        }
    }
    std::vector<uint8_t> b = { 'B', 'M' };
    Put32(b, nDataOffset + static_cast<uint32_t>(data.size()));
    Put32(b, 0);
    Put32(b, nDataOffset);
    Put32(b, s.nHeaderSize);
    if (bCore) {
        Put16(b, s.nWidth);
        Put16(b, s.nHeight);
        Put16(b, 1);
        Put16(b, s.nBits);
    } else {
        Put32(b, s.nWidth);
        Put32(b, s.bTopDown ? static_cast<uint32_t>(-static_cast<int32_t>(s.nHeight)) : s.nHeight);
        Put16(b, 1);
        Put16(b, s.nBits);
        Put32(b, s.nCompression);
        Put32(b, static_cast<uint32_t>(data.size()));
        Put32(b, 2835);
        Put32(b, 2835);
        Put32(b, static_cast<uint32_t>(s.palette.size()));
        Put32(b, 0);
        // The masks (inside the larger headers, or right after the 40-byte
        // one), then zeros to the header's size.
        if (s.nHeaderSize > 40 || bMasksAfter)
            for (uint32_t m : s.nMasks)
                Put32(b, m);
        while (b.size() < 14 + s.nHeaderSize)
            b.push_back(0);
    }
    for (uint32_t c : s.palette) {
        b.push_back(Blue(c));
        b.push_back(Green(c));
        b.push_back(Red(c));
        if (!bCore)
            b.push_back(0x7F);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// LZW coding of the indices with the given minimum code size, as sub-blocks.
inline std::vector<uint8_t> LzwBlocks(const std::vector<uint8_t>& indices, uint32_t nMinCodeSize)
{
    std::vector<uint8_t> bytes;
    uint32_t nAcc = 0;
    uint32_t nAccBits = 0;
    auto putCode = [&](uint32_t nCode, uint32_t nWidth) {
        nAcc |= nCode << nAccBits;
        nAccBits += nWidth;
        while (nAccBits >= 8) {
            bytes.push_back(static_cast<uint8_t>(nAcc));
            nAcc >>= 8;
            nAccBits -= 8;
        }
    };
    const uint32_t nClear = 1u << nMinCodeSize;
    const uint32_t nEnd = nClear + 1;
    uint32_t nWidth = nMinCodeSize + 1;
    uint32_t nLast = nEnd;
    std::map<uint32_t, uint32_t> table;
    putCode(nClear, nWidth);
    uint32_t nPrefix = indices.at(0);
    for (size_t i = 1; i < indices.size(); ++i) {
        const uint32_t k = indices[i];
        const auto it = table.find(nPrefix << 8 | k);
        if (it != table.end()) {
            nPrefix = it->second;
            continue;
        }
        putCode(nPrefix, nWidth);
        table[nPrefix << 8 | k] = ++nLast;
        if (nLast >= (1u << nWidth))
            ++nWidth;
        if (nLast == 4095) {
            putCode(nClear, nWidth);
            table.clear();
            nWidth = nMinCodeSize + 1;
            nLast = nEnd;
        }
        nPrefix = k;
    }
    putCode(nPrefix, nWidth);
    putCode(nEnd, nWidth);
    if (nAccBits > 0)
        bytes.push_back(static_cast<uint8_t>(nAcc));
    std::vector<uint8_t> b = { static_cast<uint8_t>(nMinCodeSize) };
    for (size_t i = 0; i < bytes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - i);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n));
    }
    b.push_back(0);
    return b;
}

struct SGifSpec {
    uint32_t nScreenWidth = 13;
    uint32_t nScreenHeight = 11;
    uint32_t nLeft = 0;
    uint32_t nTop = 0;
    uint32_t nWidth = 13;
    uint32_t nHeight = 11;
    bool bInterlaced = false;
    // The picture's table goes in the file's table, or in a local one (the
    // file's table then holds globalPalette, when given).
    bool bLocalTable = false;
    std::vector<uint32_t> palette = TestPalette(16);
    std::vector<uint32_t> globalPalette;
    uint32_t nBackground = 0;
    int nTransparent = -1;
    // A second picture of other indices follows the first.
    bool bSecondPicture = false;
};

inline void PutColourTable(std::vector<uint8_t>& b, const std::vector<uint32_t>& palette)
{
    for (uint32_t c : palette) {
        b.push_back(Red(c));
        b.push_back(Green(c));
        b.push_back(Blue(c));
    }
}

// log2 of a power-of-two table size.
inline uint32_t TableBits(size_t n)
{
    uint32_t nBits = 1;
    while ((1u << nBits) < n)
        ++nBits;
    return nBits;
}

// index(x, y) gives the first picture's indices, in picture coordinates.
inline std::vector<uint8_t> EncodeGif(const SGifSpec& s, const std::function<uint8_t(uint32_t, uint32_t)>& index)
{
    std::vector<uint8_t> b = { 'G', 'I', 'F', '8', '9', 'a' };
    Put16(b, s.nScreenWidth);
    Put16(b, s.nScreenHeight);
    const std::vector<uint32_t>& global = s.bLocalTable ? s.globalPalette : s.palette;
    b.push_back(global.empty() ? 0 : static_cast<uint8_t>(0x80 | 0x70 | (TableBits(global.size()) - 1)));
    b.push_back(static_cast<uint8_t>(s.nBackground));
    b.push_back(0);
    PutColourTable(b, global);
    // A comment, then the control block (with the transparent index).
    b.insert(b.end(), { 0x21, 0xFE, 0x03, 'v', 'x', '!', 0x00 });
    b.insert(b.end(), { 0x21, 0xF9, 0x04 });
    b.push_back(s.nTransparent >= 0 ? 1 : 0);
    Put16(b, 10);
    b.push_back(static_cast<uint8_t>(s.nTransparent >= 0 ? s.nTransparent : 0));
    b.push_back(0);
    for (int nPicture = 0; nPicture < (s.bSecondPicture ? 2 : 1); ++nPicture) {
        b.push_back(0x2C);
        Put16(b, s.nLeft);
        Put16(b, s.nTop);
        Put16(b, s.nWidth);
        Put16(b, s.nHeight);
        uint8_t nFlags = s.bInterlaced && nPicture == 0 ? 0x40 : 0;
        if (s.bLocalTable)
            nFlags = static_cast<uint8_t>(nFlags | 0x80 | (TableBits(s.palette.size()) - 1));
        b.push_back(nFlags);
        if (s.bLocalTable)
            PutColourTable(b, s.palette);
        std::vector<uint32_t> rows;
        if (s.bInterlaced && nPicture == 0) {
            for (uint32_t nPass : { 0u, 1u, 2u, 3u }) {
                static constexpr uint32_t kStart[4] = { 0, 4, 2, 1 };
                static constexpr uint32_t kStep[4] = { 8, 8, 4, 2 };
                for (uint32_t y = kStart[nPass]; y < s.nHeight; y += kStep[nPass])
                    rows.push_back(y);
            }
        } else {
            for (uint32_t y = 0; y < s.nHeight; ++y)
                rows.push_back(y);
        }
        std::vector<uint8_t> indices;
        for (uint32_t y : rows)
            for (uint32_t x = 0; x < s.nWidth; ++x)
                indices.push_back(nPicture == 0 ? index(x, y) : static_cast<uint8_t>((x + y) % s.palette.size()));
        const std::vector<uint8_t> blocks = LzwBlocks(indices, std::max(2u, TableBits(s.palette.size())));
        b.insert(b.end(), blocks.begin(), blocks.end());
    }
    b.push_back(0x3B);
    return b;
}

} // namespace bmpgif_test
