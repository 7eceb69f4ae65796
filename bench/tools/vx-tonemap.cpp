// Command-line driver of the tone-mapping task, so that whole-process timings
// can be set beside other tone-mapping operators:
//   vx-tonemap render <width> <height> <out.ppm> <out.pfm>
//       the middle exposure of the sample bracket: camera-encoded 16-bit RGB
//       (binary PPM, the input of our chain) and the same pixels back in
//       linear radiance (PFM, the input of the other operators)
//   vx-tonemap run <in.ppm> [threads] [passes]
//       one full tone-mapping run at the default settings (every cache made
//       from scratch) per pass; prints the time of each pass
//   vx-tonemap scene <width> <height> [threads] [passes]
//       as run, on the rendered exposure without a file (for profiling)

#include "image/core/AppServices.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageYUV16.h"
#include "platform/WorkerThread.h"
#include "samples/BracketGenerator.h"
#include "tasks/framework/CTasks.h"
#include "tasks/tone/CTaskToneMapping.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Hands a prepared 16-bit RGB image on as luma/chroma (the first pass only).
class CPreparedSource : public CTask {
public:
    explicit CPreparedSource(CAImageRGB16& image)
        : m_image(image)
    {
    }
    bool IsBypassed() override { return false; }
    uint32_t GetImageKind() override { return IMAGE_KIND_YUV16; }
    bool CreateOutput() override
    {
        m_pOutput = std::make_unique<CAImageYUV16>();
        m_pOutput->m_pTask = this;
        return true;
    }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override
    {
        const uint32_t W = m_image.GetWidth(false), H = m_image.GetHeight(false);
        if (!AllocOutput(W, H))
            return TASK_RESULT_NO_MEMORY;
        m_image.CopyRowsTo(m_pOutput.get(), 0, 0, H, W);
        return TASK_RESULT_DONE;
    }

private:
    CAImageRGB16& m_image;
};

struct SChain {
    explicit SChain(CAImageRGB16& image)
        : src(image)
    {
        src.Init();
        src.CreateOutput();
        map.Init();
        map.CreateOutput();
        list.AddTask(&src);
        list.AddTask(&map);
    }
    ~SChain() { list.StopProcessing(); }
    int32_t RunFrom(CTask* pTask, int32_t nStage)
    {
        map.m_nState = TASK_STATE_NOT_PROCESSED;
        CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal);
        pThread->Join();
        return static_cast<int32_t>(pThread->GetExitCode());
    }
    CPreparedSource src;
    CTaskMapping map;
    CTasks list;
};

int RunPasses(CAImageRGB16& image, int nThreads, int nPasses)
{
    g_app.nWorkerThreads = nThreads > 0 ? nThreads : GetProcessorCount();
    SChain chain(image);
    for (int i = 0; i < nPasses; ++i) {
        while (chain.map.ReleaseCache(nullptr)) { }
        chain.map.m_nQuartile = -1;
        const auto t0 = std::chrono::steady_clock::now();
        // The first pass also converts the source; later ones start at the
        // tone mapping, as a change in the chain after the merge would.
        const int32_t r = i == 0 ? chain.RunFrom(nullptr, 0) : chain.RunFrom(&chain.map, 0);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r != TASK_RESULT_DONE) {
            std::fprintf(stderr, "tone mapping failed (%d)\n", r);
            return 1;
        }
        std::printf("pass %d: %.3f s (%d threads)\n", i + 1, s, g_app.nWorkerThreads);
    }
    return 0;
}

std::unique_ptr<CAImageRGB16> Render(uint32_t nWidth, uint32_t nHeight)
{
    SBracketSpec spec;
    spec.nWidth = nWidth;
    spec.nHeight = nHeight;
    return RenderExposure(spec, (spec.nExposures - 1) / 2);
}

