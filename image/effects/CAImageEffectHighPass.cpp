/*
 * Turns the blur into a high pass. Only 16-bit gray is accepted. The blur's second phase is
 * replaced: each group of columns comes back blurred, and the group's blurred values are
 * subtracted from the source around mid-grey, row by row.
 */
#include "image/effects/CAImageEffectHighPass.h"

#include "image/core/CAImage.h"

bool CAImageEffectHighPass::AcceptsKind(uint32_t nKind) const
{
    return nKind == IMAGE_KIND_GRAY16;
}

int CAImageEffectHighPass::ProcessColumns(EffectJob* pJob, const SBlurTables& tables)
{
    CAImage* pSrc = pJob->pImageSrc;
    CAImage* pDst = pJob->pImageDst;
    const size_t h = pSrc->m_nHeight;
    return BlurColumnGroups<uint16_t>(pJob, tables, true, [&](uint32_t x0, uint32_t nColumns, const uint16_t* pBlur) {
        for (size_t y = 0; y < h; ++y) {
            // In place the source row is the destination row: each sample is
            // read before it is written.
            const uint16_t* pIn = reinterpret_cast<const uint16_t*>(pSrc->GetPixelPtr(static_cast<uint32_t>(y), x0));
            uint16_t* pOut = reinterpret_cast<uint16_t*>(pDst->GetPixelPtr(static_cast<uint32_t>(y), x0));
            for (uint32_t g = 0; g < nColumns; ++g) {
                // pBlur holds the group by column: column g at row y is pBlur[g * h + y]. For
                // example, source 1000 and blur 1200 give 32567. Source 0 and blur 65535 give
                // -32768, which is clamped to 0.
                const int32_t v = static_cast<int32_t>(pIn[g]) - pBlur[g * h + y] + 32767;
                pOut[g] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
            }
        }
    });
}
