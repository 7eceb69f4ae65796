/*
 * Tests the blend effect on small 16-bit gray or RGB images built from fixed formulas. Each run
 * goes through RunBlend, and its output is compared either with values worked out per mode or with
 * the hash of a one-thread reference run. MakeRunImages builds exactly the images a mode takes and
 * pre-fills destinations with 9, so untouched pixels show. The cases cover per-mode arithmetic,
 * both 16-bit RGB layouts, colour splitting, identical results for any thread count, in-place
 * runs, refusal of unsuitable images, modes with no operation and stopping through a task.
 */
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectBlend.h"

#include "ImageTestUtil.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace image_test;

namespace {

class BlendEffectTest : public CAppStateFixture { };

std::unique_ptr<CAImage> MakeFlat(uint32_t nKind, uint32_t w, uint32_t h, const Px& v)
{
    // Every pixel gets the same v, which has one entry for gray kinds and three (R, G, B) for RGB
    // kinds.
    return MakeFixture(nKind, w, h, [&v](uint32_t, uint32_t) { return v; });
}

// Spread values with runs where A and B differ by less than 512, so that
// both branches of the soft mask are taken.
int32_t ValueA(uint32_t x, uint32_t y, uint32_t c)
{
    // The unsigned sum reduced modulo 65536 spreads over the whole 16-bit range; for example
    // ValueA(1, 2, 0) = 2311 + 1954 + 62 = 4327.
    return static_cast<int32_t>((x * 2311u + y * 977u + c * 12345u + x * y * 31u) % 65536u);
}

int32_t ValueB(uint32_t x, uint32_t y, uint32_t c)
{
    // On every third anti-diagonal B lies within -550..549 of A before clamping. At (1, 2, 0) the
    // offset is 59 - 550 = -491, giving 4327 - 491 = 3836. Elsewhere B is an unrelated pattern.
    if ((x + y) % 3 == 0)
        return std::clamp(ValueA(x, y, c) + static_cast<int32_t>((x * 37u + y * 11u + c) % 1100u) - 550, 0, 65535);
    return static_cast<int32_t>((x * 5003u + y * 40009u + c * 777u) % 65536u);
}

std::unique_ptr<CAImage> MakeA(uint32_t nKind, uint32_t w, uint32_t h)
{
    return MakeFixture(nKind, w, h, [nKind](uint32_t x, uint32_t y) {
        return nKind == IMAGE_KIND_GRAY16 ? Px { ValueA(x, y, 0) }
                                          : Px { ValueA(x, y, 0), ValueA(x, y, 1), ValueA(x, y, 2) };
    });
}

std::unique_ptr<CAImage> MakeB(uint32_t nKind, uint32_t w, uint32_t h)
{
    return MakeFixture(nKind, w, h, [nKind](uint32_t x, uint32_t y) {
        return nKind == IMAGE_KIND_GRAY16 ? Px { ValueB(x, y, 0) }
                                          : Px { ValueB(x, y, 0), ValueB(x, y, 1), ValueB(x, y, 2) };
    });
}

std::unique_ptr<CAImage> MakeMask(uint32_t w, uint32_t h)
{
    // The 8-bit mask varies across the image (20 at (1, 1)), so the mask-weighted modes see many
    // weights.
    return MakeFixture(IMAGE_KIND_GRAY8, w, h,
        [](uint32_t x, uint32_t y) { return Px { static_cast<int32_t>((x * 7u + y * 13u) % 256u) }; });
}

int RunBlend(int32_t nMode, bool bInvert, CAImage* a, CAImage* b, CAImage* m, CAImage* d, int nThreads = 1,
    CTaskProgress* pTask = nullptr)
{
    // A fresh effect is made for each run, so no mode or invert setting carries over between
    // cases.
    CAImageEffectBlend blend;
    blend.m_nMode = nMode;
    blend.m_bInvertSecond = bInvert;
    return blend.Run(a, b, m, d, pTask, false, true, nThreads);
}

bool AllPixelsAre(const CAImage& image, const Px& v)
{
    // Walks the whole canvas, m_nWidth by m_nHeight, not only the nominal size.
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        for (uint32_t x = 0; x < image.m_nWidth; ++x)
            if (ReadPixel(image, x, y) != v)
                return false;
    return true;
}

// The images of one run: A, B, M and D as the effect receives them.
struct SRunImages {
    std::unique_ptr<CAImage> a, b, m, d;
};

// The images a mode reads and writes, as Prepare requires them. nKind is the
// format of A where the mode allows more than one.
SRunImages MakeRunImages(int32_t nMode, uint32_t nKind, uint32_t w, uint32_t h)
{
    SRunImages r;
    // Modes 11 to 13 read A alone and write one gray plane. Mode 15 writes into B, M and D. Only
    // modes up to 4 take a mask.
    const bool bSplit = nMode >= 11 && nMode <= 13;
    r.a = MakeA(nKind, w, h);
    if (nMode == 15) {
        r.b = MakeFlat(IMAGE_KIND_GRAY16, w, h, { 1 });
        r.m = MakeFlat(IMAGE_KIND_GRAY16, w, h, { 2 });
        r.d = MakeFlat(IMAGE_KIND_GRAY16, w, h, { 3 });
        return r;
    }
    if (!bSplit)
        r.b = MakeB(nKind, w, h);
    if (nMode <= 4)
        r.m = MakeMask(w, h);
    // D is pre-filled with 9 in every sample, so any pixel a run leaves unwritten is visible.
    // Split modes get a gray D.
    r.d = MakeFlat(
        bSplit ? IMAGE_KIND_GRAY16 : nKind, w, h, nKind == IMAGE_KIND_GRAY16 || bSplit ? Px { 9 } : Px { 9, 9, 9 });
    return r;
}

uint64_t HashOutputs(int32_t nMode, const SRunImages& r)
{
    uint64_t h = HashNominalRows(*r.d);
    // Mode 15 writes into B and M as well as D, so their rows count towards the hash.
    if (nMode == 15)
        h = h * 31 + HashNominalRows(*r.b) * 7 + HashNominalRows(*r.m);
    return h;
}

} // namespace

