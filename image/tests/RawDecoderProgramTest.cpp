// Camera raw files decoded by the raw decoder program: a file on which the
// decoder library aborts (kept in tests/data, found by fuzzing: a TIFF-like
// header naming one camera maker) is refused with its reason while this
// process goes on and the next file loads; a decoder that runs past its
// time, holds the codec semaphore past its hold time, is stopped, goes
// before its answer, or sends what was not asked for is refused or stopped
// the same way, reaped, and leaves no image behind; a decoder that cannot be
// started is named by its path. The decoder keeps an address space limit
// it inherited below its own bound.

#include "image/formats/RawDecoderProgram.h"
#include "cmake/TestHome.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Strings.h"
#include "image/formats/RawReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/DngTestFiles.h"
#include "image/tests/PngTestFiles.h"
#include "platform/CodecSemaphore.h"
#include "platform/Event.h"
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path AbortingRaw()
{
    return fs::path(TestSourceFolder()) / "image/tests/data/raw-decoder-abort.3fr";
}

class RawDecoderProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxrawdecXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        ASSERT_TRUE(dng_test::WriteDng((m_dir / "card.dng").string()));
        m_program = RawDecoderProgram();
        m_limits = GetRawDecoderLimits();
    }
    void TearDown() override
    {
        SetRawDecoderProgram(m_program);
        SetRawDecoderLimits(m_limits);
        fs::remove_all(m_dir);
    }

    static LoadResult Load(CAImageRGB16& image, const fs::path& path, CTaskProgress* pTask)
    {
        float wb[4] = {};
        return static_cast<LoadResult>(image.LoadFile(path, pTask, false, 0, 0, false, 0, false, wb));
    }

    // A stand-in decoder program: a shell script doing what strHead says,
    // writing the given bytes as its messages, then doing what strTail says.
    fs::path FakeDecoder(const std::string& strName, const std::vector<uint8_t>& messages, const std::string& strTail,
        const std::string& strHead = {})
    {
        std::string strPrintf;
        char sz[8];
        for (const uint8_t b : messages) {
            std::snprintf(sz, sizeof sz, "\\%03o", b);
            strPrintf += sz;
        }
        const fs::path path = m_dir / strName;
        std::ofstream(path) << "#!/bin/sh\n" << strHead << "\nprintf '" << strPrintf << "' >&3\n" << strTail << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    static void Put(std::vector<uint8_t>& bytes, uint32_t n)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    static void Message(std::vector<uint8_t>& bytes, uint32_t nTag, const std::vector<uint32_t>& words)
    {
        Put(bytes, nTag);
        Put(bytes, static_cast<uint32_t>(4 * words.size()));
        for (const uint32_t n : words)
            Put(bytes, n);
    }

    // True when every child of this process has been reaped.
    static bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

    // Loads the sound raw file through the decoder program in force and
    // checks that it is refused as the decoder's failure: no picture, the
    // codec semaphore given back, the decoder reaped.
    void ExpectTheSoundFileRefused()
    {
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(Load(image, m_dir / "card.dng", &task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), vxstr::kRawDecoderFailed);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
        EXPECT_TRUE(NoChildLeft());
    }

    fs::path m_dir;
    fs::path m_program;
    SRawDecoderLimits m_limits;
};

} // namespace

// Under every name a camera raw file goes by, the file the decoder library
// aborts on is refused by the loader with the reason, and the good file
// after it loads; the identification of dropped files refuses it too.
TEST_F(RawDecoderProgramTest, AFileTheDecoderAbortsOnIsRefusedAndTheNextLoads)
{
    ASSERT_TRUE(fs::is_regular_file(AbortingRaw())) << AbortingRaw();
    for (const char* pszName : { "shot.3fr", "shot.fff", "shot.dng", "shot.nef" }) {
        SCOPED_TRACE(pszName);
        const fs::path path = m_dir / pszName;
        fs::copy_file(AbortingRaw(), path, fs::copy_options::overwrite_existing);
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(Load(image, path, &task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), vxstr::kRawDecoderFailed);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);

        CAImageRGB16 good;
        CTaskProgress goodTask;
        EXPECT_EQ(Load(good, m_dir / "card.dng", &goodTask), LOAD_OK) << goodTask.GetErrorText();
        EXPECT_EQ(good.m_nWidth, 32u);
        EXPECT_EQ(goodTask.GetErrorText(), "");
    }
    EXPECT_FALSE(IsCameraRawFile(OpenRegularFile(AbortingRaw().string())));
    EXPECT_TRUE(IsCameraRawFile(OpenRegularFile((m_dir / "card.dng").string())));
    EXPECT_TRUE(NoChildLeft());
}

