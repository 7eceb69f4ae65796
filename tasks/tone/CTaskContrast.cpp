/*
 * Implements the dynamic-contrast task, which pushes each 16-bit RGB sample away from a smoothed,
 * edge-aware base image by a percentage gain. Run adds input borders and makes the output. At
 * checkpoint 1 it rebuilds the base if the base is missing, was built with other refinement levels
 * or has another size; at checkpoint 3 it checks the levels again before ContrastRows runs over
 * the output rows. BuildBase shrinks the input to a third, refines it with the edge-aware helpers
 * and scales it back up into m_imgBase. That base stays between runs until a restart before this
 * task, a cache release, or a change of levels or size drops it.
 */
#include "tasks/tone/CTaskContrast.h"

#include "image/core/SafeConvert.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/kernels/ResampleWeights.h"
#include "tasks/framework/RowSplitter.h"
#include "tasks/tone/EdgeAwareBase.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsContrast::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    const auto& o = static_cast<const CTaskParamsContrast&>(other);
    m_nOverburnProtection = o.m_nOverburnProtection;
    m_nStrength = o.m_nStrength;
}

bool CTaskParamsContrast::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsContrast*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_nOverburnProtection == o->m_nOverburnProtection
        && m_nStrength == o->m_nStrength;
}

void CTaskParamsContrast::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        ar << m_nStrength << m_nOverburnProtection << int32_t { 0 };
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsContrast r;
    r.CopyFrom(*this);
    // These are the defaults for archives that hold less. Below schema 53 nothing is read, not
    // even the base words, so the record keeps its base fields and gets Strength 0 and level 2.
    r.m_nOverburnProtection = 2;
    r.m_nStrength = 0;
    const uint32_t nSchema = ar.GetObjectSchema();
    if (nSchema >= 53) {
        int32_t nLevels = 0, nSkip = 0;
        r.CTaskParams::Serialize(ar);
        // nLevels takes the third word and nSkip the fourth, which is discarded.
        ar >> r.m_nStrength >> nLevels >> nSkip;
        // On a failed read CopyFrom(r) is never reached, so the copy is dropped with whatever it
        // had read.
        if (!ar.IsOk())
            return;
        // Schemas 53 and 54 read the word but keep the default level 2.
        if (nSchema >= 55)
            r.m_nOverburnProtection = nLevels;
    }
    // The strength scales 32-bit products and the levels count blurs: a
    // damaged file must not overflow the one or run without end on the
    // other.
    r.m_nStrength = std::clamp(r.m_nStrength, 0, kContrastMaxStrength);
    r.m_nOverburnProtection = std::clamp(r.m_nOverburnProtection, 0, kContrastMaxLevels);
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Final pass

