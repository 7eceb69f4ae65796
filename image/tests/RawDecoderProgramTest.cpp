// Camera raw files decoded by the raw decoder program: a file on which the
// decoder library aborts (kept in tests/data, found by fuzzing: a TIFF-like
// header naming one camera maker) is refused with its reason while this
// process goes on and the next file loads; a decoder that is missing, runs
// past its time, is stopped, or sends what was not asked for is refused or
// stopped the same way, reaped, and leaves no image behind.

#include "image/formats/RawDecoderProgram.h"
#include "cmake/TestHome.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Strings.h"
#include "image/formats/RawReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/DngTestFiles.h"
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

    // A stand-in decoder program: a shell script writing the given bytes as
    // its messages, then doing what strTail says.
    fs::path FakeDecoder(const std::string& strName, const std::vector<uint8_t>& messages, const std::string& strTail)
    {
        std::string strPrintf;
        char sz[8];
        for (const uint8_t b : messages) {
            std::snprintf(sz, sizeof sz, "\\%03o", b);
            strPrintf += sz;
        }
        const fs::path path = m_dir / strName;
        std::ofstream(path) << "#!/bin/sh\nprintf '" << strPrintf << "' >&3\n" << strTail << "\n";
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

// Decoders that cannot serve: missing, over their time, or breaking the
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
        { "missing", {}, "", 120000 },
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
        SetRawDecoderProgram(
            strName == "missing" ? m_dir / "no-such-decoder" : FakeDecoder(strName + ".sh", c.messages, c.strTail));
        SRawDecoderLimits limits;
        limits.time = std::chrono::milliseconds(c.nTimeMs);
        SetRawDecoderLimits(limits);
        CAImageRGB16 image;
        CTaskProgress task;
        EXPECT_EQ(Load(image, m_dir / "card.dng", &task), LOAD_FAILED);
        EXPECT_EQ(task.GetErrorText(), vxstr::kRawDecoderFailed);
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
        EXPECT_TRUE(NoChildLeft());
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
