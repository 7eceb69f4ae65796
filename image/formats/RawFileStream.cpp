/*
 * Gives LibRaw a stream over a descriptor. CRawFileStream takes the descriptor, reads its length
 * once with fstat, and passes every read and seek to CDescriptorStreamBuf. That buffer keeps a
 * window filled by pread. The stream position is the window's file offset plus the get pointer's
 * offset into it, so a seek inside the window only moves the pointer, and a seek elsewhere empties
 * the window for the next underflow to refill. Lines and numbers are parsed by a temporary istream
 * over the same buffer, so they share its position.
 */
#include "image/formats/RawFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

// The bytes of an open file as a read-only stream buffer: a window read
// with pread at the buffer's position, kept while seeks stay within it.
class CDescriptorStreamBuf final : public std::streambuf {
public:
    CDescriptorStreamBuf(int fd, int64_t nLength)
        : m_fd(fd)
        , m_nLength(nLength)
        , m_pWindow(new char[kWindow])
    {
        // An empty window at offset 0 makes the first read underflow and fill from the start of
        // the file.
        setg(m_pWindow.get(), m_pWindow.get(), m_pWindow.get());
    }

    int64_t Length() const { return m_nLength; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // With the window used up, Position() is the byte just past it: a full window at 0 gives
        // 65536. A read of nothing leaves an empty window at that position, so a position past the
        // end is kept.
        const int64_t nPos = Position();
        const size_t nRead = ReadAt(nPos, m_pWindow.get(), kWindow);
        m_nWindowStart = nPos;
        setg(m_pWindow.get(), m_pWindow.get(), m_pWindow.get() + nRead);
        return nRead == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

    std::streamsize xsgetn(char* pDest, std::streamsize nCount) override
    {
        std::streamsize nDone = 0;
        while (nDone < nCount) {
            const std::streamsize nHeld = egptr() - gptr();
            if (nHeld > 0) {
                const std::streamsize nCopy = std::min(nHeld, nCount - nDone);
                std::memcpy(pDest + nDone, gptr(), static_cast<size_t>(nCopy));
                setg(eback(), gptr() + nCopy, egptr());
                nDone += nCopy;
                continue;
            }
            const size_t nLeft = static_cast<size_t>(nCount - nDone);
            if (nLeft >= kWindow) {
                // A large read goes straight into the caller's buffer.
                const int64_t nPos = Position();
                // ReadAt already loops until the count, the end or an error, so one direct read is
                // enough and a short count ends the loop.
                const size_t nRead = ReadAt(nPos, pDest + nDone, nLeft);
                // The emptied window is placed just after the bytes copied, so Position() stays
                // correct for the next call.
                m_nWindowStart = nPos + static_cast<int64_t>(nRead);
                setg(m_pWindow.get(), m_pWindow.get(), m_pWindow.get());
                nDone += static_cast<std::streamsize>(nRead);
                break;
            }
            if (traits_type::eq_int_type(underflow(), traits_type::eof()))
                break;
        }
        return nDone;
    }

    pos_type seekoff(off_type nOffset, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        const int64_t nBase = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? Position() : m_nLength;
        int64_t nTarget = 0;
        // An overflowing or negative target fails before any member changes, so the position stays
        // as it was. A target past the length is accepted.
        if (__builtin_add_overflow(nBase, static_cast<int64_t>(nOffset), &nTarget) || nTarget < 0)
            return pos_type(off_type(-1));
        const int64_t nHeld = egptr() - eback();
        // The end of the held bytes counts as inside the window. For a window at 1000 holding 500
        // bytes, a seek to 1500 only moves the pointer to egptr.
        if (nTarget >= m_nWindowStart && nTarget - m_nWindowStart <= nHeld) {
            setg(eback(), eback() + (nTarget - m_nWindowStart), egptr());
        } else {
            m_nWindowStart = nTarget;
            setg(m_pWindow.get(), m_pWindow.get(), m_pWindow.get());
        }
        return pos_type(off_type(nTarget));
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }

private:
    static constexpr size_t kWindow = size_t { 1 } << 16;

    int64_t Position() const { return m_nWindowStart + (gptr() - eback()); }

    // Up to nCount bytes at nOffset, within the length the file had when it
    // was opened; fewer at the end or on a read error.
    size_t ReadAt(int64_t nOffset, char* pDest, size_t nCount) const
    {
        if (nOffset >= m_nLength)
            return 0;
        // The count is clamped to the length taken at open. With a length of 100, offset 90 and a
        // count of 65536, 10 bytes are read.
        nCount = static_cast<size_t>(std::min<uint64_t>(nCount, static_cast<uint64_t>(m_nLength - nOffset)));
        size_t nDone = 0;
        while (nDone < nCount) {
            const ssize_t n = ::pread(m_fd, pDest + nDone, nCount - nDone, static_cast<off_t>(nOffset) + nDone);
            // An interrupted read is retried; zero or an error ends the loop with a short count.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            nDone += static_cast<size_t>(n);
        }
        return nDone;
    }

    int m_fd;
    int64_t m_nLength;
    std::unique_ptr<char[]> m_pWindow;
    // File position of the window's first byte.
    int64_t m_nWindowStart = 0;
};

CRawFileStream::CRawFileStream(int fd)
    : m_fd(fd)
{
    struct stat status { };
    // When fstat fails or the size is negative, m_pBuf stays null and valid() reports 0.
    if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_size >= 0)
        m_pBuf = std::make_unique<CDescriptorStreamBuf>(fd, static_cast<int64_t>(status.st_size));
}

