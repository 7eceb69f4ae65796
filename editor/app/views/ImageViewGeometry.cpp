/*
 * Turns an image window's view state into pixel geometry. GetZoom picks the scale, and GetLayout
 * turns it and the pan into the image's whole-pixel corner. ImageToClient, ClientToImage and
 * GetVisibleRect all map through that one layout, so a position always agrees with what is drawn.
 * The zoom commands and drags change only the stored step, fit flag and pan, and the next layout
 * call picks them up. Crop corners keep the size they were measured on and are rescaled to the
 * rotate task's output size whenever they are drawn, hit-tested or applied. The free navigator
 * functions repeat the fit layout for the small whole-image window.
 */
#include "editor/app/views/ImageViewGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Indexed by zoom step; step 9 is 1.0, and the steps between the factors are uneven, so
// NearestZoomStep compares them by ratio.
constexpr float kZoomFactors[kZoomStepCount] = { 0.125f, 0.15f, 0.2f, 0.25f, 0.33f, 0.4f, 0.5f, 0.6f, 0.75f, 1.0f, 1.5f,
    2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 5.5f };

// Half of a crop edge's grab band.
constexpr int32_t kGrabBand = 3;

// Single-precision sums of exact quantities land a hair off whole numbers
// (6000 x (200 / 6000) is 199.99998): values this close below a whole
// number count as that number.
constexpr float kSnap = 1.0f / 256;

// A window or image coordinate from a float: rounded down and kept inside
// the int range (a NaN becomes 0).
int32_t ToCoord(float f)
{
    // A NaN fails every comparison, including with itself, so this test catches it before
    // std::clamp and the cast.
    if (!(f == f))
        return 0;
    // The bounds keep the cast to int32_t defined for huge or infinite values; ±1e9 also leaves
    // room for a client offset added afterwards.
    const float fLow = -1.0e9f, fHigh = 1.0e9f;
    // Adding kSnap before flooring lifts a near-whole value over the line: 199.99998 becomes
    // 200.0039 and floors to 200. A true -0.5 still floors to -1, which keeps a point left of the
    // image off column 0.
    return static_cast<int32_t>(std::floor(std::clamp(f, fLow, fHigh) + kSnap));
}

// The whole part of a positive ratio, capped.
int32_t WholeRatio(float f)
{
    // Zero, negative and NaN ratios give 0, which callers treat as no reduction.
    if (!(f > 0.0f))
        return 0;
    // The same snap as ToCoord: a ratio of 2.9999998 counts as 3. The cap keeps the cast in range.
    return f < 1.0e6f ? static_cast<int32_t>(f + kSnap) : 1000000;
}

// Forwards a corner coordinate, the size it was measured on, the size to scale to, and the value
// used when unset to CScreenPoint::Scale.
int64_t ScaleCorner(int32_t v, int32_t nRef, int64_t nSize, int64_t nUnset)
{
    return CScreenPoint::Scale(v, nRef, nSize, nUnset);
}

} // namespace

// The reference width and height travel in w and h.
CScreenPoint ToCScreenPoint(const SScreenPoint& pt)
{
    return CScreenPoint(pt.x, pt.y, pt.w, pt.h);
}

SScreenPoint FromCScreenPoint(const CScreenPoint& pt)
{
    return SScreenPoint { pt.x, pt.y, pt.nRefWidth, pt.nRefHeight };
}

float ZoomStepFactor(int nStep)
{
    // Out-of-range steps are clamped rather than trusted, so a stored step from elsewhere cannot
    // index past the table.
    return kZoomFactors[std::clamp(nStep, 0, kZoomStepCount - 1)];
}

int NearestZoomStep(float fZoom)
{
    // Zero, negative, NaN and infinite zooms fall back to actual pixels.
    if (!(fZoom > 0.0f) || !std::isfinite(fZoom))
        return kZoomStepActual;
    int nBest = 0;
    // Distance is |log(zoom / factor)|, so 0.9 is nearer 1.0 (0.105) than 0.75 (0.182) and gives
    // step 9.
    double fBest = std::abs(std::log(static_cast<double>(fZoom) / kZoomFactors[0]));
    for (int nStep = 1; nStep < kZoomStepCount; ++nStep) {
        const double fDistance = std::abs(std::log(static_cast<double>(fZoom) / kZoomFactors[nStep]));
        // Strict < keeps the earlier, smaller step on a tie.
        if (fDistance < fBest) {
            fBest = fDistance;
            nBest = nStep;
        }
    }
    return nBest;
}

