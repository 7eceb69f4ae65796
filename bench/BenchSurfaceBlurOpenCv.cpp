// Our surface blur against OpenCV's bilateral filter, timed in the same run
// with the same thread count on a 24-megapixel plane made from the shared
// source: 16-bit luma (ours) and the same values as CV_32FC1 (OpenCV's
// bilateral filter takes 8-bit or float images only); with --chroma also
// luma plus chroma (ours) against a three-channel CV_32FC3 image of luma
// and the two chroma values (OpenCV weighs the colour distance).
//
// Radii: 3, 40 and 19 % of the short side (those the tone mapping uses).
// Our samples reach the half-size R = (floor(5 radius + 1.5) | 1) / 2 from
// the centre, so OpenCV gets the square window of the same reach, d = 2 R +
// 1, capped at --max-d (61 by default: a window of 3721 samples against our
// 240 at most). A capped or large window takes OpenCV minutes over the
// whole image: it then filters the middle --peer-rows rows (200 by default;
// 0: all) and that time is scaled to the whole height, which the report
// says. sigmaColor is the difference at which our weight has fallen to
// about a fifth (the half width of the luma table), sigmaSpace R / 2.
//
// Prints the best real time of each side, megapixels per second and the
// ratio ours / OpenCV (below 1: ours faster), then the same per second of
// processor time of the whole process. Our worker threads run at
// below-normal priority (nice 5) while OpenCV's run at the caller's: on a
// loaded machine the real-time ratio favours OpenCV, the processor-time
// ratio does not depend on the load.
//
// Usage: BenchSurfaceBlurOpenCv [--threads=N] [--repeat=N] [--max-d=N]
// [--peer-rows=N] [--chroma] [--scalar]. --scalar runs our scalar kernels.

#include "BenchImages.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageUV16.h"

#include "platform/WorkerThread.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

namespace {

using vxbench::kHeight;
using vxbench::kWidth;

struct SOptions {
    int nThreads = 0;
    int nRepeat = 3;
    int nMaxD = 61;
    int nPeerRows = 200;
    bool bChroma = false;
    bool bScalar = false;
};

struct STime {
    double fReal = 1e30;
    double fCpu = 1e30;
};

double ProcessCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

STime TimeOnce(const std::function<void()>& fn)
{
    const double c0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    STime t;
    t.fReal = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.fCpu = ProcessCpuSeconds() - c0;
    return t;
}

// Best times of each side over the repeats, the two alternating so that a
// burst of load on a shared machine hits both.
void Measure(
    int nRepeat, const std::function<void()>& ours, const std::function<void()>& peer, STime& tOurs, STime& tPeer)
{
    for (int i = 0; i < nRepeat; ++i) {
        const STime a = TimeOnce(ours);
        const STime b = TimeOnce(peer);
        tOurs.fReal = std::min(tOurs.fReal, a.fReal), tOurs.fCpu = std::min(tOurs.fCpu, a.fCpu);
        tPeer.fReal = std::min(tPeer.fReal, b.fReal), tPeer.fCpu = std::min(tPeer.fCpu, b.fCpu);
    }
}

struct SPlanes {
    CAImageGrayScale16 luma;
    CAImageUV16 chroma;
    cv::Mat luma32;
    cv::Mat colour32;
};

// Luma the mean of the source's three channels, chroma the differences of
// blue and red to it (as BenchSurfaceBlur), and their float copies.
void MakePlanes(SPlanes& p, bool bChroma)
{
    const CAImageRGB16& src = vxbench::Source();
    p.luma.Allocate(kWidth, kHeight);
    p.chroma.Allocate(kWidth, kHeight);
    p.luma32.create(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_32FC1);
    if (bChroma)
        p.colour32.create(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_32FC3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        const auto* s = reinterpret_cast<const uint16_t*>(src.GetRow(y));
        auto* l = reinterpret_cast<uint16_t*>(p.luma.GetRow(y));
        auto* c = reinterpret_cast<int16_t*>(p.chroma.GetRow(y));
        auto* f = p.luma32.ptr<float>(static_cast<int>(y));
        float* fc = bChroma ? p.colour32.ptr<float>(static_cast<int>(y)) : nullptr;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const int32_t b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
            const int32_t v = (b + g + r) / 3;
            l[x] = static_cast<uint16_t>(v);
            c[2 * x] = static_cast<int16_t>((b - v) / 2);
            c[2 * x + 1] = static_cast<int16_t>((r - v) / 2);
            f[x] = static_cast<float>(v);
            if (fc != nullptr) {
                fc[3 * x] = static_cast<float>(v);
                fc[3 * x + 1] = static_cast<float>(c[2 * x]);
                fc[3 * x + 2] = static_cast<float>(c[2 * x + 1]);
            }
        }
    }
}

// Half width of the luma weight table of a threshold: (floor(5 * 2^(t / 10)
// + 1.5) | 1) / 2.
double TableHalf(int32_t nThreshold)
{
    const double t = std::ldexp(1.0, nThreshold / 10);
    return static_cast<double>((static_cast<int64_t>(std::floor(5.0 * t + 1.5)) | 1) / 2);
}

