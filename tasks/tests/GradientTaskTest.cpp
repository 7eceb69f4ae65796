// The colour gradient task: its ramps, its record and project-file layout,
// and runs in a task list (opacity, errors, stop, cache, changes handed to a
// running pass).

#include "RgbTaskChain.h"
#include "image/core/AppServices.h"
#include "image/tests/EffectTestSupport.h"
#include "platform/Archive.h"
#include "platform/Messages.h"
#include "tasks/colour/CTaskGradient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<std::pair<float, float>>;

// Copies the pairs into a control-point array in the order given, x then y. In the ramp tests x
// picks the hue of a stop (0 red, 1/3 green, 2/3 blue) and y its saturation.
CControlPointsArray MakePoints(const Points& pts)
{
    CControlPointsArray r;
    for (const auto& [x, y] : pts)
        r.push_back({ x, y });
    return r;
}

// Entries of the six stops.
constexpr uint32_t kStopEntries[6] = { 0, 7864, 26214, 39321, 57015, 65535 };

// Holds the three channel ramps back to back, R then G then B, each kGradientRampSize entries.
// Every entry starts as 0xABCD, so a fresh SRamps shows which entries a call left untouched.
struct SRamps {
    std::vector<uint16_t> v = std::vector<uint16_t>(3 * kGradientRampSize, 0xABCD);
    uint16_t R(uint32_t k) const { return v[k]; }
    uint16_t G(uint32_t k) const { return v[kGradientRampSize + k]; }
    uint16_t B(uint32_t k) const { return v[2 * kGradientRampSize + k]; }
};

// ---------------------------------------------------------------------------
// Ramps

TEST(GradientRamps, SaturationZeroGivesGreysAtTheStopLightness)
{
    SRamps ramps;
    // Saturation 0 turns every stop grey, whatever the points' hue and saturation values, so only
    // the fixed stop lightness decides each entry.
    ASSERT_TRUE(BuildGradientTables(
        ramps.v.data(), MakePoints({ { 0.0f, 1.0f }, { 0.3f, 0.8f }, { 0.55f, 1.0f }, { 0.9f, 0.5f } }), 0));
    // Stop lightness x 65535: 0, 0.125, 0.375, 0.625, 0.875, 1.
    const int32_t expected[6] = { 0, 8191, 24575, 40959, 57343, 65535 };
    for (int i = 0; i < 6; ++i) {
        const uint32_t k = kStopEntries[i];
        // The last entry ends a run of 8520 single-precision additions and
        // falls a few units short of white.
        EXPECT_NEAR(ramps.R(k), expected[i], i == 5 ? 8 : 3) << i;
        EXPECT_EQ(ramps.R(k), ramps.G(k)) << i;
        EXPECT_EQ(ramps.G(k), ramps.B(k)) << i;
    }
    // The black end is exact, unlike the white end.
    EXPECT_EQ(ramps.R(0), 0);
    // Halfway between black and the first stop, and between the last stop
    // and white.
    EXPECT_NEAR(ramps.R(3932), 4095, 3);
    EXPECT_NEAR(ramps.R(61275), (57343 + 65535) / 2, 3);
    // With all stops grey and lightness rising, each entry must be at least the one before it.
    for (uint32_t k = 1; k < kGradientRampSize; ++k)
        ASSERT_GE(ramps.R(k), ramps.R(k - 1)) << k;
}

