#include "common/ProgramLink.h"

#include "common/ForkExec.h"
#include "common/ProgramFolders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How long a start waits for the started program's exec to be over (its
// file replaced by the program, or the failure reported).
constexpr int kExecWaitMs = 10000;

void SleepMs(int nMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

// Reads up to nSize bytes, until the pipe is closed or the time runs out;
// the count read.
size_t ReadUntilClosed(int fd, void* pData, size_t nSize, int nTimeoutMs)
{
    char* p = static_cast<char*>(pData);
    size_t nRead = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (nRead < nSize) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd readable { fd, POLLIN, 0 };
        const int r = ::poll(&readable, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        const ssize_t n = ::read(fd, p + nRead, nSize - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // closed (or failed)
        nRead += static_cast<size_t>(n);
    }
    return nRead;
}

// A file (or a link to one) that this user may run.
bool IsRunnableFile(const fs::path& file)
{
    std::error_code error;
    return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

} // namespace

std::filesystem::path GetProgramFile()
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

fs::path FindOnPath(const std::string& strFile, const std::string& strPathList)
{
    size_t nStart = 0;
    while (nStart <= strPathList.size()) {
        const size_t nEnd = std::min(strPathList.find(':', nStart), strPathList.size());
        const std::string strFolder = strPathList.substr(nStart, nEnd - nStart);
        // A relative entry depends on the working folder.
        if (!strFolder.empty() && strFolder.front() == '/' && IsRunnableFile(fs::path(strFolder) / strFile))
            return fs::path(strFolder) / strFile;
        nStart = nEnd + 1;
    }
    return fs::path();
}

fs::path FindProgramFile(const fs::path& programFolder, const std::string& strFile, const std::string& strBuildFolder,
    const std::string& strPathList)
{
    const fs::path file(strFile);
    if (file.is_absolute())
        return file;
    const fs::path beside = (programFolder / file).lexically_normal();
    for (const fs::path& candidate : { beside, (programFolder / ".." / strBuildFolder / file).lexically_normal() })
        if (IsRunnableFile(candidate))
            return candidate;
    // Only a plain name is looked up on the path, as a shell would.
    if (!file.has_parent_path()) {
        if (fs::path found = FindOnPath(strFile, strPathList); !found.empty())
            return found;
    }
    return beside;
}

fs::path FindOtherProgram(const std::string& strFile, const std::string& strBuildFolder)
{
    fs::path folder;
    if (strFile.empty() || !GetProgramFolder(folder))
        return fs::path();
    const char* pszPath = std::getenv("PATH");
    return FindProgramFile(folder, strFile, strBuildFolder, pszPath != nullptr ? pszPath : "");
}

pid_t StartProgram(const fs::path& program, const std::vector<std::string>& args, int* pPidFd)
{
    if (pPidFd != nullptr)
        *pPidFd = -1;
    // Everything the processes after the fork need is made before it: there
    // they may only call what is safe between fork and exec.
    const CExecArgv argv(program, args);
    // The middle process sends the program's id through idPipe; the
    // program's exec closes execPipe, or a failed one sends its errno. With
    // a process descriptor asked for, the middle process ends only once
    // holdPipe is closed: until then the program is its child and its id
    // cannot be taken by another process.
    int idPipe[2];
    int execPipe[2];
    int holdPipe[2] = { -1, -1 };
    if (!OpenPipePair(idPipe, execPipe))
        return -1;
    if (pPidFd != nullptr && ::pipe2(holdPipe, O_CLOEXEC) != 0)
        holdPipe[0] = holdPipe[1] = -1;
    const pid_t middle = ::fork();
    if (middle == 0) {
        // A copy of a threaded process: its second fork runs no fork
        // handlers, which could wait for locks of threads that are gone.
        const pid_t pid = ::_Fork();
        if (pid == 0) {
            ::execve(argv.Program(), argv.Argv(), environ);
            const int nError = errno;
            WriteFully(execPipe[1], &nError, sizeof(nError));
            ::_exit(127);
        }
        WriteFully(idPipe[1], &pid, sizeof(pid));
        if (holdPipe[0] >= 0) {
            ::close(holdPipe[1]);
            char c;
            while (::read(holdPipe[0], &c, 1) < 0 && errno == EINTR) { }
        }
        ::_exit(pid > 0 ? 0 : 1);
    }
    ::close(idPipe[1]);
    ::close(execPipe[1]);
    if (holdPipe[0] >= 0)
        ::close(holdPipe[0]);
    pid_t pid = -1;
    if (middle > 0) {
        pid_t started = -1;
        const bool bHaveId
            = ReadUntilClosed(idPipe[0], &started, sizeof(started), kExecWaitMs) == sizeof(started) && started > 0;
        if (bHaveId && pPidFd != nullptr && holdPipe[1] >= 0)
            *pPidFd = static_cast<int>(::syscall(SYS_pidfd_open, started, 0));
        if (holdPipe[1] >= 0) {
            ::close(holdPipe[1]);
            holdPipe[1] = -1;
        }
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) { }
        // The middle process has ended: its end closed the pipe.
        if (bHaveId) {
            int nError = 0;
            if (ReadUntilClosed(execPipe[0], &nError, sizeof(nError), kExecWaitMs) == 0)
                pid = started;
        }
    }
    if (holdPipe[1] >= 0)
        ::close(holdPipe[1]);
    ::close(idPipe[0]);
    ::close(execPipe[0]);
    if (pid <= 0 && pPidFd != nullptr && *pPidFd >= 0) {
        ::close(*pPidFd);
        *pPidFd = -1;
    }
    return pid;
}

bool HasProcessEnded(pid_t nPid, int nWaitMs)
{
    if (nPid <= 0)
        return false;
    const int nPidFd = static_cast<int>(::syscall(SYS_pidfd_open, nPid, 0));
    if (nPidFd < 0)
        return errno == ESRCH;
    pollfd ended { nPidFd, POLLIN, 0 };
    int r;
    while ((r = ::poll(&ended, 1, std::max(0, nWaitMs))) < 0 && errno == EINTR) { }
    ::close(nPidFd);
    return r > 0;
}

bool WaitForRestartMutex(int nTimeoutMs)
{
    CNamedMutex restart(kRestartMutexName);
    const CNamedMutex::EResult r = restart.Lock(nTimeoutMs);
    restart.Unlock();
    return r != CNamedMutex::EResult::Busy;
}

int32_t RestartProgram(CNamedMutex& restartMutex, const std::filesystem::path& program, int nTimeoutMs,
    const std::function<bool()>& pfnLetGo)
{
    switch (restartMutex.TryLock()) {
    case CNamedMutex::EResult::Acquired:
        break;
    case CNamedMutex::EResult::Busy:
        // Another restart is pending: let it finish, start nothing.
        restartMutex.Lock(nTimeoutMs);
        restartMutex.Unlock();
        return 0;
    case CNamedMutex::EResult::Error:
        return 0;
    }
    if (pfnLetGo && !pfnLetGo()) {
        restartMutex.Unlock();
        return 0;
    }
    const pid_t pid = StartProgram(program, { "--Restart" });
    if (pid <= 0) {
        restartMutex.Unlock();
        return 0;
    }
    return static_cast<int32_t>(pid);
}

STransferList InstanceTransferList(const std::vector<std::string>& imagePaths)
{
    STransferList list;
    list.fileListKind = FILE_LIST_KIND_INSTANCE;
    list.values.assign(imagePaths.size(), 1);
    list.paths = imagePaths;
    return list;
}

std::vector<uint8_t> BuildInstanceTransferBlock(const std::vector<std::string>& imagePaths, STransferFault* pFault)
{
    return BuildTransferBlock(InstanceTransferList(imagePaths), pFault);
}

namespace {

enum class EClosingWait { Alone, Gone, TimedOut };

// Waits while the closing editor nPid lives: Alone once instanceMutex is
// had, Gone once that process has ended (another copy may have become the
// editor meanwhile), TimedOut after nTimeoutMs (none when negative), or when
// the process cannot be known after kClosingUnknownWaitMs.
EClosingWait WaitWhileClosing(CNamedMutex& instanceMutex, pid_t nPid, int nTimeoutMs)
{
    constexpr int kClosingUnknownWaitMs = 30000;
    constexpr int kSliceMs = 100;
    const int nPidFd = nPid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, nPid, 0)) : -1;
    // A process that ended before it could be looked at is gone already.
    if (nPid > 0 && nPidFd < 0 && errno == ESRCH)
        return EClosingWait::Gone;
    if (nPidFd < 0 && nTimeoutMs < 0)
        nTimeoutMs = kClosingUnknownWaitMs;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, nTimeoutMs));
    EClosingWait eResult = EClosingWait::TimedOut;
    for (;;) {
        if (instanceMutex.TryLock() == CNamedMutex::EResult::Acquired) {
            eResult = EClosingWait::Alone;
            break;
        }
        if (nPidFd >= 0) {
            pollfd ended { nPidFd, POLLIN, 0 };
            if (::poll(&ended, 1, kSliceMs) > 0) {
                eResult = EClosingWait::Gone;
                break;
            }
        } else {
            SleepMs(kSliceMs);
        }
        if (nTimeoutMs >= 0 && Clock::now() >= deadline)
            break;
    }
    if (nPidFd >= 0)
        ::close(nPidFd);
    return eResult;
}

} // namespace

