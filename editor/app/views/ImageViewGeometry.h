#pragma once
// Where an image window puts its image and how window positions map back to
// image pixels: the zoom steps, fit and split layout, the pan offset, the
// crop corners with their overlay, edge grabbing and the rectangle a double
// click applies, the wheel zoom that keeps the point under the mouse, and
// the navigator's small picture of the whole image. No widgets here: the
// image windows only show what this computes.
//
// Sizes: the "logical" size is the size the window lays the image out at
// (the nominal size of the task's output); the "image" size is the display
// image's own pixel size, which bounds, clamps and centres. The two are
// equal when the display image is rendered at the nominal size.
//
// Arithmetic is single precision. Both mappings go through the layout's
// whole-pixel corner, so a window position maps to the image pixel drawn
// there (rounded down: a point left of or above the image never reads as
// column or row 0).

#include "tasks/geometry/CScreenPoint.h"

#include <array>
#include <cstdint>

// A crop corner as the image window keeps it: a position and the size of
// the image it was measured on (w, h); -1 is unset (an unset coordinate
// stands for the image border).
struct SScreenPoint {
    int32_t x = -1, y = -1, w = -1, h = -1;
    bool operator==(const SScreenPoint&) const = default;
};
CScreenPoint ToCScreenPoint(const SScreenPoint& pt);
SScreenPoint FromCScreenPoint(const CScreenPoint& pt);

// Corner indices.
enum CropCorner : int {
    CROP_TOP_LEFT = 0,
    CROP_TOP_RIGHT = 1,
    CROP_BOTTOM_LEFT = 2,
    CROP_BOTTOM_RIGHT = 3,
};

// Edges a crop drag holds (bit set).
enum CropEdge : int {
    CROP_EDGE_LEFT = 1,
    CROP_EDGE_RIGHT = 2,
    CROP_EDGE_TOP = 4,
    CROP_EDGE_BOTTOM = 8,
};

// Tool modes of an image window.
enum ImageTool : int {
    IMAGE_TOOL_NONE = 1,
    IMAGE_TOOL_CROP = 11,
    IMAGE_TOOL_RGB_POINT = 12,
    IMAGE_TOOL_HSL_POINT = 20,
    IMAGE_TOOL_WHITE_POINT0 = 40,
    IMAGE_TOOL_WHITE_POINT1 = 41,
};

inline constexpr int kZoomStepCount = 19;
// The step of "Actual pixels" (factor 1.0).
inline constexpr int kZoomStepActual = 9;
// The zoom factor of a step; steps outside 0..18 are clamped.
float ZoomStepFactor(int nStep);
// The step whose factor is nearest the zoom by ratio (the smaller step on a
// tie); 9 for a zoom that is not a number above 0.
int NearestZoomStep(float fZoom);

struct SViewPoint {
    int32_t x = 0, y = 0;
    bool operator==(const SViewPoint&) const = default;
};
inline constexpr SViewPoint kNoPoint { -1, -1 };

// A window rectangle; right and bottom lie just outside (width = right -
// left).
struct SViewRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const SViewRect&) const = default;
};

// Where the image lands in the window: its top-left corner (whole pixels),
// its drawn size (fractional) and the zoom. In split mode the rectangle is
// that of the left half; the right half shows the same rectangle moved right
// by nHalfWidth.
struct SImageLayout {
    int32_t left = 0, top = 0;
    float fWidth = 0, fHeight = 0;
    float fZoom = 1;
    // The width of each half in split mode (the larger half when the client
    // width is odd), else the client width.
    int32_t nHalfWidth = 0;
};

// The crop rectangle as drawn: both corners in window pixels, as the
// corners give them (x1, y1 top-left, x2, y2 bottom-right) and sorted.
struct SCropOverlay {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    SViewRect sorted;
};

// The first and last corner handed to the document when a double click
// applies the crop.
struct SCropApply {
    SScreenPoint first, second;
};

// Integer shrink factors of a nearest-neighbour reduction before the final
// scaling (1 = none).
struct SReduction {
    int32_t fx = 1, fy = 1;
    bool IsNone() const { return fx <= 1 && fy <= 1; }
};

class CImageViewGeometry {
public:
    // Back to fit, step 9, no pan, tool 1, all corners unset; the image and
    // split state stay.
    void ResetView();

    // The image sizes (0 x 0: no image) and split mode.
    void SetImageSize(int32_t nLogicalWidth, int32_t nLogicalHeight, int32_t nImageWidth, int32_t nImageHeight);
    bool HasImage() const { return m_nImageWidth > 0 && m_nImageHeight > 0; }

    // Fit: the factor that fits the logical size into the client area (the
    // half width in split mode); else the step's factor.
    float GetZoom(const SViewRect& client) const;
    // Fit off, zoom at least 1 and not 1.5: every image pixel covers whole
    // window pixels.
    bool IsPixelExact(const SViewRect& client) const;
    SImageLayout GetLayout(const SViewRect& client) const;
    // The window position of an image point; (-1, -1) without an image.
    SViewPoint ImageToClient(SViewPoint pt, const SViewRect& client) const;
    // The image pixel under a window position (in split mode the half that
    // holds it); with bBounded (-1, -1) outside the image. (-1, -1) without
    // an image.
    SViewPoint ClientToImage(SViewPoint pt, const SViewRect& client, bool bBounded) const;
    // The part of the image inside the clip rectangle, in image pixels.
    SViewRect GetVisibleRect(const SViewRect& client, const SViewRect& clip) const;

