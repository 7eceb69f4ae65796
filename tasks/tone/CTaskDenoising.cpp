/*
 * Reduces noise in a 16-bit YUV image with three optional parts: dust and scratch removal on the
 * luma, luma smoothing toward two filtered noise images, and chroma smoothing toward a
 * surface-blurred chroma. Each part can be weighted per pixel by an area map derived from the dark
 * and bright settings. Run reads the switches after a checkpoint and makes the missing caches
 * (dust, colour, both noise images, areas) through the Make functions and DetectAreas. It starts
 * over whenever a later checkpoint renewed the switches or a needed cache is gone, and only then
 * do the row passes write the output planes. The caches persist between runs until a restart
 * before this task, a size change or ReleaseCache frees them.
 */
#include "tasks/tone/CTaskDenoising.h"

#include "image/core/SafeConvert.h"
#include "image/effects/CAImageEffectEdgeDetect.h"
#include "image/effects/CAImageEffectHighPass.h"
#include "image/effects/CAImageEffectLUT_GrayScale8.h"
#include "image/effects/CAImageEffectMedian.h"
#include "image/effects/CAImageEffectRemoveIsolatedPixels.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/pixels/CAImageYUV16.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsDenoising::CopyFrom(const CTaskParams& other)
{
    CTaskParamsShadowsHilights::CopyFrom(other);
    const auto& o = static_cast<const CTaskParamsDenoising&>(other);
    bDustAndScratches = o.bDustAndScratches;
    nNoiseColor = o.nNoiseColor;
    nNoise = o.nNoise;
    nSmallContrasts = o.nSmallContrasts;
    nLargeContrasts = o.nLargeContrasts;
}

bool CTaskParamsDenoising::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsDenoising*>(&other);
    return o != nullptr && CTaskParamsShadowsHilights::IsEqual(other) && bDustAndScratches == o->bDustAndScratches
        && nNoiseColor == o->nNoiseColor && nNoise == o->nNoise && nSmallContrasts == o->nSmallContrasts
        && nLargeContrasts == o->nLargeContrasts;
}

void CTaskParamsDenoising::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParamsShadowsHilights::Serialize(ar);
        // The second word is reserved, and Noise Colour comes last, after Large Contrasts; loading
        // must follow this order.
        ar << bDustAndScratches << int32_t { 0 } << nNoise << nSmallContrasts << nLargeContrasts << nNoiseColor;
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsDenoising r;
    r.CopyFrom(*this);
    int32_t nReserved = 0;
    r.CTaskParamsShadowsHilights::Serialize(ar);
    // nReserved takes the reserved second word and is then discarded.
    ar >> r.bDustAndScratches >> nReserved >> r.nNoise >> r.nSmallContrasts >> r.nLargeContrasts >> r.nNoiseColor;
    if (!ar.IsOk())
        return;
    // The strengths within the range their controls offer: a damaged file
    // must not overflow the fixed-point arithmetic of the passes. Large
    // Contrasts is only tested against 0 and keeps its value.
    r.nNoise = std::clamp(r.nNoise, 0, 100);
    r.nSmallContrasts = std::clamp(r.nSmallContrasts, 0, 100);
    r.nNoiseColor = std::clamp(r.nNoiseColor, 0, 100);
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Row passes

namespace {

inline int64_t Clamp16(int64_t v)
{
    return std::clamp<int64_t>(v, 0, 65535);
}

inline int64_t ClampS16(int64_t v)
{
    return std::clamp<int64_t>(v, -32768, 32767);
}

// Geometry of a final pass: the output's nominal size and the border.
struct SPassGeometry {
    // bx and by are half the size difference between the bordered source and the output (0 if the
    // source is smaller); nStartColumn is bx mod W, the first output column written.
    uint32_t W, H, bx, by, nStartColumn;
};

SPassGeometry GetGeometry(const CAImage* pSource, const CAImage* pOut)
{
    SPassGeometry g {};
    g.W = pOut->m_nWidth;
    g.H = pOut->m_nHeight;
    // For example, a source 1020 wide over an output 1000 wide gives bx = 10 and nStartColumn =
    // 10.
    g.bx = pSource->m_nWidth >= g.W ? (pSource->m_nWidth - g.W) / 2 : 0;
    g.by = pSource->m_nHeight >= g.H ? (pSource->m_nHeight - g.H) / 2 : 0;
    // W = 0 keeps the start at 0 and avoids a modulo by zero.
    g.nStartColumn = g.W > 0 ? g.bx % g.W : 0;
    return g;
}

template <class T> const T* RowAt(const CAImage* pImage, uint32_t y, uint32_t x)
{
    return reinterpret_cast<const T*>(pImage->GetPixelPtr(y, x));
}

} // namespace

