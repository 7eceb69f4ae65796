// The HSL task: the working point lists of its curves, the curve tables,
// the per-pixel rules, its record and project-file layout, and runs in a
// task list (threads, stop, cache, changes handed to a running pass).

#include "RgbTaskChain.h"
#include "image/colour/ColorMath.h"
#include "image/core/AppServices.h"
#include "image/tests/EffectTestSupport.h"
#include "platform/Archive.h"
#include "tasks/colour/CTaskHSL.h"
#include "tasks/colour/HslPoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<std::pair<float, float>>;

// Copies each (x, y) pair into a control point in the given order, so an empty list gives an empty
// array. Order matters here: several cases pass unsorted or out-of-range points on purpose.
CControlPointsArray MakePoints(const Points& pts)
{
    CControlPointsArray r;
    for (const auto& [x, y] : pts)
        r.push_back({ x, y });
    return r;
}

// ---------------------------------------------------------------------------
// Working point lists and the float HSL colour

TEST(HslPoints, ExpandCurvePoints)
{
    struct SCase {
        const char* pName;
        Points src;
        int32_t nMode;
        Points expected;
    };
    // The working list for one point at 0.5 with value 0.8. Shoulders at ±0.02 keep the value,
    // those at ±0.05 lie halfway back to neutral (0.65), and those at ±0.1 and ±0.2 sit at the
    // neutral 0.5. Hue and saturation curves expand alike.
    const Points kSingle = { { 0.3f, 0.5f }, { 0.4f, 0.5f }, { 0.45f, 0.65f }, { 0.48f, 0.8f }, { 0.5f, 0.8f },
        { 0.52f, 0.8f }, { 0.55f, 0.65f }, { 0.6f, 0.5f }, { 0.7f, 0.5f } };
    // The lightness-saturation case comes back as given, with no shoulders added. An empty list
    // becomes the single neutral point (0.5, 0.5).
    const SCase cases[] = {
        { "single point, hue", { { 0.5f, 0.8f } }, HSL_CURVE_HUE, kSingle },
        { "single point, saturation", { { 0.5f, 0.8f } }, HSL_CURVE_SATURATION, kSingle },
        { "empty list", {}, HSL_CURVE_HUE, { { 0.5f, 0.5f } } },
        { "lightness curve copied", { { 0.3f, 0.1f }, { 0.7f, 0.9f } }, HSL_CURVE_LIGHTNESS_SATURATION,
            { { 0.3f, 0.1f }, { 0.7f, 0.9f } } },
        // Shoulders left of 0 move to the end.
        { "point near 0", { { 0.05f, 0.8f } }, HSL_CURVE_HUE,
            { { 0.0f, 0.65f }, { 0.03f, 0.8f }, { 0.05f, 0.8f }, { 0.07f, 0.8f }, { 0.1f, 0.65f }, { 0.15f, 0.5f },
                { 0.25f, 0.5f }, { 0.85f, 0.5f }, { 0.95f, 0.5f } } },
        // Shoulders at 1 and beyond move to the front.
        { "point near 1", { { 0.9f, 0.2f } }, HSL_CURVE_HUE,
            { { 0.0f, 0.5f }, { 0.1f, 0.5f }, { 0.7f, 0.5f }, { 0.8f, 0.5f }, { 0.85f, 0.35f }, { 0.88f, 0.2f },
                { 0.9f, 0.2f }, { 0.92f, 0.2f }, { 0.95f, 0.35f } } },
        // The second point measures its distance from the first one's last
        // shoulder (0.4), not from the point itself.
        { "two points", { { 0.2f, 1.0f }, { 0.7f, 0.0f } }, HSL_CURVE_HUE,
            { { 0.0f, 0.5f }, { 0.1f, 0.5f }, { 0.15f, 0.75f }, { 0.18f, 1.0f }, { 0.2f, 1.0f }, { 0.22f, 1.0f },
                { 0.25f, 0.75f }, { 0.3f, 0.5f }, { 0.4f, 0.5f }, { 0.6f, 0.5f }, { 0.65f, 0.25f }, { 0.68f, 0.0f },
                { 0.7f, 0.0f }, { 0.72f, 0.0f }, { 0.75f, 0.25f }, { 0.8f, 0.5f }, { 0.9f, 0.5f } } },
        // Close neighbours: a midpoint at 0.5 between them; the second point
        // is measured from that midpoint and gets no shoulder before it.
        { "neighbours 0.15 apart", { { 0.3f, 0.9f }, { 0.45f, 0.1f } }, HSL_CURVE_SATURATION,
            { { 0.1f, 0.5f }, { 0.2f, 0.5f }, { 0.25f, 0.7f }, { 0.28f, 0.9f }, { 0.3f, 0.9f }, { 0.32f, 0.9f },
                { 0.375f, 0.5f }, { 0.45f, 0.1f }, { 0.47f, 0.1f }, { 0.5f, 0.3f }, { 0.55f, 0.5f },
                { 0.65f, 0.5f } } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        // Filled with a sentinel point (9, 9) first. A result appended to dst instead of replacing
        // it would then fail the size check.
        CControlPointsArray dst = MakePoints({ { 9.0f, 9.0f } });
        ExpandHSLCurvePoints(MakePoints(c.src), dst, c.nMode);
        ASSERT_EQ(dst.size(), c.expected.size());
        for (size_t i = 0; i < dst.size(); ++i) {
            EXPECT_NEAR(dst[i].x, c.expected[i].first, 1e-5) << i;
            EXPECT_NEAR(dst[i].y, c.expected[i].second, 1e-5) << i;
        }
    }
}

TEST(HslPoints, FloatHslColour)
{
    struct SCase {
        float h, s, l;
        float r, g, b;
    };
    // The expected values follow the usual HSL formula. In the sixth case lightness 0.25 is below
    // 0.5, so the upper value is 0.25 × 1.5 = 0.375 and the lower 2 × 0.25 − 0.375 = 0.125. Hue
    // 0.5 is cyan, giving red 0.125 and green and blue 0.375. Zero saturation gives grey at the
    // lightness, whatever the hue.
    const SCase cases[] = {
        { 0.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f },
        { 1.0f / 3, 1.0f, 0.5f, 0.0f, 1.0f, 0.0f },
        { 2.0f / 3, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f },
        { 0.3f, 0.0f, 0.4f, 0.4f, 0.4f, 0.4f },
        { 0.0f, 1.0f, 0.625f, 1.0f, 0.25f, 0.25f },
        { 0.5f, 0.5f, 0.25f, 0.125f, 0.375f, 0.375f },
        { 1.0f / 6, 1.0f, 0.5f, 1.0f, 1.0f, 0.0f },
    };
    for (const SCase& c : cases) {
        // Filled with -1 so a channel HslToRgb leaves unwritten cannot pass by chance.
        float rgb[3] = { -1.0f, -1.0f, -1.0f };
        HslToRgb(c.h, c.s, c.l, rgb);
        EXPECT_NEAR(rgb[0], c.r, 1e-5) << c.h << " " << c.s << " " << c.l;
        EXPECT_NEAR(rgb[1], c.g, 1e-5) << c.h << " " << c.s << " " << c.l;
        EXPECT_NEAR(rgb[2], c.b, 1e-5) << c.h << " " << c.s << " " << c.l;
    }
}

// ---------------------------------------------------------------------------
// Curve tables

TEST(HslCurveTable, ValuesAtPointsEndsAndBetween)
{
    struct SCase {
        const char* pName;
        Points pts;
        int32_t nMode;
        std::vector<std::pair<uint32_t, float>> checks;
    };
    // Each check is (index, value), index k standing for position k / 65535 on the axis. Table
    // values are the curve's y minus 0.5, halved on the hue curve: y 0.8 becomes 0.3, and y 0.7 on
    // a hue curve becomes 0.1.
    const SCase cases[] = {
        // The end points repeat the single point's value.
        { "lightness, one point", { { 0.5f, 0.8f } }, HSL_CURVE_LIGHTNESS_SATURATION,
            { { 0, 0.3f }, { 20000, 0.3f }, { 32767, 0.3f }, { 65535, 0.3f } } },
        { "lightness, falling line", { { 0.25f, 1.0f }, { 0.75f, 0.0f } }, HSL_CURVE_LIGHTNESS_SATURATION,
            { { 0, 0.5f }, { 16383, 0.5f }, { 32767, 0.0f }, { 40959, -0.25f }, { 49151, -0.5f }, { 65535, -0.5f } } },
        // Hue axes wrap: the ends lie on the line from the last point to the
        // first point one period later.
        { "saturation, symmetric", { { 0.25f, 0.7f }, { 0.75f, 0.3f } }, HSL_CURVE_SATURATION,
            { { 0, 0.0f }, { 8191, 0.1f }, { 16383, 0.2f }, { 32767, 0.0f }, { 49151, -0.2f }, { 65535, 0.0f } } },
        { "hue values halved", { { 0.25f, 0.7f }, { 0.75f, 0.3f } }, HSL_CURVE_HUE,
            { { 0, 0.0f }, { 16383, 0.1f }, { 49151, -0.1f }, { 65535, 0.0f } } },
        { "saturation, across the wrap", { { 0.1f, 0.9f }, { 0.5f, 0.5f } }, HSL_CURVE_SATURATION,
            { { 0, 1.0f / 3 }, { 6553, 0.4f }, { 32767, 0.0f }, { 65535, 1.0f / 3 } } },
        // Two points at one position: the later pair's value wins there,
        // nothing divides by zero.
        { "two points at one position", { { 0.5f, 0.2f }, { 0.5f, 0.9f } }, HSL_CURVE_LIGHTNESS_SATURATION,
            { { 32766, -0.3f }, { 32767, 0.4f }, { 32768, 0.4f } } },
        // A hue curve with points at both ends: the wrap line is vertical.
        { "points at 0 and 1", { { 0.0f, 0.9f }, { 1.0f, 0.1f } }, HSL_CURVE_SATURATION,
            { { 0, 0.4f }, { 65535, -0.4f } } },
    };
    std::vector<float> table(kHslTableSize);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        // The NaN fill makes any entry the build skips fail the isfinite check below.
        std::fill(table.begin(), table.end(), std::numeric_limits<float>::quiet_NaN());
        // Worked wrap for the symmetric case: the line runs from 0.75 (−0.2) to 1.25 (0.2), so it
        // crosses 0 at position 1.0, giving 0 at both ends. Across the wrap, the line runs from
        // 0.5 (0) to 1.1 (0.4); at 1.0 it has gone 0.5 / 0.6 of the way, giving 1/3.
        BuildHslCurveTable(MakePoints(c.pts), table.data(), c.nMode);
        for (size_t k = 0; k < table.size(); ++k)
            ASSERT_TRUE(std::isfinite(table[k])) << k;
        for (const auto& [k, v] : c.checks)
            EXPECT_NEAR(table[k], v, 2e-4) << k;
    }
}

