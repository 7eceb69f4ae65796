// JPEG decode and encode of a 24-megapixel (6000 x 4000) image through the
// program's reader and writer, beside the same work done with bare libjpeg
// calls, so that the ratio shows the cost of the wrappers; and the saver's
// whole JPEG save at quality 95 on 1, 2 and 4 worker threads (of a synthetic
// image or the one VX_BENCH_JPEG_SOURCE names). Pixels per second.
#include "image/core/AppServices.h"
#include "image/formats/CJpegReader.h"
#include "image/formats/CJpegWriter.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace {

// The encode and decode benchmarks all work on images of this size, and the decode loops stop
// after kHeight rows.
constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
// Used by the wrapper's encode and the bare libjpeg encode, so their outputs can be compared;
// BM_SaveJpeg passes its own quality.
constexpr int32_t kQuality = 90;

std::filesystem::path BenchPath(const char* pszName)
{
    // The process id in the name keeps two runs at once from writing to the same temporary file.
    return std::filesystem::temp_directory_path()
        / ("vx_bench_jpeg_" + std::to_string(getpid()) + "_" + pszName + ".jpg");
}

// A photograph-like 16-bit image: smooth gradients with some texture.
CAImageRGB16& SourceImage()
{
    // Built once on first call; a failed allocation throws, so no benchmark runs on an empty
    // image.
    static std::unique_ptr<CAImageRGB16> pImage = [] {
        auto p = std::make_unique<CAImageRGB16>();
        if (!p->Allocate(kWidth, kHeight))
            throw std::runtime_error("cannot allocate the source image");
        std::vector<uint16_t> row(size_t(kWidth) * 3);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                // t repeats over 0..96, so blue stays within 20000..48800; at x = 1, y = 1, t = 20
                // gives 26000.
                const uint32_t t = (x * 7 + y * 13) % 97;
                // Red ramps across the width and green down the height; x = 5999 gives 5999 *
                // 65535 / 6000 = 65524.
                row[3 * x] = static_cast<uint16_t>((x * 65535ull) / kWidth);
                row[3 * x + 1] = static_cast<uint16_t>((y * 65535ull) / kHeight);
                row[3 * x + 2] = static_cast<uint16_t>(20000 + t * 300);
            }
            p->PutRowRGB16(row.data(), 0, y, kWidth);
        }
        return p;
    }();
    return *pImage;
}

void EncodeWithWriter(const std::filesystem::path& path)
{
    CAImageRGB16& image = SourceImage();
    CAImageRGB8 line;
    line.Allocate(kWidth, 1);
    // The writer pulls its rows through this reader, which pairs the 16-bit source with the
    // one-row 8-bit buffer.
    SImageRowReader rows { &image, &line, nullptr, 0 };
    // Fills the 8-bit line with source row 0 before the writer starts.
    image.CopyRowsTo(&line, 0, 0, 1, kWidth);
    CJpegWriter writer;
    writer.SetImage(kWidth, kHeight, nullptr, 0, nullptr, 0, "");
    writer.SetFloatDct();
    writer.SetQuality(kQuality);
    writer.WriteFile(path, rows);
}

const std::vector<uint8_t>& EncodedBytes()
{
    // Encodes once through the wrapper, then keeps only the bytes, so the decode benchmarks read
    // from memory and no file I/O is timed.
    static const std::vector<uint8_t> bytes = [] {
        const auto path = BenchPath("source");
        EncodeWithWriter(path);
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        return b;
    }();
    return bytes;
}

