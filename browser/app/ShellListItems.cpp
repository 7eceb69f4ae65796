/*
 * Lists a folder's entries as shell rows, formats and compares their columns, and keeps them in
 * CShellListItems with two indexes: m_byName maps a name to its row object and m_rowOf maps a row
 * object to its row number. ReadSortedShellFolder reads and sorts without touching a list and can
 * be stopped through pStop. SetRows or TakeRows then installs the rows. ApplyWatchActions applies
 * batches of folder changes in place, tells an observer of each inserted, changed and removed row,
 * and renumbers once per batch. The SShellRow helpers decide what the add, delete and preview
 * commands act on.
 */
#include "browser/app/ShellListItems.h"

#include "thumbs/CThumbItemFile.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <numeric>
#include <sys/stat.h>

namespace {

std::string TypeNameOf(const std::string& strPath, bool bFolder)
{
    // The database is built once and shared by every call. Types are matched by file name only, so
    // the file is never opened.
    static const QMimeDatabase database;
    const QMimeType type = bFolder
        ? database.mimeTypeForName(QStringLiteral("inode/directory"))
        : database.mimeTypeForFile(QString::fromStdString(strPath), QMimeDatabase::MatchExtension);
    const QString strComment = type.comment();
    // An empty type compares equal to every other type in both type comparisons.
    if (strComment.isEmpty())
        return std::string();
    // "folder" reads as a heading in the column: its first letter is raised.
    return (strComment.left(1).toUpper() + strComment.mid(1)).toStdString();
}

int Sign(int64_t n)
{
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

// Names as people read them: runs of digits by their value ("img9" before
// "img10"), the rest without regard to case; names that are still equal
// ("a" and "A") in plain byte order, so that the order is total. a and b are
// the names as text, strA and strB their bytes.
int CompareNames(const QString& a, const QString& b, const std::string& strA, const std::string& strB)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        // Digit runs on both sides compare as numbers. For "img009" against "img10", the runs lose
        // their leading zeros and become "9" (length 1) and "10" (length 2), so img009 comes
        // first.
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype iEnd = i;
            qsizetype jEnd = j;
            while (iEnd < a.size() && a[iEnd].isDigit())
                ++iEnd;
            while (jEnd < b.size() && b[jEnd].isDigit())
                ++jEnd;
            // Leading zeros do not count; then the longer run is the larger.
            qsizetype iStart = i;
            qsizetype jStart = j;
            // The + 1 keeps at least one digit, so "000" compares as "0".
            while (iStart + 1 < iEnd && a[iStart] == QLatin1Char('0'))
                ++iStart;
            while (jStart + 1 < jEnd && b[jStart] == QLatin1Char('0'))
                ++jStart;
            if (iEnd - iStart != jEnd - jStart)
                return iEnd - iStart < jEnd - jStart ? -1 : 1;
            // Runs of equal length compare correctly as text, since their digits line up.
            const int n = QStringView(a).mid(iStart, iEnd - iStart).compare(QStringView(b).mid(jStart, jEnd - jStart));
            if (n != 0)
                return Sign(n);
            i = iEnd;
            j = jEnd;
            continue;
        }
        // One code unit against one, case folded.
        const char16_t ca = a[i].toCaseFolded().unicode();
        const char16_t cb = b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one name runs out first, it sorts first: "img" comes before "img1".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Only names equal in that reading reach here. "a007" against "a7", or "A" against "a", are
    // then decided by their bytes.
    return Sign(strA.compare(strB));
}

// What a sort compares of a row, read once per sort.
struct SShellSortKey {
    // pItem points into the rows being sorted. The text is converted once per row, so the
    // comparator does not convert on each comparison.
    const SShellListItem* pItem = nullptr;
    QString strName;
    QString strType;
};

int CompareShellKeys(const SShellSortKey& a, const SShellSortKey& b, int32_t nColumn)
{
    switch (nColumn) {
    case SHELL_COLUMN_NAME:
        // Folders rank before files; a descending sort inverts this along with the rest.
        if (a.pItem->bFolder != b.pItem->bFolder)
            return a.pItem->bFolder ? -1 : 1;
        return CompareNames(a.strName, b.strName, a.pItem->strName, b.pItem->strName);
    case SHELL_COLUMN_TYPE:
        if (a.strType.isEmpty() || b.strType.isEmpty())
            return 0;
        return Sign(a.strType.compare(b.strType, Qt::CaseInsensitive));
    default:
        // Size and date need no text, so they use CompareShellItems directly.
        return CompareShellItems(*a.pItem, *b.pItem, nColumn);
    }
}

