// The processing window of the project editing frame: its panels, groups
// and rows, their layout and stored state, and the idle update that shows
// the document.

#include "editor/ui/panel/CProcessingWnd.h"
#include "editor/app/commands/CommandRouting.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/TaskPresetCommands.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/views/TaskWindowDrag.h"
#include "editor/app/views/TaskWindowStates.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/panel/CBorderTabCtrl.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"
#include "editor/ui/panel/CTaskToolBar.h"
#include "editor/ui/tasks/CGradientCtrl.h"
#include "editor/ui/tasks/CHSLWnd.h"
#include "editor/ui/tasks/CHistogramWnd.h"
#include "editor/ui/tasks/CPreviewWnd.h"
#include "editor/ui/tasks/CRGBWnd.h"
#include "editor/ui/tasks/CWhiteBalanceWnd.h"
#include "editor/ui/views/CAImageView.h"
#include "editor/ui/views/CAImageWnd.h"

#include <QDockWidget>
#include <QFile>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The frame's resource id, which numbers its registry values.
constexpr int32_t kFrameId = IDR_EDITOR_FRAME_FILES;
// The profile section that ProfileInt reads and SaveState writes; the stored tab and the navigator
// panel's open groups both live under it.
constexpr const char* kSettings = "Settings";

// Item data of groups with and without a check box.
constexpr uint32_t kCheckBoxGroup = 1;
// Read against the bit layout in the panel header, 1 sets only bit 0 (task on, check box drawn)
// and 5 sets bits 0 and 2 (task on, no check box drawn). AddGroup picks one of the two by its
// bCheckBox argument.
constexpr uint32_t kPlainGroup = 5;

// The caption height the tab control leaves above itself when the
// navigator starts collapsed.
constexpr int32_t kCollapsedCaption = 25;
// Room kept below the navigator panel for the tab strip and a few group
// captions: a pane lower than that scrolls.
constexpr int32_t kMinTabsHeight = 240;

// With no profile object every setting reads as its default, so the window starts on the first tab
// with the navigator group open.
int32_t ProfileInt(const char* pszName, int32_t nDefault)
{
    return theApp.pProfile != nullptr ? theApp.pProfile->GetProfileInt(kSettings, pszName, nDefault) : nDefault;
}

} // namespace

// A screen DPI of zero or less falls back to 96. nDpi is set in the initializer, so it is in place
// before the body's Scale calls.
SProcessingMetrics::SProcessingMetrics(int32_t nScreenDpi)
    : nDpi(nScreenDpi > 0 ? nScreenDpi : 96)
{
    W = Scale(285);
    T = Scale(30);
    // Two thirds of the row width, truncated. For W = 285: 285 × 0.666 = 189.81, giving 189.
    nNavigatorImage = static_cast<int32_t>(static_cast<float>(W) * 0.666f);
    // The width less 6, times 0.3, plus the 6 back. For W = 285: 279 × 0.3 + 6 = 89.7, giving 89.
    // This is the height of the histogram and of the white balance window.
    nHistogram = static_cast<int32_t>(static_cast<float>(W - 6) * 0.3f + 6.0f);
    // The height of the navigator panel while its group is open, used by Layout. It adds the zoom
    // slider's Scale(27), W × 0.66 for the navigator image, 2, the toolbar height T, Scale(25)
    // (the same count Layout uses as the least caption height) and the histogram.
    N = static_cast<int32_t>(static_cast<float>(Scale(27)) + static_cast<float>(W) * 0.66f + 2.0f
        + static_cast<float>(T) + static_cast<float>(Scale(25)) + static_cast<float>(nHistogram));
    // Half the width less 6, plus 6. For W = 285: 279 × 0.5 + 6 = 145.5, giving 145. The gradient,
    // sharpness and vignetting windows use this height.
    nHalfWindow = static_cast<int32_t>(static_cast<float>(W - 6) * 0.5f + 6.0f);
}

// The window is found through a QObject* held in a dynamic property of the frame. A null frame, a
// missing property or an object of another class all give null.
CProcessingWnd* GetProcessingWnd(const CFilesFrame* pFrame)
{
    if (pFrame == nullptr)
        return nullptr;
    return qobject_cast<CProcessingWnd*>(pFrame->property(kProcessingWndProperty).value<QObject*>());
}

// Only the scrolling page is built here. The panels, groups and tab control come from Create,
// which must run before Layout has anything to place.
CProcessingWnd::CProcessingWnd(CFilesFrame* pFrame, const SProcessingMetrics& metrics)
    : QWidget(pFrame)
    , m_pFrame(pFrame)
    , m_metrics(metrics)
{
    setObjectName(QStringLiteral("ProcessingWnd"));
    // Qt does not erase the background before painting. Layout keeps the scroll area over the
    // whole widget, so it paints every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The navigator panel and the tab control lie on one page that scrolls
    // when the pane is too low for both (a small screen).
    m_pScroll = new QScrollArea(this);
    m_pScroll->setObjectName(QStringLiteral("ProcessingScroll"));
    // Whatever takes the focus carries a name for a screen reader: the
    // page by the pane's title, each panel by its page, each window by
    // its group.
    m_pScroll->setAccessibleName(QStringLiteral("Processing"));
    m_pScroll->setFrameShape(QFrame::NoFrame);
    // Both bars start off; Layout switches the vertical one on when the pane is too low.
    m_pScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's size is set by Layout (m_pContent->resize), not taken from the viewport. That is
    // how the page can be higher than the pane and scroll.
    m_pScroll->setWidgetResizable(false);
    m_pContent = new QWidget;
    m_pContent->setObjectName(QStringLiteral("ProcessingPage"));
    // The scroll area takes ownership of the page. Every panel and the tab control are made as
    // children of m_pContent.
    m_pScroll->setWidget(m_pContent);
}

// The layer theme draws the caption check boxes. Only the Filters and HDR pages ask for it,
// together with the one-group-open rule; Basic and the navigator panel use the plain theme. Each
// panel starts as a child of the page, and addTab later moves the three page panels into the tab
// control.
CProcessingTaskPanel* CProcessingWnd::NewPanel(bool bLayerTheme, bool bOneGroupOpen)
{
    auto* pPanel = new CProcessingTaskPanel(m_pContent);
    if (bLayerTheme)
        pPanel->SetTheme(std::make_unique<CSlidersThemeLayer>());
    else
        pPanel->SetTheme(std::make_unique<CSlidersTheme>());
    pPanel->SetOneGroupOpen(bOneGroupOpen);
    return pPanel;
}

// The icon comes from the caption id. It is scaled to 16 × 16 without keeping the aspect ratio,
// and its path is checked first, so a missing resource leaves the icon null and the caption is
// drawn without one. The group is named "Group<id>" for lookups and tests.
CTaskPanelGroup* CProcessingWnd::AddGroup(CProcessingTaskPanel* pPanel, int32_t nCaptionId, const char* pszCaption,
    bool bExpanded, bool bCheckBox, bool bIcon)
{
    QPixmap icon;
    const QString strIcon = QStringLiteral(":/editor/task-%1.png").arg(nCaptionId);
    if (bIcon && QFile::exists(strIcon))
        icon = QPixmap(strIcon).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    CTaskPanelGroup* pGroup = pPanel->AddTaskGroup(
        QString::fromUtf8(pszCaption), bCheckBox, bExpanded, icon, bCheckBox ? kCheckBoxGroup : kPlainGroup);
    // AddTaskGroup can return null; every page builder treats that as a failed build and stops.
    if (pGroup != nullptr)
        pGroup->setObjectName(QStringLiteral("Group%1").arg(nCaptionId));
    return pGroup;
}

