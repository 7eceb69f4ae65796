// The JPEG writer on several threads: the stripes' codes joined into one scan
// give the single-thread writer's file byte for byte, for sizes that do and
// do not fill whole blocks and MCU rows, qualities, markers, stripe heights
// and thread counts (more threads than MCU rows included); settings the
// stripes cannot reproduce keep the single-thread path; a stop and a failing
// stream end the write with an exception, and a stopped save leaves no file. And the bit strings under it: joined
// at every bit offset, stuffed and padded as a reference built bit by bit,
// and read back from a stuffed segment.
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/formats/CJpegReader.h"
#include "image/formats/CJpegWriter.h"
#include "image/formats/ImageWriter.h"
#include "image/formats/JpegEntropyCoder.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageYUV16.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

enum class EContent {
    Gradient,
    // Seeded noise: large coefficients everywhere.
    Random,
    // A one-pixel checkerboard: only the highest frequency, after long runs
    // of zeros.
    Checker,
    // Black and white blocks: the largest DC differences.
    Blocks,
    Flat,
};

const char* ContentName(EContent content)
{
    switch (content) {
    case EContent::Gradient:
        return "gradient";
    case EContent::Random:
        return "random";
    case EContent::Checker:
        return "checker";
    case EContent::Blocks:
        return "blocks";
    case EContent::Flat:
        return "flat";
    }
    return "?";
}

// A 16-bit image that notes the threads that read its rows and can set a
// stop event once a given row is read.
class CWatchedImage : public CAImageRGB16 {
public:
    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readers.insert(std::this_thread::get_id());
        }
        if (m_pStop != nullptr && nSrcRow + nCount > m_nStopRow)
            m_pStop->SetEvent();
        return CAImageRGB16::CopyRowsTo(pDst, nSrcRow, nDstRow, nCount, nWidth);
    }

    // True when another thread than the caller's read rows; clears the record.
    bool ReadOnOtherThreads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool bOther
            = m_readers.size() > 1 || (m_readers.size() == 1 && *m_readers.begin() != std::this_thread::get_id());
        m_readers.clear();
        return bOther;
    }

    CEvent* m_pStop = nullptr;
    uint32_t m_nStopRow = 0;

private:
    std::mutex m_mutex;
    std::set<std::thread::id> m_readers;
};

std::unique_ptr<CWatchedImage> MakeImage(uint32_t w, uint32_t h, EContent content)
{
    auto pImage = std::make_unique<CWatchedImage>();
    EXPECT_TRUE(pImage->Allocate(w, h));
    std::mt19937 random(1234);
    std::vector<uint16_t> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t v = 0;
                switch (content) {
                case EContent::Gradient:
                    v = (x * 65535u / std::max(1u, w) + y * 30000u / std::max(1u, h) + c * 9000u) % 65536u;
                    break;
                case EContent::Random:
                    v = random() & 0xFFFFu;
                    break;
                case EContent::Checker:
                    v = (x + y) % 2 == 0 ? 65535u : 0u;
                    break;
                case EContent::Blocks:
                    v = (x / 8 + y / 8 + c) % 2 == 0 ? 65535u : 0u;
                    break;
                case EContent::Flat:
                    v = 20000u + c * 10000u;
                    break;
                }
                row[3 * x + c] = static_cast<uint16_t>(v);
            }
        }
        pImage->PutRowRGB16(row.data(), 0, y, w);
    }
    return pImage;
}

struct SMarkers {
    Bytes exif;
    Bytes profile;
    const char* pszComment = "";
};

// A profile of more than one APP2 chunk and a small EXIF block: their
// contents do not matter to the writer.
SMarkers SomeMarkers()
{
    SMarkers markers;
    markers.exif = { 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0 };
    markers.profile.resize(CJpegWriter::kIccChunkSize + 1000);
    for (size_t i = 0; i < markers.profile.size(); ++i)
        markers.profile[i] = static_cast<uint8_t>(i * 7 + 3);
    markers.pszComment = "a comment";
    return markers;
}

