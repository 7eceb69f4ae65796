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
// over +-1.2 degrees in steps of 0.02 and then 0.001 degree, and last a
// sub-pixel refinement of angle and translation.
//
// The rotation search scores every angle at its best translation within
// one pixel of the round's, on grids turned by rounding (BuildTurnedGrid):
// a turn about the grid's middle also moves the content's centre, so the
// translation found without a turn may be a pixel off, and at that
// translation, or with truncated turned positions that favour angle 0, a
// small turn loses to no turn at all. The refinement compares the bitmaps
// softened by a 7 x 7 box in quarter pixels, since whole-pixel matches of
// black-and-white samples resolve a turn only to what moves the grid's
// corners by about a pixel (0.1 degree on small images). A search that
// found no turn keeps it, and its translation, when the refinement turns
// the corners by less than a quarter pixel at that same translation.
//
// Angles are whole numbers of 1/10000 degree.

#include "image/effects/CAImageEffectTransform.h"
#include "image/pixels/CAImageGrayScale8Align.h"
#include "tasks/framework/RowSplitter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

// A bitmap at one bit per pixel, set where the bitmap is non-zero: the
// search reads only these bits, an eighth of the bitmap's memory, so the
// 8-bit bitmaps can go once they are packed and the samples of a score stay
// in the cache. Pixel (x, y) is bit x % 8 of byte y * m_uStride + x / 8.
class CAlignBits {
public:
    // Packs an 8-bit gray image over the worker threads. Returns 1, 0 when
    // stopped, -2 when memory ran out (the bits are then empty).
    int32_t Pack(CTaskProgress* pTask, const CAImage& image);
    void Free();
    bool IsEmpty() const { return m_pBits == nullptr; }
    bool Get(int32_t x, int32_t y) const
    {
        return ((m_pBits[static_cast<size_t>(y) * m_uStride + static_cast<size_t>(x >> 3)] >> (x & 7)) & 1u) != 0;
    }

    std::unique_ptr<uint8_t[]> m_pBits;
    size_t m_uStride = 0;
    uint32_t m_nWidth = 0, m_nHeight = 0;
};

