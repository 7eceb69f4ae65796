/*
 * Tests the byte format of Archive: the length forms of tagged UTF-16 and untagged 8-bit strings,
 * the escaped count encoding, little-endian scalars with a four-byte BOOL, and bounds checks that
 * refuse lengths and counts larger than the bytes left. Reads must fail without throwing and stay
 * failed, and SaveToFile must leave only the target file behind.
 */
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t n)
{
    // Clamped to the size, so a short output compares unequal instead of reading past the end.
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

struct StringCase {
    uint32_t nLength;
    std::vector<uint8_t> header; // bytes before the first code unit
};

TEST(Archive, StringLengthEncodings)
{
    // After the tag FF FE FF, a length below 0xFF is one byte, otherwise 0xFF plus a WORD below
    // 0xFFFF, otherwise 0xFFFF plus a DWORD. So 255 is FF then FF 00, 65534 escapes to the DWORD
    // FE FF 00 00, and 70000 = 0x11170 is 70 11 01 00.
    const StringCase cases[] = {
        { 0, { 0xFF, 0xFE, 0xFF, 0x00 } },
        { 254, { 0xFF, 0xFE, 0xFF, 0xFE } },
        { 255, { 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00 } },
        { 65533, { 0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF } },
        { 65534, { 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00 } },
        { 70000, { 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nLength);
        std::u16string text(c.nLength, u'a');
        // A non-ASCII last unit shows that code units survive as full 16-bit values.
        if (c.nLength > 0)
            text[c.nLength - 1] = u'\u00e9';
        Archive out;
        out.WriteString16(text);
        const auto& bytes = out.GetBytes();
        ASSERT_EQ(bytes.size(), c.header.size() + 2u * c.nLength);
        EXPECT_EQ(Head(bytes, c.header.size()), c.header);

        Archive in(bytes);
        std::u16string back;
        EXPECT_TRUE(in.ReadString16(back));
        EXPECT_EQ(back, text);
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_TRUE(in.IsOk());
    }
}

TEST(Archive, ReadsUntaggedEightBitStrings)
{
    // Short, and long enough for the WORD length form; Latin-1 bytes.
    std::vector<uint8_t> bytes = { 3, 'a', 0xE9, 'z' };
    Archive in(bytes);
    std::string text;
    EXPECT_TRUE(in.ReadString(text));
    EXPECT_EQ(text, "a\xC3\xA9z");

    // 0xFF, then the WORD 0x012C = 300.
    std::vector<uint8_t> longer = { 0xFF, 0x2C, 0x01 };
    longer.insert(longer.end(), 300, 'x');
    Archive in2(longer);
    EXPECT_TRUE(in2.ReadString(text));
    EXPECT_EQ(text, std::string(300, 'x'));
    EXPECT_TRUE(in2.IsAtEnd());
}

TEST(Archive, Utf8TextRoundTripsThroughUtf16)
{
    // A two-byte and a four-byte UTF-8 sequence (the latter beyond 16 bits) must come back byte
    // for byte.
    const std::string text = "Bl\xC3\xBC"
                             "te \xF0\x9F\x93\xB7 /home/user/Fotos";
    Archive out;
    out << text;
    Archive in(out.GetBytes());
    std::string back;
    in >> back;
    EXPECT_EQ(back, text);
}

TEST(Archive, Counts)
{
    // Up to 0xFFFE a count is one WORD; 0xFFFF and above become 0xFFFF plus a DWORD, so 0x12345678
    // takes six bytes.
    struct {
        uint32_t n;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { 0, { 0x00, 0x00 } },
        { 0xFFFE, { 0xFE, 0xFF } },
        { 0xFFFF, { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00 } },
        { 0x12345678, { 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12 } },
    };
    for (const auto& c : cases) {
        Archive out;
        out.WriteCount(c.n);
        EXPECT_EQ(out.GetBytes(), c.bytes);
        Archive in(c.bytes);
        // Starts at 1, so a read that leaves n alone cannot pass the 0 case.
        uint32_t n = 1;
        EXPECT_TRUE(in.ReadCount(n));
        EXPECT_EQ(n, c.n);
    }
}

// A count from a file must fit in what is left before anything is read for
// it; a refused count fails the archive and leaves the position alone.
TEST(Archive, CountsAreCheckedAgainstTheBytesLeft)
{
    struct {
        uint64_t nCount;
        size_t nMinItemBytes;
        bool bOk;
    } cases[] = {
        { 0, 8, true },
        { 2, 8, true }, // exactly the 16 bytes left
        { 3, 8, false },
        { 16, 1, true },
        { 17, 1, false },
        { 0xFFFFFFFFull, 4, false },
        { 0xFFFFFFFFFFFFFFFFull, 2, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nCount);
        // Four of the twenty bytes are consumed, leaving 16: 2 × 8 fits, while 3 × 8 = 24 and 17 ×
        // 1 do not. The huge counts must fail even where count × size would wrap.
        Archive in(std::vector<uint8_t>(20, 0));
        uint32_t nSkip = 0;
        in >> nSkip;
        EXPECT_EQ(in.CheckCount(c.nCount, c.nMinItemBytes), c.bOk);
        EXPECT_EQ(in.IsOk(), c.bOk);
        EXPECT_EQ(in.GetPosition(), 4u);
    }
    Archive failed(std::vector<uint8_t> {});
    uint8_t b = 0;
    failed >> b;
    EXPECT_FALSE(failed.CheckCount(0, 1)); // a failed archive stays failed
}

TEST(Archive, ScalarsAreLittleEndianAndBoolIsFourBytes)
{
    Archive out;
    out << uint8_t(0x01) << uint16_t(0x0203) << int32_t(-2) << uint64_t(0x0102030405060708ull) << 1.5f << -0.25;
    out.WriteBOOL(true);
    // -2 is FE FF FF FF; 1.5f is 0x3FC00000 and -0.25 is 0xBFD0000000000000, each written
    // byte-reversed; the BOOL is 01 00 00 00.
    const std::vector<uint8_t> expected = { 0x01, 0x03, 0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04,
        0x03, 0x02, 0x01, 0x00, 0x00, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0, 0xD0, 0xBF, 0x01, 0x00, 0x00, 0x00 };
    EXPECT_EQ(out.GetBytes(), expected);

    Archive in(expected);
    uint8_t a;
    uint16_t b;
    int32_t c;
    uint64_t d;
    float e;
    double f;
    bool g = false;
    in >> a >> b >> c >> d >> e >> f;
    in.ReadBOOL(g);
    EXPECT_TRUE(in.IsOk());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0x0203);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 0x0102030405060708ull);
    EXPECT_EQ(e, 1.5f);
    EXPECT_EQ(f, -0.25);
    EXPECT_TRUE(g);
}

