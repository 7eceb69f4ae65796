// 16-bit TIFF encoding of the 24-megapixel source through the program's
// writer, beside bare libtiff calls writing the same rows (converted to
// R, G, B through the same line image), so that the ratio shows the cost of
// the writer's layer. Argument: 0 uncompressed, 1 LZW. Pixels per second.
// And the loading of a 24-megapixel 16-bit LZW TIFF (one row per strip, as
// the writer makes them) at 1 and 3 threads: a gradient of steps with 2 bits
// of noise, which compresses to about 0.8 of its size (the counter), as
// photographs do.
// And the loading of hostile TIFF files (a few hundred bytes declaring
// 16384 x 16384 pixels in one tile, a strip a plane, planar CMYK, strips
// sharing one block, a palette) beside sound ones the reader takes (a
// 4096 x 4096 palette deflated in one strip and in strips of 16 rows) and a
// 1-bit LZW picture declaring 16384 x 16384 whose stream breaks early: the
// time of a load, and in counters the file's size, the pixels it declares,
// the load's result, the peak resident memory of a process that loads it
// once and how much of it the load added, and the result of a load whose
// address space may grow by 256 MiB only.
// And an 8192 x 8192 palette picture (LZW) in one strip against its twin in
// strips of 64 rows, loaded in turn (one strip, strips, one strip, ...) on
// one core: in counters the least and the median time of each, the peak
// resident memory a load adds to a fresh process, and the ratios of the one
// strip to the strips.
#include "BenchImages.h"
#include "LoadPeak.h"

#include "image/core/ImageKind.h"
#include "image/formats/ImageWriter.h"
#include "image/formats/LzwStripDecoder.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/tests/TiffTestFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <tiffio.h>

namespace {

std::filesystem::path BenchPath(const char* pszName)
{
    return std::filesystem::temp_directory_path()
        / ("vx_bench_tiff_" + std::to_string(getpid()) + "_" + pszName + ".tif");
}

void BM_EncodeTiff16Writer(benchmark::State& state)
{
    CAImageRGB16& image = vxbench::Source();
    const bool bLzw = state.range(0) != 0;
    const auto path = BenchPath("writer");
    for (auto _ : state) {
        if (image.SaveTiff(path, IMAGE_KIND_RGB16, nullptr, nullptr, nullptr, bLzw) != 1) {
            state.SkipWithError("SaveTiff failed");
            break;
        }
    }
    std::filesystem::remove(path);
    vxbench::CountPixels(state);
}

void BM_EncodeTiff16BareLibrary(benchmark::State& state)
{
    CAImageRGB16& image = vxbench::Source();
    const bool bLzw = state.range(0) != 0;
    const uint32_t nWidth = vxbench::kWidth, nHeight = vxbench::kHeight;
    CAImageRGB16_MT line;
    line.Allocate(nWidth, 1);
    const auto path = BenchPath("bare");
    for (auto _ : state) {
        TIFF* pTiff = TIFFOpen(path.c_str(), "w");
        if (pTiff == nullptr) {
            state.SkipWithError("TIFFOpen failed");
            break;
        }
        TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, nWidth);
        TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, nHeight);
        TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(pTiff, TIFFTAG_COMPRESSION, bLzw ? COMPRESSION_LZW : COMPRESSION_NONE);
        TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, 1);
        TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        for (uint32_t y = 0; y < nHeight; ++y) {
            image.CopyRowsTo(&line, y, 0, 1, nWidth);
            TIFFWriteScanline(pTiff, line.GetRow(0), y, 0);
        }
        TIFFClose(pTiff);
    }
    std::filesystem::remove(path);
    vxbench::CountPixels(state);
}

// The file BM_LoadTiff16Lzw reads, written once (removed at exit).
const std::filesystem::path& NoisyLzwFile()
{
    static const struct SFile {
        std::filesystem::path path = BenchPath("noisy_lzw");
        SFile()
        {
            const uint32_t nWidth = vxbench::kWidth, nHeight = vxbench::kHeight;
            CAImageRGB16 image;
            image.Allocate(nWidth, nHeight);
            uint32_t h = 12345;
            for (uint32_t y = 0; y < nHeight; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(image.GetRow(y));
                for (uint32_t x = 0; x < nWidth * 3; ++x) {
                    h = h * 1664525u + 1013904223u;
                    row[x] = static_cast<uint16_t>((x / 48 + y / 16) * 64 + (x % 3) * 3000 + (h >> 30));
                }
            }
            if (image.SaveTiff(path, IMAGE_KIND_RGB16, nullptr, nullptr, nullptr, true) != 1)
                path.clear();
        }
        ~SFile()
        {
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove(path, ec);
        }
    } file;
    return file.path;
}