TEST(HslCurveTable, OutOfOrderAndOutOfRangePointsStayInTheTable)
{
    // Lists the curve windows never make: every entry is still written
    // with a value of the valid range and no write leaves the table (the
    // sanitizer watches the guard entries).
    const Points cases[] = {
        { { 0.8f, 0.9f }, { 0.2f, 0.1f } },
        { { -3.0f, 7.0f }, { 0.5f, -2.0f }, { 4.0f, 0.5f } },
        { { std::numeric_limits<float>::quiet_NaN(), 0.7f }, { 0.6f, std::numeric_limits<float>::infinity() } },
    };
    // Runs each of the mode values 0, 1 and 2 over each list. The lists hold descending positions,
    // positions and values far outside 0..1, and a NaN position beside an infinite value.
    for (int32_t nMode = 0; nMode < 3; ++nMode)
        for (const Points& pts : cases) {
            // One NaN guard entry on each side of the table, with the build writing from offset 1.
            // A write before the table's start or past its end would replace a guard and fail the
            // check below.
            std::vector<float> table(kHslTableSize + 2, std::numeric_limits<float>::quiet_NaN());
            BuildHslCurveTable(MakePoints(pts), table.data() + 1, nMode);
            EXPECT_TRUE(std::isnan(table.front()) && std::isnan(table.back()));
            for (size_t k = 1; k <= kHslTableSize; ++k) {
                ASSERT_TRUE(std::isfinite(table[k])) << nMode << " " << k;
                // The values must stay finite and within ±0.5 whatever the input, so values far
                // outside the range come out limited to it.
                ASSERT_LE(std::fabs(table[k]), 0.5f) << nMode << " " << k;
            }
        }
}

