/*
 * Builds the project pane under the file tabs and routes file paths and commands from the frame's
 * views into the open project. CreateProjectPane wires the thumbnail control's requests to
 * AddFilesToProject and SendFilesToEditor, puts a CExplorerView in its own tab, and mirrors the
 * view's title, status, navigation and recent-file signals into the frame. It then stacks the file
 * tabs over the project tabs in a vertical splitter, so m_pTabs must already exist when it runs.
 * The hand-off methods use the pfnAddToProject and pfnEditFiles callbacks when they are set and
 * otherwise go to the project view.
 */
#include "browser/ui/CMainFrame.h"

#include "browser/app/ProjectCommands.h"
#include "browser/ui/CExplorerView.h"
#include "browser/ui/CThumbExplorerProject.h"
#include "common/PathStrings.h"
#include "common/RecentFileList.h"
#include "common/WindowMessageTarget.h"
#include "thumbs/ui/CThumbFileCtrl.h"

#include <QApplication>
#include <QLabel>
#include <QSplitter>
#include <QTabWidget>

#include <algorithm>

// The main window's side of the open project: its tab below the file pane,
// the file views' hand-offs to it, and the project and file commands.

void CMainFrame::CreateProjectPane()
{
    connect(m_pThumbs, &CThumbFileCtrl::AddToProjectRequested, this,
        [this](const QStringList& paths) { AddFilesToProject(paths); });
    connect(m_pThumbs, &CThumbFileCtrl::SendToEditorRequested, this,
        [this](const QStringList& paths) { SendFilesToEditor(paths); });

    // The project in a tab named after it.
    m_pProjectTabs = new QTabWidget(this);
    m_pProjectTabs->setObjectName(QStringLiteral("ProjectTabs"));
    m_pProjectTabs->setDocumentMode(true);
    m_pProject = new CExplorerView(m_settings, m_pProjectTabs);
    // One thread more than the frame's own count, capped at 16: a count of 4 gives 5, and a count
    // of 20 gives 16.
    m_pProject->GetProjectCtrl()->SetThreadCount(std::min(m_nThreadCount + 1, 16));
    m_pProject->GetProjectCtrl()->SetBusyTarget(m_pTarget);
    // The tab starts with the untitled name until TitleChanged renames it.
    m_pProjectTabs->addTab(m_pProject, QString::fromLatin1(CExplorerDoc::kUntitledName));
    connect(m_pProject, &CExplorerView::TitleChanged, this, [this](const QString& strTitle) {
        // The tab is looked up by widget each time, so the title still lands on the right tab if
        // other tabs are added before it.
        m_pProjectTabs->setTabText(m_pProjectTabs->indexOf(m_pProject), strTitle);
        setWindowTitle(strTitle + QStringLiteral(" - ") + QString::fromLatin1(kExplorerProfile));
    });
    connect(m_pProject, &CExplorerView::StatusChanged, this, [this](const QString& strText) {
        m_pStatusPane->setText(strText);
        UpdateCommandStates();
    });
    connect(m_pProject, &CExplorerView::NavigateRequested, this,
        [this](const QString& strFolder) { NavigateToFolder(PathFromQString(strFolder)); });
    connect(m_pProject, &CExplorerView::ProjectOpened, this, [this] { ApplySettings(); });
    connect(m_pProject, &CExplorerView::ProjectFileUsed, this, [this](const QString& strPath) {
        // The recent list may be absent; the menu is refreshed either way.
        if (m_pRecentFiles != nullptr)
            m_pRecentFiles->Add(strPath.toStdString());
        UpdateRecentFiles();
    });
    auto* pSplitter = new QSplitter(Qt::Vertical, this);
    pSplitter->setObjectName(QStringLiteral("FilesAndProject"));
    // Reparents the existing file tabs into the splitter, so CreateShellList and the thumbnail
    // setup must have filled m_pTabs before this call.
    pSplitter->addWidget(m_pTabs);
    pSplitter->addWidget(m_pProjectTabs);
    // Equal stretch factors: when the window resizes, the file pane and the project pane share the
    // change evenly.
    pSplitter->setStretchFactor(0, 1);
    pSplitter->setStretchFactor(1, 1);
    setCentralWidget(pSplitter);
}

bool CMainFrame::AddPathsToProject(const std::vector<std::string>& paths)
{
    // False both when there is no project view and when AddPaths reports failure.
    return m_pProject != nullptr && m_pProject->AddPaths(paths);
}

void CMainFrame::AddFilesToProject(const QStringList& paths)
{
    // An installed callback takes the paths instead of the local project.
    if (pfnAddToProject)
        pfnAddToProject(paths);
    else
        AddPathsToProject(PathsFromQStrings(paths));
}

void CMainFrame::SendFilesToEditor(const QStringList& paths)
{
    // As with adding, an installed callback wins; without one the project view sends the paths.
    if (pfnEditFiles)
        pfnEditFiles(paths);
    else if (m_pProject != nullptr)
        m_pProject->SendPaths(PathsFromQStrings(paths));
}

void CMainFrame::OnEditorTransfer()
{
    if (m_pProject != nullptr)
        m_pProject->OnEditorRequest();
}

// Returns true when the command was handled, so the caller stops looking; any other id gives
// false.
bool CMainFrame::OnProjectCommand(int nId)
{
    // The project's commands go to the project while it has the keyboard.
    if (m_pProject != nullptr && IsProjectCommand(nId) && m_pProject->isAncestorOf(QApplication::focusWidget())
        && m_pProject->OnCommand(nId)) {
        // A project command may change what can be done, so the menu and toolbar states are
        // refreshed at once.
        UpdateCommandStates();
        return true;
    }
    switch (nId) {
    case ID_FILE_NEW:
        m_pProject->NewDocument();
        return true;
    case ID_FILE_OPEN:
        m_pProject->OpenDocumentDialog();
        return true;
    case ID_FILE_SAVE:
        m_pProject->SaveDocument();
        return true;
    case ID_FILE_SAVE_AS:
        m_pProject->SaveDocumentAs();
        return true;
    case ID_EDIT_PROJECT:
        // The project-edit command sends the project's first item on.
        m_pProject->SendFirstItem();
        return true;
    default:
        return false;
    }
}
