// Our resampling, Gaussian blur and sharpening against OpenCV's nearest
// operations, timed in the same run with the same thread count on the
// 24-megapixel 16-bit RGB source (CV_16UC3 over the same pixels). Prints the
// best time of each side and the ratio ours / OpenCV (below 1: ours faster).
//
// Pairs: resize to 50 % with each of our kernels against cv::resize with the
// closest interpolation (Lanczos 4 -> INTER_LANCZOS4, Lanczos 2 and bicubic ->
// INTER_CUBIC, triangle -> INTER_LINEAR) and, for reference, INTER_AREA (the
// only OpenCV mode that filters the whole footprint when shrinking, as ours
// do); Gaussian blur with sigma 10 and with 12 % of the long side against
// cv::GaussianBlur with the same kernel length; sharpening against an
// unsharp mask of cv::GaussianBlur and cv::addWeighted.
//
// The largest sigma takes OpenCV many minutes over the whole image: it blurs
// the top --peer-rows rows (200 by default; 0: all) and that time is scaled
// to the whole height, which the report says.
//
// Usage: BenchOpenCvCompare [--threads=N] [--repeat=N] [--max-seconds=S]
// [--filter=TEXT] [--peer-rows=N]. Each side runs until it has --repeat runs or its runs
// took --max-seconds (at least one run); ours and OpenCV alternate so that a
// burst of load on a shared machine hits both.

#include "BenchImages.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/effects/CAImageEffectSharpen.h"
#include "image/kernels/GaussKernel.h"
#include "image/pixels/CAImageRGB16.h"

#include "platform/WorkerThread.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using vxbench::kHeight;
using vxbench::kWidth;

struct SOptions {
    int nThreads = 0;
    int nRepeat = 3;
    double fMaxSeconds = 20.0;
    std::string filter;
    // Rows OpenCV blurs with the largest sigma (its time is scaled up).
    int nPeerRows = 200;
};

double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct SResult {
    double fOurs = 1e30;
    double fPeer = 1e30;
};

// Best time of each side, the two alternating.
SResult Measure(const SOptions& opt, const std::function<void()>& ours, const std::function<void()>& peer)
{
    SResult r;
    double fOursTotal = 0.0, fPeerTotal = 0.0;
    for (int i = 0; i < opt.nRepeat; ++i) {
        const bool bOurs = i == 0 || fOursTotal < opt.fMaxSeconds;
        const bool bPeer = i == 0 || fPeerTotal < opt.fMaxSeconds;
        if (!bOurs && !bPeer)
            break;
        if (bOurs) {
            const double t = Seconds(ours);
            fOursTotal += t;
            r.fOurs = std::min(r.fOurs, t);
        }
        if (bPeer) {
            const double t = Seconds(peer);
            fPeerTotal += t;
            r.fPeer = std::min(r.fPeer, t);
        }
    }
    return r;
}

void Report(const char* pName, const char* pPeer, const SResult& r)
{
    const double fMpx = static_cast<double>(kWidth) * kHeight / 1e6;
    std::printf("%-28s %10.1f ms %8.1f Mpx/s | %-34s %10.1f ms %8.1f Mpx/s | ratio %6.2f\n", pName, r.fOurs * 1e3,
        fMpx / r.fOurs, pPeer, r.fPeer * 1e3, fMpx / r.fPeer, r.fOurs / r.fPeer);
    std::fflush(stdout);
}

bool Wanted(const SOptions& opt, const char* pName)
{
    return opt.filter.empty() || std::strstr(pName, opt.filter.c_str()) != nullptr;
}

void Check(int nResult, const char* pName)
{
    if (nResult != 1) {
        std::fprintf(stderr, "%s: effect failed (%d)\n", pName, nResult);
        std::exit(1);
    }
}

void CompareResize(const SOptions& opt, CAImageRGB16& src, const cv::Mat& cvSrc)
{
    struct SKernel {
        const char* pName;
        ResampleKernel pfn;
        float fRadius;
        int nPeer;
        const char* pPeer;
    };
    static const SKernel kernels[] = {
        { "resize 50% Lanczos4", LanczosKernel4, 4.0f, cv::INTER_LANCZOS4, "cv::resize INTER_LANCZOS4" },
        { "resize 50% Lanczos2", LanczosKernel2, 2.0f, cv::INTER_CUBIC, "cv::resize INTER_CUBIC" },
        { "resize 50% Bicubic", BicubicKernel, 2.0f, cv::INTER_CUBIC, "cv::resize INTER_CUBIC" },
        { "resize 50% Triangle", TriangleKernel, 1.0f, cv::INTER_LINEAR, "cv::resize INTER_LINEAR" },
    };
    CAImageRGB16 dst;
    dst.Allocate(kWidth / 2, kHeight / 2);
    cv::Mat cvDst;
    for (const SKernel& k : kernels) {
        if (!Wanted(opt, k.pName))
            continue;
        auto ours = [&] {
            // A fresh effect per use, as the callers make it.
            CAImageEffectResize effect;
            effect.m_pfnKernel = k.pfn;
            effect.m_fRadius = k.fRadius;
            Check(effect.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, opt.nThreads), k.pName);
        };
        auto peer = [&] { cv::resize(cvSrc, cvDst, cv::Size(kWidth / 2, kHeight / 2), 0, 0, k.nPeer); };
        Report(k.pName, k.pPeer, Measure(opt, ours, peer));
        auto area = [&] { cv::resize(cvSrc, cvDst, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_AREA); };
        Report(k.pName, "cv::resize INTER_AREA", Measure(opt, ours, area));
    }
}

