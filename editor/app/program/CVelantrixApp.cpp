#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/settings/EditorState.h"

#include "common/AppStrings.h"
#include "common/DisplayProfileChoice.h"
#include "common/ProgramFolders.h"
#include "common/ProgramLink.h"
#include "common/WindowMessageTarget.h"
#include "editor/app/program/GpuCheckDialog.h"
#include "editor/app/program/ProcessorCheck.h"
#include "image/colour/LookupTables.h"
#include "image/gpu/GpuCheck.h"
#include "platform/HandOver.h"
#include "platform/WorkerThread.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <unistd.h>

CVelantrixApp theApp;

CAppSettings& EditorSettings()
{
    return theApp.settings;
}

const CVelantrixCommandLineInfo& EditorCommandLine()
{
    return theApp.cmdInfo;
}

CRecentFileList& EditorRecentFiles()
{
    return theApp.recentFiles;
}

namespace fs = std::filesystem;

namespace {

constexpr int kLinkReadTimeoutMs = 2000;
// How soon a handed-over list that waits for a dialog to close is looked at again.
constexpr int kTransferRetryMs = 100;
constexpr int kShutDownWaitMs = 10000;

// The settings the image library and the tasks read. With bStartUpState
// kept, the values that take effect only at a start (colour management, GPU
// use and detection, preset processing) stay as they are.
void ApplyLibrarySettings(const CAppSettings& settings, bool bKeepStartUpState = false)
{
    SLibrarySettings& lib = g_app.settings;
    if (!bKeepStartUpState) {
        lib.bUseICCProfile = settings.bUseICCProfile;
        lib.bAlignPresetImages = settings.bAlignPresetImages;
        lib.bUseGPU = settings.bUseGPU;
        lib.nDetectGPU = settings.nDetectGPU;
    }
    lib.bDefaultNoiseReduction = settings.bDefaultNoiseReduction;
    lib.bDefaultCAReduction = settings.bDefaultCAReduction;
    lib.nDefaultDPI = settings.nDefaultDPI;
    lib.nRawProfile = settings.nRAW_Profile;
    lib.nRawDemosaic = settings.nRAW_Demosaic;
    lib.bRawNR = settings.bRAW_NR;
    lib.bRawAutoExp = settings.bRAW_AutoExp;
    lib.bDefaultDeghosting = settings.bDefaultDeghosting;
    lib.bDefaultAlignImages = settings.bDefaultAlignImages;
    lib.nDefaultHDRMode = settings.nDefaultHDRMode;
}

// An error the user must see: a box when the program has a user interface
// attached, and a line on standard error either way.
void ReportError(const std::string& strText)
{
    std::fprintf(stderr, "velantrix: %s\n", strText.c_str());
    ShowErrorMessage(strText);
}

} // namespace

CVelantrixApp::CVelantrixApp()
    : pDisplayProfile(&g_app.displayProfile)
    , pfnIsAvxSupported(IsAvxSupported)
    , pfnProcessorCount([] { return static_cast<long>(GetProcessorCount()); })
    , m_instanceMutex(kEditorMutexName)
    , m_restartMutex(kRestartMutexName)
{
}

CVelantrixApp::~CVelantrixApp()
{
    m_link.Stop(); // before the queue its thread posts to goes
    m_runs.clear(); // stops and joins
}

void CVelantrixApp::Trace(const char* pszStep)
{
    if (pfnTrace)
        pfnTrace(pszStep);
}

int32_t CVelantrixApp::ThreadCountFor(long nProcessors)
{
    return static_cast<int32_t>(std::clamp(nProcessors, 1L, 32L));
}

int32_t CVelantrixApp::ScreenDpiOf(const QScreen* pScreen)
{
    if (pScreen == nullptr)
        return 96;
    const double fDpi = pScreen->logicalDotsPerInchX();
    if (!std::isfinite(fDpi) || fDpi < 1 || fDpi > 10000)
        return 96;
    return static_cast<int32_t>(std::lround(fDpi));
}