int32_t SmoothLumaRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const SmoothingRowContext*>(pBlock->pContext);
    const auto* pV = static_cast<const CAImage*>(pBlock->pArg1);
    const auto* pAreas = static_cast<const CAImage*>(pBlock->pArg2);
    auto* pOut = static_cast<CAImage*>(pBlock->pArg3);
    // Both noise images are required even in ZERO mode, which only copies the luma.
    if (c == nullptr || pV == nullptr || pOut == nullptr || c->pNoise0 == nullptr || c->pNoise1 == nullptr)
        return -1;
    const bool bWeighted = c->nAreaMode == SMOOTHING_AREAS_WEIGHTED;
    if (bWeighted && (pAreas == nullptr || c->pAreaWeights == nullptr))
        return -1;
    const SPassGeometry g = GetGeometry(pV, pOut);
    // Converts percent into a 4096-based factor: 100 gives 4096 (gain 1), and 50 gives 2048.
    const int64_t kN = static_cast<int64_t>(c->nNoise) * 4096 / 100;
    const int64_t kS = static_cast<int64_t>(c->nSmallContrasts) * 4096 / 100;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        if (!pBlock->BeginRow(y, g.W))
            return 0;
        const uint32_t yb = static_cast<uint32_t>(y) + g.by;
        const uint16_t* v = RowAt<uint16_t>(pV, yb, 0);
        const uint16_t* n0 = RowAt<uint16_t>(c->pNoise0, yb, g.bx);
        const uint16_t* n1 = RowAt<uint16_t>(c->pNoise1, yb, g.bx);
        const uint8_t* a = bWeighted ? RowAt<uint8_t>(pAreas, yb, g.bx) : nullptr;
        auto* out = reinterpret_cast<uint16_t*>(pOut->GetRow(static_cast<uint32_t>(y)));
        uint32_t j = g.nStartColumn;
        for (uint32_t k = 0; k < g.W; ++k, ++j) {
            // j starts at bx mod W and wraps once, while k indexes the caches, which are read from
            // column bx.
            if (j >= g.W)
                j -= g.W;
            const int64_t vv = v[j];
            // In ZERO mode each input sample is copied unchanged to its column.
            if (c->nAreaMode == SMOOTHING_AREAS_ZERO) {
                out[j] = static_cast<uint16_t>(vv);
                continue;
            }
            const int64_t N0 = n0[k], N1 = n1[k];
            // With Noise 100 and Small Contrasts 0, d = N0 - v and the sample becomes N0; with
            // both at 100, d = N1 - v and it becomes N1. For example v = 1000, N0 = 900, N1 = 950,
            // Noise 50 and Small Contrasts 100 give d = -50 + 50 = 0, so the sample stays 1000.
            const int64_t d = (((N0 - vv) * kN) >> 12) + (((N1 - N0) * kS) >> 12);
            // Weighted mode scales the move by the pixel's area weight, with 256 meaning the full
            // move: weight 128 and d = -200 give v - 100.
            const int64_t r = bWeighted ? vv + ((d * c->pAreaWeights[a[k]]) >> 8) : vv + d;
            out[j] = static_cast<uint16_t>(Clamp16(r));
        }
    }
    return 1;
}