// nPeerRows > 0: OpenCV blurs only the top nPeerRows rows and its time is
// scaled to the whole height (its cost per row is the same all the way
// down; with thousands of taps the whole image takes it many minutes).
void CompareBlur(
    const SOptions& opt, CAImageRGB16& src, const cv::Mat& cvSrc, const char* pName, float fSigma, int nPeerRows)
{
    if (!Wanted(opt, pName))
        return;
    CAImageRGB16 dst;
    dst.Allocate(kWidth, kHeight);
    cv::Mat cvDst;
    CAImageEffectBlur effect;
    effect.m_fSigma = fSigma;
    // The same kernel length on both sides (OpenCV's own choice would be
    // longer: 8 sigma + 1 for 16-bit images).
    const int nTaps = ComputeGaussTaps(fSigma);
    const cv::Mat cvIn = nPeerRows > 0 ? cvSrc.rowRange(0, nPeerRows) : cvSrc;
    auto ours = [&] { Check(effect.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, opt.nThreads), pName); };
    auto peer = [&] { cv::GaussianBlur(cvIn, cvDst, cv::Size(nTaps, nTaps), fSigma, fSigma, cv::BORDER_REPLICATE); };
    char peerName[64];
    if (nPeerRows > 0)
        std::snprintf(peerName, sizeof(peerName), "cv::GaussianBlur %d taps, %d rows", nTaps, nPeerRows);
    else
        std::snprintf(peerName, sizeof(peerName), "cv::GaussianBlur %d taps", nTaps);
    SResult r = Measure(opt, ours, peer);
    if (nPeerRows > 0)
        r.fPeer *= static_cast<double>(kHeight) / nPeerRows;
    Report(pName, peerName, r);
}

void CompareSharpen(const SOptions& opt, CAImageRGB16& src, const cv::Mat& cvSrc)
{
    const char* pName = "sharpen sigma 1.5 150%";
    if (!Wanted(opt, pName))
        return;
    CAImageRGB16 dst;
    dst.Allocate(kWidth, kHeight);
    cv::Mat cvBlur, cvDst;
    CAImageEffectSharpen effect;
    effect.m_fSigma = 1.5f;
    effect.m_nAmount = 150;
    effect.m_nThreshold = 3 * 256;
    const int nTaps = ComputeGaussTaps(effect.m_fSigma);
    auto ours = [&] { Check(effect.Run(&src, nullptr, nullptr, &dst, nullptr, false, true, opt.nThreads), pName); };
    auto peer = [&] {
        cv::GaussianBlur(cvSrc, cvBlur, cv::Size(nTaps, nTaps), 1.5, 1.5, cv::BORDER_REPLICATE);
        cv::addWeighted(cvSrc, 2.5, cvBlur, -1.5, 0.0, cvDst);
    };
    Report(pName, "GaussianBlur + addWeighted", Measure(opt, ours, peer));
}

SOptions ParseOptions(int argc, char** argv)
{
    SOptions opt;
    opt.nThreads = std::min(GetProcessorCount(), static_cast<int>(kMaxEffectThreads));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* pKey) -> const char* {
            const size_t n = std::strlen(pKey);
            return a.compare(0, n, pKey) == 0 ? a.c_str() + n : nullptr;
        };
        if (const char* v = value("--threads="))
            opt.nThreads = std::clamp(std::atoi(v), 1, static_cast<int>(kMaxEffectThreads));
        else if (const char* v = value("--repeat="))
            opt.nRepeat = std::max(1, std::atoi(v));
        else if (const char* v = value("--max-seconds="))
            opt.fMaxSeconds = std::atof(v);
        else if (const char* v = value("--filter="))
            opt.filter = v;
        else if (const char* v = value("--peer-rows="))
            opt.nPeerRows = std::clamp(std::atoi(v), 0, static_cast<int>(kHeight));
        else {
            std::fprintf(stderr,
                "usage: %s [--threads=N] [--repeat=N] [--max-seconds=S] [--filter=TEXT] [--peer-rows=N]\n", argv[0]);
            std::exit(2);
        }
    }
    return opt;
}

} // namespace

int main(int argc, char** argv)
{
    const SOptions opt = ParseOptions(argc, argv);
    g_app.nWorkerThreads = opt.nThreads;
    cv::setNumThreads(opt.nThreads);
    CAImageRGB16& src = vxbench::Source();
    const cv::Mat cvSrc(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_16UC3, src.m_pData, src.m_uStride);
    std::printf("%u x %u 16-bit RGB, %d threads (OpenCV %s, %d threads)\n", kWidth, kHeight, opt.nThreads, CV_VERSION,
        cv::getNumThreads());

    CompareResize(opt, src, cvSrc);
    CompareBlur(opt, src, cvSrc, "blur sigma 10", 10.0f, 0);
    CompareBlur(opt, src, cvSrc, "blur sigma 12% of long side", 0.12f * static_cast<float>(kWidth), opt.nPeerRows);
    CompareSharpen(opt, src, cvSrc);
    return 0;
}
