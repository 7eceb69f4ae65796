// Taking a name's image extension off: only a real image extension goes, so
// a name shortened with "..." or holding dots of its own stays whole.
#include "common/CommonFileName.h"

#include <gtest/gtest.h>

TEST(CommonFileName, OnlyAnImageExtensionIsTakenOff)
{
    const struct {
        const char* pszName;
        const char* pszStem;
    } cases[] = {
        { "IMG_0001.jpg", "IMG_0001" },
        { "IMG_0001.JPEG", "IMG_0001" },
        { "scan.Tiff", "scan" },
        { "shot.CR2", "shot" },
        { "shot.nef", "shot" },
        { "logo.png", "logo" },
        { "a.b.tif", "a.b" },
        { "/shots.2024/IMG_1.dng", "/shots.2024/IMG_1" },
        // No image extension: every dot stays.
        { "0_A_1_B_2_C..._HDR", "0_A_1_B_2_C..._HDR" },
        { "0_A_1_B_2_C...", "0_A_1_B_2_C..." },
        { "bracket+1..", "bracket+1.." },
        { "warm.look", "warm.look" },
        { "notes.txt", "notes.txt" },
        { "/shots.jpg/IMG_1", "/shots.jpg/IMG_1" },
        { ".jpg", "" },
        { "jpg", "jpg" },
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutImageExtension(c.pszName), c.pszStem) << c.pszName;
        EXPECT_EQ(HasImageExtension(c.pszName), std::string(c.pszName) != c.pszStem) << c.pszName;
    }
}
