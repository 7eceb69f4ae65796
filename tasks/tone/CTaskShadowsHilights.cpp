/*
 * Implements the shared base of the area-weighted tasks: a record holding the two area settings,
 * and a task that makes the area map and the area weights. Run gives a base-kind object an output
 * that shares the input's planes, then calls DetectAreas. DetectAreas builds the map once and
 * keeps it until ReleaseCache or a restart that starts earlier frees it. BuildAreaWeights reads
 * the snapshot record and keeps its table until the two settings change, so a derived task calls
 * it after DetectAreas and before its row passes.
 */
#include "tasks/tone/CTaskShadowsHilights.h"

#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/kernels/ResampleWeights.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageYUV16.h"
#include "tasks/framework/CTasks.h"

#include <algorithm>
#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsShadowsHilights::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    // The cast assumes other is this record type or a derived one; unlike IsEqual, nothing checks
    // the type here.
    const auto& o = static_cast<const CTaskParamsShadowsHilights&>(other);
    nDarkAreas = o.nDarkAreas;
    nBrightAreas = o.nBrightAreas;
}

bool CTaskParamsShadowsHilights::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsShadowsHilights*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && nDarkAreas == o->nDarkAreas
        && nBrightAreas == o->nBrightAreas;
}

void CTaskParamsShadowsHilights::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        ar << nDarkAreas << nBrightAreas;
        return;
    }
    // A record that cannot be read stays as it was.
    const bool bEnabled = m_bEnabled;
    int32_t nDark = 0, nBright = 0;
    CTaskParams::Serialize(ar);
    ar >> nDark >> nBright;
    if (!ar.IsOk()) {
        // Only the enabled flag needs restoring: the two settings are written only after a read
        // succeeds.
        m_bEnabled = bEnabled;
        return;
    }
    nDarkAreas = nDark;
    nBrightAreas = nBright;
}

// ---------------------------------------------------------------------------
// Task

CTaskShadowsHilights::CTaskShadowsHilights()
{
    m_nKind = TASK_KIND_OTHER;
}

CTaskShadowsHilights::~CTaskShadowsHilights()
{
    m_imageAreas.FreeData();
}

bool CTaskShadowsHilights::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsShadowsHilights*>(m_pParams.get());
    if (p == nullptr)
        return true;
    return (p->nDarkAreas == 0 && p->nBrightAreas == 0) || (p->nDarkAreas == 100 && p->nBrightAreas == 100);
}

bool CTaskShadowsHilights::CreateOutput()
{
    return CreateOwnedOutput<CAImageYUV16>();
}

bool CTaskShadowsHilights::ReleaseCache(CTask* /*pRequester*/)
{
    if (m_imageAreas.IsEmpty())
        return false;
    m_imageAreas.FreeData();
    return true;
}

std::unique_ptr<CTaskParams> CTaskShadowsHilights::CreateParams()
{
    return std::make_unique<CTaskParamsShadowsHilights>();
}

void CTaskShadowsHilights::OnProcessingRestart(CTask* pStartTask)
{
    if (StartsBefore(pStartTask))
        m_imageAreas.FreeData();
}

int32_t CTaskShadowsHilights::Run(int32_t /*nStage*/)
{
    auto* pInput = dynamic_cast<CAImageYUV16*>(GetInputImage());
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    // Derived tasks set another kind in their constructors and make their own output.
    if (m_nKind == TASK_KIND_OTHER) {
        // The base object changes nothing: its output is the input's planes.
        if (!AllocYuvOutput(pInput->GetWidth(false), pInput->GetHeight(false), pInput, false, false))
            return TASK_RESULT_FAILED;
    }
    return DetectAreas();
}

