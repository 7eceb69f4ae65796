// Luminance and weight maps of the three HDR modes on small fixtures.

#include "tasks/merge/HdrMaps.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "samples/BracketGenerator.h"
#include "tasks/framework/TaskTypes.h"
#include "tasks/merge/GhostRemoval.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Returns a writable reference to pixel x of row y through GetRow, even though the image is taken
// as const.
uint16_t& Gray(const CAImageGrayScale16& image, uint32_t x, uint32_t y)
{
    return reinterpret_cast<uint16_t*>(image.GetRow(y))[x];
}

// Makes n project items, each holding one rendered exposure of a w x h bracket and a path built
// from its index.
CThumbProjectList MakeItems(uint32_t w, uint32_t h, int32_t n)
{
    SBracketSpec spec;
    spec.nWidth = w;
    spec.nHeight = h;
    spec.nExposures = n;
    CThumbProjectList items;
    for (int32_t i = 0; i < n; ++i) {
        auto pItem = std::make_unique<CThumbItemProject>("/b/" + std::to_string(i) + ".tif");
        pItem->m_pImage = RenderExposure(spec, i);
        items.push_back(std::move(pItem));
    }
    return items;
}

} // namespace

TEST(HdrMapOps, ContrastFadesTowardWhiteAndAddHalfWraps)
{
    struct SCase {
        uint16_t v, b, expected;
    };
    // The cases show the blur-free difference |v - b| kept in full up to mid-grey, halved at three
    // quarters and cut to at most 1 at white.
    const SCase cases[] = {
        { 1000, 3000, 2000 },
        { 32768, 0, 32768 }, // mid-grey keeps its full contrast
        { 49152, 48152, 500 }, // three quarters: half
        { 65535, 0, 1 }, // white: at most 1
        { 65535, 65535, 0 },
        { 40000, 40000, 0 },
    };
    const uint32_t n = sizeof(cases) / sizeof(cases[0]);
    CAImageGrayScale16 v, b, out;
    ASSERT_TRUE(v.Allocate(n, 1));
    ASSERT_TRUE(b.Allocate(n, 1));
    ASSERT_TRUE(out.Allocate(n, 1));
    for (uint32_t x = 0; x < n; ++x) {
        Gray(v, x, 0) = cases[x].v;
        Gray(b, x, 0) = cases[x].b;
    }
    ASSERT_TRUE(ContrastAgainstBlur(v, b, out));
    for (uint32_t x = 0; x < n; ++x)
        EXPECT_EQ(Gray(out, x, 0), cases[x].expected) << x;

    CAImageGrayScale16 dst;
    ASSERT_TRUE(dst.Allocate(n, 1));
    Gray(dst, 0, 0) = 100;
    Gray(dst, 1, 0) = 65000;
    Gray(out, 0, 0) = 7;
    Gray(out, 1, 0) = 2000;
    ASSERT_TRUE(AddHalf(out, dst));
    // 7 halved truncates to 3, giving 103.
    EXPECT_EQ(Gray(dst, 0, 0), 103);
    // 65000 + 1000 goes past 65535 and wraps in 16 bits to 464.
    EXPECT_EQ(Gray(dst, 1, 0), static_cast<uint16_t>(65000 + 1000));

    // One more column than the others: both functions refuse images whose sizes differ.
    CAImageGrayScale16 other;
    ASSERT_TRUE(other.Allocate(n + 1, 1));
    EXPECT_FALSE(ContrastAgainstBlur(v, other, out));
    EXPECT_FALSE(AddHalf(other, dst));
}

class HdrMapsTest : public CAppStateFixture { };

