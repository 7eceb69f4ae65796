// Table effects that choose or index their tables by luminance, the 8-bit
// gray table effect, and the automatic bias curve.

#include "image/colour/LutBuilders.h"
#include "image/core/CHistogram.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectLUT2_RGB16.h"
#include "image/effects/CAImageEffectLUT_GrayScale8.h"
#include "image/effects/CAImageEffectLUT_RGB16_LUM.h"
#include "image/effects/CAImageEffectLUT_RGB16_LUMCOL.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/tests/EffectTestImages.h"
#include "image/tests/EffectTestSupport.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using efftest::PixelBytes;
using Table = std::vector<uint16_t>;
using Pixel = std::array<uint16_t, 3>; // memory order

// Builds a table with one entry per index from 0 to kLutSize - 1 and truncates each fnEntry result
// to 16 bits. Every generator below stays within 0..65535, so no entry is cut.
Table MakeTable(const std::function<uint32_t(uint32_t)>& fnEntry)
{
    Table t(kLutSize);
    for (uint32_t i = 0; i < kLutSize; ++i)
        t[i] = static_cast<uint16_t>(fnEntry(i));
    return t;
}

// Highlight (first) and shadow (second) sets, different for every colour.
const Table& HighR()
{
    // A function-local static is built once, on the first call, and lives until exit. The raw
    // data() pointers the effects keep therefore stay valid across every test, and the same holds
    // for each table getter below.
    static const Table t = MakeTable([](uint32_t v) { return 65535 - v; });
    return t;
}
const Table& HighG()
{
    // Halving keeps the highlight green entries at or below 32767, while the shadow green table
    // never goes below 65535 - 16383 = 49152. A pixel's green output therefore shows which set it
    // came from.
    static const Table t = MakeTable([](uint32_t v) { return v >> 1; });
    return t;
}
const Table& HighB()
{
    static const Table t = MakeTable([](uint32_t) { return 60000; });
    return t;
}
const Table& ShadowR()
{
    // For an input of 60000 this gives the 20000 expected in the red channel of the pure-shadow
    // rows.
    static const Table t = MakeTable([](uint32_t v) { return v / 3; });
    return t;
}
const Table& ShadowG()
{
    static const Table t = MakeTable([](uint32_t v) { return 65535 - (v >> 2); });
    return t;
}
const Table& ShadowB()
{
    static const Table t = MakeTable([](uint32_t) { return 1000; });
    return t;
}

std::unique_ptr<CAImageEffectLUT2_RGB16> MakeLut2()
{
    // The m_pLut* pointers take the highlight set and the m_pLut2* pointers take the shadow set.
    // In the Y 32767 row every output comes from the shadow set: B is 1000, G is 65535 - (21379 >>
    // 2) = 60191, and R is 60000 / 3 = 20000.
    auto p = std::make_unique<CAImageEffectLUT2_RGB16>();
    p->m_pLutR = HighR().data();
    p->m_pLutG = HighG().data();
    p->m_pLutB = HighB().data();
    p->m_pLut2R = ShadowR().data();
    p->m_pLut2G = ShadowG().data();
    p->m_pLut2B = ShadowB().data();
    return p;
}

// Tables by luminance: R = Y, G = 65535 - Y, B = Y / 2.
std::unique_ptr<CAImageEffectLUT_RGB16_LUM> MakeLum(uint16_t nStrength)
{
    auto p = std::make_unique<CAImageEffectLUT_RGB16_LUM>();
    static const Table r = MakeTable([](uint32_t y) { return y; });
    // r is shared by every MakeLum call. G and B reuse the highlight tables because 65535 - v and
    // v >> 1 are exactly the curves named above.
    p->m_pLutR = r.data();
    p->m_pLutG = HighR().data();
    p->m_pLutB = HighG().data();
    // In the worked rows, strength 65535 gives the table values and 0 leaves the pixel as it was.
    // At 32768 the result lands midway: blue becomes (20000 + 16384) / 2 = 18192, and green
    // becomes 27073, the truncated midpoint of 21380 and 32767.
    p->m_nStrength = nStrength;
    return p;
}

