/*
 * Loads colour look-up tables from text ".cube" and binary ".v3dl" files into one block that holds
 * a plain table and a luminosity-preserving table, saves the plain 3D table as ".v3dl", and builds
 * a 33-point table from a processed test image. The readers go through small buffered file classes
 * that track the bytes still unread, so each size a header claims is checked against the file
 * before AllocTables reserves 12 bytes per entry. As each row is read, its plain entry is turned
 * at once into its luminosity entry by LuminosityEntry, using the grid point's luma from
 * GridLuma3D or GridLuma1D. A completed 3D read then passes the luminosity table to Smooth. A
 * CTaskProgress record, when given, supplies memory, receives per-row progress and can stop a read
 * or a save; every failed or stopped load except an unopened ".cube" file leaves the table
 * emptied.
 */
#include "tasks/colour/C3DLut.h"

#include "image/core/CTaskProgress.h"
#include "image/core/ImageKind.h"
#include "image/pixels/CAImageRGB16.h"
#include "platform/AtomicFile.h"
#include "platform/Utf.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>
#include <vector>

// ---------------------------------------------------------------------------
// Buffered file access

// An 8-bit text file read line by line (LF or CR LF) through a 4096-byte
// buffer, with the count of bytes not yet read.
class CCubeTextFile {
public:
    // LINE_END comes back only when the file ends before any byte of a new line; a last line
    // without a line end still comes back as LINE_OK.
    enum LineResult { LINE_OK, LINE_END, LINE_ERROR };

    bool Open(const std::filesystem::path& path)
    {
        std::error_code ecDir;
        if (std::filesystem::is_directory(path, ecDir))
            return false;
        m_file.open(path, std::ios::binary);
        if (!m_file)
            return false;
        std::error_code ec;
        const auto nSize = std::filesystem::file_size(path, ec);
        // When the size cannot be found the count starts at 0, so GetRemaining then counts only
        // the bytes already buffered.
        m_nRemaining = ec ? 0 : static_cast<uint64_t>(nSize);
        return true;
    }
    // Bytes not yet handed out: those still in the file past the buffer plus those buffered but
    // unread; the size checks compare table sizes against this.
    uint64_t GetRemaining() const { return m_nRemaining + (m_nFill - m_nPos); }

    // With nMaxLength 3, "abc\r\n" passes (4 bytes gathered, 3 once the CR is dropped), while
    // "abcd\n" passes the running check and fails the final one.
    LineResult ReadLine(std::string& strLine, size_t nMaxLength)
    {
        strLine.clear();
        bool bAny = false;
        for (;;) {
            if (m_nPos == m_nFill && !Refill())
                return m_bError ? LINE_ERROR : (bAny ? LINE_OK : LINE_END);
            const char* p = m_buffer + m_nPos;
            const size_t n = m_nFill - m_nPos;
            const auto* pLf = static_cast<const char*>(std::memchr(p, '\n', n));
            const size_t nTake = pLf != nullptr ? static_cast<size_t>(pLf - p) : n;
            // The running check allows one byte more than nMaxLength so that a CR before the LF
            // still fits; it also stops a line without an end from growing to the file's size.
            if (strLine.size() + nTake > nMaxLength + 1)
                return LINE_ERROR;
            strLine.append(p, nTake);
            bAny = true;
            m_nPos += nTake;
            if (pLf != nullptr) {
                // Steps over the LF itself so the next call starts on the following line.
                ++m_nPos;
                break;
            }
        }
        // Only one CR directly before the LF is removed, so CR LF and LF endings read alike.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        return strLine.size() > nMaxLength ? LINE_ERROR : LINE_OK;
    }

private:
    // Once an error has been seen or the stream has reached its end, no further read is tried; a
    // short final read still returns the bytes it got.
    bool Refill()
    {
        m_nPos = m_nFill = 0;
        if (m_bError || !m_file.good())
            return false;
        m_file.read(m_buffer, sizeof(m_buffer));
        m_nFill = static_cast<size_t>(m_file.gcount());
        // Only bad() counts as an error; the failbit set by a short read at the end of the file is
        // the normal end.
        if (m_file.bad())
            m_bError = true;
        // The subtraction is limited to the count left, so the unsigned count cannot wrap when the
        // file holds more bytes than its size said.
        m_nRemaining -= std::min<uint64_t>(m_nRemaining, m_nFill);
        return m_nFill > 0;
    }

    std::ifstream m_file;
    char m_buffer[4096];
    size_t m_nPos = 0, m_nFill = 0;
    uint64_t m_nRemaining = 0;
    bool m_bError = false;
};

