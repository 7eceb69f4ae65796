// Colour arithmetic: clamp tables, the luma/chroma formulas, HSV and HSL
// conversions and the float colour operations, against values worked out by
// hand (single precision where the formulas are single precision).

#include "image/colour/ColorMath.h"
#include "image/colour/LookupTables.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(ColorMathTest, ClampTables)
{
    InitLookupTables();
    InitLookupTables();
    for (int32_t v = -256; v < 512; ++v) {
        const int32_t expected = v < 0 ? 0 : (v > 255 ? 255 : v);
        ASSERT_EQ(g_Clamp8[256 + v], expected) << v;
        ASSERT_EQ(g_ClampTable8[v], expected) << v;
    }
    EXPECT_EQ(g_ClampTable8[-1], 0);
    EXPECT_EQ(g_ClampTable8[256], 255);
    for (int32_t v = kClampTable16Lowest; v < kClampTable16Lowest + kClampTable16Size; ++v)
        ASSERT_EQ(g_ClampTable16[v], v < 0 ? 0 : (v > 65535 ? 65535 : v)) << v;
    EXPECT_EQ(g_ClampTable16[70000], 65535);
    for (int32_t v = kClampTableSigned16Lowest; v < kClampTableSigned16Lowest + kClampTableSigned16Size; ++v)
        ASSERT_EQ(g_ClampTableSigned16[v], v < -32768 ? -32768 : (v > 32767 ? 32767 : v)) << v;
    EXPECT_EQ(g_ClampTableSigned16[-40000], -32768);
    EXPECT_EQ(g_ClampTableSigned16[98303], 32767);
}

TEST(ColorMathTest, TablesAreReadyOnEveryThreadBeforeInitialisation)
{
    // The tables need no start-up call: threads that never called
    // InitLookupTables read them while others call it.
    std::vector<std::thread> threads;
    std::vector<int> sums(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            if (t % 2 == 0)
                InitLookupTables();
            sums[t] = K8(65535) + g_ClampTable16[-5] + g_ClampTableSigned16[40000];
        });
    for (std::thread& t : threads)
        t.join();
    for (int s : sums)
        EXPECT_EQ(s, 255 + 0 + 32767);
}

TEST(ColorMathTest, EightBitClamp)
{
    EXPECT_EQ(K8(-1), 0);
    EXPECT_EQ(K8(-65536), 0);
    EXPECT_EQ(K8(0), 0);
    EXPECT_EQ(K8(255), 0);
    EXPECT_EQ(K8(256), 1);
    EXPECT_EQ(K8(0x12FF), 0x12);
    EXPECT_EQ(K8(65535), 255);
    EXPECT_EQ(K8(65536), 255);
    EXPECT_EQ(K8(131071), 255);
}

TEST(ColorMathTest, LuminanceAndChroma)
{
    // Y15 of 8-bit white: (32766 * 255) >> 15 = 254 and >> 7 = 65276.
    EXPECT_EQ(LumaSumY15(255, 255, 255) >> kY15Shift8To8, 254u);
    EXPECT_EQ(LumaSumY15(255, 255, 255) >> kY15Shift8To16, 65276u);
    EXPECT_EQ(LumaSumY15(65535, 65535, 65535) >> kY15Shift16To16, 65531u);
    EXPECT_EQ(LumaSumY15(65535, 65535, 65535) >> kY15Shift16To8, 255u);
    EXPECT_EQ(LumaSumY12(65535, 65535, 65535) >> kY12ShiftSame, 65535u);
    EXPECT_EQ(LumaSumY12(65535, 65535, 65535) >> kY12Shift16To8, 255u);

    // C12 of gray is 0; C15 of 16-bit gray is v >> 15.
    for (int32_t v : { 0, 1, 32767, 32768, 65535 }) {
        EXPECT_EQ(ChromaU12(v, v, v), 0);
        EXPECT_EQ(ChromaV12(v, v, v), 0);
        EXPECT_EQ(ChromaSumU15(v, v, v) >> 15, v >> 15);
        EXPECT_EQ(ChromaSumV15(v, v, v) >> 15, v >> 15);
    }
    // Arithmetic shifts of negative sums round toward minus infinity:
    // U of red = (-5529 * 65535) >> 15 = -11057.66... -> -11058.
    EXPECT_EQ(ChromaSumU15(65535, 0, 0) >> 15, -11058);
    EXPECT_EQ(ChromaU12(65535, 0, 0), (-691 * 65535 - 4095) / 4096);
}