TEST(GradientRamps, ColoursOfThePoints)
{
    SRamps ramps;
    // Red at full saturation on the third stop (lightness 0.625): the HSL
    // colour (1, 0.25, 0.25) moved to luminance 0.625 with its chroma
    // scaled by 0.625 is about (0.95488, 0.48430, 0.48429); rebuilt around
    // its luminance with the chroma kept (factor 1) it becomes about
    // (0.95618, 0.48376, 0.48374).
    ASSERT_TRUE(BuildGradientTables(
        ramps.v.data(), MakePoints({ { 1.0f / 3, 1.0f }, { 0.5f, 0.0f }, { 0.0f, 1.0f }, { 2.0f / 3, 1.0f } }), 100));
    // 0.95618, 0.48376 and 0.48374 times 65535 give about 62663, 31703 and 31701.
    EXPECT_NEAR(ramps.R(39321), 62663, 3);
    EXPECT_NEAR(ramps.G(39321), 31703, 3);
    EXPECT_NEAR(ramps.B(39321), 31701, 3);
    // Green on the first stop, grey (saturation 0) on the second, blue on
    // the fourth.
    EXPECT_GT(ramps.G(7864), ramps.R(7864) + 1000);
    EXPECT_GT(ramps.G(7864), ramps.B(7864) + 1000);
    EXPECT_EQ(ramps.R(26214), ramps.G(26214));
    EXPECT_NEAR(ramps.R(26214), 24575, 3);
    EXPECT_GT(ramps.B(57015), ramps.R(57015) + 1000);
    EXPECT_EQ(ramps.R(0) + ramps.G(0) + ramps.B(0), 0);

    // Saturation 200 spreads the channels further apart than 100, 50 less.
    auto spread = [](int32_t nSat) {
        SRamps r;
        BuildGradientTables(
            r.v.data(), MakePoints({ { 0.5f, 1.0f }, { 0.5f, 0.0f }, { 0.0f, 0.6f }, { 0.5f, 0.f } }), nSat);
        return static_cast<int32_t>(r.R(39321)) - static_cast<int32_t>(r.G(39321));
    };
    EXPECT_GT(spread(200), spread(100));
    EXPECT_GT(spread(100), spread(50));
    EXPECT_GT(spread(50), 0);
}

TEST(GradientRamps, PointCount)
{
    // Any four points serve as the reference, since only the first four are read.
    const Points four = { { 0.1f, 0.9f }, { 0.3f, 0.7f }, { 0.6f, 0.5f }, { 0.8f, 0.3f } };
    SRamps ref;
    ASSERT_TRUE(BuildGradientTables(ref.v.data(), MakePoints(four), 100));
    // Points beyond the fourth play no part.
    Points five = four;
    five.push_back({ 0.95f, 1.0f });
    SRamps more;
    ASSERT_TRUE(BuildGradientTables(more.v.data(), MakePoints(five), 100));
    EXPECT_EQ(more.v, ref.v);
    // Fewer than four: refused, the ramps untouched.
    for (size_t n = 0; n < 4; ++n) {
        SRamps few;
        EXPECT_FALSE(BuildGradientTables(few.v.data(), MakePoints(Points(four.begin(), four.begin() + n)), 100)) << n;
        // Still the 0xABCD fill, so a refused call writes nothing.
        EXPECT_EQ(few.v, SRamps().v) << n;
    }
}

// ---------------------------------------------------------------------------
// Record

TEST(GradientParams, DefaultsCopyEqualityAndBypass)
{
    CTaskParamsGradient p;
    EXPECT_TRUE(p.m_bEnabled);
    EXPECT_EQ(p.m_nGradient, 0);
    EXPECT_EQ(p.m_nOpacity, 0);
    EXPECT_EQ(p.m_nSaturation, 100);
    // Default points: four stops spread evenly from 0.2 to 0.8, each with value 0.
    EXPECT_TRUE(p.m_points.IsEqual(MakePoints({ { 0.2f, 0.0f }, { 0.4f, 0.0f }, { 0.6f, 0.0f }, { 0.8f, 0.0f } })));

    CTaskParamsGradient q;
    q.m_nGradient = 5;
    q.m_nOpacity = 40;
    q.m_nSaturation = 150;
    q.m_points[2].y = 0.7f;
    EXPECT_FALSE(p.IsEqual(q));
    p.CopyFrom(q);
    EXPECT_TRUE(p.IsEqual(q));
    // Each case changes one field of a copy of q, so IsEqual must compare all four: index,
    // opacity, saturation and points.
    for (int i = 0; i < 4; ++i) {
        CTaskParamsGradient r;
        r.CopyFrom(q);
        if (i == 0)
            r.m_nGradient = 6;
        else if (i == 1)
            r.m_nOpacity = 41;
        else if (i == 2)
            r.m_nSaturation = 149;
        else
            r.m_points[3].x = 0.81f;
        EXPECT_FALSE(r.IsEqual(q)) << i;
    }

    struct SCase {
        bool bEnabled;
        int32_t nOpacity;
        bool bBypassed;
    };
    // Only a disabled task or an opacity of exactly 0 is bypassed. A negative opacity such as -5
    // still runs; the opacity test shows it then leaves the image unchanged.
    for (const SCase& c : { SCase { true, 0, true }, SCase { true, 1, false }, SCase { true, 100, false },
             SCase { false, 100, true }, SCase { true, -5, false } }) {
        CTaskGradient task;
        ASSERT_TRUE(task.Init());
        CTaskParamsGradient r;
        r.m_bEnabled = c.bEnabled;
        r.m_nOpacity = c.nOpacity;
        task.SetParams(r);
        EXPECT_EQ(task.QueryBypassed(), c.bBypassed) << c.bEnabled << " " << c.nOpacity;
    }
}