// Decoders that cannot serve: dead, over their time, or breaking the
// message rules (each refused before the parent holds anything it did not
// ask for). A good file is refused with the reason, and is reaped.
TEST_F(RawDecoderProgramTest, DecodersThatCannotServeAreRefusedAndReaped)
{
    constexpr uint32_t kRow = 9, kImage = 8, kProfile = 6, kResult = 10, kMeta = 4;
    std::vector<uint8_t> rowFirst;
    Message(rowFirst, kRow, { 1, 2, 3 });
    std::vector<uint8_t> huge;
    Message(huge, kImage, { 65536, 65536, 16 });
    std::vector<uint8_t> bigProfile;
    Put(bigProfile, kProfile);
    Put(bigProfile, 0x7FFFFFFF);
    std::vector<uint8_t> shortPicture;
    Message(shortPicture, kImage, { 16, 16, 16 });
    Message(shortPicture, kResult, { 1, 0 });
    std::vector<uint8_t> badMeta;
    Message(badMeta, kMeta, { 1, 2 });
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> messages;
        std::string strTail;
        int nTimeMs;
    };
    const SCase cases[] = {
        { "dies", {}, "kill -ABRT $$", 120000 },
        { "over_its_time", {}, "exec sleep 600", 300 },
        { "row_before_picture", rowFirst, "exec sleep 600", 120000 },
        { "picture_over_the_cap", huge, "exec sleep 600", 120000 },
        { "profile_longer_than_the_file", bigProfile, "exec sleep 600", 120000 },
        { "picture_said_whole_without_rows", shortPicture, "exec sleep 600", 120000 },
        { "metadata_of_the_wrong_size", badMeta, "exec sleep 600", 120000 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strName = c.pszName;
        SetRawDecoderProgram(FakeDecoder(strName + ".sh", c.messages, c.strTail));
        SRawDecoderLimits limits;
        limits.time = std::chrono::milliseconds(c.nTimeMs);
        SetRawDecoderLimits(limits);
        ExpectTheSoundFileRefused();
    }
}

