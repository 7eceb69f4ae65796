#pragma once
// 256-bin histogram of one 8-bit channel, with median, weighted-sum and
// quantile searches. Quantiles are in units of 1/100000.

#include <cstdint>

class CHistogram {
public:
    CHistogram();

    void Clear();
    uint64_t GetTotal64() const;
    uint64_t GetWeightedSum() const;
    uint32_t GetMedian() const;
    uint32_t GetLowPercentile(int32_t nQuantile, bool bWeighted) const;
    uint32_t GetHighPercentile(int32_t nQuantile, bool bWeighted) const;

    uint32_t m_bins[256];
    uint32_t m_nTotal;
};
