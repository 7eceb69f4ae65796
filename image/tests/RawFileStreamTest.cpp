// The raw decoder's stream over an open descriptor: every operation the
// decoder uses answers as the decoder's own file stream answers on the same
// file (so decoding through either gives the same image), and a file cut
// short under the stream gives short reads, never a fault.

#include "image/formats/RawFileStream.h"
#include "image/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using image_test::CTempFolder;

// Text lines the decoder reads with gets and scanf_one, a line longer than
// the reader's buffer, then binary bytes past two read windows of 64 KiB.
std::string FixtureBytes()
{
    std::string bytes = "DAT=12.05.2020\nTIM=10:11:12\n\n  42 3.5e1 -7x 8\n";
    bytes += std::string(300, 'L') + "\n";
    for (size_t i = bytes.size(); i < 200000; ++i)
        bytes.push_back(static_cast<char>(i * 7 + 3));
    return bytes;
}

enum class EOp { Read, Seek, Tell, GetChar, Gets, ScanInt, ScanFloat, Eof, Size };

struct SStep {
    EOp op;
    int64_t a = 0; // read: item size; seek: offset; gets: buffer size
    int64_t b = 0; // read: item count; seek: whence
};

// The step's answer and the bytes it delivered.
std::string RunStep(LibRaw_abstract_datastream& stream, const SStep& step)
{
    char buffer[200000];
    std::memset(buffer, 0x55, sizeof buffer);
    switch (step.op) {
    case EOp::Read: {
        const int n = stream.read(buffer, static_cast<size_t>(step.a), static_cast<size_t>(step.b));
        return std::to_string(n) + ":" + std::string(buffer, static_cast<size_t>(std::max(0, n) * step.a));
    }
    case EOp::Seek:
        return std::to_string(stream.seek(step.a, static_cast<int>(step.b)));
    case EOp::Tell:
        return std::to_string(stream.tell());
    case EOp::GetChar:
        return std::to_string(stream.get_char());
    case EOp::Gets: {
        const char* pLine = stream.gets(buffer, static_cast<int>(step.a));
        return pLine == nullptr ? std::string("null") : "'" + std::string(pLine) + "'";
    }
    case EOp::ScanInt: {
        int n = -12345;
        const int r = stream.scanf_one("%d", &n);
        return std::to_string(r) + ":" + std::to_string(n);
    }
    case EOp::ScanFloat: {
        float f = -1.0f;
        const int r = stream.scanf_one("%f", &f);
        return std::to_string(r) + ":" + std::to_string(f);
    }
    case EOp::Eof:
        return std::to_string(stream.eof());
    case EOp::Size:
        return std::to_string(stream.size());
    }
    return {};
}

TEST(RawFileStream, AnswersAsTheDecodersOwnFileStream)
{
    CTempFolder folder("vx-raw-stream");
    const std::string bytes = FixtureBytes();
    const std::string strPath = folder.Write("stream.raw", bytes).string();
    const int64_t nSize = static_cast<int64_t>(bytes.size());

    const SStep steps[] = {
        { EOp::Size },
        { EOp::Read, 1, 4 },
        { EOp::GetChar },
        { EOp::Gets, 64 },
        { EOp::Gets, 64 },
        // An empty line, then numbers among spaces; "x" is no number.
        { EOp::Gets, 64 },
        { EOp::ScanInt },
        { EOp::ScanFloat },
        { EOp::ScanInt },
        { EOp::ScanInt },
        { EOp::GetChar },
        { EOp::ScanInt },
        { EOp::Tell },
        // A line longer than the buffer fails, having taken what fitted.
        { EOp::GetChar },
        { EOp::Gets, 16 },
        { EOp::Tell },
        { EOp::Gets, 400 },
        { EOp::Tell },
        // Items read whole across the first window's end.
        { EOp::Seek, 65530, SEEK_SET },
        { EOp::Read, 4, 5 },
        { EOp::Tell },
        // Moves from the position and back.
        { EOp::Seek, -10, SEEK_CUR },
        { EOp::Read, 3, 2 },
        { EOp::Seek, 3, SEEK_CUR },
        { EOp::GetChar },
        // A read larger than a window, from inside the current one.
        { EOp::Seek, 1000, SEEK_SET },
        { EOp::GetChar },
        { EOp::Read, 1, 150000 },
        { EOp::Tell },
        // The end: a part item counts for nothing, then nothing is left.
        { EOp::Seek, -5, SEEK_END },
        { EOp::Read, 4, 2 },
        { EOp::Tell },
        { EOp::Eof },
        { EOp::GetChar },
        { EOp::Gets, 64 },
        // Past the end is a position too; before the start is none.
        { EOp::Seek, 10, SEEK_END },
        { EOp::Tell },
        { EOp::Read, 1, 8 },
        { EOp::Eof },
        { EOp::Seek, 100, SEEK_SET },
        { EOp::Seek, -1, SEEK_SET },
        { EOp::Tell },
        { EOp::Seek, -101, SEEK_CUR },
        { EOp::Tell },
        { EOp::Eof },
        { EOp::Read, 2, 3 },
        // Items of no size.
        { EOp::Read, 0, 4 },
        { EOp::Tell },
    };

    LibRaw_file_datastream reference(strPath.c_str());
    ASSERT_EQ(reference.valid(), 1);
    CRawFileStream stream(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(stream.valid(), 1);
    EXPECT_EQ(stream.size(), nSize);
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const std::string strExpected = RunStep(reference, steps[i]);
        const std::string strGot = RunStep(stream, steps[i]);
        EXPECT_EQ(strGot.size(), strExpected.size());
        EXPECT_TRUE(strGot == strExpected) << strGot.substr(0, 80) << " instead of " << strExpected.substr(0, 80);
    }
}

TEST(RawFileStream, AFileCutShortUnderTheStreamGivesShortReads)
{
    CTempFolder folder("vx-raw-stream");
    const std::string bytes = FixtureBytes();
    const std::string strPath = folder.Write("cut.raw", bytes).string();
    CRawFileStream stream(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(stream.valid(), 1);
    char buffer[4096];
    ASSERT_EQ(stream.read(buffer, 1, sizeof buffer), static_cast<int>(sizeof buffer));

    // Another program cuts the file to 1000 bytes. Beyond the new end there
    // is nothing; the stream keeps the length it was opened with.
    ASSERT_EQ(::truncate(strPath.c_str(), 1000), 0);
    EXPECT_EQ(stream.seek(150000, SEEK_SET), 0);
    EXPECT_EQ(stream.read(buffer, 1, sizeof buffer), 0);
    EXPECT_EQ(stream.get_char(), -1);
    EXPECT_EQ(stream.eof(), 1);
    EXPECT_EQ(stream.seek(900, SEEK_SET), 0);
    char large[70000];
    EXPECT_EQ(stream.read(large, 1, sizeof large), 100);
    EXPECT_EQ(std::memcmp(large, bytes.data() + 900, 100), 0);
    EXPECT_EQ(stream.seek(500, SEEK_SET), 0);
    EXPECT_EQ(stream.read(buffer, 4, 200), 125);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 500, 500), 0);
    EXPECT_EQ(stream.size(), static_cast<int64_t>(bytes.size()));
}

} // namespace
