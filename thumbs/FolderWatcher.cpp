#include "thumbs/FolderWatcher.h"

#include "platform/UniqueFd.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/FolderScan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// The folder's modification time in nanoseconds, -1 when it cannot be read.
int64_t FolderStamp(const std::string& strFolder)
{
    struct stat st { };
    if (::stat(strFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return -1;
    }
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool IsReadableFolder(const std::string& strFolder)
{
    return ::access(strFolder.c_str(), R_OK | X_OK) == 0;
}

// The name of a folder's own entry and the folder that holds it.
void SplitEntry(const std::string& strFolder, std::string& strParent, std::string& strName)
{
    const size_t nSlash = strFolder.rfind('/');
    strName = nSlash == std::string::npos ? strFolder : strFolder.substr(nSlash + 1);
    strParent = nSlash == std::string::npos ? std::string(".")
        : nSlash == 0                       ? std::string("/")
                                            : strFolder.substr(0, nSlash);
}

// A folder given as a symbolic link is watched through its target, which
// sees nothing of the link itself: the link's entry in the folder that holds
// it is watched besides. The change queue of that folder, or -1 when the
// path is no link (or its folder cannot be watched).
int OpenLinkQueue(const std::string& strFolder)
{
    struct stat st { };
    if (::lstat(strFolder.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return -1;
    }
    std::string strParent, strName;
    SplitEntry(strFolder, strParent, strName);
    CUniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    constexpr uint32_t kLinkMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
        | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (fd.Get() < 0 || ::inotify_add_watch(fd.Get(), strParent.c_str(), kLinkMask) < 0) {
        return -1;
    }
    return fd.Release();
}

// Calls visit(event, name) for each whole event of a read of a change
// queue (the name is event.len bytes, NUL-padded), in order, until visit
// returns false; an event cut off by the end of the read is not visited.
template <typename Visit> void ForEachWatchEvent(const char* pBuffer, size_t nBytes, Visit visit)
{
    size_t nOffset = 0;
    while (nOffset + sizeof(inotify_event) <= nBytes) {
        inotify_event event;
        std::memcpy(&event, pBuffer + nOffset, sizeof(event));
        const char* pName = pBuffer + nOffset + sizeof(inotify_event);
        nOffset += sizeof(inotify_event) + event.len;
        if (nOffset > nBytes || !visit(event, pName)) {
            break;
        }
    }
}

// Whether a read of the link's queue reports the link's entry removed,
// replaced or renamed, or the folder that holds it gone.
bool IsLinkChanged(const char* pBuffer, size_t nBytes, const std::string& strName)
{
    bool bChanged = false;
    ForEachWatchEvent(pBuffer, nBytes, [&](const inotify_event& event, const char* pName) {
        bChanged = (event.mask & (kGoneMask | IN_Q_OVERFLOW)) != 0
            || (event.len > 0 && std::string(pName, strnlen(pName, event.len)) == strName);
        return !bChanged;
    });
    return bChanged;
}

} // namespace

CFolderWatcher::CFolderWatcher()
    : m_nWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

// Missing, unreadable, or no watches left: -1.
int CFolderWatcher::OpenChangeQueue(const std::string& strFolder)
{
    CUniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd.Get() < 0 || !IsReadableFolder(strFolder)
        || ::inotify_add_watch(fd.Get(), strFolder.c_str(), kWatchMask) < 0) {
        return -1;
    }
    return fd.Release();
}

CFolderWatcher::~CFolderWatcher()
{
    Stop();
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
}

void CFolderWatcher::Start(const std::string& strFolder, bool bSeenMissing)
{
    Stop();
    ClearActions();
    m_stop.ResetEvent();
    std::string strPath = strFolder;
    while (strPath.size() > 1 && strPath.back() == '/') {
        strPath.pop_back();
    }
    // The watch is set before Start returns: every change from then on is
    // reported, also one that a read of the folder following Start misses.
    const QueueOpener opener = m_opener ? m_opener : QueueOpener(OpenChangeQueue);
    const int nWatch = opener(strPath);
    const int nLinkWatch = OpenLinkQueue(strPath);
    m_pThread = std::make_unique<CWorkerThread>(
        [this, strPath, bSeenMissing, nWatch, nLinkWatch, opener] {
            return Run(strPath, bSeenMissing, nWatch, nLinkWatch, opener);
        },
        ThreadPriority::Normal);
    m_pThread->Resume();
}

void CFolderWatcher::Stop()
{
    if (m_pThread) {
        m_stop.SetEvent();
        const uint64_t nOne = 1;
        if (m_nWakeFd >= 0 && ::write(m_nWakeFd, &nOne, sizeof(nOne)) < 0) {
            // Full or gone: the wait ends at its next look at m_stop.
        }
        m_pThread->Join();
        m_pThread.reset();
        uint64_t nCount = 0;
        if (m_nWakeFd >= 0 && ::read(m_nWakeFd, &nCount, sizeof(nCount)) < 0) {
            // Nothing was written.
        }
    }
}

void CFolderWatcher::ClearActions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = SWatchBatch();
}

