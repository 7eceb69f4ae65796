#include "platform/LinkSocket.h"
#include "platform/RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void SetError(std::string* pError, std::string strText)
{
    if (pError != nullptr)
        *pError = std::move(strText);
}

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is ready for events or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p { fd, events, 0 };
        const int r = ::poll(&p, 1, MsLeft(deadline));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool WriteAll(int fd, const uint8_t* p, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLIN, deadline))
                return false;
        } else {
            return false; // closed or failed
        }
    }
    return true;
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

bool PeerIsThisUser(int fd)
{
    ucred cred {};
    socklen_t n = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0 && cred.uid == ::geteuid();
}

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// The socket path of strName; empty when no safe runtime folder exists.
std::filesystem::path SocketPath(const std::string& strName, std::string* pError)
{
    const std::filesystem::path folder = GetUserRuntimeFolder(pError);
    return folder.empty() ? folder : folder / strName;
}

class CFd {
public:
    explicit CFd(int fd)
        : m_fd(fd)
    {
    }
    ~CFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Connects to strName's socket within the deadline. On success the
// connected socket is in fd.
ELinkResult Connect(const std::string& strName, Clock::time_point deadline, int& fd)
{
    fd = -1;
    std::string strError;
    const std::filesystem::path path = SocketPath(strName, &strError);
    if (path.empty())
        return ELinkResult::Refused;
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return ELinkResult::NotFound;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return ELinkResult::Refused;
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return ELinkResult::NotFound;
    for (;;) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0)
            return ELinkResult::NotFound;
        if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            if (!PeerIsThisUser(s)) {
                ::close(s);
                return ELinkResult::Refused;
            }
            fd = s;
            return ELinkResult::Answered;
        }
        const int nError = errno;
        ::close(s);
        // A full backlog: the server is busy or hung; try again until the
        // deadline.
        if ((nError == EAGAIN || nError == EINTR) && MsLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        return (nError == EAGAIN) ? ELinkResult::NoAnswer : ELinkResult::NotFound;
    }
}

ELinkResult Exchange(const std::string& strName, const SLinkRequest& request, int nTimeoutMs, int32_t* pAnswer)
{
    if (request.payload.size() > kMaxLinkPayload)
        return ELinkResult::Refused;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, nTimeoutMs));
    int fd = -1;
    const ELinkResult r = Connect(strName, deadline, fd);
    if (r != ELinkResult::Answered)
        return r;
    CFd hold(fd);
    uint8_t header[12];
    PutU32(header, request.nMsg);
    PutU32(header + 4, request.wParam);
    PutU32(header + 8, static_cast<uint32_t>(request.payload.size()));
    if (!WriteAll(fd, header, sizeof(header), deadline)
        || !WriteAll(fd, request.payload.data(), request.payload.size(), deadline))
        return ELinkResult::NoAnswer;
    if (pAnswer == nullptr)
        return ELinkResult::Answered;
    uint8_t answer[4];
    if (!ReadAll(fd, answer, sizeof(answer), deadline))
        return ELinkResult::NoAnswer;
    *pAnswer = static_cast<int32_t>(GetU32(answer));
    return ELinkResult::Answered;
}

} // namespace

uint32_t RegisterLinkMessage(const std::string& strName)
{
    if (strName == "VELANTRIX_EDITOR_1")
        return LINK_MSG_EDITOR;
    if (strName == "VELANTRIX_EXPLORER_1")
        return LINK_MSG_EXPLORER;
    if (strName == "VELANTRIX_EDITOR_TRANSFER_1")
        return LINK_MSG_EDITOR_TRANSFER;
    if (strName == "VELANTRIX_EXPLORER_TRANSFER_1")
        return LINK_MSG_EXPLORER_TRANSFER;
    return 0;
}

CLinkServer::~CLinkServer()
{
    Close();
}

