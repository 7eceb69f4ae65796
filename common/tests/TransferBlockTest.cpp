/*
 * Tests the hand-over block that carries a list of file paths between programs, building it with
 * BuildTransferBlock and reading it back with DecodeTransferBlock. A block is a little-endian
 * header (path-area offset, list kind, total size, a 16-bit count of values, the values, a zero
 * word) followed by UTF-16 paths, each ending in a zero unit, with one more zero unit closing the
 * area. Each value is the number of paths in one group, and the values add up to the number of
 * paths. Building refuses bad lists and can report a STransferFault that TransferFaultText turns
 * into a sentence. Decoding refuses any malformed block and leaves the target list unchanged.
 */
#include "common/TransferBlock.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Keeps only the low byte of each int, so expected blocks can mix numbers and character literals.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Builds an STransferList from its three parts in one expression, for use in case tables.
STransferList List(uint32_t nKind, std::vector<uint16_t> values, std::vector<std::string> paths)
{
    STransferList list;
    list.fileListKind = nKind;
    list.values = std::move(values);
    list.paths = std::move(paths);
    return list;
}

// Counts the UTF-16 units a path takes on the link; a byte that is not UTF-8 becomes one unit of
// its own.
size_t Utf8ToUtf16KeepingBytesSize(const std::string& strPath)
{
    return Utf8ToUtf16KeepingBytes(strPath).size();
}

// Compares every field of STransferList, so a round trip must give back kind, values and paths
// alike.
void ExpectSame(const STransferList& a, const STransferList& b)
{
    EXPECT_EQ(a.fileListKind, b.fileListKind);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.paths, b.paths);
}

TEST(TransferBlock, TheThreeWorkedBlocksByteForByte)
{
    const std::string p10a = "/img/a.tif", p10b = "/img/b.tif", p10c = "/img/c.tif";
    struct Case {
        const char* pszName;
        STransferList list;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "no images", List(FILE_LIST_KIND_INSTANCE, {}, {}),
            Bytes({ 16, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) },
        { "two files a and bc", List(FILE_LIST_KIND_FILES, { 1, 1 }, { "a", "bc" }),
            Bytes({ 20, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0,
                0 }) },
        { "one group of three", List(FILE_LIST_KIND_BATCH, { 3 }, { p10a, p10b, p10c }), {} },
    };
    // The group: offset 18, value 3, then three 10-character paths.
    std::vector<uint8_t>& group = cases[2].bytes;
    // The path offset 18 is 14 plus 2 for the single value plus 2 for the zero word; kind 2 is the
    // batch kind; the size 86 is filled in below.
    group = Bytes({ 18, 0, 0, 0, 2, 0, 0, 0, 86, 0, 0, 0, 1, 0, 3, 0, 0, 0 });
    for (const std::string& p : { p10a, p10b, p10c }) {
        for (char c : p)
            group.insert(group.end(), { static_cast<uint8_t>(c), 0 });
        group.insert(group.end(), { 0, 0 });
    }
    // The empty string that closes the path area.
    group.insert(group.end(), { 0, 0 });
    // 18 header bytes, then three paths of 11 units (22 bytes each), then the 2 closing bytes: 18
    // + 66 + 2 = 86.
    ASSERT_EQ(group.size(), 86u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each worked block must come out byte for byte and decode back to the same list, so both
        // directions are held to one layout.
        EXPECT_EQ(BuildTransferBlock(c.list), c.bytes);
        STransferList decoded;
        ASSERT_TRUE(DecodeTransferBlock(c.bytes.data(), c.bytes.size(), decoded));
        ExpectSame(decoded, c.list);
    }
}

TEST(TransferBlock, PathsTravelAsGivenUpToTheirLimit)
{
    const std::string strUmlauts = "/Bilder/Übersicht/Straße 1.TIF";
    const std::string strLongest(kMaxTransferPathLength, 'x');
    std::string strLongestWide; // 131 characters outside the basic plane: 262 UTF-16 units
    for (int i = 0; i < 131; ++i)
        strLongestWide += "\xF0\x9F\x93\xB7";
    const STransferList list
        = List(FILE_LIST_KIND_PROJECT_ITEM, { 2, 1 }, { strUmlauts, strLongest, "/" + strLongestWide.substr(4) });
    const std::vector<uint8_t> block = BuildTransferBlock(list);
    ASSERT_FALSE(block.empty());
    STransferList decoded;
    ASSERT_TRUE(DecodeTransferBlock(block.data(), block.size(), decoded));
    ExpectSame(decoded, list);

    struct Refused {
        const char* pszName;
        STransferList list;
    } refused[] = {
        { "263 characters", List(0, { 1 }, { strLongest + "y" }) },
        { "263 UTF-16 units", List(0, { 1 }, { strLongestWide + "y" }) },
        { "empty path (would end the list)", List(0, { 1, 1 }, { "", "/a" }) },
        { "zero character", List(0, { 1 }, { std::string("/a\0b", 4) }) },
        { "value 0", List(0, { 0, 1 }, { "/a" }) },
        { "values and paths disagree", List(0, { 2 }, { "/a" }) },
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.pszName);
        EXPECT_TRUE(BuildTransferBlock(r.list).empty());
    }
}

