/*
 * Keeps the vignetting settings (amount, radius, sharpness, colour correction) in a parameter
 * record that can be copied, compared and archived, and runs the luma/chroma vignetting effect
 * with them. Run reads the snapshot record m_pParamsLast rather than the edited one. It sizes both
 * output planes to the input and hands input, output and the task itself (for progress) to
 * m_effect.
 */
#include "tasks/finish/CTaskVignetting.h"

#include "image/pixels/CAImageYUV16.h"

#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsVignetting::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    // The static cast assumes other is a vignetting record; IsEqual uses a dynamic cast instead
    // and gives false for any other record type.
    const auto& o = static_cast<const CTaskParamsVignetting&>(other);
    m_nAmount = o.m_nAmount;
    m_nRadius = o.m_nRadius;
    m_nSharpness = o.m_nSharpness;
    m_nColorCorrection = o.m_nColorCorrection;
}

bool CTaskParamsVignetting::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsVignetting*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_nAmount == o->m_nAmount && m_nRadius == o->m_nRadius
        && m_nSharpness == o->m_nSharpness && m_nColorCorrection == o->m_nColorCorrection;
}

void CTaskParamsVignetting::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        if (ar.GetObjectSchema() >= 28)
            CTaskParams::Serialize(ar);
        ar << m_nAmount << m_nRadius << m_nSharpness << m_nColorCorrection;
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsVignetting r;
    // The copy starts from the present values, so reading an archive below schema 28 keeps the
    // present base fields.
    r.CopyFrom(*this);
    if (ar.GetObjectSchema() >= 28)
        r.CTaskParams::Serialize(ar);
    ar >> r.m_nAmount >> r.m_nRadius >> r.m_nSharpness >> r.m_nColorCorrection;
    if (!ar.IsOk())
        return;
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Task

CTaskVignetting::CTaskVignetting()
{
    m_nKind = TASK_KIND_VIGNETTING;
}

CTaskVignetting::~CTaskVignetting()
{
    m_effect.FreeBuffer();
}

bool CTaskVignetting::CreateOutput()
{
    return CreateOwnedOutput<CAImageYUV16>();
}

bool CTaskVignetting::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsVignetting*>(m_pParams.get());
    return p == nullptr || !p->m_bEnabled || p->m_nAmount == 0;
}

std::unique_ptr<CTaskParams> CTaskVignetting::CreateParams()
{
    return std::make_unique<CTaskParamsVignetting>();
}

int32_t CTaskVignetting::Run(int32_t /*nStage*/)
{
    SetProgressText(vxstr::kVignetting);
    SetRange(0, 100);
    m_nPercent = 0;
    auto* pInput = dynamic_cast<CAImageYUV16*>(GetInputImage());
    if (pInput == nullptr || pInput->IsEmpty())
        return TASK_RESULT_FAILED;
    // Both flags true: the output owns its luma and chroma planes instead of borrowing the
    // input's.
    if (!AllocYuvOutput(pInput->GetWidth(false), pInput->GetHeight(false), pInput, true, true))
        return TASK_RESULT_FAILED;

    // Edits go to m_pParams; the run reads only the snapshot in m_pParamsLast.
    const auto& p = static_cast<const CTaskParamsVignetting&>(*m_pParamsLast);
    m_effect.nAmount = p.m_nAmount;
    m_effect.nRadius = p.m_nRadius;
    m_effect.nSharpness = p.m_nSharpness;
    m_effect.nColorCorrection = p.m_nColorCorrection;
    return m_effect.Run(pInput, nullptr, nullptr, m_pOutput.get(), this, true, true, -1);
}