bool CVelantrixApp::InitInstance(const std::vector<std::string>& args)
{
    nExitCode = 1;
    // Boxes of the program and the library. Without a screen no one could
    // answer one: the texts then go to standard error only.
    if (g_app.pMessageBoxes == nullptr && QGuiApplication::platformName() != QLatin1String("offscreen"))
        g_app.pMessageBoxes = &m_messageBoxes;
    if (HasRestartArgument(args)) {
        Trace("restart-wait");
        if (!WaitForRestartMutex(kRestartWaitMs))
            std::fprintf(stderr, "velantrix: the editor that asked for the restart has not ended; starting anyway\n");
    }

    Trace("single-instance");
    if (!HandOverToRunningInstance(args))
        return false;

    Trace("avx");
    if (!pfnIsAvxSupported || !pfnIsAvxSupported()) {
        std::string strText = "Required processor with AVX instruction set.";
        LoadAppString(IDS_AVX_REQUIRED, strText);
        ReportError(strText);
        return false;
    }

    Trace("settings-root");
    QCoreApplication::setOrganizationName(kProfileOrganization);
    QCoreApplication::setApplicationName(kEditorProfile);
    if (pProfile == nullptr)
        pProfile = CSettingsProfileStore::OpenProfile(kEditorProfile);

    Trace("version");
    version = CProgramVersion(3, 1, 9, 0);

    Trace("settings");
    // A settings file that could not be read at all is kept aside before
    // anything is written in its place, and the user is told so once.
    const std::string strUnreadable = KeepUnreadableSettings(*pProfile);
    if (!strUnreadable.empty())
        ReportError(strUnreadable);
    settings.Load(*pProfile);
    m_bSettingsLoaded = true;
    ApplyLibrarySettings(settings);

    Trace("display-profile");
    pDisplayProfile = &g_app.displayProfile;
    ChooseDisplayProfile(pfnReadScreenProfile ? pfnReadScreenProfile() : std::vector<uint8_t> {},
        pProfile->GetProfileString(kSettingsSection, kDisplayProfileSetting, ""), *pDisplayProfile);

    Trace("thread-count");
    nThreadCount = ThreadCountFor(pfnProcessorCount ? pfnProcessorCount() : 1);
    g_app.nWorkerThreads = nThreadCount;

    Trace("gradients-and-tables");
    gradientPresets.clear();
    InitGradientPresets(gradientPresets);
    InitLookupTables();
    InstallPresetFolderHook();

    Trace("gpu-check");
    {
        // The check reads and clears the library's copy of "UseGPU" and
        // "DetectGPU"; what it leaves is saved with the other settings.
        CGpuCheckDialog dialog;
        gpuSwitch = CheckGpu(&dialog) != 0 ? 1 : 0;
        settings.bUseGPU = g_app.settings.bUseGPU;
        settings.nDetectGPU = g_app.settings.nDetectGPU;
        nGpuDeviceCount = g_app.gpu.nDevices;
        std::copy(std::begin(g_app.gpu.devices), std::end(g_app.gpu.devices), std::begin(gpuDevices));
        g_app.gpu.nUseGpu = gpuSwitch;
    }

    Trace("recent-files");
    recentFiles.Load(pProfile.get());
    m_pProfileFlush = std::make_unique<CProfileFlushTimer>(*pProfile);

    Trace("screen-dpi");
    nScreenDpi = ScreenDpiOf(QGuiApplication::primaryScreen());

    Trace("main-frame");
    if (pfnCreateMainWindow)
        MainWnd() = pfnCreateMainWindow();
    if (MainWnd() == nullptr) {
        MainWnd() = std::make_unique<QMainWindow>();
        MainWnd()->setWindowTitle(QStringLiteral("Velantrix"));
        MainWnd()->resize(1280 * nScreenDpi / 96, 800 * nScreenDpi / 96);
    }
    SetMessageOwner(MainWnd().get());
    std::string strError;
    StartTransferQueue();
    m_link.nAnswerLimitMs = nTransferAnswerLimitMs;
    m_link.pfnDefer = [this](const SLinkRequest& r, const std::shared_ptr<CLinkReply>& pReply) {
        return DeferLinkRequest(r, pReply);
    };
    if (!m_link.Start(
            kEditorLinkName, [this](const SLinkRequest& r) { return OnLinkRequest(r); }, kLinkReadTimeoutMs,
            &strError)) {
        std::fprintf(stderr, "velantrix: other programs cannot reach this editor: %s\n", strError.c_str());
    }

    Trace("command-line");
    cmdInfo.ParseCommandLine(args);

    Trace("last-update");
    settings.strLastUpdate = pProfile->GetProfileString(kSettingsSection, "LastUpdate", settings.strLastUpdate);

    Trace("first-document");
    if (pfnOpenFirstDocument) {
        if (!pfnOpenFirstDocument())
            return false;
    } else if (!cmdInfo.imagePaths.empty()) {
        // Without a screen nobody can look at or close the window: the
        // editor ends once the images are processed.
        const bool bQuitWhenDone = QGuiApplication::platformName() == QLatin1String("offscreen");
        ProcessHeadless(cmdInfo.imagePaths, bQuitWhenDone);
    }

    Trace("update-check");
    updateChecker.installed = version;
    updateChecker.service.strUrlPrefix = pProfile->GetProfileString(kSettingsSection, "UpdateURL", kUpdateServiceUrl);
    m_pWindowTarget = std::make_shared<CWindowMessageTarget>([this](const SPostedMessage& m) { OnWindowMessage(m); });
    updateChecker.pTarget = m_pWindowTarget;
    updateChecker.Start(CUpdateChecker::kModeAutomatic);

    Trace("splash");
    ShowSplash(2, true, false);

    Trace("show");
    MainWnd()->show();
    nExitCode = 0;
    return true;
}