// Makes the window for the id as a child of pParent, or returns null for an unknown id (AddWindow
// and AddCurveTabs then skip it). Both document getters call the frame's GetDocument at each call,
// so the windows always see the frame's current document. The histogram and white balance cases
// also keep the pointer in a member.
QWidget* CProcessingWnd::CreateTaskWindow(int32_t nId, QWidget* pParent)
{
    const DocumentGetter document = [this] { return m_pFrame->GetDocument(); };
    auto documentSource = [this] { return GetDocument(); };
    switch (nId) {
    case IDC_GRADIENT_LIST: {
        auto* pList = new CGradientCtrl(&theApp.gradientPresets, nId, pParent);
        // The preset goes to the current document only when there is one. The list's selection is
        // cleared in either case.
        connect(pList, &CGradientCtrl::gradientPicked, this, [this, pList](int nItem) {
            if (CVelantrixDoc* pDoc = GetDocument())
                ApplyGradientListSelection(*pDoc, theApp.gradientPresets, nItem);
            pList->ClearSelection();
        });
        return pList;
    }
    case IDC_GRADIENT_WND: {
        auto* pWnd = new CGradientWnd(nId, pParent);
        pWnd->SetDocumentSource(documentSource);
        return pWnd;
    }
    case IDC_GRADIENT_PREVIEW:
        return new CGradientPreview(nId, pParent);
    case IDC_HSL_SAT_BY_LIGHTNESS:
    case IDC_HSL_SAT_BY_HUE:
    case IDC_HSL_HUE: {
        // Maps id to curve mode: IDC_HSL_HUE to the hue curve, IDC_HSL_SAT_BY_HUE to saturation,
        // and the remaining id to lightness-saturation. UpdateTaskWindow maps the mode back to the
        // matching point array.
        const int32_t nMode = nId == IDC_HSL_HUE
            ? HSL_CURVE_HUE
            : (nId == IDC_HSL_SAT_BY_HUE ? HSL_CURVE_SATURATION : HSL_CURVE_LIGHTNESS_SATURATION);
        auto* pWnd = new CHSLWnd(nMode, nId, pParent);
        pWnd->SetDocumentSource(documentSource);
        return pWnd;
    }
    case IDC_SHARPNESS_PREVIEW: {
        auto* pWnd = new CSharpnessPreviewWnd(nId, pParent);
        // The preview asks GetViewCentre for the offset of the shown part's centre from the image
        // centre, each time it needs it.
        pWnd->SetCentreSource([this](int32_t& x, int32_t& y) { return GetViewCentre(x, y); });
        return pWnd;
    }
    case IDC_VIGNETTING_PREVIEW:
        return new CVignettePreviewWnd(nId, pParent);
    case IDC_HISTOGRAM: {
        // Kept for UpdateTaskWindows, OnFrameImage and TakeHistograms. The display flags are read
        // from the frame here and again at every update.
        m_pHistogramWnd = new CHistogramWnd(kTaskViewKey, document, pParent);
        m_pHistogramWnd->SetDisplayFlags(m_pFrame->GetHistogramFlags());
        return m_pHistogramWnd;
    }
    case IDC_WHITE_BALANCE_WND:
        // Kept for OnCommand, OnUpdateCommand and UpdateTaskWindows, which read and toggle its
        // edited slot.
        return m_pWhiteBalanceWnd = new CWhiteBalanceWnd(document, pParent);
    case IDC_CURVE_RGB:
        // Channel 0 is the combined curve, 1 to 3 are R, G and B. This numbering matches
        // GetCurveWnd's table and the index into s.curves in UpdateTaskWindows.
        return new CRGBWnd(0, document, pParent);
    case IDC_CURVE_R:
        return new CRGBWnd(1, document, pParent);
    case IDC_CURVE_G:
        return new CRGBWnd(2, document, pParent);
    case IDC_CURVE_B:
        return new CRGBWnd(3, document, pParent);
    default:
        return nullptr;
    }
}

// A created window gets a fixed W × nHeight size, the group's caption as its screen reader name
// and a "controlId" property. It is then registered by id and stacked under the group's earlier
// controls. A second window with the same id replaces the first in m_windows.
QWidget* CProcessingWnd::AddWindow(CTaskPanelGroup* pGroup, int32_t nId, int32_t nHeight)
{
    QWidget* pWindow = CreateTaskWindow(nId, pGroup);
    if (pWindow == nullptr)
        return nullptr;
    pWindow->setObjectName(QStringLiteral("Window%1").arg(nId));
    pWindow->setProperty("controlId", nId);
    pWindow->setFixedSize(m_metrics.W, nHeight);
    pWindow->setAccessibleName(pGroup->GetCaption());
    m_windows[nId] = pWindow;
    pGroup->AddControl(pWindow);
    return pWindow;
}

// Null for an id never registered. The navigator and the zoom slider are made directly, never
// entered here, and so are never found.
QWidget* CProcessingWnd::FindWindow(int32_t nId) const
{
    const auto it = m_windows.find(nId);
    return it != m_windows.end() ? it->second : nullptr;
}

// Channels 0 to 3 pick from the table; any other channel, or a window missing or of another class,
// gives null.
CRGBWnd* CProcessingWnd::GetCurveWnd(int32_t nChannel) const
{
    static constexpr int32_t kIds[4] = { IDC_CURVE_RGB, IDC_CURVE_R, IDC_CURVE_G, IDC_CURVE_B };
    return nChannel >= 0 && nChannel < 4 ? qobject_cast<CRGBWnd*>(FindWindow(kIds[nChannel])) : nullptr;
}

// The page shown in the RGB tab control. It is null before that control exists or when the page is
// not a curve window.
CRGBWnd* CProcessingWnd::GetSelectedCurveWnd() const
{
    return m_pCurveTabs != nullptr ? qobject_cast<CRGBWnd*>(m_pCurveTabs->currentWidget()) : nullptr;
}

CHSLWnd* CProcessingWnd::GetSelectedHslWnd() const
{
    return m_pHslTabs != nullptr ? qobject_cast<CHSLWnd*>(m_pHslTabs->currentWidget()) : nullptr;
}

// Only slider rows get EndInput; check, text, combo and pair rows are passed over.
void CProcessingWnd::EndInput()
{
    for (const auto& [nId, pRow] : m_rows)
        if (auto* pSlider = dynamic_cast<CTaskSliderDlg*>(pRow))
            pSlider->EndInput();
}