// ---------------------------------------------------------------------------
// The pixel rules

struct SPixel {
    // 16-bit channels in red, green, blue order. Image rows hold them blue first, which ApplyOne
    // and PixelAt reverse.
    uint16_t r, g, b;
};

SHsl HslOf(const SPixel& p)
{
    return Rgb16ToHsl(p.r, p.g, p.b);
}

SPixel ApplyOne(const SPixel& in, const SHslTables& tables)
{
    // ApplyHslRow reads and writes blue, green, red, so the channels are reversed going in and
    // coming out. The count 1 runs the rules on this one pixel.
    const uint16_t src[3] = { in.b, in.g, in.r };
    uint16_t dst[3] = {};
    ApplyHslRow(src, dst, 1, tables);
    return { dst[2], dst[1], dst[0] };
}

// A table of one value, or of v1 from position fFrom on and v0 before it.
std::vector<float> StepTable(float v0, float v1 = 0.0f, float fFrom = 2.0f)
{
    // Index k stands for position k / 65535. With the default fFrom of 2 no position reaches the
    // step, so the whole table holds v0. StepTable(0, -0.5, 0.45) is 0 below position 0.45 and
    // −0.5 from there on.
    std::vector<float> t(kHslTableSize);
    for (size_t k = 0; k < t.size(); ++k)
        t[k] = static_cast<float>(k) / 65535.0f >= fFrom ? v1 : v0;
    return t;
}

