#include "tasks/merge/ExposureAlignment.h"

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/SafeConvert.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectCopy.h"
#include "image/effects/CAImageEffectCrop.h"
#include "image/effects/CAImageEffectSharpen.h"
#include "image/effects/CAImageEffectThreshold.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace {

// The turned grid of BuildTurnedGrid in two steps: the offsets of the
// unturned grid's positions from the turning centre (pairs), then for an
// angle the unturned grid pBase moved by the rounded displacements.
void GridOffsets(SPointF TL, SPointF TR, SPointF BL, SPointF BR, double* pRel);
void TurnGrid(const int32_t* pBase, const double* pRel, int32_t nAngle, int32_t* pGrid);

constexpr float kDegToRad = 0.01745329f;
// Bitmap preparation: unsharp masking before the threshold.
constexpr float kSharpenSigma = 8.0f;
constexpr int32_t kSharpenThreshold = 2;
constexpr int32_t kSharpenAmount = 200;
constexpr int32_t kRefineRounds = 3;
// Scores are taken kJointSide x kJointSide translations at a time: the
// rotation search scores every angle at the translations within one pixel
// of the round's translation, row by row (the centre is index 4), and the
// translation searches score their candidates block by block.
constexpr int32_t kJointSide = 3;
constexpr int32_t kJointCount = kJointSide * kJointSide;
// The block reads take three samples per row.
static_assert(kJointSide == 3);
// Sub-pixel refinement: half width of the box that softens both bitmaps
// (7 x 7 pixels) and the angle windows and steps of its sweeps (1/10000
// degree); translations go in quarter pixels.
constexpr int32_t kSoftBox = 3;
constexpr int32_t kSoftBoxMask = (1 << (2 * kSoftBox + 1)) - 1;
constexpr int32_t kSoftWideRange = 1000;
constexpr int32_t kSoftWideStep = 100;
constexpr int32_t kSoftFineRange = 60;
constexpr int32_t kSoftFineStep = 10;
constexpr double kPi = 3.14159265358979323846;

float AngleToRadians(int32_t nAngle)
{
    return static_cast<float>(nAngle) / 10000.0f * kDegToRad;
}

// Rotates p by fTheta about c (y pointing down: positive angles turn from +x
// towards +y), in single precision.
SPointF RotatePoint(SPointF p, SPointF c, float fCos, float fSin)
{
    const float dx = p.x - c.x;
    const float dy = p.y - c.y;
    return SPointF { dx * fCos - dy * fSin + c.x, dx * fSin + dy * fCos + c.y };
}

// Progress of AlignImages: nSteps steps, each an equal slice of 0..100.
class CAlignProgress {
public:
    CAlignProgress(CTaskProgress* pTask, int32_t nSteps, int32_t nStep = 0)
        : m_pTask(pTask)
        , m_nSteps(std::max(nSteps, 1))
        , m_nStep(nStep)
    {
    }
    // Writes the range and start of the current step and moves to the next.
    void Step()
    {
        const int32_t k = std::min(m_nStep, m_nSteps - 1);
        const uint32_t lo = static_cast<uint32_t>(k * 100 / m_nSteps);
        const uint32_t hi = static_cast<uint32_t>((k + 1) * 100 / m_nSteps);
        m_pTask->SetRange(lo, hi);
        m_pTask->m_nPercent = static_cast<int32_t>(lo);
        ++m_nStep;
    }
    // Only moves to the next step.
    void Skip() { ++m_nStep; }
    int32_t StepsDone() const { return m_nStep; }

private:
    CTaskProgress* m_pTask;
    int32_t m_nSteps;
    int32_t m_nStep;
};

// Reads a bitmap's samples for the search: its 8-bit pixels, or its packed
// bits. Two samples match when their values are equal.
struct SPixelSamples {
    const uint8_t* p;
    size_t uStride;
    uint32_t nWidth, nHeight;
    explicit SPixelSamples(const CAImage& image)
        : p(image.m_pData)
        , uStride(image.m_uStride)
        , nWidth(image.m_nWidth)
        , nHeight(image.m_nHeight)
    {
    }
    uint32_t operator()(int32_t x, int32_t y) const
    {
        return p[static_cast<size_t>(y) * uStride + static_cast<size_t>(x)];
    }
    // Bit i: the sample at (x0 + i, y) is non-zero, for i = 0..7; samples
    // outside the image count as zero.
    uint32_t RowBits(int32_t x0, int32_t y) const
    {
        if (static_cast<uint32_t>(y) >= nHeight)
            return 0;
        const uint8_t* pRow = p + static_cast<size_t>(y) * uStride;
        uint32_t b = 0;
        for (int32_t i = 0; i < 8; ++i) {
            const int32_t x = x0 + i;
            if (static_cast<uint32_t>(x) < nWidth && pRow[x] != 0)
                b |= 1u << i;
        }
        return b;
    }
    // RowBits of the rows y0 .. y0 + nRows - 1, read directly where all of
    // them lie inside.
    void RowsBits(int32_t x0, int32_t y0, int32_t nRows, uint32_t* pRows) const
    {
        if (x0 < 0 || y0 < 0 || static_cast<int64_t>(x0) + 8 > static_cast<int64_t>(nWidth)
            || static_cast<int64_t>(y0) + nRows > static_cast<int64_t>(nHeight)) {
            for (int32_t r = 0; r < nRows; ++r)
                pRows[r] = RowBits(x0, y0 + r);
            return;
        }
        const uint8_t* q = p + static_cast<size_t>(y0) * uStride + static_cast<size_t>(x0);
        for (int32_t r = 0; r < nRows; ++r, q += uStride)
            pRows[r] = static_cast<uint32_t>(q[0] != 0) | static_cast<uint32_t>(q[1] != 0) << 1
                | static_cast<uint32_t>(q[2] != 0) << 2 | static_cast<uint32_t>(q[3] != 0) << 3
                | static_cast<uint32_t>(q[4] != 0) << 4 | static_cast<uint32_t>(q[5] != 0) << 5
                | static_cast<uint32_t>(q[6] != 0) << 6 | static_cast<uint32_t>(q[7] != 0) << 7;
    }
    // Bit j * 3 + i: the sample (x + i nStep, y + j nStep) of the 3 x 3
    // block at (x, y), all inside, equals v.
    uint32_t SameMask(int32_t x, int32_t y, int32_t nStep, int32_t v) const
    {
        const size_t u = static_cast<size_t>(nStep);
        const uint8_t* r0 = p + static_cast<size_t>(y) * uStride + static_cast<size_t>(x);
        const uint8_t* r1 = r0 + u * uStride;
        const uint8_t* r2 = r1 + u * uStride;
        return static_cast<uint32_t>(r0[0] == v) | static_cast<uint32_t>(r0[u] == v) << 1
            | static_cast<uint32_t>(r0[2 * u] == v) << 2 | static_cast<uint32_t>(r1[0] == v) << 3
            | static_cast<uint32_t>(r1[u] == v) << 4 | static_cast<uint32_t>(r1[2 * u] == v) << 5
            | static_cast<uint32_t>(r2[0] == v) << 6 | static_cast<uint32_t>(r2[u] == v) << 7
            | static_cast<uint32_t>(r2[2 * u] == v) << 8;
    }
};

