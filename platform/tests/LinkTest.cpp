/*
 * Tests of the link between processes of one user: the private runtime folder, named mutexes,
 * CLinkServer with LinkProbe and LinkSend, CLinkService with its idle and oversized peers, and
 * deferred replies through CLinkReply. The LinkTest fixture points XDG_RUNTIME_DIR and TMPDIR at a
 * fresh temporary root, so each test gets its own folders. Servers are served on a thread by
 * CServingThread or by the service itself; peers are LinkSend calls on threads or raw Unix sockets
 * made by ConnectIdle and CDeclaringPeer. Two parameterised suites run tables of payload cases and
 * of deferred-reply outcomes.
 */
#include "platform/LinkSocket.h"
#include "platform/NamedMutex.h"
#include "platform/RuntimeFolder.h"
#include "platform/tests/ForeignSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every test gets its own runtime and temporary folders in the environment.
class LinkTest : public ::testing::Test {
protected:
    // The runtime folder's mode is replaced with 0700, so the process umask cannot change it;
    // tests that need an unsafe folder loosen it themselves. setenv's last argument 1 overwrites
    // any value already set.
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxlinkXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_runtime = m_root / "run";
        m_temp = m_root / "tmp";
        fs::create_directory(m_runtime);
        fs::create_directory(m_temp);
        fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        ::setenv("TMPDIR", m_temp.c_str(), 1);
    }
    // The "velantrix" folder's mode is reset to owner_all so its owner can empty it whatever mode
    // a test left; the error_code overloads keep a missing folder from throwing.
    void TearDown() override
    {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TMPDIR");
        std::error_code ec;
        fs::permissions(m_runtime / "velantrix", fs::perms::owner_all, fs::perm_options::replace, ec);
        fs::remove_all(m_root, ec);
    }

    fs::path m_root, m_runtime, m_temp;
};