TEST(HslPixelRules, HueShiftAndSaturationRules)
{
    // Inputs: r, g, b; expected hue (or -1: any), saturation, with the
    // lightness kept.
    struct SCase {
        const char* pName;
        std::vector<float> hue, hueSat, lightSat;
        SPixel in;
        float fHue, fSat;
    };
    // (65535, 0, 19661): hue 0.95, saturation 1; (65535, 39321, 0): hue 0.1.
    const SPixel kHue95 { 65535, 0, 19661 };
    const SPixel kHue10 { 65535, 39321, 0 };
    // Hue 0.3, saturation 0.5, lightness just below 0.5.
    const SPixel kHue30 { 22937, 49151, 16383 };
    // The expected saturations fit s(1 + 2v) for a negative table value v and s + 2v(1 − s) for a
    // positive one. With s 0.5, v −0.25 gives 0.25 and v 0.25 gives 0.75; v −0.5 reaches 0 and v
    // 0.5 reaches 1. A hue of −1 means no hue is checked, as grey results have none.
    const SCase cases[] = {
        { "shift past 1 wraps", StepTable(0.125f), {}, {}, kHue95, 0.075f, 1.0f },
        { "shift below 0 wraps", StepTable(-0.25f), {}, {}, kHue10, 0.85f, 1.0f },
        { "hue saturation -1 removes colour", {}, StepTable(-0.5f), {}, kHue30, -1.0f, 0.0f },
        { "hue saturation -0.5 halves", {}, StepTable(-0.25f), {}, kHue30, 0.3f, 0.25f },
        { "hue saturation +1 saturates", {}, StepTable(0.5f), {}, kHue30, 0.3f, 1.0f },
        { "hue saturation +0.5", {}, StepTable(0.25f), {}, kHue30, 0.3f, 0.75f },
        // The hue saturation table is read at the shifted hue: 0.3 + 0.25.
        { "hue saturation after the shift", StepTable(0.25f), StepTable(0.0f, -0.5f, 0.5f), {}, kHue30, -1.0f, 0.0f },
        { "lightness saturation read by lightness", {}, {}, StepTable(0.0f, -0.5f, 0.45f), kHue30, -1.0f, 0.0f },
        { "lightness saturation below its step", {}, {}, StepTable(0.0f, -0.5f, 0.55f), kHue30, 0.3f, 0.5f },
        // Both saturation curves, one after the other: 0.5 -> 0.25 -> 0.25 x
        // (1 + 2 x 0.5 x 0.75) = 0.4375.
        { "both saturation rules", {}, StepTable(-0.25f), StepTable(0.25f), kHue30, 0.3f, 0.4375f },
    };
    // kHue30's lightness is just below 0.5, so a step at 0.45 reaches it and one at 0.55 does not.
    // Its hue-saturation step at 0.5 applies only because the shift moves hue 0.3 to 0.55.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pName);
        SHslTables t;
        // An empty vector becomes a null table. The cases expect a null table to leave its part of
        // the pixel alone: the hue-only cases keep saturation 1.
        t.pHue = c.hue.empty() ? nullptr : c.hue.data();
        t.pHueSat = c.hueSat.empty() ? nullptr : c.hueSat.data();
        t.pLightSat = c.lightSat.empty() ? nullptr : c.lightSat.data();
        const SHsl in = HslOf(c.in);
        const SPixel out = ApplyOne(c.in, t);
        const SHsl o = HslOf(out);
        // A grey result is checked as three equal channels, since its hue carries no meaning.
        if (c.fSat == 0.0f) {
            EXPECT_EQ(out.r, out.g);
            EXPECT_EQ(out.g, out.b);
        } else {
            EXPECT_NEAR(o.s, c.fSat, 0.002f);
        }
        if (c.fHue >= 0.0f) {
            EXPECT_NEAR(o.h, c.fHue, 0.001f);
        }
        // Every rule must keep the lightness within 0.0005, about 33 steps of 65535.
        EXPECT_NEAR(o.l, in.l, 0.0005f);
    }
}

TEST(HslPixelRules, GreyStaysGreyAndNeutralTablesOnlyRoundTrip)
{
    // Extreme tables shift hues by ±0.25 and push both saturation curves to their maximum. Grey
    // input has no saturation to raise, so it must stay grey within one step of its level, even at
    // 0 and 65535.
    const auto hue = StepTable(0.25f, -0.25f, 0.5f);
    const auto up = StepTable(0.5f);
    const SHslTables extreme { hue.data(), up.data(), up.data() };
    for (uint16_t v : { 0, 1, 4000, 32768, 60000, 65535 }) {
        const SPixel out = ApplyOne({ v, v, v }, extreme);
        EXPECT_EQ(out.r, out.g) << v;
        EXPECT_EQ(out.g, out.b) << v;
        EXPECT_NEAR(out.r, v, 1) << v;
    }
    // Tables of zeros change a colour only by the conversions' rounding.
    const auto zero = StepTable(0.0f);
    const SHslTables neutral { zero.data(), zero.data(), zero.data() };
    // kHue95, kHue30 and a dark green, each allowed two steps of rounding per channel.
    for (const SPixel& p : { SPixel { 65535, 0, 19661 }, SPixel { 22937, 49151, 16383 }, SPixel { 100, 9000, 300 } }) {
        const SPixel out = ApplyOne(p, neutral);
        EXPECT_NEAR(out.r, p.r, 2);
        EXPECT_NEAR(out.g, p.g, 2);
        EXPECT_NEAR(out.b, p.b, 2);
    }
}

