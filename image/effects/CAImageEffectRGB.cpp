/*
 * Builds each colour table by composing that colour's curve with the master curve, then runs the
 * RGB16 table effect at full strength.
 */
#include "image/effects/CAImageEffectRGB.h"

#include <vector>

int CAImageEffectRGB::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask)
{
    // Tables are rebuilt only when m_bChanged is set; a failed build returns before the table
    // pointers are set.
    if (m_bChanged && !BuildLUT(nullptr, nullptr, nullptr))
        return -1;
    m_pLutR = m_LutR.data();
    m_pLutG = m_LutG.data();
    m_pLutB = m_LutB.data();
    m_nStrength = 65535;
    return CAImageEffectLUT_RGB16::Prepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask);
}

bool CAImageEffectRGB::BuildLUT(uint16_t* /*pLut*/, void* /*pReserved1*/, void* /*pReserved2*/)
{
    for (const CRGBArray& curve : m_Curves)
        if (curve.empty())
            return false;
    m_Curves[0].BuildCurve(m_LutMaster.data(), m_nGamma[0]);
    std::vector<uint16_t> channel(kLutSize);
    std::array<uint16_t, kLutSize>* pTables[3] = { &m_LutR, &m_LutG, &m_LutB };
    for (int c = 0; c < 3; ++c) {
        m_Curves[c + 1].BuildCurve(channel.data(), m_nGamma[c + 1]);
        std::array<uint16_t, kLutSize>& table = *pTables[c];
        for (uint32_t i = 0; i < kLutSize; ++i)
            table[i] = channel[m_LutMaster[i]];
    }
    m_bChanged = false;
    return true;
}