void CImageViewGeometry::ResetView()
{
    // Split mode and the image sizes are left as they are.
    m_nTool = IMAGE_TOOL_NONE;
    m_bFit = true;
    m_nZoomStep = kZoomStepActual;
    m_fPanX = m_fPanY = 0;
    ResetCorners();
}

void CImageViewGeometry::ResetCorners()
{
    m_corners.fill(SScreenPoint {});
}

void CImageViewGeometry::SetImageSize(
    int32_t nLogicalWidth, int32_t nLogicalHeight, int32_t nImageWidth, int32_t nImageHeight)
{
    // Negative sizes become 0, which HasImage reads as no image.
    m_nImageWidth = std::max(nImageWidth, 0);
    m_nImageHeight = std::max(nImageHeight, 0);
    // An image without a nominal size is laid out at one pixel.
    m_nLogicalWidth = std::max(nLogicalWidth, 1);
    m_nLogicalHeight = std::max(nLogicalHeight, 1);
}

float CImageViewGeometry::GetZoom(const SViewRect& client) const
{
    // Outside fit the client is not consulted: the zoom is the step's factor alone.
    if (!m_bFit)
        return ZoomStepFactor(m_nZoomStep);
    int32_t cw = client.Width();
    // Split keeps the larger half, the same as nHalfWidth in GetLayout: a client 801 wide fits
    // into 401.
    if (m_bSplit)
        cw -= cw / 2;
    const float W = static_cast<float>(std::max(m_nLogicalWidth, 1));
    const float H = static_cast<float>(std::max(m_nLogicalHeight, 1));
    // The smaller ratio keeps both axes inside. Logical 1000 x 500 in a 401 x 600 half gives
    // min(0.401, 1.2) = 0.401.
    return std::min(static_cast<float>(cw) / W, static_cast<float>(client.Height()) / H);
}

bool CImageViewGeometry::IsPixelExact(const SViewRect& client) const
{
    // A fitted view is never treated as exact, even when the fitted zoom happens to be 1.
    if (m_bFit)
        return false;
    const float z = GetZoom(client);
    // 1.5 is the only table factor of 1 or more that is not whole or half-whole-free: one image
    // pixel would cover 1.5 window pixels.
    return z >= 1.0f && z != 1.5f;
}

SImageLayout CImageViewGeometry::GetLayout(const SViewRect& client) const
{
    SImageLayout layout;
    layout.fZoom = GetZoom(client);
    const int32_t cw = client.Width();
    layout.nHalfWidth = m_bSplit ? cw - cw / 2 : cw;
    const float z = layout.fZoom;
    const float W = static_cast<float>(m_nLogicalWidth), H = static_cast<float>(m_nLogicalHeight);
    // Fit ignores the pan, so a stale pan from zoomed viewing cannot move a fitted image.
    const float px = m_bFit ? 0.0f : m_fPanX * z;
    const float py = m_bFit ? 0.0f : m_fPanY * z;
    layout.fWidth = W * z;
    layout.fHeight = H * z;
    // The image is centred in its half, then shifted left by the pan in window pixels. A 400-wide
    // image at zoom 1 in an 800-wide client gives 400 - 0 - 200 = 200; a pan of 10 gives 190.
    layout.left = client.left + ToCoord(static_cast<float>(layout.nHalfWidth) * 0.5f - px - W * z * 0.5f);
    layout.top = client.top + ToCoord(static_cast<float>(client.Height()) * 0.5f - py - H * z * 0.5f);
    return layout;
}

SViewPoint CImageViewGeometry::ImageToClient(SViewPoint pt, const SViewRect& client) const
{
    if (!HasImage())
        return kNoPoint;
    const SImageLayout layout = GetLayout(client);
    // In split mode: where the processed image (the right half) shows it.
    const int32_t nShift = m_bSplit ? layout.nHalfWidth : 0;
    const float z = layout.fZoom;
    // The x and y scale from the whole-pixel layout corner, the same origin ClientToImage divides
    // from, so the two mappings round-trip to the drawn pixel.
    return { ToCoord(static_cast<float>(layout.left + nShift) + static_cast<float>(pt.x) * z),
        ToCoord(static_cast<float>(layout.top) + static_cast<float>(pt.y) * z) };
}

