/*
 * Measures luminance transfer curves between two exposures and uses them to remove ghosts from a
 * bracketed series. Each measurement gathers per-bin sums and counts of the darker luminance keyed
 * by the brighter one's. RatiosFromSums turns these into a 256-bin ratio table, SmoothRatios fills
 * and smooths it, and BuildCurveFromRatios interpolates it into a 65536-entry curve. RemoveGhosts
 * sorts the items by mean luminance, gives each a working copy, and walks the pairs from the
 * brightest down. For each pair it maps the brighter working image through its curve into one
 * shared buffer and blends that into the darker one row by row on the worker threads.
 * BuildImageTransferLut spreads its measurement over worker bands that share only an atomic row
 * cursor and their own slots of the sum arrays.
 */
#include "tasks/merge/GhostRemoval.h"

#include "image/core/CTaskProgress.h"
#include "image/core/SafeConvert.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectLUT_RGB16_LUMCOL.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr const char* kRemovingGhostsText = "Removing ghosts";
// Share of a step's luminance given to the colour difference when the
// brighter exposure is mapped down.
constexpr float kGhostColorFactor = 0.6f;
// Luminance window of the fusion curve's samples (exclusive bounds).
constexpr int32_t kMapSampleLow = 2047;
constexpr int32_t kMapSampleHigh = 63487;

// A null, non-RGB16 or empty image fails, so callers can read width and height right after this
// check.
bool IsRgb16(const CAImage* p)
{
    return p != nullptr && dynamic_cast<const CAImageRGB16*>(p) != nullptr && !p->IsEmpty();
}

// Ratio per bin from the sums and counts.
void RatiosFromSums(const uint64_t* pSum, const uint64_t* pCount, float* pRatios)
{
    for (int32_t i = 0; i < kRatioBins; ++i) {
        // A bin with samples but a zero sum is treated as empty too, except bin 0, where a zero
        // mean is kept; bin 5 with count 3 and sum 600 gives ratio 200.
        if (pCount[i] == 0 || (pSum[i] == 0 && i > 0))
            pRatios[i] = kEmptyRatioBin;
        else
            pRatios[i] = static_cast<float>(pSum[i]) / static_cast<float>(pCount[i]);
    }
}

} // namespace

// Multiplying by e0 brings the outermost weight to about exp(0) = 1 before the 0.5 is added. For
// the fusion smoother (h 6, s 8) the ends are about 1.5 and the centre floor(exp(4.5) + 0.5) = 90.
// pWeights must hold 2 h + 1 floats.
void BuildRatioKernel(const SRatioSmoother& smoother, float* pWeights)
{
    const int32_t h = smoother.nHalfWidth;
    const float e0 = std::exp(static_cast<float>(h * h) / smoother.fDivisor);
    pWeights[h] = std::floor(e0 + 0.5f);
    for (int32_t k = 1; k <= h; ++k) {
        const float w = std::exp(-static_cast<float>(k * k) / smoother.fDivisor) * e0 + 0.5f;
        pWeights[h + k] = w;
        pWeights[h - k] = w;
    }
}

// Walks the table once, with v the last accepted value; v starts at 0, so leading empty bins rise
// from 0.
void FillRatioGaps(float* pRatios)
{
    float v = 0.0f;
    int32_t i = 0;
    while (i < kRatioBins) {
        if (pRatios[i] != kEmptyRatioBin) {
            v = pRatios[i];
            ++i;
            continue;
        }
        // The run ends at the first bin at or above v; empty bins (-1) and valid bins below v join
        // it. Example: v 0 and bins -1, -1, 10 give a run of bins 0 and 1, filled with 0 and 5,
        // and bin 2 keeps 10.
        int32_t j = i + 1;
        while (j < kRatioBins && !(pRatios[j] >= v))
            ++j;
        // With no such bin before the end, d is v and the run is filled flat with v.
        const float d = j < kRatioBins ? pRatios[j] : v;
        const int32_t nRun = j - i;
        for (int32_t t = 0; t < nRun; ++t)
            pRatios[i + t] = v + static_cast<float>(t) / static_cast<float>(nRun) * (d - v);
        if (j < kRatioBins)
            v = pRatios[j];
        // Bin j is already at or above v and becomes the new v, so the walk resumes after it.
        i = j + 1;
    }
}