// Every gray mode on pairs of samples and mask values, results worked out by
// hand from the mode's formula.
TEST_F(BlendEffectTest, GrayModesGiveTheFormulaResults)
{
    struct SCase {
        int32_t nMode;
        bool bInvert;
        int32_t a, b, m, d;
    };
    const std::vector<SCase> cases = {
        // Mode 1: d = 256, w = (256 * 200) >> 9 = 100, B + 100.
        { 1, false, 1256, 1000, 200, 1100 },
        // d = -256: w = 100, floor(-25600 / 256) = -100.
        { 1, false, 1000, 1256, 200, 1156 },
        // t = 2000 > 512: w = M, 1000 + 2000 * 128 / 256.
        { 1, false, 3000, 1000, 128, 2000 },
        // t = 3: w = (3 * 255) >> 9 = 1; floor(-3 / 256) = -1.
        { 1, false, 1000, 1003, 255, 1002 },
        // t = 512 still scales: (512 * 64) >> 9 = 64 = M.
        { 1, false, 1512, 1000, 64, 1128 },
        { 1, false, 5000, 7000, 0, 7000 },
        // Mode 2: one unit towards B from A while A - B <= 256.
        { 2, false, 600, 400, 255, 599 },
        { 2, false, 600, 400, 0, 400 },
        // floor(-200 * 255 / 256) = floor(-199.2) = -200: exactly A.
        { 2, false, 400, 600, 255, 400 },
        // 65535 * 255 / 256 = 65279.004.
        { 2, false, 65535, 0, 255, 65279 },
        { 2, false, 0, 65535, 255, 255 },
        { 2, false, 1007, 1000, 1, 1000 },
        { 2, false, 993, 1000, 1, 999 },
        // Mode 4: -512 * 128 / 256 = -256, stored as 65536 - 256.
        { 4, false, 0, 512, 128, 65280 },
        // 300000 / 256 = 1171.875.
        { 4, false, 3000, 0, 100, 1171 },
        // floor(-1 / 256) = -1.
        { 4, false, 0, 1, 1, 65535 },
        // 65279 and -65280 do not fit 16 signed bits: clamped.
        { 4, false, 65535, 0, 255, 32767 },
        { 4, false, 0, 65535, 255, 32768 },
        { 4, false, 40000, 0, 255, 32767 },
        // Mode 6: b = 65535, A = 40000: 65535 - ((0 * 25535) >> 15).
        { 6, false, 40000, 65535, 0, 65535 },
        // (30000 * 16384) >> 15 = 15000.
        { 6, false, 16384, 30000, 0, 15000 },
        // b = 65535 - 35535 = 30000.
        { 6, true, 16384, 35535, 0, 15000 },
        // 65535 - ((45535 * 15535) >> 15) = 65535 - 21587.
        { 6, false, 50000, 20000, 0, 43948 },
        // 65535 - ((32767 * 32767) >> 15) = 65535 - 32766.
        { 6, false, 32768, 32768, 0, 32769 },
        // The largest product of the lower half: (65535 * 32767) >> 15.
        { 6, false, 32767, 65535, 0, 65533 },
        { 6, true, 32767, 0, 0, 65533 },
        // Mode 7: each halved with truncation.
        { 7, false, 65535, 65535, 0, 65534 },
        { 7, false, 3, 5, 0, 3 },
        // Mode 8: 65535 + 1 wraps to 0.
        { 8, false, 65535, 3, 0, 0 },
        { 8, false, 100, 10, 0, 103 },
        { 8, false, 65535, 65535, 0, 21844 },
        // Mode 9.
        { 9, false, 100, 10, 0, 102 },
        { 9, false, 65535, 4, 0, 0 },
        { 9, false, 40000, 65535, 0, 56383 },
    };
    // Flat 5 x 3 images make every pixel the same case. D starts at 12345, which equals no
    // expected result, so a D left untouched fails.
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.nMode << " A " << c.a << " B " << c.b << " M " << c.m);
        auto a = MakeFlat(IMAGE_KIND_GRAY16, 5, 3, { c.a });
        auto b = MakeFlat(IMAGE_KIND_GRAY16, 5, 3, { c.b });
        auto m = MakeFlat(IMAGE_KIND_GRAY8, 5, 3, { c.m });
        auto d = MakeFlat(IMAGE_KIND_GRAY16, 5, 3, { 12345 });
        // A run that processed the images returns 1.
        ASSERT_EQ(RunBlend(c.nMode, c.bInvert, a.get(), b.get(), m.get(), d.get()), 1);
        EXPECT_TRUE(AllPixelsAre(*d, { c.d })) << ReadPixel(*d, 0, 0)[0];
    }
}

