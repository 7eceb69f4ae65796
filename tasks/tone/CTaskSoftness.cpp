#include "tasks/tone/CTaskSoftness.h"

#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectHighPass.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/kernels/ResampleWeights.h"
#include "image/pixels/CAImageYUV16.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsSoftness::CopyFrom(const CTaskParams& other)
{
    CTaskParamsShadowsHilights::CopyFrom(other);
    nAreaSize = static_cast<const CTaskParamsSoftness&>(other).nAreaSize;
}

bool CTaskParamsSoftness::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsSoftness*>(&other);
    return o != nullptr && CTaskParamsShadowsHilights::IsEqual(other) && nAreaSize == o->nAreaSize;
}

void CTaskParamsSoftness::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        CTaskParamsShadowsHilights::Serialize(ar);
        ar << nAreaSize << int32_t { 0 } << int32_t { 0 };
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsSoftness r;
    r.CopyFrom(*this);
    int32_t nSkip = 0;
    r.CTaskParams::Serialize(ar);
    // The area part carries the flag once more; its copy wins.
    r.CTaskParamsShadowsHilights::Serialize(ar);
    ar >> r.nAreaSize >> nSkip >> nSkip;
    if (!ar.IsOk())
        return;
    // The value indexes the radius table: a damaged file must not reach
    // past it.
    r.nAreaSize = std::clamp(r.nAreaSize, 0, 4);
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Sigmas and the overlay pass

void GetSoftnessSigmas(uint32_t nWidth, uint32_t nHeight, float fRadius, float* pHighPass, float* pBlur)
{
    const float s = static_cast<float>(std::min(nWidth / 4, nHeight / 4)) * 4.0f / 3 / 100.0f;
    const float fSigma = s * fRadius;
    if (pHighPass != nullptr)
        *pHighPass = std::max(0.1f, fSigma);
    if (pBlur != nullptr)
        *pBlur = std::max(0.1f, fSigma * 0.5f);
}

// Coordinates: W x H is the output (the input's nominal size), BW x BH the
// bordered size of the input, the soft image and the area map; bx = (BW -
// W) / 2, by = (BH - H) / 2. Output row y reads row y + by. Position k = 0 ..
// W - 1 reads the luma at image column j = (bx mod W + k) mod W, the soft
// image and the area map at column bx + k, and writes the output at column
// j: in a horizontal panorama the soft image is read away from its left
// edge, where its blurs saw the wrapped continuation.
int32_t SoftnessRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const SoftnessRowContext*>(pBlock->pContext);
    if (c == nullptr || c->pLuma == nullptr || c->pOutLuma == nullptr)
        return -1;
    const uint32_t W = c->pOutLuma->m_nWidth, H = c->pOutLuma->m_nHeight;
    const uint32_t BW = c->pLuma->m_nWidth, BH = c->pLuma->m_nHeight;
    const uint32_t bx = BW >= W ? (BW - W) / 2 : 0;
    const uint32_t by = BH >= H ? (BH - H) / 2 : 0;
    const uint32_t nStart = W > 0 ? (bx % W) % W : 0;
    const bool bSoft = c->pSoft != nullptr && c->pSoft->m_pData != nullptr;
    const bool bWeighted
        = c->bWeighted && c->pWeights != nullptr && c->pAreas != nullptr && c->pAreas->m_pData != nullptr;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        if (!pBlock->BeginRow(y, W))
            return 0;
        const uint32_t yb = static_cast<uint32_t>(y) + by;
        const auto* pY = reinterpret_cast<const uint16_t*>(c->pLuma->GetRow(yb));
        auto* pOut = reinterpret_cast<uint16_t*>(c->pOutLuma->GetRow(static_cast<uint32_t>(y)));
        const uint16_t* pS = bSoft ? reinterpret_cast<const uint16_t*>(c->pSoft->GetPixelPtr(yb, bx)) : nullptr;
        const uint8_t* pA = bWeighted ? c->pAreas->GetPixelPtr(yb, bx) : nullptr;
        uint32_t j = nStart;
        for (uint32_t k = 0; k < W; ++k, ++j) {
            if (j >= W)
                j -= W;
            const int64_t Yv = pY[j];
            if (pS == nullptr) {
                // No soft image: the settings are neutral.
                pOut[j] = static_cast<uint16_t>(Yv);
                continue;
            }
            const int64_t Sv = pS[k];
            const int64_t ov = Yv <= 32767 ? (Sv * Yv) >> 15 : 65535 - (((65535 - Sv) * (65535 - Yv)) >> 15);
            const int64_t out = pA != nullptr ? Yv + ((c->pWeights[pA[k]] * (ov - Yv)) >> 8) : ov;
            pOut[j] = static_cast<uint16_t>(std::clamp<int64_t>(out, 0, 65535));
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTaskSoftness::CTaskSoftness()
{
    m_nKind = TASK_KIND_SOFTNESS;
}

CTaskSoftness::~CTaskSoftness()
{
    m_imageSoft.FreeData();
}

bool CTaskSoftness::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsSoftness*>(m_pParams.get());
    return p == nullptr || !p->m_bEnabled || (p->nDarkAreas == 0 && p->nBrightAreas == 0);
}

