/*
 * Carries small requests between the programs of one user over a local stream socket: a 12-byte
 * little-endian header (message id, parameter, payload length), then the payload, answered by
 * 32-bit words. Clients go through Exchange, which connects with Connect and then writes and reads
 * against one steady-clock deadline. CLinkServer owns the listening socket and records the device
 * and inode of the file it bound, so that it only unlinks or trusts its own file. CLinkService
 * runs Run on its own thread, polling every connection without blocking and handing complete
 * requests to the deferring handler or the plain one. CLinkReply carries a deferred answer back
 * and wakes the service through a pipe that both share.
 */
#include "platform/LinkSocket.h"
#include "platform/RuntimeFolder.h"

#include "platform/UniqueFd.h"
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

// The error text is optional: a caller passing null learns of failure only from the return value.
void SetError(std::string* pError, std::string strText)
{
    if (pError != nullptr)
        *pError = std::move(strText);
}

// Clamped to 0 once the deadline has passed, so poll makes a non-blocking check instead of getting
// a negative, unbounded timeout; fractions are truncated, so 1.9 ms left gives 1.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is ready for events or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    // On EINTR the wait restarts with the time left recomputed from the same deadline, so signals
    // never stretch it. POLLHUP and POLLERR also count as ready, and the send or recv that follows
    // reports the failure.
    for (;;) {
        pollfd p { fd, events, 0 };
        const int r = ::poll(&p, 1, MsLeft(deadline));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// For non-blocking sockets: EAGAIN parks in WaitFor until the socket is writable, so one deadline
// bounds the whole write. MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE.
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

// A return of 0 is an orderly close before n bytes came; it fails like an error.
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

// Reads nPayload bytes, growing the buffer only as they arrive.
bool ReadPayload(int fd, uint32_t nPayload, std::vector<uint8_t>& payload, Clock::time_point deadline)
{
    // Grows the buffer one chunk at a time, so a peer that declares 16 MiB and sends nothing costs
    // one chunk. A 200000-byte payload is read as 65536, 65536, 65536 and 3392 bytes.
    payload.clear();
    while (payload.size() < nPayload) {
        const size_t nHave = payload.size();
        const size_t nChunk = std::min<size_t>(kLinkReadChunk, nPayload - nHave);
        payload.resize(nHave + nChunk);
        if (!ReadAll(fd, payload.data() + nHave, nChunk, deadline))
            return false;
    }
    return true;
}

// Little-endian: byte 0 is the least significant, so 0xC101 goes out as 01 C1 00 00.
void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The inverse of PutU32.
uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

// SO_PEERCRED gives the peer's credentials; if getsockopt fails, the peer counts as another user.
bool PeerIsThisUser(int fd)
{
    ucred cred {};
    socklen_t n = sizeof(cred);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0 && cred.uid == ::geteuid();
}

// sun_path must hold the path and its terminating NUL, so a path as long as sun_path itself is
// refused.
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
    // An empty path is the failure signal; the reason comes from GetUserRuntimeFolder in *pError.
    const std::filesystem::path folder = GetUserRuntimeFolder(pError);
    return folder.empty() ? folder : folder / strName;
}

