#pragma once
// PNG fixtures for the loader tests, written with libpng's classic interface
// (any colour type, depth and interlacing); extra(png, info) may set further
// chunks before the header is written.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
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

} // namespace png_test