// The bitmap of one exposure and what the search found for it.
class CAlignBitmap : public CAImageGrayScale8Align {
public:
    // The bitmap packed (MakeAlignBitmap fills it). The alignment's own
    // bitmaps hold only these: their 8-bit form is made in one scratch
    // bitmap, exposure after exposure.
    CAlignBits m_bits;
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
// progress range per step. Runs the effects, the majority filter and the
// scoring of the search's candidates and angles over the application's
// worker threads; the search picks among the scores in one fixed order, so
// the results do not depend on the thread count. Besides the sources and
// the copies, two 8-bit images of the sources' size and the packed bitmaps
// are held, and the 8-bit images are freed before the search.
// Returns 1 done, 0 stopped, -2 out of memory, -1 for exposures of
// different sizes, or the failing result of an effect or worker pass. On
// any result but 1 the items are left without working images and not
// marked aligned.
// pfnCopied, when given, is called for every item as soon as its working
// copy is made (the copies are handed to the items at the end): a caller
// that wants the result once may free the item's source there, so that the
// sources and the copies are not all held together. The item's m_pImage is
// not read after the call.
using AlignCopiedFn = std::function<void(SAlignItem&)>;
int32_t AlignImages(CTaskProgress* pTask, std::vector<SAlignItem>& items, const AlignCopiedFn& pfnCopied = nullptr);

// What the estimate of a run found: the correction of every item that took
// part, in ascending brightness, and the common area.
struct SAlignPlan {
    struct SMove {
        SAlignItem* pItem = nullptr;
        SPointI ptShift;
        bool bRotated = false;
        SPointF ptCorners[4];
    };
    std::vector<SMove> moves;
    // Something has to move; only then are the area and the copies made.
    bool bMoved = false;
    int32_t nWidth = 0, nHeight = 0;
    // Progress steps the estimate used (the copies take the ones after).
    int32_t nStepsDone = 0;
};

// The two halves of AlignImages, with its results and progress: the
// estimate makes the bitmaps, searches every pair and computes the common
// area, and frees the bitmaps before it returns (the sources are read, never
// changed); the copies make the cut and turned working images from the plan
// and mark the items. The estimate leaves the items untouched.
int32_t EstimateAlignment(CTaskProgress* pTask, std::vector<SAlignItem>& items, SAlignPlan& plan);
int32_t ApplyAlignment(CTaskProgress* pTask, std::vector<SAlignItem>& items, const SAlignPlan& plan,
    const AlignCopiedFn& pfnCopied = nullptr);

// The bitmap of one exposure: pSource converted to gray into work (an 8-bit
// gray image of pSource's size, used as scratch), its brightness key and
// median threshold stored in bitmap, sharpened (sigma 8, threshold 2, amount
// 200), thresholded into bitmap, cleaned by two majority passes and packed
// into bitmap.m_bits. pSharpen, when given, keeps its work buffer between
// calls. Otherwise the gray image, the blur's buffer and the bitmap are
// never all held at once: an allocated bitmap of pSource's size lends its
// pixels to the blur as work buffer (where they are large enough; the
// threshold writes them afterwards), and a bitmap without pixels is
// allocated here after the sharpening, once the blur's buffer is freed.
// Returns 1, -2 when memory ran out, or the first result of an effect or
// worker pass that is not 1.
int32_t MakeAlignBitmap(CTaskProgress* pTask, CAImage* pSource, CAImageGrayScale8& work, CAlignBitmap& bitmap,
    CAImageEffectSharpen* pSharpen = nullptr);

// The search for one pair of bitmaps of the same size: the shift of pMoving
// onto pReference within +-(nRangeX, nRangeY), the corners of pMoving's
// frame after the rotation found and whether one was found. The grid buffer
// comes from pTask->AllocBuffer. Returns 1 done, 0 stopped, -2 no buffer or
// no memory for the scores, or a worker pass's failing result.
int32_t FindImageOffset(CTaskProgress* pTask, const CAImage* pMoving, const CAImage* pReference, int32_t nRangeX,
    int32_t nRangeY, SPointI& ptShift, SPointF ptCorners[4], bool& bRotated);
// The same search on the packed bits of two bitmaps (on their pixels when
// either has no bits). For bitmaps of 0 and 255 only, as MakeAlignBitmap
// makes them, the result equals that of the search on the pixels.
int32_t FindImageOffset(CTaskProgress* pTask, const CAlignBitmap* pMoving, const CAlignBitmap* pReference,
    int32_t nRangeX, int32_t nRangeY, SPointI& ptShift, SPointF ptCorners[4], bool& bRotated);

// Match score of pMoving displaced by (dx, dy) against pReference: the
// moving grid pGridQ samples pMoving at Q + (dx, dy), the reference grid
// pGridP samples pReference. With count the points of Q inside the image, n
// those also inside after the displacement and matches the equal samples
// among them: trunc(n / count * matches); 0 when no point lies inside.
// nWidth and nHeight are the size of both images.
uint64_t ScoreOffset(const CAImage* pMoving, const CAImage* pReference, int32_t dx, int32_t dy, const int32_t* pGridP,
    const int32_t* pGridQ, int32_t nWidth, int32_t nHeight);
// The same score on packed bits (a sample matches when both bits are equal).
uint64_t ScoreOffset(const CAlignBits& moving, const CAlignBits& reference, int32_t dx, int32_t dy,
    const int32_t* pGridP, const int32_t* pGridQ, int32_t nWidth, int32_t nHeight);

// Fills pGrid (kAlignGridPoints (x, y) pairs) with the sample points of the
// quadrilateral TL, TR, BL, BR rotated by nAngle about the middle of TL and
// BR: 130 rows from TL towards BL, 130 points per row from its start towards
// its end, each a step of 1/130 of the way, positions carried by repeated
// single-precision addition and stored truncated toward zero.
void BuildSampleGrid(SPointF TL, SPointF TR, SPointF BL, SPointF BR, int32_t nAngle, int32_t* pGrid);
// The grid the search turns by nAngle: every point of the unturned grid of
// BuildSampleGrid moved by how far the turn about the middle of TL and BR
// carries it, rounded to whole pixels. At angle 0 it is the unturned grid,
// and it changes with the angle only where a point moves by half a pixel:
// truncating turned positions instead would move every point that lies on
// a whole pixel by one pixel at the slightest turn, so that any angle but 0
// would lose matches on exactly aligned bitmaps.
void BuildTurnedGrid(SPointF TL, SPointF TR, SPointF BL, SPointF BR, int32_t nAngle, int32_t* pGrid);

// Worker routine of the majority filter (RunParallel): pArg1 the source,
// pArg2 the destination, both 8-bit gray images of one size. A pixel becomes
// 255 when more than four of its eight neighbours are non-zero, else 0 (rows
// beyond the image repeat the edge rows); the first and last column are
// copied. 1 done, 0 stopped.
int32_t MajorityFilterRows(ParallelBlock* pBlock);

// Sort order of the bitmaps: ascending brightness key.
bool CompareBitmapKeys(const CAlignBitmap* pA, const CAlignBitmap* pB);
