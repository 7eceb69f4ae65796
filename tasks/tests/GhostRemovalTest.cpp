// Exposure transfer curves, their smoothers and the ghost removal over a
// rendered bracket with an object that moves into the last exposure.

#include "tasks/merge/GhostRemoval.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/EffectTestSupport.h"
#include "image/tests/ImageTestUtil.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

std::vector<float> EmptyRatios()
{
    return std::vector<float>(kRatioBins, kEmptyRatioBin);
}

void SetBgr(CAImage& image, uint32_t x, uint32_t y, uint16_t b, uint16_t g, uint16_t r)
{
    auto* p = reinterpret_cast<uint16_t*>(image.GetPixelPtr(y, x));
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

const uint16_t* Bgr(const CAImage& image, uint32_t x, uint32_t y)
{
    return reinterpret_cast<const uint16_t*>(image.GetPixelPtr(y, x));
}

} // namespace

TEST(GhostRatioKernel, CentreIsRoundedAndSideWeightsAreNot)
{
    float w33[33];
    BuildRatioKernel(kGhostRatioSmoother, w33);
    EXPECT_EQ(w33[16], 132.0f);
    // exp(-h^2/s) * exp(h^2/s) + 0.5: 1.5 at the ends, not floored to 1.
    EXPECT_NEAR(w33[0], 1.5f, 1e-3f);
    EXPECT_NEAR(w33[32], 1.5f, 1e-3f);
    EXPECT_EQ(w33[15], w33[17]);
    EXPECT_NE(w33[15], std::floor(w33[15]));

    float w13[13];
    BuildRatioKernel(kMapRatioSmoother, w13);
    EXPECT_EQ(w13[6], 90.0f);
    EXPECT_NEAR(w13[0], 1.5f, 1e-3f);
    EXPECT_NEAR(w13[12], 1.5f, 1e-3f);
}

TEST(GhostRatioGaps, RunsAreFilledLinearlyByFloatSteps)
{
    // A run of nine empty bins between 0 and 1000: steps of 1000 / 9.
    std::vector<float> r = EmptyRatios();
    r[0] = 0.0f;
    for (int32_t i = 10; i < kRatioBins; ++i)
        r[static_cast<size_t>(i)] = 1000.0f;
    FillRatioGaps(r.data());
    for (int32_t t = 0; t < 9; ++t)
        EXPECT_NEAR(r[static_cast<size_t>(1 + t)], t * 1000.0f / 9.0f, 1e-2f) << t;
    EXPECT_EQ(r[10], 1000.0f);

    // A run swallows a valid bin lower than the value before it; empty bins
    // at the top take the last value.
    r = EmptyRatios();
    r[0] = 500.0f;
    r[2] = 300.0f;
    for (int32_t i = 3; i < 250; ++i)
        r[static_cast<size_t>(i)] = 800.0f;
    FillRatioGaps(r.data());
    EXPECT_EQ(r[1], 500.0f);
    EXPECT_EQ(r[2], 650.0f);
    EXPECT_EQ(r[3], 800.0f);
    for (int32_t i = 250; i < kRatioBins; ++i)
        EXPECT_EQ(r[static_cast<size_t>(i)], 800.0f);

    // Nothing measured: all zero.
    r = EmptyRatios();
    FillRatioGaps(r.data());
    for (float v : r)
        EXPECT_EQ(v, 0.0f);
}

