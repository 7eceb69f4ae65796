// Intermediate images of the tone mapping: which effects make them, with
// which settings, and what is left when a step stops.

#include "tasks/tone/ToneMapImages.h"
#include "image/core/AppServices.h"
#include "image/effects/CAImageEffectHighPass.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/EffectTestSupport.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A task that only hosts the images: allocation through its list, the stop
// event of the list.
class CHostTask : public CTask {
public:
    // Run returns done without doing anything: the tests call the image builders themselves, so
    // the task never runs.
    CHostTask() { m_nKind = TASK_KIND_TONE_MAPPING; }
    bool IsBypassed() override { return false; }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override { return TASK_RESULT_DONE; }
};

void MakeInput(CAImageYUV16& image, uint32_t w, uint32_t h)
{
    // On a failed allocation ASSERT_TRUE returns from this helper only, so SetUp goes on with an
    // empty input and the later checks fail instead.
    ASSERT_TRUE(image.Allocate(w, h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Luma is one unsigned 16-bit sample per pixel and chroma two signed ones. For the 41
            // x 30 input the square spans x 14..26 and y 11..19. Outside it luma climbs 600 per
            // column from 8000, to 32000 at x 40, plus a texture term of at most 22 * 40 = 880, so
            // every value fits in 16 bits.
            auto* pY = reinterpret_cast<uint16_t*>(image.m_pLuma->GetPixelPtr(y, x));
            auto* pUV = reinterpret_cast<int16_t*>(image.m_pChroma->GetPixelPtr(y, x));
            // A bright square on a gradient with a little texture.
            const bool bSquare = x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3;
            *pY = static_cast<uint16_t>((bSquare ? 50000 : 8000 + 600 * x) + ((x * 37 + y * 91) % 23) * 40);
            // Chroma sample 0 runs from -1500 at row 0 to -50 at row 29, and sample 1 is constant
            // outside the square, so the square stands out in both channels.
            pUV[0] = static_cast<int16_t>(bSquare ? 4000 : -1500 + 50 * static_cast<int32_t>(y));
            pUV[1] = static_cast<int16_t>(bSquare ? -3000 : 700);
        }
}

// An empty first image counts as different, so two failed allocations never pass as equal. Only
// width times bytes-per-pixel bytes of each row are compared.
bool SamePixels(const CAImage& a, const CAImage& b)
{
    if (a.m_nWidth != b.m_nWidth || a.m_nHeight != b.m_nHeight || a.IsEmpty())
        return false;
    const size_t n = static_cast<size_t>(a.m_nWidth) * a.GetBytesPerPixel();
    for (uint32_t y = 0; y < a.m_nHeight; ++y)
        if (std::memcmp(a.GetRow(y), b.GetRow(y), n) != 0)
            return false;
    return true;
}

class ToneMapImagesTest : public CAppStateFixture {
protected:
    // The base fixture goes first, and two worker threads let the effects split their rows. The
    // host is initialised before it joins the list, whose stop event the tests set and reset.
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        g_app.nWorkerThreads = 2;
        host.Init();
        list.AddTask(&host);
        MakeInput(input, 41, 30);
    }

    CHostTask host;
    CTasks list;
    CAImageYUV16 input;
    // images is declared after host, so the task exists when its address is handed over. The run
    // counters in m_runs add up over all calls within one test.
    CToneMapImages images { &host };
};

TEST_F(ToneMapImagesTest, BaseImageTakesThreeSurfaceBlursAndPresetPreviewOne)
{
    std::vector<int32_t> stages;
    // The hook records every stage number the builders report, in order.
    images.m_pfnOnStage = [&](int32_t n) { stages.push_back(n); };
    CAImageGrayScale16& M = images.BaseImage(1);
    ASSERT_EQ(images.BuildBaseImage(input, M, 14.0f, 1.0f, 1), 1);
    ASSERT_EQ(images.BlendBaseAtEdges(input, M), 1);
    EXPECT_EQ(M.m_nWidth, 41u);
    EXPECT_EQ(M.m_nHeight, 30u);
    // A full build with the last argument 1, followed by the blend at edges, runs three surface
    // blurs, two edge detections, one blur and one blend in all.
    EXPECT_EQ(images.m_runs.nSurfaceBlur, 3);
    EXPECT_EQ(images.m_runs.nEdgeDetect, 2);
    EXPECT_EQ(images.m_runs.nBlur, 1);
    EXPECT_EQ(images.m_runs.nBlend, 1);
    EXPECT_EQ(stages, (std::vector<int32_t> { 1, 2, 3 }));
    EXPECT_FALSE(images.m_imageEdges.IsEmpty());

    // A preset preview: one surface blur; the edge map is reused.
    host.m_nRunMode = RUN_MODE_PRESET_PREVIEW;
    CAImageGrayScale16& M0 = images.BaseImage(0);
    ASSERT_EQ(images.BuildBaseImage(input, M0, 14.0f, 1.0f, 0), 1);
    // The counters carry over from the first build, so 4 means exactly one more surface blur, and
    // an unchanged 2 means no new edge detection.
    EXPECT_EQ(images.m_runs.nSurfaceBlur, 4);
    EXPECT_EQ(images.m_runs.nEdgeDetect, 2);
    // The one-blur preview base must differ from the three-blur base built above.
    EXPECT_FALSE(SamePixels(M, M0));
}