bool CVelantrixApp::SaveSettings()
{
    if (!m_bSettingsLoaded || pProfile == nullptr)
        return true;
    pProfile->WriteProfileString(kSettingsSection, "LastUpdate", settings.strLastUpdate);
    if (settings.Save(*pProfile, version))
        return true;
    if (!m_bSettingsErrorShown) {
        m_bSettingsErrorShown = true;
        ReportError(SettingsNotSavedText(*pProfile));
    }
    return false;
}

bool CVelantrixApp::HandOverToRunningInstance(const std::vector<std::string>& args)
{
    CVelantrixCommandLineInfo own;
    own.ParseCommandLine(args);
    // A second copy may wait a while for the running editor (its user is
    // asked, or it is closing): it says why it does not end.
    const auto sayWaiting = [](EHandOverWait eWait) {
        std::fprintf(stderr, "velantrix: %s\n",
            eWait == EHandOverWait::Asking
                ? "the running Velantrix asks its user before it takes the images; waiting for the answer..."
                : "the running Velantrix is closing; waiting for it to end to open the images...");
        std::fflush(stderr);
    };
    std::string strWhy;
    switch (::HandOverToRunningInstance(
        m_instanceMutex, own.imagePaths, sayWaiting, kWaitWhileClosingEditorLives, &strWhy)) {
    case EHandOver::Alone:
        return true;
    case EHandOver::HandedOver:
        nExitCode = 0;
        break;
    case EHandOver::NoAnswer:
        ReportError("Velantrix is already running but does not answer; the images were not opened.");
        break;
    case EHandOver::NotSent:
        ReportError("The running Velantrix did not answer in time; the images were not opened.");
        break;
    case EHandOver::Refused:
        ReportError("The running Velantrix did not take the images; they were not opened.");
        break;
    case EHandOver::StillClosing:
        ReportError("The running Velantrix is closing and has not ended yet; the images were not opened. Open them "
                    "again once it has closed.");
        break;
    case EHandOver::NotSendable:
        ReportError("The images cannot be handed to the running Velantrix: " + strWhy + ". They were not opened.");
        break;
    }
    return false;
}

