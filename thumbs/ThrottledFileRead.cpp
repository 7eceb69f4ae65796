/*
 * Reads a whole file into an SMemoryBlock a chunk at a time, each chunk under g_CodecSemaphore and
 * followed by a yield, and lets libtiff read such a block as a read-only file. ReadFileThrottled
 * opens a path, and ReadDescriptorThrottled takes the length from fstat and supplies a pread
 * callback. ReadChunksThrottled runs the loop and counts chunks and failed reads in an optional
 * report. The MemoryTiff routines use the block's nPos as libtiff's file position.
 */
#include "thumbs/ThrottledFileRead.h"

#include "platform/CodecSemaphore.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

// The MemoryTiff routines are declared with int64_t and uint64_t; these checks keep them matching
// the tmsize_t and toff_t that libtiff's client open takes.
static_assert(std::is_same_v<tmsize_t, int64_t> || sizeof(tmsize_t) == sizeof(int64_t));
static_assert(std::is_same_v<toff_t, uint64_t>);

namespace {

// A null report is allowed, and the error text is then dropped.
void Fail(SThrottledReadReport* pReport, std::string strError)
{
    if (pReport != nullptr)
        pReport->strError = std::move(strError);
}

} // namespace

bool ReadChunksThrottled(SMemoryBlock& block, uint64_t nLength, const ChunkReadFn& read, SThrottledReadReport* pReport)
{
    if (pReport != nullptr)
        *pReport = SThrottledReadReport();
    std::unique_ptr<uint8_t[]> pBuffer;
    // A zero length allocates nothing, so the loop never runs and the block ends with a null
    // buffer and size 0.
    if (nLength > 0) {
        // Checked before the cast to size_t, which would otherwise truncate the length.
        if (nLength > SIZE_MAX) {
            Fail(pReport, "the file is too large to read into memory");
            return false;
        }
        pBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(nLength)]);
        if (!pBuffer) {
            Fail(pReport, "not enough memory for the file (" + std::to_string(nLength) + " bytes)");
            return false;
        }
    }

    uint64_t nRead = 0;
    int32_t nFailsInRow = 0;
    // The semaphore is taken for reads only: finding that nothing is left
    // to read needs no turn of it.
    while (nRead < nLength) {
        int64_t nGot = 0;
        int nError = 0;
        {
            CSemaphoreLock lock(g_CodecSemaphore);
            const size_t nChunk = static_cast<size_t>(std::min<uint64_t>(nLength - nRead, kThrottledChunkSize));
            // errno is cleared and read back inside the lock, before anything else can change it.
            errno = 0;
            nGot = read(nRead, pBuffer.get() + nRead, nChunk);
            nError = errno;
        }
        if (nGot > 0) {
            nFailsInRow = 0;
            nRead += static_cast<uint64_t>(nGot);
            if (pReport != nullptr)
                ++pReport->nChunks;
        } else if (nGot == 0) {
            // The end of the file came early: it was cut short while it was
            // read. Trying again would read nothing again.
            Fail(
                pReport, "the file ended after " + std::to_string(nRead) + " of " + std::to_string(nLength) + " bytes");
            return false;
        } else if (nError != EINTR) {
            if (pReport != nullptr)
                ++pReport->nFailedReads;
            // Only failures in a row count: one success resets nFailsInRow, so a read that fails
            // on every other chunk goes on.
            if (++nFailsInRow >= kThrottledReadAttempts) {
                Fail(pReport,
                    "reading at byte " + std::to_string(nRead) + " failed " + std::to_string(kThrottledReadAttempts)
                        + " times: " + std::strerror(nError));
                return false;
            }
        }
        // The other loaders get their turn before the next chunk.
        ::sched_yield();
    }
    block.pData = std::move(pBuffer);
    block.nSize = nLength;
    block.nPos = 0;
    return true;
}

