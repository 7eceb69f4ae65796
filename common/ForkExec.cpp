/*
 * Builds exec argument vectors and report pipes before a fork, and writes whole buffers using
 * write alone.
 */
#include "common/ForkExec.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CExecArgv::CExecArgv(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    m_strings.reserve(args.size() + 1);
    m_strings.push_back(program.string());
    m_strings.insert(m_strings.end(), args.begin(), args.end());
    m_argv.reserve(m_strings.size() + 1);
    // The pointers are taken only after every string is in place, so no later insertion moves the
    // buffers they point into.
    for (std::string& s : m_strings)
        m_argv.push_back(s.data());
    m_argv.push_back(nullptr);
}

bool OpenPipePair(int first[2], int second[2])
{
    if (::pipe2(first, O_CLOEXEC) != 0)
        return false;
    // The first pipe is closed again, so a failure leaves no descriptor open.
    if (::pipe2(second, O_CLOEXEC) != 0) {
        ::close(first[0]);
        ::close(first[1]);
        return false;
    }
    return true;
}

void WriteFully(int fd, const void* pData, size_t nSize)
{
    const char* p = static_cast<const char*>(pData);
    while (nSize > 0) {
        const ssize_t n = ::write(fd, p, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        nSize -= static_cast<size_t>(n);
    }
}
