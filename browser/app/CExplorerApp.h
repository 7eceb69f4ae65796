#pragma once
// The browser's application object: makes sure only one browser runs,
// reads the settings, makes the main window, takes the command line, shows
// the window and the splash, answers the link with the other programs, and
// at the end writes the settings back. It exists once, as theApp; tests
// build their own.
//
// Start-up (InitInstance), in this order: single-instance check (a second
// browser only brings the first to the front and ends); program version;
// settings root and settings; the recent projects; worker-thread count;
// screen DPI; the display profile; main window
// (which from then on answers the link); command line; the main window is
// shown with the settings applied; the splash.
//
// While it runs, every settings change is written soon after it is made.
//
// Shut-down (ExitInstance): the main window closes (its views write their
// state into the settings, which are written then, a failure said with the
// window), the settings are written (only when start-up read them), the
// link closes and the single-instance lock is let go.

#include "browser/app/CExplorerSettings.h"
#include "common/CProgramVersion.h"
#include "common/MessageBoxes.h"
#include "common/ProfileFlushTimer.h"
#include "common/ProfileStore.h"
#include "common/ProgramLink.h"
#include "common/RecentFileList.h"
#include "common/SplashContent.h"
#include "image/colour/CColorProfile.h"
#include "platform/LinkSocket.h"
#include "platform/NamedMutex.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMainWindow;
class QObject;
class QWidget;
class CWorkerThread;

// The text shown when the editor can be neither found nor started.
inline constexpr const char* kEditorNotFoundText = "Editor not found. Validate instalation.";

// What became of a search for the editor.
enum class EEditorSearch {
    Found, // an editor answered (and was asked to come to the front)
    NotFound, // none answered and none could be started
    NoAnswer, // one was started and still ran, but did not answer in time
    Ended, // one was started and ended before it answered
};

class CExplorerApp {
public:
    CExplorerApp();
    CExplorerApp(const CExplorerApp&) = delete;
    CExplorerApp& operator=(const CExplorerApp&) = delete;
    ~CExplorerApp();

    // Start-up from the arguments after the program name; needs the
    // QApplication. False: the browser ends with nExitCode before any
    // window is shown (ExitInstance must still run).
    bool InitInstance(const std::vector<std::string>& args);
    int ExitInstance();
    // Writes the settings now; when they could not be written, says so
    // (once) while the main window is there. The main window calls it as
    // it closes; false when they were not written.
    bool SaveSettings();

    // False when another browser runs: it was asked to come to the front.
    bool CheckSingleInstance();
    // Worker threads for a processor count: 1 for one processor or an
    // unknown count (0 or below), else the count, at most 16.
    static int32_t ThreadCountFor(long nProcessors);
    // The folder the browser opens for a command-line argument: a folder
    // itself, else the folder that holds the named file; empty when the
    // argument names no folder (the settings' folder is kept then).
    static std::string FolderOfArgument(const std::string& strArgument);

    // The splash (nTimeLimitSec 3 at start-up, 0 for About); the open one
    // when there is one. Null without a window layer.
    QWidget* ShowSplash(int32_t nTimeLimitSec);
    void OnAppAbout() { ShowSplash(0); }

    // Command "Velantrix Editor": finds the running editor and brings it to
    // the front, or starts it, on a thread of its own (the search can take
    // seconds and the window must go on answering; the busy pointer shows
    // meanwhile). pfnDone, when given, runs on the window thread with the
    // outcome; a failure shows EditorSearchFailureText.
    void OnRunEditor(std::function<void(EEditorSearch)> pfnDone = {});
    bool IsEditorSearchRunning() const;
    // How long the command waits for an editor it started (tests shorten it).
    int nStartedEditorWaitMs = kStartedEditorWaitMs;

    QMainWindow* GetMainWindow() const { return MainWnd().get(); }
    // Where the main window lives: the program points this at a variable of
    // main before start-up. The application object is a static, and exit()
    // (which Xlib calls when the X server goes away) runs the destructors of
    // statics but not those of main's variables: no widget may then be
    // destroyed on a platform that is gone. Without it (tests) the window
    // lives in the application object. Shut-down destroys it either way.
    std::unique_ptr<QMainWindow>* pMainWindowHolder = nullptr;