void SmoothRatios(const SRatioSmoother& smoother, float* pRatios)
{
    // Gaps are filled first so that the kernel never averages the -1 marker of an empty bin.
    FillRatioGaps(pRatios);

    // Edge values.
    const int32_t nEdge = std::clamp(smoother.nEdgeBins, 1, kRatioBins);
    float fBefore = pRatios[0];
    float fAfter = pRatios[kRatioBins - 1];
    // The table is padded below with the smallest and above with the largest of its nEdge edge
    // bins.
    for (int32_t k = 1; k < nEdge; ++k) {
        fBefore = std::min(fBefore, pRatios[k]);
        fAfter = std::max(fAfter, pRatios[kRatioBins - 1 - k]);
    }

    const int32_t h = smoother.nHalfWidth;
    std::vector<float> weights(static_cast<size_t>(2 * h + 1));
    BuildRatioKernel(smoother, weights.data());
    float fWeightSum = 0.0f;
    for (float w : weights)
        fWeightSum += w;

    // Results go to a separate buffer, so each bin is averaged from the filled values and not from
    // neighbours already smoothed in this pass.
    float smoothed[kRatioBins];
    for (int32_t n = 0; n < kRatioBins; ++n) {
        float fSum = 0.0f;
        for (int32_t k = -h; k <= h; ++k) {
            const int32_t p = n + k;
            const float r = p < 0 ? fBefore : (p >= kRatioBins ? fAfter : pRatios[p]);
            fSum += weights[static_cast<size_t>(h + k)] * r;
        }
        // The weights are positive: the sum is never 0.
        smoothed[n] = fSum / fWeightSum;
    }
    std::copy(smoothed, smoothed + kRatioBins, pRatios);
}

void SmoothRatioCurve(float* pRatios)
{
    SmoothRatios(kGhostRatioSmoother, pRatios);
}

void SmoothMapRatioCurve(float* pRatios)
{
    SmoothRatios(kMapRatioSmoother, pRatios);
}

// Each bin writes only its own 256 entries, so the descending order does not change the result;
// pCurve must hold 65536 entries. Example: ratios 1000 and 1200 in bins 3 and 4 give a step of
// 0.78125, and entries 1024..1279 run from 1000 up to about 1199.
void BuildCurveFromRatios(const float* pRatios, uint16_t* pCurve)
{
    for (int32_t i = kRatioBins - 1; i >= 0; --i) {
        const float hi = pRatios[i];
        const float lo = i > 0 ? pRatios[i - 1] : 0.0f;
        const float fStep = (hi - lo) / 256.0f;
        float fValue = lo;
        uint16_t* pOut = pCurve + static_cast<size_t>(i) * 256;
        for (int32_t k = 0; k < 256; ++k) {
            pOut[k] = TruncToUint16(fValue);
            fValue += fStep;
        }
    }
}

// The luminance weights add up to 4096, so lb is at most 65535 and lb >> 8 always falls in bins
// 0..255. Pixels are three uint16 channels, hence the stride of 3.
bool MeasureExposureRatios(const CAImageRGB16* pBrighter, const CAImageRGB16* pDarker, float* pRatios)
{
    if (!IsRgb16(pBrighter) || !IsRgb16(pDarker) || pBrighter->m_nWidth != pDarker->m_nWidth
        || pBrighter->m_nHeight != pDarker->m_nHeight)
        return false;
    uint64_t sum[kRatioBins] = {};
    uint64_t count[kRatioBins] = {};
    const uint32_t w = pBrighter->m_nWidth;
    for (uint32_t y = 0; y < pBrighter->m_nHeight; ++y) {
        const auto* pB = reinterpret_cast<const uint16_t*>(pBrighter->GetRow(y));
        const auto* pD = reinterpret_cast<const uint16_t*>(pDarker->GetRow(y));
        for (uint32_t x = 0; x < w; ++x, pB += 3, pD += 3) {
            const uint32_t lb = TransferLuminance(pB);
            const uint32_t ld = TransferLuminance(pD);
            // Only pixels where the brighter exposure is actually brighter count, so lb 0 never
            // does. Example: lb 40000 and ld 20000 add 20000 to bin 156 (40000 >> 8).
            if (lb > ld) {
                sum[lb >> 8] += ld;
                ++count[lb >> 8];
            }
        }
    }
    RatiosFromSums(sum, count, pRatios);
    return true;
}