TEST_F(HdrMapsTest, NaturalModeMakesFullSizeLuminanceMapsAndReplacesThem)
{
    CThumbProjectList items = MakeItems(37, 23, 2);
    CTaskProgress task;
    // Returns 1 on success and names the progress step after the first of the two items.
    ASSERT_EQ(BuildLumaMaps(&task, items), 1);
    EXPECT_EQ(task.GetProgressText(), "Image Fusion 1/2");
    for (auto& p : items) {
        ASSERT_TRUE(p->m_pLumaMap);
        EXPECT_FALSE(p->m_pWeightMap);
        EXPECT_EQ(p->m_pLumaMap->m_nWidth, 37u);
        EXPECT_EQ(p->m_pLumaMap->m_nHeight, 23u);
        CAImageGrayScale16 ref;
        ASSERT_TRUE(ref.Allocate(37, 23));
        // The reference is the image's grey copy at full size, which the luminance map must equal.
        ASSERT_TRUE(p->m_pImage->CopyTo(&ref, false));
        EXPECT_EQ(image_test::HashNominalRows(*p->m_pLumaMap), image_test::HashNominalRows(ref));
    }
    // A second run makes the maps again (addresses may be reused, so the
    // old map is spoiled first).
    const uint64_t nFirstHash = image_test::HashNominalRows(*items[0]->m_pLumaMap);
    items[0]->m_pLumaMap->Fill(0);
    ASSERT_EQ(BuildLumaMaps(&task, items), 1);
    EXPECT_EQ(image_test::HashNominalRows(*items[0]->m_pLumaMap), nFirstHash);

    SStoppedTask stopped;
    // A task that is already stopped makes the build return 0.
    EXPECT_EQ(BuildLumaMaps(&stopped.task, items), 0);
}

TEST_F(HdrMapsTest, ContrastModeMapsAreBlockMeansAndAFullSizeWeightMap)
{
    // 100 x 30: luminance maps of 12 x 3.
    CThumbProjectList items = MakeItems(100, 30, 2);
    // A null task is accepted. The maps are 1/8 of the image, truncated: 100 / 8 = 12 and 30 / 8 =
    // 3.
    ASSERT_EQ(BuildBlurMaps(nullptr, items), 1);
    for (auto& p : items) {
        ASSERT_TRUE(p->m_pLumaMap);
        ASSERT_TRUE(p->m_pWeightMap);
        EXPECT_EQ(p->m_pLumaMap->m_nWidth, 12u);
        EXPECT_EQ(p->m_pLumaMap->m_nHeight, 3u);
        EXPECT_EQ(p->m_pWeightMap->m_nWidth, 100u);
        EXPECT_EQ(p->m_pWeightMap->m_nHeight, 30u);
        std::unique_ptr<CAImageGrayScale16> ref(p->m_pImage->CreateScaledGray(8, nullptr));
        ASSERT_TRUE(ref);
        EXPECT_EQ(image_test::HashNominalRows(*p->m_pLumaMap), image_test::HashNominalRows(*ref));
    }
    // Items with a weight map are skipped.
    const CAImageGrayScale16* pKept = items[1]->m_pWeightMap.get();
    // Only item 0 loses its weight map. The rerun rebuilds that one and leaves item 1's map at the
    // same address.
    items[0]->m_pWeightMap.reset();
    ASSERT_EQ(BuildBlurMaps(nullptr, items), 1);
    EXPECT_EQ(items[1]->m_pWeightMap.get(), pKept);
    EXPECT_TRUE(items[0]->m_pWeightMap);

    // Too small for 1/8 maps.
    CThumbProjectList tiny = MakeItems(7, 7, 1);
    // A 7 x 7 image gives maps of 0 x 0, and the build returns -1.
    EXPECT_EQ(BuildBlurMaps(nullptr, tiny), -1);
}

