// Loading PNG files whose headers declare far more rows than their bytes can
// code (interlaced 16-bit RGB, palette and grey pictures of 16384 x 16384 in
// under a hundred bytes, a plain 16-bit one, a grey one with 64 of its rows
// coded), files whose length is made of bytes that code no picture (zeros
// after the end, a private chunk of zeros, 120,000 empty image data chunks,
// an interlaced picture whose data are empty stored deflate blocks),
// beside sound files: a flat picture at the bound of what its bytes code, a
// 12-megapixel picture of detail, and small pictures behind 120,000 empty
// image data chunks and with 300 compressed text chunks of 7 MB of zeros
// each. Through the editor's loader
// (BM_LoadPng) and the thumbnails' picture reader (BM_ThumbPng): the time of
// a load, and in counters the file's size, the pixels it declares, the
// load's result, the peak resident memory of a process that loads it once
// (getrusage, its peak reset before the load) and how much of it the load
// added, and the result of a load whose address space may grow by 256 MiB
// only (a refusal before any large block is asked for keeps the result of
// the unlimited load there). The thumbnail loads all run in child processes,
// timed there: Qt's image conversions use a thread pool, which a child
// forked after the parent started it could not use.
#include "LoadPeak.h"
#include "image/core/Results.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/PngTestFiles.h"
#include "thumbs/ThumbDecode.h"

#include <QImage>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using png_test::Deflated;
using png_test::PngOfData;
using png_test::WithChunksBeforeData;

struct SFile {
    const char* pszName;
    std::vector<uint8_t> bytes;
    uint64_t nDeclaredPixels;
};

// Filtered rows of a picture of 8-bit RGB detail, each row's filter byte 0.
std::vector<uint8_t> DetailRows(uint32_t nWidth, uint32_t nHeight)
{
    std::vector<uint8_t> rows;
    rows.reserve(size_t(nHeight) * (size_t(nWidth) * 3 + 1));
    for (uint32_t y = 0; y < nHeight; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < nWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                rows.push_back(static_cast<uint8_t>((x * (c + 3) + y * 5 + ((x * 7919u ^ y * 104729u) >> 9)) & 0xFF));
    }
    return rows;
}

const std::vector<SFile>& Files()
{
    static const std::vector<SFile> files = [] {
        const std::vector<uint8_t> oneZero = Deflated({ 0 });
        std::vector<SFile> out;
        auto add = [&](const char* pszName, uint32_t w, uint32_t h, int nDepth, int nType, bool bInterlaced,
                       const std::vector<uint8_t>& idat) {
            out.push_back({ pszName, PngOfData(w, h, nDepth, nType, bInterlaced, idat), uint64_t(w) * h });
        };
        add("interlaced 16-bit RGB 16384x16384", 16384, 16384, 16, PNG_COLOR_TYPE_RGB, true, oneZero);
        add("interlaced palette 16384x16384", 16384, 16384, 8, PNG_COLOR_TYPE_PALETTE, true, oneZero);
        add("interlaced 8-bit grey 16384x16384", 16384, 16384, 8, PNG_COLOR_TYPE_GRAY, true, oneZero);
        add("interlaced 8-bit grey 8192x8192", 8192, 8192, 8, PNG_COLOR_TYPE_GRAY, true, oneZero);
        add("16-bit RGB 16384x16384", 16384, 16384, 16, PNG_COLOR_TYPE_RGB, false, oneZero);
        add("8-bit grey 16384x16384, 64 rows coded", 16384, 16384, 8, PNG_COLOR_TYPE_GRAY, false,
            Deflated(std::vector<uint8_t>(size_t(1) << 20, 0)));
        add("flat 8-bit grey 4096x4096, at the bound", 4096, 4096, 8, PNG_COLOR_TYPE_GRAY, false,
            Deflated(std::vector<uint8_t>(size_t(4096) * 4097, 0)));
        add("sound 8-bit RGB 4000x3000 of detail", 4000, 3000, 8, PNG_COLOR_TYPE_RGB, false,
            Deflated(DetailRows(4000, 3000), 6));
        out.push_back({ "interlaced 16-bit RGB 16384x16384, zeros after its end", png_test::LargePictureInZeros(false),
            uint64_t(16384) * 16384 });
        out.push_back({ "interlaced 16-bit RGB 16384x16384, a private chunk of zeros",
            png_test::LargePictureInZeros(true), uint64_t(16384) * 16384 });
        out.push_back({ "interlaced 8-bit RGBA 16384x16384, 120000 empty image data chunks",
            WithChunksBeforeData(
                PngOfData(16384, 16384, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, oneZero), "IDAT", {}, 120000),
            uint64_t(16384) * 16384 });
        const std::vector<uint8_t> small
            = PngOfData(16, 16, 8, PNG_COLOR_TYPE_RGB, false, Deflated(DetailRows(16, 16)));
        out.push_back({ "sound 8-bit RGB 16x16 behind 120000 empty image data chunks",
            WithChunksBeforeData(small, "IDAT", {}, 120000), 256 });
        out.push_back({ "sound 8-bit RGB 16x16 with 300 compressed texts of 7 MB of zeros",
            WithChunksBeforeData(
                small, "zTXt", png_test::CompressedText("Comment", std::vector<uint8_t>(size_t(7) << 20, 0)), 300),
            256 });
        out.push_back({ "interlaced 16-bit RGB 16384x16384, 1.6 MB of empty stored deflate blocks",
            png_test::InterlacedPictureOfEmptyBlocks(), uint64_t(16384) * 16384 });
        return out;
    }();
    return files;
}