// Connects to strName's socket within the deadline. On success the
// connected socket is in fd.
ELinkResult Connect(const std::string& strName, Clock::time_point deadline, int& fd)
{
    // Set first, so every failure leaves fd at -1.
    fd = -1;
    std::string strError;
    const std::filesystem::path path = SocketPath(strName, &strError);
    // The folder's error text is dropped; no folder counts as Refused.
    if (path.empty())
        return ELinkResult::Refused;
    struct stat st { };
    // lstat sees a symbolic link as itself, so the S_ISSOCK check below refuses it.
    if (::lstat(path.c_str(), &st) != 0)
        return ELinkResult::NotFound;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return ELinkResult::Refused;
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return ELinkResult::NotFound;
    for (;;) {
        // Non-blocking, so connecting to a listener whose backlog is full fails with EAGAIN
        // instead of blocking.
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0)
            return ELinkResult::NotFound;
        if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            // Checked on the connected socket, because the file's owner need not be the process
            // that listens.
            if (!PeerIsThisUser(s)) {
                ::close(s);
                return ELinkResult::Refused;
            }
            fd = s;
            return ELinkResult::Answered;
        }
        // Saved before close, which may change errno.
        const int nError = errno;
        ::close(s);
        // A full backlog: the server is busy or hung; try again until the
        // deadline.
        if ((nError == EAGAIN || nError == EINTR) && MsLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // EAGAIN once time is up means a listener exists but is busy: NoAnswer. Any other error,
        // such as a socket file with no listener, is NotFound, and so is EINTR after the deadline.
        return (nError == EAGAIN) ? ELinkResult::NoAnswer : ELinkResult::NotFound;
    }
}

// A null pAnswer makes this a post: it returns once the request is written. One deadline covers
// connecting, writing and each answer read; only a progress word renews it.
ELinkResult Exchange(const std::string& strName, const SLinkRequest& request, int nTimeoutMs, int32_t* pAnswer,
    const std::function<bool(int32_t)>& pfnIsProgress = {}, pid_t* pPeerPid = nullptr)
{
    // Zeroed before any early return.
    if (pPeerPid != nullptr)
        *pPeerPid = 0;
    // Refused before connecting, as the server would drop such a request unanswered.
    if (request.payload.size() > kMaxLinkPayload)
        return ELinkResult::Refused;
    // A negative timeout counts as 0: a busy server then gives NoAnswer at once.
    const auto timeout = std::chrono::milliseconds(std::max(0, nTimeoutMs));
    Clock::time_point deadline = Clock::now() + timeout;
    int fd = -1;
    const ELinkResult r = Connect(strName, deadline, fd);
    if (r != ELinkResult::Answered)
        return r;
    // Closes the socket on every return below.
    CUniqueFd hold(fd);
    if (pPeerPid != nullptr) {
        ucred cred {};
        socklen_t n = sizeof(cred);
        // The pid stays 0 when getsockopt fails.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0)
            *pPeerPid = cred.pid;
    }
    uint8_t header[12];
    PutU32(header, request.nMsg);
    PutU32(header + 4, request.wParam);
    PutU32(header + 8, static_cast<uint32_t>(request.payload.size()));
    // A write that fails, even to a peer that closed, is NoAnswer.
    if (!WriteAll(fd, header, sizeof(header), deadline)
        || !WriteAll(fd, request.payload.data(), request.payload.size(), deadline))
        return ELinkResult::NoAnswer;
    // A post does not wait for the server to read or answer the request.
    if (pAnswer == nullptr)
        return ELinkResult::Answered;
    for (;;) {
        uint8_t answer[4];
        if (!ReadAll(fd, answer, sizeof(answer), deadline))
            return ELinkResult::NoAnswer;
        const int32_t nWord = static_cast<int32_t>(GetU32(answer));
        // A progress word is passed only to pfnIsProgress and restarts the full timeout from now:
        // with 5000 ms, a word at 4900 ms moves the deadline to 9900 ms.
        if (pfnIsProgress && pfnIsProgress(nWord)) {
            deadline = Clock::now() + timeout; // the server is still at work: wait for it again
            continue;
        }
        *pAnswer = nWord;
        return ELinkResult::Answered;
    }
}

} // namespace

// Plain string comparison against fixed constants; nothing is registered with the system, so every
// process built with this header gets the same ids.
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

