#pragma once
// The link between the programs of one user. A program that can be asked
// listens on a local stream socket in the user's runtime folder
// (RuntimeFolder.h), named after its probe message: "VELANTRIX_EDITOR_1"
// for the editor, "VELANTRIX_EXPLORER_1" for the browser.
//
// A request is 12 bytes, little-endian: the message id, one 32-bit
// parameter and the byte count of the payload that follows (a file-list
// block travels there byte for byte). The answer is one 32-bit word.
//
// Both ends make sure the other runs as this user (the socket's peer
// credentials): the server drops a connection from anyone else unanswered,
// and a client refuses a socket file that is not this user's, a folder that
// others may enter, or a server that runs as someone else. Every wait is
// bounded: a hung or hostile peer costs at most the given time-out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// The registered messages: the same ids in both programs.
enum : uint32_t {
    LINK_MSG_EDITOR = 0xC101, // "VELANTRIX_EDITOR_1": probe of the editor
    LINK_MSG_EXPLORER = 0xC102, // "VELANTRIX_EXPLORER_1": probe of the browser
    LINK_MSG_EDITOR_TRANSFER = 0xC103, // "VELANTRIX_EDITOR_TRANSFER_1"
    LINK_MSG_EXPLORER_TRANSFER = 0xC104, // "VELANTRIX_EXPLORER_TRANSFER_1"
    // Brings the receiver's main window to the front (a program cannot raise
    // another program's window itself).
    LINK_MSG_ACTIVATE = 0xC1F0,
};

// The id of one of the four registered message names; 0 for any other name.
uint32_t RegisterLinkMessage(const std::string& strName);

// Largest payload a server reads; longer requests are dropped unanswered.
constexpr uint32_t kMaxLinkPayload = 16u << 20;
// Largest sum of the payload bytes that the connections a service reads side
// by side hold: a connection whose bytes would pass it is closed unanswered.
// A connection's buffer grows only as its bytes arrive, so a peer that
// declares a payload and never sends it reserves nothing.
constexpr uint64_t kMaxLinkPendingPayload = 32u << 20;
// How much a connection's buffer grows at a time while its payload arrives.
constexpr size_t kLinkReadChunk = 64u << 10;

struct SLinkRequest {
    uint32_t nMsg = 0;
    uint32_t wParam = 0;
    std::vector<uint8_t> payload;
};

class CLinkServer {
public:
    using Handler = std::function<int32_t(const SLinkRequest&)>;

    CLinkServer() = default;
    CLinkServer(const CLinkServer&) = delete;
    CLinkServer& operator=(const CLinkServer&) = delete;
    ~CLinkServer();

    // Listens as strName. A socket file left by a program that ended is
    // replaced; one that still answers makes Listen fail.
    bool Listen(const std::string& strName, std::string* pError = nullptr);
    // The listening socket (readable when a connection waits); -1 when
    // closed.
    int GetFd() const { return m_fd; }
    // Serves every connection that waits now, one after the other: reads its
    // request within nTimeoutMs, calls the handler and writes its answer.
    // Returns the number of requests handled; never waits for new ones.
    int ServePending(const Handler& handler, int nTimeoutMs);
    // Stops listening and removes the socket file, unless another program
    // has put its own socket in its place meanwhile.
    void Close();
    // True while the socket file in the runtime folder is still the one this
    // server bound (a cleaner of the temporary folder may remove it, and a
    // program started meanwhile may have bound a new one).
    bool IsSocketFileOurs() const;
    // Accepts one waiting connection of this user without blocking: the
    // connected, non-blocking socket, or -1 when none waits. Connections of
    // other users are closed unanswered.
    int AcceptOne();

private:
    int m_fd = -1;
    std::string m_strPath;
    dev_t m_nDev = 0;
    ino_t m_nIno = 0;
};

// The answer to a request that the window thread gives later (CLinkService
// with a deferring handler). The service keeps the connection open until the
// reply is answered, or until its time is up or the service stops: the reply
// then expires. At the time limit the peer gets no answer at all (it learns
// that its request was not served in time, as when it gives up itself); at
// a stop it gets 0. Before acting on the request for good, its taker commits
// the reply with its answer, which goes to the peer at once: the peer never
// waits for the work itself, which may take longer than the peer waits. A
// reply whose time is up cannot be committed, also while the service has
// not yet looked at it. While its taker is still at work on the request (it
// asks its user), it tells the peer so with words of progress: each goes to
// the peer before the answer and gives the reply its whole time again, so
// that a taker that keeps saying so is waited for as long as it lives.
// Every call may come from any thread.
class CLinkReply {
public:
    using Clock = std::chrono::steady_clock;
    enum class EState { Waiting, Answered, Expired };

    // True while the reply waits (the peer still waits for its answer).
    bool IsWaiting() const;
    // The taker acts on the request for good: Waiting -> Answered with
    // nAnswer. False when it was answered or has expired, or when its time
    // is up (it expires then, on this thread).
    bool Commit(int32_t nAnswer);
    // Gives the answer without acting on the request (a refusal); only the
    // first answer counts, and none after expiry.
    void Answer(int32_t nAnswer);
    // Waiting -> Expired (the service's time limit, or a stop); false when
    // it was answered first.
    bool Expire();
    // Expire, only when the reply's time is up (read under the same lock as
    // a word of progress that renews it).
    bool ExpireIfDue();
    // While waiting: queues nWord for the peer (a word its sender reads as
    // progress, never as the answer) and moves the end of the reply's time
    // to now plus its renewal. False when the reply no longer waits.
    bool Progress(int32_t nWord);
    // The words of progress queued since the last call, in order; the
    // service sends them.
    std::vector<int32_t> TakeProgress();
    // How much time each word of progress gives the reply; set by the
    // service with the deadline.
    void SetRenewal(Clock::duration renewal);
    EState GetState() const;
    int32_t GetAnswer() const;
    // The end of the reply's time: set by the service before the taker gets
    // the reply; none unless set.
    void SetDeadline(Clock::time_point deadline);
    Clock::time_point GetDeadline() const;
    // How the taker hears that the reply expired: fnExpired runs once, on
    // the thread that expires it, and at once on this thread when it has
    // expired already; never for a reply answered first.
    void SetExpiryHandler(std::function<void()> fnExpired);

