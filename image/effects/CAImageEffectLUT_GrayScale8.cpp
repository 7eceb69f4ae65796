/*
 * Runs the caller's 256-entry table over 8-bit gray rows. Prepare checks the images with an 8-bit
 * gray kind test and checks that the table is set. ProcessRows feeds each row of the job's band to
 * ApplyLut8Row.
 */
#include "image/effects/CAImageEffectLUT_GrayScale8.h"

#include "image/core/CAImage.h"
#include "image/effects/CAImageEffectLUT.h"

void ApplyLut8Row(const uint8_t* pSrc, uint8_t* pDst, uint32_t nWidth, const uint8_t* pLut)
{
    for (uint32_t x = 0; x < nWidth; ++x)
        pDst[x] = pLut[pSrc[x]];
}

int CAImageEffectLUT_GrayScale8::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    // The lambda captures nothing, so it converts to the plain function pointer that
    // CheckLutImages takes.
    const int nResult = CheckLutImages(pImageSrc, pImageDst, [](uint32_t nKind) { return nKind == IMAGE_KIND_GRAY8; });
    if (nResult != EFFECT_DONE)
        return nResult;
    if (m_pLut8 == nullptr)
        return -1;
    return EFFECT_DONE;
}

int CAImageEffectLUT_GrayScale8::ProcessRows(EffectJob* pJob)
{
    const uint8_t* pLut = m_pLut8;
    return ProcessLutBand<uint8_t>(
        pJob, [pLut](const uint8_t* pIn, uint8_t* pOut, uint32_t nWidth) { ApplyLut8Row(pIn, pOut, nWidth, pLut); });
}

bool CAImageEffectLUT_GrayScale8::BuildLUT(uint8_t* /*pLut*/, void* /*pReserved1*/, void* /*pReserved2*/)
{
    // Always false. The table comes only from m_pLut8.
    return false;
}