void BM_DecodeReader(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = EncodedBytes();
    CAImageRGB16 image;
    // Allocated outside the loop so that only decoding and row storing are measured.
    image.Allocate(kWidth, kHeight);
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (auto _ : state) {
        CJpegReader reader;
        reader.SetSourceMemory(bytes.data(), bytes.size());
        reader.ReadHeader();
        reader.SetOutputRGB();
        reader.DisableQuantize();
        reader.SetFullScale();
        reader.StartDecompress();
        // The reader's own scanline counter ends the loop, while y counts the rows stored; the
        // image holds kHeight rows, so a taller output would overrun it.
        for (uint32_t y = 0; reader.GetOutputScanline() < kHeight; ++y) {
            reader.ReadScanline(row.data());
            image.PutRowBGR8(row.data(), 0, y, kWidth);
        }
        reader.FinishDecompress();
        benchmark::DoNotOptimize(image.m_pData);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_DecodeBareLibrary(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = EncodedBytes();
    CAImageRGB16 image;
    image.Allocate(kWidth, kHeight);
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        // An extension colour space asking libjpeg for BGR byte order, so the row goes into
        // PutRowBGR8 with no swap.
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // Read before jpeg_read_scanlines, which advances output_scanline past the row it
            // returns.
            const uint32_t y = cinfo.output_scanline;
            JSAMPROW rows[1] = { row.data() };
            jpeg_read_scanlines(&cinfo, rows, 1);
            image.PutRowBGR8(row.data(), 0, y, kWidth);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(image.m_pData);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_EncodeWriter(benchmark::State& state)
{
    // Builds the source before the loop, so its one-time cost does not fall into the first timed
    // iteration.
    SourceImage();
    const auto path = BenchPath("encode");
    for (auto _ : state)
        EncodeWithWriter(path);
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_EncodeBareLibrary(benchmark::State& state)
{
    CAImageRGB16& image = SourceImage();
    CAImageRGB8 line;
    line.Allocate(kWidth, 1);
    const auto path = BenchPath("bare");
    for (auto _ : state) {
        // The same path is opened and overwritten on every iteration.
        FILE* pFile = std::fopen(path.c_str(), "wb");
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, pFile);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        // jpeg_set_defaults reads in_color_space, so that field must be set first; the settings
        // below must follow it, because it resets the DCT method and quality.
        jpeg_set_defaults(&cinfo);
        cinfo.dct_method = JDCT_FLOAT;
        // FALSE leaves the quantisation tables unforced to baseline, as jpeg_set_quality allows.
        jpeg_set_quality(&cinfo, kQuality, FALSE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < kHeight) {
            // Converts source row next_scanline into the one-row 8-bit buffer, so each row is
            // converted inside the timed loop, as the wrapper's encode does.
            image.CopyRowsTo(&line, cinfo.next_scanline, 0, 1, kWidth);
            JSAMPROW rows[1] = { line.GetRow(0) };
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(pFile);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// The image BM_SaveJpeg saves: the file VX_BENCH_JPEG_SOURCE names (say a
// chain's result written with vx-chain --tiff), else the synthetic one.
CAImageRGB16& SaveSource()
{
    static std::unique_ptr<CAImageRGB16> pImage = []() -> std::unique_ptr<CAImageRGB16> {
        const char* pszPath = std::getenv("VX_BENCH_JPEG_SOURCE");
        // An unset or empty variable means the synthetic image.
        if (pszPath == nullptr || *pszPath == 0)
            return nullptr;
        auto p = std::make_unique<CAImageRGB16>();
        // LoadFile returns 1 on success; any other result stops the run, rather than timing a save
        // of a partly loaded image.
        if (p->LoadFile(pszPath, nullptr, false, 0, 0, false, 0, false, nullptr) != 1)
            throw std::runtime_error(std::string("cannot load ") + pszPath);
        return p;
    }();
    return pImage ? *pImage : SourceImage();
}

// CAImageRGB16::SaveJpeg as the chain's end calls it (quality 95, through a
// temporary beside the target), on state.range(0) worker threads.
void BM_SaveJpeg(benchmark::State& state)
{
    CAImageRGB16& image = SaveSource();
    const auto path = BenchPath("save");
    // The global thread count is changed only for this benchmark and restored after the loop, so
    // the other benchmarks keep their setting.
    const int32_t nOldThreads = g_app.nWorkerThreads;
    g_app.nWorkerThreads = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        if (image.SaveJpeg(path, 95, nullptr, nullptr, nullptr) != 1)
            state.SkipWithError("the save failed");
    }
    g_app.nWorkerThreads = nOldThreads;
    std::filesystem::remove(path);
    // Counted from the saved image's own size, which differs from 6000 x 4000 when a file is
    // named.
    state.SetItemsProcessed(state.iterations() * int64_t(image.GetWidth(true)) * image.GetHeight(true));
}

} // namespace

// The argument is the worker-thread count; real time is reported because CPU time would sum the
// work of every thread.
BENCHMARK(BM_SaveJpeg)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeBareLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeBareLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
