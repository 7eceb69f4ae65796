#include "tasks/merge/ExposureAlignment.h"

#include "image/core/CTaskProgress.h"
#include "image/core/SafeConvert.h"
#include "image/effects/CAImageEffectCopy.h"
#include "image/effects/CAImageEffectCrop.h"
#include "image/effects/CAImageEffectSharpen.h"
#include "image/effects/CAImageEffectThreshold.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr float kDegToRad = 0.01745329f;
// Bitmap preparation: unsharp masking before the threshold.
constexpr float kSharpenSigma = 8.0f;
constexpr int32_t kSharpenThreshold = 2;
constexpr int32_t kSharpenAmount = 200;
constexpr int32_t kRefineRounds = 3;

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
    CAlignProgress(CTaskProgress* pTask, int32_t nSteps)
        : m_pTask(pTask)
        , m_nSteps(std::max(nSteps, 1))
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

private:
    CTaskProgress* m_pTask;
    int32_t m_nSteps;
    int32_t m_nStep = 0;
};

// Candidates (i0 + a * nStep, j0 + b * nStep), a < nCols, b < nRows, of a
// translation search; pScores[b * nCols + a] receives each one's score.
struct SCandidates {
    const CAImage* pMoving;
    const CAImage* pReference;
    const int32_t* pGridP;
    const int32_t* pGridQ;
    int32_t nWidth, nHeight, rx, ry;
    int32_t i0, j0, nStep, nCols;
    uint64_t* pScores;
};

int32_t ScoreCandidates(ParallelBlock* pBlock)
{
    const auto& c = *static_cast<const SCandidates*>(pBlock->pContext);
    for (int32_t k = pBlock->nFirstRow; k < pBlock->nEndRow; ++k) {
        if (k % 32 == 0 && pBlock->IsStopRequested())
            return 0;
        const int32_t i = c.i0 + k % c.nCols * c.nStep, j = c.j0 + k / c.nCols * c.nStep;
        c.pScores[k]
            = ScoreOffset(c.pMoving, c.pReference, i - c.rx, j - c.ry, c.pGridP, c.pGridQ, c.nWidth, c.nHeight);
    }
    return 1;
}

// Scores every candidate of c on the worker threads (each score depends on
// nothing but its candidate, so the caller then walks them in its own
// order); RunParallel's result. The bands report to a record of their own:
// the task's percent stays the search's.
int32_t ScoreAll(CTaskProgress* pTask, SCandidates& c, int32_t nRows, std::vector<uint64_t>& scores)
{
    scores.assign(static_cast<size_t>(c.nCols) * static_cast<size_t>(nRows), 0);
    c.pScores = scores.data();
    CTaskProgress bands;
    bands.m_pStopEvent = pTask->m_pStopEvent;
    return RunParallel(&bands, ScoreCandidates, c.nCols * nRows, &c);
}

} // namespace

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
    r = sharpen.Run(&work, nullptr, nullptr, &work, pTask, true, true, -1);
    if (r != EFFECT_DONE)
        return r;

    CAImageEffectThreshold threshold;
    threshold.nThreshold = static_cast<uint8_t>(bitmap.m_nThreshold);
    r = threshold.Run(&work, nullptr, nullptr, &bitmap, pTask, true, true, -1);
    if (r != EFFECT_DONE)
        return r;

    const int32_t nRows = static_cast<int32_t>(bitmap.m_nHeight);
    r = RunParallel(pTask, MajorityFilterRows, nRows, nullptr, &bitmap, &work);
    if (r != 1)
        return r;
    return RunParallel(pTask, MajorityFilterRows, nRows, nullptr, &work, &bitmap);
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
    const float n = static_cast<float>(kAlignGridSide);
    const SPointF startStep { (BL.x - TL.x) / n, (BL.y - TL.y) / n };
    const SPointF endStep { (BR.x - TR.x) / n, (BR.y - TR.y) / n };
    SPointF rowStart = TL;
    SPointF rowEnd = TR;
    int32_t* p = pGrid;
    for (int32_t r = 0; r < kAlignGridSide; ++r) {
        const SPointF step { (rowEnd.x - rowStart.x) / n, (rowEnd.y - rowStart.y) / n };
        SPointF pos = rowStart;
        for (int32_t c = 0; c < kAlignGridSide; ++c) {
            *p++ = TruncToInt32(pos.x);
            *p++ = TruncToInt32(pos.y);
            pos.x += step.x;
            pos.y += step.y;
        }
        rowStart.x += startStep.x;
        rowStart.y += startStep.y;
        rowEnd.x += endStep.x;
        rowEnd.y += endStep.y;
    }
}

