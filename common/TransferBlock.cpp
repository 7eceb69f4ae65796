/*
 * Packs a list of paths and their per-item counts into the little-endian transfer block, reads
 * such a block back, and turns a build refusal into text for the user. BuildTransferBlock checks
 * the counts first. It then converts each path to UTF-16 while adding up the size, and only then
 * allocates and fills the block. DecodeTransferBlock fills a local list and moves it into the
 * caller's only when every header number, value and path agrees. TransferFaultText reads the fault
 * that BuildTransferBlock filled in. Both directions share the byte helpers.
 */
#include "common/TransferBlock.h"
#include "platform/Utf.h"

namespace {

// Low byte first. The caller makes sure nAt + 1 lies inside out, since operator[] checks no
// bounds.
void PutU16(std::vector<uint8_t>& out, size_t nAt, uint16_t v)
{
    out[nAt] = static_cast<uint8_t>(v);
    out[nAt + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t nAt, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[nAt + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t GetU16(const uint8_t* p)
{
    // The bytes are promoted to int before shifting, so bytes 0x34 0x12 give 0x1234 with no bits
    // lost.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t GetU32(const uint8_t* p)
{
    // Each byte is cast to uint32_t before its shift, so the top byte never shifts into an int's
    // sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

std::vector<uint8_t> BuildTransferBlock(const STransferList& list, STransferFault* pFault)
{
    STransferFault unused;
    // A null pFault still gets a fault to write to, so the refuse lambda needs no null check.
    STransferFault& fault = pFault != nullptr ? *pFault : unused;
    // A fault reused from an earlier call reads None when this build succeeds.
    fault = STransferFault();
    const auto refuse = [&fault](ETransferFault eFault, size_t nIndex = 0) {
        fault.eFault = eFault;
        fault.nIndex = nIndex;
        return std::vector<uint8_t>();
    };
    const size_t n = list.values.size();
    if (n > kMaxTransferItems)
        return refuse(ETransferFault::TooManyItems);
    size_t nMembers = 0;
    for (size_t i = 0; i < n; ++i) {
        // The decoder refuses a 0 value too. Here it is reported with the item's index.
        if (list.values[i] == 0)
            return refuse(ETransferFault::GroupTooLarge, i);
        nMembers += list.values[i];
    }
    if (nMembers != list.paths.size())
        return refuse(ETransferFault::ValuesDisagree);
    std::vector<std::u16string> wide;
    wide.reserve(list.paths.size());
    // 14 header bytes, the zero word after the values and the closing empty string's two bytes
    // make 18, plus 2 per value.
    size_t nTotal = 18 + 2 * n;
    for (size_t i = 0; i < list.paths.size(); ++i) {
        // A name is bytes: those that are not UTF-8 travel as lone surrogates.
        std::u16string w = Utf8ToUtf16KeepingBytes(list.paths[i]);
        // An empty path would read as the closing empty string, and a zero unit would end the path
        // early on decode.
        if (w.empty() || w.find(u'\0') != std::u16string::npos)
            return refuse(ETransferFault::BadPath, i);
        if (w.size() > kMaxTransferPathLength)
            return refuse(ETransferFault::PathTooLong, i);
        // Example: one item holding "a.jpg" (5 units) gives 18 + 2 + 12 = 32 bytes.
        nTotal += 2 * w.size() + 2;
        // The check runs per path, so the build stops at the first path that crosses the limit.
        if (nTotal > kMaxTransferBlockSize)
            return refuse(ETransferFault::TooLarge);
        wide.push_back(std::move(w));
    }
    // The block starts zeroed, so the terminators, the word at 14 + 2n and the closing string need
    // no writes.
    std::vector<uint8_t> block(nTotal, 0);
    const size_t nOffset = 16 + 2 * n;
    PutU32(block, 0, static_cast<uint32_t>(nOffset));
    PutU32(block, 4, list.fileListKind);
    PutU32(block, 8, static_cast<uint32_t>(nTotal));
    PutU16(block, 12, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i)
        PutU16(block, 14 + 2 * i, list.values[i]);
    size_t nAt = nOffset;
    for (const std::u16string& w : wide) {
        for (char16_t c : w) {
            PutU16(block, nAt, static_cast<uint16_t>(c));
            nAt += 2;
        }
        nAt += 2; // terminator
    }
    return block; // the closing empty string is the last two zero bytes
}

std::string TransferFaultText(const STransferList& list, const STransferFault& fault)
{
    const std::string strItems = std::to_string(list.values.size());
    // An index past the paths gives an empty name. Faults without an index keep the default of 0.
    const std::string strPath = fault.nIndex < list.paths.size() ? list.paths[fault.nIndex] : std::string();
    switch (fault.eFault) {
    case ETransferFault::None:
        break;
    case ETransferFault::TooManyItems:
        return "there are " + strItems + " items, and at most " + std::to_string(kMaxTransferItems)
            + " can be handed over at once";
    case ETransferFault::GroupTooLarge:
        return "a group holds more than " + std::to_string(kMaxTransferItems) + " files";
    case ETransferFault::ValuesDisagree:
        return "the list does not hold the files it counts";
    case ETransferFault::BadPath:
        return "a path is empty or holds a zero byte";
    case ETransferFault::PathTooLong:
        // The name as its own bytes: the user can find the file it names.
        return "the path " + strPath + " is longer than " + std::to_string(kMaxTransferPathLength)
            + " characters, the most a hand-over carries";
    case ETransferFault::TooLarge:
        return "the paths of these " + std::to_string(list.paths.size()) + " files come to more than "
            + std::to_string(kMaxTransferBlockSize >> 20) + " MB, the most that can be handed over at once";
    }
    return std::string();
}

bool DecodeTransferBlock(const uint8_t* pBlock, size_t nSize, STransferList& list)
{
    // 18 bytes is the smallest block: no items and only the closing empty string.
    if (pBlock == nullptr || nSize < 18 || nSize > kMaxTransferBlockSize)
        return false;
    const uint32_t nOffset = GetU32(pBlock);
    const uint32_t nKind = GetU32(pBlock + 4);
    const uint32_t nTotal = GetU32(pBlock + 8);
    const size_t n = GetU16(pBlock + 12);
    // n is at most 0xFFFF, so 16 + 2n cannot overflow. nOffset + 2 <= nSize keeps the zero word
    // and one terminator inside the block.
    if (nTotal != nSize || nKind > FILE_LIST_KIND_PROJECT_ITEM || nOffset != 16 + 2 * n || nOffset + 2 > nSize)
        return false;
    if (GetU16(pBlock + 14 + 2 * n) != 0)
        return false;
    STransferList out;
    out.fileListKind = nKind;
    size_t nMembers = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t v = GetU16(pBlock + 14 + 2 * i);
        if (v == 0)
            return false;
        out.values.push_back(v);
        // nMembers is the number of paths the block must hold.
        nMembers += v;
    }
    size_t nAt = nOffset;
    for (;;) {
        std::u16string path;
        for (;;) {
            if (nAt + 2 > nSize)
                return false; // no terminator before the end
            const char16_t c = static_cast<char16_t>(GetU16(pBlock + nAt));
            nAt += 2;
            if (c == 0)
                break;
            // A path of 263 units is refused as its 263rd unit is read, never truncated.
            if (path.size() == kMaxTransferPathLength)
                return false; // longer paths would be cut and open another file
            path.push_back(c);
        }
        // The empty string closes the list.
        if (path.empty())
            break;
        // More paths than the values count.
        if (out.paths.size() == nMembers)
            return false;
        // Only the one way the builder writes a name is taken: an unpaired
        // surrogate other than a byte's U+DC80..U+DCFF, or bytes sent as
        // surrogates that read as UTF-8, do not come back the same.
        std::string strPath = Utf16ToUtf8KeepingBytes(path);
        // The name must convert back to exactly the units read, so any other spelling of the same
        // bytes is refused.
        if (Utf8ToUtf16KeepingBytes(strPath) != path)
            return false;
        out.paths.push_back(std::move(strPath));
    }
    // Bytes after the closing string, or fewer paths than counted, are refused.
    if (nAt != nSize || out.paths.size() != nMembers)
        return false;
    // The caller's list is replaced only here, after every check has passed.
    list = std::move(out);
    return true;
}
