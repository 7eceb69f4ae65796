/*
 * Runs the explorer's main window: it builds one QAction per command id, the menus, the status
 * bar, the path bar and the panes (thumbnail and list tabs, the project, and docks for favourites
 * and the folder tree). Every triggered action goes through OnCommand, which offers the id to the
 * project first and then routes it by keyboard focus to the thumbnail view, the shell list or the
 * frame. NavigateToFolder is the single path to a new folder: it restarts the folder watch, drops
 * queued changes and has both views read the folder. A one-second timer takes the watcher's queued
 * changes and applies them to both views in slices. The mount watcher's thread only posts a
 * device-change message, which the window thread handles in OnDeviceChange by comparing mount
 * tables. Create must run BuildCommands before BuildMenus and the path bar, because both look
 * actions up by id.
 */
#include "browser/ui/CMainFrame.h"

#include "browser/app/BrowserKeys.h"
#include "browser/app/ProjectCommands.h"
#include "browser/ui/CDirectoryCaptionBar.h"
#include "browser/ui/CExplorerView.h"
#include "browser/ui/CFavouritesList.h"
#include "browser/ui/CShellListCtrl.h"
#include "browser/ui/CShellTreeCtrl.h"
#include "browser/ui/CThumbExplorerProject.h"
#include "browser/ui/KeyText.h"
#include "common/DesktopOpen.h"
#include "common/HelpLinks.h"
#include "common/PathStrings.h"
#include "common/ProfileStore.h"
#include "common/RecentFileList.h"
#include "common/WindowMessageTarget.h"
#include "common/ui/CAnimated.h"
#include "image/core/AppServices.h"
#include "thumbs/FolderScan.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbFileCtrl.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace {

// Profile section and entries for the window geometry and dock layout, written as base64 by
// SaveLayout and read back by RestoreLayout.
constexpr const char* kSettings = "Settings";
constexpr const char* kWindowPlacement = "WindowPlacement";
constexpr const char* kNormalLayout = "NormalLayout";
// Period of the regular watch tick that takes the folder watcher's queued changes and applies
// them.
constexpr int kWatchTimerMs = 1000;
// The system's device-change message: a disk came or went.
constexpr uint32_t kDeviceChangeMessage = 0x0219;

// The user's name, for the per-user mount folders; empty when unknown.
std::string UserName()
{
    // The effective user's password entry comes first; the USER variable is the fallback, and the
    // result is empty when both are missing.
    const passwd* pEntry = ::getpwuid(::geteuid());
    if (pEntry != nullptr && pEntry->pw_name != nullptr)
        return pEntry->pw_name;
    // qEnvironmentVariable gives an empty string for an unset variable, so this returns empty
    // rather than failing.
    return qEnvironmentVariable("USER").toStdString();
}
// How long a tick of the watch may try for the watcher's lock before it
// leaves the changes for the next tick.
constexpr uint32_t kWatchLockMs = 2;

// Pairs a command id with its menu text; the same shape serves both the sort keys and the filters.
struct SSortKeyText {
    int nId;
    const char* pszText;
};
// The order here is the order of the commands and of the Sort menu's items, after its Ascending
// item and separator.
constexpr SSortKeyText kSortKeys[] = {
    { 32777, "Name" },
    { 32778, "Type" },
    { 32779, "Size" },
    { 32780, "Creation Date" },
    { 32781, "Modification Date" },
    { 32782, "Aperture" },
    { 32783, "Exposure time" },
    { 32784, "Focal Length" },
    { 32785, "ISO Sensitivity" },
};
// OnCommand sends ID_FILTER_ALL_FILES through OnFilterFiles like the Filter button, and the other
// ids here through OnFilter.
constexpr SSortKeyText kFilters[] = {
    { ID_FILTER_ALL_FILES, "All Files (*.*)" },
    { ID_FILTER_ALL_IMAGES, "All Images" },
    { ID_FILTER_RAW, "RAW Files(*.dng;*.cr2;*.cr3;*.crw;*.nef;*.raw;*.dcr)" },
    { ID_FILTER_JPEG, "JPEG Files(*.jpg;*.jpeg)" },
    { ID_FILTER_TIFF, "TIFF Files(*.tif;*.tiff)" },
};

} // namespace

// A DPI of zero or less falls back to 96, the base of the dock sizes in CreatePanes: at 144 the
// favourites dock gets 150*144/96 = 225 pixels of height. The mount sources are built from
// UserName.
CMainFrame::CMainFrame(CExplorerSettings& settings, IProfileStore* pProfile, int nThreadCount, int nDpi)
    : m_settings(settings)
    , m_pProfile(pProfile)
    , m_nThreadCount(nThreadCount)
    , m_nDpi(nDpi > 0 ? nDpi : 96)
    , m_commands(settings)
    , m_mountSources(CMountWatcher::SystemSources(UserName()))
{
    // Object names here and on the panes identify the window and its docks; restoreState in
    // RestoreLayout matches docks and toolbars by object name.
    setObjectName(QStringLiteral("ExplorerMainFrame"));
    setWindowTitle(QString::fromLatin1(kExplorerProfile));
    // Posted messages reach OnWindowMessage through this target. It is held in a shared pointer so
    // that the mount callback and the thumbnail view can keep weak or shared handles to it.
    m_pTarget = std::make_shared<CWindowMessageTarget>([this](const SPostedMessage& m) { OnWindowMessage(m); });
    m_watchTimer.setInterval(kWatchTimerMs);
    connect(&m_watchTimer, &QTimer::timeout, this, [this] { OnWatchTimer(); });
    // Single-shot with zero delay: while a backlog of watch actions remains, the next slice is
    // applied on the next pass of the event loop rather than a second later.
    m_backlogTimer.setSingleShot(true);
    m_backlogTimer.setInterval(0);
    connect(&m_backlogTimer, &QTimer::timeout, this, [this] { OnWatchTimer(); });
}

// Signals are cut first, then the mount watcher, the tick timer and the folder watch stop, so no
// callback lands on a frame that is half taken apart.
CMainFrame::~CMainFrame()
{
    // The children and the application still signal while the base classes
    // take the window apart: nothing of that may reach this frame any more.
    QObject::disconnect(qApp, nullptr, this, nullptr);
    // findChildren searches recursively by default, so the children's own children are
    // disconnected as well.
    for (QObject* pChild : findChildren<QObject*>())
        QObject::disconnect(pChild, nullptr, this, nullptr);
    m_mounts.Stop();
    m_watchTimer.stop();
    StopFolderWatch();
}

// Null for an id that was never added; callers that loop over id ranges check for this.
QAction* CMainFrame::GetAction(int nId) const
{
    const auto it = m_actions.find(nId);
    return it != m_actions.end() ? it->second : nullptr;
}