namespace {

// A little-endian binary file read through a 4096-byte buffer.
class CBinaryReader {
public:
    bool Open(const std::filesystem::path& path)
    {
        std::error_code ecDir;
        if (std::filesystem::is_directory(path, ecDir))
            return false;
        m_file.open(path, std::ios::binary);
        if (!m_file)
            return false;
        std::error_code ec;
        const auto nSize = std::filesystem::file_size(path, ec);
        m_nRemaining = ec ? 0 : static_cast<uint64_t>(nSize);
        return true;
    }
    uint64_t GetRemaining() const { return m_nRemaining + (m_nFill - m_nPos); }
    // Copies across as many refills as needed; false when the file ends first, with pOut then
    // partly filled.
    bool ReadBytes(void* pOut, size_t nSize)
    {
        auto* q = static_cast<uint8_t*>(pOut);
        while (nSize > 0) {
            if (m_nPos == m_nFill && !Refill())
                return false;
            const size_t n = std::min(nSize, m_nFill - m_nPos);
            std::memcpy(q, m_buffer + m_nPos, n);
            m_nPos += n;
            q += n;
            nSize -= n;
        }
        return true;
    }
    bool ReadU16(uint16_t& v)
    {
        uint8_t b[2];
        if (!ReadBytes(b, 2))
            return false;
        // Low byte first: the bytes 34 12 give 0x1234.
        v = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool ReadU32(uint32_t& v)
    {
        uint8_t b[4];
        if (!ReadBytes(b, 4))
            return false;
        v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16)
            | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }

private:
    // After a short read the stream is no longer good, so the next call reports the end without
    // reading.
    bool Refill()
    {
        m_nPos = m_nFill = 0;
        if (!m_file.good())
            return false;
        m_file.read(reinterpret_cast<char*>(m_buffer), sizeof(m_buffer));
        m_nFill = static_cast<size_t>(m_file.gcount());
        m_nRemaining -= std::min<uint64_t>(m_nRemaining, m_nFill);
        return m_nFill > 0;
    }