// Close first, so a second Listen drops the socket of the first.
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
    // An existing file is probed with a 200 ms connect; any result other than Answered counts as
    // left over, and the file is unlinked.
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
    // chmod comes before listen, so no connection is queued before the file is owner-only. With a
    // backlog of 16, further connects fail with EAGAIN, which Connect retries.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0600) != 0
        || ::listen(fd, 16) != 0) {
        SetError(pError, "cannot listen on " + path.string() + ": " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    // The device and inode of the file just bound, for IsSocketFileOurs.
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

// Identity by device and inode: a socket bound anew at the same path has another inode. A closed
// server is never the owner.
bool CLinkServer::IsSocketFileOurs() const
{
    struct stat st { };
    return m_fd >= 0 && ::lstat(m_strPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_nDev
        && st.st_ino == m_nIno;
}

// The listener is non-blocking, so an empty queue ends in -1 (EAGAIN). Connections of other users
// are closed and the next one is tried.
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

// The synchronous counterpart of CLinkService: each connection gets nTimeoutMs from its accept, so
// a slow peer holds up the caller for up to that long per connection. Accepted sockets are
// non-blocking, and ReadAll waits through poll.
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
        // Closes the connection on every continue, answered or not.
        CUniqueFd hold(c);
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
        // An oversized payload is dropped before any buffer grows.
        if (nPayload > kMaxLinkPayload)
            continue;
        if (!ReadPayload(c, nPayload, request.payload, deadline))
            continue;
        const int32_t nAnswer = handler(request);
        ++nServed;
        uint8_t answer[4];
        PutU32(answer, static_cast<uint32_t>(nAnswer));
        // The write's result is ignored; a peer that left just misses its answer.
        WriteAll(c, answer, sizeof(answer), deadline);
    }
    return nServed;
}

// Without a bound socket there is no file to remove.
void CLinkServer::Close()
{
    if (m_fd < 0)
        return;
    // Remove the socket file only while it is still the one we bound.
    if (IsSocketFileOurs())
        ::unlink(m_strPath.c_str());
    ::close(m_fd);
    // Cleared so that IsSocketFileOurs is false from now on.
    m_fd = -1;
    m_strPath.clear();
    m_nDev = 0;
    m_nIno = 0;
}

bool CLinkReply::IsWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == EState::Waiting;
}

// The caller holds m_mutex. The handler is moved out to run after unlocking, at most once; the
// member is nulled because a moved-from std::function's state is unspecified.
bool CLinkReply::ExpireLocked(std::function<void()>& fnExpired)
{
    if (m_state != EState::Waiting)
        return false;
    m_state = EState::Expired;
    fnExpired = std::move(m_fnExpired);
    m_fnExpired = nullptr;
    return true;
}

// The callbacks are gathered under the lock and run after it, so they may call back into this
// reply without deadlocking on the non-recursive mutex.
bool CLinkReply::Commit(int32_t nAnswer)
{
    std::function<void()> wake;
    std::function<void()> expired;
    bool bCommitted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != EState::Waiting)
            return false;
        // The clock decides, not the service's next look: the peer's wait
        // is measured against the same limit.
        if (Clock::now() >= m_deadline) {
            ExpireLocked(expired);
        } else {
            m_state = EState::Answered;
            m_nAnswer = nAnswer;
            // Copied under the lock; the wake runs outside it.
            wake = pfnWake;
            bCommitted = true;
        }
    }
    if (expired)
        expired();
    if (wake)
        wake();
    return bCommitted;
}

// Unlike Commit, it does not check the deadline: a refusal given after the time is up still counts
// while the reply is Waiting.
void CLinkReply::Answer(int32_t nAnswer)
{
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != EState::Waiting)
            return;
        m_state = EState::Answered;
        m_nAnswer = nAnswer;
        wake = pfnWake;
    }
    if (wake)
        wake();
}

bool CLinkReply::Expire()
{
    std::function<void()> expired;
    bool bExpired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bExpired = ExpireLocked(expired);
    }
    if (expired)
        expired();
    return bExpired;
}

// The deadline test and the expiry share one lock, so a Progress that renews the deadline cannot
// slip between them; && skips ExpireLocked when time is not up.
bool CLinkReply::ExpireIfDue()
{
    std::function<void()> expired;
    bool bExpired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bExpired = Clock::now() >= m_deadline && ExpireLocked(expired);
    }
    if (expired)
        expired();
    return bExpired;
}