    // How the service hears of the answer; set by the service.
    std::function<void()> pfnWake;

private:
    // Waiting -> Expired under the lock; the handler to run once the lock
    // is let go (empty when the reply was not waiting).
    bool ExpireLocked(std::function<void()>& fnExpired);

    mutable std::mutex m_mutex;
    EState m_state = EState::Waiting;
    int32_t m_nAnswer = 0;
    Clock::time_point m_deadline = Clock::time_point::max();
    Clock::duration m_renewal = Clock::duration::zero();
    std::vector<int32_t> m_progress;
    std::function<void()> m_fnExpired;
};

// Serves the link on a thread of its own, so that a peer that connects and
// sends nothing, or sends slowly, never holds up the program. Connections are
// read side by side without blocking, each within nReadTimeoutMs of its
// connect; only complete requests reach the handler. The handler runs on the
// service thread and must answer at once: it hands any real work to the
// window thread and never waits for it. A request whose answer depends on
// that work is kept by the deferring handler instead, with a CLinkReply that
// the window thread answers. When the socket file is removed or replaced
// while the service runs, it listens again.
class CLinkService {
public:
    using Handler = CLinkServer::Handler;
    // Offered each complete request before the handler: true when it keeps
    // the reply to answer later (the handler is then not called).
    using DeferringHandler = std::function<bool(const SLinkRequest&, const std::shared_ptr<CLinkReply>&)>;

    CLinkService() = default;
    CLinkService(const CLinkService&) = delete;
    CLinkService& operator=(const CLinkService&) = delete;
    ~CLinkService();

    // Listens as strName and starts the service thread; false (with the
    // reason) when the name cannot be had.
    bool Start(const std::string& strName, Handler handler, int nReadTimeoutMs, std::string* pError = nullptr);
    // Set before Start: requests the window thread answers later. A reply
    // kept expires when nAnswerLimitMs pass after its peer connected before
    // it is answered (its peer gets no answer), when its peer hangs up
    // first, or when the service stops (its peer gets 0). The limit counts
    // from the connection, the moment closest to the start of the peer's
    // own wait: a peer that waits longer than nAnswerLimitMs plus the time
    // an answer takes to reach it hears of every request its taker commits.
    DeferringHandler pfnDefer;
    int nAnswerLimitMs = 10000;
    // Ends the service thread (it never blocks for longer than one poll
    // slice) and removes the socket file. Not from inside the handler.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    // How often the socket file is looked at; tests shorten it.
    int nCheckIntervalMs = 1000;
    // Connections served side by side; more are closed unanswered.
    static constexpr size_t kMaxConnections = 64;
    // The bytes the open connections have buffered now, and the payloads
    // they have declared (for tests of the limits above).
    uint64_t GetBufferedBytes() const { return m_nBuffered; }
    uint64_t GetDeclaredBytes() const { return m_nDeclared; }

private:
    void Run();

    CLinkServer m_server;
    std::string m_strName;
    Handler m_handler;
    int m_nReadTimeoutMs = 2000;
    // The wake pipe: shared with the replies, which may outlive the service.
    struct SWakePipe;
    std::shared_ptr<SWakePipe> m_pWake;
    std::atomic<uint64_t> m_nBuffered { 0 };
    std::atomic<uint64_t> m_nDeclared { 0 };
    std::atomic<bool> m_bStop { false };
    std::thread m_thread;
};

enum class ELinkResult {
    Answered, // the answer is in *pAnswer (or, for a post, the request went out)
    NotFound, // nobody listens under that name
    NoAnswer, // the peer did not read or answer in time
    Refused, // the socket, its folder or its peer is not this user's
};

// Sends the request and waits for the answer; nTimeoutMs covers the whole
// exchange.
ELinkResult LinkSend(const std::string& strName, const SLinkRequest& request, int nTimeoutMs, int32_t* pAnswer);
// LinkSend for a request whose server may answer with words of progress
// before its answer: a word for which pfnIsProgress answers true is one (it
// is given to that function and nothing else) and the wait starts again,
// nTimeoutMs from its arrival, so that a server that keeps saying it is at
// work is waited for as long as it says so. With pPeerPid, the server's
// process id (from the connection's credentials; 0 when none was had).
ELinkResult LinkSendAwaiting(const std::string& strName, const SLinkRequest& request, int nTimeoutMs, int32_t* pAnswer,
    const std::function<bool(int32_t)>& pfnIsProgress, pid_t* pPeerPid = nullptr);
// Delivers the request without waiting for its answer.
ELinkResult LinkPost(const std::string& strName, const SLinkRequest& request, int nTimeoutMs);
// True when the program listening as strName answers the probe nMsg with
// nMsg within nTimeoutMs.
bool LinkProbe(const std::string& strName, uint32_t nMsg, int nTimeoutMs);