const Table& Identity()
{
    static const Table t = MakeTable([](uint32_t v) { return v; });
    return t;
}
const Table& Doubling()
{
    // The cap makes every input from 32768 up map to white.
    static const Table t = MakeTable([](uint32_t v) { return std::min<uint32_t>(2 * v, 65535); });
    return t;
}
const Table& White()
{
    static const Table t = MakeTable([](uint32_t) { return 65535; });
    return t;
}

// Only the red table is set: the other two are never read.
std::unique_ptr<CAImageEffectLUT_RGB16_LUMCOL> MakeLumCol(const Table& lut, float fFactor)
{
    auto p = std::make_unique<CAImageEffectLUT_RGB16_LUMCOL>();
    p->m_pLutR = lut.data();
    // The cases feed this float 0, fractions, 1, 1e30 and NaN.
    p->m_fColorFactor = fFactor;
    return p;
}

// One pixel through the effect, in place.
Pixel RunPixel(CAImageEffect& effect, bool bMT, Pixel pixel)
{
    // The CAImageRGB16_MT type is used here for its R, G, B memory order, so each effect is
    // checked against both channel layouts.
    std::unique_ptr<CAImageRGB16> image = bMT ? std::make_unique<CAImageRGB16_MT>() : std::make_unique<CAImageRGB16>();
    EXPECT_TRUE(image->Allocate(1, 1));
    // Six bytes are the pixel's three 16-bit channels, copied in the array's order whatever the
    // image's layout.
    std::memcpy(image->m_pData, pixel.data(), 6);
    // Source and destination are the same image, so the effect runs in place. The last argument is
    // the band count, and a return of 1 means the run finished.
    EXPECT_EQ(1, effect.Run(image.get(), nullptr, nullptr, image.get(), nullptr, false, true, 1));
    std::memcpy(pixel.data(), image->m_pData, 6);
    return pixel;
}

// Each case carries a factory rather than an effect, so every pixel goes through a freshly built
// effect with no state left from an earlier case.
struct SPixelCase {
    const char* szName;
    std::function<std::unique_ptr<CAImageEffect>()> fnMake;
    bool bMT;
    Pixel in, out;
};