int32_t CTaskShadowsHilights::DetectAreas()
{
    // A cached map is returned without a size check; a derived task drops a map of another
    // bordered size before it calls this.
    if (!m_imageAreas.IsEmpty())
        return TASK_RESULT_DONE;
    auto* pInput = dynamic_cast<CAImageYUV16*>(GetInputImage());
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    CAImage* Y = pInput->m_pLuma;
    const uint32_t BW = Y->GetWidth(false), BH = Y->GetHeight(false);
    const uint32_t W = pInput->GetWidth(true), H = pInput->GetHeight(true);
    SetProgressText(vxstr::kDetectingAreas);

    // A quarter-size copy of the luma; images under 4 pixels on a side keep
    // one pixel rather than none.
    CAImageGrayScale16 S;
    if (!AllocImage(&S, std::max(1u, BW / 4), std::max(1u, BH / 4))) {
        SetErrorText(vxstr::kNotEnoughMemory);
        return TASK_RESULT_FAILED;
    }
    CAImageEffectResize resize;
    resize.m_pfnKernel = TriangleKernel;
    resize.m_fRadius = 1.0f;
    SetRange(0, 50);
    int32_t r = resize.Run(Y, nullptr, nullptr, &S, this, true, true, -1);
    // An effect result other than 1, such as 0 when stopped, is passed on and m_imageAreas stays
    // empty.
    if (r != 1)
        return r;

    const uint32_t nQuarterW = std::max(1u, W / 4), nQuarterH = std::max(1u, H / 4);
    S.SetNominalSize(nQuarterW, nQuarterH);
    // Half a percent of the quarter image.
    const float fShort = static_cast<float>(std::min(W / 4, H / 4));
    CAImageEffectBlur blur;
    // For W = 4000 and H = 3000, fShort = min(1000, 750) = 750, so sigma = 750 x 4/3 x 0.5 / 100 =
    // 5.0; the 0.1 floor keeps sigma positive when fShort is 0.
    blur.m_fSigma = std::max(0.1f, fShort * 4.0f / 3 * 0.5f / 100.0f);
    r = blur.Run(&S, nullptr, nullptr, &S, this, false, true, -1);
    if (r != 1)
        return r;

    // The map has the bordered size, so the row passes read it at column bx + k, as they read
    // their sources.
    if (!AllocImage(&m_imageAreas, BW, BH)) {
        m_imageAreas.FreeData();
        SetErrorText(vxstr::kNotEnoughMemory);
        return TASK_RESULT_FAILED;
    }
    SetRange(50, 100);
    r = resize.Run(&S, nullptr, nullptr, &m_imageAreas, this, true, true, -1);
    if (r != 1) {
        m_imageAreas.FreeData();
        return r;
    }
    return TASK_RESULT_DONE;
}

int32_t CTaskShadowsHilights::BuildAreaWeights()
{
    const auto& p = static_cast<const CTaskParamsShadowsHilights&>(*m_pParamsLast);
    const auto d = static_cast<uint32_t>(p.nDarkAreas);
    const auto b = static_cast<uint32_t>(p.nBrightAreas);
    // The table is left untouched here, and callers read no weights in this case.
    if (d >= 100 && b >= 100)
        return 1;
    // The keys start at -1, so the first call always builds the table.
    if (p.nDarkAreas == m_nKeyDark && p.nBrightAreas == m_nKeyBright)
        return 1;
    // A setting above 100 (only from a damaged file; negative values count
    // as large) is full strength: weights above 256 would carry the row
    // passes past the 16-bit range.
    const int32_t cd = static_cast<int32_t>(std::min(d, 100u)) * 256 / 100;
    const int32_t cb = static_cast<int32_t>(std::min(b, 100u)) * 256 / 100;
    const int32_t top = std::max(cd, cb);
    for (int32_t i = 0; i < 256; ++i) {
        // The dark weight g is full up to about i = 81 and falls to 0 at i = 176. The bright
        // weight h is 0 up to i = 80 and reaches full at about i = 175.
        const int32_t g = std::clamp(cd * (90110 - 512 * i) / 48640, 0, cd);
        const int32_t h = std::clamp(cb * (512 * i - 40960) / 48640, 0, cb);
        // The ramps overlap in the middle. With cd = cb = 256 and i = 128, g = 129 and h = 129, so
        // the sum of 258 is capped at top = 256.
        m_nAreaWeights[i] = static_cast<uint16_t>(std::min(g + h, top));
    }
    m_nKeyDark = p.nDarkAreas;
    m_nKeyBright = p.nBrightAreas;
    return 1;
}
