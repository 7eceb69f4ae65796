/*
 * Keeps one icon per kind of file. The key is the MIME type name that the extension gives, or one
 * of four fixed keys for folder, drive, computer and generic file. GetIconIndex maps a path to its
 * key and returns a lasting index, appending an entry when the key is new. LoadLocked fetches an
 * entry's icon from QFileIconProvider, but only on the application's thread. So an entry added
 * from another thread stays unloaded until GetIcon or GetIconIndex runs there. m_mutex guards the
 * entries, the key map and the loaded count.
 */
#include "thumbs/ui/CFilesIcons.h"

#include "thumbs/CThumbItemGroup.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QThread>

#include <sys/stat.h>

CFilesIcons g_FilesIcons;

namespace {

// Keys of the icons present from the start, in index order.
const char* const kFolderKey = "inode/directory";
const char* const kDriveKey = "inode/mount-point";
const char* const kComputerKey = "computer";
const char* const kFileKey = "application/octet-stream";

} // namespace

bool CFilesIcons::IsWindowThread()
{
    return qApp && QThread::currentThread() == qApp->thread();
}

bool CFilesIcons::Init()
{
    // qobject_cast fails for a QGuiApplication alone or for no application, so Init reports false
    // and adds nothing.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second call finds the entries present and returns true without adding them again.
    if (!m_entries.empty())
        return true;
    for (const char* pKey : { kFolderKey, kDriveKey, kComputerKey, kFileKey }) {
        // The four keys get indices 0 to 3 in loop order, which is the order of kFolderIcon to
        // kFileIcon.
        m_indexByKey[pKey] = static_cast<int>(m_entries.size());
        m_entries.push_back(SEntry { pKey, std::string(), QIcon(), false });
    }
    for (auto& entry : m_entries)
        LoadLocked(entry);
    return true;
}

void CFilesIcons::LoadLocked(SEntry& entry)
{
    if (entry.bLoaded)
        return;
    QFileIconProvider provider;
    // The folder entry made by Init has no sample path. Any entry that does have one takes the
    // icon the provider gives for that real file.
    if (entry.strKey == kFolderKey && entry.strSamplePath.empty())
        entry.icon = provider.icon(QAbstractFileIconProvider::Folder);
    else if (entry.strKey == kDriveKey)
        entry.icon = provider.icon(QAbstractFileIconProvider::Drive);
    else if (entry.strKey == kComputerKey)
        entry.icon = provider.icon(QAbstractFileIconProvider::Computer);
    else if (entry.strSamplePath.empty())
        entry.icon = provider.icon(QAbstractFileIconProvider::File);
    else
        entry.icon = provider.icon(QFileInfo(QString::fromStdString(entry.strSamplePath)));
    entry.bLoaded = true;
    // bLoaded returns early above, so each entry adds to m_nLoaded at most once.
    ++m_nLoaded;
}

int32_t CFilesIcons::GetIconIndex(const std::string& strPath)
{
    const QFileInfo info(QString::fromStdString(strPath));
    // A missing or unreadable path gets -1, which GetIcon turns into a null icon and DrawIcon
    // skips.
    if (!info.exists())
        return -1;
    std::string strKey;
    if (info.isDir()) {
        strKey = kFolderKey;
    } else {
        // Matches by file name only, reading no content. The database is made once and shared by
        // every call and thread.
        static const QMimeDatabase database;
        strKey = database.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name().toStdString();
    }
    // The key is worked out before the lock is taken. Lookup and append then happen under one
    // lock, so two threads asking for the same new kind get the same index.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_indexByKey.find(strKey);
    int nIndex;
    if (it != m_indexByKey.end()) {
        nIndex = it->second;
    } else {
        nIndex = static_cast<int>(m_entries.size());
        m_indexByKey.emplace(strKey, nIndex);
        // The first path seen for a kind becomes the sample whose icon stands for every file of
        // that kind.
        m_entries.push_back(SEntry { strKey, strPath, QIcon(), false });
    }
    if (!m_entries[nIndex].bLoaded && IsWindowThread())
        LoadLocked(m_entries[nIndex]);
    return nIndex;
}

QSize CFilesIcons::GetIconSize(int32_t) const
{
    return QSize(kIconEdge, kIconEdge);
}

void CFilesIcons::DrawIcon(QPainter& painter, int32_t nIndex, QPoint pos, bool bSelected)
{
    const QIcon icon = GetIcon(nIndex);
    if (icon.isNull())
        return;
    icon.paint(&painter, QRect(pos, QSize(kIconEdge, kIconEdge)), Qt::AlignCenter,
        bSelected ? QIcon::Selected : QIcon::Normal);
}

QIcon CFilesIcons::GetIcon(int nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // -1 and any index past the end give a null icon.
    if (nIndex < 0 || nIndex >= static_cast<int>(m_entries.size()))
        return QIcon();
    SEntry& entry = m_entries[nIndex];
    if (!entry.bLoaded && IsWindowThread())
        LoadLocked(entry);
    return entry.icon;
}

int CFilesIcons::GetIconCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

int CFilesIcons::GetLoadedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLoaded;
}

bool InitFilesIcons()
{
    if (!g_FilesIcons.Init())
        return false;
    // Members of groups read from archives get their icons from it too.
    CThumbItemGroup::SetIconList(&g_FilesIcons);
    return true;
}

bool IsFolderOrDrive(const std::string& strPath)
{
    std::string strTrimmed = strPath;
    // Trailing slashes are dropped but a lone "/" is kept: "/tmp//" becomes "/tmp".
    while (strTrimmed.size() > 1 && strTrimmed.back() == '/')
        strTrimmed.pop_back();
    if (strTrimmed.empty())
        return false;
    struct stat status { };
    // stat follows symbolic links, so a link to a folder counts as a folder; any stat failure
    // counts as not a folder.
    if (::stat(strTrimmed.c_str(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode);
}
