#pragma once
// Follows one folder with inotify on a thread of its own and collects its
// changes as SWatchAction records (added, removed, modified, renamed with
// the new name), which the window thread takes in batches and applies to
// its items without reading the folder again.
//
// Besides the records the watcher reports three states of the folder:
// - vanished: the watched folder was deleted or moved away (for a folder
//   given as a symbolic link, also the link removed or replaced); the view empties
//   itself and the watcher waits (polling every 500 ms) for it to return;
// - restored: the folder exists again (or became readable): read it afresh;
// - re-read: the system dropped events (queue overflow), or a folder that
//   cannot be watched changed: read it afresh; the records of the batch are
//   dropped, never replayed.
// A folder that exists but cannot be watched (no permission, no watches left)
// is polled instead: it is read once more only when it changes or becomes
// watchable, never every second.

#include "thumbs/CThumbItemFile.h"

#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IThumbIconList;

enum WatchActionCode : int32_t {
    WATCH_ADDED = 1,
    WATCH_REMOVED = 2,
    WATCH_MODIFIED = 3,
    WATCH_RENAMED = 4,
};

struct SWatchAction {
    std::string strName;
    // The new name of a rename; empty otherwise.
    std::string strNewName;
    int32_t nAction = 0;
};

// What the window thread takes from the watcher on its tick.
struct SWatchBatch {
    std::vector<SWatchAction> actions;
    bool bVanished = false;
    bool bRestored = false;
    bool bReread = false;
};

// The changes of one read of the system's change queue, in order: a rename
// whose new name does not follow in the same read counts as a removal, a new
// name without its old one as an addition. bOverflow: the system dropped
// changes; bGone: the folder itself was deleted, moved or unmounted.
struct SWatchEvents {
    std::vector<SWatchAction> actions;
    bool bOverflow = false;
    bool bGone = false;
};
void ParseWatchEvents(const char* pBuffer, size_t nBytes, SWatchEvents& events);

class CFolderWatcher {
public:
    // Poll interval while the folder is missing or cannot be watched.
    static constexpr uint32_t kPollMs = 500;

    CFolderWatcher();
    CFolderWatcher(const CFolderWatcher&) = delete;
    CFolderWatcher& operator=(const CFolderWatcher&) = delete;
    // Stops the thread.
    ~CFolderWatcher();

    // Stops a running watcher, drops its records and starts one on the folder.
    // A folder that can be watched is watched when Start returns: a caller
    // that reads the folder after Start misses no change; the changes that
    // come while it reads are reported too.
    // bSeenMissing: the caller found the folder missing; when it is there by
    // the time the watch starts, that is reported as restored (a folder that
    // came back in between is never left for missing).
    void Start(const std::string& strFolder, bool bSeenMissing = false);
    // Sets the stop event and waits for the thread; the records stay.
    void Stop();
    // Opens the change queue of a folder: a descriptor that reads as the
    // system's change records of the folder (owned by the watcher from then
    // on), or -1 when the folder cannot be watched (it is polled then).
    using QueueOpener = std::function<int(const std::string& strFolder)>;
    // The system's queue unless set (tests stand in queues of their own);
    // taken by the next Start.
    void SetQueueOpener(QueueOpener opener) { m_opener = std::move(opener); }
    // The system's change queue of a folder (inotify), -1 when the folder
    // cannot be watched.
    static int OpenChangeQueue(const std::string& strFolder);
    void ClearActions();
    bool IsRunning() const { return m_pThread != nullptr; }

    // Takes what was collected since the last call, trying the watch mutex
    // for at most nTimeoutMs; false when the mutex was busy (try again on
    // the next tick). States take precedence: with bRestored or bReread set
    // the records are dropped.
    bool TryTake(SWatchBatch& batch, uint32_t nTimeoutMs);

private:
    // nStartWatch, nStartLinkWatch: the change queues Start set up for the
    // folder and, when the folder is a symbolic link, for the link's entry
    // (-1 none); Run owns them.
    uint32_t Run(const std::string& strFolder, bool bSeenMissing, int nStartWatch, int nStartLinkWatch,
        const QueueOpener& opener);
    // Reads the change queue until stopped or the queue failed (false) or
    // the folder vanished (true); a folder that is a link vanishes too when
    // the link is removed, replaced or renamed (nLinkWatch, -1 none).
    bool WatchLoop(int nWatch, int nLinkWatch, const std::string& strFolder);
    void Post(std::vector<SWatchAction>&& actions);
    void SetFlag(bool SWatchBatch::*pFlag);

