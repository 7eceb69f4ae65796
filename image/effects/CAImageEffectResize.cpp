#include "image/effects/CAImageEffectResize.h"

#include "image/colour/ColorMath.h"
#include "image/core/CAImage.h"
#include "image/core/HugePages.h"
#include "image/pixels/CAImageYUV16.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>
#include <vector>

namespace {

// Largest support in source pixels; beyond it the tables could not be held.
constexpr float kMaxSupport = 16777216.0f;
// Bound of the magnitude of any sample a pass sums: 16-bit values, and the
// unclamped colours of a luma/chroma tap (below 2^17).
constexpr int64_t kMaxTapValue = 131072;

// The part of a weight table one line pass reads.
struct SResampleLine {
    const int32_t* pTable;
    // Integers per entry.
    int64_t nEntryInts;
    // Entries (outputs) of the line.
    int32_t nCount;
    // The divisor is the entry's weight sum times this.
    int32_t nDivScale;
};

// Stores of a pass: clamp of the divided sum to the stored type. Sums of
// entries with cancelling weights can lie far outside 0..255; they are
// clamped, never used as a table index.
struct StoreClamp16 {
    template <class A> static uint16_t Apply(A v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }
};
struct StoreClamp8 {
    template <class A> static uint8_t Apply(A v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
};
// 0..65535, then the high byte.
struct StoreClamp16High8 {
    template <class A> static uint8_t Apply(A v) { return static_cast<uint8_t>(StoreClamp16::Apply(v) >> 8); }
};

// Resamples one line of C-channel samples: output i (at pOut + i *
// nOutStep) = sum over the taps of entry i of weight * pIn[k * nInStep + c],
// divided (toward zero) by the entry's sum times the line's scale. Two taps
// per iteration.
template <int C, class TAcc, class TIn, class TOut, class Store>
void ResampleLine(const TIn* pIn, ptrdiff_t nInStep, TOut* pOut, ptrdiff_t nOutStep, const SResampleLine& line)
{
    const int32_t* pEntry = line.pTable;
    for (int32_t i = 0; i < line.nCount; ++i, pEntry += line.nEntryInts, pOut += nOutStep) {
        const int32_t nStart = pEntry[0];
        const int32_t nTaps = pEntry[1] >= nStart ? pEntry[1] - nStart + 1 : 0;
        const int32_t* pW = pEntry + 2;
        const TAcc nDiv = static_cast<TAcc>(pW[nTaps]) * line.nDivScale;
        const TIn* p = pIn + static_cast<ptrdiff_t>(nStart) * nInStep;
        TAcc acc[C] = {};
        int32_t k = 0;
        for (; k + 1 < nTaps; k += 2, p += 2 * nInStep) {
            const TAcc w0 = pW[k], w1 = pW[k + 1];
            for (int c = 0; c < C; ++c)
                acc[c] += w0 * static_cast<TAcc>(p[c]) + w1 * static_cast<TAcc>(p[nInStep + c]);
        }
        if (k < nTaps)
            for (int c = 0; c < C; ++c)
                acc[c] += static_cast<TAcc>(pW[k]) * static_cast<TAcc>(p[c]);
        for (int c = 0; c < C; ++c)
            pOut[c] = Store::Apply(acc[c] / nDiv);
    }
}

// The horizontal pass of a luma/chroma row: each tap is first converted to
// B, G, R with I12 (unclamped), then summed as ResampleLine does.
template <class TAcc, class Store>
void ResampleLineYuv(
    const uint16_t* pLuma, const int16_t* pChroma, uint8_t* pOut, ptrdiff_t nOutStep, const SResampleLine& line)
{
    const int32_t* pEntry = line.pTable;
    for (int32_t i = 0; i < line.nCount; ++i, pEntry += line.nEntryInts, pOut += nOutStep) {
        const int32_t nStart = pEntry[0];
        const int32_t nTaps = pEntry[1] >= nStart ? pEntry[1] - nStart + 1 : 0;
        const int32_t* pW = pEntry + 2;
        const TAcc nDiv = static_cast<TAcc>(pW[nTaps]) * line.nDivScale;
        TAcc acc[3] = {};
        for (int32_t k = 0; k < nTaps; ++k) {
            const int32_t x = nStart + k;
            const SRgbInt rgb = YuvToRgbI12(pLuma[x], pChroma[2 * x], pChroma[2 * x + 1]);
            const TAcc w = pW[k];
            acc[0] += w * rgb.b;
            acc[1] += w * rgb.g;
            acc[2] += w * rgb.r;
        }
        for (int c = 0; c < 3; ++c)
            pOut[c] = Store::Apply(acc[c] / nDiv);
    }
}

// A format pair: source, intermediate and destination sample types, the
// channels, the layout of the intermediate image (column-major for the 8-bit
// colour outputs), the scale of the first divisor and the two stores.
template <class TSrc_, class TInter_, class TDst_, int C_, bool bColumnMajor_, int nDiv1_, class Store1_, class Store2_,
    bool bYuv_ = false>
struct SResampleFormat {
    using TSrc = TSrc_;
    using TInter = TInter_;
    using TDst = TDst_;
    using Store1 = Store1_;
    using Store2 = Store2_;
    static constexpr int C = C_;
    static constexpr bool bColumnMajor = bColumnMajor_;
    static constexpr int32_t nDiv1 = nDiv1_;
    static constexpr bool bYuv = bYuv_;
};

using FormatRGB16 = SResampleFormat<uint16_t, uint16_t, uint16_t, 3, false, 1, StoreClamp16, StoreClamp16>;
using FormatRGB16ToRGB8 = SResampleFormat<uint16_t, uint8_t, uint8_t, 3, true, 256, StoreClamp8, StoreClamp8>;
using FormatRGB8 = SResampleFormat<uint8_t, uint8_t, uint8_t, 3, true, 1, StoreClamp8, StoreClamp8>;
using FormatRGBA8 = SResampleFormat<uint8_t, uint8_t, uint8_t, 4, true, 1, StoreClamp8, StoreClamp8>;
using FormatYUV16ToRGB8 = SResampleFormat<uint16_t, uint8_t, uint8_t, 3, true, 256, StoreClamp8, StoreClamp8, true>;
using FormatGray16 = SResampleFormat<uint16_t, uint16_t, uint16_t, 1, false, 1, StoreClamp16, StoreClamp16>;
using FormatGray16ToGray8 = SResampleFormat<uint16_t, uint8_t, uint8_t, 1, false, 1, StoreClamp16High8, StoreClamp8>;

// The horizontal pass of source row y into the intermediate image.
template <class F, class TAcc>
void ResampleRowH(CAImage* pSrc, uint32_t y, typename F::TInter* pInter, uint32_t nSrcHeight, const SResampleLine& line)
{
    using TInter = typename F::TInter;
    TInter* pOut;
    ptrdiff_t nOutStep;
    if constexpr (F::bColumnMajor) {
        pOut = pInter + static_cast<ptrdiff_t>(y) * F::C;
        nOutStep = static_cast<ptrdiff_t>(nSrcHeight) * F::C;
    } else {
        pOut = pInter + static_cast<ptrdiff_t>(y) * line.nCount * F::C;
        nOutStep = F::C;
    }
    if constexpr (F::bYuv) {
        auto* pYuv = static_cast<CAImageYUV16*>(pSrc);
        ResampleLineYuv<TAcc, typename F::Store1>(reinterpret_cast<const uint16_t*>(pYuv->m_pLuma->GetRow(y)),
            reinterpret_cast<const int16_t*>(pYuv->m_pChroma->GetRow(y)), pOut, nOutStep, line);
    } else {
        ResampleLine<F::C, TAcc, typename F::TSrc, TInter, typename F::Store1>(
            reinterpret_cast<const typename F::TSrc*>(pSrc->GetRow(y)), F::C, pOut, nOutStep, line);
    }
}

// The horizontal pass of source row y of 16-bit B, G, R pixels through the
// AVX2 sums: the quotients are stored as ResampleRowH stores them.
template <class F>
void StoreRowQuotients(CAImage* pSrc, uint32_t y, typename F::TInter* pInter, uint32_t nSrcHeight,
    const SResampleLine& line, int32_t* pQuotients)
{
    ResampleRowRGB16Avx2(reinterpret_cast<const uint16_t*>(pSrc->GetRow(y)), pSrc->m_nWidth, line.pTable,
        line.nEntryInts, line.nCount, line.nDivScale, pQuotients);
    typename F::TInter* pOut;
    ptrdiff_t nOutStep;
    if constexpr (F::bColumnMajor) {
        pOut = pInter + static_cast<ptrdiff_t>(y) * F::C;
        nOutStep = static_cast<ptrdiff_t>(nSrcHeight) * F::C;
    } else {
        pOut = pInter + static_cast<ptrdiff_t>(y) * line.nCount * F::C;
        nOutStep = F::C;
    }
    for (int32_t i = 0; i < line.nCount; ++i, pOut += nOutStep, pQuotients += 4)
        for (int c = 0; c < F::C; ++c)
            pOut[c] = F::Store1::Apply(pQuotients[c]);
}

// The vertical pass of destination column x from the intermediate image.
template <class F, class TAcc>
void ResampleColumnV(const typename F::TInter* pInter, uint32_t x, uint32_t nInterWidth, uint32_t nSrcHeight,
    CAImage* pDst, const SResampleLine& line)
{
    const typename F::TInter* pIn;
    ptrdiff_t nInStep;
    if constexpr (F::bColumnMajor) {
        pIn = pInter + static_cast<ptrdiff_t>(x) * nSrcHeight * F::C;
        nInStep = F::C;
    } else {
        pIn = pInter + static_cast<ptrdiff_t>(x) * F::C;
        nInStep = static_cast<ptrdiff_t>(nInterWidth) * F::C;
    }
    using TDst = typename F::TDst;
    ResampleLine<F::C, TAcc, typename F::TInter, TDst, typename F::Store2>(pIn, nInStep,
        reinterpret_cast<TDst*>(pDst->GetPixelPtr(0, x)), static_cast<ptrdiff_t>(pDst->m_uStride / sizeof(TDst)), line);
}

// Destination columns of one step of the row-wise vertical pass.
constexpr uint32_t kColumnChunk = 64;

// The vertical pass of destination row y, columns x0 .. x1 - 1 (at most
// kColumnChunk), from a row-major intermediate image: the same sums as
// ResampleLine, taken across the row so that every tap reads a contiguous
// run. Sums that fit 32 bits are divided in double precision, which gives
// the truncated quotient exactly (|sum| and divisor below 2^31).
template <class F, class TAcc>
void ResampleRowV(const typename F::TInter* pInter, uint32_t nInterWidth, const int32_t* pEntry, uint32_t x0,
    uint32_t x1, typename F::TDst* pOut)
{
    const int32_t nStart = pEntry[0];
    const int32_t nTaps = pEntry[1] >= nStart ? pEntry[1] - nStart + 1 : 0;
    const int32_t* pW = pEntry + 2;
    const size_t nRowSamples = static_cast<size_t>(nInterWidth) * F::C;
    const size_t j0 = static_cast<size_t>(x0) * F::C;
    const size_t n = static_cast<size_t>(x1 - x0) * F::C;
    TAcc acc[kColumnChunk * F::C];
    for (size_t j = 0; j < n; ++j)
        acc[j] = 0;
    const typename F::TInter* pRow = pInter + static_cast<size_t>(nStart) * nRowSamples + j0;
    for (int32_t k = 0; k < nTaps; ++k, pRow += nRowSamples) {
        const TAcc w = pW[k];
        for (size_t j = 0; j < n; ++j)
            acc[j] += w * static_cast<TAcc>(pRow[j]);
    }
    if constexpr (sizeof(TAcc) == 4) {
        const double fDiv = static_cast<double>(pW[nTaps]);
        for (size_t j = 0; j < n; ++j)
            pOut[j] = F::Store2::Apply(static_cast<int32_t>(static_cast<double>(acc[j]) / fDiv));
    } else {
        const TAcc nDiv = pW[nTaps];
        for (size_t j = 0; j < n; ++j)
            pOut[j] = F::Store2::Apply(acc[j] / nDiv);
    }
}

// Whether the image has pixels for its whole canvas.
bool HasPixels(const CAImage& image)
{
    if (image.m_nImageKind == IMAGE_KIND_YUV16) {
        const auto& yuv = static_cast<const CAImageYUV16&>(image);
        for (const CAImage* pPlane : { yuv.m_pLuma, yuv.m_pChroma })
            if (pPlane == nullptr || pPlane->m_pData == nullptr || pPlane->m_nWidth < image.m_nWidth
                || pPlane->m_nHeight < image.m_nHeight)
                return false;
        return true;
    }
    return image.m_pData != nullptr;
}

// Scale, support and window of one axis; false when they are not finite or
// the support is too large to hold.
bool ComputeAxis(
    float fTarget, uint32_t nDst, uint32_t nSrc, float fRadius, float& fScale, float& fSupport, uint32_t& nWindow)
{
    fScale = (fTarget != 0.0f ? fTarget : static_cast<float>(nDst)) / static_cast<float>(nSrc);
    fSupport = fScale < 1.0f ? fRadius / fScale : fScale * fRadius;
    if (!(fScale > 0.0f) || !(fScale <= 3.4e38f) || !(fSupport >= 0.0f) || !(fSupport <= kMaxSupport)) {
        nWindow = 0;
        return false;
    }
    nWindow = static_cast<uint32_t>(std::ceil(fSupport)) + 1;
    return true;
}

} // namespace

uint32_t CAImageEffectResize::GetBufferSize(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* pImageDst, int32_t /*nWorkerThreads*/)
{
    m_nSizeResult = EFFECT_BAD_IMAGES;
    m_nNeed = 0;
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return 0;
    const uint32_t Ws = pImageSrc->m_nWidth, Hs = pImageSrc->m_nHeight;
    const uint32_t Wd = pImageDst->m_nWidth, Hd = pImageDst->m_nHeight;
    // Empty canvases have no finite scale; sizes beyond int32 cannot be cached.
    if (Ws == 0 || Hs == 0 || Wd == 0 || Hd == 0 || std::max({ Ws, Hs, Wd, Hd }) > INT32_MAX)
        return 0;
    if (!ComputeAxis(m_fTargetWidth, Wd, Ws, m_fRadius, m_fScaleX, m_fSupportX, m_nWindowX)
        || !ComputeAxis(m_fTargetHeight, Hd, Hs, m_fRadius, m_fScaleY, m_fSupportY, m_nWindowY))
        return 0;
    const uint64_t nInter = static_cast<uint64_t>(pImageDst->GetBytesPerPixel()) * Wd * Hs;
    const uint64_t nTableX = static_cast<uint64_t>(ResampleEntryInts(m_nWindowX)) * Wd * 4;
    const uint64_t nTableY = static_cast<uint64_t>(ResampleEntryInts(m_nWindowY)) * Hd * 4;
    const uint64_t nTotal = nInter + nTableX + nTableY;
    if (nInter > UINT32_MAX || nTableX > UINT32_MAX || nTableY > UINT32_MAX || nTotal > UINT32_MAX) {
        m_nSizeResult = EFFECT_NO_MEMORY;
        return 0;
    }
    m_uInterSize = static_cast<uint32_t>(nInter);
    m_uTableXSize = static_cast<uint32_t>(nTableX);
    m_uTableYSize = static_cast<uint32_t>(nTableY);
    m_nSizeResult = EFFECT_DONE;
    m_nNeed = static_cast<uint32_t>(nTotal);
    return m_nNeed;
}

void CAImageEffectResize::ForgetTables()
{
    m_nCachedSrcWidth = m_nCachedSrcHeight = m_nCachedDstWidth = m_nCachedDstHeight = -1;
}

bool CAImageEffectResize::FreeBuffer()
{
    ForgetTables();
    return CAImageEffect::FreeBuffer();
}

void CAImageEffectResize::OnBufferChanged()
{
    ForgetTables();
}

int CAImageEffectResize::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr || m_pfnKernel == nullptr)
        return EFFECT_BAD_IMAGES;
    if (m_nSizeResult != EFFECT_DONE)
        return m_nSizeResult;
    if (!HasPixels(*pImageSrc) || !HasPixels(*pImageDst))
        return EFFECT_BAD_IMAGES;
    if (m_pBuffer == nullptr || m_nBufferSize < m_nNeed)
        return EFFECT_NO_MEMORY;

    const int32_t Ws = static_cast<int32_t>(pImageSrc->m_nWidth), Hs = static_cast<int32_t>(pImageSrc->m_nHeight);
    const int32_t Wd = static_cast<int32_t>(pImageDst->m_nWidth), Hd = static_cast<int32_t>(pImageDst->m_nHeight);
    if (m_nCachedSrcWidth == Ws && m_nCachedSrcHeight == Hs && m_nCachedDstWidth == Wd && m_nCachedDstHeight == Hd
        && m_pfnCachedKernel == m_pfnKernel && m_fCachedRadius == m_fRadius && m_fCachedScaleX == m_fScaleX
        && m_fCachedScaleY == m_fScaleY)
        return EFFECT_DONE;
    if (IsUnscaled())
        return EFFECT_DONE;
    AdviseHugePages(m_pBuffer, m_nNeed);

    int32_t* pTableX = reinterpret_cast<int32_t*>(m_pBuffer);
    int32_t* pTableY = reinterpret_cast<int32_t*>(m_pBuffer + m_uTableXSize);
    const auto buildX = m_fScaleX < 1.0f ? BuildWeightsDown : BuildWeightsUp;
    const auto buildY = m_fScaleY < 1.0f ? BuildWeightsDown : BuildWeightsUp;
    const int64_t nMostX
        = buildX(pTableX, static_cast<uint32_t>(Wd), static_cast<uint32_t>(Ws), m_fScaleX, m_nWindowX, m_pfnKernel);
    const int64_t nMostY
        = buildY(pTableY, static_cast<uint32_t>(Hd), static_cast<uint32_t>(Hs), m_fScaleY, m_nWindowY, m_pfnKernel);
    m_bWideX = nMostX * kMaxTapValue > INT32_MAX;
    m_bWideY = nMostY * kMaxTapValue > INT32_MAX;

    m_nCachedSrcWidth = Ws;
    m_nCachedSrcHeight = Hs;
    m_nCachedDstWidth = Wd;
    m_nCachedDstHeight = Hd;
    m_pfnCachedKernel = m_pfnKernel;
    m_fCachedRadius = m_fRadius;
    m_fCachedScaleX = m_fScaleX;
    m_fCachedScaleY = m_fScaleY;
    return EFFECT_DONE;
}

