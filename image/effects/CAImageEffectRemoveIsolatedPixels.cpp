/*
 * Gives the median's band loop kernels that replace a pixel by its window median only when enough
 * of its eight neighbours differ from it by more than the threshold.
 */
#include "image/effects/CAImageEffectRemoveIsolatedPixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// nMinDiffering: neighbours that must differ for the median to be taken.
template <class T, int nMinDiffering>
void RemoveIsolatedRow(const T* pAbove, const T* pRow, const T* pBelow, T* pOut, uint32_t nWidth, uint32_t nThreshold)
{
    if (nWidth < 3) {
        std::memcpy(pOut, pRow, static_cast<size_t>(nWidth) * sizeof(T));
        return;
    }
    pOut[0] = pRow[0];
    for (uint32_t x = 1; x + 1 < nWidth; ++x) {
        T p[9] = { pAbove[x - 1], pAbove[x], pAbove[x + 1], pRow[x - 1], pRow[x], pRow[x + 1], pBelow[x - 1], pBelow[x],
            pBelow[x + 1] };
        const int32_t c = pRow[x];
        int n = 0;
        for (int i = 0; i < 9; ++i) {
            // The difference is taken in signed 32 bits, so 16-bit samples cannot wrap; the
            // centre, index 4, is skipped.
            const uint32_t d = static_cast<uint32_t>(std::abs(static_cast<int32_t>(p[i]) - c));
            n += (i != 4 && d > nThreshold) ? 1 : 0;
        }
        // Take threshold 10, centre 200, six neighbours at 50 and two at 195: n is 6, so an 8-bit
        // image takes the median 50, while a 16-bit image needs 7 and keeps 200.
        pOut[x] = n >= nMinDiffering ? MedianOf9(p) : pRow[x];
    }
    pOut[nWidth - 1] = pRow[nWidth - 1];
}

} // namespace

void RemoveIsolatedRow8(const uint8_t* pAbove, const uint8_t* pRow, const uint8_t* pBelow, uint8_t* pOut,
    uint32_t nWidth, const SWindowParams& params)
{
    RemoveIsolatedRow<uint8_t, 6>(pAbove, pRow, pBelow, pOut, nWidth, params.nThreshold);
}

void RemoveIsolatedRow16(const uint16_t* pAbove, const uint16_t* pRow, const uint16_t* pBelow, uint16_t* pOut,
    uint32_t nWidth, const SWindowParams& params)
{
    RemoveIsolatedRow<uint16_t, 7>(pAbove, pRow, pBelow, pOut, nWidth, params.nThreshold);
}

int CAImageEffectRemoveIsolatedPixels::ProcessRows(EffectJob* pJob)
{
    SWindowParams params;
    params.nThreshold = m_nThreshold;
    return ProcessWindowRows(pJob, RemoveIsolatedRow8, RemoveIsolatedRow16, params);
}
