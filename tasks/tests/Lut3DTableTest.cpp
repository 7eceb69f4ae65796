// The colour look-up table: the ".cube" reader (header, domain, rows, and
// hostile files), the ".v3dl" reader and writer (layout, hostile files,
// stops), the luminosity-preserving table and its smoothing, and the test
// image with the table built back from it.

#include "image/core/CTaskProgress.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/TempFolder.h"
#include "platform/Event.h"
#include "platform/NumberText.h"
#include "platform/tests/SaveWatch.h"
#include "tasks/colour/C3DLut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using image_test::CTempFolder;

// Reads the whole file as raw bytes into a string. A file that cannot be opened gives an empty
// string, because the stream's iterators start out equal.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A progress record that counts the bytes asked of its allocator and can
// refuse them, or set its stop event after a number of progress updates.
class CProbeProgress : public CTaskProgress {
public:
    // Points the base record's stop event at the member m_stop. A test can then stop a load or
    // save by setting m_stop, with no separate event to own.
    CProbeProgress() { m_pStopEvent = &m_stop; }
    // Each request is added to m_nAsked and m_nAllocs before any refusal, so a test can tell
    // whether a reader reached allocation at all. With m_bRefuse set, it records the error text
    // and returns null without calling the base allocator.
    uint8_t* AllocBuffer(size_t nSize) override
    {
        m_nAsked += nSize;
        ++m_nAllocs;
        if (m_bRefuse) {
            SetErrorText("Not enough memory");
            return nullptr;
        }
        return CTaskProgress::AllocBuffer(nSize);
    }
    // A running total that nothing resets. The header test reads it after a second load and relies
    // on the first load having asked for nothing.
    size_t m_nAsked = 0;
    int m_nAllocs = 0;
    bool m_bRefuse = false;
    CEventReset m_stop;
};

// Appends little-endian words to a byte string.
struct SBytes {
    std::string s;
    // Low byte first, then high byte, so 0x1234 becomes the bytes 34 12.
    SBytes& U16(uint16_t v)
    {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
        return *this;
    }
    SBytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    // Writes each UTF-16 unit as it stands, with no conversion, then a line-feed unit. Passing
    // false lets a test end the title some other way, or not at all.
    SBytes& Title(const std::u16string& t, bool bLineFeed = true)
    {
        for (char16_t u : t)
            U16(static_cast<uint16_t>(u));
        if (bLineFeed)
            U16(0x000A);
        return *this;
    }
};

// A ".v3dl" file: header, title, N, and nEntries entries (entry k holds k,
// k + 1, k + 2).
std::string V3dl(uint32_t nVersion, const std::u16string& strTitle, uint32_t nSize, size_t nEntries)
{
    // Layout as built here: a 4-byte magic, a 4-byte version, ten filler words (40 bytes, so the
    // title starts at byte 48), the title with its line feed, the 4-byte size, then the entries.
    // nSize and nEntries are independent so that a file's entry count can disagree with its size.
    // Entry values are cut to 16 bits.
    SBytes b;
    b.U32(kV3dlMagic).U32(nVersion);
    for (int i = 0; i < 10; ++i)
        b.U32(0xDEADBEEF);
    b.Title(strTitle).U32(nSize);
    for (size_t k = 0; k < nEntries; ++k)
        b.U16(static_cast<uint16_t>(k)).U16(static_cast<uint16_t>(k + 1)).U16(static_cast<uint16_t>(k + 2));
    return b.s;
}

// Rows "x x x" for an N-point 3D grid (r fastest), values r / (N - 1) etc.
std::string GridRows(int n, int nSkipLast = 0)
{
    // Row k holds grid point (r, g, b) with r changing fastest. For n = 3, each value is 0.000000,
    // 0.500000 or 1.000000, written with six decimals. nSkipLast drops that many rows from the
    // end; the k counter enforces this across all three loops.
    std::string s;
    const int nTotal = n * n * n - nSkipLast;
    int k = 0;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n && k < nTotal; ++r, ++k)
                s += FixedNumberText(static_cast<double>(r) / (n - 1), 6) + " "
                    + FixedNumberText(static_cast<double>(g) / (n - 1), 6) + " "
                    + FixedNumberText(static_cast<double>(b) / (n - 1), 6) + "\n";
    return s;
}

// Finds entry (r, g, b) in a table of three words per entry, red fastest. For n = 3, (2, 1, 0) is
// entry (0·3 + 1)·3 + 2 = 5, at words 15 to 17. pTable may be m_pData or the luminosity table from
// GetDataEnd, which share this layout.
const uint16_t* Entry(const C3DLut& lut, const uint16_t* pTable, int r, int g, int b)
{
    const int n = lut.m_nSize;
    return pTable + 3 * ((static_cast<size_t>(b) * n + g) * n + r);
}

// Copies n words into a vector so gtest can compare and print whole entries.
std::vector<uint16_t> Words(const uint16_t* p, size_t n = 3)
{
    return std::vector<uint16_t>(p, p + n);
}

// ---------------------------------------------------------------------------
// ".cube" files

struct SCubeCase {
    const char* pName;
    std::string strText;
    int32_t nResult;
    int32_t nKind; // expected kind when loaded
    // Expected m_nSize after the load. Refused files expect kind and size 0.
    int32_t nSize;
};