std::vector<uint8_t> CVelantrixApp::BuildTransferBlock(const std::vector<std::string>& imagePaths)
{
    return BuildInstanceTransferBlock(imagePaths);
}

int CVelantrixApp::ExitInstance()
{
    BeginClosing();
    Trace("save-settings");
    bool bSettingsSaved = !m_bSettingsLoaded || settings.Save(*pProfile, version);
    m_pProfileFlush.reset();
    Trace("free-gradients");
    gradientPresets.clear();
    Trace("stop-work");
    if (!StopRuns(kShutDownWaitMs))
        std::fprintf(stderr, "velantrix: processing did not stop in time\n");
    Trace("stop-update-check");
    if (!updateChecker.WaitForThread(kShutDownWaitMs))
        std::fprintf(stderr, "velantrix: the update check did not stop in time\n");
    Trace("store-last-update");
    if (m_bSettingsLoaded) {
        pProfile->WriteProfileString(kSettingsSection, "LastUpdate", settings.strLastUpdate);
        bSettingsSaved = pProfile->Flush() && bSettingsSaved;
        // Naming the file; said once, at the main window's close when it
        // closed.
        if (!bSettingsSaved && !m_bSettingsErrorShown)
            ReportError(SettingsNotSavedText(*pProfile));
    }
    Trace("close-main-frame");
    // Lists that came since BeginClosing were answered kTransferClosing.
    m_link.Stop();
    m_pTransferRetry.reset();
    m_pAskingBeat.reset();
    m_pLinkContext.reset();
    BeginClosing();
    if (!updateChecker.IsRunning())
        m_pWindowTarget.reset();
    if (GetMessageOwner() == MainWnd().get())
        SetMessageOwner(nullptr);
    MainWnd().reset();
    Trace("release-restart-mutex");
    m_restartMutex.Unlock();
    Trace("release-instance-mutex");
    m_instanceMutex.Unlock();
    if (g_app.pMessageBoxes == &m_messageBoxes)
        g_app.pMessageBoxes = nullptr;
    return nExitCode;
}

int32_t CVelantrixApp::RestartProgram()
{
    // The single-instance lock is let go only once the window has really
    // closed: a user who keeps a project at "Save changes?" keeps this
    // editor, and no second one starts beside it.
    const fs::path program = restartProgramFile.empty() ? GetProgramFile() : restartProgramFile;
    if (::access(program.c_str(), X_OK) != 0)
        return 0; // nothing that could start: this editor goes on as it is
    bool bLetGo = false;
    const int32_t nPid = ::RestartProgram(m_restartMutex, program, kRestartWaitMs, [this, &bLetGo] {
        if (MainWnd() != nullptr && MainWnd()->isVisible() && !MainWnd()->close())
            return false;
        m_instanceMutex.Unlock();
        bLetGo = true;
        return true;
    });
    if (nPid == 0 && bLetGo) {
        // The window is closed but no new editor came: this one ends; the
        // user is told to start it again.
        m_instanceMutex.TryLock();
        ReportError("Velantrix could not be started again; start it again to use the new settings.");
    }
    if (nPid != 0 && MainWnd() != nullptr && MainWnd()->isVisible())
        QMetaObject::invokeMethod(MainWnd().get(), "close", Qt::QueuedConnection);
    return nPid;
}

