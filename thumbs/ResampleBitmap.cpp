/*
 * Resamples a bitmap of 3-byte pixels with a separable windowed-sinc filter. A horizontal pass
 * filters every source row into an intermediate image of destination width, and a vertical pass
 * then filters that image's rows into the destination. Both passes share one weight table and one
 * tap table: they are filled for columns first and refilled for rows once the horizontal pass is
 * done. The stop event is polled every ThumbStopInterval rows, and a stop leaves the destination
 * partly written.
 */
#include "thumbs/ResampleBitmap.h"

#include "platform/Event.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <sched.h>
#include <vector>

namespace {

// Read and written with relaxed order, because it is a lone count and no other data is published
// through it.
std::atomic<int32_t> g_nStopBase { 2000 };

float Sinc(float t)
{
    // sin(p) / p is 0 / 0 at zero, so the limit 1 is returned instead.
    if (t == 0.0f) {
        return 1.0f;
    }
    const float p = 3.1415927f * t;
    return std::sin(p) / p;
}

bool IsStopped(CEvent* pStop)
{
    return pStop != nullptr && pStop->IsSet();
}

// One output position's taps: the first source index and the weights that
// follow it in the table.
struct STaps {
    int32_t nFirst = 0;
    int32_t nCount = 0;
    int64_t nSum = 0;
};

uint8_t Normalise(int64_t nSum, int64_t nWeightSum, uint8_t nFallback)
{
    // Weights that sum to zero would divide by zero, so the nearest source value is kept instead.
    if (nWeightSum == 0) {
        return nFallback;
    }
    // Negative lobes can push the quotient below 0 or above 255, hence the clamp; the division
    // truncates toward zero.
    const int64_t v = nSum / nWeightSum;
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

} // namespace

float WindowedSincWeight2(float x)
{
    // Written as a negated test so that a NaN argument also gives 0.
    if (!(std::fabs(x) < 2.0f)) {
        return 0.0f;
    }
    return Sinc(x) * Sinc(x / 4.0f) * 65536.0f;
}

float WindowedSincWeight4(float x)
{
    if (!(std::fabs(x) < 4.0f)) {
        return 0.0f;
    }
    return Sinc(x) * Sinc(x / 4.0f) * 65536.0f;
}

int32_t ThumbStopInterval(int64_t nWidth)
{
    if (nWidth <= 0) {
        return 1;
    }
    // Example with the base 2000: a width of 300 gives 6 rows between tests, and a width of 5000
    // gives 0, which is raised to 1.
    return static_cast<int32_t>(std::max<int64_t>(1, g_nStopBase.load(std::memory_order_relaxed) / nWidth));
}

void SetThumbStopBase(int32_t nBase)
{
    g_nStopBase.store(std::max(1, nBase), std::memory_order_relaxed);
}

int32_t ResampleBitmap(const uint8_t* pSrc, uint8_t* pDst, int32_t nSrcWidth, int32_t nSrcHeight, int64_t nSrcStride,
    int32_t nDstWidth, int32_t nDstHeight, int64_t nDstStride, CEvent* pStop, bool bQuality)
{
    // Each stride must hold at least three bytes per pixel of its width. A null buffer, an empty
    // side or a short stride returns -1 before any memory is taken.
    if (pSrc == nullptr || pDst == nullptr || nSrcWidth <= 0 || nSrcHeight <= 0 || nDstWidth <= 0 || nDstHeight <= 0
        || nSrcStride < 3 * static_cast<int64_t>(nSrcWidth) || nDstStride < 3 * static_cast<int64_t>(nDstWidth)) {
        return -1;
    }
    const int32_t nStopInterval = ThumbStopInterval(nSrcWidth);
    const float fRadius = bQuality ? 4.0f : 2.0f;
    float (*kernel)(float) = bQuality ? WindowedSincWeight4 : WindowedSincWeight2;
    const float sx = static_cast<float>(nDstWidth) / static_cast<float>(nSrcWidth);
    const float sy = static_cast<float>(nDstHeight) / static_cast<float>(nSrcHeight);
    // n is how far the kernel reaches on each side of a centre, in source pixels. Example: 1000 to
    // 100 columns gives sx 0.1, and radius 2 then gives n 20, so at most 41 taps. Enlarging by 4
    // gives ceil(0.5) = 1, so three taps.
    const float fHalf = std::ceil(fRadius / sx);
    // A vanishing scale makes fHalf huge or infinite; the negated test also refuses NaN.
    if (!(fHalf < 1.0e6f)) {
        return -1;
    }
    const int32_t n = static_cast<int32_t>(fHalf);
    const int64_t nTapsMax = 2 * static_cast<int64_t>(n) + 1;
    // The tables serve both passes, so they hold as many positions as the larger destination side.
    const int64_t nPositions = std::max(nDstWidth, nDstHeight);
    const int64_t nMidStride = 3 * static_cast<int64_t>(nDstWidth);

    std::unique_ptr<uint8_t[]> pMid(new (std::nothrow) uint8_t[static_cast<size_t>(nMidStride * nSrcHeight)]);
    std::unique_ptr<int32_t[]> pWeights(new (std::nothrow) int32_t[static_cast<size_t>(nTapsMax * nPositions)]);
    std::unique_ptr<STaps[]> pTaps(new (std::nothrow) STaps[static_cast<size_t>(nPositions)]);
    std::unique_ptr<int64_t[]> pAcc(new (std::nothrow) int64_t[static_cast<size_t>(nMidStride)]);
    if (!pMid || !pWeights || !pTaps || !pAcc) {
        return -1;
    }

    // Horizontal weights: column i centred on (i + 0.5) / sx.
    for (int32_t i = 0; i < nDstWidth; ++i) {
        // t is column i's centre in source coordinates, and the kernel gets the distance to source
        // centre j + 0.5 scaled back into output units. Example: with sx 0.1, column 0 has t about
        // 5, so jFrom -15 is clamped to 0 and the taps run from 0 to 25, 26 of them.
        const float t = (static_cast<float>(i) + 0.5f) / sx;
        const int32_t jFrom = static_cast<int32_t>(t - static_cast<float>(n));
        const int32_t jTo = static_cast<int32_t>(t + static_cast<float>(n));
        STaps& taps = pTaps[i];
        taps.nFirst = std::max(0, jFrom);
        taps.nCount = 0;
        taps.nSum = 0;
        int32_t* pRow = pWeights.get() + i * nTapsMax;
        for (int32_t j = taps.nFirst; j <= jTo && j < nSrcWidth && taps.nCount < nTapsMax; ++j) {
            const int32_t w = static_cast<int32_t>(kernel((t - static_cast<float>(j) - 0.5f) * sx));
            pRow[taps.nCount++] = w;
            taps.nSum += w;
        }
    }

    // Horizontal pass into the intermediate image.
    for (int32_t y = 0; y < nSrcHeight; ++y) {
        const uint8_t* pSrcRow = pSrc + y * nSrcStride;
        uint8_t* pMidRow = pMid.get() + y * nMidStride;
        for (int32_t i = 0; i < nDstWidth; ++i) {
            const STaps& taps = pTaps[i];
            const int32_t* pW = pWeights.get() + i * nTapsMax;
            const uint8_t* p = pSrcRow + 3 * static_cast<int64_t>(taps.nFirst);
            int64_t s0 = 0;
            int64_t s1 = 0;
            int64_t s2 = 0;
            for (int32_t k = 0; k < taps.nCount; ++k, p += 3) {
                const int64_t w = pW[k];
                s0 += w * p[0];
                s1 += w * p[1];
                s2 += w * p[2];
            }
            // The fallback takes the first tap's pixel, kept within the row.
            const uint8_t* pNear = pSrcRow + 3 * static_cast<int64_t>(std::min(taps.nFirst, nSrcWidth - 1));
            pMidRow[3 * i + 0] = Normalise(s0, taps.nSum, pNear[0]);
            pMidRow[3 * i + 1] = Normalise(s1, taps.nSum, pNear[1]);
            pMidRow[3 * i + 2] = Normalise(s2, taps.nSum, pNear[2]);
        }
        // Row 0 is tested too, so a stop that is already set ends the pass on its first row.
        if (y % nStopInterval == 0 && IsStopped(pStop)) {
            return 0;
        }
    }

    // Vertical weights: row k centred on k / sy (no half-pixel offset).
    for (int32_t k = 0; k < nDstHeight; ++k) {
        // Unlike the columns, row k is centred on k / sy with no half-pixel offset. Vertical taps
        // are capped at nTapsMax, which was sized from the horizontal scale.
        const float t = static_cast<float>(k) / sy;
        const int32_t jFrom = static_cast<int32_t>(t - static_cast<float>(n));
        const int32_t jTo = static_cast<int32_t>(t + static_cast<float>(n));
        STaps& taps = pTaps[k];
        taps.nFirst = std::max(0, jFrom);
        taps.nCount = 0;
        taps.nSum = 0;
        int32_t* pRow = pWeights.get() + k * nTapsMax;
        for (int32_t j = taps.nFirst; j <= jTo && j < nSrcHeight && taps.nCount < nTapsMax; ++j) {
            const int32_t w = static_cast<int32_t>(kernel((t - static_cast<float>(j)) * sy));
            pRow[taps.nCount++] = w;
            taps.nSum += w;
        }
    }

    sched_yield();

    // Vertical pass, one destination row at a time (each destination value is
    // the same sum the column order would form).
    for (int32_t k = 0; k < nDstHeight; ++k) {
        const STaps& taps = pTaps[k];
        const int32_t* pW = pWeights.get() + k * nTapsMax;
        // Taps run in the outer loop and bytes in the inner one, so each intermediate row is
        // walked in memory order while the 64-bit sums of the whole destination row build up.
        std::fill(pAcc.get(), pAcc.get() + nMidStride, int64_t { 0 });
        for (int32_t t = 0; t < taps.nCount; ++t) {
            const int64_t w = pW[t];
            const uint8_t* pMidRow = pMid.get() + (taps.nFirst + t) * nMidStride;
            for (int64_t b = 0; b < nMidStride; ++b) {
                pAcc[b] += w * pMidRow[b];
            }
        }
        const uint8_t* pNear = pMid.get() + std::min(taps.nFirst, nSrcHeight - 1) * nMidStride;
        uint8_t* pDstRow = pDst + k * nDstStride;
        for (int64_t b = 0; b < nMidStride; ++b) {
            pDstRow[b] = Normalise(pAcc[b], taps.nSum, pNear[b]);
        }
        if (k % nStopInterval == 0 && IsStopped(pStop)) {
            return 0;
        }
    }
    return 1;
}
