#include "common/DesktopOpen.h"

#include "common/ForkExec.h"
#include "common/ProgramLink.h"
#include "image/core/AppServices.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path& OpenerOverride()
{
    static fs::path program;
    return program;
}

int32_t g_nWatched = 0;

// How often an opener's end is looked for when the system gives no process
// descriptor for it.
constexpr int kOpenerPollMs = 250;

// Starts program with strArg as its one argument as a child of this
// program. It gets the standard streams and no other descriptor of this
// program (whatever was left without close-on-exec included), no blocked
// signal and every signal's default action. Its id, or -1 with errno set
// to why it could not be started (exec's errno: missing, not runnable, not
// a program).
pid_t SpawnOpener(const fs::path& program, const std::string& strArg)
{
    const CExecArgv argv(program, { strArg });
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int nError = ::posix_spawn_file_actions_init(&actions);
    if (nError != 0) {
        errno = nError;
        return -1;
    }
    nError = ::posix_spawnattr_init(&attributes);
    if (nError != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        errno = nError;
        return -1;
    }
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    nError = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (nError == 0)
        nError = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (nError == 0)
        nError = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (nError == 0)
        nError = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The system's spawn reports a failed exec as its result.
    if (nError == 0)
        nError = ::posix_spawn(&pid, argv.Program(), &actions, &attributes, argv.Argv(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        errno = nError;
        return -1;
    }
    return pid;
}

// The watch of one open, on the window thread: the opener's end, the end of
// the watch, or a start that failed, whichever comes first, ends it.
class CDesktopOpenWatch : public QObject {
public:
    CDesktopOpenWatch(QObject* pContext, std::function<void(EDesktopOpenResult)> pfnDone)
        : QObject(pContext)
        , m_pfnDone(std::move(pfnDone))
    {
        ++g_nWatched;
    }
    ~CDesktopOpenWatch() override
    {
        if (!m_bEnded)
            --g_nWatched;
    }
    // The opener could not be started: said from the event loop.
    void FailToStart()
    {
        QMetaObject::invokeMethod(
            this, [this] { Finish(EDesktopOpenResult::NoOpener); }, Qt::QueuedConnection);
    }
    // The opener runs: its end, or the end of the watch after nWatchMs.
    void WatchFor(int nWatchMs)
    {
        QTimer::singleShot(nWatchMs, this, [this] { Finish(EDesktopOpenResult::Opened); });
    }
    void Finish(EDesktopOpenResult result)
    {
        if (m_bEnded)
            return;
        m_bEnded = true;
        --g_nWatched;
        // Deleted once the handler (which may show a modal box) is over and
        // the event loop it was called from has its turn again.
        std::function<void(EDesktopOpenResult)> pfnDone = std::move(m_pfnDone);
        deleteLater();
        if (pfnDone)
            pfnDone(result);
    }

private:
    std::function<void(EDesktopOpenResult)> m_pfnDone;
    bool m_bEnded = false;
};

// A started opener, from its start until this program has reaped it,
// however long it runs and whether or not an open still waits to hear of
// it. Its process descriptor wakes the event loop when it ends (without
// one, it is looked for every kOpenerPollMs). Belongs to the application,
// not to a window: when the application goes first, the opener runs on and
// the system takes it in once this program ends.
class COpenerChild : public QObject {
public:
    COpenerChild(pid_t pid, CDesktopOpenWatch* pWatch)
        : QObject(QCoreApplication::instance())
        , m_pid(pid)
        , m_pWatch(pWatch)
    {
        // The descriptor is made close-on-exec.
        m_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (m_fd >= 0) {
            m_pNotifier = new QSocketNotifier(static_cast<qintptr>(m_fd), QSocketNotifier::Read, this);
            connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { LookForEnd(); });
        } else {
            m_pTimer = new QTimer(this);
            connect(m_pTimer, &QTimer::timeout, this, [this] { LookForEnd(); });
            m_pTimer->start(kOpenerPollMs);
        }
    }
    ~COpenerChild() override
    {
        // The application ends while the opener runs: a last look, so that
        // an opener that has just ended is not left waiting for its parent.
        if (m_pid > 0)
            Reap(WNOHANG);
        Stop();
    }

private:
    // The wait status of the ended opener; nullopt while it runs.
    std::optional<siginfo_t> Reap(int nOptions)
    {
        siginfo_t info {};
        int r;
        while ((r = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | nOptions)) < 0 && errno == EINTR) { }
        if (r == 0 && info.si_pid == 0)
            return std::nullopt;
        // Reaped now, or by someone else already (nothing is known of how
        // it ended then).
        m_pid = -1;
        if (r != 0)
            info = siginfo_t {};
        return info;
    }
    void LookForEnd()
    {
        const std::optional<siginfo_t> ended = Reap(WNOHANG);
        if (!ended)
            return;
        // The notifier is not deleted from within its own signal.
        if (m_pNotifier != nullptr)
            m_pNotifier->setEnabled(false);
        if (m_pTimer != nullptr)
            m_pTimer->stop();
        deleteLater();
        // An opener reaped elsewhere says nothing of the target.
        const bool bFailed = ended->si_pid != 0 && !(ended->si_code == CLD_EXITED && ended->si_status == 0);
        if (m_pWatch)
            m_pWatch->Finish(bFailed ? EDesktopOpenResult::Failed : EDesktopOpenResult::Opened);
    }
    void Stop()
    {
        delete m_pNotifier;
        m_pNotifier = nullptr;
        delete m_pTimer;
        m_pTimer = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    QTimer* m_pTimer = nullptr;
    // The open that waits to hear of the opener, while it waits.
    QPointer<CDesktopOpenWatch> m_pWatch;
};

} // namespace