// ---------------------------------------------------------------------------
// Record

TEST(HslParams, DefaultsCopyEqualityAndBypass)
{
    CTaskParamsHSL p;
    EXPECT_TRUE(p.m_bEnabled);
    EXPECT_TRUE(p.m_ptsHue.empty());
    EXPECT_TRUE(p.m_ptsHueSat.empty());
    // The default lightness-saturation curve is one neutral point, while the hue and
    // hue-saturation curves start empty.
    ASSERT_EQ(p.m_ptsLightSat.size(), 1u);
    EXPECT_EQ(p.m_ptsLightSat[0].x, 0.5f);
    EXPECT_EQ(p.m_ptsLightSat[0].y, 0.5f);

    CTaskParamsHSL q;
    q.m_ptsHueSat = MakePoints({ { 0.2f, 0.6f } });
    EXPECT_FALSE(p.IsEqual(q));
    // After CopyFrom the records match. Changing one y by 0.01, or appending a point, makes them
    // differ again, so IsEqual compares every point value and the list lengths.
    p.CopyFrom(q);
    EXPECT_TRUE(p.IsEqual(q));
    q.m_ptsHueSat[0].y = 0.61f;
    EXPECT_FALSE(p.IsEqual(q));
    q.CopyFrom(p);
    q.m_ptsLightSat.push_back({ 0.9f, 0.5f });
    EXPECT_FALSE(p.IsEqual(q));

    struct SCase {
        const char* pName;
        bool bEnabled;
        Points hue, lightSat, hueSat;
        bool bBypassed;
    };
    // Bypassed when disabled or when every point on all three curves has value 0.5, which the
    // tables turn into zeros. One value off 0.5, even by 0.01, or a NaN value keeps the task
    // running.
    const SCase cases[] = {
        { "defaults", true, {}, { { 0.5f, 0.5f } }, {}, true },
        { "every value 0.5", true, { { 0.1f, 0.5f }, { 0.7f, 0.5f } }, { { 0.2f, 0.5f }, { 0.9f, 0.5f } },
            { { 0.4f, 0.5f } }, true },
        { "hue shift", true, { { 0.1f, 0.5f }, { 0.7f, 0.6f } }, {}, {}, false },
        { "lightness saturation", true, {}, { { 0.5f, 0.49f } }, {}, false },
        { "hue saturation", true, {}, {}, { { 0.3f, 0.0f } }, false },
        { "disabled", false, { { 0.1f, 0.9f } }, {}, {}, true },
        { "value not a number", true, { { 0.1f, std::numeric_limits<float>::quiet_NaN() } }, {}, {}, false },
    };
    for (const SCase& c : cases) {
        // A fresh, initialised task for each case, so no earlier record affects the answer.
        CTaskHSL task;
        ASSERT_TRUE(task.Init());
        CTaskParamsHSL r;
        r.m_bEnabled = c.bEnabled;
        r.m_ptsHue = MakePoints(c.hue);
        r.m_ptsLightSat = MakePoints(c.lightSat);
        r.m_ptsHueSat = MakePoints(c.hueSat);
        task.SetParams(r);
        EXPECT_EQ(task.QueryBypassed(), c.bBypassed) << c.pName;
    }
}

// Writes one curve as the project file holds it: a 32-bit count, then each point as x then y. When
// bYFirst is set, each point is y then x instead.
std::vector<uint8_t> PointBytes(const Points& pts, bool bYFirst)
{
    Archive ar;
    ar << static_cast<int32_t>(pts.size());
    for (const auto& [x, y] : pts)
        ar << (bYFirst ? y : x) << (bYFirst ? x : y);
    return ar.GetBytes();
}