int32_t BuildExposureTransferLut(
    const CAImageRGB16* pBrighter, const CAImageRGB16* pDarker, uint16_t* pCurve, CTaskProgress* pTask)
{
    float ratios[kRatioBins];
    // A null curve or unsuitable images return 0 before pCurve is touched, and progress moves only
    // after a successful measurement.
    if (pCurve == nullptr || !MeasureExposureRatios(pBrighter, pDarker, ratios))
        return 0;
    if (pTask != nullptr)
        pTask->SetStepProgress(1, 2);
    SmoothRatioCurve(ratios);
    BuildCurveFromRatios(ratios, pCurve);
    return 1;
}

namespace {

// Adds the samples of the first nRows rows of two 16-bit gray maps (nWidth
// wide) to the sums and counts of the map transfer curve.
void AddMapSamples(
    const CAImage& brighter, const CAImage& darker, uint32_t nRows, uint32_t nWidth, uint64_t* pSum, uint64_t* pCount)
{
    for (uint32_t y = 0; y < nRows; ++y) {
        const auto* pB = reinterpret_cast<const uint16_t*>(brighter.GetRow(y));
        const auto* pD = reinterpret_cast<const uint16_t*>(darker.GetRow(y));
        for (uint32_t x = 0; x < nWidth; ++x) {
            const int32_t b = pB[x];
            const int32_t d = pD[x];
            // With b / 256 these bounds leave bins 0..7 and 248..255 without samples: 2048 lands
            // in bin 8 and 63486 in bin 247. FillRatioGaps later fills those bins.
            if (b > kMapSampleLow && b < kMapSampleHigh && d > kMapSampleLow && d < kMapSampleHigh) {
                pSum[b / 256] += static_cast<uint64_t>(d);
                ++pCount[b / 256];
            }
        }
    }
}

// This is the shared tail of both map-curve builders. pRatios receives the smoothed table rather
// than the raw one, and the result is always 1.
int32_t FinishMapTransferLut(const uint64_t* pSum, const uint64_t* pCount, uint16_t* pCurve, float* pRatios)
{
    float ratios[kRatioBins];
    RatiosFromSums(pSum, pCount, ratios);
    SmoothMapRatioCurve(ratios);
    if (pRatios != nullptr)
        std::copy(ratios, ratios + kRatioBins, pRatios);
    if (pCurve != nullptr)
        BuildCurveFromRatios(ratios, pCurve);
    return 1;
}

} // namespace

int32_t BuildMapTransferLut(
    const CAImageGrayScale16* pBrighterLuma, const CAImageGrayScale16* pDarkerLuma, uint16_t* pCurve, float* pRatios)
{
    // On a mismatch, 0 is returned with pCurve and pRatios left untouched.
    if (pBrighterLuma == nullptr || pDarkerLuma == nullptr || pBrighterLuma->IsEmpty()
        || pBrighterLuma->m_nWidth != pDarkerLuma->m_nWidth || pBrighterLuma->m_nHeight != pDarkerLuma->m_nHeight)
        return 0;
    uint64_t sum[kRatioBins] = {};
    uint64_t count[kRatioBins] = {};
    AddMapSamples(*pBrighterLuma, *pDarkerLuma, pBrighterLuma->m_nHeight, pBrighterLuma->m_nWidth, sum, count);
    return FinishMapTransferLut(sum, count, pCurve, pRatios);
}

