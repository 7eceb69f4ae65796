/*
 * Shows a task's display image in a Qt window and lets the user zoom, pan, crop and pick points on
 * it. CAImageWnd keeps all view geometry in m_geo and paints in two ways: zoomed out, it scales
 * the whole image once into a kept picture; at 100 % and above, it copies only the pixels under
 * the clip. Pixels are read only under a tried image lock, and a busy lock schedules another
 * paint. CAImageScrollWnd adds the mouse (pan and crop drags, right-button signals, crop on double
 * click), CAImageBackgroundWnd draws a resource picture when there is no image, and
 * CAImageScrollNaviWnd follows a main window through its signals. m_nGeneration is raised whenever
 * the pixels may have changed, which makes every kept picture stale.
 */
#include "editor/ui/views/CAImageWnd.h"

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "image/core/CAImage.h"
#include "image/pixels/BitmapPixelFormat.h"
#include "image/pixels/CAImageRGB8.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTasks.h"
#include "tasks/geometry/CTaskRotate.h"
#include "thumbs/CThumbItem.h"

#include <QFile>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Threads that scale a zoomed-out picture.
constexpr int32_t kScaleThreads = 8;

// How long a paint waits before it tries a busy image lock again.
constexpr int kLockRetryMs = 30;

constexpr QRgb kDividerColor = 0xFFFF0000u;
constexpr QRgb kCropShade = 0x80000000u;
constexpr QRgb kCropThirds = 0x40FFFFFFu;
constexpr QRgb kCropEdges = 0x80FFFFFFu;
constexpr QRgb kNavigatorFrame = 0xC0FF2020u;

// Copies the pixels of src from the view into an RGB32 picture, taking
// every fx-th column and fy-th row (nearest neighbour); the picture is
// (src width / fx) x (src height / fy), at least 1 x 1. Null for a format
// the windows do not draw.
QImage CopyPixels(const SBitmapView& view, const QRect& src, int32_t fx, int32_t fy)
{
    // A factor below 1 is raised to 1, so stepping and dividing never use zero or a negative step.
    fx = std::max(fx, 1);
    fy = std::max(fy, 1);
    // Example: a source 6000 wide with fx 4 gives 1500 columns; a source 3 wide with fx 4 gives 0,
    // which is raised to 1.
    const int32_t nWidth = std::max(src.width() / fx, 1);
    const int32_t nHeight = std::max(src.height() / fy, 1);
    QImage picture(nWidth, nHeight, QImage::Format_RGB32);
    // A picture that cannot be allocated is null, and the caller then gets null too.
    if (picture.isNull())
        return {};
    for (int32_t j = 0; j < nHeight; ++j) {
        // The row is clamped to the view's last row, so the final stepped row stays inside the
        // image; columns are used as given.
        const int64_t y = std::min<int64_t>(src.top() + static_cast<int64_t>(j) * fy, view.nHeight - 1);
        const uint8_t* pRow = view.pBits + static_cast<size_t>(y) * view.uStride;
        auto* pDst = reinterpret_cast<QRgb*>(picture.scanLine(j));
        const int64_t x0 = src.left();
        switch (view.nPixelFormat) {
        case kPixelFormat24bppRGB:
            for (int32_t i = 0; i < nWidth; ++i) {
                const uint8_t* p = pRow + (x0 + static_cast<int64_t>(i) * fx) * 3;
                // 24-bit pixels are stored as B, G, R, so the bytes are handed to qRgb in reverse
                // order.
                pDst[i] = qRgb(p[2], p[1], p[0]);
            }
            break;
        case kPixelFormat32bppRGB:
        case kPixelFormat32bppARGB:
            for (int32_t i = 0; i < nWidth; ++i) {
                const uint8_t* p = pRow + (x0 + static_cast<int64_t>(i) * fx) * 4;
                // Four bytes per pixel; the fourth byte is skipped and the picture is opaque
                // RGB32.
                pDst[i] = qRgb(p[2], p[1], p[0]);
            }
            break;
        case kPixelFormat48bppRGB:
            for (int32_t i = 0; i < nWidth; ++i) {
                const auto* p = reinterpret_cast<const uint16_t*>(pRow) + (x0 + static_cast<int64_t>(i) * fx) * 3;
                // Each 16-bit channel keeps only its high byte: 65535 >> 8 gives 255 and 256 >> 8
                // gives 1.
                pDst[i] = qRgb(p[2] >> 8, p[1] >> 8, p[0] >> 8);
            }
            break;
        case kPixelFormat8bppIndexed:
            for (int32_t i = 0; i < nWidth; ++i) {
                // The byte is taken as a grey level directly; no palette is consulted.
                const uint8_t v = pRow[x0 + static_cast<int64_t>(i) * fx];
                pDst[i] = qRgb(v, v, v);
            }
            break;
        case kPixelFormat16bppGrayScale:
            for (int32_t i = 0; i < nWidth; ++i) {
                const uint8_t v = static_cast<uint8_t>(
                    reinterpret_cast<const uint16_t*>(pRow)[x0 + static_cast<int64_t>(i) * fx] >> 8);
                pDst[i] = qRgb(v, v, v);
            }
            break;
        default:
            // Any other format stops the copy and returns null, dropping rows that were already
            // written.
            return {};
        }
    }
    return picture;
}