int32_t ContrastRows(ParallelBlock* pBlock)
{
    const auto* pIn = static_cast<const CAImage*>(pBlock->pArg1);
    const auto* pBase = static_cast<const CAImage*>(pBlock->pArg2);
    auto* pOut = static_cast<CAImage*>(pBlock->pArg3);
    // All three images must be present and RGB16, or the pass returns -1 before touching a row.
    if (pIn == nullptr || pBase == nullptr || pOut == nullptr || pIn->m_pData == nullptr || pBase->m_pData == nullptr
        || pOut->m_pData == nullptr || pIn->m_nImageKind != IMAGE_KIND_RGB16 || pBase->m_nImageKind != IMAGE_KIND_RGB16
        || pOut->m_nImageKind != IMAGE_KIND_RGB16)
        return -1;
    const uint32_t W = pOut->m_nWidth, H = pOut->m_nHeight;
    const uint32_t BW = pIn->m_nWidth, BH = pIn->m_nHeight;
    // The input and base must share one size at least as large as the output; W == 0 is refused,
    // since o % W below would divide by zero.
    if (W == 0 || BW < W || BH < H || pBase->m_nWidth != BW || pBase->m_nHeight != BH)
        return -1;
    // The borders are half the size difference. For example BW = 110 and W = 100 give o = 5:
    // output position k = 0 reads input column 5 and base column 5, and k = 95 wraps to input
    // column 0 but reads base column 100.
    const uint32_t o = (BW - W) / 2, v = (BH - H) / 2;
    const uint32_t nStart = o % W;
    // Within the controls' range the products fit 32 bits; 64 bits keep any
    // other value defined.
    const int64_t f = static_cast<int64_t>(pBlock->nValue) * 4096 / 100;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        // A false BeginRow ends the block with 0, the stopped result.
        if (!pBlock->BeginRow(y, W))
            return 0;
        const uint32_t yb = static_cast<uint32_t>(y) + v;
        const auto* pX = reinterpret_cast<const uint16_t*>(pIn->GetRow(yb));
        const auto* pB = reinterpret_cast<const uint16_t*>(pBase->GetPixelPtr(yb, o));
        auto* pD = reinterpret_cast<uint16_t*>(pOut->GetRow(static_cast<uint32_t>(y)));
        uint32_t j = nStart;
        for (uint32_t k = 0; k < W; ++k, ++j) {
            // j starts below W and advances W times, so it wraps at most once per row.
            if (j == W)
                j = 0;
            for (uint32_t c = 0; c < 3; ++c) {
                const int64_t X = pX[3 * j + c];
                const int64_t d = X - pB[3 * k + c];
                // The shift of a negative product floors, so d = -1 with f = 4096 still moves the
                // sample down by 1. The clamp keeps overshoots within 16 bits.
                pD[3 * j + c] = static_cast<uint16_t>(std::clamp<int64_t>(X + ((d * f) >> 12), 0, 65535));
            }
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTaskContrast::CTaskContrast()
{
    m_nKind = TASK_KIND_COMPENSATION;
    SetProgressText(vxstr::kDynamicContrast);
}

CTaskContrast::~CTaskContrast()
{
    m_imgBase.FreeData();
}

bool CTaskContrast::IsBypassed()
{
    // Reads the current record m_pParams under m_mutex, not the snapshot m_pParamsLast that Run
    // uses.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsContrast*>(m_pParams.get());
    return p == nullptr || !p->m_bEnabled || p->m_nStrength == 0;
}

bool CTaskContrast::ReleaseCache(CTask* /*pRequester*/)
{
    // Frees one cache per call, the blur's buffer before the base; true tells the caller something
    // was freed, so another call may free more.
    if (m_blur.FreeBuffer())
        return true;
    if (!m_imgBase.IsEmpty()) {
        m_imgBase.FreeData();
        return true;
    }
    return false;
}

std::unique_ptr<CTaskParams> CTaskContrast::CreateParams()
{
    return std::make_unique<CTaskParamsContrast>();
}

void CTaskContrast::OnProcessingRestart(CTask* pStartTask)
{
    // The base is derived from the input, which a pass starting earlier can change.
    if (StartsBefore(pStartTask))
        m_imgBase.FreeData();
}

int32_t CTaskContrast::BuildBase(CAImage* pInput, int32_t nLevels)
{
    // Counted before any allocation, so failed builds are counted too.
    ++m_nBaseBuilds;
    m_imgBase.FreeData();
    const uint32_t W = pInput->GetWidth(false), H = pInput->GetHeight(false);
    // A third of the size; an input under 3 pixels on a side keeps one.
    const uint32_t w = std::max(1u, W / 3), h = std::max(1u, H / 3);
    CAImageRGB16 S, Bl;
    if (!AllocImage(&S, w, h) || !AllocImage(&Bl, w, h))
        return TASK_RESULT_NO_MEMORY;

    CAImageEffectResize resize;
    resize.m_pfnKernel = TriangleKernel;
    resize.m_fRadius = 1.0f;
    // Progress maps the downscale to 0..3 percent and the final upscale to 97..100.
    SetRange(0, 3);
    m_nPercent = 0;
    int32_t r = resize.Run(pInput, nullptr, nullptr, &S, this, true, true, -1);
    resize.FreeBuffer();
    // Each step runs only when the previous one returned 1, and the first failing result is
    // returned.
    if (r == 1)
        r = BlurEdgeAwareBase(this, &m_blur, &S, &Bl);
    if (r == 1)
        r = RefineEdgeAwareBase(this, &m_blur, &S, &Bl, nLevels, 47);
    // The reduced input is freed before the full-size base is allocated, which lowers the peak
    // memory use.
    S.FreeData();
    if (r != 1)
        return r;
    if (!AllocImage(&m_imgBase, W, H)) {
        m_imgBase.FreeData();
        return TASK_RESULT_NO_MEMORY;
    }
    SetRange(97, 100);
    m_nPercent = 97;
    r = resize.Run(&Bl, nullptr, nullptr, &m_imgBase, this, true, true, -1);
    resize.FreeBuffer();
    // Any failing result leaves m_imgBase empty, so the next run builds it again.
    if (r != 1)
        m_imgBase.FreeData();
    return r;
}

int32_t CTaskContrast::Run(int32_t /*nStage*/)
{
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr || pInput->IsEmpty() || pInput->m_nImageKind != IMAGE_KIND_RGB16)
        return TASK_RESULT_FAILED;
    SetRange(0, 100);
    m_nPercent = 0;
    const float r = pInput->PercentToPixels(kEdgeBaseBlurPercent);
    // The kernel width is made odd from the blur radius r in pixels. For example r = 2 gives
    // floor(11.5) = 11, and 11 | 1 = 11, so the border is 5; r = 0 gives no border.
    const int32_t k = r == 0.0f ? 0 : (TruncToInt32(std::floor(5.0f * r + 1.0f + 0.5f)) | 1);
    if (!AddInputBorders(k / 2))
        return TASK_RESULT_FAILED;
    if (!AllocOutput(pInput->GetWidth(true), pInput->GetHeight(true)))
        return TASK_RESULT_FAILED;
    // p refers to the snapshot that PassStage checkpoints may renew, so its fields are read again
    // after each checkpoint instead of being copied once.
    const auto& p = static_cast<const CTaskParamsContrast&>(*m_pParamsLast);

    // Overburn Protection (code 1) is read after its checkpoint; the
    // checkpoint of the final pass may still take in a snapshot with
    // another value (or a cache may have been dropped), and the base is then
    // made again before the pass.
    for (;;) {
        PassStage(1);
        const int32_t nLevels = std::clamp(p.m_nOverburnProtection, 0, kContrastMaxLevels);
        // The old base no longer matches the new levels.
        if (nLevels != m_nBaseLevels) {
            m_nBaseLevels = nLevels;
            m_imgBase.FreeData();
        }
        // A base of another bordered size (the border follows the panorama
        // mode) would be read out of place.
        if (!m_imgBase.IsEmpty()
            && (m_imgBase.m_nWidth != pInput->m_nWidth || m_imgBase.m_nHeight != pInput->m_nHeight))
            m_imgBase.FreeData();
        if (m_imgBase.IsEmpty()) {
            SetProgressText(std::string(vxstr::kDynamicContrast) + " 1/2");
            const int32_t rc = BuildBase(pInput, nLevels);
            if (rc != 1)
                return rc;
        }
        PassStage(3);
        // The loop ends only when the levels read after checkpoint 3 still equal those of the base
        // and the base still exists; otherwise it goes round and rebuilds.
        if (std::clamp(p.m_nOverburnProtection, 0, kContrastMaxLevels) == m_nBaseLevels && !m_imgBase.IsEmpty())
            break;
    }

    SetProgressText(std::string(vxstr::kDynamicContrast) + " 2/2");
    SetRange(0, 100);
    m_nPercent = 0;
    // The strength goes straight from the snapshot as nValue; ContrastRows turns it into the
    // 4096-based factor.
    return RunParallel(this, ContrastRows, static_cast<int32_t>(m_pOutput->m_nHeight), nullptr, pInput, &m_imgBase,
        m_pOutput.get(), nullptr, p.m_nStrength);
}
