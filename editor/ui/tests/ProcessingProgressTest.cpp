/*
 * Checks that the progress widget writes its value as a percentage centred on the bar, in the set
 * text colour or, failing that, the palette's WindowText. Each test renders the widget with grab()
 * and locates the text by colour.
 */
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/panel/CProcessingProgress.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Bounding box of the pixels that lean towards the colour (text edges are
// blended with the bar, so the exact colour may not occur).
QRect PixelsOf(const QImage& image, QColor color)
{
    // An empty QRect is the identity for |=, so the box starts at the first match and stays empty
    // if nothing matches.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The summed RGB distance must stay under 200; a blended (200,60,200) is 55+60+55=170
            // from magenta and counts.
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green())
                    + std::abs(c.blue() - color.blue())
                < 200)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

TEST(ProcessingProgress, WritesThePositionCentredOverTheBar)
{
    CTestQtApp qt;
    CProcessingProgress progress;
    progress.resize(160, 20);
    progress.SetTextColor(QColor(255, 0, 255));

    struct SCase {
        int nValue;
        const char* pszText;
    };
    for (const SCase& c : { SCase { 0, "0%" }, SCase { 42, "42%" }, SCase { 100, "100%" } }) {
        progress.setValue(c.nValue);
        EXPECT_EQ(progress.GetPercentText().toStdString(), c.pszText);
        const QImage image = progress.grab().toImage();
        const QRect text = PixelsOf(image, QColor(255, 0, 255));
        // This ends the whole test, since an empty box has no centre to compare.
        ASSERT_FALSE(text.isEmpty()) << c.nValue;
        // Centred both ways (within the rounding of the glyph boxes).
        EXPECT_NEAR(text.center().x(), progress.width() / 2, 3) << c.nValue;
        EXPECT_NEAR(text.center().y(), progress.height() / 2, 3) << c.nValue;
    }
}

TEST(ProcessingProgress, WithoutATextColourUsesThePalettesText)
{
    CTestQtApp qt;
    CProcessingProgress progress;
    progress.resize(160, 20);
    QPalette palette = progress.palette();
    // No SetTextColor call is made here, so this cyan must be what gets drawn.
    palette.setColor(QPalette::WindowText, QColor(0, 255, 255));
    progress.setPalette(palette);
    progress.setValue(7);
    EXPECT_FALSE(PixelsOf(progress.grab().toImage(), QColor(0, 255, 255)).isEmpty());
}

} // namespace
