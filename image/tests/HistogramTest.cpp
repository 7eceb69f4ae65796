#include "image/core/CHistogram.h"

#include <gtest/gtest.h>

namespace {

CHistogram Even100()
{
    CHistogram h; // 1000 pixels spread over bins 0..99, 10 each
    for (int i = 0; i < 100; ++i)
        h.m_bins[i] = 10;
    return h;
}

TEST(Histogram, EmptyAndZeroQuantile)
{
    CHistogram empty;
    EXPECT_EQ(empty.GetMedian(), 0u);
    EXPECT_EQ(empty.GetWeightedSum(), 0u);
    for (bool bWeighted : { false, true }) {
        EXPECT_EQ(empty.GetLowPercentile(25000, bWeighted), 0u);
        EXPECT_EQ(empty.GetHighPercentile(25000, bWeighted), 255u);
        // Quantile 0: target 0, whatever the counts.
        CHistogram h = Even100();
        EXPECT_EQ(h.GetLowPercentile(0, bWeighted), 0u);
        EXPECT_EQ(h.GetHighPercentile(0, bWeighted), 255u);
    }
}

TEST(Histogram, MedianAndPlainQuantiles)
{
    CHistogram single;
    single.m_bins[128] = 1000;
    EXPECT_EQ(single.GetMedian(), 128u);
    EXPECT_EQ(single.GetLowPercentile(25000, false), 128u);
    EXPECT_EQ(single.GetHighPercentile(25000, false), 128u);

    CHistogram h = Even100();
    EXPECT_EQ(h.GetLowPercentile(25000, false), 24u);
    EXPECT_EQ(h.GetHighPercentile(25000, false), 75u);
    EXPECT_EQ(h.GetMedian(), 49u);
}

TEST(Histogram, WeightedSearchesUseTheGrowingThreshold)
{
    // 1000 pixels in bins 0..99: T = 250 for 25 %. The low search needs
    // r >= 255/(255-i) * 250: at i = 26 r = 270 < 278.38, at i = 27
    // r = 280 >= 279.61.
    CHistogram h = Even100();
    EXPECT_EQ(h.GetLowPercentile(25000, true), 27u);
    // From the top the bins are empty until 99, so r grows from 10 at i = 99;
    // the threshold there is 255/99*250 = 643.9 and is never reached before
    // r = 1000 at i = 0, which is not tested: the search ends at 0.
    EXPECT_EQ(h.GetHighPercentile(25000, true), 0u);

    // The threshold grows towards the far end: from the bright end the
    // search stops at 250 (900 >= 255/250 * 250); from the dark end the
    // threshold at 250 is 255/5 * 250 = 12750, so it runs to the end.
    CHistogram bright;
    bright.m_bins[250] = 900;
    bright.m_bins[10] = 100;
    EXPECT_EQ(bright.GetHighPercentile(25000, true), 250u);
    EXPECT_EQ(bright.GetLowPercentile(25000, false), 250u);
    EXPECT_EQ(bright.GetLowPercentile(25000, true), 255u);
}

TEST(Histogram, WeightedSumAndSixtyFourBitTotals)
{
    CHistogram a;
    a.m_bins[0] = 1;
    EXPECT_EQ(a.GetWeightedSum(), 1u);
    CHistogram b;
    b.m_bins[255] = 1;
    EXPECT_EQ(b.GetWeightedSum(), 256u);

    CHistogram big; // 2 * 0xFFFFFFFF pixels: the sums must not wrap
    big.m_bins[0] = 0xFFFFFFFFu;
    big.m_bins[200] = 0xFFFFFFFFu;
    EXPECT_EQ(big.GetTotal64(), 2ull * 0xFFFFFFFFull);
    EXPECT_EQ(big.GetMedian(), 0u);
    EXPECT_EQ(big.GetLowPercentile(75000, false), 200u);
    EXPECT_EQ(big.GetWeightedSum(), 0xFFFFFFFFull * 202ull);
}

} // namespace
