// Bracket files and exposure alignment from the command line, so that the
// alignment can be timed as a whole process beside other aligners on the
// same files:
//   vx-bracket render <dir> [width height exposures shiftX shiftY degrees]
//       writes dir/bracket_01.tif ... (16-bit TIFF; default 6000 x 4000,
//       3 exposures 2 EV apart, (7, -5) pixels and 0.3 degree per exposure)
//   vx-bracket align <file> <file> [...]
//       loads the files and aligns them (the estimate and the cut and turned
//       working copies); prints the size of the common area
//   vx-bracket estimate <file> <file> [...]
//       loads the files and only estimates the alignment (bitmaps, search,
//       common area; no copies); prints each file's correction and the area
//   vx-bracket search [width height shiftX shiftY degrees]
//       renders a 3-exposure bracket in memory and prints the shift and angle
//       found for the darkest and the brightest exposure against the middle
//       one, with the truth
// Runs on every processor (at most 32); VX_THREADS overrides the count.

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "samples/BracketGenerator.h"
#include "tasks/merge/ExposureAlignment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr,
        "usage: vx-bracket render <dir> [width height exposures shiftX shiftY degrees]\n"
        "       vx-bracket align <file> <file> [...]\n"
        "       vx-bracket estimate <file> <file> [...]\n"
        "       vx-bracket search [width height shiftX shiftY degrees]\n");
    return 2;
}

SBracketSpec SpecFromArgs(int argc, char** argv, int nFirst, bool bExposures)
{
    SBracketSpec spec;
    spec.nWidth = 6000;
    spec.nHeight = 4000;
    spec.nExposures = 3;
    spec.fEvStep = 2.0f;
    spec.fShiftX = 7.0f;
    spec.fShiftY = -5.0f;
    spec.fRotationDeg = 0.3f;
    int k = nFirst;
    auto next = [&](auto& v, auto conv) {
        if (k < argc)
            v = static_cast<std::remove_reference_t<decltype(v)>>(conv(argv[k++]));
    };
    auto toL = [](const char* s) { return std::strtol(s, nullptr, 10); };
    auto toF = [](const char* s) { return std::strtof(s, nullptr); };
    next(spec.nWidth, toL);
    next(spec.nHeight, toL);
    if (bExposures)
        next(spec.nExposures, toL);
    next(spec.fShiftX, toF);
    next(spec.fShiftY, toF);
    next(spec.fRotationDeg, toF);
    return spec;
}

int Render(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const SBracketSpec spec = SpecFromArgs(argc, argv, 3, true);
    const auto paths = WriteBracket(spec, argv[2], EBracketFormat::Tiff16);
    if (paths.empty()) {
        std::fprintf(stderr, "the bracket could not be written\n");
        return 1;
    }
    for (const auto& p : paths)
        std::printf("%s\n", p.c_str());
    return 0;
}

int Align(int argc, char** argv, bool bCopies)
{
    if (argc < 4)
        return Usage();
    CTaskProgress task;
    std::vector<std::unique_ptr<CAImageRGB16>> images;
    std::vector<SAlignItem> items;
    for (int k = 2; k < argc; ++k) {
        auto p = std::make_unique<CAImageRGB16>();
        if (p->LoadFile(argv[k], &task, false, 0, 0, false, 0, false, nullptr) != 1) {
            std::fprintf(stderr, "%s: %s\n", argv[k], task.GetErrorText().c_str());
            return 1;
        }
        SAlignItem item;
        item.m_pImage = p.get();
        item.m_strPath = argv[k];
        items.push_back(std::move(item));
        images.push_back(std::move(p));
    }
    if (!bCopies) {
        SAlignPlan plan;
        const int32_t r = EstimateAlignment(&task, items, plan);
        if (r != 1) {
            std::fprintf(stderr, "alignment failed (%d) %s\n", r, task.GetErrorText().c_str());
            return 1;
        }
        for (const SAlignPlan::SMove& m : plan.moves) {
            const SPointF* c = m.ptCorners;
            const double fAngle = m.bRotated ? -std::atan2(c[1].y - c[0].y, c[1].x - c[0].x) * 180.0 / M_PI : 0.0;
            std::printf("%s shift (%d, %d) angle %.4f\n", m.pItem->m_strPath.c_str(), m.ptShift.x, m.ptShift.y, fAngle);
        }
        if (plan.bMoved)
            std::printf("common area %dx%d\n", plan.nWidth, plan.nHeight);
        else
            std::printf("nothing to move\n");
        return 0;
    }
    const int32_t r = AlignImages(&task, items);
    if (r != 1) {
        std::fprintf(stderr, "alignment failed (%d) %s\n", r, task.GetErrorText().c_str());
        return 1;
    }
    for (const SAlignItem& item : items) {
        const CAImage* p = item.m_pWorkImage ? item.m_pWorkImage.get() : item.m_pImage;
        std::printf("%s %ux%u\n", item.m_strPath.c_str(), p->m_nWidth, p->m_nHeight);
    }
    return 0;
}

int Search(int argc, char** argv)
{
    const SBracketSpec spec = SpecFromArgs(argc, argv, 2, false);
    const uint32_t w = spec.nWidth, h = spec.nHeight;
    CTaskProgress task;
    CAImageGrayScale8 work;
    if (!work.Allocate(w, h))
        return 1;
    std::unique_ptr<CAlignBitmap> bitmaps[3];
    for (int32_t i = 0; i < 3; ++i) {
        auto img = RenderExposure(spec, i);
        bitmaps[i] = std::make_unique<CAlignBitmap>();
        if (img == nullptr || !bitmaps[i]->Allocate(w, h) || MakeAlignBitmap(&task, img.get(), work, *bitmaps[i]) != 1)
            return 1;
    }
    for (int32_t i : { 0, 2 }) {
        SPointI shift;
        SPointF c[4];
        bool bRotated = false;
        if (FindImageOffset(&task, bitmaps[i].get(), bitmaps[1].get(), static_cast<int32_t>(w / 20),
                static_cast<int32_t>(h / 20), shift, c, bRotated)
            != 1)
            return 1;
        const double fAngle = bRotated ? -std::atan2(c[1].y - c[0].y, c[1].x - c[0].x) * 180.0 / M_PI : 0.0;
        const int32_t d = i - 1;
        std::printf("exposure %d: shift (%d, %d) angle %.4f; truth about (%.1f, %.1f) %.4f\n", i, shift.x, shift.y,
            fAngle, -d * spec.fShiftX, -d * spec.fShiftY, d * spec.fRotationDeg);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    InitWorkerThreadCount();
    if (const char* psz = std::getenv("VX_THREADS"))
        g_app.nWorkerThreads = std::max(1, std::atoi(psz));
    if (argc < 2)
        return Usage();
    const std::string strCmd = argv[1];
    if (strCmd == "render")
        return Render(argc, argv);
    if (strCmd == "align")
        return Align(argc, argv, true);
    if (strCmd == "estimate")
        return Align(argc, argv, false);
    if (strCmd == "search")
        return Search(argc, argv);
    return Usage();
}