// Each case overwrites the same t.cube and loads it into a fresh table. The accepted cases show
// what the reader tolerates: comments and empty lines between rows, CR LF line ends, no final line
// end, and rows past the last entry. The refused cases show where it is strict: keywords must be
// upper case, a comment's # must start its line, and a line of spaces, tab separators, and a first
// row starting with - or . are all rejected.
TEST(Lut3DTableTest, CubeFilesAcceptedAndRefused)
{
    const std::string grid3 = GridRows(3);
    const std::string rows1d = "0 0 0\n0.5 0.5 0.5\n1 1 1\n";
    // 4294967299 is 2^32 + 3, so taking it modulo 2^32 would give a valid size of 3; refusing it
    // shows the value is not wrapped. DOMAIN_MAX 1e39 lies beyond the float range. The long TITLE
    // line is kCubeMaxLineLength characters plus the keyword.
    const SCubeCase cases[] = {
        { "plain 3D", "LUT_3D_SIZE 3\n" + grid3, 25, LUT_KIND_3D, 3 },
        { "comments and empty lines anywhere",
            "# made by hand\n\nTITLE \"x\"\n#\nLUT_3D_SIZE 3\n\n" + grid3.substr(0, grid3.find('\n') + 1) + "# mid\n\n"
                + grid3.substr(grid3.find('\n') + 1),
            25, LUT_KIND_3D, 3 },
        { "CR LF line ends and leading spaces", "LUT_1D_SIZE 3\r\n  0 0 0\r\n0.5 0.5 0.5\r\n1 1 1\r\n", 25, LUT_KIND_1D,
            3 },
        { "last row without line end", "LUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1", 25, LUT_KIND_1D, 3 },
        { "extra rows after the last entry", "LUT_1D_SIZE 3\n" + rows1d + "7 7 7\nnot a row\n", 25, LUT_KIND_1D, 3 },
        { "domain keywords", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\nLUT_1D_SIZE 3\n" + rows1d, 25, LUT_KIND_1D, 3 },
        { "3D size 2", "LUT_3D_SIZE 2\n" + GridRows(2), 1, 0, 0 },
        { "3D size 257", "LUT_3D_SIZE 257\n0 0 0\n", 1, 0, 0 },
        { "1D size 2", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", 1, 0, 0 },
        { "1D size 65537", "LUT_1D_SIZE 65537\n0 0 0\n", 1, 0, 0 },
        { "size that wraps 32 bits", "LUT_3D_SIZE 4294967299\n" + grid3, 1, 0, 0 },
        { "negative size", "LUT_3D_SIZE -3\n" + grid3, 1, 0, 0 },
        { "size missing", "LUT_3D_SIZE\n" + grid3, 1, 0, 0 },
        { "no size keyword", grid3, 1, 0, 0 },
        { "1D and 3D size", "LUT_1D_SIZE 3\nLUT_3D_SIZE 3\n" + grid3, 1, 0, 0 },
        { "two 3D sizes", "LUT_3D_SIZE 3\nLUT_3D_SIZE 3\n" + grid3, 1, 0, 0 },
        { "two titles", "TITLE a\nTITLE b\nLUT_3D_SIZE 3\n" + grid3, 1, 0, 0 },
        { "two domain minimums", "DOMAIN_MIN 0 0 0\nDOMAIN_MIN 0 0 0\nLUT_1D_SIZE 3\n" + rows1d, 1, 0, 0 },
        { "keyword in lower case", "lut_3d_size 3\n" + grid3, 1, 0, 0 },
        { "unknown keyword", "LUT_3D_SIZE 3\nLUT_3D_INPUT_RANGE 0 1\n" + grid3, 1, 0, 0 },
        { "comment that begins with a space", " # note\nLUT_3D_SIZE 3\n" + grid3, 1, 0, 0 },
        { "line of spaces", "   \nLUT_3D_SIZE 3\n" + grid3, 1, 0, 0 },
        { "first row begins with a minus", "LUT_1D_SIZE 3\n-0 0 0\n0.5 0.5 0.5\n1 1 1\n", 1, 0, 0 },
        { "first row begins with a point", "LUT_1D_SIZE 3\n.0 0 0\n0.5 0.5 0.5\n1 1 1\n", 1, 0, 0 },
        { "values separated by tabs", "LUT_1D_SIZE 3\n0\t0\t0\n0.5\t0.5\t0.5\n1\t1\t1\n", 1, 0, 0 },
        { "row of two numbers", "LUT_1D_SIZE 3\n0 0 0\n0.5 0.5\n1 1 1\n", 1, 0, 0 },
        { "one entry too few", "LUT_3D_SIZE 3\n" + GridRows(3, 1), 1, 0, 0 },
        { "header only", "TITLE x\nLUT_3D_SIZE 3\n", 1, 0, 0 },
        { "empty file", "", 1, 0, 0 },
        { "domain minimum not below maximum", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 0 1 1\nLUT_1D_SIZE 3\n" + rows1d, 1, 0, 0 },
        { "infinite domain", "DOMAIN_MAX 1e39 1 1\nLUT_1D_SIZE 3\n" + rows1d, 1, 0, 0 },
        { "line longer than the limit", "TITLE " + std::string(kCubeMaxLineLength, 'x') + "\nLUT_1D_SIZE 3\n" + rows1d,
            1, 0, 0 },
    };
    CTempFolder dir("vx-lut");
    for (const SCubeCase& c : cases) {
        SCOPED_TRACE(c.pName);
        const fs::path path = dir.Write("t.cube", c.strText);
        C3DLut lut;
        CTaskProgress progress;
        EXPECT_EQ(lut.LoadCubeFile(path, &progress), c.nResult);
        // A refused file sets status 1 whatever result it returned; only a load that returns 25
        // sets status 25 and leaves data.
        EXPECT_EQ(lut.m_nStatus, c.nResult == 25 ? 25 : 1);
        EXPECT_EQ(lut.m_nKind, c.nKind);
        EXPECT_EQ(lut.m_nSize, c.nSize);
        EXPECT_EQ(lut.HasData(), c.nResult == 25);
        // A ".cube" title is never kept.
        EXPECT_EQ(lut.m_strTitle, "");
    }
}

// 65536 is the largest 1D size accepted, since 65537 is refused in the case table above. Every row
// but the last is black.
TEST(Lut3DTableTest, CubeLargestOneDimensionalTable)
{
    CTempFolder dir("vx-lut");
    std::string s = "LUT_1D_SIZE 65536\n";
    // Each row is six characters; reserving seven per row leaves room for the header line.
    s.reserve(65536 * 7);
    for (int i = 0; i < 65536; ++i)
        s += i == 65535 ? "1 1 1\n" : "0 0 0\n";
    C3DLut lut;
    CTaskProgress progress;
    ASSERT_EQ(lut.LoadCubeFile(dir.Write("big.cube", s), &progress), 25);
    EXPECT_EQ(lut.m_nSize, 65536);
    // Input luma of entry i is i x 65535 / 65535: the last entry keeps its
    // white (i x 65535 passes 31 bits here).
    EXPECT_EQ(Words(lut.GetDataEnd() + 3 * 65535), (std::vector<uint16_t> { 65535, 65535, 65535 }));
    // The plain entry 40000 is black, yet its luminosity entry is 40000 in every channel, so the
    // luminosity table is not a copy of the plain one.
    EXPECT_EQ(Words(lut.GetDataEnd() + 3 * 40000), (std::vector<uint16_t> { 40000, 40000, 40000 }));
    // The plain table's last entry is the white row 1 1 1 scaled to 65535.
    EXPECT_EQ(Words(lut.m_pData + 3 * 65535), (std::vector<uint16_t> { 65535, 65535, 65535 }));
}

// Values through the domain, and the luminosity entries of a 1D table.
TEST(Lut3DTableTest, CubeValuesThroughTheDomain)
{
    CTempFolder dir("vx-lut");
    // Each channel has its own domain: red and blue run from 0.5 to 1.5, green from 0 to 2.
    const fs::path path = dir.Write(
        "d.cube", "DOMAIN_MIN 0.5 0 0.5\nDOMAIN_MAX 1.5 2 1.5\nLUT_1D_SIZE 3\n0 0.5 0.75\n1 1 1\n1.5e0 3 1.5\n");
    C3DLut lut;
    CTaskProgress progress;
    ASSERT_EQ(lut.LoadCubeFile(path, &progress), 25);
    EXPECT_FLOAT_EQ(lut.m_fDomainMin[0], 0.5f);
    EXPECT_FLOAT_EQ(lut.m_fDomainMax[2], 1.5f);
    // Below the minimum 0, above the maximum 65535, else truncated.
    const std::vector<uint16_t> plain { 0, 16383, 16383, 32767, 32767, 32767, 65535, 65535, 65535 };
    EXPECT_EQ(Words(lut.m_pData, 9), plain);
    const std::vector<uint16_t> lum { 0, 4919, 4917, 32767, 32767, 32767, 65535, 65535, 65535 };
    EXPECT_EQ(Words(lut.GetDataEnd(), 9), lum);
    // GetDataEnd is 9 words past m_pData: three entries of three words each. The luminosity table
    // follows the plain one directly.
    EXPECT_EQ(lut.GetDataEnd(), lut.m_pData + 9);
}

// Luminosity-preserving entries of a 3D table, smoothed after reading.
TEST(Lut3DTableTest, CubeLuminosityTableSmoothed)
{
    static const char* const kRows[27]
        = { "0.1 0.0 0.9", "0.5 0.0 0.7", "0.9 0.0 0.5", "0.1 0.05 0.9", "0.5 0.05 0.7", "0.9 0.05 0.5", "0.1 0.2 0.9",
              "0.5 0.2 0.7", "0.9 0.2 0.5", "0.1 0.3 0.8", "0.5 0.3 0.6", "0.9 0.3 0.4", "0.1 0.35 0.8", "0.5 0.35 0.6",
              "0.9 0.35 0.4", "0.1 0.5 0.8", "0.5 0.5 0.6", "0.9 0.5 0.4", "0.1 0.6 0.7", "0.5 0.6 0.5", "0.9 0.6 0.3",
              "0.1 0.65 0.7", "0.5 0.65 0.5", "0.9 0.65 0.3", "0.1 0.8 0.7", "0.5 0.8 0.5", "0.9 0.8 0.3" };
    std::string s = "TITLE \"warm\"\nLUT_3D_SIZE 3\n";
    for (const char* p : kRows)
        s += std::string(p) + "\n";
    CTempFolder dir("vx-lut");
    C3DLut lut;
    CTaskProgress progress;
    ASSERT_EQ(lut.LoadCubeFile(dir.Write("w.cube", s), &progress), 25);
    struct SExpect {
        int r, g, b;
        std::vector<uint16_t> plain, smoothed;
    };
    // Plain values are the rows scaled by 65535 and truncated. Entry (0, 0, 0) is row 0, "0.1 0.0
    // 0.9", giving 6553, 0 and 58981. Entry (2, 1, 0) is row 5, "0.9 0.05 0.5", giving 58981, 3276
    // and 32767. The smoothed column reads the luminosity table, which the loader smooths while
    // the plain table stays as read.
    const SExpect expect[] = {
        { 0, 0, 0, { 6553, 0, 58981 }, { 4517, 141, 37537 } },
        { 2, 1, 0, { 58981, 3276, 32767 }, { 42028, 10755, 27573 } },
        { 1, 2, 2, { 32767, 52428, 32767 }, { 24329, 31916, 24063 } },
        { 2, 2, 2, { 58981, 52428, 19660 }, { 38809, 31312, 14685 } },
    };
    for (const SExpect& e : expect) {
        SCOPED_TRACE(std::to_string(e.r) + "," + std::to_string(e.g) + "," + std::to_string(e.b));
        EXPECT_EQ(Words(Entry(lut, lut.m_pData, e.r, e.g, e.b)), e.plain);
        EXPECT_EQ(Words(Entry(lut, lut.GetDataEnd(), e.r, e.g, e.b)), e.smoothed);
    }
}

TEST(Lut3DTableTest, CubeValuesThatAreNoNumbers)
{
    // "nan", "inf" and hexadecimal text read as the decimal number they
    // begin with (0 when none); huge exponents saturate.
    CTempFolder dir("vx-lut");
    // Row 2 loads as 0 0 0: "nan" and "inf" begin with no digits, and "0x1p0" stops after its
    // leading 0. In row 3, 1e999 gives 65535, while -1e999 and 1e-999 give 0.
    const fs::path path = dir.Write("n.cube", "LUT_1D_SIZE 3\n0 0 0\nnan inf 0x1p0\n1e999 -1e999 1e-999\n");
    C3DLut lut;
    CTaskProgress progress;
    ASSERT_EQ(lut.LoadCubeFile(path, &progress), 25);
    EXPECT_EQ(Words(lut.m_pData + 3, 6), (std::vector<uint16_t> { 0, 0, 0, 65535, 0, 0 }));

    // "0." followed by 49 zeros and "12e50" is 12 × 10^-51 × 10^50 = 1.2, so the exponent applies
    // to the whole mantissa however long it is. "7,5" and "1.2.3" stop at the first character that
    // cannot continue the number.
    const struct {
        std::string p;
        float f;
    } numbers[] = { { "1.5", 1.5f }, { "-2.25e1", -22.5f }, { "+.5", 0.5f }, { "3.", 3.0f }, { "1e", 1.0f },
        { "2E-1", 0.2f }, { "0." + std::string(49, '0') + "12e50", 1.2f }, { "abc", 0.0f }, { "", 0.0f },
        { "7,5", 7.0f }, { "1.2.3", 1.2f } };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.p);
        EXPECT_FLOAT_EQ(ParseCubeFloat(n.p), n.f);
    }
    // ParseCubeInt likewise reads the leading digits, and it clamps to the int32_t range instead
    // of wrapping.
    EXPECT_EQ(ParseCubeInt("33abc"), 33);
    EXPECT_EQ(ParseCubeInt("99999999999"), 2147483647);
    EXPECT_EQ(ParseCubeInt("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(ParseCubeInt("x"), 0);
}

TEST(Lut3DTableTest, CubeTokenizer)
{
    // Only the space is a delimiter. SkipDelimiters returns 2 for the two leading spaces, and
    // after the 11-character keyword m_nPos is 2 + 11 = 13.
    CCubeTokenizer tok("  LUT_3D_SIZE  17\t2 ", " ");
    EXPECT_EQ(tok.SkipDelimiters(), 2);
    std::string t;
    ASSERT_TRUE(tok.NextToken(t));
    EXPECT_EQ(t, "LUT_3D_SIZE");
    EXPECT_EQ(tok.m_nPos, 13);
    int32_t n = 0;
    ASSERT_TRUE(tok.NextInt(n));
    // A tab is no delimiter: "17\t2" is one token.
    EXPECT_EQ(n, 17);
    // No token is left after "17\t2" and the trailing space, so NextInt returns false and leaves n
    // unchanged.
    EXPECT_FALSE(tok.NextInt(n));
    EXPECT_EQ(n, 17);
}

TEST(Lut3DTableTest, CubeMissingFileKeepsTheTable)
{
    CTempFolder dir("vx-lut");
    C3DLut lut;
    CTaskProgress progress;
    ASSERT_EQ(lut.LoadCubeFile(dir.Write("a.cube", "LUT_3D_SIZE 3\n" + GridRows(3)), &progress), 25);
    // A missing file and a folder in the file's place both return 29 and leave the earlier table,
    // its status and its data in place.
    EXPECT_EQ(lut.LoadCubeFile(dir.m_path / "missing.cube", &progress), 29);
    EXPECT_EQ(lut.LoadCubeFile(dir.m_path, &progress), 29);
    EXPECT_EQ(lut.m_nStatus, 25);
    EXPECT_TRUE(lut.HasData());
    // Any other failure empties it.
    EXPECT_EQ(lut.LoadCubeFile(dir.Write("b.cube", "LUT_3D_SIZE 2\n"), &progress), 1);
    EXPECT_FALSE(lut.HasData());
}

TEST(Lut3DTableTest, CubeHeaderDoesNotAllocateForRowsTheFileCannotHold)
{
    // A few bytes must not claim a 200 MB table.
    CTempFolder dir("vx-lut");
    C3DLut lut;
    CProbeProgress progress;
    // A size of 256 means 256³ entries of 12 bytes, that is 201326592 bytes, while the file holds
    // two rows. m_nAsked staying 0 shows the refusal comes before any request to the allocator.
    EXPECT_EQ(lut.LoadCubeFile(dir.Write("h.cube", "LUT_3D_SIZE 256\n0 0 0\n1 1 1\n"), &progress), 1);
    EXPECT_EQ(progress.m_nAsked, 0u);
    // Allocation through the progress record's allocator, and its failure.
    progress.m_bRefuse = true;
    EXPECT_EQ(lut.LoadCubeFile(dir.Write("r.cube", "LUT_3D_SIZE 3\n" + GridRows(3)), &progress), 1);
    // 27 entries × 12 bytes: three 16-bit words for the plain table and three for the luminosity
    // table.
    EXPECT_EQ(progress.m_nAsked, 27u * 12u);
    // A refused allocation sets m_bNoMemory and still returns 1, like the other failures.
    EXPECT_TRUE(lut.m_bNoMemory);
    EXPECT_FALSE(lut.HasData());
}

TEST(Lut3DTableTest, CubeStopAndProgress)
{
    CTempFolder dir("vx-lut");
    const fs::path path3 = dir.Write("s.cube", "LUT_3D_SIZE 5\n" + GridRows(5));
    const fs::path path1 = dir.Write("s1.cube", "LUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n");
    for (const fs::path& path : { path3, path1 }) {
        SCOPED_TRACE(path.filename().string());
        C3DLut lut;
        CProbeProgress progress;
        // With a range of 20 to 60, a finished load leaves the percent at 60, the top of the
        // range, for both the 3D and the 1D file.
        progress.SetRange(20, 60);
        ASSERT_EQ(lut.LoadCubeFile(path, &progress), 25);
        EXPECT_EQ(progress.m_nPercent, 60);
        // With the event set, the second load returns 26 and empties the table the first load
        // filled.
        progress.m_stop.SetEvent();
        EXPECT_EQ(lut.LoadCubeFile(path, &progress), 26);
        EXPECT_EQ(lut.m_nStatus, 1);
        EXPECT_FALSE(lut.HasData());
    }
}

// ---------------------------------------------------------------------------
// Smoothing

TEST(Lut3DTableTest, SmoothingCountsEdgeEntriesAgain)
{
    // One entry of 2700 in a zero table: the corner (0, 0, 0) counts itself
    // 8 times, each axis neighbour 4 times, each face diagonal twice and the
    // opposite corner of its 2 x 2 x 2 block once.
    const struct {
        int r, g, b;
        uint16_t nCorner;
    } cases[] = { { 0, 0, 0, 800 }, { 1, 0, 0, 400 }, { 0, 0, 1, 400 }, { 1, 1, 0, 200 }, { 0, 1, 1, 200 },
        { 1, 1, 1, 100 }, { 2, 0, 0, 0 }, { 2, 2, 2, 0 } };
    CTempFolder dir("vx-lut");
    const fs::path path = dir.Write("z.cube", "LUT_3D_SIZE 3\n" + GridRows(3));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
        C3DLut lut;
        CProbeProgress progress;
        ASSERT_EQ(lut.LoadCubeFile(path, &progress), 25);
        // The 81 words are the 27 entries of the 3 × 3 × 3 table. After zeroing and setting one
        // green value, the first and third words of every entry stay 0.
        std::fill(lut.m_pData, lut.m_pData + 81, 0);
        // Entry returns a const pointer, hence the cast. Index 1 is the green word.
        const_cast<uint16_t*>(Entry(lut, lut.m_pData, c.r, c.g, c.b))[1] = 2700;
        lut.Smooth(&progress, lut.m_pData);
        // For the source at (0, 0, 0): 2700 × 8 / 27 = 800. Sources at (2, 0, 0) and (2, 2, 2) lie
        // outside the corner's 2 × 2 × 2 block and leave it at 0.
        EXPECT_EQ(Words(lut.m_pData), (std::vector<uint16_t> { 0, c.nCorner, 0 }));
        // The centre sees every entry once.
        EXPECT_EQ(Entry(lut, lut.m_pData, 1, 1, 1)[1], 100);
    }
    // Without work memory nothing changes.
    C3DLut lut;
    CProbeProgress progress;
    ASSERT_EQ(lut.LoadCubeFile(path, &progress), 25);
    const std::vector<uint16_t> before = Words(lut.m_pData, 81);
    // With the work buffer refused, Smooth returns with the table word for word as loaded.
    progress.m_bRefuse = true;
    lut.Smooth(&progress, lut.m_pData);
    EXPECT_EQ(Words(lut.m_pData, 81), before);
}

// ---------------------------------------------------------------------------
// ".v3dl" files

struct SV3dlCase {
    const char* pName;
    std::string strBytes;
    int32_t nResult;
};

TEST(Lut3DTableTest, BinaryFilesAcceptedAndRefused)
{
    // Built by hand with zero filler: the title "cr" is closed by a CR, followed by the unit
    // 0x1234, then size 3 and 27 entries. Since it loads, the reader drops the unit after the CR.
    std::string crTitle = SBytes().U32(kV3dlMagic).U32(1).s;
    for (int i = 0; i < 10; ++i)
        crTitle += SBytes().U32(0).s;
    crTitle += SBytes().Title(u"cr", false).U16(0x000D).U16(0x1234).U32(3).s;
    for (int k = 0; k < 27; ++k)
        crTitle += SBytes().U16(1).U16(2).U16(3).s;
    std::string badMagic = V3dl(1, u"t", 3, 27);
    badMagic[0] = 'X';
    // Keeps the 48 header bytes and appends a title with no line feed and nothing after it.
    const std::string noEnd = V3dl(1, u"t", 3, 27).substr(0, 48) + SBytes().Title(u"never ends", false).s;
    const std::string longTitle = V3dl(1, std::u16string(kV3dlMaxTitleLength + 1, u'a'), 3, 27);
    // There are three outcomes. 25 means the file loads. 27 covers a bad magic, versions 2 and
    // 0xFFFFFFFF, a title that never ends or is too long, and a file cut inside the header. 1
    // covers sizes 2, 257 and 0xFFFFFFFF and missing entries. "size missing" ends just after the
    // 48 header bytes and the 4 bytes of title "t" with its line feed. "last entry cut" drops the
    // final byte of the 162 entry bytes.
    const SV3dlCase cases[] = {
        { "version 1", V3dl(1, u"Film", 3, 27), 25 },
        { "version 0", V3dl(0, u"Film", 3, 27), 25 },
        { "empty title", V3dl(1, u"", 3, 27), 25 },
        { "title ended by CR and one more unit", crTitle, 25 },
        { "extra bytes after the entries", V3dl(1, u"x", 3, 30), 25 },
        { "version 2", V3dl(2, u"t", 3, 27), 27 },
        { "version 0xFFFFFFFF", V3dl(0xFFFFFFFFu, u"t", 3, 27), 27 },
        { "wrong magic", badMagic, 27 },
        { "title without line feed", noEnd, 27 },
        { "title longer than the limit", longTitle, 27 },
        { "header cut short", V3dl(1, u"t", 3, 27).substr(0, 30), 27 },
        { "empty file", "", 27 },
        { "size 2", V3dl(1, u"t", 2, 8), 1 },
        { "size 257", V3dl(1, u"t", 257, 27), 1 },
        { "size 0xFFFFFFFF", V3dl(1, u"t", 0xFFFFFFFFu, 27), 1 },
        { "size missing", V3dl(1, u"t", 3, 0).substr(0, 48 + 4), 1 },
        { "one entry too few", V3dl(1, u"t", 3, 26), 1 },
        { "last entry cut", V3dl(1, u"t", 3, 27).substr(0, 48 + 4 + 4 + 27 * 6 - 1), 1 },
    };
    CTempFolder dir("vx-lut");
    for (const SV3dlCase& c : cases) {
        SCOPED_TRACE(c.pName);
        C3DLut lut;
        CProbeProgress progress;
        EXPECT_EQ(lut.LoadBinaryFile(dir.Write("t.v3dl", c.strBytes), &progress), c.nResult);
        EXPECT_EQ(lut.HasData(), c.nResult == 25);
        EXPECT_EQ(lut.m_nKind, c.nResult == 25 ? LUT_KIND_3D : LUT_KIND_NONE);
        if (c.nResult != 25) {
            EXPECT_EQ(lut.m_nStatus, 1);
            EXPECT_EQ(lut.m_strTitle, "");
        }
    }
    C3DLut lut;
    CProbeProgress progress;
    // A missing binary file returns 1, not the 29 that a missing ".cube" file gives.
    EXPECT_EQ(lut.LoadBinaryFile(dir.m_path / "missing.v3dl", &progress), 1);
    // A size the file cannot hold is refused before the table is allocated.
    EXPECT_EQ(lut.LoadBinaryFile(dir.Write("big.v3dl", V3dl(1, u"t", 256, 27)), &progress), 1);
    EXPECT_EQ(progress.m_nAsked, 0u);
}

TEST(Lut3DTableTest, BinaryFileValuesAndTitle)
{
    CTempFolder dir("vx-lut");
    C3DLut lut;
    CProbeProgress progress;
    // The UTF-16 title comes back as UTF-8, with é becoming the bytes C3 A9.
    ASSERT_EQ(lut.LoadBinaryFile(dir.Write("f.v3dl", V3dl(1, u"Film \u00e9t\u00e9", 3, 27)), &progress), 25);
    EXPECT_EQ(lut.m_strTitle, "Film \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(lut.m_nSize, 3);
    // The binary reader sets the domain maximum to 65535.
    EXPECT_FLOAT_EQ(lut.m_fDomainMax[1], 65535.0f);
    // Entries in file order, red fastest.
    EXPECT_EQ(Words(Entry(lut, lut.m_pData, 1, 0, 0)), (std::vector<uint16_t> { 1, 2, 3 }));
    // (0, 1, 0) is entry 3 in file order, so V3dl's k, k + 1, k + 2 give 3, 4, 5. (2, 2, 2) is the
    // last entry, number 26.
    EXPECT_EQ(Words(Entry(lut, lut.m_pData, 0, 1, 0)), (std::vector<uint16_t> { 3, 4, 5 }));
    EXPECT_EQ(Words(Entry(lut, lut.m_pData, 2, 2, 2)), (std::vector<uint16_t> { 26, 27, 28 }));
    // The CR-ended title drops the unit after it.
    SBytes b;
    b.U32(kV3dlMagic).U32(1);
    for (int i = 0; i < 10; ++i)
        b.U32(0);
    // Here the unit after the CR is a line feed. It is the one dropped, so the size is read next
    // and the title is "ab".
    b.Title(u"ab", false).U16(0x000D).U16(0x000A).U32(3);
    for (int k = 0; k < 27; ++k)
        b.U16(9).U16(9).U16(9);
    ASSERT_EQ(lut.LoadBinaryFile(dir.Write("cr.v3dl", b.s), &progress), 25);
    EXPECT_EQ(lut.m_strTitle, "ab");
    EXPECT_EQ(Words(lut.m_pData), (std::vector<uint16_t> { 9, 9, 9 }));
}

TEST(Lut3DTableTest, BinaryFileStop)
{
    CTempFolder dir("vx-lut");
    C3DLut lut;
    CProbeProgress progress;
    progress.m_stop.SetEvent();
    // The stop is set before the load starts. The loader returns 26 and leaves status 1 with no
    // data.
    EXPECT_EQ(lut.LoadBinaryFile(dir.Write("s.v3dl", V3dl(1, u"t", 3, 27)), &progress), 26);
    EXPECT_FALSE(lut.HasData());
    EXPECT_EQ(lut.m_nStatus, 1);
}

TEST(Lut3DTableTest, SaveWritesTheLayoutAndReadsBack)
{
    CTempFolder dir("vx-lut");
    C3DLut src;
    CProbeProgress progress;
    ASSERT_EQ(src.LoadCubeFile(dir.Write("a.cube", "LUT_3D_SIZE 4\n" + GridRows(4)), &progress), 25);
    src.m_strTitle = "Ab";
    const fs::path path = dir.m_path / "out.v3dl";
    progress.SetRange(0, 100);
    ASSERT_TRUE(src.SaveBinaryFile(path, &progress));
    EXPECT_EQ(progress.m_nPercent, 100);
    const std::string bytes = ReadAll(path);
    // The 48 header bytes, "Ab" with its line feed in 6 bytes, the 4-byte size, then 4³ = 64
    // entries of 6 bytes, for 442 bytes in all.
    ASSERT_EQ(bytes.size(), 54u + 2 * 2 + 6 * 64);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x4C\x44\x33\x56\x01\x00\x00\x00", 8));
    // The writer fills the ten filler words with zeros.
    EXPECT_EQ(bytes.substr(8, 40), std::string(40, '\0'));
    EXPECT_EQ(bytes.substr(48, 6), std::string("A\0b\0\n\0", 6));
    // The size 4 is a little-endian 32-bit word, and the entries start at byte 58. Entry 1's red
    // word is 21844 rather than 21845, because GridRows wrote 0.333333 and 0.333333 × 65535 =
    // 21844.98 truncates.
    EXPECT_EQ(bytes.substr(54, 4), std::string("\x04\x00\x00\x00", 4));
    // Entry 1 is (r = 1, g = 0, b = 0): 1/3 of 65535 in red.
    EXPECT_EQ(bytes.substr(58 + 6, 6), std::string("\x54\x55\x00\x00\x00\x00", 6));

    C3DLut back;
    ASSERT_EQ(back.LoadBinaryFile(path, &progress), 25);
    EXPECT_EQ(back.m_strTitle, "Ab");
    // The plain entries read back word for word as they were saved.
    EXPECT_EQ(Words(back.m_pData, 3 * 64), Words(src.m_pData, 3 * 64));
    // Both readers make the same luminosity table from the same entries.
    EXPECT_EQ(Words(back.GetDataEnd(), 3 * 64), Words(src.GetDataEnd(), 3 * 64));
}

TEST(Lut3DTableTest, SaveRefusals)
{
    CTempFolder dir("vx-lut");
    CProbeProgress progress;
    const fs::path path = dir.m_path / "out.v3dl";

    C3DLut empty;
    // An empty table writes nothing and creates no file.
    EXPECT_FALSE(empty.SaveBinaryFile(path, &progress));
    EXPECT_FALSE(fs::exists(path));

    // A 1D table has no N^3 entries to write.
    C3DLut oneD;
    ASSERT_EQ(oneD.LoadCubeFile(dir.Write("a.cube", "LUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n"), &progress), 25);
    EXPECT_FALSE(oneD.SaveBinaryFile(path, &progress));
    EXPECT_FALSE(fs::exists(path));

    // A stopped or failed write leaves an existing file as it was.
    C3DLut lut;
    ASSERT_EQ(lut.LoadCubeFile(dir.Write("b.cube", "LUT_3D_SIZE 3\n" + GridRows(3)), &progress), 25);
    dir.Write("out.v3dl", "old");
    progress.m_stop.SetEvent();
    // With the stop set, the write fails and out.v3dl still holds "old".
    EXPECT_FALSE(lut.SaveBinaryFile(path, &progress));
    EXPECT_EQ(ReadAll(path), "old");
    progress.m_stop.ResetEvent();
    EXPECT_FALSE(lut.SaveBinaryFile(dir.m_path / "no-such-folder" / "x.v3dl", &progress));
    // Only a.cube, b.cube and out.v3dl remain, so neither failed write left a temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.m_path), fs::directory_iterator()), 3);

    // A line end in the title would end it early on reading: the title is
    // written up to it.
    lut.m_strTitle = "first\nsecond";
    // The title is written only up to its line feed, so the reader gets "first" and the entries
    // are unchanged.
    ASSERT_TRUE(lut.SaveBinaryFile(path, &progress));
    C3DLut back;
    ASSERT_EQ(back.LoadBinaryFile(path, &progress), 25);
    EXPECT_EQ(back.m_strTitle, "first");
    EXPECT_EQ(Words(back.m_pData, 81), Words(lut.m_pData, 81));
}

// The table is written through a fresh temporary: a link planted at the
// fixed name ".partial" is never followed, and the file replaced keeps its
// mode.
TEST(Lut3DTableTest, SaveGoesThroughAFreshTemporary)
{
    CTempFolder dir("vx-lut");
    CTaskProgress progress;
    C3DLut lut;
    ASSERT_EQ(lut.LoadCubeFile(dir.Write("b.cube", "LUT_3D_SIZE 3\n" + GridRows(3)), &progress), 25);
    const fs::path out = dir.m_path / "out";
    fs::create_directory(out);
    const fs::path bait = dir.Write("bait.txt", "not yours");
    const fs::path path = out / "x.v3dl";
    dir.Write("out/x.v3dl", "old");
    // Gives the target its own mode so the test can check that the replaced file keeps it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A link named x.v3dl.partial, pointing at bait.txt, waits where a fixed temporary name would
    // go.
    save_test::PlantLinks(out, { "x.v3dl.partial" }, bait);

    save_test::CCreatedNames created(out);
    ASSERT_TRUE(created.IsWatching()) << created.GetError();
    ASSERT_TRUE(lut.SaveBinaryFile(path, &progress));
    // Every name created in out during the save must pass OnlySaveTemporaries for x.v3dl.
    EXPECT_TRUE(save_test::OnlySaveTemporaries(created.Take(), "x.v3dl"));
    // The bait keeps its text, so nothing was written through the link.
    EXPECT_EQ(ReadAll(bait), "not yours");
    C3DLut back;
    EXPECT_EQ(back.LoadBinaryFile(path, &progress), 25);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Afterwards, out holds just the replaced file and the planted link, which is still there.
    EXPECT_EQ(save_test::FolderNames(out), (std::vector<std::string> { "x.v3dl", "x.v3dl.partial" }));
}

// ---------------------------------------------------------------------------
// Test image

uint16_t Level(uint32_t i)
{
    // Computes i × 65535 / 32, truncated, since 2047.96875 × 32 = 65535. So Level(1) = 2047,
    // Level(2) = 4095 and Level(32) = 65535.
    return static_cast<uint16_t>(static_cast<float>(i) * 2047.96875f);
}

TEST(Lut3DTableTest, TestImageAndTheTableBuiltFromIt)
{
    // Both pixel kinds must give the same test image and the same table.
    for (uint32_t nKind : { IMAGE_KIND_RGB16, IMAGE_KIND_RGB16_MT }) {
        SCOPED_TRACE(image_test::KindName(nKind));
        auto image = image_test::MakeImage(nKind);
        ASSERT_TRUE(Create3DLutTestImage(image.get()));
        // The width 1089 is 33 × 33: pixel x is 33·g + r and y is b, as the edited pixel below
        // confirms.
        ASSERT_EQ(image->m_nWidth, 1089u);
        ASSERT_EQ(image->m_nHeight, 33u);
        EXPECT_EQ(image_test::ReadPixel(*image, 0, 0), (image_test::Px { 0, 0, 0 }));
        // At pixel (34, 2), 34 = 33·1 + 1 gives r = g = 1 and y gives b = 2, so the values are
        // Level(1), Level(1) and Level(2): 2047, 2047 and 4095.
        EXPECT_EQ(image_test::ReadPixel(*image, 34, 2), (image_test::Px { 2047, 2047, 4095 }));
        EXPECT_EQ(image_test::ReadPixel(*image, 1088, 32), (image_test::Px { 65535, 65535, 65535 }));

        C3DLut lut;
        // Unlike the file loaders, BuildFromTestImage returns 0 and sets status 0 when it reads a
        // table.
        ASSERT_EQ(lut.BuildFromTestImage(image.get(), "Identity"), 0);
        EXPECT_EQ(lut.m_nStatus, 0);
        EXPECT_EQ(lut.m_nSize, 33);
        EXPECT_EQ(lut.m_nKind, LUT_KIND_3D);
        EXPECT_EQ(lut.m_strTitle, "Identity");
        // The unedited image must give back exactly the levels it was made from, across all 33³ =
        // 35937 entries.
        bool bIdentity = true;
        for (int b = 0; b < 33; ++b)
            for (int g = 0; g < 33; ++g)
                for (int r = 0; r < 33; ++r) {
                    const uint16_t* p = Entry(lut, lut.m_pData, r, g, b);
                    bIdentity = bIdentity && p[0] == Level(r) && p[1] == Level(g) && p[2] == Level(b);
                }
        EXPECT_TRUE(bIdentity);

        // A processed copy: the table follows the image's pixels.
        image_test::WritePixel(*image, 33 * 5 + 7, 11, { 100, 200, 300 });
        ASSERT_EQ(lut.BuildFromTestImage(image.get(), "Edited"), 0);
        EXPECT_EQ(Words(Entry(lut, lut.m_pData, 7, 5, 11)), (std::vector<uint16_t> { 100, 200, 300 }));

        CTempFolder dir("vx-lut");
        CTaskProgress progress;
        // The built table and its title must survive a save and reload as ".v3dl".
        ASSERT_TRUE(lut.SaveBinaryFile(dir.m_path / "e.v3dl", &progress));
        C3DLut back;
        ASSERT_EQ(back.LoadBinaryFile(dir.m_path / "e.v3dl", &progress), 25);
        EXPECT_EQ(back.m_strTitle, "Edited");
        EXPECT_EQ(Words(back.m_pData, 3 * 33 * 33 * 33), Words(lut.m_pData, 3 * 33 * 33 * 33));
    }
}

TEST(Lut3DTableTest, TableFromAnImageOfTheWrongSizeOrFormat)
{
    C3DLut lut;
    CAImageRGB16 good;
    ASSERT_TRUE(Create3DLutTestImage(&good));
    // A good build comes first, so the refusals below can be shown to leave its title and data
    // alone.
    ASSERT_EQ(lut.BuildFromTestImage(&good, "kept"), 0);

    CAImageRGB16 narrow, low;
    // One image is a column short and the other a row short of 1089 × 33.
    ASSERT_TRUE(narrow.Allocate(1088, 33));
    ASSERT_TRUE(low.Allocate(1089, 32));
    // The canvas counts, not the nominal size.
    CAImageRGB16 nominal;
    ASSERT_TRUE(nominal.Allocate(1100, 33));
    nominal.SetNominalSize(1089, 33);
    // Same size in 8-bit pixels: its rows are half as long.
    CAImageRGB8 eight;
    ASSERT_TRUE(eight.Allocate(1089, 33));
    CAImageRGB16 empty;
    for (const CAImage* p : { static_cast<const CAImage*>(&narrow), static_cast<const CAImage*>(&low),
             static_cast<const CAImage*>(&nominal), static_cast<const CAImage*>(&eight),
             static_cast<const CAImage*>(&empty), static_cast<const CAImage*>(nullptr) }) {
        // Each refusal, including a null image, returns 27 without touching the table.
        EXPECT_EQ(lut.BuildFromTestImage(p, "x"), 27);
        EXPECT_EQ(lut.m_strTitle, "kept");
        EXPECT_TRUE(lut.HasData());
    }
    // Create3DLutTestImage refuses an 8-bit image as well.
    EXPECT_FALSE(Create3DLutTestImage(&eight));
}

} // namespace
