/*
 * Shows a task's preview picture. Each window owns a CPreviewRenderer whose render thread fills a
 * picture. A paint asks the renderer to act, then copies the picture into a QImage if it can lock
 * it without waiting. The render thread asks for a repaint through a queued call. WM_TASK_STARTED
 * messages posted to the window mark the picture stale. When a paint finds the renderer or the
 * picture busy, a single 30 ms timer paints again. The sharpness and vignette subclasses pass
 * their parameters to their own renderer types and repaint only when the renderer reports a
 * change.
 */
#include "editor/ui/tasks/CPreviewWnd.h"

#include "common/WindowMessageTarget.h"
#include "platform/HandOver.h"
#include "tasks/framework/CTasks.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace {

// How long a paint waits before it tries again (a busy picture, a render
// that is still ending).
constexpr int kRetryMs = 30;

// The picture as a window image (B, G, R bytes per pixel).
QImage ToQImage(const CAImageRGB8& picture)
{
    const uint32_t nWidth = picture.GetWidth(false);
    const uint32_t nHeight = picture.GetHeight(false);
    QImage image(static_cast<int>(nWidth), static_cast<int>(nHeight), QImage::Format_RGB32);
    // A zero width or height, or a failed allocation, gives a null QImage; returning an empty one
    // lets the caller treat it as no picture.
    if (image.isNull())
        return {};
    for (uint32_t y = 0; y < nHeight; ++y) {
        const uint8_t* p = picture.GetRow(y);
        auto* pDst = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        // Source rows hold three bytes per pixel in B, G, R order, so the bytes 10, 20, 30 become
        // qRgb(30, 20, 10); RGB32 stores one QRgb per pixel.
        for (uint32_t x = 0; x < nWidth; ++x, p += 3)
            pDst[x] = qRgb(p[2], p[1], p[0]);
    }
    return image;
}

} // namespace

CPreviewWnd::CPreviewWnd(std::unique_ptr<CPreviewRenderer> pRenderer, int32_t nId, QWidget* pParent)
    : QWidget(pParent)
    , m_pRenderer(std::move(pRenderer))
{
    setObjectName(QStringLiteral("Window%1").arg(nId));
    setProperty("controlId", nId);
    // The paint fills its whole rectangle with black before anything else, so Qt need not clear
    // the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The render thread and memory recovery ask for a paint through the
    // event loop.
    QPointer<CPreviewWnd> pSelf(this);
    // The renderer calls this from its render thread; the queued invokeMethod moves update() onto
    // the window's thread.
    m_pRenderer->SetInvalidate(
        [this] { QMetaObject::invokeMethod(this, HandedOver([this] { update(); }), Qt::QueuedConnection); });
    // pSelf becomes null once the window is gone, so a message that arrives late does nothing;
    // every message other than WM_TASK_STARTED is ignored.
    m_pMessages = std::make_unique<CWindowMessageTarget>([pSelf](const SPostedMessage& message) {
        if (pSelf != nullptr && message.nMsg == WM_TASK_STARTED) {
            pSelf->m_pRenderer->MarkStale();
            pSelf->update();
        }
    });
}

CPreviewWnd::~CPreviewWnd()
{
    // Unbind runs while the renderer still exists, because it reads the task from it.
    Unbind();
    // The render thread ends before the window it reports to goes.
    m_pRenderer.reset();
    m_pMessages.reset();
}

void CPreviewWnd::Unbind()
{
    CTask* pTask = m_pRenderer != nullptr ? m_pRenderer->GetTask() : nullptr;
    // The task's preview is cleared only while it still points at this window, so a task already
    // bound to another preview keeps that binding.
    if (pTask != nullptr && pTask->m_pTasks != nullptr && pTask->m_pPreviewWnd == this)
        pTask->m_pTasks->SetPreviewWindow(pTask, nullptr);
}

void CPreviewWnd::SetTask(CTask* pTask, IMessageTarget* pImageWindow)
{
    // The thread is stopped, with a bounded wait, before the task changes under it; MarkStale and
    // update then start a render for the new task at the next paint.
    m_pRenderer->StopRenderThread(kWindowStopWaitMs);
    m_pRenderer->SetTask(pTask);
    m_pImageWindow = pImageWindow;
    m_pRenderer->MarkStale();
    update();
}

