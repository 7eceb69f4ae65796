/*
 * Builds and caches the intermediate images of the tone mapping through the owning CTask, which
 * provides allocation, progress ranges, stages and the stop event. Each Build routine passes its
 * stage through PassStage, sets progress ranges, runs image effects and counts every Run in
 * m_runs. On any result other than 1 it frees the image it was making, so a non-empty cached image
 * is a finished one. BuildEdgeMap is shared by BuildBaseImage and BuildDetailBands and returns at
 * once when the edge map already exists. The single m_effectEdges object serves three routines,
 * each of which sets its gain just before running it.
 */
#include "tasks/tone/ToneMapImages.h"

#include "image/effects/CAImageEffectBlend.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectHighPass.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/pixels/CAImageYUV16.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>

namespace {

// Threshold on the edge map, given to both surface blurs that read it.
constexpr int32_t kEdgeThreshold = 128;

} // namespace

CToneMapImages::CToneMapImages(CTask* pTask)
    : m_pTask(pTask)
{
    // Only an initial value: every Run of m_effectEdges is preceded by its own gain.
    m_effectEdges.m_nGain = 2;
}

// The GPU is refused only in preset-preview runs.
bool CToneMapImages::GpuAllowed() const
{
    return m_pTask->m_nRunMode != RUN_MODE_PRESET_PREVIEW;
}

void CToneMapImages::FreeImage(CAImage& image)
{
    image.FreeData();
}

void CToneMapImages::PassStage(int32_t nStage)
{
    // The task records the stage before the observer, if any, is told.
    m_pTask->PassStage(nStage);
    if (m_pfnOnStage)
        m_pfnOnStage(nStage);
}

CAImageGrayScale16& CToneMapImages::BaseImage(int32_t nMode)
{
    // Out-of-range modes fall to the nearest end: -1 gives base 0, 5 gives base 2.
    switch (std::clamp(nMode, 0, 2)) {
    case 0:
        return m_imageBase0;
    case 1:
        return m_imageBase1;
    default:
        return m_imageBase2;
    }
}

void CToneMapImages::FreeImages()
{
    // Frees the eight images; the key fields and m_runs are left as they are.
    for (CAImage* p : { static_cast<CAImage*>(&m_imageEdges), static_cast<CAImage*>(&m_imageBase0),
             static_cast<CAImage*>(&m_imageBase1), static_cast<CAImage*>(&m_imageBase2),
             static_cast<CAImage*>(&m_imageDenoised), static_cast<CAImage*>(&m_imageDetail[0]),
             static_cast<CAImage*>(&m_imageDetail[1]), static_cast<CAImage*>(&m_imageDetail[2]) })
        FreeImage(*p);
}

int32_t CToneMapImages::BuildEdgeMap(CAImageYUV16& input, int32_t nFirstPercent)
{
    // An existing map is reused without setting any progress range, so its 5 percent is skipped.
    if (!m_imageEdges.IsEmpty())
        return 1;
    CAImage* Y = input.m_pLuma;
    CAImage* UV = input.m_pChroma;
    m_pTask->SetRange(static_cast<uint32_t>(nFirstPercent), static_cast<uint32_t>(nFirstPercent + 4));
    if (!m_pTask->AllocImage(&m_imageEdges, Y->m_nWidth, Y->m_nHeight))
        return -2;
    // Set on each call because the same effect runs with gain -2 in BlendBaseAtEdges and 1 in
    // BuildDetailBands.
    m_effectEdges.m_nGain = 8;
    ++m_runs.nEdgeDetect;
    int32_t r = m_effectEdges.Run(Y, UV, nullptr, &m_imageEdges, m_pTask, true, true, -1);
    if (r == 1) {
        m_pTask->SetRange(static_cast<uint32_t>(nFirstPercent + 4), static_cast<uint32_t>(nFirstPercent + 5));
        CAImageEffectBlur blur;
        blur.m_fSigma = 1.0f;
        ++m_runs.nBlur;
        r = blur.Run(&m_imageEdges, nullptr, nullptr, &m_imageEdges, m_pTask, false, true, -1);
    }
    // A stopped or failed map is freed so that the next call rebuilds it instead of reusing it.
    if (r != 1)
        FreeImage(m_imageEdges);
    return r;
}