// Returns true for every id in its three ranges, even when no window can act, so the caller knows
// the command was this window's. Returns false for all other ids.
bool CProcessingWnd::OnCommand(int32_t nId)
{
    if (nId == ID_WB_LIGHTS) {
        // The temperature row and the pick tool follow the slot at once,
        // not only at the next idle update.
        if (m_pWhiteBalanceWnd != nullptr)
            m_ctx.nWhiteBalanceSlot = m_pWhiteBalanceWnd->ToggleLights();
        return true;
    }
    if (nId >= ID_RGB_CURVE_FIRST && nId <= ID_RGB_CURVE_LAST) {
        CRGBWnd* pCurve = GetSelectedCurveWnd();
        if (pCurve == nullptr)
            return true;
        switch (nId) {
        // Offset 0 straightens the points and offset 1 deletes the selected point. Every later id
        // up to ID_RGB_CURVE_LAST resets the curve.
        case ID_RGB_CURVE_FIRST:
            pCurve->StraightenPoints();
            break;
        case ID_RGB_CURVE_FIRST + 1:
            pCurve->DeleteSelectedPoint();
            break;
        default:
            // The straight line has no gamma either; the window reports
            // this one itself.
            pCurve->ResetCurve();
            // Gamma 100 is the Gamma slider's default. SetGamma returns true only on a change, and
            // only then is the window repainted.
            if (pCurve->GetEditor().SetGamma(100))
                pCurve->update();
            pCurve->CommitCurve(pCurve->GetEditor().GetPoints(), true, kWindowUndoChange);
            break;
        }
        return true;
    }
    if (nId >= ID_HSL_CURVE_FIRST && nId <= ID_HSL_CURVE_LAST) {
        CHSLWnd* pHsl = GetSelectedHslWnd();
        if (pHsl == nullptr)
            return true;
        // Offsets 0 and 1 move the values up and down by one, 2 resets them and 3 deletes the
        // selected point. Any later offset clears all points and commits that as one undoable
        // window change.
        switch (nId - ID_HSL_CURVE_FIRST) {
        case 0:
            pHsl->MoveValues(1);
            break;
        case 1:
            pHsl->MoveValues(-1);
            break;
        case 2:
            pHsl->ResetValues();
            break;
        case 3:
            pHsl->DeleteSelectedPoint();
            break;
        default:
            pHsl->ClearPoints();
            pHsl->CommitPoints(true, kWindowUndoChange);
            break;
        }
        return true;
    }
    return false;
}

// Handles the same three ranges as OnCommand and returns false at once for any other id. Without a
// document the facts start from their defaults. The slot and the point flags come from this
// window's own windows, and GetTaskCommandState decides the enable state. A negative check leaves
// the check state as it is.
bool CProcessingWnd::OnUpdateCommand(CCmdUI& ui)
{
    const int32_t nId = ui.GetId();
    if (nId != ID_WB_LIGHTS && !(nId >= ID_RGB_CURVE_FIRST && nId <= ID_RGB_CURVE_LAST)
        && !(nId >= ID_HSL_CURVE_FIRST && nId <= ID_HSL_CURVE_LAST))
        return false;
    CVelantrixDoc* pDoc = GetDocument();
    STaskCommandFacts facts = pDoc != nullptr ? ReadTaskCommandFacts(*pDoc) : STaskCommandFacts();
    facts.nWhiteBalanceSlot = m_pWhiteBalanceWnd != nullptr ? m_pWhiteBalanceWnd->GetEdited() : 0;
    CRGBWnd* pCurve = GetSelectedCurveWnd();
    facts.bRgbCurvePoints = pCurve != nullptr && !pCurve->GetEditor().GetPoints().empty();
    const CHSLWnd* pHsl = GetSelectedHslWnd();
    facts.bHslCurvePoints = pHsl != nullptr && !pHsl->GetEditor().GetPoints().empty();
    STaskCommandState state;
    if (!GetTaskCommandState(nId, facts, state))
        return false;
    ui.Enable(state.bEnabled);
    if (state.nCheck >= 0)
        ui.SetCheck(state.nCheck);
    return true;
}

CVelantrixDoc* CProcessingWnd::GetDocument() const
{
    return m_pFrame->GetDocument();
}

// Returns false when there is no view, no image window or no image. An empty visible rectangle
// gives (0, 0) and true.
bool CProcessingWnd::GetViewCentre(int32_t& x, int32_t& y) const
{
    CAImageView* pView = m_pFrame->GetActiveView();
    const CAImageBackgroundWnd* pWnd = pView != nullptr ? pView->GetImageWnd() : nullptr;
    if (pWnd == nullptr || !pWnd->GetGeometry().HasImage())
        return false;
    const CImageViewGeometry& geo = pWnd->GetGeometry();
    const QRect visible = pWnd->GetVisibleRect();
    if (visible.isEmpty()) {
        x = 0;
        y = 0;
        return true;
    }
    // The offset of the shown part's centre from the image centre.
    x = static_cast<int32_t>(
        (static_cast<float>(visible.left()) + static_cast<float>(visible.width()) / 2.0f) - geo.m_nImageWidth / 2.0f);
    y = static_cast<int32_t>(
        (static_cast<float>(visible.top()) + static_cast<float>(visible.height()) / 2.0f) - geo.m_nImageHeight / 2.0f);
    return true;
}

// Brings one task window up to the document. Windows of unknown ids are left alone.
void CProcessingWnd::UpdateTaskWindow(int32_t nId, QWidget* pTaskWnd, CVelantrixDoc& doc, bool bImages)
{
    switch (nId) {
    case IDC_GRADIENT_LIST:
        pTaskWnd->setEnabled(bImages);
        break;
    case IDC_GRADIENT_WND:
    case IDC_GRADIENT_PREVIEW: {
        CControlPointsArray points;
        int32_t nSaturation = 0;
        // EditParams hands the parameters as const; the lambda only copies them out, so the
        // windows are set after the call.
        doc.EditParams<CTaskParamsGradient>(&doc.m_taskGradient, [&](const CTaskParamsGradient& p) {
            points = p.m_points;
            nSaturation = p.m_nSaturation;
        });
        // Only the gradient editor follows the image count. The preview strip gets the points and
        // saturation but keeps its enabled state.
        if (auto* pWnd = qobject_cast<CGradientWnd*>(pTaskWnd)) {
            pWnd->setEnabled(bImages);
            pWnd->SetPoints(points);
        } else if (auto* pStrip = qobject_cast<CGradientPreview*>(pTaskWnd)) {
            pStrip->SetGradient(points, nSaturation);
        }
        break;
    }
    case IDC_HSL_SAT_BY_LIGHTNESS:
    case IDC_HSL_SAT_BY_HUE:
    case IDC_HSL_HUE: {
        // Only the page shown gets its curve.
        auto* pWnd = qobject_cast<CHSLWnd*>(pTaskWnd);
        if (pWnd == nullptr || m_pHslTabs == nullptr || m_pHslTabs->currentWidget() != pWnd)
            break;
        pWnd->setEnabled(bImages);
        CControlPointsArray points;
        doc.EditParams<CTaskParamsHSL>(&doc.m_taskHsl, [&](const CTaskParamsHSL& p) {
            const int32_t nMode = pWnd->GetMode();
            // The reverse of the mapping in CreateTaskWindow: hue to m_ptsHue, saturation to
            // m_ptsHueSat, the rest to m_ptsLightSat.
            points = nMode == HSL_CURVE_HUE ? p.m_ptsHue
                                            : (nMode == HSL_CURVE_SATURATION ? p.m_ptsHueSat : p.m_ptsLightSat);
        });
        pWnd->SetPoints(points);
        break;
    }
    case IDC_SHARPNESS_PREVIEW:
        if (auto* pWnd = qobject_cast<CSharpnessPreviewWnd*>(pTaskWnd)) {
            CTaskParamsSharpen params;
            doc.m_taskSharpen.SnapshotParams(&params);
            pWnd->SetPreviewParams(params);
        }
        break;
    case IDC_VIGNETTING_PREVIEW:
        if (auto* pWnd = qobject_cast<CVignettePreviewWnd*>(pTaskWnd)) {
            CTaskParamsVignetting params;
            doc.m_taskVignetting.SnapshotParams(&params);
            pWnd->SetPreviewParams(&params);
        }
        break;
    default:
        break;
    }
}

