/*
 * A lazy folder tree for a Qt view. A hidden root holds one top node "/", and each node owns its
 * subfolder nodes. When the view fetches a folder, Read lists it on a thread-pool worker
 * (ReadSubfolders) and posts the names back to the main thread. OnRead then hands them to Apply,
 * which compares them with the current rows and emits removes, a reorder and inserts. Every folder
 * that is read is watched with inotify first, and its changes gather in m_changed until
 * ReadChanged reads them again after a short delay. IndexOf creates nodes on demand for a path
 * whose parents have not been read.
 */
#include "browser/ui/CFolderTreeModel.h"

#include "common/PathStrings.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QSocketNotifier>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// What a folder's watch reports: an entry that came, went or was renamed,
// and the folder itself gone.
constexpr uint32_t kWatchMask
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Changes come in bursts (a copy of a folder tree): one read after them.
constexpr int kChangeDelayMs = 50;

std::string ChildPath(const std::string& strFolder, const std::string& strName)
{
    // "/" with "usr" gives "/usr" rather than "//usr"; "/usr" with "lib" gives "/usr/lib".
    return strFolder == "/" ? "/" + strName : strFolder + "/" + strName;
}

std::string ParentPath(const std::string& strPath)
{
    // "/usr/lib" gives "/usr"; "/usr" (slash at 0) gives "/"; "/" and a path with no slash give
    // "", which FindNode turns into nullptr.
    const size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos || strPath == "/")
        return std::string();
    return nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
}

bool IsFolder(const std::string& strPath)
{
    struct stat st { };
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder's subfolders (links to folders among them), hidden ones left
// out, sorted as the tree shows them; nothing when it cannot be listed (a
// folder that can be entered but not read keeps the rows made in it). Runs
// on a worker.
std::optional<std::vector<std::string>> ReadSubfolders(const std::string& strFolder)
{
    std::vector<std::string> names;
    DIR* pDir = ::opendir(strFolder.c_str());
    if (pDir == nullptr)
        return std::nullopt;
    const int dirFd = ::dirfd(pDir);
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string_view name(pEntry->d_name);
        // Skips "." and ".." along with every hidden name.
        if (name.empty() || name.front() == '.')
            continue;
        bool bFolder = pEntry->d_type == DT_DIR;
        // d_type can be DT_UNKNOWN on some file systems; fstatat with flags 0 follows links
        // relative to the open folder, so a link to a folder is kept and a broken link is dropped.
        if (pEntry->d_type == DT_LNK || pEntry->d_type == DT_UNKNOWN) {
            struct stat st { };
            bFolder = ::fstatat(dirFd, pEntry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (bFolder)
            names.emplace_back(name);
    }
    ::closedir(pDir);
    // Numeric, case-insensitive order puts "dir2" before "dir10". Each key is made once per name
    // instead of once per comparison.
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QString, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& strName : names)
        keyed.emplace_back(PathToQString(strName), std::move(strName));
    std::sort(keyed.begin(), keyed.end(), [&collator](const auto& a, const auto& b) {
        const int nOrder = collator.compare(a.first, b.first);
        // Names the collator holds equal (for example, ones that differ only in case) are ordered
        // by their bytes, so every read gives the same order.
        return nOrder != 0 ? nOrder < 0 : a.second < b.second;
    });
    names.clear();
    for (auto& key : keyed)
        names.push_back(std::move(key.second));
    return names;
}

} // namespace

struct CFolderTreeModel::SNode {
    std::string strName;
    std::string strPath;
    SNode* pParent = nullptr;
    // The node's row in its parent; checked before use, as rows move.
    mutable int nRow = 0;
    std::vector<std::unique_ptr<SNode>> children;
    // Lookup from name to child for path walks; children owns the nodes.
    std::unordered_map<std::string, SNode*> byName;
    // A read was applied; a read runs; a change came while it ran.
    bool bRead = false;
    bool bReading = false;
    bool bReadAgain = false;
    // -1 when the folder is not watched.
    int nWatch = -1;
};