// The order of the rows under the sort: each new row's old row.
std::vector<int> SortedOrder(const std::vector<std::unique_ptr<SShellListItem>>& items, const SShellSort& sort)
{
    std::vector<int> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    // A column outside 0 to SHELL_COLUMN_COUNT - 1 keeps the rows in the order read.
    if (sort.nColumn < 0 || sort.nColumn >= SHELL_COLUMN_COUNT)
        return order;
    std::vector<SShellSortKey> keys(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        keys[i].pItem = items[i].get();
        if (sort.nColumn == SHELL_COLUMN_NAME)
            keys[i].strName = QString::fromStdString(items[i]->strName);
        else if (sort.nColumn == SHELL_COLUMN_TYPE)
            keys[i].strType = QString::fromStdString(items[i]->strType);
    }
    // Descending inverts the comparison rather than reversing the result, so rows that compare
    // equal keep their earlier order under stable_sort.
    std::stable_sort(order.begin(), order.end(), [&keys, &sort](int a, int b) {
        const int n = CompareShellKeys(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)], sort.nColumn);
        return sort.bAscending ? n < 0 : n > 0;
    });
    return order;
}

} // namespace

bool ReadShellListItem(const std::string& strFolder, const std::string& strName, SShellListItem& item)
{
    // The folder's own "." and ".." entries never become rows.
    if (strName.empty() || strName == "." || strName == "..")
        return false;
    const std::string strPath = (strFolder == "/" ? std::string() : strFolder) + "/" + strName;
    SThumbFileStatus status;
    const bool bStatus = ReadThumbFileStatus(strPath, status);
    if (!bStatus) {
        // A link whose target is gone is still an entry of the folder.
        struct stat link { };
        if (::lstat(strPath.c_str(), &link) != 0)
            return false;
    }
    // The item is reset only once the entry is known to exist, so a false return leaves the
    // caller's item untouched.
    item = SShellListItem();
    item.strName = strName;
    item.strPath = strPath;
    item.bStatus = bStatus;
    // A dangling link has bStatus false. It gets no size or date, sorts as a file and takes its
    // type from its name.
    item.bFolder = bStatus && status.bFolder;
    item.nSize = bStatus ? status.nSize : 0;
    item.nModified = bStatus ? status.nModified : 0;
    item.strType = TypeNameOf(strPath, item.bFolder);
    return true;
}

std::vector<SShellListItem> ReadShellFolder(const std::string& strFolder, const std::atomic<bool>* pStop)
{
    std::vector<SShellListItem> items;
    DIR* pDir = ::opendir(strFolder.c_str());
    if (pDir == nullptr)
        return items;
    while (const dirent* pEntry = ::readdir(pDir)) {
        // A stop request gives an empty result, not part of the folder.
        if (pStop != nullptr && pStop->load(std::memory_order_relaxed)) {
            items.clear();
            break;
        }
        SShellListItem item;
        if (ReadShellListItem(strFolder, pEntry->d_name, item))
            items.push_back(std::move(item));
    }
    ::closedir(pDir);
    return items;
}

// Reads at most nCount + 1 real entries, so a large folder is not read to its end. An unreadable
// folder gives false.
bool HasMoreEntriesThan(const std::string& strFolder, size_t nCount)
{
    DIR* pDir = ::opendir(strFolder.c_str());
    if (pDir == nullptr)
        return false;
    size_t nSeen = 0;
    while (const dirent* pEntry = ::readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0 && ++nSeen > nCount)
            break;
    }
    ::closedir(pDir);
    // With nCount 2 and three entries, the third makes nSeen 3, which stops the loop and gives
    // true.
    return nSeen > nCount;
}

std::string ShellColumnText(const SShellListItem& item, int32_t nColumn)
{
    switch (nColumn) {
    case SHELL_COLUMN_NAME:
        return item.strName;
    case SHELL_COLUMN_SIZE:
        if (item.bFolder || !item.bStatus)
            return std::string();
        // The size is shown with one decimal in 1024-based units.
        return QLocale::system()
            .formattedDataSize(static_cast<qint64>(item.nSize), 1, QLocale::DataSizeTraditionalFormat)
            .toStdString();
    case SHELL_COLUMN_TYPE:
        return item.strType;
    case SHELL_COLUMN_MODIFIED:
        if (!item.bStatus)
            return std::string();
        return QLocale::system()
            .toString(QDateTime::fromSecsSinceEpoch(item.nModified), QLocale::ShortFormat)
            .toStdString();
    default:
        return std::string();
    }
}

