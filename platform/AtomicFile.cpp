#include "platform/AtomicFile.h"

#include "platform/NumberText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kTempMark[] = ".vxsave-";
// The characters mkstemp puts in place of "XXXXXX".
constexpr size_t kUniqueLength = 6;

// The process's umask, read without changing it (the umask call would race
// with files other threads create meanwhile); 022 when it cannot be read.
mode_t ReadUmask()
{
    FILE* pFile = std::fopen("/proc/self/status", "re");
    if (pFile == nullptr)
        return 022;
    mode_t mask = 022;
    char line[256];
    while (std::fgets(line, sizeof line, pFile) != nullptr) {
        if (std::strncmp(line, "Umask:", 6) == 0) {
            // "Umask:\t0022\n": the octal number between the blanks and
            // the line's end.
            std::string_view field(line + 6);
            field = field.substr(0, field.find('\n'));
            const size_t nFirst = field.find_first_not_of(" \t");
            uint32_t nMask = 0;
            if (nFirst != std::string_view::npos && ReadNumber(field.substr(nFirst), nMask, 8))
                mask = static_cast<mode_t>(nMask) & 0777;
            break;
        }
    }
    std::fclose(pFile);
    return mask;
}

bool IsUniquePart(const char* psz)
{
    size_t n = 0;
    for (; psz[n] != '\0'; ++n) {
        const char c = psz[n];
        const bool bAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!bAlnum)
            return false;
    }
    return n == kUniqueLength;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int LockExclusive(int fd, bool bWait)
{
    int r;
    do {
        r = ::flock(fd, LOCK_EX | (bWait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    return r;
}

// Removes the temporaries with the prefix in the folder that no running
// save holds: regular files of this user, reached without following a link.
void RemoveStaleTemporaries(int dirFd, const std::string& strPrefix)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* pDir = ::fdopendir(listFd);
    if (pDir == nullptr) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const char* pszName = pEntry->d_name;
        if (std::strncmp(pszName, strPrefix.c_str(), strPrefix.size()) == 0 && IsUniquePart(pszName + strPrefix.size()))
            stale.emplace_back(pszName);
    }
    ::closedir(pDir);

    const uid_t uid = ::geteuid();
    for (const std::string& strName : stale) {
        const int fd = ::openat(dirFd, strName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st { };
        struct stat now { };
        // A save that runs holds the lock until its rename; a killed one
        // held it no longer. The name is checked again under the lock, so
        // that only the very file examined is removed.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid && LockExclusive(fd, false) == 0
            && ::fstatat(dirFd, strName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, now))
            ::unlinkat(dirFd, strName.c_str(), 0);
        ::close(fd);
    }
}

} // namespace

std::string CAtomicFile::TempPrefix(const std::string& strTargetName)
{
    // NAME_MAX less the dot, the mark and the unique part.
    constexpr size_t kMaxKept = NAME_MAX - 1 - (sizeof kTempMark - 1) - kUniqueLength;
    size_t nKept = strTargetName.size();
    if (nKept > kMaxKept) {
        nKept = kMaxKept;
        // Never half a UTF-8 sequence.
        while (nKept > 0 && (static_cast<unsigned char>(strTargetName[nKept]) & 0xC0) == 0x80)
            --nKept;
    }
    return "." + strTargetName.substr(0, nKept) + kTempMark;
}

CAtomicFile::~CAtomicFile()
{
    Discard();
}

