// The status text of the project view's tools: the crop rectangle scaled to
// the rotate task's input, and the picked point with its colour.
#include "editor/app/views/ImageViewStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fills only the crop fields: the two corners as measured on the display, the input size the text
// is scaled to, and the displayed size; worked example from the cases below: a corner at 100,60 of
// an 800 x 600 display on a 4000 x 3000 input prints as 100 * 4000 / 800 = 500 and 60 * 3000 / 600
// = 300.
SToolStatus Crop(CScreenPoint tl, CScreenPoint br, int64_t inW, int64_t inH, int64_t dispW, int64_t dispH)
{
    SToolStatus s;
    s.nTool = IMAGE_TOOL_CROP;
    s.topLeft = tl;
    s.bottomRight = br;
    s.nInputWidth = inW;
    s.nInputHeight = inH;
    s.nDisplayWidth = dispW;
    s.nDisplayHeight = dispH;
    return s;
}

// Every pick status has a 40 x 30 input and the colour 200,7,0, so valid points run from 0,0 to
// 39,29; bColor says whether a colour was read at the point.
SToolStatus Pick(int nTool, int32_t x, int32_t y, bool bColor)
{
    SToolStatus s;
    s.nTool = nTool;
    s.x = x;
    s.y = y;
    s.nInputWidth = 40;
    s.nInputHeight = 30;
    s.bHasColor = bColor;
    s.rgb[0] = 200;
    s.rgb[1] = 7;
    s.rgb[2] = 0;
    return s;
}

} // namespace

// The expectations show that with no corners the text gives the displayed size, and falls back to
// the input's size only when nothing is displayed; a corner beyond its reference prints as the
// full input size.
TEST(ImageViewStatus, CropRectangleInTheInputsPixels)
{
    // A default-constructed point acts as an unset corner in these cases; an unset top-left prints
    // as 0,0.
    const CScreenPoint unset;
    struct {
        const char* pszWhat;
        SToolStatus status;
        const char* pszText;
    } const cases[] = {
        { "no corners: the displayed size", Crop(unset, unset, 4000, 3000, 800, 600), "Crop 0,0 800,600" },
        { "no corners, nothing displayed: the input's size", Crop(unset, unset, 4000, 3000, 0, 0),
            "Crop 0,0 4000,3000" },
        { "corners measured on an 800 x 600 display",
            Crop({ 100, 60, 800, 600 }, { 400, 300, 800, 600 }, 4000, 3000, 800, 600), "Crop 500,300 2000,1500" },
        { "only the left edge set", Crop({ 200, -1, 800, -1 }, unset, 4000, 3000, 800, 600), "Crop 1000,0 800,600" },
        { "a reference of 0 counts as unset", Crop({ 5, 5, 0, 0 }, { 7, 7, 0, 0 }, 4000, 3000, 800, 600),
            "Crop 0,0 800,600" },
        { "a corner past its reference is held at the size", Crop(unset, { 900, 700, 800, 600 }, 4000, 3000, 800, 600),
            "Crop 0,0 4000,3000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatToolStatus(c.status), c.pszText) << c.pszWhat;
}

// The RGB and HSL point tools print the point and then, after two spaces, its colour; the
// white-point tools print the point alone.
TEST(ImageViewStatus, PickToolsShowThePointAndItsColourOnlyOnTheImage)
{
    struct {
        SToolStatus status;
        const char* pszText;
    } const cases[] = {
        { Pick(IMAGE_TOOL_RGB_POINT, 3, 4, true), "Select point 3,4  RGB(200,7,0)" },
        { Pick(IMAGE_TOOL_HSL_POINT, 39, 29, true), "Select point 39,29  RGB(200,7,0)" },
        { Pick(IMAGE_TOOL_WHITE_POINT0, 3, 4, true), "Select white point: 3,4" },
        { Pick(IMAGE_TOOL_WHITE_POINT1, 0, 0, true), "Select white point: 0,0" },
        // Off the image, outside the input or without a colour read: empty.
        { Pick(IMAGE_TOOL_RGB_POINT, -1, -1, true), "" },
        { Pick(IMAGE_TOOL_HSL_POINT, 40, 3, true), "" },
        { Pick(IMAGE_TOOL_WHITE_POINT0, 3, 30, true), "" },
        { Pick(IMAGE_TOOL_RGB_POINT, 3, 4, false), "" },
    };
    // The off-image cases hit one past each edge: column 40 of a 40-wide input and row 30 of a
    // 30-high one.
    for (const auto& c : cases)
        EXPECT_EQ(FormatToolStatus(c.status), c.pszText)
            << "tool " << c.status.nTool << " at " << c.status.x << "," << c.status.y;
}
