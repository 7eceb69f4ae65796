/*
 * Archive keeps one byte vector that it either appends to (storing) or reads through a cursor,
 * m_nPos (loading). Every scalar, flag and string goes through WriteBytes or ReadBytes. A read
 * that runs out of bytes clears m_bOk, and that failure is sticky: ReadBytes checks it first, so
 * each later read also fails and gives zeros. Strings are stored as tagged UTF-16 with a
 * variable-width length, and counts are stored as a WORD that can escape to a DWORD. A whole
 * archive goes to disk through WriteFileAtomically and comes back through an ifstream.
 */
#include "platform/Archive.h"

#include "platform/AtomicFile.h"
#include "platform/Utf.h"

#include <fstream>
#include <iterator>

Archive::Archive()
    : m_bStoring(true)
{
}

// Starts loading at position 0 with the failure flag clear.
Archive::Archive(std::vector<uint8_t> bytes)
    : m_bytes(std::move(bytes))
    , m_bStoring(false)
{
}

Archive::Archive(const uint8_t* pData, size_t nSize)
    : m_bytes(pData, pData + nSize)
    , m_bStoring(false)
{
}

void Archive::WriteBytes(const void* pData, size_t nSize)
{
    const auto* p = static_cast<const uint8_t*>(pData);
    m_bytes.insert(m_bytes.end(), p, p + nSize);
}

bool Archive::ReadBytes(void* pData, size_t nSize)
{
    // Comparing against the remaining size, and not against m_nPos + nSize, keeps a huge nSize
    // from wrapping the sum. The subtraction cannot wrap, because m_nPos only ever advances by
    // sizes already checked here.
    if (!m_bOk || nSize > m_bytes.size() - m_nPos) {
        m_bOk = false;
        // The zero fill is why a failed Read leaves its value at 0 and not at stale bytes.
        std::memset(pData, 0, nSize);
        return false;
    }
    std::memcpy(pData, m_bytes.data() + m_nPos, nSize);
    m_nPos += nSize;
    return true;
}

bool Archive::ReadBOOL(bool& b)
{
    int32_t v = 0;
    bool bOk = Read(v);
    b = v != 0;
    return bOk;
}

bool Archive::ReadBool8(bool& b)
{
    uint8_t v = 0;
    bool bOk = Read(v);
    b = v != 0;
    return bOk;
}

// Example: length 300 in Unicode gives FF, FE FF (0xFFFE little-endian), then FF, 2C 01. Length
// 255 is not below 0xFF, so it takes the escaped form FF FF 00.
void Archive::WriteStringLength(uint32_t nLength, bool bUnicode)
{
    if (bUnicode) {
        Write<uint8_t>(0xFF);
        Write<uint16_t>(0xFFFE);
    }
    if (nLength < 0xFF) {
        Write<uint8_t>(static_cast<uint8_t>(nLength));
    } else if (nLength < 0xFFFE) {
        Write<uint8_t>(0xFF);
        Write<uint16_t>(static_cast<uint16_t>(nLength));
    } else {
        Write<uint8_t>(0xFF);
        Write<uint16_t>(0xFFFF);
        Write<uint32_t>(nLength);
    }
}

// Lengths: a byte; 0xFF and a WORD; 0xFF, 0xFFFF and a DWORD; 0xFF, 0xFFFF,
// 0xFFFFFFFF and a 64-bit length. The longest form is only read: no string
// this program writes needs it.
bool Archive::ReadStringLength(uint64_t& nLength, bool& bUnicode)
{
    bUnicode = false;
    nLength = 0;
    uint8_t b = 0;
    if (!Read(b))
        return false;
    if (b < 0xFF) {
        nLength = b;
        return true;
    }
    uint16_t w = 0;
    if (!Read(w))
        return false;
    // After the Unicode tag the length encoding starts over with a fresh first byte.
    if (w == 0xFFFE) {
        bUnicode = true;
        if (!Read(b))
            return false;
        if (b < 0xFF) {
            nLength = b;
            return true;
        }
        if (!Read(w))
            return false;
    }
    if (w < 0xFFFF) {
        nLength = w;
        return true;
    }
    uint32_t d = 0;
    if (!Read(d))
        return false;
    if (d < 0xFFFFFFFFu) {
        nLength = d;
        return true;
    }
    return Read(nLength);
}

void Archive::WriteString16(const std::u16string& text)
{
    const auto nLength = static_cast<uint32_t>(text.size());
    WriteStringLength(nLength, true);
    for (char16_t c : text)
        Write<uint16_t>(static_cast<uint16_t>(c));
}

bool Archive::ReadString16(std::u16string& text)
{
    text.clear();
    uint64_t nLength = 0;
    bool bUnicode = false;
    if (!ReadStringLength(nLength, bUnicode))
        return false;
    // A length from the file is checked against what is there before any
    // memory is set aside for it.
    if (nLength > GetRemaining() / (bUnicode ? 2 : 1)) {
        m_bOk = false;
        return false;
    }
    text.resize(nLength);
    if (bUnicode) {
        for (uint64_t i = 0; i < nLength; ++i) {
            uint16_t c = 0;
            // The check above means these bytes are present; m_bOk, returned at the end, covers
            // them all the same.
            Read(c);
            text[i] = static_cast<char16_t>(c);
        }
    } else {
        std::string narrow(nLength, '\0');
        ReadBytes(narrow.data(), nLength);
        // Untagged strings are taken as Latin-1, so each byte becomes one UTF-16 unit.
        text = Utf8ToUtf16(Latin1ToUtf8(narrow));
    }
    return m_bOk;
}

void Archive::WriteString(const std::string& utf8)
{
    WriteString16(Utf8ToUtf16KeepingBytes(utf8));
}

bool Archive::ReadString(std::string& utf8)
{
    std::u16string text;
    bool bOk = ReadString16(text);
    utf8 = Utf16ToUtf8KeepingBytes(text);
    return bOk;
}

void Archive::WriteCount(uint32_t nCount)
{
    // 0xFFFF itself must be escaped, because that WORD value marks a following DWORD: it is
    // written as FF FF, FF FF 00 00.
    if (nCount < 0xFFFF) {
        Write<uint16_t>(static_cast<uint16_t>(nCount));
    } else {
        Write<uint16_t>(0xFFFF);
        Write<uint32_t>(nCount);
    }
}

bool Archive::ReadCount(uint32_t& nCount)
{
    nCount = 0;
    uint16_t w = 0;
    if (!Read(w))
        return false;
    if (w != 0xFFFF) {
        nCount = w;
        return true;
    }
    return Read(nCount);
}

bool Archive::CheckCount(uint64_t nCount, size_t nMinItemBytes)
{
    if (!m_bOk)
        return false;
    // A zero nMinItemBytes skips the bound. Example: 10 bytes left and at least 4 bytes per item
    // allows at most 2 items.
    if (nMinItemBytes > 0 && nCount > GetRemaining() / nMinItemBytes) {
        m_bOk = false;
        return false;
    }
    return true;
}

bool Archive::SaveToFile(const std::filesystem::path& path) const
{
    return WriteFileAtomically(path, m_bytes.data(), m_bytes.size());
}

bool Archive::LoadFromFile(const std::filesystem::path& path, Archive& ar)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file sets eof and fail but not bad, so only a real read error is rejected
    // here.
    if (in.bad())
        return false;
    // The new archive starts at position 0, with its flag clear and schema 0.
    ar = Archive(std::move(bytes));
    ar.SetFilePath(path);
    return true;
}