uint64_t ScoreOffset(const CAImage* pMoving, const CAImage* pReference, int32_t dx, int32_t dy, const int32_t* pGridP,
    const int32_t* pGridQ, int32_t nWidth, int32_t nHeight)
{
    // Unsigned compares test 0 <= v < limit in one step. The displaced
    // window is tested in the undisplaced coordinates: x2 + dx inside
    // 0..W - 1 is x2 inside -dx..W - 1 - dx.
    const auto w = static_cast<uint32_t>(nWidth);
    const auto h = static_cast<uint32_t>(nHeight);
    const int64_t nLeft = -static_cast<int64_t>(dx), nTop = -static_cast<int64_t>(dy);
    const auto rw = static_cast<uint32_t>(std::min<int64_t>(nWidth, pReference->m_nWidth));
    const auto rh = static_cast<uint32_t>(std::min<int64_t>(nHeight, pReference->m_nHeight));
    const uint8_t* const pM = pMoving->m_pData;
    const size_t uStrideM = pMoving->m_uStride;
    const uint8_t* const pR = pReference->m_pData;
    const size_t uStrideR = pReference->m_uStride;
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
        const int32_t x1 = pGridP[2 * k];
        const int32_t y1 = pGridP[2 * k + 1];
        if (static_cast<uint32_t>(x1) >= rw || static_cast<uint32_t>(y1) >= rh)
            continue;
        const uint8_t vm = pM[static_cast<size_t>(y2 + dy) * uStrideM + static_cast<size_t>(x2 + dx)];
        const uint8_t vr = pR[static_cast<size_t>(y1) * uStrideR + static_cast<size_t>(x1)];
        nMatches += vm == vr;
    }
    // No point inside: nothing to compare (and no division by zero).
    if (nCount == 0)
        return 0;
    const float fScore = static_cast<float>(n) / static_cast<float>(nCount) * static_cast<float>(nMatches);
    return static_cast<uint64_t>(TruncToInt32(fScore));
}

int32_t FindImageOffset(CTaskProgress* pTask, const CAImage* pMoving, const CAImage* pReference, int32_t nRangeX,
    int32_t nRangeY, SPointI& ptShift, SPointF ptCorners[4], bool& bRotated)
{
    const int32_t W = static_cast<int32_t>(pMoving->m_nWidth);
    const int32_t H = static_cast<int32_t>(pMoving->m_nHeight);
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

    auto score = [&](int32_t i, int32_t j) { return ScoreOffset(pMoving, pReference, i - rx, j - ry, P, Q, W, H); };
    SCandidates cand { pMoving, pReference, P, Q, W, H, rx, ry, 0, 0, s, 0, nullptr };
    std::vector<uint64_t> scores;

    // Coarse translation search. The centre starts at the unshifted
    // position, so that it is defined even when no candidate scores above 0.
    uint64_t nBest = 0;
    int32_t cx = rx, cy = ry;
    SPointI shift;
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
                shift = SPointI { rx - i, ry - j };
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
        shift = SPointI {};
    }

    int32_t nAngle = 0;
    int32_t K = cx, J = cy;
    const uint32_t lo = pTask->GetRangeLow();
    const uint32_t hi = pTask->GetRangeHigh();
    auto tryAngle = [&](int32_t a) {
        BuildSampleGrid(TL, TR, BL, BR, a, Q);
        const uint64_t sc = score(K, J);
        if (sc > nBest) {
            nBest = sc;
            nAngle = a;
        } else if (a == 0 && sc == nBest) {
            nAngle = 0;
        }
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
                    shift = SPointI { rx - i, ry - j };
                }
            }
        }
        // Rotation at the refined translation: coarse, then fine around the
        // coarse result.
        for (int32_t a = -kAlignMaxAngle; a <= kAlignMaxAngle; a += kAlignCoarseAngleStep)
            tryAngle(a);
        const int32_t nCentre = nAngle;
        for (int32_t a = nCentre - kAlignFineAngleRange; a <= nCentre + kAlignFineAngleRange; a += kAlignFineAngleStep)
            tryAngle(a);
        BuildSampleGrid(TL, TR, BL, BR, nAngle, Q);
        cx = K;
        cy = J;
    }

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

