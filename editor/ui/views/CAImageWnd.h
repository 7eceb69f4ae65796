#pragma once
// The image windows: a task's 8-bit display image drawn at a zoom step or
// fitted, panned, split against the source image, with the crop rectangle
// and the point-pick tools.
//
//  - CAImageWnd: the image, zoom, pan, tool and crop state, the mappings
//    between window and image pixels, the drawing and the wheel.
//  - CAImageScrollWnd: the mouse: dragging pans, crop edges can be grabbed
//    and a double click applies the crop, the right button asks the view to
//    show the source while it is held.
//  - CAImageBackgroundWnd: the main image window of a view; shows a
//    background picture while there is no image.
//  - CAImageScrollNaviWnd: the navigator: the whole image fitted, a red
//    frame around the part the main window shows; clicking or dragging in
//    it centres the main window there.
//
// The windows never own the images they show. Pixels are read only under
// the image's lock, which is only tried (the window thread never waits for
// a pass): when it is busy the window paints again a moment later. The lock
// is held for the copy of the pixels the paint needs and nothing else; a
// zoomed-out picture is scaled once per image and zoom and kept.
//
// The geometry (zoom, layout, mappings, crop corners) is CImageViewGeometry;
// these classes show it and forward input to it.

#include "editor/app/views/ImageViewGeometry.h"

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class CAImage;
class CAImageRGB8;
class CVelantrixDoc;
class QPainter;

class CAImageWnd : public QWidget {
    Q_OBJECT
public:
    explicit CAImageWnd(QWidget* pParent = nullptr);
    ~CAImageWnd() override;

    // Fit on, zoom step 9, no pan, tool 1, corners unset, no drag.
    virtual void ResetView();

    // Shows pImage (and pSecond in the left half when bSplit). The layout
    // size is the nominal size of the owning task's output (the image's own
    // size when that output is busy or missing); repaints.
    void SetImage(CAImage* pImage, CAImage* pSecond, bool bSplit);
    CAImage* GetImage() const { return m_pImage; }
    CAImage* GetSecondImage() const { return m_pSecond; }

    float GetZoom() const;
    bool IsPixelExact() const;
    // The window position of an image pixel; (-1, -1) without an image.
    QPoint ImageToClient(QPoint pt) const;
    // The image pixel under a window position; bounded: (-1, -1) outside.
    QPoint ClientToImage(QPoint pt, bool bBounded) const;

    int GetTool() const { return m_geo.m_nTool; }
    void SetTool(int nTool);
    int GetZoomStep() const { return m_geo.m_nZoomStep; }
    void SetZoomStep(int nStep);
    // The zoom commands (CImageViewGeometry::StepZoom); true when the view
    // changed.
    bool StepZoom(int nDelta);
    // The step the zoom shows (the step nearest the fitted scale with fit on).
    int GetShownZoomStep() const;
    bool IsFit() const { return m_geo.m_bFit; }
    void SetFit(bool bFit);
    QPointF GetPan() const { return { m_geo.m_fPanX, m_geo.m_fPanY }; }
    void SetPan(QPointF pan);
    bool IsSplit() const { return m_geo.m_bSplit; }
    // The part of the image (image pixels) shown by the last paint.
    QRect GetVisibleRect() const { return m_visibleRect; }

    SScreenPoint GetCorner(int i) const;
    void SetCorner(int i, SScreenPoint pt);
    void ResetCorners();

    // High-quality scaling ("HighQualityDisplay") and the background colour
    // (0x00BBGGRR, "BackgroundColor"); taken from the settings at creation.
    void SetDisplayOptions(bool bHighQuality, uint32_t nBackgroundColor);

    const CImageViewGeometry& GetGeometry() const { return m_geo; }
    CImageViewGeometry& GetGeometry() { return m_geo; }

signals:
    // The right button went down (2) or up (3): the view shows the source
    // image while it is held.
    void previewUpdated(int nCode);
    // Every left button release, after the window's own handling.
    void leftButtonUp(QPoint pos, Qt::KeyboardModifiers modifiers);
    // A paint showed another part of the image (image pixels).
    void visibleRectChanged(QRect rect);
    // SetImage was called.
    void imageChanged();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;

    SViewRect ClientRect() const;
    // Reads the displayed image's own size under its lock: 1 an image to
    // draw, 0 none or an empty one, -1 the lock is busy.
    int RefreshImageSize();
    // Paints the window without an image.
    virtual void DrawEmpty(QPainter& painter, const QRect& clip);
    // Fills the window with the background colour and draws the image(s);
    // false when an image lock was busy (a repaint is then scheduled).
    bool DrawImage(QPainter& painter, const QRect& clip);
    // Draws the crop rectangle (crop tool, single mode).
    void DrawCropOverlay(QPainter& painter);
    // The rotate task's output size, which crop corners refer to; the
    // image's own size when no rotate task is found.
    std::pair<int32_t, int32_t> GetTurnedSize() const;
    // Renders a display image that its task marked stale.
    void RenderStalePreview(CAImage* pImage);
    // Paints again shortly (an image lock was busy).
    void ScheduleRetry();

