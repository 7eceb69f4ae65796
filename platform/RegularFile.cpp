#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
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
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int nFlags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || nFlags < 0
        || ::fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) != 0) {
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