// Keys 1, 2 and 3 give luma thresholds of 85, 95 and 105 while the chroma threshold stays 120. The
// denoised image must equal one surface blur of the luma and chroma planes at that setting.
TEST_F(ToneMapImagesTest, DenoisedLumaThresholdsFollowTheKey)
{
    for (int32_t nKey : { 1, 2, 3 }) {
        images.m_nKeyNoiseReduction = nKey;
        ASSERT_EQ(images.BuildDenoisedImage(input, 3.0f), 1);
        CAImageGrayScale16 ref;
        ref.Allocate(41, 30);
        CAImageEffectSurfaceBlur blur;
        blur.fRadius = input.PercentToPixels(3.0f);
        blur.nThresholdY = 75 + 10 * nKey;
        blur.nThresholdUV = 120;
        ASSERT_EQ(blur.Run(input.m_pLuma, input.m_pChroma, nullptr, &ref, nullptr, false, true, 1), 1);
        EXPECT_TRUE(SamePixels(ref, images.m_imageDenoised)) << nKey;
        // Freed after each key, so every key's build starts from an empty image.
        images.m_imageDenoised.FreeData();
    }
}

// The reference is made by hand. H is a high pass of the luma with sigma 2, and Q is a surface
// blur of H with radius 4 and threshold 70, or 80 when bGreater is set. The result is Q + V - H
// clamped to 0..65535, so the finest high-pass layer of the luma is swapped for its smoothed copy.
TEST_F(ToneMapImagesTest, DetailBaseIsTheLumaWithItsFinestNoiseSmoothed)
{
    for (bool bGreater : { false, true }) {
        ASSERT_EQ(images.BuildDetailBase(input, bGreater), 1);
        CAImageGrayScale16 H, Q;
        H.Allocate(41, 30);
        Q.Allocate(41, 30);
        CAImageEffectHighPass hp;
        hp.m_fSigma = 2.0f;
        ASSERT_EQ(hp.Run(input.m_pLuma, nullptr, nullptr, &H, nullptr, false, true, 1), 1);
        CAImageEffectSurfaceBlur blur;
        blur.fRadius = 4.0f;
        blur.nThresholdY = bGreater ? 80 : 70;
        ASSERT_EQ(blur.Run(&H, nullptr, nullptr, &Q, nullptr, false, true, 1), 1);
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 41; ++x) {
                const int32_t q = *reinterpret_cast<uint16_t*>(Q.GetPixelPtr(y, x));
                const int32_t v = *reinterpret_cast<uint16_t*>(input.m_pLuma->GetPixelPtr(y, x));
                const int32_t h = *reinterpret_cast<uint16_t*>(H.GetPixelPtr(y, x));
                ASSERT_EQ(*reinterpret_cast<uint16_t*>(images.m_imageDetail[0].GetPixelPtr(y, x)),
                    std::clamp(q + v - h, 0, 65535))
                    << x << "," << y;
            }
        images.m_imageDetail[0].FreeData();
    }
    // Two builds took one high pass and one surface blur each.
    EXPECT_EQ(images.m_runs.nHighPass, 2);
    EXPECT_EQ(images.m_runs.nSurfaceBlur, 2);
}

TEST_F(ToneMapImagesTest, DetailBandsOnASmallImage)
{
    // 30 rows: P2P(2.5) = 1.0 is not above the raised inner radius 1.0, so
    // the outer radius is 2.0.
    for (bool bColor : { true, false }) {
        // Only the bands are freed between runs. m_imageEdges is kept, so the second run reuses
        // the edge map made in the first.
        images.m_imageDetail[1].FreeData();
        images.m_imageDetail[2].FreeData();
        ASSERT_EQ(images.BuildDetailBands(input, 2.5f, 1.25f, bColor, 3), 1);
        CAImageGrayScale16 U, W;
        U.Allocate(41, 30);
        W.Allocate(41, 30);
        // The reference is a single two-result blur. The inner radius 1.0 writes into U and the
        // outer radius 2.0 into W, with luma threshold 117, and chroma threshold 110 with colour
        // or 0 without. The edge map acts as a mask at threshold 128.
        CAImageEffectSurfaceBlur2 blur;
        blur.fInnerRadius = 1.0f;
        blur.fRadius = 2.0f;
        blur.nThresholdY = 117;
        blur.nThresholdUV = bColor ? 110 : 0;
        blur.pEdgeMask = &images.m_imageEdges;
        blur.nEdgeThreshold = 128;
        blur.pImageDst = &U;
        blur.pImageDst2 = &W;
        ASSERT_EQ(
            blur.Run(input.m_pLuma, bColor ? input.m_pChroma : nullptr, nullptr, nullptr, nullptr, false, true, 1), 1);
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 41; ++x) {
                const uint16_t u = *reinterpret_cast<uint16_t*>(U.GetPixelPtr(y, x));
                const uint16_t w = *reinterpret_cast<uint16_t*>(W.GetPixelPtr(y, x));
                // The band is W - U taken modulo 65536, so W 100 and U 150 give 65486.
                ASSERT_EQ(*reinterpret_cast<uint16_t*>(images.m_imageDetail[2].GetPixelPtr(y, x)),
                    static_cast<uint16_t>(w - u))
                    << bColor << " " << x << "," << y;
            }
    }
    // One edge map for both runs; per run a two-result blur, an edge
    // detection of U and a blend.
    EXPECT_EQ(images.m_runs.nSurfaceBlur2, 2);
    EXPECT_EQ(images.m_runs.nEdgeDetect, 3);
    EXPECT_EQ(images.m_runs.nBlend, 2);
}