std::string DesktopOpenFailureText(EDesktopTarget target, const std::string& strShown, EDesktopOpenResult result)
{
    if (result == EDesktopOpenResult::Opened)
        return {};
    std::string strWhat;
    const char* pszNoAnswer = "";
    switch (target) {
    case EDesktopTarget::Folder:
        strWhat = "open the folder " + strShown;
        pszNoAnswer = "no file manager answered";
        break;
    case EDesktopTarget::HelpAddress:
        strWhat = "open the address " + strShown;
        pszNoAnswer = "no web browser answered";
        break;
    case EDesktopTarget::SupportMail:
        strWhat = "write to " + strShown;
        pszNoAnswer = "no mail program answered";
        break;
    }
    const std::string strWhy = result == EDesktopOpenResult::NoOpener
        ? std::string(kDesktopOpenerName) + " could not be started"
        : pszNoAnswer;
    return "Could not " + strWhat + ": " + strWhy + ".";
}

std::string EncodeDesktopAddress(const std::string& strAddress)
{
    return QUrl(QString::fromStdString(strAddress)).toEncoded().toStdString();
}

fs::path SetDesktopOpener(const fs::path& program)
{
    return std::exchange(OpenerOverride(), program);
}

void StartDesktopOpen(
    const std::string& strTarget, QObject* pContext, std::function<void(EDesktopOpenResult)> pfnDone, int nWatchMs)
{
    fs::path program = OpenerOverride();
    if (program.empty()) {
        const char* pszPath = std::getenv("PATH");
        program = FindOnPath(kDesktopOpenerName, pszPath != nullptr ? pszPath : "");
    }
    auto* pWatch = new CDesktopOpenWatch(pContext, std::move(pfnDone));
    const pid_t pid = program.empty() ? -1 : SpawnOpener(program, strTarget);
    if (pid < 0) {
        pWatch->FailToStart();
        return;
    }
    new COpenerChild(pid, pWatch);
    pWatch->WatchFor(nWatchMs);
}

int32_t CountDesktopOpensWatched()
{
    return g_nWatched;
}

void OpenOnDesktop(EDesktopTarget target, const std::string& strTarget, const std::string& strShown, QObject* pContext)
{
    StartDesktopOpen(strTarget, pContext, [target, strShown](EDesktopOpenResult result) {
        const std::string strText = DesktopOpenFailureText(target, strShown, result);
        if (!strText.empty())
            ShowMessageBox(strText, MB_OK | MB_ICONWARNING);
    });
}