// Each toolbar is sized W × T at the window's DPI and listed in m_toolBars, so UpdateToolbars
// reaches every one.
CTaskToolBar* CProcessingWnd::AddToolbar(CTaskPanelGroup* pGroup, int32_t nToolbarId)
{
    auto* pBar = new CTaskToolBar(nToolbarId, m_metrics.W, m_metrics.T, m_metrics.nDpi, pGroup);
    m_toolBars.push_back(pBar);
    pGroup->AddControl(pBar);
    return pBar;
}

void CProcessingWnd::UpdateToolbars()
{
    for (CTaskToolBar* pBar : m_toolBars)
        pBar->UpdateButtons();
}

// The row is made a child of the group and is not added to it here; Create is given the group.
// When Create fails the row is not registered and false stops the page build. Otherwise FindRow
// and EndInput find it by id.
bool CProcessingWnd::AddSlider(CTaskPanelGroup* pGroup, int32_t nId, const char* pszCaption, int32_t nValue,
    int32_t nMin, int32_t nMax, int32_t nPage, int32_t nTick)
{
    auto* pRow = new CTaskSliderDlg(pGroup);
    if (!pRow->Create(nId, pGroup, this, QString::fromUtf8(pszCaption), nValue, nMin, nMax, nPage, nTick))
        return false;
    m_rows[nId] = pRow;
    return true;
}

// nState is the initial state of the check row.
bool CProcessingWnd::AddCheck(CTaskPanelGroup* pGroup, int32_t nId, const char* pszCaption, int32_t nState)
{
    auto* pRow = new CTaskCheckDlg(pGroup);
    if (!pRow->Create(nId, pGroup, this, QString::fromUtf8(pszCaption), nState))
        return false;
    m_rows[nId] = pRow;
    return true;
}

// Starts empty. UpdatePanes sets the text from each control state marked as text.
bool CProcessingWnd::AddText(CTaskPanelGroup* pGroup, int32_t nId)
{
    auto* pRow = new CTaskCaptionDlg(pGroup);
    if (!pRow->Create(nId, pGroup, this, QString()))
        return false;
    m_rows[nId] = pRow;
    return true;
}

// Separators are never registered and the result of Create is not checked.
void CProcessingWnd::AddSeparator(CTaskPanelGroup* pGroup)
{
    auto* pSeparator = new CTaskSeparatorDlg(pGroup);
    pSeparator->Create(pGroup);
}

// Each page is made by CreateTaskWindow with the tab control as parent. Unknown ids are skipped,
// and the others are registered by id, so FindWindow and GetCurveWnd reach them. The tab control
// itself is not entered in m_windows; FindTaskWindow finds it by its id. nMinWidth of 0 keeps the
// control's own least tab width.
CBorderTabCtrl* CProcessingWnd::AddCurveTabs(CTaskPanelGroup* pGroup, int32_t nId,
    const std::vector<std::pair<int32_t, const char*>>& pages, int nPadX, int nMinWidth)
{
    auto* pTabs = new CBorderTabCtrl(pGroup);
    pTabs->setObjectName(QStringLiteral("Window%1").arg(nId));
    pTabs->setProperty("controlId", nId);
    pTabs->setAccessibleName(pGroup->GetCaption());
    pTabs->SetTabPadding(nPadX, 0);
    if (nMinWidth > 0)
        pTabs->SetMinTabWidth(nMinWidth);
    for (const auto& [nPageId, pszPage] : pages) {
        QWidget* pPage = CreateTaskWindow(nPageId, pTabs);
        if (pPage == nullptr)
            continue;
        pPage->setObjectName(QStringLiteral("Window%1").arg(nPageId));
        pPage->setProperty("controlId", nPageId);
        m_windows[nPageId] = pPage;
        pTabs->addTab(pPage, QString::fromUtf8(pszPage));
    }
    pTabs->setCurrentIndex(0);
    // The page is half as high as wide (less the 3-pixel margins), plus the
    // tab strip; the strip is the first tab's height and a pixel each side.
    const int nStrip = pTabs->GetTabBar()->tabRect(0).height() + 2;
    // With a 20-pixel tab, a strip of 22 and W = 285: (285 − 22 − 6) × 0.5 + 6 + 22 = 156.5,
    // giving 156.
    const int nHeight = static_cast<int>(static_cast<float>(m_metrics.W - nStrip - 6) * 0.5f + 6.0f + nStrip);
    pTabs->setFixedSize(m_metrics.W, nHeight);
    for (int i = 0; i < pTabs->count(); ++i)
        pTabs->widget(i)->setFixedSize(pTabs->GetPageRect().size());
    pGroup->AddControl(pTabs);
    return pTabs;
}