TEST(GhostRatioSmoothing, KeepsRampsAndUsesTheEdgeValues)
{
    // A linear ramp survives the symmetric kernel away from the ends.
    std::vector<float> r(kRatioBins);
    for (int32_t i = 0; i < kRatioBins; ++i)
        r[static_cast<size_t>(i)] = 256.0f * i + 100.0f;
    std::vector<float> m = r;
    SmoothRatioCurve(r.data());
    SmoothMapRatioCurve(m.data());
    for (int32_t i = 16; i < kRatioBins - 16; ++i)
        EXPECT_NEAR(r[static_cast<size_t>(i)], 256.0f * i + 100.0f, 0.1f) << i;
    // Before bin 0 the ghost smoother reads the smallest of bins 0..11 (100),
    // the map smoother bin 0: both pull bin 0 above its own value.
    EXPECT_GT(r[0], 100.0f);
    EXPECT_GT(m[0], 100.0f);
    // After bin 255 the ghost smoother reads the largest of the last twelve
    // (the last bin): the top bin comes out below its value.
    EXPECT_LT(r[255], 256.0f * 255 + 100.0f);

    // Smallest of bins 0..11 as the value before bin 0: a dip at bin 11
    // pulls bin 0 down, which the map smoother does not see.
    std::vector<float> d(kRatioBins, 1000.0f);
    d[11] = 0.0f;
    std::vector<float> dm = d;
    SmoothRatioCurve(d.data());
    SmoothMapRatioCurve(dm.data());
    EXPECT_LT(d[0], 800.0f);
    EXPECT_NEAR(dm[0], 1000.0f, 0.01f);
}

TEST(GhostTransferCurve, InterpolatesEachBinFromThePreviousOne)
{
    std::vector<float> r(kRatioBins, 1000.0f);
    std::vector<uint16_t> curve(kTransferCurveSize);
    BuildCurveFromRatios(r.data(), curve.data());
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[128], 500);
    EXPECT_EQ(curve[255], 996);
    EXPECT_EQ(curve[256], 1000);
    EXPECT_EQ(curve[65535], 1000);

    // Values beyond 16 bits are clamped, NaN gives 0.
    r.assign(kRatioBins, 1e9f);
    r[3] = NAN;
    BuildCurveFromRatios(r.data(), curve.data());
    EXPECT_EQ(curve[256 * 10], 65535);
    EXPECT_EQ(curve[256 * 3 + 5], 0);
}

TEST(GhostTransferCurve, IdenticalMapsGiveACurveAboutHalfABinBelowIdentity)
{
    // Every 16-bit value once: each bin's mean is 256 i + 127.5.
    CAImageGrayScale16 a;
    ASSERT_TRUE(a.Allocate(256, 256));
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            reinterpret_cast<uint16_t*>(a.GetRow(y))[x] = static_cast<uint16_t>(y * 256 + x);
    std::vector<uint16_t> curve(kTransferCurveSize);
    float ratios[kRatioBins];
    ASSERT_EQ(BuildMapTransferLut(&a, &a, curve.data(), ratios), 1);
    for (int32_t i = 20; i < 230; ++i) {
        const int32_t v = i * 256 + 128;
        EXPECT_NEAR(static_cast<int32_t>(curve[static_cast<size_t>(v)]), v - 128, 1) << i;
    }
    // Only the ratio table: the curve is left alone.
    std::vector<uint16_t> untouched(kTransferCurveSize, 7);
    ASSERT_EQ(BuildMapTransferLut(&a, &a, nullptr, ratios), 1);
    EXPECT_NEAR(ratios[100], 100 * 256 + 127.5f, 0.5f);

    // Colour pairs: only pixels brighter in the brighter image count; a pair
    // of identical images measures nothing and gives the zero curve.
    CAImageRGB16 c;
    ASSERT_TRUE(c.Allocate(16, 16));
    c.Fill(0x40);
    curve.assign(kTransferCurveSize, 9);
    ASSERT_EQ(BuildExposureTransferLut(&c, &c, curve.data()), 1);
    EXPECT_EQ(curve[30000], 0);
    // Images of different sizes leave the curve unchanged.
    CAImageRGB16 small;
    ASSERT_TRUE(small.Allocate(8, 8));
    EXPECT_EQ(BuildExposureTransferLut(&c, &small, untouched.data()), 0);
    EXPECT_EQ(untouched[1234], 7);
}