    CImageViewGeometry m_geo;
    CAImage* m_pImage = nullptr;
    CAImage* m_pSecond = nullptr;
    // Counts SetImage calls: the display image keeps its address from one
    // pass to the next, so cached pictures are keyed by this as well.
    uint64_t m_nGeneration = 0;
    bool m_bFastDrag = false;
    bool m_bNaviDirty = true;
    QRect m_visibleRect;
    bool m_bHighQuality = true;
    uint32_t m_nBackgroundColor = 0;
    CVelantrixDoc* m_pDoc = nullptr;

private:
    // A picture of one image scaled to the window's zoom, kept while the
    // image, its generation and the drawn size stay the same.
    struct SScaledCache {
        const CAImage* pImage = nullptr;
        uint64_t nGeneration = 0;
        int32_t nWidth = 0, nHeight = 0;
        bool bSmooth = false;
        QImage picture;
    };
    // Draws one image into its layout rectangle moved right by nShiftX,
    // within the clip; false when its lock was busy.
    bool DrawOneImage(QPainter& painter, CAImage* pImage, SScaledCache& cache, const SImageLayout& layout,
        int32_t nShiftX, const QRect& clip);

    SScaledCache m_cache[2];
    bool m_bRetryPending = false;
};

class CAImageScrollWnd : public CAImageWnd {
    Q_OBJECT
public:
    explicit CAImageScrollWnd(QWidget* pParent = nullptr);

    void ResetView() override;
    // Centres the view on an image point (fit off only) and repaints.
    void CenterOn(float x, float y);
    // The document a double click with the crop tool applies the crop to
    // (through CVelantrixDoc::SetCrop, relative to the crop shown); its
    // rotate task also gives the size the corners refer to.
    void SetDocument(CVelantrixDoc* pDoc) { m_pDoc = pDoc; }
    // Called while the mouse moves with a white-point tool (40, 41): the
    // image pixel under the mouse ((-1, -1) outside) and the slot (0, 1).
    std::function<void(QPoint imagePoint, int nSlot)> m_pfnPickWhitePoint;

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    // The cursor for the tool and the crop edge under the mouse.
    void UpdateCursor(QPoint pt);
    // Applies the crop rectangle to the document; tool 1, corners unset.
    void ApplyCrop();

    bool m_bRightButton = false;
    bool m_bLeftButton = false;
    bool m_bCaptured = false;
    int32_t m_nGrabbedEdges = 0;
    SViewPoint m_grabOffset;
    QPoint m_pressPos;
    QPoint m_dragStart;
    QPointF m_panAtDragStart;
};

class CAImageBackgroundWnd : public CAImageScrollWnd {
    Q_OBJECT
public:
    explicit CAImageBackgroundWnd(QWidget* pParent = nullptr);
    ~CAImageBackgroundWnd() override;

    // The background picture decoded; without it the window cannot be used.
    bool IsCreated() const { return m_bCreated; }

protected:
    // Black with the background picture centred at its own size.
    void DrawEmpty(QPainter& painter, const QRect& clip) override;

private:
    std::unique_ptr<CAImageRGB8> m_pBackground;
    bool m_bCreated = false;
};

class CAImageScrollNaviWnd : public CAImageScrollWnd {
    Q_OBJECT
public:
    explicit CAImageScrollNaviWnd(QWidget* pParent = nullptr);
    ~CAImageScrollNaviWnd() override;

    void ResetView() override;
    // The main window it frames and moves; its image and visible rectangle
    // are followed from then on (null: none).
    void SetMainWindow(CAImageScrollWnd* pMain);
    CAImageScrollWnd* GetMainWindow() const { return m_pMain; }
    // The main window's visible rectangle (image pixels); repaints when it
    // changed.
    void SetVisibleRect(const QRect& rect);
    QRect GetFrameRect() const { return m_frameRect; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;

private:
    // Centres the main window on the image point under pt.
    void CentreMainOn(QPoint pt);
    // Rebuilds the cached picture when the image or the size changed; false
    // when the image lock was busy.
    bool UpdateCache(const SNavigatorLayout& layout);

    CAImageScrollWnd* m_pMain = nullptr;
    QMetaObject::Connection m_visibleConnection, m_imageConnection;
    QImage m_cache;
    uint64_t m_nCacheGeneration = 0;
    const CAImage* m_pCacheImage = nullptr;
    QRect m_mainVisible;
    QRect m_frameRect;
    QPointF m_lastCentre;
    bool m_bNaviLeft = false;
};
