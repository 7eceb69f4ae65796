#pragma once
// A colour look-up table with 16-bit values: a 3D table of N x N x N
// entries or a 1D table of N entries per channel, read from text ".cube"
// files or the program's own binary ".v3dl" files, written as ".v3dl", or
// built from a processed copy of the test image that holds every colour of
// a 33-point grid.
//
// The data block holds two tables of the same shape, each entry three words
// R, G, B: the plain table (the file's colours), then the
// luminosity-preserving table (each plain entry's chroma placed at the luma
// of the entry's own input colour). 3D entry (r, g, b) lies at index
// (b * N + g) * N + r (red fastest); 1D entry i holds the output for input
// level i on each channel.
//
// Every size read from a file is checked before it is used: the table size
// against its range and against the bytes the file still holds, text lines
// against a length limit, the ".v3dl" title against a length limit.
//
// Not thread-safe: one thread at a time uses a table.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class CAImage;
class CTaskProgress;
class CCubeTextFile;

// Status codes of a table (m_nStatus) and results of the readers.
enum LutStatus : int32_t {
    LUT_STATUS_READING = 0, // a read is in progress; also "built"
    LUT_STATUS_EMPTY = 1,
    LUT_STATUS_FILE_ERROR = 10,
    LUT_STATUS_END_OF_FILE = 12,
    LUT_STATUS_BAD_KEYWORD = 20,
    LUT_STATUS_BAD_DOMAIN = 22,
    LUT_STATUS_BAD_SIZE = 23,
    LUT_STATUS_LOADED = 25,
    LUT_STATUS_STOPPED = 26,
    LUT_STATUS_BAD_FORMAT = 27,
    LUT_STATUS_NO_MEMORY = 28,
    LUT_STATUS_NOT_OPENED = 29,
};

// Kinds of table (m_nKind).
enum LutKind : int32_t {
    LUT_KIND_NONE = 0,
    LUT_KIND_3D = 1,
    LUT_KIND_1D = 2,
};

// Magic of ".v3dl" files (bytes 4C 44 33 56).
inline constexpr uint32_t kV3dlMagic = 0x5633444Cu;
// Side of the test image: 33 x 33 blocks of 33 columns, 33 rows.
inline constexpr uint32_t kLutTestGrid = 33;
inline constexpr uint32_t kLutTestWidth = kLutTestGrid * kLutTestGrid;
inline constexpr uint32_t kLutTestHeight = kLutTestGrid;
// Longest ".cube" line and ".v3dl" title accepted (longer ones fail the read).
inline constexpr size_t kCubeMaxLineLength = 1u << 20;
inline constexpr size_t kV3dlMaxTitleLength = 65535;

// A cursor over one text line split at any character of a delimiter set.
class CCubeTokenizer {
public:
    CCubeTokenizer() = default;
    CCubeTokenizer(std::string strLine, std::string strDelimiters);
    void Reset(std::string strLine);

    // Position of the first non-delimiter at or after the position.
    int32_t SkipDelimiters() const;
    // Position of the first delimiter at or after the position (or the end).
    int32_t FindTokenEnd() const;
    // The next token, read as a decimal floating-point number (white space,
    // optional sign, digits, decimal point, exponent; anything else gives
    // 0); false when no token is left. The position moves behind the token.
    bool NextFloat(float& fValue);
    // The next token's leading decimal digits (optional sign; saturated at
    // the 32-bit limits); false when no token is left.
    bool NextInt(int32_t& nValue);
    // The next token as text; false when none is left.
    bool NextToken(std::string& strToken);

    std::string m_strLine;
    std::string m_strDelimiters = " ";
    int32_t m_nPos = 0;
    int32_t m_nEnd = 0;
};

// The number parsers of the tokenizer, on one token.
float ParseCubeFloat(const std::string& strToken);
int32_t ParseCubeInt(const std::string& strToken);

class C3DLut {
public:
    C3DLut();
    C3DLut(const C3DLut&) = delete;
    C3DLut& operator=(const C3DLut&) = delete;
    ~C3DLut();