// The RGB modes per sample, on both 16-bit RGB layouts (values given as
// R, G, B).
TEST_F(BlendEffectTest, RgbModesWorkPerSample)
{
    struct SCase {
        int32_t nMode;
        Px a, b;
        int32_t m;
        Px d;
    };
    const std::vector<SCase> cases = {
        // Mode 3: mode 2 on each sample with the pixel's mask value.
        { 3, { 600, 400, 1256 }, { 400, 600, 1000 }, 255, { 599, 400, 1255 } },
        { 3, { 600, 400, 1256 }, { 400, 600, 1000 }, 128, { 500, 500, 1128 } },
        // Mode 14: clamp(A - B + 32768).
        { 14, { 0, 5, 65535 }, { 65535, 5, 0 }, 0, { 0, 32768, 65535 } },
        { 14, { 100, 32768, 40000 }, { 50, 0, 65535 }, 0, { 32818, 65535, 7233 } },
        // Modes 7 to 9 take every sample of an RGB image; mode 6 over an RGB
        // base layer is mode 7.
        { 7, { 3, 65535, 10 }, { 5, 65535, 11 }, 0, { 3, 65534, 10 } },
        { 6, { 3, 65535, 10 }, { 5, 65535, 11 }, 0, { 3, 65534, 10 } },
        { 8, { 65535, 100, 0 }, { 3, 10, 65535 }, 0, { 0, 103, 21845 } },
        { 9, { 65535, 100, 0 }, { 4, 10, 65535 }, 0, { 0, 102, 16383 } },
    };
    // Running each case on both layouts checks that samples are taken by colour, not by byte
    // position.
    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT }) {
        for (const SCase& c : cases) {
            SCOPED_TRACE(testing::Message() << KindName(nKind) << " mode " << c.nMode << " M " << c.m);
            auto a = MakeFlat(nKind, 5, 3, c.a);
            auto b = MakeFlat(nKind, 5, 3, c.b);
            auto m = MakeFlat(IMAGE_KIND_GRAY8, 5, 3, { c.m });
            // D starts at 1, 2, 3, which equals no expected pixel.
            auto d = MakeFlat(nKind, 5, 3, { 1, 2, 3 });
            ASSERT_EQ(RunBlend(c.nMode, false, a.get(), b.get(), m.get(), d.get()), 1);
            EXPECT_TRUE(AllPixelsAre(*d, c.d));
        }
    }
}