int32_t CToneMapImages::BuildBaseImage(
    CAImageYUV16& input, CAImageGrayScale16& M, float fRadius, float fSecondRadius, int32_t nMode)
{
    PassStage(1);
    m_pTask->SetProgressText(vxstr::kToneMapping);
    int32_t r = BuildEdgeMap(input, 0);
    if (r != 1)
        return r;
    PassStage(2);
    // Luma threshold per mode: 0 gives 138, 1 gives 129, 2 gives 118.
    static constexpr int32_t kThresholds[3] = { 138, 129, 118 };
    const int32_t nThreshold = kThresholds[std::clamp(nMode, 0, 2)];

    CAImage* Y = input.m_pLuma;
    CAImage* UV = input.m_pChroma;
    // On a first allocation failure, all three cached base images are dropped (M included when it
    // is one of them) and the error text is cleared. The allocation is then tried once more; only
    // a second failure returns -2.
    if (!m_pTask->AllocImage(&M, Y->m_nWidth, Y->m_nHeight)) {
        FreeImage(m_imageBase0);
        FreeImage(m_imageBase2);
        FreeImage(m_imageBase1);
        m_pTask->SetErrorText({});
        if (!m_pTask->AllocImage(&M, Y->m_nWidth, Y->m_nHeight))
            return -2;
    }

    CAImageEffectSurfaceBlur blur;
    blur.fRadius = input.PercentToPixels(fRadius);
    blur.nThresholdY = nThreshold;
    blur.nThresholdUV = 126;
    blur.nWeightMode = 0;
    blur.pEdgeMask = &m_imageEdges;
    blur.nEdgeThreshold = kEdgeThreshold;

    // A preset preview makes a single CPU pass over 10..65. Otherwise there are three passes: the
    // luma and chroma into M, then M into T at 8 pixels with threshold 70 and weight mode 1, then
    // T back into M at fSecondRadius with threshold 90. The later passes keep the chroma
    // threshold, edge mask and GPU choice set for the first.
    if (m_pTask->m_nRunMode == RUN_MODE_PRESET_PREVIEW) {
        m_pTask->SetRange(10, 65);
        blur.m_bUseGpu = false;
        ++m_runs.nSurfaceBlur;
        r = blur.Run(Y, UV, nullptr, &M, m_pTask, true, true, -1);
    } else {
        CAImageGrayScale16 T;
        // A failed T allocation reports -2, and M is freed below.
        if (!m_pTask->AllocImage(&T, Y->m_nWidth, Y->m_nHeight)) {
            r = -2;
        } else {
            blur.m_bUseGpu = GpuAllowed();
            m_pTask->SetRange(10, 45);
            ++m_runs.nSurfaceBlur;
            r = blur.Run(Y, UV, nullptr, &M, m_pTask, true, true, -1);
            if (r == 1) {
                m_pTask->SetRange(45, 55);
                blur.nThresholdY = 70;
                blur.fRadius = 8.0f;
                blur.nWeightMode = 1;
                ++m_runs.nSurfaceBlur;
                r = blur.Run(&M, nullptr, nullptr, &T, m_pTask, true, true, -1);
            }
            if (r == 1) {
                m_pTask->SetRange(55, 65);
                blur.nThresholdY = 90;
                blur.fRadius = input.PercentToPixels(fSecondRadius);
                blur.nWeightMode = 0;
                ++m_runs.nSurfaceBlur;
                r = blur.Run(&T, nullptr, nullptr, &M, m_pTask, true, true, -1);
            }
        }
    }
    if (r != 1)
        FreeImage(M);
    return r;
}

int32_t CToneMapImages::BlendBaseAtEdges(CAImageYUV16& input, CAImageGrayScale16& M)
{
    PassStage(3);
    m_pTask->SetProgressText(vxstr::kToneMapping);
    m_pTask->SetRange(65, 67);
    CAImage* Y = input.m_pLuma;
    CAImageGrayScale8 K;
    // Starts at -2 so that a failed K allocation reports no memory and frees M.
    int32_t r = -2;
    if (m_pTask->AllocImage(&K, Y->m_nWidth, Y->m_nHeight)) {
        m_effectEdges.m_nGain = -2;
        ++m_runs.nEdgeDetect;
        // Luma only, gain -2; the mode 2 blend then mixes M and the luma through K back into M.
        r = m_effectEdges.Run(Y, nullptr, nullptr, &K, m_pTask, true, true, -1);
        if (r == 1) {
            m_pTask->SetRange(67, 70);
            CAImageEffectBlend blend;
            blend.m_nMode = 2;
            ++m_runs.nBlend;
            r = blend.Run(&M, Y, &K, &M, m_pTask, false, true, -1);
        }
    }
    if (r != 1)
        FreeImage(M);
    return r;
}

