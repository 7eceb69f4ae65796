// Loading JPEG files whose frame headers declare far more blocks than their
// scans can code (progressive and sequential pictures of 64 x 64 declaring
// 16384 x 16384 or 8000 x 8000 in about 2 KB, a progressive one whose data
// end after a few blocks), beside sound progressive and sequential pictures
// of 12 megapixels. Through the editor's loader (BM_LoadJpeg), the
// thumbnails' JPEG reader on the file (BM_ThumbJpeg) and from memory, as a
// raw file's preview or an EXIF thumbnail is read (BM_PreviewJpeg): the time
// of a load, and in counters the file's size, the pixels it declares, the
// load's result, the peak resident memory of a process that loads it once
// (getrusage, its peak reset before the load), how much of it the load
// added, and the result of a load whose address space may grow by 256 MiB
// only. The thumbnail loads run in child processes, timed there.
#include "LoadPeak.h"
#include "image/core/Results.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/JpegTestFiles.h"
#include "thumbs/ThumbDecode.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using jpeg_test::Bytes;
using jpeg_test::SJpegSpec;
using jpeg_test::Spec;

struct SFile {
    const char* pszName;
    Bytes bytes;
    uint64_t nDeclaredPixels;
};

const std::vector<SFile>& Files()
{
    static const std::vector<SFile> files = [] {
        using jpeg_test::EncodeJpeg;
        using jpeg_test::WithJpegFrameSize;
        const Bytes progressive = EncodeJpeg(Spec(64, 64, true), jpeg_test::GradientSample);
        const Bytes sequential = EncodeJpeg(Spec(64, 64, false), jpeg_test::GradientSample);
        const Bytes larger = EncodeJpeg(Spec(256, 256, true), jpeg_test::GradientSample);
        // Detail that codes like a photograph's: gradients and a little noise.
        auto detail = [](uint32_t x, uint32_t y, uint32_t c) {
            return static_cast<uint8_t>(
                jpeg_test::GradientSample(x / 4, y / 4, c) / 2 + jpeg_test::NoiseSample(x, y, c) / 8);
        };
        std::vector<SFile> out;
        out.push_back({ "progressive 16384x16384 in 2 KB", WithJpegFrameSize(progressive, 16384, 16384),
            uint64_t(16384) * 16384 });
        out.push_back({ "progressive 16384x16384, data ending after a few blocks",
            jpeg_test::WithScanDataEnding(WithJpegFrameSize(larger, 16384, 16384), 0, 0.2), uint64_t(16384) * 16384 });
        out.push_back(
            { "sequential 16384x16384 in 2 KB", WithJpegFrameSize(sequential, 16384, 16384), uint64_t(16384) * 16384 });
        out.push_back(
            { "progressive 8000x8000 in 2 KB", WithJpegFrameSize(progressive, 8000, 8000), uint64_t(8000) * 8000 });
        out.push_back(
            { "sound progressive 4000x3000", EncodeJpeg(Spec(4000, 3000, true), detail), uint64_t(4000) * 3000 });
        out.push_back(
            { "sound sequential 4000x3000", EncodeJpeg(Spec(4000, 3000, false), detail), uint64_t(4000) * 3000 });
        return out;
    }();
    return files;
}

using vxbench::OneLoad;

long LoadInEditor(const std::filesystem::path& path, const SFile&)
{
    CAImageRGB16 image;
    const long nResult = image.LoadJpeg(path, nullptr);
    benchmark::DoNotOptimize(image.m_nWidth);
    return nResult;
}

long LoadThumbnail(const std::filesystem::path& path, const SFile&)
{
    std::unique_ptr<QImage> pBitmap;
    const long nResult = LoadJpegThumbnail(path.string(), pBitmap, nullptr, nullptr, nullptr, true, PackSize(160, 160));
    benchmark::DoNotOptimize(pBitmap.get());
    return nResult;
}

long LoadPreview(const std::filesystem::path&, const SFile& file)
{
    std::unique_ptr<QImage> pBitmap;
    const long nResult
        = LoadJpegFromMemory(file.bytes.data(), file.bytes.size(), pBitmap, nullptr, true, PackSize(160, 160));
    benchmark::DoNotOptimize(pBitmap.get());
    return nResult;
}

void Measure(benchmark::State& state, long (*pLoad)(const std::filesystem::path&, const SFile&))
{
    const int nIndex = static_cast<int>(state.range(0));
    const SFile& file = Files().at(static_cast<size_t>(nIndex));
    state.SetLabel(file.pszName);
    const auto path = vxbench::WriteBenchFile(file.bytes, "jpeg", nIndex, ".jpg");
    long unlimited[4], limited[4];
    OneLoad([&] { return pLoad(path, file); }, 0, unlimited);
    OneLoad([&] { return pLoad(path, file); }, 256, limited);
    long nResult = 0;
    for (auto _ : state) {
        long values[4];
        OneLoad([&] { return pLoad(path, file); }, 0, values);
        nResult = values[2];
        state.SetIterationTime(static_cast<double>(values[3]) / 1e6);
    }
    std::filesystem::remove(path);
    vxbench::SetLoadCounters(state, file.bytes.size(), file.nDeclaredPixels, nResult, unlimited, limited);
}

void BM_LoadJpeg(benchmark::State& state)
{
    Measure(state, LoadInEditor);
}

void BM_ThumbJpeg(benchmark::State& state)
{
    Measure(state, LoadThumbnail);
}

void BM_PreviewJpeg(benchmark::State& state)
{
    Measure(state, LoadPreview);
}

BENCHMARK(BM_LoadJpeg)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbJpeg)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewJpeg)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
