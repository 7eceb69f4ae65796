#include "browser/app/MountWatcher.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A mount point comes or goes as a folder of a mount folder; the folder
// itself may go (or be mounted over).
constexpr uint32_t kFolderMask
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;
constexpr int kPollSliceMs = 100;

// Watches every listed folder that exists (again: a folder already watched
// keeps its watch).
void AddFolderWatches(int fdNotify, const std::vector<std::string>& folders)
{
    if (fdNotify < 0)
        return;
    for (const std::string& strFolder : folders)
        ::inotify_add_watch(fdNotify, strFolder.c_str(), kFolderMask);
}

// Reads the queued folder events; true when one of them is a folder coming
// or going (or the queue overflowed, which may have hidden one).
bool ReadFolderEvents(int fdNotify)
{
    bool bChanged = false;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t nRead = ::read(fdNotify, buffer, sizeof(buffer));
        if (nRead <= 0)
            break;
        for (ssize_t nAt = 0; nAt + static_cast<ssize_t>(sizeof(inotify_event)) <= nRead;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + nAt);
            const uint32_t nMask = pEvent->mask;
            if ((nMask & IN_Q_OVERFLOW) != 0 || (nMask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0
                || ((nMask & IN_ISDIR) != 0 && (nMask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0))
                bChanged = true;
            nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
    return bChanged;
}

} // namespace

CMountWatcher::SSources CMountWatcher::SystemSources(const std::string& strUser)
{
    SSources sources;
    sources.strMountTable = "/proc/self/mountinfo";
    sources.folders = { "/media", "/mnt" };
    // A user name that is not a plain folder name names no folder.
    if (!strUser.empty() && strUser.find('/') == std::string::npos && strUser != "." && strUser != "..") {
        sources.folders.push_back("/media/" + strUser);
        sources.folders.push_back("/run/media/" + strUser);
    }
    return sources;
}

CMountWatcher::~CMountWatcher()
{
    Stop();
}

bool CMountWatcher::Start(const SSources& sources, std::function<void()> pfnChanged)
{
    Stop();
    m_pfnChanged = std::move(pfnChanged);
    m_bStop = false;
    m_bChanged = false;
    const int fdNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Opened here, so that a change from now on is seen.
    const int fdTable
        = sources.strMountTable.empty() ? -1 : ::open(sources.strMountTable.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    AddFolderWatches(fdNotify, sources.folders);
    m_pThread = std::make_unique<CWorkerThread>(
        [this, sources, fdNotify, fdTable] {
            const uint32_t nResult = Run(sources, fdNotify, fdTable);
            if (fdNotify >= 0)
                ::close(fdNotify);
            if (fdTable >= 0)
                ::close(fdTable);
            return nResult;
        },
        ThreadPriority::Normal);
    m_pThread->Resume();
    return fdNotify >= 0;
}

void CMountWatcher::Stop()
{
    if (m_pThread) {
        m_bStop = true;
        m_pThread->Join();
        m_pThread.reset();
    }
}

void CMountWatcher::Report()
{
    if (!m_bChanged.exchange(true) && m_pfnChanged)
        m_pfnChanged();
}

uint32_t CMountWatcher::Run(const SSources& sources, int fdNotify, int fdTable)
{
    while (!m_bStop) {
        pollfd fds[2] = { { fdNotify, POLLIN, 0 }, { fdTable, POLLPRI, 0 } };
        const int nReady = ::poll(fds, 2, kPollSliceMs);
        if (nReady < 0 && errno != EINTR)
            return 1;
        if (nReady <= 0)
            continue;
        bool bChanged = false;
        if ((fds[0].revents & POLLIN) != 0 && ReadFolderEvents(fdNotify))
            bChanged = true;
        // The kernel flags the mount table with an error and urgent data
        // once per change; the next poll waits for the next one.
        if ((fds[1].revents & (POLLPRI | POLLERR)) != 0)
            bChanged = true;
        if (bChanged) {
            // A mount folder made by the change (a user's first disk) is
            // watched from now on.
            AddFolderWatches(fdNotify, sources.folders);
            Report();
        }
    }
    return 0;
}
