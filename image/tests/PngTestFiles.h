#pragma once
// PNG fixtures for the loader tests, written with libpng's classic interface
// (any colour type, depth and interlacing); extra(png, info) may set further
// chunks before the header is written. PngOfData puts any bytes in place of
// a picture's coded rows, for files that declare more than they hold.

#include "image/formats/PngReader.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

namespace png_test {

// Sample c of pixel (x, y) in the file's depth.
using PngSampleFunc = std::function<uint32_t(uint32_t x, uint32_t y, uint32_t c)>;

inline bool WritePng(const std::filesystem::path& path, uint32_t nWidth, uint32_t nHeight, int nColorType,
    int nBitDepth, bool bInterlaced, const PngSampleFunc& sample,
    const std::function<void(png_structp, png_infop)>& extra = nullptr)
{
    FILE* pFile = std::fopen(path.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = png_create_info_struct(pPng);
    if (setjmp(png_jmpbuf(pPng)) != 0) {
        png_destroy_write_struct(&pPng, &pInfo);
        std::fclose(pFile);
        return false;
    }
    png_init_io(pPng, pFile);
    png_set_IHDR(pPng, pInfo, nWidth, nHeight, nBitDepth, nColorType,
        bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (nColorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16] = {};
        for (int i = 0; i < 16; ++i)
            palette[i] = { static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i), 7 };
        png_set_PLTE(pPng, pInfo, palette, 16);
    }
    if (extra)
        extra(pPng, pInfo);
    png_write_info(pPng, pInfo);
    const int nChannels = png_get_channels(pPng, pInfo);
    std::vector<uint8_t> row(png_get_rowbytes(pPng, pInfo));
    const int nPasses = bInterlaced ? png_set_interlace_handling(pPng) : 1;
    for (int pass = 0; pass < nPasses; ++pass) {
        for (uint32_t y = 0; y < nHeight; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < nWidth; ++x) {
                for (int c = 0; c < nChannels; ++c) {
                    const uint32_t v = sample(x, y, static_cast<uint32_t>(c));
                    const size_t i = size_t(x) * nChannels + static_cast<size_t>(c);
                    if (nBitDepth == 16) {
                        row[2 * i] = static_cast<uint8_t>(v >> 8);
                        row[2 * i + 1] = static_cast<uint8_t>(v);
                    } else if (nBitDepth == 8) {
                        row[i] = static_cast<uint8_t>(v);
                    } else {
                        const size_t nBit = i * static_cast<size_t>(nBitDepth);
                        row[nBit / 8] |= static_cast<uint8_t>(
                            (v & ((1u << nBitDepth) - 1)) << (8 - nBitDepth - static_cast<int>(nBit % 8)));
                    }
                }
            }
            png_write_row(pPng, row.data());
        }
    }
    png_write_end(pPng, pInfo);
    png_destroy_write_struct(&pPng, &pInfo);
    std::fclose(pFile);
    return true;
}