int CompareShellItems(const SShellListItem& a, const SShellListItem& b, int32_t nColumn)
{
    switch (nColumn) {
    case SHELL_COLUMN_NAME:
        if (a.bFolder != b.bFolder)
            return a.bFolder ? -1 : 1;
        return CompareNames(QString::fromStdString(a.strName), QString::fromStdString(b.strName), a.strName, b.strName);
    case SHELL_COLUMN_SIZE:
        // Folders rank before files and equal to each other, whatever their sizes.
        if (a.bFolder || b.bFolder)
            return a.bFolder == b.bFolder ? 0 : (a.bFolder ? -1 : 1);
        return a.nSize < b.nSize ? -1 : (a.nSize > b.nSize ? 1 : 0);
    case SHELL_COLUMN_TYPE: {
        if (a.strType.empty() || b.strType.empty())
            return 0;
        return Sign(QString::fromStdString(a.strType).compare(QString::fromStdString(b.strType), Qt::CaseInsensitive));
    }
    case SHELL_COLUMN_MODIFIED:
        return Sign(a.nModified - b.nModified);
    default:
        return 0;
    }
}

// The setting holds the column plus one, negative for descending: 3 is column 2 ascending and -1
// is column 0 descending. 0 or a value out of range gives the default sort.
SShellSort ShellSortFromSetting(int32_t nSortList)
{
    SShellSort sort;
    if (nSortList == 0 || nSortList < -SHELL_COLUMN_COUNT || nSortList > SHELL_COLUMN_COUNT)
        return sort;
    sort.nColumn = std::abs(nSortList) - 1;
    sort.bAscending = nSortList > 0;
    return sort;
}

int32_t ShellSortToSetting(const SShellSort& sort)
{
    if (sort.nColumn < 0 || sort.nColumn >= SHELL_COLUMN_COUNT)
        return 0;
    return sort.bAscending ? sort.nColumn + 1 : -(sort.nColumn + 1);
}

SShellSort ShellSortAfterClick(const SShellSort& sort, int32_t nColumn)
{
    // Clicking the sorted column flips its direction; any other column starts ascending.
    if (nColumn == sort.nColumn)
        return SShellSort { nColumn, !sort.bAscending };
    return SShellSort { nColumn, true };
}

// With a selection, every selected row must be a file with a path. Without one, any row at all
// makes adding possible.
bool CanAddShellRows(const std::vector<SShellRow>& rows)
{
    bool bSelection = false;
    for (const SShellRow& row : rows) {
        if (!row.bSelected)
            continue;
        bSelection = true;
        if (row.strPath.empty() || row.bFolder)
            return false;
    }
    return bSelection || !rows.empty();
}

std::vector<std::string> ShellSelectedPaths(const std::vector<SShellRow>& rows)
{
    std::vector<std::string> paths;
    for (const SShellRow& row : rows) {
        if (!row.bSelected)
            continue;
        // A single selected row without a path empties the whole result.
        if (row.strPath.empty())
            return {};
        paths.push_back(row.strPath);
    }
    return paths;
}

std::vector<std::string> ShellPathsToAdd(const std::vector<SShellRow>& rows)
{
    const bool bSelection = std::any_of(rows.begin(), rows.end(), [](const SShellRow& r) { return r.bSelected; });
    if (bSelection)
        return ShellSelectedPaths(rows);
    std::vector<std::string> paths;
    for (const SShellRow& row : rows) {
        if (!row.bFolder && !row.strPath.empty())
            paths.push_back(row.strPath);
    }
    return paths;
}

// Unlike the paths to add, selected folders are included here.
std::vector<std::string> ShellPathsToDelete(const std::vector<SShellRow>& rows)
{
    std::vector<std::string> paths;
    for (const SShellRow& row : rows) {
        if (row.bSelected && !row.strPath.empty())
            paths.push_back(row.strPath);
    }
    return paths;
}

// A second selected row ends the scan at once with false.
bool CanPreviewShellRows(const std::vector<SShellRow>& rows)
{
    const SShellRow* pSelected = nullptr;
    for (const SShellRow& row : rows) {
        if (!row.bSelected)
            continue;
        if (pSelected != nullptr)
            return false;
        pSelected = &row;
    }
    return pSelected != nullptr && !pSelected->bFolder && !pSelected->strPath.empty();
}

// The rows are read here, in order, and passed with a default SShellSort. SetRows then sorts them
// to m_sort unless that default equals it with a valid column.
void CShellListItems::SetFolder(const std::string& strFolder)
{
    std::vector<std::unique_ptr<SShellListItem>> rows;
    for (SShellListItem& item : ReadShellFolder(strFolder))
        rows.push_back(std::make_unique<SShellListItem>(std::move(item)));
    SetRows(strFolder, std::move(rows), SShellSort());
}

