/*
 * Backs the named mutex with a lock file. TryLock finds the runtime folder, opens the file and
 * takes a non-blocking exclusive flock. The open descriptor in m_fd is the only record that the
 * lock is held. Lock polls TryLock until its deadline, and Unlock, which the destructor also runs,
 * releases and closes the descriptor.
 */
#include "platform/NamedMutex.h"
#include "platform/RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Lock file name: the mutex name with every character other than a letter,
// a digit, '-' or '.' turned into '_'.
std::string LockFileName(const std::string& strName)
{
    // Example: "app/main" gives "app_main.lock"; no '/' survives, so the file always stays
    // directly inside the runtime folder.
    std::string out = strName;
    for (char& c : out) {
        const bool bKeep
            = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!bKeep)
            c = '_';
    }
    return out + ".lock";
}

} // namespace

CNamedMutex::CNamedMutex(std::string strName)
    : m_strName(std::move(strName))
{
}

CNamedMutex::~CNamedMutex()
{
    Unlock();
}

CNamedMutex::EResult CNamedMutex::TryLock()
{
    if (m_fd >= 0)
        return EResult::Acquired;
    const std::filesystem::path folder = GetUserRuntimeFolder(&m_strError);
    if (folder.empty())
        return EResult::Error;
    const std::filesystem::path path = folder / LockFileName(m_strName);
    // O_NOFOLLOW refuses a symbolic link placed under the lock name, and O_CLOEXEC keeps the
    // descriptor, and with it the lock, out of started programs.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_strError = "cannot open " + path.string() + ": " + std::strerror(errno);
        return EResult::Error;
    }
    struct stat st { };
    // The checks run on the open descriptor, so the file tested is exactly the one about to be
    // locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        m_strError = path.string() + " is not a lock file of this user";
        return EResult::Error;
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int nError = errno;
        ::close(fd);
        // Only EWOULDBLOCK means another holder has the lock; any other flock error becomes Error
        // with its reason.
        if (nError == EWOULDBLOCK)
            return EResult::Busy;
        m_strError = "cannot lock " + path.string() + ": " + std::strerror(nError);
        return EResult::Error;
    }
    m_fd = fd;
    return EResult::Acquired;
}

CNamedMutex::EResult CNamedMutex::Lock(int nTimeoutMs)
{
    // A negative timeout counts as 0: one TryLock, then Busy if the lock is taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, nTimeoutMs));
    for (;;) {
        const EResult r = TryLock();
        if (r != EResult::Busy || std::chrono::steady_clock::now() >= deadline)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CNamedMutex::Unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