struct SEncoded {
    Bytes bytes;
    bool bOtherThreads = false;
};

// Encodes through a memory stream as the saver does (one-row line image fed
// by the row reader). Throws what the writer throws.
SEncoded Encode(CWatchedImage& image, int32_t nQuality, const SMarkers* pMarkers, int32_t nThreads,
    uint32_t nStripeRows = 0, CTaskProgress* pTask = nullptr,
    const std::function<void(jpeg_compress_struct&)>& tune = {})
{
    const uint32_t w = image.GetWidth(true), h = image.GetHeight(true);
    CAImageRGB8 line;
    EXPECT_TRUE(line.Allocate(w, 1));
    SImageRowReader rows { &image, &line, pTask, 0 };
    image.ReadOnOtherThreads();
    image.CopyRowsTo(&line, 0, 0, 1, w);
    CJpegWriter writer;
    if (pMarkers != nullptr) {
        writer.SetImage(w, h, pMarkers->exif.empty() ? nullptr : pMarkers->exif.data(),
            static_cast<uint32_t>(pMarkers->exif.size()),
            pMarkers->profile.empty() ? nullptr : pMarkers->profile.data(),
            static_cast<uint32_t>(pMarkers->profile.size()), pMarkers->pszComment);
    } else {
        writer.SetImage(w, h, nullptr, 0, nullptr, 0, nullptr);
    }
    writer.SetFloatDct();
    writer.SetQuality(nQuality);
    if (tune)
        tune(writer.m_compress);
    writer.SetThreads(nThreads, nStripeRows);
    char* pBuffer = nullptr;
    size_t nSize = 0;
    FILE* pFile = open_memstream(&pBuffer, &nSize);
    EXPECT_NE(pFile, nullptr);
    SEncoded out;
    try {
        writer.WriteStream(pFile, rows);
    } catch (...) {
        std::fclose(pFile);
        std::free(pBuffer);
        throw;
    }
    std::fclose(pFile);
    out.bytes.assign(pBuffer, pBuffer + nSize);
    std::free(pBuffer);
    out.bOtherThreads = image.ReadOnOtherThreads();
    return out;
}

bool Decodes(const Bytes& bytes, uint32_t w, uint32_t h)
{
    try {
        CJpegReader reader;
        reader.SetSourceMemory(bytes.data(), bytes.size());
        reader.ReadHeader();
        reader.SetOutputRGB();
        if (!reader.StartDecompress() || reader.GetOutputWidth() != w || reader.GetOutputHeight() != h)
            return false;
        std::vector<uint8_t> row(size_t(w) * 3);
        while (reader.GetOutputScanline() < h) {
            if (reader.ReadScanline(row.data()) == 0)
                return false;
        }
        reader.FinishDecompress();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

struct SCase {
    uint32_t w, h;
    int32_t nQuality;
    EContent content;
    bool bMarkers;
};

std::string CaseName(const SCase& c, int32_t nThreads, uint32_t nStripeRows)
{
    return std::to_string(c.w) + "x" + std::to_string(c.h) + " q" + std::to_string(c.nQuality) + " "
        + ContentName(c.content) + (c.bMarkers ? " with markers" : " bare") + ", " + std::to_string(nThreads)
        + " threads, stripes of " + std::to_string(nStripeRows) + " rows";
}

// The bytes of an entropy-coded segment for the given bits, made one bit at
// a time: one bits to the byte boundary, a zero byte after each 0xFF.
Bytes ReferenceScan(const std::vector<bool>& bits)
{
    std::vector<bool> padded = bits;
    while (padded.size() % 8 != 0)
        padded.push_back(true);
    Bytes out;
    for (size_t i = 0; i < padded.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k)
            b = static_cast<uint8_t>((b << 1) | (padded[i + k] ? 1 : 0));
        out.push_back(b);
        if (b == 0xFF)
            out.push_back(0);
    }
    return out;
}

} // namespace