bool ReadDescriptorThrottled(SMemoryBlock& block, int fd, SThrottledReadReport* pReport)
{
    if (pReport != nullptr)
        *pReport = SThrottledReadReport();
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        Fail(pReport, "not a regular file");
        return false;
    }
    return ReadChunksThrottled(
        block, static_cast<uint64_t>(status.st_size),
        [fd](uint64_t nOffset, uint8_t* pBuffer, size_t nCount) -> int64_t {
            // pread takes the offset itself, so the descriptor's own position is neither used nor
            // moved, and the read starts at 0 whatever that position is.
            return ::pread(fd, pBuffer, nCount, static_cast<off_t>(nOffset));
        },
        pReport);
}

bool ReadFileThrottled(SMemoryBlock& block, const std::string& strPath, SThrottledReadReport* pReport)
{
    if (pReport != nullptr)
        *pReport = SThrottledReadReport();
    CUniqueFd file(OpenRegularFile(strPath));
    if (file.Get() < 0) {
        // An EINVAL from the open is reported as a file that is not regular; any other error
        // carries its strerror text.
        Fail(pReport,
            errno == EINVAL ? "not a regular file" : "cannot open the file: " + std::string(std::strerror(errno)));
        return false;
    }
    return ReadDescriptorThrottled(block, file.Get(), pReport);
}

namespace MemoryTiff {

int64_t Read(void* handle, void* pBuffer, int64_t nCount)
{
    auto* pBlock = static_cast<SMemoryBlock*>(handle);
    // A count of zero or less, or a position at or past the end, reads nothing and returns 0.
    if (nCount <= 0 || pBlock->nPos >= pBlock->nSize)
        return 0;
    const uint64_t nCopy = std::min<uint64_t>(static_cast<uint64_t>(nCount), pBlock->nSize - pBlock->nPos);
    std::memcpy(pBuffer, pBlock->pData.get() + pBlock->nPos, static_cast<size_t>(nCopy));
    pBlock->nPos += nCopy;
    return static_cast<int64_t>(nCopy);
}

int64_t Write(void*, void*, int64_t)
{
    return 0;
}

uint64_t Seek(void* handle, uint64_t nOffset, int nWhence)
{
    auto* pBlock = static_cast<SMemoryBlock*>(handle);
    // This offset is answered with itself, and the position stays where it was.
    if (nOffset == static_cast<uint64_t>(-1))
        return static_cast<uint64_t>(-1);
    // libtiff passes backward moves as the two's complement of the distance.
    const auto nSigned = static_cast<int64_t>(nOffset);
    const auto nSize = static_cast<int64_t>(pBlock->nSize);
    int64_t nBase;
    switch (nWhence) {
    case SEEK_SET:
        nBase = 0;
        break;
    case SEEK_CUR:
        nBase = static_cast<int64_t>(pBlock->nPos);
        break;
    case SEEK_END:
        nBase = nSize;
        break;
    default:
        // An unknown whence leaves the position as it is and returns it.
        return pBlock->nPos;
    }
    // Clamped before adding so that no offset can overflow the sum.
    const int64_t nMove = std::clamp<int64_t>(nSigned, -nSize - 1, nSize + 1);
    pBlock->nPos = static_cast<uint64_t>(std::clamp<int64_t>(nBase + nMove, 0, nSize));
    return pBlock->nPos;
}

int Close(void*)
{
    return 0;
}

uint64_t Size(void* handle)
{
    return static_cast<SMemoryBlock*>(handle)->nSize;
}

int Map(void*, void**, uint64_t*)
{
    // Returning 0 offers no mapping, so libtiff reads the block through Read.
    return 0;
}

void Unmap(void*, void*, uint64_t) { }

} // namespace MemoryTiff

TIFF* OpenTiffFromMemory(SMemoryBlock& block)
{
    // The block's address is the handle each MemoryTiff routine receives, and libtiff's reads and
    // seeks move its nPos.
    return TIFFClientOpen("Memory", "r", static_cast<thandle_t>(&block), MemoryTiff::Read, MemoryTiff::Write,
        MemoryTiff::Seek, MemoryTiff::Close, MemoryTiff::Size, MemoryTiff::Map, MemoryTiff::Unmap);
}