int32_t CVelantrixApp::OnConfiguration()
{
    fs::path presetFolder;
    std::string strMask;
    GetPresetFolder(0, presetFolder, strMask);
    CConfiguration config(settings, presetFolder);
    if (!pfnRunConfiguration || !pfnRunConfiguration(config))
        return 0;
    const CConfiguration::SWriteBack result = config.WriteBack(settings);
    ApplyLibrarySettings(settings, true);
    // What the user confirmed is kept at once, not at the end; when another
    // copy holds the settings' lock, the window does not wait for it: the
    // flush timer tries again soon.
    settings.Write(*pProfile, version);
    if (!pProfile->TryFlush() && !pProfile->IsLockHeld())
        ReportError(SettingsNotSavedText(*pProfile));
    if (!result.bRestartDue || ShowMessageBox(CConfiguration::kRestartQuestion, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return 0;
    return RestartProgram();
}

void CVelantrixApp::OnCheckForUpdates()
{
    updateChecker.Start(CUpdateChecker::kModeAsked);
}

QWidget* CVelantrixApp::ShowSplash(int32_t nTimeLimitSec, bool bSelfDelete, bool bNoGpuText)
{
    if (!pfnShowSplash)
        return nullptr;
    SSplashContent content;
    content.nTimeLimitSec = nTimeLimitSec;
    content.bSelfDelete = bSelfDelete;
    content.strVersion = version.Format();
    if (!bNoGpuText)
        content.strGpu = FormatGpuDeviceNames(gpuSwitch, gpuDevices, nGpuDeviceCount);
    if (pProfile != nullptr) {
        content.strWebPage = pProfile->GetProfileString(kSettingsSection, kMakerWebPageEntry, "");
        content.strMailAddress = pProfile->GetProfileString(kSettingsSection, kMakerMailAddressEntry, "");
    }
    return pfnShowSplash(content);
}

void CVelantrixApp::OnAppAbout()
{
    ShowSplash(0, true, false);
}

void CVelantrixApp::OnWindowMessage(const SPostedMessage& message)
{
    if (message.nMsg == WM_UPDATE_INFO)
        updateChecker.ShowResultDialog(MainWnd().get(), settings.strLastUpdate);
    else if (pfnMainWindowMessage)
        pfnMainWindowMessage(message);
}

int32_t CVelantrixApp::OnLinkRequest(const SLinkRequest& request)
{
    switch (request.nMsg) {
    case LINK_MSG_EDITOR:
        return static_cast<int32_t>(LINK_MSG_EDITOR);
    case LINK_MSG_ACTIVATE:
        if (m_pLinkContext != nullptr)
            QMetaObject::invokeMethod(
                m_pLinkContext.get(), HandedOver([this] { ActivateMainWindow(); }), Qt::QueuedConnection);
        return 1;
    case LINK_MSG_EDITOR_TRANSFER: {
        // Lists of images come through DeferLinkRequest and are answered
        // once applied; the others are answered at once: an empty list 0,
        // a batch list 0 once queued (it opens the batch form), and any
        // list kTransferClosing while the editor closes.
        STransferList list;
        if (!DecodeTransferRequest(request, list) || m_pLinkContext == nullptr)
            return kTransferRefused;
        if (m_bClosing && !list.paths.empty())
            return kTransferClosing;
        if (!list.paths.empty() && list.fileListKind != FILE_LIST_KIND_BATCH)
            return kTransferRefused; // only ever taken with a reply that waits for the outcome
        {
            std::lock_guard<std::mutex> lock(m_transferMutex);
            m_pendingTransfers.push_back({ std::move(list), nullptr });
        }
        QMetaObject::invokeMethod(
            m_pLinkContext.get(), HandedOver([this] { ApplyPendingTransfers(); }), Qt::QueuedConnection);
        return kTransferRefused;
    }
    default:
        return 0;
    }
}

bool CVelantrixApp::DecodeTransferRequest(const SLinkRequest& request, STransferList& list)
{
    return request.wParam == request.payload.size()
        && DecodeTransferBlock(request.payload.data(), request.payload.size(), list);
}

bool CVelantrixApp::DeferLinkRequest(const SLinkRequest& request, const std::shared_ptr<CLinkReply>& pReply)
{
    if (request.nMsg != LINK_MSG_EDITOR_TRANSFER || m_pLinkContext == nullptr)
        return false;
    STransferList list;
    if (!DecodeTransferRequest(request, list) || list.paths.empty() || list.fileListKind == FILE_LIST_KIND_BATCH)
        return false;
    if (m_bClosing) {
        pReply->Answer(kTransferClosing);
        return true;
    }
    {
        // Under the queue's lock: a list either is queued before BeginClosing
        // takes the queue (and is answered there) or sees the closing.
        std::lock_guard<std::mutex> lock(m_transferMutex);
        if (m_bClosing) {
            pReply->Answer(kTransferClosing);
            return true;
        }
        m_pendingTransfers.push_back({ std::move(list), pReply });
    }
    QMetaObject::invokeMethod(
        m_pLinkContext.get(), HandedOver([this] { ApplyPendingTransfers(); }), Qt::QueuedConnection);
    return true;
}

void CVelantrixApp::BeginClosing()
{
    std::deque<SPendingTransfer> pending;
    {
        std::lock_guard<std::mutex> lock(m_transferMutex);
        m_bClosing = true;
        pending.swap(m_pendingTransfers);
    }
    // Every list still waiting hears that it was not taken, and why: its
    // sender says so or takes its images up itself once this editor is gone.
    for (SPendingTransfer& transfer : pending) {
        if (transfer.pReply != nullptr)
            transfer.pReply->Answer(kTransferClosing);
        else if (!transfer.list.paths.empty())
            std::fprintf(
                stderr, "velantrix: closing: a list of %zu file(s) was not opened\n", transfer.list.paths.size());
    }
}

bool CVelantrixApp::CommitAppliedTransfer()
{
    if (m_pApplyingReply == nullptr || m_pApplyingReply->Commit(kTransferTaken))
        return true;
    // The sender stopped waiting while the user was asked (it ended, or this
    // window stood still past the limit): the user's answer is acted on all
    // the same. A sender that is still there kept its items; it may offer
    // them again, which loses nothing.
    std::fprintf(stderr,
        "velantrix: the program that handed the images over no longer waits; they are opened as "
        "the user answered\n");
    return true;
}

void CVelantrixApp::SayAsking()
{
    // Only while the user is asked: the window thread is inside a dialog's
    // loop (a list's own question, or a dialog that was open already).
    if (!m_bApplyingTransfers && IsAtTopLevel())
        return;
    std::vector<std::shared_ptr<CLinkReply>> replies;
    {
        std::lock_guard<std::mutex> lock(m_transferMutex);
        for (const SPendingTransfer& pending : m_pendingTransfers)
            if (pending.pReply != nullptr)
                replies.push_back(pending.pReply);
    }
    if (m_pApplyingReply != nullptr)
        replies.push_back(m_pApplyingReply);
    for (const std::shared_ptr<CLinkReply>& pReply : replies)
        pReply->Progress(kTransferAsking);
}

void CVelantrixApp::StartTransferQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_transferMutex);
        m_bClosing = false;
    }
    if (m_pLinkContext == nullptr) {
        m_pLinkContext = std::make_unique<QObject>();
        m_pTransferRetry = std::make_unique<QTimer>();
        m_pTransferRetry->setSingleShot(true);
        QObject::connect(m_pTransferRetry.get(), &QTimer::timeout, [this] { ApplyPendingTransfers(); });
        // Runs in every loop of the window thread, a dialog's too: while a
        // question is open the senders hear that the user is asked, and
        // keep waiting; a list never expires under the user's hand.
        m_pAskingBeat = std::make_unique<QTimer>();
        QObject::connect(m_pAskingBeat.get(), &QTimer::timeout, [this] { SayAsking(); });
    }
    m_pAskingBeat->start(nTransferAskingBeatMs);
}