TEST(HslParams, ProjectFileLayout)
{
    const Points hue = { { 0.1f, 0.7f }, { 0.6f, 0.2f } };
    const Points light = { { 0.3f, 0.9f } };
    const Points hueSat = { { 0.25f, 0.0f }, { 0.5f, 1.0f }, { 0.75f, 0.4f } };
    struct SCase {
        uint32_t nSchema;
        bool bFlag;
        bool bYFirst;
    };
    // Schemas 59 and 29 start with a 4-byte word (zero here) and store x before y. Schema 28 keeps
    // the word but stores y first, and 16 has no word and stores y first. The curves follow in the
    // order hue, lightness saturation, hue saturation.
    for (const SCase& c :
        { SCase { 59, true, false }, SCase { 29, true, false }, SCase { 28, true, true }, SCase { 16, false, true } }) {
        SCOPED_TRACE(c.nSchema);
        std::vector<uint8_t> bytes;
        if (c.bFlag)
            bytes = { 0, 0, 0, 0 };
        for (const Points* p : { &hue, &light, &hueSat }) {
            const auto b = PointBytes(*p, c.bYFirst);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        Archive in(bytes);
        in.SetObjectSchema(c.nSchema);
        CTaskParamsHSL r;
        r.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        CTaskParamsHSL expected;
        // A zero leading word reads as disabled. Without the word the record stays enabled.
        expected.m_bEnabled = !c.bFlag;
        expected.m_ptsHue = MakePoints(hue);
        expected.m_ptsLightSat = MakePoints(light);
        expected.m_ptsHueSat = MakePoints(hueSat);
        EXPECT_TRUE(r.IsEqual(expected));

        Archive out;
        out.SetObjectSchema(c.nSchema);
        r.Serialize(out);
        // Reading and then writing at the same schema must give back the input bytes exactly, for
        // every schema above 16.
        if (c.nSchema > 16) {
            EXPECT_EQ(out.GetBytes(), bytes);
        }
    }
}

TEST(HslParams, DamagedRecordLeavesTheRecordUnchanged)
{
    CTaskParamsHSL src;
    src.m_ptsHue = MakePoints({ { 0.1f, 0.7f } });
    src.m_ptsHueSat = MakePoints({ { 0.4f, 0.2f }, { 0.8f, 0.9f } });
    Archive out;
    out.SetObjectSchema(kTaskParamsSchema);
    src.Serialize(out);
    const std::vector<uint8_t> full = out.GetBytes();
    // Cut inside each curve, and a count far beyond the bytes.
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t n : { size_t { 2 }, size_t { 10 }, size_t { 22 }, full.size() - 3 })
        damaged.emplace_back(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    // 0xFF in bytes 4 and 5 makes the count there far larger than the bytes that follow can hold.
    std::vector<uint8_t> huge = full;
    huge[4] = 0xFF;
    huge[5] = 0xFF;
    damaged.push_back(huge);
    for (const auto& bytes : damaged) {
        CTaskParamsHSL r;
        // A non-default lightness curve is set first, and the copy is taken after it. A read that
        // replaced even part of the record before failing would then no longer equal that copy.
        r.m_ptsLightSat = MakePoints({ { 0.2f, 0.3f } });
        CTaskParamsHSL before;
        before.CopyFrom(r);
        Archive in(bytes);
        in.SetObjectSchema(kTaskParamsSchema);
        r.Serialize(in);
        // Every damaged input must leave the archive failed and the record untouched: reading is
        // all or nothing.
        EXPECT_FALSE(in.IsOk()) << bytes.size();
        EXPECT_TRUE(r.IsEqual(before)) << bytes.size();
    }
}

// ---------------------------------------------------------------------------
// The task in a list

using SHslChain = rgb_task_test::SChain<CTaskHSL, CTaskParamsHSL>;

class HslTaskTest : public CAppStateFixture { };

// Replaces all three curves through the chain's Set, so each test states every curve and no
// default carries over.
void SetCurves(SHslChain& c, const Points& hue, const Points& lightSat, const Points& hueSat)
{
    c.Set([&](CTaskParamsHSL& p) {
        p.m_ptsHue = MakePoints(hue);
        p.m_ptsLightSat = MakePoints(lightSat);
        p.m_ptsHueSat = MakePoints(hueSat);
    });
}

SPixel PixelAt(const CAImage& image, uint32_t x, uint32_t y)
{
    // GetPixelPtr takes the row first. The three 16-bit channels are stored blue first, so p[2] is
    // red.
    const auto* p = reinterpret_cast<const uint16_t*>(image.GetPixelPtr(y, x));
    return { p[2], p[1], p[0] };
}

TEST_F(HslTaskTest, HueCurveShiftsItsPlateauAndLeavesFarHues)
{
    SHslChain c(96, 64);
    // Hue 0.95 shifted by +0.125 (value 0.75): its plateau 0.93..0.97 wraps
    // to 0.055..0.095; hues 0.2 and more away keep their hue.
    SetCurves(c, { { 0.95f, 0.75f } }, { { 0.5f, 0.5f } }, {});
    ASSERT_EQ(c.RunFrom(nullptr), TASK_RESULT_DONE);
    EXPECT_EQ(c.task.m_nState, TASK_STATE_DONE);
    ASSERT_EQ(c.Output().m_nWidth, 96u);
    ASSERT_EQ(c.Output().m_nHeight, 64u);
    int nPlateau = 0, nFar = 0, nGrey = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 96; ++x) {
            const SPixel in = PixelAt(c.Input(), x, y), out = PixelAt(c.Output(), x, y);
            const SHsl hi = HslOf(in), ho = HslOf(out);
            if (in.r == in.g && in.g == in.b) {
                ++nGrey;
                // Grey pixels must come through exactly, with no rounding allowed.
                EXPECT_TRUE(out.r == in.r && out.g == in.g && out.b == in.b) << x << "," << y;
                continue;
            }
            // Colours too faint to carry a hue of their own are passed over.
            if (hi.s < 0.05f || hi.l < 0.05f || hi.l > 0.95f)
                continue;
            // A hue value of 0.75 gives a shift of (0.75 − 0.5) / 2 = 0.125. The checked band
            // 0.933..0.967 stays inside the ±0.02 plateau around 0.95. The far band 0.2..0.7 lies
            // outside the outer shoulders at 0.75 and 1.15, which wraps to 0.15.
            if (hi.h > 0.933f && hi.h < 0.967f) {
                ++nPlateau;
                EXPECT_NEAR(ho.h, hi.h + 0.125f - 1.0f, 0.003f) << x << "," << y;
            } else if (hi.h > 0.2f && hi.h < 0.7f) {
                ++nFar;
                EXPECT_NEAR(out.r, in.r, 2);
                EXPECT_NEAR(out.g, in.g, 2);
                EXPECT_NEAR(out.b, in.b, 2);
            }
        }
    // Minimum counts show the generated input holds pixels of each kind, so the checks in the loop
    // were actually reached.
    EXPECT_GT(nPlateau, 5);
    EXPECT_GT(nFar, 500);
    EXPECT_GT(nGrey, 500);
}

