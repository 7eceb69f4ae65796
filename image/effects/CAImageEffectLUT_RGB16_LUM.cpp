/*
 * Maps 16-bit RGB pixels through per-colour tables indexed by luminance. ProcessRows copies the
 * tables, strength and layout into SLutByLuminanceRowParams once per band. MapByLuminanceRow picks
 * one of four template instances, by layout and by whether the strength is exactly 65535, so the
 * pixel loop branches on neither. Prepare is the base's, so all three tables must be set.
 */
#include "image/effects/CAImageEffectLUT_RGB16_LUM.h"

#include "image/colour/ColorMath.h"
#include "image/core/CAImage.h"

namespace {

// One pixel layout: blue at word nBlue, red at word 2 - nBlue.
template <int nBlue, bool bFull>
void MapRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLutByLuminanceRowParams& p)
{
    constexpr int nRed = 2 - nBlue;
    const int64_t nStrength = p.nStrength;
    // 64-bit: (table - v) * strength reaches about 2^32. >> 16 floors, and
    // the result lies between v and the table's value.
    auto blend = [nStrength](int64_t v, int64_t nTable) {
        // For example, strength 32768 with v = 1000 and table 3000 gives 2000. Strength 0 keeps v.
        // Strength 65534 with v = 0 and table 65535 gives 65533, not 65535.
        return static_cast<uint16_t>(v + (((nTable - v) * nStrength) >> 16));
    };
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
        const uint16_t b = pSrc[nBlue], g = pSrc[1], r = pSrc[nRed];
        const uint32_t nLuma = LumaSumY15(r, g, b) >> 15;
        if constexpr (bFull) {
            // The samples enter only through Y, so two pixels of equal luminance get the same
            // output colour.
            pDst[nBlue] = p.pLutB[nLuma];
            pDst[1] = p.pLutG[nLuma];
            pDst[nRed] = p.pLutR[nLuma];
        } else {
            pDst[nBlue] = blend(b, p.pLutB[nLuma]);
            pDst[1] = blend(g, p.pLutG[nLuma]);
            pDst[nRed] = blend(r, p.pLutR[nLuma]);
        }
    }
}

} // namespace

void MapByLuminanceRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SLutByLuminanceRowParams& params)
{
    // Only exactly 65535 is the full mapping. 65534 already blends.
    const bool bFull = params.nStrength == 65535;
    if (params.bBlueFirst) {
        if (bFull)
            MapRow<0, true>(pSrc, pDst, nWidth, params);
        else
            MapRow<0, false>(pSrc, pDst, nWidth, params);
    } else {
        if (bFull)
            MapRow<2, true>(pSrc, pDst, nWidth, params);
        else
            MapRow<2, false>(pSrc, pDst, nWidth, params);
    }
}

int CAImageEffectLUT_RGB16_LUM::ProcessRows(EffectJob* pJob)
{
    SLutByLuminanceRowParams params;
    params.pLutR = m_pLutR;
    params.pLutG = m_pLutG;
    params.pLutB = m_pLutB;
    params.nStrength = m_nStrength;
    params.bBlueFirst = pJob->pImageSrc->m_nImageKind != IMAGE_KIND_RGB16_MT;
    return ProcessLutBand<uint16_t>(pJob, [&params](const uint16_t* pIn, uint16_t* pOut, uint32_t nWidth) {
        MapByLuminanceRow(pIn, pOut, nWidth, params);
    });
}