std::vector<std::unique_ptr<SShellListItem>> ReadSortedShellFolder(
    const std::string& strFolder, const SShellSort& sort, const std::atomic<bool>* pStop)
{
    std::vector<std::unique_ptr<SShellListItem>> rows;
    std::vector<SShellListItem> items = ReadShellFolder(strFolder, pStop);
    rows.reserve(items.size());
    for (SShellListItem& item : items)
        rows.push_back(std::make_unique<SShellListItem>(std::move(item)));
    // Checked again after the read, because a stop that came after the last entry leaves the items
    // whole.
    if (pStop != nullptr && pStop->load())
        return {};
    const std::vector<int> order = SortedOrder(rows, sort);
    std::vector<std::unique_ptr<SShellListItem>> sorted;
    sorted.reserve(rows.size());
    // order[k] is the old index of new row k, so each row is moved exactly once.
    for (int nOld : order)
        sorted.push_back(std::move(rows[static_cast<size_t>(nOld)]));
    return sorted;
}

void CShellListItems::SetRows(
    const std::string& strFolder, std::vector<std::unique_ptr<SShellListItem>> rows, const SShellSort& sortOfRows)
{
    m_strFolder = strFolder;
    m_items = std::move(rows);
    m_byName.clear();
    m_byName.reserve(m_items.size());
    // When two rows share a name, try_emplace keeps the first one in the index.
    for (const auto& pItem : m_items)
        m_byName.try_emplace(pItem->strName, pItem.get());
    Renumber(0);
    // Rows that already carry the list's sort are kept as given. Rows without a valid sort column
    // are sorted anyway.
    if (sortOfRows.nColumn != m_sort.nColumn || sortOfRows.bAscending != m_sort.bAscending || sortOfRows.nColumn < 0)
        Sort(m_sort);
}

void CShellListItems::TakeRows(CShellListItems&& other)
{
    // The list keeps its own sort. The taken indexes key on row objects, which move along with
    // their unique_ptrs, so they stay valid unless a resort renumbers them.
    const SShellSort sort = m_sort;
    m_strFolder = std::move(other.m_strFolder);
    m_items = std::move(other.m_items);
    m_byName = std::move(other.m_byName);
    m_rowOf = std::move(other.m_rowOf);
    if (other.m_sort.nColumn != sort.nColumn || other.m_sort.bAscending != sort.bAscending)
        Sort(sort);
    m_sort = sort;
    other.Clear();
}

void CShellListItems::Clear()
{
    m_strFolder.clear();
    m_items.clear();
    m_byName.clear();
    m_rowOf.clear();
}

void CShellListItems::Renumber(size_t nFrom)
{
    // From zero the map is rebuilt, which drops entries of rows that have left. From a later row,
    // only the numbers from there on are rewritten.
    if (nFrom == 0)
        m_rowOf.clear();
    m_rowOf.reserve(m_items.size());
    for (size_t i = nFrom; i < m_items.size(); ++i)
        m_rowOf[m_items[i].get()] = static_cast<int>(i);
}

int CShellListItems::RowOfName(const std::string& strName) const
{
    ++m_nLookups;
    const auto it = m_byName.find(strName);
    if (it == m_byName.end())
        return -1;
    // A row already taken off m_rowOf, such as one waiting for removal at the end of a batch, is
    // not found.
    const auto row = m_rowOf.find(it->second);
    return row == m_rowOf.end() ? -1 : row->second;
}

int CShellListItems::FindPath(const std::string& strPath) const
{
    // Only direct children match: "/data/a.jpg" is found in "/data", but "/data/sub/a.jpg" is not.
    const std::string strPrefix = (m_strFolder == "/" ? std::string() : m_strFolder) + "/";
    if (m_strFolder.empty() || strPath.size() <= strPrefix.size()
        || strPath.compare(0, strPrefix.size(), strPrefix) != 0
        || strPath.find('/', strPrefix.size()) != std::string::npos)
        return -1;
    const int nRow = RowOfName(strPath.substr(strPrefix.size()));
    return nRow >= 0 && m_items[static_cast<size_t>(nRow)]->strPath == strPath ? nRow : -1;
}

void CShellListItems::Sort(const SShellSort& sort, std::vector<int>* pOldRows)
{
    m_sort = sort;
    std::vector<int> order = SortedOrder(m_items, sort);
    // With an invalid column the rows stay where they are, and pOldRows still gets the identity
    // order.
    if (sort.nColumn >= 0 && sort.nColumn < SHELL_COLUMN_COUNT) {
        std::vector<std::unique_ptr<SShellListItem>> sorted;
        sorted.reserve(m_items.size());
        for (int nOld : order)
            sorted.push_back(std::move(m_items[static_cast<size_t>(nOld)]));
        m_items = std::move(sorted);
        Renumber(0);
    }
    if (pOldRows != nullptr)
        *pOldRows = std::move(order);
}