SViewPoint CImageViewGeometry::ClientToImage(SViewPoint pt, const SViewRect& client, bool bBounded) const
{
    if (!HasImage())
        return kNoPoint;
    const SImageLayout layout = GetLayout(client);
    const float z = layout.fZoom;
    // This guards the division below against a zero or NaN zoom, such as a fitted client of width
    // 0.
    if (!(z > 0.0f))
        return kNoPoint;
    // In split mode the right half shows the image moved right by a half.
    const int32_t nShift = m_bSplit && pt.x - client.left > client.Width() / 2 ? layout.nHalfWidth : 0;
    const float ox = static_cast<float>(layout.left + nShift);
    const float oy = static_cast<float>(layout.top);
    const SViewPoint image { ToCoord((static_cast<float>(pt.x) - ox) / z),
        ToCoord((static_cast<float>(pt.y) - oy) / z) };
    // The bounds use the image size, not the logical size.
    if (bBounded && (image.x < 0 || image.x >= m_nImageWidth || image.y < 0 || image.y >= m_nImageHeight))
        return kNoPoint;
    return image;
}

SViewRect CImageViewGeometry::GetVisibleRect(const SViewRect& client, const SViewRect& clip) const
{
    if (!HasImage())
        return {};
    const SImageLayout layout = GetLayout(client);
    if (!(layout.fZoom > 0.0f))
        return {};
    SViewRect area = clip;
    if (m_bSplit) {
        // In split mode only the left half counts, so the right half's copy is not counted twice.
        area.left = std::max(area.left, client.left);
        area.right = std::min(area.right, client.left + layout.nHalfWidth);
    }
    const float fLeft = std::max(static_cast<float>(area.left), static_cast<float>(layout.left));
    const float fTop = std::max(static_cast<float>(area.top), static_cast<float>(layout.top));
    const float fRight = std::min(static_cast<float>(area.right), static_cast<float>(layout.left) + layout.fWidth);
    const float fBottom = std::min(static_cast<float>(area.bottom), static_cast<float>(layout.top) + layout.fHeight);
    // A clip that misses the image gives an empty rectangle.
    if (fRight <= fLeft || fBottom <= fTop)
        return {};
    const float z = layout.fZoom;
    // The overlap is converted back to image pixels from the layout corner. With layout.left 100,
    // zoom 2 and a clip right edge at 300, the right edge is pixel 100.
    return { ToCoord((fLeft - static_cast<float>(layout.left)) / z),
        ToCoord((fTop - static_cast<float>(layout.top)) / z), ToCoord((fRight - static_cast<float>(layout.left)) / z),
        ToCoord((fBottom - static_cast<float>(layout.top)) / z) };
}

SReduction CImageViewGeometry::GetPreReduction(const SViewRect& client, bool bFastDrag) const
{
    const float z = GetZoom(client);
    if (bFastDrag || !(z > 0.0f))
        return {};
    const float W = static_cast<float>(m_nLogicalWidth), H = static_cast<float>(m_nLogicalHeight);
    // This is 1/z written through the logical size. Zoom 0.3 gives 3.33, whole ratio 3, so the
    // image is reduced by 3.
    const float fx = W / (W * z), fy = H / (H * z);
    const int32_t f = WholeRatio(fx);
    const int32_t g = WholeRatio(fy);
    // The whole ratio is an integer, so > 2.2 means 3 or more. Zoom 0.4 gives a ratio of 2 and no
    // reduction.
    if ((f > 2.2f || g > 2.2f) && (m_bFit || z < 1.0f || z == 1.5f))
        return { std::max(f, 1), std::max(g, 1) };
    return {};
}

bool CImageViewGeometry::WheelZoom(int32_t nDelta, SViewPoint mouse, const SViewRect& client)
{
    // The pixel under the mouse is read before the step changes, so the pan can put it back
    // afterwards.
    const SViewPoint before = ClientToImage(mouse, client, true);
    // At step 18 a wheel up does nothing, but fit still goes off.
    if (nDelta > 0 && m_nZoomStep <= kZoomStepCount - 2)
        ++m_nZoomStep;
    else if (nDelta < 0 && m_nZoomStep > 0)
        --m_nZoomStep;
    m_bFit = false;
    if (before != kNoPoint) {
        const SViewPoint after = ClientToImage(mouse, client, true);
        if (after != kNoPoint) {
            // If the pixel under the mouse moved right in the image, lowering the pan shifts the
            // image right until the pixel is back. The correction applies only when the mouse is
            // on the image both before and after.
            m_fPanX -= static_cast<float>(after.x - before.x);
            m_fPanY -= static_cast<float>(after.y - before.y);
        }
    }
    return true;
}

