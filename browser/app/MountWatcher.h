#pragma once
// Tells the window when disks come and go, on a thread of its own. Two
// sources are watched:
// - the system's table of mounts (/proc/self/mountinfo): the kernel wakes
//   a poll on it with an urgent-data event whenever a file system is
//   mounted or unmounted, wherever that happens;
// - the folders where the desktop puts removable disks (/media,
//   /media/USER, /run/media/USER, /mnt): a folder made, removed or renamed
//   in one of them is a disk's mount point coming or going. A listed folder
//   that does not exist yet is looked for again at each change.
// Each change calls pfnChanged on the watcher's thread; changes that come
// while the previous one has not been taken (TakeChange) call it only
// once, so a burst of mounts reaches the window as one refresh.

#include "platform/WorkerThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMountWatcher {
public:
    struct SSources {
        // The mount table; empty: not watched (a regular file never wakes
        // the watcher).
        std::string strMountTable;
        // The folders whose sub-folders are mount points.
        std::vector<std::string> folders;
    };
    // The system's sources for the user named strUser (empty: no per-user
    // folders).
    static SSources SystemSources(const std::string& strUser);

    CMountWatcher() = default;
    CMountWatcher(const CMountWatcher&) = delete;
    CMountWatcher& operator=(const CMountWatcher&) = delete;
    ~CMountWatcher();

    // Stops a running watcher and starts one on the sources; false when the
    // change queue of the folders cannot be had (the mount table is watched
    // all the same).
    bool Start(const SSources& sources, std::function<void()> pfnChanged);
    // Ends the thread (within its poll slice of 100 ms).
    void Stop();
    bool IsRunning() const { return m_pThread != nullptr; }
    // True once for the changes seen since the last call.
    bool TakeChange() { return m_bChanged.exchange(false); }

private:
    uint32_t Run(const SSources& sources, int fdNotify, int fdTable);
    void Report();

    std::function<void()> m_pfnChanged;
    std::atomic<bool> m_bStop { false };
    std::atomic<bool> m_bChanged { false };
    std::unique_ptr<CWorkerThread> m_pThread;
};