template <class F> int CAImageEffectResize::Resample(EffectJob* pJob)
{
    CAImage* pSrc = pJob->pImageSrc;
    CAImage* pDst = pJob->pImageDst;
    const uint32_t Ws = pSrc->m_nWidth, Hs = pSrc->m_nHeight;
    const uint32_t Wd = pDst->m_nWidth, Hd = pDst->m_nHeight;
    const int32_t n = std::max(pJob->nThreads, 1);
    // The bands must split the source's rows: the last one ends at its
    // last row, else some rows of the intermediate image would stay unset.
    if (pJob->nThread == n - 1 && pJob->nEndRow != static_cast<int32_t>(Hs))
        return EFFECT_STOPPED;
    const int32_t nFirst = std::max(pJob->nFirstRow, 0);
    const int32_t nEnd = std::min(pJob->nEndRow, static_cast<int32_t>(Hs));

    const int32_t* pTableX = reinterpret_cast<const int32_t*>(pJob->pBuffer);
    const int32_t* pTableY = reinterpret_cast<const int32_t*>(pJob->pBuffer + m_uTableXSize);
    auto* pInter = reinterpret_cast<typename F::TInter*>(pJob->pBuffer + m_uTableXSize + m_uTableYSize);
    const int32_t nRowStep = GetStopStep(Hs);
    const uint32_t nColStep = static_cast<uint32_t>(GetStopStep(Ws));
    const int64_t nRows = std::max(nEnd - nFirst, 0);
    const int64_t nTotal = std::max<int64_t>(Wd / static_cast<uint32_t>(n) + nRows, 1);

    const SResampleLine lineX { pTableX, ResampleEntryInts(m_nWindowX), static_cast<int32_t>(Wd), F::nDiv1 };
    const auto rowH = m_bWideX ? ResampleRowH<F, int64_t> : ResampleRowH<F, int32_t>;
    // Rows of 16-bit B, G, R pixels with 32-bit sums take the AVX2 pass.
    constexpr bool bRgb16Source = F::C == 3 && !F::bYuv && std::is_same_v<typename F::TSrc, uint16_t>;
    const bool bSimdX = bRgb16Source && !m_bWideX && m_bUseSimd && ResampleHasAvx2();
    std::vector<int32_t> quotients(bSimdX ? static_cast<size_t>(Wd) * 4 : 0);
    for (int32_t y = nFirst; y < nEnd; ++y) {
        if (bSimdX)
            StoreRowQuotients<F>(pSrc, static_cast<uint32_t>(y), pInter, Hs, lineX, quotients.data());
        else
            rowH(pSrc, static_cast<uint32_t>(y), pInter, Hs, lineX);
        if (y % nRowStep == 0) {
            pJob->nProgress.store(static_cast<int32_t>((y - nFirst) * 100 / nTotal), std::memory_order_relaxed);
            if (pJob->IsStopRequested())
                return EFFECT_STOPPED;
        }
    }

    if (!WaitBarrier(pJob->pBarrier))
        return EFFECT_STOPPED;

    // Each band takes a block of whole destination columns (band t of n:
    // t * Wd / n up to (t + 1) * Wd / n); every pixel is the same whichever
    // band computes it.
    const uint32_t x0 = static_cast<uint32_t>(static_cast<int64_t>(pJob->nThread) * Wd / n);
    const uint32_t x1 = static_cast<uint32_t>((static_cast<int64_t>(pJob->nThread) + 1) * Wd / n);
    if constexpr (F::bColumnMajor) {
        const SResampleLine lineY { pTableY, ResampleEntryInts(m_nWindowY), static_cast<int32_t>(Hd), 1 };
        const auto columnV = m_bWideY ? ResampleColumnV<F, int64_t> : ResampleColumnV<F, int32_t>;
        for (uint32_t x = x0; x < x1; ++x) {
            columnV(pInter, x, Wd, Hs, pDst, lineY);
            if (x % nColStep == 0) {
                pJob->nProgress.store(static_cast<int32_t>((x - x0 + nRows) * 100 / nTotal), std::memory_order_relaxed);
                if (pJob->IsStopRequested())
                    return EFFECT_STOPPED;
            }
        }
    } else {
        // Row by row over chunks of columns. The stop test is made before a
        // chunk that holds a column due for a test; when it is set the chunk
        // ends after that column, as a column-by-column pass would.
        const int64_t nEntryInts = ResampleEntryInts(m_nWindowY);
        const auto rowV = m_bWideY ? ResampleRowV<F, int64_t> : ResampleRowV<F, int32_t>;
        using TDst = typename F::TDst;
        for (uint32_t x = x0; x < x1;) {
            uint32_t xe = std::min(x1, x + kColumnChunk);
            const uint32_t nDue = (x + nColStep - 1) / nColStep * nColStep;
            bool bStop = false;
            if (nDue < xe && pJob->IsStopRequested()) {
                xe = nDue + 1;
                bStop = true;
            }
            for (uint32_t y = 0; y < Hd; ++y)
                rowV(pInter, Wd, pTableY + y * nEntryInts, x, xe, reinterpret_cast<TDst*>(pDst->GetPixelPtr(y, x)));
            if (bStop)
                return EFFECT_STOPPED;
            x = xe;
            pJob->nProgress.store(static_cast<int32_t>((x - x0 + nRows) * 100 / nTotal), std::memory_order_relaxed);
        }
    }
    return EFFECT_DONE;
}

