/*
 * A Qt main window embedded as a plain tab widget: it holds dock panes listed by pane id, keeps
 * histogram flags and panel group states in the profile under numbered keys, and routes menu
 * commands to its document. Create reads the profile once the panes are built; DestroyFrame writes
 * it back once, then saves the pane layout. OnCommand acts on preview sizes, pane toggles,
 * histogram modes, neutral levels and stored settings, and OnUpdateCommand reports enable and
 * check states for the same id ranges and cases. closeEvent refuses every close until closing has
 * been allowed.
 */
#include "editor/ui/frames/CEditorFrame.h"

#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"
#include "editor/ui/tasks/CHistogramWnd.h"
#include "editor/ui/views/CAImageWnd.h"

#include <QCloseEvent>
#include <QDockWidget>

#include <string>

// Builds a profile key from a name and a number, e.g. ("Tasks", 12) gives "Tasks12".
std::string NumberedSetting(const char* pszName, int32_t n)
{
    return pszName + std::to_string(n);
}

CEditorFrame::CEditorFrame(int32_t nFrameId, CVelantrixDoc* pDoc, QWidget* pParent)
    : QMainWindow(pParent)
    , m_nFrameId(nFrameId)
    , m_pDoc(pDoc)
{
    // Qt::Widget lets this QMainWindow sit inside a parent as a child widget instead of opening as
    // a window of its own.
    setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("EditorFrame%1").arg(nFrameId));
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
}

CEditorFrame::~CEditorFrame() = default;

std::vector<std::pair<int32_t, CProcessingTaskPanel*>> CEditorFrame::GetStoredPanels() const
{
    // Each panel's number is the frame id plus 0, 2 or 4, so a frame with id 10 uses Tasks10,
    // Tasks12 and Tasks14.
    return { { m_nFrameId, m_pPanelBasic }, { m_nFrameId + 2, m_pPanelFilters }, { m_nFrameId + 4, m_pPanelHdr } };
}

bool CEditorFrame::Create()
{
    // The panels come from CreatePanes, so the profile is read only after the panes exist; without
    // a profile, the frame keeps its built-in flags and panel groups.
    if (!CreatePanes())
        return false;
    if (theApp.pProfile == nullptr)
        return true;
    // The current flags serve as the default when the profile holds no value for this frame.
    m_nHistogramFlags
        = theApp.pProfile->GetProfileInt("Settings", NumberedSetting("Histogram", m_nFrameId), m_nHistogramFlags);
    // A panel keeps the groups its panes opened when nothing is stored.
    for (const auto& [nNumber, pPanel] : GetStoredPanels())
        if (pPanel != nullptr)
            pPanel->SetExpandedGroups(static_cast<uint32_t>(theApp.pProfile->GetProfileInt(
                "Settings", NumberedSetting("Tasks", nNumber), static_cast<int32_t>(pPanel->GetExpandedGroups()))));
    return true;
}

void CEditorFrame::DestroyFrame()
{
    // A second call writes nothing, so state saved while the windows existed is never overwritten
    // later.
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    if (theApp.pProfile != nullptr) {
        theApp.pProfile->WriteProfileInt("Settings", NumberedSetting("Histogram", m_nFrameId), m_nHistogramFlags);
        for (const auto& [nNumber, pPanel] : GetStoredPanels())
            if (pPanel != nullptr)
                theApp.pProfile->WriteProfileInt(
                    "Settings", NumberedSetting("Tasks", nNumber), static_cast<int32_t>(pPanel->GetExpandedGroups()));
    }
    SavePaneState();
}

void CEditorFrame::closeEvent(QCloseEvent* pEvent)
{
    // An editing frame goes with its project, never by itself (a close key
    // or a tab's close box).
    if (m_bCloseAllowed)
        pEvent->accept();
    else
        pEvent->ignore();
}

QDockWidget* CEditorFrame::AddPane(
    int32_t nPaneId, const QString& strCaption, QWidget* pContents, Qt::DockWidgetArea area)
{
    auto* pDock = new QDockWidget(strCaption, this);
    pDock->setObjectName(QStringLiteral("Pane%1").arg(nPaneId));
    pDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    pDock->setWidget(pContents);
    addDockWidget(area, pDock);
    m_panes.emplace_back(nPaneId, pDock);
    return pDock;
}