struct SBitSamples {
    const CAlignBits& bits;
    uint32_t nWidth, nHeight;
    // The bits and their row length, read directly by the block reads.
    const uint8_t* pBits;
    int64_t nStride;
    explicit SBitSamples(const CAlignBits& b)
        : bits(b)
        , nWidth(b.m_nWidth)
        , nHeight(b.m_nHeight)
        , pBits(b.m_pBits.get())
        , nStride(static_cast<int64_t>(b.m_uStride))
    {
    }
    uint32_t operator()(int32_t x, int32_t y) const { return bits.Get(x, y) ? 1u : 0u; }
    // As SPixelSamples::RowBits, from the two bytes that hold the eight
    // bits (the bits past the last column of a row are zero).
    uint32_t RowBits(int32_t x0, int32_t y) const
    {
        if (static_cast<uint32_t>(y) >= nHeight)
            return 0;
        const uint8_t* pRow = pBits + static_cast<size_t>(y) * static_cast<size_t>(nStride);
        const int32_t nByte = x0 >> 3;
        const uint32_t lo = nByte >= 0 && nByte < nStride ? pRow[nByte] : 0u;
        const uint32_t hi = nByte + 1 >= 0 && nByte + 1 < nStride ? pRow[nByte + 1] : 0u;
        return ((lo | hi << 8) >> (x0 & 7)) & 0xFFu;
    }
    // RowBits of the rows y0 .. y0 + nRows - 1, read directly where all of
    // them lie inside.
    void RowsBits(int32_t x0, int32_t y0, int32_t nRows, uint32_t* pRows) const
    {
        const int32_t nByte = x0 >> 3;
        if (y0 < 0 || static_cast<int64_t>(y0) + nRows > static_cast<int64_t>(nHeight) || nByte < 0
            || nByte + 1 >= nStride) {
            for (int32_t r = 0; r < nRows; ++r)
                pRows[r] = RowBits(x0, y0 + r);
            return;
        }
        const int32_t nShift = x0 & 7;
        const uint8_t* pRow = pBits + static_cast<size_t>(y0) * static_cast<size_t>(nStride) + nByte;
        for (int32_t r = 0; r < nRows; ++r, pRow += nStride)
            pRows[r] = ((pRow[0] | static_cast<uint32_t>(pRow[1]) << 8) >> nShift) & 0xFFu;
    }
    // The set bits of the 3 x 3 block at (x, y), all inside: bit
    // j * 3 + i for the sample (x + i, y + j).
    uint32_t BlockMask(int32_t x, int32_t y) const
    {
        const int32_t nByte = x >> 3;
        const int32_t nShift = x & 7;
        const uint8_t* p0 = pBits + static_cast<size_t>(y) * static_cast<size_t>(nStride) + nByte;
        const uint8_t* p1 = p0 + nStride;
        const uint8_t* p2 = p1 + nStride;
        // The second byte is needed only when the block crosses into it,
        // and then it lies inside the row.
        if (nShift <= 5)
            return ((p0[0] >> nShift) & 7u) | ((p1[0] >> nShift) & 7u) << 3 | ((p2[0] >> nShift) & 7u) << 6;
        const uint32_t v0 = p0[0] | static_cast<uint32_t>(p0[1]) << 8;
        const uint32_t v1 = p1[0] | static_cast<uint32_t>(p1[1]) << 8;
        const uint32_t v2 = p2[0] | static_cast<uint32_t>(p2[1]) << 8;
        return ((v0 >> nShift) & 7u) | ((v1 >> nShift) & 7u) << 3 | ((v2 >> nShift) & 7u) << 6;
    }
    // As BlockMask for the samples (x + i nStep, y + j nStep).
    uint32_t BlockMask(int32_t x, int32_t y, int32_t nStep) const
    {
        if (nStep == 1)
            return BlockMask(x, y);
        const uint8_t* pRow = pBits + static_cast<size_t>(y) * static_cast<size_t>(nStride);
        const size_t uRowStep = static_cast<size_t>(nStep) * static_cast<size_t>(nStride);
        const int32_t x1 = x + nStep, x2 = x + 2 * nStep;
        uint32_t m = 0;
        for (int32_t j = 0; j < kJointSide; ++j, pRow += uRowStep)
            m |= (((pRow[x >> 3] >> (x & 7)) & 1u) | ((pRow[x1 >> 3] >> (x1 & 7)) & 1u) << 1
                     | ((pRow[x2 >> 3] >> (x2 & 7)) & 1u) << 2)
                << (3 * j);
        return m;
    }
};

// The score of one displacement, with refAt(k) the reference's sample at
// grid point k, or -1 where that point lies outside the reference.
template <class S, class R>
uint64_t ScoreWith(
    const S& moving, const R& refAt, int32_t dx, int32_t dy, const int32_t* pGridQ, int32_t nWidth, int32_t nHeight)
{
    // Unsigned compares test 0 <= v < limit in one step. The displaced
    // window is tested in the undisplaced coordinates: x2 + dx inside
    // 0..W - 1 is x2 inside -dx..W - 1 - dx.
    const auto w = static_cast<uint32_t>(nWidth);
    const auto h = static_cast<uint32_t>(nHeight);
    const int64_t nLeft = -static_cast<int64_t>(dx), nTop = -static_cast<int64_t>(dy);
    uint32_t nCount = 0, n = 0, nMatches = 0;
    for (int32_t k = 0; k < kAlignGridPoints; ++k) {
        const int32_t x2 = pGridQ[2 * k];
        const int32_t y2 = pGridQ[2 * k + 1];
        if (static_cast<uint32_t>(x2) >= w || static_cast<uint32_t>(y2) >= h)
            continue;
        ++nCount;
        if (static_cast<uint64_t>(x2 - nLeft) >= w || static_cast<uint64_t>(y2 - nTop) >= h)
            continue;
        ++n;
        const int32_t vr = refAt(k);
        if (vr < 0)
            continue;
        nMatches += static_cast<int32_t>(moving(x2 + dx, y2 + dy)) == vr;
    }
    // No point inside: nothing to compare (and no division by zero).
    if (nCount == 0)
        return 0;
    const float fScore = static_cast<float>(n) / static_cast<float>(nCount) * static_cast<float>(nMatches);
    return static_cast<uint64_t>(TruncToInt32(fScore));
}

// ScoreWith of the kJointSide x kJointSide displacements (dx0 + i nStep,
// dy0 + j nStep) at once, into pScores[j * kJointSide + i]: each grid point
// reads its block of moving samples together. A block wholly inside only
// counts its pattern of matches (a histogram of 512 patterns), which is
// spread over the displacements at the end.
template <class S, class R>
void ScoreBlock(const S& moving, const R& refAt, int32_t dx0, int32_t dy0, int32_t nStep, const int32_t* pGridQ,
    int32_t nWidth, int32_t nHeight, uint64_t* pScores)
{
    constexpr bool bBits = std::is_same_v<S, SBitSamples>;
    constexpr uint32_t kAll = (1u << kJointCount) - 1;
    const auto w = static_cast<uint32_t>(nWidth);
    const auto h = static_cast<uint32_t>(nHeight);
    // The block's extent beyond its first sample.
    const int64_t nSpan = static_cast<int64_t>(kJointSide - 1) * nStep;
    uint32_t nCount = 0, nInside = 0, n[kJointCount] = {}, nMatches[kJointCount] = {};
    uint32_t patterns[kAll + 1] = {};
    for (int32_t k = 0; k < kAlignGridPoints; ++k) {
        const int32_t x2 = pGridQ[2 * k];
        const int32_t y2 = pGridQ[2 * k + 1];
        if (static_cast<uint32_t>(x2) >= w || static_cast<uint32_t>(y2) >= h)
            continue;
        ++nCount;
        const int32_t vr = refAt(k);
        const int64_t x = static_cast<int64_t>(x2) + dx0;
        const int64_t y = static_cast<int64_t>(y2) + dy0;
        if (x >= 0 && y >= 0 && x + nSpan < nWidth && y + nSpan < nHeight) {
            ++nInside;
            if (vr < 0)
                continue;
            if constexpr (bBits) {
                const uint32_t nSet = moving.BlockMask(static_cast<int32_t>(x), static_cast<int32_t>(y), nStep);
                ++patterns[vr != 0 ? nSet : nSet ^ kAll];
            } else {
                ++patterns[moving.SameMask(static_cast<int32_t>(x), static_cast<int32_t>(y), nStep, vr)];
            }
            continue;
        }
        for (int32_t t = 0; t < kJointCount; ++t) {
            const int64_t xt = x + static_cast<int64_t>(t % kJointSide) * nStep;
            const int64_t yt = y + static_cast<int64_t>(t / kJointSide) * nStep;
            if (xt < 0 || yt < 0 || xt >= nWidth || yt >= nHeight)
                continue;
            ++n[t];
            nMatches[t]
                += vr >= 0 && static_cast<int32_t>(moving(static_cast<int32_t>(xt), static_cast<int32_t>(yt))) == vr;
        }
    }
    for (uint32_t m = 1; m <= kAll; ++m)
        if (patterns[m] != 0)
            for (int32_t t = 0; t < kJointCount; ++t)
                if ((m >> t) & 1u)
                    nMatches[t] += patterns[m];
    for (int32_t t = 0; t < kJointCount; ++t) {
        n[t] += nInside;
        if (nCount == 0) {
            pScores[t] = 0;
            continue;
        }
        const float fScore = static_cast<float>(n[t]) / static_cast<float>(nCount) * static_cast<float>(nMatches[t]);
        pScores[t] = static_cast<uint64_t>(TruncToInt32(fScore));
    }
}