TEST_F(HslTaskTest, SaturationCurvesOverTheWholeImage)
{
    struct SCase {
        const char* pName;
        Points lightSat, hueSat;
        float fMaxSat;
    };
    // Value 0 anywhere on a curve with that one point removes all colour.
    const SCase cases[] = {
        { "lightness saturation 0", { { 0.5f, 0.0f } }, {}, 0.0f },
        { "hue saturation 0", { { 0.5f, 0.5f } }, { { 0.5f, 0.0f }, { 0.51f, 0.0f } }, -1.0f },
    };
    for (const SCase& sc : cases) {
        SCOPED_TRACE(sc.pName);
        SHslChain c(64, 48);
        SetCurves(c, {}, sc.lightSat, sc.hueSat);
        ASSERT_EQ(c.RunFrom(nullptr), TASK_RESULT_DONE);
        int nChanged = 0;
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const SPixel in = PixelAt(c.Input(), x, y), out = PixelAt(c.Output(), x, y);
                const SHsl hi = HslOf(in);
                // A lightness-saturation value of 0 on a one-point curve fills the table with
                // −0.5, which removes all colour, so every pixel must be grey.
                if (sc.fMaxSat == 0.0f) {
                    EXPECT_TRUE(out.r == out.g && out.g == out.b) << x << "," << y;
                } else if (hi.s > 0.05f && std::fabs(hi.h - 0.505f) < 0.005f && hi.l > 0.05f && hi.l < 0.95f) {
                    // On the hue curve's plateau around 0.5.
                    EXPECT_TRUE(out.r == out.g && out.g == out.b) << x << "," << y;
                    // Hues within 0.005 of 0.505 lie on the plateau between the two points at 0.5
                    // and 0.51, both with value 0.
                    ++nChanged;
                } else if (hi.s > 0.05f && (hi.h < 0.2f || hi.h > 0.8f)) {
                    EXPECT_NEAR(out.g, in.g, 2);
                }
            }
        // The hue-saturation case must find at least one plateau pixel, or its grey check tested
        // nothing.
        if (sc.fMaxSat != 0.0f) {
            EXPECT_GT(nChanged, 0);
        }
    }
}

TEST_F(HslTaskTest, SameOutputForAnyNumberOfWorkers)
{
    uint64_t nReference = 0;
    for (int32_t nThreads : { 1, 2, 3, 7, 32 }) {
        // The worker count is global state read by the pass. The loop runs 1 first, so nReference
        // holds the single-thread hash before any other count is compared.
        g_app.nWorkerThreads = nThreads;
        SHslChain c(77, 61);
        SetCurves(c, { { 0.1f, 0.8f }, { 0.6f, 0.3f } }, { { 0.2f, 0.7f }, { 0.8f, 0.2f } }, { { 0.4f, 0.9f } });
        ASSERT_EQ(c.RunFrom(nullptr), TASK_RESULT_DONE);
        const uint64_t h = image_test::HashNominalRows(c.Output());
        if (nThreads == 1)
            nReference = h;
        EXPECT_EQ(h, nReference) << nThreads;
    }
}

