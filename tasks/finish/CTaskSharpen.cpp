#include "tasks/finish/CTaskSharpen.h"

#include "image/pixels/CAImageYUV16.h"
#include "tasks/framework/CTasks.h"

#include <algorithm>
#include <limits>
#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsSharpen::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    const auto& o = static_cast<const CTaskParamsSharpen&>(other);
    m_nRadius = o.m_nRadius;
    m_nThreshold = o.m_nThreshold;
    m_nAmount = o.m_nAmount;
}

bool CTaskParamsSharpen::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsSharpen*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_nRadius == o->m_nRadius && m_nThreshold == o->m_nThreshold
        && m_nAmount == o->m_nAmount;
}

void CTaskParamsSharpen::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        ar << m_nRadius << m_nThreshold << m_nAmount;
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsSharpen r;
    r.CopyFrom(*this);
    r.CTaskParams::Serialize(ar);
    ar >> r.m_nRadius >> r.m_nThreshold >> r.m_nAmount;
    if (!ar.IsOk())
        return;
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Task

CTaskSharpen::CTaskSharpen()
{
    m_nKind = TASK_KIND_SHARPEN;
}

CTaskSharpen::~CTaskSharpen()
{
    m_effect.FreeBuffer();
}

bool CTaskSharpen::CreateOutput()
{
    return CreateOwnedOutput<CAImageYUV16>();
}

SImageLock* CTaskSharpen::LockOutput()
{
    auto* pOut = dynamic_cast<CAImageYUV16*>(m_pOutput.get());
    if (pOut == nullptr)
        return CTask::LockOutput();
    return pOut->m_pLuma->CreateLock(true);
}

bool CTaskSharpen::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsSharpen*>(m_pParams.get());
    // The pass tests the bypass before it hands its run mode to the task:
    // inside a list the list's mode is the one of the pass.
    const int32_t nRunMode = m_pTasks != nullptr ? m_pTasks->m_nRunMode : m_nRunMode;
    return p == nullptr || !p->m_bEnabled || p->m_nAmount == 0 || nRunMode == RUN_MODE_PRESET_PREVIEW;
}

bool CTaskSharpen::ReleaseCache(CTask* /*pRequester*/)
{
    return m_effect.FreeBuffer();
}

std::unique_ptr<CTaskParams> CTaskSharpen::CreateParams()
{
    return std::make_unique<CTaskParamsSharpen>();
}

int32_t CTaskSharpen::Run(int32_t /*nStage*/)
{
    SetProgressText(vxstr::kSharpening);
    SetRange(0, 100);
    m_nPercent = 0;
    auto* pInput = dynamic_cast<CAImageYUV16*>(GetInputImage());
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    // Own luma; the chroma plane in use is the input's.
    if (!AllocYuvOutput(pInput->GetWidth(false), pInput->GetHeight(false), pInput, true, false))
        return TASK_RESULT_FAILED;
    auto* pOutput = static_cast<CAImageYUV16*>(m_pOutput.get());

    const auto& p = static_cast<const CTaskParamsSharpen&>(*m_pParamsLast);
    m_effect.m_fSigma = std::max(0.1f, static_cast<float>(p.m_nRadius) / 10);
    // A threshold from a damaged file must not overflow its 16-bit scale.
    m_effect.m_nThreshold = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(p.m_nThreshold) * 256,
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    m_effect.m_nAmount = p.m_nAmount;
    const int32_t r = m_effect.Run(pInput->m_pLuma, nullptr, nullptr, pOutput->m_pLuma, this, true, true, -1);
    m_effect.FreeBuffer();
    return r;
}