// The source scaled down to nWidth x nHeight (at most its own size): each
// picture pixel is the mean of the source pixels it covers (smooth), or the
// source pixel at its top-left corner (nearest neighbour). Null for a
// format other than 24-bit B, G, R (the caller then copies and scales).
QImage ScaleDown(const SBitmapView& view, int32_t nWidth, int32_t nHeight, bool bSmooth)
{
    // Only 24-bit sources and positive targets no larger than the source are handled; an
    // enlargement or another format returns null, and the caller then copies instead.
    if (view.nPixelFormat != kPixelFormat24bppRGB || nWidth <= 0 || nHeight <= 0
        || nWidth > static_cast<int32_t>(view.nWidth) || nHeight > static_cast<int32_t>(view.nHeight))
        return {};
    QImage picture(nWidth, nHeight, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    const int64_t W = view.nWidth, H = view.nHeight;
    // columns[i] is the first source column of picture column i, and columns[i + 1] ends it, hence
    // nWidth + 1 entries. Example: W 6000 and nWidth 1500 give columns[i] = 4i, so each picture
    // pixel covers four columns.
    std::vector<int32_t> columns(static_cast<size_t>(nWidth) + 1);
    for (int32_t i = 0; i <= nWidth; ++i)
        columns[static_cast<size_t>(i)] = static_cast<int32_t>(i * W / nWidth);
    // Bands of picture rows on several threads: the pixels are read once,
    // under the image's lock, and a 24-megapixel image is the common case.
    uchar* pBits = picture.bits();
    const qsizetype nBytesPerLine = picture.bytesPerLine();
    // Each call owns its own sums, so concurrent bands share only the read-only source and write
    // disjoint picture rows.
    auto scaleRows = [&](int32_t jBegin, int32_t jEnd) {
        std::vector<uint32_t> sums(static_cast<size_t>(nWidth) * 3);
        for (int32_t j = jBegin; j < jEnd; ++j) {
            auto* pDst = reinterpret_cast<QRgb*>(pBits + j * nBytesPerLine);
            // y0 is the first source row of picture row j; for example H 4000 and nHeight 1000
            // give y0 = 4j.
            const int64_t y0 = j * H / nHeight;
            // Nearest neighbour takes the source pixel at the top-left of the block each picture
            // pixel covers.
            if (!bSmooth) {
                const uint8_t* pRow = view.pBits + static_cast<size_t>(y0) * view.uStride;
                for (int32_t i = 0; i < nWidth; ++i) {
                    const uint8_t* p = pRow + static_cast<size_t>(columns[static_cast<size_t>(i)]) * 3;
                    pDst[i] = qRgb(p[2], p[1], p[0]);
                }
                continue;
            }
            // At least one source row is always summed, even where the integer split gives an
            // empty block.
            const int64_t y1 = std::max(y0 + 1, (j + 1) * H / nHeight);
            std::fill(sums.begin(), sums.end(), 0u);
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* pRow = view.pBits + static_cast<size_t>(y) * view.uStride;
                uint32_t* pSum = sums.data();
                for (int32_t i = 0; i < nWidth; ++i, pSum += 3) {
                    const int32_t x0 = columns[static_cast<size_t>(i)];
                    const int32_t x1 = std::max(x0 + 1, columns[static_cast<size_t>(i) + 1]);
                    for (const uint8_t* p = pRow + static_cast<size_t>(x0) * 3; p < pRow + static_cast<size_t>(x1) * 3;
                         p += 3) {
                        // The sums keep the source's B, G, R order, so index 2 is red when the
                        // means are stored.
                        pSum[0] += p[0];
                        pSum[1] += p[1];
                        pSum[2] += p[2];
                    }
                }
            }
            const uint32_t* pSum = sums.data();
            for (int32_t i = 0; i < nWidth; ++i, pSum += 3) {
                const int32_t x0 = columns[static_cast<size_t>(i)];
                const int32_t x1 = std::max(x0 + 1, columns[static_cast<size_t>(i) + 1]);
                // n counts the pixels summed, and adding n / 2 rounds the mean to the nearest
                // value: a 4 x 4 block with sum 2000 gives (2000 + 8) / 16 = 125.
                const uint32_t n = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
                pDst[i] = qRgb(static_cast<int>((pSum[2] + n / 2) / n), static_cast<int>((pSum[1] + n / 2) / n),
                    static_cast<int>((pSum[0] + n / 2) / n));
            }
        }
    };
    // hardware_concurrency may report 0, which the clamp turns into 1; there are never more bands
    // than kScaleThreads or picture rows. Example: 16 cores and 1000 rows give 8 bands of 125
    // rows.
    const int32_t nBands = std::clamp<int32_t>(
        static_cast<int32_t>(std::thread::hardware_concurrency()), 1, std::min<int32_t>(kScaleThreads, nHeight));
    std::vector<std::thread> threads;
    // Bands 1 and up run on new threads; band 0 runs on the calling thread.
    for (int32_t k = 1; k < nBands; ++k) {
        try {
            threads.emplace_back(scaleRows, nHeight * k / nBands, nHeight * (k + 1) / nBands);
        } catch (const std::system_error&) {
            scaleRows(nHeight * k / nBands, nHeight * (k + 1) / nBands);
        }
    }
    // The calling thread's own band runs after the others are started, so all bands overlap.
    scaleRows(0, nHeight / nBands);
    // Every thread is joined before the picture is returned; the lambda refers to this function's
    // locals, which must outlive it.
    for (std::thread& t : threads)
        t.join();
    return picture;
}