TEST_F(BlendEffectTest, SplittingModesTakeEachSampleByColour)
{
    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT }) {
        SCOPED_TRACE(KindName(nKind));
        // Distinct R, G, B values show which sample each split mode takes: 11 gives R, 12 gives G,
        // 13 gives B.
        auto a = MakeFlat(nKind, 7, 5, { 100, 200, 300 });
        for (const auto& [nMode, nExpected] :
            std::vector<std::pair<int32_t, int32_t>> { { 11, 100 }, { 12, 200 }, { 13, 300 } }) {
            auto d = MakeFlat(IMAGE_KIND_GRAY16, 7, 5, { 1 });
            ASSERT_EQ(RunBlend(nMode, false, a.get(), nullptr, nullptr, d.get()), 1) << nMode;
            EXPECT_TRUE(AllPixelsAre(*d, { nExpected })) << nMode;
        }
        // Mode 15: D blue, the third image green, the second red.
        auto red = MakeFlat(IMAGE_KIND_GRAY16, 7, 5, { 1 });
        auto green = MakeFlat(IMAGE_KIND_GRAY16, 7, 5, { 1 });
        auto blue = MakeFlat(IMAGE_KIND_GRAY16, 7, 5, { 1 });
        ASSERT_EQ(RunBlend(15, false, a.get(), red.get(), green.get(), blue.get()), 1);
        EXPECT_TRUE(AllPixelsAre(*red, { 100 }));
        EXPECT_TRUE(AllPixelsAre(*green, { 200 }));
        EXPECT_TRUE(AllPixelsAre(*blue, { 300 }));
    }
}