TEST(LutByLuminanceTest, WorkedPixels)
{
    // The rows check each other in several ways. In the factor-0 doubling row, each channel ends
    // exactly 12419 above the identity row (17387 - 4968, 22410 - 9991, 32446 - 20027). The NaN
    // row expects exactly the factor-0 values, and each R G B row mirrors its B G R counterpart.
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    // Pixels are B, G, R in memory unless bMT (R, G, B); the luminance of
    // each is given in its name.
    const SPixelCase cases[] = {
        // Shadow set up to 32768 (t = 0), highlight set from 49152 (t = 16384).
        { "two sets, Y 32767", MakeLut2, false, { 20000, 21379, 60000 }, { 1000, 60191, 20000 } },
        { "two sets, Y 32768", MakeLut2, false, { 20000, 21380, 60000 }, { 1000, 60190, 20000 } },
        { "two sets, Y 32769", MakeLut2, false, { 20000, 21382, 60000 }, { 1003, 60186, 19999 } },
        { "two sets, Y 40960 (halves)", MakeLut2, false, { 65000, 26598, 60000 }, { 30500, 36092, 12767 } },
        { "two sets, Y 49152", MakeLut2, false, { 65000, 40555, 60000 }, { 60000, 20277, 5535 } },
        { "two sets, Y 49153", MakeLut2, false, { 65000, 40556, 60000 }, { 60000, 20278, 5535 } },
        { "two sets, R G B layout, Y 32768", MakeLut2, true, { 60000, 21380, 20000 }, { 20000, 60190, 1000 } },

        { "by luminance, full, Y 32768", [] { return MakeLum(65535); }, false, { 20000, 21380, 60000 },
            { 16384, 32767, 32768 } },
        { "by luminance, full, Y 2", [] { return MakeLum(65535); }, false, { 1, 2, 3 }, { 1, 65533, 2 } },
        { "by luminance, R G B layout", [] { return MakeLum(65535); }, true, { 60000, 21380, 20000 },
            { 32768, 32767, 16384 } },
        { "by luminance, half", [] { return MakeLum(32768); }, false, { 20000, 21380, 60000 },
            { 18192, 27073, 46384 } },
        // (2 - 65535) * 65534 needs more than 32 bits.
        { "by luminance, 65534, white (Y 65531)", [] { return MakeLum(65534); }, false, { 65535, 65535, 65535 },
            { 32766, 5, 65531 } },
        { "by luminance, 1, white", [] { return MakeLum(1); }, false, { 65535, 65535, 65535 },
            { 65534, 65534, 65534 } },
        { "by luminance, 0", [] { return MakeLum(0); }, false, { 20000, 21380, 60000 }, { 20000, 21380, 60000 } },

        { "colour, grey through identity (Y 999)", [] { return MakeLumCol(Identity(), 1.0f); }, false,
            { 1000, 1000, 1000 }, { 999, 999, 999 } },
        { "colour, light grey (Y 39997)", [] { return MakeLumCol(Identity(), 1.0f); }, false, { 40000, 40000, 40000 },
            { 39998, 39997, 39998 } },
        { "colour, identity keeps colour (Y 12419)", [] { return MakeLumCol(Identity(), 1.0f); }, false,
            { 5000, 10000, 20000 }, { 4968, 9991, 20027 } },
        // Doubled luminance: factor 0 keeps the colour difference, 1 doubles it.
        { "colour, doubled, factor 0", [] { return MakeLumCol(Doubling(), 0.0f); }, false, { 5000, 10000, 20000 },
            { 17387, 22410, 32446 } },
        { "colour, doubled, factor 0.4", [] { return MakeLumCol(Doubling(), 0.4f); }, false, { 5000, 10000, 20000 },
            { 14633, 21513, 35257 } },
        { "colour, doubled, factor 1", [] { return MakeLumCol(Doubling(), 1.0f); }, false, { 5000, 10000, 20000 },
            { 10504, 20168, 39474 } },
        { "colour, R G B layout", [] { return MakeLumCol(Doubling(), 1.0f); }, true, { 20000, 10000, 5000 },
            { 39474, 20168, 10504 } },
        // Gain of about 105 times: the products need more than 32 bits.
        { "colour, dark red to white (Y 597)", [] { return MakeLumCol(White(), 1.0f); }, false, { 0, 0, 2000 },
            { 40844, 46841, 65535 } },
        { "colour, dark blue to white (Y 460)", [] { return MakeLumCol(White(), 0.75f); }, false, { 3000, 100, 200 },
            { 65535, 58735, 56662 } },
        // Factors beyond 32 bits are clamped; NaN is taken as 0.
        { "colour, factor 1e30", [] { return MakeLumCol(White(), 1e30f); }, false, { 0, 0, 2000 },
            { 7241, 53366, 65535 } },
        { "colour, factor NaN", [=] { return MakeLumCol(Doubling(), fNaN); }, false, { 5000, 10000, 20000 },
            { 17387, 22410, 32446 } },
    };
    for (const SPixelCase& c : cases) {
        auto pEffect = c.fnMake();
        // std::array compares element by element, so a failure prints all three channels together
        // with the case name.
        EXPECT_EQ(c.out, RunPixel(*pEffect, c.bMT, c.in)) << c.szName;
    }
}

TEST(LutByLuminanceTest, GrayTableMapsEveryValue)
{
    // No 8-bit value maps to itself (255 - i = i has no integer solution), so any pixel that was
    // skipped is caught.
    std::array<uint8_t, 256> lut;
    for (uint32_t i = 0; i < 256; ++i)
        lut[i] = static_cast<uint8_t>(255 - i);
    CAImageGrayScale8 image;
    // The first 16 columns hold each of the 256 values once across 16 rows. The extra column, set
    // to 200, checks that the last column of every row is mapped too (200 becomes 55).
    ASSERT_TRUE(image.Allocate(17, 16));
    for (uint32_t i = 0; i < 256; ++i)
        image.GetRow(i / 16)[i % 16] = static_cast<uint8_t>(i);
    for (uint32_t y = 0; y < 16; ++y)
        image.GetRow(y)[16] = 200;
    CAImageEffectLUT_GrayScale8 effect;
    effect.m_pLut8 = lut.data();
    // The 16 rows do not split evenly into 3 bands, so band splitting is checked on an uneven row
    // count.
    ASSERT_EQ(1, effect.Run(&image, nullptr, nullptr, &image, nullptr, false, true, 3));
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(255 - i, image.GetRow(i / 16)[i % 16]) << i;
    for (uint32_t y = 0; y < 16; ++y)
        EXPECT_EQ(55, image.GetRow(y)[16]) << y;
    // BuildLUT on this effect is expected to return false even when it is given a table pointer.
    EXPECT_FALSE(effect.BuildLUT(lut.data(), nullptr, nullptr));
}