QRect ToQRect(const SViewRect& r)
{
    // SViewRect has exclusive right and bottom edges, while QRect's two-point form is inclusive,
    // hence the -1: {0, 0, 10, 5} becomes a 10 x 5 QRect.
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

SViewRect ToViewRect(const QRect& r)
{
    // The inverse of ToQRect: the exclusive right edge is left plus width.
    return { r.left(), r.top(), r.left() + r.width(), r.top() + r.height() };
}

// The nominal size of the output of the task that owns the image, read
// under that output's lock; false when there is none or it is busy.
bool ReadLogicalSize(CAImage* pImage, int32_t& nWidth, int32_t& nHeight)
{
    // The size comes from the owning task's output image, not from the display image itself, so
    // the layout keeps the output's proportions.
    CTask* pTask = pImage->m_pTask;
    CAImage* pOutput = pTask != nullptr ? pTask->GetOutputImage() : nullptr;
    if (pOutput == nullptr)
        return false;
    SImageLock* pLock = TryLockImage(pOutput);
    if (pLock == nullptr)
        return false;
    // An empty output counts as 1 x 1, so the layout never divides by zero.
    if (pOutput->IsEmpty()) {
        nWidth = nHeight = 1;
    } else {
        nWidth = static_cast<int32_t>(pOutput->GetWidth(true));
        nHeight = static_cast<int32_t>(pOutput->GetHeight(true));
    }
    ReleaseImageLock(pLock);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// CAImageWnd

CAImageWnd::CAImageWnd(QWidget* pParent)
    : QWidget(pParent)
{
    // The whole window is painted each time (no flicker, no erase).
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking delivers moves with no button held, which the cursor and the white-point pick
    // rely on.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
    // The display options are read only once here; later changes come through SetDisplayOptions.
    m_bHighQuality = theApp.settings.bHighQualityDisplay;
    m_nBackgroundColor = static_cast<uint32_t>(theApp.settings.nBackgroundColor);
    // Inside a constructor a virtual call reaches only this class's version; the qualification
    // makes that explicit.
    CAImageWnd::ResetView();
}

CAImageWnd::~CAImageWnd() = default;

void CAImageWnd::ResetView()
{
    m_bFastDrag = false;
    // Clearing the kept rect makes the next paint emit visibleRectChanged even when the rect is
    // unchanged.
    m_visibleRect = QRect();
    m_geo.ResetView();
}

void CAImageWnd::SetImage(CAImage* pImage, CAImage* pSecond, bool bSplit)
{
    m_pImage = pImage;
    // The second image is kept only in split mode, so the left half is drawn only then.
    m_pSecond = bSplit ? pSecond : nullptr;
    m_geo.m_bSplit = bSplit;
    // The new generation makes the kept pictures stale even when the same image pointer returns
    // with new pixels.
    ++m_nGeneration;
    m_bNaviDirty = true;
    int32_t nImageWidth = 0, nImageHeight = 0;
    if (pImage != nullptr) {
        // When the image is busy the sizes stay 0; RefreshImageSize corrects them at the next
        // paint.
        if (SImageLock* pLock = TryLockImage(pImage)) {
            nImageWidth = static_cast<int32_t>(pImage->GetWidth(false));
            nImageHeight = static_cast<int32_t>(pImage->GetHeight(false));
            ReleaseImageLock(pLock);
        }
    }
    // The logical size defaults to the pixel size and is replaced only when the owner's output can
    // be read.
    int32_t nLogicalWidth = nImageWidth, nLogicalHeight = nImageHeight;
    if (pImage != nullptr)
        ReadLogicalSize(pImage, nLogicalWidth, nLogicalHeight);
    m_geo.SetImageSize(nLogicalWidth, nLogicalHeight, nImageWidth, nImageHeight);
    // imageChanged lets a connected navigator take the new image.
    emit imageChanged();
    update();
}

bool CAImageWnd::StepZoom(int nDelta)
{
    return m_geo.StepZoom(nDelta, ClientRect());
}

int CAImageWnd::GetShownZoomStep() const
{
    return m_geo.GetShownZoomStep(ClientRect());
}

float CAImageWnd::GetZoom() const
{
    return m_geo.GetZoom(ClientRect());
}

bool CAImageWnd::IsPixelExact() const
{
    return m_geo.IsPixelExact(ClientRect());
}

QPoint CAImageWnd::ImageToClient(QPoint pt) const
{
    const SViewPoint p = m_geo.ImageToClient({ pt.x(), pt.y() }, ClientRect());
    return { p.x, p.y };
}

QPoint CAImageWnd::ClientToImage(QPoint pt, bool bBounded) const
{
    const SViewPoint p = m_geo.ClientToImage({ pt.x(), pt.y() }, ClientRect(), bBounded);
    return { p.x, p.y };
}

void CAImageWnd::SetTool(int nTool)
{
    m_geo.m_nTool = nTool;
}

void CAImageWnd::SetZoomStep(int nStep)
{
    // The step is clamped to 0 .. kZoomStepCount - 1, so any number is accepted.
    m_geo.m_nZoomStep = std::clamp(nStep, 0, kZoomStepCount - 1);
}

void CAImageWnd::SetFit(bool bFit)
{
    m_geo.m_bFit = bFit;
}

void CAImageWnd::SetPan(QPointF pan)
{
    m_geo.m_fPanX = static_cast<float>(pan.x());
    m_geo.m_fPanY = static_cast<float>(pan.y());
}

SScreenPoint CAImageWnd::GetCorner(int i) const
{
    // An index outside 0..3 yields a default point, and SetCorner ignores one.
    return i >= 0 && i < 4 ? m_geo.m_corners[static_cast<size_t>(i)] : SScreenPoint {};
}

void CAImageWnd::SetCorner(int i, SScreenPoint pt)
{
    if (i >= 0 && i < 4)
        m_geo.m_corners[static_cast<size_t>(i)] = pt;
}

void CAImageWnd::ResetCorners()
{
    m_geo.ResetCorners();
}

void CAImageWnd::SetDisplayOptions(bool bHighQuality, uint32_t nBackgroundColor)
{
    m_bHighQuality = bHighQuality;
    m_nBackgroundColor = nBackgroundColor;
    // Both kept pictures are dropped so the next paint rescales with the new quality.
    m_cache[0] = m_cache[1] = SScaledCache {};
    update();
}

SViewRect CAImageWnd::ClientRect() const
{
    return { 0, 0, width(), height() };
}

std::pair<int32_t, int32_t> CAImageWnd::GetTurnedSize() const
{
    // The document's rotate task is preferred; without a document, the image's task list is
    // searched and the last rotate task found wins.
    CTaskRotate* pRotate = m_pDoc != nullptr ? &m_pDoc->m_taskRotate : nullptr;
    if (pRotate == nullptr && m_pImage != nullptr && m_pImage->m_pTask != nullptr
        && m_pImage->m_pTask->m_pTasks != nullptr) {
        for (CTask* pTask : m_pImage->m_pTask->m_pTasks->GetTasks())
            if (pTask->m_nKind == TASK_KIND_ROTATE)
                pRotate = static_cast<CTaskRotate*>(pTask);
    }
    if (pRotate != nullptr) {
        const auto [w, h] = pRotate->GetOutputSize();
        // The rotate output size is used only when both sides are positive; otherwise the
        // geometry's image size is used.
        if (w > 0 && h > 0)
            return { static_cast<int32_t>(w), static_cast<int32_t>(h) };
    }
    return { m_geo.m_nImageWidth, m_geo.m_nImageHeight };
}

void CAImageWnd::RenderStalePreview(CAImage* pImage)
{
    // Only an image whose owning task flags its preview as stale is rendered again; any other
    // image is left as it is.
    if (pImage == nullptr || pImage->m_pTask == nullptr || !pImage->m_pTask->m_bPreviewStale)
        return;
    pImage->m_pTask->UpdatePreview(false);
    // The rendered preview may have new pixels, so the generation makes the kept pictures stale.
    ++m_nGeneration;
}

void CAImageWnd::ScheduleRetry()
{
    // At most one retry timer is pending, so repeated busy paints do not pile up timers; the timer
    // is bound to this window and does not fire once the window is gone.
    if (m_bRetryPending)
        return;
    m_bRetryPending = true;
    QTimer::singleShot(kLockRetryMs, this, [this] {
        m_bRetryPending = false;
        update();
    });
}

// Returns 0 with no image or an empty one, -1 when the lock is busy, and 1 when the image can be
// drawn; the pixel size is read again at every paint.
int CAImageWnd::RefreshImageSize()
{
    if (m_pImage == nullptr)
        return 0;
    SImageLock* pLock = TryLockImage(m_pImage);
    if (pLock == nullptr)
        return -1;
    const bool bEmpty = m_pImage->IsEmpty();
    const int32_t nWidth = static_cast<int32_t>(m_pImage->GetWidth(false));
    const int32_t nHeight = static_cast<int32_t>(m_pImage->GetHeight(false));
    ReleaseImageLock(pLock);
    if (bEmpty)
        return 0;
    if (nWidth != m_geo.m_nImageWidth || nHeight != m_geo.m_nImageHeight) {
        // Laid out at its own size when the owner's output could not be
        // read when it was set.
        const bool bNoLogical = !m_geo.HasImage();
        m_geo.SetImageSize(bNoLogical ? nWidth : m_geo.m_nLogicalWidth, bNoLogical ? nHeight : m_geo.m_nLogicalHeight,
            nWidth, nHeight);
    }
    return 1;
}

void CAImageWnd::DrawEmpty(QPainter& painter, const QRect& clip)
{
    painter.fillRect(clip, ColorFromRef(m_nBackgroundColor));
}

void CAImageWnd::paintEvent(QPaintEvent* pEvent)
{
    // A window with no area paints nothing and does not render stale previews either.
    if (width() <= 0 || height() <= 0)
        return;
    // Stale previews are rendered before the size is read, so the size and pixels belong to the
    // same rendering.
    RenderStalePreview(m_pImage);
    RenderStalePreview(m_pSecond);
    const int nState = RefreshImageSize();
    if (nState < 0) {
        // What the window showed stays until the lock is free.
        ScheduleRetry();
        return;
    }
    QPainter painter(this);
    if (nState == 0) {
        // DrawEmpty is virtual; the background window puts its picture there.
        DrawEmpty(painter, pEvent->rect());
        return;
    }
    if (!DrawImage(painter, pEvent->rect()))
        ScheduleRetry();
}

bool CAImageWnd::DrawImage(QPainter& painter, const QRect& clip)
{
    // The background fills the whole clip first; the image is then drawn over it with source
    // composition.
    painter.fillRect(clip, ColorFromRef(m_nBackgroundColor));
    if (m_pImage == nullptr || width() <= 0 || height() <= 0)
        return true;
    const SViewRect client = ClientRect();
    const SImageLayout layout = m_geo.GetLayout(client);
    // The negated test also rejects a NaN zoom.
    if (!(layout.fZoom > 0.0f))
        return true;
    const SViewRect visible = m_geo.GetVisibleRect(client, client);
    const QRect visibleRect(visible.left, visible.top, visible.Width(), visible.Height());
    // visibleRectChanged is emitted only when the visible part changes, which is what the
    // navigator follows.
    if (visibleRect != m_visibleRect) {
        m_visibleRect = visibleRect;
        emit visibleRectChanged(m_visibleRect);
    }

    bool bDone = true;
    if (!m_geo.m_bSplit) {
        bDone = DrawOneImage(painter, m_pImage, m_cache[0], layout, 0, clip);
        // The crop overlay is drawn only in single mode, never in split mode.
        if (m_geo.m_nTool == IMAGE_TOOL_CROP)
            DrawCropOverlay(painter);
        return bDone;
    }
    // In split mode both halves use one layout; the right half is shifted by hw, and a 2-pixel
    // divider covers column hw and the column after it. Example: with hw 500, the left half is
    // columns 0..499, the divider 500..501, and the right half starts at 501.
    const int32_t hw = layout.nHalfWidth;
    const QRect left = clip.intersected(QRect(client.left, client.top, hw, client.Height()));
    const QRect right = clip.intersected(QRect(client.left + hw + 1, client.top, hw, client.Height()));
    // Without a second image the left half keeps the background.
    if (m_pSecond != nullptr && !left.isEmpty())
        bDone = DrawOneImage(painter, m_pSecond, m_cache[1], layout, 0, left) && bDone;
    if (!right.isEmpty())
        bDone = DrawOneImage(painter, m_pImage, m_cache[0], layout, hw, right) && bDone;
    painter.setClipping(false);
    painter.fillRect(QRect(client.left + hw, client.top, 2, client.Height()), QColor::fromRgba(kDividerColor));
    return bDone;
}

bool CAImageWnd::DrawOneImage(QPainter& painter, CAImage* pImage, SScaledCache& cache, const SImageLayout& layout,
    int32_t nShiftX, const QRect& clip)
{
    const SViewRect client = ClientRect();
    const float z = layout.fZoom;
    const float fLeft = static_cast<float>(layout.left + nShiftX), fTop = static_cast<float>(layout.top);
    // The drawn size is rounded and never below 1 pixel.
    const int32_t nDrawWidth = std::max(static_cast<int32_t>(std::lround(layout.fWidth)), 1);
    const int32_t nDrawHeight = std::max(static_cast<int32_t>(std::lround(layout.fHeight)), 1);
    const bool bPixelExact = m_geo.IsPixelExact(client);
    // Smooth scaling is used only with high quality on, off the exact pixel grid, and outside a
    // fast drag.
    const bool bSmooth = m_bHighQuality && !bPixelExact && !m_bFastDrag;

    painter.save();
    painter.setClipRect(clip);
    // Source composition writes the opaque RGB32 pixels straight over the background.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    bool bDone = true;
    if (z < 1.0f) {
        // Zoomed out: the whole image scaled once to the drawn size, then
        // only copied to the window. A drag takes the kept picture as it is.
        const bool bKeep = cache.pImage == pImage && cache.nGeneration == m_nGeneration && cache.nWidth == nDrawWidth
            && cache.nHeight == nDrawHeight && (cache.bSmooth == bSmooth || m_bFastDrag);
        if (!bKeep) {
            QImage source;
            SImageLock* pLock = TryLockImage(pImage);
            if (pLock == nullptr) {
                bDone = false;
            } else {
                SBitmapView view;
                if (pImage->CreateBitmap(false, view)) {
                    // Far out, a nearest-neighbour reduction by a whole
                    // factor comes first; closer, the picture is scaled
                    // straight from the pixels.
                    const SReduction r = m_geo.GetPreReduction(client, false);
                    // ScaleDown is tried only when no pre-reduction is needed, and returns null
                    // for formats other than 24-bit; CopyPixels then reduces by r.fx and r.fy, and
                    // the result is scaled below.
                    if (r.IsNone())
                        source = ScaleDown(view, nDrawWidth, nDrawHeight, bSmooth);
                    if (source.isNull())
                        source = CopyPixels(view,
                            QRect(0, 0, static_cast<int>(view.nWidth), static_cast<int>(view.nHeight)), r.fx, r.fy);
                }
                ReleaseImageLock(pLock);
            }
            // When the lock is busy or the copy fails, the kept picture is left as it was.
            if (!source.isNull()) {
                cache.pImage = pImage;
                cache.nGeneration = m_nGeneration;
                cache.nWidth = nDrawWidth;
                cache.nHeight = nDrawHeight;
                cache.bSmooth = bSmooth;
                // A pre-reduced or copied picture whose size differs from the drawn size is scaled
                // to fit it exactly.
                cache.picture = source.size() == QSize(nDrawWidth, nDrawHeight)
                    ? source
                    : source.scaled(nDrawWidth, nDrawHeight, Qt::IgnoreAspectRatio,
                        bSmooth ? Qt::SmoothTransformation : Qt::FastTransformation);
            }
        }
        // Even a picture of an older generation is drawn while its image is shown, so a busy image
        // keeps its last look; right after a switch to another image, only the background shows.
        if (cache.pImage == pImage && !cache.picture.isNull())
            painter.drawImage(QPointF(fLeft, fTop), cache.picture);
    } else {
        // At or above 100 %: only the pixels under the clip are copied.
        SImageLock* pLock = TryLockImage(pImage);
        if (pLock == nullptr) {
            bDone = false;
        } else {
            SBitmapView view;
            QImage part;
            QRectF target;
            if (pImage->CreateBitmap(false, view)) {
                // sx and sy are window pixels per image pixel along each axis.
                const float sx = layout.fWidth / static_cast<float>(view.nWidth);
                const float sy = layout.fHeight / static_cast<float>(view.nHeight);
                // The area is the clip cut to the drawn image, with one extra pixel of slack on
                // each far side.
                const QRect area = clip.intersected(QRect(static_cast<int>(std::floor(fLeft)),
                    static_cast<int>(std::floor(fTop)), static_cast<int>(std::ceil(layout.fWidth)) + 1,
                    static_cast<int>(std::ceil(layout.fHeight)) + 1));
                if (!area.isEmpty()) {
                    // x0 and y0 are the first image pixels under the area, and x1 and y1 go one
                    // pixel past the last so a partly covered edge pixel is included. Example:
                    // zoom 2, fLeft 10, area 15..114 gives x0 = floor(5 / 2) = 2 and x1 = ceil(105
                    // / 2) + 1 = 54, clamped to the image width.
                    const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor((area.left() - fLeft) / sx)), 0,
                        static_cast<int32_t>(view.nWidth) - 1);
                    const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor((area.top() - fTop) / sy)), 0,
                        static_cast<int32_t>(view.nHeight) - 1);
                    const int32_t x1 = std::clamp(static_cast<int32_t>(std::ceil((area.right() + 1 - fLeft) / sx)) + 1,
                        x0 + 1, static_cast<int32_t>(view.nWidth));
                    const int32_t y1 = std::clamp(static_cast<int32_t>(std::ceil((area.bottom() + 1 - fTop) / sy)) + 1,
                        y0 + 1, static_cast<int32_t>(view.nHeight));
                    part = CopyPixels(view, QRect(x0, y0, x1 - x0, y1 - y0), 1, 1);
                    // The target is the exact window rect of the copied pixels, so the enlarged
                    // part lines up with the image grid.
                    target = QRectF(fLeft + static_cast<float>(x0) * sx, fTop + static_cast<float>(y0) * sy,
                        static_cast<float>(x1 - x0) * sx, static_cast<float>(y1 - y0) * sy);
                }
            }
            ReleaseImageLock(pLock);
            if (!part.isNull()) {
                painter.setRenderHint(QPainter::SmoothPixmapTransform, bSmooth);
                painter.drawImage(target, part);
            }
        }
    }
    painter.restore();
    return bDone;
}