TEST_F(BlendEffectTest, BandCountsGiveIdenticalPixels)
{
    struct SMode {
        int32_t nMode;
        bool bInvert;
        uint32_t nKind;
    };
    const std::vector<SMode> modes = { { 1, false, IMAGE_KIND_GRAY16 }, { 2, false, IMAGE_KIND_GRAY16 },
        { 3, false, IMAGE_KIND_RGB16 }, { 4, false, IMAGE_KIND_GRAY16 }, { 6, false, IMAGE_KIND_GRAY16 },
        { 6, true, IMAGE_KIND_GRAY16 }, { 7, false, IMAGE_KIND_GRAY16 }, { 8, false, IMAGE_KIND_RGB16_MT },
        { 9, false, IMAGE_KIND_GRAY16 }, { 11, false, IMAGE_KIND_RGB16 }, { 12, false, IMAGE_KIND_RGB16 },
        { 13, false, IMAGE_KIND_RGB16_MT }, { 14, false, IMAGE_KIND_RGB16 }, { 15, false, IMAGE_KIND_RGB16 } };
    // The bands take the rows in shares of max(16, 2000 / width): 131
    // rows of 37 pixels in shares of 54 (the last one shorter), 130 pixels
    // wide in shares of 16 (a short last share, whole shares, fewer rows
    // than a share).
    struct SSize {
        uint32_t w, h;
    };
    // At 37 wide, 2000 / 37 = 54 rows per share and 131 = 54 + 54 + 23. At 130 wide, 2000 / 130 =
    // 15 is raised to 16, giving 33 = 16 + 16 + 1 and 48 = 3 x 16, and 5 rows are under one share.
    const SSize sizes[] = { { 37, 131 }, { 130, 33 }, { 130, 48 }, { 130, 5 } };
    for (const SMode& mode : modes) {
        for (const SSize& size : sizes) {
            SCOPED_TRACE(testing::Message()
                << "mode " << mode.nMode << " invert " << mode.bInvert << ", " << size.w << " x " << size.h);
            SRunImages ref = MakeRunImages(mode.nMode, mode.nKind, size.w, size.h);
            const uint64_t nBefore = HashOutputs(mode.nMode, ref);
            // One thread gives the reference. Its hash must differ from the pre-filled images, so
            // a run that wrote nothing cannot pass.
            ASSERT_EQ(RunBlend(mode.nMode, mode.bInvert, ref.a.get(), ref.b.get(), ref.m.get(), ref.d.get(), 1), 1);
            const uint64_t nReference = HashOutputs(mode.nMode, ref);
            EXPECT_NE(nReference, nBefore);
            // Each thread count must reproduce the reference hash exactly; 7 and 32 exceed the at
            // most 3 shares of every size here.
            for (int nThreads : { 2, 3, 7, 32 }) {
                SRunImages r = MakeRunImages(mode.nMode, mode.nKind, size.w, size.h);
                ASSERT_EQ(RunBlend(mode.nMode, mode.bInvert, r.a.get(), r.b.get(), r.m.get(), r.d.get(), nThreads), 1);
                EXPECT_EQ(HashOutputs(mode.nMode, r), nReference) << nThreads << " bands";
            }
        }
    }
}

TEST_F(BlendEffectTest, InPlaceOverEitherSourceEqualsOutOfPlace)
{
    for (int32_t nMode : { 1, 2, 3, 4, 6, 7, 8, 9, 14 }) {
        SCOPED_TRACE(nMode);
        // Modes 3 and 14 need RGB images; the rest run on gray.
        const uint32_t nKind = nMode == 3 || nMode == 14 ? IMAGE_KIND_RGB16 : IMAGE_KIND_GRAY16;
        SRunImages r = MakeRunImages(nMode, nKind, 37, 23);
        ASSERT_EQ(RunBlend(nMode, false, r.a.get(), r.b.get(), r.m.get(), r.d.get(), 3), 1);
        // The out-of-place result on separate images is the reference for both in-place runs.
        const uint64_t nExpected = HashNominalRows(*r.d);

        SRunImages overA = MakeRunImages(nMode, nKind, 37, 23);
        // D is the same image as A; its final rows must still equal the out-of-place result.
        ASSERT_EQ(RunBlend(nMode, false, overA.a.get(), overA.b.get(), overA.m.get(), overA.a.get(), 3), 1);
        EXPECT_EQ(HashNominalRows(*overA.a), nExpected);

        SRunImages overB = MakeRunImages(nMode, nKind, 37, 23);
        ASSERT_EQ(RunBlend(nMode, false, overB.a.get(), overB.b.get(), overB.m.get(), overB.b.get(), 3), 1);
        EXPECT_EQ(HashNominalRows(*overB.b), nExpected);
    }
}

