/*
 * Runs each task preview on its own worker thread. On the window thread, OnPaint decides whether
 * to render again, stops an earlier render within a short limit, sizes the work image, copies the
 * parameters through TakeParams and starts Render. Render calls the derived PrepareSource to fill
 * the work image, then copies it into the 8-bit picture under the picture's lock, through the
 * display LUT when colour management is on. m_stateMutex guards the thread pointer and the work
 * image between paints and memory recovery; FreeImages tries, in order, the effect's buffer, the
 * work image and the picture. The sharpness renderer crops and sharpens the task's input, and the
 * vignetting renderer applies its effect to a mid-grey image.
 */
#include "editor/app/views/PreviewRenderer.h"

#include "tasks/finish/CTaskSharpen.h"
#include "tasks/finish/CTaskVignetting.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTasks.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

// The arithmetic is 64-bit so offsets near the int32 limits cannot overflow. Example: W=1000,
// H=800, w=200, h=100, centre offset 0 gives left 400, top 350, right 599, bottom 449. With W=100
// and w=200, left becomes -100 and is then raised to 0, and right is cut to 99.
SRect ComputePreviewCrop(int32_t W, int32_t H, int32_t w, int32_t h, int32_t cx, int32_t cy)
{
    SRect r;
    // A non-positive size returns the default rectangle untouched.
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0)
        return r;
    int64_t nLeft = int64_t { W } / 2 + cx - w / 2;
    int64_t nTop = int64_t { H } / 2 + cy - h / 2;
    // Into the image: right and down first, then left and up, so that a
    // window larger than the image starts at its top left.
    if (nLeft + w > W)
        nLeft = int64_t { W } - w;
    if (nTop + h > H)
        nTop = int64_t { H } - h;
    nLeft = std::max<int64_t>(nLeft, 0);
    nTop = std::max<int64_t>(nTop, 0);
    r.left = static_cast<int32_t>(nLeft);
    r.top = static_cast<int32_t>(nTop);
    // min cuts a window larger than the image back to the image's edge.
    r.right = static_cast<int32_t>(std::min<int64_t>(nLeft + w, W) - 1);
    r.bottom = static_cast<int32_t>(std::min<int64_t>(nTop + h, H) - 1);
    return r;
}