// The reference's samples at the grid points of pGridP (-1 outside the
// reference and outside nWidth x nHeight), as ScoreWith reads them.
template <class S>
int32_t ReferenceAt(const S& reference, const int32_t* pGridP, int32_t nWidth, int32_t nHeight, int32_t k)
{
    const auto rw = static_cast<uint32_t>(std::min<int64_t>(nWidth, reference.nWidth));
    const auto rh = static_cast<uint32_t>(std::min<int64_t>(nHeight, reference.nHeight));
    const int32_t x1 = pGridP[2 * k];
    const int32_t y1 = pGridP[2 * k + 1];
    if (static_cast<uint32_t>(x1) >= rw || static_cast<uint32_t>(y1) >= rh)
        return -1;
    return static_cast<int32_t>(reference(x1, y1));
}

template <class S>
uint64_t ScoreSamples(const S& moving, const S& reference, int32_t dx, int32_t dy, const int32_t* pGridP,
    const int32_t* pGridQ, int32_t nWidth, int32_t nHeight)
{
    return ScoreWith(
        moving, [&](int32_t k) { return ReferenceAt(reference, pGridP, nWidth, nHeight, k); }, dx, dy, pGridQ, nWidth,
        nHeight);
}

// A search reads the reference only at the fixed grid P: its samples there
// are read once, into pRef (ReferenceAt of every point), and each score
// walks them in order.
struct SRefSamples {
    const int16_t* pRef;
    int32_t operator()(int32_t k) const { return pRef[k]; }
};

// Candidates (i0 + a * nStep, j0 + b * nStep), a < nCols, b < nRows, of a
// translation search; pScores[b * nCols + a] receives each one's score.
// They are scored kJointSide x kJointSide at a time (ScoreBlock), block k
// of the nBlockCols blocks per row of blocks.
template <class S> struct SCandidates {
    const S* pMoving;
    const int16_t* pRef;
    const int32_t* pGridQ;
    int32_t nWidth, nHeight, rx, ry;
    int32_t i0, j0, nStep, nCols;
    uint64_t* pScores;
    int32_t nRows = 0, nBlockCols = 0;
};

template <class S> int32_t ScoreCandidates(ParallelBlock* pBlock)
{
    const auto& c = *static_cast<const SCandidates<S>*>(pBlock->pContext);
    for (int32_t k = pBlock->nFirstRow; k < pBlock->nEndRow; ++k) {
        if (k % 8 == 0 && pBlock->IsStopRequested())
            return 0;
        const int32_t a0 = k % c.nBlockCols * kJointSide, b0 = k / c.nBlockCols * kJointSide;
        uint64_t block[kJointCount];
        ScoreBlock(*c.pMoving, SRefSamples { c.pRef }, c.i0 + a0 * c.nStep - c.rx, c.j0 + b0 * c.nStep - c.ry, c.nStep,
            c.pGridQ, c.nWidth, c.nHeight, block);
        // The block's candidates past the last row or column are not
        // asked for.
        for (int32_t t = 0; t < kJointCount; ++t) {
            const int32_t a = a0 + t % kJointSide, b = b0 + t / kJointSide;
            if (a < c.nCols && b < c.nRows)
                c.pScores[static_cast<size_t>(b) * static_cast<size_t>(c.nCols) + static_cast<size_t>(a)] = block[t];
        }
    }
    return 1;
}

// Runs pfn over nRows candidates on the worker threads (each score depends
// on nothing but its candidate, so the caller then walks them in its own
// order); RunParallel's result. The bands report to a record of their own:
// the task's percent stays the search's.
int32_t ScoreParallel(CTaskProgress* pTask, ParallelWorkerFunc pfn, int32_t nRows, void* pContext)
{
    CTaskProgress bands;
    bands.m_pStopEvent = pTask->m_pStopEvent;
    return RunParallel(&bands, pfn, nRows, pContext);
}

// Scores every candidate of c.
template <class S>
int32_t ScoreAll(CTaskProgress* pTask, SCandidates<S>& c, int32_t nRows, std::vector<uint64_t>& scores)
{
    scores.assign(static_cast<size_t>(c.nCols) * static_cast<size_t>(nRows), 0);
    c.pScores = scores.data();
    c.nRows = nRows;
    c.nBlockCols = (c.nCols + kJointSide - 1) / kJointSide;
    const int32_t nBlockRows = (nRows + kJointSide - 1) / kJointSide;
    return ScoreParallel(pTask, ScoreCandidates<S>, c.nBlockCols * nBlockRows, &c);
}

// Angles a0 + k * nStep of a rotation search, each scored at the
// kJointSide x kJointSide translations (dx0 + i, dy0 + j): each band turns a
// grid of its own; pScores[k * kJointCount + j * kJointSide + i] receives
// each score.
template <class S> struct SAngles {
    const S* pMoving;
    const int16_t* pRef;
    // The unturned grid and its offsets (GridOffsets).
    const int32_t* pBase;
    const double* pRel;
    int32_t nWidth, nHeight, dx0, dy0;
    int32_t a0, nStep;
    uint64_t* pScores;
};

template <class S> int32_t ScoreAngles(ParallelBlock* pBlock)
{
    const auto& c = *static_cast<const SAngles<S>*>(pBlock->pContext);
    std::vector<int32_t> grid(2 * kAlignGridPoints);
    for (int32_t k = pBlock->nFirstRow; k < pBlock->nEndRow; ++k) {
        if (k % 8 == 0 && pBlock->IsStopRequested())
            return 0;
        TurnGrid(c.pBase, c.pRel, c.a0 + k * c.nStep, grid.data());
        ScoreBlock(*c.pMoving, SRefSamples { c.pRef }, c.dx0, c.dy0, 1, grid.data(), c.nWidth, c.nHeight,
            c.pScores + static_cast<size_t>(k) * kJointCount);
    }
    return 1;
}

// The sub-pixel refinement compares the two bitmaps softened by a box of
// (2 kSoftBox + 1)^2 pixels: the reference at the pixel of each grid point,
// the moving bitmap interpolated bilinearly at the point's turned and
// displaced centre, moved further by a fixed fraction of a pixel of its own.
// A candidate is an angle and a displacement in quarter pixels; its cost is
// the sum over the grid of the absolute differences of the box counts, in
// 1/65536 of a count.
struct SSoftCandidate {
    int32_t nAngle, qx, qy;
};

template <class S> struct SSoftSearch {
    const S* pMoving;
    // Per grid point: the reference's box count, or -1 outside the
    // reference; the pixel centre relative to the turning centre and the
    // point's own fraction of a pixel (x, y, fx, fy).
    const int32_t* pRefBox;
    const double* pRel;
    double cx, cy;
    const SSoftCandidate* pCand;
    int64_t* pCosts;
};

// Set bits of every byte value.
struct SBitCounts {
    uint8_t n[256];
};
constexpr SBitCounts kBitCounts = [] {
    SBitCounts a {};
    for (uint32_t i = 0; i < 256; ++i)
        a.n[i] = static_cast<uint8_t>(std::popcount(i));
    return a;
}();