// The frame owns the action and keeps it in m_actions under its id. The id also goes into the
// action's data. The tooltip defaults to the text without mnemonic marks, so "&Copy" gets the tip
// "Copy".
QAction* CMainFrame::AddCommand(int nId, const QString& strText, const QString& strTip)
{
    auto* pAction = new QAction(strText, this);
    pAction->setObjectName(QStringLiteral("Command%1").arg(nId));
    pAction->setData(nId);
    pAction->setToolTip(strTip.isEmpty() ? QString(strText).remove(QLatin1Char('&')) : strTip);
    connect(pAction, &QAction::triggered, this, [this, nId] { OnCommand(nId); });
    m_actions[nId] = pAction;
    return pAction;
}

// Must run before BuildMenus and before the path bar's CreateControls, which both look actions up
// by id and would get null for ids not added yet.
void CMainFrame::BuildCommands()
{
    QStyle* pStyle = style();
    AddCommand(ID_FAVOURITES_PANE, QStringLiteral("Favourites"))->setCheckable(true);
    AddCommand(ID_TREE_PANE, QStringLiteral("Tree view"))->setCheckable(true);
    AddCommand(ID_OPEN_CURRENT_FOLDER, QStringLiteral("Open current folder"));
    AddCommand(ID_ADD_FAVOURITE, QStringLiteral("Add path"), QStringLiteral("Add the current folder to the favourites"))
        ->setIcon(pStyle->standardIcon(QStyle::SP_DialogApplyButton));
    AddCommand(ID_REMOVE_FAVOURITE, QStringLiteral("Delete path"),
        QStringLiteral("Remove the current folder from the favourites"))
        ->setIcon(pStyle->standardIcon(QStyle::SP_DialogDiscardButton));
    QAction* pParent = AddCommand(ID_FOLDER_PARENT, QStringLiteral("Parent"));
    pParent->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogToParent));
    pParent->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    QAction* pRefresh = AddCommand(ID_REFRESH, QStringLiteral("Refresh"));
    pRefresh->setIcon(pStyle->standardIcon(QStyle::SP_BrowserReload));
    pRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    QAction* pSort = AddCommand(ID_SORT_FILES, QStringLiteral("Sort files"));
    pSort->setCheckable(true);
    pSort->setIcon(pStyle->standardIcon(QStyle::SP_ArrowUp));
    for (const SSortKeyText& key : kSortKeys)
        AddCommand(key.nId, QString::fromLatin1(key.pszText))->setCheckable(true);
    AddCommand(ID_SORT_ASCENDING, QStringLiteral("Ascending"))->setCheckable(true);
    QAction* pFilter = AddCommand(ID_FILTER_FILES, QStringLiteral("Filter files"));
    pFilter->setCheckable(true);
    pFilter->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogContentsView));
    for (const SSortKeyText& filter : kFilters)
        AddCommand(filter.nId, QString::fromLatin1(filter.pszText))->setCheckable(true);
    QAction* pExif = AddCommand(ID_SHOW_EXIF, QStringLiteral("Display EXIF"));
    pExif->setCheckable(true);
    pExif->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogInfoView));
    QAction* pFind = AddCommand(ID_FIND, QStringLiteral("Find"));
    pFind->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogDetailedView));
    pFind->setShortcut(QKeySequence(Qt::Key_F3));
    AddCommand(ID_PREVIEW, QStringLiteral("Preview"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    AddCommand(ID_DELETE_FILES, QStringLiteral("Delete File"));
    AddCommand(ID_RENAME, QStringLiteral("Rename"))->setShortcut(QKeySequence(Qt::Key_F2));
    AddCommand(ID_EDIT_COPY, QStringLiteral("&Copy"));
    AddCommand(ID_ADD_TO_PROJECT, QStringLiteral("Add to Project"));
    AddCommand(ID_EDIT_FILES, QStringLiteral("Edit"));
    AddCommand(ID_EDIT_SELECT_ALL, QStringLiteral("Select All"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    QAction* pOpen = AddCommand(ID_FILE_OPEN, QStringLiteral("Open project"));
    pOpen->setIcon(pStyle->standardIcon(QStyle::SP_DialogOpenButton));
    QAction* pNew = AddCommand(ID_FILE_NEW, QStringLiteral("New project"));
    pNew->setIcon(pStyle->standardIcon(QStyle::SP_FileIcon));
    QAction* pEditProject
        = AddCommand(ID_EDIT_PROJECT, QStringLiteral("Edit project"), QStringLiteral("Edit Project using Velantrix"));
    pEditProject->setIcon(pStyle->standardIcon(QStyle::SP_MediaPlay));
    AddCommand(ID_FILE_SAVE, QStringLiteral("&Save project"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    AddCommand(ID_FILE_SAVE_AS, QStringLiteral("Save project &As..."));
    pNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    pOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    AddCommand(ID_RUN_EDITOR, QStringLiteral("Velantrix Editor"))
        ->setIcon(pStyle->standardIcon(QStyle::SP_ComputerIcon));
    AddCommand(57664, QStringLiteral("&About Velantrix Diravura..."));
    QAction* pHelp = AddCommand(ID_HELP_FINDER, QStringLiteral("&Help Topic"));
    pHelp->setIcon(pStyle->standardIcon(QStyle::SP_DialogHelpButton));
    pHelp->setShortcut(QKeySequence(Qt::Key_F1));
    AddCommand(ID_TECHNICAL_ASSISTANCE, QStringLiteral("Technical Assistance"));
    // The recent projects' items; hidden while they show no project.
    for (int nId = ID_FILE_MRU_FIRST; nId < ID_FILE_MRU_FIRST + static_cast<int>(CRecentFileList::kDefaultSize); ++nId)
        AddCommand(nId, QStringLiteral("Recent File"))->setVisible(nId == ID_FILE_MRU_FIRST);
    AddCommand(ID_NEXT_PANE, QStringLiteral("Next Pane"))->setShortcut(QKeySequence(Qt::Key_F6));
    AddCommand(ID_PREV_PANE, QStringLiteral("Previous Pane"))->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
    // Window context makes every shortcut fire from anywhere in this window, including docks and
    // the file views.
    for (auto& [nId, pAction] : m_actions)
        pAction->setShortcutContext(Qt::WindowShortcut);
    // Actions added to the window itself keep their shortcuts even when no menu holding them is
    // open; Next Pane and Previous Pane are in no menu, so this is their only place.
    addActions(QList<QAction*> { pRefresh, pFind, pParent, GetAction(ID_PREVIEW), GetAction(ID_RENAME),
        GetAction(ID_EDIT_SELECT_ALL), pHelp, GetAction(ID_NEXT_PANE), GetAction(ID_PREV_PANE) });
}

void CMainFrame::BuildMenus()
{
    // The sort and filter menus are kept as members because CreateControls hands them to the path
    // bar's buttons as well as the View menu.
    m_pSortMenu = new QMenu(this);
    m_pSortMenu->setObjectName(QStringLiteral("Menu32772"));
    m_pSortMenu->addAction(GetAction(ID_SORT_ASCENDING));
    m_pSortMenu->addSeparator();
    for (const SSortKeyText& key : kSortKeys)
        m_pSortMenu->addAction(GetAction(key.nId));
    m_pFilterMenu = new QMenu(this);
    m_pFilterMenu->setObjectName(QStringLiteral("Menu32787"));
    for (const SSortKeyText& filter : kFilters)
        m_pFilterMenu->addAction(GetAction(filter.nId));

    QMenuBar* pBar = menuBar();
    pBar->setObjectName(QStringLiteral("Menu Bar"));
    QMenu* pFile = pBar->addMenu(QStringLiteral("&File"));
    pFile->addAction(GetAction(ID_FILE_NEW));
    pFile->addAction(GetAction(ID_FILE_OPEN));
    pFile->addAction(GetAction(ID_FILE_SAVE));
    pFile->addAction(GetAction(ID_FILE_SAVE_AS));
    pFile->addSeparator();
    pFile->addAction(GetAction(ID_EDIT_PROJECT));
    pFile->addSeparator();
    // The same id range as BuildCommands, so each recent item placed here already exists.
    for (int nId = ID_FILE_MRU_FIRST; nId < ID_FILE_MRU_FIRST + static_cast<int>(CRecentFileList::kDefaultSize); ++nId)
        pFile->addAction(GetAction(nId));
    pFile->addSeparator();
    // Exit goes through close and so through closeEvent, where an unsaved project can refuse it.
    pFile->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
    // The recent items are relabelled each time the menu opens, so list changes made elsewhere
    // show up.
    connect(pFile, &QMenu::aboutToShow, this, [this] { UpdateRecentFiles(); });
    QMenu* pEdit = pBar->addMenu(QStringLiteral("&Edit"));
    for (int nId : { ID_EDIT_COPY, ID_EDIT_SELECT_ALL, ID_RENAME, ID_DELETE_FILES, ID_PREVIEW })
        pEdit->addAction(GetAction(nId));
    pEdit->addSeparator();
    pEdit->addAction(GetAction(ID_FIND));
    // The file commands' states as the menu opens: the thumbnails' selection
    // changes without telling the frame.
    connect(pEdit, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    QMenu* pView = pBar->addMenu(QStringLiteral("&View"));
    pView->addAction(GetAction(ID_FAVOURITES_PANE));
    pView->addAction(GetAction(ID_TREE_PANE));
    pView->addSeparator();
    pView->addAction(GetAction(ID_FOLDER_PARENT));
    pView->addAction(GetAction(ID_REFRESH));
    pView->addAction(GetAction(ID_OPEN_CURRENT_FOLDER));
    pView->addSeparator();
    pView->addMenu(m_pSortMenu)->setText(QStringLiteral("Sort"));
    pView->addMenu(m_pFilterMenu)->setText(QStringLiteral("Filter"));
    pView->addAction(GetAction(ID_SHOW_EXIF));
    QMenu* pFavourites = pBar->addMenu(QStringLiteral("F&avourites"));
    pFavourites->addAction(GetAction(ID_ADD_FAVOURITE));
    pFavourites->addAction(GetAction(ID_REMOVE_FAVOURITE));
    QMenu* pTools = pBar->addMenu(QStringLiteral("&Tools"));
    pTools->addAction(GetAction(ID_RUN_EDITOR));
    QMenu* pHelp = pBar->addMenu(QStringLiteral("&Help"));
    pHelp->addAction(GetAction(ID_HELP_FINDER));
    pHelp->addAction(GetAction(ID_TECHNICAL_ASSISTANCE));
    pHelp->addSeparator();
    pHelp->addAction(GetAction(57664));

    // The file views' context menu.
    m_pContextMenu = new QMenu(this);
    m_pContextMenu->setObjectName(QStringLiteral("Menu345"));
    // The context menu of the file views; the thumbnail view pops it up from its
    // customContextMenuRequested signal.
    for (int nId : { ID_ADD_TO_PROJECT, ID_EDIT_FILES, ID_PREVIEW, ID_EDIT_COPY, ID_EDIT_SELECT_ALL, ID_RENAME,
             ID_DELETE_FILES, ID_REFRESH })
        m_pContextMenu->addAction(GetAction(nId));
    connect(m_pContextMenu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
}

// Returns false when the busy animation fails to load, the path bar's controls fail or the panes
// fail; widgets already made are left in place.
bool CMainFrame::Create()
{
    BuildCommands();
    BuildMenus();

    QStatusBar* pStatus = statusBar();
    pStatus->setObjectName(QStringLiteral("StatusBar59393"));
    // A single space keeps the label from having no height before its first text.
    m_pStatusPane = new QLabel(QStringLiteral(" "), pStatus);
    m_pStatusPane->setObjectName(QStringLiteral("Pane1600"));
    // Minimum width is the advance of 89 spaces plus 16 pixels, matching the 8-pixel left and
    // right margins set next.
    m_pStatusPane->setMinimumWidth(m_pStatusPane->fontMetrics().horizontalAdvance(QString(89, QLatin1Char(' '))) + 16);
    m_pStatusPane->setContentsMargins(8, 0, 8, 0);
    pStatus->addWidget(m_pStatusPane, 1);
    m_pBusy = new CAnimated(pStatus);
    m_pBusy->setObjectName(QStringLiteral("AnimationCtrl"));
    m_pBusy->SetFrameSize(18);
    m_pBusy->SetStripWidth(108);
    m_pBusy->SetPeriod(100);
    if (!m_pBusy->LoadAnimation())
        return false;
    pStatus->addPermanentWidget(m_pBusy);

    m_pPathBar = new CDirectoryCaptionBar(this);
    if (!m_pPathBar->CreateControls(m_actions, m_pSortMenu, m_pFilterMenu, m_nDpi))
        return false;
    addToolBar(Qt::TopToolBarArea, m_pPathBar);
    connect(m_pPathBar, &CDirectoryCaptionBar::PathEntered, this, [this](const QString& s) { OnPathEntered(s); });
    connect(m_pPathBar, &CDirectoryCaptionBar::ThumbSizeChanged, this, [this](int n) { OnThumbnailSize(n); });
    connect(m_pPathBar, &CDirectoryCaptionBar::FindRequested, this, [this] { OnFind(); });

    if (!CreatePanes())
        return false;
    // Now that the panes exist, the stored display profile reaches the views. RestoreLayout
    // follows, because the docks and the toolbar must exist for restoreState to find them.
    SetDisplayProfile(m_pDisplayProfile);
    RestoreLayout();
    UpdateCommandStates();
    // Timers and the mount watch start last, once every view they feed exists.
    m_watchTimer.start();
    StartMountWatch();
    return true;
}

// Safe to call before Create: only views that already exist get the profile, and Create applies
// the stored pointer again after the panes are made.
void CMainFrame::SetDisplayProfile(const CColorProfile* pProfile)
{
    m_pDisplayProfile = pProfile;
    if (m_pThumbs != nullptr)
        m_pThumbs->SetDisplayProfile(pProfile);
    if (m_pList != nullptr)
        m_pList->SetDisplayProfile(pProfile);
    if (m_pProject != nullptr)
        m_pProject->GetProjectCtrl()->SetDisplayProfile(pProfile);
}

void CMainFrame::SetRecentFiles(CRecentFileList* pRecentFiles)
{
    m_pRecentFiles = pRecentFiles;
    UpdateRecentFiles();
}

// With no list set, or an empty slot, the text reverts to "Recent File" and the item is disabled.
// Only the first slot stays visible, so the File menu keeps one greyed entry.
void CMainFrame::UpdateRecentFiles()
{
    for (int nId = ID_FILE_MRU_FIRST; nId < ID_FILE_MRU_FIRST + static_cast<int>(CRecentFileList::kDefaultSize);
         ++nId) {
        QAction* pAction = GetAction(nId);
        if (pAction == nullptr)
            continue;
        // Without entries the first item stays, disabled, as the list's place.
        const std::string strText = m_pRecentFiles != nullptr ? m_pRecentFiles->GetMenuText(nId) : std::string();
        pAction->setText(strText.empty() ? QStringLiteral("Recent File") : QString::fromStdString(strText));
        pAction->setEnabled(!strText.empty());
        pAction->setVisible(!strText.empty() || nId == ID_FILE_MRU_FIRST);
    }
}

// A running watcher restarts with the new sources; otherwise they are only stored, for the
// StartMountWatch that Create calls.
void CMainFrame::SetMountSources(const CMountWatcher::SSources& sources)
{
    m_mountSources = sources;
    if (m_mounts.IsRunning())
        StartMountWatch();
}

// Calling this again while the watcher runs restarts it with m_mountSources and reads the table
// afresh.
void CMainFrame::StartMountWatch()
{
    // The watcher's thread only posts; the window reads the folders.
    std::weak_ptr<CWindowMessageTarget> pTarget = m_pTarget;
    // The callback holds only a weak pointer: once the frame's target is gone, lock fails and
    // nothing is posted.
    m_mounts.Start(m_mountSources, [pTarget] {
        if (auto pLocked = pTarget.lock())
            pLocked->PostMessage(kDeviceChangeMessage, 0, 0);
    });
    // Read once the watch is on: a mount in between is reported as well.
    m_mountTable.clear();
    // When the read fails the flag stays false, and OnDeviceChange then stores its next good read
    // without comparing against this one.
    m_bMountTableRead = ReadMountTable(m_mountSources.strMountTable, m_mountTable);
}

// Runs on the window thread, reached through the posted device-change message handled in
// OnWindowMessage.
void CMainFrame::OnDeviceChange()
{
    m_mounts.TakeChange();
    if (m_pTree != nullptr)
        m_pTree->RefreshDrives();
    // A disk mounted or unmounted at the folder or above it changed what
    // its path names while its watch saw nothing: both views read it again.
    std::vector<SMountEntry> mounts;
    bool bMountMoved = false;
    if (ReadMountTable(m_mountSources.strMountTable, mounts)) {
        // A comparison needs an earlier good read. The first good read after a failure only
        // replaces the table, and the folder's existence check below still applies.
        bMountMoved = m_bMountTableRead && MountChangedAtOrAbove(m_mountTable, mounts, m_nav.GetFolder());
        m_mountTable = std::move(mounts);
        m_bMountTableRead = true;
    }
    // A folder on a disk that went says that it does not exist.
    if (bMountMoved || (m_nav.Exists() && !IsFolderOrDrive(m_nav.GetFolder())))
        RereadFolder();
}

// The help address comes from the profile; when the built address is empty, a message names the
// settings file to edit instead of opening anything.
void CMainFrame::OnHelpTopics()
{
    const std::string strAddress = BuildHelpAddress(
        m_pProfile != nullptr ? m_pProfile->GetProfileString(kSettings, kHelpAddressEntry, "") : std::string(),
        kExplorerHelpPage);
    if (strAddress.empty()) {
        ShowMessageBox(NoHelpAddressText("browser", SettingsFile()), MB_OK | MB_ICONINFORMATION);
        return;
    }
    OpenOnDesktop(EDesktopTarget::HelpAddress, EncodeDesktopAddress(strAddress), strAddress, this);
}

void CMainFrame::OnTechnicalAssistance()
{
    // An empty profile entry or a missing profile gives an empty address, which
    // BuildSupportMailLink may turn into an empty link handled below.
    const std::string strAddress
        = m_pProfile != nullptr ? m_pProfile->GetProfileString(kSettings, kSupportMailEntry, "") : std::string();
    const std::string strLink = BuildSupportMailLink(strAddress, kExplorerMailProduct, m_strVersion);
    if (strLink.empty()) {
        ShowMessageBox(NoSupportAddressText("browser", SettingsFile()), MB_OK | MB_ICONINFORMATION);
        return;
    }
    OpenOnDesktop(EDesktopTarget::SupportMail, EncodeDesktopAddress(strLink), strAddress, this);
}

std::filesystem::path CMainFrame::SettingsFile() const
{
    // Empty path when there is no profile, which the message texts receive as they are.
    return m_pProfile != nullptr ? m_pProfile->GetFileName() : std::filesystem::path();
}

// CreateShellList must come before the key filter is installed, because m_pList is used right
// after it. Always returns true.
bool CMainFrame::CreatePanes()
{
    // The file pane: its tabs (thumbnails, file list) fill the window beside
    // the docks.
    m_pTabs = new QTabWidget(this);
    m_pTabs->setObjectName(QStringLiteral("Pane312"));
    m_pTabs->setDocumentMode(true);
    m_pThumbs = new CThumbFileCtrl(m_pTabs);
    m_pThumbs->setObjectName(QStringLiteral("ThumbView128"));
    m_pThumbs->SetIconList(&g_FilesIcons);
    // One thread more than the count given, capped at 16: a count of 4 gives 5 threads, and a
    // count of 20 gives 16.
    m_pThumbs->SetThreadCount(std::min(m_nThreadCount + 1, 16));
    // The view's own watch is off and it is marked as watched; changes reach it only through
    // ApplyWatchActions from OnWatchTimer.
    m_pThumbs->SetWatch(false);
    m_pThumbs->SetFolderWatched(true); // the frame's watch applies the changes
    m_pThumbs->SetBusyTarget(m_pTarget);
    m_pThumbs->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pThumbs, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& point) { m_pContextMenu->popup(m_pThumbs->viewport()->mapToGlobal(point)); });
    connect(m_pThumbs, &CThumbFileCtrl::NavigateRequested, this,
        [this](const QString& strFolder) { NavigateToFolder(PathFromQString(strFolder)); });
    m_pTabs->addTab(
        m_pThumbs, style()->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("Thumbnail view"));
    CreateShellList();
    // While a file view has the keyboard its keys are the file views'
    // table's: the command goes to that view, then the frame. A key whose
    // command cannot run now goes on to the view (Enter on a folder opens
    // it); a label being renamed is an edit box of its own.
    m_pFileKeys = std::make_unique<CKeyTableFilter>(
        FileViewKeys(),
        [this](int32_t nId) {
            QAction* pAction = GetAction(nId);
            if (pAction == nullptr)
                return false;
            UpdateCommandStates();
            return pAction->isEnabled();
        },
        [this](int32_t nId) { OnCommand(nId); });
    // Key presses of both views pass through eventFilter, which applies the key table only while
    // that view itself has focus.
    m_pThumbs->installEventFilter(this);
    m_pList->installEventFilter(this);
    connect(m_pTabs, &QTabWidget::currentChanged, this, [this] { UpdateCommandStates(); });
    // The open project below the files.
    CreateProjectPane();

    m_pFavourites = new CFavouritesList(this);
    m_pFavourites->SetFolders(m_settings.favourites);
    connect(m_pFavourites, &CFavouritesList::FavouriteCommand, this, [this](int nId) { OnCommand(nId); });
    m_pFavouritesPane = new QDockWidget(QStringLiteral("Favourites"), this);
    m_pFavouritesPane->setObjectName(QStringLiteral("Pane181"));
    m_pFavouritesPane->setWidget(m_pFavourites);
    addDockWidget(Qt::LeftDockWidgetArea, m_pFavouritesPane);

    m_pTree = new CShellTreeCtrl(this);
    connect(m_pTree, &CShellTreeCtrl::NavigateRequested, this,
        [this](const QString& strFolder) { NavigateToFolder(PathFromQString(strFolder)); });
    m_pTreePane = new QDockWidget(QStringLiteral("Tree view"), this);
    m_pTreePane->setObjectName(QStringLiteral("Pane182"));
    m_pTreePane->setWidget(m_pTree);
    addDockWidget(Qt::LeftDockWidgetArea, m_pTreePane);
    splitDockWidget(m_pFavouritesPane, m_pTreePane, Qt::Vertical);
    // Dock sizes scale with DPI: favourites 150 and tree 500 pixels high at 96, favourites 300
    // wide.
    resizeDocks({ m_pFavouritesPane, m_pTreePane }, { 150 * m_nDpi / 96, 500 * m_nDpi / 96 }, Qt::Vertical);
    resizeDocks({ m_pFavouritesPane }, { 300 * m_nDpi / 96 }, Qt::Horizontal);
    for (QDockWidget* pPane : { m_pFavouritesPane, m_pTreePane })
        connect(pPane, &QDockWidget::visibilityChanged, this, [this] { UpdateCommandStates(); });
    // Each focus change is classified by FocusPlaceOf and fed to m_fileFocus, which GetFileFocus
    // resolves when commands are routed and enabled.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* pNow) {
        m_fileFocus.OnFocusMoved(FocusPlaceOf(pNow));
        UpdateCommandStates();
    });
    return true;
}

// Applies the stored settings to views that Create has made. The thumbnail size is clamped before
// its pixel size is taken. A stored path that is no longer a folder or drive falls back to the
// home folder.
void CMainFrame::ApplySettings()
{
    m_pThumbs->SortItems(m_settings.nSortThumb);
    m_pList->SortByColumn(ShellSortFromSetting(m_settings.nSortList));
    m_pThumbs->SetInfoOverlay(m_settings.bShowEXIF ? 1 : 0);
    m_pThumbs->viewport()->update();
    m_settings.nThumbSize = ClampThumbSize(m_settings.nThumbSize);
    m_pThumbs->SetThumbSize(m_commands.GetThumbPixels(), true);
    m_pPathBar->SetThumbSize(m_settings.nThumbSize);
    // The filter goes to the view with the folder (NavigateToFolder).
    std::string strPath = m_settings.strPath;
    if (!IsFolderOrDrive(strPath))
        strPath = QDir::homePath().toStdString();
    NavigateToFolder(strPath);
    UpdateCommandStates();
}

// Stops the watcher and then drops what it had queued, so no action from the old folder is applied
// later.
void CMainFrame::StopFolderWatch()
{
    m_watcher.Stop();
    m_watcher.ClearActions();
}

// Returns false when m_nav refuses the path, and then nothing below runs; OnPathEntered takes
// false to mean the same folder.
bool CMainFrame::NavigateToFolder(const std::string& strPath)
{
    if (!m_nav.Navigate(strPath))
        return false;
    const std::string& strFolder = m_nav.GetFolder();
    // The watch of the folder left behind ends with its queued changes; the
    // new one is on before the views read the folder, so that no change
    // falls between the two. A change they also read refreshes its row.
    // Also on a folder that is not there: the watch sees it come back.
    m_watcher.Start(strFolder, !m_nav.Exists());
    // Both views read the folder: what was queued before is in what they read.
    m_watchBacklog.clear();
    m_backlogTimer.stop();
    m_settings.strPath = strFolder;
    m_pPathBar->SetFolder(strFolder, m_nav.GetErrorText(), m_nav.GetHistory());
    // Both views read the folder, also the one they show already: the
    // folder is navigated to again when what it holds is no longer known.
    const std::string strMask = GetFilterMask(m_settings.nFilter);
    m_pThumbs->SetFolder(strFolder, &strMask);
    m_pList->DisplayFolder(strFolder);
    // The tree's selection changes only when it differs; a folder that does not exist clears the
    // selection.
    if (m_pTree->GetSelectedFolder() != strFolder)
        m_pTree->SelectFolder(m_nav.Exists() ? strFolder : std::string());
    UpdateCommandStates();
    return true;
}

// With bAll the whole backlog is applied at once, which ApplyFilterToView needs. Otherwise a tick
// applies at most kWatchSlice actions, and the backlog timer brings the rest: a backlog of two and
// a half slices takes two full slices and then a half, on three passes.
void CMainFrame::OnWatchTimer(bool bAll)
{
    SWatchBatch batch;
    // Returns early only when nothing was taken and no backlog waits; a lock not won within
    // kWatchLockMs still lets the backlog drain.
    if (!m_watcher.TryTake(batch, kWatchLockMs) && m_watchBacklog.empty())
        return;
    const EWatchTick tick = DecideWatchTick(batch);
    // A tick with no new actions still applies a waiting backlog.
    if (tick == EWatchTick::Apply || (tick == EWatchTick::None && !m_watchBacklog.empty())) {
        m_watchBacklog.insert(m_watchBacklog.end(), std::make_move_iterator(batch.actions.begin()),
            std::make_move_iterator(batch.actions.end()));
        const size_t nCount = bAll ? m_watchBacklog.size() : std::min(m_watchBacklog.size(), kWatchSlice);
        const std::vector<SWatchAction> slice(std::make_move_iterator(m_watchBacklog.begin()),
            std::make_move_iterator(m_watchBacklog.begin() + static_cast<std::ptrdiff_t>(nCount)));
        m_watchBacklog.erase(m_watchBacklog.begin(), m_watchBacklog.begin() + static_cast<std::ptrdiff_t>(nCount));
        // Both views get the same slice, so the thumbnails and the list stay in step.
        m_pThumbs->ApplyWatchActions(slice);
        m_pList->ApplyFolderChanges(slice);
        if (!m_watchBacklog.empty())
            m_backlogTimer.start();
        return;
    }
    // Only Vanished and Renavigate act here; None with an empty backlog falls through to nothing.
    switch (tick) {
    case EWatchTick::None:
    case EWatchTick::Apply:
        break;
    case EWatchTick::Vanished:
    case EWatchTick::Renavigate:
        // Read afresh: a folder gone shows why, one back shows its files.
        RereadFolder();
        break;
    }
}

// Does nothing before any folder is known. MarkChanged comes first so that NavigateToFolder does
// not turn down the folder already shown.
void CMainFrame::RereadFolder()
{
    if (m_nav.GetFolder().empty())
        return;
    m_nav.MarkChanged();
    NavigateToFolder(m_nav.GetFolder());
}

// The thumbnail view is checked first, then the list, and a widget inside either counts as it. The
// menu bar and popups count as Passing, so opening a menu does not change which file view commands
// go to.
EFocusPlace CMainFrame::FocusPlaceOf(const QWidget* pWidget) const
{
    if (pWidget == nullptr)
        return EFocusPlace::Elsewhere;
    if (m_pThumbs != nullptr && (pWidget == m_pThumbs || m_pThumbs->isAncestorOf(pWidget)))
        return EFocusPlace::ThumbView;
    if (m_pList != nullptr && (pWidget == m_pList || m_pList->isAncestorOf(pWidget)))
        return EFocusPlace::ShellList;
    if (pWidget == menuBar() || pWidget->window()->windowType() == Qt::Popup)
        return EFocusPlace::Passing;
    return EFocusPlace::Elsewhere;
}

EFileFocus CMainFrame::GetFileFocus() const
{
    return m_fileFocus.Resolve(FocusPlaceOf(QApplication::focusWidget()));
}

// nCurrent is -1 when focus is in none of the panes; NextPane then chooses the start, and -1 from
// it means no pane can take focus.
void CMainFrame::MoveFocusToPane(bool bNext)
{
    // The panes in the window's order, each as the area that holds it and
    // the control that takes the keyboard: the favourites, the tree, the
    // file view of the current tab, the project.
    QWidget* const areas[] = { m_pFavouritesPane, m_pTreePane, m_pTabs, m_pProjectTabs };
    // The file view pane's control is the current tab's widget, so focus goes to whichever of the
    // thumbnails or the list is showing; the project control is null when there is no project.
    QWidget* const controls[] = { m_pFavourites, m_pTree, m_pTabs->currentWidget(),
        m_pProject != nullptr ? m_pProject->GetProjectCtrl() : nullptr };
    constexpr int nPanes = static_cast<int>(std::size(areas));
    const QWidget* pFocus = focusWidget();
    int nCurrent = -1;
    for (int nPane = 0; nPane < nPanes && pFocus != nullptr; ++nPane)
        if (areas[nPane] != nullptr && (areas[nPane] == pFocus || areas[nPane]->isAncestorOf(pFocus)))
            nCurrent = nPane;
    const int nNext = NextPane(
        nPanes,
        [&](int nPane) {
            const QWidget* pControl = controls[nPane];
            return pControl != nullptr && pControl->isVisible() && pControl->isEnabled();
        },
        nCurrent, bNext);
    if (nNext >= 0)
        controls[nNext]->setFocus(bNext ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool CMainFrame::eventFilter(QObject* pObject, QEvent* pEvent)
{
    // Only the view's own keys: a label editor's keys that it leaves
    // (Enter ending a rename) come up to the view as well. The window's own
    // focus child, not the application's: after a command's dialog (Delete
    // asks first) the next key press may arrive before the window system
    // has given the window back its activation.
    if ((pObject == m_pThumbs || pObject == m_pList) && pObject == focusWidget() && m_pFileKeys->Filter(pEvent))
        return true;
    return QMainWindow::eventFilter(pObject, pEvent);
}

// Project commands take precedence. The rest are routed by file focus: thumbnail and list commands
// update the states and return, and frame commands fall through to the ranges and switch below.
void CMainFrame::OnCommand(int nId)
{
    if (OnProjectCommand(nId))
        return;
    switch (RouteCommand(nId, GetFileFocus())) {
    case ECommandTarget::ThumbView:
        switch (nId) {
        case ID_REFRESH:
            // Both views read the folder again under a new watch: whatever
            // changed unseen (a disk swapped under the folder) shows.
            RereadFolder();
            break;
        case ID_PREVIEW:
            if (m_pThumbs->CanPreview()) {
                const std::vector<int> rows = m_pThumbs->GetSelectedRows();
                if (!rows.empty())
                    m_pThumbs->ShowPreview(rows.front());
            }
            break;
        case ID_DELETE_FILES:
            m_pThumbs->DeleteSelected();
            break;
        case ID_RENAME:
            m_pThumbs->StartRename();
            break;
        case ID_EDIT_COPY:
            m_pThumbs->CopyToClipboard();
            break;
        case ID_EDIT_SELECT_ALL:
            m_pThumbs->SelectAllRows();
            break;
        case ID_ADD_TO_PROJECT:
            m_pThumbs->AddToProject();
            break;
        case ID_EDIT_FILES:
            m_pThumbs->SendToEditor();
            break;
        default:
            break;
        }
        UpdateCommandStates();
        return;
    case ECommandTarget::ShellList:
        OnShellListCommand(nId);
        UpdateCommandStates();
        return;
    case ECommandTarget::Frame:
        break;
    }

    // Id ranges come first: favourites, recent projects, sort keys, then filters.
    if (nId >= ID_FAVOURITE_FIRST && nId <= ID_FAVOURITE_LAST) {
        OnFavourite(nId);
    } else if (nId >= ID_FILE_MRU_FIRST && nId <= ID_FILE_MRU_LAST) {
        // A project of the list that has gone is taken off it with a message.
        if (m_pRecentFiles != nullptr)
            m_pRecentFiles->Open(nId, [this](const std::string& strPath) { return m_pProject->OpenDocument(strPath); });
        UpdateRecentFiles();
    } else if (nId >= ID_SORT_NAME && nId <= ID_SORT_ISO) {
        m_commands.OnSortKey(nId);
        ApplySortToView();
    } else if (nId > ID_FILTER_ALL_FILES && nId <= ID_FILTER_TIFF) {
        m_commands.OnFilter(nId);
        ApplyFilterToView();
    } else {
        switch (nId) {
        case ID_FAVOURITES_PANE:
            m_pFavouritesPane->setVisible(!m_pFavouritesPane->isVisible());
            break;
        case ID_TREE_PANE:
            m_pTreePane->setVisible(!m_pTreePane->isVisible());
            break;
        case ID_OPEN_CURRENT_FOLDER:
            if (m_nav.Exists())
                OpenOnDesktop(EDesktopTarget::Folder, m_nav.GetFolder(), m_nav.GetFolder(), this);
            break;
        case ID_FOLDER_PARENT:
            if (m_nav.HasParent())
                NavigateToFolder(m_nav.GetParent());
            break;
        case ID_SORT_FILES:
        case ID_SORT_ASCENDING:
            m_commands.OnSortFiles();
            ApplySortToView();
            break;
        case ID_SHOW_EXIF:
            m_commands.OnShowExif();
            // The overlay reads the EXIF flag after OnShowExif has changed it; the viewport update
            // repaints at once.
            m_pThumbs->SetInfoOverlay(m_settings.bShowEXIF ? 1 : 0);
            m_pThumbs->viewport()->update();
            break;
        case ID_FILTER_FILES:
        case ID_FILTER_ALL_FILES:
            m_commands.OnFilterFiles();
            ApplyFilterToView();
            break;
        case ID_ADD_FAVOURITE:
            m_pFavourites->AddFolder(0, m_nav.GetFolder());
            StoreFavourites();
            break;
        case ID_REMOVE_FAVOURITE:
            m_pFavourites->RemoveFolder(m_nav.GetFolder());
            StoreFavourites();
            break;
        case ID_FIND:
            OnFind();
            break;
        case ID_RUN_EDITOR:
            // The editor, about and closing hooks may be unset, and each is checked before it is
            // called.
            if (pfnRunEditor)
                pfnRunEditor();
            break;
        case 57664:
            if (pfnAbout)
                pfnAbout();
            break;
        case ID_HELP_FINDER:
        case ID_HELP:
            OnHelpTopics();
            break;
        case ID_NEXT_PANE:
        case ID_PREV_PANE:
            // Both pane commands share one handler; the id picks the direction.
            MoveFocusToPane(nId == ID_NEXT_PANE);
            break;
        case ID_TECHNICAL_ASSISTANCE:
            OnTechnicalAssistance();
            break;
        default:
            break;
        }
    }
    UpdateCommandStates();
}

void CMainFrame::ApplySortToView()
{
    m_pThumbs->SortItems(m_settings.nSortThumb);
}

// Nothing happens when the mask is unchanged. After the backlog is applied the mask is checked
// again, because applying it can renavigate (RereadFolder), which already hands the thumbnails the
// current mask.
void CMainFrame::ApplyFilterToView()
{
    if (GetFilterMask(m_settings.nFilter) == m_pThumbs->GetMask())
        return;
    // The thumbnails read the folder again, which holds every change queued
    // until now; the list reads nothing, so those changes are applied first.
    OnWatchTimer(true);
    if (GetFilterMask(m_settings.nFilter) != m_pThumbs->GetMask())
        m_pThumbs->SetFilter(m_settings.nFilter);
}

void CMainFrame::OnFavourite(int nId)
{
    const std::string* pFolder = m_pFavourites->GetFolders().GetFolderForCommand(nId);
    if (pFolder != nullptr && !pFolder->empty())
        NavigateToFolder(*pFolder);
}

// An empty resolved path leaves everything as it is; a refused navigation puts the current folder,
// error and history back in the box.
void CMainFrame::OnPathEntered(const QString& strText)
{
    const std::string strPath = m_nav.ResolveTypedPath(PathFromQString(strText), PathFromQString(QDir::homePath()));
    if (strPath.empty())
        return;
    if (!NavigateToFolder(strPath)) // the same folder: the box shows it again
        m_pPathBar->SetFolder(m_nav.GetFolder(), m_nav.GetErrorText(), m_nav.GetHistory());
}

void CMainFrame::OnThumbnailSize(int nStep)
{
    // The thumbnails are resized only when OnThumbSize reports a change.
    if (m_commands.OnThumbSize(nStep))
        m_pThumbs->SetThumbSize(m_commands.GetThumbPixels(), false);
}

void CMainFrame::OnFind()
{
    const QString strText = m_pPathBar->GetFindBox()->text();
    // The search goes only to the view on the current tab.
    if (m_pTabs->currentWidget() == m_pThumbs)
        m_pThumbs->SelectByText(strText);
    else if (m_pTabs->currentWidget() == m_pList)
        m_pList->SelectByText(strText);
}

// Does nothing until the commands and the thumbnail view exist, since it runs from signals during
// Create. On the list tab an action is enabled only if IsEnabledOnListTab allows its id, and only
// checkable actions get a checked state.
void CMainFrame::UpdateCommandStates()
{
    if (m_actions.empty() || m_pThumbs == nullptr)
        return;
    const bool bThumbTab = m_pTabs->currentWidget() == m_pThumbs;
    auto set = [this, bThumbTab](int nId, bool bEnabled, bool bChecked) {
        QAction* pAction = GetAction(nId);
        if (pAction == nullptr)
            return;
        pAction->setEnabled(bEnabled && (bThumbTab || CThumbViewCommands::IsEnabledOnListTab(nId)));
        if (pAction->isCheckable())
            pAction->setChecked(bChecked);
    };
    set(ID_FAVOURITES_PANE, true, m_pFavouritesPane->isVisible());
    set(ID_TREE_PANE, true, m_pTreePane->isVisible());
    set(ID_OPEN_CURRENT_FOLDER, m_nav.Exists(), false);
    set(ID_FOLDER_PARENT, m_nav.HasParent(), false);
    set(ID_SORT_FILES, true, m_commands.IsAscending());
    set(ID_SORT_ASCENDING, true, m_commands.IsAscending());
    for (int nId = ID_SORT_NAME; nId <= ID_SORT_ISO; ++nId)
        set(nId, true, m_commands.IsSortKeyChecked(nId));
    set(ID_FILTER_FILES, true, m_commands.IsFilterButtonChecked());
    for (int nId = ID_FILTER_ALL_FILES; nId <= ID_FILTER_TIFF; ++nId)
        set(nId, true, m_commands.IsFilterChecked(nId));
    set(ID_SHOW_EXIF, true, m_settings.bShowEXIF);
    const CFavouriteFolders& favourites = m_pFavourites->GetFolders();
    set(ID_ADD_FAVOURITE, !favourites.IsFull() && !m_nav.GetFolder().empty(), false);
    set(ID_REMOVE_FAVOURITE, favourites.FindFolder(m_nav.GetFolder()) >= 0, false);
    // bItems counts rows of the view on the current tab, so Find and Select All follow that view.
    const bool bItems = (bThumbTab ? m_pThumbs->GetRowCount() : m_pList->GetRowCount()) > 0;
    set(ID_FIND, bItems, false);
    set(ID_EDIT_PROJECT, m_pProject != nullptr && m_pProject->HasItems() && !m_pProject->IsSending(), false);
    if (m_pPathBar->GetSizeSlider() != nullptr)
        m_pPathBar->GetSizeSlider()->setEnabled(bThumbTab);
    // With the list focused, its selection decides the file commands and the thumbnail rules below
    // are skipped; otherwise the thumbnail commands need a focused file view.
    if (GetFileFocus() == EFileFocus::ShellList) {
        const bool bListSelection = m_pList->HasSelection();
        set(ID_ADD_TO_PROJECT, m_pList->CanAddToProject(), false);
        set(ID_EDIT_FILES, bListSelection, false);
        set(ID_PREVIEW, m_pList->CanPreview(), false);
        set(ID_DELETE_FILES, bListSelection, false);
        set(ID_RENAME, m_pList->GetSelectedRows().size() == 1, false);
        set(ID_EDIT_COPY, bListSelection && m_pList->CanAddToProject(), false);
        set(ID_EDIT_SELECT_ALL, m_pList->GetRowCount() > 0, false);
        return;
    }
    const bool bFocused = GetFileFocus() != EFileFocus::None;
    const bool bSelection = bFocused && !m_pThumbs->GetSelectedRows().empty();
    set(ID_PREVIEW, bFocused && m_pThumbs->CanPreview(), false);
    set(ID_DELETE_FILES, bSelection, false);
    set(ID_RENAME, bFocused && m_pThumbs->GetSelectedRows().size() == 1, false);
    set(ID_EDIT_COPY, bSelection, false);
    set(ID_EDIT_SELECT_ALL, bFocused && bItems, false);
    set(ID_ADD_TO_PROJECT, bFocused && m_pThumbs->CanAddToProject(), false);
    set(ID_EDIT_FILES, bSelection && m_pProject != nullptr && !m_pProject->IsSending(), false);
}

// Favourites are written to the profile at once, not only on close.
void CMainFrame::StoreFavourites()
{
    m_settings.favourites = m_pFavourites->GetFolders().GetFolders();
    if (m_pProfile != nullptr)
        m_settings.WriteFavourites(*m_pProfile);
}

// Collects state for saving on exit; the layout is saved here only if closeEvent has not saved it
// already.
void CMainFrame::StoreState()
{
    if (m_pFavourites != nullptr)
        m_settings.favourites = m_pFavourites->GetFolders().GetFolders();
    if (m_pList != nullptr)
        m_settings.nSortList = ShellSortToSetting(m_pList->GetSort());
    if (!m_bLayoutSaved)
        SaveLayout();
}

void CMainFrame::OnWindowMessage(const SPostedMessage& message)
{
    if (message.nMsg == WM_THUMB_BUSY)
        OnThumbBusy(message.wParam != 0);
    else if (message.nMsg == kDeviceChangeMessage)
        OnDeviceChange();
}

// m_busy decides from the start or stop and whether the animation runs; m_pBusy is null only
// before Create, when OnThumbBusy then gets None or acts on null.
void CMainFrame::OnThumbBusy(bool bStart)
{
    switch (m_busy.OnThumbBusy(bStart, m_pBusy != nullptr && m_pBusy->IsRunning())) {
    case CBusyCounter::EAction::Start:
        m_pBusy->Start();
        break;
    case CBusyCounter::EAction::Stop:
        m_pBusy->Stop();
        break;
    case CBusyCounter::EAction::None:
        break;
    }
}

void CMainFrame::SaveLayout()
{
    if (m_pProfile == nullptr)
        return;
    // Geometry and dock state are stored as base64 so they fit a text profile entry.
    m_pProfile->WriteProfileString(kSettings, kWindowPlacement, saveGeometry().toBase64().toStdString());
    m_pProfile->WriteProfileString(kSettings, kNormalLayout, saveState().toBase64().toStdString());
    m_bLayoutSaved = true;
}

void CMainFrame::RestoreLayout()
{
    bool bPlaced = false;
    // The geometry counts as placed only if it was stored and restoreGeometry accepts it; the dock
    // state is restored on its own either way.
    if (m_pProfile != nullptr) {
        const std::string strGeometry = m_pProfile->GetProfileString(kSettings, kWindowPlacement, "");
        bPlaced
            = !strGeometry.empty() && restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(strGeometry)));
        const std::string strState = m_pProfile->GetProfileString(kSettings, kNormalLayout, "");
        if (!strState.empty())
            restoreState(QByteArray::fromBase64(QByteArray::fromStdString(strState)));
    }
    if (!bPlaced) {
        // First start: most of the screen, maximised as the window opens.
        const QScreen* pScreen = QGuiApplication::primaryScreen();
        // With no screen a 1280 by 800 area is assumed. The window first takes nine tenths of the
        // area, 1728 by 972 for 1920 by 1080, which becomes its size when it is un-maximised.
        const QRect area = pScreen != nullptr ? pScreen->availableGeometry() : QRect(0, 0, 1280, 800);
        resize(area.width() * 9 / 10, area.height() * 9 / 10);
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

// A project that refuses to save its changes keeps the window open. Otherwise the layout is saved
// before StoreState so it is not saved twice, the closing hook runs, and the timer and watches
// stop before the close is accepted.
void CMainFrame::closeEvent(QCloseEvent* pEvent)
{
    if (m_pProject != nullptr && !m_pProject->SaveModified()) {
        pEvent->ignore();
        return;
    }
    SaveLayout();
    StoreState();
    if (pfnClosing)
        pfnClosing();
    m_watchTimer.stop();
    StopFolderWatch();
    m_mounts.Stop();
    pEvent->accept();
}