void CAImageWnd::DrawCropOverlay(QPainter& painter)
{
    const SViewRect client = ClientRect();
    const auto [nTurnedWidth, nTurnedHeight] = GetTurnedSize();
    // overlay.sorted holds the crop rect's corners in window coordinates, left of right and top of
    // bottom.
    const SCropOverlay overlay = m_geo.GetCropOverlay(client, nTurnedWidth, nTurnedHeight);
    const int32_t x1 = overlay.sorted.left, x2 = overlay.sorted.right;
    const int32_t y1 = overlay.sorted.top, y2 = overlay.sorted.bottom;
    const int32_t cw = client.Width(), ch = client.Height();
    painter.save();
    painter.setClipping(false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QColor shade = QColor::fromRgba(kCropShade);
    // Four shaded bands surround the crop rect: above through y1, below from y2, and to its left
    // and right between them.
    painter.fillRect(QRect(0, 0, cw, y1 + 1), shade);
    painter.fillRect(QRect(0, y2, cw, ch - y2), shade);
    painter.fillRect(QRect(0, y1 + 1, x1, y2 - y1), shade);
    painter.fillRect(QRect(x2, y1 + 1, cw, y2 - y1), shade);
    QPen thirds(QColor::fromRgba(kCropThirds), 2, Qt::DotLine);
    painter.setPen(thirds);
    // Lines at the thirds of the crop rect: x1 100 and x2 400 give x = 200 and 300.
    for (int k = 1; k <= 2; ++k) {
        const int32_t x = x1 + k * (x2 - x1) / 3;
        const int32_t y = y1 + k * (y2 - y1) / 3;
        painter.drawLine(x, y1, x, y2);
        painter.drawLine(x1, y, x2, y);
    }
    painter.setPen(QPen(QColor::fromRgba(kCropEdges), 1));
    // The edge lines cross the whole window, not just the crop rect.
    painter.drawLine(x1, 0, x1, ch);
    painter.drawLine(x2, 0, x2, ch);
    painter.drawLine(0, y1, cw, y1);
    painter.drawLine(0, y2, cw, y2);
    painter.restore();
}

void CAImageWnd::wheelEvent(QWheelEvent* pEvent)
{
    const int nDelta = pEvent->angleDelta().y();
    // A purely horizontal wheel is ignored, so a parent may take it.
    if (nDelta == 0) {
        pEvent->ignore();
        return;
    }
    const QPoint pos = pEvent->position().toPoint();
    // The geometry gets the wheel step together with the mouse position and the window rect.
    m_geo.WheelZoom(nDelta, { pos.x(), pos.y() }, ClientRect());
    update();
    pEvent->accept();
}

void CAImageWnd::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(pEvent);
        return;
    }
    // A left double click toggles fit.
    m_geo.m_bFit = !m_geo.m_bFit;
    update();
}