// ---------------------------------------------------------------------------
// Bands, in place, stop, refusals

constexpr uint32_t kW = 37, kH = 23;

uint32_t PatternHash(uint32_t x, uint32_t y, uint32_t c)
{
    // Multiplying by 2654435761, with unsigned wrap modulo 2^32, spreads x, y and channel into the
    // high bits that the callers keep. This gives a fixed pseudo-random pattern that is the same
    // on every run.
    return (x * 1777u + y * 40503u + c * 21011u) * 2654435761u;
}

std::unique_ptr<CAImage> MakeImage(bool bGray, uint32_t nWidth, uint32_t nHeight)
{
    std::unique_ptr<CAImage> p;
    if (bGray)
        p = std::make_unique<CAImageGrayScale8>();
    else
        p = std::make_unique<CAImageRGB16>();
    EXPECT_TRUE(p->Allocate(nWidth, nHeight));
    // The 0x5A fill covers every byte of the buffer first, so any byte the pixel loop does not
    // write holds a known value rather than whatever Allocate left.
    std::memset(p->m_pData, 0x5A, p->GetBufferSize());
    for (uint32_t y = 0; y < nHeight; ++y)
        for (uint32_t x = 0; x < nWidth; ++x) {
            // Gray pixels take the hash's top 8 bits. RGB channels take its top 16 bits, with a
            // different hash per channel through c.
            if (bGray)
                p->GetRow(y)[x] = static_cast<uint8_t>(PatternHash(x, y, 0) >> 24);
            else
                for (uint32_t c = 0; c < 3; ++c)
                    reinterpret_cast<uint16_t*>(p->GetRow(y))[3 * x + c]
                        = static_cast<uint16_t>(PatternHash(x, y, c) >> 16);
        }
    return p;
}

const uint8_t* GrayTable()
{
    static const std::array<uint8_t, 256> lut = [] {
        std::array<uint8_t, 256> t;
        for (uint32_t i = 0; i < 256; ++i)
            t[i] = static_cast<uint8_t>(i * i / 255);
        return t;
    }();
    return lut.data();
}

struct SRunCase {
    const char* szName;
    std::function<std::unique_ptr<CAImageEffect>()> fnMake;
    bool bGray;
};

std::vector<SRunCase> RunCases()
{
    // Covers every effect in this file, including partial strengths and colour factors, so the
    // band and stop tests below run over all of them.
    return {
        { "two sets", MakeLut2, false },
        { "by luminance, full", [] { return MakeLum(65535); }, false },
        { "by luminance, 20000", [] { return MakeLum(20000); }, false },
        { "colour, 0.75", [] { return MakeLumCol(Doubling(), 0.75f); }, false },
        { "colour, 1", [] { return MakeLumCol(White(), 1.0f); }, false },
        { "gray 8-bit",
            [] {
                auto p = std::make_unique<CAImageEffectLUT_GrayScale8>();
                p->m_pLut8 = GrayTable();
                return p;
            },
            true },
    };
}

TEST(LutByLuminanceTest, BandCountsAndInPlaceGiveIdenticalPixels)
{
    for (const SRunCase& c : RunCases()) {
        auto pEffect = c.fnMake();
        const auto source = MakeImage(c.bGray, kW, kH);
        // reference starts out patterned but is overwritten by the one-band run, so it becomes the
        // expected output for every other band count.
        auto reference = MakeImage(c.bGray, kW, kH);
        ASSERT_EQ(1, pEffect->Run(source.get(), nullptr, nullptr, reference.get(), nullptr, false, true, 1))
            << c.szName;
        // Without this check, an effect that left the pixels untouched would pass every comparison
        // below trivially.
        EXPECT_NE(PixelBytes(*source), PixelBytes(*reference)) << c.szName;
        // The lambda hands over fresh patterned images of the same type and size as the source.
        ExpectSameForEveryBandCount<decltype(PixelBytes(*reference))>(
            *pEffect, *source, *reference, [&] { return std::unique_ptr<CAImage>(MakeImage(c.bGray, kW, kH)); },
            PixelBytes, c.szName);
    }
}