CRawFileStream::~CRawFileStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int CRawFileStream::valid()
{
    return m_pBuf != nullptr ? 1 : 0;
}

CDescriptorStreamBuf& CRawFileStream::Buf()
{
    // The decoder reads only a stream it found valid; this guards the rest.
    if (m_pBuf == nullptr)
        throw LIBRAW_EXCEPTION_IO_EOF;
    return *m_pBuf;
}

int CRawFileStream::read(void* pBuffer, size_t nSize, size_t nCount)
{
    size_t nBytes = 0;
    // A byte count that overflows, or exceeds streamsize, reads nothing and reports 0 items.
    if (__builtin_mul_overflow(nSize, nCount, &nBytes)
        || nBytes > static_cast<size_t>(std::numeric_limits<std::streamsize>::max()))
        return 0;
    const std::streamsize nRead = Buf().sgetn(static_cast<char*>(pBuffer), static_cast<std::streamsize>(nBytes));
    // Only whole items count: with nSize 4 and 10 bytes read, 2 is returned. An nSize of 0 returns
    // 0.
    return static_cast<int>(static_cast<size_t>(nRead) / (nSize > 0 ? nSize : 1));
}

int CRawFileStream::seek(INT64 nOffset, int nWhence)
{
    std::ios_base::seekdir dir = std::ios_base::beg;
    if (nWhence == SEEK_CUR)
        dir = std::ios_base::cur;
    else if (nWhence == SEEK_END)
        dir = std::ios_base::end;
    // pubseekoff gives -1 only on a refused seek, which maps to 1.
    return Buf().pubseekoff(nOffset, dir) < 0 ? 1 : 0;
}

INT64 CRawFileStream::tell()
{
    // A zero offset from the current position always falls inside the window, so tell never moves
    // or refills it.
    return Buf().pubseekoff(0, std::ios_base::cur);
}

INT64 CRawFileStream::size()
{
    return m_pBuf != nullptr ? m_pBuf->Length() : 0;
}

int CRawFileStream::get_char()
{
    return Buf().sbumpc();
}

char* CRawFileStream::gets(char* pszLine, int nSize)
{
    // The istream uses the shared buffer, so what getline consumes moves the stream's position.
    std::istream in(&Buf());
    in.getline(pszLine, nSize);
    return in.fail() ? nullptr : pszLine;
}

int CRawFileStream::scanf_one(const char* pszFormat, void* pValue)
{
    std::istream in(&Buf());
    // operator>> skips leading whitespace. On failure pValue is left unwritten.
    if (std::strcmp(pszFormat, "%d") == 0) {
        int nValue = 0;
        in >> nValue;
        if (in.fail())
            return EOF;
        *static_cast<int*>(pValue) = nValue;
    } else {
        float fValue = 0.0f;
        in >> fValue;
        if (in.fail())
            return EOF;
        *static_cast<float*>(pValue) = fValue;
    }
    return 1;
}

int CRawFileStream::eof()
{
    using Traits = std::streambuf::traits_type;
    // sgetc peeks without consuming, though on an empty window it triggers a pread.
    return Traits::eq_int_type(Buf().sgetc(), Traits::eof()) ? 1 : 0;
}

void* CRawFileStream::make_jas_stream()
{
    return nullptr;
}