// The box counts of the four pixels (x, y), (x + 1, y), (x, y + 1),
// (x + 1, y + 1) of one bitmap, in that order.
template <class S> void BoxCounts(const S& samples, int32_t x, int32_t y, int32_t v[4])
{
    constexpr int32_t nRows = 2 * kSoftBox + 2;
    uint32_t rows[nRows];
    samples.RowsBits(x - kSoftBox, y - kSoftBox, nRows, rows);
    int32_t nLeft = 0, nRight = 0;
    for (int32_t r = 0; r < nRows - 1; ++r) {
        nLeft += kBitCounts.n[rows[r] & kSoftBoxMask];
        nRight += kBitCounts.n[(rows[r] >> 1) & kSoftBoxMask];
    }
    v[0] = nLeft;
    v[1] = nRight;
    v[2] = nLeft - kBitCounts.n[rows[0] & kSoftBoxMask] + kBitCounts.n[rows[nRows - 1] & kSoftBoxMask];
    v[3] = nRight - kBitCounts.n[(rows[0] >> 1) & kSoftBoxMask] + kBitCounts.n[(rows[nRows - 1] >> 1) & kSoftBoxMask];
}

template <class S> int64_t SoftCost(const SSoftSearch<S>& c, const SSoftCandidate& cand)
{
    const double fTheta = static_cast<double>(cand.nAngle) / 10000.0 * (kPi / 180.0);
    const double fCos = std::cos(fTheta);
    const double fSin = std::sin(fTheta);
    // Pixel (i, j) has its centre at (i + 0.5, j + 0.5).
    const double ox = c.cx + static_cast<double>(cand.qx) * 0.25 - 0.5;
    const double oy = c.cy + static_cast<double>(cand.qy) * 0.25 - 0.5;
    int64_t nCost = 0;
    for (int32_t k = 0; k < kAlignGridPoints; ++k) {
        const int32_t r = c.pRefBox[k];
        if (r < 0)
            continue;
        const double* pRel = c.pRel + 4 * static_cast<size_t>(k);
        const double qx = pRel[0] * fCos - pRel[1] * fSin + ox + pRel[2];
        const double qy = pRel[0] * fSin + pRel[1] * fCos + oy + pRel[3];
        const double fx0 = std::floor(qx);
        const double fy0 = std::floor(qy);
        const auto fx = static_cast<int32_t>((qx - fx0) * 256.0);
        const auto fy = static_cast<int32_t>((qy - fy0) * 256.0);
        int32_t v[4];
        BoxCounts(*c.pMoving, TruncToInt32(fx0), TruncToInt32(fy0), v);
        const int32_t nValue = (v[0] * (256 - fx) + v[1] * fx) * (256 - fy) + (v[2] * (256 - fx) + v[3] * fx) * fy;
        nCost += std::abs(nValue - r * 65536);
    }
    return nCost;
}

template <class S> int32_t ScoreSoftCandidates(ParallelBlock* pBlock)
{
    const auto& c = *static_cast<const SSoftSearch<S>*>(pBlock->pContext);
    for (int32_t k = pBlock->nFirstRow; k < pBlock->nEndRow; ++k) {
        if (pBlock->IsStopRequested())
            return 0;
        c.pCosts[k] = SoftCost(c, c.pCand[k]);
    }
    return 1;
}

// The sub-pixel refinement of a search's result: nAngle and the
// displacement (dx, dy) of the moving bitmap onto the reference, on the grid
// P of the rectangle TL..BR. Sweeps of the soft cost (SSoftSearch), each
// scored over the worker threads and taken in order, the current candidate
// first (the first of equal costs wins): the displacements a quarter pixel
// around, angles within 0.1 degree in steps of 0.01, the displacements
// again and angles within 0.006 degree in steps of 0.001. The displacement
// found is rounded to whole pixels. 1, 0 stopped, or a worker pass's
// failing result.
//
// Each moving sample is taken a fixed pseudo-random fraction of a pixel
// (below half a pixel either way) away from its point, the same for every
// candidate, so that the fractions at which the samples fall between pixels
// are spread alike at every angle and displacement. Without it, at angle 0
// and whole-pixel displacements every sample would fall on the very pixel
// it is compared with and, not smoothed by the interpolation, cost less than
// at any other angle.
template <class S>
int32_t RefineSubPixel(CTaskProgress* pTask, const S& moving, const S& reference, const int32_t* P, SPointF TL,
    SPointF BR, int32_t& nAngle, int32_t& dx, int32_t& dy)
{
    const auto W = static_cast<int32_t>(reference.nWidth);
    const auto H = static_cast<int32_t>(reference.nHeight);
    std::vector<int32_t> refBox(kAlignGridPoints);
    std::vector<double> rel(4 * static_cast<size_t>(kAlignGridPoints));
    const double cx = (static_cast<double>(TL.x) + static_cast<double>(BR.x)) * 0.5;
    const double cy = (static_cast<double>(TL.y) + static_cast<double>(BR.y)) * 0.5;
    for (int32_t k = 0; k < kAlignGridPoints; ++k) {
        const int32_t x = P[2 * k];
        const int32_t y = P[2 * k + 1];
        int32_t v[4];
        BoxCounts(reference, x, y, v);
        refBox[static_cast<size_t>(k)] = x >= 0 && x < W && y >= 0 && y < H ? v[0] : -1;
        // A fixed mix of the point's index: 16 bits each for the fractions.
        uint32_t h = static_cast<uint32_t>(k) * 2654435761u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        double* pRel = rel.data() + 4 * static_cast<size_t>(k);
        pRel[0] = static_cast<double>(x) + 0.5 - cx;
        pRel[1] = static_cast<double>(y) + 0.5 - cy;
        pRel[2] = static_cast<double>(h & 0xFFFFu) / 65536.0 - 0.5;
        pRel[3] = static_cast<double>(h >> 16) / 65536.0 - 0.5;
    }
    std::vector<SSoftCandidate> cands;
    std::vector<int64_t> costs;
    SSoftSearch<S> search { &moving, refBox.data(), rel.data(), cx, cy, nullptr, nullptr };
    SSoftCandidate best { nAngle, 4 * dx, 4 * dy };
    auto sweep = [&]() {
        costs.assign(cands.size(), 0);
        search.pCand = cands.data();
        search.pCosts = costs.data();
        const int32_t r = ScoreParallel(pTask, ScoreSoftCandidates<S>, static_cast<int32_t>(cands.size()), &search);
        if (r != 1)
            return r;
        size_t nBest = 0;
        for (size_t i = 1; i < costs.size(); ++i)
            if (costs[i] < costs[nBest])
                nBest = i;
        best = cands[nBest];
        return 1;
    };
    auto shifts = [&]() {
        const SSoftCandidate centre = best;
        cands.assign(1, centre);
        for (int32_t j = -1; j <= 1; ++j)
            for (int32_t i = -1; i <= 1; ++i)
                if (i != 0 || j != 0)
                    cands.push_back(SSoftCandidate { centre.nAngle, centre.qx + i, centre.qy + j });
        return sweep();
    };
    auto turns = [&](int32_t nRange, int32_t nStep) {
        const SSoftCandidate centre = best;
        cands.assign(1, centre);
        for (int32_t a = centre.nAngle - nRange; a <= centre.nAngle + nRange; a += nStep)
            if (a != centre.nAngle)
                cands.push_back(SSoftCandidate { a, centre.qx, centre.qy });
        return sweep();
    };
    int32_t r = 1;
    for (int32_t nPass = 0; r == 1 && nPass < 2; ++nPass) {
        r = shifts();
        if (r == 1)
            r = nPass == 0 ? turns(kSoftWideRange, kSoftWideStep) : turns(kSoftFineRange, kSoftFineStep);
    }
    if (r != 1)
        return r;
    // Quarter pixels to the nearest whole pixel, halves upwards:
    // floor((q + 2) / 4).
    auto toPixels = [](int32_t q) { return (q + 2 - (((q + 2) % 4) + 4) % 4) / 4; };
    nAngle = best.nAngle;
    dx = toPixels(best.qx);
    dy = toPixels(best.qy);
    return 1;
}

template <class S>
int32_t FindOffset(CTaskProgress* pTask, const S& moving, const S& reference, int32_t nRangeX, int32_t nRangeY,
    SPointI& ptShift, SPointF ptCorners[4], bool& bRotated);