// ---------------------------------------------------------------------------
// CAImageScrollWnd

CAImageScrollWnd::CAImageScrollWnd(QWidget* pParent)
    : CAImageWnd(pParent)
{
    CAImageScrollWnd::ResetView();
}

void CAImageScrollWnd::ResetView()
{
    CAImageWnd::ResetView();
    m_bRightButton = m_bLeftButton = false;
    m_bCaptured = false;
    m_nGrabbedEdges = 0;
    m_bNaviDirty = false;
}

void CAImageScrollWnd::CenterOn(float x, float y)
{
    // The window repaints only when the geometry reports a change.
    if (m_geo.CenterOn(x, y))
        update();
}

void CAImageScrollWnd::mousePressEvent(QMouseEvent* pEvent)
{
    const QPoint pos = pEvent->position().toPoint();
    if (pEvent->button() == Qt::LeftButton) {
        m_bRightButton = false;
        m_bLeftButton = true;
        m_pressPos = pos;
        m_nGrabbedEdges = 0;
        // With the crop tool, the crop edges under the pointer and the grab offset are recorded
        // here for the drag that follows.
        if (m_geo.m_nTool == IMAGE_TOOL_CROP) {
            const auto [w, h] = GetTurnedSize();
            m_nGrabbedEdges = m_geo.HitTestCropEdges({ pos.x(), pos.y() }, ClientRect(), w, h, m_grabOffset);
        }
        pEvent->accept();
    } else if (pEvent->button() == Qt::RightButton) {
        m_bRightButton = true;
        // Code 2 tells the view that the right button is down; the source is shown while it is
        // held.
        emit previewUpdated(2);
        pEvent->accept();
    } else {
        CAImageWnd::mousePressEvent(pEvent);
    }
}