int32_t CToneMapImages::BuildDenoisedImage(CAImageYUV16& input, float fRadius)
{
    PassStage(4);
    m_pTask->SetProgressText(vxstr::kToneMapping);
    CAImage* Y = input.m_pLuma;
    CAImage* UV = input.m_pChroma;
    if (!m_pTask->AllocImage(&m_imageDenoised, Y->m_nWidth, Y->m_nHeight)) {
        // Also freed here, so a failed allocation leaves the image empty.
        FreeImage(m_imageDenoised);
        return -2;
    }
    static constexpr int32_t kThresholds[3] = { 85, 95, 105 };
    CAImageEffectSurfaceBlur blur;
    blur.fRadius = input.PercentToPixels(fRadius);
    // m_nKeyNoiseReduction 1, 2, 3 gives 85, 95, 105; the default 0 is clamped to 1 and gives 85.
    blur.nThresholdY = kThresholds[std::clamp(m_nKeyNoiseReduction, 1, 3) - 1];
    blur.nThresholdUV = 120;
    blur.nWeightMode = 0;
    blur.m_bUseGpu = GpuAllowed();
    m_pTask->SetRange(70, 95);
    ++m_runs.nSurfaceBlur;
    const int32_t r = blur.Run(Y, UV, nullptr, &m_imageDenoised, m_pTask, true, true, -1);
    if (r != 1)
        FreeImage(m_imageDenoised);
    return r;
}

int32_t CToneMapImages::BuildDetailBase(CAImageYUV16& input, bool bGreaterNoiseRange)
{
    PassStage(11);
    m_pTask->SetProgressText(std::string(vxstr::kDetails) + " 1/2");
    CAImage* Y = input.m_pLuma;
    CAImageGrayScale16& Q = m_imageDetail[0];
    CAImageGrayScale16 H;
    // -2 stands when either allocation fails; H is a local work image.
    int32_t r = -2;
    if (m_pTask->AllocImage(&H, Y->m_nWidth, Y->m_nHeight) && m_pTask->AllocImage(&Q, Y->m_nWidth, Y->m_nHeight)) {
        m_pTask->SetRange(5, 10);
        CAImageEffectHighPass highPass;
        highPass.m_fSigma = 2.0f;
        ++m_runs.nHighPass;
        r = highPass.Run(Y, nullptr, nullptr, &H, m_pTask, true, true, -1);
        if (r == 1) {
            m_pTask->SetRange(10, 25);
            CAImageEffectSurfaceBlur blur;
            blur.fRadius = 4.0f;
            blur.nThresholdY = bGreaterNoiseRange ? 80 : 70;
            blur.nWeightMode = 0;
            blur.m_bUseGpu = GpuAllowed();
            ++m_runs.nSurfaceBlur;
            r = blur.Run(&H, nullptr, nullptr, &Q, m_pTask, true, true, -1);
        }
        // Runs under the 10..25 range left from the blur. Q = blur(H) + Y - H; e.g. blurred 31000,
        // luma 30000, high pass 32000 gives 29000.
        if (r == 1)
            r = RunParallel(m_pTask, AddDetailResidualRows, static_cast<int32_t>(Y->m_nHeight), nullptr, &Q, Y, &H);
    }
    if (r != 1)
        FreeImage(Q);
    return r;
}