// Sets the global count of built-in gradients to 17, so indices 0 to 16 are valid, and puts the
// saved count back after each test.
class GradientParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nSaved = g_app.nBuiltInGradients;
        g_app.nBuiltInGradients = 17;
    }
    void TearDown() override { g_app.nBuiltInGradients = m_nSaved; }

private:
    size_t m_nSaved = 0;
};

// Writes the record layout by hand: an optional int32 1 as the enabled flag, then index, opacity,
// saturation, the point count, and two floats per point. When bYFirst is set each point's y goes
// before its x, as in the old layout.
std::vector<uint8_t> RecordBytes(
    bool bFlag, int32_t nIndex, int32_t nOpacity, int32_t nSat, const Points& pts, bool bYFirst)
{
    Archive ar;
    if (bFlag)
        ar << int32_t { 1 };
    ar << nIndex << nOpacity << nSat << static_cast<int32_t>(pts.size());
    for (const auto& [x, y] : pts)
        ar << (bYFirst ? y : x) << (bYFirst ? x : y);
    return ar.GetBytes();
}

TEST_F(GradientParamsTest, ProjectFileLayoutAndGradientIndex)
{
    const Points pts = { { 0.1f, 0.9f }, { 0.35f, 0.2f }, { 0.5f, 1.0f }, { 0.75f, 0.4f } };
    struct SCase {
        uint32_t nSchema;
        int32_t nIndex;
        int32_t nExpectedIndex;
        bool bRoundTrip;
    };
    const SCase cases[] = {
        { 59, 3, 3, true },
        { 59, 16, 16, true },
        // Not a built-in gradient: the first one.
        { 59, 17, 0, false },
        { 59, 99, 0, false },
        { 59, -1, 0, false },
        { 29, 7, 7, true },
        // Schema 28 and older: each point's value before its position.
        { 28, 7, 7, true },
        // Schema 16 and older: no enabled flag.
        { 16, 2, 2, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nSchema);
        SCOPED_TRACE(c.nIndex);
        // The flag is written only for schemas above 16, and y goes first for schemas 28 and
        // below, matching the layouts the cases describe.
        const auto bytes = RecordBytes(c.nSchema > 16, c.nIndex, 65, 140, pts, c.nSchema <= 28);
        Archive in(bytes);
        in.SetObjectSchema(c.nSchema);
        CTaskParamsGradient r;
        // Starting from false shows that reading sets enabled both from the flag and, for the
        // flagless schema, by itself.
        r.m_bEnabled = false;
        r.Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_TRUE(r.m_bEnabled);
        EXPECT_EQ(r.m_nGradient, c.nExpectedIndex);
        EXPECT_EQ(r.m_nOpacity, 65);
        EXPECT_EQ(r.m_nSaturation, 140);
        EXPECT_TRUE(r.m_points.IsEqual(MakePoints(pts)));
        // Cases whose index is replaced on reading, and the flagless schema-16 record, are not
        // compared byte for byte.
        if (c.bRoundTrip) {
            Archive out;
            out.SetObjectSchema(c.nSchema);
            r.Serialize(out);
            EXPECT_EQ(out.GetBytes(), bytes);
        }
    }
}

TEST_F(GradientParamsTest, NoBuiltInGradientsMeansIndexZero)
{
    g_app.nBuiltInGradients = 0;
    // A single point is still a well-formed record; reading does not check the four-point minimum.
    const auto bytes = RecordBytes(true, 4, 10, 100, { { 0.2f, 0.0f } }, false);
    Archive in(bytes);
    in.SetObjectSchema(kTaskParamsSchema);
    CTaskParamsGradient r;
    r.Serialize(in);
    ASSERT_TRUE(in.IsOk());
    EXPECT_EQ(r.m_nGradient, 0);
}

