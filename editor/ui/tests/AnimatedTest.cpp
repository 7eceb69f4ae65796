/*
 * Tests CAnimated, a widget that shows one frame of a horizontal picture strip at a time. One test
 * is a pure table check of FrameOffset. Another steps the widget tick by tick to see each frame of
 * the bundled strip appear in turn, with the 8-bit counter wrapping after 255. The last checks
 * that a stopped widget, or one without a strip or with a zero strip width, shows a flat grey
 * square. The fixture only provides the Qt application that the widget tests need.
 */
#include "common/ui/CAnimated.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/tests/UiWait.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The grab is converted to RGB32 so it compares equal to the strip, which is converted the same
// way.
QImage Shown(CAnimated& animated)
{
    return animated.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// An image with no pixels counts as flat.
bool IsFlat(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != colour)
                return false;
    return true;
}

class Animated : public ::testing::Test {
protected:
    CTestQtApp m_qt;
};

TEST(AnimatedFrames, CounterPicksTheFrameAndTheWrapJumpsBack)
{
    struct Case {
        int nFrameSize, nStripWidth, nCounter, nOffset;
    };
    // The table fits offset = counter × frame size mod strip width: 255 × 18 = 4590, and 4590 mod
    // 108 = 54, which is frame 3. A zero or negative size or width gives -1.
    const Case cases[] = {
        { 18, 108, 0, 0 },
        { 18, 108, 1, 18 },
        { 18, 108, 5, 90 },
        { 18, 108, 6, 0 },
        { 18, 108, 7, 18 },
        { 18, 108, 254, 36 },
        { 18, 108, 255, 54 }, // the wrap to 0 goes from frame 3 to frame 0
        { 16, 40, 3, 8 }, // a strip that is no whole number of frames
        { 18, 0, 3, -1 },
        { 0, 108, 3, -1 },
        { -18, 108, 3, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAnimated::FrameOffset(c.nFrameSize, c.nStripWidth, static_cast<uint8_t>(c.nCounter)), c.nOffset)
            << c.nFrameSize << " " << c.nStripWidth << " " << c.nCounter;
}

TEST_F(Animated, TicksShowTheStripFramesInTurnAndWrapAt256)
{
    CAnimated animated;
    ASSERT_TRUE(animated.LoadAnimation());
    animated.SetFrameSize(18);
    animated.SetStripWidth(108);
    animated.SetPeriod(100000); // only the ticks below advance it
    const QImage strip = QImage(QStringLiteral(":/editor/busy-strip.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(strip.size(), QSize(108, 18));
    // The six frames must differ pairwise, or a wrong frame could pass.
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j)
            EXPECT_NE(strip.copy(i * 18, 0, 18, 18), strip.copy(j * 18, 0, 18, 18)) << "frames " << i << " " << j;

    animated.Start();
    EXPECT_EQ(animated.size(), QSize(18, 18));
    // The loop runs to 256 inclusive, so the last step checks the wrap: counter 0 and frame 0
    // again.
    for (int nTick = 0; nTick <= 256; ++nTick) {
        const int nFrame = (nTick % 256) % 6;
        ASSERT_EQ(animated.GetFrameCounter(), nTick % 256);
        ASSERT_EQ(Shown(animated), strip.copy(nFrame * 18, 0, 18, 18)) << "tick " << nTick;
        if (nTick == 255) {
            EXPECT_EQ(nFrame, 3);
        }
        animated.OnTimer();
    }
}

TEST_F(Animated, StartsFromTheFirstFrameAndShowsAFlatSquareWhenStoppedOrWithoutAStrip)
{
    CAnimated animated;
    const QColor flat(50, 50, 50);
    EXPECT_FALSE(animated.IsRunning());
    EXPECT_TRUE(IsFlat(Shown(animated), flat));

    animated.Start(); // running, but no strip loaded
    EXPECT_TRUE(IsFlat(Shown(animated), flat));

    ASSERT_TRUE(animated.LoadAnimation());
    animated.SetPeriod(5);
    animated.Start();
    EXPECT_TRUE(animated.IsRunning());
    // With a 5 ms period the widget's own timer advances the counter, and the frame is then no
    // longer flat.
    EXPECT_TRUE(WaitUntil([&] { return animated.GetFrameCounter() >= 2; }));
    EXPECT_FALSE(IsFlat(Shown(animated), flat));

    animated.Stop();
    EXPECT_FALSE(animated.IsRunning());
    const uint8_t nStopped = animated.GetFrameCounter();
    // After Stop, the counter stays put over 30 ms of event processing.
    QTest::qWait(30);
    EXPECT_EQ(animated.GetFrameCounter(), nStopped);
    EXPECT_TRUE(IsFlat(Shown(animated), flat));

    animated.Start();
    // Start resets the counter to 0.
    EXPECT_EQ(animated.GetFrameCounter(), 0);
    animated.Stop();

    animated.SetStripWidth(0); // a strip width that leaves no frame: the flat square, no division by zero
    animated.Start();
    animated.OnTimer();
    EXPECT_TRUE(IsFlat(Shown(animated), flat));
}

} // namespace