bool CVelantrixApp::IsAtTopLevel() const
{
    return QApplication::activeModalWidget() == nullptr && QApplication::activePopupWidget() == nullptr
        && QThread::currentThread()->loopLevel() <= nTopLoopLevel;
}

size_t CVelantrixApp::GetPendingTransferCount() const
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    return m_pendingTransfers.size();
}

int CVelantrixApp::ApplyPendingTransfers()
{
    if (m_bApplyingTransfers || m_bClosing)
        return 0; // a dialog of the list being applied runs its own loop: the outer call goes on afterwards
    if (!IsAtTopLevel()) {
        if (m_pTransferRetry != nullptr && GetPendingTransferCount() > 0)
            m_pTransferRetry->start(kTransferRetryMs);
        return 0;
    }
    m_bApplyingTransfers = true;
    int nApplied = 0;
    for (;;) {
        SPendingTransfer pending;
        {
            std::lock_guard<std::mutex> lock(m_transferMutex);
            if (m_pendingTransfers.empty())
                break;
            pending = std::move(m_pendingTransfers.front());
            m_pendingTransfers.pop_front();
        }
        // A list whose reply has expired (it waited too long, or the
        // sender hung up) stays with the sender.
        if (pending.pReply != nullptr && !pending.pReply->IsWaiting())
            continue;
        m_pApplyingReply = pending.pReply;
        const int32_t nResult = ApplyTransfer(pending.list);
        m_pApplyingReply.reset();
        if (pending.pReply != nullptr)
            pending.pReply->Answer(nResult);
        ++nApplied;
    }
    m_bApplyingTransfers = false;
    return nApplied;
}

