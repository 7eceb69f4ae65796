#include "browser/app/CExplorerApp.h"

#include "browser/app/ExplorerProjectFile.h"
#include "common/DisplayProfileChoice.h"
#include "common/ProgramFolders.h"
#include "common/ProgramLink.h"
#include "image/core/AppServices.h"
#include "platform/HandOver.h"
#include "platform/UniqueFd.h"
#include "platform/WorkerThread.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QScreen>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

CExplorerApp theApp;

namespace fs = std::filesystem;

namespace {

constexpr int kLinkReadTimeoutMs = 2000;
// How often an editor being started is looked for.
constexpr int kEditorProbeWaitMs = 200;

bool ProbeEditor()
{
    return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, kPeerProbeTimeoutMs);
}

// True when the started program has ended: its process descriptor is
// readable then. Without one, a program that can no longer be signalled.
bool HasEnded(int nPidFd, pid_t pid, int nWaitMs)
{
    if (nPidFd >= 0) {
        pollfd ended { nPidFd, POLLIN, 0 };
        int r;
        while ((r = ::poll(&ended, 1, nWaitMs)) < 0 && errno == EINTR) { }
        return r > 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(nWaitMs));
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

fs::path FindEditorProgram(
    const fs::path& programFolder, const std::string& strEditorFile, const std::string& strPathList)
{
    return FindProgramFile(programFolder, strEditorFile, kEditorBuildFolder, strPathList);
}

EEditorSearch FindOrStartEditor(const fs::path& program, int nStartedWaitMs, const std::atomic<bool>* pbStop)
{
    EEditorSearch eResult = ProbeEditor() ? EEditorSearch::Found : EEditorSearch::NotFound;
    if (eResult != EEditorSearch::Found) {
        int nPidFd = -1;
        const pid_t pid = program.empty() ? -1 : StartProgram(program, {}, &nPidFd);
        if (pid <= 0)
            return EEditorSearch::NotFound;
        const CUniqueFd pidFd(nPidFd);
        // The editor answers once its window is up, which may take seconds:
        // it is waited for while it runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nStartedWaitMs);
        for (;;) {
            if (ProbeEditor()) {
                eResult = EEditorSearch::Found;
                break;
            }
            if (HasEnded(pidFd.Get(), pid, kEditorProbeWaitMs)) {
                // It may have handed over to an editor that runs after all.
                eResult = ProbeEditor() ? EEditorSearch::Found : EEditorSearch::Ended;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline || (pbStop != nullptr && *pbStop)) {
                eResult = EEditorSearch::NoAnswer;
                break;
            }
        }
    }
    if (eResult == EEditorSearch::Found) {
        int32_t nAnswer = 0;
        LinkSend(kEditorLinkName, SLinkRequest { LINK_MSG_ACTIVATE, 0, {} }, kPeerProbeTimeoutMs, &nAnswer);
    }
    return eResult;
}

std::string EditorSearchFailureText(EEditorSearch eResult)
{
    switch (eResult) {
    case EEditorSearch::Found:
        return std::string();
    case EEditorSearch::NotFound:
        return kEditorNotFoundText;
    case EEditorSearch::NoAnswer:
        return "Velantrix was started but did not answer within a minute.";
    case EEditorSearch::Ended:
        return "Velantrix was started but ended before its window opened.";
    }
    return std::string();
}

CExplorerApp::CExplorerApp()
    : settings(CExplorerSettings::SystemFolders())
    , pfnProcessorCount([] { return static_cast<long>(GetProcessorCount()); })
    , m_instanceMutex(kExplorerMutexName)
{
}

CExplorerApp::~CExplorerApp()
{
    m_link.Stop();
    m_bStopSearch = true;
    if (m_pEditorSearch)
        m_pEditorSearch->Join();
}

int32_t CExplorerApp::ThreadCountFor(long nProcessors)
{
    if (nProcessors <= 1)
        return 1;
    return static_cast<int32_t>(std::min(nProcessors, 16L));
}

std::string CExplorerApp::FolderOfArgument(const std::string& strArgument)
{
    if (strArgument.empty())
        return std::string();
    std::error_code error;
    fs::path path = fs::absolute(strArgument, error);
    if (error)
        return std::string();
    path = path.lexically_normal();
    if (!fs::is_directory(path, error))
        path = path.parent_path();
    std::string strFolder = path.string();
    while (strFolder.size() > 1 && strFolder.back() == '/')
        strFolder.pop_back();
    return strFolder;
}

namespace {

// An error the user must see: a box when the program has a user interface
// attached, and a line on standard error either way.
void ReportError(const std::string& strText)
{
    std::fprintf(stderr, "velantrix-diravura: %s\n", strText.c_str());
    ShowErrorMessage(strText);
}

} // namespace

bool CExplorerApp::CheckSingleInstance()
{
    switch (m_instanceMutex.TryLock()) {
    case CNamedMutex::EResult::Acquired:
        return true;
    case CNamedMutex::EResult::Error:
        // Without a safe place for the lock the browser runs on its own.
        std::fprintf(stderr, "velantrix-diravura: %s\n", m_instanceMutex.GetErrorText().c_str());
        return true;
    case CNamedMutex::EResult::Busy:
        break;
    }
    if (LinkProbe(kExplorerLinkName, LINK_MSG_EXPLORER, kOwnProbeTimeoutMs)) {
        int32_t nAnswer = 0;
        LinkSend(kExplorerLinkName, SLinkRequest { LINK_MSG_ACTIVATE, 0, {} }, kOwnProbeTimeoutMs, &nAnswer);
    }
    return false;
}

bool CExplorerApp::InitInstance(const std::vector<std::string>& args)
{
    nExitCode = 1;
    if (g_app.pMessageBoxes == nullptr && QGuiApplication::platformName() != QLatin1String("offscreen"))
        g_app.pMessageBoxes = &m_messageBoxes;
    if (!CheckSingleInstance()) {
        nExitCode = 0;
        return false;
    }
    version = CProgramVersion(2, 2, 3, 0);

    QCoreApplication::setOrganizationName(kProfileOrganization);
    QCoreApplication::setApplicationName(kExplorerProfile);
    if (pProfile == nullptr)
        pProfile = CSettingsProfileStore::OpenProfile(kExplorerProfile);
    // A settings file that could not be read at all is kept aside before
    // anything is written in its place, and the user is told so once.
    const std::string strUnreadable = KeepUnreadableSettings(*pProfile);
    if (!strUnreadable.empty())
        ReportError(strUnreadable);
    settings.Load(*pProfile);
    m_bSettingsLoaded = true;
    recentFiles.Load(pProfile.get());
    m_pProfileFlush = std::make_unique<CProfileFlushTimer>(*pProfile);

    nThreadCount = ThreadCountFor(pfnProcessorCount ? pfnProcessorCount() : 1);
    g_app.nWorkerThreads = nThreadCount;
    if (const QScreen* pScreen = QGuiApplication::primaryScreen()) {
        const double fDpi = pScreen->logicalDotsPerInchX();
        if (std::isfinite(fDpi) && fDpi >= 1 && fDpi <= 10000)
            nScreenDpi = static_cast<int32_t>(std::lround(fDpi));
    }
    // sRGB, when nothing else is usable, is left empty: the thumbnails then
    // need no conversion of their own.
    if (ChooseDisplayProfile(pfnReadScreenProfile ? pfnReadScreenProfile() : std::vector<uint8_t> {},
            pProfile->GetProfileString("Settings", kDisplayProfileSetting, ""), displayProfile)
        == EDisplayProfileSource::SRGB)
        displayProfile.Clear();

    // The command line names a project to open, or a folder to show (or
    // a file in it).
    std::string strProject;
    for (const std::string& strArg : args) {
        if (strArg.empty() || strArg.front() == '-')
            continue;
        if (IsExplorerProjectPath(strArg) && pfnOpenDocument) {
            strProject = strArg;
            break;
        }
        const std::string strFolder = FolderOfArgument(strArg);
        if (!strFolder.empty())
            settings.strPath = strFolder;
        break;
    }

    if (pfnCreateMainWindow)
        MainWnd() = pfnCreateMainWindow();
    if (MainWnd() == nullptr) {
        MainWnd() = std::make_unique<QMainWindow>();
        MainWnd()->setWindowTitle(QString::fromLatin1(kExplorerProfile));
    }
    SetMessageOwner(MainWnd().get());

    m_pLinkContext = std::make_unique<QObject>();
    std::string strError;
    if (!m_link.Start(
            kExplorerLinkName, [this](const SLinkRequest& r) { return OnLinkRequest(r); }, kLinkReadTimeoutMs,
            &strError))
        std::fprintf(stderr, "velantrix-diravura: other programs cannot reach this browser: %s\n", strError.c_str());

    // A project that cannot be read is reported and the browser starts
    // with an untitled one.
    if (!strProject.empty())
        pfnOpenDocument(strProject);
    MainWnd()->show();
    if (pfnApplySettings)
        pfnApplySettings();
    ShowSplash(3);
    nExitCode = 0;
    return true;
}

int CExplorerApp::ExitInstance()
{
    if (m_pEditorSearch) {
        m_bStopSearch = true;
        m_pEditorSearch->Join();
        m_pEditorSearch.reset();
    }
    EndSearchCursor();
    if (MainWnd() != nullptr && pfnStoreWindowState)
        pfnStoreWindowState();
    // Naming the file; said once, at the main window's close when it
    // closed.
    if (m_bSettingsLoaded && !settings.Save(*pProfile) && !m_bSettingsErrorShown)
        ReportError(SettingsNotSavedText(*pProfile));
    m_pProfileFlush.reset();
    m_link.Stop();
    m_pLinkContext.reset();
    if (GetMessageOwner() == MainWnd().get())
        SetMessageOwner(nullptr);
    MainWnd().reset();
    m_instanceMutex.Unlock();
    if (g_app.pMessageBoxes == &m_messageBoxes)
        g_app.pMessageBoxes = nullptr;
    return nExitCode;
}

bool CExplorerApp::SaveSettings()
{
    if (!m_bSettingsLoaded || pProfile == nullptr || settings.Save(*pProfile))
        return true;
    if (!m_bSettingsErrorShown) {
        m_bSettingsErrorShown = true;
        ReportError(SettingsNotSavedText(*pProfile));
    }
    return false;
}

QWidget* CExplorerApp::ShowSplash(int32_t nTimeLimitSec)
{
    if (!pfnShowSplash)
        return nullptr;
    SSplashContent content;
    content.nTimeLimitSec = nTimeLimitSec;
    content.bSelfDelete = true;
    content.strVersion = version.Format();
    if (pProfile != nullptr) {
        content.strWebPage = pProfile->GetProfileString("Settings", kMakerWebPageEntry, "");
        content.strMailAddress = pProfile->GetProfileString("Settings", kMakerMailAddressEntry, "");
    }
    return pfnShowSplash(content);
}

int32_t CExplorerApp::OnLinkRequest(const SLinkRequest& request)
{
    switch (request.nMsg) {
    case LINK_MSG_EXPLORER:
        return static_cast<int32_t>(LINK_MSG_EXPLORER);
    case LINK_MSG_ACTIVATE:
        if (m_pLinkContext != nullptr)
            QMetaObject::invokeMethod(
                m_pLinkContext.get(), HandedOver([this] { ActivateMainWindow(); }), Qt::QueuedConnection);
        return 1;
    case LINK_MSG_EDITOR_TRANSFER:
        // The editor asks for the next project item: the window thread sends
        // it on a thread of its own; the editor does not wait for this answer.
        if (m_pLinkContext == nullptr || !pfnEditorTransfer)
            return 0;
        QMetaObject::invokeMethod(m_pLinkContext.get(), HandedOver([this] {
            if (pfnEditorTransfer)
                pfnEditorTransfer();
        }),
            Qt::QueuedConnection);
        return 1;
    default:
        return 0;
    }
}

void CExplorerApp::ActivateMainWindow()
{
    if (MainWnd() != nullptr && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        if (MainWnd()->isMinimized())
            MainWnd()->showNormal();
        MainWnd()->raise();
        MainWnd()->activateWindow();
    }
}

bool CExplorerApp::IsEditorSearchRunning() const
{
    return m_pEditorSearch != nullptr && !m_pEditorSearch->HasEnded();
}

fs::path CExplorerApp::GetEditorProgram() const
{
    if (!editorProgram.empty())
        return editorProgram;
    return FindOtherProgram(settings.strEditorFile, kEditorBuildFolder);
}

void CExplorerApp::OnRunEditor(std::function<void(EEditorSearch)> pfnDone)
{
    if (IsEditorSearchRunning())
        return; // one search at a time; the running one brings the editor
    if (m_pEditorSearch) {
        m_pEditorSearch->Join();
        m_pEditorSearch.reset();
    }
    const fs::path program = GetEditorProgram();
    if (m_pLinkContext == nullptr)
        m_pLinkContext = std::make_unique<QObject>();
    QObject* pContext = m_pLinkContext.get();
    // The window goes on answering while the editor starts: the pointer
    // says that something is under way.
    if (!m_bSearchCursor && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_bSearchCursor = true;
    }
    m_bStopSearch = false;
    const int nWaitMs = nStartedEditorWaitMs;
    m_pEditorSearch = std::make_unique<CWorkerThread>(
        [this, program, pContext, pfnDone, nWaitMs] {
            const EEditorSearch eResult = FindOrStartEditor(program, nWaitMs, &m_bStopSearch);
            if (pContext != nullptr) {
                QMetaObject::invokeMethod(pContext, HandedOver([this, eResult, pfnDone] {
                    EndSearchCursor();
                    if (eResult != EEditorSearch::Found)
                        ShowErrorMessage(EditorSearchFailureText(eResult));
                    if (pfnDone)
                        pfnDone(eResult);
                }),
                    Qt::QueuedConnection);
            }
            return eResult == EEditorSearch::Found ? 1u : 0u;
        },
        ThreadPriority::Normal);
    m_pEditorSearch->Resume();
}

void CExplorerApp::EndSearchCursor()
{
    if (m_bSearchCursor) {
        m_bSearchCursor = false;
        QApplication::restoreOverrideCursor();
    }
}
