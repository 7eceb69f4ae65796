#pragma once
// Exposure alignment of a bracketed series: finds, for every exposure, the
// translation and the small rotation that bring it onto a reference exposure
// and cuts every exposure to the area that all of them cover afterwards.
//
// Exposures of very different brightness are compared as median threshold
// bitmaps: each exposure becomes an 8-bit gray image, is sharpened,
// thresholded at its own median (255 below it) and cleaned by two passes of
// a majority filter. Bitmaps are compared on a grid of 130 x 130 sample
// points. The search for one pair is an exhaustive translation search in
// steps of max(2, larger side / 500) pixels over +-(W / 20, H / 20), then
// three rounds of a one-pixel translation refinement and a rotation search
// over +-1.2 degrees in steps of 0.02 and then 0.001 degree.
//
// Angles are whole numbers of 1/10000 degree.

#include "image/effects/CAImageEffectTransform.h"
#include "image/pixels/CAImageGrayScale8Align.h"
#include "tasks/framework/RowSplitter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAImageEffectSharpen;
class CAImageGrayScale8;
class CTaskProgress;

struct SPointI {
    int32_t x = 0, y = 0;
};

// Sample points per side of the comparison grid, and in all.
constexpr int32_t kAlignGridSide = 130;
constexpr int32_t kAlignGridPoints = kAlignGridSide * kAlignGridSide;
// The search's buffer: the reference grid P and the moving grid Q, each
// kAlignGridPoints (x, y) pairs of int32 (270400 bytes).
constexpr size_t kAlignGridBytes = 2 * kAlignGridPoints * 2 * sizeof(int32_t);
// Rotation search: coarse range and step, fine half range and step.
constexpr int32_t kAlignMaxAngle = 12000;
constexpr int32_t kAlignCoarseAngleStep = 200;
constexpr int32_t kAlignFineAngleRange = 190;
constexpr int32_t kAlignFineAngleStep = 10;

// One exposure of the series, as the caller's image list holds it.
struct SAlignItem {
    // The loaded exposure (not owned). Every exposure of a run has the size
    // of the first one.
    CAImage* m_pImage = nullptr;
    // Full path of the exposure's file: exposures of the reference's own
    // file are never moved.
    std::string m_strPath;
    // The item already has a working image or a weight map from an earlier
    // run: it takes no part in this one.
    bool m_bHasWorkImage = false;
    bool m_bHasWeightMap = false;
    // The caller's own item this record stands for (not used here).
    void* m_pOwner = nullptr;

    // Results: the aligned, cropped copy (left empty when nothing had to
    // move) and the aligned flag.
    std::unique_ptr<CAImage> m_pWorkImage;
    bool m_bAligned = false;
};

// The bitmap of one exposure and what the search found for it.
class CAlignBitmap : public CAImageGrayScale8Align {
public:
    // Brightness key: the weighted sum of the exposure's gray histogram.
    uint64_t m_nKey = 0;
    // The item the bitmap was made from (not owned).
    SAlignItem* m_pItem = nullptr;
    // The correction: the exposure's content has to move by this vector.
    SPointI m_ptShift;
    // The median gray value used as threshold, at least 1.
    int32_t m_nThreshold = 1;
    bool m_bRotated = false;
    // The exposure's corners top-left, top-right, bottom-left, bottom-right
    // after the rotation, in its own pixel coordinates.
    SPointF m_ptCorners[4];
};

// Aligns the exposures of pItems on the middle exposure by brightness (the
// brighter of the two middle ones for an even count) and stores in every
// item that took part its aligned copy, cut to the common area, as
// m_pWorkImage, and marks it aligned. When nothing has to move no copies are
// made and every item of the list is marked aligned. Sets the progress text "Aligning Images" and the task's
// progress range per step. Runs the effects and the majority filter over
// the application's worker threads; the search is single-threaded, so the
// results do not depend on the thread count.
// Returns 1 done, 0 stopped, -2 out of memory, -1 for exposures of
// different sizes, or the failing result of an effect or worker pass. On
// any result but 1 the items are left without working images and not
// marked aligned.
int32_t AlignImages(CTaskProgress* pTask, std::vector<SAlignItem>& items);

// The bitmap of one exposure: pSource converted to gray into work (an 8-bit
// gray image of pSource's size, used as scratch), its brightness key and
// median threshold stored in bitmap, sharpened (sigma 8, threshold 2, amount
// 200), thresholded into bitmap (allocated at the same size) and cleaned by
// two majority passes. pSharpen, when given, keeps its work buffer between
// calls. Returns 1, or the first result of an effect or worker pass that is
// not 1.
int32_t MakeAlignBitmap(CTaskProgress* pTask, CAImage* pSource, CAImageGrayScale8& work, CAlignBitmap& bitmap,
    CAImageEffectSharpen* pSharpen = nullptr);

// The search for one pair of bitmaps of the same size: the shift of pMoving
// onto pReference within +-(nRangeX, nRangeY), the corners of pMoving's
// frame after the rotation found and whether one was found. The grid buffer
// comes from pTask->AllocBuffer. Returns 1 done, 0 stopped, -2 no buffer.
int32_t FindImageOffset(CTaskProgress* pTask, const CAImage* pMoving, const CAImage* pReference, int32_t nRangeX,
    int32_t nRangeY, SPointI& ptShift, SPointF ptCorners[4], bool& bRotated);

// Match score of pMoving displaced by (dx, dy) against pReference: the
// moving grid pGridQ samples pMoving at Q + (dx, dy), the reference grid
// pGridP samples pReference. With count the points of Q inside the image, n
// those also inside after the displacement and matches the equal samples
// among them: trunc(n / count * matches); 0 when no point lies inside.
// nWidth and nHeight are the size of both images.
uint64_t ScoreOffset(const CAImage* pMoving, const CAImage* pReference, int32_t dx, int32_t dy, const int32_t* pGridP,
    const int32_t* pGridQ, int32_t nWidth, int32_t nHeight);

// Fills pGrid (kAlignGridPoints (x, y) pairs) with the sample points of the
// quadrilateral TL, TR, BL, BR rotated by nAngle about the middle of TL and
// BR: 130 rows from TL towards BL, 130 points per row from its start towards
// its end, each a step of 1/130 of the way, positions carried by repeated
// single-precision addition and stored truncated toward zero.
void BuildSampleGrid(SPointF TL, SPointF TR, SPointF BL, SPointF BR, int32_t nAngle, int32_t* pGrid);

// Worker routine of the majority filter (RunParallel): pArg1 the source,
// pArg2 the destination, both 8-bit gray images of one size. A pixel becomes
// 255 when more than four of its eight neighbours are non-zero, else 0 (rows
// beyond the image repeat the edge rows); the first and last column are
// copied. 1 done, 0 stopped.
int32_t MajorityFilterRows(ParallelBlock* pBlock);

// Sort order of the bitmaps: ascending brightness key.
bool CompareBitmapKeys(const CAlignBitmap* pA, const CAlignBitmap* pB);