QDockWidget* CEditorFrame::FindPane(int32_t nPaneId) const
{
    for (const auto& [nId, pDock] : m_panes)
        if (nId == nPaneId)
            return pDock;
    return nullptr;
}

void CEditorFrame::UpdateFrameImage(CAImage* pImage, CTask* pTask)
{
    if (m_pNavigator != nullptr)
        m_pNavigator->SetImage(pImage, nullptr, false);
    emit frameImageChanged(pImage, pTask);
}

int32_t CEditorFrame::GetPreviewSizeIndex() const
{
    // The resize parameters are read under the task's lock; with no parameters the index is 1.
    std::lock_guard<std::recursive_mutex> lock(m_pDoc->m_taskResize.m_mutex);
    const auto* pParams = static_cast<const CTaskParamsResize*>(m_pDoc->m_taskResize.m_pParams.get());
    return pParams != nullptr ? pParams->m_nSizeIndex : 1;
}

void CEditorFrame::OnPreviewSize(int32_t nId)
{
    // The index is the command's offset from the 800 entry, so ID_PREVIEW_SIZE_800 gives 0.
    int32_t nIndex = nId - ID_PREVIEW_SIZE_800;
    // Full size a second time goes back to the usual preview.
    if (nId == ID_PREVIEW_SIZE_FULL && GetPreviewSizeIndex() == 4)
        nIndex = 1;
    m_pDoc->EditParams<CTaskParamsResize>(&m_pDoc->m_taskResize, [nIndex](CTaskParamsResize& p) {
        if (p.m_nSizeIndex != nIndex)
            p.m_nSizeIndex = nIndex;
    });
    // Processing restarts from the resize task, so the preview is rebuilt at the new size.
    m_pDoc->StartProcessing(&m_pDoc->m_taskResize, 0);
}

void CEditorFrame::StoreSettings()
{
    CMemFile file;
    // When the store fails, the frame's previous slot stays as it was.
    if (!m_pDoc->StoreTaskSettings(m_nFrameId, file))
        return;
    // The slot keyed by this frame id takes over the serialized bytes, replacing any earlier
    // store.
    theApp.settings.SetStoredSettingsSlot(m_nFrameId, std::make_unique<std::vector<uint8_t>>(std::move(file.m_bytes)));
}

void CEditorFrame::RestoreSettings()
{
    const std::vector<uint8_t>* pSlot = theApp.settings.GetStoredSettingsSlot(m_nFrameId);
    if (pSlot == nullptr)
        return;
    CMemFile file;
    // The slot's bytes are copied, so it stays available for later restores.
    file.m_bytes = *pSlot;
    m_pDoc->RestoreTaskSettings(m_nFrameId, file);
}