int32_t SmoothChromaRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const SmoothingRowContext*>(pBlock->pContext);
    const auto* pUV = static_cast<const CAImage*>(pBlock->pArg1);
    const auto* pAreas = static_cast<const CAImage*>(pBlock->pArg2);
    auto* pOut = static_cast<CAImage*>(pBlock->pArg3);
    if (c == nullptr || pUV == nullptr || pOut == nullptr || c->pColor == nullptr)
        return -1;
    const bool bWeighted = c->nAreaMode == SMOOTHING_AREAS_WEIGHTED;
    if (bWeighted && (pAreas == nullptr || c->pAreaWeights == nullptr))
        return -1;
    const SPassGeometry g = GetGeometry(pUV, pOut);
    // With Noise Colour 100, kc = 4096 and s1 equals the blurred sample; with 50, s1 lies halfway
    // between.
    const int64_t kc = static_cast<int64_t>(c->nNoiseColor) * 4096 / 100;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        if (!pBlock->BeginRow(y, g.W))
            return 0;
        const uint32_t yb = static_cast<uint32_t>(y) + g.by;
        const int16_t* q = RowAt<int16_t>(pUV, yb, 0);
        const int16_t* qb = RowAt<int16_t>(c->pColor, yb, g.bx);
        const uint8_t* a = bWeighted ? RowAt<uint8_t>(pAreas, yb, g.bx) : nullptr;
        auto* out = reinterpret_cast<int16_t*>(pOut->GetRow(static_cast<uint32_t>(y)));
        uint32_t j = g.nStartColumn;
        for (uint32_t k = 0; k < g.W; ++k, ++j) {
            if (j >= g.W)
                j -= g.W;
            // Each pixel holds two interleaved 16-bit channels, at 2j and 2j + 1.
            for (uint32_t ch = 0; ch < 2; ++ch) {
                const int64_t s = q[2 * j + ch];
                int64_t r = s;
                if (c->nAreaMode != SMOOTHING_AREAS_ZERO) {
                    // The moved sample is kept in 16 bits by clamping (a
                    // strength above 100 must not wrap it around).
                    const int64_t s1 = ClampS16(s + (((qb[2 * k + ch] - s) * kc) >> 12));
                    // The weighted result is s + w * (s1 - s) / 256, floored; weight 0 keeps s.
                    r = bWeighted ? s + ((c->pAreaWeights[a[k]] * (s1 - s)) >> 8) : s1;
                }
                out[2 * j + ch] = static_cast<int16_t>(ClampS16(r));
            }
        }
    }
    return 1;
}

int32_t BlendDustRows(ParallelBlock* pBlock)
{
    auto* D = static_cast<CAImage*>(pBlock->pArg1);
    const auto* Y = static_cast<const CAImage*>(pBlock->pArg2);
    const auto* T = static_cast<const CAImage*>(pBlock->pArg3);
    const auto* K = static_cast<const CAImage*>(pBlock->pArg4);
    // Only the width is limited to the narrowest image; rows are taken as given, so every image
    // needs at least nEndRow rows.
    const uint32_t nWidth = std::min({ D->m_nWidth, Y->m_nWidth, T->m_nWidth, K->m_nWidth });
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        const auto uy = static_cast<uint32_t>(y);
        auto* d = reinterpret_cast<uint16_t*>(D->GetRow(uy));
        const uint16_t* py = RowAt<uint16_t>(Y, uy, 0);
        const uint16_t* t = RowAt<uint16_t>(T, uy, 0);
        const uint8_t* k = RowAt<uint8_t>(K, uy, 0);
        // The arithmetic shift floors the negative products.
        for (uint32_t x = 0; x < nWidth; ++x)
            d[x] = static_cast<uint16_t>(py[x] + (((int32_t { t[x] } - py[x]) * k[x]) >> 8));
    }
    return 1;
}