    QueueOpener m_opener;
    CEvent m_stop { true, false };
    std::unique_ptr<CWorkerThread> m_pThread;
    std::mutex m_mutex;
    SWatchBatch m_pending;
};

// Applies a batch of records to a folder's items (the view's rows in their
// order), as the watcher reports them. The target mirrors each change in
// the view and its work lists. Names are looked up exactly, with case.
class IWatchActionTarget {
public:
    virtual ~IWatchActionTarget() = default;
    // A new item was appended to items (queue it, add its row).
    virtual void OnItemAdded(CThumbItemFile& item) = 0;
    // The item is about to be taken off items and deleted (drop it from the
    // work lists and its row).
    virtual void OnItemRemoving(CThumbItemFile& item) = 0;
    // The item was refreshed or renamed (take it off the work lists and put
    // it at the head of the load queue).
    virtual void OnItemChanged(CThumbItemFile& item) = 0;
};

using WatchItemFactory = std::function<std::unique_ptr<CThumbItemFile>()>;

// The watcher's name test (FolderScan.h).
bool MatchesFilter(const std::string& strMask, const std::string& strFolder, const std::string& strName);

// Applies the records in order. TItem is CThumbItemFile or one of its bases;
// items that are not file items are never matched by name. A name is added
// only when it passes the mask (a folder never passes a mask other than
// "*.*"); a rename to a name outside the mask removes the row; a record for a
// name without a row is ignored (a rename then counts as an addition).
// A name has one row at most: an addition of a name that has a row, or a
// rename onto one (a file replaced through a temporary), refreshes that row
// as a modification does, and the renamed row goes. So a record applied
// twice, or after the view read the folder again, adds no row.
template <class TItem>
void ApplyWatchActions(std::vector<std::unique_ptr<TItem>>& items, const std::vector<SWatchAction>& actions,
    const std::string& strFolder, const std::string& strMask, IThumbIconList* pIcons, IWatchActionTarget* pTarget,
    const WatchItemFactory& factory = nullptr)
{
    auto find = [&items](const std::string& strName) {
        return std::find_if(items.begin(), items.end(), [&strName](const std::unique_ptr<TItem>& p) {
            const auto* pFile = dynamic_cast<const CThumbItemFile*>(p.get());
            return pFile != nullptr && pFile->GetFileName() == strName;
        });
    };
    auto refresh = [&](const std::string& strName) {
        const auto it = find(strName);
        if (it == items.end()) {
            return false;
        }
        auto& item = dynamic_cast<CThumbItemFile&>(**it);
        item.Refresh();
        if (pTarget != nullptr) {
            pTarget->OnItemChanged(item);
        }
        return true;
    };
    auto add = [&](const std::string& strName) {
        if (refresh(strName) || !MatchesFilter(strMask, strFolder, strName)) {
            return;
        }
        std::unique_ptr<CThumbItemFile> pItem = factory ? factory() : std::make_unique<CThumbItemFile>();
        pItem->SetFile(strFolder + "/" + strName, std::string(), pIcons);
        CThumbItemFile& item = *pItem;
        items.push_back(std::move(pItem));
        if (pTarget != nullptr) {
            pTarget->OnItemAdded(item);
        }
    };
    auto remove = [&](const std::string& strName) {
        const auto it = find(strName);
        if (it == items.end()) {
            return;
        }
        if (pTarget != nullptr) {
            pTarget->OnItemRemoving(dynamic_cast<CThumbItemFile&>(**it));
        }
        items.erase(it);
    };
    for (const SWatchAction& action : actions) {
        switch (action.nAction) {
        case WATCH_ADDED:
            add(action.strName);
            break;
        case WATCH_REMOVED:
            remove(action.strName);
            break;
        case WATCH_MODIFIED:
            refresh(action.strName);
            break;
        case WATCH_RENAMED: {
            const auto it = find(action.strName);
            const auto itNew = find(action.strNewName);
            if (itNew != items.end() && itNew != it) {
                remove(action.strName);
                refresh(action.strNewName);
            } else if (it == items.end()) {
                add(action.strNewName);
            } else if (MatchesFilter(strMask, strFolder, action.strNewName)) {
                auto& item = dynamic_cast<CThumbItemFile&>(**it);
                item.Rename(strFolder + "/" + action.strNewName);
                if (pTarget != nullptr) {
                    pTarget->OnItemChanged(item);
                }
            } else {
                remove(action.strName);
            }
            break;
        }
        default:
            break;
        }
    }
}