CFolderTreeModel::CFolderTreeModel(QObject* pParent)
    : QAbstractItemModel(pParent)
    , m_pRoot(std::make_unique<SNode>())
    , m_pSelf(std::make_shared<CFolderTreeModel*>(this))
{
    // The hidden root counts as read, so it is never fetched; "/" is its only row.
    m_pRoot->bRead = true;
    auto pTop = std::make_unique<SNode>();
    pTop->strName = "/";
    pTop->strPath = "/";
    pTop->pParent = m_pRoot.get();
    m_pRoot->byName.emplace("/", pTop.get());
    m_pRoot->children.push_back(std::move(pTop));
    QFileIconProvider icons;
    m_folderIcon = icons.icon(QAbstractFileIconProvider::Folder);
    m_driveIcon = icons.icon(QAbstractFileIconProvider::Drive);
    m_changeTimer.setSingleShot(true);
    m_changeTimer.setInterval(kChangeDelayMs);
    connect(&m_changeTimer, &QTimer::timeout, this, [this] { ReadChanged(); });
    // Non-blocking, so the read loop in OnWatchEvents ends once the queue is empty. When init
    // fails, Watch does nothing and the tree simply gets no live updates.
    m_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd >= 0) {
        m_pNotifier = new QSocketNotifier(m_watchFd, QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnWatchEvents(); });
    }
}

CFolderTreeModel::~CFolderTreeModel()
{
    *m_pSelf = nullptr;
    delete m_pNotifier;
    if (m_watchFd >= 0)
        ::close(m_watchFd);
}

std::string CFolderTreeModel::PathFromText(const QString& strPath)
{
    return PathFromQString(strPath);
}

CFolderTreeModel::SNode* CFolderTreeModel::NodeOf(const QModelIndex& index) const
{
    // An invalid index stands for the hidden root.
    return index.isValid() ? static_cast<SNode*>(index.internalPointer()) : m_pRoot.get();
}

QModelIndex CFolderTreeModel::IndexOfNode(const SNode* pNode) const
{
    if (pNode == nullptr || pNode == m_pRoot.get() || pNode->pParent == nullptr)
        return QModelIndex();
    const auto& siblings = pNode->pParent->children;
    // nRow is a cached guess; when it no longer points at this node, all siblings are renumbered
    // in one pass.
    if (pNode->nRow < 0 || pNode->nRow >= static_cast<int>(siblings.size())
        || siblings[static_cast<size_t>(pNode->nRow)].get() != pNode) {
        for (size_t i = 0; i < siblings.size(); ++i)
            siblings[i]->nRow = static_cast<int>(i);
    }
    return createIndex(pNode->nRow, 0, const_cast<SNode*>(pNode));
}

CFolderTreeModel::SNode* CFolderTreeModel::FindNode(const std::string& strPath) const
{
    if (strPath.empty() || strPath.front() != '/')
        return nullptr;
    // Walks from "/" through byName alone, without touching the disk. Repeated slashes are
    // skipped, so "//usr///lib" finds the same node as "/usr/lib". A path of "/" returns the top
    // node, and a component with no node yet gives nullptr.
    SNode* pNode = m_pRoot->children.front().get();
    size_t nPos = 0;
    while (pNode != nullptr && nPos < strPath.size()) {
        const size_t nBegin = strPath.find_first_not_of('/', nPos);
        if (nBegin == std::string::npos)
            break;
        size_t nEnd = strPath.find('/', nBegin);
        if (nEnd == std::string::npos)
            nEnd = strPath.size();
        const auto it = pNode->byName.find(strPath.substr(nBegin, nEnd - nBegin));
        pNode = it != pNode->byName.end() ? it->second : nullptr;
        nPos = nEnd;
    }
    return pNode;
}

QModelIndex CFolderTreeModel::IndexOf(const std::string& strPath)
{
    // Like FindNode, but it creates missing nodes for components that are folders on disk, so the
    // view can reach a path before its parents are read.
    if (strPath.empty() || strPath.front() != '/')
        return QModelIndex();
    SNode* pNode = m_pRoot->children.front().get();
    size_t nPos = 0;
    while (nPos < strPath.size()) {
        const size_t nBegin = strPath.find_first_not_of('/', nPos);
        if (nBegin == std::string::npos)
            break;
        size_t nEnd = strPath.find('/', nBegin);
        if (nEnd == std::string::npos)
            nEnd = strPath.size();
        const std::string strName = strPath.substr(nBegin, nEnd - nBegin);
        nPos = nEnd;
        // A hidden component gives an invalid index, since the tree never shows hidden folders.
        if (strName.front() == '.')
            return QModelIndex();
        const auto it = pNode->byName.find(strName);
        if (it != pNode->byName.end()) {
            pNode = it->second;
            continue;
        }
        const std::string strChild = ChildPath(pNode->strPath, strName);
        if (!IsFolder(strChild))
            return QModelIndex();
        // Made before its folder's read lists it; that read puts it in its
        // place (or takes it away). A folder read already is read again.
        const int nRow = static_cast<int>(pNode->children.size());
        beginInsertRows(IndexOfNode(pNode), nRow, nRow);
        auto pChild = std::make_unique<SNode>();
        pChild->strName = strName;
        pChild->strPath = strChild;
        pChild->pParent = pNode;
        pChild->nRow = nRow;
        SNode* p = pChild.get();
        pNode->byName.emplace(strName, p);
        pNode->children.push_back(std::move(pChild));
        endInsertRows();
        // A parent that is neither read nor reading places the new row on its first fetch instead.
        if (pNode->bRead || pNode->bReading)
            Read(pNode);
        pNode = p;
    }
    return IndexOfNode(pNode);
}