// The deadline only moves later: with a deadline at 8 s and a renewal of 10 s, a word at 3 s gives
// 13 s, but a deadline at 15 s stays at 15 s.
bool CLinkReply::Progress(int32_t nWord)
{
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != EState::Waiting)
            return false;
        m_progress.push_back(nWord);
        m_deadline = std::max(m_deadline, Clock::now() + m_renewal);
        wake = pfnWake;
    }
    if (wake)
        wake();
    return true;
}

// Swapping leaves the queue empty for the next words.
std::vector<int32_t> CLinkReply::TakeProgress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int32_t> words;
    words.swap(m_progress);
    return words;
}

void CLinkReply::SetRenewal(Clock::duration renewal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_renewal = renewal;
}

void CLinkReply::SetDeadline(Clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deadline = deadline;
}

CLinkReply::Clock::time_point CLinkReply::GetDeadline() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deadline;
}

// A reply already Expired runs fnExpired at once, outside the lock. One already Answered stores
// the handler, but ExpireLocked only acts on Waiting, so it never runs.
void CLinkReply::SetExpiryHandler(std::function<void()> fnExpired)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != EState::Expired) {
            m_fnExpired = std::move(fnExpired);
            return;
        }
    }
    if (fnExpired)
        fnExpired();
}

CLinkReply::EState CLinkReply::GetState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

int32_t CLinkReply::GetAnswer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nAnswer;
}

// The pipe that wakes the service thread; replies keep it alive, so that an
// answer given after the service stopped writes into a pipe nobody reads
// rather than into a closed (and perhaps reused) descriptor.
struct CLinkService::SWakePipe {
    // fds[0] is the read end polled by Run; fds[1] is the write end.
    int fds[2] = { -1, -1 };
    ~SWakePipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    // The pipe is non-blocking: when it is full, the byte is dropped, but the read end is still
    // readable, so no wake is lost. The result is ignored.
    void Wake() const
    {
        const uint8_t b = 1;
        [[maybe_unused]] const ssize_t n = ::write(fds[1], &b, 1);
    }
};

CLinkService::~CLinkService()
{
    Stop();
}