void CAImageScrollWnd::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint pos = pEvent->position().toPoint();
    const int nTool = m_geo.m_nTool;
    const bool bImage = m_pImage != nullptr && m_geo.HasImage();
    // With a white-point tool and no drag in progress, each move picks at the bounded image point;
    // the tool number minus IMAGE_TOOL_WHITE_POINT0 gives slot 0 or 1.
    if (!m_bCaptured && (nTool == IMAGE_TOOL_WHITE_POINT0 || nTool == IMAGE_TOOL_WHITE_POINT1) && bImage
        && m_pfnPickWhitePoint)
        m_pfnPickWhitePoint(ClientToImage(pos, true), nTool - IMAGE_TOOL_WHITE_POINT0);
    UpdateCursor(pos);
    // In fit mode only the crop tool drags; other moves just update the cursor.
    if (m_geo.m_bFit && nTool != IMAGE_TOOL_CROP)
        return;
    const Qt::MouseButtons buttons = pEvent->buttons();
    if (!m_bCaptured && bImage && m_bLeftButton && !(buttons & Qt::RightButton) && (buttons & Qt::LeftButton)) {
        // The drag runs from where the button went down, so the picture
        // stays under the mouse from the first move on.
        m_bCaptured = true;
        m_dragStart = m_pressPos;
        m_panAtDragStart = GetPan();
    }
    if (!m_bCaptured)
        return;
    const SViewRect client = ClientRect();
    // Grabbed crop edges follow the mouse; otherwise the picture pans, with no tool or with the
    // crop tool outside the edges; any other tool leaves without a repaint.
    if (nTool == IMAGE_TOOL_CROP && m_nGrabbedEdges != 0) {
        const auto [w, h] = GetTurnedSize();
        m_geo.DragCropEdges(
            m_nGrabbedEdges, { pos.x(), pos.y() }, m_grabOffset, { m_dragStart.x(), m_dragStart.y() }, client, w, h);
    } else if (!m_geo.m_bFit && (nTool == IMAGE_TOOL_NONE || nTool == IMAGE_TOOL_CROP)) {
        m_geo.DragPan({ m_dragStart.x(), m_dragStart.y() }, { pos.x(), pos.y() },
            static_cast<float>(m_panAtDragStart.x()), static_cast<float>(m_panAtDragStart.y()), client);
    } else {
        return;
    }
    // While off the exact pixel grid, the drag paints the fast way; the release clears this and
    // repaints.
    m_bFastDrag = !m_geo.IsPixelExact(client);
    update();
}

void CAImageScrollWnd::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton) {
        m_bLeftButton = false;
        m_nGrabbedEdges = 0;
        if (m_bCaptured) {
            m_bCaptured = false;
            if (m_bFastDrag) {
                m_bFastDrag = false;
                update();
            }
        }
        // leftButtonUp is emitted on every left release, after a drag or not, with the window
        // position.
        emit leftButtonUp(pEvent->position().toPoint(), pEvent->modifiers());
        pEvent->accept();
    } else if (pEvent->button() == Qt::RightButton) {
        // Code 3 is emitted only when the press was seen here, so each 3 pairs with an earlier 2.
        if (m_bRightButton) {
            m_bRightButton = false;
            emit previewUpdated(3);
        }
        pEvent->accept();
    } else {
        CAImageWnd::mouseReleaseEvent(pEvent);
    }
}

