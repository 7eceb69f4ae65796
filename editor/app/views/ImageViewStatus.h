#pragma once
// The status-bar text of the project view's tools: the crop rectangle while
// the crop tool is on, and the image point with its colour while a pick tool
// is on. Plain data in, text out; the view gathers the data.

#include "editor/app/views/ImageViewGeometry.h"
#include "tasks/geometry/CScreenPoint.h"

#include <cstdint>
#include <string>

inline bool IsWhitePointTool(int nTool)
{
    return nTool == IMAGE_TOOL_WHITE_POINT0 || nTool == IMAGE_TOOL_WHITE_POINT1;
}

struct SToolStatus {
    int nTool = IMAGE_TOOL_NONE;
    // The image point under the mouse; (-1, -1) off the image.
    int32_t x = -1, y = -1;
    // The crop corners as the image window keeps them.
    CScreenPoint topLeft, bottomRight;
    // The rotate task's input (size 0 x 0: none) and the displayed image
    // (0 x 0: none).
    int64_t nInputWidth = 0, nInputHeight = 0;
    int64_t nDisplayWidth = 0, nDisplayHeight = 0;
    // The input's colour at the point; valid only when bHasColor.
    bool bHasColor = false;
    uint8_t rgb[3] = { 0, 0, 0 };
};

// "Crop x1,y1 x2,y2" (the corners scaled to the input's size; an unset top
// or left is 0, an unset bottom or right the displayed image's size, or the
// input's without one), "Select point x,y  RGB(r,g,b)" for the RGB and HSL
// tools and "Select white point: x,y" for the white-point tools, the last
// two only for a point on the image whose colour was read; else empty.
std::string FormatToolStatus(const SToolStatus& status);