// Bit strings of every length up to a few words, put in pieces of 1 to 32
// bits (runs of one bits among them, which make 0xFF bytes), joined into one
// segment: the bytes of the reference; and each string read back from its
// own stuffed segment after a trailer ending in a zero bit.
TEST(JpegEntropyCoder, JoinsBitStringsAtAnyOffset)
{
    std::mt19937 random(99);
    std::vector<bool> all;
    char* pBuffer = nullptr;
    size_t nSize = 0;
    FILE* pFile = open_memstream(&pBuffer, &nSize);
    ASSERT_NE(pFile, nullptr);
    {
        CJpegScanWriter scan(pFile);
        for (int nString = 0; nString < 300; ++nString) {
            const bool bOnes = nString % 3 == 0;
            const size_t nLength = nString < 140 ? size_t(nString) : random() % 700;
            CJpegBitString bits;
            ASSERT_TRUE(bits.Reserve(nLength / 8 + 8));
            std::vector<bool> mine;
            while (mine.size() < nLength) {
                const int nCount = static_cast<int>(std::min<size_t>(1 + random() % 32, nLength - mine.size()));
                uint32_t v = bOnes ? 0xFFFFFFFFu : random();
                if (nCount < 32)
                    v &= (1u << nCount) - 1;
                bits.Put(v, nCount);
                for (int k = nCount - 1; k >= 0; --k)
                    mine.push_back(((v >> k) & 1) != 0);
            }
            bits.Finish();
            ASSERT_EQ(bits.BitCount(), nLength);
            scan.Append(bits);
            all.insert(all.end(), mine.begin(), mine.end());

            // Read back: the string, then a trailer of 1 to 9 bits ending in
            // a zero bit, as one stuffed segment.
            std::vector<bool> segment = mine;
            const int nTrailer = 1 + nString % 9;
            for (int k = 0; k < nTrailer; ++k)
                segment.push_back(k + 1 < nTrailer);
            const Bytes stuffed = ReferenceScan(segment);
            CJpegBitString back;
            ASSERT_TRUE(back.Reserve(stuffed.size()));
            ASSERT_TRUE(back.SetFromScan(stuffed.data(), stuffed.size(), uint64_t(nTrailer)));
            ASSERT_EQ(back.BitCount(), nLength);
            for (size_t i = 0; i < nLength; ++i)
                ASSERT_EQ(((back.Data()[i / 8] >> (7 - i % 8)) & 1) != 0, mine[i]) << "bit " << i;
        }
        ASSERT_TRUE(scan.Finish());
    }
    std::fclose(pFile);
    Bytes written(pBuffer, pBuffer + nSize);
    std::free(pBuffer);
    Bytes expected = ReferenceScan(all);
    expected.push_back(0xFF);
    expected.push_back(0xD9);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);

    // Segments that are not of that form: a 0xFF without its zero byte, a
    // last byte of one bits only, fewer bits than the trailer.
    const uint8_t unstuffed[] = { 0x12, 0xFF, 0x34 };
    const uint8_t allOnes[] = { 0x12, 0xFF, 0x00 };
    const uint8_t shortOne[] = { 0x0F };
    CJpegBitString bits;
    ASSERT_TRUE(bits.Reserve(8));
    EXPECT_FALSE(bits.SetFromScan(unstuffed, sizeof unstuffed, 1));
    EXPECT_FALSE(bits.SetFromScan(allOnes, sizeof allOnes, 1));
    EXPECT_FALSE(bits.SetFromScan(shortOne, sizeof shortOne, 5));
    EXPECT_TRUE(bits.SetFromScan(shortOne, sizeof shortOne, 4));
    EXPECT_EQ(bits.BitCount(), 0u);
}

