#pragma once
// The small live previews of the "Sharpness" and "Vignette" groups. Each
// window owns a renderer (editor/app/views/PreviewRenderer.h) with its
// render thread: a paint sizes and starts it when the picture is stale or
// the size changed, and draws the last picture it left, on black. The
// project document binds each window to its task; the processing thread's
// task start (WM_TASK_STARTED) marks the picture stale. The window thread
// never waits for the render thread without a limit and never takes the
// task's input image.

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/views/PreviewRenderer.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class CWindowMessageTarget;

class CPreviewWnd : public QWidget, public IPreviewWindowHost {
    Q_OBJECT
public:
    CPreviewWnd(std::unique_ptr<CPreviewRenderer> pRenderer, int32_t nId, QWidget* pParent = nullptr);
    // Unbinds the window from its task and stops the render thread.
    ~CPreviewWnd() override;

    void SetTask(CTask* pTask, IMessageTarget* pImageWindow) override;
    bool FreeImages() override;
    using IMessageTarget::PostMessage;
    // Any thread: WM_TASK_STARTED marks the picture stale and repaints.
    bool PostMessage(const SPostedMessage& message) override;

    CPreviewRenderer& GetRenderer() { return *m_pRenderer; }
    // The picture drawn by the last paint (tests).
    const QImage& GetShownPicture() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

    std::unique_ptr<CPreviewRenderer> m_pRenderer;
    IMessageTarget* m_pImageWindow = nullptr;

private:
    void Unbind();
    void RepaintSoon();

    std::unique_ptr<CWindowMessageTarget> m_pMessages;
    QImage m_shown;
    bool m_bRetryPending = false;
};

class CSharpnessPreviewWnd : public CPreviewWnd {
    Q_OBJECT
public:
    explicit CSharpnessPreviewWnd(int32_t nId, QWidget* pParent = nullptr);

    // The centre of the project view as an offset from the image centre;
    // false when the view shows no image.
    void SetCentreSource(std::function<bool(int32_t&, int32_t&)> pfnCentre) { m_pfnCentre = std::move(pfnCentre); }
    // The sharpen record and the view's centre; false without a source view
    // or when nothing changed. Repaints otherwise.
    bool SetPreviewParams(const CTaskParamsSharpen& params);

private:
    std::function<bool(int32_t&, int32_t&)> m_pfnCentre;
};

class CVignettePreviewWnd : public CPreviewWnd {
    Q_OBJECT
public:
    explicit CVignettePreviewWnd(int32_t nId, QWidget* pParent = nullptr);

    // The vignetting record (null: none); false when its amount, radius and
    // sharpness are those shown. Repaints otherwise.
    bool SetPreviewParams(const CTaskParamsVignetting* pParams);
};
