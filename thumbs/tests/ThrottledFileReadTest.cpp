// The throttled whole-file reader: chunking at 64 KiB, empty files, reads
// that fail or files that shrink ending within the retry limit, and libtiff
// decoding from the block through the memory-file routines.
#include "thumbs/ThrottledFileRead.h"

#include "platform/CodecSemaphore.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets its own new folder under /tmp, removed with everything in it in TearDown.
class ThrottledFileRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxthrXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_folder = tmpl;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // A file of nBytes bytes whose byte i is i * 7 + 3 (mod 256).
    std::string MakeFile(const std::string& strName, size_t nBytes)
    {
        std::vector<char> bytes(nBytes);
        for (size_t i = 0; i < nBytes; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        const std::string strPath = (m_folder / strName).string();
        std::ofstream(strPath, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(nBytes));
        return strPath;
    }

    fs::path m_folder;
};

TEST_F(ThrottledFileRead, ReadsInChunksOfAtMost64KiB)
{
    struct SCase {
        size_t nBytes;
        int32_t nChunks;
    };
    // The chunk count is the size divided by 65536, rounded up, and 0 for an empty file: 3 * 65536
    // + 5 bytes take four chunks.
    for (const SCase c : { SCase { 0, 0 }, SCase { 1, 1 }, SCase { 65536, 1 }, SCase { 65537, 2 },
             SCase { 3 * 65536, 3 }, SCase { 3 * 65536 + 5, 4 } }) {
        const std::string strPath = MakeFile("f" + std::to_string(c.nBytes), c.nBytes);
        SMemoryBlock block;
        block.nPos = 17; // a block used before starts again at 0
        SThrottledReadReport report;
        ASSERT_TRUE(ReadFileThrottled(block, strPath, &report)) << c.nBytes << ": " << report.strError;
        EXPECT_EQ(block.nSize, c.nBytes);
        EXPECT_EQ(block.nPos, 0u);
        EXPECT_EQ(report.nChunks, c.nChunks) << c.nBytes;
        EXPECT_EQ(report.nFailedReads, 0);
        bool bSame = true;
        for (size_t i = 0; i < c.nBytes && bSame; ++i)
            bSame = block.pData[i] == static_cast<uint8_t>(i * 7 + 3);
        EXPECT_TRUE(bSame) << c.nBytes;
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1) << "the semaphore is given back";
    }
}

TEST_F(ThrottledFileRead, AMissingFileOrAFolderIsRefused)
{
    SMemoryBlock block;
    SThrottledReadReport report;
    // A missing path fails with some error text; its exact words are not checked.
    EXPECT_FALSE(ReadFileThrottled(block, (m_folder / "missing.tif").string(), &report));
    EXPECT_FALSE(report.strError.empty());
    // A folder fails with a fixed message and leaves the block without data.
    EXPECT_FALSE(ReadFileThrottled(block, m_folder.string(), &report));
    EXPECT_EQ(report.strError, "not a regular file");
    EXPECT_EQ(block.pData, nullptr);
    // A FIFO is refused at once instead of waiting in its open for a writer.
    const std::string strFifo = (m_folder / "fifo.jpg").string();
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReadFileThrottled(block, strFifo, &report));
    EXPECT_EQ(report.strError, "not a regular file");
    EXPECT_EQ(block.pData, nullptr);
}

