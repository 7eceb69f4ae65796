/*
 * Adds the sharpening half of an unsharp mask to the blur effect. ProcessColumns gets each column
 * group's blurred samples from BlurColumnGroups and writes, row by row, each source sample plus
 * its scaled difference from the blur. The gain comes from a table built once per call. Formats
 * the blur does not handle go to ProcessOtherFormat instead.
 */
#include "image/effects/CAImageEffectSharpen.h"

#include "image/core/CAImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// trunc(amount * 4096 / 100) with a single-precision division.
int64_t SharpenGain(int32_t nAmount)
{
    // Example: amount 150 gives 614400 / 100 = 6144, a gain of 1.5 in 12-bit fixed point.
    const float f = static_cast<float>(static_cast<int64_t>(nAmount) * 4096) / 100.0f;
    return static_cast<int64_t>(std::trunc(f));
}

} // namespace

int CAImageEffectSharpen::ProcessOtherFormat(EffectJob* pJob)
{
    // The band still meets the barrier that the blurring bands wait at; a stop during the wait
    // gives 0.
    if (!WaitBarrier(pJob->pBarrier))
        return EFFECT_STOPPED;
    return EFFECT_DONE;
}

int CAImageEffectSharpen::ProcessColumns(EffectJob* pJob, const SBlurTables& tables)
{
    CAImage* pSrc = pJob->pImageSrc;
    CAImage* pDst = pJob->pImageDst;
    const uint32_t nKind = pSrc->m_nImageKind;
    const size_t h = pSrc->m_nHeight;
    SSharpenParams params;
    params.nGain = SharpenGain(m_nAmount);
    params.nThreshold = m_nThreshold;
    params.nMax = nKind == IMAGE_KIND_GRAY8 ? 255 : 65535;

    // k for every |d| (which never exceeds the largest sample): |d| * gain /
    // threshold below the threshold, else gain; looked up without a branch
    // or a division per sample.
    std::vector<int64_t> gains(static_cast<size_t>(params.nMax) + 1);
    for (int64_t a = 0; a <= params.nMax; ++a)
        gains[static_cast<size_t>(a)] = a < params.nThreshold ? a * params.nGain / params.nThreshold : params.nGain;
    const int64_t* pGains = gains.data();
    const int64_t nMax = params.nMax;
    auto sharpen = [nMax, pGains](int64_t v, int64_t b) {
        const int64_t d = v - b;
        // Example with gain 4096: d = -200 gives v + (-819200 >> 12) = v - 200, before the clamp
        // to 0..nMax.
        const int64_t out = v + ((d * pGains[d < 0 ? -d : d]) >> 12);
        return out < 0 ? 0 : (out > nMax ? nMax : out);
    };

    auto run = [&]<class T, int C>() {
        // A group's blurred values are stored column by column, h values a column and C channels
        // each, hence the index (g * h + y) * C + c. Each output sample reads only its own input
        // sample and that value, so source and destination may be the same image.
        return BlurColumnGroups<T>(pJob, tables, true, [&](uint32_t x0, uint32_t nColumns, const T* pBlur) {
            for (size_t y = 0; y < h; ++y) {
                const T* pIn = reinterpret_cast<const T*>(pSrc->GetPixelPtr(static_cast<uint32_t>(y), x0));
                T* pOut = reinterpret_cast<T*>(pDst->GetPixelPtr(static_cast<uint32_t>(y), x0));
                for (uint32_t g = 0; g < nColumns; ++g)
                    for (int c = 0; c < C; ++c)
                        pOut[g * C + c] = static_cast<T>(sharpen(pIn[g * C + c], pBlur[(g * h + y) * C + c]));
            }
        });
    };
    switch (nKind) {
    case IMAGE_KIND_RGB16:
        return run.template operator()<uint16_t, 3>();
    case IMAGE_KIND_GRAY16:
        return run.template operator()<uint16_t, 1>();
    case IMAGE_KIND_GRAY8:
        return run.template operator()<uint8_t, 1>();
    // Other kinds write nothing and report 1.
    default:
        return EFFECT_DONE;
    }
}