int32_t AlignImages(CTaskProgress* pTask, std::vector<SAlignItem>& items)
{
    pTask->SetProgressText("Aligning Images");
    if (items.empty())
        return 1;
    const CAImage* pFirst = items.front().m_pImage;
    if (pFirst == nullptr || pFirst->IsEmpty())
        return EFFECT_BAD_IMAGES;
    const uint32_t W = pFirst->m_nWidth;
    const uint32_t H = pFirst->m_nHeight;

    try {
        CAImageGrayScale8 work;
        if (!pTask->AllocImage(&work, W, H))
            return -2;

        CAlignProgress progress(pTask, 3 * static_cast<int32_t>(items.size()) - 1);
        const int32_t rx = std::max(static_cast<int32_t>(W / 20), 1);
        const int32_t ry = std::max(static_cast<int32_t>(H / 20), 1);

        // The bitmaps, owned here; freed on every path.
        std::vector<std::unique_ptr<CAlignBitmap>> bitmaps;
        CAImageEffectSharpen sharpen;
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
            auto pBitmap = std::make_unique<CAlignBitmap>();
            if (!pTask->AllocImage(pBitmap.get(), W, H))
                return -2;
            pBitmap->m_pItem = &item;
            const int32_t r = MakeAlignBitmap(pTask, item.m_pImage, work, *pBitmap, &sharpen);
            if (r != 1)
                return r;
            bitmaps.push_back(std::move(pBitmap));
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

        if (!bMoved) {
            for (SAlignItem& item : items)
                item.m_bAligned = true;
            return 1;
        }

        // The common area: the largest shift (or inward corner) on the left
        // and top becomes the origin; the smallest right and bottom reach
        // gives the size.
        int32_t mx = -rx, my = -ry;
        for (const CAlignBitmap* b : sorted) {
            mx = std::max(mx, b->m_ptShift.x);
            my = std::max(my, b->m_ptShift.y);
            if (!b->m_bRotated)
                continue;
            const float sx = static_cast<float>(b->m_ptShift.x);
            const float sy = static_cast<float>(b->m_ptShift.y);
            for (int k : { 0, 2 })
                if (b->m_ptCorners[k].x > 0.0f && sx + b->m_ptCorners[k].x > static_cast<float>(mx))
                    mx = TruncToInt32(sx + b->m_ptCorners[k].x);
            for (int k : { 0, 1 })
                if (b->m_ptCorners[k].y > 0.0f && sy + b->m_ptCorners[k].y > static_cast<float>(my))
                    my = TruncToInt32(sy + b->m_ptCorners[k].y);
        }
        int32_t w = static_cast<int32_t>(W);
        int32_t h = static_cast<int32_t>(H);
        for (CAlignBitmap* b : sorted) {
            b->m_ptShift.x -= mx;
            b->m_ptShift.y -= my;
            w = std::min(w, static_cast<int32_t>(W) + b->m_ptShift.x);
            h = std::min(h, static_cast<int32_t>(H) + b->m_ptShift.y);
            if (!b->m_bRotated)
                continue;
            const float sx = static_cast<float>(b->m_ptShift.x);
            const float sy = static_cast<float>(b->m_ptShift.y);
            for (int k : { 1, 3 })
                if (sx + b->m_ptCorners[k].x < static_cast<float>(w))
                    w = TruncToInt32(sx + b->m_ptCorners[k].x);
            for (int k : { 2, 3 })
                if (sy + b->m_ptCorners[k].y < static_cast<float>(h))
                    h = TruncToInt32(sy + b->m_ptCorners[k].y);
        }
        // Only shifts and rotations far beyond the search range leave no
        // common area.
        if (w <= 0 || h <= 0)
            return EFFECT_BAD_IMAGES;

        // The copies are handed to the items only when all of them are made.
        std::vector<std::unique_ptr<CAImage>> copies(sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            const CAlignBitmap* b = sorted[i];
            CAImage* pSource = b->m_pItem->m_pImage;
            progress.Step();
            std::unique_ptr<CAImage> pCopy = pSource->CreateSameType();
            if (pCopy == nullptr || !pTask->AllocImage(pCopy.get(), static_cast<uint32_t>(w), static_cast<uint32_t>(h)))
                return -2;
            int32_t r = 0;
            if (b->m_bRotated) {
                // Pixels the rotated frame misses by a fraction at the edges
                // stay black rather than undefined.
                std::memset(pCopy->m_pData, 0, pCopy->GetBufferSize());
                CAImageEffectTransform transform;
                for (int k = 0; k < 4; ++k)
                    transform.QuadCorners[k] = SPointF { static_cast<float>(b->m_ptShift.x) + b->m_ptCorners[k].x,
                        static_cast<float>(b->m_ptShift.y) + b->m_ptCorners[k].y };
                r = transform.Run(pSource, nullptr, nullptr, pCopy.get(), pTask, true, false, -1);
            } else {
                CAImageEffectCrop crop;
                crop.m_nLeft = -b->m_ptShift.x;
                crop.m_nTop = -b->m_ptShift.y;
                r = crop.Run(pSource, nullptr, nullptr, pCopy.get(), pTask, true, false, -1);
            }
            if (r != 1)
                return r;
            copies[i] = std::move(pCopy);
        }
        for (size_t i = 0; i < sorted.size(); ++i) {
            sorted[i]->m_pItem->m_pWorkImage = std::move(copies[i]);
            sorted[i]->m_pItem->m_bAligned = true;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        pTask->SetErrorText("Not enough memory");
        return -2;
    }
}
