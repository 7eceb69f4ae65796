// Saturation effect: worked pixels in both memory orders, the unchanged
// destination at 100 percent, band counts, in-place use, stop and refused
// images.

#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectSaturation.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Event.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using image_test::Px;

// One pixel (R, G, B) through the effect in place, in an image of nKind.
Px RunPixel(int32_t nSaturation, uint32_t nKind, const Px& rgb)
{
    auto image = image_test::MakeFixture(nKind, 1, 1, [&](uint32_t, uint32_t) { return rgb; });
    CAImageEffectSaturation effect;
    effect.m_nSaturation = nSaturation;
    EXPECT_EQ(1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
    return image_test::ReadPixel(*image, 0, 0);
}

TEST(SaturationEffectTest, WorkedPixels)
{
    struct SCase {
        const char* szName;
        int32_t nSaturation;
        Px in, out; // R, G, B
    };
    const SCase cases[] = {
        // Y = (2405 * 20000 + 1225 * 30000 + 466 * 10000) >> 12 = 21853.
        { "0 gives the luminance", 0, { 30000, 20000, 10000 }, { 21853, 21853, 21853 } },
        { "0 keeps grey", 0, { 40000, 40000, 40000 }, { 40000, 40000, 40000 } },
        // h = 128: differences 8147, -1853, -11853 halved, rounded down.
        { "50 halves the differences", 50, { 30000, 20000, 10000 }, { 25926, 20926, 15926 } },
        // Y = 20125, B - Y = 1000 (the largest), f = 505: 1000 -> 1972 and
        // -125 -> floor(-246.6) = -247.
        { "200, B - Y = 1000", 200, { 20000, 20000, 21125 }, { 19878, 19878, 22097 } },
        // Y = 39995 (the weights sum to 16382), difference 5 doubled.
        { "200 keeps grey grey", 200, { 40000, 40000, 40000 }, { 40005, 40005, 40005 } },
        // Y = 19591, R - Y = 45944 is beyond 32768: f = 256.
        { "350, difference beyond 32768", 350, { 65535, 0, 0 }, { 65535, 0, 0 } },
        { "101, difference beyond 32768", 101, { 0, 65535, 10 }, { 0, 65535, 10 } },
        // Y = 13972: R - Y = 32768 keeps the pixel; one less gives f = 258.
        { "350, difference of exactly 32768", 350, { 46740, 0, 0 }, { 46740, 0, 0 } },
        { "350, difference of 32767", 350, { 46739, 0, 0 }, { 46994, 0, 0 } },
        // h = 896, Y = 35975, m = 14025, f = 623: red clamps at 65535.
        { "350 clamps high", 350, { 50000, 30000, 30000 }, { 65535, 21434, 21434 } },
        // Y = 14018, f = 623: red clamps at 0.
        { "350 clamps low", 350, { 0, 20000, 20000 }, { 0, 28575, 28575 } },
        // 64-bit intermediates: extreme percentages saturate instead of
        // overflowing.
        { "INT32_MAX", INT32_MAX, { 30000, 20000, 10000 }, { 65535, 0, 0 } },
        { "INT32_MIN", INT32_MIN, { 30000, 20000, 10000 }, { 0, 65535, 65535 } },
    };
    for (const SCase& c : cases)
        for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT })
            EXPECT_EQ(c.out, RunPixel(c.nSaturation, nKind, c.in)) << c.szName << ", " << image_test::KindName(nKind);
}

// 37 x 23: pixels from grey to strongly coloured, between 10000 and 49999
// (so that even 101 percent changes most of them).
std::unique_ptr<CAImage> MakeSource(uint32_t nKind = IMAGE_KIND_RGB16, uint32_t nWidth = 37, uint32_t nHeight = 23)
{
    return image_test::MakeFixture(nKind, nWidth, nHeight, [](uint32_t x, uint32_t y) {
        auto s = [&](uint32_t c) {
            return static_cast<int32_t>(10000 + ((x * 1777u + y * 40503u + c * 21011u) * 2654435761u >> 16) % 40000);
        };
        return Px { s(0), s(1), s(2) };
    });
}