// Runs another effect's preparation and bands, and sets the stop event when
// its band n starts.
class CStoppingEffect : public CAImageEffect {
public:
    // Takes ownership of the wrapped effect. m_nStopBand is compared with each job's nThread.
    CStoppingEffect(std::unique_ptr<CAImageEffect> pInner, int32_t nStopBand)
        : m_pInner(std::move(pInner))
        , m_nStopBand(nStopBand)
    {
    }
    int Prepare(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask) override
    {
        return m_pInner->Prepare(pImageSrc, pImageSrc2, pImageSrc3, pImageDst, pTask);
    }
    // The stop event is raised before delegating, so the request is already set when the wrapped
    // effect starts that band's rows.
    int ProcessRows(EffectJob* pJob) override
    {
        // Requires a task with a stop event; StopReturnsZero supplies both.
        if (pJob->nThread == m_nStopBand)
            pJob->pTask->m_pStopEvent->SetEvent();
        return m_pInner->ProcessRows(pJob);
    }

private:
    std::unique_ptr<CAImageEffect> m_pInner;
    int32_t m_nStopBand;
};

TEST(LutByLuminanceTest, StopReturnsZero)
{
    // 2001 pixels wide: the stop test comes on every row.
    const uint32_t nWidth = 2001, nHeight = 12;
    for (const SRunCase& c : RunCases()) {
        const auto source = MakeImage(c.bGray, nWidth, nHeight);
        // Band 0 is the first of the three bands and band 2 is the last.
        for (int32_t nStopBand : { 0, 2 }) {
            CEventReset stop;
            CTaskProgress task;
            task.m_pStopEvent = &stop;
            CStoppingEffect effect(c.fnMake(), nStopBand);
            auto out = MakeImage(c.bGray, nWidth, nHeight);
            // Zeroing the destination lets the test tell rows the stopped band never wrote from
            // rows it did write.
            std::memset(out->m_pData, 0, out->GetBufferSize());
            // A return of 0 marks a stopped run, as distinct from 1 for a finished run and -1 for
            // a refusal.
            EXPECT_EQ(0, effect.Run(source.get(), nullptr, nullptr, out.get(), &task, true, true, 3))
                << c.szName << ", band " << nStopBand;
            // The stopping band (4 rows) wrote none of its rows.
            const uint32_t nFirstRow = static_cast<uint32_t>(nStopBand) * 4;
            // Only pixel bytes are compared, not any row padding past them: 6 bytes per RGB pixel
            // and 1 per gray pixel.
            const size_t nRowBytes = static_cast<size_t>(nWidth) * source->GetBytesPerPixel();
            for (uint32_t y = nFirstRow; y < nFirstRow + 4; ++y)
                EXPECT_EQ(std::vector<uint8_t>(nRowBytes, 0),
                    std::vector<uint8_t>(out->GetRow(y), out->GetRow(y) + nRowBytes))
                    << c.szName << ", band " << nStopBand << ", row " << y;
        }
    }
}