bool CTaskSoftness::ReleaseCache(CTask* /*pRequester*/)
{
    if (!m_imageAreas.IsEmpty()) {
        m_imageAreas.FreeData();
        return true;
    }
    if (!m_imageSoft.IsEmpty()) {
        m_imageSoft.FreeData();
        return true;
    }
    return false;
}

std::unique_ptr<CTaskParams> CTaskSoftness::CreateParams()
{
    return std::make_unique<CTaskParamsSoftness>();
}

void CTaskSoftness::OnProcessingRestart(CTask* pStartTask)
{
    if (!StartsBefore(pStartTask))
        return;
    m_imageAreas.FreeData();
    m_imageSoft.FreeData();
}

int32_t CTaskSoftness::MakeSoftImage(float fRadius)
{
    SetProgressText(std::string(vxstr::kSoftness) + " 1/2");
    PassStage(1);
    auto* pInput = static_cast<CAImageYUV16*>(GetInputImage());
    CAImage* Y = pInput->m_pLuma;
    const uint32_t BW = Y->GetWidth(false), BH = Y->GetHeight(false);
    const uint32_t W = pInput->GetWidth(true), H = pInput->GetHeight(true);
    if (!AllocImage(&m_imageSoft, BW, BH)) {
        m_imageSoft.FreeData();
        SetErrorText(vxstr::kNotEnoughMemory);
        return TASK_RESULT_FAILED;
    }
    // Images under 4 pixels on a side keep one quarter pixel rather than
    // none.
    CAImageGrayScale16 S;
    if (!AllocImage(&S, std::max(1u, BW / 4), std::max(1u, BH / 4))) {
        m_imageSoft.FreeData();
        SetErrorText(vxstr::kNotEnoughMemory);
        return TASK_RESULT_FAILED;
    }
    S.SetNominalSize(std::max(1u, W / 4), std::max(1u, H / 4));
    float fHighPass = 0.0f, fBlur = 0.0f;
    GetSoftnessSigmas(W, H, fRadius, &fHighPass, &fBlur);

    CAImageEffectResize resize;
    resize.m_pfnKernel = TriangleKernel;
    resize.m_fRadius = 1.0f;
    SetRange(0, 20);
    int32_t r = resize.Run(Y, nullptr, nullptr, &S, this, true, true, -1);
    if (r == 1) {
        CAImageEffectHighPass highPass;
        highPass.m_fSigma = fHighPass;
        SetRange(20, 50);
        r = highPass.Run(&S, nullptr, nullptr, &S, this, true, true, -1);
    }
    if (r == 1) {
        CAImageEffectBlur blur;
        blur.m_fSigma = fBlur;
        SetRange(50, 80);
        r = blur.Run(&S, nullptr, nullptr, &S, this, true, true, -1);
    }
    if (r == 1) {
        SetRange(80, 100);
        r = resize.Run(&S, nullptr, nullptr, &m_imageSoft, this, true, true, -1);
    }
    if (r != 1)
        m_imageSoft.FreeData();
    return r;
}

