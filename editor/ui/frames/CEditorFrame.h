#pragma once
// The editing frames of a project: the frame shell every editing frame
// shares (CEditorFrame) and the project editing frame (CFilesFrame). A frame
// is a QMainWindow shown as one tab of the main window; its panes are dock
// widgets. It never closes by itself: it goes with its project's document,
// which the document template closes.
//
// The commands every editing frame handles: open and add images, preview
// size, the histogram's display and neutral values, store and restore
// settings, its panes and full screen. Their registry values ("Histogram%d"
// and "Tasks%d", %d the frame id) are read once the panes are built and
// written when the frame is destroyed (DestroyFrame).

#include "editor/app/commands/CommandRouting.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CAImage;
class CAImageScrollNaviWnd;
class CAImageView;
class CCustomSliderCtrl;
class CFilesView;
class CProcessingTaskPanel;
class CTask;
class CThumbEditorProject;
class CVelantrixDoc;
class IProjectStrip;
class QDockWidget;

// The id of the project editing frame: its menu and keyboard table, its
// registry values and the view key of its tasks.
constexpr int32_t IDR_EDITOR_FRAME_FILES = 155;

// The name of a frame's setting: the name followed by the number
// ("PaneSource155").
std::string NumberedSetting(const char* pszName, int32_t n);

class CEditorFrame : public QMainWindow, public ICommandTarget {
    Q_OBJECT
public:
    // The histogram display flags: bit 0 luminance mode (else RGB), bit 1
    // level handles shown.
    static constexpr int32_t kHistogramLuminance = 1;
    static constexpr int32_t kHistogramLevels = 2;

    CEditorFrame(int32_t nFrameId, CVelantrixDoc* pDoc, QWidget* pParent = nullptr);
    ~CEditorFrame() override;

    // Builds the panes (CreatePanes) and applies the stored panel states;
    // false when a pane could not be built (the frame is then unusable).
    bool Create();
    // Writes the frame's registry values and the panes' state; called once,
    // before the frame is deleted.
    void DestroyFrame();

    int32_t GetFrameId() const { return m_nFrameId; }
    // The menu and keyboard table shown while the frame is the active tab.
    virtual int32_t GetMenuId() const { return m_nFrameId; }
    CVelantrixDoc* GetDocument() const { return m_pDoc; }
    // The view that gets commands first; null in a frame without one.
    virtual CAImageView* GetActiveView() const { return nullptr; }
    // The active view's commands (the first stop of the command route).
    virtual ICommandTarget* GetActiveViewTarget() const { return nullptr; }

    // Called right after the frame is made.
    virtual void OnFrameLoaded() { }
    // Full-screen mode of the main window went on or off.
    virtual void OnFullScreen(bool /*bOn*/) { }
    // Builds the frame's panes; false ends the frame's creation.
    virtual bool CreatePanes() { return true; }
    // Writes the panes' state into the registry.
    virtual void SavePaneState() { }
    // The frame became the active tab: refreshes its panes at once.
    virtual void OnActivateFrame() { }

    // A view shows a new display image: the histogram and the navigator
    // follow it.
    void UpdateFrameImage(CAImage* pImage, CTask* pTask);

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    // The task panels whose expanded groups the frame keeps in "Tasks%d",
    // with each value's number: "Basic" the frame id n, "Filters" n + 2,
    // "HDR" n + 4. A frame without one of them has null there.
    std::vector<std::pair<int32_t, CProcessingTaskPanel*>> GetStoredPanels() const;

    // The dock of a pane id (181 to 199); null when the frame has none.
    QDockWidget* FindPane(int32_t nPaneId) const;
    int32_t GetHistogramFlags() const { return m_nHistogramFlags; }

    // Lets close() go through; only the document template closes a frame.
    void AllowClose() { m_bCloseAllowed = true; }

    // Set by the panes.
    CAImageScrollNaviWnd* m_pNavigator = nullptr;
    CProcessingTaskPanel* m_pPanelBasic = nullptr;
    CProcessingTaskPanel* m_pPanelHdr = nullptr;
    CProcessingTaskPanel* m_pPanelFilters = nullptr;
    // The histogram window (a CHistogramWnd of the processing pane).
    QWidget* m_pHistogram = nullptr;

signals:
    // The frame shows a new display image (image, task; either may be null).
    void frameImageChanged(CAImage* pImage, CTask* pTask);

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    // Adds a dock for the pane id with its caption and contents.
    QDockWidget* AddPane(int32_t nPaneId, const QString& strCaption, QWidget* pContents, Qt::DockWidgetArea area);

private:
    void OnPreviewSize(int32_t nId);
    int32_t GetPreviewSizeIndex() const;
    void StoreSettings();
    void RestoreSettings();

    const int32_t m_nFrameId;
    CVelantrixDoc* m_pDoc;
    int32_t m_nHistogramFlags = kHistogramLevels;
    bool m_bCloseAllowed = false;
    bool m_bDestroyed = false;
    std::vector<std::pair<int32_t, QDockWidget*>> m_panes;
};

// The project editing frame: the image view in the middle, the project
// image strip in the "Source Images" pane at the bottom and the processing
// pane at the right.
class CFilesFrame : public CEditorFrame {
    Q_OBJECT
public:
    explicit CFilesFrame(CVelantrixDoc* pDoc, QWidget* pParent = nullptr);
    ~CFilesFrame() override;

    CAImageView* GetActiveView() const override;
    ICommandTarget* GetActiveViewTarget() const override;
    void OnFullScreen(bool bOn) override;
    bool CreatePanes() override;
    void SavePaneState() override;
    void OnActivateFrame() override;

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    // The processing pane (defined with the panes of the processing side).
    bool CreateProcessingPane();
    // A task panel row changed a value (value, control id, undo mode).
    void OnTaskParamChanged(int32_t nValue, int32_t nId, int32_t nMode);
    // A group's caption check box of a task panel was clicked.
    void OnTaskPanelButton(CProcessingTaskPanel* pPanel, int nGroup);
    // Refreshes the panes from the document; called on the window thread's
    // idle timer while the frame is the active one.
    void OnIdleUpdate();

    // The strip commands go to the strip only.
    static bool IsStripCommand(int32_t nId);

    // The strip the document shows its images in.
    IProjectStrip* GetProjectStrip() const { return m_pProjectStrip; }
    QWidget* GetSourceImagesWidget() const { return m_pSourceImages; }

    CThumbEditorProject* m_pStrip = nullptr;
    CFilesView* m_pView = nullptr;
    // The zoom slider of the navigator panel (set by the processing pane).
    CCustomSliderCtrl* m_pZoomSlider = nullptr;

signals:
    // The pane state is being written (processing pane: page, navigator).
    void savingPaneState();

protected:
    // While the strip has the focus its own keys go to it first.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    // The strip's commands and keys.
    ICommandTarget* m_pStripCommands = nullptr;
    IProjectStrip* m_pProjectStrip = nullptr;
    QWidget* m_pSourceImages = nullptr;
};
