#include "common/ProgramLink.h"

#include <chrono>
#include <spawn.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(int nMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

} // namespace

std::filesystem::path GetProgramFile()
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

pid_t StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    std::vector<std::string> strings;
    strings.push_back(program.string());
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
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

std::vector<uint8_t> BuildInstanceTransferBlock(const std::vector<std::string>& imagePaths)
{
    STransferList list;
    list.fileListKind = FILE_LIST_KIND_INSTANCE;
    list.values.assign(imagePaths.size(), 1);
    list.paths = imagePaths;
    return BuildTransferBlock(list);
}

EHandOver HandOverToRunningInstance(CNamedMutex& instanceMutex, const std::vector<std::string>& imagePaths)
{
    if (instanceMutex.TryLock() != CNamedMutex::EResult::Busy)
        return EHandOver::Alone; // held now, or no safe place for it: go on alone
    // The running editor may still be starting (it answers once its main
    // window exists) or may have just ended: look again for a while.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHandOverRetryMs);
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
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    request.payload = BuildInstanceTransferBlock(imagePaths);
    if (request.payload.empty())
        return EHandOver::TooLong;
    request.wParam = static_cast<uint32_t>(request.payload.size());
    if (LinkSend(kEditorLinkName, request, kTransferTimeoutMs, &nAnswer) != ELinkResult::Answered)
        return EHandOver::NotSent;
    return EHandOver::HandedOver;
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
