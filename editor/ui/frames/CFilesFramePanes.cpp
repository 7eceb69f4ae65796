// The processing pane of the project editing frame: the frame builds it,
// hands the rows' reports and the caption check boxes to the document, and
// shows the document in it at its idle updates.

#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/views/PanelStates.h"
#include "editor/app/views/TaskParamMessages.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "editor/ui/views/CAImageView.h"
#include "editor/ui/views/CAImageWnd.h"

#include <QDockWidget>
#include <QVariant>

bool CFilesFrame::CreateProcessingPane()
{
    const SProcessingMetrics metrics(theApp.nScreenDpi);
    auto* pWnd = new CProcessingWnd(this, metrics);
    setProperty(kProcessingWndProperty, QVariant::fromValue<QObject*>(pWnd));
    if (!pWnd->Create())
        return false;
    // The pane's width is fixed; it is at least as high as the navigator.
    pWnd->setMinimumSize(metrics.W, metrics.N);
    pWnd->setMaximumSize(metrics.W, 4000);
    QDockWidget* pDock = AddPane(ID_PANE_PROCESSING, QStringLiteral("Processing"), pWnd, Qt::RightDockWidgetArea);
    if (pDock == nullptr)
        return false;
    connect(this, &CFilesFrame::savingPaneState, pWnd, [pWnd] { pWnd->SaveState(); });
    // Undo and redo take what the rows have in progress first.
    if (CVelantrixDoc* pDoc = GetDocument())
        pDoc->m_pfnEndInput = [pWnd] { pWnd->EndInput(); };
    // The navigator frames the part of the image the view shows after every
    // paint of the view, and a click or drag in it moves the view.
    if (m_pNavigator != nullptr && m_pView != nullptr)
        m_pNavigator->SetMainWindow(m_pView->GetImageWnd());
    return true;
}

void CFilesFrame::OnTaskParamChanged(int32_t nValue, int32_t nId, int32_t nMode)
{
    CVelantrixDoc* pDoc = GetDocument();
    if (pDoc == nullptr)
        return;
    const CProcessingWnd* pWnd = GetProcessingWnd(this);
    ApplyTaskParamChange(*pDoc, pWnd != nullptr ? pWnd->GetContext() : STaskParamContext(), nValue, nId, nMode);
}

void CFilesFrame::OnTaskPanelButton(CProcessingTaskPanel* pPanel, int nGroup)
{
    CVelantrixDoc* pDoc = GetDocument();
    const CProcessingWnd* pWnd = GetProcessingWnd(this);
    if (pDoc == nullptr || pWnd == nullptr)
        return;
    const int32_t nPage = pWnd->GetPage(pPanel);
    if (nPage == PROCESSING_PAGE_HDR || nPage == PROCESSING_PAGE_FILTERS)
        ToggleTaskPanelButton(*pDoc, nPage, nGroup);
}

void CFilesFrame::OnIdleUpdate()
{
    CVelantrixDoc* pDoc = GetDocument();
    CProcessingWnd* pWnd = GetProcessingWnd(this);
    if (pDoc == nullptr || pWnd == nullptr)
        return;
    const IProjectStrip* pStrip = GetProjectStrip();
    pWnd->Update(*pDoc, pStrip != nullptr ? pStrip->GetItemCount() : 0);
    // The navigator and the zoom slider follow the view.
    if (m_pView != nullptr) {
        for (const int32_t nId : { IDC_NAVIGATOR, IDC_ZOOM_SLIDER }) {
            CCmdUI ui(nId);
            m_pView->OnUpdateCommand(ui);
        }
    }
}
