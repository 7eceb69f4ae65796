#include "browser/app/ShellListItems.h"

#include "thumbs/CThumbItemFile.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <numeric>
#include <sys/stat.h>

namespace {

std::string TypeNameOf(const std::string& strPath, bool bFolder)
{
    static const QMimeDatabase database;
    const QMimeType type = bFolder
        ? database.mimeTypeForName(QStringLiteral("inode/directory"))
        : database.mimeTypeForFile(QString::fromStdString(strPath), QMimeDatabase::MatchExtension);
    const QString strComment = type.comment();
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
// ("a" and "A") in plain byte order, so that the order is total.
int CompareNames(const std::string& strA, const std::string& strB)
{
    const QString a = QString::fromStdString(strA);
    const QString b = QString::fromStdString(strB);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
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
            while (iStart + 1 < iEnd && a[iStart] == QLatin1Char('0'))
                ++iStart;
            while (jStart + 1 < jEnd && b[jStart] == QLatin1Char('0'))
                ++jStart;
            if (iEnd - iStart != jEnd - jStart)
                return iEnd - iStart < jEnd - jStart ? -1 : 1;
            const int n = QStringView(a).mid(iStart, iEnd - iStart).compare(QStringView(b).mid(jStart, jEnd - jStart));
            if (n != 0)
                return Sign(n);
            i = iEnd;
            j = jEnd;
            continue;
        }
        const int n = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive);
        if (n != 0)
            return Sign(n);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return Sign(strA.compare(strB));
}

} // namespace

bool ReadShellListItem(const std::string& strFolder, const std::string& strName, SShellListItem& item)
{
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
    item = SShellListItem();
    item.strName = strName;
    item.strPath = strPath;
    item.bStatus = bStatus;
    item.bFolder = bStatus && status.bFolder;
    item.nSize = bStatus ? status.nSize : 0;
    item.nModified = bStatus ? status.nModified : 0;
    item.strType = TypeNameOf(strPath, item.bFolder);
    return true;
}

std::vector<SShellListItem> ReadShellFolder(const std::string& strFolder)
{
    std::vector<SShellListItem> items;
    DIR* pDir = ::opendir(strFolder.c_str());
    if (pDir == nullptr)
        return items;
    while (const dirent* pEntry = ::readdir(pDir)) {
        SShellListItem item;
        if (ReadShellListItem(strFolder, pEntry->d_name, item))
            items.push_back(std::move(item));
    }
    ::closedir(pDir);
    return items;
}

std::string ShellColumnText(const SShellListItem& item, int32_t nColumn)
{
    switch (nColumn) {
    case SHELL_COLUMN_NAME:
        return item.strName;
    case SHELL_COLUMN_SIZE:
        if (item.bFolder || !item.bStatus)
            return std::string();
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
        return CompareNames(a.strName, b.strName);
    case SHELL_COLUMN_SIZE:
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
    if (nColumn == sort.nColumn)
        return SShellSort { nColumn, !sort.bAscending };
    return SShellSort { nColumn, true };
}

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

std::vector<std::string> ShellPathsToDelete(const std::vector<SShellRow>& rows)
{
    std::vector<std::string> paths;
    for (const SShellRow& row : rows) {
        if (row.bSelected && !row.strPath.empty())
            paths.push_back(row.strPath);
    }
    return paths;
}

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

void CShellListItems::SetFolder(const std::string& strFolder)
{
    m_strFolder = strFolder;
    m_items.clear();
    for (SShellListItem& item : ReadShellFolder(strFolder))
        m_items.push_back(std::make_unique<SShellListItem>(std::move(item)));
    Sort(m_sort);
}

void CShellListItems::Clear()
{
    m_strFolder.clear();
    m_items.clear();
}

int CShellListItems::FindPath(const std::string& strPath) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->strPath == strPath)
            return static_cast<int>(i);
    }
    return -1;
}

void CShellListItems::Sort(const SShellSort& sort, std::vector<int>* pOldRows)
{
    m_sort = sort;
    std::vector<int> order(m_items.size());
    std::iota(order.begin(), order.end(), 0);
    if (sort.nColumn >= 0 && sort.nColumn < SHELL_COLUMN_COUNT) {
        std::stable_sort(order.begin(), order.end(), [this, &sort](int a, int b) {
            const int n
                = CompareShellItems(*m_items[static_cast<size_t>(a)], *m_items[static_cast<size_t>(b)], sort.nColumn);
            return sort.bAscending ? n < 0 : n > 0;
        });
        std::vector<std::unique_ptr<SShellListItem>> sorted;
        sorted.reserve(m_items.size());
        for (int nOld : order)
            sorted.push_back(std::move(m_items[static_cast<size_t>(nOld)]));
        m_items = std::move(sorted);
    }
    if (pOldRows != nullptr)
        *pOldRows = std::move(order);
}

bool CShellListItems::RenameRow(int nRow, const std::string& strNewName)
{
    if (nRow < 0 || nRow >= RowCount())
        return false;
    SShellListItem item;
    if (!ReadShellListItem(m_strFolder, strNewName, item))
        return false;
    *m_items[static_cast<size_t>(nRow)] = std::move(item);
    return true;
}

void CShellListItems::ApplyWatchActions(const std::vector<SWatchAction>& actions, IShellListObserver* pObserver)
{
    if (m_strFolder.empty())
        return;
    const std::string strPrefix = (m_strFolder == "/" ? std::string() : m_strFolder) + "/";
    auto remove = [&](int nRow) {
        if (pObserver != nullptr)
            pObserver->BeginRemoveRow(nRow);
        m_items.erase(m_items.begin() + nRow);
        if (pObserver != nullptr)
            pObserver->EndRemoveRow();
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
        if (pObserver != nullptr)
            pObserver->EndInsertRow();
    };
    for (const SWatchAction& action : actions) {
        const int nRow = FindPath(strPrefix + action.strName);
        switch (action.nAction) {
        case WATCH_ADDED: {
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
            const int nNewRow = FindPath(strPrefix + action.strNewName);
            if (nNewRow >= 0 && nNewRow != nRow) {
                // Onto a name with a row of its own: that row shows the
                // entry, the old name's row goes.
                if (nRow >= 0)
                    remove(nRow);
                read(FindPath(strPrefix + action.strNewName), action.strNewName);
            } else if (nRow >= 0) {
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
}
