#pragma once
// JPEG files for the tests, written by libjpeg in memory: sequential or
// progressive, with restart markers, subsampled or not, grey, arithmetic
// coded; and the edits that make hostile files of them (a frame header that
// declares another size, scan data that end after a few bytes).

#include <jpeglib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace jpeg_test {

using Bytes = std::vector<uint8_t>;

struct SJpegSpec {
    uint32_t nWidth = 64;
    uint32_t nHeight = 64;
    bool bProgressive = false;
    bool bArithmetic = false;
    bool bGrey = false;
    // Chroma at half size in both directions (4:2:0), else at full size.
    bool bSubsampled = true;
    // MCU rows between restart markers; 0 for none.
    int nRestartRows = 0;
    int nQuality = 90;
    // Every component under the id 1, as some writers give them.
    bool bOneComponentId = false;
};

// The default coding of a picture of the given size, sequential or
// progressive.
inline SJpegSpec Spec(uint32_t nWidth, uint32_t nHeight, bool bProgressive)
{
    SJpegSpec spec;
    spec.nWidth = nWidth;
    spec.nHeight = nHeight;
    spec.bProgressive = bProgressive;
    return spec;
}

// Sample c (R, G, B) of pixel (x, y).
using JpegSampleFunc = std::function<uint8_t(uint32_t x, uint32_t y, uint32_t c)>;

// Samples that code poorly: the scans fill most of the file.
inline uint8_t NoiseSample(uint32_t x, uint32_t y, uint32_t c)
{
    uint32_t h = x * 0x9E3779B1u + y * 0x85EBCA77u + c * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<uint8_t>(h);
}

inline uint8_t GradientSample(uint32_t x, uint32_t y, uint32_t c)
{
    return static_cast<uint8_t>((x * (3 + c) + y * (5 - c)) & 0xFF);
}

inline Bytes EncodeJpeg(const SJpegSpec& spec, const JpegSampleFunc& sample)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* pOut = nullptr;
    unsigned long nOut = 0;
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = spec.nWidth;
    cinfo.image_height = spec.nHeight;
    cinfo.input_components = spec.bGrey ? 1 : 3;
    cinfo.in_color_space = spec.bGrey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, spec.nQuality, TRUE);
    if (!spec.bGrey && !spec.bSubsampled) {
        for (int ci = 0; ci < 3; ++ci)
            cinfo.comp_info[ci].h_samp_factor = cinfo.comp_info[ci].v_samp_factor = 1;
    }
    if (spec.bOneComponentId) {
        for (int ci = 0; ci < cinfo.num_components; ++ci)
            cinfo.comp_info[ci].component_id = 1;
    }
    cinfo.restart_in_rows = spec.nRestartRows;
    cinfo.arith_code = spec.bArithmetic ? TRUE : FALSE;
    if (spec.bProgressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(spec.nWidth) * cinfo.input_components);
    for (uint32_t y = 0; y < spec.nHeight; ++y) {
        for (uint32_t x = 0; x < spec.nWidth; ++x) {
            for (int c = 0; c < cinfo.input_components; ++c)
                row[size_t(x) * cinfo.input_components + c] = sample(x, y, static_cast<uint32_t>(c));
        }
        JSAMPROW pRow = row.data();
        jpeg_write_scanlines(&cinfo, &pRow, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(pOut, pOut + nOut);
    std::free(pOut);
    return bytes;
}

// Where the segment with marker nMarker begins among the segments before the
// first scan's data; npos when absent.
inline size_t FindJpegSegment(const Bytes& b, uint8_t nMarker)
{
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        if (b[i + 1] == nMarker)
            return i;
        if (b[i + 1] == 0xDA)
            break;
        i += 2 + ((size_t(b[i + 2]) << 8) | b[i + 3]);
    }
    return static_cast<size_t>(-1);
}

// The file with its frame header (sequential or progressive) declaring
// nWidth x nHeight.
inline Bytes WithJpegFrameSize(Bytes b, uint32_t nWidth, uint32_t nHeight)
{
    size_t nFrame = static_cast<size_t>(-1);
    for (uint8_t nMarker : { uint8_t(0xC0), uint8_t(0xC1), uint8_t(0xC2), uint8_t(0xC9), uint8_t(0xCA) }) {
        nFrame = FindJpegSegment(b, nMarker);
        if (nFrame != static_cast<size_t>(-1))
            break;
    }
    if (nFrame == static_cast<size_t>(-1))
        return {};
    b[nFrame + 5] = uint8_t(nHeight >> 8);
    b[nFrame + 6] = uint8_t(nHeight);
    b[nFrame + 7] = uint8_t(nWidth >> 8);
    b[nFrame + 8] = uint8_t(nWidth);
    return b;
}

// The file up to a fraction fKept of the data of its scan nScan (counted
// from 0), then its end marker: the picture's data end early in a file that
// ends as a JPEG does. Empty when the file has no such scan.
inline Bytes WithScanDataEnding(const Bytes& b, size_t nScan, double fKept)
{
    size_t nFound = 0;
    for (size_t i = 2; i + 4 <= b.size(); ++i) {
        // Inside scan data a 0xFF is always followed by 0 or a marker.
        if (b[i] != 0xFF || b[i + 1] != 0xDA || nFound++ != nScan)
            continue;
        const size_t nData = i + 2 + ((size_t(b[i + 2]) << 8) | b[i + 3]);
        size_t nEnd = nData;
        while (nEnd + 1 < b.size() && !(b[nEnd] == 0xFF && b[nEnd + 1] != 0 && (b[nEnd + 1] & 0xF8) != 0xD0))
            ++nEnd;
        size_t nCut = nData + static_cast<size_t>(double(nEnd - nData) * fKept);
        // A stuffed 0xFF must not be split from its zero.
        if (nCut > nData && b[nCut - 1] == 0xFF)
            --nCut;
        Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(nCut));
        out.push_back(0xFF);
        out.push_back(0xD9);
        return out;
    }
    return {};
}

} // namespace jpeg_test
