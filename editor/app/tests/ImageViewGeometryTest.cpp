// The image windows' geometry: zoom steps and fit, the mappings between
// window and image pixels (split halves, bounds), the wheel that keeps the
// point under the mouse, pan drags, the crop rectangle (overlay, edge grabs,
// drags, the corners a double click applies) and the navigator.
#include "editor/app/views/ImageViewGeometry.h"

#include <gtest/gtest.h>

namespace {

CImageViewGeometry MakeView(int32_t w, int32_t h, bool bFit = true, int nStep = kZoomStepActual, bool bSplit = false)
{
    CImageViewGeometry geo;
    geo.SetImageSize(w, h, w, h);
    geo.m_bFit = bFit;
    geo.m_nZoomStep = nStep;
    geo.m_bSplit = bSplit;
    return geo;
}

SViewRect Client(int32_t w, int32_t h)
{
    return { 0, 0, w, h };
}

} // namespace

TEST(ImageViewGeometry, ZoomOfStepsFitAndSplit)
{
    EXPECT_FLOAT_EQ(ZoomStepFactor(0), 0.125f);
    EXPECT_FLOAT_EQ(ZoomStepFactor(kZoomStepActual), 1.0f);
    EXPECT_FLOAT_EQ(ZoomStepFactor(10), 1.5f);
    EXPECT_FLOAT_EQ(ZoomStepFactor(18), 5.5f);
    EXPECT_FLOAT_EQ(ZoomStepFactor(19), 5.5f);
    EXPECT_FLOAT_EQ(ZoomStepFactor(-3), 0.125f);

    struct Case {
        int32_t cw, ch, w, h;
        bool bFit, bSplit;
        int nStep;
        float z;
    };
    const Case cases[] = {
        { 400, 300, 800, 400, true, false, 9, 0.5f }, // width limits
        { 400, 100, 800, 400, true, false, 9, 0.25f }, // height limits
        { 400, 300, 100, 100, true, false, 9, 3.0f }, // small images grow
        { 401, 200, 100, 100, true, true, 9, 2.0f }, // split: the larger half, 201 columns
        { 400, 600, 100, 100, true, true, 9, 2.0f },
        { 400, 300, 800, 400, false, false, 3, 0.25f }, // fit off: the step
        { 400, 300, 800, 400, false, true, 11, 2.0f },
    };
    for (const Case& c : cases) {
        CImageViewGeometry geo = MakeView(c.w, c.h, c.bFit, c.nStep, c.bSplit);
        EXPECT_FLOAT_EQ(geo.GetZoom(Client(c.cw, c.ch)), c.z) << c.cw << "x" << c.ch << " split " << c.bSplit;
    }
}

TEST(ImageViewGeometry, PixelExactOnlyAtWholeZoomsWithFitOff)
{
    struct Case {
        bool bFit;
        int nStep;
        bool bExact;
    };
    const Case cases[] = { { true, 9, false }, { false, 9, true }, { false, 8, false }, { false, 10, false },
        { false, 11, true }, { false, 12, true } };
    for (const Case& c : cases) {
        const CImageViewGeometry geo = MakeView(100, 100, c.bFit, c.nStep);
        EXPECT_EQ(geo.IsPixelExact(Client(50, 50)), c.bExact) << c.bFit << " step " << c.nStep;
    }
}

