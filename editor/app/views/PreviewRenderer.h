#pragma once
// The renderers behind the small task previews of the processing panel: the
// sharpness preview (a 1:1 crop of the sharpen task's input around the
// centre of the project view, sharpened with the panel's settings) and the
// vignetting preview (the vignetting of a flat mid-grey picture). Plain and
// headless: the preview window sizes and starts them at its paints, draws
// the picture they leave, and forwards the parameters and the task starts.
//
// Threads: one render thread per renderer. The window thread starts it and
// stops it, and never waits for it without a limit: a render thread that
// has not ended within the limit is left to end (its stop event is set, and
// every wait of the thread is a wait on that event) and a later paint tries
// again. The render thread reads the task's input only under the input's
// lock, taken without waiting; when the processing thread holds it, the
// thread backs off on the stop event and asks for another paint. No lock of
// the input is held while anyone waits for the render thread. The picture
// is written by the render thread and read by the window thread, each under
// the picture's lock (the window thread only tries it). The parameters a
// render uses are copied when it starts, while no render thread runs.

#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectSharpen.h"
#include "image/effects/CAImageEffectVignettingRGB16.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageYUV16.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CTask;
class CTaskParamsSharpen;
class CTaskParamsVignetting;

// Inclusive crop rectangle of the sharpness preview: a w x h window centred
// at (W / 2 + cx, H / 2 + cy) of a W x H image, moved to lie inside the
// image and then cut to it. Empty (right < left) for an empty image or
// window.
SRect ComputePreviewCrop(int32_t W, int32_t H, int32_t w, int32_t h, int32_t cx, int32_t cy);

// How long the sharpness preview backs off when the processing thread holds
// the input (cut short by a stop).
inline constexpr uint32_t kInputBusyBackOffMs = 1000;
// Longest wait of the window thread for a stopped render thread.
inline constexpr uint32_t kWindowStopWaitMs = 50;
// Longest wait of memory recovery for a stopped render thread.
inline constexpr uint32_t kRecoveryStopWaitMs = 2000;

class CPreviewRenderer {
public:
    // pWork: the work image the render fills, of the format the preview
    // takes (required).
    explicit CPreviewRenderer(std::unique_ptr<CAImage> pWork, CAImageEffect* pEffect);
    CPreviewRenderer(const CPreviewRenderer&) = delete;
    CPreviewRenderer& operator=(const CPreviewRenderer&) = delete;
    // Stops the render thread and joins it (it ends promptly: its waits are
    // on the stop event).
    virtual ~CPreviewRenderer();

    // The task whose input or settings the preview shows (not owned). A
    // render thread that is still ending may read it meanwhile.
    void SetTask(CTask* pTask) { m_pTask = pTask; }
    CTask* GetTask() const { return m_pTask.load(); }
    // Called from the render thread when the picture changed or a later
    // paint should try again.
    void SetInvalidate(std::function<void()> fnInvalidate) { m_fnInvalidate = std::move(fnInvalidate); }

    // What a paint of a client area of nWidth x nHeight decides: renders
    // again when marked stale or when the size changed; keeps the running
    // render when nothing changed. Window thread. False when a render was
    // due but could not start yet (its predecessor is still ending or the
    // renderer is busy freeing memory): the window paints again shortly.
    bool OnPaint(int32_t nWidth, int32_t nHeight);
    // A paint without a bound task or input: frees the work image when the
    // render thread has ended.
    void OnPaintEmpty();
    // The picture must be rendered again at the next paint.
    void MarkStale() { m_bStale = true; }
    bool IsStale() const { return m_bStale; }

    // Sets the stop event and waits up to nTimeoutMs for the render thread;
    // true when none is left.
    bool StopRenderThread(uint32_t nTimeoutMs);
    // A render thread exists and has not ended (true while the state is
    // busy).
    bool IsRendering();
    // Memory recovery (any thread but the render thread): frees a work
    // buffer of the effect, else the work image (stopping the render thread
    // first), else the picture. True when something was freed.
    virtual bool FreeImages();

