#pragma once
// Reads image files whole for the thumbnail loaders without flooding the
// disk: the file is read in chunks of at most 64 KiB, each chunk under
// g_CodecSemaphore, so that a loader that decodes and loaders that read take
// turns and no thread holds the semaphore for a whole large file. The block
// the file lands in can be handed to libtiff as a read-only memory file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct tiff TIFF;

// A whole file in memory with a read position, as the memory-file routines
// use it.
struct SMemoryBlock {
    std::unique_ptr<uint8_t[]> pData;
    uint64_t nSize = 0;
    uint64_t nPos = 0;
};

// How a throttled read went.
struct SThrottledReadReport {
    // Reads that delivered bytes.
    int32_t nChunks = 0;
    // Reads that failed (each one is tried again, up to the limit).
    int32_t nFailedReads = 0;
    // Why the read ended with false; empty after a complete read.
    std::string strError;
};

// The largest chunk read under the semaphore at a time.
inline constexpr size_t kThrottledChunkSize = 65536;
// How many times in a row a chunk whose read fails is tried before the read
// gives up.
inline constexpr int32_t kThrottledReadAttempts = 3;

// Reads up to nCount bytes at nOffset; the bytes read (0 at the end of the
// file) or -1 with errno set.
using ChunkReadFn = std::function<int64_t(uint64_t nOffset, uint8_t* pBuffer, size_t nCount)>;

// Reads nLength bytes through read in chunks (see the file comment). A chunk
// whose read fails is tried again, at most kThrottledReadAttempts times in a
// row; a read that delivers nothing before nLength bytes (the file became
// shorter) ends the read at once. On success the block holds the bytes with
// position 0; on failure the block is left as it was and the report says why.
bool ReadChunksThrottled(
    SMemoryBlock& block, uint64_t nLength, const ChunkReadFn& read, SThrottledReadReport* pReport = nullptr);

// Reads a regular file whole, as above, with the length it has when it is
// opened. Only a regular file is opened (OpenRegularFile), so that a FIFO or
// a device never blocks the reader. False when it cannot be opened or is not
// a regular file, when its buffer cannot be had, or when the read fails.
bool ReadFileThrottled(SMemoryBlock& block, const std::string& strPath, SThrottledReadReport* pReport = nullptr);
// The same over a descriptor opened for reading, from its start, with the
// length the file has now; false for a descriptor of another kind of file.
bool ReadDescriptorThrottled(SMemoryBlock& block, int fd, SThrottledReadReport* pReport = nullptr);

// The routines of a read-only memory file, as libtiff's client open takes
// them. handle is an SMemoryBlock*. Read copies what is left from the
// position on; seek moves the position (from the start, the position or the
// end; offsets count as signed) and keeps it within 0..size, refusing the
// offset (uint64_t)-1 with that value; write, map and unmap do nothing.
namespace MemoryTiff {
int64_t Read(void* handle, void* pBuffer, int64_t nCount);
int64_t Write(void* handle, void* pBuffer, int64_t nCount);
uint64_t Seek(void* handle, uint64_t nOffset, int nWhence);
int Close(void* handle);
uint64_t Size(void* handle);
int Map(void* handle, void** ppBase, uint64_t* pSize);
void Unmap(void* handle, void* pBase, uint64_t nSize);
} // namespace MemoryTiff

// Opens the block as a TIFF file ("Memory", mode "r"); null when libtiff
// refuses it. The block must outlive the returned handle (TIFFClose).
TIFF* OpenTiffFromMemory(SMemoryBlock& block);