// Every case on every thread count and stripe height gives the bytes of the
// single-thread writer, and the rows were read on worker threads.
TEST(JpegStripes, SameBytesAsTheSingleThreadWriter)
{
    const SCase cases[] = {
        // One row, one column, one pixel.
        { 1, 1, 95, EContent::Gradient, false },
        { 37, 1, 95, EContent::Random, true },
        { 1, 53, 95, EContent::Random, false },
        // Exactly one MCU row, and one row more or less.
        { 40, 16, 95, EContent::Gradient, true },
        { 40, 15, 95, EContent::Random, false },
        { 40, 17, 95, EContent::Random, false },
        // Widths and heights that fill no whole block or MCU.
        { 7, 9, 90, EContent::Random, false },
        { 9, 23, 75, EContent::Gradient, false },
        { 15, 31, 100, EContent::Random, false },
        { 17, 33, 95, EContent::Blocks, true },
        { 33, 47, 50, EContent::Random, false },
        { 100, 64, 95, EContent::Gradient, true },
        { 101, 99, 95, EContent::Random, true },
        // Qualities from the highest to very low.
        { 64, 80, 100, EContent::Random, false },
        { 64, 80, 100, EContent::Blocks, false },
        { 64, 80, 100, EContent::Checker, false },
        { 64, 80, 10, EContent::Random, false },
        { 64, 80, 1, EContent::Gradient, false },
        { 64, 80, 1, EContent::Random, true },
        { 72, 72, 95, EContent::Checker, false },
        { 48, 40, 95, EContent::Flat, false },
        // Many stripes of real size.
        { 517, 301, 95, EContent::Random, true },
        { 640, 480, 85, EContent::Gradient, false },
    };
    const int32_t threadCounts[] = { 2, 3, 4, 8 };
    // 0: the writer's choice; 1 rounds up to one MCU row; 10000: one stripe.
    const uint32_t stripeRows[] = { 0, 1, 16, 32, 48, 10000 };
    const SMarkers markers = SomeMarkers();
    for (const SCase& c : cases) {
        auto pImage = MakeImage(c.w, c.h, c.content);
        const SMarkers* pMarkers = c.bMarkers ? &markers : nullptr;
        const SEncoded serial = Encode(*pImage, c.nQuality, pMarkers, 1);
        ASSERT_TRUE(Decodes(serial.bytes, c.w, c.h)) << CaseName(c, 1, 0);
        ASSERT_FALSE(serial.bOtherThreads);
        for (int32_t nThreads : threadCounts) {
            for (uint32_t nStripeRows : stripeRows) {
                SCOPED_TRACE(CaseName(c, nThreads, nStripeRows));
                const SEncoded striped = Encode(*pImage, c.nQuality, pMarkers, nThreads, nStripeRows);
                EXPECT_TRUE(striped.bOtherThreads);
                ASSERT_EQ(striped.bytes.size(), serial.bytes.size());
                ASSERT_TRUE(striped.bytes == serial.bytes);
            }
        }
    }
}