TEST_F(GradientParamsTest, DamagedRecordLeavesTheRecordUnchanged)
{
    // Every cut below is shorter than the full record, the last by one byte, so reading runs out
    // of data somewhere inside the fields.
    const auto full = RecordBytes(true, 4, 10, 100, { { 0.2f, 0.1f }, { 0.4f, 0.3f } }, false);
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t n : { size_t { 3 }, size_t { 9 }, size_t { 14 }, size_t { 18 }, full.size() - 1 })
        damaged.emplace_back(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    for (const auto& bytes : damaged) {
        CTaskParamsGradient r;
        // Values other than the defaults, so any field written before the read failed would show
        // up as a difference.
        r.m_nGradient = 2;
        r.m_nOpacity = 77;
        CTaskParamsGradient before;
        before.CopyFrom(r);
        Archive in(bytes);
        in.SetObjectSchema(kTaskParamsSchema);
        r.Serialize(in);
        EXPECT_FALSE(in.IsOk()) << bytes.size();
        EXPECT_TRUE(r.IsEqual(before)) << bytes.size();
    }
}

// ---------------------------------------------------------------------------
// The task in a list

using SGradientChain = rgb_task_test::SChain<CTaskGradient, CTaskParamsGradient>;

class GradientTaskTest : public CAppStateFixture { };

const Points kPoints = { { 0.05f, 0.9f }, { 0.3f, 0.6f }, { 0.55f, 1.0f }, { 0.8f, 0.7f } };

// Sets opacity, saturation and points through the chain's Set, leaving the enabled flag and the
// gradient index as they were.
void SetGradient(SGradientChain& c, int32_t nOpacity, int32_t nSat = 100, const Points& pts = kPoints)
{
    c.Set([&](CTaskParamsGradient& p) {
        p.m_nOpacity = nOpacity;
        p.m_nSaturation = nSat;
        p.m_points = MakePoints(pts);
    });
}

uint32_t LumaIndex(const uint16_t* p)
{
    // B, G, R in memory.
    return (19234u * p[1] + 9797u * p[2] + 3735u * p[0]) >> 15;
}

TEST_F(GradientTaskTest, OpacityBlendsTheRampColoursOverTheImage)
{
    SRamps expectedRamps;
    ASSERT_TRUE(BuildGradientTables(expectedRamps.v.data(), MakePoints(kPoints), 120));
    struct SCase {
        int32_t nOpacity;
        int64_t nStrength;
    };
    // 50 gives 32767; values outside 0..100 are held to it.
    for (const SCase& sc :
        { SCase { 100, 65535 }, SCase { 50, 32767 }, SCase { 7, 4587 }, SCase { 250, 65535 }, SCase { -20, 0 } }) {
        SCOPED_TRACE(sc.nOpacity);
        // Width 67 and height 45, odd sizes for the run.
        SGradientChain c(67, 45);
        SetGradient(c, sc.nOpacity, 120);
        ASSERT_EQ(c.RunFrom(nullptr), TASK_RESULT_DONE);
        ASSERT_EQ(c.task.GetRamps() != nullptr, true);
        // The task's own ramps must equal those built directly with the same points and saturation
        // 120.
        ASSERT_TRUE(std::equal(expectedRamps.v.begin(), expectedRamps.v.end(), c.task.GetRamps()));
        const CAImage& in = c.Input();
        const CAImage& out = c.Output();
        ASSERT_EQ(out.m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_RGB16));
        ASSERT_EQ(out.m_nWidth, 67u);
        ASSERT_EQ(out.m_nHeight, 45u);
        int nMismatch = 0;
        for (uint32_t y = 0; y < 45; ++y)
            for (uint32_t x = 0; x < 67; ++x) {
                const auto* pi = reinterpret_cast<const uint16_t*>(in.GetPixelPtr(y, x));
                const auto* po = reinterpret_cast<const uint16_t*>(out.GetPixelPtr(y, x));
                const uint32_t Y = LumaIndex(pi);
                const uint16_t ramp[3] = { expectedRamps.B(Y), expectedRamps.G(Y), expectedRamps.R(Y) };
                for (int ch = 0; ch < 3; ++ch) {
                    const int64_t v = pi[ch];
                    // Full strength takes the ramp colour as is. Otherwise the pixel moves toward
                    // it by strength / 65536, shifted down with >> 16: opacity 7 gives 7 * 65535 /
                    // 100 = 4587, and -20 gives 0, so the pixel stays put.
                    const int64_t e = sc.nStrength == 65535 ? ramp[ch] : v + (((ramp[ch] - v) * sc.nStrength) >> 16);
                    if (po[ch] != e && ++nMismatch < 5)
                        ADD_FAILURE() << x << "," << y << " ch " << ch << ": " << po[ch] << " != " << e;
                }
            }
        EXPECT_EQ(nMismatch, 0);
    }
}