TEST(ColorMathTest, InversesOfGrayAreGray)
{
    for (int32_t y = 0; y <= 65535; ++y) {
        const SRgbInt a = YuvToRgbI14(y, 0, 0);
        const SRgbInt b = YuvToRgbIF(y, 0, 0);
        const SRgbInt c = YuvToRgbI12(y, 0, 0);
        ASSERT_TRUE(a.r == y && a.g == y && a.b == y) << y;
        ASSERT_TRUE(b.r == y && b.g == y && b.b == y) << y;
        ASSERT_TRUE(c.r == y && c.g == y && c.b == y) << y;
    }
}

TEST(ColorMathTest, InversesOfChroma)
{
    struct SCase {
        int32_t y, u, v;
        SRgbInt i14, i12, f;
    };
    // Each product shifted on its own (arithmetic), IF truncated toward 0.
    const SCase cases[] = {
        // I14 R: 1000 + (69180000 >> 14 = 4222); G: 1000 + 691 - 2150;
        // B: 1000 + (-58294000 >> 14 = -3558). I12 R: 1000 + (17295000 >> 12
        // = 4222); G: 1000 - 2150 + 691; B: 1000 - 3558. IF: 5222.5 -> 5222,
        // G 1000 + 691 - 2150.7 = -459.7 -> -459, B 1000 - 3558 -> -2558.
        { 1000, -2000, 3000, { 5222, -459, -2558 }, { 5222, -459, -2558 }, { 5222, -459, -2558 } },
        // I14: R 30000 - 46120; G 30000 - 11319 + 23490; B 30000 + 58292.
        // I12: R 30000 - 46120; G 30000 + 23488 - 11319; B 30000 + 58286.
        // IF: R 30000 - 46120.96; G 30000 - 11320.99 + 23491.38; B 30000 +
        // 58292.49.
        { 30000, 32767, -32768, { -16120, 42171, 88292 }, { -16120, 42169, 88286 }, { -16120, 42170, 88292 } },
        { 65535, 100, 100, { 65675, 65430, 65712 }, { 65675, 65430, 65712 }, { 65675, 65428, 65712 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.y);
        const SRgbInt a = YuvToRgbI14(c.y, c.u, c.v);
        const SRgbInt b = YuvToRgbI12(c.y, c.u, c.v);
        const SRgbInt f = YuvToRgbIF(c.y, c.u, c.v);
        EXPECT_TRUE(a.r == c.i14.r && a.g == c.i14.g && a.b == c.i14.b) << a.r << " " << a.g << " " << a.b;
        EXPECT_TRUE(b.r == c.i12.r && b.g == c.i12.g && b.b == c.i12.b) << b.r << " " << b.g << " " << b.b;
        EXPECT_TRUE(f.r == c.f.r && f.g == c.f.g && f.b == c.f.b) << f.r << " " << f.g << " " << f.b;
    }
}

TEST(ColorMathTest, HsvToRgb)
{
    struct SCase {
        uint32_t v, h, s;
        uint16_t r, g, b;
    };
    const SCase cases[] = {
        { 65535, 0, 65535, 65535, 0, 0 },
        // Hue 65535: sector 5, frac 65530; q = ((65535 - 65529) * 65535) >> 16.
        { 65535, 65535, 65535, 65535, 0, 5 },
        // Sector 1, frac 2: p = (32767 * 40000) >> 16, q = (65534 * 40000) >> 16.
        { 40000, 10923, 32768, 39998, 40000, 19999 },
        { 50000, 30000, 65535, 0, 50000, 37329 },
        { 1234, 50000, 20000, 1074, 857, 1234 },
        { 30000, 12345, 0, 30000, 30000, 30000 },
    };
    for (const SCase& c : cases) {
        const SRgb16 p = HsvToRgb16(c.v, c.h, c.s);
        EXPECT_TRUE(p.r == c.r && p.g == c.g && p.b == c.b) << c.h << ": " << p.r << " " << p.g << " " << p.b;
    }
}

TEST(ColorMathTest, HslToRgbInSinglePrecision)
{
    struct SCase {
        float h, s, l;
        uint16_t r, g, b;
    };
    const SCase cases[] = {
        { 0.0f, 1.0f, 0.5f, 65535, 0, 0 },
        { 1.0f / 3, 1.0f, 0.5f, 0, 65535, 0 },
        { 0.5f, 0.0f, 0.25f, 16383, 16383, 16383 },
        { 0.0f, 0.0f, 0.0f, 0, 0, 0 },
        // Inputs whose single-precision result differs by one unit from a
        // double evaluation of the same formula.
        { 0.0f, 40990 / 65536.0f, 45027 / 65536.0f, 57853, 32198, 32199 },
        { 0.0f, 61485 / 65536.0f, 20012 / 65536.0f, 38786, 1236, 1237 },
        { 0.0f, 61485 / 65536.0f, 25015 / 65536.0f, 48483, 1546, 1546 },
        // Out of range inputs saturate instead of wrapping.
        { 0.0f, 1.0f, 1.5f, 65535, 65535, 65535 },
        { 0.0f, 1.0f, -0.5f, 0, 0, 0 },
    };
    for (const SCase& c : cases) {
        const SRgb16 p = HslToRgb16(c.h, c.s, c.l);
        EXPECT_TRUE(p.r == c.r && p.g == c.g && p.b == c.b)
            << c.h << " " << c.s << " " << c.l << ": " << p.r << " " << p.g << " " << p.b;
    }
}

TEST(ColorMathTest, RgbToHsl)
{
    struct SCase {
        uint32_t r, g, b;
        float h, s, l;
    };
    const SCase cases[] = {
        { 65535, 0, 0, 0.0f, 1.0f, 0.5f },
        { 0, 65535, 0, 1.0f / 3, 1.0f, 0.5f },
        { 0, 0, 65535, 2.0f / 3, 1.0f, 0.5f },
        { 0, 0, 0, 0.0f, 0.0f, 0.0f },
        { 32768, 32768, 32768, 0.0f, 0.0f, 32768 / 65535.0f },
        // Red is the maximum and green < blue: hue wraps by +1.
        { 65535, 0, 32768, 1.0f - (32768 / 65535.0f) / 6.0f, 1.0f, 0.5f },
        // Lightness above one half: d / (2 - max - min).
        { 65535, 65535, 32768, 1.0f / 6, 1.0f, (1.0f + 32768 / 65535.0f) / 2.0f },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.r);
        const SHsl p = Rgb16ToHsl(c.r, c.g, c.b);
        EXPECT_FLOAT_EQ(p.h, c.h);
        EXPECT_FLOAT_EQ(p.s, c.s);
        EXPECT_FLOAT_EQ(p.l, c.l);
    }
    // A round trip through both conversions comes back within a unit.
    const SHsl hsl = Rgb16ToHsl(12000, 40000, 25000);
    const SRgb16 back = HslToRgb16(hsl.h, hsl.s, hsl.l);
    EXPECT_NEAR(back.r, 12000, 1);
    EXPECT_NEAR(back.g, 40000, 1);
    EXPECT_NEAR(back.b, 25000, 1);
}

