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
#include <unordered_map>
#include <unordered_set>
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
    // Readable while a stop is asked for: the change queue's wait ends at
    // once instead of at its next look at m_stop.
    int m_nWakeFd = -1;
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
    // The item is about to be taken off items (drop it from the work lists
    // and its row). It is deleted at the end of the batch, after
    // OnItemsRemoved.
    virtual void OnItemRemoving(CThumbItemFile& item) = 0;
    // The item was refreshed or renamed (take it off the work lists and put
    // it at the head of the load queue).
    virtual void OnItemChanged(CThumbItemFile& item) = 0;
    // The end of a batch: the items OnItemRemoving announced, in that order,
    // are deleted when this returns (a view that drops their rows all at
    // once renumbers its rows once per batch).
    virtual void OnItemsRemoved(const std::vector<CThumbItemFile*>& /*removed*/) { }
};

using WatchItemFactory = std::function<std::unique_ptr<CThumbItemFile>()>;

// The watcher's name test (FolderScan.h).
bool MatchesFilter(const std::string& strMask, const std::string& strFolder, const std::string& strName);

// A folder's file items by file name, kept in step with the items by whoever
// adds, renames or removes one, so that a change finds its row in constant
// time whatever the folder's size. Items that are not file items are never
// in it.
class CFolderNameIndex {
public:
    void Clear() { m_byName.clear(); }
    // Every file item of the list (a folder read afresh).
    template <class TItem> void Rebuild(const std::vector<std::unique_ptr<TItem>>& items)
    {
        m_byName.clear();
        m_byName.reserve(items.size());
        for (const auto& pItem : items)
            Add(pItem.get());
    }
    // Adds a file item under its name (a name held already keeps its first
    // item); anything else is ignored.
    template <class TItem> void Add(TItem* pItem)
    {
        if (auto* pFile = dynamic_cast<CThumbItemFile*>(pItem))
            m_byName.try_emplace(pFile->GetFileName(), pFile);
    }
    // Drops the name when it names this item.
    void Remove(const std::string& strName, const CThumbItemFile* pItem)
    {
        const auto it = m_byName.find(strName);
        if (it != m_byName.end() && it->second == pItem)
            m_byName.erase(it);
    }
    CThumbItemFile* Find(const std::string& strName) const
    {
        ++m_nLookups;
        const auto it = m_byName.find(strName);
        return it == m_byName.end() ? nullptr : it->second;
    }
    size_t Size() const { return m_byName.size(); }
    // Lookups so far (what a change costs, for the tests).
    uint64_t Lookups() const { return m_nLookups; }

private:
    std::unordered_map<std::string, CThumbItemFile*> m_byName;
    mutable uint64_t m_nLookups = 0;
};

// Applies the records in order. TItem is CThumbItemFile or one of its bases;
// items that are not file items are never matched by name. A name is added
// only when it passes the mask (a folder never passes a mask other than
// "*.*"); a rename to a name outside the mask removes the row; a record for a
// name without a row is ignored (a rename then counts as an addition).
// A name has one row at most: an addition of a name that has a row, or a
// rename onto one (a file replaced through a temporary), refreshes that row
// as a modification does, and the renamed row goes. So a record applied
// twice, or after the view read the folder again, adds no row.
// The index holds items' names on entry and is kept in step; each record
// costs the same whatever the number of items, and the removed items leave
// items in one pass at the end of the batch.
template <class TItem>
void ApplyWatchActions(std::vector<std::unique_ptr<TItem>>& items, CFolderNameIndex& index,
    const std::vector<SWatchAction>& actions, const std::string& strFolder, const std::string& strMask,
    IThumbIconList* pIcons, IWatchActionTarget* pTarget, const WatchItemFactory& factory = nullptr)
{
    std::vector<CThumbItemFile*> removed;
    auto refresh = [&](const std::string& strName) {
        CThumbItemFile* pItem = index.Find(strName);
        if (pItem == nullptr) {
            return false;
        }
        pItem->Refresh();
        if (pTarget != nullptr) {
            pTarget->OnItemChanged(*pItem);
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
        index.Add(&item);
        if (pTarget != nullptr) {
            pTarget->OnItemAdded(item);
        }
    };
    auto remove = [&](const std::string& strName) {
        CThumbItemFile* pItem = index.Find(strName);
        if (pItem == nullptr) {
            return;
        }
        if (pTarget != nullptr) {
            pTarget->OnItemRemoving(*pItem);
        }
        index.Remove(strName, pItem);
        removed.push_back(pItem);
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
            CThumbItemFile* pItem = index.Find(action.strName);
            CThumbItemFile* pNew = index.Find(action.strNewName);
            if (pNew != nullptr && pNew != pItem) {
                remove(action.strName);
                refresh(action.strNewName);
            } else if (pItem == nullptr) {
                add(action.strNewName);
            } else if (MatchesFilter(strMask, strFolder, action.strNewName)) {
                index.Remove(action.strName, pItem);
                pItem->Rename(strFolder + "/" + action.strNewName);
                index.Add(pItem);
                if (pTarget != nullptr) {
                    pTarget->OnItemChanged(*pItem);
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
    if (removed.empty()) {
        return;
    }
    if (pTarget != nullptr) {
        pTarget->OnItemsRemoved(removed);
    }
    const std::unordered_set<const CThumbItem*> gone(removed.begin(), removed.end());
    items.erase(std::remove_if(items.begin(), items.end(),
                    [&gone](const std::unique_ptr<TItem>& p) { return gone.count(p.get()) != 0; }),
        items.end());
}

// The same with an index of the items made for the one batch.
template <class TItem>
void ApplyWatchActions(std::vector<std::unique_ptr<TItem>>& items, const std::vector<SWatchAction>& actions,
    const std::string& strFolder, const std::string& strMask, IThumbIconList* pIcons, IWatchActionTarget* pTarget,
    const WatchItemFactory& factory = nullptr)
{
    CFolderNameIndex index;
    index.Rebuild(items);
    ApplyWatchActions(items, index, actions, strFolder, strMask, pIcons, pTarget, factory);
}
