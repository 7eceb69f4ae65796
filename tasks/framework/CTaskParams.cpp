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
        ar.ReadBOOL(m_bEnabled);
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
    // Keep the record's own form, so that a file that cannot be read leaves
    // the record unchanged.
    Archive backup;
    backup.SetObjectSchema(kTaskParamsSchema);
    Serialize(backup);

    Archive ar(pFile->m_bytes);
    ar.SetObjectSchema(kTaskParamsSchema);
    Serialize(ar);
    if (ar.IsOk())
        return true;
    Archive restore(backup.GetBytes());
    restore.SetObjectSchema(kTaskParamsSchema);
    Serialize(restore);
    return false;
}