TEST(GhostTransferCurve, ExposurePairGivesTheDarkerLuminance)
{
    // Darker = brighter / 2 everywhere: the curve halves.
    CAImageRGB16 b, d;
    ASSERT_TRUE(b.Allocate(256, 64));
    ASSERT_TRUE(d.Allocate(256, 64));
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const auto v = static_cast<uint16_t>(x * 256 + y * 4);
            SetBgr(b, x, y, v, v, v);
            SetBgr(d, x, y, v / 2, v / 2, v / 2);
        }
    std::vector<uint16_t> curve(kTransferCurveSize);
    ASSERT_EQ(BuildExposureTransferLut(&b, &d, curve.data()), 1);
    for (int32_t v = 8192; v < 57344; v += 997)
        EXPECT_NEAR(curve[static_cast<size_t>(v)], v / 2, 200) << v;
}

TEST(GhostReplace, BlendsTowardTheDarkerPixelNearClipping)
{
    struct SCase {
        uint16_t nBright;
        uint16_t nExpected;
    };
    // Darker 1000, mapped 7000.
    const SCase cases[] = {
        { 30000, 7000 },
        { 59535, 7000 },
        { 59536, static_cast<uint16_t>((1000 * 2 + 7000 * 5998) / 6000) },
        { 61035, static_cast<uint16_t>((1000 * 3000 + 7000 * 3000) / 6000) },
        { 62535, 1000 },
        { 65535, 1000 },
    };
    const uint32_t n = sizeof(cases) / sizeof(cases[0]);
    CAImageRGB16 b, m, d;
    ASSERT_TRUE(b.Allocate(n, 9));
    ASSERT_TRUE(m.Allocate(n, 9));
    ASSERT_TRUE(d.Allocate(n, 9));
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            // The largest channel decides, whichever it is.
            const uint16_t v = cases[x].nBright;
            SetBgr(b, x, y, y % 3 == 0 ? v : 10, y % 3 == 1 ? v : 10, y % 3 == 2 ? v : 10);
            SetBgr(m, x, y, 7000, 7000, 7000);
            SetBgr(d, x, y, 1000, 1000, 1000);
        }
    ASSERT_EQ(RunParallel(nullptr, ReplaceFromBrighterRows, 9, nullptr, &b, &m, &d), 1);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < n; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(Bgr(d, x, y)[c], cases[x].nExpected) << x << "," << y;
}

class GhostRemovalTest : public CAppStateFixture {
protected:
    static SBracketSpec Spec()
    {
        SBracketSpec spec;
        spec.nWidth = 161;
        spec.nHeight = 107;
        spec.nExposures = 3;
        spec.fEvStep = 1.0f;
        spec.bMovingObject = true;
        return spec;
    }
    static CThumbProjectList MakeItems(const SBracketSpec& spec, bool bSamePath)
    {
        CThumbProjectList items;
        // Darkest last in the list: the order of the list does not matter.
        for (int32_t i = spec.nExposures - 1; i >= 0; --i) {
            auto pItem = std::make_unique<CThumbItemProject>(bSamePath
                    ? std::filesystem::path("/b/same.tif")
                    : std::filesystem::path("/b/" + std::to_string(i) + ".tif"));
            pItem->m_pImage = RenderExposure(spec, i);
            items.push_back(std::move(pItem));
        }
        return items;
    }
    static bool InObject(const SBracketSpec& spec, uint32_t x, uint32_t y)
    {
        const double dx = x + 0.5 - 0.45 * spec.nWidth, dy = y + 0.5 - 0.36 * spec.nHeight;
        const double r = 0.09 * spec.nHeight - 1.5;
        return dx * dx + dy * dy < r * r;
    }
};