int32_t CToneMapImages::BuildDetailBands(
    CAImageYUV16& input, float fOuter, float fInner, bool bColorDetection, int32_t nDetailsEdgeDetection)
{
    PassStage(14);
    const std::string strText = std::string(vxstr::kDetails) + " 1/2";
    m_pTask->SetProgressText(strText);
    // Reuses an edge map left by BuildBaseImage; otherwise the map takes progress 25..30.
    int32_t r = BuildEdgeMap(input, 25);
    if (r != 1)
        return r;
    CAImage* Y = input.m_pLuma;
    CAImage* UV = input.m_pChroma;
    CAImageGrayScale16& U = m_imageDetail[1];
    CAImageGrayScale16& W = m_imageDetail[2];
    auto freeBoth = [&] {
        FreeImage(U);
        FreeImage(W);
    };
    if (!m_pTask->AllocImage(&U, Y->m_nWidth, Y->m_nHeight) || !m_pTask->AllocImage(&W, Y->m_nWidth, Y->m_nHeight)) {
        freeBoth();
        return -2;
    }

    // The inner radius is at least 1 pixel, and the outer is forced above it: inner 1.5, outer 0.8
    // gives outer 2.5. A NaN outer also fails the test and becomes inner + 1.
    const float fInnerPx = std::max(input.PercentToPixels(fInner), 1.0f);
    float fOuterPx = input.PercentToPixels(fOuter);
    if (!(fOuterPx > fInnerPx))
        fOuterPx = fInnerPx + 1.0f;
    static constexpr int32_t kThresholdY[4] = { 133, 129, 121, 117 };
    static constexpr int32_t kThresholdUV[4] = { 116, 118, 114, 110 };
    // nDetailsEdgeDetection outside 0..3 is clamped. With color detection off, the chroma
    // threshold is 0 and no chroma image is passed.
    const int32_t nSet = std::clamp(nDetailsEdgeDetection, 0, 3);

    {
        m_pTask->SetRange(30, 94);
        CAImageEffectSurfaceBlur2 blur;
        blur.fInnerRadius = fInnerPx;
        blur.fRadius = fOuterPx;
        blur.nThresholdY = kThresholdY[nSet];
        blur.nThresholdUV = bColorDetection ? kThresholdUV[nSet] : 0;
        blur.nWeightMode = 0;
        blur.pEdgeMask = &m_imageEdges;
        blur.nEdgeThreshold = kEdgeThreshold;
        blur.pImageDst = &U;
        blur.pImageDst2 = &W;
        blur.m_bUseGpu = GpuAllowed();
        ++m_runs.nSurfaceBlur2;
        // The results go to pImageDst (U) and pImageDst2 (W), so the destination argument is null.
        r = blur.Run(Y, bColorDetection ? UV : nullptr, nullptr, nullptr, m_pTask, true, true, -1);
    }
    if (r != 1) {
        freeBoth();
        return r;
    }

    // A stopped or failed subtraction leaves W half made: it must not stay
    // in the cache.
    m_pTask->SetRange(94, 95);
    r = RunParallel(m_pTask, SubtractBandRows, static_cast<int32_t>(Y->m_nHeight), nullptr, &W, &U);
    if (r != 1) {
        freeBoth();
        return r;
    }

    PassStage(15);
    m_pTask->SetProgressText(strText);
    m_pTask->SetRange(95, 100);
    CAImageGrayScale8 K;
    r = -2;
    if (m_pTask->AllocImage(&K, Y->m_nWidth, Y->m_nHeight)) {
        // Edge detection on U with the input's chroma, gain 1; U is then blended with the luma
        // through K, in place.
        m_effectEdges.m_nGain = 1;
        ++m_runs.nEdgeDetect;
        r = m_effectEdges.Run(&U, UV, nullptr, &K, m_pTask, true, true, -1);
        if (r == 1) {
            CAImageEffectBlend blend;
            blend.m_nMode = 2;
            ++m_runs.nBlend;
            r = blend.Run(&U, Y, &K, &U, m_pTask, false, true, -1);
        }
    }
    // Any failure here frees both images, including W, which was already complete.
    if (r != 1)
        freeBoth();
    return r;
}

// ---------------------------------------------------------------------------
// Row routines

int32_t AddDetailResidualRows(ParallelBlock* pBlock)
{
    auto* Q = static_cast<CAImage*>(pBlock->pArg1);
    auto* Y = static_cast<const CAImage*>(pBlock->pArg2);
    auto* H = static_cast<const CAImage*>(pBlock->pArg3);
    // The narrowest width is used; every image must have the block's rows.
    const uint32_t nWidth = std::min({ Q->m_nWidth, Y->m_nWidth, H->m_nWidth });
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        auto* q = reinterpret_cast<uint16_t*>(Q->GetRow(static_cast<uint32_t>(y)));
        const auto* pY = reinterpret_cast<const uint16_t*>(Y->GetRow(static_cast<uint32_t>(y)));
        const auto* h = reinterpret_cast<const uint16_t*>(H->GetRow(static_cast<uint32_t>(y)));
        // The sum is taken in int32 before the clamp: q 31000 + luma 30000 - high pass 32000 =
        // 29000; negative sums give 0.
        for (uint32_t x = 0; x < nWidth; ++x)
            q[x] = static_cast<uint16_t>(std::clamp<int32_t>(int32_t { q[x] } + pY[x] - h[x], 0, 65535));
    }
    return 1;
}

int32_t SubtractBandRows(ParallelBlock* pBlock)
{
    auto* W = static_cast<CAImage*>(pBlock->pArg1);
    auto* U = static_cast<const CAImage*>(pBlock->pArg2);
    const uint32_t nWidth = std::min(W->m_nWidth, U->m_nWidth);
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        auto* w = reinterpret_cast<uint16_t*>(W->GetRow(static_cast<uint32_t>(y)));
        const auto* u = reinterpret_cast<const uint16_t*>(U->GetRow(static_cast<uint32_t>(y)));
        // The subtraction wraps modulo 65536, storing the two's-complement bits of the signed
        // difference: W 1000, U 1500 stores 65036, read as -500.
        for (uint32_t x = 0; x < nWidth; ++x)
            w[x] = static_cast<uint16_t>(w[x] - u[x]);
        // Rows before the stop keep their new values, which is why the caller frees W on 0.
        if (pBlock->IsStopRequested())
            return 0;
    }
    return 1;
}
