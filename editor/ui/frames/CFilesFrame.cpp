// The project editing frame: its view, its "Source Images" pane with the
// project image strip, and the routing of the strip's commands and keys.
#include "editor/app/commands/CommandTable.h"
#include "editor/app/dialogs/PopupNotification.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/frames/CommandKeys.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "editor/ui/views/CAImageView.h"
#include "editor/ui/views/CThumbEditorProject.h"

#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>
#include <string>

namespace {

// The document's image list while the frame has no thumbnail strip: it adds
// and removes the load task's images as one undo step each and restarts
// processing, and shows nothing.
} // namespace

CFilesFrame::CFilesFrame(CVelantrixDoc* pDoc, QWidget* pParent)
    : CEditorFrame(IDR_EDITOR_FRAME_FILES, pDoc, pParent)
{
    // The processing pane runs the whole height; the strip stays under the
    // image.
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
}

CFilesFrame::~CFilesFrame()
{
    // The strip is a child widget and goes after this body: it lets go of
    // the document first.
    if (m_pStrip != nullptr)
        m_pStrip->SetDocument(nullptr);
    CVelantrixDoc* pDoc = GetDocument();
    if (pDoc != nullptr && pDoc->m_pStrip == m_pProjectStrip)
        pDoc->m_pStrip = nullptr;
    if (pDoc != nullptr)
        pDoc->m_pfnEndInput = nullptr;
}

CAImageView* CFilesFrame::GetActiveView() const
{
    return m_pView;
}

ICommandTarget* CFilesFrame::GetActiveViewTarget() const
{
    return m_pView;
}

bool CFilesFrame::IsStripCommand(int32_t nId)
{
    return nId == 1611 || nId == 32776 || nId == 32824 || (nId >= 32883 && nId <= 32893)
        || (nId >= ID_EDIT_CLEAR && nId <= ID_EDIT_CUT) || nId == ID_EDIT_PASTE || nId == ID_EDIT_SELECT_ALL;
}

bool CFilesFrame::CreatePanes()
{
    CVelantrixDoc* pDoc = GetDocument();
    if (pDoc == nullptr)
        return false;

    // The view.
    m_pView = new CFilesView(this, this);
    m_pView->setObjectName(QStringLiteral("ImageView"));
    if (!m_pView->IsCreated())
        return false;
    m_pView->AttachDocument(pDoc);
    setCentralWidget(m_pView);

    // The source images at the bottom; its height is fixed.
    const int32_t nDpi = theApp.nScreenDpi > 0 ? theApp.nScreenDpi : 96;
    const int nHeight = 192 * nDpi / 96;
    m_pStrip = new CThumbEditorProject(this);
    m_pStrip->setObjectName(QStringLiteral("SourceImages"));
    m_pStrip->SetNotifyFunction(
        [](CThumbGroupCtrl& ctrl, const QString& strText) { ShowPopupNotification(strText.toStdString(), &ctrl); });
    // Commands of its menu that it does not handle take the window's route.
    m_pStrip->SetCommandForwarder([](int32_t nId) {
        CMainFrame* pMain = GetMainFrame();
        return pMain != nullptr && pMain->ExecuteCommand(nId);
    });
    // Its loaders drive the main window's busy indicator.
    if (CMainFrame* pMain = GetMainFrame())
        m_pStrip->SetBusyTarget(pMain->GetSharedMessageTarget());
    m_pStrip->SetDocument(pDoc);
    m_pProjectStrip = m_pStrip;
    m_pStripCommands = m_pStrip;
    m_pSourceImages = m_pStrip;
    m_pSourceImages->setMinimumHeight(nHeight);
    m_pSourceImages->setMaximumHeight(nHeight);
    QDockWidget* pSource
        = AddPane(ID_PANE_SOURCE_IMAGES, QStringLiteral("Source Images"), m_pSourceImages, Qt::BottomDockWidgetArea);
    m_pSourceImages->installEventFilter(this);
    if (theApp.pProfile != nullptr
        && (theApp.pProfile->GetProfileInt("Settings", NumberedSetting("PaneSource", GetFrameId()), 0) & 1) != 0)
        pSource->hide();

    return CreateProcessingPane();
}

bool CFilesFrame::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched != m_pSourceImages
        || (pEvent->type() != QEvent::ShortcutOverride && pEvent->type() != QEvent::KeyPress))
        return CEditorFrame::eventFilter(pWatched, pEvent);
    const int32_t nId = FindKeyCommand(IDR_PROJECT_STRIP_KEYS, static_cast<const QKeyEvent&>(*pEvent));
    if (nId == 0)
        return CEditorFrame::eventFilter(pWatched, pEvent);
    if (pEvent->type() == QEvent::ShortcutOverride) {
        // The key is the strip's: the window's shortcuts leave it alone.
        pEvent->accept();
        return false;
    }
    if (m_pStripCommands == nullptr || !m_pStripCommands->OnCommand(nId))
        if (CMainFrame* pMain = GetMainFrame())
            pMain->ExecuteCommand(nId);
    return true;
}

void CFilesFrame::SavePaneState()
{
    emit savingPaneState();
    if (theApp.pProfile == nullptr)
        return;
    const QDockWidget* pSource = FindPane(ID_PANE_SOURCE_IMAGES);
    const QDockWidget* pProcessing = FindPane(ID_PANE_PROCESSING);
    theApp.pProfile->WriteProfileInt(
        "Settings", NumberedSetting("PaneSource", GetFrameId()), pSource != nullptr && pSource->isHidden() ? 1 : 0);
    theApp.pProfile->WriteProfileInt("Settings", NumberedSetting("PaneProcessing", GetFrameId()),
        pProcessing != nullptr && pProcessing->isHidden() ? 1 : 0);
}

void CFilesFrame::OnFullScreen(bool bOn)
{
    QDockWidget* pSource = FindPane(ID_PANE_SOURCE_IMAGES);
    if (pSource == nullptr)
        return;
    if (bOn) {
        pSource->hide();
    } else {
        pSource->show();
        if (pSource->widget() != nullptr)
            pSource->widget()->setFocus();
    }
}

void CFilesFrame::OnActivateFrame()
{
    OnIdleUpdate();
}

bool CFilesFrame::OnCommand(int32_t nId)
{
    if (IsStripCommand(nId))
        return m_pStripCommands != nullptr && m_pStripCommands->OnCommand(nId);
    if (CProcessingWnd* pWnd = GetProcessingWnd(this); pWnd != nullptr && pWnd->OnCommand(nId))
        return true;
    return CEditorFrame::OnCommand(nId);
}

bool CFilesFrame::OnUpdateCommand(CCmdUI& ui)
{
    if (IsStripCommand(ui.GetId())) {
        if (m_pStripCommands != nullptr && m_pStripCommands->OnUpdateCommand(ui))
            return true;
        ui.Enable(false);
        return true;
    }
    if (CProcessingWnd* pWnd = GetProcessingWnd(this); pWnd != nullptr && pWnd->OnUpdateCommand(ui))
        return true;
    return CEditorFrame::OnUpdateCommand(ui);
}
