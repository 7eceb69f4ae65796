/*
 * Keeps the exposure table in the work buffer, behind the 32-bit code it was built for.
 * OnBufferChanged stamps a new buffer with kNoTableCode. Prepare rebuilds the table when the
 * stored code differs from m_nExposure. It then points all three tables at the buffer's table at
 * full strength and runs the base's image and table checks. BuildLUT given a table of its own
 * fills only that table and leaves the cached code alone.
 */
#include "image/effects/CAImageEffectExposure.h"

#include <cstring>

uint32_t CAImageEffectExposure::GetBufferSize(
    CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* /*pImageDst*/, int32_t /*nWorkerThreads*/)
{
    return kBufferBytes;
}

void CAImageEffectExposure::OnBufferChanged()
{
    // A buffer of at least 4 bytes is stamped so that the next Prepare rebuilds. A buffer shorter
    // than kBufferBytes still fails HasBuffer in Prepare.
    if (m_pBuffer != nullptr && m_nBufferSize >= 4)
        SetCachedCode(kNoTableCode);
}

int32_t CAImageEffectExposure::GetCachedCode() const
{
    int32_t nCode = 0;
    // The code is copied bytewise, so the buffer's alignment does not matter.
    std::memcpy(&nCode, m_pBuffer, sizeof(nCode));
    return nCode;
}

void CAImageEffectExposure::SetCachedCode(int32_t nCode)
{
    std::memcpy(m_pBuffer, &nCode, sizeof(nCode));
}

int CAImageEffectExposure::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask)
{
    if (!HasBuffer())
        return EFFECT_NO_MEMORY;
    // The marker code itself is no table: a record holding it gets one built.
    if (GetCachedCode() != m_nExposure || m_nExposure == kNoTableCode)
        BuildLUT(nullptr, nullptr, nullptr);
    // A false from BuildLUT for an unlisted code is not checked. The identity table it leaves is
    // used.
    m_pLutR = m_pLutG = m_pLutB = BufferTable();
    m_nStrength = 65535;
    return CAImageEffectLUT_RGB16::Prepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask);
}

bool CAImageEffectExposure::BuildLUT(uint16_t* pLut, void* /*pReserved1*/, void* /*pReserved2*/)
{
    if (pLut != nullptr)
        return BuildExposureTable(pLut, m_nExposure);
    if (!HasBuffer())
        return false;
    const bool bListed = BuildExposureTable(BufferTable(), m_nExposure);
    // The code is stored even when it is not listed, so a later run with the same code reuses the
    // identity table without rebuilding.
    SetCachedCode(m_nExposure);
    return bListed;
}