// Serves a server on a thread until the test ends.
class CServingThread {
public:
    // The loop polls the server's descriptor for 20 ms at a time, so a stop is seen within about
    // 20 ms, and calls ServePending only when a connection is waiting. m_bStop is declared before
    // m_thread, so it is initialised before the thread first reads it. The handler is copied into
    // the lambda, so a temporary passed by the caller can end.
    CServingThread(CLinkServer& server, CLinkServer::Handler handler)
        : m_thread([this, &server, handler] {
            while (!m_bStop) {
                pollfd p { server.GetFd(), POLLIN, 0 };
                if (::poll(&p, 1, 20) > 0)
                    server.ServePending(handler, 1000);
            }
        })
    {
    }
    // Stops the loop and joins; each test declares this object after its server, so it is
    // destroyed first and the thread never uses a destroyed server.
    ~CServingThread()
    {
        m_bStop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_bStop { false };
    std::thread m_thread;
};

// Answers each request with its own message id, which is what the probes below expect from the
// program they ask for.
int32_t AnswerProbes(const SLinkRequest& r)
{
    return static_cast<int32_t>(r.nMsg);
}

TEST_F(LinkTest, RuntimeFolderIsPrivateAndFallsBackWhenTheVariableIsUnsafe)
{
    const std::string strUid = std::to_string(::geteuid());
    struct Case {
        const char* pszName;
        bool bSetVariable;
        fs::perms runtimeMode;
        fs::path expected; // relative to the test root
    } cases[] = {
        { "private runtime folder", true, fs::perms::owner_all, "run/velantrix" },
        { "variable unset", false, fs::perms::owner_all, "tmp/velantrix-" + strUid },
        { "runtime folder open to others", true,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec,
            "tmp/velantrix-" + strUid },
    };
    // The cases share one fixture and run in order: the "tmp/velantrix-<uid>" fallback made by the
    // second case already exists when the third expects it. Each folder is then checked with
    // lstat, so a symlink would not pass, for mode exactly 0700 and ownership by this user.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::permissions(m_runtime, c.runtimeMode, fs::perm_options::replace);
        if (c.bSetVariable)
            ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::string strError;
        const fs::path folder = GetUserRuntimeFolder(&strError);
        EXPECT_EQ(folder, m_root / c.expected) << strError;
        struct stat st { };
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

// A folder others may enter is refused with an error that names 0700 and is left as found; a
// symlink in its place, even to a private folder, is refused as well.
TEST_F(LinkTest, AFolderOthersMayEnterOrALinkIsNeverUsed)
{
    const fs::path own = m_runtime / "velantrix";
    fs::create_directory(own);
    fs::permissions(own, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    std::string strError;
    EXPECT_TRUE(GetUserRuntimeFolder(&strError).empty());
    EXPECT_NE(strError.find("0700"), std::string::npos) << strError;
    EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all | fs::perms::others_exec); // left as found

    fs::remove(own);
    fs::create_directory(m_root / "elsewhere");
    fs::permissions(m_root / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(m_root / "elsewhere", own);
    EXPECT_TRUE(GetUserRuntimeFolder(&strError).empty());
    // A named mutex fails with Error too, and the symlink's target stays empty, so nothing was
    // made through the link.
    CNamedMutex mutex("VELANTRIX EDITOR MUTEX 1");
    EXPECT_EQ(mutex.TryLock(), CNamedMutex::EResult::Error);
    EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
}

// Two objects with one name share one lock, while another name is independent. The second object's
// bounded wait lasts at least its 100 ms before giving up; released 50 ms later from another
// thread, the lock goes to the waiter, after which the first object finds it Busy.
TEST_F(LinkTest, NamedMutexIsHeldByOneObjectAtATime)
{
    CNamedMutex first("VELANTRIX EDITOR MUTEX 1"), second("VELANTRIX EDITOR MUTEX 1"), other("VELANTRIX RESTART MUTEX");
    ASSERT_EQ(first.TryLock(), CNamedMutex::EResult::Acquired) << first.GetErrorText();
    EXPECT_EQ(second.TryLock(), CNamedMutex::EResult::Busy);
    EXPECT_EQ(other.TryLock(), CNamedMutex::EResult::Acquired);
    EXPECT_FALSE(second.IsHeld());

    // A bounded wait gives up; a release from another thread ends the wait.
    const auto t0 = Clock::now();
    EXPECT_EQ(second.Lock(100), CNamedMutex::EResult::Busy);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first.Unlock();
    });
    EXPECT_EQ(second.Lock(5000), CNamedMutex::EResult::Acquired);
    releaser.join();
    EXPECT_EQ(first.TryLock(), CNamedMutex::EResult::Busy);
}

TEST_F(LinkTest, ALockOfAKilledProcessIsFreeAtOnce)
{
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child takes the lock, tells the parent through the pipe, and sleeps until it is killed;
    // _exit keeps it from running on into the test's code should pause return.
    if (pid == 0) {
        CNamedMutex held("VELANTRIX EDITOR MUTEX 1");
        const char c = held.TryLock() == CNamedMutex::EResult::Acquired ? '1' : '0';
        (void)!::write(pipefd[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    // While the child lives the lock is Busy; after SIGKILL and waitpid the next TryLock gets it
    // at once, with no wait and no cleanup done by this process.
    CNamedMutex mutex("VELANTRIX EDITOR MUTEX 1");
    EXPECT_EQ(mutex.TryLock(), CNamedMutex::EResult::Busy);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(mutex.TryLock(), CNamedMutex::EResult::Acquired);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

TEST_F(LinkTest, RequestsTravelByteExactAndGetTheHandlersAnswer)
{
    CLinkServer server;
    ASSERT_TRUE(server.Listen("VELANTRIX_EDITOR_1"));
    SLinkRequest received;
    // Probes of LINK_MSG_EDITOR get their id back; any other request is kept for comparison and
    // answered -7, which is why the probe with LINK_MSG_EXPLORER fails.
    CServingThread serving(server, [&](const SLinkRequest& r) {
        if (r.nMsg == LINK_MSG_EDITOR)
            return static_cast<int32_t>(LINK_MSG_EDITOR);
        received = r;
        return int32_t { -7 };
    });
    EXPECT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 1000));
    EXPECT_FALSE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EXPLORER, 1000)); // answers something else
    EXPECT_FALSE(LinkProbe("VELANTRIX_EXPLORER_1", LINK_MSG_EXPLORER, 1000)); // nobody there

    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    request.wParam = 70000;
    // 70000 bytes, past any 16-bit length, with a pattern that does not repeat every 256 bytes: i
    // = 1 gives 7, i = 256 gives 1793 cut to a byte, 1. A dropped or shifted block therefore
    // changes bytes the comparison sees.
    for (uint32_t i = 0; i < 70000; ++i)
        request.payload.push_back(static_cast<uint8_t>(i * 7 + (i >> 8)));
    int32_t nAnswer = 0;
    ASSERT_EQ(LinkSend("VELANTRIX_EDITOR_1", request, 2000, &nAnswer), ELinkResult::Answered);
    EXPECT_EQ(nAnswer, -7);
    EXPECT_EQ(received.nMsg, request.nMsg);
    EXPECT_EQ(received.wParam, request.wParam);
    EXPECT_EQ(received.payload, request.payload);
    // A known name maps to its message id; an unknown one gives 0.
    EXPECT_EQ(RegisterLinkMessage("VELANTRIX_EDITOR_TRANSFER_1"), LINK_MSG_EDITOR_TRANSFER);
    EXPECT_EQ(RegisterLinkMessage("VELANTRIX_EDITOR_2"), 0u);
}

TEST_F(LinkTest, ALiveServerKeepsItsNameAndALeftOverSocketIsReplaced)
{
    {
        // While the first server is served, a second cannot take the name, and the first keeps
        // answering; both close when the block ends.
        CLinkServer first, second;
        ASSERT_TRUE(first.Listen("VELANTRIX_EDITOR_1"));
        CServingThread serving(first, AnswerProbes);
        std::string strError;
        EXPECT_FALSE(second.Listen("VELANTRIX_EDITOR_1", &strError));
        EXPECT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 1000)) << "the first still answers";
    }
    // A program that ended without removing its socket file.
    const fs::path path = GetUserRuntimeFolder() / "VELANTRIX_EDITOR_1";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // bind creates the socket file, and close leaves it behind with nobody listening; the test
    // root is short, so the path fits sun_path.
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(s);
    ASSERT_TRUE(fs::exists(path));
    const auto t0 = Clock::now();
    // A probe that waited out its limit would take the full minute.
    EXPECT_FALSE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 60000));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(30000)) << "a dead socket fails at once";
    CLinkServer next;
    ASSERT_TRUE(next.Listen("VELANTRIX_EDITOR_1"));
    CServingThread serving(next, AnswerProbes);
    EXPECT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 1000));
}

TEST_F(LinkTest, AHungServerCostsOnlyTheTimeOut)
{
    CLinkServer server;
    // The server listens but never accepts, so bytes sent to it wait in the socket buffers until
    // they are full.
    ASSERT_TRUE(server.Listen("VELANTRIX_EDITOR_1")); // never served
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    request.payload.assign(1 << 20, 0x55); // more than the socket buffers hold
    const auto t0 = Clock::now();
    int32_t nAnswer = 0;
    EXPECT_EQ(LinkSend("VELANTRIX_EDITOR_1", request, 200, &nAnswer), ELinkResult::NoAnswer);
    EXPECT_FALSE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 200));
    // Both calls waited out their time-outs (the system's millisecond
    // rounding may end a wait a few microseconds early), and no longer.
    const auto elapsed = Clock::now() - t0;
    // Two 200 ms time-outs make 400 ms; 390 leaves 10 ms for the early ends of the rounding
    // mentioned above.
    EXPECT_GE(elapsed, std::chrono::milliseconds(390));
    EXPECT_LT(elapsed, std::chrono::milliseconds(60000))
        << "the server never answers: only the time-outs end the calls";
}

