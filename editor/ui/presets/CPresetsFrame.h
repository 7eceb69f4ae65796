#pragma once
// The presets frame: the second editing frame of every project (id 151,
// its menu, its registry numbers). The presets view fills it; a vertical
// toolbar "Presets" at its left edge switches preset sets and LUT folders,
// saves a preset, sorts, refreshes and sets the thumbnail size with a
// slider.

#include "editor/ui/frames/CEditorFrame.h"

#include <QSlider>

class CPresetsView;
class QToolBar;

// The size slider of the presets toolbar: every move hands its position to
// the frame (OnThumbSizeChanged).
class CToolBarSlider : public QSlider {
    Q_OBJECT
public:
    explicit CToolBarSlider(QWidget* pParent = nullptr);
};

class CPresetsFrame : public CEditorFrame {
    Q_OBJECT
public:
    explicit CPresetsFrame(CVelantrixDoc* pDoc, QWidget* pParent = nullptr);
    ~CPresetsFrame() override;

    // The view and the toolbar; false when the view's list cannot be built.
    bool CreatePanes() override;
    ICommandTarget* GetActiveViewTarget() const override;
    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    // A new slider position: stored in "ThumbSize" and given to the list
    // when it differs from the stored one.
    void OnThumbSizeChanged(int32_t nPosition);

    CPresetsView* GetView() const { return m_pView; }
    CToolBarSlider* GetSlider() const { return m_pSlider; }
    QToolBar* GetToolBar() const { return m_pToolBar; }

private:
    CPresetsView* m_pView = nullptr;
    CToolBarSlider* m_pSlider = nullptr;
    QToolBar* m_pToolBar = nullptr;
};