    // Reads a ".cube" file. 25 loaded, 26 stopped (table emptied), 29 not
    // opened (table untouched), 1 any other failure (table emptied).
    int32_t LoadCubeFile(const std::filesystem::path& path, CTaskProgress* pProgress);
    // Reads a ".v3dl" file. 25 loaded, 26 stopped, 27 header refused, 1 any
    // other failure (not opened, size out of range, file too short); the
    // table is emptied on every failure.
    int32_t LoadBinaryFile(const std::filesystem::path& path, CTaskProgress* pProgress);
    // Writes the plain 3D table as a ".v3dl" file. False when the table holds
    // no 3D table, the stop event was set or the file could not be written;
    // the file is written through CAtomicFile (a temporary beside it,
    // renamed at the end), so a failure leaves an existing file at the path
    // as it was.
    bool SaveBinaryFile(const std::filesystem::path& path, CTaskProgress* pProgress) const;
    // Smooths the given 3D table (one of the two of this block) in place:
    // each entry becomes the mean of its 3 x 3 x 3 neighbourhood, indexes
    // outside the grid replaced by the entry's own. Nothing for 1D tables,
    // and nothing when the progress record gives no work memory.
    void Smooth(CTaskProgress* pProgress, uint16_t* pTable);
    // The luminosity-preserving table (null when empty).
    uint16_t* GetDataEnd() const;
    // Frees the data: status 1, no title, size 0, kind 0.
    void Empty();
    // True when a table is held (loaded or built).
    bool HasData() const { return m_pData != nullptr; }
    // Entries per table: N^3 for 3D, N for 1D, 0 when empty.
    size_t GetEntryCount() const;

    // Builds the plain 33-point table from a processed test image (16-bit
    // RGB, canvas exactly 1089 x 33). 0 built, 27 wrong size or pixel
    // format (table untouched), 28 no memory.
    int32_t BuildFromTestImage(const CAImage* pImage, const std::string& strTitle);

    int32_t m_nStatus = LUT_STATUS_EMPTY;
    // UTF-8; filled only from ".v3dl" files and by BuildFromTestImage.
    std::string m_strTitle;
    int32_t m_nSize = 0;
    float m_fDomainMin[3] = { 0.0f, 0.0f, 0.0f };
    float m_fDomainMax[3] = { 1.0f, 1.0f, 1.0f };
    // Both tables back to back; null when empty. Points into m_pBlock.
    uint16_t* m_pData = nullptr;
    int32_t m_nKind = LUT_KIND_NONE;
    // The last failed read found no memory for the table (the allocator has
    // set the error text).
    bool m_bNoMemory = false;

private:
    // The next line that is not empty and does not begin with "#"; sets
    // status 12 at the end of the file and 10 on a read error or a line
    // longer than kCubeMaxLineLength.
    bool ReadCubeLine(std::string& strLine, CCubeTextFile& file);
    // Allocates both tables for nEntries entries through the progress
    // record; false (m_bNoMemory set) when that fails.
    bool AllocTables(size_t nEntries, CTaskProgress* pProgress);
    int32_t ReadCubeData(CCubeTokenizer& tok, CCubeTextFile& file, CTaskProgress* pProgress);

    std::unique_ptr<uint8_t[]> m_pBlock;
};

// The luminosity-preserving entry for the plain colour (R, G, B) whose input
// luma is nLuma (0..65535): the plain chroma placed at that luma.
void LuminosityEntry(const uint16_t* pPlain, int32_t nLuma, uint16_t* pOut);
// Input luma of 3D grid entry (r, g, b) of an N-point grid, in whole grid
// steps, and of 1D entry i.
int32_t GridLuma3D(int32_t r, int32_t g, int32_t b, int32_t nSize);
int32_t GridLuma1D(int32_t i, int32_t nSize);

// Replaces the image's pixels by the 1089 x 33 test grid: pixel (x, y) is
// R = (x mod 33) * 65535/32, G = (x div 33) * 65535/32, B = y * 65535/32
// (truncated). The image must be 16-bit RGB; false when it is not or its
// pixels cannot be allocated.
bool Create3DLutTestImage(CAImage* pImage);
