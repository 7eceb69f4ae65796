// The renderers of the sharpness and vignetting previews: the crop they
// take, what a render shows, when a paint renders again, and their threads
// against the processing thread's input lock and memory recovery.

#include "editor/app/views/PreviewRenderer.h"
#include "tasks/finish/CTaskSharpen.h"
#include "tasks/finish/CTaskVignetting.h"
#include "tasks/framework/CTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A task that only hands out an input image.
class CInputTask : public CTask {
public:
    CAImage* GetInputImage() override { return pInput; }
    bool IsBypassed() override { return false; }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParamsSharpen>(); }
    int32_t Run(int32_t) override { return TASK_RESULT_DONE; }
    CAImage* pInput = nullptr;
};

// A luma/chroma image whose luma is 100 x + 1000 y + 7 plus 3000 on every
// other pixel (a chequer sharpening changes), and chroma (x, -y).
std::unique_ptr<CAImageYUV16> MakeInput(uint32_t nWidth, uint32_t nHeight)
{
    auto p = std::make_unique<CAImageYUV16>();
    EXPECT_TRUE(p->Allocate(nWidth, nHeight));
    std::vector<uint16_t> luma(nWidth);
    std::vector<int16_t> chroma(2 * nWidth);
    for (uint32_t y = 0; y < nHeight; ++y) {
        for (uint32_t x = 0; x < nWidth; ++x) {
            luma[x] = static_cast<uint16_t>(100 * x + 1000 * y + 7 + ((x + y) % 2 != 0 ? 3000 : 0));
            chroma[2 * x] = static_cast<int16_t>(x);
            chroma[2 * x + 1] = static_cast<int16_t>(-static_cast<int32_t>(y));
        }
        p->PutRowYUV(luma.data(), chroma.data(), 0, y, nWidth);
    }
    return p;
}

bool Same(const CAImageYUV16& a, uint32_t ax, uint32_t ay, const CAImageYUV16& b, uint32_t bx, uint32_t by)
{
    return std::memcmp(a.m_pLuma->GetPixelPtr(ay, ax), b.m_pLuma->GetPixelPtr(by, bx), 2) == 0
        && std::memcmp(a.m_pChroma->GetPixelPtr(ay, ax), b.m_pChroma->GetPixelPtr(by, bx), 4) == 0;
}

bool IsBlack(const CAImageYUV16& a, uint32_t x, uint32_t y)
{
    const uint8_t zero[4] = {};
    return std::memcmp(a.m_pLuma->GetPixelPtr(y, x), zero, 2) == 0
        && std::memcmp(a.m_pChroma->GetPixelPtr(y, x), zero, 4) == 0;
}