bool CPreviewWnd::FreeImages()
{
    return m_pRenderer->FreeImages();
}

bool CPreviewWnd::PostMessage(const SPostedMessage& message)
{
    // A null message target refuses the message and false is returned.
    return m_pMessages != nullptr && m_pMessages->PostMessage(message);
}

void CPreviewWnd::RepaintSoon()
{
    // At most one retry timer is pending, so repeated busy paints within 30 ms share it. The timer
    // has the window as its context, so it does not fire after the window is destroyed.
    if (m_bRetryPending)
        return;
    m_bRetryPending = true;
    QTimer::singleShot(kRetryMs, this, [this] {
        m_bRetryPending = false;
        update();
    });
}

void CPreviewWnd::hideEvent(QHideEvent* pEvent)
{
    QWidget::hideEvent(pEvent);
    // A hidden preview has nothing to render for; it renders again when
    // shown.
    if (m_pRenderer->IsRendering()) {
        // Stops with a zero wait; marking the picture stale makes the first paint after showing
        // render again.
        m_pRenderer->StopRenderThread(0);
        m_pRenderer->MarkStale();
    }
}

void CPreviewWnd::paintEvent(QPaintEvent* pEvent)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // An empty widget has nothing to draw into, so no render is started.
    if (rect().isEmpty())
        return;
    CTask* pTask = m_pRenderer->GetTask();
    // Without a task or its input image, the last picture is dropped, so a later bind never shows
    // an old one.
    if (pTask == nullptr || pTask->GetInputImage() == nullptr) {
        m_pRenderer->OnPaintEmpty();
        m_shown = QImage();
        return;
    }
    // A false return means the renderer could not act now; the retry paints again in 30 ms.
    if (!m_pRenderer->OnPaint(width(), height()))
        RepaintSoon();
    CAImageRGB8& picture = m_pRenderer->GetPicture();
    // TryLockImage is a try: if the render thread holds the picture, the window thread goes on
    // without it.
    if (SImageLock* pLock = TryLockImage(&picture)) {
        m_shown = picture.IsEmpty() ? QImage() : ToQImage(picture);
        ReleaseImageLock(pLock);
    } else {
        // The render thread is writing it: the last picture stays.
        RepaintSoon();
    }
    if (!m_shown.isNull()) {
        painter.setClipRegion(pEvent->region());
        // The picture is drawn at a 3-pixel offset and clipped to the region being repainted.
        painter.drawImage(3, 3, m_shown);
    }
}

// ---------------------------------------------------------------------------

CSharpnessPreviewWnd::CSharpnessPreviewWnd(int32_t nId, QWidget* pParent)
    : CPreviewWnd(std::make_unique<CSharpnessPreviewRenderer>(), nId, pParent)
{
}

bool CSharpnessPreviewWnd::SetPreviewParams(const CTaskParamsSharpen& params)
{
    if (m_pImageWindow == nullptr)
        return false;
    auto& renderer = static_cast<CSharpnessPreviewRenderer&>(*m_pRenderer);
    int32_t x = 0, y = 0;
    // Without a centre source, or when the view shows no image, the renderer's centre is cleared
    // and nothing repaints.
    if (!m_pfnCentre || !m_pfnCentre(x, y)) {
        renderer.ClearCentre();
        return false;
    }
    if (!renderer.SetPreviewParams(params, x, y))
        return false;
    update();
    return true;
}

CVignettePreviewWnd::CVignettePreviewWnd(int32_t nId, QWidget* pParent)
    : CPreviewWnd(std::make_unique<CVignettePreviewRenderer>(), nId, pParent)
{
}

bool CVignettePreviewWnd::SetPreviewParams(const CTaskParamsVignetting* pParams)
{
    // A false return from the renderer means nothing it shows changed, so no repaint follows.
    if (!static_cast<CVignettePreviewRenderer&>(*m_pRenderer).SetPreviewParams(pParams))
        return false;
    update();
    return true;
}
