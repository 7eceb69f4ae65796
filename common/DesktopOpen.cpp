#include "common/DesktopOpen.h"

#include "common/ForkExec.h"
#include "common/ProgramLink.h"
#include "image/core/AppServices.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// How the opener ended, as its watcher process reports it.
struct SOpenerEnd {
    // Non-zero: the opener could not be started (the errno of its exec).
    int32_t nStartError = 0;
    // Its wait status.
    int32_t nStatus = 0;
};

fs::path& OpenerOverride()
{
    static fs::path program;
    return program;
}

int32_t g_nWatched = 0;

// Starts program with strArg as its one argument under a watcher process
// that waits for it and writes how it ended (an SOpenerEnd) into a pipe; the
// pipe's read end (non-blocking), or -1 when nothing could be started. As
// for StartProgram, a middle process starts the watcher and ends at once and
// is reaped here: neither the watcher nor the opener is a child of this
// program, and the system reaps the watcher however long the opener runs.
int StartWatchedOpener(const fs::path& program, const std::string& strArg)
{
    // Everything the processes after the fork need is made before it.
    const CExecArgv argv(program, { strArg });
    // The watcher reports through reportPipe; the opener's exec closes
    // execPipe, or a failed one sends its errno.
    int reportPipe[2];
    int execPipe[2];
    if (!OpenPipePair(reportPipe, execPipe))
        return -1;
    const pid_t middle = ::fork();
    if (middle == 0) {
        // A copy of a threaded process: the later forks run no fork
        // handlers, which could wait for locks of threads that are gone.
        const pid_t watcher = ::_Fork();
        if (watcher == 0) {
            const pid_t opener = ::_Fork();
            if (opener == 0) {
                ::execve(argv.Program(), argv.Argv(), environ);
                const int nError = errno;
                WriteFully(execPipe[1], &nError, sizeof(nError));
                ::_exit(127);
            }
            SOpenerEnd end;
            end.nStartError = opener < 0 ? (errno != 0 ? errno : EAGAIN) : 0;
            ::close(execPipe[1]);
            if (opener > 0) {
                int nError = 0;
                if (ReadFully(execPipe[0], &nError, sizeof(nError)) == sizeof(nError))
                    end.nStartError = nError != 0 ? nError : ENOEXEC;
                int nStatus = 0;
                while (::waitpid(opener, &nStatus, 0) < 0 && errno == EINTR) { }
                end.nStatus = nStatus;
            }
            // Lost when the program has stopped watching.
            WriteFully(reportPipe[1], &end, sizeof(end));
            ::_exit(0);
        }
        ::_exit(watcher > 0 ? 0 : 1);
    }
    ::close(reportPipe[1]);
    ::close(execPipe[0]);
    ::close(execPipe[1]);
    bool bStarted = false;
    if (middle > 0) {
        int nStatus = 0;
        pid_t r;
        while ((r = ::waitpid(middle, &nStatus, 0)) < 0 && errno == EINTR) { }
        bStarted = r == middle && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
    if (!bStarted) {
        ::close(reportPipe[0]);
        return -1;
    }
    ::fcntl(reportPipe[0], F_SETFL, ::fcntl(reportPipe[0], F_GETFL) | O_NONBLOCK);
    return reportPipe[0];
}

EDesktopOpenResult ResultOf(const SOpenerEnd& end)
{
    if (end.nStartError != 0)
        return EDesktopOpenResult::NoOpener;
    return WIFEXITED(end.nStatus) && WEXITSTATUS(end.nStatus) == 0 ? EDesktopOpenResult::Opened
                                                                   : EDesktopOpenResult::Failed;
}

// The watch of one open, on the window thread: the watcher's report, or
// the end of the watch, whichever comes first, ends it.
class CDesktopOpenWatch : public QObject {
public:
    CDesktopOpenWatch(int fd, QObject* pContext, std::function<void(EDesktopOpenResult)> pfnDone, int nWatchMs)
        : QObject(pContext)
        , m_fd(fd)
        , m_pfnDone(std::move(pfnDone))
    {
        ++g_nWatched;
        if (m_fd < 0) {
            QMetaObject::invokeMethod(
                this, [this] { Finish(EDesktopOpenResult::NoOpener); }, Qt::QueuedConnection);
            return;
        }
        m_pNotifier = new QSocketNotifier(static_cast<qintptr>(m_fd), QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnReport(); });
        QTimer::singleShot(nWatchMs, this, [this] { Finish(EDesktopOpenResult::Opened); });
    }
    ~CDesktopOpenWatch() override
    {
        if (!m_bEnded)
            --g_nWatched;
        CloseReport();
    }

private:
    void OnReport()
    {
        SOpenerEnd end;
        ssize_t n;
        while ((n = ::read(m_fd, &end, sizeof(end))) < 0 && errno == EINTR) { }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // A watcher that ended without a word says nothing of the opener.
        Finish(n == static_cast<ssize_t>(sizeof(end)) ? ResultOf(end) : EDesktopOpenResult::Opened);
    }
    void Finish(EDesktopOpenResult result)
    {
        if (m_bEnded)
            return;
        m_bEnded = true;
        --g_nWatched;
        CloseReport();
        // Deleted once the handler (which may show a modal box) is over and
        // the event loop it was called from has its turn again.
        std::function<void(EDesktopOpenResult)> pfnDone = std::move(m_pfnDone);
        deleteLater();
        if (pfnDone)
            pfnDone(result);
    }
    void CloseReport()
    {
        delete m_pNotifier;
        m_pNotifier = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    std::function<void(EDesktopOpenResult)> m_pfnDone;
    bool m_bEnded = false;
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
    const int fd = program.empty() ? -1 : StartWatchedOpener(program, strTarget);
    new CDesktopOpenWatch(fd, pContext, std::move(pfnDone), nWatchMs);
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