TEST(SaturationEffectTest, HundredPercentWritesNothing)
{
    const auto source = MakeSource();
    auto dst = image_test::MakeFixture(IMAGE_KIND_RGB16, 37, 23, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    const uint64_t nBefore = image_test::HashNominalRows(*dst);
    CAImageEffectSaturation effect;
    EXPECT_EQ(100, effect.m_nSaturation);
    EXPECT_EQ(1, effect.Run(source.get(), nullptr, nullptr, dst.get(), nullptr, false, true, 3));
    EXPECT_EQ(nBefore, image_test::HashNominalRows(*dst));
}

TEST(SaturationEffectTest, BandCountsAndInPlaceGiveIdenticalPixels)
{
    const auto source = MakeSource();
    for (int32_t nSaturation : { 0, 37, 99, 101, 250, 350 }) {
        CAImageEffectSaturation effect;
        effect.m_nSaturation = nSaturation;
        auto reference = MakeSource();
        ASSERT_EQ(1, effect.Run(source.get(), nullptr, nullptr, reference.get(), nullptr, false, true, 1));
        const uint64_t nReference = image_test::HashNominalRows(*reference);
        EXPECT_NE(image_test::HashNominalRows(*source), nReference) << nSaturation;
        ExpectSameForEveryBandCount<uint64_t>(
            effect, *source, *reference, [] { return MakeSource(); }, image_test::HashNominalRows,
            std::to_string(nSaturation));
    }
}

TEST(SaturationEffectTest, StopReturnsZero)
{
    // 2001 pixels wide: the stop test comes on every row.
    const uint32_t nWidth = 2001, nHeight = 12;
    const auto source = MakeSource(IMAGE_KIND_RGB16, nWidth, nHeight);
    for (int32_t nStopBand : { 0, 1, 2 }) {
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        CStopAtBand<CAImageEffectSaturation> effect;
        effect.m_nSaturation = 0;
        effect.m_nStopBand = nStopBand;
        auto out = MakeSource(IMAGE_KIND_RGB16, nWidth, nHeight);
        EXPECT_EQ(0, effect.Run(source.get(), nullptr, nullptr, out.get(), &task, true, true, 3)) << nStopBand;
        // The stopping band wrote none of its rows (4 rows a band).
        const uint32_t nRow = static_cast<uint32_t>(nStopBand) * 4;
        for (uint32_t x = 0; x < nWidth; x += 100)
            ASSERT_EQ(image_test::ReadPixel(*source, x, nRow), image_test::ReadPixel(*out, x, nRow)) << nStopBand;
    }
}

TEST(SaturationEffectTest, UnsuitableImagesAreRefused)
{
    auto rgb16 = MakeSource(IMAGE_KIND_RGB16, 8, 8);
    auto small = MakeSource(IMAGE_KIND_RGB16, 7, 8);
    auto mt = MakeSource(IMAGE_KIND_RGB16_MT, 8, 8);
    auto rgb8 = image_test::MakeFixture(IMAGE_KIND_RGB8, 8, 8, [](uint32_t, uint32_t) { return Px { 1, 2, 3 }; });
    const uint64_t nBefore = image_test::HashNominalRows(*rgb16);
    struct SCase {
        const char* szName;
        CAImage* pSrc;
        CAImage* pDst;
    };
    const SCase cases[] = {
        { "no source", nullptr, rgb16.get() },
        { "no destination", rgb16.get(), nullptr },
        { "8-bit image", rgb8.get(), rgb8.get() },
        { "layouts differ", mt.get(), rgb16.get() },
        { "destination too small", rgb16.get(), small.get() },
    };
    for (const SCase& c : cases) {
        CAImageEffectSaturation effect;
        effect.m_nSaturation = 0;
        EXPECT_EQ(-1, effect.Run(c.pSrc, nullptr, nullptr, c.pDst, nullptr, false, true, 1)) << c.szName;
    }
    EXPECT_EQ(nBefore, image_test::HashNominalRows(*rgb16));
}

} // namespace
