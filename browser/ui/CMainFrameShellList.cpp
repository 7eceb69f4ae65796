// The main frame's side of the file list: its tab and the file commands
// the frame hands to it.
#include "browser/ui/CMainFrame.h"

#include "browser/ui/CShellListCtrl.h"
#include "common/PathStrings.h"
#include "thumbs/ui/CFilesIcons.h"

#include <QMenu>
#include <QStyle>
#include <QTabWidget>

void CMainFrame::CreateShellList()
{
    m_pList = new CShellListCtrl(m_pTabs);
    m_pList->SetIconList(&g_FilesIcons);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pList, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& point) { m_pContextMenu->popup(m_pList->viewport()->mapToGlobal(point)); });
    connect(m_pList, &CShellListCtrl::NavigateRequested, this,
        [this](const QString& strFolder) { NavigateToFolder(PathFromQString(strFolder)); });
    // The list's paths go where the thumbnails' go: into the open project,
    // or to the editor.
    connect(m_pList, &CShellListCtrl::AddToProjectRequested, this,
        [this](const QStringList& paths) { AddFilesToProject(paths); });
    connect(m_pList, &CShellListCtrl::SendToEditorRequested, this,
        [this](const QStringList& paths) { SendFilesToEditor(paths); });
    // The command states follow the list's selection.
    connect(m_pList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateCommandStates(); });
    m_pTabs->addTab(m_pList, style()->standardIcon(QStyle::SP_FileDialogListView), QStringLiteral("List view"));
}

void CMainFrame::OnShellListCommand(int nId)
{
    switch (nId) {
    case ID_ADD_TO_PROJECT:
        if (m_pList->CanAddToProject())
            m_pList->AddToProject();
        break;
    case ID_EDIT_FILES:
        if (m_pList->HasSelection())
            m_pList->EditFiles();
        break;
    case ID_PREVIEW:
        if (m_pList->CanPreview())
            m_pList->ShowPreview(m_pList->GetSelectedRows().front());
        break;
    case ID_EDIT_COPY:
        m_pList->CopyToClipboard();
        break;
    case ID_EDIT_SELECT_ALL:
        m_pList->SelectAllRows();
        break;
    case ID_DELETE_FILES:
        m_pList->DeleteSelected();
        break;
    case ID_RENAME:
        m_pList->StartRename();
        break;
    default:
        break;
    }
}