TEST(ImageViewGeometry, MappingsRoundTripAndStayBounded)
{
    // 100 x 50 fitted into 200 x 100 at zoom 2, image from (0, 0).
    const CImageViewGeometry fit = MakeView(100, 50);
    const SViewRect client = Client(200, 100);
    struct Case {
        SViewPoint window, image, bounded;
    };
    const Case cases[] = {
        { { 0, 0 }, { 0, 0 }, { 0, 0 } }, { { 1, 1 }, { 0, 0 }, { 0, 0 } }, { { 199, 99 }, { 99, 49 }, { 99, 49 } },
        { { 200, 50 }, { 100, 25 }, kNoPoint }, // one past the right edge
        { { -1, 10 }, { -1, 5 }, kNoPoint }, // left of the image is not column 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit.ClientToImage(c.window, client, false), c.image) << c.window.x << "," << c.window.y;
        EXPECT_EQ(fit.ClientToImage(c.window, client, true), c.bounded) << c.window.x << "," << c.window.y;
    }
    EXPECT_EQ(fit.ImageToClient({ 99, 49 }, client), (SViewPoint { 198, 98 }));

    // Panned at 100 %: the image point pan + centre sits at the window centre.
    CImageViewGeometry panned = MakeView(1000, 800, false, kZoomStepActual);
    panned.m_fPanX = 100;
    panned.m_fPanY = -50;
    const SViewRect small = Client(300, 200);
    EXPECT_EQ(panned.ClientToImage({ 150, 100 }, small, true), (SViewPoint { 600, 350 }));
    EXPECT_EQ(panned.ImageToClient({ 600, 350 }, small), (SViewPoint { 150, 100 }));
    for (SViewPoint p : { SViewPoint { 0, 0 }, SViewPoint { 17, 5 }, SViewPoint { 299, 199 } })
        EXPECT_EQ(panned.ImageToClient(panned.ClientToImage(p, small, false), small), p);

    // No image: nothing maps.
    CImageViewGeometry none;
    EXPECT_EQ(none.ClientToImage({ 5, 5 }, client, false), kNoPoint);
    EXPECT_EQ(none.ImageToClient({ 5, 5 }, client), kNoPoint);
}

TEST(ImageViewGeometry, SplitHalvesShowTheSameImagePoint)
{
    // 201 columns: halves of 101 (the larger), zoom 1 for a 101 x 100 image.
    const CImageViewGeometry split = MakeView(101, 100, true, kZoomStepActual, true);
    const SViewRect client = Client(201, 100);
    const SImageLayout layout = split.GetLayout(client);
    EXPECT_EQ(layout.nHalfWidth, 101);
    EXPECT_EQ(layout.left, 0);
    for (int32_t x : { 0, 40, 100 }) {
        const SViewPoint left = split.ClientToImage({ x, 30 }, client, true);
        const SViewPoint right = split.ClientToImage({ x + layout.nHalfWidth, 30 }, client, true);
        EXPECT_EQ(left, (SViewPoint { x, 30 })) << x;
        EXPECT_EQ(right, left) << x;
    }
    // The processed image is the one in the right half.
    EXPECT_EQ(split.ImageToClient({ 10, 30 }, client), (SViewPoint { 111, 30 }));
}

TEST(ImageViewGeometry, WheelKeepsThePointUnderTheMouse)
{
    struct Case {
        bool bFit;
        int nStep, nDelta, nStepAfter;
    };
    const Case cases[] = {
        { false, 9, 120, 10 },
        { false, 9, -120, 8 },
        { true, 9, 120, 10 },
        { false, 18, 120, 18 }, // the last step stays, fit still goes off
        { false, 0, -120, 0 },
        { true, 0, -120, 0 },
    };
    const SViewRect client = Client(400, 300);
    for (const Case& c : cases) {
        CImageViewGeometry geo = MakeView(2000, 1500, c.bFit, c.nStep);
        const SViewPoint mouse { 123, 77 };
        const SViewPoint before = geo.ClientToImage(mouse, client, true);
        ASSERT_NE(before, kNoPoint);
        EXPECT_TRUE(geo.WheelZoom(c.nDelta, mouse, client));
        EXPECT_FALSE(geo.m_bFit);
        EXPECT_EQ(geo.m_nZoomStep, c.nStepAfter);
        const SViewPoint after = geo.ClientToImage(mouse, client, true);
        EXPECT_NEAR(after.x, before.x, 1) << "step " << c.nStep << " delta " << c.nDelta;
        EXPECT_NEAR(after.y, before.y, 1) << "step " << c.nStep << " delta " << c.nDelta;
    }

    // Outside the image the pan is left alone.
    CImageViewGeometry small = MakeView(100, 100, false, kZoomStepActual);
    EXPECT_TRUE(small.WheelZoom(120, { 5, 5 }, client));
    EXPECT_EQ(small.m_fPanX, 0.0f);
    EXPECT_EQ(small.m_fPanY, 0.0f);
}