int32_t CVelantrixApp::ApplyTransfer(const STransferList& list)
{
    if (pfnFilesTransferred)
        return pfnFilesTransferred(list);
    if (list.paths.empty()) {
        if (list.fileListKind == FILE_LIST_KIND_PROJECT_ITEM)
            ReportError("Velantrix Varazoz project is empty");
        return 0;
    }
    if (list.fileListKind == FILE_LIST_KIND_BATCH)
        return pfnBatchListTransferred ? pfnBatchListTransferred(list) : 0;
    // Without windows the images go to a headless run; a list none of whose
    // files exists is not taken.
    const bool bAnyFound = std::any_of(list.paths.begin(), list.paths.end(), [](const std::string& path) {
        std::error_code error;
        return fs::is_regular_file(path, error);
    });
    if (!bAnyFound) {
        ReportError("File not found");
        return 0;
    }
    if (!CommitAppliedTransfer())
        return 0;
    for (const std::string& path : list.paths)
        std::printf("velantrix: handed over: %s\n", path.c_str());
    std::fflush(stdout);
    ProcessHeadless(list.paths, false);
    return 1;
}

void CVelantrixApp::ActivateMainWindow()
{
    if (MainWnd() != nullptr && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        if (MainWnd()->isMinimized())
            MainWnd()->showNormal();
        MainWnd()->raise();
        MainWnd()->activateWindow();
    }
}

int32_t CVelantrixApp::ProcessHeadless(const std::vector<std::string>& paths, bool bQuitWhenDone)
{
    std::printf("velantrix: processing %zu image(s), beginning with %s\n", paths.size(), paths.front().c_str());
    std::fflush(stdout);
    auto onDone = [this, bQuitWhenDone](bool bSaved, const std::string& strText) {
        if (bSaved)
            std::printf("velantrix: saved the result to %s\n", strText.c_str());
        else
            std::fprintf(stderr, "velantrix: processing failed: %s\n", strText.c_str());
        std::fflush(stdout);
        if (bQuitWhenDone) {
            QMetaObject::invokeMethod(qApp, HandedOver([this, bSaved] {
                nExitCode = bSaved ? 0 : 1;
                QCoreApplication::quit();
            }),
                Qt::QueuedConnection);
        }
    };
    m_runs.push_back(std::make_unique<CHeadlessRun>(paths, onDone));
    return 1;
}

bool CVelantrixApp::StopRuns(int nTimeoutMs)
{
    for (auto& pRun : m_runs)
        pRun->Stop();
    bool bAll = true;
    for (auto& pRun : m_runs)
        bAll = pRun->Wait(nTimeoutMs) && bAll;
    if (bAll)
        m_runs.clear();
    return bAll;
}