int32_t AddNoiseResidualRows(ParallelBlock* pBlock)
{
    auto* N = static_cast<CAImage*>(pBlock->pArg1);
    const auto* V = static_cast<const CAImage*>(pBlock->pArg2);
    const auto* A = static_cast<const CAImage*>(pBlock->pArg3);
    const uint32_t nWidth = std::min({ N->m_nWidth, V->m_nWidth, A->m_nWidth });
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        const auto uy = static_cast<uint32_t>(y);
        auto* n = reinterpret_cast<uint16_t*>(N->GetRow(uy));
        const uint16_t* v = RowAt<uint16_t>(V, uy, 0);
        const uint16_t* a = RowAt<uint16_t>(A, uy, 0);
        for (uint32_t x = 0; x < nWidth; ++x)
            n[x] = static_cast<uint16_t>(std::clamp<int32_t>(int32_t { a[x] } + v[x] - n[x], 0, 65535));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

namespace {

// The switches of a record that decide which caches and planes a run needs.
struct SSmoothingFlags {
    bool bLuma = false;
    bool bColor = false;
    bool bDust = false;
    int32_t nAreaMode = SMOOTHING_AREAS_OFF;
    bool operator==(const SSmoothingFlags&) const = default;
};

int32_t GetAreaMode(const CTaskParamsShadowsHilights& p)
{
    // Compared unsigned, as the area weights are built.
    if (static_cast<uint32_t>(p.nDarkAreas) >= 100 && static_cast<uint32_t>(p.nBrightAreas) >= 100)
        return SMOOTHING_AREAS_OFF;
    // Both at zero gives ZERO, whose passes copy the input; any other mix gives WEIGHTED.
    if (p.nDarkAreas == 0 && p.nBrightAreas == 0)
        return SMOOTHING_AREAS_ZERO;
    return SMOOTHING_AREAS_WEIGHTED;
}

SSmoothingFlags GetFlags(const CTaskParamsDenoising& p)
{
    SSmoothingFlags f;
    f.bLuma = p.IsLumaOn();
    f.bColor = p.IsColorOn();
    f.bDust = p.IsDustOn();
    f.nAreaMode = GetAreaMode(p);
    return f;
}

bool HasSize(const CAImage& image, uint32_t nWidth, uint32_t nHeight)
{
    return image.m_pData != nullptr && image.m_nWidth == nWidth && image.m_nHeight == nHeight;
}

} // namespace

CTaskDenoising::CTaskDenoising()
{
    m_nKind = TASK_KIND_NOISE_REDUCTION;
}

CTaskDenoising::~CTaskDenoising() = default;

bool CTaskDenoising::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsDenoising*>(m_pParams.get());
    if (p == nullptr || !p->m_bEnabled)
        return true;
    // Dust cleaning runs regardless of the area settings.
    if (p->IsDustOn())
        return false;
    const bool bAny = p->IsLumaOn() || p->IsColorOn();
    // Luma or colour smoothing only changes the image when a dark or bright strength is not 0;
    // with both at 0 the area mode is ZERO and the passes would copy the input.
    return !(bAny && (p->nDarkAreas != 0 || p->nBrightAreas != 0));
}

bool CTaskDenoising::ReleaseCache(CTask* /*pRequester*/)
{
    // Frees one cache per call, in the order areas, dust, colour, noise 0, noise 1; true means
    // something was freed.
    for (CAImage* p : { static_cast<CAImage*>(&m_imageAreas), static_cast<CAImage*>(&m_imageDust),
             static_cast<CAImage*>(&m_imageColor), static_cast<CAImage*>(&m_imageNoise[0]),
             static_cast<CAImage*>(&m_imageNoise[1]) })
        if (!p->IsEmpty()) {
            p->FreeData();
            return true;
        }
    return false;
}

std::unique_ptr<CTaskParams> CTaskDenoising::CreateParams()
{
    return std::make_unique<CTaskParamsDenoising>();
}

void CTaskDenoising::OnProcessingRestart(CTask* pStartTask)
{
    if (!StartsBefore(pStartTask))
        return;
    // All five caches are derived from the input, which a pass starting earlier can change.
    m_imageAreas.FreeData();
    m_imageNoise[0].FreeData();
    m_imageNoise[1].FreeData();
    m_imageColor.FreeData();
    m_imageDust.FreeData();
}

void CTaskDenoising::EnterStage(int32_t nStage, const char* pSuffix)
{
    if (pSuffix != nullptr)
        SetProgressText(std::string(vxstr::kSmoothing) + pSuffix);
    // A null suffix keeps the current progress text; PassStage is the restart checkpoint for the
    // stage.
    PassStage(nStage);
}

bool CTaskDenoising::IsGpuAllowed() const
{
    // Only the surface blur of the noise images consults this; the colour blur is always set to
    // run on the CPU.
    return m_nRunMode != RUN_MODE_PRESET_PREVIEW;
}

// A cache made for an input of another size would be read out of bounds:
// it is made again.
void CTaskDenoising::DropCachesOfOtherSize(uint32_t nWidth, uint32_t nHeight)
{
    for (CAImage* p : { static_cast<CAImage*>(&m_imageAreas), static_cast<CAImage*>(&m_imageDust),
             static_cast<CAImage*>(&m_imageColor), static_cast<CAImage*>(&m_imageNoise[0]),
             static_cast<CAImage*>(&m_imageNoise[1]) })
        if (!p->IsEmpty() && !HasSize(*p, nWidth, nHeight))
            p->FreeData();
}