// A non-interlaced PNG whose rows (in the file's byte order) fill(y, row)
// gives, coded fast: for large pictures.
inline bool WritePngRows(const std::filesystem::path& path, uint32_t nWidth, uint32_t nHeight, int nColorType,
    int nBitDepth, const std::function<void(uint32_t y, std::vector<uint8_t>& row)>& fill)
{
    FILE* pFile = std::fopen(path.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = png_create_info_struct(pPng);
    if (setjmp(png_jmpbuf(pPng)) != 0) {
        png_destroy_write_struct(&pPng, &pInfo);
        std::fclose(pFile);
        return false;
    }
    png_init_io(pPng, pFile);
    png_set_compression_level(pPng, 1);
    png_set_IHDR(pPng, pInfo, nWidth, nHeight, nBitDepth, nColorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(pPng, pInfo);
    std::vector<uint8_t> row(png_get_rowbytes(pPng, pInfo));
    for (uint32_t y = 0; y < nHeight; ++y) {
        fill(y, row);
        png_write_row(pPng, row.data());
    }
    png_write_end(pPng, pInfo);
    png_destroy_write_struct(&pPng, &pInfo);
    std::fclose(pFile);
    return true;
}

// Appends a chunk: its length, type, data and check sum.
inline void PutChunk(std::vector<uint8_t>& out, const char* pszType, const std::vector<uint8_t>& data)
{
    const uint32_t nLength = static_cast<uint32_t>(data.size());
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(nLength >> (8 * i)));
    const size_t nStart = out.size();
    out.insert(out.end(), pszType, pszType + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t nCrc = static_cast<uint32_t>(crc32(0, out.data() + nStart, static_cast<uInt>(out.size() - nStart)));
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(nCrc >> (8 * i)));
}

// The bytes compressed with zlib at the given level (a whole stream).
inline std::vector<uint8_t> Deflated(const std::vector<uint8_t>& raw, int nLevel = 9)
{
    uLongf nSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(nSize);
    if (compress2(out.data(), &nSize, raw.data(), static_cast<uLong>(raw.size()), nLevel) != Z_OK)
        return {};
    out.resize(nSize);
    return out;
}

// A PNG declaring nWidth x nHeight of the layout whose one image data chunk
// holds idat (a two-entry palette for palette pictures), then its end.
inline std::vector<uint8_t> PngOfData(uint32_t nWidth, uint32_t nHeight, int nBitDepth, int nColorType,
    bool bInterlaced, const std::vector<uint8_t>& idat)
{
    std::vector<uint8_t> out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> header;
    for (uint32_t v : { nWidth, nHeight })
        for (int i = 3; i >= 0; --i)
            header.push_back(static_cast<uint8_t>(v >> (8 * i)));
    header.insert(header.end(),
        { static_cast<uint8_t>(nBitDepth), static_cast<uint8_t>(nColorType), 0, 0, uint8_t(bInterlaced ? 1 : 0) });
    PutChunk(out, "IHDR", header);
    if (nColorType == PNG_COLOR_TYPE_PALETTE)
        PutChunk(out, "PLTE", { 0, 0, 0, 255, 255, 255 });
    PutChunk(out, "IDAT", idat);
    PutChunk(out, "IEND", {});
    return out;
}

// The file with nCount copies of a chunk put just before its first image
// data chunk (empty image data chunks, private chunks, text).
inline std::vector<uint8_t> WithChunksBeforeData(
    const std::vector<uint8_t>& png, const char* pszType, const std::vector<uint8_t>& data, size_t nCount)
{
    size_t nPos = 8;
    while (nPos + 8 <= png.size() && std::memcmp(png.data() + nPos + 4, "IDAT", 4) != 0) {
        const uint32_t nLength = uint32_t(png[nPos]) << 24 | uint32_t(png[nPos + 1]) << 16
            | uint32_t(png[nPos + 2]) << 8 | uint32_t(png[nPos + 3]);
        nPos += size_t(nLength) + 12;
    }
    std::vector<uint8_t> chunk;
    PutChunk(chunk, pszType, data);
    const auto split = png.begin() + static_cast<std::ptrdiff_t>(std::min(nPos, png.size()));
    std::vector<uint8_t> out(png.begin(), split);
    out.reserve(png.size() + chunk.size() * nCount);
    for (size_t i = 0; i < nCount; ++i)
        out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), split, png.end());
    return out;
}

// A compressed text chunk's data: the keyword and the text, deflated.
inline std::vector<uint8_t> CompressedText(const char* pszKeyword, const std::vector<uint8_t>& text)
{
    std::vector<uint8_t> data(pszKeyword, pszKeyword + std::strlen(pszKeyword));
    data.push_back(0);
    data.push_back(0);
    const std::vector<uint8_t> coded = Deflated(text);
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// A 16-bit RGB picture of 16384 x 16384, interlaced, whose data are one
// zero, followed by zeros (or with a private chunk of zeros before its data)
// enough for its rows to pass a bound held against the whole file's length.
inline std::vector<uint8_t> LargePictureInZeros(bool bPrivateChunk)
{
    const std::vector<uint8_t> png = PngOfData(16384, 16384, 16, PNG_COLOR_TYPE_RGB, true, Deflated({ 0 }));
    SPngHeader header;
    ParsePngHeader(png.data(), png.size(), header);
    const std::vector<uint8_t> zeros(PngFilteredBytes(header) / kMaxInflatedBytesPerByte + 1, 0);
    if (bPrivateChunk)
        return WithChunksBeforeData(png, "vxPd", zeros, 1);
    std::vector<uint8_t> padded = png;
    padded.insert(padded.end(), zeros.begin(), zeros.end());
    return padded;
}

// A 16-bit RGB picture of 16384 x 16384, interlaced, whose data are a
// deflate stream of empty stored blocks, enough for its rows to pass the
// bound held against its image data, that never gives a byte.
inline std::vector<uint8_t> InterlacedPictureOfEmptyBlocks()
{
    SPngHeader header;
    header.nWidth = header.nHeight = 16384;
    header.nBitDepth = 16;
    header.nColorType = PNG_COLOR_TYPE_RGB;
    header.bInterlaced = true;
    const size_t nBlocks = static_cast<size_t>(PngFilteredBytes(header) / kMaxInflatedBytesPerByte / 5 + 1);
    std::vector<uint8_t> data = { 0x78, 0x01 };
    data.reserve(2 + 5 * nBlocks);
    for (size_t i = 0; i < nBlocks; ++i)
        data.insert(data.end(), { 0x00, 0x00, 0x00, 0xFF, 0xFF });
    return PngOfData(16384, 16384, 16, PNG_COLOR_TYPE_RGB, true, data);
}

} // namespace png_test