bool WriteFiles(CAImageRGB16& image, const char* pszPpm, const char* pszPfm)
{
    const uint32_t W = image.GetWidth(false), H = image.GetHeight(false);
    std::ofstream ppm(pszPpm, std::ios::binary);
    std::ofstream pfm(pszPfm, std::ios::binary);
    if (!ppm || !pfm)
        return false;
    ppm << "P6\n" << W << ' ' << H << "\n65535\n";
    // PFM: rows bottom to top, little-endian floats (negative scale).
    pfm << "PF\n" << W << ' ' << H << "\n-1.0\n";
    float lut[65536];
    for (int32_t v = 0; v < 65536; ++v)
        lut[v] = InverseCameraResponse(static_cast<float>(v) / 65535.0f);
    std::vector<uint8_t> rowBytes(static_cast<size_t>(W) * 6);
    for (uint32_t y = 0; y < H; ++y) {
        const auto* p = reinterpret_cast<const uint16_t*>(image.GetRow(y));
        for (size_t i = 0; i < static_cast<size_t>(W) * 3; ++i) {
            rowBytes[2 * i] = static_cast<uint8_t>(p[i] >> 8);
            rowBytes[2 * i + 1] = static_cast<uint8_t>(p[i] & 0xFF);
        }
        ppm.write(reinterpret_cast<const char*>(rowBytes.data()), static_cast<std::streamsize>(rowBytes.size()));
    }
    std::vector<float> rowFloats(static_cast<size_t>(W) * 3);
    for (uint32_t y = H; y-- > 0;) {
        const auto* p = reinterpret_cast<const uint16_t*>(image.GetRow(y));
        for (size_t i = 0; i < rowFloats.size(); ++i)
            rowFloats[i] = lut[p[i]];
        pfm.write(reinterpret_cast<const char*>(rowFloats.data()),
            static_cast<std::streamsize>(rowFloats.size() * sizeof(float)));
    }
    return static_cast<bool>(ppm) && static_cast<bool>(pfm);
}

// A binary 16-bit PPM as written by WriteFiles.
std::unique_ptr<CAImageRGB16> ReadPpm16(const char* pszPath)
{
    std::ifstream in(pszPath, std::ios::binary);
    std::string magic;
    uint32_t W = 0, H = 0, nMax = 0;
    in >> magic >> W >> H >> nMax;
    in.get();
    if (!in || magic != "P6" || nMax != 65535 || W == 0 || H == 0 || W > 100000 || H > 100000)
        return nullptr;
    auto image = std::make_unique<CAImageRGB16>();
    if (!image->Allocate(W, H))
        return nullptr;
    std::vector<uint8_t> rowBytes(static_cast<size_t>(W) * 6);
    for (uint32_t y = 0; y < H; ++y) {
        if (!in.read(reinterpret_cast<char*>(rowBytes.data()), static_cast<std::streamsize>(rowBytes.size())))
            return nullptr;
        auto* p = reinterpret_cast<uint16_t*>(image->GetRow(y));
        for (size_t i = 0; i < static_cast<size_t>(W) * 3; ++i)
            p[i] = static_cast<uint16_t>((rowBytes[2 * i] << 8) | rowBytes[2 * i + 1]);
    }
    return image;
}

int Usage()
{
    std::fprintf(stderr,
        "usage: vx-tonemap render <w> <h> <out.ppm> <out.pfm>\n"
        "       vx-tonemap run <in.ppm> [threads] [passes]\n"
        "       vx-tonemap scene <w> <h> [threads] [passes]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1];
    if (mode == "render" && argc == 6) {
        auto image = Render(static_cast<uint32_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::atoi(argv[3])));
        if (image == nullptr || !WriteFiles(*image, argv[4], argv[5])) {
            std::fprintf(stderr, "render failed\n");
            return 1;
        }
        return 0;
    }
    if (mode == "run") {
        auto image = ReadPpm16(argv[2]);
        if (image == nullptr) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        return RunPasses(*image, argc > 3 ? std::atoi(argv[3]) : 0, argc > 4 ? std::atoi(argv[4]) : 1);
    }
    if (mode == "scene" && argc >= 4) {
        auto image = Render(static_cast<uint32_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::atoi(argv[3])));
        if (image == nullptr)
            return 1;
        return RunPasses(*image, argc > 4 ? std::atoi(argv[4]) : 0, argc > 5 ? std::atoi(argv[5]) : 1);
    }
    return Usage();
}