bool CAtomicFile::Open(const fs::path& target)
{
    Discard();
    const std::string strName = target.filename().string();
    if (strName.empty() || strName == "." || strName == "..") {
        errno = EISDIR;
        return false;
    }
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        return false;
    m_target = target;

    const std::string strPrefix = TempPrefix(strName);
    RemoveStaleTemporaries(m_dirFd, strPrefix);

    // The mode of the file replaced (its permission bits), else that of a
    // new file.
    struct stat old { };
    const bool bReplaces = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const mode_t mode = bReplaces ? (old.st_mode & 0777) : (0666 & ~ReadUmask());

    for (int nTry = 0; nTry < 100; ++nTry) {
        std::string strTemp = (folder / (strPrefix + "XXXXXX")).string();
        const int fd = ::mkostemp(strTemp.data(), O_CLOEXEC);
        if (fd < 0) {
            const int nError = errno;
            Discard();
            errno = nError;
            return false;
        }
        m_fd = fd;
        m_tempPath = strTemp;
        // Another save's clean-up may have taken the new file for a stale
        // one before the lock was held: then it is made anew.
        struct stat own { };
        struct stat named { };
        if (LockExclusive(fd, true) != 0 || ::fstat(fd, &own) != 0) {
            const int nError = errno;
            Discard();
            errno = nError;
            return false;
        }
        const std::string strTempName = m_tempPath.filename().string();
        if (::fstatat(m_dirFd, strTempName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(own, named)) {
            ::close(m_fd);
            m_fd = -1;
            m_tempPath.clear();
            continue;
        }
        // The group of the file replaced where the user may give it, else
        // the user's own (the mode is set after: a change of group clears
        // some of its bits).
        if (bReplaces && old.st_gid != own.st_gid) {
            [[maybe_unused]] const int nGroupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        if (::fchmod(fd, mode) != 0) {
            const int nError = errno;
            Discard();
            errno = nError;
            return false;
        }
        return true;
    }
    Discard();
    errno = EEXIST;
    return false;
}

bool WriteAllBytes(
    int fd, const void* pData, size_t nSize, const std::function<ssize_t(int, const void*, size_t)>& pfnWrite)
{
    const auto* p = static_cast<const char*>(pData);
    while (nSize > 0) {
        const ssize_t n = pfnWrite ? pfnWrite(fd, p, nSize) : ::write(fd, p, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        nSize -= static_cast<size_t>(n);
    }
    return true;
}

bool CAtomicFile::Write(const void* pData, size_t nSize)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    return WriteAllBytes(m_fd, pData, nSize);
}

bool CAtomicFile::Commit()
{
    return CommitAs(true);
}

bool CAtomicFile::CommitNew()
{
    return CommitAs(false);
}

bool CAtomicFile::CommitAs(bool bReplace)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    auto fail = [this] {
        const int nError = errno;
        Discard();
        errno = nError;
        return false;
    };
    if (::fsync(m_fd) != 0)
        return fail();
    // The descriptor, and with it the lock, is held across the rename: a
    // clean-up of another save must never take the finished temporary for a
    // stale one.
    const std::string strTempName = m_tempPath.filename().string();
    const std::string strName = m_target.filename().string();
    if (bReplace) {
        if (::renameat(m_dirFd, strTempName.c_str(), m_dirFd, strName.c_str()) != 0)
            return fail();
    } else if (::renameat2(m_dirFd, strTempName.c_str(), m_dirFd, strName.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without the no-replace rename: a link fails on a
        // taken name as well; the temporary's name then goes.
        if ((errno != EINVAL && errno != ENOSYS)
            || ::linkat(m_dirFd, strTempName.c_str(), m_dirFd, strName.c_str(), 0) != 0)
            return fail();
        ::unlinkat(m_dirFd, strTempName.c_str(), 0);
    }
    m_tempPath.clear();
    ::close(m_fd);
    m_fd = -1;
    // The rename itself reaches the disk with the folder. The file is in
    // place whatever this gives.
    ::fsync(m_dirFd);
    ::close(m_dirFd);
    m_dirFd = -1;
    return true;
}

void CAtomicFile::Discard()
{
    const int nError = errno;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlinkat(m_dirFd, m_tempPath.filename().c_str(), 0);
        m_tempPath.clear();
    }
    if (m_dirFd >= 0) {
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    errno = nError;
}

bool WriteFileAtomically(const fs::path& target, const void* pData, size_t nSize)
{
    CAtomicFile file;
    return file.Open(target) && file.Write(pData, nSize) && file.Commit();
}

bool CopyFileAtomically(const fs::path& source, const fs::path& target)
{
    const int sourceFd = ::open(source.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (sourceFd < 0)
        return false;
    auto fail = [sourceFd] {
        const int nError = errno;
        ::close(sourceFd);
        errno = nError;
        return false;
    };
    struct stat st { };
    if (::fstat(sourceFd, &st) != 0)
        return fail();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return fail();
    }
    CAtomicFile file;
    if (!file.Open(target))
        return fail();
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const ssize_t n = ::read(sourceFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail();
        if (n == 0)
            break;
        if (!file.Write(buffer.data(), static_cast<size_t>(n)))
            return fail();
    }
    ::close(sourceFd);
    return file.Commit();
}

EFolderMade CreateFolderAtomically(const fs::path& folder, const std::function<void(const fs::path&)>& pfnFill)
{
    struct stat st { };
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EFolderMade::Existed;
        errno = ENOTDIR;
        return EFolderMade::Failed;
    }
    const std::string strName = folder.filename().string();
    if (strName.empty() || strName == "." || strName == "..") {
        errno = EINVAL;
        return EFolderMade::Failed;
    }
    fs::path parent = folder.parent_path();
    if (parent.empty())
        parent = ".";
    std::string strTemp = (parent / (CAtomicFile::TempPrefix(strName) + "XXXXXX")).string();
    if (::mkdtemp(strTemp.data()) == nullptr)
        return EFolderMade::Failed;
    const fs::path temp = strTemp;
    auto removeTemp = [&temp] {
        const int nError = errno;
        std::error_code ec;
        fs::remove_all(temp, ec);
        errno = nError;
    };
    // mkdtemp makes the folder private; the folder gets the mode a plain
    // mkdir would give it.
    if (::chmod(temp.c_str(), 0777 & ~ReadUmask()) != 0) {
        removeTemp();
        return EFolderMade::Failed;
    }
    if (pfnFill)
        pfnFill(temp);
    int nRenamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE);
    // A file system without the no-replace rename: a plain rename still
    // never replaces a folder that holds anything.
    if (nRenamed != 0 && (errno == EINVAL || errno == ENOSYS))
        nRenamed = ::rename(temp.c_str(), folder.c_str());
    if (nRenamed != 0) {
        const bool bTaken = errno == EEXIST || errno == ENOTEMPTY;
        removeTemp();
        if (bTaken && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return EFolderMade::Existed;
        return EFolderMade::Failed;
    }
    // The rename reaches the disk with the parent folder.
    const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return EFolderMade::Made;
}
