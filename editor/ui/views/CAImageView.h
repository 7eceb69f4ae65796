#pragma once
// The image views of the editing frames.
//
//  - CAImageView hosts one image window filling its area and owns the view
//    commands: zoom, fit, centre, save, clipboard, crop, the processed and
//    source switches. It shows the display image of its task's chain and
//    follows the processing thread's WM_TASK_PREVIEW_UPDATED (posted from
//    any thread; handled on the window thread).
//  - CFilesView is the view of the project editing frame: the crop tool, the
//    white-point, RGB-point and HSL-point pick tools and the status text of
//    the tool under the mouse. The document finds it as its IEditorView.
//
// The image window keeps zoom, pan, fit, tool and crop corners; the view
// sets and reads them. Only fit and split outlive the program, in the
// setting "View<frame id>" (bit 0 fit, bit 1 split).
//
// The views never own the images they show: they point at the tasks'
// display images and read pixels only under an image's lock, which they
// only try (a busy image leaves the command without effect).

#include "common/WindowMessageTarget.h"
#include "editor/app/commands/CommandRouting.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class CAImageBackgroundWnd;
class CEditorFrame;

// The pick tools of the project view (beside the table's view commands).
constexpr int32_t ID_SELECT_RGB_POINT = 33110;
constexpr int32_t ID_SELECT_HSL_POINT = 33120;
// Update-only ids the view answers: the navigator (its frame follows the
// view's visible part) and the frame's zoom slider.
constexpr int32_t IDC_NAVIGATOR = 1716;
constexpr int32_t IDC_ZOOM_SLIDER = 1717;

class CAImageView : public QWidget, public ICommandTarget {
    Q_OBJECT
public:
    // nFrameId: the id of the editing frame (155 or 151), which numbers the
    // view's setting. pFrame may be null (the view then updates no frame).
    CAImageView(CEditorFrame* pFrame, int32_t nFrameId, QWidget* pParent = nullptr);
    // Writes "View<frame id>".
    ~CAImageView() override;

    // False when the image window could not be made (its background
    // picture is missing); the view is then unusable.
    bool IsCreated() const;
    CAImageBackgroundWnd* GetImageWnd() const { return m_pImageWnd; }
    CEditorFrame* GetFrame() const { return m_pFrame; }
    int32_t GetFrameId() const { return m_nFrameId; }

    // The document the view shows; the image window applies its crop to it.
    void SetDocument(CVelantrixDoc* pDoc);
    CVelantrixDoc* GetDocument() const { return m_pDoc; }
    // The view's task (not owned): the chain's last task for the project view.
    void SetTask(CTask* pTask) { m_pTask = pTask; }
    CTask* GetTask() const { return m_pTask; }
    // The key of the tasks this view saves and copies when the processed
    // flag is off (0 until the document gives one).
    virtual int32_t GetViewKey() const { return 0; }

    bool IsProcessed() const { return m_bProcessed; }
    bool IsSplit() const { return m_bSplit; }
    bool IsSourceAvailable() const { return m_bSourceAvailable; }

    // Shows the display image: the chain's last task's when the processed
    // flag is on, else the rotate task's own; in split mode the rotate task's
    // own image in the left half. The frame's histogram and navigator follow.
    void ShowImage();
    // WM_TASK_PREVIEW_UPDATED: 0 a display image was rendered; 2 / 3 the
    // right button went down / up (the source is shown while it is held).
    void OnPreviewUpdated(int nCode);
    // WM_VIEW_SHOW_PROCESSED: the view leaves its tool.
    void OnViewShowProcessed();
    // Puts the output image of the chain (with the first task's ICC profile)
    // on the clipboard as PNG and BMP; nothing when memory runs out, and
    // nothing but the document's refusal when there is no output (a pass
    // runs, or the last one failed).
    void CopyToClipboard();

