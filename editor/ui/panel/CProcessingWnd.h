#pragma once
// The processing side of the project editing frame, in its "Processing"
// pane: the navigator panel on top (toolbar, zoom slider, navigator image,
// histogram) and under it the tab control with the "HDR", "Basic" and
// "Filters" pages, one task panel each. The window forwards every row's
// report to its frame and shows, at the frame's idle updates, what the
// document holds (see editor/app/views/PanelStates.h). The group windows
// (editor/ui/tasks) are made and updated by their control id; ids not built
// yet get plain widgets of their size.

#include "editor/app/views/PanelStates.h"
#include "editor/app/views/TaskParamMessages.h"
#include "editor/ui/panel/TaskPanelRows.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

class CBorderTabCtrl;
class CCustomSliderCtrl;
class CFilesFrame;
class CProcessingTaskPanel;
class CTaskPanelGroup;
class CVelantrixDoc;

// Id of the histogram window of the navigator panel (the navigator image
// and the zoom slider have theirs beside the image view).
constexpr int32_t IDC_HISTOGRAM = 1638;
// Ids of the group windows without a row.
constexpr int32_t IDC_WHITE_BALANCE_WND = 1715;
constexpr int32_t IDC_CURVE_TABS = 1864;
constexpr int32_t IDC_HSL_TABS = 1874;
constexpr int32_t IDC_GRADIENT_LIST = 1890;
constexpr int32_t IDC_GRADIENT_PREVIEW = 1893;
constexpr int32_t IDC_GRADIENT_WND = 1894;

// Sizes of the processing side at a screen DPI.
struct SProcessingMetrics {
    explicit SProcessingMetrics(int32_t nDpi);
    // n at 96 DPI scaled to the screen.
    int32_t Scale(int32_t n) const { return n * nDpi / 96; }

    int32_t nDpi;
    // Row width and toolbar height.
    int32_t W;
    int32_t T;
    int32_t nNavigatorImage;
    int32_t nHistogram;
    // Height of the navigator panel.
    int32_t N;
    // Height of the windows of the gradient and the previews.
    int32_t nHalfWindow;
};

class CProcessingWnd : public QWidget, public ITaskParamSink {
    Q_OBJECT
public:
    CProcessingWnd(CFilesFrame* pFrame, const SProcessingMetrics& metrics);

    // Builds the panels, groups and rows; false when one could not be made.
    bool Create();

    void OnTaskParamChanged(int32_t nValue, int32_t nId, int32_t nMode) override;

    // The page of a task panel (-1 for another).
    int32_t GetPage(const CProcessingTaskPanel* pPanel) const;
    CProcessingTaskPanel* GetPanel(int32_t nPage) const;
    CProcessingTaskPanel* GetUpperPanel() const { return m_pUpper; }
    CBorderTabCtrl* GetTabs() const { return m_pTabs; }
    CCustomSliderCtrl* GetZoomSlider() const { return m_pZoom; }
    // The row with the control id; null when there is none.
    CTaskPanelDlg* FindRow(int32_t nId) const;
    // The group window with the control id (nPage: the page of a tab
    // control's window); null when there is none.
    QWidget* FindTaskWindow(int32_t nId, int32_t nPage = 0) const;
    const SProcessingMetrics& GetMetrics() const { return m_metrics; }
    // What a report needs besides its value (levels of the histogram window,
    // slot of the white balance window, the selected curve tab).
    const STaskParamContext& GetContext() const { return m_ctx; }

    // The idle update: the histogram's levels, then the shown page's group
    // states and rows.
    void Update(CVelantrixDoc& doc, size_t nImages);

    // The stored page and navigator state, and their saving.
    void RestoreState();
    void SaveState() const;

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    CTaskPanelGroup* AddGroup(CProcessingTaskPanel* pPanel, int32_t nCaptionId, const char* pszCaption, bool bExpanded,
        bool bCheckBox = true, bool bIcon = true);
    // The window of a group (id, W x height).
    QWidget* AddWindow(CTaskPanelGroup* pGroup, int32_t nId, int32_t nHeight, const char* pszName);
    // A group window by its id, page nPage of a tab control's; a stand-in
    // for the ids not built yet.
    QWidget* CreateTaskWindow(int32_t nId, int32_t nPage, const QString& strName, QWidget* pParent);
    // A group window and the id it was made for.
    struct STaskWindow {
        int32_t nId;
        int32_t nPage;
        QWidget* pWnd;
    };
    // The idle update of a group window: what the document holds.
    void UpdateTaskWindow(const STaskWindow& w, CVelantrixDoc& doc, bool bImages);
    static bool IsOnPage(const QWidget* pWnd, const CProcessingTaskPanel* pPanel);
    CVelantrixDoc* GetDocument() const;
    // The offset of the project view's centre from its image's centre.
    bool GetViewCentre(int32_t& x, int32_t& y) const;
    QWidget* AddToolbar(CTaskPanelGroup* pGroup, int32_t nToolbarId);
    bool AddSlider(CTaskPanelGroup* pGroup, int32_t nId, const char* pszCaption, int32_t nValue, int32_t nMin,
        int32_t nMax, int32_t nPage, int32_t nTick);
    bool AddCheck(CTaskPanelGroup* pGroup, int32_t nId, const char* pszCaption, int32_t nState);
    bool AddText(CTaskPanelGroup* pGroup, int32_t nId);
    void AddSeparator(CTaskPanelGroup* pGroup);
    CBorderTabCtrl* AddCurveTabs(
        CTaskPanelGroup* pGroup, int32_t nId, const std::vector<const char*>& pages, int nPadX, int nMinWidth);

    bool CreateUpperPanel();
    bool CreateBasicPage();
    bool CreateFiltersPage();
    bool CreateHdrPage();
    CProcessingTaskPanel* NewPanel(bool bLayerTheme, bool bOneGroupOpen);
    // Places the upper panel and the tab control; bCollapsing: the upper
    // group is about to close.
    void Layout(bool bCollapsing);
    void OnZoomScroll(int nCode);

    CFilesFrame* m_pFrame;
    SProcessingMetrics m_metrics;
    CProcessingTaskPanel* m_pUpper = nullptr;
    CBorderTabCtrl* m_pTabs = nullptr;
    CProcessingTaskPanel* m_pPanels[kProcessingPageCount] = {};
    CCustomSliderCtrl* m_pZoom = nullptr;
    QWidget* m_pHistogram = nullptr;
    CBorderTabCtrl* m_pCurveTabs = nullptr;
    CBorderTabCtrl* m_pHslTabs = nullptr;
    std::map<int32_t, CTaskPanelDlg*> m_rows;
    std::vector<STaskWindow> m_taskWindows;
    STaskParamContext m_ctx;
};

// The frame's property that holds its processing window.
inline constexpr const char* kProcessingWndProperty = "vxProcessingWnd";
// The processing window of a project editing frame (null before its panes
// are built).
CProcessingWnd* GetProcessingWnd(const CFilesFrame* pFrame);