// The navigator panel uses the plain theme and no one-open rule, and has a single group at index
// 0. Layout and the stored open-groups mask rely on that index.
bool CProcessingWnd::CreateUpperPanel()
{
    m_pUpper = NewPanel(false, false);
    m_pUpper->setObjectName(QStringLiteral("UpperPanel"));
    CTaskPanelGroup* pGroup = AddGroup(m_pUpper, 1607, "Navigator", true, false);
    if (pGroup == nullptr)
        return false;
    // Replaces the plain value 5 that AddGroup set. The plain theme's ShowsCheckBox returns false
    // for any data, so no check box is drawn either way.
    pGroup->SetItemData(1);
    AddToolbar(pGroup, 160);

    m_pZoom = new CCustomSliderCtrl(pGroup);
    m_pZoom->setObjectName(QStringLiteral("ZoomSlider"));
    // The slider has no row label; a screen reader names it by its work.
    m_pZoom->setAccessibleName(QStringLiteral("Zoom"));
    m_pZoom->setProperty("controlId", IDC_ZOOM_SLIDER);
    // One slider step per zoom step, with a tick at each. The slider starts at kZoomStepActual,
    // and its page and single steps both move one step.
    m_pZoom->setRange(0, kZoomStepCount - 1);
    m_pZoom->setTickPosition(QSlider::TicksBelow);
    m_pZoom->setTickInterval(1);
    m_pZoom->setPageStep(1);
    m_pZoom->setSingleStep(1);
    m_pZoom->setFixedSize(m_metrics.W, m_metrics.Scale(27));
    m_pZoom->SetPos(kZoomStepActual);
    // The slider leaves 2 pixels under itself. The frame gets the pointer to the slider.
    pGroup->AddControl(m_pZoom, 2);
    m_pFrame->m_pZoomSlider = m_pZoom;
    connect(m_pZoom, &CCustomSliderCtrl::scrolled, this, &CProcessingWnd::OnZoomScroll);

    // The navigator is not entered in m_windows, so the window loop in UpdatePanes never reaches
    // it.
    auto* pNavigator = new CAImageScrollNaviWnd(pGroup);
    pNavigator->setObjectName(QStringLiteral("Window%1").arg(IDC_NAVIGATOR));
    pNavigator->setAccessibleName(pGroup->GetCaption());
    m_pUpper->setAccessibleName(pGroup->GetCaption());
    pNavigator->setFixedSize(m_metrics.W, m_metrics.nNavigatorImage);
    pGroup->AddControl(pNavigator);
    m_pFrame->m_pNavigator = pNavigator;

    m_pHistogram = AddWindow(pGroup, IDC_HISTOGRAM, m_metrics.nHistogram);
    // The histogram starts disabled; UpdateTaskWindows enables it once there are images and the
    // colour tasks report it enabled.
    m_pHistogram->setEnabled(false);
    m_pFrame->m_pHistogram = m_pHistogram;
    connect(m_pFrame, &CEditorFrame::frameImageChanged, this, &CProcessingWnd::OnFrameImage);

    // groupToggled comes before the group changes, so the group still reads as open while it
    // closes. Passing !bExpand lets Layout use the caption height in that case.
    connect(m_pUpper, &CProcessingTaskPanel::groupToggled, this, [this](bool bExpand, int) { Layout(!bExpand); });
    return true;
}

// Plain theme, no one-open rule. The white balance group holds a toolbar, the window and a
// temperature-tint pair row, registered under IDC_TEMPERATURE_TINT.
bool CProcessingWnd::CreateBasicPage()
{
    CProcessingTaskPanel* p = NewPanel(false, false);
    p->setObjectName(QStringLiteral("PanelBasic"));
    m_pPanels[PROCESSING_PAGE_BASIC] = p;

    CTaskPanelGroup* g = AddGroup(p, 1608, "White Balance", true);
    if (g == nullptr)
        return false;
    AddToolbar(g, 161);
    AddWindow(g, IDC_WHITE_BALANCE_WND, m_metrics.nHistogram);
    auto* pTemperature = new CTaskEditDlg2(g);
    if (!pTemperature->Create(g, this))
        return false;
    m_rows[IDC_TEMPERATURE_TINT] = pTemperature;

    g = AddGroup(p, 1609, "Histogram", true, true, false);
    if (g == nullptr)
        return false;
    AddToolbar(g, 162);
    // The slider arguments are id, caption, value, min, max, page and tick. Black Level runs 0 to
    // 127 and White Level 128 to 255, starting at 255. && stops at the first row that fails.
    return AddSlider(g, 1700, "Brightness", 0, -100, 100, 10, 10)
        && AddSlider(g, 1701, "Contrast", 0, -100, 100, 10, 10) && AddSlider(g, 1702, "Black Level", 0, 0, 127, 2, 16)
        && AddSlider(g, 1703, "White Level", 255, 128, 255, 2, 16)
        && AddSlider(g, 1705, "Saturation", 0, -100, 100, 10, 10);
}

// Layer theme with the one-group-open rule; every group on this page starts collapsed. The results
// of AddToolbar and AddWindow are not checked, so an unknown window id only leaves the window out.
bool CProcessingWnd::CreateFiltersPage()
{
    CProcessingTaskPanel* p = NewPanel(true, true);
    p->setObjectName(QStringLiteral("PanelFilters"));
    m_pPanels[PROCESSING_PAGE_FILTERS] = p;
    const int32_t W = m_metrics.W;

    CTaskPanelGroup* g = AddGroup(p, 453, "RGB Channels", false);
    if (g == nullptr)
        return false;
    AddToolbar(g, 175);
    // Four curve pages with a horizontal tab padding of 2 and the control's own least tab width.
    m_pCurveTabs = AddCurveTabs(g, IDC_CURVE_TABS,
        { { IDC_CURVE_RGB, "RGB" }, { IDC_CURVE_R, "R" }, { IDC_CURVE_G, "G" }, { IDC_CURVE_B, "B" } }, 2, 0);
    if (!AddSlider(g, 1865, "Gamma", 100, 10, 300, 10, 10))
        return false;

    if ((g = AddGroup(p, 455, "Luminance Mixer", false)) == nullptr)
        return false;
    AddToolbar(g, 174);
    if (!AddSlider(g, 1850, "Red", 30, -200, 200, 25, 25) || !AddSlider(g, 1851, "Green", 59, -200, 200, 25, 25)
        || !AddSlider(g, 1852, "Blue", 11, -200, 200, 25, 25)
        || !AddSlider(g, 1853, "Color correction", 50, 0, 100, 10, 10))
        return false;

    if ((g = AddGroup(p, 460, "Color Gradient", false)) == nullptr)
        return false;
    AddWindow(g, IDC_GRADIENT_LIST, 65);
    AddWindow(g, IDC_GRADIENT_WND, m_metrics.nHalfWindow);
    AddWindow(g, IDC_GRADIENT_PREVIEW, 20);
    if (!AddSlider(g, 1891, "Opacity", 0, 0, 100, 10, 10) || !AddSlider(g, 1892, "Saturation", 100, 0, 200, 10, 10))
        return false;

    if ((g = AddGroup(p, 466, "3D LUT", false)) == nullptr)
        return false;
    AddToolbar(g, 279);
    if (!AddSlider(g, 1920, "Opacity", 100, 0, 100, 10, 10)
        || !AddSlider(g, 1921, "Preserve luminosity", 0, 0, 100, 10, 10) || !AddText(g, 1922))
        return false;

    if ((g = AddGroup(p, 454, "Colors", false)) == nullptr)
        return false;
    AddToolbar(g, 176);
    // The least tab width is a third of W less 18: 285 / 3 − 18 = 77. Padding is 6 pixels.
    m_pHslTabs = AddCurveTabs(g, IDC_HSL_TABS,
        { { IDC_HSL_SAT_BY_LIGHTNESS, "Saturation S/H" }, { IDC_HSL_SAT_BY_HUE, "Saturation" },
            { IDC_HSL_HUE, "Hue" } },
        6, W / 3 - 18);

    if ((g = AddGroup(p, 456, "Sharpness", false)) == nullptr)
        return false;
    AddToolbar(g, 177);
    AddWindow(g, IDC_SHARPNESS_PREVIEW, m_metrics.nHalfWindow);
    if (!AddSlider(g, 1880, "Sharpness", 0, 0, 300, 10, 10) || !AddSlider(g, 1881, "Radius", 4, 4, 30, 1, 1)
        || !AddSlider(g, 1882, "Threshold", 6, 0, 30, 1, 1))
        return false;

    if ((g = AddGroup(p, 452, "Vignette", false)) == nullptr)
        return false;
    AddToolbar(g, 173);
    AddWindow(g, IDC_VIGNETTING_PREVIEW, m_metrics.nHalfWindow);
    if (!AddSlider(g, 1840, "Vignetting", 0, -100, 100, 10, 10) || !AddSlider(g, 1841, "Sharpness", 50, 0, 100, 10, 10)
        || !AddSlider(g, 1842, "Radius", 15, 0, 99, 5, 5)
        || !AddSlider(g, 1843, "Color correction", 50, 0, 100, 10, 10))
        return false;

    if ((g = AddGroup(p, 464, "Watermark", false)) == nullptr)
        return false;
    AddToolbar(g, 164);
    return AddSlider(g, 1910, "Opacity", 100, 0, 100, 10, 10) && AddSlider(g, 1914, "Scale", 100, 10, 300, 10, 10)
        && AddSlider(g, 1912, "Margin X", 0, -200, 200, 1, 10) && AddSlider(g, 1913, "Margin Y", 0, -200, 200, 1, 10)
        && AddText(g, 1915);
}

