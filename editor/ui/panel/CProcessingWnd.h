#pragma once
// The processing side of the project editing frame, in its "Processing"
// pane: the navigator panel on top (toolbar, zoom slider, navigator image,
// histogram) and under it the tab control with the "HDR", "Basic" and
// "Filters" pages, one task panel each. The window forwards every row's
// report to its frame and shows, at the frame's idle updates, what the
// document holds (see editor/app/views/PanelStates.h). The task windows of
// the groups (histogram, white balance, curves, ...) are made by id in
// CreateTaskWindow; an id without a window of its own gets a plain widget of
// its size.

#include "editor/app/views/PanelStates.h"
#include "editor/app/views/TaskParamMessages.h"
#include "editor/ui/panel/TaskPanelRows.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class CAImage;
class CBorderTabCtrl;
class CCustomSliderCtrl;
class CFilesFrame;
class CHistogramWnd;
class CCmdUI;
class CHSLWnd;
class CRGBWnd;
class CTask;
class CWhiteBalanceWnd;
class CProcessingTaskPanel;
class CTaskPanelGroup;
class CTaskToolBar;
class QScrollArea;
class QToolButton;
class CVelantrixDoc;

// Id of the histogram window of the navigator panel (the navigator image
// and the zoom slider have theirs beside the image view).
constexpr int32_t IDC_HISTOGRAM = 1638;
// Ids of the group windows without a row.
constexpr int32_t IDC_WHITE_BALANCE_WND = 1715;
constexpr int32_t IDC_CURVE_TABS = 1864;
// Pages of the curve tab control: all channels, red, green, blue.
constexpr int32_t IDC_CURVE_RGB = 1863;
constexpr int32_t IDC_CURVE_R = 1860;
constexpr int32_t IDC_CURVE_G = 1861;
constexpr int32_t IDC_CURVE_B = 1862;
constexpr int32_t IDC_HSL_TABS = 1874;
// Pages of the colour curve tab control: saturation by lightness, saturation
// by hue, hue.
constexpr int32_t IDC_HSL_SAT_BY_LIGHTNESS = 1871;
constexpr int32_t IDC_HSL_SAT_BY_HUE = 1870;
constexpr int32_t IDC_HSL_HUE = 1872;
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
    // The scroll area of the pane's page (a scroll bar only when the pane is
    // too low for the navigator panel and the tabs).
    QScrollArea* GetScrollArea() const { return m_pScroll; }
    CBorderTabCtrl* GetTabs() const { return m_pTabs; }
    CCustomSliderCtrl* GetZoomSlider() const { return m_pZoom; }
    CBorderTabCtrl* GetCurveTabs() const { return m_pCurveTabs; }
    // The task window with the control id; null when there is none.
    QWidget* FindWindow(int32_t nId) const;
    CHistogramWnd* GetHistogramWnd() const { return m_pHistogramWnd; }
    CWhiteBalanceWnd* GetWhiteBalanceWnd() const { return m_pWhiteBalanceWnd; }
    // The curve window of a channel (0 all, 1 red, 2 green, 3 blue).
    CRGBWnd* GetCurveWnd(int32_t nChannel) const;
    // The row with the control id; null when there is none.
    CTaskPanelDlg* FindRow(int32_t nId) const;
    // The group window with the control id (nPage: the page of a tab
    // control's window); null when there is none.
    QWidget* FindTaskWindow(int32_t nId, int32_t nPage = 0) const;
    const SProcessingMetrics& GetMetrics() const { return m_metrics; }
    // What a report needs besides its value (levels of the histogram window,
    // slot of the white balance window, the selected curve tab).
    const STaskParamContext& GetContext() const { return m_ctx; }

    // The commands that act on a group window rather than on the document:
    // the curve point commands on the curve window of the selected tab of
    // the RGB channels (33111-33113) and of the colours (33121-33125), and
    // "Lights" (32882) on the white balance window. False for another id.
    bool OnCommand(int32_t nId);
    bool OnUpdateCommand(CCmdUI& ui);

    // Every row reports the input it has in progress (a slider held, a
    // number typed and not yet reported).
    void EndInput();

    // The idle update: the histogram's levels, then the shown page's group
    // states, rows and windows, then the group toolbars.
    void Update(CVelantrixDoc& doc, size_t nImages);

    // The stored page and navigator state, and their saving.
    void RestoreState();
    void SaveState() const;

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    CTaskPanelGroup* AddGroup(CProcessingTaskPanel* pPanel, int32_t nCaptionId, const char* pszCaption, bool bExpanded,
        bool bCheckBox = true, bool bIcon = true);
    // The task window with the control id, or null when the id has none.
    QWidget* CreateTaskWindow(int32_t nId, QWidget* pParent);
    // The window of the group with the id, W x height; null when the id
    // has no task window.
    QWidget* AddWindow(CTaskPanelGroup* pGroup, int32_t nId, int32_t nHeight);
    // The frame shows a new image: the histogram window follows it.
    void OnFrameImage(CAImage* pImage, CTask* pTask);
    // Hands the shown image's histograms to the histogram window once its
    // display copy is made and free; tries again a little later until then.
    void TakeHistograms();
    // The idle update without the toolbars.
    void UpdatePanes(CVelantrixDoc& doc, size_t nImages);
    // The idle update of the colour task's windows.
    void UpdateTaskWindows(CVelantrixDoc& doc, size_t nImages, int32_t nPage);
    // The idle update of a group window other than the colour task's (see
    // UpdateTaskWindows): what the document holds.
    void UpdateTaskWindow(int32_t nId, QWidget* pTaskWnd, CVelantrixDoc& doc, bool bImages);
    static bool IsOnPage(const QWidget* pWnd, const CProcessingTaskPanel* pPanel);
    CVelantrixDoc* GetDocument() const;
    // The curve windows of the selected tabs; null when there is none.
    CRGBWnd* GetSelectedCurveWnd() const;
    CHSLWnd* GetSelectedHslWnd() const;
    // The offset of the project view's centre from its image's centre.
    bool GetViewCentre(int32_t& x, int32_t& y) const;
    // The group's toolbar, W x T.
    CTaskToolBar* AddToolbar(CTaskPanelGroup* pGroup, int32_t nToolbarId);
    // The buttons' enabled and checked states from the command route.
    void UpdateToolbars();
    bool AddSlider(CTaskPanelGroup* pGroup, int32_t nId, const char* pszCaption, int32_t nValue, int32_t nMin,
        int32_t nMax, int32_t nPage, int32_t nTick);
    bool AddCheck(CTaskPanelGroup* pGroup, int32_t nId, const char* pszCaption, int32_t nState);
    bool AddText(CTaskPanelGroup* pGroup, int32_t nId);
    void AddSeparator(CTaskPanelGroup* pGroup);
    // A tab control with one window per page (id, caption).
    CBorderTabCtrl* AddCurveTabs(CTaskPanelGroup* pGroup, int32_t nId,
        const std::vector<std::pair<int32_t, const char*>>& pages, int nPadX, int nMinWidth);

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
    // The page that holds the upper panel and the tab control, and the
    // scroll area it lies in.
    QScrollArea* m_pScroll = nullptr;
    QWidget* m_pContent = nullptr;
    CProcessingTaskPanel* m_pUpper = nullptr;
    CBorderTabCtrl* m_pTabs = nullptr;
    CProcessingTaskPanel* m_pPanels[kProcessingPageCount] = {};
    CCustomSliderCtrl* m_pZoom = nullptr;
    QWidget* m_pHistogram = nullptr;
    CHistogramWnd* m_pHistogramWnd = nullptr;
    CWhiteBalanceWnd* m_pWhiteBalanceWnd = nullptr;
    std::map<int32_t, QWidget*> m_windows;
    // The group toolbars.
    std::vector<CTaskToolBar*> m_toolBars;
    // The image whose histograms the histogram window waits for.
    CAImage* m_pHistogramImage = nullptr;
    CTask* m_pHistogramTask = nullptr;
    int m_nHistogramTries = 0;
    QTimer* m_pHistogramRetry = nullptr;
    CBorderTabCtrl* m_pCurveTabs = nullptr;
    CBorderTabCtrl* m_pHslTabs = nullptr;
    std::map<int32_t, CTaskPanelDlg*> m_rows;
    STaskParamContext m_ctx;
};

// The frame's property that holds its processing window.
inline constexpr const char* kProcessingWndProperty = "vxProcessingWnd";
// The processing window of a project editing frame (null before its panes
// are built).
CProcessingWnd* GetProcessingWnd(const CFilesFrame* pFrame);
