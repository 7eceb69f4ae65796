// Display row kernels: the portable kernel looks up the entries the I14
// conversion names, and every vector path the processor runs stores the same
// bytes for rows of any length, unaligned, with extreme samples and with the
// table's first and last entries, never past the row nor past the table.

#include "image/kernels/SampleRows.h"

#include <gtest/gtest.h>

#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace sample_rows;

namespace {

// A table whose every byte differs from its neighbours: entry e holds
// Byte(3 e), Byte(3 e + 1), Byte(3 e + 2).
uint8_t Byte(size_t i)
{
    return static_cast<uint8_t>((i * 2654435761u) >> 13);
}

// The table ends right before a page that may not be read: a kernel that
// reads past the last entry ends the test program.
class CGuardedTable {
public:
    CGuardedTable()
    {
        const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_nTableBytes = kDisplayLutEntries * 3;
        const size_t nTablePages = (m_nTableBytes + nPage - 1) / nPage * nPage;
        m_nMapped = nTablePages + nPage;
        void* p = mmap(nullptr, m_nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_pBase = static_cast<uint8_t*>(p);
        if (mprotect(m_pBase + nTablePages, nPage, PROT_NONE) != 0)
            return;
        m_pTable = m_pBase + nTablePages - m_nTableBytes;
        for (size_t i = 0; i < m_nTableBytes; ++i)
            m_pTable[i] = Byte(i);
    }
    ~CGuardedTable()
    {
        if (m_pBase != nullptr)
            munmap(m_pBase, m_nMapped);
    }
    const uint8_t* Get() const { return m_pTable; }

private:
    uint8_t* m_pBase = nullptr;
    uint8_t* m_pTable = nullptr;
    size_t m_nTableBytes = 0;
    size_t m_nMapped = 0;
};

const uint8_t* Table()
{
    static const CGuardedTable table;
    return table.Get();
}

TEST(DisplayRowsTest, ThePortableKernelStoresTheEntryOfTheClampedHighBytes)
{
    struct SCase {
        uint16_t y;
        int16_t u, v;
        uint32_t nEntry; // B * 65536 + G * 256 + R
    };
    const SCase cases[] = {
        // Grey: R = G = B = 0x8000.
        { 0x8000, 0, 0, 0x808080 },
        // Black and white: the first and the last entry.
        { 0, 0, 0, 0x000000 },
        { 65535, 0, 0, 0xFFFFFF },
        // R and B clamped above, G = 65535 - 11319 - 23489 = 30727 (0x78).
        { 65535, 32767, 32767, 0xFF78FF },
        // R = 1000 - 46120 and B = 1000 - 58294 clamped to 0; G = 1000 +
        // 11320 + 23490 = 35810 (0x8B).
        { 1000, -32768, -32768, 0x008B00 },
    };
    ASSERT_NE(Table(), nullptr);
    const SSampleRowKernels& k = GetKernels(ESampleRowsPath::Portable);
    for (const SCase& c : cases) {
        const int16_t uv[2] = { c.u, c.v };
        uint8_t out[4] = { 0, 0, 0, 0x5A };
        k.pfnPutYuvRowThroughLut(&c.y, uv, Table(), out, 1);
        const size_t e = static_cast<size_t>(c.nEntry) * 3;
        EXPECT_EQ(out[0], Byte(e)) << c.y << " " << c.u << " " << c.v;
        EXPECT_EQ(out[1], Byte(e + 1));
        EXPECT_EQ(out[2], Byte(e + 2));
        EXPECT_EQ(out[3], 0x5A);
    }
}

TEST(DisplayRowsTest, VectorPathsStoreThePortableBytes)
{
    constexpr ESampleRowsPath kVectorPaths[] = { ESampleRowsPath::Ssse3, ESampleRowsPath::Avx2 };
    constexpr size_t kLengths[] = { 0, 1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 33, 100, 6001 };
    ASSERT_NE(Table(), nullptr);
    const SSampleRowKernels& ref = GetKernels(ESampleRowsPath::Portable);
    bool bAnyPath = false;
    for (ESampleRowsPath path : kVectorPaths) {
        if (!IsPathSupported(path))
            continue;
        bAnyPath = true;
        const SSampleRowKernels& k = GetKernels(path);
        for (size_t n : kLengths)
            for (size_t nOffset : { size_t(0), size_t(1), size_t(3) }) {
                SCOPED_TRACE(
                    testing::Message() << "path " << static_cast<int>(path) << " n " << n << " offset " << nOffset);
                std::vector<uint16_t> luma(n + nOffset);
                std::vector<int16_t> chroma(2 * (n + nOffset));
                for (size_t i = 0; i < luma.size(); ++i) {
                    luma[i] = static_cast<uint16_t>(i * 40503u + (i >> 3));
                    chroma[2 * i] = static_cast<int16_t>(i * 25013u + 7);
                    chroma[2 * i + 1] = static_cast<int16_t>(i * 31337u + (i >> 2));
                }
                // White, black and the chroma extremes among the pixels.
                for (size_t i = nOffset; i < luma.size(); i += 5) {
                    const size_t m = (i / 5) % 4;
                    luma[i] = m == 0 ? 65535 : m == 1 ? 0 : luma[i];
                    if (m < 2)
                        chroma[2 * i] = chroma[2 * i + 1] = 0;
                    else
                        chroma[2 * i] = chroma[2 * i + 1] = m == 2 ? -32768 : 32767;
                }
                std::vector<uint8_t> want(3 * (n + nOffset) + 8, 0xA5), got(want);
                ref.pfnPutYuvRowThroughLut(
                    luma.data() + nOffset, chroma.data() + 2 * nOffset, Table(), want.data() + nOffset, n);
                k.pfnPutYuvRowThroughLut(
                    luma.data() + nOffset, chroma.data() + 2 * nOffset, Table(), got.data() + nOffset, n);
                ASSERT_EQ(got, want);
            }
    }
    if (!bAnyPath)
        GTEST_SKIP() << "this processor runs no vector path of the display rows";
}

} // namespace