// Layer theme with the one-group-open rule. Only Microcontrast starts open. The Image and Image
// Fusion groups are made without check boxes; the one-open rule closes only groups with one.
bool CProcessingWnd::CreateHdrPage()
{
    CProcessingTaskPanel* p = NewPanel(true, true);
    p->setObjectName(QStringLiteral("PanelHdr"));
    m_pPanels[PROCESSING_PAGE_HDR] = p;
    const CAppSettings& settings = theApp.settings;

    CTaskPanelGroup* g = AddGroup(p, 461, "Image", false, false);
    if (g == nullptr || !AddCheck(g, ID_PANORAMA_MODE_ROW, "Panorama Mode", 0)
        || !AddCheck(g, ID_NOISE_REDUCTION_ROW, "Noise Reduction", 0)
        || !AddCheck(g, ID_CA_REDUCTION_ROW, "Remove Chromatic Aberration", 0))
        return false;

    if ((g = AddGroup(p, 462, "Image Fusion", false, false)) == nullptr)
        return false;
    auto* pMode = new CTaskComboDlg(g);
    // The combo starts on the stored default HDR mode, and the two checks below start from the
    // application's settings.
    if (!pMode->Create(g, this, settings.nDefaultHDRMode,
            { QStringLiteral("Contrast Detection"), QStringLiteral("Edge Detection"), QStringLiteral("Natural HDR") }))
        return false;
    m_rows[IDC_HDR_MODE] = pMode;
    if (!AddCheck(g, 1722, "Align Images", settings.bDefaultAlignImages ? 1 : 0)
        || !AddCheck(g, 1723, "Remove ghosts", settings.bDefaultDeghosting ? 1 : 0))
        return false;

    if ((g = AddGroup(p, 467, "Contrast compensation", false)) == nullptr)
        return false;
    AddToolbar(g, 284);
    if (!AddSlider(g, 1906, "Dark areas", 0, 0, 100, 10, 10) || !AddSlider(g, 1905, "Bright Areas", 0, 0, 100, 10, 10))
        return false;

    if ((g = AddGroup(p, 459, "Microcontrast", true)) == nullptr)
        return false;
    AddToolbar(g, 169);
    if (!AddSlider(g, 1800, "Strength", 100, 0, 300, 10, 10) || !AddSlider(g, 1801, "Noise Reduction", 1, 0, 3, 1, 1)
        || !AddSlider(g, 1806, "Edge Detection", 1, 0, 2, 1, 1))
        return false;
    AddSeparator(g);
    if (!AddSlider(g, 1802, "Shadows", 30, 0, 100, 10, 10) || !AddSlider(g, 1804, "Lights", 0, -100, 100, 10, 10)
        || !AddSlider(g, 1808, "Overburn Protection", 50, 0, 100, 10, 10)
        || !AddSlider(g, 1805, "Color", 100, 0, 100, 10, 10))
        return false;

    if ((g = AddGroup(p, 457, "Details", false)) == nullptr)
        return false;
    AddToolbar(g, 170);
    if (!AddSlider(g, 1814, "Small Contrasts", 0, 0, 300, 25, 25)
        || !AddSlider(g, 1815, "Large Contrasts", 0, 0, 300, 25, 25)
        || !AddSlider(g, 1811, "Edge Detection", 2, 0, 3, 1, 1) || !AddCheck(g, 1810, "Color Detection", 1)
        || !AddCheck(g, 1818, "High Contrast", 1))
        return false;
    AddSeparator(g);
    if (!AddSlider(g, 1813, "Noise Reduction", 100, 0, 100, 10, 10) || !AddCheck(g, 1812, "Greater Noise range", 0))
        return false;

    if ((g = AddGroup(p, 450, "Smoothing", false)) == nullptr)
        return false;
    AddToolbar(g, 171);
    if (!AddCheck(g, 1826, "Dust && Scratches", 0) || !AddSlider(g, 1820, "Noise (Color)", 0, 0, 100, 10, 10)
        || !AddSlider(g, 1821, "Noise", 0, 0, 100, 10, 10) || !AddSlider(g, 1822, "Small Contrasts", 0, 0, 100, 10, 10))
        return false;
    AddSeparator(g);
    if (!AddSlider(g, 1824, "Dark Areas", 100, 0, 100, 10, 10)
        || !AddSlider(g, 1825, "Bright Areas", 100, 0, 100, 10, 10))
        return false;

    if ((g = AddGroup(p, 458, "Softness", false)) == nullptr)
        return false;
    AddToolbar(g, 172);
    if (!AddSlider(g, 1833, "Area size", 2, 0, 4, 1, 1))
        return false;
    AddSeparator(g);
    if (!AddSlider(g, 1834, "Dark areas", 0, 0, 100, 10, 10) || !AddSlider(g, 1835, "Bright Areas", 0, 0, 100, 10, 10))
        return false;

    if ((g = AddGroup(p, 465, "Dynamic Contrast", false)) == nullptr)
        return false;
    AddToolbar(g, 178);
    return AddSlider(g, 1900, "Strength", 0, 0, 300, 10, 10)
        && AddSlider(g, 1901, "Overburn Protection", 2, 0, 5, 1, 1);
}