TEST_F(LinkTest, NoAnswerThroughAFolderOrSocketOthersCouldReach)
{
    CLinkServer server;
    ASSERT_TRUE(server.Listen("VELANTRIX_EDITOR_1"));
    CServingThread serving(server, AnswerProbes);
    ASSERT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 1000));
    const fs::path folder = m_runtime / "velantrix";
    // The live server is refused once its folder is opened to the group, and answers again when
    // 0700 is restored: the folder's mode is checked on each send.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
    int32_t nAnswer = 0;
    EXPECT_EQ(
        LinkSend("VELANTRIX_EDITOR_1", SLinkRequest { LINK_MSG_EDITOR, 0, {} }, 1000, &nAnswer), ELinkResult::Refused);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 1000));

    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a socket's owner needs root";
    // The socket file now belongs to nobody (65534) while the server is unchanged, so the refusal
    // comes from the file's owner alone.
    ASSERT_EQ(::chown((folder / "VELANTRIX_EDITOR_1").c_str(), 65534, 65534), 0);
    EXPECT_EQ(
        LinkSend("VELANTRIX_EDITOR_1", SLinkRequest { LINK_MSG_EDITOR, 0, {} }, 1000, &nAnswer), ELinkResult::Refused);
}

TEST_F(LinkTest, AProcessOfAnotherUserCannotAnswerAProbe)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a process as another user needs root";
    const fs::path path = GetUserRuntimeFolder() / "VELANTRIX_EDITOR_1";
    // The foreign process answers each request with its message id, which would pass a probe that
    // looked only at the answer; the probe must still fail and the send be Refused, because of who
    // owns the socket.
    const pid_t pid = link_test::StartForeignSocket(path);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 1000));
    int32_t nAnswer = 0;
    EXPECT_EQ(
        LinkSend("VELANTRIX_EDITOR_1", SLinkRequest { LINK_MSG_EDITOR, 0, {} }, 1000, &nAnswer), ELinkResult::Refused);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

namespace {

// A connection that says nothing, or only part of a request, and stays open.
int ConnectIdle(const fs::path& path, const void* pPartial = nullptr, size_t nPartial = 0)
{
    // Returns the connected descriptor for the caller to close, or -1 when the connect fails; any
    // partial bytes go in one send whose full length is checked.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(s);
        return -1;
    }
    if (nPartial > 0) {
        EXPECT_EQ(::send(s, pPartial, nPartial, MSG_NOSIGNAL), static_cast<ssize_t>(nPartial));
    }
    return s;
}

} // namespace

TEST_F(LinkTest, ServiceAnswersAtOnceWhileOtherConnectionsIdle)
{
    CLinkService service;
    std::atomic<int> nHandled { 0 };
    ASSERT_TRUE(service.Start(
        "VELANTRIX_EDITOR_1",
        [&](const SLinkRequest& r) {
            ++nHandled;
            return r.nMsg == LINK_MSG_EDITOR ? static_cast<int32_t>(LINK_MSG_EDITOR) : int32_t { 5 };
        },
        2000));
    const fs::path path = GetUserRuntimeFolder() / "VELANTRIX_EDITOR_1";
    // Sixteen peers connect and send nothing, a few send half a header or a
    // header that promises a payload that never comes.
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i)
        idle.push_back(ConnectIdle(path));
    // Six bytes are half of the 12-byte header, three 32-bit fields as CDeclaringPeer builds it.
    const uint8_t half[6] = { 0x03, 0xC1, 0, 0, 0, 0 };
    idle.push_back(ConnectIdle(path, half, sizeof(half)));
    // A whole header whose last two fields are 10, so ten payload bytes are promised and none is
    // sent.
    const uint8_t promise[12] = { 0x03, 0xC1, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0 };
    idle.push_back(ConnectIdle(path, promise, sizeof(promise)));
    for (int fd : idle)
        ASSERT_GE(fd, 0);

    // The probe and a 100000-byte transfer get their answers within 1000 while all 18 idle
    // connections are open; the handler answers 5 to anything but a probe.
    EXPECT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 1000));
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    request.payload.assign(100000, 0x5A);
    request.wParam = 100000;
    int32_t nAnswer = 0;
    EXPECT_EQ(LinkSend("VELANTRIX_EDITOR_1", request, 1000, &nAnswer), ELinkResult::Answered);
    EXPECT_EQ(nAnswer, 5);
    // Answered while every idle peer is still held (their read time has
    // not passed): they did not hold up the answers.
    for (int fd : idle) {
        pollfd p { fd, POLLIN, 0 };
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "idle peers held up the answers";
    }
    // The probe and the transfer; none of the idle or partial connections reached the handler.
    EXPECT_EQ(nHandled.load(), 2) << "only complete requests reach the handler";

    // The idle peers are let go once their read time has passed.
    for (int fd : idle) {
        pollfd p { fd, POLLIN, 0 };
        // Within 60 s, far past the time these peers are given, each becomes readable and recv
        // returns 0: the service closed it without sending anything.
        EXPECT_EQ(::poll(&p, 1, 60000), 1);
        char c;
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "closed without an answer";
        ::close(fd);
    }
    EXPECT_EQ(nHandled.load(), 2);
    service.Stop();
    // Stopping removes the service's own socket file.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LinkTest, ServiceListensAgainWhenItsSocketFileGoes)
{
    CLinkService service;
    // The service looks at its socket file every 50 ms here, so after the removal the loop below,
    // probing every 20 ms or so, finds it listening again well within its 60 s.
    service.nCheckIntervalMs = 50;
    ASSERT_TRUE(service.Start("VELANTRIX_EDITOR_1", AnswerProbes, 2000));
    const fs::path path = GetUserRuntimeFolder() / "VELANTRIX_EDITOR_1";
    ASSERT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 1000));

    // A cleaner of the temporary folder removes the socket file.
    fs::remove(path);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool bBack = false;
    while (!bBack && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bBack = LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 200);
    }
    EXPECT_TRUE(bBack) << "the service did not listen again";

    service.Stop();

    // A live server that took the name while the file was gone keeps it, and
    // stopping the service leaves its file alone.
    CLinkService second;
    ASSERT_TRUE(second.Start("VELANTRIX_EDITOR_1", AnswerProbes, 2000));
    fs::remove(path);
    CLinkServer other;
    ASSERT_TRUE(other.Listen("VELANTRIX_EDITOR_1"));
    CServingThread serving(other, [](const SLinkRequest&) { return int32_t { 77 }; });
    // The second service keeps its default check interval, and 1300 ms is taken to be past its
    // next look; the other server must still answer 77, and stopping the service must leave the
    // other server's file.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300)); // past the service's next look
    SLinkRequest probe;
    probe.nMsg = LINK_MSG_EDITOR;
    int32_t nAnswer = 0;
    ASSERT_EQ(LinkSend("VELANTRIX_EDITOR_1", probe, 1000, &nAnswer), ELinkResult::Answered);
    EXPECT_EQ(nAnswer, 77) << "the service took the name from a live server";
    second.Stop();
    EXPECT_TRUE(fs::exists(path)) << "stopping removed another server's socket";
    EXPECT_TRUE(other.IsSocketFileOurs());
}