TEST_F(GradientTaskTest, OutputWithoutDisplayCopy)
{
    // With a view attached, CreateOutput still makes only the RGB16 output and no preview image.
    CRecordingMessageTarget view;
    CTaskGradient task;
    task.m_pView = &view;
    ASSERT_TRUE(task.Init());
    ASSERT_TRUE(task.CreateOutput());
    ASSERT_NE(task.m_pOutput, nullptr);
    EXPECT_EQ(task.m_pOutput->m_nImageKind, static_cast<uint32_t>(IMAGE_KIND_RGB16));
    EXPECT_EQ(task.m_pPreview, nullptr);
}

TEST_F(GradientTaskTest, FewerThanFourPointsFailWithAnError)
{
    SGradientChain c(64, 48);
    // Three points. The run fails, the task is not marked done, and the list records the
    // missing-points error.
    SetGradient(c, 100, 100, { { 0.2f, 0.5f }, { 0.4f, 0.5f }, { 0.6f, 0.5f } });
    EXPECT_EQ(c.RunFrom(nullptr), TASK_RESULT_FAILED);
    EXPECT_NE(c.task.m_nState, TASK_STATE_DONE);
    EXPECT_EQ(c.list.GetError(), vxstr::kGradientPointsMissing);
    // With four points the next pass succeeds.
    SetGradient(c, 100);
    // Rerunning from the task itself is enough once the points are fixed.
    EXPECT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
}

TEST_F(GradientTaskTest, StopBeforeApplying)
{
    SGradientChain c(64, 48);
    SetGradient(c, 80);
    bool bStopped = false;
    // The hook runs inside the task's run and sets the list's stop event only on its first call,
    // so the second run can finish.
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
    EXPECT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
}

TEST_F(GradientTaskTest, RampBlockIsKeptUntilReleased)
{
    SGradientChain c(64, 48);
    SetGradient(c, 60);
    // Before any run there are no ramps, and ReleaseCache reports that it freed nothing.
    EXPECT_FALSE(c.task.ReleaseCache(nullptr));
    ASSERT_EQ(c.RunFrom(nullptr), TASK_RESULT_DONE);
    const uint64_t h = image_test::HashNominalRows(c.Output());
    EXPECT_TRUE(c.task.HasRamps());
    EXPECT_TRUE(c.task.ReleaseCache(nullptr));
    EXPECT_FALSE(c.task.HasRamps());
    // A second release after freeing also returns false.
    EXPECT_FALSE(c.task.ReleaseCache(nullptr));
    // Marked unprocessed so the rerun rebuilds the ramps; the identical hash shows the rebuilt
    // ramps match the released ones.
    c.task.m_nState = TASK_STATE_NOT_PROCESSED;
    ASSERT_EQ(c.RunFrom(&c.task), TASK_RESULT_DONE);
    EXPECT_EQ(image_test::HashNominalRows(c.Output()), h);
}

TEST_F(GradientTaskTest, ChangeHandedToTheRunningTaskEndsInItsOutput)
{
    const Points kPoints1 = { { 0.6f, 0.2f }, { 0.1f, 1.0f }, { 0.9f, 0.4f }, { 0.33f, 0.8f } };
    // Both codes are passed to RunWithChangeInside; each must end with the changed settings
    // applied.
    for (int32_t nCode : { 0, 7 }) {
        SCOPED_TRACE(nCode);
        SGradientChain c(64, 48);
        SetGradient(c, 100);
        const int32_t r = c.RunWithChangeInside(
            [&](CTaskParamsGradient& p) {
                p.m_nOpacity = 45;
                p.m_nSaturation = 170;
                p.m_points = MakePoints(kPoints1);
            },
            nCode);
        EXPECT_EQ(r, TASK_RESULT_DONE);
        EXPECT_EQ(c.task.m_nState, TASK_STATE_DONE);
        EXPECT_TRUE(c.task.IsUpToDate());

        // A chain that ran with the changed settings from the start gives the output the
        // handed-over change must match.
        SGradientChain fresh(64, 48);
        SetGradient(fresh, 45, 170, kPoints1);
        ASSERT_EQ(fresh.RunFrom(nullptr), TASK_RESULT_DONE);
        EXPECT_EQ(image_test::HashNominalRows(c.Output()), image_test::HashNominalRows(fresh.Output()));
    }
}

} // namespace
