/*
 * Turns a snapshot of the active tool's state into one status-bar line. The crop tool gets its two
 * corners scaled to the input's size; a pick tool gets the point under the mouse, with its RGB for
 * the point tools. Anything else, or a point that fails the checks, yields an empty string.
 */
#include "editor/app/views/ImageViewStatus.h"

#include <cstdio>

std::string FormatToolStatus(const SToolStatus& s)
{
    char text[128];
    if (s.nTool == IMAGE_TOOL_CROP) {
        // The display size is used only when both sides are positive. For example, a display of 0
        // x 600 makes the far corner fall back to the input's width and height.
        const bool bDisplay = s.nDisplayWidth > 0 && s.nDisplayHeight > 0;
        const int64_t nRight = bDisplay ? s.nDisplayWidth : s.nInputWidth;
        const int64_t nBottom = bDisplay ? s.nDisplayHeight : s.nInputHeight;
        const int64_t x1 = CScreenPoint::Scale(s.topLeft.x, s.topLeft.nRefWidth, s.nInputWidth, 0);
        const int64_t y1 = CScreenPoint::Scale(s.topLeft.y, s.topLeft.nRefHeight, s.nInputHeight, 0);
        const int64_t x2 = CScreenPoint::Scale(s.bottomRight.x, s.bottomRight.nRefWidth, s.nInputWidth, nRight);
        const int64_t y2 = CScreenPoint::Scale(s.bottomRight.y, s.bottomRight.nRefHeight, s.nInputHeight, nBottom);
        std::snprintf(text, sizeof text, "Crop %lld,%lld %lld,%lld", static_cast<long long>(x1),
            static_cast<long long>(y1), static_cast<long long>(x2), static_cast<long long>(y2));
        return text;
    }
    // A point counts only inside [0, width) x [0, height) and with a colour read. For example, x =
    // -1 (off the image), or x equal to the input width, gives empty text.
    const bool bPoint = s.x >= 0 && s.y >= 0 && s.x < s.nInputWidth && s.y < s.nInputHeight && s.bHasColor;
    if (!bPoint)
        return {};
    if (s.nTool == IMAGE_TOOL_RGB_POINT || s.nTool == IMAGE_TOOL_HSL_POINT) {
        std::snprintf(text, sizeof text, "Select point %d,%d  RGB(%d,%d,%d)", s.x, s.y, s.rgb[0], s.rgb[1], s.rgb[2]);
        return text;
    }
    if (IsWhitePointTool(s.nTool)) {
        std::snprintf(text, sizeof text, "Select white point: %d,%d", s.x, s.y);
        return text;
    }
    return {};
}
