// Command-line driver of the image library's file layer, so that whole-process
// timings can be set beside the codec libraries' own tools:
//   vx-codec sample <out.tif> <out.jpg> <out.ppm>   24-megapixel test files
//   vx-codec load <in>                               load by extension (16-bit RGB)
//   vx-codec jpeg <in> <out.jpg> [quality]           load, save as JPEG
//   vx-codec tiff <in> <out.tif>                     load, save as 16-bit TIFF
//   vx-codec resize <in> <out.tif> <factor>          load, shrink each side by
//                                                    the factor with the resize
//                                                    task's kernel (4-lobe
//                                                    Lanczos, widened by the
//                                                    factor) on every
//                                                    processor, save as 16-bit
//                                                    TIFF
//   vx-codec fill <width> <height>                   only the 16-bit image a load
//                                                    fills: allocated as the
//                                                    readers do, each row
//                                                    written once from 8 bits

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/HugePages.h"
#include "image/core/ImageKind.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/kernels/ResampleWeights.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

int Fail(const char* pszWhat, const CTaskProgress& task)
{
    std::fprintf(stderr, "%s failed: %s\n", pszWhat, task.GetErrorText().c_str());
    return 1;
}

int Load(const char* pszPath, CAImageRGB16& image, CTaskProgress& task)
{
    return image.LoadFile(pszPath, &task, false, 0, 0, false, 0, false, nullptr);
}

int MakeSample(const char* pszTiff, const char* pszJpeg, const char* pszPpm)
{
    CTaskProgress task;
    CAImageRGB16 image;
    if (!image.Allocate(kWidth, kHeight))
        return Fail("allocation", task);
    // A smooth scene with some texture, so that the encoders do real work.
    for (uint32_t y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(image.GetRow(y));
        for (uint32_t x = 0; x < kWidth; ++x) {
            row[3 * x] = static_cast<uint16_t>(x * 65535ull / kWidth);
            row[3 * x + 1] = static_cast<uint16_t>(y * 65535ull / kHeight);
            row[3 * x + 2] = static_cast<uint16_t>(((x ^ y) & 255) * 200 + 8000);
        }
    }
    if (image.SaveTiff(pszTiff, IMAGE_KIND_RGB16, &task, nullptr, nullptr, false) != 1)
        return Fail("TIFF", task);
    if (image.SaveJpeg(pszJpeg, 90, &task, nullptr, nullptr) != 1)
        return Fail("JPEG", task);
    std::ofstream ppm(pszPpm, std::ios::binary);
    ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::vector<char> line(kWidth * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(image.GetRow(y));
        for (uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                line[3 * x + c] = static_cast<char>(row[3 * x + 2 - c] >> 8);
        ppm.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    return ppm ? 0 : 1;
}

// The part of a load that any decoder into a 16-bit image pays: the buffer,
// its pages and one 8-to-16-bit row write per row.
int FillImage(const char* pszWidth, const char* pszHeight)
{
    const long nWidth = std::atol(pszWidth), nHeight = std::atol(pszHeight);
    if (nWidth <= 0 || nHeight <= 0 || nWidth > 65535 || nHeight > 65535)
        return 2;
    CTaskProgress task;
    CAImageRGB16 image;
    if (!image.Allocate(static_cast<uint32_t>(nWidth), static_cast<uint32_t>(nHeight)))
        return Fail("allocation", task);
    AdviseHugePages(image.m_pData, image.GetBufferSize());
    const std::vector<uint8_t> row(size_t(nWidth) * 3, 0x80);
    for (uint32_t y = 0; y < static_cast<uint32_t>(nHeight); ++y)
        image.PutRowBGR8(row.data(), 0, y, static_cast<uint32_t>(nWidth));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vx-codec sample|load|jpeg|tiff|fill|resize ...\n");
        return 2;
    }
    InitWorkerThreadCount();
    if (const char* psz = std::getenv("VX_THREADS"))
        g_app.nWorkerThreads = std::max(1, std::min(32, std::atoi(psz)));
    const std::string verb = argv[1];
    if (verb == "sample" && argc == 5)
        return MakeSample(argv[2], argv[3], argv[4]);
    if (verb == "fill" && argc == 4)
        return FillImage(argv[2], argv[3]);
    CTaskProgress task;
    CAImageRGB16 image;
    if (Load(argv[2], image, task) != 1)
        return Fail("load", task);
    if (verb == "load")
        return 0;
    if (verb == "jpeg" && argc >= 4) {
        const int nQuality = argc >= 5 ? std::atoi(argv[4]) : 90;
        return image.SaveJpeg(argv[3], nQuality, &task, nullptr, nullptr) == 1 ? 0 : Fail("JPEG", task);
    }
    if (verb == "tiff" && argc >= 4)
        return image.SaveTiff(argv[3], IMAGE_KIND_RGB16, &task, nullptr, nullptr, false) == 1 ? 0 : Fail("TIFF", task);
    if (verb == "resize" && argc >= 5) {
        const double fFactor = std::atof(argv[4]);
        if (!(fFactor >= 1.0) || fFactor > 1000.0)
            return 2;
        const auto nWidth = static_cast<uint32_t>(std::max(1.0, image.m_nWidth / fFactor));
        const auto nHeight = static_cast<uint32_t>(std::max(1.0, image.m_nHeight / fFactor));
        CAImageRGB16 small;
        if (!small.Allocate(nWidth, nHeight))
            return Fail("allocation", task);
        CAImageEffectResize resize;
        resize.m_pfnKernel = LanczosKernel4;
        resize.m_fRadius = 4.0f;
        if (resize.Run(&image, nullptr, nullptr, &small, nullptr, false, true, -1) != 1)
            return Fail("resize", task);
        return small.SaveTiff(argv[3], IMAGE_KIND_RGB16, &task, nullptr, nullptr, false) == 1 ? 0 : Fail("TIFF", task);
    }
    std::fprintf(stderr, "usage: vx-codec sample|load|jpeg|tiff|fill|resize ...\n");
    return 2;
}