std::string CFolderTreeModel::PathOf(const QModelIndex& index) const
{
    return index.isValid() ? NodeOf(index)->strPath : std::string();
}

QString CFolderTreeModel::filePath(const QModelIndex& index) const
{
    return PathToQString(PathOf(index));
}

QString CFolderTreeModel::fileName(const QModelIndex& index) const
{
    return index.isValid() ? PathToQString(NodeOf(index)->strName) : QString();
}

QModelIndex CFolderTreeModel::FindIndex(const std::string& strPath) const
{
    return IndexOfNode(FindNode(strPath));
}

void CFolderTreeModel::Refresh()
{
    // Depth first: each node that has been read is read again. Nodes that have not been read are
    // skipped, but the children made under them are still visited.
    std::vector<SNode*> pending { m_pRoot->children.front().get() };
    while (!pending.empty()) {
        SNode* pNode = pending.back();
        pending.pop_back();
        if (pNode->bRead)
            Read(pNode);
        for (const auto& pChild : pNode->children)
            pending.push_back(pChild.get());
    }
}

QModelIndex CFolderTreeModel::index(int nRow, int nColumn, const QModelIndex& parent) const
{
    const SNode* pParent = NodeOf(parent);
    if (nColumn != 0 || nRow < 0 || nRow >= static_cast<int>(pParent->children.size()))
        return QModelIndex();
    SNode* pChild = pParent->children[static_cast<size_t>(nRow)].get();
    // Keeps the cached row up to date for IndexOfNode's fast path.
    pChild->nRow = nRow;
    return createIndex(nRow, 0, pChild);
}

QModelIndex CFolderTreeModel::parent(const QModelIndex& index) const
{
    return index.isValid() ? IndexOfNode(NodeOf(index)->pParent) : QModelIndex();
}

int CFolderTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(NodeOf(parent)->children.size());
}

int CFolderTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant CFolderTreeModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid())
        return QVariant();
    const SNode* pNode = NodeOf(index);
    switch (nRole) {
    case Qt::DisplayRole:
        return PathToQString(pNode->strName);
    case Qt::DecorationRole:
        // Only the top node "/" gets the drive icon.
        return pNode->pParent == m_pRoot.get() ? m_driveIcon : m_folderIcon;
    default:
        return QVariant();
    }
}

bool CFolderTreeModel::hasChildren(const QModelIndex& parent) const
{
    const SNode* pNode = NodeOf(parent);
    // A folder not read yet may hold some: it can be opened.
    return !pNode->bRead || !pNode->children.empty();
}

bool CFolderTreeModel::canFetchMore(const QModelIndex& parent) const
{
    return !NodeOf(parent)->bRead;
}

void CFolderTreeModel::fetchMore(const QModelIndex& parent)
{
    SNode* pNode = NodeOf(parent);
    // A second fetch while a read is running starts nothing.
    if (!pNode->bRead && !pNode->bReading)
        Read(pNode);
}

void CFolderTreeModel::Read(SNode* pNode)
{
    // The hidden root is not a folder on disk.
    if (pNode == m_pRoot.get())
        return;
    // Watched before it is read: no change after the read is missed.
    Watch(pNode);
    if (pNode->bReading) {
        // The change that led to this call may have come after the running read listed the folder,
        // so one more read follows when that one ends.
        pNode->bReadAgain = true;
        return;
    }
    pNode->bReading = true;
    // The worker captures the path and a copy of m_pSelf, never the node, which may be deleted
    // before the result comes back; the result is queued to the application object on the main
    // thread.
    QThreadPool::globalInstance()->start([pSelf = m_pSelf, strPath = pNode->strPath] {
        std::optional<std::vector<std::string>> names = ReadSubfolders(strPath);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [pSelf, strPath, names = std::move(names)]() mutable {
                if (*pSelf != nullptr)
                    (*pSelf)->OnRead(strPath, std::move(names));
            },
            Qt::QueuedConnection);
    });
}

