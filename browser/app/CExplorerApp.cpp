#include "browser/app/CExplorerApp.h"

#include "browser/app/ExplorerProjectFile.h"
#include "common/DisplayProfileChoice.h"
#include "common/ProgramFolders.h"
#include "common/ProgramLink.h"
#include "image/core/AppServices.h"
#include "platform/HandOver.h"
#include "platform/WorkerThread.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unistd.h>

CExplorerApp theApp;

namespace fs = std::filesystem;

namespace {

constexpr int kLinkReadTimeoutMs = 2000;
constexpr int kEditorFirstWaitMs = 1000;
constexpr int kEditorProbeWaitMs = 200;
constexpr int kEditorProbeCount = 5;

void SleepMs(int nMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

bool ProbeEditor()
{
    return LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, kPeerProbeTimeoutMs);
}

} // namespace

fs::path FindEditorProgram(
    const fs::path& programFolder, const std::string& strEditorFile, const std::string& strPathList)
{
    return FindProgramFile(programFolder, strEditorFile, kEditorBuildFolder, strPathList);
}

bool FindOrStartEditor(const fs::path& program)
{
    bool bFound = ProbeEditor();
    if (!bFound) {
        if (program.empty() || StartProgram(program, {}) <= 0)
            return false;
        SleepMs(kEditorFirstWaitMs);
        for (int i = 0; i < kEditorProbeCount && !bFound; ++i) {
            SleepMs(kEditorProbeWaitMs);
            bFound = ProbeEditor();
        }
    }
    if (bFound) {
        int32_t nAnswer = 0;
        LinkSend(kEditorLinkName, SLinkRequest { LINK_MSG_ACTIVATE, 0, {} }, kPeerProbeTimeoutMs, &nAnswer);
    }
    return bFound;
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
        m_pEditorSearch->Join();
        m_pEditorSearch.reset();
    }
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

void CExplorerApp::OnRunEditor(std::function<void(bool)> pfnDone)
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
    m_pEditorSearch = std::make_unique<CWorkerThread>(
        [program, pContext, pfnDone] {
            const bool bFound = FindOrStartEditor(program);
            if (pContext != nullptr) {
                QMetaObject::invokeMethod(pContext, HandedOver([bFound, pfnDone] {
                    if (!bFound)
                        ShowErrorMessage(kEditorNotFoundText);
                    if (pfnDone)
                        pfnDone(bFound);
                }),
                    Qt::QueuedConnection);
            }
            return bFound ? 1u : 0u;
        },
        ThreadPriority::Normal);
    m_pEditorSearch->Resume();
}
