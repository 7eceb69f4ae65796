#pragma once
// The editor's application object: starts the editor in a fixed order,
// holds the process-wide state the other parts read (command line, thread
// count, GPU switch, screen DPI), answers the link with the other programs
// and shuts the editor down in a fixed order. It exists once, as theApp;
// tests build their own.
//
// Start-up (InitInstance), in this order: wait for the editor that asked
// for a restart ("--Restart"); single-instance check (a second editor hands
// its images to the first and ends); processor check (AVX); settings root;
// program version; settings; display profile; worker-thread count; built-in
// gradients and lookup tables; GPU switch; screen DPI; main window (which
// from then on answers the link); command line; "LastUpdate"; first
// document; the main window is shown.
//
// While it runs, every settings change is written soon after it is made.
//
// Shut-down (ExitInstance), in this order: settings saved (only when start-up
// read them; a failure is said once, at the main window's close when it
// closed); built-in
// gradients freed; running work stopped (bounded wait); "LastUpdate"
// stored; main window closed and the link closed; the restart mutex and the
// single-instance mutex released.

#include "common/CProgramVersion.h"
#include "common/MessageBoxes.h"
#include "common/ProfileFlushTimer.h"
#include "common/ProfileStore.h"
#include "common/ProgramLink.h"
#include "common/RecentFileList.h"
#include "common/SplashContent.h"
#include "common/TransferBlock.h"
#include "editor/app/document/GradientPresets.h"
#include "editor/app/document/HeadlessRun.h"
#include "editor/app/program/CUpdateChecker.h"
#include "editor/app/settings/CAppSettings.h"
#include "editor/app/settings/CConfiguration.h"
#include "editor/app/settings/CVelantrixCommandLineInfo.h"
#include "image/core/AppServices.h"
#include "platform/LinkSocket.h"
#include "platform/NamedMutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMainWindow;
class QObject;
class QScreen;
class QTimer;
class QWidget;

// Address prefix of the update service (an https address; its "000" is the
// request version). None is configured: an automatic check then shows
// nothing and one asked for reports that no information is available.
inline constexpr const char* kUpdateServiceUrl = "";

class CVelantrixApp {
public:
    CVelantrixApp();
    CVelantrixApp(const CVelantrixApp&) = delete;
    CVelantrixApp& operator=(const CVelantrixApp&) = delete;
    ~CVelantrixApp();

    // Start-up from the arguments after the program name; needs the
    // QApplication. False: the editor ends with nExitCode before any window
    // is shown (ExitInstance must still run).
    bool InitInstance(const std::vector<std::string>& args);
    // Shut-down; returns nExitCode.
    int ExitInstance();
    // Writes the settings and "LastUpdate" now; when they could not be
    // written, says so (once) while the main window is there. The main
    // window calls it as it closes; false when they were not written.
    bool SaveSettings();

    // Worker threads for a processor count: 1 to 32.
    static int32_t ThreadCountFor(long nProcessors);
    // Horizontal DPI of the screen; 96 without a screen or a usable value.
    static int32_t ScreenDpiOf(const QScreen* pScreen);

    // The single-instance check: true when this editor is the only one and
    // start-up goes on; false when it handed its images to the running
    // editor or could not (the user is told), and must end.
    bool HandOverToRunningInstance(const std::vector<std::string>& args);
    // The block a second editor sends: its images, kind 0, every value 1;
    // empty when a path cannot travel.
    static std::vector<uint8_t> BuildTransferBlock(const std::vector<std::string>& imagePaths);

    // Restart after a change of configuration: releases the single-instance
    // mutex, starts a new editor that waits for this one to end, and closes
    // the main window. The new process's id, or 0 when another restart is
    // pending or the start failed (the main window then stays and the
    // single-instance mutex is taken again).
    int32_t RestartProgram();

    // Command "Configuration": shows the configuration sheet (through
    // pfnRunConfiguration); when it is accepted, writes its values into
    // settings and, when a change needs a restart, asks whether to restart
    // now (OK restarts through RestartProgram; Cancel keeps the values,
    // which take effect at the next start). Until then the program keeps
    // its GPU, colour-management and preset-processing state. The new
    // editor's process id when it restarted, else 0.
    int32_t OnConfiguration();

    // Command "Check for Updates": a check whose result is shown even when
    // there is nothing new.
    void OnCheckForUpdates();

    // The splash window (through pfnShowSplash): the open one when there is
    // one, else a new one with the version, the accelerator devices in use
    // (unless bNoGpuText) and the maker's links from the settings, closing
    // itself after nTimeLimitSec seconds (0: when clicked or left, the About
    // window). Null without a window layer or when the window cannot be made.
    QWidget* ShowSplash(int32_t nTimeLimitSec, bool bSelfDelete, bool bNoGpuText);
    // Command "About Velantrix Editor...": the About window.
    void OnAppAbout();