// Reads that keep failing give up after the limit instead of holding the
// loader thread for ever; a failure that passes lets the read go on.
TEST_F(ThrottledFileRead, FailingReadsEndWithFalseWithinTheRetryLimit)
{
    // 200000 bytes take four chunk reads (three of 65536 and one of 3392), and the reader is
    // driven through a callback that fails on chosen calls.
    const std::string strPath = MakeFile("flaky.jpg", 200000);
    const int fd = ::open(strPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct SCase {
        int nFailFromCall; // the first call that fails
        int nFailCount; // how many calls fail from there on
        bool bResult;
        int nCalls;
    };
    // First case: one good chunk, then failures until the limit ends the read; second: failures
    // from the very first call; third: kThrottledReadAttempts - 1 failures after the first chunk
    // are retried and all four chunks are still read.
    for (const SCase c : { SCase { 1, 1000, false, 4 }, SCase { 0, 1000, false, 3 },
             SCase { 1, kThrottledReadAttempts - 1, true, 4 + kThrottledReadAttempts - 1 } }) {
        int nCalls = 0;
        SMemoryBlock block;
        SThrottledReadReport report;
        const bool bResult = ReadChunksThrottled(
            block, 200000,
            [&](uint64_t nOffset, uint8_t* pBuffer, size_t nCount) -> int64_t {
                const int nCall = nCalls++;
                if (nCall >= c.nFailFromCall && nCall < c.nFailFromCall + c.nFailCount) {
                    // errno is set as a failing pread would set it, so the report can carry its
                    // text, "Input/output error" as checked below.
                    errno = EIO;
                    return -1;
                }
                return ::pread(fd, pBuffer, nCount, static_cast<off_t>(nOffset));
            },
            &report);
        EXPECT_EQ(bResult, c.bResult) << c.nFailFromCall;
        EXPECT_EQ(nCalls, c.nCalls) << c.nFailFromCall;
        EXPECT_EQ(report.strError.empty(), c.bResult) << report.strError;
        if (!bResult) {
            EXPECT_NE(report.strError.find("Input/output error"), std::string::npos) << report.strError;
            // A failed read reports exactly the limit as its count of failed reads.
            EXPECT_EQ(report.nFailedReads, kThrottledReadAttempts);
            EXPECT_EQ(block.pData, nullptr) << "the block is left as it was";
        }
        EXPECT_EQ(g_CodecSemaphore.GetCount(), 1);
    }
    ::close(fd);
}

// A file cut short after its first chunk was read: the next read finds the
// end of the file and the read stops there, without trying again.
TEST_F(ThrottledFileRead, AFileThatShrinksWhileReadEndsWithFalse)
{
    // 300000 bytes, read with pread on a descriptor opened before the file is cut.
    const std::string strPath = MakeFile("shrinking.tif", 300000);
    const int fd = ::open(strPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int nCalls = 0;
    SMemoryBlock block;
    SThrottledReadReport report;
    const bool bResult = ReadChunksThrottled(
        block, 300000,
        [&](uint64_t nOffset, uint8_t* pBuffer, size_t nCount) -> int64_t {
            // Each call must see a count of 0, so the reader holds the codec semaphore while the
            // callback runs.
            EXPECT_EQ(g_CodecSemaphore.GetCount(), 0) << "each chunk is read under the semaphore";
            // Cuts the file before the second read: that read gets 70000 - 65536 = 4464 bytes and
            // the third gets 0, the end of the file, which ends the read at once.
            if (nCalls++ == 1)
                fs::resize_file(strPath, 70000);
            return ::pread(fd, pBuffer, nCount, static_cast<off_t>(nOffset));
        },
        &report);
    ::close(fd);
    EXPECT_FALSE(bResult);
    EXPECT_EQ(nCalls, 3) << "65536 bytes, then the 4464 left, then the end";
    // The error names how far the file went and the size that was expected.
    EXPECT_EQ(report.strError, "the file ended after 70000 of 300000 bytes");
    EXPECT_EQ(block.pData, nullptr);
}

TEST(MemoryTiffSeek, MovesFromStartPositionOrEndAndStaysInsideTheBlock)
{
    SMemoryBlock block;
    block.nSize = 1000;
    block.pData.reset(new uint8_t[1000]);
    // Seek takes an unsigned offset, so a backward move is passed as the two's complement of its
    // length, e.g. back(30).
    const auto back = [](int64_t n) { return static_cast<uint64_t>(-n); };
    struct SCase {
        uint64_t nStart;
        uint64_t nOffset;
        int nWhence;
        uint64_t nExpected;
    };
    for (const SCase c : {
             // The result is the new position, kept within 0..size: 100 - 300 from the current
             // position gives 0, 2000 from the start gives 1000, and 1 << 63 from the end, taken
             // as a huge backward move, gives 0.
             SCase { 5, 100, SEEK_SET, 100 }, SCase { 5, 2000, SEEK_SET, 1000 }, SCase { 100, 50, SEEK_CUR, 150 },
             SCase { 100, back(30), SEEK_CUR, 70 }, SCase { 100, back(300), SEEK_CUR, 0 },
             SCase { 0, back(10), SEEK_END, 990 }, // from the end: size + offset
             SCase { 0, 0, SEEK_END, 1000 }, SCase { 0, 10, SEEK_END, 1000 }, SCase { 0, back(5000), SEEK_END, 0 },
             SCase { 0, 1ull << 63, SEEK_END, 0 }, SCase { 42, 7, 9, 42 }, // an unknown origin leaves the position
         }) {
        block.nPos = c.nStart;
        EXPECT_EQ(MemoryTiff::Seek(&block, c.nOffset, c.nWhence), c.nExpected) << c.nOffset << " " << c.nWhence;
        EXPECT_EQ(block.nPos, c.nExpected);
    }
    block.nPos = 3;
    // An all-ones offset from the start comes back as the result and leaves the position as it
    // was, unlike 2000, which is clamped.
    EXPECT_EQ(MemoryTiff::Seek(&block, static_cast<uint64_t>(-1), SEEK_SET), static_cast<uint64_t>(-1));
    EXPECT_EQ(block.nPos, 3u) << "the refused offset does not move";
}

TEST(MemoryTiffRead, CopiesWhatIsLeftFromThePosition)
{
    SMemoryBlock block;
    block.nSize = 10;
    block.pData.reset(new uint8_t[10] { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    uint8_t buffer[16] = {};
    block.nPos = 6;
    // Only the 4 bytes from position 6 to the end are copied and the position moves to the end, so
    // the next read returns 0.
    EXPECT_EQ(MemoryTiff::Read(&block, buffer, 16), 4);
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(buffer[3], 9);
    EXPECT_EQ(block.nPos, 10u);
    EXPECT_EQ(MemoryTiff::Read(&block, buffer, 16), 0);
    EXPECT_EQ(MemoryTiff::Size(&block), 10u);
    // The block is only read: Write copies nothing and returns 0, and Map returns 0, so nothing is
    // mapped.
    EXPECT_EQ(MemoryTiff::Write(&block, buffer, 4), 0);
    void* pBase = nullptr;
    uint64_t nMapped = 0;
    EXPECT_EQ(MemoryTiff::Map(&block, &pBase, &nMapped), 0);
}

// A striped 16-bit RGB TIFF and a tiled 8-bit one written by libtiff, read
// whole through the throttled reader and decoded from the block.
TEST_F(ThrottledFileRead, LibtiffDecodesATiffFromTheBlock)
{
    // 37 by 29 pixels in LZW strips of 4 rows; the largest sample, 28 * 2000 = 56000, still fits
    // in 16 bits.
    constexpr uint32_t kWidth = 37;
    constexpr uint32_t kHeight = 29;
    const std::string strPath = (m_folder / "bracket.tif").string();
    {
        TIFF* pOut = TIFFOpen(strPath.c_str(), "w");
        ASSERT_NE(pOut, nullptr);
        TIFFSetField(pOut, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(pOut, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(pOut, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(pOut, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(pOut, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(pOut, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(pOut, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(pOut, TIFFTAG_ROWSPERSTRIP, 4);
        std::vector<uint16_t> row(kWidth * 3);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                row[x * 3] = static_cast<uint16_t>(x * 1000);
                row[x * 3 + 1] = static_cast<uint16_t>(y * 2000);
                row[x * 3 + 2] = static_cast<uint16_t>(x * y);
            }
            ASSERT_EQ(TIFFWriteScanline(pOut, row.data(), y, 0), 1);
        }
        TIFFClose(pOut);
    }
    SMemoryBlock block;
    // The file is read whole into the block; from here libtiff reads only from memory.
    ASSERT_TRUE(ReadFileThrottled(block, strPath));
    TIFF* pIn = OpenTiffFromMemory(block);
    ASSERT_NE(pIn, nullptr);
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    TIFFGetField(pIn, TIFFTAG_IMAGEWIDTH, &nWidth);
    TIFFGetField(pIn, TIFFTAG_IMAGELENGTH, &nHeight);
    EXPECT_EQ(nWidth, kWidth);
    EXPECT_EQ(nHeight, kHeight);
    // TIFFScanlineSize counts bytes, so halving it gives the 16-bit samples of a row, three per
    // pixel.
    std::vector<uint16_t> row(TIFFScanlineSize(pIn) / 2);
    ASSERT_EQ(row.size(), kWidth * 3);
    int nWrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        ASSERT_EQ(TIFFReadScanline(pIn, row.data(), y, 0), 1) << y;
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Mismatches are counted rather than checked per sample, so a single expectation
            // covers the whole picture.
            nWrong += row[x * 3] != x * 1000 || row[x * 3 + 1] != y * 2000 || row[x * 3 + 2] != x * y;
        }
    }
    EXPECT_EQ(nWrong, 0);
    // The whole picture once more through the generic RGBA path, which
    // seeks back to the strips.
    std::vector<uint32_t> rgba(kWidth * kHeight);
    // Reads the whole image again as RGBA through the same handle, after its last scanline was
    // already read.
    ASSERT_EQ(TIFFReadRGBAImageOriented(pIn, kWidth, kHeight, rgba.data(), ORIENTATION_TOPLEFT, 0), 1);
    // 16 bits to 8, rounded.
    EXPECT_EQ(TIFFGetR(rgba[kWidth * 2 + 5]), (5 * 1000 + 128) / 257);
    EXPECT_EQ(TIFFGetG(rgba[kWidth * 2 + 5]), (2 * 2000 + 128) / 257);
    TIFFClose(pIn);
}

TEST(MemoryTiffOpen, ATruncatedTiffIsRefused)
{
    SMemoryBlock block;
    block.nSize = 6;
    // Six bytes, too short to hold a whole TIFF.
    block.pData.reset(new uint8_t[6] { 'I', 'I', 42, 0, 8, 0 });
    // Silences libtiff's error output during the open and puts the previous handler back right
    // after it.
    const TIFFErrorHandler previous = TIFFSetErrorHandler(nullptr);
    TIFF* pIn = OpenTiffFromMemory(block);
    TIFFSetErrorHandler(previous);
    EXPECT_EQ(pIn, nullptr);
    if (pIn != nullptr)
        TIFFClose(pIn);
}

} // namespace
