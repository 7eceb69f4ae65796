// The item base: fitting, slots, drawing results, sorting by name, scaling
// and the resampler.

#include "thumbs/CThumbItem.h"
#include "thumbs/ResampleBitmap.h"
#include "thumbs/tests/ThumbTestSupport.h"

#include "platform/Event.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using thumbs_test::CTestGuiApp;
using thumbs_test::PatternImage;

// FitWithin only shrinks, limiting width first and then height: 3000x2000 in 1920x1000 becomes
// 1920x1280 by width, then 1500x1000 by height. FitSquare brings the longer side to the edge,
// growing if needed: 60x40 at 80 gives 80x53, since 40*80/60 = 53.3 is truncated.
TEST(ThumbFit, WithinSquareAndCentre)
{
    struct SCase {
        int64_t rw, rh, bw, bh;
        QSize within;
        QSize square;
    };
    // The edge cases: 1x1000 shrinks its width to 0 (1*80/1000 truncates), and a zero width yields
    // 0x0 from both fits.
    const SCase cases[] = {
        { 1000, 500, 80, 80, QSize(80, 40), QSize(80, 40) },
        { 500, 1000, 80, 80, QSize(40, 80), QSize(40, 80) },
        // Never grown by fit within; grown by fit the square.
        { 60, 40, 80, 80, QSize(60, 40), QSize(80, 53) },
        { 40, 60, 80, 80, QSize(40, 60), QSize(53, 80) },
        // Both limits apply in turn: width first, then height.
        { 3000, 2000, 1920, 1000, QSize(1500, 1000), QSize(1920, 1280) },
        { 6000, 4000, 1920, 1080, QSize(1620, 1080), QSize(1920, 1280) },
        { 1, 1000, 80, 80, QSize(0, 80), QSize(0, 80) },
        { 0, 100, 80, 80, QSize(0, 0), QSize(0, 0) },
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(FitWithin(c.rw, c.rh, c.bw, c.bh), c.within) << c.rw << "x" << c.rh << " in " << c.bw << "x" << c.bh;
        EXPECT_EQ(FitSquare(c.rw, c.rh, c.bw), c.square) << c.rw << "x" << c.rh << " square " << c.bw;
    }
    // Halves rounded towards zero, also when the picture is larger than the box.
    EXPECT_EQ(CentreInBox(10, 10, 81, 81, QSize(80, 40)), QPoint(10, 30));
    // The centre offset is (box - size) / 2 truncated toward zero: (10 - 13) / 2 = -1.5 gives -1,
    // and (81 - 40) / 2 = 20 puts the first case at y = 10 + 20 = 30.
    EXPECT_EQ(CentreInBox(0, 0, 10, 10, QSize(13, 13)), QPoint(-1, -1));
    EXPECT_EQ(PackedWidth(PackSize(1920, 1080)), 1920u);
    EXPECT_EQ(PackedHeight(PackSize(1920, 1080)), 1080u);
    // Width goes in the low 32 bits and height in the high 32 bits.
    EXPECT_EQ(PackSize(1, 2), 0x0000000200000001ull);
}

// The list and tooltip slots record an edge of 80 from an 80x40 bitmap in an 80x60 box, while the
// full-screen slot keeps the whole packed box; freeing each slot returns its value to zero.
TEST(ThumbItem, SetBitmapKeepsEdgeOrBoxPerSlot)
{
    CThumbItem item;
    const uint64_t box = PackSize(80, 60);
    SetBitmap(item, std::make_unique<QImage>(80, 40, kThumbFormat), THUMB_SLOT_LIST, box);
    SetBitmap(item, std::make_unique<QImage>(80, 40, kThumbFormat), THUMB_SLOT_TOOLTIP, box);
    SetBitmap(item, std::make_unique<QImage>(80, 40, kThumbFormat), THUMB_SLOT_FULLSCREEN, box);
    SetBitmap(item, std::make_unique<QImage>(5, 5, kThumbFormat), 3, PackSize(5, 5));
    EXPECT_EQ(item.GetListEdge(), 80);
    EXPECT_EQ(item.GetTooltipEdge(), 80);
    EXPECT_EQ(item.GetFullScreenSize(), box);
    EXPECT_TRUE(item.HasThumbnail());
    item.FreeThumbnail();
    item.FreePreview();
    item.FreeFullScreenImage();
    EXPECT_FALSE(item.HasThumbnail());
    EXPECT_EQ(item.GetListEdge(), 0);
    EXPECT_EQ(item.GetTooltipEdge(), 0);
    EXPECT_EQ(item.GetFullScreenSize(), 0u);
}

