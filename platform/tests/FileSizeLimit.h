#pragma once
// A file size limit for one scope: a write past it fails with EFBIG, as a
// disk that refuses more would, with no mount needed (the signal it would
// raise is ignored meanwhile). It holds for the whole process.

#include <csignal>
#include <sys/resource.h>

class CScopedFileSizeLimit {
public:
    explicit CScopedFileSizeLimit(rlim_t nBytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_pfnOld = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = nBytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~CScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_pfnOld);
    }
    CScopedFileSizeLimit(const CScopedFileSizeLimit&) = delete;
    CScopedFileSizeLimit& operator=(const CScopedFileSizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_pfnOld)(int) = nullptr;
};