    QMainWindow* GetMainWindow() const { return MainWnd().get(); }
    // Where the main window lives: the program points this at a variable of
    // main before start-up. The application object is a static, and exit()
    // (which Xlib calls when the X server goes away) runs the destructors of
    // statics but not those of main's variables: no widget may then be
    // destroyed on a platform that is gone. Without it (tests) the window
    // lives in the application object. Shut-down destroys it either way.
    std::unique_ptr<QMainWindow>* pMainWindowHolder = nullptr;
    // True when work did not stop within the shut-down's time limit: the
    // process must then end without waiting for it.
    bool IsWorkLeft() const { return !m_runs.empty() || updateChecker.IsRunning(); }

    CAppSettings settings;
    // The update check; start-up starts it and reads its service address
    // from "Settings"/"UpdateURL" (kUpdateServiceUrl when missing).
    CUpdateChecker updateChecker;
    CVelantrixCommandLineInfo cmdInfo;
    // The recent project files, read from pProfile at start-up.
    CRecentFileList recentFiles;
    // Display profile read at start-up (the image library's copy).
    CColorProfile* pDisplayProfile = nullptr;
    int32_t nScreenDpi = 96;
    int32_t gpuSwitch = 0;
    SGpuDevice gpuDevices[4];
    int32_t nGpuDeviceCount = 0;
    int32_t nThreadCount = 1;
    CProgramVersion version;
    // The built-in colour gradients, made at start-up, freed at shut-down.
    CGradientList gradientPresets;
    // The settings store; start-up opens the user's profile unless one is
    // set already (tests use a file of their own).
    std::unique_ptr<IProfileStore> pProfile;
    // The process's exit code: 0, or 1 when start-up failed.
    int nExitCode = 0;

    // Start-up services that tests replace: the processor check, the
    // processor count, and a recorder of every start-up and shut-down step.
    std::function<bool()> pfnIsAvxSupported;
    std::function<long()> pfnProcessorCount;
    std::function<void(const std::string&)> pfnTrace;
    // What the main window does with a file list handed over by a second
    // editor or the browser; answers 1 when it took the paths. Until the
    // editor has project windows it processes the images headless.
    std::function<int32_t(const STransferList&)> pfnFilesTransferred;
    // Without pfnFilesTransferred (no screen to show a project on), a batch
    // list goes here: it has no headless run, so the window layer opens its
    // batch form with it as on a screen. Without either it is not taken.
    std::function<int32_t(const STransferList&)> pfnBatchListTransferred;
    // Makes the main window; installed by the program's window layer. Without
    // one (or when it gives none) start-up makes a plain window.
    std::function<std::unique_ptr<QMainWindow>()> pfnCreateMainWindow;
    // Opens the first document from cmdInfo in the main window (the images
    // as a new project, else the project named, else a new project); false
    // ends start-up. Installed by the window layer when a screen shows the
    // windows; without it the images of the command line are processed
    // headless (and without a screen the editor then ends).
    std::function<bool()> pfnOpenFirstDocument;
    // The main window's handler of the other messages posted to the
    // application's window target (the update check's busy start and end);
    // set by the main window while it exists.
    std::function<void(const SPostedMessage&)> pfnMainWindowMessage;
    // Runs the configuration sheet modally over the main window; true when
    // the user accepted it. Installed by the program's window layer; without
    // one the command does nothing.
    std::function<bool(CConfiguration&)> pfnRunConfiguration;
    // Shows the splash window, or returns the open one; installed by the
    // program's window layer (the start-up splash and the About window).
    std::function<QWidget*(const SSplashContent&)> pfnShowSplash;
    // The program a restart starts: the running program file unless set.
    std::filesystem::path restartProgramFile;
    // The profile the desktop publishes for the screen (empty when it
    // publishes none); installed by the program's window layer, which alone
    // knows the windowing system. Start-up prefers it to the setting
    // "DisplayProfile" and to sRGB (DisplayProfileChoice.h).
    std::function<std::vector<uint8_t>()> pfnReadScreenProfile;