int32_t CTaskSoftness::Run(int32_t /*nStage*/)
{
    auto* pInput = dynamic_cast<CAImageYUV16*>(GetInputImage());
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    // Area size has change code 1: read after its checkpoint, after which
    // any change of it restarts the task. The borders and the soft image
    // are the first half of the work.
    SetProgressText(std::string(vxstr::kSoftness) + " 1/2");
    PassStage(1);
    const auto& p = static_cast<const CTaskParamsSoftness&>(*m_pParamsLast);
    const float R = kSoftnessRadii[std::clamp(p.nAreaSize, 0, 4)];

    const float r = pInput->PercentToPixels(1.5f * R);
    const int32_t nBorder = r == 0.0f ? 0 : (static_cast<int32_t>(std::floor(5.0f * r + 1.5f)) | 1) / 2;
    if (!AddInputBorders(nBorder))
        return TASK_RESULT_FAILED;
    const uint32_t W = pInput->GetWidth(true), H = pInput->GetHeight(true);
    const uint32_t BW = pInput->m_pLuma->GetWidth(false), BH = pInput->m_pLuma->GetHeight(false);
    // Own luma; the chroma plane in use is the input's.
    if (!AllocYuvOutput(W, H, pInput, true, false))
        return TASK_RESULT_FAILED;
    auto* pOutput = static_cast<CAImageYUV16*>(m_pOutput.get());

    if (R != m_fKeyRadius) {
        m_fKeyRadius = R;
        m_imageSoft.FreeData();
    }
    // Caches of another bordered size (the border follows Area size and the
    // panorama mode) would be read out of place.
    if (!m_imageSoft.IsEmpty() && (m_imageSoft.m_nWidth != BW || m_imageSoft.m_nHeight != BH))
        m_imageSoft.FreeData();
    if (!m_imageAreas.IsEmpty() && (m_imageAreas.m_nWidth != BW || m_imageAreas.m_nHeight != BH))
        m_imageAreas.FreeData();

    // The area settings (code 3) may be taken in by the checkpoints of
    // stages 2 and 3; the caches are checked again after the last one.
    bool bAny = false, bAreaOn = false;
    for (;;) {
        const auto d = static_cast<uint32_t>(p.nDarkAreas), b = static_cast<uint32_t>(p.nBrightAreas);
        bAny = !(d == 0 && b == 0);
        bAreaOn = d < 100 || b < 100;
        if (bAny && m_imageSoft.IsEmpty()) {
            const int32_t rc = MakeSoftImage(R);
            if (rc != 1)
                return rc;
        }
        if (bAreaOn && m_imageAreas.IsEmpty()) {
            PassStage(2);
            const int32_t rc = DetectAreas();
            if (rc != 1)
                return rc;
        }
        PassStage(3);
        const auto d2 = static_cast<uint32_t>(p.nDarkAreas), b2 = static_cast<uint32_t>(p.nBrightAreas);
        bAny = !(d2 == 0 && b2 == 0);
        bAreaOn = d2 < 100 || b2 < 100;
        if ((bAny && m_imageSoft.IsEmpty()) || (bAreaOn && m_imageAreas.IsEmpty()))
            continue;
        break;
    }

    BuildAreaWeights();
    SetProgressText(std::string(vxstr::kSoftness) + " 2/2");
    SetRange(0, 100);
    m_nPercent = 0;
    SoftnessRowContext ctx;
    ctx.pLuma = pInput->m_pLuma;
    ctx.pOutLuma = pOutput->m_pLuma;
    ctx.pSoft = bAny ? &m_imageSoft : nullptr;
    ctx.pAreas = &m_imageAreas;
    ctx.pWeights = m_nAreaWeights;
    ctx.bWeighted = bAreaOn;
    return RunParallel(this, SoftnessRows, static_cast<int32_t>(H), &ctx);
}