TEST(ColorMathTest, SetColorLuminanceAndScaleSaturation)
{
    float red[3] = { 1.0f, 0.0f, 0.0f };
    float out[3];
    SetColorLuminance(red, out, 0.5f);
    EXPECT_NEAR(out[0], 0.851875f, 1e-6f);
    EXPECT_NEAR(out[1], 0.349924f, 1e-6f);
    EXPECT_NEAR(out[2], 0.349909f, 1e-6f);

    // Cr 1.0 is clamped to 0.5, Cb -0.337472 kept.
    ScaleSaturation(red, out, 2.0f);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[1], 0.057147f, 1e-6f);
    EXPECT_EQ(out[2], 0.0f);
    ScaleSaturation(red, out, 0.0f);
    EXPECT_NEAR(out[0], 0.299f, 1e-6f);
    EXPECT_NEAR(out[1], 0.299f, 1e-6f);
    EXPECT_NEAR(out[2], 0.299f, 1e-6f);

    for (float f : { 0.0f, 0.5f, 3.0f }) {
        float gray[3] = { 0.4f, 0.4f, 0.4f };
        ScaleSaturation(gray, gray, f);
        EXPECT_NEAR(gray[0], 0.4f, 1e-6f);
        EXPECT_NEAR(gray[1], 0.4f, 1e-6f);
        EXPECT_NEAR(gray[2], 0.4f, 1e-6f);
    }
    // In place, and clamped to 0..1.
    SetColorLuminance(red, red, 1.0f);
    EXPECT_EQ(red[0], 1.0f);
    EXPECT_GE(red[1], 0.0f);
    EXPECT_LE(red[1], 1.0f);
}

TEST(ColorMathTest, GrayChannelTerms)
{
    // trunc(v * 0.299f), trunc(v * 0.587f), trunc(v * 0.114f).
    EXPECT_EQ(GrayChannelTerm(65535, 0), 19594u);
    EXPECT_EQ(GrayChannelTerm(65535, 1), 38469u);
    EXPECT_EQ(GrayChannelTerm(65535, 2), 7470u);
    EXPECT_EQ(GrayChannelTerm(1000, 0), 299u);
    EXPECT_EQ(GrayChannelTerm(1000, 1), 587u);
    EXPECT_EQ(GrayChannelTerm(1000, 2), 114u);
    EXPECT_EQ(GrayChannelTerm(128, 1), 75u);
}