bool CLinkServer::Listen(const std::string& strName, std::string* pError)
{
    Close();
    const std::filesystem::path path = SocketPath(strName, pError);
    if (path.empty())
        return false;
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) {
        SetError(pError, "socket path too long: " + path.string());
        return false;
    }
    struct stat st { };
    if (::lstat(path.c_str(), &st) == 0) {
        int fd = -1;
        if (Connect(strName, Clock::now() + std::chrono::milliseconds(200), fd) == ELinkResult::Answered) {
            ::close(fd);
            SetError(pError, "another program listens on " + path.string());
            return false;
        }
        ::unlink(path.c_str()); // left by a program that ended
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(pError, std::string("socket: ") + std::strerror(errno));
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0600) != 0
        || ::listen(fd, 16) != 0) {
        SetError(pError, "cannot listen on " + path.string() + ": " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    struct stat bound { };
    if (::lstat(path.c_str(), &bound) != 0) {
        SetError(pError, "cannot listen on " + path.string() + ": " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_strPath = path.string();
    m_nDev = bound.st_dev;
    m_nIno = bound.st_ino;
    return true;
}

bool CLinkServer::IsSocketFileOurs() const
{
    struct stat st { };
    return m_fd >= 0 && ::lstat(m_strPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_nDev
        && st.st_ino == m_nIno;
}

int CLinkServer::AcceptOne()
{
    while (m_fd >= 0) {
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (PeerIsThisUser(c))
            return c;
        ::close(c);
    }
    return -1;
}

int CLinkServer::ServePending(const Handler& handler, int nTimeoutMs)
{
    int nServed = 0;
    while (m_fd >= 0) {
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            break; // nothing more waits (or the socket failed)
        }
        CFd hold(c);
        if (!PeerIsThisUser(c))
            continue;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, nTimeoutMs));
        uint8_t header[12];
        if (!ReadAll(c, header, sizeof(header), deadline))
            continue;
        SLinkRequest request;
        request.nMsg = GetU32(header);
        request.wParam = GetU32(header + 4);
        const uint32_t nPayload = GetU32(header + 8);
        if (nPayload > kMaxLinkPayload)
            continue;
        request.payload.resize(nPayload);
        if (!ReadAll(c, request.payload.data(), nPayload, deadline))
            continue;
        const int32_t nAnswer = handler(request);
        ++nServed;
        uint8_t answer[4];
        PutU32(answer, static_cast<uint32_t>(nAnswer));
        WriteAll(c, answer, sizeof(answer), deadline);
    }
    return nServed;
}

void CLinkServer::Close()
{
    if (m_fd < 0)
        return;
    // Remove the socket file only while it is still the one we bound.
    if (IsSocketFileOurs())
        ::unlink(m_strPath.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_strPath.clear();
    m_nDev = 0;
    m_nIno = 0;
}

CLinkService::~CLinkService()
{
    Stop();
}

bool CLinkService::Start(const std::string& strName, Handler handler, int nReadTimeoutMs, std::string* pError)
{
    Stop();
    if (!m_server.Listen(strName, pError))
        return false;
    if (::pipe2(m_wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        SetError(pError, std::string("pipe: ") + std::strerror(errno));
        m_server.Close();
        return false;
    }
    m_strName = strName;
    m_handler = std::move(handler);
    m_nReadTimeoutMs = std::max(1, nReadTimeoutMs);
    m_bStop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CLinkService::Stop()
{
    if (m_thread.joinable()) {
        m_bStop = true;
        const uint8_t b = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFds[1], &b, 1);
        m_thread.join();
    }
    for (int& fd : m_wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    m_server.Close();
}

namespace {

// One connection being read: the 12-byte header, then the payload.
struct SLinkConnection {
    int fd = -1;
    Clock::time_point deadline;
    uint8_t header[12] = {};
    size_t nHeader = 0;
    SLinkRequest request;
    size_t nPayload = 0;
    bool bHaveHeader = false;
};

// Reads what has arrived. 1: the request is complete; 0: more to come;
// -1: the peer closed, failed or sent a request too large.
int ReadSome(SLinkConnection& c)
{
    for (;;) {
        uint8_t* p;
        size_t n;
        if (!c.bHaveHeader) {
            p = c.header + c.nHeader;
            n = sizeof(c.header) - c.nHeader;
        } else {
            p = c.request.payload.data() + c.nPayload;
            n = c.request.payload.size() - c.nPayload;
        }
        if (n == 0 && c.bHaveHeader)
            return 1;
        const ssize_t r = ::recv(c.fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (r <= 0)
            return -1;
        if (!c.bHaveHeader) {
            c.nHeader += static_cast<size_t>(r);
            if (c.nHeader == sizeof(c.header)) {
                c.request.nMsg = GetU32(c.header);
                c.request.wParam = GetU32(c.header + 4);
                const uint32_t nSize = GetU32(c.header + 8);
                if (nSize > kMaxLinkPayload)
                    return -1;
                c.request.payload.resize(nSize);
                c.bHaveHeader = true;
            }
        } else {
            c.nPayload += static_cast<size_t>(r);
        }
    }
}

} // namespace

void CLinkService::Run()
{
    std::vector<SLinkConnection> connections;
    Clock::time_point nextCheck = Clock::now() + std::chrono::milliseconds(nCheckIntervalMs);
    bool bReported = false;
    while (!m_bStop) {
        std::vector<pollfd> fds;
        fds.push_back({ m_wakeFds[0], POLLIN, 0 });
        fds.push_back({ m_server.GetFd(), POLLIN, 0 });
        for (const SLinkConnection& c : connections)
            fds.push_back({ c.fd, POLLIN, 0 });
        Clock::time_point wake = nextCheck;
        for (const SLinkConnection& c : connections)
            wake = std::min(wake, c.deadline);
        const int r = ::poll(fds.data(), fds.size(), std::clamp(MsLeft(wake), 1, 500));
        if (m_bStop)
            break;
        if (r < 0 && errno != EINTR)
            break;

        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < connections.size();) {
            SLinkConnection& c = connections[i];
            const short revents = fds[i + 2].revents;
            int state = 0;
            if (r > 0 && revents != 0)
                state = ReadSome(c);
            if (state == 1) {
                const int32_t nAnswer = m_handler ? m_handler(c.request) : 0;
                uint8_t answer[4];
                PutU32(answer, static_cast<uint32_t>(nAnswer));
                WriteAll(c.fd, answer, sizeof(answer), Clock::now() + std::chrono::milliseconds(200));
            }
            if (state != 0 || now >= c.deadline) {
                ::close(c.fd);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            } else {
                ++i;
            }
        }

        if (r > 0 && (fds[1].revents & POLLIN) != 0) {
            for (int c; (c = m_server.AcceptOne()) >= 0;) {
                if (connections.size() >= kMaxConnections) {
                    ::close(c);
                    continue;
                }
                SLinkConnection conn;
                conn.fd = c;
                conn.deadline = now + std::chrono::milliseconds(m_nReadTimeoutMs);
                connections.push_back(std::move(conn));
            }
        }
        if (fds[0].revents != 0) {
            uint8_t drain[16];
            while (::read(m_wakeFds[0], drain, sizeof(drain)) > 0) { }
        }

        if (now >= nextCheck) {
            nextCheck = now + std::chrono::milliseconds(nCheckIntervalMs);
            if (!m_server.IsSocketFileOurs()) {
                // Removed or replaced: listen again, so that a second program
                // can still reach this one.
                std::string strError;
                if (m_server.Listen(m_strName, &strError))
                    bReported = false;
                else if (!bReported) {
                    std::fprintf(stderr, "link: cannot listen again as %s: %s\n", m_strName.c_str(), strError.c_str());
                    bReported = true;
                }
            }
        }
    }
    for (SLinkConnection& c : connections)
        ::close(c.fd);
}

ELinkResult LinkSend(const std::string& strName, const SLinkRequest& request, int nTimeoutMs, int32_t* pAnswer)
{
    int32_t nAnswer = 0;
    const ELinkResult r = Exchange(strName, request, nTimeoutMs, &nAnswer);
    if (r == ELinkResult::Answered && pAnswer != nullptr)
        *pAnswer = nAnswer;
    return r;
}

ELinkResult LinkPost(const std::string& strName, const SLinkRequest& request, int nTimeoutMs)
{
    return Exchange(strName, request, nTimeoutMs, nullptr);
}

bool LinkProbe(const std::string& strName, uint32_t nMsg, int nTimeoutMs)
{
    SLinkRequest request;
    request.nMsg = nMsg;
    int32_t nAnswer = 0;
    return LinkSend(strName, request, nTimeoutMs, &nAnswer) == ELinkResult::Answered
        && static_cast<uint32_t>(nAnswer) == nMsg;
}
