#pragma once
// Reads and writes the byte layout of the framework's archives, so that
// projects, presets, LUT and browser project files stay byte-compatible:
// little-endian scalars, a BOOL as a 32-bit integer, strings with the
// Unicode tag and the framework's length encoding, counts as a WORD or the
// WORD 0xFFFF and a DWORD. The object schema travels beside the bytes.
//
// Reading past the end never throws: the archive remembers the failure
// (IsOk() turns false), the value read is 0 or empty, and every later read
// fails too. A record checks IsOk() once after reading its fields.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

class Archive {
public:
    // An archive that stores into its own buffer.
    Archive();
    // An archive that loads from the given bytes (copied).
    explicit Archive(std::vector<uint8_t> bytes);
    Archive(const uint8_t* pData, size_t nSize);

    bool IsStoring() const { return m_bStoring; }
    bool IsLoading() const { return !m_bStoring; }
    bool IsOk() const { return m_bOk; }
    // Marks the archive as failed (a record found a value it cannot take).
    void Fail() { m_bOk = false; }

    uint32_t GetObjectSchema() const { return m_nSchema; }
    void SetObjectSchema(uint32_t nSchema) { m_nSchema = nSchema; }

    // The file the archive was read from (empty for archives made in
    // memory). Records that store paths look for moved files in its folder.
    const std::filesystem::path& GetFilePath() const { return m_filePath; }
    void SetFilePath(const std::filesystem::path& path) { m_filePath = path; }

    const std::vector<uint8_t>& GetBytes() const { return m_bytes; }
    size_t GetPosition() const { return m_nPos; }
    size_t GetRemaining() const { return m_bytes.size() - m_nPos; }
    bool IsAtEnd() const { return m_nPos >= m_bytes.size(); }

    void WriteBytes(const void* pData, size_t nSize);
    bool ReadBytes(void* pData, size_t nSize);

    template <typename T> void Write(T value)
    {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "use WriteBOOL/WriteBool8 for flags");
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T)); // the target is little-endian
        WriteBytes(bytes, sizeof(T));
    }
    template <typename T> bool Read(T& value)
    {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "use ReadBOOL/ReadBool8 for flags");
        uint8_t bytes[sizeof(T)] = {};
        bool bOk = ReadBytes(bytes, sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
        return bOk;
    }

    // A Windows BOOL: 32-bit, non-zero is true.
    void WriteBOOL(bool b) { Write<int32_t>(b ? 1 : 0); }
    bool ReadBOOL(bool& b);
    // A one-byte bool.
    void WriteBool8(bool b) { Write<uint8_t>(b ? 1 : 0); }
    bool ReadBool8(bool& b);

    // Strings are written with the Unicode tag as UTF-16; reading also takes
    // untagged 8-bit strings (Latin-1). A string may be a file name, which is
    // bytes: bytes that are no UTF-8 travel as lone surrogates and come back
    // as the same bytes (Utf8ToUtf16KeepingBytes).
    void WriteString(const std::string& utf8);
    bool ReadString(std::string& utf8);
    void WriteString16(const std::u16string& text);
    bool ReadString16(std::u16string& text);

    void WriteCount(uint32_t nCount);
    bool ReadCount(uint32_t& nCount);

    // A count read from the bytes, checked against what is left before
    // anything is set aside or read for it: every item takes at least
    // nMinItemBytes. When the rest cannot hold that many, the archive fails
    // and its position stays where it is.
    bool CheckCount(uint64_t nCount, size_t nMinItemBytes);

    // Writes the stored bytes to a file through CAtomicFile (a temporary
    // beside it with the old file's mode, flushed, then renamed), so that a
    // failure never leaves a truncated file. False with errno set.
    bool SaveToFile(const std::filesystem::path& path) const;
    // Reads a whole file into a loading archive that remembers the file's
    // path; false when it cannot be read.
    static bool LoadFromFile(const std::filesystem::path& path, Archive& ar);

private:
    bool ReadStringLength(uint64_t& nLength, bool& bUnicode);
    void WriteStringLength(uint32_t nLength, bool bUnicode);

    std::vector<uint8_t> m_bytes;
    size_t m_nPos = 0;
    bool m_bStoring;
    bool m_bOk = true;
    uint32_t m_nSchema = 0;
    std::filesystem::path m_filePath;
};

// Stream-style operators for the Serialize functions of records.
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
Archive& operator<<(Archive& ar, T value)
{
    ar.Write(value);
    return ar;
}
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
Archive& operator>>(Archive& ar, T& value)
{
    ar.Read(value);
    return ar;
}
inline Archive& operator<<(Archive& ar, const std::string& text)
{
    ar.WriteString(text);
    return ar;
}
inline Archive& operator>>(Archive& ar, std::string& text)
{
    ar.ReadString(text);
    return ar;
}