int32_t CTaskDenoising::MakeDustImage(CAImageYUV16& input)
{
    // Stage 0, shown with the suffix 1/3.
    EnterStage(0, " 1/3");
    CAImage* Y = input.m_pLuma;
    const uint32_t BW = Y->m_nWidth, BH = Y->m_nHeight;
    CAImageGrayScale16 T;
    CAImageGrayScale8 K1, K2;
    // All four images take the luma plane's stored size, and m_imageDust is freed on failure so it
    // stays empty unless the whole build succeeds.
    if (!AllocImage(&m_imageDust, BW, BH) || !AllocImage(&T, BW, BH) || !AllocImage(&K1, BW, BH)
        || !AllocImage(&K2, BW, BH)) {
        m_imageDust.FreeData();
        return TASK_RESULT_NO_MEMORY;
    }
    ++m_runs.nDust;

    CAImageEffectRemoveIsolatedPixels isolated;
    isolated.m_nThreshold = 2500;
    SetRange(0, 15);
    // Two passes of isolated-pixel removal with threshold 2500, first luma into m_imageDust, then
    // m_imageDust into T. m_imageDust holds only an intermediate until the final blend overwrites
    // it.
    int32_t r = isolated.Run(Y, nullptr, nullptr, &m_imageDust, this, true, true, -1);
    if (r == 1) {
        SetRange(15, 30);
        r = isolated.Run(&m_imageDust, nullptr, nullptr, &T, this, true, true, -1);
    }
    if (r == 1) {
        SetRange(30, 33);
        CAImageEffectEdgeDetect edges;
        edges.m_nGain = 2;
        r = edges.Run(Y, nullptr, nullptr, &K1, this, true, true, -1);
    }
    if (r == 1) {
        // The edge map made three times steeper.
        uint8_t lut[256];
        for (uint32_t i = 0; i < 256; ++i)
            lut[i] = static_cast<uint8_t>(std::min<uint32_t>(3 * i, 255));
        CAImageEffectLUT_GrayScale8 steeper;
        steeper.m_pLut8 = lut;
        SetRange(33, 35);
        r = steeper.Run(&K1, nullptr, nullptr, &K2, this, true, true, -1);
    }
    CAImageEffectMedian median;
    struct SMedianStep {
        CAImage* pSrc;
        CAImage* pDst;
        uint32_t nLo, nHi;
    };
    // The three medians ping-pong between K2 and K1 and leave the final mask in K1, which the
    // blend reads.
    const SMedianStep steps[3] = { { &K2, &K1, 35, 55 }, { &K1, &K2, 55, 75 }, { &K2, &K1, 75, 95 } };
    // Once a step fails, the remaining medians are skipped and its result is carried to the end.
    for (const SMedianStep& s : steps) {
        if (r != 1)
            break;
        SetRange(s.nLo, s.nHi);
        r = median.Run(s.pSrc, nullptr, nullptr, s.pDst, this, true, true, -1);
    }
    if (r == 1) {
        // The speck-free luma where the mask is white (flat), the uncleaned
        // luma near edges; written straight into the cleaned image.
        SetRange(95, 100);
        // m_imageDust is passed as the destination, so the blend replaces the first-pass
        // intermediate row by row.
        r = RunParallel(this, BlendDustRows, static_cast<int32_t>(BH), nullptr, &m_imageDust, Y, &T, &K1);
    }
    if (r != 1)
        m_imageDust.FreeData();
    return r;
}

int32_t CTaskDenoising::MakeColorImage(CAImageYUV16& input)
{
    // Stage 1, shown with the suffix 2/3.
    EnterStage(1, " 2/3");
    CAImage* UV = input.m_pChroma;
    SetRange(0, 8);
    // The colour cache takes the chroma plane's size, not the luma's.
    if (!AllocImage(&m_imageColor, UV->m_nWidth, UV->m_nHeight)) {
        m_imageColor.FreeData();
        return TASK_RESULT_FAILED;
    }
    ++m_runs.nColor;
    CAImageEffectSurfaceBlur blur;
    // Surface blur with radius 3 and threshold 100, always on the CPU.
    blur.fRadius = 3.0f;
    blur.nThresholdY = 100;
    blur.nWeightMode = 0;
    blur.m_bUseGpu = false;
    const int32_t r = blur.Run(UV, nullptr, nullptr, &m_imageColor, this, true, true, -1);
    if (r != 1)
        m_imageColor.FreeData();
    return r;
}