template <class F> bool WaitUntil(F condition, int nMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A sharpen record (records are not copied).
std::unique_ptr<CTaskParamsSharpen> Sharpen(int32_t nAmount, int32_t nRadius = 10, int32_t nThreshold = 0)
{
    auto p = std::make_unique<CTaskParamsSharpen>();
    p->m_nAmount = nAmount;
    p->m_nRadius = nRadius;
    p->m_nThreshold = nThreshold;
    return p;
}

TEST(PreviewCrop, TheWindowIsCentredMovedIntoTheImageAndCut)
{
    struct SCase {
        int32_t W, H, w, h, cx, cy;
        SRect expected;
    };
    const SCase cases[] = {
        { 100, 80, 20, 10, 0, 0, { 40, 35, 59, 44 } },
        { 100, 80, 20, 10, 5, -3, { 45, 32, 64, 41 } },
        // Past the right and bottom edges: moved back in.
        { 100, 80, 20, 10, 60, 50, { 80, 70, 99, 79 } },
        // Past the left and top edges.
        { 100, 80, 20, 10, -60, -50, { 0, 0, 19, 9 } },
        // An image smaller than the window: its top left, cut to it.
        { 8, 6, 20, 14, 3, 3, { 0, 0, 7, 5 } },
    };
    for (const SCase& c : cases) {
        const SRect r = ComputePreviewCrop(c.W, c.H, c.w, c.h, c.cx, c.cy);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
    const SRect empty = ComputePreviewCrop(0, 80, 20, 10, 0, 0);
    EXPECT_LT(empty.right, empty.left);
}

class SharpnessPreview : public ::testing::Test {
protected:
    // Renders once in a client area of nWidth x nHeight (a picture of
    // nWidth - 6 x nHeight - 6) and waits for it.
    bool RenderOnce(int32_t nWidth, int32_t nHeight)
    {
        const uint32_t n = renderer.GetRenderCount();
        if (!renderer.OnPaint(nWidth, nHeight))
            return false;
        return WaitUntil([&] { return renderer.GetRenderCount() > n && !renderer.IsRendering(); });
    }
    CAImageYUV16& Work() { return static_cast<CAImageYUV16&>(renderer.GetWorkImage()); }

    CInputTask task;
    CSharpnessPreviewRenderer renderer;
};

TEST_F(SharpnessPreview, WithSharpnessZeroItShowsExactlyTheInputsCrop)
{
    auto pInput = MakeInput(100, 80);
    task.pInput = pInput.get();
    renderer.SetTask(&task);
    ASSERT_TRUE(renderer.SetPreviewParams(*Sharpen(0), 5, -3));
    ASSERT_TRUE(RenderOnce(26, 16));
    EXPECT_EQ(renderer.GetPictureCount(), 1u);
    ASSERT_EQ(Work().GetWidth(false), 20u);
    ASSERT_EQ(Work().GetHeight(false), 10u);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_TRUE(Same(Work(), x, y, *pInput, 45 + x, 32 + y)) << x << "," << y;
    ASSERT_EQ(renderer.GetPicture().GetWidth(false), 20u);
    // A sharpness changes the crop's luma.
    ASSERT_TRUE(renderer.SetPreviewParams(*Sharpen(300), 5, -3));
    ASSERT_TRUE(RenderOnce(26, 16));
    bool bDiffers = false;
    for (uint32_t y = 0; y < 10 && !bDiffers; ++y)
        for (uint32_t x = 0; x < 20 && !bDiffers; ++x)
            bDiffers = !Same(Work(), x, y, *pInput, 45 + x, 32 + y);
    EXPECT_TRUE(bDiffers);
}

TEST_F(SharpnessPreview, ASmallImageSitsTopLeftOnBlack)
{
    auto pInput = MakeInput(8, 6);
    task.pInput = pInput.get();
    renderer.SetTask(&task);
    renderer.SetPreviewParams(*Sharpen(0), 2, 2);
    ASSERT_TRUE(RenderOnce(26, 20));
    for (uint32_t y = 0; y < 14; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            if (x < 8 && y < 6)
                ASSERT_TRUE(Same(Work(), x, y, *pInput, x, y)) << x << "," << y;
            else
                ASSERT_TRUE(IsBlack(Work(), x, y)) << x << "," << y;
        }
}

TEST_F(SharpnessPreview, APaintRendersAgainOnlyWhenStaleOrResized)
{
    auto pInput = MakeInput(64, 48);
    task.pInput = pInput.get();
    renderer.SetTask(&task);
    // Before the first parameters nothing is shown.
    ASSERT_TRUE(RenderOnce(40, 30));
    EXPECT_EQ(renderer.GetPictureCount(), 0u);
    renderer.SetPreviewParams(*Sharpen(50), 0, 0);
    EXPECT_FALSE(renderer.SetPreviewParams(*Sharpen(50), 0, 0));
    ASSERT_TRUE(RenderOnce(40, 30));
    EXPECT_EQ(renderer.GetPictureCount(), 1u);
    const uint32_t nRenders = renderer.GetRenderCount();
    ASSERT_TRUE(renderer.OnPaint(40, 30));
    EXPECT_EQ(renderer.GetRenderCount(), nRenders);
    EXPECT_FALSE(renderer.IsRendering());
    // A task start marks it stale; a new size renders too.
    renderer.MarkStale();
    ASSERT_TRUE(RenderOnce(40, 30));
    EXPECT_EQ(renderer.GetRenderCount(), nRenders + 1);
    ASSERT_TRUE(RenderOnce(50, 30));
    EXPECT_EQ(renderer.GetRenderCount(), nRenders + 2);
    EXPECT_EQ(renderer.GetPicture().GetWidth(false), 44u);
    // A moved centre is a change.
    EXPECT_TRUE(renderer.SetPreviewParams(*Sharpen(50), 1, 0));
}

TEST_F(SharpnessPreview, TheInputLockIsOnlyTriedAndAStopEndsTheBackOff)
{
    auto pInput = MakeInput(64, 48);
    task.pInput = pInput.get();
    renderer.SetTask(&task);
    renderer.SetPreviewParams(*Sharpen(0), 0, 0);
    {
        // The processing thread writes the input.
        CImageLockGuard held(pInput->CreateLock(true));
        ASSERT_TRUE(renderer.OnPaint(40, 30));
        ASSERT_TRUE(WaitUntil([&] { return renderer.GetRenderCount() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The render does not wait for the lock: it backs off, and a stop
        // ends it long before its back-off would. The stop may wait as long
        // as a busy machine needs; a back-off the stop did not cut short
        // would still take nearly all of its time.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(renderer.StopRenderThread(60000));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kInputBusyBackOffMs * 9 / 10));
        EXPECT_EQ(renderer.GetPictureCount(), 0u);
    }
    // Stopped, it did not ask for another try; the next stale paint shows
    // the input.
    renderer.MarkStale();
    ASSERT_TRUE(RenderOnce(40, 30));
    EXPECT_EQ(renderer.GetPictureCount(), 1u);
}

TEST_F(SharpnessPreview, WhileItBacksOffItHoldsNoPartOfTheInputsLock)
{
    auto pInput = MakeInput(64, 48);
    task.pInput = pInput.get();
    renderer.SetTask(&task);
    renderer.SetPreviewParams(*Sharpen(0), 0, 0);
    // Another thread holds only the chroma plane: the render takes the
    // luma plane's lock on its way and must give it back before it backs
    // off.
    CImageLockGuard chroma(pInput->m_pChroma->CreateLock(true));
    ASSERT_TRUE(renderer.OnPaint(40, 30));
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetRenderCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 20; ++i) {
        SImageLock* pLuma = TryLockImage(pInput->m_pLuma);
        ASSERT_NE(pLuma, nullptr) << i;
        ReleaseImageLock(pLuma);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(renderer.IsRendering());
    EXPECT_TRUE(renderer.StopRenderThread(kInputBusyBackOffMs / 2));
    EXPECT_EQ(renderer.GetPictureCount(), 0u);
}

TEST(VignettePreview, TheColourCorrectionDoesNotChangeThePicture)
{
    CInputTask task;
    CVignettePreviewRenderer renderer;
    renderer.SetTask(&task);
    CTaskParamsVignetting params;
    params.m_nAmount = -100;
    params.m_nColorCorrection = 0;
    ASSERT_TRUE(renderer.SetPreviewParams(&params));
    params.m_nColorCorrection = 100;
    EXPECT_FALSE(renderer.SetPreviewParams(&params));
    ASSERT_TRUE(renderer.OnPaint(46, 36));
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetPictureCount() == 1 && !renderer.IsRendering(); }));
    // Mid grey in the centre, darker in the corners.
    uint8_t centre[3], corner[3];
    renderer.GetPicture().GetPixelRGB8(centre, 20, 15);
    renderer.GetPicture().GetPixelRGB8(corner, 0, 0);
    EXPECT_NEAR(centre[0], 127, 2);
    EXPECT_LT(corner[0] + 10, centre[0]);
    EXPECT_EQ(corner[0], corner[1]);
    EXPECT_EQ(corner[1], corner[2]);
    params.m_nAmount = 0;
    EXPECT_TRUE(renderer.SetPreviewParams(&params));
    EXPECT_TRUE(renderer.IsStale());
}

// A render that keeps going whatever the stop event says (a stand-in for a
// step that does not poll it).
class CStubbornRenderer : public CPreviewRenderer {
public:
    CStubbornRenderer()
        : CPreviewRenderer(std::make_unique<CAImageRGB16>(), nullptr)
    {
    }
    ~CStubbornRenderer() override
    {
        release.SetEvent();
        Shutdown();
    }
    CEvent release { true, false };

protected:
    bool PrepareSource() override
    {
        release.Lock();
        m_pWork->FillMidGray();
        return true;
    }
};

TEST(PreviewThreads, APaintNeverWaitsLongForARenderThatHasNotEnded)
{
    CInputTask task;
    CStubbornRenderer renderer;
    renderer.SetTask(&task);
    ASSERT_TRUE(renderer.OnPaint(30, 20));
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetRenderCount() == 1; }));
    // A new render is due while the old one does not end: the paint gives
    // up after its short wait and asks to be tried again.
    renderer.MarkStale();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(renderer.OnPaint(30, 20));
    // Far above the window's short wait, which a busy machine may stretch;
    // a paint that waited as long as memory recovery does, or for the
    // render's end, stays over it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kRecoveryStopWaitMs));
    EXPECT_TRUE(renderer.IsStale());
    EXPECT_FALSE(renderer.StopRenderThread(10));
    // Once the old render ends, the retried paint starts the new one.
    renderer.release.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return renderer.OnPaint(30, 20); }));
    ASSERT_TRUE(WaitUntil([&] { return renderer.GetRenderCount() == 2 && !renderer.IsRendering(); }));
    EXPECT_EQ(renderer.GetPictureCount(), 2u);
}