    CExplorerSettings settings;
    CProgramVersion version;
    int32_t nThreadCount = 1;
    int32_t nScreenDpi = 96;
    // The screen's colour profile, chosen at start-up as the editor chooses
    // its own (DisplayProfileChoice.h); empty stands for sRGB. Thumbnails
    // and previews are converted to it.
    CColorProfile displayProfile;
    // The recently used projects (8), kept in the settings.
    CRecentFileList recentFiles;
    // The settings store; start-up opens the user's profile unless one is
    // set already (tests use a file of their own).
    std::unique_ptr<IProfileStore> pProfile;
    int nExitCode = 0;

    // Start-up services that tests or the window layer replace.
    std::function<long()> pfnProcessorCount;
    // The bytes of the profile the desktop publishes for the screen (empty
    // when there is none); installed by the window layer.
    std::function<std::vector<uint8_t>()> pfnReadScreenProfile;
    // Makes the main window from the settings; installed by the window
    // layer. Without one start-up makes a plain window.
    std::function<std::unique_ptr<QMainWindow>()> pfnCreateMainWindow;
    // Applies the settings to the main window and shows the current folder
    // (after the command line has set it).
    std::function<void()> pfnApplySettings;
    // Lets the main window write its state into the settings before they
    // are saved (the favourites panel's order, the list's sort).
    std::function<void()> pfnStoreWindowState;
    std::function<QWidget*(const SSplashContent&)> pfnShowSplash;
    // Opens a project named on the command line (after the main window is
    // made, before the settings are applied).
    std::function<void(const std::string&)> pfnOpenDocument;
    // The editor asks for the project's next item; runs on the window
    // thread (the link answers at once and never waits for it).
    std::function<void()> pfnEditorTransfer;
    // The editor program to start in place of the search below; empty:
    // the search.
    std::filesystem::path editorProgram;
    // The editor program "Velantrix Editor" and every hand-off start when
    // no editor runs: editorProgram when set, else the settings' editor file
    // searched for (FindOtherProgram) at each call, so that an editor built
    // or installed after this browser started is found. Any thread may ask:
    // it reads only what start-up set.
    std::filesystem::path GetEditorProgram() const;
    // The running program's own probe answers and the activation; on the
    // link's thread.
    int32_t OnLinkRequest(const SLinkRequest& request);

private:
    void ActivateMainWindow();

    bool m_bSettingsLoaded = false;
    // The settings could not be written and the user was told.
    bool m_bSettingsErrorShown = false;
    std::unique_ptr<CProfileFlushTimer> m_pProfileFlush;
    CMessageBoxes m_messageBoxes;
    CNamedMutex m_instanceMutex;
    CLinkService m_link;
    std::unique_ptr<QObject> m_pLinkContext;
    std::unique_ptr<QMainWindow>& MainWnd() const
    {
        return pMainWindowHolder != nullptr ? *pMainWindowHolder : m_pOwnMainWnd;
    }
    mutable std::unique_ptr<QMainWindow> m_pOwnMainWnd;
    std::unique_ptr<CWorkerThread> m_pEditorSearch;
    void EndSearchCursor();
    // Ends the search's wait for a started editor at shut-down.
    std::atomic<bool> m_bStopSearch { false };
    bool m_bSearchCursor = false;
};

extern CExplorerApp theApp;

// The editor program for a browser in programFolder (FindProgramFile with
// the editor's build folder): a settings file given as an absolute path is
// taken as it is; else the first executable file of that name beside the
// browser (where the install puts both programs), in the build tree's
// editor folder (<build>/editor beside <build>/browser), then in the
// folders of strPathList (a $PATH value). When none is found, the place
// beside the browser, where a start then fails.
std::filesystem::path FindEditorProgram(
    const std::filesystem::path& programFolder, const std::string& strEditorFile, const std::string& strPathList);

// Looks for the running editor (800 ms); when none answers, starts program
// and looks again every 200 ms while that program runs, up to
// nStartedWaitMs (a loaded machine may take seconds to show the editor's
// window). A found editor is asked to come to the front. Runs off the
// window thread; *pbStop, when given and set, ends the wait early (as
// NoAnswer).
EEditorSearch FindOrStartEditor(const std::filesystem::path& program, int nStartedWaitMs = kStartedEditorWaitMs,
    const std::atomic<bool>* pbStop = nullptr);
// What the browser says when the editor command's search did not find an
// editor; empty for Found.
std::string EditorSearchFailureText(EEditorSearch eResult);