    // Messages from any thread (WM_TASK_PREVIEW_UPDATED,
    // WM_VIEW_SHOW_PROCESSED), handled in order on the window thread.
    IMessageTarget* GetMessageTarget() { return m_pMessages.get(); }

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

protected:
    // The key of save and copy: -1 (the chain's last task) while the
    // processed flag is on, else the view key.
    int32_t GetCommandKey() const;
    // A pass is running (its thread exists and has not ended).
    bool IsProcessingRunning() const;
    // The nearest rotate task from the view's task backwards (included).
    CTask* FindRotateTask() const;
    // The display image of the rotate task, null without one.
    CAImage* GetSourceImage() const;
    // Shows pImage (pSecond in the left half when bSplit) and tells the frame.
    void ShowImages(CAImage* pImage, CAImage* pSecond, bool bSplit);
    void SetTool(int nTool);
    int GetTool() const;
    void SetSourceAvailableFlag(bool bAvailable) { m_bSourceAvailable = bAvailable; }

    virtual void HandleMessage(const SPostedMessage& message);
    // A left button release in the image window (window position).
    virtual void OnImageLButtonUp(QPoint /*pos*/, Qt::KeyboardModifiers /*modifiers*/) { }
    // The right button reached the view itself.
    virtual void OnViewRButtonDown() { }

    void resizeEvent(QResizeEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;

private:
    void ToggleSplit();

    CEditorFrame* m_pFrame;
    const int32_t m_nFrameId;
    CVelantrixDoc* m_pDoc = nullptr;
    CTask* m_pTask = nullptr;
    CAImageBackgroundWnd* m_pImageWnd = nullptr;
    bool m_bProcessed = true;
    bool m_bSourceAvailable = true;
    bool m_bSplit = false;
    std::unique_ptr<CWindowMessageTarget> m_pMessages;
};

// What the pick tools read from the frame's panes: the white balance
// window's slot (0 main, 1 highlights), the selected page of the RGB curve
// tabs (0 luminance, 1 red, 2 green, 3 blue) and of the HSL tabs. Unset: 0.
struct SPickToolContext {
    std::function<int32_t()> pfnWhiteBalanceSlot;
    std::function<int32_t()> pfnCurvePage;
    std::function<int32_t()> pfnHslPage;
};

class CFilesView : public CAImageView, public IEditorView {
    Q_OBJECT
public:
    // The project view of pFrame (frame id 155 when pFrame is null).
    CFilesView(CEditorFrame* pFrame, QWidget* pParent = nullptr);
    // Lets go of the document and of the tasks that post to the view; a
    // running pass is stopped first (the view goes only when its project
    // closes).
    ~CFilesView() override;

    // Attaches the view to the document (added to its views; tasks reach it
    // once the document binds it).
    void AttachDocument(CVelantrixDoc* pDoc);

    // Ends a white-point pick: the slot's earlier colour is written back
    // and processing restarts from the colour task. False when no pick was
    // active.
    bool CancelWhitePointPick();

    int32_t GetViewKey() const override { return IDocumentView::m_nViewKey; }

    // IEditorView
    void OnUpdate(CDocument* pSender, int64_t nHint) override;
    int32_t GetFrameKey() const override;
    // The window of the frame whose dynamic property "controlId" is nId
    // and that is a preview window host; null when there is none.
    IPreviewWindowHost* FindFrameWindow(int32_t nId) override;
    IMessageTarget* GetImageWindow() override { return m_pImageWndMessages.get(); }
    void SetSourceAvailable(bool bAvailable) override;
    void SetOverlayTask(CTask* pTask) override { SetTask(pTask); }
    using IMessageTarget::PostMessage;
    bool PostMessage(const SPostedMessage& message) override;

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    SPickToolContext m_toolContext;

protected:
    void OnImageLButtonUp(QPoint pos, Qt::KeyboardModifiers modifiers) override;
    void OnViewRButtonDown() override;

private:
    // The status text of the tool under the mouse (tool 1: not handled).
    bool UpdateStatusPane(CCmdUI& ui);
    int32_t ContextValue(const std::function<int32_t()>& fn) const { return fn ? fn() : 0; }
    // Writes the saved colour into the slot's picked colour of the colour
    // task's current record.
    void RestoreSavedColor(int32_t nSlot);
    // Whether the project has source images (the strip, else the load task).
    bool HasSourceImages() const;

    uint8_t m_savedColor[3] = { 0, 0, 0 };
    std::unique_ptr<CWindowMessageTarget> m_pImageWndMessages;
};