TEST_F(BlendEffectTest, PrepareRefusesImagesThatDoNotFitTheMode)
{
    struct SCase {
        const char* pWhat;
        int32_t nMode;
        uint32_t nKindA, nKindB, nKindM, nKindD;
        // Which image gets the wrong size: 0 none, 2 B, 3 M, 4 D.
        int nShort;
    };
    const uint32_t G16 = IMAGE_KIND_GRAY16, G8 = IMAGE_KIND_GRAY8, RGB = IMAGE_KIND_RGB16, MT = IMAGE_KIND_RGB16_MT;
    const std::vector<SCase> cases = {
        { "second image narrower", 2, G16, G16, G8, G16, 2 },
        { "mask lower", 1, G16, G16, G8, G16, 3 },
        { "destination smaller", 4, G16, G16, G8, G16, 4 },
        { "destination smaller, no mask", 8, G16, G16, G8, G16, 4 },
        { "RGB destination smaller", 14, RGB, RGB, G8, RGB, 4 },
        { "plane smaller", 12, RGB, G16, G8, G16, 4 },
        { "gray mode on RGB", 2, RGB, RGB, G8, RGB, 0 },
        { "RGB mode on gray", 3, G16, G16, G8, G16, 0 },
        { "mask of 16 bits", 2, G16, G16, G16, G16, 0 },
        { "layouts mixed", 14, RGB, MT, G8, RGB, 0 },
        { "8-bit gray source", 7, G8, G8, G8, G8, 0 },
        { "RGB destination of a split", 11, RGB, G16, G8, RGB, 0 },
        { "gray source of a split", 13, G16, G16, G8, G16, 0 },
        { "overlay onto RGB", 6, G16, G16, G8, RGB, 0 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pWhat);
        // The image named by nShort is made 8 wide, or for the mask 6 high instead of 7; all other
        // images are 9 x 7.
        auto size = [&](int n) { return c.nShort == n ? 8u : 9u; };
        auto a = MakeImage(c.nKindA);
        auto b = MakeImage(c.nKindB);
        auto m = MakeImage(c.nKindM);
        auto d = MakeImage(c.nKindD);
        ASSERT_TRUE(
            a->Allocate(9, 7) && b->Allocate(size(2), 7) && m->Allocate(9, size(3) - 2) && d->Allocate(size(4), 7));
        // D is filled with a byte pattern and hashed, so a refused run must also leave it
        // untouched, besides returning EFFECT_BAD_IMAGES.
        d->Fill(0x5A5A5A5Au);
        const uint64_t nBefore = HashNominalRows(*d);
        EXPECT_EQ(RunBlend(c.nMode, false, a.get(), b.get(), m.get(), d.get(), 2), EFFECT_BAD_IMAGES);
        EXPECT_EQ(HashNominalRows(*d), nBefore);
    }

    // Missing images, and split planes that are one image.
    auto a = MakeA(IMAGE_KIND_GRAY16, 9, 7);
    auto rgb = MakeA(IMAGE_KIND_RGB16, 9, 7);
    auto g1 = MakeFlat(IMAGE_KIND_GRAY16, 9, 7, { 1 });
    auto g2 = MakeFlat(IMAGE_KIND_GRAY16, 9, 7, { 2 });
    // Refused here: mode 2 without a mask, mode 7 without B or without A, and mode 11 without D.
    EXPECT_EQ(RunBlend(2, false, a.get(), g1.get(), nullptr, g2.get()), EFFECT_BAD_IMAGES);
    EXPECT_EQ(RunBlend(7, false, a.get(), nullptr, nullptr, g2.get()), EFFECT_BAD_IMAGES);
    EXPECT_EQ(RunBlend(7, false, nullptr, g1.get(), nullptr, g2.get()), EFFECT_BAD_IMAGES);
    EXPECT_EQ(RunBlend(11, false, rgb.get(), nullptr, nullptr, nullptr), EFFECT_BAD_IMAGES);
    // Mode 15 refuses output planes that are one image, B with M or M with D. Afterwards g1 and g2
    // must still hold their fill.
    EXPECT_EQ(RunBlend(15, false, rgb.get(), g1.get(), g1.get(), g2.get()), EFFECT_BAD_IMAGES);
    EXPECT_EQ(RunBlend(15, false, rgb.get(), g1.get(), g2.get(), g2.get()), EFFECT_BAD_IMAGES);
    EXPECT_TRUE(AllPixelsAre(*g1, { 1 }));
    EXPECT_TRUE(AllPixelsAre(*g2, { 2 }));
}