TEST(LutByLuminanceTest, UnsuitableImagesAndMissingTablesAreRefused)
{
    auto rgb = MakeImage(false, 8, 8);
    auto gray = MakeImage(true, 8, 8);
    auto smallGray = MakeImage(true, 7, 8);
    // mt is never filled; it serves only as a source whose channel layout differs from rgb's.
    auto mt = std::make_unique<CAImageRGB16_MT>();
    ASSERT_TRUE(mt->Allocate(8, 8));
    // These snapshots are taken before any run. They show that a refused run writes nothing,
    // including the in-place cases where source and destination are the same image.
    const std::vector<uint8_t> rgbBefore = PixelBytes(*rgb), grayBefore = PixelBytes(*gray);

    struct SCase {
        const char* szName;
        std::function<std::unique_ptr<CAImageEffect>()> fnMake;
        CAImage* pSrc;
        CAImage* pDst;
    };
    auto lut2Without = [](int nMissing) {
        return [nMissing] {
            auto p = MakeLut2();
            // The array holds the addresses of the pointer members, so writing through an entry
            // clears that member of the effect. Indexes 0 to 2 are the shadow tables and 3 is the
            // highlight red table.
            const uint16_t** pTables[] = { &p->m_pLut2R, &p->m_pLut2G, &p->m_pLut2B, &p->m_pLutR };
            *pTables[nMissing] = nullptr;
            return p;
        };
    };
    auto gray8 = [](const uint8_t* pLut) {
        // pLut is captured by value, so each factory call builds a new effect with the same table
        // pointer.
        return [pLut] {
            auto p = std::make_unique<CAImageEffectLUT_GrayScale8>();
            p->m_pLut8 = pLut;
            return p;
        };
    };
    const SCase cases[] = {
        { "two sets without shadow R", lut2Without(0), rgb.get(), rgb.get() },
        { "two sets without shadow G", lut2Without(1), rgb.get(), rgb.get() },
        { "two sets without shadow B", lut2Without(2), rgb.get(), rgb.get() },
        { "two sets without highlight R", lut2Without(3), rgb.get(), rgb.get() },
        { "two sets on gray", MakeLut2, gray.get(), gray.get() },
        { "by luminance without G",
            [] {
                auto p = MakeLum(65535);
                p->m_pLutG = nullptr;
                return p;
            },
            rgb.get(), rgb.get() },
        { "colour without R",
            [] {
                auto p = MakeLumCol(Identity(), 1.0f);
                p->m_pLutR = nullptr;
                return p;
            },
            rgb.get(), rgb.get() },
        { "colour, layouts differ", [] { return MakeLumCol(Identity(), 1.0f); }, mt.get(), rgb.get() },
        { "colour on gray", [] { return MakeLumCol(Identity(), 1.0f); }, gray.get(), gray.get() },
        { "colour, no destination", [] { return MakeLumCol(Identity(), 1.0f); }, rgb.get(), nullptr },
        { "gray without table", gray8(nullptr), gray.get(), gray.get() },
        { "gray on RGB", gray8(GrayTable()), rgb.get(), rgb.get() },
        { "gray into RGB", gray8(GrayTable()), gray.get(), rgb.get() },
        { "gray, destination too small", gray8(GrayTable()), gray.get(), smallGray.get() },
        { "gray, no source", gray8(GrayTable()), nullptr, gray.get() },
    };
    for (const SCase& c : cases) {
        auto pEffect = c.fnMake();
        // Every case must be refused with -1.
        EXPECT_EQ(-1, pEffect->Run(c.pSrc, nullptr, nullptr, c.pDst, nullptr, false, true, 1)) << c.szName;
    }
    EXPECT_EQ(rgbBefore, PixelBytes(*rgb));
    EXPECT_EQ(grayBefore, PixelBytes(*gray));
}

// ---------------------------------------------------------------------------
// Automatic bias curve

CHistogram MakeHistogram(std::initializer_list<std::pair<uint32_t, uint32_t>> bins)
{
    CHistogram h;
    // Using += lets a bin be listed twice with the counts added. m_nTotal is set from GetTotal64,
    // cast to 32 bits, only after all bins are in.
    for (const auto& [nBin, nCount] : bins)
        h.m_bins[nBin] += nCount;
    h.m_nTotal = static_cast<uint32_t>(h.GetTotal64());
    return h;
}

CHistogram Uniform(uint32_t nFirst, uint32_t nLast, uint32_t nCount)
{
    CHistogram h;
    // nLast is inclusive, so Uniform(0, 255, 100) fills all 256 bins.
    for (uint32_t i = nFirst; i <= nLast; ++i)
        h.m_bins[i] = nCount;
    h.m_nTotal = static_cast<uint32_t>(h.GetTotal64());
    return h;
}