int CAImageEffectResize::ResampleRGB16Down(EffectJob* pJob)
{
    return Resample<FormatRGB16>(pJob);
}

int CAImageEffectResize::ResampleRGB16Up(EffectJob* pJob)
{
    return Resample<FormatRGB16>(pJob);
}

int CAImageEffectResize::ResampleRGB16ToRGB8(EffectJob* pJob)
{
    return Resample<FormatRGB16ToRGB8>(pJob);
}

int CAImageEffectResize::ResampleRGB8(EffectJob* pJob)
{
    return Resample<FormatRGB8>(pJob);
}

int CAImageEffectResize::ResampleRGBA8(EffectJob* pJob)
{
    return Resample<FormatRGBA8>(pJob);
}

int CAImageEffectResize::ResampleYUV16ToRGB8(EffectJob* pJob)
{
    return Resample<FormatYUV16ToRGB8>(pJob);
}

int CAImageEffectResize::ResampleGray16Down(EffectJob* pJob)
{
    return Resample<FormatGray16>(pJob);
}

int CAImageEffectResize::ResampleGray16Up(EffectJob* pJob)
{
    return Resample<FormatGray16>(pJob);
}

int CAImageEffectResize::ResampleGray16ToGray8(EffectJob* pJob)
{
    return Resample<FormatGray16ToGray8>(pJob);
}

