#pragma once
// The presets list: the thumbnails of one preset or LUT folder, each
// rendered on the project's own images by a private document (the list's
// renderer) on one loader thread. Choosing a thumbnail (Enter, double
// click, "Select") applies the file to the project document.
//
// The private document is touched by the window thread only while the
// loader is stopped: a new size, a refresh and a change of the project's
// images stop it first and discard every preview.
//
// Files dragged onto the list go as CPresetListDrop decides: images are the
// main window's (they open as one project), files of the list's kind are
// copied into a folder of the user's own, and a refusal shows its reason
// beside the pointer.

#include "editor/app/document/PresetPreviewRenderer.h"
#include "editor/app/views/PresetListDrop.h"
#include "thumbs/ui/CThumbFileCtrl.h"

#include <functional>

class CVelantrixDoc;

class CPresetCtrl : public CThumbFileCtrl {
    Q_OBJECT
public:
    explicit CPresetCtrl(QWidget* pParent = nullptr);
    ~CPresetCtrl() override;

    // Builds the private chain; false when it cannot be built (the list is
    // then unusable).
    bool Create();
    // The project the presets are applied to (not owned).
    void SetProjectDocument(CVelantrixDoc* pDoc) { m_pProjectDoc = pDoc; }
    CVelantrixDoc* GetProjectDocument() const { return m_pProjectDoc; }
    CPresetPreviewRenderer& GetRenderer() { return m_renderer; }

    // Whether the list's frame is the active tab (asked while drawing).
    void SetFrameActiveTest(std::function<bool()> test) { m_isFrameActive = std::move(test); }
    // Runs a command of the view's keys; false when the key is not the
    // view's (the list handles it itself).
    void SetKeyCommandHandler(std::function<bool(int32_t)> handler) { m_keyCommand = std::move(handler); }
    // Called after a preset was applied to the project.
    void SetAppliedHandler(std::function<void()> handler) { m_applied = std::move(handler); }
    // Whether labels may be edited and files deleted in the shown folder.
    void SetEditAllowed(std::function<bool()> allowed) { m_editAllowed = std::move(allowed); }

    // Says what the empty list shows while its folder cannot be opened (why
    // the set cannot be shown), asked each time the folder is found so: when
    // shown, read again, or gone while on show. An empty text, or none
    // given, is the plain "Invalid path".
    void SetUnavailableText(std::function<QString()> text);
    QString InvalidFolderText() const override;

    std::unique_ptr<CThumbItem> CreateItem() override;
    // One loader; with "PresetProcess" off the scan queues nothing and only
    // the rows drawn are rendered.
    void StartLoaders() override;
    // Applies the first selected file to the project: a preset with one
    // undo entry and a restart, a LUT through the 3D LUT task. False when
    // nothing is selected or the file could not be applied.
    bool ActivateSelection() override;
    // Loader stopped, private document emptied, cache cleared, the folder
    // read again and every preview rendered again.
    void Refresh() override;
    // A new size discards the previews and the private document's images.
    void SetThumbSize(int nSize, bool bForce) override;
    // The project's images: when they differ from the private ones (the
    // noise-reduction option aside) every preview is rendered again. True
    // when they differed.
    bool SyncSourceImages(const CTaskParamsLoad& project);
    // While scanned rows are not queued and the frame is not the active
    // tab, the rows show their names only and nothing is rendered.
    bool ShouldDrawThumbnails() const override;
    bool CanRename() const override;
    // A preset or LUT keeps its extension through a rename: without it the
    // file would drop out of the list.
    bool KeepsExtensionOnRename() const override { return true; }
    // Whether files may be added to the shown folder: one of the user's own
    // (where labels may be edited), never inside the program's data folder.
    bool IsOwnFolder() const;

protected:
    ThumbItemFactory MakeItemFactory() const override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    bool event(QEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dragLeaveEvent(QDragLeaveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    SPresetListDrop DecideDrop(const QDropEvent& event) const;
    void AnswerDrag(QDragMoveEvent& event);
    void ReleasePrivateDocument();
    int32_t ListKind() const;

    CVelantrixDoc* m_pProjectDoc = nullptr;
    CPresetPreviewRenderer m_renderer;
    std::function<bool()> m_isFrameActive;
    std::function<bool(int32_t)> m_keyCommand;
    std::function<void()> m_applied;
    std::function<bool()> m_editAllowed;
    std::function<QString()> m_unavailable;
    // What the drag over the list would do, decided when it entered.
    SPresetListDrop m_drag;
};