void CFolderTreeModel::OnRead(const std::string& strPath, std::optional<std::vector<std::string>> names)
{
    // The node is looked up again by path because the tree may have changed meanwhile.
    SNode* pNode = FindNode(strPath);
    // Gone from the tree meanwhile, or made again under the same name
    // after the read started (the new node reads for itself).
    if (pNode == nullptr || !pNode->bReading)
        return;
    pNode->bReading = false;
    // A folder that could not be listed keeps its rows but still counts as read, so it is not
    // fetched again and again. directoryLoaded's second argument is true only for the first read.
    if (names)
        Apply(pNode, *names);
    const bool bFirst = !pNode->bRead;
    pNode->bRead = true;
    emit directoryLoaded(PathToQString(strPath), bFirst);
    if (pNode->bReadAgain) {
        pNode->bReadAgain = false;
        Read(pNode);
    }
}

void CFolderTreeModel::Apply(SNode* pNode, const std::vector<std::string>& names)
{
    // Three passes: removes, reorder, inserts. For example, with children [a, x, b] and names [b,
    // a, c], x is removed, giving [a, b]; a reorder gives [b, a]; then c is inserted at row 2.
    const QModelIndex parent = IndexOfNode(pNode);
    auto& children = pNode->children;
    auto renumber = [&children] {
        for (size_t i = 0; i < children.size(); ++i)
            children[i]->nRow = static_cast<int>(i);
    };
    std::unordered_map<std::string_view, size_t> places;
    places.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        places.emplace(names[i], i);
    // What went, in runs from the end.
    for (size_t nEnd = children.size(); nEnd > 0;) {
        if (places.count(children[nEnd - 1]->strName) != 0) {
            --nEnd;
            continue;
        }
        size_t nBegin = nEnd - 1;
        while (nBegin > 0 && places.count(children[nBegin - 1]->strName) == 0)
            --nBegin;
        beginRemoveRows(parent, static_cast<int>(nBegin), static_cast<int>(nEnd - 1));
        for (size_t i = nBegin; i < nEnd; ++i) {
            // Unwatch recurses, releasing the watches of the whole subtree.
            Unwatch(*children[i]);
            pNode->byName.erase(children[i]->strName);
        }
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(nBegin),
            children.begin() + static_cast<std::ptrdiff_t>(nEnd));
        endRemoveRows();
        nEnd = nBegin;
    }
    // What stays, in the read's order (rows made before the read stand
    // where they were made).
    const bool bOrdered = std::is_sorted(children.begin(), children.end(),
        [&places](const auto& a, const auto& b) { return places.at(a->strName) < places.at(b->strName); });
    if (!bOrdered) {
        emit layoutAboutToBeChanged({ parent });
        QModelIndexList from;
        for (size_t i = 0; i < children.size(); ++i)
            from.push_back(createIndex(static_cast<int>(i), 0, children[i].get()));
        std::stable_sort(children.begin(), children.end(),
            [&places](const auto& a, const auto& b) { return places.at(a->strName) < places.at(b->strName); });
        renumber();
        QModelIndexList to;
        for (const QModelIndex& index : from)
            to.push_back(IndexOfNode(static_cast<SNode*>(index.internalPointer())));
        changePersistentIndexList(from, to);
        emit layoutChanged({ parent });
    }
    // What came, in runs.
    size_t nRow = 0;
    for (size_t i = 0; i < names.size();) {
        if (nRow < children.size() && children[nRow]->strName == names[i]) {
            ++nRow;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < names.size() && !(nRow < children.size() && children[nRow]->strName == names[j]))
            ++j;
        beginInsertRows(parent, static_cast<int>(nRow), static_cast<int>(nRow + (j - i) - 1));
        std::vector<std::unique_ptr<SNode>> added;
        for (size_t k = i; k < j; ++k) {
            auto pChild = std::make_unique<SNode>();
            pChild->strName = names[k];
            pChild->strPath = ChildPath(pNode->strPath, names[k]);
            pChild->pParent = pNode;
            pNode->byName.emplace(names[k], pChild.get());
            added.push_back(std::move(pChild));
        }
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(nRow), std::make_move_iterator(added.begin()),
            std::make_move_iterator(added.end()));
        endInsertRows();
        nRow += j - i;
        i = j;
    }
}