bool CImageViewGeometry::StepZoom(int32_t nDelta, const SViewRect& client)
{
    // In fit mode the step is taken from the fitted scale. Fitted 0.45 is nearest 0.5 (step 6), so
    // zooming in goes to step 7 (0.6).
    const int32_t nFrom = GetShownZoomStep(client);
    const int32_t nTo = std::clamp(nFrom + (nDelta > 0 ? 1 : -1), 0, kZoomStepCount - 1);
    if (m_bFit) {
        m_bFit = false;
        // Leaving fit always changes the view, even when the clamped step equals the stored one,
        // so this path never returns false.
        m_fPanX = m_fPanY = 0;
    } else if (nTo == m_nZoomStep) {
        return false;
    }
    m_nZoomStep = nTo;
    return true;
}

int32_t CImageViewGeometry::GetShownZoomStep(const SViewRect& client) const
{
    // Without an image nothing is fitted: the kept step stands.
    return m_bFit && HasImage() ? NearestZoomStep(GetZoom(client)) : m_nZoomStep;
}

void CImageViewGeometry::DragPan(
    SViewPoint start, SViewPoint mouse, float fStartPanX, float fStartPanY, const SViewRect& client)
{
    const float z = GetZoom(client);
    if (!(z > 0.0f))
        return;
    // The pan is measured in image pixels. A mouse moved 20 window pixels right at zoom 2 lowers
    // the pan by 10, and the image moves with the mouse.
    m_fPanX = static_cast<float>(start.x - mouse.x) / z + fStartPanX;
    m_fPanY = static_cast<float>(start.y - mouse.y) / z + fStartPanY;
}

bool CImageViewGeometry::CenterOn(float x, float y)
{
    if (m_bFit)
        return false;
    // The pan is the view centre's offset from the image centre in image pixels.
    m_fPanX = x - static_cast<float>(m_nImageWidth) * 0.5f;
    m_fPanY = y - static_cast<float>(m_nImageHeight) * 0.5f;
    return true;
}

SCropOverlay CImageViewGeometry::GetCropOverlay(
    const SViewRect& client, int32_t nTurnedWidth, int32_t nTurnedHeight) const
{
    const SScreenPoint& tl = m_corners[CROP_TOP_LEFT];
    const SScreenPoint& br = m_corners[CROP_BOTTOM_RIGHT];
    // The top-left corner passes 0 for an unset value and the bottom-right corner passes the image
    // size, the border each one stands for.
    const SViewPoint a { static_cast<int32_t>(ScaleCorner(tl.x, tl.w, nTurnedWidth, 0)),
        static_cast<int32_t>(ScaleCorner(tl.y, tl.h, nTurnedHeight, 0)) };
    const SViewPoint b { static_cast<int32_t>(ScaleCorner(br.x, br.w, nTurnedWidth, m_nImageWidth)),
        static_cast<int32_t>(ScaleCorner(br.y, br.h, nTurnedHeight, m_nImageHeight)) };
    // ImageToClient is used, so in split mode the overlay lands on the processed right half.
    const SViewPoint p1 = ImageToClient(a, client), p2 = ImageToClient(b, client);
    SCropOverlay overlay;
    overlay.x1 = p1.x;
    overlay.y1 = p1.y;
    overlay.x2 = p2.x;
    overlay.y2 = p2.y;
    overlay.sorted = { std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::max(p1.x, p2.x), std::max(p1.y, p2.y) };
    return overlay;
}

