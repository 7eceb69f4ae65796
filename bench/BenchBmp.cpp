// Loading BMP files whose headers promise far more pixels than their bytes
// hold or can code (run-length pictures ended at once or made of jumps,
// plain pixels cut short), beside files the reader takes: a run-length
// picture at the bound of pixels its bytes may stand for, and a flat
// 4096 x 4096 picture coded row by row. The time of a load, and in counters
// the file's size, the pixels it declares, the load's result, the peak
// resident memory of a process that loads it once (getrusage, its peak reset
// before the load) and how much of it the load added, and the result of a
// load whose address space may grow by 256 MiB only (a refusal before any
// large block is asked for keeps result -1 there; asking gives -2).
#include "LoadPeak.h"

#include "image/core/Results.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/BmpGifTestFiles.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace bmpgif_test;

struct SFile {
    const char* pszName;
    std::vector<uint8_t> bytes;
    uint64_t nDeclaredPixels;
};

void Put(std::vector<uint8_t>& b, size_t nAt, uint32_t v, size_t nSize)
{
    for (size_t i = 0; i < nSize; ++i)
        b.at(nAt + i) = static_cast<uint8_t>(v >> (8 * i));
}

// spec's headers and palette, data in place of its pixels, the header's
// size set to nWidth x nHeight.
SFile Hostile(
    const char* pszName, const SBmpSpec& spec, uint32_t nWidth, uint32_t nHeight, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> b = EncodeBmp(spec, [](uint32_t, uint32_t) { return 0u; });
    b.resize(b[10] | b[11] << 8);
    b.insert(b.end(), data.begin(), data.end());
    Put(b, 2, static_cast<uint32_t>(b.size()), 4);
    Put(b, 18, nWidth, 4);
    Put(b, 22, nHeight, 4);
    return { pszName, b, uint64_t(nWidth) * nHeight };
}

const std::vector<SFile>& Files()
{
    static const std::vector<SFile> files = [] {
        const SBmpSpec rle8 = PaletteSpec(8, 1);
        const SBmpSpec rle4 = PaletteSpec(4, 2);
        SBmpSpec rgb;
        SBmpSpec pal1 = PaletteSpec(1);
        const std::vector<uint8_t> endAtOnce = { 0, 1 };
        std::vector<uint8_t> jumps;
        for (int k = 0; k < 64; ++k)
            jumps.insert(jumps.end(), { 0, 2, 255, 255 });
        jumps.insert(jumps.end(), { 0, 1 });
        // 2047 ends of rows and the end of the picture: 4096 bytes, every
        // pixel of 2048 x 2048 left black.
        std::vector<uint8_t> rowEnds;
        for (int k = 0; k < 2047; ++k)
            rowEnds.insert(rowEnds.end(), { 0, 0 });
        rowEnds.insert(rowEnds.end(), { 0, 1 });

        std::vector<SFile> out;
        out.push_back(Hostile("RLE8 16384x16384 ended at once", rle8, 16384, 16384, endAtOnce));
        out.push_back(Hostile("RLE8 1x268435456 ended at once", rle8, 1, 268435456, endAtOnce));
        out.push_back(Hostile("RLE4 65535x4096 ended at once", rle4, 65535, 4096, endAtOnce));
        out.push_back(Hostile("RLE8 16384x16384 of jumps", rle8, 16384, 16384, jumps));
        out.push_back(Hostile("24-bit 16384x16384 in 118 bytes", rgb, 16384, 16384, std::vector<uint8_t>(64, 9)));
        out.push_back(Hostile("24-bit 268435456x1 in 118 bytes", rgb, 268435456, 1, std::vector<uint8_t>(64, 9)));
        out.push_back(Hostile("1-bit 65535x4096 in 8 KiB", pal1, 65535, 4096, std::vector<uint8_t>(8192, 0x55)));
        out.push_back(Hostile("RLE8 2048x2048 of row ends, at the bound", rle8, 2048, 2048, rowEnds));
        SBmpSpec flat = rle8;
        flat.nWidth = flat.nHeight = 4096;
        out.push_back({ "RLE8 4096x4096 flat, every row coded", EncodeBmp(flat, [](uint32_t, uint32_t) { return 7u; }),
            uint64_t(4096) * 4096 });
        return out;
    }();
    return files;
}

std::filesystem::path WriteFile(const SFile& file, int nIndex)
{
    const auto path = std::filesystem::temp_directory_path()
        / ("vx_bench_bmp_" + std::to_string(getpid()) + "_" + std::to_string(nIndex) + ".bmp");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    return path;
}

void BM_LoadBmp(benchmark::State& state)
{
    const int nIndex = static_cast<int>(state.range(0));
    const SFile& file = Files().at(static_cast<size_t>(nIndex));
    state.SetLabel(file.pszName);
    const auto path = WriteFile(file, nIndex);
    long unlimited[4], limited[4];
    auto load = [&]() -> long {
        CAImageRGB16 image;
        return image.LoadBmp(path, nullptr);
    };
    vxbench::OneLoad(load, 0, unlimited);
    vxbench::OneLoad(load, 256, limited);
    int32_t nResult = 0;
    for (auto _ : state) {
        CAImageRGB16 image;
        nResult = image.LoadBmp(path, nullptr);
        benchmark::DoNotOptimize(image.m_nWidth);
    }
    std::filesystem::remove(path);
    vxbench::SetLoadCounters(state, file.bytes.size(), file.nDeclaredPixels, nResult, unlimited, limited);
}

BENCHMARK(BM_LoadBmp)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

} // namespace