TEST_F(HslTaskTest, CurveOrderDoesNotMatter)
{
    // The task orders each curve by position before sampling it.
    SHslChain ordered(64, 48), shuffled(64, 48);
    SetCurves(ordered, { { 0.1f, 0.8f }, { 0.45f, 0.3f }, { 0.8f, 0.6f } }, { { 0.3f, 0.2f }, { 0.9f, 0.8f } },
        { { 0.2f, 0.9f }, { 0.7f, 0.1f } });
    SetCurves(shuffled, { { 0.8f, 0.6f }, { 0.1f, 0.8f }, { 0.45f, 0.3f } }, { { 0.9f, 0.8f }, { 0.3f, 0.2f } },
        { { 0.7f, 0.1f }, { 0.2f, 0.9f } });
    ASSERT_EQ(ordered.RunFrom(nullptr), TASK_RESULT_DONE);
    ASSERT_EQ(shuffled.RunFrom(nullptr), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(ordered.Output()), image_test::HashNominalRows(shuffled.Output()));
}

TEST_F(HslTaskTest, WorkBlockIsKeptUntilReleased)
{
    SHslChain c(64, 48);
    SetCurves(c, { { 0.3f, 0.9f } }, { { 0.5f, 0.5f } }, {});
    // Before any run there is nothing to free, so ReleaseCache reports false.
    EXPECT_FALSE(c.task.ReleaseCache(nullptr));
    ASSERT_EQ(c.RunFrom(nullptr), TASK_RESULT_DONE);
    const uint64_t h = image_test::HashNominalRows(c.Output());
    EXPECT_TRUE(c.task.HasWorkBlock());
    // The first release frees the work block and returns true; a second call has nothing left and
    // returns false.
    EXPECT_TRUE(c.task.ReleaseCache(nullptr));
    EXPECT_FALSE(c.task.HasWorkBlock());
    EXPECT_FALSE(c.task.ReleaseCache(nullptr));
    // Resetting the state makes the task run again from itself. It must build the freed block anew
    // and give the same output hash.
    c.task.m_nState = TASK_STATE_NOT_PROCESSED;
    ASSERT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(c.Output()), h);
}

TEST_F(HslTaskTest, StopWhileRunning)
{
    SHslChain c(64, 48);
    SetCurves(c, { { 0.3f, 0.9f } }, { { 0.5f, 0.1f } }, { { 0.6f, 0.2f } });
    bool bStopped = false;
    // The hook runs inside the pass and sets the stop event only on its first call. The second
    // pass below, with the hook removed, therefore runs to the end.
    c.task.m_pfnInRun = [&] {
        if (!bStopped) {
            bStopped = true;
            c.list.m_eventStop.SetEvent();
        }
    };
    EXPECT_EQ(c.RunFrom(nullptr), TASK_RESULT_STOPPED);
    EXPECT_TRUE(bStopped);
    EXPECT_NE(c.task.m_nState, TASK_STATE_DONE);
    c.task.m_pfnInRun = nullptr;
    // Restarting from the task after a stop completes the pass and marks the task done.
    EXPECT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
    EXPECT_EQ(c.task.m_nState, TASK_STATE_DONE);
}

TEST_F(HslTaskTest, ChangeHandedToTheRunningTaskEndsInItsOutput)
{
    const Points kHue0 = { { 0.3f, 0.9f } }, kHue1 = { { 0.6f, 0.1f }, { 0.9f, 0.7f } };
    const Points kSat1 = { { 0.4f, 0.8f } };
    // Change code 0 (what the curve windows send) stops and restarts the
    // pass; a higher code is taken over by the running pass, which runs the
    // task again.
    for (int32_t nCode : { 0, 7 }) {
        SCOPED_TRACE(nCode);
        SHslChain c(64, 48);
        SetCurves(c, kHue0, { { 0.5f, 0.5f } }, {});
        // The change is handed to the task while its pass runs, with the given change code. Either
        // code must leave the task done and up to date.
        const int32_t r = c.RunWithChangeInside(
            [&](CTaskParamsHSL& p) {
                p.m_ptsHue = MakePoints(kHue1);
                p.m_ptsHueSat = MakePoints(kSat1);
            },
            nCode);
        EXPECT_EQ(r, TASK_RESULT_DONE);
        EXPECT_EQ(c.task.m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(c.task.IsUpToDate());

        // A chain set up directly with the final curves gives the output that the changed run must
        // match hash for hash.
        SHslChain fresh(64, 48);
        SetCurves(fresh, kHue1, { { 0.5f, 0.5f } }, kSat1);
        ASSERT_EQ(fresh.RunFrom(nullptr), TASK_RESULT_DONE);
        EXPECT_EQ(image_test::HashNominalRows(c.Output()), image_test::HashNominalRows(fresh.Output()));
    }
}

} // namespace