void CAImageScrollWnd::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    // A left double click inside the crop rect, with the crop tool and an image, applies the crop;
    // anywhere else, fit is toggled as in the base window.
    if (pEvent->button() == Qt::LeftButton && m_geo.m_nTool == IMAGE_TOOL_CROP && m_pImage != nullptr
        && m_geo.HasImage()) {
        const QPoint pos = pEvent->position().toPoint();
        const auto [w, h] = GetTurnedSize();
        if (m_geo.IsInsideCrop({ pos.x(), pos.y() }, ClientRect(), w, h)) {
            ApplyCrop();
            return;
        }
    }
    CAImageWnd::mouseDoubleClickEvent(pEvent);
}

void CAImageScrollWnd::ApplyCrop()
{
    if (m_pDoc != nullptr) {
        const auto [w, h] = GetTurnedSize();
        CTaskParamsRotate params;
        // The rotate task's current angle comes from a snapshot of its parameters.
        m_pDoc->m_taskRotate.SnapshotParams(&params);
        const SCropApply apply = m_geo.GetCropToApply(params.m_nAngle, w, h);
        // The corners are passed in the order: first corner from GetCropToApply, the kept
        // top-right and bottom-left corners, then the second corner.
        const CScreenPoint corners[4] = { ToCScreenPoint(apply.first), ToCScreenPoint(m_geo.m_corners[CROP_TOP_RIGHT]),
            ToCScreenPoint(m_geo.m_corners[CROP_BOTTOM_LEFT]), ToCScreenPoint(apply.second) };
        m_pDoc->SetCrop(true, corners);
    }
    // Even without a document the crop tool ends and the corners are reset.
    m_geo.m_nTool = IMAGE_TOOL_NONE;
    m_geo.ResetCorners();
    update();
}

void CAImageScrollWnd::UpdateCursor(QPoint pt)
{
    const int nTool = m_geo.m_nTool;
    if (m_pImage == nullptr || !m_geo.HasImage()) {
        unsetCursor();
        return;
    }
    if (nTool == IMAGE_TOOL_CROP) {
        // While dragging, the grabbed edges set the cursor, so it does not change when the pointer
        // leaves the edge.
        int32_t nEdges = m_nGrabbedEdges;
        if (!m_bCaptured) {
            const auto [w, h] = GetTurnedSize();
            SViewPoint offset;
            nEdges = m_geo.HitTestCropEdges({ pt.x(), pt.y() }, ClientRect(), w, h, offset);
        }
        // One edge gives a straight resize cursor; the left-top and right-bottom pairs give one
        // diagonal and the other two pairs the other diagonal; inside or outside the edges, an
        // open hand.
        switch (nEdges) {
        case CROP_EDGE_LEFT:
        case CROP_EDGE_RIGHT:
            setCursor(Qt::SizeHorCursor);
            break;
        case CROP_EDGE_TOP:
        case CROP_EDGE_BOTTOM:
            setCursor(Qt::SizeVerCursor);
            break;
        case CROP_EDGE_LEFT | CROP_EDGE_TOP:
        case CROP_EDGE_RIGHT | CROP_EDGE_BOTTOM:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case CROP_EDGE_RIGHT | CROP_EDGE_TOP:
        case CROP_EDGE_LEFT | CROP_EDGE_BOTTOM:
            setCursor(Qt::SizeBDiagCursor);
            break;
        default:
            setCursor(Qt::OpenHandCursor);
            break;
        }
        return;
    }
    if (nTool == IMAGE_TOOL_RGB_POINT || nTool == IMAGE_TOOL_HSL_POINT || nTool == IMAGE_TOOL_WHITE_POINT0
        || nTool == IMAGE_TOOL_WHITE_POINT1) {
        setCursor(Qt::CrossCursor);
        return;
    }
    // A hand shows only where panning is possible: no tool and fit off.
    if (nTool == IMAGE_TOOL_NONE && !m_geo.m_bFit) {
        setCursor(m_bCaptured ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
        return;
    }
    unsetCursor();
}

// ---------------------------------------------------------------------------
// CAImageBackgroundWnd

CAImageBackgroundWnd::CAImageBackgroundWnd(QWidget* pParent)
    : CAImageScrollWnd(pParent)
{
    // The picture comes from a compiled-in Qt resource.
    QFile file(QStringLiteral(":/editor/view-background.jpg"));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        auto pPicture = std::make_unique<CAImageRGB8>();
        // Only a result of 1 with a non-empty picture keeps the picture and marks the window as
        // created, which the view's IsCreated reports.
        if (pPicture->LoadJpegFromMemory(
                reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()))
                == 1
            && !pPicture->IsEmpty()) {
            m_pBackground = std::move(pPicture);
            m_bCreated = true;
        }
    }
}

CAImageBackgroundWnd::~CAImageBackgroundWnd() = default;

void CAImageBackgroundWnd::DrawEmpty(QPainter& painter, const QRect& clip)
{
    // The empty window is black with the picture centred on it; a window smaller than the picture
    // gets a negative offset, so the picture is cut on both sides (window 800, picture 1000 gives
    // x = -100).
    painter.fillRect(clip, Qt::black);
    SBitmapView view;
    if (m_pBackground != nullptr && m_pBackground->CreateBitmap(false, view)) {
        // This QImage wraps the picture's buffer without copying it, so m_pBackground must outlive
        // the draw, which it does as a member.
        const QImage picture(view.pBits, static_cast<int>(view.nWidth), static_cast<int>(view.nHeight),
            static_cast<qsizetype>(view.uStride), QImage::Format_BGR888);
        painter.drawImage(QPoint((width() - picture.width()) / 2, (height() - picture.height()) / 2), picture);
    }
}

// ---------------------------------------------------------------------------
// CAImageScrollNaviWnd

CAImageScrollNaviWnd::CAImageScrollNaviWnd(QWidget* pParent)
    : CAImageScrollWnd(pParent)
{
    CAImageScrollNaviWnd::ResetView();
    // The navigator always shows a crosshair cursor.
    setCursor(Qt::CrossCursor);
}

CAImageScrollNaviWnd::~CAImageScrollNaviWnd()
{
    // Cutting the connections first keeps the main window from calling into a destroyed navigator.
    SetMainWindow(nullptr);
}