int32_t CTaskDenoising::MakeNoiseImages(CAImageYUV16& input, CAImage* pSource)
{
    // Stage 2, still shown with the suffix 2/3.
    EnterStage(2, " 2/3");
    const uint32_t BW = input.m_pLuma->m_nWidth, BH = input.m_pLuma->m_nHeight;
    CAImageGrayScale16 A;
    // A is a work image for the blurred high-pass, shared by both steps.
    if (!AllocImage(&A, BW, BH))
        return TASK_RESULT_NO_MEMORY;
    struct SNoiseStep {
        float fSigma, fRadius;
        int32_t nThreshold;
        uint32_t nFirst, nMiddle, nLast;
    };
    // Step 0 uses fixed pixel sizes. Step 1 scales with the image, with sigma 0.5 % and radius
    // 0.75 % of it in pixels, and takes the larger share of the progress.
    const SNoiseStep steps[2] = { { 3.0f, 4.0f, 90, 12, 18, 25 },
        { input.PercentToPixels(0.5f), input.PercentToPixels(0.75f), 105, 25, 62, 100 } };
    for (int32_t i = 0; i < 2; ++i) {
        CAImageGrayScale16& N = m_imageNoise[i];
        // A noise image that survived at the right size is kept, so only a missing one is made
        // again.
        if (HasSize(N, BW, BH))
            continue;
        const SNoiseStep& s = steps[i];
        N.FreeData();
        if (!AllocImage(&N, BW, BH)) {
            N.FreeData();
            return TASK_RESULT_NO_MEMORY;
        }
        ++m_runs.nNoise[i];
        SetRange(s.nFirst, s.nMiddle);
        CAImageEffectHighPass highPass;
        // The 0.1 floor keeps sigma above zero when the percentage yields 0 pixels on a tiny
        // image.
        highPass.m_fSigma = std::max(s.fSigma, 0.1f);
        int32_t r = highPass.Run(pSource, nullptr, nullptr, &N, this, true, true, -1);
        if (r == 1) {
            SetRange(s.nMiddle, s.nLast);
            CAImageEffectSurfaceBlur blur;
            blur.fRadius = s.fRadius;
            blur.nThresholdY = s.nThreshold;
            blur.nWeightMode = 0;
            blur.m_bUseGpu = IsGpuAllowed();
            r = blur.Run(&N, nullptr, nullptr, &A, this, true, true, -1);
        }
        if (r == 1)
            r = RunParallel(this, AddNoiseResidualRows, static_cast<int32_t>(BH), nullptr, &N, pSource, &A);
        // Only the failing image is freed; an image built in an earlier step is kept.
        if (r != 1) {
            N.FreeData();
            return r;
        }
    }
    return TASK_RESULT_DONE;
}

