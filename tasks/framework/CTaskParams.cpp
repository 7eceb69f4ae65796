#include "tasks/framework/CTaskParams.h"

void CTaskParams::CopyFrom(const CTaskParams& other)
{
    m_bEnabled = other.m_bEnabled;
}

bool CTaskParams::IsEqual(const CTaskParams& other) const
{
    return m_bEnabled == other.m_bEnabled;
}

void CTaskParams::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteBOOL(m_bEnabled);
    } else if (ar.GetObjectSchema() <= 16) {
        m_bEnabled = true;
    } else {
        bool bEnabled = false;
        if (ar.ReadBOOL(bEnabled))
            m_bEnabled = bEnabled;
    }
}

bool CTaskParams::StoreToMemFile(CMemFile* pFile)
{
    if (pFile == nullptr)
        return false;
    Archive ar;
    ar.SetObjectSchema(kTaskParamsSchema);
    Serialize(ar);
    if (!ar.IsOk())
        return false;
    pFile->m_bytes = ar.GetBytes();
    return true;
}

bool CTaskParams::LoadFromMemFile(const CMemFile* pFile)
{
    if (pFile == nullptr)
        return false;
    // A record that cannot be read is left as it was by its own Serialize;
    // reading it again from a copy would apply the load rules a second time
    // (a resize record always opens at the default size).
    Archive ar(pFile->m_bytes);
    ar.SetObjectSchema(kTaskParamsSchema);
    Serialize(ar);
    return ar.IsOk();
}