TEST_F(BlendEffectTest, ModesWithoutAnOperationProcessNothing)
{
    for (int32_t nMode : { 5, 10, 0, -1, 16 }) {
        for (int nThreads : { 1, 3 }) {
            // The images are built for mode 2, so they would suit a valid mode; the return must be
            // 0 and D must keep its 9s.
            SRunImages r = MakeRunImages(2, IMAGE_KIND_GRAY16, 37, 23);
            EXPECT_EQ(RunBlend(nMode, false, r.a.get(), r.b.get(), r.m.get(), r.d.get(), nThreads), 0) << nMode;
            EXPECT_TRUE(AllPixelsAre(*r.d, { 9 })) << nMode;
        }
    }
}

TEST_F(BlendEffectTest, StopEndsTheRunWithZero)
{
    for (int nThreads : { 1, 2, 7 }) {
        // With a stopped task the run returns 0 for each thread count.
        SStoppedTask stopped;
        SRunImages r = MakeRunImages(2, IMAGE_KIND_GRAY16, 37, 131);
        EXPECT_EQ(RunBlend(2, false, r.a.get(), r.b.get(), r.m.get(), r.d.get(), nThreads, &stopped.task), 0);
        // One band stops at row 0, so its last row is never reached.
        if (nThreads == 1) {
            EXPECT_EQ(ReadPixel(*r.d, 36, 130), Px { 9 });
        }
    }

    // A band from row 1 of an image 37 wide tests the stop on row 54
    // (2000 / 37): rows 1..54 are blended, the rest stay untouched.
    SRunImages r = MakeRunImages(2, IMAGE_KIND_GRAY16, 37, 131);
    SRunImages ref = MakeRunImages(2, IMAGE_KIND_GRAY16, 37, 131);
    ASSERT_EQ(RunBlend(2, false, ref.a.get(), ref.b.get(), ref.m.get(), ref.d.get()), 1);
    CAImageEffectBlend blend;
    blend.m_nMode = 2;
    // Prepare is called directly so that ProcessRows can be driven over one chosen band without
    // Run.
    ASSERT_EQ(blend.Prepare(r.a.get(), r.b.get(), r.m.get(), r.d.get(), nullptr), 1);
    SStoppedTask stopped;
    EffectJob job;
    job.pEffect = &blend;
    job.nThreads = 1;
    job.pImageSrc = r.a.get();
    job.pImageSrc2 = r.b.get();
    job.pImageSrc3 = r.m.get();
    job.pImageDst = r.d.get();
    job.pTask = &stopped.task;
    // The band runs from row 1 up to 131, the image height, so nEndRow is one past the last row.
    job.nFirstRow = 1;
    job.nEndRow = 131;
    EXPECT_EQ(blend.ProcessRows(&job), 0);
    for (uint32_t y : { 0u, 1u, 54u, 55u, 130u }) {
        // Row 0 lies before the band, and rows 55 onwards come after its first share, so they keep
        // 9. Rows 1 and 54 must match the reference run.
        const bool bWritten = y >= 1 && y <= 54;
        EXPECT_EQ(ReadPixel(*r.d, 20, y), bWritten ? ReadPixel(*ref.d, 20, y) : Px { 9 }) << y;
    }
}