namespace {

// Shared state of the band workers. The images are only read, and band b's bins sit at b *
// kRatioBins in sums and counts.
struct SImageSampleBands {
    const CAImageRGB16* pBrighter = nullptr;
    const CAImageRGB16* pDarker = nullptr;
    // kRatioBins sums and counts per band, added up once every band is in
    // (integers: any split gives the same totals).
    std::vector<uint64_t> sums, counts;
    // The first row no band has claimed yet.
    std::atomic<uint32_t> nNextRow { 0 };
};

// Rows of the gray copies a band worker converts at a time: few, so that
// the copies stay in the processor's cache and the workers' heaps small.
constexpr uint32_t kSampleBandRows = 4;
// Rows a band claims at a time: a band held up (by the system or by slower
// memory) leaves the rest of the rows to the others.
constexpr uint32_t kSampleClaimRows = 32;

// Band worker: claims rows until none is left and adds the samples of both
// images' rows, converted to gray kSampleBandRows rows at a time, to the
// band's own sums and counts.
int32_t AddImageSampleRows(ParallelBlock* pBlock)
{
    auto& c = *static_cast<SImageSampleBands*>(pBlock->pContext);
    constexpr size_t nBins = kRatioBins;
    // A negative band index is treated as band 0. An index past the allocated bands returns -1
    // before any row is claimed.
    const size_t nAt = static_cast<size_t>(std::max(pBlock->nIndex, 0)) * nBins;
    if (nAt + nBins > c.sums.size())
        return -1;
    const uint32_t W = c.pBrighter->m_nWidth, H = c.pBrighter->m_nHeight;
    CAImageGrayScale16 brighter, darker;
    // Each worker owns two gray buffers of at most four rows (fewer for shorter images), so its
    // memory does not grow with image height.
    const uint32_t nCopyRows = std::min(kSampleBandRows, H);
    if (!brighter.Allocate(W, nCopyRows) || !darker.Allocate(W, nCopyRows))
        return -2;
    // CopyRowsTo only reads its image.
    auto* pB = const_cast<CAImageRGB16*>(c.pBrighter);
    auto* pD = const_cast<CAImageRGB16*>(c.pDarker);
    ForClaimedRows(c.nNextRow, H, kSampleClaimRows, [&](uint32_t nFirst, uint32_t nEnd) {
        // Example: a claimed range 64..70 is converted as rows 64..67 and then 68..69. The last
        // chunk has nRows 2, and AddMapSamples reads only those rows of the buffers.
        for (uint32_t y = nFirst; y < nEnd; y += kSampleBandRows) {
            const uint32_t nRows = std::min(kSampleBandRows, nEnd - y);
            // Rows y .. y + nRows - 1 land in rows 0.. of the gray buffers, overwriting the
            // previous chunk.
            pB->CopyRowsTo(&brighter, y, 0, nRows, 0);
            pD->CopyRowsTo(&darker, y, 0, nRows, 0);
            AddMapSamples(brighter, darker, nRows, W, &c.sums[nAt], &c.counts[nAt]);
        }
        return true;
    });
    return 1;
}

} // namespace