// fn's result, or -2 with the task's error text when it runs out of memory.
template <class Fn> int32_t NoMemoryAsResult(CTaskProgress* pTask, Fn fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        pTask->SetErrorText(vxstr::kNotEnoughMemory);
        return -2;
    }
}

// Rows of the packing pass: pArg1 the 8-bit image, pArg2 the bits.
int32_t PackBitsRows(ParallelBlock* pBlock)
{
    const auto* pImage = static_cast<const CAImage*>(pBlock->pArg1);
    auto* pBits = static_cast<CAlignBits*>(pBlock->pArg2);
    const uint32_t w = pImage->m_nWidth;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        if (!pBlock->BeginRow(y, w))
            return 0;
        const uint8_t* pIn = pImage->GetRow(static_cast<uint32_t>(y));
        uint8_t* pOut = pBits->m_pBits.get() + static_cast<size_t>(y) * pBits->m_uStride;
        uint32_t x = 0;
        for (; x + 8 <= w; x += 8) {
            uint32_t b = 0;
            for (uint32_t i = 0; i < 8; ++i)
                b |= static_cast<uint32_t>(pIn[x + i] != 0) << i;
            *pOut++ = static_cast<uint8_t>(b);
        }
        if (x < w) {
            uint32_t b = 0;
            for (uint32_t i = 0; x + i < w; ++i)
                b |= static_cast<uint32_t>(pIn[x + i] != 0) << i;
            *pOut = static_cast<uint8_t>(b);
        }
    }
    return 1;
}

} // namespace

int32_t CAlignBits::Pack(CTaskProgress* pTask, const CAImage& image)
{
    Free();
    const size_t uStride = (static_cast<size_t>(image.m_nWidth) + 7) / 8;
    const size_t nBytes = uStride * image.m_nHeight;
    m_pBits.reset(new (std::nothrow) uint8_t[std::max<size_t>(nBytes, 1)]);
    if (m_pBits == nullptr) {
        pTask->SetErrorText(vxstr::kNotEnoughMemory);
        return -2;
    }
    m_uStride = uStride;
    m_nWidth = image.m_nWidth;
    m_nHeight = image.m_nHeight;
    const int32_t r = RunParallel(
        pTask, PackBitsRows, static_cast<int32_t>(image.m_nHeight), nullptr, const_cast<CAImage*>(&image), this);
    if (r != 1)
        Free();
    return r;
}

void CAlignBits::Free()
{
    m_pBits.reset();
    m_uStride = 0;
    m_nWidth = m_nHeight = 0;
}

int32_t MakeAlignBitmap(CTaskProgress* pTask, CAImage* pSource, CAImageGrayScale8& work, CAlignBitmap& bitmap,
    CAImageEffectSharpen* pSharpen)
{
    CAImageEffectSharpen ownSharpen;
    CAImageEffectSharpen& sharpen = pSharpen != nullptr ? *pSharpen : ownSharpen;
    CAImageEffectCopy copy;
    int32_t r = copy.Run(pSource, nullptr, nullptr, &work, pTask, true, true, -1);
    if (r != EFFECT_DONE)
        return r;

    work.ComputeHistograms(false);
    bitmap.m_nKey = work.m_histogram[3].GetWeightedSum();
    const uint32_t nMedian = work.m_histogram[3].GetMedian();
    bitmap.m_nThreshold = nMedian == 0 ? 1 : static_cast<int32_t>(std::min<uint32_t>(nMedian, 255));

    sharpen.m_fSigma = kSharpenSigma;
    sharpen.m_nThreshold = kSharpenThreshold;
    sharpen.m_nAmount = kSharpenAmount;
    // The bitmap's pixels are written only by the threshold, after the
    // sharpening: until then they serve as the blur's work buffer where they
    // are large enough (all but very wide images), so no third image-sized
    // buffer is made.
    if (pSharpen == nullptr && !bitmap.IsEmpty() && bitmap.m_nWidth == work.m_nWidth
        && bitmap.m_nHeight == work.m_nHeight) {
        const uint32_t nNeed = ownSharpen.GetBufferSize(&work, nullptr, &work, g_app.nWorkerThreads);
        const size_t nHave = std::min<size_t>(bitmap.GetBufferSize(), UINT32_MAX);
        if (nNeed > 0 && nNeed <= nHave)
            ownSharpen.SetBuffer(bitmap.m_pData, static_cast<uint32_t>(nHave));
    }
    r = sharpen.Run(&work, nullptr, nullptr, &work, pTask, true, true, -1);
    if (r != EFFECT_DONE)
        return r;
    ownSharpen.FreeBuffer();

    if (bitmap.IsEmpty() && !pTask->AllocImage(&bitmap, work.m_nWidth, work.m_nHeight))
        return -2;
    CAImageEffectThreshold threshold;
    threshold.nThreshold = static_cast<uint8_t>(bitmap.m_nThreshold);
    r = threshold.Run(&work, nullptr, nullptr, &bitmap, pTask, true, true, -1);
    if (r != EFFECT_DONE)
        return r;

    const int32_t nRows = static_cast<int32_t>(bitmap.m_nHeight);
    r = RunParallel(pTask, MajorityFilterRows, nRows, nullptr, &bitmap, &work);
    if (r != 1)
        return r;
    r = RunParallel(pTask, MajorityFilterRows, nRows, nullptr, &work, &bitmap);
    if (r != 1)
        return r;
    return bitmap.m_bits.Pack(pTask, bitmap);
}

bool CompareBitmapKeys(const CAlignBitmap* pA, const CAlignBitmap* pB)
{
    return pA->m_nKey < pB->m_nKey;
}

int32_t MajorityFilterRows(ParallelBlock* pBlock)
{
    const auto* pSrc = static_cast<const CAImage*>(pBlock->pArg1);
    auto* pDst = static_cast<CAImage*>(pBlock->pArg2);
    const int32_t w = static_cast<int32_t>(pSrc->m_nWidth);
    const int32_t h = static_cast<int32_t>(pSrc->m_nHeight);
    const int32_t nFirst = pBlock->nFirstRow;
    const int32_t nEnd = std::min(pBlock->nEndRow, h);
    for (int32_t y = nFirst; y < nEnd; ++y) {
        const uint8_t* a = pSrc->GetRow(static_cast<uint32_t>(y > 0 ? y - 1 : 0));
        const uint8_t* c = pSrc->GetRow(static_cast<uint32_t>(y));
        const uint8_t* b = pSrc->GetRow(static_cast<uint32_t>(y + 1 < h ? y + 1 : h - 1));
        uint8_t* d = pDst->GetRow(static_cast<uint32_t>(y));
        if (w > 0) {
            d[0] = c[0];
            d[w - 1] = c[w - 1];
        }
        for (int32_t x = 1; x < w - 1; ++x) {
            const int32_t s = (a[x - 1] != 0) + (a[x] != 0) + (a[x + 1] != 0) + (c[x - 1] != 0) + (c[x + 1] != 0)
                + (b[x - 1] != 0) + (b[x] != 0) + (b[x + 1] != 0);
            d[x] = s > 4 ? 255 : 0;
        }
        pBlock->nPercent.store((y - nFirst) * 100 / (nEnd - nFirst), std::memory_order_relaxed);
        if (pBlock->IsStopRequested())
            return 0;
    }
    return 1;
}

