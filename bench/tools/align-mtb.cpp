// OpenCV's median threshold bitmap alignment of a bracket, as a whole
// process, for bench/compare-align.sh:
//   align-mtb <file> <file> [...]
// Loads the files (16-bit TIFF read as 8 bits, as AlignMTB needs), aligns
// them on the first; with ALIGN_MTB_SHIFTS set, prints the shifts.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: align-mtb <file> <file> [...]\n");
        return 2;
    }
    std::vector<cv::Mat> images;
    for (int k = 1; k < argc; ++k) {
        cv::Mat m = cv::imread(argv[k], cv::IMREAD_COLOR);
        if (m.empty()) {
            std::fprintf(stderr, "%s: cannot read\n", argv[k]);
            return 1;
        }
        images.push_back(m);
    }
    cv::Ptr<cv::AlignMTB> mtb = cv::createAlignMTB();
    std::vector<cv::Mat> aligned;
    mtb->process(images, aligned);
    // With ALIGN_MTB_SHIFTS set, the shifts are computed again from gray
    // copies and printed (left out of timed runs: it repeats the search).
    if (std::getenv("ALIGN_MTB_SHIFTS") == nullptr)
        return 0;
    cv::Mat gray0, grayK;
    cv::cvtColor(images[0], gray0, cv::COLOR_BGR2GRAY);
    for (size_t k = 1; k < images.size(); ++k) {
        cv::cvtColor(images[k], grayK, cv::COLOR_BGR2GRAY);
        const cv::Point p = mtb->calculateShift(gray0, grayK);
        std::printf("%s (%d, %d)\n", argv[k + 1], p.x, p.y);
    }
    return 0;
}