void BM_LoadTiff16Lzw(benchmark::State& state)
{
    const std::filesystem::path& path = NoisyLzwFile();
    if (path.empty()) {
        state.SkipWithError("SaveTiff failed");
        return;
    }
    vxbench::SetThreads(state);
    for (auto _ : state) {
        CAImageRGB16 image;
        if (image.LoadTiff(path, nullptr) != 1) {
            state.SkipWithError("LoadTiff failed");
            break;
        }
    }
    const uint64_t nRaw = uint64_t(vxbench::kWidth) * vxbench::kHeight * 6;
    state.counters["compressed"] = double(std::filesystem::file_size(path)) / double(nRaw);
    vxbench::CountPixels(state);
}

// The strips of that file decoded on one thread, without the loader's row
// conversion: argument 0 by libtiff (TIFFReadEncodedStrip), 1 by the
// loader's own LZW decoder (the compressed bytes read with
// TIFFReadRawStrip, as the loader reads them from a file).
void BM_DecodeLzwStrips(benchmark::State& state)
{
    const std::filesystem::path& path = NoisyLzwFile();
    TIFF* pTiff = path.empty() ? nullptr : TIFFOpen(path.c_str(), "r");
    if (pTiff == nullptr) {
        state.SkipWithError("no file");
        return;
    }
    const bool bOwn = state.range(0) != 0;
    const uint32_t nStrips = TIFFNumberOfStrips(pTiff);
    const tmsize_t nStripBytes = TIFFStripSize(pTiff);
    std::vector<uint8_t> strip(static_cast<size_t>(nStripBytes) + kLzwSlack);
    std::vector<uint8_t> raw;
    for (auto _ : state) {
        for (uint32_t s = 0; s < nStrips; ++s) {
            bool bOk = false;
            if (bOwn) {
                raw.resize(static_cast<size_t>(TIFFGetStrileByteCount(pTiff, s)));
                const tmsize_t nRaw = static_cast<tmsize_t>(raw.size());
                bOk = TIFFReadRawStrip(pTiff, s, raw.data(), nRaw) == nRaw
                    && DecodeLzwStrip(
                        raw.data(), raw.size(), strip.data(), static_cast<size_t>(nStripBytes), strip.size());
            } else {
                bOk = TIFFReadEncodedStrip(pTiff, s, strip.data(), nStripBytes) == nStripBytes;
            }
            if (!bOk) {
                state.SkipWithError("strip not decoded");
                break;
            }
        }
        benchmark::DoNotOptimize(strip.data());
    }
    TIFFClose(pTiff);
    vxbench::CountPixels(state);
}

struct SLoadFile {
    std::string strName;
    std::vector<uint8_t> bytes;
    uint64_t nDeclaredPixels;
};

// A sound palette picture of 4096 x 4096, deflated in strips of nRows.
SLoadFile SoundPalette(uint32_t nRows)
{
    const uint32_t nSide = 4096;
    const tiff_test::STiffLayout layout { "palette", 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, false, nRows,
        PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT };
    const auto path = BenchPath("sound_palette");
    tiff_test::WriteTiff(
        path, layout, nSide, nSide, [](uint32_t x, uint32_t y, uint32_t) { return double((x / 8 + y / 8) % 256); });
    SLoadFile file { "sound palette 4096x4096, deflate strips of " + std::to_string(nRows) + " rows",
        tiff_test::ReadBytes(path), uint64_t(nSide) * nSide };
    std::filesystem::remove(path);
    return file;
}

// A 1-bit LZW picture declaring 16384 x 16384 in one strip whose stream
// ends after 8 rows of noise (about 21 KB).
SLoadFile EarlyBreakingOneBit()
{
    const uint32_t nSide = 16384;
    const auto noise = [](uint32_t x, uint32_t y) {
        uint32_t h = x * 0x9E3779B1u + y * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return (h & 1u) != 0;
    };
    const auto path = BenchPath("early_scratch");
    const std::vector<uint8_t> coded = tiff_test::CodedOneBitPicture(path, COMPRESSION_LZW, nSide, 8, noise);
    std::filesystem::remove(path);
    return { "1-bit LZW 16384x16384 whose stream ends after 8 rows",
        tiff_test::BuildTiff({ { 256, 4, { nSide } }, { 257, 4, { nSide } }, { 258, 3, { 1 } }, { 259, 3, { 5 } },
                                 { 262, 3, { 1 } }, { 273, 4, { 0 } }, { 277, 3, { 1 } }, { 278, 4, { nSide } },
                                 { 279, 4, { static_cast<uint32_t>(coded.size()) } } },
            coded),
        uint64_t(nSide) * nSide };
}

