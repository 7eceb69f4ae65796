// Taking a name's image extension off: only a real image extension goes, so
// a name shortened with "..." or holding dots of its own stays whole. Giving
// a saved name its type's extension: once, whatever dots it holds.
#include "common/CommonFileName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A saved file carries its type's extension exactly once: kept when the name
// ends in one of the type's extensions in any case, appended otherwise,
// whatever other dots the name or its folders hold.
TEST(CommonFileName, ASavedNameGetsItsTypesExtensionExactlyOnce)
{
    const std::vector<std::string> project { "vxh" };
    const std::vector<std::string> tiff { "tiff", "tif" };
    const std::vector<std::string> none;
    const struct {
        const char* pszName;
        const std::vector<std::string>& extensions;
        const char* pszSaved;
    } cases[] = {
        { "plain", project, "plain.vxh" },
        { "2024.05.01 Sunset_HDR", project, "2024.05.01 Sunset_HDR.vxh" },
        { "0_A_1_B_2_C...", project, "0_A_1_B_2_C....vxh" },
        { "0_A_1_B_2_C..._HDR", project, "0_A_1_B_2_C..._HDR.vxh" },
        { "shot.jpg", project, "shot.jpg.vxh" },
        { "mine.vxh", project, "mine.vxh" },
        { "MINE.VXH", project, "MINE.VXH" },
        { "mine.vxh.", project, "mine.vxh..vxh" },
        { "/work.vxh/take", project, "/work.vxh/take.vxh" },
        { "/work/.vxh", project, "/work/.vxh.vxh" },
        { "lut.2024", tiff, "lut.2024.tiff" },
        { "lut.tif", tiff, "lut.tif" },
        { "lut.TIFF", tiff, "lut.TIFF" },
        { "lut.tiff.jpg", tiff, "lut.tiff.jpg.tiff" },
        { "/work/", project, "/work/" },
        { "plain", none, "plain" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameWithTypeExtension(c.pszName, c.extensions), c.pszSaved) << c.pszName;
}