EHandOver HandOverToRunningInstance(CNamedMutex& instanceMutex, const std::vector<std::string>& imagePaths,
    const std::function<void(EHandOverWait)>& pfnWaiting, int nClosingWaitMs, std::string* pWhy)
{
    if (instanceMutex.TryLock() != CNamedMutex::EResult::Busy)
        return EHandOver::Alone; // held now, or no safe place for it: go on alone
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    {
        const STransferList list = InstanceTransferList(imagePaths);
        STransferFault fault;
        request.payload = BuildTransferBlock(list, &fault);
        if (request.payload.empty()) {
            if (pWhy != nullptr)
                *pWhy = TransferFaultText(list, fault);
            return EHandOver::NotSendable;
        }
    }
    request.wParam = static_cast<uint32_t>(request.payload.size());
    int nLookMs = kHandOverRetryMs;
    bool bSaidAsking = false;
    bool bSaidClosing = false;
    for (;;) {
        // The running editor may still be starting (it answers once its
        // main window exists) or may have just ended: look again for a
        // while.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nLookMs);
        for (;;) {
            if (LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, kOwnProbeTimeoutMs))
                break;
            if (instanceMutex.TryLock() == CNamedMutex::EResult::Acquired)
                return EHandOver::Alone;
            if (Clock::now() >= deadline)
                return EHandOver::NoAnswer;
            SleepMs(250);
        }
        int32_t nAnswer = 0;
        LinkSend(kEditorLinkName, SLinkRequest { LINK_MSG_ACTIVATE, 0, {} }, kOwnProbeTimeoutMs, &nAnswer);
        nAnswer = kTransferRefused;
        pid_t nEditorPid = 0;
        const auto isAsking = [&](int32_t nWord) {
            if (nWord != kTransferAsking)
                return false;
            if (!bSaidAsking && pfnWaiting)
                pfnWaiting(EHandOverWait::Asking);
            bSaidAsking = true;
            return true;
        };
        if (LinkSendAwaiting(kEditorLinkName, request, kTransferTimeoutMs, &nAnswer, isAsking, &nEditorPid)
            != ELinkResult::Answered) {
            // No answer. An editor that lets a list expire lives on and
            // holds the lock; one that has ended (killed, or crashed, while
            // it asked its user) has let go of it: this one becomes the
            // editor, or, when another copy became it first, looks for
            // that one.
            switch (WaitWhileClosing(instanceMutex, nEditorPid, kEndedEditorWaitMs)) {
            case EClosingWait::Alone:
                return EHandOver::Alone;
            case EClosingWait::TimedOut:
                return EHandOver::NotSent;
            case EClosingWait::Gone:
                nLookMs = kNewEditorLookMs;
                continue;
            }
        }
        if (nAnswer == kTransferTaken)
            return EHandOver::HandedOver;
        if (nAnswer != kTransferClosing)
            return EHandOver::Refused;
        // The running editor is on its way out: once it is gone this one is
        // the editor, with its own images, unless another copy waiting as
        // this one became the editor first: the images go to that one.
        if (!bSaidClosing && pfnWaiting)
            pfnWaiting(EHandOverWait::Closing);
        bSaidClosing = true;
        switch (WaitWhileClosing(instanceMutex, nEditorPid, nClosingWaitMs)) {
        case EClosingWait::Alone:
            return EHandOver::Alone;
        case EClosingWait::TimedOut:
            return EHandOver::StillClosing;
        case EClosingWait::Gone:
            nLookMs = kNewEditorLookMs;
            break;
        }
    }
}

bool FindOrStartBrowser(const std::function<bool()>& pfnAsk, bool bActivate, const std::filesystem::path& program)
{
    bool bFound = LinkProbe(kExplorerLinkName, LINK_MSG_EXPLORER, kPeerProbeTimeoutMs);
    bool bStarted = false;
    if (!bFound) {
        if (pfnAsk && !pfnAsk())
            return false;
        if (StartProgram(program, {}) <= 0)
            return false;
        bStarted = true;
        SleepMs(1000);
        for (int i = 0; i < 5 && !bFound; ++i) {
            if (i > 0)
                SleepMs(200);
            bFound = LinkProbe(kExplorerLinkName, LINK_MSG_EXPLORER, kPeerProbeTimeoutMs);
        }
    }
    if (bFound && bActivate) {
        int32_t nAnswer = 0;
        LinkSend(kExplorerLinkName, SLinkRequest { LINK_MSG_ACTIVATE, 0, {} }, kPeerProbeTimeoutMs, &nAnswer);
    }
    return bFound && !(bStarted && pfnAsk);
}