bool CEditorFrame::OnCommand(int32_t nId)
{
    // Returning false lets the caller pass the command on to another handler.
    if (m_pDoc == nullptr)
        return false;
    if (nId >= ID_PREVIEW_SIZE_800 && nId <= ID_PREVIEW_SIZE_FULL) {
        OnPreviewSize(nId);
        return true;
    }
    // Pane ids double as command ids: the command hides a shown pane, or shows a hidden one,
    // raises it and focuses its contents; an id with no pane is not handled.
    if (nId >= ID_PANE_FIRST && nId <= ID_PANE_LAST) {
        QDockWidget* pDock = FindPane(nId);
        if (pDock == nullptr)
            return false;
        if (pDock->isHidden()) {
            pDock->show();
            pDock->raise();
            if (pDock->widget() != nullptr)
                pDock->widget()->setFocus();
        } else {
            pDock->hide();
        }
        return true;
    }
    switch (nId) {
    case ID_OPEN_IMAGES:
        m_pDoc->BrowseOpenImages();
        return true;
    case ID_ADD_IMAGES:
        m_pDoc->BrowseAddImages();
        return true;
    case ID_FULL_SCREEN:
        if (CMainFrame* pMain = GetMainFrame())
            pMain->ApplyFullScreen(!pMain->IsFullScreen());
        return true;
    case ID_HISTOGRAM_RGB:
    case ID_HISTOGRAM_LEVELS:
    case ID_HISTOGRAM_REPAINT:
        // The bit is toggled with XOR; a repaint command only rebuilds the view with the current
        // flags.
        if (nId != ID_HISTOGRAM_REPAINT)
            m_nHistogramFlags ^= nId == ID_HISTOGRAM_RGB ? kHistogramLuminance : kHistogramLevels;
        // When the histogram window is not a CHistogramWnd, the cast gives null and the window is
        // only repainted.
        if (auto* pHistogram = qobject_cast<CHistogramWnd*>(m_pHistogram)) {
            pHistogram->SetDisplayFlags(m_nHistogramFlags);
            pHistogram->SetRebuild();
        }
        if (m_pHistogram != nullptr)
            m_pHistogram->update();
        return true;
    case ID_HISTOGRAM_NEUTRAL_LEVELS:
    case ID_HISTOGRAM_NEUTRAL_BRIGHTNESS: {
        // These defaults apply when white balance has no parameters; the lock is released before
        // SetLevels runs.
        int32_t nBlack = 0, nWhite = 255, nBrightness = 0, nFourth = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_pDoc->m_taskWhiteBalance.m_mutex);
            if (const auto* p
                = static_cast<const CTaskParamsWhiteBalance*>(m_pDoc->m_taskWhiteBalance.m_pParams.get())) {
                nBlack = p->m_nBlackPoint;
                nWhite = p->m_nWhitePoint;
                nBrightness = p->m_nGamma;
                nFourth = p->m_nReserved;
            }
        }
        // Neutral levels resets black, white and the fourth value but keeps brightness; neutral
        // brightness resets brightness only.
        if (nId == ID_HISTOGRAM_NEUTRAL_LEVELS) {
            nBlack = 0;
            nWhite = 255;
            nFourth = 0;
        } else {
            nBrightness = 0;
        }
        m_pDoc->SetLevels(kTaskViewKey, nBlack, nWhite, nBrightness, nFourth, true, UNDO_MODE_CHANGE);
        return true;
    }
    case ID_STORE_SETTINGS:
        StoreSettings();
        return true;
    case ID_RESTORE_SETTINGS:
        RestoreSettings();
        return true;
    default:
        return false;
    }
}

bool CEditorFrame::OnUpdateCommand(CCmdUI& ui)
{
    if (m_pDoc == nullptr)
        return false;
    const int32_t nId = ui.GetId();
    // These radio marks follow the index stored in the resize task, not the last command, so a
    // second full-size command that went back to index 1 marks entry 1.
    if (nId >= ID_PREVIEW_SIZE_800 && nId <= ID_PREVIEW_SIZE_FULL) {
        ui.Enable();
        ui.SetRadio(GetPreviewSizeIndex() == nId - ID_PREVIEW_SIZE_800);
        return true;
    }
    if (nId >= ID_PANE_FIRST && nId <= ID_PANE_LAST) {
        QDockWidget* pDock = FindPane(nId);
        if (pDock == nullptr)
            return false;
        ui.Enable();
        // The pane's check mark shows whether the dock is currently visible.
        ui.SetCheck(pDock->isHidden() ? 0 : 1);
        return true;
    }
    switch (nId) {
    case ID_OPEN_IMAGES:
    case ID_ADD_IMAGES:
    case ID_HISTOGRAM_REPAINT:
    case ID_HISTOGRAM_NEUTRAL_LEVELS:
    case ID_HISTOGRAM_NEUTRAL_BRIGHTNESS:
    case ID_STORE_SETTINGS:
        ui.Enable();
        return true;
    case ID_FULL_SCREEN: {
        CMainFrame* pMain = GetMainFrame();
        ui.Enable();
        ui.SetCheck(pMain != nullptr && pMain->IsFullScreen() ? 1 : 0);
        return true;
    }
    case ID_HISTOGRAM_RGB:
        ui.Enable();
        // RGB shows as checked while the luminance bit is clear, the reverse of the levels entry
        // below.
        ui.SetCheck((m_nHistogramFlags & kHistogramLuminance) == 0 ? 1 : 0);
        return true;
    case ID_HISTOGRAM_LEVELS:
        ui.Enable();
        ui.SetCheck((m_nHistogramFlags & kHistogramLevels) != 0 ? 1 : 0);
        return true;
    case ID_RESTORE_SETTINGS:
        // Restore is enabled only once a slot exists for this frame id.
        ui.Enable(theApp.settings.GetStoredSettingsSlot(m_nFrameId) != nullptr);
        return true;
    default:
        return false;
    }
}
