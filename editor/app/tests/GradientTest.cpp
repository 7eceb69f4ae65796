// The colour table of a gradient and its painting.
#include "editor/app/document/CGradient.h"
#include "editor/app/tests/TestQtApp.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QRgb Rgb(const SGradientPt& pt)
{
    return qRgb(pt.r, pt.g, pt.b);
}

} // namespace

TEST(GradientTest, ColorTableHasSixStops)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* pszName;
        CControlPointsArray points;
        float fFactor;
        SGradientPt first; // stop at 12 %, worked out by hand
    };
    const Case cases[] = {
        // 26 degrees, fully saturated, at lightness 0.125.
        { "orange", { { 26.0f / 360, 1.0f }, { 0.5f, 0.4f }, { 0.2f, 0.0f }, { 0.1f, 0.7f } }, 1.0f,
            { 35, 30, 27, 12 } },
        // Factor 0: every colour becomes the grey of its luminance.
        { "no colour", { { 26.0f / 360, 1.0f }, { 0.5f, 0.4f }, { 0.2f, 0.0f }, { 0.1f, 0.7f } }, 0.0f,
            { 31, 31, 31, 12 } },
        // Points beyond the fourth are ignored.
        { "five points", { { 0.3f, 0.0f }, { 0.5f, 0.4f }, { 0.2f, 0.0f }, { 0.1f, 0.7f }, { 0.9f, 1.0f } }, 1.0f,
            { 31, 31, 31, 12 } },
        // A damaged point gives a defined colour.
        { "NaN point", { { fNaN, fNaN }, { 0.5f, 0.4f }, { 0.2f, 0.0f }, { 0.1f, 0.7f } }, 1.0f, { 0, 0, 0, 12 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CGradient gradient;
        ASSERT_TRUE(gradient.BuildColorTable(&c.points, c.fFactor));
        ASSERT_EQ(gradient.m_table.size(), kGradientTableStops);
        EXPECT_EQ(gradient.m_table.front(), (SGradientPt { 0, 0, 0, 0 }));
        EXPECT_EQ(gradient.m_table.back(), (SGradientPt { 255, 255, 255, 100 }));
        EXPECT_EQ(gradient.m_table[1], c.first);
        const uint8_t positions[] = { 0, 12, 37, 62, 87, 100 };
        for (size_t i = 0; i < kGradientTableStops; ++i)
            EXPECT_EQ(gradient.m_table[i].nPos, positions[i]);
        EXPECT_TRUE(gradient.m_points.empty()); // the given points, not its own
    }

    // Fewer than four points: no table.
    CGradient short3(CControlPointsArray { { 0.1f, 0.1f }, { 0.2f, 0.2f }, { 0.3f, 0.3f } });
    short3.m_table.assign(6, SGradientPt { 1, 2, 3, 4 });
    EXPECT_FALSE(short3.BuildColorTable(nullptr, 1.0f));
    EXPECT_TRUE(short3.m_table.empty());
}

TEST(GradientTest, PaintBandsAndHatch)
{
    CTestQtApp app;
    const QRgb kFill = qRgb(1, 2, 3);
    auto paint = [&](const CGradient& g, bool bVertical) {
        QImage image(220, 120, QImage::Format_RGB32);
        image.fill(kFill);
        QPainter painter(&image);
        g.Paint(painter, QRect(10, 10, 200, 100), bVertical);
        painter.end();
        return image;
    };

    // An empty gradient: light grey with darker lines running from upper
    // left to lower right, inside the rectangle only.
    const QImage empty = paint(CGradient(), false);
    const QRgb kLight = qRgb(0xB4, 0xB4, 0xB4), kDark = qRgb(0x96, 0x96, 0x96);
    int nDark = 0;
    for (int y = 10; y < 110; ++y)
        for (int x = 10; x < 210; ++x) {
            const QRgb c = empty.pixel(x, y);
            ASSERT_TRUE(c == kLight || c == kDark) << x << "," << y;
            if (c == kDark) {
                ++nDark;
                if (x + 1 < 210 && y + 1 < 110) {
                    EXPECT_EQ(empty.pixel(x + 1, y + 1), kDark) << x << "," << y;
                }
            }
        }
    EXPECT_GT(nDark, 0);
    EXPECT_EQ(empty.pixel(9, 50), kFill);
    EXPECT_EQ(empty.pixel(210, 50), kFill);

    // One stop: nothing is drawn.
    CGradient one;
    one.m_table = { { 200, 0, 0, 0 } };
    EXPECT_EQ(paint(one, false).pixel(50, 50), kFill);

    CGradient g(CControlPointsArray { { 0.0f, 1.0f }, { 0.33f, 1.0f }, { 0.66f, 1.0f }, { 0.9f, 0.5f } });
    ASSERT_TRUE(g.BuildColorTable(nullptr, 1.0f));
    const auto& t = g.m_table;
    // Horizontal over 200 pixels from x = 10: stops at 10, 34, 84, 134, 184,
    // 210; each band's first and last columns carry its stops' colours.
    const QImage h = paint(g, false);
    struct Edge {
        int n;
        size_t nStop;
    };
    const Edge edges[] = { { 10, 0 }, { 33, 1 }, { 34, 1 }, { 83, 2 }, { 84, 2 }, { 133, 3 }, { 134, 3 }, { 183, 4 },
        { 184, 4 }, { 209, 5 } };
    for (const Edge& e : edges) {
        EXPECT_EQ(h.pixel(e.n, 10), Rgb(t[e.nStop])) << e.n;
        EXPECT_EQ(h.pixel(e.n, 109), Rgb(t[e.nStop])) << e.n;
    }
    EXPECT_EQ(h.pixel(100, 9), kFill);
    EXPECT_EQ(h.pixel(100, 110), kFill);
    // Inside the last band (white over black's far side) the blend rises.
    EXPECT_LT(qRed(h.pixel(190, 50)), qRed(h.pixel(205, 50)));

    // Vertical over 100 pixels from y = 10: stops at 10, 22, 47, 72, 97, 110.
    const QImage v = paint(g, true);
    const Edge rows[] = { { 10, 0 }, { 21, 1 }, { 22, 1 }, { 46, 2 }, { 47, 2 }, { 71, 3 }, { 72, 3 }, { 96, 4 },
        { 97, 4 }, { 109, 5 } };
    for (const Edge& e : rows) {
        EXPECT_EQ(v.pixel(10, e.n), Rgb(t[e.nStop])) << e.n;
        EXPECT_EQ(v.pixel(209, e.n), Rgb(t[e.nStop])) << e.n;
    }
    EXPECT_EQ(v.pixel(9, 50), kFill);
}