namespace {

// Calls fn(position) for the kAlignGridPoints positions of the grid of the
// quadrilateral TL, TR, BL, BR, row by row: 130 rows from TL towards BL,
// 130 points per row from its start towards its end, each a step of 1/130
// of the way, carried by repeated single-precision addition.
template <class Fn> void WalkGrid(SPointF TL, SPointF TR, SPointF BL, SPointF BR, Fn fn)
{
    const float n = static_cast<float>(kAlignGridSide);
    const SPointF startStep { (BL.x - TL.x) / n, (BL.y - TL.y) / n };
    const SPointF endStep { (BR.x - TR.x) / n, (BR.y - TR.y) / n };
    SPointF rowStart = TL;
    SPointF rowEnd = TR;
    for (int32_t r = 0; r < kAlignGridSide; ++r) {
        const SPointF step { (rowEnd.x - rowStart.x) / n, (rowEnd.y - rowStart.y) / n };
        SPointF pos = rowStart;
        for (int32_t c = 0; c < kAlignGridSide; ++c) {
            fn(pos);
            pos.x += step.x;
            pos.y += step.y;
        }
        rowStart.x += startStep.x;
        rowStart.y += startStep.y;
        rowEnd.x += endStep.x;
        rowEnd.y += endStep.y;
    }
}

void GridOffsets(SPointF TL, SPointF TR, SPointF BL, SPointF BR, double* pRel)
{
    const double cx = static_cast<double>((TL.x + BR.x) * 0.5f);
    const double cy = static_cast<double>((TL.y + BR.y) * 0.5f);
    double* p = pRel;
    WalkGrid(TL, TR, BL, BR, [&](SPointF pos) {
        *p++ = static_cast<double>(pos.x) - cx;
        *p++ = static_cast<double>(pos.y) - cy;
    });
}

void TurnGrid(const int32_t* pBase, const double* pRel, int32_t nAngle, int32_t* pGrid)
{
    // cos - 1 as -2 sin^2(theta / 2), exact also for the smallest angles.
    const double fTheta = static_cast<double>(nAngle) / 10000.0 * (kPi / 180.0);
    const double fSin = std::sin(fTheta);
    const double fHalf = std::sin(fTheta * 0.5);
    const double fCosM1 = -2.0 * fHalf * fHalf;
    for (int32_t k = 0; k < 2 * kAlignGridPoints; k += 2) {
        const double rx = pRel[k];
        const double ry = pRel[k + 1];
        // To the nearest whole pixel, halves away from zero.
        const double ux = rx * fCosM1 - ry * fSin;
        const double uy = rx * fSin + ry * fCosM1;
        pGrid[k] = pBase[k] + static_cast<int32_t>(ux < 0.0 ? ux - 0.5 : ux + 0.5);
        pGrid[k + 1] = pBase[k + 1] + static_cast<int32_t>(uy < 0.0 ? uy - 0.5 : uy + 0.5);
    }
}

} // namespace

void BuildSampleGrid(SPointF TL, SPointF TR, SPointF BL, SPointF BR, int32_t nAngle, int32_t* pGrid)
{
    if (nAngle != 0) {
        const float fTheta = AngleToRadians(nAngle);
        const float fCos = std::cos(fTheta);
        const float fSin = std::sin(fTheta);
        const SPointF c { (TL.x + BR.x) * 0.5f, (TL.y + BR.y) * 0.5f };
        TL = RotatePoint(TL, c, fCos, fSin);
        TR = RotatePoint(TR, c, fCos, fSin);
        BL = RotatePoint(BL, c, fCos, fSin);
        BR = RotatePoint(BR, c, fCos, fSin);
    }
    int32_t* p = pGrid;
    WalkGrid(TL, TR, BL, BR, [&](SPointF pos) {
        *p++ = TruncToInt32(pos.x);
        *p++ = TruncToInt32(pos.y);
    });
}

void BuildTurnedGrid(SPointF TL, SPointF TR, SPointF BL, SPointF BR, int32_t nAngle, int32_t* pGrid)
{
    std::vector<int32_t> base(2 * static_cast<size_t>(kAlignGridPoints));
    std::vector<double> rel(2 * static_cast<size_t>(kAlignGridPoints));
    BuildSampleGrid(TL, TR, BL, BR, 0, base.data());
    GridOffsets(TL, TR, BL, BR, rel.data());
    TurnGrid(base.data(), rel.data(), nAngle, pGrid);
}

uint64_t ScoreOffset(const CAImage* pMoving, const CAImage* pReference, int32_t dx, int32_t dy, const int32_t* pGridP,
    const int32_t* pGridQ, int32_t nWidth, int32_t nHeight)
{
    return ScoreSamples(SPixelSamples(*pMoving), SPixelSamples(*pReference), dx, dy, pGridP, pGridQ, nWidth, nHeight);
}

uint64_t ScoreOffset(const CAlignBits& moving, const CAlignBits& reference, int32_t dx, int32_t dy,
    const int32_t* pGridP, const int32_t* pGridQ, int32_t nWidth, int32_t nHeight)
{
    return ScoreSamples(SBitSamples(moving), SBitSamples(reference), dx, dy, pGridP, pGridQ, nWidth, nHeight);
}

int32_t FindImageOffset(CTaskProgress* pTask, const CAImage* pMoving, const CAImage* pReference, int32_t nRangeX,
    int32_t nRangeY, SPointI& ptShift, SPointF ptCorners[4], bool& bRotated)
{
    return NoMemoryAsResult(pTask, [&] {
        return FindOffset(
            pTask, SPixelSamples(*pMoving), SPixelSamples(*pReference), nRangeX, nRangeY, ptShift, ptCorners, bRotated);
    });
}

int32_t FindImageOffset(CTaskProgress* pTask, const CAlignBitmap* pMoving, const CAlignBitmap* pReference,
    int32_t nRangeX, int32_t nRangeY, SPointI& ptShift, SPointF ptCorners[4], bool& bRotated)
{
    if (pMoving->m_bits.IsEmpty() || pReference->m_bits.IsEmpty())
        return FindImageOffset(pTask, static_cast<const CAImage*>(pMoving), static_cast<const CAImage*>(pReference),
            nRangeX, nRangeY, ptShift, ptCorners, bRotated);
    return NoMemoryAsResult(pTask, [&] {
        return FindOffset(pTask, SBitSamples(pMoving->m_bits), SBitSamples(pReference->m_bits), nRangeX, nRangeY,
            ptShift, ptCorners, bRotated);
    });
}