// A stop while the decoder works (here it never ends) kills it: the load
// gives 0 without a text, long before the decoder's time is out.
TEST_F(RawDecoderProgramTest, AStopKillsARunningDecoder)
{
    SetRawDecoderProgram(FakeDecoder("busy.sh", {}, "exec sleep 600"));
    CEventReset stop;
    CTaskProgress task;
    task.m_pStopEvent = &stop;
    CAImageRGB16 image;
    LoadResult result = LOAD_OK;
    std::thread loader([&] { result = Load(image, m_dir / "card.dng", &task); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.SetEvent();
    loader.join();
    EXPECT_EQ(result, LOAD_STOPPED);
    EXPECT_EQ(task.GetErrorText(), "");
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_TRUE(NoChildLeft());
}

// A decoder program that cannot be started blames no file: the load's
// reason names the program's path (and the batch's log and the load's
// message show that reason).
TEST_F(RawDecoderProgramTest, ADecoderThatCannotBeStartedIsNamedByItsPath)
{
    const fs::path missing = m_dir / "no-such-decoder";
    const fs::path notExecutable = FakeDecoder("not-executable.sh", {}, "");
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& program : { missing, notExecutable }) {
        SCOPED_TRACE(program.filename().string());
        SetRawDecoderProgram(program);
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(Load(image, m_dir / "card.dng", &task), LOAD_FAILED);
        const std::string strText = task.GetErrorText();
        EXPECT_EQ(strText.rfind(vxstr::kRawDecoderNotStarted, 0), 0u) << strText;
        EXPECT_NE(strText.find(program.string()), std::string::npos) << strText;
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
        EXPECT_TRUE(NoChildLeft());
    }
}

// A decoder that ends (or shuts its answers) between asking and being
// answered, for the codec semaphore or a preview, leaves this process going:
// the answer that finds no reader fails the file, and the semaphore is free.
TEST_F(RawDecoderProgramTest, ADecoderGoneBeforeItsAnswerFailsOnlyTheFile)
{
    constexpr uint32_t kLock = 2, kPreview = 7;
    std::vector<uint8_t> lock;
    Put(lock, kLock);
    Put(lock, 0);
    std::vector<uint8_t> preview;
    Message(preview, kPreview, { 0xE0FFD8FF });
    for (const auto& messages : { lock, preview }) {
        SCOPED_TRACE(messages == lock ? "lock" : "preview");
        // The answers' end is shut before the question goes out.
        SetRawDecoderProgram(FakeDecoder("gone.sh", messages, "exec sleep 600", "exec 4<&-"));
        ExpectTheSoundFileRefused();
    }
}

// A decoder that spins while it holds the codec semaphore (a hostile file in
// its unpacking) holds every other read of the program only for its hold
// time: then it is killed, its file refused, and the read waiting for the
// semaphore (a PNG here) goes on, long before the decoder's whole time.
TEST_F(RawDecoderProgramTest, ADecoderSpinningWithTheCodecHoldsOtherReadsOnlyForItsHoldTime)
{
    ASSERT_TRUE(png_test::WritePng(m_dir / "other.png", 16, 16, PNG_COLOR_TYPE_RGB, 8, false,
        [](uint32_t x, uint32_t y, uint32_t c) { return (x * 16 + y + c) & 0xFF; }));
    constexpr uint32_t kLock = 2;
    std::vector<uint8_t> lock;
    Put(lock, kLock);
    Put(lock, 0);
    SetRawDecoderProgram(FakeDecoder("spins.sh", lock, "head -c 1 <&4 >/dev/null\nwhile :; do :; done"));
    SRawDecoderLimits limits;
    limits.codecHold = std::chrono::milliseconds(1000);
    SetRawDecoderLimits(limits);
    ASSERT_EQ(limits.time, std::chrono::milliseconds(120000));

    CAImageRGB16 raw;
    CTaskProgress rawTask;
    LoadResult rawResult = LOAD_OK;
    std::thread decoding([&] { rawResult = Load(raw, m_dir / "card.dng", &rawTask); });
    // The other read starts once the decoder holds the semaphore.
    const auto asked = std::chrono::steady_clock::now();
    while (g_CodecSemaphore.GetCount() != 0 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_CodecSemaphore.GetCount(), 0);
    const auto start = std::chrono::steady_clock::now();
    CAImageRGB16 other;
    CTaskProgress otherTask;
    EXPECT_EQ(Load(other, m_dir / "other.png", &otherTask), LOAD_OK) << otherTask.GetErrorText();
    const auto waited = std::chrono::steady_clock::now() - start;
    decoding.join();
    std::printf("the other read waited %.2f s (hold time 1 s)\n", std::chrono::duration<double>(waited).count());
    // Far from the decoder's whole time (120 s), whatever the machine's load.
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_EQ(other.m_nWidth, 16u);
    EXPECT_EQ(rawResult, LOAD_FAILED);
    EXPECT_EQ(rawTask.GetErrorText(), vxstr::kRawDecoderFailed);
    EXPECT_TRUE(raw.IsEmpty());
    EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    EXPECT_TRUE(NoChildLeft());
}

// The decoder's address space bound against the limit it inherited (ulimit
// -v, prlimit --as, a service's LimitAS=): the lower of the two, for the
// soft and the hard limit; an inherited limit below the bound is kept, not a
// reason to give up. Each case runs in a child that inherits the limit.
TEST_F(RawDecoderProgramTest, TheAddressSpaceBoundKeepsALowerInheritedLimit)
{
    constexpr rlim_t kGb = rlim_t { 1 } << 30;
    constexpr rlim_t kNone = RLIM_INFINITY;
    struct SCase {
        const char* pszName;
        rlimit inherited;
        uint64_t nBoundMb;
        rlimit expected;
    };
    const SCase cases[] = {
        { "none_inherited", { kNone, kNone }, 6144, { 6 * kGb, 6 * kGb } },
        { "hard_4g_inherited", { 4 * kGb, 4 * kGb }, 6144, { 4 * kGb, 4 * kGb } },
        { "soft_2g_hard_4g_inherited", { 2 * kGb, 4 * kGb }, 6144, { 2 * kGb, 4 * kGb } },
        { "soft_4g_inherited", { 4 * kGb, kNone }, 6144, { 4 * kGb, 6 * kGb } },
        { "bound_below_the_inherited", { 8 * kGb, 8 * kGb }, 2048, { 2 * kGb, 2 * kGb } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only system calls here: the child of a threaded process.
            if (::setrlimit(RLIMIT_AS, &c.inherited) != 0)
                ::_exit(3);
            if (!BoundAddressSpace(c.nBoundMb))
                ::_exit(1);
            rlimit now {};
            ::getrlimit(RLIMIT_AS, &now);
            ::_exit(now.rlim_cur == c.expected.rlim_cur && now.rlim_max == c.expected.rlim_max ? 0 : 2);
        }
        int nStatus = 0;
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        // 1: no bound could be set; 2: not the lower limit.
        EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    }
}

// The real decoder started under an address space limit of 4 GB inherited
// from its caller (here a shell between them sets it, as ulimit -v or
// prlimit --as=4G over the program would) loads a raw file.
TEST_F(RawDecoderProgramTest, ARawFileLoadsUnderAnInheritedAddressSpaceLimitBelowTheBound)
{
    if constexpr (!kRawDecoderBoundsAddressSpace) {
        // A sanitizer's shadow memory needs terabytes of address space: its
        // decoder bounds its resident memory instead and cannot start under
        // such a limit at all. The bound itself is checked above.
        GTEST_SKIP() << "a sanitizer's decoder bounds its resident memory, not its address space";
    }
    const fs::path decoder = m_program;
    ASSERT_TRUE(fs::is_regular_file(decoder)) << decoder;
    const fs::path wrapper = m_dir / "limited.sh";
    std::ofstream(wrapper) << "#!/bin/sh\nulimit -v 4194304 || exit 9\nexec '" << decoder.string() << "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    SetRawDecoderProgram(wrapper);
    CAImageRGB16 image;
    CTaskProgress task;
    EXPECT_EQ(Load(image, m_dir / "card.dng", &task), LOAD_OK) << task.GetErrorText();
    EXPECT_EQ(image.m_nWidth, 32u);
    EXPECT_TRUE(NoChildLeft());
}
