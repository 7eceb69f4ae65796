/*
 * Counts of one 8-bit channel in 256 bins, with totals, a weighted sum, the median and quantile
 * bins; each search sums counts in 64 bits and stops where the running sum reaches a target.
 */
#include "image/core/CHistogram.h"

#include <cstring>

CHistogram::CHistogram()
{
    Clear();
}

void CHistogram::Clear()
{
    std::memset(m_bins, 0, sizeof(m_bins));
    m_nTotal = 0;
}

uint64_t CHistogram::GetTotal64() const
{
    uint64_t s = 0;
    for (uint32_t v : m_bins)
        s += v;
    return s;
}

uint64_t CHistogram::GetWeightedSum() const
{
    uint64_t s = 0;
    for (uint32_t i = 0; i < 256; ++i)
        s += static_cast<uint64_t>(i + 1) * m_bins[i];
    return s;
}

uint32_t CHistogram::GetMedian() const
{
    // Counts 1, 1, 2 in bins 0..2 give half 2 and bin 1; an empty histogram gives bin 0.
    const uint64_t half = GetTotal64() >> 1;
    uint64_t r = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        r += m_bins[i];
        if (r >= half)
            return i;
    }
    return 0;
}

// The target is nQuantile * S / 100000 with the product first; a negative
// quantile is taken as 0.
static uint64_t QuantileTarget(int32_t nQuantile, uint64_t s)
{
    if (nQuantile <= 0)
        return 0;
    return static_cast<uint64_t>(nQuantile) * s / 100000u;
}

uint32_t CHistogram::GetLowPercentile(int32_t nQuantile, bool bWeighted) const
{
    const uint64_t t = QuantileTarget(nQuantile, GetTotal64());
    uint64_t r = 0;
    if (!bWeighted) {
        for (uint32_t i = 0; i < 255; ++i) {
            r += m_bins[i];
            if (r >= t)
                return i;
        }
        return 255;
    }
    const float ft = static_cast<float>(t);
    for (uint32_t i = 0; i < 255; ++i) {
        r += m_bins[i];
        // The target is scaled by 255 / (255 - i), about 2 at bin 127; bin 255 is never tested,
        // since its divisor would be 0.
        const float w = 255.0f / static_cast<float>(255 - i);
        if (static_cast<float>(r) >= w * ft)
            return i;
    }
    return 255;
}

uint32_t CHistogram::GetHighPercentile(int32_t nQuantile, bool bWeighted) const
{
    const uint64_t t = QuantileTarget(nQuantile, GetTotal64());
    uint64_t r = 0;
    const float ft = static_cast<float>(t);
    for (uint32_t i = 255; i >= 1; --i) {
        r += m_bins[i];
        if (!bWeighted) {
            if (r >= t)
                return i;
        } else {
            // Weight 255 / i is 1 at bin 255 and grows downward; bin 0 is never tested and is the
            // fallback.
            const float w = 255.0f / static_cast<float>(i);
            if (static_cast<float>(r) >= w * ft)
                return i;
        }
    }
    return 0;
}