bool CProcessingWnd::Create()
{
    if (!CreateUpperPanel())
        return false;

    // Read before the pages exist. Bit 0 is the navigator group, and the default of 1 opens it.
    m_pUpper->SetExpandedGroups(static_cast<uint32_t>(ProfileInt(NumberedSetting("Tasks", kFrameId + 3).c_str(), 1)));

    m_pTabs = new CBorderTabCtrl(m_pContent);
    m_pTabs->setObjectName(QStringLiteral("ProcessingTabs"));
    m_pTabs->SetTabPadding(5, 4);
    if (!CreateBasicPage() || !CreateFiltersPage() || !CreateHdrPage())
        return false;
    m_pTabs->addTab(m_pPanels[PROCESSING_PAGE_BASIC], QStringLiteral("   Basic   "));
    m_pTabs->addTab(m_pPanels[PROCESSING_PAGE_FILTERS], QStringLiteral("  Filters  "));
    // Basic goes in at 0 and Filters at 1; inserting HDR at 0 gives the order HDR, Basic, Filters.
    m_pTabs->insertTab(0, m_pPanels[PROCESSING_PAGE_HDR], QStringLiteral("    HDR    "));
    m_pTabs->setCurrentIndex(PROCESSING_PAGE_HDR);
    m_pTabs->setAccessibleName(QStringLiteral("Pages"));
    // Padding spaces are trimmed for the screen reader: "   Basic   " becomes "Basic".
    for (int nTab = 0; nTab < m_pTabs->count(); ++nTab)
        m_pTabs->widget(nTab)->setAccessibleName(m_pTabs->tabText(nTab).trimmed());

    // nPage is captured by value, so each page's panel reaches the frame with its own group index.
    for (int32_t nPage = 0; nPage < kProcessingPageCount; ++nPage)
        connect(m_pPanels[nPage], &CProcessingTaskPanel::taskPanelButton, this,
            [this, nPage](int nGroup) { m_pFrame->OnTaskPanelButton(m_pPanels[nPage], nGroup); });
    m_pFrame->m_pPanelHdr = m_pPanels[PROCESSING_PAGE_HDR];
    m_pFrame->m_pPanelBasic = m_pPanels[PROCESSING_PAGE_BASIC];
    m_pFrame->m_pPanelFilters = m_pPanels[PROCESSING_PAGE_FILTERS];

    // RestoreState picks the tab after the panels are placed in the tab control. Layout then sizes
    // everything once.
    RestoreState();
    Layout(false);
    return true;
}

void CProcessingWnd::RestoreState()
{
    // The selection moves on from "HDR" once per step of the stored page,
    // wrapping after the last page.
    const int32_t nTab = ProfileInt("Tab", 0);
    // With three pages, a stored 4 gives 4 % 3 = 1. Zero and negative values give 0.
    m_pTabs->setCurrentIndex(nTab > 0 ? nTab % kProcessingPageCount : 0);
}

// Nothing is written without a profile. The names match those RestoreState and Create read.
void CProcessingWnd::SaveState() const
{
    if (theApp.pProfile == nullptr)
        return;
    theApp.pProfile->WriteProfileInt(kSettings, "Tab", m_pTabs->currentIndex());
    theApp.pProfile->WriteProfileInt(
        kSettings, NumberedSetting("Tasks", kFrameId + 3), static_cast<int32_t>(m_pUpper->GetExpandedGroups()));
}

// h is the navigator panel's height: N while its group is open, or the caption height (at least
// Scale(25)) when it is closed or closing. With h = 30 and Scale(240) = 240, a pane lower than 272
// pixels scrolls. The page then keeps that height, and the upper panel and tab control split it at
// h + 2.
void CProcessingWnd::Layout(bool bCollapsing)
{
    if (m_pUpper == nullptr || m_pTabs == nullptr)
        return;
    int32_t h = m_metrics.N;
    CTaskPanelGroup* pGroup = m_pUpper->GetGroup(0);
    if (pGroup != nullptr && (bCollapsing || !pGroup->IsExpanded()))
        h = std::max(pGroup->GetCaptionHeight(), m_metrics.Scale(kCollapsedCaption));
    // A pane too low for the navigator panel and the least room of the tab
    // control scrolls; it then grows by its scroll bar, so the rows keep
    // their width.
    const int32_t nNeeded = h + 2 + m_metrics.Scale(kMinTabsHeight);
    const bool bScroll = height() < nNeeded;
    const int32_t nBar = bScroll ? m_pScroll->verticalScrollBar()->sizeHint().width() : 0;
    const int32_t nWidth = m_metrics.W + nBar;
    // Setting the width limits can resize the widget, which runs resizeEvent and Layout again;
    // setting them only when they differ keeps that from repeating.
    if (minimumWidth() != nWidth || maximumWidth() != nWidth) {
        setMinimumWidth(nWidth);
        setMaximumWidth(nWidth);
    }
    m_pScroll->setVerticalScrollBarPolicy(bScroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_pScroll->setGeometry(0, 0, width(), height());
    const int32_t nHeight = std::max(height(), nNeeded);
    // The page stays W wide; with the bar shown, the widget is nBar wider and the bar sits beside
    // the rows.
    m_pContent->resize(m_metrics.W, nHeight);
    m_pUpper->setGeometry(0, 0, m_metrics.W, h + 2);
    m_pTabs->setGeometry(0, h + 2, m_metrics.W, nHeight - h - 2);
}

void CProcessingWnd::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    Layout(false);
}

void CProcessingWnd::OnZoomScroll(int nCode)
{
    // The end of a drag is ignored; the position was already applied by the codes before it.
    if (nCode == static_cast<int>(ESliderScroll::EndScroll))
        return;
    // The position is clamped to the zoom step range.
    const int32_t nStep = std::clamp(m_pZoom->GetPos(), 0, kZoomStepCount - 1);
    CAImageView* pView = m_pFrame->GetActiveView();
    CAImageBackgroundWnd* pWnd = pView != nullptr ? pView->GetImageWnd() : nullptr;
    if (pWnd == nullptr)
        return;
    // Fit mode is left first, so the zoom step set next is kept.
    pWnd->SetFit(false);
    pWnd->SetZoomStep(nStep);
    pWnd->update();
}

void CProcessingWnd::OnTaskParamChanged(int32_t nValue, int32_t nId, int32_t nMode)
{
    // Records the tab shown in each tab control before the frame handles the change.
    m_ctx.nCurveTab = m_pCurveTabs != nullptr ? m_pCurveTabs->currentIndex() : 0;
    m_ctx.nHslTab = m_pHslTabs != nullptr ? m_pHslTabs->currentIndex() : 0;
    m_pFrame->OnTaskParamChanged(nValue, nId, nMode);
}

// Gives -1 for a null panel or one that is not a page.
int32_t CProcessingWnd::GetPage(const CProcessingTaskPanel* pPanel) const
{
    for (int32_t nPage = 0; nPage < kProcessingPageCount; ++nPage)
        if (pPanel != nullptr && m_pPanels[nPage] == pPanel)
            return nPage;
    return -1;
}

CProcessingTaskPanel* CProcessingWnd::GetPanel(int32_t nPage) const
{
    return nPage >= 0 && nPage < kProcessingPageCount ? m_pPanels[nPage] : nullptr;
}

// The walk starts at the window itself, so the panel counts as on its own page. A null window or a
// null panel gives false.
bool CProcessingWnd::IsOnPage(const QWidget* pWnd, const CProcessingTaskPanel* pPanel)
{
    for (const QWidget* p = pWnd; p != nullptr; p = p->parentWidget())
        if (p == pPanel)
            return true;
    return false;
}