// The zoom keys from the fitted view step from the scale the user sees, not
// from a step collected while fit was on: fit goes off and the image stays
// centred; without fit they step as before and stop at the ends.
TEST(ImageViewGeometry, ZoomKeysStepFromTheFittedScale)
{
    EXPECT_EQ(NearestZoomStep(0.125f), 0);
    EXPECT_EQ(NearestZoomStep(0.42f), 5); // 0.4
    EXPECT_EQ(NearestZoomStep(0.47f), 6); // 0.5
    EXPECT_EQ(NearestZoomStep(1.2f), 9); // nearer 1.0 than 1.5 by ratio
    EXPECT_EQ(NearestZoomStep(40.0f), 18);
    EXPECT_EQ(NearestZoomStep(0.0f), kZoomStepActual);

    struct Case {
        int32_t w, h; // image in a 400 x 300 window
        bool bFit;
        int nStep, nDelta;
        bool bChanged;
        int nStepAfter;
    };
    const Case cases[] = {
        { 1000, 750, true, 14, 1, true, 6 }, // fitted at 0.4: in to 0.5, whatever step was kept
        { 1000, 750, true, 2, -1, true, 4 }, // out to 0.33
        { 400, 300, true, 0, 1, true, 10 }, // fitted at 1.0: in to 1.5
        { 40, 30, true, 9, 1, true, 18 }, // fitted at 10: the last step
        { 1000, 750, false, 9, 1, true, 10 },
        { 1000, 750, false, 18, 1, false, 18 },
        { 1000, 750, false, 0, -1, false, 0 },
    };
    const SViewRect client = Client(400, 300);
    for (const Case& c : cases) {
        CImageViewGeometry geo = MakeView(c.w, c.h, c.bFit, c.nStep);
        geo.m_fPanX = 31;
        geo.m_fPanY = -12;
        const float fBefore = geo.GetZoom(client);
        EXPECT_EQ(geo.StepZoom(c.nDelta, client), c.bChanged) << c.w << " step " << c.nStep;
        EXPECT_FALSE(geo.m_bFit);
        EXPECT_EQ(geo.m_nZoomStep, c.nStepAfter) << c.w << " step " << c.nStep;
        EXPECT_EQ(geo.GetShownZoomStep(client), c.nStepAfter);
        if (c.bFit) {
            EXPECT_EQ(geo.m_fPanX, 0.0f);
            EXPECT_EQ(geo.m_fPanY, 0.0f);
            if (c.nStepAfter != kZoomStepCount - 1) {
                EXPECT_EQ(geo.GetZoom(client) > fBefore, c.nDelta > 0);
            }
        }
    }
    // The fitted view shows the step nearest its scale; without an image
    // nothing is fitted and the keys step from the kept step.
    EXPECT_EQ(MakeView(1000, 750, true, 14).GetShownZoomStep(client), 5);
    CImageViewGeometry empty = MakeView(0, 0, true, 12);
    EXPECT_EQ(empty.GetShownZoomStep(client), 12);
    EXPECT_TRUE(empty.StepZoom(-1, client));
    EXPECT_FALSE(empty.m_bFit);
    EXPECT_EQ(empty.m_nZoomStep, 11);
}

TEST(ImageViewGeometry, PanDragFollowsTheMouseAndCentring)
{
    const SViewRect client = Client(400, 300);
    for (int nStep : { 3, 9, 12 }) {
        CImageViewGeometry geo = MakeView(4000, 3000, false, nStep);
        const SViewPoint start { 200, 150 }, mouse { 260, 110 };
        const SViewPoint grabbed = geo.ClientToImage(start, client, true);
        geo.DragPan(start, mouse, geo.m_fPanX, geo.m_fPanY, client);
        const SViewPoint now = geo.ClientToImage(mouse, client, true);
        EXPECT_NEAR(now.x, grabbed.x, 1) << nStep;
        EXPECT_NEAR(now.y, grabbed.y, 1) << nStep;
    }

    CImageViewGeometry geo = MakeView(4000, 3000, false, kZoomStepActual);
    EXPECT_TRUE(geo.CenterOn(1000, 500));
    EXPECT_EQ(geo.ClientToImage({ 200, 150 }, client, true), (SViewPoint { 1000, 500 }));
    geo.m_bFit = true;
    EXPECT_FALSE(geo.CenterOn(3000, 2000));
    EXPECT_EQ(geo.m_fPanX, -1000.0f);
}

