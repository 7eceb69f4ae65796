// 16-bit TIFF encoding of the 24-megapixel source through the program's
// writer, beside bare libtiff calls writing the same rows (converted to
// R, G, B through the same line image), so that the ratio shows the cost of
// the writer's layer. Argument: 0 uncompressed, 1 LZW. Pixels per second.
#include "BenchImages.h"

#include "image/core/ImageKind.h"
#include "image/formats/ImageWriter.h"
#include "image/pixels/CAImageRGB16_MT.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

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

} // namespace

BENCHMARK(BM_EncodeTiff16Writer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeTiff16BareLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