// Memory recovery frees the images from the processing thread while the
// window thread paints and the render thread renders: every step keeps its
// locks, and a freed picture is rendered again.
TEST(PreviewRecovery, FreeingFromAnotherThreadWhilePaintingAndRenderingIsSafe)
{
    CInputTask task;
    auto pInput = MakeInput(200, 150);
    task.pInput = pInput.get();
    CSharpnessPreviewRenderer renderer;
    renderer.SetTask(&task);
    renderer.SetPreviewParams(*Sharpen(120, 20, 3), 0, 0);
    std::atomic<bool> bDone { false };
    std::atomic<int> nFreed { 0 };
    std::thread recovery([&] {
        while (!bDone.load()) {
            if (renderer.FreeImages())
                ++nFreed;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int i = 0; i < 150; ++i) {
        renderer.MarkStale();
        renderer.OnPaint(90 + (i % 3), 70);
        if (SImageLock* pLock = TryLockImage(&renderer.GetPicture())) {
            if (!renderer.GetPicture().IsEmpty()) {
                EXPECT_GE(renderer.GetPicture().GetWidth(false), 84u);
            }
            ReleaseImageLock(pLock);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bDone = true;
    recovery.join();
    EXPECT_GT(nFreed.load(), 0);
    // The next paint brings the picture back.
    renderer.MarkStale();
    ASSERT_TRUE(WaitUntil([&] { return renderer.OnPaint(96, 70); }));
    EXPECT_TRUE(WaitUntil([&] {
        SImageLock* pLock = TryLockImage(&renderer.GetPicture());
        if (pLock == nullptr)
            return false;
        const bool bShown = renderer.GetPicture().GetWidth(false) == 90u && !renderer.IsRendering();
        ReleaseImageLock(pLock);
        return bShown;
    }));
}

} // namespace