// Stop first, so a second Start replaces the running service.
bool CLinkService::Start(const std::string& strName, Handler handler, int nReadTimeoutMs, std::string* pError)
{
    Stop();
    if (!m_server.Listen(strName, pError))
        return false;
    auto pWake = std::make_shared<SWakePipe>();
    // Non-blocking, so Wake never blocks and Run's drain loop ends once the pipe is empty.
    if (::pipe2(pWake->fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        SetError(pError, std::string("pipe: ") + std::strerror(errno));
        m_server.Close();
        return false;
    }
    m_pWake = std::move(pWake);
    m_strName = strName;
    m_handler = std::move(handler);
    // A read timeout of at least 1 ms.
    m_nReadTimeoutMs = std::max(1, nReadTimeoutMs);
    m_bStop = false;
    // The thread starts last, after every member it reads has been set.
    m_thread = std::thread([this] { Run(); });
    return true;
}

// m_bStop is set before the wake, so Run sees it as soon as poll returns.
void CLinkService::Stop()
{
    if (m_thread.joinable()) {
        m_bStop = true;
        m_pWake->Wake();
        m_thread.join();
    }
    // Replies keep their own shared_ptr; the pipe closes when its last owner lets go.
    m_pWake.reset();
    m_server.Close();
}

namespace {

// One connection being read: the 12-byte header, then the payload; then,
// when its answer was deferred, waiting for the reply.
struct SLinkConnection {
    // Owned here; release closes it.
    int fd = -1;
    // First the read deadline, then, once deferred, the reply's deadline.
    Clock::time_point deadline;
    uint8_t header[12] = {};
    // Header bytes received so far; a header may arrive in pieces.
    size_t nHeader = 0;
    SLinkRequest request;
    // Counted in the service's declared total until the connection is released or its reply
    // deferred.
    uint32_t nDeclared = 0;
    bool bHaveHeader = false;
    // When the peer's connection was taken: a deferred reply's time counts
    // from here.
    Clock::time_point connected;
    std::shared_ptr<CLinkReply> pReply;
};

// Reads what has arrived. 1: the request is complete; 0: more to come;
// -1: the peer closed, failed, declared a payload too large, or sent bytes
// for which the connections together have no more room. *pDeclared, the sum
// of the payloads declared, grows by this one's.
int ReadSome(SLinkConnection& c, uint64_t* pDeclared, std::atomic<uint64_t>& nBuffered)
{
    for (;;) {
        uint8_t* p;
        size_t n;
        if (!c.bHaveHeader) {
            p = c.header + c.nHeader;
            n = sizeof(c.header) - c.nHeader;
        } else {
            const size_t nHave = c.request.payload.size();
            if (nHave == c.nDeclared)
                return 1;
            // Room for the next chunk only: a peer pays in bytes sent for
            // the memory it makes this program hold, and all of them
            // together hold at most kMaxLinkPendingPayload.
            const size_t nChunk = std::min<size_t>(kLinkReadChunk, c.nDeclared - nHave);
            // The cap covers the bytes all connections have received: with 32 MiB minus 10 KiB
            // held, a 64 KiB chunk is refused.
            if (nBuffered + nChunk > kMaxLinkPendingPayload)
                return -1;
            // Grown before recv and shrunk after it to what arrived: a 65536-byte chunk of which
            // 1000 bytes came leaves the size at nHave + 1000; on an error, the whole chunk is
            // taken back.
            c.request.payload.resize(nHave + nChunk);
            p = c.request.payload.data() + nHave;
            n = nChunk;
        }
        const ssize_t r = ::recv(c.fd, p, n, 0);
        if (c.bHaveHeader)
            c.request.payload.resize(c.request.payload.size() - n + (r > 0 ? static_cast<size_t>(r) : 0));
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
                *pDeclared += nSize;
                c.nDeclared = nSize;
                c.bHaveHeader = true;
            }
        } else {
            // Only received bytes count, never declared ones.
            nBuffered += static_cast<uint64_t>(r);
        }
    }
}

// Each word gets its own 200 ms; a failed write is ignored.
void SendAnswer(int fd, int32_t nAnswer)
{
    uint8_t answer[4];
    PutU32(answer, static_cast<uint32_t>(nAnswer));
    WriteAll(fd, answer, sizeof(answer), Clock::now() + std::chrono::milliseconds(200));
}

} // namespace