TEST(ImageViewGeometry, VisibleRectAndPreReduction)
{
    const CImageViewGeometry fit = MakeView(6000, 4000);
    EXPECT_EQ(fit.GetVisibleRect(Client(600, 400), Client(600, 400)), (SViewRect { 0, 0, 6000, 4000 }));
    const CImageViewGeometry actual = MakeView(6000, 4000, false, kZoomStepActual);
    EXPECT_EQ(actual.GetVisibleRect(Client(600, 400), Client(600, 400)), (SViewRect { 2700, 1800, 3300, 2200 }));

    struct Case {
        bool bFit;
        int nStep;
        bool bDrag;
        int32_t f;
    };
    const Case cases[] = {
        { true, 9, false, 10 }, // 6000 fitted into 600
        { true, 9, true, 1 }, // a drag draws without it
        { false, 3, false, 4 }, // 25 %
        { false, 5, false, 1 }, // 40 %: 2.5 is not above 2.2 as an integer
        { false, 9, false, 1 },
        { false, 10, false, 1 },
    };
    for (const Case& c : cases) {
        const CImageViewGeometry geo = MakeView(6000, 4000, c.bFit, c.nStep);
        const SReduction r = geo.GetPreReduction(Client(600, 400), c.bDrag);
        EXPECT_EQ(r.fx, c.f) << c.bFit << " " << c.nStep;
        EXPECT_EQ(r.fy, c.f) << c.bFit << " " << c.nStep;
    }
}

TEST(ImageViewGeometry, CropEdgesHitDragAndOverlay)
{
    // 200 x 100 at 100 % in a 200 x 100 window: window and image pixels agree.
    CImageViewGeometry geo = MakeView(200, 100, false, kZoomStepActual);
    const SViewRect client = Client(200, 100);
    geo.m_corners[CROP_TOP_LEFT] = { 20, 10, 200, 100 };
    geo.m_corners[CROP_BOTTOM_RIGHT] = { 180, 90, 200, 100 };

    struct Hit {
        SViewPoint pt;
        int32_t nEdges;
        SViewPoint offset;
    };
    const Hit hits[] = {
        { { 20, 50 }, CROP_EDGE_LEFT, { 0, 0 } },
        { { 17, 50 }, CROP_EDGE_LEFT, { 3, 0 } },
        { { 23, 50 }, 0, { 0, 0 } }, // the band is six pixels: 17..22
        { { 182, 50 }, CROP_EDGE_RIGHT, { -2, 0 } },
        { { 100, 12 }, CROP_EDGE_TOP, { 0, -2 } },
        { { 100, 88 }, CROP_EDGE_BOTTOM, { 0, 2 } },
        { { 181, 9 }, CROP_EDGE_RIGHT | CROP_EDGE_TOP, { -1, 1 } },
        { { 100, 50 }, 0, { 0, 0 } },
    };
    for (const Hit& h : hits) {
        SViewPoint offset;
        EXPECT_EQ(geo.HitTestCropEdges(h.pt, client, 200, 100, offset), h.nEdges) << h.pt.x << "," << h.pt.y;
        EXPECT_EQ(offset, h.offset) << h.pt.x << "," << h.pt.y;
    }

    // The left edge dragged across the right one: the overlay sorts.
    geo.DragCropEdges(CROP_EDGE_LEFT, { 190, 50 }, { 0, 0 }, { 20, 50 }, client, 200, 100);
    EXPECT_EQ(geo.m_corners[CROP_TOP_LEFT], (SScreenPoint { 190, 10, 200, 100 }));
    EXPECT_EQ(geo.m_corners[CROP_BOTTOM_LEFT].x, 190);
    const SCropOverlay overlay = geo.GetCropOverlay(client, 200, 100);
    EXPECT_EQ(overlay.sorted, (SViewRect { 180, 10, 190, 90 }));
    EXPECT_TRUE(geo.IsInsideCrop({ 185, 50 }, client, 200, 100));
    EXPECT_FALSE(geo.IsInsideCrop({ 100, 50 }, client, 200, 100));

    // Dragged out of the window: clamped to the image; references are the
    // turned size.
    geo.DragCropEdges(CROP_EDGE_BOTTOM | CROP_EDGE_RIGHT, { 500, 400 }, { 0, 0 }, { 0, 0 }, client, 400, 200);
    EXPECT_EQ(geo.m_corners[CROP_BOTTOM_RIGHT], (SScreenPoint { 200, 100, 400, 200 }));
    EXPECT_EQ(geo.m_corners[CROP_TOP_RIGHT], (SScreenPoint { 200, -1, 400, -1 }));
    EXPECT_EQ(geo.m_corners[CROP_BOTTOM_LEFT], (SScreenPoint { 190, 100, 200, 200 }));

    // Unset corners stand for the image border.
    geo.ResetCorners();
    EXPECT_EQ(geo.GetCropOverlay(client, 200, 100).sorted, (SViewRect { 0, 0, 200, 100 }));
}