    // File lists handed over through the link are answered on the link's
    // own thread and applied on the window thread only at its top level:
    // never inside a modal dialog or any other nested event loop, where the
    // project under the dialog could be closed. nTopLoopLevel is the event
    // loop depth of that top level: 1 under the program's exec(); tests that
    // drive events without exec() set 0.
    int nTopLoopLevel = 1;
    // The link's limits: a list not settled within nTransferAnswerLimitMs
    // of its sender's connection expires, unless the editor says meanwhile
    // that its user is asked (every nTransferAskingBeatMs while a dialog is
    // open), which gives it the whole limit again. Tests shorten both (set
    // before start-up).
    int nTransferAnswerLimitMs = kTransferAnswerLimitMs;
    int nTransferAskingBeatMs = kTransferAskingBeatMs;
    // Makes the window thread's side of that queue, which takes lists from
    // then on (until BeginClosing); start-up calls it before the link
    // listens (tests that feed OnLinkRequest directly call it too).
    void StartTransferQueue();
    // Applies the lists that wait when the window thread is at its top level
    // (else looks again shortly); the number applied.
    int ApplyPendingTransfers();
    size_t GetPendingTransferCount() const;
    // The link's answer to one request; runs on the link's thread.
    int32_t OnLinkRequest(const SLinkRequest& request);
    // A list of images (kinds 0, 1 and 3 with paths) is answered only once
    // the window thread has settled its questions: true when the request
    // was queued with its reply, or answered kTransferClosing at once (runs
    // on the link's thread). The reply gets kTransferTaken when the window
    // commits to the list, kTransferRefused when the list was refused,
    // kTransferClosing when the editor closed before applying it, and no
    // answer when it waited too long (the window thread stood still past
    // the limit). While the user is asked, the sender hears
    // kTransferAsking, again and again, and waits.
    bool DeferLinkRequest(const SLinkRequest& request, const std::shared_ptr<CLinkReply>& pReply);
    // While a list is applied: commits its reply once its questions are
    // settled and before any document closes, and the sender hears at once
    // that the list is taken (the closing and opening that follow may
    // outlast its wait). No dialog closes by itself while the user reads
    // it, and the user's answer is acted on: a list whose sender stopped
    // waiting meanwhile (it ended) is applied all the same, so this is
    // always true.
    bool CommitAppliedTransfer();
    // Tells every sender whose list waits for the user that it is asked
    // (kTransferAsking), when the window thread is inside a dialog; the
    // beat timer calls it.
    void SayAsking();
    // The main window's close was accepted (or the editor ends): from now
    // on no list is applied; every list still waiting is answered
    // kTransferClosing, and so is every list that comes until the link
    // stops. Runs on the window thread.
    void BeginClosing();

private:
    void Trace(const char* pszStep);
    bool IsAtTopLevel() const;
    int32_t ApplyTransfer(const STransferList& list);
    // Decodes a transfer request; false when it is not a valid block.
    static bool DecodeTransferRequest(const SLinkRequest& request, STransferList& list);
    void ActivateMainWindow();
    void OnWindowMessage(const SPostedMessage& message);
    int32_t ProcessHeadless(const std::vector<std::string>& paths, bool bQuitWhenDone);
    bool StopRuns(int nTimeoutMs);

    // Settings are written back only when they were read: an editor that
    // ends early must not overwrite the user's settings with defaults.
    bool m_bSettingsLoaded = false;
    // The settings could not be written and the user was told.
    bool m_bSettingsErrorShown = false;
    std::unique_ptr<CProfileFlushTimer> m_pProfileFlush;
    CMessageBoxes m_messageBoxes;
    CNamedMutex m_instanceMutex;
    CNamedMutex m_restartMutex;
    CLinkService m_link;
    // Receives the link thread's queued calls; gone (and with it the calls
    // still queued) once the link has stopped.
    std::unique_ptr<QObject> m_pLinkContext;
    std::unique_ptr<QTimer> m_pTransferRetry;
    std::unique_ptr<QTimer> m_pAskingBeat;
    mutable std::mutex m_transferMutex;
    struct SPendingTransfer {
        STransferList list;
        // Null when the sender was answered at once.
        std::shared_ptr<CLinkReply> pReply;
    };
    std::deque<SPendingTransfer> m_pendingTransfers;
    // Set under m_transferMutex (BeginClosing); read on the link's thread.
    std::atomic<bool> m_bClosing { false };
    bool m_bApplyingTransfers = false;
    // The reply of the list being applied (window thread only).
    std::shared_ptr<CLinkReply> m_pApplyingReply;
    std::unique_ptr<QMainWindow>& MainWnd() const
    {
        return pMainWindowHolder != nullptr ? *pMainWindowHolder : m_pOwnMainWnd;
    }
    mutable std::unique_ptr<QMainWindow> m_pOwnMainWnd;
    // Where workers post to the main window.
    std::shared_ptr<IMessageTarget> m_pWindowTarget;
    std::vector<std::unique_ptr<CHeadlessRun>> m_runs;
};

extern CVelantrixApp theApp;