int32_t CTaskDenoising::Run(int32_t /*nStage*/)
{
    auto* pInput = dynamic_cast<CAImageYUV16*>(GetInputImage());
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    const float r = pInput->PercentToPixels(1.0f);
    // The border is half an odd width. For example, r = 3 pixels gives floor(16.5) = 16, and 16 |
    // 1 = 17, so b = 8; r = 0 gives 0.
    const int32_t b = r == 0.0f ? 0 : (TruncToInt32(std::floor(5.0f * r + 1.5f)) | 1) / 2;
    if (!AddInputBorders(b))
        return TASK_RESULT_FAILED;
    // The output is fetched after AddInputBorders and must also be YUV16.
    auto* pOutput = dynamic_cast<CAImageYUV16*>(m_pOutput.get());
    if (pOutput == nullptr)
        return TASK_RESULT_FAILED;
    const uint32_t W = pInput->GetWidth(true), H = pInput->GetHeight(true);
    CAImage* Y = pInput->m_pLuma;
    CAImage* UV = pInput->m_pChroma;
    const uint32_t BW = Y->m_nWidth, BH = Y->m_nHeight;
    const auto& P = static_cast<const CTaskParamsDenoising&>(*m_pParamsLast);

    // Every round decides from the flags read after a checkpoint; a change
    // taken in by a later checkpoint (the snapshot renewed meanwhile) sends
    // the run round again, so that the final passes never read a cache or a
    // plane made for other settings.
    for (;;) {
        EnterStage(0, nullptr);
        DropCachesOfOtherSize(BW, BH);
        const SSmoothingFlags f = GetFlags(P);
        // The noise images come from the cleaned luma when m_bKeyDust is true and from the plain
        // luma otherwise, so a changed dust switch makes them stale.
        if (m_bKeyDust != f.bDust) {
            m_imageNoise[0].FreeData();
            m_imageNoise[1].FreeData();
        }
        const bool bHaveNoise = !m_imageNoise[0].IsEmpty() && !m_imageNoise[1].IsEmpty();
        // The luma plane is requested for smoothing or dust, and the chroma plane for colour
        // smoothing.
        if (!AllocYuvOutput(W, H, pInput, f.bLuma || f.bDust, f.bColor))
            return TASK_RESULT_FAILED;

        CAImage* pSource = Y;
        int32_t rc = TASK_RESULT_DONE;
        if (f.bDust) {
            if (m_imageDust.IsEmpty())
                rc = MakeDustImage(*pInput);
            if (rc != 1)
                return rc;
            // With dust cleaning on, the noise images and the luma pass read the cleaned luma
            // instead of Y.
            pSource = &m_imageDust;
        }
        if (f.bColor && m_imageColor.IsEmpty()) {
            rc = MakeColorImage(*pInput);
            if (rc != 1)
                return rc;
        }
        if (f.bLuma && !bHaveNoise) {
            rc = MakeNoiseImages(*pInput, pSource);
            if (rc != 1)
                return rc;
            // Keyed by the source they were made from, not by the record,
            // which a checkpoint on the way may have renewed.
            m_bKeyDust = f.bDust;
        }
        if (m_imageAreas.IsEmpty() && f.nAreaMode == SMOOTHING_AREAS_WEIGHTED && (f.bLuma || f.bColor)) {
            EnterStage(3, nullptr);
            ++m_runs.nAreas;
            rc = DetectAreas();
            if (rc != 1)
                return rc;
        }
        // The Make functions pass checkpoints 0 to 3; if any of them renewed the switches, the
        // round starts again.
        if (!(GetFlags(P) == f))
            continue;

        EnterStage(4, " 3/3");
        SetRange(0, 100);
        m_nPercent = 0;
        // The last checkpoint may still have taken in a change promised
        // before it.
        if (!(GetFlags(P) == f))
            continue;
        // A cache missing here (a release may have freed it), or noise images made from the other
        // source, sends the run round again instead of reading an empty image.
        if ((f.bDust && m_imageDust.IsEmpty())
            || (f.bLuma && (m_imageNoise[0].IsEmpty() || m_imageNoise[1].IsEmpty() || m_bKeyDust != f.bDust))
            || (f.bColor && m_imageColor.IsEmpty())
            || (f.nAreaMode == SMOOTHING_AREAS_WEIGHTED && (f.bLuma || f.bColor) && m_imageAreas.IsEmpty()))
            continue;
        // Builds the weights that the passes look up by area map byte through ctx.
        BuildAreaWeights();

        SmoothingRowContext ctx;
        ctx.pNoise0 = &m_imageNoise[0];
        ctx.pNoise1 = &m_imageNoise[1];
        ctx.pColor = &m_imageColor;
        ctx.pAreaWeights = m_nAreaWeights;
        ctx.nAreaMode = f.nAreaMode;
        // The strengths are read from the snapshot after the last checkpoint; only the switches
        // had to agree with the caches.
        ctx.nNoise = P.nNoise;
        ctx.nSmallContrasts = P.nSmallContrasts;
        ctx.nNoiseColor = P.nNoiseColor;
        // Only WEIGHTED passes receive the area map; the other modes never index it.
        CAImage* pAreas = f.nAreaMode == SMOOTHING_AREAS_WEIGHTED ? &m_imageAreas : nullptr;

        if (f.bLuma) {
            rc = RunParallel(this, SmoothLumaRows, static_cast<int32_t>(H), &ctx, pSource, pAreas, pOutput->m_pLuma);
            if (rc != 1)
                return rc;
        } else if (f.bDust) {
            CAImage* pOutY = pOutput->m_pLuma;
            const uint32_t by = BH >= H ? (BH - H) / 2 : 0;
            for (uint32_t y = 0; y < H; ++y)
                std::memcpy(pOutY->GetRow(y), m_imageDust.GetRow(y + by), static_cast<size_t>(W) * 2);
        }
        if (f.bColor) {
            // The chroma pass reads the input chroma plane, not a cleaned one, since dust cleaning
            // touches only the luma.
            rc = RunParallel(this, SmoothChromaRows, static_cast<int32_t>(H), &ctx, UV, pAreas, pOutput->m_pChroma);
            if (rc != 1)
                return rc;
        }
        return TASK_RESULT_DONE;
    }
}