void CLinkService::Run()
{
    // connections[i] matches fds[i + 2]; fds[0] is the wake pipe and fds[1] is the listener.
    std::vector<SLinkConnection> connections;
    Clock::time_point nextCheck = Clock::now() + std::chrono::milliseconds(nCheckIntervalMs);
    bool bReported = false;
    // Kept locally and mirrored into m_nDeclared for GetDeclaredBytes.
    uint64_t nDeclared = 0;
    // Its own reference keeps the pipe alive for the replies it creates, even after Stop resets
    // m_pWake.
    const std::shared_ptr<SWakePipe> pWake = m_pWake;
    // A deferred connection has zero declared bytes and an empty payload, so its release subtracts
    // nothing.
    auto release = [&](SLinkConnection& c) {
        ::close(c.fd);
        nDeclared -= c.nDeclared;
        m_nBuffered -= c.request.payload.size();
        m_nDeclared = nDeclared;
    };
    while (!m_bStop) {
        std::vector<pollfd> fds;
        fds.push_back({ pWake->fds[0], POLLIN, 0 });
        fds.push_back({ m_server.GetFd(), POLLIN, 0 });
        // A connection waiting for its reply is watched for its peer
        // hanging up.
        for (const SLinkConnection& c : connections)
            fds.push_back({ c.fd, POLLIN, 0 });
        // The poll ends at the earliest connection deadline or at the next check of the socket
        // file.
        Clock::time_point wake = nextCheck;
        for (const SLinkConnection& c : connections)
            wake = std::min(wake, c.deadline);
        // At least 1 ms, so a passed deadline does not spin on zero waits; at most 500 ms per
        // slice.
        const int r = ::poll(fds.data(), fds.size(), std::clamp(MsLeft(wake), 1, 500));
        if (m_bStop)
            break;
        // A real poll error ends the thread; the loop after it still answers and releases every
        // connection.
        if (r < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0) {
            uint8_t drain[16];
            // Drains every byte, so several wakes make one pass.
            while (::read(pWake->fds[0], drain, sizeof(drain)) > 0) { }
        }

        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < connections.size();) {
            SLinkConnection& c = connections[i];
            // revents comes from this poll; the erase below also removes fds entries, which keeps
            // index i + 2 aligned.
            const short revents = fds[i + 2].revents;
            bool bDone = false;
            if (c.pReply != nullptr) {
                // Words of progress go out before the answer, and each gave
                // the reply its time again.
                for (const int32_t nWord : c.pReply->TakeProgress())
                    SendAnswer(c.fd, nWord);
                // Picks up any deadline that progress words moved.
                c.deadline = c.pReply->GetDeadline();
                if (c.pReply->GetState() == CLinkReply::EState::Answered) {
                    SendAnswer(c.fd, c.pReply->GetAnswer());
                    bDone = true;
                } else if (r > 0 && revents != 0) {
                    // The peer hung up (or sent more than its request): the
                    // reply expires unless its taker has answered it.
                    c.pReply->Expire();
                    bDone = true;
                } else if (Clock::now() >= c.deadline) {
                    // Time is up: the reply expires (or a late commit has
                    // expired it) and the peer gets no answer (an answer 0
                    // would say that its request was refused), unless its
                    // taker answered it just now, or renewed its time.
                    if (c.pReply->ExpireIfDue() || c.pReply->GetState() != CLinkReply::EState::Waiting) {
                        if (c.pReply->GetState() == CLinkReply::EState::Answered)
                            SendAnswer(c.fd, c.pReply->GetAnswer());
                        bDone = true;
                    } else {
                        c.deadline = c.pReply->GetDeadline();
                    }
                }
            } else {
                int state = 0;
                // ReadSome runs only when poll reported an event; otherwise the state is 0 (more
                // to come).
                if (r > 0 && revents != 0)
                    state = ReadSome(c, &nDeclared, m_nBuffered);
                m_nDeclared = nDeclared;
                if (state == 1) {
                    auto pReply = std::make_shared<CLinkReply>();
                    // The lambda holds the pipe, so a reply answered after Stop writes into a
                    // live, unread pipe.
                    pReply->pfnWake = [pWake] { pWake->Wake(); };
                    // Counted from the connection, not from the request's arrival: with a limit of
                    // 10000 ms and a payload taking 2 s to arrive, 8 s remain.
                    const Clock::time_point answerDeadline
                        = c.connected + std::chrono::milliseconds(std::max(1, nAnswerLimitMs));
                    pReply->SetDeadline(answerDeadline);
                    pReply->SetRenewal(std::chrono::milliseconds(std::max(1, nAnswerLimitMs)));
                    // The handler keeps pReply only when it returns true.
                    if (pfnDefer && pfnDefer(c.request, pReply)) {
                        c.pReply = std::move(pReply);
                        c.deadline = answerDeadline;
                        // The payload has been handed on; its room is free.
                        m_nBuffered -= c.request.payload.size();
                        nDeclared -= c.nDeclared;
                        m_nDeclared = nDeclared;
                        c.nDeclared = 0;
                        c.request.payload = {};
                    } else {
                        // Without a handler the answer is 0.
                        SendAnswer(c.fd, m_handler ? m_handler(c.request) : 0);
                        bDone = true;
                    }
                } else {
                    // Ends a connection that failed, was refused (-1) or ran past its read
                    // deadline.
                    bDone = state != 0 || now >= c.deadline;
                }
            }
            if (bDone) {
                release(c);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            } else {
                ++i;
            }
        }

        if (r > 0 && (fds[1].revents & POLLIN) != 0) {
            // Accepts until AcceptOne finds none. Over kMaxConnections, each new socket is closed
            // unanswered.
            for (int c; (c = m_server.AcceptOne()) >= 0;) {
                if (connections.size() >= kMaxConnections) {
                    ::close(c);
                    continue;
                }
                SLinkConnection conn;
                conn.fd = c;
                // The time of this pass, taken just before the accepts.
                conn.connected = now;
                conn.deadline = now + std::chrono::milliseconds(m_nReadTimeoutMs);
                connections.push_back(std::move(conn));
            }
        }

        if (now >= nextCheck) {
            nextCheck = now + std::chrono::milliseconds(nCheckIntervalMs);
            if (!m_server.IsSocketFileOurs()) {
                // Removed or replaced: listen again, so that a second program
                // can still reach this one.
                std::string strError;
                // Listen closes the old socket first; bReported keeps each run of failures to one
                // message on stderr.
                if (m_server.Listen(m_strName, &strError))
                    bReported = false;
                else if (!bReported) {
                    std::fprintf(stderr, "link: cannot listen again as %s: %s\n", m_strName.c_str(), strError.c_str());
                    bReported = true;
                }
            }
        }
    }
    // A stop answers every reply still waiting with 0, and one answered
    // meanwhile with its answer.
    for (SLinkConnection& c : connections) {
        if (c.pReply != nullptr) {
            // Expire succeeds only while the reply waits; an expired reply gets nothing.
            if (c.pReply->Expire())
                SendAnswer(c.fd, 0);
            else if (c.pReply->GetState() == CLinkReply::EState::Answered)
                SendAnswer(c.fd, c.pReply->GetAnswer());
        }
        release(c);
    }
    // Zeroed, as every connection has been released.
    m_nBuffered = 0;
    m_nDeclared = 0;
}

