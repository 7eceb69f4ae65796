#include "tasks/geometry/CTaskResize.h"

#include "image/effects/CAImageEffectResize.h"
#include "image/kernels/ResampleWeights.h"
#include "image/pixels/CAImageRGB16.h"

#include <algorithm>

void CTaskParamsResize::CopyFrom(const CTaskParams& other)
{
    m_nSizeIndex = static_cast<const CTaskParamsResize&>(other).m_nSizeIndex;
}

bool CTaskParamsResize::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsResize*>(&other);
    return o != nullptr && m_nSizeIndex == o->m_nSizeIndex;
}

void CTaskParamsResize::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        ar << m_nSizeIndex;
        return;
    }
    const uint32_t nSchema = ar.GetObjectSchema();
    int32_t nStored = 0;
    ar >> nStored;
    uint32_t nSkip = 0;
    if (nSchema <= 41)
        for (int i = 0; i < 3; ++i)
            ar >> nSkip;
    if (nSchema == 41)
        for (int i = 0; i < 16; ++i)
            ar >> nSkip;
    if (!ar.IsOk())
        return;
    // A project opens at the default preview size, whatever it was saved
    // with.
    m_nSizeIndex = 1;
}

uint32_t GetResizeLimit(int32_t nSizeIndex)
{
    static constexpr uint32_t kLimits[4] = { 800, 1280, 1920, 2560 };
    return nSizeIndex >= 0 && nSizeIndex < 4 ? kLimits[nSizeIndex] : 0;
}

void GetResizeTarget(uint32_t w, uint32_t h, int32_t nSizeIndex, uint32_t& nWidth, uint32_t& nHeight)
{
    nWidth = w;
    nHeight = h;
    const uint64_t M = GetResizeLimit(nSizeIndex);
    if (M == 0 || w == 0 || h == 0)
        return;
    // 64-bit products: the same quotients as 32-bit ones wherever those fit.
    if (w > M) {
        nWidth = static_cast<uint32_t>(M);
        nHeight = static_cast<uint32_t>(h * M / w);
    }
    if (nHeight > M) {
        nWidth = static_cast<uint32_t>(w * M / h);
        nHeight = static_cast<uint32_t>(M);
    }
    // A long, thin image keeps at least one row and one column.
    nWidth = std::max<uint32_t>(nWidth, 1);
    nHeight = std::max<uint32_t>(nHeight, 1);
}

CTaskResize::CTaskResize()
{
    m_nKind = TASK_KIND_RESIZE;
}

bool CTaskResize::CreateOutput()
{
    return CreateOwnedOutput<CAImageRGB16>();
}

bool CTaskResize::IsBypassed()
{
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr)
        return true;
    // The size is read under the input's lock: the task before may be
    // reallocating the image. When someone else holds the lock the answer of
    // the last pass stands (the pass asks with the input locked by itself).
    SImageLock* pLock = pInput->CreateLock(false);
    if (pLock == nullptr)
        return m_bBypassed;
    const bool bLocked = pLock->pLock->TryLock();
    const uint32_t w = bLocked ? pInput->GetWidth(false) : 0, h = bLocked ? pInput->GetHeight(false) : 0;
    ReleaseImageLock(pLock);
    if (!bLocked)
        return m_bBypassed;
    if (w <= kResizeBypassLimit && h <= kResizeBypassLimit)
        return true;
    // Full size: resampling to the same size would only copy the image.
    uint32_t nWidth = 0, nHeight = 0;
    GetResizeTarget(w, h, static_cast<const CTaskParamsResize*>(m_pParams.get())->m_nSizeIndex, nWidth, nHeight);
    return nWidth == w && nHeight == h;
}

std::unique_ptr<CTaskParams> CTaskResize::CreateParams()
{
    return std::make_unique<CTaskParamsResize>();
}

int32_t CTaskResize::Run(int32_t /*nStage*/)
{
    SetRange(0, 100);
    m_nPercent = 0;
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    const auto& p = static_cast<const CTaskParamsResize&>(*m_pParamsLast);
    uint32_t nWidth = 0, nHeight = 0;
    GetResizeTarget(pInput->GetWidth(false), pInput->GetHeight(false), p.m_nSizeIndex, nWidth, nHeight);
    if (!AllocOutput(nWidth, nHeight))
        return TASK_RESULT_FAILED;
    CAImageEffectResize resize;
    resize.m_pfnKernel = LanczosKernel4;
    resize.m_fRadius = 4.0f;
    return resize.Run(pInput, nullptr, nullptr, m_pOutput.get(), this, true, true, -1);
}