int32_t CImageViewGeometry::HitTestCropEdges(
    SViewPoint pt, const SViewRect& client, int32_t nTurnedWidth, int32_t nTurnedHeight, SViewPoint& grabOffset) const
{
    grabOffset = { 0, 0 };
    if (!HasImage())
        return 0;
    const SCropOverlay o = GetCropOverlay(client, nTurnedWidth, nTurnedHeight);
    // The band is 6 pixels, from edge - 3 inclusive to edge + 3 exclusive.
    auto inBand = [](int32_t v, int32_t edge) { return v >= edge - kGrabBand && v < edge + kGrabBand; };
    int32_t nEdges = 0;
    // Left is tested before right, and top before bottom. On a crop narrower than the band the
    // first edge wins, so only one edge per axis is grabbed.
    if (inBand(pt.x, o.x1)) {
        nEdges |= CROP_EDGE_LEFT;
        // Edge minus mouse: with x1 at 100 and the mouse at 98 the offset is 2, so the edge keeps
        // its distance from the cursor during the drag.
        grabOffset.x = o.x1 - pt.x;
    } else if (inBand(pt.x, o.x2)) {
        nEdges |= CROP_EDGE_RIGHT;
        grabOffset.x = o.x2 - pt.x;
    }
    if (inBand(pt.y, o.y1)) {
        nEdges |= CROP_EDGE_TOP;
        grabOffset.y = o.y1 - pt.y;
    } else if (inBand(pt.y, o.y2)) {
        nEdges |= CROP_EDGE_BOTTOM;
        grabOffset.y = o.y2 - pt.y;
    }
    return nEdges;
}

void CImageViewGeometry::DragCropEdges(int32_t nEdges, SViewPoint mouse, SViewPoint grabOffset, SViewPoint start,
    const SViewRect& client, int32_t nTurnedWidth, int32_t nTurnedHeight)
{
    if (!HasImage() || nEdges == 0 || !(GetZoom(client) > 0.0f))
        return;
    const bool bX = (nEdges & (CROP_EDGE_LEFT | CROP_EDGE_RIGHT)) != 0;
    const bool bY = (nEdges & (CROP_EDGE_TOP | CROP_EDGE_BOTTOM)) != 0;
    // An axis with no grabbed edge uses the drag start, so its coordinate is not disturbed.
    const SViewPoint target { bX ? mouse.x + grabOffset.x : start.x, bY ? mouse.y + grabOffset.y : start.y };
    // The point is unbounded so a drag past the image still maps, and the clamp below pins it to
    // 0..size inclusive, the border.
    SViewPoint p = ClientToImage(target, client, false);
    p.x = std::clamp(p.x, 0, m_nImageWidth);
    p.y = std::clamp(p.y, 0, m_nImageHeight);
    auto writeX = [&](int i) {
        m_corners[i].x = p.x;
        // Each written coordinate records the turned size it was measured on, so GetCropOverlay
        // can rescale it later.
        m_corners[i].w = nTurnedWidth;
    };
    auto writeY = [&](int i) {
        m_corners[i].y = p.y;
        m_corners[i].h = nTurnedHeight;
    };
    if (nEdges & CROP_EDGE_LEFT) {
        writeX(CROP_TOP_LEFT);
        writeX(CROP_BOTTOM_LEFT);
    }
    if (nEdges & CROP_EDGE_RIGHT) {
        writeX(CROP_TOP_RIGHT);
        writeX(CROP_BOTTOM_RIGHT);
    }
    if (nEdges & CROP_EDGE_TOP) {
        writeY(CROP_TOP_LEFT);
        writeY(CROP_TOP_RIGHT);
    }
    if (nEdges & CROP_EDGE_BOTTOM) {
        writeY(CROP_BOTTOM_LEFT);
        writeY(CROP_BOTTOM_RIGHT);
    }
}

bool CImageViewGeometry::IsInsideCrop(
    SViewPoint pt, const SViewRect& client, int32_t nTurnedWidth, int32_t nTurnedHeight) const
{
    if (!HasImage())
        return false;
    const SViewRect r = GetCropOverlay(client, nTurnedWidth, nTurnedHeight).sorted;
    // The edges count as inside.
    return pt.x >= r.left && pt.x <= r.right && pt.y >= r.top && pt.y <= r.bottom;
}