    std::ifstream m_file;
    uint8_t m_buffer[4096];
    size_t m_nPos = 0, m_nFill = 0;
    uint64_t m_nRemaining = 0;
};

// A little-endian binary file written through a 4096-byte buffer into a
// CAtomicFile: the target is replaced only by Commit.
class CBinaryWriter {
public:
    bool Open(const std::filesystem::path& path) { return m_file.Open(path); }
    // The built-in comma operator runs left to right, so the low byte goes out first.
    void WriteU16(uint16_t v) { Put(static_cast<uint8_t>(v)), Put(static_cast<uint8_t>(v >> 8)); }
    void WriteU32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            Put(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Writes out the buffer and puts the file in place; false when anything
    // failed (the target is then as it was).
    bool Commit()
    {
        // The last partial buffer must go out before the error check, since its write can itself
        // fail.
        Flush();
        if (m_bError) {
            m_file.Discard();
            return false;
        }
        return m_file.Commit();
    }

private:
    void Put(uint8_t b)
    {
        if (m_nFill == sizeof(m_buffer))
            Flush();
        m_buffer[m_nFill++] = b;
    }
    void Flush()
    {
        // After the first failed write the rest are skipped; the buffer is still emptied so Put
        // keeps working, and only Commit reports the failure.
        if (m_nFill > 0 && !m_bError && !m_file.Write(m_buffer, m_nFill))
            m_bError = true;
        m_nFill = 0;
    }

    CAtomicFile m_file;
    uint8_t m_buffer[4096];
    size_t m_nFill = 0;
    bool m_bError = false;
};

// Entries a file must still hold: text rows of at least "0 0 0" and a line
// end (the last without one), binary entries of six bytes.
bool CubeRowsFit(uint64_t nRemaining, uint64_t nRows)
{
    // A 3-row table needs 2 x 6 + 5 = 17 bytes, and a 33-point 3D table (35937 rows) needs 215621
    // bytes; zero rows need nothing.
    return nRows == 0 || nRemaining >= (nRows - 1) * 6 + 5;
}

// Clamps the signed sums of LuminosityEntry before narrowing, so results out of range saturate
// instead of wrapping.
uint16_t ToWord(int64_t v)
{
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
}

// (x - min) * 65535 / (max - min) in single precision, truncated and limited
// to 0..65535; a result that is no number gives 0.
uint16_t ScaleToWord(float x, float fMin, float fMax)
{
    // Example: x = 0.5 with domain 0..1 gives 32767.5, stored as 32767; x = 2 gives 131070, which
    // saturates at 65535.
    const float v = (x - fMin) * 65535.0f / (fMax - fMin);
    // Written as a negated comparison so that NaN, zero and negative values all land here.
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return static_cast<uint16_t>(v);
}

} // namespace

// ---------------------------------------------------------------------------
// Tokenizer

CCubeTokenizer::CCubeTokenizer(std::string strLine, std::string strDelimiters)
    : m_strDelimiters(std::move(strDelimiters))
{
    Reset(std::move(strLine));
}

void CCubeTokenizer::Reset(std::string strLine)
{
    m_strLine = std::move(strLine);
    m_nPos = 0;
    // The end is limited to the largest int32_t so positions fit the signed index type; characters
    // past it are never tokenized.
    m_nEnd = static_cast<int32_t>(std::min<size_t>(m_strLine.size(), std::numeric_limits<int32_t>::max()));
}

// Does not move the cursor; callers assign the result to m_nPos.
int32_t CCubeTokenizer::SkipDelimiters() const
{
    int32_t n = m_nPos;
    while (n < m_nEnd && m_strDelimiters.find(m_strLine[static_cast<size_t>(n)]) != std::string::npos)
        ++n;
    return n;
}

int32_t CCubeTokenizer::FindTokenEnd() const
{
    int32_t n = m_nPos;
    while (n < m_nEnd && m_strDelimiters.find(m_strLine[static_cast<size_t>(n)]) == std::string::npos)
        ++n;
    return n;
}

bool CCubeTokenizer::NextToken(std::string& strToken)
{
    // Leading delimiters are skipped first, so a run of spaces between numbers counts as one
    // separator.
    m_nPos = SkipDelimiters();
    if (m_nPos >= m_nEnd)
        return false;
    const int32_t nEnd = FindTokenEnd();
    strToken.assign(m_strLine, static_cast<size_t>(m_nPos), static_cast<size_t>(nEnd - m_nPos));
    m_nPos = nEnd;
    return true;
}

bool CCubeTokenizer::NextFloat(float& fValue)
{
    std::string strToken;
    if (!NextToken(strToken))
        return false;
    // A token that is not a number still counts as read and gives 0, so this fails only when the
    // line has no tokens left.
    fValue = ParseCubeFloat(strToken);
    return true;
}

bool CCubeTokenizer::NextInt(int32_t& nValue)
{
    std::string strToken;
    if (!NextToken(strToken))
        return false;
    nValue = ParseCubeInt(strToken);
    return true;
}

float ParseCubeFloat(const std::string& strToken)
{
    // Only the decimal form: no "inf", "nan" or hexadecimal numbers, and no
    // dependence on the locale's decimal point.
    size_t i = 0;
    const size_t n = strToken.size();
    // White space is skipped here too, so tokens split on other delimiters still parse.
    while (i < n && (strToken[i] == ' ' || strToken[i] == '\t' || strToken[i] == '\r' || strToken[i] == '\n'))
        ++i;
    bool bNegative = false;
    if (i < n && (strToken[i] == '+' || strToken[i] == '-'))
        bNegative = strToken[i++] == '-';
    std::string strDigits;
    int64_t nExp10 = 0;
    bool bDigits = false;
    // Up to 40 significant digits (leading zeros are not significant).
    for (; i < n && strToken[i] >= '0' && strToken[i] <= '9'; ++i) {
        bDigits = true;
        // Leading integer zeros add nothing: "007" keeps only the digit "7".
        if (strDigits.empty() && strToken[i] == '0')
            continue;
        // Integer digits past the 40th are dropped but each one raises the exponent, keeping the
        // magnitude: 41 nines become 40 nines times 10.
        if (strDigits.size() < 40)
            strDigits += strToken[i];
        else
            ++nExp10;
    }
    if (i < n && strToken[i] == '.') {
        ++i;
        for (; i < n && strToken[i] >= '0' && strToken[i] <= '9'; ++i) {
            bDigits = true;
            // Fraction digits count the exponent down only while they are kept: "0.005" skips two
            // zeros, keeps "5" and ends with exponent -3, giving "5e-3".
            if (strDigits.size() < 40) {
                if (!strDigits.empty() || strToken[i] != '0')
                    strDigits += strToken[i];
                --nExp10;
            }
        }
    }
    // A sign or point with no digit, such as ".", "-" or "e5", gives 0.
    if (!bDigits)
        return 0.0f;
    if (i < n && (strToken[i] == 'e' || strToken[i] == 'E')) {
        size_t j = i + 1;
        bool bExpNegative = false;
        if (j < n && (strToken[j] == '+' || strToken[j] == '-'))
            bExpNegative = strToken[j++] == '-';
        // An "e" with no digits after it is ignored, so "2e" reads as 2.
        if (j < n && strToken[j] >= '0' && strToken[j] <= '9') {
            int64_t e = 0;
            for (; j < n && strToken[j] >= '0' && strToken[j] <= '9'; ++j)
                e = std::min<int64_t>(e * 10 + (strToken[j] - '0'), 100000);
            nExp10 += bExpNegative ? -e : e;
        }
    }
    // Mantissa digits times a power of ten, rounded once by the library.
    if (strDigits.empty())
        return bNegative ? -0.0f : 0.0f;
    // strtof sees only digits and an exponent, never a decimal point, so the locale's decimal
    // separator cannot change the result.
    std::string strNumber = strDigits;
    strNumber += 'e';
    strNumber += std::to_string(std::clamp<int64_t>(nExp10, -100000, 100000));
    errno = 0;
    char* pEnd = nullptr;
    float f = std::strtof(strNumber.c_str(), &pEnd);
    // Underflow is turned into an exact 0; on overflow the infinity from strtof is kept.
    if (errno == ERANGE && std::abs(f) < 1.0f)
        f = 0.0f;
    // The sign is applied last because the digit string was built unsigned; "-0" gives -0.
    return bNegative ? -f : f;
}

int32_t ParseCubeInt(const std::string& strToken)
{
    size_t i = 0;
    bool bNegative = false;
    if (i < strToken.size() && (strToken[i] == '+' || strToken[i] == '-'))
        bNegative = strToken[i++] == '-';
    int64_t v = 0;
    // Stops at the first non-digit, so "12abc" gives 12 and "abc" gives 0; each step is capped at
    // 2^32 so the 64-bit value cannot overflow, and the clamp then gives 2147483647 for
    // "99999999999".
    for (; i < strToken.size() && strToken[i] >= '0' && strToken[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (strToken[i] - '0'), int64_t { 1 } << 32);
    v = bNegative ? -v : v;
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// ---------------------------------------------------------------------------
// Luminosity-preserving entries

int32_t GridLuma3D(int32_t r, int32_t g, int32_t b, int32_t nSize)
{
    // Weighted sum of the grid steps in 1/32768 units, truncated to whole steps. For N = 33, entry
    // (32, 0, 0) gives 313504 >> 15 = 9 steps and a luma of 9 x 65535 / 32 = 18431.
    const int64_t nSteps = (9797 * r + 19234 * g + 3735 * b) >> 15;
    // The loaders in this file pass N of at least 3, so nSize - 1 is never zero for them.
    return static_cast<int32_t>(nSteps * 65535 / (nSize - 1));
}

int32_t GridLuma1D(int32_t i, int32_t nSize)
{
    // i x 65535 exceeds 31 bits for tables above 32768 entries.
    return static_cast<int32_t>(static_cast<int64_t>(i) * 65535 / (nSize - 1));
}

void LuminosityEntry(const uint16_t* pPlain, int32_t nLuma, uint16_t* pOut)
{
    const int32_t R = pPlain[0], G = pPlain[1], B = pPlain[2];
    // Chroma differences in 1/32768 units; each coefficient row sums to 1, so a grey entry R = G =
    // B below 32768 gives Cr = Cb = 0. Their size stays within about 32768, so the products below
    // fit in 32 bits.
    const int32_t Cr = (16384 * R - 13719 * G - 2664 * B) >> 15;
    const int32_t Cb = (16384 * B - 10854 * G - 5529 * R) >> 15;
    // The chroma is put back around nLuma with coefficients in 1/16384 units, so the grey entry
    // above comes out as (nLuma, nLuma, nLuma).
    pOut[0] = ToWord(nLuma + ((23060 * Cr) >> 14));
    pOut[1] = ToWord(nLuma - ((11745 * Cr) >> 14) - ((5660 * Cb) >> 14));
    pOut[2] = ToWord(nLuma + ((29147 * Cb) >> 14));
}

// ---------------------------------------------------------------------------
// Table

C3DLut::C3DLut() = default;

C3DLut::~C3DLut()
{
    Empty();
}

void C3DLut::Empty()
{
    // m_bNoMemory and the domains are not reset, so after a failed load has emptied the table,
    // m_bNoMemory still tells whether memory ran out.
    m_nStatus = LUT_STATUS_EMPTY;
    m_strTitle.clear();
    // m_pData points into the block, so it is cleared together with it.
    m_pBlock.reset();
    m_pData = nullptr;
    m_nSize = 0;
    m_nKind = LUT_KIND_NONE;
}

size_t C3DLut::GetEntryCount() const
{
    if (m_pData == nullptr)
        return 0;
    const auto n = static_cast<size_t>(m_nSize);
    // The kind decides the count: a block held with LUT_KIND_NONE counts as empty.
    return m_nKind == LUT_KIND_3D ? n * n * n : m_nKind == LUT_KIND_1D ? n : 0;
}

uint16_t* C3DLut::GetDataEnd() const
{
    const size_t nEntries = GetEntryCount();
    // The luminosity table starts right after the plain one's three words per entry.
    return nEntries == 0 ? nullptr : m_pData + 3 * nEntries;
}

bool C3DLut::AllocTables(size_t nEntries, CTaskProgress* pProgress)
{
    // Two tables of three 16-bit words each make 12 bytes per entry; the callers here bound
    // nEntries by 256^3, so the product cannot overflow.
    const size_t nBytes = nEntries * 12;
    // Without a progress record the block comes from nothrow new, so a failure shows as null in
    // both cases.
    uint8_t* p = pProgress != nullptr ? pProgress->AllocBuffer(nBytes) : new (std::nothrow) uint8_t[nBytes];
    if (p == nullptr) {
        m_bNoMemory = true;
        return false;
    }
    m_pBlock.reset(p);
    m_pData = reinterpret_cast<uint16_t*>(p);
    return true;
}

bool C3DLut::ReadCubeLine(std::string& strLine, CCubeTextFile& file)
{
    for (;;) {
        const auto r = file.ReadLine(strLine, kCubeMaxLineLength);
        if (r == CCubeTextFile::LINE_END) {
            // The caller sees only false; the status tells the end of the file from a read error.
            m_nStatus = LUT_STATUS_END_OF_FILE;
            return false;
        }
        if (r == CCubeTextFile::LINE_ERROR) {
            m_nStatus = LUT_STATUS_FILE_ERROR;
            return false;
        }
        // Empty lines and lines beginning with "#" are passed over; a line made only of spaces is
        // not empty and comes back.
        if (!strLine.empty() && strLine[0] != '#')
            return true;
    }
}

int32_t C3DLut::LoadCubeFile(const std::filesystem::path& path, CTaskProgress* pProgress)
{
    CCubeTextFile file;
    // The file is opened before Empty, so a path that cannot be opened leaves the current table as
    // it was.
    if (!file.Open(path))
        return LUT_STATUS_NOT_OPENED;
    Empty();
    m_bNoMemory = false;
    m_nStatus = LUT_STATUS_READING;
    m_nKind = LUT_KIND_NONE;
    // Domains default to 0..1 unless DOMAIN_MIN or DOMAIN_MAX replaces them.
    for (int c = 0; c < 3; ++c) {
        m_fDomainMin[c] = 0.0f;
        m_fDomainMax[c] = 1.0f;
    }
    int nTitles = 0, nMins = 0, nMaxs = 0, nSizes = 0;
    // Only spaces separate tokens; the same tokenizer carries the first data line on into
    // ReadCubeData.
    CCubeTokenizer tok(std::string(), " ");
    bool bData = false;
    std::string strLine, strToken;

    // Each keyword either keeps the status READING or sets a failure that ends this loop; the loop
    // also ends at the first data line or when ReadCubeLine sets 12 or 10.
    while (m_nStatus == LUT_STATUS_READING) {
        if (!ReadCubeLine(strLine, file))
            break;
        tok.Reset(strLine);
        tok.m_nPos = tok.SkipDelimiters();
        const int32_t nStart = tok.m_nPos;
        // Only a line made of spaces has no token here.
        if (!tok.NextToken(strToken)) {
            m_nStatus = LUT_STATUS_BAD_KEYWORD;
            break;
        }
        // A token beginning with a digit starts the data; the cursor goes back to the token's
        // start so the first row is read whole.
        if (strToken[0] >= '0' && strToken[0] <= '9') {
            tok.m_nPos = nStart;
            bData = true;
            break;
        }
        // The title text itself is not kept; only a second TITLE line is refused.
        if (strToken == "TITLE") {
            if (nTitles++ > 0)
                m_nStatus = LUT_STATUS_BAD_KEYWORD;
        } else if (strToken == "DOMAIN_MIN" || strToken == "DOMAIN_MAX") {
            const bool bMin = strToken == "DOMAIN_MIN";
            if ((bMin ? nMins++ : nMaxs++) > 0) {
                m_nStatus = LUT_STATUS_BAD_KEYWORD;
            } else {
                float* pDomain = bMin ? m_fDomainMin : m_fDomainMax;
                for (int c = 0; c < 3; ++c)
                    tok.NextFloat(pDomain[c]);
            }
        } else if (strToken == "LUT_1D_SIZE" || strToken == "LUT_3D_SIZE") {
            const bool b3D = strToken == "LUT_3D_SIZE";
            // LUT_1D_SIZE and LUT_3D_SIZE share one count, so a file can declare only one table.
            if (nSizes++ > 0) {
                m_nStatus = LUT_STATUS_BAD_KEYWORD;
                continue;
            }
            int32_t n = 0;
            tok.NextInt(n);
            // A missing or non-numeric size reads as 0 and fails here.
            if (n < 3 || n > (b3D ? 256 : 65536)) {
                m_nStatus = LUT_STATUS_BAD_SIZE;
                continue;
            }
            const size_t nEntries = b3D ? static_cast<size_t>(n) * n * n : static_cast<size_t>(n);
            // A file too short for the rows fails before its table is
            // allocated (a header alone must not claim 200 MB).
            if (!CubeRowsFit(file.GetRemaining(), nEntries)) {
                m_nStatus = LUT_STATUS_BAD_SIZE;
                continue;
            }
            // A failed allocation is reported as a size error; m_bNoMemory tells the two apart.
            if (!AllocTables(nEntries, pProgress)) {
                m_nStatus = LUT_STATUS_BAD_SIZE;
                continue;
            }
            m_nSize = n;
            m_nKind = b3D ? LUT_KIND_3D : LUT_KIND_1D;
        } else {
            m_nStatus = LUT_STATUS_BAD_KEYWORD;
        }
    }

    // Data without a size line, or after any header failure, is not read.
    if (bData && m_nStatus == LUT_STATUS_READING) {
        if (nSizes == 0) {
            m_nStatus = LUT_STATUS_BAD_SIZE;
        } else {
            for (int c = 0; c < 3; ++c)
                // A domain that is no finite number would turn every value
                // into one that is none.
                if (!(m_fDomainMin[c] < m_fDomainMax[c]) || !std::isfinite(m_fDomainMin[c])
                    || !std::isfinite(m_fDomainMax[c]))
                    m_nStatus = LUT_STATUS_BAD_DOMAIN;
        }
        if (m_nStatus == LUT_STATUS_READING)
            ReadCubeData(tok, file, pProgress);
    }

    // Detailed failure codes are folded into 1 for the caller, and Empty then resets the status as
    // well.
    const int32_t nResult = m_nStatus == LUT_STATUS_LOADED ? LUT_STATUS_LOADED
        : m_nStatus == LUT_STATUS_STOPPED                  ? LUT_STATUS_STOPPED
                                                           : LUT_STATUS_EMPTY;
    if (nResult != LUT_STATUS_LOADED)
        Empty();
    return nResult;
}

int32_t C3DLut::ReadCubeData(CCubeTokenizer& tok, CCubeTextFile& file, CTaskProgress* pProgress)
{
    const int32_t N = m_nSize;
    const bool b3D = m_nKind == LUT_KIND_3D;
    const size_t nTotal = GetEntryCount();
    uint16_t* pPlain = m_pData;
    uint16_t* pLum = GetDataEnd();
    size_t nCount = 0;
    std::string strLine;

    // Converts one row of three numbers with each channel's domain, writing the plain entry and,
    // at the same index, its luminosity entry; fewer than three tokens fail with 23, and extra
    // tokens are ignored.
    auto readEntry = [&](size_t nIndex, int32_t nLuma) {
        float x[3] = { 0.0f, 0.0f, 0.0f };
        for (int c = 0; c < 3; ++c)
            if (!tok.NextFloat(x[c])) {
                m_nStatus = LUT_STATUS_BAD_SIZE;
                return false;
            }
        uint16_t* p = pPlain + 3 * nIndex;
        for (int c = 0; c < 3; ++c)
            p[c] = ScaleToWord(x[c], m_fDomainMin[c], m_fDomainMax[c]);
        LuminosityEntry(p, nLuma, pLum + 3 * nIndex);
        ++nCount;
        return true;
    };
    // Called after each 3D row of N entries and each 1D entry; a stop request sets 26, which ends
    // every loop.
    auto progress = [&]() {
        if (pProgress == nullptr)
            return true;
        pProgress->SetStepProgress(static_cast<uint32_t>(nCount), static_cast<uint32_t>(nTotal));
        if (pProgress->IsStopRequested()) {
            m_nStatus = LUT_STATUS_STOPPED;
            return false;
        }
        return true;
    };
    // A failed line read leaves status 12 or 10, which ends the loops.
    auto nextLine = [&]() {
        if (!ReadCubeLine(strLine, file))
            return false;
        tok.Reset(strLine);
        return true;
    };

    if (b3D) {
        for (int32_t b = 0; b < N && m_nStatus == LUT_STATUS_READING; ++b)
            for (int32_t g = 0; g < N && m_nStatus == LUT_STATUS_READING; ++g) {
                for (int32_t r = 0; r < N && m_nStatus == LUT_STATUS_READING; ++r) {
                    // Blue outermost and red innermost, so the k-th data row lands at index k.
                    const size_t nIndex = (static_cast<size_t>(b) * N + g) * N + r;
                    if (!readEntry(nIndex, GridLuma3D(r, g, b, N)))
                        break;
                    // The next line is fetched only while rows remain, so text after the last row
                    // is never read.
                    if (nCount < nTotal)
                        nextLine();
                }
                // Progress is skipped after a failure, but the last row still reports when every
                // entry has been read.
                if (m_nStatus == LUT_STATUS_READING || nCount == nTotal)
                    progress();
            }
    } else {
        for (int32_t i = 0; i < N && m_nStatus == LUT_STATUS_READING; ++i) {
            if (!readEntry(static_cast<size_t>(i), GridLuma1D(i, N)))
                break;
            if (!progress())
                break;
            if (nCount < nTotal)
                nextLine();
        }
    }
    // Loaded only when every entry was read and no stop came; a stop on the last row still fails
    // the read.
    if (nCount == nTotal && m_nStatus != LUT_STATUS_STOPPED) {
        m_nStatus = LUT_STATUS_LOADED;
        // Only the 3D luminosity table is smoothed; the plain table keeps the file's values.
        if (b3D)
            Smooth(pProgress, pLum);
    }
    return m_nStatus;
}

int32_t C3DLut::LoadBinaryFile(const std::filesystem::path& path, CTaskProgress* pProgress)
{
    // Unlike LoadCubeFile, the table is emptied before the file is opened, so even an unopened
    // file leaves no table.
    Empty();
    m_bNoMemory = false;
    CBinaryReader in;
    if (!in.Open(path))
        return LUT_STATUS_EMPTY;
    m_nStatus = LUT_STATUS_READING;
    m_nKind = LUT_KIND_NONE;
    for (int c = 0; c < 3; ++c) {
        m_fDomainMin[c] = 0.0f;
        // Binary entries are already words, so these domains only record the 0..65535 range and
        // are not applied.
        m_fDomainMax[c] = 65535.0f;
    }
    auto refuse = [&](int32_t nResult) {
        Empty();
        return nResult;
    };

    uint32_t nMagic = 0, nVersion = 0, nReserved = 0;
    // Versions 0 and 1 are accepted; the ten reserved words that follow are read and ignored.
    if (!in.ReadU32(nMagic) || nMagic != kV3dlMagic || !in.ReadU32(nVersion) || nVersion > 1)
        return refuse(LUT_STATUS_BAD_FORMAT);
    for (int i = 0; i < 10; ++i)
        if (!in.ReadU32(nReserved))
            return refuse(LUT_STATUS_BAD_FORMAT);

    // The title is a run of 16-bit units ended by LF, or by CR plus one more unit, which is
    // skipped.
    std::u16string strTitle;
    for (;;) {
        uint16_t u = 0;
        if (!in.ReadU16(u))
            return refuse(LUT_STATUS_BAD_FORMAT);
        if (u == 0x000A)
            break;
        if (u == 0x000D) {
            uint16_t nSkip = 0;
            if (!in.ReadU16(nSkip))
                return refuse(LUT_STATUS_BAD_FORMAT);
            break;
        }
        // A title without end would be read into memory as long as the file.
        if (strTitle.size() >= kV3dlMaxTitleLength)
            return refuse(LUT_STATUS_BAD_FORMAT);
        strTitle += static_cast<char16_t>(u);
    }
    uint32_t nSize = 0;
    if (!in.ReadU32(nSize) || nSize < 3 || nSize > 256)
        return refuse(LUT_STATUS_EMPTY);
    const int32_t N = static_cast<int32_t>(nSize);
    const size_t nTotal = static_cast<size_t>(N) * N * N;
    // At six bytes an entry, a 256-point table needs 100663296 bytes left before its 201326592
    // bytes are allocated.
    if (in.GetRemaining() < nTotal * 6 || !AllocTables(nTotal, pProgress))
        return refuse(LUT_STATUS_EMPTY);
    m_strTitle = Utf16ToUtf8(strTitle);
    m_nSize = N;
    m_nKind = LUT_KIND_3D;

    uint16_t* pPlain = m_pData;
    uint16_t* pLum = GetDataEnd();
    size_t nCount = 0;
    // Entries are stored exactly as read and in file order, so nCount is also the (b * N + g) * N
    // + r index.
    for (int32_t b = 0; b < N; ++b)
        for (int32_t g = 0; g < N; ++g) {
            for (int32_t r = 0; r < N; ++r) {
                uint16_t* p = pPlain + 3 * nCount;
                if (!in.ReadU16(p[0]) || !in.ReadU16(p[1]) || !in.ReadU16(p[2]))
                    return refuse(LUT_STATUS_EMPTY);
                LuminosityEntry(p, GridLuma3D(r, g, b, N), pLum + 3 * nCount);
                ++nCount;
            }
            // Checked after each row of N entries; a stop empties the table and gives 26.
            if (pProgress != nullptr) {
                pProgress->SetStepProgress(static_cast<uint32_t>(nCount), static_cast<uint32_t>(nTotal));
                if (pProgress->IsStopRequested())
                    return refuse(LUT_STATUS_STOPPED);
            }
        }
    m_nStatus = LUT_STATUS_LOADED;
    // Marked loaded before smoothing, because Smooth changes only the luminosity table and may do
    // nothing.
    Smooth(pProgress, pLum);
    return LUT_STATUS_LOADED;
}

bool C3DLut::SaveBinaryFile(const std::filesystem::path& path, CTaskProgress* pProgress) const
{
    // Only a 3D table has the N^3 entries the file holds.
    if (m_pData == nullptr || m_nKind != LUT_KIND_3D || m_nSize < 1)
        return false;
    CBinaryWriter out;
    if (!out.Open(path))
        return false;
    // Version 1, ten zero reserved words, the title, an LF, the size, then the plain entries: the
    // layout LoadBinaryFile reads.
    out.WriteU32(kV3dlMagic);
    out.WriteU32(1);
    for (int i = 0; i < 10; ++i)
        out.WriteU32(0);
    // The title ends at a line end: one inside it would end it early when
    // the file is read.
    const std::u16string strTitle = Utf8ToUtf16(m_strTitle);
    for (char16_t u : strTitle) {
        if (u == u'\n' || u == u'\r')
            break;
        out.WriteU16(static_cast<uint16_t>(u));
    }
    // Always LF, so the reader never meets the CR form here.
    out.WriteU16(0x000A);
    out.WriteU32(static_cast<uint32_t>(m_nSize));

    const auto N = static_cast<size_t>(m_nSize);
    const size_t nTotal = N * N * N;
    const uint16_t* p = m_pData;
    bool bStopped = false;
    // Memory order is file order, so the plain table goes out in rows of N entries; the stop
    // request is checked after each row.
    for (size_t nRow = 0; nRow < N * N && !bStopped; ++nRow) {
        for (size_t r = 0; r < N; ++r, p += 3) {
            out.WriteU16(p[0]);
            out.WriteU16(p[1]);
            out.WriteU16(p[2]);
        }
        if (pProgress != nullptr) {
            // Counts whole entries written: after the first row of a 33-point table, 33 of 35937.
            pProgress->SetStepProgress(static_cast<uint32_t>((nRow + 1) * N), static_cast<uint32_t>(nTotal));
            bStopped = pProgress->IsStopRequested();
        }
    }
    // A stop leaves the target as it was: the temporary goes with out.
    return !bStopped && out.Commit();
}

void C3DLut::Smooth(CTaskProgress* pProgress, uint16_t* pTable)
{
    // Without a progress record there is no work memory, so loads without one leave the luminosity
    // table unsmoothed.
    if (m_nKind != LUT_KIND_3D || pTable == nullptr || pProgress == nullptr || m_nSize < 1)
        return;
    const int32_t N = m_nSize;
    const size_t nTotal = static_cast<size_t>(N) * N * N;
    // One table's worth of work memory, six bytes an entry; the result is built there and copied
    // back so every mean uses unsmoothed neighbours.
    std::unique_ptr<uint8_t[]> pWork(pProgress->AllocBuffer(nTotal * 6));
    if (pWork == nullptr)
        return;
    auto* pOut = reinterpret_cast<uint16_t*>(pWork.get());
    // A step that leaves the grid falls back on that axis only: at r = 0, dr = -1 reuses r = 0, so
    // edge entries count twice.
    auto at = [N](int32_t v, int32_t d) {
        const int32_t w = v + d;
        return w < 0 || w >= N ? v : w;
    };
    for (int32_t b = 0; b < N; ++b)
        for (int32_t g = 0; g < N; ++g)
            for (int32_t r = 0; r < N; ++r) {
                // At most 27 x 65535 = 1769445 per channel, well inside 32 bits.
                uint32_t nSum[3] = { 0, 0, 0 };
                for (int32_t db = -1; db <= 1; ++db)
                    for (int32_t dg = -1; dg <= 1; ++dg)
                        for (int32_t dr = -1; dr <= 1; ++dr) {
                            const size_t k = (static_cast<size_t>(at(b, db)) * N + at(g, dg)) * N + at(r, dr);
                            for (int c = 0; c < 3; ++c)
                                nSum[c] += pTable[3 * k + c];
                        }
                const size_t k = (static_cast<size_t>(b) * N + g) * N + r;
                for (int c = 0; c < 3; ++c)
                    pOut[3 * k + c] = static_cast<uint16_t>(nSum[c] / 27);
            }
    std::memcpy(pTable, pOut, nTotal * 6);
}

// ---------------------------------------------------------------------------
// Test image

namespace {

// Memory positions of R and B in the two 16-bit RGB layouts.
bool RgbPositions(const CAImage* pImage, int& iR, int& iB)
{
    if (pImage == nullptr)
        return false;
    // In IMAGE_KIND_RGB16 the blue word comes first and the red word third; IMAGE_KIND_RGB16_MT
    // holds red first. Green is the middle word in both.
    if (pImage->m_nImageKind == IMAGE_KIND_RGB16) {
        iR = 2, iB = 0;
        return true;
    }
    if (pImage->m_nImageKind == IMAGE_KIND_RGB16_MT) {
        iR = 0, iB = 2;
        return true;
    }
    // Any other kind is refused, because the callers step three words a pixel.
    return false;
}

uint16_t GridLevel(uint32_t i)
{
    // 2047.96875 is 65535 / 32: level 0 gives 0, 16 gives 32767 and 32 gives 65535, the float
    // product truncated.
    return static_cast<uint16_t>(static_cast<float>(i) * 2047.96875f);
}

} // namespace

bool Create3DLutTestImage(CAImage* pImage)
{
    int iR = 0, iB = 0;
    if (!RgbPositions(pImage, iR, iB))
        return false;
    // The old pixels are released before allocating, so a failed allocation leaves the image
    // without data.
    pImage->FreeData();
    if (!pImage->Allocate(kLutTestWidth, kLutTestHeight))
        return false;
    // Block x / 33 sets green, the column inside the block sets red and the row sets blue, so each
    // of the 35937 grid colours appears once.
    for (uint32_t y = 0; y < kLutTestHeight; ++y) {
        auto* p = reinterpret_cast<uint16_t*>(pImage->GetRow(y));
        for (uint32_t x = 0; x < kLutTestWidth; ++x, p += 3) {
            p[iR] = GridLevel(x % kLutTestGrid);
            p[1] = GridLevel(x / kLutTestGrid);
            p[iB] = GridLevel(y);
        }
    }
    return true;
}

int32_t C3DLut::BuildFromTestImage(const CAImage* pImage, const std::string& strTitle)
{
    // A 1089 x 33 image of another pixel format would be read past its rows.
    int iR = 0, iB = 0;
    if (!RgbPositions(pImage, iR, iB) || pImage->m_pData == nullptr || pImage->m_nWidth != kLutTestWidth
        || pImage->m_nHeight != kLutTestHeight)
        return LUT_STATUS_BAD_FORMAT;
    // Emptied only after the checks, so a refused image leaves the current table as it was; a
    // failed allocation afterwards leaves it empty.
    Empty();
    for (int c = 0; c < 3; ++c) {
        m_fDomainMin[c] = 0.0f;
        m_fDomainMax[c] = 65535.0f;
    }
    m_strTitle = strTitle;
    constexpr size_t nTotal = static_cast<size_t>(kLutTestGrid) * kLutTestGrid * kLutTestGrid;
    // The second table is not filled here (only the plain table is ever
    // written); it is zeroed so that nothing reads undefined values.
    auto* p = new (std::nothrow) uint8_t[nTotal * 12]();
    if (p == nullptr)
        return LUT_STATUS_NO_MEMORY;
    m_pBlock.reset(p);
    m_pData = reinterpret_cast<uint16_t*>(p);
    m_nSize = static_cast<int32_t>(kLutTestGrid);
    m_nKind = LUT_KIND_3D;
    // Inverse of Create3DLutTestImage: pixel (x, y) fills entry r = x mod 33, g = x / 33, b = y,
    // so pixel (34, 2) goes to entry (1, 1, 2).
    for (uint32_t y = 0; y < kLutTestHeight; ++y) {
        const auto* s = reinterpret_cast<const uint16_t*>(pImage->GetRow(y));
        for (uint32_t x = 0; x < kLutTestWidth; ++x, s += 3) {
            const size_t r = x % kLutTestGrid, g = x / kLutTestGrid, b = y;
            uint16_t* q = m_pData + 3 * ((b * kLutTestGrid + g) * kLutTestGrid + r);
            q[0] = s[iR];
            q[1] = s[1];
            q[2] = s[iB];
        }
    }
    // Status 0 marks a built table: it is neither loaded nor smoothed, and its domains are
    // 0..65535.
    m_nStatus = LUT_STATUS_READING;
    return 0;
}