// A list that cannot travel says why: the first fault met, the path or
// item at fault, and a reason that names the path as its own bytes or the
// number of items against the most a list counts.
TEST(TransferBlock, EachRefusalSaysWhyAndNamesThePathAtFault)
{
    const std::string strLatin1Long = "/caf\xE9/" + std::string(kMaxTransferPathLength - 5, 'x');
    // "/caf" (4), the lone byte 0xE9 (1 unit), "/" (1) and 257 x's make 263 units, one past the
    // limit, although the string looks like 262 characters.
    ASSERT_EQ(Utf8ToUtf16KeepingBytesSize(strLatin1Long), kMaxTransferPathLength + 1);
    STransferList many = List(FILE_LIST_KIND_FILES, {}, {});
    many.values.assign(70000, 1);
    many.paths.assign(70000, "/a.jpg");
    // 65535 paths of 262 characters: within the count, past the block's size.
    STransferList large = List(FILE_LIST_KIND_FILES, {}, {});
    // 65535 paths of 263 units each, terminator included, take 526 bytes apiece, about 34 MB, so
    // the count is allowed but the size is not.
    large.values.assign(kMaxTransferItems, 1);
    large.paths.assign(kMaxTransferItems, "/" + std::string(kMaxTransferPathLength - 1, 'y'));
    const struct {
        const char* pszName;
        STransferList list;
        ETransferFault eFault;
        size_t nIndex;
        std::string strText;
    } cases[] = {
        { "one path too long, not UTF-8", List(1, { 1, 2 }, { "/a", "/b", strLatin1Long }), ETransferFault::PathTooLong,
            2, "the path " + strLatin1Long + " is longer than 262 characters, the most a hand-over carries" },
        { "70000 items", many, ETransferFault::TooManyItems, 0,
            "there are 70000 items, and at most 65535 can be handed over at once" },
        { "past the block's size", large, ETransferFault::TooLarge, 0,
            "the paths of these 65535 files come to more than 16 MB, the most that can be handed over at once" },
        { "a group too large for its value", List(1, { 1, 0 }, { "/a" }), ETransferFault::GroupTooLarge, 1,
            "a group holds more than 65535 files" },
        { "empty path", List(1, { 1, 1 }, { "/a", "" }), ETransferFault::BadPath, 1,
            "a path is empty or holds a zero byte" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        STransferFault fault;
        // Set before the call so the test can see that BuildTransferBlock writes the fault itself.
        fault.eFault = ETransferFault::None;
        EXPECT_TRUE(BuildTransferBlock(c.list, &fault).empty());
        EXPECT_EQ(fault.eFault, c.eFault);
        EXPECT_EQ(fault.nIndex, c.nIndex);
        EXPECT_EQ(TransferFaultText(c.list, fault), c.strText);
    }
    STransferFault fault;
    // Without its leading "/" the Latin-1 path is exactly 262 units and is built; the fault then
    // stays None, and its text is empty.
    EXPECT_FALSE(BuildTransferBlock(List(1, { 1 }, { strLatin1Long.substr(1) }), &fault).empty());
    EXPECT_EQ(fault.eFault, ETransferFault::None);
    EXPECT_EQ(TransferFaultText(List(1, {}, {}), fault), "");
}

// A file name is bytes: a line feed or any other control character, bytes
// that are not UTF-8 (Latin-1, cut characters, an encoded surrogate) reach
// the other side as the same bytes.
TEST(TransferBlock, NamesWithLineBreaksAndBytesThatAreNotUtf8TravelAsTheirBytes)
{
    const STransferList list = List(FILE_LIST_KIND_FILES, { 1, 4 },
        { "/p/line\nbreak.jpg", "/p/latin\xE9.jpg", "/p/\x01\x1B\x1F\x7F", "/p/cut \xC3", "/p/\xED\xB2\x80\xFF" });
    const std::vector<uint8_t> block = BuildTransferBlock(list);
    ASSERT_FALSE(block.empty());
    STransferList decoded;
    ASSERT_TRUE(DecodeTransferBlock(block.data(), block.size(), decoded));
    ExpectSame(decoded, list);
    // "/p/latin" then U+DCE9 for the byte 0xE9: the path area starts at
    // 20, the first path's 17 units and terminator take 36 bytes.
    const size_t nAt = 20 + 36 + 2 * 8;
    EXPECT_EQ(block[nAt], 0xE9);
    EXPECT_EQ(block[nAt + 1], 0xDC);
    // The line feed is the eighth unit of the first path and travels as itself, not escaped.
    EXPECT_EQ(block[20 + 2 * 7], '\n');
    EXPECT_EQ(block[20 + 2 * 7 + 1], 0);
}

TEST(TransferBlock, EveryMalformedBlockIsRefusedAndLeavesTheListAlone)
{
    // The 32-byte block "a", "bc" from the worked cases; each edit below breaks one field of it
    // (offset 0, kind 4, size 8, count 12, values 14 and 16, zero word 18, paths from 20).
    const std::vector<uint8_t> good = BuildTransferBlock(List(FILE_LIST_KIND_FILES, { 1, 1 }, { "a", "bc" }));
    ASSERT_EQ(good.size(), 32u);
    auto setU32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    const struct Case {
        const char* pszName;
        Edit edit;
    } cases[] = {
        { "shorter than a header", [](auto& b) { b.resize(17); } },
        { "cut by one path unit", [](auto& b) { b.resize(30); } },
        { "one byte more than its size", [](auto& b) { b.push_back(0); } },
        { "size field larger", [&](auto& b) { setU32(b, 8, 34); } },
        { "size field smaller", [&](auto& b) { setU32(b, 8, 30); } },
        { "offset into the values", [&](auto& b) { setU32(b, 0, 18); } },
        { "offset far outside", [&](auto& b) { setU32(b, 0, 0xFFFFFFF0u); } },
        { "kind 4", [&](auto& b) { setU32(b, 4, 4); } },
        { "count larger than the block", [](auto& b) { b[12] = 0xFF, b[13] = 0xFF; } },
        { "count 3 with offset 20", [](auto& b) { b[12] = 3; } },
        { "value 0", [](auto& b) { b[14] = 0; } },
        { "values add up to more than the paths", [](auto& b) { b[16] = 2; } },
        { "word after the values not 0", [](auto& b) { b[18] = 1; } },
        { "no closing empty string", [&](auto& b) { b.resize(30), setU32(b, 8, 30); } },
        { "a third path the values do not count",
            [&](auto& b) {
                // Inserts the path "d" before the closing unit and grows the size to 36, so the
                // block holds three paths while the values count only two.
                b.insert(b.end() - 2, { 'd', 0, 0, 0 }), setU32(b, 8, 36);
            } },
        { "last path without terminator",
            [&](auto& b) { b[26] = 'c', b[27] = 0, b[28] = 'd', b[29] = 0, b.resize(30), setU32(b, 8, 30); } },
        { "unpaired high surrogate", [](auto& b) { b[20] = 0x00, b[21] = 0xD8; } },
        { "unpaired low surrogate", [](auto& b) { b[24] = 0x00, b[25] = 0xDC; } },
        // Lone surrogates stand only for bytes 0x80 to 0xFF, each name
        // written one way.
        { "lone surrogate below the bytes", [](auto& b) { b[24] = 0x7F, b[25] = 0xDC; } },
        { "lone surrogate above the bytes", [](auto& b) { b[24] = 0x00, b[25] = 0xDD; } },
        { "bytes as surrogates that read as a character",
            [](auto& b) { b[24] = 0xC3, b[25] = 0xDC, b[26] = 0xA9, b[27] = 0xDC; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> bad = good;
        c.edit(bad);
        // The list already holds a sentinel entry, so a decoder that filled it in part before
        // failing would be caught.
        STransferList list = List(FILE_LIST_KIND_BATCH, { 7 }, { "kept" });
        EXPECT_FALSE(DecodeTransferBlock(bad.data(), bad.size(), list));
        ExpectSame(list, List(FILE_LIST_KIND_BATCH, { 7 }, { "kept" }));
    }

    // A path of 263 units is refused whole rather than cut.
    std::vector<uint8_t> tooLong = Bytes({ 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0 });
    for (size_t i = 0; i < kMaxTransferPathLength + 1; ++i)
        tooLong.insert(tooLong.end(), { 'x', 0 });
    tooLong.insert(tooLong.end(), { 0, 0, 0, 0 });
    setU32(tooLong, 8, static_cast<uint32_t>(tooLong.size()));
    STransferList list;
    EXPECT_FALSE(DecodeTransferBlock(tooLong.data(), tooLong.size(), list));
    // Removing one 'x' unit leaves a path of exactly 262 units; with the size set again, the block
    // decodes to the full path.
    tooLong.erase(tooLong.begin() + 18, tooLong.begin() + 20);
    setU32(tooLong, 8, static_cast<uint32_t>(tooLong.size()));
    ASSERT_TRUE(DecodeTransferBlock(tooLong.data(), tooLong.size(), list));
    EXPECT_EQ(list.paths.at(0), std::string(kMaxTransferPathLength, 'x'));
    // A null pointer with zero length is refused like any other block that is too short.
    EXPECT_FALSE(DecodeTransferBlock(nullptr, 0, list));
}

} // namespace
