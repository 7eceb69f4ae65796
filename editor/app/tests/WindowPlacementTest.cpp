#include "editor/app/views/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, AFirstStartOpensMaximisedOverMostOfTheAvailableArea)
{
    const struct {
        bool bSaved;
        QRect available;
        bool bRestoreSaved;
        bool bMaximized;
        QRect normal;
    } cases[] = {
        // A saved placement is restored as it is, on any screen.
        { true, QRect(0, 0, 1920, 1080), true, false, QRect() },
        { true, QRect(), true, false, QRect() },
        // 90 % of each side, centred.
        { false, QRect(0, 0, 1920, 1080), false, true, QRect(96, 54, 1728, 972) },
        // A panel along the top, and a second screen right of the first.
        { false, QRect(0, 27, 1366, 741), false, true, QRect(68, 65, 1229, 666) },
        { false, QRect(1920, 0, 2560, 1440), false, true, QRect(2048, 72, 2304, 1296) },
        // No screen known: maximised at the window's own size.
        { false, QRect(), false, true, QRect() },
    };
    for (const auto& c : cases) {
        const SWindowStart start = ChooseWindowStart(c.bSaved, c.available);
        EXPECT_EQ(start.bRestoreSaved, c.bRestoreSaved) << c.bSaved << " " << c.available.width();
        EXPECT_EQ(start.bMaximized, c.bMaximized) << c.bSaved << " " << c.available.width();
        EXPECT_EQ(start.normal, c.normal) << c.bSaved << " " << c.available.width();
        if (!c.bSaved && !c.available.isEmpty()) {
            EXPECT_TRUE(c.available.contains(start.normal)) << c.available.width();
        }
    }
}

} // namespace