namespace {

// The resident memory of this process, in bytes.
uint64_t ResidentBytes()
{
    // The second field of /proc/self/statm is the resident size in pages, multiplied by the page
    // size: 5000 pages of 4096 bytes give 20480000. A missing file or unreadable line gives 0.
    FILE* pFile = std::fopen("/proc/self/statm", "r");
    unsigned long nSize = 0, nResident = 0;
    if (pFile != nullptr) {
        if (std::fscanf(pFile, "%lu %lu", &nSize, &nResident) != 2)
            nResident = 0;
        std::fclose(pFile);
    }
    return static_cast<uint64_t>(nResident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A peer that declares a payload and sends part of it (on a thread, since
// the service may read slowly), then stays connected until told to go.
class CDeclaringPeer {
public:
    // Connects at once, so IsConnected can be checked before any data moves; a thread then sends a
    // header of the message id and nDeclared twice, in host byte order, followed by nSent bytes of
    // 0x5A.
    CDeclaringPeer(const fs::path& path, uint32_t nDeclared, uint32_t nSent)
    {
        m_fd = ConnectIdle(path);
        if (m_fd < 0)
            return;
        m_thread = std::thread([this, nDeclared, nSent] {
            std::vector<uint8_t> bytes(12 + static_cast<size_t>(nSent), 0x5A);
            const uint32_t header[3] = { LINK_MSG_EDITOR_TRANSFER, nDeclared, nDeclared };
            std::memcpy(bytes.data(), header, sizeof(header));
            size_t nDone = 0;
            // MSG_NOSIGNAL turns a connection the service has closed into a failed send instead of
            // SIGPIPE, and the loop stops there.
            while (nDone < bytes.size()) {
                const ssize_t w = ::send(m_fd, bytes.data() + nDone, bytes.size() - nDone, MSG_NOSIGNAL);
                if (w <= 0)
                    break; // closed by the service
                nDone += static_cast<size_t>(w);
            }
            // Payload bytes sent, not counting the header: 12 + 1048576 bytes sent give 1048576,
            // and a drop before the header was out gives 0.
            m_nSent = nDone >= 12 ? nDone - 12 : 0;
        });
    }
    // shutdown wakes a send that is blocked in the thread, so join can finish; the descriptor is
    // closed only after the join, so the thread never uses a closed or reused one.
    ~CDeclaringPeer()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsConnected() const { return m_fd >= 0; }
    // True when the service has closed the connection (without an answer).
    bool WasDropped() const
    {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, 0) != 1)
            return false;
        char c;
        return ::recv(m_fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }

private:
    int m_fd = -1;
    std::atomic<size_t> m_nSent { 0 };
    std::thread m_thread;
};

// One row of the payload table: nPeers connections each declaring nDeclared bytes and sending
// nSent of them, with what the service should hold and how many peers it should drop.
struct SPayloadRow {
    const char* pszName;
    int nPeers;
    uint32_t nDeclared;
    uint32_t nSent; // by each peer
    // What the service holds once the peers' bytes are in, and how many of
    // the peers it dropped.
    uint64_t nExpectHeld;
    int nExpectDropped;
};

constexpr uint32_t kMiB = 1u << 20;

class LinkPayloadCaps : public LinkTest, public ::testing::WithParamInterface<SPayloadRow> { };

// The service answers probes with their id and other requests with their payload size. Because the
// peers send on their own threads, the test waits up to 30 s for buffered bytes, dropped peers and
// declared bytes to reach the row's values before checking them.
TEST_P(LinkPayloadCaps, PeersHoldOnlyWhatTheySentAndNeverMoreThanTheCapTogether)
{
    const SPayloadRow& row = GetParam();
    CLinkService service;
    ASSERT_TRUE(service.Start(
        "VELANTRIX_EDITOR_1",
        [](const SLinkRequest& r) {
            return r.nMsg == LINK_MSG_EDITOR ? static_cast<int32_t>(LINK_MSG_EDITOR)
                                             : static_cast<int32_t>(r.payload.size());
        },
        30000));
    const fs::path path = GetUserRuntimeFolder() / "VELANTRIX_EDITOR_1";
    const uint64_t nResidentBefore = ResidentBytes();
    std::vector<std::unique_ptr<CDeclaringPeer>> peers;
    for (int i = 0; i < row.nPeers; ++i) {
        peers.push_back(std::make_unique<CDeclaringPeer>(path, row.nDeclared, row.nSent));
        ASSERT_TRUE(peers.back()->IsConnected());
    }
    auto dropped = [&] {
        int n = 0;
        for (const auto& pPeer : peers)
            n += pPeer->WasDropped() ? 1 : 0;
        return n;
    };
    // The peers still connected have declared their whole payloads.
    const uint64_t nExpectDeclared = static_cast<uint64_t>(row.nPeers - row.nExpectDropped) * row.nDeclared;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((service.GetBufferedBytes() != row.nExpectHeld || dropped() != row.nExpectDropped
               || service.GetDeclaredBytes() != nExpectDeclared)
        && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(service.GetBufferedBytes(), row.nExpectHeld);
    EXPECT_LE(service.GetBufferedBytes(), kMaxLinkPendingPayload);
    EXPECT_EQ(dropped(), row.nExpectDropped);
    EXPECT_EQ(service.GetDeclaredBytes(), nExpectDeclared);
    // What the peers declared and did not send costs no memory (the peers'
    // threads and the sanitizer's share of them aside: 60 peers declaring
    // 16 MiB each would cost 960 MiB).
    const uint64_t nPeersOwn = static_cast<uint64_t>(row.nPeers) * row.nSent;
    // For two peers sending 15 MiB each the bound is the earlier size plus 30 MiB sent, twice the
    // 30 MiB held, and 256 MiB; for sixty peers sending nothing it is the earlier size plus 256
    // MiB alone.
    EXPECT_LT(ResidentBytes(), nResidentBefore + nPeersOwn + 2 * row.nExpectHeld + 256 * uint64_t { kMiB })
        << "declared payloads were reserved";

    // A real request still gets its answer while the peers wait.
    if (row.nExpectHeld + kMiB <= kMaxLinkPendingPayload) {
        SLinkRequest request;
        request.nMsg = LINK_MSG_EDITOR_TRANSFER;
        request.payload.assign(kMiB, 0x33);
        request.wParam = kMiB;
        int32_t nAnswer = 0;
        EXPECT_EQ(LinkSend("VELANTRIX_EDITOR_1", request, 10000, &nAnswer), ELinkResult::Answered);
        EXPECT_EQ(nAnswer, static_cast<int32_t>(kMiB));
    }
    EXPECT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 5000));
    // The peers go first, so their threads are woken and joined before the service stops;
    // afterwards the service holds nothing.
    peers.clear();
    service.Stop();
    EXPECT_EQ(service.GetBufferedBytes(), 0u);
}

// As an example, eight peers sending 1 MiB of 16 make 8 MiB held and none dropped, while 8 * 16
// MiB = 128 MiB stay declared without being held.
const SPayloadRow kPayloadRows[] = {
    { "SixtyPeersDeclareTheLargestPayloadAndSendNothing", 60, kMaxLinkPayload, 0, 0, 0 },
    { "EightPeersSendOneMiBOfSixteen", 8, 16 * kMiB, kMiB, 8 * uint64_t { kMiB }, 0 },
    { "TwoPeersSendFifteenMiBEach", 2, 16 * kMiB, 15 * kMiB, 30 * uint64_t { kMiB }, 0 },
    { "ThreePeersSendFifteenMiBEachTheLastIsDropped", 3, 16 * kMiB, 15 * kMiB, 30 * uint64_t { kMiB }, 1 },
    { "APayloadAboveTheLargestIsDroppedAtItsHeader", 4, kMaxLinkPayload + 1, 0, 0, 4 },
};

// Each row is named by pszName, so the names must stay letters and digits, as gtest requires of
// parameter names.
INSTANTIATE_TEST_SUITE_P(Declared, LinkPayloadCaps, ::testing::ValuesIn(kPayloadRows),
    [](const ::testing::TestParamInfo<SPayloadRow>& info) { return std::string(info.param.pszName); });

// What a deferred reply's peer gets.
enum class EReplyAction {
    AnswerOne, // the taker answers 1 in time
    AnswerZero, // the taker answers 0 in time
    Never, // nobody answers: the limit passes
    CommitThenWork, // committed in time, then busy past the peer's outcome
    LateWithoutCommit, // answered after the limit without a commit
    ServiceStops, // the service stops while the reply waits
};

struct SReplyRow {
    const char* pszName;
    EReplyAction action;
    ELinkResult expectResult;
    int32_t nExpectAnswer;
    CLinkReply::EState expectState;
};

class LinkDeferredReply : public LinkTest, public ::testing::WithParamInterface<SReplyRow> { };

// pfnDefer keeps only transfers, so probes still reach AnswerProbes. It runs on the service's
// thread, hence the mutex around pKept. A peer thread sends one 64-byte transfer and waits up to
// 30 s, while this thread acts as the taker the row describes.
TEST_P(LinkDeferredReply, ThePeerGetsTheTakersAnswerZeroOrNone)
{
    const SReplyRow& row = GetParam();
    constexpr int kLimitMs = 400;
    CLinkService service;
    service.nAnswerLimitMs = kLimitMs;
    std::mutex mutex;
    std::shared_ptr<CLinkReply> pKept;
    // How often, and whether on the service's thread, the taker heard of
    // the expiry.
    std::atomic<int> nExpiries { 0 };
    std::atomic<bool> bExpiredOnTakersThread { false };
    // The test's own thread is the taker's; the expiry handler must never run on it.
    const std::thread::id taker = std::this_thread::get_id();
    service.pfnDefer = [&](const SLinkRequest& r, const std::shared_ptr<CLinkReply>& pReply) {
        if (r.nMsg != LINK_MSG_EDITOR_TRANSFER)
            return false;
        pReply->SetExpiryHandler([&] {
            ++nExpiries;
            if (std::this_thread::get_id() == taker)
                bExpiredOnTakersThread = true;
        });
        std::lock_guard<std::mutex> lock(mutex);
        pKept = pReply;
        return true;
    };
    ASSERT_TRUE(service.Start("VELANTRIX_EDITOR_1", AnswerProbes, 2000));
    auto kept = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return pKept;
    };

    std::atomic<bool> bDone { false };
    ELinkResult result = ELinkResult::NotFound;
    int32_t nAnswer = -1;
    constexpr int kPeerWaitMs = 30000;
    Clock::duration peerWaited {};
    std::thread peer([&] {
        SLinkRequest request;
        request.nMsg = LINK_MSG_EDITOR_TRANSFER;
        request.payload.assign(64, 1);
        request.wParam = 64;
        const auto start = Clock::now();
        result = LinkSend("VELANTRIX_EDITOR_1", request, kPeerWaitMs, &nAnswer);
        peerWaited = Clock::now() - start;
        bDone = true;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Polls until pfnDefer has kept the reply, or 30 s pass.
    while (kept() == nullptr && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::shared_ptr<CLinkReply> pReply = kept();
    ASSERT_NE(pReply, nullptr);
    EXPECT_TRUE(pReply->IsWaiting());
    EXPECT_TRUE(LinkProbe("VELANTRIX_EDITOR_1", LINK_MSG_EDITOR, 5000)) << "other requests go on meanwhile";
    EXPECT_FALSE(bDone) << "the peer waits for the taker";

    // 700 ms, 300 ms past the 400 ms limit.
    auto afterLimit = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 300)); };
    switch (row.action) {
    case EReplyAction::AnswerOne:
        pReply->Answer(1);
        break;
    case EReplyAction::AnswerZero:
        pReply->Answer(0);
        break;
    case EReplyAction::Never:
        break;
    case EReplyAction::CommitThenWork: {
        // The work the commit promises ends only once the peer has its
        // outcome, past the limit: the peer hears of the commit itself.
        EXPECT_TRUE(pReply->Commit(1));
        while (!bDone && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(bDone) << "the peer waited for the end of the work";
        afterLimit();
        pReply->Answer(0); // the work's own outcome changes nothing
        break;
    }
    case EReplyAction::LateWithoutCommit:
        afterLimit();
        EXPECT_FALSE(pReply->Commit(1)) << "an expired reply cannot be committed";
        pReply->Answer(1);
        break;
    case EReplyAction::ServiceStops:
        // Stopping answers the waiting peer 0 while the reply itself ends Expired, as the row for
        // this case expects.
        service.Stop();
        break;
    }
    while (!bDone && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    peer.join();
    EXPECT_EQ(result, row.expectResult);
    EXPECT_EQ(nAnswer, row.nExpectAnswer);
    // Under 15 s, half the peer's own 30 s wait.
    EXPECT_LT(peerWaited, std::chrono::milliseconds(kPeerWaitMs / 2))
        << "the peer learned the outcome when the reply ended, not at its own time-out";
    EXPECT_EQ(pReply->GetState(), row.expectState);
    const bool bExpired = row.expectState == CLinkReply::EState::Expired;
    // Exactly one expiry for rows ending Expired and none otherwise, checked again after Stop to
    // show stopping does not run the handler a second time.
    EXPECT_EQ(nExpiries, bExpired ? 1 : 0) << "the taker hears of an expiry once, and of nothing else";
    EXPECT_FALSE(bExpiredOnTakersThread) << "the service expires the reply on its own thread";
    service.Stop();
    EXPECT_EQ(nExpiries, bExpired ? 1 : 0);
}

// At the time limit the peer gets no answer: an answer 0 would say that the
// request was refused, when it was only not served in time.
const SReplyRow kReplyRows[] = {
    { "AnsweredOne", EReplyAction::AnswerOne, ELinkResult::Answered, 1, CLinkReply::EState::Answered },
    { "AnsweredZero", EReplyAction::AnswerZero, ELinkResult::Answered, 0, CLinkReply::EState::Answered },
    { "NeverAnsweredExpiresWithoutAnAnswer", EReplyAction::Never, ELinkResult::NoAnswer, -1,
        CLinkReply::EState::Expired },
    { "CommittedIsAnsweredBeforeTheWorkEnds", EReplyAction::CommitThenWork, ELinkResult::Answered, 1,
        CLinkReply::EState::Answered },
    { "AnsweredLateWithoutCommitGetsNoAnswer", EReplyAction::LateWithoutCommit, ELinkResult::NoAnswer, -1,
        CLinkReply::EState::Expired },
    { "AStopAnswersZero", EReplyAction::ServiceStops, ELinkResult::Answered, 0, CLinkReply::EState::Expired },
};

// The taker's expiry handler: once, only on expiry, and at once when the
// reply has expired before it was set.
TEST(LinkReply, TheExpiryHandlerRunsOnceAndOnlyForAnExpiry)
{
    // A CLinkReply on its own, with no service: a second Expire does not run the handler again, a
    // handler set after an expiry runs at once, and a commit or answer before Expire means it
    // never runs.
    enum class EStep { SetHandler, Expire, Commit, Answer };
    const struct {
        const char* pszCase;
        std::vector<EStep> steps;
        int nExpectRuns;
    } cases[] = {
        { "expired after the handler was set", { EStep::SetHandler, EStep::Expire, EStep::Expire }, 1 },
        { "expired before the handler was set", { EStep::Expire, EStep::SetHandler }, 1 },
        { "committed first", { EStep::SetHandler, EStep::Commit, EStep::Expire }, 0 },
        { "answered first", { EStep::SetHandler, EStep::Answer, EStep::Expire }, 0 },
    };
    for (const auto& c : cases) {
        CLinkReply reply;
        int nRuns = 0;
        for (EStep step : c.steps) {
            switch (step) {
            case EStep::SetHandler:
                reply.SetExpiryHandler([&] { ++nRuns; });
                break;
            case EStep::Expire:
                reply.Expire();
                break;
            case EStep::Commit:
                EXPECT_TRUE(reply.Commit(1)) << c.pszCase;
                break;
            case EStep::Answer:
                reply.Answer(1);
                break;
            }
        }
        EXPECT_EQ(nRuns, c.nExpectRuns) << c.pszCase;
    }
}

// A commit is the answer: the peer is woken for it at once. A reply whose
// time is up takes no commit, also before the service has expired it: it
// expires then, and its taker hears so.
TEST(LinkReply, ACommitAnswersAtOnceAndNoneIsTakenOnceTheTimeIsUp)
{
    // A deadline of -1 ms lies in the past, so Commit(7) fails, expires the reply then and there,
    // runs the expiry handler once, wakes nobody and leaves the answer at 0. After Answer(0) or
    // Commit(5) the first outcome stands and Commit(7) fails.
    enum class EBefore { Nothing, AnsweredZero, Committed };
    const struct {
        const char* pszCase;
        // The reply's time from now; none when 0.
        int nDeadlineMs;
        EBefore before;
        bool bExpectCommitted;
        CLinkReply::EState expectState;
        int32_t nExpectAnswer;
        int nExpectWakes;
        int nExpectExpiries;
    } cases[] = {
        { "without a time limit", 0, EBefore::Nothing, true, CLinkReply::EState::Answered, 7, 1, 0 },
        { "in time", 60000, EBefore::Nothing, true, CLinkReply::EState::Answered, 7, 1, 0 },
        { "its time is up", -1, EBefore::Nothing, false, CLinkReply::EState::Expired, 0, 0, 1 },
        { "refused before", 60000, EBefore::AnsweredZero, false, CLinkReply::EState::Answered, 0, 1, 0 },
        { "committed before", 60000, EBefore::Committed, false, CLinkReply::EState::Answered, 5, 1, 0 },
    };
    for (const auto& c : cases) {
        CLinkReply reply;
        int nWakes = 0;
        int nExpiries = 0;
        reply.pfnWake = [&] { ++nWakes; };
        reply.SetExpiryHandler([&] { ++nExpiries; });
        // Only a non-zero nDeadlineMs sets a deadline; the first case has none.
        if (c.nDeadlineMs != 0)
            reply.SetDeadline(Clock::now() + std::chrono::milliseconds(c.nDeadlineMs));
        if (c.before == EBefore::AnsweredZero)
            reply.Answer(0);
        if (c.before == EBefore::Committed) {
            EXPECT_TRUE(reply.Commit(5)) << c.pszCase;
        }
        EXPECT_EQ(reply.Commit(7), c.bExpectCommitted) << c.pszCase;
        EXPECT_EQ(reply.GetState(), c.expectState) << c.pszCase;
        EXPECT_EQ(reply.GetAnswer(), c.nExpectAnswer) << c.pszCase;
        EXPECT_EQ(nWakes, c.nExpectWakes) << c.pszCase;
        EXPECT_EQ(nExpiries, c.nExpectExpiries) << c.pszCase;
        // A later Answer(9) and Expire() change neither the answer nor the number of expiries.
        reply.Answer(9);
        reply.Expire();
        EXPECT_EQ(reply.GetAnswer(), c.nExpectAnswer) << c.pszCase << ": the first outcome stays";
        EXPECT_EQ(nExpiries, c.nExpectExpiries) << c.pszCase;
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LinkDeferredReply, ::testing::ValuesIn(kReplyRows),
    [](const ::testing::TestParamInfo<SReplyRow>& info) { return std::string(info.param.pszName); });

// A deferred reply's time counts from its peer's connection, where the
// peer's own wait begins: a peer that takes its time to send its request
// leaves the taker that much less, and the taker can no longer commit a
// reply whose peer may have given up.
TEST_F(LinkTest, AReplysTimeCountsFromThePeersConnection)
{
    constexpr int kLimitMs = 300;
    constexpr int kSendAfterMs = 2000;
    CLinkService service;
    service.nAnswerLimitMs = kLimitMs;
    std::promise<std::shared_ptr<CLinkReply>> kept;
    service.pfnDefer = [&](const SLinkRequest&, const std::shared_ptr<CLinkReply>& pReply) {
        kept.set_value(pReply);
        return true;
    };
    ASSERT_TRUE(service.Start("VELANTRIX_EDITOR_1", AnswerProbes, 30000));
    // The header promises a four-byte payload; it is sent on connect and the payload 2000 ms
    // later, so with a 300 ms limit counted from the connection the reply's deadline is already
    // past when pfnDefer receives it.
    const uint32_t header[3] = { LINK_MSG_EDITOR_TRANSFER, 4, 4 };
    const Clock::time_point connected = Clock::now();
    const int fd = ConnectIdle(GetUserRuntimeFolder() / "VELANTRIX_EDITOR_1", header, sizeof(header));
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSendAfterMs));
    const uint8_t payload[4] = { 1, 2, 3, 4 };
    EXPECT_EQ(::send(fd, payload, sizeof(payload), MSG_NOSIGNAL), 4);
    std::future<std::shared_ptr<CLinkReply>> future = kept.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::shared_ptr<CLinkReply> pReply = future.get();
    EXPECT_LE(pReply->GetDeadline(), Clock::now()) << "the time ran from the connection";
    // The deadline is no earlier than the connection time plus the 300 ms limit.
    EXPECT_GE(pReply->GetDeadline(), connected + std::chrono::milliseconds(kLimitMs));
    // Committing past that deadline fails and expires the reply, so the peer's connection closes
    // with no answer, which recv returning 0 shows.
    EXPECT_FALSE(pReply->Commit(1)) << "committed after the time the peer was promised";
    EXPECT_EQ(pReply->GetState(), CLinkReply::EState::Expired);
    // The peer gets no answer: the connection closes without one.
    pollfd p { fd, POLLIN, 0 };
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    uint8_t answer[4];
    EXPECT_EQ(::recv(fd, answer, sizeof(answer), 0), 0);
    ::close(fd);
}

TEST_F(LinkTest, ADeferredReplyWhosePeerHangsUpExpires)
{
    CLinkService service;
    // A 30 s limit, so the expiry checked below comes from the peer hanging up and not from the
    // limit.
    service.nAnswerLimitMs = 30000;
    std::promise<std::shared_ptr<CLinkReply>> kept;
    service.pfnDefer = [&](const SLinkRequest&, const std::shared_ptr<CLinkReply>& pReply) {
        kept.set_value(pReply);
        return true;
    };
    ASSERT_TRUE(service.Start("VELANTRIX_EDITOR_1", AnswerProbes, 2000));
    SLinkRequest request;
    request.nMsg = LINK_MSG_EDITOR_TRANSFER;
    // The sender gives up after 300 ms; the reply is still uncommitted.
    EXPECT_EQ(LinkSend("VELANTRIX_EDITOR_1", request, 300, nullptr), ELinkResult::NoAnswer);
    std::future<std::shared_ptr<CLinkReply>> future = kept.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::shared_ptr<CLinkReply> pReply = future.get();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Waits up to 30 s for the service to notice the closed connection and end the reply.
    while (pReply->IsWaiting() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pReply->GetState(), CLinkReply::EState::Expired) << "the taker must not act on it any more";
    EXPECT_FALSE(pReply->Commit(1));
}

// A taker that says it is still at work (it asks its user) is waited for as
// long as it says so, however far past the limit and the peer's own wait:
// each word of progress reaches the peer before the answer and gives the
// reply its time again, and the answer that follows is taken. A taker that
// stops saying so expires one limit after its last word. The peer learns
// which process answered.
TEST_F(LinkTest, WordsOfProgressKeepAReplyAndItsPeerWaitingPastTheLimit)
{
    // A 300 ms limit, a peer that waits 600 ms, and word 3 said every 100 ms for 3600 ms, about 36
    // words, six times the peer's wait.
    constexpr int kLimitMs = 300;
    constexpr int kPeerWaitMs = 600;
    constexpr int kProgressWord = 3;
    constexpr int kSayEveryMs = 100;
    // Said for six times the peer's wait.
    constexpr int kSayingMs = 6 * kPeerWaitMs;
    const struct {
        const char* pszCase;
        bool bAnswerAfter; // answered 1 once the words end, else nothing more
        ELinkResult expectResult;
        CLinkReply::EState expectState;
    } cases[] = {
        { "answered after the words", true, ELinkResult::Answered, CLinkReply::EState::Answered },
        { "the words stop, no answer", false, ELinkResult::NoAnswer, CLinkReply::EState::Expired },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CLinkService service;
        service.nAnswerLimitMs = kLimitMs;
        std::promise<std::shared_ptr<CLinkReply>> kept;
        service.pfnDefer = [&](const SLinkRequest& r, const std::shared_ptr<CLinkReply>& pReply) {
            if (r.nMsg != LINK_MSG_EDITOR_TRANSFER)
                return false;
            kept.set_value(pReply);
            return true;
        };
        ASSERT_TRUE(service.Start("VELANTRIX_EDITOR_1", AnswerProbes, 2000));
        std::atomic<int> nHeard { 0 };
        ELinkResult result = ELinkResult::NotFound;
        int32_t nAnswer = -1;
        pid_t nPeer = -1;
        Clock::duration peerWaited {};
        std::thread peer([&] {
            SLinkRequest request;
            request.nMsg = LINK_MSG_EDITOR_TRANSFER;
            const auto start = Clock::now();
            result = LinkSendAwaiting(
                "VELANTRIX_EDITOR_1", request, kPeerWaitMs, &nAnswer,
                [&](int32_t nWord) {
                    if (nWord != kProgressWord)
                        return false;
                    ++nHeard;
                    return true;
                },
                &nPeer);
            peerWaited = Clock::now() - start;
        });
        std::future<std::shared_ptr<CLinkReply>> future = kept.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const std::shared_ptr<CLinkReply> pReply = future.get();
        const auto sayUntil = Clock::now() + std::chrono::milliseconds(kSayingMs);
        int nSaid = 0;
        Clock::time_point lastWord;
        while (Clock::now() < sayUntil) {
            lastWord = Clock::now();
            EXPECT_TRUE(pReply->Progress(kProgressWord)) << "the reply waits while the taker says so";
            ++nSaid;
            std::this_thread::sleep_for(std::chrono::milliseconds(kSayEveryMs));
        }
        if (c.bAnswerAfter) {
            EXPECT_TRUE(pReply->Commit(1)) << "the answer after the words is taken";
        }
        peer.join();
        EXPECT_EQ(result, c.expectResult);
        EXPECT_EQ(nAnswer, c.bAnswerAfter ? 1 : -1) << "a word of progress is never taken for the answer";
        EXPECT_EQ(pReply->GetState(), c.expectState);
        EXPECT_GE(peerWaited, std::chrono::milliseconds(kSayingMs)) << "the peer waited while the taker said so";
        // At least half the words said must arrive: with 36 said, at least 18 heard, and never
        // more than were said.
        EXPECT_GE(nHeard, nSaid / 2) << "the words reached the peer";
        EXPECT_LE(nHeard, nSaid);
        if (!c.bAnswerAfter) {
            // At least 250 ms passed since the last word, the 300 ms limit less 50 ms of slack.
            EXPECT_GE(Clock::now() - lastWord, std::chrono::milliseconds(kLimitMs - 50))
                << "expired one limit after the last word";
            EXPECT_FALSE(pReply->Progress(kProgressWord)) << "no word after the expiry";
        }
        // The answering process is this one, since the service runs inside the test.
        EXPECT_EQ(nPeer, ::getpid()) << "the server's process";
        service.Stop();
    }
}

} // namespace