QWidget* CProcessingWnd::FindTaskWindow(int32_t nId, int32_t nPage) const
{
    // For the two tab control ids, nPage selects the tab control's page. Any other id answers only
    // for page 0.
    CBorderTabCtrl* pTabs = nId == IDC_HSL_TABS ? m_pHslTabs : (nId == IDC_CURVE_TABS ? m_pCurveTabs : nullptr);
    if (pTabs != nullptr)
        return pTabs->widget(nPage);
    return nPage == 0 ? FindWindow(nId) : nullptr;
}

CTaskPanelDlg* CProcessingWnd::FindRow(int32_t nId) const
{
    const auto it = m_rows.find(nId);
    return it != m_rows.end() ? it->second : nullptr;
}

void CProcessingWnd::Update(CVelantrixDoc& doc, size_t nImages)
{
    UpdatePanes(doc, nImages);
    // After the windows: the curve point commands look at their points.
    UpdateToolbars();
}

// Runs in this order: the tab indexes, the histogram, white balance and curve windows, the group
// states, the other task windows, then the rows.
void CProcessingWnd::UpdatePanes(CVelantrixDoc& doc, size_t nImages)
{
    m_ctx.nCurveTab = m_pCurveTabs != nullptr ? m_pCurveTabs->currentIndex() : 0;
    m_ctx.nHslTab = m_pHslTabs != nullptr ? m_pHslTabs->currentIndex() : 0;
    // Only the page shown is brought up to date.
    const int32_t nPage = GetPage(qobject_cast<CProcessingTaskPanel*>(m_pTabs->currentWidget()));
    // Runs also when the current widget is not a page (nPage -1), so the histogram is still
    // updated before the early return.
    UpdateTaskWindows(doc, nImages, nPage);
    CProcessingTaskPanel* pPanel = GetPanel(nPage);
    if (pPanel == nullptr)
        return;
    const std::vector<int32_t> states = GetPageGroupStates(doc, nPage);
    // State i goes to group i. A state with no matching group is skipped.
    for (size_t i = 0; i < states.size(); ++i)
        if (CTaskPanelGroup* pGroup = pPanel->GetGroup(static_cast<int>(i)))
            pGroup->SetItemData(static_cast<uint32_t>(states[i]));

    // The group windows of the navigator panel and of the page shown.
    for (const auto& [nId, pTaskWnd] : m_windows)
        if (IsOnPage(pTaskWnd, pPanel) || IsOnPage(pTaskWnd, m_pUpper))
            UpdateTaskWindow(nId, pTaskWnd, doc, nImages > 0);

    SPanelInputs in;
    in.nImages = nImages;
    in.nWhiteBalanceSlot = m_ctx.nWhiteBalanceSlot;
    in.nCurveTab = m_ctx.nCurveTab;
    // States whose row is not registered are skipped. A text state sets the text of caption rows
    // only and never a value. The pair row also takes the second value.
    for (const SControlState& s : GetPageControlStates(doc, nPage, in)) {
        CTaskPanelDlg* pRow = FindRow(s.nId);
        if (pRow == nullptr)
            continue;
        pRow->Enable(s.bEnabled);
        if (s.bText) {
            if (auto* pText = qobject_cast<CTaskCaptionDlg*>(pRow))
                pText->SetText(QString::fromStdString(s.strText));
            continue;
        }
        pRow->SetValue(s.nValue);
        if (auto* pPair = qobject_cast<CTaskEditDlg2*>(pRow))
            pPair->SetSecondValue(s.nValue2);
    }
}

void CProcessingWnd::UpdateTaskWindows(CVelantrixDoc& doc, size_t nImages, int32_t nPage)
{
    // Fills m_ctx with the histogram levels before the colour windows are read.
    UpdateHistogramLevels(doc, m_ctx);
    const SColorTaskWindows s = GetColorTaskWindows(doc);
    const bool bImages = nImages > 0;
    if (m_pHistogramWnd != nullptr) {
        m_pHistogramWnd->SetDisplayFlags(m_pFrame->GetHistogramFlags());
        m_pHistogramWnd->SetLevels(s.levels);
        m_pHistogramWnd->setEnabled(bImages && s.bEnabled);
    }
    if (m_pWhiteBalanceWnd != nullptr) {
        // The temperature row and the pick tool edit the window's setting.
        m_ctx.nWhiteBalanceSlot = m_pWhiteBalanceWnd->GetEdited();
        if (nPage == PROCESSING_PAGE_BASIC) {
            m_pWhiteBalanceWnd->SetValues(s.whiteBalance);
            m_pWhiteBalanceWnd->setEnabled(bImages);
        }
    }
    // Only the curve page shown gets its curve and gamma, indexed by that window's channel.
    if (nPage == PROCESSING_PAGE_FILTERS && m_pCurveTabs != nullptr) {
        if (auto* pCurve = qobject_cast<CRGBWnd*>(m_pCurveTabs->currentWidget())) {
            const int32_t nChannel = pCurve->GetChannel();
            pCurve->SetCurve(s.curves[nChannel], s.nCurveGamma[nChannel]);
            pCurve->setEnabled(bImages && s.bEnabled);
        }
    }
}

// Does nothing until the histogram window exists. A new image resets the retry count and tries at
// once.
void CProcessingWnd::OnFrameImage(CAImage* pImage, CTask* pTask)
{
    if (m_pHistogramWnd == nullptr)
        return;
    m_pHistogramImage = pImage;
    m_pHistogramTask = pTask;
    m_nHistogramTries = 0;
    TakeHistograms();
}

// Shows the image's four histograms once the image can be read. The three retry paths share one
// single-shot timer.
void CProcessingWnd::TakeHistograms()
{
    // The image window makes the display copy (and its histograms) when it
    // paints; a pass may hold the image for a while. Neither is waited for.
    constexpr int kRetryMs = 50;
    constexpr int kMaxTries = 100;
    CAImage* pImage = m_pHistogramImage;
    if (pImage == nullptr) {
        m_pHistogramWnd->ClearHistograms();
        return;
    }
    // The count goes up before the test, so at most 100 retries are queued, 50 ms apart, before
    // giving up. The timer is made once and reused, and each start restarts it.
    auto retry = [this] {
        if (++m_nHistogramTries > kMaxTries)
            return;
        if (m_pHistogramRetry == nullptr) {
            m_pHistogramRetry = new QTimer(this);
            m_pHistogramRetry->setSingleShot(true);
            connect(m_pHistogramRetry, &QTimer::timeout, this, &CProcessingWnd::TakeHistograms);
        }
        m_pHistogramRetry->start(kRetryMs);
    };
    if (pImage->m_pTask != nullptr && pImage->m_pTask->m_bPreviewStale) {
        retry();
        return;
    }
    SImageLock* pLock = TryLockImage(pImage);
    if (pLock == nullptr) {
        retry();
        return;
    }
    // The guard holds the lock until any return below.
    CImageLockGuard guard(pLock);
    if (pImage->IsEmpty()) {
        m_pHistogramWnd->ClearHistograms();
        return;
    }
    // A task not yet done leaves the window as it is and queues no retry.
    if (m_pHistogramTask == nullptr || m_pHistogramTask->m_nState.load() != TASK_STATE_DONE)
        return;
    const CHistogram* h = pImage->m_histogram;
    m_pHistogramWnd->SetHistograms(h[0], h[1], h[2], h[3]);
}