int32_t BuildImageTransferLut(const CAImageRGB16* pBrighter, const CAImageRGB16* pDarker, uint16_t* pCurve)
{
    if (!IsRgb16(pBrighter) || !IsRgb16(pDarker) || pBrighter->m_nWidth != pDarker->m_nWidth
        || pBrighter->m_nHeight != pDarker->m_nHeight)
        return 0;
    SImageSampleBands bands;
    bands.pBrighter = pBrighter;
    bands.pDarker = pDarker;
    // Room for as many bands as RunParallel may start, whatever the worker
    // count is when it starts them.
    constexpr size_t nBands = kMaxParallelBands;
    constexpr size_t nBins = kRatioBins;
    try {
        // Every band's slots start at zero, so bands that never run add nothing to the totals.
        bands.sums.assign(nBands * nBins, 0);
        bands.counts.assign(nBands * nBins, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The height is passed as the row count, but the rows themselves are handed out through
    // nNextRow.
    if (RunParallel(nullptr, AddImageSampleRows, static_cast<int32_t>(pBrighter->m_nHeight), &bands) != 1)
        return 0;
    uint64_t sum[kRatioBins] = {};
    uint64_t count[kRatioBins] = {};
    // All kMaxParallelBands slots are summed, including those of bands that were never started,
    // which are still zero.
    for (size_t b = 0; b < nBands; ++b)
        for (size_t i = 0; i < nBins; ++i) {
            sum[i] += bands.sums[b * nBins + i];
            count[i] += bands.counts[b * nBins + i];
        }
    // Only the curve is wanted here, so no ratio table is returned.
    return FinishMapTransferLut(sum, count, pCurve, nullptr);
}

// Each block rewrites only its own rows of the darker image, while the brighter and mapped images
// are only read, so blocks share no written data.
int32_t ReplaceFromBrighterRows(ParallelBlock* pBlock)
{
    const auto* pBright = static_cast<const CAImage*>(pBlock->pArg1);
    const auto* pMapped = static_cast<const CAImage*>(pBlock->pArg2);
    auto* pDark = static_cast<CAImage*>(pBlock->pArg3);
    const uint32_t w = pBright->m_nWidth;
    const int32_t nRows = pBlock->nEndRow - pBlock->nFirstRow;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        const auto* pB = reinterpret_cast<const uint16_t*>(pBright->GetRow(static_cast<uint32_t>(y)));
        const auto* pM = reinterpret_cast<const uint16_t*>(pMapped->GetRow(static_cast<uint32_t>(y)));
        auto* pD = reinterpret_cast<uint16_t*>(pDark->GetRow(static_cast<uint32_t>(y)));
        for (uint32_t x = 0; x < w; ++x, pB += 3, pM += 3, pD += 3) {
            // The largest of the three channels decides, so the B, G, R order does not matter
            // here.
            const int32_t m = std::max({ pB[0], pB[1], pB[2] });
            if (m > kGhostClipStart) {
                // Example: m 60535 gives wt 2000, and each channel becomes (D 2000 + M 4000) /
                // 6000. From m 62535 on, wt is 6000 and the darker pixel stays. Products stay
                // below 65535 * 6000, within int32.
                const int32_t wt = std::min(2 * m - 2 * kGhostClipStart, kGhostBlendRange);
                for (int32_t c = 0; c < 3; ++c)
                    pD[c] = static_cast<uint16_t>((pD[c] * wt + pM[c] * (kGhostBlendRange - wt)) / kGhostBlendRange);
            } else {
                pD[0] = pM[0];
                pD[1] = pM[1];
                pD[2] = pM[2];
            }
        }
        // The percentage counts the rows finished before this one; the nRows > 0 test guards the
        // division.
        if (nRows > 0)
            pBlock->nPercent = (y - pBlock->nFirstRow) * 100 / nRows;
        // A stop returns 0 after a whole row, leaving the rows already done rewritten.
        if (pBlock->IsStopRequested())
            return 0;
    }
    return 1;
}

// Preferring the working image means later steps see the copies RemoveGhosts rewrote once they
// exist.
CAImage* GetMergeImage(const CThumbItemProject& item)
{
    if (item.m_pWorkImage)
        return item.m_pWorkImage.get();
    return item.m_pImage.get();
}

int32_t RemoveGhosts(CTaskProgress* pTask, CThumbProjectList& items)
{
    if (pTask != nullptr)
        pTask->SetProgressText(kRemovingGhostsText);
    // An empty list counts as done; the progress text has already been set.
    if (items.empty())
        return 1;
    const CAImage* pFirst = GetMergeImage(*items[0]);
    // The first item's image sets W and H, which every other item must match.
    if (!IsRgb16(pFirst))
        return -1;
    const uint32_t W = pFirst->m_nWidth;
    const uint32_t H = pFirst->m_nHeight;

    struct SExposure {
        CThumbItemProject* pItem;
        uint64_t nMean;
    };
    std::vector<SExposure> exposures;
    exposures.reserve(items.size());
    for (auto& pItem : items) {
        // A null item fails the whole call with -1 before anything is allocated or copied.
        const CAImage* p = pItem ? GetMergeImage(*pItem) : nullptr;
        if (!IsRgb16(p) || p->m_nWidth != W || p->m_nHeight != H)
            return -1;
        exposures.push_back({ pItem.get(), p->GetMeanLuminance() });
    }
    // Sorted by ascending mean luminance, so index n - 1 is the brightest. The sort is stable, so
    // exposures with equal means keep their list order.
    std::stable_sort(
        exposures.begin(), exposures.end(), [](const SExposure& a, const SExposure& b) { return a.nMean < b.nMean; });

    // Only -2 sets the memory error text; every other code is passed back unchanged.
    auto fail = [&](int32_t r) {
        if (r == -2 && pTask != nullptr)
            pTask->SetErrorText(vxstr::kNotEnoughMemory);
        return r;
    };

    // One full-size buffer holds the mapped brighter image of each pair in turn.
    CAImageRGB16 work;
    const bool bWork = pTask != nullptr ? pTask->AllocImage(&work, W, H) : work.Allocate(W, H);
    if (!bWork)
        return fail(-2);

    // Working copies: the source images stay untouched.
    std::vector<CThumbItemProject*> copied;
    for (SExposure& e : exposures) {
        CThumbItemProject& item = *e.pItem;
        // Items that already have a working image keep it and are not recorded in copied, so a
        // rollback never touches them.
        if (item.m_pWorkImage)
            continue;
        std::unique_ptr<CAImage> pCopy = item.m_pImage->CreateSameType();
        bool bOk = pCopy != nullptr;
        if (bOk)
            bOk = pTask != nullptr ? pTask->AllocImage(pCopy.get(), W, H) : pCopy->Allocate(W, H);
        if (bOk)
            bOk = item.m_pImage->CopyTo(pCopy.get(), true);
        // Only copies made in this loop are reset; the copy that failed is freed by its
        // unique_ptr.
        if (!bOk) {
            for (CThumbItemProject* p : copied) {
                p->m_pWorkImage.reset();
                p->m_bAligned = false;
            }
            return fail(-2);
        }
        pCopy->SetNominalSize(item.m_pImage->GetWidth(true), item.m_pImage->GetHeight(true));
        item.m_pWorkImage = std::move(pCopy);
        item.m_bAligned = true;
        copied.push_back(&item);
    }

    const int32_t n = static_cast<int32_t>(exposures.size());
    std::vector<uint16_t> curve;
    try {
        // One curve buffer is reused by every pair.
        curve.assign(kTransferCurveSize, 0);
    } catch (const std::bad_alloc&) {
        return fail(-2);
    }
    // Pairs run from the brightest down, so each pair's brighter image (index k) was already
    // rewritten as the darker image of the pair before. The correction thus carries down the
    // series. With one item the loop does not run, and inside it n - 1 is at least 1.
    for (int32_t k = n - 1; k >= 1; --k) {
        CThumbItemProject& B = *exposures[static_cast<size_t>(k)].pItem;
        CThumbItemProject& D = *exposures[static_cast<size_t>(k - 1)].pItem;
        // Two items of the same file are skipped, and the darker one keeps its copy unchanged.
        if (B.GetPath() == D.GetPath())
            continue;
        // Pair t gets lo..hi of 0..100: two thirds go to the curve and mapping, one third to the
        // replacement. With n 4, the first pair gets 0..33 with mid 22.
        const int32_t t = n - 1 - k;
        const uint32_t lo = static_cast<uint32_t>(t * 100 / (n - 1));
        const uint32_t hi = static_cast<uint32_t>((t + 1) * 100 / (n - 1));
        const uint32_t mid = lo + (hi - lo) * 2 / 3;
        // These casts rely on every merge image passing IsRgb16 above and on new working copies
        // having their source's type.
        auto* pB = static_cast<CAImageRGB16*>(B.m_pWorkImage.get());
        auto* pD = static_cast<CAImageRGB16*>(D.m_pWorkImage.get());
        if (pTask != nullptr)
            pTask->SetRange(lo, mid);
        // A curve that cannot be measured keeps the previous pair's curve.
        BuildExposureTransferLut(pB, pD, curve.data(), pTask);

        // The same curve drives all three channels, and the effect writes the mapped brighter
        // image into work.
        CAImageEffectLUT_RGB16_LUMCOL lut;
        lut.m_pLutR = curve.data();
        lut.m_pLutG = curve.data();
        lut.m_pLutB = curve.data();
        lut.m_nStrength = 65535;
        lut.m_fColorFactor = kGhostColorFactor;
        int32_t r = lut.Run(pB, nullptr, nullptr, &work, pTask, true, true, -1);
        if (r != 1)
            return fail(r);

        if (pTask != nullptr)
            pTask->SetRange(mid, hi);
        // pArg1 is the brighter image, pArg2 the mapped image and pArg3 the darker image, which is
        // rewritten in place.
        r = RunParallel(pTask, ReplaceFromBrighterRows, static_cast<int32_t>(H), nullptr, pB, &work, pD);
        if (r != 1)
            return fail(r);
    }
    return 1;
}