namespace {

template <class S>
int32_t FindOffset(CTaskProgress* pTask, const S& moving, const S& reference, int32_t nRangeX, int32_t nRangeY,
    SPointI& ptShift, SPointF ptCorners[4], bool& bRotated)
{
    const int32_t W = static_cast<int32_t>(moving.nWidth);
    const int32_t H = static_cast<int32_t>(moving.nHeight);
    const int32_t rx = nRangeX;
    const int32_t ry = nRangeY;
    const int32_t s = std::max(std::max(W, H) / 500, 2);
    const int32_t f = 2 * s;

    std::unique_ptr<uint8_t[]> pBuffer(pTask->AllocBuffer(kAlignGridBytes));
    if (pBuffer == nullptr)
        return -2;
    auto* P = reinterpret_cast<int32_t*>(pBuffer.get());
    int32_t* Q = P + 2 * kAlignGridPoints;

    // The sample rectangle keeps the search range plus half the vertical
    // range from every edge.
    const int32_t e = ry / 2;
    const SPointF TL { static_cast<float>(rx + e), static_cast<float>(ry + e) };
    const SPointF TR { static_cast<float>(W - e - rx), static_cast<float>(ry + e) };
    const SPointF BL { static_cast<float>(rx + e), static_cast<float>(H - e - ry) };
    const SPointF BR { static_cast<float>(W - e - rx), static_cast<float>(H - e - ry) };
    BuildSampleGrid(TL, TR, BL, BR, 0, P);
    std::memcpy(Q, P, kAlignGridBytes / 2);

    std::vector<int16_t> ref(kAlignGridPoints);
    for (int32_t k = 0; k < kAlignGridPoints; ++k)
        ref[static_cast<size_t>(k)] = static_cast<int16_t>(ReferenceAt(reference, P, W, H, k));
    auto score
        = [&](int32_t i, int32_t j) { return ScoreWith(moving, SRefSamples { ref.data() }, i - rx, j - ry, Q, W, H); };
    SCandidates<S> cand { &moving, ref.data(), Q, W, H, rx, ry, 0, 0, s, 0, nullptr };
    std::vector<uint64_t> scores;

    // Coarse translation search. The centre starts at the unshifted
    // position, so that it is defined even when no candidate scores above 0.
    uint64_t nBest = 0;
    int32_t cx = rx, cy = ry;
    cand.nCols = (2 * rx + s - 1) / s;
    const int32_t nCoarseRows = (2 * ry + s - 1) / s;
    if (cand.nCols > 0 && nCoarseRows > 0) {
        const int32_t r = ScoreAll(pTask, cand, nCoarseRows, scores);
        if (r != 1)
            return r;
    }
    for (int32_t b = 0, j = 0; j < 2 * ry; ++b, j += s) {
        for (int32_t a = 0, i = 0; i < 2 * rx; ++a, i += s) {
            const uint64_t sc = scores[static_cast<size_t>(b) * static_cast<size_t>(cand.nCols) + a];
            if (sc > nBest) {
                nBest = sc;
                cx = i;
                cy = j;
            }
        }
    }
    if (pTask->IsStopRequested())
        return 0;
    // The unshifted position wins ties, and wins outright when it scores
    // better than every coarse candidate (it need not lie on the coarse
    // grid).
    const uint64_t nZero = score(rx, ry);
    if (nZero >= nBest) {
        nBest = nZero;
        cx = rx;
        cy = ry;
    }

    int32_t nAngle = 0;
    int32_t K = cx, J = cy;
    const uint32_t lo = pTask->GetRangeLow();
    const uint32_t hi = pTask->GetRangeHigh();
    // The angles a0, a0 + nStep, ... up to a1, each scored at the
    // translations within one pixel of (K, J) over the threads, then taken
    // in ascending order: an angle's score is that of its best translation
    // (the centre first, then row by row, wins equal scores), a better score
    // wins, and angle 0 wins its ties; the winning angle brings its
    // translation.
    std::vector<double> rel(2 * static_cast<size_t>(kAlignGridPoints));
    GridOffsets(TL, TR, BL, BR, rel.data());
    SAngles<S> angles { &moving, ref.data(), P, rel.data(), W, H, 0, 0, 0, 0, nullptr };
    auto tryAngles = [&](int32_t a0, int32_t a1, int32_t nStep) {
        const int32_t nCount = (a1 - a0) / nStep + 1;
        scores.assign(static_cast<size_t>(nCount) * kJointCount, 0);
        angles.dx0 = K - rx - 1;
        angles.dy0 = J - ry - 1;
        angles.a0 = a0;
        angles.nStep = nStep;
        angles.pScores = scores.data();
        const int32_t r = ScoreParallel(pTask, ScoreAngles<S>, nCount, &angles);
        if (r != 1)
            return r;
        int32_t nK = K, nJ = J;
        for (int32_t k = 0; k < nCount; ++k) {
            const int32_t a = a0 + k * nStep;
            const uint64_t* pScores = scores.data() + static_cast<size_t>(k) * kJointCount;
            int32_t t = kJointCount / 2;
            for (int32_t u = 0; u < kJointCount; ++u)
                if (pScores[u] > pScores[t])
                    t = u;
            const uint64_t sc = pScores[t];
            if (sc > nBest || (a == 0 && sc == nBest)) {
                nBest = sc;
                nAngle = a;
                nK = K - 1 + t % kJointSide;
                nJ = J - 1 + t / kJointSide;
            }
        }
        K = nK;
        J = nJ;
        return 1;
    };
    for (int32_t t = 1; t <= kRefineRounds; ++t) {
        pTask->m_nPercent = static_cast<int32_t>(lo + (hi - lo) * static_cast<uint32_t>(t) * 33 / 100);
        if (pTask->IsStopRequested())
            return 0;
        // One-pixel translation refinement around the centre with the
        // current rotation; the centre keeps its place on equal scores.
        cand.i0 = cx - f;
        cand.j0 = cy - f;
        cand.nStep = 1;
        cand.nCols = 2 * f + 1;
        const int32_t r = ScoreAll(pTask, cand, 2 * f + 1, scores);
        if (r != 1)
            return r;
        for (int32_t j = cy - f; j <= cy + f; ++j) {
            for (int32_t i = cx - f; i <= cx + f; ++i) {
                const uint64_t sc = scores[static_cast<size_t>(j - cand.j0) * static_cast<size_t>(cand.nCols)
                    + static_cast<size_t>(i - cand.i0)];
                if (sc > nBest || (i == cx && j == cy && sc == nBest)) {
                    nBest = sc;
                    K = i;
                    J = j;
                }
            }
        }
        // Rotation together with the translation: coarse, then fine around
        // the coarse result.
        int32_t ra = tryAngles(-kAlignMaxAngle, kAlignMaxAngle, kAlignCoarseAngleStep);
        if (ra != 1)
            return ra;
        const int32_t nCentre = nAngle;
        ra = tryAngles(nCentre - kAlignFineAngleRange, nCentre + kAlignFineAngleRange, kAlignFineAngleStep);
        if (ra != 1)
            return ra;
        TurnGrid(P, rel.data(), nAngle, Q);
        cx = K;
        cy = J;
    }

    // Sub-pixel refinement. A search that found no turn keeps it, and its
    // translation, when the refinement turns by less than a quarter pixel
    // at the rectangle's corners and lands on the same translation: such a
    // turn is below what the bitmaps resolve, and no turn means the
    // exposure is only cut, never resampled.
    if (pTask->IsStopRequested())
        return 0;
    int32_t nFineAngle = nAngle;
    int32_t dx = K - rx, dy = J - ry;
    const int32_t rs = RefineSubPixel(pTask, moving, reference, P, TL, BR, nFineAngle, dx, dy);
    if (rs != 1)
        return rs;
    const double fCorner = std::hypot((static_cast<double>(BR.x) - static_cast<double>(TL.x)) * 0.5,
        (static_cast<double>(BR.y) - static_cast<double>(TL.y)) * 0.5);
    const double fQuarterPixel = fCorner > 0.0 ? 0.25 / fCorner * (180.0 / kPi) * 10000.0 : 0.0;
    const bool bKeepNoTurn
        = nAngle == 0 && dx == K - rx && dy == J - ry && std::abs(static_cast<double>(nFineAngle)) <= fQuarterPixel;
    if (!bKeepNoTurn) {
        nAngle = nFineAngle;
        K = dx + rx;
        J = dy + ry;
    }
    const SPointI shift { rx - K, ry - J };

    const float fw = static_cast<float>(W - 1);
    const float fh = static_cast<float>(H - 1);
    ptCorners[0] = SPointF { 0.0f, 0.0f };
    ptCorners[1] = SPointF { fw, 0.0f };
    ptCorners[2] = SPointF { 0.0f, fh };
    ptCorners[3] = SPointF { fw, fh };
    bRotated = nAngle != 0;
    if (bRotated) {
        const float fTheta = AngleToRadians(-nAngle);
        const float fCos = std::cos(fTheta);
        const float fSin = std::sin(fTheta);
        const SPointF c { (ptCorners[0].x + ptCorners[3].x) * 0.5f, (ptCorners[0].y + ptCorners[3].y) * 0.5f };
        for (int k = 0; k < 4; ++k)
            ptCorners[k] = RotatePoint(ptCorners[k], c, fCos, fSin);
    }
    ptShift = shift;
    return 1;
}

} // namespace