SCropApply CImageViewGeometry::GetCropToApply(int32_t nAngle, int32_t nTurnedWidth, int32_t nTurnedHeight) const
{
    SCropApply apply;
    if (nAngle != 0 && nAngle != 90 && nAngle != 180 && nAngle != 270)
        return apply;
    // The corners were measured on the turned, cropped picture the window
    // shows, which is where the rotate task takes a crop: they go over
    // unturned whatever the angle.
    const SScreenPoint& tl = m_corners[CROP_TOP_LEFT];
    const SScreenPoint& br = m_corners[CROP_BOTTOM_RIGHT];
    // An unset reference size is taken as the current turned size, so the coordinate is used
    // unscaled.
    auto ref = [](int32_t nRef, int32_t nDefault) { return nRef == -1 ? nDefault : nRef; };
    const int64_t w = m_nImageWidth, h = m_nImageHeight;
    const int64_t x1 = ScaleCorner(tl.x, ref(tl.w, nTurnedWidth), nTurnedWidth, 0);
    const int64_t y1 = ScaleCorner(tl.y, ref(tl.h, nTurnedHeight), nTurnedHeight, 0);
    const int64_t x2 = ScaleCorner(br.x, ref(br.w, nTurnedWidth), nTurnedWidth, w);
    const int64_t y2 = ScaleCorner(br.y, ref(br.h, nTurnedHeight), nTurnedHeight, h);
    // An edge dragged across the opposite one: the rectangle as drawn.
    const int64_t ax = std::min(x1, x2), bx = std::max(x1, x2);
    const int64_t ay = std::min(y1, y2), by = std::max(y1, y2);
    // A coordinate on the image border is passed unset.
    apply.first = { ax == 0 ? -1 : static_cast<int32_t>(ax), ay == 0 ? -1 : static_cast<int32_t>(ay), nTurnedWidth,
        nTurnedHeight };
    apply.second = { bx >= w ? -1 : static_cast<int32_t>(bx), by >= h ? -1 : static_cast<int32_t>(by), nTurnedWidth,
        nTurnedHeight };
    return apply;
}

SNavigatorLayout GetNavigatorLayout(
    int32_t nClientWidth, int32_t nClientHeight, int32_t nImageWidth, int32_t nImageHeight)
{
    SNavigatorLayout layout;
    if (nClientWidth <= 0 || nClientHeight <= 0 || nImageWidth <= 0 || nImageHeight <= 0)
        return layout;
    const float W = static_cast<float>(nImageWidth), H = static_cast<float>(nImageHeight);
    // The same fit rule as GetZoom, on the image size and the whole client.
    const float g = std::min(static_cast<float>(nClientWidth) / W, static_cast<float>(nClientHeight) / H);
    layout.fZoom = g;
    layout.fWidth = W * g;
    layout.fHeight = H * g;
    layout.left = ToCoord(static_cast<float>(nClientWidth) * 0.5f - W * g * 0.5f);
    layout.top = ToCoord(static_cast<float>(nClientHeight) * 0.5f - H * g * 0.5f);
    // Each axis is at least 1 pixel, so a thin image still has something to draw.
    layout.nWidth = std::max(WholeRatio(layout.fWidth), 1);
    layout.nHeight = std::max(WholeRatio(layout.fHeight), 1);
    return layout;
}

void NavigatorToImage(
    const SNavigatorLayout& layout, int32_t nClientWidth, int32_t nClientHeight, SViewPoint pt, float& x, float& y)
{
    x = y = 0;
    if (!(layout.fZoom > 0.0f))
        return;
    const float g = layout.fZoom;
    // This inverts the centring with the fractional offset rather than the whole-pixel left, and
    // the result is not clamped to the image.
    x = (static_cast<float>(pt.x) - (static_cast<float>(nClientWidth) - layout.fWidth) * 0.5f) / g;
    y = (static_cast<float>(pt.y) - (static_cast<float>(nClientHeight) - layout.fHeight) * 0.5f) / g;
}

SViewRect NavigatorFrame(const SNavigatorLayout& layout, const SViewRect& visible)
{
    const float g = layout.fZoom;
    // Each edge of the visible rectangle is scaled separately from the navigator's whole-pixel
    // corner.
    return { layout.left + ToCoord(static_cast<float>(visible.left) * g),
        layout.top + ToCoord(static_cast<float>(visible.top) * g),
        layout.left + ToCoord(static_cast<float>(visible.right) * g),
        layout.top + ToCoord(static_cast<float>(visible.bottom) * g) };
}

SReduction GetNavigatorReduction(const SNavigatorLayout& layout, int32_t nLogicalWidth, int32_t nLogicalHeight)
{
    if (!(layout.fWidth > 0.0f) || !(layout.fHeight > 0.0f))
        return {};
    const float rx = static_cast<float>(nLogicalWidth) / layout.fWidth;
    const float ry = static_cast<float>(nLogicalHeight) / layout.fHeight;
    // Half the ratio: 4000 logical over 200 drawn is 20, giving 10. A ratio of 3 gives 1 on both
    // axes, which is no reduction.
    const int32_t fx = WholeRatio(rx) / 2;
    const int32_t fy = WholeRatio(ry) / 2;
    if (fx > 1 || fy > 1)
        return { std::max(fx, 1), std::max(fy, 1) };
    return {};
}