void CAImageScrollNaviWnd::ResetView()
{
    CAImageScrollWnd::ResetView();
    m_cache = QImage();
    m_pCacheImage = nullptr;
}

void CAImageScrollNaviWnd::SetMainWindow(CAImageScrollWnd* pMain)
{
    // The earlier main window's connections are cut first, so only one main window is followed.
    if (m_visibleConnection)
        disconnect(m_visibleConnection);
    if (m_imageConnection)
        disconnect(m_imageConnection);
    m_pMain = pMain;
    if (pMain == nullptr)
        return;
    m_visibleConnection
        = connect(pMain, &CAImageWnd::visibleRectChanged, this, [this](QRect rect) { SetVisibleRect(rect); });
    m_imageConnection = connect(pMain, &CAImageWnd::imageChanged, this,
        [this] { SetImage(m_pMain != nullptr ? m_pMain->GetImage() : nullptr, nullptr, false); });
    // This connection is not stored, so a later SetMainWindow does not cut it; the comparison
    // keeps an older main window's destruction from clearing a newer one.
    connect(pMain, &QObject::destroyed, this, [this, pMain] {
        if (m_pMain == pMain)
            m_pMain = nullptr;
    });
    // The main window's current image and visible part are taken at once, without waiting for its
    // next signal.
    SetImage(pMain->GetImage(), nullptr, false);
    SetVisibleRect(pMain->GetVisibleRect());
}

void CAImageScrollNaviWnd::SetVisibleRect(const QRect& rect)
{
    if (rect == m_mainVisible)
        return;
    m_mainVisible = rect;
    update();
}

bool CAImageScrollNaviWnd::UpdateCache(const SNavigatorLayout& layout)
{
    // The kept picture is reused while the image, the generation and the layout size all match.
    if (m_pCacheImage == m_pImage && m_nCacheGeneration == m_nGeneration && !m_cache.isNull()
        && m_cache.width() == layout.nWidth && m_cache.height() == layout.nHeight)
        return true;
    SImageLock* pLock = TryLockImage(m_pImage);
    // False means the lock was busy; the caller schedules another paint and draws the old picture.
    if (pLock == nullptr)
        return false;
    QImage source;
    SBitmapView view;
    if (m_pImage->CreateBitmap(false, view)) {
        // The whole image is first reduced by a factor worked out from the logical size, then
        // scaled smoothly to the layout size.
        const SReduction r = GetNavigatorReduction(layout, m_geo.m_nLogicalWidth, m_geo.m_nLogicalHeight);
        source
            = CopyPixels(view, QRect(0, 0, static_cast<int>(view.nWidth), static_cast<int>(view.nHeight)), r.fx, r.fy);
    }
    ReleaseImageLock(pLock);
    m_pCacheImage = m_pImage;
    m_nCacheGeneration = m_nGeneration;
    // A failed copy leaves a null picture, which fails the reuse test, so the copy is tried again
    // at the next paint.
    m_cache = source.isNull()
        ? QImage()
        : source.scaled(layout.nWidth, layout.nHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return true;
}

void CAImageScrollNaviWnd::paintEvent(QPaintEvent* pEvent)
{
    const int nState = RefreshImageSize();
    if (nState < 0) {
        ScheduleRetry();
        return;
    }
    QPainter painter(this);
    // Black fills the area first; an empty image leaves only black.
    painter.fillRect(pEvent->rect(), Qt::black);
    if (nState == 0)
        return;
    // The layout uses the pixel size, while the reduction used the logical size.
    const SNavigatorLayout layout = GetNavigatorLayout(width(), height(), m_geo.m_nImageWidth, m_geo.m_nImageHeight);
    if (!(layout.fZoom > 0.0f))
        return;
    if (!UpdateCache(layout))
        ScheduleRetry();
    painter.setClipRect(pEvent->rect());
    // The old picture is still drawn while a retry is pending.
    if (!m_cache.isNull())
        painter.drawImage(QPoint(layout.left, layout.top), m_cache);
    // The frame of the main window's visible part is worked out and stored at every paint, but
    // drawn only when that part is not empty.
    const SViewRect frame = NavigatorFrame(layout, ToViewRect(m_mainVisible));
    m_frameRect = ToQRect(frame);
    if (!m_mainVisible.isEmpty()) {
        painter.setPen(QPen(QColor::fromRgba(kNavigatorFrame), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_frameRect);
    }
}

void CAImageScrollNaviWnd::CentreMainOn(QPoint pt)
{
    const SNavigatorLayout layout = GetNavigatorLayout(width(), height(), m_geo.m_nImageWidth, m_geo.m_nImageHeight);
    if (!(layout.fZoom > 0.0f) || m_pMain == nullptr)
        return;
    float x = 0, y = 0;
    // The navigator point is turned into image coordinates; the main window is centred there, and
    // the point is kept as the last centre.
    NavigatorToImage(layout, width(), height(), { pt.x(), pt.y() }, x, y);
    m_lastCentre = QPointF(x, y);
    m_pMain->CenterOn(x, y);
}

void CAImageScrollNaviWnd::mousePressEvent(QMouseEvent* pEvent)
{
    // A press only arms the navigator; moves with the left button held centre the main window, and
    // the release centres it once more.
    if (pEvent->button() == Qt::LeftButton)
        m_bNaviLeft = true;
    pEvent->accept();
}

void CAImageScrollNaviWnd::mouseMoveEvent(QMouseEvent* pEvent)
{
    if (m_bNaviLeft && (pEvent->buttons() & Qt::LeftButton))
        CentreMainOn(pEvent->position().toPoint());
    pEvent->accept();
}

void CAImageScrollNaviWnd::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton && m_bNaviLeft) {
        m_bNaviLeft = false;
        CentreMainOn(pEvent->position().toPoint());
    }
    pEvent->accept();
}

void CAImageScrollNaviWnd::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    // The double click goes straight to QWidget, skipping the fit toggle of CAImageWnd.
    QWidget::mouseDoubleClickEvent(pEvent);
}

void CAImageScrollNaviWnd::wheelEvent(QWheelEvent* pEvent)
{
    // The wheel is ignored so it passes to the parent; the navigator never zooms.
    pEvent->ignore();
}
