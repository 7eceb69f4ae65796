/*
 * Runs camera raw decoding in a separate program and carries its results back over a pipe.
 * RunRawDecoder spawns the program with the file as its standard input, a message pipe on
 * descriptor 3 and an answer socket on 4. RunOnce then reads tagged messages under a deadline,
 * checks each one's size and order against what came before, and hands them to an IRawDecodeSink.
 * In the child, RawDecoderProgramMain bounds its memory, parses its arguments and decodes through
 * CPipeSink, which writes the same messages and blocks on the answer socket for the codec lock and
 * for the preview. The program path and the limits are settings shared behind one mutex.
 */
#include "image/formats/RawDecoderProgram.h"

#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/RawReader.h"
#include "platform/AtomicFile.h"
#include "platform/NumberText.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// The parent's environment, copied into the spawned program in CDecoderProcess::Start.
extern char** environ;

namespace {

// Messages from the decoder: a header (tag, payload size), then the payload.
enum ERawMessage : uint32_t {
    RAW_MSG_PROGRESS = 1, // uint32 percent
    RAW_MSG_LOCK = 2, // no payload; answered with one byte once the lock is held
    RAW_MSG_UNLOCK = 3, // no payload
    RAW_MSG_META = 4, // SRawFileMeta
    RAW_MSG_WHITE_BALANCE = 5, // four floats
    RAW_MSG_PROFILE = 6, // int32 id, then the profile's bytes
    RAW_MSG_PREVIEW = 7, // the JPEG's bytes; answered with one byte, 1 when it served
    RAW_MSG_IMAGE = 8, // uint32 width, height, bits
    RAW_MSG_ROW = 9, // one row of the picture
    RAW_MSG_RESULT = 10, // SRawOutcome
};

// Both sides copy this struct as raw bytes, so it is 8 bytes on each side. nSize counts only the
// payload that follows, never the header itself.
struct SMessageHeader {
    uint32_t nTag = 0;
    uint32_t nSize = 0;
};

// The decoder's descriptors: the file is its standard input.
constexpr int kMessageFd = 3;
constexpr int kAnswerFd = 4;

// Where the decoder program is and its bounds; made on first use, so that a
// setter may run before main.
struct SDecoderSettings {
    // Guards both program and limits: every setter and getter below takes it.
    std::mutex mutex;
    std::filesystem::path program;
    SRawDecoderLimits limits;
};

SDecoderSettings& Settings()
{
    // A function-local static is built on its first call, and that start is thread-safe, so a
    // setter run from another static initializer still finds it built.
    static SDecoderSettings settings;
    return settings;
}

std::filesystem::path OwnFolder()
{
    std::error_code error;
    // On Linux this link names the running executable. On error the folder is empty, and
    // RawDecoderProgram then yields the bare name, which posix_spawn resolves against the working
    // directory because it does not search PATH.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

// Reads exactly nSize bytes, or fails.
bool ReadFully(int fd, void* pData, size_t nSize)
{
    auto* p = static_cast<char*>(pData);
    while (nSize > 0) {
        const ssize_t n = ::read(fd, p, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 means the writer has closed its end; that counts as failure so the loop
        // cannot spin.
        if (n <= 0)
            return false;
        p += n;
        nSize -= static_cast<size_t>(n);
    }
    return true;
}

// The decoder program started on one file, killed and reaped on every path.
class CDecoderProcess {
public:
    CDecoderProcess() = default;
    CDecoderProcess(const CDecoderProcess&) = delete;
    CDecoderProcess& operator=(const CDecoderProcess&) = delete;
    ~CDecoderProcess() { End(); }

    // False when the decoder could not be started; SpawnError() then says
    // whether the program itself could not be run.
    bool Start(int fd, const char* pszMode, const std::vector<std::string>& args, uint64_t nMemoryMb)
    {
        // The argument order is program, mode, memory bound in MB, then the caller's args,
        // matching argv[1], argv[2] and argv + 3 in RawDecoderProgramMain.
        const std::filesystem::path program = RawDecoderProgram();
        std::vector<std::string> strings { program.string(), pszMode, NumberText(nMemoryMb) };
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into strings, so strings must stay alive and unchanged until posix_spawn has
        // run.
        for (std::string& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        std::vector<std::string> environment;
        for (char** pp = environ; pp != nullptr && *pp != nullptr; ++pp) {
#if VX_RAW_SANITIZED
            if (std::strncmp(*pp, "ASAN_OPTIONS=", 13) == 0 || std::strncmp(*pp, "TSAN_OPTIONS=", 13) == 0)
                continue;
#endif
            environment.emplace_back(*pp);
        }
#if VX_RAW_SANITIZED
        // In sanitized builds the sanitizer's own allocator is held to the same bound.
        // allocator_may_return_null makes a refused allocation return null instead of aborting.
        // With nMemoryMb 2048 the entry ends
        // ":hard_rss_limit_mb=2048:allocator_may_return_null=1".
        for (const char* pszName : { "ASAN_OPTIONS", "TSAN_OPTIONS" }) {
            const char* pszOld = std::getenv(pszName);
            std::string strValue = std::string(pszName) + "=" + (pszOld != nullptr ? pszOld : "");
            strValue += ":hard_rss_limit_mb=" + NumberText(nMemoryMb) + ":allocator_may_return_null=1";
            environment.push_back(strValue);
        }
#endif
        std::vector<char*> envp;
        for (std::string& s : environment)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        int messages[2] = { -1, -1 };
        int answers[2] = { -1, -1 };
        // The ends are close-on-exec so other children never inherit them. m_message takes the
        // read end at once, so any early return below still closes it.
        if (::pipe2(messages, O_CLOEXEC) != 0)
            return false;
        m_message.reset(new CUniqueFd(messages[0]));
        // The parent's write end is closed when Start returns. Once the decoder exits, a read in
        // CMessageReader gets end of file at once instead of waiting out the deadline.
        CUniqueFd messageEnd(messages[1]);
        // The answers go over a socket, written without SIGPIPE: a decoder
        // that has gone before it reads its answer fails its file, not this
        // process.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0)
            return false;
        m_answer.reset(new CUniqueFd(answers[1]));
        CUniqueFd answerEnd(answers[0]);
        // Copies above the descriptors the decoder takes, so that no placing
        // overwrites another's source.
        CUniqueFd file(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
        CUniqueFd messageHigh(::fcntl(messageEnd.Get(), F_DUPFD_CLOEXEC, 10));
        CUniqueFd answerHigh(::fcntl(answerEnd.Get(), F_DUPFD_CLOEXEC, 10));
        if (file.Get() < 0 || messageHigh.Get() < 0 || answerHigh.Get() < 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        if (posix_spawnattr_init(&attr) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        // dup2 in the child yields descriptors without close-on-exec, so 0, 3 and 4 survive the
        // exec while the high copies close.
        posix_spawn_file_actions_adddup2(&actions, file.Get(), 0);
        posix_spawn_file_actions_adddup2(&actions, messageHigh.Get(), kMessageFd);
        posix_spawn_file_actions_adddup2(&actions, answerHigh.Get(), kAnswerFd);
        // Closes everything from descriptor 5 up in the child, including any descriptor the parent
        // opened without close-on-exec.
        posix_spawn_file_actions_addclosefrom_np(&actions, kAnswerFd + 1);
        // The child starts with no blocked signals and SIGPIPE at its default action. Without this
        // it would inherit the parent's mask and an ignored SIGPIPE across the exec.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        // posix_spawn returns its error rather than setting errno. Only this error is kept in
        // m_nSpawnError, so a failure earlier in Start leaves it 0 and counts as Failed, not
        // NotStarted.
        const int nError = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (nError != 0) {
            m_nSpawnError = nError;
            return false;
        }
        m_pid = pid;
        return true;
    }

    // The error of the program's start (0: it started, or the run failed
    // before).
    int SpawnError() const
    {
        return m_nSpawnError;
    }

    int MessageFd() const
    {
        return m_message ? m_message->Get() : -1;
    }
    // Answers the decoder's question; false when it is gone.
    bool Answer(uint8_t answer) const
    {
        if (!m_answer)
            return false;
        // send with MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE in this
        // process.
        return WriteAllBytes(m_answer->Get(), &answer, 1,
            [](int fd, const void* pData, size_t nSize) { return ::send(fd, pData, nSize, MSG_NOSIGNAL); });
    }

    // Kills the decoder (it has nothing left to do) and reaps it.
    void End()
    {
        // The descriptors are closed first. kill is sent even if the decoder has already exited:
        // an unreaped child keeps its pid, so the signal cannot reach another process. Setting
        // m_pid to -1 makes a second End, such as the destructor's, do nothing.
        m_message.reset();
        m_answer.reset();
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int nStatus = 0;
        while (::waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_nSpawnError = 0;
    std::unique_ptr<CUniqueFd> m_message;
    std::unique_ptr<CUniqueFd> m_answer;
};

// Forces the last byte of a fixed char array to NUL, so text copied raw from the decoder always
// ends inside its array.
template <size_t N> void Terminate(char (&sz)[N])
{
    sz[N - 1] = '\0';
}

enum class EWait { Ready, Stopped, Failed };

// The parent's side of one run: reads the messages with the run's deadline,
// asking isStopped at least every 50 ms.
class CMessageReader {
public:
    // Only a reference to isStopped is kept: the function must outlive the reader, as the caller's
    // does in RunOnce.
    CMessageReader(int fd, std::chrono::milliseconds time, const std::function<bool()>& isStopped)
        : m_fd(fd)
        , m_deadline(std::chrono::steady_clock::now() + time)
        , m_isStopped(isStopped)
    {
    }

    EWait Read(void* pData, size_t nSize)
    {
        auto* p = static_cast<char*>(pData);
        while (nSize > 0) {
            if (m_isStopped())
                return EWait::Stopped;
            const auto now = std::chrono::steady_clock::now();
            // The wait ends at the earlier of the run's deadline and the codec hold deadline.
            const auto deadline = std::min(m_deadline, m_holdDeadline);
            if (now >= deadline)
                return EWait::Failed;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            pollfd pfd { m_fd, POLLIN, 0 };
            // The poll waits at most 50 ms, so stop requests are seen promptly. The + 1 rounds the
            // wait up past the deadline, so 7 ms left polls for 8 ms, and 120 ms left for 50.
            const int nReady = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left + 1, 50)));
            if (nReady < 0 && errno != EINTR)
                return EWait::Failed;
            // A timeout or EINTR loops back to check the stop request and the deadline again.
            if (nReady <= 0)
                continue;
            // A read may return fewer bytes than asked; the loop continues until nSize bytes are
            // in. End of file fails.
            const ssize_t n = ::read(m_fd, p, nSize);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return EWait::Failed;
            p += n;
            nSize -= static_cast<size_t>(n);
        }
        return EWait::Ready;
    }

    // Time spent waiting for something else than the decoder is not its.
    void Extend(std::chrono::steady_clock::duration d) { m_deadline += d; }

    // While the decoder holds the codec semaphore, every other read of the
    // program waits for it: the decoder must give it back within its hold
    // time.
    void Hold(std::chrono::milliseconds time) { m_holdDeadline = std::chrono::steady_clock::now() + time; }
    void Release() { m_holdDeadline = std::chrono::steady_clock::time_point::max(); }

private:
    int m_fd;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_holdDeadline = std::chrono::steady_clock::time_point::max();
    const std::function<bool()>& m_isStopped;
};

// Reads messages until the decoder's result or the first violation. bHeld is an out-parameter so
// that the caller can unlock the codec if the run ends while the decoder holds it.
ERawRun RunOnce(CDecoderProcess& process, int64_t nFileSize, IRawDecodeSink& sink,
    const std::function<bool()>& isStopped, SRawOutcome& outcome, bool& bHeld)
{
    const SRawDecoderLimits limits = GetRawDecoderLimits();
    CMessageReader reader(process.MessageFd(), limits.time, isStopped);
    const auto failedOr = [](EWait wait) { return wait == EWait::Stopped ? ERawRun::Stopped : ERawRun::Failed; };
    // What the file can hold bounds what comes from it (a profile, a preview).
    const uint64_t nFileBytes = static_cast<uint64_t>(std::max<int64_t>(nFileSize, 0));
    std::vector<uint8_t> payload;
    bool bMeta = false, bBalance = false, bProfile = false, bPreview = false;
    bool bImage = false;
    uint32_t nWidth = 0, nHeight = 0, nRowBytes = 0, nRows = 0;
    for (;;) {
        SMessageHeader header;
        EWait wait = reader.Read(&header, sizeof header);
        if (wait != EWait::Ready)
            return failedOr(wait);
        // The size each message may have, against what was asked.
        uint64_t nMin = 0, nMax = 0;
        switch (header.nTag) {
        case RAW_MSG_PROGRESS:
            nMin = nMax = 4;
            break;
        case RAW_MSG_LOCK:
        case RAW_MSG_UNLOCK:
            nMin = nMax = 0;
            break;
        case RAW_MSG_META:
            nMin = nMax = sizeof(SRawFileMeta);
            break;
        case RAW_MSG_WHITE_BALANCE:
            nMin = nMax = 4 * sizeof(float);
            break;
        case RAW_MSG_PROFILE:
            nMin = 4;
            nMax = 4 + nFileBytes;
            break;
        case RAW_MSG_PREVIEW:
            nMin = 1;
            nMax = nFileBytes;
            break;
        case RAW_MSG_IMAGE:
            nMin = nMax = 12;
            break;
        case RAW_MSG_ROW:
            // nRowBytes is 0 until RAW_MSG_IMAGE sets it; a row sent before the image then fails
            // the bImage check below.
            nMin = nMax = nRowBytes;
            break;
        case RAW_MSG_RESULT:
            nMin = nMax = sizeof(SRawOutcome);
            break;
        default:
            return ERawRun::Failed;
        }
        if (header.nSize < nMin || header.nSize > nMax)
            return ERawRun::Failed;
        // The payload is sized only after the size check, so a header alone can never make the
        // parent allocate beyond the fixed sizes, the file's size or one row.
        payload.resize(header.nSize);
        wait = reader.Read(payload.data(), payload.size());
        if (wait != EWait::Ready)
            return failedOr(wait);
        const uint8_t* p = payload.data();

        switch (header.nTag) {
        case RAW_MSG_PROGRESS: {
            uint32_t nPercent = 0;
            std::memcpy(&nPercent, p, 4);
            if (nPercent > 100)
                return ERawRun::Failed;
            sink.Progress(nPercent);
            break;
        }
        case RAW_MSG_LOCK: {
            // A second lock while one is held breaks the protocol.
            if (bHeld)
                return ERawRun::Failed;
            // The wait for the semaphore is added to the deadline, so time spent queued behind
            // other users is not the decoder's.
            const auto start = std::chrono::steady_clock::now();
            sink.LockCodec();
            bHeld = true;
            reader.Extend(std::chrono::steady_clock::now() - start);
            // The unpacking reads the file as it decodes: a big one on a
            // slow card or share is given its read at 1 MB/s besides.
            reader.Hold(limits.codecHold + std::chrono::milliseconds(nFileBytes / 1000));
            // The stop check comes after bHeld is set, so RunRawDecoder gives the semaphore back.
            if (isStopped())
                return ERawRun::Stopped;
            const uint8_t go = 1;
            if (!process.Answer(go))
                return ERawRun::Failed;
            break;
        }
        case RAW_MSG_UNLOCK:
            if (!bHeld)
                return ERawRun::Failed;
            bHeld = false;
            // The hold deadline is lifted before the sink is unlocked.
            reader.Release();
            sink.UnlockCodec();
            break;
        case RAW_MSG_META: {
            // Metadata, white balance, profile and preview are each taken at most once and only
            // before the picture begins.
            if (bMeta || bImage)
                return ERawRun::Failed;
            bMeta = true;
            SRawFileMeta meta;
            std::memcpy(&meta, p, sizeof meta);
            Terminate(meta.szMake);
            Terminate(meta.szModel);
            Terminate(meta.szDesc);
            Terminate(meta.szArtist);
            Terminate(meta.szLens);
            Terminate(meta.szLensMakerNotes);
            sink.Metadata(meta);
            break;
        }
        case RAW_MSG_WHITE_BALANCE: {
            if (bBalance || bImage)
                return ERawRun::Failed;
            bBalance = true;
            float wb[4];
            std::memcpy(wb, p, sizeof wb);
            sink.WhiteBalance(wb);
            break;
        }
        case RAW_MSG_PROFILE: {
            if (bProfile || bImage)
                return ERawRun::Failed;
            bProfile = true;
            int32_t nId = 0;
            std::memcpy(&nId, p, 4);
            // Id -1 carries the profile's bytes after it; a positive id stands alone with no
            // bytes. So id 5 of size 4 passes and id 5 of size 10 fails, while 0 and values below
            // -1 always fail.
            if (nId == 0 || nId < -1 || (nId > 0 && header.nSize != 4))
                return ERawRun::Failed;
            sink.Profile(nId, p + 4, header.nSize - 4);
            break;
        }
        case RAW_MSG_PREVIEW: {
            if (bPreview || bImage)
                return ERawRun::Failed;
            bPreview = true;
            const auto start = std::chrono::steady_clock::now();
            // The decoder waits for this answer: 1 when the sink used the preview.
            const uint8_t served = sink.Preview(p, header.nSize) ? 1 : 0;
            reader.Extend(std::chrono::steady_clock::now() - start);
            if (isStopped())
                return ERawRun::Stopped;
            if (!process.Answer(served))
                return ERawRun::Failed;
            break;
        }
        case RAW_MSG_IMAGE: {
            if (bImage)
                return ERawRun::Failed;
            bImage = true;
            uint32_t nBits = 0;
            std::memcpy(&nWidth, p, 4);
            std::memcpy(&nHeight, p + 4, 4);
            std::memcpy(&nBits, p + 8, 4);
            // An empty picture, one over kMaxImagePixels, or a depth other than 8 or 16 fails the
            // run. A size the sink will not take is Refused instead.
            if (nWidth == 0 || nHeight == 0 || uint64_t { nWidth } * nHeight > kMaxImagePixels
                || (nBits != 8 && nBits != 16))
                return ERawRun::Failed;
            if (!sink.BeginImage(nWidth, nHeight, nBits))
                return ERawRun::Refused;
            // Three samples a pixel: a picture 6000 wide at 16 bits gives 6000 * 3 * 2 = 36000
            // bytes a row.
            nRowBytes = nWidth * 3 * (nBits / 8);
            break;
        }
        case RAW_MSG_ROW:
            // Rows arrive in order and are counted, so nRows is both the row's index and the count
            // so far. Any row past nHeight fails.
            if (!bImage || nRows >= nHeight)
                return ERawRun::Failed;
            if (!sink.Row(nRows, p))
                return ERawRun::Stopped;
            ++nRows;
            break;
        case RAW_MSG_RESULT:
            std::memcpy(&outcome, p, sizeof outcome);
            // A picture begun and said whole came whole.
            if (bHeld || (bImage && outcome.nResult == 1 && nRows != nHeight))
                return ERawRun::Failed;
            return ERawRun::Finished;
        default:
            return ERawRun::Failed;
        }
    }
}

// The decoder's side: every message goes to descriptor 3; a message that
// cannot be written (the caller has gone) ends the program.
class CPipeSink final : public IRawDecodeSink {
public:
    // m_nLastPercent starts at UINT32_MAX, so the first report is always sent and later ones only
    // when the value changes.
    void Progress(uint32_t nPercent) override
    {
        if (nPercent != m_nLastPercent) {
            m_nLastPercent = nPercent;
            Send(RAW_MSG_PROGRESS, &nPercent, 4);
        }
    }
    // Blocks until the parent holds the semaphore and answers.
    void LockCodec() override
    {
        Send(RAW_MSG_LOCK, nullptr, 0);
        Answer();
    }
    void UnlockCodec() override { Send(RAW_MSG_UNLOCK, nullptr, 0); }
    void Metadata(const SRawFileMeta& meta) override { Send(RAW_MSG_META, &meta, sizeof meta); }
    void WhiteBalance(const float wb[4]) override { Send(RAW_MSG_WHITE_BALANCE, wb, 4 * sizeof(float)); }
    // The header, id and bytes go out as three writes, because the payload is split. A profile
    // whose size cannot fit the 32-bit header is left unsent.
    void Profile(int32_t nProfileId, const uint8_t* pData, size_t nSize) override
    {
        if (nSize > UINT32_MAX - 4)
            return;
        const SMessageHeader header { RAW_MSG_PROFILE, static_cast<uint32_t>(4 + nSize) };
        Write(&header, sizeof header);
        Write(&nProfileId, 4);
        Write(pData, nSize);
    }
    // A preview whose size cannot fit the 32-bit header is not sent and counts as not served.
    bool Preview(const uint8_t* pData, size_t nSize) override
    {
        if (nSize > UINT32_MAX)
            return false;
        Send(RAW_MSG_PREVIEW, pData, nSize);
        return Answer() == 1;
    }
    bool BeginImage(uint32_t nWidth, uint32_t nHeight, uint32_t nBits) override
    {
        const uint32_t format[3] = { nWidth, nHeight, nBits };
        Send(RAW_MSG_IMAGE, format, sizeof format);
        // The row size is worked out as on the parent's side: each RAW_MSG_ROW must carry exactly
        // this many bytes or the parent fails the run.
        m_nRowBytes = size_t { nWidth } * 3 * (nBits / 8);
        return true;
    }
    bool Row(uint32_t, const uint8_t* pRow) override
    {
        Send(RAW_MSG_ROW, pRow, m_nRowBytes);
        return true;
    }
    void Result(const SRawOutcome& outcome) { Send(RAW_MSG_RESULT, &outcome, sizeof outcome); }

private:
    void Send(uint32_t nTag, const void* pData, size_t nSize)
    {
        const SMessageHeader header { nTag, static_cast<uint32_t>(nSize) };
        Write(&header, sizeof header);
        Write(pData, nSize);
    }
    // _Exit skips destructors and exit handlers. A failed write means the parent is gone, and the
    // process ends with status 2.
    static void Write(const void* pData, size_t nSize)
    {
        if (nSize > 0 && !WriteAllBytes(kMessageFd, pData, nSize))
            std::_Exit(2);
    }
    static uint8_t Answer()
    {
        uint8_t answer = 0;
        if (!ReadFully(kAnswerFd, &answer, 1))
            std::_Exit(2);
        return answer;
    }

    uint32_t m_nLastPercent = UINT32_MAX;
    size_t m_nRowBytes = 0;
};

bool ParseInt(const char* psz, int32_t& nValue)
{
    return ReadNumber(std::string_view(psz), nValue);
}

// The loader's options from the decoder's arguments (after the mode and the
// memory bound): preview, exposure, colour space, noise reduction, demosaic,
// light recovery, raw memory cap, then four multipliers when the caller
// keeps them.
bool ParseLoadOptions(int argc, char** argv, SRawLoadOptions& options, float wb[4])
{
    // 7 options alone, or 7 followed by the four white balance multipliers.
    if (argc != 7 && argc != 11)
        return false;
    int32_t n[7] = {};
    for (int i = 0; i < 7; ++i) {
        if (!ParseInt(argv[i], n[i]))
            return false;
    }
    options.bPreview = n[0] != 0;
    options.nExposure = n[1];
    options.nRawColorSpace = n[2];
    options.bRawNoiseReduction = n[3] != 0;
    options.nRawDemosaic = n[4];
    options.bLightRecovery = n[5] != 0;
    // The int is cast to uint32_t unchecked.
    options.nMaxRawMemoryMb = static_cast<uint32_t>(n[6]);
    if (argc == 11) {
        for (int i = 0; i < 4; ++i) {
            if (!ReadNumber(std::string_view(argv[7 + i]), wb[i]))
                return false;
        }
        // The options point at the caller's wb array, which must outlive their use.
        options.pWbMultipliers = wb;
    }
    return true;
}

} // namespace

void SetRawDecoderProgram(const std::filesystem::path& program)
{
    SDecoderSettings& settings = Settings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.program = program;
}

// A program set with SetRawDecoderProgram wins; otherwise kRawDecoderName in the running
// executable's folder. The lock is released before OwnFolder runs.
std::filesystem::path RawDecoderProgram()
{
    {
        SDecoderSettings& settings = Settings();
        std::lock_guard<std::mutex> lock(settings.mutex);
        if (!settings.program.empty())
            return settings.program;
    }
    return OwnFolder() / kRawDecoderName;
}

void SetRawDecoderLimits(const SRawDecoderLimits& limits)
{
    SDecoderSettings& settings = Settings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.limits = limits;
}

// Returns a copy taken under the lock, so a later setter does not change a run already going.
SRawDecoderLimits GetRawDecoderLimits()
{
    SDecoderSettings& settings = Settings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    return settings.limits;
}

ERawRun RunRawDecoder(int fd, const char* pszMode, const std::vector<std::string>& args, IRawDecodeSink& sink,
    const std::function<bool()>& isStopped, SRawOutcome& outcome)
{
    // The outcome is cleared first, so every return leaves it defined.
    outcome = SRawOutcome {};
    if (isStopped())
        return ERawRun::Stopped;
    struct stat status { };
    // Only a regular file is decoded; its size bounds the profile and preview the decoder may
    // send.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return ERawRun::Failed;
    bool bHeld = false;
    ERawRun run = ERawRun::Failed;
    int nSpawnError = 0;
    // A bad_alloc while building the arguments or payloads fails the run. Unwinding the process's
    // destructor still kills and reaps the decoder.
    try {
        CDecoderProcess process;
        if (process.Start(fd, pszMode, args, GetRawDecoderLimits().nMemoryMb))
            run = RunOnce(process, static_cast<int64_t>(status.st_size), sink, isStopped, outcome, bHeld);
        else if (process.SpawnError() != 0)
            run = ERawRun::NotStarted;
        // The spawn error is read before End, which kills and reaps the decoder before any codec
        // unlock below.
        nSpawnError = process.SpawnError();
        process.End();
    } catch (const std::bad_alloc&) {
        run = ERawRun::Failed;
    }
    // A run that ended while the decoder held the semaphore gives it back here.
    if (bHeld)
        sink.UnlockCodec();
    if (run == ERawRun::NotStarted) {
        // Said once on the standard error too: the thumbnails a browser
        // cannot make show no text.
        static std::atomic<bool> s_bSaid { false };
        // exchange lets only the first NotStarted run in the process print, whichever thread it
        // runs on.
        if (!s_bSaid.exchange(true))
            std::fprintf(stderr, "%s\n", RawDecoderNotStartedText(RawDecoderProgram(), nSpawnError).c_str());
        // errno carries posix_spawn's error to the caller.
        errno = nSpawnError;
    }
    return run;
}

std::string RawDecoderNotStartedText(const std::filesystem::path& program, int nError)
{
    return std::string(vxstr::kRawDecoderNotStarted) + ": " + program.string() + " ("
        + std::generic_category().message(nError) + ")";
}

bool BoundAddressSpace(uint64_t nMemoryMb)
{
    // An address space the caller was given below the bound (ulimit -v, a
    // service's LimitAS=) is kept: the hard limit can only be lowered.
    rlimit inherited { RLIM_INFINITY, RLIM_INFINITY };
    if (::getrlimit(RLIMIT_AS, &inherited) != 0)
        return false;
    // Memory bounds at or over 2^43 MB would overflow the 64-bit shift by 20 and mean no bound.
    // 2048 MB becomes 2^31 bytes.
    const rlim_t nBytes = nMemoryMb >= (uint64_t { 1 } << 43) ? RLIM_INFINITY : static_cast<rlim_t>(nMemoryMb << 20);
    // The lower of the bound and the inherited limits is taken, so the limits are never raised.
    const rlimit memory { std::min(nBytes, inherited.rlim_cur), std::min(nBytes, inherited.rlim_max) };
    return ::setrlimit(RLIMIT_AS, &memory) == 0;
}

// In the decoder program, argv[1] is the mode and argv[2] the memory bound in MB. The file is read
// from descriptor 0. Bad arguments return 2 without any message; otherwise the result message is
// sent and the program returns 0.
int RawDecoderProgramMain(int argc, char** argv)
{
    // A decoder that faults leaves no core file behind.
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (argc < 3)
        return 2;
    int32_t nMemoryMb = 0;
    if (!ParseInt(argv[2], nMemoryMb) || nMemoryMb <= 0)
        return 2;
    if (kRawDecoderBoundsAddressSpace && !BoundAddressSpace(static_cast<uint64_t>(nMemoryMb)))
        return 2;
    const std::string strMode = argv[1];
    CPipeSink sink;
    SRawOutcome outcome;
    if (strMode == kRawModeLoad) {
        SRawLoadOptions options;
        float wb[4] = {};
        if (!ParseLoadOptions(argc - 3, argv + 3, options, wb))
            return 2;
        outcome = DecodeRawFile(0, options, sink);
    } else if (strMode == kRawModeThumb) {
        outcome = DecodeRawThumbnail(0, sink);
    } else if (strMode == kRawModeIdentify) {
        // Identify sends only a result: nResult 1 when the file is a camera raw, else 0.
        outcome.nResult = IsCameraRawFileHere(0) ? 1 : 0;
    } else {
        return 2;
    }
    sink.Result(outcome);
    return 0;
}
