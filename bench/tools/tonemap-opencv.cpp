// OpenCV's tone-mapping operators on a linear-radiance PFM, for the
// whole-process comparison in bench/compare-tonemap.sh:
//   tonemap-opencv <mantiuk|reinhard|drago> <in.pfm> [threads]
// Reads the image, maps it with the operator's default settings and prints
// the time of the mapping alone.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tonemap-opencv <mantiuk|reinhard|drago> <in.pfm> [threads]\n");
        return 2;
    }
    const std::string op = argv[1];
    if (argc > 3)
        cv::setNumThreads(std::atoi(argv[3]));
    const cv::Mat hdr = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
    if (hdr.empty() || hdr.type() != CV_32FC3) {
        std::fprintf(stderr, "cannot read %s as a 3-channel float image\n", argv[2]);
        return 1;
    }
    cv::Ptr<cv::Tonemap> tonemap;
    if (op == "mantiuk")
        tonemap = cv::createTonemapMantiuk();
    else if (op == "reinhard")
        tonemap = cv::createTonemapReinhard();
    else if (op == "drago")
        tonemap = cv::createTonemapDrago();
    else {
        std::fprintf(stderr, "unknown operator %s\n", op.c_str());
        return 2;
    }
    cv::Mat ldr;
    const auto t0 = std::chrono::steady_clock::now();
    tonemap->process(hdr, ldr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %.3f s (%d threads)\n", op.c_str(), s, cv::getNumThreads());
    return 0;
}