// Settings whose files the stripes cannot reproduce are written on the
// calling thread alone, as they always were.
TEST(JpegStripes, OtherSettingsKeepTheSingleThreadPath)
{
    auto pImage = MakeImage(90, 70, EContent::Random);
    const std::pair<const char*, std::function<void(jpeg_compress_struct&)>> settings[] = {
        { "optimised tables", [](jpeg_compress_struct& c) { c.optimize_coding = TRUE; } },
        { "progressive", [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); } },
        { "restart markers", [](jpeg_compress_struct& c) { c.restart_in_rows = 1; } },
        { "restart interval", [](jpeg_compress_struct& c) { c.restart_interval = 5; } },
        { "smoothing", [](jpeg_compress_struct& c) { c.smoothing_factor = 30; } },
        { "arithmetic coding", [](jpeg_compress_struct& c) { c.arith_code = TRUE; } },
    };
    for (const auto& [pszName, tune] : settings) {
        SCOPED_TRACE(pszName);
        const SEncoded serial = Encode(*pImage, 90, nullptr, 1, 0, nullptr, tune);
        const SEncoded threaded = Encode(*pImage, 90, nullptr, 4, 16, nullptr, tune);
        EXPECT_FALSE(threaded.bOtherThreads);
        EXPECT_TRUE(threaded.bytes == serial.bytes);
        EXPECT_TRUE(Decodes(threaded.bytes, 90, 70));
    }
    // Sampling factors other than the default are reproduced.
    for (auto [nH, nV] : { std::pair { 1, 1 }, std::pair { 2, 1 }, std::pair { 1, 2 } }) {
        SCOPED_TRACE("luma sampled " + std::to_string(nH) + "x" + std::to_string(nV));
        auto sampling = [nH = nH, nV = nV](jpeg_compress_struct& c) {
            c.comp_info[0].h_samp_factor = nH;
            c.comp_info[0].v_samp_factor = nV;
        };
        const SEncoded serial = Encode(*pImage, 90, nullptr, 1, 0, nullptr, sampling);
        for (uint32_t nStripeRows : { 8u, 16u, 24u }) {
            const SEncoded threaded = Encode(*pImage, 90, nullptr, 3, nStripeRows, nullptr, sampling);
            EXPECT_TRUE(threaded.bOtherThreads);
            EXPECT_TRUE(threaded.bytes == serial.bytes);
        }
    }
}

// A stop before or during the write ends it with an exception and the task's
// stop still set; a stream that cannot be written fails it.
TEST(JpegStripes, StopAndWriteFailureEndTheWrite)
{
    auto pImage = MakeImage(300, 400, EContent::Random);
    for (uint32_t nStopRow : { 0u, 1u, 150u, 399u }) {
        SCOPED_TRACE("stop at row " + std::to_string(nStopRow));
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        if (nStopRow == 0)
            stop.SetEvent();
        pImage->m_pStop = &stop;
        pImage->m_nStopRow = nStopRow;
        EXPECT_THROW(Encode(*pImage, 95, nullptr, 4, 16, &task), std::runtime_error);
        EXPECT_TRUE(task.IsStopRequested());
    }
    pImage->m_pStop = nullptr;

    for (int32_t nThreads : { 1, 4 }) {
        SCOPED_TRACE(std::to_string(nThreads) + " threads");
        FILE* pFull = std::fopen("/dev/full", "wb");
        if (pFull == nullptr)
            GTEST_SKIP() << "/dev/full cannot be opened";
        const uint32_t w = pImage->GetWidth(true), h = pImage->GetHeight(true);
        CAImageRGB8 line;
        ASSERT_TRUE(line.Allocate(w, 1));
        SImageRowReader rows { pImage.get(), &line, nullptr, 0 };
        pImage->CopyRowsTo(&line, 0, 0, 1, w);
        CJpegWriter writer;
        writer.SetImage(w, h, nullptr, 0, nullptr, 0, "");
        writer.SetFloatDct();
        writer.SetQuality(95);
        writer.SetThreads(nThreads, 32);
        EXPECT_THROW(writer.WriteStream(pFull, rows), std::runtime_error);
        std::fclose(pFull);
    }
}

