/*
 * OpenRegularFile is the common entry: the stream opener wraps its descriptor with fdopen, and
 * ReadRegularFile reads it in 64 KiB chunks into a vector. Failures come back through errno or the
 * result, and errno is restored after close so the caller sees the first error.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFile(const std::string& strPath)
{
    struct stat status { };
    if (::stat(strPath.c_str(), &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting if a FIFO took the name after the stat; O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int nFlags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || nFlags < 0
        || ::fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) != 0) {
        // A wrong type reports EINVAL; otherwise the errno from the failed fstat or fcntl is kept.
        const int nError = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = nError;
        return -1;
    }
    return fd;
}

FILE* OpenRegularFileStream(const std::string& strPath)
{
    const int fd = OpenRegularFile(strPath);
    if (fd < 0)
        return nullptr;
    FILE* pFile = ::fdopen(fd, "rb");
    if (pFile == nullptr) {
        const int nError = errno;
        ::close(fd);
        errno = nError;
    }
    return pFile;
}

int ReadRegularFile(const std::string& strPath, std::vector<uint8_t>& bytes, uintmax_t nMaxBytes)
{
    bytes.clear();
    const int fd = OpenRegularFile(strPath);
    if (fd < 0) {
        int nError = errno;
        struct stat status { };
        // OpenRegularFile gives EINVAL for a folder and a FIFO alike, so a second stat turns the
        // folder case into EISDIR.
        if (nError == EINVAL && ::stat(strPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            nError = EISDIR;
        return nError;
    }
    int nError = 0;
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        nError = errno;
    else if (static_cast<uintmax_t>(status.st_size) > nMaxBytes)
        nError = EFBIG;
    // reserve and insert may throw bad_alloc; catching it here lets the descriptor still be closed
    // below.
    try {
        if (nError == 0)
            bytes.reserve(static_cast<size_t>(status.st_size));
        uint8_t buffer[65536];
        while (nError == 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno != EINTR)
                    nError = errno;
                continue;
            }
            // The file may have grown since it was measured.
            if (bytes.size() + static_cast<size_t>(n) > nMaxBytes)
                nError = EFBIG;
            else
                bytes.insert(bytes.end(), buffer, buffer + n);
        }
    } catch (const std::bad_alloc&) {
        nError = ENOMEM;
    }
    ::close(fd);
    if (nError != 0)
        bytes.clear();
    return nError;
}
