#include "thumbs/ui/ThumbFileOps.h"

#include "common/CommonFileName.h"
#include "common/PathStrings.h"
#include "image/core/AppServices.h"
#include "platform/AtomicFile.h"
#include "thumbs/ui/ThumbCtrlLogic.h"

#include <QToolTip>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Whether renames may use the system's no-replace rename.
bool g_bNoReplaceRename = true;

// Whether this thread holds the capability to act as the owner of any file
// its user namespace maps (CAP_FOWNER in its effective set).
bool HoldsFowner()
{
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// Why this process could not remove the entry strPath from its folder (an
// errno value), 0 when it could: it needs write and search permission on
// the folder, and the folder's sticky bit must let it.
int RemovalRefusal(const std::string& strPath)
{
    const fs::path path(strPath);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return errno;
    struct stat folderStatus { };
    struct stat entryStatus { };
    int nRefusal = 0;
    if (::fstat(folderFd, &folderStatus) != 0
        || ::fstatat(folderFd, path.filename().c_str(), &entryStatus, AT_SYMLINK_NOFOLLOW) != 0
        || ::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        nRefusal = errno;
    else
        nRefusal = StickyFolderRefusal(folderStatus, entryStatus, ::geteuid(), HoldsFowner(),
            CIdMapping::OfThisProcess(false), CIdMapping::OfThisProcess(true));
    ::close(folderFd);
    return nRefusal;
}

// rename without replacing: the kernel refuses when the target exists, so a
// file that appears between a check and the rename is never overwritten.
// On failure errno says why (EEXIST: the target exists) and both names are
// as they were.
bool RenameNoReplace(const std::string& strFrom, const std::string& strTo)
{
#ifdef SYS_renameat2
    if (g_bNoReplaceRename) {
        const long nResult
            = ::syscall(SYS_renameat2, AT_FDCWD, strFrom.c_str(), AT_FDCWD, strTo.c_str(), 1u /* RENAME_NOREPLACE */);
        if (nResult == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
    }
#endif
    // File systems without the flag: link and unlink for files (link fails
    // on an existing target), a checked rename for folders.
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(strFrom, error))) {
        if (fs::exists(fs::symlink_status(strTo, error))) {
            errno = EEXIST;
            return false;
        }
        return ::rename(strFrom.c_str(), strTo.c_str()) == 0;
    }
    // A file is never left under two names: where the old name could not be
    // removed (another user's file in a folder with the sticky bit, a folder
    // this process may not write), nothing is linked. Should the removal
    // fail all the same, the new name goes again.
    const int nRefusal = RemovalRefusal(strFrom);
    if (nRefusal != 0) {
        errno = nRefusal;
        return false;
    }
    if (::link(strFrom.c_str(), strTo.c_str()) != 0)
        return false;
    if (::unlink(strFrom.c_str()) == 0)
        return true;
    const int nError = errno;
    ::unlink(strTo.c_str());
    errno = nError;
    return false;
}

bool IsSameOrBelow(const fs::path& folder, const fs::path& path)
{
    std::error_code error;
    const fs::path a = fs::weakly_canonical(folder, error);
    const fs::path b = fs::weakly_canonical(path, error);
    auto itA = a.begin();
    auto itB = b.begin();
    for (; itA != a.end(); ++itA, ++itB) {
        if (itB == b.end() || *itA != *itB)
            return false;
    }
    return true;
}

} // namespace

CIdMapping::CIdMapping(const std::string& strMap, uint32_t nOverflowId)
    : m_nOverflowId(nOverflowId)
{
    // Each line: three unsigned decimal numbers, the ranges inside and
    // outside within the ids 0 to 2^32 - 2 (2^32 - 1 is no id).
    constexpr uint64_t kIds = (uint64_t(1) << 32) - 1;
    std::istringstream lines(strMap);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::istringstream fields(strLine);
        std::string strField;
        uint64_t nValues[3] = {};
        int nFields = 0;
        bool bSound = true;
        while (bSound && fields >> strField) {
            const char* pEnd = strField.data() + strField.size();
            bSound = nFields < 3 && std::from_chars(strField.data(), pEnd, nValues[nFields]).ptr == pEnd;
            ++nFields;
        }
        if (nFields == 0)
            continue;
        const auto [nInside, nOutside, nCount] = nValues;
        if (!bSound || nFields != 3 || nCount == 0 || nInside + nCount > kIds || nOutside + nCount > kIds) {
            m_ranges.clear();
            m_bMapsAll = false;
            return;
        }
        m_ranges.emplace_back(nInside, nInside + nCount);
        m_bMapsAll = m_bMapsAll || (nInside == 0 && nCount == kIds);
    }
}