int32_t EstimateAlignment(CTaskProgress* pTask, std::vector<SAlignItem>& items, SAlignPlan& plan)
{
    plan = SAlignPlan {};
    pTask->SetProgressText("Aligning Images");
    if (items.empty())
        return 1;
    const CAImage* pFirst = items.front().m_pImage;
    if (pFirst == nullptr || pFirst->IsEmpty())
        return EFFECT_BAD_IMAGES;
    const uint32_t W = pFirst->m_nWidth;
    const uint32_t H = pFirst->m_nHeight;

    try {
        CAlignProgress progress(pTask, 3 * static_cast<int32_t>(items.size()) - 1);
        const int32_t rx = std::max(static_cast<int32_t>(W / 20), 1);
        const int32_t ry = std::max(static_cast<int32_t>(H / 20), 1);

        // The bitmaps, owned here; freed on every path. Each keeps only its
        // packed bits once it is made.
        std::vector<std::unique_ptr<CAlignBitmap>> bitmaps;
        {
            // The gray image and one 8-bit bitmap, made once for all
            // exposures: the bitmap of each is packed and its bits moved to
            // a bitmap of its own.
            CAImageGrayScale8 work;
            CAlignBitmap pixels;
            if (!pTask->AllocImage(&work, W, H) || !pTask->AllocImage(&pixels, W, H))
                return -2;
            for (SAlignItem& item : items) {
                if (pTask->IsStopRequested())
                    return 0;
                if (item.m_bHasWorkImage || item.m_bHasWeightMap) {
                    progress.Skip();
                    continue;
                }
                progress.Step();
                if (item.m_pImage == nullptr || item.m_pImage->m_nWidth != W || item.m_pImage->m_nHeight != H)
                    return EFFECT_BAD_IMAGES;
                const int32_t r = MakeAlignBitmap(pTask, item.m_pImage, work, pixels);
                if (r != 1)
                    return r;
                auto pBitmap = std::make_unique<CAlignBitmap>();
                pBitmap->m_pItem = &item;
                pBitmap->m_nKey = pixels.m_nKey;
                pBitmap->m_nThreshold = pixels.m_nThreshold;
                pBitmap->m_bits = std::move(pixels.m_bits);
                pixels.m_bits.Free();
                bitmaps.push_back(std::move(pBitmap));
            }
        }

        // Sorted by brightness; equal keys keep the list order, so the
        // reference does not depend on the sort.
        std::vector<CAlignBitmap*> sorted;
        for (auto& p : bitmaps)
            sorted.push_back(p.get());
        std::stable_sort(sorted.begin(), sorted.end(), CompareBitmapKeys);
        const size_t nRef = sorted.size() / 2;

        bool bMoved = false;
        for (size_t i = 0; i < sorted.size(); ++i) {
            CAlignBitmap* b = sorted[i];
            b->m_ptShift = SPointI {};
            b->m_bRotated = false;
            if (i == nRef || b->m_pItem->m_strPath == sorted[nRef]->m_pItem->m_strPath)
                continue;
            progress.Step();
            const int32_t r
                = FindImageOffset(pTask, b, sorted[nRef], rx, ry, b->m_ptShift, b->m_ptCorners, b->m_bRotated);
            if (r != 1)
                return r;
            if (b->m_ptShift.x != 0 || b->m_ptShift.y != 0 || b->m_bRotated)
                bMoved = true;
        }
        plan.nStepsDone = progress.StepsDone();

        for (const CAlignBitmap* b : sorted) {
            SAlignPlan::SMove move;
            move.pItem = b->m_pItem;
            move.ptShift = b->m_ptShift;
            move.bRotated = b->m_bRotated;
            std::copy(b->m_ptCorners, b->m_ptCorners + 4, move.ptCorners);
            plan.moves.push_back(move);
        }
        bitmaps.clear();
        if (!bMoved)
            return 1;

        // The common area: the largest shift (or inward corner) on the left
        // and top becomes the origin; the smallest right and bottom reach
        // gives the size.
        int32_t mx = -rx, my = -ry;
        for (const SAlignPlan::SMove& b : plan.moves) {
            mx = std::max(mx, b.ptShift.x);
            my = std::max(my, b.ptShift.y);
            if (!b.bRotated)
                continue;
            const float sx = static_cast<float>(b.ptShift.x);
            const float sy = static_cast<float>(b.ptShift.y);
            for (int k : { 0, 2 })
                if (b.ptCorners[k].x > 0.0f && sx + b.ptCorners[k].x > static_cast<float>(mx))
                    mx = TruncToInt32(sx + b.ptCorners[k].x);
            for (int k : { 0, 1 })
                if (b.ptCorners[k].y > 0.0f && sy + b.ptCorners[k].y > static_cast<float>(my))
                    my = TruncToInt32(sy + b.ptCorners[k].y);
        }
        int32_t w = static_cast<int32_t>(W);
        int32_t h = static_cast<int32_t>(H);
        for (SAlignPlan::SMove& b : plan.moves) {
            b.ptShift.x -= mx;
            b.ptShift.y -= my;
            w = std::min(w, static_cast<int32_t>(W) + b.ptShift.x);
            h = std::min(h, static_cast<int32_t>(H) + b.ptShift.y);
            if (!b.bRotated)
                continue;
            const float sx = static_cast<float>(b.ptShift.x);
            const float sy = static_cast<float>(b.ptShift.y);
            for (int k : { 1, 3 })
                if (sx + b.ptCorners[k].x < static_cast<float>(w))
                    w = TruncToInt32(sx + b.ptCorners[k].x);
            for (int k : { 2, 3 })
                if (sy + b.ptCorners[k].y < static_cast<float>(h))
                    h = TruncToInt32(sy + b.ptCorners[k].y);
        }
        // Only shifts and rotations far beyond the search range leave no
        // common area.
        if (w <= 0 || h <= 0)
            return EFFECT_BAD_IMAGES;
        plan.bMoved = true;
        plan.nWidth = w;
        plan.nHeight = h;
        return 1;
    } catch (const std::bad_alloc&) {
        pTask->SetErrorText(vxstr::kNotEnoughMemory);
        return -2;
    }
}

int32_t ApplyAlignment(
    CTaskProgress* pTask, std::vector<SAlignItem>& items, const SAlignPlan& plan, const AlignCopiedFn& pfnCopied)
{
    if (!plan.bMoved) {
        for (SAlignItem& item : items)
            item.m_bAligned = true;
        return 1;
    }
    try {
        CAlignProgress progress(pTask, 3 * static_cast<int32_t>(items.size()) - 1, plan.nStepsDone);
        const auto w = static_cast<uint32_t>(plan.nWidth);
        const auto h = static_cast<uint32_t>(plan.nHeight);
        // The copies are handed to the items only when all of them are made.
        std::vector<std::unique_ptr<CAImage>> copies(plan.moves.size());
        for (size_t i = 0; i < plan.moves.size(); ++i) {
            const SAlignPlan::SMove& b = plan.moves[i];
            CAImage* pSource = b.pItem->m_pImage;
            progress.Step();
            std::unique_ptr<CAImage> pCopy = pSource->CreateSameType();
            if (pCopy == nullptr || !pTask->AllocImage(pCopy.get(), w, h))
                return -2;
            int32_t r = 0;
            if (b.bRotated) {
                // Pixels the rotated frame misses by a fraction at the edges
                // stay black rather than undefined.
                std::memset(pCopy->m_pData, 0, pCopy->GetBufferSize());
                CAImageEffectTransform transform;
                for (int k = 0; k < 4; ++k)
                    transform.QuadCorners[k] = SPointF { static_cast<float>(b.ptShift.x) + b.ptCorners[k].x,
                        static_cast<float>(b.ptShift.y) + b.ptCorners[k].y };
                r = transform.Run(pSource, nullptr, nullptr, pCopy.get(), pTask, true, false, -1);
            } else {
                CAImageEffectCrop crop;
                crop.m_nLeft = -b.ptShift.x;
                crop.m_nTop = -b.ptShift.y;
                r = crop.Run(pSource, nullptr, nullptr, pCopy.get(), pTask, true, false, -1);
            }
            if (r != 1)
                return r;
            copies[i] = std::move(pCopy);
            if (pfnCopied)
                pfnCopied(*b.pItem);
        }
        for (size_t i = 0; i < plan.moves.size(); ++i) {
            plan.moves[i].pItem->m_pWorkImage = std::move(copies[i]);
            plan.moves[i].pItem->m_bAligned = true;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        pTask->SetErrorText(vxstr::kNotEnoughMemory);
        return -2;
    }
}

int32_t AlignImages(CTaskProgress* pTask, std::vector<SAlignItem>& items, const AlignCopiedFn& pfnCopied)
{
    SAlignPlan plan;
    const int32_t r = EstimateAlignment(pTask, items, plan);
    if (r != 1 || items.empty())
        return r;
    return ApplyAlignment(pTask, items, plan, pfnCopied);
}