void CFolderTreeModel::Watch(SNode* pNode)
{
    if (m_watchFd < 0)
        return;
    // inotify gives the same watch id for the same folder, so several paths (through links) can
    // share one id; m_watchedPaths keeps every path for each id.
    const int nWatch = ::inotify_add_watch(m_watchFd, pNode->strPath.c_str(), kWatchMask);
    if (nWatch < 0)
        return;
    // The folder at this path was replaced: the old watch id is released.
    if (pNode->nWatch >= 0 && pNode->nWatch != nWatch)
        Unwatch(*pNode);
    pNode->nWatch = nWatch;
    m_watchedPaths[nWatch].insert(pNode->strPath);
}

void CFolderTreeModel::Unwatch(SNode& node)
{
    // The children go first; the system watch is removed only when no path uses its id any more.
    for (const auto& pChild : node.children)
        Unwatch(*pChild);
    if (node.nWatch < 0)
        return;
    const auto it = m_watchedPaths.find(node.nWatch);
    if (it != m_watchedPaths.end()) {
        it->second.erase(node.strPath);
        if (it->second.empty()) {
            ::inotify_rm_watch(m_watchFd, node.nWatch);
            m_watchedPaths.erase(it);
        }
    }
    node.nWatch = -1;
}

void CFolderTreeModel::OnWatchEvents()
{
    // Aligned for inotify_event. Reading stops on 0 or an error (EAGAIN once the queue is empty),
    // and EINTR is retried.
    alignas(inotify_event) char buffer[16384];
    bool bOverflow = false;
    for (;;) {
        const ssize_t nRead = ::read(m_watchFd, buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        for (ssize_t nPos = 0; nPos + static_cast<ssize_t>(sizeof(inotify_event)) <= nRead;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + nPos);
            // Each event is a header followed by len bytes of name.
            nPos += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            if ((pEvent->mask & IN_Q_OVERFLOW) != 0) {
                // Events were lost, so after draining the queue everything that has been read is
                // read again instead of trusting the partial list.
                bOverflow = true;
                continue;
            }
            const auto it = m_watchedPaths.find(pEvent->wd);
            if (it == m_watchedPaths.end())
                continue;
            for (const std::string& strPath : it->second) {
                if ((pEvent->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    // The folder itself gone: its parent reads without it,
                    // and a folder put in its place under its name is read.
                    m_changed.insert(ParentPath(strPath));
                    m_changed.insert(strPath);
                } else if (ChangesSubfolders(strPath, *pEvent)) {
                    m_changed.insert(strPath);
                }
            }
            if ((pEvent->mask & IN_IGNORED) != 0) {
                // The system dropped the watch: nothing of it is left.
                for (const std::string& strPath : it->second)
                    if (SNode* pNode = FindNode(strPath); pNode != nullptr && pNode->nWatch == pEvent->wd)
                        pNode->nWatch = -1;
                m_watchedPaths.erase(it);
            }
        }
    }
    if (bOverflow) {
        Refresh();
        return;
    }
    // Single-shot and not restarted while it runs: the first change of a burst opens a 50 ms
    // window, and the later ones join m_changed.
    if (!m_changed.empty() && !m_changeTimer.isActive())
        m_changeTimer.start();
}

bool CFolderTreeModel::ChangesSubfolders(const std::string& strPath, const inotify_event& event) const
{
    // An event on the folder itself (len 0) counts; a hidden name never does.
    if (event.len == 0 || event.name[0] == '.')
        return event.len == 0; // a hidden entry is never shown
    // A folder came or went.
    if ((event.mask & IN_ISDIR) != 0)
        return true;
    // A file that went: a row only when it was a link to a folder.
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        const SNode* pNode = FindNode(strPath);
        return pNode != nullptr && pNode->byName.count(event.name) != 0;
    }
    // A file that came: a row only when it is a link (to a folder, as the
    // read finds); the link is not followed here. One gone already left no
    // row to show.
    struct stat st { };
    return ::lstat(ChildPath(strPath, event.name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void CFolderTreeModel::ReadChanged()
{
    // Swapping in an empty set means changes that arrive during these reads wait for the next
    // round. Only folders that have been read are read again; others read when they are opened,
    // and "" from ParentPath("/") finds no node.
    std::set<std::string> changed;
    changed.swap(m_changed);
    for (const std::string& strPath : changed) {
        SNode* pNode = FindNode(strPath);
        if (pNode != nullptr && pNode->bRead)
            Read(pNode);
    }
}