TEST(ImageViewGeometry, CropAppliedByDoubleClick)
{
    // A 300 x 200 picture shown (the turned image); corners measured on it.
    struct Case {
        int32_t nAngle;
        SScreenPoint tl, br;
        SScreenPoint first, second;
    };
    const Case cases[] = {
        { 0, { 30, 20, 300, 200 }, { 270, 180, 300, 200 }, { 30, 20, 300, 200 }, { 270, 180, 300, 200 } },
        // Quarter and half turns: the corners are already on the turned
        // picture, where the rotate task takes its crop.
        { 90, { 30, 20, 300, 200 }, { 270, 180, 300, 200 }, { 30, 20, 300, 200 }, { 270, 180, 300, 200 } },
        { 180, { 30, 20, 300, 200 }, { 270, 180, 300, 200 }, { 30, 20, 300, 200 }, { 270, 180, 300, 200 } },
        { 270, { 30, 20, 300, 200 }, { 270, 180, 300, 200 }, { 30, 20, 300, 200 }, { 270, 180, 300, 200 } },
        // On the border: unset.
        { 0, { 0, 20, 300, 200 }, { 300, 180, 300, 200 }, { -1, 20, 300, 200 }, { -1, 180, 300, 200 } },
        { 90, { 30, 0, 300, 200 }, { 270, 200, 300, 200 }, { 30, -1, 300, 200 }, { 270, -1, 300, 200 } },
        // Unset coordinates and references.
        { 0, {}, {}, { -1, -1, 300, 200 }, { -1, -1, 300, 200 } },
        // Dragged across: sorted.
        { 0, { 270, 180, 300, 200 }, { 30, 20, 300, 200 }, { 30, 20, 300, 200 }, { 270, 180, 300, 200 } },
        // No crop at other angles.
        { 45, { 30, 20, 300, 200 }, { 270, 180, 300, 200 }, {}, {} },
    };
    for (const Case& c : cases) {
        CImageViewGeometry geo = MakeView(300, 200);
        geo.m_corners[CROP_TOP_LEFT] = c.tl;
        geo.m_corners[CROP_BOTTOM_RIGHT] = c.br;
        const SCropApply apply = geo.GetCropToApply(c.nAngle, 300, 200);
        EXPECT_EQ(apply.first, c.first) << c.nAngle << " " << c.tl.x;
        EXPECT_EQ(apply.second, c.second) << c.nAngle << " " << c.tl.x;
    }
}

TEST(ImageViewGeometry, NavigatorLayoutMappingAndReduction)
{
    const SNavigatorLayout layout = GetNavigatorLayout(200, 200, 6000, 4000);
    EXPECT_FLOAT_EQ(layout.fZoom, 200.0f / 6000);
    EXPECT_EQ(layout.left, 0);
    EXPECT_EQ(layout.top, 33);
    EXPECT_EQ(layout.nWidth, 200);
    EXPECT_EQ(layout.nHeight, 133);
    float x = 0, y = 0;
    NavigatorToImage(layout, 200, 200, { 100, 100 }, x, y);
    EXPECT_NEAR(x, 3000, 1);
    EXPECT_NEAR(y, 2000, 1);
    EXPECT_EQ(NavigatorFrame(layout, { 3000, 2000, 6000, 4000 }), (SViewRect { 100, 99, 200, 166 }));

    // Half the ratio of the logical size to the drawn size: 6000 / 200 = 30.
    EXPECT_EQ(GetNavigatorReduction(layout, 6000, 4000).fx, 15);
    EXPECT_EQ(GetNavigatorReduction(layout, 6000, 4000).fy, 15);
    // A logical size close to the drawn one on one axis gives a factor of
    // 0 there: that axis is not reduced instead of dividing by 0.
    const SReduction lopsided = GetNavigatorReduction(layout, 6000, 100);
    EXPECT_EQ(lopsided.fx, 15);
    EXPECT_EQ(lopsided.fy, 1);
    EXPECT_TRUE(GetNavigatorReduction(layout, 300, 200).IsNone());

    EXPECT_EQ(GetNavigatorLayout(0, 200, 6000, 4000).fZoom, 0.0f);
    EXPECT_EQ(GetNavigatorLayout(200, 200, 0, 0).fZoom, 0.0f);
}