    // Nearest-neighbour reduction before a smooth draw at this zoom: a factor
    // of 3 or more, when the image is fitted or shown below 100 % or at
    // 150 %, and not while dragging.
    SReduction GetPreReduction(const SViewRect& client, bool bFastDrag) const;

    // Wheel: one step up (delta > 0) or down, kept within 0..18; fit goes off
    // and the image point under the mouse stays there when it was on the
    // image. True: the view changed (always, as fit goes off).
    bool WheelZoom(int32_t nDelta, SViewPoint mouse, const SViewRect& client);
    // The zoom commands: one step in (delta > 0) or out, kept within 0..18.
    // From the fitted view fit goes off and the step is taken from the one
    // nearest the fitted scale, with the image centred, so the key always
    // changes what is shown. True when the view changed.
    bool StepZoom(int32_t nDelta, const SViewRect& client);
    // The step the zoom shows: the step, or with fit on and an image the
    // step nearest the fitted scale.
    int32_t GetShownZoomStep(const SViewRect& client) const;
    // A pan drag: the image follows the mouse from the drag start.
    void DragPan(SViewPoint start, SViewPoint mouse, float fStartPanX, float fStartPanY, const SViewRect& client);
    // Centres the view on an image point (fit off only); false in fit mode.
    bool CenterOn(float x, float y);

    // The crop rectangle as drawn; (nTurnedWidth, nTurnedHeight) is the
    // rotate task's output size, which the corners refer to.
    SCropOverlay GetCropOverlay(const SViewRect& client, int32_t nTurnedWidth, int32_t nTurnedHeight) const;
    // The crop edges near a window point (CropEdge bits; at most one
    // vertical and one horizontal edge) and the offset from the point to
    // each grabbed edge. 0 without an image or crop corners off-screen.
    int32_t HitTestCropEdges(SViewPoint pt, const SViewRect& client, int32_t nTurnedWidth, int32_t nTurnedHeight,
        SViewPoint& grabOffset) const;
    // Moves the grabbed edges to the mouse plus the grab offset (an axis
    // without a grabbed edge takes the drag start), clamped to the image.
    void DragCropEdges(int32_t nEdges, SViewPoint mouse, SViewPoint grabOffset, SViewPoint start,
        const SViewRect& client, int32_t nTurnedWidth, int32_t nTurnedHeight);
    // The window point lies inside the crop rectangle as drawn.
    bool IsInsideCrop(SViewPoint pt, const SViewRect& client, int32_t nTurnedWidth, int32_t nTurnedHeight) const;
    // The corners the document takes when a double click applies the crop
    // (relative to the crop shown): the top-left and bottom-right corners in
    // the turned image, sorted, with coordinates on the image border unset.
    // An angle other than 0, 90, 180 or 270 gives two unset corners.
    SCropApply GetCropToApply(int32_t nAngle, int32_t nTurnedWidth, int32_t nTurnedHeight) const;
    void ResetCorners();

    bool m_bSplit = false;
    bool m_bFit = true;
    int32_t m_nZoomStep = kZoomStepActual;
    float m_fPanX = 0, m_fPanY = 0;
    int32_t m_nTool = IMAGE_TOOL_NONE;
    std::array<SScreenPoint, 4> m_corners {};
    int32_t m_nLogicalWidth = 0, m_nLogicalHeight = 0;
    int32_t m_nImageWidth = 0, m_nImageHeight = 0;
};

// The navigator: the whole image fitted into its window.
struct SNavigatorLayout {
    float fZoom = 0;
    int32_t left = 0, top = 0;
    // The drawn size (fractional, and whole pixels).
    float fWidth = 0, fHeight = 0;
    int32_t nWidth = 0, nHeight = 0;
};
// nImageWidth x nImageHeight fitted into the client area; zoom 0 without an
// image or client area.
SNavigatorLayout GetNavigatorLayout(
    int32_t nClientWidth, int32_t nClientHeight, int32_t nImageWidth, int32_t nImageHeight);
// The image point under a navigator position (not bounded).
void NavigatorToImage(
    const SNavigatorLayout& layout, int32_t nClientWidth, int32_t nClientHeight, SViewPoint pt, float& x, float& y);
// The main view's visible rectangle (image pixels) drawn in the navigator.
SViewRect NavigatorFrame(const SNavigatorLayout& layout, const SViewRect& visible);
// The nearest-neighbour reduction of the navigator's source: half the
// integer ratio of the logical size to the drawn size on each axis; an axis
// whose factor comes out 0 (a logical size smaller than the drawn one) is
// not reduced.
SReduction GetNavigatorReduction(const SNavigatorLayout& layout, int32_t nLogicalWidth, int32_t nLogicalHeight);
