#pragma once
// The browser's main window: the path bar, the file pane (its thumbnail
// tab and the file list's tab), the favourites and folder tree
// docks, the menu bar and the status bar with the busy indicator.
//
// It owns the current folder: NavigateToFolder is the one way the folder
// changes, whoever asks (path bar, parent, tree, favourites, a double
// click, the folder watch). Each navigation stops the folder watch, drops
// its pending changes and starts it again on the folder before both views
// read it; once a second the watch's changes go to the views. Where the
// views may no longer show what the folder holds (the watch lost changes or
// saw the folder come back, Refresh, a disk mounted or unmounted at or
// above it) the folder is navigated to again. Nothing here waits on a
// worker: folders are read, thumbnails made and changes collected on
// threads of their own.

#include "browser/app/BrowserCommands.h"
#include "browser/app/CExplorerSettings.h"
#include "browser/app/FolderNavigation.h"
#include "browser/app/MountTable.h"
#include "browser/app/MountWatcher.h"
#include "common/BusyCounter.h"
#include "thumbs/FolderWatcher.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAnimated;
class CColorProfile;
class CRecentFileList;
class CDirectoryCaptionBar;
class CExplorerView;
class CFavouritesList;
class CKeyTableFilter;
class CShellListCtrl;
class CShellTreeCtrl;
class CThumbFileCtrl;
class CWindowMessageTarget;
class IProfileStore;
class QDockWidget;
class QLabel;
class QMenu;
class QTabWidget;
struct SPostedMessage;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // The frame reads and keeps current the settings; pProfile (may be
    // null) keeps the window's placement and dock layout.
    CMainFrame(CExplorerSettings& settings, IProfileStore* pProfile, int nThreadCount, int nDpi = 96);
    ~CMainFrame() override;

    // Builds bars, panes and views; false when a part cannot be made.
    bool Create();
    // Sort, EXIF, size and filter of the thumbnail view from the settings,
    // then the settings' folder (the home folder when it is gone).
    void ApplySettings();
    // Makes the folder current (see the class comment). False when nothing
    // changed (the same existing folder).
    bool NavigateToFolder(const std::string& strPath);
    // The screen's colour profile (kept by the caller; null or empty: sRGB):
    // the thumbnails of the folder and of the project, and every preview,
    // are converted to it. Set before the first folder is shown.
    void SetDisplayProfile(const CColorProfile* pProfile);
    const CColorProfile* GetDisplayProfile() const { return m_pDisplayProfile; }
    // The recently used projects (kept by the caller): shown in the File
    // menu, and every project opened or saved goes to the top of it.
    void SetRecentFiles(CRecentFileList* pRecentFiles);
    // The program's version text, for the support mail's subject.
    void SetVersionText(const std::string& strVersion) { m_strVersion = strVersion; }
    // Where disks appear (the system's places unless set); the watch starts
    // with Create and starts again when they are set later.
    void SetMountSources(const CMountWatcher::SSources& sources);
    const CMountWatcher& GetMountWatcher() const { return m_mounts; }
    // A disk came or went: the tree reads its folders afresh; a current
    // folder that went with the disk says so, and one at or below a folder
    // a disk was mounted on or unmounted from is read again.
    void OnDeviceChange();
    // Runs a command by id, routed as RouteCommand says.
    void OnCommand(int nId);
    // F6 (bNext) and Shift+F6: the keyboard to the next or the previous
    // shown pane (favourites, tree, files, project), round the end.
    void MoveFocusToPane(bool bNext);
    // Enables and checks the commands from the current state.
    void UpdateCommandStates();
    // One tick of the folder watch (timer 30; tests call it directly). The
    // changes are applied to both views in slices of kWatchSlice, each in
    // an event of its own, so that a storm of changes never holds up the
    // window; bAll applies every change taken at once.
    void OnWatchTimer(bool bAll = false);
    static constexpr size_t kWatchSlice = 100;
    // Writes the favourites panel's entries into the settings, and the
    // window's placement and docks into the profile.
    void StoreState();

    // Adds files to the open project (the file views' "add to project").
    bool AddPathsToProject(const std::vector<std::string>& paths);
    // The editor asks for the project's next item.
    void OnEditorTransfer();

    // What the frame does for commands that belong to the application.
    std::function<void()> pfnRunEditor;
    std::function<void()> pfnAbout;
    // The window closes, its state stored in the settings: they are
    // written now, while the window is there to say why they could not be.
    std::function<void()> pfnClosing;
    // Where the file views' "Add to project" (and a double click on a
    // file) and "Edit" send their paths instead of the open project and the
    // editor (tests).
    std::function<void(const QStringList&)> pfnAddToProject;
    std::function<void(const QStringList&)> pfnEditFiles;

    const CFolderNavigation& GetNavigation() const { return m_nav; }
    CThumbFileCtrl* GetThumbView() const { return m_pThumbs; }
    CShellListCtrl* GetShellList() const { return m_pList; }
    CShellTreeCtrl* GetTree() const { return m_pTree; }
    CFavouritesList* GetFavourites() const { return m_pFavourites; }
    CDirectoryCaptionBar* GetPathBar() const { return m_pPathBar; }
    QTabWidget* GetFileTabs() const { return m_pTabs; }
    CExplorerView* GetProjectView() const { return m_pProject; }
    QTabWidget* GetProjectTabs() const { return m_pProjectTabs; }
    QAction* GetAction(int nId) const;
    CAnimated* GetBusyIndicator() const { return m_pBusy; }
    const CBusyCounter& GetBusyCounter() const { return m_busy; }
    const CFolderWatcher& GetWatcher() const { return m_watcher; }
    // The folder watch itself (tests give it change queues of their own).
    CFolderWatcher& GetWatcher() { return m_watcher; }
    // Where workers post to this window (busy start and end).
    std::shared_ptr<CWindowMessageTarget> GetMessageTarget() const { return m_pTarget; }
    // Which file view the file commands go to: the one with the keyboard
    // focus, or the one that had it while the menu bar or a popup has it.
    EFileFocus GetFileFocus() const;

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
    QAction* AddCommand(int nId, const QString& strText, const QString& strTip = QString());
    void BuildCommands();
    void BuildMenus();
    bool CreatePanes();
    void CreateShellList();
    void OnShellListCommand(int nId);
    // What the widget is to the file commands when it has the focus.
    EFocusPlace FocusPlaceOf(const QWidget* pWidget) const;
    // The project's tab below the files (CMainFrameProject.cpp).
    void CreateProjectPane();
    // The project's commands while it has the keyboard, and the project
    // file commands; false for any other command.
    bool OnProjectCommand(int nId);
    // A file view's paths into the open project, or to the editor (the
    // test hooks below first, when set).
    void AddFilesToProject(const QStringList& paths);
    void SendFilesToEditor(const QStringList& paths);
    void OnWindowMessage(const SPostedMessage& message);
    void OnThumbBusy(bool bStart);
    void OnPathEntered(const QString& strText);
    void OnThumbnailSize(int nStep);
    void OnFind();
    void OnFavourite(int nId);
    void ApplySortToView();
    void ApplyFilterToView();
    void StopFolderWatch();
    // Both views read the current folder again under a new watch (the
    // folder counts as changed; one that is gone says so).
    void RereadFolder();
    void StartMountWatch();
    void UpdateRecentFiles();
    void OnHelpTopics();
    void OnTechnicalAssistance();
    // The settings file of the profile; empty without a profile.
    std::filesystem::path SettingsFile() const;
    // The favourites panel's folders into the settings and the store.
    void StoreFavourites();
    void SaveLayout();
    void RestoreLayout();

    CExplorerSettings& m_settings;
    IProfileStore* m_pProfile = nullptr;
    const int m_nThreadCount;
    const int m_nDpi;
    CFolderNavigation m_nav;
    CThumbViewCommands m_commands;
    CFileFocus m_fileFocus;
    std::shared_ptr<CWindowMessageTarget> m_pTarget;
    CBusyCounter m_busy;
    CAnimated* m_pBusy = nullptr;
    QLabel* m_pStatusPane = nullptr;
    CDirectoryCaptionBar* m_pPathBar = nullptr;
    QTabWidget* m_pTabs = nullptr;
    CThumbFileCtrl* m_pThumbs = nullptr;
    CShellListCtrl* m_pList = nullptr;
    QTabWidget* m_pProjectTabs = nullptr;
    CExplorerView* m_pProject = nullptr;
    QDockWidget* m_pFavouritesPane = nullptr;
    QDockWidget* m_pTreePane = nullptr;
    CFavouritesList* m_pFavourites = nullptr;
    CShellTreeCtrl* m_pTree = nullptr;
    QMenu* m_pSortMenu = nullptr;
    QMenu* m_pFilterMenu = nullptr;
    QMenu* m_pContextMenu = nullptr;
    std::map<int, QAction*> m_actions;
    std::unique_ptr<CKeyTableFilter> m_pFileKeys;
    CFolderWatcher m_watcher;
    QTimer m_watchTimer;
    // Changes taken from the watch and not applied yet, in order, and the
    // timer that applies the next slice of them.
    std::vector<SWatchAction> m_watchBacklog;
    QTimer m_backlogTimer;
    const CColorProfile* m_pDisplayProfile = nullptr;
    CRecentFileList* m_pRecentFiles = nullptr;
    std::string m_strVersion;
    CMountWatcher::SSources m_mountSources;
    CMountWatcher m_mounts;
    // The mount table as last read, when it could be.
    std::vector<SMountEntry> m_mountTable;
    bool m_bMountTableRead = false;
    bool m_bLayoutSaved = false;
};