bool CFolderWatcher::TryTake(SWatchBatch& batch, uint32_t nTimeoutMs)
{
    // Tried in short slices up to the limit: the window thread never blocks
    // on the watcher.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!m_mutex.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    batch = std::move(m_pending);
    m_pending = SWatchBatch();
    m_mutex.unlock();
    if (batch.bRestored || batch.bReread) {
        batch.actions.clear();
    }
    return true;
}

void CFolderWatcher::Post(std::vector<SWatchAction>&& actions)
{
    if (actions.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Records that arrive while a re-read is pending are part of what that
    // re-read will see.
    if (m_pending.bReread || m_pending.bRestored || m_pending.bVanished) {
        return;
    }
    for (SWatchAction& action : actions) {
        // A file being written reports many changes: one record per run.
        if (action.nAction == WATCH_MODIFIED && !m_pending.actions.empty()
            && m_pending.actions.back().nAction == WATCH_MODIFIED
            && m_pending.actions.back().strName == action.strName) {
            continue;
        }
        m_pending.actions.push_back(std::move(action));
    }
}

void CFolderWatcher::SetFlag(bool SWatchBatch::*pFlag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.actions.clear();
    if (pFlag == &SWatchBatch::bRestored) {
        m_pending.bVanished = false;
    }
    m_pending.*pFlag = true;
}

uint32_t CFolderWatcher::Run(
    const std::string& strFolder, bool bSeenMissing, int nStartWatch, int nStartLinkWatch, const QueueOpener& opener)
{
    CUniqueFd startWatch(nStartWatch);
    CUniqueFd startLinkWatch(nStartLinkWatch);
    if (bSeenMissing && FolderStamp(strFolder) >= 0) {
        SetFlag(&SWatchBatch::bRestored);
    }
    // Set once the folder was reported gone: it is reported back (and read
    // again) even when a new one stands there already by the next look.
    bool bGone = false;
    for (;;) {
        // Wait for a missing folder to come (back).
        if (bGone || FolderStamp(strFolder) < 0) {
            // A watch on the folder that went sees nothing of the one to come.
            if (startWatch.Get() >= 0) {
                ::close(startWatch.Release());
            }
            if (startLinkWatch.Get() >= 0) {
                ::close(startLinkWatch.Release());
            }
            while (FolderStamp(strFolder) < 0) {
                if (m_stop.Lock(kPollMs)) {
                    return 0;
                }
            }
            SetFlag(&SWatchBatch::bRestored);
            bGone = false;
        }
        // The first round uses the watch Start set.
        CUniqueFd watch(startWatch.Get() >= 0 ? startWatch.Release() : opener(strFolder));
        CUniqueFd linkWatch(startLinkWatch.Get() >= 0 ? startLinkWatch.Release() : OpenLinkQueue(strFolder));
        const bool bWatchable = watch.Get() >= 0;
        const bool bVanished = bWatchable && WatchLoop(watch.Get(), linkWatch.Get(), strFolder);
        if (m_stop.IsSet()) {
            return 0;
        }
        if (bVanished) {
            SetFlag(&SWatchBatch::bVanished);
            bGone = true;
            continue;
        }
        if (bWatchable) {
            // The change queue failed: set the watch up again after a pause.
            if (m_stop.Lock(kPollMs)) {
                return 0;
            }
            continue;
        }
        // The folder exists but cannot be watched: poll it. It is read again
        // when it changes or becomes watchable, not on every poll.
        const bool bReadable = IsReadableFolder(strFolder);
        int64_t nStamp = FolderStamp(strFolder);
        for (;;) {
            if (m_stop.Lock(kPollMs)) {
                return 0;
            }
            const int64_t nNow = FolderStamp(strFolder);
            if (nNow < 0) {
                SetFlag(&SWatchBatch::bVanished);
                bGone = true;
                break;
            }
            if (IsReadableFolder(strFolder) != bReadable) {
                SetFlag(&SWatchBatch::bRestored);
                break;
            }
            if (nNow != nStamp && bReadable) {
                nStamp = nNow;
                SetFlag(&SWatchBatch::bReread);
            }
        }
    }
}

bool CFolderWatcher::WatchLoop(int nWatch, int nLinkWatch, const std::string& strFolder)
{
    alignas(inotify_event) char buffer[32768];
    std::string strParent, strLinkName;
    SplitEntry(strFolder, strParent, strLinkName);
    for (;;) {
        pollfd pfds[3] = { { nWatch, POLLIN, 0 }, { m_nWakeFd, POLLIN, 0 }, { nLinkWatch, POLLIN, 0 } };
        const int nReady = ::poll(pfds, nLinkWatch >= 0 ? 3 : 2, 100);
        if (m_stop.IsSet()) {
            return false;
        }
        if (nReady <= 0) {
            continue;
        }
        // The link removed or pointed elsewhere: the folder on show is gone
        // from its path, whatever its old target still holds.
        if (nLinkWatch >= 0 && (pfds[2].revents & POLLIN) != 0) {
            const ssize_t nLinkRead = ::read(nLinkWatch, buffer, sizeof(buffer));
            if (nLinkRead > 0 && IsLinkChanged(buffer, static_cast<size_t>(nLinkRead), strLinkName)) {
                return true;
            }
        }
        if ((pfds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
            continue;
        }
        const ssize_t nRead = ::read(nWatch, buffer, sizeof(buffer));
        if (nRead <= 0) {
            if (nRead < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return false;
        }
        SWatchEvents events;
        ParseWatchEvents(buffer, static_cast<size_t>(nRead), events);
        if (events.bGone) {
            return true;
        }
        if (events.bOverflow) {
            SetFlag(&SWatchBatch::bReread);
            continue;
        }
        Post(std::move(events.actions));
    }
}
void ParseWatchEvents(const char* pBuffer, size_t nBytes, SWatchEvents& events)
{
    events = SWatchEvents();
    // Indexes of renames whose new name has not come yet, by cookie.
    std::vector<std::pair<uint32_t, size_t>> openMoves;
    ForEachWatchEvent(pBuffer, nBytes, [&](const inotify_event& event, const char* pName) {
        if (event.mask & IN_Q_OVERFLOW) {
            events.bOverflow = true;
            return true;
        }
        if (event.mask & kGoneMask) {
            events.bGone = true;
            return true;
        }
        if (event.len == 0) {
            return true;
        }
        const std::string strName(pName, strnlen(pName, event.len));
        std::vector<SWatchAction>& actions = events.actions;
        if (event.mask & IN_MOVED_FROM) {
            openMoves.emplace_back(event.cookie, actions.size());
            actions.push_back({ strName, std::string(), WATCH_RENAMED });
        } else if (event.mask & IN_MOVED_TO) {
            // The cookie is copied out: an event (it ends in a flexible array)
            // cannot be captured by a lambda under every compiler.
            const uint32_t nCookie = event.cookie;
            const auto it = std::find_if(openMoves.begin(), openMoves.end(),
                [nCookie](const std::pair<uint32_t, size_t>& m) { return m.first == nCookie; });
            if (it != openMoves.end()) {
                actions[it->second].strNewName = strName;
                openMoves.erase(it);
            } else {
                actions.push_back({ strName, std::string(), WATCH_ADDED });
            }
        } else if (event.mask & IN_CREATE) {
            actions.push_back({ strName, std::string(), WATCH_ADDED });
        } else if (event.mask & IN_DELETE) {
            actions.push_back({ strName, std::string(), WATCH_REMOVED });
        } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
            actions.push_back({ strName, std::string(), WATCH_MODIFIED });
        }
        return true;
    });
    // Moved out of the folder: gone from it.
    for (const auto& move : openMoves) {
        events.actions[move.second].nAction = WATCH_REMOVED;
    }
}