// The saver codes large images on the application's worker threads into the
// file the single-thread saver writes.
TEST(JpegStripes, SaverUsesTheWorkerThreads)
{
    auto pImage = MakeImage(400, 300, EContent::Gradient);
    const fs::path folder = fs::temp_directory_path() / ("vx_jpeg_stripes_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const int32_t nOldThreads = g_app.nWorkerThreads;
    std::vector<Bytes> files;
    std::vector<bool> otherThreads;
    for (int32_t nThreads : { 1, 3 }) {
        g_app.nWorkerThreads = nThreads;
        const fs::path path = folder / ("out" + std::to_string(nThreads) + ".jpg");
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        pImage->ReadOnOtherThreads();
        EXPECT_EQ(pImage->SaveJpeg(path, 95, &task, nullptr, nullptr), LOAD_OK) << task.GetErrorText();
        otherThreads.push_back(pImage->ReadOnOtherThreads());
        std::ifstream in(path, std::ios::binary);
        files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    g_app.nWorkerThreads = nOldThreads;
    std::error_code ec;
    fs::remove_all(folder, ec);
    EXPECT_FALSE(otherThreads[0]);
    EXPECT_TRUE(otherThreads[1]);
    ASSERT_GT(files[0].size(), 1000u);
    EXPECT_TRUE(files[0] == files[1]);
}

// Images of other formats saved as their 16-bit RGB copy would be, without
// the copy: each row becomes 16-bit RGB first (straight to 8 bits the YUV
// rows round otherwise), on one thread and in stripes alike.
TEST(JpegStripes, OtherFormatsSaveAsTheirSixteenBitCopy)
{
    const fs::path folder = fs::temp_directory_path() / ("vx_jpeg_through16_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const int32_t nOldThreads = g_app.nWorkerThreads;
    auto readFile = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto pSource = MakeImage(203, 77, EContent::Random);
    const std::function<std::unique_ptr<CAImage>()> makers[] = {
        [] { return std::make_unique<CAImageYUV16>(); },
        [] { return std::make_unique<CAImageGrayScale16>(); },
        [] { return std::make_unique<CAImageRGB8>(); },
        [] { return std::make_unique<CAImageRGB16>(); },
    };
    for (const auto& make : makers) {
        std::unique_ptr<CAImage> pImage = make();
        ASSERT_TRUE(pImage->Allocate(203, 77));
        pSource->CopyRowsTo(pImage.get(), 0, 0, 77, 203);
        CAImageRGB16 copy;
        ASSERT_TRUE(copy.Allocate(203, 77));
        pImage->CopyRowsTo(&copy, 0, 0, 77, 203);
        for (int32_t nThreads : { 1, 3 }) {
            SCOPED_TRACE("kind " + std::to_string(pImage->m_nImageKind) + ", threads " + std::to_string(nThreads));
            g_app.nWorkerThreads = nThreads;
            const fs::path viaCopy = folder / "copy.jpg", direct = folder / "direct.jpg";
            EXPECT_EQ(copy.SaveJpeg(viaCopy, 90, nullptr, nullptr, nullptr), LOAD_OK);
            EXPECT_EQ(SaveJpegThrough16(*pImage, direct, 90, nullptr), LOAD_OK);
            const Bytes a = readFile(viaCopy), b = readFile(direct);
            ASSERT_GT(a.size(), 1000u);
            EXPECT_TRUE(a == b);
        }
    }
    g_app.nWorkerThreads = nOldThreads;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// A stop while the stripes are coded ends the save as stopped, without an
// error text and without a file or temporary left in the folder.
TEST(JpegStripes, SaverStoppedInStripesLeavesNoFile)
{
    auto pImage = MakeImage(400, 300, EContent::Random);
    const fs::path folder = fs::temp_directory_path() / ("vx_jpeg_stripes_stop_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const int32_t nOldThreads = g_app.nWorkerThreads;
    g_app.nWorkerThreads = 3;
    for (uint32_t nStopRow : { 1u, 150u, 299u }) {
        SCOPED_TRACE("stop at row " + std::to_string(nStopRow));
        CEventReset stop;
        CTaskProgress task;
        task.m_pStopEvent = &stop;
        pImage->m_pStop = &stop;
        pImage->m_nStopRow = nStopRow;
        EXPECT_EQ(pImage->SaveJpeg(folder / "stopped.jpg", 95, &task, nullptr, nullptr), LOAD_STOPPED);
        EXPECT_EQ(task.GetErrorText(), "");
        EXPECT_TRUE(fs::is_empty(folder));
    }
    g_app.nWorkerThreads = nOldThreads;
    std::error_code ec;
    fs::remove_all(folder, ec);
}