TEST_F(ToneMapImagesTest, StoppedStepsLeaveNoHalfMadeImage)
{
    // Stop while the base image is blended: it is freed.
    CAImageGrayScale16& M = images.BaseImage(2);
    // When stage 3 is reported the stop event is set. BuildBaseImage still returns 1, but
    // BlendBaseAtEdges returns 0 and leaves M freed.
    images.m_pfnOnStage = [&](int32_t n) {
        if (n == 3)
            list.m_eventStop.SetEvent();
    };
    ASSERT_EQ(images.BuildBaseImage(input, M, 14.0f, 1.0f, 2), 1);
    EXPECT_EQ(images.BlendBaseAtEdges(input, M), 0);
    EXPECT_TRUE(M.IsEmpty());
    // Reset here, so the next builder does not find the stop set before its own stage 15.
    list.m_eventStop.ResetEvent();

    // Stop in the second stage of the detail bands: both are freed.
    images.m_pfnOnStage = [&](int32_t n) {
        if (n == 15)
            list.m_eventStop.SetEvent();
    };
    EXPECT_EQ(images.BuildDetailBands(input, 2.5f, 1.25f, true, 2), 0);
    EXPECT_TRUE(images.m_imageDetail[1].IsEmpty());
    EXPECT_TRUE(images.m_imageDetail[2].IsEmpty());
    // The shared edge map outlives the stop; only the two bands are dropped.
    EXPECT_FALSE(images.m_imageEdges.IsEmpty());

    // Stopped from the start: the denoised luma and the detail base are not
    // kept either.
    images.m_nKeyNoiseReduction = 1;
    // The event set at stage 15 is never reset, so these builders find it set at their first
    // check.
    EXPECT_EQ(images.BuildDenoisedImage(input, 3.0f), 0);
    EXPECT_TRUE(images.m_imageDenoised.IsEmpty());
    EXPECT_EQ(images.BuildDetailBase(input, false), 0);
    EXPECT_TRUE(images.m_imageDetail[0].IsEmpty());
}

TEST(ToneMapImageRows, SubtractionAndResidual)
{
    CAImageGrayScale16 a, b, c;
    a.Allocate(3, 9);
    b.Allocate(3, 9);
    c.Allocate(3, 9);
    auto px = [](CAImage& i, uint32_t x, uint32_t y) -> uint16_t& {
        return *reinterpret_cast<uint16_t*>(i.GetPixelPtr(y, x));
    };
    const uint16_t q[3] = { 65000, 10, 500 }, y[3] = { 1000, 0, 300 }, h[3] = { 100, 50, 200 };
    for (uint32_t r = 0; r < 9; ++r)
        for (uint32_t x = 0; x < 3; ++x)
            px(a, x, r) = q[x], px(b, x, r) = y[x], px(c, x, r) = h[x];
    // The pass writes a + b - c, clamped: 65000 + 1000 - 100 = 65900 becomes 65535, 10 + 0 - 50 =
    // -40 becomes 0, and 500 + 300 - 200 = 600.
    ASSERT_EQ(RunParallel(nullptr, AddDetailResidualRows, 9, nullptr, &a, &b, &c), 1);
    EXPECT_EQ(px(a, 0, 8), 65535);
    EXPECT_EQ(px(a, 1, 8), 0);
    EXPECT_EQ(px(a, 2, 8), 600);
    // W - U as two's complement.
    ASSERT_EQ(RunParallel(nullptr, SubtractBandRows, 9, nullptr, &b, &c), 1);
    // 1000 - 100 = 900 and 0 - 50 = -50, read back through int16_t.
    EXPECT_EQ(static_cast<int16_t>(px(b, 0, 0)), 900);
    EXPECT_EQ(static_cast<int16_t>(px(b, 1, 0)), -50);
    // A set stop event ends the subtraction after the first row of a band.
    SStoppedTask stopped;
    px(b, 0, 1) = 7;
    EXPECT_EQ(RunParallel(&stopped.task, SubtractBandRows, 9, nullptr, &b, &c), 0);
    // Row 0 is subtracted once more (900 - 100 = 800) while row 1 keeps its marker 7.
    EXPECT_EQ(static_cast<int16_t>(px(b, 0, 0)), 800);
    EXPECT_EQ(px(b, 0, 1), 7);
}

} // namespace