bool CShellListItems::RenameRow(int nRow, const std::string& strNewName)
{
    if (nRow < 0 || nRow >= RowCount())
        return false;
    SShellListItem item;
    // If the new name cannot be read, the row keeps its old data.
    if (!ReadShellListItem(m_strFolder, strNewName, item))
        return false;
    SShellListItem* pRow = m_items[static_cast<size_t>(nRow)].get();
    // The old name is dropped from the index only when it points at this row, so another row's
    // entry under the same name survives.
    if (const auto it = m_byName.find(pRow->strName); it != m_byName.end() && it->second == pRow)
        m_byName.erase(it);
    *pRow = std::move(item);
    // The row object and its number stay the same, so m_rowOf needs no change.
    m_byName.try_emplace(pRow->strName, pRow);
    return true;
}

void CShellListItems::ApplyWatchActions(const std::vector<SWatchAction>& actions, IShellListObserver* pObserver)
{
    if (m_strFolder.empty())
        return;
    // Rows to go are taken off the index at once and leave the rows at the
    // end of the batch, so that the rows are renumbered once per batch.
    std::vector<int> removed;
    auto remove = [&](int nRow) {
        SShellListItem* pRow = m_items[static_cast<size_t>(nRow)].get();
        if (const auto it = m_byName.find(pRow->strName); it != m_byName.end() && it->second == pRow)
            m_byName.erase(it);
        m_rowOf.erase(pRow);
        // Erasing both index entries means RowOfName cannot find this row again, so it is recorded
        // only once.
        removed.push_back(nRow);
    };
    // The row takes the entry's name, path, type and status as they are now.
    auto read = [&](int nRow, const std::string& strName) {
        if (RenameRow(nRow, strName) && pObserver != nullptr)
            pObserver->RowChanged(nRow);
    };
    // A new entry goes at the end; one that cannot be read is left out.
    auto append = [&](const std::string& strName) {
        SShellListItem item;
        if (!ReadShellListItem(m_strFolder, strName, item))
            return;
        if (pObserver != nullptr)
            pObserver->BeginInsertRow(RowCount());
        m_items.push_back(std::make_unique<SShellListItem>(std::move(item)));
        m_byName.try_emplace(m_items.back()->strName, m_items.back().get());
        // The new row is last, so its number is set directly without renumbering.
        m_rowOf[m_items.back().get()] = RowCount() - 1;
        if (pObserver != nullptr)
            pObserver->EndInsertRow();
    };
    for (const SWatchAction& action : actions) {
        const int nRow = RowOfName(action.strName);
        switch (action.nAction) {
        case WATCH_ADDED: {
            // An added name that already has a row rereads that row instead of adding a second
            // one.
            if (nRow >= 0) {
                read(nRow, action.strName);
                break;
            }
            append(action.strName);
            break;
        }
        case WATCH_REMOVED:
            if (nRow >= 0)
                remove(nRow);
            break;
        case WATCH_MODIFIED:
            if (nRow >= 0)
                read(nRow, action.strName);
            break;
        case WATCH_RENAMED: {
            const int nNewRow = RowOfName(action.strNewName);
            if (nNewRow >= 0 && nNewRow != nRow) {
                // Onto a name with a row of its own: that row shows the
                // entry, the old name's row goes.
                if (nRow >= 0)
                    remove(nRow);
                read(nNewRow, action.strNewName);
            } else if (nRow >= 0) {
                // The row is reread under its new name and stays where it is.
                read(nRow, action.strNewName);
            } else if (nNewRow < 0) {
                // From a name without a row (a temporary gone before it was
                // read): the entry is new to the list.
                append(action.strNewName);
            }
            break;
        }
        default:
            break;
        }
    }
    if (removed.empty())
        return;
    // From the last row up, so that the rows still to go keep their numbers.
    std::sort(removed.begin(), removed.end());
    // Each erase is wrapped in Begin and End calls, so the observer sees one row go at a time,
    // with the number it has at that moment.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        if (pObserver != nullptr)
            pObserver->BeginRemoveRow(*it);
        m_items.erase(m_items.begin() + *it);
        if (pObserver != nullptr)
            pObserver->EndRemoveRow();
    }
    // Only rows from the first removed one onward have new numbers. The removed rows' entries were
    // already erased from m_rowOf.
    Renumber(static_cast<size_t>(removed.front()));
}