// Per the table, a failed item draws -9 in every slot. An item with nothing gives 0 in the list
// and full-screen slots but -9 in the tooltip slot, and slot 7 gives -9. A bitmap made for the
// drawn box gives 1, a larger box gives -1 and a smaller one gives -2.
TEST(ThumbItem, DrawResultsBySlotAndState)
{
    CTestGuiApp app;
    enum Setup { kFailed, kNothing, kList80, kListTooltip80, kListFull };
    struct SCase {
        Setup setup;
        int slot;
        uint64_t box;
        int32_t result;
    };
    const uint64_t fsBox = PackSize(300, 200);
    const SCase cases[] = {
        { kFailed, 0, PackSize(80, 80), -9 },
        { kFailed, 1, PackSize(80, 80), -9 },
        { kFailed, 2, fsBox, -9 },
        { kNothing, 0, PackSize(80, 80), 0 },
        { kNothing, 1, PackSize(80, 80), -9 },
        { kNothing, 2, fsBox, 0 },
        { kList80, 0, PackSize(80, 80), 1 },
        { kList80, 0, PackSize(105, 105), -1 },
        { kList80, 0, PackSize(60, 60), -2 },
        { kList80, 1, PackSize(186, 186), 0 },
        { kList80, 2, fsBox, 0 },
        { kList80, 7, PackSize(80, 80), -9 },
        { kListTooltip80, 1, PackSize(80, 80), 1 },
        { kListTooltip80, 1, PackSize(186, 186), -1 },
        { kListTooltip80, 2, fsBox, 0 },
        { kListFull, 2, fsBox, 1 },
        { kListFull, 2, PackSize(400, 300), -1 },
    };
    for (const SCase& c : cases) {
        CThumbItem item;
        if (c.setup == kFailed) {
            item.SetFailed(true);
        }
        // The setups are cumulative through the enum order: kList80, kListTooltip80 and kListFull
        // all get a list bitmap, and the last two also get a tooltip bitmap.
        if (c.setup >= kList80) {
            SetBitmap(item, std::make_unique<QImage>(PatternImage(80, 50)), THUMB_SLOT_LIST, PackSize(80, 80));
        }
        if (c.setup >= kListTooltip80) {
            SetBitmap(item, std::make_unique<QImage>(PatternImage(80, 50)), THUMB_SLOT_TOOLTIP, PackSize(80, 80));
        }
        if (c.setup == kListFull) {
            SetBitmap(item, std::make_unique<QImage>(PatternImage(300, 187)), THUMB_SLOT_FULLSCREEN, fsBox);
        }
        QImage canvas(420, 320, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        // The cell is the box plus two pixels each way, so the failed case's frame lies at the
        // canvas corner (0, 0).
        QRect cell(0, 0, static_cast<int>(PackedWidth(c.box)) + 2, static_cast<int>(PackedHeight(c.box)) + 2);
        EXPECT_EQ(item.Draw(painter, cell, 0x464646, c.box, false, false, c.slot), c.result)
            << "setup " << c.setup << " slot " << c.slot << " box " << PackedWidth(c.box);
        // Painting is ended before the failed case reads pixels back from the canvas.
        painter.end();
        if (c.setup == kFailed) {
            // Framed, then filled dark red two pixels inside.
            EXPECT_EQ(canvas.pixelColor(0, 0), QColor(0x46, 0x46, 0x46));
            EXPECT_EQ(canvas.pixelColor(5, 5), QColor(155, 0, 0));
        }
    }
}

// Without a source bitmap the base load returns -1 and marks the item failed. With a 400x300
// source and an 80 box, the tooltip bitmap is 80x60 (300*80/400) and the list slot stays empty.
TEST(ThumbItem, BaseLoadScalesSourceOrFails)
{
    CThumbItem empty;
    EXPECT_EQ(empty.LoadThumbnail(PackSize(80, 80), THUMB_SLOT_LIST, nullptr, false, nullptr), -1);
    EXPECT_TRUE(empty.IsFailed());

    const QImage source = PatternImage(400, 300);
    CThumbItem item;
    item.m_pSourceBitmap = &source;
    ASSERT_EQ(item.LoadThumbnail(PackSize(80, 80), THUMB_SLOT_TOOLTIP, nullptr, false, nullptr), 1);
    ASSERT_TRUE(item.m_pTooltipBitmap);
    EXPECT_EQ(item.m_pTooltipBitmap->size(), QSize(80, 60));
    EXPECT_EQ(item.GetTooltipEdge(), 80);
    EXPECT_FALSE(item.HasThumbnail());

    // A stop returns 0 and keeps what the item had.
    CEvent stop(true, true);
    // With the stop event passed the call returns 0, and the 80 edge from the earlier load and the
    // unfailed state survive.
    EXPECT_EQ(item.LoadThumbnail(PackSize(50, 50), THUMB_SLOT_TOOLTIP, &stop, false, nullptr), 0);
    EXPECT_EQ(item.GetTooltipEdge(), 80);
    EXPECT_FALSE(item.IsFailed());

    item.Reset();
    EXPECT_FALSE(item.m_pTooltipBitmap);
}

// The clone carries the name and the caption, which returns as the tooltip text, but no bitmap.
// Folded, "Beta" sorts after "alpha", so key 1 gives a positive result, key -1 a negative one and
// key 3 zero.
TEST(ThumbItem, CloneCopiesTextsNotBitmapsAndNameSortFoldsAscii)
{
    CThumbItem a;
    a.SetName("Beta");
    a.SetCaption("caption");
    SetBitmap(a, std::make_unique<QImage>(4, 4, kThumbFormat), THUMB_SLOT_LIST, PackSize(4, 4));
    std::unique_ptr<CThumbItem> pClone = a.Clone();
    EXPECT_EQ(pClone->GetName(), "Beta");
    EXPECT_EQ(pClone->GetToolTipText(), "caption");
    EXPECT_FALSE(pClone->HasThumbnail());

    CThumbItem b;
    b.SetName("alpha");
    EXPECT_GT(a.Compare(b, 1), 0);
    EXPECT_LT(a.Compare(b, -1), 0);
    EXPECT_EQ(a.Compare(b, 3), 0);
    EXPECT_EQ(CompareNoCase("ABC", "abc"), 0);
    EXPECT_LT(CompareNoCase("ab", "abc"), 0);
    // '_' (0x5F) lies between the upper- and lower-case letters: folding decides.
    EXPECT_LT(CompareNoCase("A_", "a_b"), 0);
    // Negative only if letters fold to lower case: '_' (0x5F) is below 'a' (0x61) but above 'A'
    // (0x41).
    EXPECT_LT(CompareNoCase("_", "A"), 0);
    EXPECT_EQ(CompareThumbItemsThunk(&a, &b, 1), a.Compare(b, 1));
}

namespace {

// The filter in double precision with the exact kernel, intermediate values
// kept unrounded: what the fixed-point resampler approximates.
std::vector<double> ReferenceResample(const QImage& src, int dw, int dh, bool bQuality)
{
    const int sw = src.width();
    const int sh = src.height();
    // The radius is 4 for quality and 2 otherwise, and both kernels use the sinc(x / 4) window, as
    // the kernel test below checks.
    const double R = bQuality ? 4.0 : 2.0;
    auto kernel = [R](double x) {
        if (std::fabs(x) >= R) {
            return 0.0;
        }
        auto sinc = [](double t) { return t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
        return sinc(x) * sinc(x / 4.0);
    };
    const double sx = static_cast<double>(dw) / sw;
    const double sy = static_cast<double>(dh) / sh;
    const float sxf = static_cast<float>(dw) / static_cast<float>(sw);
    // n is the half-width of the window in source pixels, computed in float: 101 to 50 at radius 2
    // gives 2 / 0.495 = 4.04, so n = 5. The same n bounds the vertical pass.
    const int n = static_cast<int>(std::ceil(static_cast<float>(R) / sxf));
    // The intermediate holds dw columns by sh rows with three channels, kept in double without
    // rounding.
    std::vector<double> mid(static_cast<size_t>(dw) * sh * 3);
    for (int y = 0; y < sh; ++y) {
        const uint8_t* p = src.constScanLine(y);
        for (int i = 0; i < dw; ++i) {
            // The horizontal pass matches pixel centres, (i + 0.5) / sx against j + 0.5; for 101
            // to 50, output 0 centres at source 1.01.
            const double t = (i + 0.5) / sx;
            double s[3] = {};
            double ws = 0;
            // Taps run from the truncated t - n to t + n, clipped to the source edges. Dividing by
            // the summed weights below keeps the kernel normalised where the edges cut it off.
            for (int j = std::max(0, static_cast<int>(t - n)); j <= static_cast<int>(t + n) && j < sw; ++j) {
                const double w = kernel((t - j - 0.5) * sx);
                ws += w;
                for (int c = 0; c < 3; ++c) {
                    // Each source pixel is read as three bytes.
                    s[c] += w * p[3 * j + c];
                }
            }
            for (int c = 0; c < 3; ++c) {
                // The clamp stops the negative lobes from pushing a value outside 0-255.
                mid[(static_cast<size_t>(y) * dw + i) * 3 + c] = std::clamp(s[c] / ws, 0.0, 255.0);
            }
        }
    }
    std::vector<double> out(static_cast<size_t>(dw) * dh * 3);
    for (int k = 0; k < dh; ++k) {
        // The vertical pass maps k / sy against row j, without the half-pixel offsets of the
        // horizontal pass.
        const double t = k / sy;
        for (int x = 0; x < dw; ++x) {
            double s[3] = {};
            double ws = 0;
            for (int j = std::max(0, static_cast<int>(t - n)); j <= static_cast<int>(t + n) && j < sh; ++j) {
                const double w = kernel((t - j) * sy);
                ws += w;
                for (int c = 0; c < 3; ++c) {
                    s[c] += w * mid[(static_cast<size_t>(j) * dw + x) * 3 + c];
                }
            }
            for (int c = 0; c < 3; ++c) {
                out[(static_cast<size_t>(k) * dw + x) * 3 + c] = std::clamp(s[c] / ws, 0.0, 255.0);
            }
        }
    }
    return out;
}

} // namespace

// The bounds are per channel byte: the worst difference must stay under 3.5 and the mean under
// 1.5.
TEST(ResampleBitmap, MatchesFloatingPointReference)
{
    struct SCase {
        int sw, sh, dw, dh;
        bool quality;
    };
    const SCase cases[] = {
        { 101, 77, 50, 38, false },
        { 101, 77, 50, 38, true },
        { 640, 480, 80, 60, false },
        { 333, 999, 27, 81, true },
        { 1000, 40, 100, 4, false },
    };
    for (const SCase& c : cases) {
        const QImage src = PatternImage(c.sw, c.sh);
        QImage dst(c.dw, c.dh, kThumbFormat);
        ASSERT_EQ(ResampleBitmap(src.constBits(), dst.bits(), c.sw, c.sh, src.bytesPerLine(), c.dw, c.dh,
                      dst.bytesPerLine(), nullptr, c.quality),
            1);
        const std::vector<double> ref = ReferenceResample(src, c.dw, c.dh, c.quality);
        double fWorst = 0;
        double fTotal = 0;
        for (int y = 0; y < c.dh; ++y) {
            const uint8_t* p = dst.constScanLine(y);
            for (int x = 0; x < 3 * c.dw; ++x) {
                // x runs over 3*dw bytes per row, which matches the reference's row layout.
                const double d = std::fabs(p[x] - ref[static_cast<size_t>(y) * 3 * c.dw + x]);
                fWorst = std::max(fWorst, d);
                fTotal += d;
            }
        }
        // Truncated quotients in both passes (the first one's error grows
        // through the negative lobes of the second): a few units at most,
        // about one on average (half a unit per pass).
        EXPECT_LT(fWorst, 3.5) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " q" << c.quality;
        EXPECT_LT(fTotal / (3.0 * c.dw * c.dh), 1.5) << c.sw << "x" << c.sh << " q" << c.quality;
    }
}

// A uniform picture must come out exactly uniform, all 39 bytes of each row (13 pixels times 3),
// at both radii and at values 1, 200 and 255.
TEST(ResampleBitmap, SteepReductionDoesNotOverflowItsSums)
{
    // 1 : 200 in both directions: the narrow kernel's weights of one output
    // pixel sum to about 13 million, times 255 beyond 32 bits.
    for (const uint8_t value : { uint8_t { 255 }, uint8_t { 200 }, uint8_t { 1 } }) {
        QImage src(2600, 400, kThumbFormat);
        src.fill(QColor(value, value, value));
        QImage dst(13, 2, kThumbFormat);
        for (const bool bQuality : { false, true }) {
            // Blackening the output before each run keeps the previous run's pixels from
            // satisfying the check.
            dst.fill(Qt::black);
            ASSERT_EQ(ResampleBitmap(src.constBits(), dst.bits(), 2600, 400, src.bytesPerLine(), 13, 2,
                          dst.bytesPerLine(), nullptr, bQuality),
                1);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 39; ++x) {
                    ASSERT_EQ(dst.constScanLine(y)[x], value) << "value " << int(value) << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(ResampleBitmap, KernelsStopAndBadSizes)
{
    // Weights are scaled by 65536. At 0.5 this gives sinc(0.5) * sinc(0.125) * 65536, which is
    // 0.6366 * 0.9745 * 65536, about 40656. At 1 the weight crosses zero, and at 2 or beyond it is
    // outside radius 2.
    EXPECT_FLOAT_EQ(WindowedSincWeight2(0.0f), 65536.0f);
    EXPECT_NEAR(WindowedSincWeight2(0.5f), 0.6366198f * 0.9744954f * 65536.0f, 0.5f);
    EXPECT_NEAR(WindowedSincWeight2(1.0f), 0.0f, 0.5f);
    EXPECT_EQ(WindowedSincWeight2(2.0f), 0.0f);
    EXPECT_EQ(WindowedSincWeight2(-2.5f), 0.0f);
    // Windowed with x / 4 in both kernels.
    EXPECT_NEAR(WindowedSincWeight4(1.5f), WindowedSincWeight2(1.5f), 0.01f);
    auto sinc = [](double t) { return std::sin(M_PI * t) / (M_PI * t); };
    EXPECT_NEAR(WindowedSincWeight4(2.5f), sinc(2.5) * sinc(0.625) * 65536.0, 1.0);
    EXPECT_EQ(WindowedSincWeight4(4.0f), 0.0f);
    EXPECT_EQ(ThumbStopInterval(4000), 1);
    EXPECT_EQ(ThumbStopInterval(640), 3);

    const QImage src = PatternImage(64, 64);
    QImage dst(16, 16, kThumbFormat);
    CEvent stop(true, true);
    EXPECT_EQ(ResampleBitmap(
                  src.constBits(), dst.bits(), 64, 64, src.bytesPerLine(), 16, 16, dst.bytesPerLine(), &stop, false),
        0);
    // A source stride of 10 bytes, shorter than the 192 bytes of a 64-pixel row, returns -1, as
    // does a zero source height.
    EXPECT_EQ(ResampleBitmap(src.constBits(), dst.bits(), 64, 64, 10, 16, 16, dst.bytesPerLine(), nullptr, false), -1);
    EXPECT_EQ(ResampleBitmap(
                  src.constBits(), dst.bits(), 64, 0, src.bytesPerLine(), 16, 16, dst.bytesPerLine(), nullptr, false),
        -1);
}

TEST(ScaleToThumbnail, ResamplesShrinkingBitmapsAndNeverGrows)
{
    CThumbItem item;
    const QImage src = PatternImage(400, 300);
    std::unique_ptr<QImage> pOut;
    // Shrinking in both directions: the resampler's exact output.
    ASSERT_EQ(ScaleToThumbnail(item, src, 400, 300, PackSize(100, 100), nullptr, false, pOut), 1);
    QImage expected(100, 75, kThumbFormat);
    ASSERT_EQ(ResampleBitmap(src.constBits(), expected.bits(), 400, 300, src.bytesPerLine(), 100, 75,
                  expected.bytesPerLine(), nullptr, false),
        1);
    EXPECT_EQ(*pOut, expected);

    // A reference aspect other than the source's (an embedded preview of a
    // wider picture).
    ASSERT_EQ(ScaleToThumbnail(item, src, 6000, 3000, PackSize(100, 100), nullptr, false, pOut), 1);
    EXPECT_EQ(pOut->size(), QSize(100, 50));

    // Smaller than the box: its own size, never enlarged.
    const QImage small = PatternImage(40, 30);
    ASSERT_EQ(ScaleToThumbnail(item, small, 40, 30, PackSize(100, 100), nullptr, false, pOut), 1);
    EXPECT_EQ(pOut->size(), QSize(40, 30));
    EXPECT_EQ(*pOut, small);

    // Another pixel format is drawn smoothly into a 24-bit bitmap.
    const QImage argb = src.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(ScaleToThumbnail(item, argb, 400, 300, PackSize(100, 100), nullptr, false, pOut), 1);
    EXPECT_EQ(pOut->format(), kThumbFormat);
    EXPECT_EQ(pOut->size(), QSize(100, 75));
    EXPECT_FALSE(item.IsFailed());

    // Nothing to make: failed.
    EXPECT_EQ(ScaleToThumbnail(item, src, 0, 300, PackSize(100, 100), nullptr, false, pOut), -1);
    EXPECT_TRUE(item.IsFailed());
}