void Compare(const SOptions& opt, SPlanes& planes, float fRadius, bool bChroma)
{
    constexpr int32_t kThresholdY = 80, kThresholdUV = 120;
    const int32_t nHalf = CAImageEffectSurfaceBlur::ComputeHalfSize(fRadius);
    const int nFullD = 2 * nHalf + 1;
    const int d = std::min(nFullD, opt.nMaxD);
    const int nRows = static_cast<int>(kHeight);
    const int nPeerRows = opt.nPeerRows > 0 && (d < nFullD || d > 31) ? std::min(opt.nPeerRows, nRows) : nRows;

    CAImageGrayScale16 dst;
    dst.Allocate(kWidth, kHeight);
    CAImageEffectSurfaceBlur effect;
    effect.fRadius = fRadius;
    effect.nThresholdY = kThresholdY;
    effect.nThresholdUV = bChroma ? kThresholdUV : 0;
    effect.bVectorRows = !opt.bScalar;
    int nResult = 1;
    auto ours = [&] {
        nResult = effect.Run(
            &planes.luma, bChroma ? &planes.chroma : nullptr, nullptr, &dst, nullptr, false, true, opt.nThreads);
    };

    // The middle rows with the border the window needs above and below (as
    // in a whole-image run, where those rows exist).
    const cv::Mat& in = bChroma ? planes.colour32 : planes.luma32;
    const int y0 = (nRows - nPeerRows) / 2;
    const int nTop = std::max(0, y0 - d / 2), nBottom = std::min(nRows, y0 + nPeerRows + d / 2);
    const cv::Mat band = in.rowRange(nTop, nBottom);
    cv::Mat out;
    const double fSigmaColor = TableHalf(kThresholdY);
    const double fSigmaSpace = std::max(1.0, nHalf / 2.0);
    auto peer = [&] { cv::bilateralFilter(band, out, d, fSigmaColor, fSigmaSpace, cv::BORDER_REFLECT_101); };

    STime tOurs, tPeer;
    Measure(opt.nRepeat, ours, peer, tOurs, tPeer);
    if (nResult != 1) {
        std::fprintf(stderr, "surface blur failed (%d)\n", nResult);
        std::exit(1);
    }
    // The peer's time scaled to the whole height by the rows it filtered.
    const double fScale = static_cast<double>(nRows) / static_cast<double>(nBottom - nTop);
    const double fPx = double(kWidth) * double(kHeight);
    const double fPeerReal = tPeer.fReal * fScale, fPeerCpu = tPeer.fCpu * fScale;
    char peerName[96];
    std::snprintf(peerName, sizeof peerName, "bilateral%s d=%d%s%s", bChroma ? " 3ch" : "", d,
        d < nFullD ? " (capped)" : "", nPeerRows < nRows ? ", scaled rows" : "");
    char ourName[64];
    std::snprintf(ourName, sizeof ourName, "surface blur%s r=%.0f R=%d", bChroma ? "+uv" : "", fRadius, nHalf);
    std::printf("%-26s %9.1f ms %7.2f Mpx/s | %-34s %11.1f ms %8.2f Mpx/s | ratio %7.3f | per cpu-s %7.2f vs %7.2f "
                "Mpx, ratio %7.3f\n",
        ourName, tOurs.fReal * 1e3, fPx / tOurs.fReal * 1e-6, peerName, fPeerReal * 1e3, fPx / fPeerReal * 1e-6,
        tOurs.fReal / fPeerReal, fPx / tOurs.fCpu * 1e-6, fPx / fPeerCpu * 1e-6, tOurs.fCpu / fPeerCpu);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    SOptions opt;
    opt.nThreads = std::min(GetProcessorCount(), 32);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--threads=", 10) == 0)
            opt.nThreads = std::max(1, std::atoi(a + 10));
        else if (std::strncmp(a, "--repeat=", 9) == 0)
            opt.nRepeat = std::max(1, std::atoi(a + 9));
        else if (std::strncmp(a, "--max-d=", 8) == 0)
            opt.nMaxD = std::max(3, std::atoi(a + 8)) | 1;
        else if (std::strncmp(a, "--peer-rows=", 12) == 0)
            opt.nPeerRows = std::max(0, std::atoi(a + 12));
        else if (std::strcmp(a, "--chroma") == 0)
            opt.bChroma = true;
        else if (std::strcmp(a, "--scalar") == 0)
            opt.bScalar = true;
        else {
            std::fprintf(stderr,
                "usage: %s [--threads=N] [--repeat=N] [--max-d=N] [--peer-rows=N] [--chroma] [--scalar]\n", argv[0]);
            return 2;
        }
    }
    g_app.nWorkerThreads = opt.nThreads;
    cv::setNumThreads(opt.nThreads);
    std::printf("threads %d, %s kernels, 6000 x 4000\n", opt.nThreads, opt.bScalar ? "scalar" : "best");

    SPlanes planes;
    MakePlanes(planes, opt.bChroma);
    const float radii[] = { 3.0f, 40.0f, 0.19f * static_cast<float>(kHeight) };
    for (bool bChroma : { false, true }) {
        if (bChroma && !opt.bChroma)
            continue;
        for (float r : radii)
            Compare(opt, planes, r, bChroma);
    }
    return 0;
}
