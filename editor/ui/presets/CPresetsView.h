#pragma once
// The view of the presets frame: the presets list filling it, the keys of
// the presets (table 151), the list's context menu and the commands of the
// frame's toolbar: preset set and LUT folder, sort, refresh and thumbnail
// size. The shown folder follows the setting "PresetFolder"; the thumbnail
// size the setting "ThumbSize" (a step; the edge is 25 x step + 80).

#include "editor/app/commands/CommandRouting.h"
#include "editor/app/document/CDocument.h"
#include "editor/app/views/PresetPanelLogic.h"

#include <QWidget>

#include <functional>

class CPresetCtrl;
class CVelantrixDoc;
class CEditorFrame;

class CPresetsView : public QWidget, public IDocumentView, public ICommandTarget {
    Q_OBJECT
public:
    // Builds the list (see IsCreated) and shows the folder of the setting.
    CPresetsView(CEditorFrame* pFrame, CVelantrixDoc* pDoc, QWidget* pParent = nullptr);
    ~CPresetsView() override;

    // False when the list's private chain could not be built.
    bool IsCreated() const { return m_bCreated; }
    CPresetCtrl* GetList() const { return m_pList; }

    // The step at which n thumbnails fit above each other into the view
    // (into the main window while the view has no size yet).
    int32_t FitThumbSteps(int32_t nCount) const;
    // Stores the step in "ThumbSize" and gives the list that size.
    void SetThumbStep(int32_t nStep);
    // Shows the folder of a set command (33017..33025).
    void OnPresetSet(int32_t nId);

    // The 3D LUT download dialog; returns whether "Don't show this message
    // again" was ticked. Replaceable for tests.
    std::function<bool(const SLutDownloadText&)> m_pfnLutDownloadDialog;
    // Called when the step changes (the frame's slider follows).
    std::function<void(int32_t)> m_pfnStepChanged;

    // IDocumentView: hint 1 (the project's images changed) hands the
    // project's images to the list.
    void OnUpdate(CDocument* pSender, int64_t nHint) override;
    int32_t GetFrameKey() const override { return IDR_PRESETS_FRAME; }

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;

private:
    bool ShowLutDownloadDialog(const SLutDownloadText& text);
    // Shows the folder of a slot; false, with an empty list that says why,
    // when it cannot be opened.
    bool ShowSlotFolder(int32_t nSlot);
    // Whether Delete and Rename may act on the shown folder: one of the
    // user's own that is on show, never the program's.
    bool CanEditShownFolder() const;
    void SortList(int32_t nKey);

    CEditorFrame* m_pFrame;
    CVelantrixDoc* m_pDoc;
    CPresetCtrl* m_pList = nullptr;
    bool m_bCreated = false;
};