int CAImageEffectResize::ProcessRows(EffectJob* pJob)
{
    CAImage* pSrc = pJob->pImageSrc;
    CAImage* pDst = pJob->pImageDst;
    if (IsUnscaled()) {
        if (pJob->nThread == 0 && !pSrc->CopyTo(pDst, false))
            return EFFECT_NO_MEMORY;
        return EFFECT_DONE;
    }
    const bool bShrink = IsShrinking();
    const uint32_t nSrcKind = pSrc->m_nImageKind, nDstKind = pDst->m_nImageKind;
    switch (nSrcKind) {
    case IMAGE_KIND_RGB16:
        if (nDstKind == IMAGE_KIND_RGB16)
            return bShrink ? ResampleRGB16Down(pJob) : ResampleRGB16Up(pJob);
        if (nDstKind == IMAGE_KIND_RGB8 && bShrink)
            return ResampleRGB16ToRGB8(pJob);
        break;
    case IMAGE_KIND_RGB8:
        if (nDstKind == IMAGE_KIND_RGB8)
            return ResampleRGB8(pJob);
        break;
    case IMAGE_KIND_RGBA8:
        if (nDstKind == IMAGE_KIND_RGBA8)
            return ResampleRGBA8(pJob);
        break;
    case IMAGE_KIND_YUV16:
        if (nDstKind == IMAGE_KIND_RGB8 && bShrink)
            return ResampleYUV16ToRGB8(pJob);
        break;
    case IMAGE_KIND_GRAY16:
        if (nDstKind == IMAGE_KIND_GRAY16)
            return bShrink ? ResampleGray16Down(pJob) : ResampleGray16Up(pJob);
        if (nDstKind == IMAGE_KIND_GRAY8 && !bShrink)
            return ResampleGray16ToGray8(pJob);
        break;
    default:
        break;
    }
    return EFFECT_STOPPED;
}