const std::vector<SLoadFile>& LoadFiles()
{
    static const std::vector<SLoadFile> files = [] {
        std::vector<SLoadFile> out;
        // The width and height are the values of the first two entries.
        auto entryValue = [](const std::vector<uint8_t>& b, size_t nAt) {
            return uint64_t(b[nAt]) | uint64_t(b[nAt + 1]) << 8 | uint64_t(b[nAt + 2]) << 16
                | uint64_t(b[nAt + 3]) << 24;
        };
        for (tiff_test::SHostileTiff& hostile : tiff_test::HostileTiffs()) {
            const uint64_t nPixels = entryValue(hostile.bytes, 18) * entryValue(hostile.bytes, 30);
            out.push_back({ std::string("hostile ") + hostile.pszName, std::move(hostile.bytes), nPixels });
        }
        out.push_back(SoundPalette(16));
        out.push_back(SoundPalette(4096));
        out.push_back(EarlyBreakingOneBit());
        return out;
    }();
    return files;
}

void BM_LoadTiffFile(benchmark::State& state)
{
    const size_t nIndex = static_cast<size_t>(state.range(0));
    const SLoadFile& file = LoadFiles().at(nIndex);
    state.SetLabel(file.strName);
    const auto path = BenchPath(("load_" + std::to_string(nIndex)).c_str());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    auto load = [&]() -> long {
        CAImageRGB16 image;
        return image.LoadTiff(path, nullptr);
    };
    long unlimited[4], limited[4];
    vxbench::OneLoad(load, 0, unlimited);
    vxbench::OneLoad(load, 256, limited);
    long nResult = 0;
    for (auto _ : state)
        nResult = load();
    std::filesystem::remove(path);
    vxbench::SetLoadCounters(state, file.bytes.size(), file.nDeclaredPixels, nResult, unlimited, limited);
}

void BM_LoadPaletteStripTwins(benchmark::State& state)
{
    const uint32_t nSide = 8192;
    const int nRuns = 5;
    std::filesystem::path paths[2] = { BenchPath("palette_one_strip"), BenchPath("palette_64_rows") };
    for (int i = 0; i < 2; ++i) {
        const tiff_test::STiffLayout layout { "palette", 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false,
            i == 0 ? nSide : 64, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT };
        if (!tiff_test::WriteTiff(paths[i], layout, nSide, nSide,
                [](uint32_t x, uint32_t y, uint32_t) { return double((x / 8 + y / 8) % 256); })) {
            state.SkipWithError("WriteTiff failed");
            return;
        }
    }
    auto load = [&](int i) -> long {
        CAImageRGB16 image;
        return image.LoadTiff(paths[i], nullptr);
    };
    std::vector<double> ms[2];
    long peak[2][4] = {};
    for (auto _ : state) {
        for (int r = 0; r < nRuns; ++r) {
            for (int i = 0; i < 2; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (load(i) != 1)
                    state.SkipWithError("LoadTiff failed");
                ms[i].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        }
        for (int i = 0; i < 2; ++i)
            vxbench::OneLoad([&] { return load(i); }, 0, peak[i]);
    }
    const char* pszNames[2] = { "one_strip", "strips64" };
    double fMin[2] = {}, fMedian[2] = {};
    for (int i = 0; i < 2; ++i) {
        std::sort(ms[i].begin(), ms[i].end());
        fMin[i] = ms[i].front();
        fMedian[i] = ms[i][ms[i].size() / 2];
        state.counters[std::string(pszNames[i]) + "_min_ms"] = fMin[i];
        state.counters[std::string(pszNames[i]) + "_median_ms"] = fMedian[i];
        state.counters[std::string(pszNames[i]) + "_added_mb"] = static_cast<double>(peak[i][1]) / 1024.0;
        std::filesystem::remove(paths[i]);
    }
    state.counters["time_ratio_median"] = fMedian[0] / fMedian[1];
    state.counters["memory_ratio"] = static_cast<double>(peak[0][1]) / static_cast<double>(peak[1][1]);
}

} // namespace

BENCHMARK(BM_EncodeTiff16Writer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeTiff16BareLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTiff16Lzw)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeLzwStrips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTiffFile)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LoadPaletteStripTwins)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