CIdMapping CIdMapping::OfThisProcess(bool bGroups)
{
    const auto readAll = [](const char* pszPath) {
        std::ifstream file(pszPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    uint32_t nOverflowId = 65534;
    const std::string strOverflow = readAll(bGroups ? "/proc/sys/kernel/overflowgid" : "/proc/sys/kernel/overflowuid");
    std::from_chars(strOverflow.data(), strOverflow.data() + strOverflow.size(), nOverflowId);
    return CIdMapping(readAll(bGroups ? "/proc/self/gid_map" : "/proc/self/uid_map"), nOverflowId);
}

bool CIdMapping::Maps(uint32_t nId) const
{
    if (nId == m_nOverflowId && !m_bMapsAll)
        return false;
    for (const auto& [nFirst, nEnd] : m_ranges) {
        if (nId >= nFirst && nId < nEnd)
            return true;
    }
    return false;
}

int StickyFolderRefusal(const struct stat& folder, const struct stat& entry, uid_t uid, bool bHoldsFowner,
    const CIdMapping& users, const CIdMapping& groups)
{
    if ((folder.st_mode & S_ISVTX) == 0)
        return 0;
    const bool bEntryUserMapped = users.Maps(entry.st_uid);
    if ((uid == entry.st_uid && bEntryUserMapped) || (uid == folder.st_uid && users.Maps(folder.st_uid))
        || (bHoldsFowner && bEntryUserMapped && groups.Maps(entry.st_gid)))
        return 0;
    return EPERM;
}

bool UseNoReplaceRename(bool bUse)
{
    return std::exchange(g_bNoReplaceRename, bUse);
}

std::vector<std::string> PathsForTransfer(const std::vector<SFileRow>& rows)
{
    bool bAnySelected = false;
    for (const auto& row : rows)
        bAnySelected = bAnySelected || row.bSelected;
    std::vector<std::string> paths;
    for (const auto& row : rows) {
        if (bAnySelected ? row.bSelected : !row.bFolder)
            for (const std::string& strPath : row.paths)
                if (!strPath.empty())
                    paths.push_back(strPath);
    }
    return paths;
}

std::unique_ptr<QMimeData> MakeFileListData(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return nullptr;
    // The addresses carry every byte of the names; the text is for
    // programs that take text and shows such bytes as replacement marks.
    QList<QUrl> urls;
    QStringList texts;
    for (const auto& strPath : paths) {
        urls.push_back(UrlOfPath(strPath));
        texts.push_back(QString::fromStdString(strPath));
    }
    auto pData = std::make_unique<QMimeData>();
    pData->setUrls(urls);
    pData->setText(texts.join(QLatin1Char('\n')));
    return pData;
}

Qt::DropAction CopyDropAction(Qt::DropActions possible)
{
    return (possible & Qt::CopyAction) ? Qt::CopyAction : Qt::IgnoreAction;
}

void AnswerCopyDrag(QDragMoveEvent& event, bool bTaken, const std::string& strRefusal, QWidget& area, QWidget* pOwner)
{
    // A copy, never a move: the source keeps its files.
    if (bTaken && CopyDropAction(event.possibleActions()) != Qt::IgnoreAction) {
        event.setDropAction(Qt::CopyAction);
        event.accept();
        return;
    }
    event.ignore();
    if (!strRefusal.empty())
        ShowDragRefusal(QString::fromStdString(strRefusal), area.mapToGlobal(event.position().toPoint()), pOwner);
}

void ShowDragRefusal(const QString& strText, QPoint globalPos, QWidget* pOwner)
{
    // A tip of the same text for the same widget stays where it is while the
    // point is inside its rectangle: a rectangle of the point alone moves it
    // with every move of the drag.
    const QRect pointOnly = pOwner != nullptr ? QRect(pOwner->mapFromGlobal(globalPos), QSize(1, 1)) : QRect();
    QToolTip::showText(globalPos, strText, pOwner, pointOnly);
}

std::vector<std::string> ReadDropFiles(const QMimeData* pData, bool bIncludeFolders)
{
    std::vector<std::string> paths;
    if (!pData || !pData->hasUrls())
        return paths;
    for (const QUrl& url : pData->urls()) {
        const std::string strPath = PathOfUrl(url);
        if (strPath.empty())
            continue;
        if (!bIncludeFolders) {
            std::error_code error;
            if (!fs::is_regular_file(fs::status(strPath, error)))
                continue;
        }
        paths.push_back(strPath);
    }
    return paths;
}

namespace {

CopyWriteFunction g_pfnCopyWrite;

// Writes all bytes through the copy write (interrupted writes are
// continued); false with errno set.
bool WriteAll(int fd, const char* p, size_t nSize)
{
    return WriteAllBytes(fd, p, nSize, g_pfnCopyWrite);
}

// The bytes of sourceFd, from where it stands, into fd; false with errno.
bool CopyBytes(int sourceFd, int fd)
{
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const ssize_t n = ::read(sourceFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

// The plain file at source opened for reading, with its status; -1 with
// errno set (EISDIR or EINVAL for what is not a plain file).
int OpenSourceFile(const fs::path& source, struct stat& status)
{
    // Without waiting: a pipe or a device is refused, never waited on.
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool bStated = ::fstat(fd, &status) == 0;
    if (!bStated || !S_ISREG(status.st_mode)) {
        const int nError = !bStated ? errno : (S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        ::close(fd);
        errno = nError;
        return -1;
    }
    return fd;
}

// Copies a file to target through a temporary beside it: over the file
// there (which keeps its mode) with bReplace, else only while the name is
// free, with the source's permissions. 0 or the errno value of the failure;
// the temporary is gone either way.
int CopyFileWhole(const fs::path& source, const fs::path& target, bool bReplace)
{
    struct stat status { };
    const int sourceFd = OpenSourceFile(source, status);
    if (sourceFd < 0)
        return errno;
    CAtomicFile file;
    bool bDone = file.Open(target) && (bReplace || ::fchmod(file.GetFd(), status.st_mode & 0777) == 0)
        && CopyBytes(sourceFd, file.GetFd());
    bDone = bDone && (bReplace ? file.Commit() : file.CommitNew());
    const int nError = bDone ? 0 : errno;
    ::close(sourceFd);
    return nError;
}

// Copies the content of the folder source into the new, empty folder
// target: files (flushed to the disk), links as links, folders with their
// content, each with its source's permissions (a folder's once it is
// filled). 0 or the errno value of the first failure (ENOTSUP for an entry
// that is neither a file, a folder nor a link).
int CopyFolderContent(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    fs::directory_iterator it(source, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path from = it->path();
        const fs::path to = target / from.filename();
        struct stat status { };
        if (::lstat(from.c_str(), &status) != 0)
            return errno;
        if (S_ISLNK(status.st_mode)) {
            fs::copy_symlink(from, to, error);
            if (error)
                return error.value();
        } else if (S_ISDIR(status.st_mode)) {
            if (::mkdir(to.c_str(), 0700) != 0)
                return errno;
            if (const int nError = CopyFolderContent(from, to); nError != 0)
                return nError;
            if (::chmod(to.c_str(), status.st_mode & 07777) != 0)
                return errno;
        } else if (S_ISREG(status.st_mode)) {
            struct stat opened { };
            const int sourceFd = OpenSourceFile(from, opened);
            if (sourceFd < 0)
                return errno;
            const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            bool bDone
                = fd >= 0 && CopyBytes(sourceFd, fd) && ::fchmod(fd, opened.st_mode & 0777) == 0 && ::fsync(fd) == 0;
            int nError = bDone ? 0 : errno;
            ::close(sourceFd);
            if (fd >= 0 && ::close(fd) != 0 && nError == 0)
                nError = errno;
            if (nError != 0)
                return nError;
        } else {
            return ENOTSUP;
        }
    }
    return error ? error.value() : 0;
}

// Copies a folder with its content to target, a name that must stay free:
// filled under a temporary name beside it and renamed only when complete.
// 0 or the errno value of the failure; nothing is left behind then.
int CopyFolderWhole(const fs::path& source, const fs::path& target)
{
    struct stat status { };
    if (::stat(source.c_str(), &status) != 0)
        return errno;
    fs::path parent = target.parent_path();
    if (parent.empty())
        parent = ".";
    std::string strTemp = (parent / (CAtomicFile::TempPrefix(target.filename().string()) + "XXXXXX")).string();
    if (::mkdtemp(strTemp.data()) == nullptr)
        return errno;
    int nError = CopyFolderContent(source, strTemp);
    if (nError == 0 && ::chmod(strTemp.c_str(), status.st_mode & 07777) != 0)
        nError = errno;
    if (nError == 0 && !RenameNoReplace(strTemp, target.string()))
        nError = errno;
    if (nError != 0) {
        std::error_code error;
        fs::remove_all(strTemp, error);
        return nError;
    }
    // The rename reaches the disk with the folder it was made in.
    const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

QString SystemReason(int nError)
{
    const std::string strSystem = FormatSystemError(nError);
    return strSystem.empty() ? QStringLiteral("the system refused it (error %1)").arg(nError)
                             : QString::fromStdString(strSystem);
}

} // namespace

CopyWriteFunction SetCopyWriteFunction(CopyWriteFunction pfnWrite)
{
    return std::exchange(g_pfnCopyWrite, std::move(pfnWrite));
}

SCopyResult CopyFilesInto(const std::vector<std::string>& sources, const std::string& strFolder,
    bool bRenameOnCollision, const std::function<bool(const std::string&)>& bReplace)
{
    SCopyResult result;
    const fs::path folder(strFolder);
    const auto fail = [&result](const std::string& strSource, const QString& strReason) {
        result.failed.push_back(strSource);
        result.failedReasons.push_back(strReason.toStdString());
    };
    for (const auto& strSource : sources) {
        std::error_code error;
        fs::path source(strSource);
        if (!source.has_filename())
            source = source.parent_path();
        const fs::file_status status = fs::status(source, error);
        if (error || !fs::exists(status)) {
            fail(strSource, SystemReason(error ? error.value() : ENOENT));
            continue;
        }
        const bool bFolder = fs::is_directory(status);
        if (bFolder && IsSameOrBelow(source, folder)) {
            fail(strSource, QStringLiteral("a folder cannot be copied into itself"));
            continue;
        }
        fs::path target = folder / source.filename();
        bool bReplaceExisting = false;
        if (fs::exists(fs::symlink_status(target, error))) {
            const bool bSame = fs::equivalent(source, target, error);
            if (bRenameOnCollision || bSame) {
                target = folder / NameForCopy(source.filename().string(), [&folder](const std::string& strName) {
                    std::error_code e;
                    return fs::exists(fs::symlink_status(folder / strName, e));
                });
            } else if (bReplace && bReplace(source.filename().string())) {
                bReplaceExisting = true;
            } else {
                result.skipped.push_back(strSource);
                continue;
            }
        }
        if (bFolder && bReplaceExisting) {
            result.skipped.push_back(strSource);
            continue;
        }
        const int nError = bFolder ? CopyFolderWhole(source, target) : CopyFileWhole(source, target, bReplaceExisting);
        if (nError != 0)
            fail(strSource, SystemReason(nError));
        else
            result.created.push_back(target.string());
    }
    return result;
}

SRenameOutcome RenameInFolder(const std::string& strPath, const std::string& strTyped, bool bKeepExtension)
{
    SRenameOutcome outcome;
    const fs::path path(strPath);
    if (strTyped.empty())
        return outcome;
    // A file's own extension, without its dot (none for a folder or a name
    // without one).
    std::string strExtension;
    std::error_code statusError;
    if (bKeepExtension && path.has_extension() && !fs::is_directory(fs::symlink_status(path, statusError)))
        strExtension = path.extension().string().substr(1);
    const std::string strNewName = strExtension.empty() ? strTyped : NameWithTypeExtension(strTyped, { strExtension });
    if (strNewName == path.filename().string())
        return outcome;
    // Only spaces before the extension (the typed name itself when it was
    // added).
    const size_t nStemLength = strNewName == strTyped && !strExtension.empty()
        ? strNewName.size() - strExtension.size() - 1
        : strTyped.size();
    if (strNewName.find_first_not_of(" \t") >= nStemLength) {
        outcome.result = ERenameResult::BlankName;
        return outcome;
    }
    if (strNewName == "." || strNewName == ".." || strNewName.find('/') != std::string::npos
        || strNewName.find('\0') != std::string::npos) {
        outcome.result = ERenameResult::InvalidName;
        return outcome;
    }
    const fs::path target = path.parent_path() / strNewName;
    if (RenameNoReplace(strPath, target.string())) {
        outcome.result = ERenameResult::Renamed;
        outcome.strNewPath = target.string();
        return outcome;
    }
    const int nError = errno;
    if (nError == EEXIST || nError == ENOTEMPTY) {
        outcome.result = ERenameResult::NameTaken;
        std::error_code error;
        outcome.bTakenByFolder = fs::is_directory(fs::symlink_status(target, error));
        return outcome;
    }
    outcome.result = ERenameResult::SystemError;
    outcome.nError = nError;
    return outcome;
}

std::string TrashFolderFor(const std::string& strPath)
{
    struct stat fileStatus { };
    if (::lstat(strPath.c_str(), &fileStatus) != 0)
        return std::string();
    std::string strHome;
    const char* pDataHome = ::getenv("XDG_DATA_HOME");
    if (pDataHome && pDataHome[0] == '/') {
        strHome = pDataHome;
    } else {
        const char* pHome = ::getenv("HOME");
        if (!pHome || pHome[0] != '/')
            return std::string();
        strHome = std::string(pHome) + "/.local/share";
    }
    std::error_code error;
    fs::create_directories(strHome, error);
    struct stat homeStatus { };
    if (::stat(strHome.c_str(), &homeStatus) == 0 && homeStatus.st_dev == fileStatus.st_dev)
        return strHome + "/Trash";

    // Another file system: its own trash at the top of that file system.
    fs::path top = fs::absolute(fs::path(strPath), error).parent_path();
    for (;;) {
        const fs::path parent = top.parent_path();
        struct stat parentStatus { };
        if (parent == top || ::stat(parent.c_str(), &parentStatus) != 0 || parentStatus.st_dev != fileStatus.st_dev)
            break;
        top = parent;
    }
    return (top / (".Trash-" + std::to_string(::getuid()))).string();
}

namespace {

// A trash folder of our own: a real folder (not a link) owned by this user.
bool PrepareTrashFolder(const std::string& strTrash)
{
    for (const std::string& strDir : { strTrash, strTrash + "/files", strTrash + "/info" }) {
        if (::mkdir(strDir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat status { };
        if (::lstat(strDir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
            return false;
    }
    return true;
}

std::string TrashInfoText(const std::string& strPath)
{
    std::error_code error;
    const std::string strAbsolute = fs::absolute(fs::path(strPath), error).lexically_normal().string();
    // The path's own bytes, percent-encoded: a byte that is no UTF-8 is
    // kept as such, so that a restore puts the file back under its name.
    const QByteArray encoded = QByteArray::fromStdString(strAbsolute).toPercentEncoding("/");
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + encoded.toStdString() + "\nDeletionDate=" + date + "\n";
}

bool TrashOne(const std::string& strPath)
{
    std::string strName = fs::path(strPath).filename().string();
    if (strName.empty() || strName == "." || strName == "..")
        return false;
    const std::string strTrash = TrashFolderFor(strPath);
    if (strTrash.empty() || !PrepareTrashFolder(strTrash))
        return false;
    const std::string strInfo = TrashInfoText(strPath);
    for (int n = 1; n < 10000; ++n) {
        std::string strCandidate = strName;
        if (n > 1) {
            const size_t nDot = strName.rfind('.');
            strCandidate = (nDot != std::string::npos && nDot > 0)
                ? strName.substr(0, nDot) + "." + std::to_string(n) + strName.substr(nDot)
                : strName + "." + std::to_string(n);
        }
        // The record is made first, whole, under a name no entry has: it
        // reserves the name (a record that appears meanwhile is never
        // replaced).
        const std::string strInfoPath = strTrash + "/info/" + strCandidate + ".trashinfo";
        CAtomicFile record;
        if (!record.Open(strInfoPath) || !record.Write(strInfo.data(), strInfo.size()))
            return false;
        if (!record.CommitNew()) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const std::string strTarget = strTrash + "/files/" + strCandidate;
        if (RenameNoReplace(strPath, strTarget))
            return true;
        const int nError = errno;
        ::unlink(strInfoPath.c_str());
        if (nError == EEXIST)
            continue;
        return false;
    }
    return false;
}

} // namespace

std::vector<std::string> MoveToTrash(const std::vector<std::string>& paths)
{
    std::vector<std::string> left;
    for (const auto& strPath : paths) {
        if (!TrashOne(strPath))
            left.push_back(strPath);
    }
    return left;
}

QString TrashQuestion(const std::vector<std::string>& paths)
{
    return paths.size() == 1 ? QStringLiteral("Move \"%1\" to the trash?").arg(QString::fromStdString(paths[0]))
                             : QStringLiteral("Move these %1 items to the trash?").arg(paths.size());
}

QString ReplaceQuestion(const std::string& strName)
{
    return QStringLiteral("\"%1\" already exists in this folder. Replace it?").arg(QString::fromStdString(strName));
}

namespace {

// Names for a box, one a line.
QString Lines(const std::vector<std::string>& paths)
{
    QStringList lines;
    for (const std::string& strPath : paths)
        lines.append(QString::fromStdString(strPath));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString LeftInPlaceWarning(const std::vector<std::string>& left)
{
    return QStringLiteral("These items could not be moved to the trash and were left where they are:\n%1")
        .arg(Lines(left));
}

QString NotCopiedWarning(const SCopyResult& result)
{
    // One reason for all is said once.
    bool bOneReason = result.failedReasons.size() == result.failed.size() && !result.failedReasons.empty();
    for (const std::string& strReason : result.failedReasons)
        bOneReason = bOneReason && strReason == result.failedReasons.front();
    QString strText = bOneReason
        ? QStringLiteral("These items could not be copied: %1.").arg(QString::fromStdString(result.failedReasons[0]))
        : QStringLiteral("These items could not be copied:");
    for (size_t i = 0; i < result.failed.size(); ++i) {
        strText += QLatin1Char('\n') + QString::fromStdString(result.failed[i]);
        if (!bOneReason && i < result.failedReasons.size())
            strText += QStringLiteral(": ") + QString::fromStdString(result.failedReasons[i]) + QLatin1Char('.');
    }
    if (result.created.empty())
        return strText + QStringLiteral("\n\nNothing was copied.");
    // The entries made are all in the folder copied into.
    strText += QStringLiteral("\n\nThese items were copied into %1:")
                   .arg(QString::fromStdString(fs::path(result.created.front()).parent_path().string()));
    for (const std::string& strPath : result.created)
        strText += QLatin1Char('\n') + QString::fromStdString(fs::path(strPath).filename().string());
    return strText;
}

void ReportRenameFailure(QObject* pContext, const QString& strText)
{
    if (strText.isEmpty())
        return;
    QMetaObject::invokeMethod(
        pContext, [strText] { ShowMessageBox(strText.toStdString(), MB_OK | MB_ICONWARNING); }, Qt::QueuedConnection);
}

QString RenameFailureText(const std::string& strPath, const std::string& strNewName, const SRenameOutcome& outcome)
{
    QString strReason;
    switch (outcome.result) {
    case ERenameResult::Renamed:
    case ERenameResult::Unchanged:
        return QString();
    case ERenameResult::InvalidName: {
        const std::string strFault = FileNamePartFault(strNewName);
        strReason = !strFault.empty()
            ? QString::fromStdString(strFault)
            : QStringLiteral("\".\" and \"..\" are the names of a folder itself and of the folder above it.");
        break;
    }
    case ERenameResult::BlankName:
        strReason = strNewName.find_first_not_of(" \t") == std::string::npos
            ? QStringLiteral("a name cannot be only spaces.")
            : QStringLiteral("a name needs more than spaces before its extension.");
        break;
    case ERenameResult::NameTaken:
        strReason = outcome.bTakenByFolder ? QStringLiteral("a folder of that name already exists.")
                                           : QStringLiteral("a file of that name already exists.");
        break;
    case ERenameResult::SystemError: {
        const std::string strSystem = FormatSystemError(outcome.nError);
        strReason = strSystem.empty() ? QStringLiteral("the system refused it (error %1).").arg(outcome.nError)
                                      : QString::fromStdString(strSystem) + QLatin1Char('.');
        break;
    }
    }
    // A name with a 0 in it is shown up to the 0.
    return QStringLiteral("Cannot rename \"%1\" to \"%2\": %3")
        .arg(QString::fromStdString(fs::path(strPath).filename().string()), QString::fromUtf8(strNewName.c_str()),
            strReason);
}