namespace {

// Takes the mutex within nTimeoutMs; false when another thread kept it.
bool LockWithin(std::unique_lock<std::mutex>& lock, uint32_t nTimeoutMs)
{
    // The steady clock keeps the deadline unaffected by wall-clock changes. With a timeout of 0,
    // the lock is tried exactly once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Renderer base

uint8_t* CPreviewRenderer::CRenderProgress::AllocBuffer(size_t nSize)
{
    // Allocation goes to the owner task's task list together with the task when both exist, and
    // otherwise to the base progress.
    CTask* pTask = pOwner != nullptr ? pOwner->GetTask() : nullptr;
    if (pTask != nullptr && pTask->m_pTasks != nullptr)
        return pTask->m_pTasks->AllocBuffer(nSize, pTask);
    return CTaskProgress::AllocBuffer(nSize);
}

bool CPreviewRenderer::CRenderProgress::AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight)
{
    CTask* pTask = pOwner != nullptr ? pOwner->GetTask() : nullptr;
    if (pTask != nullptr && pTask->m_pTasks != nullptr)
        return pTask->m_pTasks->AllocImage(pImage, nWidth, nHeight, pTask);
    return CTaskProgress::AllocImage(pImage, nWidth, nHeight);
}

CPreviewRenderer::CPreviewRenderer(std::unique_ptr<CAImage> pWork, CAImageEffect* pEffect)
    : m_pWork(std::move(pWork))
    , m_pEffect(pEffect)
{
    // The owner link routes allocations through the task. The effects' waits then use m_stop as
    // their stop event.
    m_progress.pOwner = this;
    m_progress.m_pStopEvent = &m_stop;
}

CPreviewRenderer::~CPreviewRenderer()
{
    Shutdown();
}

void CPreviewRenderer::Shutdown()
{
    // The event is set before the mutex is taken, so a running render is already told to end while
    // the thread object is released.
    m_stop.SetEvent();
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_pThread.reset();
}

void CPreviewRenderer::Invalidate()
{
    if (m_fnInvalidate)
        m_fnInvalidate();
}

bool CPreviewRenderer::EnsureImageSize(CAImage* pImage, uint32_t nWidth, uint32_t nHeight)
{
    // A non-empty image of the right size is kept, so repeated renders at one size do not
    // reallocate.
    if (!pImage->IsEmpty() && pImage->GetWidth(false) == nWidth && pImage->GetHeight(false) == nHeight)
        return true;
    pImage->FreeData();
    return m_progress.AllocImage(pImage, nWidth, nHeight);
}

bool CPreviewRenderer::StopThreadLocked(uint32_t nTimeoutMs)
{
    if (m_pThread == nullptr)
        return true;
    m_stop.SetEvent();
    // On timeout the thread object is kept and the stop event stays set, so a later call can join
    // it.
    if (!m_pThread->JoinFor(nTimeoutMs))
        return false;
    m_pThread.reset();
    return true;
}

bool CPreviewRenderer::StopRenderThread(uint32_t nTimeoutMs)
{
    std::unique_lock<std::mutex> state(m_stateMutex, std::defer_lock);
    if (!LockWithin(state, nTimeoutMs))
        return false;
    return StopThreadLocked(nTimeoutMs);
}

bool CPreviewRenderer::IsRendering()
{
    // A busy state is reported as rendering instead of being waited for.
    std::unique_lock<std::mutex> state(m_stateMutex, std::try_to_lock);
    if (!state.owns_lock())
        return true;
    return m_pThread != nullptr && !m_pThread->HasEnded();
}

bool CPreviewRenderer::OnPaint(int32_t nWidth, int32_t nHeight)
{
    // A zero-size client area has nothing to render and counts as handled.
    if (nWidth <= 0 || nHeight <= 0)
        return true;
    std::unique_lock<std::mutex> state(m_stateMutex, std::try_to_lock);
    if (!state.owns_lock()) {
        // Memory recovery is freeing the images: try again shortly.
        m_bStale = true;
        return false;
    }
    // exchange clears the retry request, so one request leads to one render.
    const bool bStale = m_bStale || m_bRetry.exchange(false);
    const bool bChanged = m_pWork->IsEmpty() || nWidth != m_nClientWidth || nHeight != m_nClientHeight;
    if (!bStale && !bChanged)
        return true;
    m_nClientWidth = nWidth;
    m_nClientHeight = nHeight;
    // A 3-pixel border is kept on each side: a 200x150 client area renders at 194x144.
    const int32_t nTargetWidth = nWidth - 2 * 3;
    const int32_t nTargetHeight = nHeight - 2 * 3;
    // With the same target size and a render still running, that render is kept rather than
    // restarted.
    if (!bStale && nTargetWidth == m_nRenderWidth && nTargetHeight == m_nRenderHeight && m_pThread != nullptr
        && !m_pThread->HasEnded())
        return true;
    m_nRenderWidth = nTargetWidth;
    m_nRenderHeight = nTargetHeight;
    // The running thread uses the work image and the parameters, so it must be gone before either
    // is touched.
    if (!StopThreadLocked(kWindowStopWaitMs)) {
        // The last render has not ended yet; it was told to stop.
        m_bStale = true;
        return false;
    }
    // The stale mark is cleared only once the earlier render has ended.
    m_bStale = false;
    if (m_nRenderWidth <= 0 || m_nRenderHeight <= 0)
        return true;
    if (!EnsureImageSize(
            m_pWork.get(), static_cast<uint32_t>(m_nRenderWidth), static_cast<uint32_t>(m_nRenderHeight))) {
        // If the work image cannot be had, memory is freed. true is returned so the window does
        // not repaint at once.
        FreeImagesLocked();
        return true;
    }
    // The event is reset only after the old thread is gone; otherwise the new render would see the
    // old stop.
    m_stop.ResetEvent();
    // Parameters are copied while no render thread exists, so the render reads values the window
    // thread does not change.
    TakeParams();
    m_pThread = std::make_unique<CWorkerThread>([this] { return Render(); }, ThreadPriority::Normal);
    m_pThread->Resume();
    return true;
}

void CPreviewRenderer::OnPaintEmpty()
{
    std::unique_lock<std::mutex> state(m_stateMutex, std::try_to_lock);
    if (!state.owns_lock() || m_pWork->IsEmpty())
        return;
    if (StopThreadLocked(kWindowStopWaitMs))
        m_pWork->FreeData();
}

uint32_t CPreviewRenderer::Render()
{
    // The thread's id is recorded so that FreeImages, when reached from this render's own
    // allocations, returns instead of waiting for its own thread.
    m_renderThreadId = std::this_thread::get_id();
    ++m_nRenders;
    // With nothing to show, no picture is counted. Invalidate still asks for a paint, which picks
    // up any retry request.
    if (!PrepareSource()) {
        m_renderThreadId = std::thread::id();
        Invalidate();
        return 0;
    }
    {
        // The picture lock is held for the whole write; the window thread only tries it.
        CImageLockGuard lock(m_picture.CreateLock(true));
        if (!EnsureImageSize(&m_picture, m_pWork->GetWidth(false), m_pWork->GetHeight(false))) {
            m_renderThreadId = std::thread::id();
            // A failed picture allocation ends the render with no picture and no Invalidate.
            return static_cast<uint32_t>(-1);
        }
        CTask* pTask = GetTask();
        CTasks* pTasks = pTask != nullptr ? pTask->m_pTasks : nullptr;
        // Held for the whole copy: the load task may install another table.
        const std::shared_ptr<const uint8_t[]> pLut = pTasks != nullptr ? pTasks->GetDisplayLut() : nullptr;
        const uint32_t nHeight = m_pWork->GetHeight(false);
        const uint32_t nWidth = m_pWork->GetWidth(false);
        // The table is used only when colour management is on and a table is installed.
        if (pTasks != nullptr && pTasks->m_bColorManaged && pLut != nullptr)
            m_pWork->CopyRowsThroughLUTTo(&m_picture, pLut.get(), 0, 0, nHeight, nWidth);
        else
            m_pWork->CopyRowsTo(&m_picture, 0, 0, nHeight, nWidth);
    }
    ++m_nPictures;
    m_renderThreadId = std::thread::id();
    Invalidate();
    return 0;
}

bool CPreviewRenderer::FreeImages()
{
    // The render thread's own allocation never stops itself.
    if (m_renderThreadId.load() == std::this_thread::get_id())
        return false;
    std::unique_lock<std::mutex> state(m_stateMutex, std::defer_lock);
    // Recovery waits up to kRecoveryStopWaitMs for the state before giving up.
    if (!LockWithin(state, kRecoveryStopWaitMs))
        return false;
    return FreeImagesLocked();
}

bool CPreviewRenderer::FreeImagesLocked()
{
    // The effect's buffer and the work image are the render thread's while
    // it runs. A render cut short is done again at the next paint.
    const bool bWasRendering = m_pThread != nullptr && !m_pThread->HasEnded();
    if (!StopThreadLocked(kRecoveryStopWaitMs))
        return false;
    if (bWasRendering) {
        m_bRetry = true;
        Invalidate();
    }
    // Each call frees one thing, the effect's buffer first; memory recovery calls again for more.
    if (m_pEffect != nullptr && m_pEffect->FreeBuffer())
        return true;
    // Once the work image holds nothing, the picture is freed under its lock. false means nothing
    // was left to free.
    if (m_pWork->IsEmpty() && m_pWork->m_pData == nullptr) {
        CImageLockGuard lock(m_picture.CreateLock(true));
        if (m_picture.IsEmpty() && m_picture.m_pData == nullptr)
            return false;
        m_picture.FreeData();
        return true;
    }
    m_pWork->FreeData();
    return true;
}

// ---------------------------------------------------------------------------
// Sharpness

CSharpnessPreviewRenderer::CSharpnessPreviewRenderer()
    : CPreviewRenderer(std::make_unique<CAImageYUV16>(), &m_effect)
{
}

CSharpnessPreviewRenderer::~CSharpnessPreviewRenderer()
{
    Shutdown();
}

bool CSharpnessPreviewRenderer::SetPreviewParams(const CTaskParamsSharpen& params, int32_t nCentreX, int32_t nCentreY)
{
    // Unchanged values with a centre already set return false without marking stale. After
    // ClearCentre, the same values mark stale again.
    if (m_next.bReceived && m_next.bCentre && m_next.nRadius == params.m_nRadius && m_next.nAmount == params.m_nAmount
        && m_next.nThreshold == params.m_nThreshold && m_next.nCentreX == nCentreX && m_next.nCentreY == nCentreY)
        return false;
    m_next.nRadius = params.m_nRadius;
    m_next.nAmount = params.m_nAmount;
    m_next.nThreshold = params.m_nThreshold;
    m_next.nCentreX = nCentreX;
    m_next.nCentreY = nCentreY;
    m_next.bCentre = true;
    m_next.bReceived = true;
    MarkStale();
    return true;
}

void CSharpnessPreviewRenderer::ClearCentre()
{
    // Repeated calls without a centre do not mark the picture stale again.
    if (!m_next.bCentre)
        return;
    m_next.bCentre = false;
    MarkStale();
}

void CSharpnessPreviewRenderer::TakeParams()
{
    // A copy is taken so that window-thread updates to m_next during a render do not reach it.
    m_run = m_next;
    // Radius is in tenths of sigma, with a floor of 0.1: radius 4 gives 0.4, and radius 0 gives
    // 0.1.
    m_effect.m_fSigma = std::max(0.1f, static_cast<float>(m_run.nRadius) / 10);
    m_effect.m_nAmount = m_run.nAmount;
    // The threshold is scaled by 256 in 64 bits and clamped to int32: 6 gives 1536.
    m_effect.m_nThreshold = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(m_run.nThreshold) * 256,
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool CSharpnessPreviewRenderer::PrepareSource()
{
    auto* pWork = static_cast<CAImageYUV16*>(m_pWork.get());
    CTask* pTask = GetTask();
    // Nothing renders until parameters and a centre have arrived and a task is bound.
    if (!m_run.bReceived || !m_run.bCentre || pTask == nullptr)
        return false;
    CAImage* pInput = pTask->GetInputImage();
    if (pInput == nullptr)
        return false;
    SRect crop;
    {
        // The input lock is only tried, so the render thread never waits on the processing thread.
        SImageLock* pLock = TryLockImage(pInput);
        if (pLock == nullptr) {
            // The processing thread is writing the input: show black, back
            // off (a stop cuts it short) and let a later paint try again.
            pWork->Clear();
            // A retry is requested only when this wait returns false. Render's Invalidate then
            // asks for the paint that picks it up.
            if (!m_stop.Lock(kInputBusyBackOffMs))
                m_bRetry = true;
            return false;
        }
        CImageLockGuard guard(pLock);
        if (pInput->IsEmpty())
            return false;
        crop = ComputePreviewCrop(static_cast<int32_t>(pInput->GetWidth(true)),
            static_cast<int32_t>(pInput->GetHeight(true)), static_cast<int32_t>(pWork->GetWidth(false)),
            static_cast<int32_t>(pWork->GetHeight(false)), m_run.nCentreX, m_run.nCentreY);
        // Clearing first leaves black wherever the crop does not cover the work image, as with an
        // input smaller than the preview.
        pWork->Clear();
        if (crop.right >= crop.left && crop.bottom >= crop.top) {
            // The copy consumes the rectangle it is given.
            SRect copy = crop;
            pInput->CopyRect(pWork, copy, 0, 0);
        }
    }
    // An empty crop or an amount of 0 shows the plain crop without sharpening.
    if (crop.right < crop.left || crop.bottom < crop.top || m_run.nAmount == 0)
        return true;
    // The luma plane is sharpened in place; only a result of 1 counts as a picture.
    return m_effect.Run(pWork->m_pLuma, nullptr, nullptr, pWork->m_pLuma, &m_progress, false, true, -1) == 1;
}

// ---------------------------------------------------------------------------
// Vignetting

CVignettePreviewRenderer::CVignettePreviewRenderer()
    : CPreviewRenderer(std::make_unique<CAImageRGB16>(), nullptr)
{
    // These defaults match SParams. The colour correction stays at 50, since no parameter update
    // sets it.
    m_effect.nAmount = 0;
    m_effect.nRadius = 15;
    m_effect.nSharpness = 50;
    m_effect.nColorCorrection = 50;
}

CVignettePreviewRenderer::~CVignettePreviewRenderer()
{
    Shutdown();
}

bool CVignettePreviewRenderer::SetPreviewParams(const CTaskParamsVignetting* pParams)
{
    // A null record, or one with unchanged values, leaves the picture as it is.
    if (pParams == nullptr
        || (pParams->m_nAmount == m_next.nAmount && pParams->m_nRadius == m_next.nRadius
            && pParams->m_nSharpness == m_next.nSharpness))
        return false;
    // The colour correction acts on chroma, which a grey picture has none
    // of: the preview keeps its own.
    m_next.nAmount = pParams->m_nAmount;
    m_next.nRadius = pParams->m_nRadius;
    m_next.nSharpness = pParams->m_nSharpness;
    MarkStale();
    return true;
}

void CVignettePreviewRenderer::TakeParams()
{
    m_effect.nAmount = m_next.nAmount;
    m_effect.nRadius = m_next.nRadius;
    m_effect.nSharpness = m_next.nSharpness;
}

bool CVignettePreviewRenderer::PrepareSource()
{
    // The image is refilled with grey on every render so the vignetting never stacks on an earlier
    // result.
    m_pWork->FillMidGray();
    return m_effect.Run(m_pWork.get(), nullptr, nullptr, m_pWork.get(), &m_progress, false, true, -1) == 1;
}