    // The picture (8-bit RGB) and its lock: take it with TryLockImage.
    CAImageRGB8& GetPicture() { return m_picture; }
    CAImage& GetWorkImage() { return *m_pWork; }
    // Renders started, and renders that ended with a picture (tests).
    uint32_t GetRenderCount() const { return m_nRenders.load(); }
    uint32_t GetPictureCount() const { return m_nPictures.load(); }

protected:
    // Fills the work image (render thread); false when there is nothing to
    // show yet.
    virtual bool PrepareSource() = 0;
    // Copies the parameters of the next render (window thread, no render
    // thread running).
    virtual void TakeParams() { }
    // Sizes the image: true when it has that size or could be given it.
    bool EnsureImageSize(CAImage* pImage, uint32_t nWidth, uint32_t nHeight);
    void Invalidate();
    // Stops and joins the render thread; every derived destructor calls it
    // first, so that no render runs on a half-destroyed renderer.
    void Shutdown();
    // Set by the render thread: the input was busy, render again.
    std::atomic<bool> m_bRetry { false };

    std::atomic<CTask*> m_pTask { nullptr };
    std::unique_ptr<CAImage> m_pWork;
    CAImageEffect* m_pEffect;
    // Progress and stop event of the render's effects.
    class CRenderProgress : public CTaskProgress {
    public:
        uint8_t* AllocBuffer(size_t nSize) override;
        bool AllocImage(CAImage* pImage, uint32_t nWidth, uint32_t nHeight) override;
        CPreviewRenderer* pOwner = nullptr;
    };
    CRenderProgress m_progress;
    CEvent m_stop { true, false };

private:
    uint32_t Render();
    bool StopThreadLocked(uint32_t nTimeoutMs);
    bool FreeImagesLocked();

    std::function<void()> m_fnInvalidate;
    // Guards the thread pointer and the work image's pixels between the
    // window thread and memory recovery. Waits for it are limited: a plain
    // mutex tried in short steps (the sanitizers follow it, unlike a timed
    // lock).
    std::mutex m_stateMutex;
    std::unique_ptr<CWorkerThread> m_pThread;
    std::atomic<std::thread::id> m_renderThreadId {};
    CAImageRGB8 m_picture;
    bool m_bStale = true;
    int32_t m_nClientWidth = -1;
    int32_t m_nClientHeight = -1;
    int32_t m_nRenderWidth = 0;
    int32_t m_nRenderHeight = 0;
    std::atomic<uint32_t> m_nRenders { 0 };
    std::atomic<uint32_t> m_nPictures { 0 };
};

// The sharpness preview: the crop of the sharpen task's input (a
// luma/chroma image) around the view's centre, sharpened in place.
class CSharpnessPreviewRenderer : public CPreviewRenderer {
public:
    CSharpnessPreviewRenderer();
    ~CSharpnessPreviewRenderer() override;

    // The sharpen record's values and the view's centre (an offset from the
    // image centre); false when nothing changed. Marks the picture stale
    // otherwise. Window thread.
    bool SetPreviewParams(const CTaskParamsSharpen& params, int32_t nCentreX, int32_t nCentreY);
    // Forgets the centre (no view): the preview shows nothing.
    void ClearCentre();

protected:
    bool PrepareSource() override;
    void TakeParams() override;

private:
    struct SParams {
        int32_t nRadius = 4;
        int32_t nAmount = 0;
        int32_t nThreshold = 6;
        int32_t nCentreX = -1;
        int32_t nCentreY = -1;
        bool bCentre = false;
        bool bReceived = false;
    };
    CAImageEffectSharpen m_effect;
    SParams m_next;
    SParams m_run;
};

// The vignetting preview: a mid-grey picture of the window's size with the
// vignetting applied. The colour correction does not apply to it.
class CVignettePreviewRenderer : public CPreviewRenderer {
public:
    CVignettePreviewRenderer();
    ~CVignettePreviewRenderer() override;

    // The amount, radius and sharpness of the record; false when they equal
    // those held. Marks the picture stale otherwise. Window thread.
    bool SetPreviewParams(const CTaskParamsVignetting* pParams);

protected:
    bool PrepareSource() override;
    void TakeParams() override;

private:
    struct SParams {
        int32_t nAmount = 0;
        int32_t nRadius = 15;
        int32_t nSharpness = 50;
    };
    CAImageEffectVignettingRGB16 m_effect;
    SParams m_next;
};