TEST(Archive, ReadingPastTheEndFailsWithoutThrowing)
{
    Archive in(std::vector<uint8_t> { 1, 2, 3 });
    uint32_t v = 7;
    EXPECT_FALSE(in.Read(v));
    // A failed read zeroes its target.
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(in.IsOk());
    uint8_t b = 9;
    EXPECT_FALSE(in.Read(b)); // the failure is sticky
    EXPECT_EQ(b, 0);
}

TEST(Archive, HostileStringLengthIsRefusedBeforeAllocating)
{
    // Tagged string claiming 0x7FFFFFFF code units with four bytes behind it.
    std::vector<uint8_t> bytes = { 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0, 'b', 0 };
    // The DWORD gives 0x7FFFFFFF units, about 4 GiB, against 4 bytes left, so the read must fail
    // and clear the target.
    Archive in(bytes);
    std::string text = "old";
    EXPECT_FALSE(in.ReadString(text));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(in.IsOk());
}

// The longest length form: 0xFF, 0xFFFF, 0xFFFFFFFF and a 64-bit length,
// tagged or not, followed by a value so that the reader's position shows.
TEST(Archive, ReadsTheSixtyFourBitStringLength)
{
    // The byte 0xFF, the WORD 0xFFFF and the DWORD 0xFFFFFFFF.
    const std::vector<uint8_t> kLong64(7, 0xFF);
    struct SCase {
        const char* pszName;
        bool bTagged;
        std::vector<uint8_t> length; // the 8 bytes of the 64-bit length
        std::vector<uint8_t> body;
        bool bOk;
        std::string text;
    };
    // "one unit short" needs 8 bytes but has 6; "beyond 32 bits" is 0x100000001; in "doubling
    // wraps", 2 × 2^63 bytes wraps to 0 in 64 bits; "length cut off" ends after 3 of the 8 length
    // bytes.
    const SCase cases[] = {
        { "tagged", true, { 3, 0, 0, 0, 0, 0, 0, 0 }, { 'a', 0, 0xE9, 0, 'z', 0 }, true, "a\xC3\xA9z" },
        { "untagged", false, { 2, 0, 0, 0, 0, 0, 0, 0 }, { 'o', 0xE9 }, true, "o\xC3\xA9" },
        { "empty", true, { 0, 0, 0, 0, 0, 0, 0, 0 }, {}, true, "" },
        { "one unit short", true, { 4, 0, 0, 0, 0, 0, 0, 0 }, { 'a', 0, 'b', 0, 'c', 0 }, false, "" },
        { "beyond 32 bits", false, { 1, 0, 0, 0, 1, 0, 0, 0 }, { 'a', 'b' }, false, "" },
        { "doubling wraps", true, { 0, 0, 0, 0, 0, 0, 0, 0x80 }, { 'a', 0 }, false, "" },
        { "length cut off", true, { 3, 0, 0 }, {}, false, "" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> bytes;
        if (c.bTagged)
            bytes = { 0xFF, 0xFE, 0xFF };
        bytes.insert(bytes.end(), kLong64.begin(), kLong64.end());
        bytes.insert(bytes.end(), c.length.begin(), c.length.end());
        bytes.insert(bytes.end(), c.body.begin(), c.body.end());
        // The 0x5A sentinel, added only where the read should succeed, shows that the reader
        // stopped exactly at the string's end.
        if (c.bOk)
            bytes.push_back(0x5A);
        Archive in(bytes);
        std::string text = "old";
        EXPECT_EQ(in.ReadString(text), c.bOk);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(in.IsOk(), c.bOk);
        if (c.bOk) {
            uint8_t nNext = 0;
            EXPECT_TRUE(in.Read(nNext));
            EXPECT_EQ(nNext, 0x5A);
            EXPECT_TRUE(in.IsAtEnd());
        }
    }
}

TEST(Archive, SaveToFileReplacesAtomically)
{
    // The process id keeps concurrent runs apart.
    auto dir = std::filesystem::temp_directory_path() / ("vx_archive_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "a.bin";
    Archive out;
    out << uint32_t(0x56584545);
    ASSERT_TRUE(out.SaveToFile(path));
    Archive in;
    ASSERT_TRUE(Archive::LoadFromFile(path, in));
    uint32_t magic = 0;
    in >> magic;
    EXPECT_EQ(magic, 0x56584545u);
    // One entry shows that no temporary file remains beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    EXPECT_FALSE(out.SaveToFile(dir / "missing" / "b.bin"));
    std::filesystem::remove_all(dir);
}

} // namespace
