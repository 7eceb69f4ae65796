/*
 * Runs the two-set shadow and highlight effect. Prepare adds a check of the three second tables to
 * the base's checks. ProcessRows gathers all six tables and the memory layout into SLut2RowParams
 * once per band. Each row goes through ApplyLut2Row, which picks the template instance for the
 * layout, so the pixel loop has no branch on layout.
 */
#include "image/effects/CAImageEffectLUT2_RGB16.h"

#include "image/colour/ColorMath.h"
#include "image/core/CAImage.h"

namespace {

// One pixel layout: blue at word nBlue, red at word 2 - nBlue.
template <int nBlue> void MixRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLut2RowParams& p)
{
    constexpr int nRed = 2 - nBlue;
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
        const uint16_t b = pSrc[nBlue], g = pSrc[1], r = pSrc[nRed];
        const uint32_t nLuma = LumaSumY15(r, g, b) >> 15;
        // The three branches join without a step. At Y = 32768, t = 0 gives the second set alone.
        // At Y = 49152, t = 16384 gives the first set alone.
        if (nLuma <= 32767) {
            pDst[nBlue] = p.pLut2B[b];
            pDst[1] = p.pLut2G[g];
            pDst[nRed] = p.pLut2R[r];
        } else if (nLuma > 49152) {
            pDst[nBlue] = p.pLutB[b];
            pDst[1] = p.pLutG[g];
            pDst[nRed] = p.pLutR[r];
        } else {
            // t <= 16384: the weighted sum stays below 2^31.
            const uint32_t t = nLuma - 32768;
            auto mix = [t](uint32_t nHigh, uint32_t nShadow) {
                // For example, t = 8192 gives the average of the two tables' values. t = 4096
                // weighs the highlight value by one quarter.
                return static_cast<uint16_t>((t * nHigh + (16384 - t) * nShadow) >> 14);
            };
            // Both tables are indexed by the same sample. Only the weights depend on the
            // luminance.
            pDst[nBlue] = mix(p.pLutB[b], p.pLut2B[b]);
            pDst[1] = mix(p.pLutG[g], p.pLut2G[g]);
            pDst[nRed] = mix(p.pLutR[r], p.pLut2R[r]);
        }
    }
}

} // namespace

void ApplyLut2Row(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLut2RowParams& params)
{
    if (params.bBlueFirst)
        MixRow<0>(pSrc, pDst, nWidth, params);
    else
        MixRow<2>(pSrc, pDst, nWidth, params);
}

int CAImageEffectLUT2_RGB16::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask)
{
    const int nResult = CAImageEffectLUT_RGB16::Prepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask);
    if (nResult != EFFECT_DONE)
        return nResult;
    if (m_pLut2R == nullptr || m_pLut2G == nullptr || m_pLut2B == nullptr)
        return -1;
    return EFFECT_DONE;
}

int CAImageEffectLUT2_RGB16::ProcessRows(EffectJob* pJob)
{
    SLut2RowParams params;
    params.pLutR = m_pLutR;
    params.pLutG = m_pLutG;
    params.pLutB = m_pLutB;
    params.pLut2R = m_pLut2R;
    params.pLut2G = m_pLut2G;
    params.pLut2B = m_pLut2B;
    // The layout is read once per job from the source. CheckLutImages requires the destination to
    // be of the same kind.
    params.bBlueFirst = pJob->pImageSrc->m_nImageKind != IMAGE_KIND_RGB16_MT;
    return ProcessLutBand<uint16_t>(pJob,
        [&params](const uint16_t* pIn, uint16_t* pOut, uint32_t nWidth) { ApplyLut2Row(pIn, pOut, nWidth, params); });
}
