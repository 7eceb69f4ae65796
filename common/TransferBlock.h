#pragma once
// The file-list transfer block: how a list of paths travels to the running
// editor (from a second editor or from the browser). Little-endian:
//
//   offset 0        u32  byte offset of the path area: 16 + 2n
//   offset 4        u32  fileListKind
//   offset 8        u32  total size in bytes: 18 + 2n + sum of (2 x length + 2)
//   offset 12       u16  n, the number of items
//   offset 14       u16  n values, one per item: the member count of a group
//                        with members, else 1
//   offset 14 + 2n  u16  0
//   offset 16 + 2n       the paths, item after item, each UTF-16 and
//                        zero-terminated; an empty string closes the list
//
// Paths are limited to kMaxTransferPathLength UTF-16 units. A file name is
// bytes: a byte that is not part of valid UTF-8 travels as the lone
// surrogate U+DC80..U+DCFF of its value, and a line feed or other control
// character as itself, so every name arrives as the same bytes. The block
// comes from another process: the decoder trusts none of its numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    FILE_LIST_KIND_INSTANCE = 0, // the images of a second editor's command line
    FILE_LIST_KIND_FILES = 1, // files or groups sent by the browser
    FILE_LIST_KIND_BATCH = 2, // files for batch processing
    FILE_LIST_KIND_PROJECT_ITEM = 3, // one browser project item to edit
};

constexpr size_t kMaxTransferPathLength = 262;
// The most items a list counts (its count is 16 bits).
constexpr size_t kMaxTransferItems = 0xFFFF;
// Largest block either side handles.
constexpr size_t kMaxTransferBlockSize = 16u << 20;

struct STransferList {
    uint32_t fileListKind = FILE_LIST_KIND_INSTANCE;
    // One value per item; the paths hold the sum of the values.
    std::vector<uint16_t> values;
    // File names: UTF-8 where they are text, bytes where they are not.
    std::vector<std::string> paths;
};

// Why a list cannot travel; the first fault met, in the order below.
enum class ETransferFault {
    None,
    TooManyItems, // more than kMaxTransferItems items
    GroupTooLarge, // an item's value is 0 (a group of more members than a value counts)
    ValuesDisagree, // the values do not add up to the number of paths
    BadPath, // an empty path, or one that holds a zero byte
    PathTooLong, // a path longer than kMaxTransferPathLength UTF-16 units
    TooLarge, // the block would pass kMaxTransferBlockSize
};

struct STransferFault {
    ETransferFault eFault = ETransferFault::None;
    // The path at fault (BadPath, PathTooLong) or the item (GroupTooLarge).
    size_t nIndex = 0;
};

// The block for the list; empty when the list cannot travel (pFault, when
// given, then says why): more than kMaxTransferItems items, a value of 0,
// values that do not add up to the number of paths, an empty path, a path
// that holds a zero byte or is longer than kMaxTransferPathLength UTF-16
// units, or a block beyond kMaxTransferBlockSize.
std::vector<uint8_t> BuildTransferBlock(const STransferList& list, STransferFault* pFault = nullptr);

// What a refusal of the list says of its fault, to follow "cannot be
// handed to Velantrix: " (no full stop): the number of items and the most
// a list counts, or the path too long as its own bytes. Empty for None.
std::string TransferFaultText(const STransferList& list, const STransferFault& fault);

// Reads a block of nSize bytes. False, with list unchanged, unless every
// number agrees: the size is the block's total size, the offset is 16 + 2n,
// the kind is 0 to 3, the word after the values is 0, every value is at
// least 1 and the values add up to the number of paths, every path is 1 to
// kMaxTransferPathLength units of UTF-16 whose only unpaired surrogates are
// bytes (U+DC80..U+DCFF) written as the builder writes them, and the closing
// empty string ends the block exactly.
bool DecodeTransferBlock(const uint8_t* pBlock, size_t nSize, STransferList& list);