using vxbench::OneLoad;

long LoadInEditor(const std::filesystem::path& path)
{
    CAImageRGB16 image;
    const long nResult = image.LoadPng(path, nullptr);
    benchmark::DoNotOptimize(image.m_nWidth);
    return nResult;
}

// Starts the threads of Qt's pool, which its image conversions use, and
// keeps them: under an address-space limit a thread that cannot be started
// would leave a conversion waiting for ever.
void StartQtThreads()
{
    QThreadPool* pPool = QThreadPool::globalInstance();
    pPool->setExpiryTimeout(-1);
    for (int i = 0; i < pPool->maxThreadCount(); ++i)
        pPool->start([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

long LoadForThumbnail(const std::filesystem::path& path)
{
    std::unique_ptr<QImage> pBitmap;
    const long nResult = LoadPictureFile(path.string(), pBitmap);
    benchmark::DoNotOptimize(pBitmap.get());
    return nResult;
}

// bInChild: every load, the timed ones too, in a child process.
void Measure(benchmark::State& state, long (*pLoad)(const std::filesystem::path&), bool bInChild)
{
    void (*pPrepare)() = bInChild ? StartQtThreads : nullptr;
    const int nIndex = static_cast<int>(state.range(0));
    const SFile& file = Files().at(static_cast<size_t>(nIndex));
    state.SetLabel(file.pszName);
    const auto path = vxbench::WriteBenchFile(file.bytes, "png", nIndex, ".png");
    long unlimited[4], limited[4];
    OneLoad([&] { return pLoad(path); }, 0, unlimited, pPrepare);
    OneLoad([&] { return pLoad(path); }, 256, limited, pPrepare);
    long nResult = 0;
    for (auto _ : state) {
        if (bInChild) {
            long values[4];
            OneLoad([&] { return pLoad(path); }, 0, values, pPrepare);
            nResult = values[2];
            state.SetIterationTime(static_cast<double>(values[3]) / 1e6);
        } else {
            nResult = pLoad(path);
        }
    }
    std::filesystem::remove(path);
    vxbench::SetLoadCounters(state, file.bytes.size(), file.nDeclaredPixels, nResult, unlimited, limited);
}

void BM_LoadPng(benchmark::State& state)
{
    Measure(state, LoadInEditor, false);
}

void BM_ThumbPng(benchmark::State& state)
{
    Measure(state, LoadForThumbnail, true);
}

BENCHMARK(BM_LoadPng)->DenseRange(0, 13)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThumbPng)->DenseRange(0, 13)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
