/*
 * Applies contrast compensation to a 3-channel 16-bit image, weighting each pixel by a gray
 * edge-aware base that serves as a local brightness guide. The parameter record holds a
 * bright-area and a dark-area strength. Run borders the input, then builds the base or reuses the
 * cached m_imgBase, builds a 256-entry weight curve from the strengths, and runs CompensateRows
 * over the output rows in parallel. The cached base is dropped when the input size changes, when
 * processing restarts before this task, or when the cache is released.
 */
#include "tasks/tone/CTaskCompensation.h"

#include "image/core/ImageKind.h"
#include "tasks/framework/RowSplitter.h"
#include "tasks/tone/EdgeAwareBase.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsCompensation::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    const auto& o = static_cast<const CTaskParamsCompensation&>(other);
    m_nBrightAreas = o.m_nBrightAreas;
    m_nDarkAreas = o.m_nDarkAreas;
}

bool CTaskParamsCompensation::IsEqual(const CTaskParams& other) const
{
    // A record of another type compares unequal, whereas CopyFrom assumes the same type without
    // checking.
    const auto* o = dynamic_cast<const CTaskParamsCompensation*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_nBrightAreas == o->m_nBrightAreas
        && m_nDarkAreas == o->m_nDarkAreas;
}

void CTaskParamsCompensation::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        // After the base fields, the stored form holds the two strengths followed by two reserved
        // int32 zeros, which loading reads and discards.
        ar << m_nBrightAreas << m_nDarkAreas << int32_t { 0 } << int32_t { 0 };
        return;
    }
    // Files older than schema 59 hold no strengths, so both become zero and the task bypasses
    // itself.
    if (ar.GetObjectSchema() < 59) {
        m_nBrightAreas = 0;
        m_nDarkAreas = 0;
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsCompensation r;
    r.CopyFrom(*this);
    r.m_nBrightAreas = 0;
    r.m_nDarkAreas = 0;
    int32_t nSkip = 0;
    r.CTaskParams::Serialize(ar);
    ar >> r.m_nBrightAreas >> r.m_nDarkAreas >> nSkip >> nSkip;
    if (!ar.IsOk())
        return;
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Strength curve and the final pass

void BuildCompensationCurve(int32_t nBright, int32_t nDark, uint16_t* pCurve)
{
    // Strengths outside 0..100 (only possible from a damaged file) would
    // give weights above 256 and overflow the mix.
    const int64_t sd = static_cast<int64_t>(std::clamp(nDark, 0, 100)) * 256 / 100;
    // Each strength becomes a weight in 0..256, for example 50 gives 128.
    const int64_t sb = static_cast<int64_t>(std::clamp(nBright, 0, 100)) * 256 / 100;
    const int64_t mx = std::max(sd, sb);
    for (int64_t i = 0; i < 256; ++i) {
        // The dark weight covers base levels from 0 and falls to zero at i=176. For nDark=100
        // (sd=256), i=0 gives g=474, clamped to 256, and i=128 gives g=129.
        const int64_t g = sd * (90110 - 512 * i) / 48640;
        const int64_t h = g < 0 ? 0 : std::min(sd, g);
        // The bright weight is zero up to i=80 and grows toward the top, capped at sb. The sum of
        // both weights is capped at the larger strength.
        const int64_t q = sb * (-40960 + 512 * i) / 48640;
        const int64_t m = q < 0 ? 0 : std::min(sb, q);
        pCurve[i] = static_cast<uint16_t>(std::min(mx, h + m));
    }
}

int32_t CompensateRows(ParallelBlock* pBlock)
{
    const auto* pIn = static_cast<const CAImage*>(pBlock->pArg1);
    const auto* pBase = static_cast<const CAImage*>(pBlock->pArg2);
    const auto* pCurve = static_cast<const uint16_t*>(pBlock->pArg3);
    auto* pOut = static_cast<CAImage*>(pBlock->pArg4);
    if (pIn == nullptr || pBase == nullptr || pCurve == nullptr || pOut == nullptr || pIn->m_pData == nullptr
        || pBase->m_pData == nullptr || pOut->m_pData == nullptr)
        return -1;
    const uint32_t W = pOut->m_nWidth, H = pOut->m_nHeight;
    const uint32_t BW = pIn->m_nWidth, BH = pIn->m_nHeight;
    // Every image read must cover the rows and columns the pass visits.
    if (pIn->GetChannelCount() != 3 || pOut->GetChannelCount() != 3 || pIn->GetBytesPerPixel() != 6
        || pOut->GetBytesPerPixel() != 6 || pBase->m_nImageKind != IMAGE_KIND_GRAY16 || BW < W || BH < H
        || pBase->m_nWidth != BW || pBase->m_nHeight != BH)
        return -1;
    // The offsets o and v centre the output inside the bordered input and base.
    const uint32_t o = (BW - W) / 2, v = (BH - H) / 2;
    // The input and output column j starts at o%W and wraps at W, while the base is read at column
    // k+o.
    const uint32_t nStart = W > 0 ? o % W : 0;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        // A refused row ends the pass with 0, unlike the -1 returned for bad images.
        if (!pBlock->BeginRow(y, W))
            return 0;
        const uint32_t yi = static_cast<uint32_t>(y) + v;
        const auto* pX = reinterpret_cast<const uint16_t*>(pIn->GetRow(yi));
        const auto* pB = reinterpret_cast<const uint16_t*>(pBase->GetRow(yi)) + o;
        auto* pO = reinterpret_cast<uint16_t*>(pOut->GetRow(static_cast<uint32_t>(y)));
        uint32_t j = nStart;
        for (uint32_t k = 0; k < W; ++k, ++j) {
            if (j >= W)
                j -= W;
            const int32_t b = pB[k];
            // The top 8 bits of the 16-bit base select a curve entry.
            const int32_t s = pCurve[b >> 8];
            const int32_t inv = 65535 - b;
            for (uint32_t c = 0; c < 3; ++c) {
                const int32_t X = pX[3 * j + c];
                // An overlay of the pixel with the inverted base: a dark base raises the value and
                // a bright base lowers it. For X=16384 and b=0, t=(16384*65535)>>15=32767.
                const int32_t t = X <= 32767 ? (X * inv) >> 15 : 65535 - (((65535 - X) * (65535 - inv)) >> 15);
                // Mixes the overlay with the original at s/256. With s=0 the output equals X,
                // which is why both strengths being zero bypasses the task.
                pO[3 * j + c] = static_cast<uint16_t>((t * s + X * (256 - s)) >> 8);
            }
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTaskCompensation::CTaskCompensation()
{
    m_nKind = TASK_KIND_COMPENSATION;
    SetProgressText(vxstr::kContrastCompensation);
}

CTaskCompensation::~CTaskCompensation()
{
    m_imgBase.FreeData();
}

bool CTaskCompensation::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsCompensation*>(m_pParams.get());
    return p == nullptr || !p->m_bEnabled || (p->m_nDarkAreas == 0 && p->m_nBrightAreas == 0);
}

bool CTaskCompensation::ReleaseCache(CTask* /*pRequester*/)
{
    // Frees at most one cache per call, the blur buffer first, and reports whether anything was
    // freed.
    if (m_blur.FreeBuffer())
        return true;
    if (!m_imgBase.IsEmpty()) {
        m_imgBase.FreeData();
        return true;
    }
    return false;
}

std::unique_ptr<CTaskParams> CTaskCompensation::CreateParams()
{
    return std::make_unique<CTaskParamsCompensation>();
}

void CTaskCompensation::OnProcessingRestart(CTask* pStartTask)
{
    if (StartsBefore(pStartTask))
        m_imgBase.FreeData();
}

void CTaskCompensation::BuildStrengthCurve(int32_t nBright, int32_t nDark)
{
    // The curve is rebuilt only when a strength changes, and m_nCurveBuilds counts the rebuilds.
    if (nDark == m_nCurveDark && nBright == m_nCurveBright)
        return;
    BuildCompensationCurve(nBright, nDark, m_curve);
    m_nCurveDark = nDark;
    m_nCurveBright = nBright;
    ++m_nCurveBuilds;
}

int32_t CTaskCompensation::Run(int32_t /*nStage*/)
{
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    SetRange(0, 100);
    m_nPercent = 0;
    const float r = pInput->PercentToPixels(kEdgeBaseBlurPercent);
    // The kernel size is about 5r+1 rounded, then forced odd. For r=2 it is floor(11.5)|1=11,
    // giving a border of 5.
    const int32_t k = r == 0.0f ? 0 : static_cast<int32_t>(std::floor(5.0f * r + 1.0f + 0.5f)) | 1;
    if (!AddInputBorders(k / 2))
        return TASK_RESULT_FAILED;
    const uint32_t W = pInput->GetWidth(true), H = pInput->GetHeight(true);
    if (!AllocOutput(W, H))
        return TASK_RESULT_FAILED;

    // A base of another size than the bordered input (the borders follow
    // the panorama mode) would be read out of place.
    if (!m_imgBase.IsEmpty()
        && (m_imgBase.m_nWidth != pInput->GetWidth(false) || m_imgBase.m_nHeight != pInput->GetHeight(false)))
        m_imgBase.FreeData();

    // The base reads no setting; both strengths (code 3) are read only
    // after the last checkpoint.
    PassStage(1);
    if (m_imgBase.IsEmpty()) {
        SetProgressText(std::string(vxstr::kContrastCompensation) + " 1/2");
        ++m_nBaseBuilds;
        const int32_t rc = BuildEdgeAwareBaseGray(this, &m_blur, pInput, &m_imgBase);
        // A failed or partial base is discarded so that a later run rebuilds it instead of reusing
        // it.
        if (rc != 1) {
            m_imgBase.FreeData();
            return rc;
        }
    }
    PassStage(3);
    SetProgressText(std::string(vxstr::kContrastCompensation) + " 2/2");
    SetRange(0, 100);
    m_nPercent = 0;
    const auto& p = static_cast<const CTaskParamsCompensation&>(*m_pParamsLast);
    BuildStrengthCurve(p.m_nBrightAreas, p.m_nDarkAreas);
    return RunParallel(this, CompensateRows, static_cast<int32_t>(m_pOutput->m_nHeight), nullptr, pInput, &m_imgBase,
        m_curve, m_pOutput.get());
}