TEST_F(HdrMapsTest, DetailModesAreTheSameOnAnyThreadCount)
{
    for (int32_t nMode : { HDR_MODE_CONTRAST, HDR_MODE_EDGES }) {
        std::vector<uint64_t> reference;
        for (int32_t nThreads : { 1, 2, 7 }) {
            // The global worker-thread count changes how the work is split, not the result.
            g_app.nWorkerThreads = nThreads;
            CThumbProjectList items = MakeItems(96, 64, 2);
            ASSERT_EQ(BuildHdrMaps(nullptr, items, nMode, RUN_MODE_PRESET_PREVIEW), 1) << nMode;
            std::vector<uint64_t> hashes;
            for (auto& p : items) {
                ASSERT_TRUE(p->m_pWeightMap);
                ASSERT_TRUE(p->m_pLumaMap);
                hashes.push_back(image_test::HashNominalRows(*p->m_pWeightMap));
                hashes.push_back(image_test::HashNominalRows(*p->m_pLumaMap));
            }
            // The hashes from the first thread count become the reference for the rest.
            if (reference.empty())
                reference = hashes;
            EXPECT_EQ(hashes, reference) << "mode " << nMode << ", " << nThreads << " threads";
        }
    }
}

// The curves between the exposures measured from the images themselves, a
// few rows at a time in bands across the worker threads, are the curves of
// their natural-mode luminance maps: on heights below, at and around the
// step and band heights and on odd widths, for every pair of a rendered
// bracket (darker onto brighter and back), on one thread, on thread counts
// whose bands start on odd rows and on more threads than rows.
TEST_F(HdrMapsTest, TransferCurveFromImagesEqualsTheCurveOfTheirLuminanceMaps)
{
    struct SSize {
        uint32_t w, h;
    };
    // Sizes from 1 x 1 up to tall thin and just-over-64 shapes, so bands and steps end both on and
    // off their boundaries.
    const SSize sizes[] = { { 1, 1 }, { 37, 23 }, { 61, 63 }, { 64, 64 }, { 33, 65 }, { 129, 130 }, { 7, 300 } };
    for (const SSize& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        CThumbProjectList items = MakeItems(s.w, s.h, 3);
        CTaskProgress task;
        ASSERT_EQ(BuildLumaMaps(&task, items), 1);
        for (size_t b = 0; b < items.size(); ++b)
            for (size_t d = 0; d < items.size(); ++d) {
                if (b == d)
                    continue;
                SCOPED_TRACE(testing::Message() << "pair " << b << ", " << d);
                // The two curves start filled with different values (1 and 2), so equality means
                // both functions wrote every entry.
                std::vector<uint16_t> fromMaps(kTransferCurveSize, 1);
                ASSERT_EQ(
                    BuildMapTransferLut(items[b]->m_pLumaMap.get(), items[d]->m_pLumaMap.get(), fromMaps.data()), 1);
                for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
                    g_app.nWorkerThreads = nThreads;
                    std::vector<uint16_t> fromImages(kTransferCurveSize, 2);
                    ASSERT_EQ(
                        BuildImageTransferLut(items[b]->m_pImage.get(), items[d]->m_pImage.get(), fromImages.data()), 1)
                        << nThreads;
                    EXPECT_EQ(fromImages, fromMaps) << nThreads << " threads";
                }
            }
    }
    // Images that do not suit leave the curve alone.
    CThumbProjectList items = MakeItems(20, 10, 1);
    CThumbProjectList other = MakeItems(20, 11, 1);
    std::vector<uint16_t> curve(kTransferCurveSize, 7);
    EXPECT_EQ(BuildImageTransferLut(items[0]->m_pImage.get(), other[0]->m_pImage.get(), curve.data()), 0);
    CAImageRGB16 empty;
    EXPECT_EQ(BuildImageTransferLut(items[0]->m_pImage.get(), &empty, curve.data()), 0);
    EXPECT_EQ(BuildImageTransferLut(nullptr, items[0]->m_pImage.get(), curve.data()), 0);
    // The fill of 7 survives, so no refused call wrote to the curve.
    EXPECT_EQ(curve, std::vector<uint16_t>(kTransferCurveSize, 7));
}