// A local answer, so *pAnswer is written only on Answered. A null pAnswer still waits for the
// answer, unlike LinkPost.
ELinkResult LinkSend(const std::string& strName, const SLinkRequest& request, int nTimeoutMs, int32_t* pAnswer)
{
    int32_t nAnswer = 0;
    const ELinkResult r = Exchange(strName, request, nTimeoutMs, &nAnswer);
    if (r == ELinkResult::Answered && pAnswer != nullptr)
        *pAnswer = nAnswer;
    return r;
}

ELinkResult LinkSendAwaiting(const std::string& strName, const SLinkRequest& request, int nTimeoutMs, int32_t* pAnswer,
    const std::function<bool(int32_t)>& pfnIsProgress, pid_t* pPeerPid)
{
    int32_t nAnswer = 0;
    const ELinkResult r = Exchange(strName, request, nTimeoutMs, &nAnswer, pfnIsProgress, pPeerPid);
    if (r == ELinkResult::Answered && pAnswer != nullptr)
        *pAnswer = nAnswer;
    return r;
}

ELinkResult LinkPost(const std::string& strName, const SLinkRequest& request, int nTimeoutMs)
{
    return Exchange(strName, request, nTimeoutMs, nullptr);
}

// An empty payload; the server must echo nMsg itself, so an answer of 0 (no handler, or a refusal)
// fails the probe.
bool LinkProbe(const std::string& strName, uint32_t nMsg, int nTimeoutMs)
{
    SLinkRequest request;
    request.nMsg = nMsg;
    int32_t nAnswer = 0;
    return LinkSend(strName, request, nTimeoutMs, &nAnswer) == ELinkResult::Answered
        && static_cast<uint32_t>(nAnswer) == nMsg;
}