TEST(LutAutoBiasCurveTest, BalancedHistogramsLeaveTheTable)
{
    struct SCase {
        const char* szName;
        CHistogram histogram;
        float fFactor;
    };
    const SCase cases[] = {
        { "empty: 0 >= 255 - 255", CHistogram(), 3.0f },
        // Quantiles 63 and 192: 63 equals 255 - 192.
        { "uniform, factor 1", Uniform(0, 255, 100), 1.0f },
        // Quantiles 50 and 200: trunc(50 * 1.1) = 55 = 255 - 200.
        { "scaled dark equals the bright gap", MakeHistogram({ { 50, 500 }, { 200, 500 } }), 1.1f },
        { "scaled dark beyond the bright gap", MakeHistogram({ { 50, 500 }, { 200, 500 } }), 3.0f },
        { "all white", MakeHistogram({ { 255, 1000 } }), 0.0f },
        { "infinite factor", Uniform(10, 60, 100), std::numeric_limits<float>::infinity() },
        { "NaN factor", Uniform(10, 60, 100), std::numeric_limits<float>::quiet_NaN() },
    };
    // In the "beyond" row, 50 * 3 = 150 exceeds the bright gap 255 - 200 = 55. In the all-white
    // row, 255 * 0 = 0 equals 255 - 255, so that row is balanced as well.
    for (const SCase& c : cases) {
        // The 0xBEEF sentinel fills every entry, so any write by a call that returns false shows
        // up in the comparison below.
        Table t(kLutSize, 0xBEEF);
        EXPECT_FALSE(BuildAutoBiasCurve(t.data(), c.histogram, c.fFactor)) << c.szName;
        EXPECT_EQ(Table(kLutSize, 0xBEEF), t) << c.szName;
    }
}

// |trunc(dark * f) - (255 - bright)| for the histogram mapped through t.
int32_t Imbalance(const CHistogram& h, const uint16_t* t, float fFactor)
{
    CHistogram mapped;
    for (uint32_t k = 0; k < 256; ++k) {
        // Entry 256 * k is the table's value for the 16-bit input that matches 8-bit bin k, and >>
        // 8 brings it back to an 8-bit bin. With the identity table every bin maps to itself, so
        // mapped equals h.
        uint32_t& nBin = mapped.m_bins[t[256 * k] >> 8];
        // Summing in 64 bits and capping at UINT32_MAX keeps merged bins from wrapping, which the
        // huge-bins case depends on.
        nBin = static_cast<uint32_t>(std::min<uint64_t>(uint64_t { nBin } + h.m_bins[k], UINT32_MAX));
    }
    // For Uniform(0, 255, 100) under the identity table, these quantiles come out as 63 and 192,
    // the values the balanced test relies on.
    const auto nDark = static_cast<int32_t>(mapped.GetLowPercentile(25000, false));
    const auto nBright = static_cast<int32_t>(mapped.GetHighPercentile(25000, false));
    return std::abs(static_cast<int32_t>(static_cast<float>(nDark) * fFactor) - (255 - nBright));
}

TEST(LutAutoBiasCurveTest, DarkHistogramsGetARisingBrighteningCurve)
{
    struct SCase {
        const char* szName;
        CHistogram histogram;
        float fFactor;
    };
    const SCase cases[] = {
        { "dark mass, a few highlights",
            [] {
                // Gives 5100 counts spread over bins 10 to 60 and 300 counts at bin 220.
                CHistogram h = Uniform(10, 60, 100);
                h.m_bins[220] = 300;
                return h;
            }(),
            3.0f },
        { "uniform, factor 0.5", Uniform(0, 255, 100), 0.5f },
        { "low contrast middle", Uniform(90, 140, 50), 1.0f },
        // Bins that meet when remapped saturate instead of wrapping.
        { "huge bins", MakeHistogram({ { 20, 0xF0000000u }, { 21, 0xF0000000u }, { 200, 5 } }), 2.0f },
    };
    // The identity table leaves the histogram as it is, so its imbalance is the baseline the built
    // curve must match or beat.
    const Table identity = Identity();
    for (const SCase& c : cases) {
        Table t(kLutSize, 0xBEEF);
        ASSERT_TRUE(BuildAutoBiasCurve(t.data(), c.histogram, c.fFactor)) << c.szName;
        // Each entry must be at least the one before it, so the curve never swaps the order of two
        // tones.
        for (uint32_t i = 1; i < kLutSize; ++i)
            ASSERT_GE(t[i], t[i - 1]) << c.szName << " at " << i;
        EXPECT_EQ(0, t[0]) << c.szName;
        EXPECT_EQ(65535, t[65535]) << c.szName;
        // A bias of at least 0.5 and a stretch: never darker at mid-grey.
        EXPECT_GE(t[32768], 32768) << c.szName;
        // The built curve must not leave the mapped histogram more unbalanced than no curve at
        // all; an equal imbalance is allowed.
        EXPECT_LE(Imbalance(c.histogram, t.data(), c.fFactor), Imbalance(c.histogram, identity.data(), c.fFactor))
            << c.szName;
    }
}

} // namespace