TEST_F(GhostRemovalTest, DarkerExposuresTakeTheBrighterSceneOutsideItsHighlights)
{
    g_app.nWorkerThreads = 3;
    const SBracketSpec spec = Spec();
    CThumbProjectList items = MakeItems(spec, false);
    std::vector<uint64_t> sources;
    for (auto& p : items)
        sources.push_back(image_test::HashNominalRows(*p->m_pImage));
    CTaskProgress task;
    ASSERT_EQ(RemoveGhosts(&task, items), 1);
    EXPECT_EQ(task.GetProgressText(), "Removing ghosts");

    for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(items[i]->m_pWorkImage);
        EXPECT_TRUE(items[i]->m_bAligned);
        EXPECT_EQ(image_test::HashNominalRows(*items[i]->m_pImage), sources[i]) << "source changed";
    }
    // The brightest exposure (first in the list) is never changed.
    const CAImage& bright = *items[0]->m_pWorkImage;
    EXPECT_EQ(image_test::HashNominalRows(bright), sources[0]);

    // The darkest exposure: where the brightest is far from clipping its
    // pixels now follow the brightest scene (they changed from the source);
    // the object, clipped in the brightest exposure, keeps the darkest
    // exposure's own pixels, so no ghost of it enters the darker ones.
    // The middle exposure is the one paired with the brightest.
    const CAImage& darkSrc = *items[1]->m_pImage;
    const CAImage& middle = *items[1]->m_pWorkImage;
    const CAImage& dark = *items[2]->m_pWorkImage;
    uint32_t nObject = 0, nObjectKept = 0;
    for (uint32_t y = 0; y < spec.nHeight; ++y)
        for (uint32_t x = 0; x < spec.nWidth; ++x) {
            if (!InObject(spec, x, y))
                continue;
            ++nObject;
            const uint16_t* a = Bgr(middle, x, y);
            const uint16_t* s = Bgr(darkSrc, x, y);
            nObjectKept += a[0] == s[0] && a[1] == s[1] && a[2] == s[2];
        }
    ASSERT_GT(nObject, 50u);
    EXPECT_EQ(nObjectKept, nObject);
    // The object is orange in the brightest exposure and absent (gray wall)
    // in the darkest result.
    const uint32_t cx = static_cast<uint32_t>(0.45 * spec.nWidth), cy = static_cast<uint32_t>(0.36 * spec.nHeight);
    EXPECT_GT(Bgr(bright, cx, cy)[2], 2 * Bgr(bright, cx, cy)[0]);
    EXPECT_LT(Bgr(dark, cx, cy)[2], 2 * Bgr(dark, cx, cy)[0] + 2000);
}

TEST_F(GhostRemovalTest, SamePathPairsOnlyGetCopiesAndThreadsDoNotChangePixels)
{
    const SBracketSpec spec = Spec();
    CThumbProjectList same = MakeItems(spec, true);
    ASSERT_EQ(RemoveGhosts(nullptr, same), 1);
    for (auto& p : same) {
        ASSERT_TRUE(p->m_pWorkImage);
        EXPECT_EQ(image_test::HashNominalRows(*p->m_pWorkImage), image_test::HashNominalRows(*p->m_pImage));
    }

    std::vector<uint64_t> reference;
    for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
        g_app.nWorkerThreads = nThreads;
        CThumbProjectList items = MakeItems(spec, false);
        ASSERT_EQ(RemoveGhosts(nullptr, items), 1);
        std::vector<uint64_t> hashes;
        for (auto& p : items)
            hashes.push_back(image_test::HashNominalRows(*p->m_pWorkImage));
        if (reference.empty())
            reference = hashes;
        EXPECT_EQ(hashes, reference) << nThreads << " threads";
    }
}

TEST_F(GhostRemovalTest, StopAndUnsuitableImages)
{
    const SBracketSpec spec = Spec();
    CThumbProjectList items = MakeItems(spec, false);
    SStoppedTask stopped;
    EXPECT_EQ(RemoveGhosts(&stopped.task, items), 0);

    // Exposures of different sizes: nothing is copied.
    CThumbProjectList mixed = MakeItems(spec, false);
    mixed[1]->m_pImage = std::make_unique<CAImageRGB16>();
    ASSERT_TRUE(mixed[1]->m_pImage->Allocate(10, 10));
    EXPECT_EQ(RemoveGhosts(nullptr, mixed), -1);
    for (auto& p : mixed)
        EXPECT_FALSE(p->m_pWorkImage);

    CThumbProjectList empty;
    EXPECT_EQ(RemoveGhosts(nullptr, empty), 1);
}
